// The recording control: a small windowed control written straight over the OLE control interfaces,
// which writes every call it gets to a journal (RecJournal, exported), so that the container's
// orders (creation, activation, keyboard, teardown) can be checked.
//   RwdTest.SiteFirst.1  misc status 0x20191 (site first), IKdxControl, two buttons as tab stops,
//                        a mnemonic Alt+O, eats Return, natural size 200x120
//   RwdTest.SiteLast.1   misc status 0 (site last), no IKdxControl
//   RwdTest.NoObject.1   an object without IOleObject
#pragma once

#include "com/guid.h"

inline constexpr CLSID CLSID_RecSiteFirst{0x6A1C0001, 0x32B0, 0x4C1E, {0x9A, 0x11, 0x52, 0x57, 0x44, 0x43, 0x54, 0x01}};
inline constexpr CLSID CLSID_RecSiteLast{0x6A1C0002, 0x32B0, 0x4C1E, {0x9A, 0x11, 0x52, 0x57, 0x44, 0x43, 0x54, 0x02}};
inline constexpr CLSID CLSID_RecNoObject{0x6A1C0003, 0x32B0, 0x4C1E, {0x9A, 0x11, 0x52, 0x57, 0x44, 0x43, 0x54, 0x03}};
inline constexpr IID DIID_RecEvents{0x6A1C0010, 0x32B0, 0x4C1E, {0x9A, 0x11, 0x52, 0x57, 0x44, 0x43, 0x54, 0x10}};

// The natural size the site-first variant asks for from its WM_CREATE.
inline constexpr int kRecNaturalWidth = 200;
inline constexpr int kRecNaturalHeight = 120;
// Child ids of its buttons.
inline constexpr int kRecButtonOne = 11;
inline constexpr int kRecButtonTwo = 12;

// Its dispatch members: Fire(n) fires event 1 (long i, BSTR "event i") n times; event 2 when n < 0.
inline constexpr long kRecDispFire = 1;

// The exports (GetProcAddress).
using RecJournalFn = const char* (*)();   // "A;B;C;" since the last clear
using RecClearFn = void (*)();
using RecCountFn = long (*)();            // live objects / TranslateAccelerator calls
