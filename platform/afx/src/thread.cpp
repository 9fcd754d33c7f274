// CWinThread and AfxBeginThread: the thread's start (queue first, then the start line), its
// message loop with idle processing, and its end.
#include "afx/thread.h"

#include <condition_variable>
#include <mutex>

#include "afx/app.h"
#include "afx/exception.h"
#include "afx/module_state.h"
#include "afx/resource_ids.h"
#include "base/errors.h"
#include "afx/wnd.h"
#include "handle_map.h"
#include "module_internal.h"
#include "ui/message.h"
#include "ui/paint.h"

namespace {

// Runs threads as CWinThread objects, from start to self-deletion. CreateThread shares a
// StartBlock with the new thread, which makes its message queue, reports that, and waits at the
// start line until the suspend count is 0. Then it runs either a worker function or InitInstance
// and the message loop, where each message is pre-translated and dispatched under an exception
// guard and idle passes fill the gaps. This pointer names the current thread's object from entry
// until just before deletion; AfxGetThread falls back to the application object where it is null.
thread_local CWinThread* t_thread = nullptr;

}  // namespace

// What the starter and the new thread share until the thread passes its start line.
struct CWinThread::StartBlock {
    CWinThread* thread = nullptr;
    AFX_MODULE_STATE* module_state = nullptr;
    // Guards queue_made, suspend_count and passed. The one condition variable serves both
    // directions: the starter waits for the queue, the new thread for its release.
    std::mutex m;
    std::condition_variable cv;
    bool queue_made = false;  // the thread has its message queue
    DWORD suspend_count = 1;  // the thread waits at its start line while above 0
    bool passed = false;      // the thread has passed its start line
};

namespace rwd::afx {

namespace {

// Runs the thread's body: the worker function, or InitInstance / Run / ExitInstance.
UINT run_thread_body(CWinThread* pThread) {
    if (pThread->m_pfnThreadProc) return pThread->m_pfnThreadProc(pThread->m_pThreadParams);
    // A failed InitInstance skips the loop but still gets its ExitInstance; on the normal path Run
    // calls ExitInstance itself.
    if (!pThread->InitInstance()) return static_cast<UINT>(pThread->ExitInstance());
    return static_cast<UINT>(pThread->Run());
}

DWORD thread_entry(LPVOID parameter) {
    auto* start = static_cast<CWinThread::StartBlock*>(parameter);
    CWinThread* pThread = start->thread;
    // The starter's module state, captured in CreateThread, has to be in place before any of the
    // body runs.
    AfxSetModuleState(start->module_state);
    t_thread = pThread;
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the thread's queue
    {
        std::unique_lock<std::mutex> lock(start->m);
        // CreateThread returns only after this, so its caller can post thread messages at once,
        // even to a thread still held at the start line.
        start->queue_made = true;
        start->cv.notify_all();
        start->cv.wait(lock, [&] { return start->suspend_count == 0; });
        // Set under the same lock as the wait, so no SuspendThread can slip in between. The lock
        // must end with this scope, because the block is freed along with the thread object.
        start->passed = true;
    }
    MSG none{};
    // The exit code stays 0xFFFFFFFF unless the body returns normally.
    UINT result = static_cast<UINT>(-1);
    guarded_dispatch(none, [&]() -> LRESULT {
        result = run_thread_body(pThread);
        return 0;
    });
    // Cleared before Delete, which may free the object. With auto-delete off the destructor does
    // not run here, so this line is what clears it. Afterwards only the local result is used.
    t_thread = nullptr;
    pThread->Delete();
    return result;
}

}  // namespace

LRESULT process_dispatch_exception(CException* e, const MSG& msg) {
    LRESULT result = 0;
    if (CWinThread* thread = AfxGetThread()) {
        result = thread->ProcessWndProcException(e, &msg);
    } else {
        // No thread object: the same rules as CWinThread's.
        CWinThread rules;
        // The temporary object starts no thread and owns no handle, so its destructor has nothing
        // to close.
        result = rules.CWinThread::ProcessWndProcException(e, &msg);
    }
    // The exception is used up here on both paths; the caller must not touch it afterwards.
    e->Delete();
    return result;
}

}  // namespace rwd::afx

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

