// The component state cache, the bus server list and the alert-action paths.
#include "icmb_hvn.h"

#include <cstdlib>
#include <new>
#include <string>

#include "base/text.h"
#include "core_dispatch.h"
#include "dmi_path.h"
#include "group_adapter.h"

namespace {

// Answers three questions over DMI: whether a component carries the ICMB state group, which
// servers are on the machine's bus, and which alert-action rows belong to an object. The first is
// remembered in a process-wide bit cache, while the server list reads its values anew. Alert paths
// are built in two ways: from the event codes of a row's adapter, or from a fixed key table
// selected by the component's item type. Both need the language resource that names the HVN
// component, which is kept once it has loaded.
constexpr const char* kIcmbState = "Orvik|ICMB State|001";
constexpr const char* kChassisTable = "Orvik|ICMB Chassis Table|001";
constexpr const char* kContainer = "DMTF|Physical Container Global Table|001";
constexpr const char* kHvnNameTable = "ORVIK|HVN NameTable|1.0";
constexpr const char* kHvnStandardTable = "ORVIK|HVN Standard Indication Action Table|1.0";
constexpr const char* kHvnTable = "ORVIK|HVN ActionTable|1.1";

// A string of the language resources loaded once and kept; `fallback` stands in while it cannot be
// loaded, and `retry` asks again on the next call.
struct KeptString {
    std::mutex lock;
    bool loaded = false;
    CString text;
};
// Returns whether the real string is loaded, not whether out is usable: with the fallback in place
// it still returns false. The lock is held across the load, so threads arriving together do not
// load twice, and text is never read half written.
bool takeString(KeptString& s, UINT id, const char* fallback, CString& out) {
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.loaded) {
        CString t;
        if (t.LoadString(id)) {
            s.loaded = true;
            s.text = t;
        } else if (fallback) {
            s.text = fallback;
        }
    }
    out = s.text;
    return s.loaded;
}
KeptString g_icmbName, g_hvnName;

CString decimal(long v) { return CString(rwd::c_format("%ld", v).c_str()); }

// The row paths of a group's rows, by GetFirstRow and GetNextRow until one fails, each row once
// (a row that comes again ends the walk). A first read that failed is that failure, not an empty
// table.
HRESULT walkRows(IDualGroup* group, std::vector<CString>& paths) {
    IDualColRowsPtr rows;
    HRESULT hr = group->get_Rows(&rows);
    if (FAILED(hr)) return hr;
    if (!rows) return E_FAIL;
    KdxBoundedWalk walk;
    IDualRowPtr row;
    _variant_t none;
    hr = rows->GetFirstRow(none, &row);
    if (KdxRowReadFailed(hr)) return hr;
    // A failing GetNextRow, or a success without a row, is the normal end and yields S_OK; only
    // the first read is examined for a real failure.
    for (; SUCCEEDED(hr) && row; hr = rows->GetNextRow(&row)) {
        BSTR text = nullptr;
        HRESULT got = row->get_Path(&text);
        if (FAILED(got)) return got;
        CString path(text);
        // The string from get_Path belongs to this function, and path already holds its own copy.
        SysFreeString(text);
        if (!walk.Admit(path)) break;
        paths.push_back(path);
        // Cleared before the next read, so a GetNextRow that gives no row leaves null here and
        // ends the loop.
        row = nullptr;
    }
    return S_OK;
}

}  // namespace

// ---- the component state cache -------------------------------------------------------------------

KdxIcmbStateCache& KdxIcmbStateCache::Instance() {
    static KdxIcmbStateCache cache;
    return cache;
}

