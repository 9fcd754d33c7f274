// KdxProbe's sensor settings page end to end: hosted by program identifier in ctlhost's frame over
// SERVER's dmispd (the controls' threshold fixture), the thresholds shown as the core reads them,
// typed and spun as a person does, Apply's rule box or its success box, the values dmictl reads back
// from the server, and the page's re-read 2.5 s after Apply on the driven clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <cmath>
#include <csignal>
#include <string>
#include <utility>

#include "afx/afx.h"
#include "core_site.h"
#include "hosted_control.h"
#include "kdxfw/kdx_framework_ids.h"
#include "ui/controls/edit.h"
#include "ui/controls/updown.h"

namespace {

using controls_test::HostedControl;
using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

constexpr const char* kProgid = "KDXPROBE.KdxProbeCtrl.1";
constexpr const char* kRule =
    "Threshold values must conform to the following rule:\r\nMIN <= LC <= LNC < UNC <= UC <= MAX where\r\n"
    "MIN = Sensor's minimum supported reading\r\nLC = Lower critical threshold\r\nLNC = Lower non-critical "
    "threshold\r\nUNC = Upper non-critical threshold\r\nUC = Upper critical threshold\r\nMAX = Sensor's maximum "
    "supported reading";
constexpr const char* kApplied = "Your sensor setting changes have been successfully applied to the server.";
// The probe group and the server attributes of its thresholds (the probe mapping: UC id 15 -> 14, UNC
// 13 -> 12, LNC 12 -> 11, LC 14 -> 13).
constexpr int kGroup = 3;
constexpr int kUcAttr = 14, kUncAttr = 12, kLncAttr = 11, kLcAttr = 13;

class ProbeSettings : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        const DWORD id = Install(kRemoteName, CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" /
                                                           "controls" / "controls_probe.mif"));
        ASSERT_NE(id, 0u);
        components_["CP"] = id;
        Register("KdxCore.so");
        Register("KdxProbe.so");
        SetTemperatureType("Celsius");
        ASSERT_TRUE(AfxOleInit());
    }
    void TearDown() override {
        AfxOleTerm();
        CoreSite::TearDown();
    }
    std::string RowPath(int row) { return "SERVER@" + Path("CP", kGroup, "1=\"" + std::to_string(row) + "\""); }
    std::string Get(int attr, int row) { return DmictlGet("CP", kGroup, attr, "1=" + std::to_string(row)); }

public:
    // Also the double's tests' steps.
    static HWND Item(HostedControl& c, int id) { return HostedControl::Find(c.host.control(), nullptr, id); }
    static std::string EditText(HostedControl& c, int id) { return HostedControl::Text(Item(c, id)); }
    // Replaces an edit's whole text by typing, as a person who selected it all.
    static void Retype(HostedControl& c, int id, const std::string& text) {
        HWND edit = Item(c, id);
        ASSERT_TRUE(c.ui.click_control(edit));
        c.host.pump();
        ASSERT_EQ(GetFocus(), edit) << UiDriver::dump(c.host.frame());
        SendMessage(edit, EM_SETSEL, 0, -1);
        ASSERT_TRUE(c.ui.type(text));
        c.host.pump();
    }
    static void Apply(HostedControl& c) {
        HWND apply = Item(c, KDX_IDC_APPLYNOW);
        ASSERT_NE(apply, nullptr);
        ASSERT_TRUE(IsWindowEnabled(apply)) << UiDriver::dump(c.host.frame());
        ASSERT_TRUE(c.ui.click_control(apply));
        c.host.pump();
    }
};

