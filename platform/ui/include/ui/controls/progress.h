// The progress bar (class PROGRESS_CLASS, "msctls_progress32"): its messages and styles (the
// platform's values), as plain #define lines so that .rwr files can include them.
//
// Range 0..100 and step 10 until set. PBM_SETPOS and PBM_DELTAPOS clamp to the range; PBM_STEPIT
// wraps: past the maximum the position is min + (pos + step - min) mod (max - min + 1), and below
// the minimum symmetrically for a negative step. A range with min >= max keeps the position at
// min. Every setter returns the previous value (PBM_SETRANGE / PBM_SETRANGE32 MAKELONG(old min,
// old max) as 16-bit halves). Layout: a sunken edge of one pixel, blocks of 2/3 of the inner
// height with a gap of 2 pixels (PBS_SMOOTH: one continuous fill), COLOR_HIGHLIGHT on COLOR_BTNFACE.
#pragma once

#define PROGRESS_CLASSA "msctls_progress32"
#define PROGRESS_CLASS PROGRESS_CLASSA

#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04

#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETBARCOLOR (WM_USER + 9)
#define PBM_SETBKCOLOR 0x2001

#ifndef RC_INVOKED
struct PBRANGE {
    int iLow;
    int iHigh;
};
using PPBRANGE = PBRANGE*;
#endif
