// bbinstd as a real process beside a real dmispd: start-up results with their log lines, the
// component installed on first start only, the registration withdrawn by SIGTERM and by a kill.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <thread>

#include "dmispd_helpers.h"
#include "subscriber_process.h"

namespace {

using namespace dmispd_test;

class Bbinstd : public TwoMachines {
protected:
    Bbinstd() {
        // The daemon's background half becomes our child, so that its exit status can be read.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const auto server = machine("SERVER");
        fs::create_directories(server.fs() / "usr" / "lib" / "dmi");
        for (const char* mif : {"basebrd.mif", "bbinstdprst.mif"})
            fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / mif, server.fs() / "usr" / "lib" / "dmi" / mif);
        set_setting("SERVER", "probeio_scenario",
                    (fs::path(RWD_SOURCE_DIR) / "data" / "probeio" / "baseboard.scn").string());
    }

    fs::path log() const { return machine("SERVER").log() / "syslog"; }

    // Starts bbinstd on SERVER and waits for its foreground half, whose exit status (0 when it
    // detached) and standard error are kept in start_status_ and start_err_.
    // watchdog_stop_ms: the watchdog thread's last pause (the daemon's own default is 1000).
    void start_bbinstd(const std::string& uxdmipath, int watchdog_stop_ms = 20, bool expect_detached = true) {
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
        env_text.push_back("RWD_BBINSTD_WATCHDOG_STOP_MS=" + std::to_string(watchdog_stop_ms));
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {path.data(), nullptr};
        const fs::path err = site_.dir() / "bbinstd.err";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_EQ(rc, 0);
        int status = 0;
        ::waitpid(pid, &status, 0);  // the foreground half exits at once
        start_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        start_err_ = slurp(err);
        if (expect_detached) { EXPECT_EQ(start_status_, 0) << start_err_; }
    }
    int start_status_ = -1;
    std::string start_err_;

    // Waits (on file events, bounded) until the log holds `text` `count` times.
    bool wait_log(const std::string& text, int count = 1) { return wait_for_text(log(), text, count); }

    // Waits for a bbinstd child of ours (the daemon's background half) to end; its exit status.
    // Other orphans handed to us (a provider of an earlier test) are reaped on the way. A daemon
    // that has not ended within two minutes is reported (its log, where its threads wait) and
    // killed, so that the test fails at that step rather than at its time-out.
    int reap() {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::thread guard([&] {
            std::unique_lock lock(m);
            if (cv.wait_for(lock, std::chrono::minutes(2), [&] { return done; })) return;
            std::string where;
            for (pid_t p : bbinstd_children()) {
                std::error_code ec;
                for (const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(p) / "task", ec))
                    where += std::to_string(p) + "/" + t.path().filename().string() + " " + slurp(t.path() / "comm") +
                             "    waits in " + slurp(t.path() / "wchan") + "\n";
                ::kill(p, SIGKILL);
            }
            ADD_FAILURE() << "no bbinstd ended within two minutes; its threads:\n" << where << "its log:\n" << slurp(log());
        });
        int result = -1;
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) break;
            const std::string comm = slurp(fs::path("/proc") / std::to_string(info.si_pid) / "comm");
            int status = 0;
            ::waitpid(info.si_pid, &status, 0);
            if (comm.rfind("bbinstd", 0) != 0) continue;
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
        guard.join();
        return result;
    }

    // The bbinstd processes that are our children.
    static std::vector<pid_t> bbinstd_children() {
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = slurp(e.path() / "stat");
            const size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));  // ") S PPID"
            if (parent == ::getpid() && stat.compare(open + 1, 7, "bbinstd") == 0) found.push_back(std::stoi(name));
        }
        return found;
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

// The environment of a process that runs on the server machine.
std::vector<std::string> server_env() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("RWD_MACHINE=", 0) != 0) env.emplace_back(*e);
    env.push_back("RWD_MACHINE=SERVER");
    return env;
}

