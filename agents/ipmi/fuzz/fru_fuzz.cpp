// Fuzz entry point: FRU data and processor EEPROM contents as a device returns them.
#include <cstddef>
#include <cstdint>

#include "bmq_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rwd::bmq::fru_reset();
    uint8_t entity = size ? data[0] : 0;
    rwd::bmq::fru_parse({data, size}, entity);
    rwd::bmq::fru_parse_processor({data, size}, 1);
    rwd::bmq::fru_reset();
    return 0;
}
