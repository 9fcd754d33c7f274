/*
 * Checks the COM base types through their public calls: GUID text forms, BSTR allocation, VARIANT
 * conversion and SAFEARRAY handling. Small builders make VARIANTs that the conversion table feeds
 * to VariantChangeType, and as_text turns the results back into text for comparison. Two static
 * COM objects stand in for values held by interface pointer. Ownership runs through all of it:
 * strings, variants and arrays are released explicitly, and several steps exist to show which side
 * owns a copy.
 */
#include "com/com.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using rwd::com::bstr_from_utf8;
using rwd::com::bstr_to_utf8;

namespace {

TEST(Guid, TextFormRoundTripsAndBadTextIsRefused) {
    GUID g = rwd::com::make_guid("{165125a1-dfc2-11cf-8844-00aa006b21bf}");
    // The braced form is 38 characters: 32 hex digits, 4 hyphens and 2 braces. With the terminator
    // it needs 39, so a capacity of 38 must yield 0 and a capacity of 39 returns 39, the
    // terminator counted.
    OLECHAR buf[39];
    EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
    ASSERT_EQ(StringFromGUID2(g, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{165125A1-DFC2-11CF-8844-00AA006B21BF}");
    CLSID back{};
    ASSERT_EQ(CLSIDFromString(buf, &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(g, back));
    EXPECT_EQ(CLSIDFromString(u"165125A1-DFC2-11CF-8844-00AA006B21BF", &back), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{165125A1-DFC2-11CF-8844-00AA006B21BG}", &back), CO_E_CLASSSTRING);
    // The two parsers refuse bad text with different codes: CLSIDFromString answers
    // CO_E_CLASSSTRING, IIDFromString E_INVALIDARG. Here a plus sign stands where the first hyphen
    // belongs.
    EXPECT_EQ(IIDFromString(u"{165125A1+DFC2-11CF-8844-00AA006B21BF}", &back), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromString(buf, nullptr), E_POINTER);
    EXPECT_FALSE(IsEqualGUID(g, GUID_NULL));
}

TEST(Bstr, LengthPrefixEmbeddedZerosAndNull) {
    // The zero in the middle would end a scan for a terminator after one character, so a length of
    // 3 can come only from the stored count.
    const OLECHAR text[] = {u'a', 0, u'b'};
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(SysStringByteLen(b), 6u);
    uint32_t prefix;
    // The byte count sits in the four bytes before the address the BSTR points to: 3 characters of
    // 2 bytes give 6, terminator not counted. memcpy reads it without aliasing the characters as
    // an integer.
    std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[3], 0);  // terminator after the last character
    // A byte length may be odd. SysStringLen divides by the character size and rounds down, so 3
    // bytes count as 1 character.
    BSTR odd = SysAllocStringByteLen("xyz", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(bstr_to_utf8(nullptr), "");
    // b + 2 points at the final character of a, 0, b, so the new string is that one character. The
    // reallocation has to finish reading the source before the old block goes away.
    ASSERT_TRUE(SysReAllocString(&b, b + 2));  // source inside the old string
    EXPECT_EQ(std::u16string(b), u"b");
    SysFreeString(b);
    SysFreeString(odd);
    SysFreeString(nullptr);
    // Length counts UTF-16 units, not UTF-8 bytes: the two non-ASCII letters take two bytes each
    // in UTF-8 but one unit each here, so 7 bytes become 5.
    BSTR u = bstr_from_utf8("Grüße");
    EXPECT_EQ(SysStringLen(u), 5u);
    EXPECT_EQ(bstr_to_utf8(u), "Grüße");
    SysFreeString(u);
}

// Sets the type tag alone; for a type that carries a value the caller must fill the matching union
// member before the variant is used.
VARIANT make(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}
VARIANT i4(LONG x) { VARIANT v = make(VT_I4); v.lVal = x; return v; }
VARIANT i2(SHORT x) { VARIANT v = make(VT_I2); v.iVal = x; return v; }
VARIANT r8(double x) { VARIANT v = make(VT_R8); v.dblVal = x; return v; }
// VARIANT_TRUE is -1, not 1, which is why true shows up as "-1" in the conversion table.
VARIANT boolean(bool x) { VARIANT v = make(VT_BOOL); v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; return v; }
VARIANT ui8(uint64_t x) { VARIANT v = make(VT_UI8); v.ullVal = x; return v; }
// The variant owns the new BSTR, so whoever receives it must call VariantClear or convert it in
// place.
VARIANT text(const char* s) { VARIANT v = make(VT_BSTR); v.bstrVal = bstr_from_utf8(s); return v; }

// One row of the conversion table. src is a function rather than a value, so the row allocates its
// string when it runs and the loop can clear it afterwards; lambdas without captures convert to
// this pointer type.
struct Case {
    const char* name;
    VARIANT (*src)();
    VARTYPE to;
    HRESULT hr;
    const char* expect;  // the result changed to text (empty when hr fails)
    USHORT flags = 0;
};

// An object whose default member (DISPID_VALUE) is a number, or that has none. Static: never freed.
struct ValueObject final : IDispatch {
    bool has_value;
    explicit ValueObject(bool v) : has_value(v) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the object has static storage: a VariantClear that releases
    // it destroys nothing, and no row depends on how many references an earlier one took.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* p) override { *p = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* r, EXCEPINFO*, UINT*) override {
        // Answers a property read of the default member and refuses the rest, so one class serves
        // both the rows that expect 7 and the row that expects a type mismatch.
        if (id != DISPID_VALUE || !has_value || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
        r->vt = VT_I4;
        r->lVal = 7;
        return S_OK;
    }
};
ValueObject with_value{true}, without_value{false};

// Refuses every interface but IUnknown, which makes the query behind a conversion to VT_DISPATCH
// fail.
struct OnlyUnknown final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = IsEqualIID(riid, IID_IUnknown) ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
} only_unknown;

// Stores the pointer without AddRef, although VariantClear will release it. That balance holds
// only because the objects here ignore their counts.
VARIANT object(IDispatch* d) { VARIANT v = make(VT_DISPATCH); v.pdispVal = d; return v; }
VARIANT unknown(IUnknown* u) { VARIANT v = make(VT_UNKNOWN); v.punkVal = u; return v; }
VARIANT date(double d) { VARIANT v = make(VT_DATE); v.date = d; return v; }

// Gives a result a printable form. Empty and null get markers of their own first, since conversion
// would make empty an ordinary "" and would fail for null. Other types go through
// VariantChangeType, so the expected texts also rely on conversion to VT_BSTR; "<?>" marks a value
// with no text form, such as a VT_UNKNOWN.
std::string as_text(const VARIANT& v) {
    if (v.vt == VT_BSTR) return bstr_to_utf8(v.bstrVal);
    if (v.vt == VT_EMPTY) return "<empty>";
    if (v.vt == VT_NULL) return "<null>";
    VARIANT t;
    VariantInit(&t);
    if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return "<?>";
    // The characters must be copied out before VariantClear frees the BSTR they come from.
    std::string s = bstr_to_utf8(t.bstrVal);
    VariantClear(&t);
    return s;
}

TEST(Variant, ConversionTable) {
    // Dates count days from 1899-12-30, so 2 is 1900-01-01, and the fraction is the time of day:
    // .75 is 18:00. For negative dates the fraction still runs forward from midnight: -1.25 is day
    // -1, 1899-12-29, plus a quarter day, 06:00. A VT_DISPATCH result is read through its default
    // member, hence "7" for the row that turns an unknown into a dispatch.
    const Case cases[] = {
        {"text to I4", [] { return text(" 2 "); }, VT_I4, S_OK, "2"},
        {"negative text", [] { return text("-17"); }, VT_I4, S_OK, "-17"},
        {"text not a number", [] { return text("2x"); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"empty text", [] { return text(""); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"text too big for I4", [] { return text("2147483648"); }, VT_I4, DISP_E_OVERFLOW, ""},
        {"text too big for I2", [] { return text("40000"); }, VT_I2, DISP_E_OVERFLOW, ""},
        {"I4 to I2 overflow", [] { return i4(70000); }, VT_I2, DISP_E_OVERFLOW, ""},
        {"negative to UI4", [] { return i4(-1); }, VT_UI4, DISP_E_OVERFLOW, ""},
        {"R8 rounds half to even down", [] { return r8(2.5); }, VT_I4, S_OK, "2"},
        {"R8 rounds half to even up", [] { return r8(3.5); }, VT_I4, S_OK, "4"},
        {"R8 too big", [] { return r8(1e10); }, VT_I4, DISP_E_OVERFLOW, ""},
        {"BOOL true to I4", [] { return boolean(true); }, VT_I4, S_OK, "-1"},
        {"BOOL to text", [] { return boolean(true); }, VT_BSTR, S_OK, "-1"},
        {"empty to I4", [] { return make(VT_EMPTY); }, VT_I4, S_OK, "0"},
        {"empty to text", [] { return make(VT_EMPTY); }, VT_BSTR, S_OK, ""},
        {"null to I4", [] { return make(VT_NULL); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"null to text", [] { return make(VT_NULL); }, VT_BSTR, DISP_E_TYPEMISMATCH, ""},
        {"I4 to text in decimal", [] { return i4(1048570); }, VT_BSTR, S_OK, "1048570"},
        {"I2 to text", [] { return i2(-5); }, VT_BSTR, S_OK, "-5"},
        {"UI8 to text", [] { return ui8(18446744073709551615ull); }, VT_BSTR, S_OK, "18446744073709551615"},
        {"R8 to text", [] { return r8(1.5); }, VT_BSTR, S_OK, "1.5"},
        {"text to R8", [] { return text("0.25"); }, VT_R8, S_OK, "0.25"},
        {"text to BOOL", [] { return text("0"); }, VT_BOOL, S_OK, "0"},
        {"I4 to BOOL", [] { return i4(7); }, VT_BOOL, S_OK, "-1"},
        {"anything to NULL", [] { return text("x"); }, VT_NULL, S_OK, "<null>"},
        {"omitted argument to I4", [] { VARIANT v = make(VT_ERROR); v.scode = DISP_E_PARAMNOTFOUND; return v; },
         VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"unknown type", [] { return i4(1); }, VARTYPE(0x7F), DISP_E_BADVARTYPE, ""},
        {"date to text", [] { return date(36526); }, VT_BSTR, S_OK, "2000-01-01"},
        {"date with a time to text", [] { return date(45000.75); }, VT_BSTR, S_OK, "2023-03-15 18:00:00"},
        {"date before the epoch", [] { return date(-1.25); }, VT_BSTR, S_OK, "1899-12-29 06:00:00"},
        {"date out of range to text", [] { return date(3e6); }, VT_BSTR, DISP_E_OVERFLOW, ""},
        {"text to date", [] { return text(" 2000-01-01 "); }, VT_DATE, S_OK, "2000-01-01"},
        {"text with T and minutes", [] { return text("2000-1-2T06:30"); }, VT_DATE, S_OK, "2000-01-02 06:30:00"},
        {"time alone", [] { return text("12:00:01"); }, VT_DATE, S_OK, "1899-12-30 12:00:01"},
        {"no such day", [] { return text("2001-02-29"); }, VT_DATE, DISP_E_TYPEMISMATCH, ""},
        {"not a date", [] { return text("tomorrow"); }, VT_DATE, DISP_E_TYPEMISMATCH, ""},
        {"year below 100", [] { return text("0099-01-01"); }, VT_DATE, DISP_E_OVERFLOW, ""},
        {"number to date", [] { return i4(2); }, VT_DATE, S_OK, "1900-01-01"},
        {"number too big for a date", [] { return r8(1e10); }, VT_DATE, DISP_E_OVERFLOW, ""},
        {"BOOL as words", [] { return boolean(false); }, VT_BSTR, S_OK, "False", VARIANT_ALPHABOOL},
        {"words to BOOL", [] { return text(" TRUE"); }, VT_BOOL, S_OK, "-1"},
        {"object's default member to I4", [] { return object(&with_value); }, VT_I4, S_OK, "7"},
        {"object's default member to text", [] { return object(&with_value); }, VT_BSTR, S_OK, "7"},
        {"default member not wanted", [] { return object(&with_value); }, VT_I4, DISP_E_TYPEMISMATCH, "", VARIANT_NOVALUEPROP},
        {"object without a default member", [] { return object(&without_value); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"null object", [] { return object(nullptr); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"unknown to dispatch", [] { return unknown(&with_value); }, VT_DISPATCH, S_OK, "7"},
        {"unknown without dispatch", [] { return unknown(&only_unknown); }, VT_DISPATCH, DISP_E_TYPEMISMATCH, ""},
        {"dispatch to unknown", [] { return object(&with_value); }, VT_UNKNOWN, S_OK, "<?>"},
        {"unknown to a number", [] { return unknown(&with_value); }, VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"object to NULL", [] { return object(&with_value); }, VT_NULL, S_OK, "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT src = c.src();
        // A recognisable value in the destination lets the failure branch prove that a refused
        // conversion wrote neither the type nor the value.
        VARIANT dst = i4(12345);
        HRESULT hr = VariantChangeType(&dst, &src, c.flags, c.to);
        EXPECT_EQ(hr, c.hr);
        // Branches on the expected status, so an unexpected failure is still held against the
        // row's type and text.
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(dst.vt, c.to);
            EXPECT_EQ(as_text(dst), c.expect);
        } else {
            EXPECT_EQ(dst.vt, VT_I4);  // left unchanged on failure
            EXPECT_EQ(dst.lVal, 12345);
        }
        // Both are cleared whatever the outcome, because a successful conversion leaves the source
        // owning its own string or reference.
        VariantClear(&dst);
        VariantClear(&src);
    }
}

TEST(Variant, InPlaceByrefAndByteArrays) {
    VARIANT v = text("42");
    // Source and destination are the same variant, so the text must be parsed before its storage
    // is released and the number written.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 42);
    VARIANT t = text("freed in place");
    ASSERT_EQ(VariantChangeType(&t, &t, 0, VT_NULL), S_OK);  // the old text is freed (the sanitizer build checks)
    EXPECT_EQ(t.vt, VT_NULL);

    VARIANT inner = text("fr");
    VARIANT ref = make(VT_BYREF | VT_VARIANT);
    // The reference borrows inner, which therefore has to stay alive until the last use of ref.
    ref.pvarVal = &inner;
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    // Different addresses show that the copy went through the reference and duplicated the string,
    // so clearing copy and inner frees two separate blocks.
    EXPECT_NE(copy.bstrVal, inner.bstrVal);
    EXPECT_EQ(bstr_to_utf8(copy.bstrVal), "fr");
    VariantClear(&copy);
    VariantClear(&ref);  // owns nothing
    VariantClear(&inner);

    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
    void* data;
    ASSERT_EQ(SafeArrayAccessData(bytes, &data), S_OK);
    std::memcpy(data, "a\0b", 3);
    // The access above holds a lock, and destroying is refused while it lasts; the array stays
    // intact and is used further down.
    EXPECT_EQ(SafeArrayDestroy(bytes), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnaccessData(bytes), S_OK);
    // The lock count is already back at zero, so an unmatched unlock is an error.
    EXPECT_EQ(SafeArrayUnaccessData(bytes), E_UNEXPECTED);
    VARIANT arr = make(VT_ARRAY | VT_UI1);
    // Ownership of the array passes to the variant here, so there is no separate SafeArrayDestroy.
    arr.parray = bytes;
    VARIANT s;
    VariantInit(&s);
    ASSERT_EQ(VariantChangeType(&s, &arr, 0, VT_BSTR), S_OK);
    // The bytes go into the BSTR as they are, without widening to characters: 3 bytes in, byte
    // length 3. memcmp is used because of the zero in the middle.
    EXPECT_EQ(SysStringByteLen(s.bstrVal), 3u);
    EXPECT_EQ(std::memcmp(s.bstrVal, "a\0b", 3), 0);
    VariantClear(&s);
    VariantClear(&arr);  // destroys the array
}

TEST(SafeArray, BoundsElementsRedimAndCopy) {
    // The arguments are lower bound 1 and count 2, so the valid indices are 1 and 2.
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 1, 2);
    ASSERT_NE(a, nullptr);
    LONG lo, hi;
    EXPECT_EQ(SafeArrayGetDim(a), 1u);
    ASSERT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 2);
    // Dimensions are numbered from 1, so asking a vector for dimension 2 is out of range.
    EXPECT_EQ(SafeArrayGetUBound(a, 2, &hi), DISP_E_BADINDEX);
    VARTYPE vt;
    ASSERT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
    EXPECT_EQ(vt, VT_BSTR);
    BSTR one = bstr_from_utf8("one");
    LONG i = 1;
    // For a BSTR array the string itself is passed, not a pointer to it, unlike the LONG element
    // further down, which is passed by address.
    ASSERT_EQ(SafeArrayPutElement(a, &i, one), S_OK);
    SysFreeString(one);  // the array keeps its own copy
    i = 2;
    BSTR two = bstr_from_utf8("two");
    ASSERT_EQ(SafeArrayPutElement(a, &i, two), S_OK);
    ASSERT_EQ(SafeArrayPutElement(a, &i, two), S_OK);  // replacing frees the old copy
    SysFreeString(two);
    i = 3;
    EXPECT_EQ(SafeArrayPutElement(a, &i, nullptr), DISP_E_BADINDEX);

    SAFEARRAY* c = nullptr;
    // The copy is taken before the shrink on purpose: reading "two" from it later proves that it
    // holds its own strings.
    ASSERT_EQ(SafeArrayCopy(a, &c), S_OK);
    SAFEARRAYBOUND shrink{1, 1};
    ASSERT_EQ(SafeArrayRedim(a, &shrink), S_OK);  // frees "two"
    ASSERT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
    EXPECT_EQ(hi, 1);
    // A bound is written as count, then lower bound: 21 elements from 1 make 21 the last index.
    // Elements added by growing start as null strings, and reading one still succeeds.
    SAFEARRAYBOUND grow{21, 1};
    ASSERT_EQ(SafeArrayRedim(a, &grow), S_OK);
    BSTR got = nullptr;
    i = 21;
    ASSERT_EQ(SafeArrayGetElement(a, &i, &got), S_OK);
    EXPECT_EQ(got, nullptr);
    i = 2;
    ASSERT_EQ(SafeArrayGetElement(c, &i, &got), S_OK);
    EXPECT_EQ(bstr_to_utf8(got), "two");
    // SafeArrayGetElement hands out a fresh copy of a string, which the caller frees apart from
    // the array.
    SysFreeString(got);
    EXPECT_EQ(SafeArrayDestroy(a), S_OK);
    EXPECT_EQ(SafeArrayDestroy(c), S_OK);

    // Count first, then lower bound: the first dimension covers -1 to 1, the second 10 to 11.
    SAFEARRAYBOUND dims[2] = {{3, -1}, {2, 10}};
    SAFEARRAY* m = SafeArrayCreate(VT_I4, 2, dims);
    ASSERT_NE(m, nullptr);
    LONG at[2] = {1, 11};
    LONG val = 99;
    ASSERT_EQ(SafeArrayPutElement(m, at, &val), S_OK);
    auto* data = static_cast<LONG*>(m->pvData);
    // Offsets are taken from the lower bounds: 1 - (-1) = 2 in the first dimension and 11 - 10 = 1
    // in the second, times the first dimension's 3 elements, giving slot 5.
    EXPECT_EQ(data[2 + 1 * 3], 99);  // first dimension varies fastest
    ASSERT_EQ(SafeArrayGetLBound(m, 2, &lo), S_OK);
    EXPECT_EQ(lo, 10);
    SafeArrayDestroy(m);

    // No elements is a valid array. The upper bound is lower + count - 1, so 0 + 0 - 1 gives -1,
    // and a loop from lower to upper runs zero times.
    SAFEARRAY* empty = SafeArrayCreateVector(VT_I2, 0, 0);
    ASSERT_EQ(SafeArrayGetUBound(empty, 1, &hi), S_OK);
    EXPECT_EQ(hi, -1);
    SafeArrayDestroy(empty);
    EXPECT_EQ(SafeArrayCreateVector(VARTYPE(0x7F), 0, 1), nullptr);
}

}  // namespace
