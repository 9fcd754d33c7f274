// The container's application object: language pack and help file, OLE, the document template, the
// command line, the server's identity, the About box and the end of the process.
#include "app.h"

#include "base/process.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "console_settings.h"
#include "kdx_language.h"
#include "quor_ids.h"
#include "registry/registry.h"

using rwd::com::bstr_from_utf8;
using rwd::com::bstr_to_utf8;

IMPLEMENT_DYNCREATE(CRWDQuorDoc, CDocument)

// The help commands reach the application from the frame (its menu and Ctrl+F1): the help file's
// contents and finder, and the context help, through the class library's handlers.
BEGIN_MESSAGE_MAP(CRwdQuorApp, CWinApp)
    ON_COMMAND(ID_APP_ABOUT_QUOR, OnAppAbout)
    ON_COMMAND(ID_HELP_FINDER, OnHelpFinder)
    ON_COMMAND(ID_CONTEXT_HELP, OnContextHelp)
    ON_COMMAND(ID_HELP, OnHelp)
    ON_COMMAND(ID_DEFAULT_HELP, OnHelpFinder)
END_MESSAGE_MAP()

CRwdQuorApp::CRwdQuorApp() : CWinApp(nullptr) {}

// The help path kept from before the pack's (when the object goes without its ExitInstance).
CRwdQuorApp::~CRwdQuorApp() { free(m_pszPreviousHelp); }

CRwdQuorApp* QuorApp() { return dynamic_cast<CRwdQuorApp*>(AfxGetApp()); }

namespace {

CString message(UINT id, const CString& argument) {
    CString text;
    AfxFormatString1(text, id, argument);
    return text;
}

}  // namespace

BOOL CRwdQuorApp::InitInstance() {
    // 1-3. The language pack becomes the program's resource handle (a pack from before goes first).
    FreeLanguageResources();
    const UINT oldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    const BOOL pack = InitLanguageSupport("RWDQUOR");
    if (!pack) {
        SetErrorMode(oldMode);
        return FALSE;
    }
    // 4. The pack's help file, when there is one.
    KdxLanguageFile help;
    if (KdxFindLanguageFile("RWDQUOR", KDX_LANGUAGE_HELP, nullptr, &help)) {
        m_pszPreviousHelp = const_cast<char*>(m_pszHelpFilePath);
        m_pszHelpFilePath = strdup(help.path.c_str());
    }
    SetErrorMode(oldMode);
    // 5. OLE, the control container, the profile.
    if (!AfxOleInit()) return FALSE;
    AfxEnableControlContainer();
    Enable3dControls();
    SetRegistryKey("Orvik");
    LoadStdProfileSettings(4);
    // 6. The single-document template.
    AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CRWDQuorDoc), RUNTIME_CLASS(CMainFrame),
                                          RUNTIME_CLASS(CQuorTreeView)));
    // 7-8. The command line; the name defaults to the address.
    m_strCommandLine = m_lpCmdLine ? m_lpCmdLine : "";
    CRwdQuorCommandLineInfo cmdInfo(m_fields);
    ParseCommandLine(cmdInfo);
    if (m_fields.name.IsEmpty()) m_fields.name = m_fields.address;
    // 9. A valid line with an address makes the frame.
    if (!cmdInfo.m_bInvalid && !m_fields.address.IsEmpty()) {
        m_strDisplayName = m_fields.name;
        cmdInfo.m_nShellCommand = CCommandLineInfo::FileNew;
        if (!ProcessShellCommand(cmdInfo) || !m_pMainWnd) return FALSE;
        m_pMainWnd->ShowWindow(SW_SHOWNORMAL);
        m_pMainWnd->UpdateWindow();
        return TRUE;
    }
    // 10. Otherwise the closing box.
    if (cmdInfo.m_nMessageId) AfxMessageBox(message(cmdInfo.m_nMessageId, m_fields.name), MB_ICONERROR);
    else AfxMessageBox(message(IDS_BAD_COMMAND_LINE, m_strCommandLine), MB_ICONERROR);
    return FALSE;
}

