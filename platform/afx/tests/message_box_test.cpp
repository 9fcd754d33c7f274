// The class library's message boxes on the window system: ReportError and AfxMessageBox reach
// MessageBox with the application's title (else the module's name), its main window as the owner,
// the default icons and the help context; and CMultiLock waking for posted input.
#include <gtest/gtest.h>

#include <thread>

#include "test_util.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

namespace {

HWND g_main = nullptr;
bool main_app(rwd::afx::AppFacts& facts) {
    facts.name = "Rackwarden Console";
    facts.main_window = g_main;
    return true;
}

TEST(MessageBoxTest, ReportErrorAndAfxMessageBoxReachTheWindowSystem) {
    UiDriver driver;
    // No application: the caption is the module's name; MB_OK gets the exclamation icon.
    driver.expect_message_box(ExpectedBox{"Access to C:\\a was denied.", "afx_tests", MB_OK | MB_ICONEXCLAMATION, IDOK,
                                          [] { EXPECT_EQ(rwd::afx::message_box_help_context(), 0u); }});
    EXPECT_EQ(CFileException(CFileException::accessDenied, 5, "C:\\a").ReportError(), IDOK);

    // With an application: its name, its main window disabled while the box is up, and the help
    // context of the exception as it is (it has its base already).
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "AfxTestMain";
    ASSERT_NE(RegisterClass(&wc), 0);
    g_main = CreateWindowEx(0, "AfxTestMain", "Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_NE(g_main, nullptr);
    auto previous = rwd::afx::set_app_facts_source(&main_app);
    driver.expect_message_box(ExpectedBox{"Bad index", "Rackwarden Console", MB_YESNO | MB_ICONQUESTION, IDNO, [] {
                                              EXPECT_FALSE(IsWindowEnabled(g_main));
                                              EXPECT_EQ(rwd::afx::message_box_help_context(), HID_BASE_DISPATCH + 4);
                                          }});
    EXPECT_EQ(COleDispatchException("Bad index", 4, 0x104).ReportError(MB_YESNO), IDNO);
    EXPECT_TRUE(IsWindowEnabled(g_main));
    EXPECT_EQ(rwd::afx::message_box_help_context(), 0u);

    // AfxMessageBox by string id: the prompt's help context; an icon given is kept; the
    // abort/retry sets get none.
    driver.expect_message_box(ExpectedBox{"Out of memory.", "Rackwarden Console", MB_OKCANCEL | MB_ICONERROR, IDCANCEL, [] {
                                              EXPECT_EQ(rwd::afx::message_box_help_context(),
                                                        HID_BASE_PROMPT + AFX_IDS_MEMORY_EXCEPTION);
                                          }});
    EXPECT_EQ(AfxMessageBox(AFX_IDS_MEMORY_EXCEPTION, MB_OKCANCEL | MB_ICONERROR), IDCANCEL);
    driver.expect_message_box(ExpectedBox{"Try again?", "Rackwarden Console", MB_RETRYCANCEL, IDRETRY,
                                          [] { EXPECT_EQ(rwd::afx::message_box_help_context(), HID_BASE_PROMPT + 12); }});
    EXPECT_EQ(AfxMessageBox("Try again?", MB_RETRYCANCEL, 12), IDRETRY);
    rwd::ui::ServiceLog log = driver.take_service_log();
    ASSERT_EQ(log.message_boxes.size(), 4u);
    EXPECT_EQ(log.message_boxes[0].owner, nullptr);
    EXPECT_EQ(log.message_boxes[1].owner, g_main);
    EXPECT_EQ(log.message_boxes[3].type, static_cast<UINT>(MB_RETRYCANCEL));  // no icon added

    // A main window that is gone is no owner.
    DestroyWindow(g_main);
    driver.expect_message_box(ExpectedBox{"Plain", "Rackwarden Console", MB_OK | MB_ICONEXCLAMATION, IDOK, {}});
    EXPECT_EQ(AfxMessageBox("Plain"), IDOK);
    EXPECT_EQ(driver.take_service_log().message_boxes.at(0).owner, nullptr);
    rwd::afx::set_app_facts_source(previous);

    // The report hook still comes first.
    AFX_REPORT_ERROR_HOOK hook = [](LPCSTR, UINT, UINT) { return IDABORT; };
    AFX_REPORT_ERROR_HOOK before = AfxSetReportErrorHook(hook);
    EXPECT_EQ(AfxMessageBox("not shown"), IDABORT);
    AfxSetReportErrorHook(before);
    EXPECT_TRUE(driver.take_service_log().message_boxes.empty());
}

TEST(MessageBoxTest, MultiLockWakesForPostedInput) {
    CEvent first(FALSE, TRUE), second(FALSE, TRUE);
    CSyncObject* events[] = {&first, &second};
    CMultiLock lock(events, 2);
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue exists from here
    EXPECT_EQ(lock.Lock(0, FALSE, QS_POSTMESSAGE), WAIT_TIMEOUT);

    DWORD self = GetCurrentThreadId();
    std::thread poster([self] { EXPECT_TRUE(PostThreadMessage(self, WM_USER + 5, 1, 2)); });
    EXPECT_EQ(lock.Lock(INFINITE, FALSE, QS_POSTMESSAGE), WAIT_OBJECT_0 + 2);  // input: nothing taken
    poster.join();
    EXPECT_FALSE(lock.IsLocked(0) || lock.IsLocked(1));
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));

    // Input already seen does not wake it again; an object does.
    EXPECT_EQ(lock.Lock(0, FALSE, QS_ALLINPUT), WAIT_TIMEOUT);
    second.SetEvent();
    EXPECT_EQ(lock.Lock(0, FALSE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(lock.IsLocked(1));

    // The window system waits on at most 63 objects beside the queue.
    std::vector<std::unique_ptr<CEvent>> many;
    std::vector<CSyncObject*> objects;
    for (int i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
        many.push_back(std::make_unique<CEvent>());
        objects.push_back(many.back().get());
    }
    CMultiLock all(objects.data(), MAXIMUM_WAIT_OBJECTS);
    EXPECT_EQ(all.Lock(0, FALSE, QS_POSTMESSAGE), WAIT_FAILED);
}

}  // namespace
