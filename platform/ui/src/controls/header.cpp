// The header control: a row of column items that can be clicked and resized by their dividers.
#include <algorithm>
#include <string>
#include <vector>

#include "common.h"
#include "ui/controls/header.h"

namespace rwd::ui::detail {

namespace {

// Pixels on either side of an item's right edge that count as its divider, both ends included: an
// edge at 100 is grabbed from 97 to 103.
constexpr int kDividerSlop = 3;

struct HeaderItem {
    std::string text;
    int width = 0;
    int fmt = HDF_LEFT | HDF_STRING;
    LPARAM param = 0;
};

// State of one header window. Items lie side by side from x = 0 in vector order, so positions are
// summed from the widths and not stored. A button press sets either pressed or tracking, where -1
// means none; release or loss of the capture puts both back to -1.
struct Header {
    explicit Header(HWND h) : hwnd(h) {}
    HWND hwnd;
    HFONT font = nullptr;
    std::vector<HeaderItem> items;
    int pressed = -1;      // the item a click went down on
    int tracking = -1;     // the item whose divider is dragged
    int track_from_x = 0;  // where the drag started
    // The item's width when the drag started. New widths are worked out from this and
    // track_from_x, not from the previous mouse move, so clamping at 0 does not add up to an
    // error.
    int track_from_w = 0;

    DWORD style() const { return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)); }
    // Needs a valid i. With widths 50 and 80, item 1 spans x = 50 to 130 over the full client
    // height.
    RECT rect_of(int i) const {
        RECT rc;
        GetClientRect(hwnd, &rc);
        int x = 0;
        for (int k = 0; k < i; ++k) x += items[static_cast<size_t>(k)].width;
        return RECT{x, 0, x + items[static_cast<size_t>(i)].width, rc.bottom};
    }
    // The item under x, and whether x is on its right divider.
    int hit(POINT p, bool* divider) const {
        *divider = false;
        int x = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const int right = x + items[i].width;
            // The divider is tested before the item's body, and items go from left to right, so
            // the strip reaches into the next item. With widths 100 and 60, x = 102 gives item 0
            // with its divider, and x = 104 gives item 1 without.
            if (p.x >= right - kDividerSlop && p.x <= right + kDividerSlop) {
                *divider = true;
                return static_cast<int>(i);
            }
            if (p.x >= x && p.x < right) return static_cast<int>(i);
            x = right;
        }
        return -1;
    }
    int height() const { return static_cast<int>(font_metrics(hwnd, font).tmHeight) + 6; }
    // Returns the parent's answer. The parent gets a pointer to the caller's own HDITEMA, so a
    // handler can alter it, and it is valid only during the call.
    LRESULT notify_item(UINT code, int i, HDITEMA* item = nullptr) {
        NMHEADERA nm{};
        nm.iItem = i;
        nm.pitem = item;
        return send_notify(hwnd, &nm.hdr, code);
    }
    // A new width through HDN_ITEMCHANGING (non-zero refuses) and HDN_ITEMCHANGED.
    void change_width(int i, int w) {
        w = std::max(0, w);
        HDITEMA it{};
        it.mask = HDI_WIDTH;
        it.cxy = w;
        HWND self = hwnd;
        // The handler may destroy the window or delete items, so both are checked again before the
        // write. The handle is tested through a local copy so that no member is read after a
        // destroy.
        if (notify_item(HDN_ITEMCHANGING, i, &it) || !IsWindow(self) || i >= static_cast<int>(items.size())) return;
        items[static_cast<size_t>(i)].width = w;
        InvalidateRect(hwnd, nullptr, TRUE);
        // Sent after the width is stored, so a handler that asks for the item reads the new value.
        // This handler can destroy the window too, so callers check IsWindow before going on.
        notify_item(HDN_ITEMCHANGED, i, &it);
    }
    void paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (!dc) return;
        HGDIOBJ old = SelectObject(dc, font_or_default(font));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor((style() & WS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
        RECT rc;
        GetClientRect(hwnd, &rc);
        int x = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            RECT r{x, 0, x + items[i].width, rc.bottom};
            // Moved on before the clip test, so that items skipped outside the paint rectangle
            // still push the later ones to their place.
            x = r.right;
            RECT hit;
            if (!IntersectRect(&hit, &r, &ps.rcPaint)) continue;
            const bool down = static_cast<int>(i) == pressed && tracking < 0;
            DrawEdge(dc, &r, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_SOFT | (down ? BF_FLAT : 0));
            RECT tr{r.left + 6, r.top, r.right - 6, r.bottom};
            // The text moves one pixel right and down with the sunken edge, which makes the item
            // look pushed in.
            if (down) OffsetRect(&tr, 1, 1);
            const int j = items[i].fmt & HDF_JUSTIFYMASK;
            DrawText(dc, items[i].text.c_str(), -1, &tr,
                     DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS |
                         (j == HDF_RIGHT ? DT_RIGHT : j == HDF_CENTER ? DT_CENTER : DT_LEFT));
        }
        // The space right of the last item is drawn as one blank raised part, so the bar reaches
        // the window's edge.
        if (x < rc.right) {
            RECT rest{x, 0, rc.right, rc.bottom};
            DrawEdge(dc, &rest, EDGE_RAISED, BF_RECT | BF_SOFT);
        }
        // The old font goes back before EndPaint gives up the DC, so the control's font does not
        // stay selected in it.
        SelectObject(dc, old);
        EndPaint(hwnd, &ps);
    }
    // Copies just the fields named in the mask; the others keep their value, which for a new item
    // is the default, such as width 0. A null or callback text is stored as an empty string, and a
    // negative width as 0.
    void apply(HeaderItem& h, const HDITEMA* it) {
        if (it->mask & HDI_WIDTH) h.width = std::max(0, it->cxy);
        if ((it->mask & HDI_TEXT)) h.text = it->pszText && it->pszText != LPSTR_TEXTCALLBACK ? it->pszText : "";
        if (it->mask & HDI_FORMAT) h.fmt = it->fmt;
        if (it->mask & HDI_LPARAM) h.param = it->lParam;
    }
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
};

