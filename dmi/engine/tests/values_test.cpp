// Attribute values without a provider: text modes per class, setting from text and VARIANTs, live and
// held reads, copies and clones, value arrays, BstrToCString.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "afx/exception.h"
#include "afx/ole.h"
#include "com/bstr.h"
#include "dmi/status.h"
#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_value.h"

namespace {

// What a call raised: "dmi 0x..." for a CDmiException, "ole 0x..." for a COleException, "" for none.
std::string RaisedBy(const std::function<void()>& f) {
    char buf[32];
    try {
        f();
    } catch (CDmiException* e) {
        snprintf(buf, sizeof buf, "dmi 0x%x", static_cast<unsigned>(e->GetErrorCode()));
        e->Delete();
        return buf;
    } catch (COleException* e) {
        snprintf(buf, sizeof buf, "ole 0x%x", static_cast<unsigned>(e->m_sc));
        e->Delete();
        return buf;
    }
    return "";
}

std::string Text(CDmiAttributeValue* v, ValueTextMode mode) {
    CString s;
    v->GetText(&s, mode);
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// A held value of the type, as the rows of events carry them.
CDmiAttributeValue* Held(DmiDataType type) { return DmiAccess_CreateValue(type, TRUE); }

CDmiEnumItemArray* Enumeration(std::vector<std::pair<LONG, const char*>> items) {
    auto* e = new CDmiEnumItemArray();
    for (auto& [value, text] : items) {
        auto* item = new CDmiEnumItem(value, text);
        e->Add(item);
        item->Release();
    }
    return e;
}

// ---- Text modes, one table per class ----------------------------------------------------------------

struct TextCase {
    const char* what;
    std::function<void(CDmiAttributeValue*)> fill;
    const char* modes[4];
};

void RunTextTable(DmiDataType type, const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        CDmiAttributeValue* v = Held(type);
        c.fill(v);
        for (int m = 0; m < 4; ++m)
            EXPECT_EQ(Text(v, static_cast<ValueTextMode>(m)), c.modes[m]) << c.what << " mode " << m;
        v->Release();
    }
}

void Store32(CDmiAttributeValue* v, LONG n) { static_cast<CDmiIntegerValue*>(v)->StoreRaw(n); }
void Store64(CDmiAttributeValue* v, DWORD low, DWORD high) { static_cast<CDmiInteger64Value*>(v)->StoreRaw(low, high); }
void StoreBytes(CDmiAttributeValue* v, std::vector<BYTE> bytes) {
    CByteArray* p = static_cast<CDmiOctetStringValue*>(v)->RawBytes();
    p->SetSize(static_cast<INT_PTR>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i) (*p)[static_cast<INT_PTR>(i)] = bytes[i];
}

TEST(DmiValueText, Integer) {
    auto withEnum = [](LONG n, std::vector<std::pair<LONG, const char*>> items) {
        return [n, items](CDmiAttributeValue* v) {
            v->SetInfo(1, "", "", MIF_COMMON, MIF_READ_WRITE, 0, FALSE, Enumeration(items));
            Store32(v, n);
        };
    };
    RunTextTable(MIF_INTEGER, {
        {"255 with a matching item", withEnum(255, {{1, "One"}, {255, "Max"}}), {"255", "0xff", "255", "Max"}},
        {"255, last match wins", withEnum(255, {{255, "First"}, {255, "Last"}}), {"255", "0xff", "255", "Last"}},
        {"255, no item", withEnum(255, {{1, "One"}}), {"255", "0xff", "255", ""}},
        {"no enumeration", [](CDmiAttributeValue* v) { Store32(v, 255); }, {"255", "0xff", "255", "255"}},
        {"-1", [](CDmiAttributeValue* v) { Store32(v, -1); }, {"-1", "0xffffffff", "-1", "-1"}},
        {"lowest", [](CDmiAttributeValue* v) { Store32(v, INT32_MIN); },
         {"-2147483648", "0x80000000", "-2147483648", "-2147483648"}},
    });
}

TEST(DmiValueText, CounterAndGauge) {
    for (DmiDataType type : {MIF_COUNTER, MIF_GAUGE}) {
        RunTextTable(type, {
            {"bits of -1", [](CDmiAttributeValue* v) { Store32(v, -1); },
             {"4294967295", "0xffffffff", "4294967295", "4294967295"}},
            {"255 with an enumeration (ignored)",
             [](CDmiAttributeValue* v) {
                 v->SetInfo(1, "", "", MIF_COMMON, MIF_READ_WRITE, 0, FALSE, Enumeration({{255, "Max"}}));
                 Store32(v, 255);
             },
             {"255", "0xff", "255", "255"}},
            {"0", [](CDmiAttributeValue* v) { Store32(v, 0); }, {"0", "0x0", "0", "0"}},
        });
    }
}

TEST(DmiValueText, Integer64AndCounter64) {
    RunTextTable(MIF_INTEGER64, {
        {"2^32", [](CDmiAttributeValue* v) { Store64(v, 0, 1); }, {"4294967296", "0x100000000", "", ""}},
        {"lowest", [](CDmiAttributeValue* v) { Store64(v, 0, 0x80000000u); },
         {"-9223372036854775808", "0x8000000000000000", "", ""}},
        {"0", [](CDmiAttributeValue* v) { Store64(v, 0, 0); }, {"0", "0x0", "", ""}},
        {"-1", [](CDmiAttributeValue* v) { Store64(v, 0xFFFFFFFFu, 0xFFFFFFFFu); },
         {"-1", "0xffffffffffffffff", "", ""}},
        {"low half only", [](CDmiAttributeValue* v) { Store64(v, 0xff, 0); }, {"255", "0xff", "", ""}},
    });
    RunTextTable(MIF_COUNTER64, {
        {"2^32", [](CDmiAttributeValue* v) { Store64(v, 0, 1); }, {"4294967296", "0x100000000", "", ""}},
        {"highest", [](CDmiAttributeValue* v) { Store64(v, 0xFFFFFFFFu, 0xFFFFFFFFu); },
         {"18446744073709551615", "0xffffffffffffffff", "", ""}},
    });
}

TEST(DmiValueText, OctetString) {
    RunTextTable(MIF_OCTETSTRING, {
        {"41 00 7F", [](CDmiAttributeValue* v) { StoreBytes(v, {0x41, 0x00, 0x7F}); },
         {"41007f", "41 00 7f ", std::string("A.\x7f").c_str(), ""}},
        {"no bytes", [](CDmiAttributeValue*) {}, {"", "", "", ""}},
    });
    // The printable mode copies every other byte unchanged.
    CDmiAttributeValue* v = Held(MIF_OCTETSTRING);
    StoreBytes(v, {0x00, 0x00, 0xff, 0x0a});
    EXPECT_EQ(Text(v, TextPrintable), std::string("..\xff\n"));
    EXPECT_EQ(v->GetSize(), 4u);
    v->Release();
}

TEST(DmiValueText, StringsAndDatesAreTheTextInEveryMode) {
    for (DmiDataType type : {MIF_DISPLAYSTRING, MIF_DATE}) {
        RunTextTable(type, {
            {"text", [](CDmiAttributeValue* v) { v->SetText("ab|c"); }, {"ab|c", "ab|c", "ab|c", "ab|c"}},
            {"date", [](CDmiAttributeValue* v) { v->SetText("30000101000000.000000+000"); },
             {"30000101000000.000000+000", "30000101000000.000000+000", "30000101000000.000000+000",
              "30000101000000.000000+000"}},
        });
    }
}

// ---- SetText ------------------------------------------------------------------------------------------------

TEST(DmiValueSetText, ThirtyTwoBitFollowsTheCLibraryWithA32BitRange) {
    struct Case {
        DmiDataType type;
        const char* text;
        const char* raised;
        LONG stored;
    } cases[] = {
        {MIF_INTEGER, "0x10", "", 16},
        {MIF_INTEGER, "020", "", 16},
        {MIF_INTEGER, "abc", "", 0},
        {MIF_INTEGER, "  42xyz", "", 42},
        {MIF_INTEGER, "-2147483648", "", INT32_MIN},
        {MIF_INTEGER, "2147483647", "", INT32_MAX},
        {MIF_INTEGER, "2147483648", "ole 0x80004005", 7},
        {MIF_INTEGER, "99999999999", "ole 0x80004005", 7},
        {MIF_INTEGER, "-2147483649", "ole 0x80004005", 7},
        {MIF_COUNTER, "-1", "", -1},
        {MIF_COUNTER, "4294967295", "", -1},
        {MIF_COUNTER, "0xffffffff", "", -1},
        {MIF_COUNTER, "-4294967295", "", 1},
        {MIF_COUNTER, "4294967296", "ole 0x80004005", 7},
        {MIF_GAUGE, "99999999999", "ole 0x80004005", 7},
        {MIF_GAUGE, "010", "", 8},
    };
    for (const Case& c : cases) {
        CDmiAttributeValue* v = Held(c.type);
        Store32(v, 7);
        EXPECT_EQ(RaisedBy([&] { v->SetText(c.text); }), c.raised) << c.text;
        EXPECT_EQ(static_cast<CDmiIntegerValue*>(v)->GetValue(nullptr), c.stored) << c.text;
        v->Release();
    }
}

TEST(DmiValueSetText, SixtyFourBitUpperCasesThenParses) {
    struct Case {
        DmiDataType type;
        const char* text;
        const char* raised;
        const char* after;  // mode 0 text afterwards
    } cases[] = {
        {MIF_INTEGER64, "0xff", "", "255"},
        {MIF_INTEGER64, "-9223372036854775808", "", "-9223372036854775808"},
        {MIF_INTEGER64, "9223372036854775808", "ole 0x80004005", "5"},
        {MIF_INTEGER64, " 1", "ole 0x80004005", "5"},
        {MIF_INTEGER64, "-", "", "0"},
        {MIF_COUNTER64, "18446744073709551615", "", "18446744073709551615"},
        {MIF_COUNTER64, "-1", "ole 0x80004005", "5"},
        {MIF_COUNTER64, "0x1FFFFFFFF", "", "8589934591"},
    };
    for (const Case& c : cases) {
        CDmiAttributeValue* v = Held(c.type);
        Store64(v, 5, 0);
        EXPECT_EQ(RaisedBy([&] { v->SetText(c.text); }), c.raised) << c.text;
        EXPECT_EQ(Text(v, TextDefault), c.after) << c.text;
        v->Release();
    }
}

TEST(DmiValueSetText, OctetStringTakesTheTextsBytes) {
    CDmiAttributeValue* v = Held(MIF_OCTETSTRING);
    v->SetText(CString("A\0B", 3));
    EXPECT_EQ(Text(v, TextDefault), "410042");
    EXPECT_EQ(v->GetSize(), 3u);
    v->Release();
}

// ---- VARIANT forms ----------------------------------------------------------------------------------------

TEST(DmiValueVariant, ThirtyTwoBitClasses) {
    CDmiAttributeValue* c = Held(MIF_COUNTER);
    Store32(c, -1);
    COleVariant out;
    c->GetVariant(&out);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, -1);  // above 2147483647 appears negative

