// The progress dialog and the install log.
#include <cstdio>

#include <filesystem>

#include "base/files.h"
#include "base/path_layer.h"
#include "steps.h"
#include "target_setup.h"
#include "ui/ui.h"

#ifndef WM_QUERYDRAGICON
// Shows the progress list, writes the same lines to the install log and closes the window at the
// end of a run. OnInitDialog deals with the record of a dead run, opens the log and then starts
// the job, so the log is ready before the worker reports. Lines from the worker are sent to the
// dialog's thread, which does the writing; the end of the run is posted there. A lock guards the
// log file and the row counter.
#define WM_QUERYDRAGICON 0x0037
#endif
#ifndef ICON_SMALL
#define ICON_SMALL 0
#define ICON_BIG 1
#endif

namespace {

constexpr UINT kAddLineMessage = WM_APP + 1;  // lParam: const std::string*
constexpr UINT kEndRunMessage = WM_APP + 2;
constexpr const char kLogName[] = "RwdInstall.log";

}  // namespace

// Set by the constructor and cleared by the destructor; the dispatch code tests it for null before
// use.
CTargetSetupDlg* g_pTargetDlg = nullptr;

BEGIN_MESSAGE_MAP(CTargetSetupDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_CLOSE()
    ON_MESSAGE(kAddLineMessage, OnAddLine)
    ON_MESSAGE(kEndRunMessage, OnEndRun)
    ON_MESSAGE(WM_QUERYDRAGICON, OnQueryDragIcon)
END_MESSAGE_MAP()

CTargetSetupDlg::CTargetSetupDlg(const char* commandLine, CWnd* pParent)
    : CDialog(IDD_TARGETSETUP_DIALOG, pParent), m_commandLine(commandLine ? commandLine : GetCommandLine()) {
    m_hIcon = ::LoadIcon(nullptr, IDI_APPLICATION);  // the program carries no icon of its own
    g_pTargetDlg = this;
}

CTargetSetupDlg::~CTargetSetupDlg() {
    CloseLog();
    // Clears the pointer only while it still refers to this dialog, so a later one is not
    // disconnected.
    if (g_pTargetDlg == this) g_pTargetDlg = nullptr;
}

void CTargetSetupDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_REPORT_LIST, m_ReportList);
}

BOOL CTargetSetupDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // While this is zero, AddReportLine writes directly; from here on it can tell the worker's
    // calls from the dialog's own.
    m_uiThread = GetCurrentThreadId();
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    CString caption;
    caption.LoadString(IDS_IN_PROGRESS_CAPTION);
    SetWindowText(caption);
    // A report list needs a column before rows inserted by WriteLine can show their text.
    m_ReportList.InsertColumn(0, "", LVCFMT_LEFT, 480);
    // A run of this machine that died before its last step: its log is moved aside when this run
    // would truncate it, then noted and its halt scripts applied.
    RunRecord dead;
    const bool recover = RecordOfADeadRun(dead);
    std::string dead_log = recover ? dead.log : "";
    // The old log is moved only when it is the very file OpenLog is about to truncate. A log in
    // another folder stays where it is, and the note is appended to it there.
    if (recover && CanonicalHost(dead.log) == CanonicalHost(kLogName)) dead_log = MoveAsideLog(dead);
    OpenLog();
    if (recover) {
        RecoverRun(dead, dead_log);
        AddReportLine("   An earlier installation ended before its last step; its log: " + dead_log);
    }
    // Comes last because the worker may start reporting at once and needs the list and the log in
    // place.
    DispatchTargetCommand(m_commandLine);
    return TRUE;
}

// RwdInstall.log in the current folder, created or truncated; when that cannot be made, in the
// machine's temporary folder, and the first line says where (or that there is none).
std::string g_openLogHost;

namespace {
// Gives an empty string for a path that does not exist, so it is called after the log file has
// been created.
std::string host_of(const std::string& path) {
    auto r = rwd::base::resolve_path(path);
    std::error_code ec;
    return r && r->exists ? std::filesystem::weakly_canonical(r->host, ec).string() : std::string();
}
}  // namespace

