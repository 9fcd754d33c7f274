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
    return end == s ? 0.0 : v;
}

}  // namespace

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
    m_strMin.Format("%.2f", -2147483648.0);
    m_strMax.Format("%.2f", 2147483648.0);
}

CKdxSensorSettingsPropertyPage::~CKdxSensorSettingsPropertyPage() {
    if (m_hWnd) DestroyWindow();
    if (m_hStatusBitmap) ::DeleteObject(m_hStatusBitmap);
}

void CKdxSensorSettingsPropertyPage::DoDataExchange(CDataExchange* pDX) {
    CKdxPropertyPage::DoDataExchange(pDX);
    for (int r = 0; r < kRows; ++r) {
        DDX_Control(pDX, kRowIds[r].units, m_ctlUnits[r]);
        DDX_Control(pDX, kRowIds[r].label, m_ctlLabel[r]);
        DDX_Control(pDX, kRowIds[r].edit, m_ctlEdit[r]);
        DDX_Control(pDX, kRowIds[r].spin, m_ctlSpin[r]);
    }
    DDX_Control(pDX, IDC_KDX_SET_GROUP, m_ctlGroup);
    DDX_Control(pDX, IDC_KDX_SET_PICTURE, m_ctlPicture);
    DDX_Text(pDX, IDC_KDX_SET_STATUS_LABEL, m_strStatusLabel);
    DDX_Text(pDX, IDC_KDX_SET_STATUS_TEXT, m_strStatusText);
    DDX_Text(pDX, IDC_KDX_SET_VALUE_LABEL, m_strValueLabel);
    DDX_Text(pDX, IDC_KDX_SET_VALUE_TEXT, m_strValueText);
    DDX_Text(pDX, IDC_KDX_SET_CRITICAL_LABEL, m_strCriticalLabel);
    DDX_Text(pDX, IDC_KDX_SET_CRITICAL_COUNT, m_strCriticalCount);
    DDX_Text(pDX, IDC_KDX_SET_NONCRITICAL_LABEL, m_strNonCriticalLabel);
    DDX_Text(pDX, IDC_KDX_SET_NONCRITICAL_COUNT, m_strNonCriticalCount);
    for (int r = 0; r < kRows; ++r) {
        DDX_Text(pDX, kRowIds[r].label, m_strLabel[r]);
        DDX_Text(pDX, kRowIds[r].edit, m_strThreshold[r]);
        DDX_Text(pDX, kRowIds[r].units, m_strUnits[r]);
    }
}

BOOL CKdxSensorSettingsPropertyPage::OnInitDialog() {
    CKdxPropertyPage::OnInitDialog();
    m_ctlGroup.SetWindowText(load_string(IDS_KDX_THRESHOLDS));
    m_strStatusLabel.LoadString(IDS_KDX_CURRENT_STATUS);
    m_strValueLabel.LoadString(IDS_KDX_CURRENT_VALUE);
    m_strNonCriticalLabel.LoadString(IDS_KDX_NONCRITICAL_COUNT);
    m_strCriticalLabel.LoadString(IDS_KDX_CRITICAL_COUNT);
    UDACCEL accel[] = {{0, 1}, {3, 3}, {5, 5}, {10, 10}};
    for (int r = 0; r < kRows; ++r) {
        m_strLabel[r].LoadString(kRowIds[r].text);
        m_ctlSpin[r].SetRange(-32767, 32767);
        m_ctlSpin[r].SetAccel(4, accel);
    }
    UpdateData(FALSE);
    return TRUE;
}

void CKdxSensorSettingsPropertyPage::InitPage() {
    int ids[] = {25, 4, 5, 6, 54, 56, 55, 10, 11, 13, 12, 15, 14};
    CStringArray v;
    kdxfw::read_attributes(m_pControl, ids, 13, &v);
    if (v.GetSize() != 13) return;
    const CString unsupported = load_string(IDS_KDX_UNSUPPORTED);
    for (int r = 0; r < kRows; ++r) m_strUnits[r] = v[0];
    m_strValueText = is_unsupported(v[3]) ? unsupported : v[3] + " " + v[0];
    // The status text, counts and symbol exactly as the status page shows them.
    CStringArray status;
    status.Add(v[1]);
    status.Add(v[2]);
    status.Add(v[4]);
    status.Add(v[5]);
    status.Add(v[6]);
    kdxfw::StatusView view;
    kdxfw::status_view(status, unsupported, &view);
    m_strStatusText = view.status;
    m_strCriticalCount = view.critical;
    m_strNonCriticalCount = view.noncritical;
    if (m_ctlPicture.m_hWnd && view.bitmap != m_nStatusBitmapId) {
        CBitmap bitmap;
        if (bitmap.LoadBitmap(view.bitmap)) {
            HBITMAP fresh = static_cast<HBITMAP>(bitmap.Detach());
            HBITMAP previous = m_ctlPicture.SetBitmap(fresh);
            if (previous && previous != fresh) ::DeleteObject(previous);
            m_hStatusBitmap = fresh;
            m_nStatusBitmapId = view.bitmap;
        }
    }
    if (!is_unsupported(v[7])) m_strMax = v[7];
    if (!is_unsupported(v[8])) m_strMin = v[8];
    // The thresholds by their ids: UNC 13, LNC 12, UC 15, LC 14 (values 9 to 12).
    const CString* by_row[kRows] = {&v[11], &v[9], &v[10], &v[12]};
    for (int r = 0; r < kRows; ++r) {
        const bool supported = !is_unsupported(*by_row[r]);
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
    UpdateData(TRUE);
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
    const CString previous = m_strThreshold[row];
    UpdateData(TRUE);
    if (InvalidFloat(m_strThreshold[row])) {
        // The refused character is taken back and the caret stays where it was before it, so that
        // typing goes on at the same place.
        int start = 0, end = 0;
        m_ctlEdit[row].GetSel(start, end);
        m_strThreshold[row] = previous;
        UpdateData(FALSE);
        const int caret = start > 0 ? start - 1 : 0;
        m_ctlEdit[row].SetSel(caret, caret);
    }
}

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
    return digits > 0;
}

