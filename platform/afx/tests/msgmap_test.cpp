// Message maps: commands, control notifications, WM_NOTIFY, command-UI updates and window messages
// through maps inherited from base classes, in this program and across modules; default processing
// for messages no entry takes; a throwing handler reported while the window goes on working.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afx/afx.h"
#include "proc_util.h"
#include "site/testing/temp_site.h"
#include "test_util.h"
#include "ui/ui.h"

namespace {

// Filled by capture_report and emptied in SetUp, so the counts the window tests check cover one
// test only.
std::vector<std::string> g_reports;
// Stands in for the error display while installed by SetUp. A null text is kept as an empty
// string, so the report still counts.
int capture_report(LPCSTR text, UINT, UINT) {
    g_reports.emplace_back(text ? text : "");
    return IDOK;
}

class CBaseTarget : public CCmdTarget {
public:
    // Each handler appends one item ending in a semicolon, so comparing the whole string checks
    // which handlers ran, with which id, and in what order.
    std::string log;

protected:
    void OnBase100() { log += "base:100;"; }
    void OnBase101() { log += "base:101;"; }
    // An ON_COMMAND_EX handler decides by its return value whether the search ends. TRUE ends it
    // here, which is why command 102 counts as handled even after OnPassEx has returned FALSE.
    BOOL OnBaseEx(UINT nID) {
        log += "base-ex:" + std::to_string(nID) + ";";
        return TRUE;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseTarget, CCmdTarget)
    ON_COMMAND(100, OnBase100)
    ON_COMMAND(101, OnBase101)
    ON_COMMAND_EX(102, OnBaseEx)
END_MESSAGE_MAP()

class CDerivedTarget : public CBaseTarget {
protected:
    void OnDerived101() { log += "derived:101;"; }
    void OnRange(UINT nID) { log += "range:" + std::to_string(nID) + ";"; }
    BOOL OnPassEx(UINT nID) {
        log += "pass-ex:" + std::to_string(nID) + ";";
        return FALSE;  // the base's entry gets it
    }
    void OnClicked() { log += "clicked;"; }
    void OnChange() { log += "change;"; }
    void OnControlRange(UINT nID) { log += "control-range:" + std::to_string(nID) + ";"; }
    // Writes 5 where OnNotifyRange writes 6, so the result alone tells which of the two entries
    // took the notification.
    void OnNotifyClick(NMHDR* pNMHDR, LRESULT* pResult) {
        log += "notify:" + std::to_string(pNMHDR->idFrom) + ";";
        *pResult = 5;
    }
    void OnNotifyRange(UINT nID, NMHDR*, LRESULT* pResult) {
        log += "notify-range:" + std::to_string(nID) + ";";
        *pResult = 6;
    }
    void OnUpdate100(CCmdUI* pCmdUI) { pCmdUI->Enable(FALSE); pCmdUI->SetCheck(1); }
    // ContinueRouting makes the update count as not handled, although this handler ran.
    void OnUpdateRouted(CCmdUI* pCmdUI) { pCmdUI->ContinueRouting(); }
    void OnUpdateRange(CCmdUI* pCmdUI) { pCmdUI->SetText(("item " + std::to_string(pCmdUI->m_nID)).c_str()); }
    DECLARE_MESSAGE_MAP()
};

// Notification codes are unsigned, hence the cast. The tests use kNmClick - 1 as a neighbouring
// code that no entry names.
constexpr UINT kNmClick = static_cast<UINT>(-2);

// Ids 101 and 102 are also in the base map: 101 shows an entry hiding the base's, 102 one that
// passes on to it. The update range covers only 200 to 202, while the command range runs to 205.
BEGIN_MESSAGE_MAP(CDerivedTarget, CBaseTarget)
    ON_COMMAND(101, OnDerived101)
    ON_COMMAND_RANGE(200, 205, OnRange)
    ON_COMMAND_EX(102, OnPassEx)
    ON_BN_CLICKED(7, OnClicked)
    ON_EN_CHANGE(8, OnChange)
    ON_CONTROL_RANGE(EN_CHANGE, 20, 22, OnControlRange)
    ON_NOTIFY(kNmClick, 9, OnNotifyClick)
    ON_NOTIFY_RANGE(kNmClick, 30, 39, OnNotifyRange)
    ON_UPDATE_COMMAND_UI(100, OnUpdate100)
    ON_UPDATE_COMMAND_UI(101, OnUpdateRouted)
    ON_UPDATE_COMMAND_UI_RANGE(200, 202, OnUpdateRange)
END_MESSAGE_MAP()

struct CommandCase {
    const char* what;
    WPARAM wParam;
    LPARAM lParam;  // a control window for control notifications (any non-zero value)
    // Also sets the expected result: 1 for a handled command, 0 for one that no entry takes.
    BOOL handled;
    const char* log;
};

// googletest finds this overload by the argument's type and prints the description of a failing
// case instead of its raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.what; }

class CommandRouteTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandRouteTest, WmCommandReachesTheEntryOfTheMostDerivedMapThatTakesIt) {
    const CommandCase& c = GetParam();
    CDerivedTarget target;
    // Starts at a value no case expects, so a result that OnWndMsg left unwritten fails the check
    // even for an unhandled command.
    LRESULT result = -1;
    EXPECT_EQ(target.OnWndMsg(WM_COMMAND, c.wParam, c.lParam, &result), c.handled);
    EXPECT_EQ(result, c.handled ? 1 : 0);
    EXPECT_EQ(target.log, c.log);
}

// The low word of wParam is the id and the high word the notification code, or 1 for an
// accelerator. BN_CLICKED is 0, the same as a menu command's code, so the button case differs from
// a menu command only in its id and non-zero lParam.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandRouteTest,
    ::testing::Values(CommandCase{"menu command of the base map", MAKEWPARAM(100, 0), 0, TRUE, "base:100;"},
                      CommandCase{"accelerator command", MAKEWPARAM(100, 1), 0, TRUE, "base:100;"},
                      CommandCase{"derived entry hides the base's", MAKEWPARAM(101, 0), 0, TRUE, "derived:101;"},
                      CommandCase{"range, first id", MAKEWPARAM(200, 0), 0, TRUE, "range:200;"},
                      CommandCase{"range, last id", MAKEWPARAM(205, 0), 0, TRUE, "range:205;"},
                      CommandCase{"past the range", MAKEWPARAM(206, 0), 0, FALSE, ""},
                      CommandCase{"an _EX handler passes to the base", MAKEWPARAM(102, 0), 0, TRUE,
                                  "pass-ex:102;base-ex:102;"},
                      CommandCase{"button click", MAKEWPARAM(7, BN_CLICKED), 0x1234, TRUE, "clicked;"},
                      CommandCase{"edit change", MAKEWPARAM(8, EN_CHANGE), 0x1234, TRUE, "change;"},
                      CommandCase{"edit change of another id", MAKEWPARAM(9, EN_CHANGE), 0x1234, FALSE, ""},
                      CommandCase{"control range", MAKEWPARAM(21, EN_CHANGE), 0x1234, TRUE, "control-range:21;"},
                      CommandCase{"other notification of a range id", MAKEWPARAM(21, EN_UPDATE), 0x1234, FALSE, ""},
                      CommandCase{"unknown command", MAKEWPARAM(999, 0), 0, FALSE, ""}));

