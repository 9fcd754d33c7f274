// RefcountFix and HelpDeploy as processes on a machine (rwdsite exec NT1 -- TOOL -debug): what they
// change in the registry and the files, their log and their boxes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/win32.h"
#include "dmispd_helpers.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

// Passed to posix_spawn, so a tool inherits what a test has put into the environment with setenv
// just before starting it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// the log's "\r\n" for exact comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ToolRun {
    // Stays -1 unless the process was started and ended by itself with an exit code.
    int status = -1;
    std::string err, out;
};

// Gives each test a fresh site with one NT machine. A test plants registry values and files, runs
// the staged tool through rwdsite, and then reads back the registry, the log and the captured
// output. State lasts for the whole test, so successive runs within one test build on each other.
class Fixups : public ::testing::Test {
protected:
    Fixups() : site_({{"NT1", Kind::WinNT}}) {
        // The host folder that stands for drive C: of NT1; c_ / "RefcountFix.log" is the tool's
        // C:\RefcountFix.log.
        c_ = site_.machine("NT1").fs() / "C";
        fs::create_directories(c_ / "Work");
    }
    // Starts a staged tool on NT1 with C:\Work as its current folder, its standard error to `err`
    // (none: the test's). -1 when it cannot be started.
    pid_t start_tool(const std::string& name, bool debug, const fs::path& err = {}, const fs::path& out = {}) {
        const std::string rwdsite = std::string(RWD_STAGE_DIR) + "/bin/rwdsite";
        const std::string program = std::string(RWD_STAGE_DIR) + "/bin/" + name;
        std::vector<std::string> args{rwdsite, "exec", "NT1", "--", program};
        if (debug) args.push_back("-debug");
        std::vector<char*> argv;
        // Takes pointers into the strings of args, so args must be complete by now: a later
        // push_back could move the strings and leave argv dangling.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // O_TRUNC makes the file hold this run's output alone, even when a test reuses the same
        // path for several runs.
        if (!err.empty()) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!out.empty()) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // HelpDeploy looks for Rwd.hlp in its current folder, hence C:\Work. File actions run in
        // the order they were added, so the output files are opened before the folder changes.
        posix_spawn_file_actions_addchdir_np(&fa, (c_ / "Work").c_str());
        pid_t pid = 0;
        // posix_spawn returns an error number instead of setting errno; 0 is success.
        const bool started = posix_spawn(&pid, rwdsite.c_str(), &fa, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        return started ? pid : -1;
    }
    // Blocks until the process ends and reaps it, so it can be called once per pid. A pid of -1
    // from start_tool, or an end by signal, gives -1, which no normal exit code can equal.
    static int exit_status(pid_t pid) {
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Runs a staged tool on NT1 with C:\Work as its current folder.
    ToolRun tool(const std::string& name, bool debug) {
        const fs::path err = site_.dir() / "err.txt", out = site_.dir() / "out.txt";
        ToolRun r;
        // The wait comes before the two reads, so both files are complete when they are read.
        r.status = exit_status(start_tool(name, debug, err, out));
        r.err = slurp(err);
        r.out = slurp(out);
        return r;
    }
    void set_dword(const char* key, const char* value, DWORD v) {
        HKEY k = nullptr;
        // Opens the key or creates it, so tests need not prepare it. A failed ASSERT leaves this
        // helper but not the calling test.
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
        RegSetValueEx(k, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        RegCloseKey(k);
    }
    void set_text(const char* key, const char* value, const std::string& text) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
        // The size includes the terminating NUL, as REG_SZ data should.
        RegSetValueEx(k, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
        RegCloseKey(k);
    }
    // Returns the raw bytes of the value, whatever its type: a DWORD 4 comes back as "\4\0\0\0"
    // and a string with its closing NUL. The two marker texts keep a missing key and a missing
    // value apart in a failure message.
    std::string text(const char* key, const char* value) {
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
        char buf[256];
        DWORD size = sizeof buf;
        const LONG rc = RegQueryValueEx(k, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS ? std::string(buf, size) : "<no value>";
    }
    TempSite site_;
    fs::path c_;
};

TEST_F(Fixups, RefcountFixWithoutTheVersionComponentChangesNothing) {
    const char* shared = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
    // A known start value, so that an unwanted increment would show as 4.
    set_dword(shared, "C:\\DMI\\BIN\\WSSVP.DLL", 3);
    ToolRun r = tool("RefcountFix", true);
    ASSERT_EQ(r.status, 0) << r.err;
    // Without the CI key the tool stops at its first gate, so the log holds this one line and no
    // version line.
    EXPECT_EQ(slurp(c_ / "RefcountFix.log"),
              "DEBUG: RWD CI is NOI installed\r\n");
    set_dword("SOFTWARE\\Orvik\\Rackwarden\\CI", "SuccessFull", 1);
    r = tool("RefcountFix", true);
    // The service layer cannot be reached: the last line names no release, with its tab.
    EXPECT_EQ(slurp(c_ / "RefcountFix.log"),
              "DEBUG: RWD CI is installed\r\nDEBUG: No TU for\tCI has been installed on this machine\r\n");
    // The explicit length 4 is needed, since a plain literal would end at its first zero byte.
    EXPECT_EQ(text(shared, "C:\\DMI\\BIN\\WSSVP.DLL"), std::string("\3\0\0\0", 4));
    EXPECT_EQ(r.err, "");  // no boxes

    // The log cannot be written: each debug line becomes a box.
    ASSERT_TRUE(SetFileAttributes("C:\\RefcountFix.log", FILE_ATTRIBUTE_READONLY));
    // CREATE_ALWAYS fails on a read-only file, so the tool runs without a log handle. Its boxes
    // then appear on standard error, where they can be checked.
    r = tool("RefcountFix", true);
    EXPECT_NE(r.err.find("rwd ui: message box \"DEBUG\": \"DEBUG: RWD CI is installed\" [OK]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"DEBUG: No TU for\tCI has been installed on this machine\""), std::string::npos) << r.err;
    // Without -debug: no log, no boxes.
    r = tool("RefcountFix", false);
    // The log is still read-only here, but without -debug the tool never tries to open it.
    EXPECT_EQ(r.err, "");
}

// The version component on NT1's own service layer decides: 1.6.0 takes the fix, every run raises
// the thirteen shared counts by one; 1.6.1 and 2.0.0 change nothing.
TEST_F(Fixups, RefcountFixRaisesTheSharedCountsOfVersion160) {
    const char* shared = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
    set_dword("SOFTWARE\\Orvik\\Rackwarden\\CI", "SuccessFull", 1);
    // One file starts with a count of 3 and the others have none, which covers both raising a
    // count and creating one.
    set_dword(shared, "C:\\DMI\\BIN\\WSSVP.DLL", 3);
    ::setenv("WIN32DMIPATH", "C:\\DMI", 1);
    // Runs dmictl inside NT1, so it talks to the same service layer that RefcountFix will read the
    // version from.
    auto dmictl = [&](std::vector<std::string> args) {
        std::vector<std::string> all{"exec", "NT1", "--", std::string(RWD_STAGE_DIR) + "/bin/dmictl"};
        all.insert(all.end(), args.begin(), args.end());
        return dmispd_test::run_tool(site_.dir(), "rwdsite", all);
    };
    // Writes the wanted version into a copy of the shipped MIF and installs that copy in place of
    // the component now registered. Needs dmispd to be running.
    auto install = [&](const char* major, const char* minor, const char* release) {
        std::ifstream in(std::string(RWD_SOURCE_DIR) + "/data/setup/rwd_version.mif");
        std::string mif((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::pair<const char*, const char*> fields[] = {
            {"\"Major Version\"", major}, {"\"Minor Version\"", minor}, {"\"Revision\"", release}};
        for (const auto& [name, value] : fields) {
            // Finds the field's name, then the next Value = " after it. That text is 9 characters
            // long, so v is the first character inside the quotes, and the replacement runs up to
            // the closing quote.
            const size_t v = mif.find("Value = \"", mif.find(name)) + 9;
            mif.replace(v, mif.find('"', v) - v, value);
        }
        // The result is ignored because on the first call there may be nothing to remove.
        dmictl({"remove", "Orvik Corporation - RWD Version Information"});
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before dmictl reads it.
        std::ofstream(site_.dir() / "version.mif", std::ios::trunc) << mif;
        const auto r = dmictl({"install", (site_.dir() / "version.mif").string()});
        ASSERT_EQ(r.status, 0) << r.err;
    };
    // The service goes on running after run_tool returns; the end of the test stops it by its pid.
    const auto started = dmispd_test::run_tool(site_.dir(), "dmispd", {"--machine", "NT1"});
    ASSERT_EQ(started.status, 0) << started.err;

    install("1", "6", "0");
    ToolRun r = tool("RefcountFix", true);
    ASSERT_EQ(r.status, 0) << r.err;
    // 3 + 1: the stored count is raised, not replaced.
    EXPECT_EQ(text(shared, "C:\\DMI\\BIN\\WSSVP.DLL"), std::string("\4\0\0\0", 4));
    EXPECT_EQ(text(shared, "C:\\DMI\\BIN\\TIRPC.DLL"), std::string("\1\0\0\0", 4));  // a missing count starts at 1
    const std::string log = slurp(c_ / "RefcountFix.log");
    EXPECT_NE(log.find("DEBUG: No TU for\tCI has been installed on this machine (TU 0)\r\nDEBUG: Applying CI Fixes\r\n"),
              std::string::npos) << log;
    // The tool keeps no record of earlier runs, so a second run raises the count again, from 4 to
    // 5; -debug makes no difference to the work.
    r = tool("RefcountFix", false);
    EXPECT_EQ(text(shared, "C:\\DMI\\BIN\\WSSVP.DLL"), std::string("\5\0\0\0", 4));

    for (const char* version : {"1.6.1", "2.0.0"}) {
        // The first digit picks the three parts: '1' gives 1, 6, 1 and anything else gives 2, 0,
        // 0.
        install(version[0] == '1' ? "1" : "2", version[0] == '1' ? "6" : "0", version[0] == '1' ? "1" : "0");
        r = tool("RefcountFix", true);
        // Still the 5 left by the second 1.6.0 run.
        EXPECT_EQ(text(shared, "C:\\DMI\\BIN\\WSSVP.DLL"), std::string("\5\0\0\0", 4)) << version;
        const std::string last = slurp(c_ / "RefcountFix.log");
        // The expected last line is 56 bytes with its tab and "\r\n". The size is tested first
        // because size() - 56 would wrap around on a shorter log. The 1.6.0 form ends in "(TU 0)"
        // and so cannot match.
        EXPECT_TRUE(last.size() >= 56 && last.compare(last.size() - 56, 56,
                    "DEBUG: No TU for\tCI has been installed on this machine\r\n") == 0) << version << ": " << last;
    }
    ::unsetenv("WIN32DMIPATH");
    // Stops the service and waits for it before the fixture takes the site down.
    EXPECT_TRUE(dmispd_test::signal_and_wait(dmispd_test::pid_of(site_.machine("NT1")), SIGTERM));
}

// Without -debug each tool still ends with a line that says what it did or why it did nothing.
TEST_F(Fixups, EachRunEndsWithWhatItDidOrWhyNot) {
    const char* versions = "SOFTWARE\\Orvik\\Corvane\\Install\\Versions";
    const char* launch = "SOFTWARE\\Orvik\\Corvane\\Management Console\\Launch Guids\\{5cde3320-8928-11d1-86ce-00a0c91abc89}";
    // The cases share one machine and run in order: each `before` adds only what its step needs on
    // top of what earlier cases left. The second RefcountFix case passes the CI gate and then
    // stops at the version; the HelpDeploy cases get one condition further each time. Moving a
    // case changes what it tests.
    const struct {
        const char* tool;
        std::function<void()> before;
        std::string line;
    } cases[] = {
        {"RefcountFix", [] {}, "RefcountFix: nothing done: the agent (RWD CI) is not installed on this machine\n"},
        {"RefcountFix", [&] { set_dword("SOFTWARE\\Orvik\\Rackwarden\\CI", "SuccessFull", 1); },
         "RefcountFix: nothing done: the agent's version is not 1.6 without a maintenance release\n"},
        {"HelpDeploy", [] {},
         "HelpDeploy: nothing done: CVHK 6 is not installed (Cannot retrieve registry entry SOFTWARE\\Orvik\\Corvane\\"
         "Install\\Versions)\n"},
        {"HelpDeploy",
         [&] {
             // 600 stands for version 6.0; HelpDeployCases shows 550 being turned away as lower
             // than 6.0.
             set_dword(versions, "CVConsole", 600);
             fs::create_directories(c_ / "CVHK");
             set_text("SOFTWARE\\Orvik\\Corvane\\Install\\Components", "HKConsole", "C:\\CVHK");
         },
         "HelpDeploy: nothing done: RWD is not installed or not plugged into CVHK\n"},
        {"HelpDeploy",
         [&] {
             // The launch key needs no values; its existence is enough for HelpDeploy to go on to
             // the copy.
             HKEY k = nullptr;
             ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, launch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                       ERROR_SUCCESS);
             RegCloseKey(k);
             std::ofstream(c_ / "Work" / "Rwd.hlp") << "help";
         },
         "HelpDeploy: Rwd.hlp named in the launch entry and C:\\Work\\Rwd.hlp copied into C:\\CVHK\\Rwd.hlp\n"},
    };
    for (const auto& c : cases) {
        // Adds the expected line to a failure message, which would otherwise not say which case
        // failed.
        SCOPED_TRACE(c.line);
        c.before();
        const ToolRun r = tool(c.tool, false);
        EXPECT_EQ(r.status, 0);
        // Compares the whole of standard output, so an extra line would fail the test as well.
        EXPECT_EQ(r.out, c.line);
        EXPECT_EQ(r.err, "");  // no box
    }
}

// Walks HelpDeploy through its checks on one machine: version too low, target not a directory,
// launch key missing, source file missing, and at last a successful copy. Each step repairs the
// condition that stopped the one before, so the order matters.
TEST_F(Fixups, HelpDeployCases) {
    const char* versions = "SOFTWARE\\Orvik\\Corvane\\Install\\Versions";
    const char* components = "SOFTWARE\\Orvik\\Corvane\\Install\\Components";
    const char* launch = "SOFTWARE\\Orvik\\Corvane\\Management Console\\Launch Guids\\{5cde3320-8928-11d1-86ce-00a0c91abc89}";
    set_dword(versions, "CVConsole", 550);
    ToolRun r = tool("HelpDeploy", true);
    // HelpDeploy's debug lines appear as boxes, so they are looked for on standard error and not
    // in a log.
    EXPECT_NE(r.err.find("\"DEBUG\": \"DEBUG: CVHK 6 is not installed (Version is < 6.0)\""), std::string::npos) << r.err;

    set_dword(versions, "CVConsole", 600);
    // A plain file where the directory should be: the path exists, yet must be refused.
    std::ofstream(c_ / "CVHK") << "a file";
    set_text(components, "HKConsole", "C:\\CVHK");
    // Run without -debug to show that errors raise a box regardless of the switch.
    r = tool("HelpDeploy", false);
    EXPECT_NE(r.err.find("\"ERROR\": \"ERROR: Invalid CVHK directory (C:\\CVHK) -> NOT a directory\""), std::string::npos)
        << r.err;

    // The file has to go first, since create_directories cannot make a directory over it.
    fs::remove(c_ / "CVHK");
    fs::create_directories(c_ / "CVHK");
    r = tool("HelpDeploy", true);
    EXPECT_NE(r.err.find("\"DEBUG: RWD is not installed or not plugged into CVHK\""), std::string::npos) << r.err;

    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, launch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
    r = tool("HelpDeploy", false);  // no Rwd.hlp here: HelpFile is written all the same
    // Eight bytes: the seven characters of the name and the closing NUL. The entry is written
    // although the copy fails afterwards.
    EXPECT_EQ(text(launch, "HelpFile"), std::string("Rwd.hlp\0", 8));
    EXPECT_NE(r.err.find("\"ERROR: Unable to copy C:\\Work\\Rwd.hlp into C:\\CVHK\\Rwd.hlp\""), std::string::npos) << r.err;

    // An older copy is already in the target, so the next run proves that the copy overwrites.
    std::ofstream(c_ / "CVHK" / "Rwd.hlp") << "old help";
    std::ofstream(c_ / "Work" / "Rwd.hlp") << "new help";
    r = tool("HelpDeploy", true);
    EXPECT_EQ(slurp(c_ / "CVHK" / "Rwd.hlp"), "new help");
    EXPECT_NE(r.err.find("\"DEBUG: C:\\Work\\Rwd.hlp was copied SUCCESSFULLY into C:\\CVHK\\Rwd.hlp\""), std::string::npos)
        << r.err;
}

}  // namespace

namespace {

// The tool waits for the machine's fix-up mutex: held here while the tool starts, the registry is
// changed before it is let go, and the tool sees the change.
TEST_F(Fixups, TheToolsWaitForTheMachinesFixMutex) {
    // TRUE makes this thread the owner at once. The name must equal kFixMutex in skeleton.h, or
    // the tool would wait for a different mutex and nothing would hold it back.
    HANDLE m = CreateMutex(nullptr, TRUE, "Orvik Rackwarden Maintenance Release Special Fix Mutex");
    ASSERT_NE(m, nullptr);
    const pid_t pid = start_tool("RefcountFix", true);
    ASSERT_GT(pid, 0);
    // Must come before ReleaseMutex: the tool reads this value only after it has taken the mutex,
    // so its log shows whether it waited.
    set_dword("SOFTWARE\\Orvik\\Rackwarden\\CI", "SuccessFull", 1);
    ASSERT_TRUE(ReleaseMutex(m));
    // Waits for the tool to end, so that the log is finished before it is read.
    exit_status(pid);
    CloseHandle(m);
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // version line that follows is left open.
    EXPECT_EQ(slurp(c_ / "RefcountFix.log").rfind("DEBUG: RWD CI is installed\r\n", 0), 0u) << slurp(c_ / "RefcountFix.log");
}

}  // namespace

namespace {

// One line of the platform's trace of machine-wide mutexes (RWD_SYNC_TRACE).
struct TraceLine {
    // The fields are in the order of the line: time in milliseconds, process id, program, event,
    // and then the mutex name, which may contain spaces and is empty for events such as "end".
    uint64_t ms = 0;
    long pid = 0;
    std::string program, event, name;
};

std::vector<TraceLine> read_trace(const fs::path& p) {
    std::vector<TraceLine> out;
    std::istringstream in(slurp(p));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        TraceLine t;
        // Skips a line with fewer than four fields, for instance one that is still being written;
        // wait_for_trace reads the file again after the next change.
        if (!(f >> t.ms >> t.pid >> t.program >> t.event)) continue;
        // Takes the rest of the line because the mutex name has spaces in it. On a line without a
        // name nothing is left to read and t.name stays empty.
        std::getline(f >> std::ws, t.name);
        out.push_back(std::move(t));
    }
    return out;
}

// Blocks until `done` holds for the trace, woken by each change of the file; false when `limit` of
// real time passed first.
bool wait_for_trace(const fs::path& p, const std::function<bool(const std::vector<TraceLine>&)>& done,
                    std::chrono::milliseconds limit) {
    // The watch is set before the first read of the trace. A change that falls between a read and
    // the poll stays queued on fd and makes poll return at once, so none is missed. The file must
    // already exist, or the watch fails and the result is false.
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, p.c_str(), IN_MODIFY) < 0) return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    bool ok = false;
    // The condition is tested before the time limit, so a trace that already satisfies it succeeds
    // even with no time left.
    while (!(ok = done(read_trace(p)))) {
        // Worked out anew on each pass, so that many small changes cannot stretch the total wait
        // beyond the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            // Empties the event queue; left unread, the events would make every later poll return
            // immediately and the loop would spin. Their content does not matter, as the whole
            // trace is read again.
            [[maybe_unused]] ssize_t n = ::read(fd, events, sizeof events);
        }
    }
    ::close(fd);
    return ok;
}

