// The console's language search, shared by the core services, the control framework and the
// container: the language resource library (.LRC) or help file (.HLP) named by a three-letter
// language abbreviation and a base name ("EnuKdxCore.LRC", "DEURWDQUOR.HLP"), chosen for the user's
// locale, its primary language and US English, in that order.
#pragma once

#include <string>

#include "base/locale.h"
#include "base/types.h"

// The kind of file a search looks for.
enum KdxLanguageFileKind {
    // "<abbr><base>.LRC": the folder of the calling module first, then the loader's bare-name search
    // (module folders only). The file found is loaded as a resource library.
    KDX_LANGUAGE_LIBRARY,
    // "<abbr><base>.HLP": the folder of the calling module first, then SearchPath(NULL, ...) (the
    // program's folder, the system and Windows folders; never the current directory or PATH).
    KDX_LANGUAGE_HELP,
};

// What a search found: the file (its full path for a help file, the name it was loaded by for a
// library), the locale of the successful attempt and, for a library, its handle.
struct KdxLanguageFile {
    std::string path;
    LCID lcid = 0;
    HINSTANCE library = nullptr;
};

// The locale of attempt 0 (user default), 1 (its primary language) or 2 (1033), with its
// three-letter abbreviation in `abbr` (4 characters with the terminator); 0 when the attempt has no
// locale, its abbreviation cannot be read, or it equals `previous` without case.
LCID GetLanguageAbbreviation(char* abbr, int attempt, const char* previous);

// Runs the three attempts for "<abbr><base>" and the kind's extension; `module` names the module (or,
// NULL, the program) whose folder is tried first in each attempt. An attempt whose abbreviation is
// "ENU" drops the US English step. TRUE with `found` filled on the first file found; FALSE (found
// untouched) when none is. Shows nothing and leaves the thread locale alone.
BOOL KdxFindLanguageFile(const char* base, KdxLanguageFileKind kind, HINSTANCE module, KdxLanguageFile* found);

// The warning for a missing language library: no owner, warning icon, caption "Orvik Rackwarden",
// the text naming "*<base>.LRC".
void KdxTellNoLanguageLibrary(const char* base);

// Loads the language library for `base` beside `module` or by the bare-name search. On success the
// thread locale becomes the locale of the successful attempt. NULL after the warning box when every
// attempt failed.
HINSTANCE LoadLanguageResources(const char* base, HINSTANCE module);

// When a language library is the current module state's resource handle: frees it, makes the module
// itself the resource handle again and sets the thread locale to LOCALE_SYSTEM_DEFAULT.
void FreeLanguageResources();

// Frees a language library loaded before, then loads the one for the user's language and makes it
// the current module state's resource handle. FALSE (after telling the user) when none can be loaded.
BOOL InitLanguageSupport(const char* base);
