// The core services' module state: the window a lost connection is reported to, the language
// resource library (the shared search of kdx_language.h), and the console settings the core reads.
#pragma once

#include "base/locale.h"
#include "base/types.h"
#include "kdx_language.h"

// The window that was active on the thread that loaded the module (NULL when none was): the link
// posts WM_KDX_CONNECTION_LOST to it once per process. Set once at initialisation.
extern "C" HWND KdxLostConnectionWindow;

// The console's temperature unit (HKLM\...\Console\Quor, "Temperature Type"), as the registry holds
// it at the call: 0 "Celsius", 1 "Fahrenheit" (exact, case-sensitive), -1 missing, unreadable, longer
// than 13 bytes or anything else. The last answer is given again while the registry's change mark
// says nothing was written since it was read.
int ReadTemperatureType();
