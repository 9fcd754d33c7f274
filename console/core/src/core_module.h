// The core services' module state: the window a lost connection is reported to, the language
// resource library, and the console settings the core reads.
#pragma once

#include "base/locale.h"
#include "base/types.h"

// The window that was active on the thread that loaded the module (NULL when none was): the link
// posts WM_KDX_CONNECTION_LOST to it once per process. Set once at initialisation.
extern "C" HWND KdxLostConnectionWindow;

// Frees a language library loaded before, then loads the one for the user's language and makes it
// the current module state's resource handle. FALSE (after telling the user) when none can be loaded.
BOOL InitLanguageSupport(const char* base);
// Tries "<abbr><base>.LRC" for the user locale, its primary language and US English, each first in
// the folder of `module` and then by the loader's bare-name search. On success the thread locale
// becomes the locale of the successful attempt. NULL after a warning box when every attempt failed.
HINSTANCE LoadLanguageResources(const char* base, HINSTANCE module);
// The locale of attempt 0 (user default), 1 (its primary language) or 2 (1033), with its
// three-letter abbreviation in `abbr` (4 characters with the terminator); 0 when the attempt has no
// locale, its abbreviation cannot be read, or it equals `previous` without case.
LCID GetLanguageAbbreviation(char* abbr, int attempt, const char* previous);
// When a language library is the resource handle: frees it, makes the module itself the resource
// handle again and sets the thread locale to LOCALE_SYSTEM_DEFAULT.
void FreeLanguageResources();

// The console's temperature unit (HKLM\...\Console\Quor, "Temperature Type"), read anew on every
// call: 0 "Celsius", 1 "Fahrenheit" (exact, case-sensitive), -1 missing, unreadable, longer than 13
// bytes or anything else.
int ReadTemperatureType();
