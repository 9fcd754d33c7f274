// The program's string tables, reached through the platform's LoadString.
#include <cstring>

#include "base/resource.h"
#include "internal.h"

namespace rwd::afx {

int load_string(HINSTANCE hInstance, UINT nID, LPSTR lpBuffer, int cchBufferMax) {
    return ::LoadString(hInstance, nID, lpBuffer, cchBufferMax);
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
