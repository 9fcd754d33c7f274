// The program's string tables, reached through the platform's LoadString.
#include <cstring>

#include "internal.h"

namespace rwd::afx {

int load_string(HINSTANCE hInstance, UINT nID, LPSTR lpBuffer, int cchBufferMax) {
    // Resources arrive with the resource system: until it is in place no module has a string table,
    // so every lookup finds nothing. This becomes a call of ::LoadString with the same arguments.
    (void)hInstance;
    (void)nID;
    if (lpBuffer != nullptr && cchBufferMax > 0) lpBuffer[0] = '\0';
    return 0;
}

bool load_module_string(HINSTANCE hInstance, UINT nID, std::string& out) {
    // A string table entry holds at most 65535 characters; grow the buffer until the text fits.
    for (int size = 256; size <= 65536 * 4; size *= 2) {
        std::string buffer(static_cast<size_t>(size), '\0');
        int n = load_string(hInstance, nID, buffer.data(), size);
        if (n <= 0) return false;
        if (n < size - 1) {
            buffer.resize(static_cast<size_t>(n));
            out = std::move(buffer);
            return true;
        }
    }
    return false;
}

}  // namespace rwd::afx
