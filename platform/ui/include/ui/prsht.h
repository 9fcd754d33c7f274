// Property sheets: a dialog holding a tab control, one child dialog per page (made the first time
// its tab is selected) and the OK / Cancel / Apply / Help buttons. PropertySheet runs one modal or
// makes one modeless (PSH_MODELESS); CreatePropertySheetPage / DestroyPropertySheetPage make and
// free the page handles a sheet takes. Constants and message values are the platform's, as plain
// #define lines so that .rwr files can include them.
//
// Our decisions (see platform/ui/README.md, "Property sheets"):
// - A sheet is a dialog of the built-in dialog class (#32770) built in memory, whose dialog
//   procedure is the engine's; a class library that subclasses the sheet window reaches the
//   engine through the procedure it replaced.
// - The sheet owns every page handle it was given (PropertySheet's pages, PSM_ADDPAGE): they are
//   destroyed (PSPCB_RELEASE) when the page is removed or the sheet window goes. A PropertySheet
//   call that fails destroys the handles it was given too.
// - PSCB_PRECREATE's lParam is a rwd::base::DialogData* (this layer's parsed dialog template, see
//   base/resource.h), which the callback may change (style, extended style, caption) before the
//   sheet window is made. WS_EX_CONTROLPARENT is added afterwards whatever it says.
// - Wizard sheets are not built: PSH_WIZARD fails with ERROR_INVALID_PARAMETER.
// - PropertySheet answers IDOK or IDCANCEL for a modal sheet (-1 on failure, ERROR_* as the last
//   error) and the sheet window for a modeless one (NULL, as -1 is not a window, on failure: 0).
#pragma once

// Sheet header flags.
#define PSH_DEFAULT 0x00000000
#define PSH_PROPTITLE 0x00000001
#define PSH_USEHICON 0x00000002
#define PSH_USEICONID 0x00000004
#define PSH_PROPSHEETPAGE 0x00000008
#define PSH_WIZARD 0x00000020
#define PSH_USEPSTARTPAGE 0x00000040
#define PSH_NOAPPLYNOW 0x00000080
#define PSH_USECALLBACK 0x00000100
#define PSH_HASHELP 0x00000200
#define PSH_MODELESS 0x00000400
#define PSH_NOCONTEXTHELP 0x02000000

// Page flags.
#define PSP_DEFAULT 0x00000000
#define PSP_DLGINDIRECT 0x00000001
#define PSP_USEHICON 0x00000002
#define PSP_USEICONID 0x00000004
#define PSP_USETITLE 0x00000008
#define PSP_HASHELP 0x00000020
#define PSP_USECALLBACK 0x00000080

// The page callback's reasons; the sheet callback's.
#define PSPCB_ADDREF 0
#define PSPCB_RELEASE 1
#define PSPCB_CREATE 2
#define PSCB_INITIALIZED 1
#define PSCB_PRECREATE 2

// Notifications to the pages (WM_NOTIFY with a PSHNOTIFY, hwndFrom the sheet, idFrom 0).
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)

#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2

// Messages to the sheet.
#define PSM_SETCURSEL (WM_USER + 101)          // wParam index, lParam page handle (it wins when given)
#define PSM_REMOVEPAGE (WM_USER + 102)         // the same
#define PSM_ADDPAGE (WM_USER + 103)            // lParam page handle
#define PSM_CHANGED (WM_USER + 104)            // wParam page window
#define PSM_CANCELTOCLOSE (WM_USER + 107)
#define PSM_UNCHANGED (WM_USER + 109)          // wParam page window
#define PSM_APPLY (WM_USER + 110)
#define PSM_SETTITLE (WM_USER + 111)           // wParam PSH_PROPTITLE or 0, lParam text or resource id
#define PSM_GETTABCONTROL (WM_USER + 116)
#define PSM_ISDIALOGMESSAGE (WM_USER + 117)    // lParam MSG*
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)

// The sheet's own controls.
#define IDC_PS_TABCONTROL 0x3020
#define IDC_PS_APPLYNOW 0x3021

