// libprobeio.so: the simulated device-interface module's exported entry point.
#include "base/module.h"
#include "probeio/module_internal.h"

extern "C" __attribute__((visibility("default"))) int PROBEIOCiGetApiInfo(DriverApiStruct** list, int* count,
                                                                          DimRegisterFn* reg, DimUnregisterFn* unreg,
                                                                          CIDIMObject* owner) {
    return rwd::probeio::module::get_api_info(list, count, reg, unreg, owner);
}

// The threads end before the module is unloaded.
extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) rwd::probeio::module::stop();
    return TRUE;
}
