// The chassis-management bus and the alert agent: the process's component state cache, the bus
// server list, and the action-table row paths of a console item.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "afx/string.h"
#include "base/errors.h"
#include "dmi_link.h"

class CKdxGroupAdapter;

// Two bits per DMI component id: known (2 << s) and carries "Orvik|ICMB State|001" (1 << s), with
// byte c >> 2 and s = (c & 3) * 2. The buffer grows to a multiple of 64 bytes. Only ids 0 to
// kMaxCachedId are kept (at most 16 KB); any other id is asked every time. An answer is kept for the
// life of the process (the provider never gives a component id out again).
class KdxIcmbStateCache {
public:
    static constexpr long kMaxCachedId = 65535;
    static KdxIcmbStateCache& Instance();

    // S_OK with known (and carries) from the cache, growing the buffer to hold the id; S_FALSE for
    // an id that is not cached; E_FAIL when the buffer cannot grow.
    HRESULT Lookup(long id, bool& known, bool& carries);
    void Store(long id, bool carries);
    size_t Size();
    uint8_t ByteAt(size_t index);

private:
    std::mutex m_lock;
    std::vector<uint8_t> m_bits;
};

// Whether the component carries "Orvik|ICMB State|001" (a table: with a first row). A failed question
// answers FALSE and caches nothing.
BOOL IsIcmbManaged(CKdxDmiLink& link, IDualComponent* component);

// One HVN item type: its key rows (values of key attributes 1 to 6, and 31 and 32 for width 8).
struct KdxHvnKeyEntry {
    int type;
    int width;  // 6 or 8
    std::vector<std::vector<long>> rows;
};
// The ten item types 2 to 11, then the terminating entry of type 0.
const std::vector<KdxHvnKeyEntry>& KdxHvnKeyTable();
// The entry whose type is the text's integer value (as atoi reads it); NULL for none.
const KdxHvnKeyEntry* FindHvnKeyEntry(const CString& typeText);
// 1="v1"+2="v2"+...+6="v6", and +31="v7"+32="v8" for width 8.
CString FormatHvnTableKey(const KdxHvnKeyEntry& entry, size_t row);
// The key of a keyed item's action-table row for one event code; E_FAIL (nothing in out) when the
// path's row key has no quoted value.
HRESULT FormatHvnEventKey(CString& out, bool standard, const CKdxDmiPath& path, CKdxGroupAdapter& adapter,
                          DWORD code, LONG value, LONG severity, LONG event, LONG eventSub, CKdxDmiLink& link);
