// What the window-system tests share: a window class whose procedure records the messages it gets
// (as "<window name> <message>"), with an optional hook that can answer a message in place of the
// default handling.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/sync.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

namespace ui_test {

// The tests run headless whatever the environment: no X connection.
inline const bool kHeadless = (setenv("RWD_UI_DISPLAY", "none", 1), true);

// Tests compare these names literally. The table is tried first, then ids from WM_USER up become
// an offset, so WM_USER + 2 reads "WM_USER+2". Adding a WM_USER-range id to the table would change
// the lines that tests expect.
inline std::string message_name(UINT m) {
    static const std::map<UINT, const char*> names = {
        {WM_CREATE, "WM_CREATE"}, {WM_DESTROY, "WM_DESTROY"}, {WM_MOVE, "WM_MOVE"}, {WM_SIZE, "WM_SIZE"},
        {WM_ACTIVATE, "WM_ACTIVATE"}, {WM_SETFOCUS, "WM_SETFOCUS"}, {WM_KILLFOCUS, "WM_KILLFOCUS"},
        {WM_ENABLE, "WM_ENABLE"}, {WM_SETTEXT, "WM_SETTEXT"}, {WM_GETTEXT, "WM_GETTEXT"},
        {WM_GETTEXTLENGTH, "WM_GETTEXTLENGTH"}, {WM_PAINT, "WM_PAINT"}, {WM_CLOSE, "WM_CLOSE"},
        {WM_QUIT, "WM_QUIT"}, {WM_ERASEBKGND, "WM_ERASEBKGND"}, {WM_SHOWWINDOW, "WM_SHOWWINDOW"},
        {WM_WINDOWPOSCHANGING, "WM_WINDOWPOSCHANGING"}, {WM_WINDOWPOSCHANGED, "WM_WINDOWPOSCHANGED"},
        {WM_NCCREATE, "WM_NCCREATE"}, {WM_NCDESTROY, "WM_NCDESTROY"}, {WM_NCCALCSIZE, "WM_NCCALCSIZE"},
        {WM_KEYDOWN, "WM_KEYDOWN"}, {WM_KEYUP, "WM_KEYUP"}, {WM_CHAR, "WM_CHAR"}, {WM_TIMER, "WM_TIMER"},
        {WM_LBUTTONDOWN, "WM_LBUTTONDOWN"}, {WM_LBUTTONUP, "WM_LBUTTONUP"}, {WM_MOUSEMOVE, "WM_MOUSEMOVE"},
        {WM_PARENTNOTIFY, "WM_PARENTNOTIFY"}, {WM_STYLECHANGING, "WM_STYLECHANGING"},
        {WM_STYLECHANGED, "WM_STYLECHANGED"}, {WM_CAPTURECHANGED, "WM_CAPTURECHANGED"},
        {WM_NCHITTEST, "WM_NCHITTEST"}, {WM_NCMOUSEMOVE, "WM_NCMOUSEMOVE"}, {WM_NCLBUTTONDOWN, "WM_NCLBUTTONDOWN"},
        {WM_SYSCOMMAND, "WM_SYSCOMMAND"}, {WM_MOVING, "WM_MOVING"}, {WM_SIZING, "WM_SIZING"},
        {WM_GETMINMAXINFO, "WM_GETMINMAXINFO"}, {WM_ENTERSIZEMOVE, "WM_ENTERSIZEMOVE"},
        {WM_EXITSIZEMOVE, "WM_EXITSIZEMOVE"}, {WM_MOUSEWHEEL, "WM_MOUSEWHEEL"}};
    auto it = names.find(m);
    if (it != names.end()) return it->second;
    if (m >= WM_USER) return "WM_USER+" + std::to_string(m - WM_USER);
    return "0x" + std::to_string(m);
}

// The process-wide record (tests of one process run one at a time).
struct Log {
    // Guards the other members, because windows of several threads record here at the same time.
    // It is not recursive.
    std::mutex lock;
    std::vector<std::string> lines;
    // Filled at WM_NCCREATE and never erased, so a window can still be named in its last messages;
    // a handle used again gets its new name.
    std::map<HWND, std::string> names;
    std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> hook;
    // Reading a window's text sends these, so a test may query text without adding lines. The hook
    // still sees them.
    std::vector<UINT> ignored{WM_GETTEXT, WM_GETTEXTLENGTH};
};

// Allocated once and never deleted, so a window procedure running late in the process's exit still
// finds it.
inline Log& log() {
    static Log* l = new Log;
    return *l;
}

// Takes the lock itself, so the caller must not hold it. A handle that never went through
// recording_proc's WM_NCCREATE gives "?".
inline std::string name_of(HWND h) {
    std::lock_guard<std::mutex> g(log().lock);
    auto it = log().names.find(h);
    return it == log().names.end() ? "?" : it->second;
}

inline void add_line(const std::string& s) {
    std::lock_guard<std::mutex> g(log().lock);
    log().lines.push_back(s);
}

// Empties the record as it returns it. Tests therefore also call it just to drop earlier lines
// before the step they check.
inline std::vector<std::string> take_lines() {
    std::lock_guard<std::mutex> g(log().lock);
    std::vector<std::string> out;
    out.swap(log().lines);
    return out;
}

inline LRESULT CALLBACK recording_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    // The name has to be stored before the line is built below, or the first line of each window
    // would read "? WM_NCCREATE".
    if (m == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lp);
        std::lock_guard<std::mutex> g(log().lock);
        log().names[h] = cs->lpszName ? cs->lpszName : "";
    }
    // The hook is copied under the lock but called without it: a hook may send messages or call
    // name_of, and either would lock the same mutex again on this thread.
    std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> hook;
    bool record;
    {
        std::lock_guard<std::mutex> g(log().lock);
        hook = log().hook;
        record = std::find(log().ignored.begin(), log().ignored.end(), m) == log().ignored.end();
    }
    // Recorded before the hook and the default handling run, so messages they send in turn are
    // listed after the one that caused them.
    if (record) add_line(name_of(h) + " " + message_name(m));
    if (hook) {
        if (std::optional<LRESULT> r = hook(h, m, wp, lp)) return *r;
    }
    return DefWindowProc(h, m, wp, lp);
}