TEST_F(Bbinstd, StartsInstallsOnceAndStopsOnTerm) {
    start_ok("SERVER");
    // A relative UXDMIPATH names no MIF: the start is refused before the daemon detaches, with the
    // reason on standard error, the install's line in the log and its status.
    start_bbinstd("usr/lib/dmi", 20, false);
    EXPECT_EQ(start_status_, 3);
    EXPECT_EQ(start_err_, "bbinstd: UXDMIPATH \"usr/lib/dmi\" is not an absolute path of the machine: no MIF to install\n");
    EXPECT_TRUE(wait_log("\terr\tFailed to install MIF "));
    EXPECT_TRUE(wait_log("\terr\tShutting Down"));
    EXPECT_EQ(count_components("Orvik Corporation, Baseboard"), 0);

    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("\tOrvik Rackwarden \tinfo\tUp and Running ")) << slurp(log());
    EXPECT_EQ(count_components("Orvik Corporation, Baseboard"), 1);
    EXPECT_EQ(count_components("Orvik Corporation, BBINSTD Persistant Data"), 1);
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
    // Operational State row follow, and a subscriber of the server's provider for critical events
    // gets the indication: the EventGeneration row, then the probe row's key.
    wdmc_test::Subscriber critical(4096, std::stoi(comp), "||", 16, "rows", server_env());
    ASSERT_EQ(critical.next().rfind("ready ", 0), 0u);
    ToolRun up = run_tool(site_.dir(), "probeioctl", {"reading voltage 1 13100"});
    EXPECT_EQ(up.out, "ok event offset=9\n");
    const std::string status = read_until([&] { return dmictl({"get", comp, "10", "4", "1=1"}).out; }, "5");
    EXPECT_NE(status.find('5'), std::string::npos) << status;
    EXPECT_NE(dmictl({"get", comp, "21", "8", "1=1"}).out.find('1'), std::string::npos);  // major count
    EXPECT_NE(dmictl({"get", comp, "21", "10", "1=1"}).out.find('5'), std::string::npos);
    EXPECT_EQ(slurp(log()).find("DmiOriginateEvent"), std::string::npos);  // the provider took the event
    const std::string event = critical.next();
    EXPECT_EQ(event.rfind("event 4096 ", 0), 0u) << event;
    EXPECT_EQ(event.substr(event.size() - comp.size() - 3), comp + " 16") << event;
    EXPECT_EQ(critical.next(),
              "row 11 EventGeneration|DMTF^^Voltage Probe|001 [5=\"DMTF|Voltage Probe|001\"] 1=257 2=16 3=0 4=0 "
              "5=\"DMTF|Voltage Probe|001\" 6=0 7=0 9=1");
    EXPECT_EQ(critical.next(), "row 10 DMTF|Voltage Probe|001 [1=1] ");
    critical.finish();
    site_.use_machine("CONSOLE");
    const pid_t pid = daemon_pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(reap(), 0);
    EXPECT_TRUE(wait_log("\terr\tMain: caught signal 15"));
    EXPECT_TRUE(wait_log("\terr\tShutting Down", 2));
    EXPECT_FALSE(fs::exists(machine("SERVER").run() / "bbinstd.pid"));

    // A second start finds the component installed: not installed again. The threshold set before
    // (stored at the shutdown) is written to the module again, which started from its scenario.
    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("Up and Running ", 2));
    EXPECT_EQ(count_components("Orvik Corporation, Baseboard"), 1);
    EXPECT_EQ(count_components("Orvik Corporation, BBINSTD Persistant Data"), 1);
    EXPECT_NE(dmictl({"-m", "SERVER", "get", comp, "10", "14", "1=1"}).out.find("12900"), std::string::npos);
    // A second daemon on the same machine is refused.
    start_bbinstd("/usr/lib/dmi", 20, false);
    EXPECT_EQ(start_status_, 1);
    EXPECT_EQ(start_err_.rfind("bbinstd: another bbinstd runs on machine SERVER (pid " + std::to_string(daemon_pid()) + ")", 0), 0u)
        << start_err_;
    ::kill(daemon_pid(), SIGKILL);
    EXPECT_EQ(reap(), -1);
    // Killed: its registration went with its connection; the provider answers the probe group from
    // its own (empty) rows, and a new daemon serves again.
    EXPECT_EQ(dmictl({"-m", "SERVER", "rows", comp, "10"}).out.find("Baseboard 12V"), std::string::npos);
    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("Up and Running ", 3));
    EXPECT_NE(dmictl({"-m", "SERVER", "rows", comp, "10"}).out.find("Baseboard 12V"), std::string::npos);

    // The provider restarts under the running daemon: the daemon registers again and serves.
    ASSERT_TRUE(stop("SERVER"));
    start_ok("SERVER");
    ASSERT_TRUE(wait_log("\tinfo\tRegistered with SP again ")) << slurp(log());
    EXPECT_TRUE(wait_log("\twarning\tLost the registration with SP "));
    EXPECT_NE(dmictl({"-m", "SERVER", "rows", comp, "10"}).out.find("Baseboard 12V"), std::string::npos);
    // The provider stops and stays away: the daemon cannot register again, says so once, and still
    // ends cleanly on SIGTERM with its component (which stays the manager's while unregistered).
    ASSERT_TRUE(stop("SERVER"));
    ASSERT_TRUE(wait_log("\twarning\tCould not register with SP, trying again ")) << slurp(log());
    ::kill(daemon_pid(), SIGTERM);
    EXPECT_EQ(reap(), 0);
    start_ok("SERVER");

    // The provider keeps the archive in its database: after both restarted the threshold is there.
    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("Up and Running ", 4));
    EXPECT_NE(dmictl({"-m", "SERVER", "get", comp, "10", "14", "1=1"}).out.find("12900"), std::string::npos);
    site_.use_machine("SERVER");
    EXPECT_EQ(run_tool(site_.dir(), "probeioctl", {"get threshold voltage 1 1"}).out, "ok 12900\n");
    site_.use_machine("CONSOLE");
    ::kill(daemon_pid(), SIGTERM);
    EXPECT_EQ(reap(), 0);
}

