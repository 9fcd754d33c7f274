/*
 * Keeps one last-error code per thread, zero until set.
 */
#include "base/errors.h"

namespace {
thread_local DWORD t_last_error = 0;
}

extern "C" DWORD GetLastError() { return t_last_error; }
extern "C" void SetLastError(DWORD code) { t_last_error = code; }
