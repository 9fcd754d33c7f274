// The alert actions page end to end over SERVER's dmispd: KdxProbe on a voltage probe whose events
// are rows of the alert agent's standard action table (core_hvn.mif), the events listed by name, one
// event's actions changed as a person does and written to its row only, the host console's alert
// configuration through the stand-in QALUI.so, the capabilities a server offers (paging, LCD), and
// KdxIhv, whose only page it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "core_site.h"
#include "hosted_control.h"
#include "hostconsole/qalui.h"
#include "kdxcore/kdxcore_defs.h"
#include "kdxfw/kdx_framework_ids.h"
#include "site/site.h"

namespace {

using controls_test::HostedControl;
using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

constexpr const char* kProbe = "KDXPROBE.KdxProbeCtrl.1";
constexpr const char* kIhv = "KDXIHV.KdxIHVCtrl.1";
constexpr const char* kApplied = "Your alert action changes have been successfully applied to the server.";
// The standard action table (group 4 of the alert agent's component): beep 7, message box 8, log 9,
// LCD 10, shutdown 11, power off 12, reset 13, immediate power off 14, immediate reset 15,
// broadcast 16, event text 17, NMI 18, paging 19.
constexpr int kActionGroup = 4;
const char* const kProbeEvents[] = {"Voltage Upper Non-Critical", "Voltage Upper Critical",
                                    "Voltage Upper Non-Recoverable", "Voltage Lower Non-Critical",
                                    "Voltage Lower Critical", "Voltage Lower Non-Recoverable",
                                    "Voltage Status Changed"};
std::string EventKey(int code) {
    return "1=6+2=113+3=" + std::to_string(code) + "+4=1+5=0+6=0+31=0+32=0";
}

class AlertActions : public controls_test::ControlsSite {
protected:
    AlertActions() : ControlsSite({"KdxProbe.so", "KdxIhv.so"}) {}
    // The host console is here: its alert library in the console machine's modules folder.
    static void InstallQal() {
        const auto modules = rwd::site::current_machine().modules();
        std::filesystem::create_directories(modules);
        std::filesystem::copy_file(QALUI_MODULE, modules / "QALUI.so", std::filesystem::copy_options::overwrite_existing);
    }
    static std::filesystem::path QalLog() { return rwd::site::current_machine().run() / "QALUI.log"; }
    static void SetPagingConfig(const char* cls) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, KDX_QUOR_PATHS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        if (!cls) RegDeleteValue(k, KDX_PAGING_CONFIG_VALUE);
        else RegSetValueEx(k, KDX_PAGING_CONFIG_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(cls),
                           static_cast<DWORD>(strlen(cls) + 1));
        RegCloseKey(k);
    }
    // The voltage probe of the standard sensors, as the console's tree names it over TCPIP.
    std::string ProbePath() {
        return "SERVER@dce|TCPIP|" + RemoteAddress() + "|" + std::to_string(components_.at("SS")) + "|2|1=\"1\"";
    }
    std::string Action(int code, int attr) { return DmictlGet("HV", kActionGroup, attr, EventKey(code)); }
    static HWND Item(HostedControl& c, int id) { return HostedControl::Find(c.host.control(), nullptr, id); }
    // Every control of the page, hidden ones too.
    static HWND AnyItem(HostedControl& c, int id) {
        HWND page = GetParent(Item(c, IDC_KDX_ALERT_EVENT_LIST));
        return page ? GetDlgItem(page, id) : nullptr;
    }
    static bool SelectAlertTab(HostedControl& c) {
        HWND tab = c.Find("SysTabControl32");
        const int n = tab ? static_cast<int>(SendMessage(tab, TCM_GETITEMCOUNT, 0, 0)) : 0;
        for (int i = 0; i < n; ++i) {
            char text[64] = {};
            TCITEM it{};
            it.mask = TCIF_TEXT;
            it.pszText = text;
            it.cchTextMax = sizeof text;
            SendMessage(tab, TCM_GETITEM, i, reinterpret_cast<LPARAM>(&it));
            if (std::string(text) == "Alert Actions") {
                if (!c.ui.select_tab(tab, i)) return false;
                c.Advance(50);
                return true;
            }
        }
        return false;
    }
    static std::vector<std::string> ListTexts(HWND combo) {
        std::vector<std::string> out;
        const int n = static_cast<int>(SendMessage(combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char buf[256] = {};
            SendMessage(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
            out.push_back(buf);
        }
        return out;
    }
    static void Click(HostedControl& c, int id) {
        ASSERT_TRUE(c.ui.click_control(Item(c, id))) << id;
        c.host.pump();
    }
    static void Apply(HostedControl& c) {
        HWND apply = Item(c, KDX_IDC_APPLYNOW);
        ASSERT_TRUE(apply && IsWindowEnabled(apply)) << UiDriver::dump(c.host.frame());
        ASSERT_TRUE(c.ui.click_control(apply));
        c.host.pump();
    }
    static std::string Hex(const unsigned char* b, size_t n) {
        static const char* d = "0123456789abcdef";
        std::string s;
        for (size_t i = 0; i < n; ++i) s += std::string(1, d[b[i] >> 4]) + d[b[i] & 15];
        return s;
    }
};

TEST_F(AlertActions, AnEventsActionsAreChangedWrittenToItsRowAndHandedToTheHostConsole) {
    InstallQal();
    SetPagingConfig("Orvik|Paging Config|001");
    const std::string firstDisplay = Action(256, 8), firstPaging = Action(256, 19);
    HostedControl c;
    ASSERT_TRUE(c.Open(kProbe, ProbePath(), {"/emc:1"})) << c.Lines();
    const std::string dump = UiDriver::dump(c.host.frame());
    EXPECT_NE(dump.find("tabs=[*\"Sensor Settings\" | \"Alert Actions\" | \"Sensor Information\" | \"Inventory Information\"]"),
              std::string::npos)
        << dump;
    ASSERT_TRUE(SelectAlertTab(c)) << UiDriver::dump(c.host.frame());
    HWND events = Item(c, IDC_KDX_ALERT_EVENT_LIST);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(ListTexts(events), std::vector<std::string>(std::begin(kProbeEvents), std::end(kProbeEvents)));
    EXPECT_EQ(SendMessage(events, CB_GETCURSEL, 0, 0), 0);
    // Paging is configured on this server and its group says it is supported.
    EXPECT_TRUE(IsWindowEnabled(Item(c, IDC_KDX_ALERT_PAGE))) << UiDriver::dump(c.host.frame());
    // The host console's controls are shown and its library answers.
    EXPECT_TRUE(IsWindowVisible(AnyItem(c, IDC_KDX_ALERT_QAL_BUTTON)));
    EXPECT_TRUE(IsWindowEnabled(AnyItem(c, IDC_KDX_ALERT_QAL_BUTTON)));
    UiDriver::snapshot(c.host.frame(), "alert_actions_filled");

    // The second event: its alert message and paging ticked, "Immediate Power Off" chosen.
    ASSERT_TRUE(c.ui.pick_item(events, 1));
    c.host.pump();
    EXPECT_EQ(SendMessage(Item(c, IDC_KDX_ALERT_BEEP), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessage(Item(c, IDC_KDX_ALERT_DISPLAY), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    // The server's system control offers the NMI, and the event's NMI value (2) is its action.
    EXPECT_EQ(ListTexts(Item(c, IDC_KDX_ALERT_SHUTDOWN_LIST)).size(), 7u);
    EXPECT_EQ(SendMessage(Item(c, IDC_KDX_ALERT_SHUTDOWN_LIST), CB_GETCURSEL, 0, 0), 6);
    Click(c, IDC_KDX_ALERT_DISPLAY);
    Click(c, IDC_KDX_ALERT_PAGE);
    ASSERT_TRUE(c.ui.pick_item(Item(c, IDC_KDX_ALERT_SHUTDOWN_LIST), "Immediate Power Off"));
    c.host.pump();
    UiDriver::snapshot(c.host.frame(), "alert_actions_changed");
    c.ui.expect_message_box(ExpectedBox{kApplied, "Orvik Rackwarden", MB_OK | MB_ICONINFORMATION});
    Apply(c);
    EXPECT_EQ(c.ui.pending_message_boxes(), 0u);
    const std::vector<std::pair<int, std::string>> want = {{7, "1"},  {8, "1"},  {9, "1"},  {10, "0"}, {11, "0"},
                                                           {12, "0"}, {13, "0"}, {14, "1"}, {15, "0"}, {16, "0"},
                                                           {18, "0"}, {19, "1"}};
    for (const auto& [attr, value] : want) EXPECT_EQ(Action(257, attr), value) << "attribute " << attr;
    EXPECT_EQ(Action(256, 8), firstDisplay) << "the first event is not written";
    EXPECT_EQ(Action(256, 19), firstPaging);
    EXPECT_EQ(Action(256, 18), "2");

    // Configure...: the stand-in gets the server, the originator of context 1, the event and the
    // address block, and shows its box before the handler returns.
    c.ui.expect_message_box(ExpectedBox{"QAL alert configuration for Voltage Upper Critical on SERVER.", "QAL Alerts"});
    Click(c, IDC_KDX_ALERT_QAL_BUTTON);
    EXPECT_EQ(c.ui.pending_message_boxes(), 0u);
    unsigned char block[32] = {};
    block[2] = 32;
    int a = 0, b = 0, cc = 0, d = 0;
    ASSERT_EQ(std::sscanf(RemoteAddress().c_str(), "%d.%d.%d.%d", &a, &b, &cc, &d), 4) << RemoteAddress();
    block[8] = static_cast<unsigned char>(a), block[9] = static_cast<unsigned char>(b);
    block[10] = static_cast<unsigned char>(cc), block[11] = static_cast<unsigned char>(d);
    std::ifstream in(QalLog());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "manage SERVER KDX Alert Originator Voltage Upper Critical " + Hex(block, 32));
}

TEST_F(AlertActions, OutsideTheHostConsoleItsControlsAreHiddenAndItsLibraryIsNeverLoaded) {
    InstallQal();
    for (const char* emc : {"/emc:0", "/emc:3"}) {
        SCOPED_TRACE(emc);
        HostedControl c;
        ASSERT_TRUE(c.Open(kProbe, ProbePath(), {emc})) << c.Lines();
        ASSERT_TRUE(SelectAlertTab(c));
        for (int id : {IDC_KDX_ALERT_NETWORK_GROUP, IDC_KDX_ALERT_QAL_LABEL, IDC_KDX_ALERT_QAL_BUTTON}) {
            ASSERT_NE(AnyItem(c, id), nullptr) << id;
            EXPECT_FALSE(IsWindowVisible(AnyItem(c, id))) << id;
        }
        EXPECT_EQ(GetModuleHandle("QALUI"), nullptr);
        EXPECT_FALSE(std::filesystem::exists(QalLog()));
    }
}

// KdxIhv's alert page is made before Init: its capabilities are asked at its first fill all the same.
TEST_F(AlertActions, TheIhvControlShowsTheSameEventsAndCapabilities) {
    InstallQal();
    SetPagingConfig("Orvik|Paging Config|001");
    HostedControl c;
    ASSERT_TRUE(c.Open(kIhv, ProbePath(), {"/emc:2"})) << c.Lines();
    const std::string dump = UiDriver::dump(c.host.frame());
    EXPECT_NE(dump.find("tabs=[*\"Alert Actions\"]"), std::string::npos) << dump;
    EXPECT_EQ(ListTexts(Item(c, IDC_KDX_ALERT_EVENT_LIST)),
              std::vector<std::string>(std::begin(kProbeEvents), std::end(kProbeEvents)));
    EXPECT_TRUE(IsWindowEnabled(Item(c, IDC_KDX_ALERT_PAGE)));
    EXPECT_TRUE(IsWindowVisible(AnyItem(c, IDC_KDX_ALERT_QAL_BUTTON)));
    EXPECT_TRUE(IsWindowEnabled(AnyItem(c, IDC_KDX_ALERT_QAL_BUTTON)));
    UiDriver::snapshot(c.host.frame(), "alert_actions_ihv");
    // Context 2 names the console's own originator.
    c.ui.expect_message_box(ExpectedBox{"QAL alert configuration for Voltage Upper Non-Critical on SERVER."});
    Click(c, IDC_KDX_ALERT_QAL_BUTTON);
    std::ifstream in(QalLog());
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line.rfind("manage SERVER RWD Alert Originator Voltage Upper Non-Critical ", 0), 0u) << line;
}

// Paging: the console's PagingConfig value names the server's paging group, whose first row says
// whether paging is supported (id 173 beginning with "1").
TEST_F(AlertActions, PageANumberIsEnabledOnlyWhenTheServersPagingGroupSupportsIt) {
    struct Case {
        const char* config;  // nullptr: the value missing
        const char* supported;  // attribute 1 of the paging row, nullptr: left as the fixture has it ("1")
        bool enabled;
    };
    const Case cases[] = {
        {nullptr, nullptr, false},
        {"Orvik|Paging Config|basebrd001", nullptr, false},  // a group the server does not have
        {"Orvik|Paging Config|001", "0", false},
        {"Orvik|Paging Config|001", "1", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.config ? k.config : "(none)") + " " + (k.supported ? k.supported : ""));
        SetPagingConfig(k.config);
        if (k.supported) {
            const engine_test::ToolRun r =
                Dmictl(kRemoteName, {"set", std::to_string(components_.at("HV")), "5", "1", k.supported});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        HostedControl c;
        ASSERT_TRUE(c.Open(kIhv, ProbePath())) << c.Lines();
        EXPECT_EQ(IsWindowEnabled(Item(c, IDC_KDX_ALERT_PAGE)) != FALSE, k.enabled) << UiDriver::dump(c.host.frame());
    }
}

// A click without a loaded or selected event, a list without events: nothing is marked or written.
TEST_F(AlertActions, AnItemWithoutActionRowsListsNothingAndChangesNothing) {
    HostedControl c;
    // The temperature probe's adapter names no event codes: no rows.
    ASSERT_TRUE(c.Open(kIhv, "SERVER@" + Path("SS", 7, "1=\"1\""))) << c.Lines();
    EXPECT_EQ(SendMessage(Item(c, IDC_KDX_ALERT_EVENT_LIST), CB_GETCOUNT, 0, 0), 0);
    Click(c, IDC_KDX_ALERT_BEEP);
    EXPECT_FALSE(IsWindowEnabled(Item(c, KDX_IDC_APPLYNOW)));
}


// Over the test double: two events of one item, for failures the server cannot give on cue.
class AlertActionsFake : public controls_test::FakeControlSite {
protected:
    AlertActionsFake() : FakeControlSite("KdxIhv.so") {}
    void Use(const std::string& extra) {
        std::string t = "HVN\t" + kItem + "\t" + kFirst + "\nHVN\t" + kItem + "\t" + kSecond + "\n" + kFirst +
                        "\t160\tFirst\n" + kSecond + "\t160\tSecond\n";
        for (const std::string& row : {kFirst, kSecond})
            for (int id : {153, 154, 155, 156, 159, 119, 121, 123, 157, 158, 125, 162})
                if (extra.find(row + "\t" + std::to_string(id) + "\t") == std::string::npos)
                    t += row + "\t" + std::to_string(id) + "\t0\n";
        UseTable(t + extra);
    }
    // The double's SetAttributes calls for a row path.
    size_t Writes(const std::string& row) {
        std::ifstream in(Machine(kLocalName).run() / "FakeKdxCore.log");
        size_t n = 0;
        for (std::string l; std::getline(in, l);) n += l.rfind("SetAttributes\t" + row + "\t", 0) == 0;
        return n;
    }
    static HWND Item(HostedControl& c, int id) { return HostedControl::Find(c.host.control(), nullptr, id); }
    static void Click(HostedControl& c, int id) {
        ASSERT_TRUE(c.ui.click_control(Item(c, id))) << id;
        c.host.pump();
    }
    const std::string kItem = "dce|tcp/ip|10.0.0.1|4|2|1=\"1\"";
    const std::string kFirst = "dce|tcp/ip|10.0.0.1|5|4|1=\"1\"", kSecond = "dce|tcp/ip|10.0.0.1|5|4|1=\"2\"";
};

constexpr const char* kFailed = "Some of your changes could not be applied to the server.";

// A write that fails is said, the page stays modified, and a second Apply writes the event again.
TEST_F(AlertActionsFake, AFailedWriteIsSaidAndStaysPendingUntilTheNextApply) {
    Use("!fail-next-write\t0x80004005\n");
    HostedControl c;
    ASSERT_TRUE(c.Open(kIhv, "SERVER@" + kItem)) << c.Lines();
    Click(c, IDC_KDX_ALERT_BEEP);
    c.ui.expect_message_box(ExpectedBox{kFailed, "Orvik Rackwarden", MB_OK | MB_ICONERROR});
    Click(c, KDX_IDC_APPLYNOW);
    EXPECT_EQ(c.ui.pending_message_boxes(), 0u);
    EXPECT_TRUE(IsWindowEnabled(Item(c, KDX_IDC_APPLYNOW))) << "the change is still pending";
    c.ui.expect_message_box(ExpectedBox{kApplied, "Orvik Rackwarden", MB_OK | MB_ICONINFORMATION});
    Click(c, KDX_IDC_APPLYNOW);
    EXPECT_EQ(c.ui.pending_message_boxes(), 0u);
    EXPECT_EQ(Writes(kFirst), 2u);
    EXPECT_EQ(Writes(kSecond), 0u);
}

// An event whose values cannot be read shows cleared, disabled controls; a click changes nothing and
// Apply never writes it, while a changed event that was read is written; selecting it again retries.
TEST_F(AlertActionsFake, AnEventThatCannotBeReadIsNeverWritten) {
    Use(kSecond + "\t153\t!0x80004005\n");
    HostedControl c;
    ASSERT_TRUE(c.Open(kIhv, "SERVER@" + kItem)) << c.Lines();
    HWND events = Item(c, IDC_KDX_ALERT_EVENT_LIST);
    ASSERT_TRUE(c.ui.pick_item(events, 1));
    c.host.pump();
    for (int id : {IDC_KDX_ALERT_BEEP, IDC_KDX_ALERT_DISPLAY, IDC_KDX_ALERT_LOG, IDC_KDX_ALERT_BROADCAST,
                   IDC_KDX_ALERT_SHUTDOWN_LIST})
        EXPECT_FALSE(IsWindowEnabled(Item(c, id))) << id;
    EXPECT_EQ(SendMessage(Item(c, IDC_KDX_ALERT_BEEP), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessage(Item(c, IDC_KDX_ALERT_SHUTDOWN_LIST), CB_GETCURSEL, 0, 0), -1);
    EXPECT_FALSE(IsWindowEnabled(Item(c, KDX_IDC_APPLYNOW)));
    ASSERT_TRUE(c.ui.pick_item(events, 0));
    c.host.pump();
    Click(c, IDC_KDX_ALERT_BEEP);
    c.ui.expect_message_box(ExpectedBox{kApplied});
    Click(c, KDX_IDC_APPLYNOW);
    EXPECT_EQ(Writes(kFirst), 1u);
    EXPECT_EQ(Writes(kSecond), 0u);
}

}  // namespace

namespace {

// The LCD box: enabled when the server has the baseboard's status display group, or else the
// standard one; removing the components that carry them takes it away (the real core: the double
// does not answer IsGroupInstrumented).
TEST_F(AlertActions, WriteAMessageToTheLcdFollowsTheServersStatusDisplayGroups) {
    struct Case {
        const char* remove;  // the fixture component taken off SERVER before the case (nullptr: none)
        const char* present;
        bool enabled;
    };
    const Case cases[] = {
        {nullptr, "both", true},
        {"CB", "only the standard group (the second asked)", true},
        {"CS", "neither", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.present);
        if (k.remove) {
            const engine_test::ToolRun r = Dmictl(kRemoteName, {"remove", std::to_string(components_.at(k.remove))});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        HostedControl c;
        ASSERT_TRUE(c.Open(kIhv, ProbePath())) << c.Lines();
        EXPECT_EQ(IsWindowEnabled(Item(c, IDC_KDX_ALERT_LCD)) != FALSE, k.enabled) << UiDriver::dump(c.host.frame());
    }
}

}  // namespace

namespace {

// A user with read rights only on the console's key still sees paging: the page opens the key for
// reading. (The write the user is refused proves the rights took hold.)
TEST_F(AlertActions, AReadOnlyUserOfTheConsolesKeySeesPaging) {
    SetPagingConfig("Orvik|Paging Config|001");
    const engine_test::ToolRun r = dmispd_test::run_tool(
        site_.dir(), "rwdreg", {"access", std::string("HKLM\\") + KDX_QUOR_PATHS_KEY, "/u", "OPERATOR", "/a", "read"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const char* before = std::getenv("RWD_USER");
    const std::string saved = before ? before : "";
    setenv("RWD_USER", "OPERATOR", 1);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, KDX_QUOR_PATHS_KEY, 0, KEY_ALL_ACCESS, &k), ERROR_ACCESS_DENIED);
    if (k) RegCloseKey(k);
    {
        HostedControl c;
        EXPECT_TRUE(c.Open(kIhv, ProbePath())) << c.Lines();
        if (c.opened) { EXPECT_TRUE(IsWindowEnabled(Item(c, IDC_KDX_ALERT_PAGE))) << UiDriver::dump(c.host.frame()); }
    }
    if (before) setenv("RWD_USER", saved.c_str(), 1);
    else unsetenv("RWD_USER");
}

}  // namespace

namespace {

// A connection lost in the middle of Apply: both events changed, the double loses the connection at
// the second event's write (the Nth call of the process, counted from the log of the same steps). The
// core's message reaches ctlhost, whose box is shown once; the page shows no success box, and the
// frame closes with exit code 0.
TEST_F(AlertActionsFake, AConnectionLostAtTheSecondWriteEndsInCtlhostsBoxOnly) {
    // The calls before Apply: the page's capability checks (two), the item's events and their names
    // (three), both events read at their selection (two); Apply writes the first event (call 8), then
    // the second (call 9).
    constexpr int kSecondWrite = 9;
    Use("!lose-after\t" + std::to_string(kSecondWrite) + "\n");
    HostedControl c;
    ASSERT_TRUE(c.Open(kIhv, "SERVER@" + kItem)) << c.Lines();
    HWND events = Item(c, IDC_KDX_ALERT_EVENT_LIST);
    Click(c, IDC_KDX_ALERT_BEEP);
    ASSERT_TRUE(c.ui.pick_item(events, 1));
    c.host.pump();
    Click(c, IDC_KDX_ALERT_BEEP);
    controls_test::ExpectTheLostBoxOnly(c, [&] { Click(c, KDX_IDC_APPLYNOW); });
    const std::string log = FakeLog();
    EXPECT_NE(log.find("SetAttributes\t" + kFirst + "\t153,154,155,156,159,119,121,123,157,158,125,162\t0x00000000\n"),
              std::string::npos) << log;
    // The second write is the call that finds the loss (answered before its ids are taken).
    EXPECT_NE(log.find("SetAttributes\t" + kSecond + "\t\t0x800000FF\n"), std::string::npos) << log;
}

}  // namespace
