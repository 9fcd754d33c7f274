// The shared pieces of the common controls (InitCommonControlsEx, subclass chains), the progress
// bar and the up-down control, driven through the test driver's input and clock.
#include "commctrl_fixture.h"

using namespace cc_test;

namespace {

TEST(CommonControls, InitCommonControlsExChecksTheSize) {
    InitCommonControls();
    INITCOMMONCONTROLSEX ok{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&ok));
    INITCOMMONCONTROLSEX bad{sizeof(INITCOMMONCONTROLSEX) + 4, ICC_WIN95_CLASSES};
    SetLastError(0);
    EXPECT_FALSE(InitCommonControlsEx(&bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(InitCommonControlsEx(nullptr));
    // The codes the class library keeps as 16-bit values, one of each family.
    EXPECT_EQ(static_cast<int>(NM_CLICK), -2);
    EXPECT_EQ(static_cast<int>(UDN_DELTAPOS), -722);
    EXPECT_EQ(static_cast<short>(static_cast<WORD>(UDN_DELTAPOS)), -722);
}

std::vector<std::string>* g_chain = nullptr;
LRESULT CALLBACK link(HWND h, UINT m, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data) {
    if (m == WM_USER + 7) {
        g_chain->push_back("link " + std::to_string(id) + " data " + std::to_string(data));
        if (id == 2 && wp == 1) RemoveWindowSubclass(h, link, 1);  // a link removing another while it runs
        return DefSubclassProc(h, m, wp, lp) + 1;
    }
    return DefSubclassProc(h, m, wp, lp);
}
LRESULT CALLBACK base_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER + 7) {
        g_chain->push_back("window");
        return 100;
    }
    return DefWindowProc(h, m, wp, lp);
}

TEST(CommonControls, SubclassChainsRunLastSetFirstAndUnwind) {
    rwd::ui::testing::UiDriver driver;
    WNDCLASS wc{};
    wc.lpfnWndProc = base_proc;
    wc.lpszClassName = "RwdChainBase";
    RegisterClass(&wc);
    HWND w = CreateWindowEx(0, "RwdChainBase", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    std::vector<std::string> calls;
    g_chain = &calls;
    EXPECT_FALSE(SetWindowSubclass(w, nullptr, 1, 0));
    EXPECT_FALSE(SetWindowSubclass(reinterpret_cast<HWND>(0x4), link, 1, 0));
    EXPECT_TRUE(SetWindowSubclass(w, link, 1, 10));
    EXPECT_TRUE(SetWindowSubclass(w, link, 2, 20));
    EXPECT_TRUE(SetWindowSubclass(w, link, 1, 11));  // the same pair again: only its data changes
    DWORD_PTR data = 0;
    EXPECT_TRUE(GetWindowSubclass(w, link, 1, &data));
    EXPECT_EQ(data, 11u);
    EXPECT_FALSE(GetWindowSubclass(w, link, 3, &data));
    EXPECT_EQ(SendMessage(w, WM_USER + 7, 0, 0), 102);
    EXPECT_EQ(calls, (std::vector<std::string>{"link 2 data 20", "link 1 data 11", "window"}));
    // Link 2 removes link 1 while the message runs: link 1 is not called.
    calls.clear();
    EXPECT_EQ(SendMessage(w, WM_USER + 7, 1, 0), 101);
    EXPECT_EQ(calls, (std::vector<std::string>{"link 2 data 20", "window"}));
    EXPECT_FALSE(RemoveWindowSubclass(w, link, 1));
    EXPECT_TRUE(RemoveWindowSubclass(w, link, 2));
    EXPECT_EQ(GetWindowLongPtr(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(base_proc)) << "the procedure comes back";
    calls.clear();
    EXPECT_EQ(SendMessage(w, WM_USER + 7, 0, 0), 100);
    // A chain left on the window goes with it.
    EXPECT_TRUE(SetWindowSubclass(w, link, 5, 0));
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(GetWindowSubclass(w, link, 5, &data));
    g_chain = nullptr;
}

// ---- Progress bar ----

class ProgressTest : public CcTest {};

TEST_F(ProgressTest, StepItWrapsAndSettersClamp) {
    HWND bar = child(PROGRESS_CLASS, 0, 1, 10, 10, 200, 20);
    ASSERT_NE(bar, nullptr);
    PBRANGE r{};
    EXPECT_EQ(SendMessage(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&r)), 0);
    EXPECT_EQ(r.iHigh, 100);
    EXPECT_EQ(SendMessage(bar, PBM_SETSTEP, 5, 0), 10) << "the default step";
    struct Case {
        int low, high, step, pos;
        UINT msg;
        int arg;
        int expected;
    } cases[] = {
        {1, 100, 20, 90, PBM_STEPIT, 0, 10},     // the documented example
        {0, 100, 1, 100, PBM_STEPIT, 0, 0},      // past 100 it starts over
        {0, 100, 1, 99, PBM_STEPIT, 0, 100},     // up to the maximum itself
        {0, 100, 10, 5, PBM_STEPIT, 0, 15},
        {0, 100, -10, 5, PBM_STEPIT, 0, 96},     // below the minimum: from the top
        {10, 20, -3, 11, PBM_STEPIT, 0, 19},
        {5, 5, 1, 5, PBM_STEPIT, 0, 5},          // an empty range stays at min
        {50, 10, 1, 0, PBM_STEPIT, 0, 50},       // min > max: min
        {0, 100, 10, 95, PBM_DELTAPOS, 20, 100}, // clamps
        {0, 100, 10, 5, PBM_DELTAPOS, -20, 0},
        {0, 100, 10, 5, PBM_SETPOS, 150, 100},
        {0, 100, 10, 5, PBM_SETPOS, -1, 0},
        {-50, 50, 10, 0, PBM_SETPOS, -20, -20},
    };
    for (const Case& c : cases) {
        SendMessage(bar, PBM_SETRANGE32, static_cast<WPARAM>(c.low), c.high);
        SendMessage(bar, PBM_SETPOS, static_cast<WPARAM>(c.pos), 0);
        SendMessage(bar, PBM_SETSTEP, static_cast<WPARAM>(c.step), 0);
        const int before = static_cast<int>(SendMessage(bar, PBM_GETPOS, 0, 0));
        EXPECT_EQ(SendMessage(bar, c.msg, static_cast<WPARAM>(c.arg), 0), before) << "each returns the previous";
        EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), c.expected)
            << c.low << ".." << c.high << " step " << c.step << " pos " << c.pos << " msg " << c.msg << " " << c.arg;
    }
    SendMessage(bar, PBM_SETRANGE32, 0, 100);
    EXPECT_EQ(SendMessage(bar, PBM_SETRANGE, 0, MAKELPARAM(1, 200)), MAKELONG(0, 100));
    SendMessage(bar, PBM_SETSTEP, 1, 0);
    SendMessage(bar, PBM_SETPOS, 41, 0);
    EXPECT_NE(rwd::ui::testing::UiDriver::dump(bar).find("range=1..200 pos=41 step=1"), std::string::npos);
}

