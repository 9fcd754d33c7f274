// Allocators, deep free functions and duplicates of the DMI records.
#include <cstring>
#include <limits>

#include "memory_internal.h"

using rwd::dmi::detail::allocate;
using rwd::dmi::detail::is_live;
using rwd::dmi::detail::release;

namespace {

// Builds, copies and frees the DMI records behind a C interface, taking each block from allocate
// and giving it back through release. A list or a sized body shares one block with its record,
// while linked strings and value lists are blocks of their own, so a free handles the links first
// and the record last. The dup_* helpers leave partial work linked into their target, and dup_top
// frees it when a step fails. This depends on allocate handing out zeroed memory, because a link
// not yet filled in must read as null when a half-built record is freed. Callers may pass a null
// status pointer, which set_status allows for.
void set_status(DmiErrorStatus* status, DmiErrorStatus s) {
    if (status) *status = s;
}

// A list record and its `count` entries in one block; `list` points just past the record.
template <class List, class Entry>
List* new_list(const char* kind, DmiUnsigned count, DmiMemDsc dsc, DmiErrorStatus* status) {
    // The entries start sizeof(List) bytes into the block, so that offset must suit their
    // alignment. A record type that breaks this stops the build here.
    static_assert(sizeof(List) % alignof(Entry) == 0);
    // Dividing the room left after the record avoids a product that could overflow. With a limit
    // of 100 bytes, a 16-byte record and 8-byte entries, (100 - 16) / 8 allows 10 entries, and 16
    // + 80 = 96 still fits.
    const size_t max_count = (std::numeric_limits<size_t>::max() - sizeof(List)) / sizeof(Entry);
    if (count > max_count) {
        set_status(status, DMIERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto* list = static_cast<List*>(allocate(kind, sizeof(List) + size_t{count} * sizeof(Entry), dsc, status));
    if (!list) return nullptr;
    list->size = count;
    // An empty list gets a null entry pointer, not one just past the record. That is why the copy
    // functions object to a null list only when size is not zero.
    list->list = count ? reinterpret_cast<Entry*>(reinterpret_cast<unsigned char*>(list) + sizeof(List)) : nullptr;
    return list;
}

// A sized body in one block with its record, followed by one zero byte that size does not count.
template <class Str, class Byte>
Str* new_sized(const char* kind, DmiUnsigned size, const void* bytes, DmiMemDsc dsc, DmiErrorStatus* status) {
    // The extra byte is not written here, so it is zero only if allocate returns zeroed memory.
    // For size 3 the block holds the record plus 4 bytes, and size stays 3.
    auto* s = static_cast<Str*>(allocate(kind, sizeof(Str) + size_t{size} + 1, dsc, status));
    if (!s) return nullptr;
    s->size = size;
    // body is set even for size 0 and then points at the extra zero byte, unlike the null pointer
    // of an empty list.
    s->body = reinterpret_cast<Byte*>(reinterpret_cast<unsigned char*>(s) + sizeof(Str));
    // bytes may be null, in which case the body is left as allocated for the caller to fill in.
    if (bytes && size) std::memcpy(s->body, bytes, size);
    return s;
}

// ---- Deep free -------------------------------------------------------------------------------------
// Each function frees what the record links to, then (for the *_block forms) the record's block.
// A record whose block is not live is not read at all.

void free_union_contents(DmiDataUnion& u, DmiMemDsc d) {
    // Only these three types own a block. A new type that holds a pointer needs a case both here
    // and in dup_union, or its block would not be freed and copies would share it with their
    // source.
    switch (u.type) {
    case MIF_OCTETSTRING: release(u.value.octetstring, d); break;
    case MIF_DISPLAYSTRING: release(u.value.string, d); break;
    case MIF_DATE: release(u.value.date, d); break;
    default: break;
    }
    // Drops the link after the release, so that nothing later follows the old pointer through this
    // union. The type is left as it was, but the value is gone for plain numbers too.
    u.value.octetstring = nullptr;
}

void free_values_block(DmiAttributeValues* v, DmiMemDsc d) {
    if (!is_live(v)) return;
    // The entries lie inside the block of v, so their links have to be released before the block
    // itself.
    for (DmiUnsigned i = 0; i < v->size && v->list; ++i) free_union_contents(v->list[i].data, d);
    release(v, d);
}

// Leaves the row itself alone, because a row may be an entry inside the block of a DmiMultiRowData
// and not a block of its own. DmiFreeRowData adds the release for a row that stands alone.
void free_row_contents(DmiRowData& row, DmiMemDsc d) {
    release(row.className, d);
    free_values_block(row.keyList, d);
    free_values_block(row.values, d);
}

void free_node_address_block(DmiNodeAddress* a, DmiMemDsc d) {
    if (!is_live(a)) return;
    release(a->address, d);
    release(a->rpc, d);
    release(a->transport, d);
    release(a, d);
}

// Frees a list block after calling `each` on every entry.
template <class List, class Fn>
void free_list(List* list, DmiMemDsc d, Fn each) {
    if (!is_live(list)) return;
    // Runs over the full size even when a copy stopped half way. Entries that were not reached
    // hold null links, so `each` must cope with those.
    for (DmiUnsigned i = 0; i < list->size && list->list; ++i) each(list->list[i]);
    release(list, d);
}

// ---- Deep copies ------------------------------------------------------------------------------------
// Each returns DMIERR_NO_ERROR or the first failure; what was built is linked into the target, so a
// deep free of the target cleans up after a failure.

DmiErrorStatus dup_string(const DmiString* s, DmiString** out, DmiMemDsc d) {
    *out = nullptr;
    // A null link is a valid, absent value inside a record and copies as null without an error.
    // The public DmiDup functions differ: dup_top refuses a null source before this is reached.
    if (!s) return DMIERR_NO_ERROR;
    // A size without a body cannot be copied. Passing it on would give a record whose body was
    // silently left unfilled, because new_sized skips the copy for null bytes.
    if (s->size && !s->body) return DMIERR_MEM_INVALID_PARAMETER;
    // st has no initial value, so the allocation must write it on success as well as on failure.
    // The same holds for the other copies below.
    DmiErrorStatus st;
    *out = DmiNewStringSized(s->size, s->body, d, &st);
    return st;
}

DmiErrorStatus dup_octets(const DmiOctetString* s, DmiOctetString** out, DmiMemDsc d) {
    *out = nullptr;
    if (!s) return DMIERR_NO_ERROR;
    if (s->size && !s->body) return DMIERR_MEM_INVALID_PARAMETER;
    DmiErrorStatus st;
    *out = DmiNewOctetString(s->size, s->body, d, &st);
    return st;
}

DmiErrorStatus dup_timestamp(const DmiTimestamp* s, DmiTimestamp** out, DmiMemDsc d) {
    *out = nullptr;
    if (!s) return DMIERR_NO_ERROR;
    DmiErrorStatus st;
    *out = DmiNewTimestamp(d, &st);
    // A timestamp holds its text in the record itself, so a plain copy of the bytes is already a
    // deep copy.
    if (*out) std::memcpy(*out, s, sizeof(DmiTimestamp));
    return st;
}

DmiErrorStatus dup_union(const DmiDataUnion& s, DmiDataUnion& t, DmiMemDsc d) {
    // The type is set before the value is copied, so that free_union_contents picks the right case
    // if the copy is cleaned up later.
    t.type = s.type;
    switch (s.type) {
    case MIF_OCTETSTRING: return dup_octets(s.value.octetstring, &t.value.octetstring, d);
    case MIF_DISPLAYSTRING: return dup_string(s.value.string, &t.value.string, d);
    case MIF_DATE: return dup_timestamp(s.value.date, &t.value.date, d);
    // The other types are copied by value. Doing this for one of the three above would leave two
    // records owning the same block.
    default: t.value = s.value; return DMIERR_NO_ERROR;
    }
}

DmiErrorStatus dup_values(const DmiAttributeValues* s, DmiAttributeValues** out, DmiMemDsc d) {
    *out = nullptr;
    if (!s) return DMIERR_NO_ERROR;
    if (s->size && !s->list) return DMIERR_MEM_INVALID_PARAMETER;
    DmiErrorStatus st;
    *out = DmiNewAttributeValues(s->size, d, &st);
    // If the allocation failed, the loop is skipped and st still carries its error. On a failing
    // entry the loop stops, and the caller frees the whole list, including the entries already
    // copied.
    for (DmiUnsigned i = 0; *out && i < s->size; ++i) {
        (*out)->list[i].id = s->list[i].id;
        st = dup_union(s->list[i].data, (*out)->list[i].data, d);
        if (st) break;
    }
    return st;
}

// Fills a row that already exists, either a separate record or an entry of a list. Each later step
// runs only while st is clear, so the first error is the one returned and the remaining links stay
// as they were.
DmiErrorStatus dup_row(const DmiRowData& s, DmiRowData& t, DmiMemDsc d) {
    t.compId = s.compId;
    t.groupId = s.groupId;
    DmiErrorStatus st = dup_string(s.className, &t.className, d);
    if (!st) st = dup_values(s.keyList, &t.keyList, d);
    if (!st) st = dup_values(s.values, &t.values, d);
    return st;
}

// Runs a deep copy into a fresh object and frees the partial copy on failure.
template <class T, class Fn>
T* dup_top(const T* source, DmiMemDsc d, DmiErrorStatus* status, Fn copy) {
    // A null source is an error at the top level, where there is no enclosing record in which it
    // could mean an absent value.
    if (!source) {
        set_status(status, DMIERR_MEM_INVALID_PARAMETER);
        return nullptr;
    }
    // copy must store its new object in out before any later step can fail, since out is the only
    // way this function learns what to free. If the first allocation fails, out is still null and
    // there is nothing to undo.
    T* out = nullptr;
    DmiErrorStatus st = copy(&out);
    if (st) {
        if (out) rwd::dmi::dmi_free(out, d);
        out = nullptr;
    }
    // Written on success too, so a caller can test the status alone without first checking the
    // returned pointer.
    set_status(status, st);
    return out;
}

}  // namespace

extern "C" {

DmiAttributeIds* DmiNewAttributeIds(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiAttributeIds, DmiId>("DmiAttributeIds", count, memDsc, status);
}
DmiAttributeValues* DmiNewAttributeValues(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiAttributeValues, DmiAttributeData>("DmiAttributeValues", count, memDsc, status);
}
DmiMultiRowData* DmiNewMultiRowData(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiMultiRowData, DmiRowData>("DmiMultiRowData", count, memDsc, status);
}
DmiMultiRowRequest* DmiNewMultiRowRequest(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiMultiRowRequest, DmiRowRequest>("DmiMultiRowRequest", count, memDsc, status);
}
DmiFileDataList* DmiNewFileDataList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiFileDataList, DmiFileDataInfo>("DmiFileDataList", count, memDsc, status);
}
DmiStringList* DmiNewStringList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiStringList, DmiString*>("DmiStringList", count, memDsc, status);
}
DmiFileTypeList* DmiNewFileTypeList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiFileTypeList, DmiFileType>("DmiFileTypeList", count, memDsc, status);
}
DmiComponentList* DmiNewComponentList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiComponentList, DmiComponentInfo>("DmiComponentList", count, memDsc, status);
}
DmiGroupList* DmiNewGroupList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiGroupList, DmiGroupInfo>("DmiGroupList", count, memDsc, status);
}
DmiAttributeList* DmiNewAttributeList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiAttributeList, DmiAttributeInfo>("DmiAttributeList", count, memDsc, status);
}
DmiEnumList* DmiNewEnumList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiEnumList, DmiEnumInfo>("DmiEnumList", count, memDsc, status);
}
DmiClassNameList* DmiNewClassNameList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiClassNameList, DmiClassNameInfo>("DmiClassNameList", count, memDsc, status);
}
DmiAccessDataList* DmiNewAccessDataList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_list<DmiAccessDataList, DmiAccessData>("DmiAccessDataList", count, memDsc, status);
}

