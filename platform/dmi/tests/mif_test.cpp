// The MIF parser on the authored fixtures (every construct), on the table of malformed MIFs in
// data/mif/bad, at its limits, and the loading helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dmi/mif.h"

namespace {

namespace mif = rwd::dmi::mif;
namespace fs = std::filesystem;

// The fixture root comes from a macro set at build time, so the tests read the MIFs in the source
// tree and need no copies beside the test binary.
const fs::path kMifDir = fs::path(RWD_SOURCE_DIR) / "data" / "mif";

// Binary mode keeps the file's bytes and line ends as they are, which the byte comparisons below
// depend on. A file that cannot be opened gives an empty string, so a missing fixture shows up as
// a parse failure.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Puts each error on its own line, for the message GoogleTest prints when a check fails.
std::string joined(const std::vector<std::string>& errors) {
    std::string s;
    for (const auto& e : errors) s += e + "\n";
    return s;
}

// The sample is parsed once, on the first call, and the static result then serves every test that
// asks for it; the returned reference stays valid between tests. The check is EXPECT because
// ASSERT needs a function that returns void.
const mif::Component& sample() {
    static const mif::Result r = mif::parse(read(kMifDir / "sample_chassis.mif"));
    EXPECT_TRUE(r.ok()) << joined(r.errors);
    return *r.component;
}

TEST(DmiMif, SampleComponentAndItsScalarGroups) {
    const mif::Component& c = sample();
    EXPECT_EQ(c.language, "en|US|iso8859-1");
    EXPECT_EQ(c.name, "Rackwarden Sample Chassis");
    EXPECT_EQ(c.description, "A rack chassis with fans and a power feed, described for the platform's tests.");
    EXPECT_EQ(c.pragma, "SNMP:1.3.6.1.4.1.99999.1");
    ASSERT_EQ(c.paths.size(), 1u);
    EXPECT_EQ(c.paths[0].name, "ChassisCI");
    ASSERT_EQ(c.paths[0].environments.size(), 2u);
    EXPECT_EQ(c.paths[0].environments[1], std::make_pair(std::string("Win32"), std::string("Direct-Interface")));
    ASSERT_EQ(c.enums.size(), 2u);
    EXPECT_EQ(c.enums[1].name, "Fan Status");
    // Position and value are separate things: the item at index 3 carries the value 4, so code
    // must look at the value and not count entries.
    EXPECT_EQ(c.enums[1].items[3].value, 4);
    EXPECT_EQ(c.enums[1].items[3].text, "Failed");

    // The table built from the template counts as a group, while the template itself is kept in
    // its own list. The sizes are asserted because the lines below index into both.
    ASSERT_EQ(c.groups.size(), 3u);
    ASSERT_EQ(c.templates.size(), 1u);
    const mif::Group& id = c.groups[0];
    EXPECT_EQ(id.id, 1u);
    EXPECT_EQ(id.class_name, "DMTF|ComponentID|001");
    ASSERT_EQ(id.attributes.size(), 6u);
    EXPECT_EQ(id.attributes[0].value.bytes, "Rackwarden Project");
    // This is the declared maximum, not the length of the value: "Rackwarden Project" is 18 bytes
    // long.
    EXPECT_EQ(id.attributes[0].max_size, 64u);
    EXPECT_EQ(id.attributes[4].type, MIF_DATE);
    EXPECT_EQ(id.attributes[4].value.bytes, "19990101120000.000000+060");
    const mif::Attribute& verify = id.attributes[5];
    // An enumerated attribute keeps the integer type and is told apart by is_enum. It holds the
    // enumeration's items itself, so a reader needs no lookup by name.
    EXPECT_TRUE(verify.is_enum);
    EXPECT_EQ(verify.enum_name, "DMTF|Verify|001");
    EXPECT_EQ(verify.enum_items.size(), 8u);
    EXPECT_EQ(verify.type, MIF_INTEGER);
    EXPECT_EQ(verify.value.bits, 7u);

    // One attribute of every type: type, value, access and storage as declared.
    struct Expect {
        DmiId id;
        DmiDataType type;
        mif::ValueSource source;
        // One unsigned 64-bit field carries every numeric type, signed ones included.
        uint64_t bits;
        // Holds strings and dates; it stays empty for numbers, as bits stays zero for text.
        std::string bytes;
        DmiAccessMode access;
    };
    // The numbers sit at the edges of their types: 4000000000 does not fit a signed 32-bit
    // integer, and 0x100000000 is one more than 32 bits can hold. A 32-bit -40 is stored as
    // 4294967256, without sign extension to 64 bits, whereas -5000000000 fills all 64. The octet
    // string is given its length, 6, because its last byte is a zero. Attributes 9 to 11 have the
    // same empty value, so the source field is what separates an instrumented attribute from one
    // with no value.
    const Expect expects[] = {
        {1, MIF_COUNTER, mif::ValueSource::Literal, 4000000000u, "", MIF_READ_ONLY},
        {2, MIF_COUNTER64, mif::ValueSource::Literal, 0x100000000u, "", MIF_READ_ONLY},
        {3, MIF_GAUGE, mif::ValueSource::Literal, 27, "", MIF_READ_ONLY},
        {4, MIF_INTEGER, mif::ValueSource::Literal, static_cast<uint32_t>(-40), "", MIF_READ_WRITE},
        {5, MIF_INTEGER64, mif::ValueSource::Literal, static_cast<uint64_t>(-5000000000), "", MIF_READ_WRITE},
        {6, MIF_OCTETSTRING, mif::ValueSource::Literal, 0, std::string("\x01\x02tag\0", 6), MIF_READ_WRITE},
        {7, MIF_DISPLAYSTRING, mif::ValueSource::Literal, 0, "Say \"hello\"\tand wave\\", MIF_READ_WRITE},
        {8, MIF_DATE, mif::ValueSource::Literal, 0, "20240229235959.999999-300", MIF_READ_ONLY},
        {9, MIF_GAUGE, mif::ValueSource::Instrumented, 0, "", MIF_READ_ONLY},
        {10, MIF_INTEGER, mif::ValueSource::None, 0, "", MIF_WRITE_ONLY},
        {11, MIF_INTEGER, mif::ValueSource::None, 0, "", MIF_UNSUPPORTED},
    };
    const mif::Group& counters = c.groups[1];
    EXPECT_EQ(counters.class_name, "RWD|Chassis Counters|001");
    // An attribute added to this group of the fixture needs a row in the table above, or the test
    // stops here.
    ASSERT_EQ(counters.attributes.size(), std::size(expects));
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.id);
        // Looks up by attribute ID, not by position, and gives null for an ID it does not find,
        // hence the assertion before the pointer is used.
        const mif::Attribute* a = counters.find_attribute(e.id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->type, e.type);
        EXPECT_EQ(a->source, e.source);
        EXPECT_EQ(a->value.bits, e.bits);
        EXPECT_EQ(a->value.bytes, e.bytes);
        EXPECT_EQ(a->access, e.access);
    }
    EXPECT_EQ(counters.find_attribute(3)->storage, MIF_SPECIFIC);
    // The instrumented attribute refers to its path by the symbolic name, the same one that
    // c.paths[0] declares above.
    EXPECT_EQ(counters.find_attribute(9)->path, "ChassisCI");
}

