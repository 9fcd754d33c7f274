// The ids of the test controls module (AfxTestCtl), shared with the tests.
#pragma once

#include "com/dispatch.h"

inline constexpr GUID LIBID_AfxTestCtlLib{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xA0}};
inline constexpr IID DIID_DAfxTestCtl{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xA1}};
inline constexpr IID DIID_DAfxTestCtlEvents{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xA2}};
// Site first (0x20191), site last (0), invisible with its own window (0x20491), no IKdxControl.
inline constexpr CLSID CLSID_AfxTestCtlFirst{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xB1}};
inline constexpr CLSID CLSID_AfxTestCtlLast{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xB2}};
inline constexpr CLSID CLSID_AfxTestCtlPump{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xB3}};
inline constexpr CLSID CLSID_AfxTestCtlPlain{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xB4}};

#define AFXTESTCTL_FIRST_PROGID "AfxTestCtl.First.1"
#define AFXTESTCTL_LAST_PROGID "AfxTestCtl.Last.1"
#define AFXTESTCTL_PUMP_PROGID "AfxTestCtl.Pump.1"
#define AFXTESTCTL_PLAIN_PROGID "AfxTestCtl.Plain.1"

// Dispatch ids of the controls' dispatch map, and their events.
enum : DISPID {
    DISPID_TESTCTL_CAPTION = 1,
    DISPID_TESTCTL_NUMBER = 2,
    DISPID_TESTCTL_JOURNAL = 3,   // read-only: the calls the control received, one per line
    DISPID_TESTCTL_FIREN = 4,     // FireN(n): fires Ping(i, "ping i") for i = 1..n, then Done()
    DISPID_TESTCTL_PUMPED = 5,    // read-only: how many posted pump messages its own window got
    DISPID_TESTEVT_PING = 1,
    DISPID_TESTEVT_DONE = 2,
};

// The natural size the site-first control asks for from its OnCreate, and its minimum.
inline constexpr int kTestCtlNaturalWidth = 240, kTestCtlNaturalHeight = 120;
inline constexpr int kTestCtlMinWidth = 120, kTestCtlMinHeight = 60;
// The message the pump variant's own window counts.
inline constexpr UINT kTestCtlPumpMessage = 0x0401;
// The ids of the site-first control's children.
inline constexpr int kTestCtlButtonA = 101, kTestCtlButtonB = 102, kTestCtlEdit = 103;

// The controls' property page ("General"): the caption in edit 201.
inline constexpr CLSID CLSID_AfxTestCtlPage{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xC1}};
inline constexpr int kTestPageCaptionEdit = 201;
