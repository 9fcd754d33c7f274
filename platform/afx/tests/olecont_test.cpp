// The control container with the recording control (tests/modules/recording_control.cpp), installed
// in a temporary machine and registered with regsvr run as a process: the creation order with and
// without site-first, the natural size asked for inside the creation, UI activation by a click and
// by tabbing in, Tab out of the control, the active object's pre-translation once per key, the
// mnemonic and eats-Return, the event sink map, the errors and the release order.
#include "afx/afx.h"
#include "afx/olecont.h"
#include "base/module.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "kdx/kdx_control.h"
#include "com/connpoint.h"
#include "modules/recording_control.h"
#include "modules/test_control.h"
#include "proc_util.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const std::filesystem::path kBuilt = std::filesystem::path(RWD_TEST_MODULE_DIR) / "afx" / "RwdRecordingControl.so";

int run_regsvr(const std::filesystem::path& dir, const std::string& module) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/regsvr";
    std::string arg = module;
    std::vector<char*> argv{path.data(), arg.data(), nullptr};
    auto out = dir / "regsvr.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A container window whose event sink map takes the recording control's two events.
class CHostView : public CWnd {
public:
    std::vector<std::string> events;
    void OnRecEvent(long i, LPCSTR text) { events.push_back(std::to_string(i) + ":" + text); }
    void OnRecOther() { events.push_back("other"); }

protected:
    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CHostView, CWnd)
    ON_EVENT(CHostView, 7, 1, OnRecEvent, VTS_I4 VTS_BSTR)
    ON_EVENT(CHostView, 7, 2, OnRecOther, VTS_NONE)
END_EVENTSINK_MAP()

