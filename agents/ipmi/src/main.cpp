// bmq's start-up and shut-down: on process attach the driver is bound (before the SEL thread starts,
// so that the thread never needs the module loader), the repository is walked and the SEL monitor is
// started; on process detach the monitor is stopped and joined and the driver released.
#include "base/module.h"
#include "bmq_internal.h"

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        rwd::bmq::transport_open();
        rwd::bmq::startup_walk();
        rwd::bmq::sel_start();
    } else if (reason == DLL_PROCESS_DETACH) {
        rwd::bmq::transport_close();
    }
    return TRUE;
}
