// The control modules as a table, a row per module: registered into a fresh console machine with
// regsvr, the registry export holds the control's and the page's program identifiers and class ids,
// the type library and the threading model; the program identifier finds the class in any case; the
// control hosted by program identifier in ctlhost's frame over SERVER's dmispd shows its pages in
// order (and its information rows); unregistering takes the entries away again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "com/guid.h"
#include "com/typelib.h"
#include "core_site.h"
#include "ctlhost.h"
#include "hosted_control.h"
#include "ui/message.h"
#include "ui/snapshot.h"
#include "ui/testing/ui_driver.h"

namespace {

using rwd::ui::testing::UiDriver;

struct Module {
    const char* module;   // file and folder name
    const char* name;     // class and type names
    const char* libid;
    const char* control;  // coclass
    const char* page;     // property page class
    // The item it is hosted on: fixture, group, key.
    const char* fixture;
    int group;
    const char* key;
    const char* tabs;       // the dump's tab list, the active one first
    std::vector<std::string> rows;  // the information or list page's labels in order ({}: none checked)
    std::vector<int> ids = {};      // their attribute ids
};

const std::vector<Module>& Modules() {
    static const std::vector<Module> m = {
        {"KdxMemoryArray", "KdxMemoryArray", "12731E85-71A9-11D1-AC39-00A0C961C47E", "12731E88-71A9-11D1-AC39-00A0C961C47E",
         "12731E89-71A9-11D1-AC39-00A0C961C47E", "IS", 5, "1=\"1\"",
         "*\"Sensor Status\" | \"Alert Actions\" | \"Sensor Information\" | \"Inventory Information\"",
         {"Memory Array Location", "Memory Array Usage", "Number of Sockets", "Number of Sockets Used",
          "Memory Error Correction", "Memory Array Error Type", "Last Error Update"}},
        {"KdxPowerUnit", "KdxPowerUnit", "285AA7E1-71B4-11D1-AC3A-00A0C961C47E", "285AA7E4-71B4-11D1-AC3A-00A0C961C47E",
         "285AA7E5-71B4-11D1-AC3A-00A0C961C47E", "CS", 4, "1=\"1\"", "*\"Sensor Status\" | \"Alert Actions\"", {}},
        {"KdxOperatingSystem", "KdxOperatingSystem", "758546E6-7254-11D1-AC3B-00A0C961C47E",
         "758546E9-7254-11D1-AC3B-00A0C961C47E", "758546EA-7254-11D1-AC3B-00A0C961C47E", "IS", 15, "1=\"1\"",
         "*\"Operating System\"",
         {"Operating System Name", "Operating System Version", "Primary Operating System",
          "Operating System Boot Device Storage Type", "Operating System Boot Device Index",
          "Operating System Boot Partition Index", "Operating System Description"},
         {163, 28, 164, 165, 166, 167, 3}},
        {"KdxSystemBios", "KdxSystemBios", "758546CE-7254-11D1-AC3B-00A0C961C47E", "758546D2-7254-11D1-AC3B-00A0C961C47E",
         "758546D3-7254-11D1-AC3B-00A0C961C47E", "IS", 13, "1=\"1\"", "*\"System BIOS\"",
         {"BIOS Manufacturer", "BIOS Version", "BIOS ROM Size", "BIOS Starting Address", "BIOS Ending Address",
          "BIOS Loader Version", "BIOS Release Date", "Primary BIOS"},
         {26, 28, 57, 76, 77, 78, 79, 80}},
        {"KdxBaseboard", "KdxBaseboard", "758546B7-7254-11D1-AC3B-00A0C961C47E", "758546BA-7254-11D1-AC3B-00A0C961C47E",
         "758546BB-7254-11D1-AC3B-00A0C961C47E", "IS", 10, "1=\"1\"", "*\"Sensor Information\"",
         {"Slot Index", "Slot Type", "Slot Width", "Slot Usage", "Slot Description", "Slot Category", "Virtual Slot",
          "Resource User ID"},
         {1, 86, 59, 51, 85, 82, 83, 84}},
        {"KdxProcessor", "KdxProcessor", "75854672-7254-11D1-AC3B-00A0C961C47E", "75854675-7254-11D1-AC3B-00A0C961C47E",
         "75854676-7254-11D1-AC3B-00A0C961C47E", "IS", 2, "1=\"1\"",
         "*\"Sensor Status\" | \"Alert Actions\" | \"Sensor Information\" | \"Inventory Information\"",
         {"Processor Type", "Processor Family", "Processor Upgrade", "Processor Maximum Speed", "Processor Current Speed"}},
        {"KdxChasis", "KdxChasis", "758546A0-7254-11D1-AC3B-00A0C961C47E", "758546A3-7254-11D1-AC3B-00A0C961C47E",
         "758546A4-7254-11D1-AC3B-00A0C961C47E", "CS", 4, "1=\"1\"", "*\"Sensor Status\" | \"Alert Actions\"", {}},
        {"KdxPowerSupply", "KdxPowerSupply", "285AA7CA-71B4-11D1-AC3A-00A0C961C47E", "285AA7CD-71B4-11D1-AC3A-00A0C961C47E",
         "285AA7CE-71B4-11D1-AC3A-00A0C961C47E", "CS", 3, "1=\"1\"",
         "*\"Sensor Status\" | \"Alert Actions\" | \"Sensor Information\" | \"Inventory Information\"",
         {"Power Supply Type", "Total Output Power"}, {23, 35}},
        {"KdxProbe", "KdxProbe", "75854714-7254-11D1-AC3B-00A0C961C47E", "75854717-7254-11D1-AC3B-00A0C961C47E",
         "75854718-7254-11D1-AC3B-00A0C961C47E", "SS", 3, "1=\"1\"",
         "*\"Sensor Settings\" | \"Alert Actions\" | \"Sensor Information\" | \"Inventory Information\"",
         {"Sensor Units", "Sensor Accuracy", "Sensor Resolution", "Sensor Tolerance", "Probe Maximum", "Normal Maximum",
          "Nominal Reading", "Normal Minimum", "Probe Minimum"},
         {25, 20, 18, 19, 10, 8, 7, 9, 11}},
        {"KdxFan", "KdxFan", "75854689-7254-11D1-AC3B-00A0C961C47E", "7585468C-7254-11D1-AC3B-00A0C961C47E",
         "7585468D-7254-11D1-AC3B-00A0C961C47E", "SS", 5, "1=\"1\"",
         "*\"Sensor Settings\" | \"Alert Actions\" | \"Sensor Information\" | \"Inventory Information\"",
         {"Sensor Units", "Sensor Accuracy", "Sensor Tolerance", "Probe Maximum", "Normal Maximum", "Nominal Reading",
          "Normal Minimum", "Probe Minimum"},
         {25, 20, 19, 10, 8, 7, 9, 11}},
        {"KdxXhwb", "KdxXHWB", "758546FD-7254-11D1-AC3B-00A0C961C47E", "75854700-7254-11D1-AC3B-00A0C961C47E",
         "75854701-7254-11D1-AC3B-00A0C961C47E", "IC", 2, "1=\"1\"", "*\"ICMB Configuration\"", {}},
        {"KdxNvramLog", "KdxNVRAMLog", "7585472B-7254-11D1-AC3B-00A0C961C47E", "7585472E-7254-11D1-AC3B-00A0C961C47E",
         "7585472F-7254-11D1-AC3B-00A0C961C47E", "SS", 9, "1=\"1\"", "*\"System Event Log\"", {}},
        {"KdxFru", "KdxFRU", "FFF75570-6CEB-11D1-8930-00A0C936CFB8", "947CF13C-6CC3-11D1-8930-00A0C936CFB8",
         "FFF75573-6CEB-11D1-8930-00A0C936CFB8", "IS", 11, "1=\"1\"", "*\"Inventory Information\"", {}},
        {"KdxIhv", "KdxIHV", "49143026-A355-11D1-8986-00A0C936CFB8", "49143029-A355-11D1-8986-00A0C936CFB8",
         "4914302A-A355-11D1-8986-00A0C936CFB8", "SS", 2, "1=\"1\"", "*\"Alert Actions\"", {}},
        {"KdxMemoryDevice", "KdxMemoryDevice", "285AA7B3-71B4-11D1-AC3A-00A0C961C47E", "285AA7B6-71B4-11D1-AC3A-00A0C961C47E",
         "285AA7B7-71B4-11D1-AC3A-00A0C961C47E", "IS", 6, "1=\"1\"",
         "*\"Sensor Status\" | \"Sensor Information\" | \"Inventory Information\"",
         {"Memory Device Size", "Memory Device Form Factor", "Memory Device Total Width", "Memory Device Data Width",
          "Memory Type", "Memory Type Detail", "Memory Device Error Type", "Last Error Update"}},
    };
    return m;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string progid(const Module& m) { return upper(m.module) + "." + m.name + "Ctrl.1"; }

// The name of the type library a module carries.
std::string TypeLibName(const std::string& file) {
    const std::u16string w = rwd::utf8_to_utf16(file);
    ITypeLib* lib = nullptr;
    if (FAILED(LoadTypeLib(reinterpret_cast<LPCOLESTR>(w.c_str()), &lib))) return "(none)";
    BSTR name = nullptr;
    const HRESULT hr = lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
    lib->Release();
    const std::string out = SUCCEEDED(hr) ? core_test::Text(name) : "(none)";
    SysFreeString(name);
    return out;
}

std::string clsid_text(const CLSID& c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(c.Data1),
                  c.Data2, c.Data3, c.Data4[0], c.Data4[1], c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6],
                  c.Data4[7]);
    return buf;
}

