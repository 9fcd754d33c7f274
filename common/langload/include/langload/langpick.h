// LangPick: loads the language module and the help file of the user's language for a program or
// library of the suite, with fall-backs to the primary language and to US English.
//
// Naming convention of the whole suite: a language module is "<code><base>.LRC" and a help file
// "<code><base>.HLP", where <code> is the three-letter abbreviation of a locale's language
// (LOCALE_SABBREVLANGNAME: "Enu" for English (United States), "Deu" for German (Germany)). Names
// match without case, so the platform's upper-case "ENU" finds "EnuRWD_Dmi.LRC".
//
// LangPick is an extension library of the class library: it has no module state of its own and works
// in its caller's (the current module state: its instance handle, resource handle and application).
//
// Buffers handed out (GetLanguageCodeofConsole, GetLocalizedHelpFileName) are malloc blocks: the
// caller frees them with free().
#pragma once

#include "base/types.h"

// The longest base names the loader takes: the module name is built in 60 characters ("%s%s.LRC")
// and the help name in 80 ("%s%s.HLP"), each with a three-letter code and the terminator. A longer
// base name is refused (0 or NULL), never cut.
#define LANGPICK_MAX_LRC_BASE 52
#define LANGPICK_MAX_HELP_BASE 72

extern "C" {

// Installs the language module of the user's language as the caller's resource source. A module
// installed before is freed first (and the instance handle made the resource handle again). Tries
// "<user code><lrcBase>.LRC", "<primary-language code><lrcBase>.LRC", "Enu<lrcBase>.LRC" by the
// loader's search; each failed try shows an information box captioned with the file name, holding
// the system's text for the load error. The thread locale becomes the user locale before the first
// try and the primary-language locale before the second; the "Enu" try leaves it. With setHelp and a
// help file found (GetLocalizedHelpFileName(helpBase)), the application's help path is remembered
// and replaced by the found (bare) name. Returns 1 when a module was installed, 0 when every try
// failed (the caller keeps its own resources).
BOOL AppLoadLanguage(const char* lrcBase, const char* helpBase, BOOL setHelp);
// Frees the installed language module (restoring the instance handle as the resource handle) and puts
// back the help path AppLoadLanguage replaced, if it replaced one.
void AppUnLoadLanguage();
// The same search; the module is handed to the caller and installed nowhere. NULL when every try
// failed, and at once when the user locale's code cannot be read.
HINSTANCE DLLLoadLanguage(const char* lrcBase);
// Frees a module DLLLoadLanguage gave; the result of FreeLibrary.
BOOL DLLUnLoadLanguage(HINSTANCE module);
// A new 4-byte buffer with the user locale's language code ("DEU"); NULL when it cannot be read.
char* GetLanguageCodeofConsole();
// Looks for "<user code><helpBase>.HLP", then the primary-language code's name, then "Enu"'s, each
// with SearchPath (the program's folder, the system and Windows folders). Returns a new 80-byte
// buffer holding the bare file name that was found (not its path); NULL when none is found (or the
// user code cannot be read). When the primary-language code cannot be read, the "Enu" name is not
// tried either. Shows nothing.
char* GetLocalizedHelpFileName(const char* helpBase);

}  // extern "C"
