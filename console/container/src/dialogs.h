// The container's dialogs: Options (104), the watchdog timeout (115), the servers managed over the
// chassis bus (120) and the paging configuration (200).
#pragma once

#include "afx/controls.h"
#include "afx/dialog.h"
#include "kdxcore/kdxcore.h"
#include "quor_ids.h"
#include "quor_node.h"

// The container's dialogs' base: the "&Help" button (57670) asks the help file for the dialog's
// topic, context 0x20000 + the dialog's template id (a command's topic is 0x10000 + its id).
class CQuorDialog : public CDialog {
public:
    static constexpr DWORD kDialogHelpBase = 0x20000;
    CQuorDialog(UINT nIDTemplate, CWnd* pParent) : CDialog(nIDTemplate, pParent) {}

protected:
    void OnHelp();
    DECLARE_MESSAGE_MAP()
};

class COptionsDlg : public CQuorDialog {
public:
    COptionsDlg(CWnd* pParent, BYTE refreshEnabled);

    CEdit m_editInterval;
    CButton m_checkRefresh;
    CSpinButtonCtrl m_spin;
    int m_nInterval = 10;
    BYTE m_bRefreshEnabled;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    void OnRefreshClicked();
    // The check box's rule: unchecking while refresh is on asks 32837 (No checks it again); the edit
    // follows the box.
    void ApplyCheckBoxRule();
    DECLARE_MESSAGE_MAP()
};

class CWatchdogTimeoutDlg : public CQuorDialog {
public:
    // One reference to the core; rowPath is the row bound to the watchdog command.
    CWatchdogTimeoutDlg(CWnd* pParent, IKdxCore* core, const CString& rowPath, BOOL readOnly = FALSE);
    ~CWatchdogTimeoutDlg() override;

    CSpinButtonCtrl m_spin;
    UINT m_nTimeout = 2;
    IKdxCore* m_pCore;
    CString m_strPath;
    BOOL m_bReadOnly;
    BOOL m_bReadFailed = FALSE;
    HRESULT m_hrWrite = S_OK;  // the write's answer (a refused one keeps the dialog open)

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
};

class CIcmbServersDlg : public CQuorDialog {
public:
    CIcmbServersDlg(CWnd* pParent, IKdxCore* core, const CString& serverPath);
    ~CIcmbServersDlg() override;

    CListCtrl m_list;
    CString m_strServerPath;  // given; on OK the chosen entry's path
    CString m_strServerName;  // on OK the chosen entry's name
    IKdxCore* m_pCore;

    // The address column of a server path: the field after the second "|" up to the next one; with
    // no second "|" the path before its first "|".
    static CString AddressOf(const CString& path);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    void OnItemChanged(NMHDR* pNMHDR, LRESULT* pResult);
    void OnDblClk(NMHDR* pNMHDR, LRESULT* pResult);
    void OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()
};

class CPagingConfigDlg : public CQuorDialog {
public:
    CPagingConfigDlg(const CString& serverPath, CWnd* pParent, BOOL readOnly = FALSE);
    ~CPagingConfigDlg() override;

    // The paging row answers id 173 with a text beginning "1".
    bool IsPagingSupported();
    bool FindPagingRow(CString& row);
    bool FindLocalPagingRow(CString& row);
    // Writes the dialog's values (174, 175 of the paging row, then 179 to 183 of the local row).
    HRESULT WritePagingConfig();
    // 183 with the default pager number, then 177 = "1" when that took.
    HRESULT SendTestPage();

    IKdxCore* m_pCore = nullptr;
    BYTE m_bChanged = 0;
    CString m_strServerPath;
    CString m_strPagingClass;
    CString m_strLocalPagingClass;
    CSpinButtonCtrl m_spinInterval, m_spinCount;
    CEdit m_editDefault, m_editPager2, m_editPager1;
    int m_bGlobalPaging = 0;
    CString m_strDefaultPager;
    CString m_strPager1;
    CString m_strPager2;
    int m_nRepeatCount = 0;
    int m_nRepeatInterval = 0;
    BOOL m_bReadOnly;
    BOOL m_bComplete = FALSE;  // the initial read found both rows and read them
    HRESULT m_hrWrite = S_OK;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    void MarkChanged();
    void OnChangeDefault();
    void OnChangePager1();
    void OnKillFocusDefault();
    void OnKillFocusPager1();
    void OnKillFocusPager2();
    void OnTestPage();
    void EnableWrites(BOOL enable);
    DECLARE_MESSAGE_MAP()
};
