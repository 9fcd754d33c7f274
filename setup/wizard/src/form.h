// What the wizard's pages share of the forms semantics.
#pragma once

namespace maintu {

// One event-pump pass: the queue run until it is empty, through the modal pre-translation chain.
// False when WM_QUIT came (it is posted again for the outer loop).
bool PumpEvents();

}  // namespace maintu
