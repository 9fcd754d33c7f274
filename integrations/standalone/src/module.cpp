// The control module VRwdUd: its application object CVRwdUdApp (start: the wait cursor, Windows
// Sockets 2.2, the language module "<code>Ud.LRC" and the settings; end: the settings, the language
// module) and the in-process server's four exports.
#include "afx/afx.h"
#include "base/winsock.h"
#include "com/hresult.h"
#include "com/typelib.h"
#include "control.h"
#include "discovery.h"
#include "langload/langpick.h"
#include "resource.h"
#include "settings.h"
#include "ui/services.h"

namespace {

class CVRwdUdApp : public COleControlModule {
public:
    BOOL InitInstance() override {
        if (!COleControlModule::InitInstance()) return FALSE;
        m_hWaitCursor = LoadCursor(nullptr, IDC_WAIT);
        win32::WSADATA data{};
        if (win32::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            AfxMessageBox(IDS_UD_NO_WINSOCK, MB_OK | MB_ICONSTOP);
            return FALSE;
        }
        m_language = AppLoadLanguage("Ud", "Ud", TRUE) != 0;
        ud::LoadSettings();
        return TRUE;
    }

    int ExitInstance() override {
        ud::SaveSettings();
        if (m_language) AppUnLoadLanguage();
        m_language = false;
        // Windows Sockets is left started: other users in the process may still need it.
        return COleControlModule::ExitInstance();
    }

    // The panel's Help menu: the help file's contents and the About box.
    void OnHelpContents() { WinHelp(0, HELP_FINDER); }
    void OnHelpAbout() {
        CUdAboutDlg dlg;
        dlg.DoModal();
    }

    HCURSOR m_hWaitCursor = nullptr;
    // Tool-icon warnings are always shown.
    BOOL m_bShowWarnings = TRUE;

    DECLARE_MESSAGE_MAP()

private:
    bool m_language = false;
};

BEGIN_MESSAGE_MAP(CVRwdUdApp, COleControlModule)
    ON_COMMAND(ID_UD_HELP_CONTENTS, OnHelpContents)
    ON_COMMAND(ID_UD_HELP_ABOUT, OnHelpAbout)
END_MESSAGE_MAP()

CVRwdUdApp theApp;

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllGetClassObject(rclsid, riid, ppv);
}

// Not while a probe thread lives: it runs the module's code and may still call a tool.
STDAPI DllCanUnloadNow() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (ud::LiveProbeThreads() > 0) return S_FALSE;
    return AfxDllCanUnloadNow();
}

// The type library and the classes, against the module's own resources (type names 1 and 2, the
// toolbox bitmap 1), whatever language module is installed.
STDAPI DllRegisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_VRWDUDLib)) return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(TRUE)) return SELFREG_E_CLASS;
    return S_OK;
}

STDAPI DllUnregisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!AfxOleUnregisterTypeLib(LIBID_VRWDUDLib)) return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(FALSE)) return SELFREG_E_CLASS;
    return S_OK;
}
