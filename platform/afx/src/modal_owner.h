// The owner of a modal window the class library opens (a dialog, a common dialog).
#pragma once

#include "base/types.h"

class CWnd;

namespace rwd::afx {

// The parent's top-level window, else the thread's main window, else (a library's dialog in a host,
// whose state has no main window of its own) the thread's active window; null when that window is
// gone or belongs to another thread.
HWND modal_owner(CWnd* pParentWnd);

}  // namespace rwd::afx
