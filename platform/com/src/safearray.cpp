/*
 * Implements the SAFEARRAY calls over two heap blocks: a descriptor with its VARTYPE stored just
 * in front, and a zero-filled block of elements. SafeArrayCreate fixes the type, and the type or
 * the feature flags derived from it decide how an element is duplicated and released. The array
 * owns its elements, so values are copied on the way in and out. A lock count protects the data:
 * SafeArrayDestroy and SafeArrayRedim refuse a locked array. Descriptors must come from
 * SafeArrayCreate, since memory in front of their address is read and freed.
 */
#include "com/safearray.h"

#include <cstdlib>
#include <cstring>

namespace {

// Allocation: [VARTYPE word, padded to 8][SAFEARRAY with cDims bounds]. The data is a separate block.
constexpr size_t kHead = 8;

// Zero marks a type that an array cannot hold; SafeArrayCreate refuses it.
ULONG elem_size(VARTYPE vt) {
    switch (vt) {
        case VT_I1: case VT_UI1: return 1;
        case VT_I2: case VT_UI2: case VT_BOOL: return 2;
        case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
        case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
        case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
        case VT_VARIANT: return sizeof(VARIANT);
        default: return 0;
    }
}

VARTYPE vartype_of(SAFEARRAY* psa) {
    VARTYPE vt;
    std::memcpy(&vt, reinterpret_cast<unsigned char*>(psa) - kHead, sizeof vt);
    return vt;
}

// One dimension without elements makes the whole array empty.
size_t count(SAFEARRAY* psa) {
    size_t n = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) n *= psa->rgsabound[d].cElements;
    return n;
}

// Releases what the elements in [from, to) own and zeroes their slots, so that a slot can be
// refilled or released again without a double free. Plain number types carry none of these flags
// and are just zeroed.
void free_elements(SAFEARRAY* psa, size_t from, size_t to) {
    auto* p = static_cast<unsigned char*>(psa->pvData);
    if (!p) return;
    for (size_t i = from; i < to; ++i) {
        void* e = p + i * psa->cbElements;
        if (psa->fFeatures & FADF_BSTR) {
            BSTR b;
            std::memcpy(&b, e, sizeof b);
            SysFreeString(b);
        } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            IUnknown* u;
            std::memcpy(&u, e, sizeof u);
            if (u) u->Release();
        } else if (psa->fFeatures & FADF_VARIANT) {
            VariantClear(static_cast<VARIANT*>(e));
        }
    }
    std::memset(p + from * psa->cbElements, 0, (to - from) * psa->cbElements);
}

// Copies one element from src into dst slot (dst already empty/zero). Used by Get, Put and Copy.
HRESULT copy_element(VARTYPE vt, void* dst, const void* src, ULONG size) {
    // Copying by byte length keeps embedded nulls and odd lengths. A null BSTR stays null and is
    // not mistaken for a failed allocation.
    if (vt == VT_BSTR) {
        BSTR b;
        std::memcpy(&b, src, sizeof b);
        BSTR c = nullptr;
        if (b) {
            c = SysAllocStringByteLen(reinterpret_cast<const char*>(b), SysStringByteLen(b));
            if (!c) return E_OUTOFMEMORY;
        }
        std::memcpy(dst, &c, sizeof c);
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        IUnknown* u;
        std::memcpy(&u, src, sizeof u);
        if (u) u->AddRef();
        std::memcpy(dst, &u, sizeof u);
    } else if (vt == VT_VARIANT) {
        // VariantCopy clears its target first, and `dst` may be raw memory, so it has to be made a
        // valid empty VARIANT.
        VariantInit(static_cast<VARIANT*>(dst));
        return VariantCopy(static_cast<VARIANT*>(dst), static_cast<const VARIANT*>(src));
    } else {
        std::memcpy(dst, src, size);
    }
    return S_OK;
}

