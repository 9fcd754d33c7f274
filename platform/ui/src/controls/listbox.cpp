// The built-in ListBox class, single selection: items of text and pointer-sized data, LBS_SORT,
// the keyboard and the mouse, LBN_SELCHANGE / LBN_DBLCLK (LBS_NOTIFY) on the user's selection only,
// a vertical scroll bar drawn at the right of the client area while the items do not fit
// (WS_VSCROLL), and with WS_HSCROLL the window's horizontal bar while the width given by
// LB_SETHORIZONTALEXTENT does not fit (the items scroll across by pixels). The same class is the drop-down list of a combo box (a WS_POPUP list that reports
// to its combo instead of notifying a parent).
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "controls_internal.h"
#include "ui/controls/listbox.h"

namespace rwd::ui::detail {

namespace {

// Runs a list box from one window procedure over a List object, whose pointer sits in the window's
// extra bytes at this offset from WM_NCCREATE to WM_NCDESTROY. Input and LB_ messages change the
// items, selection or scroll position and invalidate the window; paint then draws from that state.
// User input goes through user_select, which may notify the parent, while LB_ messages call
// select, which does not. Painting and hit testing share the same geometry helpers, computed anew
// from the client area, so what is drawn and what is clicked agree. With a combo set, picks and
// cancellations go to it instead.
constexpr int kStateSlot = 0;

struct Item {
    std::string text;
    ULONG_PTR data = 0;
};

struct List {
    std::vector<Item> items;
    // An index into items, or -1 for no selection.
    int sel = -1;
    // Stays where it was when the selection is cleared, and is the starting point for the page
    // keys then.
    int caret = 0;  // the item with the focus rectangle
    // The index of the first row shown; set_top keeps it from scrolling past the last full page.
    int top = 0;
    // Borrowed from whoever sent WM_SETFONT; the list does not delete it.
    HFONT font = nullptr;
    int item_height = 0;  // 0: from the font
    HWND combo = nullptr;  // the combo box this list drops down for
    // What a held button is doing: selecting items as the pointer passes, or moving the thumb.
    enum class Drag { none, items, thumb } drag = Drag::none;
    // How far below the top of the thumb it was grabbed.
    int drag_offset = 0;
    // Horizontal scrolling (WS_HSCROLL at creation): the items' width in pixels that
    // LB_SETHORIZONTALEXTENT gave, and how many pixels of them are scrolled off to the left.
    bool across = false;
    int extent = 0;
    int left = 0;
};

// Null before WM_NCCREATE has stored the state and again once WM_NCDESTROY has cleared it.
List* list_of(HWND h) { return reinterpret_cast<List*>(GetWindowLongPtr(h, kStateSlot)); }
DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }
int count(const List& l) { return static_cast<int>(l.items.size()); }

// The metrics of the list's font (the system font without one).
TEXTMETRIC list_metrics(HWND h, const List& l) {
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, l.font ? static_cast<HGDIOBJ>(l.font) : GetStockObject(SYSTEM_FONT));
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    // The earlier font goes back in before the DC is released, so that the list's font is not left
    // selected.
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return tm;
}

int item_height(HWND h, const List& l) {
    if (l.item_height) return l.item_height;
    // At least 1, because row counts and hit tests divide by it.
    return std::max(1, static_cast<int>(list_metrics(h, l).tmHeight));
}

int visible_rows(HWND h, const List& l) {
    RECT rc;
    GetClientRect(h, &rc);
    // Counts full rows only: 100 pixels at 16 a row give 6, though paint also draws the partly
    // visible seventh. At least 1, even in a tiny window.
    return std::max(1, static_cast<int>(rc.bottom) / item_height(h, l));
}

bool has_bar(HWND h, const List& l) { return (style_of(h) & WS_VSCROLL) && count(l) > visible_rows(h, l); }

int bar_width() { return GetSystemMetrics(SM_CXVSCROLL); }

