// One more reference to a module the process has loaded, taken by its handle (kept apart from
// base/module.h, which nearly every file includes).
#pragma once

#include "base/types.h"

namespace rwd::base {

// Adds a reference to a loaded module (a code module or a data file) without looking for its file
// again, as another LoadLibrary of it would; FreeLibrary drops it. The main program's handle is
// accepted and counts nothing. FALSE with ERROR_INVALID_HANDLE for a handle the loader does not know.
BOOL add_module_reference(HMODULE hModule);

}  // namespace rwd::base
