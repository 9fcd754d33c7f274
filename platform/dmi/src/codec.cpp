// The binary codec of the DMI records (layout in dmi/codec.h).
#include "dmi/codec.h"

#include <cstring>

namespace rwd::dmi::codec {

// ---- Writer and Reader -------------------------------------------------------------------------------

void Writer::u8(uint8_t v) {
    // Once the writer has failed, this and the other writes add nothing, so callers can write a
    // run of fields and look at the status at the end. The integer writes do not check the size
    // limit; finish_document catches a document they carry past it.
    if (ok()) out_.push_back(v);
}

// Low byte first, whatever the byte order of the machine: 0x1234 is stored as 34 12.
void Writer::u16(uint16_t v) {
    if (!ok()) return;
    const size_t at = out_.size();
    out_.resize(at + 2);
    out_[at] = static_cast<uint8_t>(v);
    out_[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Writer::u32(uint32_t v) {
    if (!ok()) return;
    const size_t at = out_.size();
    out_.resize(at + 4);
    for (size_t i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Appends raw bytes without a length; the caller writes the size first unless it is fixed. The
// return for n == 0 comes before p is used, so p may be null then.
void Writer::bytes(const void* p, size_t n) {
    if (!ok() || n == 0) return;
    // Checked before the insert, so a large string is refused without growing the buffer. A
    // document of exactly kMaxDocumentBytes still fits.
    if (out_.size() + n > kMaxDocumentBytes) {
        fail(DMIERR_BUFFER_FULL);
        return;
    }
    const auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
}

// The other reads take their input through here. It hands out a pointer into the input, not a
// copy, so p is good only while the input lives. On failure neither p nor the position changes.
bool Reader::bytes(size_t n, const uint8_t*& p) {
    if (!ok()) return false;
    // n may come straight from the input, so it is compared with what is left before p_ moves; p_
    // therefore never passes end_.
    if (static_cast<size_t>(end_ - p_) < n) {
        fail(DMIERR_ILL_FORMED_COMMAND);
        return false;
    }
    p = p_;
    p_ += n;
    return true;
}

// Leaves v as it was on failure, as u16 and u32 do, so a field that could not be read keeps the
// zero of its new record.
bool Reader::u8(uint8_t& v) {
    const uint8_t* p;
    if (!bytes(1, p)) return false;
    v = p[0];
    return true;
}

bool Reader::u16(uint16_t& v) {
    const uint8_t* p;
    if (!bytes(2, p)) return false;
    v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
}

bool Reader::u32(uint32_t& v) {
    const uint8_t* p;
    if (!bytes(4, p)) return false;
    // Each byte is widened to unsigned before the shift; as a promoted int, a top byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
        (static_cast<uint32_t>(p[3]) << 24);
    return true;
}

namespace {

// ---- Helpers -------------------------------------------------------------------------------------------

bool presence(Writer& w, const void* p) {
    // The presence byte keeps null apart from empty: a null string is the single byte 00, an empty
    // one is 01 followed by a size of four zero bytes.
    w.u8(p ? 1 : 0);
    // Also false when the writer has failed, so callers skip the record's fields in both cases.
    return p != nullptr && w.ok();
}

// Reads a presence byte: true when a record follows.
bool presence(Reader& r) {
    uint8_t b = 0;
    if (!r.u8(b)) return false;
    // Only 0 and 1 are accepted; any other byte is refused. A false result means either a null
    // record or a failure, and callers return r.status() to tell the two apart.
    if (b > 1) r.fail(DMIERR_ILL_FORMED_COMMAND);
    return r.ok() && b == 1;
}

// The fallback makes sure that a null object leaves the reader failed even if the allocator gave
// status 0; otherwise the caller would go on reading from the middle of a record.
void fail_alloc(Reader& r, DmiErrorStatus st) { r.fail(st ? st : DMIERR_OUT_OF_MEMORY); }

// Writes a list count after checking it against the limit and the list pointer.
template <class List>
bool list_head(Writer& w, const List* v) {
    // list_count applies the same limit, so a list that could not be read back is not written.
    if (v->size > kMaxListEntries) {
        w.fail(DMIERR_BUFFER_FULL);
        return false;
    }
    // The entry loops of the callers index v->list without a check of their own, so a null list is
    // accepted only with size 0.
    if (v->size && !v->list) {
        w.fail(DMIERR_ILL_FORMED_COMMAND);
        return false;
    }
    w.u32(v->size);
    return w.ok();
}

// Reads a list count: within the limit, and each entry needing at least min_entry bytes of what is left.
bool list_count(Reader& r, size_t min_entry, uint32_t& count) {
    if (!r.u32(count)) return false;
    if (count > kMaxListEntries) {
        r.fail(DMIERR_BUFFER_FULL);
        return false;
    }
    // Keeps a short input from causing a large allocation: 1000 groups at kMinGroupInfo (9 bytes)
    // need at least 9000 bytes, so with 50 left the count is refused before the list is made. The
    // product is formed in size_t, not in 32 bits.
    if (size_t{count} * min_entry > r.remaining()) {
        r.fail(DMIERR_ILL_FORMED_COMMAND);
        return false;
    }
    return true;
}

// Reads a pointer-held list: allocates it with `make`, fills each entry with `each`, frees it on
// failure.
template <class List, class Make, class Each>
DmiErrorStatus read_list(Reader& r, List** v, DmiMemDsc dsc, size_t min_entry, Make make, Each each) {
    *v = nullptr;
    // The caller's pointer is null from here on and is set only after the last entry has been
    // read, so it never shows a partial list. A null record also returns here, without an error.
    if (!presence(r)) return r.status();
    uint32_t count = 0;
    if (!list_count(r, min_entry, count)) return r.status();
    DmiErrorStatus st;
    List* list = make(count, dsc, &st);
    if (!list) {
        fail_alloc(r, st);
        return r.status();
    }
    // With count 0 the allocator leaves list->list null, and the loop does not touch it.
    for (uint32_t i = 0; i < count && r.ok(); ++i) each(list->list[i]);
    if (!r.ok()) {
        // The deep free works on a half-read list because entries not reached are still
        // zero-filled and a failed nested read leaves its pointer null.
        dmi_free(list, dsc);
        return r.status();
    }
    *v = list;
    return DMIERR_NO_ERROR;
}

// Strings and octet strings share one form: presence byte, 32-bit size, then that many bytes.
// "abc" with its zero is 01, 04 00 00 00, 61 62 63 00.
template <class Str, class Make>
DmiErrorStatus read_sized(Reader& r, Str** v, DmiMemDsc dsc, uint32_t limit, Make make) {
    *v = nullptr;
    if (!presence(r)) return r.status();
    uint32_t size = 0;
    if (!r.u32(size)) return r.status();
    // Tested before the bytes are asked for, so a size over the limit gives DMIERR_BUFFER_FULL
    // even when the input is too short as well.
    if (size > limit) {
        r.fail(DMIERR_BUFFER_FULL);
        return r.status();
    }
    const uint8_t* p = nullptr;
    // Confirms that the bytes are there before anything is allocated. p points into the input;
    // make copies from it.
    if (!r.bytes(size, p)) return r.status();
    DmiErrorStatus st;
    *v = make(size, p, dsc, &st);
    if (!*v) fail_alloc(r, st);
    return r.status();
}

// Counterpart of read_sized, with the same limits. It can fail after the presence byte is out;
// finish_document drops such partial output when it is given the writer's status.
template <class Str>
void write_sized(Writer& w, const Str* v, uint32_t limit) {
    if (!presence(w, v)) return;
    if (v->size > limit) return w.fail(DMIERR_BUFFER_FULL);
    if (v->size && !v->body) return w.fail(DMIERR_ILL_FORMED_COMMAND);
    w.u32(v->size);
    w.bytes(v->body, v->size);
}

// A value in place (the entries of key and value lists).
void write_union(Writer& w, const DmiDataUnion& v) {
    // The type goes first because read_union chooses the form of the value by it.
    w.u32(v.type);
    switch (v.type) {
    case MIF_COUNTER64:
        // Low half before high half makes the eight bytes one little-endian 64-bit number:
        // 0x0000000100000002 becomes 02 00 00 00 01 00 00 00.
        w.u32(v.value.counter64.low);
        w.u32(v.value.counter64.high);
        break;
    case MIF_INTEGER64:
        w.u32(v.value.integer64.low);
        w.u32(v.value.integer64.high);
        break;
    case MIF_OCTETSTRING: write(w, v.value.octetstring); break;
    case MIF_DISPLAYSTRING: write(w, v.value.string); break;
    case MIF_DATE: write(w, v.value.date); break;
    // Types without a case of their own travel as 32 bits. The cast keeps the bit pattern: -1 goes
    // out as FF FF FF FF and read_union turns it back into -1.
    default: w.u32(static_cast<uint32_t>(v.value.integer)); break;
    }
}

// Expects v zero-filled, since the owner deep-frees it by its type after a failure. If the type
// cannot be read, v stays as it was; if a pointer value fails, the nested read has already set the
// pointer to null.
void read_union(Reader& r, DmiDataUnion& v, DmiMemDsc dsc) {
    if (!r.u32(v.type)) return;
    switch (v.type) {
    case MIF_COUNTER64:
        r.u32(v.value.counter64.low);
        r.u32(v.value.counter64.high);
        break;
    case MIF_INTEGER64:
        r.u32(v.value.integer64.low);
        r.u32(v.value.integer64.high);
        break;
    case MIF_OCTETSTRING: read(r, &v.value.octetstring, dsc); break;
    case MIF_DISPLAYSTRING: read(r, &v.value.string, dsc); break;
    case MIF_DATE: read(r, &v.value.date, dsc); break;
    default: {
        uint32_t x = 0;
        r.u32(x);
        v.value.integer = static_cast<DmiInteger>(x);
        break;
    }
    }
}

// Writes no presence byte, so that a single row and the rows of a list share this code. The field
// order must match read_row.
void write_row(Writer& w, const DmiRowData& v) {
    w.u32(v.compId);
    w.u32(v.groupId);
    write(w, v.className);
    write(w, v.keyList);
    write(w, v.values);
}

// The results are not checked one by one: after a failure the later reads take nothing and leave
// null pointers. The caller tests r.ok() once and frees the row.
void read_row(Reader& r, DmiRowData& v, DmiMemDsc dsc) {
    r.u32(v.compId);
    r.u32(v.groupId);
    read(r, &v.className, dsc);
    read(r, &v.keyList, dsc);
    read(r, &v.values, dsc);
}

// Frees what a read into the caller's storage left behind after a failure.
void clear_component(DmiComponentInfo& v, DmiMemDsc dsc) {
    DmiFreeString(v.name, dsc);
    DmiFreeString(v.pragma, dsc);
    DmiFreeString(v.description, dsc);
    // Clears the pointers just freed, so that the caller's record does not keep them.
    v = DmiComponentInfo{};
}

void clear_group(DmiGroupInfo& v, DmiMemDsc dsc) {
    DmiFreeString(v.name, dsc);
    DmiFreeString(v.pragma, dsc);
    DmiFreeString(v.className, dsc);
    DmiFreeString(v.description, dsc);
    DmiFreeAttributeIds(v.keyList, dsc);
    v = DmiGroupInfo{};
}

// Frees nothing itself, because the record may be a list entry or the caller's own. Cleaning up
// falls to read_list in the first case and to clear_component in the second.
void read_component_fields(Reader& r, DmiComponentInfo& v, DmiMemDsc dsc) {
    r.u32(v.id);
    read(r, &v.name, dsc);
    read(r, &v.pragma, dsc);
    read(r, &v.description, dsc);
    r.u32(v.exactMatch);
}

void read_group_fields(Reader& r, DmiGroupInfo& v, DmiMemDsc dsc) {
    r.u32(v.id);
    read(r, &v.name, dsc);
    read(r, &v.pragma, dsc);
    read(r, &v.className, dsc);
    read(r, &v.description, dsc);
    read(r, &v.keyList, dsc);
}

// Smallest encodings of list entries, used to refuse counts that the input cannot hold.
constexpr size_t kMinAttributeData = 4 + 4 + 1;
// Id, three null strings of one byte each and exactMatch: 11 bytes. These sizes must follow the
// write functions; one that is too large would make list_count refuse valid lists.
constexpr size_t kMinComponentInfo = 4 + 3 + 4;
constexpr size_t kMinGroupInfo = 4 + 5;
constexpr size_t kMinEnumInfo = 1 + 4;
// Id, three null strings, four 32-bit fields and a null enumeration list: 24 bytes.
constexpr size_t kMinAttributeInfo = 4 + 3 + 16 + 1;
constexpr size_t kMinClassNameInfo = 4 + 1;
// Three 32-bit fields and two null lists: 14 bytes.
constexpr size_t kMinRowRequest = 12 + 2;
constexpr size_t kMinRowData = 8 + 3;
constexpr size_t kMinFileDataInfo = 4 + 1;

}  // namespace

// ---- Strings and time stamps ---------------------------------------------------------------------------

void write(Writer& w, const DmiString* v) { write_sized(w, v, kMaxStringBytes); }
void write(Writer& w, const DmiOctetString* v) { write_sized(w, v, kMaxOctetBytes); }

DmiErrorStatus read(Reader& r, DmiString** v, DmiMemDsc dsc) {
    // The sized allocator keeps exactly the bytes that were sent, so a UTF-16 text or a text
    // without its zero comes back unchanged.
    return read_sized(r, v, dsc, kMaxStringBytes, DmiNewStringSized);
}
DmiErrorStatus read(Reader& r, DmiOctetString** v, DmiMemDsc dsc) {
    return read_sized(r, v, dsc, kMaxOctetBytes, DmiNewOctetString);
}

void write(Writer& w, const DmiTimestamp* v) {
    // The record has a fixed size, so its bytes go out as they are, with no length before them.
    if (presence(w, v)) w.bytes(v, sizeof(DmiTimestamp));
}

DmiErrorStatus read(Reader& r, DmiTimestamp** v, DmiMemDsc dsc) {
    *v = nullptr;
    if (!presence(r)) return r.status();
    const uint8_t* p = nullptr;
    if (!r.bytes(sizeof(DmiTimestamp), p)) return r.status();
    DmiErrorStatus st;
    *v = DmiNewTimestamp(dsc, &st);
    if (*v)
        std::memcpy(*v, p, sizeof(DmiTimestamp));
    else
        fail_alloc(r, st);
    return r.status();
}

void write(Writer& w, const DmiNodeAddress* v) {
    if (!presence(w, v)) return;
    write(w, v->address);
    write(w, v->rpc);
    write(w, v->transport);
}

DmiErrorStatus read(Reader& r, DmiNodeAddress** v, DmiMemDsc dsc) {
    *v = nullptr;
    if (!presence(r)) return r.status();
    DmiErrorStatus st;
    // Made with null strings, so the three reads below replace nothing that would have to be
    // freed.
    DmiNodeAddress* a = DmiNewNodeAddress(nullptr, nullptr, nullptr, dsc, &st);
    if (!a) {
        fail_alloc(r, st);
        return r.status();
    }
    read(r, &a->address, dsc);
    read(r, &a->rpc, dsc);
    read(r, &a->transport, dsc);
    // One test covers all three strings; the deep free releases those that were read before the
    // failure.
    if (!r.ok()) {
        DmiFreeNodeAddress(a, dsc);
        return r.status();
    }
    *v = a;
    return DMIERR_NO_ERROR;
}

// ---- Values ------------------------------------------------------------------------------------------------

void write(Writer& w, const DmiDataUnion* v) {
    if (presence(w, v)) write_union(w, *v);
}

DmiErrorStatus read(Reader& r, DmiDataUnion** v, DmiMemDsc dsc) {
    *v = nullptr;
    if (!presence(r)) return r.status();
    DmiErrorStatus st;
    DmiDataUnion* u = DmiNewDataUnion(dsc, &st);
    if (!u) {
        fail_alloc(r, st);
        return r.status();
    }
    // The new union is zero-filled, as read_union needs, so the free below is right wherever the
    // read stopped.
    read_union(r, *u, dsc);
    if (!r.ok()) {
        DmiFreeDataUnion(u, dsc);
        return r.status();
    }
    *v = u;
    return DMIERR_NO_ERROR;
}

void write(Writer& w, const DmiAttributeData* v) {
    if (!presence(w, v)) return;
    w.u32(v->id);
    write_union(w, v->data);
}

DmiErrorStatus read(Reader& r, DmiAttributeData** v, DmiMemDsc dsc) {
    *v = nullptr;
    if (!presence(r)) return r.status();
    DmiErrorStatus st;
    DmiAttributeData* a = DmiNewAttributeData(dsc, &st);
    if (!a) {
        fail_alloc(r, st);
        return r.status();
    }
    r.u32(a->id);
    read_union(r, a->data, dsc);
    if (!r.ok()) {
        DmiFreeAttributeData(a, dsc);
        return r.status();
    }
    *v = a;
    return DMIERR_NO_ERROR;
}

void write(Writer& w, const DmiAttributeValues* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    for (DmiUnsigned i = 0; i < v->size && w.ok(); ++i) {
        w.u32(v->list[i].id);
        write_union(w, v->list[i].data);
    }
}

DmiErrorStatus read(Reader& r, DmiAttributeValues** v, DmiMemDsc dsc) {
    // An entry is an id and a value in place, without a presence byte of its own; this has to
    // mirror the loop in the write above.
    return read_list(r, v, dsc, kMinAttributeData, DmiNewAttributeValues, [&](DmiAttributeData& e) {
        r.u32(e.id);
        read_union(r, e.data, dsc);
    });
}

void write(Writer& w, const DmiAttributeIds* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    // No w.ok() in the condition: after a failure the remaining u32 calls add nothing, and the
    // list limit bounds the loop.
    for (DmiUnsigned i = 0; i < v->size; ++i) w.u32(v->list[i]);
}

DmiErrorStatus read(Reader& r, DmiAttributeIds** v, DmiMemDsc dsc) {
    return read_list(r, v, dsc, 4, DmiNewAttributeIds, [&](DmiId& e) { r.u32(e); });
}

// ---- Descriptions --------------------------------------------------------------------------------------------

void write(Writer& w, const DmiComponentInfo& v) {
    w.u32(v.id);
    write(w, v.name);
    write(w, v.pragma);
    write(w, v.description);
    w.u32(v.exactMatch);
}

DmiErrorStatus read(Reader& r, DmiComponentInfo& v, DmiMemDsc dsc) {
    // Old contents are overwritten, not freed, so the caller must pass a record that owns nothing.
    // On failure it gets the record back empty.
    v = DmiComponentInfo{};
    read_component_fields(r, v, dsc);
    if (!r.ok()) clear_component(v, dsc);
    return r.status();
}

void write(Writer& w, const DmiComponentList* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    for (DmiUnsigned i = 0; i < v->size && w.ok(); ++i) write(w, v->list[i]);
}

DmiErrorStatus read(Reader& r, DmiComponentList** v, DmiMemDsc dsc) {
    return read_list(r, v, dsc, kMinComponentInfo, DmiNewComponentList,
                     [&](DmiComponentInfo& e) { read_component_fields(r, e, dsc); });
}

void write(Writer& w, const DmiGroupInfo& v) {
    w.u32(v.id);
    write(w, v.name);
    write(w, v.pragma);
    write(w, v.className);
    write(w, v.description);
    write(w, v.keyList);
}

DmiErrorStatus read(Reader& r, DmiGroupInfo& v, DmiMemDsc dsc) {
    // The same rule as for a component: v must own nothing on entry and is empty again after a
    // failure.
    v = DmiGroupInfo{};
    read_group_fields(r, v, dsc);
    if (!r.ok()) clear_group(v, dsc);
    return r.status();
}

void write(Writer& w, const DmiGroupList* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    for (DmiUnsigned i = 0; i < v->size && w.ok(); ++i) write(w, v->list[i]);
}

DmiErrorStatus read(Reader& r, DmiGroupList** v, DmiMemDsc dsc) {
    return read_list(r, v, dsc, kMinGroupInfo, DmiNewGroupList,
                     [&](DmiGroupInfo& e) { read_group_fields(r, e, dsc); });
}

void write(Writer& w, const DmiEnumList* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    for (DmiUnsigned i = 0; i < v->size && w.ok(); ++i) {
        write(w, v->list[i].name);
        // Enumeration values may be negative; the cast here and the one in the read keep their
        // bits.
        w.u32(static_cast<uint32_t>(v->list[i].value));
    }
}

DmiErrorStatus read(Reader& r, DmiEnumList** v, DmiMemDsc dsc) {
    return read_list(r, v, dsc, kMinEnumInfo, DmiNewEnumList, [&](DmiEnumInfo& e) {
        read(r, &e.name, dsc);
        uint32_t x = 0;
        r.u32(x);
        e.value = static_cast<DmiInteger>(x);
    });
}

void write(Writer& w, const DmiAttributeList* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    for (DmiUnsigned i = 0; i < v->size && w.ok(); ++i) {
        const DmiAttributeInfo& a = v->list[i];
        w.u32(a.id);
        write(w, a.name);
        write(w, a.pragma);
        write(w, a.description);
        // These four numbers are the 16 in kMinAttributeInfo; a field added here must also be
        // added to the read and to that size.
        w.u32(a.storage);
        w.u32(a.access);
        w.u32(a.type);
        w.u32(a.maxSize);
        write(w, a.enumList);
    }
}

DmiErrorStatus read(Reader& r, DmiAttributeList** v, DmiMemDsc dsc) {
    return read_list(r, v, dsc, kMinAttributeInfo, DmiNewAttributeList, [&](DmiAttributeInfo& a) {
        r.u32(a.id);
        read(r, &a.name, dsc);
        read(r, &a.pragma, dsc);
        read(r, &a.description, dsc);
        r.u32(a.storage);
        r.u32(a.access);
        r.u32(a.type);
        r.u32(a.maxSize);
        read(r, &a.enumList, dsc);
    });
}

void write(Writer& w, const DmiClassNameList* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    for (DmiUnsigned i = 0; i < v->size && w.ok(); ++i) {
        w.u32(v->list[i].id);
        write(w, v->list[i].className);
    }
}

DmiErrorStatus read(Reader& r, DmiClassNameList** v, DmiMemDsc dsc) {
    return read_list(r, v, dsc, kMinClassNameInfo, DmiNewClassNameList, [&](DmiClassNameInfo& e) {
        r.u32(e.id);
        read(r, &e.className, dsc);
    });
}

// ---- Rows ------------------------------------------------------------------------------------------------

void write(Writer& w, const DmiMultiRowRequest* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    for (DmiUnsigned i = 0; i < v->size && w.ok(); ++i) {
        const DmiRowRequest& q = v->list[i];
        w.u32(q.compId);
        w.u32(q.groupId);
        w.u32(q.requestMode);
        // A null key list or id list costs one byte and is read back as null, which stays distinct
        // from an empty list.
        write(w, q.keyList);
        write(w, q.ids);
    }
}

DmiErrorStatus read(Reader& r, DmiMultiRowRequest** v, DmiMemDsc dsc) {
    return read_list(r, v, dsc, kMinRowRequest, DmiNewMultiRowRequest, [&](DmiRowRequest& q) {
        r.u32(q.compId);
        r.u32(q.groupId);
        r.u32(q.requestMode);
        read(r, &q.keyList, dsc);
        read(r, &q.ids, dsc);
    });
}

void write(Writer& w, const DmiRowData* v) {
    if (presence(w, v)) write_row(w, *v);
}

DmiErrorStatus read(Reader& r, DmiRowData** v, DmiMemDsc dsc) {
    *v = nullptr;
    if (!presence(r)) return r.status();
    DmiErrorStatus st;
    DmiRowData* row = DmiNewRowData(dsc, &st);
    if (!row) {
        fail_alloc(r, st);
        return r.status();
    }
    // className, keyList and values are null in the new row, so DmiFreeRowData can release it
    // after a failure at any field.
    read_row(r, *row, dsc);
    if (!r.ok()) {
        DmiFreeRowData(row, dsc);
        return r.status();
    }
    *v = row;
    return DMIERR_NO_ERROR;
}

void write(Writer& w, const DmiMultiRowData* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    for (DmiUnsigned i = 0; i < v->size && w.ok(); ++i) write_row(w, v->list[i]);
}

DmiErrorStatus read(Reader& r, DmiMultiRowData** v, DmiMemDsc dsc) {
    return read_list(r, v, dsc, kMinRowData, DmiNewMultiRowData, [&](DmiRowData& e) { read_row(r, e, dsc); });
}

// ---- Other lists -----------------------------------------------------------------------------------------

void write(Writer& w, const DmiStringList* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    for (DmiUnsigned i = 0; i < v->size && w.ok(); ++i) write(w, v->list[i]);
}

DmiErrorStatus read(Reader& r, DmiStringList** v, DmiMemDsc dsc) {
    // The smallest entry is one byte, a null string, so null entries are allowed and keep their
    // place in the list.
    return read_list(r, v, dsc, 1, DmiNewStringList, [&](DmiString*& e) { read(r, &e, dsc); });
}

void write(Writer& w, const DmiFileDataList* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    for (DmiUnsigned i = 0; i < v->size && w.ok(); ++i) {
        w.u32(v->list[i].fileType);
        write(w, v->list[i].fileData);
    }
}

DmiErrorStatus read(Reader& r, DmiFileDataList** v, DmiMemDsc dsc) {
    return read_list(r, v, dsc, kMinFileDataInfo, DmiNewFileDataList, [&](DmiFileDataInfo& e) {
        r.u32(e.fileType);
        read(r, &e.fileData, dsc);
    });
}

void write(Writer& w, const DmiFileTypeList* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    for (DmiUnsigned i = 0; i < v->size; ++i) w.u32(v->list[i]);
}

DmiErrorStatus read(Reader& r, DmiFileTypeList** v, DmiMemDsc dsc) {
    return read_list(r, v, dsc, 4, DmiNewFileTypeList, [&](DmiFileType& e) { r.u32(e); });
}

void write(Writer& w, const DmiAccessDataList* v) {
    if (!presence(w, v) || !list_head(w, v)) return;
    for (DmiUnsigned i = 0; i < v->size; ++i) {
        w.u32(v->list[i].groupId);
        w.u32(v->list[i].attributeId);
    }
}

DmiErrorStatus read(Reader& r, DmiAccessDataList** v, DmiMemDsc dsc) {
    // The entries are two plain ids of 4 bytes each, hence the 8; they hold no pointers, so
    // freeing a partial list has nothing nested to release.
    return read_list(r, v, dsc, 8, DmiNewAccessDataList, [&](DmiAccessData& e) {
        r.u32(e.groupId);
        r.u32(e.attributeId);
    });
}

void write(Writer& w, const DmiRegisterInfo& v) {
    w.u32(v.componentId);
    write(w, v.accessData);
}

DmiErrorStatus read(Reader& r, DmiRegisterInfo& v, DmiMemDsc dsc) {
    v = DmiRegisterInfo{};
    r.u32(v.componentId);
    read(r, &v.accessData, dsc);
    // Nothing has to be freed here: accessData is the only pointer, and its read leaves it null on
    // failure. The reset clears a componentId that was already read.
    if (!r.ok()) v = DmiRegisterInfo{};
    return r.status();
}

// ---- Documents -------------------------------------------------------------------------------------------

DmiErrorStatus write_header(Writer& w, Kind kind) {
    // The header must be the first thing in the output: version in bytes 0 and 1, kind in 2 and 3,
    // length in 4 to 7, where finish_document fills it in.
    w.u16(kVersion);
    w.u16(static_cast<uint16_t>(kind));
    w.u32(0);  // length, filled in by finish_document
    return w.status();
}

DmiErrorStatus finish_document(std::vector<uint8_t>& out, DmiErrorStatus status) {
    // The final size check, needed because the integer writes do not test the limit themselves.
    if (status == DMIERR_NO_ERROR && out.size() > kMaxDocumentBytes) status = DMIERR_BUFFER_FULL;
    if (status) {
        // On an error the whole vector is emptied, so no partial document is left to be sent.
        out.clear();
        return status;
    }
    // Counts the body only. out must begin with the bytes of write_header, or the subtraction and
    // the fixed offsets below would be wrong.
    const auto length = static_cast<uint32_t>(out.size() - kHeaderSize);
    // Patches the length in place, low byte first: a body of 300 bytes gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    return DMIERR_NO_ERROR;
}

DmiErrorStatus open_document(std::span<const uint8_t> in, Kind kind, Reader& body) {
    if (in.size() > kMaxDocumentBytes) return DMIERR_BUFFER_FULL;
    Reader r(in);
    uint16_t version = 0, k = 0;
    uint32_t length = 0;
    if (!r.u16(version) || !r.u16(k) || !r.u32(length)) return DMIERR_ILL_FORMED_COMMAND;
    // Tested before kind and length, so a document of another version is reported as such and not
    // as malformed.
    if (version != kVersion) return DMIERR_ILLEGAL_DMI_LEVEL;
    // The length must match exactly, so both a cut-off document and one with extra bytes at the
    // end are refused.
    if (k != static_cast<uint16_t>(kind) || length != r.remaining()) return DMIERR_ILL_FORMED_COMMAND;
    // The new reader covers the body only and works on the caller's bytes, which must outlive it.
    // On the error returns above, body is left untouched.
    body = Reader(in.subspan(kHeaderSize));
    return DMIERR_NO_ERROR;
}

}  // namespace rwd::dmi::codec
