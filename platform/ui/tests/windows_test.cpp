// Windows: creation and destruction order and semantics, geometry, the tree dump, subclassing,
// activation, focus and the keyboard state.
#include <atomic>
#include <cctype>
#include <cstring>

#include "ui/controls/edit.h"
#include "ui/controls/listview.h"
#include "ui/snapshot.h"
#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::testing::UiDriver;

namespace {

// Keeps the lines whose message is one of those given, in their recorded order. The space before
// the match makes sure that the whole message name is compared, and the strict size test keeps the
// index of that space in range.
std::vector<std::string> only(const std::vector<std::string>& lines, std::initializer_list<const char*> messages) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        for (const char* m : messages) {
            if (l.size() > std::strlen(m) && l.compare(l.size() - std::strlen(m), std::string::npos, m) == 0 &&
                l[l.size() - std::strlen(m) - 1] == ' ') {
                out.push_back(l);
            }
        }
    }
    return out;
}

TEST(Windows, CreationSendsItsMessagesInThePlatformsOrder) {
    UiDriver driver;
    // The record is shared by the tests of the process, so lines left from before are dropped
    // first.
    take_lines();
    HWND main = make_window("Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 0, RECT{10, 10, 310, 210});
    ASSERT_TRUE(main);
    // The size and position are reported while the window is still hidden; showing follows, and
    // activation and focus come last, since a visible top-level window becomes the active one.
    EXPECT_EQ(take_lines(), (std::vector<std::string>{
                                "Main WM_NCCREATE", "Main WM_NCCALCSIZE", "Main WM_CREATE", "Main WM_SIZE", "Main WM_MOVE",
                                "Main WM_SHOWWINDOW", "Main WM_WINDOWPOSCHANGING", "Main WM_WINDOWPOSCHANGED",
                                "Main WM_ACTIVATE", "Main WM_SETFOCUS"}));
    HWND child = make_window("Child", WS_CHILD | WS_VISIBLE, main, 5, RECT{0, 0, 50, 20});
    ASSERT_TRUE(child);
    // The parent hears of the child after the child's WM_MOVE and before it is shown. A child
    // brings no WM_ACTIVATE or WM_SETFOCUS when it appears.
    EXPECT_EQ(take_lines(), (std::vector<std::string>{
                                "Child WM_NCCREATE", "Child WM_NCCALCSIZE", "Child WM_CREATE", "Child WM_SIZE",
                                "Child WM_MOVE", "Main WM_PARENTNOTIFY", "Child WM_SHOWWINDOW",
                                "Child WM_WINDOWPOSCHANGING", "Child WM_WINDOWPOSCHANGED"}));
    // Hidden, with WS_EX_NOPARENTNOTIFY: no showing and no notification.
    HWND quiet = make_window("Quiet", WS_CHILD, main, 6, RECT{0, 0, 5, 5}, WS_EX_NOPARENTNOTIFY);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"Quiet WM_NCCREATE", "Quiet WM_NCCALCSIZE", "Quiet WM_CREATE",
                                                      "Quiet WM_SIZE", "Quiet WM_MOVE"}));
    EXPECT_EQ(GetParent(child), main);
    EXPECT_EQ(GetDlgCtrlID(child), 5);
    EXPECT_EQ(GetDlgItem(main, 6), quiet);
    EXPECT_EQ(GetWindow(main, GW_CHILD), child);  // first created, first in z-order
    EXPECT_EQ(GetWindow(child, GW_HWNDNEXT), quiet);
    char text[8];
    // The returned length leaves out the terminator: 4 for "Main", though 5 bytes of the buffer
    // are written.
    EXPECT_EQ(GetWindowText(main, text, sizeof text), 4);
    EXPECT_STREQ(text, "Main");
}

TEST(Windows, CreationRefusedByTheProcedureOrBadArguments) {
    UiDriver driver;
    set_hook([](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // Answering -1 to WM_CREATE refuses the window. By then it has a handle and has had
        // messages, so it is taken down with WM_DESTROY and WM_NCDESTROY before the creator gets
        // nullptr.
        if (m == WM_CREATE) return -1;
        return std::nullopt;
    });
    take_lines();
    EXPECT_EQ(make_window("Refused"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"Refused WM_NCCREATE", "Refused WM_NCCALCSIZE", "Refused WM_CREATE",
                                                      "Refused WM_DESTROY", "Refused WM_NCDESTROY"}));
    // Without this the hook would refuse the window "Dead" below as well, and the last case needs
    // a handle that was once valid.
    set_hook(nullptr);

    struct Bad {
        const char* cls;
        DWORD style;
        HWND parent;
        DWORD error;
    };
    const HWND dead = make_window("Dead");
    DestroyWindow(dead);
    // One fault a case, each with its own error: an unknown class, a child without a parent, and a
    // child whose parent has been destroyed.
    for (const Bad& b : {Bad{"NoSuchClass", WS_POPUP, nullptr, ERROR_CANNOT_FIND_WND_CLASS},
                         Bad{kClass, WS_CHILD, nullptr, ERROR_TLW_WITH_WSCHILD},
                         Bad{kClass, WS_CHILD, dead, ERROR_INVALID_WINDOW_HANDLE}}) {
        EXPECT_EQ(CreateWindowEx(0, b.cls, "x", b.style, 0, 0, 1, 1, b.parent, nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), b.error) << b.cls;
    }
}

