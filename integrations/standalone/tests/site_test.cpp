// The control with the package's real tools over RWD_Dmi on a site of seven machines, each
// provider a dmispd the test starts and stops by its pid: the discovery of the site's whole /24 (the
// tree, the entries each tool wrote, the counts), Add of a listed, a silent, an outside, a removed
// machine and of NetWare's IPX address, and Stop with a hanging provider.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dmispd_helpers.h"
#include "hosted_fixture.h"
#include "ui/controls/listview.h"

namespace {

using namespace ud::testing;
using rwd::ui::testing::ExpectedBox;
using rwd::site::Kind;
namespace fs = std::filesystem;

constexpr const char* kNwIpx = "0000CAFE.00C0FFEE0042";

class UdSite : public Hosted {
protected:
    void SetUp() override {
        setenv("RWD_DMI_CALL_TIMEOUT_MS", "3000", 1);
        real_tools_ = true;
        tools_.clear();
        before_open_ = [this] { make_site(); };
        Hosted::SetUp();
    }
    void TearDown() override {
        for (const std::string& name : stopped_) kill(pid(name), SIGCONT);
        Hosted::TearDown();
        for (const std::string& name : started_) stop(name);
    }
    void make_site() {
        rwd::site::Site s = site_.site();
        s.add(rwd::site::MachineSpec("NTSRV1", Kind::WinNT));
        s.add(rwd::site::MachineSpec("NTSRV2", Kind::WinNT));
        s.add(rwd::site::MachineSpec("UWSRV", Kind::UnixWare));
        rwd::site::MachineSpec nw("NWSRV", Kind::NetWare);
        nw.ipx_address = kNwIpx;
        s.add(nw);
        s.add(rwd::site::MachineSpec("ODDSRV", Kind::WinNT));
        s.add(rwd::site::MachineSpec("DOWN", Kind::WinNT));
        site_.set("ODDSRV", "dmi_description", "Rackwarden test provider");
        site_.set("NWSRV", "dmi_transports", "ncacn_ip_tcp tcpip tcp/ip ncacn_spx");
        for (const char* name : {"CONSOLE", "NTSRV1", "NTSRV2", "UWSRV", "NWSRV", "ODDSRV"}) {
            const dmispd_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "dmispd", {"--machine", name, "--test-switches"});
            ASSERT_EQ(r.status, 0) << name << ": " << r.err;
            started_.push_back(name);
        }
    }
    pid_t pid(const std::string& name) { return dmispd_test::pid_of(site_.machine(name)); }
    void stop(const std::string& name) {
        if (std::find(started_.begin(), started_.end(), name) == started_.end()) return;
        if (fs::exists(site_.machine(name).run() / "dmispd.pid")) dmispd_test::signal_and_wait(pid(name), SIGTERM);
        started_.erase(std::find(started_.begin(), started_.end(), name));
    }
    std::string address(const std::string& name) { return site_.machine(name).address; }
    std::vector<std::string> octets(const std::string& addr) {
        std::vector<std::string> out;
        size_t at = 0;
        for (size_t dot; (dot = addr.find('.', at)) != std::string::npos; at = dot + 1) out.push_back(addr.substr(at, dot - at));
        out.push_back(addr.substr(at));
        return out;
    }
    int last_octet(const std::string& name) { return std::stoi(octets(address(name))[3]); }
    std::string status() { return text_of(GetDlgItem(panel_, 225)); }
    std::string item(const std::string& name) { return name + " (" + address(name) + ")"; }
    // Add Server for an IP address (four octets) or an IPX one (network, node), then OK.
    void add(const std::vector<std::string>& texts) {
        const bool ipx = texts.size() == 2;
        ui_.while_modal([&, texts, ipx](HWND dlg) {
            ui_.click_control(GetDlgItem(dlg, ipx ? 222 : 221));
            ui_.pump();
            const std::vector<int> ids = ipx ? std::vector<int>{219, 220} : std::vector<int>{207, 208, 209, 210};
            for (size_t i = 0; i < ids.size(); ++i) {
                SetDlgItemText(dlg, ids[i], "");
                ui_.type_into(GetDlgItem(dlg, ids[i]), texts[i]);
            }
            ui_.click_control(GetDlgItem(dlg, IDOK));
        });
        SendMessage(panel_, WM_COMMAND, 32773, 0);
    }
    bool wait_added() {
        return pump_until([&] { return status().rfind("Server with", 0) == 0 || status().rfind("Address ", 0) == 0; }, 120);
    }
    std::vector<std::string> tools_listed() {
        HWND list = GetDlgItem(panel_, 206);
        std::vector<std::string> out;
        for (int i = 0; i < SendMessage(list, LVM_GETITEMCOUNT, 0, 0); ++i) {
            char buf[256] = {};
            LVITEM it{};
            it.iSubItem = 0;
            it.pszText = buf;
            it.cchTextMax = sizeof buf;
            SendMessage(list, LVM_GETITEMTEXT, i, reinterpret_cast<LPARAM>(&it));
            out.push_back(buf);
        }
        return out;
    }
    std::string list_file() { return read_file(*rwd::base::host_path_for("C:\\RWD\\UnifiedDesk\\Uddeskuser.ini")); }