TEST(DmiMif, SampleTableFromItsTemplate) {
    const mif::Group& fans = sample().groups[2];
    EXPECT_EQ(fans.id, 3u);
    EXPECT_TRUE(fans.is_table);
    EXPECT_EQ(fans.name, "Fan Table");
    EXPECT_EQ(fans.class_name, "RWD|Chassis Fans|001");
    // The braces make a list holding the one key ID 1, not a list of one zero element.
    EXPECT_EQ(fans.keys, std::vector<DmiId>{1});
    const mif::Attribute& mode = fans.attributes[3];
    EXPECT_TRUE(mode.is_enum);
    // An enumeration written inside the attribute has no name, yet its items are stored in the
    // same place as those of a named one.
    EXPECT_TRUE(mode.enum_name.empty());
    ASSERT_EQ(mode.enum_items.size(), 2u);
    EXPECT_EQ(mode.enum_items[1].text, "Full Speed");
    EXPECT_EQ(mode.access, MIF_READ_WRITE);

    // The two helpers fill all three parts of a value, so comparing rows also compares the type of
    // each cell and not just its content.
    auto num = [](DmiDataType t, uint64_t v) { return mif::Value{t, v, ""}; };
    auto text = [](const char* s) { return mif::Value{MIF_DISPLAYSTRING, 0, s}; };
    // Empty and missing fields take the template's values; enumerations by text or number.
    const std::vector<std::vector<mif::Value>> rows = {
        {num(MIF_INTEGER, 1), text("Front fan"), num(MIF_INTEGER, 3), num(MIF_INTEGER, 0), num(MIF_GAUGE, 3000)},
        {num(MIF_INTEGER, 2), text("Rear fan"), num(MIF_INTEGER, 4), num(MIF_INTEGER, 1), num(MIF_GAUGE, 5200)},
        {num(MIF_INTEGER, 3), text("unnamed"), num(MIF_INTEGER, 2), num(MIF_INTEGER, 1), num(MIF_GAUGE, 0)},
    };
    // Every row has five cells, whatever its source line left out, and the rows keep their order,
    // so one comparison covers count, order, types and values.
    EXPECT_EQ(fans.rows, rows);
}

