// The wizard's text table, its utility routines, the page sequence and the command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "app.h"
#include "site/testing/temp_site.h"
#include "texts.h"
#include "utilities.h"

namespace {

#include "expected_texts.inc"

// Compares the loaded table with the expected texts role by role; the map turns the table's order
// into a lookup by role name.
TEST(WizardTexts, EveryRoleHasExactlyItsTextByteForByte) {
    maintu::LoadResourceStrings();
    std::map<std::string, std::string> actual;
    for (const auto& e : maintu::TextTable()) actual[e.role] = maintu::T(e.id);
    size_t compared = 0;
    for (const auto& e : kExpectedTexts) {
        // This must come before the comparison: operator[] would insert an empty text for a
        // missing role, and the failure would then look like a wrong text.
        ASSERT_TRUE(actual.count(e.role)) << e.role;
        EXPECT_EQ(actual[e.role], e.text) << e.role;
        ++compared;
    }
    // Fixes the length of the expected list, so an entry dropped from it cannot pass unnoticed.
    EXPECT_EQ(compared, 52u);  // and the NetWare 5 notice below
    // The two halves of the notice around the support address, and the spelling kept as shown.
    EXPECT_EQ(maintu::NetWare5Notice("http://x"),
              "Before any NetWare 5 server can be updated with this Maintenance Release, the RWD NetWare 5 patch "
              "needs to be applied to all NetWare 5 server(s).  Please go to http://x for download and install "
              "information");
    EXPECT_EQ(maintu::T(maintu::Text::Launching), "Launchinf remote install...");
}

// The inputs with embedded NULs give their length, since a plain literal would end at the first
// one. Trailing blanks go from "3  ", but the blank before a NUL stays: "3 \0" gives "3 ".
TEST(WizardUtilities, TrimNullsStripUncPrefixLastPathPart) {
    const struct {
        std::string in, trimmed;
    } trims[] = {
        {"3", "3"}, {"3  ", "3"}, {std::string("3\0\0", 3), "3"}, {std::string("3 \0", 3), "3 "},
        {std::string("3\0 ", 3), "3"}, {"", ""},
    };
    for (const auto& c : trims) EXPECT_EQ(maintu::TrimNulls(c.in), c.trimmed) << c.in;
    EXPECT_EQ(maintu::StripUncPrefix("\\\\NT1"), "NT1");
    EXPECT_EQ(maintu::StripUncPrefix("\\\\NW1\\SYS"), "NW1\\SYS");
    // Only a leading pair of backslashes is a prefix; a single one is left alone.
    EXPECT_EQ(maintu::StripUncPrefix("\\NT1"), "\\NT1");
    EXPECT_EQ(maintu::StripUncPrefix("NT1"), "NT1");
    // A run of backslashes counts as one separator, so no empty part comes back.
    EXPECT_EQ(maintu::LastPathPart("Microsoft Windows Network\\WORKGROUP\\\\\\NT1"), "NT1");
    EXPECT_EQ(maintu::LastPathPart("WORKGROUP"), "WORKGROUP");
    EXPECT_EQ(maintu::LastPathPart("\\\\NT1\\C$"), "C$");
}

// The letter before the first colon becomes the drive's share and the remainder is kept as it
// stands: D:\Rwd on \\NT1 gives \\NT1\D$ and \Rwd. Later colons belong to the remainder, and a
// path with no letter before its colon, or with no colon, is refused.
TEST(WizardUtilities, SplitInstalledDir) {
    const struct {
        const char* dir;
        bool ok;
        const char* share;
        const char* rest;
    } cases[] = {
        {"D:\\Rwd", true, "\\\\NT1\\D$", "\\Rwd"},
        {"C:", true, "\\\\NT1\\C$", ""},
        {"\\Rwd", false, "", ""},
        {":\\Rwd", false, "", ""},
        {"", false, "", ""},
        {"D:\\a:b", true, "\\\\NT1\\D$", "\\a:b"},
    };
    for (const auto& c : cases) {
        // Fresh strings for each row, so a refused path must also leave both of them empty.
        std::string share, rest;
        EXPECT_EQ(maintu::SplitInstalledDir("\\\\NT1", c.dir, share, rest), c.ok) << c.dir;
        EXPECT_EQ(share, c.share) << c.dir;
        EXPECT_EQ(rest, c.rest) << c.dir;
    }
}

// Both ends of the length are tried: nine digits pass, ten fail and so does none. Leading zeros
// are allowed, but a sign, a blank, a dot or a slash is not, so the text can stand inside a folder
// name such as RWD_TU3.
TEST(WizardUtilities, ReleaseIsOneToNineDecimalDigits) {
    for (const char* good : {"3", "0", "123456789", "03"}) EXPECT_TRUE(maintu::IsValidRelease(good)) << good;
    for (const char* bad : {"", "3\\..\\..", "1234567890", "3a", " 3", "-1", "..", "3/x"})
        EXPECT_FALSE(maintu::IsValidRelease(bad)) << bad;
}

TEST(WizardUtilities, ErrorTextsAreTheSystemsRightTrimmed) {
    EXPECT_EQ(maintu::GetErrorText(86), "The network password is wrong.");
    EXPECT_EQ(maintu::GetErrorText(1208), "Unknown Error");
    // A number the system has no text for gives an empty string, not a substitute text.
    EXPECT_EQ(maintu::GetErrorText(0x7ffffff0), "");
}

// Pages 1 and 2 treat a result with no flag set as a cancel, while 3, 4 and 5 stay where they are.
// The remote flag decides whether page 4 is on the way: next from 3 goes to 4 with it and to 5
// without it, and back from 5 goes to 4 or 3 in the same way.
TEST(WizardSequence, TheStateTable) {
    using maintu::PageResult;
    // The flags stand in the order next, back, cancel, agree. The result with both back and cancel
    // set shows that cancel wins.
    const PageResult none, next{true, false, false, false}, back{false, true, false, false},
        cancel{false, false, true, false}, agree{false, false, false, true}, cancelBack{false, true, true, false};
    const int C = maintu::kStateCancel;
    const struct {
        int state;
        PageResult r;
        bool remote;
        int expected;
    } cases[] = {
        {0, none, false, 1},      {1, next, false, 2},        {1, none, false, C},     {1, cancel, false, C},
        {2, back, false, 1},      {2, agree, false, 3},       {2, none, false, C},     {3, cancel, true, C},
        {3, back, true, 2},       {3, next, true, 4},         {3, next, false, 5},     {3, none, true, 3},
        {4, cancelBack, true, C}, {4, back, true, 3},         {4, next, true, 5},      {4, none, true, 4},
        {5, cancelBack, true, C}, {5, back, true, 4},         {5, back, false, 3},     {5, next, false, 100},
        {5, none, false, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maintu::NextPageState(c.state, c.r, c.remote), c.expected) << "state " << c.state;
}

// MainTU with `args` (in `folder` when one is given); its exit status, its standard output and error.
int run_program(const std::string& args, std::string& out, std::string& err, const std::string& folder = "") {
    // The shell's $$ keeps the temporary files of parallel runs apart. The status is saved in rc
    // at once, because cat and rm would overwrite it. The folder is put in single quotes and so
    // must not contain one, while the arguments are left for the shell to split.
    const std::string cmd = (folder.empty() ? std::string() : "cd '" + folder + "' && ") + std::string(RWD_MAINTU) +
                            " " + args + " >/tmp/maintu_out.$$ 2>/tmp/maintu_err.$$;"
                            " rc=$?; cat /tmp/maintu_out.$$; echo '@@'; cat /tmp/maintu_err.$$ ;"
                            " rm -f /tmp/maintu_out.$$ /tmp/maintu_err.$$; exit $rc";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    const int status = ::pclose(p);
    // The marker line divides the two streams. If it is missing, everything counts as standard
    // output and the error text is empty.
    const auto at = all.find("@@\n");
    out = all.substr(0, at);
    err = at == std::string::npos ? "" : all.substr(at + 3);
    // -1 means the shell itself did not exit normally. A program ended by a signal still arrives
    // as the shell's own status for it, above 128.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WizardProgram, HelpAndABadArgumentBeforeAnyWindow) {
    std::string out, err;
    EXPECT_EQ(run_program("--help", out, err), 0);
    EXPECT_NE(out.find("Usage: MainTU"), std::string::npos) << out;
    EXPECT_EQ(err, "");
    EXPECT_EQ(run_program("-h", out, err), 0);
    EXPECT_EQ(run_program("x", out, err), 2);
    EXPECT_EQ(out, "");
    // The whole text is compared, so anything else written to standard error fails the test as
    // well.
    EXPECT_EQ(err, "MainTU: unknown argument 'x' (MainTU takes none; --help for the usage)\n");
}

// Started in a folder on none of the machine's drives (as from the staged setup folder): the box
// names the folder it was started in, not only the machine folder it looked in.
TEST(WizardProgram, StartedOffTheMachinesDrivesItNamesItsFolder) {
    // A site of its own (the process's current site and machine), the program started in a folder of
    // the site's that is on none of CONSOLE's drives.
    rwd::site::testing::TempSite site({{"CONSOLE", rwd::site::Kind::WinNT}});
    // Lies beside the machines' own folders in the site, so no drive letter maps to it.
    const std::filesystem::path folder = site.dir() / "elsewhere";
    std::filesystem::create_directories(folder);
    std::string out, err;
    // Status 1 is a failed start, distinct from the 2 of a bad argument.
    EXPECT_EQ(run_program("", out, err, folder.string()), 1) << err;
    EXPECT_NE(err.find("Setup cannot read the update's version: it was started in " + folder.string() +
                       ", which is on none of this machine's drives, so it looked for TUInstall.ini in C:\\."),
              std::string::npos)
        << err;
}

}  // namespace
