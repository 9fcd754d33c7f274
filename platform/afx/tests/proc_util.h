// An exported function of a loaded module, as the type the test calls it by.
#pragma once

#include "base/module.h"

namespace afx_test {

template <class F>
F proc(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace afx_test
