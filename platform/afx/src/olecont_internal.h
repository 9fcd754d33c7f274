// What the window classes call of the control container (src/olecont.cpp).
#pragma once

#include "afx/wnd.h"

namespace rwd::afx {

// DestroyWindow of a hosted control's wrapper: the site's teardown. TRUE when the control went.
BOOL destroy_hosted_control(CWnd* pWrapper);
// WM_DESTROY of a container window: every control it hosts, newest first; the container goes too.
void destroy_hosted_controls(CWnd* pContainerWnd);
// A window object going: its control (a wrapper) or its controls (a container) go with it.
void release_hosted_controls(CWnd* pWnd);
// The pre-translation walk, started at *phwnd: when that window is inside a hosted control the
// message is offered to the container's UI-active control (TRUE: taken) and *phwnd becomes the
// container window.
BOOL offer_to_hosted_control(MSG* pMsg, HWND* phwnd);
// The walk at a container window: mnemonics, eats-Return/Escape.
BOOL container_pretranslate(CWnd* pContainerWnd, MSG* pMsg);

}  // namespace rwd::afx
