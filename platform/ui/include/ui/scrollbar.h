// Window scroll bars: the bars a window with WS_VSCROLL / WS_HSCROLL has at its right and bottom
// edges, outside its client area, and ScrollWindowEx. Constants are the platform's values, plain
// #define lines so that .rwr files can include them.
//
// Each bar keeps min, max, page, pos and, while its thumb is dragged, the track position. Setting
// them keeps page <= max - min + 1 and pos within min .. max - max(page - 1, 0). A bar whose range
// cannot scroll (page > max - min, or min >= max) is hidden (the style bit cleared, the client area
// grows and the window gets WM_SIZE), or with SIF_DISABLENOSCROLL shown disabled; a bar that can
// scroll again is shown. Drawn by the system with the window's frame: arrows as square as the bar
// is wide (SM_CXVSCROLL / SM_CYHSCROLL), the thumb page / (max - min + 1) of the track (at least
// SB_MIN_THUMB), a grey box where both bars meet.
//
// The mouse: a left press on a bar (the point is in the window, outside its client area, in a
// bar) comes to the window procedure as WM_NCLBUTTONDOWN with HTVSCROLL / HTHSCROLL, and
// DefWindowProc tracks it: WM_VSCROLL / WM_HSCROLL (lParam NULL) with SB_LINEUP / SB_LINEDOWN for an
// arrow, SB_PAGEUP / SB_PAGEDOWN for the track on either side of the thumb, repeated while held
// (first repeat SB_REPEAT_DELAY ms after the press, then every SB_REPEAT_INTERVAL ms, on the process
// clock; paused while the pointer is off the part), SB_THUMBTRACK while the thumb is dragged and
// SB_THUMBPOSITION at its release, then SB_ENDSCROLL on every release. The window moves the bar
// itself (SetScrollInfo) when it scrolls, as on the platform. Disabled bars and arrows do nothing.
// The hit test is the system's own (no WM_NCHITTEST is sent); other mouse messages over a bar come
// as WM_NCMOUSEMOVE ... with the hit code. SB_CTL (scroll-bar controls) is not built: FALSE / 0
// with ERROR_INVALID_PARAMETER.
#pragma once

#define SB_HORZ 0
#define SB_VERT 1
#define SB_CTL 2
#define SB_BOTH 3

#define SIF_RANGE 0x0001
#define SIF_PAGE 0x0002
#define SIF_POS 0x0004
#define SIF_DISABLENOSCROLL 0x0008
#define SIF_TRACKPOS 0x0010
#define SIF_ALL (SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS)

#define ESB_ENABLE_BOTH 0x0000
#define ESB_DISABLE_BOTH 0x0003
#define ESB_DISABLE_LEFT 0x0001
#define ESB_DISABLE_RIGHT 0x0002
#define ESB_DISABLE_UP 0x0001
#define ESB_DISABLE_DOWN 0x0002
#define ESB_DISABLE_LTUP ESB_DISABLE_LEFT
#define ESB_DISABLE_RTDN ESB_DISABLE_RIGHT

#define SW_SCROLLCHILDREN 0x0001
#define SW_INVALIDATE 0x0002
#define SW_ERASE 0x0004

// The non-client mouse messages and the hit codes HTHSCROLL / HTVSCROLL are in ui/ui_constants.h.

// Our numbers.
#define SB_REPEAT_DELAY 400
#define SB_REPEAT_INTERVAL 50
#define SB_MIN_THUMB 8

#ifndef RC_INVOKED
#include "ui/ui_constants.h"
#include "ui/ui_types.h"

struct SCROLLINFO {
    UINT cbSize;  // sizeof(SCROLLINFO)
    UINT fMask;   // SIF_*
    int nMin;
    int nMax;
    UINT nPage;
    int nPos;
    int nTrackPos;
};
using LPSCROLLINFO = SCROLLINFO*;
using LPCSCROLLINFO = const SCROLLINFO*;

extern "C" {
// The new position (the old one for a bad window or bar, with the last error set).
int SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi);
// The previous position.
int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw);
int GetScrollPos(HWND hWnd, int nBar);
BOOL SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw);
BOOL GetScrollRange(HWND hWnd, int nBar, LPINT lpMinPos, LPINT lpMaxPos);
BOOL ShowScrollBar(HWND hWnd, int wBar, BOOL bShow);
// FALSE when nothing changed (as the platform answers).
BOOL EnableScrollBar(HWND hWnd, UINT wSBflags, UINT wArrows);
// Moves the pixels of the client area (or of prcScroll) by dx, dy within prcClip (default the client
// area), invalidates what was uncovered with SW_INVALIDATE (and erases it with SW_ERASE), moves the
// children with SW_SCROLLCHILDREN, and gives the uncovered area in hrgnUpdate / prcUpdate. The
// region's kind (NULLREGION, SIMPLEREGION, COMPLEXREGION), ERROR for a bad window.
int ScrollWindowEx(HWND hWnd, int dx, int dy, const RECT* prcScroll, const RECT* prcClip, HRGN hrgnUpdate,
                   LPRECT prcUpdate, UINT flags);
BOOL ScrollWindow(HWND hWnd, int XAmount, int YAmount, const RECT* lpRect, const RECT* lpClipRect);
}
#endif
