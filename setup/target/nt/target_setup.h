// TargetSetup for Windows NT: the progress dialog, the install log, the command dispatch and the
// end of a run. One job runs on one worker thread; every report line goes through WriteLogLine to
// the dialog's list and to RwdInstall.log, in the same order.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "target_ids.h"

// The jobs the options name; InstallCIThenMI is "/install:ci" together with "/install:mi".
enum class TargetJob { None, InstallMI, UninstallMI, InstallCI, InstallCIThenMI, UninstallCI, UninstallDMI };

// The job the command line asks for: the options are case-sensitive substrings of the whole line,
// searched in the order "/install:mi", "/uninstall:mi", "/install:ci", "/uninstall:ci",
// "/uninstall:dmi"; the first found wins, but "/install:ci" with "/install:mi" is the combined job.
TargetJob FindTargetJob(const std::string& commandLine);
const char* TargetJobOption(TargetJob job);

class CTargetSetupDlg : public CDialog {
public:
    // commandLine: the text to dispatch (the program's GetCommandLine when null).
    explicit CTargetSetupDlg(const char* commandLine = nullptr, CWnd* pParent = nullptr);
    ~CTargetSetupDlg() override;

    BOOL OnInitDialog() override;
    // Writes the line to the log (flushed) and appends it to the list. From another thread the line
    // is handed to the dialog's thread, which does both: one writer, one order.
    void AddReportLine(const std::string& line);
    // Ends the run: closes the log and ends the dialog (IDOK), on the dialog's thread.
    void EndRun();

    bool Painted() const { return m_bPainted; }
    bool JobRunning() const { return m_bJobRunning; }
    void SetJobRunning(bool running) { m_bJobRunning = running; }
    const std::string& LogPath() const { return m_logPath; }
    CListCtrl m_ReportList;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void OnPaint();
    void OnClose();
    LRESULT OnAddLine(WPARAM, LPARAM);
    LRESULT OnEndRun(WPARAM, LPARAM);
    LRESULT OnQueryDragIcon(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    void OpenLog();
    void WriteLine(const std::string& line);
    void CloseLog();

    HICON m_hIcon;
    int m_nNextLine = 0;
    std::atomic<bool> m_bPainted{false};
    CStdioFile m_Log;
    bool m_bLogOpen = false;
    std::string m_logPath;
    std::string m_commandLine;
    std::atomic<bool> m_bJobRunning{false};
    std::mutex m_lineLock;
    DWORD m_uiThread = 0;
};

class CTargetSetupApp : public CWinApp {
public:
    CTargetSetupApp();
    BOOL InitInstance() override;
    int ExitInstance() override;
};

// The one dialog of the process (set by its constructor).
extern CTargetSetupDlg* g_pTargetDlg;

// The run's outcome: 0 success (or no option), 1 stopped or refused. The process's exit status.
extern std::atomic<int> g_targetExitCode;

// Waits (every 100 ms of the process clock) until the dialog has painted, then reports the line.
void WriteLogLine(const std::string& line);
// The end of every job: the pause (10 s, or $RWD_TARGETSETUP_END_MS), then the dialog ends.
void FinishRun();
// Starts the worker for the command line's job; FALSE (after the box "Error: %d") when the thread
// could not be made. No option: no worker, TRUE.
BOOL DispatchTargetCommand(const std::string& commandLine);

// The jobs. Each reports through WriteLogLine and answers the run's exit status (0 or 1).
using TargetJobRunner = std::function<int(TargetJob)>;
int RunTargetJob(TargetJob job);
// Test seams: the function that carries out a job, and a failing thread creation (the error given).
void SetTargetJobRunner(TargetJobRunner runner);
void SetThreadCreationFailure(DWORD error);
// Blocks until the worker of the last dispatch has ended (FinishRun included).
void WaitForTargetWorker();

// The run's shared state and first steps.
struct TargetGlobals {
    std::string cwd;           // the folder the program started in
    std::string tempFolder;    // {cwd}/~Temp
    std::string backupFolder;  // {cwd}/backup{N}
    std::vector<std::string> scriptList;
};
extern TargetGlobals g_target;
// The host path of the open install log: tree deletions keep it (a run does not delete its own log).
extern std::string g_openLogHost;
// Empties the state, reads the current folder, sets ~Temp and makes the run's backup folder.
DWORD InitTargetGlobals();
// {cwd}/backup{N} with the smallest N under which no file or folder exists; created (a failure ignored).
void MakeBackupFolder(std::string& folder);
