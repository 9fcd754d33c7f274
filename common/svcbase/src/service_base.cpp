// The service base class: the dispatcher, the handler, the start-up checkpoints and the two ways a
// service thread waits for its stop.
#include "svcbase/service_base.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/message.h"
#include "base/sync.h"
#include "base/win32.h"
#include "ui/message.h"
#include "ui/ui_constants.h"

namespace {

constexpr WORD kErrorEvent = 1;  // EVENTLOG_ERROR_TYPE

CServiceBase* g_service = nullptr;  // the process's one service object

// The service thread's end, all of it: its per-thread state (a library's, freed by the thread's own
// exit handlers) included. Run waits for it, so that the program never ends under a service thread
// that is still ending.
std::mutex g_ended_lock;
std::condition_variable g_ended_wake;
bool g_service_thread_live = false;
constexpr auto kServiceThreadEndWait = std::chrono::seconds(30);  // a thread that never ends: the program goes on

// SIGTERM reaches the handler through this pipe (a handler may only write()).
int g_signal_pipe[2] = {-1, -1};

void on_sigterm(int) {
    const char c = 'T';
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &c, 1);
}

void watch_sigterm() {
    if (g_signal_pipe[0] >= 0) return;
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = on_sigterm;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    std::thread([] {
        char c;
        while (::read(g_signal_pipe[0], &c, 1) == 1) {
            CServiceBase* s = g_service;
            if (!s) continue;
            if (!s->IsRunning() && s->GetState() == SERVICE_STOPPED) continue;  // already stopping
            CServiceBase::Handler(SERVICE_CONTROL_STOP);
        }
    }).detach();
}

}  // namespace

CServiceBase::CServiceBase(const char* name, DWORD controls_accepted, DWORD wait_hint, Mode mode, LogFunction log)
    : m_dwControlsAccepted(controls_accepted), m_dwWaitHint(wait_hint), m_name(name ? name : ""), m_mode(mode),
      m_log(std::move(log)) {
    if (!m_log)
        m_log = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        };
    g_service = this;
}

CServiceBase::~CServiceBase() {
    if (g_service == this) g_service = nullptr;
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
}

void CServiceBase::OnStart(DWORD, LPSTR*) {}
void CServiceBase::OnControl(DWORD) {}
void CServiceBase::OnPause() {}
void CServiceBase::OnContinue() {}

