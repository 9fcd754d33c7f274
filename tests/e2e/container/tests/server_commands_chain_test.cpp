// The Configure commands through the real chain (KdxCore, PyxDmiEngine, the client library, SERVER1's
// dmispd), once against bbinstd and the simulated baseboard, once against the provider's own control
// fixture without the daemon. Each confirmation is answered as a person would, and what reached the
// server is read back with dmictl and probeioctl; a No writes nothing.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "quor_chain.h"
#include "console_settings.h"
#include "quor_ids.h"
#include "server_access.h"

namespace {

using quor_chain::QuorChain;
namespace fs = std::filesystem;

const std::string kPowerOffLocal =
    "This action will power off the server.  The application will exit immediately.\r\rAre you sure that you want to power off "
    "server : SERVER1?";
const std::string kResetLocal =
    "This action will terminate communication with the server.  The application will exit immediately.\r\rAre you sure that "
    "you want to hardware reset server : SERVER1?";
const std::string kDefaults = "Are you sure that you want to restore factory defaults for server : SERVER1?";
const std::string kPowerOn = "Are you sure that you want to power on server : SERVER1?";
// A question whose Yes cannot be undone has No as its default button.
constexpr UINT kDestructive = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
UINT QuestionType(const std::string* box) { return box && *box == kPowerOn ? MB_YESNO | MB_ICONQUESTION : kDestructive; }

// ---- bbinstd over the simulated baseboard ----

class QuorBaseboard : public QuorChain {
protected:
    void SetUp() override {
        QuorChain::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(StartBbinstd()) << dmispd_test::slurp(site_.machine("SERVER1").log() / "syslog");
        board_ = Component("Orvik Corporation, Baseboard");
        ASSERT_NE(board_, 0u);
        OpenFrame();
    }
public:
    // System Control (group 51, key 1) and Hardware Security (group 63, scalar) of the baseboard.
    std::string Control(int attribute) { return Get(board_, 51, attribute, "1=1"); }
    std::string Security(int attribute) { return Get(board_, 63, attribute); }
    DWORD board_ = 0;
};

struct BoardRow {
    const char* name;
    UINT command;
    const std::string* box;  // the confirmation, null when the command asks none
    int answer;
    // What the module and the rows show afterwards, given what they showed before.
    std::function<void(QuorBaseboard&, const std::string& actionsBefore)> check;
};

void PrintTo(const BoardRow& row, std::ostream* os) { *os << row.name; }

class QuorBaseboardCommands : public QuorBaseboard, public ::testing::WithParamInterface<BoardRow> {};

TEST_P(QuorBaseboardCommands, ReachTheModule) {
    const BoardRow& row = GetParam();
    const std::string before = Probeio("get actions");
    ASSERT_EQ(before.rfind("ok", 0), 0u) << before;
    ASSERT_TRUE(State(row.command).enabled) << row.name;
    Command(row.command, row.box ? *row.box : "", row.answer, QuestionType(row.box));
    EXPECT_EQ(driver_.pending_message_boxes(), 0u) << "the confirmation was not asked";
    row.check(*this, before);
}

const std::vector<BoardRow>& BoardRows() {
    static const std::vector<BoardRow> rows = {
        {"PowerOffLocal", ID_POWER_OFF, &kPowerOffLocal, IDYES,
         [](QuorBaseboard& t, const std::string&) {
             // The module's power-off action (2); the window closes as the program then exits.
             EXPECT_EQ(t.Probeio("get actions").rfind("ok 2:", 0), 0u) << t.Probeio("get actions");
             EXPECT_TRUE(t.FrameGone());
         }},
        {"PowerOffAnsweredNo", ID_POWER_OFF, &kPowerOffLocal, IDNO,
         [](QuorBaseboard& t, const std::string& before) {
             EXPECT_EQ(t.Probeio("get actions"), before);
             EXPECT_FALSE(t.FrameGone());
         }},
        {"HardwareResetLocal", ID_HARDWARE_RESET, &kResetLocal, IDYES,
         [](QuorBaseboard& t, const std::string&) {
             EXPECT_EQ(t.Probeio("get actions").rfind("ok 1:", 0), 0u) << t.Probeio("get actions");
             EXPECT_TRUE(t.FrameGone());
         }},
        {"HardwareResetAnsweredNo", ID_HARDWARE_RESET, &kResetLocal, IDNO,
         [](QuorBaseboard& t, const std::string& before) {
             EXPECT_EQ(t.Probeio("get actions"), before);
             EXPECT_FALSE(t.FrameGone());
         }},
        {"RestoreDefaultsAnsweredNo", ID_RESTORE_DEFAULTS, &kDefaults, IDNO,
         [](QuorBaseboard& t, const std::string& before) {
             EXPECT_EQ(t.Probeio("get actions"), before);
             EXPECT_EQ(t.Control(16), "0\n");
         }},
    };
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Chain, QuorBaseboardCommands, ::testing::ValuesIn(BoardRows()),
                         [](const ::testing::TestParamInfo<BoardRow>& info) { return std::string(info.param.name); });

// The watchdog armed and stopped by the menu's toggle, its time-out written by the dialog: the
// module records the arm with the time-out and the stop; the check mark follows the server.
TEST_F(QuorBaseboard, TheWatchdogAndItsTimeOutReachTheModule) {
    ASSERT_EQ(Control(12), "0\n");
    EXPECT_FALSE(State(ID_WATCHDOG_ENABLE).checked);
    driver_.while_modal([&](HWND dlg) {
        ::SetDlgItemText(dlg, IDC_WD_TIMEOUT, "30");
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDOK)));
    });
    Command(ID_WATCHDOG_TIMEOUT);
    EXPECT_EQ(Control(11), "30\n");
    Command(ID_WATCHDOG_ENABLE);
    EXPECT_EQ(Control(12), "1\n");
    EXPECT_TRUE(State(ID_WATCHDOG_ENABLE).checked);
    const std::string armed = dmispd_test::read_until([&] { return Probeio("get watchdog"); }, "arms=1");
    EXPECT_EQ(armed.rfind("ok timeout=1800000 mode=1 arms=1 ", 0), 0u) << armed;
    Command(ID_WATCHDOG_ENABLE);
    EXPECT_EQ(Control(12), "0\n");
    EXPECT_FALSE(State(ID_WATCHDOG_ENABLE).checked);
    const std::string stopped = Probeio("get watchdog");
    EXPECT_NE(stopped.find(" stops=1"), std::string::npos) << stopped;
}

