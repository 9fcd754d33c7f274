// CWinApp: the application object's start and end in a program or a library, its names, profile
// settings and wait cursor; the program entry.
#include "afx/app.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "afx/message_box.h"
#include "base/errors.h"
#include "base/module.h"
#include "base/process.h"
#include "base/resource.h"
#include "base/text.h"
#include "module_internal.h"
#include "afx/wnd.h"
#include "registry/registry.h"
#include "ui/message.h"
#include "ui/services.h"
#include "ui/window.h"

namespace {

// One flag for all the code here, not one per module state. ParseParamFlag clears it for the dde,
// Embedding and Automation switches, and CWinApp::Run reads it to decide whether a program without
// a main window should quit at once.
BOOL g_bUserCtrl = TRUE;

// What the message boxes and error reports of the class library read about the application of the
// current module state. The main window is the window classes' (none yet).
bool app_facts_of_current_state(rwd::afx::AppFacts& facts) {
    CWinApp* app = AfxGetApp();
    // With no application in the current state the facts stay untouched, and the false result
    // tells the caller so.
    if (!app) return false;
    // The names stay null until SetCurrentHandles has run, so a null is reported as empty text.
    facts.name = app->m_pszAppName ? app->m_pszAppName : "";
    facts.help_file = app->m_pszHelpFilePath ? app->m_pszHelpFilePath : "";
    CWnd* pMainWnd = AfxGetMainWnd();
    facts.main_window = pMainWnd ? pMainWnd->m_hWnd : nullptr;
    return true;
}

// The member must be null or come from strdup, never a literal, because it is freed here and again
// in ~CWinApp. The new text arrives as a std::string, already copied, so a caller may even pass
// text that the old member pointed to.
void replace_name(LPCSTR& member, const std::string& value) {
    free(const_cast<char*>(member));
    member = strdup(value.c_str());
}

}  // namespace

// ---- CCommandLineInfo ---------------------------------------------------------------------------

CCommandLineInfo::CCommandLineInfo()
    : m_bShowSplash(TRUE), m_bRunEmbedded(FALSE), m_bRunAutomated(FALSE), m_nShellCommand(FileNew) {}

CCommandLineInfo::~CCommandLineInfo() = default;

// ParseLast is called for each parameter but acts only on the last one. It must come after the
// parameter has been recorded, since it judges the finished set.
void CCommandLineInfo::ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL bLast) {
    if (bFlag) ParseParamFlag(pszParam);
    else ParseParamNotFlag(pszParam);
    ParseLast(bLast);
}

// The leading '-' or '/' is already gone when the text arrives here. The pt, p and dde switches
// must match in case, the others match in any case, and an unknown switch changes nothing.
void CCommandLineInfo::ParseParamFlag(LPCSTR pszParam) {
    if (!pszParam) return;
    if (std::strcmp(pszParam, "pt") == 0) {
        m_nShellCommand = FilePrintTo;
    } else if (std::strcmp(pszParam, "p") == 0) {
        m_nShellCommand = FilePrint;
    } else if (lstrcmpi(pszParam, "Unregister") == 0 || lstrcmpi(pszParam, "Unregserver") == 0) {
        m_nShellCommand = AppUnregister;
    } else if (std::strcmp(pszParam, "dde") == 0) {
        // Started by another program rather than by a user: this keeps Run from quitting just
        // because there is no main window.
        AfxOleSetUserCtrl(FALSE);
        m_nShellCommand = FileDDE;
    } else if (lstrcmpi(pszParam, "Embedding") == 0) {
        AfxOleSetUserCtrl(FALSE);
        m_bRunEmbedded = TRUE;
        m_bShowSplash = FALSE;
    } else if (lstrcmpi(pszParam, "Automation") == 0) {
        AfxOleSetUserCtrl(FALSE);
        m_bRunAutomated = TRUE;
        m_bShowSplash = FALSE;
    }
}

// Plain parameters fill the fields in a fixed order, each the first one still empty. After "/pt",
// the parameters "a.txt Laser drv LPT1" become file, printer, driver and port. Without an earlier
// "/pt" only the first is kept, so in "a.txt b.txt" the second is dropped.
void CCommandLineInfo::ParseParamNotFlag(LPCSTR pszParam) {
    if (m_strFileName.IsEmpty()) m_strFileName = pszParam;
    else if (m_nShellCommand == FilePrintTo && m_strPrinterName.IsEmpty()) m_strPrinterName = pszParam;
    else if (m_nShellCommand == FilePrintTo && m_strDriverName.IsEmpty()) m_strDriverName = pszParam;
    else if (m_nShellCommand == FilePrintTo && m_strPortName.IsEmpty()) m_strPortName = pszParam;
}

