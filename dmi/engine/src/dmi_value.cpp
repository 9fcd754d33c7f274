// Attribute values: description, live and held data, texts, VARIANT forms, copies; the value array
// and the BSTR-to-text conversion.
#include "engine/dmi_value.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/text.h"
#include "com/safearray.h"
#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_ref.h"
#include "engine/int64_text.h"

namespace {

// The held marker: a holder value that refers to nothing (all bits set). It is never dereferenced
// and never counted.
CDmiAttributeValue* const kHeldMarker = reinterpret_cast<CDmiAttributeValue*>(~static_cast<uintptr_t>(0));

// Guards each dereference and release of a holder: null means a live value and the marker means
// held with no source, and neither is an object.
bool IsValueHolder(CDmiAttributeValue* p) { return p != nullptr && p != kHeldMarker; }

// Bad text is reported as an OLE exception with E_FAIL. The call does not return, so the setters
// that use it leave the stored value untouched.
[[noreturn]] void ThrowOleFail() { AfxThrowOleException(E_FAIL); }

// The first non-blank character (the C library's isspace in the C locale).
const char* SkipBlanks(const char* p) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    return p;
}

// strtol with base 0 and a 32-bit long: decimal, "0x" hexadecimal, leading-zero octal; leading blanks
// skipped, trailing characters ignored, no number gives 0; a value outside the 32-bit range fails.
bool ParseLong32(const CString& text, LONG* out) {
    // The conversion sets errno on overflow but does not reset it on success, so an old ERANGE
    // would make good text fail.
    errno = 0;
    char* end = nullptr;
    const long long v = rwd::c_strtoll(text.GetString(), &end, 0);
    // The parse is 64 bits wide so that the 32-bit limits can be tested here: "2147483648" parses
    // without ERANGE and is then refused as one above INT32_MAX, and so is "0xFFFFFFFF".
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<LONG>(v);
    return true;
}

// strtoul with base 0 and a 32-bit unsigned long: as ParseLong32, a negative text gives the two's
// complement of its magnitude; a magnitude above 0xFFFFFFFF fails.
bool ParseULong32(const CString& text, DWORD* out) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = rwd::c_strtoull(text.GetString(), &end, 0);
    if (errno == ERANGE) return false;
    // strtoull accepts a minus sign and returns the negated number, so the sign has to be looked
    // up in the text. "-1" gives 64 one bits, its magnitude is 1, and the low half 0xFFFFFFFF is
    // stored; "-4294967296" has the magnitude 0x100000000 and fails.
    const bool negative = *SkipBlanks(text.GetString()) == '-';
    const unsigned long long magnitude = negative ? (0ull - v) : v;
    if (magnitude > 0xFFFFFFFFull) return false;
    *out = static_cast<DWORD>(v);
    return true;
}

// Makes pOut an empty VARIANT of the given scalar type.
void ResetVariant(COleVariant* pOut, VARTYPE vt) {
    // Clear frees what the caller's VARIANT held before, such as a BSTR. The value field is not
    // set here; the caller fills it right after.
    pOut->Clear();
    pOut->vt = vt;
}

// Common part of the Clone methods. It copies the description and the holder link, not the data: a
// clone keeps its constructor's value until CopyValueFrom or a setter fills it. The caller owns
// the returned reference.
template <class T>
T* CloneOf(CDmiAttributeValue* pSource, T* pNew) {
    // The Ref releases the new object if CopyInfoTo throws; release() then hands the reference on
    // without dropping it.
    Ref<T> made = Ref<T>::Adopt(pNew);
    pSource->CopyInfoTo(pNew);
    return made.release();
}

}  // namespace

// ---- CDmiAttributeValue ------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDmiAttributeValue, CDmiNode)

CDmiAttributeValue::CDmiAttributeValue()
    : m_dwId(0),
      m_bKey(0),
      m_access(MIF_UNKNOWN_ACCESS),
      m_storage(MIF_COMMON),
      m_dwMaxSize(0),
      m_pHolder(nullptr),
      m_pEnum(nullptr),
      m_dwLastError(0) {}

// The value owns one reference to its enumeration and one to a real holder. The marker was never
// counted, so it must not reach ReleaseOwned.
CDmiAttributeValue::~CDmiAttributeValue() {
    ReleaseOwned(m_pEnum);
    if (IsValueHolder(m_pHolder)) ReleaseOwned(m_pHolder);
}

// A copy made by CopyInfoTo has an empty name of its own and asks its holder instead. A live
// value, or one with the held marker, answers from its own field.
CString CDmiAttributeValue::GetName() {
    if (IsValueHolder(m_pHolder)) return m_pHolder->GetName();
    return m_strName;
}

CString CDmiAttributeValue::GetDescription() {
    if (IsValueHolder(m_pHolder)) return m_pHolder->GetDescription();
    return m_strDescription;
}

