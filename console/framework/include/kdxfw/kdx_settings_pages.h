// The framework's threshold page: the sensor settings page (status, current reading, and the four
// thresholds with edits and spins in steps of 0.01, checked against each other and the probe's range
// at Apply and written through the core).
#pragma once

#include "afx/controls.h"
#include "afx/gdi.h"
#include "kdxfw/kdx_property_sheet.h"

namespace kdxfw {
// The status block of both settings pages (controls 207, 214 to 217, 223 to 226): the symbol, the
// status text, the current reading with its units and the two error counts, as the status page
// shows them.
struct SettingsStatus {
    CStatic picture;
    CString statusLabel, statusText, valueLabel, valueText;
    CString criticalLabel, criticalCount, nonCriticalLabel, nonCriticalCount;
    HBITMAP bitmap = nullptr;  // the picture's image, owned here
    UINT bitmapId = 0;

    ~SettingsStatus();
    void Exchange(CDataExchange* pDX);
    void LoadLabels();
    // From the values of ids 25 (units), 4, 5, 6, 54, 56, 55, in that order.
    void Show(const CString& units, const CString& status, const CString& level, const CString& reading,
              const CString& count54, const CString& count56, const CString& count55);
};
}  // namespace kdxfw

class CKdxSensorSettingsPropertyPage : public CKdxPropertyPage {
    DECLARE_DYNCREATE(CKdxSensorSettingsPropertyPage)
public:
    CKdxSensorSettingsPropertyPage();
    ~CKdxSensorSettingsPropertyPage() override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnApply() override;
    // Reads ids 25, 4, 5, 6, 54, 56, 55, 10, 11, 13, 12, 15, 14; nothing changes unless exactly 13
    // values came.
    void InitPage() override;

    // The character check while typing: a "-" only first, at most one ".", only "-.0123456789".
    static BOOL InvalidFloat(const CString& text);
    // A complete decimal number: an optional "-", digits with at most one ".", at least one digit.
    static bool CompleteNumber(const CString& text);
    // MIN <= LC <= LNC < UNC <= UC <= MAX over the enabled thresholds, each a complete number.
    BOOL ThresholdsCorrectlyEntered(const CString& uc, const CString& unc, const CString& lc, const CString& lnc);

    // The four thresholds, in the page's row order.
    enum Row { UC, UNC, LNC, LC, kRows };
    CStatic m_ctlUnits[kRows];
    CStatic m_ctlLabel[kRows];
    CEdit m_ctlEdit[kRows];
    CSpinButtonCtrl m_ctlSpin[kRows];
    CButton m_ctlGroup;
    kdxfw::SettingsStatus m_status;
    CString m_strLabel[kRows];
    CString m_strThreshold[kRows];
    CString m_strUnits[kRows];
    float m_fStep = 0.01f;
    CString m_strMin;
    CString m_strMax;

protected:
    void OnDeltapos(Row row, NMHDR* pNMHDR, LRESULT* pResult);
    void OnChange(Row row);
    void OnDeltaposLowerCritical(NMHDR* pNMHDR, LRESULT* pResult) { OnDeltapos(LC, pNMHDR, pResult); }
    void OnDeltaposLowerNonCritical(NMHDR* pNMHDR, LRESULT* pResult) { OnDeltapos(LNC, pNMHDR, pResult); }
    void OnDeltaposUpperCritical(NMHDR* pNMHDR, LRESULT* pResult) { OnDeltapos(UC, pNMHDR, pResult); }
    void OnDeltaposUpperNonCritical(NMHDR* pNMHDR, LRESULT* pResult) { OnDeltapos(UNC, pNMHDR, pResult); }
    void OnChangeLowerCritical() { OnChange(LC); }
    void OnChangeLowerNonCritical() { OnChange(LNC); }
    void OnChangeUpperCritical() { OnChange(UC); }
    void OnChangeUpperNonCritical() { OnChange(UNC); }
    DECLARE_MESSAGE_MAP()
};

class CKdxFanSensorSettingsPropertyPage : public CKdxPropertyPage {
    DECLARE_DYNCREATE(CKdxFanSensorSettingsPropertyPage)
public:
    CKdxFanSensorSettingsPropertyPage();
    ~CKdxFanSensorSettingsPropertyPage() override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // The edit's whole number in the reading range: written alone under id 14. A text without a
    // leading whole number, or one outside the range, gets the rule box and nothing is written.
    BOOL OnApply() override;
    // Reads ids 25, 4, 5, 6, 54, 56, 55, 10, 11, 14; nothing changes unless exactly 10 values came.
    void InitPage() override;

    // An optional sign and the decimal digits up to the first other character; false without a digit.
    static bool LeadingInteger(const CString& text, long long* value);

    CStatic m_ctlUnits;
    CStatic m_ctlLabel;
    CEdit m_ctlEdit;
    CButton m_ctlGroup;
    CSpinButtonCtrl m_ctlSpin;
    kdxfw::SettingsStatus m_status;
    CString m_strLabel, m_strThreshold, m_strUnits;
    long long m_nMin = 0;
    long long m_nMax = 2147483647;

protected:
    void OnDeltaposLowerCritical(NMHDR* pNMHDR, LRESULT* pResult);
    void OnChangeLowerCritical();
    DECLARE_MESSAGE_MAP()
};
