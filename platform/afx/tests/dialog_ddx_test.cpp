// Dialogs end to end: a modal dialog whose range check refuses a value (the box owned by the
// dialog, the focus back in the field with its text selected) and then ends with the members
// filled; a case table of DDX_Text's reading and writing; the failures a dialog answers without a
// crash (a missing template or control, EndDialog in OnInitDialog, WM_QUIT in the modal loop);
// and the notification lock-out while UpdateData runs.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "test_util.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using rwd::ui::testing::ExpectedBox;
using rwd::ui::testing::UiDriver;

namespace {

// The Options dialog (template 200).
class COptionsDialog : public CDialog {
public:
    explicit COptionsDialog(CWnd* pParent) : CDialog(200, pParent) {}
    int m_nInterval = 30;
    int m_nLog = 0;
    int m_nRefresh = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, 1009, m_nInterval);
        DDV_MinMaxInt(pDX, m_nInterval, 5, 3600);
        DDX_Check(pDX, 108, m_nLog);
        DDX_Radio(pDX, 1000, m_nRefresh);
    }
};

HWND make_frame(CWnd& frame) {
    EXPECT_TRUE(frame.CreateEx(0, AfxRegisterWndClass(0, nullptr, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))),
                               "Console", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 400, nullptr, nullptr));
    return frame.m_hWnd;
}

std::pair<DWORD, DWORD> selection(HWND edit) {
    DWORD start = 0, end = 0;
    SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
}

