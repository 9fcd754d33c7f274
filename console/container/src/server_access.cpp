// The container's attribute access through the core object.
#include "server_access.h"

#include <cstdlib>

#include "com/bstr.h"
#include "com/safearray.h"
#include "com/variant.h"
#include "console_settings.h"
#include "registry/registry.h"

namespace {

// Translates between the program's texts and ids and the VARIANT arrays the core object works
// with. A read packs its ids into a 16-bit array, calls the core and unpacks the answer through
// QuorTextsOf; a write packs a second array of texts, matched to the ids by position. The
// single-id functions go through the several-id ones. The packing helpers fill their output on
// success alone, and the caller then has to clear it. The registry read and the file name check at
// the end work without the core.
bool MakeIds(const short* ids, int count, VARIANT* out) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_I2, 0, static_cast<ULONG>(count));
    if (!sa) return false;
    for (LONG i = 0; i < count; ++i) {
        if (FAILED(SafeArrayPutElement(sa, &i, &ids[i]))) {
            SafeArrayDestroy(sa);
            return false;
        }
    }
    VariantInit(out);
    out->vt = VT_ARRAY | VT_I2;
    out->parray = sa;
    return true;
}

// Packs count texts in order. One failed element destroys the partly filled array, so the output
// is either complete or untouched.
bool MakeTexts(const CString* texts, int count, VARIANT* out) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
    if (!sa) return false;
    for (LONG i = 0; i < count; ++i) {
        BSTR b = rwd::com::bstr_from_utf8(static_cast<LPCSTR>(texts[i]));
        const HRESULT hr = b ? SafeArrayPutElement(sa, &i, b) : E_OUTOFMEMORY;
        // SafeArrayPutElement stores its own copy of the string, so this one is freed on success
        // and failure alike.
        SysFreeString(b);
        if (FAILED(hr)) {
            SafeArrayDestroy(sa);
            return false;
        }
    }
    VariantInit(out);
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = sa;
    return true;
}

}  // namespace

// Gives one entry per element, with "" for an element that cannot be read or converted, so
// positions still match the ids asked for. Anything that is not an array gives an empty vector.
std::vector<CString> QuorTextsOf(const VARIANT& array) {
    std::vector<CString> out;
    const VARIANT* v = &array;
    // Unwraps one level when the array arrives as a reference to another VARIANT.
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (!(v->vt & VT_ARRAY) || !v->parray) return out;
    // Arrays need not start at 0, so both bounds are asked. An empty array has its upper bound one
    // below the lower, and the loop does not run.
    LONG lo = 0, hi = -1;
    if (FAILED(SafeArrayGetLBound(v->parray, 1, &lo)) || FAILED(SafeArrayGetUBound(v->parray, 1, &hi))) return out;
    const VARTYPE type = static_cast<VARTYPE>(v->vt & VT_TYPEMASK);
    for (LONG i = lo; i <= hi; ++i) {
        if (type == VT_BSTR) {
            BSTR b = nullptr;
            // The null keeps the entry as a placeholder, and SysFreeString accepts it.
            if (FAILED(SafeArrayGetElement(v->parray, &i, &b))) b = nullptr;
            out.emplace_back(rwd::com::bstr_to_utf8(b).c_str());
            SysFreeString(b);
        } else {
            // Used for arrays whose elements are VARIANTs: each is converted to text, so a 32-bit
            // 7 becomes "7". The element and its converted form each own their data and are both
            // cleared.
            VARIANT e;
            VariantInit(&e);
            VARIANT t;
            VariantInit(&t);
            if (SUCCEEDED(SafeArrayGetElement(v->parray, &i, &e)) && SUCCEEDED(VariantChangeType(&t, &e, 0, VT_BSTR)))
                out.emplace_back(rwd::com::bstr_to_utf8(t.bstrVal).c_str());
            else
                out.emplace_back();
            VariantClear(&t);
            VariantClear(&e);
        }
    }
    return out;
}

// The index is the array's own, not an offset from its lower bound. An index out of range, an
// element type not listed or a value that is no array gives 0, which cannot be told from a stored
// 0.
long QuorIntegerOf(const VARIANT& array, long index) {
    if (!(array.vt & VT_ARRAY) || !array.parray) return 0;
    const VARTYPE type = static_cast<VARTYPE>(array.vt & VT_TYPEMASK);
    LONG i = index;
    switch (type) {
    case VT_I4: {
        LONG n = 0;
        return SUCCEEDED(SafeArrayGetElement(array.parray, &i, &n)) ? n : 0;
    }
    case VT_BOOL: {
        VARIANT_BOOL b = 0;
        // VARIANT_TRUE is -1, so a true element gives -1: compare the result with 0, not with 1.
        return SUCCEEDED(SafeArrayGetElement(array.parray, &i, &b)) ? b : 0;
    }
    case VT_BSTR: {
        BSTR b = nullptr;
        long n = 0;
        // strtol stops at the first character that does not fit: "12 W" gives 12 and "abc" gives
        // 0.
        if (SUCCEEDED(SafeArrayGetElement(array.parray, &i, &b))) n = std::strtol(rwd::com::bstr_to_utf8(b).c_str(), nullptr, 10);
        SysFreeString(b);
        return n;
    }
    default: return 0;
    }
}

