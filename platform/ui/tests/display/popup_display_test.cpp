// A popup menu on the live display, picked as a person picks it: a frame holds a child window (a
// panel) that holds a menu button; a press on the button tracks a popup owned by the panel (as a
// control's menu buttons do). xdotool picks an item three ways: a click on it, Down and Return, and
// the item's mnemonic; each time the panel must get the item's WM_COMMAND. Writes popup_open.png
// (the open popup as the X server shows it) into $RWD_DISPLAY_TEST_DIR. Without $DISPLAY it says
// "no display" and exits 77 (skipped). Prints one line per check and "N passed, M failed".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display_util.h"
#include "ui/ui.h"

using display_test::at;
using display_test::check;
using display_test::failed;
using display_test::passed;
using display_test::run;

namespace {

constexpr UINT kDiscover = 200, kAdd = 201, kExit = 202;
constexpr const char* kTitle = "Popup test";

struct Seen {
    std::atomic<int> opened{0};        // WM_ENTERIDLE (MSGF_MENU) seen for the nth popup
    std::atomic<int> loops{0};         // WM_EXITMENULOOP count
    std::atomic<UINT> command{0};      // the last WM_COMMAND the panel got
    std::atomic<int> commands{0};
    std::atomic<POINT> item0{};        // the item "Discover ..." on the screen
};
Seen seen;
HWND g_frame = nullptr, g_panel = nullptr, g_button = nullptr;
HMENU g_popup = nullptr;

std::string out_dir() {
    const char* dir = std::getenv("RWD_DISPLAY_TEST_DIR");
    return dir && *dir ? dir : "/tmp";
}

bool wait_for(const std::function<bool()>& ready) {
    for (int i = 0; i < 2000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

POINT middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

LRESULT CALLBACK button_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_LBUTTONDOWN) {
        RECT r;
        GetWindowRect(h, &r);
        TrackPopupMenu(g_popup, TPM_LEFTALIGN | TPM_TOPALIGN, r.left, r.bottom, 0, g_panel, nullptr);
        return 0;
    }
    return DefWindowProc(h, m, wp, lp);
}

LRESULT CALLBACK panel_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_ENTERIDLE:
            if (wp == MSGF_MENU) {
                static int last = 0;
                const int n = seen.loops.load() + 1;
                if (n != last) {  // each popup once
                    last = n;
                    RECT r0{};
                    GetMenuItemRect(h, g_popup, 0, &r0);
                    seen.item0 = middle(r0);
                    if (n == 1) {
                        RECT shot;
                        GetWindowRect(g_frame, &shot);
                        shot.bottom += 100;
                        check(rwd::ui::snapshot_screen(shot, out_dir() + "/popup_open.png"), "popup_open.png");
                    }
                    seen.opened = n;
                }
            }
            return 0;
        case WM_EXITMENULOOP: ++seen.loops; return 0;
        case WM_COMMAND:
            seen.command = LOWORD(wp);
            ++seen.commands;
            return 0;
        default: return DefWindowProc(h, m, wp, lp);
    }
}

LRESULT CALLBACK frame_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_CLOSE: DestroyWindow(h); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProc(h, m, wp, lp);
    }
}

void user(const std::function<void(const std::string&, bool)>& report) {
    const POINT button = display_test::centre(g_button);
    struct Way {
        const char* how;
        std::function<void()> pick;
        UINT want;
    };
    const Way ways[] = {
        {"a click on \"Discover ...\"", [] { run("xdotool mousemove " + at(seen.item0.load()) + " click 1"); }, kDiscover},
        {"Down and Return", [] { run("xdotool key Down key Return"); }, kDiscover},
        {"the mnemonic a", [] { run("xdotool key a"); }, kAdd},
    };
    // The keys are typed with the pointer still on the menu button (keys go where the pointer is).
    int n = 0;
    for (const Way& w : ways) {
        ++n;
        run("xdotool mousemove " + at(button) + " click 1");
        if (!wait_for([&] { return seen.opened.load() >= n; })) {
            report(std::string("the popup opens (") + w.how + ")", false);
            return;
        }
        const int before = seen.commands.load();
        w.pick();
        const bool got = wait_for([&] { return seen.commands.load() > before; });
        report(std::string(w.how) + " picks " + std::to_string(w.want) + " (got " + std::to_string(seen.command.load()) + ")",
               got && seen.command.load() == w.want);
        report(std::string("the menu loop ends (") + w.how + ")", wait_for([&] { return seen.loops.load() >= n; }));
    }
}

}  // namespace

int main() {
    if (display_test::no_display()) return 77;
    WNDCLASS wc{};
    wc.lpfnWndProc = frame_proc;
    wc.lpszClassName = "RwdPopupFrame";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClass(&wc);
    wc.lpfnWndProc = panel_proc;
    wc.lpszClassName = "RwdPopupPanel";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClass(&wc);
    wc.lpfnWndProc = button_proc;
    wc.lpszClassName = "RwdPopupButton";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNSHADOW + 1);
    RegisterClass(&wc);
    g_popup = CreatePopupMenu();
    AppendMenu(g_popup, MF_STRING, kDiscover, "&Discover ...");
    AppendMenu(g_popup, MF_STRING, kAdd, "&Add");
    AppendMenu(g_popup, MF_SEPARATOR, 0, nullptr);
    AppendMenu(g_popup, MF_STRING, kExit, "E&xit");
    g_frame = CreateWindowEx(0, "RwdPopupFrame", kTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 420, 300, nullptr,
                             nullptr, nullptr, nullptr);
    g_panel = CreateWindowEx(0, "RwdPopupPanel", "", WS_CHILD | WS_VISIBLE, 10, 10, 380, 220, g_frame, nullptr, nullptr,
                             nullptr);
    g_button = CreateWindowEx(0, "RwdPopupButton", "Server", WS_CHILD | WS_VISIBLE, 10, 10, 100, 24, g_panel, nullptr,
                              nullptr, nullptr);
    UpdateWindow(g_frame);
    std::mutex lines_lock;
    std::vector<std::pair<std::string, bool>> lines;
    auto report = [&](const std::string& what, bool ok) {
        std::lock_guard<std::mutex> g(lines_lock);
        lines.emplace_back(what, ok);
    };
    run(std::string("xdotool search --sync --onlyvisible --name '^") + kTitle + "$' >/dev/null 2>&1");
    std::atomic<bool> user_done{false};
    std::thread person([&] {
        user(report);
        user_done = true;
        PostMessage(g_frame, WM_CLOSE, 0, 0);
    });
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    person.join();
    for (const auto& [what, ok] : lines) check(ok, what);
    check(user_done, "the person's steps ran to the end");
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
