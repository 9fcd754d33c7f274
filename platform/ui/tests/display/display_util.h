// What the live display programs share: running a command (xdotool) and reading what it prints, a
// window's points on the screen, and one line per check with the counts the program ends with.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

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