TEST_F(ProbeSettings, TypedAndSpunThresholdsAreWrittenAndReadBackAfterTheDelay) {
    HostedControl c;
    ASSERT_TRUE(c.Open(kProgid, RowPath(1))) << c.Lines();
    EXPECT_EQ(EditText(c, IDC_KDX_SET_UC_EDIT), "85.00");
    EXPECT_EQ(EditText(c, IDC_KDX_SET_UNC_EDIT), "80.00");
    EXPECT_EQ(EditText(c, IDC_KDX_SET_LNC_EDIT), "10.00");
    EXPECT_EQ(EditText(c, IDC_KDX_SET_LC_EDIT), "5.00");
    EXPECT_EQ(HostedControl::Text(Item(c, IDC_KDX_SET_VALUE_TEXT)), "25.50 Celsius");
    EXPECT_FALSE(IsWindowEnabled(Item(c, KDX_IDC_APPLYNOW))) << "a fill leaves the page unmodified";
    UiDriver::snapshot(c.host.frame(), "probe_settings_filled");

    Retype(c, IDC_KDX_SET_UC_EDIT, "90");
    EXPECT_EQ(EditText(c, IDC_KDX_SET_UC_EDIT), "90");
    HWND spin = Item(c, IDC_KDX_SET_UNC_SPIN);
    const LRESULT pos = SendMessage(spin, UDM_GETPOS32, 0, 0);
    ASSERT_TRUE(c.ui.spin(spin, +1, 0));
    c.host.pump();
    EXPECT_EQ(EditText(c, IDC_KDX_SET_UNC_EDIT), "80.01");
    EXPECT_EQ(SendMessage(spin, UDM_GETPOS32, 0, 0), pos) << "the spin keeps its own position";

    // The server keeps tenths: the spun 80.01 is kept as 80.0, and the confirmation stands beside it.
    std::string uncWhileShown;
    c.ui.expect_message_box(ExpectedBox{kApplied, "Orvik Rackwarden", MB_OK | MB_ICONINFORMATION, IDOK,
                                        [&] { uncWhileShown = EditText(c, IDC_KDX_SET_UNC_EDIT); }});
    Apply(c);
    EXPECT_EQ(uncWhileShown, "80.00") << "the success box stood beside a value the server did not keep";
    EXPECT_EQ(c.ui.pending_message_boxes(), 0u);
    EXPECT_EQ(Get(kUcAttr, 1), "900");
    EXPECT_EQ(Get(kUncAttr, 1), "800");
    EXPECT_EQ(Get(kLncAttr, 1), "100");
    EXPECT_EQ(Get(kLcAttr, 1), "50");
    EXPECT_EQ(EditText(c, IDC_KDX_SET_UNC_EDIT), "80.00");
    EXPECT_EQ(EditText(c, IDC_KDX_SET_UC_EDIT), "90.00");
    EXPECT_FALSE(IsWindowEnabled(Item(c, KDX_IDC_APPLYNOW)));
    c.Advance(2500);
    EXPECT_EQ(EditText(c, IDC_KDX_SET_UC_EDIT), "90.00");
    EXPECT_EQ(EditText(c, IDC_KDX_SET_UNC_EDIT), "80.00");
    UiDriver::snapshot(c.host.frame(), "probe_settings_applied");
}

// An edit made before the re-read after Apply is the user's: the re-read is called off, and the next
// Apply writes it.
TEST_F(ProbeSettings, AnEditBeforeTheReReadIsKeptAndAppliedAgain) {
    HostedControl c;
    ASSERT_TRUE(c.Open(kProgid, RowPath(1))) << c.Lines();
    Retype(c, IDC_KDX_SET_UC_EDIT, "90");
    c.ui.expect_message_box(ExpectedBox{kApplied, "Orvik Rackwarden", MB_OK | MB_ICONINFORMATION});
    Apply(c);
    EXPECT_EQ(Get(kUcAttr, 1), "900");
    c.Advance(1000);
    Retype(c, IDC_KDX_SET_UC_EDIT, "95");
    c.Advance(2500);
    EXPECT_EQ(EditText(c, IDC_KDX_SET_UC_EDIT), "95") << "the re-read overwrote an edit";
    c.ui.expect_message_box(ExpectedBox{kApplied, "Orvik Rackwarden", MB_OK | MB_ICONINFORMATION});
    Apply(c);
    EXPECT_EQ(c.ui.pending_message_boxes(), 0u);
    EXPECT_EQ(Get(kUcAttr, 1), "950");
    c.Advance(2500);
    EXPECT_EQ(EditText(c, IDC_KDX_SET_UC_EDIT), "95.00");
}

