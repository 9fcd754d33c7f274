// DMIEnumerations.
#include "automation/col_enumerations.h"

#include "automation/class_ids.h"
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
    if (ar.IsStoring()) {
        StoreElements(ar, [](CArchive& a, LPDISPATCH p) {
            if (Enumeration* e = OwnObject<Enumeration>(p)) e->Serialize(a);
        });
    } else {
        // An ENM1 record takes at least its tag, a one-byte text prefix and its value.
        LoadElements(ar, [](CArchive& a) -> LPDISPATCH {
            auto* e = new Enumeration();
            try {
                e->Serialize(a);
            } catch (...) {
                e->InternalRelease();
                throw;
            }
            return e->GetIDispatch(FALSE);
        }, 9);
    }
}

HRESULT ColEnumerations::GetClassID(CLSID* pClsid) {
    if (!pClsid) return E_POINTER;
    *pClsid = guid;
    return S_OK;
}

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
    INTERFACE_PART(ColEnumerations, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(ColEnumerations, IID_IDualColEnumerations)
