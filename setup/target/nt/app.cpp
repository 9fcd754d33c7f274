// The application: the setup library loaded by name, the modal progress dialog, the exit status.
#include <cstdio>

#include "base/module.h"
#include "target_setup.h"

CTargetSetupApp::CTargetSetupApp() : CWinApp("TargetSetup") {}

BOOL CTargetSetupApp::InitInstance() {
    // Loaded by name so that its DllMain fills the message strings the report lines are made of.
    if (!LoadLibrary("SRWD_Api.dll")) {
        char text[64];
        std::snprintf(text, sizeof text, "Error: %lu", static_cast<unsigned long>(GetLastError()));
        AfxMessageBox(text);
        g_targetExitCode = 1;
        return FALSE;
    }
    CTargetSetupDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}

int CTargetSetupApp::ExitInstance() {
    CWinApp::ExitInstance();
    return g_targetExitCode;
}
