// The binary codec of the DMI records: how they travel between processes.
//
// Encoding (version 1): little-endian, fixed width. Every number is a 32-bit field (64-bit values as
// their two halves, low first); a pointer is a presence byte (0 absent, 1 present) followed by the
// record; a string or octet string is its 32-bit size and that many bytes; a time stamp its 28 bytes;
// a list its 32-bit count and the entries; a value (DmiDataUnion) its 32-bit type followed by the
// member that type uses (types other than 2, 6, 7, 8 and 11 carry the 32-bit integer). Records are
// written field by field in declaration order. The encoding is canonical: decoding and encoding
// again gives the same bytes.
//
// A document is one record with an 8-byte header: version (16 bits), kind (16 bits), length of the
// rest (32 bits). The wire protocol composes requests from the field-level write/read functions.
//
// Decoding never reads past its input and refuses malformed input with a status, leaving nothing
// allocated: DMIERR_ILL_FORMED_COMMAND for truncated or corrupt input (a bad presence byte, a size
// or count larger than the bytes left, trailing bytes, a wrong kind), DMIERR_ILLEGAL_DMI_LEVEL for
// another version, DMIERR_BUFFER_FULL for a size or count beyond the limits below,
// DMIERR_OUT_OF_MEMORY when the records cannot be allocated. Encoding refuses what decoding would
// (oversized strings and lists with DMIERR_BUFFER_FULL, a size without a body with
// DMIERR_ILL_FORMED_COMMAND). Decoded records are allocated with the utility library under the
// descriptor given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dmi/types.h"
#include "dmi/util.h"

namespace rwd::dmi::codec {

inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 8;

inline constexpr uint32_t kMaxStringBytes = 1u << 20;   // one string
inline constexpr uint32_t kMaxOctetBytes = 16u << 20;   // one octet string (a MIF file travels as one)
inline constexpr uint32_t kMaxListEntries = 1u << 20;   // entries of one list
inline constexpr size_t kMaxDocumentBytes = 64u << 20;  // one document

// What a document holds.
enum class Kind : uint16_t {
    String = 1,
    OctetString,
    Timestamp,
    NodeAddress,
    DataUnion,
    AttributeData,
    AttributeValues,
    AttributeIds,
    ComponentList,
    GroupList,
    AttributeList,
    EnumList,
    ClassNameList,
    MultiRowRequest,
    RowData,
    MultiRowData,
    StringList,
    FileDataList,
    FileTypeList,
    AccessDataList,
};

// Appends to a byte vector. The first failure is kept and later writes are ignored.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v);
    void u16(uint16_t v);
    void u32(uint32_t v);
    void bytes(const void* p, size_t n);
    void fail(DmiErrorStatus status) {
        if (!status_) status_ = status;
    }
    DmiErrorStatus status() const { return status_; }
    bool ok() const { return status_ == DMIERR_NO_ERROR; }
    std::vector<uint8_t>& buffer() { return out_; }

private:
    std::vector<uint8_t>& out_;
    DmiErrorStatus status_ = DMIERR_NO_ERROR;
};

// Reads from a byte range, never past its end. The first failure is kept; later reads fail.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    explicit Reader(std::span<const uint8_t> s) : Reader(s.data(), s.size()) {}
    bool u8(uint8_t& v);
    bool u16(uint16_t& v);
    bool u32(uint32_t& v);
    // Points `p` at the next n bytes and skips them.
    bool bytes(size_t n, const uint8_t*& p);
    size_t remaining() const { return ok() ? static_cast<size_t>(end_ - p_) : 0; }
    bool at_end() const { return p_ == end_; }
    void fail(DmiErrorStatus status) {
        if (!status_) status_ = status;
    }
    DmiErrorStatus status() const { return status_; }
    bool ok() const { return status_ == DMIERR_NO_ERROR; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    DmiErrorStatus status_ = DMIERR_NO_ERROR;
};

// ---- Field level: pointers (nullable) --------------------------------------------------------------
// write(w, p) writes the presence byte and the record; read(r, &p, dsc) reads them, setting p to a new
// record or null, and returns the reader's status (on failure p is null and nothing stays allocated).
void write(Writer& w, const DmiString* v);
void write(Writer& w, const DmiOctetString* v);
void write(Writer& w, const DmiTimestamp* v);
void write(Writer& w, const DmiNodeAddress* v);
void write(Writer& w, const DmiDataUnion* v);
void write(Writer& w, const DmiAttributeData* v);
void write(Writer& w, const DmiAttributeValues* v);
void write(Writer& w, const DmiAttributeIds* v);
void write(Writer& w, const DmiComponentList* v);
void write(Writer& w, const DmiGroupList* v);
void write(Writer& w, const DmiAttributeList* v);
void write(Writer& w, const DmiEnumList* v);
void write(Writer& w, const DmiClassNameList* v);
void write(Writer& w, const DmiMultiRowRequest* v);
void write(Writer& w, const DmiRowData* v);
void write(Writer& w, const DmiMultiRowData* v);
void write(Writer& w, const DmiStringList* v);
void write(Writer& w, const DmiFileDataList* v);
void write(Writer& w, const DmiFileTypeList* v);
void write(Writer& w, const DmiAccessDataList* v);