TEST_F(ProbeSettings, FahrenheitTextsAreConvertedBack) {
    SetTemperatureType("Fahrenheit");
    HostedControl c;
    ASSERT_TRUE(c.Open(kProgid, RowPath(1))) << c.Lines();
    EXPECT_EQ(EditText(c, IDC_KDX_SET_UC_EDIT), "185.00");
    Retype(c, IDC_KDX_SET_UC_EDIT, "194");
    c.ui.expect_message_box(ExpectedBox{kApplied});
    Apply(c);
    EXPECT_EQ(Get(kUcAttr, 1), "900");
}

TEST_F(ProbeSettings, AnUnsupportedThresholdIsDisabledEmptyAndNotWritten) {
    HostedControl c;
    ASSERT_TRUE(c.Open(kProgid, RowPath(2))) << c.Lines();
    EXPECT_EQ(EditText(c, IDC_KDX_SET_UC_EDIT), "");
    for (int id : {IDC_KDX_SET_UC_EDIT, IDC_KDX_SET_UC_SPIN, IDC_KDX_SET_UC_LABEL, IDC_KDX_SET_UC_UNITS})
        EXPECT_FALSE(IsWindowEnabled(Item(c, id))) << id;
    Retype(c, IDC_KDX_SET_UNC_EDIT, "45");
    c.ui.expect_message_box(ExpectedBox{kApplied});
    Apply(c);
    EXPECT_EQ(Get(kUncAttr, 2), "450");
    EXPECT_EQ(Get(kUcAttr, 2), "-2147483648") << "the unsupported threshold is left as it is";
}

// Thresholds that break the rule, or are not complete numbers: the rule box, nothing written, the
// edits as typed.
TEST_F(ProbeSettings, RuleBreakingOrIncompleteThresholdsGetTheRuleBoxAndNothingIsWritten) {
    struct Case {
        int edit;
        const char* text;
    };
    const Case cases[] = {
        {IDC_KDX_SET_UC_EDIT, "70"},    // below UNC 80
        {IDC_KDX_SET_LNC_EDIT, "80"},   // LNC = UNC: lower ones strictly below upper ones
        {IDC_KDX_SET_LC_EDIT, "11"},    // above LNC 10
        {IDC_KDX_SET_UC_EDIT, "101"},   // above MAX 100
        {IDC_KDX_SET_LC_EDIT, "-1"},    // below MIN 0
        {IDC_KDX_SET_UNC_EDIT, ""},     // empty
        {IDC_KDX_SET_UNC_EDIT, "-"},
        {IDC_KDX_SET_UNC_EDIT, "."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.text) + " in " + std::to_string(k.edit));
        HostedControl c;
        ASSERT_TRUE(c.Open(kProgid, RowPath(1))) << c.Lines();
        Retype(c, k.edit, k.text);
        if (std::string(k.text).empty()) {
            SendMessage(Item(c, k.edit), EM_SETSEL, 0, -1);
            c.ui.key_down(VK_DELETE);
            c.ui.key_up(VK_DELETE);
            c.host.pump();
        }
        EXPECT_EQ(EditText(c, k.edit), k.text);
        c.ui.expect_message_box(ExpectedBox{kRule, "Orvik Rackwarden", MB_OK | MB_ICONERROR});
        Apply(c);
        EXPECT_EQ(c.ui.pending_message_boxes(), 0u);
        EXPECT_EQ(EditText(c, k.edit), k.text);
        EXPECT_EQ(Get(kUcAttr, 1), "850");
        EXPECT_EQ(Get(kUncAttr, 1), "800");
        EXPECT_EQ(Get(kLncAttr, 1), "100");
        EXPECT_EQ(Get(kLcAttr, 1), "50");
        // Closing the control with the edits pending asks whether to apply them: No.
        ExpectedBox no{"Apply changes for this sensor?"};
        no.answer = IDNO;
        c.ui.expect_message_box(no);
    }
}

