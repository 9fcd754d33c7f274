// RwdTngServ's service: the NT service on the base class (message-loop mode), the hidden window that
// receives the repository's notifications, the start and the stop of discovery, and the removal of
// the integration ("/remove").
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "afx/dialog.h"
#include "afx/wnd.h"
#include "svcbase/service_base.h"
#include "wv_discovery.h"

// Texts (the language module's, else the program's own).
inline constexpr UINT IDS_WV_VIEW_LABEL = 57638;     // "RWD World View"
inline constexpr UINT IDS_WV_INIT_FAILED = 57639;
inline constexpr UINT IDS_WV_ERROR_CAPTION = 57645;
inline constexpr UINT IDS_WV_NOT_RESPONDING = 57646;
std::string WvText(UINT id);

// The notification message the window asks for.
inline constexpr UINT WM_WV_NOTIFICATION = 1024;

// Service-specific codes of a failed start, by step.
enum WvStartStep : DWORD {
    kWvStepConnect = 1,
    kWvStepSubscribe = 2,
    kWvStepBusinessView = 3,
    kWvStepClassList = 4,
    kWvStepClassThreads = 5,
    kWvStepDelivery = 6,
};

// The watched classes' key.
inline constexpr const char* kWvClassesKey = "SYSTEM\\CurrentControlSet\\Services\\RwdTngServ\\Parameters\\Tng-Classes";

class CWvDiscoveryWnd : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool OnObjectCreated(WVHANDLE notification);
    bool IsWatchedClass(const std::string& className) const;
    // The Tng-Classes values; false (with a line) when the key is missing or the enumeration fails.
    // Values that are not texts, empty, or name a class over 30 bytes are skipped with a line; a class
    // named twice (without case) is kept once.
    bool LoadWatchedClasses();
    bool StartDiscovery();
    bool StartClassThreads();
    // The watch of the repository connection while discovery runs, a window timer on the process
    // clock every RWD_WV_WATCH_MS (default 10,000 ms): a subscribe, which the daemon answers on a
    // live connection. A lost connection (a restarted daemon, which the idle service would otherwise
    // never notice) is said once in the log and made again with back-off (from one period, doubling,
    // at most 60 s); once it is back, by the watch or by any other call that made it again, the
    // watched classes are walked again so that what was created meanwhile is filed.
    void StartWatch();
    void OnWatch();
    static constexpr UINT_PTR kWatchTimer = 1;

    std::vector<std::string> m_classes;
    int m_lastResult = 0;
    DWORD m_failedStep = 0;
    UINT m_watchMs = 10000;
    UINT m_backoffMs = 0;        // the wait before the next attempt while the connection is lost; 0 when live
    WVHANDLE m_watched = 0;      // the connection the watch saw live last
};

// Dialog 130 "RWD Exit" of the interactive run, shown modeless once discovery runs: its Exit button
// (and the close box or Esc, which a person uses alike) stops discovery, closes the dialog and posts
// the quit that ends the run's message loop.
class CWvExitDlg : public CDialog {
public:
    enum { IDD = 130 };
    CWvExitDlg() : CDialog(IDD) {}
    void OnOK() override;
    void OnCancel() override;
};

class CRwdTngService : public CServiceBase {
public:
    CRwdTngService();
    BOOL Init() override;
    BOOL Stop() override;
};

// The process's service, set when the service mode is chosen (null interactively).
CRwdTngService* WvService();
void WvSetService(CRwdTngService* service);

// Makes the window and starts discovery; false (the window gone) when it cannot start.
bool WvDiscoveryStart();
// Stops everything discovery started; idempotent. Waits up to 30 s for running probes (reporting
// STOP_PENDING checkpoints 2, 3, ... in the service).
void WvDiscoveryStop();
// The window (for tests), or null.
CWvDiscoveryWnd* WvDiscoveryWindow();
// "/remove": false when the repository cannot be reached (nothing changed).
bool WvRemoveIntegration();
// Stops the installed service; true when it is stopped at the end (a service not installed: false).
// Waits up to RWD_WV_REMOVE_WAIT_MS (default 30,000 ms) in steps of 100 ms.
bool StopDiscoveryService();

// The service's log: log/RwdTngServ.log of the machine (host side), one line per event, bounded to
// 1 MiB with one predecessor; also on standard error when `to_stderr`.
void WvOpenLog(bool to_stderr);
void WvWriteLog(const std::string& line);