TEST(MessageMapTest, NotificationsCarryTheirHeaderAndResult) {
    CDerivedTarget target;
    NMHDR hdr{reinterpret_cast<HWND>(0x10), 9, kNmClick};
    LRESULT result = -1;
    EXPECT_TRUE(target.OnWndMsg(WM_NOTIFY, 9, reinterpret_cast<LPARAM>(&hdr), &result));
    EXPECT_EQ(result, 5);
    // Only the id changes: 33 misses the single entry for 9 and falls in the range 30 to 39, so
    // the result becomes 6.
    hdr.idFrom = 33;
    EXPECT_TRUE(target.OnWndMsg(WM_NOTIFY, 33, reinterpret_cast<LPARAM>(&hdr), &result));
    EXPECT_EQ(result, 6);
    hdr.code = kNmClick - 1;  // a code nobody handles
    EXPECT_FALSE(target.OnWndMsg(WM_NOTIFY, 33, reinterpret_cast<LPARAM>(&hdr), &result));
    // The variable still held 6 from the call before, so this shows that an unhandled notification
    // resets the result.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(target.log, "notify:9;notify-range:33;");
}

// One object asked in turn: each answer is the map's, whatever the object was asked before (a call
// no entry takes, asked again, and calls that differ from it in one part only).
TEST(MessageMapTest, AnswersDoNotDependOnTheCallsBefore) {
    // Shared by all the calls on purpose, unlike the table test, which builds a new target for
    // each case.
    CDerivedTarget target;
    struct Call {
        UINT message;  // WM_COMMAND or WM_NOTIFY
        UINT id, code;
        BOOL handled;
    } calls[] = {
        {WM_NOTIFY, 9, kNmClick - 1, FALSE},  {WM_NOTIFY, 9, kNmClick, TRUE},   {WM_NOTIFY, 9, kNmClick - 1, FALSE},
        {WM_NOTIFY, 10, kNmClick, FALSE},     {WM_NOTIFY, 10, kNmClick, FALSE}, {WM_NOTIFY, 33, kNmClick, TRUE},
        {WM_COMMAND, 206, 0, FALSE},          {WM_COMMAND, 206, 0, FALSE},      {WM_COMMAND, 205, 0, TRUE},
        {WM_COMMAND, 206, 0, FALSE},          {WM_COMMAND, 9, EN_CHANGE, FALSE}, {WM_COMMAND, 8, EN_CHANGE, TRUE},
        {WM_COMMAND, 8, EN_UPDATE, FALSE},    {WM_COMMAND, 8, EN_CHANGE, TRUE},  {WM_NOTIFY, 206, 0, FALSE},
        {WM_COMMAND, 200, 0, TRUE},
    };
    std::string log;
    for (const Call& c : calls) {
        SCOPED_TRACE(std::to_string(c.message) + " " + std::to_string(c.id) + " " + std::to_string(c.code));
        LRESULT result = -1;
        if (c.message == WM_NOTIFY) {
            NMHDR hdr{reinterpret_cast<HWND>(0x10), c.id, c.code};
            EXPECT_EQ(target.OnWndMsg(WM_NOTIFY, c.id, reinterpret_cast<LPARAM>(&hdr), &result), c.handled);
        } else {
            // A non-zero code makes the call a control notification, which needs a non-zero
            // lParam. With code 0 it is a plain command.
            EXPECT_EQ(target.OnWndMsg(WM_COMMAND, MAKEWPARAM(c.id, c.code), c.code ? 0x1234 : 0, &result), c.handled);
        }
        // Passing an info structure makes OnCmdMsg look the handler up without calling it. The
        // same question is thus asked twice per row, yet the log gains at most one item.
        AFX_CMDHANDLERINFO info{};
        // A notification's code travels with its message: the low word is the low half of the
        // code, the high word WM_NOTIFY (0x4E). For kNmClick, 0xFFFFFFFE, this gives 0x004EFFFE.
        const int code = c.message == WM_NOTIFY ? static_cast<int>(MAKELONG(c.code, WM_NOTIFY))
                                                : static_cast<int>(c.code ? c.code : CN_COMMAND);
        EXPECT_EQ(target.OnCmdMsg(c.id, code, nullptr, &info), c.handled);
    }
    // Six items for the six rows marked TRUE, in their order. A lookup that ran its handler would
    // show up as a repeated item.
    EXPECT_EQ(target.log, "notify:9;notify-range:33;range:205;change;change;range:200;");
}

