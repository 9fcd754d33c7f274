// The OLE value classes: COleVariant's constructors, assignments, conversions and comparisons,
// COleSafeArray's shapes and bounds, the archive form of a VARIANT (bytes, every truncation, lying
// prefixes), COleDispatchException::Process into an EXCEPINFO, and CString's BSTR members. The
// sanitizer build checks that nothing here leaks or is freed twice.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

using afx_test::str;
using afx_test::thrown;

namespace {

// A value as "type:value" text, to compare in tables.
std::string describe(const VARIANT& v) {
    // The type number comes first, so equal numbers of different types give different text: LONG 7
    // is "3:7", while a short 7 would be "2:7".
    std::ostringstream out;
    out << v.vt << ":";
    switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL: break;
    // BYTE is a character type to a stream. The cast prints 200 as digits instead of one raw
    // character.
    case VT_UI1: out << int(v.bVal); break;
    case VT_I2: out << v.iVal; break;
    case VT_BOOL: out << v.boolVal; break;
    case VT_I4:
    case VT_INT:
    // The error code shares its storage with lVal, so 0x80004005 prints as the signed number
    // -2147467259.
    case VT_ERROR: out << v.lVal; break;
    case VT_UI4:
    case VT_UINT: out << v.ulVal; break;
    case VT_I8: out << v.llVal; break;
    case VT_UI8: out << v.ullVal; break;
    case VT_R4: out << v.fltVal; break;
    case VT_R8: out << v.dblVal; break;
    // The length counts UTF-16 units, not the UTF-8 bytes printed before it: "Grüße" takes 7 bytes
    // but ends in "/5". It also shows embedded zeros, and a null BSTR prints as length 0.
    case VT_BSTR: out << rwd::com::bstr_to_utf8(v.bstrVal) << "/" << SysStringLen(v.bstrVal); break;
    case VT_ARRAY | VT_UI1: {
        // Reads pvData by offset without taking a lock and ignores the lower bound. That lets
        // OwnershipAndClear describe an array it has locked itself.
        for (ULONG i = 0; i < v.parray->rgsabound[0].cElements; ++i)
            out << int(static_cast<BYTE*>(v.parray->pvData)[i]) << ",";
        break;
    }
    // Types without a case still show their number, as in "6:?" for VT_CY. That is enough for a
    // failure label but not for comparing values.
    default: out << "?"; break;
    }
    return out.str();
}

// The SCODE of the COleException f throws (0 when none; 1 for another kind of exception).
template <class F>
SCODE ole_error(F&& f) {
    // The COleException handler must stand before the CException one, since the base class would
    // catch both. These exceptions are thrown by pointer, so each handler ends the object with
    // Delete, and the code is copied out before that.
    try {
        f();
    } catch (COleException* e) {
        SCODE sc = e->m_sc;
        e->Delete();
        return sc;
    } catch (CException* e) {
        e->Delete();
        return 1;
    }
    return 0;
}

// A VT_ARRAY | VT_UI1 value made from a CByteArray.
COleVariant bytes(std::initializer_list<BYTE> list) {
    // The array is a local that ends with this call, so the returned value has to hold its own
    // copy of the bytes.
    CByteArray a;
    for (BYTE b : list) a.Add(b);
    return COleVariant(a);
}

