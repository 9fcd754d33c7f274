// DMIAttribute (class CAttribute): one DMI attribute's description and value. Bound to an engine
// attribute value (Attach, AttachUnlessDeferred) when the group, row and collection objects hand it
// out, or detached (made by a client, filled through its properties or by Read). Record ATR1.
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_attribute.h"
#include "automation/dual_frame.h"
#include "com/variant.h"
#include "engine/dmi_value.h"

class CAttribute : public CCmdTarget {
    DECLARE_DYNCREATE(CAttribute)
public:
    CAttribute();
    ~CAttribute() override;

    // ---- Operations of the owners (group, row, collections) ----

    // Binds the object to the engine value (one reference kept) and copies its description; keeps
    // a reference to pOwner when given; any non-zero nLive sets the live flag. Loads the value
    // (text mode 0) unless the attribute is write-only or the live flag is clear; that load's result,
    // else TRUE.
    BOOL Attach(CDmiAttributeValue* pValue, CDmiObject* pOwner, LONG nLive);
    // The same copying; loads the value at once unless write-only or nDefer is set; nDefer becomes
    // the live flag.
    BOOL AttachUnlessDeferred(CDmiAttributeValue* pValue, CDmiObject* pOwner, LONG nDefer);

    BOOL IsBound() const { return m_pValue != nullptr; }
    CDmiAttributeValue* GetEngineValue() const { return m_pValue; }
    LONG GetIdValue() const { return m_nId; }
    CString GetNameText() const { return m_strName; }
    CString GetDescriptionText() const { return m_strDescription; }
    LONG GetDataType() const { return m_nType; }
    LONG GetAccessMode() const { return m_nAccess; }
    BOOL IsKeyAttribute() const { return m_nIsKey != 0; }
    // The cached value as it stands (no read from the provider).
    const VARIANT& GetCachedValue() const { return m_value; }

    // The record ATR1.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

protected:
    LONG m_nId;
    LONG m_nAccess;
    LONG m_nType;
    LONG m_nMaxSize;
    LONG m_nStorage;
    LONG m_nLive;
    LONG m_nIsEnumeration;
    LONG m_nIsKey;
    LONG m_nEnumerationsLoaded;
    CString m_strName;
    CString m_strPragma;
    CString m_strDescription;
    CString m_strPath;
    VARIANT m_value;
    LPDISPATCH m_pEnumerations;
    CDmiAttributeValue* m_pValue;
    CDmiObject* m_pOwner;
};
