// Property sheets of the class library: a child sheet of three pages in a plain window (the shape
// a control's sheet has: the buttons kept by clearing m_bModeless around the base OnInitDialog, OK
// and Cancel hidden, its own Apply), lazy pages and their notifications as virtual calls, a page
// refusing to let go through its range check, a sheet that loses its only page and gets pages
// again, a modal sheet, and the mistakes a caller can make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/propsheet.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

namespace {

std::vector<std::string> g_log;

// A page over template 201 (edits 300 and 301) that logs what reaches it.
class CLogPage : public CPropertyPage {
public:
    CLogPage(const char* name, UINT nIDTemplate = 201, int nIDEdit = 300)
        : CPropertyPage(nIDTemplate), m_name(name), m_nIDEdit(nIDEdit) {
        m_psp.dwFlags |= PSP_USETITLE | PSP_HASHELP;
        m_psp.pszTitle = m_name.c_str();
    }
    std::string m_name;
    int m_nIDEdit;
    int m_nValue = 7;
    bool m_bCheckRange = false;
    bool m_bRefuseApply = false;
    int m_nTimers = 0;
    UINT_PTR m_timer = 0;

    BOOL OnInitDialog() override {
        g_log.push_back(m_name + ":init");
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override {
        g_log.push_back(m_name + ":setactive");
        return CPropertyPage::OnSetActive();
    }
    BOOL OnKillActive() override {
        g_log.push_back(m_name + ":killactive");
        return CPropertyPage::OnKillActive();
    }
    BOOL OnApply() override {
        g_log.push_back(m_name + ":apply");
        return !m_bRefuseApply && CPropertyPage::OnApply();
    }
    void OnReset() override { g_log.push_back(m_name + ":reset"); }

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, m_nIDEdit, m_nValue);
        if (m_bCheckRange) DDV_MinMaxInt(pDX, m_nValue, 0, 100);
    }
    void OnTimer(UINT_PTR nIDEvent) {
        if (nIDEvent == 1129) ++m_nTimers;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CLogPage, CPropertyPage)
    ON_WM_TIMER()
END_MESSAGE_MAP()

// The control's sheet: a child with the buttons row of a modal sheet, OK and Cancel hidden.
class CChildSheet : public CPropertySheet {
public:
    CChildSheet() { m_psh.dwFlags |= PSH_HASHELP; }
    bool m_bTakeApply = false;  // OnCommand takes the Apply button (no apply notifications)
    int m_nOwnApply = 0;
    int m_nResizes = 0;
    int m_nActiveAfterBase = -2;
    int m_nActiveAtSelChange = -2;

    BOOL OnInitDialog() override {
        m_bModeless = FALSE;  // lay out as a modal sheet: no shrinking, the buttons stay
        const BOOL result = CPropertySheet::OnInitDialog();
        m_bModeless = TRUE;
        GetDlgItem(IDOK)->ShowWindow(SW_HIDE);
        GetDlgItem(IDCANCEL)->ShowWindow(SW_HIDE);
        m_nActiveAfterBase = GetActiveIndex();
        g_log.push_back("sheet:init");
        return result;
    }

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (m_bTakeApply && LOWORD(wParam) == IDC_PS_APPLYNOW && HIWORD(wParam) == 0) {
            ++m_nOwnApply;
            GetDlgItem(IDC_PS_APPLYNOW)->EnableWindow(FALSE);
            return TRUE;
        }
        return CPropertySheet::OnCommand(wParam, lParam);
    }
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (hdr->code == static_cast<UINT>(TCN_SELCHANGE)) {
            m_nActiveAtSelChange = GetActiveIndex();  // before the sheet switches
            PostMessage(WM_USER + 111);
        }
        return CPropertySheet::OnNotify(wParam, lParam, pResult);
    }
    LRESULT OnResizePage(WPARAM, LPARAM) {
        ++m_nResizes;
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CChildSheet, CPropertySheet)
    ON_MESSAGE(WM_USER + 111, OnResizePage)
END_MESSAGE_MAP()