// The front panel toggled: the security record's reset word and the row change, and back. The
// scenario's state (2) is neither of the two the command knows (the item is disabled and checked):
// a manager sets 3 first, which the Configure popup then reads.
TEST_F(QuorBaseboard, TheFrontPanelReachesTheSecurityRecord) {
    EXPECT_FALSE(State(ID_FRONT_PANEL).enabled);
    EXPECT_TRUE(State(ID_FRONT_PANEL).checked);
    ASSERT_EQ(Tool("dmictl", {"-m", "SERVER1", "set", std::to_string(board_), "63", "4", "3"}).status, 0);
    driver_.advance(10000);  // the popup reads again once an interval has passed
    ASSERT_TRUE(State(ID_FRONT_PANEL).enabled);
    EXPECT_FALSE(State(ID_FRONT_PANEL).checked);
    Command(ID_FRONT_PANEL);
    EXPECT_EQ(Security(4), "4\n");
    EXPECT_EQ(Probeio("get record security 1 12"), "ok 4\n");
    EXPECT_TRUE(State(ID_FRONT_PANEL).checked);
    Command(ID_FRONT_PANEL);
    EXPECT_EQ(Security(4), "3\n");
    EXPECT_EQ(Probeio("get record security 1 12"), "ok 3\n");
    EXPECT_FALSE(State(ID_FRONT_PANEL).checked);
}

// Factory defaults: a threshold a manager changed comes back to the module's own once the daemon's
// restore has run, and the frame refreshes.
TEST_F(QuorBaseboard, RestoreDefaultsBringsTheModulesThresholdsBack) {
    const std::string factory = Get(board_, 10, 14, "1=1");
    ASSERT_FALSE(factory.empty());
    ASSERT_EQ(Tool("dmictl", {"-m", "SERVER1", "set", std::to_string(board_), "10", "14", "12900", "1=1"}).status, 0);
    ASSERT_EQ(Get(board_, 10, 14, "1=1"), "12900\n");
    ASSERT_NE(factory, "12900\n");
    Command(ID_RESTORE_DEFAULTS, kDefaults, IDYES, kDestructive);
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    EXPECT_EQ(dmispd_test::read_until([&] { return Get(board_, 10, 14, "1=1"); }, factory), factory);
    EXPECT_EQ(Probeio("get threshold voltage 1 1"), "ok " + factory);
    EXPECT_FALSE(FrameGone());
}

