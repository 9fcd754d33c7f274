// CWnd::RunModalLoop, EndModalLoop and ContinueModal: a modeless dialog shown modally twice keeps
// its controls, a handler ends the loop with its own result, the owner is disabled and enabled again
// by the callers that show modally (RunModal, DoModal) and left alone by the bare loop, idle
// messages by the flags, WM_QUIT, and a loop refused while one runs. CListBox over the list control.
#include <gtest/gtest.h>

#include <string>

#include "afx/afx.h"
#include "test_util.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using rwd::ui::testing::UiDriver;

namespace {

HWND make_owner(CWnd& owner) {
    EXPECT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0, nullptr, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))),
                               "Console", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 400, nullptr, nullptr));
    return owner.m_hWnd;
}

// The options dialog (template 200) whose "Never" radio button ends the loop with 77 and whose
// idle passes are counted.
class CKeptDialog : public CDialog {
public:
    CKeptDialog() : CDialog(200) {}
    int m_nKicks = 0;
    int m_nEndAtKick = -1;  // EndModalLoop(m_nKicks) at that idle pass

protected:
    void OnNever() { EndModalLoop(77); }
    LRESULT OnKickIdle(WPARAM, LPARAM) {
        if (++m_nKicks == m_nEndAtKick) EndModalLoop(m_nKicks);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CKeptDialog, CDialog)
    ON_BN_CLICKED(1000, OnNever)
    ON_MESSAGE(WM_KICKIDLE, OnKickIdle)
END_MESSAGE_MAP()

// A plain window that stops its loop through ContinueModal after its first idle pass.
class CCountingWnd : public CWnd {
public:
    int m_nKicks = 0;
    int m_nStopAt = 1;
    BOOL ContinueModal() override { return CWnd::ContinueModal() && m_nKicks < m_nStopAt; }

protected:
    LRESULT OnKickIdle(WPARAM, LPARAM lParam) {
        EXPECT_EQ(lParam, m_nKicks);  // the idle count, from 0
        ++m_nKicks;
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CCountingWnd, CWnd)
    ON_MESSAGE(WM_KICKIDLE, OnKickIdle)
END_MESSAGE_MAP()

TEST(ModalLoopTest, AModelessDialogShownModallyTwiceKeepsItsControlsAndAHandlerEndsTheLoop) {
    UiDriver driver;
    CWnd owner;
    HWND hOwner = make_owner(owner);
    CKeptDialog dlg;
    EXPECT_EQ(dlg.RunModalLoop(), -1);  // no window yet
    ASSERT_TRUE(dlg.Create(200, &owner));

    // The bare loop: shown by its caller, the owner left as it is.
    dlg.ShowWindow(SW_SHOW);
    driver.while_modal([&](HWND) {
        EXPECT_TRUE(dlg.m_nFlags & WF_MODALLOOP);
        EXPECT_TRUE(IsWindowEnabled(hOwner));
        EXPECT_EQ(dlg.RunModalLoop(), -1);  // not twice at once
        EXPECT_TRUE(driver.type_into(dlg.GetDlgItem(1009)->m_hWnd, "42"));
        EXPECT_TRUE(driver.click_control(dlg.GetDlgItem(108)->m_hWnd));
        EXPECT_TRUE(driver.click_control(dlg.GetDlgItem(1000)->m_hWnd));  // EndModalLoop(77)
    });
    EXPECT_EQ(dlg.RunModalLoop(), 77);
    EXPECT_EQ(dlg.m_nModalResult, 77);
    EXPECT_FALSE(dlg.m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL));
    EXPECT_TRUE(IsWindowVisible(dlg.m_hWnd));  // the loop hides nothing
    dlg.ShowWindow(SW_HIDE);

    // Again, through RunModal: the owner disabled while it runs, the controls as they were left,
    // OK's EndDialog ends it.
    driver.while_modal([&](HWND h) {
        EXPECT_EQ(h, dlg.m_hWnd);
        EXPECT_FALSE(IsWindowEnabled(hOwner));
        CString text;
        dlg.GetDlgItemText(1009, text);
        EXPECT_STREQ(static_cast<LPCSTR>(text), "42");
        EXPECT_EQ(dlg.IsDlgButtonChecked(108), static_cast<UINT>(BST_CHECKED));
        EXPECT_EQ(dlg.IsDlgButtonChecked(1000), static_cast<UINT>(BST_CHECKED));
        EXPECT_TRUE(driver.click_control(dlg.GetDlgItem(IDOK)->m_hWnd));
    });
    EXPECT_EQ(dlg.RunModal(), IDOK);
    EXPECT_TRUE(IsWindow(dlg.m_hWnd));
    EXPECT_FALSE(IsWindowVisible(dlg.m_hWnd));
    EXPECT_TRUE(IsWindowEnabled(hOwner));

