// The walks of the link over the automation control's collections: the row walk of the event-log
// page, with the bound every walk over a provider's rows keeps.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dmi_link.h"
#include "dmi_path.h"
#include "group_adapter.h"
#include "icmb_hvn.h"
#include "base/text.h"
#include "com/enum.h"
#include "com/safearray.h"

// A path is admitted once, and only while the set holds fewer than kMaxRows paths. The limit is
// tested before the insert, so a full walk refuses new paths as well, and the caller gets the same
// false for both cases. With rows A, B, A the third call returns false, which ends a walk over a
// provider that has gone round to its first row again.
bool KdxBoundedWalk::Admit(const CString& rowPath) {
    if (m_seen.size() >= kMaxRows) return false;
    return m_seen.insert(std::string(static_cast<const char*>(rowPath))).second;
}

// One step of a walk: every call finds the component and the group anew, takes the first or the
// next row and reads the wanted attributes through an adapter made for that row. S_FALSE means the
// component has no group of this class, while E_FAIL also stands for the end of the rows. values
// changes only when every attribute was read.
HRESULT CKdxDmiLink::GetRowAttributes(const CKdxDmiPath& path, const CString& classString, bool first,
                                      const std::vector<KdxAttributeId>& ids, std::vector<CString>& values,
                                      CString& rowPath) {
    IDualComponentPtr component;
    HRESULT hr = FindComponent(path.GetMachinePath(), std::atol(path.GetComponentId()), CString(), component);
    if (FAILED(hr)) return hr;
    if (!component) return E_FAIL;
    IDualGroupPtr group;
    hr = FindGroupByClass(component, classString, group);
    if (FAILED(hr)) return hr;
    if (hr == 1) return S_FALSE;
    IDualColRowsPtr rows;
    hr = group->get_Rows(&rows);
    if (FAILED(hr)) return hr;
    if (!rows) return E_FAIL;
    // The walk outlives the call, keyed by component id and class string, so the rows already seen
    // are remembered from one call to the next. The first call for a pair creates its entry, and
    // walks over different classes do not disturb each other.
    KdxBoundedWalk& walk = m_walks[std::string(static_cast<const char*>(path.GetComponentId())) + "|" +
                                   static_cast<const char*>(classString)];
    IDualRowPtr row;
    if (first) {
        // Without the restart, the first row of a repeated walk would count as already seen and be
        // refused.
        walk.Restart();
        _variant_t none;
        hr = rows->GetFirstRow(none, &row);
    } else {
        hr = rows->GetNextRow(&row);
    }
    if (FAILED(hr)) return hr;
    if (!row) return E_FAIL;
    BSTR text = nullptr;
    hr = row->get_Path(&text);
    if (FAILED(hr)) return hr;
    CString found(text);
    SysFreeString(text);
    if (!walk.Admit(found)) return E_FAIL;  // the end of the rows, as GetNextRow answers it

    CKdxAdapterLookup holder;
    holder.path = new CKdxDmiPath(found, this);
    holder.link = this;
    // The texts gather in a local vector, in the order of ids, and reading stops at the first
    // failure, so the caller never receives a half-filled set.
    std::vector<CString> texts(ids.size());
    hr = CreateAdapterForPath(holder) ? S_OK : E_FAIL;
    for (size_t i = 0; i < ids.size() && SUCCEEDED(hr); ++i) hr = holder.adapter->GetAttribute(ids[i], texts[i]);
    // The adapter goes before the path reference is dropped, because adapters work on the holder's
    // shared path and the last Release deletes it.
    holder.adapter.reset();
    holder.path->Release();
    ReleaseRows();
    // The row was found: its path is said even when its values could not be read, so that a caller
    // can tell an unreadable row from the end and go on from it.
    rowPath = found;
    if (FAILED(hr)) return hr;
    values = std::move(texts);
    return S_OK;
}

// ---- fetched lists ------------------------------------------------------------------------------------

