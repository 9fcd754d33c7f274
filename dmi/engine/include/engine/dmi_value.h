// Attribute values: the leaves of the node tree (kind 8), one class per DMI data type.
//
// A live value (no description holder) keeps nothing between calls: every read asks the service
// provider, every write goes there at once. A held value (description holder set: another value, or
// the held marker) keeps its data in memory: reads return it, writes only store it. A row's values
// are held copies of its group's definitions; the values of event rows carry the held marker.
#pragma once

#include "afx/collections.h"
#include "afx/ole.h"
#include "com/variant.h"
#include "dmi/types.h"
#include "engine/dmi_node.h"

class CDmiEnumItemArray;
class CDmiValueArray;

// The mode argument of GetText.
enum ValueTextMode {
    TextDefault = 0,
    TextHex = 1,
    TextPrintable = 2,
    TextEnumName = 3,
};

class CDmiAttributeValue : public CDmiNode {
    DECLARE_DYNAMIC(CDmiAttributeValue)
public:
    CDmiAttributeValue();
    ~CDmiAttributeValue() override;

    // Node operations as a value answers them.
    CString GetName() override;         // the holder's name when the holder is a value
    CString GetDescription() override;  // likewise
    CString GetSegment() override;      // the id, "%d"
    DWORD GetId() override;
    int GetKind() override;  // 8
    CDmiMachineNode* GetMachine() override;
    void Load() override;   // ReadFromProvider without a key list
    void Store() override;  // WriteToProvider without a key list
    CDmiNodeArray* CreateChildArray() override;  // null

    virtual CString* GetText(CString* pOut, ValueTextMode mode) = 0;
    virtual void SetText(const CString& text) = 0;
    virtual void GetVariant(COleVariant* pOut) = 0;
    virtual void SetVariant(VARIANT* pIn) = 0;
    virtual DmiDataType GetDataType() = 0;
    virtual DWORD GetSize() = 0;
    // A new value (one reference) of the same class with this value's description and no value.
    virtual CDmiAttributeValue* Clone() = 0;
    // Copies the other's current value (through its getter); FALSE for another data type.
    virtual BOOL CopyValueFrom(CDmiAttributeValue* pOther) = 0;
    virtual DWORD GetLastError();
    // Without a key list: the row above gives its keys; a value right below a group reads the group's
    // scalar row (or a table's first row); a value with neither above it raises 0x30007.
    virtual void ReadFromProvider(CDmiValueArray* pKeyList);
    virtual void WriteToProvider(CDmiValueArray* pKeyList);
    virtual void SetLastError(DWORD dwStatus);

    // Fills the description; takes over the caller's reference to the enumeration list.
    void SetInfo(DWORD id, const CString& name, const CString& description, DmiStorageType storage,
                 DmiAccessMode access, DWORD maxSize, BOOL bKey, CDmiEnumItemArray* pEnum);
    void CopyInfoTo(CDmiAttributeValue* pTarget);
    // Makes the value held by the marker (the values of event rows).
    void SetHeldMarker();
    DmiAccessMode GetAccess() const { return m_access; }
    BOOL IsKey() const { return m_bKey; }
    DmiStorageType GetStorage() const { return m_storage; }
    DWORD GetMaxSize() const { return m_dwMaxSize; }
    BOOL HasEnumeration() const { return m_pEnum != nullptr; }
    BOOL IsHeld() const;
    // A new array of copies of the items (one reference), or null.
    CDmiEnumItemArray* GetEnumeration();
    // Run at the start of every getter: a live value reads the provider, a held one raises its
    // recorded last error.
    void EnsureValue(CDmiValueArray* pKeyList);
    // True when the holder is the held marker (the values of event rows); the marker is a pointer
    // with all bits set that refers to nothing and holds no reference.
    BOOL HasHeldMarker() const;
    // The holder when it is another value (borrowed), else null.
    CDmiAttributeValue* PeekHolder() const;

protected:
    // A setter stored data: a held value then holds valid data (its last error is cleared).
    void StoredByCaller();

    DWORD m_dwId;
    LONG m_bKey;
    DmiAccessMode m_access;
    DmiStorageType m_storage;
    DWORD m_dwMaxSize;
    // Null (live), a counted reference to another value, or the held marker.
    CDmiAttributeValue* m_pHolder;
    CDmiEnumItemArray* m_pEnum;
    DWORD m_dwLastError;
};

class CDmiIntegerValue : public CDmiAttributeValue {
    DECLARE_DYNAMIC(CDmiIntegerValue)
public:
    CDmiIntegerValue();
    CString* GetText(CString* pOut, ValueTextMode mode) override;
    void SetText(const CString& text) override;
    void GetVariant(COleVariant* pOut) override;
    void SetVariant(VARIANT* pIn) override;
    DmiDataType GetDataType() override;  // 5
    DWORD GetSize() override;            // 4
    CDmiAttributeValue* Clone() override;
    BOOL CopyValueFrom(CDmiAttributeValue* pOther) override;

    LONG GetValue(CDmiValueArray* pKeyList);
    void SetValue(LONG value, CDmiValueArray* pKeyList);
    // The storage, without provider access (the access layer's fill and send).
    void StoreRaw(LONG value) { m_nValue = value; }
    LONG RawValue() const { return m_nValue; }

protected:
    LONG m_nValue;
};