CString CDmiAttributeValue::GetSegment() {
    CString s;
    s.Format("%d", static_cast<int>(m_dwId));
    return s;
}

DWORD CDmiAttributeValue::GetId() { return m_dwId; }
int CDmiAttributeValue::GetKind() { return DMI_NODE_ATTRIBUTE; }

// GetParent hands out a counted reference, which the Ref gives back on return. A value without a
// parent has no machine.
CDmiMachineNode* CDmiAttributeValue::GetMachine() {
    Ref<CDmiNode> parent = Ref<CDmiNode>::Adopt(GetParent());
    if (!parent) return nullptr;
    return parent->GetMachine();
}

// Without a key list, the row above the value supplies the keys.
void CDmiAttributeValue::Load() { ReadFromProvider(nullptr); }
void CDmiAttributeValue::Store() { WriteToProvider(nullptr); }
CDmiNodeArray* CDmiAttributeValue::CreateChildArray() { return nullptr; }

DWORD CDmiAttributeValue::GetLastError() { return m_dwLastError; }
void CDmiAttributeValue::SetLastError(DWORD dwStatus) { m_dwLastError = dwStatus; }

// The data arrives in this object's own members, which the typed getters read afterwards. An
// explicit key list takes precedence over the parent row.
void CDmiAttributeValue::ReadFromProvider(CDmiValueArray* pKeyList) {
    if (pKeyList) {
        DmiAccess_GetAttributeValue(this, pKeyList);
        return;
    }
    // Without a key list the row above the value names the row (a value right below a group reads
    // the group's scalar row, or a table's first row).
    Ref<CDmiValueArray> keys;
    {
        // The inner block ends the reference to the parent before the provider is called; the key
        // list has its own reference and outlives it. Under a parent of another kind, keys stays
        // null.
        Ref<CDmiNode> parent = Ref<CDmiNode>::Adopt(GetParent());
        if (parent && parent->GetKind() == DMI_NODE_ROW)
            keys = Ref<CDmiValueArray>::Adopt(static_cast<CDmiRowNode*>(parent.get())->GetKeyList());
    }
    DmiAccess_GetAttributeValue(this, keys.get());
}

// The provider call receives just this object and the keys, so a setter must have put the new data
// into the members before calling this. With an explicit key list the parent row is not told of
// the change.
void CDmiAttributeValue::WriteToProvider(CDmiValueArray* pKeyList) {
    if (pKeyList) {
        DmiAccess_SetAttributeValue(this, pKeyList);
        return;
    }
    // The parent stays referenced to the end of the method because pRow is a plain pointer into it
    // and is used again after the write. An exception from the write skips UpdateKeyValue, so the
    // row keeps its old key.
    Ref<CDmiNode> parent = Ref<CDmiNode>::Adopt(GetParent());
    CDmiRowNode* pRow = (parent && parent->GetKind() == DMI_NODE_ROW) ? static_cast<CDmiRowNode*>(parent.get()) : nullptr;
    Ref<CDmiValueArray> keys = Ref<CDmiValueArray>::Adopt(pRow ? pRow->GetKeyList() : nullptr);
    DmiAccess_SetAttributeValue(this, keys.get());
    // The row updates its own key values when this attribute is one of them.
    if (pRow) pRow->UpdateKeyValue(this);
}

// Takes over the caller's reference to pEnum without counting it. A caller that wants to keep
// using the list must call AddRef first, as CopyInfoTo does.
void CDmiAttributeValue::SetInfo(DWORD id, const CString& name, const CString& description, DmiStorageType storage,
                                 DmiAccessMode access, DWORD maxSize, BOOL bKey, CDmiEnumItemArray* pEnum) {
    m_dwId = id;
    m_strName = name;
    m_strDescription = description;
    m_storage = storage;
    m_access = access;
    m_dwMaxSize = maxSize;
    m_bKey = bKey ? 1 : 0;
    if (m_pEnum != pEnum) ReleaseOwned(m_pEnum);
    m_pEnum = pEnum;
}

// Turns pTarget into a held copy: afterwards its IsHeld is true, so its getters and setters work
// on its own members and leave the provider alone.
void CDmiAttributeValue::CopyInfoTo(CDmiAttributeValue* pTarget) {
    if (m_pEnum) m_pEnum->AddRef();
    // Name and description are passed empty because the copy reads them through its holder.
    pTarget->SetInfo(m_dwId, CString(), CString(), m_storage, m_access, m_dwMaxSize, m_bKey, m_pEnum);
    CDmiAttributeValue* pHolder = nullptr;
    if (m_pHolder == kHeldMarker) {
        pHolder = kHeldMarker;
    } else {
        // A copy of a copy refers to the first original, not to the copy in between, so holder
        // chains stay one step long.
        pHolder = m_pHolder ? m_pHolder : this;
        // The new holder is counted before the target's old one is released. If both are the same
        // object, the reverse order could destroy it in between.
        pHolder->AddRef();
    }
    if (IsValueHolder(pTarget->m_pHolder)) ReleaseOwned(pTarget->m_pHolder);
    pTarget->m_pHolder = pHolder;
    pTarget->SetParent(PeekParent());
}

