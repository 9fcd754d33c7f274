// The framework's threshold page: the sensor settings page (status, current reading, and the four
// thresholds with edits and spins in steps of 0.01, checked against each other and the probe's range
// at Apply and written through the core).
#pragma once

#include "afx/controls.h"
#include "afx/gdi.h"
#include "kdxfw/kdx_property_sheet.h"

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
    CStatic m_ctlPicture;
    CString m_strLabel[kRows];
    CString m_strStatusLabel, m_strStatusText, m_strValueLabel, m_strValueText;
    CString m_strCriticalLabel, m_strCriticalCount, m_strNonCriticalLabel, m_strNonCriticalCount;
    CString m_strThreshold[kRows];
    CString m_strUnits[kRows];
    HBITMAP m_hStatusBitmap = nullptr;  // the picture's image, owned by the page
    UINT m_nStatusBitmapId = 0;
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
