// What the control's sources share: the property frame the properties verb opens.
#pragma once

#include "afx/olectl.h"

namespace rwd::afx {

// The modal property frame over the control's pages (owner hWndParent, else the control's
// top-level window); FALSE when no page could be shown.
BOOL show_control_property_frame(COleControl* control, HWND hWndParent, const CLSID* pages, ULONG count);

}  // namespace rwd::afx