// Every group of the baseboard served from the demo scenario, over TCP from the console; a change
// in the module reaches the rows through the event thread.
TEST_F(Bbinstd, ServesEveryGroupFromTheModule) {
    start_ok("SERVER");
    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("Up and Running ")) << slurp(log());
    const std::string comp = component_id("Orvik Corporation, Baseboard");
    struct Group {
        const char* id;
        std::vector<std::string> texts;  // each must be in the rows
    } groups[] = {
        {"30", {"Processor Fan", "Chassis Fan", "4200"}},  // the analog fan's reading / 10
        {"32", {"1", "2"}},
        {"34", {"5"}},                                    // fully redundant
        {"36", {"100-240 V auto-ranging", "450000"}},
        {"40", {"Orvik P-400 rev B", "350"}},
        {"42", {"524288"}},
        {"44", {"DIMM0", "DIMM1", "BANK0"}},
        {"45", {"512"}},
        // The log walked first, next, next and ended by "row not found" after the last record.
        {"50", {"1=0\t2=20231114221320.000000", "5=01000310016f02ffff\n1=2\t", "1=3\t", "4=16\t5=200003010101a67073"}},
        {"51", {"7000"}},
        {"52", {"READY", "LCD 2x16"}},
        {"60", {"RACK-0042", "Orvik Server 4000", "Lab 2, rack 4", "1=23\t"}},
        {"62", {"1=\t"}},
        {"63", {"4=2"}},
        {"1", {"Baseboard Instrumentation", "2.81"}},
        {"64", {"4.06.0012", "2=Orvik Corporation", "19990615000000"}},
        {"65", {"ISA is supported", "Boot from CD is supported", "3=15"}},
        {"66", {"PCI slot 2", "2147483654"}},  // slot 1's type: an unsigned word
        {"67", {"1=2"}},
        {"68", {"2=1016\t", "COM1"}},
        {"69", {"LPT1", "8=8\t9=0"}},
        {"70", {"UnixWare", "7.1.1", "UnixWare 7 for Orvik servers"}},
        {"71", {"US English", "101-key"}},
        {"72", {"PS/2", "psm", "9=3"}},
    };
    for (const auto& g : groups) {
        ToolRun rows = dmictl({"-m", "SERVER", "rows", comp, g.id});
        EXPECT_EQ(rows.status, 0) << g.id << ": " << rows.err;
        for (const auto& t : g.texts) EXPECT_NE(rows.out.find(t), std::string::npos) << g.id << ": " << t << "\n" << rows.out;
    }
    // Redundancy lost, and the digital fan failing: seen by readers and by the event thread.
    site_.use_machine("SERVER");
    wdmc_test::Subscriber critical(4097, std::stoi(comp), "||", 16, "rows", server_env());
    ASSERT_EQ(critical.next().rfind("ready ", 0), 0u);
    ToolRun ctl = run_tool(site_.dir(), "probeioctl",
                           {"discrete power_unit 1 11 0x80000200", "discrete fan 2 6 0x80000106"});
    EXPECT_EQ(ctl.out, "ok\nok\n") << ctl.err;
    EXPECT_NE(dmictl({"get", comp, "34", "2", "1=1"}).out.find('7'), std::string::npos);
    // The digital fan's Operational State row (attribute 3 names it) turns critical.
    const std::string index = dmictl({"get", comp, "30", "3", "1=2"}).out;
    const size_t digits = index.find_last_not_of("0123456789\n");
    const std::string opstate = index.substr(digits + 1, index.find('\n', digits + 1) - digits - 1);
    ASSERT_FALSE(opstate.empty()) << index;
    const std::string status = read_until([&] { return dmictl({"get", comp, "21", "10", "1=" + opstate}).out; }, "5");
    EXPECT_NE(status.find('5'), std::string::npos) << status;
    EXPECT_EQ(slurp(log()).find("DmiOriginateEvent"), std::string::npos);  // the provider took the events
    // Both indications reach a subscriber of the server's provider for critical events (in the order
    // the event thread polled them): the EventGeneration row, then the key of the row that raised it.
    std::vector<std::string> indications;
    for (int i = 0; i < 2; ++i) {
        const std::string event = critical.next();
        EXPECT_EQ(event.rfind("event 4097 ", 0), 0u) << event;
        EXPECT_EQ(event.substr(event.size() - comp.size() - 3), comp + " 16") << event;
        const std::string generation = critical.next();
        indications.push_back(generation + "\n" + critical.next());
    }
    std::sort(indications.begin(), indications.end());
    const std::vector<std::string> expected = {
        "row 31 EventGeneration|Orvik^^Cooling Sensors|001 [5=\"Orvik|Cooling Sensors|002\"] 1=256 2=16 3=0 4=0 "
        "5=\"Orvik|Cooling Sensors|002\" 6=0 7=0 9=1\nrow 30 Orvik|Cooling Sensors|002 [1=2] ",
        "row 35 EventGeneration|Orvik^^Power Unit Global Table|001 [5=\"DMTF|Power Unit Global Table|001\"] 1=1 "
        "2=16 3=0 4=0 5=\"DMTF|Power Unit Global Table|001\" 6=0 7=0 9=1\nrow 34 DMTF|Power Unit Global Table|001 [1=1] "};
    EXPECT_EQ(indications, expected);
    critical.finish();

    // System control reaches the simulated module only: an action, the watchdog armed and stopped.
    EXPECT_EQ(dmictl({"set", comp, "51", "17", "1", "1=1"}).status, 0);
    EXPECT_EQ(run_tool(site_.dir(), "probeioctl", {"get actions"}).out, "ok 3:200\n");
    EXPECT_EQ(dmictl({"set", comp, "51", "11", "3", "1=1"}).status, 0);
    EXPECT_EQ(dmictl({"set", comp, "51", "12", "1", "1=1"}).status, 0);
    const std::string wd = read_until([&] { return run_tool(site_.dir(), "probeioctl", {"get watchdog"}).out; }, "arms=1");
    EXPECT_EQ(wd, "ok timeout=180000 mode=1 arms=1 refreshes=0 stops=0\n");
    EXPECT_EQ(dmictl({"set", comp, "51", "12", "0", "1=1"}).status, 0);
    EXPECT_EQ(run_tool(site_.dir(), "probeioctl", {"get watchdog"}).out,
              "ok timeout=180000 mode=1 arms=1 refreshes=0 stops=1\n");
    ToolRun bad = dmictl({"set", comp, "51", "11", "40000", "1=1"});  // minutes beyond 32-bit milliseconds
    EXPECT_NE(bad.status, 0);
    // The display text, as the front panel shows it.
    EXPECT_EQ(dmictl({"set", comp, "52", "8", "Rack 4 ok", "1=1"}).status, 0);
    EXPECT_EQ(run_tool(site_.dir(), "probeioctl", {"get display"}).out, "ok mode=4 writes=2 text=RACK 4 OK\n");
    EXPECT_NE(dmictl({"set", comp, "52", "8", std::string(129, 'x'), "1=1"}).status, 0);
    // A chassis name set by a manager is the row's; the front-panel reset reaches the module.
    EXPECT_EQ(dmictl({"set", comp, "60", "10", "Build farm 7", "9=1"}).status, 0);
    EXPECT_NE(dmictl({"get", comp, "60", "10", "9=1"}).out.find("Build farm 7"), std::string::npos);
    EXPECT_EQ(dmictl({"set", comp, "63", "4", "1"}).status, 0);
    EXPECT_EQ(run_tool(site_.dir(), "probeioctl", {"get record security 1 12"}).out, "ok 1\n");
    // A fan threshold and the arm time-out as well; then a restart of the daemon (the module starts
    // from its scenario again): what the managers set is stored at the shutdown and read back.
    EXPECT_EQ(dmictl({"set", comp, "30", "16", "1600", "1=1"}).status, 0);
    EXPECT_EQ(dmictl({"set", comp, "51", "5", "4", "1=1"}).status, 0);
    site_.use_machine("CONSOLE");
    ::kill(daemon_pid(), SIGTERM);
    EXPECT_EQ(reap(), 0);
    site_.use_machine("SERVER");
    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("Up and Running ", 2)) << slurp(log());
    struct Kept {
        const char* group;
        const char* attribute;
        const char* key;
        const char* value;
    } kept[] = {{"60", "10", "9=1", "Build farm 7"}, {"30", "16", "1=1", "1600"}, {"51", "5", "1=1", "4"},
                {"51", "11", "1=1", "3"}, {"51", "12", "1=1", "0"}};
    for (const auto& k : kept) {
        const std::string got = dmictl({"-m", "SERVER", "get", comp, k.group, k.attribute, k.key}).out;
        EXPECT_EQ(got, std::string(k.value) + "\n") << k.group << "/" << k.attribute;
    }
    EXPECT_EQ(run_tool(site_.dir(), "probeioctl", {"get threshold fan 1 5"}).out, "ok 16000\n");
    site_.use_machine("CONSOLE");
    ::kill(daemon_pid(), SIGTERM);
    EXPECT_EQ(reap(), 0);
}

