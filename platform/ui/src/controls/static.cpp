// The built-in Static class: text drawn with DrawText in the control's font, on the background its
// parent answers to WM_CTLCOLORSTATIC; pictures (SS_BITMAP, SS_ICON) from the resource id a dialog
// template gives as the text, or from STM_SETIMAGE / STM_SETICON; STN_CLICKED / STN_DBLCLK with
// SS_NOTIFY (without it a static takes no clicks).
#include <string>

#include "controls_internal.h"
#include "../gdi_internal.h"
#include "ui/controls/static_constants.h"

namespace rwd::ui::detail {

namespace {

// A window procedure that keeps its per-window state in two pointer-sized extra slots: a font
// handle and a heap-allocated Picture. WM_NCCREATE makes the Picture, WM_CREATE may load an image
// into it, the STM_ messages swap or return that image, and WM_NCDESTROY frees it. Painting first
// asks for a background brush, then draws either the picture or the text, depending on the style
// bits, which are read from the window afresh each time. Code that reaches for the Picture checks
// for null, since messages can arrive before it exists or after it is gone.
constexpr int kFontSlot = 0;  // the window's extra bytes: the font, the picture
constexpr int kImageSlot = sizeof(LONG_PTR);

HFONT font_of(HWND hwnd) { return reinterpret_cast<HFONT>(GetWindowLongPtr(hwnd, kFontSlot)); }

// A picture static's image. One the static loaded itself (from the template's id) is its own and
// goes with the window; one given with STM_SETIMAGE stays the caller's.
struct Picture {
    // A bitmap or an icon handle; the handle doesn't say which, so the style type decides how it
    // is measured, drawn and freed.
    HANDLE image = nullptr;
    bool owned = false;
    // Nonzero only for an image loaded by number; an image loaded by name or set by message leaves
    // 0. It serves static_inspect alone.
    WORD resource_id = 0;
};

Picture* picture_of(HWND hwnd) { return reinterpret_cast<Picture*>(GetWindowLongPtr(hwnd, kImageSlot)); }
// The type is a number within the mask, not a set of flags, so it must be compared whole: SS_ICON
// is 3, which as bits would also match SS_CENTER (1) and SS_RIGHT (2).
DWORD type_of(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)) & SS_TYPEMASK; }
bool is_picture(DWORD type) { return type == SS_BITMAP || type == SS_ICON; }

// Size in pixels, or 0 by 0 when there is no image or its data can't be read; fit_to_image takes
// that as "leave the control alone".
SIZE image_size(HWND hwnd, const Picture& p) {
    SIZE sz{0, 0};
    if (!p.image) return sz;
    if (type_of(hwnd) == SS_BITMAP) {
        BITMAP bm{};
        if (GetObject(p.image, sizeof bm, &bm)) sz = SIZE{bm.bmWidth, bm.bmHeight};
        return sz;
    }
    ICONINFO ii{};
    // GetIconInfo makes new bitmaps for the caller, so both are deleted below; without that each
    // measuring, and so each paint, would leak GDI objects.
    if (GetIconInfo(static_cast<HICON>(p.image), &ii)) {
        BITMAP bm{};
        // An icon without a colour bitmap stacks two masks in one bitmap of double height: a 32 by
        // 64 mask means a 32 by 32 icon.
        if (GetObject(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm))
            sz = SIZE{bm.bmWidth, ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2};
        if (ii.hbmColor) DeleteObject(ii.hbmColor);
        if (ii.hbmMask) DeleteObject(ii.hbmMask);
    }
    return sz;
}

// Clearing the flag makes a second call do nothing. The handle itself stays in the Picture, so it
// must not be used afterwards.
void free_owned(HWND hwnd, Picture& p) {
    if (!p.owned || !p.image) return;
    if (type_of(hwnd) == SS_ICON) DestroyIcon(static_cast<HICON>(p.image));
    else DeleteObject(p.image);
    p.owned = false;
}