void CTargetSetupDlg::OpenLog() {
    CFileException error;
    const UINT flags = CFile::modeCreate | CFile::modeWrite | CFile::typeText;
    if (m_Log.Open(kLogName, flags, &error)) {
        m_bLogOpen = true;
        char cwd[1024] = "";
        GetCurrentDirectory(sizeof cwd, cwd);
        m_logPath = std::string(cwd) + (std::string(cwd).ends_with('\\') ? "" : "\\") + kLogName;
        g_openLogHost = host_of(kLogName);
        return;
    }
    char temp[1024] = "";
    const DWORD n = GetTempPath(sizeof temp, temp);
    // GetTempPath returns zero on failure and the size it needs when the buffer is too small; in
    // both cases the buffer holds no usable path.
    if (n && n < sizeof temp) {
        std::string path = temp;
        if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
        path += kLogName;
        if (m_Log.Open(path.c_str(), flags, &error)) {
            m_bLogOpen = true;
            m_logPath = path;
            g_openLogHost = host_of(path);
            AddReportLine("   Install log: " + path);
            return;
        }
    }
    AddReportLine("   Install log: none (RwdInstall.log could not be created)");
}

// May be called repeatedly: EndRun and the destructor both do so. The flag is cleared before
// Close, so an exception there cannot lead to a second attempt.
void CTargetSetupDlg::CloseLog() {
    std::lock_guard<std::mutex> g(m_lineLock);
    if (!m_bLogOpen) return;
    m_bLogOpen = false;
    try {
        m_Log.Close();
    } catch (CException* e) {
        e->Delete();
    }
}

// A failed write to the log is swallowed and the line still reaches the list, so a full disk does
// not stop the job.
void CTargetSetupDlg::WriteLine(const std::string& line) {
    std::lock_guard<std::mutex> g(m_lineLock);
    if (m_bLogOpen) {
        try {
            m_Log.WriteString((line + "\n").c_str());
            m_Log.Flush();  // every line written through: a killed run keeps its lines
        } catch (CException* e) {
            e->Delete();
        }
    }
    if (m_ReportList.m_hWnd) m_ReportList.InsertItem(m_nNextLine++, line.c_str());
}

void CTargetSetupDlg::AddReportLine(const std::string& line) {
    if (m_uiThread && GetCurrentThreadId() != m_uiThread && m_hWnd) {
        // SendMessage returns only after the line has been written, which keeps the caller's
        // string alive while its address is in use. A posted message would carry a pointer that
        // may no longer be valid.
        SendMessage(kAddLineMessage, 0, reinterpret_cast<LPARAM>(&line));
        return;
    }
    WriteLine(line);
}

LRESULT CTargetSetupDlg::OnAddLine(WPARAM, LPARAM lParam) {
    WriteLine(*reinterpret_cast<const std::string*>(lParam));
    return 0;
}

void CTargetSetupDlg::OnPaint() {
    CPaintDC dc(this);
    if (IsIconic()) {
        CRect rect;
        GetClientRect(&rect);
        // Centres the icon, rounding up: a client width of 37 with a 32-pixel icon gives (37 - 32
        // + 1) / 2 = 3.
        const int x = (rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
        if (m_hIcon) ::DrawIcon(dc.m_hDC, x, y, m_hIcon);
    }
    // Releases WriteLogLine, which holds the worker's lines back until the window has been drawn
    // once.
    m_bPainted = true;
}

LRESULT CTargetSetupDlg::OnQueryDragIcon(WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(m_hIcon); }

void CTargetSetupDlg::OnClose() {
    if (m_bJobRunning) {
        // A job half done would leave the machine half installed with no mark: it goes on.
        AddReportLine("   The installation is in progress; this window closes when it is done");
        return;
    }
    EndRun();
}

// The worker posts the request and does not wait for it; EndDialog then runs on the thread that
// owns the dialog. The log is closed first, so lines arriving later go to the list alone.
void CTargetSetupDlg::EndRun() {
    if (m_uiThread && GetCurrentThreadId() != m_uiThread) {
        PostMessage(kEndRunMessage);
        return;
    }
    CloseLog();
    EndDialog(IDOK);
}

LRESULT CTargetSetupDlg::OnEndRun(WPARAM, LPARAM) {
    EndRun();
    return 0;
}