// Turns one index per dimension into an element number, with the first dimension varying fastest.
// With 3 elements from 0 and 4 elements from 1, index {2, 3} gives 2*1 + 2*3 = 8.
HRESULT offset_of(SAFEARRAY* psa, const LONG* idx, size_t* off) {
    size_t o = 0, stride = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = psa->rgsabound[d];
        // 64-bit arithmetic keeps the difference from overflowing, as with index 2147483647 and
        // lower bound -1.
        int64_t rel = int64_t(idx[d]) - b.lLbound;
        if (rel < 0 || rel >= int64_t(b.cElements)) return DISP_E_BADINDEX;
        o += size_t(rel) * stride;
        stride *= b.cElements;
    }
    *off = o;
    return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
    ULONG size = elem_size(vt);
    if (!size || cDims == 0 || cDims > 0xFFFF || !rgsabound) return nullptr;
    size_t total = 1;
    for (UINT d = 0; d < cDims; ++d) {
        total *= rgsabound[d].cElements;
        // Testing after each factor catches a too large product before the next factor could wrap
        // a 64-bit size_t.
        if (total > (size_t(1) << 32)) return nullptr;
    }
    size_t desc = offsetof(SAFEARRAY, rgsabound) + sizeof(SAFEARRAYBOUND) * cDims;
    auto* block = static_cast<unsigned char*>(std::calloc(1, kHead + desc));
    if (!block) return nullptr;
    std::memcpy(block, &vt, sizeof vt);
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kHead);
    psa->cDims = static_cast<USHORT>(cDims);
    psa->cbElements = size;
    psa->fFeatures = FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : 0) | (vt == VT_UNKNOWN ? FADF_UNKNOWN : 0) |
                     (vt == VT_DISPATCH ? FADF_DISPATCH : 0) | (vt == VT_VARIANT ? FADF_VARIANT : 0);
    for (UINT d = 0; d < cDims; ++d) psa->rgsabound[d] = rgsabound[d];
    // Zeroed slots are valid empty values: a null BSTR, a null interface or a VT_EMPTY variant. An
    // empty array still gets room for one element, so that a null pointer can mean nothing but
    // failure.
    psa->pvData = std::calloc(total ? total : 1, size);
    if (!psa->pvData) {
        std::free(block);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND b{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    // The elements go first, because count() and cbElements are read from the descriptor. That
    // block was allocated kHead bytes before `psa`, so that is the address to free.
    free_elements(psa, 0, count(psa));
    std::free(psa->pvData);
    std::free(reinterpret_cast<unsigned char*>(psa) - kHead);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* pl) {
    if (!psa || !pl) return E_INVALIDARG;
    // Callers number dimensions from 1, while rgsabound is indexed from 0.
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *pl = psa->rgsabound[nDim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* pl) {
    if (!psa || !pl) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    // Lower bound 1 with 4 elements gives 4; with no elements it gives 0, one below the lower
    // bound.
    const SAFEARRAYBOUND& b = psa->rgsabound[nDim - 1];
    *pl = static_cast<LONG>(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    *pvt = vartype_of(psa);
    return S_OK;
}

// Locks nest, and each needs its own unlock. The count stops at 0xFFFF with an error.
HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0xFFFF) return E_UNEXPECTED;
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// The lock comes before the pointer is handed out, so the data cannot be moved or freed until
// SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppv) {
    if (!psa || !ppv) return E_INVALIDARG;
    if (HRESULT hr = SafeArrayLock(psa); FAILED(hr)) return hr;
    *ppv = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

// Takes no lock, so the pointer holds only until the next SafeArrayRedim or SafeArrayDestroy.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* idx, void** ppv) {
    if (!psa || !idx || !ppv) return E_INVALIDARG;
    size_t off;
    if (HRESULT hr = offset_of(psa, idx, &off); FAILED(hr)) return hr;
    *ppv = static_cast<unsigned char*>(psa->pvData) + off * psa->cbElements;
    return S_OK;
}

// The caller owns the copy and has to free the string, release the interface or clear the variant.
// Whatever `pv` held before is overwritten without being released.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* idx, void* pv) {
    if (!psa || !idx || !pv) return E_INVALIDARG;
    void* e;
    if (HRESULT hr = SafeArrayPtrOfIndex(psa, idx, &e); FAILED(hr)) return hr;
    return copy_element(vartype_of(psa), pv, e, psa->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* idx, const void* pv) {
    if (!psa || !idx) return E_INVALIDARG;
    VARTYPE vt = vartype_of(psa);
    // Null is a legal value for BSTR and interface arrays and is stored as such; for other types
    // there would be nothing to read.
    if (!pv && vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH) return E_INVALIDARG;
    void* e;
    if (HRESULT hr = SafeArrayPtrOfIndex(psa, idx, &e); FAILED(hr)) return hr;
    // For BSTR and interface arrays the value is the BSTR / pointer itself, as the platform takes it.
    unsigned char fresh[sizeof(VARIANT)] = {};
    const void* from = pv;
    void* holder = nullptr;
    if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        // copy_element reads the value out of a slot, so the pointer itself is put into one.
        holder = const_cast<void*>(pv);
        from = &holder;
    }
    // Copying before the old element is freed leaves the array unchanged if the copy fails, and
    // lets an element's own value be stored back.
    if (HRESULT hr = copy_element(vt, fresh, from, psa->cbElements); FAILED(hr)) return hr;
    size_t off = (static_cast<unsigned char*>(e) - static_cast<unsigned char*>(psa->pvData)) / psa->cbElements;
    free_elements(psa, off, off + 1);
    // Ownership moves into the slot with the bytes, so `fresh` must not be released afterwards.
    std::memcpy(e, fresh, psa->cbElements);
    return S_OK;
}

