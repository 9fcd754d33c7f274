// The summary page, the progress dialog and the completion page.
#include "summary_progress_complete.h"

#include <algorithm>

#include "form.h"
#include "maintu_ids.h"
#include "pages_intro.h"
#include "texts.h"
#include "ui/controls/listbox.h"
#include "ui/controls/progress.h"

namespace maintu {

namespace {
// Fills a list and tells it how wide its widest line is, so that a list with a horizontal
// bar lets a long outcome line be scrolled across instead of cutting it off.
void fill_list(CWnd& dlg, int id, const std::vector<std::string>& lines) {
    // The handle is looked up once and used throughout, for the wrapper, the font query and the
    // scroll extent.
    HWND hList = ::GetDlgItem(dlg.m_hWnd, id);
    CListBox list;
    // Nothing has been acquired at this point, so a failed attach can return at once; the list
    // then stays as it was.
    if (!list.Attach(hList)) return;
    int widest = 0;
    HDC dc = ::GetDC(hList);
    // A fresh DC carries the system font, so the list's own font is selected to make the measured
    // widths match what the list draws. The previous object is kept because it must go back before
    // the DC is released.
    HGDIOBJ old = dc ? ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessage(hList, WM_GETFONT, 0, 0))) : nullptr;
    for (const auto& l : lines) {
        list.AddString(l.c_str());
        SIZE size{};
        // Widths are in pixels. Without a DC the lines are still added, but the width stays 0 and
        // the extent set below is just the margin of 8.
        if (dc && ::GetTextExtentPoint32(dc, l.c_str(), static_cast<int>(l.size()), &size)) widest = std::max(widest, static_cast<int>(size.cx));
    }
    // The old font goes back first, since a DC should not be released with a borrowed font still
    // selected.
    if (dc) {
        ::SelectObject(dc, old);
        ::ReleaseDC(hList, dc);
    }
    // A few pixels beyond the text, for the margin the list draws before each line.
    ::SendMessage(hList, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 8), 0);
    // The control belongs to the dialog, so the local wrapper lets go of it before it is destroyed
    // here.
    list.Detach();
}
}  // namespace

// Both sides are tested first; otherwise a machine with both would be tagged "(CI)" alone.
std::string SideTag(bool mi, bool ci) {
    if (mi && ci) return "(MI & CI)";
    if (ci) return "(CI)";
    if (mi) return "(MI)";
    return "";
}

std::vector<std::string> SummaryLines(bool localChecked, const std::string& localDir, bool localMI, bool localCI,
                                      const std::vector<std::string>& remoteLines) {
    // Both headings appear even when nothing is listed under them. With the local box checked,
    // folder "C:\RW", only MI set and one remote line, the list has seven entries: the first line,
    // a blank, the local heading, "C:\RW (MI)", a blank, the remote heading and the remote line.
    std::vector<std::string> lines{T(Text::SummaryFirstLine), "", T(Text::LocalHeading)};
    if (localChecked) lines.push_back(localDir + " " + SideTag(localMI, localCI));
    lines.push_back("");
    lines.push_back(T(Text::RemoteHeading));
    lines.insert(lines.end(), remoteLines.begin(), remoteLines.end());
    return lines;
}

// --- summary --------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(SummaryPage, CDialog)
    ON_WM_CLOSE()
    ON_BN_CLICKED(IDC_BACK, OnBack)
END_MESSAGE_MAP()

SummaryPage::SummaryPage(std::vector<std::string> lines, CWnd* owner)
    : CDialog(IDD_SUMMARY, owner), m_lines(std::move(lines)) {}

BOOL SummaryPage::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(T(Text::FormCaption).c_str());
    SetDlgItemText(IDC_SUMMARY_LABEL, T(Text::SummaryLabel).c_str());
    SetDlgItemText(IDOK, T(Text::NextButton).c_str());
    SetDlgItemText(IDC_BACK, T(Text::BackButton).c_str());
    SetDlgItemText(IDCANCEL, T(Text::CancelButton).c_str());
    fill_list(*this, IDC_SUMMARY_LIST, m_lines);
    GotoDlgCtrl(GetDlgItem(IDOK));
    // FALSE tells the dialog manager that the focus has been set already; TRUE would let it choose
    // the control itself.
    return FALSE;
}

void SummaryPage::OnOK() {
    // The flags are set before the dialog ends so that they are ready when the modal call returns.
    // Back, Cancel and the close box all end with IDCANCEL, so only the flags tell those apart.
    HitNext = true;
    HitBack = HitCancel = false;
    EndDialog(IDOK);
}
void SummaryPage::OnBack() {
    HitBack = true;
    HitNext = HitCancel = false;
    EndDialog(IDCANCEL);
}
// A confirmed Cancel sets both Back and Cancel (the sequence looks at Cancel first).
void SummaryPage::OnCancel() {
    // If the question is declined, the page stays open and its flags are untouched.
    if (!AskExitQuestion(m_hWnd)) return;
    HitNext = false;
    HitBack = HitCancel = true;
    EndDialog(IDCANCEL);
}
// Closing the window asks nothing and leaves all three flags false, an outcome distinct from Next,
// Back and a confirmed Cancel.
void SummaryPage::OnClose() {
    HitNext = HitBack = HitCancel = false;
    EndDialog(IDCANCEL);
}