// The same MIF saved by a Windows editor (byte-order mark, CR LF line ends) reads the same.
TEST(DmiMif, WindowsLineEndsAndByteOrderMark) {
    // These three bytes are the UTF-8 byte-order mark; the parser has to skip them before the
    // first keyword.
    std::string text = "\xEF\xBB\xBF";
    for (char c : read(kMifDir / "sample_chassis.mif")) {
        // The carriage return goes in front of each line feed. This gives plain CR LF pairs
        // because read() did no line-end translation of its own.
        if (c == '\n') text += '\r';
        text += c;
    }
    const mif::Result r = mif::parse(text);
    ASSERT_TRUE(r.ok()) << joined(r.errors);
    EXPECT_EQ(r.component->description, sample().description);
    EXPECT_EQ(r.component->groups[2].rows, sample().groups[2].rows);
    // Attribute 7 is the string with quotes, a tab and a backslash, so this also shows that
    // escapes come out the same with the other line ends.
    EXPECT_EQ(r.component->groups[1].find_attribute(7)->value, sample().groups[1].find_attribute(7)->value);
}

TEST(DmiMif, LanguageMifMatchesTheInstalledComponent) {
    const mif::Result fr = mif::parse(read(kMifDir / "sample_chassis_fr.mif"), mif::Mode::Language);
    ASSERT_TRUE(fr.ok()) << joined(fr.errors);
    EXPECT_EQ(fr.component->language, "fr|CA|iso8859-1");
    // The comparison is by bytes, so the parsed name must come out in the same encoding as this
    // literal.
    EXPECT_EQ(fr.component->name, "Châssis d'exemple Rackwarden");
    // The installed component comes first and the translation second. The result is a list of
    // mismatches, and an empty list means the translation fits.
    EXPECT_TRUE(mif::check_language(sample(), *fr.component).empty())
        << joined(mif::check_language(sample(), *fr.component));

    const char* mismatched = R"(Language = "de|DE|iso8859-1"
Start Component
  Name = "Beispiel"
  Start Group
    Name = "Lüfter"
    Class = "RWD|Chassis Fans|001"
    ID = 3
    Start Attribute
      Name = "Name"
      ID = 2
      Type = Integer
    End Attribute
    Start Attribute
      Name = "Modus"
      ID = 4
      Type = Start Enum
        9 = "Turbo"
      End Enum
    End Attribute
  End Group
  Start Group
    Name = "Neu"
    Class = "RWD|Neu|001"
    ID = 9
  End Group
End Component
)";
    const mif::Result de = mif::parse(mismatched, mif::Mode::Language);
    // Parsing succeeds because the text is well formed by itself; the mismatches appear when it is
    // held against the installed component.
    ASSERT_TRUE(de.ok()) << joined(de.errors);
    const auto errors = mif::check_language(sample(), *de.component);
    ASSERT_EQ(errors.size(), 3u) << joined(errors);
    EXPECT_EQ(errors[0], "line 8: attribute 2 of group 3 has type Integer, the installed one Displaystring");
    EXPECT_EQ(errors[1], "line 13: enumeration value 9 of attribute 4 is not a value of the installed enumeration");
    EXPECT_EQ(errors[2], "line 21: group 9 is not part of the installed component");
}

