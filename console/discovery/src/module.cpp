// TxPlugin.so's entry: the module object with its two classes (the DMI client, script 102; the
// console tool, script 103) and the exports of an in-process server.
#include "com/atl.h"
#include "console_tool.h"
#include "dmi_client.h"

namespace {

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_DMIClient, txplugin::DMIClient)
OBJECT_ENTRY(CLSID_TxPlugin, txplugin::TxPlugin)
END_OBJECT_MAP()

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) return SUCCEEDED(_Module.Init(ObjectMap, hInstance, &LIBID_TxPluginLib));
    if (dwReason == DLL_PROCESS_DETACH) _Module.Term();
    return TRUE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return _Module.GetClassObject(rclsid, riid, ppv);
}

// Once the DMI client installed its indication callbacks, another table may keep its entries as the
// table it calls on: the module then stays for the process.
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    if (txplugin::CallbacksEverInstalled()) return S_FALSE;
    return _Module.CanUnloadNow();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return _Module.RegisterServer(FALSE); }

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return _Module.UnregisterServer(FALSE); }
