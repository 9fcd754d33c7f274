// The wizard's start, backdrop, page sequence and closing.
#include "app.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "base/files.h"
#include "base/path_layer.h"
#include "base/sync.h"
#include "form.h"
#include "maintu_ids.h"
#include "pages_intro.h"
#include "registry/registry.h"
#include "select_pages.h"
#include "texts.h"
#include "ui/controls/progress.h"
#include "utilities.h"

namespace maintu {

// Works out the next page from the flags of the page just closed, with no side effects. State 100
// is the deployment, and an unknown state cancels. On pages 3 to 5 cancel is tested before back
// and next, and a result with no flag set shows the same page again, while on pages 1 and 2 it
// cancels. With remoteChecked false page 4 is left out both ways: next on 3 gives 5, and back on 5
// gives 3.
int NextPageState(int state, const PageResult& r, bool remoteChecked) {
    switch (state) {
    case 0: return 1;
    case 1: return r.next ? 2 : kStateCancel;
    case 2: return r.back ? 1 : r.agree ? 3 : kStateCancel;
    case 3: return r.cancel ? kStateCancel : r.back ? 2 : r.next ? (remoteChecked ? 4 : 5) : 3;
    case 4: return r.cancel ? kStateCancel : r.back ? 3 : r.next ? 5 : 4;
    case 5: return r.cancel ? kStateCancel : r.back ? (remoteChecked ? 4 : 3) : r.next ? 100 : 5;
    default: return kStateCancel;
    }
}

// Returns 0 when the wizard may go on, 1 after printing the usage and 2 for an argument it doesn't
// know. The help switch counts only when it stands alone: "-h x" ends in the error branch, which
// names "-h".
int CheckArguments(int argc, char** argv) {
    if (argc <= 1) return 0;
    const char* a = argv[1];
    if (argc == 2 && (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0)) {
        std::printf(
            "Usage: MainTU\n"
            "The update wizard of Orvik Rackwarden: run it in the setup folder (TUInstall.ini, CiSetup.ini,\n"
            "MiSetup.ini, license.txt and the payload folders NT, NW and UW). It updates this machine and\n"
            "the remote servers picked on its pages. It takes no arguments. Exit status: 0, 1 when it\n"
            "cannot start.\n");
        return 1;
    }
    std::fprintf(stderr, "MainTU: unknown argument '%s' (MainTU takes none; --help for the usage)\n", a);
    return 2;
}

// --- backdrop -------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(Backdrop, CWnd)
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

BOOL Backdrop::CreateBackdrop() {
    // The class gets no background brush, so the system fills nothing itself and the gradient
    // comes from OnPaint.
    LPCSTR cls = AfxRegisterWndClass(0, ::LoadCursor(nullptr, IDC_ARROW), nullptr);
    return CreateEx(0, cls, T(Text::FormCaption).c_str(), WS_POPUP | WS_VISIBLE, 0, 0,
                    ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr);
}

// Draws the gradient from full blue at the top to black at the bottom, then the title over it. A
// height of zero or less returns at once, because the colour formula divides by h.
void PaintBackdrop(HDC dc, int width, int h, const std::string& title) {
    if (h <= 0) return;
    // A height of 768 gives steps of 3 rows: y = 0 has blue 255, y = 384 has 255 - 127 = 128 and y
    // = 768 has 0. The minimum of 1 keeps the loop moving when h is below 255.
    const int step = std::max(1, h / 255);
    for (int y = 0; y <= h; y += step) {
        HBRUSH brush = ::CreateSolidBrush(RGB(0, 0, 255 - y * 255 / h));
        // FillRect leaves out the right and bottom edges, so a band covers rows y - 1 to y + step
        // - 1 and overlaps the band before it by one row, leaving no gap between them.
        RECT band{-1, y - 1, width, y + step};
        ::FillRect(dc, &band, brush);
        ::DeleteObject(brush);
    }
    // "Times New Roman" 36 point bold italic: the platform's one family, bold, at an em of 48 pixels.
    HFONT font = ::CreateFont(-48, 0, 0, 0, FW_BOLD, TRUE, FALSE, FALSE, ANSI_CHARSET, 0, 0, 0, 0, "Times New Roman");
    // The title is drawn twice, first in black and then in white six pixels up and to the left, so
    // the black one shows as a shadow; the other order would cover the white text. The old font
    // goes back into the DC before the new one is deleted, since a selected font must not be
    // deleted.
    HGDIOBJ old = ::SelectObject(dc, font);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 0, 0));
    ::TextOut(dc, 26, 16, title.c_str(), static_cast<int>(title.size()));
    ::SetTextColor(dc, RGB(255, 255, 255));
    ::TextOut(dc, 20, 10, title.c_str(), static_cast<int>(title.size()));
    ::SelectObject(dc, old);
    ::DeleteObject(font);
}

