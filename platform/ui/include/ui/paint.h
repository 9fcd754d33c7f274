// Painting: update regions, WM_PAINT / WM_ERASEBKGND with BeginPaint / EndPaint, and device
// contexts that record what is drawn (fills, text, bitmaps, lines, shapes, edges, icons at
// positions) and draw the same into pixels (ui/gdi.h). Tests read the records
// (rwd::ui::take_draw_records); people see the pixels (snapshots, the live display).
//
// A window's update region is kept in client coordinates and clipped to the client area. A window
// that is not visible has no update region: invalidating it does nothing, hiding it validates it
// and its descendants, and showing it invalidates it whole (with erasing). Moves and size changes
// repaint the window whole (there are no saved pixels to move).
#pragma once

#include <string>
#include <vector>

#include "base/types.h"
#include "ui/gdi.h"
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
// background unerased (the procedure returned 0). rcPaint is the update region's bounds; the DC
// clips to the region itself (its rectangles) within the window's visible part; the region is
// validated. NULL for a window of another thread.
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);
// A DC for the client area (hWnd NULL: the screen), clipped to the visible part of the client area
// (children cut out under WS_CLIPCHILDREN, overlapping earlier siblings under WS_CLIPSIBLINGS);
// released with ReleaseDC.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
// A memory DC: it draws into the bitmap selected into it (a 1 x 1 monochrome one at first). hdc may
// be NULL.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
HWND WindowFromDC(HDC hDC);

// ---- GDI objects ----
HGDIOBJ GetStockObject(int i);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH GetSysColorBrush(int nIndex);
COLORREF GetSysColor(int nIndex);
// A bitmap of the given size with its pixels: 1 bit per pixel (monochrome; lpBits rows aligned to
// 2 bytes, the platform's rule for device bitmaps), else colour (lpBits rows of nBitCount bits, also
// 2-byte aligned; 32 bits are 0x00RRGGBB). Width and height 1..16384, else ERROR_INVALID_PARAMETER.
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
// Brushes, pens, fonts and bitmaps (a bitmap only into a memory DC, and into one DC at a time), and
// regions (as SelectClipRgn, returning the complexity). Returns the previous object of that kind, or
// NULL (HGDI_ERROR for a bitmap into a window DC) with ERROR_INVALID_PARAMETER / _HANDLE.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
// The GDI handles (objects of every kind, stock ones included, and device contexts) the calling
// process holds, for GR_GDIOBJECTS of the current process; 0 with ERROR_INVALID_PARAMETER for another
// process or another kind (GR_USEROBJECTS is not counted).
#define GR_GDIOBJECTS 0
#define GR_USEROBJECTS 1
DWORD GetGuiResources(HANDLE hProcess, DWORD uiFlags);
// Stock objects are never deleted (TRUE, nothing happens); others are gone for good. A bitmap
// selected into a DC is not deleted (FALSE).
BOOL DeleteObject(HGDIOBJ ho);
// BITMAP (or DIBSECTION) for a bitmap, LOGFONT, LOGPEN, LOGBRUSH; the byte count copied.
int GetObject(HGDIOBJ h, int c, LPVOID pv);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);

// ---- Drawing (recorded and drawn) ----
// Fills with the brush; a class background given as COLOR_x + 1 is that system colour's brush.
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
BOOL TextOut(HDC hdc, int x, int y, LPCSTR lpString, int c);
// Lays the text out with the DC's font (platform/ui/README.md, "Drawing"); returns the text's height
// (with DT_VCENTER / DT_BOTTOM the offset from the top plus it). DT_CALCRECT measures only.
// DT_MODIFYSTRING: 0 with ERROR_NOT_SUPPORTED.
int DrawText(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format);
// Copies from another DC (a memory DC's bitmap, or a window's pixels) with the raster operation (the
// ones gdi.h names but MERGECOPY, NOTSRCERASE and PATPAINT; others: ERROR_INVALID_PARAMETER).
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

}  // extern "C"

namespace rwd::ui {

// One drawing operation, in the client coordinates of the window it was drawn on.
struct DrawRecord {
    enum class Kind {
        fill, text, bitmap, line, rectangle, ellipse, polygon, polyline, frame, invert, focus, edge,
        frame_control, icon, pattern, pixel
    };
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
    // Added with the raster. bitmap / pattern: the raster operation; a stretch: the source size.
    DWORD rop = SRCCOPY;
    SIZE source_size{};
    bool deleted = false;  // bitmap: the source bitmap was deleted, nothing was drawn
    // line, polyline, polygon: the points; rectangle, ellipse: as rect.
    std::vector<POINT> points;
    COLORREF pen_color = 0;
    int pen_style = 0;  // PS_*
    int pen_width = 1;
    bool brush = false;  // rectangle, ellipse, polygon: filled (color is the brush colour)
    // edge: the edge and BF_ flags; frame_control: the type and DFCS_ state.
    UINT edge = 0, flags = 0;
    HICON icon = nullptr;
    // text: DrawText's laid-out lines (prefix characters removed, ellipsis applied), each with its
    // rectangle; TextOut / ExtTextOut: one line. underline: the prefix-underlined byte offset in each
    // line (-1 none).
    std::vector<std::string> lines;
    std::vector<RECT> line_rects;
    std::vector<int> underline;
    UINT align = 0;  // TextOut / ExtTextOut: SetTextAlign's value; ExtTextOut: options in format
    // The clip region's rectangles (device coordinates), when it is not one rectangle.
    std::vector<RECT> clip_rects;
};

// The records drawn on hWnd since the last call (they are removed); NULL: every window's, in the
// order they were drawn. At most the last kMaxDrawRecords records are kept (the oldest half goes
// when the limit is reached), so a program that never takes them does not grow with every paint.
inline constexpr size_t kMaxDrawRecords = 32768;
std::vector<DrawRecord> take_draw_records(HWND hWnd);
// One line of stable text per record, for golden comparisons.
std::string describe(const DrawRecord& record);
// The laid-out lines of a text record, one "(l,t)-(r,b) \"text\"" each, joined with " | ".
std::string describe_lines(const DrawRecord& record);

}  // namespace rwd::ui
