// The core object's methods.
#include "core_object.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "base/text.h"
#include "com/errorinfo.h"
#include "dmi_path.h"
#include "group_adapter.h"

namespace {

// What every method does on the way out: the automation objects it called may have left error
// records on the thread, which would otherwise reach an Invoke caller's EXCEPINFO.
struct ClearErrorInfoOnExit {
    ~ClearErrorInfoOnExit() { SetErrorInfo(0, nullptr); }
};

// The entry of every method: the module's state (its language pack is the resource context) and the
// error-information rule.
#define KDX_CORE_ENTRY()                         \
    ClearErrorInfoOnExit kdxClearErrors;         \
    AFX_MANAGE_STATE(AfxGetStaticModuleState()); \
    if (!OnOwnThread()) return RPC_E_WRONG_THREAD

CString textOf(BSTR b) { return b ? CString(b) : CString(); }

// One request's adapter holder: the path made from the request's text, the object's link and the
// adapter; the adapter goes before the path. The link's rows are this request's only.
class Request {
public:
    Request(BSTR path, CKdxDmiLink& link) : m_link(link) {
        m_holder.path = new CKdxDmiPath(textOf(path), &link);
        m_holder.link = &link;
    }
    ~Request() {
        m_holder.adapter.reset();
        m_holder.path->Release();
        m_link.ReleaseRows();
    }
    CKdxGroupAdapter* Adapter() { return CreateAdapterForPath(m_holder); }
    CKdxDmiPath& Path() { return *m_holder.path; }

private:
    CKdxDmiLink& m_link;
    CKdxAdapterLookup m_holder;
};

// "Unknown", as the instrumentation writes a unit it knows nothing of (every pack keeps string 1004
// in English, and the comparison is with the instrumentation's text, not a translation).
constexpr const char* kUnknownDescription = "Unknown";

// Whether an inventory reference names a row: not empty (an item whose inventory key is empty has
// no inventory row), not ending in "-1", and not the unsupported value in its signed or unsigned form.
bool usableReference(const CString& reference) {
    const int n = reference.GetLength();
    if (n == 0) return false;
    if (n >= 2 && reference.Mid(n - 2) == "-1") return false;
    const long long v = rwd::c_strtoll(reference, nullptr, 10);
    return v != -2147483648LL && v != 2147483648LL;
}

// String 9014, the baseboard component's DMI name: loaded once per process; "~" when it cannot be.
struct BaseboardName {
    std::once_flag once;
    CString text;
    bool loaded = false;
};
BaseboardName& baseboardName() {
    static BaseboardName n;
    std::call_once(n.once, [] {
        CString s;
        n.loaded = s.LoadString(9014) != FALSE;
        n.text = n.loaded ? s : CString("~");
    });
    return n;
}

}  // namespace

// ---- the object ---------------------------------------------------------------------------------

CKdxCore::CKdxCore() : m_thread(GetCurrentThreadId()) { m_link.CreateNode(); }

CKdxCore::~CKdxCore() { m_link.Shutdown(); }

bool CKdxCore::OnOwnThread() const { return GetCurrentThreadId() == m_thread; }