// ---- Up-down ----

class UpDownTest : public CcTest {
protected:
    HWND make(DWORD style, int id = 109) {
        buddy_ = child("RwdCcBuddy", WS_BORDER, id - 1, 10, 10, 80, 22, "0");
        return child(UPDOWN_CLASS, style | UDS_AUTOBUDDY, id, 90, 10, 16, 22);
    }
    std::vector<int> deltas(const std::vector<std::string>& log) {
        std::vector<int> out;
        for (const auto& l : log)
            if (l.rfind("UDN_DELTAPOS", 0) == 0) out.push_back(std::stoi(l.substr(l.find("delta=") + 6)));
        return out;
    }
    HWND buddy_ = nullptr;
};

TEST_F(UpDownTest, HeldArrowAcceleratesOnTheDrivenClock) {
    const UDACCEL table[] = {{0, 1}, {3, 3}, {5, 5}, {10, 10}};
    HWND ud = make(0);
    SendMessage(ud, UDM_SETRANGE, 0, MAKELPARAM(32767, -32767));
    ASSERT_TRUE(SendMessage(ud, UDM_SETACCEL, 4, reinterpret_cast<LPARAM>(table)));
    // Every step cancelled, as the threshold pages do: the deltas show the acceleration.
    parent_log().on_notify = [](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code == UDN_DELTAPOS) return 1;
        return std::nullopt;
    };
    take();
    ASSERT_TRUE(driver_.spin(ud, +1, 10000));
    const std::vector<std::string> log = take();
    const std::vector<int> d = deltas(log);
    // Steps at 0, 500, 600 ... 10000 ms: 1 + 96 steps.
    ASSERT_EQ(d.size(), 1u + 96u);
    struct Point {
        size_t step;
        int delta;
    } points[] = {{0, 1}, {1, 1}, {25, 1}, {26, 3}, {45, 3}, {46, 5}, {95, 5}, {96, 10}};
    // step k >= 1 is at 500 + (k - 1) * 100 ms: 2900 ms is step 25, 3000 step 26, 5000 step 46, 10000 step 96.
    for (const Point& p : points) EXPECT_EQ(d[p.step], p.delta) << "step " << p.step;
    EXPECT_EQ(SendMessage(ud, UDM_GETPOS32, 0, 0), 0) << "cancelled steps never move";
    EXPECT_EQ(text_of(buddy_), "0");
    EXPECT_EQ(log.back(), "WM_VSCROLL 8 0") << "release: SB_ENDSCROLL only";
    for (const auto& l : log) EXPECT_EQ(l.find("WM_VSCROLL 4"), std::string::npos) << "no SB_THUMBPOSITION";
}

