// The list view: items with texts per column, an image, a state and data, in report, list, icon
// and small-icon views; selection and focus by mouse and keys with their notifications; callback
// texts asked only for what is painted; sorted inserts, comparator sorts, find, hit tests; the window
// scroll bars (report view down and across, list view across, the icon views down).
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/text_case.h"
#include "common.h"
#include "ui/controls/header.h"
#include "ui/controls/listview.h"

namespace rwd::ui::detail {

namespace {

constexpr int kHeaderId = 0, kIconCellW = 76, kSmallCellW = 136, kListColumnW = 120, kImagePad = 2;

struct Cell {
    // The cell's text; for a callback cell, the text the last paint got from the parent.
    std::string text;
    bool callback = false;
    bool painted = false;  // a callback cell: `text` holds what a paint got
};

struct Item {
    // Made by the members' own initialisers only (an insert makes one in its place: no zeroing of
    // the whole item first), with its own text made straight from the caller's (none: empty).
    Item() {}
    explicit Item(const char* text) : own{text ? std::string(text) : std::string()} {}
    // The item's own text (column 0) in place, so that an insert allocates nothing for a short
    // text; the sub-items 1.. behind it, only as far as one was set (made with the first: an item
    // without any keeps one pointer for them, not a whole vector).
    Cell own;
    std::unique_ptr<std::vector<Cell>> subs;
    size_t sub_count() const { return subs ? subs->size() : 0; }
    size_t cell_count() const { return 1 + sub_count(); }
    Cell& cell(size_t col) { return col ? (*subs)[col - 1] : own; }
    const Cell& cell(size_t col) const { return col ? (*subs)[col - 1] : own; }
    std::vector<Cell>& sub_cells() {
        if (!subs) subs = std::make_unique<std::vector<Cell>>();
        return *subs;
    }
    // The pointer-sized member first and the flag last: no padding between them.
    LPARAM param = 0;
    int image = -1;
    UINT state = 0;
    int indent = 0;
    bool image_cb = false;
};

struct Column {
    std::string text;
    int width = 0;
    int fmt = LVCFMT_LEFT;
};

struct ListView {
    explicit ListView(HWND h) : hwnd(h), own_style(LOWORD(GetWindowLongPtr(h, GWL_STYLE))) {}
    HWND hwnd;
    // The list's own style bits (LVS_*), as created and as WM_STYLECHANGED tells: only
    // SetWindowLong changes them, and it always sends that message.
    DWORD own_style;
    HWND header = nullptr;
    HFONT font = nullptr;
    // In blocks: an item made at the end moves none of the others, and a list that grows takes only
    // the memory of its items (no block twice the size, copied into, at each doubling).
    std::deque<Item> items;
    std::vector<Column> columns;
    HIMAGELIST normal = nullptr, small = nullptr;
    int top = 0;  // first row shown (report, small icon, list: first column)
    int left = 0;  // report view: the pixels of the columns hidden left of the client area
    int focus = -1, anchor = -1, selected = 0;
    bool sorting = false;
    bool mouse_down = false, right_down = false, dbl = false;
    COLORREF bk = CLR_DEFAULT, text_color = CLR_DEFAULT, text_bk = CLR_DEFAULT;
    int list_column_w = kListColumnW;

    // The whole style as it is now (the WS_* bits change without a message).
    DWORD style() const { return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)); }
    UINT view() const { return own_style & LVS_TYPEMASK; }
    int count() const { return static_cast<int>(items.size()); }
    bool valid(int i) const { return i >= 0 && i < count(); }

    // The font's metrics, measured again when the font changes (layout asks for them per row).
    mutable TEXTMETRIC tm_cache{};
    mutable bool tm_valid = false;
    const TEXTMETRIC& metrics() const {
        if (!tm_valid) {
            tm_cache = font_metrics(hwnd, font);
            tm_valid = true;
        }
        return tm_cache;
    }
    SIZE icon_size(HIMAGELIST l) const {
        int cx = 0, cy = 0;
        if (!l || !ImageList_GetIconSize(l, &cx, &cy)) return SIZE{0, 0};
        return SIZE{cx, cy};
    }
    int text_width(const std::string& s) const { return text_extent(hwnd, font, s); }
    int row_height() const {
        return std::max(static_cast<int>(metrics().tmHeight) + 4, static_cast<int>(icon_size(small).cy) + 2);
    }
    // The header's height as the last layout placed it (0 while it is hidden: outside report view
    // or with LVS_NOCOLUMNHEADER); only relayout() moves the header.
    int header_h = 0;
    // The client area's bottom as the last layout found it (every change of the client area's size
    // comes with WM_SIZE, which lays out again); -1 before the first layout.
    int laid_out_bottom = -1;
    int header_height() const { return header_h; }
    RECT client() const {
        RECT rc;
        GetClientRect(hwnd, &rc);
        return rc;
    }
    SIZE icon_cell() const {
        const SIZE big = icon_size(normal);
        return SIZE{kIconCellW, std::max<LONG>(32, big.cy) + 2 * metrics().tmHeight + 10};
    }
    int rows_per_column() const {
        return std::max(1, static_cast<int>(client().bottom) / row_height());
    }
    int per_row(int cell_w) const { return std::max(1, static_cast<int>(client().right) / cell_w); }
    // The cell of the icon and small-icon grids.
    SIZE grid_cell() const { return view() == LVS_ICON ? icon_cell() : SIZE{kSmallCellW, row_height()}; }

    // What `top` counts and what the bars scroll: rows (report), columns (list), rows of grid cells
    // (icon, small icon). The count of those units, how many fit whole in the client area, and the
    // first item of a unit.
    int units() const {
        switch (view()) {
            case LVS_REPORT: return count();
            case LVS_LIST: {
                const int rows = rows_per_column();
                return (count() + rows - 1) / rows;
            }
            default: {
                const int n = per_row(grid_cell().cx);
                return (count() + n - 1) / n;
            }
        }
    }
    int page() const {
        switch (view()) {
            case LVS_REPORT:
                return std::max(1, (static_cast<int>(client().bottom) - header_height()) / row_height());
            case LVS_LIST: return std::max(1, static_cast<int>(client().right) / list_column_w);
            default: return std::max(1, static_cast<int>(client().bottom) / static_cast<int>(grid_cell().cy));
        }
    }
    int items_per_unit() const {
        switch (view()) {
            case LVS_REPORT: return 1;
            case LVS_LIST: return rows_per_column();
            default: return per_row(grid_cell().cx);
        }
    }
    int max_top() const { return std::max(0, units() - page()); }

    // LVS_NOSCROLL: no bars and no scrolling; the items stay where an unscrolled list puts them.
    bool no_scroll() const { return (own_style & LVS_NOSCROLL) != 0; }
    // Report view also scrolls across, by pixels, over the sum of the column widths.
    bool report_across() const { return view() == LVS_REPORT && !no_scroll(); }
    int columns_width() const {
        int w = 0;
        for (const Column& c : columns) w += c.width;
        return w;
    }
    int max_left() const {
        return report_across() ? std::max(0, columns_width() - static_cast<int>(client().right)) : 0;
    }