class ControlsTable : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        InstallCoreFixtures();
        Register("KdxCore.so");
    }
    std::string Reg(const std::vector<std::string>& args) {
        const engine_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "rwdreg", args);
        return r.out + r.err;
    }
    void Unregister(const std::string& module) {
        const engine_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "regsvr", {"/u", "/s", module});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    // The control hosted for the path: the frame's dump, a PNG of the frame (not one colour), and the
    // labels of its information or list page after its tab was selected as a person would.
    std::string Host(const Module& m, const std::string& path, std::vector<std::string>* rows) {
        controls_test::HostedControl c;
        if (!c.Open(progid(m), "SERVER@" + path)) {
            ADD_FAILURE() << m.module << " not hosted:\n" << c.Lines();
            return {};
        }
        const std::string dump = UiDriver::dump(c.host.frame());
        const std::string png = UiDriver::snapshot(c.host.frame(), std::string("controls_") + m.module);
        const rwd::ui::SnapshotPixels px = rwd::ui::snapshot_pixels(c.host.frame());
        EXPECT_FALSE(px.empty()) << m.module;
        if (!px.empty()) {
            EXPECT_NE(std::count(px.pixels.begin(), px.pixels.end(), px.pixels.front()),
                      static_cast<long>(px.pixels.size()))
                << m.module << ": the frame is one colour, " << png;
        }
        if (!m.rows.empty()) {
            HWND tab = c.Find("SysTabControl32");
            const int n = tab ? static_cast<int>(SendMessage(tab, TCM_GETITEMCOUNT, 0, 0)) : 0;
            const bool inventory_last = std::string(m.tabs).find("Inventory") != std::string::npos && n > 1;
            EXPECT_TRUE(c.ui.select_tab(tab, n - (inventory_last ? 2 : 1)));
            c.Advance(50);
            UiDriver::snapshot(c.host.frame(), std::string("controls_") + m.module + "_information");
            if (HWND list = c.Find("SysListView32")) {
                const int count = static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
                for (int i = 0; i < count; ++i) {
                    char buf[256] = {};
                    LVITEM it{};
                    it.iSubItem = 0;
                    it.pszText = buf;
                    it.cchTextMax = sizeof buf;
                    SendMessage(list, LVM_GETITEMTEXT, i, reinterpret_cast<LPARAM>(&it));
                    rows->push_back(buf);
                }
            }
        }
        return dump;
    }
    // The core's answer for the ids of a path, and which single ids it refuses (for the failure text).
    static std::string CoreAnswer(const std::string& path, const std::vector<int>& ids) {
        std::string out;
        IKdxCore* core = nullptr;
        if (FAILED(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore,
                                    reinterpret_cast<void**>(&core))))
            return "no core";
        auto ask = [&](const std::vector<int>& some) {
            VARIANT key = core_test::IdArray(some);
            VARIANT val;
            VariantInit(&val);
            BSTR p = core_test::Bstr(path);
            const HRESULT hr = core->GetAttributes(p, key, &val);
            SysFreeString(p);
            VariantClear(&key);
            VariantClear(&val);
            return hr;
        };
        char buf[32];
        std::snprintf(buf, sizeof buf, "all: 0x%08X", static_cast<unsigned>(ask(ids)));
        out = buf;
        for (int id : ids) {
            const HRESULT hr = ask({id});
            if (FAILED(hr)) {
                std::snprintf(buf, sizeof buf, "; %d: 0x%08X", id, static_cast<unsigned>(hr));
                out += buf;
            }
        }
        core->Release();
        return out;
    }
};