LRESULT Header::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case HDM_GETITEMCOUNT: return static_cast<LRESULT>(items.size());
        case HDM_INSERTITEMA: {
            const auto* it = reinterpret_cast<const HDITEMA*>(lp);
            if (!it) return -1;
            // An index past the end appends: with 3 items, wp = 10 inserts at 3, and that real
            // position is returned.
            const size_t at = std::min(static_cast<size_t>(wp), items.size());
            HeaderItem h;
            apply(h, it);
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(h));
            InvalidateRect(hwnd, nullptr, TRUE);
            return static_cast<LRESULT>(at);
        }
        case HDM_DELETEITEM:
            if (wp >= items.size()) return FALSE;
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(wp));
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case HDM_GETITEMA: {
            auto* it = reinterpret_cast<HDITEMA*>(lp);
            if (!it || wp >= items.size()) return FALSE;
            const HeaderItem& h = items[wp];
            if (it->mask & HDI_WIDTH) it->cxy = h.width;
            if (it->mask & HDI_TEXT) copy_text(h.text, it->pszText, it->cchTextMax);
            if (it->mask & HDI_FORMAT) it->fmt = h.fmt;
            if (it->mask & HDI_LPARAM) it->lParam = h.param;
            // Items are shown in index order, so an item's order is its index.
            if (it->mask & HDI_ORDER) it->iOrder = static_cast<int>(wp);
            return TRUE;
        }
        case HDM_SETITEMA: {
            const auto* it = reinterpret_cast<const HDITEMA*>(lp);
            if (!it || wp >= items.size()) return FALSE;
            apply(items[wp], it);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case HDM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lp);
            if (!r || wp >= items.size()) return FALSE;
            *r = rect_of(static_cast<int>(wp));
            return TRUE;
        }
        case HDM_HITTEST: {
            auto* h = reinterpret_cast<HDHITTESTINFO*>(lp);
            if (!h) return -1;
            bool divider;
            h->iItem = hit(h->pt, &divider);
            h->flags = h->iItem < 0 ? HHT_NOWHERE : divider ? HHT_ONDIVIDER : HHT_ONHEADER;
            return h->iItem;
        }
        case HDM_LAYOUT: {
            auto* l = reinterpret_cast<HDLAYOUT*>(lp);
            if (!l || !l->prc) return FALSE;
            // A hidden header takes no room, so the rectangle's top stays where it is.
            const int h = (style() & HDS_HIDDEN) ? 0 : height();
            l->prc->top += h;
            return TRUE;
        }
        case WM_LBUTTONDOWN: {
            bool divider;
            const int i = hit(point_of(lp), &divider);
            if (i < 0) return 0;
            // Capture keeps the moves and the release coming here when the mouse leaves the
            // header.
            SetCapture(hwnd);
            if (divider) {
                HWND self = hwnd;
                // A non-zero answer refuses the drag. tracking is still -1 here, so giving the
                // capture back leaves no drag to undo.
                if (notify_item(HDN_BEGINTRACK, i) || !IsWindow(self)) {
                    ReleaseCapture();
                    return 0;
                }
                tracking = i;
                track_from_x = point_of(lp).x;
                track_from_w = items[static_cast<size_t>(i)].width;
            } else if (style() & HDS_BUTTONS) {
                pressed = i;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (tracking >= 0) {
                HDITEMA it{};
                it.mask = HDI_WIDTH;
                // An item 100 wide grabbed at x = 102 and dragged to x = 130 becomes 100 + 130 -
                // 102 = 128; far to the left it stops at 0.
                it.cxy = std::max(0, track_from_w + point_of(lp).x - track_from_x);
                HWND self = hwnd;
                notify_item(HDN_TRACK, tracking, &it);
                // The HDN_TRACK handler may have adjusted it.cxy, and that value is used. It may
                // also have ended the drag, so tracking is tested again.
                if (IsWindow(self) && tracking >= 0) change_width(tracking, it.cxy);
            }
            return 0;
        case WM_LBUTTONUP: {
            const POINT p = point_of(lp);
            // Saved and cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that
            // handler then finds nothing to cancel, and the release is finished from the copies.
            const int was_pressed = pressed, was_tracking = tracking;
            pressed = tracking = -1;
            if (GetCapture() == hwnd) ReleaseCapture();
            InvalidateRect(hwnd, nullptr, TRUE);
            HWND self = hwnd;
            if (was_tracking >= 0) {
                HDITEMA it{};
                it.mask = HDI_WIDTH;
                it.cxy = std::max(0, track_from_w + p.x - track_from_x);
                change_width(was_tracking, it.cxy);
                if (IsWindow(self)) notify_item(HDN_ENDTRACK, was_tracking, &it);
            } else if (was_pressed >= 0) {
                bool divider;
                // A click counts only when the button comes up on the item it went down on and off
                // the divider strip. Pressing an item that spans 0 to 100 and releasing at 98
                // sends nothing.
                if (hit(p, &divider) == was_pressed && !divider) notify_item(HDN_ITEMCLICK, was_pressed);
            }
            return 0;
        }
        case WM_LBUTTONDBLCLK: {
            bool divider;
            const int i = hit(point_of(lp), &divider);
            if (i >= 0 && divider) notify_item(HDN_DIVIDERDBLCLICK, i);
            else if (i >= 0) notify_item(HDN_ITEMDBLCLICK, i);
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Something else took the mouse, so the press or drag is dropped. Widths already set
            // by the drag stay.
            if (pressed >= 0 || tracking >= 0) {
                pressed = tracking = -1;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_SETFONT:
            // Only the handle is kept; the sender still owns the font. Null makes paint fall back
            // to the default font.
            font = reinterpret_cast<HFONT>(wp);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(font);
        case WM_ERASEBKGND: return erase_with(hwnd, wp, COLOR_BTNFACE);
        case WM_PAINT: paint(); return 0;
        default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

}  // namespace

LRESULT CALLBACK header_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return control_proc<Header>(h, msg, wp, lp); }

}  // namespace rwd::ui::detail
