// The keyboard in the container's frame: F6 from the tree to a control view, Tab and Shift+Tab
// through the hosted control's own stops and round inside it (the view's only stop), F6 back to the
// tree, where Tab does nothing; in the LCD bar Tab stays among the bar's enabled controls, and F6
// leaves it for the pane after the active view.
#include <string>

#include "modules/test_control.h"
#include "quor_frame_fixture.h"

namespace {

using quor_testing::kServerPath;
using rwd::ui::testing::UiDriver;

class QuorPaneKeys : public quor_testing::QuorFrame {
protected:
    void Keys(UINT vk, bool shift = false) {
        if (shift) driver_.key_down(VK_SHIFT);
        driver_.press(vk);
        if (shift) driver_.key_up(VK_SHIFT);
        pump();
    }
};

TEST_F(QuorPaneKeys, F6ToTheControlViewThenTabThroughTheControl) {
    OpenFrame();
    CQuorNode* root = Add(nullptr, "SERVER1", kServerPath);
    CQuorNode* item = Add(root->m_hTreeItem, "Probe 1", std::string(kServerPath) + "|5|3|1=\"1\"", AFXTESTCTL_FIRST_PROGID);
    Select(item);
    CQuorControlView* view = frame_->GetControlView();
    ASSERT_NE(view, nullptr);
    HWND control = view->m_wndControl.m_hWnd;
    ASSERT_NE(control, nullptr);
    ::SetFocus(tree());
    pump();

    Keys(VK_F6);
    ASSERT_EQ(::GetFocus(), view->m_hWnd) << "F6: the control view";
    Keys(VK_TAB);
    ASSERT_EQ(::GetFocus(), control) << "Tab: the hosted control, its one stop in the view";
    const struct {
        bool shift;
        int want;  // a child of the control by id
    } steps[] = {
        {false, kTestCtlButtonA}, {false, kTestCtlButtonB}, {false, kTestCtlEdit},
        {false, kTestCtlButtonA},  // past its last stop: the control is the view's only stop, so round inside it
        {true, kTestCtlEdit},      // and back
        {true, kTestCtlButtonB},
    };
    for (const auto& st : steps) {
        Keys(VK_TAB, st.shift);
        ASSERT_EQ(::GetFocus(), ::GetDlgItem(control, st.want)) << (st.shift ? "Shift+Tab to " : "Tab to ") << st.want;
    }
    EXPECT_NE(UiDriver::dump(::GetFocus()).find("focus focusrect"), std::string::npos) << UiDriver::dump(::GetFocus());
    UiDriver::snapshot(frame_->m_hWnd, "quor_control_view_after_tab");

    Keys(VK_F6);
    EXPECT_EQ(::GetFocus(), tree()) << "F6 from inside the control: back to the tree";
    Keys(VK_F6, true);
    ASSERT_EQ(::GetFocus(), view->m_hWnd) << "Shift+F6: the control view again";
    Keys(VK_TAB, true);
    ASSERT_EQ(::GetFocus(), control) << "Shift+Tab: the hosted control";
    Keys(VK_TAB, true);
    EXPECT_EQ(::GetFocus(), ::GetDlgItem(control, kTestCtlEdit)) << "Shift+Tab on the control's window: its last stop";
    Keys(VK_F6);
    Keys(VK_TAB);
    EXPECT_EQ(::GetFocus(), tree()) << "Tab in the tree: the tree keeps the focus";
}

TEST_F(QuorPaneKeys, TabStaysAmongTheLcdBarsControls) {
    OpenFrame(800, 500);
    frame_->ShowControlBar(&frame_->m_wndLcdBar, TRUE, FALSE);
    pump();
    HWND edit = ::GetDlgItem(frame_->m_wndLcdBar.m_hWnd, IDC_LCD_TEXT);
    HWND set = ::GetDlgItem(frame_->m_wndLcdBar.m_hWnd, IDC_LCD_SET);
    ASSERT_TRUE(::IsWindowVisible(edit));
    driver_.click_control(edit);
    pump();
    ASSERT_EQ(::GetFocus(), edit);
    EXPECT_FALSE(::IsWindowEnabled(set));
    Keys(VK_TAB);
    EXPECT_EQ(::GetFocus(), edit) << "Set is disabled: Tab has nowhere else to go in the bar";
    // A changed text enables Set (at the idle pass): Tab goes to it and round to the edit.
    driver_.type("Hi");
    pump();
    ASSERT_TRUE(::IsWindowEnabled(set));
    Keys(VK_TAB);
    EXPECT_EQ(::GetFocus(), set);
    EXPECT_NE(UiDriver::dump(set).find("focus focusrect"), std::string::npos) << UiDriver::dump(set);
    UiDriver::snapshot(frame_->m_hWnd, "quor_lcd_bar_after_tab");
    Keys(VK_TAB);
    EXPECT_EQ(::GetFocus(), edit);
    Keys(VK_TAB, true);
    EXPECT_EQ(::GetFocus(), set);
    // F6 from the bar: the pane after the active view (the tree), as from the tree itself.
    Keys(VK_F6);
    EXPECT_EQ(::GetFocus(), frame_->m_wndSplitter.GetPane(0, 1)->m_hWnd) << "F6 from the bar: the right pane";
}

}  // namespace