std::atomic<int> g_released{0};
// The release for a payload that is discarded undelivered. When a message is handed over instead,
// this does not run and the receiver has to delete the int itself.
void count_release(UINT, WPARAM, LPARAM lp) {
    delete reinterpret_cast<int*>(lp);
    ++g_released;
}

TEST(Windows, DestroyKillsTimersReleasesQueuedPayloadsAndFailsLaterPosts) {
    UiDriver driver;
    HWND main = make_window("Main", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 200, 100});
    HWND child = make_window("Child", WS_CHILD | WS_VISIBLE, main, 1);
    HWND grand = make_window("Grand", WS_CHILD, child, 2);
    HWND owned = make_window("Owned", WS_POPUP, main);
    ASSERT_TRUE(main && child && grand && owned);
    ASSERT_EQ(GetWindow(owned, GW_OWNER), main);
    // Works off what creation left in the queue, so that what is pending later comes from the
    // posts below.
    driver.pump();

    // The counter is shared by several tests, so each sets it to zero before its own posts.
    g_released = 0;
    ASSERT_TRUE(SetTimer(child, 9, 100, nullptr));
    ASSERT_TRUE(rwd::ui::post_message(main, WM_USER + 1, 0, reinterpret_cast<LPARAM>(new int(1)), count_release));
    ASSERT_TRUE(rwd::ui::post_message(child, WM_USER + 2, 0, reinterpret_cast<LPARAM>(new int(2)), count_release));
    // This one belongs to the thread and not to a window, so it must outlive the destruction of
    // main; its payload is the one not counted in the releases below.
    ASSERT_TRUE(rwd::ui::post_thread_message(GetCurrentThreadId(), WM_USER + 3, 0, reinterpret_cast<LPARAM>(new int(3)),
                                             count_release));
    // A message posted while the destruction runs is discarded with it.
    set_hook([child](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        // name_of takes the log's lock, which is possible here because recording_proc has let go
        // of it before calling the hook.
        if (m == WM_DESTROY && name_of(h) == "Main") {
            EXPECT_TRUE(IsWindow(child));  // children still exist during the parent's WM_DESTROY
            rwd::ui::post_message(child, WM_USER + 4, 0, reinterpret_cast<LPARAM>(new int(4)), count_release);
        }
        return std::nullopt;
    });
    take_lines();
    ASSERT_TRUE(DestroyWindow(main));
    set_hook(nullptr);

    // Owned windows go first and completely. Then WM_DESTROY runs from the parent down while all
    // still exist, and WM_NCDESTROY runs from the deepest child up, so a parent's is the last of
    // its tree.
    EXPECT_EQ(only(take_lines(), {"WM_DESTROY", "WM_NCDESTROY"}),
              (std::vector<std::string>{"Owned WM_DESTROY", "Owned WM_NCDESTROY", "Main WM_DESTROY", "Child WM_DESTROY",
                                        "Grand WM_DESTROY", "Grand WM_NCDESTROY", "Child WM_NCDESTROY",
                                        "Main WM_NCDESTROY"}));
    for (HWND h : {main, child, grand, owned}) EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(g_released.load(), 3);  // the two queued for the windows and the one posted during WM_DESTROY
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);

    // Each call on a dead handle must fail without side effects: the post is refused, the send
    // answers 0, and the timer and the window cannot be ended a second time.
    EXPECT_FALSE(PostMessage(main, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(SendMessage(child, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(KillTimer(child, 9));
    EXPECT_FALSE(DestroyWindow(main));

    // The timer died with its window; the thread message is still there and is handed over.
    driver.clock().advance(1000);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 3));
    delete reinterpret_cast<int*>(m.lParam);  // the receiver owns it now
    // The clock has passed ten periods of the 100 ms timer, so a timer that had survived would
    // show up here as a WM_TIMER.
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(g_released.load(), 3);
}

TEST(Windows, DiscardingARangeRunsTheReleases) {
    UiDriver driver;
    HWND frame = make_window("Frame");
    g_released = 0;
    // The ids straddle the end of the range discarded below: 1138 is its last id and 1139 the
    // first one outside it.
    for (UINT msg : {1124u, 1130u, 1138u, 1139u}) {
        ASSERT_TRUE(rwd::ui::post_message(frame, msg, 0, reinterpret_cast<LPARAM>(new int(0)), count_release));
    }
    ASSERT_TRUE(PostMessage(frame, WM_CLOSE, 0, 0));
    // Both ends of the range count, so 1124, 1130 and 1138 go and the result is 3. The posted
    // WM_CLOSE lies outside and has to survive too.
    EXPECT_EQ(rwd::ui::discard_messages(frame, 1124, 1138), 3);
    EXPECT_EQ(g_released.load(), 3);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, 1139u);
    // This message was delivered and not discarded, so its payload is freed here, and the order of
    // the remaining messages is unchanged.
    delete reinterpret_cast<int*>(m.lParam);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_CLOSE));
    // A bad handle gives -1, which keeps it apart from 0, the count when nothing matched.
    EXPECT_EQ(rwd::ui::discard_messages(reinterpret_cast<HWND>(static_cast<intptr_t>(0x4444)), 0, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// ---- Geometry ----

struct FrameCase {
    // Becomes part of the test's name, so it must be unique among the cases and made of letters,
    // digits or underscores.
    const char* name;
    DWORD style, ex;
    RECT insets;  // left, top, right, bottom non-client widths
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, ClientAreaIsTheWindowLessItsFrame) {
    const FrameCase& c = GetParam();
    UiDriver driver;
    // The parent has no frame and sits at (0,0), so its client coordinates equal screen
    // coordinates. That lets the child and pop-up cases share the same expected origin.
    HWND parent = make_window("Parent", WS_POPUP, nullptr, 0, RECT{0, 0, 400, 300});
    const bool child = (c.style & WS_CHILD) != 0;
    HWND w = make_window("W", c.style, child ? parent : nullptr, 1, RECT{20, 30, 220, 130}, c.ex);
    ASSERT_TRUE(w);
    RECT client;
    GetClientRect(w, &client);
    // For OverlappedGetsACaption the 200 x 100 window leaves 200 - 3 - 3 = 194 by 100 - 22 - 3 =
    // 75, and its client area starts at (23, 52).
    EXPECT_EQ(client.right, 200 - c.insets.left - c.insets.right);
    EXPECT_EQ(client.bottom, 100 - c.insets.top - c.insets.bottom);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    EXPECT_EQ(origin.x, 20 + c.insets.left);
    EXPECT_EQ(origin.y, 30 + c.insets.top);
    RECT adjusted = client;
    // The style is read back from the window rather than taken from the case, because creation can
    // add to it: WS_OVERLAPPED alone ends up with a caption.
    AdjustWindowRectEx(&adjusted, static_cast<DWORD>(GetWindowLongPtr(w, GWL_STYLE)), FALSE, c.ex);
    // AdjustWindowRectEx does not count scroll bars, so the scroll bar case would come back as 184
    // wide and not 200.
    if (!(c.style & WS_VSCROLL)) {
        EXPECT_EQ(adjusted.right - adjusted.left, 200);
    }
}

// A caption adds 19 to the top in both cases that have one: 3 + 19 = 22 on the dialog frame and 4
// + 19 = 23 on the thick one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Frames,
    ::testing::Values(FrameCase{"Plain", WS_CHILD, 0, {0, 0, 0, 0}}, FrameCase{"Border", WS_CHILD | WS_BORDER, 0, {1, 1, 1, 1}},
                      FrameCase{"DialogFrame", WS_CHILD | WS_VISIBLE | WS_DLGFRAME, 0, {3, 3, 3, 3}},
                      FrameCase{"ThickFrame", WS_POPUP | WS_THICKFRAME, 0, {4, 4, 4, 4}},
                      FrameCase{"OverlappedGetsACaption", WS_OVERLAPPED, 0, {3, 22, 3, 3}},
                      FrameCase{"OverlappedWindow", WS_OVERLAPPEDWINDOW, 0, {4, 23, 4, 4}},
                      FrameCase{"ClientEdge", WS_CHILD, WS_EX_CLIENTEDGE, {2, 2, 2, 2}},
                      FrameCase{"VerticalScrollBar", WS_CHILD | WS_VSCROLL, 0, {0, 0, 16, 0}}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

TEST(Windows, PositionChangesGoThroughWindowPosChangingAndSizeSynchronously) {
    UiDriver driver;
    HWND parent = make_window("Parent", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{100, 100, 600, 500});
    HWND sheet = make_window("Sheet", WS_CHILD | WS_VISIBLE | WS_DLGFRAME, parent, 1, RECT{10, 10, 110, 60});
    std::vector<std::pair<int, int>> sizes;
    set_hook([&](HWND h, UINT m, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
        if (h != sheet) return std::nullopt;
        if (m == WM_WINDOWPOSCHANGING) {
            auto* wp = reinterpret_cast<WINDOWPOS*>(lp);
            // The handler edits the WINDOWPOS in place and the window takes the edited values.
            // With SWP_NOSIZE the size fields carry no request, so they are left alone.
            if (!(wp->flags & SWP_NOSIZE)) wp->cx = std::max(wp->cx, 200);  // a minimum width
        }
        if (m == WM_SIZE) sizes.emplace_back(LOWORD(lp), HIWORD(lp));
        return std::nullopt;
    });
    take_lines();
    ASSERT_TRUE(MoveWindow(sheet, 20, 30, 50, 80, TRUE));
    // No pump is needed before this: the messages were sent, not posted, so all of them have run
    // by the time MoveWindow returns. WM_NCCALCSIZE falls between the changing and changed
    // messages.
    EXPECT_EQ(only(take_lines(), {"WM_WINDOWPOSCHANGING", "WM_NCCALCSIZE", "WM_WINDOWPOSCHANGED", "WM_SIZE", "WM_MOVE"}),
              (std::vector<std::string>{"Sheet WM_WINDOWPOSCHANGING", "Sheet WM_NCCALCSIZE", "Sheet WM_WINDOWPOSCHANGED",
                                        "Sheet WM_SIZE", "Sheet WM_MOVE"}));
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], std::make_pair(200 - 6, 80 - 6));  // raised by the handler, less the dialog frame
    RECT r;
    GetWindowRect(sheet, &r);
    // Window rectangles are in screen coordinates: the frameless parent's client area starts at
    // 100, plus the 20 asked for. The width is the handler's 200, not the 50 passed to MoveWindow.
    EXPECT_EQ(r.left, 100 + 20);
    EXPECT_EQ(r.right - r.left, 200);
    POINT p{r.left, r.top};
    ScreenToClient(parent, &p);
    EXPECT_EQ(p.x, 20);
    EXPECT_EQ(p.y, 30);
    POINT q{0, 0};
    // The result packs the shift between the two client areas, x in the low word: the sheet's
    // position (20, 30) plus its frame of 3 gives (23, 33).
    EXPECT_EQ(MapWindowPoints(sheet, parent, &q, 1), MAKELONG(23, 33));

    // A move alone: no size change, so no WM_SIZE.
    sizes.clear();
    // The two zeros are not a size request, because SWP_NOSIZE makes the call ignore them.
    ASSERT_TRUE(SetWindowPos(sheet, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    EXPECT_TRUE(sizes.empty());
    EXPECT_EQ(only(take_lines(), {"WM_SIZE", "WM_MOVE"}), (std::vector<std::string>{"Sheet WM_MOVE"}));
    // A flag bit that the call does not know fails it outright instead of being ignored.
    EXPECT_FALSE(SetWindowPos(sheet, nullptr, 0, 0, 0, 0, 0x80000000u));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    set_hook(nullptr);
}

TEST(Windows, ShowMaximizeMinimizeAndRestore) {
    UiDriver driver;
    HWND w = make_window("W", WS_OVERLAPPEDWINDOW, nullptr, 0, RECT{50, 60, 350, 260});
    // The hook goes in after the window is made, so the WM_SIZE of its creation is not in this
    // list.
    std::vector<WPARAM> kinds;
    set_hook([&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_SIZE) kinds.push_back(wp);
        return std::nullopt;
    });
    take_lines();
    // ShowWindow returns whether the window was visible before, not whether it worked: FALSE here
    // since it was created hidden, TRUE for the later calls up to SW_HIDE.
    EXPECT_FALSE(ShowWindow(w, SW_SHOWMAXIMIZED));
    EXPECT_TRUE(IsZoomed(w));
    RECT r;
    GetWindowRect(w, &r);
    // A maximized window hangs its 4-wide frame over the screen's edges, so on a screen 1024 wide
    // it runs from -4 to 1028.
    EXPECT_EQ(r.left, -4);
    EXPECT_EQ(r.right, 1024 + 4);
    EXPECT_TRUE(ShowWindow(w, SW_MINIMIZE));
    EXPECT_TRUE(IsIconic(w));
    EXPECT_TRUE(ShowWindow(w, SW_RESTORE));
    GetWindowRect(w, &r);
    // The place from before maximizing has to survive both state changes, so restoring brings back
    // the rectangle given at creation.
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.bottom, 260);
    EXPECT_EQ(kinds, (std::vector<WPARAM>{SIZE_MAXIMIZED, SIZE_MINIMIZED, SIZE_RESTORED}));
    EXPECT_TRUE(ShowWindow(w, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(w));
    // Only the first showing and the final hiding change visibility. Minimizing and restoring do
    // not, hence two messages for four calls.
    EXPECT_EQ(only(take_lines(), {"WM_SHOWWINDOW"}), (std::vector<std::string>{"W WM_SHOWWINDOW", "W WM_SHOWWINDOW"}));
    EXPECT_FALSE(ShowWindow(w, 99));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SHOWWIN_COMMAND));
    set_hook(nullptr);
}

