// Data exchange: UpdateData with the notification lock-out, CDataExchange, the DDX_ and DDV_
// routines with their parsing in the C locale and their refusal boxes.
#include <cerrno>
#include <functional>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

#include "afx/controls.h"
#include "afx/dialog.h"
#include "afx/exception.h"
#include "afx/message_box.h"
#include "afx/resource_ids.h"
#include "ddx_parse.h"

// ---- UpdateData ----

void CWnd::DoDataExchange(CDataExchange*) {}

// Runs DoDataExchange in one direction and turns its exceptions into the result: TRUE when it came
// to its end, FALSE when a CException stopped it part way. Fields exchanged before the stop keep
// their new values, since Fail can put back no more than the last one.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    // A count and not a flag, so a nested UpdateData does not lift the lock of the outer one. The
    // destructor lowers it on each way out, exceptions included, and as the lock stands outside
    // the try block it still holds while a handler below shows its box.
    struct Lock {
        int& n;
        explicit Lock(int& count) : n(count) { ++n; }
        ~Lock() { --n; }
    } lock(m_nNotifyLock);
    try {
        DoDataExchange(&dx);
        return TRUE;
    } catch (CUserException* e) {
        e->Delete();  // the user was told already
    } catch (CException* e) {
        // Unlike a CUserException, whose box came before the throw, this one has not been shown
        // yet. It must be reported before Delete ends the object.
        e->ReportError(MB_ICONSTOP, AFX_IDP_INTERNAL_FAILURE);
        e->Delete();
    }
    return FALSE;
}

// Offers keyboard messages alone to the dialog manager. TRUE means that IsDialogMessage has
// already processed the message, so the caller must not dispatch it again.
BOOL CWnd::PreTranslateInput(LPMSG lpMsg) {
    if (lpMsg->message < WM_KEYFIRST || lpMsg->message > WM_KEYLAST) return FALSE;
    return ::IsDialogMessage(m_hWnd, lpMsg);
}

// ---- CDataExchange ----

namespace {

// What puts the member the last DDX_Text read back as it was.
struct Undo {
    // Empty when there is nothing to put back; Fail tests for that before calling it.
    std::function<void()> restore;
};

// Call it before the member is overwritten, as it copies the value held now. The member itself is
// captured by reference, so it has to outlive the exchange.
template <class T>
void remember(CDataExchange* pDX, T& member) {
    auto* undo = static_cast<Undo*>(pDX->m_pUndo);
    undo->restore = [&member, old = member] { member = old; };
}

}  // namespace

CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd), m_hWndLastControl(nullptr), m_bEditLastControl(FALSE),
      m_pUndo(new Undo) {}

CDataExchange::~CDataExchange() { delete static_cast<Undo*>(m_pUndo); }

// Starts the exchange of one control: finds it, and makes it the one that Fail and the DDV_
// routines act on. A DDV_ call therefore belongs right after the DDX_ call of its own field.
HWND CDataExchange::PrepareCtrl(int nIDC) {
    HWND h = ::GetDlgItem(AfxSafeHwnd(m_pDlgWnd), nIDC);
    if (!h) AfxThrowNotSupportedException();  // the dialog has no such control
    m_hWndLastControl = h;
    m_bEditLastControl = FALSE;
    // Drops the undo of the field before. Without this, a refusal at this control would roll back
    // a member that had already been accepted.
    static_cast<Undo*>(m_pUndo)->restore = nullptr;
    return h;
}

// The flag is set after PrepareCtrl because that call clears it.
HWND CDataExchange::PrepareEditCtrl(int nIDC) {
    HWND h = PrepareCtrl(nIDC);
    m_bEditLastControl = TRUE;
    return h;
}