// Each id takes two bits, four ids to a byte: the low bit says the group is there, the high bit
// that the answer is known. For id 6 the byte is 1 and the shift 4, so known is 0x20 and carries
// is 0x10. S_FALSE means the id is outside the cached range and must not be stored.
HRESULT KdxIcmbStateCache::Lookup(long id, bool& known, bool& carries) {
    known = carries = false;
    if (id < 0 || id > kMaxCachedId) return S_FALSE;
    const size_t p = static_cast<size_t>(id) >> 2;
    const int s = static_cast<int>(id & 3) * 2;
    std::lock_guard<std::mutex> hold(m_lock);
    if (p >= m_bits.size()) {
        try {
            // Grows to the next multiple of 64 above p: for byte 70 that is 70 - 6 + 64 = 128. New
            // bytes are zero, which reads as unknown for their four ids.
            m_bits.resize(p - (p & 63) + 64, 0);
        } catch (const std::bad_alloc&) {
            return E_FAIL;
        }
    }
    const uint8_t b = m_bits[p];
    known = (b & (2 << s)) != 0;
    carries = (b & (1 << s)) != 0;
    return S_OK;
}

void KdxIcmbStateCache::Store(long id, bool carries) {
    if (id < 0 || id > kMaxCachedId) return;
    const size_t p = static_cast<size_t>(id) >> 2;
    const int s = static_cast<int>(id & 3) * 2;
    std::lock_guard<std::mutex> hold(m_lock);
    if (p >= m_bits.size()) return;  // Lookup grew it first
    // Bits are added and not cleared, so the neighbours in the byte keep their answers. Id 6 gets
    // 0x30 when the group is there and 0x20 when it is not.
    m_bits[p] = static_cast<uint8_t>(m_bits[p] | (2 << s) | (carries ? (1 << s) : 0));
}

size_t KdxIcmbStateCache::Size() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bits.size();
}

uint8_t KdxIcmbStateCache::ByteAt(size_t index) {
    std::lock_guard<std::mutex> hold(m_lock);
    // An index past the end gives 0, the same as a byte of four unknown ids.
    return index < m_bits.size() ? m_bits[index] : 0;
}

// A failure at any step answers FALSE without storing anything, so the next call asks again; a
// stored FALSE means the group was really looked for and not found.
BOOL IsIcmbManaged(CKdxDmiLink& link, IDualComponent* component) {
    if (!component) return FALSE;
    LONG id = 0;
    if (FAILED(component->get_id(&id))) return FALSE;
    KdxIcmbStateCache& cache = KdxIcmbStateCache::Instance();
    bool known = false, carries = false;
    HRESULT hr = cache.Lookup(id, known, carries);
    if (FAILED(hr)) return FALSE;
    if (known) return carries ? TRUE : FALSE;
    // Asked without the lock: two threads may ask at once and store the same answer.
    BOOL found = FALSE;
    if (FAILED(link.ComponentHasGroup(component, kIcmbState, found))) return FALSE;
    // S_FALSE from Lookup marks an id that has no place in the cache; its answer is returned but
    // asked for anew each time.
    if (hr == S_OK) cache.Store(id, found != FALSE);
    return found;
}

BOOL CKdxDmiLink::IsIcmbComponent(const CString& pathText) {
    CKdxDmiPath path(pathText, this);
    IDualComponentPtr component;
    // The component is found by its number, with an empty name; a path that leads to no component
    // counts as not managed.
    if (FAILED(FindComponent(path.GetMachinePath(), std::atol(path.GetComponentId()), CString(), component)) ||
        !component)
        return FALSE;
    return IsIcmbManaged(*this, component);
}

// ---- the bus server list --------------------------------------------------------------------------

