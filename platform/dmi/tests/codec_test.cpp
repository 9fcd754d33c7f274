// The codec: round trips of every record type (empty, typical and maximal values), the exact byte
// layout, and the refusal of truncated, corrupted and oversized input without leaks.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dmi/codec.h"

namespace {

namespace codec = rwd::dmi::codec;
using Bytes = std::vector<uint8_t>;
using rwd::dmi::text_of;

// The size stored with the text counts the terminating zero, so "ab" has size 3. The caller owns
// the new block and must free it or hang it in a record that is freed as a whole.
DmiString* str(const char* text) { return DmiNewString(text, nullptr, nullptr); }
// The parameter is a string_view so that the bytes may contain zeros. Data with a zero in it needs
// its length spelled out, as in string_view("\x00\xFF\x01", 3); built from the bare literal the
// view would end at the first zero and hold nothing.
DmiOctetString* octets(std::string_view b) {
    return DmiNewOctetString(static_cast<DmiUnsigned>(b.size()), b.data(), nullptr, nullptr);
}
DmiTimestamp* date(const char* text) {
    DmiTimestamp* t = DmiNewTimestamp(nullptr, nullptr);
    rwd::dmi::set_text(t, text);
    return t;
}

// One value of every data type, and a type code the codec does not know.
void fill_every_type(DmiAttributeValues* v) {
    // The list must have room for kEveryType entries, since e[0] to e[9] are written without a
    // look at its size. Each id is the index plus one. The string, octet and date blocks hung in
    // here belong to v from then on and go when v is freed.
    DmiAttributeData* e = v->list;
    // The braces set the id and the type and leave the value empty; the member that belongs to the
    // type is then assigned by name. Type and member must agree, because the type decides how the
    // value is encoded.
    e[0] = {1, {MIF_COUNTER, {}}};
    e[0].data.value.counter = 0xFFFFFFFFu;
    e[1] = {2, {MIF_COUNTER64, {}}};
    // The 64-bit entries hold the extremes, UINT64_MAX here and INT64_MIN below, so a lost upper
    // half or a mishandled sign shows up in DecodedRecordsCarryTheEncodedFields.
    e[1].data.value.counter64 = rwd::dmi::counter64_of(UINT64_MAX);
    e[2] = {3, {MIF_GAUGE, {}}};
    e[2].data.value.gauge = 27;
    e[3] = {4, {MIF_INTEGER, {}}};
    e[3].data.value.integer = INT32_MIN;
    e[4] = {5, {MIF_INTEGER64, {}}};
    e[4].data.value.integer64 = rwd::dmi::integer64_of(INT64_MIN);
    e[5] = {6, {MIF_OCTETSTRING, {}}};
    e[5].data.value.octetstring = octets(std::string_view("\x00\xFF\x01", 3));
    e[6] = {7, {MIF_DISPLAYSTRING, {}}};
    e[6].data.value.string = str("Front fan");
    e[7] = {8, {MIF_DATE, {}}};
    e[7].data.value.date = date("20240229235959.999999-300");
    e[8] = {9, {4, {}}};  // an unknown type travels as an integer
    e[8].data.value.integer = -7;
    e[9] = {10, {MIF_DISPLAYSTRING, {}}};  // a string value that is absent
}
// Must equal the number of entries fill_every_type writes: it sizes the lists handed to that
// function and bounds the loop that makes one case per value. A new entry there needs this count
// raised with it, or the write runs past the list.
constexpr DmiUnsigned kEveryType = 10;

// One record reduced to its encoding plus a function that knows its type. Hiding the type in the
// function lets records of different types share one vector and go through the same tests.
struct Case {
    std::string name;
    Bytes bytes;
    // Decodes under the client descriptor, re-encodes into `again` (when given) and frees.
    std::function<DmiErrorStatus(std::span<const uint8_t>, Bytes* again)> roundtrip;
};

// T is named by the caller, Build is deduced. The record is built, encoded and freed before the
// function returns, so a Case owns plain bytes and no DMI block. The stored lambda captures
// nothing and can outlive this call.
template <class T, class Build>
Case make_case(std::string name, Build build) {
    Case c;
    c.name = std::move(name);
    T* v = build();
    EXPECT_EQ(codec::encode(v, c.bytes), DMIERR_NO_ERROR) << c.name;
    // A null record is a case too: it encodes without error to a few bytes, but leaves nothing to
    // free.
    if (v) rwd::dmi::dmi_free(v, nullptr);
    c.roundtrip = [](std::span<const uint8_t> in, Bytes* again) {
        // Decoding uses a descriptor other than the null one the records were built with, so the
        // ownership check further down can tell that decode allocated under the descriptor it was
        // given.
        DmiMemDsc client = DmiGetClientMemDsc(nullptr);
        T* out = reinterpret_cast<T*>(&in);  // must be reset by decode
        const DmiErrorStatus st = codec::decode(in, &out, client);
        if (st) {
            // The pointer started out non-null, so this holds only if decode cleared it on the way
            // to the error.
            EXPECT_EQ(out, nullptr);
            return st;
        }
        // The refusal tests pass null here when they care about the status alone. When it is
        // given, a record that decodes must also encode without error.
        if (again) {
            EXPECT_EQ(codec::encode(out, *again), DMIERR_NO_ERROR);
        }
        // A null pointer after success is valid: it is what the encoding of an absent record
        // decodes to.
        if (out) {
            DmiMemDsc d = nullptr;
            EXPECT_TRUE(rwd::dmi::mem_descriptor_of(out, &d));
            EXPECT_EQ(d, client);
            rwd::dmi::dmi_free(out, client);
        }
        return st;
    };
    return c;
}

// Builds the whole set afresh on each call. The records are already freed when it returns, so the
// callers' leak count sees just what their own decoding allocates.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    cases.push_back(make_case<DmiString>("null string", [] { return static_cast<DmiString*>(nullptr); }));
    // Present with size 0, which differs both from the null string above and from str(""), whose
    // size would count the terminating zero.
    cases.push_back(make_case<DmiString>("empty string", [] { return DmiNewStringSized(0, nullptr, nullptr, nullptr); }));
    cases.push_back(make_case<DmiString>("language", [] { return str("en|US|iso8859-1"); }));
    // Sizes are in bytes, not characters: three 16-bit units make 6, and no terminator is
    // included.
    cases.push_back(make_case<DmiString>("UTF-16 string", [] { return DmiNewStringSized(6, u"abc", nullptr, nullptr); }));
    cases.push_back(make_case<DmiString>("largest string", [] {
        // Exactly at the limit, which must still pass; EncodingRefusesWhatDecodingWould tries one
        // byte more.
        return DmiNewStringSized(codec::kMaxStringBytes, nullptr, nullptr, nullptr);
    }));
    cases.push_back(make_case<DmiOctetString>("empty octets", [] { return octets(""); }));
    cases.push_back(make_case<DmiOctetString>("octets", [] { return octets(std::string_view("\0\1\2\xff", 4)); }));
    cases.push_back(make_case<DmiOctetString>("largest octets", [] {
        return DmiNewOctetString(codec::kMaxOctetBytes, nullptr, nullptr, nullptr);
    }));
    cases.push_back(make_case<DmiTimestamp>("date", [] { return date("19990101120000.000000+060"); }));
    // An empty address is used here and null parts in the next case. The two states must stay
    // distinct on the wire for both to encode back to the same bytes.
    cases.push_back(make_case<DmiNodeAddress>("local node", [] {
        return DmiNewNodeAddress("", "dce", "ncalrpc", nullptr, nullptr);
    }));
    cases.push_back(make_case<DmiNodeAddress>("node with absent parts", [] {
        return DmiNewNodeAddress("127.1.2.3", nullptr, nullptr, nullptr, nullptr);
    }));
    for (DmiUnsigned i = 0; i < kEveryType; ++i) {
        cases.push_back(make_case<DmiDataUnion>("value " + std::to_string(i), [i] {
            DmiAttributeValues* v = DmiNewAttributeValues(kEveryType, nullptr, nullptr);
            fill_every_type(v);
            // The duplicate must own its string, octets or date, because v and everything in it is
            // freed on the next line, before the duplicate is encoded.
            DmiDataUnion* u = DmiDupDataUnion(&v->list[i].data, nullptr, nullptr);
            DmiFreeAttributeValues(v, nullptr);
            return u;
        }));
    }
    cases.push_back(make_case<DmiAttributeData>("attribute data", [] {
        DmiAttributeData* a = DmiNewAttributeData(nullptr, nullptr);
        a->id = 3;
        a->data.type = MIF_DISPLAYSTRING;
        a->data.value.string = str("2.81");
        return a;
    }));
    cases.push_back(make_case<DmiAttributeValues>("empty values", [] { return DmiNewAttributeValues(0, nullptr, nullptr); }));
    cases.push_back(make_case<DmiAttributeValues>("values of every type", [] {
        DmiAttributeValues* v = DmiNewAttributeValues(kEveryType, nullptr, nullptr);
        fill_every_type(v);
        return v;
    }));
    cases.push_back(make_case<DmiAttributeIds>("ids", [] {
        DmiAttributeIds* ids = DmiNewAttributeIds(7, nullptr, nullptr);
        for (DmiUnsigned i = 0; i < 7; ++i) ids->list[i] = i + 1;
        return ids;
    }));
    cases.push_back(make_case<DmiAttributeIds>("most ids", [] {
        // The largest accepted count, the list's counterpart of the largest string.
        DmiAttributeIds* ids = DmiNewAttributeIds(codec::kMaxListEntries, nullptr, nullptr);
        // Counting down from the top makes each id different and fills all four bytes: entry 0 is
        // 0xFFFFFFFF, entry 1 is 0xFFFFFFFE.
        for (DmiUnsigned i = 0; i < ids->size; ++i) ids->list[i] = 0xFFFFFFFFu - i;
        return ids;
    }));
    cases.push_back(make_case<DmiComponentList>("components", [] {
        DmiComponentList* l = DmiNewComponentList(2, nullptr, nullptr);
        // The two entries leave different strings null, so both optional fields are encoded once
        // present and once absent.
        l->list[0] = {1, str("Service Provider"), nullptr, str("The provider's own component"), 0};
        l->list[1] = {2, str("Orvik Corporation, Baseboard"), str("SNMP"), nullptr, 1};
        return l;
    }));
    cases.push_back(make_case<DmiGroupList>("groups", [] {
        DmiGroupList* l = DmiNewGroupList(2, nullptr, nullptr);
        l->list[0] = {1, str("ComponentID"), nullptr, str("DMTF|ComponentID|001"), nullptr, nullptr};
        DmiAttributeIds* keys = DmiNewAttributeIds(4, nullptr, nullptr);
        for (DmiUnsigned i = 0; i < 4; ++i) keys->list[i] = i + 1;
        // The key list belongs to the group entry once stored here, and is freed with the group
        // list. The first group has none, so a nested list is tried both absent and present.
        l->list[1] = {2, str("Subscription"), nullptr, str("DMTF|SP Indication Subscription|001"), str("d"), keys};
        return l;
    }));
    cases.push_back(make_case<DmiAttributeList>("attributes", [] {
        DmiAttributeList* l = DmiNewAttributeList(2, nullptr, nullptr);
        DmiEnumList* e = DmiNewEnumList(2, nullptr, nullptr);
        e->list[0] = {str("OK"), 7};
        e->list[1] = {str("Unknown"), INT32_MIN};
        // This attribute takes over the enumeration built above, which puts strings three levels
        // deep: list, enumeration, entry. The second attribute has no enumeration.
        l->list[0] = {6, str("Verify"), nullptr, str("d"), MIF_COMMON, MIF_READ_ONLY, MIF_INTEGER, 0, e};
        l->list[1] = {2, str("Product"), str("p"), nullptr, MIF_SPECIFIC, MIF_UNSUPPORTED, MIF_DISPLAYSTRING, 64, nullptr};
        return l;
    }));
    cases.push_back(make_case<DmiEnumList>("enumeration", [] {
        DmiEnumList* e = DmiNewEnumList(1, nullptr, nullptr);
        e->list[0] = {str("Full Speed"), 1};
        return e;
    }));
    cases.push_back(make_case<DmiClassNameList>("class names", [] {
        DmiClassNameList* l = DmiNewClassNameList(2, nullptr, nullptr);
        l->list[0] = {1, str("DMTF|ComponentID|001")};
        l->list[1] = {42, str("ORVIK|MIFTOMIB|1.0")};
        return l;
    }));
    cases.push_back(make_case<DmiMultiRowRequest>("row requests", [] {
        DmiMultiRowRequest* r = DmiNewMultiRowRequest(2, nullptr, nullptr);
        // Null keys next to an empty id list: an absent list and a list of no entries are
        // different values and must each come back as they were. The second request has both lists
        // filled.
        r->list[0] = {5, 3, DMI_FIRST, nullptr, DmiNewAttributeIds(0, nullptr, nullptr)};
        DmiAttributeValues* keys = DmiNewAttributeValues(1, nullptr, nullptr);
        keys->list[0] = {10, {MIF_INTEGER, {}}};
        keys->list[0].data.value.integer = 4;
        DmiAttributeIds* ids = DmiNewAttributeIds(2, nullptr, nullptr);
        ids->list[0] = 1;
        ids->list[1] = 7;
        r->list[1] = {5, 3, DMI_UNIQUE, keys, ids};
        return r;
    }));
    cases.push_back(make_case<DmiRowData>("row", [] {
        DmiRowData* row = DmiNewRowData(nullptr, nullptr);
        row->compId = 1;
        row->groupId = 2;
        row->values = DmiNewAttributeValues(kEveryType, nullptr, nullptr);
        fill_every_type(row->values);
        return row;
    }));
    cases.push_back(make_case<DmiMultiRowData>("event rows", [] {
        DmiMultiRowData* m = DmiNewMultiRowData(2, nullptr, nullptr);
        m->list[0].compId = 2;
        m->list[0].groupId = 40;
        m->list[0].className = str("EventGeneration|DMTF^^Voltage Probe|001");
        m->list[0].keyList = DmiNewAttributeValues(1, nullptr, nullptr);
        m->list[0].keyList->list[0] = {5, {MIF_DISPLAYSTRING, {}}};
        m->list[0].keyList->list[0].data.value.string = str("DMTF|Voltage Probe|001");
        m->list[0].values = DmiNewAttributeValues(kEveryType, nullptr, nullptr);
        fill_every_type(m->list[0].values);
        // This row gets its two ids and nothing else, so a row without class name, keys or values
        // follows a full one.
        m->list[1].compId = 2;
        m->list[1].groupId = 7;
        return m;
    }));
    cases.push_back(make_case<DmiStringList>("languages", [] {
        DmiStringList* l = DmiNewStringList(3, nullptr, nullptr);
        // Entry 1 of the three is left unset, which puts an absent string between two present
        // ones.
        l->list[0] = str("en|US|iso8859-1");
        l->list[2] = str("fr|CA|iso8859-1");
        return l;
    }));
    cases.push_back(make_case<DmiFileDataList>("file data", [] {
        DmiFileDataList* l = DmiNewFileDataList(2, nullptr, nullptr);
        // Octets made from a literal carry no terminating zero, unlike the result of str(): the
        // view's length stops before it.
        l->list[0] = {DMI_MIF_FILE_DATA, octets("Start Component\nEnd Component\n")};
        l->list[1] = {DMI_MIF_FILE_NAME, octets("C:\\DMI\\basebrd.mif")};
        return l;
    }));
    cases.push_back(make_case<DmiFileTypeList>("file types", [] {
        DmiFileTypeList* l = DmiNewFileTypeList(2, nullptr, nullptr);
        l->list[0] = DMI_MIF_FILE_NAME;
        l->list[1] = DMI_MIF_FILE_DATA;
        return l;
    }));
    cases.push_back(make_case<DmiAccessDataList>("access data", [] {
        DmiAccessDataList* l = DmiNewAccessDataList(2, nullptr, nullptr);
        l->list[0] = {7, 0};
        l->list[1] = {8, 12};
        return l;
    }));
    return cases;
}