// Two RefcountFix and a HelpDeploy started together on NT1 run one after another. The platform's
// trace of the machine's mutexes shows all three waiting while this test holds the fix-up mutex;
// once it is let go, each tool's span from taking it to giving it back ends before the next begins,
// in the order the lines were written and on the clock.
TEST_F(Fixups, TwoRefcountFixAndAHelpDeployStartedTogetherTakeTurns) {
    const std::string fix_mutex = "Orvik Rackwarden Maintenance Release Special Fix Mutex";
    set_dword("SOFTWARE\\Orvik\\Rackwarden\\CI", "SuccessFull", 1);
    const fs::path trace = site_.dir() / "sync.trace";
    // Creates the empty trace file, which inotify needs before it can watch it.
    std::ofstream(trace).close();
    // Taken before any tool starts, so that none of the three can finish before the others are
    // waiting.
    HANDLE m = CreateMutex(nullptr, TRUE, fix_mutex.c_str());
    ASSERT_NE(m, nullptr);
    ::setenv("RWD_SYNC_TRACE", trace.c_str(), 1);  // for the tools: this process started without it
    std::vector<pid_t> pids;
    for (const char* name : {"RefcountFix", "RefcountFix", "HelpDeploy"}) {
        // The running number keeps the error files apart: RefcountFix0.err, RefcountFix1.err and
        // HelpDeploy2.err.
        pids.push_back(start_tool(name, true, site_.dir() / (name + std::to_string(pids.size()) + ".err")));
    }
    ::unsetenv("RWD_SYNC_TRACE");
    // Other programs may write to the same trace; only the lines of the tools count here.
    const auto is_tool = [](const TraceLine& l) { return l.program == "RefcountFix" || l.program == "HelpDeploy"; };
    // Until all three wait, or all three have ended (then they did not wait for it).
    const auto count = [&](const std::vector<TraceLine>& lines, const char* event, const std::string& name) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const TraceLine& l) { return is_tool(l) && l.event == event && l.name == name; });
    };
    bool all_waited = false;
    wait_for_trace(trace, [&](const std::vector<TraceLine>& lines) {
        all_waited = count(lines, "wait", fix_mutex) == 3;
        // Three "end" lines mean that no tool is left to wait, so the test fails soon instead of
        // using up the 30 seconds.
        return all_waited || count(lines, "end", "") == 3;
    }, std::chrono::seconds(30));
    ASSERT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
    // Reaps all three before the trace is read for the last time, so their "end" lines are in it,
    // and before the assertion on all_waited, so a failure there leaves no process behind.
    for (pid_t pid : pids) EXPECT_EQ(exit_status(pid), 0);
    const std::string text = slurp(trace);
    ASSERT_TRUE(all_waited) << "the tools did not all wait for the fix-up mutex:\n" << text;

    // Each tool process in the file's order: start, wait, take, release, end.
    struct Life {
        std::string program;
        std::vector<std::string> events;
        // Time of each event by name; the order of events is kept separately in `events`.
        std::map<std::string, uint64_t> at;
    };
    std::map<long, Life> lives;
    // Process id of the tool that has the mutex at this point of the trace; 0 means none.
    long holder = 0;
    for (const TraceLine& l : read_trace(trace)) {
        // Keeps lines about the fix-up mutex and lines with no name, which are the start and end
        // of a process; other mutexes would upset the expected event list.
        if (!is_tool(l) || (!l.name.empty() && l.name != fix_mutex)) continue;
        Life& life = lives[l.pid];
        life.program = l.program;
        life.events.push_back(l.event);
        life.at[l.event] = l.ms;
        if (l.event == "take") {
            // Checks the turns by the order of lines alone, which also works when several events
            // share one millisecond.
            EXPECT_EQ(holder, 0) << l.pid << " took the fix-up mutex while " << holder << " held it:\n" << text;
            holder = l.pid;
        } else if (l.event == "release") {
            EXPECT_EQ(holder, l.pid) << text;
            holder = 0;
        }
    }
    ASSERT_EQ(lives.size(), 3u) << text;
    std::vector<std::pair<uint64_t, uint64_t>> held;
    std::multiset<std::string> programs;
    for (const auto& [pid, life] : lives) {
        programs.insert(life.program);
        EXPECT_EQ(life.events, (std::vector<std::string>{"start", "wait", "take", "release", "end"})) << pid << ":\n" << text;
        EXPECT_LE(life.at.at("start"), life.at.at("take"));
        EXPECT_LE(life.at.at("release"), life.at.at("end"));
        held.emplace_back(life.at.at("take"), life.at.at("release"));
    }
    // A multiset, because lives is sorted by process id and the order of the programs is not
    // fixed.
    EXPECT_EQ(programs, (std::multiset<std::string>{"HelpDeploy", "RefcountFix", "RefcountFix"}));
    // Sorts by the time of taking, since the spans were collected by process id.
    std::sort(held.begin(), held.end());
    // After the sort, comparing neighbours is enough. Equal times pass: spans 100 to 120 and 120
    // to 135 do not overlap, as the clock only resolves milliseconds.
    for (size_t i = 1; i < held.size(); ++i) {
        EXPECT_LE(held[i - 1].second, held[i].first) << "held spans overlap on the clock:\n" << text;
    }
}

}  // namespace
