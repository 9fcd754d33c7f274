// DMIAttribute (class CAttribute): one DMI attribute's description and value. Bound to an engine
// attribute value (Attach, AttachUnlessDeferred) when the group, row and collection objects hand it
// out, or detached (made by a client, filled through its properties or by Read). Record ATR1.
//
// Decisions:
// - A failed provider write fails the Value put: statuses 0x100 and 0x10d with E_FAIL, every other
//   status with 0x80040200 + status (its engine text as description); the cached value stays as it
//   was, and a held engine value gets back what it held. A live engine value writes in its setter,
//   so Store runs only for a held one (a second write would send what a live value no longer keeps).
// - Octet strings: a VT_ARRAY | VT_UI1 put goes to the engine as its bytes; any other put is taken as
//   text (changed to a BSTR with the standard conversion) whose bytes are the value, the printable
//   form a live Value get gives back. Dates take any VARIANT changed to a BSTR the same way.
// - A detached object's Value put keeps a copy of the value a by-reference argument points at.
// - Enumerations putref takes only a DMIEnumerations object (else E_INVALIDARG); NULL drops the
//   collection and clears the enumerations-loaded flag.
// - Write refuses a cached value the record cannot hold (an array, an object) with
//   DISP_E_TYPEMISMATCH before the file is touched. Read with mask 2 answers FALSE for a path that
//   names no attribute value.
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_attribute.h"
#include "automation/dual_frame.h"
#include "com/comutil.h"
#include "com/variant.h"
#include "engine/dmi_ref.h"
#include "engine/dmi_value.h"

class CAttribute : public CCmdTarget {
    DECLARE_DYNCREATE(CAttribute)
    DECLARE_OLECREATE(CAttribute)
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

    BOOL IsBound() const { return m_engineValue ? TRUE : FALSE; }
    CDmiAttributeValue* GetEngineValue() const { return m_engineValue.get(); }
    LONG GetIdValue() const { return m_nId; }
    CString GetNameText() const { return m_strName; }
    CString GetDescriptionText() const { return m_strDescription; }
    LONG GetDataType() const { return m_nType; }
    LONG GetAccessMode() const { return m_nAccess; }
    BOOL IsKeyAttribute() const { return m_nIsKey != 0; }
    BOOL IsLive() const { return m_nLive != 0; }
    // The cached value as it stands (no read from the provider).
    const VARIANT& GetCachedValue() const { return m_value; }

    // Fills the cached value from the engine value in that text mode (without reading the
    // provider first). A DMI failure makes it Null: FALSE for 0x100 and 0x10d, else TRUE.
    BOOL LoadValue(ValueTextMode mode);
    // Checks the value's text against the data type and hands it to the engine value, which writes
    // it to the provider; the cached value becomes a copy of it. FALSE for a text the type refuses
    // and for the statuses 0x100 and 0x10d; another DMI status raises 0x80040200 + status.
    BOOL StoreValue(const VARIANT& value);

    // The record ATR1.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

    // ---- Handlers (the dispatch map's and the dual interface's) ----

    CString GetPath() { return m_strPath; }
    void SetPath(LPCSTR text);
    LONG GetAccess() { return m_nAccess; }
    void SetAccess(LONG value);
    CString GetDescription() { return m_strDescription; }
    void SetDescription(LPCSTR text);
    CString GetName() { return m_strName; }
    void SetName(LPCSTR text);
    CString GetPragma() { return m_strPragma; }
    void SetPragma(LPCSTR text);
    LONG GetType() { return m_nType; }
    void SetType(LONG value);
    LONG GetId() { return m_nId; }
    void SetId(LONG value);
    LONG GetMaxSize() { return m_nMaxSize; }
    void SetMaxSize(LONG value);
    // With a new reference (NULL when the collection cannot be made).
    LPDISPATCH GetEnumerations();
    void SetEnumerations(LPDISPATCH pEnumerations);
    LONG GetStorage() { return m_nStorage; }
    void SetStorage(LONG value);
    // A copy the caller owns.
    VARIANT GetValue();
    void SetValue(const VARIANT& value);
    BOOL GetIsKey() { return m_nIsKey; }
    void SetIsKey(BOOL value);
    BOOL GetIsEnumeration() { return m_nIsEnumeration; }
    void SetIsEnumeration(BOOL value);
    BOOL Read(const VARIANT& varReadParm, const VARIANT& varReadMask);
    BOOL Write(const VARIANT& varWriteParm, const VARIANT& varWriteMask);

    BEGIN_INTERFACE_PART(DualAttribute, IDualAttribute)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(get_Path)(BSTR* pPath) override;
        STDMETHOD(put_Path)(BSTR path) override;
        STDMETHOD(get_Access)(LONG* pAccess) override;
        STDMETHOD(put_Access)(LONG access) override;
        STDMETHOD(get_Description)(BSTR* pDescription) override;
        STDMETHOD(put_Description)(BSTR description) override;
        STDMETHOD(get_Name)(BSTR* pName) override;
        STDMETHOD(put_Name)(BSTR name) override;
        STDMETHOD(get_Pragma)(BSTR* pPragma) override;
        STDMETHOD(put_Pragma)(BSTR pragma) override;
        STDMETHOD(get_Type)(LONG* pType) override;
        STDMETHOD(put_Type)(LONG type) override;
        STDMETHOD(get_id)(LONG* pId) override;
        STDMETHOD(put_id)(LONG id) override;
        STDMETHOD(get_MaxSize)(LONG* pMaxSize) override;
        STDMETHOD(put_MaxSize)(LONG maxSize) override;
        STDMETHOD(get_Enumerations)(IDualColEnumerations** ppEnumerations) override;
        STDMETHOD(putref_Enumerations)(IDualColEnumerations* pEnumerations) override;
        STDMETHOD(get_Storage)(LONG* pStorage) override;
        STDMETHOD(put_Storage)(LONG storage) override;
        STDMETHOD(get_Value)(VARIANT* pValue) override;
        STDMETHOD(put_Value)(VARIANT value) override;
        STDMETHOD(get_IsEnumeration)(VARIANT_BOOL* pIsEnumeration) override;
        STDMETHOD(put_IsEnumeration)(VARIANT_BOOL isEnumeration) override;
        STDMETHOD(get_IsKey)(VARIANT_BOOL* pIsKey) override;
        STDMETHOD(put_IsKey)(VARIANT_BOOL isKey) override;
        STDMETHOD(Read)(VARIANT varReadParm, VARIANT varReadMask, VARIANT_BOOL* pResult) override;
        STDMETHOD(Write)(VARIANT varWriteParm, VARIANT varWriteMask, VARIANT_BOOL* pResult) override;
    END_INTERFACE_PART(DualAttribute)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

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
    IDispatchPtr m_enumerations;
    Ref<CDmiAttributeValue> m_engineValue;
    Ref<CDmiObject> m_owner;

private:
    // The copying of both attach operations.
    void Bind(CDmiAttributeValue* pValue, CDmiObject* pOwner);
    // E_ACCESSDENIED for a bound object.
    void CheckUnbound() const;
    // The record's bytes (ATR1 with the enumerations when loaded).
    void StoreRecord(CArchive& ar);
};
