// Reading the module's byte records at their documented offsets (little-endian, unaligned), and the
// answers made from them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ci_attribute.h"
#include "probeio/probeio.h"

inline int32_t dim_word(const uint8_t* record, size_t offset) {
    int32_t v;
    std::memcpy(&v, record + offset, 4);
    return v;
}

inline void dim_set_int(LocalAttrVal& v, int32_t x) { v.set_u32(DMI_INTEGER, static_cast<uint32_t>(x)); }

// A word of the record, or the fallback when the module could not answer.
inline void dim_answer_word(LocalAttrVal& v, bool ok, const uint8_t* record, size_t offset, int32_t fallback) {
    dim_set_int(v, ok ? dim_word(record, offset) : fallback);
}

// A text of `length` bytes (clamped to `capacity`) as a DISPLAYSTRING, or as an OCTETSTRING when
// `octets`; empty when the module could not answer or the length is 0.
inline void dim_answer_text(LocalAttrVal& v, bool ok, const uint8_t* text, int length, size_t capacity,
                            bool octets = false) {
    const uint32_t n = ok && length > 0 ? static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(length), capacity)) : 0;
    if (n == 0) v.setNullString();
    else v.copy(reinterpret_cast<const char*>(text), n);
    v.type = octets ? DMI_OCTETSTRING : DMI_DISPLAYSTRING;
}

// A FRU read's answer: 1 when the module filled the record (every item's length clamped to its
// buffer), else 0.
inline int dim_fru_result(bool ok, DIM_FRU_DATA* fru) {
    if (!ok) return 0;
    for (auto& item : fru->item)
        if (item.length > sizeof item.text) item.length = sizeof item.text;
    return 1;
}
