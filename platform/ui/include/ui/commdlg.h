// The open-file common dialog: GetOpenFileName with OPENFILENAME, and CommDlgExtendedError.
//
// A real modal dialog of the window system (headless under the test driver, a real X window on a
// live display), owned by hwndOwner: a line naming the current folder, a list box of that folder's
// folders ("[name]", "[..]" to go up; not at the root of a drive, volume, share or machine) and of
// its files that match the chosen filter, a "File name:" edit, a "Files of type:" drop-down made
// from lpstrFilter, OK and Cancel. Every name goes through platform/base's path layer (the current
// machine's path rules), so the dialog lists and returns the machine's own paths.
//
// Decisions (where the platform leaves the detail to us):
// - The OPENFILENAME fields used: lStructSize (must be sizeof(OPENFILENAME)), hwndOwner,
//   lpstrFilter (pairs of display text and patterns, NUL-separated, ending in an empty text; the
//   patterns of one pair separated by ';', matched without case), nFilterIndex (1-based; 0 or out of
//   range: the first pair; written back on OK), lpstrFile / nMaxFile (in: the proposed name, with or
//   without a folder; out: the full path), lpstrFileTitle / nMaxFileTitle (out: the final name, when
//   it fits), lpstrInitialDir (the first folder; else the proposed name's folder, else the current
//   directory), lpstrTitle (the caption; "Open" when null), Flags, nFileOffset, nFileExtension
//   (0 when the name has no extension) and lpstrDefExt. The other fields are accepted and ignored
//   (no hooks, templates, custom filters or multiple selection).
// - Flags: OFN_PATHMUSTEXIST refuses a name whose folder is missing, OFN_FILEMUSTEXIST (which implies
//   it) also a missing file: a box names the path and the dialog stays open. The others are ignored.
//   The process's current directory is never changed.
// - OK (or Enter) with the edit's text: a name with '*' or '?' becomes the list's pattern; a folder is
//   entered; otherwise the name, taken against the current folder when it is relative, gets
//   "." + lpstrDefExt when its final name has no extension, and is the answer. Enter in the list on a
//   folder enters it; a click on a file puts its name into the edit; a double-click on a folder
//   enters it, on a file answers it.
// - Answers: TRUE on OK; FALSE on Cancel (CommDlgExtendedError 0) or on an error: CDERR_STRUCTSIZE
//   for a wrong lStructSize, CDERR_INITIALIZATION for a missing lpstrFile or nMaxFile 0 (no dialog
//   opens), FNERR_BUFFERTOOSMALL when the chosen path with its terminator is longer than nMaxFile
//   (the dialog closes; the first two bytes of lpstrFile then hold the size needed, when nMaxFile
//   is at least 2). CommDlgExtendedError answers the calling thread's last common-dialog call.
#pragma once

#include "ui/ui_types.h"

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_SHOWHELP 0x00000010
#define OFN_NOVALIDATE 0x00000100
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_EXTENSIONDIFFERENT 0x00000400
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_NOREADONLYRETURN 0x00008000
#define OFN_EXPLORER 0x00080000

#define CDERR_DIALOGFAILURE 0xFFFF
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define FNERR_SUBCLASSFAILURE 0x3001
#define FNERR_INVALIDFILENAME 0x3002
#define FNERR_BUFFERTOOSMALL 0x3003

// The dialog's items (the platform's common-dialog ids).
#define stc1 0x0440  // the current folder
#define stc2 0x0441  // "Files of type:"
#define stc3 0x0442  // "File name:"
#define stc4 0x0443  // "Look in:"
#define lst1 0x0460  // folders and files
#define cmb1 0x0470  // the filters
#define edt1 0x0480  // the file name

typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAME {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
};
using LPOPENFILENAME = OPENFILENAME*;

extern "C" {

BOOL GetOpenFileName(LPOPENFILENAME lpofn);
DWORD CommDlgExtendedError();

}  // extern "C"
