// The reader of the UnixWare installer in-process, over small scripts in UX1's file system: fields,
// lines, sections and their limits, the setup-file list and the file search, the version checker
// against UX1's provider, the platform found in UX1's BIOS image and the start-script variables.
#include <gtest/gtest.h>

#include "install.h"
#include "reader.h"
#include "uw_site.h"

namespace {

using namespace uw_test;
using namespace rwd::target_uw;

// Fixture that calls the reader inside the test process, so the cases can look at its arrays and
// return codes directly. SetUp selects UX1, whose file system the absolute paths below then refer
// to, but does not start a provider; a test that needs the version component has to do that
// itself.
class UwReader : public UwSite {
protected:
    void SetUp() override {
        site_.use_machine("UX1");
        // A version match outlives the reader that found it, because the checker keeps it for the
        // whole process. Without this reset, a match in one test would make a later test's reader
        // report a compatible version.
        CTuCompatibleVer::ResetForTests();
    }
    // Reads `text` as /rwd/RWD_TU3/t.ini; the read's result and what it printed.
    int read(CIniFileContents& s, const std::string& text, std::string* printed = nullptr) {
        // The text is written through the payload folder and read back under its path on UX1. Each
        // call overwrites the same t.ini, and the file stays there, so a search of the payload
        // folder finds it too.
        write("t.ini", text);
        ::testing::internal::CaptureStdout();
        const int rc = s.ReadFileContents("/rwd/RWD_TU3/t.ini");
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (printed) *printed = out;
        return rc;
    }
};

TEST_F(UwReader, FieldsOfALine) {
    const struct {
        std::string line;
        std::vector<std::string> fields;
    } cases[] = {
        {"CopyFile, \"a b\", x", {"CopyFile", "a b", "x"}},
        {"  one ,two,  ", {"one", "two", ""}},
        {"\"q\" junk , next", {"q", "next"}},
        {std::string(60, 'f') + ", next", {"", "next"}},   // a field of 60 reads empty, the next keeps its place
        {std::string(59, 'f') + ", next", {std::string(59, 'f'), "next"}},
        {"\"" + std::string(59, 'q') + "\", next", {"", "next"}},  // the opening quote counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CIniLine l(c.line);
        std::vector<std::string> got;
        std::string f;
        l.GetFirstArgument(f, kFieldSize, true);
        got.push_back(f);
        // Ended() must still be false after a trailing comma: in "  one ,two,  " the blank rest
        // after the second comma is a field of its own, so the loop collects a third, empty one.
        while (!l.Ended()) {
            l.GetNextArgument(f, kFieldSize);
            got.push_back(f);
        }
        EXPECT_EQ(got, c.fields);
    }
    CIniLine open("a, \"b, c");
    std::string f;
    open.GetFirstArgument(f, kFieldSize, true);
    ::testing::internal::CaptureStdout();
    // A quote that is never closed takes the comma after b with it, so the whole rest of the line
    // is dropped with one message. The line is then used up, and the repeated call below fails as
    // well.
    EXPECT_FALSE(open.GetNextArgument(f, kFieldSize));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: Incomplete Line \"b, c discarded\n");
    EXPECT_FALSE(open.GetNextArgument(f, kFieldSize));
}

