// The built-in Static class: text drawn with DrawText in the control's font, on the background its
// parent answers to WM_CTLCOLORSTATIC. (Pictures, frames, STM_SETIMAGE and notifications come with
// the dialog manager's issue.)
#include "../src/gdi_internal.h"
#include "ui/controls/static_constants.h"

namespace rwd::ui::detail {

namespace {

constexpr int kFontSlot = 0;  // the window's extra bytes: the font

HFONT font_of(HWND hwnd) { return reinterpret_cast<HFONT>(GetWindowLongPtr(hwnd, kFontSlot)); }

void paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc) return;
    RECT rc;
    GetClientRect(hwnd, &rc);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
    HWND parent = GetParent(hwnd);
    HFONT font = font_of(hwnd);
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessage(parent ? parent : hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    if (!parent && !brush) brush = reinterpret_cast<HBRUSH>(DefWindowProc(hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    if (brush) FillRect(dc, &rc, brush);
    const int len = GetWindowTextLength(hwnd);
    std::string text(static_cast<size_t>(len) + 1, '\0');
    GetWindowText(hwnd, text.data(), len + 1);
    text.resize(static_cast<size_t>(len));
    UINT format = DT_EXPANDTABS;
    switch (style & SS_TYPEMASK) {
        case SS_CENTER: format |= DT_CENTER | DT_WORDBREAK; break;
        case SS_RIGHT: format |= DT_RIGHT | DT_WORDBREAK; break;
        case SS_LEFTNOWORDWRAP: break;
        default: format |= DT_WORDBREAK; break;
    }
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    if (style & WS_DISABLED) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    // The background is the brush's: the text goes over it.
    SetBkMode(dc, TRANSPARENT);
    if (!text.empty()) DrawText(dc, text.c_str(), len, &rc, format);
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT CALLBACK static_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_SETTEXT: {
            const LRESULT r = DefWindowProc(hwnd, msg, wparam, lparam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
        case WM_SETFONT:
            SetWindowLongPtr(hwnd, kFontSlot, static_cast<LONG_PTR>(wparam));
            if (LOWORD(lparam)) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return GetWindowLongPtr(hwnd, kFontSlot);
        case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
        case WM_ERASEBKGND: return 1;  // WM_PAINT fills with the parent's brush
        case WM_PAINT: paint(hwnd); return 0;
        case WM_GETDLGCODE: return DLGC_STATIC;
        default: return DefWindowProc(hwnd, msg, wparam, lparam);
    }
}

}  // namespace rwd::ui::detail
