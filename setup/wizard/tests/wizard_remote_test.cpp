// The remote-machines page over a site of real machines: the network tree, adding servers with their
// logons, checks and drive letters, the refusals with their boxes, removing, and no connection left.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app.h"
#include "child_process.h"
#include "maintu_ids.h"
#include "network/winnetwk.h"
#include "registry/registry.h"
#include "select_pages.h"
#include "site/testing/temp_site.h"
#include "texts.h"
#include "ui/controls/listbox.h"
#include "ui/controls/treeview.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"
#include "utilities.h"
#include "version_mif.h"
#include "wizard_site.h"

namespace {

namespace fs = std::filesystem;
using maintu::T;
using maintu::Text;
using rwd::site::Kind;
using rwd::ui::testing::UiDriver;

using maintu_test::connected;
using maintu_test::remote_sz;

using maintu_test::list_lines;

// The tree as lines: indent, text, image index.
void tree_lines(HWND tree, HTREEITEM item, int depth, std::vector<std::string>& out) {
    // Siblings are walked by the loop and children by recursion, so each parent's line comes
    // before those of its children. A null item ends either walk. A server at depth 2 gets four
    // spaces, as in "    NT1 #3".
    for (; item; item = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        char text[300] = {};
        TVITEM tv{};
        tv.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_IMAGE;
        tv.hItem = item;
        tv.pszText = text;
        // The limit counts characters, which equals sizeof only because the buffer is of plain
        // char.
        tv.cchTextMax = sizeof text;
        ::SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv));
        out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + text + " #" + std::to_string(tv.iImage));
        tree_lines(tree, reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item))),
                   depth + 1, out);
    }
}

// The agent check's arguments, around the real entry (what reached it over which transport).
maintu::TuFunctions g_real;
// One line for each agent check: address, transport, machine and kind with a space between, a null
// argument written as empty. The script is not kept.
std::vector<std::string> g_ci_calls;
// Turns the check for kind "UW" into a plain yes. The other kinds still go to the real entry.
bool g_uw_compatible = false;  // the UnixWare agent's answer stands in for its DMI provider
// Takes the place of the agent check in the function table. It is a free function without an
// object of its own, so its log, its switch and the real entry live in the globals above. The call
// is logged first, so a faked answer leaves a line too.
BOOL RecordingCiCheck(LPCSTR script, LPCSTR address, LPCSTR transport, LPCSTR machine, LPCSTR kind) {
    g_ci_calls.push_back(std::string(address ? address : "") + " " + (transport ? transport : "") + " " +
                         (machine ? machine : "") + " " + (kind ? kind : ""));
    if (g_uw_compatible && kind && std::string(kind) == "UW") return TRUE;
    return g_real.IsRWDCIVerCompatible(script, address, transport, machine, kind);
}

