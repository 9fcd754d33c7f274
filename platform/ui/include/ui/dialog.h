// The dialog manager: dialogs from templates, the modal loop, DefDlgProc, dialog navigation and the
// item helpers. The constants are plain #define lines so that .rwr files can include them.
//
// Templates in memory (the ...Indirect... calls) are the compact resource layout that LockResource
// returns for RT_DIALOG (platform/base's resource format), not the platform's binary DLGTEMPLATE;
// rwd::ui::dialog_template_bytes builds such data from a rwd::base::DialogData.
#pragma once

#define DS_ABSALIGN 0x01L
#define DS_SYSMODAL 0x02L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_3DLOOK 0x0004L
#define DS_FIXEDSYS 0x0008L
#define DS_NOFAILCREATE 0x0010L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L
#define DS_SHELLFONT 0x48L

// Keyboard cues: a top-level window's UISF_* bits, shared by its children. WM_CHANGEUISTATE
// (MAKEWPARAM(UIS_*, UISF_*)) goes up to the top-level window, which sends WM_UPDATEUISTATE down its
// tree when the bits change; WM_QUERYUISTATE answers a window's bits. A dialog starts with both
// cues hidden unless the last input was a key; the dialog manager shows them at the first keyboard
// navigation (Tab, arrows, Alt, a mnemonic).
#define WM_CHANGEUISTATE 0x0127
#define WM_UPDATEUISTATE 0x0128
#define WM_QUERYUISTATE 0x0129
#define UIS_SET 1
#define UIS_CLEAR 2
#define UIS_INITIALIZE 3
#define UISF_HIDEFOCUS 0x1
#define UISF_HIDEACCEL 0x2

#define DM_GETDEFID 0x0400
#define DM_SETDEFID 0x0401
#define DM_REPOSITION 0x0402
#define DC_HASDEFID 0x534B

#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define DLGWINDOWEXTRA 30

#define MSGF_DIALOGBOX 0
#define WC_DIALOG "#32770"

#ifndef RC_INVOKED
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ui/ui_types.h"

namespace rwd::base {
struct DialogData;
}

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
// The in-memory template: the compact RT_DIALOG layout (see the top of this file).
typedef const void* LPCDLGTEMPLATE;

extern "C" {

HWND CreateDialogParam(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                       LPARAM dwInitParam);
HWND CreateDialog(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc);
// The template's size in bytes is read from the data itself; damaged data fails with
// ERROR_BAD_EXE_FORMAT. (The platform's call has no size: ours takes the data's own counts.)
HWND CreateDialogIndirectParam(HINSTANCE hInstance, LPCDLGTEMPLATE lpTemplate, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam);
INT_PTR DialogBoxParam(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                       LPARAM dwInitParam);
INT_PTR DialogBox(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc);
INT_PTR DialogBoxIndirectParam(HINSTANCE hInstance, LPCDLGTEMPLATE hDialogTemplate, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam);
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
LRESULT CALLBACK DefDlgProc(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);
BOOL IsDialogMessage(HWND hDlg, MSG* lpMsg);
HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious);
HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious);

BOOL SetDlgItemText(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
UINT GetDlgItemText(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
LRESULT SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
// Unchecks every button of the dialog whose id lies in [first, last] and checks id.
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);

}  // extern "C"

namespace rwd::ui {

// The compact template bytes of a dialog, for CreateDialogIndirectParam / DialogBoxIndirectParam.
std::vector<BYTE> dialog_template_bytes(const rwd::base::DialogData& dialog);

// CreateDialogIndirectParam on template bytes of a known size: damaged or truncated data fails with
// ERROR_BAD_EXE_FORMAT and reads nothing outside `bytes` (the form for templates from outside).
HWND create_dialog_indirect(HINSTANCE instance, std::span<const BYTE> bytes, HWND parent, DLGPROC proc, LPARAM param);

// Called by a modal dialog loop when its queue is empty (after WM_ENTERIDLE), with the dialog.
// Returns true when it did something (the loop looks at the queue again) and false to let the loop
// wait for a message. The test driver installs one (UiDriver::while_modal). Returns the previous one.
using ModalIdleHandler = std::function<bool(HWND dialog)>;
ModalIdleHandler set_modal_idle_handler(ModalIdleHandler handler);

// The outermost dialog (made by the dialog manager) that hwnd is or lies in, or null: the window an
// application's loop passes to IsDialogMessage.
HWND dialog_of(HWND hwnd);

// The inspection model of a built-in control, as the test driver's dump prints it after the
// window's fields ("" for windows that have none), followed by the "menu:" lines of a window's
// menu bar: see platform/ui/README.md, "Dialogs" and "Menus and accelerators".
std::string inspect_control(HWND hwnd);

}  // namespace rwd::ui
#endif
