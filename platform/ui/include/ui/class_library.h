// What the class library needs of the window system beyond the platform's calls (the window system
// has no hooks): a per-thread creation observer, called with each new window of the thread before
// the first message is sent to it, so that the class library can attach its object and subclass the
// window before WM_NCCREATE; a per-thread focus observer, called after the keyboard focus of the
// thread moved (the control container UI-deactivates a control the focus left); and a way to report a
// failure as a window procedure's failure is.
#pragma once

#include <string>

#include "ui/ui_types.h"

namespace rwd::ui {

// Called on the creating thread with the new window, after it exists and before WM_NCCREATE.
using CreationObserver = void (*)(HWND hwnd);
// Installs the calling thread's observer; returns the previous one (NULL: none).
CreationObserver set_creation_observer(CreationObserver observer);

// Called on the thread after its focus moved from `lost` to `gained` (either may be NULL), once
// WM_KILLFOCUS and WM_SETFOCUS were sent.
using FocusObserver = void (*)(HWND lost, HWND gained);
// Installs the calling thread's focus observer; returns the previous one (NULL: none).
FocusObserver set_focus_observer(FocusObserver observer);

// The modal loops' idle hook (ui/dialog.h, set_modal_idle_handler) for a loop the class library
// runs itself: true when the hook did something (look at the queue again), false to wait.
bool run_modal_idle(HWND dialog);

// Reports a failure that belongs to a window's procedure (the failure handler, else standard error).
void report_procedure_failure(HWND hwnd, UINT message, const std::string& what);

}  // namespace rwd::ui