// Success promises at least one text per id, so callers may index texts by the position of the id.
// Use texts after success only: a short answer leaves what did arrive in it.
HRESULT QuorGetAttributes(IKdxCore* core, const CString& path, const std::vector<int>& ids, std::vector<CString>& texts) {
    texts.clear();
    if (!core || ids.empty()) return E_FAIL;
    std::vector<short> packed;
    for (int id : ids) packed.push_back(static_cast<short>(id));
    VARIANT key, value;
    VariantInit(&value);
    if (!MakeIds(packed.data(), static_cast<int>(packed.size()), &key)) return E_FAIL;
    BSTR p = rwd::com::bstr_from_utf8(static_cast<LPCSTR>(path));
    HRESULT hr = core->GetAttributes(p, key, &value);
    SysFreeString(p);
    VariantClear(&key);
    if (SUCCEEDED(hr)) {
        texts = QuorTextsOf(value);
        // Three ids answered by two texts count as a failure, although the core reported success.
        if (texts.size() < ids.size()) hr = E_FAIL;
    }
    VariantClear(&value);
    // Comes after everything is freed. The write path returns the same code without showing the
    // box.
    if (hr == E_KDX_CONNECTION_LOST) ShowConnectionLost();
    return hr;
}

// On failure text keeps its old value, so a caller can set a default beforehand.
HRESULT QuorGetAttribute(IKdxCore* core, const CString& path, int id, CString& text) {
    std::vector<CString> texts;
    const HRESULT hr = QuorGetAttributes(core, path, {id}, texts);
    if (SUCCEEDED(hr)) text = texts[0];
    return hr;
}

// Both ids and texts must hold at least count entries. A count of 0 or less is refused before
// anything is allocated.
HRESULT QuorSetAttributes(IKdxCore* core, const CString& path, const short* ids, int count, const CString* texts) {
    if (!core || count <= 0) return E_FAIL;
    VARIANT key, value;
    if (!MakeIds(ids, count, &key)) return E_FAIL;
    if (!MakeTexts(texts, count, &value)) {
        // The ids are already packed at this point and would leak if the texts failed without
        // this.
        VariantClear(&key);
        return E_FAIL;
    }
    BSTR p = rwd::com::bstr_from_utf8(static_cast<LPCSTR>(path));
    const HRESULT hr = core->SetAttributes(p, key, value);
    SysFreeString(p);
    VariantClear(&key);
    VariantClear(&value);
    return hr;
}

HRESULT QuorSetAttribute(IKdxCore* core, const CString& path, int id, const CString& text) {
    const short packed = static_cast<short>(id);
    return QuorSetAttributes(core, path, &packed, 1, &text);
}

// The core enumerates the whole class and the first row is picked from the answer, so the cost
// grows with the number of rows. On false neither output is changed, and both may be null.
bool QuorFindFirstRow(IKdxCore* core, const CString& serverPath, const CString& className, CString* rowPath,
                      CString* displayName) {
    if (!core || className.IsEmpty()) return false;
    VARIANT rows, names;
    VariantInit(&rows);
    VariantInit(&names);
    BSTR p = rwd::com::bstr_from_utf8(static_cast<LPCSTR>(serverPath));
    BSTR c = rwd::com::bstr_from_utf8(static_cast<LPCSTR>(className));
    const HRESULT hr = core->EnumerateInstance(p, c, &rows, &names);
    SysFreeString(p);
    SysFreeString(c);
    bool found = false;
    if (SUCCEEDED(hr)) {
        const std::vector<CString> r = QuorTextsOf(rows), n = QuorTextsOf(names);
        if (!r.empty()) {
            found = true;
            if (rowPath) *rowPath = r[0];
            // The rows alone decide whether something was found; a row without a matching name
            // gets an empty display name.
            if (displayName) *displayName = n.empty() ? CString() : n[0];
        }
    }
    VariantClear(&rows);
    VariantClear(&names);
    return found;
}

CString QuorReadPathsValue(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Paths", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return CString();
    char buf[1024] = {};
    // One byte is held back from the zero-filled buffer, so the text is terminated even if the
    // stored value is not. A value above 1023 bytes fails the query and gives "", as does any type
    // other than REG_SZ.
    DWORD size = sizeof buf - 1, type = 0;
    CString out;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS && type == REG_SZ)
        out = buf;
    RegCloseKey(key);
    return out;
}

bool QuorBareFileName(const CString& name) {
    if (name.IsEmpty() || name.GetLength() > 255 || name == "." || name == "..") return false;
    // FindOneOf gives the position of the first match or -1: "logo.png" gives -1 and passes, while
    // "a/logo.png" gives 1 and is refused.
    return name.FindOneOf("/\\:") < 0;
}
