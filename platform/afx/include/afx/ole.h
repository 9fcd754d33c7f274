// The class library's OLE value classes over the COM runtime's automation types: COleVariant (a
// VARIANT that owns its value), COleSafeArray (a VARIANT that owns an array), AfxCheckError, and the
// archive form of a VARIANT.
//
// Decisions:
// - Failures throw: a failed runtime call as COleException with the runtime's status (E_OUTOFMEMORY
//   as CMemoryException, as AfxCheckError does). On failure the object keeps the value it had.
// - The platform's long is 32 bits: members that take a `long` there take LONG here. The host's long
//   is 64 bits, so COleVariant(long) is a VT_I8 value (as LONGLONG, long long); LONG (int) gives
//   VT_I4.
// - Text: narrow arguments are UTF-8 and become UTF-16 BSTRs (the class library's VT_BSTRT, the
//   "ANSI BSTR", is not made: a vtSrc other than VT_BSTR is refused with CInvalidArgException).
// - Comparison (operator==): equal types and equal values. Strings compare exactly, by length and
//   content (embedded zeros count); interfaces by pointer; arrays by element type, bounds and
//   elements; VT_BYREF values by the address they hold; VT_EMPTY and VT_NULL equal their own kind.
// - The archive form of a VARIANT is its type word (16 bits) and then its value as the archive stores
//   numbers: VT_EMPTY and VT_NULL nothing more; VT_BOOL, VT_I2, VT_UI2 2 bytes; VT_I1, VT_UI1 1;
//   VT_I4, VT_UI4, VT_INT, VT_UINT, VT_ERROR, VT_R4 4; VT_I8, VT_UI8, VT_R8, VT_DATE 8; VT_CY its
//   low 32 bits then its high 32 bits. A VT_BSTR is stored as a 32-bit byte length and that many
//   bytes of its UTF-8 form (the class library stores the ANSI form; UTF-8 is the ANSI code page
//   here); loading converts back to UTF-16 (a malformed sequence becomes U+FFFD). A VT_BYREF value is
//   stored as the value it points at. Arrays, interfaces, VT_VARIANT and unknown types are refused
//   with CArchiveException badClass on store and on load (the type word is consumed); a byte length
//   past INT_MAX is badIndex, data that ends early endOfFile. A string is read in pieces, so a
//   length the data does not hold costs no more memory than the data.
#pragma once

#include <type_traits>

#include "afx/archive.h"
#include "afx/collections.h"
#include "afx/exception.h"
#include "afx/string.h"
#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/safearray.h"
#include "com/variant.h"

using LPCVARIANT = const VARIANT*;
using LPCSAFEARRAY = const SAFEARRAY*;

static_assert(sizeof(long) == 8 && std::is_same_v<LONG, int>,
              "COleVariant's overloads assume a 64-bit host long and a LONG of int");

// Nothing for a success code; CMemoryException for E_OUTOFMEMORY; else COleException with sc.
void AfxCheckError(SCODE sc);

class COleVariant : public VARIANT {
public:
    COleVariant();  // VT_EMPTY
    COleVariant(const VARIANT& varSrc);  // a deep copy (VariantCopy)
    COleVariant(LPCVARIANT pSrc);        // NULL: VT_EMPTY
    COleVariant(const COleVariant& varSrc);
    COleVariant(COleVariant&& varSrc) noexcept;  // takes the value; varSrc is left VT_EMPTY
    // VT_BSTR of the UTF-8 text (NULL: a NULL BSTR, the empty text). vtSrc must be VT_BSTR.
    COleVariant(LPCSTR lpszSrc);
    COleVariant(LPCSTR lpszSrc, VARTYPE vtSrc);
    COleVariant(const CString& strSrc);
    COleVariant(BYTE nSrc);                                // VT_UI1
    COleVariant(short nSrc, VARTYPE vtSrc = VT_I2);        // VT_I2, or VT_BOOL (non-zero: VARIANT_TRUE)
    COleVariant(LONG lSrc, VARTYPE vtSrc = VT_I4);         // VT_I4, VT_INT, VT_ERROR, or VT_BOOL
    COleVariant(ULONG ulSrc, VARTYPE vtSrc = VT_UI4);      // VT_UI4 or VT_UINT
    COleVariant(long llSrc);                               // VT_I8 (the host's long)
    COleVariant(long long llSrc);                          // VT_I8
    COleVariant(unsigned long ullSrc);                     // VT_UI8 (the host's unsigned long)
    COleVariant(unsigned long long ullSrc);                // VT_UI8
    COleVariant(float fltSrc);                             // VT_R4
    COleVariant(double dblSrc);                            // VT_R8
    COleVariant(const CByteArray& arrSrc);                 // VT_ARRAY | VT_UI1, lower bound 0
    ~COleVariant();