TEST_F(UwReader, SectionsAndTheirLimits) {
    const std::string copy_line = "CopyFile, f, ENV, RWDBIN, \n";
    std::string platforms20, platforms21;
    // Entries 0 to 19 go into the first string and only entry 20 into the second; the next line
    // puts the first twenty in front of it, which gives a list exactly one over the limit.
    for (int i = 0; i < 21; ++i) (i < 20 ? platforms20 : platforms21) += "BIOS" + std::to_string(i) + ", T" + std::to_string(i) + "\n";
    platforms21 = platforms20 + platforms21;
    std::string eleven_copies;
    for (int i = 0; i < 11; ++i) eleven_copies += "CopyFile, f" + std::to_string(i) + ", ENV, RWDBIN, \n";
    // Sections are read wherever they stand: the first at the start of a script of over 2,000 bytes.
    std::string long_script = "[Copy Files]\n";
    // Forty lines of 27 characters make a body of 1,080, which stays under the section limit
    // tested below. The padding up to 2,000 therefore goes into a second section; added to this
    // one, it would make the read fail for its size instead.
    for (int i = 0; i < 40; ++i) long_script += copy_line;
    long_script += "[Applications Launch]\n";
    while (long_script.size() < 2000) long_script += ", , , , prog, a\n";
    // A read gives 1 when it succeeds, 0 when a section breaks a limit and 512 when the file is
    // not read at all. Entries before the offending line are kept: the 120-character line leaves
    // one copy, the 21st platform leaves twenty. A section over the size limit yields none, even
    // though its first line is good. An eleventh copy line differs from a 21st platform: it is
    // dropped silently and the read still succeeds.
    const struct {
        const char* name;
        std::string text;
        int rc;
        const char* printed;  // a part of what the read printed, "" for nothing at all
        size_t copies, platforms;
    } cases[] = {
        {"a section at the start of a script of 2,000 characters", long_script, 1, "", 10, 0},
        {"a body of 1800 characters", "[Copy Files]\n" + copy_line + std::string(1800, 'x'), 0,
         "Error: Section Copy Files holds", 0, 0},
        {"a line of 120 characters", "[Copy Files]\n" + copy_line + std::string(120, 'y') + "\n" + copy_line, 0,
         "Error: Section Copy Files has a line of 120 characters", 1, 0},
        {"a line of 119 characters", "[Copy Files]\n" + std::string(119, 'y') + "\n", 1, "", 1, 0},
        {"an eleventh Copy Files line", "[Copy Files]\n" + eleven_copies, 1, "", 10, 0},
        {"twenty platforms", "[Known Platforms]\n" + platforms20, 1, "", 0, 20},
        {"a 21st platform", "[Known Platforms]\n" + platforms21, 0, "lists more than 20 platforms", 0, 20},
        {"eleven components", "[Known Platforms]\nB, T, c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11\n", 0,
         "T lists more than 10 components", 0, 0},
        {"a component name of 20 characters", "[Known Platforms]\nB, T, " + std::string(20, 'c') + "\n", 0,
         "is longer than 19 characters", 0, 0},
        {"a section name with other case is not read", "[copy files]\n" + copy_line, 1, "", 0, 0},
        {"a script over 10,799 bytes", "[Copy Files]\n" + copy_line + std::string(10800, '#'), 512,
         "is longer than 10799 bytes: not read", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh reader for each case, since the sizes checked below are totals of its arrays.
        CIniFileContents s;
        std::string printed;
        EXPECT_EQ(read(s, c.text, &printed), c.rc);
        if (*c.printed) {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        } else {
            EXPECT_EQ(printed, "");
        }
        EXPECT_EQ(s.m_arrayFileList.size(), c.copies);
        EXPECT_EQ(s.m_arrayPlatformInfo.size(), c.platforms);
    }
    CIniFileContents missing;
    EXPECT_EQ(missing.ReadFileContents("/rwd/RWD_TU3/none.ini"), 512);
}

TEST_F(UwReader, TheSetupFileListAndTheSearch) {
    write("CISetup.ini", "");
    write("a.ini", "");
    write("B.INI", "");
    write("a.b.ini", "");
    write("notes.txt", "");
    write("sub/c.ini", "");
    write("sub/deeper/d.Ini", "");
    CIniFileContents s;
    std::string printed;
    // The four names cover a file in another case, a missing file, a folder and the payload folder
    // itself. A folder stands for the .ini files below it, whatever the case of the extension, so
    // notes.txt is left out.
    EXPECT_EQ(read(s, "[RWD SetupFiles]\ncisetup.ini\nmissing.ini\nsub\n.\n", &printed), 1);
    EXPECT_EQ(printed, "");  // a missing name adds nothing and prints nothing
    const std::vector<std::string> want{
        "/rwd/RWD_TU3/CISetup.ini",  // the name as found, so that it opens
        "/rwd/RWD_TU3/sub/c.ini", "/rwd/RWD_TU3/sub/deeper/d.Ini",
        "/rwd/RWD_TU3/B.INI", "/rwd/RWD_TU3/CISetup.ini", "/rwd/RWD_TU3/a.b.ini", "/rwd/RWD_TU3/a.ini",
        "/rwd/RWD_TU3/t.ini", "/rwd/RWD_TU3/sub/c.ini", "/rwd/RWD_TU3/sub/deeper/d.Ini"};
    // Order and repeats both count. Within a folder, files come before sub-folders, so t.ini
    // precedes sub/c.ini, and capitals sort before small letters. Nothing removes duplicates:
    // CISetup.ini and the files of sub appear once by name and again through the dot.
    EXPECT_EQ(s.m_arraySetupFiles, want);
    // a.b.ini as the first match of a search.
    std::string found;
    fs::create_directories(pay_ / "one");
    write("one/a.b.ini", "");
    EXPECT_TRUE(findFile("/rwd/RWD_TU3/one/*.ini", found, kMaxPath));
    EXPECT_EQ(found, "/rwd/RWD_TU3/one/a.b.ini");
    EXPECT_FALSE(findNextFile(found, kMaxPath));
    // A tree eleven levels deep: the deepest folder is named, not searched.
    std::string deep = "deep";
    // The search starts in deep, so l10 is the tenth level below it, one past the limit of 9. Its
    // x.ini must stay unfound while y.ini in l1 is still returned.
    for (int i = 1; i <= 10; ++i) deep += "/l" + std::to_string(i);
    write(deep + "/x.ini", "");
    write("deep/l1/y.ini", "");
    std::vector<std::string> all;
    ::testing::internal::CaptureStdout();
    // The capture spans the whole loop because the depth message can come from any step of the
    // search, not just from findFile.
    for (bool more = findFile("/rwd/RWD_TU3/deep/*.ini", found, kMaxPath); more; more = findNextFile(found, kMaxPath))
        all.push_back(found);
    printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(all, std::vector<std::string>{"/rwd/RWD_TU3/deep/l1/y.ini"});
    EXPECT_NE(printed.find("/rwd/RWD_TU3/" + deep + " is more than 9 levels deep: not searched"), std::string::npos)
        << printed;
    // Search names of 20 characters are refused.
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(findFile("/rwd/RWD_TU3/" + std::string(20, 'n'), found, kMaxPath));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("is longer than 19 characters"), std::string::npos);
}