// One row of the table per module (each its own test, so that the fifteen run side by side).
class ControlsRow : public ControlsTable, public ::testing::WithParamInterface<size_t> {};

TEST_P(ControlsRow, RegisteredFoundByProgramIdentifierHostedWithItsPagesAndUnregistered) {
    ASSERT_TRUE(AfxOleInit());
    {
        const Module& m = Modules()[GetParam()];
        SCOPED_TRACE(m.module);
        const std::string file = std::string(m.module) + ".so";
        Register(file);
        const std::string ctl = "HKCR\\CLSID\\{" + std::string(m.control) + "}";
        const std::string exported = Reg({"query", ctl, "/s"});
        EXPECT_NE(exported.find(progid(m)), std::string::npos) << exported;
        EXPECT_NE(exported.find("Both"), std::string::npos) << exported;
        EXPECT_NE(exported.find(m.libid), std::string::npos) << exported;
        EXPECT_NE(exported.find(std::string(m.name) + " Control"), std::string::npos) << exported;
        const std::string pageExport = Reg({"query", "HKCR\\CLSID\\{" + std::string(m.page) + "}", "/s"});
        EXPECT_NE(pageExport.find(std::string(m.name) + " Property Page"), std::string::npos) << pageExport;
        const std::string byProgid = Reg({"query", "HKCR\\" + progid(m), "/s"});
        EXPECT_NE(byProgid.find(m.control), std::string::npos) << byProgid;
        const std::string lib = Reg({"query", "HKCR\\TypeLib\\{" + std::string(m.libid) + "}", "/s"});
        EXPECT_NE(lib.find(file), std::string::npos) << lib;
        EXPECT_EQ(TypeLibName(std::string(RWD_STAGE_DIR) + "/lib/" + file), upper(m.module) + "Lib");

        std::vector<std::string> spellings = {progid(m), upper(progid(m)), lower(progid(m))};
        if (std::string(m.module) == "KdxFan") spellings.push_back("KDXFAN.KDXFanCtrl.1");
        for (const std::string& spelled : spellings) {
            CLSID c{};
            const std::u16string w = rwd::utf8_to_utf16(spelled);
            ASSERT_EQ(CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(w.c_str()), &c), S_OK) << spelled;
            EXPECT_EQ(clsid_text(c), m.control) << spelled;
        }

        std::vector<std::string> rows;
        const std::string dump = Host(m, Path(m.fixture, m.group, m.key), &rows);
        EXPECT_NE(dump.find(std::string("tabs=[") + m.tabs + "]"), std::string::npos) << dump;
        if (!m.rows.empty()) { EXPECT_EQ(rows, m.rows) << CoreAnswer(Path(m.fixture, m.group, m.key), m.ids); }

        Unregister(file);
        EXPECT_EQ(Reg({"query", ctl, "/s"}).find(progid(m)), std::string::npos);
    }
    AfxOleTerm();
}