    // An idle handler ends it too; EndModalLoop with no loop running ends nothing later.
    dlg.EndModalLoop(5);
    dlg.m_nKicks = 0;
    dlg.m_nEndAtKick = 1;  // at the first idle pass, before the driver's idle hook
    dlg.ShowWindow(SW_SHOW);
    EXPECT_EQ(dlg.RunModalLoop(), 1);
    dlg.m_nKicks = 0;
    dlg.m_nEndAtKick = -1;
    driver.while_modal([&](HWND) { EXPECT_TRUE(driver.click_control(dlg.GetDlgItem(IDCANCEL)->m_hWnd)); });
    EXPECT_EQ(dlg.RunModal(), IDCANCEL);
    EXPECT_GT(dlg.m_nKicks, 0);
    dlg.DestroyWindow();
}

TEST(ModalLoopTest, FlagsDecideTheIdleMessagesAndShowOnIdleShowsTheWindow) {
    UiDriver driver;
    CWnd owner;
    make_owner(owner);
    CCountingWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, AfxRegisterWndClass(0), "Counting", WS_POPUP, 10, 10, 100, 80, owner.m_hWnd, nullptr));
    EXPECT_FALSE(wnd.IsWindowVisible());
    // Shown at the first empty queue; ContinueModal ends it after the first WM_KICKIDLE, and the
    // loop's own result stays -1.
    EXPECT_EQ(wnd.RunModalLoop(MLF_SHOWONIDLE), -1);
    EXPECT_EQ(wnd.m_nKicks, 1);
    EXPECT_TRUE(wnd.IsWindowVisible());
    // MLF_NOKICKIDLE: no WM_KICKIDLE; the loop ends by EndModalLoop from an idle pass of the driver.
    wnd.m_nKicks = 0;
    driver.while_modal([&](HWND) { wnd.EndModalLoop(9); });
    EXPECT_EQ(wnd.RunModalLoop(MLF_NOKICKIDLE | MLF_NOIDLEMSG), 9);
    EXPECT_EQ(wnd.m_nKicks, 0);
    wnd.DestroyWindow();
}

TEST(ModalLoopTest, QuitEndsTheLoopAndIsPostedAgain) {
    UiDriver driver;
    CWnd owner;
    make_owner(owner);
    CKeptDialog dlg;
    ASSERT_TRUE(dlg.Create(200, &owner));
    dlg.ShowWindow(SW_SHOW);
    driver.while_modal([&](HWND) { PostQuitMessage(4); });
    EXPECT_EQ(dlg.RunModalLoop(), -1);
    EXPECT_FALSE(dlg.m_nFlags & WF_MODALLOOP);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(m.wParam, 4u);
    EXPECT_TRUE(IsWindow(dlg.m_hWnd));
    dlg.DestroyWindow();
}

TEST(ListBoxTest, TheWrapperAddsFindsSelectsAndRemovesItems) {
    UiDriver driver;
    CWnd owner;
    make_owner(owner);
    CListBox list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY, CRect(10, 10, 200, 120), &owner, 300));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCurSel(), LB_ERR);
    EXPECT_EQ(list.AddString("\\\\NT1"), 0);
    EXPECT_EQ(list.AddString("\\\\UX1"), 1);
    EXPECT_EQ(list.InsertString(0, "\\\\NW1"), 0);
    EXPECT_EQ(list.InsertString(-1, "\\\\NT2"), 3);  // -1: at the end
    EXPECT_EQ(list.GetCount(), 4);
    int tag = 0;
    EXPECT_NE(list.SetItemData(1, 1234), LB_ERR);
    EXPECT_NE(list.SetItemDataPtr(2, &tag), LB_ERR);
    EXPECT_EQ(list.GetItemData(1), 1234u);
    EXPECT_EQ(list.GetItemDataPtr(2), &tag);
    struct Case {
        int index;
        const char* text;
    } items[] = {{0, "\\\\NW1"}, {1, "\\\\NT1"}, {2, "\\\\UX1"}, {3, "\\\\NT2"}};
    for (const Case& c : items) {
        CString s;
        list.GetText(c.index, s);
        EXPECT_STREQ(static_cast<LPCSTR>(s), c.text);
        EXPECT_EQ(list.GetTextLen(c.index), static_cast<int>(std::string(c.text).size()));
        char buf[32] = {};
        EXPECT_EQ(list.GetText(c.index, buf), static_cast<int>(std::string(c.text).size()));
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(list.FindStringExact(-1, c.text), c.index);
    }
    EXPECT_EQ(list.FindStringExact(-1, "\\\\nt1"), 1);  // without case, as the control compares
    EXPECT_EQ(list.FindStringExact(-1, "\\\\NT"), LB_ERR);
    EXPECT_EQ(list.FindString(-1, "\\\\NT"), 1);  // a prefix
    EXPECT_EQ(list.SetCurSel(2), 2);
    EXPECT_EQ(list.GetCurSel(), 2);
    EXPECT_EQ(list.SelectString(-1, "\\\\NT2"), 3);
    EXPECT_EQ(list.GetCurSel(), 3);
    // Bad indices answer LB_ERR and change nothing.
    CString none = "x";
    list.GetText(9, none);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(list.GetTextLen(9), LB_ERR);
    EXPECT_EQ(list.DeleteString(9), LB_ERR);
    EXPECT_EQ(list.GetItemDataPtr(9), reinterpret_cast<void*>(static_cast<INT_PTR>(-1)));
    EXPECT_EQ(list.DeleteString(0), 3);
    EXPECT_EQ(list.GetItemData(0), 1234u);  // the data moves with its item
    EXPECT_NE(UiDriver::dump(owner.m_hWnd).find("ListBox"), std::string::npos);
    list.ResetContent();
    EXPECT_EQ(list.GetCount(), 0);
}

}  // namespace
