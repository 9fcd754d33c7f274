// The sensor settings page.
#include <cstdlib>
#include <string>

#include "afx/dialog.h"
#include "kdxcore/kdxcore_defs.h"
#include "kdxfw/kdx_framework_ids.h"
#include "kdxfw/kdx_ole_control.h"
#include "kdxfw/kdx_pages.h"
#include "kdxfw/kdx_settings_pages.h"
#include "kdxfw/kdx_util.h"
#include "page_helpers.h"
#include "ui/services.h"

namespace {

using kdxfw::is_unsupported;
using kdxfw::load_string;

// Per row (UC, UNC, LNC, LC): the controls' ids, the label string and the threshold's attribute id.
struct RowIds {
    int label, edit, spin, units;
    UINT text;
    int attribute;
};
// The table is indexed by Row, so its lines must stand in the order UC, UNC, LNC, LC; by_row in
// InitPage and the entries in ThresholdsCorrectlyEntered follow the same order.
constexpr RowIds kRowIds[CKdxSensorSettingsPropertyPage::kRows] = {
    {IDC_KDX_SET_UC_LABEL, IDC_KDX_SET_UC_EDIT, IDC_KDX_SET_UC_SPIN, IDC_KDX_SET_UC_UNITS, IDS_KDX_UPPER_CRITICAL, 15},
    {IDC_KDX_SET_UNC_LABEL, IDC_KDX_SET_UNC_EDIT, IDC_KDX_SET_UNC_SPIN, IDC_KDX_SET_UNC_UNITS, IDS_KDX_UPPER_NONCRITICAL, 13},
    {IDC_KDX_SET_LNC_LABEL, IDC_KDX_SET_LNC_EDIT, IDC_KDX_SET_LNC_SPIN, IDC_KDX_SET_LNC_UNITS, IDS_KDX_LOWER_NONCRITICAL, 12},
    {IDC_KDX_SET_LC_LABEL, IDC_KDX_SET_LC_EDIT, IDC_KDX_SET_LC_SPIN, IDC_KDX_SET_LC_UNITS, IDS_KDX_LOWER_CRITICAL, 14},
};
// The order of the write: UNC, LNC, UC, LC.
constexpr CKdxSensorSettingsPropertyPage::Row kWriteOrder[] = {
    CKdxSensorSettingsPropertyPage::UNC, CKdxSensorSettingsPropertyPage::LNC, CKdxSensorSettingsPropertyPage::UC,
    CKdxSensorSettingsPropertyPage::LC};

// The decimal value at the start of a text in the C locale (0 when there is none).
double leading_decimal(const CString& text) {
    const char* s = text;
    char* end = nullptr;
    const double v = std::strtod(s, &end);
    // Text after the number is ignored and "-" or an empty text counts as 0, so the spin can start
    // from an empty field. Where that matters, CompleteNumber has to check the text first.
    return end == s ? 0.0 : v;
}

// After Apply, unless the sheet closes: the page is filled again 2.5 s later when it is active.
void refresh_after_apply(CKdxPropertyPage* page) {
    CKdxPropertySheet* sheet = page->m_pControl ? page->m_pControl->m_pPropertySheet : nullptr;
    if (!sheet || sheet->m_bClosing) return;
    // Clearing this flag is what lets Refresh read again, since it returns at once for an
    // initialised page. The pending flag lets SetPageModified call the re-read off when the user
    // edits during the wait.
    page->m_bInitialized = false;
    page->m_bRereadPending = true;
    // An inactive page needs no timer here: OnSetActive starts the first-fill timer, and the
    // cleared flag makes that one read again.
    if (sheet->GetActivePage() == page)
        page->m_nRefreshTimer = page->SetTimer(KDX_TIMER_REFRESH, KDX_APPLY_REFRESH_DELAY_MS);
}

}  // namespace

