// Threads: a user-interface thread started from its run-time class that receives thread messages
// through its map (posted before it was resumed, too), runs its idle passes, survives a throwing
// handler and ends with the exit code of WM_QUIT; worker threads with their parameter, the starter's
// module state and AfxEndThread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "ui/ui.h"

namespace afx_thread_test {

constexpr DWORD kGenerous = 60000;  // ms: a real wait that only a broken thread reaches

// The first three codes have an entry in the thread's map. WM_TEST_UNHANDLED has none, so posting
// it checks that a message nobody takes passes through the loop without a trace.
#define WM_TEST_ADD (WM_APP + 1)
#define WM_TEST_THROW (WM_APP + 2)
#define WM_TEST_QUIT (WM_APP + 3)
#define WM_TEST_UNHANDLED (WM_APP + 4)

std::vector<std::string> g_reports;
// Collects the error text in place of a user's answer, so the test can check what was reported for
// the exception that leaves OnThrow.
int capture_report(LPCSTR text, UINT, UINT) {
    g_reports.emplace_back(text ? text : "");
    return IDOK;
}

// What the thread saw; read by the test after the thread's handle is signalled.
struct Seen {
    // One entry per call, each closed by a semicolon, so a single string comparison checks both
    // the calls and their order.
    std::string log;
    LONG sum = 0;
    bool thread_was_current = false;
    DWORD init_thread = 0;
    // Manual-reset event, created and closed by the test and set by OnIdle on its last pass.
    HANDLE idle_done = nullptr;
    // The message map refers to this variable, not to a constant, so it must hold the registered
    // number before the thread dispatches its messages.
    UINT registered = 0;
};
// Has no lock: the test fills it before resuming the thread and reads the results only after the
// thread has ended.
Seen g_seen;

class CTestUiThread : public CWinThread {
    DECLARE_DYNCREATE(CTestUiThread)
public:
    BOOL InitInstance() override {
        g_seen.init_thread = GetCurrentThreadId();
        g_seen.log += "init;";
        return TRUE;
    }
    int ExitInstance() override {
        g_seen.log += "exit;";
        // The base class's result carries the WM_QUIT code, so the value given to PostQuitMessage
        // becomes the thread's exit code.
        return CWinThread::ExitInstance();
    }
    BOOL OnIdle(LONG lCount) override {
        // TRUE for counts 0 and 1 asks for another pass and FALSE for 2 stops them, which logs
        // idle0, idle1 and idle2. The event is set after the log entry, so whoever waits for it
        // knows the last pass is recorded.
        g_seen.log += "idle" + std::to_string(lCount) + ";";
        if (lCount == 2) SetEvent(g_seen.idle_done);
        return lCount < 2;
    }

protected:
    void OnAdd(WPARAM, LPARAM lParam) {
        g_seen.sum += static_cast<LONG>(lParam);
        g_seen.thread_was_current = AfxGetThread() == this;
        g_seen.log += "add;";
    }
    // Logs nothing itself; the file name is what the test looks for in the report.
    void OnThrow(WPARAM, LPARAM) { AfxThrowFileException(CFileException::diskFull, -1, "full.dat"); }
    void OnQuit(WPARAM wParam, LPARAM) { PostQuitMessage(static_cast<int>(wParam)); }
    void OnRegistered(WPARAM wParam, LPARAM) { g_seen.log += "registered:" + std::to_string(wParam) + ";"; }
    DECLARE_MESSAGE_MAP()
};

IMPLEMENT_DYNCREATE(CTestUiThread, CWinThread)

BEGIN_MESSAGE_MAP(CTestUiThread, CWinThread)
    ON_THREAD_MESSAGE(WM_TEST_ADD, OnAdd)
    ON_THREAD_MESSAGE(WM_TEST_THROW, OnThrow)
    ON_THREAD_MESSAGE(WM_TEST_QUIT, OnQuit)
    ON_REGISTERED_THREAD_MESSAGE(g_seen.registered, OnRegistered)
END_MESSAGE_MAP()

TEST(UiThreadTest, ThreadMessagesReachTheMapAndTheLoopSurvivesAThrowingHandler) {
    g_seen = Seen{};
    g_seen.idle_done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g_seen.registered = RegisterWindowMessage("AfxThreadTestRegistered");
    AFX_REPORT_ERROR_HOOK previous = AfxSetReportErrorHook(capture_report);

    // Starting suspended leaves time to clear m_bAutoDelete and queue messages before any of the
    // thread's code runs.
    CWinThread* thread = AfxBeginThread(RUNTIME_CLASS(CTestUiThread), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->IsKindOf(RUNTIME_CLASS(CTestUiThread)));
    // Otherwise the object would delete itself when the thread ends, while the test still needs
    // m_hThread and m_nThreadID. The test deletes it instead.
    thread->m_bAutoDelete = FALSE;
    // The queue is there before the thread runs: these wait for it.
    EXPECT_TRUE(thread->PostThreadMessage(WM_TEST_ADD, 0, 5));
    // Sits between the two additions, so the second one arrives only if the loop outlives the
    // exception.
    EXPECT_TRUE(thread->PostThreadMessage(WM_TEST_THROW, 0, 0));
    EXPECT_TRUE(thread->PostThreadMessage(WM_TEST_UNHANDLED, 0, 0));
    EXPECT_TRUE(thread->PostThreadMessage(g_seen.registered, 3, 0));
    EXPECT_TRUE(thread->PostThreadMessage(WM_TEST_ADD, 0, 7));
    // Both calls return the previous suspend count: 1 from the suspended start, then 2 after this
    // call. The second resume returns 1 and brings the count to 0, which lets the thread run.
    EXPECT_EQ(thread->SuspendThread(), 1u);  // counts while it waits at its start line
    EXPECT_EQ(thread->ResumeThread(), 2u);
    EXPECT_EQ(thread->ResumeThread(), 1u);

    // Quitting before the third idle pass could cut the expected log short, so WM_TEST_QUIT is
    // posted only after it.
    ASSERT_EQ(WaitForSingleObject(g_seen.idle_done, kGenerous), WAIT_OBJECT_0);
    EXPECT_TRUE(thread->PostThreadMessage(WM_TEST_QUIT, 23, 0));
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, kGenerous), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
    EXPECT_EQ(code, 23u);

