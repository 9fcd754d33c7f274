// The forms semantics the wizard's pages share.
#include "form.h"

#include "afx/afx.h"
#include "ui/ui.h"

namespace maintu {

bool PumpEvents() {
    MSG msg;
    while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (!AfxPreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
    }
    return true;
}

}  // namespace maintu
