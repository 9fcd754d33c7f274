// RwdTngServ's service, window, start, stop and removal.
#include "tngserv.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "afx/module_state.h"
#include "base/clock.h"
#include "base/resource.h"
#include "base/syslog.h"
#include "base/text_case.h"
#include "registry/registry.h"
#include "services/winsvc.h"
#include "site/site.h"
#include "ui/message.h"
#include "ui/services.h"
#include "ui/ui_constants.h"
#include "ui/window.h"
#include "worldview/log_file.h"

namespace {

// Runs the discovery of repository objects for RwdTngServ, as a service or interactively, and
// takes the integration out again. WvDiscoveryStart makes the window, whose StartDiscovery
// connects, subscribes, sets up the business view, starts a thread for each watched class and asks
// for notifications. From then on the window turns creation notifications into probes, and a timer
// checks the connection. WvDiscoveryStop undoes this once per run, whether the service, the exit
// dialog or a log-off asks for it. These globals tie the parts together; g_service is null in an
// interactive run, so its uses here test it first.
CRwdTngService* g_service = nullptr;
CWvDiscoveryWnd* g_window = nullptr;
std::atomic<bool> g_started{false};  // discovery holds a connection to stop
// Held for the whole of WvDiscoveryStop, so a second caller waits until the first has finished and
// then finds nothing left to stop.
std::mutex g_stop_lock;

// Guards the two log settings below and keeps lines from different threads whole and in order.
std::mutex g_log_lock;
bool g_log_stderr = false;
std::filesystem::path g_log_file;

// Records which step of the start failed. WvDiscoveryStart later hands m_failedStep to the service
// as its specific code, so the step must be set before StartDiscovery returns false.
void Fail(CWvDiscoveryWnd* w, DWORD step, const std::string& line) {
    w->m_failedStep = step;
    WvWriteLog("start failed: " + line);
    // The base class's own line then names what the final status carries (the step as the
    // service-specific code), not the thread's last error, which the repository's answers never set.
    if (g_service) g_service->SetError(ERROR_SERVICE_SPECIFIC_ERROR);
}

// A repository answer with what it means, for the start's lines.
std::string Answer(int r) {
    const char* what = nullptr;
    switch (r) {
    case WV_E_BROKEN: what = "the connection broke"; break;
    case WV_E_NO_SERVER: what = "no such machine, no repository daemon, or no default repository"; break;
    case WV_E_CURSORS: what = "busy"; break;
    case WV_E_REFUSED: what = "refused"; break;
    case WV_E_LOCKED: what = "the store is locked"; break;
    }
    // A code outside the switch is given as the bare number; a known one gets its meaning in
    // brackets after it.
    return std::to_string(r) + (what ? std::string(" (") + what + ")" : "");
}

}  // namespace

// Looks in the loaded resources first, so a language module's text wins over the built-in English.
// An id found in neither place gives an empty string.
std::string WvText(UINT id) {
    char buf[512];
    if (LoadString(AfxGetResourceHandle(), id, buf, sizeof buf) > 0) return buf;
    // The program's own table.
    switch (id) {
    case IDS_WV_VIEW_LABEL: return "RWD World View";
    case IDS_WV_INIT_FAILED: return "Orvik Rackwarden Tng discovery failed to initialized properly";
    case IDS_WV_ERROR_CAPTION: return "RWD - TNG Error";
    case IDS_WV_NOT_RESPONDING: return "The \"Orvik Tng-RWD AutoDiscovery\" service is not responding.";
    }
    return {};
}

void WvOpenLog(bool to_stderr) {
    std::lock_guard<std::mutex> l(g_log_lock);
    g_log_stderr = to_stderr;
    try {
        g_log_file = rwd::site::current_machine().log() / "RwdTngServ.log";
    } catch (const std::exception&) {
        // Without a current machine there is no log folder: the empty path makes WvWriteLog skip
        // the file, while standard error still works if it was asked for.
        g_log_file.clear();
    }
}

void WvWriteLog(const std::string& text) {
    std::lock_guard<std::mutex> l(g_log_lock);
    if (g_log_stderr)
        std::fprintf(stderr, "%s %s\n", rwd::worldview::log_time().c_str(), rwd::base::one_log_line(text).c_str());
    if (!g_log_file.empty()) rwd::worldview::append_log_line(g_log_file, text, 1u << 20);
}

