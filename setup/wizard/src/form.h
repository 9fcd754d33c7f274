// What the wizard's pages share of the forms semantics.
#pragma once

#include "ui/ui_types.h"

class CDialog;

namespace maintu {

// "Show modal" of a page made modeless (Create) the first time: its owner (the backdrop) disabled,
// the page shown with the focus on its first tab stop when the focus is elsewhere, the class
// library's modal loop (CWnd::RunModalLoop) until the page closes ("hide": its EndDialog, or the
// page hidden), then the page hidden, not destroyed (its controls and state stay for the next
// showing), and the owner enabled again. The loop's result; -1 without a window.
INT_PTR ShowModal(CDialog& page);

// One event-pump pass: the queue run until it is empty, through the modal pre-translation chain.
// False when WM_QUIT came (it is posted again for the outer loop).
bool PumpEvents();

}  // namespace maintu
