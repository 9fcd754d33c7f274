// A test module whose start-up routine refuses the load.
#include "base/module.h"
#include "probe_log.h"

extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        probe_log("refuser-attach");
        return FALSE;
    }
    if (reason == DLL_PROCESS_DETACH) probe_log("refuser-detach");
    return TRUE;
}

extern "C" int RefuserValue() { return 1; }