    // The item's whole rectangle in client coordinates.
    RECT bounds(int i) const {
        const int rh = row_height();
        switch (view()) {
            case LVS_REPORT: {
                const int y = header_height() + (i - top) * rh;
                return RECT{-left, y, columns_width() - left, y + rh};
            }
            case LVS_LIST: {
                const int rows = rows_per_column();
                const int col = i / rows - top, row = i % rows;
                return RECT{col * list_column_w, row * rh, (col + 1) * list_column_w, (row + 1) * rh};
            }
            case LVS_SMALLICON: {
                const int n = per_row(kSmallCellW);
                const int row = i / n - top, col = i % n;
                return RECT{col * kSmallCellW, row * rh, (col + 1) * kSmallCellW, (row + 1) * rh};
            }
            default: {
                const SIZE cell = icon_cell();
                const int n = per_row(cell.cx);
                const int row = i / n - top, col = i % n;
                return RECT{col * cell.cx, row * cell.cy, (col + 1) * cell.cx, (row + 1) * cell.cy};
            }
        }
    }
    RECT icon_rect(int i) const {
        RECT b = bounds(i);
        if (view() == LVS_ICON) {
            const SIZE big = icon_size(normal);
            const int x = b.left + (b.right - b.left - big.cx) / 2;
            return RECT{x, b.top + 2, x + big.cx, b.top + 2 + big.cy};
        }
        const SIZE sm = icon_size(small);
        if (!small) return RECT{b.left, b.top, b.left, b.bottom};
        return RECT{b.left + kImagePad, b.top, b.left + kImagePad + sm.cx, b.bottom};
    }
    RECT label_rect(int i) const {
        RECT b = bounds(i);
        if (view() == LVS_ICON) {
            const RECT ic = icon_rect(i);
            return RECT{b.left, ic.bottom + 2, b.right, b.bottom};
        }
        const RECT ic = icon_rect(i);
        RECT l{ic.right, b.top, b.right, b.bottom};
        if (view() == LVS_REPORT && !columns.empty()) l.right = columns[0].width - left;
        return l;
    }
    RECT subitem_rect(int i, int col) const {
        RECT b = bounds(i);
        int x = -left;
        for (int k = 0; k < col && k < static_cast<int>(columns.size()); ++k) x += columns[static_cast<size_t>(k)].width;
        const int w = col < static_cast<int>(columns.size()) ? columns[static_cast<size_t>(col)].width : 0;
        return RECT{x, b.top, x + w, b.bottom};
    }

    // The item's text in a column: a callback asks the parent (that is what painting and the
    // readers of the text need); the buffer rule holds whatever the handler does.
    std::string text(int i, int col, bool remember) {
        Item& it = items[static_cast<size_t>(i)];
        if (col >= static_cast<int>(it.cell_count())) return {};
        Cell& c = it.cell(static_cast<size_t>(col));
        if (!c.callback) return c.text;
        char buffer[LV_DISPINFO_TEXT];
        std::memset(buffer, 0, sizeof buffer);
        NMLVDISPINFOA di{};
        di.item.mask = LVIF_TEXT;
        di.item.iItem = i;
        di.item.iSubItem = col;
        di.item.lParam = it.param;
        di.item.state = it.state;
        di.item.pszText = buffer;
        di.item.cchTextMax = LV_DISPINFO_TEXT;
        HWND self = hwnd;
        send_notify(self, &di.hdr, LVN_GETDISPINFOA);
        if (!IsWindow(self) || !valid(i)) return {};
        std::string got;
        if (di.item.pszText == buffer) got = callback_text(buffer, sizeof buffer);
        else if (di.item.pszText && di.item.pszText != LPSTR_TEXTCALLBACK)
            got = callback_text(di.item.pszText, strnlen(di.item.pszText, LV_DISPINFO_TEXT - 1) + 1);
        Cell& again = items[static_cast<size_t>(i)].cell(static_cast<size_t>(col));
        if (di.item.mask & LVIF_DI_SETITEM) {
            again.callback = false;
            again.text = got;
        }
        if (remember && again.callback) {
            again.text = got;
            again.painted = true;
        }
        return got;
    }
    int image(int i) {
        Item& it = items[static_cast<size_t>(i)];
        if (!it.image_cb) return it.image;
        NMLVDISPINFOA di{};
        di.item.mask = LVIF_IMAGE;
        di.item.iItem = i;
        di.item.lParam = it.param;
        di.item.iImage = -1;
        HWND self = hwnd;
        send_notify(self, &di.hdr, LVN_GETDISPINFOA);
        if (!IsWindow(self) || !valid(i)) return -1;
        if (di.item.mask & LVIF_DI_SETITEM) {
            items[static_cast<size_t>(i)].image_cb = false;
            items[static_cast<size_t>(i)].image = di.item.iImage;
        }
        return di.item.iImage;
    }

    // What an insert or a removal at i moves: in report view the rows from i down to the last one
    // that is shown while the list holds n items (below the last row there is only background,
    // before and after), never the header's strip (the header paints that itself); in the other
    // views the whole client area.
    void invalidate_rows(int i, int n, UINT in_view) {
        if (in_view != LVS_REPORT) {
            invalidate_units(i, n, in_view);
            return;
        }
        const int hh = header_height(), rh = row_height();
        const int y = hh + (std::max(i, top) - top) * rh;
        // Rows below the client area: nothing shown moves (an insert far down asks no rectangle).
        if (laid_out_bottom >= 0 && y >= laid_out_bottom) return;
        const RECT rc = client();
        const LONG bottom = std::min<LONG>(rc.bottom, hh + static_cast<LONG>(std::max(0, n - top)) * rh);
        if (y >= bottom) return;
        RECT r{0, y, rc.right, bottom};
        InvalidateRect(hwnd, &r, TRUE);
    }

    // The other views: the items from i up to (not including) n where they are shown, that is the
    // rest of i's unit (grid row or column) and the whole units after it up to the last shown; the
    // whole client when none of them is shown (an item before the shown ones moves them all).
    // Past the last shown unit nothing shown moves: only the bar's range changes, set at once.
    void invalidate_units(int i, int n, UINT in_view) {
        const int per = items_per_unit();
        const int shown_end = (top + page() + 1) * per;
        if (in_view == view() && i >= shown_end) {
            sync_bars();
            return;
        }
        const int from = std::max(i, top * per), to = std::min(n, shown_end);
        if (in_view != view() || from >= to) {
            InvalidateRect(hwnd, nullptr, TRUE);
            return;
        }
        const int next_unit = (from / per + 1) * per;  // the first item of the unit after from's
        const RECT first_from = bounds(from), first_to = bounds(std::min(to, next_unit) - 1);
        RECT part;
        UnionRect(&part, &first_from, &first_to);
        InvalidateRect(hwnd, &part, TRUE);
        if (to <= next_unit) return;
        const RECT rest_from = bounds(next_unit), rest_to = bounds(((to - 1) / per + 1) * per - 1);
        UnionRect(&part, &rest_from, &rest_to);
        InvalidateRect(hwnd, &part, TRUE);
    }

    void invalidate_item(int i) {
        if (!valid(i)) return;
        RECT b = bounds(i);
        if (view() == LVS_REPORT) b.right = client().right;
        InvalidateRect(hwnd, &b, TRUE);
    }

    // One item's state change with LVN_ITEMCHANGING (TRUE keeps it) and LVN_ITEMCHANGED; false
    // when the list went away meanwhile.
    bool set_state(int i, UINT state, UINT mask) {
        if (!valid(i)) return true;
        const UINT old = items[static_cast<size_t>(i)].state;
        const UINT now = (old & ~mask) | (state & mask);
        if (now == old) return true;
        NMLISTVIEW nm{};
        nm.iItem = i;
        nm.uNewState = now;
        nm.uOldState = old;
        nm.uChanged = LVIF_STATE;
        nm.lParam = items[static_cast<size_t>(i)].param;
        HWND self = hwnd;
        if (send_notify(self, &nm.hdr, LVN_ITEMCHANGING)) return IsWindow(self);
        if (!IsWindow(self)) return false;
        if (!valid(i)) return true;
        Item& it = items[static_cast<size_t>(i)];
        const UINT before = it.state;
        it.state = (before & ~mask) | (state & mask);
        if ((before ^ it.state) & LVIS_SELECTED) selected += (it.state & LVIS_SELECTED) ? 1 : -1;
        if ((it.state & LVIS_FOCUSED) && focus != i) {
            const int was = focus;
            focus = i;
            if (valid(was)) {
                items[static_cast<size_t>(was)].state &= ~LVIS_FOCUSED;
                invalidate_item(was);
            }
        } else if (!(it.state & LVIS_FOCUSED) && focus == i) {
            focus = -1;
        }
        invalidate_item(i);
        send_notify(self, &nm.hdr, LVN_ITEMCHANGED);
        return IsWindow(self);
    }

