// The dialog keys in a frame's panes and bars, through the application's pre-translation as its
// message loop runs it: a view that is a control parent takes Tab and Shift+Tab over its own tab
// stops and wraps inside them, F6 still goes from pane to pane, a plain view leaves Tab to its
// window; a dialog bar cycles its controls; the focus marks follow the keyboard.
#include <gtest/gtest.h>

#include <string>

#include "afx/afx.h"
#include "afx/controlbar.h"
#include "afx/frame.h"
#include "afx/splitter.h"
#include "afx/view.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using rwd::ui::testing::UiDriver;

namespace pane_keys_test {

constexpr int kEdit = 11, kCheck = 12, kButton = 13;

// A pane without controls (as a tree or list view is for the keys).
class CPlainPane : public CView {
    DECLARE_DYNCREATE(CPlainPane)
public:
    void OnDraw(CDC*) override {}
};
IMPLEMENT_DYNCREATE(CPlainPane, CView)

// A scroll view holding controls of its own, created as a control parent (as a view that hosts a
// control is): an edit, a check box and a push button, each a tab stop.
class CControlsPane : public CScrollView {
    DECLARE_DYNCREATE(CControlsPane)
public:
    void OnDraw(CDC*) override {}
    BOOL PreCreateWindow(CREATESTRUCT& cs) override {
        if (!CScrollView::PreCreateWindow(cs)) return FALSE;
        cs.dwExStyle |= WS_EX_CONTROLPARENT;
        return TRUE;
    }

protected:
    int OnCreate(LPCREATESTRUCT cs) {
        if (CScrollView::OnCreate(cs) == -1) return -1;
        m_edit.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, CRect(8, 8, 160, 30), this, kEdit);
        m_check.Create("&Logging", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, CRect(8, 40, 160, 60), this, kCheck);
        m_button.Create("&Apply", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, CRect(8, 70, 90, 94), this, kButton);
        SetScrollSizes(MM_TEXT, CSize(170, 100));
        return 0;
    }
    CEdit m_edit;
    CButton m_check, m_button;
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CControlsPane, CScrollView)
BEGIN_MESSAGE_MAP(CControlsPane, CScrollView)
    ON_WM_CREATE()
END_MESSAGE_MAP()

// A frame with a dialog bar (the test program's template 400: a check box, an edit, two push
// buttons, an auto check box, a label) along its bottom and a splitter of two panes.
class PaneKeys : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new CFrameWnd;
        ASSERT_TRUE(frame->Create(nullptr, "Keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(100, 100, 700, 500)));
        app.m_pMainWnd = frame;
        ASSERT_TRUE(bar.Create(frame, 400, WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_DIALOGBAR));
        ASSERT_TRUE(splitter.CreateStatic(frame, 1, 2));
        CCreateContext context;
        ASSERT_TRUE(splitter.CreateView(0, 0, RUNTIME_CLASS(CPlainPane), CSize(200, 100), &context));
        ASSERT_TRUE(splitter.CreateView(0, 1, RUNTIME_CLASS(CControlsPane), CSize(200, 100), &context));
        frame->RecalcLayout();
        left = splitter.GetPane(0, 0)->m_hWnd;
        right = splitter.GetPane(0, 1)->m_hWnd;
        pump();
    }
    void TearDown() override {
        splitter.DestroyWindow();
        bar.DestroyWindow();
        if (frame) frame->DestroyWindow();
        app.m_pMainWnd = nullptr;
    }
    // The application's loop: the thread's pre-translation walk first.
    void pump() {
        MSG m;
        while (::PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (AfxPreTranslateMessage(&m)) continue;
            ::TranslateMessage(&m);
            ::DispatchMessage(&m);
        }
    }
    void keys(UINT vk, bool shift) {
        if (shift) driver.key_down(VK_SHIFT);
        driver.press(vk);
        if (shift) driver.key_up(VK_SHIFT);
        pump();
    }
    static int focus_id() { return ::GetDlgCtrlID(::GetFocus()); }

    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver driver;
    CWinApp app{"Keys"};
    CFrameWnd* frame = nullptr;
    CDialogBar bar;
    CSplitterWnd splitter;
    HWND left = nullptr, right = nullptr;
};

