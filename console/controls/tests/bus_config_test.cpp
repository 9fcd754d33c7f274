// KdxXhwb's bus configuration page end to end over SERVER's dmispd: the local ICMB control row and a
// bus of three chassis (the second off the bus), the visible chassis listed, the management view
// enabled with the management point, a spun discovery period and a typed polling period written to
// the control row and to the second listed chassis only, and refused periods writing nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "core_site.h"
#include "hosted_control.h"
#include "kdxfw/kdx_framework_ids.h"
#include "ui/controls/combobox.h"
#include "ui/controls/updown.h"

namespace {

using controls_test::HostedControl;
using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

constexpr const char* kProgid = "KDXXHWB.KdxXHWBCtrl.1";
// The bus adapters' mapping: the discovery period (id 144) is attribute 2 of the control row, a
// chassis' polling period (id 150) attribute 7 of its state row.
constexpr int kDiscoveryAttr = 2;
constexpr const char* kApplied = "Your ICMB configuration changes have been successfully applied to the server.";
constexpr const char* kPeriod = "The period must be a whole number of seconds from 0 to 32767.";

class BusConfig : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        InstallCoreFixtures();
        Register("KdxCore.so");
        Register("KdxXhwb.so");
        // Three chassis named in the ICMB chassis table; the second is not on the bus.
        const auto mif = CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / "core_chassis.mif");
        chassis_ = {components_.at("CH"), Install(kRemoteName, mif), Install(kRemoteName, mif)};
        for (int i = 0; i < 3; ++i) {
            Set(components_.at("IC"), 3, 2, std::to_string(chassis_[i]), "1=" + std::to_string(i + 1));
            Set(chassis_[i], 3, 10, "CHASSIS-" + std::to_string(i + 1), "");
        }
        Set(chassis_[1], 2, 1, "1", "");
        ASSERT_TRUE(AfxOleInit());
    }
    void TearDown() override {
        AfxOleTerm();
        CoreSite::TearDown();
    }
    void Set(DWORD comp, int group, int attr, const std::string& value, const std::string& key) {
        std::vector<std::string> args = {"set", std::to_string(comp), std::to_string(group), std::to_string(attr), value};
        if (!key.empty()) args.push_back(key);
        const engine_test::ToolRun r = Dmictl(kRemoteName, args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string Get(DWORD comp, int group, int attr, const std::string& key = "") {
        std::vector<std::string> args = {"get", std::to_string(comp), std::to_string(group), std::to_string(attr)};
        if (!key.empty()) args.push_back(key);
        const engine_test::ToolRun r = Dmictl(kRemoteName, args);
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return r.status == 0 ? out : "(failed)";
    }
    std::string LocalPath() { return "SERVER@" + Path("IC", 2, "1=\"1\""); }
    static HWND Item(HostedControl& c, int id) { return HostedControl::Find(c.host.control(), nullptr, id); }
    static HWND AnyItem(HostedControl& c, int id) {
        // Disabled controls are visible too: Find looks at visibility only.
        return Item(c, id);
    }
    static std::string TextOf(HostedControl& c, int id) { return HostedControl::Text(Item(c, id)); }
public:
    // Also the double's tests' steps.
    static void Apply(HostedControl& c) {
        HWND apply = Item(c, KDX_IDC_APPLYNOW);
        ASSERT_TRUE(IsWindowEnabled(apply)) << UiDriver::dump(c.host.frame());
        ASSERT_TRUE(c.ui.click_control(apply));
        c.host.pump();
    }
    static void Retype(HostedControl& c, int id, const std::string& text) {
        HWND edit = Item(c, id);
        ASSERT_TRUE(c.ui.click_control(edit));
        c.host.pump();
        SendMessage(edit, EM_SETSEL, 0, -1);
        ASSERT_TRUE(c.ui.type(text));
        c.host.pump();
    }

protected:
    std::vector<DWORD> chassis_;
};

TEST_F(BusConfig, VisibleChassisListedAndTheChangesWrittenWhereTheyWereMade) {
    const std::string firstBefore = Get(chassis_[0], 2, 7);
    HostedControl c;
    ASSERT_TRUE(c.Open(kProgid, LocalPath())) << c.Lines();
    HWND list = Item(c, IDC_KDX_BUS_CHASSIS_LIST);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(SendMessage(list, CB_GETCOUNT, 0, 0), 2) << UiDriver::dump(c.host.frame());
    char name[64] = {};
    SendMessage(list, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(name));
    EXPECT_STREQ(name, "CHASSIS-1");
    SendMessage(list, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(name));
    EXPECT_STREQ(name, "CHASSIS-3");
    EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), 0);
    UiDriver::snapshot(c.host.frame(), "bus_config_filled");

    // Without the management point only its check box (and the local group) stay enabled.
    ASSERT_TRUE(c.ui.click_control(Item(c, IDC_KDX_BUS_LOCAL_MANAGEMENT)));
    c.host.pump();
    for (int id : {203, 204, 205, 206, 207, 208, 209, 210, 212, 213, 214, 215, 216})
        EXPECT_FALSE(IsWindowEnabled(AnyItem(c, id))) << id;
    EXPECT_TRUE(IsWindowEnabled(Item(c, IDC_KDX_BUS_LOCAL_MANAGEMENT)));
    EXPECT_TRUE(IsWindowEnabled(Item(c, IDC_KDX_BUS_LOCAL_GROUP)));
    UiDriver::snapshot(c.host.frame(), "bus_config_no_management");
    ASSERT_TRUE(c.ui.click_control(Item(c, IDC_KDX_BUS_LOCAL_MANAGEMENT)));
    c.host.pump();
    EXPECT_TRUE(IsWindowEnabled(Item(c, IDC_KDX_BUS_DISCOVERY_EDIT)));

    // The discovery period spun up to 30; the spin's own position stays 0.
    HWND spin = Item(c, IDC_KDX_BUS_DISCOVERY_SPIN);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(c.ui.spin(spin, +1, 0));
    c.host.pump();
    EXPECT_EQ(TextOf(c, IDC_KDX_BUS_DISCOVERY_EDIT), "30");
    EXPECT_EQ(SendMessage(spin, UDM_GETPOS32, 0, 0), 0);

    // The second chassis' polling period.
    ASSERT_TRUE(c.ui.pick_item(list, 1));
    c.host.pump();
    Retype(c, IDC_KDX_BUS_POLLING_EDIT, "45");
    c.ui.expect_message_box(ExpectedBox{kApplied, "Orvik Rackwarden", MB_OK | MB_ICONINFORMATION});
    Apply(c);
    EXPECT_EQ(c.ui.pending_message_boxes(), 0u);
    const DWORD ic = components_.at("IC");
    EXPECT_EQ(Get(ic, 2, 1), "1");
    EXPECT_EQ(Get(ic, 2, kDiscoveryAttr), "30");
    EXPECT_EQ(Get(chassis_[2], 2, 7), "45");
    EXPECT_EQ(Get(chassis_[0], 2, 7), firstBefore) << "only the changed chassis is written";
}

