// CWinThread: worker threads (a function run on a thread of its own) and user-interface threads
// (an object whose InitInstance, message loop with idle processing, and ExitInstance run on the
// thread, thread messages reaching its message map), started with AfxBeginThread.
//
// Decisions:
// - The thread makes its message queue before the starter gets control back, so that
//   PostThreadMessage right after AfxBeginThread / CreateThread works, even for a thread created
//   suspended: such a thread has started, made its queue and waits at its start line until
//   ResumeThread (of this object) brings its suspend count to 0; then InitInstance or the thread
//   function runs. SuspendThread only counts up while the thread still waits there (a running
//   thread cannot be stopped from outside: (DWORD)-1, ERROR_NOT_SUPPORTED).
// - Priorities are kept and read back but do not change scheduling (the platform layer has none).
// - The thread starts in the module state that was current where it was started.
// - m_pMainWnd and m_pActiveWnd are CWnd pointers; CWnd is declared here only and defined by the
//   window classes, which also extend PreTranslateMessage to a window's chain and OnIdle to the
//   command-UI update of the main window. Until then PreTranslateMessage handles thread messages
//   (DispatchThreadMessageEx) and OnIdle has nothing to do.
// - A handler that throws during the loop is reported through ProcessWndProcException (the
//   exception's ReportError; a CUserException silently) and the loop goes on.
// - GetMessage failing (-1) ends the loop as WM_QUIT would, with exit code -1.
// - AfxEndThread ends the calling thread at once (its stack unwinds, destructors run), deleting its
//   CWinThread when m_bAutoDelete is set. After a thread ends its m_hThread stays valid until the
//   object is deleted (the destructor closes it); with m_bAutoDelete the object goes when the
//   thread ends, so a starter that waits on the handle turns m_bAutoDelete off first.
#pragma once

#include "afx/cmdtarget.h"
#include "base/sync.h"
#include "base/types.h"
#include "ui/ui_types.h"

class CWnd;  // the window classes define it
class CException;

#ifndef THREAD_PRIORITY_NORMAL
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#endif

// Posted to a thread to make its loop run an idle pass; it is not dispatched.
#define WM_KICKIDLE 0x036A

using AFX_THREADPROC = UINT (*)(LPVOID pParam);

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread();
    CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
    ~CWinThread() override;

    // Starts the thread (CREATE_SUSPENDED: it waits at its start line until ResumeThread). FALSE
    // when no thread could be made (the last error says why) or this object already has one.
    BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

    CWnd* m_pMainWnd;
    CWnd* m_pActiveWnd;
    BOOL m_bAutoDelete;  // delete the object when the thread ends (TRUE by default)
    HANDLE m_hThread;
    DWORD m_nThreadID;
    operator HANDLE() const { return m_hThread; }

    int GetThreadPriority();
    BOOL SetThreadPriority(int nPriority);
    DWORD SuspendThread();
    DWORD ResumeThread();  // the previous suspend count, (DWORD)-1 when there is no thread
    BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam);

    virtual CWnd* GetMainWnd();

    // The user-interface thread's life: InitInstance (FALSE: ExitInstance at once), Run, ExitInstance.
    virtual BOOL InitInstance();
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    virtual BOOL PumpMessage();
    // lCount counts the idle calls since the last message; TRUE asks for another call.
    virtual BOOL OnIdle(LONG lCount);
    virtual BOOL IsIdleMessage(MSG* pMsg);
    virtual int ExitInstance();
    // What happens to a class-library exception a handler let out while pMsg was dispatched;
    // returns the message's result. The caller deletes the exception.
    virtual LRESULT ProcessWndProcException(CException* e, const MSG* pMsg);
    // Deletes the object when m_bAutoDelete is set.
    virtual void Delete();

    MSG m_msgCur;  // the message being handled
    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pThreadParams;

    // The thread's start, for the class library's own use.
    struct StartBlock;

protected:
    void CommonConstruct();

private:
    int m_nPriority;
    StartBlock* m_pStart;
    POINT m_ptCursorLast;  // the last mouse move, for IsIdleMessage
    UINT m_nMsgLast;
};

// A worker thread running pfnThreadProc(pParam), or a user-interface thread of class pThreadClass
// (made with its CreateObject; it must derive from CWinThread). NULL when the thread cannot be
// made (or the class is not a creatable CWinThread).
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
CWinThread* AfxBeginThread(CRuntimeClass* pThreadClass, int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

// A message through the calling thread's PreTranslateMessage chain (CWinThread::PreTranslateMessage
// of its thread object; the window walk alone when there is none). TRUE: taken.
BOOL AfxPreTranslateMessage(MSG* pMsg);

// The calling thread's CWinThread (the application object on a thread that has none of its own).
CWinThread* AfxGetThread();
// Ends the calling thread with nExitCode; its CWinThread is deleted when auto-delete and bDelete.
[[noreturn]] void AfxEndThread(UINT nExitCode, BOOL bDelete = TRUE);
