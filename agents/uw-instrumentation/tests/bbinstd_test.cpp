// bbinstd as a real process beside a real dmispd: start-up results with their log lines, the
// component installed on first start only, the registration withdrawn by SIGTERM and by a kill.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "dmispd_helpers.h"

namespace {

using namespace dmispd_test;

class Bbinstd : public TwoMachines {
protected:
    Bbinstd() {
        // The daemon's background half becomes our child, so that its exit status can be read.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const auto server = machine("SERVER");
        fs::create_directories(server.fs() / "usr" / "lib" / "dmi");
        fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "basebrd.mif",
                      server.fs() / "usr" / "lib" / "dmi" / "basebrd.mif");
        set_setting("SERVER", "probeio_scenario",
                    (fs::path(RWD_SOURCE_DIR) / "data" / "probeio" / "baseboard.scn").string());
    }

    fs::path log() const { return machine("SERVER").log() / "syslog"; }

    // Starts bbinstd on SERVER; returns the pid of its background half (0 when it did not fork).
    pid_t start_bbinstd(const std::string& uxdmipath) {
        std::string path = std::string(RWD_STAGE_DIR) + "/bin/bbinstd";
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            std::string_view v(*e);
            if (v.rfind("RWD_MACHINE=", 0) == 0 || v.rfind("UXDMIPATH=", 0) == 0) continue;
            env_text.emplace_back(v);
        }
        env_text.push_back("RWD_MACHINE=SERVER");
        env_text.push_back("UXDMIPATH=" + uxdmipath);
        env_text.push_back("RWD_BBINSTD_EVENT_PASS_MS=20");  // the event thread's pause, shortened
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {path.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return 0;
        int status = 0;
        ::waitpid(pid, &status, 0);  // the foreground half exits 0 at once
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The background half: the one child left.
        return pid;
    }

    // Waits (on file events, bounded) until the log holds `text` `count` times.
    bool wait_log(const std::string& text, int count = 1) { return wait_for_text(log(), text, count); }

