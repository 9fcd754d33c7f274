// The event-log decoder: its tables against the rows they are written from (sel_tables.tsv, which
// also writes the packs' texts), every row decoded from a record that selects it, the edge records,
// the integer-only formatter and the hexadecimal conversion.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/module.h"
#include "base/resource.h"
#include "event_log_adapter.h"
#include "sel_decoder.h"
#include "site/testing/temp_site.h"

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

// One tab-separated line of the file. An empty low or high cell is held as -1; table is the name
// the later tests match, and for some tables take apart.
struct TsvRow {
    std::string table;
    int low, high;
    unsigned id;
    std::string text;
};

// Reads the whole file in its own order, which the tests rely on because an earlier row wins over
// a later one. A file that cannot be opened gives no rows, and the row count checked in
// TablesAndPackMatchTheirRows then fails.
std::vector<TsvRow> ReadTsv() {
    std::ifstream in(fs::path(RWD_SOURCE_DIR) / "console" / "core" / "resources" / "sel_tables.tsv");
    std::vector<TsvRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, '\t')) f.push_back(cell);
        // A line that ends in a tab has an empty text, but getline yields no cell after the last
        // delimiter: "a\t1\t2\t3\t" splits into four cells. The fifth is added here so that such a
        // row is kept.
        if (f.size() == 4) f.emplace_back();
        if (f.size() != 5) ADD_FAILURE() << line;
        else rows.push_back({f[0], f[1].empty() ? -1 : std::stoi(f[1]), f[2].empty() ? -1 : std::stoi(f[2]),
                             static_cast<unsigned>(std::stoul(f[3])), f[4]});
    }
    return rows;
}

// The English pack's texts, as the module loads them.
class SelDecoder : public ::testing::Test {
protected:
    TempSite site{{{"CONSOLE", Kind::WinNT, {}, {}, {}}}};
    std::vector<TsvRow> rows = ReadTsv();

    // The pack is loaded on the first call and the same texts serve the later tests of the
    // process, while rows is read again for each test.
    static const KdxSelTexts& Texts() {
        static const KdxSelTexts texts = [] {
            HMODULE pack = LoadLibrary((fs::path(RWD_STAGE_DIR) / "lib" / "EnuKdxCore.LRC").c_str());
            EXPECT_NE(pack, nullptr);
            return KdxSelTexts([pack](unsigned id, std::string& text) {
                char buffer[1024];
                // LoadString returns the number of characters copied, and 0 when the string does
                // not exist, so an absent id is reported as false rather than as an empty text.
                int n = LoadString(pack, id, buffer, sizeof buffer);
                if (n <= 0) return false;
                text.assign(buffer, static_cast<size_t>(n));
                return true;
            });
        }();
        return texts;
    }
    // A record from its bytes 7 to 15.
    static KdxSelRecord Record(std::initializer_list<int> tail) {
        // Zeroed first, so bytes 0 to 6 and those after a short list are 0: {0x20, 0} sets only
        // bytes 7 and 8. The list may hold at most nine values.
        KdxSelRecord r{};
        int i = 7;
        for (int b : tail) r.bytes[i++] = static_cast<uint8_t>(b);
        return r;
    }
    // The part selects the text: 2 is the sensor with its number, 3 the event trigger, 4 the
    // generator.
    static std::string Decode(std::initializer_list<int> tail, int part) { return DecodeSelText(Record(tail), part, Texts()); }
};

TEST_F(SelDecoder, TablesAndPackMatchTheirRows) {
    // The exact count stops the test on an unreadable or shortened file, which the loops below
    // would otherwise pass over. Adding a row to the file means changing it.
    ASSERT_EQ(rows.size(), 303u);
    std::map<std::string, std::vector<TsvRow>> byTable;
    for (const TsvRow& r : rows) {
        byTable[r.table].push_back(r);
        EXPECT_EQ(Texts().Get(r.id), r.text) << "string " << r.id;
    }
    size_t tables = 0;
    for (const KdxSelNamedTable& t : KdxSelTables()) {
        SCOPED_TRACE(t.name);
        // A decoder table that the file lacks gets an empty vector here, so the size check fails
        // as soon as that table has a row.
        const std::vector<TsvRow>& want = byTable[t.name];
        ASSERT_EQ(t.rows.size(), want.size());
        // Compared position by position, because the order of overlapping rows decides which one a
        // value selects.
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(t.rows[i].stringId, want[i].id) << i;
            EXPECT_EQ(t.rows[i].low, want[i].low) << i;
            EXPECT_EQ(t.rows[i].high, want[i].high) << i;
        }
        ++tables;
    }
    EXPECT_EQ(tables + 1, byTable.size());  // every table but the fixed strings
}