    COleVariant text("0042");
    c->SetVariant(&text);
    EXPECT_EQ(static_cast<CDmiIntegerValue*>(c)->GetValue(nullptr), 42);
    COleVariant bad("abc");
    EXPECT_EQ(RaisedBy([&] { c->SetVariant(&bad); }), "ole 0x80020005");  // the conversion's code
    EXPECT_EQ(static_cast<CDmiIntegerValue*>(c)->GetValue(nullptr), 42);
    c->Release();
}

TEST(DmiValueVariant, StringsAndDates) {
    CDmiAttributeValue* s = Held(MIF_DISPLAYSTRING);
    COleVariant n(static_cast<LONG>(123));
    s->SetVariant(&n);
    EXPECT_EQ(Text(s, TextDefault), "123");
    COleVariant out;
    s->GetVariant(&out);
    ASSERT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(out.bstrVal), u"123");
    // The text ends at the first zero character of the BSTR.
    VARIANT z;
    VariantInit(&z);
    z.vt = VT_BSTR;
    z.bstrVal = SysAllocStringLen(u"ab\0cd", 5);
    s->SetVariant(&z);
    EXPECT_EQ(Text(s, TextDefault), "ab");
    VariantClear(&z);
    s->Release();
}

TEST(DmiValueVariant, OctetStrings) {
    CDmiAttributeValue* o = Held(MIF_OCTETSTRING);
    StoreBytes(o, {0x41, 0x00, 0x7F});
    COleVariant out;
    o->GetVariant(&out);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_UI1);
    // Its own form comes back unchanged.
    CDmiAttributeValue* p = Held(MIF_OCTETSTRING);
    p->SetVariant(&out);
    EXPECT_EQ(Text(p, TextDefault), "41007f");
    // A text: its UTF-8 bytes.
    COleVariant text("é");
    p->SetVariant(&text);
    EXPECT_EQ(Text(p, TextDefault), "c3a9");
    // No conversion to text: E_FAIL, nothing changed.
    VARIANT unk;
    VariantInit(&unk);
    unk.vt = VT_UNKNOWN;
    unk.punkVal = nullptr;
    EXPECT_EQ(RaisedBy([&] { p->SetVariant(&unk); }), "ole 0x80004005");
    EXPECT_EQ(Text(p, TextDefault), "c3a9");
    p->Release();
    o->Release();
}

