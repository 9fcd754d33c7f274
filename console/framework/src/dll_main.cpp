// KdxSharedResource.so's entry: an extension module of the class library (no state of its own; it
// works in the state of the control module that calls it). Process attach fills its record, then
// loads its language pack, which from then on is the record's resource handle (every link made
// later copies it); detach puts everything back and takes its links out of every module state.
#include "afx/afx.h"
#include "framework_module.h"

extern "C" BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        // A record left from an earlier load of the same image (the host may keep it mapped) names
        // that load's handle: it starts again empty.
        kdxfw::framework_record() = {};
        if (!AfxInitExtensionModule(kdxfw::framework_record(), hInstance)) return FALSE;
        kdxfw::start_language(hInstance);
    } else if (dwReason == DLL_PROCESS_DETACH) {
        kdxfw::end_language(hInstance);
        AfxTermExtensionModule(kdxfw::framework_record());
        kdxfw::framework_record() = {};
    }
    return TRUE;
}