// Ends the exchange by throwing, so it does not return to its caller; UpdateData catches the
// exception and gives FALSE. Example: a member holds 5, DDX_Text reads 500 into it, DDV_MinMaxInt
// refuses 500, and the restore makes it 5 again. After a failed parse there is no undo yet and the
// member was not touched.
void CDataExchange::Fail() {
    if (auto& restore = static_cast<Undo*>(m_pUndo)->restore; m_bSaveAndValidate && restore) restore();
    // The box shown before this call runs a message loop, so the control can be gone by now.
    if (m_bSaveAndValidate && m_hWndLastControl && IsWindow(m_hWndLastControl)) {
        ::SetFocus(m_hWndLastControl);
        // Selects the whole text, so that what the user types next replaces the refused entry.
        if (m_bEditLastControl) ::SendMessage(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    AfxThrowUserException();
}

namespace rwd::afx {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string window_text(HWND h) {
    int n = ::GetWindowTextLength(h);
    // One byte more than the length, for the terminating null that GetWindowText writes.
    std::string s(static_cast<size_t>(n) + 1, '\0');
    n = ::GetWindowText(h, s.data(), n + 1);
    // Cuts to the count really copied, which can be less than the length announced, and drops the
    // terminator.
    s.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return s;
}

// Made on the first call and kept for the life of the process. It makes the decimal separator a
// point whatever locale the program has set.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

// Works in long long so that one routine covers both the signed types and the full UINT range. The
// value is written on success alone; after FALSE the caller's variable is as it was.
bool parse_integer(const std::string& text, bool allow_sign, long long min, long long max, long long& value) {
    size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // Without allow_sign a plus is refused as well as a minus: "+5" fails for a UINT field.
        if (!allow_sign) return false;
        negative = text[i] == '-';
        ++i;
    }
    const size_t digits = i;
    unsigned long long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
        // Tested at each digit, so v is at most 2^40 before the next multiplication and cannot
        // wrap. Without it a long row of digits could overflow into a value that looks to be in
        // range.
        if (v > (1ULL << 40)) return false;  // far outside every type here
        ++i;
    }
    // No digit was read: the text is empty, blank or a sign alone.
    if (i == digits) return false;
    while (i < text.size() && blank(text[i])) ++i;
    // Something follows the digits. "12 3" stops at the 3 and is refused.
    if (i != text.size()) return false;
    // The limit above keeps v far inside long long, so the negation is exact. For a short,
    // "-32768" gives v = 32768 and s = -32768, which just passes the minimum.
    const long long s = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    if (s < min || s > max) return false;
    value = s;
    return true;
}

// Trailing blanks are cut here because strtod skips leading white space only, and the test on stop
// demands that nothing is left over.
bool parse_real(const std::string& text, double& value) {
    size_t end = text.size();
    while (end > 0 && blank(text[end - 1])) --end;
    const std::string t = text.substr(0, end);
    if (t.empty()) return false;
    char* stop = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const double v = strtod_l(t.c_str(), &stop, c_locale());
    // Covers, in order, no number at all, text after the number ("1.5x"), a magnitude out of
    // range, and the words "nan" and "inf", which strtod accepts.
    if (stop == t.c_str() || *stop != '\0' || errno == ERANGE || std::isnan(v) || std::isinf(v)) return false;
    value = v;
    return true;
}

// Writes text into the control unless it holds that text already (no notification, no repaint).
void set_text_if_changed(HWND h, const std::string& text) {
    if (window_text(h) != text) ::SetWindowText(h, text.c_str());
}

std::string control_text(HWND h) { return window_text(h); }

}  // namespace rwd::afx

namespace {

// The box of a refused field, then Fail.
[[noreturn]] void refuse(CDataExchange* pDX, UINT nIDPrompt, const char* first = nullptr, const char* second = nullptr) {
    // The prompt takes two, one or no inserted texts, by which of the pointers are given.
    CString prompt;
    if (second) AfxFormatString2(prompt, nIDPrompt, first, second);
    else if (first) AfxFormatString1(prompt, nIDPrompt, first);
    else prompt.LoadString(nIDPrompt);
    AfxMessageBox(prompt, MB_OK | MB_ICONEXCLAMATION, nIDPrompt);
    // The box has to come first, since Fail throws. That throw is also what keeps the noreturn
    // promise, on which the callers rely to skip their assignment.
    pDX->Fail();
}

// The limits arrive as long long, so that 4294967295 for a UINT passes through the same code as
// the negative minimum of an int.
template <class T>
void exchange_integer(CDataExchange* pDX, int nIDC, T& value, long long min, long long max, bool is_signed) {
    HWND h = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        long long v = 0;
        if (!rwd::afx::parse_integer(rwd::afx::control_text(h), is_signed, min, max, v))
            refuse(pDX, is_signed ? AFX_IDP_PARSE_INT : AFX_IDP_PARSE_UINT);
        // After the parse, so that refused text leaves nothing to undo, and before the assignment,
        // so that a DDV_ routine which refuses the number gets the old one back.
        remember(pDX, value);
        value = static_cast<T>(v);
    } else {
        rwd::afx::set_text_if_changed(h, std::to_string(static_cast<long long>(value)));
    }
}

CString format_real(double v, const char* format) {
    CString s;
    s.Format(format, v);
    return s;
}