// Each test gets a fresh site of seven machines whose registry, files and accounts are set up so
// that every server takes a different way through Add: accepted with both sides, agent only,
// refused for rights, reached over SPX, or not reachable.
class RemotePage : public ::testing::Test {
protected:
    RemotePage()
        : site_({{"CONSOLE", Kind::WinNT, {}, {}, std::string("Service Pack 3")},
                 {"NT1", Kind::WinNT},
                 {"NT2", Kind::WinNT},
                 {"NT3", Kind::WinNT},
                 {"UX1", Kind::UnixWare},
                 {"NW1", Kind::NetWare},
                 {"DOWN", Kind::WinNT}}) {
        const fs::path setup = maintu_test::make_setup_folder(site_.machine("CONSOLE").fs(), "Licence.\n");
        // The accepted version is 1.6.0, the same three numbers that write_mif puts into the
        // machines' version files when it is called with release "0".
        std::ofstream(setup / "MiSetup.ini") << "[TU Compatible Versions]\n1, 6, 0\n";
        std::ofstream(setup / "CiSetup.ini") << "[TU Compatible Versions]\n1, 6, 0\n";
        const char* env = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
        // NT1: both sides at D:\Rwd, version 1.6.0.
        remote_sz("NT1", "SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", "CurrentVersion", "1.6");
        remote_sz("NT1", "SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", "Maintenance Release", "0");
        remote_sz("NT1", "SOFTWARE\\Orvik\\Rackwarden\\MI", "RWDRootPath", "D:\\Rwd");
        remote_sz("NT1", "SOFTWARE\\Orvik\\Rackwarden\\CI", "RWDRootPath", "D:\\Rwd");
        remote_sz("NT1", env, "WIN32DMIPATH", "D:\\DMI");
        // The path follows from WIN32DMIPATH: D:\DMI on NT1 is the folder D/DMI below that
        // machine's file root. If one of the two changes, the other must follow.
        write_mif(site_.machine("NT1").fs() / "D" / "DMI" / "MIFS" / "BACKUP" / "RWDVER.MIF", "0");
        fs::create_directories(site_.machine("NT1").fs() / "D" / "Rwd");
        // NT2: the agent side only at C:\Rwd (no console side: its check fails without a word).
        remote_sz("NT2", "SOFTWARE\\Orvik\\Rackwarden\\CI", "RWDRootPath", "C:\\Rwd");
        remote_sz("NT2", env, "WIN32DMIPATH", "C:\\DMI");
        write_mif(site_.machine("NT2").fs() / "C" / "DMI" / "MIFS" / "BACKUP" / "RWDVER.MIF", "0");
        // UX1 and NW1: the agent's version file where their checks read it.
        write_mif(site_.machine("UX1").fs() / "rwd" / "mifs" / "backup" / "rwdver.mif", "0");
        fs::create_directories(site_.machine("UX1").fs() / "etc" / "dinit.d");
        write_mif(site_.machine("NW1").fs() / "SYS" / "SYSTEM" / "DMI" / "NETWARE" / "MIFS" / "BACKUP" / "RWDVER.MIF", "0");
        // The "ipx internal net" line supplies the network half of NW1's SPX address. It must name
        // the same network as ipx_address below, or the check would dial a machine that does not
        // answer there.
        std::ofstream(site_.machine("NW1").fs() / "SYS" / "SYSTEM" / "AUTOEXEC.NCF")
            << "set time zone = GMT\r\nipx internal net 0A1B2C3D\r\nload monitor\r\n";
        // Without a host name for NW1 the check has to fall back on the IPX address.
        site_.set("NW1", "name_lookup", "off");
        site_.set("NW1", "ipx_address", "0A1B2C3D.000000000001");
        site_.set("DOWN", "reachable", "no");
        // The logons: NT1 and NT3 and UX1 keep accounts.
        for (const char* m : {"NT1", "NT3", "UX1"}) site_.set(m, "logon", "accounts");
        // The last argument says whether the account administers the machine. Administrator and
        // root do; operator and guest can log on with the right password but are refused later.
        site_.add_account("NT1", "Administrator", "nt1-Adm!", true);
        site_.add_account("NT3", "operator", "op-Secret3", false);
        site_.add_account("UX1", "root", "ux-Root1", true);
        site_.add_account("UX1", "guest", "ux-Guest1", false);

        maintu::LoadResourceStrings();
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns from the function and a constructor does
        // not allow that.
        EXPECT_TRUE(maintu::BindTuApi(tu_, error)) << error;
        // The real table must be copied before the entry is replaced. Copied afterwards, g_real
        // would hold RecordingCiCheck itself, and the check would call itself without end.
        g_real = tu_;
        // The globals outlive a fixture, so calls and switch from an earlier test are dropped
        // here.
        g_ci_calls.clear();
        g_uw_compatible = false;
        tu_.IsRWDCIVerCompatible = RecordingCiCheck;
        EXPECT_TRUE(owner_.CreateEx(0, AfxRegisterWndClass(0), "Setup", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr));
    }
    // The window goes in the destructor's body, while the site and the driver are still alive.
    ~RemotePage() override { owner_.DestroyWindow(); }
    // Writes a version file 1.6.release and makes its missing folders first, since ofstream does
    // not create them.
    static void write_mif(const fs::path& file, const char* release) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << setup_test::mif("1", "6", release);
    }
    // Double-clicks the node at `path` (it must be there).
    void open(HWND tree, const std::vector<std::string>& path) {
        HTREEITEM item = UiDriver::find_tree_item(tree, path);
        // A failed ASSERT leaves only this helper. The calling test goes on, and its later lookups
        // then fail in turn.
        ASSERT_NE(item, nullptr) << path.back();
        // The single click selects the node, the double-click acts on it, and pump lets the
        // resulting messages run before the next lookup.
        EXPECT_TRUE(driver_.click_tree_item(tree, item));
        EXPECT_TRUE(driver_.double_click_tree_item(tree, item));
        driver_.pump();
    }
    void select(HWND tree, const std::vector<std::string>& path) {
        HTREEITEM item = UiDriver::find_tree_item(tree, path);
        ASSERT_NE(item, nullptr) << path.back();
        EXPECT_TRUE(driver_.click_tree_item(tree, item));
        driver_.pump();
    }
    // The logon dialog's next showing: checks its label and default user, types an account.
    void logon(const std::string& server, const std::string& defaultUser, const std::string& user,
               const std::string& password, bool snap = false) {
        // Only registers the handler, so logon() has to be called before the click or key that
        // brings up the dialog. The handler runs after logon() has returned, which is why the
        // strings are captured by copy; references would dangle by then.
        driver_.while_modal([=, this](HWND dlg) {
            char label[256] = {}, shown[64] = {};
            ::GetDlgItemText(dlg, IDC_LOGON_LABEL, label, sizeof label);
            EXPECT_EQ(std::string(label), T(Text::LogonLabel) + " " + server);
            ::GetDlgItemText(dlg, IDC_CONNECT_AS, shown, sizeof shown);
            EXPECT_EQ(std::string(shown), defaultUser);
            // The password field must hide what is typed.
            EXPECT_NE(::GetWindowLong(::GetDlgItem(dlg, IDC_PASSWORD), GWL_STYLE) & ES_PASSWORD, 0);
            // When the wanted user is the default, the field is left alone, so the logon also
            // proves that the offered name is really used.
            if (user != defaultUser) { EXPECT_TRUE(driver_.type_into(::GetDlgItem(dlg, IDC_CONNECT_AS), user)); }
            EXPECT_TRUE(driver_.type_into(::GetDlgItem(dlg, IDC_PASSWORD), password));
            if (snap) UiDriver::snapshot(dlg, "maintu_logon");
            EXPECT_TRUE(driver_.press_enter());
        });
    }
    // Declared first, so the site exists before the other members and is destroyed after them.
    rwd::site::testing::TempSite site_;
    maintu::TuFunctions tu_;
    UiDriver driver_;
    CWnd owner_;
};