// A row of a DmiGetMultiple reply as text: "id=value" by attribute, tab-separated (octet strings in
// hex, dates as their text).
std::string row_text(const DmiRowData& row) {
    std::string out;
    for (DmiUnsigned i = 0; row.values && i < row.values->size; ++i) {
        const DmiAttributeData& a = row.values->list[i];
        out += (i ? "\t" : "") + std::to_string(a.id) + "=";
        const DmiDataUnion& u = a.data;
        if (u.type == MIF_OCTETSTRING && u.value.octetstring) {
            static const char digits[] = "0123456789abcdef";
            for (DmiUnsigned b = 0; b < u.value.octetstring->size; ++b) {
                const auto c = static_cast<uint8_t>(u.value.octetstring->body[b]);
                out += digits[c >> 4];
                out += digits[c & 15];
            }
        } else if (u.type == MIF_DISPLAYSTRING && u.value.string) {
            out += rwd::dmi::text_of(u.value.string);
        } else if (u.type == MIF_DATE && u.value.date) {
            out += std::string(reinterpret_cast<const char*>(u.value.date), 14);
        } else {
            out += std::to_string(u.value.integer);
        }
    }
    return out;
}

// DMI_FIRST, then DMI_NEXT from each row's keys until the table ends; the rows as text, or the
// status that broke the walk (anything but the end of the table) as "status N".
std::vector<std::string> walk(rwd::dmi::client::Connection& c, DmiHandle h, DmiId comp, DmiId group) {
    std::vector<std::string> rows;
    DmiMultiRowRequest* q = DmiNewMultiRowRequest(1, nullptr, nullptr);
    q->list[0].compId = comp;
    q->list[0].groupId = group;
    q->list[0].requestMode = DMI_FIRST;
    for (size_t n = 0; n < 100; ++n) {
        DmiMultiRowData* r = nullptr;
        const DmiErrorStatus st = c.DmiGetMultiple(h, q, &r);
        if (st || !r || r->size == 0) {
            if (st != DMIERR_ROW_NOT_FOUND) rows.push_back("status " + std::to_string(st));
            DmiFreeMultiRowData(r, nullptr);
            break;
        }
        rows.push_back(row_text(r->list[0]));
        if (q->list[0].keyList) DmiFreeAttributeValues(q->list[0].keyList, nullptr);
        q->list[0].keyList = r->list[0].keyList;
        r->list[0].keyList = nullptr;
        q->list[0].requestMode = DMI_NEXT;
        DmiFreeMultiRowData(r, nullptr);
    }
    DmiFreeMultiRowRequest(q, nullptr);
    return rows;
}

