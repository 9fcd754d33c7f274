// The PyxDmiEngine module: its application object, its start (removal of a stale debug log), and the
// in-process server's four exports (registration of the type library, the classes and the engine's
// registry defaults), and the benchmark's read of an engine control's queue high-water marks.
#include <filesystem>
#include <system_error>

#include "afx/afx.h"
#include "automation/class_ids.h"
#include "automation/collection.h"
#include "automation/control.h"
#include "automation/engine_registry.h"
#include "base/path_layer.h"
#include "com/hresult.h"
#include "com/typelib.h"
#include "site/site.h"

namespace fs = std::filesystem;

namespace {

// Whether folder lies inside root (or is root).
bool IsInside(const fs::path& folder, const fs::path& root) {
    if (root.empty()) return false;
    auto f = folder.begin(), r = root.begin();
    for (; r != root.end(); ++r, ++f) {
        if (r->empty()) continue;  // a trailing separator
        if (f == folder.end() || *f != *r) return false;
    }
    return true;
}

fs::path Canonical(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? fs::path() : c;
}

// The debug log an earlier run left in the current folder goes at start, but only when that folder
// is one of the system's own (inside the site or the stage): in any other folder "output.log" is
// someone else's file.
void RemoveStaleOutputLog() {
    std::error_code ec;
    fs::path cwd = Canonical(fs::current_path(ec));
    if (ec || cwd.empty()) return;
    fs::path site = Canonical(rwd::site::Site::current_dir());
    fs::path stage = Canonical(rwd::base::stage_dir());
    if (!IsInside(cwd, site) && !IsInside(cwd, stage)) return;
    fs::path log = cwd / "output.log";
    fs::file_status st = fs::symlink_status(log, ec);
    if (ec || !(fs::is_regular_file(st) || fs::is_symlink(st))) return;
    fs::remove(log, ec);
}

class CPyxDmiEngineApp : public CWinApp {
public:
    CPyxDmiEngineApp() : CWinApp("PyxDmiEngine") {}
    BOOL InitInstance() override {
        if (!CWinApp::InitInstance()) return FALSE;
        AfxOleInitModule();
        RemoveStaleOutputLog();
        return TRUE;
    }
};

CPyxDmiEngineApp theApp;

}  // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxDllCanUnloadNow();
}

STDAPI DllRegisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_PyxDMIEngine)) return SELFREG_E_TYPELIB;
    BOOL classes = COleObjectFactory::UpdateRegistryAll(TRUE);
    HRESULT defaults = DmiEngineRegistry::Write();
    if (!classes || FAILED(defaults)) return SELFREG_E_CLASS;
    return S_OK;
}

STDAPI DllUnregisterServer() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // A library that is not registered (any more) counts as unregistered.
    HRESULT hr = UnRegisterTypeLib(LIBID_PyxDMIEngine, DMI_TYPELIB_MAJOR, DMI_TYPELIB_MINOR, 0, SYS_WIN32);
    if (FAILED(hr) && hr != TYPE_E_LIBNOTREGISTERED) return SELFREG_E_TYPELIB;
    if (!COleObjectFactory::UpdateRegistryAll(FALSE)) return SELFREG_E_CLASS;
    DmiEngineRegistry::Remove();
    return S_OK;
}

// Not a COM entry point: the benchmark's read of an engine control's high-water marks (its
// interfaces have no such member). pMarks[0] and [1]: the engine's event queue and the control's
// pending events; [2] and [3]: the same for change notifications. E_INVALIDARG for anything but an
// engine control of this module.
STDAPI RwdEngineControlQueueMarks(IUnknown* pControl, ULONG* pMarks) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CDualintCtrl* control = CDmiCollection::OwnObject<CDualintCtrl>(pControl);
    if (!control || !pMarks) return E_INVALIDARG;
    for (int kind = 0; kind < 2; ++kind) {
        pMarks[2 * kind] = static_cast<ULONG>(control->GetQueueHighWater(kind));
        pMarks[2 * kind + 1] = static_cast<ULONG>(control->GetPendingHighWater(kind));
    }
    return S_OK;
}