TEST_F(UwReader, VersionsAreComparedWithTheProvidersVersionComponent) {
    start_provider();
    install_version("6", "0", "1");
    // Numbers are compared as text, so 06 does not equal 6. One matching line is enough, wherever
    // it stands in the list.
    const struct {
        std::string lines;
        bool compatible;
    } cases[] = {
        {"6, 0, 1\n", true}, {"06, 0, 1\n", false}, {"6, 0, 2\n1, 0, 0\n", false}, {"5, 0, 0\n6, 0, 1\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // The first case matches, so without a reset here the second and third would report
        // compatible too.
        CTuCompatibleVer::ResetForTests();
        CIniFileContents s;
        // The read succeeds even when no line matches; only IsCurrentVersionCompatible tells the
        // difference.
        EXPECT_EQ(read(s, "[TU Compatible Versions]\n" + c.lines), 1);
        EXPECT_EQ(s.IsCurrentVersionCompatible(), c.compatible);
    }
    // Once found, every later reader of the run finds it.
    CIniFileContents later;
    // This relies on the last case above having matched and on no reset since then. A non-matching
    // case added at the end of the table would make the check below fail.
    EXPECT_EQ(read(later, "[TU Compatible Versions]\n9, 9, 9\n"), 1);
    EXPECT_TRUE(later.IsCurrentVersionCompatible());
}

TEST_F(UwReader, ThePlatformIsFoundInTheBiosArea) {
    const std::string end = "END OF AREA";
    // The area is 0x1FFF0 bytes long and the text has 11 characters, so it starts at 0x1FFE5 and
    // its last character fills the area's last byte. The same text with an exclamation mark would
    // need one byte more.
    const size_t last = 0x1FFF0 - end.size();
    // Matching ignores case, and position in the area outranks order in the script: SECOND at
    // 0x100 beats FIRST at 0x200. List order decides only between equal offsets, where SAME wins
    // although SAMEPLACE is the longer match.
    const struct {
        const char* name;
        std::vector<std::pair<size_t, std::string>> bios;
        std::string platforms;
        const char* want;  // the type found, "" for none
        size_t image;
    } cases[] = {
        {"the earliest offset wins", {{0x200, "FIRST"}, {0x100, "SECOND"}}, "first, A\nsecond, B\n", "B", 0x100000},
        {"same offset: the earlier platform", {{0x100, "SAMEPLACE"}}, "SAME, A\nSAMEPLACE, B\n", "A", 0x100000},
        {"an empty string matches at offset 0", {{0x10, "LATER"}}, "LATER, A\n\"\", B\n", "B", 0x100000},
        {"a string ending at the area's end", {{last, end}}, "end of area, A\n", "A", 0x100000},
        {"one byte longer does not match", {{last, end}}, "end of area!, A\n", "", 0x100000},
        {"a memory image shorter than the area", {{0x10, "ORVIK"}}, "ORVIK, A\n", "", 0xE0000 + 0x1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_bios(c.bios, c.image);
        CIniFileContents s;
        ASSERT_EQ(read(s, "[Known Platforms]\n" + c.platforms), 1);
        ::testing::internal::CaptureStdout();
        // A null result means that no platform matched; the check below turns it into an empty
        // type so that one column covers both outcomes.
        const CPlatformInfo* p = s.GetPlatformType();
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(p ? p->m_cPlatformType : "", c.want);
        // The short image ends 0x1000 bytes past 0xE0000, beyond ORVIK at offset 0x10, yet nothing
        // matches: the area has to be there in full, and its absence is reported.
        if (c.image < 0x100000) {
            EXPECT_NE(printed.find("does not hold the BIOS area"), std::string::npos);
        }
    }
}

TEST_F(UwReader, StartScriptVariables) {
    // The name must match whole and open the line, with only blanks or export before it, so
    // XRWDBIN and an echo of the assignment are passed over. An unquoted value ends at a blank or
    // semicolon; surrounding quotes are removed.
    const struct {
        const char* text;
        const char* value;  // nullptr: not found
    } cases[] = {
        {"RWDBIN=/usr/bin\n", "/usr/bin"},
        {"XRWDBIN=/tmp\nRWDBIN=/opt/rwd; export RWDBIN\n", "/opt/rwd"},
        {"  export RWDBIN=\"/opt/q\"\n", "/opt/q"},
        {"XRWDBIN=/tmp\n", nullptr},
        {"echo RWDBIN=/tmp\n", nullptr},
        {"RWDBIN=/a b\n", "/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string v;
        EXPECT_EQ(getEnvFromText(c.text, "RWDBIN", v), c.value != nullptr);
        if (c.value) {
            EXPECT_EQ(v, c.value);
        }
    }
    std::string v;
    EXPECT_TRUE(getEnvFromStartScript("UXDMIPATH", v));  // UX1's /etc/init.d/rwd, not the host's
    EXPECT_EQ(v, "/usr/lib/rwd/mifs");
}

}  // namespace