namespace kdxfw {

void page_box(CWnd* page, UINT text, UINT icon) {
    ::MessageBox(page->m_hWnd, load_string(text), load_string(IDS_KDX_CAPTION), MB_OK | icon);
}

// Writes ids and texts through the core for the control's path; a failure goes to the service log.
HRESULT write_attributes(CKdxOleControl* control, int* ids, CStringArray& texts) {
    // The path is taken from the control, so a null control has to be turned away before the
    // longer overload is called.
    return control ? write_attributes(control, control->m_strDmiPath, ids, texts) : E_FAIL;
}

HRESULT write_attributes(CKdxOleControl* control, const CString& target, int* ids, CStringArray& texts) {
    // Nothing to write counts as success, even without a control or core. Otherwise ids must hold
    // at least as many entries as texts, because the size of texts sets the length of both arrays.
    if (texts.GetSize() == 0) return S_OK;
    if (!control || !control->m_pKdxCore) return E_FAIL;
    // This is the result when either array cannot be built: the call is then skipped and the code
    // falls through to the shared clean-up and the log note.
    HRESULT hr = E_OUTOFMEMORY;
    VARIANT key, values;
    VariantInit(&key);
    VariantInit(&values);
    if (CKdxUtil::CreateSafeArray(ids, static_cast<int>(texts.GetSize()), &key) &&
        CKdxUtil::CreateSafeArray(texts, &values)) {
        // The path string is owned here and freed after the call, whether or not the call
        // succeeds.
        BSTR path = target.AllocSysString();
        hr = control->m_pKdxCore->SetAttributes(path, key, values);
        SysFreeString(path);
    }
    // Both variants were initialised at the top, so clearing them is valid even when the second
    // array was never built.
    VariantClear(&key);
    VariantClear(&values);
    if (FAILED(hr)) {
        CString note;
        note.Format("KdxSharedResource: SetAttributes(%s) = 0x%08X", static_cast<LPCSTR>(target),
                    static_cast<unsigned>(hr));
        rwd::ui::log_service_note(static_cast<LPCSTR>(note));
    }
    return hr;
}

SettingsStatus::~SettingsStatus() {
    // The pages destroy their window in their own destructor, which runs before the destructors of
    // their members, so the picture control is gone by the time its image is deleted.
    if (bitmap) ::DeleteObject(bitmap);
}

// Both settings pages call this from their DoDataExchange, so both dialog templates need all of
// these control ids.
void SettingsStatus::Exchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_KDX_SET_PICTURE, picture);
    DDX_Text(pDX, IDC_KDX_SET_STATUS_LABEL, statusLabel);
    DDX_Text(pDX, IDC_KDX_SET_STATUS_TEXT, statusText);
    DDX_Text(pDX, IDC_KDX_SET_VALUE_LABEL, valueLabel);
    DDX_Text(pDX, IDC_KDX_SET_VALUE_TEXT, valueText);
    DDX_Text(pDX, IDC_KDX_SET_CRITICAL_LABEL, criticalLabel);
    DDX_Text(pDX, IDC_KDX_SET_CRITICAL_COUNT, criticalCount);
    DDX_Text(pDX, IDC_KDX_SET_NONCRITICAL_LABEL, nonCriticalLabel);
    DDX_Text(pDX, IDC_KDX_SET_NONCRITICAL_COUNT, nonCriticalCount);
}

// This fills the members only; the labels appear with the caller's next UpdateData(FALSE).
void SettingsStatus::LoadLabels() {
    statusLabel.LoadString(IDS_KDX_CURRENT_STATUS);
    valueLabel.LoadString(IDS_KDX_CURRENT_VALUE);
    nonCriticalLabel.LoadString(IDS_KDX_NONCRITICAL_COUNT);
    criticalLabel.LoadString(IDS_KDX_CRITICAL_COUNT);
}

// The texts go into members and wait for the caller's UpdateData(FALSE), while the image is set on
// the control at once. The three counts are named after their attribute ids and come in the order
// 54, 56, 55.
void SettingsStatus::Show(const CString& units, const CString& status, const CString& level, const CString& reading,
                          const CString& count54, const CString& count56, const CString& count55) {
    const CString unsupported = load_string(IDS_KDX_UNSUPPORTED);
    // The unit is added only to a real reading: "42" with unit "C" becomes "42 C", while the
    // unsupported marker is replaced by the word alone.
    valueText = is_unsupported(reading) ? unsupported : reading + " " + units;
    CStringArray five;
    five.Add(status);
    five.Add(level);
    five.Add(count54);
    five.Add(count56);
    five.Add(count55);
    StatusView view;
    // The array holds exactly five values in the order status_view expects, so the view is filled
    // in every case and the result needs no test.
    status_view(five, unsupported, &view);
    statusText = view.status;
    criticalCount = view.critical;
    nonCriticalCount = view.noncritical;
    if (picture.m_hWnd && view.bitmap != bitmapId) {
        CBitmap b;
        if (b.LoadBitmap(view.bitmap)) {
            // Set first, then delete what was handed back: the static never draws a deleted handle.
            HBITMAP fresh = static_cast<HBITMAP>(b.Detach());
            HBITMAP previous = picture.SetBitmap(fresh);
            if (previous && previous != fresh) ::DeleteObject(previous);
            // The handle was detached from the local CBitmap and is now owned by this object,
            // until the next change of image or the destructor.
            bitmap = fresh;
            bitmapId = view.bitmap;
        }
    }
}

}  // namespace kdxfw

