// The control with the package's real tools over RWD_Dmi on a site of seven machines, each
// provider a dmispd the test starts and stops by its pid: the discovery of the site's whole /24 (the
// tree, the entries each tool wrote, the counts), Add of a listed, a silent, an outside, a removed
// machine and of NetWare's IPX address, Stop with a hanging provider, and the Rackwarden tool's
// launch of the real container (for NTSRV1, and for DOWN from a list file).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dmispd_helpers.h"
#include "hosted_fixture.h"
#include "ud_site.h"
#include "ui/controls/listview.h"

namespace {

using namespace ud::testing;
using rwd::ui::testing::ExpectedBox;
namespace fs = std::filesystem;

class UdSite : public Hosted {
protected:
    void SetUp() override {
        setenv("RWD_DMI_CALL_TIMEOUT_MS", "3000", 1);
        real_tools_ = true;
        tools_.clear();
        before_open_ = [this] { make_site(); };
        Hosted::SetUp();
    }
    // The providers are stopped once the host has gone (by providers_, after TearDown).
    void TearDown() override {
        for (const std::string& name : stopped_) kill(pid(name), SIGCONT);
        Hosted::TearDown();
    }
    void make_site() {
        ASSERT_EQ(providers_.start(), "");
        if (after_site_) after_site_();
    }
    pid_t pid(const std::string& name) { return providers_.pid(name); }
    void stop(const std::string& name) { providers_.stop(name); }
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

