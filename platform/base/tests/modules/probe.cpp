// A test module with a start-up routine, a counter and an ordinal table.
#include "base/module.h"
#include "probe_log.h"

namespace {
int g_calls = 0;
HINSTANCE g_instance = nullptr;
}  // namespace

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
        probe_log("attach");
    } else if (reason == DLL_PROCESS_DETACH) {
        probe_log("detach");
    }
    return TRUE;
}

// Counts its calls since the module was loaded: starts again at 1 only after a real unload.
extern "C" int ProbeCalls() { return ++g_calls; }

extern "C" HINSTANCE ProbeInstance() { return g_instance; }

extern "C" const RWD_ORDINAL_EXPORT RwdOrdinalExports[] = {{7, "ProbeCalls"}, {9, "NoSuchFunction"}, {0, nullptr}};