    // A plain click's selection: the others lose theirs (and the focus) in index order, then the
    // hit item gets both.
    bool select_only(int hit) {
        for (int k = 0; k < count(); ++k) {
            if (k == hit) continue;
            const UINT s = items[static_cast<size_t>(k)].state;
            const UINT drop = (s & LVIS_SELECTED) | (valid(hit) ? (s & LVIS_FOCUSED) : 0);
            if (drop && !set_state(k, 0, drop)) return false;
        }
        if (valid(hit)) {
            if (!set_state(hit, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED)) return false;
            anchor = hit;
        }
        return true;
    }
    bool select_range(int from, int to) {
        if (from > to) std::swap(from, to);
        for (int k = 0; k < count(); ++k) {
            const bool in = k >= from && k <= to;
            if (!set_state(k, in ? LVIS_SELECTED : 0, LVIS_SELECTED)) return false;
        }
        return true;
    }
    bool move_focus(int to, bool ctrl, bool shift) {
        if (!valid(to)) return true;
        const bool multi = !(own_style & LVS_SINGLESEL);
        bool alive;
        if (ctrl && multi) alive = set_state(to, LVIS_FOCUSED, LVIS_FOCUSED);
        else if (shift && multi) {
            const int from = valid(anchor) ? anchor : to;
            alive = select_range(from, to) && set_state(to, LVIS_FOCUSED, LVIS_FOCUSED);
        } else
            alive = select_only(to);
        if (alive) ensure_visible(to);
        return alive;
    }