void Backdrop::OnPaint() {
    // CPaintDC validates the update region when it is constructed; without it Windows would go on
    // sending WM_PAINT.
    CPaintDC dc(this);
    RECT rc;
    GetClientRect(&rc);
    PaintBackdrop(dc.m_hDC, rc.right - rc.left, rc.bottom - rc.top, m_title);
}

// --- start-up form -------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(PreparePage, CDialog)
END_MESSAGE_MAP()

BOOL PreparePage::OnInitDialog() {
    // The base class goes first, then the texts and the bar are set. The bar's range of 0 to 40
    // has to match the loop in Open.
    CDialog::OnInitDialog();
    SetWindowText(T(Text::FormCaption).c_str());
    SetDlgItemText(IDC_PREPARE_LABEL, T(Text::PreparingMessage).c_str());
    ::SendDlgItemMessage(m_hWnd, IDC_PREPARE_BAR, PBM_SETRANGE32, 0, 40);
    ::SendDlgItemMessage(m_hWnd, IDC_PREPARE_BAR, PBM_SETBARCOLOR, 0, RGB(0, 0, 128));
    return TRUE;
}

// Creates the form modeless and runs the bar through its whole range before returning, so the bar
// measures no real work. Returns false if the dialog can't be created.
bool PreparePage::Open() {
    if (!Create(IDD_PREPARE_ID)) return false;
    ShowWindow(SW_SHOW);
    for (int i = 0; i <= 40; ++i) {
        ::SendDlgItemMessage(m_hWnd, IDC_PREPARE_BAR, PBM_SETPOS, i, 0);
        // Nothing else handles messages while this loop runs, so the form could not repaint
        // between two positions without this call.
        PumpEvents();
    }
    return true;
}

// Gives -1 when the form has no window, so it has to be read before DestroyWindow.
int PreparePage::BarPosition() const {
    return m_hWnd ? static_cast<int>(::SendDlgItemMessage(m_hWnd, IDC_PREPARE_BAR, PBM_GETPOS, 0, 0)) : -1;
}

// --- the run --------------------------------------------------------------------------------

namespace {

std::string current_folder() {
    char buffer[1024] = {};
    return ::GetCurrentDirectory(sizeof buffer, buffer) ? std::string(buffer) : std::string();
}

int box(HWND owner, const std::string& text, UINT type) {
    return ::MessageBox(owner, text.c_str(), T(Text::FormCaption).c_str(), type);
}

// The folder the process was started in, when it lies on none of this machine's drives (the machine
// then sees its root as the current folder): empty when it is the current folder.
std::string folder_off_the_machine() {
    char host[4096] = {};
    if (!::getcwd(host, sizeof host)) return std::string();
    const auto seen = rwd::base::resolve_path(current_folder());
    std::error_code ec;
    // Compares the two folders as the host sees them, not by their spelling. An error in the
    // comparison counts as different, so the host folder is then returned and named in the
    // message.
    if (seen && seen->exists && std::filesystem::equivalent(seen->host, host, ec)) return std::string();
    return host;
}

}  // namespace

// Fills Major, Minor and Release for the title and the deployment. On failure it has already told
// the user why, so the caller only has to stop. The boxes have no owner because the backdrop
// doesn't exist yet.
bool WizardRun::ReadVersion() {
    char major[256] = {}, minor[256] = {}, release[256] = {};
    if (Tu.GetTUVersion("TUInstall.ini", major, minor, release) != 1) {
        const std::string off = folder_off_the_machine();
        box(nullptr,
            off.empty() ? "Setup cannot read the update's version from TUInstall.ini in " + current_folder() + "."
                        : "Setup cannot read the update's version: it was started in " + off +
                              ", which is on none of this machine's drives, so it looked for TUInstall.ini in " +
                              current_folder() + ". Start Setup in its setup folder on the machine's drive.",
            MB_OK | MB_ICONSTOP);
        return false;
    }
    // The explicit length of 255 bounds the read even when the buffer holds no terminator, and
    // c_str() then ends the text at the first null.
    Major = TrimNulls(std::string(major, sizeof major - 1).c_str());
    Minor = TrimNulls(std::string(minor, sizeof minor - 1).c_str());
    Release = TrimNulls(std::string(release, sizeof release - 1).c_str());
    if (!IsValidRelease(Release)) {
        box(nullptr, "The update's release \"" + Release + "\" in TUInstall.ini in " + current_folder() +
                         " is not a number of 1 to 9 digits.",
            MB_OK | MB_ICONSTOP);
        return false;
    }
    return true;
}