void CWinThread::CommonConstruct() {
    m_pMainWnd = nullptr;
    m_pActiveWnd = nullptr;
    // By default the object deletes itself when its thread ends, so it must come from new unless
    // the flag is cleared first.
    m_bAutoDelete = TRUE;
    m_hThread = nullptr;
    m_nThreadID = 0;
    m_msgCur = MSG{};
    m_nPriority = THREAD_PRIORITY_NORMAL;
    m_pStart = nullptr;
    m_ptCursorLast = POINT{};
    m_nMsgLast = 0;
}

CWinThread::CWinThread() : m_pfnThreadProc(nullptr), m_pThreadParams(nullptr) { CommonConstruct(); }

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam) {
    CommonConstruct();
}

CWinThread::~CWinThread() {
    // Only a handle obtained by this object's CreateThread comes with a start block; any other
    // m_hThread is left open.
    if (m_hThread && m_pStart) CloseHandle(m_hThread);
    delete m_pStart;
    if (t_thread == this) t_thread = nullptr;
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    // One object starts at most one thread. Both members are set only after the platform call
    // succeeds, so a failed start may be repeated.
    if (m_hThread || m_pStart) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* start = new StartBlock;
    start->thread = this;
    start->module_state = AfxGetModuleState();
    DWORD id = 0;
    // The platform thread always starts at once; CREATE_SUSPENDED is this object's start line.
    HANDLE h = ::CreateThread(lpSecurityAttrs, nStackSize, rwd::afx::thread_entry, start,
                              dwCreateFlags & ~static_cast<DWORD>(CREATE_SUSPENDED), &id);
    if (!h) {
        delete start;
        return FALSE;
    }
    // Stored while the new thread is still held at its start line, so its body finds the handle
    // and id already set.
    m_pStart = start;
    m_hThread = h;
    m_nThreadID = id;
    std::unique_lock<std::mutex> lock(start->m);
    start->cv.wait(lock, [&] { return start->queue_made; });
    if (!(dwCreateFlags & CREATE_SUSPENDED)) {
        start->suspend_count = 0;
        start->cv.notify_all();
    }
    return TRUE;
}

int CWinThread::GetThreadPriority() { return m_nPriority; }