TEST(DialogTest, AModalDialogRefusesAnOutOfRangeValueThenEndsWithTheMembersFilled) {
    UiDriver driver;
    CWnd frame;
    HWND hFrame = make_frame(frame);
    COptionsDialog dlg(&frame);
    HWND seen = nullptr;
    driver.while_modal([&](HWND h) {
        seen = h;
        EXPECT_EQ(h, dlg.m_hWnd);
        EXPECT_FALSE(IsWindowEnabled(hFrame));  // the owner is disabled while the dialog is up
        HWND edit = ::GetDlgItem(h, 1009);
        EXPECT_EQ(GetFocus(), edit);  // the first tab stop, its text ("30") selected
        EXPECT_EQ(selection(edit), (std::pair<DWORD, DWORD>{0, 2}));
        UiDriver::snapshot(h, "afx_options_dialog");
        driver.type("4");
        driver.click_control(::GetDlgItem(h, 108));
        driver.click_control(::GetDlgItem(h, 1002));
        ::SetFocus(edit);
        driver.expect_message_box(ExpectedBox{"Please enter an integer between 5 and 3600.", {}, MB_OK | MB_ICONEXCLAMATION,
                                              IDOK, {}});
        driver.press_enter();
    });
    driver.while_modal([&](HWND h) {
        HWND edit = ::GetDlgItem(h, 1009);
        EXPECT_TRUE(IsWindowVisible(h));  // still open
        EXPECT_EQ(GetFocus(), edit);      // back in the field with its whole text selected
        EXPECT_EQ(selection(edit), (std::pair<DWORD, DWORD>{0, 1}));
        EXPECT_EQ(dlg.m_nInterval, 30);   // the member was not changed
        driver.type("60");
        driver.press_enter();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_nInterval, 60);
    EXPECT_EQ(dlg.m_nLog, 1);
    EXPECT_EQ(dlg.m_nRefresh, 2);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_FALSE(IsWindow(seen));
    EXPECT_TRUE(IsWindowEnabled(hFrame));
    EXPECT_EQ(GetActiveWindow(), hFrame);  // activation went back to the owner
    rwd::ui::ServiceLog log = driver.take_service_log();
    ASSERT_EQ(log.message_boxes.size(), 1u);
    EXPECT_EQ(log.message_boxes[0].owner, seen);  // the box disabled the dialog, not the frame
}

// A page-like dialog (template 201: edits 300 and 301) whose exchange the test gives.
class CExchangeDialog : public CDialog {
public:
    std::function<void(CDataExchange*)> m_exchange;
    int m_nChanges = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        if (m_exchange) m_exchange(pDX);
    }
    void OnChange300() { ++m_nChanges; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CExchangeDialog, CDialog)
    ON_EN_CHANGE(300, OnChange300)
END_MESSAGE_MAP()

// Counts WM_SETTEXT reaching an edit.
class CCountingEdit : public CEdit {
public:
    int m_nSets = 0;

protected:
    LRESULT OnSetText(WPARAM, LPARAM) {
        ++m_nSets;
        return Default();
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CCountingEdit, CEdit)
    ON_MESSAGE(WM_SETTEXT, OnSetText)
END_MESSAGE_MAP()

struct ParseRow {
    const char* type;
    const char* text;
    bool accepted;
    double value;         // when accepted
    const char* message;  // when refused
};

// Reads row.text as row.type through DDX_Text; checks the value or the box.
void check_parse(UiDriver& driver, CExchangeDialog& dlg, const ParseRow& row) {
    const std::string what = std::string(row.type) + " \"" + row.text + "\"";
    ::SetDlgItemText(dlg.m_hWnd, 300, row.text);
    double got = -12345;
    dlg.m_exchange = [&](CDataExchange* pDX) {
        const std::string t = row.type;
        if (t == "int") { int v = -12345; DDX_Text(pDX, 300, v); got = v; }
        if (t == "UINT") { UINT v = 0; DDX_Text(pDX, 300, v); got = v; }
        if (t == "long") { long v = 0; DDX_Text(pDX, 300, v); got = static_cast<double>(v); }
        if (t == "short") { short v = 0; DDX_Text(pDX, 300, v); got = v; }
        if (t == "BYTE") { BYTE v = 0; DDX_Text(pDX, 300, v); got = v; }
        if (t == "double") { double v = 0; DDX_Text(pDX, 300, v); got = v; }
        if (t == "float") { float v = 0; DDX_Text(pDX, 300, v); got = v; }
    };
    if (!row.accepted) driver.expect_message_box(ExpectedBox{row.message, {}, {}, IDOK, {}});
    EXPECT_EQ(dlg.UpdateData(TRUE), row.accepted ? TRUE : FALSE) << what;
    if (row.accepted) { EXPECT_EQ(got, row.value) << what; }
    EXPECT_EQ(driver.pending_message_boxes(), 0u) << what;
}

const char* const kInt = "Please enter an integer.";
const char* const kUint = "Please enter a positive integer.";
const char* const kReal = "Please enter a number.";

// The real-number rows, run in the C locale and again under a user's locale with a decimal comma.
const ParseRow kRealRows[] = {
    {"double", "1e3", true, 1000, nullptr},
    {"double", "1,5", false, 0, kReal},
    {"double", " 2.5 ", true, 2.5, nullptr},
    {"double", "", false, 0, kReal},
    {"double", "1e999", false, 0, kReal},
    {"float", "0.5", true, 0.5, nullptr},
};

TEST(DataExchangeTest, TextFieldsParseInTheCLocaleOrAreRefusedWithTheirMessage) {
    UiDriver driver;
    CExchangeDialog dlg;
    CWnd frame;
    make_frame(frame);
    ASSERT_TRUE(dlg.Create(201, &frame));
    const std::vector<ParseRow> rows = {
        {"int", "", false, 0, kInt},
        {"int", " 12 ", true, 12, nullptr},
        {"int", "-0", true, 0, nullptr},
        {"int", "+7", true, 7, nullptr},
        {"int", "1x", false, 0, kInt},
        {"int", "2147483648", false, 0, kInt},
        {"int", "-2147483648", true, -2147483648.0, nullptr},
        {"UINT", "-1", false, 0, kUint},
        {"UINT", "+1", false, 0, kUint},
        {"UINT", "4294967295", true, 4294967295.0, nullptr},
        {"long", "-2147483649", false, 0, kInt},
        {"short", "40000", false, 0, kInt},
        {"short", "-32768", true, -32768, nullptr},
        {"BYTE", "256", false, 0, kUint},
        {"BYTE", "255", true, 255, nullptr},
        {"float", "1e39", false, 0, kReal},
    };
    for (const ParseRow& row : rows) check_parse(driver, dlg, row);
    for (const ParseRow& row : kRealRows) check_parse(driver, dlg, row);

    // Writing: the C locale's forms; a text equal to the control's is not set again.
    CCountingEdit edit;
    ASSERT_TRUE(edit.SubclassDlgItem(300, &dlg));
    int n = -5;
    double d = 0.1;
    dlg.m_exchange = [&](CDataExchange* pDX) { DDX_Text(pDX, 300, n); };
    EXPECT_TRUE(dlg.UpdateData(FALSE));
    EXPECT_EQ(edit.m_nSets, 1);
    EXPECT_TRUE(dlg.UpdateData(FALSE));
    EXPECT_EQ(edit.m_nSets, 1);  // unchanged: not set
    dlg.m_exchange = [&](CDataExchange* pDX) { DDX_Text(pDX, 300, d); };
    EXPECT_TRUE(dlg.UpdateData(FALSE));
    CString text;
    edit.GetWindowText(text);
    EXPECT_EQ(afx_test::str(text), "0.1");

    // DDV_MaxChars: loading limits the edit, saving refuses a longer text.
    CString s = "abc";
    dlg.m_exchange = [&](CDataExchange* pDX) {
        DDX_Text(pDX, 300, s);
        DDV_MaxChars(pDX, s, 4);
    };
    EXPECT_TRUE(dlg.UpdateData(FALSE));
    EXPECT_EQ(edit.GetLimitText(), 4u);
    edit.SetWindowText("abcdef");  // a program may still set more than the user can type
    driver.expect_message_box(ExpectedBox{"Please enter no more than 4 characters.", {}, {}, IDOK, {}});
    EXPECT_FALSE(dlg.UpdateData(TRUE));
    EXPECT_EQ(afx_test::str(s), "abc");

    // DDV_MinMaxDouble's message carries its bounds.
    double ratio = 0;
    dlg.m_exchange = [&](CDataExchange* pDX) {
        DDX_Text(pDX, 301, ratio);
        DDV_MinMaxDouble(pDX, ratio, 0.5, 2.5);
    };
    ::SetDlgItemText(dlg.m_hWnd, 301, "3");
    driver.expect_message_box(ExpectedBox{"Please enter a number between 0.5 and 2.5.", {}, {}, IDOK, {}});
    EXPECT_FALSE(dlg.UpdateData(TRUE));
    EXPECT_EQ(GetFocus(), ::GetDlgItem(dlg.m_hWnd, 301));

    // A control the exchange names but the dialog lacks, and a radio exchange on an edit: reported
    // once each, FALSE.
    int v = 0;
    dlg.m_exchange = [&](CDataExchange* pDX) { DDX_Text(pDX, 999, v); };
    driver.expect_message_box(ExpectedBox{"The operation is not supported.", {}, {}, IDOK, {}});
    EXPECT_FALSE(dlg.UpdateData(TRUE));
    dlg.m_exchange = [&](CDataExchange* pDX) { DDX_Radio(pDX, 300, v); };
    driver.expect_message_box(ExpectedBox{"The operation is not supported.", {}, {}, IDOK, {}});
    EXPECT_FALSE(dlg.UpdateData(FALSE));
    EXPECT_EQ(driver.pending_message_boxes(), 0u);
}

// A user's locale whose decimal point is a comma changes nothing: reading and writing stay in the C
// locale. The locale is made in the build tree (LOCPATH); only a machine that cannot make it skips.
TEST(DataExchangeTest, RealNumbersStayInTheCLocaleUnderACommaLocale) {
    const char* old_path = std::getenv("LOCPATH");
    const std::string saved = old_path ? old_path : "";
    setenv("LOCPATH", RWD_TEST_LOCALES, 1);
    const bool have = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (old_path) setenv("LOCPATH", saved.c_str(), 1);
    else unsetenv("LOCPATH");
    if (!have) GTEST_SKIP() << "the locale de_DE.UTF-8 could not be made in " << RWD_TEST_LOCALES
                            << " (localedef and the package 'locales' are needed)";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    {
        UiDriver driver;
        CExchangeDialog dlg;
        CWnd frame;
        make_frame(frame);
        ASSERT_TRUE(dlg.Create(201, &frame));
        for (const ParseRow& row : kRealRows) check_parse(driver, dlg, row);
        double half = 0.5;
        float third = 0.25f;
        dlg.m_exchange = [&](CDataExchange* pDX) { DDX_Text(pDX, 300, half); };
        EXPECT_TRUE(dlg.UpdateData(FALSE));
        CString text;
        dlg.GetDlgItemText(300, text);
        EXPECT_EQ(afx_test::str(text), "0.5");
        dlg.m_exchange = [&](CDataExchange* pDX) { DDX_Text(pDX, 300, third); };
        EXPECT_TRUE(dlg.UpdateData(FALSE));
        dlg.GetDlgItemText(300, text);
        EXPECT_EQ(afx_test::str(text), "0.25");
    }
    std::setlocale(LC_NUMERIC, "C");
}

TEST(DataExchangeTest, NotificationsAreHeldBackWhileUpdateDataRuns) {
    UiDriver driver;
    CWnd frame;
    make_frame(frame);
    CExchangeDialog dlg;
    ASSERT_TRUE(dlg.Create(201, &frame));
    CString value = "first";
    dlg.m_exchange = [&](CDataExchange* pDX) { DDX_Text(pDX, 300, value); };
    EXPECT_TRUE(dlg.UpdateData(FALSE));
    EXPECT_EQ(dlg.m_nChanges, 0);  // a new text written by the exchange: no EN_CHANGE delivered
    driver.type_into(::GetDlgItem(dlg.m_hWnd, 300), "xy");
    EXPECT_EQ(dlg.m_nChanges, 2);  // typing delivers them
    EXPECT_TRUE(dlg.UpdateData(TRUE));
    CString typed;
    dlg.GetDlgItemText(300, typed);
    EXPECT_EQ(afx_test::str(value), afx_test::str(typed));
    EXPECT_EQ(value.GetLength(), 7);
}

// An edit with its up-down control (template 220) whose delta handler writes the controls.
class CSpinDialog : public CDialog {
public:
    CSpinDialog() : CDialog(220) {}
    CString m_strValue = "0";
    int m_nValue = 0;
    int m_nChanges = 0;
    int m_nDeltas = 0;
    CSpinButtonCtrl m_spin;
    CEdit m_edit;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, 501, m_spin);
        DDX_Control(pDX, 500, m_edit);
        DDX_Text(pDX, 500, m_strValue);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        m_spin.SetRange(-32767, 32767);
        return TRUE;
    }
    void OnChange() { ++m_nChanges; }
    void OnDelta(NMHDR* pNMHDR, LRESULT* pResult) {
        ++m_nDeltas;
        auto* ud = reinterpret_cast<NMUPDOWN*>(pNMHDR);
        m_nValue += ud->iDelta;
        m_strValue.Format("%d", m_nValue);
        UpdateData(FALSE);  // writes the edit: its EN_CHANGE is held back
        *pResult = 1;       // the up-down keeps its own position
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSpinDialog, CDialog)
    ON_EN_CHANGE(500, OnChange)
    ON_NOTIFY(UDN_DELTAPOS, 501, OnDelta)
END_MESSAGE_MAP()

TEST(DataExchangeTest, ASpinHandlerThatWritesTheControlsDoesNotReachTheEditHandler) {
    UiDriver driver;
    CSpinDialog dlg;
    ASSERT_TRUE(dlg.Create(220, nullptr));
    EXPECT_NE(CWnd::FromHandlePermanent(::GetDlgItem(dlg.m_hWnd, 501)), nullptr);  // DDX_Control tied it
    EXPECT_EQ(&dlg.m_spin, CWnd::FromHandlePermanent(::GetDlgItem(dlg.m_hWnd, 501)));
    ASSERT_TRUE(driver.spin(dlg.m_spin, +1, 0));
    EXPECT_GE(dlg.m_nDeltas, 1);
    EXPECT_EQ(dlg.m_nChanges, 0);
    CString text;
    dlg.m_edit.GetWindowText(text);
    EXPECT_EQ(afx_test::str(text), std::to_string(dlg.m_nValue));
    EXPECT_NE(dlg.m_nValue, 0);
}

// ---- failures a dialog answers ----

class CEndingDialog : public CDialog {
public:
    explicit CEndingDialog(UINT id) : CDialog(id) {}
    bool m_bShown = false;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        EndDialog(IDCANCEL);  // before the dialog is ever shown
        return TRUE;
    }
    void OnShowWindow(BOOL bShow, UINT) {
        if (bShow) m_bShown = true;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CEndingDialog, CDialog)
    ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

TEST(DialogTest, MissingTemplatesEarlyEndsAndQuitAreAnsweredWithoutAWindowLeft) {
    UiDriver driver;
    CWnd frame;
    HWND hFrame = make_frame(frame);

    CDialog missing(4242, &frame);
    EXPECT_EQ(missing.DoModal(), -1);
    EXPECT_TRUE(IsWindowEnabled(hFrame));
    EXPECT_EQ(missing.m_hWnd, nullptr);

    CEndingDialog early(200);
    early.m_pParentWnd = &frame;
    EXPECT_EQ(early.DoModal(), IDCANCEL);
    EXPECT_FALSE(early.m_bShown);
    EXPECT_TRUE(IsWindowEnabled(hFrame));

    CDialog quitting(200, &frame);
    driver.while_modal([&](HWND) { PostQuitMessage(3); });
    EXPECT_EQ(quitting.DoModal(), -1);
    EXPECT_TRUE(IsWindowEnabled(hFrame));
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // posted again for the outer loop
    EXPECT_EQ(m.wParam, 3u);
}

TEST(DialogTest, AModelessDialogShownModallyTwiceKeepsItsControlsAndItsOwnerComesBack) {
    UiDriver driver;
    CWnd frame;
    HWND hFrame = make_frame(frame);
    CDialog dlg;
    EXPECT_EQ(dlg.RunModal(), -1);  // no window yet
    ASSERT_TRUE(dlg.Create(200, &frame));
    EXPECT_FALSE(IsWindowVisible(dlg.m_hWnd));
    driver.while_modal([&](HWND h) {
        EXPECT_EQ(h, dlg.m_hWnd);
        EXPECT_FALSE(IsWindowEnabled(hFrame));
        EXPECT_TRUE(driver.type_into(GetDlgItem(h, 1009), "42"));
        EXPECT_TRUE(driver.click_control(GetDlgItem(h, 108)));
        EXPECT_TRUE(driver.click_control(GetDlgItem(h, IDOK)));  // EndDialog from the handler
    });
    EXPECT_EQ(dlg.RunModal(), IDOK);
    EXPECT_TRUE(IsWindow(dlg.m_hWnd));
    EXPECT_FALSE(IsWindowVisible(dlg.m_hWnd));
    EXPECT_TRUE(IsWindowEnabled(hFrame));
    driver.while_modal([&](HWND h) {
        char text[16] = {};
        GetDlgItemText(h, 1009, text, sizeof text);
        EXPECT_STREQ(text, "42");
        EXPECT_EQ(IsDlgButtonChecked(h, 108), static_cast<UINT>(BST_CHECKED));
        EXPECT_TRUE(driver.click_control(GetDlgItem(h, IDCANCEL)));
    });
    EXPECT_EQ(dlg.RunModal(), IDCANCEL);
    EXPECT_TRUE(IsWindow(dlg.m_hWnd));
    EXPECT_TRUE(IsWindowEnabled(hFrame));
    dlg.DestroyWindow();
}

}  // namespace

