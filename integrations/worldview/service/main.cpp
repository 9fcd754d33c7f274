// RwdTngServ: the WorldView discovery service ("Orvik Tng-RWD AutoDiscovery").
//   RwdTngServ            run as the service (started by the service control manager)
//   RwdTngServ console    run interactively; ends at dialog 130's Exit, or on SIGINT or SIGTERM (a
//                         log-off to the window)
//   RwdTngServ /remove    take the integration out of the repository
//   RwdTngServ -h|--help  the usage
// The whole command line is searched, case-sensitively: "console" first, then "/remove".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "afx/app.h"
#include "base/module.h"
#include "base/process.h"
#include "dmi_presence.h"
#include "langload/langpick.h"
#include "tngserv.h"
#include "ui/message.h"
#include "ui/services.h"
#include "ui/ui_constants.h"

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &b, 1);
}

}  // namespace

class CRwdTngServApp : public CWinApp {
public:
    BOOL InitInstance() override {
        AppLoadLanguage("RwdTngServ", "RwdTngServ", 0);
        // The service-layer library is loaded once by name (its start-up runs in its own state).
        LoadLibrary("RWD_Dmi.dll");
        WvState().presence = WvDmiPresence;
        const std::string line = GetCommandLine();
        if (line.find("console") != std::string::npos) {
            WvOpenLog(true);
            if (!WvDiscoveryStart()) {
                std::fprintf(stderr, "%s: %s\n", WvText(IDS_WV_ERROR_CAPTION).c_str(), WvText(IDS_WV_INIT_FAILED).c_str());
                MessageBox(nullptr, WvText(IDS_WV_INIT_FAILED).c_str(), WvText(IDS_WV_ERROR_CAPTION).c_str(),
                           MB_OK | MB_ICONERROR);
                m_exit = 1;
                return FALSE;
            }
            // Dialog 130 "RWD Exit": its Exit ends the run as a signal does.
            CWvExitDlg exit;
            if (exit.Create(CWvExitDlg::IDD))
                exit.ShowWindow(SW_SHOW);
            else
                std::fprintf(stderr, "RwdTngServ: the \"RWD Exit\" dialog cannot be shown (error %lu); SIGINT or SIGTERM ends the run\n",
                             static_cast<unsigned long>(GetLastError()));
            // SIGINT or SIGTERM: a log-off, sent to the discovery window.
            HWND w = WvDiscoveryWindow()->m_hWnd;
            std::thread([w] {
                char b;
                while (::read(g_signal_pipe[0], &b, 1) < 0) {
                }
                SendMessage(w, WM_QUERYENDSESSION, 0, 0);
                PostMessage(w, WM_ENDSESSION, TRUE, 0);
            }).detach();
            MSG msg;
            while (GetMessage(&msg, nullptr, 0, 0) > 0) {
                // The dialog's keys (Enter, Esc, Tab) go through it, as in any modeless dialog's loop.
                if (IsWindow(exit.m_hWnd) && IsDialogMessage(exit.m_hWnd, &msg)) continue;
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
            if (IsWindow(exit.m_hWnd)) exit.DestroyWindow();
            return FALSE;
        }
        if (line.find("/remove") != std::string::npos) {
            WvOpenLog(true);
            m_exit = WvRemoveIntegration() ? 0 : 1;
            return FALSE;
        }
        WvOpenLog(false);
        WvSetService(&m_service);
        m_ran = m_service.Run();
        m_exit = m_ran ? 0 : 1;
        if (!m_ran && m_service.GetError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
            std::fprintf(stderr,
                         "RwdTngServ: not started by the service control manager (error 1063); \"console\" runs it "
                         "interactively\n");
        return m_ran;
    }
    int ExitInstance() override { return m_exit; }

private:
    CRwdTngService m_service;
    BOOL m_ran = FALSE;
    int m_exit = 0;
};

CRwdTngServApp theApp;

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf(
            "Usage: RwdTngServ [console | /remove]\n"
            "The WorldView discovery service \"Orvik Tng-RWD AutoDiscovery\": files the servers that carry the\n"
            "product's instrumentation under the business view RWD_Business_View of the repository named by\n"
            "SQLServer. Without words it runs as the service (started by the service control manager);\n"
            "\"console\" runs it interactively until its \"RWD Exit\" dialog's Exit, SIGINT or SIGTERM; \"/remove\"\n"
            "takes the integration out. Exit status: 0, 1 when it failed, 2 an unknown argument.\n");
        return 0;
    }
    // The words it knows are the whole of them: another is named, not taken for a service start.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "console") != 0 && std::strcmp(argv[i], "/remove") != 0) {
            std::fprintf(stderr, "RwdTngServ: unknown argument '%s' (--help for the usage)\n", argv[i]);
            return 2;
        }
    if (::pipe(g_signal_pipe) == 0) {
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    }
    return AfxWinMainArgs(argc, argv);
}
