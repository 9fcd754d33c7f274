// Menus and accelerators: the objects (by command through submenus, by position, item info, radio
// items, handles that die and are never reused), TranslateAccelerator with the frame's three keys,
// and TrackPopupMenu's loop driven from while_modal: the notification order, the returned command,
// grayed items, Esc and a click outside; WM_CONTEXTMENU from the right button; the menu bar (its
// rows in the non-client area, keyboard, mouse, cascades, the driver's paths) and a dialog's menu.
#include "dialog_fixture.h"

#include "base/menu_template.h"

using namespace dialog_test;
using rwd::ui::testing::UiDriver;

namespace {

std::vector<std::string> g_log;
HWND g_frame = nullptr;
bool g_swallow_syskeys = false;  // the frame takes WM_SYSKEYDOWN itself

std::string name(UINT m) {
    switch (m) {
        case WM_INITMENU: return "WM_INITMENU";
        case WM_INITMENUPOPUP: return "WM_INITMENUPOPUP";
        case WM_MENUSELECT: return "WM_MENUSELECT";
        case WM_ENTERMENULOOP: return "WM_ENTERMENULOOP";
        case WM_EXITMENULOOP: return "WM_EXITMENULOOP";
        case WM_UNINITMENUPOPUP: return "WM_UNINITMENUPOPUP";
        case WM_COMMAND: return "WM_COMMAND";
        case WM_CONTEXTMENU: return "WM_CONTEXTMENU";
        default: return {};
    }
}

LRESULT CALLBACK frame_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SYSKEYDOWN && g_swallow_syskeys) return 0;
    const std::string n = name(m);
    if (!n.empty()) {
        std::string line = n;
        if (m == WM_COMMAND) line += " " + std::to_string(LOWORD(wp)) + " " + std::to_string(HIWORD(wp)) + (lp ? "" : " 0");
        if (m == WM_INITMENUPOPUP) {
            HWND popup = FindWindow("#32768", nullptr);
            line += popup && IsWindowVisible(popup) ? " (popup shown)" : "";
        }
        if (m == WM_MENUSELECT)
            line += " " + std::to_string(LOWORD(wp)) + (HIWORD(wp) != 0xFFFF && (HIWORD(wp) & MF_GRAYED) ? " grayed" : "");
        if (m == WM_CONTEXTMENU) line += lp == -1 ? " keyboard" : " mouse";
        g_log.push_back(line);
    }
    return DefWindowProc(h, m, wp, lp);
}

class MenuTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        WNDCLASS wc{};
        wc.lpfnWndProc = frame_proc;
        wc.lpszClassName = "MenuTestFrame";
        RegisterClass(&wc);
        menu_ = LoadMenu(reinterpret_cast<HINSTANCE>(lrc_), MAKEINTRESOURCE(128));
        ASSERT_NE(menu_, nullptr) << GetLastError();
        frame_ = g_frame = CreateWindowEx(0, "MenuTestFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
                                          200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(SetMenu(frame_, menu_));
        driver_.pump();
        g_log.clear();
    }
    void TearDown() override {
        DestroyWindow(frame_);
        DestroyMenu(menu_);
        UnregisterClass("MenuTestFrame", nullptr);
        DialogTest::TearDown();
    }
    // The application's loop: accelerators first.
    void pump_with(HACCEL acc) {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (TranslateAccelerator(frame_, acc, &m)) continue;
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    UiDriver driver_;
    HMENU menu_ = nullptr;
    HWND frame_ = nullptr;
};

