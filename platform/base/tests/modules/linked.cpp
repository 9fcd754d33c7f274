// Test modules for the modules a module links at build time.
//   linked_ext      a shared library with a DllMain and a string table of its own (LINKED_EXT)
//   linked_refuser  the same, whose attach refuses (LINKED_EXT and LINKED_REFUSES)
//   linker_a, linker_b, linker_refused  modules that link one of them (LINKER_NAME)
// Each DllMain logs "<name>-attach" / "<name>-detach"; the linked library also says whose handle
// its DllMain got.
#include "base/module.h"
#include "base/resource.h"
#include "probe_log.h"

#ifdef LINKED_EXT
namespace {
HINSTANCE g_instance = nullptr;
}

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
        probe_log(LINKED_EXT "-attach");
#ifdef LINKED_REFUSES
        return FALSE;
#endif
    } else if (reason == DLL_PROCESS_DETACH) {
        probe_log(LINKED_EXT "-detach");
    }
    return TRUE;
}

// The handle DllMain was given: the library's own record.
extern "C" HINSTANCE LinkedInstance() { return g_instance; }
#else
extern "C" HINSTANCE LinkedInstance();

extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) probe_log(LINKER_NAME "-attach");
    else if (reason == DLL_PROCESS_DETACH) probe_log(LINKER_NAME "-detach");
    return TRUE;
}

// The linked library's handle, asked through the linked library (the module uses its code).
extern "C" HINSTANCE LinkerSeesLinked() { return LinkedInstance(); }
#endif
