// The class library's message boxes (AfxMessageBox), and what the application layer tells the rest
// of the class library about the running application: its name (captions, error sources), its help
// file and its main window (the owner of message boxes).
//
// Decisions:
// - AfxMessageBox goes through the report hook (AfxSetReportErrorHook, afx/exception.h); the default
//   hook shows the window system's MessageBox: owner the application's main window when it is a
//   window, caption the application's name, else the file name of the process's module without its
//   folder and extension. Without an icon in nType the class library adds one: MB_ICONEXCLAMATION
//   for MB_OK and MB_OKCANCEL, MB_ICONQUESTION for MB_YESNO and MB_YESNOCANCEL, none for the others.
//   It returns the box's answer (0 when the window system refuses the style).
// - While the box is up, message_box_help_context() on its thread is the box's help context: 0 for
//   help id 0, HID_BASE_PROMPT + the id for an id below 0x10000, else the id as it is (a help context
//   with its base, such as a dispatch exception's, is not given a second one). Nested boxes restore
//   the outer one's context.
// - AfxMessageBox(UINT) loads string nIDPrompt (a missing string shows an empty text, as the class
//   library does); help id (UINT)-1 means nIDPrompt.
#pragma once

#include <string>

#include "base/types.h"
#include "ui/ui_constants.h"

#define HID_BASE_PROMPT 0x00030000u

int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = static_cast<UINT>(-1));

namespace rwd::afx {

// What the application layer knows of the application object.
struct AppFacts {
    std::string name;       // CWinApp::m_pszAppName
    std::string help_file;  // CWinApp::m_pszHelpFilePath
    HWND main_window = nullptr;
};
// Fills facts and returns true while an application object exists; false when there is none.
using AppFactsSource = bool (*)(AppFacts& facts);
// Installed by the application layer (NULL: no application). Returns the source before.
AppFactsSource set_app_facts_source(AppFactsSource source);
// The facts of the application, false (facts left empty) when there is none.
bool app_facts(AppFacts& facts);
// The application's name, else the file name of the process's module without folder and extension.
std::string app_title();
// The help context of the message box this thread shows now (0 when none).
DWORD message_box_help_context();

}  // namespace rwd::afx
