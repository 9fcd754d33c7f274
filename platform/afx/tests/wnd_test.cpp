// The window classes: which handler of a class tree spread over two modules sees which message
// (creation, commands with and without reflection, notifications, registered messages, a command
// its update handler disables), subclassing and Default, the handle maps' refusals, the
// PreTranslateMessage chain, and the idle passes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "afx/afx.h"
#include "modules/map_base.h"
#include "proc_util.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using rwd::ui::testing::UiDriver;

namespace {

// ---- the procedure and the maps ----

class CReflectButton : public CButton {
public:
    std::string* m_log = nullptr;

protected:
    int OnCreate(LPCREATESTRUCT cs) {
        *m_log += "button:create;";
        return CButton::OnCreate(cs);
    }
    void OnReflectClicked() { *m_log += "button:reflect;"; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CReflectButton, CButton)
    ON_WM_CREATE()
    ON_CONTROL_REFLECT(BN_CLICKED, OnReflectClicked)
END_MESSAGE_MAP()

class CReflectExChild : public CWnd {
public:
    std::string* m_log = nullptr;

protected:
    BOOL OnClickEx(NMHDR*, LRESULT* pResult) {
        *m_log += "child:reflect-ex;";
        *pResult = 3;
        return FALSE;  // the parent sees it too
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CReflectExChild, CWnd)
    ON_NOTIFY_REFLECT_EX(NM_CLICK, OnClickEx)
END_MESSAGE_MAP()

TEST(WindowProcedureTest, HandlersOfAClassTreeOverTwoModulesSeeTheirMessages) {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
    HMODULE module = LoadLibrary("afxmap_derived");
    ASSERT_NE(module, nullptr) << rwd::base::module_load_detail();
    auto create = afx_test::proc<CMapBaseWnd* (*)(std::string*)>(module, "CreateDerivedWnd");
    ASSERT_NE(create, nullptr);
    UiDriver driver;
    {
        std::string log;
        CMapBaseWnd* wnd = create(&log);
        ASSERT_TRUE(wnd->CreateEx(0, AfxRegisterWndClass(0), "Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                  nullptr, nullptr));
        EXPECT_EQ(log.rfind("base:create;derived:size ", 0), 0u) << log;
        log.clear();

        CButton plain;
        ASSERT_TRUE(plain.Create("Plain", WS_VISIBLE | BS_PUSHBUTTON, CRect(5, 5, 80, 25), wnd, 7));
        CReflectButton reflect;
        reflect.m_log = &log;
        ASSERT_TRUE(reflect.Create("Reflect", WS_VISIBLE | BS_PUSHBUTTON, CRect(5, 30, 80, 50), wnd, 7));
        EXPECT_EQ(log, "button:create;");  // ON_WM_CREATE of a control class, through the creation observer
        CReflectExChild ex;
        ex.m_log = &log;
        ASSERT_TRUE(ex.CreateEx(0, AfxRegisterWndClass(0), "", WS_CHILD | WS_VISIBLE, CRect(90, 5, 120, 25), wnd, 9));
        const UINT registered = RegisterWindowMessage("RwdMapBaseRegistered");

        auto notify = [&](HWND from) {
            NMHDR nm{from, 9, static_cast<UINT>(NM_CLICK)};
            return wnd->SendMessage(WM_NOTIFY, 9, reinterpret_cast<LPARAM>(&nm));
        };
        struct Row {
            const char* what;
            std::function<LRESULT()> send;
            const char* log;
            LRESULT result;
        };
        const std::vector<Row> rows = {
            {"a click of a control without an object", [&] { return driver.click_control(plain) && driver.pump() > 0 ? 0 : -1; },
             "base:clicked7;", 0},
            {"a click the control's object takes", [&] {
                 return wnd->SendMessage(WM_COMMAND, MAKEWPARAM(7, BN_CLICKED), reinterpret_cast<LPARAM>(reflect.m_hWnd));
             }, "button:reflect;", 1},
            {"a notification reflected with _EX answering FALSE", [&] { return notify(ex.m_hWnd); },
             "child:reflect-ex;base:notify9;", 5},
            {"a notification of a control without an object", [&] { return notify(plain.m_hWnd); }, "base:notify9;", 5},
            {"a registered message", [&] { return wnd->SendMessage(registered, 41); }, "base:registered;", 42},
            {"a command of the derived map", [&] { return wnd->SendMessage(WM_COMMAND, 101); }, "derived:101;", 1},
            {"a command its update handler disables", [&] { return wnd->SendMessage(WM_COMMAND, 102); }, "", 1},
            {"a message no map takes", [&] { return wnd->SendMessage(WM_USER + 77, 1, 2); }, "", 0},
        };
        for (const Row& row : rows) {
            log.clear();
            EXPECT_EQ(row.send(), row.result) << row.what;
            EXPECT_EQ(log, row.log) << row.what;
        }

        // WM_CREATE answering -1: the creation fails and the object holds no window.
        std::string refused_log;
        CMapBaseWnd* refused = create(&refused_log);
        refused->m_bRefuseCreate = TRUE;
        EXPECT_FALSE(refused->CreateEx(0, AfxRegisterWndClass(0), "Refused", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
        EXPECT_EQ(refused_log, "base:create;");
        EXPECT_EQ(refused->m_hWnd, nullptr);
        delete refused;

        wnd->DestroyWindow();
        EXPECT_EQ(wnd->m_hWnd, nullptr);
        EXPECT_EQ(reflect.m_hWnd, nullptr);  // children are detached with their windows
        delete wnd;
    }
    FreeLibrary(module);
}

// ---- subclassing, Default, the maps' refusals ----

std::string g_old;

LRESULT CALLBACK OldProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m >= WM_USER) {
        g_old += "old:" + std::to_string(m - WM_USER) + ";";
        return 100;
    }
    return DefWindowProc(h, m, w, l);
}

LRESULT CALLBACK LaterProc(HWND h, UINT m, WPARAM w, LPARAM l) { return AfxWndProc(h, m, w, l); }

class CSubclassed : public CWnd {
public:
    std::string log;
    HWND m_hWndSeen = nullptr;
    bool m_bInMapAtPostNcDestroy = true;
    void PreSubclassWindow() override { log += "pre;"; }

protected:
    LRESULT OnUser5(WPARAM, LPARAM) {
        log += "handler;";
        return Default() + 1;
    }
    void PostNcDestroy() override {
        m_bInMapAtPostNcDestroy = FromHandlePermanent(m_hWndSeen) != nullptr || m_hWnd != nullptr;
        log += "post-nc-destroy;";
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSubclassed, CWnd)
    ON_MESSAGE(WM_USER + 5, OnUser5)
END_MESSAGE_MAP()

TEST(SubclassTest, DefaultReachesTheProcedureThatWasThereAndTheMapsRefuseTwice) {
    UiDriver driver;
    WNDCLASS wc{};
    wc.lpfnWndProc = OldProc;
    wc.lpszClassName = "AfxOldProc";
    ASSERT_NE(RegisterClass(&wc), 0);
    HWND h = CreateWindowEx(0, "AfxOldProc", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);

    CSubclassed sub;
    sub.m_hWndSeen = h;
    ASSERT_TRUE(sub.SubclassWindow(h));
    EXPECT_EQ(sub.log, "pre;");
    EXPECT_EQ(SendMessage(h, WM_USER + 5, 0, 0), 101);  // the handler, then the old procedure through Default
    EXPECT_EQ(SendMessage(h, WM_USER + 6, 0, 0), 100);  // no entry: the old procedure
    EXPECT_EQ(sub.log, "pre;handler;");
    EXPECT_EQ(g_old, "old:5;old:6;");

    // A second object on the same window is refused, and nothing changes.
    CWnd other;
    EXPECT_FALSE(other.Attach(h));
    EXPECT_FALSE(other.SubclassWindow(h));
    EXPECT_EQ(CWnd::FromHandlePermanent(h), &sub);
    EXPECT_EQ(CWnd::FromHandle(h), &sub);

    // Someone subclassed after us: UnsubclassWindow refuses; once they are gone it gives the window back.
    auto ours = SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LaterProc));
    EXPECT_EQ(sub.UnsubclassWindow(), nullptr);
    SetWindowLongPtr(h, GWLP_WNDPROC, ours);
    EXPECT_EQ(sub.UnsubclassWindow(), h);
    EXPECT_EQ(GetWindowLongPtr(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&OldProc));
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);

    // A window destroyed while attached: out of the map before PostNcDestroy runs.
    ASSERT_TRUE(sub.SubclassWindow(h));
    DestroyWindow(h);
    EXPECT_EQ(sub.m_hWnd, nullptr);
    EXPECT_FALSE(sub.m_bInMapAtPostNcDestroy);
    EXPECT_NE(sub.log.find("post-nc-destroy;"), std::string::npos);
    EXPECT_EQ(CWnd::FromHandle(h), nullptr);  // a dead handle
    EXPECT_FALSE(other.Attach(h));
    EXPECT_FALSE(other.SubclassDlgItem(12, &sub));
}

// ---- the PreTranslateMessage chain and the idle passes ----

std::vector<std::string> g_walk;

// A window that records the walk and takes the keys it is told to.
class CChainWnd : public CWnd {
public:
    std::string m_name;
    std::function<bool(const MSG*)> m_takes = [](const MSG*) { return false; };
    int m_nIdleUpdates = 0;
    BOOL PreTranslateMessage(MSG* pMsg) override {
        g_walk.push_back(m_name);
        return m_takes(pMsg) ? TRUE : FALSE;
    }

protected:
    LRESULT OnIdleUpdate(WPARAM, LPARAM) {
        ++m_nIdleUpdates;
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CChainWnd, CWnd)
    ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdate)
END_MESSAGE_MAP()

// A dialog that records the walk and keeps the dialog's rule (or, as a page, leaves its keys to its sheet).
class CChainDialog : public CDialog {
public:
    CChainDialog(UINT id, std::string name, bool as_page) : CDialog(id), m_name(std::move(name)), m_bPage(as_page) {}
    std::string m_name;
    bool m_bPage;
    BOOL PreTranslateMessage(MSG* pMsg) override {
        g_walk.push_back(m_name);
        return m_bPage ? FALSE : CDialog::PreTranslateMessage(pMsg);
    }
};

class CChainApp : public CWinApp {
public:
    CChainApp() : CWinApp("Chain") {}

protected:
    void OnThreadMessage(WPARAM, LPARAM) { g_walk.push_back("thread"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CChainApp, CWinApp)
    ON_THREAD_MESSAGE(WM_APP + 7, OnThreadMessage)
END_MESSAGE_MAP()

bool is_key(const MSG* m, UINT vk) { return m->message == WM_KEYDOWN && m->wParam == vk; }

void take_queued_input() {
    MSG m;
    while (PeekMessage(&m, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
}

TEST(PreTranslateChainTest, EachMessageWalksItsWindowsThenTheMainWindow) {
    UiDriver driver;
    CChainApp app;
    CChainWnd main;
    main.m_name = "main";
    main.m_takes = [](const MSG* m) { return is_key(m, VK_F5); };  // an accelerator
    ASSERT_TRUE(main.CreateEx(0, AfxRegisterWndClass(0), "Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300,
                              nullptr, nullptr));
    app.m_pMainWnd = &main;
    CChainWnd sheet;
    sheet.m_name = "sheet";
    sheet.m_takes = [](const MSG* m) { return is_key(m, VK_TAB) && GetKeyState(VK_CONTROL) < 0; };
    ASSERT_TRUE(sheet.CreateEx(WS_EX_CONTROLPARENT, AfxRegisterWndClass(0), "", WS_CHILD | WS_VISIBLE,
                               CRect(0, 0, 300, 200), &main, 1));
    CChainDialog page(201, "page", true);
    ASSERT_TRUE(page.Create(201, &sheet));
    CChainDialog modeless(202, "modeless", false);
    ASSERT_TRUE(modeless.Create(202, &main));
    HWND pageEdit = ::GetDlgItem(page.m_hWnd, 300), findEdit = ::GetDlgItem(modeless.m_hWnd, 400);
    // A window of this thread whose object another thread attached: passed over here.
    HWND foreign = CreateWindowEx(0, "Static", "", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, main.m_hWnd, nullptr, nullptr, nullptr);
    std::thread([&] {
        CWnd elsewhere;
        EXPECT_TRUE(elsewhere.Attach(foreign));
        EXPECT_EQ(elsewhere.Detach(), foreign);
        EXPECT_TRUE(elsewhere.Attach(foreign));
        elsewhere.Detach();
    }).join();

    auto msg = [](HWND h, UINT message, WPARAM w) {
        MSG m{};
        m.hwnd = h;
        m.message = message;
        m.wParam = w;
        return m;
    };
    struct Row {
        const char* what;
        MSG m;
        bool ctrl;
        std::vector<std::string> walk;
        BOOL taken;
    };
    const std::vector<Row> rows = {
        {"Ctrl+Tab in the page's edit", msg(pageEdit, WM_KEYDOWN, VK_TAB), true, {"page", "sheet"}, TRUE},
        {"Tab in the page's edit", msg(pageEdit, WM_KEYDOWN, VK_TAB), false, {"page", "sheet", "main"}, FALSE},
        {"F5 in the page's edit", msg(pageEdit, WM_KEYDOWN, VK_F5), false, {"page", "sheet", "main"}, TRUE},
        {"Tab in the modeless dialog", msg(findEdit, WM_KEYDOWN, VK_TAB), false, {"modeless"}, TRUE},
        {"F5 in the modeless dialog: the main window's last chance", msg(findEdit, WM_KEYDOWN, VK_F5), false,
         {"modeless", "main"}, TRUE},
        {"a mouse move in the modeless dialog", msg(findEdit, WM_MOUSEMOVE, 0), false, {"modeless", "main"}, FALSE},
        {"a window whose object is another thread's", msg(foreign, WM_KEYDOWN, VK_TAB), false, {"main"}, FALSE},
        {"a thread message", msg(nullptr, WM_APP + 7, 0), false, {"thread"}, TRUE},
    };
    for (const Row& row : rows) {
        SetFocus(row.m.hwnd ? row.m.hwnd : pageEdit);
        driver.key_down(VK_CONTROL);
        if (!row.ctrl) driver.key_up(VK_CONTROL);
        take_queued_input();  // the key state of the input the thread took
        g_walk.clear();
        MSG m = row.m;
        EXPECT_EQ(app.PreTranslateMessage(&m), row.taken) << row.what;
        EXPECT_EQ(g_walk, row.walk) << row.what;
        if (row.ctrl) {
            driver.key_up(VK_CONTROL);
            take_queued_input();
        }
    }

    // A modal dialog's loop runs the same chain: F5 in its edit reaches the (disabled) main window.
    CChainDialog modal(200, "modal", false);
    driver.while_modal([&](HWND dlg) {
        ::SetFocus(::GetDlgItem(dlg, 1009));
        g_walk.clear();
        driver.press(VK_F5);
    });
    driver.while_modal([&](HWND) {
        // The key down reaches the main window's last chance; the dialog takes the key up.
        EXPECT_EQ(g_walk, (std::vector<std::string>{"modal", "main", "modal"}));
        EXPECT_FALSE(main.IsWindowEnabled());
        modal.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(modal.DoModal(), IDCANCEL);
    EXPECT_TRUE(main.IsWindowEnabled());

    // Idle pass 0: the command-UI update to the main window and the objects in it; pass 1 frees the
    // temporaries unless the maps are locked.
    EXPECT_TRUE(app.OnIdle(0));
    EXPECT_EQ(main.m_nIdleUpdates, 1);
    EXPECT_EQ(sheet.m_nIdleUpdates, 1);
    CWnd* temp = CWnd::FromHandle(pageEdit);
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(pageEdit), nullptr);
    EXPECT_EQ(CWnd::FromHandle(pageEdit), temp);
    EXPECT_GE(rwd::afx::temporary_object_count(), 1u);
    AfxLockTempMaps();
    app.OnIdle(1);
    EXPECT_GE(rwd::afx::temporary_object_count(), 1u);
    AfxUnlockTempMaps(FALSE);
    EXPECT_FALSE(app.OnIdle(1));
    EXPECT_EQ(rwd::afx::temporary_object_count(), 0u);
    EXPECT_TRUE(IsWindow(pageEdit));  // a temporary never owns its window

    modeless.DestroyWindow();
    app.m_pMainWnd = nullptr;
    main.DestroyWindow();
}

}  // namespace
