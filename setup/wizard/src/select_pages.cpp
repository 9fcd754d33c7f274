// The local/remote page and the routines its checks use.
#include "select_pages.h"

#include <cstring>

#include "base/sysinfo.h"
#include "base/winsock.h"
#include "maintu_ids.h"
#include "network/winnetwk.h"
#include "pages_intro.h"
#include "registry/registry.h"
#include "texts.h"
#include "utilities.h"

namespace maintu {

bool ReadRootPath(const std::string& machine, const char* side, std::string& folder) {
    HKEY base = HKEY_LOCAL_MACHINE;
    if (!machine.empty() && RegConnectRegistry(machine.c_str(), HKEY_LOCAL_MACHINE, &base) != ERROR_SUCCESS)
        return false;
    const std::string keyPath = std::string("SOFTWARE\\Orvik\\Rackwarden\\") + side;
    HKEY key = nullptr;
    bool ok = false;
    if (RegOpenKeyEx(base, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        folder.assign(256, ' ');
        char buffer[1024] = {};
        DWORD type = 0, size = 256;
        if (RegQueryValueEx(key, "RWDRootPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
            ERROR_SUCCESS) {
            folder.assign(buffer, strnlen(buffer, sizeof buffer));
            ok = true;
        }
        RegCloseKey(key);
    }
    if (base != HKEY_LOCAL_MACHINE) RegCloseKey(base);
    return ok;
}

bool ResolveIPAddress(const std::string& host, std::string& address) {
    win32::WSADATA data;
    if (win32::WSAStartup(0x0101, &data) != 0) return false;
    std::string name = host;
    if (name.empty()) {
        char buffer[256] = {};
        if (win32::gethostname(buffer, sizeof buffer) != 0) {
            win32::WSACleanup();
            return false;
        }
        name = TrimNulls(buffer);
    }
    bool ok = false;
    if (win32::hostent* h = win32::gethostbyname(name.c_str()); h && h->h_addr_list && h->h_addr_list[0]) {
        std::string text;
        for (int i = 0; i < h->h_length; ++i) {
            if (i) text += '.';
            text += std::to_string(static_cast<unsigned char>(h->h_addr_list[0][i]));
        }
        address = text;
        ok = true;
    }
    win32::WSACleanup();
    return ok;
}

BEGIN_MESSAGE_MAP(LocalRemotePage, CDialog)
    ON_WM_CLOSE()
    ON_BN_CLICKED(IDC_BACK, OnBack)
    ON_BN_CLICKED(IDC_LOCAL_MACHINE, OnBoxChanged)
    ON_BN_CLICKED(IDC_REMOTE_MACHINE, OnBoxChanged)
END_MESSAGE_MAP()

LocalRemotePage::LocalRemotePage(const TuFunctions& tu, CWnd* owner)
    : CDialog(IDD_LOCAL_REMOTE, owner), m_tu(tu), m_owner(owner) {}

void LocalRemotePage::Show() {
    HitNext = HitBack = HitCancel = false;
    if (!m_hWnd && !Create(IDD_LOCAL_REMOTE, m_owner)) return;
    RunModal();
}

bool LocalRemotePage::LocalChecked() const {
    return m_hWnd && ::IsDlgButtonChecked(m_hWnd, IDC_LOCAL_MACHINE) == BST_CHECKED;
}
bool LocalRemotePage::RemoteChecked() const {
    return m_hWnd && ::IsDlgButtonChecked(m_hWnd, IDC_REMOTE_MACHINE) == BST_CHECKED;
}

// A change made here notifies like a click, so Next follows every step.
void LocalRemotePage::SetBox(int id, bool checked, bool enabled) {
    ::SendDlgItemMessage(m_hWnd, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    ::EnableWindow(::GetDlgItem(m_hWnd, id), enabled ? TRUE : FALSE);
    OnBoxChanged();
}

BOOL LocalRemotePage::OnInitDialog() {
    CDialog::OnInitDialog();
    rwd::ui::begin_wait_cursor();  // the hourglass until the checks are done
    SetWindowText(T(Text::FormCaption).c_str());
    SetDlgItemText(IDOK, T(Text::NextButton).c_str());
    SetDlgItemText(IDC_BACK, T(Text::BackButton).c_str());
    SetDlgItemText(IDCANCEL, T(Text::CancelButton).c_str());
    SetDlgItemText(IDC_LOCAL_MACHINE, T(Text::LocalBox).c_str());
    SetDlgItemText(IDC_REMOTE_MACHINE, T(Text::RemoteBox).c_str());
    SetDlgItemText(IDC_LOCAL_REMOTE_LABEL, T(Text::LocalRemoteLabel).c_str());
    OnBoxChanged();

    OSVERSIONINFO info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (GetVersionEx(&info)) {
        if (info.dwPlatformId == 1) {
            SetBox(IDC_REMOTE_MACHINE, false, false);
        } else {
            HANDLE e = nullptr;
            const bool open = WNetOpenEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, 0, nullptr, &e) == NO_ERROR;
            if (open) WNetCloseEnum(e);
            SetBox(IDC_REMOTE_MACHINE, open, open);
        }
    }
    bInstallLocalMI = bInstallLocalCI = false;
    LocalInstalledDir.assign(256, ' ');
    SetBox(IDC_LOCAL_MACHINE, false, false);
    std::string folder;
    if (m_tu.IsRWDMIVerCompatible("MiSetup.ini", nullptr) == 1 && ReadRootPath("", "MI", folder)) {
        LocalInstalledDir = folder;
        bInstallLocalMI = true;
        SetBox(IDC_LOCAL_MACHINE, true, true);
    }
    std::string address;
    if (ResolveIPAddress("", address) &&
        m_tu.IsRWDCIVerCompatible("CiSetup.ini", address.c_str(), "TCPIP", nullptr, "NT") == 1 &&
        ReadRootPath("", "CI", folder)) {
        LocalInstalledDir = folder;  // the agent's folder replaces the console's
        bInstallLocalCI = true;
        SetBox(IDC_LOCAL_MACHINE, true, true);
    }
    rwd::ui::end_wait_cursor();
    // The focus to the first control left enabled (the boxes may have been disabled under it).
    if (HWND first = ::GetNextDlgTabItem(m_hWnd, nullptr, FALSE))
        ::SendMessage(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), 1);
    return FALSE;
}

void LocalRemotePage::OnBoxChanged() {
    ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), (LocalChecked() || RemoteChecked()) ? TRUE : FALSE);
}

void LocalRemotePage::Close(bool next, bool back, bool cancel) {
    HitNext = next;
    HitBack = back;
    HitCancel = cancel;
    EndDialog(IDOK);
}

void LocalRemotePage::OnOK() {
    if (::IsWindowEnabled(::GetDlgItem(m_hWnd, IDOK))) Close(true, false, false);
}
void LocalRemotePage::OnBack() { Close(false, true, false); }
void LocalRemotePage::OnCancel() {
    if (AskExitQuestion(m_hWnd)) Close(false, false, true);
}
void LocalRemotePage::OnClose() { Close(false, false, false); }

}  // namespace maintu