TEST(DmiValueVariant, SixtyFourBitClasses) {
    CDmiAttributeValue* v = Held(MIF_INTEGER64);
    Store64(v, 0x04030201u, 0x08070605u);
    COleVariant out;
    v->GetVariant(&out);
    ASSERT_EQ(out.vt, VT_ARRAY | VT_UI1);
    BYTE* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(out.parray, reinterpret_cast<void**>(&data)), S_OK);
    EXPECT_EQ(std::vector<BYTE>(data, data + 8), (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8}));
    SafeArrayUnaccessData(out.parray);

    // Two bytes are the lowest bytes, the rest 0.
    CByteArray two;
    two.Add(0x34);
    two.Add(0x12);
    COleVariant arr(two);
    v->SetVariant(&arr);
    EXPECT_EQ(Text(v, TextHex), "0x1234");
    // Numbers and texts go through the text form.
    COleVariant big(static_cast<long long>(-5));
    v->SetVariant(&big);
    EXPECT_EQ(Text(v, TextDefault), "-5");
    COleVariant hex("0xff");
    v->SetVariant(&hex);
    EXPECT_EQ(Text(v, TextDefault), "255");
    COleVariant r8(1e30);
    EXPECT_EQ(RaisedBy([&] { v->SetVariant(&r8); }), "ole 0x80004005");
    // Any other type changes nothing.
    COleVariant b(static_cast<short>(1), VT_BOOL);
    v->SetVariant(&b);
    EXPECT_EQ(Text(v, TextDefault), "255");
    v->Release();

    CDmiAttributeValue* c = Held(MIF_COUNTER64);
    COleVariant neg("-1");
    EXPECT_EQ(RaisedBy([&] { c->SetVariant(&neg); }), "ole 0x80004005");
    c->Release();
}