// Two managers on the NT machine walk the event log and the power units, and read the chassis name,
// while a third sets the chassis name, the display text and a fan threshold, moves the redundancy
// word at the module, and enables and disables the watchdog (each disable takes the watchdog
// thread's full last pause of 1 s). Every value read is whole, and gets are served while a disable
// runs. Bounded by counts: four rounds of sets; the walkers end when the sets are done.
TEST_F(Bbinstd, ManagersWalkWhileSetsAndTheWatchdogDisableRun) {
    start_ok("SERVER");
    start_bbinstd("/usr/lib/dmi", 1000);
    ASSERT_TRUE(wait_log("Up and Running ")) << slurp(log());
    const DmiId comp = static_cast<DmiId>(std::stoul(component_id("Orvik Corporation, Baseboard")));
    ASSERT_NE(comp, 0u);
    const std::vector<std::string> log_rows = {
        "1=0\t2=20231114221320\t3=2\t4=16\t5=01000310016f02ffff",
        "1=2\t2=20231114221500\t3=2\t4=16\t5=200003010101a77573",
        "1=3\t2=20231114221640\t3=2\t4=16\t5=200003010101a67073"};
    const std::string names[2] = {"Soak name A", "Soak name B, which is a good deal longer than A"};
    const std::set<std::string> units = {"1=1\t2=5", "1=1\t2=7"};  // fully redundant, or redundancy lost

    struct Manager {
        std::shared_ptr<rwd::dmi::client::Connection> c;
        DmiHandle h = 0;
        std::atomic<int> walks{0};
        std::vector<std::string> faults;
    } managers[2];
    for (Manager& m : managers) {
        DmiErrorStatus st = 0;
        m.c = connect("SERVER", &st);
        ASSERT_TRUE(m.c) << st;
        ASSERT_EQ(m.c->DmiRegister(&m.h), 0);
    }
    EXPECT_EQ(walk(*managers[0].c, managers[0].h, comp, 50), log_rows);  // alone
    std::atomic<bool> done{false};
    auto manage = [&](Manager& m, bool log_first) {
        DmiAttributeValues* key = DmiNewAttributeValues(1, nullptr, nullptr);
        key->list[0].id = 9;
        key->list[0].data.type = MIF_INTEGER;
        key->list[0].data.value.integer = 1;
        for (int round = 0; round < 100000 && !done.load(); ++round) {
            for (int part = 0; part < 2; ++part) {
                if ((part == 0) == log_first) {
                    const auto rows = walk(*m.c, m.h, comp, 50);
                    if (rows != log_rows) m.faults.push_back("log: " + ::testing::PrintToString(rows));
                } else {
                    for (const std::string& row : walk(*m.c, m.h, comp, 34))
                        if (!units.count(row.substr(0, row.find('\t', 4)))) m.faults.push_back("unit: " + row);
                }
            }
            DmiDataUnion* v = nullptr;
            const DmiErrorStatus st = m.c->DmiGetAttribute(m.h, comp, 60, 10, key, &v);
            const std::string name(st == 0 && v && v->type == MIF_DISPLAYSTRING ? rwd::dmi::text_of(v->value.string) : "");
            if (st || (name != names[0] && name != names[1] && name != "Orvik Server 4000"))
                m.faults.push_back("name: " + std::to_string(st) + " " + name);
            DmiFreeDataUnion(v, nullptr);
            ++m.walks;
        }
        DmiFreeAttributeValues(key, nullptr);
    };
    std::thread a(manage, std::ref(managers[0]), true), b(manage, std::ref(managers[1]), false);

    DmiErrorStatus st = 0;
    auto setter = connect("SERVER", &st);
    ASSERT_TRUE(setter) << st;
    DmiHandle sh = 0;
    ASSERT_EQ(setter->DmiRegister(&sh), 0);
    auto set = [&](DmiId group, DmiId attr, DmiId key_id, DmiDataUnion value) {
        DmiAttributeValues* key = DmiNewAttributeValues(1, nullptr, nullptr);
        key->list[0].id = key_id;
        key->list[0].data.type = MIF_INTEGER;
        key->list[0].data.value.integer = 1;
        const DmiErrorStatus r = setter->DmiSetAttribute(sh, comp, group, attr, DMI_SET, key, &value);
        DmiFreeAttributeValues(key, nullptr);
        return r;
    };
    auto integer = [](int32_t x) {
        DmiDataUnion u{};
        u.type = MIF_INTEGER;
        u.value.integer = x;
        return u;
    };
    constexpr int kRounds = 4;
    site_.use_machine("SERVER");  // the module's control tool runs there
    auto rounds = [&] {
    for (int i = 0; i < kRounds; ++i) {
        DmiString name{static_cast<DmiUnsigned>(names[i % 2].size()), const_cast<char*>(names[i % 2].data())};
        DmiDataUnion text{};
        text.type = MIF_DISPLAYSTRING;
        text.value.string = &name;
        EXPECT_EQ(set(60, 10, 9, text), 0);
        EXPECT_EQ(set(52, 8, 1, text), 0);
        EXPECT_EQ(set(30, 16, 1, integer(1500 + i)), 0);
        EXPECT_EQ(run_tool(site_.dir(), "probeioctl", {i % 2 ? "discrete power_unit 1 11 0x80000100"
                                                              : "discrete power_unit 1 11 0x80000200"}).out,
                  "ok\n");
        EXPECT_EQ(set(51, 12, 1, integer(1)), 0);
        const std::string armed = "arms=" + std::to_string(i + 1) + " ";
        const std::string wd =
            read_until([&] { return run_tool(site_.dir(), "probeioctl", {"get watchdog"}).out; }, armed);
        ASSERT_NE(wd.find(armed), std::string::npos) << wd;
        // The disable answers once the stop command reached the module and the thread ended; the
        // managers finish walks meanwhile (a get kept waiting by the set would let at most one
        // walk of each end while it runs).
        const int before[2] = {managers[0].walks.load(), managers[1].walks.load()};
        EXPECT_EQ(set(51, 12, 1, integer(0)), 0);
        for (int m = 0; m < 2; ++m) EXPECT_GE(managers[m].walks.load() - before[m], 3) << "round " << i << " manager " << m;
        const std::string stopped = run_tool(site_.dir(), "probeioctl", {"get watchdog"}).out;
        EXPECT_NE(stopped.find("stops=" + std::to_string(i + 1) + "\n"), std::string::npos) << stopped;
    }
    };
    rounds();
    done = true;
    a.join();
    b.join();
    for (const Manager& m : managers) {
        EXPECT_GT(m.walks.load(), kRounds * 3);
        EXPECT_TRUE(m.faults.empty()) << ::testing::PrintToString(m.faults);
    }
    EXPECT_EQ(run_tool(site_.dir(), "probeioctl", {"get watchdog"}).out,
              "ok timeout=120000 mode=1 arms=4 refreshes=0 stops=4\n");
    site_.use_machine("CONSOLE");
    ::kill(daemon_pid(), SIGTERM);
    EXPECT_EQ(reap(), 0);
}