    COleVariant& operator=(const VARIANT& varSrc);
    COleVariant& operator=(LPCVARIANT pSrc);
    COleVariant& operator=(const COleVariant& varSrc);
    COleVariant& operator=(COleVariant&& varSrc);  // throws, as Clear, when the old value cannot go
    COleVariant& operator=(LPCSTR lpszSrc);
    COleVariant& operator=(const CString& strSrc);
    COleVariant& operator=(BYTE nSrc);
    // A VT_BOOL value stays VT_BOOL (non-zero: VARIANT_TRUE); else the value becomes VT_I2.
    COleVariant& operator=(short nSrc);
    // A VT_INT, VT_ERROR or VT_BOOL value keeps its type (VT_BOOL: non-zero is VARIANT_TRUE); else
    // the value becomes VT_I4. The other assignments of numbers keep VT_UI4/VT_UINT for ULONG and
    // otherwise make the type of their argument.
    COleVariant& operator=(LONG lSrc);
    COleVariant& operator=(ULONG ulSrc);
    COleVariant& operator=(long llSrc);
    COleVariant& operator=(long long llSrc);
    COleVariant& operator=(unsigned long ullSrc);
    COleVariant& operator=(unsigned long long ullSrc);
    COleVariant& operator=(float fltSrc);
    COleVariant& operator=(double dblSrc);
    COleVariant& operator=(const CByteArray& arrSrc);

    bool operator==(const VARIANT& varSrc) const;
    bool operator==(const COleVariant& varSrc) const { return *this == static_cast<const VARIANT&>(varSrc); }
    bool operator==(LPCVARIANT pSrc) const;  // NULL equals nothing
    bool operator!=(const VARIANT& varSrc) const { return !(*this == varSrc); }
    bool operator!=(LPCVARIANT pSrc) const { return !(*this == pSrc); }

    operator LPVARIANT() { return this; }
    operator LPCVARIANT() const { return this; }

    // Frees the value (VariantClear) and leaves VT_EMPTY; throws when the runtime refuses (an array
    // that is locked: DISP_E_ARRAYISLOCKED).
    void Clear();
    // Changes pSrc (NULL: this value) to vartype into this value with VariantChangeType (in the C
    // locale). Failure: COleException with the conversion's status (DISP_E_TYPEMISMATCH,
    // DISP_E_OVERFLOW ...), this value unchanged.
    void ChangeType(VARTYPE vartype, LPVARIANT pSrc = nullptr);
    // Takes varSrc's value without copying (this value is cleared first); varSrc becomes VT_EMPTY.
    void Attach(VARIANT& varSrc);
    // Hands the value over to the caller, who must clear it; this becomes VT_EMPTY.
    VARIANT Detach();
    // VT_BSTR of the UTF-8 text; vtSrc must be VT_BSTR.
    void SetString(LPCSTR lpszSrc, VARTYPE vtSrc);
};
static_assert(sizeof(COleVariant) == sizeof(VARIANT));

// A VARIANT of type VT_ARRAY | element type that owns its SAFEARRAY.
//
// Decisions:
// - A VARIANT that is not an array, given to a constructor, an assignment or Attach, throws
//   COleException DISP_E_TYPEMISMATCH. An operation on a COleSafeArray that holds no array throws
//   COleException E_INVALIDARG (GetDim and GetElemSize answer 0).
// - Create and CreateOneDim make the new array before they let go of the old one, so a failure keeps
//   the old array. An element type the runtime's arrays do not take: DISP_E_BADVARTYPE; no
//   dimensions: E_INVALIDARG; an array too large: CMemoryException.
// - CreateOneDim with source data copies it element by element with the runtime's copy: BSTRs are
//   duplicated, interfaces gain a reference, VARIANTs are copied, so the caller keeps its values
//   (the class library copies the bytes, which would leave two owners of each string).
// - ResizeOneDim keeps the lower bound (the class library puts it back to 0) and refuses an array
//   of more than one dimension (E_INVALIDARG). Redim changes the last dimension (the runtime's rule).
// - Indices are LONG, one per dimension, first dimension first (the runtime's order).
// - The destructor releases locks still held through AccessData or Lock and frees the array.
class COleSafeArray : public VARIANT {
public:
    COleSafeArray();  // VT_EMPTY: no array
    COleSafeArray(const SAFEARRAY& saSrc, VARTYPE vtSrc);  // a copy of the array
    COleSafeArray(LPCSAFEARRAY pSrc, VARTYPE vtSrc);
    COleSafeArray(const COleSafeArray& saSrc);
    COleSafeArray(const VARIANT& varSrc);
    COleSafeArray(LPCVARIANT pSrc);
    COleSafeArray(const COleVariant& varSrc);
    ~COleSafeArray();