void CCommandLineInfo::ParseLast(BOOL bLast) {
    if (!bLast) return;
    // Only the default command turns into an open. A file named along with /p or /pt keeps its
    // print command.
    if (m_nShellCommand == FileNew && !m_strFileName.IsEmpty()) m_nShellCommand = FileOpen;
    // Without any parameters this function is not reached, and the constructor's values (FileNew,
    // splash shown) stand.
    m_bShowSplash = !m_bRunEmbedded && !m_bRunAutomated;
}

// ---- CWinApp ------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

CWinApp::CWinApp(LPCSTR lpszAppName)
    : m_pszAppName(lpszAppName ? strdup(lpszAppName) : nullptr),
      m_hInstance(nullptr),
      m_lpCmdLine(nullptr),
      m_nCmdShow(SW_SHOWNORMAL),
      m_pszExeName(nullptr),
      m_pszHelpFilePath(nullptr),
      m_pszProfileName(nullptr),
      m_pszRegistryKey(nullptr),
      m_nWaitCursorCount(0),
      m_bArgumentsGiven(FALSE),
      m_bRunning(FALSE) {
    // A library's static object belongs to the state of the library that holds it; any other object
    // to the state current where it is made.
    AFX_MODULE_STATE* state = rwd::afx::library_state_holding(this);
    if (!state) state = AfxGetModuleState();
    m_pModuleState = state;
    // The newest application object of a state takes the place of an earlier one, which is why the
    // destructor checks before it clears this pointer.
    state->m_pCurrentWinApp = this;
    // The state borrows the string and does not own it. Code that replaces m_pszAppName must set
    // this pointer again, as SetCurrentHandles does.
    if (m_pszAppName) state->m_lpszCurrentAppName = m_pszAppName;
    m_hThread = GetCurrentThread();
    m_nThreadID = GetCurrentThreadId();
    // Registering the same function again for each application object does no harm: it looks up
    // the current application on every call.
    rwd::afx::set_app_facts_source(app_facts_of_current_state);
}

CWinApp::~CWinApp() {
    DeleteDocTemplates();
    AFX_MODULE_STATE* state = m_pModuleState;
    // Only the object still registered may clear the state. If another application has replaced
    // this one, its entries must stay.
    if (state && state->m_pCurrentWinApp == this) {
        state->m_pCurrentWinApp = nullptr;
        state->m_lpszCurrentAppName = nullptr;
    }
    // These strings all come from strdup, so they go back through free, which accepts those still
    // null. The state's borrowed name was cleared above, before its text goes.
    free(const_cast<char*>(m_pszAppName));
    free(const_cast<char*>(m_pszExeName));
    free(const_cast<char*>(m_pszHelpFilePath));
    free(const_cast<char*>(m_pszProfileName));
    free(const_cast<char*>(m_pszRegistryKey));
    free(m_lpCmdLine);
    m_hThread = nullptr;  // the current-thread pseudo-handle is not closed
}

