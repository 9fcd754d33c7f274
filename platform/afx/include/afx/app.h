// CWinApp: the application object of a program or of a library; CCommandLineInfo; the wait cursor;
// the program entry.
//
// Decisions:
// - One application object per module. A static object of a library that links rwd_afx_dll (see
//   afx/module_state.h) belongs to that library's own state (found by the image that holds the
//   object); any other (a program's static object, one a test makes) to the state current where it
//   is made. A library with its own state must be loaded with LoadLibrary, whose DllMain call fills
//   the state.
// - A program runs its object with AfxWinMain (or AfxWinMainArgs from main(argc, argv)):
//   InitApplication, InitInstance (FALSE: ExitInstance and the end), Run, the exit code of
//   ExitInstance. Run ends at once (WM_QUIT 0) when there is no main window and the program is not
//   an automation server, as on the platform.
// - A library's object runs from the library's DllMain (rwd_afx_dll): at process attach its
//   InitInstance runs in the library's state; FALSE makes the library's load fail (ExitInstance has
//   run; LoadLibrary answers NULL with ERROR_DLL_INIT_FAILED). Its ExitInstance runs at process
//   detach.
// - The names (m_pszAppName, m_pszExeName, m_pszHelpFilePath, m_pszProfileName, m_pszRegistryKey)
//   are strings from malloc, freed by the destructor; code that replaces one frees the old one and
//   gives a copy from malloc (strdup). They are filled when the object starts: the application's
//   name is the constructor's, else string AFX_IDS_APP_TITLE of the module, else the module's file
//   name without its extension; the help file is the module's path with the extension ".HLP"; the
//   profile name the module's name with ".INI" until SetRegistryKey makes it the application's name.
// - Profile settings live in the registry of the machine the process runs on, under
//   HKEY_CURRENT_USER\Software\<registry key>\<profile name>\<section>, integers as REG_DWORD and
//   strings as REG_SZ. Reading never creates keys. Without SetRegistryKey (an INI file on the
//   platform, which we do not keep) reads give the default and writes fail (FALSE).
// - The wait cursor is the window system's (rwd::ui::begin_wait_cursor); the application counts its
//   own begins so that an end without a begin changes nothing.
// - Command lines: ParseCommandLine walks the program's arguments (those given to AfxWinMainArgs,
//   else m_lpCmdLine split by the platform's rules: blanks separate, "..." groups, backslashes
//   before a quote escape it), calling ParseParam once per argument; an argument starting with '/'
//   or '-' is a flag and reaches ParseParam without that character.
#pragma once

#include <vector>

#include "afx/module_state.h"
#include "afx/string.h"
#include "afx/thread.h"
#include "base/types.h"

// The application's title in a module's string table.
#ifndef AFX_IDS_APP_TITLE
#define AFX_IDS_APP_TITLE 0xE000u
#endif

class CDocTemplate;
class CDocument;
struct POSITION__;
using POSITION = POSITION__*;

// The application's commands (the class library's ids).
#define ID_FILE_NEW 0xE100
#define ID_FILE_OPEN 0xE101
#define ID_APP_ABOUT 0xE140
#define ID_APP_EXIT 0xE141
#define ID_HELP_INDEX 0xE142
#define ID_HELP_FINDER 0xE143
#define ID_HELP_USING 0xE144
#define ID_CONTEXT_HELP 0xE145
#define ID_HELP 0xE146
#define ID_DEFAULT_HELP 0xE147

class CCommandLineInfo : public CObject {
public:
    CCommandLineInfo();
    ~CCommandLineInfo() override;

    // One argument of the command line: pszParam without its '/' or '-' when bFlag; bLast for the
    // last one.
    virtual void ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL bLast);

    BOOL m_bShowSplash;
    BOOL m_bRunEmbedded;   // /Embedding
    BOOL m_bRunAutomated;  // /Automation
    enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppUnregister, FileNothing = -1 } m_nShellCommand;
    CString m_strFileName;
    CString m_strPrinterName;
    CString m_strDriverName;
    CString m_strPortName;

