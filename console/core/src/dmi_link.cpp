// The DMI link: connection and loss, the row cache, attribute texts and the lookups.
#include "dmi_link.h"

#include <atomic>
#include <cstdlib>

#include "automation/class_ids.h"
#include "com/activation.h"
#include "core_module.h"
#include "dmi_path.h"
#include "kdxcore/kdxcore_defs.h"
#include "ui/message.h"

namespace {

// Set by the first failed connection check of any link in the process; never cleared.
std::atomic<bool> g_lost{false};

constexpr LONG kReadByPath = 2;  // the read mask: from the service provider, by path
constexpr HRESULT kNotAnEnumeration = static_cast<HRESULT>(0x80004008);

template <class Ptr>
HRESULT create(const CLSID& clsid, Ptr& out) {
    return out.CreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER);
}

_variant_t text_variant(const CString& text) { return _variant_t(static_cast<const char*>(text)); }

// The machine part of a path text: everything before its third bar (the whole text with exactly
// three segments). An engine path of the local provider ("local" in any case as its first segment,
// then component, group and key, as the engine writes the paths it lists on the local machine) is
// the engine's "local", and so is the address "Local". Empty when the text has no machine part:
// fewer than three segments, or an empty RPC, transport or address segment.
CString machine_text(const CString& path) {
    int first = path.Find('|');
    if ((first < 0 ? path : path.Left(first)).CompareNoCase(kKdxEngineLocal) == 0) return kKdxEngineLocal;
    if (first <= 0) return CString();
    int second = path.Find('|', first + 1);
    if (second < 0 || second == first + 1) return CString();
    int third = path.Find('|', second + 1);
    CString machine = third < 0 ? path : path.Left(third);
    CString address = machine.Mid(second + 1);
    if (address.IsEmpty()) return CString();
    if (address == kKdxLocalAddress) return kKdxEngineLocal;
    return machine;
}

// A BSTR result as UTF-8 text.
CString take_text(BSTR b) {
    _bstr_t owned(b, false);
    return CString(static_cast<const char*>(owned) ? static_cast<const char*>(owned) : "");
}

}  // namespace

bool KdxConnectionLost() { return g_lost.load(); }

namespace {
std::atomic<bool> g_live_check_each_hit{false};
}  // namespace

void CKdxDmiLink::SetLiveCheckOnEveryHit(bool on) { g_live_check_each_hit = on; }

bool CKdxDmiLink::CacheUsable() { return g_live_check_each_hit ? IsNodeConnected() : m_connected; }

CKdxDmiLink::~CKdxDmiLink() { Shutdown(); }

void CKdxDmiLink::CreateNode() {
    if (!m_node) {
        if (FAILED(create(DmiClass_DMIMgmtNode.clsid, m_node))) m_node = nullptr;
    }
    m_connected = false;
}

HRESULT CKdxDmiLink::Lost() {
    bool expected = false;
    // Only the check that flips the flag reports it: one message per process.
    if (g_lost.compare_exchange_strong(expected, true) && KdxLostConnectionWindow) {
        PostMessage(KdxLostConnectionWindow, WM_KDX_CONNECTION_LOST, static_cast<WPARAM>(static_cast<uint32_t>(E_KDX_CONNECTION_LOST)), 0);
    }
    return E_KDX_CONNECTION_LOST;
}

HRESULT CKdxDmiLink::CheckConnection(const CString& pathText) {
    if (g_lost) return E_KDX_CONNECTION_LOST;
    if (!m_node || pathText.IsEmpty()) return E_FAIL;
    if (m_connected) {
        VARIANT_BOOL alive = VARIANT_FALSE;
        if (SUCCEEDED(m_node->get_IsConnected(&alive)) && alive) return S_OK;
        return Lost();
    }
    CString machine = machine_text(pathText);
    if (machine.IsEmpty()) return E_INVALIDARG;
    _bstr_t text(static_cast<const char*>(machine));
    BSTR b = text.GetBSTR();
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (SUCCEEDED(m_node->Connect(&b, &ok)) && ok) {
        m_connected = true;
        return S_OK;
    }
    return Lost();
}

void CKdxDmiLink::Shutdown() {
    ReleaseRows();
    if (m_node) {
        VARIANT_BOOL ignored = VARIANT_FALSE;
        m_node->Disconnect(&ignored);
    }
}

void CKdxDmiLink::ReleaseRows() { m_rows.clear(); }