// The same menu from its data in memory, in a buffer of exactly its size (so a read past its end
// shows under the sanitizers); no data, a wrong version and a cut-off copy are refused.
TEST_F(MenuTest, LoadMenuIndirectReadsTheCompactDataInMemory) {
    auto bytes = rwd::base::resource_bytes(reinterpret_cast<HMODULE>(lrc_), MAKEINTRESOURCE(128), RT_MENU);
    ASSERT_TRUE(bytes.has_value()) << GetLastError();
    const std::vector<BYTE> copy(bytes->begin(), bytes->end());
    HMENU m = LoadMenuIndirect(copy.data());
    ASSERT_NE(m, nullptr) << GetLastError();
    EXPECT_EQ(GetMenuItemCount(m), GetMenuItemCount(menu_));
    char a[64], b[64];
    for (int i = 0; i < GetMenuItemCount(menu_); ++i) {
        ASSERT_GT(GetMenuString(m, i, a, sizeof a, MF_BYPOSITION), 0);
        GetMenuString(menu_, i, b, sizeof b, MF_BYPOSITION);
        EXPECT_STREQ(a, b);
    }
    EXPECT_EQ(GetMenuItemID(GetSubMenu(m, 1), 0), 32801u);
    EXPECT_EQ(GetMenuState(m, 32811, MF_BYCOMMAND) & MF_POPUP, 0u);  // two levels down, found by command
    EXPECT_NE(GetMenuState(m, 32811, MF_BYCOMMAND), static_cast<UINT>(-1));
    DestroyMenu(m);

    SetLastError(0);
    EXPECT_EQ(LoadMenuIndirect(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    std::vector<BYTE> wrong = copy;
    wrong[0] = 2;  // version 2
    SetLastError(0);
    EXPECT_EQ(LoadMenuIndirect(wrong.data()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // A copy cut inside its first item's text: read only as far as the structure goes, then refused.
    size_t used = 0;
    ASSERT_TRUE(rwd::base::parse_menu_template(copy.data(), copy.size(), &used).has_value());
    EXPECT_EQ(used, copy.size());
    EXPECT_FALSE(rwd::base::parse_menu_template(copy.data(), 10).has_value());
}

TEST_F(MenuTest, ObjectsByCommandAndPosition) {
    EXPECT_EQ(GetMenuItemCount(menu_), 3);
    char text[64];
    EXPECT_EQ(GetMenuString(menu_, 1, text, sizeof text, MF_BYPOSITION), 5);
    EXPECT_STREQ(text, "&View");
    HMENU view = GetSubMenu(menu_, 1);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(GetMenuItemID(menu_, 1), static_cast<UINT>(-1));  // a popup
    EXPECT_EQ(GetMenuItemID(view, 0), 32801u);
    EXPECT_EQ(GetMenuState(menu_, 32800, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(GetMenuState(menu_, 59393, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));
    // By command through two levels of submenus: a new id and text in place.
    ASSERT_TRUE(ModifyMenu(menu_, 32811, MF_BYCOMMAND | MF_STRING, 32812, "By &Date"));
    EXPECT_EQ(GetMenuString(menu_, 32812, text, sizeof text, MF_BYCOMMAND), 8);
    EXPECT_STREQ(text, "By &Date");
    EXPECT_EQ(GetMenuState(menu_, 32811, MF_BYCOMMAND), static_cast<UINT>(-1));
    // Item data round trip by command; a wrong cbSize is refused.
    MENUITEMINFO mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_DATA;
    mi.dwItemData = 0xFEEDBEEF;
    ASSERT_TRUE(SetMenuItemInfo(menu_, 32802, FALSE, &mi));
    MENUITEMINFO back{};
    back.cbSize = sizeof back;
    back.fMask = MIIM_DATA | MIIM_ID | MIIM_STATE;
    ASSERT_TRUE(GetMenuItemInfo(menu_, 32802, FALSE, &back));
    EXPECT_EQ(back.dwItemData, 0xFEEDBEEFu);
    EXPECT_EQ(back.wID, 32802u);
    back.cbSize = 8;
    EXPECT_FALSE(GetMenuItemInfo(menu_, 32802, FALSE, &back));
    // Enable and check answer the previous state, -1 for no item.
    EXPECT_EQ(EnableMenuItem(menu_, 32800, MF_ENABLED), static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(EnableMenuItem(menu_, 4242, MF_GRAYED), static_cast<UINT>(-1));
    EXPECT_EQ(CheckMenuItem(menu_, 59393, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
    // Radio items: one of the range checked.
    ASSERT_TRUE(CheckMenuRadioItem(view, 32801, 32803, 32802, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuState(view, 32802, MF_BYCOMMAND) & (MF_CHECKED | MFT_RADIOCHECK), static_cast<UINT>(MF_CHECKED | MFT_RADIOCHECK));
    EXPECT_EQ(GetMenuState(view, 32801, MF_BYCOMMAND) & MF_CHECKED, 0u);
    // A child window cannot have a menu; a bar cannot be tracked.
    HWND child = CreateWindowEx(0, "Static", "", WS_CHILD, 0, 0, 5, 5, frame_, nullptr, nullptr, nullptr);
    EXPECT_FALSE(SetMenu(child, menu_));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CHILD_WINDOW_MENU));
    EXPECT_FALSE(TrackPopupMenu(menu_, 0, 0, 0, 0, frame_, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
    // Destroyed handles stay invalid and are never handed out again.
    HMENU popup = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    ASSERT_TRUE(AppendMenu(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "&Sub"));
    ASSERT_TRUE(DestroyMenu(popup));
    EXPECT_FALSE(IsMenu(popup));
    EXPECT_FALSE(IsMenu(sub));
    EXPECT_FALSE(DestroyMenu(popup));
    HMENU fresh = CreateMenu();
    EXPECT_NE(fresh, popup);
    EXPECT_NE(fresh, sub);
    DestroyMenu(fresh);
    // RemoveMenu detaches a popup without destroying it.
    HMENU file = GetSubMenu(menu_, 0);
    ASSERT_TRUE(RemoveMenu(menu_, 0, MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(file));
    DestroyMenu(file);
}

TEST_F(MenuTest, AcceleratorsSendOneCommandAfterTheMenuIsPrepared) {
    HACCEL acc = LoadAccelerators(reinterpret_cast<HINSTANCE>(lrc_), MAKEINTRESOURCE(128));
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(CopyAcceleratorTable(acc, nullptr, 0), 4);
    const auto ctrl = [&](UINT vk, bool shift = false) {
        driver_.key_down(VK_CONTROL);
        if (shift) driver_.key_down(VK_SHIFT);
        driver_.press(vk);
        if (shift) driver_.key_up(VK_SHIFT);
        driver_.key_up(VK_CONTROL);
    };
    SetFocus(frame_);
    struct Row {
        const char* what;
        std::function<void()> keys;
        std::vector<std::string> log;
    };
    const Row rows[] = {
        {"F5", [&] { driver_.press(VK_F5); }, {"WM_INITMENU", "WM_INITMENUPOPUP", "WM_COMMAND 32778 1 0"}},
        {"Ctrl+F1", [&] { ctrl(VK_F1); }, {"WM_INITMENU", "WM_INITMENUPOPUP", "WM_COMMAND 57667 1 0"}},
        {"Ctrl+F12", [&] { ctrl(VK_F12); }, {"WM_INITMENU", "WM_INITMENUPOPUP", "WM_COMMAND 57664 1 0"}},
        {"Ctrl+Shift+F5: modifiers compared exactly", [&] { ctrl(VK_F5, true); }, {}},
        {"?", [&] { driver_.type("?"); }, {"WM_INITMENU", "WM_INITMENUPOPUP", "WM_COMMAND 57664 1 0"}},
        {"F5 with the item grayed", [&] { EnableMenuItem(menu_, 32778, MF_GRAYED); driver_.press(VK_F5); },
         {"WM_INITMENU", "WM_INITMENUPOPUP"}},
    };
    for (const Row& r : rows) {
        g_log.clear();
        r.keys();
        pump_with(acc);
        EXPECT_EQ(g_log, r.log) << r.what;
    }
    // A handler of WM_INITMENUPOPUP may enable the item again: what it leaves is what counts.
    EXPECT_TRUE(DestroyAcceleratorTable(acc));
    EXPECT_FALSE(DestroyAcceleratorTable(acc));
}

TEST_F(MenuTest, TrackPopupMenuReturnsTheChosenCommand) {
    HMENU file = GetSubMenu(menu_, 0);
    std::string dump;
    driver_.while_modal([&](HWND popup) {
        char cls[32] = {};
        GetClassName(popup, cls, sizeof cls);
        EXPECT_STREQ(cls, "#32768");
        driver_.press(VK_DOWN);  // &New
        driver_.press(VK_DOWN);  // the separator is skipped: &Refresh
    });
    driver_.while_modal([&](HWND popup) {
        dump = UiDriver::dump(popup);
        UiDriver::snapshot(popup, "menu_open");
        driver_.press(VK_RETURN);
    });
    const BOOL id = TrackPopupMenu(file, TPM_RETURNCMD, 100, 100, 0, frame_, nullptr);
    EXPECT_EQ(id, 32778);
    EXPECT_NE(dump.find("menu: \"&New\\tCtrl+N\" (0xE100) | --- | \"&Refresh\\tF5\" (0x800A) hot"), std::string::npos) << dump;
    EXPECT_EQ(g_log, (std::vector<std::string>{"WM_ENTERMENULOOP", "WM_INITMENUPOPUP", "WM_MENUSELECT 57600",
                                               "WM_MENUSELECT 32778", "WM_MENUSELECT 0", "WM_UNINITMENUPOPUP",
                                               "WM_EXITMENULOOP"}));
    driver_.pump();
    EXPECT_EQ(g_log.back(), "WM_EXITMENULOOP");  // TPM_RETURNCMD posts nothing
    EXPECT_EQ(FindWindow("#32768", nullptr), nullptr);
}

TEST_F(MenuTest, GrayedItemsStayOpenAndTheCommandIsPostedAfterTheLoop) {
    HMENU file = GetSubMenu(menu_, 0);
    bool still_open = false;
    driver_.while_modal([&](HWND) {
        driver_.type("l");  // &Locked is grayed: highlighted, nothing chosen
    });
    driver_.while_modal([&](HWND popup) {
        still_open = IsWindowVisible(popup) != FALSE;
        driver_.type("x");  // E&xit
    });
    EXPECT_TRUE(TrackPopupMenu(file, TPM_LEFTALIGN, 1000, 700, 0, frame_, nullptr));
    EXPECT_TRUE(still_open);
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "WM_MENUSELECT 32800 grayed"), g_log.end());
    EXPECT_EQ(std::count_if(g_log.begin(), g_log.end(), [](const std::string& l) { return l.rfind("WM_COMMAND", 0) == 0; }), 0);
    driver_.pump();
    EXPECT_EQ(g_log.back(), "WM_COMMAND 57665 0 0");

    // Esc cancels (0), and so does a click outside.
    driver_.while_modal([&](HWND) { driver_.press_escape(); });
    EXPECT_EQ(TrackPopupMenu(file, TPM_RETURNCMD, 10, 10, 0, frame_, nullptr), 0);
    driver_.while_modal([&](HWND popup) {
        RECT r;
        GetWindowRect(popup, &r);
        driver_.mouse(popup, WM_LBUTTONDOWN, POINT{r.right - r.left + 20, 5});
    });
    EXPECT_EQ(TrackPopupMenu(file, TPM_RETURNCMD, 10, 10, 0, frame_, nullptr), 0);
}

TEST_F(MenuTest, ContextMenuFromTheRightButtonAndShiftF10) {
    ASSERT_TRUE(driver_.context_menu(frame_, POINT{20, 20}));
    SetFocus(frame_);
    ASSERT_TRUE(driver_.context_menu());
    EXPECT_EQ(g_log, (std::vector<std::string>{"WM_CONTEXTMENU mouse", "WM_CONTEXTMENU keyboard"}));
    ShowWindow(frame_, SW_HIDE);
    EXPECT_FALSE(driver_.context_menu(frame_, POINT{20, 20}));  // not on a hidden window
}

// The driver's menu actions in a tracked popup: moving onto an item highlights it, choosing clicks
// it; a grayed item keeps the menu open; texts that are not there, and paths whose first item is
// not in this popup, do nothing.
TEST_F(MenuTest, TheDriverOpensAndChoosesItemsByText) {
    HMENU file = GetSubMenu(menu_, 0);
    RECT r;
    EXPECT_FALSE(GetMenuItemRect(nullptr, file, 0, &r));  // not showing
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
    struct Row {
        const char* what;
        std::function<bool(HWND)> act;
        bool done;
        UINT returned;
    };
    const Row rows[] = {
        {"choose by text", [&](HWND p) { return driver_.choose_menu(p, {"&Refresh"}); }, true, 32778},
        {"choose the last item", [&](HWND p) { return driver_.choose_menu(p, {"E&xit"}); }, true, 57665},
        {"open, then Enter", [&](HWND p) { return driver_.open_menu(p, "&Refresh") && driver_.press_enter(); }, true, 32778},
        {"grayed: stays open", [&](HWND p) { return driver_.choose_menu(p, {"&Locked"}); }, true, 0},
        {"the accelerator text is not part of it", [&](HWND p) { return driver_.choose_menu(p, {"&Refresh\tF5"}); }, false, 0},
        {"no such item", [&](HWND p) { return driver_.open_menu(p, "Refresh"); }, false, 0},
        {"a path into a submenu", [&](HWND p) { return driver_.choose_menu(p, {"&File", "&New"}); }, false, 0},
        {"not a menu window", [&](HWND) { return driver_.choose_menu(frame_, {"&Refresh"}); }, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        bool open_after = false;
        driver_.while_modal([&](HWND popup) { EXPECT_EQ(row.act(popup), row.done); });
        if (!row.returned) {
            driver_.while_modal([&](HWND popup) {
                open_after = IsWindowVisible(popup) != FALSE;
                driver_.press_escape();
            });
        }
        EXPECT_EQ(static_cast<UINT>(TrackPopupMenu(file, TPM_RETURNCMD, 100, 100, 0, frame_, nullptr)), row.returned);
        if (!row.returned) {
            EXPECT_TRUE(open_after);
        }
    }
}

}  // namespace

namespace {

std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const std::string& l : g_log)
        if (l.rfind("WM_COMMAND", 0) == 0) out.push_back(l);
    return out;
}

// The thread's showing popup menu window of menu.
HWND popup_of(HMENU menu) {
    for (HWND h = FindWindow("#32768", nullptr); h; h = FindWindowEx(nullptr, h, "#32768", nullptr))
        if (IsWindowVisible(h) && reinterpret_cast<HMENU>(SendMessage(h, MN_GETHMENU, 0, 0)) == menu) return h;
    return nullptr;
}

bool popup_visible() {
    HWND p = FindWindow("#32768", nullptr);
    return p && IsWindowVisible(p);
}

}  // namespace

// The bar's row comes off the client area and AdjustWindowRectEx(bMenu) puts it back; items sit in
// a row right above the client area; a narrow window wraps them onto a second row; the dump lists
// every item with its path.
TEST_F(MenuTest, TheBarTakesItsRowsFromTheClientArea) {
    RECT wr, cr;
    GetWindowRect(frame_, &wr);
    GetClientRect(frame_, &cr);
    RECT adj{0, 0, cr.right, cr.bottom};
    ASSERT_TRUE(AdjustWindowRectEx(&adj, WS_OVERLAPPEDWINDOW, TRUE, 0));
    EXPECT_EQ(adj.right - adj.left, wr.right - wr.left);
    EXPECT_EQ(adj.bottom - adj.top, wr.bottom - wr.top);
    ASSERT_TRUE(SetMenu(frame_, nullptr));
    RECT bare;
    GetClientRect(frame_, &bare);
    EXPECT_EQ(bare.bottom, cr.bottom + GetSystemMetrics(SM_CYMENU));
    EXPECT_EQ(GetMenu(frame_), nullptr);
    ASSERT_TRUE(SetMenu(frame_, menu_));
    EXPECT_EQ(GetMenu(frame_), menu_);

    RECT file, view, help, r;
    ASSERT_TRUE(GetMenuItemRect(frame_, menu_, 0, &file));
    ASSERT_TRUE(GetMenuItemRect(frame_, menu_, 1, &view));
    ASSERT_TRUE(GetMenuItemRect(frame_, menu_, 2, &help));
    POINT origin{0, 0};
    ClientToScreen(frame_, &origin);
    EXPECT_EQ(file.bottom, origin.y);
    EXPECT_EQ(file.bottom - file.top, GetSystemMetrics(SM_CYMENU));
    EXPECT_EQ(file.left, origin.x);
    EXPECT_EQ(view.left, file.right);
    EXPECT_EQ(help.left, view.right);
    EXPECT_FALSE(GetMenuItemRect(frame_, menu_, 3, &r));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MENU_ITEM_NOT_FOUND));
    EXPECT_FALSE(GetMenuItemRect(frame_, GetSubMenu(menu_, 0), 0, &r));  // not showing
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));

    // Too narrow for "&Help" after the other two: a second row, and the client area one row less.
    const int frame_width = origin.x - wr.left;
    SetWindowPos(frame_, nullptr, 0, 0, view.right - wr.left + frame_width + 2, 200, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(GetMenuItemRect(frame_, menu_, 2, &help));
    ASSERT_TRUE(GetMenuItemRect(frame_, menu_, 0, &file));
    EXPECT_EQ(help.top, file.bottom);
    EXPECT_EQ(help.left, file.left);
    GetClientRect(frame_, &r);
    EXPECT_EQ(r.bottom, cr.bottom - GetSystemMetrics(SM_CYMENU));
    SetWindowPos(frame_, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);

    // Child windows have none.
    HWND child = CreateWindowEx(0, "Static", "", WS_CHILD, 0, 0, 10, 10, frame_, nullptr, nullptr, nullptr);
    EXPECT_FALSE(SetMenu(child, menu_));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CHILD_WINDOW_MENU));

    const std::string dump = UiDriver::dump(frame_);
    for (const char* line : {"menu:\n  \"&File\" popup\n  \"&File\" > \"&New\\tCtrl+N\" (0xE100)\n  \"&File\" > ---\n",
                             "\n  \"&File\" > \"&Locked\" (0x8020) grayed\n",
                             "\n  \"&View\" > \"&Status Bar\" (0xE801) checked\n",
                             "\n  \"&View\" > \"S&ort\" popup\n  \"&View\" > \"S&ort\" > \"By &Name\" (0x802A)\n"}) {
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
    }
    // The bar is drawn: its row is not one colour.
    const rwd::ui::SnapshotPixels px = rwd::ui::snapshot_pixels(frame_);
    ASSERT_FALSE(px.empty());
    const int y = file.top - wr.top + (file.bottom - file.top) / 2;
    bool differs = false;
    for (int x = 0; x < px.width && !differs; ++x)
        differs = px.pixels[static_cast<size_t>(y) * px.width + x] != px.pixels[static_cast<size_t>(y) * px.width];
    EXPECT_TRUE(differs);
}

// The bar from the keyboard: each row starts the menu one way, acts inside its loop and names the
// command that arrives after it (or none).
TEST_F(MenuTest, TheBarFromTheKeyboard) {
    struct Row {
        const char* what;
        std::function<void()> start;
        std::vector<std::function<void(HWND)>> steps;
        std::vector<std::string> commands;
    };
    auto keys = [&](std::initializer_list<UINT> vks) {
        // A copy: the list's own array ends with the row's initialiser.
        return [this, v = std::vector<UINT>(vks)](HWND) {
            for (UINT vk : v) driver_.press(vk);
        };
    };
    auto alt_alone = [&] { driver_.press(VK_MENU); };
    const Row rows[] = {
        {"Alt, Right, Down, Enter", alt_alone, {keys({VK_RIGHT, VK_DOWN, VK_RETURN})}, {"WM_COMMAND 32801 0 0"}},
        {"F10, Down, Down skips the separator", [&] { driver_.press(VK_F10); }, {keys({VK_DOWN, VK_DOWN, VK_RETURN})},
         {"WM_COMMAND 32778 0 0"}},
        {"Alt+V, a mnemonic opens the cascade, Enter", [&] { driver_.alt('v'); },
         {[&](HWND) { driver_.type("o"); }, keys({VK_RETURN})}, {"WM_COMMAND 32810 0 0"}},
        {"Up wraps, Right opens the cascade", [&] { driver_.alt('v'); }, {keys({VK_UP, VK_RIGHT, VK_DOWN, VK_RETURN})},
         {"WM_COMMAND 32811 0 0"}},
        {"Left closes the cascade", [&] { driver_.alt('v'); }, {keys({VK_UP, VK_RIGHT, VK_LEFT, VK_UP, VK_RETURN})},
         {"WM_COMMAND 59393 0 0"}},
        {"Right past the last bar item wraps to the first", [&] { driver_.alt('h'); }, {keys({VK_RIGHT, VK_RETURN})},
         {"WM_COMMAND 57600 0 0"}},
        {"Esc twice: popup, then bar",
         [&] { driver_.alt('f'); },
         {[&](HWND deepest) {
              EXPECT_TRUE(popup_visible());
              EXPECT_NE(deepest, frame_);
              EXPECT_NE(UiDriver::dump(frame_).find("\n  \"&File\" popup open\n"), std::string::npos);
              driver_.press_escape();
          },
          [&](HWND deepest) {
              EXPECT_FALSE(popup_visible());
              EXPECT_EQ(deepest, frame_);  // still tracking the bar
              EXPECT_NE(UiDriver::dump(frame_).find("\n  \"&File\" popup hot\n"), std::string::npos);
              driver_.press_escape();
          }},
         {}},
        {"a grayed item stays open", [&] { driver_.alt('f'); },
         {[&](HWND) { driver_.type("l"); },
          [&](HWND) {
              EXPECT_TRUE(popup_visible());
              driver_.press_escape();
              driver_.press_escape();
          }},
         {}},
        {"Alt alone again leaves", alt_alone, {keys({VK_MENU})}, {}},
    };
    SetFocus(frame_);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_log.clear();
        for (const auto& step : row.steps) driver_.while_modal(step);
        row.start();
        driver_.pump();
        EXPECT_EQ(commands(), row.commands);
        EXPECT_FALSE(popup_visible());
        EXPECT_EQ(GetCapture(), nullptr);
    }

    // The order of one choice from the bar.
    g_log.clear();
    driver_.while_modal(keys({VK_RIGHT, VK_DOWN, VK_RETURN}));
    driver_.press(VK_MENU);
    driver_.pump();
    EXPECT_EQ(g_log, (std::vector<std::string>{"WM_ENTERMENULOOP", "WM_INITMENU", "WM_MENUSELECT 0", "WM_MENUSELECT 1",
                                               "WM_INITMENUPOPUP", "WM_MENUSELECT 32801", "WM_MENUSELECT 0",
                                               "WM_UNINITMENUPOPUP", "WM_EXITMENULOOP", "WM_COMMAND 32801 0 0"}));

    // Not the menu: Alt with another key between, an unknown mnemonic, a procedure that takes Alt's
    // key-down, a window without a bar.
    g_log.clear();
    driver_.key_down(VK_MENU);
    driver_.press(VK_SHIFT);
    driver_.key_up(VK_MENU);
    driver_.alt('q');
    driver_.pump();
    g_swallow_syskeys = true;
    driver_.press(VK_MENU);
    driver_.pump();
    g_swallow_syskeys = false;
    SetMenu(frame_, nullptr);
    driver_.press(VK_F10);
    driver_.alt('f');
    driver_.pump();
    EXPECT_EQ(g_log, std::vector<std::string>{});
}

// The bar by mouse: a click opens an item's popup, moving along the bar switches popups, moving onto
// a submenu's item cascades it, the release on an item chooses it; a click outside or on the open
// item closes all. The driver's choose_menu walks the same path by text.
TEST_F(MenuTest, TheBarByMouseAndTheDriversPaths) {
    auto centre = [](HWND w, const RECT& r) {
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ScreenToClient(w, &p);
        return p;
    };
    RECT file;
    ASSERT_TRUE(GetMenuItemRect(frame_, menu_, 0, &file));
    HMENU view = GetSubMenu(menu_, 1), sort = GetSubMenu(view, 5);
    driver_.while_modal([&](HWND popup) {
        EXPECT_EQ(reinterpret_cast<HMENU>(SendMessage(popup, MN_GETHMENU, 0, 0)), GetSubMenu(menu_, 0));
        RECT v;
        ASSERT_TRUE(GetMenuItemRect(frame_, menu_, 1, &v));
        driver_.mouse(popup, WM_MOUSEMOVE, centre(popup, v));  // along the bar: View opens
    });
    driver_.while_modal([&](HWND popup) {
        EXPECT_EQ(reinterpret_cast<HMENU>(SendMessage(popup, MN_GETHMENU, 0, 0)), view);
        RECT s;
        ASSERT_TRUE(GetMenuItemRect(nullptr, view, 5, &s));
        driver_.mouse(popup, WM_MOUSEMOVE, centre(popup, s));  // onto S&ort: it cascades
    });
    std::string dump;
    driver_.while_modal([&](HWND cascade) {
        EXPECT_EQ(reinterpret_cast<HMENU>(SendMessage(cascade, MN_GETHMENU, 0, 0)), sort);
        RECT parent, mine;
        GetWindowRect(popup_of(view), &parent);
        GetWindowRect(cascade, &mine);
        EXPECT_GE(mine.left, parent.right - 4);  // beside its parent
        dump = UiDriver::dump();
        UiDriver::snapshot_screen(RECT{0, 0, mine.right + 10, mine.bottom + 10}, "menu_bar_cascade");
        RECT b;
        ASSERT_TRUE(GetMenuItemRect(nullptr, sort, 1, &b));
        const POINT p = centre(cascade, b);
        driver_.mouse(cascade, WM_MOUSEMOVE, p);
        driver_.mouse(cascade, WM_LBUTTONDOWN, p);
        driver_.mouse(cascade, WM_LBUTTONUP, p);
    });
    g_log.clear();
    ASSERT_TRUE(driver_.click(frame_, centre(frame_, file)));
    driver_.pump();
    EXPECT_EQ(commands(), std::vector<std::string>{"WM_COMMAND 32811 0 0"});
    EXPECT_NE(dump.find("\"S&ort\" (0x0) popup hot"), std::string::npos) << dump;
    EXPECT_NE(dump.find("menu: \"By &Name\" (0x802A) | \"By &Size\" (0x802B)"), std::string::npos) << dump;
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "WM_UNINITMENUPOPUP"), 3);  // File, then View and Sort

    // A click outside closes everything; a click on the open item too.
    for (bool on_item : {false, true}) {
        driver_.while_modal([&, on_item](HWND popup) {
            const POINT p = on_item ? centre(popup, file) : POINT{-300, -300};
            driver_.mouse(popup, WM_LBUTTONDOWN, p);
            driver_.mouse(popup, WM_LBUTTONUP, p);
        });
        g_log.clear();
        ASSERT_TRUE(driver_.click(frame_, centre(frame_, file)));
        driver_.pump();
        EXPECT_EQ(commands(), std::vector<std::string>{});
        EXPECT_FALSE(popup_visible());
    }

    // The driver: paths from the bar, through a cascade, and from inside the loop.
    struct Row {
        const char* what;
        std::vector<std::string> path;
        bool found;
        std::vector<std::string> commands;
    };
    const Row rows[] = {
        {"one level", {"&File", "E&xit"}, true, {"WM_COMMAND 57665 0 0"}},
        {"through a cascade", {"&View", "S&ort", "By &Name"}, true, {"WM_COMMAND 32810 0 0"}},
        {"no such bar item", {"&Edit", "&Copy"}, false, {}},
        {"no such item below", {"&View", "S&ort", "By &Date"}, false, {}},
        {"not a submenu", {"&File", "E&xit", "Now"}, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_log.clear();
        EXPECT_EQ(driver_.choose_menu(frame_, row.path), row.found);
        driver_.pump();
        EXPECT_EQ(commands(), row.commands);
        EXPECT_FALSE(popup_visible());
    }
    g_log.clear();
    driver_.while_modal([&](HWND popup) { EXPECT_TRUE(driver_.choose_menu(popup, {"S&ort", "By &Size"})); });
    EXPECT_TRUE(driver_.open_menu(frame_, "&View"));
    EXPECT_EQ(commands(), std::vector<std::string>{"WM_COMMAND 32811 0 0"});
}

// A dialog template's menu: the dialog gets it as its bar, and the client area keeps the template's size.
TEST_F(MenuTest, ADialogTemplatesMenuIsItsBar) {
    HWND dlg = open(350);
    ASSERT_NE(dlg, nullptr) << GetLastError();
    HMENU bar = GetMenu(dlg);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetMenuItemCount(bar), 3);
    RECT want{0, 0, 100, 40}, client;
    MapDialogRect(dlg, &want);
    GetClientRect(dlg, &client);
    EXPECT_EQ(client.right, want.right);
    EXPECT_EQ(client.bottom, want.bottom);
    DestroyWindow(dlg);
    EXPECT_FALSE(IsMenu(bar));  // the dialog's own menu goes with it
}
