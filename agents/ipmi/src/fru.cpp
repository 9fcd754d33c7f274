// FRU inventory (read per device locator during the start-up walk).
#include "bmq_internal.h"

namespace rwd::bmq {
void fru_reset() {}
void fru_read_for_locator(std::span<const uint8_t>) {}
void fru_parse(std::span<const uint8_t>, uint8_t) {}
void fru_parse_processor(std::span<const uint8_t>, uint8_t) {}
}  // namespace rwd::bmq
