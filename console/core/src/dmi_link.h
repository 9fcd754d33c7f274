// The core's one way to DMI: a management node of the DMI automation control, connected to the
// managed server on the first request, the lookups and attribute reads and writes the adapters are
// built from, and a cache of the rows read during one request. Everything goes through the control's
// dual interfaces; the node, row and group objects are made with CoCreateInstance.
//
// A lost server is process-wide: the first failed connection check of any link sets the lost flag
// (never cleared); the link whose check flips it posts WM_KDX_CONNECTION_LOST once to the window kept
// at load (KdxLostConnectionWindow), and every later check of every link fails at once with
// E_KDX_CONNECTION_LOST without touching the network.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "afx/string.h"
#include "automation/dual_attribute.h"
#include "automation/dual_col_attributes.h"
#include "automation/dual_col_enumerations.h"
#include "automation/dual_collections.h"
#include "automation/dual_component.h"
#include "automation/dual_enumeration.h"
#include "automation/dual_group.h"
#include "automation/dual_mgmtnode.h"
#include "automation/dual_row.h"
#include "com/activation.h"
#include "com/comutil.h"
#include "kdxcore/kdxcore_defs.h"

class CKdxDmiPath;

_COM_SMARTPTR_TYPEDEF(IClassFactory, IID_IClassFactory);
_COM_SMARTPTR_TYPEDEF(IDualMgmtNode, IID_IDualMgmtNode);
_COM_SMARTPTR_TYPEDEF(IDualRow, IID_IDualRow);
_COM_SMARTPTR_TYPEDEF(IDualColRows, IID_IDualColRows);
_COM_SMARTPTR_TYPEDEF(IDualGroup, IID_IDualGroup);
_COM_SMARTPTR_TYPEDEF(IDualColGroups, IID_IDualColGroups);
_COM_SMARTPTR_TYPEDEF(IDualComponent, IID_IDualComponent);
_COM_SMARTPTR_TYPEDEF(IDualColComponents, IID_IDualColComponents);
_COM_SMARTPTR_TYPEDEF(IDualAttribute, IID_IDualAttribute);
_COM_SMARTPTR_TYPEDEF(IDualColAttributes, IID_IDualColAttributes);
_COM_SMARTPTR_TYPEDEF(IDualEnumeration, IID_IDualEnumeration);
_COM_SMARTPTR_TYPEDEF(IDualColEnumerations, IID_IDualColEnumerations);

// Whether the process has lost its server (for the tests and the core object).
bool KdxConnectionLost();

// The rows one walk has returned since its first row. A walk ends when a row comes again (a circular
// log read past its end, a corrupt instrumentation) or after kMaxRows rows (record ids are 16 bits;
// no group the core walks holds more), so every walk over a provider's rows ends.
class KdxBoundedWalk {
public:
    static constexpr size_t kMaxRows = 65536;
    void Restart() { m_seen.clear(); }
    // FALSE: the walk is at its end (the row was returned before, or the bound is reached).
    bool Admit(const CString& rowPath);

private:
    std::set<std::string> m_seen;
};

// A column of an enumeration's output: texts as BSTRs the column owns (a null text is kept as an
// empty one), handed into a SAFEARRAY without a copy. The group enumeration keeps the automation
// objects' own BSTRs in it, so a text is never converted to UTF-8 and back.
class KdxTextColumn {
public:
    KdxTextColumn() = default;
    ~KdxTextColumn() { Clear(); }
    KdxTextColumn(const KdxTextColumn&) = delete;
    KdxTextColumn& operator=(const KdxTextColumn&) = delete;
    KdxTextColumn(KdxTextColumn&& other) noexcept : m_texts(std::move(other.m_texts)) { other.m_texts.clear(); }
    KdxTextColumn& operator=(KdxTextColumn&& other) noexcept;
    // Takes the text (the column frees it). False (the text freed) when it cannot be kept.
    bool Adopt(BSTR text);
    size_t size() const { return m_texts.size(); }
    bool empty() const { return m_texts.empty(); }
    BSTR operator[](size_t i) const { return m_texts[i]; }
    void Clear();

private:
    friend HRESULT KdxStoreColumns(std::initializer_list<KdxTextColumn*>, std::initializer_list<VARIANT*>);
    std::vector<BSTR> m_texts;
};