bool CRwdQuorApp::ResolveServerIdentity() {
    if (!m_strLocalServerPath.IsEmpty()) return true;
    if (!m_pDmiClient &&
        FAILED(CoCreateInstance(CLSID_DMIClient, nullptr, CLSCTX_ALL, IID_IDMIClient, reinterpret_cast<void**>(&m_pDmiClient))))
        m_pDmiClient = nullptr;
    BSTR rpc = m_fields.rpc.IsEmpty() ? nullptr : bstr_from_utf8(static_cast<LPCSTR>(m_fields.rpc));
    BSTR net = m_fields.net.IsEmpty() ? nullptr : bstr_from_utf8(static_cast<LPCSTR>(m_fields.net));
    BSTR address = bstr_from_utf8(static_cast<LPCSTR>(m_fields.address));
    BSTR component = bstr_from_utf8("Orvik Corporation, Baseboard");
    const HRESULT hr = m_pDmiClient ? m_pDmiClient->GetNodeInfo(address, &rpc, &net, component, nullptr, 0, nullptr, nullptr)
                                    : E_FAIL;
    SysFreeString(address);
    SysFreeString(component);
    const CString r = bstr_to_utf8(rpc).c_str(), n = bstr_to_utf8(net).c_str();
    SysFreeString(rpc);
    SysFreeString(net);
    if (FAILED(hr)) {
        AfxMessageBox(message(IDS_CONNECT_FAILED, m_fields.name), MB_ICONERROR);
        return false;
    }
    m_fields.rpc = r;
    m_fields.net = n;
    if (r.IsEmpty() || n.IsEmpty()) {
        AfxMessageBox(message(IDS_BAD_COMMAND_LINE, m_strCommandLine), MB_ICONERROR);
        return false;
    }
    m_strLocalServerPath = r + "|" + n + "|" + m_fields.address;
    m_strCurrentServerPath = m_strLocalServerPath;
    return true;
}

CString CRwdQuorApp::AboutText() const {
    auto read = [](const char* path, const char* name, DWORD* out) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        DWORD v = 0, size = sizeof v;
        if (RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS) *out = v;
        RegCloseKey(key);
        return true;
    };
    DWORD major = 0, minor = 0, maint = 0, qmajor = 0, qminor = 0;
    const char* console = "SOFTWARE\\Orvik\\Rackwarden\\Console\\Version";
    const char* quor = "SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Version";
    if (!read(console, "Major", &major) || !read(quor, "Major", &qmajor)) return ReadInstrumentationVersion();
    read(console, "Minor", &minor);
    read(console, "Maint", &maint);
    read(quor, "Minor", &qminor);
    CString format;
    format.LoadString(maint ? IDS_ABOUT_VERSION_TU : IDS_ABOUT_VERSION);
    char text[301] = {};
    DWORD_PTR args[] = {major, minor, qmajor, qminor, maint};
    FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, static_cast<LPCSTR>(format), 0, 0, text,
                  sizeof text - 1, reinterpret_cast<va_list*>(args));
    return text;
}

namespace {

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(CString text) : CDialog(IDD_ABOUTBOX), m_text(std::move(text)) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetDlgItemText(IDC_ABOUT_VERSION, m_text);
        return TRUE;
    }

private:
    CString m_text;
};

}  // namespace

void CRwdQuorApp::OnAppAbout() {
    CAboutDlg dlg(AboutText());
    dlg.DoModal();
}

BOOL CRwdQuorApp::OnIdle(LONG lCount) {
    auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd);
    if (lCount == 0 && frame && frame->m_bCloseWhenIdle && ::IsWindow(frame->m_hWnd)) {
        frame->m_bCloseWhenIdle = FALSE;
        frame->SendMessage(WM_CLOSE);
    }
    return CWinApp::OnIdle(lCount);
}

int CRwdQuorApp::ExitInstance() {
    if (m_pDmiClient) m_pDmiClient->Release();
    m_pDmiClient = nullptr;
    FreeLanguageResources();
    if (m_pszPreviousHelp) {
        free(const_cast<char*>(m_pszHelpFilePath));
        m_pszHelpFilePath = m_pszPreviousHelp;
        m_pszPreviousHelp = nullptr;
    }
    const int code = CWinApp::ExitInstance();
    // A host console's container ends at once (no clean-up of libraries); any other normally.
    if (EmcContext == 1 || EmcContext == 2) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}