// The size of a string made here counts the terminating zero: "dce" gets size 4, and new_sized
// adds one more zero byte behind it. DmiNewStringSized stores the size it is given, so a size from
// there need not include a terminator.
DmiString* DmiNewString(const char* text, DmiMemDsc memDsc, DmiErrorStatus* status) {
    if (!text) {
        set_status(status, DMIERR_MEM_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t len = std::strlen(text);
    // Refuses the largest value as well, because len + 1 must still fit in a DmiUnsigned.
    // Otherwise the cast below would wrap the size round to 0.
    if (len >= std::numeric_limits<DmiUnsigned>::max()) {
        set_status(status, DMIERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return new_sized<DmiString, char>("DmiString", static_cast<DmiUnsigned>(len + 1), text, memDsc, status);
}

DmiString* DmiNewStringSized(DmiUnsigned size, const void* body, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_sized<DmiString, char>("DmiString", size, body, memDsc, status);
}

DmiOctetString* DmiNewOctetString(DmiUnsigned size, const void* bytes, DmiMemDsc memDsc, DmiErrorStatus* status) {
    return new_sized<DmiOctetString, uint8_t>("DmiOctetString", size, bytes, memDsc, status);
}

DmiTimestamp* DmiNewTimestamp(DmiMemDsc memDsc, DmiErrorStatus* status) {
    return static_cast<DmiTimestamp*>(allocate("DmiTimestamp", sizeof(DmiTimestamp), memDsc, status));
}

DmiRowData* DmiNewRowData(DmiMemDsc memDsc, DmiErrorStatus* status) {
    return static_cast<DmiRowData*>(allocate("DmiRowData", sizeof(DmiRowData), memDsc, status));
}

DmiDataUnion* DmiNewDataUnion(DmiMemDsc memDsc, DmiErrorStatus* status) {
    return static_cast<DmiDataUnion*>(allocate("DmiDataUnion", sizeof(DmiDataUnion), memDsc, status));
}

DmiAttributeData* DmiNewAttributeData(DmiMemDsc memDsc, DmiErrorStatus* status) {
    return static_cast<DmiAttributeData*>(allocate("DmiAttributeData", sizeof(DmiAttributeData), memDsc, status));
}

// Each of the three texts may be null, which leaves its link null. After a failed text the later
// ones are skipped, and the record is freed together with the strings already attached.
DmiNodeAddress* DmiNewNodeAddress(const char* address, const char* rpc, const char* transport, DmiMemDsc memDsc,
                                  DmiErrorStatus* status) {
    auto* a = static_cast<DmiNodeAddress*>(allocate("DmiNodeAddress", sizeof(DmiNodeAddress), memDsc, status));
    if (!a) return nullptr;
    // Starts as no error because with three null texts no later call would set it.
    DmiErrorStatus st = DMIERR_NO_ERROR;
    if (address && !st) a->address = DmiNewString(address, memDsc, &st);
    if (rpc && !st) a->rpc = DmiNewString(rpc, memDsc, &st);
    if (transport && !st) a->transport = DmiNewString(transport, memDsc, &st);
    if (st) {
        DmiFreeNodeAddress(a, memDsc);
        a = nullptr;
    }
    set_status(status, st);
    return a;
}

// ---- Free ------------------------------------------------------------------------------------------

void DmiFreeComponentList(DmiComponentList* list, DmiMemDsc d) {
    free_list(list, d, [d](DmiComponentInfo& c) {
        release(c.name, d);
        release(c.pragma, d);
        release(c.description, d);
    });
}

void DmiFreeGroupList(DmiGroupList* list, DmiMemDsc d) {
    free_list(list, d, [d](DmiGroupInfo& g) {
        release(g.name, d);
        release(g.pragma, d);
        release(g.className, d);
        release(g.description, d);
        // keyList goes back as a single block here, whereas the keyList of a row holds values with
        // links of their own and needs free_values_block.
        release(g.keyList, d);
    });
}

void DmiFreeEnumList(DmiEnumList* list, DmiMemDsc d) {
    free_list(list, d, [d](DmiEnumInfo& e) { release(e.name, d); });
}

void DmiFreeAttributeList(DmiAttributeList* list, DmiMemDsc d) {
    free_list(list, d, [d](DmiAttributeInfo& a) {
        release(a.name, d);
        release(a.pragma, d);
        release(a.description, d);
        // An enum list has names of its own to free, so releasing just its block would lose them.
        DmiFreeEnumList(a.enumList, d);
    });
}

void DmiFreeRowData(DmiRowData* row, DmiMemDsc d) {
    if (!is_live(row)) return;
    free_row_contents(*row, d);
    release(row, d);
}

void DmiFreeMultiRowData(DmiMultiRowData* rows, DmiMemDsc d) {
    // The rows are part of the list's block, so only their contents are freed one by one, and
    // free_list then releases all the rows at once.
    free_list(rows, d, [d](DmiRowData& r) { free_row_contents(r, d); });
}

void DmiFreeAttributeValues(DmiAttributeValues* values, DmiMemDsc d) { free_values_block(values, d); }

void DmiFreeDataUnion(DmiDataUnion* value, DmiMemDsc d) {
    if (!is_live(value)) return;
    free_union_contents(*value, d);
    release(value, d);
}

void DmiFreeAttributeData(DmiAttributeData* data, DmiMemDsc d) {
    // The union is embedded in this record, so its contents are freed in place and only the record
    // is released as a block.
    if (!is_live(data)) return;
    free_union_contents(data->data, d);
    release(data, d);
}

void DmiFreeMultiRowRequest(DmiMultiRowRequest* request, DmiMemDsc d) {
    free_list(request, d, [d](DmiRowRequest& r) {
        free_values_block(r.keyList, d);
        release(r.ids, d);
    });
}

// For this function and the five after it one release is enough, because the body or entries share
// the record's block and no separately linked blocks are followed.
void DmiFreeString(DmiString* string, DmiMemDsc d) { release(string, d); }
void DmiFreeOctetString(DmiOctetString* string, DmiMemDsc d) { release(string, d); }
void DmiFreeTimestamp(DmiTimestamp* timestamp, DmiMemDsc d) { release(timestamp, d); }
void DmiFreeAttributeIds(DmiAttributeIds* ids, DmiMemDsc d) { release(ids, d); }
void DmiFreeFileTypeList(DmiFileTypeList* list, DmiMemDsc d) { release(list, d); }
void DmiFreeAccessDataList(DmiAccessDataList* list, DmiMemDsc d) { release(list, d); }

void DmiFreeStringList(DmiStringList* list, DmiMemDsc d) {
    // The entries are themselves pointers to strings, each a block of its own, so they are
    // released before the array that holds them.
    free_list(list, d, [d](DmiString*& s) { release(s, d); });
}

void DmiFreeFileDataList(DmiFileDataList* list, DmiMemDsc d) {
    free_list(list, d, [d](DmiFileDataInfo& f) { release(f.fileData, d); });
}

void DmiFreeClassNameList(DmiClassNameList* list, DmiMemDsc d) {
    free_list(list, d, [d](DmiClassNameInfo& c) { release(c.className, d); });
}

void DmiFreeNodeAddress(DmiNodeAddress* address, DmiMemDsc d) { free_node_address_block(address, d); }

// ---- Duplicates ----------------------------------------------------------------------------------------

DmiString* DmiDupString(const DmiString* source, DmiMemDsc d, DmiErrorStatus* status) {
    return dup_top(source, d, status, [&](DmiString** out) { return dup_string(source, out, d); });
}

DmiOctetString* DmiDupOctetString(const DmiOctetString* source, DmiMemDsc d, DmiErrorStatus* status) {
    return dup_top(source, d, status, [&](DmiOctetString** out) { return dup_octets(source, out, d); });
}

DmiTimestamp* DmiDupTimestamp(const DmiTimestamp* source, DmiMemDsc d, DmiErrorStatus* status) {
    return dup_top(source, d, status, [&](DmiTimestamp** out) { return dup_timestamp(source, out, d); });
}

DmiDataUnion* DmiDupDataUnion(const DmiDataUnion* source, DmiMemDsc d, DmiErrorStatus* status) {
    return dup_top(source, d, status, [&](DmiDataUnion** out) {
        DmiErrorStatus st;
        *out = DmiNewDataUnion(d, &st);
        // When the allocation fails, *out is null and st holds the reason. Otherwise the result of
        // the union copy decides, and dup_top frees the new record if that fails.
        return *out ? dup_union(*source, **out, d) : st;
    });
}

DmiAttributeData* DmiDupAttributeData(const DmiAttributeData* source, DmiMemDsc d, DmiErrorStatus* status) {
    return dup_top(source, d, status, [&](DmiAttributeData** out) {
        DmiErrorStatus st;
        *out = DmiNewAttributeData(d, &st);
        if (!*out) return st;
        (*out)->id = source->id;
        return dup_union(source->data, (*out)->data, d);
    });
}

DmiAttributeIds* DmiDupAttributeIds(const DmiAttributeIds* source, DmiMemDsc d, DmiErrorStatus* status) {
    return dup_top(source, d, status, [&](DmiAttributeIds** out) {
        if (source->size && !source->list) return DMIERR_MEM_INVALID_PARAMETER;
        DmiErrorStatus st;
        *out = DmiNewAttributeIds(source->size, d, &st);
        // The ids hold no links, so one memcpy copies them all. It is skipped for size 0, where
        // both list pointers may be null.
        if (*out && source->size) std::memcpy((*out)->list, source->list, source->size * sizeof(DmiId));
        return st;
    });
}

DmiAttributeValues* DmiDupAttributeValues(const DmiAttributeValues* source, DmiMemDsc d, DmiErrorStatus* status) {
    return dup_top(source, d, status, [&](DmiAttributeValues** out) { return dup_values(source, out, d); });
}

DmiRowData* DmiDupRowData(const DmiRowData* source, DmiMemDsc d, DmiErrorStatus* status) {
    return dup_top(source, d, status, [&](DmiRowData** out) {
        DmiErrorStatus st;
        *out = DmiNewRowData(d, &st);
        return *out ? dup_row(*source, **out, d) : st;
    });
}

DmiMultiRowData* DmiDupMultiRowData(const DmiMultiRowData* source, DmiMemDsc d, DmiErrorStatus* status) {
    return dup_top(source, d, status, [&](DmiMultiRowData** out) {
        if (source->size && !source->list) return DMIERR_MEM_INVALID_PARAMETER;
        DmiErrorStatus st;
        *out = DmiNewMultiRowData(source->size, d, &st);
        // Stops at the first row that fails. The rows behind it are still zeroed, so freeing the
        // list at its full size finds only null links there.
        for (DmiUnsigned i = 0; *out && i < source->size && !st; ++i) st = dup_row(source->list[i], (*out)->list[i], d);
        return st;
    });
}

DmiStringList* DmiDupStringList(const DmiStringList* source, DmiMemDsc d, DmiErrorStatus* status) {
    return dup_top(source, d, status, [&](DmiStringList** out) {
        if (source->size && !source->list) return DMIERR_MEM_INVALID_PARAMETER;
        DmiErrorStatus st;
        *out = DmiNewStringList(source->size, d, &st);
        // A null entry in the source stays null in the copy and does not end the loop, because
        // dup_string reports success for it.
        for (DmiUnsigned i = 0; *out && i < source->size && !st; ++i)
            st = dup_string(source->list[i], &(*out)->list[i], d);
        return st;
    });
}

DmiClassNameList* DmiDupClassNameList(const DmiClassNameList* source, DmiMemDsc d, DmiErrorStatus* status) {
    return dup_top(source, d, status, [&](DmiClassNameList** out) {
        if (source->size && !source->list) return DMIERR_MEM_INVALID_PARAMETER;
        DmiErrorStatus st;
        *out = DmiNewClassNameList(source->size, d, &st);
        // The class name is linked straight into the new entry, so a failure at any index leaves
        // the earlier names reachable for the cleanup in dup_top.
        for (DmiUnsigned i = 0; *out && i < source->size && !st; ++i) {
            (*out)->list[i].id = source->list[i].id;
            st = dup_string(source->list[i].className, &(*out)->list[i].className, d);
        }
        return st;
    });
}

DmiNodeAddress* DmiDupNodeAddress(const DmiNodeAddress* source, DmiMemDsc d, DmiErrorStatus* status) {
    return dup_top(source, d, status, [&](DmiNodeAddress** out) {
        DmiErrorStatus st;
        *out = static_cast<DmiNodeAddress*>(allocate("DmiNodeAddress", sizeof(DmiNodeAddress), d, &st));
        if (!*out) return st;
        // Copying with dup_string keeps each size exactly, along with any zero bytes inside the
        // body. DmiNewNodeAddress takes C strings and would stop at the first zero.
        st = dup_string(source->address, &(*out)->address, d);
        if (!st) st = dup_string(source->rpc, &(*out)->rpc, d);
        if (!st) st = dup_string(source->transport, &(*out)->transport, d);
        return st;
    });
}

DmiErrorStatus DmiCopyAttributeData(DmiAttributeData* target, const DmiAttributeData* source, DmiMemDsc d) {
    if (!target || !source) return DMIERR_MEM_INVALID_PARAMETER;
    // The copy is built in a local record and assigned only once it is complete, so target is
    // unchanged on failure. On success the old contents of target are overwritten, not freed, so a
    // caller must first free any links it still owns there.
    DmiAttributeData copy{};
    copy.id = source->id;
    DmiErrorStatus st = dup_union(source->data, copy.data, d);
    if (st) {
        free_union_contents(copy.data, d);
        return st;
    }
    *target = copy;
    return DMIERR_NO_ERROR;
}

}  // extern "C"

namespace rwd::dmi {

std::string_view text_of(const DmiString* string) {
    if (!string || !string->body) return {};
    // The text ends at the first zero byte or at size, whichever comes first. "dce" with size 4
    // and "dce" with size 3 and no terminator both give three characters. The view points into the
    // record and must not outlive it.
    return std::string_view(string->body, strnlen(string->body, string->size));
}

std::string_view text_of(const DmiTimestamp* timestamp) {
    if (!timestamp) return {};
    const char* p = reinterpret_cast<const char*>(timestamp);
    // A text that fills the whole field has no zero after it, so the length limit is what ends the
    // scan. The view borrows the bytes of the timestamp.
    return std::string_view(p, strnlen(p, DMI_DATE_TEXT_LENGTH));
}

void set_text(DmiTimestamp* timestamp, std::string_view text) {
    if (!timestamp) return;
    // Clearing first means a shorter text leaves no tail of the previous one, and text_of stops at
    // the zeros. Longer text is cut to DMI_DATE_TEXT_LENGTH without any report.
    std::memset(timestamp, 0, sizeof(DmiTimestamp));
    std::memcpy(timestamp, text.data(), std::min<size_t>(text.size(), DMI_DATE_TEXT_LENGTH));
}

}  // namespace rwd::dmi
