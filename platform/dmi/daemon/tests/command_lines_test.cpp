// Bad command lines of the operator's tools: each answers its exit status and one clear line, and
// changes nothing.
#include <unistd.h>

#include "dmispd_helpers.h"

namespace {

using dmispd_test::TwoMachines;
namespace fs = std::filesystem;

TEST_F(TwoMachines, BadCommandLinesGetOneClearLine) {
    start_ok("SERVER");
    // The process id in the name keeps runs going on at the same time out of each other's folder.
    const fs::path outside = fs::temp_directory_path() / ("rwd-cli-" + std::to_string(::getpid()));
    fs::create_directories(outside / "folder");
    // The same text goes to two places: text.dll lies outside the site and is refused for its
    // location, while readme.txt on CONSOLE's C drive gets as far as loading and fails with error
    // 193.
    std::ofstream(outside / "text.dll") << "no module";
    std::ofstream(machine("CONSOLE").fs() / "C" / "readme.txt") << "no module";
    // Neither "no" nor "no/such" exists, so a tool that created missing parents would leave "no"
    // behind for the check after the loop.
    const std::string missing_parent = (outside / "no" / "such" / "site").string();
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        // In the table, 2 goes with malformed arguments, 1 with a site or MIF path that cannot be
        // used, 3 with a module regsvr cannot load.
        int status;
        std::string line;  // the first line of standard error
    } cases[] = {
        {"rwdsite", {"init", missing_parent}, 1,
         "rwdsite: cannot make the site folder " + missing_parent + ": the folder " + (outside / "no" / "such").string() +
             " does not exist"},
        {"rwdreg", {"add", "HKLM\\SOFTWARE\\\xff"}, 2, "rwdreg: the key name is not UTF-8 text"},
        {"rwdreg", {"add", "HKLM\\SOFTWARE\\Ok", "/v", "\xc3"}, 2, "rwdreg: the value name is not UTF-8 text"},
        {"rwdreg", {"add", "HKLM\\SOFTWARE\\Ok", "/v", "n", "/d", "a\xfe"}, 2, "rwdreg: the data is not UTF-8 text"},
        {"dmictl", {"-m", "SERVER", "install", (outside / "folder").string()}, 1,
         "dmictl: cannot read " + (outside / "folder").string() + ": it is a folder, not a MIF file"},
        {"dmispd", {"--bogus"}, 2, "dmispd: unknown option '--bogus' (see 'dmispd --help')"},
        {"dmispd", {"--machine"}, 2, "dmispd: --machine needs a machine name (see 'dmispd --help')"},
        {"regsvr", {"C:\\readme.txt"}, 3,
         "regsvr: C:\\readme.txt cannot be loaded: The file is not a module this system can run. (error 193)"},
        {"regsvr", {(outside / "text.dll").string()}, 3,
         "regsvr: " + (outside / "text.dll").string() + " lies outside the site and the stage: modules load only from there"},
    };
    for (const auto& c : cases) {
        const auto r = dmispd_test::run_tool(site_.dir(), c.tool, c.args);
        EXPECT_EQ(r.status, c.status) << c.tool << " " << r.err;
        // Without a newline, find gives npos and the whole text is compared.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line) << c.tool;
    }
    // Nothing was made or stored.
    EXPECT_FALSE(fs::exists(outside / "no"));
    // Two cases name this valid key with a bad value name or bad data, so finding it would mean
    // the key was made before its value was checked.
    const auto q = dmispd_test::run_tool(site_.dir(), "rwdreg", {"query", "HKLM\\SOFTWARE\\Ok"});
    EXPECT_NE(q.status, 0);
    fs::remove_all(outside);
}

}  // namespace
