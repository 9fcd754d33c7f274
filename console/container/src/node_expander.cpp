// The node expander: group instances and component children, found through the owner thread's own
// KdxCore object and handed to the tree view by marking (the expander never touches a window).
#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "kdxcore/text_array.h"
#include "quor_job.h"
#include "registry/registry.h"

using rwd::com::bstr_from_utf8;

// ---- registry reading ----------------------------------------------------------------------------

bool CQuorRegKey::Open(HKEY parent, const char* name) {
    // Closing first lets one object be reused for several keys: the old handle is freed and its
    // cached counts are dropped. If opening fails, the handle stays null, and the readers below
    // test for that before they touch the registry.
    Close();
    if (RegOpenKeyEx(parent, name, 0, KEY_READ, &m_hKey) != ERROR_SUCCESS) m_hKey = nullptr;
    return m_hKey != nullptr;
}

void CQuorRegKey::Close() {
    if (m_hKey) RegCloseKey(m_hKey);
    m_hKey = nullptr;
    m_bCounted = false;
    m_nSubkeys = m_nValues = 0;
}

// Both counts come from one query, made on first use and kept until Close, so subkeys or values
// added meanwhile do not show. The flag is set before the query, so a failure is remembered too,
// as 0 and 0, and is not retried.
void CQuorRegKey::Count() {
    if (m_bCounted) return;
    m_bCounted = true;
    if (!m_hKey || RegQueryInfoKey(m_hKey, nullptr, nullptr, nullptr, &m_nSubkeys, nullptr, nullptr, &m_nValues, nullptr,
                                   nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        m_nSubkeys = m_nValues = 0;
}

DWORD CQuorRegKey::SubkeyCount() {
    Count();
    return m_nSubkeys;
}

DWORD CQuorRegKey::ValueCount() {
    Count();
    return m_nValues;
}

// An index past the end, a closed key and a name that does not fit the 256-byte buffer all give an
// empty string. On success `len` excludes the terminator, so it is the exact text length.
CString CQuorRegKey::SubkeyName(DWORD i) {
    char name[256];
    DWORD len = sizeof name;
    if (!m_hKey || RegEnumKeyEx(m_hKey, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return CString();
    return CString(name, static_cast<int>(len));
}

CString CQuorRegKey::ValueName(DWORD i) {
    char name[256];
    DWORD len = sizeof name;
    if (!m_hKey || RegEnumValue(m_hKey, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return CString();
    return CString(name, static_cast<int>(len));
}

// Only a REG_DWORD of exactly four bytes is accepted. A missing value, another type or a closed
// key gives `def`, so callers cannot tell a stored default from an absent value.
DWORD CQuorRegKey::ReadNumber(const char* name, DWORD def) const {
    DWORD v = 0, size = sizeof v, type = 0;
    if (!m_hKey || RegQueryValueEx(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof v)
        return def;
    return v;
}

// The first query gets type and size only, the second the bytes. REG_EXPAND_SZ text is returned as
// stored, with its %variables% unexpanded.
CString CQuorRegKey::ReadText(const char* name, const CString& def) const {
    DWORD size = 0, type = 0;
    if (!m_hKey || RegQueryValueEx(m_hKey, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return def;
    // Registry strings need not be stored with a terminator; the extra zero byte ends the text in
    // either case.
    std::vector<char> buf(size + 1, '\0');
    if (RegQueryValueEx(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS) return def;
    return CString(buf.data());
}

// ---- the expander ----------------------------------------------------------------------------------

CQuorNodeExpander::CQuorNodeExpander(HWND treeWindow) : m_hTreeWnd(treeWindow) {}

CQuorNodeExpander::~CQuorNodeExpander() {
    if (m_pCore) m_pCore->Release();
    m_pCore = nullptr;
}

// Returns whether a core is held afterwards, not whether this call made one: if activation fails,
// a pointer from an earlier call stays and the result is still true. OLE is initialised at most
// once per connection, and m_bOle makes Disconnect balance it. OLE initialisation belongs to a
// thread, so both calls must come from the same one.
bool CQuorNodeExpander::Connect() {
    if (!m_bOle) {
        if (FAILED(OleInitialize(nullptr))) return false;
        m_bOle = true;
    }
    IUnknown* unknown = nullptr;
    if (FAILED(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown))) ||
        !unknown)
        return m_pCore != nullptr;
    IKdxCore* core = nullptr;
    // The object must be running before its own interface is asked for. `unknown` is released on
    // success and failure alike; only `core` can outlive this block.
    HRESULT hr = OleRun(unknown);
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_IKdxCore, reinterpret_cast<void**>(&core));
    unknown->Release();
    if (SUCCEEDED(hr) || hr == E_NOINTERFACE) {
        // The new pointer replaces the one held (none at all after E_NOINTERFACE).
        if (m_pCore) m_pCore->Release();
        m_pCore = SUCCEEDED(hr) ? core : nullptr;
    }
    return m_pCore != nullptr;
}

// The core goes before OleUninitialize, because the thread's last uninitialise shuts COM down and
// a later Release would call into a dead object.
void CQuorNodeExpander::Disconnect() {
    if (m_pCore) m_pCore->Release();
    m_pCore = nullptr;
    if (m_bOle) OleUninitialize();
    m_bOle = false;
}

namespace {

// Marks a new child of `parent` and drops the expander's own reference.
void MarkChild(CQuorNode* parent, const CString& path, const CString& progId, LONG status, const CString& name,
               DWORD flags, HWND tree) {
    auto* child = new CQuorNode(path, progId, status, name, 0, 1);
    child->m_dwFlags |= flags;
    // The child stores a plain pointer to its parent, so the parent's reference is taken first.
    // Parent and flags are set before Mark hands the child on, and the child is not touched after
    // the Release.
    parent->AddRef();
    child->m_pParent = parent;
    CQuorNode::Mark(child, tree);
    child->Release();
}

}  // namespace

// Each class/ProgID pair of the node is looked up in the group map, and each group path found
// there costs one core call whose rows become children. One class can match several groups, hence
// equal_range.
void CQuorNodeExpander::ExpandInstances(CQuorNode* node) {
    if (!node || !m_pCore || !m_map) return;
    try {
        const size_t pairs = node->PairCount();
        for (size_t i = 0; i < pairs; ++i) {
            const QuorText cls = node->GetFirst(i), progId = node->GetSecond(i);
            // The first empty class ends the list; pairs after it are not looked at.
            if (cls->IsEmpty()) break;
            const auto range = m_map->groups.equal_range(std::string(*cls));
            for (auto g = range.first; g != range.second; ++g) {
                // In a background job this waits while the job is held or paused, and returns
                // false once a stop is requested. It stands before the strings are allocated, so
                // leaving here has nothing to free.
                if (!SafePoint()) return;
                BSTR path = bstr_from_utf8(g->second), name = cls->AllocSysString();
                VARIANT rows, names;
                VariantInit(&rows);
                VariantInit(&names);
                const HRESULT hr = m_pCore->EnumerateInstance(path, name, &rows, &names);
                // Both input strings are freed before the result is examined, so the failure path
                // and the normal path share this step.
                SysFreeString(path);
                SysFreeString(name);
                if (FAILED(hr)) {
                    VariantClear(&rows);
                    VariantClear(&names);
                    // One failing group is skipped; the remaining groups and classes are still
                    // expanded.
                    continue;
                }
                const std::vector<std::string> rowPaths = kdx::TakeTextArray(rows), rowNames = kdx::TakeTextArray(names);
                for (size_t r = 0; r < rowPaths.size(); ++r) {
                    if (!SafePoint()) return;
                    // Paths decide the number of children, names only label them. With three paths
                    // and two names, the third child is still marked, with an empty name.
                    MarkChild(node, rowPaths[r].c_str(), *progId, 3, r < rowNames.size() ? rowNames[r].c_str() : "", 0,
                              m_hTreeWnd);
                }
            }
        }
    } catch (...) {
        // A core failure ends the expansion quietly; what was posted stays.
    }
}

// Expands one registry entry into component children of `node`. ResID and ProgID come from the
// entry and fall back to 0 and an empty text. All children of the entry share one ProgID and one
// display name, since the core returns a single name for the whole set.
void CQuorNodeExpander::ExpandComponent(HKEY componentsKey, const char* subkey, CQuorNode* node, DWORD parentFlags) {
    if (!node || !m_pCore || !m_map) return;
    CQuorRegKey entry(componentsKey, subkey);
    if (!entry.IsOpen()) return;
    const LONG resId = static_cast<LONG>(entry.ReadNumber("ResID", 0));
    const CString progId = entry.ReadText("ProgID", "");
    try {
        if (!SafePoint()) return;
        BSTR path = m_map->serverPath.AllocSysString(), name = nullptr;
        VARIANT comps;
        VariantInit(&comps);
        const HRESULT hr = m_pCore->EnumerateComponent(path, resId, &comps, &name);
        SysFreeString(path);
        if (FAILED(hr)) {
            VariantClear(&comps);
            // The name is an out parameter too, so it is freed on failure as well; SysFreeString
            // accepts null.
            SysFreeString(name);
            return;
        }
        const CString display = name ? CString(name) : CString();
        SysFreeString(name);
        for (const std::string& p : kdx::TakeTextArray(comps)) {
            if (!SafePoint()) return;
            // Of the parent's flags only NODE_STATUS_SOURCE is passed down; the others stay with
            // the parent.
            MarkChild(node, p.c_str(), progId, QUOR_STATUS_UNKNOWN, display, parentFlags & NODE_STATUS_SOURCE, m_hTreeWnd);
        }
    } catch (...) {
    }
}
