// The operator's tool, driven as a process from the stage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "site/proof.h"
#include "site/site.h"
#include "test_util.h"

namespace rwd::site {
namespace {

using test::read_file;
using test::ScratchDir;
namespace fs = std::filesystem;

// What one run of the tool left behind. The code stays -1, with both texts empty, when the process
// could not be started or waited for, so such a run matches none of the statuses the tests expect.
struct Result {
    int code = -1;  // exit status, or 128 + signal
    std::string out, err;
};

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs the staged rwdsite with `args`, the test's environment changed by `env`.
// `input` is what the tool reads on standard input (empty: nothing).
Result rwdsite(const ScratchDir& scratch, const std::vector<std::string>& args, const EnvChanges& env = {},
               const std::string& input = {}) {
    const std::string tool = std::string(RWD_STAGE_DIR) + "/bin/rwdsite";
    // Plain files take the place of pipes, so the tool can write any amount while the parent sits
    // in waitpid and reads nothing. Each run reuses the same three names, which is why the texts
    // are copied into the Result before returning.
    const fs::path out_file = scratch.path() / "stdout", err_file = scratch.path() / "stderr";
    const fs::path in_file = scratch.path() / "stdin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the fork; the child therefore finds the whole input. Truncation keeps the tail
    // of a longer earlier input out of it.
    std::ofstream(in_file, std::ios::binary | std::ios::trunc) << input;
    // The pointers lead into `tool` and `args`, which must stay alive and unchanged until execv.
    // The cast is there because execv takes non-const pointers; it does not write through them.
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Changes are made in the child, so the test process keeps its own environment. They apply
        // in order and a later entry for the same name wins, which Rwdsite::run relies on; an
        // entry without a value removes the variable.
        for (const auto& [name, value] : env) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open(in_file.c_str(), O_RDONLY);
        // Leaving by _exit keeps the child from running the test process's exit handlers or
        // flushing its copied stdio buffers. Status 126 stands for a tool that could not be set up
        // or started, apart from the 127 expected below from the tool itself.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(126);
    }
    Result r;
    int status = 0;
    // A failed fork or wait returns the untouched Result; output files of an earlier run are not
    // read by mistake.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return r;
    // A tool killed by SIGTERM (15) gives 143, and so does one that exits with 143 itself; the
    // exec case below accepts either way of passing a signal on.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    r.out = read_file(out_file);
    r.err = read_file(err_file);
    return r;
}

// Splits at newlines without keeping them. A final newline adds no empty line, but a blank line in
// the middle counts: "a\n\nb\n" gives "a", "" and "b", and empty text gives nothing. The counts of
// lines in the tests depend on this.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        // Without a closing newline `nl` is npos and the length becomes huge; substr cuts it at
        // the end of the text, so an unfinished last line is still returned.
        out.push_back(text.substr(start, nl - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

// The columns of a list line: fields separated by two or more blanks, with their start offsets.
std::vector<std::pair<size_t, std::string>> columns(const std::string& line) {
    std::vector<std::pair<size_t, std::string>> out;
    size_t i = 0;
    while (i < line.size()) {
        const size_t start = i;
        // A single blank belongs to the field, so "Service Pack 3" stays whole. For "NAME  KIND"
        // the search stops at 4, the blanks are skipped up to 6, and the result is (0, "NAME") and
        // (6, "KIND").
        size_t end = line.find("  ", i);
        if (end == std::string::npos) end = line.size();
        out.emplace_back(start, line.substr(start, end - start));
        i = end;
        while (i < line.size() && line[i] == ' ') ++i;
    }
    return out;
}

// Gives each test a scratch folder and a site folder of its own, so no test sees another's
// machines. The members are initialised in the order they are declared: `dir` needs `scratch`, and
// `env` needs `dir`.
class Rwdsite : public ::testing::Test {
protected:
    ScratchDir scratch;
    const fs::path dir = scratch.site_dir();
    // RWD_MACHINE is removed so that a value in the shell that started the tests cannot reach the
    // tool.
    const EnvChanges env{{"RWD_SITE", dir.string()}, {"RWD_MACHINE", std::nullopt}};

    Result run(const std::vector<std::string>& args, EnvChanges extra = {}, const std::string& input = {}) {
        EnvChanges all = env;
        // The caller's changes go after the fixture's, so they override RWD_SITE or RWD_MACHINE
        // for one run.
        all.insert(all.end(), extra.begin(), extra.end());
        return rwdsite(scratch, args, all, input);
    }
};

// One site is carried through the whole life of its machines, and later steps count on earlier
// ones: addresses, the rows of the list and the choice of the local machine follow from what was
// added and removed before.
TEST_F(Rwdsite, InitAddListShowExecRemove) {
    Result r = run({"init"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The network is read back from the new site because the test does not choose it. It holds the
    // first three parts of an address, so ".0/24" or ".10" is appended to it below.
    const std::string net = Site::open(dir).network();
    EXPECT_EQ(r.out, "created site " + dir.string() + " (network " + net + ".0/24, DMI port " +
                         std::to_string(Site::open(dir).dmi_port()) + ")\n");
    EXPECT_EQ(r.err, "");
    // The site's secret: the user's own, 0600, 64 hexadecimal digits.
    EXPECT_EQ(fs::status(dir / "site.secret").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The file's mode has to be checked before this call: site_secret tightens a loose mode and
    // makes a missing secret, which would hide a fault of init. Two hexadecimal digits make one
    // byte, hence 32.
    EXPECT_EQ(rwd::site::proof::site_secret(dir).size(), 32u);

    r = run({"add", "CONSOLE", "--kind", "winnt"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "added machine CONSOLE: winnt 4.0.1381 Service Pack 3, address " + net + ".10\n");
    // Its regsvr32.exe is a program of the machine that runs the stage's regsvr, not a link out of it.
    const fs::path regsvr32 = Site::open(dir).find("CONSOLE")->fs() / "C" / "WINNT" / "system32" / "regsvr32.exe";
    EXPECT_FALSE(fs::is_symlink(regsvr32));
    std::ifstream in(regsvr32);
    const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind with position 0 can match at the start alone, so this asks whether the script begins
    // with these words.
    EXPECT_EQ(program.rfind("#!/bin/sh\nexec '", 0), 0u) << program;
    EXPECT_NE(program.find("/bin/regsvr' \"$@\"\n"), std::string::npos) << program;
    // Covers the "--kind=value" form, a kind in mixed case and an address chosen by hand. The name
    // keeps its spelling, and taking .50 does not move the automatic numbering: W95 still gets
    // .11, next after CONSOLE's .10.
    r = run({"add", "Srv", "--kind=UnixWare", "--address", net + ".50", "--build", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "added machine Srv: unixware 7.1.3, address " + net + ".50\n");
    r = run({"add", "W95", "--service-pack=OSR 2", "--kind", "win9x", "--build", "950"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "added machine W95: win9x 4.10.950 OSR 2, address " + net + ".11\n");

    r = run({"list"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto list = lines(r.out);
    // The header and three machines.
    ASSERT_EQ(list.size(), 4u) << r.out;
    const std::vector<std::vector<std::string>> expected{
        {"NAME", "KIND", "ADDRESS", "VERSION", "LOCAL", "SERVICE PACK"},
        {"CONSOLE", "winnt", net + ".10", "4.0.1381", "yes", "Service Pack 3"},
        {"Srv", "unixware", net + ".50", "7.1.3", "no"},
        {"W95", "win9x", net + ".11", "4.10.950", "no", "OSR 2"},
    };
    // Offsets of the header's fields; each cell of a row must start at the same offset as its
    // heading. Srv has no service pack, so its row ends after five fields.
    const auto header = columns(list[0]);
    for (size_t i = 0; i < list.size(); ++i) {
        const auto cols = columns(list[i]);
        std::vector<std::string> fields;
        for (size_t c = 0; c < cols.size(); ++c) {
            fields.push_back(cols[c].second);
            EXPECT_EQ(cols[c].first, header[c].first) << "column " << c << " of: " << list[i];
        }
        EXPECT_EQ(fields, expected[i]);
        // An empty last column must not be padded out with blanks.
        EXPECT_NE(list[i].back(), ' ');
    }

    // The argument is \\srv once C++ has read the escapes: a name with leading backslashes and in
    // another case still finds the machine, and the output shows the stored spelling.
    r = run({"show", "\\\\srv"});
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path root = dir / "machines" / "Srv";
    EXPECT_EQ(r.out, "name: Srv\nkind: unixware\nmajor: 7\nminor: 1\nbuild: 3\nservice_pack:\nplatform_id: 0\naddress: " +
                         net + ".50\nipx_address:\nlocal: no\nsite: " + dir.string() + "\nroot: " + root.string() + "\nfs: " +
                         (root / "fs").string() + "\nmodules: " + (root / "modules").string() + "\nrun: " +
                         (root / "run").string() + "\nlog: " + (root / "log").string() + "\nshutdown_pending:\n");

    // An IPX address given with add is shown; a malformed one is refused naming the key.
    r = run({"add", "NWSRV", "--kind", "netware", "--ipx", "0000ABCD.000000000001"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = run({"show", "nwsrv"});
    // The newlines on both sides make this match a whole line, not part of a longer value.
    EXPECT_NE(r.out.find("\nipx_address: 0000ABCD.000000000001\n"), std::string::npos) << r.out;
    r = run({"add", "NW2", "--kind", "netware", "--ipx", "0000ABCD000000000002"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("bad ipx_address '0000ABCD000000000002'"), std::string::npos) << r.err;
    // The refused add must not have left a machine behind.
    EXPECT_EQ(run({"show", "NW2"}).code, 1);
    // Taken away again because the counts of list lines further down expect CONSOLE, Srv and W95
    // alone.
    ASSERT_EQ(run({"remove", "NWSRV"}).code, 0);

    // exec sets the site and machine for the command, whatever the caller had, and passes its status on.
    const std::vector<std::string> probe{"/bin/sh", "-c", "printf '%s|%s|%s' \"$RWD_SITE\" \"$RWD_MACHINE\" \"$1\"; exit 7",
                                         "sh", "one arg"};
    std::vector<std::string> args{"exec", "srv", "--"};
    args.insert(args.end(), probe.begin(), probe.end());
    // The caller's RWD_MACHINE names CONSOLE, yet the command must see Srv. In the probe "sh"
    // becomes $0 and "one arg" becomes $1, so an argument with a blank has to arrive in one piece.
    r = run(args, {{"RWD_MACHINE", "CONSOLE"}});
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(r.out, dir.string() + "|Srv|one arg");
    // The option --site outranks RWD_SITE, which here points to a folder without a site.
    args = {"--site", dir.string(), "exec", "W95", "--"};
    args.insert(args.end(), probe.begin(), probe.end());
    r = run(args, {{"RWD_SITE", (scratch.path() / "elsewhere").string()}});
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(r.out, dir.string() + "|W95|one arg");
    r = run({"exec", "CONSOLE", "--", "/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(r.code, 128 + SIGTERM);
    r = run({"exec", "CONSOLE", "--", (scratch.path() / "no-such-program").string()});
    EXPECT_EQ(r.code, 127);
    EXPECT_EQ(r.err.rfind("rwdsite: cannot run '", 0), 0u) << r.err;

    // CONSOLE was the local machine, so its removal hands that role to Srv and says so; removing
    // W95, which is not local, prints one line.
    r = run({"remove", "console"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "removed machine CONSOLE\nlocal machine is now Srv\n");
    EXPECT_FALSE(fs::exists(dir / "machines" / "CONSOLE"));
    r = run({"list"});
    EXPECT_EQ(lines(r.out).size(), 3u);
    EXPECT_NE(lines(r.out)[1].find("  yes"), std::string::npos) << r.out;
    r = run({"remove", "W95"});
    EXPECT_EQ(r.out, "removed machine W95\n");
}

// Status 2 marks a command line that is wrong in itself, status 1 a well-formed request the site
// refuses. Build 4294967296 is one above the largest 32-bit number and ends with 2, whereas 70000
// is read as a number and then refused for win9x with 1.
TEST_F(Rwdsite, BadCommandLinesAndFailuresExitNonZeroAndChangeNothing) {
    ASSERT_EQ(run({"init"}).code, 0);
    ASSERT_EQ(run({"add", "CONSOLE", "--kind", "winnt"}).code, 0);
    const std::string net = Site::open(dir).network();
    // Picks a network that differs from the site's own whichever one init chose, so that the
    // address in the table is truly outside.
    const std::string other_net = net == "127.1.1" ? "127.1.2" : "127.1.1";
    // Copied after CONSOLE was added; the comparison after the loop shows that no refused command
    // rewrote the file.
    const std::string before = read_file(dir / "site.conf");
    const std::string missing = (scratch.path() / "missing").string();

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    } cases[] = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"--bogus", "list"}, 2, "unknown option: --bogus"},
        {{"--site"}, 2, "--site needs a value"},
        {{"--site", dir.string(), "--site", dir.string(), "list"}, 2, "--site given twice"},
        {{"add"}, 2, "needs a machine name"},
        {{"add", "X"}, 2, "needs --kind"},
        {{"add", "X", "--kind"}, 2, "--kind needs a value"},
        {{"add", "X", "--kind", "os2"}, 2, "unknown kind 'os2'"},
        {{"add", "X", "--kind", "winnt", "--build", "12a"}, 2, "decimal number"},
        {{"add", "X", "--kind", "winnt", "--build", "99999999999"}, 2, "larger than 4294967295"},
        {{"add", "X", "--kind", "winnt", "--build", "4294967296"}, 2, "larger than 4294967295"},
        {{"add", "X", "--kind", "winnt", "--kind", "win9x"}, 2, "--kind given twice"},
        {{"add", "X", "Y", "--kind", "winnt"}, 2, "too many arguments"},
        {{"add", "X", "--kind", "winnt", "--colour", "red"}, 2, "unknown option for add: --colour"},
        {{"add", "console", "--kind", "netware"}, 1, "exists already"},
        {{"add", "BAD.NAME", "--kind", "winnt"}, 1, "bad machine name"},
        {{"add", "X", "--kind", "winnt", "--address", other_net + ".9"}, 1, "outside the site's network"},
        {{"add", "X", "--kind", "winnt", "--address", net + ".10"}, 1, "taken by machine 'CONSOLE'"},
        {{"add", "X", "--kind", "winnt", "--address", "near"}, 1, "bad address"},
        {{"add", "X", "--kind", "win9x", "--build", "70000"}, 1, "65535"},
        {{"remove"}, 2, "too few arguments"},
        {{"remove", "--force", "CONSOLE"}, 2, "too many arguments"},
        {{"remove", "NOBODY"}, 1, "no machine 'NOBODY'"},
        {{"show", "CONSOLE", "X"}, 2, "too many arguments"},
        {{"show", "NOBODY"}, 1, "no machine 'NOBODY'"},
        {{"list", "all"}, 2, "too many arguments"},
        {{"exec", "CONSOLE", "true"}, 2, "'--'"},
        {{"exec", "CONSOLE", "--"}, 2, "needs a command"},
        {{"exec"}, 2, "needs a machine name"},
        {{"exec", "NOBODY", "--", "true"}, 1, "no machine 'NOBODY'"},
        {{"--site", missing, "list"}, 1, "no site in " + missing},
        {{"init"}, 1, "exists already"},
        {{"init", dir.string()}, 1, "exists already"},
        {{"init", "a", "b"}, 2, "too many arguments"},
        {{"--site", missing, "init", missing}, 2, "not both"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        // Puts the command line into the message of any check that fails in this round.
        SCOPED_TRACE(shown);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("rwdsite: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refusal is a single line, so the usage text must not follow it.
        EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    }
    EXPECT_EQ(read_file(dir / "site.conf"), before);
    // Neither list nor the contradictory init may create the folder they were pointed at.
    EXPECT_FALSE(fs::exists(missing));

    // Help that was asked for is a success and goes to standard output, unlike the refusals above.
    const Result help = run({"help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("usage: rwdsite", 0), 0u);
}

// The cases run in order against one site. The refusals come after the accepted values, so the
// checks at the end also show that a refused value did not replace the one stored before, and the
// "taken" case needs the address NW1 was given earlier.
TEST_F(Rwdsite, SetChangesKnownSettingsAndRefusesOthersNamingTheKey) {
    ASSERT_EQ(run({"init"}).code, 0);
    ASSERT_EQ(run({"add", "NT1", "--kind", "winnt"}).code, 0);
    ASSERT_EQ(run({"add", "NW1", "--kind", "netware"}).code, 0);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err_has;  // for refusals: what the message names
    } cases[] = {
        {{"set", "NT1", "workgroup", "LAB"}, 0, ""},
        {{"set", "NT1", "comment", "Build server"}, 0, ""},
        {{"set", "NT1", "logon", "accounts"}, 0, ""},
        {{"set", "NT1", "reachable", "no"}, 0, ""},
        {{"set", "NT1", "name_lookup", "off"}, 0, ""},
        {{"set", "NT1", "drive_capacity", "D:4194304 C:100"}, 0, ""},
        {{"set", "NW1", "ipx_address", "0A1B2C3D.000000000001"}, 0, ""},
        {{"set", "NW1", "nds_tree", "LAB_TREE"}, 0, ""},
        {{"set", "NW1", "nds_context", "ORVIK.LAB"}, 0, ""},
        {{"set", "NW1", "drive_capacity", "SYS:1048576"}, 0, ""},
        {{"set", "NT1", "bogus", "1"}, 1, "bogus"},
        {{"set", "NT1", "kind", "netware"}, 1, "kind"},
        {{"set", "NT1", "logon", "sometimes"}, 1, "logon"},
        {{"set", "NT1", "reachable", "1"}, 1, "reachable"},
        {{"set", "NT1", "name_lookup", "no"}, 1, "name_lookup"},
        {{"set", "NT1", "drive_capacity", "D:lots"}, 1, "drive_capacity"},
        {{"set", "NT1", "workgroup", "A B"}, 1, "workgroup"},
        {{"set", "NW1", "ipx_address", "0A1B2C3D000000000001"}, 1, "ipx_address"},
        {{"set", "NT1", "ipx_address", "0A1B2C3D.000000000001"}, 1, "NW1"},  // taken
        {{"set", "NOPE", "comment", "x"}, 1, "NOPE"},
        {{"set", "NT1", "comment"}, 2, "set"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        // Each row holds at least the command, the machine and the key, so args[2] exists and
        // names the setting in the message.
        EXPECT_EQ(r.code, c.code) << c.args[2] << ": " << r.err;
        if (!c.err_has.empty()) { EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err; }
    }
    // Opened afresh after the runs, so the checks see what the tool stored on disk.
    const Site site = Site::open(dir);
    const Machine& nt1 = *site.find("NT1");
    EXPECT_EQ(nt1.workgroup_name(), "LAB");
    EXPECT_EQ(nt1.browse_comment(), "Build server");
    EXPECT_TRUE(nt1.uses_accounts());
    EXPECT_FALSE(nt1.is_reachable());
    EXPECT_FALSE(nt1.answers_name_lookup());
    // The drive is found in either case, and one that was not listed has no capacity instead of
    // zero.
    EXPECT_EQ(nt1.capacity_of("d"), 4194304u);
    EXPECT_EQ(nt1.capacity_of("E"), std::nullopt);
    EXPECT_EQ(site.find("NW1")->ipx_address, "0A1B2C3D.000000000001");
    EXPECT_EQ(site.find("NW1")->context_name(), "ORVIK.LAB");
    const Result shown = run({"show", "NT1"});
    EXPECT_NE(shown.out.find("\nreachable: no\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\nlogon: accounts\n"), std::string::npos) << shown.out;
    // An empty value goes back to the default.
    ASSERT_EQ(run({"set", "NT1", "reachable", ""}).code, 0);
    EXPECT_TRUE(Site::open(dir).find("NT1")->is_reachable());
}

// Follows passwords from standard input to the check of an account, and looks at what is left on
// disk. A wrong way of giving the password ends with 2; a bad account name or an empty password is
// read first and then refused with 1.
TEST_F(Rwdsite, AccountsTakeThePasswordFromStandardInputAndKeepOnlyAHash) {
    ASSERT_EQ(run({"init"}).code, 0);
    ASSERT_EQ(run({"add", "NT1", "--kind", "winnt"}).code, 0);
    const std::string secret = "Zebra-Secret-71";
    // The newline ends the password and is not part of it: the check below succeeds with `secret`
    // alone.
    ASSERT_EQ(run({"account", "NT1", "add", "Administrator", "--admin", "--password-stdin"}, {}, secret + "\n").code, 0);
    ASSERT_EQ(run({"account", "NT1", "add", "operator", "--password-stdin"}, {}, "op-pass\n").code, 0);
    // A password on the command line, or none at all, is refused.
    EXPECT_EQ(run({"account", "NT1", "add", "x", "--password", "p"}).code, 2);
    EXPECT_EQ(run({"account", "NT1", "add", "x"}).code, 2);
    EXPECT_EQ(run({"account", "NT1", "add", "bad:name", "--password-stdin"}, {}, "p\n").code, 1);
    EXPECT_EQ(run({"account", "NT1", "add", "empty", "--password-stdin"}, {}, "\n").code, 1);

    // A copy, since the Site it comes from is gone at the end of the statement.
    const Machine nt1 = *Site::open(dir).find("NT1");
    EXPECT_EQ(check_account(nt1, "administrator", secret), AccountCheck::Administrator);
    EXPECT_EQ(check_account(nt1, "Administrator", "wrong"), AccountCheck::WrongPassword);
    EXPECT_EQ(check_account(nt1, "Administrator", ""), AccountCheck::WrongPassword);
    EXPECT_EQ(check_account(nt1, "operator", "op-pass"), AccountCheck::User);
    // The password is operator's, but an unknown name is reported as such before any password
    // counts.
    EXPECT_EQ(check_account(nt1, "guest", "op-pass"), AccountCheck::Unknown);
    struct stat st {};
    ASSERT_EQ(::stat((nt1.root / "accounts").c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The password is in no file of the site in clear.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) { EXPECT_EQ(read_file(e.path()).find(secret), std::string::npos) << e.path(); }
    // Replacing an account keeps one line for it.
    ASSERT_EQ(run({"account", "NT1", "add", "OPERATOR", "--admin", "--password-stdin"}, {}, "new\n").code, 0);
    // `nt1` was loaded before the replacement, so this passes only if check_account looks the
    // accounts up when called. The name in capitals replaced the old entry: the new password and
    // the administrator's right hold, and the old password fails.
    EXPECT_EQ(check_account(nt1, "operator", "new"), AccountCheck::Administrator);
    EXPECT_EQ(check_account(nt1, "operator", "op-pass"), AccountCheck::WrongPassword);
}

// With RWD_SITE removed the tool has to find the folder itself: XDG_DATA_HOME if set, otherwise
// .local/share under HOME. Neither `home` nor `data` exists beforehand, so init must also make the
// missing parent folders.
TEST_F(Rwdsite, InitWithoutAFolderUsesTheDefault) {
    const fs::path home = scratch.path() / "home", data = scratch.path() / "data";
    Result r = run({"init"}, {{"RWD_SITE", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", home.string()}});
    EXPECT_EQ(r.code, 0) << r.err;
    const fs::path home_site = home / ".local/share/rackwarden/site";
    EXPECT_TRUE(fs::exists(home_site / "site.conf"));
    // HOME is still set here, to show that XDG_DATA_HOME is preferred.
    r = run({"init"}, {{"RWD_SITE", std::nullopt}, {"XDG_DATA_HOME", data.string()}, {"HOME", home.string()}});
    EXPECT_EQ(r.code, 0) << r.err;
    const fs::path data_site = data / "rackwarden/site";
    EXPECT_TRUE(fs::exists(data_site / "site.conf"));
    r = run({"list"}, {{"RWD_SITE", std::nullopt}, {"XDG_DATA_HOME", data.string()}});
    // A site without machines still lists its header, with each column as wide as its heading plus
    // two blanks. The command also shows that list uses the same default folder as init.
    EXPECT_EQ(r.out, "NAME  KIND  ADDRESS  VERSION  LOCAL  SERVICE PACK\n");
    for (const fs::path& p : {home_site, data_site}) Site::open(p).destroy();
}

}  // namespace
}  // namespace rwd::site