namespace {

// A dialog that may place itself in OnInitDialog; what it saw when it was shown.
class CPlacedDialog : public CDialog {
public:
    CPlacedDialog(CWnd* pParent, std::optional<POINT> at) : CDialog(200, pParent), m_at(at) {}
    std::optional<POINT> m_at;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        if (m_at) SetWindowPos(nullptr, m_at->x, m_at->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        return TRUE;
    }
};

}  // namespace

TEST(DialogTest, AModalDialogOpensCentredOverItsOwnerUnlessItPlacedItself) {
    UiDriver driver;
    CWnd frame;
    HWND hFrame = make_frame(frame);
    const struct {
        const char* what;
        RECT owner;
        std::optional<POINT> placed;
        bool centred;  // else: at `placed`, or kept on the screen
    } cases[] = {
        {"an owner in the middle", RECT{200, 150, 700, 550}, std::nullopt, true},
        {"an owner at the top-left", RECT{0, 0, 500, 400}, std::nullopt, true},
        {"a dialog that placed itself stays", RECT{200, 150, 700, 550}, POINT{10, 20}, false},
        {"an owner mostly off the screen: kept on it", RECT{900, 700, 1400, 1100}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        ::SetWindowPos(hFrame, nullptr, c.owner.left, c.owner.top, c.owner.right - c.owner.left, c.owner.bottom - c.owner.top,
                       SWP_NOZORDER);
        CPlacedDialog dlg(&frame, c.placed);
        RECT r{};
        driver.while_modal([&](HWND d) {
            ::GetWindowRect(d, &r);
            driver.press_escape();
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << c.what;
        const int w = r.right - r.left, h = r.bottom - r.top;
        if (c.centred) {
            EXPECT_EQ(r.left, c.owner.left + (c.owner.right - c.owner.left - w) / 2) << c.what;
            EXPECT_EQ(r.top, c.owner.top + (c.owner.bottom - c.owner.top - h) / 2) << c.what;
        } else if (c.placed) {
            EXPECT_EQ(r.left, c.placed->x) << c.what;
            EXPECT_EQ(r.top, c.placed->y) << c.what;
        } else {
            EXPECT_EQ(r.right, 1024) << c.what;
            EXPECT_EQ(r.bottom, 768) << c.what;
        }
    }
}