TEST(Windows, OverlappedWindowsWithoutAPlaceCascade) {
    UiDriver driver;
    // Needed because the windows here are made directly. make_window computes the width as right
    // minus left, which cannot carry CW_USEDEFAULT.
    register_class();
    HWND made[3];
    for (HWND& h : made)
        h = CreateWindowEx(0, kClass, "Default", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr, nullptr,
                           nullptr);
    RECT r[3];
    for (int i = 0; i < 3; ++i) GetWindowRect(made[i], &r[i]);
    EXPECT_GT(r[0].left, 0) << "not at the corner";
    // The cascade goes on across windows, so the starting place is not fixed and only relations
    // are checked: equal left and top, and steps of 26. Eight places run from 26 to 208.
    EXPECT_EQ(r[0].left, r[0].top);
    for (int i = 1; i < 3; ++i) {
        // The next place down and right, or the first again after eight.
        EXPECT_TRUE(r[i].left == r[i - 1].left + 26 || r[i].left == 26) << i << ": " << r[i].left;
        EXPECT_EQ(r[i].left, r[i].top);
        EXPECT_EQ(r[i].right - r[i].left, 768);
    }
    // A popup without a place stays at the corner.
    HWND popup = CreateWindowEx(0, kClass, "Popup", WS_POPUP, CW_USEDEFAULT, 0, 100, 50, nullptr, nullptr, nullptr, nullptr);
    RECT p;
    GetWindowRect(popup, &p);
    EXPECT_EQ(p.left, 0);
    DestroyWindow(popup);
    for (HWND h : made) DestroyWindow(h);
}

