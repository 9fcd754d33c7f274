// The container's console settings under HKLM SOFTWARE\Orvik\Rackwarden\Console\Quor (opened for
// reading to read, for writing only to write), the About box's instrumentation version and the
// process's one lost-connection box.
#pragma once

#include "afx/afx.h"

// "Refresh Interval" (REG_DWORD, seconds): 10 when missing, unreadable or outside 5..3600.
int ReadRefreshInterval();
// Stores "Refresh Interval"; nothing when the key cannot be opened for writing.
void WriteRefreshInterval(int seconds);
// True exactly when "Temperature Type" reads "Fahrenheit" (case-sensitive).
bool IsTemperatureFahrenheit();
// Stores "Fahrenheit" or "Celsius" (REG_SZ with its terminating zero).
void WriteTemperatureType(bool fahrenheit);

// "Version %s (Build %s : TU %s)" (32878) from HKLM SOFTWARE\Orvik\Rackwarden\MI\Version
// (CurrentVersion, Build, Maintenance Release; each empty when missing); empty when the key cannot be
// opened.
CString ReadInstrumentationVersion();

// 32832 with the server's name (error icon, OK), shown only the first time in the process (the
// process-wide connection-lost flag is set when it shows). Always FALSE.
BOOL ShowConnectionLost();
// Whether the connection was lost (the box was shown) in this process.
bool QuorConnectionLost();
// Whether that box is on the screen now, waiting for the person's answer.
bool QuorLostBoxOpen();
// For tests that run several containers in one process.
void QuorResetConnectionLost();
