// The logon dialog of a server: the account (pre-filled with the default user, all of it selected)
// and its password (masked). The password is held only until the connection call has it: Take()
// hands it over and wipes the dialog's copy.
#pragma once

#include <string>

#include "afx/afx.h"
#include "ui/ui.h"

namespace maintu {

class LogonDialog : public CDialog {
public:
    explicit LogonDialog(CWnd* owner) : CDialog(IDD_ID, owner) {}
    ~LogonDialog() override { Wipe(); }
    std::string m_sDfltUser;
    std::string ServerName;
    bool HitOK = false;
    // Reading HitCancel resets it.
    bool TakeHitCancel() {
        const bool v = m_hitCancel;
        m_hitCancel = false;
        return v;
    }
    const std::string& Username() const { return m_user; }
    // The password, moved out (the dialog keeps nothing of it).
    std::string TakePassword();

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    DECLARE_MESSAGE_MAP()

private:
    static constexpr UINT IDD_ID = 109;
    void Wipe();
    bool m_hitCancel = false;
    std::string m_user, m_password;
    HCURSOR m_savedCursor = nullptr;
};

// Overwrites a secret's characters before it is released.
void WipeSecret(std::string& secret);

}  // namespace maintu