CRwdTngService* WvService() { return g_service; }
void WvSetService(CRwdTngService* service) { g_service = service; }
CWvDiscoveryWnd* WvDiscoveryWindow() { return g_window; }

// ---- the window ----

LRESULT CWvDiscoveryWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        // The stop runs to its end before the answer, so whoever sends this message waits for it,
        // up to about 30 s of probes included. The sender posts WM_ENDSESSION afterwards, and that
        // ends the message loop.
        WvDiscoveryStop();
        return TRUE;
    case WM_ENDSESSION:
        PostQuitMessage(0);
        return 1;
    case WM_TIMER:
        if (wParam == kWatchTimer) {
            OnWatch();
            return 0;
        }
        break;
    case WM_WV_NOTIFICATION: {
        WVHANDLE n = WVHANDLE(lParam);
        LRESULT r = 1;
        if (wParam == WV_CREATED) r = OnObjectCreated(n);
        // The handle is released here for every kind of notification and after every outcome, so
        // OnObjectCreated must neither release it nor keep it. Deletions are released with no
        // other work.
        m_lastResult = Wv().WvApiReleaseNotification(WvState().repository.m_context, &n);
        return r;
    }
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

bool CWvDiscoveryWnd::IsWatchedClass(const std::string& className) const {
    for (const std::string& c : m_classes)
        if (rwd::equal_no_case(c, className)) return true;
    return false;
}

// Runs on the window's thread for one created object. True means that a probe was started; a
// notification for another class or another repository is dropped before anything is loaded.
bool CWvDiscoveryWnd::OnObjectCreated(WVHANDLE notification) {
    WvDiscoveryState& s = WvState();
    char cls[WV_NAME_BUFFER] = {}, repo[WV_NAME_BUFFER] = {};
    unsigned char uuid[16];
    if (Wv().WvApiReadNotification(s.repository.m_context, notification, cls, uuid, repo) != 0) return false;
    if (!IsWatchedClass(cls) || !rwd::equal_no_case(repo, s.repository.m_server)) return false;
    auto* o = new CWvObject;
    const WVHANDLE conn = s.repository.m_connection;
    if (const int r = o->Load(conn, uuid, cls); r != 0) {
        delete o;
        // Passes the handle that failed. The object is not loaded again here: OnWatch sees that
        // the connection has changed and walks the watched classes again.
        if (r == WV_E_BROKEN && !s.stopping) s.repository.Reconnect(conn);
        return false;
    }
    // The object is handed over to the probe; it is not used or deleted here after this call.
    return WvStartProbe(o);
}

bool CWvDiscoveryWnd::LoadWatchedClasses() {
    m_classes.clear();
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kWvClassesKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        WvWriteLog("no watched classes: the key HKLM\\" + std::string(kWvClassesKey) + " is missing");
        return false;
    }
    bool ok = true;
    for (DWORD i = 0;; ++i) {
        char name[256] = {}, data[256] = {};
        // RegEnumValue overwrites both sizes with the lengths it found, so they are set afresh for
        // each value.
        DWORD name_size = sizeof name, data_size = sizeof data, type = 0;
        const LONG r = RegEnumValue(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data), &data_size);
        if (r == ERROR_NO_MORE_ITEMS) break;
        // Also met when a name or its data does not fit the 256-byte buffers. The enumeration ends
        // there and the start fails, rather than running with part of the list.
        if (r != ERROR_SUCCESS) {
            WvWriteLog("watched classes: value " + std::to_string(i) + " '" + name + "' cannot be read (error " +
                       std::to_string(r) + ")");
            ok = false;
            break;
        }
        // Registry data need not end in a null byte, so the length is bounded by the buffer.
        const std::string cls(data, strnlen(data, sizeof data));
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            WvWriteLog("refused setting Tng-Classes value '" + std::string(name) + "': not a text");
            continue;
        }
        // A name of 30 bytes is accepted, one of 31 is refused.
        if (cls.empty() || cls.size() > 30) {
            WvWriteLog("refused setting Tng-Classes value '" + std::string(name) + "': " +
                       (cls.empty() ? "empty" : "a class name over 30 bytes"));
            continue;
        }
        if (IsWatchedClass(cls)) {
            WvWriteLog("Tng-Classes value '" + std::string(name) + "': class " + cls + " is watched already");
            continue;
        }
        m_classes.push_back(cls);
    }
    RegCloseKey(key);
    // Checked only after a complete enumeration, since a failed one has already logged its reason.
    // A key whose values were all skipped ends here too.
    if (ok && m_classes.empty()) {
        WvWriteLog("no watched classes in HKLM\\" + std::string(kWvClassesKey));
        ok = false;
    }
    return ok;
}