// Records the level for GetThreadPriority and does not touch a platform thread, so it works before
// CreateThread. An unlisted value, such as 5, fails and keeps the old level.
BOOL CWinThread::SetThreadPriority(int nPriority) {
    switch (nPriority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        m_nPriority = nPriority;
        return TRUE;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

DWORD CWinThread::SuspendThread() {
    if (!m_pStart) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard<std::mutex> lock(m_pStart->m);
    // Only a thread still held at its start line can be suspended further. Once the count has
    // reached 0 the release is final, even if the thread has not woken yet.
    if (m_pStart->passed || m_pStart->suspend_count == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return static_cast<DWORD>(-1);
    }
    // Returns the count before the call, as ResumeThread does. From a suspended start, this
    // returns 1 and leaves 2; two resumes then return 2 and 1, and the second releases the thread.
    return m_pStart->suspend_count++;
}

DWORD CWinThread::ResumeThread() {
    if (!m_pStart) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard<std::mutex> lock(m_pStart->m);
    DWORD previous = m_pStart->suspend_count;
    if (previous > 0 && --m_pStart->suspend_count == 0) m_pStart->cv.notify_all();
    return previous;
}

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostThreadMessage(m_nThreadID, message, wParam, lParam);
}

CWnd* CWinThread::GetMainWnd() { return m_pActiveWnd ? m_pActiveWnd : m_pMainWnd; }

// The base class declines to run a loop; a message-loop thread needs an override that returns
// TRUE.
BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::Run() {
    BOOL bIdle = TRUE;
    LONG lIdleCount = 0;
    for (;;) {
        // Idle passes while nothing is queued.
        while (bIdle && !::PeekMessage(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE)) {
            // With the base OnIdle an empty queue gives pass 0 (TRUE) and pass 1 (FALSE); then
            // PumpMessage blocks until a message arrives.
            if (!OnIdle(lIdleCount++)) bIdle = FALSE;
        }
        do {
            if (!PumpMessage()) return ExitInstance();
            // Only a message that counts as activity starts a new idle round from pass 0.
            if (IsIdleMessage(&m_msgCur)) {
                bIdle = TRUE;
                lIdleCount = 0;
            }
        } while (::PeekMessage(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWinThread::PumpMessage() {
    BOOL got = ::GetMessage(&m_msgCur, nullptr, 0, 0);
    if (got == 0) return FALSE;
    // A failing GetMessage becomes a quit with code -1, so the loop ends instead of spinning on
    // the error.
    if (got == -1) {
        m_msgCur = MSG{};
        m_msgCur.message = WM_QUIT;
        m_msgCur.wParam = static_cast<WPARAM>(-1);
        return FALSE;
    }
    // Never dispatched; back in Run it counts as an idle message and so restarts the idle passes.
    if (m_msgCur.message == WM_KICKIDLE) return TRUE;
    // A handler may run a nested loop that overwrites m_msgCur, so dispatch works on a copy.
    MSG msg = m_msgCur;
    rwd::afx::guarded_dispatch(msg, [&]() -> LRESULT {
        if (!PreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
        return 0;
    });
    return TRUE;
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) {
    if (!pMsg) return FALSE;
    // Messages posted to the thread itself have no window and go to the thread's own handlers.
    if (pMsg->hwnd == nullptr) return DispatchThreadMessageEx(pMsg);
    // The window chain from the message's window up to its top-level window (or the main window).
    CWnd* pMainWnd = AfxGetMainWnd();
    HWND hMain = pMainWnd ? pMainWnd->m_hWnd : nullptr;
    // Only a main window of this thread takes part (its object is this thread's).
    if (hMain && GetWindowThreadProcessId(hMain, nullptr) != GetCurrentThreadId()) hMain = nullptr;
    if (CWnd::WalkPreTranslateTree(hMain, pMsg)) return TRUE;
    // A message of another top-level window (a modeless dialog): the main window gets a last chance.
    if (!hMain) return FALSE;
    // GetAncestor may change the last error, which is put back when it finds no root.
    const DWORD error = GetLastError();
    const HWND root = GetAncestor(pMsg->hwnd, GA_ROOT);
    // The walk above has already offered the message to the main window, so it is not asked twice.
    if (root == hMain) return FALSE;
    if (!root) {
        // No window (the last error stays as it was), or the desktop, which has no root.
        SetLastError(error);
        if (!IsWindow(pMsg->hwnd)) return FALSE;
    }
    return pMainWnd->PreTranslateMessage(pMsg);
}

BOOL CWinThread::OnIdle(LONG lCount) {
    if (lCount <= 0) {
        // Pass 0: command-UI updates of the main window and everything in it.
        CWnd* pMainWnd = m_pMainWnd;
        // A missing, hidden or destroyed main window, or one of another thread, skips the updates,
        // but pass 1 is still requested.
        if (pMainWnd && pMainWnd->m_hWnd && IsWindow(pMainWnd->m_hWnd) && IsWindowVisible(pMainWnd->m_hWnd) &&
            GetWindowThreadProcessId(pMainWnd->m_hWnd, nullptr) == GetCurrentThreadId()) {
            AfxCallWndProc(pMainWnd, pMainWnd->m_hWnd, WM_IDLEUPDATECMDUI, TRUE, 0);
            pMainWnd->SendMessageToDescendants(WM_IDLEUPDATECMDUI, TRUE, 0, TRUE, TRUE);
        }
        return TRUE;
    }
    if (lCount == 1) CWnd::DeleteTempMap();  // pass 1: the temporary objects go
    return FALSE;
}

BOOL CWinThread::IsIdleMessage(MSG* pMsg) {
    constexpr UINT kNcMouseMove = 0x00A0;
    constexpr UINT kSysTimer = 0x0118;
    // Two WM_MOUSEMOVE messages at (10, 20) in a row give TRUE, then FALSE. A switch between
    // client and non-client moves counts as new even at the same point.
    if (pMsg->message == WM_MOUSEMOVE || pMsg->message == kNcMouseMove) {
        // A move to where the cursor already was changes nothing.
        if (m_nMsgLast == pMsg->message && m_ptCursorLast.x == pMsg->pt.x && m_ptCursorLast.y == pMsg->pt.y)
            return FALSE;
        m_ptCursorLast = pMsg->pt;
        m_nMsgLast = pMsg->message;
        return TRUE;
    }
    return pMsg->message != WM_PAINT && pMsg->message != kSysTimer;
}

// After the loop m_msgCur holds WM_QUIT, so PostQuitMessage(3) yields 3.
int CWinThread::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

// Picks the value the interrupted message returns, 0 unless a case below applies, and reports the
// error. pMsg may be null; e is not deleted here and stays with the caller.
LRESULT CWinThread::ProcessWndProcException(CException* e, const MSG* pMsg) {
    LRESULT result = 0;
    if (pMsg && pMsg->message == WM_CREATE) result = -1;  // the creation fails
    if (pMsg && pMsg->message == WM_PAINT) ::ValidateRect(pMsg->hwnd, nullptr);  // so that WM_PAINT does not come back at once
    if (pMsg && pMsg->message == WM_COMMAND && pMsg->lParam == 0) result = TRUE;  // the command counts as handled
    if (e->IsKindOf(RUNTIME_CLASS(CMemoryException))) {
        e->ReportError(MB_ICONEXCLAMATION | MB_SYSTEMMODAL, AFX_IDP_FAILED_MEMORY_ALLOC);
    } else if (!e->IsKindOf(RUNTIME_CLASS(CUserException))) {
        // A CUserException was shown to the user already.
        e->ReportError(MB_ICONSTOP, AFX_IDP_INTERNAL_FAILURE);
    }
    return result;
}

void CWinThread::Delete() {
    // The object may be gone after this call, so callers must not use it again.
    if (m_bAutoDelete) delete this;
}

// ---- starting and ending threads ----------------------------------------------------------------

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    if (!pfnThreadProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* pThread = new CWinThread(pfnThreadProc, pParam);
    if (!pThread->SetThreadPriority(nPriority) ||
        !pThread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
        DWORD error = GetLastError();
        // Nothing runs that could delete the object later, so deletion is forced; the error code
        // is saved around it because the destructor may change it.
        pThread->m_bAutoDelete = TRUE;
        pThread->Delete();
        SetLastError(error);
        return nullptr;
    }
    // Once resumed, the thread may end and delete the object at any moment. A caller that needs
    // the pointer should start suspended and clear m_bAutoDelete before resuming.
    if (!(dwCreateFlags & CREATE_SUSPENDED)) pThread->ResumeThread();
    return pThread;
}

CWinThread* AfxBeginThread(CRuntimeClass* pThreadClass, int nPriority, UINT nStackSize, DWORD dwCreateFlags,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    // The class must derive from CWinThread and be creatable at run time, as CreateObject depends
    // on its factory function.
    if (!pThreadClass || !pThreadClass->IsDerivedFrom(RUNTIME_CLASS(CWinThread)) || !pThreadClass->m_pfnCreateObject) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* pThread = static_cast<CWinThread*>(pThreadClass->CreateObject());
    if (!pThread) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    pThread->m_pThreadParams = nullptr;
    if (!pThread->SetThreadPriority(nPriority) ||
        !pThread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
        DWORD error = GetLastError();
        // The class's constructor may have turned auto-delete off, which would leave the unstarted
        // object behind.
        pThread->m_bAutoDelete = TRUE;
        pThread->Delete();
        SetLastError(error);
        return nullptr;
    }
    if (!(dwCreateFlags & CREATE_SUSPENDED)) pThread->ResumeThread();
    return pThread;
}

BOOL AfxPreTranslateMessage(MSG* pMsg) {
    if (CWinThread* pThread = AfxGetThread()) return pThread->PreTranslateMessage(pMsg);
    if (!pMsg || !pMsg->hwnd) return FALSE;
    // Without a thread object there is no main window to stop at, so the walk gets a null one.
    return CWnd::WalkPreTranslateTree(nullptr, pMsg);
}

CWinThread* AfxGetThread() {
    if (t_thread) return t_thread;
    return AfxGetApp();
}

void AfxEndThread(UINT nExitCode, BOOL bDelete) {
    // Reads t_thread, not AfxGetThread, whose fallback could hand over the application object for
    // deletion.
    CWinThread* pThread = t_thread;
    t_thread = nullptr;
    if (pThread && bDelete) pThread->Delete();
    // Does not return, so the cleanup at the end of thread_entry is skipped; that is why the
    // pointer and the object are dealt with above.
    ExitThread(nExitCode);
}
