// The services' test doubles: the message-box script, the headless default, the wait cursor,
// help and beeps.
#include <gtest/gtest-spi.h>

#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

namespace {

// The scripted box must match in text, caption and style, and the scripted answer IDYES is then
// what MessageBox returns, with no user involved.
TEST(MessageBoxScript, AnExpectedBoxIsAnsweredFromTheScript) {
    UiDriver driver;
    HWND sheet = make_window("Sheet", WS_POPUP | WS_VISIBLE);
    // Starts as true so that the test also fails if the callback is never run. The callback runs
    // while the box is up, which is the one moment when the owner is seen disabled.
    bool owner_enabled_while_shown = true;
    driver.expect_message_box(ExpectedBox{"Apply changes for this sensor?", "Orvik Rackwarden",
                                          MB_YESNO | MB_ICONQUESTION, IDYES,
                                          [&] { owner_enabled_while_shown = IsWindowEnabled(sheet) != FALSE; }});
    EXPECT_EQ(MessageBox(sheet, "Apply changes for this sensor?", "Orvik Rackwarden", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_FALSE(owner_enabled_while_shown);  // modal to its owner
    EXPECT_TRUE(IsWindowEnabled(sheet));
    EXPECT_EQ(driver.pending_message_boxes(), 0u);
    const rwd::ui::ServiceLog log = driver.take_service_log();
    // A fatal check, because the next line indexes element 0.
    ASSERT_EQ(log.message_boxes.size(), 1u);
    EXPECT_EQ(rwd::ui::describe(log.message_boxes[0]),
              "\"Orvik Rackwarden\": \"Apply changes for this sensor?\" [Yes, No] question icon, default Yes");
    EXPECT_EQ(log.answers, (std::vector<int>{IDYES}));
}

TEST(MessageBoxScript, AnUnexpectedBoxFailsTheTest) {
    UiDriver driver;
    int answer = 0;
    // The macro wants exactly one non-fatal failure whose message contains the given text. The
    // assignment runs inside it, so the answer can still be checked afterwards.
    EXPECT_NONFATAL_FAILURE(answer = MessageBox(nullptr, "Unable to load", "Orvik Rackwarden",
                                                MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2),
                            "unexpected message box: \"Orvik Rackwarden\": \"Unable to load\"");
    EXPECT_EQ(answer, IDCANCEL);  // its default button
}

TEST(MessageBoxScript, AWrongBoxOrAnExpectedBoxNeverShownFailsTheTest) {
    // The driver lives inside the statement so that its destruction falls within the caught part
    // too. Only one failure may arise, so a box that was answered by a wrong one must not be
    // reported a second time as never shown.
    EXPECT_NONFATAL_FAILURE(
        {
            UiDriver driver;
            driver.expect_message_box(ExpectedBox{"Rule text", std::nullopt, MB_OK | MB_ICONERROR, IDOK, nullptr});
            MessageBox(nullptr, "Other text", "Orvik Rackwarden", MB_OK | MB_ICONERROR);
        },
        "is not the expected { text \"Rule text\"");
    // Nothing is shown here, so the failure can only come when the driver goes out of scope.
    // Fields left as nullopt match anything and are left out of the description, which therefore
    // holds the text alone.
    EXPECT_NONFATAL_FAILURE(
        {
            UiDriver driver;
            driver.expect_message_box(ExpectedBox{"Written", std::nullopt, std::nullopt, IDOK, nullptr});
        },
        "expected message box not shown: { text \"Written\" }");
}

TEST(MessageBoxHeadless, AnswersTheDefaultButtonAndLogsTheBox) {
    // No UiDriver exists in this test, so boxes take the headless path. The log is emptied first
    // to drop what earlier tests left in it.
    rwd::ui::take_service_log();
    ::testing::internal::CaptureStderr();
    // The second of Yes, No, Cancel is No, hence IDNO. The null caption appears as "Error" in the
    // line written to stderr.
    EXPECT_EQ(MessageBox(nullptr, "Shut down?", nullptr, MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBox(nullptr, "Done", "Rackwarden", MB_OK | MB_DEFBUTTON3), IDOK);  // beyond the buttons: the first
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("message box \"Error\": \"Shut down?\" [Yes, No, Cancel] no icon, default No: answered No (headless)"),
              std::string::npos)
        << err;
    // 0x0F names no known set of buttons, so the call returns 0 and the reason is read from
    // GetLastError before another call can change it.
    EXPECT_EQ(MessageBox(nullptr, "x", "y", 0x0F), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MSGBOX_STYLE));
    // MB_HELP adds its button after those of the basic type.
    EXPECT_EQ(rwd::ui::message_box_buttons(MB_ABORTRETRYIGNORE | MB_HELP),
              (std::vector<int>{IDABORT, IDRETRY, IDIGNORE, IDHELP}));
}

TEST(Services, WaitCursorNestsAndHelpAndBeepsAreRecorded) {
    UiDriver driver;
    const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
    const HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
    // The cursor checks below compare handles, so they mean something only if both loads succeed
    // and give different handles.
    ASSERT_TRUE(arrow && wait && arrow != wait);
    // Loading a system cursor again gives the same handle, which is what allows comparison by
    // handle.
    EXPECT_EQ(LoadCursor(nullptr, IDC_WAIT), wait);
    EXPECT_EQ(LoadCursor(reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(0x1000)), MAKEINTRESOURCE(5)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(GetCursor(), arrow);
    // Only the first begin and the last end change the cursor. The depth goes 1, 2, 1, 0 and the
    // cursor stays at wait until it reaches 0.
    rwd::ui::begin_wait_cursor();
    rwd::ui::begin_wait_cursor();
    EXPECT_EQ(GetCursor(), wait);
    EXPECT_EQ(rwd::ui::wait_cursor_depth(), 2);
    EXPECT_TRUE(rwd::ui::end_wait_cursor());
    EXPECT_EQ(GetCursor(), wait);
    EXPECT_TRUE(rwd::ui::end_wait_cursor());
    EXPECT_EQ(GetCursor(), arrow);
    // With the depth already 0 there is nothing to end: the call returns false and must not add a
    // change to the log.
    EXPECT_FALSE(rwd::ui::end_wait_cursor());

    HWND page = make_window("Page");
    EXPECT_TRUE(WinHelp(page, "RWDSENS.HLP", HELP_CONTEXT, 201));
    EXPECT_TRUE(MessageBeep(MB_ICONEXCLAMATION));
    const rwd::ui::ServiceLog log = driver.take_service_log();
    // Two begins and three ends leave just two entries, since the nested pair and the failed end
    // changed nothing.
    EXPECT_EQ(log.cursors, (std::vector<HCURSOR>{wait, arrow}));
    EXPECT_EQ(log.cursor_changes, 2u);
    ASSERT_EQ(log.help.size(), 1u);
    EXPECT_EQ(log.help[0].hwnd, page);
    EXPECT_EQ(log.help[0].file, "RWDSENS.HLP");
    EXPECT_EQ(log.help[0].command, static_cast<UINT>(HELP_CONTEXT));
    EXPECT_EQ(log.help[0].data, 201u);
    EXPECT_EQ(log.beeps, (std::vector<UINT>{MB_ICONEXCLAMATION}));
}

// A long-running console changes the cursor twice per automation call: the log keeps the last
// changes and their count, not every one, and a take starts it afresh.
TEST(Services, TheCursorLogKeepsTheLastChangesAndTheirCount) {
    UiDriver driver;
    const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
    const HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
    const HCURSOR cross = LoadCursor(nullptr, IDC_CROSS);
    // Empties the log so that the count below starts from 0.
    driver.take_service_log();
    constexpr int kCalls = 50000;
    for (int i = 0; i < kCalls; ++i) {
        rwd::ui::begin_wait_cursor();
        rwd::ui::end_wait_cursor();
    }
    // SetCursor returns the previous cursor, here the same arrow.
    EXPECT_EQ(SetCursor(arrow), arrow);  // no change: not recorded
    EXPECT_EQ(SetCursor(cross), arrow);
    rwd::ui::ServiceLog log = driver.take_service_log();
    // Each round changes to wait and back to arrow: 2 * 50000 = 100000, and the cross makes
    // 100001.
    EXPECT_EQ(log.cursor_changes, 2u * kCalls + 1);
    ASSERT_EQ(log.cursors.size(), rwd::ui::kCursorLogSize);
    EXPECT_EQ(log.cursors.back(), cross);
    // The last entry, the cross, is left out of the loop. With size N, index N-2 gives remainder 0
    // and so arrow, N-3 gives 1 and so wait, and so on backwards.
    for (std::size_t i = 0; i + 1 < log.cursors.size(); ++i) {
        // Oldest first: the pairs wait, arrow end just before the cross.
        EXPECT_EQ(log.cursors[i], (log.cursors.size() - 2 - i) % 2 == 0 ? arrow : wait) << i;
    }
    EXPECT_EQ(GetCursor(), cross);

    // Taking the log does not reset the cursor itself: it is still the cross, so going back to the
    // arrow counts as one change.
    SetCursor(arrow);
    log = driver.take_service_log();
    EXPECT_EQ(log.cursors, (std::vector<HCURSOR>{arrow}));
    EXPECT_EQ(log.cursor_changes, 1u);
    log = driver.take_service_log();
    EXPECT_TRUE(log.cursors.empty());
    EXPECT_EQ(log.cursor_changes, 0u);
}

}  // namespace