TEST(Windows, APasswordEditsTextIsDumpedAsItsStars) {
    UiDriver driver;
    HWND main = make_window("Logon", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 0, RECT{0, 0, 300, 200});
    // The menu argument is null, so both edits have id 0, which the search in the dumps below
    // relies on.
    HWND secret = CreateWindowEx(0, "Edit", "", WS_CHILD | WS_VISIBLE | ES_PASSWORD, 10, 10, 200, 22, main, nullptr, nullptr, nullptr);
    HWND plain = CreateWindowEx(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 10, 40, 200, 22, main, nullptr, nullptr, nullptr);
    ASSERT_TRUE(driver.type_into(secret, "hunter2"));
    SetWindowText(plain, "user");
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"typed", "hunter2"},
        {"set, with characters of two bytes", "p\xC3\xA4ssw\xC3\xB6rd"},
    };
    for (const auto& c : cases) {
        SetWindowText(secret, c.text.c_str());
        std::string process;
        ASSERT_TRUE(rwd::ui::dump_process_windows(false, 5000, &process));
        // Picks the number of stars by the first letter of the label: 't' for "typed" gives 7,
        // otherwise 8. Changing a label can therefore change what is expected.
        const std::string stars = "\"" + std::string(c.what[0] == 't' ? 7 : 8, '*') + "\"";
        // The text must be hidden on both ways out, the dump of one window's tree and the dump of
        // the whole process.
        for (const std::string& dump : {UiDriver::dump(main), process}) {
            EXPECT_EQ(dump.find(c.text), std::string::npos) << c.what << ": " << dump;
            EXPECT_NE(dump.find("\"Edit\" id=0 " + stars), std::string::npos) << c.what << ": " << dump;
            EXPECT_NE(dump.find("\"user\""), std::string::npos) << "a plain edit's text stays: " << dump;
        }
    }
    DestroyWindow(main);
}