// A frame that moves the focus as a dialog does (WM_NEXTDLGCTL from IsDialogMessage).
class CNavFrame : public CWnd {
protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_NEXTDLGCTL && !LOWORD(lParam)) {
            if (HWND next = ::GetNextDlgTabItem(m_hWnd, ::GetFocus(), wParam != 0)) ::SetFocus(next);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

class Container : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::path modules = site_.machine("LOCAL").modules();
        std::filesystem::create_directories(modules);
        std::filesystem::copy_file(kBuilt, modules / "RwdRecordingControl.so");
        module_path_ = (modules / "RwdRecordingControl.so").string();
        ASSERT_EQ(run_regsvr(site_.dir(), module_path_), 0);
        ASSERT_EQ(OleInitialize(nullptr), S_OK);
        frame_.CreateEx(0, AfxRegisterWndClass(0), "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr);
        ASSERT_TRUE(frame_.m_hWnd);
        refresh_.Create("BUTTON", "Refresh", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, CRect(0, 0, 80, 24),
                        &frame_, 1);
        view_.CreateEx(WS_EX_CONTROLPARENT, AfxRegisterWndClass(0), "", WS_CHILD | WS_VISIBLE, 0, 30, 600, 400,
                       frame_.m_hWnd, nullptr);
        ASSERT_TRUE(view_.m_hWnd);
        SetFocus(refresh_.m_hWnd);
    }
    void TearDown() override {
        if (frame_.m_hWnd) frame_.DestroyWindow();
        CoFreeUnusedLibraries();
        OleUninitialize();
    }

    HMODULE module() const { return GetModuleHandle(module_path_.c_str()); }
    std::string journal() const { return afx_test::proc<RecJournalFn>(module(), "RecJournal")(); }
    void clear() const { afx_test::proc<RecClearFn>(module(), "RecClear")(); }
    long translates() const { return afx_test::proc<RecCountFn>(module(), "RecTranslates")(); }

    // The queue through the class library's pre-translation walk, as an application's loop runs it.
    void pump() {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (AfxPreTranslateMessage(&m)) continue;
            HWND dlg = frame_.m_hWnd;
            if (IsDialogMessage(dlg, &m)) continue;
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    void key(UINT vk, bool shift = false) {
        if (shift) driver_.key_down(VK_SHIFT);
        driver_.key_down(vk);
        pump();
        driver_.key_up(vk);
        pump();
        if (shift) driver_.key_up(VK_SHIFT);
        pump();
    }

    BOOL create(CWnd& ctl, LPCSTR progid, DWORD style = WS_CHILD | WS_VISIBLE, UINT id = 7) {
        return ctl.CreateControl(progid, nullptr, style, CRect(0, 0, 1, 1), &view_, id);
    }

    rwd::site::testing::TempSite site_{rwd::site::MachineSpec("LOCAL")};
    std::string module_path_;
    rwd::ui::testing::UiDriver driver_;
    CNavFrame frame_;
    CWnd refresh_;
    CHostView view_;
};

TEST_F(Container, CreationOrderSiteFirstAndSiteLastAndTheNaturalSize) {
    CWnd first, last;
    ASSERT_TRUE(create(first, "RWDTEST.sitefirst.1")) << std::hex << rwd::afx::last_create_control_result();
    EXPECT_EQ(journal(),
              "SetClientSite;InitNew;SetExtent(26,26);DoVerb(-5);OnInPlaceActivate;GetWindowContext;OnCreate;"
              "SetControlSize;SetObjectRects(200x120);GetControlInfo;");
    // Created 1x1, the window has the size the control asked for inside its creation.
    CRect r;
    first.GetWindowRect(&r);
    EXPECT_EQ(r.Width(), kRecNaturalWidth);
    EXPECT_EQ(r.Height(), kRecNaturalHeight);
    EXPECT_EQ(first.m_pCtrlSite->m_rect.Width(), kRecNaturalWidth);
    EXPECT_EQ(GetParent(first.m_hWnd), view_.m_hWnd);
    EXPECT_EQ(GetDlgCtrlID(first.m_hWnd), 7);
    EXPECT_TRUE(first.GetStyle() & WS_TABSTOP);
    EXPECT_FALSE(first.GetExStyle() & WS_EX_CONTROLPARENT);
    EXPECT_TRUE(first.m_pCtrlSite->IsInPlaceActive());
    EXPECT_FALSE(first.m_pCtrlSite->IsUIActive());

    clear();
    ASSERT_TRUE(create(last, "RwdTest.SiteLast.1", WS_CHILD | WS_VISIBLE, 8));
    EXPECT_EQ(journal(), "InitNew;SetClientSite;SetExtent(26,26);DoVerb(-5);OnInPlaceActivate;GetWindowContext;OnCreate;"
                         "GetControlInfo;");
    EXPECT_EQ(view_.m_pCtrlCont->GetSiteCount(), 2u);

    // GetControlUnknown: no reference added; a window without a control answers NULL.
    IUnknown* unk = first.GetControlUnknown();
    ASSERT_TRUE(unk);
    IKdxControl* kdx = nullptr;
    ASSERT_EQ(unk->QueryInterface(IID_IKdxControl, reinterpret_cast<void**>(&kdx)), S_OK);
    kdx->Release();
    EXPECT_EQ(last.GetControlUnknown()->QueryInterface(IID_IKdxControl, reinterpret_cast<void**>(&kdx)), E_NOINTERFACE);
    EXPECT_EQ(refresh_.GetControlUnknown(), nullptr);

    // Moving a control through its site: the window follows, the site keeps the real rectangle.
    first.m_pCtrlSite->MoveWindow(CRect(0, 0, 300, 200));
    first.GetWindowRect(&r);
    EXPECT_EQ(r.Width(), 300);
}

TEST_F(Container, ReleaseOrderForTheWrapperAndForTheParent) {
    CWnd a, b;
    ASSERT_TRUE(create(a, "RwdTest.SiteFirst.1"));
    ASSERT_TRUE(create(b, "RwdTest.SiteLast.1", WS_CHILD | WS_VISIBLE, 8));
    driver_.click_control(a.m_hWnd);
    pump();
    ASSERT_TRUE(a.m_pCtrlSite->IsUIActive());
    EXPECT_EQ(rwd::afx::live_control_sites(), 2u);
    EXPECT_EQ(rwd::afx::live_event_sinks(), 2u);

    clear();
    EXPECT_TRUE(a.DestroyWindow());
    EXPECT_EQ(journal(), "UIDeactivate;InPlaceDeactivate;WM_DESTROY;Close;SetClientSite(NULL);");
    EXPECT_EQ(a.m_hWnd, nullptr);
    EXPECT_EQ(a.GetControlUnknown(), nullptr);
    EXPECT_EQ(rwd::afx::live_control_sites(), 1u);

    // The parent going takes the other one, before the window cascade reaches the control's window.
    clear();
    view_.DestroyWindow();
    EXPECT_EQ(journal(), "InPlaceDeactivate;WM_DESTROY;Close;SetClientSite(NULL);");
    EXPECT_EQ(b.m_hWnd, nullptr);
    EXPECT_EQ(rwd::afx::live_control_sites(), 0u);
    EXPECT_EQ(rwd::afx::live_event_sinks(), 0u);
    EXPECT_EQ(afx_test::proc<RecCountFn>(module(), "RecObjects")(), 0);
    EXPECT_EQ(afx_test::proc<HRESULT (*)()>(module(), "DllCanUnloadNow")(), S_OK);
    CoFreeUnusedLibraries();
    EXPECT_EQ(module(), nullptr) << "the module is unloaded once nothing uses it";
}

TEST_F(Container, ClickTabAndShiftTabAcrossTheBoundary) {
    CWnd ctl;
    ASSERT_TRUE(create(ctl, "RwdTest.SiteFirst.1"));
    HWND one = GetDlgItem(ctl.m_hWnd, kRecButtonOne), two = GetDlgItem(ctl.m_hWnd, kRecButtonTwo);
    clear();
    driver_.click(ctl.m_hWnd, POINT{150, 100});
    pump();
    EXPECT_EQ(journal(), "OnUIActivate;");
    EXPECT_TRUE(ctl.m_pCtrlSite->IsUIActive());
    EXPECT_EQ(view_.m_pCtrlCont->GetUIActiveSite(), ctl.m_pCtrlSite);
    EXPECT_EQ(GetFocus(), one);

    // Tab inside the control: its own; once per key message to its TranslateAccelerator.
    long before = translates();
    key(VK_TAB);
    EXPECT_EQ(GetFocus(), two);
    EXPECT_EQ(translates() - before, 2) << "key down and key up, each once";

    // Tab from its last stop: the container's navigation takes the focus out, the control goes
    // UI-inactive.
    clear();
    key(VK_TAB);
    EXPECT_EQ(GetFocus(), refresh_.m_hWnd);
    EXPECT_EQ(journal(), "UIDeactivate;");
    EXPECT_FALSE(ctl.m_pCtrlSite->IsUIActive());
    EXPECT_EQ(view_.m_pCtrlCont->GetUIActiveSite(), nullptr);

    // Shift+Tab from the Refresh button enters the control again.
    clear();
    key(VK_TAB, true);
    EXPECT_TRUE(IsChild(ctl.m_hWnd, GetFocus()));
    EXPECT_EQ(journal(), "OnUIActivate;");

    // A sent button-down with lParam 0 activates as well (after a deactivation).
    ctl.m_pCtrlSite->DoVerb(OLEIVERB_HIDE);
    IOleInPlaceObject* ip = nullptr;
    ctl.GetControlUnknown()->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&ip));
    ip->UIDeactivate();
    ip->Release();
    ShowWindow(ctl.m_hWnd, SW_SHOW);
    clear();
    SendMessage(ctl.m_hWnd, WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(journal(), "OnUIActivate;");
}

