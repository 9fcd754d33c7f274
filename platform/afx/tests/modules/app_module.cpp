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