TEST(MessageMapTest, CommandUiUpdatesAndHandlerLookup) {
    CDerivedTarget target;
    CCmdUI ui;
    ui.m_nID = 100;
    // Command 100 has a handler in the base map, but the update handler's Enable(FALSE) decides,
    // so the item ends up disabled.
    EXPECT_TRUE(ui.DoUpdate(&target, TRUE));
    EXPECT_FALSE(ui.m_bEnabled);
    EXPECT_EQ(ui.m_nCheck, 1);

    CCmdUI routed;  // the handler leaves it to the next target
    routed.m_nID = 101;
    EXPECT_FALSE(target.OnCmdMsg(101, CN_UPDATE_COMMAND_UI, &routed, nullptr));

    CCmdUI ranged;
    // The last id of the update range. Its handler sets only the text, so the enabled state
    // depends on whether a command entry exists, and 202 lies in the command range 200 to 205.
    ranged.m_nID = 202;
    EXPECT_TRUE(ranged.DoUpdate(&target, TRUE));
    EXPECT_EQ(afx_test::str(ranged.m_strText), "item 202");
    EXPECT_TRUE(ranged.m_bEnabled);  // a command handler exists

    CCmdUI orphan;  // no update handler and no command handler
    orphan.m_nID = 999;
    EXPECT_FALSE(orphan.DoUpdate(&target, TRUE));
    EXPECT_FALSE(orphan.m_bEnabled);
    CCmdUI kept;
    kept.m_nID = 999;
    // With FALSE the missing command handler is not held against the item, so it keeps its initial
    // enabled state.
    kept.DoUpdate(&target, FALSE);
    EXPECT_TRUE(kept.m_bEnabled);

    AFX_CMDHANDLERINFO info{};
    EXPECT_TRUE(target.OnCmdMsg(203, CN_COMMAND, nullptr, &info));
    EXPECT_EQ(info.pTarget, &target);
    ASSERT_NE(info.pEntry, nullptr);
    // The entry found is the whole range, so its nID is the first id, 200, and not the 203 that
    // was asked for.
    EXPECT_EQ(info.pEntry->nID, 200u);
    EXPECT_EQ(target.log, "");  // finding a handler does not call it
}