bool CKdxDmiLink::IsNodeConnected() {
    if (!m_node) return false;
    VARIANT_BOOL alive = VARIANT_FALSE;
    return SUCCEEDED(m_node->get_IsConnected(&alive)) && alive;
}

HRESULT CKdxDmiLink::ReadRow(const CString& rowPath, IDualRowPtr& out) {
    // DMIRow through its class factory, kept by the link (one class lookup per link, not per row).
    if (!m_rowFactory) {
        HRESULT hr = CoGetClassObject(DmiClass_DMIRow.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&m_rowFactory));
        if (FAILED(hr)) return hr;
    }
    IDualRowPtr row;
    HRESULT hr = m_rowFactory->CreateInstance(nullptr, IID_IDualRow, reinterpret_cast<void**>(&row));
    if (FAILED(hr)) return hr;
    VARIANT_BOOL read = VARIANT_FALSE;
    hr = row->Read(text_variant(rowPath), _variant_t(kReadByPath), &read);
    if (FAILED(hr) || !read) return E_FAIL;
    m_rows[std::string(static_cast<const char*>(rowPath))] = row;  // replaces (and releases) an older entry
    out = row;
    return S_OK;
}

HRESULT CKdxDmiLink::GetAttributeObject(IDualAttributePtr& out, const CKdxDmiPath& path, LONG attributeId) {
    out = nullptr;
    if (!path.RowKeyWellFormed()) return E_FAIL;  // names no row: never a read of another one
    CString rowPath = path.GetRowPath();
    IDualRowPtr row;
    auto cached = m_rows.find(std::string(static_cast<const char*>(rowPath)));
    if (CacheUsable() && cached != m_rows.end()) {
        row = cached->second;
    } else {
        HRESULT hr = ReadRow(rowPath, row);
        if (FAILED(hr)) return hr;
    }
    IDualColAttributesPtr attributes;
    HRESULT hr = row->get_Attributes(&attributes);
    if (hr == RPC_E_SERVERFAULT) hr = row->get_Attributes(&attributes);
    if (FAILED(hr)) return hr;
    return attributes->get_Item(_variant_t(attributeId), &out);
}

HRESULT CKdxDmiLink::ReadCachedValue(const CKdxDmiPath& path, LONG attributeId, IDualAttributePtr& attribute,
                                     _variant_t& value) {
    HRESULT hr = GetAttributeObject(attribute, path, attributeId);
    if (FAILED(hr)) return hr;
    if (!attribute) return E_FAIL;
    // The marker asks for the value loaded with the row, without a new provider read; it must reach
    // the object model as it is, so the VARIANT is set by hand rather than cleared by a wrapper.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = DMI_CACHED_VALUE_MARKER;
    hr = attribute->get_Value(&v);
    value.Attach(v);
    return hr;
}

namespace {

// A value as text: VT_EMPTY is "", anything else through VariantChangeType to VT_BSTR in the C locale
// (VT_NULL, a value the engine could not load, fails).
HRESULT valueText(_variant_t& owned, CString& text) {
    if (owned.vt == VT_EMPTY) {
        text.Empty();
        return S_OK;
    }
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeType(&converted, &owned, 0, VT_BSTR);  // the C locale: integers in decimal
    _variant_t held(converted, false);
    if (FAILED(hr)) return hr;
    text = CString(held.bstrVal);
    return S_OK;
}

}  // namespace

HRESULT CKdxDmiLink::ReadAttributeText(const CKdxDmiPath& path, LONG attributeId, CString& text) {
    IDualAttributePtr attribute;
    _variant_t owned;
    HRESULT hr = ReadCachedValue(path, attributeId, attribute, owned);
    if (FAILED(hr)) return hr;
    return valueText(owned, text);
}

HRESULT CKdxDmiLink::ReadFreshText(const CKdxDmiPath& path, LONG attributeId, CString& text) {
    IDualAttributePtr attribute;
    HRESULT hr = GetAttributeObject(attribute, path, attributeId);
    if (FAILED(hr)) return hr;
    if (!attribute) return E_FAIL;
    VARIANT v;
    VariantInit(&v);  // no marker: the value is read from the service provider now
    hr = attribute->get_Value(&v);
    _variant_t owned(v, false);
    if (FAILED(hr)) return hr;
    return valueText(owned, text);
}

