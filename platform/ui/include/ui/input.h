// Simulated keyboard and mouse input, as devices would produce it: the message goes into the input
// part of the target thread's queue (after its posted messages), the asynchronous key state
// changes at once, and the thread's key state (GetKeyState) when the thread removes the message.
#pragma once

#include "base/types.h"
#include "ui/ui_constants.h"
#include "ui/ui_types.h"

namespace rwd::ui {

// WM_KEYDOWN / WM_KEYUP (WM_SYSKEYDOWN / WM_SYSKEYUP while Alt is down without Ctrl, and for F10)
// for the focus window of thread thread_id, or its active window when nothing has the focus.
// lParam: repeat count 1, bit 29 Alt down, bit 30 the key was down before, bit 31 a release.
// False (nothing queued) when the thread has no queue, or no focus or active window, or the
// target window or one of its ancestors is disabled.
bool inject_key(DWORD thread_id, UINT vk, bool down);

// A mouse message (WM_MOUSEMOVE, WM_LBUTTONDOWN ... WM_MBUTTONDBLCLK) at `point` in hwnd's client
// coordinates. While hwnd's thread has a capture window, the message goes to it (the point mapped
// to its client area). Button messages change VK_LBUTTON / VK_RBUTTON / VK_MBUTTON; wParam carries
// the MK_* state. False (nothing queued) for a window that is not a window, and, without capture,
// for a window that is not visible or is disabled (itself or an ancestor): disabled windows ignore
// the user. A button-down within GetDoubleClickTime() of the previous one of the same button, within
// SM_CXDOUBLECLK x SM_CYDOUBLECLK of it, on the same window, becomes WM_xBUTTONDBLCLK when the
// window's class has CS_DBLCLKS.
bool inject_mouse(HWND hwnd, UINT message, POINT point);

// The mouse wheel turned by delta (WHEEL_DELTA, 120, a notch away from the user; negative toward
// the user) with the pointer at screen point `screen`: WM_MOUSEWHEEL (wParam MAKEWPARAM(MK_* state,
// delta), lParam the screen point) for the focus window of thread thread_id, or its active window;
// false as for inject_key. DefWindowProc passes a wheel nobody took to the parent.
bool inject_wheel(DWORD thread_id, int delta, POINT screen);

}  // namespace rwd::ui

// The simulated cursor position (screen coordinates): where the last mouse input put it.
extern "C" BOOL GetCursorPos(LPPOINT lpPoint);
// 500 ms, on the process clock.
extern "C" UINT GetDoubleClickTime();