// A combo box's text: the edit's, or for a drop-down list the selected item's.
CString combo_text(HWND h) {
    CString s;
    // The two low style bits together hold the combo box's kind, and the drop-down list is the
    // value with both set. Testing a single bit would match other kinds too.
    if ((GetWindowLongPtr(h, GWL_STYLE) & 0x3) == CBS_DROPDOWNLIST) {
        const int sel = static_cast<int>(::SendMessage(h, CB_GETCURSEL, 0, 0));
        // Without a selection the result is CB_ERR, which is negative, and the text stays empty.
        if (sel >= 0) {
            const int n = static_cast<int>(::SendMessage(h, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0));
            // CB_GETLBTEXT is given no buffer size, so the buffer must be sized from the item's
            // length, plus the terminator, beforehand.
            std::string buf(static_cast<size_t>(n < 0 ? 0 : n) + 1, '\0');
            const int got = static_cast<int>(::SendMessage(h, CB_GETLBTEXT, static_cast<WPARAM>(sel),
                                                           reinterpret_cast<LPARAM>(buf.data())));
            s = CString(buf.data(), got < 0 ? 0 : got);
        }
        return s;
    }
    std::string t = rwd::afx::control_text(h);
    return CString(t.c_str(), static_cast<int>(t.size()));
}

// The find message sets how a member is matched on loading: CB_SELECTSTRING takes the first item
// that begins with the text, CB_FINDSTRINGEXACT needs the whole text. Saving is the same for both.
void exchange_combo_string(CDataExchange* pDX, int nIDC, CString& value, UINT find_message) {
    HWND h = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        value = combo_text(h);
        return;
    }
    const bool list = (GetWindowLongPtr(h, GWL_STYLE) & 0x3) == CBS_DROPDOWNLIST;
    if (value.IsEmpty()) {
        // Every item starts with the empty text: an empty member means no item (and an empty edit),
        // not the first item, which a later save would read back in its place.
        ::SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        return;
    }
    LRESULT i;
    if (find_message == CB_SELECTSTRING) {
        // Finds and selects in one message; -1 starts the search at the top of the list. "Re"
        // would select "Red".
        i = ::SendMessage(h, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(static_cast<LPCSTR>(value)));
    } else {
        i = ::SendMessage(h, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(static_cast<LPCSTR>(value)));
        // The exact search only finds the item, so selecting it takes a second message.
        if (i != CB_ERR) ::SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    }
    // Text that matches no item can still go into the edit part. A drop-down list has none, so it
    // is left alone.
    if (i == CB_ERR && !list) rwd::afx::set_text_if_changed(h, std::string(value, static_cast<size_t>(value.GetLength())));
}

}  // namespace

// ---- DDX_Text ----

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    HWND h = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        std::string t = rwd::afx::control_text(h);
        // Keeps the old text for DDV_MaxChars, which runs after the member has been overwritten.
        remember(pDX, value);
        value = CString(t.c_str(), static_cast<int>(t.size()));
    } else {
        rwd::afx::set_text_if_changed(h, std::string(value, static_cast<size_t>(value.GetLength())));
    }
}

// long holds the platform's 32-bit range; DWORD is UINT here (the UINT form serves both).
void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
    exchange_integer(pDX, nIDC, value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), true);
}
void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value) {
    exchange_integer(pDX, nIDC, value, 0, std::numeric_limits<UINT>::max(), false);
}
void DDX_Text(CDataExchange* pDX, int nIDC, long& value) {
    exchange_integer(pDX, nIDC, value, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max(), true);
}
void DDX_Text(CDataExchange* pDX, int nIDC, BYTE& value) { exchange_integer(pDX, nIDC, value, 0, 255, false); }
void DDX_Text(CDataExchange* pDX, int nIDC, short& value) { exchange_integer(pDX, nIDC, value, -32768, 32767, true); }

void DDX_Text(CDataExchange* pDX, int nIDC, double& value) {
    HWND h = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        double v = 0;
        if (!rwd::afx::parse_real(rwd::afx::control_text(h), v)) refuse(pDX, AFX_IDP_PARSE_REAL);
        remember(pDX, value);
        value = v;
    } else {
        // Fifteen significant digits show 0.1 as 0.1; seventeen would show 0.10000000000000001.
        CString s = format_real(value, "%.15g");
        rwd::afx::set_text_if_changed(h, std::string(s, static_cast<size_t>(s.GetLength())));
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, float& value) {
    HWND h = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        double v = 0;
        // The range is tested while the number is still a double, because converting one that
        // float cannot hold is undefined. "1e39" parses as a double and is refused here.
        if (!rwd::afx::parse_real(rwd::afx::control_text(h), v) || std::fabs(v) > std::numeric_limits<float>::max())
            refuse(pDX, AFX_IDP_PARSE_REAL);
        remember(pDX, value);
        value = static_cast<float>(v);
    } else {
        // Seven digits hide the noise of the widening to double: 0.1f is 0.100000001490116 there,
        // and is shown as 0.1.
        CString s = format_real(value, "%.7g");
        rwd::afx::set_text_if_changed(h, std::string(s, static_cast<size_t>(s.GetLength())));
    }
}

