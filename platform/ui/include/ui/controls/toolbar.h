// The toolbar (class TOOLBARCLASSNAME, "ToolbarWindow32"): messages, styles, states, notifications
// and structures (the platform's values), as plain #define lines so that .rwr files can include them.
//
// Layout (ours): buttons in one row from the left, TB_INDENT pixels in, each TB_SETBUTTONSIZE wide
// (default 24 x 22, at least the bitmap size + 7 x 7); a separator is its iBitmap wide when that is
// non-zero, else TBSTYLE_SEP_WIDTH; the row sits TB_TOP_GAP pixels below the top (the divider line
// above it unless CCS_NODIVIDER). TB_AUTOSIZE (and the parent's WM_SIZE forwarded to the toolbar)
// takes the parent's width at its top (CCS_BOTTOM: bottom) unless CCS_NOPARENTALIGN / CCS_NORESIZE.
//
// TB_HITTEST answers the index of the button under the point (>= 0); for a separator or a point on
// no button a negative number: minus the separator's (else the nearest button's) index, and -1 where
// that index would be 0. TB_BUTTONSTRUCTSIZE must come before buttons are added (else they are
// refused) and takes only sizeof(TBBUTTON). TB_ADDBITMAP with hInst NULL takes nID as a bitmap
// handle; with a module, nID names a bitmap resource of it; HINST_COMMCTRL (the platform's stock
// strips) is not there (-1). Buttons have their image from the toolbar's image list; disabled ones are
// drawn embossed from the image's mask. With TBSTYLE_TOOLTIPS the toolbar makes a tooltips_class32
// window with one tool per button (uId the command id, text by callback) and passes the tooltip's
// TTN_NEEDTEXT on to its parent (TB_SETPARENT) as it is: idFrom the command id.
#pragma once

#define TOOLBARCLASSNAMEA "ToolbarWindow32"
#define TOOLBARCLASSNAME TOOLBARCLASSNAMEA

#define TBSTATE_CHECKED 0x01
#define TBSTATE_PRESSED 0x02
#define TBSTATE_ENABLED 0x04
#define TBSTATE_HIDDEN 0x08
#define TBSTATE_INDETERMINATE 0x10
#define TBSTATE_WRAP 0x20
#define TBSTATE_ELLIPSES 0x40
#define TBSTATE_MARKED 0x80

#define TBSTYLE_BUTTON 0x0000
#define TBSTYLE_SEP 0x0001
#define TBSTYLE_CHECK 0x0002
#define TBSTYLE_GROUP 0x0004
#define TBSTYLE_CHECKGROUP (TBSTYLE_GROUP | TBSTYLE_CHECK)
#define TBSTYLE_DROPDOWN 0x0008
#define TBSTYLE_AUTOSIZE 0x0010
#define TBSTYLE_NOPREFIX 0x0020
#define TBSTYLE_TOOLTIPS 0x0100
#define TBSTYLE_WRAPABLE 0x0200
#define TBSTYLE_ALTDRAG 0x0400
#define TBSTYLE_FLAT 0x0800
#define TBSTYLE_LIST 0x1000
#define TBSTYLE_CUSTOMERASE 0x2000
#define TBSTYLE_REGISTERDROP 0x4000
#define TBSTYLE_TRANSPARENT 0x8000

#define TB_ENABLEBUTTON (WM_USER + 1)
#define TB_CHECKBUTTON (WM_USER + 2)
#define TB_PRESSBUTTON (WM_USER + 3)
#define TB_HIDEBUTTON (WM_USER + 4)
#define TB_INDETERMINATE (WM_USER + 5)
#define TB_ISBUTTONENABLED (WM_USER + 9)
#define TB_ISBUTTONCHECKED (WM_USER + 10)
#define TB_ISBUTTONPRESSED (WM_USER + 11)
#define TB_ISBUTTONHIDDEN (WM_USER + 12)
#define TB_ISBUTTONINDETERMINATE (WM_USER + 13)
#define TB_SETSTATE (WM_USER + 17)
#define TB_GETSTATE (WM_USER + 18)
#define TB_ADDBITMAP (WM_USER + 19)
#define TB_ADDBUTTONSA (WM_USER + 20)
#define TB_ADDBUTTONS TB_ADDBUTTONSA
#define TB_INSERTBUTTONA (WM_USER + 21)
#define TB_INSERTBUTTON TB_INSERTBUTTONA
#define TB_DELETEBUTTON (WM_USER + 22)
#define TB_GETBUTTON (WM_USER + 23)
#define TB_BUTTONCOUNT (WM_USER + 24)
#define TB_COMMANDTOINDEX (WM_USER + 25)
#define TB_GETITEMRECT (WM_USER + 29)
#define TB_BUTTONSTRUCTSIZE (WM_USER + 30)
#define TB_SETBUTTONSIZE (WM_USER + 31)
#define TB_SETBITMAPSIZE (WM_USER + 32)
#define TB_AUTOSIZE (WM_USER + 33)
#define TB_GETTOOLTIPS (WM_USER + 35)
#define TB_SETTOOLTIPS (WM_USER + 36)
#define TB_SETPARENT (WM_USER + 37)
#define TB_SETIMAGELIST (WM_USER + 48)
#define TB_GETIMAGELIST (WM_USER + 49)
#define TB_GETRECT (WM_USER + 51)
#define TB_GETBUTTONSIZE (WM_USER + 58)
#define TB_HITTEST (WM_USER + 69)
#define TB_GETHOTITEM (WM_USER + 71)

#define TBN_GETBUTTONINFOA (TBN_FIRST - 0)
#define TBN_BEGINDRAG (TBN_FIRST - 1)
#define TBN_ENDDRAG (TBN_FIRST - 2)
#define TBN_HOTITEMCHANGE (TBN_FIRST - 13)

#define HINST_COMMCTRL (reinterpret_cast<HINSTANCE>(-1))

// Our layout numbers.
#define TBSTYLE_SEP_WIDTH 8
#define TB_INDENT 0
#define TB_TOP_GAP 2

#ifndef RC_INVOKED
#include "ui/ui_types.h"

struct TBBUTTON {
    int iBitmap;
    int idCommand;
    BYTE fsState;
    BYTE fsStyle;
    BYTE bReserved[sizeof(void*) == 8 ? 6 : 2];
    DWORD_PTR dwData;
    INT_PTR iString;
};
using LPTBBUTTON = TBBUTTON*;
using LPCTBBUTTON = const TBBUTTON*;

struct TBADDBITMAP {
    HINSTANCE hInst;
    UINT_PTR nID;
};
using LPTBADDBITMAP = TBADDBITMAP*;
#endif
