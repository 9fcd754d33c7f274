// The whole wizard in one run with remote targets, walked as a person walks it: the NetWare 5 notice,
// the welcome and licence pages, the local/remote page with both boxes, the remote page where the
// tree is opened down to the workgroup and NT1 (a wrong password first, then the right one) and UX1
// (as root) are added, the summary, the progress dialog, the completion page and the closing box.
// NT1 runs its own service manager and DMI provider, UX1 its provider; the remote-run service starts
// the recording installer on NT1. Each page is checked for what a person reads on it and snapped.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "maintu_ids.h"
#include "network/winnetwk.h"
#include "service_fixture.h"
#include "texts.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"
#include "utilities.h"
#include "wizard_site.h"

namespace {

using namespace rwd::test;
using maintu::T;
using maintu::Text;
using maintu_test::ClockTender;
using rwd::site::Kind;
using rwd::ui::testing::UiDriver;

std::string item_text(HWND dlg, int id) {
    char buf[1024] = {};
    ::GetDlgItemText(dlg, id, buf, sizeof buf);
    return buf;
}

std::string window_text(HWND w) {
    char buf[256] = {};
    ::GetWindowText(w, buf, sizeof buf);
    return buf;
}

bool enabled(HWND dlg, int id) { return ::IsWindowEnabled(::GetDlgItem(dlg, id)) != FALSE; }

using maintu_test::list_lines;

// The thread's visible top-level window that holds the progress bar (the modeless progress dialog).
HWND progress_dialog() {
    HWND found = nullptr;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND w, LPARAM out) -> BOOL {
            if (::IsWindowVisible(w) && ::GetDlgItem(w, IDC_PROGRESS_BAR)) {
                *reinterpret_cast<HWND*>(out) = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

class RemoteWalk : public ServiceSite {
protected:
    void SetUp() override {
        site_.site().add({"UX1", Kind::UnixWare});
        const fs::path release(RWD_SETUP_RELEASE);
        // The console: its console side at C:\Rwd; the setup folder is the staged one with its payloads.
        setup_ = maintu_test::make_setup_folder(site_.machine("CONSOLE").fs(), "");
        for (const char* name : {"TUInstall.ini", "CiSetup.ini", "MiSetup.ini", "license.txt"})
            fs::copy_file(release / name, setup_ / name, fs::copy_options::overwrite_existing);
        maintu_test::stage_remote_payloads(setup_);
        maintu_test::set_dword(maintu::kRdrParametersKey, "EnablePlainTextPassword", 1);
        maintu_test::set_sz("SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", "CurrentVersion", "1.6");
        maintu_test::set_sz("SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", "Maintenance Release", "0");
        maintu_test::set_sz("SOFTWARE\\Orvik\\Rackwarden\\MI", "RWDRootPath", "C:\\Rwd");
        console_rwd_ = site_.machine("CONSOLE").fs() / "C" / "Rwd";
        fs::create_directories(console_rwd_);
        // NT1: both sides at D:\Rwd (a stale update folder there), its accounts decide the logon.
        const char* mi = "SOFTWARE\\Orvik\\Rackwarden\\MI";
        maintu_test::remote_sz("NT1", "SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", "CurrentVersion", "1.6");
        maintu_test::remote_sz("NT1", "SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", "Maintenance Release", "0");
        maintu_test::remote_sz("NT1", mi, "RWDRootPath", "D:\\Rwd");
        maintu_test::remote_sz("NT1", "SOFTWARE\\Orvik\\Rackwarden\\CI", "RWDRootPath", "D:\\Rwd");
        nt1_rwd_ = nt1_.fs() / "D" / "Rwd";
        fs::create_directories(nt1_rwd_ / "RWD_TU3");
        std::ofstream(nt1_rwd_ / "RWD_TU3" / "extra.txt") << "stale\n";
        site_.set("NT1", "logon", "accounts");
        site_.add_account("NT1", "Administrator", kNt1Password, true);
        site_.add_account("NT1", "operator", "op-Walk2", false);
        // UX1: /rwd and the init folder; root administers it.
        ux1_ = site_.machine("UX1").fs();
        fs::create_directories(ux1_ / "rwd");
        fs::create_directories(ux1_ / "etc" / "dinit.d");
        site_.set("UX1", "logon", "accounts");
        site_.add_account("UX1", "root", kUx1Password, true);
        site_.add_account("UX1", "guest", "ux-Guest9", false);
        // The agents' versions come from their running providers (the earlier release, 1.6.0).
        start_manager();
        for (const char* m : {"NT1", "UX1"}) {
            const ChildResult dmi = tool("dmispd", {"--machine", m});
            ASSERT_EQ(dmi.exit_code, 0) << m << ": " << dmi.err;
            const ChildResult version = tool(
                "dmictl", {"-m", m, "install", (fs::path(RWD_SOURCE_DIR) / "data" / "setup" / "rwd_version.mif").string()});
            ASSERT_EQ(version.exit_code, 0) << m << ": " << version.err << version.out;
        }
    }
    void TearDown() override {
        for (const char* m : {"NT1", "UX1"}) {
            const fs::path pid = site_.machine(m).run() / "dmispd.pid";
            if (fs::exists(pid)) stop_daemon(pid);
        }
    }
    // The logon dialog's next showing, answered as a person would: its label and default user read,
    // the user typed when it is another, the password typed, Enter.
    void logon(const std::string& server, const std::string& defaultUser, const std::string& user,
               const std::string& password, const char* snap) {
        driver_.while_modal([=, this](HWND dlg) {
            EXPECT_EQ(window_text(dlg), T(Text::LogonCaption));
            EXPECT_EQ(item_text(dlg, IDC_LOGON_LABEL), T(Text::LogonLabel) + " " + server);
            EXPECT_EQ(item_text(dlg, IDC_CONNECT_AS), defaultUser);
            EXPECT_EQ(item_text(dlg, IDC_PASSWORD), "");  // also after Retry: the wrong one is not kept
            if (user != defaultUser) {
                EXPECT_TRUE(driver_.type_into(::GetDlgItem(dlg, IDC_CONNECT_AS), user));
            }
            EXPECT_TRUE(driver_.type_into(::GetDlgItem(dlg, IDC_PASSWORD), password));
            UiDriver::snapshot(dlg, snap);
            EXPECT_TRUE(driver_.press_enter());
        });
    }
    // The page's common frame: its caption and the three buttons' texts and states.
    void expect_buttons(HWND dlg, bool back, bool next) {
        EXPECT_EQ(window_text(dlg), T(Text::FormCaption));
        EXPECT_EQ(item_text(dlg, IDOK), T(Text::NextButton));
        EXPECT_EQ(item_text(dlg, IDC_BACK), T(Text::BackButton));
        EXPECT_EQ(item_text(dlg, IDCANCEL), T(Text::CancelButton));
        EXPECT_EQ(enabled(dlg, IDC_BACK), back);
        EXPECT_EQ(enabled(dlg, IDOK), next);
        EXPECT_TRUE(enabled(dlg, IDCANCEL));
    }
    // The pages' handlers in the order they come. Each one queues the next just before its last key,
    // so what it queues itself meanwhile (the logon dialogs) comes first.
    void next_page() {
        if (page_ < pages_.size()) driver_.while_modal(pages_[page_++]);
    }
    std::vector<std::function<void(HWND)>> pages_;
    size_t page_ = 0;
    static constexpr const char* kNt1Password = "walk-Adm!7";
    static constexpr const char* kUx1Password = "walk-Root!9";
    fs::path setup_, console_rwd_, nt1_rwd_, ux1_;
    UiDriver driver_;
    ClockTender tender_{driver_.clock()};
};

TEST_F(RemoteWalk, EveryPageFromTheWelcomeToTheCompletionWithNT1AndUX1) {
    driver_.expect_message_box({maintu::NetWare5Notice(maintu::kDefaultSupportAddress), std::string("Setup"),
                                MB_OK | MB_ICONINFORMATION, IDOK, {}});
    // 1: the welcome page, Next.
    pages_.push_back([&](HWND dlg) {
        EXPECT_EQ(window_text(dlg), "Setup");
        EXPECT_EQ(item_text(dlg, IDC_WELCOME1), T(Text::Welcome1));
        EXPECT_EQ(item_text(dlg, IDC_WELCOME2), T(Text::Welcome2));
        EXPECT_EQ(item_text(dlg, IDC_WELCOME3), T(Text::Welcome3));
        EXPECT_EQ(item_text(dlg, IDOK), "&Next");
        EXPECT_TRUE(enabled(dlg, IDOK));
        UiDriver::snapshot(dlg, "maintu_walk_1_welcome");
        next_page();
        EXPECT_TRUE(driver_.alt('N'));
    });
    // 2: the licence page with the release's licence, I Agree (the default button).
    pages_.push_back([&](HWND dlg) {
        EXPECT_EQ(item_text(dlg, IDC_LICENCE_LABEL), "License Agreement");
        EXPECT_EQ(item_text(dlg, IDC_AGREE), "I &Agree");
        EXPECT_EQ(item_text(dlg, IDC_DISAGREE), "I &Disagree");
        EXPECT_TRUE(enabled(dlg, IDC_BACK));
        EXPECT_TRUE(enabled(dlg, IDC_AGREE));
        HWND edit = ::GetDlgItem(dlg, IDC_LICENCE_TEXT);
        EXPECT_EQ(static_cast<size_t>(::GetWindowTextLength(edit)), slurp(setup_ / "license.txt").size());
        UiDriver::snapshot(dlg, "maintu_walk_2_licence");
        next_page();
        EXPECT_TRUE(driver_.press_enter());
    });
    // 3: the local/remote page: this machine's console side and the network, both boxes checked.
    pages_.push_back([&](HWND dlg) {
        expect_buttons(dlg, true, true);
        EXPECT_EQ(item_text(dlg, IDC_LOCAL_REMOTE_LABEL), T(Text::LocalRemoteLabel));
        EXPECT_EQ(item_text(dlg, IDC_LOCAL_MACHINE), T(Text::LocalBox));
        EXPECT_EQ(item_text(dlg, IDC_REMOTE_MACHINE), T(Text::RemoteBox));
        EXPECT_EQ(::IsDlgButtonChecked(dlg, IDC_LOCAL_MACHINE), static_cast<UINT>(BST_CHECKED));
        EXPECT_EQ(::IsDlgButtonChecked(dlg, IDC_REMOTE_MACHINE), static_cast<UINT>(BST_CHECKED));
        UiDriver::snapshot(dlg, "maintu_walk_3_local_remote");
        next_page();
        EXPECT_TRUE(driver_.alt('N'));
    });
    // 4: the remote page: the tree opened to the workgroup, NT1 and UX1 added through their logons.
    pages_.push_back([&](HWND dlg) {
        expect_buttons(dlg, true, false);
        EXPECT_EQ(item_text(dlg, IDC_TREE_LABEL), T(Text::TreeLabel));
        EXPECT_EQ(item_text(dlg, IDC_LIST_LABEL), T(Text::ListLabel));
        EXPECT_EQ(item_text(dlg, IDC_ADD), T(Text::AddButton));
        EXPECT_EQ(item_text(dlg, IDC_REMOVE), T(Text::RemoveButton));
        EXPECT_FALSE(enabled(dlg, IDC_ADD));
        HWND tree = ::GetDlgItem(dlg, IDC_SERVER_TREE), list = ::GetDlgItem(dlg, IDC_SELECTED_LIST);
        auto open = [&](const std::vector<std::string>& path) {
            HTREEITEM item = UiDriver::find_tree_item(tree, path);
            ASSERT_NE(item, nullptr) << path.back();
            EXPECT_TRUE(driver_.double_click_tree_item(tree, item));
            driver_.pump();
        };
        auto pick = [&](const std::vector<std::string>& path) {
            HTREEITEM item = UiDriver::find_tree_item(tree, path);
            ASSERT_NE(item, nullptr) << path.back();
            EXPECT_TRUE(driver_.click_tree_item(tree, item));
            driver_.pump();
        };
        open({"Microsoft Windows Network"});
        open({"Microsoft Windows Network", "WORKGROUP"});
        for (const char* name : {"CONSOLE", "NT1", "UX1"})
            EXPECT_NE(UiDriver::find_tree_item(tree, {"Microsoft Windows Network", "WORKGROUP", name}), nullptr) << name;
        pick({"Microsoft Windows Network", "WORKGROUP", "NT1"});
        EXPECT_TRUE(enabled(dlg, IDC_ADD));
        // A wrong password: the platform's text of 86 with Retry; then the right one.
        logon("\\\\NT1\\C$", "Administrator", "Administrator", "wrong-password", "maintu_walk_4_logon_nt1");
        driver_.expect_message_box({maintu::GetErrorText(86), std::string("Setup"), MB_RETRYCANCEL | MB_ICONWARNING,
                                    IDRETRY, {}});
        logon("\\\\NT1\\C$", "Administrator", "Administrator", kNt1Password, "maintu_walk_4_logon_nt1_again");
        EXPECT_TRUE(driver_.alt('A'));
        driver_.pump();
        EXPECT_EQ(list_lines(list), std::vector<std::string>{"\\\\NT1"});
        EXPECT_TRUE(enabled(dlg, IDOK));
        EXPECT_EQ(maintu_test::connected(), std::vector<std::string>{"Z:=\\\\NT1\\D$"});
        pick({"Microsoft Windows Network", "WORKGROUP", "UX1"});
        logon("\\\\UX1", "root", "root", kUx1Password, "maintu_walk_4_logon_ux1");
        EXPECT_TRUE(driver_.alt('A'));
        driver_.pump();
        EXPECT_EQ(list_lines(list), (std::vector<std::string>{"\\\\NT1", "\\\\UX1"}));
        EXPECT_EQ(maintu_test::connected(), (std::vector<std::string>{"Y:=\\\\UX1\\root", "Z:=\\\\NT1\\D$"}));
        expect_buttons(dlg, true, true);
        EXPECT_EQ(driver_.pending_message_boxes(), 0u);
        UiDriver::snapshot(dlg, "maintu_walk_4_remote");
        next_page();
        EXPECT_TRUE(driver_.alt('N'));
    });
    // 5: the summary: this machine's console side and the two servers, Next.
    pages_.push_back([&](HWND dlg) {
        expect_buttons(dlg, true, true);
        EXPECT_EQ(item_text(dlg, IDC_SUMMARY_LABEL), T(Text::SummaryLabel));
        EXPECT_EQ(list_lines(::GetDlgItem(dlg, IDC_SUMMARY_LIST)),
                  (std::vector<std::string>{T(Text::SummaryFirstLine), "", T(Text::LocalHeading), "C:\\Rwd (MI)", "",
                                            T(Text::RemoteHeading), "\\\\NT1\\D$\\Rwd (MI & CI)", "\\\\UX1\\root\\rwd "}));
        UiDriver::snapshot(dlg, "maintu_walk_5_summary");
        next_page();
        EXPECT_TRUE(driver_.press_enter());
    });
    // 100: the completion page after the deployment: the NT server to reboot, the other, each outcome.
    pages_.push_back([&](HWND dlg) {
        EXPECT_EQ(item_text(dlg, IDC_COMPLETE_LABEL), T(Text::Completion));
        EXPECT_EQ(item_text(dlg, IDC_NT_LABEL), T(Text::NtServersLabel));
        EXPECT_EQ(item_text(dlg, IDC_OTHER_LABEL), T(Text::OtherServersLabel));
        EXPECT_EQ(item_text(dlg, IDOK), "&Reboot");
        EXPECT_TRUE(enabled(dlg, IDOK));
        EXPECT_EQ(list_lines(::GetDlgItem(dlg, IDC_NT_LIST)), std::vector<std::string>{"NT1"});
        EXPECT_EQ(list_lines(::GetDlgItem(dlg, IDC_OTHER_LIST)), std::vector<std::string>{"UX1\\root"});
        EXPECT_EQ(list_lines(::GetDlgItem(dlg, IDC_OUTCOME_LIST)),
                  (std::vector<std::string>{
                      "\\\\NT1\\D$: updated: installer started in \\\\NT1\\D$\\Rwd\\RWD_TU3 with \"/install:ci /install:mi\"",
                      "\\\\UX1\\root: " + maintu_test::ux1_updated(),
                      "C:\\Rwd\\RWD_TU3: updated: installer started in C:\\Rwd\\RWD_TU3 with \"/install:mi\""}));
        {
            // The outcome lines are wider than the list: it scrolls across to show their ends.
            HWND outcomes = ::GetDlgItem(dlg, IDC_OUTCOME_LIST);
            RECT client{};
            ::GetClientRect(outcomes, &client);
            EXPECT_GT(static_cast<int>(SendMessage(outcomes, LB_GETHORIZONTALEXTENT, 0, 0)), client.right);
            EXPECT_TRUE(::GetWindowLong(outcomes, GWL_STYLE) & WS_HSCROLL);
        }
        UiDriver::snapshot(dlg, "maintu_walk_6_complete");
        driver_.expect_message_box({T(Text::ClosingReboot), std::string("Setup"), MB_OK | MB_ICONWARNING, IDOK, {}});
        next_page();
        EXPECT_TRUE(driver_.press_enter());
    });
    next_page();
    maintu::WizardRun run;
    // The progress dialog as a person sees it while the first target's payload is copied.
    std::vector<std::string> copying;
    run.BeforeCopy = [&](const std::string& target) {
        copying.push_back(target);
        if (copying.size() > 1) return;
        HWND progress = progress_dialog();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(item_text(progress, IDC_PROGRESS_SERVER), "\\\\NT1\\D$");
        EXPECT_EQ(item_text(progress, IDC_PROGRESS_STEP), T(Text::Creating));
        EXPECT_EQ(::GetWindowLong(progress, GWL_STYLE) & WS_SYSMENU, 0);  // no close box
        UiDriver::snapshot(progress, "maintu_walk_progress");
    };
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.PagesShown, (std::vector<int>{1, 2, 3, 4, 5, 100}));
    EXPECT_FALSE(run.SetupCancelled);
    EXPECT_EQ(copying.size(), 3u);
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);

    // NT1: the stale folder gone, the payload there, the remote-run service started the installer.
    EXPECT_FALSE(fs::exists(nt1_rwd_ / "RWD_TU3" / "extra.txt"));
    EXPECT_TRUE(fs::exists(nt1_rwd_ / "RWD_TU3" / "RemoteRunSvc.exe"));
    ASSERT_TRUE(maintu_test::wait_real([&] {
        return slurp(nt1_rwd_ / "RWD_TU3" / "launch_record.txt").find("argv") != std::string::npos;
    })) << slurp(services_log());
    const std::string record = slurp(nt1_rwd_ / "RWD_TU3" / "launch_record.txt");
    EXPECT_NE(record.find("machine=NT1\n"), std::string::npos) << record;
    EXPECT_NE(record.find("cwd=D:\\Rwd\\RWD_TU3\n"), std::string::npos) << record;
    EXPECT_NE(record.find(" /install:ci /install:mi\n"), std::string::npos) << record;
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "Orvik Remote Launch"}).exit_code, 0);
    const std::string nt1_show = tool("rwdsite", {"show", "NT1"}).out;
    EXPECT_NE(nt1_show.find("shutdown_pending: "), std::string::npos) << nt1_show;
    EXPECT_NE(nt1_show.substr(nt1_show.find("shutdown_pending: ")).find("120"), std::string::npos) << nt1_show;
    // UX1: the payload and the init script, no reboot.
    EXPECT_EQ(slurp(ux1_ / "rwd" / "RWD_TU3" / "Ci" / "agent.mif"), "mif\n");
    EXPECT_EQ(slurp(ux1_ / "etc" / "dinit.d" / "S99rwdtu"), slurp(setup_ / "UW" / "S99rwdtu"));
    const std::string ux1_show = tool("rwdsite", {"show", "UX1"}).out;
    EXPECT_EQ(ux1_show.find("shutdown_pending: "), std::string::npos) << ux1_show;
    // This machine: its payload, its installer started with the console side, its reboot requested.
    ASSERT_TRUE(maintu_test::wait_real([&] {
        return slurp(console_rwd_ / "RWD_TU3" / "launch_record.txt").find("argv") != std::string::npos;
    }));
    EXPECT_NE(slurp(console_rwd_ / "RWD_TU3" / "launch_record.txt").find("/install:mi"), std::string::npos);
    EXPECT_TRUE(fs::exists(site_.machine("CONSOLE").run() / "shutdown.pending"));
    // The note in the console's temporary folder: each target's outcome on its own CR LF line.
    std::string note;
    for (const auto& e : fs::recursive_directory_iterator(site_.machine("CONSOLE").fs()))
        if (e.path().filename() == "MainTU.log") note = slurp(e.path());
    ASSERT_EQ(run.Outcomes.size(), 3u);
    for (const auto& o : run.Outcomes)
        EXPECT_NE(note.find("\r\n" + o.target + ": " + o.text + "\r\n"), std::string::npos) << note;
    // Nothing the wizard connected is left, and no password is in any file of the site.
    EXPECT_TRUE(maintu_test::connected().empty());
    for (const auto& e : fs::recursive_directory_iterator(site_.dir())) {
        if (!e.is_regular_file()) continue;
        const std::string text = slurp(e.path());
        EXPECT_EQ(text.find(kNt1Password), std::string::npos) << e.path();
        EXPECT_EQ(text.find(kUx1Password), std::string::npos) << e.path();
    }
}

}  // namespace
