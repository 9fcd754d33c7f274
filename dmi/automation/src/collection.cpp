// The collection frame of the object model.
#include "automation/collection.h"

#include <new>

#include "automation/enum_variant.h"
#include "automation/model_scope.h"
#include "automation/persist.h"
#include "com/hresult.h"

// ---- Keys ----

CDmiKey::CDmiKey(const VARIANT& key) {
    // VariantCopyInd follows a by-reference variant to its value, so the type tests in the methods
    // below see a plain type without VT_BYREF.
    HRESULT hr = VariantCopyInd(&m_v, const_cast<VARIANT*>(&key));
    if (FAILED(hr)) AfxThrowOleException(hr);
}

CString CDmiKey::Text() const { return m_v.vt == VT_BSTR ? BstrText(m_v.bstrVal) : CString(); }

// A null BSTR is a valid way to pass an empty string, so it becomes an empty CString.
CString CDmiKey::BstrText(BSTR b) { return b ? CString(b) : CString(); }

LONG CDmiKey::Integer() const {
    VARIANT n;
    VariantInit(&n);
    // The conversion goes into a local, so the key keeps its own type; a VT_I4 result owns nothing
    // and needs no VariantClear.
    HRESULT hr = VariantChangeType(&n, const_cast<COleVariant*>(&m_v), 0, VT_I4);
    if (FAILED(hr)) AfxThrowOleException(hr);
    return n.lVal;
}

// The pointer returned is borrowed: the key holds the reference, in the original value or in the
// converted copy, so it must not be used after the key is gone.
LPDISPATCH CDmiKey::Object() const {
    if (m_v.vt == VT_DISPATCH) return m_v.pdispVal;
    if (m_dispatch.vt == VT_DISPATCH) return m_dispatch.pdispVal;
    if (m_v.vt == VT_UNKNOWN && !m_v.punkVal) return nullptr;
    // The converted value is cached, so a repeated call neither queries again nor hands out a
    // pointer nobody holds.
    HRESULT hr = VariantChangeType(&m_dispatch, const_cast<COleVariant*>(&m_v), 0, VT_DISPATCH);
    if (FAILED(hr)) AfxThrowOleException(hr);
    return m_dispatch.pdispVal;
}

// ---- The collection ----

IMPLEMENT_DYNAMIC(CDmiCollection, CCmdTarget)

CDmiCollection::CDmiCollection() {
    EnableAutomation();
    AfxOleLockApp();
}

CDmiCollection::~CDmiCollection() {
    // Elements go before the node, and the application lock goes last, so the module stays locked
    // while their release code runs.
    ReleaseAll();
    m_ownerNode.reset();
    AfxOleUnlockApp();
}

void CDmiCollection::OnFinalRelease() { CCmdTarget::OnFinalRelease(); }

HRESULT CDmiCollection::AttachNode(CDmiNode* pNode) {
    if (!pNode) return FailureOfNullNode();
    m_ownerNode = Ref<CDmiNode>::Share(pNode);
    return S_OK;
}

LONG CDmiCollection::AppendElement(LPDISPATCH pElement) {
    if (!pElement) return GetCount();
    // The holder adds its own reference; the caller still owns the one it came with.
    m_elements.push_back(IDispatchPtr(pElement));
    return GetCount();
}

LONG CDmiCollection::AppendTakingReference(LPDISPATCH pElement) {
    // The holder takes over the caller's reference without adding one, before anything can fail.
    IDispatchPtr taken(pElement, false);
    if (!taken) return GetCount();
    try {
        m_elements.push_back(std::move(taken));
    } catch (const std::bad_alloc&) {
        AfxThrowMemoryException();  // the reference goes with the holder
    }
    return GetCount();
}

// Gives a borrowed pointer, or null outside 0 to count - 1; with three elements, index 3 gives
// null.
LPDISPATCH CDmiCollection::ElementAt(LONG nIndex) const {
    if (nIndex < 0 || nIndex >= GetCount()) return nullptr;
    return m_elements[static_cast<size_t>(nIndex)];
}

CCmdTarget* CDmiCollection::OwnTarget(IUnknown* pUnknown) {
    if (!pUnknown) return nullptr;
    // The reference asked for goes at once: the caller holds the object.
    IDispatchPtr dispatch(DmiDispatchOf(pUnknown), false);
    return dispatch ? CCmdTarget::FromIDispatch(dispatch) : nullptr;
}

void CDmiCollection::RemoveAtIndex(LONG nIndex) {
    if (nIndex < 0 || nIndex >= GetCount()) ThrowNoMatch();
    // Moving the element out first delays its release until the function ends, when the vector is
    // consistent again.
    IDispatchPtr element = std::move(m_elements[static_cast<size_t>(nIndex)]);
    m_elements.erase(m_elements.begin() + nIndex);
}

void CDmiCollection::ReleaseAll() {
    std::vector<IDispatchPtr> elements;
    elements.swap(m_elements);  // released after the collection is empty
}

LPDISPATCH CDmiCollection::ItemAt(LONG nIndex) const {
    // A negative index, such as FindFirst's -1, gives null, while one past the end raises
    // E_INVALIDARG.
    if (nIndex < 0) return nullptr;
    LPDISPATCH p = ElementAt(nIndex);
    if (!p) ThrowNoMatch();
    p->AddRef();
    return p;
}

LPUNKNOWN CDmiCollection::NewEnum() {
    std::vector<VARIANT> items;
    try {
        // Reserving first means that no push_back below can fail after a reference has been added.
        items.reserve(m_elements.size());
    } catch (const std::bad_alloc&) {
        ThrowHResult(E_OUTOFMEMORY);
    }
    for (const IDispatchPtr& p : m_elements) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_DISPATCH;
        v.pdispVal = p;
        // Each copied variant carries its own reference, so later removals do not affect the
        // enumerator's items; the append methods refuse null, so p can be used unchecked.
        p->AddRef();
        items.push_back(v);
    }
    IUnknown* pUnk = nullptr;
    HRESULT hr = CEnumVariant::Create(std::move(items), &pUnk);
    if (FAILED(hr)) ThrowHResult(hr);
    return pUnk;
}

LONG CDmiCollection::FindFirst(const std::function<BOOL(LPDISPATCH)>& match) const {
    for (size_t i = 0; i < m_elements.size(); ++i)
        if (match(m_elements[i])) return static_cast<LONG>(i);
    return -1;
}

void CDmiCollection::ThrowNoMatch() { AfxThrowOleException(E_INVALIDARG); }

void CDmiCollection::ThrowHResult(HRESULT hr) { AfxThrowOleException(hr); }

void CDmiCollection::StoreElements(CArchive& ar, const std::function<void(CArchive&, LPDISPATCH)>& store) const {
    DmiStoreCount(ar, GetCount());
    for (LPDISPATCH p : m_elements) store(ar, p);
}

void CDmiCollection::LoadElements(CArchive& ar, const std::function<LPDISPATCH(CArchive&)>& load,
                                  DWORD nMinRecordBytes) {
    const LONG count = DmiLoadCount(ar, nMinRecordBytes);
    // Loaded elements are added after those already held, and load must hand over a reference with
    // each object.
    for (LONG i = 0; i < count; ++i) AppendTakingReference(load(ar));
}
