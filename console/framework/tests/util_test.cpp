// The framework's utilities and decisions that need no window: SAFEARRAY packing and unpacking, the
// machine part of a path, the control path split, and the status page's texts and symbols.
#include <gtest/gtest.h>

#include "com/safearray.h"
#include "kdxfw/kdx_framework_ids.h"
#include "kdxfw/kdx_ole_control.h"
#include "kdxfw/kdx_pages.h"
#include "kdxfw/kdx_util.h"

namespace {

// Checks the utilities with round trips and tables. Arrays are packed with CreateSafeArray or
// built by hand, unpacked with ExtractSafeArray and compared by element, and some outputs are
// filled beforehand to show whether a call cleared or kept them. The tests clear their VARIANTs
// themselves, since unpacking leaves the array with its owner. The path and status page tests walk
// tables of inputs and expected results.
TEST(KdxUtil, CreateSafeArrayKeepsTheLow16BitsInOrder) {
    int ids[] = {4, 5, 54, 56, 55, 70000};
    VARIANT v;
    v.vt = VT_EMPTY;
    ASSERT_TRUE(CKdxUtil::CreateSafeArray(ids, 6, &v));
    EXPECT_EQ(v.vt, VT_ARRAY | VT_I2);
    CUIntArray back;
    ASSERT_TRUE(CKdxUtil::ExtractSafeArray(back, v));
    ASSERT_EQ(back.GetSize(), 6);
    EXPECT_EQ(back[0], 4u);
    EXPECT_EQ(back[4], 55u);
    EXPECT_EQ(back[5], 4464u);  // 70000's low 16 bits
    VariantClear(&v);

    VARIANT empty;
    VariantInit(&empty);
    ASSERT_TRUE(CKdxUtil::CreateSafeArray(ids, 0, &empty));  // a real empty array
    CStringArray none;
    none.Add("kept");
    EXPECT_FALSE(CKdxUtil::ExtractSafeArray(none, empty));  // an I2 array is not a string array...
    EXPECT_EQ(none.GetSize(), 1);                            // ...and the output stays
    CUIntArray zero;
    zero.Add(9);
    // An empty array of the right type is a success, so the 9 is removed, unlike the refusal
    // above.
    EXPECT_TRUE(CKdxUtil::ExtractSafeArray(zero, empty));
    EXPECT_EQ(zero.GetSize(), 0);
    VariantClear(&empty);
}

TEST(KdxUtil, StringArraysRoundTripAndRefusalsLeaveTheOutput) {
    CStringArray in;
    in.Add("Normal");
    in.Add("");
    // The literal is split before the e because a hex escape takes every hex digit that follows
    // it, and e is one.
    in.Add("Gr\xC3\xBC\xC3\x9F" "e");  // non-ASCII through UTF-16 and back
    VARIANT v;
    // v is still uninitialised here, which works because CreateSafeArray writes vt and parray
    // without reading them.
    ASSERT_TRUE(CKdxUtil::CreateSafeArray(in, &v));
    EXPECT_EQ(v.vt, VT_ARRAY | VT_BSTR);
    CStringArray out;
    out.Add("old");
    ASSERT_TRUE(CKdxUtil::ExtractSafeArray(out, v));
    ASSERT_EQ(out.GetSize(), 3);
    EXPECT_STREQ(out[0], "Normal");
    EXPECT_STREQ(out[1], "");
    EXPECT_STREQ(out[2], "Gr\xC3\xBC\xC3\x9F" "e");
    VariantClear(&v);

    // A NULL element is an empty string.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, 1);
    VARIANT n;
    n.vt = VT_ARRAY | VT_BSTR;
    n.parray = sa;
    // SafeArrayCreateVector zeroes its elements, so the single BSTR is NULL. The three strings
    // left from the round trip must also be gone.
    ASSERT_TRUE(CKdxUtil::ExtractSafeArray(out, n));
    ASSERT_EQ(out.GetSize(), 1);
    EXPECT_STREQ(out[0], "");
    VariantClear(&n);

    // Two dimensions: refused, output unchanged.
    SAFEARRAYBOUND b[2] = {{2, 0}, {2, 0}};
    VARIANT two;
    two.vt = VT_ARRAY | VT_BSTR;
    two.parray = SafeArrayCreate(VT_BSTR, 2, b);
    // The element type matches, so the dimension count alone causes the refusal; out keeps the one
    // string of the NULL case.
    EXPECT_FALSE(CKdxUtil::ExtractSafeArray(out, two));
    EXPECT_EQ(out.GetSize(), 1);
    VariantClear(&two);
}

// Both unpackers keep the sign bits but differ in width: SHORT -1 is extended to 0xFFFFFFFF in a
// UINT, while VARIANT_TRUE, also -1, becomes 0xFFFF in a WORD.
TEST(KdxUtil, IntegerAndWordFormsKeepTheirBits) {
    SAFEARRAY* i2 = SafeArrayCreateVector(VT_I2, 0, 1);
    LONG at = 0;
    SHORT minus = -1;
    SafeArrayPutElement(i2, &at, &minus);
    VARIANT v;
    v.vt = VT_ARRAY | VT_I2;
    v.parray = i2;
    CUIntArray ints;
    ASSERT_TRUE(CKdxUtil::ExtractSafeArray(ints, v));
    EXPECT_EQ(ints[0], 0xFFFFFFFFu);
    VariantClear(&v);

    SAFEARRAY* bools = SafeArrayCreateVector(VT_BOOL, 0, 1);
    VARIANT_BOOL t = VARIANT_TRUE;
    SafeArrayPutElement(bools, &at, &t);
    VARIANT w;
    w.vt = VT_ARRAY | VT_BOOL;
    w.parray = bools;
    CWordArray words;
    ASSERT_TRUE(CKdxUtil::ExtractSafeArray(words, w));
    EXPECT_EQ(words[0], 0xFFFF);
    VariantClear(&w);
}

// Each path is asked twice, for the three joined fields and for the third field alone. An empty
// path stays empty instead of turning into two bars, while "garbage" gains both.
TEST(KdxUtil, MachinePathTakesTheFirstThreeFields) {
    struct Case {
        const char* path;
        const char* machine;
        const char* address;
    } cases[] = {
        {"dce|TCPIP|10.0.0.5|3|2", "dce|TCPIP|10.0.0.5", "10.0.0.5"},
        {"", "", ""},
        {"dce|tcp", "dce|tcp|", ""},
        {"garbage", "garbage||", ""},
        {"local|5|3|1", "local|5|3", "3"},  // the local form is not interpreted
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(CKdxUtil::GetMachinePath(c.path, 0), c.machine) << c.path;
        EXPECT_STREQ(CKdxUtil::GetMachinePath(c.path, 1), c.address) << c.path;
    }
}

// Text before the first @ is the server and the rest is the path, so a@b@c gives a and b@c.
// Without an @ the whole text is the path and the server is empty.
TEST(KdxOleControl, ControlPathSplitsAtTheFirstAt) {
    struct Case {
        const char* path;
        const char* server;
        const char* dmi;
    } cases[] = {
        {"SERVER@dce|tcp/ip|1.2.3.4|1|2|3", "SERVER", "dce|tcp/ip|1.2.3.4|1|2|3"},
        {"dce|tcp/ip|1.2.3.4", "", "dce|tcp/ip|1.2.3.4"},
        {"@x", "", "x"},
        {"a@b@c", "a", "b@c"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        CString server, dmi;
        kdxfw::split_control_path(c.path, &server, &dmi);
        EXPECT_STREQ(server, c.server) << c.path;
        EXPECT_STREQ(dmi, c.dmi) << c.path;
    }
}

// The critical text is expected to be the sum of ids 54 and 55, the noncritical one comes from id
// 56. If only one of 54 and 55 is unsupported, the other's text is shown as it came, so 07 keeps
// its zero. 2147483647 plus 1 must give 2147483648, which a signed 32-bit sum cannot hold.
TEST(SensorStatusPage, ValuesGiveTheirTextsAndSymbol) {
    struct Case {
        std::vector<const char*> values;  // ids 4, 5, 54, 56, 55
        bool shown;
        const char* critical;
        const char* noncritical;
        UINT bitmap;
    } cases[] = {
        {{"Normal", "3", "2", "1", "0"}, true, "2", "1", IDB_KDX_STATUS_OK},
        {{"Critical", "1", "0", "0", "0"}, true, "0", "0", IDB_KDX_STATUS_CRITICAL},
        {{"Degraded", "2", "0", "0", "0"}, true, "0", "0", IDB_KDX_STATUS_WARNING},
        {{"Unknown", "6", "0", "0", "0"}, true, "0", "0", IDB_KDX_STATUS_OK},
        {{"x", "-2147483648", "0", "0", "0"}, true, "0", "0", IDB_KDX_STATUS_OK},
        {{"x", "", "0", "0", "0"}, true, "0", "0", IDB_KDX_STATUS_CRITICAL},
        {{"x", "high", "0", "0", "0"}, true, "0", "0", IDB_KDX_STATUS_CRITICAL},
        {{"x", "-1", "0", "0", "0"}, true, "0", "0", IDB_KDX_STATUS_OK},
        {{"x", "7", "0", "0", "0"}, true, "0", "0", IDB_KDX_STATUS_OK},
        {{"x", "3", "-2147483648", "-2147483648", "-2147483648"}, true, "Unsupported", "Unsupported",
         IDB_KDX_STATUS_OK},
        {{"x", "3", "07", "1", "-2147483648"}, true, "07", "1", IDB_KDX_STATUS_OK},  // the other as it came
        {{"x", "3", "-2147483648", "1", "05"}, true, "05", "1", IDB_KDX_STATUS_OK},
        {{"x", "3", "2147483647", "0", "1"}, true, "2147483648", "0", IDB_KDX_STATUS_OK},  // no wrap
        {{"x", "3", "2147483648", "0", "0"}, true, "2147483648", "0", IDB_KDX_STATUS_OK},  // not the sentinel
        {{"x", "3", "0", "0"}, false, "", "", 0},
    };
    for (const Case& c : cases) {
        CStringArray values;
        for (const char* v : c.values) values.Add(v);
        kdxfw::StatusView view;
        ASSERT_EQ(kdxfw::status_view(values, "Unsupported", &view), c.shown) << c.values.size();
        // Four values are one too few, so the view is refused and its fields are not compared.
        if (!c.shown) continue;
        EXPECT_STREQ(view.status, c.values[0]);
        EXPECT_STREQ(view.critical, c.critical) << c.values[1] << " " << c.values[2];
        EXPECT_STREQ(view.noncritical, c.noncritical);
        // The symbol follows id 5: 1 is critical, 2 is a warning, and the table's other numbers,
        // the unsupported value included, give OK. An empty or non-numeric text gives critical.
        EXPECT_EQ(view.bitmap, c.bitmap) << c.values[1];
    }
}

}  // namespace
