// A person at the live display, end to end, under the X server its script starts: a window with a
// menu bar and a list box. xdotool answers a Yes/No/Cancel message box four ways (Enter: Yes, a click
// on No, Esc: Cancel, the mnemonic "n": No), opens the File menu by a click on its bar item, drags the
// window by its caption (the X window follows), and turns the wheel over the list (three lines a
// notch); the window is sized from outside (`xdotool windowsize`, the new part painted), by a drag of
// each edge, and maximised and restored by its caption box (the X window covers the screen, whatever
// its size). The user's thread only runs xdotool, and acts only when the program has reported what it
// waits for (the box up and idle, the menu open, the drag begun, a move taken, the list scrolled).
// Writes message_box.png (the box as the X server shows it), menu_open.png, dragged.png (the X root
// after the drag), resized.png, edges.png, maximised.png and wheel.png into $RWD_DISPLAY_TEST_DIR.
// Without $DISPLAY it says "no display" and exits 77 (skipped). Prints one line per check and "N
// passed, M failed".
#include <cairo/cairo.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "display_util.h"
#include "ui/ui.h"

using display_test::check;
using display_test::failed;
using display_test::passed;
using display_test::at;
using display_test::run;

namespace {

constexpr int kIdList = 10;
constexpr const char* kTitle = "Frame test";

struct Seen {
    std::atomic<HWND> box_owner{nullptr};  // the owner window of the last box that went idle
    std::atomic<POINT> no{}, box_centre{};
    std::atomic<int> boxes_seen{0};  // message boxes up and idle (WM_ENTERIDLE to their owner)
    std::atomic<bool> menu_open{false};
    std::atomic<int> menu_loops{0};  // WM_EXITMENULOOP count
    std::atomic<bool> moving{false};
    std::atomic<int> moves{0}, moves_ended{0};
    std::atomic<int> list_top{0};
    std::atomic<bool> list_focus{false};
    std::atomic<bool> wheel_shot{false};
    std::atomic<int> sizes{0};  // WM_SIZE
    std::atomic<int> sizings{0};  // WM_SIZING
    std::atomic<int> paints{0};  // WM_PAINT of the window itself
};
Seen seen;
HWND g_main = nullptr, g_list = nullptr;
HMENU g_menu = nullptr;
POINT g_file{};  // the bar item "File", screen

std::string out_dir() {
    const char* dir = std::getenv("RWD_DISPLAY_TEST_DIR");
    return dir && *dir ? dir : "/tmp";
}


POINT centre_of(HWND h) {
    RECT r;
    GetClientRect(h, &r);
    POINT p{r.right / 2, r.bottom / 2};
    ClientToScreen(h, &p);
    return p;
}

// Waits (bounded: 20 s) until the program reports what the next step needs.
bool wait_for(const std::function<bool()>& ready) {
    for (int i = 0; i < 2000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

// What the X server shows on its root window, as a PNG: the real screen, not our surfaces.
bool x_root_png(const std::string& path) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (!c || xcb_connection_has_error(c)) return false;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int w = screen->width_in_pixels, h = screen->height_in_pixels;
    auto* r = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                                   static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u),
                                  nullptr);
    bool ok = false;
    if (r && xcb_get_image_data_length(r) >= w * h * 4) {
        cairo_surface_t* s = cairo_image_surface_create_for_data(xcb_get_image_data(r), CAIRO_FORMAT_RGB24, w, h, w * 4);
        ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
    }
    std::free(r);
    xcb_disconnect(c);
    return ok;
}

// One pixel of what the X server shows (0xRRGGBB), -1 when it cannot be read.
long x_root_pixel(int x, int y) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (!c || xcb_connection_has_error(c)) return -1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* r = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(x),
                                                   static_cast<int16_t>(y), 1, 1, ~0u),
                                  nullptr);
    long px = -1;
    if (r && xcb_get_image_data_length(r) >= 4) {
        const uint8_t* d = xcb_get_image_data(r);
        px = (static_cast<long>(d[0]) << 16) | (static_cast<long>(d[1]) << 8) | d[2];  // B G R in memory: as COLORREF
    }
    std::free(r);
    xcb_disconnect(c);
    return px;
}