// Derives the names that are still missing from the module's path and leaves those already set
// alone. For /opt/app/Editor.exe without a title resource, the executable and application names
// become "Editor", the help file /opt/app/Editor.HLP and the profile Editor.INI. The state must
// already hold the instance handle.
void CWinApp::SetCurrentHandles() {
    AFX_MODULE_STATE* state = m_pModuleState;
    m_hInstance = state->m_hCurrentInstanceHandle;
    // Zeroed, so that a call which writes nothing leaves an empty path.
    char path[MAX_PATH * 4] = {};
    GetModuleFileName(m_hInstance, path, sizeof(path));
    std::string full = path;
    size_t slash = full.find_last_of("/\\");
    std::string file = slash == std::string::npos ? full : full.substr(slash + 1);
    size_t dot = file.rfind('.');
    // A dot in first place is part of the name and not the start of an extension, so ".tool" stays
    // whole.
    std::string base = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    // The executable's name comes first because the application name and the profile name below
    // fall back on it.
    if (!m_pszExeName) replace_name(m_pszExeName, base);
    if (!m_pszAppName) {
        // The title is looked up only when there is an instance to load from. A missing or empty
        // one gives way to the executable's name.
        std::optional<std::string> title = m_hInstance ? rwd::base::load_string(m_hInstance, AFX_IDS_APP_TITLE)
                                                       : std::nullopt;
        replace_name(m_pszAppName, title && !title->empty() ? *title : std::string(m_pszExeName));
    }
    // Set again even when the name was given to the constructor, because replace_name may just
    // have allocated a new string.
    state->m_lpszCurrentAppName = m_pszAppName;
    if (!m_pszHelpFilePath) {
        std::string stem = full;
        size_t ext = stem.rfind('.');
        // The last dot counts only if it lies inside the file name and is not its first character.
        // In /opt/my.app/tool it belongs to the directory, so the result is /opt/my.app/tool.HLP
        // and not /opt/my.HLP.
        if (ext != std::string::npos && (slash == std::string::npos || ext > slash + 1)) stem.resize(ext);
        replace_name(m_pszHelpFilePath, stem + ".HLP");
    }
    if (!m_pszProfileName) replace_name(m_pszProfileName, std::string(m_pszExeName) + ".INI");
}

// argv[0], the program itself, is skipped, and a null entry becomes an empty argument so that the
// positions are kept.
void CWinApp::SetArguments(int argc, const char* const* argv) {
    m_arguments.clear();
    for (int i = 1; i < argc; ++i) m_arguments.emplace_back(argv[i] ? argv[i] : "");
    // The flag tells an empty argument list from one never given. Only in the second case does
    // ParseCommandLine split m_lpCmdLine.
    m_bArgumentsGiven = TRUE;
}

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo) {
    std::vector<CString> args = m_arguments;
    if (!m_bArgumentsGiven) {  // the platform's splitting rules, the same as CreateProcess's
        args.clear();
        for (const std::string& arg : rwd::base::split_arguments(m_lpCmdLine ? m_lpCmdLine : ""))
            args.emplace_back(arg.c_str());
    }
    for (size_t i = 0; i < args.size(); ++i) {
        // Points into the CString, so args must not change while the loop runs.
        LPCSTR param = args[i];
        BOOL bFlag = FALSE;
        // Only one prefix character is removed: "/p" arrives as "p", but "--p" arrives as "-p" and
        // matches no switch. An empty argument has '\0' here and passes as a plain parameter.
        if (param[0] == '-' || param[0] == '/') {
            bFlag = TRUE;
            ++param;
        }
        rCmdInfo.ParseParam(param, bFlag, i + 1 == args.size());
    }
}

BOOL CWinApp::InitApplication() { return TRUE; }

// An override that returns FALSE makes AfxWinMain skip Run and go straight to ExitInstance.
BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() {
    // The wait cursor does not outlive the application.
    while (m_nWaitCursorCount > 0) DoWaitCursor(-1);
    // After a message loop that ended with WM_QUIT, wParam is the code that was given to
    // PostQuitMessage.
    return static_cast<int>(m_msgCur.wParam);
}

int CWinApp::Run() {
    // The quit message is posted before the loop starts, so CWinThread::Run still goes through its
    // usual start and end and the loop finds WM_QUIT waiting.
    if (!m_pMainWnd && AfxOleGetUserCtrl()) PostQuitMessage(0);  // nothing to run for
    return CWinThread::Run();
}

// The base class's answer is not used: count 0 asks for one more idle call, and from count 1 on
// idle work is over.
BOOL CWinApp::OnIdle(LONG lCount) {
    CWinThread::OnIdle(lCount);
    return lCount < 1;
}

// A positive code begins, a negative one ends and zero shows the cursor again. The application
// keeps its own count beside the one in rwd::ui, so that ExitInstance can end exactly what is
// still open.
void CWinApp::DoWaitCursor(int nCode) {
    if (nCode > 0) {
        ++m_nWaitCursorCount;
        rwd::ui::begin_wait_cursor();
    } else if (nCode < 0) {
        // A surplus end is ignored. Otherwise it would also end a wait begun outside this
        // application.
        if (m_nWaitCursorCount > 0) {
            --m_nWaitCursorCount;
            rwd::ui::end_wait_cursor();
        }
    } else if (m_nWaitCursorCount > 0) {
        SetCursor(LoadCursor(nullptr, IDC_WAIT));
    }
}

