// TargetSetup's dialog in-process: the command dispatch, the report lines in the list and the log,
// the wait for the first paint, the close while a job runs and during the end pause, the failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "site/testing/temp_site.h"
#include "target_setup.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

namespace {

namespace fs = std::filesystem;
using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

// Binary mode keeps the carriage returns that the log checks compare. A file that cannot be opened
// reads as an empty string, so a test that needs the file to exist has to check that separately.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads column 0 from the top row down, so comparing the result also checks the order of the
// lines.
std::vector<std::string> list_items(CListCtrl& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetItemCount(); ++i) out.push_back(static_cast<const char*>(list.GetItemText(i, 0)));
    return out;
}

// The two install options together give the combined job in either order, and an install option
// wins over an uninstall option on the same line. Words that are not options, such as TEST, are
// passed over.
TEST(TargetDispatch, FindsTheJobAsTheWizardAndTheUninstallEntriesAskForIt) {
    const struct {
        const char* line;
        TargetJob job;
    } cases[] = {
        {"TargetSetup.exe /install:ci /install:mi", TargetJob::InstallCIThenMI},
        {" /install:mi /install:ci", TargetJob::InstallCIThenMI},
        {"TargetSetup.exe /uninstall:ci /install:mi", TargetJob::InstallMI},
        {"TargetSetup.exe TEST /install:mi", TargetJob::InstallMI},
        {" /install:ci", TargetJob::InstallCI},
        {"\"C:\\RWD\\uninstall.exe\" /uninstall:mi", TargetJob::UninstallMI},
        {"x /uninstall:ci", TargetJob::UninstallCI},
        {"x /uninstall:dmi", TargetJob::UninstallDMI},
        {"x /INSTALL:CI", TargetJob::None},  // case-sensitive
        {"x /recover", TargetJob::None},
        {"", TargetJob::None},
    };
    for (const auto& c : cases) EXPECT_EQ(FindTargetJob(c.line), c.job) << c.line;
}

class TargetDialog : public ::testing::Test {
protected:
    // The current directory is set to the payload folder because the tests look there for the log
    // and the backup folder. The exit code is a global that outlives a test, so it is reset here.
    TargetDialog() : site_({{"NT1", rwd::site::Kind::WinNT}}) {
        payload_ = site_.machine("NT1").fs() / "C" / "RWD" / "RWD_TU3";
        fs::create_directories(payload_);
        EXPECT_TRUE(SetCurrentDirectory("C:\\RWD\\RWD_TU3"));
        // This event resets itself when a wait takes it, and several signals can merge into one.
        // Waiters therefore test a condition and do not count wakes.
        step_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        // This one stays set once signalled, so a job that reaches its wait after the release
        // passes straight through.
        release_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        ::setenv("RWD_TARGETSETUP_END_MS", "0", 1);
        g_targetExitCode = 0;
    }
    // The release comes first, so a job still held after an early ASSERT can go on. The runner and
    // the thread failure are process-wide settings and would otherwise carry over into the next
    // test.
    ~TargetDialog() override {
        SetEvent(release_);
        SetTargetJobRunner(nullptr);
        SetThreadCreationFailure(0);
        ::unsetenv("RWD_TARGETSETUP_END_MS");
        CloseHandle(step_);
        CloseHandle(release_);
    }
    // A job that writes `lines` (waiting for the release after the first when `hold`) and answers 0.
    void use_runner(std::vector<std::string> lines, bool hold = false) {
        // The lambda keeps its own copy of lines but uses the fixture through this, so the worker
        // must be done before the fixture goes; tests that start a job call WaitForTargetWorker
        // for that.
        SetTargetJobRunner([this, lines, hold](TargetJob job) {
            {
                std::lock_guard<std::mutex> g(lock_);
                jobs_.push_back(job);
            }
            for (size_t i = 0; i < lines.size(); ++i) {
                WriteLogLine(lines[i]);
                // The count rises after the line is written and before the event is set, so a
                // woken test that sees written_ >= 1 knows the first line is complete. With hold
                // and four lines, the count stays at 1 until the release and then runs to 4.
                written_ = i + 1;
                SetEvent(step_);
                if (hold && i == 0) WaitForSingleObject(release_, INFINITE);
            }
            return 0;
        });
    }
    // Pumps (serving the worker's sends) until `done` holds; the worker's steps wake it.
    void pump_until(UiDriver& driver, const std::function<bool()>& done) {
        for (int i = 0; i < 100000 && !done(); ++i) {
            driver.pump();
            // The pump itself may have made the condition true, and the endless wait below might
            // then never be woken.
            if (done()) break;
            // Wakes for a step of the worker or for queued or sent messages. The loop limits the
            // number of rounds, not the time spent in one wait.
            MsgWaitForMultipleObjects(1, &step_, FALSE, INFINITE, QS_ALLINPUT);
        }
        // A failed ASSERT returns only from this helper; the calling test carries on with its next
        // statement.
        ASSERT_TRUE(done());
    }
    std::string log() { return slurp(payload_ / "RwdInstall.log"); }

