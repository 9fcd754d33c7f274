// The logon dialog of a server.
#include "logon_dialog.h"

#include "maintu_ids.h"
#include "texts.h"
#include "ui/controls/edit.h"

namespace maintu {

// Asks for the account and password of one server and holds the answer until the caller takes it.
// ServerName and m_sDfltUser must be set before the dialog opens, because its initialization reads
// them. OK stores both fields, Cancel stores neither, and both empty the password field.
void WipeSecret(std::string& secret) {
    // Writing through volatile keeps the compiler from dropping the zeroing as useless just before
    // the clear.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
    secret.clear();
}

BEGIN_MESSAGE_MAP(LogonDialog, CDialog)
END_MESSAGE_MAP()

BOOL LogonDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // Clears what an earlier showing left, so an old answer cannot pass for a new one.
    HitOK = false;
    m_hitCancel = false;
    Wipe();
    // The pointer the dialog found is given back when it goes; the normal one meanwhile.
    m_savedCursor = ::SetCursor(::LoadCursor(nullptr, IDC_ARROW));
    SetWindowText(T(Text::LogonCaption).c_str());
    SetDlgItemText(IDC_LOGON_LABEL, (T(Text::LogonLabel) + " " + ServerName).c_str());
    SetDlgItemText(IDC_USER_LABEL, T(Text::UserLabel).c_str());
    SetDlgItemText(IDC_PASSWORD_LABEL, T(Text::PasswordLabel).c_str());
    SetDlgItemText(IDOK, T(Text::OkButton).c_str());
    SetDlgItemText(IDCANCEL, T(Text::CancelButton).c_str());
    SetDlgItemText(IDC_CONNECT_AS, m_sDfltUser.c_str());
    HWND user = ::GetDlgItem(m_hWnd, IDC_CONNECT_AS);
    ::SendMessage(user, EM_SETSEL, 0, -1);
    ::SetFocus(user);
    // FALSE keeps the focus set above; TRUE would let the dialog manager move it.
    return FALSE;
}

void LogonDialog::OnOK() {
    char buffer[512] = {};
    ::GetDlgItemText(m_hWnd, IDC_CONNECT_AS, buffer, sizeof buffer);
    m_user = buffer;
    ::GetDlgItemText(m_hWnd, IDC_PASSWORD, buffer, sizeof buffer);
    m_password = buffer;
    for (char& c : buffer) c = '\0';
    // The field is emptied too: nothing of the password stays in the window.
    SetDlgItemText(IDC_PASSWORD, "");
    HitOK = true;
    ::SetCursor(m_savedCursor);
    EndDialog(IDOK);
}

void LogonDialog::OnCancel() {
    m_hitCancel = true;
    SetDlgItemText(IDC_PASSWORD, "");
    ::SetCursor(m_savedCursor);
    EndDialog(IDCANCEL);
}

// Works once for each OK: a second call gives an empty string.
std::string LogonDialog::TakePassword() {
    std::string out = std::move(m_password);
    WipeSecret(m_password);
    return out;
}

void LogonDialog::Wipe() {
    WipeSecret(m_password);
    m_user.clear();
}

}  // namespace maintu