namespace {

constexpr const char* kUnknownName = "Unknown";  // as the instrumentation writes it (every pack keeps 1004 in English)

// Every member of a collection in one step: its enumerator asked for `count` elements at once, each
// element asked for the interface of its kind. `skipOthers`: a member without it is left out
// rather than ending the walk.
template <class Ptr>
HRESULT fetch(IUnknown* enumerator, LONG count, const IID& iid, std::vector<Ptr>& out, bool skipOthers = false) {
    out.clear();
    if (!enumerator) return E_FAIL;
    IEnumVARIANTPtr e;
    HRESULT hr = enumerator->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e));
    if (FAILED(hr)) return hr;
    // An empty collection is a success with an empty list. The enumerator is checked before this,
    // so a missing one is an error even for a count of 0.
    if (count <= 0) return S_OK;
    std::vector<VARIANT> items(static_cast<size_t>(count));
    // Next writes into these elements and VariantClear later runs over all of them, also those
    // Next never filled, so each must start as a valid empty variant.
    for (VARIANT& v : items) VariantInit(&v);
    ULONG got = 0;
    hr = e->Next(static_cast<ULONG>(count), items.data(), &got);
    // Fewer elements than asked for is no error: with count 5 and got 3, Next answers S_FALSE, the
    // three members are taken and the result is S_OK.
    HRESULT result = FAILED(hr) ? hr : S_OK;
    for (ULONG i = 0; i < got && i < items.size(); ++i) {
        // An IDispatch pointer is also an IUnknown pointer and both lie in the same union, so
        // punkVal serves both types. Other variant types count as members without the interface.
        IUnknown* u = (items[i].vt == VT_DISPATCH || items[i].vt == VT_UNKNOWN) ? items[i].punkVal : nullptr;
        Ptr p;
        HRESULT q = u ? u->QueryInterface(iid, reinterpret_cast<void**>(&p)) : E_NOINTERFACE;
        // The first failure is kept as the result, but the loop goes on, so out may hold the good
        // members even when an error is returned. Callers must look at the result before they use
        // the list.
        if (SUCCEEDED(q) && p) out.push_back(p);
        else if (!skipOthers && SUCCEEDED(result)) result = FAILED(q) ? q : E_NOINTERFACE;
    }
    // This drops the references the enumerator handed over. The pointers in out hold references of
    // their own from QueryInterface and stay valid.
    for (VARIANT& v : items) VariantClear(&v);
    return result;
}

template <class Col>
HRESULT newEnum(Col* collection, IUnknownPtr& out) {
    if (!collection) return E_FAIL;
    IUnknown* u = nullptr;
    HRESULT hr = collection->get__NewEnum(&u);
    if (FAILED(hr)) return hr;
    // Attach takes over the reference get__NewEnum returned without adding another, so the smart
    // pointer releases it exactly once.
    out.Attach(u);
    return u ? S_OK : E_FAIL;
}

HRESULT allComponents(IDualMgmtNode* node, std::vector<IDualComponentPtr>& out) {
    out.clear();
    if (!node) return E_FAIL;
    IDualColComponentsPtr components;
    HRESULT hr = node->get_Components(&components);
    if (FAILED(hr)) return hr;
    if (!components) return E_FAIL;
    LONG count = 0;
    // The count is needed up front because fetch asks the enumerator for all members in a single
    // call.
    hr = components->get_Count(&count);
    if (FAILED(hr)) return hr;
    IUnknownPtr e;
    hr = newEnum(components.GetInterfacePtr(), e);
    if (FAILED(hr)) return hr;
    return fetch(e, count, IID_IDualComponent, out);
}

// Takes ownership of the string: it is freed here and the caller must not use it again. A null
// string becomes an empty text.
CString bstrText(BSTR b) {
    CString t(b ? CString(b) : CString());
    SysFreeString(b);
    return t;
}

}  // namespace

// ---- rows -----------------------------------------------------------------------------------------------