// ---- window messages through a window of the window system ----

UINT g_registered = 0;

class CWindowTarget : public CCmdTarget {
public:
    std::string log;
    // Must be set before the window is made, since OnCreate runs inside CreateWindowEx.
    bool refuse_create = false;

    // Logs before it may throw, so a test can tell a creation refused by this handler from one
    // that never reached it.
    int OnCreate(LPCREATESTRUCT cs) {
        log += std::string("create:") + cs->lpszName + ";";
        if (refuse_create) AfxThrowFileException(CFileException::accessDenied, -1, "create.txt");
        return 0;
    }
    void OnDestroy() { log += "destroy;"; }
    void OnSize(UINT nType, int cx, int cy) {
        log += "size:" + std::to_string(nType) + "," + std::to_string(cx) + "x" + std::to_string(cy) + ";";
    }
    void OnTimer(UINT_PTR id) { log += "timer:" + std::to_string(id) + ";"; }
    void OnClose() { log += "close;"; }
    // Adds both parameters, so a lost or swapped-out one changes the answer: 40 and 2 give 42.
    LRESULT OnUser(WPARAM wParam, LPARAM lParam) { return static_cast<LRESULT>(wParam + lParam); }
    LRESULT OnThrow(WPARAM, LPARAM) { AfxThrowFileException(CFileException::fileNotFound, -1, "missing.txt"); }
    LRESULT OnRegistered(WPARAM wParam, LPARAM) { return static_cast<LRESULT>(wParam) + 1000; }
    DECLARE_MESSAGE_MAP()
};

// The registered message's entry names a variable, not a constant, because its number is known
// only once SetUp has called RegisterWindowMessage.
BEGIN_MESSAGE_MAP(CWindowTarget, CCmdTarget)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_SIZE()
    ON_WM_TIMER()
    ON_WM_CLOSE()
    ON_MESSAGE(WM_USER + 5, OnUser)
    ON_MESSAGE(WM_USER + 6, OnThrow)
    ON_REGISTERED_MESSAGE(g_registered, OnRegistered)
END_MESSAGE_MAP()

CWindowTarget* g_window_target = nullptr;

// Every window of the test class shares this procedure, so the target comes from a global. It must
// be set before CreateWindowEx, which sends messages before it returns.
LRESULT CALLBACK TargetWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return AfxCallWndProcTarget(g_window_target, hwnd, msg, wParam, lParam);
}

class WindowMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        previous_ = AfxSetReportErrorHook(capture_report);
        WNDCLASS wc{};
        wc.lpfnWndProc = TargetWndProc;
        wc.lpszClassName = "AfxMapTestWindow";
        // The static keeps the atom of the first registration. Registering the same class name
        // again would fail, and the check below would then stop every later test of this fixture.
        static const ATOM atom = RegisterClass(&wc);  // once per process
        ASSERT_NE(atom, 0);
        // Repeating this for each test is harmless: the same string gives the same message number
        // for the whole session.
        g_registered = RegisterWindowMessage("AfxMapTestRegistered");
        g_window_target = &target_;
    }
    // Puts back the hook found by SetUp, so later tests do not report into g_reports.
    void TearDown() override {
        AfxSetReportErrorHook(previous_);
        g_window_target = nullptr;
    }
    HWND make(const char* title) {
        return CreateWindowEx(0, "AfxMapTestWindow", title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr, nullptr,
                              nullptr, nullptr);
    }
    CWindowTarget target_;
    AFX_REPORT_ERROR_HOOK previous_ = nullptr;
};