RECT items_rect(HWND h, const List& l) {
    RECT rc;
    GetClientRect(h, &rc);
    // In a window narrower than the bar the area becomes empty rather than inverted.
    if (has_bar(h, l)) rc.right = std::max(rc.left, rc.right - bar_width());
    return rc;
}

// The scroll bar's parts: the arrows, the track between them, the thumb in it.
struct Bar {
    RECT up, down, track, thumb;
};

Bar bar_parts(HWND h, const List& l) {
    RECT rc;
    GetClientRect(h, &rc);
    Bar b{};
    const int w = bar_width();
    // In a low window the two arrows share the height and leave no track.
    const int arrow = std::min(w, static_cast<int>(rc.bottom) / 2);
    b.up = RECT{rc.right - w, 0, rc.right, arrow};
    b.down = RECT{rc.right - w, rc.bottom - arrow, rc.right, rc.bottom};
    b.track = RECT{rc.right - w, arrow, rc.right, rc.bottom - arrow};
    const int span = static_cast<int>(b.track.bottom - b.track.top);
    const int rows = visible_rows(h, l), n = std::max(1, count(l));
    // The thumb shows the visible share of the items, at least 8 pixels. With a track of 100, 10
    // rows and 40 items it is 25 long.
    const int thumb = std::max(8, span * rows / n);
    // At least 1, since the next line divides by it.
    const int range = std::max(1, n - rows);
    // Maps top onto the free part of the track. In the same example range is 30 and 75 pixels are
    // free, so top 15 puts the thumb 37 pixels down the track.
    const int pos = (span - thumb) * std::min(l.top, range) / range;
    b.thumb = RECT{b.track.left, b.track.top + pos, b.track.right, b.track.top + pos + thumb};
    return b;
}

// The horizontal bar as the extent and the width stand: shown while the extent does not fit. Its
// showing or going changes the height and so perhaps the vertical bar and the width: twice.
void sync_across(HWND h, List& l) {
    if (!l.across) return;
    for (int pass = 0; pass < 2; ++pass) {
        const RECT area = items_rect(h, l);
        const int width = std::max(1, static_cast<int>(area.right - area.left));
        // The offset never passes the end: extent 300 in a width of 200 allows at most 100, and 0
        // once everything fits.
        l.left = std::clamp(l.left, 0, std::max(0, l.extent - width));
        sync_scroll_bar(h, SB_HORZ, l.extent, width, l.left);
    }
}

// WM_HSCROLL: a line the font's average character, a page the items' width.
void scroll_across(HWND h, List& l, WPARAM wparam) {
    if (!l.across) return;
    const RECT area = items_rect(h, l);
    const int width = std::max(1, static_cast<int>(area.right - area.left));
    // The old offset is kept so that a scroll that ends up in the same place causes no repaint.
    const int line = std::max(1, static_cast<int>(list_metrics(h, l).tmAveCharWidth)), was = l.left;
    switch (LOWORD(wparam)) {
        case SB_LINELEFT: l.left -= line; break;
        case SB_LINERIGHT: l.left += line; break;
        case SB_PAGELEFT: l.left -= width; break;
        case SB_PAGERIGHT: l.left += width; break;
        case SB_LEFT: l.left = 0; break;
        // Deliberately beyond the end, like the steps above may be: sync_across brings the value
        // back into range.
        case SB_RIGHT: l.left = l.extent; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: l.left = static_cast<short>(HIWORD(wparam)); break;
        default: return;
    }
    sync_across(h, l);
    if (l.left != was) InvalidateRect(h, nullptr, TRUE);
}

void set_top(HWND h, List& l, int top) {
    // The highest top that still fills the window: 40 items with 10 rows give 30. Callers may pass
    // any value and rely on this limit.
    const int most = std::max(0, count(l) - visible_rows(h, l));
    top = std::clamp(top, 0, most);
    if (top != l.top) {
        l.top = top;
        InvalidateRect(h, nullptr, TRUE);
    }
}

void ensure_visible(HWND h, List& l, int i) {
    if (i < 0) return;
    const int rows = visible_rows(h, l);
    // Scrolls as little as possible: an item above becomes the first row, one below the last. With
    // 10 rows from top 0, item 15 gives top 6.
    if (i < l.top) set_top(h, l, i);
    else if (i >= l.top + rows) set_top(h, l, i - rows + 1);
}

