// The setup-script reader over arbitrary bytes from memory: it accepts or refuses with a located
// error, and never leaves an entry behind when it refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "setup/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CSetupScript script;
    const bool ok = script.LoadText(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.ini");
    if (!ok && (script.LastError().rfind("fuzz.ini:", 0) != 0 || !script.services.empty() ||
                !script.reg_changes.empty() || !script.copy_entries.empty()))
        std::abort();
    return 0;
}
