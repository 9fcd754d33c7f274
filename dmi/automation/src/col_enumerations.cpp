// DMIEnumerations.
#include "automation/col_enumerations.h"

#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/enumeration.h"
#include "automation/persist.h"

// Implements the Automation collection of enumerations, each a pair of text and integer value. It
// works on its own array and never calls FillIfNeeded. GetItem, SetItem and Remove all resolve
// their key through FindIndex, which accepts either half of the pair. It is the one collection
// here whose Item can also be assigned, through SetItem.
IMPLEMENT_DYNCREATE(ColEnumerations, CDmiCollection)
DMI_IMPLEMENT_OLECREATE(ColEnumerations, DMIEnumerations)

ColEnumerations::ColEnumerations() = default;

// A string key is compared with the text, exactly and with case; any other key is read as an
// integer and compared with the value. So the string "2" looks for an entry whose text is "2",
// while the number 2 looks for the value 2. When several entries match, the first is taken.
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
        // Null and object keys have no branch of their own and are left to Integer().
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

// Replaces by removing and appending, so the new entry goes to the end: putting X in place of B in
// A, B, C gives A, C, X. Code that holds an index must look it up again.
void ColEnumerations::SetItem(const VARIANT& key, LPDISPATCH pNew) {
    if (!OwnObject<Enumeration>(pNew)) ThrowHResult(E_INVALIDARG);
    // The object and the key are both checked before anything is removed, so a bad argument leaves
    // the collection as it was.
    const LONG index = FindIndex(key);
    LPDISPATCH own = nullptr;
    // This reference must be taken before the removal: if pNew is the very entry being replaced,
    // the array may hold its last other reference.
    pNew->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&own));
    RemoveAtIndex(index);
    AppendTakingReference(own);
}

// An object of another class is ignored and the count returned unchanged. Entries with an equal
// text or value are not rejected.
LONG ColEnumerations::Add(LPDISPATCH pElement) {
    if (!OwnObject<Enumeration>(pElement)) return CDmiCollection::GetCount();
    LPDISPATCH own = nullptr;
    // The dual interface passes a temporary whose reference ends with the call, so the array needs
    // one of its own.
    pElement->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&own));
    return AppendTakingReference(own);
}

LONG ColEnumerations::Remove(const VARIANT& key) {
    // An unknown key throws from FindIndex, before the array is touched.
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

DMI_DUAL_LONG_GET(ColEnumerations, DualColEnumerations, IID_IDualColEnumerations, Count, GetCount)

DMI_DUAL_OBJECT_METHOD(ColEnumerations, DualColEnumerations, IID_IDualColEnumerations, get_Item,
    (VARIANT EnumValOrString, IDualEnumeration** ppdEnum), ppdEnum, pThis->GetItem(EnumValOrString),
    IID_IDualEnumeration, FALSE)

DMI_DUAL_CALL(ColEnumerations, DualColEnumerations, IID_IDualColEnumerations, putref_Item,
    (VARIANT EnumValOrString, IDualEnumeration* pdEnum), pThis->SetItem(EnumValOrString, IDispatchPtr(DmiDispatchOf(pdEnum), false)))

STDMETHODIMP ColEnumerations::XDualColEnumerations::get__Item(VARIANT EnumValOrString, IDualEnumeration** ppdEnum) {
    // Reading the default member is the same as reading Item.
    return get_Item(EnumValOrString, ppdEnum);
}

STDMETHODIMP ColEnumerations::XDualColEnumerations::putref__Item(VARIANT EnumValOrString, IDualEnumeration* pdEnum) {
    // Assigning the default member follows the same path as Item, including the move to the end.
    return putref_Item(EnumValOrString, pdEnum);
}

DMI_DUAL_NEW_ENUM(ColEnumerations, DualColEnumerations, IID_IDualColEnumerations, GetNewEnum)

DMI_DUAL_METHOD(ColEnumerations, DualColEnumerations, IID_IDualColEnumerations, Add,
    (IDualEnumeration* lpDispEnum, LONG* pCount), pCount, pThis->Add(IDispatchPtr(DmiDispatchOf(lpDispEnum), false)))

DMI_DUAL_METHOD(ColEnumerations, DualColEnumerations, IID_IDualColEnumerations, Remove,
    (VARIANT EnumValOrString, LONG* pCount), pCount, pThis->Remove(EnumValOrString))

DMI_DUAL_CALL(ColEnumerations, DualColEnumerations, IID_IDualColEnumerations, RemoveAll, (), pThis->RemoveAll())
