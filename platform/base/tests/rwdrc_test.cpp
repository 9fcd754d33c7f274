// The resource compiler run as the build runs it: the fixture resource file compiled into a language
// library gives the same resources as the module built from it; faulty resource files get an error
// naming the file and line, and no output.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/errors.h"
#include "base/module.h"
#include "base/resource.h"
#include "child_process.h"
#include "site/testing/temp_site.h"

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

namespace {

// Runs the resource compiler as a child process and judges it by exit code, error text and output
// file. The fixture makes a work folder inside a temporary site, and its helpers write sources
// there and start the compiler. One test loads the compiled library beside the built module and
// compares their resources, a parameterized one feeds in faulty sources, and the last passes bad
// command lines.
const fs::path kCompiler = RWD_RWDRC;
const fs::path kFixtures = RWD_RESOURCE_FIXTURES;
const fs::path kTestModules = RWD_TEST_MODULE_DIR;
const fs::path kBaseInclude = fs::path(RWD_SOURCE_DIR) / "platform/base/include";

class CompilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = site_.dir() / "work";
        fs::create_directories(dir_);
    }
    // Binary mode keeps line ends and invalid UTF-8 exactly as given. The stream is a temporary
    // that closes at the end of the statement, so the file is complete before the compiler starts.
    // Folders in the name must exist already, as a stream does not create them.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // Asserts nothing itself, so the same call serves the test that expects success and those that
    // expect a fault.
    rwd::test::ChildResult compile(const fs::path& input, const fs::path& out) {
        return rwd::test::run_child(kCompiler.string(),
                                    {"-I", kBaseInclude.string(), "--lrc", out.string(), input.string()});
    }
    TempSite site_{{"CONSOLE", Kind::WinNT}};
    fs::path dir_;
};

TEST_F(CompilerTest, FixtureCompiledAsALanguageLibraryMatchesTheModule) {
    fs::path out = dir_ / "FIXTURE.LRC";
    rwd::test::ChildResult r = compile(kFixtures / "fixture.rwr", out);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Must be set before both loads: the work folder holds the new library and the other folder
    // holds the test modules. The library is then asked for as Fixture.LRC although the file is
    // FIXTURE.LRC, so the lookup has to ignore case.
    SetEnvironmentVariable("RWD_MODULE_DIRS", (dir_.string() + ":" + kTestModules.string()).c_str());
    HMODULE pack = LoadLibrary("Fixture.LRC");
    ASSERT_NE(pack, nullptr) << rwd::base::module_load_detail();
    HMODULE module = LoadLibrary("resmod");
    ASSERT_NE(module, nullptr);
    // Every kind of resource, byte for byte the same in both.
    const std::pair<LPCSTR, LPCSTR> kinds[] = {
        {RT_STRING, MAKEINTRESOURCE(1)},   {RT_STRING, MAKEINTRESOURCE(7)},     {RT_MENU, MAKEINTRESOURCE(128)},
        {RT_ACCELERATOR, MAKEINTRESOURCE(128)}, {RT_DIALOG, MAKEINTRESOURCE(100)}, {RT_DIALOG, "NAMEDDIALOG"},
        {RT_BITMAP, MAKEINTRESOURCE(132)}, {RT_TOOLBAR, MAKEINTRESOURCE(132)}, {RT_GROUP_ICON, MAKEINTRESOURCE(201)}, {RT_ICON, MAKEINTRESOURCE(1)},
        {RT_ICON, MAKEINTRESOURCE(2)},     {RT_VERSION, MAKEINTRESOURCE(1)},    {"REGISTRY", MAKEINTRESOURCE(102)},
        {"TYPELIB", MAKEINTRESOURCE(1)},   {RT_RCDATA, MAKEINTRESOURCE(300)},   {"CUSTOM", "NAMED"},
    };
    // A type or name is either a text or a small integer cast to a pointer. The failure message
    // therefore prints both as numbers, since streaming them as text would read from an address
    // such as 1.
    for (auto [type, name] : kinds) {
        std::optional<std::span<const BYTE>> a = rwd::base::resource_bytes(pack, name, type);
        std::optional<std::span<const BYTE>> b = rwd::base::resource_bytes(module, name, type);
        ASSERT_TRUE(a && b) << reinterpret_cast<uintptr_t>(type) << " " << reinterpret_cast<uintptr_t>(name);
        // Spans have no equality operator, so the bytes are copied into vectors. This happens
        // while both modules are still loaded, because a span does not own what it points to.
        EXPECT_EQ(std::vector<BYTE>(a->begin(), a->end()), std::vector<BYTE>(b->begin(), b->end()));
    }
    // Strings are stored in blocks of 16, and 101 / 16 + 1 = 7, so this text comes from string
    // block 7 compared above. The three trailing spaces must survive.
    EXPECT_EQ(rwd::base::load_string(pack, 101), "Name:   ");
    FreeLibrary(module);
    FreeLibrary(pack);
}

struct FaultCase {
    const char* what;
    std::string text;
    int line;             // 0: the message names the file only
    const char* message;  // a part of the message after "<file>:<line>: "
};

// GoogleTest finds this by argument-dependent lookup and prints the case's label instead of the
// raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