// Bad sets through dmictl (over TCP from the NT machine): each settable attribute of the new groups
// with a value out of its range, too long, or on a row that is not there is refused with its status
// and changes nothing; values below a time-out's minimum are raised to it. (Values of a wrong type
// never pass the provider, which checks them against the MIF; the rows refuse them in process.)
TEST_F(Bbinstd, BadSetsThroughDmictlAreRefusedAndChangeNothing) {
    start_ok("SERVER");
    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("Up and Running ")) << slurp(log());
    const std::string comp = component_id("Orvik Corporation, Baseboard");
    struct Case {
        const char* group;
        const char* attribute;
        std::string value;
        const char* key;
        const char* refusal;  // a text of dmictl's message; null when the set is taken
        const char* after;    // the value read afterwards
    } cases[] = {
        // Fan thresholds whose DIM value (x 10) does not fit 32 bits; a fan that is not there.
        {"30", "16", "214748365", "1=1", "(0x106)", "1500"},
        {"30", "17", "-214748365", "1=1", "(0x106)", "1000"},
        {"30", "16", "1600", "1=9", "(", nullptr},
        // Time-outs beyond 32-bit milliseconds; below the minimum of 2 minutes they become 2.
        {"51", "5", "35792", "1=1", "(0x106)", "2"},
        {"51", "11", "2147483647", "1=1", "(0x106)", "2"},
        {"51", "5", "-5", "1=1", nullptr, "2"},
        {"51", "11", "0", "1=1", nullptr, "2"},
        // Actions with a value that does not ask for them.
        {"51", "2", "0", "1=1", "(0x106)", nullptr},
        {"51", "7", "1", "1=1", "(0x106)", nullptr},
        {"51", "17", "2", "1=1", "(0x106)", nullptr},
        {"51", "20", "0", "1=1", "(0x10D)", nullptr},
        // Texts beyond the declared sizes (the provider refuses them before the daemon sees them).
        {"52", "8", std::string(129, 'x'), "1=1", "(", "READY"},
        {"60", "10", std::string(128, 'n'), "9=1", "(", "Orvik Server 4000"},
        {"60", "11", std::string(200, 'l'), "9=1", "(", "Lab 2, rack 4"},
        // Read-only attributes of the same groups.
        {"60", "1", "5", "9=1", "(", "23"},
        {"50", "4", "5", "1=2", "(", "16"},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.group) + "/" + c.attribute + " = " + c.value.substr(0, 20) + " " + c.key;
        ToolRun r = dmictl({"-m", "SERVER", "set", comp, c.group, c.attribute, c.value, c.key});
        if (c.refusal) {
            EXPECT_NE(r.status, 0) << what;
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << what << ": " << r.err;
        } else {
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        }
        if (c.after) {
            EXPECT_EQ(dmictl({"-m", "SERVER", "get", comp, c.group, c.attribute, c.key}).out, std::string(c.after) + "\n")
                << what;
        }
    }
    // Nothing reached the module: no action started, no threshold moved, no text written.
    site_.use_machine("SERVER");
    EXPECT_EQ(run_tool(site_.dir(), "probeioctl", {"get actions"}).out, "ok\n");
    EXPECT_EQ(run_tool(site_.dir(), "probeioctl", {"get threshold fan 1 5"}).out, "ok 15000\n");
    EXPECT_EQ(run_tool(site_.dir(), "probeioctl", {"get display"}).out, "ok mode=4 writes=0 text=READY\n");
    site_.use_machine("CONSOLE");
    ::kill(daemon_pid(), SIGTERM);
    EXPECT_EQ(reap(), 0);
}

