// The welcome page, the licence page and the exit question.
#include "pages_intro.h"

#include "base/files.h"
#include "maintu_ids.h"
#include "texts.h"
#include "utilities.h"

namespace maintu {

// Runs the wizard's two opening dialogs and the exit question. Each page sets its captions in
// OnInitDialog, and its button handlers set public flags before EndDialog, so the outcome can be
// read from those flags once the dialog has ended. Cancel on the welcome page and Disagree on the
// licence page ask first and leave the page open on No; the close box ends either page at once
// with its flags cleared.
bool AskExitQuestion(HWND owner) {
    return ::MessageBox(owner, T(Text::ExitQuestion).c_str(), T(Text::ExitTitle).c_str(),
                        MB_YESNO | MB_ICONWARNING) == IDYES;
}

// --- welcome --------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(WelcomePage, CDialog)
    ON_WM_CLOSE()
END_MESSAGE_MAP()

WelcomePage::WelcomePage(CWnd* owner) : CDialog(IDD_WELCOME, owner) {}

BOOL WelcomePage::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(T(Text::FormCaption).c_str());
    SetDlgItemText(IDC_WELCOME1, T(Text::Welcome1).c_str());
    SetDlgItemText(IDC_WELCOME2, T(Text::Welcome2).c_str());
    SetDlgItemText(IDC_WELCOME3, T(Text::Welcome3).c_str());
    SetDlgItemText(IDOK, T(Text::NextButton).c_str());
    SetDlgItemText(IDCANCEL, T(Text::CancelButton).c_str());
    return TRUE;
}

void WelcomePage::OnOK() {
    HitNext = true;
    HitCancel = false;
    EndDialog(IDOK);
}

void WelcomePage::OnCancel() {
    if (!AskExitQuestion(m_hWnd)) return;
    HitNext = false;
    HitCancel = true;
    EndDialog(IDCANCEL);
}

void WelcomePage::OnClose() {
    HitNext = HitCancel = false;
    EndDialog(IDCANCEL);
}

// --- licence --------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(LicencePage, CDialog)
    ON_WM_CLOSE()
    ON_BN_CLICKED(IDC_BACK, OnBack)
    ON_BN_CLICKED(IDC_AGREE, OnAgree)
    ON_BN_CLICKED(IDC_DISAGREE, OnDisagree)
END_MESSAGE_MAP()

LicencePage::LicencePage(CWnd* owner) : CDialog(IDD_LICENCE, owner) {}

namespace {

// ".\license.txt" read whole as raw bytes; false with the last error when it cannot be read.
bool read_licence(std::string& out) {
    HANDLE h = ::CreateFile(".\\license.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Read straight into the text, room for the whole file made at once.
    constexpr DWORD kBlock = 65536;
    std::string data;
    const DWORD size = ::GetFileSize(h, nullptr);
    // The size is only a hint for the reservation, and reading works without it. For 100000 bytes
    // the room is 165536, so the last, empty read also fits without a new allocation.
    if (size != INVALID_FILE_SIZE) data.reserve(static_cast<size_t>(size) + kBlock);
    DWORD got = 0;
    bool ok = true;
    for (;;) {
        const size_t at = data.size();
        data.resize(at + kBlock);
        ok = ::ReadFile(h, data.data() + at, kBlock, &got, nullptr) != FALSE;
        // Trims the block to what arrived. A read of zero bytes marks the end of the file, and a
        // failed one adds nothing.
        data.resize(at + (ok ? got : 0));
        if (!ok || got == 0) break;
    }
    // Taken before CloseHandle, which may change the last error that the caller reads on failure.
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) {
        ::SetLastError(error);
        return false;
    }
    out = std::move(data);
    return true;
}

}  // namespace

BOOL LicencePage::OnInitDialog() {
    CDialog::OnInitDialog();
    HitAgree = HitBack = false;
    SetWindowText(T(Text::FormCaption).c_str());
    SetDlgItemText(IDC_LICENCE_LABEL, T(Text::LicenceLabel).c_str());
    SetDlgItemText(IDC_BACK, T(Text::BackButton).c_str());
    SetDlgItemText(IDC_AGREE, T(Text::AgreeButton).c_str());
    SetDlgItemText(IDC_DISAGREE, T(Text::DisagreeButton).c_str());
    std::string raw;
    if (read_licence(raw)) {
        LicenceText = std::move(raw);  // shown as it is: the edit takes its LF and CR LF lines
    } else {
        // Read first, before other calls can overwrite it; the page still opens, with an empty
        // text.
        const DWORD error = ::GetLastError();
        LicenceText.clear();
        ::MessageBox(m_hWnd, GetErrorText(error).c_str(), T(Text::FormCaption).c_str(), MB_OK | MB_ICONWARNING);
    }
    // The control gets a C string, so a NUL byte in the file would end the shown text there, while
    // LicenceText keeps every byte.
    SetDlgItemText(IDC_LICENCE_TEXT, LicenceText.c_str());
    SetDefID(IDC_AGREE);
    GotoDlgCtrl(GetDlgItem(IDC_AGREE));
    // FALSE because the focus was set here; TRUE would let the dialog manager move it to the first
    // control.
    return FALSE;
}

void LicencePage::OnAgree() {
    HitAgree = true;
    HitBack = false;
    EndDialog(IDOK);
}

void LicencePage::OnOK() { OnAgree(); }

void LicencePage::OnBack() {
    HitAgree = false;
    HitBack = true;
    EndDialog(IDCANCEL);
}

void LicencePage::OnDisagree() {
    HitAgree = false;
    if (::MessageBox(m_hWnd, T(Text::LicenceQuestion).c_str(), T(Text::ExitTitle).c_str(),
                     MB_YESNO | MB_ICONWARNING) == IDYES)
        EndDialog(IDCANCEL);
}

void LicencePage::OnCancel() { OnDisagree(); }

void LicencePage::OnClose() {
    HitAgree = HitBack = false;
    EndDialog(IDCANCEL);
}

}  // namespace maintu
