// What the common controls share inside the window system: the per-window state object, the
// notifications to the parent, fonts, the callback-text buffer rule.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ui/controls/imagelist.h"
#include "ui/controls/notify.h"
#include "base/errors.h"
#include "ui/ui.h"

namespace rwd::ui::detail {

// Each control keeps its state in one C++ object, whose pointer sits in the first extra bytes of
// its window (the class table gives every common control sizeof(LONG_PTR) extra bytes).
// GetWindowLongPtr(h, 0), kept per thread while no window's extra bytes were written and no
// window went, so that the message a control gets costs no look-up of its state.
LONG_PTR control_state(HWND h);
template <class T>
T* control_of(HWND h) {
    return reinterpret_cast<T*>(control_state(h));
}

// WM_NCCREATE makes the object of a control class T, WM_NCDESTROY deletes it (control_proc).
template <class T>
[[gnu::noinline]] LRESULT control_lifetime(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* obj = new T(h);
        SetWindowLongPtr(h, 0, reinterpret_cast<LONG_PTR>(obj));
    } else if (T* obj = control_of<T>(h)) {
        SetWindowLongPtr(h, 0, 0);
        delete obj;
    }
    return DefWindowProc(h, msg, wp, lp);
}

// The window procedure of a control class T: the object is made on WM_NCCREATE and deleted after
// WM_NCDESTROY; every other message goes to T::handle (which falls back to DefWindowProc).
template <class T>
LRESULT CALLBACK control_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE || msg == WM_NCDESTROY) return control_lifetime<T>(h, msg, wp, lp);
    if (T* obj = control_of<T>(h)) return obj->handle(msg, wp, lp);
    return DefWindowProc(h, msg, wp, lp);
}

// Sends WM_NOTIFY to the control's parent at the time of sending, with hwndFrom the control and
// idFrom its id; returns the parent's answer (0 without a parent).
LRESULT send_notify(HWND control, NMHDR* header, UINT code);
// WM_NOTIFY with a bare NMHDR.
LRESULT send_notify(HWND control, UINT code);
// WM_COMMAND(MAKEWPARAM(id, code), control) to the parent.
void send_command(HWND control, WORD id, WORD code);

// WM_ERASEBKGND: the client area filled with a system colour; TRUE.
LRESULT erase_with(HWND h, WPARAM dc, int sys_color);

// The font the control draws with: what WM_SETFONT gave it, else the stock GUI font.
HFONT font_or_default(HFONT f);

// The metrics of a font (default as font_or_default) and a text's width in it, measured on the
// window's DC.
TEXTMETRIC font_metrics(HWND h, HFONT f);
int text_extent(HWND h, HFONT f, std::string_view text);

// A text a callback wrote into a buffer of `size` bytes: terminated at the end whatever was
// written, and a UTF-8 sequence cut at the end dropped.
std::string callback_text(const char* buffer, size_t size);
// Cuts s to at most max bytes without splitting a UTF-8 character.
std::string_view cut_utf8(std::string_view s, size_t max);
// Copies s into a caller's buffer of `size` bytes (terminated, never a split character); the
// number of bytes copied.
int copy_text(std::string_view s, char* buffer, int size);

// The point of a mouse message's lParam.
inline POINT point_of(LPARAM lp) { return POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))}; }

// A stable bottom-up merge sort of the indices 0..n-1 by less(a, b): whatever less answers (even
// at random, or not a strict weak order) it ends with every index once.
template <class Less>
std::vector<size_t> merge_sort_order(size_t n, Less less) {
    std::vector<size_t> work(n), spare(n);
    for (size_t i = 0; i < n; ++i) work[i] = i;
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi) spare[out++] = less(work[b], work[a]) ? work[b++] : work[a++];
            while (a < mid) spare[out++] = work[a++];
            while (b < hi) spare[out++] = work[b++];
        }
        work.swap(spare);
    }
    return work;
}

// Which pixels of image i are opaque (1), row by row, cx * cy of them; false for a bad list or index.
bool image_list_opaque(HIMAGELIST himl, int i, std::vector<uint8_t>* opaque, int* cx, int* cy);  // imagelist.cpp

// A list's window scroll bar (SB_VERT or SB_HORZ) for units top .. top + page - 1 of count (rows or
// columns): shown while they do not all fit, hidden (the client area grows) when they do; nothing is
// sent when it is as it should be.
void sync_scroll_bar(HWND h, int bar, int count, int page, int top);  // notify.cpp
// WM_MOUSEWHEEL as line scrolls through the control's own scroll message (WM_VSCROLL or WM_HSCROLL):
// the platform's three lines a notch (WHEEL_DELTA, 120), up for a positive delta.
void scroll_by_wheel(HWND h, WPARAM wheel_wparam, UINT scroll_message);  // notify.cpp

// A window's text as a string.
std::string window_text(HWND h);  // controls_common.cpp

}  // namespace rwd::ui::detail