// ---- profile settings ---------------------------------------------------------------------------

void CWinApp::SetRegistryKey(LPCSTR lpszRegistryKey) {
    if (!lpszRegistryKey) return;
    replace_name(m_pszRegistryKey, lpszRegistryKey);
    // The profile is named after the application, so that name must exist first. SetCurrentHandles
    // fills it when the constructor was given none.
    if (!m_pszAppName) SetCurrentHandles();
    // From here on the profile is the plain application name instead of the .INI name: key "Tools"
    // and application "Editor" give Software\Tools\Editor.
    replace_name(m_pszProfileName, m_pszAppName);
}

// When the string cannot be loaded, the earlier key stays in force.
void CWinApp::SetRegistryKey(UINT nIDRegistryKey) {
    CString key;
    if (key.LoadString(nIDRegistryKey)) SetRegistryKey(static_cast<LPCSTR>(key));
}

namespace {

// HKEY_CURRENT_USER\Software\<key>\<profile>[\<section>], made when create, else only opened.
HKEY open_profile_key(LPCSTR registry_key, LPCSTR profile, LPCSTR section, bool create) {
    // Without SetRegistryKey there is no key to use, so the reads below give their defaults and
    // the writes give FALSE.
    if (!registry_key || !*registry_key || !profile || !*profile) return nullptr;
    std::string path = std::string("Software\\") + registry_key + "\\" + profile;
    if (section) {
        // A null section means the profile key itself, but an empty one is refused, since it would
        // leave the path ending in a backslash.
        if (!*section) return nullptr;
        path += "\\";
        path += section;
    }
    HKEY key = nullptr;
    LONG rc = create ? RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_READ | KEY_WRITE, nullptr, &key, nullptr)
                     : RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    // The caller owns the returned key and must pass it to RegCloseKey.
    return rc == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

HKEY CWinApp::GetAppRegistryKey() { return open_profile_key(m_pszRegistryKey, m_pszProfileName, nullptr, true); }

HKEY CWinApp::GetSectionKey(LPCSTR lpszSection) {
    // Checked here because open_profile_key would take null as a request for the profile key
    // itself.
    if (!lpszSection) return nullptr;
    return open_profile_key(m_pszRegistryKey, m_pszProfileName, lpszSection, true);
}

UINT CWinApp::GetProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault) {
    HKEY key = open_profile_key(m_pszRegistryKey, m_pszProfileName, lpszSection, false);
    // Reading only opens, so asking for a missing section does not create it.
    if (!key) return static_cast<UINT>(nDefault);
    DWORD value = 0, type = 0, size = sizeof(value);
    LONG rc = RegQueryValueEx(key, lpszEntry, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    // Both type and size must fit. A string entry, or a number of another width, counts as missing
    // and gives the default.
    if (rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value)) return value;
    return static_cast<UINT>(nDefault);
}