// Makes the value held without a source object: no provider access through its getters and
// setters, while name and description still come from its own fields.
void CDmiAttributeValue::SetHeldMarker() {
    if (IsValueHolder(m_pHolder)) ReleaseOwned(m_pHolder);
    m_pHolder = kHeldMarker;
}

// This test decides between the two states of a value. Live (null holder) means each get reads the
// provider and each set writes to it; held means the data in the members counts. The marker is
// held too.
BOOL CDmiAttributeValue::IsHeld() const { return m_pHolder != nullptr; }
BOOL CDmiAttributeValue::HasHeldMarker() const { return m_pHolder == kHeldMarker; }
// The pointer is borrowed, with no AddRef, and null stands for both a live value and the marker.
CDmiAttributeValue* CDmiAttributeValue::PeekHolder() const { return IsValueHolder(m_pHolder) ? m_pHolder : nullptr; }

// Builds a separate list with new items, so the caller can change it without touching this value's
// enumeration. The caller owns the returned reference; a value without an enumeration gives null.
CDmiEnumItemArray* CDmiAttributeValue::GetEnumeration() {
    if (!m_pEnum) return nullptr;
    Ref<CDmiEnumItemArray> copy = Ref<CDmiEnumItemArray>::Adopt(new CDmiEnumItemArray());
    // GetAt with FALSE returns items without a reference of their own, so the lock must cover the
    // whole loop.
    m_pEnum->Lock();
    try {
        const INT_PTR n = m_pEnum->GetCount();
        for (INT_PTR i = 0; i < n; ++i) {
            auto* pItem = static_cast<CDmiEnumItem*>(m_pEnum->GetAt(i, FALSE));
            if (!pItem) continue;
            copy->Add(Ref<CDmiEnumItem>::Adopt(new CDmiEnumItem(pItem->GetValue(), pItem->GetString())).get());
        }
    } catch (...) {
        // The lock is not tied to a scope, so an exception, for instance from an allocation, has
        // to release it here before going on.
        m_pEnum->Unlock();
        throw;
    }
    m_pEnum->Unlock();
    return copy.release();
}

// Called first by the typed getters. A live value is read anew each time and records the outcome;
// a held value is not read, and its key list is ignored.
void CDmiAttributeValue::EnsureValue(CDmiValueArray* pKeyList) {
    if (!IsHeld()) {
        try {
            ReadFromProvider(pKeyList);
        } catch (CDmiException* e) {
            // The code is kept for GetLastError and the same exception object travels on, so it
            // must not be deleted here.
            SetLastError(e->GetErrorCode());
            throw;
        }
        SetLastError(0);
        return;
    }
    // A held value with a recorded error has no valid data, so each get throws that error again
    // until StoredByCaller clears it.
    const DWORD dwError = GetLastError();
    if (dwError != 0) DmiThrowException(dwError);
    SetLastError(0);
}

// Setters and CopyValueFrom call this once the new data is in place. Without it, a held value that
// once failed would go on throwing from EnsureValue after being set.
void CDmiAttributeValue::StoredByCaller() {
    // A held value that receives data holds valid data from now on.
    if (IsHeld()) m_dwLastError = 0;
}

// ---- 32-bit values ----------------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDmiIntegerValue, CDmiAttributeValue)

CDmiIntegerValue::CDmiIntegerValue() : m_nValue(0) {}

LONG CDmiIntegerValue::GetValue(CDmiValueArray* pKeyList) {
    EnsureValue(pKeyList);
    return m_nValue;
}

// The member is set first because WriteToProvider sends what the object holds. For a held value
// the call ends with the member changed.
void CDmiIntegerValue::SetValue(LONG value, CDmiValueArray* pKeyList) {
    m_nValue = value;
    StoredByCaller();
    if (!IsHeld()) WriteToProvider(pKeyList);
}

// The value -1 gives "-1" by default and "0xffffffff" in hexadecimal. TextEnumName on a value
// without an enumeration falls through to the decimal form.
CString* CDmiIntegerValue::GetText(CString* pOut, ValueTextMode mode) {
    const LONG v = GetValue(nullptr);
    CString text;
    if (mode == TextHex) {
        text.Format("0x%x", static_cast<unsigned>(v));
    } else if (mode == TextEnumName && m_pEnum) {
        // The whole list is walked: the last item with the value wins; none gives the empty text.
        m_pEnum->Lock();
        const INT_PTR n = m_pEnum->GetCount();
        for (INT_PTR i = 0; i < n; ++i) {
            auto* pItem = static_cast<CDmiEnumItem*>(m_pEnum->GetAt(i, FALSE));
            if (pItem && pItem->GetValue() == v) text = pItem->GetString();
        }
        m_pEnum->Unlock();
    } else {
        text.Format("%d", static_cast<int>(v));
    }
    *pOut = text;
    return pOut;
}

