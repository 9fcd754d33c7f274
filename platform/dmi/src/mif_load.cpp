// Getting MIF bytes from files and file-data entries, and turning parse results into DMI records.
#include <fstream>
#include <system_error>

#include "dmi/mif.h"

namespace rwd::dmi::mif {

// Loads the whole file into `bytes`, checking the size before the read and again after it. `error`
// gets a text only when the limit is exceeded; other failures return DMIERR_FILE_ERROR and leave
// it empty.
DmiErrorStatus read_file(const std::filesystem::path& file, std::string& bytes, std::string& error,
                         const Limits& limits) {
    bytes.clear();
    error.clear();
    std::error_code ec;
    // With `ec` passed, a path that is missing or can't be queried yields false instead of
    // throwing, so it ends here along with directories.
    if (!std::filesystem::is_regular_file(file, ec)) return DMIERR_FILE_ERROR;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return DMIERR_FILE_ERROR;
    if (size > limits.max_bytes) {
        error = "line 1: MIF file of " + std::to_string(size) + " bytes, larger than the limit of " +
                std::to_string(limits.max_bytes);
        return DMIERR_BAD_MIF_FILE;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return DMIERR_FILE_ERROR;
    // Read at most one byte past the limit: the file may grow while it is read.
    bytes.resize(static_cast<size_t>(size) + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Asking for one byte more than the file's size normally ends in eof and fail, so only bad()
    // counts as an error. A 100-byte file asks for 101, and gcount() then trims the buffer back to
    // 100.
    if (in.bad()) return DMIERR_FILE_ERROR;
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > limits.max_bytes) {
        error = "line 1: MIF file larger than the limit of " + std::to_string(limits.max_bytes) + " bytes";
        bytes.clear();
        return DMIERR_BAD_MIF_FILE;
    }
    return DMIERR_NO_ERROR;
}

// Yields the MIF bytes of one entry, either copied from the entry itself or fetched through
// `read_path` when the entry holds a path.
DmiErrorStatus file_data_bytes(const DmiFileDataInfo& file, const PathReader& read_path, std::string& bytes) {
    bytes.clear();
    const DmiOctetString* data = file.fileData;
    // A null body is accepted only with size 0, which makes an empty view below.
    if (!data || (data->size && !data->body)) return DMIERR_INVALID_FILE_TYPE;
    const std::string_view contents(reinterpret_cast<const char*>(data->body), data->size);
    switch (file.fileType) {
    case DMI_MIF_FILE_DATA: bytes.assign(contents); return DMIERR_NO_ERROR;
    case DMI_MIF_FILE_NAME: {
        // The path's characters, without a terminating zero (one at the end is tolerated).
        std::string_view path = contents;
        if (!path.empty() && path.back() == '\0') path.remove_suffix(1);
        // Only one trailing zero was dropped, so "a\0" passes as "a", while "a\0\0" or a zero in
        // the middle is refused.
        if (path.empty() || path.find('\0') != std::string_view::npos || !read_path) return DMIERR_FILE_ERROR;
        return read_path(path, bytes) ? DMIERR_NO_ERROR : DMIERR_FILE_ERROR;
    }
    default: return DMIERR_INVALID_FILE_TYPE;
    }
}

// Builds the list under `memDsc`, all or nothing: if one string fails, the partial list is freed
// and null returned.
DmiStringList* make_error_list(const std::vector<std::string>& errors, DmiMemDsc memDsc, DmiErrorStatus* status) {
    DmiErrorStatus st;
    DmiStringList* list = DmiNewStringList(static_cast<DmiUnsigned>(errors.size()), memDsc, &st);
    for (size_t i = 0; list && i < errors.size(); ++i) {
        list->list[i] = DmiNewString(errors[i].c_str(), memDsc, &st);
        if (!list->list[i]) {
            DmiFreeStringList(list, memDsc);
            list = nullptr;
        }
    }
    // `st` still holds the failing allocation's status, since the free above isn't given it.
    if (status) *status = st;
    return list;
}

// Overwrites `out` without freeing what it pointed to. Octet strings, display strings and dates
// are allocated under `memDsc`; the other types are stored in place and can't fail.
DmiErrorStatus to_data_union(const Value& value, DmiDataUnion& out, DmiMemDsc memDsc) {
    out = DmiDataUnion{};
    out.type = value.type;
    DmiErrorStatus st = DMIERR_NO_ERROR;
    switch (value.type) {
    case MIF_COUNTER64: out.value.counter64 = counter64_of(value.bits); break;
    case MIF_INTEGER64: out.value.integer64 = integer64_of(static_cast<int64_t>(value.bits)); break;
    case MIF_OCTETSTRING:
        out.value.octetstring =
            DmiNewOctetString(static_cast<DmiUnsigned>(value.bytes.size()), value.bytes.data(), memDsc, &st);
        break;
    case MIF_DISPLAYSTRING: out.value.string = DmiNewString(value.bytes.c_str(), memDsc, &st); break;
    case MIF_DATE:
        out.value.date = DmiNewTimestamp(memDsc, &st);
        if (out.value.date) set_text(out.value.date, value.bytes);
        break;
    // Keeps the low 32 bits: 0x100000005 becomes 5.
    default: out.value.integer = static_cast<DmiInteger>(static_cast<uint32_t>(value.bits)); break;
    }
    return st;
}

}  // namespace rwd::dmi::mif
