// The handle maps across real threads: each thread sees only the objects it attached, a second
// thread may attach another thread's window as its main window without taking its messages or
// its life, and temporary objects go when their thread ends.
#include <gtest/gtest.h>

#include "afx/afx.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using rwd::ui::testing::UiDriver;

namespace {

class CCountWnd : public CWnd {
public:
    int m_nPosts = 0;
    DWORD m_dwThread = 0;

protected:
    LRESULT OnPosted(WPARAM, LPARAM) {
        ++m_nPosts;
        m_dwThread = GetCurrentThreadId();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CCountWnd, CWnd)
    ON_MESSAGE(WM_USER + 1, OnPosted)
END_MESSAGE_MAP()

struct Seen {
    HWND frame = nullptr;
    bool permanent_null = false;
    bool temporary_made = false;
    size_t temporaries = 0;
    bool attached = false;
    bool attach_twice_refused = false;
    bool alive_after_detach = false;
    bool alive_after_delete = false;
};

UINT update_thread(LPVOID p) {
    auto* seen = static_cast<Seen*>(p);
    seen->permanent_null = CWnd::FromHandlePermanent(seen->frame) == nullptr;
    CWnd* temp = CWnd::FromHandle(seen->frame);
    seen->temporary_made = temp != nullptr && temp->m_hWnd == seen->frame;
    seen->temporaries = rwd::afx::temporary_object_count();

    // The update thread's main-window object, attached to the other thread's frame.
    CWinThread* self = AfxGetThread();
    auto* main = new CWnd;
    seen->attached = main->Attach(seen->frame) != FALSE;
    CWnd again;
    seen->attach_twice_refused = !again.Attach(seen->frame);
    self->m_pMainWnd = main;
    ::PostMessage(main->m_hWnd, WM_USER + 1, 0, 0);  // reaches the frame's own object, on its thread
    self->m_pMainWnd = nullptr;
    main->Detach();
    delete main;
    seen->alive_after_detach = IsWindow(seen->frame) != FALSE;

    // Deleted without Detach: the window is another thread's, so it is only detached (and reported).
    auto* careless = new CWnd;
    careless->Attach(seen->frame);
    delete careless;
    seen->alive_after_delete = IsWindow(seen->frame) != FALSE;
    return 0;  // the temporary goes with the thread
}

TEST(HandleMapThreadsTest, AnotherThreadAttachesTheFrameWithoutTakingItsMessagesOrItsLife) {
    UiDriver driver;
    CCountWnd frame;
    ASSERT_TRUE(frame.CreateEx(0, AfxRegisterWndClass(0), "Frame", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr));
    Seen seen;
    seen.frame = frame.m_hWnd;
    CWinThread* thread = AfxBeginThread(update_thread, &seen, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    WaitForSingleObject(thread->m_hThread, INFINITE);
    delete thread;

    EXPECT_TRUE(seen.permanent_null);
    EXPECT_TRUE(seen.temporary_made);
    EXPECT_EQ(seen.temporaries, 1u);
    EXPECT_TRUE(seen.attached);
    EXPECT_TRUE(seen.attach_twice_refused);
    EXPECT_TRUE(seen.alive_after_detach);
    EXPECT_TRUE(seen.alive_after_delete);
    std::vector<rwd::ui::ProcedureFailure> failures = driver.take_procedure_failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].hwnd, frame.m_hWnd);

    // This thread's object is untouched and got the post on this thread.
    EXPECT_EQ(CWnd::FromHandlePermanent(frame.m_hWnd), &frame);
    EXPECT_EQ(rwd::afx::temporary_object_count(), 0u);
    driver.pump();
    EXPECT_EQ(frame.m_nPosts, 1);
    EXPECT_EQ(frame.m_dwThread, GetCurrentThreadId());
}

}  // namespace
