// The command dispatch, the worker, the report path and the end of a run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/clock.h"
#include "steps.h"
#include "target_setup.h"
#include "ui/ui.h"

namespace {

// Turns the command line into one job and runs it on a worker thread, so that the dialog stays
// responsive. The worker takes the machine mutex, writes the run record, runs the job, removes the
// record, releases the mutex and then ends the dialog after a pause. Atomics carry the exit status
// and the running flag between the threads.
constexpr DWORD kEndPauseMs = 10000;
constexpr const char kMachineMutex[] = "Orvik Rackwarden Target Setup";

// The replaceable function the worker calls; it starts out as RunTargetJob and is created on first
// use.
TargetJobRunner& job_runner() {
    static TargetJobRunner runner = RunTargetJob;
    return runner;
}
std::atomic<DWORD> g_threadFailure{0};
std::atomic<bool> g_workerRunning{false};

// The variable overrides the pause in milliseconds: 250 gives 250 and 0 gives no pause. Text with
// a trailing character such as 5s, or a value above 600000, falls back to the default.
DWORD end_pause() {
    const char* v = std::getenv("RWD_TARGETSETUP_END_MS");
    if (!v || !*v) return kEndPauseMs;
    char* end = nullptr;
    const unsigned long ms = std::strtoul(v, &end, 10);
    return *end || ms > 600000 ? kEndPauseMs : static_cast<DWORD>(ms);
}

// One job at a time on the machine: the machine-wide mutex, held to the end of the job.
HANDLE take_machine_mutex() {
    HANDLE m = CreateMutex(nullptr, FALSE, kMachineMutex);
    if (!m) return nullptr;
    // A zero wait only tests the mutex, so that the waiting line is reported before the thread
    // blocks.
    DWORD r = WaitForSingleObject(m, 0);
    if (r == WAIT_TIMEOUT) {
        WriteLogLine(" - Waiting for another installation on this machine to end");
        r = WaitForSingleObject(m, INFINITE);
    }
    // An abandoned mutex counts as taken: its owner ended without releasing it, and ownership has
    // passed to this thread.
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
        CloseHandle(m);
        return nullptr;
    }
    return m;
}

UINT worker(LPVOID param) {
    const auto job = static_cast<TargetJob>(reinterpret_cast<uintptr_t>(param));
    HANDLE mutex = take_machine_mutex();
    // Written only after the wait for the mutex, because all runs share one record, and removed
    // before the mutex is released.
    WriteRunRecord(TargetJobOption(job), g_pTargetDlg ? g_pTargetDlg->LogPath() : std::string());
    const int code = job_runner()(job);
    RemoveRunRecord();
    g_targetExitCode = code;
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    // The mutex is already free, so the pause at the end does not hold up another installation.
    FinishRun();
    g_workerRunning = false;
    g_workerRunning.notify_all();
    return 0;
}

}  // namespace

std::atomic<int> g_targetExitCode{0};

// Plain substring search with a fixed precedence, whatever the order of the words. /uninstall:mi
// does not contain /install:mi, because the slash is part of the pattern. A line with both
// /install:mi and /uninstall:mi gives the install.
TargetJob FindTargetJob(const std::string& line) {
    const auto has = [&](const char* option) { return line.find(option) != std::string::npos; };
    if (has("/install:mi")) return has("/install:ci") ? TargetJob::InstallCIThenMI : TargetJob::InstallMI;
    if (has("/uninstall:mi")) return TargetJob::UninstallMI;
    if (has("/install:ci")) return TargetJob::InstallCI;
    if (has("/uninstall:ci")) return TargetJob::UninstallCI;
    if (has("/uninstall:dmi")) return TargetJob::UninstallDMI;
    return TargetJob::None;
}

// The text goes into the run record, where RecoverRun searches it for /install: and /install:mi,
// so the spelling must match.
const char* TargetJobOption(TargetJob job) {
    switch (job) {
    case TargetJob::InstallMI: return "/install:mi";
    case TargetJob::UninstallMI: return "/uninstall:mi";
    case TargetJob::InstallCI: return "/install:ci";
    case TargetJob::InstallCIThenMI: return "/install:ci /install:mi";
    case TargetJob::UninstallCI: return "/uninstall:ci";
    case TargetJob::UninstallDMI: return "/uninstall:dmi";
    case TargetJob::None: break;
    }
    return "";
}

void SetTargetJobRunner(TargetJobRunner runner) { job_runner() = runner ? std::move(runner) : RunTargetJob; }
void SetThreadCreationFailure(DWORD error) { g_threadFailure = error; }
// Returns at once when no worker is running; otherwise it blocks until the worker clears the flag
// and notifies.
void WaitForTargetWorker() { g_workerRunning.wait(true); }

BOOL DispatchTargetCommand(const std::string& commandLine) {
    InitTargetGlobals();
    const TargetJob job = FindTargetJob(commandLine);
    if (job == TargetJob::None) return TRUE;
    // Both flags are set before the thread starts, since a quick worker could otherwise clear them
    // first and leave them set for good.
    if (g_pTargetDlg) g_pTargetDlg->SetJobRunning(true);
    g_workerRunning = true;
    CWinThread* thread = nullptr;
    if (const DWORD e = g_threadFailure) {
        SetLastError(e);
    } else {
        thread = AfxBeginThread(worker, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(job)));
    }
    if (!thread) {
        // Read before any other call can overwrite the thread's last error.
        const DWORD e = GetLastError();
        if (g_pTargetDlg) g_pTargetDlg->SetJobRunning(false);
        g_workerRunning = false;
        char text[64];
        std::snprintf(text, sizeof text, "Error: %lu", static_cast<unsigned long>(e));
        AfxMessageBox(text);
        g_targetExitCode = 1;
        return FALSE;
    }
    return TRUE;
}

// Meant for the worker: on the dialog's own thread the wait would block the very painting it waits
// for.
void WriteLogLine(const std::string& line) {
    if (!g_pTargetDlg) return;
    while (!g_pTargetDlg->Painted()) Sleep(100);  // the process clock
    g_pTargetDlg->AddReportLine(line);
}

void FinishRun() {
    if (g_pTargetDlg) g_pTargetDlg->SetJobRunning(false);  // a close during the pause ends at once
    if (const DWORD ms = end_pause()) Sleep(ms);
    if (g_pTargetDlg) g_pTargetDlg->EndRun();
}

