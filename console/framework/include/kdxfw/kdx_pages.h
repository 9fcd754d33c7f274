// The framework's read-only pages: the sensor status page (symbol, status text, critical and
// non-critical error counts) and the list page with its inventory and sensor-information forms.
#pragma once

#include "afx/controls.h"
#include "afx/gdi.h"
#include "kdxfw/kdx_property_sheet.h"

class CKdxSensorStatusPropertyPage : public CKdxPropertyPage {
    DECLARE_DYNCREATE(CKdxSensorStatusPropertyPage)
public:
    CKdxSensorStatusPropertyPage();
    ~CKdxSensorStatusPropertyPage() override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Reads ids 4, 5, 54, 56, 55 and shows them; nothing changes unless exactly five values came.
    void InitPage() override;

    CStatic m_ctlPicture;
    CString m_strCriticalLabel;
    CString m_strCriticalCount;
    CString m_strStatusLabel;
    CString m_strStatusText;
    CString m_strNonCriticalLabel;
    CString m_strNonCriticalCount;
    HBITMAP m_hStatusBitmap = nullptr;  // the picture's image, owned by the page
    UINT m_nStatusBitmapId = 0;         // which of 132..135 it is (0: the template's own)

    DECLARE_MESSAGE_MAP()
};

namespace kdxfw {
// The status page's texts and symbol for five values in id order (4, 5, 54, 56, 55); the texts of
// "Unsupported" come from string 9999. False (nothing given) unless there are exactly five values.
struct StatusView {
    CString status, critical, noncritical;
    UINT bitmap = 0;
};
bool status_view(const CStringArray& values, const CString& unsupported, StatusView* view);
// The bitmap for a status level text: below 0 132; 0 and 1 133; 2 134; 3 to 5 and above 6 132; 6
// (unknown), the unsupported value and a text that is not a number 135.
UINT status_bitmap(const CString& level);
}  // namespace kdxfw

class CKdxListViewPropertyPage : public CKdxPropertyPage {
    DECLARE_DYNCREATE(CKdxListViewPropertyPage)
public:
    CKdxListViewPropertyPage();
    // The tables must live as long as the page (static tables); the caption, when not empty, is the
    // tab's text.
    CKdxListViewPropertyPage(int* piAttributeIds, int* piLabelIds, int nCount, const CString& strCaption);
    ~CKdxListViewPropertyPage() override;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void InitPage() override;
    // Reads the values; they replace the kept ones only when the read succeeds.
    void GetData();
    virtual void OnSize(UINT nType, int cx, int cy);

    CListCtrl m_ctlList;
    int* m_piAttributeIds = nullptr;
    int* m_piLabelIds = nullptr;
    int m_nCount = 0;
    CStringArray m_astrValues;
    RECT m_rcMargins{0, 0, 0, 0};

    DECLARE_MESSAGE_MAP()
};

class CKdxInventoryInfoPropertyPage : public CKdxListViewPropertyPage {
public:
    CKdxInventoryInfoPropertyPage();
    ~CKdxInventoryInfoPropertyPage() override;
    static CString GetPageTitle();
    static int s_aiKeys[6];
    static int s_aiDisplayNameIDs[6];
};

class CKdxSensorInfoPropertyPage : public CKdxListViewPropertyPage {
public:
    CKdxSensorInfoPropertyPage();
    CKdxSensorInfoPropertyPage(int* piAttributeIds, int* piLabelIds, int nCount);
    ~CKdxSensorInfoPropertyPage() override;
    static CString GetPageTitle();
};
