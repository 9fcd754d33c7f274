/*
 * Copies, clears and converts VARIANT values, and holds the number and date rules that the
 * conversions rest on. VariantCopyInd and VariantChangeTypeEx first call deref, which strips one
 * level of reference and yields a flat view that owns nothing. VariantChangeTypeEx passes that
 * view to convert, which copies, queries an object, formats or parses text, or goes through Num
 * and fit to a range-checked number. The result is built in a local VARIANT and the destination is
 * cleared only afterwards, so a failed conversion leaves the destination untouched and a value can
 * be converted in place.
 */
#include "com/variant.h"
#include "com/safearray.h"
#include "com/dispatch.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <limits>
#include <string>

namespace {

bool known(VARTYPE t) {
    // The mask drops the VT_ARRAY and VT_BYREF flags, so VT_ARRAY | VT_I4 passes on the strength
    // of its element type.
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
    // When real is set only d counts; otherwise is_unsigned chooses between u and i. Readers must
    // test the flags in that order, as fit and as_double do.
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
        // ulVal is widened to 64 bits, so 4000000000 stays positive in i.
        case VT_UI4: case VT_UINT: n->i = v.ulVal; return S_OK;
        case VT_I8: n->i = v.llVal; return S_OK;
        // Values above the int64_t maximum would not fit in i, so this type goes to u.
        case VT_UI8: n->is_unsigned = true; n->u = v.ullVal; return S_OK;
        // Any non-zero boolVal counts as -1, the numeric value of VARIANT_TRUE.
        case VT_BOOL: n->i = v.boolVal ? -1 : 0; return S_OK;
        case VT_R4: n->real = true; n->d = v.fltVal; return S_OK;
        case VT_R8: case VT_DATE: n->real = true; n->d = v.dblVal; return S_OK;
        // Currency is stored as an integer count of ten-thousandths: 12345 becomes 1.2345.
        case VT_CY: n->real = true; n->d = double(v.cyVal.int64) / 10000.0; return S_OK;
        case VT_BSTR: {
            std::string s = rwd::com::bstr_to_utf8(v.bstrVal);
            size_t a = s.find_first_not_of(" \t");
            size_t b = s.find_last_not_of(" \t");
            // Empty or blank text is a type mismatch, not zero, whereas VT_EMPTY above reads as 0.
            if (a == std::string::npos) return DISP_E_TYPEMISMATCH;
            s = s.substr(a, b - a + 1);
            const char* c = s.c_str();
            char* end = nullptr;
            // The strto functions set errno on a range error but do not reset it on success, so a
            // stale ERANGE would look like an overflow.
            errno = 0;
            // Text without a point or exponent stays an integer, because a double would lose
            // digits above 2^53. "9007199254740993" is kept exactly.
            bool integral = s.find_first_of(".eE") == std::string::npos;
            if (integral) {
                if (s[0] == '-') {
                    // The end pointer must reach the end of the text, so "-12x" is a mismatch even
                    // though -12 was read.
                    long long x = std::strtoll(c, &end, 10);
                    if (end != c + s.size() || end == c) return DISP_E_TYPEMISMATCH;
                    if (errno == ERANGE) return DISP_E_OVERFLOW;
                    n->i = x;
                } else {
                    // Text without a minus sign is read as unsigned, which lets it cover the whole
                    // VT_UI8 range.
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
    // Rounding comes before the range check. For VT_UI1, 254.5 rounds to the even 254 and fits,
    // while 255.5 rounds to 256 and overflows.
    if (n.real) {
        double r = std::nearbyint(n.d);  // default rounding mode: half to even
        // The test is written as a negation so that NaN, which fails both comparisons, is refused
        // before the cast.
        if (!(r >= double(L::lowest()) && r <= double(L::max()))) return DISP_E_OVERFLOW;
        if constexpr (sizeof(T) == 8) {
            // double(INT64_MAX) rounds up to 2^63, so the comparison above lets 2^63 itself
            // through, and an int64_t cannot hold it.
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
    // Negative values were refused above, so casting n.i to unsigned cannot turn one into a huge
    // number here.
    if (!L::is_signed && static_cast<uint64_t>(n.i) > static_cast<uint64_t>(L::max())) return DISP_E_OVERFLOW;
    *out = static_cast<T>(n.i);
    return S_OK;
}

// Integers beyond 2^53 may lose their low digits here, so the integer targets use fit on the
// original member instead.
double as_double(const Num& n) { return n.real ? n.d : n.is_unsigned ? double(n.u) : double(n.i); }

std::string num_text(const VARIANT& v) {
    char buf[64];
    switch (v.vt) {
        case VT_R4: std::snprintf(buf, sizeof buf, "%.7G", double(v.fltVal)); return buf;
        case VT_R8: case VT_DATE: std::snprintf(buf, sizeof buf, "%.15G", v.dblVal); return buf;
        // Four decimals are printed and the trailing zeros cut: 2.5000 gives "2.5". The point
        // stops the loop, so 10.0000 becomes "10." and then "10", keeping the zero of the whole
        // part.
        case VT_CY: std::snprintf(buf, sizeof buf, "%.4f", double(v.cyVal.int64) / 10000.0); {
            std::string s = buf;
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
            return s;
        }
        // read_num puts this type in u, while the default branch prints i.
        case VT_UI8: return std::to_string(v.ullVal);
        default: {
            Num n;
            // The result can be ignored because convert sends only numeric types here, and
            // read_num accepts those that reach this branch.
            read_num(v, &n);
            return std::to_string(n.i);
        }
    }
}

// ---- Dates: DATE is days since 1899-12-30 00:00; the fraction's magnitude is the time of day (so
// -1.25 is 1899-12-29 06:00). The text form, in every locale: "YYYY-MM-DD" at midnight, else
// "YYYY-MM-DD HH:MM:SS" (to the nearest second); parsing also takes a 'T' between the parts, a time
// without seconds, and a time alone ("HH:MM[:SS]", on day 0). Years 100 to 9999.
constexpr double kMinDate = -657434.0;  // 0100-01-01
constexpr double kMaxDate = 2958465.99999;  // 9999-12-31 23:59:59

// Counts days from 1970-01-01, negative before it. The year is taken to begin in March, which puts
// the leap day last, so January and February belong to the previous year. Whole 400-year eras of
// 146097 days are split off first, and the division rounds down for negative years too.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil: finds the era, the year in it, then the month counted from March (mp
// 0 to 11). Values 10 and 11 are January and February, which move back into the next calendar
// year.
void civil_from_days(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Works out to -25569. December 1899 lies in era 4, year 299 of that era, day 304 from March, so
// 584388 + 109511 - 719468. Adding it turns a DATE's whole days into the day count civil_from_days
// expects.
const int64_t kEpoch = days_from_civil(1899, 12, 30);

HRESULT date_text(double date, std::string* out) {
    // NaN fails the negated test as well. The extra 1e-6 of a day, under a tenth of a second,
    // keeps the last second of 9999 from being lost to floating-point error.
    if (!(date >= kMinDate && date <= kMaxDate + 1e-6)) return DISP_E_OVERFLOW;
    int64_t days = static_cast<int64_t>(std::trunc(date));
    // Truncation above and the absolute value here treat the fraction as a time of day on either
    // side of zero: 2.5 is day 2 at 43200 seconds, printed as "1900-01-01 12:00:00".
    int64_t secs = std::llround(std::fabs(date - double(days)) * 86400.0);
    if (secs >= 86400) {
        secs = 0;
        days += date < 0 ? -1 : 1;
    }
    int64_t y;
    unsigned m, d;
    civil_from_days(kEpoch + days, &y, &m, &d);
    char buf[48];
    if (secs == 0)
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                      static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                      static_cast<long long>(secs % 60));
    *out = buf;
    return S_OK;
}

// Reads digits [count..] at s[*i]; false when there are none or too many.
bool digits(const std::string& s, size_t* i, int min, int max, int* value) {
    int n = 0, v = 0;
    // Stops after max digits and leaves the rest to the caller, whose separator check then fails:
    // in "2024-123-1" the month reads as 12 and a '3' stands where '-' is needed. The cap also
    // keeps v from overflowing.
    while (*i < s.size() && s[*i] >= '0' && s[*i] <= '9' && n < max) {
        v = v * 10 + (s[*i] - '0');
        ++*i, ++n;
    }
    *value = v;
    return n >= min;
}

HRESULT parse_date(BSTR text, double* out) {
    std::string s = rwd::com::bstr_to_utf8(text);
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    if (a == std::string::npos) return DISP_E_TYPEMISMATCH;
    s = s.substr(a, b - a + 1);
    size_t i = 0;
    // The defaults are day 0, so a time alone yields just the fraction: "06:30" is 23400 / 86400,
    // about 0.2708.
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, se = 0;
    // A time has no '-', so finding one anywhere commits the text to the date form.
    bool has_date = s.find('-') != std::string::npos;
    if (has_date) {
        if (!digits(s, &i, 4, 4, &y) || i >= s.size() || s[i++] != '-' || !digits(s, &i, 1, 2, &mo) ||
            i >= s.size() || s[i++] != '-' || !digits(s, &i, 1, 2, &d))
            return DISP_E_TYPEMISMATCH;
        if (i < s.size()) {
            if (s[i] != ' ' && s[i] != 'T') return DISP_E_TYPEMISMATCH;
            ++i;
        }
    }
    if (i < s.size()) {
        if (!digits(s, &i, 1, 2, &h) || i >= s.size() || s[i++] != ':' || !digits(s, &i, 2, 2, &mi))
            return DISP_E_TYPEMISMATCH;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!digits(s, &i, 2, 2, &se)) return DISP_E_TYPEMISMATCH;
        }
        if (i != s.size()) return DISP_E_TYPEMISMATCH;
    } else if (!has_date) {
        return DISP_E_TYPEMISMATCH;
    }
    // February is listed with 29 days; the leap test below refuses the 29th in other years, so
    // 2000-02-29 passes and 1900-02-29 does not.
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo < 1 || mo > 12 || d < 1 || d > mdays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 ||
        se > 59)
        return DISP_E_TYPEMISMATCH;
    // Checked after the syntax, so "0099-12-31" is reported as out of range, not as malformed.
    if (y < 100) return DISP_E_OVERFLOW;
    double days = double(days_from_civil(y, unsigned(mo), unsigned(d)) - kEpoch);
    // Before day 0 the time is subtracted, since the fraction's magnitude is the time of day:
    // 1899-12-29 06:00 is -1 - 0.25.
    double frac = (h * 3600 + mi * 60 + se) / 86400.0;
    *out = days >= 0 ? days + frac : days - frac;
    return S_OK;
}

// Only a is folded to lower case, so b must be given in lower case.
bool equal_ascii_no_case(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

HRESULT convert(const VARIANT& s, VARTYPE vt, VARIANT* out, USHORT flags, int depth);

// An object as a value: its default member (DISPID_VALUE, a property get), changed on.
HRESULT default_member(const VARIANT& s, VARTYPE vt, VARIANT* out, USHORT flags, int depth) {
    // Each default member may itself be an object, which leads back here through convert. The
    // depth limit ends a chain of objects that keep returning objects.
    if ((flags & VARIANT_NOVALUEPROP) || !s.pdispVal || depth > 8) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = s.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    if (hr == DISP_E_MEMBERNOTFOUND) return DISP_E_TYPEMISMATCH;
    if (FAILED(hr)) return hr;
    VARIANT flat = value;
    // convert expects a source without VT_BYREF, so a getter's reference to a VARIANT is followed
    // here. flat only borrows the contents, hence value is cleared after the conversion.
    if (value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal) flat = *value.pvarVal;
    hr = convert(flat, vt, out, flags, depth + 1);
    VariantClear(&value);
    return hr;
}

// Tries the special pairs of types in order and leaves the rest to the numeric path at the end.
// The source is borrowed, while out receives its own string, array or reference. out->vt is set
// only on success, so the caller may clear out after a failure.
HRESULT convert(const VARIANT& s, VARTYPE vt, VARIANT* out, USHORT flags, int depth) {
    VariantInit(out);
    // Comes before the VT_NULL test because any source, VT_NULL included, can become empty or
    // null.
    if (vt == VT_EMPTY || vt == VT_NULL) {
        out->vt = vt;
        return S_OK;
    }
    if (s.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
    if (vt == s.vt) return VariantCopy(out, &s);
    if (vt == VT_VARIANT) return DISP_E_TYPEMISMATCH;
    if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && (s.vt == VT_DISPATCH || s.vt == VT_UNKNOWN)) {
        if (!s.punkVal) {
            out->vt = vt;
            return S_OK;
        }
        void* pv = nullptr;
        if (FAILED(s.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &pv)) || !pv)
            return DISP_E_TYPEMISMATCH;
        // QueryInterface has already added the reference that out now owns, so no AddRef follows.
        out->punkVal = static_cast<IUnknown*>(pv);
        out->vt = vt;
        return S_OK;
    }
    if (s.vt == VT_DISPATCH) return default_member(s, vt, out, flags, depth);
    if (vt == VT_DATE && s.vt == VT_BSTR) {
        double d;
        if (HRESULT hr = parse_date(s.bstrVal, &d); FAILED(hr)) return hr;
        out->date = d;
        out->vt = VT_DATE;
        return S_OK;
    }
    if (vt == VT_BSTR && s.vt == VT_DATE) {
        std::string t;
        if (HRESULT hr = date_text(s.date, &t); FAILED(hr)) return hr;
        out->bstrVal = rwd::com::bstr_from_utf8(t);
        if (!out->bstrVal) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
    if (vt == VT_BSTR && s.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL)) {
        out->bstrVal = SysAllocString(s.boolVal ? u"True" : u"False");
        if (!out->bstrVal) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
    // Only the two words are handled here; other text falls through to read_num, so "2" becomes
    // true and "yes" a type mismatch.
    if (vt == VT_BOOL && s.vt == VT_BSTR) {
        std::string t = rwd::com::bstr_to_utf8(s.bstrVal);
        size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
        t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        if (equal_ascii_no_case(t, "true") || equal_ascii_no_case(t, "false")) {
            out->boolVal = equal_ascii_no_case(t, "true") ? VARIANT_TRUE : VARIANT_FALSE;
            out->vt = VT_BOOL;
            return S_OK;
        }
    }
    if (vt == VT_BSTR) {
        if (s.vt == (VT_ARRAY | VT_UI1)) {
            SAFEARRAY* a = s.parray;
            if (!a || a->cDims != 1) return DISP_E_TYPEMISMATCH;
            // The bytes are copied unconverted, so the array's byte count becomes the string's
            // byte length, odd counts included.
            out->bstrVal = SysAllocStringByteLen(static_cast<const char*>(a->pvData), a->rgsabound[0].cElements);
            if (!out->bstrVal && a->rgsabound[0].cElements) return E_OUTOFMEMORY;
            out->vt = VT_BSTR;
            return S_OK;
        }
        // An empty value becomes an empty string here, although it counts as 0 for numeric
        // targets.
        if (s.vt == VT_EMPTY) {
            out->bstrVal = SysAllocStringLen(u"", 0);
        } else if (is_integer(s.vt) || s.vt == VT_R4 || s.vt == VT_R8 || s.vt == VT_CY || s.vt == VT_DATE) {
            // is_integer also accepts VT_ERROR, which has no text form.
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
        // fit takes its range from the type of the member it writes, so the member must match the
        // target type.
        case VT_I1: hr = fit(n, &r.cVal); break;
        case VT_UI1: hr = fit(n, &r.bVal); break;
        case VT_I2: hr = fit(n, &r.iVal); break;
        case VT_UI2: hr = fit(n, &r.uiVal); break;
        case VT_I4: case VT_INT: hr = fit(n, &r.lVal); break;
        case VT_UI4: case VT_UINT: hr = fit(n, &r.ulVal); break;
        case VT_I8: hr = fit(n, &r.llVal); break;
        case VT_UI8: hr = fit(n, &r.ullVal); break;
        case VT_ERROR: hr = fit(n, &r.scode); break;
        case VT_R8: r.dblVal = as_double(n); break;
        case VT_DATE:
            r.dblVal = as_double(n);
            if (!(r.dblVal >= kMinDate && r.dblVal <= kMaxDate)) return DISP_E_OVERFLOW;
            break;
        case VT_R4: {
            double d = as_double(n);
            if (std::fabs(d) > double(std::numeric_limits<float>::max())) return DISP_E_OVERFLOW;
            r.fltVal = static_cast<float>(d);
            break;
        }
        case VT_CY: {
            double d = as_double(n) * 10000.0;
            // The bound lies just below 2^63, about 9.22e18, so the scaled amount fits the cast
            // below; the negated test also refuses NaN.
            if (!(std::fabs(d) < 9.2e18)) return DISP_E_OVERFLOW;
            r.cyVal.int64 = static_cast<int64_t>(std::nearbyint(d));
            break;
        }
        // No rounding takes place, so 0.4 is true.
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
    // An unrecognised type is refused before anything is touched, since what its value would own
    // is unknown.
    if (!known(v->vt)) return DISP_E_BADVARTYPE;
    // A by-reference VARIANT does not own what it points to, so it is only reset.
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
    // Starts as a bitwise copy; the branches below replace or count whatever the copy must own.
    // By-reference sources keep sharing their target.
    VARIANT r = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            r.parray = nullptr;
            if (src->parray)
                if (HRESULT hr = SafeArrayCopy(src->parray, &r.parray); FAILED(hr)) return hr;
        } else if (src->vt == VT_BSTR && src->bstrVal) {
            // Copying by byte length keeps embedded nulls and strings with an odd number of bytes.
            r.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
            if (!r.bstrVal) return E_OUTOFMEMORY;
        } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
            // Taken before dst is cleared, because dst may hold the last reference to the same
            // object.
            src->punkVal->AddRef();
        }
    }
    // dst must already be initialised, as its old contents are released here. If that fails, the
    // finished copy is released instead of leaking.
    if (HRESULT hr = VariantClear(dst); FAILED(hr)) {
        VARIANT tmp = r;
        VariantClear(&tmp);
        return hr;
    }
    *dst = r;
    return S_OK;
}

// The result shares strings, arrays and objects with the source without owning them, so callers
// must convert or copy it and never clear it.
static HRESULT deref(const VARIANT* src, VARIANT* flat) {
    VariantInit(flat);
    if (!(src->vt & VT_BYREF)) {
        *flat = *src;
        return S_OK;
    }
    if (!src->byref) return E_INVALIDARG;
    VARTYPE t = src->vt & ~VT_BYREF;
    if (t == VT_VARIANT) {
        // Only one level of reference is followed.
        if (src->pvarVal->vt & VT_BYREF) return E_INVALIDARG;
        *flat = *src->pvarVal;
        return S_OK;
    }
    if (t & VT_ARRAY) {
        flat->parray = *src->pparray;
    } else {
        // Types are grouped by size and copied as raw bits into the union: a VT_R4 travels through
        // lVal and reads back correctly as fltVal.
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
    // The copy is complete before dst is cleared, as src may be dst itself or refer to data that
    // dst owns.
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

HRESULT VariantChangeTypeEx(VARIANT* dst, const VARIANT* src, LCID, USHORT flags, VARTYPE vt) {
    if (!dst || !src) return E_INVALIDARG;
    // The result owns its value, so a by-reference target type makes no sense and is refused.
    if (!known(vt) || (vt & VT_BYREF)) return DISP_E_BADVARTYPE;
    if (!known(src->vt)) return DISP_E_BADVARTYPE;
    VARIANT flat;
    if (HRESULT hr = deref(src, &flat); FAILED(hr)) return hr;
    VARIANT r;
    if (HRESULT hr = convert(flat, vt, &r, flags, 0); FAILED(hr)) {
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
