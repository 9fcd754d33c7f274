// The DMI link over the real stack: PyxDmiEngine.so registered on CONSOLE with regsvr, SERVER's
// dmispd reached over TCP, each case its own process (the lost flag is process-wide).
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/class_ids.h"
#include "base/text.h"
#include "com/activation.h"
#include "core_module.h"
#include "core_test_util.h"
#include "dmi_link.h"
#include "dmi_path.h"
#include "group_adapter.h"
#include "kdxcore/kdxcore_defs.h"
#include "provider_site.h"
#include "registry/registry.h"
#include "ui/message.h"
#include "ui/window.h"

namespace {

class CoreLink : public engine_test::ProviderSite {
protected:
    void SetUp() override {
        ProviderSite::SetUp();
        if (HasFatalFailure()) return;
        HKEY k = nullptr;  // the key every machine has for type libraries
        ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        if (register_engine_) {
            const engine_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "regsvr", {"/s", "PyxDmiEngine.dll"});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
        }
    }


    // A top-level window of the calling thread, made active there (the window the module keeps).
    static HWND ActiveHost() {
        HWND h = core_test::make_top_level_window();
        SetActiveWindow(h);
        return h;
    }

    // The lost-connection messages waiting in the calling thread's queue for `h`.
    static int LostMessages(HWND h) {
        int n = 0;
        MSG msg;
        while (PeekMessage(&msg, h, WM_KDX_CONNECTION_LOST, WM_KDX_CONNECTION_LOST, PM_REMOVE)) {
            EXPECT_EQ(static_cast<uint32_t>(msg.wParam), 0x800000FFu);
            EXPECT_EQ(msg.lParam, 0);
            ++n;
        }
        return n;
    }

    std::string Chassis() const { return RemotePath() + "|" + std::to_string(remote_.chassis); }
    std::string UnusedAddressPath() const {
        std::string a = RemoteAddress();
        return "dce|tcp/ip|" + a.substr(0, a.rfind('.')) + ".250";
    }

    // Installs a MIF of data/mif/core on SERVER; its component id.
    DWORD InstallCoreMif(const char* name) {
        return Install(kRemoteName, CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / name));
    }
    // A link with its node, connected to SERVER.
    void ConnectToServer(CKdxDmiLink& link) const {
        link.CreateNode();
        ASSERT_EQ(link.CheckConnection(RemotePath().c_str()), S_OK);
    }

    // The management calls SERVER's provider served since the last look, by call name (kinds
    // without calls left out); the counts then start again from 0.
    using Counts = core_test::Counts;
    Counts Served() { return core_test::counts_by_name(CallCounts(kRemoteName, true)); }

    bool register_engine_ = true;
};

TEST_F(CoreLink, ConnectTableWithoutALoss) {
    InApartment([&] {
        Served();  // the fixture's installs
        CKdxDmiLink link;
        link.CreateNode();
        EXPECT_EQ(link.CheckConnection(""), E_FAIL);
        EXPECT_EQ(link.CheckConnection("a|b"), E_INVALIDARG);
        EXPECT_EQ(link.CheckConnection("a||c|5"), E_INVALIDARG);
        EXPECT_EQ(link.CheckConnection("a|b|"), E_INVALIDARG);
        EXPECT_FALSE(KdxConnectionLost());
        EXPECT_EQ(Served(), Counts{});  // none of them reached the provider
        EXPECT_EQ(link.CheckConnection((Chassis() + "|2|scalar").c_str()), S_OK);
        EXPECT_EQ(Served()["DmiRegister"], 1u);  // connects once
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(link.CheckConnection((Chassis() + "|2|scalar").c_str()), S_OK);
            EXPECT_EQ(Served(), (Counts{{"DmiListLanguages", 1}}));  // IsConnected only
        }

        CKdxDmiLink three;  // exactly the machine part
        three.CreateNode();
        EXPECT_EQ(three.CheckConnection(RemotePath().c_str()), S_OK);

        CKdxDmiLink local;  // "Local" is the engine's "local": CONSOLE's own provider
        local.CreateNode();
        EXPECT_EQ(local.CheckConnection("dce|ncalrpc|Local|1"), S_OK);

        EXPECT_FALSE(KdxConnectionLost());
    });
}

