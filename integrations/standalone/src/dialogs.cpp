// The dialogs of the stand-alone console: the About box.
#include "control.h"
#include "resource.h"

CUdAboutDlg::CUdAboutDlg() : CDialog(IDD_ABOUTBOX_VRWDUD) {}

BOOL CUdAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CString text;
    text.LoadString(IDS_UD_ABOUT_TITLE);
    SetWindowText(text);
    text.LoadString(IDS_UD_ABOUT_LINE1);
    SetDlgItemText(IDC_UD_ABOUT_LINE1, text);
    text.LoadString(IDS_UD_ABOUT_LINE2);
    SetDlgItemText(IDC_UD_ABOUT_LINE2, text);
    return TRUE;
}