// Each row decoded from a record that selects it: the lowest and highest value of the row that no
// earlier row of its table takes.
TEST_F(SelDecoder, EveryTableRowDecodes) {
    std::map<std::string, std::vector<int>> taken;
    // Enters every table name before any row is decoded, so that the count() of an "_old" table
    // further down also finds tables that come later in the file.
    for (const TsvRow& r : rows) taken[r.table];
    int decoded = 0;
    for (const TsvRow& r : rows) {
        if (r.table == "fixed") continue;
        SCOPED_TRACE(r.table + " " + std::to_string(r.low) + "-" + std::to_string(r.high));
        std::vector<int>& earlier = taken[r.table];
        // Both ends are tried before the row's range is marked as taken, so a row with low equal
        // to high is decoded twice and counts twice in decoded.
        for (int v : {r.low, r.high}) {
            if (std::find(earlier.begin(), earlier.end(), v) != earlier.end()) continue;
            std::string want = r.text, got;
            const std::string& t = r.table;
            if (t == "software") {
                if (v > 127) continue;  // a software id has seven bits
                // Bit 0 of the generator byte marks a software id and the upper seven bits hold
                // it: id 32 becomes (32 << 1) | 1 = 0x41, which EdgeRecords also decodes.
                got = Decode({(v << 1) | 1, 0}, 4);
            } else if (t == "slave") {
                got = Decode({v, 2}, 4);
                want += " - LUN #2 ";
            } else if (t == "sensor3" || t == "sensorold") {
                // Byte 9 is the revision: 3 reads the sensor3 table, while 4 here, like 1 in other
                // tests, reads the older one. The sensor number 7 is appended as two digits.
                got = Decode({0x20, 0, t == "sensor3" ? 3 : 4, v, 7, 0}, 2);
                want += "#07";
            } else if (t == "threshold") {
                got = Decode({0x20, 0, 3, 1, 1, 1, v, 0xFF, 0}, 3);
            } else if (t.rfind("event", 0) == 0 || t.rfind("generic", 0) == 0) {
                // The event type is the number after the prefix, five letters for "event" and
                // seven for "generic": "event3" gives 3.
                int et = std::stoi(t.substr(t[0] == 'e' ? 5 : 7));
                // Byte 14 is chosen so that nothing is added to the row's text: 0xF0 for the
                // generic tables, 0xFF for the event ones.
                got = Decode({0x20, 0, 3, 1, 1, et, v, t[0] == 'e' ? 0xFF : 0xF0, 0}, 3);
            } else {
                // The sensor type follows the eight letters of the prefix, and stoi stops at the
                // underscore: "specific33_old230" gives 33, and the kind is "old230".
                int st = std::stoi(t.substr(8));
                std::string kind = t.substr(t.find('_') + 1);
                // The two numbered kinds are reached through their own event types, 230 (0xE6) and
                // 231. The other kinds use 111, which is the 0x6F of the edge records.
                int et = kind == "old230" ? 230 : kind == "old231" ? 231 : 111;
                for (int rev : kind == "any" ? std::vector<int>{3, 1} : std::vector<int>{kind == "r3" ? 3 : 1}) {
                    got = Decode({0x20, 0, rev, st, 1, et, v, 0xFF, 0}, 3);
                    if (rev == 1 && kind == "any") { EXPECT_EQ(got, want) << "older revision"; }
                }
                if (kind == "r3" && st != 33 && !taken.count("specific" + std::to_string(st) + "_old")) {
                    EXPECT_EQ(Decode({0x20, 0, 1, st, 1, 111, v, 0xFF, 0}, 3), "Unknown Event Trigger")
                        << "no older table";
                }
            }
            EXPECT_EQ(got, want) << v;
            ++decoded;
        }
        // The whole range is marked, not just its ends, so a later row is tried only where it
        // wins: after a 48-63 row, the 63 of a 63-255 row is skipped.
        for (int v = r.low; v <= r.high; ++v) earlier.push_back(v);
    }
    // A floor on the decodings, so that the skips above cannot quietly empty the test.
    EXPECT_GT(decoded, 280);
}