bool CKdxDmiLink::IsUnknownInventoryRow(const CString& classString, const CString& rowPath) {
    if (!IsInventoryClassString(classString)) return false;
    CKdxDmiPath path(rowPath, this);
    const LONG attr = GetInventoryNameAttributeId(classString);
    IDualAttributePtr attribute;
    // The attribute object is looked up before its text is read, to tell two cases apart: a row
    // lacking the attribute stays listed, while a row that has it but cannot be read is hidden
    // below.
    if (FAILED(GetAttributeObject(attribute, path, attr)) || !attribute) return false;  // no such attribute: kept
    CString text;
    if (FAILED(ReadAttributeText(path, attr, text))) return true;
    return text == kUnknownName;
}

bool CKdxDmiLink::IsAbsentMemoryDevice(const CString& classString, const CString& rowPath) {
    if (classString != "Orvik|Memory Device|Server001") return false;
    CKdxDmiPath path(rowPath, this);
    CString text;
    // A row is hidden when attribute 24 is unreadable or "-1", and otherwise when attribute 7 is
    // unreadable or "0". Here, unlike in the inventory check, a failed read hides the row in every
    // case.
    if (FAILED(ReadAttributeText(path, 24, text)) || text == "-1") return true;
    if (FAILED(ReadFreshText(path, 7, text))) return true;
    return text == "0";
}

HRESULT CKdxDmiLink::IsRowHidden(IDualRow* row, const CString& classString, CString& path, bool& hidden) {
    // The row counts as hidden until its path is known, so a caller that gets an error never sees
    // it as visible.
    hidden = true;
    BSTR text = nullptr;
    HRESULT hr = row->get_Path(&text);
    if (FAILED(hr)) return hr;
    path = bstrText(text);
    hidden = IsUnknownInventoryRow(classString, path) || IsAbsentMemoryDevice(classString, path);
    return S_OK;
}

HRESULT CKdxDmiLink::GetRowDisplayName(CString& text, const CString& rowPath) {
    CKdxAdapterLookup holder;
    holder.path = new CKdxDmiPath(rowPath, this);
    holder.link = this;
    HRESULT hr = E_FAIL;
    if (CKdxGroupAdapter* adapter = CreateAdapterForPath(holder)) {
        const int n = adapter->GetNameAttributeId();
        // An adapter that answers 0 has no attribute holding the name and composes the text
        // itself; any other number is the id of the attribute whose text is the name.
        if (n == 0) {
            adapter->GetDisplayName(text);
            hr = S_OK;
        } else {
            hr = ReadAttributeText(*holder.path, n, text);
        }
    }
    holder.adapter.reset();
    holder.path->Release();
    return hr;
}

// Appends the visible rows of one group to paths and names, which stay parallel: index i in both
// is the same row. Nothing is cleared here, so EnumerateInstance can gather the rows of several
// components through repeated calls. The walk is local, so the row limit applies to each call by
// itself.
HRESULT CKdxDmiLink::CollectRows(IDualColRows* rows, const CString& classString, std::vector<CString>& paths,
                                 std::vector<CString>& names) {
    if (!rows) return E_FAIL;
    LONG count = 0;
    HRESULT hr = rows->get_Count(&count);
    if (FAILED(hr)) return hr;
    IUnknownPtr e;
    hr = newEnum(rows, e);
    if (FAILED(hr)) return hr;
    std::vector<IDualRowPtr> fetched;
    hr = fetch(e, count, IID_IDualRow, fetched);
    if (FAILED(hr)) return hr;
    KdxBoundedWalk walk;
    for (IDualRowPtr& row : fetched) {
        CString path;
        bool hidden = true;
        hr = IsRowHidden(row, classString, path, hidden);
        if (FAILED(hr)) return hr;
        // The hidden test comes first, so hidden rows do not use up the walk's limit. Repeated
        // paths, and rows beyond the limit, are left out without an error.
        if (hidden || !walk.Admit(path)) continue;
        CString name;
        if (FAILED(GetRowDisplayName(name, path))) name.Empty();  // still listed, without a name
        paths.push_back(path);
        names.push_back(name);
    }
    return S_OK;
}