HRESULT CKdxDmiLink::BuildXHWBServerList(const CString& pathText, VARIANT* compIds, VARIANT* visible, VARIANT* names) {
    // Fills three parallel lists, one entry per listed chassis: its path, the text "0" and its
    // container name. One failed read abandons the whole list, so the caller never gets lists of
    // different lengths.
    CString icmbName;
    // There is no fallback here, because the component can be found only by this name; the load is
    // tried again on the next call.
    if (!takeString(g_icmbName, 9005, nullptr, icmbName)) return E_FAIL;
    CKdxDmiPath path(pathText, this);
    const CString m = path.GetMachinePath();
    IDualComponentPtr icmb;
    // An id of -1 goes with a search by name, the reverse of the lookup in IsIcmbComponent.
    HRESULT hr = FindComponent(m, -1, icmbName, icmb);
    // No ICMB component (the collection's "no such member"): the machine has no bus to list.
    if (hr == E_INVALIDARG || (SUCCEEDED(hr) && !icmb)) return E_FAIL;
    if (FAILED(hr)) return hr;
    IDualGroupPtr table;
    hr = FindGroupByClass(icmb, kChassisTable, table);
    if (FAILED(hr)) return hr;
    std::vector<CString> rows;
    // A success code other than 0 means the component has no chassis table; rows then stays empty
    // and the call goes on with empty lists.
    if (hr == 0) {
        hr = walkRows(table, rows);
        if (FAILED(hr)) return hr;
    }
    // Each chassis row is read through its own path, so a table whose keys have a gap (a chassis
    // that left the bus) still lists the others. Every value is read anew from the provider.
    std::vector<CString> ids, shown, serverNames;
    for (const CString& rowPath : rows) {
        CString c;
        // Attribute 2 of the chassis row is used as a component id on the same machine, and the
        // two group lookups and paths below are built on it.
        hr = ReadFreshText(CKdxDmiPath(rowPath, this), 2, c);
        if (FAILED(hr)) return hr;
        CString g1, g2;
        // Group ids are looked up by class string for each chassis, since the paths need the
        // numeric id and it may differ between components.
        hr = GetGroupIdByClass(g1, m, c, kContainer);
        if (FAILED(hr)) return hr;
        hr = GetGroupIdByClass(g2, m, c, kIcmbState);
        if (FAILED(hr)) return hr;
        const CString chassis = m + "|" + c;
        CString state;
        hr = ReadFreshText(CKdxDmiPath(chassis + "|" + g2 + "|1=\"1\"", this), 1, state);
        if (FAILED(hr)) return hr;
        // Checked before the name is read, so a chassis in another state costs no name read and
        // cannot fail the list through it.
        if (state != "0") continue;
        CString name;
        hr = ReadFreshText(CKdxDmiPath(chassis + "|" + g1 + "|1=\"1\"", this), 10, name);
        if (FAILED(hr)) return hr;
        ids.push_back(chassis);
        shown.push_back("0");
        serverNames.push_back(name);
    }
    // Results are built in locals and handed over after all three have been stored, so a failure
    // leaves the caller's variants untouched.
    VARIANT a, b, n;
    VariantInit(&a);
    VariantInit(&b);
    VariantInit(&n);
    // The chain stops at the first failure, and clearing the variants not yet filled is harmless
    // because they were initialised as empty. After success the plain assignments pass ownership
    // of the contents to the caller.
    if (FAILED(hr = KdxStoreTexts(ids, &a)) || FAILED(hr = KdxStoreTexts(shown, &b)) ||
        FAILED(hr = KdxStoreTexts(serverNames, &n))) {
        VariantClear(&a);
        VariantClear(&b);
        VariantClear(&n);
        return hr;
    }
    *compIds = a;
    *visible = b;
    *names = n;
    return S_OK;
}

// ---- the alert-action paths -----------------------------------------------------------------------