// InitPage loads the thresholds and limits, typing and the spins change the texts and mark the
// page modified, and OnApply checks, writes and reads back. Whether a threshold is supported is
// kept nowhere but in the enabled state of its row.
IMPLEMENT_DYNCREATE(CKdxSensorSettingsPropertyPage, CKdxPropertyPage)

BEGIN_MESSAGE_MAP(CKdxSensorSettingsPropertyPage, CKdxPropertyPage)
    ON_NOTIFY(UDN_DELTAPOS, IDC_KDX_SET_LC_SPIN, OnDeltaposLowerCritical)
    ON_NOTIFY(UDN_DELTAPOS, IDC_KDX_SET_LNC_SPIN, OnDeltaposLowerNonCritical)
    ON_NOTIFY(UDN_DELTAPOS, IDC_KDX_SET_UC_SPIN, OnDeltaposUpperCritical)
    ON_NOTIFY(UDN_DELTAPOS, IDC_KDX_SET_UNC_SPIN, OnDeltaposUpperNonCritical)
    ON_EN_CHANGE(IDC_KDX_SET_LC_EDIT, OnChangeLowerCritical)
    ON_EN_CHANGE(IDC_KDX_SET_LNC_EDIT, OnChangeLowerNonCritical)
    ON_EN_CHANGE(IDC_KDX_SET_UC_EDIT, OnChangeUpperCritical)
    ON_EN_CHANGE(IDC_KDX_SET_UNC_EDIT, OnChangeUpperNonCritical)
END_MESSAGE_MAP()

CKdxSensorSettingsPropertyPage::CKdxSensorSettingsPropertyPage() : CKdxPropertyPage(IDD_KDX_SENSOR_SETTINGS) {
    m_nHelpContext = IDD_KDX_SENSOR_SETTINGS;
    m_strTitle.LoadString(IDS_KDX_SENSOR_SETTINGS_TITLE);
    UseTitle();
    // These are the limits until InitPage receives supported ones. They are kept as texts, like
    // the server's answers, and turned into numbers when the thresholds are checked.
    m_strMin.Format("%.2f", -2147483648.0);
    m_strMax.Format("%.2f", 2147483648.0);
}

CKdxSensorSettingsPropertyPage::~CKdxSensorSettingsPropertyPage() {
    // The window must go before m_status is destroyed, because that deletes the image the picture
    // control shows.
    if (m_hWnd) DestroyWindow();
}

void CKdxSensorSettingsPropertyPage::DoDataExchange(CDataExchange* pDX) {
    CKdxPropertyPage::DoDataExchange(pDX);
    // The controls of all four rows are bound before their texts are exchanged. An exchange always
    // moves the whole page, so a spin click on one row also takes in what was typed in the others.
    for (int r = 0; r < kRows; ++r) {
        DDX_Control(pDX, kRowIds[r].units, m_ctlUnits[r]);
        DDX_Control(pDX, kRowIds[r].label, m_ctlLabel[r]);
        DDX_Control(pDX, kRowIds[r].edit, m_ctlEdit[r]);
        DDX_Control(pDX, kRowIds[r].spin, m_ctlSpin[r]);
    }
    DDX_Control(pDX, IDC_KDX_SET_GROUP, m_ctlGroup);
    m_status.Exchange(pDX);
    for (int r = 0; r < kRows; ++r) {
        DDX_Text(pDX, kRowIds[r].label, m_strLabel[r]);
        DDX_Text(pDX, kRowIds[r].edit, m_strThreshold[r]);
        DDX_Text(pDX, kRowIds[r].units, m_strUnits[r]);
    }
}