// Base 0 decides the reading: "0x10" stores 16, "010" stores 8, "12abc" stores 12 and "abc" stores
// 0. "3000000000" is out of range and throws before SetValue is reached.
void CDmiIntegerValue::SetText(const CString& text) {
    LONG v = 0;
    if (!ParseLong32(text, &v)) ThrowOleFail();
    SetValue(v, nullptr);
}

void CDmiIntegerValue::GetVariant(COleVariant* pOut) {
    // The read comes before the reset, so a failing read leaves the caller's VARIANT as it was.
    const LONG v = GetValue(nullptr);
    ResetVariant(pOut, VT_I4);
    pOut->lVal = v;
}

void CDmiIntegerValue::SetVariant(VARIANT* pIn) {
    // The conversion works on a copy, so the caller's VARIANT keeps its type and content.
    COleVariant v(pIn);
    v.ChangeType(VT_I4);  // its failure is thrown as COleException with the conversion's code
    SetValue(v.lVal, nullptr);
}

DmiDataType CDmiIntegerValue::GetDataType() { return MIF_INTEGER; }
DWORD CDmiIntegerValue::GetSize() { return 4; }
CDmiAttributeValue* CDmiIntegerValue::Clone() { return CloneOf(this, new CDmiIntegerValue()); }

// Copies the data alone and does not write to the provider, even when this value is live.
BOOL CDmiIntegerValue::CopyValueFrom(CDmiAttributeValue* pOther) {
    // The data types must match exactly. The cast below would let a counter pass as an integer,
    // since its class derives from this one; this test refuses it.
    if (!pOther || pOther->GetDataType() != GetDataType()) return FALSE;
    auto* pSource = dynamic_cast<CDmiIntegerValue*>(pOther);
    if (!pSource) return FALSE;
    // A live source is read from its provider here, which can throw; this value is then still
    // unchanged.
    m_nValue = pSource->GetValue(nullptr);
    StoredByCaller();
    return TRUE;
}

IMPLEMENT_DYNAMIC(CDmiCounterValue, CDmiIntegerValue)

CString* CDmiCounterValue::GetText(CString* pOut, ValueTextMode mode) {
    // A counter shares the LONG member of the integer class and reinterprets its bits: a stored -1
    // prints as "4294967295". The enumeration mode has no special case here and gives the decimal
    // form.
    const DWORD v = static_cast<DWORD>(GetValue(nullptr));
    CString text;
    text.Format(mode == TextHex ? "0x%x" : "%u", static_cast<unsigned>(v));
    *pOut = text;
    return pOut;
}

void CDmiCounterValue::SetText(const CString& text) {
    DWORD v = 0;
    if (!ParseULong32(text, &v)) ThrowOleFail();
    // The cast keeps the 32 bits: "4000000000" is stored as -294967296 and GetText turns it back
    // into 4000000000.
    SetValue(static_cast<LONG>(v), nullptr);
}

DmiDataType CDmiCounterValue::GetDataType() { return MIF_COUNTER; }
CDmiAttributeValue* CDmiCounterValue::Clone() { return CloneOf(this, new CDmiCounterValue()); }

// A gauge differs from a counter in the type it reports and the class its Clone creates. That is
// enough for CopyValueFrom to refuse one for the other.
IMPLEMENT_DYNAMIC(CDmiGaugeValue, CDmiCounterValue)

DmiDataType CDmiGaugeValue::GetDataType() { return MIF_GAUGE; }
CDmiAttributeValue* CDmiGaugeValue::Clone() { return CloneOf(this, new CDmiGaugeValue()); }

// ---- Octet strings ------------------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDmiOctetStringValue, CDmiAttributeValue)

CDmiOctetStringValue::CDmiOctetStringValue(BOOL bHeld) : m_pBytes(bHeld ? new CByteArray() : nullptr) {}

CDmiOctetStringValue::~CDmiOctetStringValue() { delete m_pBytes; }

// A live value has its byte buffer just for the length of one get or set; a held value keeps it,
// as it is the data itself. Each path through a provider call ends here, including the failing
// ones.
void CDmiOctetStringValue::DropBytesWhenLive() {
    if (!IsHeld()) {
        delete m_pBytes;
        m_pBytes = nullptr;
    }
}