    // The throwing and the unhandled message leave no entry, and the idle passes begin only once
    // the queue is empty.
    EXPECT_EQ(g_seen.log, "init;add;registered:3;add;idle0;idle1;idle2;exit;");
    EXPECT_EQ(g_seen.sum, 12);
    EXPECT_TRUE(g_seen.thread_was_current);
    EXPECT_EQ(g_seen.init_thread, thread->m_nThreadID);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find("full.dat"), std::string::npos) << g_reports[0];

    delete thread;
    CloseHandle(g_seen.idle_done);
    // The hook is restored only after the thread has ended, so its report cannot miss
    // capture_report.
    AfxSetReportErrorHook(previous);
}

class CRefusingThread : public CWinThread {
    DECLARE_DYNCREATE(CRefusingThread)
public:
    BOOL InitInstance() override { return FALSE; }
    // InitInstance answering FALSE skips the message loop, yet this still runs and its 17 becomes
    // the exit code.
    int ExitInstance() override { return 17; }
};
IMPLEMENT_DYNCREATE(CRefusingThread, CWinThread)

class CNotAThread : public CCmdTarget {
    DECLARE_DYNCREATE(CNotAThread)
};
IMPLEMENT_DYNCREATE(CNotAThread, CCmdTarget)

TEST(UiThreadTest, ARefusedStartEndsWithExitInstancesCodeAndBadClassesAreRefused) {
    CWinThread* thread = AfxBeginThread(RUNTIME_CLASS(CRefusingThread), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, kGenerous), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread->m_hThread, &code);
    EXPECT_EQ(code, 17u);
    delete thread;

    // CNotAThread can be created dynamically but does not derive from CWinThread, so the refusal
    // is about its base class.
    EXPECT_EQ(AfxBeginThread(RUNTIME_CLASS(CNotAThread)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(AfxBeginThread(RUNTIME_CLASS(CWinThread)), nullptr);  // not creatable
    EXPECT_EQ(AfxBeginThread(static_cast<AFX_THREADPROC>(nullptr), nullptr), nullptr);
}

// ---- worker threads ----

struct WorkerSeen {
    LPVOID param = nullptr;
    CWinThread* thread = nullptr;
    AFX_MODULE_STATE* state = nullptr;
    // Set by a destructor on the worker thread and read by the test after the wait.
    std::atomic<bool> unwound{false};
};
WorkerSeen g_worker;

UINT Worker(LPVOID param) {
    g_worker.param = param;
    g_worker.thread = AfxGetThread();
    g_worker.state = AfxGetModuleState();
    return 99;
}

// Its destructor runs only if the stack is unwound, which tells an orderly end from a thread that
// is simply cut off.
struct Unwinds {
    ~Unwinds() { g_worker.unwound = true; }
};

UINT EndingWorker(LPVOID) {
    Unwinds guard;
    // Does not return, so the function needs no return statement. 7 is the exit code, and FALSE
    // leaves the thread object for the test to delete.
    AfxEndThread(7, FALSE);
}

TEST(WorkerThreadTest, RunsWithItsParameterInTheStartersModuleState) {
    AFX_MODULE_STATE own(TRUE);
    // Makes own the current state for this scope. The worker must be started inside it to find the
    // same state through AfxGetModuleState.
    AFX_MANAGE_STATE(&own);
    // Only its address matters, as a value the worker could not report by chance. It stays alive
    // because the test waits for the thread.
    int marker = 0;
    CWinThread* thread = AfxBeginThread(Worker, &marker, THREAD_PRIORITY_BELOW_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    EXPECT_EQ(thread->GetThreadPriority(), THREAD_PRIORITY_BELOW_NORMAL);
    thread->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, kGenerous), WAIT_OBJECT_0);
    DWORD code = 0;
    // Passes the object itself, which converts to its thread handle.
    GetExitCodeThread(*thread, &code);
    EXPECT_EQ(code, 99u);
    EXPECT_EQ(g_worker.param, &marker);
    EXPECT_EQ(g_worker.thread, thread);
    EXPECT_EQ(g_worker.state, &own);
    EXPECT_EQ(thread->SuspendThread(), static_cast<DWORD>(-1));  // it ran: nothing to suspend
    delete thread;
}

TEST(WorkerThreadTest, AfxEndThreadEndsTheThreadAndUnwindsItsStack) {
    CWinThread* thread = AfxBeginThread(EndingWorker, nullptr, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, kGenerous), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread->m_hThread, &code);
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(g_worker.unwound);
    delete thread;
}

}  // namespace afx_thread_test