    std::vector<std::string> started_, stopped_;
};

TEST_F(UdSite, TheWholeSubnetFindsTheSixProvidersUnderTheirFolders) {
    const std::vector<std::string> net = octets(address("CONSOLE"));
    discover_range(ui_, panel_, {net[0], net[1], net[2], "0"}, "255");
    EXPECT_EQ(status(), "Discovery in process  (Valid Servers: 0, Invalid Addresses: 0, Not Responding:256)");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(panel_, 231)));
    EXPECT_EQ(rect_in_panel(GetDlgItem(panel_, 225)).left, 44);
    ASSERT_TRUE(pump_until([&] { return status().rfind("Discovery complete.", 0) == 0; }, 240)) << status();
    EXPECT_EQ(status(), "Discovery complete.   (Valid Servers: 6, Invalid Addresses: 250)");
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(panel_, 231)));
    EXPECT_EQ(rect_in_panel(GetDlgItem(panel_, 225)).left, 12);
    EXPECT_EQ(tree_servers(panel_),
              (std::vector<std::string>{"Windows NT Servers/" + item("CONSOLE"), "Windows NT Servers/" + item("NTSRV1"),
                                        "Windows NT Servers/" + item("NTSRV2"), "NetWare Servers/" + item("NWSRV"),
                                        "Unix Servers/" + item("UWSRV"), "Servers of Unknown Types/" + item("ODDSRV")}));
    ASSERT_TRUE(ui_.click_tree_item(GetDlgItem(panel_, 205),
                                    UiDriver::find_tree_item(GetDlgItem(panel_, 205), {"Network", "Windows NT Servers", item("NTSRV1")})));
    pump();
    EXPECT_EQ(tools_listed(), (std::vector<std::string>{"DMI Path", "Rackwarden"}));
    UiDriver::snapshot(host_->frame(), "standalone_site_discovered");
    // The entries each tool wrote, as the list file keeps them once the host has closed.
    host_.reset();
    const std::string file = list_file();
    for (const char* name : {"CONSOLE", "NTSRV1", "NTSRV2", "UWSRV", "NWSRV", "ODDSRV"}) {
        const std::string a = address(name);
        EXPECT_NE(file.find("Name = " + std::string(name) + "\r\n"), std::string::npos) << name << "\n" << file;
        EXPECT_NE(file.find("=DmiPath;/path dce|TCPIP|" + a + "\r\n"), std::string::npos) << name << "\n" << file;
        EXPECT_NE(file.find("=Rackwarden;/rpc:dce /net:TCPIP /addr:" + a + "\r\n"), std::string::npos) << name << "\n" << file;
    }
    EXPECT_EQ(file.find(address("DOWN")), std::string::npos) << file;
    EXPECT_NE(file.find("NServers = 6\r\n"), std::string::npos) << file;
}