    UdSiteProviders providers_{site_};
    std::vector<std::string> stopped_;
    // Runs once the site's providers are up, before the host opens.
    std::function<void()> after_site_;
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

// The container processes this process started.
std::vector<pid_t> own_containers() { return dmispd_test::children_named(getpid(), "RwdQuor"); }

// The console set up for the container (the engine, the core and the client of the service layer registered, the engine's defaults and
// the console's tree definition imported), the system folder left without a launch target so the
// Rackwarden tool's "rwdquor.exe" starts the stage's RwdQuor; its standard error goes to a file.
class UdSiteContainer : public UdSite {
protected:
    void SetUp() override {
        after_site_ = [this] {
            for (const char* reg : {"dmi_engine_defaults.reg", "quor_console.reg"}) {
                const dmispd_test::ToolRun r = dmispd_test::run_tool(
                    site_.dir(), "rwdreg", {"-m", "CONSOLE", "import", (fs::path(RWD_SOURCE_DIR) / "data" / "registry" / reg).string()});
                ASSERT_EQ(r.status, 0) << reg << ": " << r.err;
            }
            for (const char* m : {"PyxDmiEngine.so", "KdxCore.so", "TxPlugin.so"}) {
                const dmispd_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "regsvr", {"/s", std::string(RWD_STAGE_DIR) + "/lib/" + m});
                ASSERT_EQ(r.status, 0) << m << r.out << r.err;
            }
            const dmispd_test::ToolRun mif = dmispd_test::run_tool(
                site_.dir(), "dmictl", {"-m", "NTSRV1", "install", (fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / "baseboard_standard.mif").string()});
            ASSERT_EQ(mif.status, 0) << mif.err;
            auto system = rwd::base::host_path_for("C:\\WINNT\\system32");
            ASSERT_TRUE(system);
            for (const char* name : {"rwdquor", "rwdquor.exe", "RwdQuor", "RwdQuor.exe"}) ASSERT_FALSE(fs::exists(*system / name)) << name;
            if (const std::string text = list_text(); !text.empty()) {
                auto folder = rwd::base::host_path_for("C:\\RWD\\UnifiedDesk");
                ASSERT_TRUE(folder);
                std::ofstream(*folder / "Uddeskuser.ini", std::ios::binary) << text;
            }
        };
        setenv("RWD_UI_DISPLAY", "none", 1);
        UdSite::SetUp();
    }
    void TearDown() override {
        for (pid_t p : own_containers()) kill(p, SIGTERM);
        for (pid_t p : launched_) wait_gone(p);
        unsetenv("RWD_UI_SNAPSHOT_SOCKET");
        UdSite::TearDown();
    }
    // Double-clicks the tool `name` of the selected server with this process's standard error (which a
    // child of CreateProcess gets) sent to `err_file` and the snapshot socket set for the child; the
    // container started, by its pid (0 when none came).
    pid_t launch(const std::string& name, const fs::path& err_file) {
        HWND list = GetDlgItem(panel_, 206);
        const int at = UiDriver::find_list_item(list, name);
        EXPECT_GE(at, 0) << name;
        if (at < 0) return 0;
        setenv("RWD_UI_SNAPSHOT_SOCKET", (site_.dir() / "quor.sock").c_str(), 1);
        std::fflush(stderr);
        const int saved = dup(2);
        const int file = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(file, 2);
        close(file);
        const bool clicked = ui_.double_click_list_item(list, at);
        pump();
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        unsetenv("RWD_UI_SNAPSHOT_SOCKET");
        EXPECT_TRUE(clicked);
        std::vector<pid_t> quor;
        dmispd_test::eventually([&] { return !(quor = own_containers()).empty() || fs::file_size(err_file) > 0; });
        if (quor.empty()) return 0;
        EXPECT_EQ(quor.size(), 1u);
        launched_.push_back(quor[0]);
        return quor[0];
    }
    // Waits (bounded) until the process has ended and been reaped.
    bool wait_gone(pid_t p) {
        return dmispd_test::eventually([&] { return kill(p, 0) != 0 || dmispd_test::slurp("/proc/" + std::to_string(p) + "/stat").empty(); });
    }
    // rwdsnap dump of the process, again until `done` holds for its text (bounded); the last text.
    std::string dump_until(pid_t p, const std::function<bool(const std::string&)>& done) {
        const std::string out = (site_.dir() / "quor_dump.txt").string();
        std::string text;
        dmispd_test::eventually([&] {
            if (dmispd_test::run_tool(site_.dir(), "rwdsnap", {"dump", std::to_string(p), out}).status != 0) return false;
            return done(text = dmispd_test::slurp(out));
        });
        return text;
    }
    // The user's server list file written before the host opens (none when empty).
    virtual std::string list_text() { return {}; }
    std::vector<pid_t> launched_;
};

TEST_F(UdSiteContainer, TheRackwardenToolOpensTheContainerForNtsrv1) {
    add(octets(address("NTSRV1")));
    ASSERT_TRUE(wait_added()) << status();
    ASSERT_EQ(status(), "Server with address " + address("NTSRV1") + " added.");
    HWND tree = GetDlgItem(panel_, 205);
    ASSERT_TRUE(ui_.click_tree_item(tree, UiDriver::find_tree_item(tree, {"Network", "Windows NT Servers", item("NTSRV1")})));
    pump();
    ASSERT_EQ(tools_listed(), (std::vector<std::string>{"DMI Path", "Rackwarden"}));
    const fs::path err = site_.dir() / "quor_ntsrv1.err";
    const pid_t quor = launch("Rackwarden", err);
    ASSERT_NE(quor, 0) << dmispd_test::slurp(err);
    EXPECT_NE(dmispd_test::slurp("/proc/" + std::to_string(quor) + "/cmdline").find(std::string("/addr:") + address("NTSRV1") + '\0' + "/name:NTSRV1"),
              std::string::npos);
    // The frame named after the server (its name, or its address until the reverse lookup answers),
    // its tree and its status bar.
    const std::string nt1 = address("NTSRV1");
    auto either = [&](const std::string& text, const std::string& before, const std::string& after) {
        return text.find(before + "NTSRV1" + after) != std::string::npos || text.find(before + nt1 + after) != std::string::npos;
    };
    // The tree view's first item (the line after the view's own).
    auto root = [](const std::string& text) {
        const size_t view = text.find("\"SysTreeView32\"");
        if (view == std::string::npos) return std::string();
        const size_t from = text.find('\n', view);
        return from == std::string::npos ? std::string() : text.substr(from + 1, text.find('\n', from + 1) - from - 1);
    };
    const std::string dump = dump_until(quor, [&](const std::string& text) {
        return either(text, "\"", " - Telemetrix Control\"") && either(root(text), "shown:\"", "\" img=") &&
               text.find("\"msctls_statusbar32\"") != std::string::npos;
    });
    EXPECT_TRUE(either(dump, "\"", " - Telemetrix Control\"")) << dump;
    // The tree view with the server's node at its root.
    EXPECT_TRUE(either(root(dump), "shown:\"", "\" img=")) << dump;
    EXPECT_NE(dump.find("\"msctls_statusbar32\""), std::string::npos) << dump;
    // The container's frame as a picture, beside the panel's.
    UiDriver::snapshot(host_->frame(), "standalone_site_container_launched");
    const fs::path pictures = fs::path(::testing::TempDir()) / "rwd_ui_snapshots" / "standalone_site_container";
    fs::create_directories(pictures);
    const dmispd_test::ToolRun snap = dmispd_test::run_tool(site_.dir(), "rwdsnap", {"pid", std::to_string(quor), pictures.string()});
    EXPECT_EQ(snap.status, 0) << snap.err;
    EXPECT_FALSE(fs::is_empty(pictures)) << snap.out;
    EXPECT_EQ(dmispd_test::slurp(err).find("message box"), std::string::npos) << dmispd_test::slurp(err);
    EXPECT_TRUE(dmispd_test::signal_and_wait(quor, SIGTERM));
    EXPECT_TRUE(wait_gone(quor));
}

class UdSiteContainerDown : public UdSiteContainer {
protected:
    // The list file as the control writes it, with the server that has no provider.
    std::string list_text() override {
        return "[General]\r\nNServers = 1\r\n[Server0]\r\nName = DOWN\r\nType=2\r\nAddress=" + address("DOWN") +
                     "\r\nAddressType=0\r\nNTools=1\r\nTool0=Rackwarden;/rpc:dce /net:TCPIP /addr:" + address("DOWN") + "\r\n";
    }
};

TEST_F(UdSiteContainerDown, TheContainerForAServerWithoutProviderShowsItsConnectionMessageAndEnds) {
    HWND tree = GetDlgItem(panel_, 205);
    ASSERT_NE(UiDriver::find_tree_item(tree, {"Network", "Windows NT Servers", item("DOWN")}), nullptr) << list_file();
    ASSERT_TRUE(ui_.toggle_tree_item(tree, UiDriver::find_tree_item(tree, {"Network", "Windows NT Servers"})));  // opened as a person opens it
    pump();
    ASSERT_TRUE(ui_.click_tree_item(tree, UiDriver::find_tree_item(tree, {"Network", "Windows NT Servers", item("DOWN")})));
    pump();
    ASSERT_EQ(tools_listed(), (std::vector<std::string>{"Rackwarden"}));
    const fs::path err = site_.dir() / "quor_down.err";
    const pid_t quor = launch("Rackwarden", err);
    // The control has done its part once the container runs (or has already ended); the box is the
    // container's own, and the container ends after it.
    const std::string line = "message box \"RwdQuor\": \"Failed to connect with server : DOWN.\"";
    const std::string text = dmispd_test::read_until([&] { return dmispd_test::slurp(err); }, line);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    if (quor != 0) { EXPECT_TRUE(wait_gone(quor)); }
    EXPECT_TRUE(dmispd_test::eventually([] { return own_containers().empty(); }));
    EXPECT_EQ(text.find("Lost communication"), std::string::npos) << text;
}

}  // namespace
