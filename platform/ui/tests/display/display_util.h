// What the live display programs share: running a command (xdotool) and reading what it prints.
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

}  // namespace display_test