HRESULT CKdxDmiLink::ReadEnumerationText(const CKdxDmiPath& path, LONG attributeId, CString& text) {
    IDualAttributePtr attribute;
    _variant_t owned;
    HRESULT hr = ReadCachedValue(path, attributeId, attribute, owned);
    if (FAILED(hr)) return hr;
    VARIANT number;
    VariantInit(&number);
    hr = VariantChangeType(&number, &owned, 0, VT_I4);
    if (FAILED(hr)) return hr;
    VARIANT_BOOL isEnum = VARIANT_FALSE;
    hr = attribute->get_IsEnumeration(&isEnum);
    if (FAILED(hr)) return hr;
    if (!isEnum) return kNotAnEnumeration;
    IDualColEnumerationsPtr enumerations;
    hr = attribute->get_Enumerations(&enumerations);
    if (FAILED(hr)) return hr;
    IDualEnumerationPtr item;
    hr = enumerations->get_Item(_variant_t(number.lVal), &item);
    if (FAILED(hr)) return hr;
    if (!item) return E_FAIL;
    BSTR name = nullptr;
    hr = item->get_EnumString(&name);
    if (FAILED(hr)) return hr;
    text = take_text(name);
    return S_OK;
}

HRESULT CKdxDmiLink::WriteAttributeText(const CKdxDmiPath& path, LONG attributeId, const CString& text) {
    IDualAttributePtr attribute;
    HRESULT hr = GetAttributeObject(attribute, path, attributeId);
    if (FAILED(hr)) return hr;
    if (!attribute) return E_FAIL;
    return attribute->put_Value(text_variant(text));
}

HRESULT CKdxDmiLink::FindComponent(const CString&, LONG componentId, const CString& name, IDualComponentPtr& out) {
    if (!m_node) return E_FAIL;
    IDualColComponentsPtr components;
    HRESULT hr = m_node->get_Components(&components);
    if (FAILED(hr)) return hr;
    if (!components) return E_FAIL;
    if (componentId == -1) return components->get_Item(text_variant(name), &out);
    return components->get_Item(_variant_t(componentId), &out);
}

namespace {

// The groups of a component object, when it lists at least one.
HRESULT listedGroups(IDualComponent* component, IDualColGroupsPtr& out) {
    IDualColGroupsPtr groups;
    HRESULT hr = component->get_Groups(&groups);
    if (FAILED(hr)) return hr;
    if (!groups) return E_FAIL;
    LONG count = 0;
    hr = groups->get_Count(&count);
    if (FAILED(hr)) return hr;
    if (count <= 0) return E_FAIL;
    out = groups;
    return S_OK;
}

}  // namespace

HRESULT CKdxDmiLink::GetComponentGroups(IDualComponent* component, IDualColGroupsPtr& out) {
    out = nullptr;
    if (!component) return E_POINTER;
    HRESULT hr = listedGroups(component, out);
    if (hr != E_FAIL) return hr;
    // The held component's listing failed before (its collection stays empty): the groups of a
    // component object read anew by its path, which lists them again.
    BSTR text = nullptr;
    if (FAILED(component->get_Path(&text)) || !text) return E_FAIL;
    const CString path(text);
    SysFreeString(text);
    IDualComponentPtr fresh;
    if (FAILED(create(DmiClass_DMIComponent.clsid, fresh))) return E_FAIL;
    VARIANT_BOOL read = VARIANT_FALSE;
    hr = fresh->Read(text_variant(path), _variant_t(kReadByPath), &read);
    if (FAILED(hr)) return hr;
    if (!read) return E_FAIL;
    return listedGroups(fresh, out);
}

HRESULT CKdxDmiLink::FindGroupByClass(IDualComponent* component, const CString& classString, IDualGroupPtr& out) {
    IDualColGroupsPtr groups;
    HRESULT hr = GetComponentGroups(component, groups);
    if (FAILED(hr)) return hr;
    // Only "no such member" means the component has no group of that class string.
    hr = groups->get_Item(text_variant(classString), &out);
    if (hr == E_INVALIDARG) return 1;
    if (FAILED(hr)) return hr;
    return out ? 0 : 1;
}

HRESULT CKdxDmiLink::FindGroupInComponent(const CString& machinePath, LONG componentId, const CString& name,
                                          const CString& classString, IDualGroupPtr& out) {
    IDualComponentPtr component;
    HRESULT hr = FindComponent(machinePath, componentId, name, component);
    if (FAILED(hr)) return hr;
    return FindGroupByClass(component, classString, out);
}