// The probe control's first page asks the location and the status of a probe by their names (the
// probe groups declare both as enumerations): the daemon's first temperature probe, "Baseboard Temp",
// is a processor probe whose status is OK. An attribute without enumeration would fail the whole read
// and leave the page blank.
TEST_F(QuorBaseboard, AProbesLocationAndStatusReadAsTheirNames) {
    IKdxCore* core = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_ALL, IID_IKdxCore, reinterpret_cast<void**>(&core)), S_OK);
    CString row;
    ASSERT_TRUE(QuorFindFirstRow(core, app_->m_strLocalServerPath, "DMTF|Temperature Probe|001", &row));
    std::vector<CString> texts;
    EXPECT_EQ(QuorGetAttributes(core, row, {2, 3, 4}, texts), S_OK);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(std::string(texts[0]), "Processor");
    EXPECT_EQ(std::string(texts[1]), "Baseboard Temp");
    EXPECT_EQ(std::string(texts[2]), "OK");
    core->Release();
}

// A module that does not offer the reset action (the scenario's control flags without 0x2): bbinstd
// serves System Control attribute 2 as 2, read by its raw text (id 102), and the reset item is grey;
// the power item stays usable.
TEST_F(QuorChain, AModuleWithoutTheResetActionGreysTheResetItem) {
    const fs::path scenario = site_.dir() / "no_reset.scn";
    std::string text = dmispd_test::slurp(fs::path(RWD_SOURCE_DIR) / "data" / "probeio" / "baseboard.scn");
    const size_t at = text.find("control flags=0x55f ");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string("control flags=0x55f ").size(), "control flags=0x55d ");
    std::ofstream(scenario) << text;
    ASSERT_TRUE(StartBbinstd(scenario)) << dmispd_test::slurp(site_.machine("SERVER1").log() / "syslog");
    const DWORD board = Component("Orvik Corporation, Baseboard");
    ASSERT_NE(board, 0u);
    EXPECT_EQ(Get(board, 51, 2, "1=1"), "2\n");
    OpenFrame();
    EXPECT_TRUE(State(ID_HARDWARE_RESET).present);
    EXPECT_FALSE(State(ID_HARDWARE_RESET).enabled);
    EXPECT_TRUE(State(ID_POWER_OFF).enabled);
}

// ---- The provider's control fixture, no daemon ----

class QuorControlFixture : public QuorChain {
protected:
    void SetUp() override {
        QuorChain::SetUp();
        if (HasFatalFailure()) return;
        fixture_ = InstallFixture("core_control_std.mif");
        ASSERT_NE(fixture_, 0u);
        OpenFrame();
    }
    std::string Control(int attribute) { return Get(fixture_, 2, attribute, "1=1"); }
    DWORD fixture_ = 0;
};

// The first System Control row holds attribute 7 = 0: the power item offers power on (32787);
// confirmed, it writes 1 and becomes power off (32783).
TEST_F(QuorControlFixture, PowerOnWritesAndTheItemBecomesPowerOff) {
    ASSERT_EQ(Control(7), "0\n");
    ASSERT_TRUE(State(ID_POWER_ON).enabled);
    EXPECT_FALSE(State(ID_POWER_OFF).present);
    Command(ID_POWER_ON, kPowerOn, IDNO);
    EXPECT_EQ(Control(7), "0\n");
    Command(ID_POWER_ON, kPowerOn, IDYES);
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    EXPECT_EQ(Control(7), "1\n");
    EXPECT_TRUE(State(ID_POWER_OFF).present);
    EXPECT_FALSE(State(ID_POWER_ON).present);
    EXPECT_FALSE(FrameGone());
}

struct FixtureRow {
    const char* name;
    UINT command;
    const std::string* box;
    int answer;
    int group, attribute;         // System Control (2) or Hardware Security (7), first row
    const char* preset;           // set with dmictl before the command (a manager's change), or null
    const char *before, *after;   // the attribute's text before and after the command
    bool closes;                  // the frame closes (a local reset)
};

void PrintTo(const FixtureRow& row, std::ostream* os) { *os << row.name; }

class QuorFixtureCommands : public QuorControlFixture, public ::testing::WithParamInterface<FixtureRow> {
protected:
    std::string Row(const FixtureRow& r) { return Get(fixture_, r.group, r.attribute, r.group == 7 ? "1=3" : "1=1"); }
};

