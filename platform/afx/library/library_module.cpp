// The class library's part in a library (linked into each library through the CMake target
// rwd_afx_dll): the library's own module state, AfxGetStaticModuleState answering it inside the
// library, and the library's DllMain, which fills the state and runs the library's application
// object (see afx/app.h and afx/module_state.h).
#include "afx/app.h"
#include "afx/module_state.h"
#include "base/module.h"

namespace {

// Made before the library's other static objects (so that its application object finds it) and
// destroyed after them.
struct LibraryState {
    AFX_MODULE_STATE state{TRUE};
};

__attribute__((init_priority(101))) LibraryState g_library;

}  // namespace

__attribute__((visibility("hidden"))) AFX_MODULE_STATE* AfxGetStaticModuleState() { return &g_library.state; }

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) return rwd_afx_library_attach(&g_library.state, hInstance);
    if (dwReason == DLL_PROCESS_DETACH) rwd_afx_library_detach(&g_library.state);
    return TRUE;
}
