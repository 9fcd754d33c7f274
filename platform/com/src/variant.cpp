#include "com/variant.h"
#include "com/safearray.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

bool known(VARTYPE t) {
    switch (t & VT_TYPEMASK) {
        case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
        case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN:
        case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
            return true;
        default:
            return false;
    }
}

bool is_integer(VARTYPE t) {
    switch (t) {
        case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_I8: case VT_UI8:
        case VT_INT: case VT_UINT: case VT_BOOL: case VT_ERROR:
            return true;
        default:
            return false;
    }
}

// A number held as either a 64-bit integer (signed or not) or a double.
struct Num {
    bool real = false;
    bool is_unsigned = false;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
};

HRESULT read_num(const VARIANT& v, Num* n) {
    switch (v.vt) {
        case VT_EMPTY: n->i = 0; return S_OK;
        case VT_I1: n->i = v.cVal; return S_OK;
        case VT_UI1: n->i = v.bVal; return S_OK;
        case VT_I2: n->i = v.iVal; return S_OK;
        case VT_UI2: n->i = v.uiVal; return S_OK;
        case VT_I4: case VT_INT: n->i = v.lVal; return S_OK;
        case VT_UI4: case VT_UINT: n->i = v.ulVal; return S_OK;
        case VT_I8: n->i = v.llVal; return S_OK;
        case VT_UI8: n->is_unsigned = true; n->u = v.ullVal; return S_OK;
        case VT_BOOL: n->i = v.boolVal ? -1 : 0; return S_OK;
        case VT_R4: n->real = true; n->d = v.fltVal; return S_OK;
        case VT_R8: case VT_DATE: n->real = true; n->d = v.dblVal; return S_OK;
        case VT_CY: n->real = true; n->d = double(v.cyVal.int64) / 10000.0; return S_OK;
        case VT_BSTR: {
            std::string s = rwd::com::bstr_to_utf8(v.bstrVal);
            size_t a = s.find_first_not_of(" \t");
            size_t b = s.find_last_not_of(" \t");
            if (a == std::string::npos) return DISP_E_TYPEMISMATCH;
            s = s.substr(a, b - a + 1);
            const char* c = s.c_str();
            char* end = nullptr;
            errno = 0;
            bool integral = s.find_first_of(".eE") == std::string::npos;
            if (integral) {
                if (s[0] == '-') {
                    long long x = std::strtoll(c, &end, 10);
                    if (end != c + s.size() || end == c) return DISP_E_TYPEMISMATCH;
                    if (errno == ERANGE) return DISP_E_OVERFLOW;
                    n->i = x;
                } else {
                    unsigned long long x = std::strtoull(c, &end, 10);
                    if (end != c + s.size() || end == c || s[0] == ' ') return DISP_E_TYPEMISMATCH;
                    if (errno == ERANGE) return DISP_E_OVERFLOW;
                    n->is_unsigned = true;
                    n->u = x;
                }
                return S_OK;
            }
            double x = std::strtod(c, &end);
            if (end != c + s.size() || end == c || std::isnan(x)) return DISP_E_TYPEMISMATCH;
            if (errno == ERANGE || std::isinf(x)) return DISP_E_OVERFLOW;
            n->real = true;
            n->d = x;
            return S_OK;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

template <typename T>
HRESULT fit(const Num& n, T* out) {
    using L = std::numeric_limits<T>;
    if (n.real) {
        double r = std::nearbyint(n.d);  // default rounding mode: half to even
        if (!(r >= double(L::lowest()) && r <= double(L::max()))) return DISP_E_OVERFLOW;
        if constexpr (sizeof(T) == 8) {
            if (r >= 9223372036854775808.0 && L::is_signed) return DISP_E_OVERFLOW;
        }
        *out = static_cast<T>(r);
        return S_OK;
    }
    if (n.is_unsigned) {
        if (n.u > static_cast<uint64_t>(L::max())) return DISP_E_OVERFLOW;
        *out = static_cast<T>(n.u);
        return S_OK;
    }
    if (n.i < 0 && !L::is_signed) return DISP_E_OVERFLOW;
    if (L::is_signed && (n.i < static_cast<int64_t>(L::lowest()) || n.i > static_cast<int64_t>(L::max())))
        return DISP_E_OVERFLOW;
    if (!L::is_signed && static_cast<uint64_t>(n.i) > static_cast<uint64_t>(L::max())) return DISP_E_OVERFLOW;
    *out = static_cast<T>(n.i);
    return S_OK;
}

double as_double(const Num& n) { return n.real ? n.d : n.is_unsigned ? double(n.u) : double(n.i); }

std::string num_text(const VARIANT& v) {
    char buf[64];
    switch (v.vt) {
        case VT_R4: std::snprintf(buf, sizeof buf, "%.7G", double(v.fltVal)); return buf;
        case VT_R8: case VT_DATE: std::snprintf(buf, sizeof buf, "%.15G", v.dblVal); return buf;
        case VT_CY: std::snprintf(buf, sizeof buf, "%.4f", double(v.cyVal.int64) / 10000.0); {
            std::string s = buf;
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
            return s;
        }
        case VT_UI8: return std::to_string(v.ullVal);
        default: {
            Num n;
            read_num(v, &n);
            return std::to_string(n.i);
        }
    }
}

HRESULT convert(const VARIANT& s, VARTYPE vt, VARIANT* out) {
    VariantInit(out);
    if (vt == VT_EMPTY || vt == VT_NULL) {
        out->vt = vt;
        return S_OK;
    }
    if (s.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
    if (vt == s.vt) return VariantCopy(out, &s);
    if (vt == VT_VARIANT) return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR) {
        if (s.vt == (VT_ARRAY | VT_UI1)) {
            SAFEARRAY* a = s.parray;
            if (!a || a->cDims != 1) return DISP_E_TYPEMISMATCH;
            out->bstrVal = SysAllocStringByteLen(static_cast<const char*>(a->pvData), a->rgsabound[0].cElements);
            if (!out->bstrVal && a->rgsabound[0].cElements) return E_OUTOFMEMORY;
            out->vt = VT_BSTR;
            return S_OK;
        }
        if (s.vt == VT_EMPTY) {
            out->bstrVal = SysAllocStringLen(u"", 0);
        } else if (is_integer(s.vt) || s.vt == VT_R4 || s.vt == VT_R8 || s.vt == VT_CY || s.vt == VT_DATE) {
            if (s.vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
            out->bstrVal = rwd::com::bstr_from_utf8(num_text(s));
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        if (!out->bstrVal) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
    if (s.vt == VT_ERROR && vt != VT_ERROR) return DISP_E_TYPEMISMATCH;
    Num n;
    if (HRESULT hr = read_num(s, &n); FAILED(hr)) return hr;
    HRESULT hr = S_OK;
    VARIANT r;
    VariantInit(&r);
    switch (vt) {
        case VT_I1: hr = fit(n, &r.cVal); break;
        case VT_UI1: hr = fit(n, &r.bVal); break;
        case VT_I2: hr = fit(n, &r.iVal); break;
        case VT_UI2: hr = fit(n, &r.uiVal); break;
        case VT_I4: case VT_INT: hr = fit(n, &r.lVal); break;
        case VT_UI4: case VT_UINT: hr = fit(n, &r.ulVal); break;
        case VT_I8: hr = fit(n, &r.llVal); break;
        case VT_UI8: hr = fit(n, &r.ullVal); break;
        case VT_ERROR: hr = fit(n, &r.scode); break;
        case VT_R8: case VT_DATE: r.dblVal = as_double(n); break;
        case VT_R4: {
            double d = as_double(n);
            if (std::fabs(d) > double(std::numeric_limits<float>::max())) return DISP_E_OVERFLOW;
            r.fltVal = static_cast<float>(d);
            break;
        }
        case VT_CY: {
            double d = as_double(n) * 10000.0;
            if (!(std::fabs(d) < 9.2e18)) return DISP_E_OVERFLOW;
            r.cyVal.int64 = static_cast<int64_t>(std::nearbyint(d));
            break;
        }
        case VT_BOOL: r.boolVal = as_double(n) != 0 || (n.is_unsigned && n.u) ? VARIANT_TRUE : VARIANT_FALSE; break;
        default: return known(vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
    if (FAILED(hr)) return hr;
    r.vt = vt;
    *out = r;
    return S_OK;
}

}  // namespace

void VariantInit(VARIANT* v) {
    if (!v) return;
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->ullVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (!known(v->vt)) return DISP_E_BADVARTYPE;
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            if (HRESULT hr = SafeArrayDestroy(v->parray); FAILED(hr)) return hr;
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
            if (v->punkVal) v->punkVal->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    if (!known(src->vt)) return DISP_E_BADVARTYPE;
    if (dst == src) return S_OK;
    VARIANT r = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            r.parray = nullptr;
            if (src->parray)
                if (HRESULT hr = SafeArrayCopy(src->parray, &r.parray); FAILED(hr)) return hr;
        } else if (src->vt == VT_BSTR && src->bstrVal) {
            r.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
            if (!r.bstrVal) return E_OUTOFMEMORY;
        } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
            src->punkVal->AddRef();
        }
    }
    if (HRESULT hr = VariantClear(dst); FAILED(hr)) {
        VARIANT tmp = r;
        VariantClear(&tmp);
        return hr;
    }
    *dst = r;
    return S_OK;
}

static HRESULT deref(const VARIANT* src, VARIANT* flat) {
    VariantInit(flat);
    if (!(src->vt & VT_BYREF)) {
        *flat = *src;
        return S_OK;
    }
    if (!src->byref) return E_INVALIDARG;
    VARTYPE t = src->vt & ~VT_BYREF;
    if (t == VT_VARIANT) {
        if (src->pvarVal->vt & VT_BYREF) return E_INVALIDARG;
        *flat = *src->pvarVal;
        return S_OK;
    }
    if (t & VT_ARRAY) {
        flat->parray = *src->pparray;
    } else {
        switch (t) {
            case VT_I1: case VT_UI1: flat->bVal = *src->pbVal; break;
            case VT_I2: case VT_UI2: case VT_BOOL: flat->iVal = *src->piVal; break;
            case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: flat->lVal = *src->plVal; break;
            case VT_I8: case VT_UI8: case VT_R8: case VT_DATE: case VT_CY: flat->llVal = *src->pllVal; break;
            case VT_BSTR: flat->bstrVal = *src->pbstrVal; break;
            case VT_UNKNOWN: case VT_DISPATCH: flat->punkVal = *src->ppunkVal; break;
            default: return DISP_E_BADVARTYPE;
        }
    }
    flat->vt = t;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    VARIANT flat;
    if (HRESULT hr = deref(src, &flat); FAILED(hr)) return hr;
    VARIANT copy;
    VariantInit(&copy);
    if (HRESULT hr = VariantCopy(&copy, &flat); FAILED(hr)) return hr;
    if (HRESULT hr = VariantClear(dst); FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dst = copy;
    return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANT* dst, const VARIANT* src, LCID, USHORT, VARTYPE vt) {
    if (!dst || !src) return E_INVALIDARG;
    if (!known(vt) || (vt & VT_BYREF)) return DISP_E_BADVARTYPE;
    if (!known(src->vt)) return DISP_E_BADVARTYPE;
    VARIANT flat;
    if (HRESULT hr = deref(src, &flat); FAILED(hr)) return hr;
    VARIANT r;
    if (HRESULT hr = convert(flat, vt, &r); FAILED(hr)) {
        VariantClear(&r);
        return hr;
    }
    if (HRESULT hr = VariantClear(dst); FAILED(hr)) {
        VariantClear(&r);
        return hr;
    }
    *dst = r;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT flags, VARTYPE vt) {
    return VariantChangeTypeEx(dst, src, 0, flags, vt);
}