TEST_P(QuorFixtureCommands, WriteTheRow) {
    const FixtureRow& row = GetParam();
    if (row.preset) {
        ASSERT_EQ(Tool("dmictl", {"-m", "SERVER1", "set", std::to_string(fixture_), std::to_string(row.group),
                                  std::to_string(row.attribute), row.preset, row.group == 7 ? "1=3" : "1=1"})
                      .status,
                  0);
    }
    ASSERT_EQ(Row(row), std::string(row.before) + "\n");
    ASSERT_TRUE(State(row.command).enabled) << row.name;
    const bool checked = State(row.command).checked;
    Command(row.command, row.box ? *row.box : "", row.answer, QuestionType(row.box));
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    EXPECT_EQ(Row(row), std::string(row.after) + "\n");
    EXPECT_EQ(FrameGone(), row.closes);
    // A toggle's mark follows what the server took.
    if (!row.box && !row.closes) { EXPECT_NE(State(row.command).checked, checked); }
}

INSTANTIATE_TEST_SUITE_P(
    Chain, QuorFixtureCommands,
    ::testing::Values(FixtureRow{"HardwareReset", ID_HARDWARE_RESET, &kResetLocal, IDYES, 2, 2, "0", "0", "1", true},
                      FixtureRow{"HardwareResetNo", ID_HARDWARE_RESET, &kResetLocal, IDNO, 2, 2, "0", "0", "0", false},
                      FixtureRow{"WatchdogOn", ID_WATCHDOG_ENABLE, nullptr, 0, 2, 12, nullptr, "0", "1", false},
                      FixtureRow{"FrontPanelOff", ID_FRONT_PANEL, nullptr, 0, 7, 4, nullptr, "4", "3", false},
                      FixtureRow{"RestoreDefaults", ID_RESTORE_DEFAULTS, &kDefaults, IDYES, 2, 16, nullptr, "0", "1", false},
                      FixtureRow{"RestoreDefaultsNo", ID_RESTORE_DEFAULTS, &kDefaults, IDNO, 2, 16, nullptr, "0", "0", false}),
    [](const ::testing::TestParamInfo<FixtureRow>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// SERVER1's provider stopped under a running frame: the Configure popup's read is the first call to
// find the loss. One box names the server, the frame closes; the core's lost-connection message that
// follows the read shows no second box.
TEST_F(QuorControlFixture, AMenuReadThatFindsTheLossShowsOneBoxAndCloses) {
    std::ifstream in(site_.machine("SERVER1").run() / "dmispd.pid");
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    ASSERT_TRUE(dmispd_test::signal_and_wait(pid, SIGTERM));
    driver_.expect_message_box({"Lost communication with server : SERVER1.  Exiting.", std::nullopt, MB_OK | MB_ICONERROR, IDOK});
    HMENU menu = ::GetMenu(frame_->m_hWnd);
    for (int i = 0; i < ::GetMenuItemCount(menu) && !FrameGone(); ++i)
        frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(::GetSubMenu(menu, i)), i);
    EXPECT_EQ(driver_.pending_message_boxes(), 0u) << "no box for the loss";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // (Pumped before each wait: the close may need no more than an idle pass.)
    for (pump(); !FrameGone() && std::chrono::steady_clock::now() < until; pump())
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    EXPECT_TRUE(FrameGone());
    EXPECT_TRUE(QuorConnectionLost());
    // (A second box would fail the test: the driver takes every box nobody expected as a failure.)
}

}  // namespace

