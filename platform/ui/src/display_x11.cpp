// The live display (stub until the xcb half lands).
#include "gdi_internal.h"

namespace rwd::ui::detail {

void display_window_changed(HWND) {}
void display_present(HWND, const RECT&) {}
void present_surface(HWND top, const RECT& r) { display_present(top, r); }

}  // namespace rwd::ui::detail