TEST_F(UpDownTest, DefaultTableAndKeyboardRun) {
    HWND ud = make(UDS_ARROWKEYS | UDS_SETBUDDYINT);
    SendMessage(ud, UDM_SETRANGE32, 0, 100000);
    take();
    ASSERT_TRUE(driver_.spin(ud, +1, 5000));
    std::vector<int> d = deltas(take());
    ASSERT_EQ(d.size(), 1u + 46u);
    EXPECT_EQ(d[15], 1);   // 1900 ms
    EXPECT_EQ(d[16], 5);   // 2000 ms
    EXPECT_EQ(d[46], 20);  // 5000 ms
    const int pos = static_cast<int>(SendMessage(ud, UDM_GETPOS32, 0, 0));
    EXPECT_EQ(pos, 16 * 1 + 30 * 5 + 20);
    // The buddy's keys: a run of key-downs, the time counted from the first.
    SetFocus(buddy_);
    driver_.pump();
    take();
    std::vector<int> keys;
    for (int i = 0; i < 4; ++i) {
        driver_.key_down(VK_DOWN);
        driver_.advance(1000);
    }
    driver_.key_up(VK_DOWN);
    d = deltas(take());
    EXPECT_EQ(d, (std::vector<int>{-1, -1, -5, -5}));
    EXPECT_EQ(SendMessage(buddy_, WM_GETDLGCODE, 0, 0) & DLGC_WANTARROWS, DLGC_WANTARROWS);
}

TEST_F(UpDownTest, StepOrderBuddyTextWrapAndLimits) {
    HWND ud = make(UDS_SETBUDDYINT | UDS_WRAP | UDS_NOTHOUSANDS);
    // Until the range is set: min 100, max 0, so "up" goes downward.
    SendMessage(ud, UDM_SETPOS32, 0, 50);
    take();
    driver_.spin(ud, +1, 0);
    EXPECT_EQ(take(), (std::vector<std::string>{"UDN_DELTAPOS pos=50 delta=-1 id=109", "WM_COMMAND 108 768",
                                                "WM_VSCROLL 4 49", "WM_VSCROLL 8 49"}))
        << "EN_CHANGE between UDN_DELTAPOS and WM_VSCROLL";
    SendMessage(ud, UDM_SETRANGE32, 5, 3600);
    SendMessage(ud, UDM_SETPOS32, 0, 3600);
    take();
    driver_.spin(ud, +1, 0);
    EXPECT_EQ(SendMessage(ud, UDM_GETPOS32, 0, 0), 5) << "wrap past the maximum";
    driver_.spin(ud, -1, 0);
    EXPECT_EQ(SendMessage(ud, UDM_GETPOS32, 0, 0), 3600);
    EXPECT_EQ(text_of(buddy_), "3600");
    // A typed buddy is read again: "100" + up = 101.
    SetWindowText(buddy_, "100");
    driver_.spin(ud, +1, 0);
    EXPECT_EQ(text_of(buddy_), "101");
    // A disabled buddy still changes.
    EnableWindow(buddy_, FALSE);
    driver_.spin(ud, +1, 0);
    EXPECT_EQ(text_of(buddy_), "102");
    // Not a number: the last position stays; UDM_GETPOS says so in its high word.
    SetWindowText(buddy_, "x1");
    EXPECT_NE(HIWORD(SendMessage(ud, UDM_GETPOS, 0, 0)), 0);
    // Without wrap the end stops, yet "down" at the minimum still notifies.
    HWND ud2 = make(UDS_SETBUDDYINT, 119);
    SendMessage(ud2, UDM_SETRANGE32, 0, 1440);
    take();
    driver_.spin(ud2, -1, 0);
    EXPECT_EQ(take(), (std::vector<std::string>{"UDN_DELTAPOS pos=0 delta=-1 id=119", "WM_VSCROLL 8 0"}));
    SendMessage(ud2, UDM_SETPOS32, 0, 1439);
    driver_.spin(ud2, +1, 0);
    EXPECT_EQ(text_of(buddy_), "1,440") << "thousands separators";
    driver_.spin(ud2, +1, 0);
    EXPECT_EQ(SendMessage(ud2, UDM_GETPOS32, 0, 0), 1440);
    // Bad input gets a defined answer.
    EXPECT_FALSE(SendMessage(ud2, UDM_SETACCEL, 0, 0));
    EXPECT_FALSE(SendMessage(ud2, UDM_SETACCEL, 2, 0));
    EXPECT_EQ(SendMessage(ud2, UDM_SETBASE, 16, 0), 0);
    const std::string dump = rwd::ui::testing::UiDriver::dump(ud);
    EXPECT_NE(dump.find("range=5..3600 buddy=108 accel=[0:1 2:5 5:20] wrap setbuddyint nothousands held=none"),
              std::string::npos)
        << dump;
}

}  // namespace
