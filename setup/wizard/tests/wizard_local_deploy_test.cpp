// The whole wizard for this machine only: the pages walked, the payload copied into
// <folder>\RWD_TU3, the installer (the recording stand-in) started with its options, the completion
// page, the note and the closing reboot; and a copy that falls short.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app.h"
#include "maintu_ids.h"
#include "site/testing/temp_site.h"
#include "texts.h"
#include "utilities.h"
#include "ui/controls/listbox.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"
#include "wizard_site.h"

namespace {

namespace fs = std::filesystem;
using maintu::T;
using maintu::Text;
using rwd::ui::testing::UiDriver;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using maintu_test::list_lines;

// A file the launched stand-in writes: waited for on its appearance with its end, bounded.
bool wait_for_record(const fs::path& file) {
    return maintu_test::wait_real([&] { return fs::exists(file) && slurp(file).find("argv") != std::string::npos; });
}

class LocalDeploy : public ::testing::Test {
protected:
    LocalDeploy() : site_({{"CONSOLE", rwd::site::Kind::WinNT, {}, {}, std::string("Service Pack 3")}}) {
        setup_ = maintu_test::make_setup_folder(site_.machine("CONSOLE").fs(), "Licence.\n");
        maintu_test::set_dword(maintu::kRdrParametersKey, "EnablePlainTextPassword", 1);
        std::ofstream(setup_ / "MiSetup.ini") << "[TU Compatible Versions]\n1, 6, 0\n";
        std::ofstream(setup_ / "CiSetup.ini") << "[TU Compatible Versions]\n1, 6, 0\n";
        maintu_test::set_sz("SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", "CurrentVersion", "1.6");
        maintu_test::set_sz("SOFTWARE\\Orvik\\Rackwarden\\MI\\Version", "Maintenance Release", "0");
        maintu_test::set_sz("SOFTWARE\\Orvik\\Rackwarden\\MI", "RWDRootPath", "C:\\Rwd");
        fs::create_directories(setup_ / "NT" / "MI");
        fs::copy_file(RWD_LAUNCH_RECORDER, setup_ / "NT" / "TargetSetup.exe");
        std::ofstream(setup_ / "NT" / "CISetup.ini") << "[NTServices]\n";
        std::ofstream(setup_ / "NT" / "MI" / "console.ini") << "payload\n";
        rwd_ = site_.machine("CONSOLE").fs() / "C" / "Rwd";
        fs::create_directories(rwd_ / "RWD_TU3");
        std::ofstream(rwd_ / "RWD_TU3" / "stale.txt") << "from an earlier update\n";
    }
    // Welcome, licence, local/remote (this machine checked), summary (its lines checked).
    void walk_to_deployment() {
        driver_.expect_message_box({maintu::NetWare5Notice(maintu::kDefaultSupportAddress), {}, {}, IDOK, {}});
        driver_.while_modal([&](HWND) { EXPECT_TRUE(driver_.press_enter()); });
        driver_.while_modal([&](HWND) { EXPECT_TRUE(driver_.press_enter()); });
        driver_.while_modal([&](HWND dlg) {
            EXPECT_EQ(::IsDlgButtonChecked(dlg, IDC_LOCAL_MACHINE), static_cast<UINT>(BST_CHECKED));
            EXPECT_TRUE(driver_.alt('N'));
        });
        driver_.while_modal([&](HWND dlg) {
            EXPECT_EQ(list_lines(::GetDlgItem(dlg, IDC_SUMMARY_LIST)),
                      (std::vector<std::string>{"Setup is ready to install:", "", "[Local Machine]", "C:\\Rwd (MI)", "",
                                                "[Remote Machine]"}));
            UiDriver::snapshot(dlg, "maintu_summary");
            EXPECT_TRUE(driver_.press_enter());
        });
    }
    rwd::site::testing::TempSite site_;
    fs::path setup_, rwd_;
    UiDriver driver_;
};

TEST_F(LocalDeploy, ThisMachineGetsThePayloadItsInstallerAndTheClosingReboot) {
    walk_to_deployment();
    driver_.while_modal([&](HWND dlg) {
        char caption[32] = {};
        ::GetDlgItemText(dlg, IDOK, caption, sizeof caption);
        EXPECT_STREQ(caption, "&Reboot");
        char label[512] = {};
        ::GetDlgItemText(dlg, IDC_COMPLETE_LABEL, label, sizeof label);
        EXPECT_EQ(std::string(label), T(Text::Completion));
        EXPECT_TRUE(list_lines(::GetDlgItem(dlg, IDC_NT_LIST)).empty());
        const auto outcome = list_lines(::GetDlgItem(dlg, IDC_OUTCOME_LIST));
        ASSERT_EQ(outcome.size(), 1u);
        EXPECT_EQ(outcome[0], "C:\\Rwd\\RWD_TU3: updated: installer started in C:\\Rwd\\RWD_TU3 with \"/install:mi\"");
        UiDriver::snapshot(dlg, "maintu_complete");
        EXPECT_TRUE(driver_.press_enter());
    });
    driver_.expect_message_box({T(Text::ClosingReboot), std::string("Setup"), MB_OK | MB_ICONWARNING, IDOK, {}});
    maintu::WizardRun run;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.PagesShown, (std::vector<int>{1, 2, 3, 5, 100}));
    EXPECT_FALSE(run.SetupCancelled);
    // The stale folder went first; the payload is there whole.
    EXPECT_FALSE(fs::exists(rwd_ / "RWD_TU3" / "stale.txt"));
    EXPECT_EQ(slurp(rwd_ / "RWD_TU3" / "MI" / "console.ini"), "payload\n");
    ASSERT_TRUE(wait_for_record(rwd_ / "RWD_TU3" / "launch_record.txt"));
    const std::string record = slurp(rwd_ / "RWD_TU3" / "launch_record.txt");
    EXPECT_NE(record.find("CONSOLE"), std::string::npos) << record;
    EXPECT_NE(record.find("/install:mi"), std::string::npos) << record;
    EXPECT_TRUE(fs::exists(site_.machine("CONSOLE").run() / "shutdown.pending"));
    // The note in the temporary folder: one line for the target.
    std::string note;
    for (auto& e : fs::recursive_directory_iterator(site_.machine("CONSOLE").fs()))
        if (e.path().filename() == "MainTU.log") note = slurp(e.path());
    EXPECT_NE(note.find("MainTU run of "), std::string::npos) << note;
    EXPECT_NE(note.find("\r\nC:\\Rwd\\RWD_TU3: updated: installer started"), std::string::npos) << note;
}