namespace {

// ---- A managed server over the chassis-management bus ----

// SERVER1 manages three chassis over the bus (the ICMB component and its chassis table, the ids
// written once the chassis are installed); the first has a system control row of its own, powered on
// (data/mif/container/managed_chassis.mif), the two others are the core's plain remote chassis.
class QuorManagedChassis : public QuorChain {
protected:
    void SetUp() override {
        QuorChain::SetUp();
        if (HasFatalFailure()) return;
        const DWORD icmb = InstallFixture("core_icmb.mif");
        managed_ = InstallMif(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "container" / "managed_chassis.mif");
        const DWORD others[] = {InstallFixture("core_chassis.mif"), InstallFixture("core_chassis.mif")};
        ASSERT_NE(icmb, 0u);
        ASSERT_NE(managed_, 0u);
        const std::pair<DWORD, const char*> chassis[] = {{managed_, "MANAGED1"}, {others[0], "CHASSIS-2"}, {others[1], "CHASSIS-3"}};
        for (size_t i = 0; i < 3; ++i) {
            ASSERT_NE(chassis[i].first, 0u);
            ASSERT_EQ(Set(icmb, 3, 2, std::to_string(chassis[i].first), "1=" + std::to_string(i + 1)), 0);
            ASSERT_EQ(Set(chassis[i].first, 3, 10, chassis[i].second), 0);
        }
        OpenFrame();
    }
    int Set(DWORD component, int group, int attribute, const std::string& value, const std::string& key = "") {
        std::vector<std::string> args = {"-m", "SERVER1", "set", std::to_string(component), std::to_string(group),
                                         std::to_string(attribute), value};
        if (!key.empty()) args.push_back(key);
        const dmispd_test::ToolRun r = Tool("dmictl", args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status;
    }
    // The managed chassis' power state (its system control row, attribute 7).
    std::string Power() { return Get(managed_, 4, 7, "1=1"); }
    // The chassis-bus dialog's choice of `name`, confirmed with OK; the frame starts again for it.
    void ViewManaged(const std::string& name) {
        driver_.while_modal([&](HWND dlg) {
            HWND list = ::GetDlgItem(dlg, IDC_ICMB_LIST);
            const int at = rwd::ui::testing::UiDriver::find_list_item(list, name);
            ASSERT_GE(at, 0) << name << " is not in the list";
            EXPECT_TRUE(driver_.click_list_item(list, at));
            driver_.pump();
            EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDOK)));
        });
        Command(ID_VIEW_MANAGED);
    }
    std::string Caption() {
        char text[256] = {};
        ::GetWindowText(frame_hwnd_, text, sizeof text);
        return text;
    }
    DWORD managed_ = 0;
};

const std::string kPowerOffManaged =
    "This action will terminate communication with the server.\r\rAre you sure that you want to power off server : MANAGED1?";

// The bus dialog makes the chassis the server shown (its system control row bound to the power item);
// its power off is confirmed with 32829 naming it (No writes nothing), writes 0 to the chassis' row
// only, says 32836 and shows the managing server again: the frame stays, its tree built anew.
TEST_F(QuorManagedChassis, PowerOffOfAManagedServerReturnsToTheManagingServer) {
    ASSERT_EQ(Power(), "1\n");
    ViewManaged("MANAGED1");
    ASSERT_TRUE(BuiltFor("MANAGED1"));
    EXPECT_EQ(std::string(app_->m_strCurrentServerPath), std::string(app_->m_strLocalServerPath) + "|" + std::to_string(managed_));
    EXPECT_EQ(std::string(app_->m_strDisplayName), "MANAGED1");
    EXPECT_EQ(Caption(), "MANAGED1 - Telemetrix Control");
    EXPECT_TRUE(State(ID_VIEW_MANAGED).checked);
    EXPECT_FALSE(State(ID_VIEW_MANAGING).checked);
    ASSERT_TRUE(State(ID_POWER_OFF).enabled);
    rwd::ui::testing::UiDriver::snapshot(frame_hwnd_, "quor_chain_managed_server");

    Command(ID_POWER_OFF, kPowerOffManaged, IDNO, kDestructive);
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    EXPECT_EQ(Power(), "1\n");
    EXPECT_EQ(std::string(app_->m_strDisplayName), "MANAGED1");

    driver_.expect_message_box({kPowerOffManaged, std::nullopt, kDestructive, IDYES, {}});
    driver_.expect_message_box(
        {"ICMB view will now be switched back to the local server : SERVER1.", std::nullopt, MB_OK | MB_ICONINFORMATION, IDOK});
    frame_->SendMessage(WM_COMMAND, ID_POWER_OFF);
    pump();
    EXPECT_EQ(driver_.pending_message_boxes(), 0u) << "a box was not shown";
    EXPECT_EQ(Power(), "0\n");
    ASSERT_TRUE(BuiltFor("SERVER1"));
    EXPECT_FALSE(FrameGone());
    EXPECT_EQ(std::string(app_->m_strCurrentServerPath), std::string(app_->m_strLocalServerPath));
    EXPECT_EQ(std::string(app_->m_strDisplayName), "SERVER1");
    EXPECT_EQ(Caption(), "SERVER1 - Telemetrix Control");
    EXPECT_TRUE(State(ID_VIEW_MANAGING).checked);
    EXPECT_FALSE(State(ID_VIEW_MANAGED).checked);
    rwd::ui::testing::UiDriver::snapshot(frame_hwnd_, "quor_chain_back_on_the_managing_server");
}

}  // namespace