class CompilerFaultTest : public CompilerTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CompilerFaultTest, NamesTheLineAndWritesNothing) {
    const FaultCase& c = GetParam();
    write("bad.bmp", "BM this is not a bitmap at all, just text");
    // Empty is enough, because the one case that names this file expects its id 70000 to be
    // refused, not the bitmap's content.
    write("ok.bmp", std::string());
    fs::create_directories(dir_ / "sub");
    write("sub/inner.bin", "x");
    write("broken.rwr", c.text);
    // The limit is 16 << 20 = 16777216 bytes, so this is the smallest size that is too large.
    // Resizing keeps the short text and extends the file with zero bytes, which saves building a
    // huge string in the table.
    if (std::string(c.what) == "huge_file") fs::resize_file(dir_ / "broken.rwr", (uintmax_t{16} << 20) + 1);
    fs::path out = dir_ / "OUT.LRC";
    rwd::test::ChildResult r = compile(dir_ / "broken.rwr", out);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::string where = (dir_ / "broken.rwr").string() + (c.line ? ":" + std::to_string(c.line) + ": " : std::string());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind(where, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
}

// Lines count from 1, and "\n" in the text starts the next one. A block that is not closed is
// reported where it opens, an open quote where the quote starts. In toolbar_without_bitmap, type 2
// is RT_BITMAP, so the data statement defines bitmap 6 and toolbar 5 still has none.
INSTANTIATE_TEST_SUITE_P(
    Faults, CompilerFaultTest,
    ::testing::Values(
        FaultCase{"unknown_statement", "strings {\n}\n\nwidget 5\n", 4, "unknown statement 'widget'"},
        FaultCase{"not_closed", "strings {\n    1 \"a\"\n", 1, "'strings' is not closed"},
        FaultCase{"cut_in_a_version_block", "version 1 {\n    file_version 1.2", 1, "the version block is not closed"},
        FaultCase{"open_quote_at_the_end", "strings {\n    1 \"abc", 2, "no closing quote"},
        FaultCase{"line_break_in_text", "strings {\n    1 \"abc\n\"\n}\n", 2, "line break inside a quoted text"},
        FaultCase{"bad_escape", "strings {\n\n    1 \"a\\q\"\n}\n", 3, "unknown escape \\q"},
        FaultCase{"bad_code_point", "strings {\n    1 \"\\u{D800}\"\n}\n", 2, "not a character"},
        FaultCase{"string_twice", "strings {\n    7 \"a\"\n    7 \"b\"\n}\n", 3, "string 7 is already defined"},
        FaultCase{"resource_twice", "data 10 1 text \"a\"\n\ndata 10 1 hex \"00\"\n", 3, "is already defined"},
        FaultCase{"unknown_name", "menu 1 {\n    item \"x\" IDM_NONE\n}\n", 2, "unknown name 'IDM_NONE'"},
        FaultCase{"id_out_of_range", "\nbitmap 70000 \"ok.bmp\"\n", 2, "out of range"},
        FaultCase{"zero_id", "data 10 0 text \"\"\n", 1, "out of range"},
        FaultCase{"missing_file", "icon 1 \"nosuch.ico\"\n", 1, "not found"},
        FaultCase{"not_a_bitmap", "\n\nbitmap 5 \"bad.bmp\"\n", 3, "bitmap file \"bad.bmp\""},
        FaultCase{"leaves_the_folder", "data 10 1 file \"sub/../../x\"\n", 1, "may not leave"},
        FaultCase{"absolute_file", "data 10 1 file \"/etc/passwd\"\n", 1, "relative to the resource file"},
        FaultCase{"odd_hex", "data 10 1 hex \"0 1\"\n", 1, "two digits"},
        FaultCase{"empty_accelerators", "accelerators 1 {\n}\n", 1, "at least one entry"},
        FaultCase{"ctrl_with_char", "accelerators 1 {\n    char \"a\" 5 ctrl\n}\n", 2, "go with 'key' only"},
        FaultCase{"empty_toolbar", "\ntoolbar 5 16 15 {\n}\n", 2, "at least one button"},
        FaultCase{"toolbar_word", "toolbar 5 16 15 {\n    button 3\n    knob 4\n}\n", 3, "expected 'button' or 'separator'"},
        FaultCase{"toolbar_zero_size", "toolbar 5 0 15 {\n}\n", 1, "out of range"},
        FaultCase{"toolbar_without_bitmap", "data 2 6 text \"x\"\n\ntoolbar 5 16 15 {\n    button 3\n}\n", 3, "has no bitmap 5"},
        FaultCase{"dialog_without_rect", "dialog 1 {\n    caption \"x\"\n}\n", 1, "needs a 'rect"},
        FaultCase{"version_without_file_version", "version 1 {\n    flags 0\n}\n", 1, "needs 'file_version'"},
        FaultCase{"version_part_too_big", "version 1 {\n    file_version 1.70000\n}\n", 2, "version part out of range"},
        FaultCase{"menu_too_deep",
                  "menu 1 {\n" + [] {
                      std::string s;
                      for (int i = 0; i < 17; ++i) s += "popup \"p\" {\n";
                      return s;
                  }(),
                  17, "deeper than 16"},
        FaultCase{"invalid_utf8", "strings {\n    1 \"ok\"\n    2 \"\xC3\x28\"\n}\n", 3, "not valid UTF-8"},
        FaultCase{"huge_file", "strings {\n", 0, "larger than 16 MiB"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(CompilerTest, CommandLineFaults) {
    // The first element is spelled out because the list's element type is deduced from it; the
    // bare braces after it give no type. The cases are no arguments, no input file, two kinds of
    // output at once, a symbol starting with a digit, and an unknown option.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"--lrc", (dir_ / "x").string()},
                                          {"--cpp", "a", "--lrc", "b", "in.rwr"}, {"--lrc", "a", "--symbol", "1x", "in.rwr"},
                                          {"--bogus", "in.rwr"}}) {
        // Bypasses compile(), which would supply a valid command line. Exit code 2 keeps usage
        // errors apart from the 1 given for a faulty source.
        rwd::test::ChildResult r = rwd::test::run_child(kCompiler.string(), args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
}

}  // namespace