    COleSafeArray& operator=(const COleSafeArray& saSrc);
    COleSafeArray& operator=(const VARIANT& varSrc);
    COleSafeArray& operator=(LPCVARIANT pSrc);
    COleSafeArray& operator=(const COleVariant& varSrc);

    bool operator==(const SAFEARRAY& saSrc) const;
    bool operator==(LPCSAFEARRAY pSrc) const;
    bool operator==(const COleSafeArray& saSrc) const;
    bool operator==(const VARIANT& varSrc) const;
    bool operator==(LPCVARIANT pSrc) const;
    bool operator==(const COleVariant& varSrc) const;
    template <class T>
    bool operator!=(const T& other) const {
        return !(*this == other);
    }

    operator LPVARIANT() { return this; }
    operator LPCVARIANT() const { return this; }

    void Attach(VARIANT& varSrc);
    VARIANT Detach();
    void Clear();  // frees the array; VT_EMPTY

    // rgElements: the count of each dimension, lower bounds 0.
    void Create(VARTYPE vtSrc, DWORD dwDims, const DWORD* rgElements);
    void Create(VARTYPE vtSrc, DWORD dwDims, const SAFEARRAYBOUND* rgsabounds);
    // A one-dimensional array of dwElements, lower bound nLBound; pvSrcData (when given) holds
    // dwElements elements of the type, copied in.
    void CreateOneDim(VARTYPE vtSrc, DWORD dwElements, const void* pvSrcData = nullptr, LONG nLBound = 0);
    DWORD GetOneDimSize();
    void ResizeOneDim(DWORD dwElements);
    void Redim(const SAFEARRAYBOUND* psaboundNew);

    DWORD GetDim();
    DWORD GetElemSize();
    // dwDim is 1-based (DISP_E_BADINDEX outside 1..GetDim()).
    void GetLBound(DWORD dwDim, LONG* pLBound);
    void GetUBound(DWORD dwDim, LONG* pUBound);
    // As SafeArrayGetElement / SafeArrayPutElement: Get copies out (the caller frees a BSTR, releases
    // an interface, clears a VARIANT); Put copies in. A BSTR or an interface is passed to Put as the
    // value itself, anything else by its address. DISP_E_BADINDEX for an index outside the bounds.
    void GetElement(const LONG* rgIndices, void* pvData);
    void PutElement(const LONG* rgIndices, const void* pvData);
    void PtrOfIndex(const LONG* rgIndices, void** ppvData);
    void AccessData(void** ppvData);
    void UnaccessData();
    void Lock();
    void Unlock();
    void Copy(LPSAFEARRAY* ppsa);  // a new copy of the array for the caller
    void Destroy();                // as Clear

    DWORD m_dwElementSize;
    DWORD m_dwDims;

private:
    void take_copy(const VARIANT& varSrc);
    void adopt(SAFEARRAY* psa, VARTYPE vtElements);
    SAFEARRAY* array_or_throw() const;
    void update_shape();
};

namespace rwd::afx {
// The other half of COleDispatchException::Process, for a caller of IDispatch::Invoke that got
// DISP_E_EXCEPTION: runs the record's pfnDeferredFillIn (when set), then throws a new
// COleDispatchException with the record's wCode, scode (as m_scError), description, source, help
// file and help context (taken as they are, no base added). The record's strings are freed and set
// to NULL: the exception holds their text. NULL: CInvalidArgException.
[[noreturn]] void throw_dispatch_exception(EXCEPINFO* pInfo);
}  // namespace rwd::afx

// The archive form of a VARIANT (see the top of this header).
CArchive& operator<<(CArchive& ar, const COleVariant& varSrc);
CArchive& operator>>(CArchive& ar, COleVariant& varSrc);