// The steps build on each other inside one showing of the page. The list grows from NT1 to NT2,
// UX1 and NW1, then shrinks to three; letters are handed out from Z: downwards. Moving a step
// changes the counts and letters expected after it.
TEST_F(RemotePage, TheTreeAddingRefusingAndRemovingServers) {
    maintu::RemoteMachinesPage page(tu_, &owner_);
    driver_.while_modal([&](HWND dlg) {
        HWND tree = ::GetDlgItem(dlg, IDC_SERVER_TREE), list = ::GetDlgItem(dlg, IDC_SELECTED_LIST);
        HWND add = ::GetDlgItem(dlg, IDC_ADD), next = ::GetDlgItem(dlg, IDOK);
        // Nothing is selected and the list is empty, so neither Add nor Next may be used yet.
        EXPECT_FALSE(::IsWindowEnabled(add));
        EXPECT_FALSE(::IsWindowEnabled(next));
        open(tree, {"Microsoft Windows Network"});
        open(tree, {"Microsoft Windows Network", "WORKGROUP"});
        open(tree, {"NetWare Services"});
        open(tree, {"NetWare Services", "SITE_TREE"});
        open(tree, {"NetWare Services", "SITE_TREE", "ORVIK"});
        std::vector<std::string> lines;
        // TVGN_ROOT gives the first top node; its siblings follow in tree_lines, so both networks
        // are covered.
        tree_lines(tree, reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)), 0, lines);
        // DOWN is listed although it cannot be reached, and NW1 appears only under the NetWare
        // tree. The image index tells the node types apart, for example 3 for a server.
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "Microsoft Windows Network #2", "  WORKGROUP #0", "    CONSOLE #3", "    DOWN #3",
                             "    NT1 #3", "    NT2 #3", "    NT3 #3", "    UX1 #3", "NetWare Services #2",
                             "  SITE_TREE #5", "    ORVIK #4", "      NW1 #3"}));
        // A container does not enable Add; a server does.
        select(tree, {"Microsoft Windows Network", "WORKGROUP"});
        EXPECT_FALSE(::IsWindowEnabled(add));
        const auto* nt1 = page.NodeResource(UiDriver::find_tree_item(tree, {"Microsoft Windows Network", "WORKGROUP", "NT1"}));
        ASSERT_NE(nt1, nullptr);
        EXPECT_EQ(nt1->lpRemotename, "\\\\NT1");
        EXPECT_EQ(page.NodePath(UiDriver::find_tree_item(tree, {"Microsoft Windows Network", "WORKGROUP", "NT1"})),
                  "Microsoft Windows Network\\WORKGROUP\\NT1");

        // NT1: a wrong password (the text of 86, Retry), then the right one.
        select(tree, {"Microsoft Windows Network", "WORKGROUP", "NT1"});
        EXPECT_TRUE(::IsWindowEnabled(add));
        // Everything the coming Add will meet is queued first, in order: the logon dialog, the box
        // for the wrong password answered with Retry, then the logon dialog again. The single
        // Alt+A below runs through all three.
        logon("\\\\NT1\\C$", "Administrator", "Administrator", "wrong", true);
        driver_.expect_message_box({maintu::GetErrorText(86), std::string("Setup"), MB_RETRYCANCEL | MB_ICONWARNING, IDRETRY, {}});
        logon("\\\\NT1\\C$", "Administrator", "Administrator", "nt1-Adm!");
        EXPECT_TRUE(driver_.alt('A')); driver_.pump();
        ASSERT_EQ(page.colServers2Install.Count(), 1u);
        const maintu::clsNetRsrc& t1 = page.colServers2Install.begin()->second;
        EXPECT_EQ(t1.lpRemotename, "\\\\NT1");
        // The first free letter counting down from Z:.
        EXPECT_EQ(t1.lpLocalname, "Z:");
        // The installed path D:\Rwd is split in two: the drive becomes the share D$ and the rest
        // becomes the folder \Rwd.
        EXPECT_EQ(t1.sUNCname, "\\\\NT1\\D$");
        EXPECT_EQ(t1.sInstalledDir, "\\Rwd");
        EXPECT_TRUE(t1.bInstallCI);
        EXPECT_TRUE(t1.bInstallMI);
        // The logon went to C$ while the installation lies on D$, so a leftover logon connection
        // would show up here as a second entry.
        EXPECT_EQ(connected(), std::vector<std::string>{"Z:=\\\\NT1\\D$"});  // the logon's own connection went
        EXPECT_TRUE(::IsWindowEnabled(next));

        // The same server again, in another case: nothing happens.
        EXPECT_TRUE(driver_.alt('A')); driver_.pump();
        EXPECT_EQ(page.colServers2Install.Count(), 1u);

        // NT3 with an account that does not administer it: the text of 5 naming it, nothing left.
        select(tree, {"Microsoft Windows Network", "WORKGROUP", "NT3"});
        // The password is right, so there is no Retry: the logon succeeds and the missing rights
        // are found afterwards.
        logon("\\\\NT3\\C$", "Administrator", "operator", "op-Secret3");
        driver_.expect_message_box({maintu::GetErrorText(5) + " The account has no administrative rights on \\\\NT3.",
                                    std::string("Setup"), MB_OK | MB_ICONWARNING, IDOK, {}});
        EXPECT_TRUE(driver_.alt('A')); driver_.pump();
        EXPECT_EQ(page.colServers2Install.Count(), 1u);
        EXPECT_EQ(connected(), std::vector<std::string>{"Z:=\\\\NT1\\D$"});

        // NT2 (open logon): only the agent side, no box.
        select(tree, {"Microsoft Windows Network", "WORKGROUP", "NT2"});
        // NT2 is not among the machines that keep accounts, so no logon dialog is queued for it.
        EXPECT_TRUE(driver_.alt('A')); driver_.pump();
        ASSERT_EQ(page.colServers2Install.Count(), 2u);
        const maintu::clsNetRsrc* t2 = page.colServers2Install.Find("\\\\NT2");
        ASSERT_NE(t2, nullptr);
        EXPECT_EQ(t2->lpLocalname, "Y:");
        EXPECT_EQ(t2->sUNCname, "\\\\NT2\\C$");
        EXPECT_EQ(t2->sInstalledDir, "\\Rwd");
        EXPECT_TRUE(t2->bInstallCI);
        // NT2 has no MI key in its registry, so only the CI side is marked for update.
        EXPECT_FALSE(t2->bInstallMI);

        // UX1 with guest: its root share is refused (the text of 5, Retry/Cancel); Cancel leaves nothing.
        g_uw_compatible = true;
        select(tree, {"Microsoft Windows Network", "WORKGROUP", "UX1"});
        // The agent check is faked to say yes here, so the refusal can come only from the share
        // and not from the version. The logon names the bare server, since the share is chosen
        // later.
        logon("\\\\UX1", "root", "guest", "ux-Guest1");
        driver_.expect_message_box({maintu::GetErrorText(5), std::string("Setup"), MB_RETRYCANCEL | MB_ICONWARNING, IDCANCEL, {}});
        EXPECT_TRUE(driver_.alt('A')); driver_.pump();
        EXPECT_EQ(page.colServers2Install.Count(), 2u);
        // The guest attempt must not take a letter, so the list is the same as after NT2.
        EXPECT_EQ(connected(), (std::vector<std::string>{"Y:=\\\\NT2\\C$", "Z:=\\\\NT1\\D$"}));
        // With root: added through its root share into \rwd.
        g_uw_compatible = false;
        // UX1 is still selected, so Add can be pressed again at once. The check is the real one
        // this time and finds version 1.6.0.
        logon("\\\\UX1", "root", "root", "ux-Root1");
        EXPECT_TRUE(driver_.alt('A')); driver_.pump();
        const maintu::clsNetRsrc* ux = page.colServers2Install.Find("\\\\UX1");
        ASSERT_NE(ux, nullptr);
        EXPECT_EQ(ux->sUNCname, "\\\\UX1\\root");
        EXPECT_EQ(ux->sInstalledDir, "\\rwd");
        // X: follows Z: and Y:, which shows that the refused guest attempt used up no letter.
        EXPECT_EQ(ux->lpLocalname, "X:");

        // NW1 has no host name: checked over SPX with its internal network and node 1; a double-click
        // on a server takes it.
        g_ci_calls.clear();
        select(tree, {"NetWare Services", "SITE_TREE", "ORVIK", "NW1"});
        EXPECT_TRUE(driver_.double_click_tree_item(tree, UiDriver::find_tree_item(tree, {"NetWare Services", "SITE_TREE", "ORVIK", "NW1"}))); driver_.pump();
        // Stops here when no check was made, as front() on an empty vector is undefined.
        ASSERT_FALSE(g_ci_calls.empty());
        // Eight digits of network, 0A1B2C3D, joined without a dot to twelve digits of node,
        // 000000000001.
        EXPECT_EQ(g_ci_calls.front(), "0A1B2C3D000000000001 SPX NW1 NW");
        const maintu::clsNetRsrc* nw = page.colServers2Install.Find("\\\\NW1");
        ASSERT_NE(nw, nullptr);
        EXPECT_EQ(nw->sUNCname, "\\\\NW1\\SYS");
        EXPECT_EQ(nw->sInstalledDir, "\\SYSTEM");

        // DOWN: the text of 53 at once, no logon dialog.
        select(tree, {"Microsoft Windows Network", "WORKGROUP", "DOWN"});
        // No logon handler is queued, so the box has to be the first thing Add brings up.
        driver_.expect_message_box({maintu::GetErrorText(53), std::string("Setup"), MB_OK | MB_ICONWARNING, IDOK, {}});
        EXPECT_TRUE(driver_.alt('A')); driver_.pump();
        // This computer is updated through the local box.
        select(tree, {"Microsoft Windows Network", "WORKGROUP", "CONSOLE"});
        driver_.expect_message_box({std::string("This computer is updated through the Local Machine box."), {}, {}, IDOK, {}});
        EXPECT_TRUE(driver_.alt('A')); driver_.pump();

        // In the order of adding. The servers that were refused, NT3, DOWN and CONSOLE, have left
        // no line.
        EXPECT_EQ(list_lines(list), (std::vector<std::string>{"\\\\NT1", "\\\\NT2", "\\\\UX1", "\\\\NW1"}));
        UiDriver::snapshot(dlg, "maintu_remote");
        // Remove the last one: its letter goes.
        EXPECT_TRUE(driver_.pick_item(list, 3)); driver_.pump();
        EXPECT_TRUE(driver_.alt('R')); driver_.pump();
        EXPECT_EQ(page.colServers2Install.Count(), 3u);
        for (const auto& c : connected()) EXPECT_EQ(c.find("NW1"), std::string::npos) << c;
        EXPECT_TRUE(driver_.alt('N')); driver_.pump();
    });
    // The handler above must be registered before Show, which returns only once the handler has
    // left the page with Next.
    ASSERT_TRUE(page.Create(IDD_REMOTE, &owner_));
    page.Show();
    EXPECT_TRUE(page.HitNext);
    // A box still waiting would mean that an expected refusal never came up.
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    // The page kept its list across the showing; at the end the wizard cancels what it made.
    EXPECT_EQ(page.colServers2Install.Count(), 3u);
    // Leaving the page keeps the drive letters, as the servers are still to be updated; they are
    // released only by this call.
    page.CancelConnections();
    EXPECT_TRUE(connected().empty());
}