TEST_F(WindowMapTest, TypedEntriesCrackTheirArgumentsAndUnhandledMessagesGetDefaultProcessing) {
    HWND hwnd = make("first");
    ASSERT_NE(hwnd, nullptr);
    // Searched for rather than compared whole, because creating a window can send other messages
    // that the map also logs.
    EXPECT_NE(target_.log.find("create:first;"), std::string::npos);
    target_.log.clear();

    MoveWindow(hwnd, 0, 0, 300, 200, FALSE);
    RECT rc{};
    GetClientRect(hwnd, &rc);
    // WM_SIZE carries the client size, which the frame makes smaller than 300 by 200, so the
    // expected numbers are read from the window itself.
    EXPECT_EQ(target_.log, "size:0," + std::to_string(rc.right) + "x" + std::to_string(rc.bottom) + ";");
    target_.log.clear();

    EXPECT_EQ(SendMessage(hwnd, WM_TIMER, 42, 0), 0);
    EXPECT_EQ(SendMessage(hwnd, WM_USER + 5, 40, 2), 42);
    EXPECT_EQ(SendMessage(hwnd, g_registered, 7, 0), 1007);
    // WM_CLOSE is handled by the map, so DefWindowProc does not destroy the window.
    SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(target_.log, "timer:42;close;");

    // No entry: DefWindowProc keeps the text.
    EXPECT_TRUE(SetWindowText(hwnd, "renamed"));
    char text[32] = {};
    GetWindowText(hwnd, text, sizeof(text));
    EXPECT_STREQ(text, "renamed");

    target_.log.clear();
    DestroyWindow(hwnd);
    EXPECT_EQ(target_.log, "destroy;");
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(WindowMapTest, AThrowingHandlerIsReportedAndTheWindowGoesOn) {
    HWND hwnd = make("w");
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(SendMessage(hwnd, WM_USER + 6, 0, 0), 0);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_NE(g_reports[0].find("missing.txt"), std::string::npos) << g_reports[0];
    // A posted one through the loop of this thread: the loop survives it too.
    PostMessage(hwnd, WM_USER + 6, 0, 0);
    // Queued behind the throwing message, so its answer, 1 + 2 = 3, can only come from a loop that
    // kept running after the exception.
    PostMessage(hwnd, WM_USER + 5, 1, 2);
    MSG msg;
    int dispatched = 0;
    LRESULT last = 0;
    // PeekMessage returns FALSE once the queue is empty, so the loop ends without a WM_QUIT.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        last = DispatchMessage(&msg);
        ++dispatched;
    }
    EXPECT_EQ(dispatched, 2);
    EXPECT_EQ(last, 3);
    // One report from the sent message and one from the posted one.
    EXPECT_EQ(g_reports.size(), 2u);
    DestroyWindow(hwnd);
}

TEST_F(WindowMapTest, ACreateHandlerThatThrowsFailsTheCreation) {
    target_.refuse_create = true;
    EXPECT_EQ(make("refused"), nullptr);
    ASSERT_EQ(g_reports.size(), 1u);  // reported, and the creation fails
    EXPECT_NE(g_reports[0].find("create.txt"), std::string::npos) << g_reports[0];
    EXPECT_NE(target_.log.find("create:refused;"), std::string::npos);
}

// ---- a map derived across modules ----

TEST(CrossModuleMapTest, AModulesTargetInheritsTheEntriesOfAClassInAnotherModule) {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
    HMODULE h = LoadLibrary("afxmap_derived");
    ASSERT_NE(h, nullptr) << rwd::base::module_load_detail();
    auto create = afx_test::proc<CCmdTarget* (*)(std::string*)>(h, "CreateDerivedTarget");
    ASSERT_NE(create, nullptr);
    // The module's target writes to this string through the pointer it was given, so the string
    // must outlive the target.
    std::string log;
    CCmdTarget* target = create(&log);
    EXPECT_TRUE(target->OnCmdMsg(100, CN_COMMAND, nullptr, nullptr));
    EXPECT_TRUE(target->OnCmdMsg(101, CN_COMMAND, nullptr, nullptr));
    EXPECT_FALSE(target->OnCmdMsg(102, CN_COMMAND, nullptr, nullptr));
    LRESULT result = 0;
    EXPECT_TRUE(target->OnWndMsg(WM_USER + 1, 21, 0, &result));
    // The handler doubled 21. The log item base:message shows that it belongs to the base class,
    // reached through the derived map.
    EXPECT_EQ(result, 42);
    EXPECT_EQ(log, "base:100;derived:101;base:message;");
    CCmdUI ui;
    ui.m_nID = 100;
    EXPECT_TRUE(ui.DoUpdate(target, TRUE));
    EXPECT_EQ(ui.m_nCheck, 1);
    // The target goes before its module: its destructor and message maps live there, and calling
    // into them after FreeLibrary could run unmapped code.
    delete target;
    FreeLibrary(h);
}

}  // namespace