// In these records byte 7 is the generator, 8 the LUN, 9 the revision, 10 the sensor type, 11 the
// sensor number, 12 the event type and 13 to 15 the event data.
TEST_F(SelDecoder, EdgeRecords) {
    struct Case {
        // The list only refers to its values. They live as long as the cases array because Case is
        // an aggregate initialised in place; with a constructor taking the list they would be gone
        // before the loop runs.
        std::initializer_list<int> tail;  // bytes 7 to 15
        int part;
        const char* want;
    };
    // In threshold events the low four bits of byte 13 select the text and the high bits tell what
    // bytes 14 and 15 mean. 0x81 is text 1 with a reading, so 0x5A shows as 0090; 0x29 is text 9
    // with a threshold, so 0x28 shows as 40.
    const Case cases[] = {
        {{0x20, 0}, 4, "BMC - LUN #0 "},
        {{0x41, 0}, 4, "System Management Software"},
        {{0x7F, 0}, 4, "OEM"},  // 48-63 comes before 63-255
        {{0x24, 0}, 4, "Unknown Generator ID - LUN #0 "},
        {{0x20, 0, 3, 6, 3}, 2, "Platform Security Violation Attempt#03"},
        {{0x20, 0, 1, 6, 3}, 2, "Secure Mode Violation Attempt #03"},
        {{0x20, 0, 3, 40, 1}, 2, "Reserved #01"},
        {{0x20, 0, 1, 33, 1}, 2, "Slot / Connector #01"},  // its row stands before 29-191
        {{0x20, 0, 1, 29, 1}, 2, "Reserved #01"},
        {{0x20, 0, 3, 1, 1, 1, 0x52, 0x30, 0x28}, 3, "Lower Critical - going low OEM Or Unspecified (0x30) OEM D3 = 0x28 "},
        {{0x20, 0, 3, 1, 1, 1, 0x81, 0x5A, 0}, 3, "Lower Non-critical - going high Trigger Reading = 0090 "},
        {{0x20, 0, 3, 1, 1, 1, 0x29, 0xFF, 0x28}, 3, "Upper Critical - going high Trigger Threshold = 40 "},
        {{0x20, 0, 3, 1, 1, 1, 0x0C, 0xFF, 0}, 3, "Invalid Threshold Event Type 12 "},
        {{0x20, 0, 3, 1, 1, 0x81, 0x01, 0x50, 0}, 3, "Unknown Event Trigger"},  // the direction bit is not masked
        {{0x20, 0, 3, 15, 1, 0x6F, 0x01, 0x02, 0x03}, 3, "POST Code: 0x01 0x02 0x03"},
        {{0x20, 0, 3, 14, 1, 0x01, 0xA0, 0xB1, 0xC2}, 3, "POST Code: 0xA0 0xB1 0xC2"},
        {{0x20, 0, 3, 15, 1, 0x75, 0x01, 0x02, 0x03}, 3, "OEM Trigger, Data[0] = 0x01, Data[1] = 0x02, Data[3] = 0x03 "},
        {{0x20, 0, 3, 1, 1, 0x75, 0x0A, 0xFF, 0x10}, 3, "OEM Trigger, Data[0] = 0x0A, Data[1] = 0xFF, Data[3] = 0x10 "},
        {{0x20, 0, 1, 1, 1, 0x75, 0x0A, 0xFF, 0x10}, 3, "Unknown Event Trigger"},
        {{0x20, 0, 1, 1, 1, 0xE9, 0x0A, 0xFF, 0x10}, 3, "OEM Trigger, Data[0] = 0x0A, Data[1] = 0xFF, Data[3] = 0x10 "},
        {{0x20, 0, 3, 1, 1, 0x00, 0, 0, 0}, 3, "Unspecified Event Trigger"},
        {{0x20, 0, 3, 5, 1, 0x03, 0x01, 0x2F, 0}, 3, "State Asserted Transition to Critical from less severe "},
        {{0x20, 0, 3, 5, 1, 0x03, 0x00, 0x9F, 0}, 3, "State Deasserted Unknown Severity 0x09 "},
        {{0x20, 0, 3, 5, 1, 0x08, 0x41, 0x10, 7}, 3, "Device Inserted Transition to Non-Critical from OK Event D3 = 07 "},
        {{0x20, 0, 3, 5, 1, 0x08, 0x41, 0x00, 7}, 3, "Device Inserted Transition to OK "},
        {{0x20, 0, 3, 7, 1, 0x6F, 0x80, 0x13, 0}, 3, "IERR Transition to Non-Critical from OK Previous Event Trigger = 03 "},
        {{0x20, 0, 3, 7, 1, 0x6F, 0x81, 0xFF, 0}, 3, "Thermal Trip "},
        {{0x20, 0, 3, 7, 1, 0x6F, 0x00, 0x30, 0x05}, 3, "IERR OEM Or Unspecified (0x30) "},
        {{0x20, 0, 3, 7, 1, 0x6F, 0x20, 0xFF, 0x05}, 3, "IERR Trigger Threshold = 05 "},
        {{0x20, 0, 3, 7, 1, 0x6F, 0x0A, 0xFF, 0}, 3, "Unknown Event Trigger"},
        {{0x20, 0, 3, 1, 1, 0x6F, 0x00, 0xFF, 0}, 3, "Unknown Event Trigger"},  // no table for the sensor type
        {{0x20, 0, 1, 33, 1, 0x6F, 0x00, 0xFF, 0}, 3, "Unknown Event Trigger"},
        {{0x20, 0, 1, 33, 1, 0xE6, 0x05, 0xFF, 0}, 3, "PHP Slot powered on "},
        {{0x20, 0, 3, 33, 1, 0xE6, 0x05, 0xFF, 0}, 3, "Slot Power is Off"},
        {{0x20, 0, 3, 35, 1, 0x6F, 0x06, 0xFF, 0}, 3, "reserved"},
        {{0x20, 0, 3, 1, 1, 0x0C, 0x00, 0xFF, 0}, 3, "Unknown Event Trigger"},
        {{0x20, 0, 3, 1, 1, 1, 0, 0xFF, 0}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(Decode(c.tail, c.part), c.want);
    }
    // Starts with a text to show that DecodeSelRecord replaces the string and does not append to
    // it.
    CString out = "old";
    DecodeSelRecord(Record({0x20, 0}), &out, 4, Texts());
    EXPECT_STREQ(out, "BMC - LUN #0 ");
}

// Every event type and sensor type of the benchmark's records (both revisions, each with one of six
// data triples in turn), every sensor type and every generator id: the texts the decoder gave when
// this list was written. A change of the decoder's speed must not change one of them.
TEST_F(SelDecoder, DecodedTextsStayAsRecorded) {
    std::ifstream in(fs::path(RWD_SOURCE_DIR) / "console" / "core" / "tests" / "fixtures" / "sel_decoded.tsv");
    std::string line;
    int checked = 0, wrong = 0;
    while (std::getline(in, line)) {
        // The layout is fixed: the part digit, a tab, 18 hexadecimal digits at 2 to 19, a tab at
        // 20, then the expected text, which may be empty.
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        ASSERT_TRUE(a == 1 && b == 20) << line;
        KdxSelRecord r{};
        ASSERT_EQ(HexToBytes(r.bytes + 7, 9, line.substr(2, 18).c_str()), 9u);
        const std::string got = DecodeSelText(r, line[0] - '0', Texts());
        // Each mismatch is counted, but only the first 20 are printed, so a broad change does not
        // flood the output.
        if (got != line.substr(b + 1) && ++wrong <= 20) ADD_FAILURE() << line << "\n got: [" << got << "]";
        ++checked;
    }
    // 256 + 512 + 1710 = 2478 lines, which also fails for a missing or shortened fixture.
    EXPECT_EQ(checked, 256 + 2 * 256 + 2 * 45 * 19);  // generators, sensors, events
    EXPECT_EQ(wrong, 0);
}

TEST(SelFormat, TakesOnlyIntegers) {
    struct Case {
        const char* format;
        std::vector<int> args;
        const char* want;
    };
    // A conversion that is not accepted is copied as written and uses up no argument: %99d stays,
    // so 1 goes to %032d, 2 to %-3d and 3 to %+d, and 4 is left over.
    const Case cases[] = {
        {"0x%02X #%1d %04d [%02d]", {10, 3, 90, 7}, "0x0A #3 0090 [07]"},
        {"%s %p %n %f %c", {1, 2, 3, 4, 5}, "%s %p %n %f %c"},
        {"100%% %d", {5}, "100% 5"},
        {"%d %d", {5}, "5 %d"},  // no argument left: as written
        {"%99d|%032d|%-3d|%+d", {1, 2, 3, 4}, "%99d|00000000000000000000000000000001|2  |+3"},
        {"%#x %ld %", {1, 2}, "%#x %ld %"},
        {"%X", {-1}, "FFFFFFFF"},
        {"", {1}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KdxSelFormat(c.format, c.args), c.want) << c.format;
        // Parsed once, formatted twice after a text already there.
        const KdxSelTemplate parsed(c.format);
        // Both calls must append and begin again at the first argument, so a parsed template can
        // be reused.
        std::string twice = "before ";
        parsed.FormatInto(twice, c.args);
        parsed.FormatInto(twice, c.args);
        EXPECT_EQ(twice, std::string("before ") + c.want + c.want) << c.format;
    }
}

TEST(SelAdapterTexts, RecordIdsDatesAndBytes) {
    // A decimal id becomes at least four uppercase hexadecimal digits and is not cut when longer:
    // 70000 gives 11170. Text with a sign, a trailing space or too large a number comes back
    // unchanged.
    const std::pair<const char*, const char*> ids[] = {{"4660", "1234"}, {"10", "000A"},  {"0", "0000"},
                                                       {"65535", "FFFF"}, {"70000", "11170"}, {"abc", "abc"},
                                                       {"", ""},         {"-5", "-5"},      {"12 ", "12 "},
                                                       {"99999999999", "99999999999"}};
    for (const auto& [in, want] : ids) EXPECT_STREQ(CKdxSystemEventLogAdapter::FormatRecordId(in), want) << in;
    CString shown;
    // Only the first 14 digits are used. The fraction and the offset are ignored, so the hour
    // stays 14 despite the +060.
    EXPECT_EQ(CKdxSystemEventLogAdapter::FormatTimeStamp("19990315142530.000000+060", shown), S_OK);
    EXPECT_STREQ(shown, "03 / 15 / 1999 - 14:25:30");
    EXPECT_EQ(CKdxSystemEventLogAdapter::FormatTimeStamp("19990315142530", shown), S_OK);
    // One digit short or empty, the time stamp is refused and the caller's string must stay as it
    // was.
    shown = "kept";
    EXPECT_EQ(CKdxSystemEventLogAdapter::FormatTimeStamp("1999031514253", shown), E_FAIL);
    EXPECT_EQ(CKdxSystemEventLogAdapter::FormatTimeStamp("", shown), E_FAIL);
    EXPECT_STREQ(shown, "kept");

    // Filled with 9 so that a write past the limit of 3 would show in the last byte, and the 0 for
    // "zz" is seen to be written.
    uint8_t bytes[4] = {9, 9, 9, 9};
    EXPECT_EQ(HexToBytes(bytes, 3, "0aFfzz77"), 3u);  // bounded by the destination
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x00);  // not hexadecimal: 0
    EXPECT_EQ(bytes[3], 9);
    EXPECT_EQ(HexToBytes(bytes, 4, "123"), 1u);  // a lone last character is no pair
    EXPECT_EQ(bytes[0], 0x12);
}

}  // namespace