// Every test here is also a leak test: the number of live DMI blocks must be the same after the
// body as before it. Decode calls that fail rely on this, as they return no record whose parts
// could be inspected.
class DmiCodec : public ::testing::Test {
protected:
    void SetUp() override {
        rwd::dmi::mem_set_reporting(false);
        // Taken just before the body, so blocks that exist for other reasons do not count against
        // the test.
        live_ = rwd::dmi::mem_stats().live_blocks;
    }
    void TearDown() override { EXPECT_EQ(rwd::dmi::mem_stats().live_blocks, live_) << "blocks left behind"; }
    uint64_t live_ = 0;
};

// Comparing encodings would miss a field that encode and decode both drop. The layout test and
// DecodedRecordsCarryTheEncodedFields cover that by checking the bytes and the values themselves.
TEST_F(DmiCodec, EveryTypeRoundTripsToTheSameBytes) {
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        Bytes again;
        ASSERT_EQ(c.roundtrip(c.bytes, &again), DMIERR_NO_ERROR);
        EXPECT_TRUE(again == c.bytes);
    }
}

// Every proper prefix of an encoding is refused; so is every extension by one byte.
TEST_F(DmiCodec, TruncatedOrExtendedInputIsRefused) {
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> cuts;
        // Short encodings are cut at every length. Long ones are cut where the parsing changes:
        // with an 8-byte header, 7 is a header one byte short, 8 a header alone and 9 a header
        // with the presence byte; then half way and one byte before the end.
        if (c.bytes.size() <= 4096) {
            for (size_t n = 0; n < c.bytes.size(); ++n) cuts.push_back(n);
        } else {
            cuts = {0, 7, 8, 9, c.bytes.size() / 2, c.bytes.size() - 1};
        }
        for (size_t n : cuts) {
            SCOPED_TRACE(n);
            // Any error will do here, since the status may depend on where the cut falls;
            // MalformedDocumentsAreRefusedWithTheirStatus pins exact ones.
            EXPECT_NE(c.roundtrip(std::span(c.bytes.data(), n), nullptr), DMIERR_NO_ERROR);
        }
        Bytes longer = c.bytes;
        // The header still gives the old length, so the input is one byte longer than it claims.
        // Even a zero byte may not trail.
        longer.push_back(0);
        EXPECT_EQ(c.roundtrip(longer, nullptr), DMIERR_ILL_FORMED_COMMAND);
    }
}