LRESULT CALLBACK main_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_ENTERIDLE:
            if (wp == MSGF_DIALOGBOX) {
                static HWND last = nullptr;
                auto box = reinterpret_cast<HWND>(lp);
                if (box != last) {  // each box once (handles are never reused)
                    last = box;
                    seen.box_owner = GetWindow(box, GW_OWNER);
                    seen.no = centre_of(GetDlgItem(box, IDNO));
                    seen.box_centre = centre_of(box);
                    if (seen.boxes_seen.load() == 0)
                        check(x_root_png(out_dir() + "/message_box.png"), "message_box.png (the X root)");
                    ++seen.boxes_seen;
                }
            } else if (wp == MSGF_MENU && !seen.menu_open) {
                RECT r;
                GetWindowRect(h, &r);
                r.bottom += 120;
                check(rwd::ui::snapshot_screen(r, out_dir() + "/menu_open.png"), "menu_open.png");
                seen.menu_open = true;
            }
            return 0;
        case WM_EXITMENULOOP: ++seen.menu_loops; return 0;
        case WM_SIZE: ++seen.sizes; return 0;
        case WM_SIZING: ++seen.sizings; return TRUE;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(h, &ps);
            EndPaint(h, &ps);
            ++seen.paints;
            return 0;
        }
        case WM_ENTERSIZEMOVE: seen.moving = true; return 0;
        case WM_MOVING: ++seen.moves; return 0;
        case WM_EXITSIZEMOVE:
            seen.moving = false;
            ++seen.moves_ended;
            return 0;
        case WM_COMMAND:
            if (LOWORD(wp) == kIdList && HIWORD(wp) == LBN_SETFOCUS) seen.list_focus = true;
            return 0;
        case WM_APP:  // the person has turned the wheel: the list as it shows now
            UpdateWindow(g_list);
            check(rwd::ui::snapshot(h, out_dir() + "/wheel.png"), "wheel.png");
            seen.wheel_shot = true;
            return 0;
        case WM_CLOSE: DestroyWindow(h); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProc(h, m, wp, lp);
    }
}