// Equal thresholds within a side are accepted.
TEST_F(ProbeSettings, EqualThresholdsOnOneSideAreAccepted) {
    HostedControl c;
    ASSERT_TRUE(c.Open(kProgid, RowPath(1))) << c.Lines();
    Retype(c, IDC_KDX_SET_LC_EDIT, "10");
    Retype(c, IDC_KDX_SET_UC_EDIT, "80");
    c.ui.expect_message_box(ExpectedBox{kApplied});
    Apply(c);
    EXPECT_EQ(Get(kLcAttr, 1), "100");
    EXPECT_EQ(Get(kUcAttr, 1), "800");
}

// A key typed at the end of a threshold's text: refused characters are taken back at once.
TEST_F(ProbeSettings, TypingTable) {
    struct Case {
        const char* before;
        const char* key;
        const char* after;
    };
    const Case cases[] = {
        {"1", "a", "1"}, {"1.2", ".", "1.2"}, {"1", "-", "1"}, {"", "-", "-"},
        {"", ".", "."},  {"-", "5", "-5"},    {"1", "-2", "12"},
    };
    HostedControl c;
    ASSERT_TRUE(c.Open(kProgid, RowPath(1))) << c.Lines();
    HWND edit = Item(c, IDC_KDX_SET_LC_EDIT);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.before) + " + " + k.key);
        Retype(c, IDC_KDX_SET_LC_EDIT, "0");
        SendMessage(edit, EM_SETSEL, 0, -1);
        c.ui.key_down(VK_DELETE);
        c.ui.key_up(VK_DELETE);
        c.host.pump();
        if (*k.before) { ASSERT_TRUE(c.ui.type(k.before)); }
        c.host.pump();
        ASSERT_TRUE(c.ui.type_into(edit, k.key));
        c.host.pump();
        EXPECT_EQ(HostedControl::Text(edit), k.after);
        EXPECT_TRUE(IsWindowEnabled(Item(c, KDX_IDC_APPLYNOW))) << "modified";
    }
    ExpectedBox no{"Apply changes for this sensor?"};
    no.answer = IDNO;
    c.ui.expect_message_box(no);
}

// A spin click moves the text by 0.01 from its leading number; a text without one starts at 0.
TEST_F(ProbeSettings, SpinSteps) {
    HostedControl c;
    ASSERT_TRUE(c.Open(kProgid, RowPath(1))) << c.Lines();
    HWND lc = Item(c, IDC_KDX_SET_LC_SPIN);
    Retype(c, IDC_KDX_SET_LC_EDIT, "10");
    ASSERT_TRUE(c.ui.spin(lc, +1, 0));
    EXPECT_EQ(EditText(c, IDC_KDX_SET_LC_EDIT), "10.01");
    ASSERT_TRUE(c.ui.spin(lc, -1, 0));
    ASSERT_TRUE(c.ui.spin(lc, -1, 0));
    EXPECT_EQ(EditText(c, IDC_KDX_SET_LC_EDIT), "9.99");
    // Held: the steps after 3 s move by 0.03, after 10 s by 0.10 (the difference between holding a
    // little longer and not is a whole number of such steps).
    HWND uc = Item(c, IDC_KDX_SET_UC_SPIN);
    auto held = [&](uint64_t ms) {
        Retype(c, IDC_KDX_SET_UC_EDIT, "0");
        EXPECT_TRUE(c.ui.spin(uc, +1, ms));
        c.host.pump();
        return std::lround(std::stod(EditText(c, IDC_KDX_SET_UC_EDIT)) * 100);
    };
    for (const auto& [from, step] : {std::pair<uint64_t, long>{3000, 3}, {10000, 10}}) {
        const long diff = held(from + 450) - held(from + 50);
        EXPECT_GT(diff, 0) << from;
        EXPECT_EQ(diff % step, 0) << from << ": " << diff;
    }
    // A thousand clicks from 0.00 end at exactly 10.00.
    Retype(c, IDC_KDX_SET_LNC_EDIT, "0");
    HWND lnc = Item(c, IDC_KDX_SET_LNC_SPIN);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(c.ui.spin(lnc, +1, 0));
    EXPECT_EQ(EditText(c, IDC_KDX_SET_LNC_EDIT), "10.00");
    ExpectedBox no{"Apply changes for this sensor?"};
    no.answer = IDNO;
    c.ui.expect_message_box(no);
}

