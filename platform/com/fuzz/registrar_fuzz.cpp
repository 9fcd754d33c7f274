// Fuzz entry point for the registration script parser: any input either parses or is refused with
// RegistrarError; nothing else may escape and nothing may crash.
#include <cstdint>
#include <string_view>

#include "com/registrar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)rwd::com::RegistrarScript::parse(text);
    } catch (const rwd::com::RegistrarError&) {
    }
    return 0;
}