BOOL CKdxSensorSettingsPropertyPage::OnInitDialog() {
    CKdxPropertyPage::OnInitDialog();
    m_ctlGroup.SetWindowText(load_string(IDS_KDX_THRESHOLDS));
    m_status.LoadLabels();
    // The pairs are seconds held and step size: the step is 1 at first, 3 after three seconds, 5
    // after five and 10 after ten. It reaches OnDeltapos as iDelta.
    UDACCEL accel[] = {{0, 1}, {3, 3}, {5, 5}, {10, 10}};
    for (int r = 0; r < kRows; ++r) {
        m_strLabel[r].LoadString(kRowIds[r].text);
        // The range applies to the spin's own position, which OnDeltapos keeps from moving, and so
        // it does not limit the threshold.
        m_ctlSpin[r].SetRange(-32767, 32767);
        m_ctlSpin[r].SetAccel(4, accel);
    }
    UpdateData(FALSE);
    return TRUE;
}

void CKdxSensorSettingsPropertyPage::InitPage() {
    // The answers are used by position: v[0] units, v[1] status, v[2] level, v[3] reading, v[4] to
    // v[6] the counts, v[7] the upper limit, v[8] the lower limit, v[9] to v[12] the thresholds. A
    // new id in the middle shifts all that follow, and the count of 13 stands in two more places.
    int ids[] = {25, 4, 5, 6, 54, 56, 55, 10, 11, 13, 12, 15, 14};
    CStringArray v;
    kdxfw::read_attributes(m_pControl, ids, 13, &v);
    // A failed read leaves the array empty, and the page then keeps its texts, limits and modified
    // flag.
    if (v.GetSize() != 13) return;
    for (int r = 0; r < kRows; ++r) m_strUnits[r] = v[0];
    m_status.Show(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    // An unsupported limit leaves the earlier one in force; taken over, the marker would be read
    // as a real limit of -2147483648.
    if (!is_unsupported(v[7])) m_strMax = v[7];
    if (!is_unsupported(v[8])) m_strMin = v[8];
    // The thresholds by their ids: UNC 13, LNC 12, UC 15, LC 14 (values 9 to 12).
    const CString* by_row[kRows] = {&v[11], &v[9], &v[10], &v[12]};
    for (int r = 0; r < kRows; ++r) {
        const bool supported = !is_unsupported(*by_row[r]);
        // An unsupported threshold shows an empty text in a disabled row. The enabled state of the
        // edit field is read back by ThresholdsCorrectlyEntered and OnApply to leave such rows
        // out.
        m_strThreshold[r] = supported ? *by_row[r] : CString();
        m_ctlUnits[r].EnableWindow(supported);
        m_ctlLabel[r].EnableWindow(supported);
        m_ctlEdit[r].EnableWindow(supported);
        m_ctlSpin[r].EnableWindow(supported);
    }
    m_bModified = false;
    SetPageModified(false);
    UpdateData(FALSE);
}

void CKdxSensorSettingsPropertyPage::OnDeltapos(Row row, NMHDR* pNMHDR, LRESULT* pResult) {
    const auto* ud = reinterpret_cast<NMUPDOWN*>(pNMHDR);
    // Text typed since the last exchange has to be fetched first, or the step would start from an
    // old value and overwrite it.
    UpdateData(TRUE);
    // With "12.50" in the field, an iDelta of 3 and a step of 0.5 the result is "14.00". The
    // limits are not applied here but when the changes are applied.
    const double value = leading_decimal(m_strThreshold[row]) + ud->iDelta * static_cast<double>(m_fStep);
    m_strThreshold[row].Format("%.2f", value);
    UpdateData(FALSE);
    *pResult = 1;  // the spin keeps its own position
    m_bModified = true;
    SetPageModified(true);
}

void CKdxSensorSettingsPropertyPage::OnChange(Row row) {
    m_bModified = true;
    SetPageModified(true);
    // The member still holds the last accepted text at this point; the exchange below overwrites
    // it, so the copy must be taken first.
    const CString previous = m_strThreshold[row];
    UpdateData(TRUE);
    if (InvalidFloat(m_strThreshold[row])) {
        // The refused character is taken back and the caret stays where it was before it, so that
        // typing goes on at the same place.
        int start = 0, end = 0;
        m_ctlEdit[row].GetSel(start, end);
        m_strThreshold[row] = previous;
        UpdateData(FALSE);
        // When "x" is typed after "12" the caret stands at 3 behind "12x" and goes back to 2
        // behind the restored "12". At position 0 it stays there.
        const int caret = start > 0 ? start - 1 : 0;
        m_ctlEdit[row].SetSel(caret, caret);
    }
}

// This runs while the user is typing, so unfinished texts such as "", "-" and "." must pass;
// CompleteNumber refuses them at Apply. Turned away are a minus after the first place ("1-2"), a
// second point ("1.2.3") and any other character, including blanks and the "e" of an exponent.
BOOL CKdxSensorSettingsPropertyPage::InvalidFloat(const CString& text) {
    const std::string s = static_cast<LPCSTR>(text);
    int points = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '-' && i != 0) return TRUE;
        if (c == '.' && ++points > 1) return TRUE;
        if (std::string("-.0123456789").find(c) == std::string::npos) return TRUE;
    }
    return FALSE;
}

