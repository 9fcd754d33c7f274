// The Options dialog: the refresh interval and the temperature unit; the dialogs' Help button.
#include "afx/message_box.h"
#include "console_settings.h"
#include "dialogs.h"

BEGIN_MESSAGE_MAP(CQuorDialog, CDialog)
    ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

void CQuorDialog::OnHelp() {
    if (CWinApp* app = AfxGetApp()) app->WinHelp(kDialogHelpBase + m_nIDHelp, HELP_CONTEXT);
}

BEGIN_MESSAGE_MAP(COptionsDlg, CQuorDialog)
    ON_BN_CLICKED(IDC_OPT_REFRESH, OnRefreshClicked)
END_MESSAGE_MAP()

COptionsDlg::COptionsDlg(CWnd* pParent, BYTE refreshEnabled) : CQuorDialog(IDD_OPTIONS, pParent), m_bRefreshEnabled(refreshEnabled) {}

BOOL COptionsDlg::OnInitDialog() {
    CWaitCursor wait;
    // Must precede the base call, which runs DoDataExchange and copies m_nInterval into the field.
    // The spin and the radio buttons follow it, because m_spin is attached to its window only
    // there.
    m_nInterval = ReadRefreshInterval();
    CDialog::OnInitDialog();
    CheckRadioButton(IDC_OPT_CELSIUS, IDC_OPT_FAHRENHEIT, IsTemperatureFahrenheit() ? IDC_OPT_FAHRENHEIT : IDC_OPT_CELSIUS);
    // The range is set before the position, so that the position is judged against 5 to 3600.
    m_spin.SetRange32(5, 3600);
    m_spin.SetPos(m_nInterval);
    return TRUE;
}

void COptionsDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_OPT_INTERVAL, m_editInterval);
    DDX_Control(pDX, IDC_OPT_REFRESH, m_checkRefresh);
    DDX_Control(pDX, IDC_OPT_SPIN, m_spin);
    DDX_Text(pDX, IDC_OPT_INTERVAL, m_nInterval);
    DDV_MinMaxInt(pDX, m_nInterval, 5, 3600);
    // On loading, this local sets the check box from the flag. On saving, its result is dropped
    // and ApplyCheckBoxRule reads the button itself.
    int checked = m_bRefreshEnabled ? 1 : 0;
    DDX_Check(pDX, IDC_OPT_REFRESH, checked);
    ApplyCheckBoxRule();
}

// m_bRefreshEnabled holds the last accepted state, so the question appears only when going from on
// to off. Answering No checks the box again. The interval field is editable only while refresh is
// on.
void COptionsDlg::ApplyCheckBoxRule() {
    bool checked = m_checkRefresh.m_hWnd && m_checkRefresh.GetCheck() == BST_CHECKED;
    if (!checked && m_bRefreshEnabled) {
        CString text;
        text.LoadString(IDS_CONFIRM_NO_REFRESH);
        if (AfxMessageBox(text, MB_YESNO | MB_ICONQUESTION) == IDNO) {
            m_checkRefresh.SetCheck(BST_CHECKED);
            checked = true;
        }
    }
    m_bRefreshEnabled = checked ? 1 : 0;
    if (m_editInterval.m_hWnd) m_editInterval.EnableWindow(checked);
}

void COptionsDlg::OnRefreshClicked() { ApplyCheckBoxRule(); }

void COptionsDlg::OnOK() {
    // A value outside 5..3600 or an empty field: the standard box, the dialog stays, nothing written.
    if (!UpdateData(TRUE)) return;
    // Any state other than Celsius checked counts as Fahrenheit.
    const bool fahrenheit = IsDlgButtonChecked(IDC_OPT_CELSIUS) != BST_CHECKED;
    EndDialog(IDOK);
    WriteRefreshInterval(m_nInterval);
    WriteTemperatureType(fahrenheit);
}
