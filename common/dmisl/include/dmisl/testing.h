// For the library's own tests, which link its sources directly (the modules export none of this):
// the table of client-library entry points every call goes through, its binding, and the strings
// loaded at start-up.
#pragma once

#include "base/types.h"
#include "dmi/types.h"

typedef struct DmiMemDscTag* DmiMemDsc;

namespace rwd::dmisl {

// Every entry point of WDMC.dll the library calls; bound once at module start-up. A test may replace
// entries (keeping the bound ones to forward to) to see each call in order.
struct WdmcImports {
    DmiErrorStatus (*Register)(DmiHandle* handle);                                   // 200
    DmiErrorStatus (*Unregister)(DmiHandle handle);                                  // 201
    DmiErrorStatus (*GetVersion)(DmiHandle, DmiString**, DmiString**, DmiFileTypeList**);  // 202
    DmiErrorStatus (*ListComponents)(DmiHandle, DmiRequestMode, DmiUnsigned, DmiBoolean, DmiBoolean, DmiId,
                                     DmiComponentList**);                            // 205
    DmiErrorStatus (*AddComponent)(DmiHandle, const DmiFileDataList*, DmiId*, DmiStringList**);  // 211
    DmiErrorStatus (*DeleteComponent)(DmiHandle, DmiId);                             // 214
    DmiErrorStatus (*GetAttribute)(DmiHandle, DmiId, DmiId, DmiId, const DmiAttributeValues*,
                                   DmiDataUnion**);                                  // 219, first build
    DmiErrorStatus (*RegisterWithNode)(DmiHandle*, const DmiNodeAddress*);          // 250
    DmiErrorStatus (*SetDefaultNode)(const DmiNodeAddress*, DmiNodeAddress**);      // 251
    void (*FreeString)(DmiString*, DmiMemDsc);                                      // 333
    DmiOctetString* (*NewOctetString)(DmiUnsigned, const void*, DmiMemDsc, DmiErrorStatus*);  // 334
    void (*FreeDataUnion)(DmiDataUnion*, DmiMemDsc);                                // 337
    void (*FreeComponentList)(DmiComponentList*, DmiMemDsc);                        // 367
    DmiFileDataList* (*NewFileDataList)(DmiUnsigned, DmiMemDsc, DmiErrorStatus*);   // 368
    void (*FreeFileDataList)(DmiFileDataList*, DmiMemDsc);                          // 369
    void (*FreeStringList)(DmiStringList*, DmiMemDsc);                              // 373
    void (*FreeFileTypeList)(DmiFileTypeList*, DmiMemDsc);                          // by name
    DmiMemDsc (*GetClientMemDsc)(DmiErrorStatus*);                                  // by name
};

// The table in force (all null until bound).
WdmcImports& wdmc();
// Binds every entry from the loaded client library; false (and the table left as it was) when one
// is missing.
bool bind_wdmc(HMODULE module);
// Loads strings 1-4 through the current module state (a string the resource source lacks comes from
// the module's own resources).
void load_strings();
// String id 1-4 as loaded.
const char* string_text(UINT id);

}  // namespace rwd::dmisl
