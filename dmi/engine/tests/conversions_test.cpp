// The access layer's conversions between values and DMI data: decoding DMI strings, storing received
// data, building what is sent (through the client library's allocators), and event values.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "dmi/status.h"
#include "engine/dmi_access.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_value.h"

namespace {

// Checks the conversions between DMI data and attribute values in both directions. The receiving
// tests build DMI structures on the stack, store or decode them and compare the result as text,
// without binding a client library. The sending test needs the DmiBuildValues fixture, because the
// list it checks comes from the library's allocators. CodeOf runs a call and turns a CDmiException
// into its code, with 0 when none was raised. Values and arrays are reference counted and released
// by hand.
DWORD CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (CDmiException* e) {
        DWORD code = e->GetErrorCode();
        e->Delete();
        return code;
    }
    return 0;
}

// The length is passed on explicitly, so a zero character inside the text would show up in a
// comparison instead of cutting it short.
std::string Text(CDmiAttributeValue* v, ValueTextMode mode = TextDefault) {
    CString s;
    v->GetText(&s, mode);
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

std::string Str(const CString& s) { return std::string(s.GetString(), static_cast<size_t>(s.GetLength())); }

// The language string selects the decoding: with this one a body is read as 8-bit text, with the
// next one as UTF-16.
const char kIso[] = "en|US|iso8859-1";
const char kUnicode[] = "en|US|unicode";

TEST(DmiStringToText, EightBitTextIsBoundedByItsSize) {
    // Without a terminator only the size can stop the reading, so a decoder that looked just for a
    // zero byte would run off the array.
    char body[] = {'a', 'b', 'c', 'd'};  // no terminator
    struct Case {
        DmiUnsigned size;
        const char* expected;
    } cases[] = {{4, "abcd"}, {2, "ab"}, {0, ""}};
    for (const Case& c : cases) {
        DmiString s{c.size, body};
        EXPECT_EQ(Str(DmiAccess_DmiStringToText(kIso, &s)), c.expected) << c.size;
    }
    // The zero byte ends the text before the size does: of three bytes only the first is kept.
    char zero[] = {'x', '\0', 'y'};
    DmiString z{3, zero};
    EXPECT_EQ(Str(DmiAccess_DmiStringToText(kIso, &z)), "x");
    EXPECT_EQ(Str(DmiAccess_DmiStringToText(kIso, nullptr)), "");
    // A size without a body must give empty text, not a read through the null pointer.
    DmiString none{5, nullptr};
    EXPECT_EQ(Str(DmiAccess_DmiStringToText(kIso, &none)), "");
}

TEST(DmiStringToText, UnicodeBodiesAreUtf16AndAnOddByteIsDropped) {
    const char16_t units[] = {u'C', u'\u00e9', u'\u20ac', 0};
    // Sizes are in bytes: the four units take 8, and the Z sits in a ninth byte that no case
    // includes. Size 5 covers two whole units and half of the third, so only the first two are
    // decoded.
    char body[sizeof units + 1];
    std::memcpy(body, units, sizeof units);
    body[sizeof units] = 'Z';
    struct Case {
        DmiUnsigned size;
        const char* expected;
    } cases[] = {
        {8, "C\xc3\xa9\xe2\x82\xac"},  // with the zero character
        {6, "C\xc3\xa9\xe2\x82\xac"},  // without
        {5, "C\xc3\xa9"},             // odd: the half character is dropped
        {1, ""},
    };
    for (const Case& c : cases) {
        DmiString s{c.size, body};
        EXPECT_EQ(Str(DmiAccess_DmiStringToText(kUnicode, &s)), c.expected) << c.size;
    }
}

TEST(DmiStoreDataUnion, EachTypeIntoItsClass) {
    CDmiAttributeValue* i = DmiAccess_CreateValue(MIF_INTEGER, TRUE);
    DmiDataUnion d{};
    d.type = MIF_INTEGER;
    d.value.integer = -3;
    DmiAccess_StoreDataUnion(i, &d, kIso);
    EXPECT_EQ(Text(i), "-3");

    CDmiAttributeValue* c64 = DmiAccess_CreateValue(MIF_COUNTER64, TRUE);
    d.type = MIF_COUNTER64;
    // The low word comes first, so this is 1 * 2^32 + 0 = 4294967296. Swapped words would give 1.
    d.value.counter64 = {0, 1};
    DmiAccess_StoreDataUnion(c64, &d, kIso);
    EXPECT_EQ(Text(c64), "4294967296");

    CDmiAttributeValue* o = DmiAccess_CreateValue(MIF_OCTETSTRING, TRUE);
    // The zero in the middle must not end the data: each byte becomes two hex digits, giving
    // 41007f.
    uint8_t bytes[] = {0x41, 0x00, 0x7f};
    DmiOctetString os{3, bytes};
    d.type = MIF_OCTETSTRING;
    d.value.octetstring = &os;
    DmiAccess_StoreDataUnion(o, &d, kIso);
    EXPECT_EQ(Text(o), "41007f");

    CDmiAttributeValue* s = DmiAccess_CreateValue(MIF_DISPLAYSTRING, TRUE);
    char body[] = "chassis";
    // The size counts the terminator, 7 characters and the zero byte, and the zero must not appear
    // in the text.
    DmiString ds{8, body};
    d.type = MIF_DISPLAYSTRING;
    d.value.string = &ds;
    DmiAccess_StoreDataUnion(s, &d, kIso);
    EXPECT_EQ(Text(s), "chassis");

    // Exactly the 25 characters of a date; the padding after them is not read.
    CDmiAttributeValue* date = DmiAccess_CreateValue(MIF_DATE, TRUE);
    DmiTimestamp ts;
    // The three letters after the 25 date characters would show in the result if the whole
    // structure were taken as text.
    std::memcpy(&ts, "20261215123000.000000+060XYZ", sizeof ts);
    d.type = MIF_DATE;
    d.value.date = &ts;
    DmiAccess_StoreDataUnion(date, &d, kIso);
    EXPECT_EQ(Text(date), "20261215123000.000000+060");

    // Data of another storage than the value's is refused, the value unchanged.
    d.type = MIF_DISPLAYSTRING;
    // The string itself is valid, so the refusal can only come from the mismatch between its type
    // and the integer value.
    d.value.string = &ds;
    EXPECT_EQ(CodeOf([&] { DmiAccess_StoreDataUnion(i, &d, kIso); }), DMIERR_ILL_FORMED_COMMAND);
    EXPECT_EQ(Text(i), "-3");
    // Types of one storage are interchangeable (a counter reply into a gauge).
    CDmiAttributeValue* g = DmiAccess_CreateValue(MIF_GAUGE, TRUE);
    d.type = MIF_COUNTER;
    // All bits set tells signed from unsigned: the gauge must print 4294967295, not -1.
    d.value.counter = 0xFFFFFFFFu;
    DmiAccess_StoreDataUnion(g, &d, kIso);
    EXPECT_EQ(Text(g), "4294967295");
    // Each created value came with a reference for the test, and this gives them back once the
    // last check is done.
    for (auto* v : {i, c64, o, s, date, g}) v->Release();
}

TEST(DmiEventValue, HeldWithTheMarkerAndFilled) {
    char body[] = "warn";
    DmiString ds{5, body};
    DmiAttributeData a{};
    a.id = 7;
    a.data.type = MIF_DISPLAYSTRING;
    a.data.value.string = &ds;
    CDmiAttributeValue* v = DmiAccess_BuildEventValue(&a, kIso);
    EXPECT_TRUE(v->HasHeldMarker());
    EXPECT_EQ(v->GetId(), 7u);
    // The event data supplies just the id, the type and the value. Access, storage, key flag and
    // name are filled in by the builder itself, and these checks pin what it chooses.
    EXPECT_EQ(v->GetAccess(), MIF_READ_WRITE);
    EXPECT_EQ(v->GetStorage(), MIF_COMMON);
    EXPECT_FALSE(v->IsKey());
    EXPECT_STREQ(v->GetName().GetString(), "");
    EXPECT_EQ(Text(v), "warn");
    v->Release();
}

// Building what is sent needs the client library's allocators: the stage's WDMC.
class DmiBuildValues : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty walk lets RevalidateTree bind the library without listing any part of the tree.
        DmiSetTreeWalk([] {});
        RevalidateTree();
        api_ = DmiClientApi();
        ASSERT_NE(api_, nullptr);
    }
    CDmiClientApi* api_ = nullptr;
};

