// The utility library: deep frees, duplicates, and the memory-descriptor accounting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dmi/status.h"
#include "dmi/util.h"

namespace {

using rwd::dmi::mem_stats;
using rwd::dmi::MemStats;
using rwd::dmi::text_of;

// Counter changes since the fixture started.
class DmiMemory : public ::testing::Test {
protected:
    // Runs before each test body. Reporting is switched off so that a test starts quiet whatever
    // ran before it, and the counters are captured as a baseline because they carry on from one
    // test to the next. Take no allocation before the baseline is stored, or delta() will miss it.
    void SetUp() override {
        rwd::dmi::mem_set_reporting(false);
        base_ = mem_stats();
        client_ = DmiGetClientMemDsc(nullptr);
    }
    // Subtracts the baseline from a fresh snapshot, so a test sees only its own activity. With 8
    // blocks allocated and then freed, frees reads 8 and live_blocks reads 0.
    MemStats delta() const {
        MemStats now = mem_stats();
        // The values are matched to the fields of MemStats by position, so this order must follow
        // the order in which the struct declares them.
        return MemStats{now.allocations - base_.allocations,
                        now.frees - base_.frees,
                        now.wrong_descriptor_frees - base_.wrong_descriptor_frees,
                        now.double_frees - base_.double_frees,
                        now.foreign_frees - base_.foreign_frees,
                        now.live_blocks - base_.live_blocks};
    }
    MemStats base_;
    // A second descriptor beside the default one. Passing nullptr to an allocator or a free means
    // the default, so mixing client_ and nullptr is what produces a wrong-descriptor free.
    DmiMemDsc client_ = nullptr;
};

// An event as the daemon sends it: rows holding key and value lists, which hold strings, octet
// strings and a date. One free of the container must free all of it.
DmiMultiRowData* make_event(DmiMemDsc d) {
    // The same descriptor goes to every allocation below, so one free of the container under d
    // meets no block that belongs elsewhere.
    DmiErrorStatus st = 0;
    DmiMultiRowData* rows = DmiNewMultiRowData(2, d, &st);
    EXPECT_EQ(st, DMIERR_NO_ERROR);
    DmiRowData& r0 = rows->list[0];
    r0.compId = 2;
    r0.groupId = 40;
    r0.className = DmiNewString("EventGeneration|DMTF^^Voltage Probe|001", d, &st);
    r0.keyList = DmiNewAttributeValues(1, d, &st);
    // The type tag says which union member is in use. It has to agree with the pointer stored on
    // the next line, because a deep free can only tell from the tag that this value owns a string.
    r0.keyList->list[0] = {5, {MIF_DISPLAYSTRING, {}}};
    r0.keyList->list[0].data.value.string = DmiNewString("DMTF|Voltage Probe|001", d, &st);
    r0.values = DmiNewAttributeValues(3, d, &st);
    r0.values->list[0].id = 2;
    r0.values->list[0].data.type = MIF_INTEGER;
    r0.values->list[0].data.value.integer = 16;
    r0.values->list[1].id = 11;
    r0.values->list[1].data.type = MIF_OCTETSTRING;
    // The length is passed explicitly because the second byte is zero; measuring the data as a C
    // string would give 1 instead of 3.
    r0.values->list[1].data.value.octetstring = DmiNewOctetString(3, "\x01\x00\x02", d, &st);
    r0.values->list[2].id = 12;
    r0.values->list[2].data.type = MIF_DATE;
    r0.values->list[2].data.value.date = DmiNewTimestamp(d, &st);
    rwd::dmi::set_text(r0.values->list[2].data.value.date, "20240229235959.000000+000");
    // This row leaves className and values unset, so freeing or duplicating the event also covers
    // rows with null members.
    DmiRowData& r1 = rows->list[1];
    r1.compId = 2;
    r1.groupId = 7;
    r1.keyList = DmiNewAttributeValues(1, d, &st);
    r1.keyList->list[0].id = 1;
    r1.keyList->list[0].data.type = MIF_INTEGER;
    r1.keyList->list[0].data.value.integer = 3;
    EXPECT_EQ(st, DMIERR_NO_ERROR);
    return rows;
}

TEST_F(DmiMemory, FreeOfAContainerFreesEverythingLinkedIntoIt) {
    DmiMultiRowData* rows = make_event(nullptr);
    EXPECT_EQ(delta().live_blocks, 8u);  // rows, class name, 3 lists, a string, octets, a date
    DmiFreeMultiRowData(rows, nullptr);
    const MemStats d = delta();
    EXPECT_EQ(d.live_blocks, 0u);
    EXPECT_EQ(d.frees, 8u);
    // The counters only rise, so their sum is zero only when each one is zero.
    EXPECT_EQ(d.wrong_descriptor_frees + d.double_frees + d.foreign_frees, 0u);
}

// Builds each kind of container with nested blocks and frees only the outermost one. Some members
// stay null on purpose, such as the names of the second group and of the first enum entry, so the
// deep frees must step over them.
TEST_F(DmiMemory, ListsAndRequestsFreeDeeply) {
    DmiErrorStatus st;
    DmiMultiRowRequest* req = DmiNewMultiRowRequest(1, nullptr, &st);
    req->list[0].keyList = DmiNewAttributeValues(1, nullptr, &st);
    req->list[0].keyList->list[0].data.type = MIF_DISPLAYSTRING;
    req->list[0].keyList->list[0].data.value.string = DmiNewString("key", nullptr, &st);
    req->list[0].ids = DmiNewAttributeIds(7, nullptr, &st);
    DmiFreeMultiRowRequest(req, nullptr);

    DmiGroupList* groups = DmiNewGroupList(2, client_, &st);
    groups->list[0].name = DmiNewString("ComponentID", client_, &st);
    groups->list[0].className = DmiNewString("DMTF|ComponentID|001", client_, &st);
    groups->list[1].keyList = DmiNewAttributeIds(2, client_, &st);
    DmiFreeGroupList(groups, client_);

    DmiAttributeList* attrs = DmiNewAttributeList(1, client_, &st);
    attrs->list[0].name = DmiNewString("Verify", client_, &st);
    attrs->list[0].enumList = DmiNewEnumList(2, client_, &st);
    attrs->list[0].enumList->list[1].name = DmiNewString("OK", client_, &st);
    DmiFreeAttributeList(attrs, client_);

    DmiFileDataList* files = DmiNewFileDataList(1, nullptr, &st);
    files->list[0].fileType = DMI_MIF_FILE_DATA;
    files->list[0].fileData = DmiNewOctetString(4, "MIF!", nullptr, &st);
    DmiFreeFileDataList(files, nullptr);

    DmiNodeAddress* node = DmiNewNodeAddress("", "dce", "ncalrpc", nullptr, &st);
    // The second argument of the allocator is the one that lands in rpc.
    EXPECT_EQ(text_of(node->rpc), "dce");
    DmiFreeNodeAddress(node, nullptr);

    EXPECT_EQ(st, DMIERR_NO_ERROR);
    // One check at the end covers all the containers above: a nested block missed by any of the
    // frees would leave live_blocks above zero.
    const MemStats d = delta();
    EXPECT_EQ(d.live_blocks, 0u);
    EXPECT_EQ(d.wrong_descriptor_frees + d.double_frees + d.foreign_frees, 0u);
}

// The faults a debug build reports: each is counted, none fails, and a wrong-descriptor free still
// frees the block.
TEST_F(DmiMemory, CountsWrongDescriptorDoubleAndForeignFreesAndLeaks) {
    // The status pointer may be null when the caller does not want the code.
    DmiString* returned = DmiNewString("reply", client_, nullptr);  // as a DMI call returns it
    DmiFreeString(returned, nullptr);                               // freed as if the caller built it
    EXPECT_EQ(delta().wrong_descriptor_frees, 1u);
    EXPECT_EQ(delta().live_blocks, 0u);

    DmiString* twice = DmiNewString("twice", nullptr, nullptr);
    DmiFreeString(twice, nullptr);
    // Nothing is allocated between the two frees, so the address cannot have been handed out again
    // and the second call is plainly a repeat.
    DmiFreeString(twice, nullptr);
    EXPECT_EQ(delta().double_frees, 1u);

    // This string never came from an allocator: the struct is on the stack and its body is a
    // literal of 5 letters and a zero, hence 6. The free has to recognise that by the address and
    // leave both alone.
    DmiString stack{6, const_cast<char*>("local")};
    DmiFreeString(&stack, nullptr);
    EXPECT_EQ(delta().foreign_frees, 1u);

    // A freed container is never read again: a second deep free counts once and touches nothing.
    DmiMultiRowData* rows = make_event(nullptr);
    DmiFreeMultiRowData(rows, nullptr);
    DmiFreeMultiRowData(rows, nullptr);
    // The total goes from 1 to 2. Had the second free walked into the seven nested blocks, it
    // would have gone up by more than one.
    EXPECT_EQ(delta().double_frees, 2u);

    DmiAttributeValues* leaked = DmiNewAttributeValues(2, client_, nullptr);
    DmiOctetString* also_leaked = DmiNewOctetString(2, "ab", nullptr, nullptr);
    EXPECT_EQ(delta().live_blocks, 2u);
    // This count is absolute, not relative to the baseline, so it holds only while earlier tests
    // leave nothing live under client_. The octet string belongs to the default descriptor and is
    // not included.
    EXPECT_EQ(rwd::dmi::mem_live_blocks(client_), 1u);
    const auto report = rwd::dmi::mem_live_report();
    EXPECT_NE(std::find(report.begin(), report.end(), "DmiAttributeValues under descriptor client"), report.end());
    EXPECT_NE(std::find(report.begin(), report.end(), "DmiOctetString under descriptor default"), report.end());

    DmiFreeAttributeValues(leaked, client_);
    // The block was allocated with nullptr and is freed with the default descriptor spelled out.
    // The two are the same, which is why the wrong-descriptor count below is still 1, from the
    // first case.
    DmiFreeOctetString(also_leaked, DmiGetDefaultMemDsc());
    EXPECT_EQ(delta().live_blocks, 0u);
    EXPECT_EQ(delta().wrong_descriptor_frees, 1u);
}

// With reporting on, each fault is told on standard error as it happens (counting never stops).
TEST_F(DmiMemory, ReportsFaultsAsTheyHappen) {
    // Reporting must be on before the faults occur, since each message is written at the moment of
    // the free.
    rwd::dmi::mem_set_reporting(true);
    ::testing::internal::CaptureStderr();
    DmiFreeAttributeValues(DmiNewAttributeValues(1, client_, nullptr), nullptr);
    DmiString* s = DmiNewString("x", nullptr, nullptr);
    DmiFreeString(s, nullptr);
    DmiFreeString(s, nullptr);
    // This also ends the capture, so it comes before the checks and their own output.
    const std::string err = ::testing::internal::GetCapturedStderr();
    rwd::dmi::mem_set_reporting(false);
    EXPECT_NE(err.find("dmi memory: DmiAttributeValues allocated under descriptor client freed under descriptor "
                       "default\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("freed twice (ignored)"), std::string::npos) << err;
    EXPECT_EQ(delta().wrong_descriptor_frees, 1u);
    EXPECT_EQ(delta().double_frees, 1u);
}

TEST_F(DmiMemory, BlocksRememberTheirDescriptor) {
    DmiErrorStatus st;
    DmiMultiRowData* rows = make_event(client_);
    DmiMemDsc d = nullptr;
    // The lookup is made on a nested block, showing that the descriptor is recorded for each block
    // and not just for the container.
    ASSERT_TRUE(rwd::dmi::mem_descriptor_of(rows->list[0].values->list[1].data.value.octetstring, &d));
    EXPECT_EQ(d, client_);
    DmiFreeMultiRowData(rows, client_);
    // After the free, rows serves only as an address to look up; it must not be dereferenced.
    EXPECT_FALSE(rwd::dmi::mem_descriptor_of(rows, &d));

    // A descriptor the library does not know is refused by the allocators.
    auto* bogus = reinterpret_cast<DmiMemDsc>(&st);
    EXPECT_EQ(DmiNewString("x", bogus, &st), nullptr);
    EXPECT_EQ(st, DMIERR_MEM_INVALID_PARAMETER);
    // A null text is an invalid parameter for a string, whereas DmiNewOctetString accepts a null
    // body and fills the block with zeros.
    EXPECT_EQ(DmiNewString(nullptr, nullptr, &st), nullptr);
    EXPECT_EQ(st, DMIERR_MEM_INVALID_PARAMETER);
    // A count that cannot be allocated is refused, not attempted.
    EXPECT_EQ(DmiNewAttributeValues(0xFFFFFFFFu, nullptr, &st), nullptr);
    // The code differs from the one for bad arguments, so a caller can tell an impossible size
    // from a misuse. At several bytes an entry, 4294967295 entries need more than 32 bits of size,
    // and the multiplication must not wrap to a small block.
    EXPECT_EQ(st, DMIERR_OUT_OF_MEMORY);
    EXPECT_EQ(delta().live_blocks, 0u);
}

TEST_F(DmiMemory, AllocatorsFillWhatTheCallersRelyOn) {
    // Starts at a value that is not success, so the check after the first call proves that the
    // allocator writes the status on success too.
    DmiErrorStatus st = 99;
    DmiString* s = DmiNewString("en|US|iso8859-1", nullptr, &st);
    EXPECT_EQ(st, DMIERR_NO_ERROR);
    // The text has 15 characters, so the size is 16 and the last valid index is 15.
    EXPECT_EQ(s->size, 16u);  // the zero counted
    EXPECT_EQ(s->body[15], '\0');
    DmiString* wide = DmiNewStringSized(4, u"ab", nullptr, &st);  // UTF-16, no zero
    // Two UTF-16 units of 2 bytes make 4. The size excludes the hidden zero, so index 4 lies
    // outside the stated size but still inside the allocation.
    EXPECT_EQ(wide->size, 4u);
    EXPECT_EQ(wide->body[4], '\0');  // the hidden zero after the body
    DmiOctetString* o = DmiNewOctetString(3, nullptr, nullptr, &st);
    EXPECT_EQ(o->size, 3u);
    EXPECT_EQ(std::memcmp(o->body, "\0\0\0", 3), 0);
    DmiAttributeIds* none = DmiNewAttributeIds(0, nullptr, &st);
    // A count of zero still yields a real object, with a null list, and it has to be freed like
    // any other.
    EXPECT_EQ(none->size, 0u);
    EXPECT_EQ(none->list, nullptr);
    DmiRowData* row = DmiNewRowData(nullptr, &st);
    // New rows start with null members, which is what lets a partly filled row be freed safely.
    EXPECT_EQ(row->className, nullptr);
    EXPECT_EQ(row->keyList, nullptr);
    DmiTimestamp* t = DmiNewTimestamp(nullptr, &st);
    rwd::dmi::set_text(t, "29991231000000.000000+000");
    EXPECT_EQ(text_of(t), "29991231000000.000000+000");
    // The text is exactly 25 characters, and storing it must not spill into the padding.
    EXPECT_EQ(t->padding[0], '\0');
    for (void* p : {static_cast<void*>(s), static_cast<void*>(wide)}) DmiFreeString(static_cast<DmiString*>(p), nullptr);
    DmiFreeOctetString(o, nullptr);
    DmiFreeAttributeIds(none, nullptr);
    DmiFreeRowData(row, nullptr);
    DmiFreeTimestamp(t, nullptr);
    EXPECT_EQ(delta().live_blocks, 0u);

    // The value is below the 32-bit minimum of -2147483648, so the round trip works only if both
    // halves and the sign survive.
    EXPECT_EQ(rwd::dmi::to_i64(rwd::dmi::integer64_of(-5000000000)), -5000000000);
    // Only the top bit of the 64 is set, so the high half must be 0x80000000 and the low half
    // zero.
    const DmiInteger64 unknown = rwd::dmi::integer64_of(static_cast<int64_t>(0x8000000000000000ull));
    EXPECT_EQ(unknown.high, 0x80000000u);
    EXPECT_EQ(unknown.low, 0u);
}

TEST_F(DmiMemory, DuplicatesAreDeepAndIndependent) {
    DmiMultiRowData* rows = make_event(nullptr);
    DmiErrorStatus st = 99;
    DmiMultiRowData* copy = DmiDupMultiRowData(rows, client_, &st);
    ASSERT_EQ(st, DMIERR_NO_ERROR);
    // The source is freed before the copy is read, so a pointer still shared between them would
    // show up in the checks below.
    DmiFreeMultiRowData(rows, nullptr);
    ASSERT_EQ(copy->size, 2u);
    EXPECT_EQ(text_of(copy->list[0].className), "EventGeneration|DMTF^^Voltage Probe|001");
    EXPECT_EQ(text_of(copy->list[0].keyList->list[0].data.value.string), "DMTF|Voltage Probe|001");
    EXPECT_EQ(std::memcmp(copy->list[0].values->list[1].data.value.octetstring->body, "\x01\x00\x02", 3), 0);
    EXPECT_EQ(text_of(copy->list[0].values->list[2].data.value.date), "20240229235959.000000+000");
    EXPECT_EQ(copy->list[1].keyList->list[0].data.value.integer, 3);
    // All 8 blocks of the copy belong to the descriptor given to the duplicate call, although the
    // source was built under the default.
    EXPECT_EQ(rwd::dmi::mem_live_blocks(client_), 8u);
    DmiFreeMultiRowData(copy, client_);

    // The daemon keeps a copy of the class-name list the provider returned.
    DmiClassNameList* names = DmiNewClassNameList(1, client_, &st);
    names->list[0] = {12, DmiNewString("DMTF|FRU|002", client_, &st)};
    DmiClassNameList* kept = DmiDupClassNameList(names, nullptr, &st);
    DmiFreeClassNameList(names, client_);
    EXPECT_EQ(kept->list[0].id, 12u);
    // sizeof counts the terminating zero of the literal, as the string's size does: 12 characters
    // plus 1 is 13.
    EXPECT_EQ(kept->list[0].className->size, sizeof("DMTF|FRU|002"));
    DmiFreeClassNameList(kept, nullptr);

    // Both attribute records live on the stack and only their strings are allocated, so the
    // strings are freed one by one and the records are never handed to a free.
    DmiAttributeData source{3, {MIF_DISPLAYSTRING, {}}};
    source.data.value.string = DmiNewString("2.81", nullptr, &st);
    DmiAttributeData target{};
    EXPECT_EQ(DmiCopyAttributeData(&target, &source, nullptr), DMIERR_NO_ERROR);
    EXPECT_NE(target.data.value.string, source.data.value.string);
    EXPECT_EQ(text_of(target.data.value.string), "2.81");
    DmiFreeString(source.data.value.string, nullptr);
    DmiFreeString(target.data.value.string, nullptr);

    EXPECT_EQ(DmiDupRowData(nullptr, nullptr, &st), nullptr);
    EXPECT_EQ(st, DMIERR_MEM_INVALID_PARAMETER);
    EXPECT_EQ(delta().live_blocks, 0u);
    EXPECT_EQ(delta().wrong_descriptor_frees, 0u);
}

// The inner block ends the lifetime of both owners before the counters are read. The move has to
// carry the descriptor along with the pointer, or the destructor would free under the wrong one.
TEST_F(DmiMemory, OwnedFreesUnderItsDescriptor) {
    {
        rwd::dmi::Owned<DmiMultiRowData> rows(make_event(client_), client_);
        rwd::dmi::Owned<DmiMultiRowData> moved = std::move(rows);
        // The moved-from owner is empty, leaving a single owner to free the rows.
        EXPECT_FALSE(rows);
        EXPECT_EQ(moved->size, 2u);
    }
    EXPECT_EQ(delta().live_blocks, 0u);
    EXPECT_EQ(delta().wrong_descriptor_frees, 0u);
}

// The status texts that consoles show, byte for byte.
TEST(DmiStatus, TextsAndNames) {
    struct Case {
        DmiErrorStatus code;
        const char* name;
        const char* text;
    };
    // Spelling and trailing blanks are part of the expected text, as in "Execution falure" and the
    // blank after "communication". Tidying them here or in the table breaks the match.
    const Case cases[] = {
        {0x0, "DMIERR_NO_ERROR", "No errors"},
        {0x1, "DMIERR_NO_ERROR_MORE_DATA", "No more data"},
        {0x10A, "DMIERR_ROW_NOT_FOUND", "Row not found"},
        {0x10E, "DMIERR_NO_PRAGMA", "No Pragma"},
        {0x10F, "DMIERR_UNKNOWN_VALUE", "Unknown value"},
        {0x20E, "DMIERR_EXEC_FAILURE", "Execution falure"},
        {0x20F, "DMIERR_BAD_MIF_FILE", "Bad MIF File"},
        {0x400, "DMIERR_RAP_INIT_FAILURE", "RAP : failed to initialize communication "},
        {0x503, "DMIERR_SERVER_UNAVAILABLE", "Server is unavailable"},
        {0x6002, "DMIERR_COULDNT_CREATE_COMPONENT_THREAD", "DMIERR_COULDNT_CREATE_COMPONENT_THREAD            "},
        {0x1000A, "DMIERR_COMPONENT_UNREGISTERED", "Component is unregistered"},
        {0x1000C, "DMIERR_CI_PROC_ADDRESS_NOT_FOUND", "Cannot find CI procedure address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the test if the code has no text, before the comparisons use it.
        ASSERT_NE(DmiStatusText(c.code), nullptr);
        EXPECT_STREQ(DmiStatusText(c.code), c.text);
        EXPECT_STREQ(DmiStatusName(c.code), c.name);
    }
    // Codes that the table does not hold give null, so a caller has to check before printing.
    EXPECT_EQ(DmiStatusText(0x809), nullptr);
    EXPECT_EQ(DmiStatusText(0x30000), nullptr);
    size_t n = 0;
    const auto* table = rwd::dmi::status_table(&n);
    EXPECT_EQ(n, 80u);  // every distinct DMI code of the consoles' message table
    // Strictly ascending order also rules out duplicate codes. The loop starts at 1 because each
    // entry is compared with the one before it.
    for (size_t i = 1; i < n; ++i) EXPECT_LT(table[i - 1].code, table[i].code);
    for (size_t i = 0; i < n; ++i)
        if (table[i].code >= 0x6000 && table[i].code <= 0x6003) {
            // These texts are padded with blanks to a fixed width: the 38 characters of
            // DMIERR_COULDNT_CREATE_COMPONENT_THREAD take 12 blanks to reach 50.
            EXPECT_EQ(std::strlen(table[i].text), 50u);
        }
}

}  // namespace
