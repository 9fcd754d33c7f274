// CEnumVariant: IEnumVARIANT over a shared snapshot.
#include "automation/enum_variant.h"

#include <new>

#include "afx/olesrv.h"

// Walks a fixed list of VARIANTs for COM clients, with clones sharing the list but each keeping
// its own position. SetItems installs the list, and Next and Skip move forward from the position,
// clamped to what is left. The shared_ptr count decides when this destructor runs: with the last
// enumerator holding the snapshot, clearing each VARIANT and so releasing its object or string.
CEnumVariant::Snapshot::~Snapshot() {
    for (VARIANT& v : items) VariantClear(&v);
}

CEnumVariant::CEnumVariant() : m_pModuleState(AfxGetModuleState()), m_snapshot(std::make_shared<Snapshot>()) {
    AfxOleLockApp();
}

CEnumVariant::~CEnumVariant() {
    AFX_MANAGE_STATE(m_pModuleState);
    // Dropped by hand because members are destroyed only after this body: clearing the items may
    // release objects, which must happen in this module state and before the application is
    // unlocked.
    m_snapshot.reset();
    AfxOleUnlockApp();
}

void CEnumVariant::SetItems(std::vector<VARIANT>&& items, LONG nPosition) {
    // A new snapshot is made instead of refilling the current one, so clones that share the old
    // one keep their items.
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->items = std::move(items);
    m_snapshot = std::move(snapshot);
    m_nPosition = nPosition < 0 ? 0 : nPosition;
}

HRESULT CEnumVariant::Create(std::vector<VARIANT>&& items, IUnknown** ppUnk) {
    if (!ppUnk) {
        for (VARIANT& v : items) VariantClear(&v);
        return E_POINTER;
    }
    *ppUnk = nullptr;
    CEnumVariant* e = new (std::nothrow) CEnumVariant();
    if (!e) {
        for (VARIANT& v : items) VariantClear(&v);
        return E_OUTOFMEMORY;
    }
    e->SetItems(std::move(items), 0);
    *ppUnk = static_cast<IUnknown*>(e);
    return S_OK;
}

LONG CEnumVariant::GetCount() const { return static_cast<LONG>(m_snapshot->items.size()); }

HRESULT CEnumVariant::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumVARIANT)) {
        *ppv = static_cast<IEnumVARIANT*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CEnumVariant::AddRef() { return m_ref.add(); }

ULONG CEnumVariant::Release() {
    bool last = false;
    ULONG n = m_ref.release(&last);
    // The count is already in a local, since no member may be touched after the delete.
    if (last) delete this;
    return n;
}

HRESULT CEnumVariant::Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) {
    AFX_MANAGE_STATE(m_pModuleState);
    if (pCeltFetched) *pCeltFetched = 0;
    if (celt > 0 && !rgVar) return E_POINTER;
    const std::vector<VARIANT>& items = m_snapshot->items;
    // With 5 items, position 3 and celt 4, left is 2: two items are copied, the position becomes 5
    // and the result is S_FALSE.
    ULONG left = static_cast<ULONG>(items.size()) - static_cast<ULONG>(m_nPosition);
    ULONG n = celt < left ? celt : left;
    // The caller's array may be uninitialized, and VariantCopy clears its destination first, so
    // every slot to be used needs a valid type beforehand.
    for (ULONG i = 0; i < n; ++i) VariantInit(&rgVar[i]);
    for (ULONG i = 0; i < n; ++i) {
        if (FAILED(VariantCopy(&rgVar[i], &items[static_cast<size_t>(m_nPosition) + i]))) {
            // Slots after i are still VT_EMPTY from the first loop, so clearing up to i leaves
            // nothing for the caller to free.
            for (ULONG j = 0; j <= i; ++j) VariantClear(&rgVar[j]);
            return E_OUTOFMEMORY;
        }
    }
    m_nPosition += static_cast<LONG>(n);
    if (pCeltFetched) *pCeltFetched = n;
    return n < celt ? S_FALSE : S_OK;
}

HRESULT CEnumVariant::Skip(ULONG celt) {
    AFX_MANAGE_STATE(m_pModuleState);
    ULONG left = static_cast<ULONG>(m_snapshot->items.size()) - static_cast<ULONG>(m_nPosition);
    ULONG skipped = celt < left ? celt : left;
    m_nPosition += static_cast<LONG>(skipped);
    return skipped < celt ? S_FALSE : S_OK;
}

HRESULT CEnumVariant::Reset() {
    AFX_MANAGE_STATE(m_pModuleState);
    m_nPosition = 0;
    return S_OK;
}

HRESULT CEnumVariant::Clone(IEnumVARIANT** ppEnum) {
    AFX_MANAGE_STATE(m_pModuleState);
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    CEnumVariant* e = new (std::nothrow) CEnumVariant();
    if (!e) return E_OUTOFMEMORY;
    // Replaces the empty snapshot the constructor made; no VARIANT is copied, and the two
    // positions move independently from here on.
    e->m_snapshot = m_snapshot;
    e->m_nPosition = m_nPosition;
    *ppEnum = e;
    return S_OK;
}