TEST_F(CoreLink, ReadsAndWritesThroughTheCachedRow) {
    InApartment([&] {
        CKdxDmiLink link;
        link.CreateNode();
        ASSERT_EQ(link.CheckConnection(Chassis().c_str()), S_OK);
        CKdxDmiPath id((Chassis() + "|1|scalar").c_str(), &link);
        CKdxDmiPath counters((Chassis() + "|2|scalar").c_str(), &link);
        struct Case {
            const CKdxDmiPath* path;
            LONG attr;
            const char* want;
        };
        const Case cases[] = {
            {&id, 1, "Rackwarden Project"},  {&id, 4, "SC-0001"},         {&id, 6, "7"},
            {&counters, 1, "4000000000"},    {&counters, 2, "4294967296"}, {&counters, 4, "-40"},
            {&counters, 5, "-5000000000"},   {&counters, 3, "27"},
        };
        for (const Case& c : cases) {
            CString text;
            EXPECT_EQ(link.ReadAttributeText(*c.path, c.attr, text), S_OK) << c.attr;
            EXPECT_EQ(std::string(text), c.want) << c.attr;
        }
        EXPECT_EQ(link.CachedRowCount(), 2u);  // one row object per row

        CString name = "untouched";
        EXPECT_EQ(link.ReadEnumerationText(id, 6, name), S_OK);
        EXPECT_EQ(std::string(name), "This component exists, and is functioning correctly");
        CString plain = "untouched";
        EXPECT_EQ(link.ReadEnumerationText(counters, 4, plain), static_cast<HRESULT>(0x80004008));
        EXPECT_EQ(std::string(plain), "untouched");

        // A writable integer reads back after the row is read again.
        EXPECT_EQ(link.WriteAttributeText(counters, 4, "-12"), S_OK);
        link.ReleaseRows();
        CString back;
        EXPECT_EQ(link.ReadAttributeText(counters, 4, back), S_OK);
        EXPECT_EQ(std::string(back), "-12");
        // A text the integer refuses fails and writes nothing; a read-only attribute refuses.
        EXPECT_TRUE(FAILED(link.WriteAttributeText(counters, 4, "abc")));
        HRESULT refused = link.WriteAttributeText(id, 1, "Other");  // the object model refuses it itself
        EXPECT_TRUE(FAILED(refused)) << std::hex << refused;
        link.ReleaseRows();
        EXPECT_EQ(link.ReadAttributeText(counters, 4, back), S_OK);
        EXPECT_EQ(std::string(back), "-12");
        EXPECT_EQ(link.ReadAttributeText(id, 1, back), S_OK);
        EXPECT_EQ(std::string(back), "Rackwarden Project");
        EXPECT_EQ(link.CachedRowCount(), 2u);
        link.ReleaseRows();
        EXPECT_EQ(link.CachedRowCount(), 0u);

        // Row keys that name no row: the read fails, and it is not a loss.
        for (const char* key : {"|3|1=\"unclosed", "|3|x=\"1\"", "|3|1=\"no such row\""}) {
            CKdxDmiPath bad((Chassis() + key).c_str(), &link);
            HRESULT hr = link.ReadAttributeText(bad, 1, back);
            EXPECT_TRUE(FAILED(hr)) << key << " " << std::hex << hr << " " << std::string(back);
        }
        EXPECT_FALSE(KdxConnectionLost());
    });
}