    // Waits for any child of ours (the daemon's background half) to end; its exit status.
    int reap() {
        int status = 0;
        const pid_t p = ::waitpid(-1, &status, 0);
        return p > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t daemon_pid() {
        std::ifstream in(machine("SERVER").run() / "bbinstd.pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    std::string component_id(const std::string& name) {
        ToolRun r = dmictl({"-m", "SERVER", "components"});
        const size_t p = r.out.find("\t" + name);
        if (p == std::string::npos) return "0";
        const size_t b = r.out.rfind('\n', p);
        return r.out.substr(b == std::string::npos ? 0 : b + 1, p - (b == std::string::npos ? 0 : b + 1));
    }

    int count_components(const std::string& name) {
        ToolRun r = dmictl({"-m", "SERVER", "components"});
        int n = 0;
        for (size_t p = r.out.find(name); p != std::string::npos; p = r.out.find(name, p + 1)) ++n;
        return n;
    }
};

TEST_F(Bbinstd, StartsInstallsOnceAndStopsOnTerm) {
    start_ok("SERVER");
    // A relative UXDMIPATH names no MIF: the install fails, with its line and its status.
    start_bbinstd("usr/lib/dmi");
    EXPECT_EQ(reap(), 3);
    EXPECT_TRUE(wait_log("\terr\tFailed to install MIF "));
    EXPECT_TRUE(wait_log("\terr\tShutting Down"));
    EXPECT_EQ(count_components("Orvik Corporation, Baseboard"), 0);

    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("\tOrvik Rackwarden \tinfo\tUp and Running ")) << slurp(log());
    EXPECT_EQ(count_components("Orvik Corporation, Baseboard"), 1);
    const std::string comp = component_id("Orvik Corporation, Baseboard");
    // Over TCP from the console: the probe rows with live readings, their FRU and state rows.
    ToolRun probes = dmictl({"-m", "SERVER", "rows", comp, "10"});
    EXPECT_EQ(probes.status, 0) << probes.err;
    EXPECT_NE(probes.out.find("Baseboard 12V"), std::string::npos) << probes.out;
    EXPECT_NE(probes.out.find("Processor 1 Vcore"), std::string::npos) << probes.out;
    EXPECT_NE(probes.out.find("12050"), std::string::npos) << probes.out;
    ToolRun temps = dmictl({"-m", "SERVER", "rows", comp, "12"});
    EXPECT_NE(temps.out.find("Processor 1 Temp"), std::string::npos) << temps.out;
    ToolRun frus = dmictl({"-m", "SERVER", "rows", comp, "20"});
    EXPECT_NE(frus.out.find("BB2-100"), std::string::npos) << frus.out;          // the probe's unit
    EXPECT_NE(frus.out.find("Memory module 0"), std::string::npos) << frus.out;  // an inventory item
    EXPECT_NE(frus.out.find("Unknown"), std::string::npos) << frus.out;          // a probe without FRU data
    ToolRun states = dmictl({"-m", "SERVER", "rows", comp, "21"});
    EXPECT_EQ(states.status, 0) << states.err;
    EXPECT_FALSE(states.out.empty());

    // Locally on the server: a threshold set reaches the module.
    site_.use_machine("SERVER");
    ToolRun set = dmictl({"set", comp, "10", "14", "12900", "1=1"});
    EXPECT_EQ(set.status, 0) << set.err;
    ToolRun get = dmictl({"get", comp, "10", "14", "1=1"});
    EXPECT_NE(get.out.find("12900"), std::string::npos) << get.out << get.err;
    ToolRun ctl = run_tool(site_.dir(), "probeioctl", {"get threshold voltage 1 1", "reading voltage 1 12300"});
    EXPECT_EQ(ctl.out, "ok 12900\nok\n") << ctl.err;
    ToolRun moved = dmictl({"get", comp, "10", "5", "1=1"});
    EXPECT_NE(moved.out.find("12300"), std::string::npos) << moved.out;
    // Across the upper critical threshold: the event thread sees it, the row's status and its
    // Operational State row follow.
    ToolRun up = run_tool(site_.dir(), "probeioctl", {"reading voltage 1 13100"});
    EXPECT_EQ(up.out, "ok event offset=9\n");
    std::string status;
    for (int i = 0; i < 500 && status.find('5') == std::string::npos; ++i)
        status = dmictl({"get", comp, "10", "4", "1=1"}).out;
    EXPECT_NE(status.find('5'), std::string::npos) << status;
    EXPECT_NE(dmictl({"get", comp, "21", "8", "1=1"}).out.find('1'), std::string::npos);  // major count
    EXPECT_NE(dmictl({"get", comp, "21", "10", "1=1"}).out.find('5'), std::string::npos);
    EXPECT_EQ(slurp(log()).find("DmiOriginateEvent"), std::string::npos);  // the provider took the event
    site_.use_machine("CONSOLE");
    const pid_t pid = daemon_pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(reap(), 0);
    EXPECT_TRUE(wait_log("\terr\tMain: caught signal 15"));
    EXPECT_TRUE(wait_log("\terr\tShutting Down", 2));
    EXPECT_FALSE(fs::exists(machine("SERVER").run() / "bbinstd.pid"));

    // A second start finds the component installed: not installed again.
    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("Up and Running ", 2));
    EXPECT_EQ(count_components("Orvik Corporation, Baseboard"), 1);
    // A second daemon on the same machine is refused.
    start_bbinstd("/usr/lib/dmi");
    EXPECT_EQ(reap(), 1);
    ::kill(daemon_pid(), SIGKILL);
    EXPECT_EQ(reap(), -1);
    // Killed: its registration went with its connection; the provider answers the probe group from
    // its own (empty) rows, and a new daemon serves again.
    EXPECT_EQ(dmictl({"-m", "SERVER", "rows", comp, "10"}).out.find("Baseboard 12V"), std::string::npos);
    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("Up and Running ", 3));
    EXPECT_NE(dmictl({"-m", "SERVER", "rows", comp, "10"}).out.find("Baseboard 12V"), std::string::npos);
    ::kill(daemon_pid(), SIGTERM);
    EXPECT_EQ(reap(), 0);
}

// Without a provider the start-up cannot check the component: errStat 3 with its line.
TEST_F(Bbinstd, WithoutAProviderTheStartUpFails) {
    start_bbinstd("/usr/lib/dmi");
    EXPECT_EQ(reap(), 3);
    EXPECT_TRUE(wait_log("Failed to install MIF "));
}

}  // namespace