// A corrupted byte is either refused, or gives another valid record that encodes back to exactly the
// corrupted bytes: decoding accepts only canonical encodings.
TEST_F(DmiCodec, CorruptedInputIsRefusedOrCanonical) {
    for (const Case& c : all_cases()) {
        // Each byte costs three decodes of the whole input, so the work grows with the square of
        // the size.
        if (c.bytes.size() > 2048) continue;
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            // Lowest bit, highest bit, all bits. A presence byte of 0x01 becomes 0x00, 0x81 or
            // 0xFE.
            for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                Bytes bad = c.bytes;
                bad[i] ^= flip;
                Bytes again;
                // Damage inside text can pass, as 'a' turned into 0x60 is simply another string,
                // and must then encode back with that byte. A byte that decode ignored or
                // normalised would come back different and fail here.
                if (c.roundtrip(bad, &again) == DMIERR_NO_ERROR) {
                    EXPECT_TRUE(again == bad) << "byte " << i;
                }
            }
        }
    }
}

TEST_F(DmiCodec, LayoutIsLittleEndianWithAVersionedHeader) {
    DmiString* s = str("ab");
    Bytes out;
    ASSERT_EQ(codec::encode(s, out), DMIERR_NO_ERROR);
    DmiFreeString(s, nullptr);
    // The header is a 2-byte version, a 2-byte kind and a 4-byte length that counts what follows
    // the header: 1 presence byte, 4 bytes of size and 3 of text make 8.
    const Bytes expected = {0x01, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00,  // version 1, String, 8 bytes
                            0x01, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 0x00};   // present, size 3, "ab\0"
    EXPECT_TRUE(out == expected);

    DmiDataUnion* u = DmiNewDataUnion(nullptr, nullptr);
    u->type = MIF_INTEGER64;
    u->value.integer64 = rwd::dmi::integer64_of(0x1122334455667788);
    // The buffer still holds the string's encoding. Encoding replaces the contents rather than
    // appending, or the body taken below would start with the old bytes.
    ASSERT_EQ(codec::encode(u, out), DMIERR_NO_ERROR);
    DmiFreeDataUnion(u, nullptr);
    const Bytes body(out.begin() + codec::kHeaderSize, out.end());
    // One presence byte, the type as 4 bytes, then the value from its lowest byte 0x88 up to 0x11:
    // 13 bytes.
    const Bytes expected_body = {0x01, 0x06, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_TRUE(body == expected_body);
}

TEST_F(DmiCodec, DecodedRecordsCarryTheEncodedFields) {
    DmiMultiRowData* m = DmiNewMultiRowData(1, nullptr, nullptr);
    m->list[0].compId = 9;
    m->list[0].groupId = 4;
    m->list[0].className = str("RWD|Chassis Fans|001");
    m->list[0].values = DmiNewAttributeValues(kEveryType, nullptr, nullptr);
    fill_every_type(m->list[0].values);
    Bytes bytes;
    ASSERT_EQ(codec::encode(m, bytes), DMIERR_NO_ERROR);
    // The source is gone before decoding starts, so the checks below can be met only from the
    // bytes.
    DmiFreeMultiRowData(m, nullptr);

    DmiMultiRowData* out = nullptr;
    ASSERT_EQ(codec::decode(bytes, &out, nullptr), DMIERR_NO_ERROR);
    // Takes ownership at once, so that an ASSERT that leaves the test early still frees the
    // record.
    rwd::dmi::Owned<DmiMultiRowData> owned(out);
    ASSERT_EQ(out->size, 1u);
    const DmiRowData& row = out->list[0];
    EXPECT_EQ(row.compId, 9u);
    EXPECT_EQ(row.groupId, 4u);
    // sizeof counts the literal's terminating zero as the stored size does: 20 characters and 1
    // make 21.
    EXPECT_EQ(row.className->size, sizeof("RWD|Chassis Fans|001"));
    EXPECT_EQ(text_of(row.className), "RWD|Chassis Fans|001");
    EXPECT_EQ(row.keyList, nullptr);
    // An ASSERT, because the checks below index up to v[9] and would read past a shorter list.
    ASSERT_EQ(row.values->size, kEveryType);
    const DmiAttributeData* v = row.values->list;
    EXPECT_EQ(v[0].data.value.counter, 0xFFFFFFFFu);
    EXPECT_EQ(rwd::dmi::to_u64(v[1].data.value.counter64), UINT64_MAX);
    EXPECT_EQ(v[2].data.value.gauge, 27u);
    EXPECT_EQ(v[3].data.value.integer, INT32_MIN);
    EXPECT_EQ(rwd::dmi::to_i64(v[4].data.value.integer64), INT64_MIN);
    ASSERT_EQ(v[5].data.value.octetstring->size, 3u);
    EXPECT_EQ(std::memcmp(v[5].data.value.octetstring->body, "\x00\xFF\x01", 3), 0);
    EXPECT_EQ(text_of(v[6].data.value.string), "Front fan");
    EXPECT_EQ(text_of(v[7].data.value.date), "20240229235959.999999-300");
    // The codec does not know type 4, yet both the code and the integer must survive.
    EXPECT_EQ(v[8].data.type, 4u);
    EXPECT_EQ(v[8].data.value.integer, -7);
    // An absent string keeps its type, so it stays distinguishable from an absent value of another
    // type.
    EXPECT_EQ(v[9].data.type, MIF_DISPLAYSTRING);
    EXPECT_EQ(v[9].data.value.string, nullptr);
    EXPECT_EQ(v[9].id, 10u);
}

TEST_F(DmiCodec, MalformedDocumentsAreRefusedWithTheirStatus) {
    // The string "ab" of the layout test, then damaged in one way each.
    const Bytes good = {0x01, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 0x00};
    // One change to the good document and the status it must give. The bytes overwrite those at
    // the offset, and the document keeps its 16 bytes.
    struct Damage {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;  // written at offset
        DmiErrorStatus status;
    };
    // Offsets follow the layout: version at 0, kind at 2, length at 4, presence at 8, size at 9. A
    // size of 4 is within the limit but one more than the 3 bytes left, so it is ill formed. The
    // bytes 01 00 10 00 give 1048577, which is also past the end, yet the answer is
    // DMIERR_BUFFER_FULL: the limit is tested before the remaining input.
    const Damage damages[] = {
        {"another version", 0, {0x02, 0x00}, DMIERR_ILLEGAL_DMI_LEVEL},
        {"another kind", 2, {0x02, 0x00}, DMIERR_ILL_FORMED_COMMAND},
        {"length too long", 4, {0x09}, DMIERR_ILL_FORMED_COMMAND},
        {"length too short", 4, {0x07}, DMIERR_ILL_FORMED_COMMAND},
        {"presence byte 2", 8, {0x02}, DMIERR_ILL_FORMED_COMMAND},
        {"size past the end", 9, {0x04}, DMIERR_ILL_FORMED_COMMAND},
        {"size beyond the limit", 9, {0x01, 0x00, 0x10, 0x00}, DMIERR_BUFFER_FULL},
        {"size of 4 GiB", 9, {0xFF, 0xFF, 0xFF, 0xFF}, DMIERR_BUFFER_FULL},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Each damage starts from a fresh copy, so they do not add up. Offset plus length must
        // stay within the 16 bytes, as the copy does not grow the vector.
        Bytes bad = good;
        std::copy(d.bytes.begin(), d.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(d.offset));
        DmiString* out = nullptr;
        EXPECT_EQ(codec::decode(bad, &out, nullptr), d.status);
        EXPECT_EQ(out, nullptr);
    }

    // A count the input cannot hold is refused before anything is allocated for it.
    const uint64_t allocations = rwd::dmi::mem_stats().allocations;
    // The body is 9 bytes: presence, a 4-byte count and a single id. The count 00 00 01 00 reads
    // as 65536, which would need 262144 bytes of ids where 4 are left.
    Bytes ids = {0x01, 0x00, static_cast<uint8_t>(codec::Kind::AttributeIds), 0x00, 0x09, 0, 0, 0,
                 0x01, 0x00, 0x00, 0x01, 0x00, 0x2A, 0x00, 0x00, 0x00};  // 65536 ids, one present
    DmiAttributeIds* out_ids = nullptr;
    EXPECT_EQ(codec::decode(ids, &out_ids, nullptr), DMIERR_ILL_FORMED_COMMAND);
    ids[12] = 0x10;  // 0x10010000 entries: beyond the limit
    ids[11] = 0x01;
    EXPECT_EQ(codec::decode(ids, &out_ids, nullptr), DMIERR_BUFFER_FULL);
    EXPECT_EQ(rwd::dmi::mem_stats().allocations, allocations);

    // A row list whose second row breaks off: the first row's records are freed again.
    DmiMultiRowData* m = DmiNewMultiRowData(2, nullptr, nullptr);
    m->list[0].className = str("RWD|Test|001");
    m->list[1].className = str("RWD|Test|002");
    Bytes rows;
    ASSERT_EQ(codec::encode(m, rows), DMIERR_NO_ERROR);
    DmiFreeMultiRowData(m, nullptr);
    // Cuts into the second row, after the first has been decoded with its class name.
    rows.resize(rows.size() - 4);
    // The header must match the shortened body, or the length check would refuse the input before
    // any row was read. Setting the low byte is enough while the body stays under 256 bytes.
    rows[4] = static_cast<uint8_t>(rows.size() - codec::kHeaderSize);
    DmiMultiRowData* out_rows = nullptr;
    // Whether the first row's class name was freed is decided by the live block count in TearDown.
    EXPECT_EQ(codec::decode(rows, &out_rows, nullptr), DMIERR_ILL_FORMED_COMMAND);
}

TEST_F(DmiCodec, EncodingRefusesWhatDecodingWould) {
    Bytes out;
    DmiString* big = DmiNewStringSized(codec::kMaxStringBytes + 1, nullptr, nullptr, nullptr);
    EXPECT_EQ(codec::encode(big, out), DMIERR_BUFFER_FULL);
    // A refused record leaves no partial encoding in the buffer.
    EXPECT_TRUE(out.empty());
    DmiFreeString(big, nullptr);

    char body = 'x';
    // These three records live on the stack and claim contents they lack. They own no DMI block,
    // so nothing is freed for them.
    DmiString headless{4, nullptr};
    EXPECT_EQ(codec::encode(&headless, out), DMIERR_ILL_FORMED_COMMAND);
    // The list points at a single char, so the count has to be refused before the first entry is
    // read.
    DmiAttributeIds too_many{codec::kMaxListEntries + 1, reinterpret_cast<DmiId*>(&body)};
    EXPECT_EQ(codec::encode(&too_many, out), DMIERR_BUFFER_FULL);
    DmiAttributeValues listless{1, nullptr};
    EXPECT_EQ(codec::encode(&listless, out), DMIERR_ILL_FORMED_COMMAND);
}

// Here the outer structs are local variables and just their fields are DMI blocks. They go through
// Writer and Reader directly, and each field is freed by hand, since there is no outer block to
// free.
TEST_F(DmiCodec, RecordsInTheCallersStorage) {
    DmiGroupInfo g{1, str("ComponentID"), nullptr, str("DMTF|ComponentID|001"), nullptr,
                   DmiNewAttributeIds(1, nullptr, nullptr)};
    g.keyList->list[0] = 1;
    DmiComponentInfo c{7, str("Sample"), nullptr, nullptr, 0};
    DmiAccessDataList* access = DmiNewAccessDataList(1, nullptr, nullptr);
    access->list[0] = {3, 0};
    DmiRegisterInfo reg{};
    reg.componentId = 7;
    // Set to a real function so that the null found after reading shows the pointer was left out,
    // not that it was null from the start.
    reg.ciGetAttribute = [](DmiId, DmiId, DmiId, DmiString*, DmiAttributeValues*, DmiAttributeData**) {
        return DmiErrorStatus{0};
    };
    reg.accessData = access;

    Bytes bytes;
    codec::Writer w(bytes);
    // The three records go into one buffer back to back, and must be read in this same order.
    codec::write(w, g);
    codec::write(w, c);
    codec::write(w, reg);
    ASSERT_EQ(w.status(), DMIERR_NO_ERROR);
    DmiFreeString(g.name, nullptr);
    DmiFreeString(g.className, nullptr);
    DmiFreeAttributeIds(g.keyList, nullptr);
    DmiFreeString(c.name, nullptr);
    DmiFreeAccessDataList(access, nullptr);

    codec::Reader r(bytes);
    // Left uninitialised, so each value checked below must have been set by read, nulls included.
    DmiGroupInfo g2;
    DmiComponentInfo c2;
    DmiRegisterInfo reg2;
    ASSERT_EQ(codec::read(r, g2, nullptr), DMIERR_NO_ERROR);
    ASSERT_EQ(codec::read(r, c2, nullptr), DMIERR_NO_ERROR);
    ASSERT_EQ(codec::read(r, reg2, nullptr), DMIERR_NO_ERROR);
    // The three reads together consumed exactly what the three writes produced.
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(text_of(g2.className), "DMTF|ComponentID|001");
    EXPECT_EQ(g2.keyList->list[0], 1u);
    EXPECT_EQ(c2.id, 7u);
    EXPECT_EQ(reg2.componentId, 7u);
    EXPECT_EQ(reg2.ciGetAttribute, nullptr);  // entry points never travel
    EXPECT_EQ(reg2.accessData->list[0].groupId, 3u);
    // The fields were read under the null descriptor and are freed under the same one.
    DmiFreeString(g2.name, nullptr);
    DmiFreeString(g2.className, nullptr);
    DmiFreeAttributeIds(g2.keyList, nullptr);
    DmiFreeString(c2.name, nullptr);
    DmiFreeAccessDataList(reg2.accessData, nullptr);

    // A record cut short leaves nothing behind in the caller's storage.
    codec::Reader cut(bytes.data(), 20);
    DmiGroupInfo g3;
    EXPECT_EQ(codec::read(cut, g3, nullptr), DMIERR_ILL_FORMED_COMMAND);
    // The struct was uninitialised, so the null comes from read itself; a caller may look at the
    // fields after a failure. A field block left allocated would show in TearDown's count.
    EXPECT_EQ(g3.name, nullptr);
}

}  // namespace
