// COleSafeArray: a VARIANT that owns a SAFEARRAY, over the COM runtime's array calls.
#include <climits>
#include <cstring>
#include <vector>

#include "afx/ole.h"
#include "ole_internal.h"

namespace {

// The element types the runtime's arrays take.
bool is_element_type(VARTYPE vt) {
    // The whole value is compared, so a type that carries VT_ARRAY or VT_BYREF falls to the
    // default and is refused.
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BOOL: case VT_ERROR:
    case VT_BSTR: case VT_VARIANT: case VT_UNKNOWN: case VT_DISPATCH:
        return true;
    default:
        return false;
    }
}

// Also true for an array by reference; code that goes on to use parray has to test VT_BYREF as
// well.
bool holds_array(const VARIANT& v) { return (v.vt & VT_ARRAY) != 0; }

// A new array of the shape; throws for a bad shape or type, and when it cannot be had.
SAFEARRAY* make_array(VARTYPE vtSrc, DWORD dwDims, const SAFEARRAYBOUND* rgsabounds) {
    // A SAFEARRAY keeps its number of dimensions in 16 bits, hence the upper limit.
    if (dwDims == 0 || dwDims > 0xFFFF || rgsabounds == nullptr) AfxThrowOleException(E_INVALIDARG);
    if (!is_element_type(vtSrc)) AfxThrowOleException(DISP_E_BADVARTYPE);
    SAFEARRAY* psa = SafeArrayCreate(vtSrc, dwDims, rgsabounds);
    if (psa == nullptr) AfxThrowMemoryException();  // the shape and type are good: the size is not
    return psa;
}

