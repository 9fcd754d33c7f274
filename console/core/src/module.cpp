// KdxCore.so's entry: the application object that starts and ends the module, the COM module with its
// object map, and the four exports of an in-process server.
//
// The class library's library part (rwd_afx_dll) gives the module its DllMain: it fills the module
// state and runs the application object, whose InitInstance initialises the COM module first and
// whose ExitInstance terminates it. The server template layer's own DllMain is not used.
#include "afx/afx.h"
#include "afx/olesrv.h"
#include "com/atl.h"
#include "core_module.h"
#include "core_object.h"
#include "ui/window.h"

namespace {

CComModule _Module;

// The core object's class, registered by its script resource (102) with the type library.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_KdxCore, CKdxCore)
END_OBJECT_MAP()

class CKdxCoreApp : public CWinApp {
public:
    CKdxCoreApp() : CWinApp("KdxCore") {}

    BOOL InitInstance() override {
        if (FAILED(_Module.Init(ObjectMap, m_hInstance, &LIBID_KDXCORELib))) return FALSE;
        if (!CWinApp::InitInstance()) return FALSE;
        // A lost server is reported to the window active on the loading thread: a host activates its
        // window before it creates its first core object.
        KdxLostConnectionWindow = GetActiveWindow();
        return InitLanguageSupport("KdxCore");
    }

    int ExitInstance() override {
        FreeLanguageResources();
        _Module.Term();
        return CWinApp::ExitInstance();
    }
};

CKdxCoreApp theApp;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return (AfxDllCanUnloadNow() == S_OK && _Module.GetLockCount() == 0) ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return _Module.GetClassObject(rclsid, riid, ppv);
}

// The type library (resource 1), then the class's entries.
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return _Module.RegisterServer(TRUE);
}

// The type library's registration stays, as the product leaves it.
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    _Module.UnregisterServer(FALSE);
    return S_OK;
}