HRESULT CKdxCore::EnsureConnected(BSTR bstrPath) {
    HRESULT hr = m_link.CheckConnection(textOf(bstrPath));
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CKdxCore::GetAttributes(BSTR bstrPath, VARIANT pKey, VARIANT* pbstrValue) {
    KDX_CORE_ENTRY();
    if (KdxConnectionLost()) return E_FAIL;
    HRESULT hr = EnsureConnected(bstrPath);
    if (FAILED(hr)) return hr;
    if (!pbstrValue) return E_POINTER;
    std::vector<KdxAttributeId> ids;
    if (FAILED(KdxTakeIds(pKey, ids))) return E_INVALIDARG;
    Request request(bstrPath, m_link);
    CKdxGroupAdapter* adapter = request.Adapter();
    if (!adapter) return E_FAIL;
    std::vector<CString> texts(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        hr = adapter->GetAttribute(ids[i], texts[i]);
        if (FAILED(hr)) return hr;
    }
    return KdxStoreTexts(texts, pbstrValue);
}

HRESULT CKdxCore::SetAttributes(BSTR bstrPath, VARIANT pKey, VARIANT pbstrValue) {
    KDX_CORE_ENTRY();
    HRESULT hr = EnsureConnected(bstrPath);
    if (FAILED(hr)) return hr;
    std::vector<KdxAttributeId> ids;
    std::vector<CString> texts;
    if (FAILED(KdxTakeIds(pKey, ids)) || FAILED(KdxTakeTexts(pbstrValue, texts))) return E_INVALIDARG;
    Request request(bstrPath, m_link);
    CKdxGroupAdapter* adapter = request.Adapter();
    if (!adapter) return E_FAIL;
    if (ids.size() != texts.size()) return E_FAIL;
    // Every pair is tried; the first real failure is the answer (ids an adapter does not map, or
    // does not write, stay silent).
    HRESULT first = S_OK;
    for (size_t i = 0; i < ids.size(); ++i) {
        hr = adapter->SetAttribute(ids[i], texts[i]);
        if (FAILED(hr) && hr != E_KDX_NOT_HANDLED && first == S_OK) first = hr;
    }
    return first;
}

HRESULT CKdxCore::IsGroupInstrumented(BSTR bstrPath, BSTR bstrClassName, VARIANT_BOOL* pbRetVal) {
    KDX_CORE_ENTRY();
    HRESULT hr = EnsureConnected(bstrPath);
    if (FAILED(hr)) return hr;
    if (!pbRetVal) return E_POINTER;
    *pbRetVal = VARIANT_FALSE;
    CKdxDmiPath path(textOf(bstrPath), &m_link);
    if (path.GetComponentId().IsEmpty()) {
        BOOL found = FALSE;
        hr = m_link.FindGroupInAnyComponent(textOf(bstrPath), textOf(bstrClassName), found);
        m_link.ReleaseRows();
        if (FAILED(hr)) return hr;
        if (found) *pbRetVal = VARIANT_TRUE;
        return S_OK;
    }
    hr = m_link.HasGroupInComponent(path, textOf(bstrClassName));
    if (FAILED(hr)) return hr;
    if (hr == 0) *pbRetVal = VARIANT_TRUE;
    return S_OK;
}

HRESULT CKdxCore::EnumerateInstance(BSTR bstrPath, BSTR bstrClassName, VARIANT* vsaRowPath, VARIANT* vsaDispName) {
    KDX_CORE_ENTRY();
    HRESULT hr = EnsureConnected(bstrPath);
    if (FAILED(hr)) return hr;
    if (!vsaRowPath || !vsaDispName) return E_POINTER;
    std::vector<CString> paths, names;
    hr = m_link.EnumerateInstance(textOf(bstrPath), textOf(bstrClassName), paths, names);
    m_link.ReleaseRows();
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    return KdxStoreTextArrays({&paths, &names}, {vsaRowPath, vsaDispName});
}

HRESULT CKdxCore::BuildXHWBServerList(BSTR bstrPath, VARIANT* vsaCompId, VARIANT* vsaVisible, VARIANT* vsaServerName) {
    KDX_CORE_ENTRY();
    HRESULT hr = EnsureConnected(bstrPath);
    if (FAILED(hr)) return hr;
    if (!vsaCompId || !vsaVisible || !vsaServerName) return E_POINTER;
    hr = m_link.BuildXHWBServerList(textOf(bstrPath), vsaCompId, vsaVisible, vsaServerName);
    m_link.ReleaseRows();
    return hr;
}

HRESULT CKdxCore::IsFRUItem(BSTR bstrPath, VARIANT_BOOL* pbRetVal) {
    KDX_CORE_ENTRY();
    HRESULT hr = EnsureConnected(bstrPath);
    if (FAILED(hr)) return hr;
    if (!pbRetVal) return E_POINTER;
    Request request(bstrPath, m_link);
    CKdxGroupAdapter* adapter = request.Adapter();
    if (!adapter) return E_FAIL;
    CString reference;
    if (FAILED(adapter->GetAttribute(KDX_ATTR_FRU_REFERENCE, reference)) || !usableReference(reference)) {
        *pbRetVal = VARIANT_FALSE;
        return S_OK;
    }
    CString description;
    hr = adapter->GetAttribute(KDX_ATTR_INVENTORY_DESCRIPTION, description);
    if (hr == E_KDX_NOT_HANDLED) {
        // No inventory row answers the description: the item is no field-replaceable unit, which is
        // the question's answer, not a failure of it.
        *pbRetVal = VARIANT_FALSE;
        return S_OK;
    }
    if (FAILED(hr)) return hr;
    *pbRetVal = description == kUnknownDescription ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

HRESULT CKdxCore::GetDMILanguage(BSTR bstrPath, BSTR* pbstrLang) {
    KDX_CORE_ENTRY();
    if (!pbstrLang) return E_POINTER;
    *pbstrLang = nullptr;
    HRESULT hr = EnsureConnected(bstrPath);
    if (FAILED(hr)) return hr;
    BSTR language = nullptr;
    hr = m_link.GetNodeLanguage(&language);
    if (FAILED(hr)) return hr;
    if (SysStringLen(language) >= 4) {
        const OLECHAR shortened[3] = {language[0], language[1], language[3]};
        *pbstrLang = SysAllocStringLen(shortened, 3);
    }
    SysFreeString(language);
    return S_OK;
}

HRESULT CKdxCore::GetHVNPaths(BSTR bstrPath, LONG lValue, LONG lSeverity, LONG lEvent, LONG lEventSub,
                              VARIANT* pbstrHVNPath) {
    KDX_CORE_ENTRY();
    HRESULT hr = EnsureConnected(bstrPath);
    if (FAILED(hr)) return hr;
    if (!pbstrHVNPath) return E_POINTER;
    hr = m_link.GetHVNPaths(textOf(bstrPath), lValue, lSeverity, lEvent, lEventSub, pbstrHVNPath);
    m_link.ReleaseRows();
    return hr;
}

HRESULT CKdxCore::IsHVNItem(BSTR bstrPath, VARIANT_BOOL* pbRetVal) {
    KDX_CORE_ENTRY();
    HRESULT hr = EnsureConnected(bstrPath);
    if (FAILED(hr)) return hr;
    if (!pbRetVal) return E_POINTER;
    *pbRetVal = VARIANT_FALSE;
    // A component managed over the chassis bus has no alert actions.
    if (m_link.IsIcmbComponent(textOf(bstrPath))) return S_OK;
    Request request(bstrPath, m_link);
    CKdxGroupAdapter* adapter = request.Adapter();
    // A group without an adapter simply has no alert actions (not a lost connection).
    if (adapter && adapter->IsHVNItem()) *pbRetVal = VARIANT_TRUE;
    return S_OK;
}

HRESULT CKdxCore::EnumerateComponent(BSTR bstrPath, LONG lCompStrId, VARIANT* vsaRowPath, BSTR* pbstrDispName) {
    KDX_CORE_ENTRY();
    CKdxDmiPath path(textOf(bstrPath), &m_link);
    if (!path.GetComponentId().IsEmpty()) return E_FAIL;  // a machine path only
    HRESULT hr = EnsureConnected(bstrPath);
    if (FAILED(hr)) return hr;
    if (!vsaRowPath || !pbstrDispName) return E_POINTER;
    CString name;
    if (lCompStrId < 0 || lCompStrId > 0xFFFF || !name.LoadString(static_cast<UINT>(lCompStrId))) return E_FAIL;
    std::vector<CString> paths;
    hr = m_link.EnumerateComponent(textOf(bstrPath), name, paths);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) {
        hr = KdxStoreTextArrays({&paths}, {vsaRowPath});
        if (FAILED(hr)) return hr;
    }
    *pbstrDispName = name.AllocSysString();
    return S_OK;
}

HRESULT CKdxCore::GetRowAttributes(BSTR bstrPath, BSTR bstrClassName, BSTR bstrPrevRowPath, VARIANT pKey,
                                   VARIANT* pbstrValue, BSTR* pbstrCurrRowPath) {
    KDX_CORE_ENTRY();
    HRESULT hr = EnsureConnected(bstrPath);
    if (FAILED(hr)) return hr;
    if (!pbstrValue || !pbstrCurrRowPath) return E_POINTER;
    std::vector<KdxAttributeId> ids;
    if (FAILED(KdxTakeIds(pKey, ids))) return E_INVALIDARG;
    CString pathText = textOf(bstrPath);
    CKdxDmiPath probe(pathText, &m_link);
    if (probe.GetComponentId().IsEmpty()) {
        // Without a component the walk is over the baseboard's group.
        BaseboardName& name = baseboardName();
        if (!name.loaded) return E_FAIL;
        CString component;
        hr = m_link.GetComponentIdByName(component, probe.GetMachinePath(), name.text);
        if (FAILED(hr)) return hr;
        pathText = probe.GetMachinePath() + "|" + component;
    }
    CKdxDmiPath path(pathText, &m_link);
    std::vector<CString> values;
    CString rowPath;
    hr = m_link.GetRowAttributes(path, textOf(bstrClassName), SysStringLen(bstrPrevRowPath) == 0, ids, values, rowPath);
    m_link.ReleaseRows();
    if (FAILED(hr)) {
        // A row that was found but whose values could not be read: its path is written (the values
        // are not), so that the walk can go on from it. The end, and a failure before a row was
        // found, write nothing.
        if (!rowPath.IsEmpty()) {
            BSTR row = rowPath.AllocSysString();
            if (row) *pbstrCurrRowPath = row;
        }
        return hr;
    }
    if (hr == S_FALSE) return S_OK;  // no such group: nothing to return
    // Outputs only on success: a failing call leaves them as they were.
    VARIANT stored;
    VariantInit(&stored);
    hr = KdxStoreTexts(values, &stored);
    if (FAILED(hr)) return hr;
    BSTR row = rowPath.AllocSysString();
    if (!row) {
        VariantClear(&stored);
        return E_OUTOFMEMORY;
    }
    *pbstrValue = stored;
    *pbstrCurrRowPath = row;
    return S_OK;
}

HRESULT CKdxCore::EnumerateGroups(BSTR bstrPath, VARIANT* vsaClassName, VARIANT* vsaDispName, VARIANT* vsaGroupPath) {
    KDX_CORE_ENTRY();
    HRESULT hr = EnsureConnected(bstrPath);
    if (FAILED(hr)) return hr;
    if (!vsaClassName || !vsaDispName || !vsaGroupPath) return E_POINTER;
    KdxTextColumn classes, names, paths;
    hr = m_link.EnumerateGroups(textOf(bstrPath), classes, names, paths);
    m_link.ReleaseRows();
    if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
    return KdxStoreColumns({&classes, &names, &paths}, {vsaClassName, vsaDispName, vsaGroupPath});
}
