// Inside the resource readers: compiled sets found in files and in memory, the per-module cache, the
// language choice, and the checks the loader runs on data files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "resource_format.h"

namespace rwd::base::res {

// A checked compiled set and the bytes it lives in.
struct Set {
    std::shared_ptr<const std::vector<uint8_t>> owner;  // may be empty when the bytes live forever
    std::vector<resfmt::Entry> entries;                 // point into the bytes
};

// A set, or the Win32 error that says why there is none: ERROR_RESOURCE_DATA_NOT_FOUND (no compiled
// resources: not an ELF file or set, or an ELF file without the section), ERROR_BAD_EXE_FORMAT
// (damaged), or the error of reading the file.
struct Found {
    std::shared_ptr<const Set> set;
    DWORD error = 0;
};

// ---- The bounded ELF reader -------------------------------------------------------------------------

// Reads `n` bytes at `offset` of a file or a buffer; false when they are not all there.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    virtual bool read(uint64_t offset, void* out, size_t n) const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> b) : b_(b) {}
    uint64_t size() const override { return b_.size(); }
    bool read(uint64_t offset, void* out, size_t n) const override;

private:
    std::span<const uint8_t> b_;
};

enum class ElfResult { not_elf, malformed, no_section, found };
struct ElfSection {
    uint64_t offset = 0;
    uint64_t size = 0;
};
// Finds a section by name through the section headers (32- or 64-bit, little-endian); every offset is
// checked against the source's size and the tables are bounded. A big-endian ELF file has no section of
// ours (no_section).
ElfResult find_elf_section(const ByteSource& src, std::string_view name, ElfSection& out);

// ---- Sets ---------------------------------------------------------------------------------------------

// The set of a file's or a buffer's bytes: an ELF file's ".rwd_res" section, or a set that fills the
// bytes exactly (a language library).
Found set_in_bytes(std::shared_ptr<const std::vector<uint8_t>> bytes);
Found set_in_file(const std::filesystem::path& host);
// A set in memory that lives as long as the process (a library's own, linked in).
Found set_in_static(std::span<const uint8_t> bytes);

// Whether a data file may be loaded: an ELF file (whose set, when it has one, is sound) or a sound set.
// ERROR_SUCCESS, or ERROR_BAD_EXE_FORMAT.
DWORD check_data_file(std::span<const uint8_t> bytes);

// The set of a loaded module (NULL: the main program), cached per module.
Found module_set(HMODULE module);

// A resource of a set. `language` 0, 0x0400 and 0x0800 choose by the rule of resource.h; any other
// wants exactly that language. Sets the last error and gives nullptr when there is none.
const resfmt::Entry* find_entry(const Set& set, const resfmt::KeyView& type, const resfmt::KeyView& name,
                                WORD language);
// A name or type from a caller: MAKEINTRESOURCE ids, "#123", or a text (upper-cased into `storage`).
// False (ERROR_INVALID_PARAMETER set ... or ERROR_RESOURCE_NAME_NOT_FOUND for impossible names).
bool key_from_caller(LPCSTR p, resfmt::KeyView& out, std::string& storage);

// ---- Data of the kinds ------------------------------------------------------------------------------

// String `id % 16` of a string block: nothing when absent; damaged blocks set *damaged.
std::optional<std::string_view> string_in_block(std::span<const uint8_t> block, unsigned index, bool* damaged);
// A message of a message table.
std::optional<std::string_view> message_in_table(std::span<const uint8_t> table, uint32_t id, bool* damaged);
// Whether a version tree is sound: every node inside its parent, the root's length within the data.
bool check_version_tree(std::span<const uint8_t> data);

}  // namespace rwd::base::res
