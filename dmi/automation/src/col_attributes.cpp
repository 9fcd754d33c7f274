// DMIAttributes.
#include "automation/col_attributes.h"

#include "automation/attribute.h"
#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/persist.h"

// Implements the Automation collection of attributes, with a dispatch map and a dual interface
// that forward to the same methods. FindIndex turns a VARIANT key into an array index, and ItemAt
// or RemoveAtIndex then acts on that index. GetItem, Remove and RemoveAll call FillIfNeeded before
// they use the elements, because FindIndex searches only what is already in the array. A bound
// collection refuses Add, Remove and RemoveAll with E_ACCESSDENIED.
IMPLEMENT_DYNCREATE(Attributes, CDmiCollection)
DMI_IMPLEMENT_OLECREATE(Attributes, DMIAttributes)

Attributes::Attributes() = default;

LONG Attributes::FindIndex(const VARIANT& key) {
    CDmiKey k(key);
    // Null is tested first so that it is reported as no match; further down it would reach
    // k.Integer() as if it were a number.
    if (k.IsNull()) ThrowNoMatch();
    LONG index = -1;
    if (k.IsString()) {
        const CString text = k.Text();
        index = FindFirst([&](LPDISPATCH p) {
            CAttribute* a = OwnObject<CAttribute>(p);
            // Names are compared exactly, case included, and the first match wins.
            return a && a->GetNameText() == text;
        });
    } else {
        LONG id = 0;
        if (k.IsObject()) {
            // An object key counts by its id, not its identity: a separate CAttribute with id 3
            // finds the element here whose id is 3.
            CAttribute* given = OwnObject<CAttribute>(k.Object());
            if (!given) ThrowNoMatch();
            id = given->GetIdValue();
        } else {
            id = k.Integer();
        }
        index = FindFirst([&](LPDISPATCH p) {
            CAttribute* a = OwnObject<CAttribute>(p);
            return a && a->GetIdValue() == id;
        });
    }
    if (index < 0) ThrowNoMatch();
    return index;
}

// Unlike FindIndex, a miss gives nullptr instead of an exception. It does not fill the collection,
// so it sees only the elements already present.
CAttribute* Attributes::FindById(LONG id) const {
    const LONG index = FindFirst([&](LPDISPATCH p) {
        CAttribute* a = OwnObject<CAttribute>(p);
        return a && a->GetIdValue() == id;
    });
    return index < 0 ? nullptr : ElementAs<CAttribute>(index);
}

LPDISPATCH Attributes::GetItem(const VARIANT& key) {
    FillIfNeeded();
    {
        CDmiKey k(key);
        // A Null key yields a null object here, before FindIndex would turn it into an error.
        if (k.IsNull()) return nullptr;
    }
    return ItemAt(FindIndex(key));
}

LONG Attributes::Add(LPDISPATCH pElement) {
    if (!pElement) ThrowHResult(E_INVALIDARG);
    if (IsBound()) ThrowHResult(E_ACCESSDENIED);
    // An object of another class is ignored without an error, and the caller sees an unchanged
    // count.
    if (!OwnObject<CAttribute>(pElement)) return CDmiCollection::GetCount();
    LPDISPATCH own = nullptr;
    // QueryInterface adds the reference that AppendTakingReference takes over, so nothing is
    // released here.
    pElement->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&own));
    return AppendTakingReference(own);
}

LONG Attributes::Remove(const VARIANT& key) {
    if (IsBound()) ThrowHResult(E_ACCESSDENIED);
    FillIfNeeded();
    RemoveAtIndex(FindIndex(key));
    return CDmiCollection::GetCount();
}

void Attributes::RemoveAll() {
    if (IsBound()) ThrowHResult(E_ACCESSDENIED);
    FillIfNeeded();
    ReleaseAll();
}

// The minimum of 42 is 4 for the tag, 8 * 4 = 32 for the integers, 4 for the text prefixes and 2
// for the type word.
void Attributes::Serialize(CArchive& ar) {
    // An ATR1 record takes at least its tag, eight integers, four one-byte text prefixes and
    // the value's type word.
    SerializeElementsOf<CAttribute>(ar, 42);
}

DMI_IMPLEMENT_GET_CLASS_ID(Attributes)

BEGIN_DISPATCH_MAP(Attributes, CDmiCollection)
    DMI_DISP_PROPERTY_EX_ID(Attributes, "Count", 1, GetCount, SetNotSupported, VT_I4)
    DMI_DISP_FUNCTION_ID(Attributes, "Add", 2, Add, VT_I4, VTS_DISPATCH)
    DMI_DISP_FUNCTION_ID(Attributes, "RemoveAll", 3, RemoveAll, VT_EMPTY, VTS_NONE)
    DMI_DISP_FUNCTION_ID(Attributes, "Remove", 4, Remove, VT_I4, VTS_VARIANT)
    DMI_DISP_PROPERTY_PARAM_ID(Attributes, "Item", 5, GetItem, SetNotSupported, VT_DISPATCH, VTS_VARIANT)
    DMI_DISP_PROPERTY_PARAM_ID(Attributes, "_Item", 0, GetItem, SetNotSupported, VT_DISPATCH, VTS_VARIANT)
    DMI_DISP_PROPERTY_EX_ID(Attributes, "_NewEnum", DISPID_NEWENUM, GetNewEnum, SetNotSupported, VT_UNKNOWN)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(Attributes, CDmiCollection)
    INTERFACE_PART(Attributes, DIID_IColAttributes, Dispatch)
    INTERFACE_PART(Attributes, IID_IDualColAttributes, DualColAttributes)
    INTERFACE_PART(Attributes, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(Attributes, IID_IDualColAttributes)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(Attributes, DualColAttributes)
DELEGATE_DUAL_INTERFACE(Attributes, DualColAttributes)

DMI_DUAL_METHOD(Attributes, DualColAttributes, IID_IDualColAttributes, Add, (IDualAttribute* lpDispAttrib, LONG* pCount),
    pCount, pThis->Add(IDispatchPtr(DmiDispatchOf(lpDispAttrib), false)))

DMI_DUAL_METHOD(Attributes, DualColAttributes, IID_IDualColAttributes, Remove, (VARIANT RemoveItem,
    LONG* pCount), pCount, pThis->Remove(RemoveItem))

DMI_DUAL_CALL(Attributes, DualColAttributes, IID_IDualColAttributes, RemoveAll, (), pThis->RemoveAll())

DMI_DUAL_LONG_GET(Attributes, DualColAttributes, IID_IDualColAttributes, Count, GetCount)

DMI_DUAL_OBJECT_METHOD(Attributes, DualColAttributes, IID_IDualColAttributes, get_Item, (VARIANT varAttrib,
    IDualAttribute** ppAttribute), ppAttribute, pThis->GetItem(varAttrib), IID_IDualAttribute, FALSE)

DMI_DUAL_NEW_ENUM(Attributes, DualColAttributes, IID_IDualColAttributes, GetNewEnum)

STDMETHODIMP Attributes::XDualColAttributes::get__Item(VARIANT varAttrib, IDualAttribute** newValue) {
    // Item and _Item share one lookup, as they do in the dispatch map, where id 0 makes _Item the
    // default member.
    return get_Item(varAttrib, newValue);
}