TEST_F(UdSite, AddListedSilentOutsideRemovedAndTheNetWareServersIpxAddress) {
    const std::vector<std::string> nt2 = octets(address("NTSRV2"));
    ui_.take_service_log();
    add(nt2);
    EXPECT_EQ(status(), "Verifying the address " + address("NTSRV2") + " for adding a server.  Please wait ...");
    ASSERT_TRUE(wait_added()) << status();
    EXPECT_EQ(status(), "Server with address " + address("NTSRV2") + " added.");
    EXPECT_EQ(ui_.take_service_log().tones, (std::vector<std::pair<DWORD, DWORD>>{{256, 100}}));
    // Listed already: the old record replaced, one item.
    add(nt2);
    ASSERT_TRUE(wait_added()) << status();
    EXPECT_EQ(status(), "Server with address " + address("NTSRV2") + " added.");
    EXPECT_EQ(tree_servers(panel_), (std::vector<std::string>{"Windows NT Servers/" + item("NTSRV2")}));
    // No provider, and an address outside the site.
    for (const std::string& a : {address("DOWN"), std::string("10.0.0.1")}) {
        ui_.take_service_log();
        add(octets(a));
        ASSERT_TRUE(wait_added()) << status();
        EXPECT_EQ(status(), "Address " + a + " not responding to the registered tools.");
        EXPECT_EQ(ui_.take_service_log().tones, (std::vector<std::pair<DWORD, DWORD>>{{256, 100}}));
    }
    // A machine removed from the site after it was found: its record stays until deleted.
    add(octets(address("NTSRV1")));
    ASSERT_TRUE(wait_added()) << status();
    const std::string nt1 = address("NTSRV1"), nt1_item = item("NTSRV1");
    stop("NTSRV1");
    const dmispd_test::ToolRun removed = dmispd_test::run_tool(site_.dir(), "rwdsite", {"remove", "NTSRV1"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    add(octets(nt1));
    ASSERT_TRUE(wait_added()) << status();
    EXPECT_EQ(status(), "Address " + nt1 + " not responding to the registered tools.");
    EXPECT_NE(std::find(tree_servers(panel_).begin(), tree_servers(panel_).end(), "Windows NT Servers/" + nt1_item),
              tree_servers(panel_).end());
    // NetWare's server by its IPX address, and an IPX address no machine carries.
    const std::string ipx = "0x0000CAFE00C0FFEE0042";
    add({"0000cafe", "00c0ffee0042"});
    ASSERT_TRUE(wait_added()) << status();
    EXPECT_EQ(status(), "Server with address " + ipx + " added.");
    EXPECT_NE(UiDriver::find_tree_item(GetDlgItem(panel_, 205), {"Network", "NetWare Servers", ipx + " (" + ipx + ")"}), nullptr);
    add({"0000CAFE", "00C0FFEE0043"});
    ASSERT_TRUE(wait_added()) << status();
    EXPECT_EQ(status(), "Address 0x0000CAFE00C0FFEE0043 not responding to the registered tools.");
    UiDriver::snapshot(host_->frame(), "standalone_site_added");
}

TEST_F(UdSite, StopWithAHangingProviderCountsItCancelledAndFreesItLater) {
    const pid_t uw = pid("UWSRV");
    ASSERT_EQ(kill(uw, SIGSTOP), 0);
    stopped_.push_back("UWSRV");
    int low = 255, high = 0;
    for (const char* name : {"CONSOLE", "NTSRV1", "NTSRV2", "UWSRV", "NWSRV", "ODDSRV", "DOWN"}) {
        low = std::min(low, last_octet(name));
        high = std::max(high, last_octet(name));
    }
    const int total = high - low + 1;
    const std::vector<std::string> net = octets(address("CONSOLE"));
    discover_range(ui_, panel_, {net[0], net[1], net[2], std::to_string(low)}, std::to_string(high));
    const std::string waiting = "Discovery in process  (Valid Servers: 5, Invalid Addresses: " + std::to_string(total - 6) +
                                ", Not Responding:1)";
    ASSERT_TRUE(pump_until([&] { return status() == waiting; }, 120)) << status();
    ui_.expect_message_box(ExpectedBox{"Stop the rest of the discovery process ?", {}, {}, IDYES, {}});
    SendMessage(panel_, WM_COMMAND, 32794, 0);
    const std::string cancelled = "Discovery cancelled.(Valid Servers: 5, Invalid Addresses: " + std::to_string(total - 6) +
                                  ", Cancelled: 1)";
    EXPECT_EQ(status(), cancelled);
    activate();
    EXPECT_EQ(menu_states(ui_, *host_, GetDlgItem(panel_, 9001), {32772, 32773, 32794}),
              (std::vector<ItemState>{{true, false}, {true, false}, {false, false}}));
    // The provider goes on; its late answer is not counted and its record is freed.
    ASSERT_EQ(kill(uw, SIGCONT), 0);
    stopped_.clear();
    auto live = [] {
        HMODULE m = GetModuleHandle("VRwdUd");
        auto f = m ? reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(m, "UdTesting_LiveProbeThreads"))) : nullptr;
        return f ? f() : 0;
    };
    ASSERT_TRUE(pump_until([&] { return live() == 0; }, 120));
    pump();
    EXPECT_EQ(status(), cancelled);
    EXPECT_EQ(UiDriver::find_tree_item(GetDlgItem(panel_, 205), {"Network", "Unix Servers", item("UWSRV")}), nullptr);
}

}  // namespace