// Changes the last dimension alone. Its stride is the largest, so kept elements stay where they
// are: a 3 by 4 array has slices of 3, and a new last count of 6 turns 12 elements into 18, the
// added 6 zeroed.
HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* nb) {
    if (!psa || !nb) return E_INVALIDARG;
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    size_t old_n = count(psa);
    size_t slice = old_n / (psa->rgsabound[psa->cDims - 1].cElements ? psa->rgsabound[psa->cDims - 1].cElements : 1);
    // With an empty last dimension old_n is zero, so the slice size has to be multiplied up from
    // the other dimensions.
    if (psa->rgsabound[psa->cDims - 1].cElements == 0) {
        slice = 1;
        for (USHORT d = 0; d + 1 < psa->cDims; ++d) slice *= psa->rgsabound[d].cElements;
    }
    size_t new_n = slice * nb->cElements;
    if (new_n < old_n) free_elements(psa, new_n, old_n);
    void* p = std::realloc(psa->pvData, (new_n ? new_n : 1) * psa->cbElements);
    if (!p) return E_OUTOFMEMORY;
    psa->pvData = p;
    if (new_n > old_n) std::memset(static_cast<unsigned char*>(p) + old_n * psa->cbElements, 0, (new_n - old_n) * psa->cbElements);
    psa->rgsabound[psa->cDims - 1] = *nb;
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!psa) return S_OK;
    VARTYPE vt = vartype_of(psa);
    // The new array starts out zeroed and unlocked. If an element fails to copy, SafeArrayDestroy
    // can therefore release those done so far and pass over the rest.
    SAFEARRAY* c = SafeArrayCreate(vt, psa->cDims, psa->rgsabound);
    if (!c) return E_OUTOFMEMORY;
    size_t n = count(psa);
    for (size_t i = 0; i < n; ++i) {
        HRESULT hr = copy_element(vt, static_cast<unsigned char*>(c->pvData) + i * c->cbElements,
                                  static_cast<unsigned char*>(psa->pvData) + i * psa->cbElements, psa->cbElements);
        if (FAILED(hr)) {
            SafeArrayDestroy(c);
            return hr;
        }
    }
    *out = c;
    return S_OK;
}