// Parallel columns into their outputs, each a new one-dimensional VT_ARRAY|VT_BSTR with lower bound 0
// (the outputs are not cleared first): all of them, the columns left empty, or, when an array cannot
// be made, none (E_OUTOFMEMORY, the columns kept).
HRESULT KdxStoreColumns(std::initializer_list<KdxTextColumn*> columns, std::initializer_list<VARIANT*> outs);

// A row walk's read (GetFirstRow, GetNextRow) that failed: the automation control answers the end
// of a table as E_FAIL without a row, and a provider's failure as its own status.
inline bool KdxRowReadFailed(HRESULT hr) { return FAILED(hr) && hr != E_FAIL; }

class CKdxDmiLink {
public:
    CKdxDmiLink() = default;
    virtual ~CKdxDmiLink();
    CKdxDmiLink(const CKdxDmiLink&) = delete;
    CKdxDmiLink& operator=(const CKdxDmiLink&) = delete;

    // Creates the management node if there is none (a failure leaves it NULL, unreported); clears
    // `connected`.
    void CreateNode();
    // S_OK; E_KDX_CONNECTION_LOST (the process's server is lost); E_FAIL (no node, or an empty path);
    // E_INVALIDARG for a path without a machine part (fewer than three segments, an empty RPC,
    // transport or address segment), which is the caller's fault and not a loss. An engine path that
    // starts with "local" (any case) is the local provider, as "dce|ncalrpc|Local" is.
    HRESULT CheckConnection(const CString& pathText);
    void Shutdown();
    void ReleaseRows();
    bool IsNodeConnected();

    HRESULT GetAttributeObject(IDualAttributePtr& out, const CKdxDmiPath& path, LONG attributeId);
    HRESULT ReadAttributeText(const CKdxDmiPath& path, LONG attributeId, CString& text);
    // The value read anew from the service provider (not the one loaded with the row).
    HRESULT ReadFreshText(const CKdxDmiPath& path, LONG attributeId, CString& text);
    HRESULT ReadEnumerationText(const CKdxDmiPath& path, LONG attributeId, CString& text);
    HRESULT WriteAttributeText(const CKdxDmiPath& path, LONG attributeId, const CString& text);

    HRESULT FindComponent(const CString& machinePath, LONG componentId, const CString& name, IDualComponentPtr& out);
    // The component's groups. Every component keeps its ComponentID group, so a collection without
    // members is a listing that failed (the automation control keeps the empty collection of a failed
    // first fill): E_FAIL, never an empty list.
    HRESULT GetComponentGroups(IDualComponent* component, IDualColGroupsPtr& out);
    // 0 found, 1 not found (no member of that class string), or a failure (also of the listing).
    HRESULT FindGroupByClass(IDualComponent* component, const CString& classString, IDualGroupPtr& out);
    HRESULT FindGroupInComponent(const CString& machinePath, LONG componentId, const CString& name,
                                 const CString& classString, IDualGroupPtr& out);
    HRESULT GetGroupIdByClass(CString& out, const CString& machinePath, const CString& componentId,
                              const CString& classString);
    HRESULT GetComponentIdByName(CString& out, const CString& machinePath, const CString& name);
    // 0 read, 1 the group's Read answered FALSE, or a failure.
    HRESULT OpenGroup(IDualGroupPtr& out, const CString& groupPath);
    HRESULT GetGroupClassString(CString& out, const CString& groupPath);
    HRESULT GetGroupName(CString& out, const CKdxDmiPath& path);
    HRESULT ComponentHasGroup(IDualComponent* component, const CString& classString, BOOL& found);
    // 0 present, 1 absent, or a failure.
    HRESULT HasGroupInComponent(const CKdxDmiPath& path, const CString& classString);
    HRESULT GetNodeLanguage(BSTR* out);

