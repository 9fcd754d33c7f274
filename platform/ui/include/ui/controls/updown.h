// The up-down control (class UPDOWN_CLASS, "msctls_updown32"): messages, styles, notification and
// structures (the platform's values), as plain #define lines so that .rwr files can include them.
//
// Timing (ours, on the process clock): the first step comes on the button-down, repeats start
// UDS_REPEAT_DELAY ms after the press and then come every UDS_REPEAT_INTERVAL ms, on a window timer
// of the up-down. Each step's increment is nInc of the last acceleration entry (in the order given)
// whose nSec * 1000 <= the ms the button has been held; the default table is {0 s: 1, 2 s: 5,
// 5 s: 20}. With UDS_ARROWKEYS the buddy's Up / Down keys step once per WM_KEYDOWN, the time held
// counted from the first key-down of the run (repeats have bit 30 of lParam set).
//
// One step: (UDS_SETBUDDYINT: the buddy's integer is read again, ',' separators ignored; a text that
// is not a number keeps the last position) -> UDN_DELTAPOS (iPos the position, iDelta the proposed
// step, sent even when the position cannot move) -> a non-zero answer stops it -> the new position
// is pos + delta clamped to the range, or with UDS_WRAP past an end the opposite end -> unchanged:
// stop -> UDS_SETBUDDYINT: the buddy's text (SetWindowText; ',' every three digits unless
// UDS_NOTHOUSANDS) -> WM_VSCROLL (WM_HSCROLL with UDS_HORZ) to the parent with
// MAKEWPARAM(SB_THUMBPOSITION, pos). The button's release sends SB_ENDSCROLL.
//
// Range: min 100, max 0 until set (so "up" decreases); "up" moves toward max. Any span is taken;
// setting the range clamps the position into it. UDM_SETBASE takes 10 only (else 0). Layout: the
// client area in two halves (up on top, or with UDS_HORZ "down" left and "up" right); with
// UDS_ALIGNRIGHT / UDS_ALIGNLEFT the up-down takes the buddy's height and stands against its
// right / left edge, the buddy narrowed by the up-down's width (16 pixels when created 0 wide).
#pragma once

#define UPDOWN_CLASSA "msctls_updown32"
#define UPDOWN_CLASS UPDOWN_CLASSA

#define UD_MAXVAL 0x7fff
#define UD_MINVAL (-UD_MAXVAL)

#define UDS_WRAP 0x0001
#define UDS_SETBUDDYINT 0x0002
#define UDS_ALIGNRIGHT 0x0004
#define UDS_ALIGNLEFT 0x0008
#define UDS_AUTOBUDDY 0x0010
#define UDS_ARROWKEYS 0x0020
#define UDS_HORZ 0x0040
#define UDS_NOTHOUSANDS 0x0080
#define UDS_HOTTRACK 0x0100

#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define UDM_SETACCEL (WM_USER + 107)
#define UDM_GETACCEL (WM_USER + 108)
#define UDM_SETBASE (WM_USER + 109)
#define UDM_GETBASE (WM_USER + 110)
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)

#define UDN_DELTAPOS (UDN_FIRST - 1)

#define UDS_REPEAT_DELAY 500
#define UDS_REPEAT_INTERVAL 100

#ifndef RC_INVOKED
#include "ui/controls/notify.h"

struct UDACCEL {
    UINT nSec;
    UINT nInc;
};
using LPUDACCEL = UDACCEL*;

struct NMUPDOWN {
    NMHDR hdr;
    int iPos;
    int iDelta;
};
using LPNMUPDOWN = NMUPDOWN*;
#endif
