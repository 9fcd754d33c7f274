// The live display end to end, under the X server its script starts: a top-level window with a
// button-like child, a disabled child and a focus window; xdotool clicks and types; a
// WM_DELETE_WINDOW client message closes it. Without $DISPLAY the same program runs headless and
// says "no display". Prints one line per check and "N passed, M failed".
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "display_util.h"
#include "ui/controls/treeview.h"
#include "ui/snapshot.h"
#include "ui/ui.h"

using display_test::check;
using display_test::failed;
using display_test::passed;
using display_test::run;

namespace {

struct Click {
    UINT message;
    POINT client;
    POINT cursor;      // GetCursorPos while it is handled
    DWORD message_pos; // GetMessagePos
    SHORT lbutton;     // GetKeyState(VK_LBUTTON)
};
std::vector<Click> clicks, disabled_clicks, parent_clicks;
std::vector<std::pair<UINT, WPARAM>> keys;
bool closed = false;

LRESULT CALLBACK button_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) {
        Click c{m, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, {}, GetMessagePos(), GetKeyState(VK_LBUTTON)};
        GetCursorPos(&c.cursor);
        (IsWindowEnabled(h) ? clicks : disabled_clicks).push_back(c);
        return 0;
    }
    return DefWindowProc(h, m, wp, lp);
}

LRESULT CALLBACK focus_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_KEYDOWN || m == WM_CHAR) keys.emplace_back(m, wp);
    return DefWindowProc(h, m, wp, lp);
}

LRESULT CALLBACK top_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_CLOSE) closed = true;
    if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) parent_clicks.push_back(Click{m, {}, {}, 0, 0});
    return DefWindowProc(h, m, wp, lp);
}

