// Menus and accelerators: the objects (by command through submenus, by position, item info, radio
// items, handles that die and are never reused), TranslateAccelerator with the frame's three keys,
// and TrackPopupMenu's loop driven from while_modal: the notification order, the returned command,
// grayed items, Esc and a click outside; WM_CONTEXTMENU from the right button.
#include "dialog_fixture.h"

using namespace dialog_test;
using rwd::ui::testing::UiDriver;

namespace {

std::vector<std::string> g_log;
HWND g_frame = nullptr;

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
// it; a grayed item keeps the menu open; texts that are not there, and paths into submenus (no
// cascading popups yet), do nothing.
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