// The caller owns the returned array and must delete it. It is a copy, and it is empty rather than
// null when there are no bytes.
CByteArray* CDmiOctetStringValue::GetBytes(CDmiValueArray* pKeyList) {
    try {
        EnsureValue(pKeyList);
    } catch (...) {
        // A read that failed midway may have left bytes behind, which a live value must not keep.
        DropBytesWhenLive();
        throw;
    }
    auto* pCopy = new CByteArray();
    if (m_pBytes) pCopy->Copy(*m_pBytes);
    DropBytesWhenLive();
    return pCopy;
}

void CDmiOctetStringValue::SetBytes(const CByteArray& bytes, CDmiValueArray* pKeyList) {
    // A live value normally has no buffer at this point, so RawBytes creates one for the write to
    // take its data from.
    RawBytes()->Copy(bytes);
    StoredByCaller();
    if (IsHeld()) return;
    try {
        WriteToProvider(pKeyList);
    } catch (...) {
        DropBytesWhenLive();
        throw;
    }
    DropBytesWhenLive();
}

// Creates the buffer on first use. The pointer still belongs to the value, and for a live one it
// is gone after the next DropBytesWhenLive, so it must not be stored or deleted by the caller.
CByteArray* CDmiOctetStringValue::RawBytes() {
    if (!m_pBytes) m_pBytes = new CByteArray();
    return m_pBytes;
}

