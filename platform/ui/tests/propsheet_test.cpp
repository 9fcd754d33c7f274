// Property sheets at the window-system level, with plain dialog procedures as pages: lazy page
// windows, the switch and its refusals, re-sent activation, Apply / OK / Cancel / Help, pages added
// and removed while the sheet lives (down to none), sizing to the largest page, child and modal
// sheets, Ctrl+Tab, and the bad input PropertySheet refuses.
#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include "base/resource.h"
#include "ui_test_util.h"

using rwd::ui::testing::UiDriver;

namespace {

// What a page does: its name for the log, the answers it gives by notification code, and a hook.
struct PageRec {
    // Starts each of the page's log lines, so the expected lists can tell the pages apart.
    std::string name;
    // The result the page gives for a notification code. A code that is not in the map is answered
    // with 0, which accepts.
    std::map<UINT, LRESULT> answers;
    // Runs after the notification is logged and before the answer is looked up, so it can still
    // change the answer to that same notification.
    std::function<void(HWND, UINT)> on_notify;
    UINT timer = 0;  // set on the page window in WM_INITDIALOG when not 0
};

// The list is not destroyed at exit, so late callbacks can still write to it. It has no lock: a
// test that logs from another thread has to join it before reading.
std::vector<std::string>& log_lines() {
    static auto* l = new std::vector<std::string>;
    return *l;
}

// Swapping empties the log, so each check sees what happened since the last take and nothing
// older.
std::vector<std::string> take_log() {
    std::vector<std::string> out;
    out.swap(log_lines());
    return out;
}

std::string code_name(UINT code) {
    switch (code) {
        case PSN_SETACTIVE: return "SETACTIVE";
        case PSN_KILLACTIVE: return "KILLACTIVE";
        case PSN_APPLY: return "APPLY";
        case PSN_RESET: return "RESET";
        case PSN_HELP: return "HELP";
        case PSN_QUERYCANCEL: return "QUERYCANCEL";
        // The headers define these codes as negative numbers in an unsigned type; the cast prints
        // them as such.
        default: return "code " + std::to_string(static_cast<int>(code));
    }
}

// The dialog procedure shared by all pages made from page(). WM_INITDIALOG brings the
// PROPSHEETPAGE, whose lParam leads to the page's record; the record then stays with the window,
// and each later message finds its name and answers there.
INT_PTR CALLBACK page_proc(HWND h, UINT m, WPARAM, LPARAM lp) {
    if (m == WM_INITDIALOG) {
        auto* psp = reinterpret_cast<PROPSHEETPAGE*>(lp);
        auto* r = reinterpret_cast<PageRec*>(psp->lParam);
        // current_name and window_of read this slot too, to get from a window to its record and
        // back.
        SetWindowLongPtr(h, DWLP_USER, reinterpret_cast<LONG_PTR>(r));
        log_lines().push_back(r->name + " INIT");
        if (r->timer) SetTimer(h, r->timer, 100, nullptr);
        return TRUE;
    }
    auto* r = reinterpret_cast<PageRec*>(GetWindowLongPtr(h, DWLP_USER));
    // Messages such as WM_SETFONT reach a dialog before WM_INITDIALOG, when no record is stored
    // yet.
    if (!r) return FALSE;
    if (m == WM_TIMER) log_lines().push_back(r->name + " TIMER");
    if (m == WM_NOTIFY) {
        auto* n = reinterpret_cast<PSHNOTIFY*>(lp);
        std::string line = r->name + " " + code_name(n->hdr.code);
        // For PSN_APPLY the lParam tells OK (not zero) from Apply (zero), and the log keeps the
        // two apart.
        if (n->hdr.code == PSN_APPLY) line += n->lParam ? " ok" : " apply";
        log_lines().push_back(line);
        if (r->on_notify) r->on_notify(h, n->hdr.code);
        auto it = r->answers.find(n->hdr.code);
        // A dialog procedure hands its result over in DWLP_MSGRESULT and returns TRUE to say that
        // it did. The slot is written each time, so an earlier refusal cannot linger, and after
        // the hook, which may send messages of its own.
        SetWindowLongPtr(h, DWLP_MSGRESULT, it == r->answers.end() ? 0 : it->second);
        return TRUE;
    }
    return FALSE;
}

// A page template in memory: an 8-point dialog with a caption, an edit and a check box.
std::vector<BYTE> page_template(const std::string& caption, SHORT cx, SHORT cy) {
    rwd::base::DialogData d;
    // The template asks for a captioned popup, as page templates may. The sheet has to make the
    // page its child all the same, and window_of relies on that.
    d.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;
    d.cx = cx;
    d.cy = cy;
    d.point_size = 8;
    d.font_face = "MS Shell Dlg";
    d.caption = caption;
    rwd::base::DialogControlData e;
    e.style = WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
    e.x = 10;
    e.y = 10;
    e.cx = 80;
    e.cy = 12;
    // The tests find the edit by this id when they put the focus into a page.
    e.id = 100;
    // Predefined classes are given by number: 129 is the edit, 128 below is the button.
    e.window_class = "#129";
    e.text.text = caption + " value";
    d.controls.push_back(e);
    rwd::base::DialogControlData c;
    c.style = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
    c.x = 10;
    c.y = 30;
    c.cx = 80;
    c.cy = 10;
    c.id = 101;
    c.window_class = "#128";
    c.text.text = "Enabled";
    d.controls.push_back(c);
    return rwd::ui::dialog_template_bytes(d);
}

class PropSheetTest : public ::testing::Test {
protected:
    // The log outlives each test, so lines left by an earlier one must go first.
    void SetUp() override { log_lines().clear(); }