// Fills a new one-dimensional array from n elements at data, copying as SafeArrayPutElement does.
HRESULT fill(SAFEARRAY* psa, VARTYPE vt, DWORD n, const void* data, LONG lbound) {
    const auto* p = static_cast<const BYTE*>(data);
    if (vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH && vt != VT_VARIANT) {
        // Plain values own nothing, so one block copy does: 3 elements of VT_I4 are 12 bytes. The
        // source must be packed with the array's own element size.
        if (n > 0) std::memcpy(psa->pvData, p, static_cast<size_t>(n) * psa->cbElements);
        return S_OK;
    }
    for (DWORD i = 0; i < n; ++i) {
        // The sum is made in 64 bits because i is unsigned: with lbound -5 and i 3 the index is
        // -2.
        LONG index = static_cast<LONG>(static_cast<LONGLONG>(lbound) + i);
        const void* element = p + static_cast<size_t>(i) * psa->cbElements;
        const void* value = element;
        // SafeArrayPutElement wants the BSTR or interface pointer itself, but the address of a
        // VARIANT. It stores a copy or adds a reference, so the source data still belongs to the
        // caller.
        if (vt != VT_VARIANT) std::memcpy(&value, element, sizeof value);  // the BSTR or pointer itself
        if (HRESULT hr = SafeArrayPutElement(psa, &index, value); FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace

// ---- construction -----------------------------------------------------------------------------

COleSafeArray::COleSafeArray() : m_dwElementSize(0), m_dwDims(0) { VariantInit(this); }

COleSafeArray::COleSafeArray(const SAFEARRAY& saSrc, VARTYPE vtSrc) : COleSafeArray(&saSrc, vtSrc) {}

// The default constructor runs first, so the object counts as made and its destructor runs even
// when the body below throws.
COleSafeArray::COleSafeArray(LPCSAFEARRAY pSrc, VARTYPE vtSrc) : COleSafeArray() {
    if (pSrc == nullptr) AfxThrowOleException(E_INVALIDARG);
    auto* src = const_cast<SAFEARRAY*>(pSrc);
    VARTYPE own = VT_EMPTY;
    // A source that can tell its element type must agree with vtSrc; for one that cannot, vtSrc is
    // taken as given.
    if (SUCCEEDED(SafeArrayGetVartype(src, &own)) && own != vtSrc) AfxThrowOleException(DISP_E_TYPEMISMATCH);
    SAFEARRAY* copy = nullptr;
    AfxCheckError(SafeArrayCopy(src, &copy));
    adopt(copy, vtSrc);
}

// The copying constructors and assignments accept arrays only; take_copy throws a type mismatch
// for anything else, an empty variant included.
COleSafeArray::COleSafeArray(const COleSafeArray& saSrc) : COleSafeArray() { take_copy(saSrc); }
COleSafeArray::COleSafeArray(const VARIANT& varSrc) : COleSafeArray() { take_copy(varSrc); }
COleSafeArray::COleSafeArray(LPCVARIANT pSrc) : COleSafeArray() {
    if (pSrc == nullptr) AfxThrowOleException(E_INVALIDARG);
    take_copy(*pSrc);
}
COleSafeArray::COleSafeArray(const COleVariant& varSrc) : COleSafeArray() { take_copy(varSrc); }

// A destructor must not throw, so this does not go through Clear, which throws when the array is
// locked.
COleSafeArray::~COleSafeArray() { rwd::afx::force_clear(this); }

COleSafeArray& COleSafeArray::operator=(const COleSafeArray& saSrc) {
    if (&saSrc != this) take_copy(saSrc);
    return *this;
}

COleSafeArray& COleSafeArray::operator=(const VARIANT& varSrc) {
    if (&varSrc != this) take_copy(varSrc);
    return *this;
}

COleSafeArray& COleSafeArray::operator=(LPCVARIANT pSrc) {
    if (pSrc == nullptr) AfxThrowOleException(E_INVALIDARG);
    return *this = *pSrc;
}

COleSafeArray& COleSafeArray::operator=(const COleVariant& varSrc) { return *this = static_cast<const VARIANT&>(varSrc); }

void COleSafeArray::take_copy(const VARIANT& varSrc) {
    if (!holds_array(varSrc)) AfxThrowOleException(DISP_E_TYPEMISMATCH);
    // The copy is made before the old value is touched, so a failed copy leaves this object as it
    // was.
    VARIANT fresh;
    VariantInit(&fresh);
    AfxCheckError(VariantCopyInd(&fresh, &varSrc));  // an array by reference is copied as the array
    // Fails when the array held now is locked; the new copy is then freed and the old array stays.
    HRESULT hr = VariantClear(this);
    if (FAILED(hr)) {
        VariantClear(&fresh);
        AfxCheckError(hr);
    }
    // Moves the array over by plain assignment. fresh must not be cleared afterwards, because this
    // object now owns what it points to.
    static_cast<VARIANT&>(*this) = fresh;
    update_shape();
}

// Takes over psa in every case: when the old value cannot be cleared, psa is destroyed before the
// throw, so callers must not free it themselves.
void COleSafeArray::adopt(SAFEARRAY* psa, VARTYPE vtElements) {
    HRESULT hr = VariantClear(this);
    if (FAILED(hr)) {
        SafeArrayDestroy(psa);
        AfxCheckError(hr);
    }
    // The flag is joined to the element type: VT_I4 (3) with VT_ARRAY (0x2000) gives 0x2003.
    vt = static_cast<VARTYPE>(vtElements | VT_ARRAY);
    parray = psa;
    update_shape();
}

SAFEARRAY* COleSafeArray::array_or_throw() const {
    // With VT_BYREF set the union holds a pointer to the array pointer, so parray would be
    // misread.
    if (!holds_array(*this) || (vt & VT_BYREF) != 0 || parray == nullptr) AfxThrowOleException(E_INVALIDARG);
    return parray;
}

// Has to follow each change of vt or parray, or the two stored numbers describe the previous
// array.
void COleSafeArray::update_shape() {
    bool has = holds_array(*this) && parray != nullptr;
    m_dwDims = has ? SafeArrayGetDim(parray) : 0;
    m_dwElementSize = has ? SafeArrayGetElemsize(parray) : 0;
}

// ---- comparison -------------------------------------------------------------------------------

bool COleSafeArray::operator==(const SAFEARRAY& saSrc) const { return *this == &saSrc; }

// Compares with a bare array. An object that holds no array is unequal to everything here, a null
// pointer included.
bool COleSafeArray::operator==(LPCSAFEARRAY pSrc) const {
    return holds_array(*this) && pSrc != nullptr && rwd::afx::arrays_equal(parray, const_cast<SAFEARRAY*>(pSrc));
}

bool COleSafeArray::operator==(const COleSafeArray& saSrc) const { return rwd::afx::variants_equal(*this, saSrc); }
bool COleSafeArray::operator==(const VARIANT& varSrc) const { return rwd::afx::variants_equal(*this, varSrc); }
bool COleSafeArray::operator==(LPCVARIANT pSrc) const { return pSrc != nullptr && *this == *pSrc; }
bool COleSafeArray::operator==(const COleVariant& varSrc) const { return rwd::afx::variants_equal(*this, varSrc); }

// ---- ownership --------------------------------------------------------------------------------

void COleSafeArray::Attach(VARIANT& varSrc) {
    // Attaching an object to itself would free the array in Clear and then keep the dead pointer.
    if (&varSrc == this) return;
    // Checked before Clear, so a refused source leaves both sides unchanged.
    if (!holds_array(varSrc) || (varSrc.vt & VT_BYREF) != 0) AfxThrowOleException(DISP_E_TYPEMISMATCH);
    Clear();
    static_cast<VARIANT&>(*this) = varSrc;
    // The source forgets the array without freeing it, which leaves exactly one owner.
    varSrc.vt = VT_EMPTY;
    update_shape();
}

VARIANT COleSafeArray::Detach() {
    // The array goes to the caller, who must clear the returned VARIANT; this object is left empty
    // with a shape of 0.
    VARIANT out = *this;
    VariantInit(this);
    update_shape();
    return out;
}

void COleSafeArray::Clear() {
    // Throws when the array is locked, and the array and its stored shape then stay.
    AfxCheckError(VariantClear(this));
    update_shape();
}

void COleSafeArray::Destroy() { Clear(); }

// ---- making and shaping -----------------------------------------------------------------------

void COleSafeArray::Create(VARTYPE vtSrc, DWORD dwDims, const DWORD* rgElements) {
    if (dwDims == 0 || dwDims > 0xFFFF || rgElements == nullptr) AfxThrowOleException(E_INVALIDARG);
    std::vector<SAFEARRAYBOUND> bounds(dwDims);
    // Each dimension starts at index 0: sizes {3, 4} give the index ranges 0..2 and 0..3.
    for (DWORD i = 0; i < dwDims; ++i) bounds[i] = SAFEARRAYBOUND{rgElements[i], 0};
    Create(vtSrc, dwDims, bounds.data());
}

void COleSafeArray::Create(VARTYPE vtSrc, DWORD dwDims, const SAFEARRAYBOUND* rgsabounds) {
    // make_array runs first, so a bad shape, a bad type or a lack of memory leaves the present
    // array in place.
    adopt(make_array(vtSrc, dwDims, rgsabounds), vtSrc);
}

// The last index is worked out in 64 bits: from a lower bound of 2147483647, one element fits,
// while two would end at 2147483648 and are refused. With a null pvSrcData the elements keep the
// zeros they were created with.
void COleSafeArray::CreateOneDim(VARTYPE vtSrc, DWORD dwElements, const void* pvSrcData, LONG nLBound) {
    // Every element must be reachable with a LONG index.
    if (dwElements > 0 && static_cast<LONGLONG>(nLBound) + dwElements - 1 > INT_MAX) AfxThrowOleException(E_INVALIDARG);
    SAFEARRAYBOUND bound{dwElements, nLBound};
    SAFEARRAY* psa = make_array(vtSrc, 1, &bound);
    if (pvSrcData != nullptr) {
        if (HRESULT hr = fill(psa, vtSrc, dwElements, pvSrcData, nLBound); FAILED(hr)) {
            // Nothing owns the array until adopt is called, so it is destroyed here, along with
            // the elements already put into it.
            SafeArrayDestroy(psa);
            AfxCheckError(hr);
        }
    }
    adopt(psa, vtSrc);
}

DWORD COleSafeArray::GetOneDimSize() {
    SAFEARRAY* psa = array_or_throw();
    if (psa->cDims != 1) AfxThrowOleException(E_INVALIDARG);
    return psa->rgsabound[0].cElements;
}

void COleSafeArray::ResizeOneDim(DWORD dwElements) {
    SAFEARRAY* psa = array_or_throw();
    if (psa->cDims != 1) AfxThrowOleException(E_INVALIDARG);
    // The lower bound is kept: an array over 1..5 resized to 8 elements runs over 1..8.
    SAFEARRAYBOUND bound{dwElements, psa->rgsabound[0].lLbound};
    Redim(&bound);
}

void COleSafeArray::Redim(const SAFEARRAYBOUND* psaboundNew) {
    // The runtime changes only the right-most dimension, so one bound is enough for an array of
    // any number of dimensions. It fails while the array is locked.
    AfxCheckError(SafeArrayRedim(array_or_throw(), psaboundNew));
    update_shape();
}

// ---- questions and elements -------------------------------------------------------------------

DWORD COleSafeArray::GetDim() { return holds_array(*this) && (vt & VT_BYREF) == 0 ? SafeArrayGetDim(parray) : 0; }

// Asks without throwing: an object that holds no array of its own answers 0, where the element
// calls below throw.
DWORD COleSafeArray::GetElemSize() {
    return holds_array(*this) && (vt & VT_BYREF) == 0 ? SafeArrayGetElemsize(parray) : 0;
}

void COleSafeArray::GetLBound(DWORD dwDim, LONG* pLBound) {
    // The runtime counts dimensions from 1, so dwDim 0 is an error and is thrown.
    AfxCheckError(SafeArrayGetLBound(array_or_throw(), static_cast<UINT>(dwDim), pLBound));
}

void COleSafeArray::GetUBound(DWORD dwDim, LONG* pUBound) {
    AfxCheckError(SafeArrayGetUBound(array_or_throw(), static_cast<UINT>(dwDim), pUBound));
}

void COleSafeArray::GetElement(const LONG* rgIndices, void* pvData) {
    // The caller gets a copy and has to free it: a BSTR must be freed, an interface released, a
    // VARIANT cleared.
    AfxCheckError(SafeArrayGetElement(array_or_throw(), rgIndices, pvData));
}

void COleSafeArray::PutElement(const LONG* rgIndices, const void* pvData) {
    // As in fill, a BSTR or interface pointer is passed as pvData itself, not by its address.
    AfxCheckError(SafeArrayPutElement(array_or_throw(), rgIndices, pvData));
}

void COleSafeArray::PtrOfIndex(const LONG* rgIndices, void** ppvData) {
    // Gives a pointer into the array and takes no lock; it is dead once the array is resized or
    // freed, so hold a Lock while using it.
    AfxCheckError(SafeArrayPtrOfIndex(array_or_throw(), rgIndices, ppvData));
}

// Locks the array as well as giving its data. Until the matching UnaccessData, calls that free or
// resize the array throw.
void COleSafeArray::AccessData(void** ppvData) { AfxCheckError(SafeArrayAccessData(array_or_throw(), ppvData)); }
void COleSafeArray::UnaccessData() { AfxCheckError(SafeArrayUnaccessData(array_or_throw())); }
void COleSafeArray::Lock() { AfxCheckError(SafeArrayLock(array_or_throw())); }
void COleSafeArray::Unlock() { AfxCheckError(SafeArrayUnlock(array_or_throw())); }

void COleSafeArray::Copy(LPSAFEARRAY* ppsa) {
    // The copy is independent of this object, and the caller must destroy it.
    if (ppsa == nullptr) AfxThrowOleException(E_INVALIDARG);
    AfxCheckError(SafeArrayCopy(array_or_throw(), ppsa));
}