TEST_F(CoreLink, Lookups) {
    InApartment([&] {
        CKdxDmiLink link;
        link.CreateNode();
        ASSERT_EQ(link.CheckConnection(Chassis().c_str()), S_OK);
        CString machine = RemotePath().c_str();
        IDualComponentPtr byId, byName;
        EXPECT_EQ(link.FindComponent(machine, static_cast<LONG>(remote_.chassis), "", byId), S_OK);
        EXPECT_EQ(link.FindComponent(machine, -1, "Rackwarden Sample Chassis", byName), S_OK);
        ASSERT_TRUE(byId && byName);
        IDualGroupPtr group;
        EXPECT_EQ(link.FindGroupByClass(byId, "RWD|Chassis Counters|001", group), 0);
        EXPECT_EQ(link.FindGroupByClass(byId, "rwd|chassis counters|001x", group), 1);
        CString text;
        EXPECT_EQ(link.GetGroupIdByClass(text, machine, std::to_string(remote_.chassis).c_str(), "RWD|Chassis Counters|001"), S_OK);
        EXPECT_EQ(std::string(text), "2");
        EXPECT_EQ(link.GetComponentIdByName(text, machine, "Rackwarden Sample Chassis"), S_OK);
        EXPECT_EQ(std::string(text), std::to_string(remote_.chassis));
        EXPECT_TRUE(FAILED(link.GetComponentIdByName(text, machine, "No Such Component")));
        CKdxDmiPath counters((Chassis() + "|2").c_str(), &link);
        EXPECT_EQ(link.OpenGroup(group, counters.GetGroupPath()), 0);
        EXPECT_EQ(link.GetGroupClassString(text, counters.GetGroupPath()), S_OK);
        EXPECT_EQ(std::string(text), "RWD|Chassis Counters|001");
        EXPECT_EQ(link.GetGroupName(text, counters), S_OK);
        EXPECT_EQ(std::string(text), "Chassis Counters");
        EXPECT_EQ(link.HasGroupInComponent(counters, "RWD|Chassis Counters|001"), 0);  // scalar
        EXPECT_EQ(link.HasGroupInComponent(counters, "RWD|No Such Group|001"), 1);
        BSTR language = nullptr;
        EXPECT_EQ(link.GetNodeLanguage(&language), S_OK);
        _bstr_t owned(language, false);
        EXPECT_NE(std::string(static_cast<const char*>(owned) ? static_cast<const char*>(owned) : ""), "");

        // A component given by name resolves through a link of its own.
        CKdxDmiPath named((RemotePath() + "|Rackwarden Sample Chassis|2|scalar").c_str(), &link);
        EXPECT_EQ(std::string(named.GetComponentId()), std::to_string(remote_.chassis));
        CKdxDmiPath unknown((RemotePath() + "|No Such Component|2").c_str(), &link);
        EXPECT_EQ(std::string(unknown.GetComponentId()), "");
        // The related row's group comes from the class string.
        CKdxDmiPath related("RWD|Chassis Counters|001", "7", counters, link);
        EXPECT_EQ(std::string(related.GetGroupId()), "2");
        EXPECT_EQ(std::string(related.GetRowKey()), "1=\"7\"");
        EXPECT_FALSE(KdxConnectionLost());
    });
}

// One request reads each row once at the provider, whatever the number of its attributes read, and
// no value on its own: the values come with the row (the cached-value marker). Beside the row read
// the engine reads the group's definitions (one DmiListGroups, one DmiListAttributes per row), the
// same for every N.
TEST_F(CoreLink, OneRowReadPerRequestCountedAtTheProvider) {
    InApartment([&] {
        CKdxDmiLink link;
        ConnectToServer(link);
        CKdxDmiPath id((Chassis() + "|1|scalar").c_str(), &link);
        CKdxDmiPath rackId((RemotePath() + "|" + std::to_string(remote_.rack) + "|1|scalar").c_str(), &link);
        auto request = [&](std::initializer_list<std::pair<const CKdxDmiPath*, LONG>> reads) {
            EXPECT_EQ(link.CheckConnection(id.GetRowPath()), S_OK);
            for (auto [path, attr] : reads) {
                CString text;
                EXPECT_EQ(link.ReadAttributeText(*path, attr, text), S_OK) << attr;
            }
            const size_t rows = link.CachedRowCount();
            link.ReleaseRows();
            return rows;
        };
        request({{&id, 1}});  // the first read of the process also resolves the component
        Served();
        // N = 1, 4 and all six; the same row in the next request is read again.
        const Counts one{{"DmiListLanguages", 1}, {"DmiListGroups", 1}, {"DmiListAttributes", 1}, {"DmiGetMultiple", 1}};
        EXPECT_EQ(request({{&id, 1}}), 1u);
        EXPECT_EQ(Served(), one);
        EXPECT_EQ(request({{&id, 1}, {&id, 2}, {&id, 3}, {&id, 4}}), 1u);
        EXPECT_EQ(Served(), one);
        EXPECT_EQ(request({{&id, 1}, {&id, 2}, {&id, 3}, {&id, 4}, {&id, 5}, {&id, 6}, {&id, 2}}), 1u);
        EXPECT_EQ(Served(), one);
        // Two rows, two row reads.
        EXPECT_EQ(request({{&id, 1}, {&rackId, 1}, {&id, 2}, {&rackId, 2}}), 2u);
        Counts two = Served();
        EXPECT_EQ(two["DmiGetMultiple"], 2u);
        EXPECT_EQ(two.count("DmiGetAttribute"), 0u);
        // A value asked for without the marker is read fresh: one more provider call.
        ASSERT_EQ(link.CheckConnection(id.GetRowPath()), S_OK);
        CString text;
        ASSERT_EQ(link.ReadAttributeText(id, 4, text), S_OK);
        IDualAttributePtr attribute;
        ASSERT_EQ(link.GetAttributeObject(attribute, id, 4), S_OK);
        ASSERT_TRUE(attribute);
        Served();
        _variant_t fresh;
        EXPECT_EQ(attribute->get_Value(&fresh), S_OK);
        EXPECT_EQ(Served(), (Counts{{"DmiGetAttribute", 1}}));
        link.ReleaseRows();
    });
}