// The installer is still at work when the copy is done: the progress dialog says what the wizard
// waits for, and the completion page (with the reboot of this machine after it) comes only once the
// installer has ended, its window gone; what it ended with is the outcome line.
TEST_F(LocalDeploy, TheCompletionPageComesWhenThisMachinesInstallerHasEnded) {
    struct Case {
        const char* name;
        const char* exitStatus;  // the stand-in's, empty: 0
        std::string outcome;
    };
    const std::string copy = "C:\\Rwd\\RWD_TU3";
    const std::vector<Case> cases = {
        {"success", "", copy + ": updated: installer started in " + copy + " with \"/install:mi\""},
        {"stopped", "1",
         copy + ": not updated: the installer started in " + copy + " with \"/install:mi\" ended with exit status 1; " +
             copy + "\\RwdInstall.log says why"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(site_.machine("CONSOLE").run() / "shutdown.pending");
        // Copied beside the installer: the stand-in holds after its record until the file goes.
        std::ofstream(setup_ / "NT" / "launch_hold") << "";
        if (*c.exitStatus) std::ofstream(setup_ / "NT" / "launch_exit") << c.exitStatus;
        const fs::path folder = rwd_ / "RWD_TU3";
        bool waitShown = false;
        walk_to_deployment();
        driver_.while_modal([&](HWND dlg) {
            // The installer's process has ended by now (its pid in its record).
            EXPECT_TRUE(waitShown) << "the completion page came before the wizard waited for the installer";
            const std::string record = slurp(folder / "launch_record.txt");
            const size_t at = record.find("pid=");
            EXPECT_NE(at, std::string::npos) << "the installer has not even written its record";
            if (at != std::string::npos) {
                const pid_t pid = static_cast<pid_t>(std::stol(record.substr(at + 4)));
                EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the installer " << pid << " still runs";
            }
            EXPECT_EQ(list_lines(::GetDlgItem(dlg, IDC_OUTCOME_LIST)), std::vector<std::string>{c.outcome});
            char caption[32] = {};
            ::GetDlgItemText(dlg, IDOK, caption, sizeof caption);
            EXPECT_STREQ(caption, "&Reboot");  // the installer ran: this machine reboots after the page
            fs::remove(folder / "launch_hold");  // a stand-in left holding goes with the test
            EXPECT_TRUE(driver_.press_enter());
        });
        driver_.expect_message_box({T(Text::ClosingReboot), std::string("Setup"), MB_OK | MB_ICONWARNING, IDOK, {}});
        maintu::WizardRun run;
        // The person reads the progress dialog: while it says it waits for the installer, the
        // installer is let go.
        run.AfterEachProgressCall = [&](HWND progress) {
            char step[128] = {};
            ::GetDlgItemText(progress, IDC_PROGRESS_STEP, step, sizeof step);
            if (std::string(step) != "Waiting for TargetSetup.exe on this machine to end...") return;
            waitShown = true;
            fs::remove(folder / "launch_hold");
        };
        EXPECT_EQ(run.Run(), 0);
        EXPECT_TRUE(fs::exists(site_.machine("CONSOLE").run() / "shutdown.pending"));
        fs::remove(setup_ / "NT" / "launch_hold");
        fs::remove(setup_ / "NT" / "launch_exit");
    }
}

TEST_F(LocalDeploy, ACopyThatFallsShortStartsNothingAndIsRemoved) {
    walk_to_deployment();
    driver_.while_modal([&](HWND dlg) {
        char caption[32] = {};
        ::GetDlgItemText(dlg, IDOK, caption, sizeof caption);
        EXPECT_STREQ(caption, "&OK");  // nothing was started here: this machine does not reboot
        const auto outcome = list_lines(::GetDlgItem(dlg, IDC_OUTCOME_LIST));
        ASSERT_EQ(outcome.size(), 1u);
        EXPECT_EQ(outcome[0], "C:\\Rwd\\RWD_TU3: not updated: the copy to C:\\Rwd\\RWD_TU3 is incomplete (MI\\console.ini)");
        EXPECT_TRUE(driver_.press_enter());
    });
    maintu::WizardRun run;
    run.AfterCopy = [&](const std::string&) { fs::remove(rwd_ / "RWD_TU3" / "MI" / "console.ini"); };
    EXPECT_EQ(run.Run(), 0);
    EXPECT_FALSE(fs::exists(rwd_ / "RWD_TU3"));
    EXPECT_FALSE(fs::exists(site_.machine("CONSOLE").run() / "shutdown.pending"));  // no reboot: nothing started
}

// A payload whose installer is missing or cannot be started: the completion page names why, its
// button reads "&OK" and this machine is not rebooted.
TEST_F(LocalDeploy, AnInstallerThatIsMissingOrCannotStartIsNamedAndNothingReboots) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;  // on the setup folder's NT payload
        std::string box;                               // the setup library's own box, if any
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"missing", [](const fs::path& nt) { fs::remove(nt / "TargetSetup.exe"); }, "",
         "C:\\Rwd\\RWD_TU3: not updated: the payload has no TargetSetup.exe, so nothing was started; C:\\Rwd\\RWD_TU3 "
         "is left"},
        {"not a program",
         [](const fs::path& nt) {
             fs::remove(nt / "TargetSetup.exe");
             std::ofstream(nt / "TargetSetup.exe") << "not a program\n";
             fs::permissions(nt / "TargetSetup.exe", fs::perms::owner_read | fs::perms::owner_write);
         },
         "Error in Launching C:\\Rwd\\RWD_TU3\\TargetSetup.exe (Error code 193)",
         "C:\\Rwd\\RWD_TU3: not updated: TargetSetup.exe could not be started in C:\\Rwd\\RWD_TU3: " +
             maintu::GetErrorText(ERROR_BAD_EXE_FORMAT) + "; C:\\Rwd\\RWD_TU3 is left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(setup_ / "NT");
        walk_to_deployment();
        if (!c.box.empty()) driver_.expect_message_box({c.box, std::string("Error"), {}, IDOK, {}});
        driver_.while_modal([&](HWND dlg) {
            char caption[32] = {};
            ::GetDlgItemText(dlg, IDOK, caption, sizeof caption);
            EXPECT_STREQ(caption, "&OK");
            EXPECT_EQ(list_lines(::GetDlgItem(dlg, IDC_OUTCOME_LIST)), std::vector<std::string>{c.outcome});
            EXPECT_TRUE(driver_.press_enter());
        });
        maintu::WizardRun run;
        EXPECT_EQ(run.Run(), 0);
        EXPECT_FALSE(fs::exists(site_.machine("CONSOLE").run() / "shutdown.pending"));
        EXPECT_FALSE(fs::exists(rwd_ / "RWD_TU3" / "launch_record.txt"));
    }
}