bool CWvDiscoveryWnd::StartClassThreads() {
    if (!LoadWatchedClasses()) return false;
    for (size_t i = 0; i < m_classes.size(); ++i) {
        // The checkpoint rises with each class, 4 for the first, 5 for the second, so the service
        // control manager sees progress during a long list.
        if (g_service) g_service->SetStatus(SERVICE_START_PENDING, NO_ERROR, DWORD(4 + i), 0, 0);
        WvWriteLog("watching class " + m_classes[i]);
        WvStartClassThread(m_classes[i]);
    }
    return true;
}

// Each step needs the ones before it, and the first failure ends the start with its step recorded
// and the connection given up. The caller then destroys the window.
bool CWvDiscoveryWnd::StartDiscovery() {
    WvInitDiscovery();
    WvDiscoveryState& s = WvState();
    int r = s.repository.Connect();
    if (r != 0) {
        Fail(this, kWvStepConnect, "connect to the repository '" + s.repository.m_server + "' answered " + Answer(r));
        return false;
    }
    // Set as soon as the connection exists, because WvDiscoveryStop does nothing while this is
    // false and the failures below rely on it to clean up.
    g_started = true;
    WvWriteLog("started: repository " + s.repository.m_server);
    for (int kind : {WV_CREATED, WV_DELETED}) {
        if ((r = s.repository.Subscribe(kind)) != 0) {
            Fail(this, kWvStepSubscribe, "subscribe " + std::to_string(kind) + " answered " + Answer(r));
            WvDiscoveryStop();
            return false;
        }
    }
    // The setup loses nothing when it is made once more on a connection made again.
    WVHANDLE conn = s.repository.m_connection;
    bool viewed = s.businessView.Setup(conn, WvText(IDS_WV_VIEW_LABEL));
    // Only a broken connection earns the second attempt, and only if Reconnect gives a handle; any
    // other answer fails at once.
    if (!viewed && s.businessView.m_lastResult == WV_E_BROKEN && (conn = s.repository.Reconnect(conn)) != 0)
        viewed = s.businessView.Setup(conn, WvText(IDS_WV_VIEW_LABEL));
    if (!viewed) {
        Fail(this, kWvStepBusinessView, "business view setup answered " + Answer(s.businessView.m_lastResult));
        s.repository.Disconnect(true);
        g_started = false;
        return false;
    }
    if (!StartClassThreads()) {
        Fail(this, kWvStepClassList, "no class list");
        WvDiscoveryStop();
        return false;
    }
    // Comes after the class list is loaded, because OnObjectCreated drops every class that is not
    // in m_classes.
    if ((r = s.repository.DeliverToWindow(m_hWnd, WM_WV_NOTIFICATION)) != 0) {
        Fail(this, kWvStepDelivery, "delivery to the window answered " + Answer(r));
        WvDiscoveryStop();
        return false;
    }
    StartWatch();
    return true;
}

void CWvDiscoveryWnd::StartWatch() {
    // Zero or text that is not a number keeps the default period; anything above 3,600,000 ms is
    // cut to one hour.
    if (const char* t = std::getenv("RWD_WV_WATCH_MS"); t && std::strtoul(t, nullptr, 10) > 0)
        m_watchMs = UINT(std::min<unsigned long>(std::strtoul(t, nullptr, 10), 3600000));
    m_backoffMs = 0;
    // The present connection is the baseline, so the first tick does not walk the classes a second
    // time unless the connection has been made again.
    m_watched = WvState().repository.m_connection;
    SetTimer(kWatchTimer, m_watchMs);
}