BOOL CWinApp::WriteProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nValue) {
    if (!lpszEntry) return FALSE;
    HKEY key = GetSectionKey(lpszSection);
    if (!key) return FALSE;
    // A negative value keeps its bits: -1 is stored as 0xFFFFFFFF, and GetProfileInt's result cast
    // back to int is -1 again.
    DWORD value = static_cast<DWORD>(nValue);
    LONG rc = RegSetValueEx(key, lpszEntry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

CString CWinApp::GetProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault) {
    CString fallback(lpszDefault);
    HKEY key = open_profile_key(m_pszRegistryKey, m_pszProfileName, lpszSection, false);
    if (!key) return fallback;
    DWORD type = 0, size = 0;
    // The first query, without a buffer, gets the type and the size only.
    LONG rc = RegQueryValueEx(key, lpszEntry, nullptr, &type, nullptr, &size);
    CString value;
    if (rc == ERROR_SUCCESS && type == REG_SZ) {
        // A stored REG_SZ need not end in a zero byte. The extra byte guarantees one, so that
        // strlen below stays inside the buffer.
        std::string buffer(size + 1, '\0');
        DWORD got = size;
        rc = RegQueryValueEx(key, lpszEntry, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &got);
        // Type and result are checked again, because the value may have changed between the two
        // queries.
        if (rc == ERROR_SUCCESS && type == REG_SZ) {
            // Cuts the text at its first zero byte: "abc" stored with its terminator has size 4,
            // the buffer has 5 bytes, and 3 remain.
            buffer.resize(std::strlen(buffer.c_str()));
            value = CString(buffer.data(), static_cast<int>(buffer.size()));
            RegCloseKey(key);
            return value;
        }
    }
    RegCloseKey(key);
    return fallback;
}

BOOL CWinApp::WriteProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszValue) {
    if (!lpszSection || !*lpszSection) return FALSE;
    // Null arguments mean deletion: a null entry removes the section, a null value removes just
    // the entry.
    if (!lpszEntry) {
        // The whole section goes.
        HKEY app = open_profile_key(m_pszRegistryKey, m_pszProfileName, nullptr, false);
        if (!app) return FALSE;
        LONG rc = RegDeleteKey(app, lpszSection);
        RegCloseKey(app);
        return rc == ERROR_SUCCESS;
    }
    if (!lpszValue) {
        // This first, open-only attempt tests that the section exists. GetSectionKey alone would
        // create it merely to delete a value from it.
        HKEY key = open_profile_key(m_pszRegistryKey, m_pszProfileName, lpszSection, false);
        if (!key) return FALSE;
        HKEY writable = nullptr;
        RegCloseKey(key);
        // The key above was opened for reading only, so it is opened again with write access.
        writable = GetSectionKey(lpszSection);
        if (!writable) return FALSE;
        LONG rc = RegDeleteValue(writable, lpszEntry);
        RegCloseKey(writable);
        return rc == ERROR_SUCCESS;
    }
    HKEY key = GetSectionKey(lpszSection);
    if (!key) return FALSE;
    // The terminator is stored too: "on" takes 3 bytes and an empty string takes 1.
    LONG rc = RegSetValueEx(key, lpszEntry, 0, REG_SZ, reinterpret_cast<const BYTE*>(lpszValue),
                            static_cast<DWORD>(std::strlen(lpszValue) + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// On TRUE the caller owns the block and frees it with delete[]. On FALSE, once both pointers are
// given, they hold null and 0, so there is nothing to free.
BOOL CWinApp::GetProfileBinary(LPCSTR lpszSection, LPCSTR lpszEntry, BYTE** ppData, UINT* pBytes) {
    if (!ppData || !pBytes) return FALSE;
    *ppData = nullptr;
    *pBytes = 0;
    HKEY key = open_profile_key(m_pszRegistryKey, m_pszProfileName, lpszSection, false);
    if (!key) return FALSE;
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueEx(key, lpszEntry, nullptr, &type, nullptr, &size);
    BOOL ok = FALSE;
    if (rc == ERROR_SUCCESS && type == REG_BINARY) {
        // An empty value still gets a block of one byte, so that success always comes with a block
        // to delete.
        auto* data = new BYTE[size ? size : 1];
        DWORD got = size;
        rc = RegQueryValueEx(key, lpszEntry, nullptr, &type, data, &got);
        if (rc == ERROR_SUCCESS && type == REG_BINARY) {
            *ppData = data;
            *pBytes = got;
            ok = TRUE;
        } else {
            delete[] data;
        }
    }
    RegCloseKey(key);
    return ok;
}

BOOL CWinApp::WriteProfileBinary(LPCSTR lpszSection, LPCSTR lpszEntry, const BYTE* pData, UINT nBytes) {
    // Null data is accepted only together with a length of zero.
    if (!lpszEntry || (!pData && nBytes)) return FALSE;
    HKEY key = GetSectionKey(lpszSection);
    if (!key) return FALSE;
    LONG rc = RegSetValueEx(key, lpszEntry, 0, REG_BINARY, pData, nBytes);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// ---- the module's application -------------------------------------------------------------------

CWinApp* AfxGetApp() { return AfxGetModuleState()->m_pCurrentWinApp; }

// The pointer is borrowed from the application object. It is null without one and must not be kept
// beyond it.
LPCSTR AfxGetAppName() { return AfxGetModuleState()->m_lpszCurrentAppName; }

void AfxOleSetUserCtrl(BOOL bUserCtrl) { g_bUserCtrl = bUserCtrl ? TRUE : FALSE; }

BOOL AfxOleGetUserCtrl() { return g_bUserCtrl; }

BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
    AFX_MODULE_STATE* state = AfxGetModuleState();
    // A null instance leaves the handles that the state already has.
    if (hInstance) {
        state->m_hCurrentInstanceHandle = hInstance;
        state->m_hCurrentResourceHandle = hInstance;
    }
    if (CWinApp* app = state->m_pCurrentWinApp) {
        free(app->m_lpCmdLine);
        app->m_lpCmdLine = strdup(lpCmdLine ? lpCmdLine : "");
        app->m_nCmdShow = nCmdShow;
        // Must follow the handles set above, because the names are derived from the instance
        // handle in the state.
        app->SetCurrentHandles();
    }
    return TRUE;
}

void AfxWinTerm() {}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    if (!hInstance) hInstance = GetModuleHandle(nullptr);
    CWinApp* app = AfxGetApp();
    if (!app) return -1;
    int result = -1;
    if (AfxWinInit(hInstance, hPrevInstance, lpCmdLine, nCmdShow) && app->InitApplication()) {
        // A refused InitInstance still gets its ExitInstance, whose value becomes the exit code.
        // If InitApplication fails, neither runs and the result stays -1.
        if (!app->InitInstance()) result = app->ExitInstance();
        else result = app->Run();
    }
    AfxWinTerm();
    return result;
}

int AfxWinMainArgs(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        // Quoting keeps an argument with spaces in one piece when the joined line is split again.
        if (i > 1) line += ' ';
        line += rwd::base::quote_argument(argv[i] ? argv[i] : "");
    }
    // Must come before AfxWinMain, where InitInstance may already call ParseCommandLine.
    if (CWinApp* app = AfxGetApp()) app->SetArguments(argc, argv);
    // The parent's STARTUPINFO.wShowWindow, when it gave one, is the program's nCmdShow.
    STARTUPINFO si;
    GetStartupInfo(&si);
    const int show = (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : SW_SHOWNORMAL;
    // The line is a local buffer. AfxWinInit copies it into the application, which therefore does
    // not depend on it later.
    return AfxWinMain(GetModuleHandle(nullptr), nullptr, line.data(), show);
}

// ---- a library's application --------------------------------------------------------------------

BOOL rwd_afx_library_attach(AFX_MODULE_STATE* pState, HINSTANCE hInstance) {
    // The handles are set before the application is looked for, because a library without an
    // application object needs them too.
    pState->m_hCurrentInstanceHandle = hInstance;
    pState->m_hCurrentResourceHandle = hInstance;
    CWinApp* app = pState->m_pCurrentWinApp;
    if (!app) return TRUE;
    // For the rest of this function the library's state is the current one, so AfxGetApp finds the
    // library's application and not the program's.
    AFX_MANAGE_STATE(pState);
    // Stays FALSE unless the guarded start runs through to its result, so a start that breaks off
    // counts as failed.
    BOOL ok = FALSE;
    MSG none{};
    rwd::afx::guarded_dispatch(none, [&]() -> LRESULT {
        free(app->m_lpCmdLine);
        app->m_lpCmdLine = strdup("");
        app->SetCurrentHandles();
        ok = app->InitApplication() && app->InitInstance();
        // A failed start is ended here, and m_bRunning then stays FALSE, so detach does not call
        // ExitInstance a second time.
        if (!ok) app->ExitInstance();
        return 0;
    });
    app->m_bRunning = ok;
    if (!ok) SetLastError(ERROR_DLL_INIT_FAILED);
    return ok;
}

void rwd_afx_library_detach(AFX_MODULE_STATE* pState) {
    CWinApp* app = pState->m_pCurrentWinApp;
    if (!app || !app->m_bRunning) return;
    AFX_MANAGE_STATE(pState);
    // Cleared before the call, so that a second detach finds nothing to end.
    app->m_bRunning = FALSE;
    MSG none{};
    rwd::afx::guarded_dispatch(none, [&]() -> LRESULT {
        app->ExitInstance();
        return 0;
    });
}

// ---- the wait cursor ----------------------------------------------------------------------------

CWaitCursor::CWaitCursor() {
    // Constructor and destructor each look up the application anew. The same one must be current
    // both times for its count to balance.
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(1);
    else rwd::ui::begin_wait_cursor();
}

CWaitCursor::~CWaitCursor() {
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(-1);
    else rwd::ui::end_wait_cursor();
}

void CWaitCursor::Restore() {
    if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(0);
}