    int hit_test(POINT p, UINT* flags, int* sub) {
        *flags = LVHT_NOWHERE;
        if (sub) *sub = -1;
        const RECT rc = client();
        if (p.y < 0) *flags = LVHT_ABOVE;
        else if (p.y >= rc.bottom) *flags = LVHT_BELOW;
        else if (p.x < 0) *flags = LVHT_TOLEFT;
        else if (p.x >= rc.right) *flags = LVHT_TORIGHT;
        if (*flags != LVHT_NOWHERE) return -1;
        int lo, hi;
        if (view() == LVS_REPORT) {
            if (p.y < header_height()) return -1;
            const int i = top + (p.y - header_height()) / row_height();
            lo = i;
            hi = std::min(count(), i + 1);
        } else {  // only the items of the units shown can be under a point of the client area
            const int per = items_per_unit();
            lo = top * per;
            hi = std::min(count(), (top + page() + 1) * per);
        }
        for (int i = lo; i < hi; ++i) {
            RECT ic = icon_rect(i), lb = label_rect(i);
            if (PtInRect(&ic, p)) *flags = LVHT_ONITEMICON;
            else if (PtInRect(&lb, p)) *flags = LVHT_ONITEMLABEL;
            if (sub && view() == LVS_REPORT) {
                RECT b = bounds(i);
                if (p.y >= b.top && p.y < b.bottom)
                    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
                        RECT s = subitem_rect(i, c);
                        if (p.x >= s.left && p.x < s.right) *sub = c;
                    }
            }
            if (*flags != LVHT_NOWHERE) return i;
            if (sub && *sub >= 0) return i;
        }
        return -1;
    }

    void ensure_visible(int i) {
        if (!valid(i)) return;
        const int unit = i / items_per_unit(), per = page();
        if (unit < top) scroll_to(unit);
        else if (unit >= top + per) scroll_to(unit - per + 1);
    }
    // Scrolls to the unit (row, column or grid row) `to`, within the content.
    void scroll_to(int to) {
        if (no_scroll()) return;
        to = std::clamp(to, 0, max_top());
        if (to == top) return;
        const int was = top;
        top = to;
        sync_bars();
        if (view() != LVS_REPORT) {
            InvalidateRect(hwnd, nullptr, TRUE);
            return;
        }
        const int dy = (was - to) * row_height();
        RECT area = client();
        area.top = header_height();
        if (std::abs(dy) < area.bottom - area.top) {
            ScrollWindowEx_or_invalidate(area, dy);
        } else {
            InvalidateRect(hwnd, &area, TRUE);
        }
    }
    // Scrolls the rows' pixels and invalidates only the rows that came in.
    void ScrollWindowEx_or_invalidate(RECT area, int dy) {
        HDC dc = GetDC(hwnd);
        const int h = area.bottom - area.top - std::abs(dy);
        if (dy < 0) BitBlt(dc, 0, area.top, area.right, h, dc, 0, area.top - dy, SRCCOPY);
        else BitBlt(dc, 0, area.top + dy, area.right, h, dc, 0, area.top, SRCCOPY);
        ReleaseDC(hwnd, dc);
        RECT fresh = area;
        if (dy < 0) fresh.top = area.bottom + dy;
        else fresh.bottom = area.top + dy;
        InvalidateRect(hwnd, &fresh, TRUE);
    }

    // Report view: scrolls across so that pixel `to` of the columns is at the client's left edge,
    // the rows and the header together.
    void scroll_across_to(int to) {
        if (!report_across()) return;
        to = std::clamp(to, 0, max_left());
        if (to == left) return;
        left = to;
        sync_bars();
        place_header();
        RECT area = client();
        area.top = header_height();
        InvalidateRect(hwnd, &area, TRUE);
    }
    // WM_HSCROLL in report view: a line the font's average character, a page the client's width.
    void scroll_across(WPARAM wp) {
        const int line = std::max(1, static_cast<int>(metrics().tmAveCharWidth));
        const int width = static_cast<int>(client().right);
        switch (LOWORD(wp)) {
            case SB_LINELEFT: scroll_across_to(left - line); break;
            case SB_LINERIGHT: scroll_across_to(left + line); break;
            case SB_PAGELEFT: scroll_across_to(left - width); break;
            case SB_PAGERIGHT: scroll_across_to(left + width); break;
            case SB_LEFT: scroll_across_to(0); break;
            case SB_RIGHT: scroll_across_to(max_left()); break;
            case SB_THUMBPOSITION:
            case SB_THUMBTRACK: scroll_across_to(static_cast<short>(HIWORD(wp))); break;
            default: break;
        }
    }
    // The header lies over the columns: moved left with them, as wide as the client area and what
    // is scrolled out of it on the left.
    void place_header() {
        if (!header || header_h == 0) return;
        SetWindowPos(header, nullptr, -left, 0, client().right + left, header_h, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // The window scroll bars follow the content: the vertical bar over rows in report view and
    // over grid rows in the icon views, the horizontal bar over columns in list view and over the
    // columns' pixels in report view. A bar that comes or goes changes the client area (WM_SIZE),
    // and with it what fits; a second pass settles it (a shown bar only takes room, so the passes
    // cannot swing back and forth; a pass that shows or hides no bar leaves nothing for a second one).
    // LVS_NOSCROLL: no bar at all.
    void sync_bars() {
        if (no_scroll()) {
            if (style() & WS_VSCROLL) ShowScrollBar(hwnd, SB_VERT, FALSE);
            if (style() & WS_HSCROLL) ShowScrollBar(hwnd, SB_HORZ, FALSE);
            if (top || left) {
                top = left = 0;
                place_header();
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return;
        }
        for (int pass = 0; pass < 2; ++pass) {
            const DWORD bars = style() & (WS_HSCROLL | WS_VSCROLL);
            const bool horizontal = view() == LVS_LIST;
            const bool across = view() == LVS_REPORT;
            if (!horizontal && !across && (style() & WS_HSCROLL)) ShowScrollBar(hwnd, SB_HORZ, FALSE);
            if (horizontal && (style() & WS_VSCROLL)) ShowScrollBar(hwnd, SB_VERT, FALSE);
            const int clamped = std::clamp(top, 0, max_top());
            if (clamped != top) {
                top = clamped;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            sync_scroll_bar(hwnd, horizontal ? SB_HORZ : SB_VERT, units(), page(), top);
            if (across) {
                if (left > max_left()) {
                    left = max_left();
                    place_header();
                    InvalidateRect(hwnd, nullptr, TRUE);
                }
                sync_scroll_bar(hwnd, SB_HORZ, columns_width(), static_cast<int>(client().right), left);
            }
            if ((style() & (WS_HSCROLL | WS_VSCROLL)) == bars) break;
        }
    }

    // keep_top: a new size keeps the first row and how far across (within the new room); a new view
    // starts at the top-left.
    void relayout(bool keep_top = false) {
        const RECT rc = client();
        laid_out_bottom = rc.bottom;
        left = keep_top ? std::clamp(left, 0, max_left()) : 0;
        if (header) {
            const bool show = view() == LVS_REPORT && !(own_style & LVS_NOCOLUMNHEADER);
            WINDOWPOS* none = nullptr;
            RECT area = rc;
            HDLAYOUT l{&area, none};
            SendMessage(header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&l));
            SetWindowPos(header, nullptr, show ? -left : 0, 0, rc.right + (show ? left : 0), show ? area.top : 0,
                         SWP_NOZORDER | SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
            header_h = show ? static_cast<int>(area.top) : 0;
        }
        if (keep_top) {
            top = std::clamp(top, 0, max_top());
        } else {
            top = 0;
        }
        InvalidateRect(hwnd, nullptr, TRUE);
    }


    LRESULT insert(const LVITEMA* lv) {
        if (!lv || sorting) return -1;
        const bool text_cb = (lv->mask & LVIF_TEXT) && lv->pszText == LPSTR_TEXTCALLBACK;
        const char* text = (lv->mask & LVIF_TEXT) && !text_cb ? lv->pszText : nullptr;
        const UINT state = (lv->mask & LVIF_STATE) ? (lv->state & lv->stateMask) : 0;
        const int was = count();
        int at = std::clamp(lv->iItem, 0, was);
        const DWORD st = own_style;
        if (st & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
            if (text_cb) return -1;  // a callback text cannot be kept in order
            // After the items that compare equal (a callback item's kept text does not count).
            const std::string_view key = text ? std::string_view(text) : std::string_view();
            at = static_cast<int>(std::upper_bound(items.begin(), items.end(), key,
                                                   [&](std::string_view t, const Item& x) {
                                                       const int c = compare_no_case(
                                                           t, x.own.callback ? std::string_view() : std::string_view(x.own.text));
                                                       return (st & LVS_SORTDESCENDING) ? c > 0 : c < 0;
                                                   }) -
                                  items.begin());
        }
        if (state & LVIS_FOCUSED) {
            if (valid(focus)) items[static_cast<size_t>(focus)].state &= ~LVIS_FOCUSED;
            focus = -1;
        }
        // Made in its place: no item built aside and moved in.
        Item& it = at == was ? items.emplace_back(text) : *items.emplace(items.begin() + at, text);
        it.own.callback = text_cb;
        if (lv->mask & LVIF_IMAGE) {
            it.image = lv->iImage;
            it.image_cb = lv->iImage == I_IMAGECALLBACK;
        }
        if (lv->mask & LVIF_PARAM) it.param = lv->lParam;
        if (lv->mask & LVIF_INDENT) it.indent = lv->iIndent;
        it.state = state;
        const LPARAM param = it.param;
        if (focus >= at) ++focus;
        if (anchor >= at) ++anchor;
        if (state & LVIS_FOCUSED) focus = at;
        if (state & LVIS_SELECTED) ++selected;
        invalidate_rows(at, was + 1, st & LVS_TYPEMASK);
        NMLISTVIEW nm{};
        nm.iItem = at;
        nm.lParam = param;
        send_notify(hwnd, &nm.hdr, LVN_INSERTITEM);
        return at;
    }

    void remove_at(int i) {
        if (items[static_cast<size_t>(i)].state & LVIS_SELECTED) --selected;
        const int was = count(), was_top = top;
        items.erase(items.begin() + i);
        if (focus == i) focus = -1;
        else if (focus > i) --focus;
        if (anchor == i) anchor = -1;
        else if (anchor > i) --anchor;
        top = std::min(top, std::max(0, count() - 1));
        // The rows from i up to the last one there was move up (all of them shown when the top moved).
        if (top != was_top && view() != LVS_REPORT) InvalidateRect(hwnd, nullptr, TRUE);
        else invalidate_rows(top == was_top ? i : top, was, view());
    }
    bool delete_item(int i) {
        if (sorting || !valid(i)) return false;
        NMLISTVIEW nm{};
        nm.iItem = i;
        nm.lParam = items[static_cast<size_t>(i)].param;
        HWND self = hwnd;
        send_notify(self, &nm.hdr, LVN_DELETEITEM);
        if (!IsWindow(self) || !valid(i) || items[static_cast<size_t>(i)].param != nm.lParam) return IsWindow(self);
        remove_at(i);
        return true;
    }
    // LVN_DELETEALLITEMS (TRUE: no LVN_DELETEITEMs), then one LVN_DELETEITEM per item in index order.
    bool delete_all() {
        if (sorting) return false;
        NMLISTVIEW nm{};
        nm.iItem = -1;
        HWND self = hwnd;
        const LRESULT quiet = send_notify(self, &nm.hdr, LVN_DELETEALLITEMS);
        if (!IsWindow(self)) return true;
        if (!quiet) {
            std::vector<LPARAM> params;
            for (const Item& it : items) params.push_back(it.param);
            for (size_t i = 0; i < params.size(); ++i) {
                NMLISTVIEW d{};
                d.iItem = static_cast<int>(i);
                d.lParam = params[i];
                send_notify(self, &d.hdr, LVN_DELETEITEM);
                if (!IsWindow(self)) return true;
            }
        }
        const int was = count(), was_top = top;
        items.clear();
        focus = anchor = -1;
        selected = 0;
        // The rows that were shown go (the top they were shown from).
        top = was_top;
        invalidate_rows(0, was, view());
        top = 0;
        return true;
    }

    // A stable bottom-up merge sort: whatever the comparator answers it ends with every item once.
    bool sort(PFNLVCOMPARE cmp, LPARAM extra) {
        if (!cmp || sorting) return false;
        sorting = true;
        HWND self = hwnd;
        // The order is sorted as indices over the items' data; the items move once at the end.
        std::vector<LPARAM> params(items.size());
        for (size_t i = 0; i < items.size(); ++i) params[i] = items[i].param;
        const std::vector<size_t> work =
            merge_sort_order(items.size(), [&](size_t a, size_t b) { return cmp(params[a], params[b], extra) < 0; });
        if (!IsWindow(self)) return false;
        sorting = false;
        // Position k takes the item at work[k]: followed cycle by cycle in place, each item moves
        // once and nothing is allocated.
        std::vector<char> placed(work.size(), 0);
        for (size_t start = 0; start < work.size(); ++start) {
            if (placed[start]) continue;
            placed[start] = 1;
            if (work[start] == start) continue;
            Item held = std::move(items[start]);
            size_t to = start;
            for (size_t from = work[to]; from != start; to = from, from = work[to]) {
                items[to] = std::move(items[from]);
                placed[from] = 1;
            }
            items[to] = std::move(held);
        }
        focus = anchor = -1;
        for (int i = 0; i < count(); ++i)
            if (items[static_cast<size_t>(i)].state & LVIS_FOCUSED) focus = anchor = i;
        InvalidateRect(hwnd, nullptr, TRUE);
        return true;
    }

    int find(int start, const LVFINDINFOA* f) {
        if (!f) return -1;
        const int n = count();
        const int from = start < 0 ? 0 : start + 1;
        const int span = (f->flags & LVFI_WRAP) ? n : n - from;
        for (int k = 0; k < span; ++k) {
            const int i = (from + k) % std::max(1, n);
            if (!valid(i)) break;
            const Item& it = items[static_cast<size_t>(i)];
            if (f->flags & LVFI_PARAM) {
                if (it.param == f->lParam) return i;
                continue;
            }
            if ((f->flags & (LVFI_STRING | LVFI_PARTIAL)) && f->psz) {
                const std::string t = text(i, 0, false);
                if (!IsWindow(hwnd)) return -1;
                const std::string want = f->psz;
                if (f->flags & LVFI_PARTIAL) {
                    if (t.size() >= want.size() && equal_no_case(std::string_view(t).substr(0, want.size()), want)) return i;
                } else if (equal_no_case(t, want))
                    return i;
            }
        }
        return -1;
    }

    int autosize(int col, bool use_header) {
        int w = 0;
        for (int i = 0; i < count(); ++i) {
            const std::string t = text(i, col, false);
            if (!IsWindow(hwnd)) return 0;
            w = std::max(w, text_width(t));
        }
        w += 2 * LV_TEXT_PAD;
        if (col == 0 && small) w += kImagePad + icon_size(small).cx;
        if (use_header) {
            w = std::max(w, text_width(columns[static_cast<size_t>(col)].text) + 2 * LV_TEXT_PAD);
            if (col == static_cast<int>(columns.size()) - 1) {
                int left = 0;
                for (int k = 0; k < col; ++k) left += columns[static_cast<size_t>(k)].width;
                w = std::max(w, static_cast<int>(client().right) - left);
            }
        }
        return w;
    }
    void set_column_width(int col, int w) {
        columns[static_cast<size_t>(col)].width = std::max(0, w);
        if (header) {
            HDITEMA h{};
            h.mask = HDI_WIDTH;
            h.cxy = columns[static_cast<size_t>(col)].width;
            SendMessage(header, HDM_SETITEMA, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&h));
        }
        sync_bars();
        InvalidateRect(hwnd, nullptr, TRUE);
    }

    COLORREF colour(COLORREF c, int sys) const { return c == CLR_DEFAULT ? GetSysColor(sys) : c; }
    // Leaves the header's strip out of what dc paints (the header paints it).
    void exclude_header(HDC dc) const {
        if (header_height() > 0) ExcludeClipRect(dc, 0, 0, client().right, header_height());
    }

    void paint() {
        sync_bars();  // items came or went since: the bar first (its frame change repaints all)
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (!dc) return;
        HWND self = hwnd;
        exclude_header(dc);
        HGDIOBJ old = SelectObject(dc, font_or_default(font));
        SetBkMode(dc, TRANSPARENT);
        const bool disabled = (style() & WS_DISABLED) != 0;
        const bool has_focus = GetFocus() == hwnd;
        // Only the items whose rectangles meet the update rectangle.
        int first = 0, last = count() - 1;
        if (view() == LVS_REPORT) {
            const int rh = row_height(), hh = header_height();
            first = std::max(0, top + static_cast<int>(std::max<LONG>(0, ps.rcPaint.top - hh)) / rh);
            last = std::min(count() - 1, top + static_cast<int>(std::max<LONG>(0, ps.rcPaint.bottom - 1 - hh)) / rh);
        } else {
            // The units shown, the last one partly.
            const int per = items_per_unit();
            first = std::max(0, top * per);
            last = std::min(count() - 1, (top + page() + 1) * per - 1);
        }
        for (int i = first; i <= last && IsWindow(self) && i < count(); ++i) {
            RECT b = bounds(i), hit;
            if (view() == LVS_REPORT) b.right = std::max(b.right, ps.rcPaint.right);
            // Within the bounds of what is painted, and in what is painted (an update of several
            // parts leaves the items between them as they are).
            if (!IntersectRect(&hit, &b, &ps.rcPaint) || !RectVisible(dc, &b)) continue;
            const Item& it = items[static_cast<size_t>(i)];
            const bool sel = (it.state & LVIS_SELECTED) && (has_focus || (own_style & LVS_SHOWSELALWAYS));
            const int img = image(i);
            if (!IsWindow(self) || i >= count()) break;
            HIMAGELIST list = view() == LVS_ICON ? normal : small;
            const RECT ic = icon_rect(i);
            if (list && img >= 0) ImageList_Draw(list, img, dc, ic.left, ic.top + (ic.bottom - ic.top - icon_size(list).cy) / 2,
                                                 sel ? ILD_SELECTED : ILD_NORMAL);
            const int ncols = view() == LVS_REPORT ? std::max<int>(1, static_cast<int>(columns.size())) : 1;
            for (int c = 0; c < ncols && IsWindow(self) && i < count(); ++c) {
                RECT cell = c == 0 ? label_rect(i) : subitem_rect(i, c);
                RECT meet;
                if (!IntersectRect(&meet, &cell, &ps.rcPaint)) continue;
                const std::string t = text(i, c, true);
                if (!IsWindow(self) || i >= count()) break;
                RECT tr = cell;
                UINT fmt = DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_VCENTER;
                if (view() == LVS_ICON) fmt = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS;
                if (c == 0 && sel) {
                    RECT fill = cell;
                    if (view() != LVS_REPORT) {
                        const int w = std::min(static_cast<int>(cell.right - cell.left), text_width(t) + 2 * LV_TEXT_PAD);
                        if (view() == LVS_ICON) {
                            fill.left = cell.left + (cell.right - cell.left - w) / 2;
                            fill.bottom = cell.top + static_cast<int>(metrics().tmHeight) * 2 + 2;
                        }
                        fill.right = fill.left + w;
                    }
                    FillRect(dc, &fill, GetSysColorBrush(has_focus ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
                    if (has_focus && i == focus) DrawFocusRect(dc, &fill);
                } else if (c == 0 && has_focus && i == focus) {
                    DrawFocusRect(dc, &cell);
                }
                SetTextColor(dc, disabled          ? GetSysColor(COLOR_GRAYTEXT)
                                 : (c == 0 && sel && has_focus) ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                                                                : colour(text_color, COLOR_WINDOWTEXT));
                tr.left += LV_TEXT_PAD;
                tr.right -= LV_TEXT_PAD;
                if (view() == LVS_REPORT && c < static_cast<int>(columns.size()) && c > 0) {
                    const int j = columns[static_cast<size_t>(c)].fmt & LVCFMT_JUSTIFYMASK;
                    fmt |= j == LVCFMT_RIGHT ? DT_RIGHT : j == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
                }
                DrawText(dc, t.c_str(), -1, &tr, fmt);
            }
        }
        if (IsWindow(self)) {
            SelectObject(dc, old);
            EndPaint(hwnd, &ps);
        }
    }

    bool get_item(LVITEMA* lv) {
        if (!lv || !valid(lv->iItem)) return false;
        const int i = lv->iItem;
        if (lv->mask & LVIF_TEXT) {
            const std::string t = text(i, lv->iSubItem, false);
            if (!IsWindow(hwnd) || !valid(i)) return false;
            copy_text(t, lv->pszText, lv->cchTextMax);
        }
        const Item& it = items[static_cast<size_t>(i)];
        if (lv->mask & LVIF_IMAGE) lv->iImage = it.image_cb ? I_IMAGECALLBACK : it.image;
        if (lv->mask & LVIF_PARAM) lv->lParam = it.param;
        if (lv->mask & LVIF_STATE) lv->state = it.state & lv->stateMask;
        if (lv->mask & LVIF_INDENT) lv->iIndent = it.indent;
        return true;
    }
    bool set_item(const LVITEMA* lv) {
        if (!lv || sorting || !valid(lv->iItem)) return false;
        const int i = lv->iItem;
        if (lv->iSubItem < 0 || lv->iSubItem >= std::max<int>(1, static_cast<int>(columns.size()))) return false;
        Item& it = items[static_cast<size_t>(i)];
        if (lv->mask & LVIF_TEXT) {
            if (static_cast<int>(it.cell_count()) <= lv->iSubItem) it.sub_cells().resize(static_cast<size_t>(lv->iSubItem));
            Cell& c = it.cell(static_cast<size_t>(lv->iSubItem));
            c = Cell{};
            if (lv->pszText == LPSTR_TEXTCALLBACK) c.callback = true;
            else if (lv->pszText) c.text = lv->pszText;
        }
        if (lv->iSubItem == 0) {
            if (lv->mask & LVIF_IMAGE) {
                it.image = lv->iImage;
                it.image_cb = lv->iImage == I_IMAGECALLBACK;
            }
            if (lv->mask & LVIF_PARAM) it.param = lv->lParam;
            if (lv->mask & LVIF_INDENT) it.indent = lv->iIndent;
            if ((lv->mask & LVIF_STATE) && !set_state(i, lv->state, lv->stateMask)) return false;
        }
        invalidate_item(i);
        return true;
    }

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    [[gnu::noinline]] LRESULT handle_others(UINT msg, WPARAM wp, LPARAM lp);
};

bool ctrl_down() { return GetKeyState(VK_CONTROL) < 0; }
bool shift_down() { return GetKeyState(VK_SHIFT) < 0; }

LRESULT ListView::handle(UINT msg, WPARAM wp, LPARAM lp) {
    // An insert, the message a list gets most (it is filled item by item), goes straight on, not
    // through the dispatch of all the others.
    if (msg == LVM_INSERTITEMA) return insert(reinterpret_cast<const LVITEMA*>(lp));
    return handle_others(msg, wp, lp);
}

LRESULT ListView::handle_others(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE:
            header = CreateWindowEx(0, WC_HEADER, "",
                                    WS_CHILD | ((own_style & LVS_NOSORTHEADER) ? 0 : HDS_BUTTONS), 0, 0, 0, 0, hwnd,
                                    reinterpret_cast<HMENU>(static_cast<intptr_t>(kHeaderId)), nullptr, nullptr);
            relayout();
            return 0;
        case WM_DESTROY: {
            delete_all();
            if (!(own_style & LVS_SHAREIMAGELISTS)) {
                if (normal) ImageList_Destroy(normal);
                if (small && small != normal) ImageList_Destroy(small);
            }
            normal = small = nullptr;
            return 0;
        }
        case WM_SIZE: relayout(true); return 0;
        case WM_STYLECHANGED:
            if (static_cast<int>(wp) == GWL_STYLE && lp) own_style = LOWORD(reinterpret_cast<const STYLESTRUCT*>(lp)->styleNew);
            relayout();
            return 0;
        case WM_SETFONT:
            font = reinterpret_cast<HFONT>(wp);
            tm_valid = false;
            if (header) SendMessage(header, WM_SETFONT, wp, lp);
            relayout();
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(font);
        case WM_NOTIFY: {
            auto* h = reinterpret_cast<NMHDR*>(lp);
            if (!h || h->hwndFrom != header) return 0;
            auto* nh = reinterpret_cast<NMHEADERA*>(lp);
            if (h->code == HDN_ITEMCLICK) {
                NMLISTVIEW nm{};
                nm.iItem = -1;
                nm.iSubItem = nh->iItem;
                send_notify(hwnd, &nm.hdr, LVN_COLUMNCLICK);
            } else if (h->code == HDN_ITEMCHANGED && nh->pitem && (nh->pitem->mask & HDI_WIDTH) &&
                       nh->iItem >= 0 && nh->iItem < static_cast<int>(columns.size())) {
                columns[static_cast<size_t>(nh->iItem)].width = nh->pitem->cxy;
                sync_bars();
                InvalidateRect(hwnd, nullptr, TRUE);
            } else if (h->code == HDN_DIVIDERDBLCLICK && nh->iItem >= 0 && nh->iItem < static_cast<int>(columns.size())) {
                set_column_width(nh->iItem, autosize(nh->iItem, false));
            }
            return 0;
        }
        case LVM_GETITEMCOUNT: return count();
        case LVM_DELETEITEM: return delete_item(static_cast<int>(wp)) ? TRUE : FALSE;
        case LVM_DELETEALLITEMS: return delete_all() ? TRUE : FALSE;
        case LVM_GETITEMA: return get_item(reinterpret_cast<LVITEMA*>(lp)) ? TRUE : FALSE;
        case LVM_SETITEMA: return set_item(reinterpret_cast<const LVITEMA*>(lp)) ? TRUE : FALSE;
        case LVM_SETITEMTEXTA: {
            auto* lv = reinterpret_cast<LVITEMA*>(lp);
            if (!lv) return FALSE;
            LVITEMA copy = *lv;
            copy.mask = LVIF_TEXT;
            copy.iItem = static_cast<int>(wp);
            return set_item(&copy) ? TRUE : FALSE;
        }
        case LVM_GETITEMTEXTA: {
            auto* lv = reinterpret_cast<LVITEMA*>(lp);
            if (!lv || !valid(static_cast<int>(wp))) return 0;
            const std::string t = text(static_cast<int>(wp), lv->iSubItem, false);
            return copy_text(t, lv->pszText, lv->cchTextMax);
        }
        case LVM_SETITEMSTATE: {
            const auto* lv = reinterpret_cast<const LVITEMA*>(lp);
            if (!lv || sorting) return FALSE;
            const int i = static_cast<int>(wp);
            if (i == -1) {
                for (int k = 0; k < count(); ++k)
                    if (!set_state(k, lv->state, lv->stateMask)) break;
                return TRUE;
            }
            if (!valid(i)) return FALSE;
            set_state(i, lv->state, lv->stateMask);
            return TRUE;
        }
        case LVM_GETITEMSTATE: return valid(static_cast<int>(wp)) ? (items[wp].state & static_cast<UINT>(lp)) : 0;
        case LVM_GETSELECTEDCOUNT: return selected;
        case LVM_GETNEXTITEM: {
            const int start = static_cast<int>(wp);
            const UINT f = LOWORD(lp);
            const bool back = (f & (LVNI_ABOVE | LVNI_TOLEFT)) != 0;
            for (int i = back ? start - 1 : start + 1; i >= 0 && i < count(); i += back ? -1 : 1) {
                const UINT s = items[static_cast<size_t>(i)].state;
                if ((f & LVNI_SELECTED) && !(s & LVIS_SELECTED)) continue;
                if ((f & LVNI_FOCUSED) && !(s & LVIS_FOCUSED)) continue;
                return i;
            }
            return -1;
        }
        case LVM_FINDITEMA: return find(static_cast<int>(wp), reinterpret_cast<const LVFINDINFOA*>(lp));
        case LVM_SORTITEMS: return sort(reinterpret_cast<PFNLVCOMPARE>(lp), static_cast<LPARAM>(wp)) ? TRUE : FALSE;
        case LVM_INSERTCOLUMNA: {
            const auto* c = reinterpret_cast<const LVCOLUMNA*>(lp);
            if (!c || sorting) return -1;
            Column col;
            if ((c->mask & LVCF_TEXT) && c->pszText) col.text = c->pszText;
            if (c->mask & LVCF_WIDTH) col.width = std::max(0, c->cx);
            const size_t at = std::min(static_cast<size_t>(wp), columns.size());
            if ((c->mask & LVCF_FMT) && at > 0) col.fmt = c->fmt & LVCFMT_JUSTIFYMASK;  // column 0 stays left
            columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(at), col);
            for (Item& it : items)
                if (at > 0 && it.sub_count() >= at) it.subs->insert(it.subs->begin() + static_cast<std::ptrdiff_t>(at - 1), Cell{});
            if (header) {
                HDITEMA h{};
                h.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
                h.pszText = const_cast<char*>(col.text.c_str());
                h.cxy = col.width;
                h.fmt = col.fmt | HDF_STRING;
                SendMessage(header, HDM_INSERTITEMA, at, reinterpret_cast<LPARAM>(&h));
            }
            sync_bars();
            InvalidateRect(hwnd, nullptr, TRUE);
            return static_cast<LRESULT>(at);
        }
        case LVM_DELETECOLUMN: {
            if (wp >= columns.size() || sorting) return FALSE;
            columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(wp));
            for (Item& it : items)
                if (wp > 0 && it.sub_count() >= wp) it.subs->erase(it.subs->begin() + static_cast<std::ptrdiff_t>(wp - 1));
            if (header) SendMessage(header, HDM_DELETEITEM, wp, 0);
            sync_bars();
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case LVM_GETCOLUMNA: {
            auto* c = reinterpret_cast<LVCOLUMNA*>(lp);
            if (!c || wp >= columns.size()) return FALSE;
            if (c->mask & LVCF_TEXT) copy_text(columns[wp].text, c->pszText, c->cchTextMax);
            if (c->mask & LVCF_WIDTH) c->cx = columns[wp].width;
            if (c->mask & LVCF_FMT) c->fmt = columns[wp].fmt;
            if (c->mask & LVCF_SUBITEM) c->iSubItem = static_cast<int>(wp);
            return TRUE;
        }
        case LVM_GETCOLUMNWIDTH:
            if (view() == LVS_LIST) return list_column_w;
            return wp < columns.size() ? columns[wp].width : 0;
        case LVM_SETCOLUMNWIDTH: {
            const int w = static_cast<short>(LOWORD(lp));
            if (view() == LVS_LIST) {
                if (w <= 0) return FALSE;
                list_column_w = w;
                sync_bars();
                InvalidateRect(hwnd, nullptr, TRUE);
                return TRUE;
            }
            if (wp >= columns.size()) return FALSE;
            const int col = static_cast<int>(wp);
            const int width = w == LVSCW_AUTOSIZE ? autosize(col, false) : w == LVSCW_AUTOSIZE_USEHEADER ? autosize(col, true) : w;
            if (!IsWindow(hwnd)) return FALSE;
            set_column_width(col, width);
            return TRUE;
        }
        case LVM_GETHEADER: return reinterpret_cast<LRESULT>(header);
        case LVM_SETIMAGELIST: {
            HIMAGELIST& slot = wp == LVSIL_SMALL ? small : normal;
            if (wp != LVSIL_SMALL && wp != LVSIL_NORMAL) return 0;
            HIMAGELIST old = slot;
            slot = reinterpret_cast<HIMAGELIST>(lp);
            InvalidateRect(hwnd, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case LVM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(wp == LVSIL_SMALL ? small : wp == LVSIL_NORMAL ? normal : nullptr);
        case LVM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lp);
            if (!r || !valid(static_cast<int>(wp))) return FALSE;
            const int i = static_cast<int>(wp);
            switch (r->left) {
                case LVIR_ICON: *r = icon_rect(i); break;
                case LVIR_LABEL: *r = label_rect(i); break;
                case LVIR_SELECTBOUNDS: {
                    RECT a = icon_rect(i), b = label_rect(i);
                    UnionRect(r, &a, &b);
                    break;
                }
                default: *r = bounds(i);
            }
            return TRUE;
        }
        case LVM_GETSUBITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lp);
            if (!r || !valid(static_cast<int>(wp)) || r->top < 0 || r->top >= static_cast<int>(columns.size())) return FALSE;
            *r = r->top == 0 && r->left != LVIR_BOUNDS ? label_rect(static_cast<int>(wp)) : subitem_rect(static_cast<int>(wp), r->top);
            return TRUE;
        }
        case LVM_HITTEST:
        case LVM_SUBITEMHITTEST: {
            auto* h = reinterpret_cast<LVHITTESTINFO*>(lp);
            if (!h) return -1;
            int sub = -1;
            h->iItem = hit_test(h->pt, &h->flags, msg == LVM_SUBITEMHITTEST ? &sub : nullptr);
            if (msg == LVM_SUBITEMHITTEST) {
                h->iSubItem = sub;
                if (h->iItem >= 0 && h->flags == LVHT_NOWHERE) h->flags = LVHT_ONITEMLABEL;
            }
            return h->iItem;
        }
        case LVM_ENSUREVISIBLE: ensure_visible(static_cast<int>(wp)); return valid(static_cast<int>(wp)) ? TRUE : FALSE;
        case LVM_SCROLL:
            // dy in pixels (whole rows or grid rows); dx in pixels in report view, columns in list view.
            if (view() == LVS_LIST) {
                scroll_to(top + static_cast<int>(wp));
                return TRUE;
            }
            if (view() == LVS_REPORT && static_cast<int>(wp)) scroll_across_to(left + static_cast<int>(wp));
            scroll_to(top + static_cast<int>(lp) / (view() == LVS_REPORT ? row_height() : static_cast<int>(grid_cell().cy)));
            return TRUE;
        case LVM_GETORIGIN: {
            // Where the client's top-left corner is in the unscrolled view; FALSE in list and report view.
            auto* p = reinterpret_cast<POINT*>(lp);
            if (!p) return FALSE;
            switch (view()) {
                case LVS_REPORT: *p = POINT{left, top * row_height()}; return FALSE;
                case LVS_LIST: *p = POINT{top * list_column_w, 0}; return FALSE;
                default: *p = POINT{0, top * static_cast<int>(grid_cell().cy)}; return TRUE;
            }
        }
        case LVM_GETTOPINDEX: return view() == LVS_REPORT ? top : view() == LVS_LIST ? top * rows_per_column() : 0;
        case LVM_GETCOUNTPERPAGE:
            if (view() == LVS_REPORT)
                return std::max(0, (static_cast<int>(client().bottom) - header_height()) / row_height());
            if (view() == LVS_LIST) return page() * rows_per_column();
            return count();
        case LVM_REDRAWITEMS:
            for (int i = static_cast<int>(wp); i <= static_cast<int>(lp) && i < count(); ++i) invalidate_item(i);
            return TRUE;
        case LVM_UPDATE: invalidate_item(static_cast<int>(wp)); return TRUE;
        case LVM_ARRANGE: InvalidateRect(hwnd, nullptr, TRUE); return view() == LVS_ICON || view() == LVS_SMALLICON;
        case LVM_GETSTRINGWIDTHA: return lp ? text_width(reinterpret_cast<const char*>(lp)) : 0;
        case LVM_SETBKCOLOR:
        case LVM_SETTEXTCOLOR:
        case LVM_SETTEXTBKCOLOR:
            (msg == LVM_SETBKCOLOR ? bk : msg == LVM_SETTEXTCOLOR ? text_color : text_bk) = static_cast<COLORREF>(lp);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case LVM_GETBKCOLOR: return colour(bk, COLOR_WINDOW);
        case LVM_GETTEXTCOLOR: return colour(text_color, COLOR_WINDOWTEXT);
        case LVM_GETTEXTBKCOLOR: return colour(text_bk, COLOR_WINDOW);
        case WM_MOUSEWHEEL: scroll_by_wheel(hwnd, wp, view() == LVS_LIST ? WM_HSCROLL : WM_VSCROLL); return 0;
        case WM_VSCROLL:
        case WM_HSCROLL: {
            // List view scrolls across by columns, report view across by pixels and down by rows, the
            // icon views down by rows of cells.
            if (no_scroll()) return 0;
            if (msg == WM_HSCROLL && view() == LVS_REPORT) {
                scroll_across(wp);
                return 0;
            }
            if ((msg == WM_HSCROLL) != (view() == LVS_LIST)) return 0;
            const int per = page();
            switch (LOWORD(wp)) {
                case SB_LINEUP: scroll_to(top - 1); break;
                case SB_LINEDOWN: scroll_to(top + 1); break;
                case SB_PAGEUP: scroll_to(top - per); break;
                case SB_PAGEDOWN: scroll_to(top + per); break;
                case SB_THUMBPOSITION:
                case SB_THUMBTRACK: scroll_to(static_cast<short>(HIWORD(wp))); break;
                case SB_TOP: scroll_to(0); break;
                case SB_BOTTOM: scroll_to(units()); break;
                default: break;
            }
            return 0;
        }
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS: {
            if (valid(focus)) invalidate_item(focus);
            if (selected) InvalidateRect(hwnd, nullptr, TRUE);
            send_notify(hwnd, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            HWND self = hwnd;
            const POINT p = point_of(lp);
            if (GetFocus() != hwnd) SetFocus(hwnd);
            if (!IsWindow(self)) return 0;
            UINT flags;
            const int i = hit_test(p, &flags, nullptr);
            const bool right = msg == WM_RBUTTONDOWN;
            const bool multi = !(own_style & LVS_SINGLESEL);
            bool alive = true;
            if (!valid(i)) {
                if (!right) alive = select_only(-1);
            } else if (right) {
                if (!(items[static_cast<size_t>(i)].state & LVIS_SELECTED)) alive = select_only(i);
            } else if (multi && (wp & MK_CONTROL)) {
                const bool on = (items[static_cast<size_t>(i)].state & LVIS_SELECTED) != 0;
                alive = set_state(i, (on ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                anchor = i;
            } else if (multi && (wp & MK_SHIFT)) {
                alive = select_range(valid(anchor) ? anchor : i, i) && set_state(i, LVIS_FOCUSED, LVIS_FOCUSED);
            } else {
                alive = select_only(i);
            }
            if (!alive || !IsWindow(self)) return 0;
            if (msg == WM_LBUTTONDBLCLK) {
                NMITEMACTIVATE nm{};
                nm.iItem = i;
                nm.ptAction = p;
                nm.uKeyFlags = 0;
                send_notify(self, &nm.hdr, NM_DBLCLK);
                if (!IsWindow(self)) return 0;
                if (valid(i)) send_notify(self, &nm.hdr, LVN_ITEMACTIVATE);
                dbl = true;
                return 0;
            }
            (right ? right_down : mouse_down) = true;
            return 0;
        }
        case WM_LBUTTONUP:
        case WM_RBUTTONUP: {
            const bool right = msg == WM_RBUTTONUP;
            bool& down = right ? right_down : mouse_down;
            if (dbl && !right) {
                dbl = false;
                return 0;
            }
            if (!down) return 0;
            down = false;
            HWND self = hwnd;
            const POINT p = point_of(lp);
            UINT flags;
            int sub = -1;
            const int i = hit_test(p, &flags, &sub);
            NMITEMACTIVATE nm{};
            nm.iItem = (flags & LVHT_ONITEM) ? i : -1;
            nm.iSubItem = nm.iItem >= 0 ? std::max(0, sub) : 0;
            nm.ptAction = p;
            const LRESULT r = send_notify(self, &nm.hdr, right ? NM_RCLICK : NM_CLICK);
            if (right && r == 0 && IsWindow(self)) {
                POINT sp = p;
                ClientToScreen(self, &sp);
                SendMessage(self, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(self), MAKELPARAM(sp.x, sp.y));
            }
            return 0;
        }
        case WM_KEYDOWN: {
            NMLVKEYDOWN kd{};
            kd.wVKey = static_cast<WORD>(wp);
            HWND self = hwnd;
            send_notify(self, &kd.hdr, LVN_KEYDOWN);
            if (!IsWindow(self) || items.empty()) return 0;
            const int last = count() - 1;
            const int from = valid(focus) ? focus : 0;
            const int per = std::max(1, static_cast<int>(SendMessage(hwnd, LVM_GETCOUNTPERPAGE, 0, 0)));
            int step = 1;
            if (view() == LVS_ICON || view() == LVS_SMALLICON) step = per_row(view() == LVS_ICON ? icon_cell().cx : kSmallCellW);
            int to = -1;
            switch (wp) {
                case VK_UP: to = std::max(0, from - (view() == LVS_LIST || view() == LVS_REPORT ? 1 : step)); break;
                case VK_DOWN: to = std::min(last, from + (view() == LVS_LIST || view() == LVS_REPORT ? 1 : step)); break;
                case VK_LEFT:
                    // Report view: the arrows across scroll the columns a line (where they are
                    // wider than the client), the focus stays.
                    if (view() == LVS_REPORT) {
                        scroll_across(SB_LINELEFT);
                        return 0;
                    }
                    to = std::max(0, from - (view() == LVS_LIST ? rows_per_column() : 1));
                    break;
                case VK_RIGHT:
                    if (view() == LVS_REPORT) {
                        scroll_across(SB_LINERIGHT);
                        return 0;
                    }
                    to = std::min(last, from + (view() == LVS_LIST ? rows_per_column() : 1));
                    break;
                case VK_HOME: to = 0; break;
                case VK_END: to = last; break;
                case VK_PRIOR: to = std::max(0, from - per); break;
                case VK_NEXT: to = std::min(last, from + per); break;
                case VK_SPACE:
                    if (valid(focus)) set_state(focus, LVIS_SELECTED, LVIS_SELECTED);
                    return 0;
                default: return 0;
            }
            if (!(shift_down()) ) anchor = ctrl_down() ? anchor : -1;
            move_focus(to, ctrl_down(), shift_down());
            return 0;
        }
        case WM_ERASEBKGND: {
            RECT rc = client();
            // The header is a child the list's own painting must not cover: an insert invalidates the
            // list, not its header, which then would not paint again.
            exclude_header(reinterpret_cast<HDC>(wp));
            HBRUSH b = CreateSolidBrush(colour(bk, COLOR_WINDOW));
            FillRect(reinterpret_cast<HDC>(wp), &rc, b);
            DeleteObject(b);
            return TRUE;
        }
        case WM_PAINT: paint(); return 0;
        default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

}  // namespace

LRESULT CALLBACK listview_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return control_proc<ListView>(h, msg, wp, lp); }

std::string listview_inspect(HWND h) {
    const ListView* l = control_of<ListView>(h);
    if (!l) return {};
    static const char* const views[] = {"icon", "report", "smallicon", "list"};
    const DWORD st = l->own_style;
    std::string s = std::string("view=") + views[st & LVS_TYPEMASK] + " sel=" + std::to_string(l->selected) +
                    " focus=" + std::to_string(l->focus) + " top=" + std::to_string(l->top);
    if (l->left) s += " left=" + std::to_string(l->left);
    s += (st & LVS_SORTASCENDING) ? " sort=ascending" : (st & LVS_SORTDESCENDING) ? " sort=descending" : "";
    s += " cols=[";
    for (size_t c = 0; c < l->columns.size(); ++c) {
        const int j = l->columns[c].fmt & LVCFMT_JUSTIFYMASK;
        s += (c ? "|" : "") + l->columns[c].text + ":" + std::to_string(l->columns[c].width) +
             (j == LVCFMT_RIGHT ? " R" : j == LVCFMT_CENTER ? " C" : " L");
    }
    s += "]";
    auto cell = [](const Cell& c) {
        if (!c.callback) return "\"" + c.text + "\"";
        return c.painted ? "shown:\"" + c.text + "\"" : std::string("<cb>");
    };
    for (size_t i = 0; i < l->items.size(); ++i) {
        const Item& it = l->items[i];
        char data[32];
        std::snprintf(data, sizeof data, "0x%llX", static_cast<unsigned long long>(it.param));
        s += "\n  " + std::to_string(i) + " " + cell(it.own) + " img=" +
             (it.image_cb ? std::string("<cb>") : it.image < 0 ? std::string("-") : std::to_string(it.image)) + " data=" + data;
        if (it.state & LVIS_SELECTED) s += " selected";
        if (it.state & LVIS_FOCUSED) s += " focused";
        if (it.cell_count() > 1 || l->columns.size() > 1) {
            s += " [";
            for (size_t c = 1; c < std::max(it.cell_count(), l->columns.size()); ++c)
                s += "|" + (c < it.cell_count() ? (it.cell(c).callback ? cell(it.cell(c)) : it.cell(c).text) : "");
            s += "]";
        }
    }
    return s;
}

}  // namespace rwd::ui::detail