// A hook that captures a test's locals by reference has to be replaced or cleared with nullptr
// before those locals go.
inline void set_hook(std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> hook) {
    std::lock_guard<std::mutex> g(log().lock);
    log().hook = std::move(hook);
}

inline const char* kClass = "RecordingWindow";

// Registers the recording class once per process (global, white background).
inline void register_class() {
    WNDCLASS wc{};
    // Every make_window call comes through here; after the first registration this returns early.
    if (GetClassInfo(nullptr, kClass, &wc)) return;
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = recording_proc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = kClass;
    ASSERT_NE(RegisterClass(&wc), 0);
}

// The rectangle holds edges, not a size: {10, 10, 310, 210} makes a window of 300 x 200. The id
// travels in the menu argument, which is the control id for a child window.
inline HWND make_window(const char* name, DWORD style = WS_POPUP, HWND parent = nullptr, int id = 0,
                        RECT r = RECT{0, 0, 100, 50}, DWORD ex = 0) {
    register_class();
    return CreateWindowEx(ex, kClass, name, style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                          reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

// The lines of painting messages only.
inline std::vector<std::string> only_paint_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        if (l.ends_with(" WM_PAINT") || l.ends_with(" WM_ERASEBKGND")) out.push_back(l);
    }
    return out;
}

// A message's (hwnd, message) as the tests name them.
inline std::string describe(const MSG& m) { return (m.hwnd ? name_of(m.hwnd) : std::string("thread")) + " " + message_name(m.message); }

}  // namespace ui_test