INSTANTIATE_TEST_SUITE_P(EachModule, ControlsRow, ::testing::Range<size_t>(0, Modules().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return std::string(Modules()[info.param].module); });

}  // namespace

namespace {

// KdxBaseboard on an item with alert actions whose slot type cannot be read (a voltage probe: no
// slot type): the constructor's eight-row page stays, alone but for the inventory page.
TEST_F(ControlsTable, BaseboardKeepsItsEightRowPageWhenTheSlotTypeCannotBeRead) {
    ASSERT_TRUE(AfxOleInit());
    Register("KdxBaseboard.so");
    {
        controls_test::HostedControl c;
        ASSERT_TRUE(c.Open("KDXBASEBOARD.KdxBaseboardCtrl.1", "SERVER@" + Path("SS", 2, "1=\"1\""))) << c.Lines();
        const std::string dump = UiDriver::dump(c.host.frame());
        EXPECT_NE(dump.find("tabs=[*\"Sensor Information\" | \"Inventory Information\"]"), std::string::npos) << dump;
    }
    AfxOleTerm();
}

}  // namespace

namespace {

// KdxBaseboard over the core's test double (an item the double knows has alert actions), by its slot
// type: the sensor bit (524288) puts the status, alert actions and thirteen-row information pages in
// place of the constructor's eight-row page; without the bit, unreadable, or read as two values (the
// bit in the first), the eight-row page stays. A field-replaceable item adds the inventory page.
// The removed page is freed (the live-page count is the sheet's page count) and, with the driven
// clock stepped past every timer due, nothing of it runs later: its read of the eight ids never
// reaches the double.
class BaseboardSlotType : public core_test::CoreSite {
protected:
    void TearDown() override {
        if (ole_) AfxOleTerm();
        CoreSite::TearDown();
    }
    bool ole_ = false;
};

long LivePages() {
    HMODULE fw = GetModuleHandle("KdxSharedResource");
    if (!fw) return 0;
    auto count = reinterpret_cast<long (*)()>(GetProcAddress(fw, "KdxLivePropertyPages"));
    return count ? count() : -1;
}

// Steps the driven clock from timer to timer (the thread's earliest deadline each time) until none
// falls due within span_ms of now, then to the end of the span.
void StepPastTimers(controls_test::HostedControl& c, uint64_t span_ms) {
    const uint64_t end = c.ui.clock().now() + span_ms;
    for (int steps = 0; steps < 10000; ++steps) {
        c.host.pump();  // what is posted may set a timer
        const uint64_t due = rwd::ui::next_timer_deadline();
        const uint64_t now = c.ui.clock().now();
        if (due == UINT64_MAX || due > end) break;
        c.ui.clock().advance(due > now ? due - now : 1);
        c.host.pump();
    }
    c.ui.clock().advance(end > c.ui.clock().now() ? end - c.ui.clock().now() : 0);
    c.host.pump();
}

TEST_F(BaseboardSlotType, TheSensorBitReplacesTheEightRowPage) {
    struct Case {
        const char* slot_type;  // the double's answer for id 86
        bool two_values;        // every read of the item answers one value more (!extra-value)
        bool fru;               // the item is field-replaceable (ids 21 and 42)
        const char* tabs;
        int rows;  // of the information page
    };
    const Case cases[] = {
        {"524288", false, true,
         "*\"Sensor Status\" | \"Alert Actions\" | \"Sensor Information\" | \"Inventory Information\"", 13},
        {"524288", false, false, "*\"Sensor Status\" | \"Alert Actions\" | \"Sensor Information\"", 13},
        {"1", false, true, "*\"Sensor Information\" | \"Inventory Information\"", 8},
        {"1", false, false, "*\"Sensor Information\"", 8},
        {"!0x80004005", false, false, "*\"Sensor Information\"", 8},
        {"524288", true, false, "*\"Sensor Information\"", 8},
    };
    Register("KdxBaseboard.so");
    // One item per case ("b0", "b1", ...) in one table.
    std::string t;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string item = "b" + std::to_string(i);
        t += item + "\t86\t" + cases[i].slot_type + "\n";
        if (cases[i].two_values) t += "!extra-value\t" + item + "\t524288\n";
        if (cases[i].fru) t += item + "\t21\t7\n" + item + "\t42\tSlot board\n";
        for (int id : {4, 5, 54, 56, 55, 1, 59, 51, 85, 82, 83, 84, 87, 88, 89, 90, 91, 26, 44, 45, 29, 28})
            t += item + "\t" + std::to_string(id) + "\t1\n";
    }
    UseFakeTable(t);
    ASSERT_TRUE(ole_ = AfxOleInit());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(std::string(k.slot_type) + (k.two_values ? " and one value more" : "") +
                     (k.fru ? ", field-replaceable" : ""));
        const std::string item = "b" + std::to_string(i);
        const std::string eight = "GetAttributes\t" + item + "\t1,86,59,51,85,82,83,84\t";
        const std::string thirteen = "GetAttributes\t" + item + "\t1,86,59,51,85,82,83,84,87,88,89,90,91\t";
        auto logged = [&](const std::string& prefix) {
            const std::vector<std::string> log = FakeLogLines();
            return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
        };
        {
            controls_test::HostedControl c;
            ASSERT_TRUE(c.Open("KDXBASEBOARD.KdxBaseboardCtrl.1", "SERVER@" + item)) << c.Lines();
            const std::string dump = UiDriver::dump(c.host.frame());
            EXPECT_NE(dump.find(std::string("tabs=[") + k.tabs + "]"), std::string::npos) << dump;
            HWND tab = c.Find("SysTabControl32");
            ASSERT_NE(tab, nullptr);
            const int n = static_cast<int>(SendMessage(tab, TCM_GETITEMCOUNT, 0, 0));
            // Every page object alive is one of the sheet's: the one Init took out is gone.
            EXPECT_EQ(LivePages(), n);
            // Every page timer runs out (the first fills, the refresh delays): the removed page's read
            // of its eight ids never comes.
            StepPastTimers(c, 10000);
            if (k.rows == 13) { EXPECT_EQ(logged(eight), 0) << "a timer of the removed page fired"; }
            const int info = n - 1 - (k.fru ? 1 : 0);
            if (info > 0) { EXPECT_TRUE(c.ui.select_tab(tab, info)); }
            StepPastTimers(c, 10000);
            HWND list = c.Find("SysListView32");
            ASSERT_NE(list, nullptr) << UiDriver::dump(c.host.frame());
            // The information page's read: its ids (eight or thirteen), once; with the slot type
            // unreadable that read fails too, and an answer of one value more is refused: the list
            // stays empty.
            auto joined = [&] {
                std::string all;
                for (const std::string& l : FakeLogLines()) all += l + "\n";
                return all;
            };
            EXPECT_EQ(logged(k.rows == 13 ? thirteen : eight), 1) << joined() << UiDriver::dump(c.host.frame());
            if (k.rows == 13) { EXPECT_EQ(logged(eight), 0) << "a timer of the removed page fired"; }
            const bool unreadable = k.slot_type[0] == '!' || k.two_values;
            EXPECT_EQ(SendMessage(list, LVM_GETITEMCOUNT, 0, 0), unreadable ? 0 : k.rows);
            EXPECT_TRUE(c.ui.take_procedure_failures().empty());
            EXPECT_EQ(LivePages(), n);
            UiDriver::snapshot(c.host.frame(), std::string("controls_baseboard_") + (k.rows == 13 ? "sensor" : "plain") +
                                                   (k.two_values ? "_two_values" : unreadable ? "_unreadable" : "") +
                                                   (k.fru ? "_fru" : ""));
        }
        EXPECT_EQ(LivePages(), 0) << "the control's pages outlive it";
    }
}

}  // namespace