TEST(OleVariantTest, ConstructorsAndAssignments) {
    const struct {
        // Each row is a function, so a row of several statements, such as an assignment over an
        // older value, fits beside a plain constructor. The value is made only when the loop
        // reaches it.
        std::function<COleVariant()> make;
        // A std::string can hold a zero character. The row for "a\0b" gives the length 7 (8,
        // colon, a, zero, b, slash, 3), because the plain literal would end at the zero.
        std::string expected;
    } cases[] = {
        {[] { return COleVariant(); }, "0:"},
        {[] { return COleVariant("Grüße"); }, "8:Grüße/5"},
        {[] { return COleVariant(static_cast<LPCSTR>(nullptr)); }, "8:/0"},
        {[] { return COleVariant(CString("a\0b", 3)); }, std::string("8:a\0b/3", 7)},
        {[] { return COleVariant("x", VT_BSTR); }, "8:x/1"},
        {[] { return COleVariant(BYTE(200)); }, "17:200"},
        {[] { return COleVariant(short(-2)); }, "2:-2"},
        {[] { return COleVariant(short(5), VT_BOOL); }, "11:-1"},
        {[] { return COleVariant(LONG(-70000)); }, "3:-70000"},
        {[] { return COleVariant(7); }, "3:7"},  // an int is the platform's LONG
        {[] { return COleVariant(LONG(5), VT_INT); }, "22:5"},
        {[] { return COleVariant(LONG(0x80004005), VT_ERROR); }, "10:-2147467259"},
        {[] { return COleVariant(LONG(0), VT_BOOL); }, "11:0"},
        {[] { return COleVariant(ULONG(4000000000u)); }, "19:4000000000"},
        {[] { return COleVariant(ULONG(9), VT_UINT); }, "23:9"},
        {[] { return COleVariant(-9000000000L); }, "20:-9000000000"},  // the host's long is 64 bits
        {[] { return COleVariant(5LL); }, "20:5"},
        {[] { return COleVariant(ULONGLONG(1) << 63); }, "21:9223372036854775808"},
        {[] { return COleVariant(1.5f); }, "4:1.5"},
        {[] { return COleVariant(-0.25); }, "5:-0.25"},
        {[] { return (bytes({1, 2, 255})); }, "8209:1,2,255,"},
        // Assignments keep VT_BOOL, VT_ERROR and VT_INT; other types take the argument's.
        {[] { COleVariant v(short(0), VT_BOOL); v = short(3); return v; }, "11:-1"},
        {[] { COleVariant v(LONG(1), VT_BOOL); v = LONG(0); return v; }, "11:0"},
        {[] { COleVariant v(LONG(1), VT_ERROR); v = LONG(7); return v; }, "10:7"},
        {[] { COleVariant v(LONG(1), VT_INT); v = LONG(8); return v; }, "22:8"},
        {[] { COleVariant v("text"); v = short(4); return v; }, "2:4"},
        {[] { COleVariant v(short(4)); v = "text"; return v; }, "8:text/4"},
        {[] { COleVariant v(1.5); v = LONG(2); return v; }, "3:2"},
        {[] { COleVariant v; v = BYTE(9); return v; }, "17:9"},
        {[] { COleVariant v; v = 2.5f; v = 3.5; return v; }, "5:3.5"},
        {[] { COleVariant v("a"); CByteArray seven; seven.Add(7); v = seven; return v; }, "8209:7,"},
        {[] { COleVariant v("a"); VARIANT raw = COleVariant(short(3)).Detach(); v = raw; VariantClear(&raw); return v; }, "2:3"},
        {[] { COleVariant v("a"); v.SetString("b", VT_BSTR); return v; }, "8:b/1"},
    };
    // The temporary from make lives to the end of the full expression, so describe reads it before
    // its destructor clears it.
    for (const auto& c : cases) EXPECT_EQ(describe(c.make()), c.expected) << c.expected;

    // Types a constructor does not make: the class library's argument exception.
    EXPECT_EQ(thrown([] { COleVariant v("x", VT_I4); }), "CInvalidArgException");
    EXPECT_EQ(thrown([] { COleVariant v(short(1), VT_I4); }), "CInvalidArgException");
    EXPECT_EQ(thrown([] { COleVariant v(LONG(1), VT_R8); }), "CInvalidArgException");
    // VT_I4 is refused here although it is as wide as ULONG: the accepted types follow the
    // argument's signedness as well as its size.
    EXPECT_EQ(thrown([] { COleVariant v(ULONG(1), VT_I4); }), "CInvalidArgException");
}

TEST(OleVariantTest, ChangeType) {
    const struct {
        COleVariant source;
        VARTYPE to;
        // Numbers that do not fit give 8002000a, which is DISP_E_OVERFLOW: 70000 is beyond the
        // 32767 of a VT_I2. Text that is no number gives 80020005, DISP_E_TYPEMISMATCH.
        std::string expected;  // the value after, or the SCODE thrown
    } cases[] = {
        {COleVariant("42"), VT_I4, "3:42"},
        {COleVariant(" -7 "), VT_I2, "2:-7"},
        {COleVariant("1.5"), VT_R8, "5:1.5"},
        {COleVariant(2.5), VT_I4, "3:2"},  // half to even
        {COleVariant(3.5), VT_I4, "3:4"},
        {COleVariant(LONG(-1)), VT_BSTR, "8:-1/2"},
        {COleVariant(short(1), VT_BOOL), VT_BSTR, "8:-1/2"},
        {COleVariant(-9000000000L), VT_BSTR, "8:-9000000000/11"},
        {COleVariant(), VT_BSTR, "8:/0"},
        {COleVariant(), VT_I4, "3:0"},
        {COleVariant(LONG(12)), VT_UI1, "17:12"},
        {COleVariant(BYTE(7)), VT_I4, "3:7"},
        {COleVariant("x1"), VT_I4, "error 80020005"},
        {COleVariant(LONG(70000)), VT_I2, "error 8002000a"},
        {COleVariant(ULONG(4000000000u)), VT_I4, "error 8002000a"},
        {COleVariant(LONG(-1)), VT_UI4, "error 8002000a"},
        {COleVariant(LONG(1)), VARTYPE(0x0FFF), "error 80020008"},
    };
    for (const auto& c : cases) {
        // ChangeType works in place, so it gets a copy. The row's source stays as it was for the
        // failure message.
        COleVariant v = c.source;
        // Taken before the call, because a conversion that fails must leave both type and value as
        // they were.
        std::string before = describe(v);
        std::string got;
        SCODE sc = ole_error([&] { v.ChangeType(c.to); });
        if (sc != 0) {
            std::ostringstream out;
            out << "error " << std::hex << static_cast<DWORD>(sc);
            got = out.str();
            EXPECT_EQ(describe(v), before) << "a failed change keeps the value";
        } else {
            got = describe(v);
        }
        EXPECT_EQ(got, c.expected) << describe(c.source) << " to " << c.to;
    }

    COleVariant null;
    // Setting the type alone is enough: VT_NULL carries no data, and the empty value owned nothing
    // that would be lost.
    null.vt = VT_NULL;
    // VT_NULL does not convert to a number, unlike VT_EMPTY, which the table turns into 0.
    EXPECT_EQ(ole_error([&] { null.ChangeType(VT_I4); }), DISP_E_TYPEMISMATCH);
    // From another value: this one takes the result, the source stays.
    COleVariant source("17"), target(1.5);
    // With a second argument the old content of target (the 1.5) plays no part in the result and
    // is replaced by it.
    target.ChangeType(VT_I2, &source);
    EXPECT_EQ(describe(target), "2:17");
    EXPECT_EQ(describe(source), "8:17/2");
}