// Connections that fail at the first check: each marks the process lost and posts once.
class CoreLinkFirstLoss : public CoreLink, public ::testing::WithParamInterface<int> {};

TEST_P(CoreLinkFirstLoss, MarksTheProcessAndPostsOnce) {
    if (GetParam() == 2) { ASSERT_TRUE(StopProvider(kRemoteName)); }
    InApartment([&] {
        HWND host = ActiveHost();
        KdxLostConnectionWindow = host;  // as the module keeps it at load
        std::string path = GetParam() == 0 ? UnusedAddressPath() : GetParam() == 1 ? "dce|tcp/ip|NOSUCHHOST" : Chassis();
        CKdxDmiLink first, second;
        first.CreateNode();
        second.CreateNode();
        EXPECT_EQ(first.CheckConnection(path.c_str()), E_KDX_CONNECTION_LOST) << path;
        EXPECT_TRUE(KdxConnectionLost());
        EXPECT_EQ(second.CheckConnection(Chassis().c_str()), E_KDX_CONNECTION_LOST);
        EXPECT_EQ(first.CheckConnection(""), E_KDX_CONNECTION_LOST);
        EXPECT_EQ(LostMessages(host), 1);
        DestroyWindow(host);
    });
}
INSTANTIATE_TEST_SUITE_P(Ways, CoreLinkFirstLoss, ::testing::Values(0, 1, 2), [](const auto& info) {
    return std::string(info.param == 0 ? "UnusedAddress" : info.param == 1 ? "UnknownName" : "ProviderDown");
});

// A server lost after both links connected (by SIGTERM, SIGKILL or SIGSTOP): the next check of
// either posts once; nothing comes back.
class CoreLinkLaterLoss : public core_test::LossBySignal<CoreLink> {};

TEST_P(CoreLinkLaterLoss, EveryLaterCallFailsAtOnce) {
    InApartment([&] {
        HWND host = ActiveHost();
        KdxLostConnectionWindow = host;
        CKdxDmiLink a, b;
        a.CreateNode();
        b.CreateNode();
        ASSERT_EQ(a.CheckConnection(Chassis().c_str()), S_OK);
        ASSERT_EQ(b.CheckConnection(Chassis().c_str()), S_OK);
        Served();  // what the provider serves from here on (once it goes on) is counted
        Lose();
        EXPECT_EQ(a.CheckConnection(Chassis().c_str()), E_KDX_CONNECTION_LOST);
        EXPECT_EQ(b.CheckConnection(Chassis().c_str()), E_KDX_CONNECTION_LOST);
        EXPECT_EQ(LostMessages(host), 1);
        Restore();  // a provider that is back does not bring the process back
        CKdxDmiLink later;
        later.CreateNode();
        EXPECT_EQ(later.CheckConnection(Chassis().c_str()), E_KDX_CONNECTION_LOST);
        EXPECT_EQ(a.CheckConnection(Chassis().c_str()), E_KDX_CONNECTION_LOST);
        CKdxDmiPath named((RemotePath() + "|Rackwarden Sample Chassis|2").c_str(), &a);
        EXPECT_EQ(std::string(named.GetComponentId()), "");
        EXPECT_EQ(LostMessages(host), 0);
        Counts after = Served();  // none of it reached the provider
        if (GetParam() == SIGSTOP && after["DmiListLanguages"] <= 1)
            after.erase("DmiListLanguages");  // the check that timed out, served once the provider went on
        EXPECT_EQ(after, Counts{});
        DestroyWindow(host);
    });
}
INSTANTIATE_TEST_SUITE_P(Signals, CoreLinkLaterLoss, ::testing::Values(SIGTERM, SIGKILL, SIGSTOP), [](const auto& info) {
    return std::string(info.param == SIGTERM ? "Term" : info.param == SIGKILL ? "Kill" : "Stop");
});

TEST_F(CoreLink, LossFoundOnASecondThreadPostsToTheLoadingThreadsWindow) {
    InApartment([&] {
        HWND host = ActiveHost();
        KdxLostConnectionWindow = host;
        ASSERT_TRUE(StopProvider(kRemoteName));
        InApartment([&] {
            CKdxDmiLink worker;
            worker.CreateNode();
            EXPECT_EQ(worker.CheckConnection(Chassis().c_str()), E_KDX_CONNECTION_LOST);
        });
        EXPECT_EQ(LostMessages(host), 1);
        DestroyWindow(host);
    });
}