HWND make_frame(CWnd& frame) {
    EXPECT_TRUE(frame.CreateEx(0, AfxRegisterWndClass(0, nullptr, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))),
                               "Console", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 400, nullptr, nullptr));
    return frame.m_hWnd;
}

HWND button(const CWnd& sheet, int id) { return ::GetDlgItem(sheet.m_hWnd, id); }

bool visible(HWND h) { return h && (GetWindowLongPtr(h, GWL_STYLE) & WS_VISIBLE); }

int count(const std::string& entry) {
    int n = 0;
    for (const std::string& e : g_log) n += e == entry;
    return n;
}

TEST(PropertySheetTest, AChildSheetMakesPagesLazilyAndAppliesOnlyThePagesItMade) {
    g_log.clear();
    UiDriver driver;
    CWnd frame;
    make_frame(frame);
    CChildSheet sheet;
    CLogPage one("One"), two("Two"), three("Three");
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    sheet.AddPage(&three);
    ASSERT_TRUE(sheet.Create(&frame, WS_CHILD | WS_VISIBLE | WS_DLGFRAME, 0));
    driver.pump();

    // Creation order: the start page was made and activated inside the base OnInitDialog.
    EXPECT_EQ(g_log, (std::vector<std::string>{"One:init", "One:setactive", "sheet:init"}));
    EXPECT_EQ(sheet.m_nActiveAfterBase, 0);
    EXPECT_EQ(sheet.GetActivePage(), &one);
    EXPECT_EQ(CWnd::FromHandlePermanent(sheet.m_hWnd), &sheet);
    EXPECT_EQ(CWnd::FromHandlePermanent(one.m_hWnd), &one);
    EXPECT_EQ(two.m_hWnd, nullptr);
    EXPECT_EQ(::GetParent(sheet.m_hWnd), frame.m_hWnd);
    EXPECT_TRUE(GetWindowLongPtr(sheet.m_hWnd, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    EXPECT_FALSE(visible(button(sheet, IDOK)));
    EXPECT_FALSE(visible(button(sheet, IDCANCEL)));
    EXPECT_TRUE(visible(button(sheet, IDC_PS_APPLYNOW)));
    EXPECT_TRUE(visible(button(sheet, IDHELP)));
    EXPECT_FALSE(IsWindowEnabled(button(sheet, IDC_PS_APPLYNOW)));
    EXPECT_EQ(GetDlgItemInt(one.m_hWnd, 300, nullptr, TRUE), 7u);  // the first exchange ran
    CTabCtrl* tab = sheet.GetTabControl();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->GetItemCount(), 3);
    EXPECT_EQ(CWnd::FromHandlePermanent(tab->m_hWnd), nullptr);

    // A tab click: the derived OnNotify sees the change before the switch, and its 1135 is its own.
    char title[64] = {};
    GetWindowText(sheet.m_hWnd, title, sizeof title);
    g_log.clear();
    ASSERT_TRUE(driver.select_tab(tab->m_hWnd, 1));
    driver.pump();
    EXPECT_EQ(g_log, (std::vector<std::string>{"One:killactive", "Two:init", "Two:setactive"}));
    EXPECT_EQ(sheet.m_nActiveAtSelChange, 0);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(sheet.m_nResizes, 1);
    char after[64] = {};
    GetWindowText(sheet.m_hWnd, after, sizeof after);
    EXPECT_STREQ(after, title);  // WM_USER+111 taken by the map never reached the sheet as PSM_SETTITLE

    two.SetModified();
    EXPECT_TRUE(IsWindowEnabled(button(sheet, IDC_PS_APPLYNOW)));
    ASSERT_TRUE(sheet.SetActivePage(0));
    EXPECT_TRUE(IsWindowEnabled(button(sheet, IDC_PS_APPLYNOW)));  // switching keeps Apply's state
    UiDriver::snapshot(frame.m_hWnd, "afx_child_sheet_first_page");
    ASSERT_TRUE(sheet.SetActivePage(1));
    driver.pump();
    UiDriver::snapshot(frame.m_hWnd, "afx_child_sheet");

    // The sheet's own Apply: the made pages, in order; the one never shown gets nothing.
    g_log.clear();
    ASSERT_TRUE(driver.click_control(button(sheet, IDC_PS_APPLYNOW)));
    driver.pump();
    EXPECT_EQ(g_log, (std::vector<std::string>{"Two:killactive", "One:apply", "Two:apply"}));
    EXPECT_FALSE(IsWindowEnabled(button(sheet, IDC_PS_APPLYNOW)));
    EXPECT_EQ(three.m_hWnd, nullptr);
    // A page whose OnApply fails stops the apply there; Apply stays enabled.
    one.m_bRefuseApply = true;
    two.SetModified();
    g_log.clear();
    ASSERT_TRUE(driver.click_control(button(sheet, IDC_PS_APPLYNOW)));
    driver.pump();
    EXPECT_EQ(g_log, (std::vector<std::string>{"Two:killactive", "One:apply"}));
    EXPECT_TRUE(IsWindowEnabled(button(sheet, IDC_PS_APPLYNOW)));
    EXPECT_EQ(sheet.GetActivePage(), &two);  // PSNRET_INVALID_NOCHANGEPAGE: no page change
    one.m_bRefuseApply = false;

    // The derived sheet taking the Apply command: no apply notifications at all.
    sheet.m_bTakeApply = true;
    two.SetModified();
    g_log.clear();
    ASSERT_TRUE(driver.click_control(button(sheet, IDC_PS_APPLYNOW)));
    driver.pump();
    EXPECT_EQ(sheet.m_nOwnApply, 1);
    EXPECT_TRUE(g_log.empty());

    // SetActivePage of the active page re-runs the switch; out of range sends nothing.
    g_log.clear();
    EXPECT_TRUE(sheet.SetActivePage(&two));
    EXPECT_EQ(g_log, (std::vector<std::string>{"Two:killactive", "Two:setactive"}));
    EXPECT_FALSE(sheet.SetActivePage(3));
    EXPECT_FALSE(sheet.SetActivePage(-1));
    EXPECT_EQ(g_log.size(), 2u);

    // Every made page lies inside the tab control's display area.
    RECT area;
    ::GetWindowRect(tab->m_hWnd, &area);
    tab->AdjustRect(FALSE, &area);
    for (CLogPage* p : {&one, &two}) {
        RECT r;
        ::GetWindowRect(p->m_hWnd, &r);
        EXPECT_TRUE(r.left >= area.left && r.top >= area.top && r.right <= area.right && r.bottom <= area.bottom)
            << p->m_name;
    }
    // The pages go first, then the sheet (the order the owners keep).
}

TEST(PropertySheetTest, APageRefusingToLetGoKeepsItsTabWithTheBoxShownAndTheFocusInTheField) {
    g_log.clear();
    UiDriver driver;
    CWnd frame;
    make_frame(frame);
    CChildSheet sheet;
    CLogPage one("One"), two("Two");
    one.m_bCheckRange = true;
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    ASSERT_TRUE(sheet.Create(&frame, WS_CHILD | WS_VISIBLE | WS_DLGFRAME, 0));
    driver.pump();
    HWND edit = ::GetDlgItem(one.m_hWnd, 300);
    ASSERT_TRUE(driver.type_into(edit, "999"));
    driver.expect_message_box(
        ExpectedBox{"Please enter an integer between 0 and 100.", {}, MB_OK | MB_ICONEXCLAMATION, IDOK, {}});
    ASSERT_TRUE(driver.select_tab(sheet.GetTabControl()->m_hWnd, 1));
    driver.pump();
    EXPECT_EQ(driver.pending_message_boxes(), 0u);
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(sheet.GetTabControl()->GetCurSel(), 0);
    EXPECT_EQ(two.m_hWnd, nullptr);
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(one.m_nValue, 7);
    // A value in range lets the page go.
    ASSERT_TRUE(driver.type_into(edit, "42"));
    ASSERT_TRUE(sheet.SetActivePage(1));
    EXPECT_EQ(one.m_nValue, 42);
    EXPECT_EQ(sheet.GetActivePage(), &two);
}

TEST(PropertySheetTest, TheOnlyPageRemovedWithItsTimerThenPagesAddedToTheLiveSheet) {
    g_log.clear();
    UiDriver driver;
    CWnd frame;
    make_frame(frame);
    CPropertySheet sheet;
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    CLogPage only("Only");
    CLogPage a("A"), b("B"), c("C");
    sheet.AddPage(&only);
    ASSERT_TRUE(sheet.Create(&frame, WS_CHILD | WS_VISIBLE | WS_DLGFRAME, 0));
    driver.pump();
    EXPECT_EQ(button(sheet, IDC_PS_APPLYNOW), nullptr);
    EXPECT_FALSE(visible(button(sheet, IDOK)));  // m_bModeless: the button row hidden
    ASSERT_NE(only.m_hWnd, nullptr);
    only.m_timer = only.SetTimer(1129, 1);
    ASSERT_NE(only.m_timer, 0u);

    sheet.RemovePage(&only);
    EXPECT_EQ(only.m_hWnd, nullptr);  // its window went, the object stays ours
    EXPECT_EQ(only.m_pSheet, nullptr);
    EXPECT_EQ(sheet.GetPageCount(), 0);
    EXPECT_EQ(sheet.GetActiveIndex(), -1);
    EXPECT_EQ(sheet.GetActivePage(), nullptr);
    driver.advance(50);
    EXPECT_EQ(only.m_nTimers, 0);  // the timer died with the window
    sheet.RemovePage(&only);       // not in the sheet: nothing
    sheet.RemovePage(5);
    UiDriver::snapshot(frame.m_hWnd, "afx_sheet_no_pages");

    g_log.clear();
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.AddPage(&c);
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:init", "A:setactive"}));  // the first became active
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(b.m_hWnd, nullptr);
    EXPECT_EQ(sheet.GetTabControl()->GetItemCount(), 3);
    g_log.clear();
    EXPECT_TRUE(sheet.SetActivePage(0));
    EXPECT_EQ(g_log, (std::vector<std::string>{"A:killactive", "A:setactive"}));
    sheet.AddPage(&a);  // already in: nothing
    EXPECT_EQ(sheet.GetPageCount(), 3);
}

TEST(PropertySheetTest, ASheetMadeWithNoPagesTakesItsFirstPageLater) {
    g_log.clear();
    UiDriver driver;
    CWnd frame;
    make_frame(frame);
    CPropertySheet sheet;
    ASSERT_TRUE(sheet.Create(&frame, WS_CHILD | WS_VISIBLE | WS_DLGFRAME, 0));
    EXPECT_EQ(sheet.GetActiveIndex(), -1);
    EXPECT_EQ(sheet.GetActivePage(), nullptr);
    EXPECT_FALSE(sheet.SetActivePage(0));
    CLogPage first("First");
    sheet.AddPage(&first);
    EXPECT_EQ(g_log, (std::vector<std::string>{"First:init", "First:setactive"}));
    EXPECT_EQ(sheet.GetActivePage(), &first);
    driver.pump();
}

TEST(PropertySheetTest, AModelessPopupSheetShrinksWithoutItsButtonsAndAKeyOfAPageIsTheSheets) {
    g_log.clear();
    UiDriver driver;
    CWnd frame;
    make_frame(frame);
    CPropertySheet sheet("Settings", &frame);
    CLogPage one("One"), two("Two", 202, 400);
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    ASSERT_TRUE(sheet.Create());
    driver.pump();
    EXPECT_FALSE(GetWindowLongPtr(sheet.m_hWnd, GWL_STYLE) & WS_CHILD);
    for (int id : {IDOK, IDCANCEL, IDC_PS_APPLYNOW}) EXPECT_FALSE(visible(button(sheet, id))) << id;
    RECT tab, client;
    ::GetWindowRect(sheet.GetTabControl()->m_hWnd, &tab);
    ::MapWindowPoints(nullptr, sheet.m_hWnd, reinterpret_cast<LPPOINT>(&tab), 2);
    ::GetClientRect(sheet.m_hWnd, &client);
    EXPECT_EQ(client.bottom - tab.bottom, tab.top);  // no button row below the tabs

    // Ctrl+Tab in the page's edit: the page passes, the sheet takes it and changes pages.
    HWND edit = ::GetDlgItem(one.m_hWnd, 300);
    ::SetFocus(edit);
    driver.key_down(VK_CONTROL);
    driver.pump();
    MSG m{};
    m.hwnd = edit;
    m.message = WM_KEYDOWN;
    m.wParam = VK_TAB;
    EXPECT_FALSE(one.PreTranslateMessage(&m));  // the page passes its keys on
    EXPECT_TRUE(AfxPreTranslateMessage(&m));     // the walk reaches the sheet, which takes it
    driver.key_up(VK_CONTROL);
    driver.pump();
    EXPECT_EQ(sheet.GetActivePage(), &two);
    m.wParam = VK_F5;  // no meaning to a sheet: left to the rest of the chain
    EXPECT_FALSE(sheet.PreTranslateMessage(&m));
}

TEST(PropertySheetTest, AModalSheetDisablesItsOwnerAndAnswersOkOrCancel) {
    g_log.clear();
    UiDriver driver;
    CWnd frame;
    HWND hFrame = make_frame(frame);
    CPropertySheet sheet("Properties", &frame);
    CLogPage one("One"), two("Two");
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    driver.while_modal([&](HWND h) {
        EXPECT_EQ(h, sheet.m_hWnd);
        EXPECT_FALSE(IsWindowEnabled(hFrame));
        EXPECT_TRUE(visible(button(sheet, IDOK)));  // DoModal keeps the buttons
        driver.press_enter();
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    EXPECT_TRUE(IsWindowEnabled(hFrame));
    EXPECT_EQ(sheet.m_hWnd, nullptr);
    EXPECT_EQ(one.m_hWnd, nullptr);
    EXPECT_EQ(count("One:apply"), 1);
    EXPECT_EQ(count("Two:apply"), 0);

    g_log.clear();
    driver.while_modal([&](HWND) { driver.press_escape(); });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(count("One:reset"), 1);
    EXPECT_EQ(count("One:init"), 1);  // made again for the second sheet
}

TEST(PropertySheetTest, APageDeletedWhileItsSheetLivesIsNeverMadeAgain) {
    g_log.clear();
    UiDriver driver;
    CWnd frame;
    make_frame(frame);
    CChildSheet sheet;
    CLogPage one("One");
    auto* gone = new CLogPage("Gone");
    sheet.AddPage(&one);
    sheet.AddPage(gone);
    ASSERT_TRUE(sheet.Create(&frame, WS_CHILD | WS_VISIBLE | WS_DLGFRAME, 0));
    delete gone;  // before its window was ever made
    EXPECT_EQ(sheet.GetPage(1), nullptr);
    EXPECT_EQ(sheet.GetPageCount(), 2);
    EXPECT_FALSE(sheet.SetActivePage(1));
    EXPECT_EQ(sheet.GetActivePage(), &one);
    EXPECT_EQ(count("Gone:init"), 0);
    // And a page deleted with its window: the window goes with it.
    CLogPage* shown = new CLogPage("Shown");
    sheet.AddPage(shown);
    ASSERT_TRUE(sheet.SetActivePage(2));
    HWND w = shown->m_hWnd;
    ASSERT_TRUE(IsWindow(w));
    delete shown;
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(sheet.GetActiveIndex(), -1);
    EXPECT_TRUE(sheet.SetActivePage(0));
    // A page whose template is missing is refused, and the next window made is nobody's.
    CLogPage missing("Missing", 9999);
    sheet.AddPage(&missing);
    EXPECT_FALSE(sheet.SetActivePage(3));
    EXPECT_EQ(missing.m_hWnd, nullptr);
    EXPECT_EQ(sheet.GetActivePage(), &one);
    HWND plain = CreateWindowEx(0, "Static", "", WS_CHILD, 0, 0, 5, 5, frame.m_hWnd, nullptr, nullptr, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(plain), nullptr);
    DestroyWindow(plain);
    driver.pump();
}

}  // namespace