// --- progress -------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(ProgressDialog, CDialog)
END_MESSAGE_MAP()

ProgressDialog::ProgressDialog(CWnd* owner) : CDialog(IDD_PROGRESS, owner), m_owner(owner) {}

// An existing window is only shown again, so its texts, bar and HitCancel are kept from before;
// they are set up only when the window is created.
bool ProgressDialog::Open() {
    if (!m_hWnd && !Create(IDD_PROGRESS, m_owner)) return false;
    ShowWindow(SW_SHOW);
    Pump();
    return true;
}

BOOL ProgressDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    HitCancel = false;
    SetWindowText(T(Text::FormCaption).c_str());
    SetDlgItemText(IDCANCEL, T(Text::CancelButton).c_str());
    SetDlgItemText(IDC_PROGRESS_STEP, T(Text::Initialising).c_str());
    // Dark blue fill.
    ::SendDlgItemMessage(m_hWnd, IDC_PROGRESS_BAR, PBM_SETBARCOLOR, 0, RGB(0, 0, 128));
    ::SendDlgItemMessage(m_hWnd, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 0);
    ::SendDlgItemMessage(m_hWnd, IDC_PROGRESS_BAR, PBM_SETPOS, 0, 0);
    return TRUE;
}

// The work that reports here shares the thread with the dialog, so this is where a click on Cancel
// gets handled. HitCancel can therefore turn true during any of the reporting calls.
void ProgressDialog::Pump() {
    PumpEvents();
    if (AfterEachCall) AfterEachCall();
}

void ProgressDialog::SetServerName(const std::string& name) {
    SetDlgItemText(IDC_PROGRESS_SERVER, name.c_str());
    Pump();
}
void ProgressDialog::SetStatus(const std::string& text) {
    SetDlgItemText(IDC_PROGRESS_STEP, text.c_str());
    Pump();
}
void ProgressDialog::SetMaxProgress(int max) {
    // A negative maximum becomes 0, which keeps the bounds of the clamp in SetStatusProgress in
    // order.
    m_max = std::max(0, max);
    ::SendDlgItemMessage(m_hWnd, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, m_max);
    // Applies the current position again under the new limit: at 7 of 10, a new maximum of 5 moves
    // it to 5. This call also does the pumping.
    SetStatusProgress(m_pos);
}
// With a maximum of 3, four calls from 0 give 1, 2, 3 and 3.
void ProgressDialog::IncrementStatus() { SetStatusProgress(m_pos + 1); }
// Clamped to the maximum: past it the bar stays full.
void ProgressDialog::SetStatusProgress(int position) {
    m_pos = std::clamp(position, 0, m_max);
    ::SendDlgItemMessage(m_hWnd, IDC_PROGRESS_BAR, PBM_SETPOS, m_pos, 0);
    Pump();
}
// Only records the request and leaves the window open; the code doing the work has to look at
// HitCancel and stop. A later SetStatus replaces the text shown here.
void ProgressDialog::OnCancel() {
    SetDlgItemText(IDC_PROGRESS_STEP, T(Text::Cancelling).c_str());
    HitCancel = true;
}

// --- completion -----------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CompletePage, CDialog)
END_MESSAGE_MAP()

CompletePage::CompletePage(CWnd* owner, bool rebootCaption, std::vector<std::string> ntServers,
                           std::vector<std::string> otherServers, std::vector<std::string> outcomes)
    : CDialog(IDD_COMPLETE, owner), m_reboot(rebootCaption), m_nt(std::move(ntServers)),
      m_other(std::move(otherServers)), m_outcomes(std::move(outcomes)) {}

BOOL CompletePage::OnInitDialog() {
    CDialog::OnInitDialog();
    SetWindowText(T(Text::FormCaption).c_str());
    SetDlgItemText(IDC_COMPLETE_LABEL, T(Text::Completion).c_str());
    SetDlgItemText(IDC_NT_LABEL, T(Text::NtServersLabel).c_str());
    SetDlgItemText(IDC_OTHER_LABEL, T(Text::OtherServersLabel).c_str());
    // The flag changes nothing on this page but the button's caption.
    SetDlgItemText(IDOK, (m_reboot ? T(Text::RebootButton) : T(Text::OkButton)).c_str());
    fill_list(*this, IDC_NT_LIST, m_nt);
    fill_list(*this, IDC_OTHER_LIST, m_other);
    fill_list(*this, IDC_OUTCOME_LIST, m_outcomes);
    return TRUE;
}

}  // namespace maintu