    // A page handle; titled pages use PSP_USETITLE, others the template's caption.
    HPROPSHEETPAGE page(const std::string& name, SHORT cx = 160, SHORT cy = 90, bool titled = true) {
        // The page keeps a bare pointer to its record. Each record is its own allocation, so the
        // pointer holds when the vector grows.
        recs_.push_back(std::make_unique<PageRec>());
        recs_.back()->name = name;
        // The caption differs from the title, so a test can see which of the two a tab shows.
        templates_.push_back(page_template(name + " caption", cx, cy));
        PROPSHEETPAGE psp{};
        psp.dwSize = sizeof psp;
        psp.dwFlags = PSP_DLGINDIRECT | (titled ? PSP_USETITLE : 0) | PSP_USECALLBACK;
        psp.pResource = templates_.back().data();
        const std::string title = name;  // a temporary: the page copies it
        psp.pszTitle = title.c_str();
        psp.pfnDlgProc = page_proc;
        psp.lParam = reinterpret_cast<LPARAM>(recs_.back().get());
        // Without captures, so that it converts to a plain function pointer; the record is reached
        // through lParam. Returning 1 lets the page be created, where 0 would prevent it.
        psp.pfnCallback = [](HWND, UINT msg, PROPSHEETPAGE* p) -> UINT {
            if (msg == PSPCB_RELEASE) log_lines().push_back(reinterpret_cast<PageRec*>(p->lParam)->name + " RELEASE");
            return 1;
        };
        HPROPSHEETPAGE h = CreatePropertySheetPage(&psp);
        EXPECT_NE(h, nullptr);
        return h;
    }
    // Counts the calls of page() in this test, not tab positions: the first page of a second sheet
    // does not have index 0.
    PageRec& rec(size_t i) { return *recs_[i]; }