    // One step of a row walk over the group of `classString` in the path's component: the first row
    // when `first`, else the row after the one the group's row collection returned last. The values
    // of `ids` through the row's adapter and the row's path. S_FALSE: the component has no such group
    // (nothing to return). The end of the rows, and a row the walk returned before, answer E_FAIL.
    HRESULT GetRowAttributes(const CKdxDmiPath& path, const CString& classString, bool first,
                             const std::vector<KdxAttributeId>& ids, std::vector<CString>& values, CString& rowPath);

    // The enumerations of the console's tree. Each answers S_OK with its outputs, S_FALSE when there is
    // nothing to return and no output is to be written, or a failure (no output either).
    // The rows of `classString`: of the path's group, of its component, or of every component that is
    // not a chassis on the bus (machine path); row paths and display names, parallel. E_INVALIDARG
    // when no row was collected (also a class no component holds).
    HRESULT EnumerateInstance(const CString& pathText, const CString& classString, std::vector<CString>& rowPaths,
                              std::vector<CString>& names);
    // The groups of the path's component, or of every component that is not a chassis on the bus
    // (machine path): class strings, names and group paths, parallel.
    HRESULT EnumerateGroups(const CString& pathText, KdxTextColumn& classes, KdxTextColumn& names,
                            KdxTextColumn& paths);
    // The components named `name` whose ComponentID attribute 6 (Verify) is greater than 1.
    HRESULT EnumerateComponent(const CString& pathText, const CString& name, std::vector<CString>& paths);
    // Whether any component that is not a chassis on the bus holds the group (with a row if a table).
    HRESULT FindGroupInAnyComponent(const CString& pathText, const CString& classString, BOOL& found);

    // The chassis-management bus and the alert agent.
    // Whether the path's component carries "Orvik|ICMB State|001" (FALSE when it cannot be found).
    BOOL IsIcmbComponent(const CString& pathText);
    // The chassis this server sees over the bus whose state is "0": component paths, "0" each, names.
    HRESULT BuildXHWBServerList(const CString& pathText, VARIANT* compIds, VARIANT* visible, VARIANT* names);
    // The action-table row paths of one console item.
    HRESULT GetHVNPaths(const CString& pathText, LONG value, LONG severity, LONG event, LONG eventSub, VARIANT* out);
    // The HVN item type text of the path's component, from the HVN name table.
    HRESULT LookupHVNName(CString& out, const CKdxDmiPath& path);

    size_t CachedRowCount() const { return m_rows.size(); }
    // For measuring: with it on, a cached row is used only after a live IsConnected call each time
    // (one provider round trip per attribute) instead of on this request's successful check.
    static void SetLiveCheckOnEveryHit(bool on);

private:
    // Whether a cached row may be used: this request's connection check succeeded.
    bool CacheUsable();
    HRESULT ReadRow(const CString& rowPath, IDualRowPtr& out);
    // The attribute and its value as loaded with the row (the cached-value marker).
    HRESULT ReadCachedValue(const CKdxDmiPath& path, LONG attributeId, IDualAttributePtr& attribute, _variant_t& value);
    HRESULT Lost();
    HRESULT CollectRows(IDualColRows* rows, const CString& classString, std::vector<CString>& paths,
                        std::vector<CString>& names);
    HRESULT IsRowHidden(IDualRow* row, const CString& classString, CString& path, bool& hidden);
    bool IsUnknownInventoryRow(const CString& classString, const CString& rowPath);
    bool IsAbsentMemoryDevice(const CString& classString, const CString& rowPath);
    HRESULT GetRowDisplayName(CString& text, const CString& rowPath);
    // E_OUTOFMEMORY, or S_OK (a component whose groups cannot be fetched adds none).
    HRESULT CollectGroups(const CString& machinePath, IDualColGroups* groups, LONG componentId,
                          KdxTextColumn& classes, KdxTextColumn& names, KdxTextColumn& paths);

    IDualMgmtNodePtr m_node;
    IClassFactoryPtr m_rowFactory;  // DMIRow's class factory, taken once: a row per request row
    std::map<std::string, IDualRowPtr> m_rows;  // by row-path text, exact
    bool m_connected = false;
    std::map<std::string, KdxBoundedWalk> m_walks;  // the row walks, by component id and class string
};
