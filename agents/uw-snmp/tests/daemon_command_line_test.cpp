// The command lines of the UnixWare agent daemons (bbinstd, dmimibd, dmialertd) as real processes:
// --help, a wrong argument and the reasons a start is refused are said by the starter, before the
// daemon detaches, and start nothing; --foreground serves in the calling process; a second copy is
// refused.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "dmispd_helpers.h"
#include "peers_file.h"
#include "smux/testing/snmpd_fixture.h"

namespace {

using namespace dmispd_test;

class DaemonCommandLine : public TwoMachines {
protected:
    void SetUp() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // a detached half becomes our child
        site_.use_machine("SERVER");
        const auto m = machine("SERVER");
        write_peers_file(m.fs());
        std::ofstream(m.fs() / "tmp" / "snmpd.pid") << "1\n";  // snmpd "runs"; its SMUX port does not answer
        fs::create_directories(m.fs() / "usr" / "lib" / "dmi");
        fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "basebrd.mif", m.fs() / "usr" / "lib" / "dmi" / "basebrd.mif");
        ::setenv("UXDMIPATH", "/usr/lib/dmi", 1);
        ::setenv("RWD_SMUX_AGENT", (m.address + ":1").c_str(), 1);
    }
    void TearDown() override {
        for (const char* d : {"dmimibd", "dmialertd", "bbinstd"})
            if (const pid_t pid = pid_in(d); pid > 0) signal_and_wait(pid, SIGKILL);
        ::unsetenv("UXDMIPATH");
        ::unsetenv("RWD_SMUX_AGENT");
        for (const char* e : {"RWD_DMIMIBD_PID_POLL_MS", "RWD_DMIMIBD_REOPEN_MS", "RWD_DMIALERTD_PID_POLL_MS",
                              "RWD_DMIALERTD_REOPEN_MS"})
            ::unsetenv(e);
    }
    pid_t pid_in(const std::string& daemon) const {
        std::ifstream in(machine("SERVER").run() / (daemon + ".pid"));
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
};

// The table of the closing note: each daemon's answer to --help, -h and wrong arguments; none of
// them starts anything (no pid file, no log line, no process left).
TEST_F(DaemonCommandLine, HelpAndWrongArgumentsStartNothing) {
    start_ok("SERVER");
    struct Case {
        std::vector<std::string> args;
        int status;
        bool on_stdout;
        std::string first_line;  // PROG stands for the program's name
    } cases[] = {
        {{"--help"}, 0, true, "usage: PROG "},
        {{"-h"}, 0, true, "usage: PROG "},
        {{"--fooreground"}, 2, false, "PROG: unknown argument '--fooreground' (PROG --help lists the arguments)\n"},
        {{"--foreground", "extra"}, 2, false, "PROG: unknown argument 'extra' (PROG --help lists the arguments)\n"},
    };
    for (const std::string program : {"bbinstd", "dmimibd", "dmialertd"}) {
        for (const Case& c : cases) {
            const ToolRun r = run_tool(site_.dir(), program, c.args);
            std::string want = c.first_line;
            for (size_t p; (p = want.find("PROG")) != std::string::npos;) want.replace(p, 4, program);
            SCOPED_TRACE(program + " " + c.args[0]);
            EXPECT_EQ(r.status, c.status);
            const std::string& shown = c.on_stdout ? r.out : r.err;
            EXPECT_EQ(shown.rfind(want, 0), 0u) << shown;
            EXPECT_EQ(c.on_stdout ? r.err : r.out, "");
            if (c.status == 2) {
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            }
            EXPECT_FALSE(fs::exists(machine("SERVER").run() / (program + ".pid")));
        }
        if (program != "bbinstd") {
            EXPECT_NE(run_tool(site_.dir(), program, {"--help"}).out.find("--foreground"), std::string::npos);
        }
    }
    EXPECT_EQ(slurp(machine("SERVER").log() / "syslog").find("Up and Running"), std::string::npos);
}

