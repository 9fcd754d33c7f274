// COleVariant, AfxCheckError, the comparison of VARIANTs and the archive form of a VARIANT.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "afx/ole.h"
#include "ole_internal.h"

namespace {

// Gives the VARIANT type a C++ owner, with comparison and an archive form. Values that need
// memory, such as strings, byte arrays and copies, are built completely first and then swapped in
// by install, while plain numbers are written in place once the old value is cleared. Failed COM
// calls pass through AfxCheckError and become exceptions. The comparison functions call each other
// for arrays of variants. In an archive a value is a type word followed by its data, and reading
// fills a separate variant that replaces the target only when it is complete.
constexpr size_t kStringPiece = 64 * 1024;  // a stored string is read in pieces of this size

VARIANT empty_variant() {
    VARIANT v;
    VariantInit(&v);
    return v;
}

// A new BSTR of the UTF-8 text; NULL text gives a NULL BSTR (the empty text).
BSTR make_bstr(LPCSTR psz, size_t n) {
    if (psz == nullptr) return nullptr;
    BSTR b = rwd::com::bstr_from_utf8(std::string_view(psz, n));
    if (b == nullptr) AfxThrowMemoryException();
    return b;
}

// The length is passed in, so text whose length is already known is not measured again.
VARIANT bstr_variant(LPCSTR psz, size_t n) {
    VARIANT v = empty_variant();
    v.bstrVal = make_bstr(psz, n);
    v.vt = VT_BSTR;
    return v;
}

VARIANT bstr_variant(LPCSTR psz) { return bstr_variant(psz, psz != nullptr ? std::strlen(psz) : 0); }

VARIANT byte_array_variant(const CByteArray& arr) {
    INT_PTR n = arr.GetSize();
    // A SAFEARRAY counts its elements in 32 bits; without this test the cast below would cut a
    // larger size down without notice.
    if (static_cast<ULONGLONG>(n) > 0xFFFFFFFFu) AfxThrowMemoryException();
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
    if (psa == nullptr) AfxThrowMemoryException();
    // An empty array may have no data pointer, so nothing is copied for it.
    if (n > 0) std::memcpy(psa->pvData, arr.GetData(), static_cast<size_t>(n));
    VARIANT v = empty_variant();
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = psa;
    return v;
}

// Puts fresh in place of what target holds. When the old value cannot be freed, fresh is freed and
// the failure thrown; target keeps its value.
void install(VARIANT& target, VARIANT fresh) {
    HRESULT hr = VariantClear(&target);
    if (FAILED(hr)) {
        VariantClear(&fresh);
        AfxCheckError(hr);
    }
    // Ownership passes with the plain assignment, so neither this function nor its caller may
    // clear fresh afterwards.
    target = fresh;
}

void check_bstr_type(VARTYPE vtSrc) {
    if (vtSrc != VT_BSTR) AfxThrowInvalidArgException();  // the ANSI form VT_BSTRT is not made
}

bool bstrs_equal(BSTR a, BSTR b) {
    // Lengths are taken in bytes, so zeros inside the text are compared too. A NULL BSTR has
    // length 0 and therefore equals an empty one.
    UINT n = SysStringByteLen(a);
    if (n != SysStringByteLen(b)) return false;
    return n == 0 || std::memcmp(a, b, n) == 0;
}

bool elements_equal(VARTYPE vt, const void* a, const void* b, ULONG size) {
    switch (vt) {
    case VT_BSTR: {
        // The slot holds a pointer to the text, which is taken out first so that the texts are
        // compared and not their addresses.
        BSTR x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return bstrs_equal(x, y);
    }
    // Goes back through variants_equal, so arrays nested inside variants are compared by content
    // at every depth.
    case VT_VARIANT: return rwd::afx::variants_equal(*static_cast<const VARIANT*>(a), *static_cast<const VARIANT*>(b));
    // Floating-point elements are compared bit by bit here: 0.0 and -0.0 differ as array elements,
    // although variants_equal takes them as equal when each stands alone.
    default: return std::memcmp(a, b, size) == 0;  // numbers, and interfaces by pointer
    }
}

}  // namespace

