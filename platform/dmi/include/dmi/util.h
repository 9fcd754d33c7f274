// The DMI utility library: allocators, deep free functions and duplicates of the DMI records, with
// memory descriptors.
//
// Memory descriptors. Every block the library hands out remembers the descriptor it was allocated
// under. Descriptor 0 (a null DmiMemDsc) is the default one: what callers that pass "no descriptor"
// get, and what DmiGetDefaultMemDsc returns. DmiGetClientMemDsc returns the client descriptor, under
// which the client library allocates what its calls return; callers free those objects with it.
// The library counts, and reports, but never fails on: a free under another descriptor than the
// block's (the block is freed all the same), a second free of a block (ignored), a free of a pointer
// the library never handed out (ignored), and blocks still live (leaks). Counting is always on;
// reporting (one line on standard error per fault, and the live blocks when the process ends) is on
// in debug builds and wherever $RWD_DMI_MEMCHECK is set to a non-empty value other than "0".
//
// Argument order. Allocators take their own arguments, then the memory descriptor, then a pointer to
// the status (which may be null); they return the new object, or null with a non-zero status
// (DMIERR_OUT_OF_MEMORY, or DMIERR_MEM_INVALID_PARAMETER for a descriptor the library does not know
// or a missing argument). New records are zero-filled: numbers 0, pointers null. A list allocator
// makes the list with `count` zeroed entries (list null when count is 0), in one block with the
// list record. Free functions take the object (null is allowed) and the descriptor. Duplicates take
// the source, then the descriptor of the copy and the status.
//
// Ownership. A container owns everything linked into it: freeing a row data frees its class name,
// key list and values and the strings, octet strings and time stamps they point to. Every linked
// object must therefore be a block of this library (a pointer that is not is counted as foreign and
// left alone) and linked into one container only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dmi/status.h"
#include "dmi/types.h"