void pump_for(int ms, const std::function<bool()>& done = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        if (done && done()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void reg(const char* name, WNDPROC proc, HBRUSH bg) {
    WNDCLASS wc{};
    wc.lpfnWndProc = proc;
    wc.hbrBackground = bg;
    wc.lpszClassName = name;
    RegisterClass(&wc);
}

}  // namespace

// --serve SECONDS [DUMP]: two top-level windows (the first with a tree) pumped for a while, for
// rwdsnap pid and dump (started with RWD_UI_SNAPSHOT_SOCKET by the snapshot test); DUMP gets the
// windows' tree as the process itself prints it. --stuck: the same windows, then no pumping at all
// until standard input ends.
int serve(int seconds, const char* dump, bool stuck) {
    reg("ServeTop", top_proc, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1)));
    for (int i = 0; i < 2; ++i) {
        HWND w = CreateWindowEx(0, "ServeTop", i ? "Second" : "First", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 10 + 50 * i,
                                10 + 50 * i, 200, 120, nullptr, nullptr, nullptr, nullptr);
        CreateWindowEx(0, "Static", "Served for rwdsnap", WS_CHILD | WS_VISIBLE, 10, 10, 150, 20, w, nullptr, nullptr, nullptr);
        if (i == 0) {
            HWND tree = CreateWindowEx(0, "SysTreeView32", "", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, 10, 35, 150, 60, w,
                                       reinterpret_cast<HMENU>(7), nullptr, nullptr);
            TVINSERTSTRUCT ins{};
            ins.hInsertAfter = TVI_LAST;
            ins.item.mask = TVIF_TEXT;
            ins.item.pszText = const_cast<char*>("Alpha");
            HTREEITEM alpha = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
            ins.hParent = alpha;
            ins.item.pszText = const_cast<char*>("Beta");
            SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins));
            ins.hParent = TVI_ROOT;
            ins.item.pszText = const_cast<char*>("Gamma");
            SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins));
        }
    }
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    if (dump) {
        FILE* f = std::fopen(dump, "w");
        if (f) {
            std::fputs(rwd::ui::dump_windows().c_str(), f);
            std::fclose(f);
        }
    }
    std::printf("serving\n");
    std::fflush(stdout);
    if (stuck) {
        char c;
        while (read(0, &c, 1) > 0) {
        }
        return 0;
    }
    pump_for(seconds * 1000);
    return 0;
}

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--serve") == 0) return serve(std::atoi(argv[2]), argc == 4 ? argv[3] : nullptr, false);
    if (argc == 2 && std::strcmp(argv[1], "--stuck") == 0) return serve(0, nullptr, true);
    reg("DisplayTop", top_proc, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1)));
    reg("DisplayButton", button_proc, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1)));
    reg("DisplayFocus", focus_proc, reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_INFOBK + 1)));
    HWND top = CreateWindowEx(0, "DisplayTop", "Rackwarden Display Test", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN,
                              100, 80, 320, 200, nullptr, nullptr, nullptr, nullptr);
    HWND button = CreateWindowEx(0, "DisplayButton", "Button", WS_CHILD | WS_VISIBLE, 20, 30, 80, 24, top, nullptr, nullptr, nullptr);
    HWND disabled = CreateWindowEx(0, "DisplayButton", "Disabled", WS_CHILD | WS_VISIBLE | WS_DISABLED, 150, 30, 80, 24, top,
                                   nullptr, nullptr, nullptr);
    HWND focus = CreateWindowEx(0, "DisplayFocus", "Focus", WS_CHILD | WS_VISIBLE, 20, 80, 200, 24, top, nullptr, nullptr, nullptr);
    HWND label = CreateWindowEx(0, "Static", "Click the white box, then type.", WS_CHILD | WS_VISIBLE, 20, 120, 280, 20, top,
                                nullptr, nullptr, nullptr);
    (void)label;
    ShowWindow(top, SW_SHOW);
    SetFocus(focus);
    pump_for(200);
    const char* display = std::getenv("DISPLAY");
    const char* mode = std::getenv("RWD_UI_DISPLAY");
    if (!display || !*display || (mode && std::strcmp(mode, "none") == 0)) {
        check(rwd::ui::snapshot_pixels(top).width == 320, "headless: the window has its surface");
        std::printf("no display\n");
        std::printf("%d passed, %d failed\n", passed, failed);
        DestroyWindow(top);  // its controls' state goes with it
        return failed ? 1 : 0;
    }
    // The X window: found by its name, at our position with our size.
    const std::string id = display_test::find_window("Rackwarden Display Test", false);
    check(!id.empty(), "xdotool finds the X window by its name");
    const unsigned long xid = std::strtoul(id.c_str(), nullptr, 10);
    const std::string geometry = run("xdotool getwindowgeometry " + std::to_string(xid));
    check(geometry.find("Position: 100,80") != std::string::npos, "the X window is at (100, 80): " + geometry.substr(0, geometry.find('\n', geometry.find("Position"))));
    check(geometry.find("Geometry: 320x200") != std::string::npos, "the X window is 320 x 200");
    pump_for(300);
    // A click on the child: down and up at the client point, through the injection path.
    POINT at{30, 12};
    ClientToScreen(button, &at);
    run("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1");
    pump_for(15000, [] { return clicks.size() >= 2; });
    check(clicks.size() == 2 && clicks[0].message == WM_LBUTTONDOWN && clicks[1].message == WM_LBUTTONUP,
          "the child gets WM_LBUTTONDOWN and WM_LBUTTONUP (" + std::to_string(clicks.size()) + " messages)");
    if (clicks.size() == 2) {
        check(clicks[0].client.x == 30 && clicks[0].client.y == 12 && clicks[1].client.x == 30,
              "at the client point (30, 12): got (" + std::to_string(clicks[0].client.x) + ", " + std::to_string(clicks[0].client.y) + ")");
        check(clicks[0].cursor.x == at.x && clicks[0].cursor.y == at.y, "GetCursorPos is the clicked screen point");
        check(GET_X_LPARAM(clicks[0].message_pos) == at.x && GET_Y_LPARAM(clicks[0].message_pos) == at.y,
              "GetMessagePos is the clicked screen point");
        check((clicks[0].lbutton & 0x8000) != 0 && (clicks[1].lbutton & 0x8000) == 0,
              "GetKeyState(VK_LBUTTON) is down during the down, up during the up");
    }
    // A click on the disabled child delivers nothing, to it or to its parent.
    POINT off{30, 12};
    ClientToScreen(disabled, &off);
    parent_clicks.clear();
    run("xdotool mousemove " + std::to_string(off.x) + " " + std::to_string(off.y) + " click 1");
    pump_for(700);
    check(disabled_clicks.empty() && parent_clicks.empty(), "a click on a disabled child delivers nothing");
    // Typing goes to the focus window; characters from TranslateMessage.
    run("xdotool windowfocus --sync " + std::to_string(xid) + " 2>/dev/null; xdotool type --delay 30 ab1");
    pump_for(15000, [] {
        int chars = 0;
        for (auto& k : keys) chars += k.first == WM_CHAR;
        return chars >= 3;
    });
    std::string downs, chars;
    for (auto& [m, w] : keys) (m == WM_KEYDOWN ? downs : chars) += static_cast<char>(w);
    check(downs == "AB1", "WM_KEYDOWN 'A' 'B' '1' (got \"" + downs + "\")");
    check(chars == "ab1", "WM_CHAR 'a' 'b' '1' (got \"" + chars + "\")");
    // The pixels are on the X screen: the child's white box.
    const std::string shot = std::string(std::getenv("RWD_DISPLAY_TEST_DIR") ? std::getenv("RWD_DISPLAY_TEST_DIR") : "/tmp") +
                             "/display_test_window.png";
    check(rwd::ui::snapshot(top, shot), "snapshot of the live window: " + shot);
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    // The font system, drawing, a PNG and the X connection left the C locale alone.
    char number[16];
    std::snprintf(number, sizeof number, "%.2f", 1.5);
    check(std::strcmp(setlocale(LC_ALL, nullptr), "C") == 0 && std::strcmp(number, "1.50") == 0,
          "the locale is still C after the X connection");
    // What the X server shows: the child's white box and the caption's blue, read back from the window.
    auto x_pixel = [&](int x, int y) -> uint32_t {
        auto* r = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_window_t>(xid),
                                                       static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u), nullptr);
        uint32_t v = 0xDEADBEEF;
        if (r && xcb_get_image_data_length(r) >= 4) std::memcpy(&v, xcb_get_image_data(r), 4);
        std::free(r);
        return v & 0xFFFFFF;
    };
    RECT wr;
    GetWindowRect(button, &wr);
    // Another connection's requests may still be on their way: look again for a while.
    auto shows = [&](int x, int y, uint32_t want, const char* what) {
        uint32_t got = x_pixel(x, y);
        if (got != want) pump_for(30000, [&] { return (got = x_pixel(x, y)) == want; });
        char b[32];
        std::snprintf(b, sizeof b, " (0x%06X)", got);
        check(got == want, std::string(what) + b);
    };
    shows(wr.left - 100 + 60, wr.top - 80 + 20, 0xFFFFFF, "the X window shows the child's white box");
    // Past the caption's icon and text, before its close box.
    shows(240, 10, 0x000080, "the X window shows the active caption");
    // WM_DELETE_WINDOW sent to the X window arrives as WM_CLOSE.
    auto intern = [&](const char* n) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(n)), n), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(xid);
    ev.type = intern("WM_PROTOCOLS");
    ev.data.data32[0] = intern("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, static_cast<xcb_window_t>(xid), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    pump_for(15000, [] { return closed; });
    check(closed, "WM_DELETE_WINDOW arrives as WM_CLOSE");
    check(!IsWindow(top), "DefWindowProc's WM_CLOSE destroyed the window");
    xcb_disconnect(c);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