TEST(DmiMif, ModesRequireWhatTheirInstallCallNeeds) {
    const char* group_only = R"(Start Component
  Name = "Rackwarden Sample Chassis"
  Start Group
    Name = "Extra"
    Class = "RWD|Extra|001"
    ID = 7
  End Group
End Component
)";
    // The same text passes or fails by mode alone: adding a group needs a group with an ID, a
    // component needs group 1, and a language MIF needs its Language statement.
    EXPECT_TRUE(mif::parse(group_only, mif::Mode::Group).ok());
    const mif::Result as_component = mif::parse(group_only, mif::Mode::Component);
    ASSERT_FALSE(as_component.ok());
    // Searching backwards from position 0 can match just at the start, so this is a "starts with"
    // test; the rest of the message is left open.
    EXPECT_EQ(as_component.errors[0].rfind("line 1: component without group 1", 0), 0u) << as_component.errors[0];
    const mif::Result as_language = mif::parse(group_only, mif::Mode::Language);
    ASSERT_FALSE(as_language.ok());
    EXPECT_EQ(as_language.errors[0], "line 1: language MIF without Language = \"...\"");
    // A component without groups is well formed, but it gives the group mode nothing to install.
    const mif::Result no_groups = mif::parse("Start Component\nName = \"x\"\nEnd Component\n", mif::Mode::Group);
    ASSERT_FALSE(no_groups.ok());
    EXPECT_EQ(no_groups.errors[0], "line 1: no group with an ID to add");
}

// Each file of data/mif/bad starts with "// expect: <text>" and marks the line the error must name
// with "// <- error". The first error must be that one.
TEST(DmiMif, MalformedMifsGiveTheirErrors) {
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(kMifDir / "bad")) {
        if (entry.path().extension() != ".mif") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string text = read(entry.path());
        const std::string tag = "// expect: ";
        // A fixture without the header line ends the whole test here, since an ASSERT returns from
        // the function.
        ASSERT_EQ(text.rfind(tag, 0), 0u);
        std::string fragment = text.substr(tag.size(), text.find('\n') - tag.size());
        // When the first line is itself the faulty one, the marker follows the expected text on
        // that line and has to be cut off: "// expect: abc // <- error" leaves "abc".
        if (auto m = fragment.find(" // <- error"); m != std::string::npos) fragment.resize(m);
        // Finds the number of the first marked line, counted from 1. The variable line stays 0
        // until the marker is found, which ends the loop, and n moves on after each pass, so line
        // keeps the number of the line just searched. The minimum with the text's size covers a
        // last line without a line feed.
        int line = 0, n = 1;
        for (size_t i = 0; i < text.size() && !line; ++n) {
            const size_t end = std::min(text.find('\n', i), text.size());
            if (text.substr(i, end - i).find("// <- error") != std::string::npos) line = n;
            i = end + 1;
        }
        ASSERT_GT(line, 0) << "no // <- error marker";
        // The text is parsed whole, header and markers included, so the parser's line numbers
        // agree with the count above.
        const mif::Result r = mif::parse(text);
        ASSERT_FALSE(r.ok());
        ASSERT_FALSE(r.errors.empty());
        const std::string prefix = "line " + std::to_string(line) + ": ";
        EXPECT_EQ(r.errors[0].rfind(prefix, 0), 0u) << joined(r.errors);
        EXPECT_NE(r.errors[0].find(fragment), std::string::npos) << joined(r.errors);
    }
    // Without a lower bound the test would pass on an empty directory, having checked nothing.
    EXPECT_GE(files, 40u);
}

