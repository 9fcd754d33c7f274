// Painting: update regions, WM_PAINT / WM_ERASEBKGND with BeginPaint / EndPaint, and device
// contexts that record what is drawn (fills, text, bitmaps at positions) in place of pixels. Tests
// read the records (rwd::ui::take_draw_records); a renderer for people reads the same records later.
//
// A window's update region is kept in client coordinates and clipped to the client area. A window
// that is not visible has no update region: invalidating it does nothing, hiding it validates it
// and its descendants, and showing it invalidates it whole (with erasing). Moves and size changes
// repaint the window whole (there are no saved pixels to move).
#pragma once

#include <string>
#include <vector>

#include "base/types.h"
#include "ui/ui_constants.h"
#include "ui/ui_types.h"

extern "C" {

// ---- Update regions ----
// lpRect NULL: the whole client area. hWnd NULL: every window of the process. bErase: the next
// BeginPaint sends WM_ERASEBKGND first.
BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase);
BOOL ValidateRect(HWND hWnd, const RECT* lpRect);
// Sends WM_PAINT to the window itself (not its children) now if its update region is not empty.
BOOL UpdateWindow(HWND hWnd);
// The bounding rectangle of the update region (client coordinates); nonzero when it is not empty.
// bErase: send WM_ERASEBKGND now if erasing is pending.
BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase);

// ---- Painting ----
// Sends WM_ERASEBKGND (wParam the DC) when erasing is pending; ps->fErase is TRUE when that left the
// background unerased (the procedure returned 0). rcPaint is the update region's bounds, which the
// DC clips to; the region is validated. NULL for a window of another thread.
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
// A DC for the client area (hWnd NULL: the screen), clipped to the client area; released with
// ReleaseDC.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
// A memory DC, for selecting a bitmap into it as the source of BitBlt. hdc may be NULL.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
HWND WindowFromDC(HDC hDC);

// ---- GDI objects ----
HGDIOBJ GetStockObject(int i);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH GetSysColorBrush(int nIndex);
COLORREF GetSysColor(int nIndex);
// A bitmap of the given size; the bits are not kept (nothing reads pixels). Width and height 1..
// 32767, else ERROR_INVALID_PARAMETER.
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// Brushes, fonts and bitmaps (a bitmap only into a memory DC). Returns the previous object of that
// kind, or NULL (HGDI_ERROR for a bitmap into a window DC) with ERROR_INVALID_PARAMETER / _HANDLE.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
// Stock objects are never deleted (TRUE, nothing happens); others are gone for good.
BOOL DeleteObject(HGDIOBJ ho);
// BITMAP for a bitmap; the byte count copied.
int GetObject(HGDIOBJ h, int c, LPVOID pv);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);

// ---- Drawing (recorded) ----
// Fills with the brush; a class background given as COLOR_x + 1 is that system colour's brush.
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
BOOL TextOut(HDC hdc, int x, int y, LPCSTR lpString, int c);
// Records the text, the rectangle and the format. DT_CALCRECT is not supported (there are no font
// metrics yet): 0 with ERROR_NOT_SUPPORTED. Returns a nominal height (the rectangle's) otherwise.
int DrawText(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format);
// Copies from the bitmap selected into a memory DC (SRCCOPY only, else ERROR_INVALID_PARAMETER).
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

}  // extern "C"

namespace rwd::ui {

// One drawing operation, in the client coordinates of the window it was drawn on.
struct DrawRecord {
    enum class Kind { fill, text, bitmap };
    Kind kind = Kind::fill;
    HWND hwnd = nullptr;
    RECT rect{};        // fill: the rectangle; text: TextOut's point as an empty rectangle, DrawText's
                        // rectangle; bitmap: destination
    RECT clip{};        // what the DC clipped to (the paint rectangle inside BeginPaint, else the client area)
    bool erase = false;  // drawn during WM_ERASEBKGND
    bool in_paint = false;  // drawn between BeginPaint and EndPaint
    COLORREF color = 0;  // fill: the brush colour; text: the text colour
    COLORREF back_color = 0;
    int back_mode = OPAQUE;
    std::string text;
    UINT format = 0;  // DrawText's format
    HBITMAP bitmap = nullptr;  // bitmap: the source bitmap, its size and the source origin
    SIZE bitmap_size{};
    POINT source{};
    HFONT font = nullptr;
};

// The records drawn on hWnd since the last call (they are removed); NULL: every window's, in the
// order they were drawn.
std::vector<DrawRecord> take_draw_records(HWND hWnd);
// One line of stable text per record, for golden comparisons.
std::string describe(const DrawRecord& record);

}  // namespace rwd::ui