// F6 into the control view, then Tab and Shift+Tab: the focus enters the view's first stop, moves
// through its stops and wraps inside the view; F6 from a control inside it goes on to the next pane;
// Tab in the plain pane leaves the focus where it is.
TEST_F(PaneKeys, AControlViewTakesTabOverItsOwnStops) {
    ::SetFocus(left);
    pump();
    const struct {
        const char* what;
        UINT key;
        bool shift;
        HWND want_window;  // or a control of the right pane by id
        int want_id;
    } steps[] = {
        {"Tab in the plain pane: stays", VK_TAB, false, left, 0},
        {"F6: the control view", VK_F6, false, right, 0},
        {"Tab: its first stop, the edit", VK_TAB, false, nullptr, kEdit},
        {"Tab: the check box", VK_TAB, false, nullptr, kCheck},
        {"Tab: the push button", VK_TAB, false, nullptr, kButton},
        {"Tab: wraps to the edit", VK_TAB, false, nullptr, kEdit},
        {"Shift+Tab: wraps back to the push button", VK_TAB, true, nullptr, kButton},
        {"Shift+Tab: the check box", VK_TAB, true, nullptr, kCheck},
        {"F6 from inside the view: the plain pane", VK_F6, false, left, 0},
        {"Shift+F6: the control view", VK_F6, true, right, 0},
        {"Shift+Tab on the view: its last stop", VK_TAB, true, nullptr, kButton},
    };
    for (const auto& st : steps) {
        keys(st.key, st.shift);
        const HWND want = st.want_window ? st.want_window : ::GetDlgItem(right, st.want_id);
        ASSERT_EQ(::GetFocus(), want) << st.what << " (focus id " << focus_id() << ")";
    }
    // The push button reached by the keyboard shows its focus rectangle.
    EXPECT_NE(UiDriver::dump(::GetFocus()).find("focus focusrect"), std::string::npos) << UiDriver::dump(::GetFocus());
    UiDriver::snapshot(frame->m_hWnd, "afx_control_view_after_shift_tab");

    // Typing in the view's edit still reaches the edit; the check box's mnemonic checks it.
    keys(VK_TAB, false);
    ASSERT_EQ(focus_id(), kEdit);
    driver.type("ab");
    pump();
    char text[16] = {};
    ::GetWindowText(::GetDlgItem(right, kEdit), text, sizeof text);
    EXPECT_STREQ(text, "ab");
    EXPECT_NE(UiDriver::dump(::GetDlgItem(right, kEdit)).find("focus text=\"ab\""), std::string::npos);
    driver.alt('L');
    pump();
    EXPECT_EQ(focus_id(), kCheck);
    EXPECT_EQ(::SendMessage(::GetDlgItem(right, kCheck), BM_GETCHECK, 0, 0), BST_CHECKED);
}

// Tab and Shift+Tab in the dialog bar cycle its stops (the label is none) and wrap inside the bar;
// an edit reached by Tab has its whole text selected; the push button shows its focus rectangle.
TEST_F(PaneKeys, TabCyclesTheDialogBarsControls) {
    HWND edit = ::GetDlgItem(bar.m_hWnd, 402);
    ::SetWindowText(edit, "LCD");
    driver.click_control(edit);
    pump();
    ASSERT_EQ(::GetFocus(), edit);
    const struct {
        bool shift;
        int want;
    } steps[] = {{false, 403}, {false, 404}, {false, 405}, {false, 401}, {false, 402}, {true, 401}, {true, 405}, {true, 404}};
    for (const auto& st : steps) {
        keys(VK_TAB, st.shift);
        ASSERT_EQ(focus_id(), st.want) << (st.shift ? "Shift+Tab" : "Tab");
        if (st.want == 402) {
            EXPECT_NE(UiDriver::dump(edit).find("sel=0..3"), std::string::npos) << UiDriver::dump(edit);
        }
    }
    EXPECT_NE(UiDriver::dump(::GetFocus()).find("focus focusrect"), std::string::npos) << UiDriver::dump(::GetFocus());
    UiDriver::snapshot(frame->m_hWnd, "afx_dialog_bar_after_tab");
}

}  // namespace pane_keys_test