void CWvDiscoveryWnd::OnWatch() {
    WvDiscoveryState& s = WvState();
    if (!g_started || s.stopping) {
        KillTimer(kWatchTimer);
        return;
    }
    constexpr UINT kMostBackoffMs = 60000;
    WVHANDLE conn = s.repository.m_connection;
    // No connection at all counts as a broken one. Answers other than these two codes are taken as
    // a sign that the connection lives.
    const int r = conn ? Wv().WvApiSubscribe(conn, WV_CREATED) : WV_E_BROKEN;
    if (r == WV_E_BROKEN || r == WV_E_HANDLE) {
        // Zero marks the first tick that finds the loss, so the line is logged once per outage and
        // not at each attempt.
        if (m_backoffMs == 0) {
            WvWriteLog("repository " + s.repository.m_server + ": the connection was lost (answer " + std::to_string(r) +
                       "); connecting again every " + std::to_string(m_watchMs) + " ms, doubling up to " +
                       std::to_string(kMostBackoffMs / 1000) + " s");
            m_backoffMs = m_watchMs;
        }
        conn = s.repository.Reconnect(conn);
        if (!conn) {
            // With the default 10,000 ms the waits after failed attempts are 20,000, 40,000 and
            // then 60,000 ms. The inner max keeps the limit from falling below a longer watch
            // period: at 90,000 ms the wait stays 90,000.
            m_backoffMs = std::min(m_backoffMs * 2, std::max(kMostBackoffMs, m_watchMs));
            SetTimer(kWatchTimer, m_backoffMs);
            return;
        }
    }
    // Setting the same timer id replaces the back-off interval with the normal period.
    if (m_backoffMs != 0) SetTimer(kWatchTimer, m_watchMs);
    m_backoffMs = 0;
    // Comparing handles also catches a connection that other code made again between two ticks,
    // when the subscribe above finds nothing wrong.
    if (conn == m_watched) return;
    // Made again since the watch looked last: nothing was delivered while it was lost.
    m_watched = conn;
    for (const std::string& cls : m_classes) {
        WvWriteLog("class " + cls + ": walked again for what was created while the connection was lost");
        WvStartClassThread(cls);
    }
}

bool WvDiscoveryStart() {
    if (!WvBindApi()) {
        WvWriteLog("start failed: CAWVAPI.dll or one of its ordinals is missing");
        return false;
    }
    WvSetLog(WvWriteLog);
    if (const char* t = std::getenv("RWD_WV_BURST_PAUSE_MS")) (void)t;  // read by WvInitDiscovery
    // WvDiscoveryStop leaves the window in place, so a window without running discovery is what an
    // earlier run left behind.
    if (g_window && !g_started) {  // the window of a run that was stopped: the new run makes its own
        if (::IsWindow(g_window->m_hWnd)) g_window->DestroyWindow();
        delete g_window;
        g_window = nullptr;
    }
    auto* w = new CWvDiscoveryWnd;
    LPCSTR cls = AfxRegisterWndClass(CS_NOCLOSE);
    if (!w->CreateEx(WS_EX_CLIENTEDGE, cls, "RWD-Tng Discovery", WS_CAPTION, 100, 100, 400, 400, nullptr, 0)) {
        delete w;
        WvWriteLog("start failed: the discovery window cannot be made");
        return false;
    }
    // Published before StartDiscovery so that WvDiscoveryWindow() finds the window during the
    // start; a failure below clears it again.
    g_window = w;
    if (!w->StartDiscovery()) {
        if (g_service && w->m_failedStep) g_service->SetServiceSpecificError(w->m_failedStep);
        w->DestroyWindow();
        delete w;
        g_window = nullptr;
        return false;
    }
    return true;
}

void WvDiscoveryStop() {
    std::lock_guard<std::mutex> l(g_stop_lock);
    WvDiscoveryState& s = WvState();
    // Takes the flag and clears it in one step, which makes a repeated call, or one before any
    // connection, return without effect.
    if (!g_started.exchange(false)) return;
    // Set before the event and the wait, so that OnObjectCreated no longer reconnects and OnWatch
    // ends its timer.
    s.stopping = true;
    if (s.stopEvent) SetEvent(s.stopEvent);
    // Up to 30 s for the probes (and class threads) that run.
    for (int i = 0; i < 30 && (s.probeCount > 0 || s.classThreads > 0); ++i) {
        if (g_service) g_service->SetStatus(SERVICE_STOP_PENDING, NO_ERROR, DWORD(2 + i), g_service->GetWaitHint(), 0);
        Sleep(1000);
    }
    // The subscriptions and the delivery belong to the connection, so they are ended before it is
    // closed.
    s.repository.Unsubscribe(WV_CREATED);
    s.repository.Unsubscribe(WV_DELETED);
    s.repository.StopDelivery();
    s.repository.Disconnect(true);
    WvWriteLog("stopped: repository " + s.repository.m_server);
}