// The path decides how far the search goes. "dce|ncalrpc|Local|5|3" lists group 3 of component 5,
// with classString used only for hiding rows; "dce|ncalrpc|Local|5" looks for the class in
// component 5; without a component, all components of the node are searched. The outputs change
// only on success. An existing group with no rows gives S_FALSE in the first form, but finding no
// visible row at all gives E_INVALIDARG.
HRESULT CKdxDmiLink::EnumerateInstance(const CString& pathText, const CString& classString,
                                       std::vector<CString>& rowPaths, std::vector<CString>& names) {
    CKdxDmiPath path(pathText, this);
    std::vector<CString> p, n;
    HRESULT hr = S_OK;
    if (!path.GetComponentId().IsEmpty() && !path.GetGroupId().IsEmpty()) {
        IDualComponentPtr component;
        hr = FindComponent(path.GetMachinePath(), std::atol(path.GetComponentId()), CString(), component);
        if (FAILED(hr)) return hr;
        if (!component) return E_FAIL;
        IDualColGroupsPtr groups;
        hr = GetComponentGroups(component, groups);
        if (FAILED(hr)) return hr;
        IDualGroupPtr group;
        hr = groups->get_Item(_variant_t(static_cast<LONG>(std::atol(path.GetGroupId()))), &group);
        if (FAILED(hr)) return hr;
        if (!group) return E_FAIL;
        IDualColRowsPtr rows;
        hr = group->get_Rows(&rows);
        if (FAILED(hr)) return hr;
        if (!rows) return S_FALSE;
        LONG count = 0;
        hr = rows->get_Count(&count);
        if (FAILED(hr)) return hr;
        if (count <= 0) return S_FALSE;
        hr = CollectRows(rows, classString, p, n);
    } else if (!path.GetComponentId().IsEmpty()) {
        IDualComponentPtr component;
        hr = FindComponent(path.GetMachinePath(), std::atol(path.GetComponentId()), CString(), component);
        if (FAILED(hr)) return hr;
        if (!component) return E_FAIL;
        IDualGroupPtr group;
        hr = FindGroupByClass(component, classString, group);
        if (FAILED(hr)) return hr;
        // A component without the class leaves the list empty, which ends in E_INVALIDARG below.
        if (hr == 0) {
            IDualColRowsPtr rows;
            hr = group->get_Rows(&rows);
            if (FAILED(hr)) return hr;
            hr = CollectRows(rows, classString, p, n);
        }
    } else {
        std::vector<IDualComponentPtr> components;
        hr = allComponents(m_node, components);
        if (FAILED(hr)) return hr;
        for (IDualComponentPtr& c : components) {
            // Components managed over ICMB are left out of the search across the node; they are
            // listed only when the path names their component.
            if (IsIcmbManaged(*this, c)) continue;
            IDualGroupPtr group;
            hr = FindGroupByClass(c, classString, group);
            if (FAILED(hr)) return hr;
            if (hr == 1) continue;
            IDualColRowsPtr rows;
            hr = group->get_Rows(&rows);
            if (FAILED(hr)) return hr;
            hr = CollectRows(rows, classString, p, n);
            if (FAILED(hr)) return hr;
        }
        hr = S_OK;
    }
    if (FAILED(hr)) return hr;
    if (p.empty()) return E_INVALIDARG;
    rowPaths = std::move(p);
    names = std::move(n);
    return S_OK;
}

// ---- groups and components ------------------------------------------------------------------------

KdxTextColumn& KdxTextColumn::operator=(KdxTextColumn&& other) noexcept {
    if (this != &other) {
        // The texts held so far are freed first, since the vector stores bare pointers and would
        // not free them itself. Emptying the source afterwards makes sure no string has two
        // owners.
        Clear();
        m_texts = std::move(other.m_texts);
        other.m_texts.clear();
    }
    return *this;
}