bool rwd::afx::arrays_equal(SAFEARRAY* a, SAFEARRAY* b) {
    // Covers two null pointers as well, so past the next line both arrays exist.
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    VARTYPE ta = VT_EMPTY, tb = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(a, &ta)) || FAILED(SafeArrayGetVartype(b, &tb)) || ta != tb) return false;
    if (a->cDims != b->cDims || a->cbElements != b->cbElements) return false;
    size_t n = 1;
    for (USHORT d = 0; d < a->cDims; ++d) {
        // Bounds count as well as sizes: three elements over 0..2 are not equal to the same three
        // over 1..3.
        if (a->rgsabound[d].cElements != b->rgsabound[d].cElements || a->rgsabound[d].lLbound != b->rgsabound[d].lLbound)
            return false;
        // Sizes 3 and 4 give 12 elements. A dimension of size 0 makes n zero, so two such arrays
        // of the same shape are equal without a look at the data.
        n *= a->rgsabound[d].cElements;
    }
    const auto* pa = static_cast<const BYTE*>(a->pvData);
    const auto* pb = static_cast<const BYTE*>(b->pvData);
    // Since the shapes are the same, the elements can be paired in memory order without working
    // out indices.
    for (size_t i = 0; i < n; ++i) {
        if (!elements_equal(ta, pa + i * a->cbElements, pb + i * b->cbElements, a->cbElements)) return false;
    }
    return true;
}

// Used by the destructors, which must not throw, so it ends with an empty variant whatever
// happens.
void rwd::afx::force_clear(VARIANT* v) {
    if (VariantClear(v) == S_OK) return;
    // A locked array cannot be freed, so its locks are undone before the second try. An array by
    // reference is left out because it belongs to someone else.
    if ((v->vt & VT_ARRAY) != 0 && (v->vt & VT_BYREF) == 0 && v->parray != nullptr) {
        while (v->parray->cLocks > 0) SafeArrayUnlock(v->parray);
        if (VariantClear(v) == S_OK) return;
    }
    VariantInit(v);  // an unknown type: nothing can be freed
}

void AfxCheckError(SCODE sc) {
    // Success codes other than S_OK, such as S_FALSE, are not negative and pass as well.
    if (sc >= 0) return;
    // Lack of memory has its own exception class, so handlers can tell it from other OLE failures.
    if (sc == E_OUTOFMEMORY) AfxThrowMemoryException();
    AfxThrowOleException(sc);
}

namespace rwd::afx {

bool variants_equal(const VARIANT& a, const VARIANT& b) {
    // Nothing is converted: 5 as VT_I4 and 5 as VT_INT are different values here.
    if (a.vt != b.vt) return false;
    // References are equal only when they point to the same place; the values there are not read.
    if ((a.vt & VT_BYREF) != 0) return a.byref == b.byref;
    if ((a.vt & VT_ARRAY) != 0) return rwd::afx::arrays_equal(a.parray, b.parray);
    switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_I1:
    // Signed and unsigned types of one width share their bytes in the union, and the types already
    // match, so one member serves both.
    case VT_UI1: return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return a.iVal == b.iVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR: return a.lVal == b.lVal;
    case VT_R4: return a.fltVal == b.fltVal;
    case VT_R8:
    case VT_DATE: return a.dblVal == b.dblVal;
    case VT_I8:
    case VT_UI8:
    case VT_CY: return a.llVal == b.llVal;
    case VT_BSTR: return bstrs_equal(a.bstrVal, b.bstrVal);
    case VT_UNKNOWN:
    case VT_DISPATCH: return a.punkVal == b.punkVal;
    // A type not listed above, such as VT_DECIMAL, is unequal even to itself.
    default: return false;
    }
}

}  // namespace rwd::afx