// ---- the interactive run's dialog ----

void CWvExitDlg::OnOK() {
    // Stops discovery before the quit is posted, so the message loop cannot end while discovery is
    // still up.
    WvDiscoveryStop();
    DestroyWindow();
    PostQuitMessage(0);
}

void CWvExitDlg::OnCancel() { OnOK(); }

// ---- the service ----

CRwdTngService::CRwdTngService()
    : CServiceBase("RwdTngServ", 5, 30000, Mode::MessageLoop, [](const std::string& l) { WvWriteLog(l); }) {}

BOOL CRwdTngService::Init() { return WvDiscoveryStart(); }

BOOL CRwdTngService::Stop() {
    WvDiscoveryStop();
    return TRUE;
}

// ---- removal ----

bool StopDiscoveryService() {
    SC_HANDLE scm = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return false;
    SC_HANDLE svc = OpenService(scm, "RwdTngServ", SERVICE_ALL_ACCESS);
    if (!svc) {
        CloseServiceHandle(scm);
        return false;
    }
    SERVICE_STATUS st{};
    QueryServiceStatus(svc, &st);
    // Only a running service is sent the stop. One already stopped gives true at once; one in any
    // other state gives false without a wait.
    if (st.dwCurrentState == SERVICE_RUNNING) {
        ControlService(svc, SERVICE_CONTROL_STOP, &st);
        DWORD wait = 30000;
        if (const char* t = std::getenv("RWD_WV_REMOVE_WAIT_MS")) wait = DWORD(std::strtoul(t, nullptr, 10));
        const uint64_t until = rwd::base::deadline_after(wait);
        while (st.dwCurrentState != SERVICE_STOPPED && rwd::base::clock_now() < until) {
            Sleep(100);
            QueryServiceStatus(svc, &st);
        }
    }
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    return st.dwCurrentState == SERVICE_STOPPED;
}

namespace {

// Deletes the objects of class `cls` whose text attribute `attr` matches `value`, logs the answer
// with the number deleted, and returns the answer. The criteria are freed whatever the deletion
// answered.
int DeleteWhere(WVHANDLE conn, const char* cls, const char* attr, const char* value) {
    WVHANDLE crit = 0;
    Wv().WvApiNewCriteria(&crit, 1);
    Wv().WvApiAddCriterion(crit, attr, WV_TEXT, int(std::strlen(value)), value, 0, 1);
    int count = 0;
    const int r = Wv().WvApiDelete(conn, cls, crit, &count);
    Wv().WvApiFreeCriteria(&crit);
    WvWriteLog(std::string("remove: ") + cls + " where " + attr + " = " + value + ": answer " + std::to_string(r) +
               ", " + std::to_string(count) + " deleted");
    return r;
}

}  // namespace

bool WvRemoveIntegration() {
    if (!WvBindApi()) return false;
    WvSetLog(WvWriteLog);
    CWvRepository repo;
    // The connection comes before the service is touched, so an unreachable repository leaves the
    // service running as it was.
    const int r = repo.Connect();
    if (r != 0) {
        WvWriteLog("remove: the repository cannot be reached (answer " + std::to_string(r) + "); nothing changed");
        return false;
    }
    // A service that is not installed or does not stop in time brings only this warning; the
    // removal goes on.
    if (!StopDiscoveryService()) {
        std::fprintf(stderr, "%s\n", WvText(IDS_WV_NOT_RESPONDING).c_str());
        MessageBox(nullptr, WvText(IDS_WV_NOT_RESPONDING).c_str(), WvText(IDS_WV_ERROR_CAPTION).c_str(),
                   MB_OK | MB_ICONWARNING);
    }
    // The inclusions that name the class as a child go first, then the objects themselves, then
    // the view. The answers go to the log only: true from this function means that the repository
    // was reached, not that something was deleted.
    DeleteWhere(repo.m_connection, "Inclusion", "child_class", "Orvik_Rackwarden");
    DeleteWhere(repo.m_connection, "Orvik_Rackwarden", "class_name", "Orvik_Rackwarden");
    DeleteWhere(repo.m_connection, "RWD_Buisness_View", "class_name", "RWD_Buisness_View");
    repo.Disconnect(true);
    return true;
}