// A provider that refuses the registration of the component's instrumentation (its test switch):
// errStat 2 with its line, and nothing stays registered; the next start registers and serves.
TEST_F(Bbinstd, ARefusedRegistrationFailsTheStartUp) {
    start_ok("SERVER", {"--test-switches"});
    site_.use_machine("SERVER");  // the switches are reached over the local socket
    ToolRun refuse = dmictl({"fault", "status", "RegisterCi", "DMIERR_OUT_OF_MEMORY"});
    ASSERT_EQ(refuse.status, 0) << refuse.err;
    start_bbinstd("/usr/lib/dmi");
    EXPECT_EQ(reap(), 2);
    EXPECT_TRUE(wait_log("Failed to register with SP "));
    EXPECT_EQ(slurp(log()).find("Up and Running "), std::string::npos);
    // The refusal was for one registration only.
    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("Up and Running ")) << slurp(log());
    const std::string comp = component_id("Orvik Corporation, Baseboard");
    EXPECT_EQ(count_components("Orvik Corporation, Baseboard"), 1);  // installed by the first start only
    EXPECT_NE(dmictl({"get", comp, "10", "5", "1=1"}).out.find("12050"), std::string::npos);
    site_.use_machine("CONSOLE");
    ::kill(daemon_pid(), SIGTERM);
    EXPECT_EQ(reap(), 0);
}