// For the bytes 41 00 0f the default mode gives "41000f", the hexadecimal mode "41 00 0f " with a
// blank after the last byte too, and the printable mode replaces the zero byte by a dot. Any other
// mode gives the empty text.
CString* CDmiOctetStringValue::GetText(CString* pOut, ValueTextMode mode) {
    try {
        EnsureValue(nullptr);
    } catch (...) {
        DropBytesWhenLive();
        throw;
    }
    const INT_PTR n = m_pBytes ? m_pBytes->GetSize() : 0;
    const BYTE* p = m_pBytes ? m_pBytes->GetData() : nullptr;
    CString text;
    switch (mode) {
    case TextDefault:
        for (INT_PTR i = 0; i < n; ++i) text.AppendFormat("%02x", p[i]);
        break;
    case TextHex:
        for (INT_PTR i = 0; i < n; ++i) text.AppendFormat("%02x ", p[i]);
        break;
    case TextPrintable: {
        std::string s(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        for (char& c : s)
            if (c == '\0') c = '.';
        text = CString(s.data(), static_cast<int>(s.size()));
        break;
    }
    default:
        break;
    }
    // The text is complete by now; p points into the buffer and is invalid after this call for a
    // live value.
    DropBytesWhenLive();
    *pOut = text;
    return pOut;
}

// The characters themselves become the bytes, with no hexadecimal parsing: "41" stores 34 31, so
// the default output of GetText does not read back as the same value. No terminator is stored.
void CDmiOctetStringValue::SetText(const CString& text) {
    CByteArray bytes;
    bytes.SetSize(text.GetLength());
    if (text.GetLength() > 0) std::memcpy(bytes.GetData(), text.GetString(), static_cast<size_t>(text.GetLength()));
    SetBytes(bytes, nullptr);
}

void CDmiOctetStringValue::GetVariant(COleVariant* pOut) {
    // GetBytes passes ownership, so the array is deleted both after the assignment and when the
    // assignment throws.
    CByteArray* pBytes = GetBytes(nullptr);
    try {
        *pOut = *pBytes;  // VT_ARRAY | VT_UI1
    } catch (...) {
        delete pBytes;
        throw;
    }
    delete pBytes;
}

void CDmiOctetStringValue::SetVariant(VARIANT* pIn) {
    CByteArray bytes;
    // The type is compared as a whole, so an array passed by reference does not match and goes to
    // the text conversion below.
    if (pIn && pIn->vt == (VT_ARRAY | VT_UI1) && pIn->parray) {
        // The form GetVariant hands out: its bytes as they are.
        SAFEARRAY* psa = pIn->parray;
        // The start values describe an empty array, so n is 0 if the bounds cannot be fetched.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(psa, 1, &lo);
        SafeArrayGetUBound(psa, 1, &hi);
        void* pData = nullptr;
        // Both bounds are inclusive: 0 and 7 make 8 bytes.
        const INT_PTR n = hi >= lo ? static_cast<INT_PTR>(hi) - lo + 1 : 0;
        if (n > 0 && SUCCEEDED(SafeArrayAccessData(psa, &pData))) {
            bytes.SetSize(n);
            std::memcpy(bytes.GetData(), pData, static_cast<size_t>(n));
            SafeArrayUnaccessData(psa);
        }
    } else {
        COleVariant v;
        try {
            v.ChangeType(VT_BSTR, pIn);
        } catch (COleException* e) {
            // MFC exceptions are caught by pointer and must be deleted when they are not passed
            // on. The conversion's own code is replaced by E_FAIL, unlike in the integer and
            // display string classes.
            e->Delete();
            ThrowOleFail();
        }
        // The whole text (its length from the BSTR), as UTF-8 bytes.
        const std::string s = rwd::utf16_to_utf8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
        bytes.SetSize(static_cast<INT_PTR>(s.size()));
        if (!s.empty()) std::memcpy(bytes.GetData(), s.data(), s.size());
    }
    SetBytes(bytes, nullptr);
}

DmiDataType CDmiOctetStringValue::GetDataType() { return MIF_OCTETSTRING; }

// Reports the held bytes without reading the provider, so a live value gives 0 whatever its
// attribute contains.
DWORD CDmiOctetStringValue::GetSize() {
    if (!IsHeld() || !m_pBytes) return 0;
    return static_cast<DWORD>(m_pBytes->GetSize());
}

// TRUE gives the clone its buffer from the start, since CopyInfoTo is about to make it held.
CDmiAttributeValue* CDmiOctetStringValue::Clone() { return CloneOf(this, new CDmiOctetStringValue(TRUE)); }

BOOL CDmiOctetStringValue::CopyValueFrom(CDmiAttributeValue* pOther) {
    if (!pOther || pOther->GetDataType() != GetDataType()) return FALSE;
    auto* pSource = dynamic_cast<CDmiOctetStringValue*>(pOther);
    if (!pSource) return FALSE;
    // The copy from GetBytes is taken over as the new buffer. It is fetched before the old one is
    // deleted, so a failing read leaves the old bytes in place.
    CByteArray* pBytes = pSource->GetBytes(nullptr);
    delete m_pBytes;
    m_pBytes = pBytes;
    StoredByCaller();
    return TRUE;
}

// ---- Display strings and dates ----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDmiDisplayStringValue, CDmiAttributeValue)

CString CDmiDisplayStringValue::GetString(CDmiValueArray* pKeyList) {
    try {
        EnsureValue(pKeyList);
    } catch (...) {
        if (!IsHeld()) m_strValue.Empty();
        throw;
    }
    // The copy must be taken before the member is emptied; a live value keeps no text between
    // calls.
    CString copy = m_strValue;
    if (!IsHeld()) m_strValue.Empty();
    return copy;
}

// A live value holds the text just while the write runs and empties it on success and on failure
// alike; a held value stores it and returns early.
void CDmiDisplayStringValue::SetString(const CString& text, CDmiValueArray* pKeyList) {
    m_strValue = text;
    StoredByCaller();
    if (IsHeld()) return;
    try {
        WriteToProvider(pKeyList);
    } catch (...) {
        m_strValue.Empty();
        throw;
    }
    m_strValue.Empty();
}

// The mode is ignored, so a display string or a date has the same text in each form.
CString* CDmiDisplayStringValue::GetText(CString* pOut, ValueTextMode) {
    *pOut = GetString(nullptr);
    return pOut;
}

void CDmiDisplayStringValue::SetText(const CString& text) { SetString(text, nullptr); }

void CDmiDisplayStringValue::GetVariant(COleVariant* pOut) { *pOut = GetString(nullptr); }

void CDmiDisplayStringValue::SetVariant(VARIANT* pIn) {
    COleVariant v;
    v.ChangeType(VT_BSTR, pIn);  // its failure is thrown as COleException with the conversion's code
    // BstrToCString stops at the first zero character, whereas the octet string class takes the
    // full length of the BSTR.
    SetString(BstrToCString(v.bstrVal), nullptr);
}

DmiDataType CDmiDisplayStringValue::GetDataType() { return MIF_DISPLAYSTRING; }
// Counts the characters without a terminator and reads nothing. A live value has an empty member
// between calls and then gives 0.
DWORD CDmiDisplayStringValue::GetSize() { return static_cast<DWORD>(m_strValue.GetLength()); }
CDmiAttributeValue* CDmiDisplayStringValue::Clone() { return CloneOf(this, new CDmiDisplayStringValue()); }

BOOL CDmiDisplayStringValue::CopyValueFrom(CDmiAttributeValue* pOther) {
    if (!pOther || pOther->GetDataType() != GetDataType()) return FALSE;
    auto* pSource = dynamic_cast<CDmiDisplayStringValue*>(pOther);
    if (!pSource) return FALSE;
    m_strValue = pSource->GetString(nullptr);
    StoredByCaller();
    return TRUE;
}

IMPLEMENT_DYNAMIC(CDmiDateValue, CDmiDisplayStringValue)

DmiDataType CDmiDateValue::GetDataType() { return MIF_DATE; }
CDmiAttributeValue* CDmiDateValue::Clone() { return CloneOf(this, new CDmiDateValue()); }

// The date text is kept as given; it is brought to the 25 characters of a DMI date only when it is
// sent (DmiAccess_FillDataUnion).
void CDmiDateValue::SetString(const CString& text, CDmiValueArray* pKeyList) {
    CDmiDisplayStringValue::SetString(text, pKeyList);
}

// ---- 64-bit values ----------------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDmiInteger64Value, CDmiAttributeValue)

CDmiInteger64Value::CDmiInteger64Value() : m_dwLow(0), m_dwHigh(0) {}

// Both halves come from the same read, so they belong together. Either pointer may be null if the
// caller needs just the other half.
void CDmiInteger64Value::GetValue64(DWORD* pLow, DWORD* pHigh, CDmiValueArray* pKeyList) {
    EnsureValue(pKeyList);
    if (pLow) *pLow = m_dwLow;
    if (pHigh) *pHigh = m_dwHigh;
}

void CDmiInteger64Value::SetValue64(DWORD low, DWORD high, CDmiValueArray* pKeyList) {
    m_dwLow = low;
    m_dwHigh = high;
    StoredByCaller();
    if (!IsHeld()) WriteToProvider(pKeyList);
}

CString* CDmiInteger64Value::GetText(CString* pOut, ValueTextMode mode) {
    DWORD low = 0, high = 0;
    GetValue64(&low, &high, nullptr);
    char buf[DMI_INT64_TEXT_SIZE] = {};
    CString text;
    if (mode == TextDefault) {
        // The signed and unsigned classes share this code and the same bits; GetDataType picks the
        // reading. All 64 bits set mean -1 for one and 18446744073709551615 for the other. Modes
        // other than default and hexadecimal give the empty text.
        if (GetDataType() == MIF_COUNTER64)
            UInt64ToDecimal(low, high, buf);
        else
            Int64ToDecimal(low, high, buf);
        text = buf;
    } else if (mode == TextHex) {
        // The low half is padded to eight digits once a high half precedes it: high 1 and low 0x2a
        // give "0x10000002a", where unpadded digits would read as 0x12a.
        if (high != 0)
            text.Format("0x%x%08x", static_cast<unsigned>(high), static_cast<unsigned>(low));
        else
            text.Format("0x%x", static_cast<unsigned>(low));
    }
    *pOut = text;
    return pOut;
}

void CDmiInteger64Value::SetText(const CString& text) {
    // The parsers get an upper-case copy, so "0xff" reaches them as "0XFF".
    CString upper = text;
    upper.MakeUpper();
    DWORD low = 0, high = 0;
    const BOOL ok = GetDataType() == MIF_COUNTER64 ? ParseUInt64(upper.GetString(), low, high)
                                                   : ParseInt64(upper.GetString(), low, high);
    if (!ok) ThrowOleFail();
    SetValue64(low, high, nullptr);
}

void CDmiInteger64Value::GetVariant(COleVariant* pOut) {
    DWORD low = 0, high = 0;
    GetValue64(&low, &high, nullptr);
    CByteArray bytes;
    bytes.SetSize(8);
    // The bytes run from the lowest to the highest, low half first: low 0x04030201 gives 01 02 03
    // 04, then the four bytes of high. SetVariant puts them together in the same order, so both
    // must change together.
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<BYTE>(low >> (8 * i));
        bytes[4 + i] = static_cast<BYTE>(high >> (8 * i));
    }
    *pOut = bytes;
}

