// A small bounded reader of ELF section headers: enough to find the compiled resources of a module or
// program without loading it. Outside input: every count and offset is checked before use.
#include <cstring>
#include <vector>

#include "resource_internal.h"

namespace rwd::base::res {
namespace {

constexpr uint64_t kMaxSections = 1u << 16;           // far more than any module has
constexpr uint64_t kMaxNameTable = uint64_t{4} << 20;  // section names
constexpr uint32_t kSectionNoBits = 8;                 // SHT_NOBITS: no bytes in the file
constexpr uint16_t kExtendedIndex = 0xFFFF;            // SHN_XINDEX

// Builds the value from the last byte down, so the first byte ends up lowest: bytes 34 12 with n =
// 2 give 0x12, then 0x1234. n may be at most 8, and the caller makes sure the bytes exist.
uint64_t le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

bool MemorySource::read(uint64_t offset, void* out, size_t n) const {
    // Subtracts rather than adding offset and n, a sum that could wrap around. A refused read
    // leaves out untouched.
    if (offset > b_.size() || b_.size() - offset < n) return false;
    if (n > 0) std::memcpy(out, b_.data() + offset, n);
    return true;
}

// Goes from the header to the section table, then to the name table, then through the sections in
// table order. The first section with a matching name decides the result, and out is written only
// when that result is found.
ElfResult find_elf_section(const ByteSource& src, std::string_view name, ElfSection& out) {
    uint8_t h[64];
    // The 16 identification bytes are read first because the class byte h[4] decides whether the
    // full header is 52 or 64 bytes long.
    if (src.size() < 16 || !src.read(0, h, 16) || std::memcmp(h, "\x7f" "ELF", 4) != 0) return ElfResult::not_elf;
    const bool wide = h[4] == 2;
    if (h[4] != 1 && h[4] != 2) return ElfResult::malformed;
    if (h[5] == 2) return ElfResult::no_section;  // big-endian: not one of ours
    if (h[5] != 1 || h[6] != 1) return ElfResult::malformed;
    const size_t header = wide ? 64 : 52;
    if (!src.read(0, h, header)) return ElfResult::malformed;
    const uint64_t shoff = wide ? le(h + 0x28, 8) : le(h + 0x20, 4);
    const uint64_t entsize = wide ? le(h + 0x3A, 2) : le(h + 0x2E, 2);
    uint64_t count = wide ? le(h + 0x3C, 2) : le(h + 0x30, 2);
    uint64_t strndx = wide ? le(h + 0x3E, 2) : le(h + 0x32, 2);
    if (shoff == 0) return ElfResult::no_section;  // no section table
    const uint64_t min_entry = wide ? 64 : 40;
    if (entsize < min_entry || entsize > 1024) return ElfResult::malformed;
    if (shoff > src.size() || src.size() - shoff < entsize) return ElfResult::malformed;

    // Section 0 holds the real count and name-table index when they do not fit the header.
    std::vector<uint8_t> s0(entsize);
    if (!src.read(shoff, s0.data(), entsize)) return ElfResult::malformed;
    if (count == 0) count = wide ? le(s0.data() + 32, 8) : le(s0.data() + 20, 4);
    if (strndx == kExtendedIndex) strndx = wide ? le(s0.data() + 40, 4) : le(s0.data() + 24, 4);
    if (count == 0 || count > kMaxSections) return ElfResult::malformed;
    // Division keeps a huge count from overflowing. Past this check the whole table lies inside
    // the source, which also bounds the allocation below.
    if ((src.size() - shoff) / entsize < count) return ElfResult::malformed;
    if (strndx == 0 || strndx >= count) return ElfResult::malformed;

    std::vector<uint8_t> table(count * entsize);
    if (!src.read(shoff, table.data(), table.size())) return ElfResult::malformed;
    // Takes position and width for both layouts: a section's file offset is 8 bytes at 24 in a
    // 64-bit entry, but 4 bytes at 16 in a 32-bit one.
    auto field = [&](uint64_t i, int off64, int off32, int n64, int n32) {
        const uint8_t* e = table.data() + i * entsize;
        return wide ? le(e + off64, n64) : le(e + off32, n32);
    };
    auto type_of = [&](uint64_t i) { return static_cast<uint32_t>(field(i, 4, 4, 4, 4)); };
    auto offset_of = [&](uint64_t i) { return field(i, 24, 16, 8, 4); };
    auto size_of = [&](uint64_t i) { return field(i, 32, 20, 8, 4); };

    const uint64_t names_at = offset_of(strndx), names_size = size_of(strndx);
    if (type_of(strndx) == kSectionNoBits || names_size > kMaxNameTable || names_at > src.size() ||
        src.size() - names_at < names_size)
        return ElfResult::malformed;
    std::vector<uint8_t> names(names_size);
    if (!src.read(names_at, names.data(), names.size())) return ElfResult::malformed;

    // Entry 0 is the reserved null section, so the search starts at 1.
    for (uint64_t i = 1; i < count; ++i) {
        uint64_t n = field(i, 0, 0, 4, 4);
        if (n >= names.size()) return ElfResult::malformed;
        const char* p = reinterpret_cast<const char*>(names.data() + n);
        // The search for the terminator stops at the end of the table: with 10 bytes of names and
        // n = 7, a length of 3 means no zero byte was found.
        size_t len = strnlen(p, names.size() - n);
        if (len == names.size() - n) return ElfResult::malformed;  // no terminator
        if (std::string_view(p, len) != name) continue;
        uint64_t at = offset_of(i), size = size_of(i);
        if (type_of(i) == kSectionNoBits || at > src.size() || src.size() - at < size) return ElfResult::malformed;
        out = {at, size};
        return ElfResult::found;
    }
    return ElfResult::no_section;
}

}  // namespace rwd::base::res