TEST(DmiMif, LimitsBoundTheInput) {
    const std::string text = read(kMifDir / "sample_chassis.mif");
    struct Case {
        const char* what;
        mif::Limits limits;
        std::string error;
    };
    std::vector<Case> cases;
    // Resetting l to its defaults between cases means that each case tightens a single limit, so
    // its error can come from that limit alone.
    mif::Limits l;
    l.max_bytes = 100;
    cases.push_back({"size", l, "line 1: MIF file of " + std::to_string(text.size()) +
                                    " bytes, larger than the limit of 100"});
    l = {};
    l.max_groups = 2;
    // The line numbers here and below are places in sample_chassis.mif, and an edit to that file
    // can shift them. The sample has three groups, so a limit of two is passed by one, and the
    // table's three rows exceed the limit of two below in the same way.
    cases.push_back({"groups", l, "line 165: more than 2 groups"});
    l = {};
    l.max_attributes = 5;
    cases.push_back({"attributes", l, "line 78: more than 5 attributes in a group"});
    l = {};
    l.max_enum_items = 3;
    cases.push_back({"enumeration items", l, "line 24: more than 3 values in one enumeration"});
    l = {};
    l.max_rows = 2;
    cases.push_back({"rows", l, "line 210: more than 2 rows in a table"});
    l = {};
    l.max_string_bytes = 30;
    cases.push_back({"strings", l, "line 8: string longer than 30 bytes"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const mif::Result r = mif::parse(text, mif::Mode::Component, c.limits);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.errors[0], c.error) << joined(r.errors);
    }

    // Many errors: reading stops after the limit, with a last line saying so.
    std::string noisy = "Start Component\n";
    for (int i = 0; i < 500; ++i) noisy += "  Bogus = 1\n";
    mif::Limits few;
    few.max_errors = 10;
    const mif::Result r = mif::parse(noisy, mif::Mode::Component, few);
    ASSERT_EQ(r.errors.size(), 11u);
    EXPECT_EQ(r.errors[10], "line 12: too many errors, reading stopped");
}

// Any cut of a valid MIF is refused, never read past its end; and deep or runaway nesting is harmless.
TEST(DmiMif, CutAndRunawayInputIsRefusedCleanly) {
    const std::string text = read(kMifDir / "sample_chassis.mif");
    // Starts with an empty input and cuts at every thirteenth byte, short of the full text. The
    // view has no terminator, and the rest of a valid MIF lies right behind it, so a parser that
    // ran past the end could succeed and fail this test.
    for (size_t n = 0; n < text.size(); n += 13) {
        const mif::Result r = mif::parse(std::string_view(text.data(), n));
        EXPECT_FALSE(r.ok()) << n;
        EXPECT_FALSE(r.errors.empty());
    }
    std::string nested;
    // This gives 80000 block openings and not one End, so a parser that used stack for each level
    // without a bound could exhaust it.
    for (int i = 0; i < 20000; ++i) nested += "Start Group Start Attribute Start Enum Start Table ";
    EXPECT_FALSE(mif::parse(nested).ok());
    std::string ends = "Start Component\n";
    // The opposite case: closings with nothing open, stray punctuation, and a quote left open at
    // the end of each line.
    for (int i = 0; i < 20000; ++i) ends += "End Group End Attribute ) } { , = * \"\n";
    EXPECT_FALSE(mif::parse(ends).ok());
    EXPECT_FALSE(mif::parse(std::string(1000, '\0')).ok());
    EXPECT_FALSE(mif::parse("").ok());
}