// The default address stands unless the registry holds a non-empty REG_SZ value that fits the
// buffer; a longer one makes the query fail and is ignored.
std::string WizardRun::SupportAddress() const {
    HKEY key = nullptr;
    std::string address = kDefaultSupportAddress;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSetupKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        char value[1024] = {};
        // One byte less than the buffer is offered, so the last zero stays in place and ends a
        // value stored without its terminator.
        DWORD type = 0, size = sizeof value - 1;
        if (RegQueryValueEx(key, "SupportAddress", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && value[0])
            address = value;
        RegCloseKey(key);
    }
    return address;
}

namespace {

// Leaves `out` untouched on failure, so callers set their default first. The value has to be
// exactly 4 bytes long; its registry type is not tested.
bool read_dword(const char* keyPath, const char* name, DWORD& out) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD value = 0, type = 0, size = sizeof value;
    const bool ok = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                        ERROR_SUCCESS &&
                    size == 4;
    RegCloseKey(key);
    if (ok) out = value;
    return ok;
}

bool write_dword(HKEY key, const char* name, DWORD value) {
    return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

}  // namespace

// The marker is set by PlainTextSwitch once it has enabled plain text passwords, and tells Closing
// to undo that. A missing key or value reads as not set.
bool WizardRun::IsUndoPlainPassword() {
    DWORD v = 0;
    return read_dword(kSetupKey, "UndoPlainTextPassword", v) && v == 1;
}

bool WizardRun::IsNTServicePack(DWORD major, DWORD minor, const std::string& servicePack) {
    OSVERSIONINFO info{};
    // GetVersionEx fails unless the structure's size is filled in first.
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionEx(&info)) return false;
    const std::string sp = TrimNulls(std::string(info.szCSDVersion, strnlen(info.szCSDVersion, sizeof info.szCSDVersion)));
    // The service pack is compared as a whole string, so a longer text that merely begins with
    // "Service Pack 3" does not match.
    return info.dwMajorVersion == major && info.dwMinorVersion == minor && sp == servicePack;
}

// Only a stored 1 counts as enabled; a missing key, a missing value or any other number counts as
// disabled.
bool WizardRun::IsPlainTextPasswordDisabled() {
    DWORD v = 0;
    return !(read_dword(kRdrParametersKey, "EnablePlainTextPassword", v) && v == 1);
}

bool WizardRun::SetPlainTextPassword(bool enable) {
    HKEY key = nullptr;  // opened, never created
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRdrParametersKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    const bool ok = write_dword(key, "EnablePlainTextPassword", enable ? 1 : 0);
    RegCloseKey(key);
    return ok;
}

// Creates the key if needed, unlike SetPlainTextPassword, because the setup key may not exist yet
// when the marker is first written.
bool WizardRun::SetUndoPlainPassword(bool set) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSetupKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                       &key, &disposition) != ERROR_SUCCESS)
        return false;
    const bool ok = write_dword(key, "UndoPlainTextPassword", set ? 1 : 0);
    RegCloseKey(key);
    return ok;
}

// Returns true when the setting was changed and this run must end for a reboot, even if the reboot
// request failed; Run then skips the pages and Closing. On the next run the setting reads as
// enabled, so this returns false, the pages run, and Closing finds the marker and restores the
// setting.
bool WizardRun::PlainTextSwitch() {
    const bool applies = (IsNTServicePack(4, 0, "Service Pack 3") || IsNTServicePack(4, 0, "Service Pack 4")) &&
                         IsPlainTextPasswordDisabled();
    if (!applies) return false;
    HWND owner = m_backdrop ? m_backdrop->m_hWnd : nullptr;
    if (box(owner, T(Text::PlainTextQuestion), MB_YESNO | MB_ICONWARNING) != IDYES) return false;
    if (!SetPlainTextPassword(true)) {
        // Said, not skipped without a word: the wizard goes on with the setting as it is.
        box(owner, "Setup could not change the Windows NT password setting; it goes on without the change.",
            MB_OK | MB_ICONWARNING);
        return false;
    }
    // Written only after the change succeeded, so that Closing never undoes a setting the wizard
    // did not make.
    SetUndoPlainPassword(true);
    box(owner, T(Text::RerunNotice), MB_OK);
    box(owner, T(Text::RebootToContinue), MB_OK | MB_ICONWARNING);
    if (Tu.RebootSystemEx(nullptr, 0) != 1) box(owner, T(Text::RebootError), MB_OK | MB_ICONWARNING);
    return true;
}