// ---- Live and held ---------------------------------------------------------------------------------------------

// A live integer whose provider read is counted (and answers 7).
class CountingInteger : public CDmiIntegerValue {
public:
    void ReadFromProvider(CDmiValueArray*) override {
        ++reads;
        if (fail) DmiThrowException(fail);
        StoreRaw(7);
    }
    int reads = 0;
    DWORD fail = 0;
};

TEST(DmiValueLiveHeld, ALiveValueAsksEachTimeAHeldOneNever) {
    auto* live = new CountingInteger();
    EXPECT_FALSE(live->IsHeld());
    EXPECT_EQ(Text(live, TextDefault), "7");
    EXPECT_EQ(Text(live, TextHex), "0x7");
    EXPECT_EQ(live->reads, 2);
    // A failed read keeps its status as the last error, and the exception goes on.
    live->fail = DMIERR_ROW_NOT_FOUND;
    EXPECT_EQ(RaisedBy([&] { Text(live, TextDefault); }), "dmi 0x10a");
    EXPECT_EQ(live->GetLastError(), DMIERR_ROW_NOT_FOUND);

    auto* held = new CountingInteger();
    held->SetHeldMarker();
    held->StoreRaw(3);
    EXPECT_EQ(Text(held, TextDefault), "3");
    held->SetText("4");
    EXPECT_EQ(Text(held, TextDefault), "4");
    EXPECT_EQ(held->reads, 0);
    live->Release();
    held->Release();
}

