// IKdxCore's dispatch table, built from the type library of the module it is compiled into (the
// core's, and the test double's, which carries the same library): the same ids and the same Invoke
// behaviour for every implementation of the interface.
#include <memory>
#include <stdexcept>

#include "base/module.h"
#include "com/disptable.h"
#include "com/safearray.h"
#include "com/typelib.h"
#include "com/variant.h"
#include "core_dispatch.h"

// Turns automation arguments into vectors and vectors back into automation arrays, and holds the
// interface's single dispatch table. An incoming VARIANT goes through arrayOf, which finds the
// array and its element type, then bounds, then an element-by-element copy that converts as it
// goes. Outgoing texts are built into a complete new array before the output VARIANT is written.
// The table is built on the first call and shared afterwards; the converters keep no state between
// calls.
const rwd::com::DispatchTable& KdxCoreDispatch::table() {
    static const rwd::com::DispatchTable t = [] {
        ITypeLib* lib = nullptr;
        // The address of the static itself identifies the module this code is linked into, which
        // need not be the process's executable. Only the address is used, as the table is still
        // under construction here.
        HRESULT hr = rwd::com::load_type_lib_from_module(rwd::base::module_from_address(&t), 1, &lib);
        // A throw leaves the static uninitialised, so the next call tries the build again.
        if (FAILED(hr) || !lib) throw std::logic_error("KdxCore: the type library resource cannot be loaded");
        std::unique_ptr<ITypeLib, void (*)(ITypeLib*)> held(lib, [](ITypeLib* l) { l->Release(); });
        return rwd::com::DispatchTable::Builder<IKdxCore>(lib, IID_IKdxCore)
            .method(u"GetAttributes", &IKdxCore::GetAttributes)
            .method(u"SetAttributes", &IKdxCore::SetAttributes)
            .method(u"IsGroupInstrumented", &IKdxCore::IsGroupInstrumented)
            .method(u"EnumerateInstance", &IKdxCore::EnumerateInstance)
            .method(u"BuildXHWBServerList", &IKdxCore::BuildXHWBServerList)
            .method(u"IsFRUItem", &IKdxCore::IsFRUItem)
            .method(u"GetDMILanguage", &IKdxCore::GetDMILanguage)
            .method(u"GetHVNPaths", &IKdxCore::GetHVNPaths)
            .method(u"IsHVNItem", &IKdxCore::IsHVNItem)
            .method(u"EnumerateComponent", &IKdxCore::EnumerateComponent)
            .method(u"GetRowAttributes", &IKdxCore::GetRowAttributes)
            .method(u"EnumerateGroups", &IKdxCore::EnumerateGroups)
            .build();
    }();
    return t;
}


namespace {

CString textOf(BSTR b) { return b ? CString(b) : CString(); }

// The VARIANT an argument holds, looking through one VT_BYREF|VT_VARIANT.
const VARIANT& lookThrough(const VARIANT& v) {
    // A null inner pointer falls through to the outer VARIANT, which has no VT_ARRAY bit, so
    // arrayOf rejects it.
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) return *v.pvarVal;
    return v;
}

// The one-dimensional array an argument holds (VT_ARRAY|t, or VT_BYREF of it); NULL otherwise.
SAFEARRAY* arrayOf(const VARIANT& arg, VARTYPE* element) {
    const VARIANT& v = lookThrough(arg);
    if (!(v.vt & VT_ARRAY)) return nullptr;
    // The array still belongs to the caller; the readers copy elements out and must not destroy
    // it.
    SAFEARRAY* a = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
    if (!a || SafeArrayGetDim(a) != 1) return nullptr;
    *element = static_cast<VARTYPE>(v.vt & ~(VT_ARRAY | VT_BYREF));
    return a;
}

// An empty array has an upper bound one below its lower, so the readers' loops run zero times.
HRESULT bounds(SAFEARRAY* a, LONG& lower, LONG& upper) {
    HRESULT hr = SafeArrayGetLBound(a, 1, &lower);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(a, 1, &upper);
    return hr;
}

}  // namespace