void CDmiInteger64Value::SetVariant(VARIANT* pIn) {
    if (!pIn) return;
    const VARTYPE vt = pIn->vt;
    if (vt & VT_ARRAY) {
        // By reference the VARIANT holds a pointer to the array pointer, which may itself be null.
        SAFEARRAY* psa = (vt & VT_BYREF) ? (pIn->pparray ? *pIn->pparray : nullptr) : pIn->parray;
        // The zeros fill up a short array: the two bytes 34 12 give low 0x1234 and high 0.
        BYTE b[8] = {};
        if (psa) {
            // The element count over every dimension.
            ULONG count = 1;
            const UINT dims = SafeArrayGetDim(psa);
            // Without this the product would keep its start value 1 and a byte would be copied
            // from an array that has no dimensions.
            if (dims == 0) count = 0;
            for (UINT d = 1; d <= dims; ++d) {
                LONG lo = 0, hi = -1;
                SafeArrayGetLBound(psa, d, &lo);
                SafeArrayGetUBound(psa, d, &hi);
                count *= hi >= lo ? static_cast<ULONG>(hi - lo + 1) : 0;
            }
            // Anything past the eighth byte is ignored, which also keeps the copy inside b.
            const ULONG n = count < 8 ? count : 8;
            void* pData = nullptr;
            if (n > 0 && SUCCEEDED(SafeArrayAccessData(psa, &pData))) {
                std::memcpy(b, pData, n);
                SafeArrayUnaccessData(psa);
            }
        }
        // The top byte is widened to DWORD before the shift, because shifting 0x80 or more by 24
        // bits does not fit a signed int.
        const DWORD low = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24);
        const DWORD high = b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<DWORD>(b[7]) << 24);
        SetValue64(low, high, nullptr);
        return;
    }
    // The whole type is compared, so a scalar passed by reference lands in the default branch.
    switch (vt) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8: {
        COleVariant v;
        // Numbers take the way through text, so the parser in SetText applies the range check of
        // the signed or unsigned class. A failing conversion throws its own code, a failing parse
        // E_FAIL.
        v.ChangeType(VT_BSTR, pIn);
        SetText(BstrToCString(v.bstrVal));
        break;
    }
    case VT_BSTR:
        SetText(BstrToCString(pIn->bstrVal));
        break;
    default:
        break;  // any other type changes nothing
    }
}

