// The progress dialog: its first state, the bar's steps and clamping, and Cancel.
#include <gtest/gtest.h>

#include "maintu_ids.h"
#include "summary_progress_complete.h"
#include "texts.h"
#include "ui/controls/progress.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

namespace {

using rwd::ui::testing::UiDriver;

// The buffer starts zeroed, so a control with no text reads as an empty string; a text longer than
// 255 characters would come back cut off.
std::string text_of(HWND dlg, int id) {
    char buf[256] = {};
    ::GetDlgItemText(dlg, id, buf, sizeof buf);
    return buf;
}

TEST(WizardProgress, StepsClampAndCancelAsked) {
    UiDriver driver;
    maintu::LoadResourceStrings();
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), "Setup", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768, nullptr,
                               nullptr));
    maintu::ProgressDialog progress(&owner);
    ASSERT_TRUE(progress.Open());
    HWND bar = ::GetDlgItem(progress.m_hWnd, IDC_PROGRESS_BAR);
    EXPECT_EQ(text_of(progress.m_hWnd, IDC_PROGRESS_STEP), "Initializing...");
    EXPECT_EQ(text_of(progress.m_hWnd, IDCANCEL), "&Cancel");
    EXPECT_FALSE(progress.HitCancel);
    EXPECT_EQ(::SendMessage(bar, PBM_GETPOS, 0, 0), 0);
    progress.SetMaxProgress(6);
    progress.SetServerName("CONSOLE\\C:\\Rwd");
    // The steps of each row come on top of the earlier rows: 1, then 1 + 2 = 3, then 3 + 3 = 6,
    // then 6 + 4 = 10, which is held at the maximum of 6.
    const struct {
        int steps;
        int position;
    } cases[] = {{1, 1}, {2, 3}, {3, 6}, {4, 6}};  // past the maximum the bar stays full
    for (const auto& c : cases) {
        for (int i = 0; i < c.steps; ++i) progress.IncrementStatus();
        EXPECT_EQ(progress.Position(), c.position);
        // The bar control is asked as well as the dialog, so a count that moves without the bar
        // fails here.
        EXPECT_EQ(::SendMessage(bar, PBM_GETPOS, 0, 0), c.position);
    }
    // The bar is full at this point, so reading 0 proves that the negative value was clamped and
    // not merely ignored.
    progress.SetStatusProgress(-3);
    EXPECT_EQ(progress.Position(), 0);
    progress.SetStatusProgress(3);
    progress.SetStatus(maintu::T(maintu::Text::Copying));
    UiDriver::snapshot(progress.m_hWnd, "maintu_progress");
    EXPECT_TRUE(driver.click_control(::GetDlgItem(progress.m_hWnd, IDCANCEL)));
    // Messages still queued after the click are dispatched before the flag and the step line are
    // read.
    driver.pump();
    EXPECT_TRUE(progress.HitCancel);
    EXPECT_EQ(text_of(progress.m_hWnd, IDC_PROGRESS_STEP), "Canceling install...");
    EXPECT_TRUE(::IsWindowVisible(progress.m_hWnd));  // the target being worked on is finished first
    progress.DestroyWindow();
    owner.DestroyWindow();
}

}  // namespace