// The user: xdotool only. Each step waits for what the program reports before the next.
void user(std::atomic<bool>* boxes_done, std::function<void(const std::string&, bool)> report) {
    auto box_up = [&](int n) {
        return wait_for([&] { return seen.boxes_seen.load() >= n; }) && !display_test::find_window("^Rack$").empty();
    };
    // Started by another program with no window manager, the program's first window has the keyboard.
    const std::string main_id = run(std::string("xdotool search --onlyvisible --name '^") + kTitle + "$' | head -1");
    report("the first window has the X keyboard focus", !main_id.empty() && wait_for([&] {
        return run("xdotool getwindowfocus") == main_id;
    }));
    // Keys go where the pointer is (no window manager): the pointer over the box first.
    const char* answers[] = {"key Return", "click", "key Escape", "key n"};
    for (int i = 0; i < 4; ++i) {
        if (!box_up(i + 1)) {
            report("message box " + std::to_string(i + 1) + " up", false);
            return;
        }
        const POINT target = i == 1 ? seen.no.load() : seen.box_centre.load();
        run("xdotool mousemove " + at(target) + (i == 1 ? " click 1" : std::string(" ") + answers[i]));
        if (!wait_for([&] { return boxes_done[i].load(); })) {
            report("message box " + std::to_string(i + 1) + " answered", false);
            return;
        }
    }
    // The menu bar: a click on "File" opens its popup; Esc twice closes it.
    run("xdotool mousemove " + at(g_file) + " click 1");
    report("a click on the bar item opens the File menu", wait_for([] { return seen.menu_open.load(); }));
    run("xdotool key Escape key Escape");
    report("Esc closes the menu", wait_for([] { return seen.menu_loops.load() >= 1; }));
    // The caption: pressed, dragged by (60, 40) in two steps, released.
    RECT win{};
    GetWindowRect(g_main, &win);
    const POINT grip{win.left + 60, win.top + 12};
    run("xdotool mousemove " + at(grip) + " mousedown 1");
    report("the press on the caption starts the move", wait_for([] { return seen.moving.load(); }));
    run("xdotool mousemove " + at(POINT{grip.x + 30, grip.y + 20}));
    wait_for([] { return seen.moves.load() >= 1; });
    const int before = seen.moves.load();
    run("xdotool mousemove " + at(POINT{grip.x + 60, grip.y + 40}));
    wait_for([&] { return seen.moves.load() > before; });
    run("xdotool mouseup 1");
    report("the release ends the move", wait_for([] { return seen.moves_ended.load() >= 1; }));
    RECT now{};
    GetWindowRect(g_main, &now);
    report("the window moved by (60, 40): (" + std::to_string(now.left - win.left) + ", " +
               std::to_string(now.top - win.top) + ")",
           now.left - win.left == 60 && now.top - win.top == 40);
    // The X server takes the move after the window system made it: asked again until it says so.
    const std::string want = "Position: " + std::to_string(now.left) + "," + std::to_string(now.top);
    std::string geo;
    const bool follows = wait_for([&] {
        geo = run(std::string("xdotool search --onlyvisible --name '^") + kTitle + "$' getwindowgeometry");
        return geo.find(want) != std::string::npos;
    });
    report("the X window follows (" + want + "; xdotool says: " + geo.substr(0, geo.find('\n', geo.find("Position"))) + ")",
           follows);
    report("dragged.png (the X root)", x_root_png(out_dir() + "/dragged.png"));
    // Sizing from outside, as a window manager does: the window takes the X window's new size, lays
    // out and paints what is new (the face colour, not the X window's white).
    const std::string wid = run(std::string("xdotool search --onlyvisible --name '^") + kTitle + "$' | head -1");
    const std::string id = wid.substr(0, wid.find('\n'));
    auto size_is = [&](int w, int h) {
        RECT r{};
        GetWindowRect(g_main, &r);
        return r.right - r.left == w && r.bottom - r.top == h;
    };
    const int painted = seen.paints.load();
    run("xdotool windowsize " + id + " 560 420");
    report("xdotool windowsize 560 420: the window is 560 x 420", wait_for([&] { return size_is(560, 420); }));
    report("and painted again", wait_for([&] { return seen.paints.load() > painted; }));
    GetWindowRect(g_main, &now);
    // The bottom-right corner inside the frame, new since the resize: painted, not the X window's white.
    report("the new part shows the window's colour (" + std::to_string(x_root_pixel(now.right - 12, now.bottom - 12)) + ")",
           wait_for([&] { return x_root_pixel(now.right - 12, now.bottom - 12) == (GetSysColor(COLOR_BTNFACE) & 0xFFFFFF); }));
    report("resized.png (the X root)", x_root_png(out_dir() + "/resized.png"));
    // A drag of each edge by the mouse.
    const struct {
        const char* edge;
        int dx, dy;  // where on the window: -1 left/top, 1 right/bottom, 0 middle
        int mx, my;  // the drag
    } edges[] = {{"right", 1, 0, 40, 0}, {"bottom", 0, 1, 0, 30}, {"left", -1, 0, -30, 0}, {"top", 0, -1, 0, -20}};
    for (const auto& e : edges) {
        RECT r{};
        GetWindowRect(g_main, &r);
        const POINT grip{e.dx < 0 ? r.left + 1 : e.dx > 0 ? r.right - 2 : (r.left + r.right) / 2,
                         e.dy < 0 ? r.top + 1 : e.dy > 0 ? r.bottom - 2 : (r.top + r.bottom) / 2};
        const int ended = seen.moves_ended.load(), sizings = seen.sizings.load();
        run("xdotool mousemove " + at(grip) + " mousedown 1");
        wait_for([] { return seen.moving.load(); });
        run("xdotool mousemove " + at(POINT{grip.x + e.mx, grip.y + e.my}));
        wait_for([&] { return seen.sizings.load() > sizings; });
        run("xdotool mouseup 1");
        wait_for([&] { return seen.moves_ended.load() > ended; });
        RECT after{};
        GetWindowRect(g_main, &after);
        const bool ok = after.left == r.left + (e.dx < 0 ? e.mx : 0) && after.right == r.right + (e.dx > 0 ? e.mx : 0) &&
                        after.top == r.top + (e.dy < 0 ? e.my : 0) && after.bottom == r.bottom + (e.dy > 0 ? e.my : 0);
        report(std::string("a drag of the ") + e.edge + " edge sizes the window by it", ok);
    }
    report("edges.png (the X root)", x_root_png(out_dir() + "/edges.png"));
    // Maximise and restore by the caption's box.
    RECT normal{};
    GetWindowRect(g_main, &normal);
    const POINT max_box{normal.right - 4 - 2 - 8 - 18, normal.top + 4 + 2 + 7};
    run("xdotool mousemove " + at(max_box) + " click 1");
    report("the maximise box maximises", wait_for([] { return IsZoomed(g_main) != FALSE; }));
    // The X screen's size, frame and all: what a maximised window covers (the X server takes the
    // move and size after the window system made them: asked again until it says so).
    const std::string cover = std::to_string(GetSystemMetrics(SM_CXSCREEN) + 8) + "x" + std::to_string(GetSystemMetrics(SM_CYSCREEN) + 8);
    std::string zoomed;
    const bool covers = wait_for([&] {
        zoomed = run("xdotool getwindowgeometry " + id);
        return zoomed.find("Geometry: " + cover) != std::string::npos;
    });
    const size_t position = zoomed.find("Position");
    report("the X window covers the " + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + " x " +
               std::to_string(GetSystemMetrics(SM_CYSCREEN)) + " screen (" +
               (position == std::string::npos ? zoomed : zoomed.substr(position)).substr(0, 60) + ")",
           covers);
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    report("painted to the screen's far corner",
           wait_for([&] { return x_root_pixel(sw - 12, sh - 12) == (GetSysColor(COLOR_BTNFACE) & 0xFFFFFF); }));
    report("maximised.png (the X root)", x_root_png(out_dir() + "/maximised.png"));
    RECT big{};
    GetWindowRect(g_main, &big);
    run("xdotool mousemove " + at(POINT{big.right - 4 - 2 - 8 - 18, big.top + 4 + 2 + 7}) + " click 1");
    report("the restore box restores", wait_for([&] {
               RECT r{};
               GetWindowRect(g_main, &r);
               return !IsZoomed(g_main) && EqualRect(&r, &normal);
           }));
    // The wheel over the list: a click for the focus, then one notch toward the user.
    run("xdotool mousemove " + at(centre_of(g_list)) + " click 1");
    report("the click gives the list the focus", wait_for([] { return seen.list_focus.load(); }));
    const int top0 = seen.list_top.load();
    run("xdotool click 5");
    report("a notch of the wheel scrolls the list three lines (top " + std::to_string(top0) + " -> " +
               std::to_string(seen.list_top.load()) + ")",
           wait_for([&] { return seen.list_top.load() == top0 + 3; }));
    run("xdotool click 4");
    report("a notch back scrolls it back", wait_for([&] { return seen.list_top.load() == top0; }));
    run("xdotool click 5 click 5");
    report("two notches: six lines", wait_for([&] { return seen.list_top.load() == top0 + 6; }));
    PostMessage(g_main, WM_APP, 0, 0);
    wait_for([] { return seen.wheel_shot.load(); });
}

}  // namespace