TEST(DmiValueLiveHeld, AHeldValueWithALastErrorThrowsItFromEveryGetter) {
    CDmiAttributeValue* v = Held(MIF_DISPLAYSTRING);
    v->SetLastError(DMIERR_ILLEGAL_TO_GET);
    EXPECT_EQ(RaisedBy([&] { Text(v, TextDefault); }), "dmi 0x108");
    COleVariant out;
    EXPECT_EQ(RaisedBy([&] { v->GetVariant(&out); }), "dmi 0x108");
    CDmiAttributeValue* target = Held(MIF_DISPLAYSTRING);
    EXPECT_EQ(RaisedBy([&] { target->CopyValueFrom(v); }), "dmi 0x108");
    // Setting it gives it data again.
    v->SetText("x");
    EXPECT_EQ(v->GetLastError(), 0u);
    EXPECT_EQ(Text(v, TextDefault), "x");
    target->Release();
    v->Release();
}

// ---- Copies ---------------------------------------------------------------------------------------------------

TEST(DmiValueCopies, CloneOfAnEventRowValueKeepsTheMarkerWithoutAReference) {
    CDmiAttributeValue* v = Held(MIF_INTEGER);
    Store32(v, 9);
    EXPECT_TRUE(v->HasHeldMarker());
    EXPECT_EQ(v->AddRef(), 2);
    EXPECT_EQ(v->Release(), 1);
    CDmiAttributeValue* c = v->Clone();
    EXPECT_TRUE(c->HasHeldMarker());
    EXPECT_TRUE(c->IsHeld());
    EXPECT_EQ(c->PeekHolder(), nullptr);
    EXPECT_EQ(v->AddRef(), 2);  // no reference was taken through the marker
    v->Release();
    EXPECT_EQ(Text(c, TextDefault), "0");  // a clone holds no value yet
    EXPECT_TRUE(c->CopyValueFrom(v));
    EXPECT_EQ(Text(c, TextDefault), "9");
    c->Release();
    EXPECT_EQ(v->Release(), 0);
}

TEST(DmiValueCopies, CloneOfADefinitionHoldsItAndAnswersWithItsTexts) {
    CDmiAttributeValue* def = DmiAccess_CreateValue(MIF_COUNTER, FALSE);
    def->SetInfo(4, "Speed", "Fan speed", MIF_SPECIFIC, MIF_READ_ONLY, 0, TRUE, Enumeration({{1, "Slow"}}));
    CDmiAttributeValue* c = def->Clone();
    EXPECT_EQ(c->PeekHolder(), def);
    EXPECT_EQ(def->AddRef(), 3);  // the creator, the clone, this call
    def->Release();
    EXPECT_EQ(c->GetDataType(), MIF_COUNTER);
    EXPECT_EQ(c->GetId(), 4u);
    EXPECT_STREQ(c->GetName().GetString(), "Speed");
    EXPECT_STREQ(c->GetDescription().GetString(), "Fan speed");
    EXPECT_STREQ(c->GetSegment().GetString(), "4");
    EXPECT_EQ(c->GetKind(), 8);
    EXPECT_EQ(c->GetAccess(), MIF_READ_ONLY);
    EXPECT_EQ(c->GetStorage(), MIF_SPECIFIC);
    EXPECT_TRUE(c->IsKey());
    EXPECT_TRUE(c->HasEnumeration());
    // A clone of the clone is held by the same definition.
    CDmiAttributeValue* cc = c->Clone();
    EXPECT_EQ(cc->PeekHolder(), def);
    CDmiEnumItemArray* e = cc->GetEnumeration();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->GetCount(), 1);
    EXPECT_STREQ(static_cast<CDmiEnumItem*>(e->GetAt(0, FALSE))->GetString().GetString(), "Slow");
    e->Release();
    cc->Release();
    c->Release();
    EXPECT_EQ(def->Release(), 0);
}

TEST(DmiValueCopies, CopyValueFromAnotherDataTypeIsRefused) {
    CDmiAttributeValue* i = Held(MIF_INTEGER);
    CDmiAttributeValue* c = Held(MIF_COUNTER);
    CDmiAttributeValue* s = Held(MIF_DISPLAYSTRING);
    CDmiAttributeValue* d = Held(MIF_DATE);
    CDmiAttributeValue* i64 = Held(MIF_INTEGER64);
    CDmiAttributeValue* c64 = Held(MIF_COUNTER64);
    Store32(i, 5);
    Store32(c, 6);
    EXPECT_FALSE(i->CopyValueFrom(c));
    EXPECT_FALSE(c->CopyValueFrom(i));
    EXPECT_FALSE(s->CopyValueFrom(d));
    EXPECT_FALSE(i64->CopyValueFrom(c64));
    EXPECT_FALSE(i->CopyValueFrom(s));
    EXPECT_EQ(Text(i, TextDefault), "5");
    for (auto* v : {i, c, s, d, i64, c64}) v->Release();
}