    // Declared first, so it is built before the other members and destroyed after them.
    rwd::site::testing::TempSite site_;
    fs::path payload_;
    HANDLE step_, release_;
    std::mutex lock_;
    std::vector<TargetJob> jobs_;
    // Atomic because the test thread polls it while the worker writes it.
    std::atomic<size_t> written_{0};
};

// backup0 is taken by a folder and backup1 by a file, so the first free number is 2. The log file
// is expected even though no job runs, and with no job a close takes effect immediately with exit
// code 0.
TEST_F(TargetDialog, WithoutAnOptionTheDialogStaysOpenAndEmptyWithAnEmptyLogAndANewBackupFolder) {
    fs::create_directories(payload_ / "backup0");
    std::ofstream(payload_ / "backup1") << "";  // a file takes the name too
    use_runner({"never"});
    UiDriver driver;
    CTargetSetupDlg dlg("TargetSetup.exe /something");
    ASSERT_TRUE(dlg.Create(IDD_TARGETSETUP_DIALOG));
    driver.pump();
    EXPECT_TRUE(::IsWindowVisible(dlg.m_hWnd));
    EXPECT_EQ(dlg.m_ReportList.GetItemCount(), 0);
    EXPECT_TRUE(fs::exists(payload_ / "RwdInstall.log"));
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(fs::is_directory(payload_ / "backup2"));
    EXPECT_EQ(g_target.backupFolder, "C:\\RWD\\RWD_TU3/backup2");
    EXPECT_TRUE(jobs_.empty());
    CString caption;
    dlg.GetWindowText(caption);
    EXPECT_STREQ(caption, "Orvik Rackwarden Installation in Progress");
    dlg.SendMessage(WM_CLOSE);
    driver.pump();
    EXPECT_FALSE(::IsWindowVisible(dlg.m_hWnd));
    EXPECT_EQ(g_targetExitCode, 0);
}

TEST_F(TargetDialog, EveryLineIsOneListItemAndOneLogLineInOrderAndNothingBeforeTheFirstPaint) {
    const std::vector<std::string> lines{" - Start", "   C:\\RWD\\RWD_TU3\\CI\\a.ini", "      : Success!",
                                         "****** Done *****"};
    use_runner(lines);
    UiDriver driver;
    CTargetSetupDlg dlg("TargetSetup.exe /install:ci /install:mi");
    ASSERT_TRUE(dlg.Create(IDD_TARGETSETUP_DIALOG));  // the worker starts in OnInitDialog
    ASSERT_TRUE(driver.clock().wait_for_blocked(1));   // and waits for the paint
    // Time passes without a paint. The worker has to wake and block on the clock again before the
    // checks below, which shows that it is still waiting and not merely slow to write.
    driver.clock().advance(300);
    ASSERT_TRUE(driver.clock().wait_for_blocked(1));
    EXPECT_EQ(written_, 0u);
    EXPECT_EQ(dlg.m_ReportList.GetItemCount(), 0);
    EXPECT_EQ(log(), "");
    driver.pump();  // the first paint
    EXPECT_TRUE(dlg.Painted());
    // The paint alone does not wake the worker, which is blocked on the driven clock; moving the
    // clock lets it notice the paint and run the job.
    driver.clock().advance(100);
    pump_until(driver, [&] { return !::IsWindowVisible(dlg.m_hWnd); });  // the run ends itself
    WaitForTargetWorker();
    EXPECT_EQ(jobs_, std::vector<TargetJob>{TargetJob::InstallCIThenMI});
    EXPECT_EQ(list_items(dlg.m_ReportList), lines);
    EXPECT_EQ(log(), " - Start\r\n   C:\\RWD\\RWD_TU3\\CI\\a.ini\r\n      : Success!\r\n****** Done *****\r\n");
    EXPECT_EQ(g_targetExitCode, 0);
}

// The job is held after its first line, so the close surely arrives while it runs. That fixes the
// place of the refusal line between the job's two lines, in the list and in the log alike.
TEST_F(TargetDialog, AClosingWhileTheJobRunsIsRefusedWithALineAndTheJobFinishes) {
    use_runner({" - First", " - Last"}, true);
    UiDriver driver;
    CTargetSetupDlg dlg("x /uninstall:dmi");
    ASSERT_TRUE(dlg.Create(IDD_TARGETSETUP_DIALOG));
    driver.pump();
    driver.clock().advance(100);
    pump_until(driver, [&] { return written_ >= 1; });
    dlg.SendMessage(WM_CLOSE);
    driver.pump();
    EXPECT_TRUE(::IsWindowVisible(dlg.m_hWnd));
    // Only now can the job write its last line, after which the window closes without a second
    // request.
    SetEvent(release_);
    pump_until(driver, [&] { return !::IsWindowVisible(dlg.m_hWnd); });
    WaitForTargetWorker();
    const std::vector<std::string> want{" - First", "   The installation is in progress; this window closes when it is done",
                                        " - Last"};
    EXPECT_EQ(list_items(dlg.m_ReportList), want);
    EXPECT_EQ(log(), " - First\r\n   The installation is in progress; this window closes when it is done\r\n - Last\r\n");
}