// KdxFan's fan sensor settings page on the first cooling sensor of the standard sensor fixture
// (lower critical threshold 1500, range 1200 to 6200; id 14 is the server's attribute 17).
class FanSettings : public ProbeSettings {
protected:
    void SetUp() override {
        ProbeSettings::SetUp();
        if (HasFatalFailure()) return;
        InstallCoreFixtures();
        Register("KdxFan.so");
    }
    static constexpr int kCoolingGroup = 5, kLowerAttr = 17;
    std::string FanPath() { return "SERVER@" + Path("SS", kCoolingGroup, "1=\"1\""); }
    std::string Lower() { return DmictlGet("SS", kCoolingGroup, kLowerAttr, "1=1"); }
};

TEST_F(FanSettings, AWholeNumberInTheRangeIsWrittenAloneItsFractionDropped) {
    HostedControl c;
    ASSERT_TRUE(c.Open("KDXFAN.KdxFanCtrl.1", FanPath())) << c.Lines();
    EXPECT_EQ(EditText(c, IDC_KDX_SET_LC_EDIT), "1500");
    UiDriver::snapshot(c.host.frame(), "fan_settings_filled");
    Retype(c, IDC_KDX_SET_LC_EDIT, "1600.7");
    c.ui.expect_message_box(ExpectedBox{kApplied, "Orvik Rackwarden", MB_OK | MB_ICONINFORMATION});
    Apply(c);
    EXPECT_EQ(c.ui.pending_message_boxes(), 0u);
    EXPECT_EQ(Lower(), "1600");
    EXPECT_EQ(EditText(c, IDC_KDX_SET_LC_EDIT), "1600");
}

TEST_F(FanSettings, NonNumericOrOutOfRangeThresholdsGetTheRuleBoxAndNothingIsWritten) {
    for (const char* text : {"abc", "", "-", "6201", "1199", "x1500"}) {
        SCOPED_TRACE(text);
        HostedControl c;
        ASSERT_TRUE(c.Open("KDXFAN.KdxFanCtrl.1", FanPath())) << c.Lines();
        Retype(c, IDC_KDX_SET_LC_EDIT, *text ? text : "1");
        if (!*text) {
            SendMessage(Item(c, IDC_KDX_SET_LC_EDIT), EM_SETSEL, 0, -1);
            c.ui.key_down(VK_DELETE);
            c.ui.key_up(VK_DELETE);
            c.host.pump();
        }
        EXPECT_EQ(EditText(c, IDC_KDX_SET_LC_EDIT), text) << "no character check on the fan's edit";
        c.ui.expect_message_box(ExpectedBox{kRule, "Orvik Rackwarden", MB_OK | MB_ICONERROR});
        Apply(c);
        EXPECT_EQ(c.ui.pending_message_boxes(), 0u);
        EXPECT_EQ(Lower(), "1500");
        ExpectedBox no{"Apply changes for this sensor?"};
        no.answer = IDNO;
        c.ui.expect_message_box(no);
    }
}

