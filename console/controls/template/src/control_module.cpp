// The module part of every control (compiled into each control module with its generated
// kdx_control_ids.h): the application object, the control's own property page (dialog 200
// "General"), and the four exports of an in-process server.
#include "afx/afx.h"
#include "afx/olectl.h"
#include "kdx_control_ids.h"
#include "kdxctl/kdx_control_template.h"

namespace {

// The control's property page: the template's text only.
class KDX_PAGE_CLASS : public COlePropertyPage {
    KDX_APPLY(DECLARE_DYNCREATE, (KDX_PAGE_CLASS))
    KDX_APPLY(DECLARE_OLECREATE_EX, (KDX_PAGE_CLASS))
public:
    KDX_PAGE_CLASS() : COlePropertyPage(200, 200) {}
    void DoDataExchange(CDataExchange* pDX) override { DDP_PostProcessing(pDX); }
};

class CKdxControlModule : public COleControlModule {};
CKdxControlModule theApp;

}  // namespace

KDX_APPLY(IMPLEMENT_DYNCREATE, (KDX_PAGE_CLASS, COlePropertyPage))
KDX_APPLY(IMPLEMENT_OLECREATE_EX, (KDX_PAGE_CLASS, KDX_PAGE_PROGID, KDX_PAGE_CLSID_NUMBERS))
#define KDX_PAGE_FACTORY_UPDATE(cls) \
    BOOL cls::cls##Factory::UpdateRegistry(BOOL bRegister) { return kdxctl::register_page(m_clsid, bRegister); }
KDX_APPLY(KDX_PAGE_FACTORY_UPDATE, (KDX_PAGE_CLASS))

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllCanUnloadNow();
}

// The type library first, then every factory of the module.
STDAPI DllRegisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_KdxControlLib)) return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(TRUE)) return SELFREG_E_CLASS;
    return S_OK;
}

STDAPI DllUnregisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!AfxOleUnregisterTypeLib(LIBID_KdxControlLib, 1, 0)) return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(FALSE)) return SELFREG_E_CLASS;
    return S_OK;
}