#ifndef RC_INVOKED
#include "ui/controls/notify.h"
#include "ui/dialog.h"

// Layout in the sheet font's dialog units (the sheet font is 8 points, 6 x 13 base units): the
// tab control sits kPsMargin from the left, top and right edges; the buttons, kPsButtonCx x
// kPsButtonCy each and kPsButtonGap apart, are right-aligned kPsMargin from the right edge, in the
// order OK, Cancel, Apply, Help, kPsMargin below the tab control and kPsMargin above the bottom.
// The page area (the tab control's display area) is the largest creation-time page; a sheet
// made with no pages has the minimum area kPsMinPageCx x kPsMinPageCy.
inline constexpr int kPsMargin = 7;
inline constexpr int kPsButtonCx = 50;
inline constexpr int kPsButtonCy = 14;
inline constexpr int kPsButtonGap = 4;
inline constexpr int kPsMinPageCx = 212;
inline constexpr int kPsMinPageCy = 114;
inline constexpr int kPsFontPoints = 8;
// The most pages a sheet takes (the platform's limit).
inline constexpr int kPsMaxPages = 100;

struct _PSP;
typedef struct _PSP* HPROPSHEETPAGE;

struct PROPSHEETPAGEA;
typedef UINT(CALLBACK* LPFNPSPCALLBACKA)(HWND hwnd, UINT uMsg, PROPSHEETPAGEA* ppsp);
typedef int(CALLBACK* PFNPROPSHEETCALLBACK)(HWND hwndDlg, UINT uMsg, LPARAM lParam);

// A page. CreatePropertySheetPage copies dwSize bytes (at least sizeof(PROPSHEETPAGE), at most
// 64 KiB: a caller may append its own data), and the page's WM_INITDIALOG lParam points to that
// copy. pszTemplate names a dialog resource of hInstance; with PSP_DLGINDIRECT pResource is the
// compact template bytes (ui/dialog.h), copied at creation. pszTitle (PSP_USETITLE) may be a text
// or MAKEINTRESOURCE id of a string of hInstance; it is copied at creation.
struct PROPSHEETPAGEA {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    union {
        LPCSTR pszTemplate;
        LPCDLGTEMPLATE pResource;
    };
    union {
        HICON hIcon;
        LPCSTR pszIcon;
    };
    LPCSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKA pfnCallback;
    UINT* pcRefParent;
};
using PROPSHEETPAGE = PROPSHEETPAGEA;
using LPPROPSHEETPAGE = PROPSHEETPAGEA*;
using LPCPROPSHEETPAGE = const PROPSHEETPAGEA*;

// A sheet. With PSH_PROPSHEETPAGE, ppsp is an array of nPages pages, each dwSize bytes long;
// otherwise phpage is an array of nPages handles. nStartPage (or pStartPage, a page title, with
// PSH_USEPSTARTPAGE) is the page made and shown first. pszCaption may be a MAKEINTRESOURCE id.
struct PROPSHEETHEADERA {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    union {
        HICON hIcon;
        LPCSTR pszIcon;
    };
    LPCSTR pszCaption;
    UINT nPages;
    union {
        UINT nStartPage;
        LPCSTR pStartPage;
    };
    union {
        LPCPROPSHEETPAGE ppsp;
        HPROPSHEETPAGE* phpage;
    };
    PFNPROPSHEETCALLBACK pfnCallback;
};
using PROPSHEETHEADER = PROPSHEETHEADERA;
using LPPROPSHEETHEADER = PROPSHEETHEADERA*;
using LPCPROPSHEETHEADER = const PROPSHEETHEADERA*;

struct PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;  // PSN_APPLY: TRUE for OK, FALSE for Apply
};
using LPPSHNOTIFY = PSHNOTIFY*;

extern "C" {

HPROPSHEETPAGE CreatePropertySheetPage(LPCPROPSHEETPAGE lppsp);
// FALSE (ERROR_INVALID_HANDLE) for a handle that is not a live page or that a sheet holds.
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPSPage);
INT_PTR PropertySheet(LPCPROPSHEETHEADER lppsph);

}  // extern "C"
#endif