TEST(Windows, TreeDumpIsStableText) {
    UiDriver driver;
    HWND main = make_window("Console \"main\"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 0, RECT{0, 0, 400, 300});
    HWND ok = make_window("OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP, main, 1, RECT{10, 240, 90, 264});
    make_window("Cancel", WS_CHILD | WS_VISIBLE | WS_DISABLED, main, 2, RECT{100, 240, 180, 264});
    make_window("Hidden", WS_CHILD, main, 3, RECT{0, 0, 10, 10}, WS_EX_CLIENTEDGE);
    // Has to come before the dump, which marks the focused window. The child takes the focus while
    // its top-level window stays the active one.
    SetFocus(ok);
    // Children are listed indented under their parent, with positions relative to its client area.
    // The client sizes follow from the frames: 400 - 8 = 392 by 300 - 23 - 4 = 273 for the main
    // window, and 10 - 4 = 6 for the one with the client edge. Quotes in a title are escaped.
    EXPECT_EQ(UiDriver::dump(),
              "\"RecordingWindow\" id=0 \"Console \\\"main\\\"\" style=0x14CF0000 ex=0x00000000 rect=(0,0 400x300) "
              "client=392x273 visible active\n"
              "  \"RecordingWindow\" id=1 \"OK\" style=0x50010000 ex=0x00000000 rect=(10,240 80x24) client=80x24 "
              "visible focus\n"
              "  \"RecordingWindow\" id=2 \"Cancel\" style=0x58000000 ex=0x00000000 rect=(100,240 80x24) "
              "client=80x24 visible disabled\n"
              "  \"RecordingWindow\" id=3 \"Hidden\" style=0x40000000 ex=0x00000200 rect=(0,0 10x10) client=6x6 "
              "hidden\n");
}

LRESULT CALLBACK upper_case_text(HWND h, UINT m, WPARAM wp, LPARAM lp);
// The procedure that upper_case_text passes on to. It comes from the same SetWindowLongPtr call
// that installs the new one, and has to be set before a message reaches the window.
WNDPROC g_previous = nullptr;
LRESULT CALLBACK upper_case_text(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SETTEXT) {
        std::string s = reinterpret_cast<LPCSTR>(lp);
        // toupper is undefined for negative values, so a char goes through unsigned char first.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The changed copy lives only until this call returns, which is enough because the text is
        // used during the call.
        return CallWindowProc(g_previous, h, m, wp, reinterpret_cast<LPARAM>(s.c_str()));
    }
    return CallWindowProc(g_previous, h, m, wp, lp);
}

TEST(Windows, SubclassingLongsAndProperties) {
    UiDriver driver;
    HWND w = make_window("w");
    g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtr(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(upper_case_text)));
    EXPECT_EQ(g_previous, recording_proc);
    take_lines();
    ASSERT_TRUE(SetWindowText(w, "Sensor Page"));
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"w WM_SETTEXT"}));  // the old procedure still runs
    char buf[32];
    // The limit of 7 includes the terminator, which leaves 6 characters. The length of 11 below
    // shows that only the copy was cut, not the stored text.
    EXPECT_EQ(GetWindowText(w, buf, 7), 6);  // cut to fit
    EXPECT_STREQ(buf, "SENSOR");
    EXPECT_EQ(GetWindowTextLength(w), 11);

    SetWindowLongPtr(w, GWLP_USERDATA, 1234);
    EXPECT_EQ(GetWindowLongPtr(w, GWLP_USERDATA), 1234);
    // Zero is also a valid value for a window long, so only the last error shows that the index
    // was refused.
    EXPECT_EQ(GetWindowLongPtr(w, 4096), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    take_lines();
    // Writing the style tells the window before and after, and the new value replaces the whole
    // style instead of being merged with the old one.
    SetWindowLongPtr(w, GWL_STYLE, WS_POPUP | WS_BORDER);
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"w WM_STYLECHANGING", "w WM_STYLECHANGED"}));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtr(w, GWL_STYLE)), static_cast<DWORD>(WS_POPUP | WS_BORDER));

    // A property is an opaque value to the window, so any number will do; it is never followed as
    // a pointer.
    HANDLE v = reinterpret_cast<HANDLE>(static_cast<intptr_t>(77));
    ASSERT_TRUE(SetProp(w, "Rwd.Node", v));
    EXPECT_EQ(GetProp(w, "RWD.NODE"), v);  // names compare without case
    EXPECT_EQ(RemoveProp(w, "rwd.node"), v);
    EXPECT_EQ(GetProp(w, "Rwd.Node"), nullptr);
    // Names that differ only in case share one id, and registered ids start at 0xC000, clear of
    // the WM_USER range.
    EXPECT_EQ(RegisterWindowMessage("RwdPing"), RegisterWindowMessage("RWDPING"));
    EXPECT_GE(RegisterWindowMessage("RwdPing"), 0xC000u);
}