// ---- construction -----------------------------------------------------------------------------

COleVariant::COleVariant() { VariantInit(this); }

COleVariant::COleVariant(const VARIANT& varSrc) {
    // VariantCopy first clears its target, which must therefore hold a valid type and not leftover
    // memory.
    VariantInit(this);
    AfxCheckError(VariantCopy(this, &varSrc));
}

COleVariant::COleVariant(LPCVARIANT pSrc) {
    VariantInit(this);
    if (pSrc != nullptr) AfxCheckError(VariantCopy(this, pSrc));
}

COleVariant::COleVariant(const COleVariant& varSrc) : COleVariant(static_cast<const VARIANT&>(varSrc)) {}

// Takes over the contents without copying and empties the source, so that its destructor has
// nothing to free.
COleVariant::COleVariant(COleVariant&& varSrc) noexcept {
    static_cast<VARIANT&>(*this) = varSrc;
    VariantInit(&varSrc);
}

COleVariant::COleVariant(LPCSTR lpszSrc) : VARIANT(bstr_variant(lpszSrc)) {}

COleVariant::COleVariant(LPCSTR lpszSrc, VARTYPE vtSrc) {
    VariantInit(this);
    // Tested before the string is made, so a refused type allocates nothing.
    check_bstr_type(vtSrc);
    static_cast<VARIANT&>(*this) = bstr_variant(lpszSrc);
}

COleVariant::COleVariant(const CString& strSrc)
    : VARIANT(bstr_variant(strSrc, static_cast<size_t>(strSrc.GetLength()))) {}

COleVariant::COleVariant(BYTE nSrc) {
    VariantInit(this);
    vt = VT_UI1;
    bVal = nSrc;
}

