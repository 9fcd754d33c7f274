// The common controls on the live display, end to end, under the X server its script starts: a
// window with a report list ("Fan 10", "Fan 2", "Fan", "Fan 0") and an up-down with its buddy. xdotool
// clicks the list's first column header (the window answers LVN_COLUMNCLICK with LVM_SORTITEMS by
// the by-name rule: a number at the end compares as a number) and holds the up-down's upper arrow
// for about three seconds (the default acceleration: steps of 5 after two seconds). The list's
// inspection model afterwards shows the sorted order, and the up-down's notifications the accelerated
// step. Without $DISPLAY it says "no display" and exits 77 (skipped). Prints one line per check and
// "N passed, M failed".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "display_util.h"
#include "ui/ui.h"

using display_test::check;
using display_test::failed;
using display_test::passed;
using display_test::at;
using display_test::run;

namespace {

const char* kNames[] = {"Fan 10", "Fan 2", "Fan", "Fan 0"};

// By name: the text before a trailing number, then the number (no number sorts first).
int CALLBACK by_name(LPARAM a, LPARAM b, LPARAM) {
    auto split = [](const std::string& s, std::string* head, long* n) {
        const size_t sp = s.rfind(' ');
        if (sp != std::string::npos && sp + 1 < s.size() && std::all_of(s.begin() + static_cast<long>(sp) + 1, s.end(), ::isdigit)) {
            *head = s.substr(0, sp);
            *n = std::stol(s.substr(sp + 1));
        } else {
            *head = s;
            *n = -1;
        }
    };
    std::string ha, hb;
    long na, nb;
    split(kNames[a], &ha, &na);
    split(kNames[b], &hb, &nb);
    if (ha != hb) return ha < hb ? -1 : 1;
    return na < nb ? -1 : na > nb ? 1 : 0;
}

std::atomic<int> max_delta{0}, steps{0}, column_clicks{0};
HWND list = nullptr, spin = nullptr;

LRESULT CALLBACK window_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_NOTIFY: {
            auto* n = reinterpret_cast<NMHDR*>(lp);
            if (n->code == LVN_COLUMNCLICK) {
                ++column_clicks;
                SendMessage(n->hwndFrom, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(by_name));
            } else if (n->code == UDN_DELTAPOS) {
                ++steps;
                max_delta = std::max(max_delta.load(), std::abs(reinterpret_cast<NMUPDOWN*>(n)->iDelta));
            }
            return 0;
        }
        case WM_CLOSE: DestroyWindow(h); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProc(h, m, wp, lp);
    }
}


}  // namespace

int main() {
    if (display_test::no_display()) return 77;
    WNDCLASS wc{};
    wc.lpfnWndProc = window_proc;
    wc.lpszClassName = "RwdCcLive";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
    RegisterClass(&wc);
    HWND top = CreateWindowEx(0, "RwdCcLive", "Live controls", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 420, 300,
                              nullptr, nullptr, nullptr, nullptr);
    list = CreateWindowEx(0, WC_LISTVIEW, "", WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT, 10, 10, 250, 200, top,
                          reinterpret_cast<HMENU>(1004), nullptr, nullptr);
    LVCOLUMN col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<char*>("Name");
    col.cx = 200;
    SendMessage(list, LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&col));
    for (int i = 0; i < 4; ++i) {
        LVITEM it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        it.iItem = i;
        it.pszText = const_cast<char*>(kNames[i]);
        it.lParam = i;
        SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
    }
    HWND buddy = CreateWindowEx(WS_EX_CLIENTEDGE, "Edit", "0", WS_CHILD | WS_VISIBLE, 280, 10, 80, 22, top,
                                reinterpret_cast<HMENU>(108), nullptr, nullptr);
    (void)buddy;
    spin = CreateWindowEx(0, UPDOWN_CLASS, "", WS_CHILD | WS_VISIBLE | UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_SETBUDDYINT,
                          0, 0, 16, 22, top, reinterpret_cast<HMENU>(109), nullptr, nullptr);
    SendMessage(spin, UDM_SETRANGE32, 0, 10000);
    SendMessage(spin, UDM_SETPOS32, 0, 0);
    UpdateWindow(top);
    // Screen points: the header's first item, the up-down's upper half.
    HWND header = reinterpret_cast<HWND>(SendMessage(list, LVM_GETHEADER, 0, 0));
    RECT hr{};
    SendMessage(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&hr));
    POINT column{(hr.left + hr.right) / 2, (hr.top + hr.bottom) / 2};
    ClientToScreen(header, &column);
    RECT sr;
    GetClientRect(spin, &sr);
    POINT arrow{sr.right / 2, sr.bottom / 4};
    ClientToScreen(spin, &arrow);
    std::atomic<bool> done{false};
    std::thread user([&] {
        run("xdotool search --sync --name '^Live controls$' >/dev/null 2>&1");
        run("xdotool mousemove " + at(column) + " click 1");
        run("xdotool mousemove " + at(arrow) + " mousedown 1 sleep 3 mouseup 1");
        run("xdotool sleep 0.5");
        PostMessage(top, WM_CLOSE, 0, 0);
        done = true;
    });
    std::string model;
    int pos = 0;
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_CLOSE || (done && IsWindow(list) && model.empty())) {
            model = rwd::ui::inspect_control(list);
            pos = static_cast<int>(SendMessage(spin, UDM_GETPOS32, 0, 0));
            const char* dir = std::getenv("RWD_DISPLAY_TEST_DIR");
            const std::string shot = std::string(dir && *dir ? dir : "/tmp") + "/commctrl_display.png";
            check(rwd::ui::snapshot(top, shot), "snapshot of the live window: " + shot);
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    user.join();
    const size_t f = model.find("\"Fan\""), f0 = model.find("\"Fan 0\""), f2 = model.find("\"Fan 2\""),
                 f10 = model.find("\"Fan 10\"");
    check(column_clicks == 1, "one LVN_COLUMNCLICK from the header click (" + std::to_string(column_clicks) + ")");
    check(f != std::string::npos && f < f0 && f0 < f2 && f2 < f10, "the model shows Fan, Fan 0, Fan 2, Fan 10:\n" + model);
    check(steps >= 10, "the held arrow stepped repeatedly (" + std::to_string(steps) + " steps)");
    check(max_delta >= 5, "the held arrow accelerated to steps of 5 (largest " + std::to_string(max_delta) + ")");
    check(pos > steps, "the position moved past one per step (" + std::to_string(pos) + ")");
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
