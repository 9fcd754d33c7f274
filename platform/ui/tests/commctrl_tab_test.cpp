// The tab control: the user's tab changes (refused and accepted, by click and keys), the silent
// TCM_SETCURSEL, TCM_ADJUSTRECT both ways, and the scrolling up-down of tabs that do not fit.
#include "commctrl_fixture.h"

using namespace cc_test;

namespace {

// Builds a tab control under the fixture's parent window, acts on it either as a user through
// driver_ or as a program through SendMessage, and checks what the parent was told and what the
// control reports afterwards. take() hands over the notifications logged since the last call, so
// each comparison covers only the steps just before it. The steps within a test build on one
// another: the selection or scroll position left by one is the starting point of the next.
class TabTest : public CcTest {
protected:
    HWND make(int w, const std::vector<std::string>& names) {
        HWND tab = child(WC_TABCONTROL, WS_TABSTOP, 12320, 10, 10, w, 150);
        for (size_t i = 0; i < names.size(); ++i) {
            TCITEM it{};
            it.mask = TCIF_TEXT | TCIF_PARAM;
            // The cast is needed because TCITEM also serves to receive text, so pszText is not
            // const; inserting only reads it.
            it.pszText = const_cast<char*>(names[i].c_str());
            it.lParam = static_cast<LPARAM>(100 + i);
            EXPECT_EQ(SendMessage(tab, TCM_INSERTITEM, i, reinterpret_cast<LPARAM>(&it)), static_cast<LRESULT>(i));
        }
        return tab;
    }
};

TEST_F(TabTest, ClickRefusedAndAccepted) {
    HWND tab = make(400, {"Sensor Status", "Sensor Settings", "Events"});
    // Drops whatever creating and filling the control logged, so the first comparison starts
    // empty.
    take();
    EXPECT_EQ(SendMessage(tab, TCM_GETCURSEL, 0, 0), 0);
    ASSERT_TRUE(driver_.select_tab(tab, 1));
    EXPECT_EQ(take(), (std::vector<std::string>{"TCN_SELCHANGING id=12320", "TCN_SELCHANGE id=12320"}));
    EXPECT_EQ(SendMessage(tab, TCM_GETCURSEL, 0, 0), 1);
    driver_.select_tab(tab, 1);
    EXPECT_TRUE(take().empty()) << "a click on the current tab sends nothing";
    // A page that refuses to go.
    parent_log().on_notify = [](NMHDR* h) -> std::optional<LRESULT> {
        // TRUE vetoes the change: TCN_SELCHANGE never follows and tab 1 stays current.
        if (h->code == TCN_SELCHANGING) return TRUE;
        return std::nullopt;
    };
    driver_.select_tab(tab, 2);
    EXPECT_EQ(take(), (std::vector<std::string>{"TCN_SELCHANGING id=12320"}));
    EXPECT_EQ(SendMessage(tab, TCM_GETCURSEL, 0, 0), 1);
    parent_log().on_notify = nullptr;
    // TCM_SETCURSEL sends nothing and returns the previous.
    EXPECT_EQ(SendMessage(tab, TCM_SETCURSEL, 2, 0), 1);
    // Index 7 is past the three tabs, so the call fails with -1 and tab 2 stays selected; the left
    // key below relies on that to land on tab 1.
    EXPECT_EQ(SendMessage(tab, TCM_SETCURSEL, 7, 0), -1);
    EXPECT_TRUE(take().empty());
    // Keys with the focus: TCN_KEYDOWN first, then the change.
    SetFocus(tab);
    driver_.pump();
    driver_.press(VK_LEFT);
    EXPECT_EQ(take(), (std::vector<std::string>{"TCN_KEYDOWN vk=37 id=12320", "TCN_SELCHANGING id=12320",
                                                "TCN_SELCHANGE id=12320"}));
    EXPECT_NE(rwd::ui::testing::UiDriver::dump(tab).find(
                  "tabs=[\"Sensor Status\" | *\"Sensor Settings\" | \"Events\"] cur=1 focus=1 first=0"),
              std::string::npos)
        << rwd::ui::testing::UiDriver::dump(tab);
    TCITEM it{};
    char buf[8];
    it.mask = TCIF_TEXT | TCIF_PARAM;
    it.pszText = buf;
    // Eight bytes hold seven characters and the terminator, so "Sensor Settings" comes back as
    // "Sensor " with its space.
    it.cchTextMax = sizeof buf;
    ASSERT_TRUE(SendMessage(tab, TCM_GETITEM, 1, reinterpret_cast<LPARAM>(&it)));
    EXPECT_STREQ(buf, "Sensor ") << "cut to the buffer";
    EXPECT_EQ(it.lParam, 101);
    EXPECT_FALSE(SendMessage(tab, TCM_GETITEM, 3, reinterpret_cast<LPARAM>(&it)));
    EXPECT_FALSE(SendMessage(tab, TCM_GETITEM, 0, 0));
}

TEST_F(TabTest, AdjustRectIsInverseBothWays) {
    HWND tab = make(300, {"One", "Two"});
    // The negative and empty rectangles show that the edges are shifted without clamping, which
    // would lose the values needed on the way back.
    const RECT cases[] = {{0, 0, 300, 150}, {10, 20, 200, 220}, {-5, -5, 50, 60}, {0, 0, 0, 0}};
    for (const RECT& c : cases) {
        RECT r = c;
        SendMessage(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
        EXPECT_GT(r.top, c.top) << "the tab row is taken off";
        SendMessage(tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&r));
        EXPECT_TRUE(EqualRect(&r, &c));
        // r equals c again here, so the second pair tests the opposite order from the same start.
        SendMessage(tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&r));
        SendMessage(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
        EXPECT_TRUE(EqualRect(&r, &c));
    }
    // The tab row holds the selected tab's item rectangle.
    RECT item{}, area{0, 0, 300, 150};
    SendMessage(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item));
    SendMessage(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    EXPECT_LT(item.bottom, area.top);
}

TEST_F(TabTest, OverflowingTabsScroll) {
    HWND tab = make(200, {"Sensor Status", "Sensor Settings", "Events", "Inventory", "Watchdog"});
    HWND scroller = GetDlgItem(tab, 1);
    ASSERT_NE(scroller, nullptr) << rwd::ui::testing::UiDriver::dump(tab);
    char cls[32] = {};
    GetClassName(scroller, cls, sizeof cls);
    EXPECT_STREQ(cls, UPDOWN_CLASS);
    RECT before{}, after{};
    SendMessage(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&before));
    ASSERT_TRUE(driver_.spin(scroller, +1, 0));
    EXPECT_NE(rwd::ui::testing::UiDriver::dump(tab).find("first=1 scroller"), std::string::npos);
    SendMessage(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&after));
    // Scrolling counts in whole tabs: one step puts tab 1 at the left margin, 2 pixels in.
    EXPECT_EQ(after.left, 2) << "tab 1 is the first shown";
    EXPECT_LT(after.left, before.left);
    // Selecting a tab out of view brings it in.
    SendMessage(tab, TCM_SETCURSEL, 4, 0);
    RECT last{}, client{};
    SendMessage(tab, TCM_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&last));
    GetClientRect(tab, &client);
    // Being inside the client area is not enough: in a client 200 wide, the tab must end at 168 or
    // before.
    EXPECT_LE(last.right, client.right - 32);
    // Deleting tabs until they fit removes the scroller.
    for (int i = 0; i < 3; ++i) SendMessage(tab, TCM_DELETEITEM, 0, 0);
    // Each deletion at index 0 moves the rest down, leaving "Inventory" and "Watchdog". The child
    // is looked up afresh by its id, as the earlier handle is stale by now.
    EXPECT_EQ(GetDlgItem(tab, 1), nullptr);
}

}  // namespace
