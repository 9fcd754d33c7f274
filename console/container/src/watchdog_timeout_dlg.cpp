// The watchdog timeout dialog: the server's timeout in minutes (2 to 60).
#include <cstdlib>

#include "afx/message_box.h"
#include "app.h"
#include "dialogs.h"
#include "server_access.h"

CWatchdogTimeoutDlg::CWatchdogTimeoutDlg(CWnd* pParent, IKdxCore* core, const CString& rowPath, BOOL readOnly)
    : CQuorDialog(IDD_WATCHDOG_TIMEOUT, pParent), m_pCore(core), m_strPath(rowPath), m_bReadOnly(readOnly) {
    // The dialog takes its own reference to the core and gives it back in the destructor, so the
    // two null checks must stay paired.
    if (m_pCore) m_pCore->AddRef();
}

CWatchdogTimeoutDlg::~CWatchdogTimeoutDlg() {
    if (m_pCore) m_pCore->Release();
}

BOOL CWatchdogTimeoutDlg::OnInitDialog() {
    CWaitCursor wait;
    CString text;
    if (FAILED(QuorGetAttribute(m_pCore, m_strPath, 112, text))) {
        // An unreadable timeout shows the lowest value of the range, and the flag set with it
        // keeps that placeholder from being written back.
        m_nTimeout = 2;
        m_bReadFailed = TRUE;
    } else {
        m_nTimeout = static_cast<UINT>(std::strtoul(text, nullptr, 10));
    }
    // The base call runs DoDataExchange, which fills the edit and attaches m_spin. So m_nTimeout
    // has to be set before it, and the spin can be used only after it.
    CDialog::OnInitDialog();
    m_spin.SetRange32(2, 60);
    m_spin.SetPos(static_cast<int>(m_nTimeout));
    if (m_bReadFailed || m_bReadOnly) GetDlgItem(IDOK)->EnableWindow(FALSE);
    return TRUE;
}

void CWatchdogTimeoutDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_WD_SPIN, m_spin);
    DDX_Text(pDX, IDC_WD_TIMEOUT, m_nTimeout);
    DDV_MinMaxUInt(pDX, m_nTimeout, 2, 60);
}

void CWatchdogTimeoutDlg::OnOK() {
    // UpdateData applies the 2 to 60 check, so 61 ends here with the dialog still open and nothing
    // written.
    if (m_bReadFailed || m_bReadOnly || !UpdateData(TRUE)) return;
    CString text;
    text.Format("%u", m_nTimeout);
    m_hrWrite = QuorSetAttribute(m_pCore, m_strPath, 112, text);
    if (FAILED(m_hrWrite)) {
        // The server refused: said so, the dialog stays (its value is not the server's).
        CString box;
        AfxFormatString1(box, IDS_WRITE_FAILED, QuorApp() ? static_cast<LPCSTR>(QuorApp()->m_strDisplayName) : "");
        AfxMessageBox(box, MB_OK | MB_ICONERROR);
        return;
    }
    EndDialog(IDOK);
}