// The column owns the string from the moment of the call: when it cannot be stored it is freed
// here, so callers never free it after passing it in. A null text is stored as an empty string,
// which keeps a row in place in every column.
bool KdxTextColumn::Adopt(BSTR text) {
    if (!text && !(text = SysAllocStringLen(nullptr, 0))) return false;
    try {
        m_texts.push_back(text);
    } catch (const std::bad_alloc&) {
        SysFreeString(text);
        return false;
    }
    return true;
}

void KdxTextColumn::Clear() {
    for (BSTR b : m_texts) SysFreeString(b);
    m_texts.clear();
}

HRESULT KdxStoreColumns(std::initializer_list<KdxTextColumn*> columns, std::initializer_list<VARIANT*> outs) {
    if (columns.size() != outs.size()) return E_INVALIDARG;
    // Every array is made before any text moves, so a failure leaves the columns as they were.
    std::vector<SAFEARRAY*> made;
    for (KdxTextColumn* c : columns) {
        SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(c->size()));
        void* data = nullptr;
        if (!a || FAILED(SafeArrayAccessData(a, &data))) {
            if (a) SafeArrayDestroy(a);
            for (SAFEARRAY* m : made) {
                // An array cannot be destroyed while its data is locked, so the finished ones are
                // unlocked first. The one that just failed was never locked.
                SafeArrayUnaccessData(m);
                SafeArrayDestroy(m);
            }
            return E_OUTOFMEMORY;
        }
        made.push_back(a);
    }
    // Nothing from here on can fail. The outs are overwritten without being cleared, so they must
    // come in holding nothing that needs freeing.
    auto out = outs.begin();
    size_t i = 0;
    for (KdxTextColumn* c : columns) {
        SAFEARRAY* a = made[i++];
        // Only the pointers are copied: a column of 3 texts moves 3 BSTRs, and the strings
        // themselves stay where they are.
        if (!c->m_texts.empty()) std::memcpy(a->pvData, c->m_texts.data(), c->m_texts.size() * sizeof(BSTR));
        c->m_texts.clear();  // the array owns the texts now
        SafeArrayUnaccessData(a);
        (*out)->vt = VT_ARRAY | VT_BSTR;
        (*out)->parray = a;
        ++out;
    }
    return S_OK;
}