TEST_F(BusConfig, APeriodThatIsNotAWholeNumberInRangeIsRefusedAndNothingIsWritten) {
    for (const char* text : {"abc", "-1", "40000", ""}) {
        SCOPED_TRACE(text);
        HostedControl c;
        ASSERT_TRUE(c.Open(kProgid, LocalPath())) << c.Lines();
        Retype(c, IDC_KDX_BUS_DISCOVERY_EDIT, *text ? text : "1");
        if (!*text) {
            SendMessage(Item(c, IDC_KDX_BUS_DISCOVERY_EDIT), EM_SETSEL, 0, -1);
            c.ui.key_down(VK_DELETE);
            c.ui.key_up(VK_DELETE);
            c.host.pump();
        }
        c.ui.expect_message_box(ExpectedBox{kPeriod, "Orvik Rackwarden", MB_OK | MB_ICONERROR});
        Apply(c);
        EXPECT_EQ(c.ui.pending_message_boxes(), 0u);
        EXPECT_EQ(Get(components_.at("IC"), 2, kDiscoveryAttr), "0");
        ExpectedBox no{"Apply changes for this sensor?"};
        no.answer = IDNO;
        c.ui.expect_message_box(no);
    }
}

// "30.5" is written as 30.
TEST_F(BusConfig, AFractionalPeriodIsWrittenAsItsWholeNumber) {
    HostedControl c;
    ASSERT_TRUE(c.Open(kProgid, LocalPath())) << c.Lines();
    Retype(c, IDC_KDX_BUS_DISCOVERY_EDIT, "30.5");
    c.ui.expect_message_box(ExpectedBox{kApplied});
    Apply(c);
    EXPECT_EQ(Get(components_.at("IC"), 2, kDiscoveryAttr), "30");
    EXPECT_EQ(TextOf(c, IDC_KDX_BUS_DISCOVERY_EDIT), "30");
}

}  // namespace