int main() {
    if (display_test::no_display()) return 77;
    WNDCLASS wc{};
    wc.lpfnWndProc = main_proc;
    wc.lpszClassName = "RwdFrameTest";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    RegisterClass(&wc);
    g_menu = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenu(file, MF_STRING, 100, "&Open");
    AppendMenu(file, MF_STRING, 101, "E&xit");
    AppendMenu(g_menu, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
    g_main = CreateWindowEx(0, "RwdFrameTest", kTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 420, 320, nullptr,
                            g_menu, nullptr, nullptr);
    g_list = CreateWindowEx(WS_EX_CLIENTEDGE, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY | WS_TABSTOP,
                            20, 20, 200, 180, g_main, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdList)), nullptr,
                            nullptr);
    for (int i = 0; i < 40; ++i) {
        const std::string t = "Sensor " + std::to_string(i);
        SendMessage(g_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
    }
    UpdateWindow(g_main);
    std::mutex lines_lock;
    std::vector<std::pair<std::string, bool>> lines;
    auto report = [&](const std::string& what, bool ok) {
        std::lock_guard<std::mutex> g(lines_lock);
        lines.emplace_back(what, ok);
    };
    std::atomic<bool> boxes_done[4] = {};
    std::atomic<bool> user_done{false};
    RECT item{};
    GetMenuItemRect(g_main, g_menu, 0, &item);
    g_file = POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
    run(std::string("xdotool search --sync --onlyvisible --name '^") + kTitle + "$' >/dev/null 2>&1");
    std::thread person([&] {
        user(boxes_done, report);
        user_done = true;
        PostMessage(g_main, WM_CLOSE, 0, 0);
    });
    // The questions, each answered by the person a different way.
    const int want[] = {IDYES, IDNO, IDCANCEL, IDNO};
    const char* how[] = {"Enter", "a click on No", "Esc", "the mnemonic n"};
    for (int i = 0; i < 4; ++i) {
        const int answer = MessageBox(g_main, "Apply the changes to the rack settings?", "Rack",
                                      MB_YESNOCANCEL | MB_ICONQUESTION);
        check(answer == want[i], std::string(how[i]) + " answers " + std::to_string(want[i]) + " (got " +
                                     std::to_string(answer) + ")");
        check(seen.box_owner.load() == g_main, "the box is owned by the window");
        check(IsWindowEnabled(g_main), "the owner is enabled again");
        boxes_done[i] = true;
    }
    // The window's own loop for the menu, the drag and the wheel.
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        if (IsWindow(g_list)) seen.list_top = static_cast<int>(SendMessage(g_list, LB_GETTOPINDEX, 0, 0));
    }
    person.join();
    for (const auto& [what, ok] : lines) check(ok, what);
    check(user_done, "the person's steps ran to the end");
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