TEST_F(LocalDeploy, BackFromTheSummaryAndACancelThereDeployNothing) {
    driver_.expect_message_box({maintu::NetWare5Notice(maintu::kDefaultSupportAddress), {}, {}, IDOK, {}});
    driver_.while_modal([&](HWND) { EXPECT_TRUE(driver_.press_enter()); });
    driver_.while_modal([&](HWND) { EXPECT_TRUE(driver_.press_enter()); });
    driver_.while_modal([&](HWND) { EXPECT_TRUE(driver_.alt('N')); });
    driver_.while_modal([&](HWND) { EXPECT_TRUE(driver_.alt('B')); });  // remote unchecked: back to 3
    driver_.while_modal([&](HWND dlg) {
        // The page kept its box across Back.
        EXPECT_EQ(::IsDlgButtonChecked(dlg, IDC_LOCAL_MACHINE), static_cast<UINT>(BST_CHECKED));
        EXPECT_TRUE(driver_.alt('N'));
    });
    driver_.while_modal([&](HWND dlg) {
        driver_.expect_message_box({T(Text::ExitQuestion), T(Text::ExitTitle), MB_YESNO | MB_ICONWARNING, IDYES, {}});
        EXPECT_TRUE(driver_.click_control(::GetDlgItem(dlg, IDCANCEL)));
    });
    maintu::WizardRun run;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.PagesShown, (std::vector<int>{1, 2, 3, 5, 3, 5}));
    EXPECT_TRUE(run.SetupCancelled);
    EXPECT_TRUE(run.Outcomes.empty());
    EXPECT_TRUE(fs::exists(rwd_ / "RWD_TU3" / "stale.txt"));
    EXPECT_FALSE(fs::exists(site_.machine("CONSOLE").run() / "shutdown.pending"));
}

}  // namespace