class CDmiCounterValue : public CDmiIntegerValue {
    DECLARE_DYNAMIC(CDmiCounterValue)
public:
    CString* GetText(CString* pOut, ValueTextMode mode) override;
    void SetText(const CString& text) override;
    DmiDataType GetDataType() override;  // 1
    CDmiAttributeValue* Clone() override;
};

class CDmiGaugeValue : public CDmiCounterValue {
    DECLARE_DYNAMIC(CDmiGaugeValue)
public:
    DmiDataType GetDataType() override;  // 3
    CDmiAttributeValue* Clone() override;
};

class CDmiOctetStringValue : public CDmiAttributeValue {
    DECLARE_DYNAMIC(CDmiOctetStringValue)
public:
    // bHeld: owns an empty byte array from construction.
    explicit CDmiOctetStringValue(BOOL bHeld = FALSE);
    ~CDmiOctetStringValue() override;
    CString* GetText(CString* pOut, ValueTextMode mode) override;
    void SetText(const CString& text) override;
    void GetVariant(COleVariant* pOut) override;
    void SetVariant(VARIANT* pIn) override;
    DmiDataType GetDataType() override;  // 7
    DWORD GetSize() override;
    CDmiAttributeValue* Clone() override;
    BOOL CopyValueFrom(CDmiAttributeValue* pOther) override;

    // A new array (caller owns) with a copy of the bytes.
    CByteArray* GetBytes(CDmiValueArray* pKeyList);
    void SetBytes(const CByteArray& bytes, CDmiValueArray* pKeyList);
    // The storage, without provider access (created when absent).
    CByteArray* RawBytes();

protected:
    // A live value keeps no bytes between calls.
    void DropBytesWhenLive();

    CByteArray* m_pBytes;
};

class CDmiDisplayStringValue : public CDmiAttributeValue {
    DECLARE_DYNAMIC(CDmiDisplayStringValue)
public:
    CString* GetText(CString* pOut, ValueTextMode mode) override;
    void SetText(const CString& text) override;
    void GetVariant(COleVariant* pOut) override;
    void SetVariant(VARIANT* pIn) override;
    DmiDataType GetDataType() override;  // 8
    DWORD GetSize() override;
    CDmiAttributeValue* Clone() override;
    BOOL CopyValueFrom(CDmiAttributeValue* pOther) override;
    virtual void SetString(const CString& text, CDmiValueArray* pKeyList);

    CString GetString(CDmiValueArray* pKeyList);
    void StoreRaw(const CString& text) { m_strValue = text; }
    const CString& RawString() const { return m_strValue; }

protected:
    CString m_strValue;
};

class CDmiDateValue : public CDmiDisplayStringValue {
    DECLARE_DYNAMIC(CDmiDateValue)
public:
    DmiDataType GetDataType() override;  // 11
    CDmiAttributeValue* Clone() override;
    void SetString(const CString& text, CDmiValueArray* pKeyList) override;
};

class CDmiInteger64Value : public CDmiAttributeValue {
    DECLARE_DYNAMIC(CDmiInteger64Value)
public:
    CDmiInteger64Value();
    CString* GetText(CString* pOut, ValueTextMode mode) override;
    void SetText(const CString& text) override;
    void GetVariant(COleVariant* pOut) override;
    void SetVariant(VARIANT* pIn) override;
    DmiDataType GetDataType() override;  // 6
    DWORD GetSize() override;            // 8
    CDmiAttributeValue* Clone() override;
    BOOL CopyValueFrom(CDmiAttributeValue* pOther) override;

    void GetValue64(DWORD* pLow, DWORD* pHigh, CDmiValueArray* pKeyList);
    void SetValue64(DWORD low, DWORD high, CDmiValueArray* pKeyList);
    void StoreRaw(DWORD low, DWORD high) {
        m_dwLow = low;
        m_dwHigh = high;
    }
    DWORD RawLow() const { return m_dwLow; }
    DWORD RawHigh() const { return m_dwHigh; }

protected:
    DWORD m_dwLow;
    DWORD m_dwHigh;
};

class CDmiCounter64Value : public CDmiInteger64Value {
    DECLARE_DYNAMIC(CDmiCounter64Value)
public:
    CString* GetText(CString* pOut, ValueTextMode mode) override;
    void SetText(const CString& text) override;
    DmiDataType GetDataType() override;  // 2
    CDmiAttributeValue* Clone() override;
};

// The values of a group's attribute list, of a row and of a key list.
class CDmiValueArray : public CDmiNodeArray {
    DECLARE_DYNAMIC(CDmiValueArray)
public:
    CDmiNodeArray* CreateEmpty() override;
    // Runs CloneValues (a plain node array refuses with 0x30007).
    CDmiObColl* Duplicate() override;
    // Appends a copy of each value (holding the source's data when the source is held); the count.
    INT_PTR CopyValuesTo(CDmiValueArray* pTarget);
    // A new array of copies (one reference).
    virtual CDmiValueArray* CloneValues();

    // Borrowed element.
    CDmiAttributeValue* ValueAt(INT_PTR nIndex);
};

// The BSTR's characters (its length from the BSTR) as text; ends at the first zero character.
CString BstrToCString(BSTR bstr);