HRESULT CKdxDmiLink::GetGroupIdByClass(CString& out, const CString& machinePath, const CString& componentId,
                                       const CString& classString) {
    out.Empty();
    IDualGroupPtr group;
    HRESULT hr = FindGroupInComponent(machinePath, std::atol(componentId), CString(), classString, group);
    if (FAILED(hr)) return hr;
    if (hr == 1) return E_FAIL;
    LONG id = 0;
    hr = group->get_id(&id);
    if (FAILED(hr)) return hr;
    out.Format("%d", static_cast<int>(id));
    return S_OK;
}

HRESULT CKdxDmiLink::GetComponentIdByName(CString& out, const CString& machinePath, const CString& name) {
    out.Empty();
    IDualComponentPtr component;
    HRESULT hr = FindComponent(machinePath, -1, name, component);
    if (FAILED(hr)) return hr;
    if (!component) return E_FAIL;
    LONG id = 0;
    hr = component->get_id(&id);
    if (FAILED(hr)) return hr;
    out.Format("%d", static_cast<int>(id));
    return S_OK;
}

HRESULT CKdxDmiLink::OpenGroup(IDualGroupPtr& out, const CString& groupPath) {
    out = nullptr;
    IDualGroupPtr group;
    HRESULT hr = create(DmiClass_DMIGroup.clsid, group);
    if (FAILED(hr)) return hr;
    VARIANT_BOOL read = VARIANT_FALSE;
    hr = group->Read(text_variant(groupPath), _variant_t(kReadByPath), &read);
    if (FAILED(hr)) return hr;
    out = group;
    return read ? 0 : 1;
}

HRESULT CKdxDmiLink::GetGroupClassString(CString& out, const CString& groupPath) {
    out.Empty();
    IDualGroupPtr group;
    HRESULT hr = OpenGroup(group, groupPath);
    if (FAILED(hr)) return hr;
    if (hr == 1) return E_FAIL;
    BSTR text = nullptr;
    hr = group->get_ClassString(&text);
    if (FAILED(hr)) return hr;
    out = take_text(text);
    return S_OK;
}

HRESULT CKdxDmiLink::GetGroupName(CString& out, const CKdxDmiPath& path) {
    out.Empty();
    IDualGroupPtr group;
    HRESULT hr = OpenGroup(group, path.GetGroupPath());
    if (FAILED(hr)) return hr;
    if (hr == 1) return E_FAIL;
    BSTR text = nullptr;
    hr = group->get_Name(&text);
    if (FAILED(hr)) return hr;
    out = take_text(text);
    return S_OK;
}

HRESULT CKdxDmiLink::ComponentHasGroup(IDualComponent* component, const CString& classString, BOOL& found) {
    found = FALSE;
    IDualGroupPtr group;
    HRESULT hr = FindGroupByClass(component, classString, group);
    if (FAILED(hr)) return hr;
    if (hr == 1) return S_OK;
    VARIANT_BOOL table = VARIANT_FALSE;
    hr = group->get_IsTable(&table);
    if (FAILED(hr)) return hr;
    if (!table) {
        found = TRUE;
        return S_OK;
    }
    IDualColRowsPtr rows;
    hr = group->get_Rows(&rows);
    if (FAILED(hr)) return hr;
    if (!rows) return E_FAIL;
    IDualRowPtr first;
    _variant_t none;
    hr = rows->GetFirstRow(none, &first);
    if (SUCCEEDED(hr) && first) found = TRUE;
    if (KdxRowReadFailed(hr)) return hr;  // a read that failed answers nothing
    return S_OK;
}

HRESULT CKdxDmiLink::HasGroupInComponent(const CKdxDmiPath& path, const CString& classString) {
    if (!m_node) return E_FAIL;
    IDualColComponentsPtr components;
    HRESULT hr = m_node->get_Components(&components);
    if (FAILED(hr)) return hr;
    if (!components) return E_FAIL;
    IDualComponentPtr component;
    hr = components->get_Item(_variant_t(static_cast<LONG>(std::atol(path.GetComponentId()))), &component);
    if (FAILED(hr)) return hr;
    if (!component) return 1;
    BOOL found = FALSE;
    hr = ComponentHasGroup(component, classString, found);
    if (FAILED(hr)) return hr;
    return found ? 0 : 1;
}

HRESULT CKdxDmiLink::GetNodeLanguage(BSTR* out) {
    if (!m_node) return E_FAIL;
    return m_node->get_Language(out);
}
