// The welcome and licence pages and the exit question. Both pages unload themselves when they
// close, so each showing is a new dialog (DoModal).
#pragma once

#include <string>

#include "afx/afx.h"
#include "ui/ui.h"

namespace maintu {

// "Exit Setup?" with Yes and No: true for Yes.
bool AskExitQuestion(HWND owner);

class WelcomePage : public CDialog {
public:
    explicit WelcomePage(CWnd* owner);
    bool HitNext = false;
    bool HitCancel = false;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;      // Next
    void OnCancel() override;  // Cancel (and Escape): the exit question
    void OnClose();    // the close box: every flag False
    DECLARE_MESSAGE_MAP()
};

class LicencePage : public CDialog {
public:
    explicit LicencePage(CWnd* owner);
    bool HitAgree = false;
    bool HitBack = false;
    // The text shown (".\license.txt" read whole, as it is).
    std::string LicenceText;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;      // I Agree (the default button)
    void OnCancel() override;  // Escape: as I Disagree
    void OnBack();
    void OnAgree();
    void OnDisagree();
    void OnClose();
    DECLARE_MESSAGE_MAP()
};

}  // namespace maintu