protected:
    // The shell's switches are compared with case ("p", "pt", "dde"), the automation switches
    // without ("Embedding", "Automation", "Unregister", "Unregserver").
    void ParseParamFlag(LPCSTR pszParam);
    void ParseParamNotFlag(LPCSTR pszParam);
    void ParseLast(BOOL bLast);
};

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    ~CWinApp() override;

    LPCSTR m_pszAppName;
    HINSTANCE m_hInstance;
    LPSTR m_lpCmdLine;
    int m_nCmdShow;
    LPCSTR m_pszExeName;
    LPCSTR m_pszHelpFilePath;
    LPCSTR m_pszProfileName;
    LPCSTR m_pszRegistryKey;
    int m_nWaitCursorCount;

    virtual BOOL InitApplication();
    BOOL InitInstance() override;
    int ExitInstance() override;
    int Run() override;
    BOOL OnIdle(LONG lCount) override;

    // nCode 1 begins the wait cursor, -1 ends one begin, 0 shows it again while one is on.
    virtual void DoWaitCursor(int nCode);

    void ParseCommandLine(CCommandLineInfo& rCmdInfo);

    // ---- Documents (src/doctemplate.cpp) ----
    // The application owns its templates and deletes them when it goes.
    void AddDocTemplate(CDocTemplate* pTemplate);
    POSITION GetFirstDocTemplatePosition() const;
    CDocTemplate* GetNextDocTemplate(POSITION& pos) const;
    // FileNew: OnFileNew; FileOpen: OpenDocumentFile; FileNothing: TRUE; the others are not built
    // here (FALSE). FALSE when the command did not produce what it should (no main window).
    BOOL ProcessShellCommand(CCommandLineInfo& rCmdInfo);
    // A new document of the first template (a program with several templates picks the first).
    void OnFileNew();
    virtual CDocument* OpenDocumentFile(LPCSTR lpszFileName);
    // The recent-file count is kept; no list is shown or stored.
    void LoadStdProfileSettings(UINT nMaxMRU = 4);
    // Accepted and nothing else (TRUE): the controls are drawn as they are.
    BOOL Enable3dControls() { return TRUE; }
    UINT m_nMaxMRU = 0;
    // Closes every document of every template (their frames go with them).
    void CloseAllDocuments(BOOL bEndSession);
    BOOL SaveAllModified();
    // ID_APP_EXIT: WM_CLOSE to the main window.
    void OnAppExit();
    // The help commands, as WinHelp calls on the main window with the application's help file.
    void OnHelp();
    void OnHelpFinder();
    void OnHelpIndex();
    void OnHelpUsing();
    void OnContextHelp();
    // ID_DEFAULT_HELP: the help file's contents.
    void WinHelp(DWORD_PTR dwData, UINT nCmd = 0x0001 /* HELP_CONTEXT */);

    // Profile settings (see above).
    void SetRegistryKey(LPCSTR lpszRegistryKey);
    void SetRegistryKey(UINT nIDRegistryKey);
    // HKEY_CURRENT_USER\Software\<key>\<profile>, made when missing; NULL without a registry key.
    // The caller closes it.
    HKEY GetAppRegistryKey();
    // That key's subkey lpszSection, made when missing; the caller closes it.
    HKEY GetSectionKey(LPCSTR lpszSection);
    UINT GetProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault);
    BOOL WriteProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nValue);
    // The default (empty when NULL) when the value is missing or not REG_SZ.
    CString GetProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault = nullptr);
    // lpszEntry NULL removes the whole section; lpszValue NULL removes the entry.
    BOOL WriteProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszValue);
    // *ppData is new[] memory the caller deletes; FALSE (and NULL, 0) when missing or not REG_BINARY.
    BOOL GetProfileBinary(LPCSTR lpszSection, LPCSTR lpszEntry, BYTE** ppData, UINT* pBytes);
    BOOL WriteProfileBinary(LPCSTR lpszSection, LPCSTR lpszEntry, const BYTE* pData, UINT nBytes);

    // Fills the names from the module (see above); run when the object starts.
    void SetCurrentHandles();

    // The program's arguments for ParseCommandLine (AfxWinMainArgs sets them).
    void SetArguments(int argc, const char* const* argv);

protected:
    DECLARE_MESSAGE_MAP()

private:
    std::vector<CDocTemplate*> m_templates;
    void DeleteDocTemplates();
    std::vector<CString> m_arguments;  // argv[1..], when given
    BOOL m_bArgumentsGiven;
    BOOL m_bRunning;  // InitInstance of a library's object succeeded and ExitInstance is due

    friend BOOL rwd_afx_library_attach(AFX_MODULE_STATE*, HINSTANCE);
    friend void rwd_afx_library_detach(AFX_MODULE_STATE*);
};

// The application object of the current module state (NULL when it has none).
CWinApp* AfxGetApp();
// Its name (NULL when there is none).
LPCSTR AfxGetAppName();

// The program entry: fills the program's state and runs its application object. -1 when there is
// no application object or the start fails.
BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
void AfxWinTerm();
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
// The same from main(argc, argv): the command line is the arguments joined (quoted where needed),
// and ParseCommandLine walks them as given.
int AfxWinMainArgs(int argc, char** argv);

// Whether the user started the program (FALSE for /Embedding, /Automation and /dde starts); Run
// ends a program without a main window only while this is TRUE.
void AfxOleSetUserCtrl(BOOL bUserCtrl);
BOOL AfxOleGetUserCtrl();

// Shows the wait cursor for its life.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Restore();
};

// The library part's process attach and detach (rwd_afx_dll's DllMain calls them).
BOOL rwd_afx_library_attach(AFX_MODULE_STATE* pState, HINSTANCE hInstance);
void rwd_afx_library_detach(AFX_MODULE_STATE* pState);
