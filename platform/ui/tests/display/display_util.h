// What the live display programs share: running a command (xdotool) and reading what it prints, and
// one line per check with the counts the program ends with.
#pragma once

#include <cstdio>
#include <string>

namespace display_test {

inline std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

inline int passed = 0, failed = 0;

inline void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    (ok ? passed : failed)++;
}

}  // namespace display_test