DmiDataType CDmiInteger64Value::GetDataType() { return MIF_INTEGER64; }
DWORD CDmiInteger64Value::GetSize() { return 8; }
CDmiAttributeValue* CDmiInteger64Value::Clone() { return CloneOf(this, new CDmiInteger64Value()); }

BOOL CDmiInteger64Value::CopyValueFrom(CDmiAttributeValue* pOther) {
    if (!pOther || pOther->GetDataType() != GetDataType()) return FALSE;
    auto* pSource = dynamic_cast<CDmiInteger64Value*>(pOther);
    if (!pSource) return FALSE;
    DWORD low = 0, high = 0;
    // The source is read into locals first; if that throws, neither half of this value has
    // changed.
    pSource->GetValue64(&low, &high, nullptr);
    m_dwLow = low;
    m_dwHigh = high;
    StoredByCaller();
    return TRUE;
}

IMPLEMENT_DYNAMIC(CDmiCounter64Value, CDmiInteger64Value)

// The text forms differ from the signed class only in mode 0 and in the parse; the base class asks
// GetDataType.
CString* CDmiCounter64Value::GetText(CString* pOut, ValueTextMode mode) {
    return CDmiInteger64Value::GetText(pOut, mode);
}
void CDmiCounter64Value::SetText(const CString& text) { CDmiInteger64Value::SetText(text); }
DmiDataType CDmiCounter64Value::GetDataType() { return MIF_COUNTER64; }
CDmiAttributeValue* CDmiCounter64Value::Clone() { return CloneOf(this, new CDmiCounter64Value()); }

// ---- CDmiValueArray ----------------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDmiValueArray, CDmiNodeArray)

CDmiNodeArray* CDmiValueArray::CreateEmpty() { return new CDmiValueArray(); }

// A duplicate gets clones of the values rather than sharing the same objects.
CDmiObColl* CDmiValueArray::Duplicate() { return CloneValues(); }

// Returns the number of slots visited, not of clones added: three slots with one empty give 3
// while two values are added. Clones are appended to what pTarget already contains.
INT_PTR CDmiValueArray::CopyValuesTo(CDmiValueArray* pTarget) {
    INT_PTR i = 0;
    for (; i < GetCount(); ++i) {
        Ref<CDmiAttributeValue> source = Ref<CDmiAttributeValue>::Adopt(static_cast<CDmiAttributeValue*>(GetAt(i, TRUE)));
        if (!source) continue;
        Ref<CDmiAttributeValue> clone = Ref<CDmiAttributeValue>::Adopt(source->Clone());
        // A held source has data to copy, and a recorded error in it is thrown here. Copying from
        // a live one would start a provider read, so its clone keeps the start value, such as 0 or
        // an empty text.
        if (source->IsHeld()) clone->CopyValueFrom(source.get());
        pTarget->Add(clone.get());
    }
    return i;
}

CDmiValueArray* CDmiValueArray::CloneValues() {
    // If copying throws partway, the Ref releases the unfinished array with it.
    Ref<CDmiValueArray> copy = Ref<CDmiValueArray>::Adopt(new CDmiValueArray());
    CopyValuesTo(copy.get());
    return copy.release();
}

// The bounds test and the borrowed pointer under one taking of the array's mutex.
CDmiAttributeValue* CDmiValueArray::ValueAt(INT_PTR nIndex) { return static_cast<CDmiAttributeValue*>(NodeAt(nIndex)); }

// ---- BstrToCString ------------------------------------------------------------------------------------------------

CString BstrToCString(BSTR bstr) {
    if (!bstr) return CString();
    const UINT len = SysStringLen(bstr);
    // Two limits apply, the stored length and the first zero character: a BSTR of five units "AB",
    // zero, "CD" ends at n = 2 and gives "AB".
    UINT n = 0;
    while (n < len && bstr[n] != 0) ++n;
    // The UTF-8 form can be longer than n, as a character like é is one unit in the BSTR but two
    // bytes here, so the CString takes its length from s.
    const std::string s = rwd::utf16_to_utf8(std::u16string_view(bstr, n));
    return CString(s.data(), static_cast<int>(s.size()));
}