namespace {

// The table's second column: each control on an item the core knows nothing of (over its test double:
// no alert actions, not field-replaceable) shows only the pages it always has, in order.
using ControlsWithoutItemData = BaseboardSlotType;  // the same site: the double, OLE once set up

TEST_F(ControlsWithoutItemData, OnlyThePagesEveryItemHas) {
    UseFakeTable("known\t1\t1\n");
    for (const Module& m : Modules()) Register(std::string(m.module) + ".so");
    ASSERT_TRUE(ole_ = AfxOleInit());
    // The first column without the alert actions (HVN) and inventory (FRU) pages Init adds; a page
    // the constructor makes stays (KdxFru's inventory, KdxIhv's alert actions).
    const std::map<std::string, std::string> expected = {
        {"KdxMemoryArray", "*\"Sensor Status\" | \"Sensor Information\""},
        {"KdxPowerUnit", "*\"Sensor Status\""},
        {"KdxOperatingSystem", "*\"Operating System\""},
        {"KdxSystemBios", "*\"System BIOS\""},
        {"KdxBaseboard", "*\"Sensor Information\""},
        {"KdxProcessor", "*\"Sensor Status\" | \"Sensor Information\""},
        {"KdxChasis", "*\"Sensor Status\""},
        {"KdxPowerSupply", "*\"Sensor Status\" | \"Sensor Information\""},
        {"KdxProbe", "*\"Sensor Settings\" | \"Sensor Information\""},
        {"KdxFan", "*\"Sensor Settings\" | \"Sensor Information\""},
        {"KdxXhwb", "*\"ICMB Configuration\""},
        {"KdxNvramLog", "*\"System Event Log\""},
        {"KdxFru", "*\"Inventory Information\""},
        {"KdxIhv", "*\"Alert Actions\""},
        {"KdxMemoryDevice", "*\"Sensor Status\" | \"Sensor Information\""},
    };
    ASSERT_EQ(expected.size(), Modules().size());
    for (const Module& m : Modules()) {
        SCOPED_TRACE(m.module);
        controls_test::HostedControl c;
        ASSERT_TRUE(c.Open(progid(m), "SERVER@unknown")) << c.Lines();
        const std::string dump = UiDriver::dump(c.host.frame());
        EXPECT_NE(dump.find("tabs=[" + expected.at(m.module) + "]"), std::string::npos) << dump;
    }
}

}  // namespace