// Without a provider each start is refused by the starter with the reason; a second copy of a
// subagent is refused with the first one's pid.
TEST_F(DaemonCommandLine, RefusedStartsSayWhyBeforeDetaching) {
    for (const std::string program : {"bbinstd", "dmimibd", "dmialertd"}) {
        const ToolRun r = run_tool(site_.dir(), program, {});
        EXPECT_EQ(r.status, program == "bbinstd" ? 3 : 1) << program;
        EXPECT_EQ(r.err, program + ": no DMI service provider runs on machine SERVER (start dmispd first)\n");
        EXPECT_EQ(pid_in(program), 0) << program;
    }
    // On a machine of another kind the baseboard daemon names the kind it serves.
    site_.use_machine("CONSOLE");
    const ToolRun nt = run_tool(site_.dir(), "bbinstd", {});
    site_.use_machine("SERVER");
    EXPECT_EQ(nt.status, 3);
    EXPECT_EQ(nt.err, "bbinstd: machine CONSOLE is not a UnixWare machine\n");
    start_ok("SERVER");
    for (const std::string program : {"dmimibd", "dmialertd"}) {
        const ToolRun first = run_tool(site_.dir(), program, {});
        ASSERT_EQ(first.status, 0) << first.err;
        const pid_t pid = pid_in(program);
        ASSERT_GT(pid, 0);
        const ToolRun second = run_tool(site_.dir(), program, {});
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.err, program + ": another " + program + " runs on machine SERVER (pid " + std::to_string(pid) + ")\n");
        EXPECT_EQ(pid_in(program), pid);  // the first one's pid file is untouched
        EXPECT_EQ(fs::status(machine("SERVER").run() / (program + ".pid")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(signal_and_wait(pid, SIGTERM));
    }
}

// A subagent that waits says so once, and again once it is served: snmpd's pid file not there yet
// (the starter says it too, before it detaches), then an agent that refuses the association, then
// Debian's snmpd at that address.
TEST_F(DaemonCommandLine, AWaitIsToldOnceAndItsEnd) {
    start_ok("SERVER");
    const auto m = machine("SERVER");
    const fs::path snmpd_pid = m.fs() / "tmp" / "snmpd.pid";
    fs::remove(snmpd_pid);
    const fs::path syslog = m.log() / "syslog";
    // snmpd comes up on a port of its own; its pid file is elsewhere until the test moves it.
    rwd::smux::testing::Snmpd snmpd(site_.dir() / "snmpd", m.address,
                                    std::vector<rwd::smux::testing::Snmpd::Peer>{{kIdentity, "s3cret"},
                                                                                 {kIdentity, "s3cret"}});
    const std::string refused = m.address + ":1";
    for (const std::string program : {"dmimibd", "dmialertd"}) {
        SCOPED_TRACE(program);
        const std::string upper = program == "dmimibd" ? "DMIMIBD" : "DMIALERTD";
        ::setenv(("RWD_" + upper + "_PID_POLL_MS").c_str(), "1000", 1);
        ::setenv(("RWD_" + upper + "_REOPEN_MS").c_str(), "100", 1);
        const std::string agent = program == "dmimibd" ? refused : snmpd.address() + ":" + std::to_string(snmpd.smux_port());
        ::setenv("RWD_SMUX_AGENT", agent.c_str(), 1);
        fs::remove(snmpd_pid);
        const size_t before = slurp(syslog).size();
        // Whether `text` comes into the log after this start (the lines of the program before stay).
        const auto logged = [&](const std::string& text) {
            const std::string earlier = slurp(syslog).substr(0, before);
            int n = 0;
            for (size_t p = earlier.find(text); p != std::string::npos; p = earlier.find(text, p + 1)) ++n;
            return wait_for_text(syslog, text, n + 1);
        };
        const ToolRun r = run_tool(site_.dir(), program, {});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, program + ": snmpd is not up (no pid file " + snmpd_pid.string() + "): " + program +
                             " waits for it (see the machine's system log)\n");
        ASSERT_TRUE(logged("\twaiting for snmpd: no pid file " + snmpd_pid.string() +
                                              " yet (20 more looks, 1 s apart)"));
        std::ofstream(snmpd_pid) << snmpd.pid() << "\n";
        if (program == "dmimibd") {
            // Nothing listens at port 1: the refusal is told once, whatever the tries that follow.
            const std::string waiting = "\twaiting for the SNMP agent (SMUX: connect " + refused +
                                        ": Connection refused); another try in 100 ms";
            ASSERT_TRUE(wait_for_text(syslog, waiting)) << slurp(syslog).substr(before);
            // Each try's own line; the wait line once (1 + 3).
            ASSERT_TRUE(wait_for_text(syslog, "Connection refused", 4)) << slurp(syslog).substr(before);
            const std::string said = slurp(syslog).substr(before);
            size_t n = 0;
            for (size_t p = said.find("\twaiting for "); p != std::string::npos; p = said.find("\twaiting for ", p + 1)) ++n;
            EXPECT_EQ(n, 2u) << said;
            EXPECT_EQ(said.find("served by"), std::string::npos) << said;
        } else {
            ASSERT_TRUE(logged("\tserved by the SNMP agent (SMUX association open)"))
                << slurp(syslog).substr(before);
        }
        const pid_t pid = pid_in(program);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(signal_and_wait(pid, SIGTERM));
    }
}

// --foreground: the calling process is the daemon (the pid file names it), and SIGTERM ends it with
// exit status 0.
TEST_F(DaemonCommandLine, ForegroundServesInTheCallingProcess) {
    start_ok("SERVER");
    for (const std::string program : {"dmimibd", "dmialertd", "bbinstd"}) {
        std::string path = std::string(RWD_STAGE_DIR) + "/bin/" + program;
        std::string flag = "--foreground";
        char* argv[] = {path.data(), flag.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        ASSERT_TRUE(eventually([&] { return pid_in(program) == pid; })) << program;
        if (program == "bbinstd") {
            ASSERT_TRUE(wait_for_text(machine("SERVER").log() / "syslog", "Up and Running "));
        }
        ::kill(pid, SIGTERM);
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program << " " << status;
    }
}

// A started daemon leaves its starter's standard streams: a starter piped into another program
// ends (the reader sees the end of the pipe once the starter has gone); its pid file is owner-only.
TEST_F(DaemonCommandLine, ADetachedDaemonLeavesItsStartersStreams) {
    start_ok("SERVER");
    for (const std::string program : {"bbinstd", "dmimibd", "dmialertd"}) {
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        std::string path = std::string(RWD_STAGE_DIR) + "/bin/" + program;
        char* argv[] = {path.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, out[1], 2);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program;
        pollfd p{out[0], POLLIN, 0};
        std::string said;
        char buf[256];
        bool ended = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ended && std::chrono::steady_clock::now() < until) {
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) ended = true;
            else said.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        EXPECT_TRUE(ended) << program << " keeps its starter's output open";
        EXPECT_EQ(said, "") << program;
        ASSERT_TRUE(eventually([&] { return pid_in(program) > 0; })) << program;
        EXPECT_EQ(fs::status(machine("SERVER").run() / (program + ".pid")).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << program;
        ASSERT_TRUE(signal_and_wait(pid_in(program), SIGTERM)) << program;
    }
}

}  // namespace
