// A library with its own module state and application object; its exports switch to its state, as
// every exported entry point of such a library does.
#include <cstring>

#include "afx/afx.h"

namespace {

class CResourceApp : public CWinApp {
public:
    CResourceApp() : CWinApp(RES_APP_NAME) {}
};

CResourceApp theApp;
HMODULE g_extension = nullptr;

}  // namespace

// String id through this library's module state; FALSE when no module of its chain has it.
extern "C" BOOL ResLoad(UINT id, char* buffer, int size) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CString text;
    if (!text.LoadString(id)) return FALSE;
    lstrcpyn(buffer, text, size);
    return TRUE;
}

// The module AfxFindResourceHandle names for string id.
extern "C" HINSTANCE ResFindStringModule(UINT id) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return AfxFindResourceHandle(MAKEINTRESOURCE(id / 16 + 1), RT_STRING);
}

// Loads the extension library at path and asks it to join this library's resource chain.
extern "C" BOOL ResLinkExtension(const char* path) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    g_extension = LoadLibrary(path);
    if (!g_extension) return FALSE;
    auto join = reinterpret_cast<BOOL (*)()>(reinterpret_cast<void*>(GetProcAddress(g_extension, "InitAfxResExt")));
    return join && join();
}

extern "C" void ResUnlinkExtension() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (g_extension) FreeLibrary(g_extension);
    g_extension = nullptr;
}

// What this library's state says about its application.
extern "C" BOOL ResAppInfo(char* name, int size, HINSTANCE* instance, BOOL* app_is_ours) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    lstrcpyn(name, AfxGetAppName() ? AfxGetAppName() : "", size);
    *instance = AfxGetInstanceHandle();
    *app_is_ours = AfxGetApp() == &theApp;
    return TRUE;
}