TEST_F(TargetDialog, AClosingDuringTheEndPauseEndsAtOnce) {
    ::unsetenv("RWD_TARGETSETUP_END_MS");  // the ten seconds, on the driven clock
    use_runner({" - Only"});
    UiDriver driver;
    CTargetSetupDlg dlg("x /uninstall:ci");
    ASSERT_TRUE(dlg.Create(IDD_TARGETSETUP_DIALOG));
    driver.pump();
    driver.clock().advance(100);
    pump_until(driver, [&] { return written_ >= 1; });
    // The line being written does not yet mean that the job has returned. Closing before the
    // worker blocks in its pause could be refused, as it is for a running job.
    ASSERT_TRUE(driver.clock().wait_for_blocked(1));  // the worker in its pause
    EXPECT_TRUE(::IsWindowVisible(dlg.m_hWnd));
    dlg.SendMessage(WM_CLOSE);
    driver.pump();
    EXPECT_FALSE(::IsWindowVisible(dlg.m_hWnd));
    // The window is already hidden, but a worker still in the pause waits on the driven clock, so
    // the full ten seconds are passed before it is awaited.
    driver.clock().advance(10000);
    WaitForTargetWorker();
    driver.pump();
}

TEST_F(TargetDialog, AThreadThatCannotBeMadeShowsTheErrorBox) {
    use_runner({"never"});
    // This error's value is 8, the number the box must show. Both the failure and the expected box
    // are set up before Create, because the thread is started from OnInitDialog.
    SetThreadCreationFailure(ERROR_NOT_ENOUGH_MEMORY);
    UiDriver driver;
    driver.expect_message_box(ExpectedBox{"Error: 8", {}, {}, IDOK, {}});
    CTargetSetupDlg dlg("x /install:ci");
    ASSERT_TRUE(dlg.Create(IDD_TARGETSETUP_DIALOG));
    driver.pump();
    // The window stays open after the box is answered, with no lines and no job run, and the
    // failure shows in the exit code of 1.
    EXPECT_TRUE(::IsWindowVisible(dlg.m_hWnd));
    EXPECT_EQ(dlg.m_ReportList.GetItemCount(), 0);
    EXPECT_TRUE(jobs_.empty());
    EXPECT_EQ(g_targetExitCode, 1);
}

// A folder of the log's name stands for a read-only payload folder (the tests may run as root).
TEST_F(TargetDialog, ALogThatCannotBeCreatedGoesToTheTemporaryFolder) {
    use_runner({" - Line"});
    fs::create_directories(payload_ / "RwdInstall.log");
    UiDriver driver;
    CTargetSetupDlg dlg("x /install:mi");
    ASSERT_TRUE(dlg.Create(IDD_TARGETSETUP_DIALOG));
    driver.pump();
    driver.clock().advance(100);
    pump_until(driver, [&] { return !::IsWindowVisible(dlg.m_hWnd); });
    WaitForTargetWorker();
    char temp[MAX_PATH];
    GetTempPath(sizeof temp, temp);
    // GetTempPath returns a path ending in a backslash, so the file name is appended directly. The
    // notice comes before the job's own lines and is also the first line of the log it names.
    const std::string first = "   Install log: " + std::string(temp) + "RwdInstall.log";
    EXPECT_EQ(list_items(dlg.m_ReportList), (std::vector<std::string>{first, " - Line"}));
    EXPECT_EQ(slurp(site_.machine("NT1").fs() / "C" / "TEMP" / "RwdInstall.log"), first + "\r\n - Line\r\n");
    // The folder blocking the name must still be there, neither removed nor replaced.
    EXPECT_TRUE(fs::is_directory(payload_ / "RwdInstall.log"));
}

TEST_F(TargetDialog, TheRunningDialogAsAPersonSeesIt) {
    use_runner({" - Update Orvik Rackwarden agent", "   C:\\RWD\\RWD_TU3\\CI\\agent.ini", "      : Success!",
                " - Waiting"},
               true);
    UiDriver driver;
    // The job is held after the first of its four lines, so the snapshot is taken of an unfinished
    // run that cannot move on meanwhile. The release then lets it end before the fixture is torn
    // down.
    CTargetSetupDlg dlg("x /install:ci");
    ASSERT_TRUE(dlg.Create(IDD_TARGETSETUP_DIALOG));
    driver.pump();
    driver.clock().advance(100);
    pump_until(driver, [&] { return written_ >= 1; });
    UiDriver::snapshot(dlg.m_hWnd, "targetsetup_progress");
    SetEvent(release_);
    pump_until(driver, [&] { return !::IsWindowVisible(dlg.m_hWnd); });
    WaitForTargetWorker();
}

}  // namespace
