// Reading the text arrays the core answers (a SAFEARRAY of BSTR in a VARIANT) into UTF-8 strings, for the
// core's command-line tool and its tests.
#pragma once

#include <string>
#include <vector>

#include "base/text.h"
#include "com/bstr.h"
#include "com/safearray.h"

namespace kdx {

// The texts of an output array of texts, in order; the VARIANT is cleared (the array freed). A VARIANT that
// is not an array of texts gives none. A null element reads as `nullText`.
inline std::vector<std::string> TakeTextArray(VARIANT& v, const char* nullText = "") {
    std::vector<std::string> out;
    if (v.vt == (VT_ARRAY | VT_BSTR)) {
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(v.parray, 1, &lo);
        SafeArrayGetUBound(v.parray, 1, &hi);
        for (LONG i = lo; i <= hi; ++i) {
            BSTR b = nullptr;
            SafeArrayGetElement(v.parray, &i, &b);
            out.push_back(b ? rwd::utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b)))
                            : std::string(nullText));
            SysFreeString(b);
        }
    }
    VariantClear(&v);
    return out;
}

}  // namespace kdx