BOOL CKdxSensorSettingsPropertyPage::ThresholdsCorrectlyEntered(const CString& uc, const CString& unc,
                                                               const CString& lc, const CString& lnc) {
    const double min = leading_decimal(m_strMin), max = leading_decimal(m_strMax);
    struct Entry {
        bool on;
        const CString* text;
        double value;
    };
    Entry e[kRows] = {{m_ctlEdit[UC].IsWindowEnabled() != FALSE, &uc, 0},
                      {m_ctlEdit[UNC].IsWindowEnabled() != FALSE, &unc, 0},
                      {m_ctlEdit[LNC].IsWindowEnabled() != FALSE, &lnc, 0},
                      {m_ctlEdit[LC].IsWindowEnabled() != FALSE, &lc, 0}};
    for (Entry& x : e) {
        if (!x.on) continue;
        if (!CompleteNumber(*x.text)) return FALSE;
        x.value = leading_decimal(*x.text);
        if (x.value < min || x.value > max) return FALSE;
    }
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
    const CString caption = load_string(IDS_KDX_CAPTION);
    if (!ThresholdsCorrectlyEntered(m_strThreshold[UC], m_strThreshold[UNC], m_strThreshold[LC], m_strThreshold[LNC])) {
        ::MessageBox(m_hWnd, load_string(IDS_KDX_THRESHOLD_RULE), caption, MB_OK | MB_ICONERROR);
        return FALSE;
    }
    // Only the thresholds the instrumentation supports (their rows enabled) are written, each with
    // its own id: an empty text would be written as the conversion of 0.
    int ids[kRows];
    CStringArray texts;
    int n = 0;
    for (Row r : kWriteOrder) {
        if (!m_ctlEdit[r].IsWindowEnabled()) continue;
        ids[n++] = kRowIds[r].attribute;
        texts.Add(m_strThreshold[r]);
    }
    HRESULT hr = S_OK;
    if (n > 0 && m_pControl && m_pControl->m_pKdxCore) {
        VARIANT key, values;
        VariantInit(&key);
        VariantInit(&values);
        if (CKdxUtil::CreateSafeArray(ids, n, &key) && CKdxUtil::CreateSafeArray(texts, &values)) {
            BSTR path = m_pControl->m_strDmiPath.AllocSysString();
            hr = m_pControl->m_pKdxCore->SetAttributes(path, key, values);
            SysFreeString(path);
        } else {
            hr = E_OUTOFMEMORY;
        }
        VariantClear(&key);
        VariantClear(&values);
    }
    m_bModified = false;
    if (SUCCEEDED(hr))
        ::MessageBox(m_hWnd, load_string(IDS_KDX_SETTINGS_APPLIED), caption, MB_OK | MB_ICONINFORMATION);
    else {
        CString note;
        note.Format("KdxSharedResource: SetAttributes(%s) = 0x%08X", static_cast<LPCSTR>(m_pControl->m_strDmiPath),
                    static_cast<unsigned>(hr));
        rwd::ui::log_service_note(static_cast<LPCSTR>(note));
    }
    const BOOL result = CKdxPropertyPage::OnApply();
    CKdxPropertySheet* sheet = m_pControl ? m_pControl->m_pPropertySheet : nullptr;
    if (sheet && !sheet->m_bClosing) {
        m_bInitialized = false;
        if (sheet->GetActivePage() == this) m_nRefreshTimer = SetTimer(KDX_TIMER_REFRESH, KDX_APPLY_REFRESH_DELAY_MS);
    }
    return result;
}