// Sets the selection without telling anyone. An index out of range clears it and leaves the caret;
// a valid one is scrolled into view even if it was already selected.
void select(HWND h, List& l, int i) {
    if (i < -1 || i >= count(l)) i = -1;
    if (i != l.sel) {
        l.sel = i;
        InvalidateRect(h, nullptr, TRUE);
    }
    if (i >= 0) {
        l.caret = i;
        ensure_visible(h, l, i);
    }
}

// The user changed the selection.
void user_select(HWND h, List& l, int i) {
    if (i < 0 || i >= count(l)) return;
    // Read before select overwrites the old selection.
    const bool changed = i != l.sel;
    select(h, l, i);
    // The parent may destroy the window while it handles this, which frees l. Callers that go on
    // afterwards have to test IsWindow first.
    if (changed && !l.combo && (style_of(h) & LBS_NOTIFY)) notify_parent(h, LBN_SELCHANGE);
}

int item_at(HWND h, const List& l, POINT p) {
    const RECT r = items_rect(h, l);
    // Points on the drawn scroll bar are outside this area and hit no item.
    if (!PtInRect(&r, p)) return -1;
    const int i = l.top + static_cast<int>(p.y) / item_height(h, l);
    // The empty space below the last item gives -1 as well.
    return i < count(l) ? i : -1;
}

// Null text is stored as an empty string. Any index outside the list appends, which is how -1 from
// LB_INSERTSTRING works.
int insert(HWND h, List& l, int at, const char* text) {
    Item it{text ? text : "", 0};
    if (at < 0 || at > count(l)) at = count(l);
    l.items.insert(l.items.begin() + at, std::move(it));
    // Keeps the same item selected when the new one goes in at or before it.
    if (l.sel >= at) ++l.sel;
    InvalidateRect(h, nullptr, TRUE);
    return at;
}

// Ignores case and returns the place after equal texts, so these keep the order they were added
// in. The result is in order only if the items already were.
int sorted_position(const List& l, const char* text) {
    int i = 0;
    while (i < count(l) && strcasecmp(l.items[static_cast<size_t>(i)].text.c_str(), text ? text : "") <= 0) ++i;
    return i;
}

int find(const List& l, int start, const char* text, bool exact) {
    const int n = count(l);
    if (n == 0 || !text) return LB_ERR;
    const size_t len = strlen(text);
    // An unusable start counts as -1, which makes the search begin at item 0.
    if (start < -1 || start >= n) start = -1;
    for (int k = 1; k <= n; ++k) {
        // Begins behind start and wraps, testing start itself last: with 5 items and start 3 the
        // order is 4, 0, 1, 2, 3.
        const int i = (start + k) % n;
        const std::string& t = l.items[static_cast<size_t>(i)].text;
        if (exact ? strcasecmp(t.c_str(), text) == 0 : strncasecmp(t.c_str(), text, len) == 0) return i;
    }
    return LB_ERR;
}

