// Shared by the test modules: appends "<event>;" to $RWD_PROBE_LOG, which outlives the module, so
// that a test can read the order of DllMain calls after the module is gone. Plain C string handling
// only: the modules must stay unloadable (no unique template symbols).
#pragma once

#include <cstring>

#include "base/env.h"

inline void probe_log(const char* event) {
    char buf[1024] = {};
    DWORD n = GetEnvironmentVariable("RWD_PROBE_LOG", buf, sizeof buf);
    if (n >= sizeof buf) n = 0;
    buf[n] = '\0';
    if (std::strlen(buf) + std::strlen(event) + 2 < sizeof buf) {
        std::strcat(buf, event);
        std::strcat(buf, ";");
    }
    SetEnvironmentVariable("RWD_PROBE_LOG", buf);
}
