// What the live display programs share: running a command (xdotool) and reading what it prints, a
// window's points on the screen, and one line per check with the counts the program ends with.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "ui/window.h"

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

// The first window whose name matches the pattern (xdotool's search, visible windows only when
// asked), looked for every 100 ms until it is there or `seconds` of real time have passed; "" then.
// A search is asked again rather than left to wait (--sync): a search that meets a window going away
// under load ends with an error and no answer.
inline std::string find_window(const std::string& pattern, bool only_visible = true, int seconds = 60) {
    const std::string cmd =
        std::string("xdotool search ") + (only_visible ? "--onlyvisible " : "") + "--name '" + pattern + "' 2>/dev/null | head -1";
    for (int i = 0; i < seconds * 10; ++i) {
        std::string id = run(cmd);
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        if (!id.empty()) return id;
        usleep(100000);
    }
    return {};
}

// True (after saying "no display", for the script's skip) when there is no $DISPLAY.
inline bool no_display() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return false;
    std::printf("no display\n");
    return true;
}

// A point as xdotool's mousemove takes it.
template <typename Point>
std::string at(const Point& p) {
    return std::to_string(p.x) + " " + std::to_string(p.y);
}

// A point of a window's client area on the screen, and the centre of its client area.
inline POINT screen_point(HWND h, POINT client) {
    ClientToScreen(h, &client);
    return client;
}
inline POINT centre(HWND h) {
    RECT r;
    GetClientRect(h, &r);
    return screen_point(h, POINT{r.right / 2, r.bottom / 2});
}

inline int passed = 0, failed = 0;

inline void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    (ok ? passed : failed)++;
}

}  // namespace display_test