// ---- buttons, combo boxes, controls ----

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
    HWND h = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        value = static_cast<int>(::SendMessage(h, BM_GETCHECK, 0, 0));
    } else {
        // The three button states are 0, 1 and 2. A member outside them, say 7, shows as
        // unchecked.
        const int v = value >= 0 && value <= 2 ? value : 0;
        ::SendMessage(h, BM_SETCHECK, static_cast<WPARAM>(v), 0);
    }
}

void DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
    HWND first = pDX->PrepareCtrl(nIDC);
    auto is_radio = [](HWND h) {
        // The style bits mean something else in controls that are not buttons, so the control is
        // also asked through WM_GETDLGCODE whether it is a radio button.
        const LONG_PTR type = GetWindowLongPtr(h, GWL_STYLE) & BS_TYPEMASK;
        return (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) && ::SendMessage(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON;
    };
    if (!is_radio(first)) AfxThrowNotSupportedException();
    // Stays -1 when the loop finds no checked button.
    if (pDX->m_bSaveAndValidate) value = -1;
    int index = 0;
    for (HWND h = first; h; h = ::GetWindow(h, GW_HWNDNEXT), ++index) {
        if (h != first && (GetWindowLongPtr(h, GWL_STYLE) & WS_GROUP)) break;  // the next group starts
        if (!is_radio(h)) continue;
        if (pDX->m_bSaveAndValidate) {
            if (::SendMessage(h, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
        } else {
            ::SendMessage(h, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
}

void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index) {
    HWND h = pDX->PrepareCtrl(nIDC);
    // No selection reads as -1, and loading -1 clears the selection, so that state survives a
    // round trip.
    if (pDX->m_bSaveAndValidate) index = static_cast<int>(::SendMessage(h, CB_GETCURSEL, 0, 0));
    else ::SendMessage(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value) { exchange_combo_string(pDX, nIDC, value, CB_SELECTSTRING); }

void DDX_CBStringExact(CDataExchange* pDX, int nIDC, CString& value) {
    exchange_combo_string(pDX, nIDC, value, CB_FINDSTRINGEXACT);
}

// The direction does not matter: the first exchange to get here ties the object to its control.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    if (rControl.m_hWnd) return;  // tied on an earlier exchange
    HWND h = pDX->PrepareCtrl(nIDC);
    if (!rControl.SubclassWindow(h)) AfxThrowNotSupportedException();  // already attached elsewhere
}

// ---- validation ----

namespace {

bool validating(CDataExchange* pDX) { return pDX->m_bSaveAndValidate; }

// Both bounds are allowed values, and nothing is checked while loading. With bounds 1 and 10, a
// value of 12 brings up the box with "1" and "10" in its text.
template <class T>
void check_range(CDataExchange* pDX, T value, T minVal, T maxVal) {
    if (!validating(pDX) || (value >= minVal && value <= maxVal)) return;
    const std::string lo = std::to_string(minVal), hi = std::to_string(maxVal);
    refuse(pDX, AFX_IDP_PARSE_INT_RANGE, lo.c_str(), hi.c_str());
}

}  // namespace

void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) { check_range(pDX, value, minVal, maxVal); }
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal) { check_range(pDX, value, minVal, maxVal); }
void DDV_MinMaxLong(CDataExchange* pDX, long value, long minVal, long maxVal) { check_range(pDX, value, minVal, maxVal); }
void DDV_MinMaxDWord(CDataExchange* pDX, DWORD value, DWORD minVal, DWORD maxVal) { check_range<UINT>(pDX, value, minVal, maxVal); }
void DDV_MinMaxByte(CDataExchange* pDX, BYTE value, BYTE minVal, BYTE maxVal) {
    check_range<int>(pDX, value, minVal, maxVal);
}

void DDV_MinMaxDouble(CDataExchange* pDX, const double& value, double minVal, double maxVal) {
    // Written as a test for being inside, so that a NaN, for which both comparisons are false, is
    // refused.
    if (!validating(pDX) || (value >= minVal && value <= maxVal)) return;
    // The box shows six significant digits, while the comparison uses the full bounds: 1234567
    // appears as 1.23457e+06.
    CString lo = format_real(minVal, "%g"), hi = format_real(maxVal, "%g");
    refuse(pDX, AFX_IDP_PARSE_REAL_RANGE, lo, hi);
}

void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars) {
    if (!pDX->m_bSaveAndValidate) {
        // While loading, the limit goes to the edit control prepared last, so this call must
        // directly follow the DDX_Text of its field.
        if (pDX->m_hWndLastControl && pDX->m_bEditLastControl)
            ::SendMessage(pDX->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(nChars), 0);
        return;
    }
    // Still needed on saving, as EM_LIMITTEXT restrains typing but not text set by the program.
    // Exactly nChars characters pass.
    if (value.GetLength() > nChars) {
        const std::string n = std::to_string(nChars);
        refuse(pDX, AFX_IDP_PARSE_STRING_SIZE, n.c_str());
    }
}