const std::vector<KdxHvnKeyEntry>& KdxHvnKeyTable() {
    // Each entry gives an item type, the number of key values and its rows; the first value of a
    // row repeats the type. Types 2 to 5 have six values and types 6 to 11 have eight, and
    // GetHVNPaths picks the action table by that width. The entry of type 0 ends the search, so it
    // must stay last.
    static const std::vector<KdxHvnKeyEntry> table = {
        {2, 6, {{2, 3, 0, 6, 0, 0}, {2, 3, 0, 6, 1, 0}, {2, 3, 0, 6, 2, 2}, {2, 3, 0, 6, 3, 0}, {2, 4, 0, 7, 0, 0},
                {2, 4, 0, 7, 1, 0}, {2, 4, 0, 7, 2, 2}, {2, 4, 0, 7, 3, 0}, {2, 4, 0, 7, 4, 1}}},
        {3, 6, {{3, 2, 0, 2, 65536, 4}, {3, 2, 0, 2, 131072, 4}, {3, 2, 0, 2, 196608, 2}, {3, 2, 0, 2, 262144, 3},
                {3, 2, 0, 2, 327680, 3}, {3, 2, 0, 2, 393216, 3}, {3, 2, 0, 2, 524288, 1}, {3, 2, 0, 2, 458752, 1},
                {3, 4, 0, 4, 1, 1}, {3, 4, 0, 4, 1, 2}, {3, 4, 0, 4, 3, 4}}},
        {4, 6, {{4, 151, 0, 4, 0, 1}, {4, 151, 0, 6, 0, 1}, {4, 151, 0, 8, 0, 1}, {4, 151, 0, 10, 0, 1}}},
        {5, 6, {{5, 2, 0, 1, 1, 0}, {5, 2, 0, 1, 1, 1}, {5, 2, 0, 1, 2, 0}, {5, 2, 0, 1, 2, 1}, {5, 2, 0, 1, 3, 1},
                {5, 2, 0, 1, 3, 2}}},
        {6, 8, {{6, 6, 4, 0, 0, 8, 2, 2}, {6, 6, 4, 0, 0, 16, 2, 2}, {6, 8, 1, 0, 0, 16, 2, 2}}},
        {7, 8, {{7, 104, 1, 0, 0, 8, 0, 0}, {7, 104, 1, 0, 0, 16, 0, 0}, {7, 104, 2, 0, 0, 8, 0, 0},
                {7, 104, 3, 0, 0, 8, 0, 0}}},
        {8, 8, {{8, 10, 5, 0, 0, 2, 1, 3}, {8, 10, 6, 0, 0, 2, 1, 3}, {8, 10, 7, 0, 0, 2, 1, 3},
                {8, 10, 9, 0, 0, 10, 1, 3}, {8, 10, 10, 0, 0, 10, 1, 3}, {8, 10, 11, 0, 0, 10, 1, 3},
                {8, 10, 12, 0, 0, 10, 1, 3}, {8, 10, 153, 0, 0, 10, 1, 2}, {8, 10, 385, 0, 0, 10, 1, 1},
                {8, 10, 386, 0, 0, 10, 1, 1}}},
        {9, 8, {{9, 7002, 5, 0, 0, 2, 0, 0}, {9, 7002, 5, 0, 0, 8, 0, 0}, {9, 7002, 5, 0, 0, 16, 0, 0},
                {9, 7004, 3, 0, 0, 2, 0, 0}, {9, 7004, 3, 0, 0, 8, 0, 0}, {9, 7004, 3, 0, 0, 16, 0, 0},
                {9, 7012, 9, 0, 0, 2, 0, 0}, {9, 7012, 9, 0, 0, 8, 0, 0}, {9, 7012, 9, 0, 0, 16, 0, 0},
                {9, 7016, 4, 0, 0, 16, 0, 0}, {9, 7006, 1, 0, 0, 2, 0, 0}}},
        {10, 8, {{10, 6, 3, 0, 0, 32, 2, 2}, {10, 6, 4, 0, 0, 16, 2, 2}, {10, 8, 1, 0, 0, 32, 2, 2},
                 {10, 12, 1, 0, 0, 2, 2, 2}, {10, 12, 1, 0, 0, 2, 3, 2}, {10, 12, 2, 0, 0, 2, 2, 2},
                 {10, 12, 2, 0, 0, 2, 3, 2}}},
        {11, 8, {{11, 9, 2, 0, 0, 2, 1, 1}, {11, 9, 16, 0, 0, 2, 1, 1}, {11, 11, 1, 0, 0, 2, 1, 1},
                 {11, 11, 2, 0, 0, 2, 1, 1}, {11, 11, 4, 0, 0, 2, 1, 1}, {11, 11, 8, 0, 0, 2, 1, 1},
                 {11, 11, 16, 0, 0, 2, 1, 1}, {11, 11, 32, 0, 0, 2, 1, 1}, {11, 11, 64, 0, 0, 2, 1, 1},
                 {11, 11, 128, 0, 0, 2, 1, 1}, {11, 11, 256, 0, 0, 2, 1, 1}}},
        {0, 0, {}},
    };
    return table;
}