// Without a provider the start-up cannot check the component: errStat 3 with its line.
// Without a provider the start is refused before the daemon detaches: the starter says why.
TEST_F(Bbinstd, WithoutAProviderTheStartUpFails) {
    start_bbinstd("/usr/lib/dmi", 20, false);
    EXPECT_EQ(start_status_, 3);
    EXPECT_EQ(start_err_, "bbinstd: no DMI service provider runs on machine SERVER (start dmispd first)\n");
    EXPECT_TRUE(wait_log("Failed to install MIF "));
    EXPECT_TRUE(bbinstd_children().empty());
}

// Two managers set thresholds as fast as they can while the daemon is killed (kill -9) within the
// persistent-data timer's countdown (5 minutes): every set it acknowledged is back after the restart,
// in DMI and in the module; the set in flight when it died, and those after, answer that the
// instrumentation is gone, never "row not found".
TEST_F(Bbinstd, AcknowledgedSetsSurviveAKillWithinTheStoreCountdown) {
    start_ok("SERVER");
    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("Up and Running ")) << slurp(log());
    const std::string comp = component_id("Orvik Corporation, Baseboard");
    site_.use_machine("SERVER");
    struct Stream {
        const char* attr;  // of the first voltage probe: 14 its upper critical, 12 its upper non-critical threshold
        int base;
        std::atomic<int> acked{-1};  // the last value a set of this stream was told was set
        std::string refused{};       // what the first refused set said (read once the stream ended)
        std::atomic<bool> ended{false};
    } streams[] = {{"14", 12900}, {"12", 12400}};
    std::atomic<int> total{0};
    std::vector<std::thread> threads;
    // Joined however the test leaves, so that a failed assertion reports rather than aborts.
    struct Join {
        std::vector<std::thread>& threads;
        ~Join() {
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
    } join{threads};
    for (Stream& st : streams)
        threads.emplace_back([&, sp = &st] {
            for (int i = 1; i <= 99; ++i) {
                const ToolRun r = dmictl({"set", comp, "10", sp->attr, std::to_string(sp->base + i), "1=1"});
                if (r.status != 0) {
                    sp->refused = r.err;
                    break;
                }
                sp->acked = sp->base + i;
                ++total;
            }
            sp->ended = true;
        });
    ASSERT_TRUE(eventually([&] { return total.load() >= 20 || (streams[0].ended && streams[1].ended); }));
    const pid_t pid = daemon_pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    // The streams end at their first refused set. They are joined before the daemon is reaped:
    // reap() takes any child that has ended, and a set's dmictl taken there would leave its stream
    // without its exit status, a refused set counted as acknowledged.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(reap(), -1);
    for (const Stream& st : streams) {
        SCOPED_TRACE(st.attr);
        EXPECT_GT(st.acked.load(), st.base);
        EXPECT_NE(st.refused.find("DMIERR_UNKNOWN_CI_REGISTRY (0x209)"), std::string::npos) << st.refused;
        EXPECT_EQ(st.refused.find("ROW_NOT_FOUND"), std::string::npos) << st.refused;
    }
    site_.use_machine("CONSOLE");

    start_bbinstd("/usr/lib/dmi");
    ASSERT_TRUE(wait_log("Up and Running ", 2)) << slurp(log());
    EXPECT_TRUE(wait_log("\tinfo\tApplied "));
    site_.use_machine("SERVER");
    const std::string module[] = {"get threshold voltage 1 1", "get threshold voltage 1 2"};
    for (size_t i = 0; i < 2; ++i) {
        const Stream& st = streams[i];
        // The acknowledged value, or the one in flight when the daemon died if it had been taken.
        const std::string got = dmictl({"get", comp, "10", st.attr, "1=1"}).out;
        const std::string acked = std::to_string(st.acked.load()), next = std::to_string(st.acked.load() + 1);
        EXPECT_TRUE(got == acked + "\n" || got == next + "\n") << st.attr << ": " << got << " acknowledged " << acked;
        const std::string in_module = run_tool(site_.dir(), "probeioctl", {module[i]}).out;
        EXPECT_EQ(in_module, "ok " + got) << st.attr;
    }
    site_.use_machine("CONSOLE");
    ::kill(daemon_pid(), SIGTERM);
    EXPECT_EQ(reap(), 0);
}

}  // namespace
