// Inside the framework: its extension-module record (filled at process attach) and its start-up.
#pragma once

#include "afx/module_state.h"

namespace kdxfw {
// The record AfxInitExtensionModule fills; its hResource is the language pack once one loaded.
AFX_EXTENSION_MODULE& framework_record();
// Process attach after the record is filled: the Windows 9x registration test, the pack search (the
// warning box when none loads), the thread locale. Detach: the pack freed, the locale and the
// resource handle put back.
void start_language(HINSTANCE self);
void end_language(HINSTANCE self);
}  // namespace kdxfw
