// rwdreg (and rwdsite add's seeding) driven as processes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "registry/admin.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "test_util.h"

// Drives the staged command-line tools as child processes and checks their exit status and the
// exact text they print. Each test builds a temporary site, run_tool spawns one tool, waits for it
// and hands back a ToolRun, and later runs in the same test see what earlier ones left in the
// site's registries. Several tests also open the same keys through the registry calls in this
// process, so the tool's text is checked against the stored bytes. The child is given environ as
// it stands at the spawn, so a ScopedEnv has to be in force before the run it is meant for.
extern char** environ;

namespace {

using rwd::registry::test::machine;
using rwd::registry::test::ScopedEnv;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

// The status is the tool's exit code, or -1 both when it could not be started and when it did not
// exit normally. Only the first of these puts its own "cannot start" message in err.
struct ToolRun {
    int status;
    std::string out, err;
};

// Reads in binary so that the text compares byte for byte. A file that cannot be opened gives an
// empty string, the same as an empty file.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a staged tool with the test's environment, its output collected in files of dir.
ToolRun run_tool(const std::filesystem::path& dir, const char* tool, std::vector<std::string> args) {
    // Kept in a named string because argv takes a pointer into it, which must stay good until the
    // spawn has returned.
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/" + tool;
    std::vector<char*> argv;
    argv.push_back(path.data());
    // The arguments were taken by value, so data() gives the writable char* that argv wants, with
    // no copying. Nothing may be added to args after this, or the pointers could dangle.
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null.
    argv.push_back(nullptr);
    // The names are the same for every run, so a run overwrites the files of the one before. That
    // is why the contents are copied into the ToolRun, and why two runs on one directory must not
    // overlap.
    auto out = dir / "stdout.txt", err = dir / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // O_TRUNC matters from the second run on: without it a shorter output would keep the tail of a
    // longer earlier one.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // The path is used as given, with no search of PATH. The error comes back as the return value,
    // not through errno.
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With no child started there is nothing to wait for, so this has to return before waitpid.
    if (rc != 0) return {-1, "", "cannot start " + path};
    int status = 0;
    waitpid(pid, &status, 0);
    // The files are read only after waitpid, when the child has finished writing them.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// The site has two NT machines, LOCAL and PEER, for commands that work, and a NetWare and a
// UnixWare machine for the refusals of a remote registry. Commands without -m act on LOCAL.
class Rwdreg : public ::testing::Test {
protected:
    ToolRun rwdreg(std::vector<std::string> args) { return run_tool(site_.dir(), "rwdreg", std::move(args)); }

    // Declared before site_, so the user is set before the site is built and is put back only
    // after the site is gone.
    ScopedEnv user_{"RWD_USER", "operator"};
    TempSite site_{machine("LOCAL", Kind::WinNT), machine("PEER", Kind::WinNT), machine("NW", Kind::NetWare),
                   machine("UX", Kind::UnixWare)};
};

// Covers one value of each kind through add, then query, replacement and deletion of single
// values. The later steps depend on the values added first.
TEST_F(Rwdreg, AddQueryDelete) {
    const std::string key = "HKLM\\SOFTWARE\\Tool";
    // Without /t the type is REG_SZ, and without /v the default value is set. The type name is
    // accepted in either case, as reg_binary shows. The last entry names no value and just creates
    // a subkey.
    for (auto args : std::vector<std::vector<std::string>>{
             {"add", key, "/v", "Name", "/d", "hello"},
             {"add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "0x2a"},
             {"add", key, "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"},
             {"add", key, "/v", "Bin", "/t", "reg_binary", "/d", "01ff"},
             {"add", key, "/d", "def"},
             {"add", key + "\\Sub"},
         }) {
        ToolRun r = rwdreg(args);
        ASSERT_EQ(r.status, 0) << args[1] << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
    ToolRun q = rwdreg({"query", key});
    EXPECT_EQ(q.status, 0);
    // Values come in the order they were added, then the subkeys. Data is printed in one fixed
    // form whatever was typed: 0x2a comes back as 0x0000002a and 01ff as 01FF.
    EXPECT_EQ(q.out,
              "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool\n"
              "  value \"Name\" REG_SZ: hello\n"
              "  value \"Count\" REG_DWORD: 0x0000002a\n"
              "  value \"List\" REG_MULTI_SZ: a\\0b\n"
              "  value \"Bin\" REG_BINARY: 01FF\n"
              "  value (default) REG_SZ: def\n"
              "  subkey Sub\n");
    // The bytes stored are the platform's forms.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tool", 0, KEY_READ, &k), ERROR_SUCCESS);
    BYTE buf[16];
    DWORD size = sizeof buf, type = 0;
    ASSERT_EQ(RegQueryValueEx(k, "List", nullptr, &type, buf, &size), ERROR_SUCCESS);
    // The list was typed as the four characters a, backslash, 0, b and is stored as five bytes: a,
    // zero, b, zero and the final zero that ends the list. The length 5 is given because the
    // literal would otherwise be cut at its first zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), std::string("a\0b\0\0", 5));
    RegCloseKey(k);

    // Value names ignore case, so "name" meets the existing "Name" and is refused without /f. The
    // message repeats the name as it was typed here.
    ToolRun again = rwdreg({"add", key, "/v", "name", "/d", "other"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "rwdreg: HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool \"name\": the value exists (give /f to replace it)\n");
    EXPECT_EQ(rwdreg({"add", key, "/v", "name", "/d", "other", "/f"}).status, 0);
    ToolRun one = rwdreg({"query", "hkey_local_machine\\software\\tool", "/v", "NAME"});
    // The root is printed by its full upper-case name however it was given, while the rest of the
    // path and the value name keep the spelling of the command line.
    EXPECT_EQ(one.out, "key HKEY_LOCAL_MACHINE\\software\\tool\n  value \"NAME\" REG_SZ: other\n");

    EXPECT_EQ(rwdreg({"delete", key, "/v", "Name"}).status, 0);
    ToolRun gone = rwdreg({"query", key, "/v", "Name"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "rwdreg: HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool \"Name\": the key or value was not found (error 2)\n");
}

TEST_F(Rwdreg, DeleteATreeNeedsF) {
    // One add creates Tree, A and B together, so this and the next line make a tree of four keys.
    ASSERT_EQ(rwdreg({"add", "HKLM\\SOFTWARE\\Tree\\A\\B", "/v", "x", "/d", "1"}).status, 0);
    ASSERT_EQ(rwdreg({"add", "HKLM\\SOFTWARE\\Tree\\C"}).status, 0);
    ToolRun refused = rwdreg({"delete", "HKLM\\SOFTWARE\\Tree"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "rwdreg: HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree: the key has subkeys (give /f to delete the whole tree)\n");
    // Run after the refused delete, so it also proves that the refusal removed nothing. Each key
    // is followed by its whole subtree: A, then A\B, then C.
    ToolRun s = rwdreg({"query", "HKLM\\SOFTWARE\\Tree", "/s"});
    EXPECT_EQ(s.out,
              "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\n"
              "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\A\n"
              "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\A\\B\n"
              "  value \"x\" REG_SZ: 1\n"
              "key HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\C\n");
    EXPECT_EQ(rwdreg({"delete", "HKLM\\SOFTWARE\\Tree", "/f"}).status, 0);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

// Exports values chosen to be awkward in the text format, imports them on PEER and exports again.
// Equal files mean that types, missing terminators and odd sizes survived the trip.
TEST_F(Rwdreg, ExportImportGivesBackTheSameBytes) {
    HKEY k = nullptr;
    // The slash belongs to the key's name and is no separator, so this creates Orvik with the
    // single subkey "Tcp/ip".
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Tcp/ip", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                             nullptr),
              ERROR_SUCCESS);
    // Stores exactly the bytes given, so a terminating zero has to be part of the string. A failed
    // ASSERT in here leaves only the lambda, and the test goes on.
    auto put = [&](const char* name, DWORD type, const std::string& bytes) {
        ASSERT_EQ(RegSetValueEx(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    };
    put("", REG_SZ, std::string("def\0", 4));
    // Nine bytes: eight characters, with two quotes and a backslash that the export must escape,
    // and the zero.
    put("Quoted", REG_SZ, std::string("a \"b\" \\c\0", 9));
    put("Transport", REG_SZ, "tcpip");  // without its zero
    put("Count", REG_DWORD, std::string("\x2a\0\0\0", 4));
    // A REG_DWORD of two bytes cannot be written as dword:, so the export falls back to hex(4).
    put("Short", REG_DWORD, std::string("\x01\x02", 2));
    put("Empty", REG_NONE, "");
    put("Path", REG_EXPAND_SZ, std::string("%P%\0", 4));
    RegCloseKey(k);

    auto file = site_.dir() / "orvik.reg";
    ToolRun ex = rwdreg({"export", "HKLM\\SOFTWARE\\Orvik", file.string()});
    ASSERT_EQ(ex.status, 0) << ex.err;
    // The two keys are Orvik itself and Tcp/ip below it. The export of Tcp/ip alone further down
    // checks the singular "1 key".
    EXPECT_EQ(ex.out, "exported 2 keys to " + file.string() + "\n");
    const auto one = site_.dir() / "one.reg";
    EXPECT_EQ(rwdreg({"export", "HKLM\\SOFTWARE\\Orvik\\Tcp/ip", one.string()}).out,
              "exported 1 key to " + one.string() + "\n");
    const std::string text = slurp(file);
    // Quoted text stands for a string with its zero, so Transport, stored without one, has to
    // appear as hex(1) or the import would add a byte.
    EXPECT_EQ(text,
              "REGEDIT4\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik]\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Tcp/ip]\n"
              "@=\"def\"\n"
              "\"Quoted\"=\"a \\\"b\\\" \\\\c\"\n"
              "\"Transport\"=hex(1):74,63,70,69,70\n"
              "\"Count\"=dword:0000002a\n"
              "\"Short\"=hex(4):01,02\n"
              "\"Empty\"=hex(0):\n"
              "\"Path\"=hex(2):25,50,25,00\n"
              "\n");

    // Onto another machine and back out: the same file.
    ToolRun im = rwdreg({"-m", "PEER", "import", file.string()});
    ASSERT_EQ(im.status, 0) << im.err;
    EXPECT_EQ(im.out, "imported 2 keys and 7 values from " + file.string() + "\n");
    auto again = site_.dir() / "again.reg";
    // The machine is named with leading backslashes and the root by its full name this time, so
    // both spellings are covered along the way.
    ASSERT_EQ(rwdreg({"-m", "\\\\PEER", "export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik", again.string()}).status, 0);
    EXPECT_EQ(slurp(again), text);
}

TEST_F(Rwdreg, AccessRightsOnAnotherMachine) {
    // The user is given in capitals while the tool runs as "operator", so the refusal that follows
    // also shows that user names ignore case.
    ToolRun set = rwdreg({"-m", "PEER", "access", "HKLM\\SOFTWARE", "/u", "OPERATOR", "/a", "read"});
    ASSERT_EQ(set.status, 0) << set.err;
    ToolRun add = rwdreg({"-m", "PEER", "add", "HKLM\\SOFTWARE\\X"});
    EXPECT_EQ(add.status, 1);
    EXPECT_EQ(add.err, "rwdreg: HKEY_LOCAL_MACHINE\\SOFTWARE\\X: access is denied (error 5)\n");
    EXPECT_EQ(rwdreg({"-m", "PEER", "query", "HKLM\\SOFTWARE"}).status, 0);
    EXPECT_EQ(rwdreg({"add", "HKLM\\SOFTWARE\\X"}).status, 0) << "the local machine is not affected";
    {
        // The block limits the change of user: at its end RWD_USER is "operator" again for the
        // commands below.
        ScopedEnv other("RWD_USER", "admin");
        EXPECT_EQ(rwdreg({"-m", "PEER", "add", "HKLM\\SOFTWARE\\X"}).status, 0) << "other users are not affected";
    }
    ASSERT_EQ(rwdreg({"-m", "PEER", "access", "HKLM\\SOFTWARE", "/u", "operator", "/a", "full"}).status, 0);
    // Uses Y because admin has already created X on PEER, and only a new key proves that operator
    // may create subkeys again.
    EXPECT_EQ(rwdreg({"-m", "PEER", "add", "HKLM\\SOFTWARE\\Y"}).status, 0);
}

// A command line that makes no sense ends with status 2 and a pointer to --help. One that is well
// formed but fails when carried out ends with status 1.
TEST_F(Rwdreg, RefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string first_error_line;
    };
    auto bad_file = site_.dir() / "bad.reg";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any tool reads it.
    std::ofstream(bad_file) << "REGEDIT4\n\"x\"=\"a value before any key\"\n";
    const std::vector<Case> cases = {
        {{}, 2, "rwdreg: no command given (see 'rwdreg --help')"},
        {{"list"}, 2, "rwdreg: unknown command 'list' (see 'rwdreg --help')"},
        {{"query", "HKXX\\SOFTWARE"}, 2,
         "rwdreg: 'HKXX\\SOFTWARE' is not a key: it must start with HKLM, HKU, HKCU or HKCR (or their full names)"
         " (see 'rwdreg --help')"},
        {{"query", "HKLM", "/v", "a", "/s"}, 2, "rwdreg: query takes /v NAME or /s, not both (see 'rwdreg --help')"},
        {{"query", "HKLM", "/x"}, 2, "rwdreg: unknown switch /x (see 'rwdreg --help')"},
        {{"add", "HKLM\\A", "/v", "n", "/t", "REG_WHAT"}, 2,
         "rwdreg: unknown type 'REG_WHAT' (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY or REG_NONE)"
         " (see 'rwdreg --help')"},
        {{"add", "HKLM\\A", "/v", "n", "/t", "REG_DWORD", "/d", "12x"}, 2,
         "rwdreg: '12x' is not a 32-bit number (decimal or 0x hex) (see 'rwdreg --help')"},
        {{"add", "HKLM\\A", "/v", "n", "/t", "REG_BINARY", "/d", "0g"}, 2, "rwdreg: binary data must be hex digits (see 'rwdreg --help')"},
        {{"access", "HKLM\\SOFTWARE", "/u", "x", "/a", "write"}, 2, "rwdreg: 'write' is not full, read or none (see 'rwdreg --help')"},
        {{"delete", "HKLM"}, 2, "rwdreg: a root cannot be deleted (see 'rwdreg --help')"},
        {{"query", "HKLM\\SOFTWARE\\Nope"}, 1,
         "rwdreg: HKEY_LOCAL_MACHINE\\SOFTWARE\\Nope: the key or value was not found (error 2)"},
        {{"-m", "PEER", "query", "HKCU\\Software"}, 1,
         "rwdreg: PEER HKEY_CURRENT_USER: the key handle is not valid here (error 6)"},
        {{"-m", "NOSUCH", "query", "HKLM"}, 1,
         "rwdreg: NOSUCH HKEY_LOCAL_MACHINE: the machine cannot be reached (error 53); the site has no machine NOSUCH"},
        {{"-m", "NW", "query", "HKLM"}, 1,
         "rwdreg: NW HKEY_LOCAL_MACHINE: the machine cannot be reached (error 53); NW is a NetWare machine, which has no "
         "remote registry"},
        {{"-m", "UX", "export", "HKLM\\SOFTWARE", (site_.dir() / "ux.reg").string()}, 1,
         "rwdreg: HKEY_LOCAL_MACHINE\\SOFTWARE: the machine cannot be reached (error 53); UX is a UnixWare machine, which "
         "has no remote registry"},
        {{"import", bad_file.string()}, 1, "rwdreg: " + bad_file.string() + ": line 2: a value before the first [KEY] line"},
    };
    for (const Case& c : cases) {
        ToolRun r = rwdreg(c.args);
        // Guards the case with no arguments at all, where args[0] does not exist.
        std::string where = c.args.empty() ? "(no arguments)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << where;
        // Compares the first line only, so the tool may print more after it. If there is no
        // newline, find gives npos and substr takes the whole text.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_error_line) << where;
        EXPECT_EQ(r.out, "") << where;
    }
}

// Adds a 9x machine with rwdsite and checks that its registry file is there at once, already
// filled with the keys of its kind.
TEST(RwdsiteAdd, SeedsTheNewMachinesRegistry) {
    TempSite site{machine("LOCAL", Kind::WinNT)};
    ToolRun r = run_tool(site.dir(), "rwdsite", {"add", "OLD", "--kind", "win9x"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Written by rwdsite, before this process opened anything of OLD's.
    ASSERT_TRUE(std::filesystem::exists(rwd::registry::registry_file(site.machine("OLD"))));
    HKEY remote = nullptr;
    ASSERT_EQ(RegConnectRegistry("OLD", HKEY_LOCAL_MACHINE, &remote), ERROR_SUCCESS);
    // Eleven bytes: the ten characters of C:\WINDOWS and the stored zero.
    EXPECT_EQ(rwd::registry::test::read_text(remote, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "SystemRoot"),
              std::string("C:\\WINDOWS\0", 11));
    HKEY nt = nullptr;
    // The NT version key must be missing on a 9x machine. The open is expected to fail, so there
    // is no handle to close.
    EXPECT_EQ(RegOpenKeyEx(remote, "SOFTWARE\\Microsoft\\Windows NT", 0, KEY_READ, &nt), ERROR_FILE_NOT_FOUND);
    RegCloseKey(remote);
}

}  // namespace
