// The message-pumping wait of the DMI automation frame: waits for one kernel object while the calling
// thread keeps serving calls into its own apartment (the messages of its OLE main-thread window) and
// keeps painting, and nothing else of the thread runs. Linked by the automation control, the control
// framework, the controls and the container.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "ui/ui_types.h"

// The wait's result when a WM_QUIT arrived while waiting (the quit is posted again first).
#define DMI_WAIT_QUIT 129u

// Waits for hHandle at most dwTimeout milliseconds of the process clock (INFINITE: no limit).
// Returns WAIT_OBJECT_0 (0) when the object was acquired, WAIT_ABANDONED_0 (128) for a mutex whose
// owner ended while holding it (the caller then owns it), DMI_WAIT_QUIT (129) for WM_QUIT,
// WAIT_TIMEOUT (258), or WAIT_FAILED.
// While waiting: posted messages for the thread's OLE main-thread window (title
// "OleMainThreadWndName") are removed, translated and dispatched; with bPaint every WM_PAINT of the
// thread is dispatched too. Messages of the thread's other windows and its thread messages stay
// queued and do not wake the wait again (the queue's "new input" rule). Without an OLE window the
// wait stops watching posted messages for the rest of the call. The application's wait cursor is
// shown for the whole call. Time spent dispatching counts against the time-out.
DWORD MsgWaitForObject(HANDLE hHandle, DWORD dwTimeout, BOOL bPaint);

// The OLE main-thread window of thread dwThreadId (NULL when it has none), from a process-wide cache
// of (thread, window) pairs, most recently used first; an entry whose window is gone or was renamed
// is dropped and the thread's windows are searched again.
HWND DmiLookupOleWindow(DWORD dwThreadId);

namespace rwd::dmi::automation {

// Counts of what MsgWaitForObject did in this process (for tests and diagnostics): each time its
// wait returned for new input, each message it dispatched for the OLE window, each WM_PAINT.
struct MsgWaitCounters {
    uint64_t wakeups;
    uint64_t dispatched;
    uint64_t painted;
};
MsgWaitCounters msg_wait_counters();

}  // namespace rwd::dmi::automation