TEST_F(FanSettings, SpinStepsByOneAndHeldByTen) {
    HostedControl c;
    ASSERT_TRUE(c.Open("KDXFAN.KdxFanCtrl.1", FanPath())) << c.Lines();
    HWND spin = Item(c, IDC_KDX_SET_LC_SPIN);
    const LRESULT pos = SendMessage(spin, UDM_GETPOS32, 0, 0);
    ASSERT_TRUE(c.ui.spin(spin, +1, 0));
    c.host.pump();
    EXPECT_EQ(EditText(c, IDC_KDX_SET_LC_EDIT), "1501");
    EXPECT_EQ(SendMessage(spin, UDM_GETPOS32, 0, 0), pos);
    auto held = [&](uint64_t ms) {
        Retype(c, IDC_KDX_SET_LC_EDIT, "600");
        EXPECT_TRUE(c.ui.spin(spin, +1, ms));
        c.host.pump();
        return std::stol(EditText(c, IDC_KDX_SET_LC_EDIT));
    };
    const long diff = held(10450) - held(10050);
    EXPECT_GT(diff, 0);
    EXPECT_EQ(diff % 10, 0) << diff;
    ExpectedBox no{"Apply changes for this sensor?"};
    no.answer = IDNO;
    c.ui.expect_message_box(no);
}

// The server lost between the fill and Apply: ctlhost's lost-connection box once, never the success box,
// and the frame closes. Last in the program: the core keeps a lost server for the rest of the process.
TEST_F(ProbeSettings, AServerLostBeforeApplyEndsInTheLostBoxNotASuccess) {
    HostedControl c;
    ASSERT_TRUE(c.Open(kProgid, RowPath(1))) << c.Lines();
    Retype(c, IDC_KDX_SET_UC_EDIT, "90");
    ASSERT_TRUE(dmispd_test::signal_and_wait(dmispd_test::pid_of(site_.machine(kRemoteName)), SIGTERM));
    c.ui.expect_message_box(ExpectedBox{"Lost communication with server : SERVER.  Exiting."});
    Apply(c);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!c.host.closed() && std::chrono::steady_clock::now() < deadline) {
        c.host.pump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    EXPECT_EQ(c.ui.pending_message_boxes(), 0u) << c.Lines();
    EXPECT_TRUE(c.host.closed());
    EXPECT_EQ(c.host.exit_code(), 0);
}

}  // namespace

namespace {

// The fan's settings page over the core's double: the sensor "f" with its ten settings ids.
class FanSettingsFake : public controls_test::FakeControlSite {
protected:
    FanSettingsFake() : FakeControlSite("KdxFan.so") {}
    void Use(const std::string& extra) {
        std::string t;
        const std::pair<int, const char*> fan[] = {{25, "RPM"}, {4, "Normal"}, {5, "3"}, {6, "3000"}, {54, "0"},
                                                   {56, "0"},   {55, "0"},      {10, "6200"}, {11, "1200"}, {14, "1500"}};
        for (const auto& [id, text] : fan) t += "f\t" + std::to_string(id) + "\t" + text + "\n";
        UseTable(t + extra);
    }
};

// A connection lost at the threshold's write: ctlhost's box once, no success box, and the close
// that follows does not ask to apply again (the page's changes went with the write).
TEST_F(FanSettingsFake, AConnectionLostAtTheWriteEndsInCtlhostsBoxOnly) {
    // The calls before Apply: the control's item tests (alert actions, inventory) and the page's fill;
    // Apply's write is call 4.
    constexpr int kWrite = 4;
    Use("!lose-after\t" + std::to_string(kWrite) + "\n");
    HostedControl c;
    ASSERT_TRUE(c.Open("KDXFAN.KdxFanCtrl.1", "SERVER@f")) << c.Lines();
    ASSERT_EQ(ProbeSettings::EditText(c, IDC_KDX_SET_LC_EDIT), "1500");
    ProbeSettings::Retype(c, IDC_KDX_SET_LC_EDIT, "1600");
    controls_test::ExpectTheLostBoxOnly(c, [&] { ProbeSettings::Apply(c); });
    const std::string log = FakeLog();
    EXPECT_NE(log.find("SetAttributes\tf\t\t0x800000FF\n"), std::string::npos) << log;
}

}  // namespace