namespace {

// On one item the double knows (so it has alert actions) and that is field-replaceable: KdxChasis
// and KdxPowerUnit, one source of pages for two identities, give the same page list; KdxMemoryDevice
// never asks for alert actions, while KdxMemoryArray beside it on the same item shows them.
using ControlsWithItemData = BaseboardSlotType;

TEST_F(ControlsWithItemData, ChassisAndPowerUnitAgreeAndTheMemoryDeviceHasNoAlertActions) {
    UseFakeTable("hvn\t21\t7\nhvn\t42\tModule\n");
    const std::map<std::string, std::string> expected = {
        {"KdxChasis", "*\"Sensor Status\" | \"Alert Actions\" | \"Inventory Information\""},
        {"KdxPowerUnit", "*\"Sensor Status\" | \"Alert Actions\" | \"Inventory Information\""},
        {"KdxMemoryArray", "*\"Sensor Status\" | \"Alert Actions\" | \"Sensor Information\" | \"Inventory Information\""},
        {"KdxMemoryDevice", "*\"Sensor Status\" | \"Sensor Information\" | \"Inventory Information\""},
    };
    for (const auto& [module, tabs] : expected) Register(module + ".so");
    ASSERT_TRUE(ole_ = AfxOleInit());
    std::map<std::string, std::string> seen;
    for (const Module& m : Modules()) {
        if (!expected.count(m.module)) continue;
        SCOPED_TRACE(m.module);
        controls_test::HostedControl c;
        ASSERT_TRUE(c.Open(progid(m), "SERVER@hvn")) << c.Lines();
        const std::string dump = UiDriver::dump(c.host.frame());
        const size_t at = dump.find("tabs=[");
        ASSERT_NE(at, std::string::npos) << dump;
        seen[m.module] = dump.substr(at + 6, dump.find(']', at) - at - 6);
        EXPECT_EQ(seen[m.module], expected.at(m.module)) << dump;
    }
    EXPECT_EQ(seen["KdxChasis"], seen["KdxPowerUnit"]);
}

}  // namespace
