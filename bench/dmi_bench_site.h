// What the DMI benchmarks share: starting and stopping a machine's dmispd of a temporary site, and the
// MIF they install (group 1 the component id, group 2 one scalar string, group 3 a table of kBenchRows
// rows of 4 attributes: integer key 1, string 2, gauge 3, counter 4).
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "site/site.h"

extern char** environ;

// Starts the machine's dmispd from the stage, with extra options ("--test-switches"); true once the start command reported it listening.
inline bool start_dmispd(const std::string& machine, std::vector<std::string> extra = {}) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/dmispd";
    std::string a1 = "--machine", a2 = machine;
    std::vector<char*> argv{path.data(), a1.data(), a2.data()};
    for (std::string& a : extra) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);  // the start command returns once the daemon listens
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Stops the machine's daemon whose pid file is run/<pid_file> with SIGTERM and waits (up to a minute)
// until the process has gone.
inline void stop_daemon(const rwd::site::Machine& machine, const char* pid_file) {
    std::ifstream in(machine.run() / pid_file);
    pid_t pid = 0;
    in >> pid;
    if (pid <= 0) return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::kill(pid, SIGTERM);
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 60000);
        ::close(fd);
    }
}

inline void stop_dmispd(const rwd::site::Machine& machine) { stop_daemon(machine, "dmispd.pid"); }

inline constexpr int kBenchRows = 1000;

inline std::string bench_attribute(int id, const char* type, const std::string& value) {
    return "        Start Attribute\n            Name = \"A" + std::to_string(id) + "\"\n            ID = " +
           std::to_string(id) + "\n            Type = " + type + "\n            Value = " + value +
           "\n        End Attribute\n";
}

inline std::string bench_mif() {
    std::string m = "Start Component\n    Name = \"Bench Component\"\n";
    m += "    Start Group\n        Name = \"ComponentID\"\n        Class = \"DMTF|ComponentID|001\"\n        ID = 1\n";
    m += bench_attribute(1, "String(64)", "\"Rackwarden Project\"") + "    End Group\n";
    m += "    Start Group\n        Name = \"Scalar\"\n        Class = \"RWD|Bench Scalar|001\"\n        ID = 2\n";
    m += bench_attribute(1, "String(64)", "\"a value of some length\"") + "    End Group\n";
    m += "    Start Group\n        Name = \"Rows\"\n        Class = \"RWD|Bench Rows|001\"\n        Key = 1\n";
    m += bench_attribute(1, "Integer", "0") + bench_attribute(2, "String(32)", "\"row\"") + bench_attribute(3, "Gauge", "0") +
         bench_attribute(4, "Counter", "0");
    m += "    End Group\n    Start Table\n        Name = \"Row Table\"\n        Class = \"RWD|Bench Rows|001\"\n"
         "        ID = 3\n";
    for (int r = 1; r <= kBenchRows; ++r)
        m += "        {" + std::to_string(r) + ", \"row " + std::to_string(r) + "\", " + std::to_string(r * 3) + ", " +
             std::to_string(r * 7) + "}\n";
    return m + "    End Table\nEnd Component\n";
}