COleVariant::COleVariant(short nSrc, VARTYPE vtSrc) {
    VariantInit(this);
    if (vtSrc == VT_BOOL) {
        // VARIANT_TRUE is -1, not 1, so any non-zero number is turned into it: 5 is stored as -1.
        boolVal = nSrc != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (vtSrc == VT_I2) {
        iVal = nSrc;
    } else {
        AfxThrowInvalidArgException();
    }
    // The type is set only after the value has been accepted; the branch above has thrown for any
    // other type.
    vt = vtSrc;
}

COleVariant::COleVariant(LONG lSrc, VARTYPE vtSrc) {
    VariantInit(this);
    switch (vtSrc) {
    case VT_BOOL: boolVal = lSrc != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_ERROR: scode = lSrc; break;
    case VT_I4:
    case VT_INT: lVal = lSrc; break;
    default: AfxThrowInvalidArgException();
    }
    vt = vtSrc;
}

COleVariant::COleVariant(ULONG ulSrc, VARTYPE vtSrc) {
    VariantInit(this);
    if (vtSrc != VT_UI4 && vtSrc != VT_UINT) AfxThrowInvalidArgException();
    ulVal = ulSrc;
    vt = vtSrc;
}

// long and LONG are separate overloads: this one stores 64 bits as VT_I8, the LONG one stores 32
// bits.
COleVariant::COleVariant(long llSrc) {
    VariantInit(this);
    vt = VT_I8;
    llVal = llSrc;
}

COleVariant::COleVariant(long long llSrc) : COleVariant(static_cast<long>(llSrc)) {}

COleVariant::COleVariant(unsigned long ullSrc) {
    VariantInit(this);
    vt = VT_UI8;
    ullVal = ullSrc;
}

COleVariant::COleVariant(unsigned long long ullSrc) : COleVariant(static_cast<unsigned long>(ullSrc)) {}

COleVariant::COleVariant(float fltSrc) {
    VariantInit(this);
    vt = VT_R4;
    fltVal = fltSrc;
}

COleVariant::COleVariant(double dblSrc) {
    VariantInit(this);
    vt = VT_R8;
    dblVal = dblSrc;
}

COleVariant::COleVariant(const CByteArray& arrSrc) : VARIANT(byte_array_variant(arrSrc)) {}

COleVariant::~COleVariant() { rwd::afx::force_clear(this); }

// ---- assignment -------------------------------------------------------------------------------

COleVariant& COleVariant::operator=(const VARIANT& varSrc) {
    if (&varSrc == this) return *this;
    // Copying before clearing keeps the old value when the copy fails, and also allows varSrc to
    // lie inside the array that this object is about to free.
    VARIANT fresh = empty_variant();
    AfxCheckError(VariantCopy(&fresh, &varSrc));
    install(*this, fresh);
    return *this;
}

COleVariant& COleVariant::operator=(LPCVARIANT pSrc) {
    if (pSrc == nullptr) {
        // A null pointer means an empty value here, not an error.
        Clear();
        return *this;
    }
    return *this = *pSrc;
}

// The cast picks the VARIANT overload; without it this operator would call itself without end.
COleVariant& COleVariant::operator=(const COleVariant& varSrc) { return *this = static_cast<const VARIANT&>(varSrc); }

COleVariant& COleVariant::operator=(COleVariant&& varSrc) {
    if (&varSrc == this) return *this;
    // Can throw when the old value is a locked array; the source has not been touched by then and
    // keeps its value.
    Clear();
    static_cast<VARIANT&>(*this) = varSrc;
    VariantInit(&varSrc);
    return *this;
}

COleVariant& COleVariant::operator=(LPCSTR lpszSrc) {
    // The new string is made before the old value goes, so a lack of memory leaves this object
    // unchanged.
    install(*this, bstr_variant(lpszSrc));
    return *this;
}

COleVariant& COleVariant::operator=(const CString& strSrc) {
    install(*this, bstr_variant(strSrc, static_cast<size_t>(strSrc.GetLength())));
    return *this;
}

COleVariant& COleVariant::operator=(BYTE nSrc) {
    // A variant that is already VT_UI1 owns nothing and can be overwritten. Any other type is
    // cleared first, because writing over the union would lose a pointer that still has to be
    // freed.
    if (vt != VT_UI1) {
        Clear();
        vt = VT_UI1;
    }
    bVal = nSrc;
    return *this;
}

COleVariant& COleVariant::operator=(short nSrc) {
    // A variant that is already VT_BOOL stays one: assigning 5 to it stores VARIANT_TRUE, while
    // assigning 5 to a string makes it VT_I2.
    if (vt != VT_I2 && vt != VT_BOOL) {
        Clear();
        vt = VT_I2;
    }
    if (vt == VT_BOOL)
        boolVal = nSrc != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    else
        iVal = nSrc;
    return *this;
}

COleVariant& COleVariant::operator=(LONG lSrc) {
    // Each of these four types is kept as it is, so the result's type depends on what the variant
    // held before; the rest become VT_I4.
    if (vt != VT_I4 && vt != VT_INT && vt != VT_ERROR && vt != VT_BOOL) {
        Clear();
        vt = VT_I4;
    }
    if (vt == VT_BOOL)
        boolVal = lSrc != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    else
        lVal = lSrc;  // scode shares lVal's place
    return *this;
}

COleVariant& COleVariant::operator=(ULONG ulSrc) {
    if (vt != VT_UI4 && vt != VT_UINT) {
        Clear();
        vt = VT_UI4;
    }
    ulVal = ulSrc;
    return *this;
}

COleVariant& COleVariant::operator=(long llSrc) {
    if (vt != VT_I8) {
        Clear();
        vt = VT_I8;
    }
    llVal = llSrc;
    return *this;
}

COleVariant& COleVariant::operator=(long long llSrc) { return *this = static_cast<long>(llSrc); }

COleVariant& COleVariant::operator=(unsigned long ullSrc) {
    if (vt != VT_UI8) {
        Clear();
        vt = VT_UI8;
    }
    ullVal = ullSrc;
    return *this;
}

COleVariant& COleVariant::operator=(unsigned long long ullSrc) { return *this = static_cast<unsigned long>(ullSrc); }

COleVariant& COleVariant::operator=(float fltSrc) {
    if (vt != VT_R4) {
        Clear();
        vt = VT_R4;
    }
    fltVal = fltSrc;
    return *this;
}

COleVariant& COleVariant::operator=(double dblSrc) {
    if (vt != VT_R8) {
        Clear();
        vt = VT_R8;
    }
    dblVal = dblSrc;
    return *this;
}

COleVariant& COleVariant::operator=(const CByteArray& arrSrc) {
    install(*this, byte_array_variant(arrSrc));
    return *this;
}

// ---- the rest ---------------------------------------------------------------------------------

bool COleVariant::operator==(const VARIANT& varSrc) const { return rwd::afx::variants_equal(*this, varSrc); }

bool COleVariant::operator==(LPCVARIANT pSrc) const { return pSrc != nullptr && *this == *pSrc; }

void COleVariant::Clear() { AfxCheckError(VariantClear(this)); }

void COleVariant::ChangeType(VARTYPE vartype, LPVARIANT pSrc) {
    // Without a source the variant converts its own value in place.
    if (pSrc == nullptr) pSrc = this;
    if (pSrc == this && vartype == vt) return;
    // When the conversion fails, the runtime's code is thrown, for instance for text that is no
    // number.
    AfxCheckError(VariantChangeType(this, pSrc, 0, vartype));
}

void COleVariant::Attach(VARIANT& varSrc) {
    if (&varSrc == this) return;
    Clear();
    // Takes the contents over without a copy; the source is then marked empty so that they are not
    // freed twice.
    static_cast<VARIANT&>(*this) = varSrc;
    varSrc.vt = VT_EMPTY;
}

VARIANT COleVariant::Detach() {
    VARIANT out = *this;
    // Forgets the value without freeing it; whoever receives the returned VARIANT must clear it.
    VariantInit(this);
    return out;
}

void COleVariant::SetString(LPCSTR lpszSrc, VARTYPE vtSrc) {
    // Comes first, so a refused type leaves the present value alone.
    check_bstr_type(vtSrc);
    *this = lpszSrc;
}

// ---- the archive form -------------------------------------------------------------------------

namespace {

[[noreturn]] void refuse(const CArchive& ar) { AfxThrowArchiveException(CArchiveException::badClass, ar.m_strFileName); }

// The size in bytes of a type's stored value; -1 for a type the form does not carry.
int stored_size(VARTYPE t) {
    // Both the writer and the reader use this as their test for a type they can handle. Arrays and
    // references do not match a case, because their flags are part of the compared value.
    switch (t) {
    case VT_EMPTY:
    case VT_NULL: return 0;
    case VT_I1:
    case VT_UI1: return 1;
    case VT_BOOL:
    case VT_I2:
    case VT_UI2: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY: return 8;
    case VT_BSTR: return 4;  // the length; the bytes follow
    default: return -1;
    }
}

void store(CArchive& ar, const VARIANT& v) {
    // The type and the text length are checked before the first write, so a refused value leaves
    // nothing half written in the archive.
    if (stored_size(v.vt) < 0) refuse(ar);
    std::string text;
    if (v.vt == VT_BSTR) {
        text = rwd::com::bstr_to_utf8(v.bstrVal);
        if (text.size() > static_cast<size_t>(INT_MAX))
            AfxThrowArchiveException(CArchiveException::badIndex, ar.m_strFileName);
    }
    ar << static_cast<WORD>(v.vt);
    switch (v.vt) {
    case VT_I1:
    case VT_UI1: ar << v.bVal; break;
    case VT_BOOL:
    case VT_I2:
    case VT_UI2: ar << static_cast<WORD>(v.uiVal); break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR: ar << static_cast<DWORD>(v.ulVal); break;
    case VT_R4: ar << v.fltVal; break;
    case VT_R8:
    case VT_DATE: ar << v.dblVal; break;
    case VT_I8:
    case VT_UI8: ar << static_cast<unsigned long long>(v.ullVal); break;
    // A currency value is stored as its low half and then its high half, and the reader takes them
    // in that order.
    case VT_CY: ar << static_cast<DWORD>(v.cyVal.s.Lo) << static_cast<LONG>(v.cyVal.s.Hi); break;
    case VT_BSTR:
        // The length counts UTF-8 bytes without a closing zero: "abc" becomes the type word 8, the
        // length 3 and three bytes, 9 bytes in all.
        ar << static_cast<DWORD>(text.size());
        ar.Write(text.data(), static_cast<UINT>(text.size()));
        break;
    default: break;  // VT_EMPTY, VT_NULL: the type word alone
    }
}

}  // namespace

CArchive& operator<<(CArchive& ar, const COleVariant& varSrc) {
    if ((varSrc.vt & VT_BYREF) != 0) {
        // Refused before the copy below, which would duplicate the whole array only for store to
        // refuse it.
        if ((varSrc.vt & VT_ARRAY) != 0) refuse(ar);
        COleVariant value;
        // Follows the reference, so the archive gets the value itself and reads back as an
        // ordinary variant.
        AfxCheckError(VariantCopyInd(&value, &varSrc));
        store(ar, value);
    } else {
        store(ar, varSrc);
    }
    return ar;
}

CArchive& operator>>(CArchive& ar, COleVariant& varSrc) {
    WORD type = 0;
    ar >> type;
    // An unknown type word gives no clue how many bytes follow, so reading cannot go on past it.
    if (stored_size(type) < 0) refuse(ar);
    // Stays VT_EMPTY while its value is read, so an exception on the way has nothing to free and
    // varSrc keeps its old value.
    COleVariant fresh;
    switch (type) {
    case VT_I1:
    case VT_UI1: ar >> fresh.bVal; break;
    case VT_BOOL:
    case VT_I2:
    case VT_UI2: ar >> fresh.uiVal; break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR: ar >> fresh.ulVal; break;
    case VT_R4: ar >> fresh.fltVal; break;
    case VT_R8:
    case VT_DATE: ar >> fresh.dblVal; break;
    case VT_I8:
    case VT_UI8: {
        unsigned long long value = 0;
        ar >> value;
        fresh.ullVal = value;
        break;
    }
    case VT_CY: {
        DWORD lo = 0;
        LONG hi = 0;
        ar >> lo >> hi;
        fresh.cyVal.s.Lo = lo;
        fresh.cyVal.s.Hi = hi;
        break;
    }
    case VT_BSTR: {
        DWORD length = 0;
        ar >> length;
        // The same limit as the writer's, so every length that store lets through can be read
        // back.
        if (length > static_cast<DWORD>(INT_MAX)) AfxThrowArchiveException(CArchiveException::badIndex, ar.m_strFileName);
        std::string text;
        // The text grows only as its bytes arrive, so a wrong length in a short archive ends in an
        // end-of-file error and not in one huge allocation. A length of 150000 is read as 65536,
        // 65536 and 18928 bytes.
        while (text.size() < length) {
            size_t piece = std::min<size_t>(kStringPiece, length - text.size());
            size_t old = text.size();
            text.resize(old + piece);
            if (ar.Read(text.data() + old, static_cast<UINT>(piece)) != piece)
                AfxThrowArchiveException(CArchiveException::endOfFile, ar.m_strFileName);
        }
        fresh.bstrVal = rwd::com::bstr_from_utf8(text);
        if (fresh.bstrVal == nullptr) AfxThrowMemoryException();
        break;
    }
    default: break;
    }
    // Set last, when the value is complete; from here on the destructor of fresh would free the
    // string.
    fresh.vt = type;
    // Hands the value over without a second copy of the string; whatever varSrc held before is
    // freed first.
    varSrc = std::move(fresh);
    return ar;
}
