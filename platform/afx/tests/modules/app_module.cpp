// A library whose application object logs its start and end in $AFX_APP_LOG; built twice, once
// refusing its start (APP_REFUSES).
#include <string>

#include "afx/afx.h"

namespace {

void log(const char* what) {
    char buffer[256] = {};
    GetEnvironmentVariable("AFX_APP_LOG", buffer, sizeof(buffer));
    std::string text = std::string(buffer) + what + ";";
    SetEnvironmentVariable("AFX_APP_LOG", text.c_str());
}

class CLoggingApp : public CWinApp {
public:
    CLoggingApp() : CWinApp("AcceptApp") {}
    BOOL InitInstance() override {
        log((std::string("init:") + (AfxGetApp() == this ? "ours" : "other")).c_str());
#ifdef APP_REFUSES
        return FALSE;
#else
        return TRUE;
#endif
    }
    int ExitInstance() override {
        log("exit");
        return CWinApp::ExitInstance();
    }
};

CLoggingApp theApp;

}  // namespace

extern "C" BOOL AppInfo(char* name, int size, HINSTANCE* instance) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    lstrcpyn(name, AfxGetAppName() ? AfxGetAppName() : "", size);
    *instance = AfxGetInstanceHandle();
    return AfxGetApp() == &theApp;
}

namespace {

// A window the library makes: WM_APP answers 1 when its handler runs with the library's application
// current (in the library's module state), whoever sent the message.
class CStateWnd : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_APP) return AfxGetApp() == &theApp ? 1 : 0;
        return CWnd::WindowProc(message, wParam, lParam);
    }
    void PostNcDestroy() override { delete this; }
};

}  // namespace

extern "C" HWND MakeStateWindow() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    auto* w = new CStateWnd;
    if (!w->CreateEx(0, AfxRegisterWndClass(0), "state", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)) {
        delete w;
        return nullptr;
    }
    return w->GetSafeHwnd();
}