// Ids are appended as they are read, so after a failure the vector may hold those before the bad
// element.
HRESULT KdxTakeIds(const VARIANT& arg, std::vector<KdxAttributeId>& ids) {
    VARTYPE type = VT_EMPTY;
    SAFEARRAY* a = arrayOf(arg, &type);
    if (!a) return E_INVALIDARG;
    LONG lower = 0, upper = -1;
    if (FAILED(bounds(a, lower, upper))) return E_INVALIDARG;
    for (LONG i = lower; i <= upper; ++i) {
        long long value = 0;
        // SafeArrayGetElement writes as many bytes as the element type has, so each type needs a
        // local of its own size.
        switch (type) {
        case VT_I2: {
            SHORT s = 0;
            if (FAILED(SafeArrayGetElement(a, &i, &s))) return E_INVALIDARG;
            value = s;
            break;
        }
        case VT_UI2: {
            USHORT s = 0;
            if (FAILED(SafeArrayGetElement(a, &i, &s))) return E_INVALIDARG;
            value = s;
            break;
        }
        case VT_I4: {
            LONG l = 0;
            if (FAILED(SafeArrayGetElement(a, &i, &l))) return E_INVALIDARG;
            value = l;
            break;
        }
        case VT_VARIANT: {
            VARIANT element, number;
            VariantInit(&element);
            VariantInit(&number);
            if (FAILED(SafeArrayGetElement(a, &i, &element))) return E_INVALIDARG;
            HRESULT hr = VariantChangeType(&number, &element, 0, VT_I4);
            // Cleared before the result is tested, so the element's copy is released on both
            // paths.
            VariantClear(&element);
            if (FAILED(hr)) return E_INVALIDARG;
            value = number.lVal;
            break;
        }
        // Reached only when there is an element: an empty array of another type yields S_OK and no
        // ids.
        default: return E_INVALIDARG;
        }
        // Checked before narrowing: an unsigned 40000 is refused here instead of wrapping to
        // -25536.
        if (value < INT16_MIN || value > INT16_MAX) return E_INVALIDARG;
        ids.push_back(static_cast<KdxAttributeId>(value));
    }
    return S_OK;
}

HRESULT KdxTakeTexts(const VARIANT& arg, std::vector<CString>& texts) {
    VARTYPE type = VT_EMPTY;
    SAFEARRAY* a = arrayOf(arg, &type);
    // Unlike KdxTakeIds, the type is tested up front, so even an empty array of another type is
    // refused.
    if (!a || (type != VT_BSTR && type != VT_VARIANT)) return E_INVALIDARG;
    LONG lower = 0, upper = -1;
    if (FAILED(bounds(a, lower, upper))) return E_INVALIDARG;
    for (LONG i = lower; i <= upper; ++i) {
        if (type == VT_BSTR) {
            BSTR b = nullptr;
            if (FAILED(SafeArrayGetElement(a, &i, &b))) return E_INVALIDARG;
            texts.push_back(textOf(b));
            // The element read is a fresh copy of the string, which this function owns and must
            // free.
            SysFreeString(b);
            continue;
        }
        VARIANT element, text;
        VariantInit(&element);
        VariantInit(&text);
        if (FAILED(SafeArrayGetElement(a, &i, &element))) return E_INVALIDARG;
        HRESULT hr = VariantChangeType(&text, &element, 0, VT_BSTR);
        VariantClear(&element);
        if (FAILED(hr)) return E_INVALIDARG;
        texts.push_back(textOf(text.bstrVal));
        VariantClear(&text);
    }
    return S_OK;
}

HRESULT KdxStoreTexts(const std::vector<CString>& texts, VARIANT* out) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
    if (!a) return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
        BSTR b = texts[static_cast<size_t>(i)].AllocSysString();
        HRESULT hr = b ? SafeArrayPutElement(a, &i, b) : E_OUTOFMEMORY;
        // SafeArrayPutElement stores its own copy, so the local string is freed on success and
        // failure alike; a null one is harmless.
        SysFreeString(b);
        if (FAILED(hr)) {
            SafeArrayDestroy(a);
            return hr;
        }
    }
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = a;
    return S_OK;
}

HRESULT KdxStoreTextArrays(const std::vector<const std::vector<CString>*>& arrays, const std::vector<VARIANT*>& outs) {
    if (arrays.size() != outs.size()) return E_INVALIDARG;
    std::vector<VARIANT> made;
    HRESULT hr = S_OK;
    for (const std::vector<CString>* a : arrays) {
        VARIANT v;
        VariantInit(&v);
        hr = KdxStoreTexts(*a, &v);
        if (FAILED(hr)) break;
        // A bitwise copy that hands the array to the vector, so v must not be cleared as well.
        made.push_back(v);
    }
    if (FAILED(hr)) {
        // If the third of three arrays fails, the first two are freed here and no output has been
        // touched.
        for (VARIANT& v : made) VariantClear(&v);
        return hr;
    }
    // Ownership passes to the outputs, so the entries of made are not cleared afterwards.
    for (size_t i = 0; i < outs.size(); ++i) *outs[i] = made[i];
    return S_OK;
}
