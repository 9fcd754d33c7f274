// CServiceBase: turns a program into a Windows NT service of its own process. It runs the service
// control dispatcher, registers the control handler, reports the start-up checkpoints, calls the
// derived class's start and stop work and keeps the service's status. One object per process.
//
// Two run modes, which differ in the service thread's wait and in the stop:
// - EventWait: the service thread waits for the stop event. The handler (main thread) reports
//   STOP_PENDING checkpoint 1, runs Stop and sets the event; the service thread then reports the final
//   STOPPED with the recorded error.
// - MessageLoop: the service thread retrieves and dispatches its messages (no translation), so a
//   derived class may own windows there. The handler reports STOP_PENDING checkpoint 1, marks the
//   service stopping and posts kStopMessage to the service thread; the service thread runs Stop (which
//   may report further STOP_PENDING checkpoints through SetStatus while it drains), reports the final
//   STOPPED, ends its loop and posts WM_QUIT (exit code 0) to the main thread, whose application loop
//   then ends after Run has returned. A Stop that takes long therefore never holds the manager's control.
//   A service that stops without a stop control (a failed start) posts the same WM_QUIT after its
//   final STOPPED, so that the application's loop never outlives the service.
//
// Decisions:
// - SIGTERM takes the stop control's path: a watcher thread calls the handler with
//   SERVICE_CONTROL_STOP (the handler's calls are serialised). A SIGTERM before the handler is
//   registered ends the process with status 0.
// - LogEvent(type, step, error) writes one line, "<name>: <step> failed: error <N>: <system text>",
//   through the log function given at construction (default: standard error, which the manager
//   appends to the machine's log/services.log). A failed Init that logged nothing of its own gets
//   the line "<name>: Init failed: ...".
// - A failed handler registration or a failed RUNNING report ends the process with status 1 once it
//   is logged: no STOPPED is reported (the manager then records the process's end, 1067), and the
//   dispatcher cannot return without a STOPPED.
// - SetServiceSpecificError(code) records a service-specific code beside the Win32 error: the final
//   STOPPED then carries ERROR_SERVICE_SPECIFIC_ERROR (1066) and the code.
// - Run returns after the service thread has ended entirely (its per-thread state freed), waiting up
//   to 30 s for it after the final STOPPED: the program's end never frees what that thread still uses.
// - Run returns TRUE after a service life, FALSE (error recorded and logged) when the dispatcher
//   could not start, for example in a program not started by a service control manager (1063).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "base/types.h"
#include "services/winsvc.h"

class CServiceBase {
public:
    enum class Mode { EventWait, MessageLoop };
    using LogFunction = std::function<void(const std::string& line)>;

    // The thread message that asks the service thread to stop (MessageLoop mode).
    static constexpr UINT kStopMessage = 0x8000 + 0x5B0;  // WM_APP + 0x5B0

    CServiceBase(const char* name, DWORD controls_accepted, DWORD wait_hint, Mode mode = Mode::EventWait,
                 LogFunction log = {});
    CServiceBase(const CServiceBase&) = delete;
    CServiceBase& operator=(const CServiceBase&) = delete;
    virtual ~CServiceBase();

    virtual BOOL Run();
    virtual BOOL Init() = 0;
    virtual BOOL Stop() = 0;
    virtual void OnStart(DWORD argc, LPSTR* argv);
    virtual void OnControl(DWORD control);
    virtual void OnPause();
    virtual void OnContinue();

    static void ServiceMain(DWORD argc, LPSTR* argv);
    static void Handler(DWORD control);

    BOOL SetStatus(DWORD state, DWORD win32_exit, DWORD checkpoint, DWORD wait_hint, DWORD specific_exit);
    void SignalStop();
    void LogEvent(WORD type, const char* step, DWORD error);

    void SetError(DWORD error) { m_dwError = error; }
    void SetServiceSpecificError(DWORD code) { m_dwSpecificError = code; }
    DWORD GetError() const { return m_dwError; }
    DWORD GetState() const { return m_dwState; }
    bool IsRunning() const { return m_bRunning; }
    bool IsPaused() const { return m_bPaused; }
    const std::string& GetName() const { return m_name; }
    Mode GetMode() const { return m_mode; }
    DWORD GetWaitHint() const { return m_dwWaitHint; }

    // A test seam: the next RUNNING report fails as a lost connection would.
    void FailNextRunningReport() { m_failRunning = true; }

protected:
    HANDLE m_hStopEvent = nullptr;
    DWORD m_dwControlsAccepted;
    std::atomic<DWORD> m_dwState{SERVICE_START_PENDING};
    std::atomic<DWORD> m_dwError{0};
    std::atomic<DWORD> m_dwSpecificError{0};
    DWORD m_dwWaitHint;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bPaused{false};
    std::atomic<SERVICE_STATUS_HANDLE> m_hStatus{0};
    SERVICE_TABLE_ENTRY m_DispatchTable[2]{};
    std::string m_name;

private:
    static void ServiceLife(DWORD argc, LPSTR* argv);  // the service thread's work, on a thread ServiceMain joins
    void RecordFailure(const char* step);
    bool LoopMessages();  // true when it ended by a stop (the final report made)
    void StopOnServiceThread();

    Mode m_mode;
    LogFunction m_log;
    char m_tableName[256]{};
    std::recursive_mutex m_handlerLock;
    std::atomic<DWORD> m_mainThread{0};
    std::atomic<DWORD> m_serviceThread{0};
    std::atomic<bool> m_failRunning{false};
    std::atomic<unsigned> m_logged{0};  // LogEvent lines written
};