// Sizes the control to its picture, unless SS_CENTERIMAGE or SS_REALSIZECONTROL keep its size.
void fit_to_image(HWND hwnd) {
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
    Picture* p = picture_of(hwnd);
    if (!p || !p->image || (style & (SS_CENTERIMAGE | SS_REALSIZECONTROL))) return;
    const SIZE sz = image_size(hwnd, *p);
    // The zero position is ignored because of SWP_NOMOVE: the top left corner stays put and only
    // the right and bottom edges move.
    if (sz.cx > 0 && sz.cy > 0) SetWindowPos(hwnd, nullptr, 0, 0, sz.cx, sz.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HANDLE set_image(HWND hwnd, HANDLE image) {
    Picture* p = picture_of(hwnd);
    if (!p) return nullptr;
    // The previous image goes back to the caller, also the one the static loaded itself: from now
    // on the caller deletes it, as it deletes every image it is handed back.
    HANDLE previous = p->image;
    // Ownership has to be dropped together with the swap, or WM_NCDESTROY would delete the
    // caller's new image.
    p->owned = false;
    p->image = image;
    p->resource_id = 0;
    fit_to_image(hwnd);
    InvalidateRect(hwnd, nullptr, TRUE);
    return previous;
}

void paint_picture(HWND hwnd, HDC dc, const RECT& rc) {
    Picture* p = picture_of(hwnd);
    if (!p || !p->image) return;
    const SIZE sz = image_size(hwnd, *p);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
    int x = 0, y = 0;
    if (style & SS_CENTERIMAGE) {
        // With a client width of 100 and a picture 32 wide, x is 34. A picture 132 wide gives -16,
        // so it is cropped equally on both sides.
        x = (rc.right - sz.cx) / 2;
        y = (rc.bottom - sz.cy) / 2;
    }
    if (type_of(hwnd) == SS_ICON) {
        // Zero width and height without DI_DEFAULTSIZE draw the icon at its own size, which
        // matches what image_size measured for centring.
        DrawIconEx(dc, x, y, static_cast<HICON>(p->image), 0, 0, 0, nullptr, DI_NORMAL);
        return;
    }
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, p->image);
    BitBlt(dc, x, y, sz.cx, sz.cy, mem, 0, 0, SRCCOPY);
    // The picture must be out of the memory DC before that DC goes: a bitmap still selected into a
    // DC can't be deleted or selected into another.
    SelectObject(mem, old);
    DeleteDC(mem);
}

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
    // The parent may set colours on this DC while answering, so the message goes out before any
    // text is drawn. The brush is only borrowed and isn't deleted here.
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessage(parent ? parent : hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    if (!parent && !brush) brush = reinterpret_cast<HBRUSH>(DefWindowProc(hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    if (brush) FillRect(dc, &rc, brush);
    if (is_picture(style & SS_TYPEMASK)) {
        paint_picture(hwnd, dc, rc);
        SelectObject(dc, old);
        EndPaint(hwnd, &ps);
        return;
    }
    const int len = GetWindowTextLength(hwnd);
    // One extra char leaves room for the terminator GetWindowText writes; the resize below takes
    // it off again.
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
    // With SS_NOPREFIX "&File" is drawn as it stands. Otherwise the ampersand goes and F is
    // underlined, or with DT_HIDEPREFIX shows no underline.
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    else if (SendMessage(hwnd, WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL) format |= DT_HIDEPREFIX;  // until Alt
    // Set after the parent's answer, so the grey wins over a text colour the parent chose.
    if (style & WS_DISABLED) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    // The background is the brush's: the text goes over it.
    SetBkMode(dc, TRANSPARENT);
    if (!text.empty()) DrawText(dc, text.c_str(), len, &rc, format);
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
}

}  // namespace

// Describes the control in a short text: the alignment for a text static, such as "left-nowrap",
// or the kind and source of the image, such as "bitmap image=101".
std::string static_inspect(HWND hwnd) {
    const DWORD type = type_of(hwnd);
    if (!is_picture(type)) {
        return type == SS_CENTER ? "center" : type == SS_RIGHT ? "right" : type == SS_LEFTNOWORDWRAP ? "left-nowrap" : "left";
    }
    Picture* p = picture_of(hwnd);
    std::string out = type == SS_BITMAP ? "bitmap image=" : "icon image=";
    if (!p || !p->image) return out + "none";
    if (p->resource_id) return out + std::to_string(p->resource_id);
    char b[32];
    // Without a resource number only the kind is given, not the handle's value, which differs from
    // run to run.
    std::snprintf(b, sizeof b, "handle(%s)", type == SS_BITMAP ? "bitmap" : "icon");
    return out + b;
}

LRESULT CALLBACK static_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_NCCREATE: {
            // The default handling goes first: if it refuses the window, no Picture is allocated.
            const LRESULT r = DefWindowProc(hwnd, msg, wparam, lparam);
            if (r) SetWindowLongPtr(hwnd, kImageSlot, reinterpret_cast<LONG_PTR>(new Picture));
            return r;
        }
        case WM_CREATE: {
            // A picture's text is its resource id (a dialog template gives an ordinal).
            const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lparam);
            Picture* p = picture_of(hwnd);
            const DWORD type = type_of(hwnd);
            // The name may be a number posing as a pointer, such as 101, so IS_INTRESOURCE has to
            // be tested before the first character is read. Null and empty names load nothing.
            if (p && cs && is_picture(type) && cs->lpszName && (IS_INTRESOURCE(cs->lpszName) || *cs->lpszName)) {
                HANDLE image = type == SS_BITMAP
                                   ? static_cast<HANDLE>(LoadBitmap(cs->hInstance, cs->lpszName))
                                   : LoadImage(cs->hInstance, cs->lpszName, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
                if (image) {
                    p->image = image;
                    // Neither load call asks for a shared image, so the handle belongs to this
                    // control until set_image hands it out.
                    p->owned = true;
                    p->resource_id = IS_INTRESOURCE(cs->lpszName)
                                         ? static_cast<WORD>(reinterpret_cast<ULONG_PTR>(cs->lpszName))
                                         : 0;
                    fit_to_image(hwnd);
                } else {
                    log_dialog_error("Static: no picture " +
                                     (IS_INTRESOURCE(cs->lpszName)
                                          ? std::to_string(reinterpret_cast<ULONG_PTR>(cs->lpszName))
                                          : std::string(cs->lpszName)) +
                                     " in the module; the control shows none");
                }
            }
            // A failed load is only logged; the window is still created, with an empty picture.
            return 0;
        }
        case WM_NCDESTROY: {
            Picture* p = picture_of(hwnd);
            // The image must go before the Picture that records its ownership. The slot is then
            // zeroed ahead of the delete, so a later lookup finds null and not freed memory.
            if (p) free_owned(hwnd, *p);
            SetWindowLongPtr(hwnd, kImageSlot, 0);
            delete p;
            return DefWindowProc(hwnd, msg, wparam, lparam);
        }
        case STM_SETIMAGE:
            // The kind in wparam must match the style, so an icon handle never lands in a bitmap
            // static. The result 0 means either a refusal or that there was no earlier image.
            if (!is_picture(type_of(hwnd)) || wparam != (type_of(hwnd) == SS_BITMAP ? IMAGE_BITMAP : IMAGE_ICON)) return 0;
            return reinterpret_cast<LRESULT>(set_image(hwnd, reinterpret_cast<HANDLE>(lparam)));
        case STM_GETIMAGE: {
            Picture* p = picture_of(hwnd);
            return p && wparam == (type_of(hwnd) == SS_BITMAP ? IMAGE_BITMAP : IMAGE_ICON) ? reinterpret_cast<LRESULT>(p->image) : 0;
        }
        case STM_SETICON:
            if (type_of(hwnd) != SS_ICON) return 0;
            // The icon comes in wparam here, whereas STM_SETIMAGE carries its handle in lparam.
            return reinterpret_cast<LRESULT>(set_image(hwnd, reinterpret_cast<HANDLE>(wparam)));
        case STM_GETICON: {
            Picture* p = picture_of(hwnd);
            return p && type_of(hwnd) == SS_ICON ? reinterpret_cast<LRESULT>(p->image) : 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (GetWindowLongPtr(hwnd, GWL_STYLE) & SS_NOTIFY)
                notify_parent(hwnd, msg == WM_LBUTTONDOWN ? STN_CLICKED : STN_DBLCLK);
            return 0;
        case WM_SETTEXT: {
            // DefWindowProc stores the text before the repaint is requested, as paint reads it
            // back from the window. A picture static keeps its image whatever the new text is.
            const LRESULT r = DefWindowProc(hwnd, msg, wparam, lparam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
        case WM_SETFONT:
            // Only the handle is kept: the font stays the sender's and must outlive its use here.
            // The low word of lparam says whether to redraw at once.
            SetWindowLongPtr(hwnd, kFontSlot, static_cast<LONG_PTR>(wparam));
            if (LOWORD(lparam)) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return GetWindowLongPtr(hwnd, kFontSlot);
        case WM_ENABLE:
            // Text changes between grey and its normal colour, so the repaint is needed with or
            // without SS_NOTIFY.
            InvalidateRect(hwnd, nullptr, TRUE);
            if (GetWindowLongPtr(hwnd, GWL_STYLE) & SS_NOTIFY) notify_parent(hwnd, wparam ? STN_ENABLE : STN_DISABLE);
            return 0;
        case WM_ERASEBKGND: return 1;  // WM_PAINT fills with the parent's brush
        case WM_PAINT: paint(hwnd); return 0;
        case WM_GETDLGCODE: return DLGC_STATIC;
        default: return DefWindowProc(hwnd, msg, wparam, lparam);
    }
}

}  // namespace rwd::ui::detail