const KdxHvnKeyEntry* FindHvnKeyEntry(const CString& typeText) {
    // Text that does not start with a number converts to 0, which no real entry has, so the result
    // is null.
    const int type = std::atoi(typeText);
    for (const KdxHvnKeyEntry& e : KdxHvnKeyTable()) {
        if (e.type == 0) break;
        if (e.type == type) return &e;
    }
    return nullptr;
}

// Pairs the values with the attribute ids in order, the seventh and eighth going to 31 and 32.
// Type 6, row 0 gives 1="6"+2="6"+3="4"+4="0"+5="0"+6="8"+31="2"+32="2". A row past the end gives
// an empty key, which GetHVNPaths treats as a failure.
CString FormatHvnTableKey(const KdxHvnKeyEntry& entry, size_t row) {
    static const int ids[] = {1, 2, 3, 4, 5, 6, 31, 32};
    CString key;
    if (row >= entry.rows.size()) return key;
    const std::vector<long>& v = entry.rows[row];
    for (size_t i = 0; i < v.size() && i < 8; ++i) {
        if (i) key += "+";
        key += CString(rwd::c_format("%d=\"%ld\"", ids[i], v[i]).c_str());
    }
    return key;
}

// Finds the component's item type in two steps: the path's component gives a name, and the name
// table row whose attribute 2 equals it gives the type from attribute 1. The comparison is exact
// and the first match wins.
HRESULT CKdxDmiLink::LookupHVNName(CString& out, const CKdxDmiPath& path) {
    out.Empty();
    CString hvnName;
    // With the fallback name the search still runs, so an error met on the way is returned as
    // itself; a match then ends in E_FAIL.
    const bool loaded = takeString(g_hvnName, 9006, "~", hvnName);
    IDualComponentPtr component;
    HRESULT hr = FindComponent(path.GetMachinePath(), std::atol(path.GetComponentId()), CString(), component);
    if (FAILED(hr)) return hr;
    if (!component) return E_FAIL;
    BSTR nameText = nullptr;
    hr = component->get_Name(&nameText);
    if (FAILED(hr)) return hr;
    const CString name(nameText);
    SysFreeString(nameText);
    IDualGroupPtr table;
    hr = FindGroupInComponent(path.GetMachinePath(), -1, hvnName, kHvnNameTable, table);
    if (FAILED(hr)) return hr;
    // The success code 1 means the group is absent, and there is no table to walk.
    if (hr == 1) return E_FAIL;
    std::vector<CString> rows;
    hr = walkRows(table, rows);
    if (FAILED(hr)) return hr;
    for (const CString& rowPath : rows) {
        CKdxDmiPath row(rowPath, this);
        CString itemName;
        hr = ReadFreshText(row, 2, itemName);
        if (FAILED(hr)) return hr;
        if (itemName != name) continue;
        hr = ReadFreshText(row, 1, out);
        if (FAILED(hr)) return hr;
        return loaded ? S_OK : E_FAIL;
    }
    return E_FAIL;  // the end of the rows: the component has no item type
}

// Builds the key of one action-table row for one event code. A standard key has eight parts and a
// baseboard key six; event and eventSub are used in the standard form alone.
HRESULT FormatHvnEventKey(CString& out, bool standard, const CKdxDmiPath& path, CKdxGroupAdapter& adapter,
                          DWORD code, LONG value, LONG severity, LONG event, LONG eventSub, CKdxDmiLink& link) {
    out.Empty();
    CString t;
    HRESULT hr = link.LookupHVNName(t, path);
    if (FAILED(hr)) return hr;
    // The second part is the adapter's object type in the standard form and the group id from the
    // path in the other.
    const CString o = standard ? decimal(adapter.m_hvnObjectType) : path.GetGroupId();
    const CString& key = path.GetRowKey();
    // Takes the first quoted value of the row key as the instance: in 1="5" the quotes are at 2
    // and 4, so the value is 5. Later parts of a compound key are not used.
    const int open = key.Find('"');
    const int close = open < 0 ? -1 : key.Find('"', open + 1);
    if (close < 0) return E_FAIL;  // no quoted value: no key
    // The quoted value as it stands in the path keeps its escapes; the type text is escaped here.
    const CString q = key.Mid(open + 1, close - open - 1);
    const CString c = decimal(static_cast<long>(code));
    // The two forms hold code and instance in opposite order. With code 256 and instance 5, the
    // standard key has 3="256"+4="5" and the baseboard key 3="5"+4="256".
    const CString k3 = standard ? c : q, k4 = standard ? q : c;
    out = "1=\"" + CKdxDmiPath::EscapeKeyValue(t) + "\"+2=\"" + o + "\"+3=\"" + k3 + "\"+4=\"" + k4 + "\"+5=\"" +
          decimal(value) + "\"+6=\"" + decimal(severity) + "\"";
    if (standard) out += "+31=\"" + decimal(event) + "\"+32=\"" + decimal(eventSub) + "\"";
    return S_OK;
}

