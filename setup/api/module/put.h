// What the export sources share: writing an output text within its capacity.
#pragma once

#include <cstring>
#include <string>

#include "setup/tu_api.h"

namespace rwd::setup {

// Copies `text` into an output of `capacity` bytes: false (and an empty text) when it does not fit.
inline bool put(LPSTR out, const std::string& text, size_t capacity = TU_TEXT_CAPACITY) {
    if (!out) return false;
    if (text.size() + 1 > capacity) {
        if (capacity > 0) out[0] = '\0';
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace rwd::setup