TEST_F(DmiBuildValues, OneEntryPerValueInOrderWithItsData) {
    EXPECT_EQ(DmiAccess_BuildAttributeValues(nullptr), nullptr);
    auto* a = new CDmiValueArray();
    // An empty array gives null just as a null array does, so a caller must be ready for null
    // rather than a list of size 0.
    EXPECT_EQ(DmiAccess_BuildAttributeValues(a), nullptr);

    // The array holds its own reference after Add, so the release at the end leaves it as the
    // value's owner.
    auto add = [&](DmiDataType type, DWORD id, const CString& text) {
        CDmiAttributeValue* v = DmiAccess_CreateValue(type, TRUE);
        v->SetInfo(id, "", "", MIF_COMMON, MIF_READ_WRITE, 0, FALSE, nullptr);
        v->SetText(text);
        a->Add(v);
        v->Release();
    };
    add(MIF_INTEGER, 1, "-2");
    // The text stands for 2^32 + 1, so the low and high words must both be 1.
    add(MIF_COUNTER64, 2, "0x100000001");
    // The explicit length keeps the zero byte; without it the string would end after the A.
    add(MIF_OCTETSTRING, 3, CString("A\0B", 3));
    add(MIF_DISPLAYSTRING, 4, "text");
    add(MIF_DATE, 5, "20261215");                              // short: padded with blanks
    add(MIF_DATE, 6, "20261215123000.000000+000 and more");    // long: cut
    DmiAttributeValues* list = DmiAccess_BuildAttributeValues(a);
    ASSERT_NE(list, nullptr);
    // Fatal on purpose, since the checks below index entries 0 to 5.
    ASSERT_EQ(list->size, 6u);
    EXPECT_EQ(list->list[0].id, 1u);
    EXPECT_EQ(list->list[0].data.type, MIF_INTEGER);
    EXPECT_EQ(list->list[0].data.value.integer, -2);
    EXPECT_EQ(list->list[1].data.type, MIF_COUNTER64);
    EXPECT_EQ(list->list[1].data.value.counter64.low, 1u);
    EXPECT_EQ(list->list[1].data.value.counter64.high, 1u);
    ASSERT_NE(list->list[2].data.value.octetstring, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list->list[2].data.value.octetstring->body),
                          list->list[2].data.value.octetstring->size),
              std::string("A\0B", 3));
    ASSERT_NE(list->list[3].data.value.string, nullptr);
    EXPECT_STREQ(list->list[3].data.value.string->body, "text");
    ASSERT_NE(list->list[4].data.value.date, nullptr);
    // The text is built with a fixed length because a date is a field of 25 characters: the 8
    // digits given are followed by 17 blanks.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list->list[4].data.value.date), DMI_DATE_TEXT_LENGTH),
              "20261215                 ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list->list[5].data.value.date), DMI_DATE_TEXT_LENGTH),
              "20261215123000.000000+000");
    // The built list is separate from the value array, so each is given back in its own way.
    DmiApi_FreeAttributeValues(api_, list, FALSE);
    a->Release();
}

}  // namespace