bool CKdxSensorSettingsPropertyPage::CompleteNumber(const CString& text) {
    const std::string s = static_cast<LPCSTR>(text);
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    int digits = 0, points = 0;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') ++digits;
        else if (s[i] == '.' && ++points == 1) continue;
        else return false;
    }
    // At least one digit is required: "-5", ".5" and "5." are complete, while "", "-" and "-." are
    // not.
    return digits > 0;
}

// All enabled rows must hold complete numbers within the limits and stand in the right order to
// each other. Mind the parameters: lc comes before lnc, while the entries below follow the Row
// order.
BOOL CKdxSensorSettingsPropertyPage::ThresholdsCorrectlyEntered(const CString& uc, const CString& unc,
                                                               const CString& lc, const CString& lnc) {
    const double min = leading_decimal(m_strMin), max = leading_decimal(m_strMax);
    struct Entry {
        bool on;
        const CString* text;
        double value;
    };
    // A disabled row takes no part in any check, since its text is empty and would fail as
    // incomplete.
    Entry e[kRows] = {{m_ctlEdit[UC].IsWindowEnabled() != FALSE, &uc, 0},
                      {m_ctlEdit[UNC].IsWindowEnabled() != FALSE, &unc, 0},
                      {m_ctlEdit[LNC].IsWindowEnabled() != FALSE, &lnc, 0},
                      {m_ctlEdit[LC].IsWindowEnabled() != FALSE, &lc, 0}};
    for (Entry& x : e) {
        if (!x.on) continue;
        // Completeness is tested before the conversion, because leading_decimal would turn an
        // empty text into a plausible 0.
        if (!CompleteNumber(*x.text)) return FALSE;
        x.value = leading_decimal(*x.text);
        if (x.value < min || x.value > max) return FALSE;
    }
    // Two thresholds on the same side may be equal, but each lower one must be strictly below each
    // upper one. LC 10, LNC 10, UNC 70, UC 80 passes; LNC 70 with UNC 70 does not.
    if (e[LC].on && e[LNC].on && e[LC].value > e[LNC].value) return FALSE;
    if (e[UNC].on && e[UC].on && e[UNC].value > e[UC].value) return FALSE;
    for (Row low : {LC, LNC})
        for (Row high : {UNC, UC})
            if (e[low].on && e[high].on && !(e[low].value < e[high].value)) return FALSE;
    return TRUE;
}

