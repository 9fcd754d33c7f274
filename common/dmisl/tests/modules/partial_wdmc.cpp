// A client library (file WDMC.so) whose ordinal table lacks one number (MISSING_ORDINAL): a module
// that binds that ordinal must refuse to load over it. Every entry is a stub that is never called.
#include "base/module.h"

extern "C" __attribute__((visibility("default"))) intptr_t WdmcStub() { return 0; }
extern "C" __attribute__((visibility("default"))) intptr_t DmiFreeFileTypeList() { return 0; }
extern "C" __attribute__((visibility("default"))) intptr_t DmiGetClientMemDsc() { return 0; }

#define ENTRY(n) {(n) == MISSING_ORDINAL ? WORD(1) : WORD(n), "WdmcStub"},

extern "C" __attribute__((visibility("default"))) const RWD_ORDINAL_EXPORT RwdOrdinalExports[] = {
    ENTRY(200) ENTRY(201) ENTRY(202) ENTRY(205) ENTRY(211) ENTRY(214) ENTRY(219) ENTRY(250) ENTRY(251)
    ENTRY(333) ENTRY(334) ENTRY(337) ENTRY(367) ENTRY(368) ENTRY(369) ENTRY(373) {0, nullptr}};