DmiErrorStatus read(Reader& r, DmiString** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiOctetString** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiTimestamp** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiNodeAddress** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiDataUnion** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiAttributeData** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiAttributeValues** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiAttributeIds** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiComponentList** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiGroupList** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiAttributeList** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiEnumList** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiClassNameList** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiMultiRowRequest** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiRowData** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiMultiRowData** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiStringList** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiFileDataList** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiFileTypeList** v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiAccessDataList** v, DmiMemDsc dsc);

// ---- Field level: records in the caller's storage --------------------------------------------------
// The single entries that indications carry (ComponentAdded, GroupAdded) and the registration record.
// read fills `v` (whose old contents are overwritten, not freed); on failure `v` holds nothing that
// needs freeing. The caller frees the fields it got (for DmiRegisterInfo: accessData). The entry
// points of a DmiRegisterInfo do not travel: they are written as nothing and read as null.
void write(Writer& w, const DmiComponentInfo& v);
void write(Writer& w, const DmiGroupInfo& v);
void write(Writer& w, const DmiRegisterInfo& v);
DmiErrorStatus read(Reader& r, DmiComponentInfo& v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiGroupInfo& v, DmiMemDsc dsc);
DmiErrorStatus read(Reader& r, DmiRegisterInfo& v, DmiMemDsc dsc);

// ---- Documents ---------------------------------------------------------------------------------------------
template <class T> struct KindOf;
template <> struct KindOf<DmiString> { static constexpr Kind value = Kind::String; };
template <> struct KindOf<DmiOctetString> { static constexpr Kind value = Kind::OctetString; };
template <> struct KindOf<DmiTimestamp> { static constexpr Kind value = Kind::Timestamp; };
template <> struct KindOf<DmiNodeAddress> { static constexpr Kind value = Kind::NodeAddress; };
template <> struct KindOf<DmiDataUnion> { static constexpr Kind value = Kind::DataUnion; };
template <> struct KindOf<DmiAttributeData> { static constexpr Kind value = Kind::AttributeData; };
template <> struct KindOf<DmiAttributeValues> { static constexpr Kind value = Kind::AttributeValues; };
template <> struct KindOf<DmiAttributeIds> { static constexpr Kind value = Kind::AttributeIds; };
template <> struct KindOf<DmiComponentList> { static constexpr Kind value = Kind::ComponentList; };
template <> struct KindOf<DmiGroupList> { static constexpr Kind value = Kind::GroupList; };
template <> struct KindOf<DmiAttributeList> { static constexpr Kind value = Kind::AttributeList; };
template <> struct KindOf<DmiEnumList> { static constexpr Kind value = Kind::EnumList; };
template <> struct KindOf<DmiClassNameList> { static constexpr Kind value = Kind::ClassNameList; };
template <> struct KindOf<DmiMultiRowRequest> { static constexpr Kind value = Kind::MultiRowRequest; };
template <> struct KindOf<DmiRowData> { static constexpr Kind value = Kind::RowData; };
template <> struct KindOf<DmiMultiRowData> { static constexpr Kind value = Kind::MultiRowData; };
template <> struct KindOf<DmiStringList> { static constexpr Kind value = Kind::StringList; };
template <> struct KindOf<DmiFileDataList> { static constexpr Kind value = Kind::FileDataList; };
template <> struct KindOf<DmiFileTypeList> { static constexpr Kind value = Kind::FileTypeList; };
template <> struct KindOf<DmiAccessDataList> { static constexpr Kind value = Kind::AccessDataList; };

// Writes the header and the record (which may be null) into `out` (replacing its contents).
DmiErrorStatus write_header(Writer& w, Kind kind);
DmiErrorStatus finish_document(std::vector<uint8_t>& out, DmiErrorStatus status);
// Checks the header and returns a reader over the record that follows.
DmiErrorStatus open_document(std::span<const uint8_t> in, Kind kind, Reader& body);

template <class T>
DmiErrorStatus encode(const T* value, std::vector<uint8_t>& out) {
    out.clear();
    Writer w(out);
    write_header(w, KindOf<T>::value);
    write(w, value);
    return finish_document(out, w.status());
}

template <class T>
DmiErrorStatus decode(std::span<const uint8_t> in, T** value, DmiMemDsc dsc) {
    *value = nullptr;
    Reader r(nullptr, 0);
    if (DmiErrorStatus st = open_document(in, KindOf<T>::value, r)) return st;
    T* v = nullptr;
    if (DmiErrorStatus st = read(r, &v, dsc)) return st;
    if (!r.at_end()) {
        dmi_free(v, dsc);
        return DMIERR_ILL_FORMED_COMMAND;
    }
    *value = v;
    return DMIERR_NO_ERROR;
}

}  // namespace rwd::dmi::codec