TEST(OleVariantTest, Comparison) {
    COleVariant null;
    null.vt = VT_NULL;
    COleSafeArray a1, a2, a3;
    LONG three[] = {1, 2, 3};
    a1.CreateOneDim(VT_I4, 3, three);
    a2.CreateOneDim(VT_I4, 3, three);
    // The last argument is the lower bound, so a3 has the indexes 1 to 3 where a1 and a2 have 0 to
    // 2.
    a3.CreateOneDim(VT_I4, 3, three, 1);  // the same elements from another lower bound
    LONG value = 5;
    VARIANT ref1, ref2;
    VariantInit(&ref1);
    ref1.vt = VT_BYREF | VT_I4;
    // A value by reference only points at the local variable. It does not own it, so clearing such
    // a variant frees nothing, and value must outlive every use of the reference.
    ref1.plVal = &value;
    // A plain structure copy is fine here because it duplicates a borrowed pointer. With an owned
    // string it would leave two owners of one allocation.
    ref2 = ref1;
    const struct {
        COleVariant a, b;
        bool equal;
        const char* what;
    } cases[] = {
        {COleVariant(), COleVariant(), true, "empty"},
        {null, null, true, "null"},
        {null, COleVariant(), false, "null is not empty"},
        {COleVariant(LONG(1)), COleVariant(LONG(1)), true, "I4"},
        {COleVariant(LONG(1)), COleVariant(short(1)), false, "I4 and I2 of the same number"},
        {COleVariant(LONG(1)), COleVariant(LONG(1), VT_ERROR), false, "I4 and ERROR"},
        {COleVariant("abc"), COleVariant(CString("abc")), true, "strings"},
        {COleVariant("abc"), COleVariant("abC"), false, "strings differ in case"},
        {COleVariant(CString("a\0b", 3)), COleVariant("a"), false, "an embedded zero counts"},
        {COleVariant(""), COleVariant(static_cast<LPCSTR>(nullptr)), true, "empty and NULL BSTR"},
        {COleVariant(0.5), COleVariant(0.5), true, "R8"},
        {COleVariant(0.5f), COleVariant(0.5), false, "R4 and R8"},
        {COleVariant(a1), COleVariant(a2), true, "equal arrays"},
        {COleVariant(a1), COleVariant(a3), false, "arrays with other bounds"},
        {(bytes({1, 2})), (bytes({1, 3})), false, "byte arrays"},
        {COleVariant(ref1), COleVariant(ref2), true, "references to one place"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        // The cast makes the right side a plain VARIANT, so inequality is tried against the base
        // structure and must be the exact opposite of equality.
        EXPECT_EQ(c.a != static_cast<const VARIANT&>(c.b), !c.equal) << c.what;
    }
    // A null pointer is not treated as an empty value: even an empty variant compares unequal to
    // it.
    EXPECT_FALSE(COleVariant() == static_cast<LPCVARIANT>(nullptr));
    EXPECT_TRUE(a1 == a2);
    EXPECT_FALSE(a1 == a3);
    EXPECT_TRUE(a1 == a2.parray);
}

TEST(OleVariantTest, OwnershipAndClear) {
    COleVariant v("owned");
    // Detach moves the string out without copying it. From here until Attach, raw is its only
    // owner and nothing would free it automatically.
    VARIANT raw = v.Detach();
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(describe(raw), "8:owned/5");
    COleVariant w(LONG(3));
    w.Attach(raw);  // w owns the string now
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(describe(w), "8:owned/5");
    COleVariant moved(std::move(w));
    // The moved-from object is read on purpose: it must be VT_EMPTY, or both destructors would
    // free the same string.
    EXPECT_EQ(w.vt, VT_EMPTY);
    EXPECT_EQ(describe(moved), "8:owned/5");
    moved.Clear();
    EXPECT_EQ(moved.vt, VT_EMPTY);

    // A locked array cannot be freed: Clear and assignment throw and keep it.
    COleVariant array(bytes({1, 2}));
    void* data = nullptr;
    // Access takes a lock on the array, and no matching unaccess follows. A failure here has to
    // stop the test, since the two refusals below depend on the lock.
    ASSERT_EQ(SafeArrayAccessData(array.parray, &data), S_OK);
    EXPECT_EQ(ole_error([&] { array.Clear(); }), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(ole_error([&] { array = "text"; }), DISP_E_ARRAYISLOCKED);
    // The refused assignment must not have replaced the type or the bytes on its way to the
    // exception.
    EXPECT_EQ(describe(array), "8209:1,2,");
    // The destructor frees it all the same (the sanitizer build sees no leak).
}

TEST(OleSafeArrayTest, BoundsElementsAndRedim) {
    COleSafeArray a;
    // Asking for the dimension count is allowed without an array and gives 0, while asking for a
    // bound is an error.
    EXPECT_EQ(a.GetDim(), 0u);
    LONG bound = 0;
    EXPECT_EQ(ole_error([&] { a.GetLBound(1, &bound); }), E_INVALIDARG);  // holds no array

    LONG values[] = {10, 20, 30};
    // Three elements from lower bound 5 occupy the indexes 5, 6 and 7.
    a.CreateOneDim(VT_I4, 3, values, 5);
    EXPECT_EQ(a.vt, VT_ARRAY | VT_I4);
    EXPECT_EQ(a.GetDim(), 1u);
    // The object keeps the dimension count and the element size in fields of its own. They must
    // agree with what the calls read from the array.
    EXPECT_EQ(a.m_dwDims, 1u);
    EXPECT_EQ(a.GetElemSize(), 4u);
    EXPECT_EQ(a.m_dwElementSize, 4u);
    LONG lower = 0, upper = 0;
    a.GetLBound(1, &lower);
    a.GetUBound(1, &upper);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, 7);
    EXPECT_EQ(a.GetOneDimSize(), 3u);
    // Dimensions are numbered from 1, so 2 is already one too far for this array.
    EXPECT_EQ(ole_error([&] { a.GetLBound(2, &lower); }), DISP_E_BADINDEX);

    const struct {
        // Indexes are absolute, not offsets: index 7 is offset 7 - 5 = 2 and reads 30. The indexes
        // 4 and 8 lie just outside either end.
        LONG index;
        SCODE error;
        LONG value;
    } reads[] = {{5, 0, 10}, {7, 0, 30}, {4, DISP_E_BADINDEX, 0}, {8, DISP_E_BADINDEX, 0}};
    for (const auto& r : reads) {
        LONG got = -1;
        EXPECT_EQ(ole_error([&] { a.GetElement(&r.index, &got); }), r.error) << r.index;
        if (r.error == 0) {
            EXPECT_EQ(got, r.value) << r.index;
        }
    }
    // Index 6 is offset 1, so this replaces the 20 in the middle.
    LONG index = 6, value = 99;
    a.PutElement(&index, &value);
    a.ResizeOneDim(5);  // keeps the lower bound; new elements are zero
    a.GetLBound(1, &lower);
    a.GetUBound(1, &upper);
    EXPECT_EQ(lower, 5);
    // Five elements from 5 end at 5 + 5 - 1 = 9.
    EXPECT_EQ(upper, 9);
    LONG* data = nullptr;
    // AccessData locks the array until UnaccessData. The pointer is good only in between, which is
    // why a resize, which could move the data, is refused meanwhile.
    a.AccessData(reinterpret_cast<void**>(&data));
    EXPECT_EQ((std::vector<LONG>(data, data + 5)), (std::vector<LONG>{10, 99, 30, 0, 0}));
    EXPECT_EQ(ole_error([&] { a.ResizeOneDim(1); }), DISP_E_ARRAYISLOCKED);
    a.UnaccessData();
    // The lock count is back at zero, so a second release has nothing to undo and is reported.
    EXPECT_EQ(ole_error([&] { a.UnaccessData(); }), E_UNEXPECTED);
    // The same resize that was refused under the lock now succeeds, so the refusal left the array
    // usable.
    a.ResizeOneDim(1);
    EXPECT_EQ(a.GetOneDimSize(), 1u);

    // Two dimensions of strings: Redim changes the last one; the one-dimension calls refuse.
    COleSafeArray grid;
    DWORD counts[] = {2, 3};
    grid.Create(VT_BSTR, 2, counts);
    EXPECT_EQ(grid.GetDim(), 2u);
    // One index for each dimension, in the order of counts: 1 is within the first count of 2, and
    // 2 is within the second count of 3.
    LONG at[] = {1, 2};
    BSTR text = SysAllocString(u"cell");
    grid.PutElement(at, text);  // copied in: the caller still owns text
    SysFreeString(text);
    // The last dimension grows from 3 to 4 elements and still starts at 0, so the string at {1, 2}
    // keeps its place.
    SAFEARRAYBOUND last{4, 0};
    grid.Redim(&last);
    BSTR got = nullptr;
    // Reading a string element makes a new BSTR that belongs to the caller. Without the
    // SysFreeString below it would leak.
    grid.GetElement(at, &got);
    EXPECT_EQ(rwd::com::bstr_to_utf8(got), "cell");
    SysFreeString(got);
    EXPECT_EQ(ole_error([&] { (void)grid.GetOneDimSize(); }), E_INVALIDARG);
    EXPECT_EQ(ole_error([&] { grid.ResizeOneDim(2); }), E_INVALIDARG);
    // Only index 0 is left in the last dimension, so {1, 2} no longer exists.
    SAFEARRAYBOUND shrink{1, 0};
    grid.Redim(&shrink);  // drops (and frees) the string
    EXPECT_EQ(ole_error([&] { grid.GetElement(at, &got); }), DISP_E_BADINDEX);

    // Strings given to CreateOneDim are copied: the caller keeps and frees its own.
    BSTR mine[] = {SysAllocString(u"one"), nullptr, SysAllocString(u"three")};
    COleSafeArray strings;
    strings.CreateOneDim(VT_BSTR, 3, mine);
    // Freeing the originals before reading the array back shows that it does not share them.
    // SysFreeString accepts the null entry in the middle.
    for (BSTR b : mine) SysFreeString(b);
    LONG last_index = 2;
    strings.GetElement(&last_index, &got);
    EXPECT_EQ(rwd::com::bstr_to_utf8(got), "three");
    SysFreeString(got);

    // Bad shapes and types; a failed Create keeps the array before it.
    EXPECT_EQ(ole_error([&] { strings.Create(VT_EMPTY, 1, counts); }), DISP_E_BADVARTYPE);
    EXPECT_EQ(ole_error([&] { strings.Create(VT_I4, 0, counts); }), E_INVALIDARG);
    // Two elements starting at INT32_MAX would need an upper bound of INT32_MAX + 1, which does
    // not fit a LONG.
    EXPECT_EQ(ole_error([&] { strings.CreateOneDim(VT_I4, 2, nullptr, INT32_MAX); }), E_INVALIDARG);
    // Still the three strings from before the refused calls, so the arguments are checked before
    // the old array is given up.
    EXPECT_EQ(strings.GetOneDimSize(), 3u);

    // Copies, and a lock still held when the array goes (freed by the destructor).
    SAFEARRAY* copy = nullptr;
    // Copy hands out a separate SAFEARRAY that the caller owns and must destroy.
    strings.Copy(&copy);
    EXPECT_TRUE(strings == copy);
    SafeArrayDestroy(copy);
    COleSafeArray held(strings);
    EXPECT_TRUE(held == strings);
    held.Lock();
}

TEST(OleSafeArrayTest, ConversionsFromVariants) {
    COleVariant bytes_value(bytes({4, 5, 6}));
    COleSafeArray a(bytes_value);
    EXPECT_EQ(a.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(a.GetOneDimSize(), 3u);
    EXPECT_NE(a.parray, bytes_value.parray);  // a copy
    EXPECT_TRUE(a == bytes_value);

    EXPECT_EQ(ole_error([] { COleSafeArray bad(COleVariant(LONG(5))); }), DISP_E_TYPEMISMATCH);
    // The type is checked before the old array is released, so the failed assignment costs a
    // nothing.
    EXPECT_EQ(ole_error([&] { a = COleVariant("text"); }), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(a.GetOneDimSize(), 3u);  // kept

    // An array by reference is copied as the array itself.
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_ARRAY | VT_UI1;
    // This is the address of the array pointer inside bytes_value. ref owns nothing, so it is not
    // cleared, and the copy made from it loses the VT_BYREF flag.
    ref.pparray = &bytes_value.parray;
    COleSafeArray from_ref(ref);
    EXPECT_EQ(from_ref.vt, VT_ARRAY | VT_UI1);
    EXPECT_TRUE(from_ref == bytes_value);

    // Attach takes the array itself; Detach hands it over.
    VARIANT raw = (bytes({9})).Detach();
    // Remembered to show by address that Attach and Detach pass the same array along, where a mere
    // comparison would also accept a copy.
    SAFEARRAY* psa = raw.parray;
    // a still holds the three bytes from above, which must be released here or they would leak.
    a.Attach(raw);
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(a.parray, psa);
    EXPECT_EQ(a.GetOneDimSize(), 1u);
    VARIANT out = a.Detach();
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(a.GetDim(), 0u);
    EXPECT_EQ(out.parray, psa);
    // After Detach, out is the only owner, so the array is freed here and not by the destructor of
    // a.
    VariantClear(&out);
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    EXPECT_EQ(ole_error([&] { a.Attach(number); }), DISP_E_TYPEMISMATCH);

    // Both objects destroy their array when the test ends, so the one built from the descriptor
    // has to be a copy.
    COleSafeArray from_descriptor(*bytes_value.parray, VT_UI1);
    EXPECT_TRUE(from_descriptor == bytes_value);
    // The stated type must fit the array: one-byte elements are not accepted as VT_I2.
    EXPECT_EQ(ole_error([&] { COleSafeArray wrong(bytes_value.parray, VT_I2); }), DISP_E_TYPEMISMATCH);
}

// ---- the archive form -------------------------------------------------------------------------

std::vector<BYTE> stored(const COleVariant& v) {
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        ar << v;
        // The archive buffers its output. Close flushes it, so it has to come before the file's
        // length and contents are read.
        ar.Close();
    }
    std::vector<BYTE> out(static_cast<size_t>(file.GetLength()));
    // Writing left the position at the end of the file, where Read would return nothing.
    file.SeekToBegin();
    file.Read(out.data(), static_cast<UINT>(out.size()));
    return out;
}

// Loads one VARIANT from bytes; the cause of the archive exception, or -1 when it loaded.
int load(std::vector<BYTE> bytes, COleVariant& v) {
    // The file works directly on the caller's buffer. Taking the vector by value gives it writable
    // memory that outlives both the file and the archive.
    CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive ar(&file, CArchive::load);
    try {
        ar >> v;
    } catch (CArchiveException* e) {
        // The cause is copied first because Delete ends the exception object. Exceptions of other
        // kinds are not caught here and fail the calling test.
        int cause = e->m_cause;
        e->Delete();
        return cause;
    }
    return -1;
}

COleVariant currency(int64_t scaled) {
    COleVariant v;
    // Fields are set directly. A VT_CY counts ten-thousandths, so -15000 stands for -1.5.
    v.vt = VT_CY;
    v.cyVal.int64 = scaled;
    return v;
}

COleVariant typed(VARTYPE vt, uint64_t bits) {
    COleVariant v;
    v.vt = vt;
    // Writes all 64 bits of the union, and narrower types read the low bytes, which works on a
    // little-endian host. For VT_DATE the bits are those of a double: 0x40E0000000000000 is
    // 32768.0. Only types that own no memory may be made this way.
    v.ullVal = bits;
    return v;
}

TEST(OleArchiveTest, StoredBytesAndEveryTruncation) {
    COleVariant null;
    null.vt = VT_NULL;
    const struct {
        COleVariant value;
        // The form is the type number in two bytes, then the value, low byte first: LONG
        // 0x01020304 becomes 03 00, then 04 03 02 01. "é€" has a length of 5 because it takes 2 +
        // 3 bytes in UTF-8, although it is two characters in memory.
        std::vector<BYTE> bytes;
    } cases[] = {
        {COleVariant(), {0x00, 0x00}},
        {null, {0x01, 0x00}},
        {COleVariant(short(1), VT_BOOL), {0x0B, 0x00, 0xFF, 0xFF}},
        {COleVariant(BYTE(0xAB)), {0x11, 0x00, 0xAB}},
        {typed(VT_I1, 0x80), {0x10, 0x00, 0x80}},
        {COleVariant(short(-2)), {0x02, 0x00, 0xFE, 0xFF}},
        {typed(VT_UI2, 0xBEEF), {0x12, 0x00, 0xEF, 0xBE}},
        {COleVariant(LONG(0x01020304)), {0x03, 0x00, 0x04, 0x03, 0x02, 0x01}},
        {COleVariant(ULONG(0xFFFFFFFEu)), {0x13, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}},
        {COleVariant(LONG(-1), VT_INT), {0x16, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
        {COleVariant(ULONG(2), VT_UINT), {0x17, 0x00, 0x02, 0x00, 0x00, 0x00}},
        {COleVariant(LONG(0x80020009), VT_ERROR), {0x0A, 0x00, 0x09, 0x00, 0x02, 0x80}},
        {COleVariant(1.5f), {0x04, 0x00, 0x00, 0x00, 0xC0, 0x3F}},
        {COleVariant(-0.25), {0x05, 0x00, 0, 0, 0, 0, 0, 0, 0xD0, 0xBF}},
        {typed(VT_DATE, 0x40E0000000000000ull), {0x07, 0x00, 0, 0, 0, 0, 0, 0, 0xE0, 0x40}},
        {currency(-15000), {0x06, 0x00, 0x68, 0xC5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {COleVariant(-2LL), {0x14, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {COleVariant(0x0102030405060708ULL), {0x15, 0x00, 8, 7, 6, 5, 4, 3, 2, 1}},
        // A string: its UTF-8 byte length (32 bits), then the bytes.
        {COleVariant("é€"), {0x08, 0x00, 0x05, 0x00, 0x00, 0x00, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
        {COleVariant(""), {0x08, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        std::string what = describe(c.value);
        EXPECT_EQ(stored(c.value), c.bytes) << what;
        // Starts with an unrelated value, so a load that did nothing would be noticed, even in the
        // row for the empty value.
        COleVariant back(LONG(77));
        EXPECT_EQ(load(c.bytes, back), -1) << what;
        EXPECT_TRUE(back == c.value) << what << " came back as " << describe(back);
        // Every cut ends the data inside the value: endOfFile, and the target keeps its value.
        for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
            COleVariant kept(LONG(77));
            // Holds the first cut bytes, from none up to one short of the whole. A stored LONG of
            // 6 bytes is tried with 0 to 5, which covers cuts in the type and in the value.
            std::vector<BYTE> part(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_EQ(load(part, kept), CArchiveException::endOfFile) << what << " cut at " << cut;
            // The loader may replace the target only after it has read the whole value.
            EXPECT_EQ(describe(kept), "3:77") << what;
        }
    }

    // A value by reference is stored as the value it points at.
    LONG target = 0x11223344;
    COleVariant ref;
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &target;
    // The type is written as plain 0x0003, without the VT_BYREF flag 0x4000. The loader refuses
    // that flag, as the row with 0x4003 in the next test shows.
    EXPECT_EQ(stored(ref), (std::vector<BYTE>{0x03, 0x00, 0x44, 0x33, 0x22, 0x11}));
}

TEST(OleArchiveTest, RefusedTypesAndLyingLengths) {
    // Store: nothing is written for a type the form does not carry.
    COleVariant array(bytes({1}));
    COleVariant unknown;
    unknown.vt = VT_UNKNOWN;
    for (const COleVariant* v : {&array, &unknown}) {
        CMemFile file;
        CArchive ar(&file, CArchive::store);
        EXPECT_EQ(thrown([&] { ar << *v; }), "CArchiveException");
        // Close would flush anything already buffered, so a length of 0 afterwards shows that not
        // even the two type bytes had been put out.
        ar.Close();
        EXPECT_EQ(file.GetLength(), 0u);
    }

    const struct {
        const char* what;
        std::vector<BYTE> bytes;
        // Which check stops the load: badClass for the type, badIndex for a length with the top
        // bit set (0x80000000 is above INT_MAX), and endOfFile for a possible length such as
        // 0x7FFFFFF0 with too few bytes behind it.
        int cause;
    } lies[] = {
        {"an array type", {0x11, 0x20, 0x01, 0x00, 0x00, 0x00}, CArchiveException::badClass},
        {"VT_UNKNOWN", {0x0D, 0x00}, CArchiveException::badClass},
        {"VT_VARIANT", {0x0C, 0x00}, CArchiveException::badClass},
        {"a type no one knows", {0x0E, 0x00, 0x00}, CArchiveException::badClass},
        {"a reference", {0x03, 0x40, 0x00, 0x00, 0x00, 0x00}, CArchiveException::badClass},
        {"a string past INT_MAX", {0x08, 0x00, 0x00, 0x00, 0x00, 0x80, 'a'}, CArchiveException::badIndex},
        {"a 2 GB string with two bytes", {0x08, 0x00, 0xF0, 0xFF, 0xFF, 0x7F, 'a', 'b'}, CArchiveException::endOfFile},
    };
    for (const auto& c : lies) {
        // A string as the target also shows that a failed load does not free what the target owns.
        COleVariant kept("kept");
        EXPECT_EQ(load(c.bytes, kept), c.cause) << c.what;
        EXPECT_EQ(describe(kept), "8:kept/4") << c.what;
    }

    // Bytes that are not UTF-8 load with U+FFFD in their place.
    COleVariant v;
    // The byte 0xFF cannot occur in UTF-8. It becomes the single unit U+FFFD, so two bytes give a
    // string of length 2, and printing that unit takes the three bytes EF BF BD.
    EXPECT_EQ(load({0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 'a', 0xFF}, v), -1);
    EXPECT_EQ(describe(v), "8:a\xEF\xBF\xBD/2");
}

// ---- EXCEPINFO --------------------------------------------------------------------------------

struct Filled {
    // Holds the record's fields with the strings copied to UTF-8, so it can be compared and
    // printed after the BSTRs are freed.
    WORD wCode;
    SCODE scode;
    std::string description, source, help_file;
    DWORD help_context;
    bool operator==(const Filled&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Filled& f) {
    // Lets a failed comparison print readable text. The hex setting stays on the stream, so it is
    // switched back before the help context.
    return out << f.wCode << "|" << std::hex << f.scode << std::dec << "|" << f.description << "|" << f.source << "|"
               << f.help_file << "|" << f.help_context;
}

Filled process(const CException& e) {
    EXCEPINFO info;
    std::memset(&info, 0xCD, sizeof info);  // what a caller passes in is not read
    COleDispatchException::Process(&info, &e);
    // The strings are converted before they are freed below. A field that Process left alone would
    // still hold the fill pattern and not pass as null or zero.
    Filled f{info.wCode, info.scode, rwd::com::bstr_to_utf8(info.bstrDescription), rwd::com::bstr_to_utf8(info.bstrSource),
             rwd::com::bstr_to_utf8(info.bstrHelpFile), info.dwHelpContext};
    // The record is complete at once. A leftover pattern here would be called as a function by
    // whoever reads the record.
    EXPECT_EQ(info.pfnDeferredFillIn, nullptr);
    // Process allocates the strings for its caller, so they are freed here. A null one is allowed.
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    return f;
}

bool g_has_app = false;
bool test_app(rwd::afx::AppFacts& facts) {
    // Returning false means there are no facts to use. The expected source is then the name
    // afx_tests, and the help file stays empty.
    if (!g_has_app) return false;
    facts.name = "Rackwarden Console";
    facts.help_file = "C:\\RWD\\RWDQUOR.HLP";
    return true;
}

TEST(OleDispatchExceptionTest, ProcessFillsTheExceptionRecord) {
    // The arguments are the text, the help number and the error code. The help number reaches the
    // record as HID_BASE_DISPATCH + 4.
    COleDispatchException full("Bad index", 4, 0x104);
    full.m_strSource = "PyxDmiEngine.DMIGroup";
    full.m_strHelpFile = "engine.hlp";
    // With help number 0 the record gets neither a help context nor a help file, even when the
    // application has one to offer.
    COleDispatchException bare("Plain", 0, 3);
    COleDispatchException helped("Helped", 7, 0);  // code 0: the SCODE carries the error
    CMemoryException memory;
    CFileException other(CFileException::fileNotFound);

    // The source of facts is shared by the whole process, so the previous one is kept and put back
    // after the loop for the tests that follow.
    auto previous = rwd::afx::set_app_facts_source(&test_app);
    const struct {
        const CException* e;
        bool app;
        // Either wCode or scode carries the error and the other is 0: code 0x104 goes with scode
        // 0, and code 0 with DISP_E_EXCEPTION. A source or help file set on the exception wins
        // over the application's.
        Filled expected;
    } cases[] = {
        {&full, false, {0x104, 0, "Bad index", "PyxDmiEngine.DMIGroup", "engine.hlp", HID_BASE_DISPATCH + 4}},
        {&full, true, {0x104, 0, "Bad index", "PyxDmiEngine.DMIGroup", "engine.hlp", HID_BASE_DISPATCH + 4}},
        {&bare, false, {3, 0, "Plain", "afx_tests", "", 0}},
        {&bare, true, {3, 0, "Plain", "Rackwarden Console", "", 0}},
        {&helped, true, {0, DISP_E_EXCEPTION, "Helped", "Rackwarden Console", "C:\\RWD\\RWDQUOR.HLP", HID_BASE_DISPATCH + 7}},
        {&helped, false, {0, DISP_E_EXCEPTION, "Helped", "afx_tests", "", HID_BASE_DISPATCH + 7}},
        {&memory, true, {0, E_OUTOFMEMORY, "There was not enough memory to complete the operation.", "Rackwarden Console", "", 0}},
        {&other, false, {0, E_UNEXPECTED, "An internal error has occurred in the application.", "afx_tests", "", 0}},
    };
    for (const auto& c : cases) {
        // Must be set before process runs, since test_app reads it during that call.
        g_has_app = c.app;
        EXPECT_EQ(process(*c.e), c.expected) << c.e->GetRuntimeClass()->m_lpszClassName << " app " << c.app;
    }
    rwd::afx::set_app_facts_source(previous);

    EXCEPINFO info;
    EXPECT_EQ(thrown([&] { COleDispatchException::Process(nullptr, &memory); }), "CInvalidArgException");
    EXPECT_EQ(thrown([] { rwd::afx::throw_dispatch_exception(nullptr); }), "CInvalidArgException");
    EXPECT_EQ(thrown([&] { COleDispatchException::Process(&info, nullptr); }), "CInvalidArgException");
}

HRESULT fill_later(EXCEPINFO* info) {
    // The new string belongs to the record from here on, as if it had been there from the start.
    info->bstrDescription = SysAllocString(u"filled late");
    return S_OK;
}

TEST(OleDispatchExceptionTest, TheRecordBecomesAnExceptionAgain) {
    COleDispatchException original("Bad index", 4, 0x104);
    original.m_strSource = "PyxDmiEngine";
    original.m_strHelpFile = "engine.hlp";
    EXCEPINFO info;
    COleDispatchException::Process(&info, &original);
    try {
        // If nothing were thrown, the checks in the handler would be skipped. The null checks
        // after it would still fail, because the strings would remain in the record.
        rwd::afx::throw_dispatch_exception(&info);
    } catch (COleDispatchException* e) {
        EXPECT_EQ(e->m_wCode, 0x104);
        EXPECT_EQ(e->m_scError, 0);
        EXPECT_EQ(str(e->m_strDescription), "Bad index");
        EXPECT_EQ(str(e->m_strSource), "PyxDmiEngine");
        EXPECT_EQ(str(e->m_strHelpFile), "engine.hlp");
        EXPECT_EQ(e->m_dwHelpContext, HID_BASE_DISPATCH + 4);  // as it was, no second base
        e->Delete();
    }
    // Because the fields are null, the test must not free the strings, and a second use of the
    // record could not free them twice.
    EXPECT_EQ(info.bstrDescription, nullptr);  // handed over to the exception
    EXPECT_EQ(info.bstrSource, nullptr);

    // A record completed on request.
    std::memset(&info, 0, sizeof info);
    info.scode = E_FAIL;
    // The function has to run before the fields are read, since the description is still null at
    // this point.
    info.pfnDeferredFillIn = &fill_later;
    try {
        rwd::afx::throw_dispatch_exception(&info);
    } catch (COleDispatchException* e) {
        EXPECT_EQ(e->m_wCode, 0);
        // The code given before the callback survives it; the callback adds only the text.
        EXPECT_EQ(e->m_scError, E_FAIL);
        EXPECT_EQ(str(e->m_strDescription), "filled late");
        e->Delete();
    }
}

// ---- CString and BSTR -------------------------------------------------------------------------

TEST(OleStringTest, BstrRoundTrips) {
    const struct {
        CString text;
        std::u16string wide;
    } cases[] = {
        {CString(""), u""},
        {CString("Grüße €"), u"Grüße €"},
        {CString("\xF0\x9D\x84\x9E"), u"\U0001D11E"},  // a surrogate pair
        {CString("a\0b", 3), std::u16string(u"a\0b", 3)},  // the whole length, embedded zero included
    };
    for (const auto& c : cases) {
        // A new BSTR for the caller to free. Even the empty string gives a real allocation, not
        // null.
        BSTR b = c.text.AllocSysString();
        ASSERT_NE(b, nullptr);
        // The view covers the stored length, so "a\0b" must compare as three units and the
        // character beyond 16 bits as two.
        EXPECT_EQ(rwd::com::bstr_view(b), c.wide) << str(c.text);
        CString back(b);  // up to the first zero character
        // When there is no zero, find gives npos and substr keeps the whole text. For "a\0b" the
        // expected text is just "a".
        EXPECT_EQ(str(back), str(c.text).substr(0, str(c.text).find('\0'))) << str(c.text);
        SysFreeString(b);
    }
    BSTR target = SysAllocString(u"old text");
    // The old string is replaced through the pointer, so only the BSTR now in target is freed
    // afterwards, and result is the same one.
    BSTR result = CString("neu").SetSysString(&target);
    EXPECT_EQ(result, target);
    EXPECT_EQ(rwd::com::bstr_view(target), u"neu");
    SysFreeString(target);
    BSTR none = nullptr;
    // A null BSTR is a valid start and gets a new string. A null pointer to the BSTR, tried below,
    // is refused.
    CString("x").SetSysString(&none);
    EXPECT_EQ(rwd::com::bstr_view(none), u"x");
    SysFreeString(none);
    EXPECT_EQ(thrown([] { CString("x").SetSysString(nullptr); }), "CInvalidArgException");
    LPCOLESTR olestr = u"ole";
    EXPECT_EQ(str(CString(olestr)), "ole");
}

}  // namespace