    // A modeless sheet of the pages made so far (or of `handles`).
    HWND modeless(DWORD flags, std::vector<HPROPSHEETPAGE> handles, UINT start = 0, HWND parent = nullptr) {
        PROPSHEETHEADER h{};
        h.dwSize = sizeof h;
        h.dwFlags = flags | PSH_MODELESS;
        h.hwndParent = parent;
        h.pszCaption = "Server Properties";
        h.nPages = static_cast<UINT>(handles.size());
        h.nStartPage = start;
        // The array needs to last just for the call. The pages themselves pass to the sheet, which
        // releases them.
        h.phpage = handles.data();
        // With PSH_MODELESS the result is the sheet's window; without it, it is the button that
        // closed the sheet.
        HWND sheet = reinterpret_cast<HWND>(PropertySheet(&h));
        EXPECT_NE(sheet, nullptr) << GetLastError();
        return sheet;
    }
    static HWND tab_of(HWND sheet) { return reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETTABCONTROL, 0, 0)); }
    static HWND current(HWND sheet) { return reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)); }
    static std::string current_name(HWND sheet) {
        HWND p = current(sheet);
        return p ? reinterpret_cast<PageRec*>(GetWindowLongPtr(p, DWLP_USER))->name : "none";
    }
    // Looks through the sheet's children, hidden ones included, for the one that carries the
    // record. A null result means the page's window has not been made, or is gone.
    HWND window_of(HWND sheet, size_t i) {
        for (HWND c = GetWindow(sheet, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (GetWindowLongPtr(c, DWLP_USER) == reinterpret_cast<LONG_PTR>(recs_[i].get())) return c;
        return nullptr;
    }
    static RECT rect_in(HWND sheet, HWND w) {
        RECT r;
        GetWindowRect(w, &r);
        // Two points, because the rectangle is converted as its two corners.
        MapWindowPoints(nullptr, sheet, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    static RECT display_area(HWND sheet) {
        HWND tab = tab_of(sheet);
        RECT r = rect_in(sheet, tab);
        // FALSE turns the tab control's own rectangle into the area it leaves for pages; TRUE
        // would go the other way.
        SendMessage(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
        return r;
    }
    static bool inside(const RECT& in, const RECT& out) {
        return in.left >= out.left && in.top >= out.top && in.right <= out.right && in.bottom <= out.bottom;
    }

    std::vector<std::unique_ptr<PageRec>> recs_;
    // The pages point into these bytes. Growing the outer vector moves the inner ones with their
    // buffers, so the addresses stay good.
    std::vector<std::vector<BYTE>> templates_;
};

using Lines = std::vector<std::string>;

TEST_F(PropSheetTest, PagesAreMadeLazilyOnceEachAndSwitchesNotifyBothSides) {
    UiDriver driver;
    std::vector<HPROPSHEETPAGE> hs;
    for (int i = 0; i < 8; ++i) hs.push_back(page("p" + std::to_string(i)));
    HWND sheet = modeless(0, hs);
    driver.pump();
    EXPECT_EQ(take_log(), (Lines{"p0 INIT", "p0 SETACTIVE"})) << "only the start page is made";
    char cls[32];
    GetClassName(sheet, cls, sizeof cls);
    EXPECT_STREQ(cls, "#32770");
    EXPECT_TRUE(GetWindowLongPtr(sheet, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    HWND tab = tab_of(sheet);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(GetDlgCtrlID(tab), IDC_PS_TABCONTROL);
    EXPECT_NE(UiDriver::dump(tab).find("tabs=[*\"p0\" | \"p1\""), std::string::npos) << UiDriver::dump(tab);

    ASSERT_TRUE(driver.select_tab(tab, 3));
    driver.pump();
    // The old page is asked to leave before the new one is made, so a refusal costs no window.
    EXPECT_EQ(take_log(), (Lines{"p0 KILLACTIVE", "p3 INIT", "p3 SETACTIVE"}));
    EXPECT_EQ(current_name(sheet), "p3");
    EXPECT_TRUE(IsWindowVisible(window_of(sheet, 3)));
    EXPECT_FALSE(IsWindowVisible(window_of(sheet, 0)));
    ASSERT_TRUE(driver.select_tab(tab, 0));
    driver.pump();
    EXPECT_EQ(take_log(), (Lines{"p3 KILLACTIVE", "p0 SETACTIVE"})) << "made once";
    // Pages 0 and 3 have been shown so far, so the other six must have no window yet.
    for (size_t i : {1u, 2u, 4u, 5u, 6u, 7u}) EXPECT_EQ(window_of(sheet, i), nullptr) << "p" << i << " never shown";

    // Ctrl+Tab and Ctrl+Shift+Tab through PSM_ISDIALOGMESSAGE, as an application's loop passes keys.
    HWND edit = GetDlgItem(window_of(sheet, 0), 100);
    // The focus starts inside the page, so that the switch hides the window holding it; the check
    // on GetFocus below depends on this.
    SetFocus(edit);
    driver.key_down(VK_CONTROL);
    driver.key_down(VK_TAB);
    MSG m;
    int taken = 0;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        // A message the sheet has taken must not be dispatched as well, or the key would act
        // twice.
        if (SendMessage(sheet, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(&m))) {
            ++taken;
            continue;
        }
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    driver.key_up(VK_TAB);
    driver.key_up(VK_CONTROL);
    driver.pump();
    // Ctrl+Tab itself must be taken; whether the Ctrl key alone is taken too is left open.
    EXPECT_GE(taken, 1);
    EXPECT_EQ(take_log(), (Lines{"p0 KILLACTIVE", "p1 INIT", "p1 SETACTIVE"}));
    EXPECT_EQ(GetFocus(), tab) << "the focus leaves the hidden page for the tabs";
    DestroyWindow(sheet);
    Lines released = take_log();
    // Eight lines though three pages were ever made: the release belongs to the page handle, not
    // to its window.
    EXPECT_EQ(released.size(), 8u) << "the sheet releases every page it holds";
}

TEST_F(PropSheetTest, SetCurSelReRunsTheActivePageAndRefusalsKeepTheOldPage) {
    UiDriver driver;
    HWND sheet = modeless(0, {page("a"), page("b"), page("c")});
    driver.pump();
    take_log();
    EXPECT_TRUE(SendMessage(sheet, PSM_SETCURSEL, 0, 0));
    EXPECT_EQ(take_log(), (Lines{"a KILLACTIVE", "a SETACTIVE"})) << "the active page again re-runs the switch";
    // With three pages, 3 is the first index past the end. The -1 below becomes the largest
    // unsigned value and must be refused in the same way.
    EXPECT_FALSE(SendMessage(sheet, PSM_SETCURSEL, 3, 0));
    EXPECT_FALSE(SendMessage(sheet, PSM_SETCURSEL, static_cast<WPARAM>(-1), 0));
    EXPECT_TRUE(take_log().empty()) << "out of range: nothing sent";

    // The active page refuses to go: by click the tab stays, by message FALSE.
    rec(0).answers[PSN_KILLACTIVE] = TRUE;
    HWND tab = tab_of(sheet);
    driver.select_tab(tab, 1);
    driver.pump();
    EXPECT_EQ(take_log(), (Lines{"a KILLACTIVE"}));
    // The click asked for tab 1, so a 0 here shows that the tab control was kept in step with the
    // page that stayed.
    EXPECT_EQ(SendMessage(tab, TCM_GETCURSEL, 0, 0), 0);
    EXPECT_FALSE(SendMessage(sheet, PSM_SETCURSEL, 1, 0));
    EXPECT_EQ(take_log(), (Lines{"a KILLACTIVE"}));
    // The page must agree to go again, or the next switch would stop at it and not reach b.
    rec(0).answers.clear();

    // The new page refuses to come (-1): the old page stays active and its tab is selected again.
    rec(1).answers[PSN_SETACTIVE] = -1;
    driver.advance(1000);  // not a double click
    take_log();
    driver.select_tab(tab, 1);
    driver.pump();
    // Page a had already agreed to go and stays after all, yet it gets no second SETACTIVE.
    EXPECT_EQ(take_log(), (Lines{"a KILLACTIVE", "b INIT", "b SETACTIVE"}));
    EXPECT_EQ(SendMessage(tab, TCM_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(current_name(sheet), "a");
    EXPECT_TRUE(IsWindowVisible(window_of(sheet, 0)));
    // The refused page keeps the window it was given, hidden, so window_of finds one here.
    EXPECT_FALSE(IsWindowVisible(window_of(sheet, 1)));
    // By page handle (it wins over the index) the same.
    rec(1).answers.clear();
    EXPECT_TRUE(SendMessage(sheet, PSM_SETCURSEL, 0, 0));
    take_log();
    DestroyWindow(sheet);
}

TEST_F(PropSheetTest, ApplyGoesToMadePagesOnlyAndFollowsTheirAnswers) {
    UiDriver driver;
    HWND sheet = modeless(PSH_HASHELP, {page("a"), page("b"), page("c")});
    driver.pump();
    HWND apply = GetDlgItem(sheet, IDC_PS_APPLYNOW);
    ASSERT_NE(apply, nullptr);
    ASSERT_NE(GetDlgItem(sheet, IDHELP), nullptr);
    EXPECT_FALSE(IsWindowEnabled(apply)) << "Apply starts disabled";
    // Visiting b makes its window, which brings it into the Apply round below.
    SendMessage(sheet, PSM_SETCURSEL, 1, 0);
    // The change is noted for the page named by its window, so it lasts when another page becomes
    // active.
    SendMessage(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(window_of(sheet, 1)), 0);
    EXPECT_TRUE(IsWindowEnabled(apply));
    SendMessage(sheet, PSM_SETCURSEL, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(apply)) << "switching keeps the changed state";
    take_log();

    ASSERT_TRUE(driver.click_control(apply));
    driver.pump();
    // The active page must first agree through KILLACTIVE. Then the made pages get APPLY in page
    // order, also a, which was not marked as changed.
    EXPECT_EQ(take_log(), (Lines{"a KILLACTIVE", "a APPLY apply", "b APPLY apply"})) << "c was never made";
    EXPECT_FALSE(IsWindowEnabled(apply));

    // PSNRET_INVALID: that page becomes active and Apply stays enabled.
    SendMessage(sheet, PSM_SETCURSEL, 1, 0);
    SendMessage(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(window_of(sheet, 1)), 0);
    rec(0).answers[PSN_APPLY] = PSNRET_INVALID;
    take_log();
    EXPECT_FALSE(SendMessage(sheet, PSM_APPLY, 0, 0));
    // b is active and agrees to go, then a refuses: the round stops there, so b gets no APPLY, and
    // a is brought to the front.
    EXPECT_EQ(take_log(), (Lines{"b KILLACTIVE", "a APPLY apply", "a SETACTIVE"}));
    EXPECT_EQ(current_name(sheet), "a");
    EXPECT_TRUE(IsWindowEnabled(apply));
    // PSNRET_INVALID_NOCHANGEPAGE: stops where it is.
    rec(0).answers[PSN_APPLY] = PSNRET_INVALID_NOCHANGEPAGE;
    EXPECT_FALSE(SendMessage(sheet, PSM_APPLY, 0, 0));
    // No SETACTIVE this time, as this answer asks for no change of page.
    EXPECT_EQ(take_log(), (Lines{"a KILLACTIVE", "a APPLY apply"}));
    EXPECT_TRUE(IsWindowEnabled(apply));
    // PSM_UNCHANGED of the only changed page disables Apply.
    SendMessage(sheet, PSM_UNCHANGED, reinterpret_cast<WPARAM>(window_of(sheet, 1)), 0);
    // Both refused rounds kept b's mark, so Apply was still enabled until this message took it
    // away.
    EXPECT_FALSE(IsWindowEnabled(apply));

    // Help goes to the active page.
    ASSERT_TRUE(driver.click_control(GetDlgItem(sheet, IDHELP)));
    driver.pump();
    EXPECT_EQ(take_log(), (Lines{"a HELP"}));
    DestroyWindow(sheet);

    // A sheet whose subclass takes the Apply command itself: the engine sends no PSN_APPLY at all.
    HWND own = modeless(0, {page("own")});
    // Static because a window procedure cannot capture; the lambda reaches the former procedure
    // through it. The plus sign turns the lambda into the function pointer the cast needs.
    static WNDPROC engine_proc;
    engine_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(
        own, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_COMMAND && LOWORD(wp) == IDC_PS_APPLYNOW) {
                log_lines().push_back("subclass apply");
                return TRUE;
            }
            // The rest must go on to the sheet's own procedure, or its PSM_ messages and its
            // clean-up would stop working.
            return CallWindowProc(engine_proc, w, m, wp, lp);
        })));
    SendMessage(own, PSM_CHANGED, reinterpret_cast<WPARAM>(current(own)), 0);
    take_log();
    // Sent straight to the sheet with a zero high word, which is what a button click (BN_CLICKED)
    // sends.
    SendMessage(own, WM_COMMAND, IDC_PS_APPLYNOW, 0);
    EXPECT_EQ(take_log(), (Lines{"subclass apply"}));
    DestroyWindow(own);
    take_log();

    HWND plain = modeless(PSH_NOAPPLYNOW, {page("x")});
    EXPECT_EQ(GetDlgItem(plain, IDC_PS_APPLYNOW), nullptr) << "no Apply button at all";
    EXPECT_EQ(GetDlgItem(plain, IDHELP), nullptr);
    DestroyWindow(plain);
}

TEST_F(PropSheetTest, OkCancelAndCancelToCloseOfAModelessSheet) {
    UiDriver driver;
    HWND sheet = modeless(0, {page("a"), page("b")});
    driver.pump();
    // Going to b and back makes both windows with a active, so the reset below has two pages to
    // reach.
    SendMessage(sheet, PSM_SETCURSEL, 1, 0);
    SendMessage(sheet, PSM_SETCURSEL, 0, 0);
    take_log();
    // Cancel refused by the active page, then accepted: every made page is reset.
    rec(0).answers[PSN_QUERYCANCEL] = TRUE;
    ASSERT_TRUE(driver.click_control(GetDlgItem(sheet, IDCANCEL)));
    driver.pump();
    // The active page alone is asked, and after its refusal no page is reset.
    EXPECT_EQ(take_log(), (Lines{"a QUERYCANCEL"}));
    EXPECT_TRUE(IsWindowVisible(sheet));
    rec(0).answers.clear();
    driver.press_escape();
    driver.pump();
    // Esc takes the same way as the Cancel button: one question to the active page, then a reset
    // for both made pages.
    EXPECT_EQ(take_log(), (Lines{"a QUERYCANCEL", "a RESET", "b RESET"}));
    EXPECT_FALSE(IsWindowVisible(sheet)) << "a modeless sheet hides; its owner destroys it";
    // No current page is the sign to a modeless sheet's owner that the sheet is done and can be
    // destroyed.
    EXPECT_EQ(current(sheet), nullptr);
    DestroyWindow(sheet);
    take_log();

    // These two get records 2 and 3, since a and b took 0 and 1; this is why c, the first tab, is
    // looked up as 2 below.
    sheet = modeless(0, {page("c"), page("d")});
    driver.pump();
    char text[32];
    // PSH_PROPTITLE makes the sheet put "Properties for " before the text.
    SendMessage(sheet, PSM_SETTITLE, PSH_PROPTITLE, reinterpret_cast<LPARAM>("Fan 1"));
    GetWindowText(sheet, text, sizeof text);
    EXPECT_STREQ(text, "Properties for Fan 1");
    SendMessage(sheet, PSM_CANCELTOCLOSE, 0, 0);
    GetDlgItemText(sheet, IDOK, text, sizeof text);
    EXPECT_STREQ(text, "Close");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, IDCANCEL)));
    take_log();
    // Enter in a page's edit reaches the sheet's default button, OK.
    SetFocus(GetDlgItem(window_of(sheet, 2), 100));
    driver.press_enter();
    driver.pump();
    // OK asks the active page to go and then applies. Page d was not shown, so it hears nothing.
    EXPECT_EQ(take_log(), (Lines{"c KILLACTIVE", "c APPLY ok"}));
    EXPECT_FALSE(IsWindowVisible(sheet));
    EXPECT_EQ(current(sheet), nullptr);
    DestroyWindow(sheet);
}

TEST_F(PropSheetTest, PagesAddedAndRemovedWhileTheSheetLivesDownToNone) {
    UiDriver driver;
    HPROPSHEETPAGE only = page("only");
    // Set before the sheet is made, because the page reads it in WM_INITDIALOG.
    rec(0).timer = 1129;
    HWND sheet = modeless(PSH_NOAPPLYNOW, {only});
    driver.pump();
    // The timer's period is 100, so this step gives exactly one tick.
    driver.advance(100);
    EXPECT_EQ(take_log(), (Lines{"only INIT", "only SETACTIVE", "only TIMER"}));
    RECT wr;
    GetWindowRect(sheet, &wr);

    EXPECT_FALSE(DestroyPropertySheetPage(only)) << "the sheet holds it";
    // The page is named by its handle in lParam; the removals further down give an index in wParam
    // and no handle.
    EXPECT_TRUE(SendMessage(sheet, PSM_REMOVEPAGE, 0, reinterpret_cast<LPARAM>(only)));
    EXPECT_EQ(take_log(), (Lines{"only RELEASE"})) << "no PSN_KILLACTIVE to the page that goes";
    // A timer still alive would tick ten times in this span.
    driver.advance(1000);
    EXPECT_TRUE(take_log().empty()) << "its timer went with its window";
    EXPECT_EQ(current(sheet), nullptr);
    EXPECT_EQ(SendMessage(tab_of(sheet), TCM_GETITEMCOUNT, 0, 0), 0);
    RECT wr2;
    GetWindowRect(sheet, &wr2);
    EXPECT_TRUE(EqualRect(&wr, &wr2)) << "the sheet keeps its size";

    // Three pages: the first becomes active, the others wait.
    for (const char* n : {"one", "two", "three"})
        EXPECT_TRUE(SendMessage(sheet, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(page(n))));
    // With no page active, the first one added is made and shown at once; the other two have no
    // window until they are chosen.
    EXPECT_EQ(take_log(), (Lines{"one INIT", "one SETACTIVE"}));
    EXPECT_TRUE(SendMessage(sheet, PSM_SETCURSEL, 0, 0));
    EXPECT_EQ(take_log(), (Lines{"one KILLACTIVE", "one SETACTIVE"}));
    EXPECT_FALSE(SendMessage(sheet, PSM_ADDPAGE, 0, 0)) << "not a page";
    // The removal above released this page, so the sheet has to know the handle as dead.
    EXPECT_FALSE(SendMessage(sheet, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(only))) << "a dead handle";

    // Removing the active page activates the one now at its index, else the one before.
    SendMessage(sheet, PSM_SETCURSEL, 1, 0);
    take_log();
    EXPECT_TRUE(SendMessage(sheet, PSM_REMOVEPAGE, 1, 0));
    // Page three moves from index 2 to 1 and takes over. It was not shown before, so it is made
    // now.
    EXPECT_EQ(take_log(), (Lines{"two RELEASE", "three INIT", "three SETACTIVE"}));
    EXPECT_TRUE(SendMessage(sheet, PSM_REMOVEPAGE, 1, 0));
    // Nothing is left at index 1, so the page before it comes back; it has its window and needs no
    // INIT.
    EXPECT_EQ(take_log(), (Lines{"three RELEASE", "one SETACTIVE"}));
    EXPECT_FALSE(SendMessage(sheet, PSM_REMOVEPAGE, 5, 0));
    EXPECT_EQ(SendMessage(tab_of(sheet), TCM_GETCURSEL, 0, 0), 0);
    DestroyWindow(sheet);
    // The other pages were released on removal, so the last one alone is left to release here.
    EXPECT_EQ(take_log(), (Lines{"one RELEASE"}));
}

TEST_F(PropSheetTest, ThePageAreaFitsTheLargestCreationPageAndAnEmptySheetHasTheMinimum) {
    UiDriver driver;
    // No page is largest both ways: the widest is 240 and the tallest 130, on different pages. The
    // area must take the larger value for each direction separately.
    HWND sheet = modeless(PSH_HASHELP, {page("small", 100, 50), page("large", 220, 130), page("wide", 240, 40, false)});
    driver.pump();
    // Shows each page once so that all have windows to measure, and ends on the first.
    for (int i : {1, 2, 0}) SendMessage(sheet, PSM_SETCURSEL, i, 0);
    const RECT area = display_area(sheet);
    for (size_t i = 0; i < 3; ++i) {
        HWND w = window_of(sheet, i);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(inside(rect_in(sheet, w), area)) << rec(i).name;
    }
    // The largest page in its font's dialog units (8 points: 6 x 13) fits.
    EXPECT_GE(area.right - area.left, MulDiv(240, 6, 4));
    // 130 units are 130 * 13 / 8 = 211 pixels, set by the page "large"; the width above, 240 * 6 /
    // 4 = 360, is set by "wide".
    EXPECT_GE(area.bottom - area.top, MulDiv(130, 13, 8));
    EXPECT_NE(UiDriver::dump(tab_of(sheet)).find("\"wide caption\""), std::string::npos)
        << "without a title the tab shows the template's caption";
    // The buttons lie below the tab control, right-aligned in order.
    const RECT tab = rect_in(sheet, tab_of(sheet));
    int last_right = 0;
    // From left to right. Each button must start to the right of where the one before ended, so
    // they neither overlap nor swap places.
    for (int id : {IDOK, IDCANCEL, IDC_PS_APPLYNOW, IDHELP}) {
        const RECT b = rect_in(sheet, GetDlgItem(sheet, id));
        EXPECT_GT(b.top, tab.bottom);
        EXPECT_GT(b.left, last_right);
        last_right = b.right;
    }
    RECT client;
    GetClientRect(sheet, &client);
    EXPECT_LT(last_right, client.right);

    // A page added later is never larger than the area: it is clipped to it.
    EXPECT_TRUE(SendMessage(sheet, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(page("huge", 400, 300))));
    SendMessage(sheet, PSM_SETCURSEL, 3, 0);
    // At 400 by 300 units the page would need 600 by 488 pixels; it is held against the area
    // measured before it was added.
    EXPECT_TRUE(inside(rect_in(sheet, window_of(sheet, 3)), area));
    driver.pump();
    UiDriver::snapshot(sheet, "propsheet_four_pages");
    DestroyWindow(sheet);

    HWND empty = modeless(0, {});
    driver.pump();
    const RECT e = display_area(empty);
    // The minimum is given in dialog units as well, so it is scaled by the same 6 x 13 font.
    EXPECT_EQ(e.right - e.left, MulDiv(kPsMinPageCx, 6, 4));
    EXPECT_EQ(e.bottom - e.top, MulDiv(kPsMinPageCy, 13, 8));
    EXPECT_EQ(current(empty), nullptr);
    UiDriver::snapshot(empty, "propsheet_no_pages");
    DestroyWindow(empty);
}

// A global, because the sheet's callback is a plain function pointer and cannot capture a local.
std::string g_order;

TEST_F(PropSheetTest, AChildSheetFromThePrecreateCallbackAndTheInitializedCallback) {
    UiDriver driver;
    HWND parent = ui_test::make_window("Control", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 0, RECT{40, 40, 460, 420});
    g_order.clear();
    std::vector<HPROPSHEETPAGE> hs{page("a"), page("b"), page("c")};
    rec(0).on_notify = [](HWND, UINT code) {
        if (code == PSN_SETACTIVE) g_order += "setactive ";
    };
    PROPSHEETHEADER h{};
    h.dwSize = sizeof h;
    h.dwFlags = PSH_MODELESS | PSH_USECALLBACK | PSH_HASHELP;
    h.hwndParent = parent;
    h.nPages = 3;
    h.phpage = hs.data();
    // Called twice that matter here: before the window exists, when lp holds the template that can
    // still be changed, and once the sheet is ready, when dlg can be sent messages.
    h.pfnCallback = [](HWND dlg, UINT msg, LPARAM lp) -> int {
        if (msg == PSCB_PRECREATE) {
            auto* d = reinterpret_cast<rwd::base::DialogData*>(lp);
            // Replaces the whole style, so the popup bits go and the sheet becomes a child of its
            // parent.
            d->style = WS_CHILD | WS_VISIBLE | WS_DLGFRAME;
            d->ex_style = 0;
            g_order += "precreate ";
        }
        if (msg == PSCB_INITIALIZED) {
            g_order += "initialized ";
            EXPECT_NE(SendMessage(dlg, PSM_GETCURRENTPAGEHWND, 0, 0), 0);
        }
        return 0;
    };
    HWND sheet = reinterpret_cast<HWND>(PropertySheet(&h));
    ASSERT_NE(sheet, nullptr);
    // The first page is active before the initialized call, so the callback can count on a current
    // page.
    EXPECT_EQ(g_order, "precreate setactive initialized ");
    EXPECT_EQ(GetParent(sheet), parent);
    // The upper half of the style: WS_CHILD (0x40000000), WS_VISIBLE (0x10000000) and WS_DLGFRAME
    // (0x00400000). The mask drops the low word, which holds the dialog's own bits.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtr(sheet, GWL_STYLE)) & 0xFFFF0000u, 0x50400000u);
    // The callback cleared the extended style, so the sheet must add this flag itself; without it
    // Tab could not move into the page's controls.
    EXPECT_TRUE(GetWindowLongPtr(sheet, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    EXPECT_TRUE(IsWindowVisible(sheet));
    // The 4.102 layout: OK and Cancel hidden by the sheet's user, Apply and Help stay.
    ShowWindow(GetDlgItem(sheet, IDOK), SW_HIDE);
    ShowWindow(GetDlgItem(sheet, IDCANCEL), SW_HIDE);
    SendMessage(sheet, PSM_SETCURSEL, 1, 0);
    SendMessage(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(window_of(sheet, 1)), 0);
    driver.pump();
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet, IDC_PS_APPLYNOW)));
    driver.pump();
    UiDriver::snapshot(parent, "propsheet_child_sheet");
    DestroyWindow(parent);
    // As a child window the sheet is destroyed along with its parent.
    EXPECT_FALSE(IsWindow(sheet));
}