// A window that answers WM_USER with its mark and keeps the list insertions it is told of.
struct Told {
    HWND to;
    WPARAM id;
    UINT_PTR id_from;
    // Tells which instance of marked_proc ran, and so whether a subclassing took effect for this
    // notification.
    int mark;
    bool operator==(const Told&) const = default;
};
std::vector<Told> g_told;

// Each Mark makes a separate function with its own address, so swapping one for another is a real
// change of procedure that shows in the answers.
template <int Mark>
LRESULT CALLBACK marked_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER) return Mark;
    if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == LVN_INSERTITEM)
        g_told.push_back(Told{h, wp, reinterpret_cast<NMHDR*>(lp)->idFrom, Mark});
    return DefWindowProc(h, m, wp, lp);
}

TEST(Windows, SentMessagesAndNotificationsFollowEveryChangeOfTheirWay) {
    UiDriver driver;
    WNDCLASS wc{};
    wc.lpfnWndProc = marked_proc<1>;
    wc.lpszClassName = "MarkedWindow";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND a = CreateWindowEx(0, "MarkedWindow", "a", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND b = CreateWindowEx(0, "MarkedWindow", "b", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND lv = CreateWindowEx(0, WC_LISTVIEW, "", WS_CHILD | LVS_REPORT, 0, 0, 100, 100, a,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(7)), nullptr, nullptr);
    ASSERT_TRUE(a && b && lv);
    // Does one insertion and returns just the notifications it caused: the list is cleared first
    // and copied out. The send is synchronous, so the list is complete when it returns.
    const auto insert = [&] {
        g_told.clear();
        LVITEM it{};
        it.mask = LVIF_TEXT;
        it.pszText = const_cast<char*>("x");
        SendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
        return g_told;
    };
    // Returns the change as a closure and does not carry it out. The arguments are captured by
    // value, since they are gone by the time the step runs.
    const auto set = [](HWND h, int index, LONG_PTR v) { return [=] { SetWindowLongPtr(h, index, v); }; };
    // Each change comes after a message went the old way (the step before), and the next one
    // goes the new way.
    const struct {
        // Rows build on the ones before, so their order matters. As a pop-up the list view
        // notifies its owner with id 0, or nobody if it has none; as a child again it is back with
        // b and id 9, which shows that both were kept meanwhile.
        const char* what;
        std::function<void()> change;
        std::vector<Told> told;
    } steps[] = {
        {"as made", [] {}, {{a, 7, 7, 1}}},
        {"the same again", [] {}, {{a, 7, 7, 1}}},
        {"another id", set(lv, GWLP_ID, 9), {{a, 9, 9, 1}}},
        {"another parent", [&] { SetParent(lv, b); }, {{b, 9, 9, 1}}},
        {"the parent subclassed", set(b, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(marked_proc<2>)), {{b, 9, 9, 2}}},
        {"a pop-up without an owner", set(lv, GWL_STYLE, WS_POPUP | LVS_REPORT), {}},
        {"a pop-up owned by a", set(lv, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(a)), {{a, 0, 0, 1}}},
        {"a child again", set(lv, GWL_STYLE, WS_CHILD | LVS_REPORT), {{b, 9, 9, 2}}},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(insert(), step.told) << step.what;
    }

    EXPECT_EQ(SendMessage(a, WM_USER, 0, 0), 1);
    // Comes after a send that went to the old procedure, so a route remembered from that send
    // would still answer 1.
    SetWindowLongPtr(a, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(marked_proc<3>));
    EXPECT_EQ(SendMessage(a, WM_USER, 0, 0), 3);
    ASSERT_TRUE(DestroyWindow(a));
    // Cleared first, so that the error read afterwards must come from this send and not from an
    // earlier call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(SendMessage(a, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // The end of a leaves b alone, which still answers through the procedure it was given in the
    // steps.
    EXPECT_EQ(SendMessage(b, WM_USER, 0, 0), 2);
    ASSERT_TRUE(DestroyWindow(b));
    // The test never destroys the list view itself; it goes along with its parent, and sends to it
    // then fail like those to a.
    EXPECT_FALSE(IsWindow(lv));
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(SendMessage(lv, LVM_GETITEMCOUNT, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(Windows, EnumerationAndSearch) {
    UiDriver driver;
    HWND a = make_window("Alpha");
    HWND b = make_window("OleMainThreadWndName");
    HWND c1 = make_window("c1", WS_CHILD, a, 1);
    HWND c2 = make_window("c2", WS_CHILD, c1, 2);
    std::vector<HWND> seen;
    // Has no captures, so it converts to a plain callback pointer, and the vector travels in the
    // LPARAM. Returning TRUE keeps the enumeration going.
    auto collect = [](HWND h, LPARAM lp) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
        return TRUE;
    };
    EXPECT_TRUE(EnumThreadWindows(GetCurrentThreadId(), collect, reinterpret_cast<LPARAM>(&seen)));
    EXPECT_EQ(seen, (std::vector<HWND>{b, a}));  // top-level only, newest on top
    seen.clear();
    EXPECT_TRUE(EnumChildWindows(a, collect, reinterpret_cast<LPARAM>(&seen)));
    // All descendants are listed, not just direct children: c2 is a child of c1 and follows it.
    EXPECT_EQ(seen, (std::vector<HWND>{c1, c2}));
    // Titles are compared without regard to case, here and in FindWindowEx, where a null class
    // matches any class.
    EXPECT_EQ(FindWindow(kClass, "olemainthreadwndname"), b);
    EXPECT_EQ(FindWindowEx(a, nullptr, nullptr, "C1"), c1);
    EXPECT_EQ(FindWindow("Nothing", nullptr), nullptr);
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(c2, &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, GetCurrentProcessId());
    EXPECT_TRUE(IsChild(a, c2));
    EXPECT_FALSE(IsChild(b, c2));
    EXPECT_EQ(GetAncestor(c2, GA_ROOT), a);
    // The offset is there to get an id with no windows behind it; the enumeration then reports
    // FALSE instead of an empty success.
    EXPECT_FALSE(EnumThreadWindows(GetCurrentThreadId() + 100000, collect, reinterpret_cast<LPARAM>(&seen)));
}

TEST(Windows, ActivationAndFocus) {
    UiDriver driver;
    HWND one = make_window("One", WS_POPUP | WS_VISIBLE);
    HWND two = make_window("Two", WS_POPUP | WS_VISIBLE);
    HWND edit = make_window("Edit", WS_CHILD | WS_VISIBLE, one, 1);
    // Each visible top-level window takes the activation when it is created, so the later one has
    // it.
    EXPECT_EQ(GetActiveWindow(), two);
    take_lines();
    // The result is the window that had the focus before. Activating One gives it the focus for a
    // moment, so it gains and loses it in the lines below before Edit gets it.
    EXPECT_EQ(SetFocus(edit), two);  // activates its top-level window first
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"Two WM_ACTIVATE", "One WM_ACTIVATE", "Two WM_KILLFOCUS",
                                                      "One WM_SETFOCUS", "One WM_KILLFOCUS", "Edit WM_SETFOCUS"}));
    EXPECT_EQ(GetActiveWindow(), one);
    EXPECT_EQ(GetFocus(), edit);
    // A disabled ancestor takes the focus away.
    EnableWindow(one, FALSE);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(only(take_lines(), {"WM_KILLFOCUS", "WM_ENABLE"}),
              (std::vector<std::string>{"Edit WM_KILLFOCUS", "One WM_ENABLE"}));
    // While it is disabled (a box over it, active with the focus), its child cannot take the focus
    // back, nor the activation with it; a child of a minimised window neither.
    SetFocus(two);
    take_lines();
    // A refused SetFocus returns nullptr and sends nothing, so neither the focus nor the
    // activation may move even briefly.
    EXPECT_EQ(SetFocus(edit), nullptr);
    EXPECT_EQ(GetFocus(), two);
    EXPECT_EQ(GetActiveWindow(), two);
    EXPECT_EQ(take_lines(), std::vector<std::string>{});
    EXPECT_TRUE(EnableWindow(one, TRUE));  // it was disabled
    // The minimised state is set straight in the style, without ShowWindow, so nothing else about
    // activation or focus changes and the refusal is due to that bit alone.
    SetWindowLong(one, GWL_STYLE, GetWindowLong(one, GWL_STYLE) | WS_MINIMIZE);
    EXPECT_EQ(SetFocus(edit), nullptr);
    EXPECT_EQ(GetFocus(), two);
    SetWindowLong(one, GWL_STYLE, GetWindowLong(one, GWL_STYLE) & ~WS_MINIMIZE);
    EXPECT_EQ(SetFocus(edit), two);
    EXPECT_EQ(GetFocus(), edit);
    take_lines();
    // Capture.
    EXPECT_EQ(SetCapture(edit), nullptr);
    EXPECT_EQ(GetCapture(), edit);
    ReleaseCapture();
    EXPECT_EQ(only(take_lines(), {"WM_CAPTURECHANGED"}), (std::vector<std::string>{"Edit WM_CAPTURECHANGED"}));
}