void paint(HWND h) {
    List& l = *list_of(h);
    sync_across(h, l);  // the bar first: it changes the client area
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (!dc) return;
    RECT rc;
    GetClientRect(h, &rc);
    HGDIOBJ old = SelectObject(dc, l.font ? static_cast<HGDIOBJ>(l.font) : GetStockObject(SYSTEM_FONT));
    const bool disabled = (style_of(h) & WS_DISABLED) != 0;
    // A drop-down list takes the window colour directly; a normal one goes through
    // WM_CTLCOLORLISTBOX.
    HBRUSH brush = l.combo ? GetSysColorBrush(COLOR_WINDOW) : control_brush(h, dc, WM_CTLCOLORLISTBOX);
    if (brush) FillRect(dc, &rc, brush);
    SetBkMode(dc, TRANSPARENT);
    const RECT area = items_rect(h, l);
    const int ih = item_height(h, l);
    const bool focused = GetFocus() == h;
    for (int i = l.top; i < count(l); ++i) {
        RECT r{area.left, (i - l.top) * ih, area.right, (i - l.top + 1) * ih};
        // Stops at the first row that begins below the area, so a partly visible last row is still
        // drawn.
        if (r.top >= area.bottom) break;
        const bool selected = i == l.sel;
        if (selected) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        // Grey for a disabled list takes precedence over the highlight's text colour.
        SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT tr = r;
        // Only the text moves with the horizontal scroll; the highlight and focus rectangle keep
        // the full row. With left at 30 the text starts at -28.
        tr.left += 2 - l.left;
        const std::string& t = l.items[static_cast<size_t>(i)].text;
        DrawText(dc, t.c_str(), static_cast<int>(t.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        // The focus rectangle is left out while the window's UI state hides focus cues.
        if (focused && i == l.caret && !(SendMessage(h, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) DrawFocusRect(dc, &r);
    }
    if (has_bar(h, l)) {
        const Bar b = bar_parts(h, l);
        FillRect(dc, &b.track, GetSysColorBrush(COLOR_SCROLLBAR));
        // Copies, because the drawing calls take non-const rectangles.
        RECT up = b.up, down = b.down, thumb = b.thumb;
        DrawFrameControl(dc, &up, DFC_SCROLL, DFCS_SCROLLUP);
        DrawFrameControl(dc, &down, DFC_SCROLL, DFCS_SCROLLDOWN);
        FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
    }
    SelectObject(dc, old);
    EndPaint(h, &ps);
}

// A button down on the scroll bar: arrows scroll a line, the track a page, the thumb drags.
void bar_click(HWND h, List& l, POINT p) {
    const Bar b = bar_parts(h, l);
    const int rows = visible_rows(h, l);
    if (PtInRect(&b.up, p)) set_top(h, l, l.top - 1);
    else if (PtInRect(&b.down, p)) set_top(h, l, l.top + 1);
    else if (PtInRect(&b.thumb, p)) {
        l.drag = List::Drag::thumb;
        // Remembering the grab point keeps the thumb from jumping to the pointer on the first
        // move.
        l.drag_offset = static_cast<int>(p.y - b.thumb.top);
        // With the capture, moves keep arriving when the pointer leaves the window.
        SetCapture(h);
    } else if (p.y < b.thumb.top) set_top(h, l, l.top - rows);
    else set_top(h, l, l.top + rows);
}

void thumb_drag(HWND h, List& l, POINT p) {
    const Bar b = bar_parts(h, l);
    const int span = static_cast<int>((b.track.bottom - b.track.top) - (b.thumb.bottom - b.thumb.top));
    const int range = std::max(0, count(l) - visible_rows(h, l));
    // A thumb that fills the track has nowhere to go, and the division below would be by zero.
    if (span <= 0) return;
    const int y = static_cast<int>(p.y) - l.drag_offset - static_cast<int>(b.track.top);
    // The reverse of bar_parts, rounded to the nearest item because that one rounds down. With
    // span 75 and range 30, y = 37 gives (1110 + 37) / 75 = 15, the top that put the thumb there.
    set_top(h, l, (std::clamp(y, 0, span) * range + span / 2) / span);
}

std::string hex(ULONG_PTR v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

}  // namespace

// Writes the contents as one line of text, such as items=["a","b"] sel=1 data=[0x0,0x5]. Quotes
// and backslashes get a backslash in front.
std::string list_model(const std::vector<std::string>& texts, const std::vector<ULONG_PTR>& data, int sel) {
    std::string out = "items=[";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : texts[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += "] sel=" + std::to_string(sel);
    bool any = false;
    // The data part is left out when every value is 0.
    for (ULONG_PTR d : data) any = any || d;
    if (any) {
        out += " data=[";
        for (size_t i = 0; i < data.size(); ++i) out += (i ? "," : "") + hex(data[i]);
        out += ']';
    }
    return out;
}

// Empty for a window without list state; the scroll positions appear only when they are not 0.
std::string listbox_inspect(HWND h) {
    List* l = list_of(h);
    if (!l) return {};
    std::vector<std::string> texts;
    std::vector<ULONG_PTR> data;
    for (const Item& it : l->items) {
        texts.push_back(it.text);
        data.push_back(it.data);
    }
    std::string out = list_model(texts, data, l->sel);
    if (l->top) out += " top=" + std::to_string(l->top);
    if (l->left) out += " left=" + std::to_string(l->left);
    return out;
}

// From here on the list reports to the combo and sends no selection notifications to a parent.
void list_set_combo(HWND list, HWND combo) {
    if (List* l = list_of(list)) l->combo = combo;
}

LRESULT CALLBACK listbox_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
    List* lp = list_of(h);
    // Some messages arrive before WM_NCCREATE, when there is no state to work on yet.
    if (!lp && msg != WM_NCCREATE) return DefWindowProc(h, msg, wparam, lparam);
    if (msg == WM_NCCREATE) {
        const LRESULT r = DefWindowProc(h, msg, wparam, lparam);
        // The state is allocated only if the default handling lets creation go on.
        if (r) SetWindowLongPtr(h, kStateSlot, reinterpret_cast<LONG_PTR>(new List));
        return r;
    }
    List& l = *lp;
    const auto text_arg = reinterpret_cast<const char*>(lparam);
    // Turns a message's index into an item, or null outside the list; the cast makes an index
    // passed as -1 negative again. The pointer holds only until items changes.
    auto at = [&](WPARAM i) -> Item* {
        const auto k = static_cast<int>(i);
        return k >= 0 && k < count(l) ? &l.items[static_cast<size_t>(k)] : nullptr;
    };
    // The coordinates are signed: with the mouse captured, a point left of or above the window is
    // negative, so 65531 has to read as -5.
    const POINT pt{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
    switch (msg) {
        case WM_NCDESTROY:
            // Cleared before the delete, so that any message still to come finds no state instead
            // of a freed one.
            SetWindowLongPtr(h, kStateSlot, 0);
            delete lp;
            return DefWindowProc(h, msg, wparam, lparam);
        case WM_NCCALCSIZE: return calc_size_without_scroll_bar(h, wparam, lparam);
        case WM_CREATE:
            // The horizontal bar waits for an extent wider than the list.
            l.across = (style_of(h) & WS_HSCROLL) != 0;
            sync_across(h, l);
            return DefWindowProc(h, msg, wparam, lparam);
        case WM_HSCROLL: scroll_across(h, l, wparam); return 0;
        case LB_GETHORIZONTALEXTENT: return l.extent;
        case LB_SETHORIZONTALEXTENT:
            l.extent = std::max(0, static_cast<int>(wparam));
            sync_across(h, l);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        // Asks a dialog to pass arrows and characters on to the list, which uses them to move the
        // selection.
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFONT:
            l.font = reinterpret_cast<HFONT>(wparam);
            if (LOWORD(lparam)) InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(l.font);
        case WM_SIZE: sync_across(h, l); [[fallthrough]];
        case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
        // Claims the background as erased, since paint fills the whole client area itself.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: paint(h); return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            InvalidateRect(h, nullptr, TRUE);
            if (style_of(h) & LBS_NOTIFY) notify_parent(h, msg == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (l.combo) {
                // The drop-down list: a click outside it closes it.
                RECT rc;
                GetClientRect(h, &rc);
                if (!PtInRect(&rc, pt)) {
                    combo_list_cancelled(l.combo);
                    return 0;
                }
            }
            if (!l.combo && GetFocus() != h) SetFocus(h);
            // Setting the focus sends messages whose handlers may destroy this window, and l with
            // it.
            if (!IsWindow(h)) return 0;
            if (has_bar(h, l) && pt.x >= items_rect(h, l).right) {
                bar_click(h, l, pt);
                return 0;
            }
            const int i = item_at(h, l, pt);
            if (l.combo) {
                // Pressing only highlights; the choice is reported to the combo when the button is
                // released.
                if (i >= 0) select(h, l, i);
                return 0;
            }
            if (i >= 0) user_select(h, l, i);
            if (!IsWindow(h)) return 0;
            // Starts even when the press hit no item, so dragging onto the items then selects
            // them.
            l.drag = List::Drag::items;
            SetCapture(h);
            // Sent after the selection has changed, so a parent that asks for it gets the item
            // clicked.
            if (msg == WM_LBUTTONDBLCLK && i >= 0 && (style_of(h) & LBS_NOTIFY)) notify_parent(h, LBN_DBLCLK);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (l.drag == List::Drag::thumb) thumb_drag(h, l, pt);
            else if (l.combo || l.drag == List::Drag::items) {
                const int i = item_at(h, l, pt);
                if (i >= 0) {
                    // In a drop-down the highlight follows the pointer without a button held.
                    if (l.combo) select(h, l, i);
                    else user_select(h, l, i);
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (l.drag != List::Drag::none) {
                // Reset before the release, because ReleaseCapture sends WM_CAPTURECHANGED at
                // once. A drop-down keeps the capture, as clicks outside it must still arrive.
                l.drag = List::Drag::none;
                if (!l.combo) ReleaseCapture();
                return 0;
            }
            if (l.combo) {
                const int i = item_at(h, l, pt);
                // Letting go where there is no item leaves the drop-down open.
                if (i >= 0) combo_list_picked(l.combo, i);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Losing the capture in a drag just ends the drag; otherwise a visible drop-down is
            // cancelled.
            if (l.drag != List::Drag::none) l.drag = List::Drag::none;
            else if (l.combo && IsWindowVisible(h)) combo_list_cancelled(l.combo);
            return 0;
        case WM_MOUSEWHEEL:
            // One notch is 120 and scrolls three rows: -120 raises top by 3. The selection does
            // not change.
            set_top(h, l, l.top - 3 * static_cast<short>(HIWORD(wparam)) / 120);
            return 0;
        case WM_KEYDOWN: {
            const int rows = visible_rows(h, l), n = count(l);
            if (n == 0) return DefWindowProc(h, msg, wparam, lparam);
            const int from = l.sel >= 0 ? l.sel : l.caret;
            int to = from;
            switch (wparam) {
                case VK_UP:
                // Without a selection the first arrow key picks item 0, wherever the caret is.
                case VK_LEFT: to = l.sel < 0 ? 0 : from - 1; break;
                case VK_DOWN:
                case VK_RIGHT: to = l.sel < 0 ? 0 : from + 1; break;
                // One row less than a page keeps a row of context: with 10 rows, Page Down from
                // item 12 goes to 21.
                case VK_PRIOR: to = from - (rows - 1); break;
                case VK_NEXT: to = from + (rows - 1); break;
                case VK_HOME: to = 0; break;
                case VK_END: to = n - 1; break;
                default: return DefWindowProc(h, msg, wparam, lparam);
            }
            // At either end the index stays the same, so user_select sends no notification.
            user_select(h, l, std::clamp(to, 0, n - 1));
            return 0;
        }
        case WM_CHAR: {
            // A letter: the next item starting with it.
            if (wparam < 0x20) return 0;
            const char s[2] = {static_cast<char>(wparam), 0};
            // Starting behind the selection makes repeated presses step through all items with
            // that letter.
            const int i = find(l, l.sel, s, false);
            if (i >= 0) user_select(h, l, i);
            return 0;
        }
        case LB_ADDSTRING:
            return insert(h, l, (style_of(h) & LBS_SORT) ? sorted_position(l, text_arg) : count(l), text_arg);
        case LB_INSERTSTRING: {
            const auto i = static_cast<int>(wparam);
            // Checked here because insert would quietly append for an index that is too large.
            if (i < -1 || i > count(l)) return LB_ERR;
            return insert(h, l, i, text_arg);
        }
        case LB_DELETESTRING: {
            const auto i = static_cast<int>(wparam);
            if (!at(wparam)) return LB_ERR;
            l.items.erase(l.items.begin() + i);
            // Deleting the selected item clears the selection without a notification; deleting one
            // before it shifts the index down.
            if (l.sel == i) l.sel = -1;
            else if (l.sel > i) --l.sel;
            l.caret = std::min(l.caret, std::max(0, count(l) - 1));
            // Not a no-op: with fewer items the limit may have dropped. With 10 rows, going from
            // 40 to 39 items moves top from 30 to 29.
            set_top(h, l, l.top);
            InvalidateRect(h, nullptr, TRUE);
            return count(l);
        }
        case LB_RESETCONTENT:
            l.items.clear();
            l.sel = -1;
            l.caret = l.top = 0;
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case LB_GETCOUNT: return count(l);
        case LB_GETCURSEL: return l.sel;
        case LB_SETCURSEL: {
            const auto i = static_cast<int>(wparam);
            select(h, l, i);
            // Passing -1 clears the selection and still returns LB_ERR.
            return (i < 0 || i >= count(l)) ? LB_ERR : i;
        }
        case LB_GETSEL: return at(wparam) ? static_cast<int>(wparam) == l.sel : LB_ERR;
        case LB_GETTEXT: {
            Item* it = at(wparam);
            if (!it) return LB_ERR;
            // The caller's buffer needs room for the terminating zero, which the returned length
            // leaves out.
            if (lparam) std::memcpy(reinterpret_cast<char*>(lparam), it->text.c_str(), it->text.size() + 1);
            return static_cast<LRESULT>(it->text.size());
        }
        case LB_GETTEXTLEN: {
            Item* it = at(wparam);
            return it ? static_cast<LRESULT>(it->text.size()) : LB_ERR;
        }
        case LB_GETITEMDATA: {
            Item* it = at(wparam);
            // LB_ERR is -1, so stored data of -1 looks the same as a bad index.
            return it ? static_cast<LRESULT>(it->data) : LB_ERR;
        }
        case LB_SETITEMDATA: {
            Item* it = at(wparam);
            if (!it) return LB_ERR;
            it->data = static_cast<ULONG_PTR>(lparam);
            return 0;
        }
        case LB_FINDSTRING: return find(l, static_cast<int>(wparam), text_arg, false);
        case LB_FINDSTRINGEXACT: return find(l, static_cast<int>(wparam), text_arg, true);
        case LB_SELECTSTRING: {
            const int i = find(l, static_cast<int>(wparam), text_arg, false);
            // Like LB_SETCURSEL, this changes the selection without notifying the parent.
            if (i >= 0) select(h, l, i);
            return i;
        }
        case LB_GETTOPINDEX: return l.top;
        case LB_SETTOPINDEX:
            if (!at(wparam)) return LB_ERR;
            set_top(h, l, static_cast<int>(wparam));
            return 0;
        case LB_GETITEMHEIGHT: return item_height(h, l);
        case LB_SETITEMHEIGHT:
            // Zero is refused because an item_height of 0 stands for the font's height. The value
            // applies to all items.
            if (LOWORD(lparam) == 0 || LOWORD(lparam) > 255) return LB_ERR;
            l.item_height = LOWORD(lparam);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case LB_GETITEMRECT: {
            if (!at(wparam) || !lparam) return LB_ERR;
            const RECT area = items_rect(h, l);
            // Relative to the first visible row, so an item scrolled off gets a rectangle outside
            // the window: with top 5 and rows of 16, item 3 spans -32 to -16.
            const int ih = item_height(h, l), i = static_cast<int>(wparam) - l.top;
            *reinterpret_cast<RECT*>(lparam) = RECT{area.left, i * ih, area.right, (i + 1) * ih};
            return 0;
        }
        case LB_ITEMFROMPOINT: {
            const int i = item_at(h, l, pt);
            // Where no item is hit, the answer is the last index, or 0 for an empty list, with 1
            // in the high word.
            return i >= 0 ? i : MAKELONG(std::max(0, count(l) - 1), 1);
        }
        default: return DefWindowProc(h, msg, wparam, lparam);
    }
}

}  // namespace rwd::ui::detail
