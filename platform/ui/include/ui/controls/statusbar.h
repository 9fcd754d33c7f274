// The status bar (class STATUSCLASSNAME, "msctls_statusbar32"): messages, text types and styles (the
// platform's values), as plain #define lines so that .rwr files can include them.
//
// Layout (ours): borders 0 across, 2 above and below, 2 between parts; the bar's height is the
// font's cell height + 2 * 2 + 2 (or SB_SETMINHEIGHT + 2 * 2 when larger); a part's text starts 3
// pixels in. Parts are up to 256 right edges, -1 reaching the right end (before the size grip,
// 14 pixels, with SBARS_SIZEGRIP). Until SB_SETPARTS there is one part as wide as the bar. In a
// part's text a tab centres what follows, a second tab right-aligns what follows it.
// The bar places itself at the parent's bottom (CCS_TOP: top), the parent's width, at creation and
// on WM_SIZE (which the parent forwards), unless CCS_NOPARENTALIGN; CCS_NORESIZE keeps its size.
// SB_GETTEXT copies the whole text (the message has no buffer size: ask SB_GETTEXTLENGTH first).
#pragma once

#define STATUSCLASSNAMEA "msctls_statusbar32"
#define STATUSCLASSNAME STATUSCLASSNAMEA

#define SBARS_SIZEGRIP 0x0100
#define SBARS_TOOLTIPS 0x0800

#define SB_SETTEXTA (WM_USER + 1)
#define SB_GETTEXTA (WM_USER + 2)
#define SB_GETTEXTLENGTHA (WM_USER + 3)
#define SB_SETTEXT SB_SETTEXTA
#define SB_GETTEXT SB_GETTEXTA
#define SB_GETTEXTLENGTH SB_GETTEXTLENGTHA
#define SB_SETPARTS (WM_USER + 4)
#define SB_GETPARTS (WM_USER + 6)
#define SB_GETBORDERS (WM_USER + 7)
#define SB_SETMINHEIGHT (WM_USER + 8)
#define SB_SIMPLE (WM_USER + 9)
#define SB_GETRECT (WM_USER + 10)
#define SB_ISSIMPLE (WM_USER + 14)
#define SB_SETBKCOLOR 0x2001

#define SB_SIMPLEID 0x00ff

#define SBT_OWNERDRAW 0x1000
#define SBT_NOBORDERS 0x0100
#define SBT_POPOUT 0x0200
#define SBT_RTLREADING 0x0400
#define SBT_NOTABPARSING 0x0800