BOOL CKdxSensorSettingsPropertyPage::OnApply() {
    if (!m_bModified) return CKdxPropertyPage::OnApply();
    UpdateData(TRUE);
    if (!ThresholdsCorrectlyEntered(m_strThreshold[UC], m_strThreshold[UNC], m_strThreshold[LC], m_strThreshold[LNC])) {
        kdxfw::page_box(this, IDS_KDX_THRESHOLD_RULE, MB_ICONERROR);
        // The modified flag stays set on this path, and by it the sheet knows that the page
        // refused and keeps Apply enabled.
        return FALSE;
    }
    // Only the thresholds the instrumentation supports (their rows enabled) are written, each with
    // its own id: an empty text would be written as the conversion of 0.
    int ids[kRows];
    CStringArray texts;
    for (Row r : kWriteOrder) {
        if (!m_ctlEdit[r].IsWindowEnabled()) continue;
        // The number of texts so far is the next free index, so ids and texts stay paired without
        // gaps. With LNC disabled the ids are 13, 15, 14. The line must come before the Add, which
        // raises the count.
        ids[texts.GetSize()] = kRowIds[r].attribute;
        texts.Add(m_strThreshold[r]);
    }
    const HRESULT hr = kdxfw::write_attributes(m_pControl, ids, texts);
    m_bModified = false;
    if (SUCCEEDED(hr)) {
        // The server may keep a threshold only rounded (to its own resolution): the page shows at once
        // what it kept, so that the confirmation never stands beside a value the server does not hold.
        InitPage();
        kdxfw::page_box(this, IDS_KDX_SETTINGS_APPLIED, MB_ICONINFORMATION);
    }
    const BOOL result = CKdxPropertyPage::OnApply();
    // The message box above blocks until it is closed, so the delay before the second read starts
    // only then. The call also has to follow InitPage and the base call, as it marks the page for
    // reading again.
    refresh_after_apply(this);
    return result;
}

// ---- Fan sensor settings page ---------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CKdxFanSensorSettingsPropertyPage, CKdxPropertyPage)

BEGIN_MESSAGE_MAP(CKdxFanSensorSettingsPropertyPage, CKdxPropertyPage)
    ON_NOTIFY(UDN_DELTAPOS, IDC_KDX_SET_LC_SPIN, OnDeltaposLowerCritical)
    ON_EN_CHANGE(IDC_KDX_SET_LC_EDIT, OnChangeLowerCritical)
END_MESSAGE_MAP()

CKdxFanSensorSettingsPropertyPage::CKdxFanSensorSettingsPropertyPage()
    : CKdxPropertyPage(IDD_KDX_FAN_SENSOR_SETTINGS) {
    m_nHelpContext = IDD_KDX_SENSOR_SETTINGS;  // the sensor settings page's help topic
    m_strTitle.LoadString(IDS_KDX_SENSOR_SETTINGS_TITLE);
    UseTitle();
}

CKdxFanSensorSettingsPropertyPage::~CKdxFanSensorSettingsPropertyPage() {
    // As on the other settings page, the window goes before m_status deletes the image it shows.
    if (m_hWnd) DestroyWindow();
}

void CKdxFanSensorSettingsPropertyPage::DoDataExchange(CDataExchange* pDX) {
    CKdxPropertyPage::DoDataExchange(pDX);
    // This page has a single threshold row and uses the control ids of the other page's lower
    // critical row.
    DDX_Control(pDX, IDC_KDX_SET_LC_UNITS, m_ctlUnits);
    DDX_Control(pDX, IDC_KDX_SET_LC_LABEL, m_ctlLabel);
    DDX_Control(pDX, IDC_KDX_SET_LC_EDIT, m_ctlEdit);
    DDX_Control(pDX, IDC_KDX_SET_GROUP, m_ctlGroup);
    DDX_Control(pDX, IDC_KDX_SET_LC_SPIN, m_ctlSpin);
    m_status.Exchange(pDX);
    DDX_Text(pDX, IDC_KDX_SET_LC_LABEL, m_strLabel);
    DDX_Text(pDX, IDC_KDX_SET_LC_EDIT, m_strThreshold);
    DDX_Text(pDX, IDC_KDX_SET_LC_UNITS, m_strUnits);
}

BOOL CKdxFanSensorSettingsPropertyPage::OnInitDialog() {
    CKdxPropertyPage::OnInitDialog();
    m_ctlGroup.SetWindowText(load_string(IDS_KDX_THRESHOLDS));
    m_status.LoadLabels();
    m_strLabel.LoadString(IDS_KDX_LOWER_CRITICAL);
    UDACCEL accel[] = {{0, 1}, {3, 3}, {5, 5}, {10, 10}};
    m_ctlSpin.SetRange(-32767, 32767);
    m_ctlSpin.SetAccel(4, accel);
    UpdateData(FALSE);
    return TRUE;
}