void WizardRun::Reboot() {
    HWND owner = m_backdrop ? m_backdrop->m_hWnd : nullptr;
    box(owner, T(Text::ClosingReboot), MB_OK | MB_ICONWARNING);
    if (Tu.RebootSystemEx(nullptr, 0) != 1) box(owner, T(Text::RebootError), MB_OK | MB_ICONWARNING);
}

// The undo comes first and also runs after a cancelled setup, since the marker may stem from an
// earlier run. Its reboot serves a local update as well, so there is one request at most.
void WizardRun::Closing() {
    if (IsUndoPlainPassword()) {
        if (!SetPlainTextPassword(false)) {
            // The marker stays 1: the next run's closing tries again. Said before the exit.
            box(m_backdrop ? m_backdrop->m_hWnd : nullptr,
                "Setup could not restore the Windows NT password setting; it will try again the next time Setup runs.",
                MB_OK | MB_ICONWARNING);
            return;
        }
        // Cleared only once the setting is restored; clearing it earlier would lose the retry if
        // the restore failed.
        SetUndoPlainPassword(false);
        Reboot();
        return;
    }
    if (LocalChecked && !SetupCancelled) Reboot();
}

WizardRun::~WizardRun() { UnloadPages(); }

// Runs the deployment and reports it, then asks the updated servers to reboot. It needs
// m_localRemote, which exists because state 100 is reached only by way of page 3.
void WizardRun::Deploy() {
    ProgressDialog progress(m_backdrop.get());
    if (AfterEachProgressCall) progress.AfterEachCall = [&] { AfterEachProgressCall(progress.m_hWnd); };
    progress.Open();
    const LocalRemotePage& lr = *m_localRemote;
    char computer[256] = {};
    DWORD size = sizeof computer;
    ::GetComputerName(computer, &size);
    static const KeyedCollection<clsNetRsrc> none;
    // m_remote outlives its page: a user can pick servers on page 4, go back and untick remote on
    // page 3. The tick is therefore tested too, and the old picks are ignored.
    const bool remote = m_remote && lr.RemoteChecked();
    const KeyedCollection<clsNetRsrc>& targets = remote ? m_remote->colServers2Install : none;
    const LocalTarget local{lr.LocalInstalledDir, lr.bInstallLocalMI, lr.bInstallLocalCI};
    DeploymentResult result = DeployAll(Tu, Release, progress, targets, lr.LocalChecked() ? &local : nullptr,
                                        TrimNulls(computer), BeforeCopy, AfterCopy);
    Outcomes = result.outcomes;
    progress.DestroyWindow();
    WriteDeploymentNote(Outcomes);
    // This machine is rebooted at the closing only when its installer was started.
    LocalChecked = lr.LocalChecked() && result.localStarted;
    std::vector<std::string> lines;
    for (const auto& o : Outcomes) lines.push_back(o.target + ": " + o.text);
    // The button says "&Reboot" only when this machine will reboot after the page, and the NT list
    // holds the servers that will be: those whose installer was started (the outcome lines tell the
    // rest).
    CompletePage complete(m_backdrop.get(), IsUndoPlainPassword() || LocalChecked, result.rebootList,
                          result.otherServers, lines);
    complete.DoModal();
    for (const auto& name : result.rebootList) Tu.RebootSystemEx(TrimNulls(name).c_str(), 120);
    // The reboot requests needed the sessions; now every connection the wizard made goes.
    if (m_remote) m_remote->CancelConnections();
}

// Can be called repeatedly, as the pointers are reset: a cancel calls it and the destructor calls
// it again. After a deployment the destructor's call reaches CancelConnections a second time, so
// that method must bear repetition.
void WizardRun::UnloadPages() {
    if (m_localRemote) {
        if (m_localRemote->m_hWnd) m_localRemote->DestroyWindow();
        m_localRemote.reset();
    }
    if (m_remote) {
        m_remote->CancelConnections();
        m_remote.reset();
    }
}