// A page closes on Alt+N and the next is not up yet when Alt goes up: no window takes the release,
// but the key is up, so the next page's Enter is an Enter, not Alt+Enter.
TEST(Windows, AKeyReleasedWhileNoWindowTakesItIsUp) {
    UiDriver driver;
    HWND page = make_window("Page", WS_POPUP | WS_VISIBLE);
    ASSERT_TRUE(driver.key_down(VK_MENU));
    DestroyWindow(page);
    driver.pump();
    EXPECT_FALSE(driver.key_up(VK_MENU));  // no window for it
    // The top bit means "down" and makes the value negative, so zero or more means that the key is
    // up.
    EXPECT_GE(GetAsyncKeyState(VK_MENU), 0);
    HWND next = make_window("Next", WS_POPUP | WS_VISIBLE);
    ASSERT_EQ(GetFocus(), next);
    std::vector<UINT> seen;
    set_hook([&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        // With Alt held, Enter would arrive as WM_SYSKEYDOWN. Both are collected, so that a stuck
        // Alt shows up as the wrong message and not as a missing one.
        if (wp == VK_RETURN && (m == WM_KEYDOWN || m == WM_SYSKEYDOWN)) seen.push_back(m);
        return std::nullopt;
    });
    ASSERT_TRUE(driver.press(VK_RETURN));
    driver.pump();
    set_hook(nullptr);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_KEYDOWN}));
    DestroyWindow(next);
}

