// The ordinal table GetProcAddress reads for imports by number (WDMC_ORDINALS in dmi/wdmc.h).
#include "base/module.h"
#include "dmi/wdmc.h"

#define WDMC_ORDINAL_ENTRY(ordinal, name) {ordinal, #name},

extern "C" const RWD_ORDINAL_EXPORT RwdOrdinalExports[] = {WDMC_ORDINALS(WDMC_ORDINAL_ENTRY){0, nullptr}};