namespace {

// The bus page over the core's double: the local control row and two visible chassis.
class BusConfigFake : public controls_test::FakeControlSite {
protected:
    BusConfigFake() : FakeControlSite("KdxXhwb.so") {}
    void Use(const std::string& extra) {
        std::string t = "SERVERS\t" + kLocal + "\t5\t0\tCHASSIS-1\nSERVERS\t" + kLocal + "\t6\t0\tCHASSIS-2\n";
        for (const char* comp : {"5", "6"}) {
            const std::string row = "dce|tcp/ip|10.0.0.1|" + std::string(comp) + "|2|1=\"1\"";
            t += "ROWS\t" + std::string(comp) + "\tOrvik|ICMB State|001\t" + row + "\tState\n";
            for (int id : {152, 146, 150}) t += row + "\t" + std::to_string(id) + "\t0\n";
        }
        for (int id : {143, 146}) t += kLocal + "\t" + std::to_string(id) + "\t1\n";
        t += kLocal + "\t144\t0\n";
        UseTable(t + extra);
    }
    static HWND Item(HostedControl& c, int id) { return HostedControl::Find(c.host.control(), nullptr, id); }
    const std::string kLocal = "dce|tcp/ip|10.0.0.1|4|2|1=\"1\"";
    const std::string kFirst = "dce|tcp/ip|10.0.0.1|5|2|1=\"1\"";
};

// A connection lost at the chassis' write, after the control row's: ctlhost's box once, no page box,
// and the close that follows does not ask to apply the changes again (the page is no longer modified).
TEST_F(BusConfigFake, AConnectionLostAtTheChassisWriteEndsInCtlhostsBoxOnly) {
    // The calls before Apply: the control row, the bus' chassis, each chassis' state rows (two), the
    // first chassis' values; Apply writes the control row (call 6), then the chassis (call 7).
    constexpr int kChassisWrite = 7;
    Use("!lose-after\t" + std::to_string(kChassisWrite) + "\n");
    HostedControl c;
    ASSERT_TRUE(c.Open(kProgid, "SERVER@" + kLocal)) << c.Lines();
    ASSERT_EQ(SendMessage(Item(c, IDC_KDX_BUS_CHASSIS_LIST), CB_GETCOUNT, 0, 0), 2) << FakeLog();
    BusConfig::Retype(c, IDC_KDX_BUS_DISCOVERY_EDIT, "30");
    BusConfig::Retype(c, IDC_KDX_BUS_POLLING_EDIT, "45");
    controls_test::ExpectTheLostBoxOnly(c, [&] { BusConfig::Apply(c); });
    const std::string log = FakeLog();
    EXPECT_NE(log.find("SetAttributes\t" + kLocal + "\t143,146,144\t0x00000000\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SetAttributes\t" + kFirst + "\t\t0x800000FF\n"), std::string::npos) << log;
}

}  // namespace
