// An extension library: no state of its own; InitAfxResExt links it into the resource chain of the
// module state current at the call (its caller's).
#include "afx/afx.h"

namespace {
AFX_EXTENSION_MODULE extensionDLL = {};
}

extern "C" BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) return AfxInitExtensionModule(extensionDLL, hInstance);
    if (dwReason == DLL_PROCESS_DETACH) AfxTermExtensionModule(extensionDLL);
    return TRUE;
}

extern "C" BOOL InitAfxResExt() {
    new CDynLinkLibrary(extensionDLL);
    return TRUE;
}
