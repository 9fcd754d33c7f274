// The tooltip (class TOOLTIPS_CLASS, "tooltips_class32"): messages, styles, flags, notifications and
// structures (the platform's values), as plain #define lines so that .rwr files can include them.
//
// The tip is a top-most WS_POPUP window that never takes activation or the focus. It learns where
// the pointer is from TTM_RELAYEVENT (or, for a TTF_SUBCLASS tool, from a subclass link on the tool's
// window). Delays on the process clock, from GetDoubleClickTime() (500 ms): the pointer resting on a
// tool shows its tip after the initial delay (TTDT_INITIAL, = that time), moving onto another tool
// while a tip shows (or within the reshow time after it went) shows the other tip after the reshow
// delay (1/5 of it); a shown tip goes after the auto-pop delay (10 x), on a button press, when the
// pointer leaves the tool, or on TTM_POP. A tool with LPSTR_TEXTCALLBACK text asks TTN_GETDISPINFO
// (= TTN_NEEDTEXT) of the tool's window each time it shows (idFrom the uId, or the window for
// TTF_IDISHWND); the answer is lpszText, szText, or a string resource (hinst + MAKEINTRESOURCE id).
// TTN_SHOW and TTN_POP go to the tool's window too. The tip stands TT_CURSOR_GAP pixels below the
// pointer; its text has TT_MARGIN pixels around it, lines broken at TTM_SETMAXTIPWIDTH when one is set.
// TTM_GETTEXT copies into lpszText of the TOOLINFO, wParam bytes (0: 80, the platform's old size).
#pragma once

#define TOOLTIPS_CLASSA "tooltips_class32"
#define TOOLTIPS_CLASS TOOLTIPS_CLASSA

#define TTS_ALWAYSTIP 0x01
#define TTS_NOPREFIX 0x02

#define TTF_IDISHWND 0x0001
#define TTF_CENTERTIP 0x0002
#define TTF_RTLREADING 0x0004
#define TTF_SUBCLASS 0x0010
#define TTF_TRACK 0x0020
#define TTF_ABSOLUTE 0x0080
#define TTF_TRANSPARENT 0x0100
#define TTF_DI_SETITEM 0x8000

#define TTDT_AUTOMATIC 0
#define TTDT_RESHOW 1
#define TTDT_AUTOPOP 2
#define TTDT_INITIAL 3

#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_SETDELAYTIME (WM_USER + 3)
#define TTM_ADDTOOLA (WM_USER + 4)
#define TTM_ADDTOOL TTM_ADDTOOLA
#define TTM_DELTOOLA (WM_USER + 5)
#define TTM_DELTOOL TTM_DELTOOLA
#define TTM_NEWTOOLRECTA (WM_USER + 6)
#define TTM_NEWTOOLRECT TTM_NEWTOOLRECTA
#define TTM_RELAYEVENT (WM_USER + 7)
#define TTM_GETTOOLINFOA (WM_USER + 8)
#define TTM_GETTOOLINFO TTM_GETTOOLINFOA
#define TTM_GETTEXTA (WM_USER + 11)
#define TTM_GETTEXT TTM_GETTEXTA
#define TTM_UPDATETIPTEXTA (WM_USER + 12)
#define TTM_UPDATETIPTEXT TTM_UPDATETIPTEXTA
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_GETDELAYTIME (WM_USER + 21)
#define TTM_SETMAXTIPWIDTH (WM_USER + 24)
#define TTM_GETMAXTIPWIDTH (WM_USER + 25)
#define TTM_POP (WM_USER + 28)

#define TTN_GETDISPINFOA (TTN_FIRST - 0)
#define TTN_GETDISPINFO TTN_GETDISPINFOA
#define TTN_NEEDTEXTA TTN_GETDISPINFOA
#define TTN_NEEDTEXT TTN_NEEDTEXTA
#define TTN_SHOW (TTN_FIRST - 1)
#define TTN_POP (TTN_FIRST - 2)

// Our layout numbers.
#define TT_MARGIN 3
#define TT_CURSOR_GAP 20

#ifndef RC_INVOKED
#include <cstddef>

#include "ui/controls/notify.h"
#include "ui/ui_types.h"

struct TOOLINFOA {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPSTR lpszText;
    LPARAM lParam;
    void* lpReserved;
};
using TOOLINFO = TOOLINFOA;
using TTTOOLINFOA = TOOLINFOA;
using LPTOOLINFO = TOOLINFOA*;
// The platform's shorter versions of the structure, which are taken too.
#define TTTOOLINFOA_V1_SIZE (offsetof(TOOLINFOA, lParam))
#define TTTOOLINFOA_V2_SIZE (offsetof(TOOLINFOA, lpReserved))

struct NMTTDISPINFOA {
    NMHDR hdr;
    LPSTR lpszText;
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};
using NMTTDISPINFO = NMTTDISPINFOA;
using TOOLTIPTEXTA = NMTTDISPINFOA;
using TOOLTIPTEXT = NMTTDISPINFOA;
using LPNMTTDISPINFO = NMTTDISPINFOA*;
#endif