TEST(Windows, KeyStateIsThatOfTheMessageBeingProcessed) {
    UiDriver driver;
    HWND w = make_window("W", WS_POPUP | WS_VISIBLE);
    ASSERT_EQ(GetFocus(), w);
    std::vector<std::string> seen;
    set_hook([&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_KEYDOWN && wp == 'A') {
            // GetKeyState follows the messages taken from the queue, GetAsyncKeyState the latest
            // input. All keys are entered before the pump, so when 'A' is handled the Shift
            // release is still queued: the first says down and the second up.
            seen.push_back(std::string("shift ") + (GetKeyState(VK_SHIFT) < 0 ? "down" : "up") + ", async " +
                           (GetAsyncKeyState(VK_SHIFT) < 0 ? "down" : "up"));
        }
        if (m == WM_CHAR) seen.push_back(std::string("char ") + static_cast<char>(wp));
        return std::nullopt;
    });
    ASSERT_TRUE(driver.key_down(VK_SHIFT));
    ASSERT_TRUE(driver.press('A'));
    ASSERT_TRUE(driver.key_up(VK_SHIFT));
    // The Shift messages are still queued, and the state seen by this thread changes only as they
    // are removed.
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);  // nothing removed yet
    driver.pump();
    ASSERT_TRUE(driver.type("b!"));
    driver.pump();
    // The second round adds only character lines, because the key-down branch looks for 'A' alone.
    // The first character is a capital because Shift counted as down for that key.
    EXPECT_EQ(seen, (std::vector<std::string>{"shift down, async up", "char A", "char b", "char !"}));
    set_hook(nullptr);

    // Disabled windows ignore the user.
    EnableWindow(w, FALSE);
    // The refused click must leave nothing in the queue, or its messages would turn up in the
    // final list.
    EXPECT_FALSE(driver.click(w, POINT{1, 1}));
    EnableWindow(w, TRUE);
    EXPECT_TRUE(driver.click(w, POINT{3, 4}));
    // Drops the lines caused by disabling and enabling. The accepted click is not lost, since its
    // messages wait in the queue until the pump.
    take_lines();
    driver.pump();
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"W WM_MOUSEMOVE", "W WM_LBUTTONDOWN", "W WM_LBUTTONUP"}));
}

}  // namespace