// NW1's own service layer (onc over ncacn_spx only) answers the agent check: reached through the
// IPX address its AUTOEXEC.NCF gives; its provider counts the registration that came over SPX. With
// a version the update does not take, the box comes and NW1's letter is cancelled.
class RemotePageNetWare : public RemotePage {
protected:
    RemotePageNetWare() {
        // Appended, so that the settings already in the machine's file stay.
        const fs::path conf = site_.machine("NW1").root / "machine.conf";
        std::ofstream(conf, std::ios::app) << "dmi_rpc_types = onc\ndmi_transports = ncacn_spx\n";
        // No backup: only the running service layer decides.
        fs::remove(site_.machine("NW1").fs() / "SYS" / "SYSTEM" / "DMI" / "NETWARE" / "MIFS" / "BACKUP" / "RWDVER.MIF");
    }
    // Runs before the base class takes the site away, so the service is stopped while its folder
    // still exists.
    ~RemotePageNetWare() override {
        std::ifstream in(site_.machine("NW1").run() / "dmispd.pid");
        pid_t pid = 0;
        in >> pid;
        // Without a readable pid file the value stays 0, and kill with 0 would signal the test's
        // own process group.
        if (pid <= 0) return;
        // Opened before the signal is sent, so the descriptor still means this process even if its
        // number is used again. The service is not waited for as a child; the descriptor becomes
        // readable when it ends.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        ::kill(pid, SIGTERM);
        // If no descriptor could be had, the signal is sent without waiting. Otherwise the wait is
        // limited to 60 seconds.
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 60000);
            ::close(fd);
        }
    }
    // Runs a built program as the machine CONSOLE of this site. The environment map starts empty
    // and takes over just the listed variables, and those only if they are set.
    rwd::test::ChildResult tool(const std::string& name, const std::vector<std::string>& args) const {
        std::map<std::string, std::string> env{{"RWD_SITE", site_.dir().string()}, {"RWD_MACHINE", "CONSOLE"}};
        for (const char* keep : {"HOME", "PATH", "RWD_MODULE_DIRS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* v = std::getenv(keep)) env.emplace(keep, v);
        return rwd::test::run_child(std::string(RWD_STAGE_DIR) + "/bin/" + name, args, env);
    }
    rwd::test::ChildResult on_nw1(std::vector<std::string> args) const {
        // With {"fault", "counts", "reset"} this runs: rwdsite exec NW1 -- .../bin/dmictl fault
        // counts reset.
        args.insert(args.begin(), {"exec", "NW1", "--", std::string(RWD_STAGE_DIR) + "/bin/dmictl"});
        return tool("rwdsite", args);
    }
    // The version component on NW1's provider, in place of the one before.
    void install_version(const char* minor) {
        // The result is ignored on purpose: at the first installation there is nothing to remove.
        on_nw1({"remove", "Orvik Corporation - RWD Version Information"});
        const fs::path file = site_.dir() / "version.mif";
        // Minor "6" gives 1.6.0, which CiSetup.ini lists; "5" gives 1.5.0, which it does not.
        std::ofstream(file, std::ios::trunc) << setup_test::mif("1", minor, "0");
        const auto r = on_nw1({"install", file.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // DmiRegister's count on NW1's provider since the last reading (dmictl's own registration included).
    int registrations() const {
        // Reading also sets the counts back to zero, so two calls in a row do not give the same
        // number.
        const auto r = on_nw1({"fault", "counts", "reset"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const size_t at = r.out.find("DmiRegister\t");
        // "DmiRegister" and the tab are 12 characters, so the number starts at +12. A missing line
        // gives -1, which fails every comparison made with it below.
        return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 12);
    }
};

TEST_F(RemotePageNetWare, CheckedOverSpxByItsOwnServiceLayerAndRefusedWhenIncompatible) {
    // The service has to run before install_version, which talks to it through dmictl.
    const auto started = tool("dmispd", {"--machine", "NW1", "--test-switches"});
    ASSERT_EQ(started.exit_code, 0) << started.err;
    install_version("6");
    ASSERT_EQ(registrations() >= 1, true);  // counts from here on
    maintu::RemoteMachinesPage page(tu_, &owner_);
    driver_.while_modal([&](HWND dlg) {
        HWND tree = ::GetDlgItem(dlg, IDC_SERVER_TREE), list = ::GetDlgItem(dlg, IDC_SELECTED_LIST);
        open(tree, {"NetWare Services"});
        open(tree, {"NetWare Services", "SITE_TREE"});
        open(tree, {"NetWare Services", "SITE_TREE", "ORVIK"});
        select(tree, {"NetWare Services", "SITE_TREE", "ORVIK", "NW1"});
        EXPECT_TRUE(driver_.alt('A')); driver_.pump();
        ASSERT_FALSE(g_ci_calls.empty());
        EXPECT_EQ(g_ci_calls.back(), "0A1B2C3D000000000001 SPX NW1 NW");
        const maintu::clsNetRsrc* nw = page.colServers2Install.Find("\\\\NW1");
        ASSERT_NE(nw, nullptr);
        EXPECT_EQ(nw->sUNCname, "\\\\NW1\\SYS");
        EXPECT_EQ(list_lines(list), (std::vector<std::string>{"\\\\NW1"}));
        // The check's registration reached NW1's provider, which offers nothing but SPX (one more
        // is dmictl's own reading).
        EXPECT_GE(registrations(), 2);
        // Removed, and NW1 now holds a version the update does not take.
        EXPECT_TRUE(driver_.pick_item(list, 0)); driver_.pump();
        EXPECT_TRUE(driver_.alt('R')); driver_.pump();
        install_version("5");
        // Throws away the registrations made by dmictl while it replaced the version. Left in,
        // they could satisfy the count below without any check by the page.
        registrations();
        select(tree, {"NetWare Services", "SITE_TREE", "ORVIK"});  // the list's pick disabled Add
        select(tree, {"NetWare Services", "SITE_TREE", "ORVIK", "NW1"});
        // The agent check now reads 1.5.0 from the running service, and one OK box ends the
        // attempt.
        driver_.expect_message_box({T(Text::AgentIncompatible), std::string("Setup"), MB_OK | MB_ICONWARNING, IDOK, {}});
        EXPECT_TRUE(driver_.alt('A')); driver_.pump();
        EXPECT_GE(registrations(), 2);
        EXPECT_EQ(page.colServers2Install.Count(), 0u);
        EXPECT_TRUE(list_lines(list).empty());
        EXPECT_TRUE(connected().empty());  // its letter was cancelled
        EXPECT_TRUE(driver_.alt('B')); driver_.pump();
    });
    ASSERT_TRUE(page.Create(IDD_REMOTE, &owner_));
    page.Show();
    EXPECT_TRUE(page.HitBack);
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    page.CancelConnections();
    EXPECT_TRUE(connected().empty());
}

TEST_F(RemotePage, NoLetterLeftGivesTheWarningAndAddsNothing) {
    // Every letter that is not a drive of this machine taken: connected, or remembered.
    for (char l = 'A'; l <= 'Z'; ++l) {
        // C: is the machine's own drive. The other 25 letters are taken: A:, B: and D: to L:
        // remembered, M: to Z: connected.
        if (l == 'C') continue;
        const std::string letter = std::string(1, l) + ":";
        NETRESOURCE r{};
        r.dwType = RESOURCETYPE_DISK;
        r.lpLocalName = const_cast<LPSTR>(letter.c_str());
        r.lpRemoteName = const_cast<LPSTR>("\\\\NT2\\C$");
        // No user or password is needed because NT2 has an open logon. Below M the connection is
        // also written to the profile.
        ASSERT_EQ(WNetAddConnection2(&r, nullptr, nullptr, l < 'M' ? CONNECT_UPDATE_PROFILE : 0), NO_ERROR) << letter;
        // Flag 0 ends the connection but leaves its profile entry, so the letter is no longer
        // connected and still counts as taken.
        if (l < 'M') WNetCancelConnection2(letter.c_str(), 0, TRUE);  // remembered only
    }
    maintu::RemoteMachinesPage page(tu_, &owner_);
    driver_.while_modal([&](HWND dlg) {
        HWND tree = ::GetDlgItem(dlg, IDC_SERVER_TREE);
        open(tree, {"Microsoft Windows Network"});
        open(tree, {"Microsoft Windows Network", "WORKGROUP"});
        select(tree, {"Microsoft Windows Network", "WORKGROUP", "NT2"});
        driver_.expect_message_box({T(Text::NoDriveLetter), std::string("Setup"), MB_OK | MB_ICONWARNING, IDOK, {}});
        EXPECT_TRUE(driver_.alt('A')); driver_.pump();
        EXPECT_EQ(page.colServers2Install.Count(), 0u);
        ::PostMessage(dlg, WM_CLOSE, 0, 0);
    });
    ASSERT_TRUE(page.Create(IDD_REMOTE, &owner_));
    page.Show();
    // Closing the window is none of the three buttons, so no flag may be set.
    EXPECT_FALSE(page.HitNext || page.HitBack || page.HitCancel);
    // With CONNECT_UPDATE_PROFILE the remembered entries are deleted too. The call for C: finds
    // nothing to cancel, and its result is not looked at.
    for (char l = 'A'; l < 'M'; ++l) WNetCancelConnection2((std::string(1, l) + ":").c_str(), CONNECT_UPDATE_PROFILE, TRUE);
}

// Builds its own small site instead of using the fixture, so the number of servers in the
// workgroup is known exactly.
TEST(RemotePageBrowse, AWorkgroupOfTwoHundredServersIsListedWhole) {
    rwd::site::testing::TempSite site({{"CONSOLE", Kind::WinNT}});
    {
        rwd::site::Site s = site.site();
        // 13 + 236 = 249 characters. Two hundred of them come to 49,800, so the listing is far
        // larger than a 16 KB buffer, which could hold 65 such comments at most.
        const std::string comment = "SCO VisionFS " + std::string(236, 'c');
        for (int i = 0; i < 200; ++i) {
            const std::string name = "UX" + std::to_string(1000 + i);
            s.add({name, Kind::UnixWare});
            s.set(name, "comment", comment);
        }
    }
    maintu::LoadResourceStrings();
    maintu::TuFunctions tu;
    std::string error;
    ASSERT_TRUE(maintu::BindTuApi(tu, error)) << error;
    UiDriver driver;
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), "Setup", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr, nullptr));
    maintu::RemoteMachinesPage page(tu, &owner);
    ASSERT_TRUE(page.Create(IDD_REMOTE, &owner));
    // Shown as an ordinary window and not through Show, so the test drives it directly and needs
    // no modal handler.
    page.ShowWindow(SW_SHOW);
    HWND tree = ::GetDlgItem(page.m_hWnd, IDC_SERVER_TREE);
    // The network first, then the workgroup below it, since each level is looked up only after the
    // one above has been opened.
    for (const std::vector<std::string>& path : {std::vector<std::string>{"Microsoft Windows Network"},
                                                 std::vector<std::string>{"Microsoft Windows Network", "WORKGROUP"}}) {
        HTREEITEM item = UiDriver::find_tree_item(tree, path);
        ASSERT_NE(item, nullptr) << path.back();
        EXPECT_TRUE(driver.click_tree_item(tree, item));
        EXPECT_TRUE(driver.double_click_tree_item(tree, item));
        driver.pump();
    }
    HTREEITEM group = UiDriver::find_tree_item(tree, {"Microsoft Windows Network", "WORKGROUP"});
    // Counts direct children only, by asking for the first child and then for each next sibling
    // until null.
    int children = 0;
    for (auto c = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(group))); c;
         c = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(c))))
        ++children;
    EXPECT_EQ(children, 201);  // the 200 and the console
    // The page goes before the window that owns it, and both before the site.
    page.DestroyWindow();
    owner.DestroyWindow();
}

}  // namespace
