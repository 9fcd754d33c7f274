// Dialog templates from outside: whatever the bytes, creating a dialog from them either fails
// cleanly or makes a dialog that can be destroyed.
#include <cstdlib>

#include "ui/ui.h"

namespace {
INT_PTR CALLBACK dlgproc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool headless = (setenv("RWD_UI_DISPLAY", "none", 1), true);
    (void)headless;
    HWND dlg = rwd::ui::create_dialog_indirect(nullptr, std::span<const BYTE>(data, size), nullptr, dlgproc, 0);
    if (dlg) DestroyWindow(dlg);
    return 0;
}