TEST(DmiMif, FileDataGivesTheMifBytes) {
    const std::string mif_text = "Start Component\nEnd Component\n";
    DmiFileDataInfo data{DMI_MIF_FILE_DATA, DmiNewOctetString(static_cast<DmiUnsigned>(mif_text.size()),
                                                              mif_text.data(), nullptr, nullptr)};
    std::string bytes;
    // MIF text passed directly needs no reader, so null is accepted here.
    EXPECT_EQ(mif::file_data_bytes(data, nullptr, bytes), DMIERR_NO_ERROR);
    EXPECT_EQ(bytes, mif_text);

    std::string asked;
    // Stands in for the file system: it records the path it was asked for and knows a single file.
    mif::PathReader reader = [&](std::string_view path, std::string& out) {
        asked = path;
        if (path != "C:\\DMI\\basebrd.mif") return false;
        out = "contents";
        return true;
    };
    const char path[] = "C:\\DMI\\basebrd.mif";
    // The size leaves out the terminating zero, so the path travels as 18 bytes and the reader
    // must receive exactly those.
    DmiFileDataInfo by_name{DMI_MIF_FILE_NAME, DmiNewOctetString(sizeof(path) - 1, path, nullptr, nullptr)};
    EXPECT_EQ(mif::file_data_bytes(by_name, reader, bytes), DMIERR_NO_ERROR);
    EXPECT_EQ(asked, path);
    EXPECT_EQ(bytes, "contents");
    DmiFileDataInfo missing{DMI_MIF_FILE_NAME, DmiNewOctetString(5, "x.mif", nullptr, nullptr)};
    EXPECT_EQ(mif::file_data_bytes(missing, reader, bytes), DMIERR_FILE_ERROR);
    // Borrows the octet string owned by data, which is why the loop that frees the strings leaves
    // this record out; listing it there would free the string twice.
    DmiFileDataInfo other{1, data.fileData};
    EXPECT_EQ(mif::file_data_bytes(other, reader, bytes), DMIERR_INVALID_FILE_TYPE);
    DmiFileDataInfo empty{DMI_MIF_FILE_DATA, nullptr};
    // A known type with no data gets the same error as an unknown type.
    EXPECT_EQ(mif::file_data_bytes(empty, reader, bytes), DMIERR_INVALID_FILE_TYPE);
    for (auto* o : {data.fileData, by_name.fileData, missing.fileData}) DmiFreeOctetString(o, nullptr);

    std::string error;
    EXPECT_EQ(mif::read_file(kMifDir / "sample_chassis.mif", bytes, error), DMIERR_NO_ERROR);
    EXPECT_EQ(bytes, read(kMifDir / "sample_chassis.mif"));
    EXPECT_EQ(mif::read_file(kMifDir / "no_such.mif", bytes, error), DMIERR_FILE_ERROR);
    mif::Limits small;
    small.max_bytes = 10;
    // The file exists and can be read, so exceeding the size limit counts as a bad MIF and not as
    // a file error. The message starts like the parser's own for that limit.
    EXPECT_EQ(mif::read_file(kMifDir / "sample_chassis.mif", bytes, error, small), DMIERR_BAD_MIF_FILE);
    EXPECT_EQ(error.rfind("line 1: MIF file of ", 0), 0u);
}

TEST(DmiMif, ValuesAndErrorsBecomeDmiRecords) {
    rwd::dmi::mem_set_reporting(false);
    const uint64_t live = rwd::dmi::mem_stats().live_blocks;
    const mif::Group& counters = sample().groups[1];
    // Eight entries cover the attributes with literal values; the remaining three of the group
    // have none to convert.
    DmiAttributeValues* values = DmiNewAttributeValues(8, nullptr, nullptr);
    for (DmiUnsigned i = 0; i < 8; ++i) {
        values->list[i].id = counters.attributes[i].id;
        // Strings and dates are allocated into the list's own entries, so freeing the list below
        // must free them too. The block count at the end checks that.
        ASSERT_EQ(mif::to_data_union(counters.attributes[i].value, values->list[i].data, nullptr), DMIERR_NO_ERROR);
    }
    const DmiAttributeData* v = values->list;
    EXPECT_EQ(v[0].data.value.counter, 4000000000u);
    EXPECT_EQ(rwd::dmi::to_u64(v[1].data.value.counter64), 0x100000000u);
    // The stored bits 0xFFFFFFD8 come back as the signed -40.
    EXPECT_EQ(v[3].data.value.integer, -40);
    EXPECT_EQ(rwd::dmi::to_i64(v[4].data.value.integer64), -5000000000);
    EXPECT_EQ(v[5].data.value.octetstring->size, 6u);
    // A display string's size counts its terminating zero, as sizeof does: 21 characters make 22.
    // The octet string above counts its 6 bytes and nothing more.
    EXPECT_EQ(v[6].data.value.string->size, sizeof("Say \"hello\"\tand wave\\"));
    EXPECT_EQ(rwd::dmi::text_of(v[7].data.value.date), "20240229235959.999999-300");
    DmiFreeAttributeValues(values, nullptr);

    // Made and freed under the same client descriptor; the final count would show a block left
    // behind.
    DmiStringList* list = mif::make_error_list({"line 3: one", "line 9: two"}, DmiGetClientMemDsc(nullptr), nullptr);
    ASSERT_EQ(list->size, 2u);
    EXPECT_EQ(rwd::dmi::text_of(list->list[1]), "line 9: two");
    DmiFreeStringList(list, DmiGetClientMemDsc(nullptr));
    EXPECT_EQ(rwd::dmi::mem_stats().live_blocks, live);
}

}  // namespace