HRESULT CKdxDmiLink::CollectGroups(const CString& machinePath, IDualColGroups* groups, LONG componentId,
                                   KdxTextColumn& classes, KdxTextColumn& names, KdxTextColumn& paths) {
    LONG count = 0;
    IUnknownPtr e;
    std::vector<IDualGroupPtr> fetched;
    // A component whose groups cannot be fetched contributes none; a group that is not one is left out.
    if (!groups || FAILED(groups->get_Count(&count)) || FAILED(newEnum(groups, e)) ||
        FAILED(fetch(e, count, IID_IDualGroup, fetched, true)))
        return S_OK;
    // The group paths "machine|component|group" in UTF-16: the prefix once, then each group's id.
    std::u16string path = rwd::utf8_to_utf16(std::string(static_cast<const char*>(machinePath)) + "|" +
                                             std::to_string(componentId) + "|");
    const size_t prefix = path.size();
    for (IDualGroupPtr& g : fetched) {
        BSTR text = nullptr;
        if (FAILED(g->get_ClassString(&text))) continue;
        if (!classes.Adopt(text)) return E_OUTOFMEMORY;
        // The column owns the class string now. Were the pointer kept, a failing get_Name would
        // lead to freeing that same string below.
        text = nullptr;
        if (FAILED(g->get_Name(&text))) {
            SysFreeString(text);
            text = nullptr;
        }
        if (!names.Adopt(text)) return E_OUTOFMEMORY;
        LONG id = 0;
        // CKdxDmiPath drops a group segment of 0, so such a path parses back to the component
        // without a group.
        if (FAILED(g->get_id(&id))) id = 0;  // listed as group 0
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<int>(id)).ptr;
        // Cutting back to the prefix removes the previous id: after "local|5|12" the text is
        // "local|5|" again, and group 3 gives "local|5|3".
        path.resize(prefix);
        path.append(digits, end);
        if (!paths.Adopt(SysAllocStringLen(path.data(), static_cast<UINT>(path.size())))) return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CKdxDmiLink::EnumerateGroups(const CString& pathText, KdxTextColumn& classes, KdxTextColumn& names,
                                     KdxTextColumn& paths) {
    CKdxDmiPath path(pathText, this);
    const CString m = path.GetMachinePath();
    // Filled locally and moved out at the end, so an error halfway leaves the caller's columns
    // untouched and of equal length.
    KdxTextColumn c, n, p;
    std::vector<IDualComponentPtr> components;
    HRESULT hr = S_OK;
    const bool one = !path.GetComponentId().IsEmpty();
    if (one) {
        IDualComponentPtr component;
        hr = FindComponent(m, std::atol(path.GetComponentId()), CString(), component);
        if (FAILED(hr)) return hr;
        if (!component) return E_FAIL;
        components.push_back(component);
    } else {
        hr = allComponents(m_node, components);
        if (FAILED(hr)) return hr;
        if (components.empty()) return S_FALSE;
    }
    for (IDualComponentPtr& component : components) {
        if (!one && IsIcmbManaged(*this, component)) continue;
        LONG id = 0;
        hr = component->get_id(&id);
        if (FAILED(hr)) return hr;
        IDualColGroupsPtr groups;
        hr = GetComponentGroups(component, groups);
        if (FAILED(hr)) return hr;
        hr = CollectGroups(m, groups, id, c, n, p);
        if (FAILED(hr)) return hr;
    }
    // A single named component without groups is a success with empty columns; only the search
    // over the whole node treats an empty result as an error.
    if (!one && c.empty()) return E_INVALIDARG;
    classes = std::move(c);
    names = std::move(n);
    paths = std::move(p);
    return S_OK;
}

HRESULT CKdxDmiLink::EnumerateComponent(const CString& pathText, const CString& name, std::vector<CString>& paths) {
    CKdxDmiPath path(pathText, this);
    std::vector<IDualComponentPtr> components;
    HRESULT hr = allComponents(m_node, components);
    if (FAILED(hr)) return hr;
    std::vector<CString> found;
    for (IDualComponentPtr& component : components) {
        BSTR text = nullptr;
        hr = component->get_Name(&text);
        if (FAILED(hr)) return hr;
        // The comparison is exact, including case, and several components may share the name; each
        // match is checked on its own.
        if (bstrText(text) != name) continue;
        text = nullptr;
        hr = component->get_Path(&text);
        if (FAILED(hr)) return hr;
        const CString componentPath = bstrText(text);
        CString verify;
        // Group 1 is the ComponentID group; Verify reads 0 or 1 for a component in error or absent.
        if (SUCCEEDED(ReadAttributeText(CKdxDmiPath(componentPath + "|1|1=\"1\"", this), 6, verify)) &&
            std::atoi(verify) > 1)
            found.push_back(componentPath);
    }
    ReleaseRows();
    if (found.empty()) return S_FALSE;
    paths = std::move(found);
    return S_OK;
}

HRESULT CKdxDmiLink::FindGroupInAnyComponent(const CString&, const CString& classString, BOOL& found) {
    found = FALSE;
    std::vector<IDualComponentPtr> components;
    HRESULT hr = allComponents(m_node, components);
    if (FAILED(hr)) return hr;
    for (IDualComponentPtr& component : components) {
        if (IsIcmbManaged(*this, component)) continue;
        hr = ComponentHasGroup(component, classString, found);
        if (FAILED(hr)) return hr;
        // The first component with the group ends the search. When none has it the result is still
        // S_OK, so callers must read found.
        if (found) return S_OK;
    }
    return S_OK;
}
