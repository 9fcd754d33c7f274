// DMIEnumerations.
#include "automation/col_enumerations.h"

#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/enumeration.h"
#include "automation/persist.h"

IMPLEMENT_DYNCREATE(ColEnumerations, CDmiCollection)
DMI_IMPLEMENT_OLECREATE(ColEnumerations, DMIEnumerations)

ColEnumerations::ColEnumerations() = default;

LONG ColEnumerations::FindIndex(const VARIANT& key) {
    CDmiKey k(key);
    LONG index = -1;
    if (k.IsString()) {
        const CString text = k.Text();
        index = FindFirst([&](LPDISPATCH p) {
            Enumeration* e = OwnObject<Enumeration>(p);
            return e && e->GetEnumString() == text;
        });
    } else {
        const LONG value = k.Integer();
        index = FindFirst([&](LPDISPATCH p) {
            Enumeration* e = OwnObject<Enumeration>(p);
            return e && e->GetEnumValue() == value;
        });
    }
    if (index < 0) ThrowNoMatch();
    return index;
}

LPDISPATCH ColEnumerations::GetItem(const VARIANT& key) { return ItemAt(FindIndex(key)); }

void ColEnumerations::SetItem(const VARIANT& key, LPDISPATCH pNew) {
    if (!OwnObject<Enumeration>(pNew)) ThrowHResult(E_INVALIDARG);
    const LONG index = FindIndex(key);
    LPDISPATCH own = nullptr;
    pNew->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&own));
    RemoveAtIndex(index);
    AppendTakingReference(own);
}

LONG ColEnumerations::Add(LPDISPATCH pElement) {
    if (!OwnObject<Enumeration>(pElement)) return CDmiCollection::GetCount();
    LPDISPATCH own = nullptr;
    pElement->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&own));
    return AppendTakingReference(own);
}

LONG ColEnumerations::Remove(const VARIANT& key) {
    RemoveAtIndex(FindIndex(key));
    return CDmiCollection::GetCount();
}

void ColEnumerations::Serialize(CArchive& ar) {
    // An ENM1 record takes at least its tag, a one-byte text prefix and its value.
    SerializeElementsOf<Enumeration>(ar, 9);
}

DMI_IMPLEMENT_GET_CLASS_ID(ColEnumerations)

BEGIN_DISPATCH_MAP(ColEnumerations, CDmiCollection)
    DMI_DISP_PROPERTY_EX_ID(ColEnumerations, "Count", 1, GetCount, SetNotSupported, VT_I4)
    DMI_DISP_FUNCTION_ID(ColEnumerations, "Add", 2, Add, VT_I4, VTS_DISPATCH)
    DMI_DISP_FUNCTION_ID(ColEnumerations, "RemoveAll", 3, RemoveAll, VT_EMPTY, VTS_NONE)
    DMI_DISP_FUNCTION_ID(ColEnumerations, "Remove", 4, Remove, VT_I4, VTS_VARIANT)
    DMI_DISP_PROPERTY_PARAM_ID(ColEnumerations, "Item", 5, GetItem, SetItem, VT_DISPATCH, VTS_VARIANT)
    DMI_DISP_PROPERTY_PARAM_ID(ColEnumerations, "_Item", 0, GetItem, SetItem, VT_DISPATCH, VTS_VARIANT)
    DMI_DISP_PROPERTY_EX_ID(ColEnumerations, "_NewEnum", DISPID_NEWENUM, GetNewEnum, SetNotSupported, VT_UNKNOWN)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(ColEnumerations, CDmiCollection)
    INTERFACE_PART(ColEnumerations, DIID_IColEnumerations, Dispatch)
    INTERFACE_PART(ColEnumerations, IID_IDualColEnumerations, DualColEnumerations)
    INTERFACE_PART(ColEnumerations, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(ColEnumerations, IID_IDualColEnumerations)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(ColEnumerations, DualColEnumerations)
DELEGATE_DUAL_INTERFACE(ColEnumerations, DualColEnumerations)

namespace {

// Runs f with the element's IDispatch, released on every way out.
template <class F>
void WithDispatch(IDualEnumeration* p, F&& f) {
    LPDISPATCH d = DmiDispatchOf(p);
    try {
        f(d);
    } catch (...) {
        if (d) d->Release();
        throw;
    }
    if (d) d->Release();
}

}  // namespace

STDMETHODIMP ColEnumerations::XDualColEnumerations::get_Count(LONG* pCount) {
    METHOD_PROLOGUE(ColEnumerations, DualColEnumerations)
    if (!pCount) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualColEnumerations, [&] { *pCount = pThis->GetCount(); });
}

STDMETHODIMP ColEnumerations::XDualColEnumerations::get_Item(VARIANT EnumValOrString, IDualEnumeration** ppdEnum) {
    METHOD_PROLOGUE(ColEnumerations, DualColEnumerations)
    if (!ppdEnum) return E_POINTER;
    *ppdEnum = nullptr;
    return DmiDualCall(pThis, IID_IDualColEnumerations, [&] {
        return DmiDualReturnObject(pThis->GetItem(EnumValOrString), IID_IDualEnumeration,
                                   reinterpret_cast<void**>(ppdEnum), FALSE);
    });
}

STDMETHODIMP ColEnumerations::XDualColEnumerations::putref_Item(VARIANT EnumValOrString, IDualEnumeration* pdEnum) {
    METHOD_PROLOGUE(ColEnumerations, DualColEnumerations)
    return DmiDualCall(pThis, IID_IDualColEnumerations,
                       [&] { WithDispatch(pdEnum, [&](LPDISPATCH d) { pThis->SetItem(EnumValOrString, d); }); });
}

STDMETHODIMP ColEnumerations::XDualColEnumerations::get__Item(VARIANT EnumValOrString, IDualEnumeration** ppdEnum) {
    return get_Item(EnumValOrString, ppdEnum);
}

STDMETHODIMP ColEnumerations::XDualColEnumerations::putref__Item(VARIANT EnumValOrString, IDualEnumeration* pdEnum) {
    return putref_Item(EnumValOrString, pdEnum);
}

STDMETHODIMP ColEnumerations::XDualColEnumerations::get__NewEnum(IUnknown** ppEnum) {
    METHOD_PROLOGUE(ColEnumerations, DualColEnumerations)
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    return DmiDualCall(pThis, IID_IDualColEnumerations, [&] { *ppEnum = pThis->GetNewEnum(); });
}

STDMETHODIMP ColEnumerations::XDualColEnumerations::Add(IDualEnumeration* lpDispEnum, LONG* pCount) {
    METHOD_PROLOGUE(ColEnumerations, DualColEnumerations)
    if (!pCount) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualColEnumerations,
                       [&] { WithDispatch(lpDispEnum, [&](LPDISPATCH d) { *pCount = pThis->Add(d); }); });
}

STDMETHODIMP ColEnumerations::XDualColEnumerations::Remove(VARIANT EnumValOrString, LONG* pCount) {
    METHOD_PROLOGUE(ColEnumerations, DualColEnumerations)
    if (!pCount) return E_POINTER;
    return DmiDualCall(pThis, IID_IDualColEnumerations, [&] { *pCount = pThis->Remove(EnumValOrString); });
}

STDMETHODIMP ColEnumerations::XDualColEnumerations::RemoveAll() {
    METHOD_PROLOGUE(ColEnumerations, DualColEnumerations)
    return DmiDualCall(pThis, IID_IDualColEnumerations, [&] { pThis->RemoveAll(); });
}
