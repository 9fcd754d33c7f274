// The caret: one per thread, drawn by inverting its rectangle on the owner's pixels and blinking on
// a timer of the owner that has its own procedure.
#include <mutex>
#include <string>

#include "base/errors.h"
#include "base/sync.h"
#include "ui/caret.h"
#include "ui/ui.h"

namespace {

// Keeps a blinking text caret for each thread by inverting a rectangle on the owner window.
// CreateCaret records the owner and starts a timer, but the caret stays hidden until ShowCaret
// brings the hide count to 0. From then on the timer procedure toggles the rectangle. Inverting
// twice restores the pixels, so the drawn flag must always match the screen, and position or size
// may change only while the rectangle is not drawn.
constexpr UINT_PTR kBlinkTimer = 0xCA7E7;  // the owner's timer id for the blink

struct Caret {
    HWND owner = nullptr;
    POINT pos{};
    SIZE size{1, 1};
    int hidden = 1;      // ShowCaret counts down to 0 = shown
    bool drawn = false;  // its rectangle is inverted now
};

thread_local Caret t_caret;
// Shared by the carets of all threads, unlike t_caret.
UINT g_blink_ms = 530;

// Draws or erases, as both are the same inversion, and flips the drawn flag. If the owner is gone
// there are no pixels to restore, so the flag is just cleared.
void invert() {
    Caret& c = t_caret;
    if (!IsWindow(c.owner)) {
        c.drawn = false;
        return;
    }
    if (HDC dc = GetDC(c.owner)) {
        const RECT r{c.pos.x, c.pos.y, c.pos.x + c.size.cx, c.pos.y + c.size.cy};
        InvertRect(dc, &r);
        ReleaseDC(c.owner, dc);
    }
    c.drawn = !c.drawn;
}

void CALLBACK blink(HWND hwnd, UINT, UINT_PTR, DWORD) {
    Caret& c = t_caret;
    if (c.owner != hwnd) return;
    // A hidden caret that is already erased stays untouched, though its timer keeps running.
    if (c.hidden == 0 || c.drawn) invert();
}

bool mine(HWND hwnd) { return hwnd && (hwnd == t_caret.owner); }

}  // namespace

extern "C" {

BOOL CreateCaret(HWND hWnd, HBITMAP, int nWidth, int nHeight) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The state is thread-local and the timer procedure runs on the owner's thread, so a window of
    // another thread would blink with the wrong state.
    if (GetWindowThreadProcessId(hWnd, nullptr) != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return FALSE;
    }
    // A thread has one caret: the old one is erased and its timer stopped before its state is
    // overwritten.
    if (t_caret.owner) DestroyCaret();
    Caret& c = t_caret;
    c.owner = hWnd;
    c.pos = POINT{0, 0};
    // A width or height of zero or less falls back to the thickness of a window border.
    c.size = SIZE{nWidth > 0 ? nWidth : GetSystemMetrics(SM_CXBORDER), nHeight > 0 ? nHeight : GetSystemMetrics(SM_CYBORDER)};
    c.hidden = 1;
    c.drawn = false;
    SetTimer(hWnd, kBlinkTimer, g_blink_ms, blink);
    return TRUE;
}

BOOL DestroyCaret() {
    Caret& c = t_caret;
    if (!c.owner) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (c.drawn) invert();
    if (IsWindow(c.owner)) KillTimer(c.owner, kBlinkTimer);
    c = Caret{};
    return TRUE;
}

BOOL ShowCaret(HWND hWnd) {
    Caret& c = t_caret;
    if (!c.owner || (hWnd && !mine(hWnd))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Hides add up: after CreateCaret and one HideCaret the count is 2, so two calls are needed
    // before the caret appears. Calls on a visible caret leave the count at 0.
    if (c.hidden > 0 && --c.hidden == 0 && !c.drawn) {
        invert();
        SetTimer(c.owner, kBlinkTimer, g_blink_ms, blink);  // a full phase from now
    }
    return TRUE;
}

BOOL HideCaret(HWND hWnd) {
    Caret& c = t_caret;
    if (!c.owner || (hWnd && !mine(hWnd))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ++c.hidden;
    if (c.drawn) invert();
    return TRUE;
}

BOOL SetCaretPos(int X, int Y) {
    Caret& c = t_caret;
    if (!c.owner) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (c.pos.x == X && c.pos.y == Y) return TRUE;
    const bool was = c.drawn;
    // Erase at the old place, move, then draw at the new one. Moving first would leave the old
    // rectangle inverted on the screen.
    if (was) invert();
    c.pos = POINT{X, Y};
    if (was) invert();
    return TRUE;
}

BOOL GetCaretPos(LPPOINT lpPoint) {
    if (!lpPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpPoint = t_caret.pos;
    return TRUE;
}

UINT GetCaretBlinkTime() { return g_blink_ms; }

BOOL SetCaretBlinkTime(UINT uMSeconds) {
    if (uMSeconds == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Timers already running keep their interval until CreateCaret or ShowCaret sets them again.
    g_blink_ms = uMSeconds;
    return TRUE;
}

}  // extern "C"
