// Small helpers shared by the component, group, row, cursor and batch code and by the group-level
// access functions: the binding and the 8-bit reading of a DMI string (the engine lock, the reference
// holder and the lock scope come with their headers).
#pragma once

#include "afx/string.h"
#include "dmi/types.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "afx/sync.h"
#include "engine/dmi_ref.h"

namespace rwd_dmi_rows {

// The process's binding; 0x30005 while there is none (the tree was never prepared).
inline CDmiClientApi* Api() {
    CDmiClientApi* api = DmiClientApi();
    if (!api) DmiThrowException(DMI_ENGINE_CLIENT_NOT_INSTALLED);
    return api;
}

// A DMI string taken as 8-bit text: at most its size in bytes, ending at the first zero byte.
inline CString Text8(const DmiString* s) {
    if (!s || !s->body || s->size == 0) return CString();
    DmiUnsigned n = 0;
    while (n < s->size && s->body[n] != '\0') ++n;
    return CString(s->body, static_cast<int>(n));
}

}  // namespace rwd_dmi_rows