// A path with a row key yields one action path per event code of the row's adapter; a path without
// one yields the fixed rows for the component's type, and the numeric arguments are then not used.
// The caller's variant is written only on success.
HRESULT CKdxDmiLink::GetHVNPaths(const CString& pathText, LONG value, LONG severity, LONG event, LONG eventSub,
                                 VARIANT* out) {
    CString hvnName;
    const bool loaded = takeString(g_hvnName, 9006, "~", hvnName);
    CKdxAdapterLookup holder;
    holder.path = new CKdxDmiPath(pathText, this);
    holder.link = this;
    // Runs on each return below. The adapter goes first because it holds a reference to the path
    // and uses it; the holder's own reference is released after that.
    struct Release {
        CKdxAdapterLookup& h;
        ~Release() {
            h.adapter.reset();
            h.path->Release();
        }
    } release{holder};
    const CKdxDmiPath& path = *holder.path;
    const CString m = path.GetMachinePath();
    bool standard = false;
    size_t n = 0;
    const KdxHvnKeyEntry* entry = nullptr;
    CKdxGroupAdapter* adapter = nullptr;
    HRESULT hr = S_OK;
    if (!path.GetRowKey().IsEmpty()) {
        adapter = CreateAdapterForPath(holder);
        if (!adapter) return E_FAIL;
        n = static_cast<size_t>(adapter->GetHvnEventCodeCount());
        // Asked directly, not through UsesStandardGroups, so a failed query is returned as an
        // error instead of counting as the baseboard style.
        hr = HasGroupInComponent(path, "Orvik|Voltage Sensor|basebrd001");
        if (FAILED(hr)) return hr;
        standard = hr == 1;
    } else {
        CString type;
        hr = LookupHVNName(type, path);
        if (FAILED(hr)) return hr;
        entry = FindHvnKeyEntry(type);
        if (!entry) return E_FAIL;
        n = entry->rows.size();
        // No group query is needed here: eight values per row fit the standard table's key, six
        // the other one.
        standard = entry->width == 8;
    }
    // Tested after the lookups above, so their own errors are reported first; past this point
    // hvnName is the real resource text and can be used to find the component.
    if (!loaded) return E_FAIL;
    CString h, g;
    hr = GetComponentIdByName(h, m, hvnName);
    if (FAILED(hr)) return hr;
    hr = GetGroupIdByClass(g, m, h, standard ? kHvnStandardTable : kHvnTable);
    if (FAILED(hr)) return hr;
    std::vector<CString> paths;
    for (size_t i = 0; i < n; ++i) {
        CString key;
        if (adapter) {
            // Each call looks up the item type again through LookupHVNName, so a row with four
            // codes walks the name table four times.
            hr = FormatHvnEventKey(key, standard, path, *adapter, adapter->GetHvnEventCode(static_cast<int>(i)), value,
                                   severity, event, eventSub, *this);
            if (FAILED(hr)) return hr;
        } else {
            key = FormatHvnTableKey(*entry, i);
        }
        // An empty key would make a path that names no row, so the whole call fails and no partial
        // list is returned.
        if (key.IsEmpty()) return E_FAIL;
        paths.push_back(m + "|" + h + "|" + g + "|" + key);
    }
    ReleaseRows();
    VARIANT stored;
    VariantInit(&stored);
    hr = KdxStoreTexts(paths, &stored);
    if (FAILED(hr)) return hr;
    *out = stored;
    return S_OK;
}