extern "C" {

typedef struct DmiMemDscTag* DmiMemDsc;

DmiMemDsc DmiGetDefaultMemDsc(void);
DmiMemDsc DmiGetClientMemDsc(DmiErrorStatus* status);

// ---- Allocators ----------------------------------------------------------------------------------
// Lists of `count` entries.
DmiAttributeIds* DmiNewAttributeIds(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiAttributeValues* DmiNewAttributeValues(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiMultiRowData* DmiNewMultiRowData(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiMultiRowRequest* DmiNewMultiRowRequest(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiFileDataList* DmiNewFileDataList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiStringList* DmiNewStringList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiFileTypeList* DmiNewFileTypeList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiComponentList* DmiNewComponentList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiGroupList* DmiNewGroupList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiAttributeList* DmiNewAttributeList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiEnumList* DmiNewEnumList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiClassNameList* DmiNewClassNameList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiAccessDataList* DmiNewAccessDataList(DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status);

// A string of the zero-terminated text, its zero counted in the size (size = length + 1).
DmiString* DmiNewString(const char* text, DmiMemDsc memDsc, DmiErrorStatus* status);
// A string of exactly `size` bytes of `body` (a UTF-16 text, or a text without its zero); body may be
// null for a zero-filled string.
DmiString* DmiNewStringSized(DmiUnsigned size, const void* body, DmiMemDsc memDsc, DmiErrorStatus* status);
// `size` bytes copied from `bytes`, or zero-filled when bytes is null.
DmiOctetString* DmiNewOctetString(DmiUnsigned size, const void* bytes, DmiMemDsc memDsc, DmiErrorStatus* status);
// 28 zero bytes; the caller copies the 25 characters of the date in.
DmiTimestamp* DmiNewTimestamp(DmiMemDsc memDsc, DmiErrorStatus* status);
DmiRowData* DmiNewRowData(DmiMemDsc memDsc, DmiErrorStatus* status);
DmiDataUnion* DmiNewDataUnion(DmiMemDsc memDsc, DmiErrorStatus* status);
DmiAttributeData* DmiNewAttributeData(DmiMemDsc memDsc, DmiErrorStatus* status);
// A node address of three new strings (each text may be null for a null string).
DmiNodeAddress* DmiNewNodeAddress(const char* address, const char* rpc, const char* transport, DmiMemDsc memDsc,
                                  DmiErrorStatus* status);

// ---- Deep free functions ---------------------------------------------------------------------------
void DmiFreeComponentList(DmiComponentList* list, DmiMemDsc memDsc);
void DmiFreeGroupList(DmiGroupList* list, DmiMemDsc memDsc);
void DmiFreeAttributeList(DmiAttributeList* list, DmiMemDsc memDsc);
void DmiFreeRowData(DmiRowData* row, DmiMemDsc memDsc);
void DmiFreeMultiRowData(DmiMultiRowData* rows, DmiMemDsc memDsc);
void DmiFreeAttributeValues(DmiAttributeValues* values, DmiMemDsc memDsc);
void DmiFreeDataUnion(DmiDataUnion* value, DmiMemDsc memDsc);
void DmiFreeMultiRowRequest(DmiMultiRowRequest* request, DmiMemDsc memDsc);
void DmiFreeString(DmiString* string, DmiMemDsc memDsc);
void DmiFreeStringList(DmiStringList* list, DmiMemDsc memDsc);
void DmiFreeFileTypeList(DmiFileTypeList* list, DmiMemDsc memDsc);
void DmiFreeFileDataList(DmiFileDataList* list, DmiMemDsc memDsc);
void DmiFreeOctetString(DmiOctetString* string, DmiMemDsc memDsc);
void DmiFreeTimestamp(DmiTimestamp* timestamp, DmiMemDsc memDsc);
void DmiFreeAttributeIds(DmiAttributeIds* ids, DmiMemDsc memDsc);
void DmiFreeAttributeData(DmiAttributeData* data, DmiMemDsc memDsc);
void DmiFreeEnumList(DmiEnumList* list, DmiMemDsc memDsc);
void DmiFreeClassNameList(DmiClassNameList* list, DmiMemDsc memDsc);
void DmiFreeAccessDataList(DmiAccessDataList* list, DmiMemDsc memDsc);
void DmiFreeNodeAddress(DmiNodeAddress* address, DmiMemDsc memDsc);

// ---- Duplicates (deep copies under memDsc) ---------------------------------------------------------
DmiString* DmiDupString(const DmiString* source, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiOctetString* DmiDupOctetString(const DmiOctetString* source, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiTimestamp* DmiDupTimestamp(const DmiTimestamp* source, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiDataUnion* DmiDupDataUnion(const DmiDataUnion* source, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiAttributeData* DmiDupAttributeData(const DmiAttributeData* source, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiAttributeIds* DmiDupAttributeIds(const DmiAttributeIds* source, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiAttributeValues* DmiDupAttributeValues(const DmiAttributeValues* source, DmiMemDsc memDsc,
                                          DmiErrorStatus* status);
DmiRowData* DmiDupRowData(const DmiRowData* source, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiMultiRowData* DmiDupMultiRowData(const DmiMultiRowData* source, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiStringList* DmiDupStringList(const DmiStringList* source, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiClassNameList* DmiDupClassNameList(const DmiClassNameList* source, DmiMemDsc memDsc, DmiErrorStatus* status);
DmiNodeAddress* DmiDupNodeAddress(const DmiNodeAddress* source, DmiMemDsc memDsc, DmiErrorStatus* status);

// Copies the contents of `source` into `target` (whose old contents are not freed): the id, the
// type and the value, strings, octet strings and dates in new blocks under memDsc.
DmiErrorStatus DmiCopyAttributeData(DmiAttributeData* target, const DmiAttributeData* source, DmiMemDsc memDsc);

}  // extern "C"

// ---- C++ helpers and the accounting --------------------------------------------------------------------
namespace rwd::dmi {

// The process-wide counters of the utility library.
struct MemStats {
    uint64_t allocations = 0;            // blocks handed out
    uint64_t frees = 0;                  // blocks freed
    uint64_t wrong_descriptor_frees = 0; // freed under another descriptor than their own
    uint64_t double_frees = 0;           // a block freed again (ignored)
    uint64_t foreign_frees = 0;          // pointers the library never handed out (ignored)
    uint64_t live_blocks = 0;            // handed out and not freed yet
};
MemStats mem_stats();
// Blocks live under one descriptor.
uint64_t mem_live_blocks(DmiMemDsc memDsc);
// One line per live block: what it is and its descriptor ("DmiString under descriptor client").
std::vector<std::string> mem_live_report();
// The descriptor a live block was allocated under; false when ptr is not a live block.
bool mem_descriptor_of(const void* ptr, DmiMemDsc* memDsc);
// "default", "client", or "unknown".
const char* mem_descriptor_name(DmiMemDsc memDsc);
// Whether faults are reported on standard error as they happen (tests switch it off to keep their
// output quiet; counting goes on).
void mem_set_reporting(bool on);

// Text of a string up to its terminator or its size, whichever comes first ("" for null).
std::string_view text_of(const DmiString* string);
// Text of a time stamp's 25 characters ("" for null).
std::string_view text_of(const DmiTimestamp* timestamp);
// Copies up to 25 characters of a date text into a time stamp (the rest zero).
void set_text(DmiTimestamp* timestamp, std::string_view text);

// 64-bit values from and to their two halves.
inline uint64_t to_u64(DmiCounter64 v) { return (static_cast<uint64_t>(v.high) << 32) | v.low; }
inline int64_t to_i64(DmiInteger64 v) {
    return static_cast<int64_t>((static_cast<uint64_t>(v.high) << 32) | v.low);
}
inline DmiCounter64 counter64_of(uint64_t v) {
    return DmiCounter64{static_cast<DmiUnsigned>(v), static_cast<DmiUnsigned>(v >> 32)};
}
inline DmiInteger64 integer64_of(int64_t v) {
    const auto u = static_cast<uint64_t>(v);
    return DmiInteger64{static_cast<DmiUnsigned>(u), static_cast<DmiUnsigned>(u >> 32)};
}

// Deep free as an overload set, for generic code and the owning pointer below.
inline void dmi_free(DmiString* p, DmiMemDsc d) { DmiFreeString(p, d); }
inline void dmi_free(DmiOctetString* p, DmiMemDsc d) { DmiFreeOctetString(p, d); }
inline void dmi_free(DmiTimestamp* p, DmiMemDsc d) { DmiFreeTimestamp(p, d); }
inline void dmi_free(DmiNodeAddress* p, DmiMemDsc d) { DmiFreeNodeAddress(p, d); }
inline void dmi_free(DmiDataUnion* p, DmiMemDsc d) { DmiFreeDataUnion(p, d); }
inline void dmi_free(DmiAttributeData* p, DmiMemDsc d) { DmiFreeAttributeData(p, d); }
inline void dmi_free(DmiAttributeValues* p, DmiMemDsc d) { DmiFreeAttributeValues(p, d); }
inline void dmi_free(DmiAttributeIds* p, DmiMemDsc d) { DmiFreeAttributeIds(p, d); }
inline void dmi_free(DmiComponentList* p, DmiMemDsc d) { DmiFreeComponentList(p, d); }
inline void dmi_free(DmiGroupList* p, DmiMemDsc d) { DmiFreeGroupList(p, d); }
inline void dmi_free(DmiAttributeList* p, DmiMemDsc d) { DmiFreeAttributeList(p, d); }
inline void dmi_free(DmiEnumList* p, DmiMemDsc d) { DmiFreeEnumList(p, d); }
inline void dmi_free(DmiClassNameList* p, DmiMemDsc d) { DmiFreeClassNameList(p, d); }
inline void dmi_free(DmiMultiRowRequest* p, DmiMemDsc d) { DmiFreeMultiRowRequest(p, d); }
inline void dmi_free(DmiRowData* p, DmiMemDsc d) { DmiFreeRowData(p, d); }
inline void dmi_free(DmiMultiRowData* p, DmiMemDsc d) { DmiFreeMultiRowData(p, d); }
inline void dmi_free(DmiStringList* p, DmiMemDsc d) { DmiFreeStringList(p, d); }
inline void dmi_free(DmiFileDataList* p, DmiMemDsc d) { DmiFreeFileDataList(p, d); }
inline void dmi_free(DmiFileTypeList* p, DmiMemDsc d) { DmiFreeFileTypeList(p, d); }
inline void dmi_free(DmiAccessDataList* p, DmiMemDsc d) { DmiFreeAccessDataList(p, d); }

// An owning pointer that deep-frees its object under the descriptor it was given.
template <class T>
class Owned {
public:
    Owned() = default;
    explicit Owned(T* p, DmiMemDsc dsc = nullptr) : p_(p), dsc_(dsc) {}
    Owned(Owned&& o) noexcept : p_(o.p_), dsc_(o.dsc_) { o.p_ = nullptr; }
    Owned& operator=(Owned&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            dsc_ = o.dsc_;
            o.p_ = nullptr;
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    void reset(T* p = nullptr) {
        if (p_) dmi_free(p_, dsc_);
        p_ = p;
    }
    T* release() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    DmiMemDsc descriptor() const { return dsc_; }

private:
    T* p_ = nullptr;
    DmiMemDsc dsc_ = nullptr;
};

}  // namespace rwd::dmi