TEST_F(Container, MnemonicAndEatsReturn) {
    CWnd ctl;
    ASSERT_TRUE(create(ctl, "RwdTest.SiteFirst.1"));
    clear();
    driver_.alt('O');
    pump();
    EXPECT_NE(journal().find("OnMnemonic;"), std::string::npos) << journal();

    // Enter with the focus inside the control does not reach the dialog manager's default button.
    driver_.click(ctl.m_hWnd, POINT{150, 100});
    pump();
    MSG m{GetFocus(), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    EXPECT_TRUE(AfxPreTranslateMessage(&m)) << "taken and dispatched to the focus window";
    // Enter elsewhere goes on to the dialog manager.
    MSG outside{refresh_.m_hWnd, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    EXPECT_FALSE(AfxPreTranslateMessage(&outside));
}

TEST_F(Container, EventsThroughTheSinkMapWithConvertedArguments) {
    CWnd ctl;
    ASSERT_TRUE(create(ctl, "RwdTest.SiteFirst.1"));
    IDispatch* d = nullptr;
    ASSERT_EQ(ctl.GetControlUnknown()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = 3;
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(kRecDispFire, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
    arg.lVal = -1;
    EXPECT_EQ(d->Invoke(kRecDispFire, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), S_OK);
    d->Release();
    EXPECT_EQ(view_.events, (std::vector<std::string>{"1:event 1", "2:event 2", "3:event 3", "other"}));
}

TEST_F(Container, Errors) {
    CWnd ctl;
    struct Case {
        const char* progid;
        HRESULT hr;
    } cases[] = {
        {"RwdTest.NoSuch.1", CO_E_CLASSSTRING},
        {"{6A1C00FF-32B0-4C1E-9A11-525744435401}", REGDB_E_CLASSNOTREG},
        {"RwdTest.NoObject.1", E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(create(ctl, c.progid)) << c.progid;
        EXPECT_EQ(rwd::afx::last_create_control_result(), c.hr) << c.progid;
        EXPECT_EQ(ctl.m_hWnd, nullptr);
    }
    EXPECT_EQ(rwd::afx::live_control_sites(), 0u);

    BSTR lic = SysAllocString(u"key");
    EXPECT_FALSE(ctl.CreateControl(CLSID_RecSiteFirst, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 1, 1), &view_, 1,
                                   nullptr, FALSE, lic));
    EXPECT_EQ(rwd::afx::last_create_control_result(), E_INVALIDARG);
    SysFreeString(lic);

    // A thread without an apartment, and a parent of another thread.
    std::thread([&] {
        CWnd other;
        EXPECT_FALSE(other.CreateControl(CLSID_RecSiteFirst, nullptr, WS_CHILD, CRect(0, 0, 1, 1), &view_, 1));
        EXPECT_EQ(rwd::afx::last_create_control_result(), CO_E_NOTINITIALIZED);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_FALSE(other.CreateControl(CLSID_RecSiteFirst, nullptr, WS_CHILD, CRect(0, 0, 1, 1), &view_, 1));
        EXPECT_EQ(rwd::afx::last_create_control_result(), HRESULT_FROM_WIN32(ERROR_WINDOW_OF_OTHER_THREAD));
        CoUninitialize();
    }).join();
}

// A container of the test controls module's controls whose event handlers misread an argument's type
// (control 9) or let the control go in the middle of its events (control 8).
class CEventView : public CWnd {
public:
    std::vector<std::string> events;
    CWnd first, second;
    enum class During { nothing, unadvise, destroy } during = During::nothing;
    void OnPingAsNumbers(long, long) { events.push_back("numbers"); }
    void OnPing(long i, LPCSTR text) {
        events.push_back(std::to_string(i) + ":" + text);
        if (during == During::destroy) {
            second.DestroyWindow();
        } else if (during == During::unadvise) {
            // The sink cuts itself off: every connection of the control's event point.
            IConnectionPointContainer* cpc = nullptr;
            IConnectionPoint* cp = nullptr;
            IEnumConnections* e = nullptr;
            second.GetControlUnknown()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
            cpc->FindConnectionPoint(DIID_DAfxTestCtlEvents, &cp);
            cp->EnumConnections(&e);
            CONNECTDATA cd{};
            while (e->Next(1, &cd, nullptr) == S_OK) {
                cd.pUnk->Release();
                cp->Unadvise(cd.dwCookie);
            }
            e->Release();
            cp->Release();
            cpc->Release();
        }
        during = During::nothing;
    }
    void OnDone() { events.push_back("done"); }

protected:
    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CEventView, CWnd)
    ON_EVENT(CEventView, 9, DISPID_TESTEVT_PING, OnPingAsNumbers, VTS_I4 VTS_I4)
    ON_EVENT(CEventView, 8, DISPID_TESTEVT_PING, OnPing, VTS_I4 VTS_BSTR)
    ON_EVENT(CEventView, 8, DISPID_TESTEVT_DONE, OnDone, VTS_NONE)
END_EVENTSINK_MAP()

HRESULT fire_n(CWnd& ctl, LONG n) { return testctl_call(ctl.GetControlUnknown(), DISPID_TESTCTL_FIREN, n); }

TEST_F(Container, AnEventArgumentOfTheWrongTypeAndSinksThatLetGoDuringAnEvent) {
    // Registered from where it was built, then let go: activation loads it again.
    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
    HMODULE m = LoadLibrary("AfxTestCtl");
    ASSERT_NE(m, nullptr) << rwd::base::module_load_detail();
    ASSERT_EQ(afx_test::proc<PFN_DLLREGISTERSERVER>(m, "DllRegisterServer")(), S_OK);
    FreeLibrary(m);
    CEventView view;
    ASSERT_TRUE(view.CreateEx(WS_EX_CONTROLPARENT, AfxRegisterWndClass(0), "", WS_CHILD | WS_VISIBLE, 0, 30, 600, 400,
                              frame_.m_hWnd, nullptr));
    ASSERT_TRUE(view.first.CreateControl(AFXTESTCTL_FIRST_PROGID, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 1, 1), &view, 9));

    // Control 9's handler takes two numbers; the text does not convert: the handler is not called,
    // the sink answers DISP_E_TYPEMISMATCH naming the argument, the control is not troubled.
    EXPECT_EQ(fire_n(view.first, 1), S_OK);
    EXPECT_TRUE(view.events.empty());
    IConnectionPointContainer* cpc = nullptr;
    ASSERT_EQ(view.first.GetControlUnknown()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
    IConnectionPoint* cp = nullptr;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID_DAfxTestCtlEvents, &cp), S_OK);
    IEnumConnections* e = nullptr;
    ASSERT_EQ(cp->EnumConnections(&e), S_OK);
    CONNECTDATA cd{};
    ASSERT_EQ(e->Next(1, &cd, nullptr), S_OK);
    IDispatch* sink = nullptr;
    ASSERT_EQ(cd.pUnk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink)), S_OK);
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[1].vt = VT_I4;  // the first argument comes last
    args[1].lVal = 1;
    args[0].vt = VT_BSTR;
    args[0].bstrVal = SysAllocString(u"ping 1");
    DISPPARAMS dp{args, nullptr, 2, 0};
    UINT bad = 99;
    EXPECT_EQ(sink->Invoke(DISPID_TESTEVT_PING, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, &bad), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bad, 0u) << "the text, given first in the array";
    EXPECT_TRUE(view.events.empty());
    VariantClear(&args[0]);
    sink->Release();
    cd.pUnk->Release();
    e->Release();
    cp->Release();
    cpc->Release();

    // Control 8's handler unadvises the sink inside the first event: the rest are not delivered.
    ASSERT_TRUE(view.second.CreateControl(AFXTESTCTL_FIRST_PROGID, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 1, 1), &view, 8));
    view.during = CEventView::During::unadvise;
    EXPECT_EQ(fire_n(view.second, 3), S_OK);
    EXPECT_EQ(view.events, (std::vector<std::string>{"1:ping 1"}));
    EXPECT_EQ(fire_n(view.second, 1), S_OK);
    EXPECT_EQ(view.events.size(), 1u);
    view.second.DestroyWindow();  // the site's own Unadvise finds nothing left: no harm
    EXPECT_EQ(rwd::afx::live_control_sites(), 1u);

    // Control 8 again, its handler destroying the control inside the first event: the control lives
    // to the end of its FireN, its later events reach no one.
    view.events.clear();
    ASSERT_TRUE(view.second.CreateControl(AFXTESTCTL_FIRST_PROGID, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 1, 1), &view, 8));
    IDispatch* keep = nullptr;
    ASSERT_EQ(view.second.GetControlUnknown()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&keep)), S_OK);
    view.during = CEventView::During::destroy;
    EXPECT_EQ(testctl_call(keep, DISPID_TESTCTL_FIREN, 3), S_OK);
    EXPECT_EQ(view.events, (std::vector<std::string>{"1:ping 1"}));
    EXPECT_EQ(view.second.m_hWnd, nullptr);
    keep->Release();
    EXPECT_EQ(rwd::afx::live_control_sites(), 1u) << "control 9's only";
    view.DestroyWindow();
    EXPECT_EQ(rwd::afx::live_control_sites(), 0u);
    EXPECT_EQ(rwd::afx::live_event_sinks(), 0u);
    SetEnvironmentVariable("RWD_MODULE_DIRS", nullptr);
}

TEST(ContainerUnits, HimetricRoundTripsEverySize) {
    for (int px = 1; px <= 4096; ++px) ASSERT_EQ(rwd::afx::himetric_to_pixels(rwd::afx::pixels_to_himetric(px)), px);
    EXPECT_EQ(rwd::afx::pixels_to_himetric(96), 2540);
}

}  // namespace