// Returns 1 when the API can't be bound or the version can't be read, otherwise 0, also after a
// cancel. The strings are loaded first because every caption and message taken through T() depends
// on them.
int WizardRun::Run() {
    LoadResourceStrings();
    PreparePage prepare;
    prepare.Open();
    std::string error;
    if (!BindTuApi(Tu, error)) {
        box(nullptr, error, MB_OK | MB_ICONSTOP);
        return 1;
    }
    HANDLE instance = ::CreateMutex(nullptr, FALSE, kInstanceMutex);
    // CreateMutex returns a handle even when the mutex exists, so only the last error tells, and
    // it must be read before another call changes it. If no mutex could be made at all, the wizard
    // goes on without this guard.
    if (instance && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(instance);
        return 0;  // another wizard runs on this machine
    }
    PageState = 0;
    if (!ReadVersion()) {
        if (instance) ::CloseHandle(instance);
        return 1;
    }
    const std::string title = T(Text::ProductTitle) + " " + Major + "." + Minor + " " + T(Text::UpdateShortName) +
                              " " + Release;
    m_backdrop = std::make_unique<Backdrop>(title);
    m_backdrop->CreateBackdrop();
    m_backdrop->UpdateWindow();
    // Read while the form still has its window. The form is closed only after the backdrop is up,
    // so the screen is not left bare in between.
    PrepareBarReached = prepare.BarPosition();
    prepare.DestroyWindow();

    if (!PlainTextSwitch()) {
        box(m_backdrop->m_hWnd, NetWare5Notice(SupportAddress()), MB_OK | MB_ICONINFORMATION);
        RunSetupPages();
        Closing();
    }

    // The backdrop goes last because it owns the message boxes of Closing.
    if (m_backdrop->m_hWnd) m_backdrop->DestroyWindow();
    m_backdrop.reset();
    if (instance) ::CloseHandle(instance);
    return 0;
}

// Shows one page a round until the deployment has run or the user cancels, and leaves
// SetupCancelled for Closing. Pages 1, 2 and 5 are built anew each time, while 3 and 4 are kept,
// so their choices survive going back and are there for the summary and Deploy.
void WizardRun::RunSetupPages() {
    SetupCancelled = false;
    PageState = 1;
    for (;;) {
        PageResult r;
        PagesShown.push_back(PageState);
        if (PageState == 1) {
            WelcomePage page(m_backdrop.get());
            page.DoModal();
            r.next = page.HitNext;
            r.cancel = page.HitCancel;
        } else if (PageState == 2) {
            LicencePage page(m_backdrop.get());
            page.DoModal();
            r.agree = page.HitAgree;
            r.back = page.HitBack;
        } else if (PageState == 3) {
            if (!m_localRemote) m_localRemote = std::make_unique<LocalRemotePage>(Tu, m_backdrop.get());
            m_localRemote->Show();
            r.next = m_localRemote->HitNext;
            r.back = m_localRemote->HitBack;
            r.cancel = m_localRemote->HitCancel;
            // Provisional: Deploy later narrows it to whether the local installer was really
            // started.
            LocalChecked = m_localRemote->LocalChecked();
        } else if (PageState == 4) {
            if (!m_remote) m_remote = std::make_unique<RemoteMachinesPage>(Tu, m_backdrop.get());
            m_remote->Show();
            r.next = m_remote->HitNext;
            r.back = m_remote->HitBack;
            r.cancel = m_remote->HitCancel;
        } else if (PageState == 5) {
            const LocalRemotePage& lr = *m_localRemote;
            std::vector<std::string> remoteLines;
            if (m_remote && lr.RemoteChecked())
                for (const auto& [key, t] : m_remote->colServers2Install)
                    remoteLines.push_back(t.sUNCname + t.sInstalledDir + " " + SideTag(t.bInstallMI, t.bInstallCI));
            SummaryPage page(SummaryLines(lr.LocalChecked(), lr.LocalInstalledDir, lr.bInstallLocalMI,
                                          lr.bInstallLocalCI, remoteLines),
                             m_backdrop.get());
            page.DoModal();
            r.next = page.HitNext;
            r.back = page.HitBack;
            r.cancel = page.HitCancel;
        } else if (PageState == 100) {
            Deploy();
            return;
        }
        // Read after the page has closed, so a tick changed on page 3 already decides this step.
        // Before page 3 has been shown there is no page to ask, and false does no harm because
        // states 1 and 2 don't use it.
        const bool remote = m_localRemote && m_localRemote->RemoteChecked();
        const int next = NextPageState(PageState, r, remote);
        if (next == kStateCancel) {
            UnloadPages();
            SetupCancelled = true;
            return;
        }
        PageState = next;
        // A false result is handled like a cancel, and because it is tested before the next round
        // it also stops a deployment that was about to start.
        if (!PumpEvents()) {
            UnloadPages();
            SetupCancelled = true;
            return;
        }
    }
}

}  // namespace maintu
