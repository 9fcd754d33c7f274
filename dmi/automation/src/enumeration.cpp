// DMIEnumeration.
#include "automation/enumeration.h"

#include "automation/class_ids.h"
#include "automation/model_scope.h"
#include "automation/persist.h"
#include "com/bstr.h"

// Exposes one pair of text and value to automation clients, through a dispatch map and a dual
// interface that name the same handlers. A fresh object is unbound and its fields can be set or
// loaded from an archive. SetFromItem copies both fields from an engine item and keeps that item,
// after which the setters refuse changes.
IMPLEMENT_DYNCREATE(Enumeration, CCmdTarget)
DMI_IMPLEMENT_OLECREATE(Enumeration, DMIEnumeration)

Enumeration::Enumeration() : m_nValue(0) {
    EnableAutomation();
    AfxOleLockApp();
}

Enumeration::~Enumeration() {
    // The item is let go before the unlock, since the module may be unloaded once its last lock is
    // gone.
    m_item.reset();
    AfxOleUnlockApp();
}

BOOL Enumeration::SetFromItem(CDmiEnumItem* pItem) {
    if (!pItem) return FALSE;
    m_strText = pItem->GetString();
    m_nValue = pItem->GetValue();
    // Keeping the item is what binds the object: CheckUnbound looks at m_item alone, so from here
    // on both setters throw E_ACCESSDENIED.
    m_item = Ref<CDmiEnumItem>::Share(pItem);
    return TRUE;
}

void Enumeration::CheckUnbound() const {
    if (m_item) AfxThrowOleException(E_ACCESSDENIED);
}

void Enumeration::SetEnumString(LPCSTR text) {
    CheckUnbound();
    m_strText = text;
}

void Enumeration::SetEnumValue(LONG value) {
    CheckUnbound();
    m_nValue = value;
}

void Enumeration::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        DmiStoreTag(ar, DMI_TAG_ENM1);
        DmiStoreText(ar, m_strText);
        DmiStoreInt(ar, m_nValue);
    } else {
        DmiLoadTag(ar, DMI_TAG_ENM1);
        // Both fields are read into locals first, so an archive that ends between them raises its
        // exception with the old pair still in place.
        CString text = DmiLoadText(ar);
        LONG value = DmiLoadInt(ar);
        m_strText = text;
        m_nValue = value;
    }
}

DMI_IMPLEMENT_GET_CLASS_ID(Enumeration)

BEGIN_DISPATCH_MAP(Enumeration, CCmdTarget)
    DMI_DISP_PROPERTY_EX_ID(Enumeration, "EnumString", 1, GetEnumString, SetEnumString, VT_BSTR)
    DMI_DISP_PROPERTY_EX_ID(Enumeration, "EnumValue", 2, GetEnumValue, SetEnumValue, VT_I4)
    DISP_DEFVALUE(Enumeration, "EnumString")
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(Enumeration, CCmdTarget)
    INTERFACE_PART(Enumeration, DIID_IEnumeration, Dispatch)
    INTERFACE_PART(Enumeration, IID_IDualEnumeration, DualEnumeration)
    INTERFACE_PART(Enumeration, IID_ISupportErrorInfo, SupportErrorInfo)
END_INTERFACE_MAP()

DMI_IMPLEMENT_SUPPORT_ERROR_INFO(Enumeration, IID_IDualEnumeration)
IMPLEMENT_INTERFACE_PART_IUNKNOWN(Enumeration, DualEnumeration)
DELEGATE_DUAL_INTERFACE(Enumeration, DualEnumeration)

STDMETHODIMP Enumeration::XDualEnumeration::get__EnumString(BSTR* pText) { return get_EnumString(pText); }
STDMETHODIMP Enumeration::XDualEnumeration::put__EnumString(BSTR text) { return put_EnumString(text); }

DMI_DUAL_TEXT_GET(Enumeration, DualEnumeration, IID_IDualEnumeration, EnumString, GetEnumString)

DMI_DUAL_TEXT_PUT(Enumeration, DualEnumeration, IID_IDualEnumeration, EnumString, SetEnumString)

DMI_DUAL_LONG_GET(Enumeration, DualEnumeration, IID_IDualEnumeration, EnumValue, GetEnumValue)

DMI_DUAL_LONG_PUT(Enumeration, DualEnumeration, IID_IDualEnumeration, EnumValue, SetEnumValue)
