// The container's console settings (the About box's instrumentation version here; the other routines
// of the settings come with the settings dialogs).
#pragma once

#include "afx/afx.h"

// "Version %s (Build %s : TU %s)" (32878) from HKLM SOFTWARE\Orvik\Rackwarden\MI\Version
// (CurrentVersion, Build, Maintenance Release; each empty when missing); empty when the key cannot be
// opened.
CString ReadInstrumentationVersion();