BOOL CServiceBase::Run() {
    std::snprintf(m_tableName, sizeof m_tableName, "%s", m_name.c_str());
    m_DispatchTable[0].lpServiceName = m_tableName;
    m_DispatchTable[0].lpServiceProc = &CServiceBase::ServiceMain;
    m_DispatchTable[1] = SERVICE_TABLE_ENTRY{};
    m_mainThread = GetCurrentThreadId();
    if (m_mode == Mode::MessageLoop) {
        // The main thread's queue, so that the service thread's quit message has somewhere to go.
        MSG msg;
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
    watch_sigterm();
    if (!StartServiceCtrlDispatcher(m_DispatchTable)) {
        RecordFailure("StartServiceCtrlDispatcher");
        return FALSE;
    }
    // The final STOPPED came from the service thread just before it ends.
    std::unique_lock<std::mutex> l(g_ended_lock);
    g_ended_wake.wait_for(l, kServiceThreadEndWait, [] { return !g_service_thread_live; });
    return TRUE;
}

void CServiceBase::RecordFailure(const char* step) {
    m_dwError = GetLastError();
    LogEvent(kErrorEvent, step, m_dwError);
}

void CServiceBase::LogEvent(WORD, const char* step, DWORD error) {
    ++m_logged;
    std::string text(rwd::base::system_message_text(error));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    char head[400];
    std::snprintf(head, sizeof head, "%s: %s failed: error %lu", m_name.c_str(), step ? step : "",
                  static_cast<unsigned long>(error));
    m_log(text.empty() ? std::string(head) : std::string(head) + ": " + text);
}

BOOL CServiceBase::SetStatus(DWORD state, DWORD win32_exit, DWORD checkpoint, DWORD wait_hint, DWORD specific_exit) {
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : m_dwControlsAccepted;
    s.dwWin32ExitCode = specific_exit ? ERROR_SERVICE_SPECIFIC_ERROR : win32_exit;
    s.dwServiceSpecificExitCode = specific_exit;
    s.dwCheckPoint = checkpoint;
    s.dwWaitHint = wait_hint;
    BOOL ok;
    if (state == SERVICE_RUNNING && m_failRunning.exchange(false)) {
        SetLastError(ERROR_INVALID_HANDLE);
        ok = FALSE;
    } else {
        ok = SetServiceStatus(m_hStatus, &s);
    }
    if (!ok) {
        RecordFailure("SetServiceStatus");
        SignalStop();
        return FALSE;
    }
    return TRUE;
}

void CServiceBase::SignalStop() {
    m_bRunning = false;
    m_dwState = SERVICE_STOPPED;
    if (m_hStopEvent) SetEvent(m_hStopEvent);
}

// The service's life runs on a thread of its own that this one joins: a joined thread has run its exit
// handlers, which free what libraries keep per thread (a random generator's state, for one), before
// Run may return and the program end.
void CServiceBase::ServiceMain(DWORD argc, LPSTR* argv) {
    {
        std::lock_guard<std::mutex> l(g_ended_lock);
        g_service_thread_live = true;
    }
    std::thread([argc, argv] { ServiceLife(argc, argv); }).join();
    std::lock_guard<std::mutex> l(g_ended_lock);
    g_service_thread_live = false;
    g_ended_wake.notify_all();
}

void CServiceBase::ServiceLife(DWORD argc, LPSTR* argv) {
    CServiceBase* self = g_service;
    if (!self) return;
    if (self->m_mode == Mode::MessageLoop) {
        MSG msg;  // this thread's queue, before the handler can post to it
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }
    self->m_serviceThread = GetCurrentThreadId();
    {
        std::lock_guard<std::recursive_mutex> g(self->m_handlerLock);
        self->m_hStatus = RegisterServiceCtrlHandler(self->m_name.c_str(), &CServiceBase::Handler);
    }
    if (!self->m_hStatus) {
        self->RecordFailure("RegisterServiceCtrlHandler");
        self->SignalStop();
        ExitProcess(1);  // no status can be reported: the manager records the end
    }
    const DWORD hint = self->m_dwWaitHint;
    bool stopped = false;  // the final STOPPED is reported already
    [&] {
        if (!self->SetStatus(SERVICE_START_PENDING, 0, 1, hint, 0)) return;
        self->m_hStopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        if (!self->m_hStopEvent) {
            self->RecordFailure("CreateEvent");
            self->SignalStop();
            return;
        }
        if (!self->SetStatus(SERVICE_START_PENDING, 0, 2, hint, 0)) return;
        self->OnStart(argc, argv);
        if (!self->SetStatus(SERVICE_START_PENDING, 0, 3, hint, 0)) return;
        const unsigned logged = self->m_logged;
        if (!self->Init()) {
            if (self->m_logged == logged) self->LogEvent(kErrorEvent, "Init", self->m_dwError);  // none of its own
            return;
        }
        {
            // A stop that came during the start (SIGTERM) has set the state: report no RUNNING then.
            std::lock_guard<std::recursive_mutex> g(self->m_handlerLock);
            if (self->m_dwState == SERVICE_STOPPED) {
                if (self->m_mode == Mode::MessageLoop) {
                    self->StopOnServiceThread();  // the handler left Stop to this thread
                    stopped = true;
                }
                return;
            }
            self->m_bRunning = true;
            if (!self->SetStatus(SERVICE_RUNNING, 0, 0, 0, 0)) ExitProcess(1);  // no STOPPED: see the header
            self->m_dwState = SERVICE_RUNNING;
        }
        if (self->m_mode == Mode::MessageLoop)
            stopped = self->LoopMessages();
        else
            WaitForSingleObject(self->m_hStopEvent, INFINITE);
    }();
    if (stopped) return;
    // Once STOPPED is reported the dispatcher returns and the program may end the service object:
    // what the end needs of it is read first.
    const bool loop = self->m_mode == Mode::MessageLoop;
    const DWORD main_thread = self->m_mainThread;
    self->SetStatus(SERVICE_STOPPED, self->m_dwError, 0, 0, self->m_dwSpecificError);
    // A service that ended without a stop control (a failed start): the application's loop ends too.
    if (loop) PostThreadMessage(main_thread, WM_QUIT, 0, 0);
}

bool CServiceBase::LoopMessages() {
    MSG msg;
    for (;;) {
        const BOOL got = GetMessage(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) return false;
        if (!msg.hwnd && msg.message == kStopMessage) {
            StopOnServiceThread();
            return true;
        }
        DispatchMessage(&msg);
    }
}

void CServiceBase::StopOnServiceThread() {
    Stop();
    SetStatus(SERVICE_STOPPED, m_dwError, 0, 0, m_dwSpecificError);
    PostThreadMessage(m_mainThread, WM_QUIT, 0, 0);
}

void CServiceBase::Handler(DWORD control) {
    CServiceBase* self = g_service;
    if (!self) return;
    std::lock_guard<std::recursive_mutex> g(self->m_handlerLock);
    if (!self->m_hStatus) ExitProcess(0);  // a SIGTERM before the service has a status
    const DWORD hint = self->m_dwWaitHint;
    switch (control) {
    case SERVICE_CONTROL_STOP:
        if (self->m_dwState == SERVICE_STOPPED && !self->m_bRunning) {
            // Already stopping (a second stop, or SIGTERM after the control).
            return;
        }
        self->SetStatus(SERVICE_STOP_PENDING, 0, 1, hint, 0);
        if (self->m_mode == Mode::MessageLoop) {
            const bool was_running = self->m_bRunning;
            self->m_bRunning = false;
            self->m_dwState = SERVICE_STOPPED;
            // The service thread runs Stop and the final report; before RUNNING there is no loop yet,
            // and the thread sees the stopped state instead.
            if (was_running) PostThreadMessage(self->m_serviceThread, kStopMessage, 0, 0);
        } else {
            self->m_bRunning = false;
            self->m_dwState = SERVICE_STOPPED;
            self->Stop();
            self->SignalStop();
        }
        break;
    case SERVICE_CONTROL_PAUSE:
        if (self->m_bRunning && !self->m_bPaused && self->SetStatus(SERVICE_PAUSE_PENDING, 0, 1, hint, 0)) {
            self->m_bPaused = true;
            self->OnPause();
            self->m_dwState = SERVICE_PAUSED;
        }
        break;
    case SERVICE_CONTROL_CONTINUE:
        if (self->m_bRunning && self->m_bPaused && self->SetStatus(SERVICE_CONTINUE_PENDING, 0, 1, hint, 0)) {
            self->m_bPaused = false;
            self->OnContinue();
            self->m_dwState = SERVICE_RUNNING;
        }
        break;
    default:
        self->OnControl(control);
    }
}