TEST_F(CoreLink, NoWindowAtLoadReportsThroughTheResultsAlone) {
    ASSERT_TRUE(StopProvider(kRemoteName));
    InApartment([&] {
        KdxLostConnectionWindow = nullptr;
        CKdxDmiLink link;
        link.CreateNode();
        EXPECT_EQ(link.CheckConnection(Chassis().c_str()), E_KDX_CONNECTION_LOST);
        EXPECT_TRUE(KdxConnectionLost());
    });
}

// The console side's baseboard fixtures: they install through the real provider, dmictl lists them,
// and the link reaches their rows, keys and related rows.
TEST_F(CoreLink, BaseboardFixturesInstallAndRead) {
    const DWORD standard = InstallCoreMif("baseboard_standard.mif");
    const DWORD sensors = InstallCoreMif("baseboard_sensors.mif");
    ASSERT_NE(standard, 0u);
    ASSERT_NE(sensors, 0u);
    const engine_test::ToolRun listed = Dmictl(kRemoteName, {"components"});
    EXPECT_NE(listed.out.find("Orvik Corporation, Baseboard"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Orvik Corporation, Baseboard Sensors"), std::string::npos) << listed.out;
    InApartment([&] {
        CKdxDmiLink link;
        ConnectToServer(link);
        CString id;
        ASSERT_EQ(link.GetComponentIdByName(id, RemotePath().c_str(), "Orvik Corporation, Baseboard"), S_OK);
        EXPECT_EQ(std::string(id), std::to_string(standard));
        const std::string base = RemotePath() + "|" + std::to_string(standard);
        struct Case {
            std::string path;
            LONG attr;
            const char* want;
        };
        const Case cases[] = {
            {base + "|2|1=\"3\"", 5, "-2147483648"},  // the unsupported reading
            {base + "|2|1=\"1\"", 5, "1650"},
            {base + "|3|1=\"2\"", 5, "287"},
            {base + "|4|1=\"3\"", 7, "2147483648"},  // a counter at its unsupported value, unsigned
            {base + "|7|scalar", 21, "2147483648"},
            {base + "|9|1=\"Slot\\|7\\\\back\"", 2, "escaped"},  // the escaped string key
        };
        for (const Case& c : cases) {
            CKdxDmiPath p(c.path.c_str(), &link);
            CString text;
            EXPECT_EQ(link.ReadAttributeText(p, c.attr, text), S_OK) << c.path;
            EXPECT_EQ(std::string(text), c.want) << c.path;
        }
        CKdxDmiPath probe((base + "|2|1=\"1\"").c_str(), &link);
        CString name;
        EXPECT_EQ(link.ReadEnumerationText(probe, 4, name), S_OK);
        EXPECT_EQ(std::string(name), "OK");
        EXPECT_EQ(link.HasGroupInComponent(probe, "DMTF|Voltage Probe|001"), 0);         // a table with rows
        EXPECT_EQ(link.HasGroupInComponent(probe, "Orvik|System Control|basebrd001"), 0);  // scalar
        EXPECT_EQ(link.HasGroupInComponent(probe, "Orvik|Spare Slots|001"), 1);            // no rows
        EXPECT_EQ(link.HasGroupInComponent(probe, "Orvik|Error Control|basebrd001"), 1);   // absent here

        // The related row of key 2 in the sensors component: that class's group id and 1="2".
        CKdxDmiPath sensor((RemotePath() + "|" + std::to_string(sensors) + "|2|1=\"2\"").c_str(), &link);
        CKdxDmiPath related("Orvik|Error Control|basebrd001", "2", sensor, link);
        EXPECT_EQ(std::string(related.GetGroupId()), "4");
        EXPECT_EQ(std::string(related.GetRowKey()), "1=\"2\"");
        CString status;
        EXPECT_EQ(link.ReadAttributeText(related, 4, status), S_OK);
        EXPECT_EQ(std::string(status), "1");
        // A related key that holds a bar and a backslash is escaped and reaches its row.
        CKdxDmiPath labelBase((base + "|9|1=\"plain\"").c_str(), &link);
        CKdxDmiPath label("Orvik|Labels|001", "Slot|7\\back", labelBase, link);
        EXPECT_EQ(link.ReadAttributeText(label, 2, status), S_OK) << std::string(label.GetRowPath());
        EXPECT_EQ(std::string(status), "escaped");
    });
}

// A test adapter for every row of the table: it counts the adapters alive and checks that a lookup
// destroys the holder's adapter before it makes the next one.
struct CountingAdapter : CKdxGroupAdapter {
    static inline int alive = 0;
    static inline int made = 0;
    static inline bool overlap = false;
    CountingAdapter(CKdxDmiPath* p, CKdxDmiLink* l) : CKdxGroupAdapter(p, l) {
        if (alive) overlap = true;
        ++alive;
        ++made;
    }
    ~CountingAdapter() override { --alive; }
};
CKdxGroupAdapter* MakeCounting(CKdxDmiPath* p, CKdxDmiLink* l) { return new CountingAdapter(p, l); }
CKdxGroupAdapter* MakeNothing(CKdxDmiPath*, CKdxDmiLink*) { return nullptr; }

KdxGroupAdapterRegistry TestRegistry() {
    std::vector<KdxAdapterRegistration> rows = KdxAdapterTable();
    for (KdxAdapterRegistration& r : rows) {
        r.create = std::string(r.classString) == "DMTF|FRU|002" ? &MakeNothing : &MakeCounting;
    }
    return KdxGroupAdapterRegistry(std::move(rows));
}

TEST_F(CoreLink, AdapterLookupFollowsTheGroupsClassString) {
    const DWORD standard = InstallCoreMif("baseboard_standard.mif");
    const DWORD sensors = InstallCoreMif("baseboard_sensors.mif");
    InApartment([&] {
        CKdxDmiLink link;
        ConnectToServer(link);
        const KdxGroupAdapterRegistry registry = TestRegistry();
        const std::string base = RemotePath() + "|" + std::to_string(standard);
        auto holder_on = [&](const std::string& text) {
            CKdxAdapterLookup h;
            h.path = new CKdxDmiPath(text.c_str(), &link);
            h.link = &link;
            return h;
        };
        {
            CKdxAdapterLookup h = holder_on(base + "|2|1=\"1\"");  // DMTF|Voltage Probe|001
            ASSERT_NE(CreateAdapterForPath(h, registry), nullptr);
            EXPECT_EQ(CountingAdapter::alive, 1);
            EXPECT_TRUE(h.adapter->IsHVNItem());
            CString unmapped;
            EXPECT_EQ(h.adapter->GetAttribute(KDX_ATTR_CURRENT_VALUE, unmapped), E_KDX_NOT_HANDLED);
            EXPECT_EQ(h.adapter->SetAttribute(KDX_ATTR_CURRENT_VALUE, "1"), E_KDX_NOT_HANDLED);
            CString name;
            EXPECT_EQ(std::string(h.adapter->GetDisplayName(name)), "Voltage Probe Table 1");
            // A second lookup through the same holder destroys the first adapter first.
            ASSERT_NE(CreateAdapterForPath(h, registry), nullptr);
            EXPECT_FALSE(CountingAdapter::overlap);
            EXPECT_EQ(CountingAdapter::made, 2);
            // A group that cannot be read keeps the holder's adapter.
            CKdxAdapterLookup other = holder_on(base + "|99|1=\"1\"");
            other.adapter = std::move(h.adapter);
            EXPECT_EQ(CreateAdapterForPath(other, registry), nullptr);
            EXPECT_NE(other.adapter, nullptr);
            // A class string the registry does not know destroys it and makes none.
            CKdxAdapterLookup labels = holder_on(base + "|9|1=\"plain\"");
            labels.adapter = std::move(other.adapter);
            EXPECT_EQ(CreateAdapterForPath(labels, registry), nullptr);
            EXPECT_EQ(labels.adapter, nullptr);
            EXPECT_EQ(CountingAdapter::alive, 0);
            // A creation that gives nothing is a missing adapter.
            CKdxAdapterLookup fru = holder_on(base + "|5|1=\"1\"");
            EXPECT_EQ(CreateAdapterForPath(fru, registry), nullptr);
            // The product's registry makes the voltage probe's own adapter.
            CKdxAdapterLookup product = holder_on(base + "|2|1=\"1\"");
            ASSERT_NE(CreateAdapterForPath(product), nullptr);
            EXPECT_EQ(product.adapter->GetNameAttributeId(), 3);
            for (CKdxAdapterLookup* x : {&h, &other, &labels, &fru, &product}) {
                x->adapter.reset();
                delete x->path;
            }
        }

        // The style of each fixture component; attribute 1 unreadable leaves "Name ".
        CKdxDmiPath standardRow((base + "|2|1=\"1\"").c_str(), &link);
        CKdxDmiPath sensorRow((RemotePath() + "|" + std::to_string(sensors) + "|2|1=\"1\"").c_str(), &link);
        CountingAdapter a(&standardRow, &link), b(&sensorRow, &link);
        standardRow.AddRef();  // the local paths outlive their adapters
        sensorRow.AddRef();
        EXPECT_TRUE(a.UsesStandardGroups());
        EXPECT_FALSE(b.UsesStandardGroups());
        EXPECT_TRUE(a.UsesStandardGroups());  // from the cache
    });
}

TEST_F(CoreLink, DisplayNameWithAnUnreadableFirstAttribute) {
    const DWORD standard = InstallCoreMif("baseboard_standard.mif");
    FailAttribute(kRemoteName, standard, 2, 1, 0x0000010C);
    InApartment([&] {
        CKdxDmiLink link;
        ConnectToServer(link);
        CKdxDmiPath row((RemotePath() + "|" + std::to_string(standard) + "|2|1=\"1\"").c_str(), &link);
        row.AddRef();
        CountingAdapter a(&row, &link);
        CString name;
        EXPECT_EQ(std::string(a.GetDisplayName(name)), "Voltage Probe Table ");
        // The value the provider could not give is never read as a text.
        link.ReleaseRows();
        CString text = "untouched";
        EXPECT_TRUE(FAILED(link.ReadAttributeText(row, 1, text)));
    });
}

TEST_F(CoreLink, AFailedStyleTestIsNotKept) {
    const DWORD standard = InstallCoreMif("baseboard_standard.mif");
    InApartment([&] {
        CKdxDmiLink link;
        ConnectToServer(link);
        CKdxDmiPath row((RemotePath() + "|" + std::to_string(standard) + "|2|1=\"1\"").c_str(), &link);
        row.AddRef();
        CountingAdapter a(&row, &link);
        InjectStatus(kRemoteName, Call::ListGroups, 0x00000104, 1);
        EXPECT_FALSE(a.UsesStandardGroups());  // the failure answers as the baseboard style, once
        EXPECT_TRUE(a.UsesStandardGroups());   // and is asked again
        EXPECT_FALSE(KdxConnectionLost());
    });
}

// Numbers are text in the C locale whatever the process or thread locale says.
TEST_F(CoreLink, NumberTextsIgnoreTheLocale) {
    const DWORD standard = InstallCoreMif("baseboard_standard.mif");
    setenv("LOCPATH", RWD_TEST_LOCALES, 1);
    InApartment([&] {
        CKdxDmiLink link;
        ConnectToServer(link);
        const std::string chassis = Chassis();
        const std::string probes = RemotePath() + "|" + std::to_string(standard) + "|2|1=\"3\"";
        const std::string control = RemotePath() + "|" + std::to_string(standard) + "|7|scalar";
        auto texts = [&] {
            std::vector<std::string> out;
            for (auto [path, attr] : {std::pair{chassis + "|2|scalar", 4}, std::pair{chassis + "|2|scalar", 5},
                                      std::pair{chassis + "|2|scalar", 2}, std::pair{probes, 5},
                                      std::pair{control, 22}}) {
                CKdxDmiPath p(path.c_str(), &link);
                CString text;
                EXPECT_EQ(link.ReadAttributeText(p, attr, text), S_OK);
                out.push_back(std::string(text) + " " + std::string(p.GetRowPath()));
            }
            link.ReleaseRows();
            return out;
        };
        const std::vector<std::string> in_c = texts();
        ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the test locale de_DE.UTF-8 is missing";
        ASSERT_TRUE(SetThreadLocale(1031));
        const std::vector<std::string> in_german = texts();
        setlocale(LC_ALL, "C");
        EXPECT_EQ(in_german, in_c);
        EXPECT_EQ(in_c[0].substr(0, in_c[0].find(' ')), "-40");
        EXPECT_EQ(in_c[1].substr(0, in_c[1].find(' ')), "-5000000000");
        EXPECT_EQ(in_c[3].substr(0, in_c[3].find(' ')), KDX_VALUE_UNSUPPORTED);
        EXPECT_EQ(in_c[4].substr(0, in_c[4].find(' ')), "9223372036854775807");
    });
}

// The link creates its objects by class id; each program identifier resolves to that id.
TEST_F(CoreLink, ProgramIdentifiersResolveToTheClassIdsTheLinkUses) {
    InApartment([&] {
        for (const DmiAutomationClass* c : {&DmiClass_DMIMgmtNode, &DmiClass_DMIRow, &DmiClass_DMIGroup}) {
            CLSID clsid{};
            EXPECT_EQ(CLSIDFromProgID(rwd::utf8_to_utf16(c->progId).c_str(), &clsid), S_OK) << c->progId;
            EXPECT_TRUE(IsEqualGUID(clsid, c->clsid)) << c->progId;
        }
    });
}

// Components above the style cache's ids are answered each time, without the cache.
TEST_F(CoreLink, StyleOfAComponentPastTheCacheIsStillRight) {
    DWORD sensors = 0;
    while (sensors <= 56) {
        sensors = InstallCoreMif("baseboard_sensors.mif");
        ASSERT_NE(sensors, 0u);
    }
    InApartment([&] {
        CKdxDmiLink link;
        ConnectToServer(link);
        CKdxDmiPath row((RemotePath() + "|" + std::to_string(sensors) + "|2|1=\"1\"").c_str(), &link);
        row.AddRef();
        CountingAdapter a(&row, &link);
        EXPECT_FALSE(a.UsesStandardGroups());
        EXPECT_FALSE(a.UsesStandardGroups());
    });
}

// Why the core maps the address "Local": the engine reaches the local provider only by its own
// lower-case "local"; the texts the core would otherwise pass do not connect.
TEST_F(CoreLink, TheEngineKnowsOnlyItsLowerCaseLocal) {
    InApartment([&] {
        struct Case {
            const char* text;
            bool connects;
        };
        for (const Case& c : {Case{"local", true}, Case{"Local", false}, Case{"dce|ncalrpc|Local", false}}) {
            IDualMgmtNodePtr node;
            ASSERT_EQ(node.CreateInstance(DmiClass_DMIMgmtNode.clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
            _bstr_t text(c.text);
            BSTR b = text.GetBSTR();
            VARIANT_BOOL ok = VARIANT_FALSE;
            HRESULT hr = node->Connect(&b, &ok);
            EXPECT_EQ(SUCCEEDED(hr) && ok, c.connects) << c.text << " " << std::hex << hr;
            VARIANT_BOOL ignored;
            node->Disconnect(&ignored);
        }
    });
}

// Date and octet-string texts as the object model gives them, and a write seen by dmictl (an
// independent reader over the provider's local socket).
TEST_F(CoreLink, TextsOfDatesAndOctetStringsAndAWriteSeenByDmictl) {
    InApartment([&] {
        CKdxDmiLink link;
        ConnectToServer(link);
        CKdxDmiPath counters((Chassis() + "|2|scalar").c_str(), &link);
        CString date, octets, note;
        EXPECT_EQ(link.ReadAttributeText(counters, 8, date), S_OK);
        EXPECT_EQ(std::string(date), "20240229235959.999999-300");
        EXPECT_EQ(link.ReadAttributeText(counters, 6, octets), S_OK);
        EXPECT_EQ(std::string(octets), "010274616700");  // the bytes in hexadecimal, as dmictl shows them
        EXPECT_EQ(link.ReadAttributeText(counters, 7, note), S_OK);
        EXPECT_EQ(std::string(note), "Say \"hello\"\tand wave\\");
        EXPECT_EQ(link.WriteAttributeText(counters, 4, "-77"), S_OK);
    });
    const engine_test::ToolRun r = Dmictl(kRemoteName, {"get", std::to_string(remote_.chassis), "2", "4"});
    EXPECT_EQ(r.out, "-77\n") << r.err;
}

// An engine path that starts with "local" (any case) is the local provider, as the console's own
// form "dce|ncalrpc|Local" is: each connects, and nothing is lost.
TEST_F(CoreLink, AnEnginePathStartingWithLocalIsTheLocalProvider) {
    InApartment([&] {
        HWND host = ActiveHost();
        KdxLostConnectionWindow = host;
        for (const char* path : {"local|5|3", "LOCAL|5|3|1=\"1\"", "local|5", "Local", "dce|ncalrpc|Local"}) {
            CKdxDmiLink link;
            link.CreateNode();
            EXPECT_EQ(link.CheckConnection(path), S_OK) << path;
        }
        CKdxDmiLink link;
        link.CreateNode();
        for (const char* path : {"a|b", "a||c", "|b|c"}) EXPECT_EQ(link.CheckConnection(path), E_INVALIDARG) << path;
        EXPECT_FALSE(KdxConnectionLost());
        EXPECT_EQ(LostMessages(host), 0);
        DestroyWindow(host);
    });
}

class CoreLinkNoEngine : public CoreLink {
protected:
    CoreLinkNoEngine() { register_engine_ = false; }
};

TEST_F(CoreLinkNoEngine, NoNodeFailsEveryCheckWithoutALoss) {
    InApartment([&] {
        CKdxDmiLink link;
        link.CreateNode();
        EXPECT_EQ(link.CheckConnection(Chassis().c_str()), E_FAIL);
        EXPECT_EQ(link.CheckConnection("a|b"), E_FAIL);
        EXPECT_FALSE(KdxConnectionLost());
    });
}

}  // namespace