bool CKdxFanSensorSettingsPropertyPage::LeadingInteger(const CString& text, long long* value) {
    // On false *value keeps what it had, which InitPage and the spin handler build on.
    return kdxfw::leading_integer(text, value);
}

void CKdxFanSensorSettingsPropertyPage::InitPage() {
    // The first nine answers stand at the same positions as on the other settings page; v[9] is
    // the lower critical threshold, id 14.
    int ids[] = {25, 4, 5, 6, 54, 56, 55, 10, 11, 14};
    CStringArray v;
    kdxfw::read_attributes(m_pControl, ids, 10, &v);
    if (v.GetSize() != 10) return;
    m_strUnits = v[0];
    m_status.Show(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
    long long n = 0;
    // The limits are whole numbers here, so "1000.75" becomes 1000. An unsupported limit or one
    // without a number leaves the earlier value in force.
    if (!is_unsupported(v[7]) && LeadingInteger(v[7], &n)) m_nMax = n;
    if (!is_unsupported(v[8]) && LeadingInteger(v[8], &n)) m_nMin = n;
    const bool supported = !is_unsupported(v[9]);
    // An unsupported threshold shows "0", but in a disabled row, so it cannot be edited.
    m_strThreshold = supported ? v[9] : CString("0");
    m_ctlSpin.EnableWindow(supported);
    m_ctlUnits.EnableWindow(supported);
    m_ctlLabel.EnableWindow(supported);
    m_ctlEdit.EnableWindow(supported);
    m_bModified = false;
    SetPageModified(false);
    UpdateData(FALSE);
}

void CKdxFanSensorSettingsPropertyPage::OnDeltaposLowerCritical(NMHDR* pNMHDR, LRESULT* pResult) {
    const auto* ud = reinterpret_cast<NMUPDOWN*>(pNMHDR);
    UpdateData(TRUE);
    long long n = 0;
    // The result needs no test: without a leading number n stays 0 and the step starts there.
    // "1200.00" with an iDelta of 3 becomes "1203", as the fraction is dropped.
    LeadingInteger(m_strThreshold, &n);
    m_strThreshold.Format("%lld", n + ud->iDelta);
    UpdateData(FALSE);
    *pResult = 1;  // the spin keeps its own position
    m_bModified = true;
    SetPageModified(true);
}

void CKdxFanSensorSettingsPropertyPage::OnChangeLowerCritical() {
    // The text is not checked while typing, unlike on the other settings page; OnApply does that.
    m_bModified = true;
    SetPageModified(true);
}

BOOL CKdxFanSensorSettingsPropertyPage::OnApply() {
    if (!m_bModified) return CKdxPropertyPage::OnApply();
    UpdateData(TRUE);
    long long n = 0;
    // A text without a leading whole number is refused: read as 0 it would silence the fan's alarm.
    if (!LeadingInteger(m_strThreshold, &n) || n < m_nMin || n > m_nMax) {
        kdxfw::page_box(this, IDS_KDX_THRESHOLD_RULE, MB_ICONERROR);
        // The page stays modified, so the sheet keeps Apply enabled and the typed text remains for
        // correction.
        return FALSE;
    }
    // The field is rewritten with the number that was checked, so exactly that number is sent:
    // "1200.7" is shown and written as "1200".
    m_strThreshold.Format("%lld", n);
    UpdateData(FALSE);
    int ids[] = {14};
    CStringArray texts;
    texts.Add(m_strThreshold);
    const HRESULT hr = kdxfw::write_attributes(m_pControl, ids, texts);
    // The flag is cleared before the re-read and the message box, so the page no longer counts as
    // edited while the box is open.
    m_bModified = false;
    if (SUCCEEDED(hr)) {
        // The server may keep a threshold only rounded (to its own resolution): the page shows at once
        // what it kept, so that the confirmation never stands beside a value the server does not hold.
        InitPage();
        kdxfw::page_box(this, IDS_KDX_SETTINGS_APPLIED, MB_ICONINFORMATION);
    }
    const BOOL result = CKdxPropertyPage::OnApply();
    // This comes last because it marks the page for another read; when the page is active that
    // read follows 2.5 s after this point, with the box already closed.
    refresh_after_apply(this);
    return result;
}