TEST(DmiValueArray, CloneValuesCopiesHeldDataAndDuplicateDoesTheSame) {
    auto* a = new CDmiValueArray();
    CDmiAttributeValue* n = Held(MIF_INTEGER);
    n->SetInfo(1, "", "", MIF_COMMON, MIF_READ_WRITE, 0, TRUE, nullptr);
    Store32(n, 11);
    CDmiAttributeValue* o = Held(MIF_OCTETSTRING);
    o->SetInfo(2, "", "", MIF_COMMON, MIF_READ_WRITE, 0, FALSE, nullptr);
    StoreBytes(o, {1, 2});
    a->Add(n);
    a->Add(o);

    CDmiValueArray* copy = a->CloneValues();
    ASSERT_EQ(copy->GetCount(), 2);
    EXPECT_NE(copy->ValueAt(0), n);
    EXPECT_EQ(Text(copy->ValueAt(0), TextDefault), "11");
    EXPECT_EQ(Text(copy->ValueAt(1), TextDefault), "0102");
    EXPECT_EQ(copy->ValueAt(2), nullptr);
    Store32(n, 12);  // copies, not shared elements
    EXPECT_EQ(Text(copy->ValueAt(0), TextDefault), "11");

    CDmiObColl* dup = a->Duplicate();
    auto* dupValues = dynamic_cast<CDmiValueArray*>(dup);
    ASSERT_NE(dupValues, nullptr);
    EXPECT_EQ(Text(dupValues->ValueAt(0), TextDefault), "12");

    auto* target = new CDmiValueArray();
    EXPECT_EQ(a->CopyValuesTo(target), 2);
    EXPECT_EQ(target->GetCount(), 2);
    CDmiNodeArray* empty = a->CreateEmpty();
    EXPECT_NE(dynamic_cast<CDmiValueArray*>(empty), nullptr);
    empty->Release();
    target->Release();
    dup->Release();
    copy->Release();
    n->Release();
    o->Release();
    a->Release();
}

TEST(DmiValueFactory, ClassPerDataType) {
    struct Case {
        DmiDataType type;
        DmiDataType made;
        DWORD size;
    } cases[] = {{MIF_COUNTER, MIF_COUNTER, 4},       {MIF_COUNTER64, MIF_COUNTER64, 8}, {MIF_GAUGE, MIF_GAUGE, 4},
                 {MIF_INTEGER, MIF_INTEGER, 4},       {MIF_INTEGER64, MIF_INTEGER64, 8}, {MIF_OCTETSTRING, MIF_OCTETSTRING, 0},
                 {MIF_DISPLAYSTRING, MIF_DISPLAYSTRING, 0}, {MIF_DATE, MIF_DATE, 0},     {4, MIF_INTEGER, 4},
                 {99, MIF_INTEGER, 4}};
    for (const Case& c : cases) {
        for (BOOL held : {FALSE, TRUE}) {
            CDmiAttributeValue* v = DmiAccess_CreateValue(c.type, held);
            EXPECT_EQ(v->GetDataType(), c.made) << c.type;
            EXPECT_EQ(v->GetSize(), c.size) << c.type;
            EXPECT_EQ(v->IsHeld(), held) << c.type;
            EXPECT_EQ(v->HasHeldMarker(), held) << c.type;
            v->Release();
        }
    }
}

TEST(DmiBstrToCString, EndsAtTheFirstZeroAndConvertsToUtf8) {
    struct Case {
        std::u16string text;
        const char* expected;
    } cases[] = {{u"plain", "plain"}, {std::u16string(u"ab\0cd", 5), "ab"}, {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"}, {u"", ""}};
    for (const Case& c : cases) {
        BSTR b = SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
        EXPECT_STREQ(BstrToCString(b).GetString(), c.expected);
        SysFreeString(b);
    }
    EXPECT_STREQ(BstrToCString(nullptr).GetString(), "");
}

}  // namespace