TEST_F(PropSheetTest, AModalSheetDisablesItsOwnerAndAnswersHowItClosed) {
    UiDriver driver;
    HWND owner = ui_test::make_window("Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    SetActiveWindow(owner);
    std::vector<HPROPSHEETPAGE> hs{page("a"), page("b")};
    PROPSHEETHEADER h{};
    h.dwSize = sizeof h;
    h.hwndParent = owner;
    h.pszCaption = "Options";
    h.nPages = 2;
    h.phpage = hs.data();
    bool disabled_inside = false;
    // The two callbacks run one after the other, both queued before the blocking call: the first
    // presses the keys, the second finds page b already active and closes the sheet.
    driver.while_modal([&](HWND) {
        // Ctrl+Tab runs through the modal loop's PSM_ISDIALOGMESSAGE.
        driver.key_down(VK_CONTROL);
        driver.press(VK_TAB);
        driver.key_up(VK_CONTROL);
    });
    driver.while_modal([&](HWND sheet) {
        // Read while the sheet is open, because the owner is enabled again by the time
        // PropertySheet returns.
        disabled_inside = !IsWindowEnabled(owner);
        char text[32];
        GetWindowText(sheet, text, sizeof text);
        EXPECT_STREQ(text, "Options");
        EXPECT_EQ(current_name(sheet), "b");
        driver.press_enter();
    });
    EXPECT_EQ(PropertySheet(&h), IDOK);
    EXPECT_TRUE(disabled_inside);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Enter acts as OK: the active page b agrees to go, then both pages apply in page order, and
    // both are released before the call returns.
    EXPECT_EQ(take_log(), (Lines{"a INIT", "a SETACTIVE", "a KILLACTIVE", "b INIT", "b SETACTIVE", "b KILLACTIVE",
                                 "a APPLY ok", "b APPLY ok", "a RELEASE", "b RELEASE"}));

    // The first run released its pages, so the header needs a new one and its array and count are
    // set again.
    hs = {page("c")};
    h.phpage = hs.data();
    h.nPages = 1;
    driver.while_modal([&](HWND) { driver.press_escape(); });
    EXPECT_EQ(PropertySheet(&h), IDCANCEL);
    take_log();
    DestroyWindow(owner);
}

// A thread that ends with its sheet alive: the windows go without messages, and the sheet's state,
// the page handles it holds (each released once) and the controls' own state go with them (the
// sanitizers' leak check sees the rest).
TEST_F(PropSheetTest, AThreadThatEndsWithALiveSheetReleasesItsPagesAndState) {
    // The pages are made on the test's thread and used on the worker, so the handles must work
    // across threads.
    std::vector<HPROPSHEETPAGE> handles{page("one"), page("two"), page("three")};
    HWND sheet = nullptr, second = nullptr, combo = nullptr;
    std::thread worker([&] {
        sheet = modeless(PSH_HASHELP, handles);
        SendMessage(sheet, PSM_SETCURSEL, 1, 0);
        second = current(sheet);
        // A control with state of its own inside the second page, to be cleaned up with it.
        combo = CreateWindowEx(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 10, 50, 80, 60, second,
                               nullptr, nullptr, nullptr);
        SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Inlet"));
        SendMessage(combo, CB_SHOWDROPDOWN, TRUE, 0);  // its list, a top-level window, open too
    });
    // Windows belong to the thread that made them, so its end takes them away. After the join the
    // handles and the log can be read without a lock.
    worker.join();
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(combo, nullptr);
    for (HWND h : {sheet, second, combo}) EXPECT_FALSE(IsWindow(h));
    const Lines log = take_log();
    // Three, though page three was never shown: a page held without a window is released too, and
    // none twice.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.ends_with(" RELEASE"); }), 3)
        << ::testing::PrintToString(log);
    EXPECT_EQ(std::count(log.begin(), log.end(), "two INIT"), 1);
}

TEST_F(PropSheetTest, BadInputIsRefusedWithAClearError) {
    UiDriver driver;
    PROPSHEETHEADER h{};
    // One byte short of the structure, which must be refused before the rest is used.
    h.dwSize = sizeof h - 1;
    EXPECT_EQ(PropertySheet(&h), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(PropertySheet(nullptr), -1);
    h.dwSize = sizeof h;
    h.dwFlags = PSH_WIZARD;
    EXPECT_EQ(PropertySheet(&h), -1) << "wizard sheets are not built";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A dead page handle: refused, and the live handles given are still released.
    HPROPSHEETPAGE good = page("good");
    HPROPSHEETPAGE dead = page("dead");
    EXPECT_TRUE(DestroyPropertySheetPage(dead));
    EXPECT_FALSE(DestroyPropertySheetPage(dead));
    // Drops the release line of the page just destroyed, so the check below sees what
    // PropertySheet did.
    take_log();
    std::vector<HPROPSHEETPAGE> hs{good, dead};
    h.dwFlags = PSH_MODELESS;
    h.nPages = 2;
    h.phpage = hs.data();
    // A modeless call answers with a window handle, so failure is 0 here, where the calls above
    // gave -1.
    EXPECT_EQ(PropertySheet(&h), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // PropertySheet takes over the pages even when it fails, so the caller must not destroy good
    // again.
    EXPECT_EQ(take_log(), (Lines{"good RELEASE"}));

    PROPSHEETPAGE psp{};
    psp.dwSize = sizeof psp - 4;
    EXPECT_EQ(CreatePropertySheetPage(&psp), nullptr);
    psp.dwSize = sizeof psp;
    EXPECT_EQ(CreatePropertySheetPage(&psp), nullptr) << "no template";
    // A template that is not in the module: the sheet lives, the page stays unmade and logged.
    psp.pszTemplate = MAKEINTRESOURCE(4711);
    // Without PSP_DLGINDIRECT the template is looked up as a resource by its number.
    psp.dwFlags = PSP_USETITLE;
    psp.pszTitle = "Missing";
    HPROPSHEETPAGE missing = CreatePropertySheetPage(&psp);
    // Creating the handle succeeds although the template cannot be found; the failure shows when
    // the sheet tries to make the page.
    ASSERT_NE(missing, nullptr);
    hs = {missing};
    h.nPages = 1;
    HWND sheet = reinterpret_cast<HWND>(PropertySheet(&h));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(current(sheet), nullptr);
    EXPECT_FALSE(rwd::ui::take_service_log().dialog_errors.empty());
    DestroyWindow(sheet);
}

}  // namespace
