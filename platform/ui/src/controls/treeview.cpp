// The tree view: items as nodes behind checked handles, expansion with its notifications, the
// selection (refusable by the parent, forced while the selected item is deleted), deletion children
// first, text/image/children callbacks asked only for what is painted or read, lines, buttons and
// images drawn through GDI, keys and mouse.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/text_case.h"
#include "common.h"
#include "ui/controls/treeview.h"

namespace rwd::ui::detail {

namespace {

constexpr int kDefaultIndent = 19, kButton = 9, kLabelPad = 2;

// Handles count up over the whole process, so a deleted item's handle never names another item.
std::atomic<uintptr_t> g_next_handle{1};

struct Node {
    uintptr_t id = 0;
    Node* parent = nullptr;
    Node* first = nullptr;
    Node* last = nullptr;
    Node* next = nullptr;
    Node* prev = nullptr;
    std::string text;
    bool text_cb = false, image_cb = false, sel_image_cb = false, dying = false;
    int image = 0, sel_image = 0;
    int children = 0;  // 0, 1 or I_CHILDRENCALLBACK: what the item claims beyond its real children
    LPARAM param = 0;
    UINT state = 0;
    mutable uint32_t row = 0;  // where the item last stood in the row index: a hint, checked before use
    std::string shown;  // the text the last paint of this row obtained from a callback
    bool painted = false;
    // The label's text width in pixels as last measured, valid while measured_in is the tree's
    // font_generation (a new text or font measures again).
    mutable int text_width = 0;
    mutable int measured_in = -1;
    // The children are known to be in sorted order (texts of their own, none a callback): a sorted
    // insert that goes after the last one needs no walk.
    bool kids_sorted = true;
    HTREEITEM handle() const { return reinterpret_cast<HTREEITEM>(id); }
};

struct Row {
    Node* node;
    int level;
};

struct TreeView {
    explicit TreeView(HWND h) : hwnd(h) {}
    HWND hwnd;
    HFONT font = nullptr;
    HIMAGELIST images = nullptr;
    std::unordered_map<uintptr_t, std::unique_ptr<Node>> live;
    Node* first_root = nullptr;
    Node* last_root = nullptr;
    Node* sel = nullptr;
    int top = 0;  // the first visible row
    int left = 0;  // the horizontal scroll position: pixels of the rows hidden left of the client
    int font_generation = 0;  // counts font changes
    int indent = kDefaultIndent, fixed_height = 0;
    COLORREF bk = CLR_NONE, fg = CLR_NONE;
    bool sorting = false;
    // WM_SETREDRAW: while false, changes do not invalidate the control (a caller filling a branch
    // pays for one repaint at the end, when redrawing is turned on again).
    bool redraw = true;
    bool roots_sorted = true;  // kids_sorted of the roots
    mutable HFONT metrics_font = nullptr;
    mutable int metrics_height = 0;
    mutable bool metrics_known = false;
    void invalidate() const {
        if (redraw) InvalidateRect(hwnd, nullptr, TRUE);
    }
    // Only the rows a change can show differently: a row (an image, a button, a claim), or a row and
    // every row below it down to the last (an insertion moves them down and changes the lines above
    // it; the empty client below the rows stays empty). A row out of the row index's reach, or an
    // index to be made again, invalidates it all.
    void invalidate_rows(const Node* n, bool and_below) {
        if (!redraw) return;
        if (!row_index_ok) return invalidate();
        const int r = row_of(row_index, n);
        if (r < 0) return invalidate();
        const int h = row_height();
        const int end = and_below ? static_cast<int>(row_index.size()) : r + 1;
        RECT rc;
        GetClientRect(hwnd, &rc);
        const RECT part{0, std::max(0, (r - top) * h), rc.right, std::min(static_cast<int>(rc.bottom), (end - top) * h)};
        if (part.bottom <= part.top) return;
        InvalidateRect(hwnd, &part, TRUE);
    }
    // n has just become a row after its previous sibling: of the rows from that sibling's down to
    // n's, only the column of the lines joining them shows differently (the sibling's line now goes
    // on down from the middle of its row, or from under its button, and so do those of its shown
    // descendants).
    void invalidate_line_down_to(const Node* n) {
        if (!redraw) return;
        if (!row_index_ok) return invalidate();
        const int from = row_of(row_index, n->prev), to = row_of(row_index, n);
        if (from < 0 || to < 0) return invalidate();
        const int level = row_index[static_cast<size_t>(to)].level;
        const int h = row_height(), cx = level_x(level) - indent / 2 - 2;
        const bool button = (style() & TVS_HASBUTTONS) && (n->prev->first || n->prev->children == 1);
        const int below = (from - top) * h + h / 2 + (button ? kButton / 2 + 1 : 0);
        RECT rc;
        GetClientRect(hwnd, &rc);
        const RECT part{cx, std::max(0, below), cx + 1, std::min(static_cast<int>(rc.bottom), (to - top) * h)};
        if (part.bottom <= part.top || part.right <= 0 || part.left >= rc.right) return;
        InvalidateRect(hwnd, &part, TRUE);
    }
    // Whether the rows of a level are joined by lines.
    bool lines_at(int level) const { return (style() & TVS_HASLINES) && (level > 0 || root_furniture()); }

    DWORD style() const { return held ? held->style : static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)); }
    Node* node(HTREEITEM h) const {
        auto it = live.find(reinterpret_cast<uintptr_t>(h));
        return it == live.end() ? nullptr : it->second.get();
    }
    // A window that is gone has no control state, so the state alone says both that the window
    // lives and that it is still this control's.
    bool alive(HWND self) const { return control_of<TreeView>(self) == this; }

    // --- geometry
    // What the geometry reads of the window and of the image list: the client's size, the style and
    // the images' size. A step that sends no message and calls no callback (it cannot change them)
    // reads them once, through a HeldGeometry for its length.
    struct Geometry {
        RECT client{};
        DWORD style = 0;
        bool has_images = false;  // ImageList_GetIconSize's answer
        int image_cx = 0, image_cy = 0;
    };
    mutable const Geometry* held = nullptr;
    class HeldGeometry {
    public:
        explicit HeldGeometry(const TreeView& t) : tree_(t) {
            if (tree_.held) return;
            GetClientRect(tree_.hwnd, &geometry_.client);
            geometry_.style = tree_.style();
            geometry_.has_images = tree_.image_size(&geometry_.image_cx, &geometry_.image_cy);
            tree_.held = &geometry_;
            owner_ = true;
        }
        ~HeldGeometry() {
            if (owner_) tree_.held = nullptr;
        }
        HeldGeometry(const HeldGeometry&) = delete;
        HeldGeometry& operator=(const HeldGeometry&) = delete;

    private:
        const TreeView& tree_;
        Geometry geometry_;
        bool owner_ = false;
    };
    void client_rect(RECT* rc) const {
        if (held) *rc = held->client;
        else GetClientRect(hwnd, rc);
    }
    // ImageList_GetIconSize of the tree's images (false without any).
    bool image_size(int* cx, int* cy) const {
        if (held) {
            *cx = held->image_cx;
            *cy = held->image_cy;
            return held->has_images;
        }
        return images && ImageList_GetIconSize(images, cx, cy);
    }
    int image_w() const {
        int cx = 0, cy = 0;
        return image_size(&cx, &cy) ? cx : 0;
    }
    int row_height() const {
        if (fixed_height > 0) return fixed_height;
        int cx = 0, cy = 0;
        image_size(&cx, &cy);
        // The font's height is asked of the font once (a font's metrics do not change).
        if (!metrics_known || metrics_font != font) {
            metrics_height = static_cast<int>(font_metrics(hwnd, font).tmHeight);
            metrics_font = font;
            metrics_known = true;
        }
        return std::max(metrics_height, cy) + 2;
    }
    bool root_furniture() const {
        const DWORD s = style();
        return (s & TVS_LINESATROOT) && (s & (TVS_HASLINES | TVS_HASBUTTONS));
    }
    // The left edge of a level's image (its button and lines sit in the indent before it).
    // Client coordinates: the rows shifted left by the horizontal scroll position.
    int level_x(int level) const { return indent * (level + (root_furniture() ? 1 : 0)) + 2 - left; }
    int page() const {
        RECT rc;
        client_rect(&rc);
        return std::max(1, static_cast<int>(rc.bottom) / row_height());
    }

    // The visible rows, in order (children of expanded items only, never an item being deleted),
    // kept between changes and spliced by them: an expansion inserts the rows it shows after the
    // item's row, a collapse takes out its descendants' rows, an insertion adds the new item's row and
    // a deletion takes out the doomed subtree's rows in one piece when it begins. Painting, scrolling
    // and hit tests read it as it is. It is made again from the tree (once, at its next use) only after
    // a sort of the roots, or where a splice cannot place its rows.
    mutable std::vector<Row> row_index;
    mutable bool row_index_ok = false;
    void rows_changed() {
        row_index_ok = false;
        forget_widths();
    }
    // Appends the rows of the items on `stack` (pushed last first) and of their visible descendants.
    static void append_rows(std::vector<Row> stack, std::vector<Row>& out) {
        while (!stack.empty()) {
            Row r = stack.back();
            stack.pop_back();
            out.push_back(r);
            if (r.node->state & TVIS_EXPANDED)
                for (Node* c = r.node->last; c; c = c->prev)
                    if (!c->dying) stack.push_back({c, r.level + 1});
        }
    }
    const std::vector<Row>& rows() const {
        if (row_index_ok) return row_index;
        row_index.clear();
        std::vector<Row> roots;
        for (Node* n = last_root; n; n = n->prev)
            if (!n->dying) roots.push_back({n, 0});
        append_rows(std::move(roots), row_index);
        for (size_t i = 0; i < row_index.size(); ++i) row_index[i].node->row = static_cast<uint32_t>(i);
        row_index_ok = true;
        return row_index;
    }
    // Whether n is a row: every ancestor expanded, and neither n nor an ancestor being deleted.
    static bool is_row(const Node* n) {
        if (n->dying) return false;
        for (const Node* a = n->parent; a; a = a->parent)
            if (!(a->state & TVIS_EXPANDED) || a->dying) return false;
        return true;
    }
    // Whether n's children are rows: n expanded, and n itself a row.
    static bool visible_children(const Node* n) { return (n->state & TVIS_EXPANDED) && is_row(n); }
    // The number of rows of the subtree whose top is row r (r's own included).
    static size_t span(const std::vector<Row>& rs, size_t r) {
        size_t j = r + 1;
        while (j < rs.size() && rs[j].level > rs[r].level) ++j;
        return j - r;
    }
    // Where n stands in rs, or -1: its remembered place if that still holds, else the place its
    // parent or its previous sibling implies, else a search.
    int row_of(const std::vector<Row>& rs, const Node* n) const {
        if (!is_row(n)) return -1;
        auto holds = [&](const Node* m, size_t i) { return i < rs.size() && rs[i].node == m; };
        if (holds(n, n->row)) return static_cast<int>(n->row);
        size_t guess = rs.size();
        if (!n->prev) {
            if (!n->parent) guess = 0;
            else if (const int p = row_of(rs, n->parent); p >= 0) guess = static_cast<size_t>(p) + 1;
        } else if (holds(n->prev, n->prev->row)) {
            guess = n->prev->row + span(rs, n->prev->row);
        }
        if (!holds(n, guess))
            for (guess = 0; guess < rs.size() && rs[guess].node != n; ++guess) {
            }
        if (guess >= rs.size()) return -1;
        n->row = static_cast<uint32_t>(guess);
        return static_cast<int>(guess);
    }
    static int level_of(const Node* n) {
        int level = 0;
        for (const Node* a = n->parent; a; a = a->parent) ++level;
        return level;
    }
    // Puts `fresh` into the index at `at`, remembering each item's place.
    void splice_in(size_t at, const std::vector<Row>& fresh) {
        row_index.insert(row_index.begin() + static_cast<std::ptrdiff_t>(at), fresh.begin(), fresh.end());
        for (size_t i = 0; i < fresh.size(); ++i) fresh[i].node->row = static_cast<uint32_t>(at + i);
    }
    // n (linked into the tree) has just become a row, with its visible subtree.
    void rows_added(Node* n) {
        if (!row_index_ok || !is_row(n)) return;
        size_t at = 0;
        if (!n->next && !n->parent) {
            at = row_index.size();
        } else if (n->prev) {
            const int r = row_of(row_index, n->prev);
            if (r < 0) return rows_changed();
            at = static_cast<size_t>(r) + span(row_index, static_cast<size_t>(r));
        } else if (n->parent) {
            const int r = row_of(row_index, n->parent);
            if (r < 0) return rows_changed();
            at = static_cast<size_t>(r) + 1;
        }
        if (!(n->state & TVIS_EXPANDED) || !n->first) {  // its own row only (as append_rows makes it)
            row_index.insert(row_index.begin() + static_cast<std::ptrdiff_t>(at), Row{n, level_of(n)});
            n->row = static_cast<uint32_t>(at);
            return;
        }
        std::vector<Row> fresh;
        append_rows({{n, level_of(n)}}, fresh);
        splice_in(at, fresh);
    }
    // n and its visible subtree are about to stop being rows.
    void rows_removed(const Node* n) {
        forget_widths();
        if (!row_index_ok || !is_row(n)) return;
        const int r = row_of(row_index, n);
        if (r < 0) return rows_changed();
        const auto from = row_index.begin() + r;
        row_index.erase(from, from + static_cast<std::ptrdiff_t>(span(row_index, static_cast<size_t>(r))));
    }
    // n has just been expanded: its children's rows follow its own.
    void children_shown(Node* n) {
        if (!row_index_ok || !visible_children(n)) return;
        const int r = row_of(row_index, n);
        if (r < 0) return rows_changed();
        const size_t at = static_cast<size_t>(r) + 1;
        const int level = row_index[static_cast<size_t>(r)].level + 1;
        // Children none of which is expanded (the usual case) are the rows themselves, in order:
        // one walk over them, each remembering its place as it goes, since a long branch's items
        // lie far apart in memory and every further walk over them costs its misses again. They
        // go on the index's end (whose room a collapse left) and are turned into place.
        const size_t old_size = row_index.size();
        bool flat = true;
        for (Node* c = n->first; c && flat; c = c->next) {
            if (c->dying) continue;
            flat = !(c->state & TVIS_EXPANDED);
            c->row = static_cast<uint32_t>(at + row_index.size() - old_size);
            row_index.push_back({c, level});
        }
        const auto place = row_index.begin() + static_cast<std::ptrdiff_t>(at);
        if (flat) {
            std::rotate(place, row_index.begin() + static_cast<std::ptrdiff_t>(old_size), row_index.end());
            return;
        }
        row_index.resize(old_size);
        std::vector<Row> stack, fresh;
        for (Node* c = n->last; c; c = c->prev)
            if (!c->dying) stack.push_back({c, level});
        append_rows(std::move(stack), fresh);
        splice_in(at, fresh);
    }
    // n is about to be collapsed: its descendants' rows go.
    void children_hidden(const Node* n) {
        forget_widths();
        if (!row_index_ok || !visible_children(n)) return;
        const int r = row_of(row_index, n);
        if (r < 0) return rows_changed();
        const auto from = row_index.begin() + r + 1;
        row_index.erase(from, from + static_cast<std::ptrdiff_t>(span(row_index, static_cast<size_t>(r)) - 1));
    }
    void clamp_top() {
        const int n = static_cast<int>(rows().size());
        top = std::max(0, std::min(top, n - page()));
    }

    // --- horizontal extent (none with TVS_NOHSCROLL: the rows are cut at the right edge)
    bool scrolls_across() const { return !(style() & TVS_NOHSCROLL); }
    int client_width() const {
        RECT rc;
        client_rect(&rc);
        return std::max(1, static_cast<int>(rc.right));
    }
    // The width of the rows unscrolled: the right edge of the widest label shown since rows last went
    // (a collapse, a deletion, a new text, font, indent or image list), the rows now in the client
    // included. Rows are measured as they come into view, as the platform's tree does, so a long
    // branch costs no measuring of rows never shown. A callback row counts with the text its last
    // paint obtained (measuring asks no callback).
    mutable int widest = 0;
    void forget_widths() { widest = 0; }
    // The width of the label's text (its own, or what the last paint obtained from a callback),
    // measured once per text and font: on `dc` (the tree's font selected) when given, else on a DC of
    // its own.
    int label_width(HDC dc, const Node* n) const {
        if (n->measured_in != font_generation) {
            const std::string& t = n->text_cb ? n->shown : n->text;
            if (dc) {
                SIZE sz{};
                GetTextExtentPoint32(dc, t.data(), static_cast<int>(t.size()), &sz);
                n->text_width = static_cast<int>(sz.cx);
            } else {
                n->text_width = text_extent(hwnd, font, t);
            }
            n->measured_in = font_generation;
        }
        return n->text_width;
    }
    int content_width() const {
        if (!scrolls_across()) return 0;
        const std::vector<Row>& rs = rows();
        // A row's right edge unscrolled: level_x's indent and the label after its image.
        const int furniture = root_furniture() ? 1 : 0, image = image_w();
        const int label_left = 2 + (image ? image + kLabelPad : 0);
        // A DC only when a row comes into view unmeasured.
        HDC dc = nullptr;
        HGDIOBJ old = nullptr;
        const int end = std::min(static_cast<int>(rs.size()), top + page() + 1);
        for (int r = std::max(0, top); r < end; ++r) {
            const Row& row = rs[static_cast<size_t>(r)];
            if (!dc && row.node->measured_in != font_generation) {
                dc = GetDC(hwnd);
                old = SelectObject(dc, font_or_default(font));
            }
            const int right = indent * (row.level + furniture) + label_left + label_width(dc, row.node) + 2 * kLabelPad;
            widest = std::max(widest, right);
        }
        if (dc) {
            SelectObject(dc, old);
            ReleaseDC(hwnd, dc);
        }
        return widest;
    }
    void clamp_left(int content) { left = std::max(0, std::min(left, content - client_width())); }
    // Both bars as the rows stand: each shown or hidden changes the other's page, so twice. Rows
    // scrolled by the clamping are shown anew (a bar shown or hidden repaints the client anyway).
    void sync_bars() {
        const int content = content_width();
        const int was_top = top, was_left = left;
        const DWORD bar_bits = WS_HSCROLL | WS_VSCROLL;
        const DWORD was_bars = style() & bar_bits;
        RECT was_client;
        GetClientRect(hwnd, &was_client);
        // What was to be painted before, when a bar is to come or go (as sync_scroll_bar decides):
        // that repaints the whole window.
        const bool v_due = ((was_bars & WS_VSCROLL) != 0) != (static_cast<int>(rows().size()) > page());
        const bool h_due = scrolls_across() && ((was_bars & WS_HSCROLL) != 0) != (content > client_width());
        HRGN due = nullptr;
        if (v_due || h_due) {
            due = CreateRectRgn(0, 0, 0, 0);
            GetUpdateRgn(hwnd, due, FALSE);
        }
        for (int pass = 0; pass < 2; ++pass) {
            clamp_top();
            sync_scroll_bar(hwnd, SB_VERT, static_cast<int>(rows().size()), page(), top);
            if (!scrolls_across()) break;
            clamp_left(content);
            sync_scroll_bar(hwnd, SB_HORZ, content, client_width(), left);
        }
        if (top != was_top || left != was_left) {
            invalidate();
        } else if (due && (style() & bar_bits) != was_bars && redraw) {
            // The rows stay where they were and nothing of theirs depends on the client's size: only
            // what was due, and the client a bar gave back, are painted.
            RECT now;
            GetClientRect(hwnd, &now);
            HRGN uncovered = CreateRectRgnIndirect(&now);
            HRGN before = CreateRectRgnIndirect(&was_client);
            CombineRgn(uncovered, uncovered, before, RGN_DIFF);
            CombineRgn(due, due, uncovered, RGN_OR);
            ValidateRect(hwnd, nullptr);
            InvalidateRgn(hwnd, due, TRUE);
            DeleteObject(uncovered);
            DeleteObject(before);
        }
        if (due) DeleteObject(due);
    }
    // Scrolls across so that a row is in the client from its button to its label's end (from its
    // button where it cannot all be): `start` and the label in client coordinates.
    void bring_across(int start, const RECT& label) {
        if (!scrolls_across()) return;
        const int was = left, width = client_width();
        if (label.right > width) left += static_cast<int>(label.right) - width;
        if (start - (left - was) < 0) left = was + start;
        clamp_left(content_width());
        if (left != was) invalidate();
    }

    // --- callbacks (the buffer rule as the list view's)
    void ask(Node* n, UINT what, NMTVDISPINFOA* di, char* buffer) {
        di->item.mask = what;
        di->item.hItem = n->handle();
        di->item.state = n->state;
        di->item.lParam = n->param;
        di->item.pszText = buffer;
        di->item.cchTextMax = TV_DISPINFO_TEXT;
        send_notify(hwnd, &di->hdr, TVN_GETDISPINFOA);
    }
    std::string text(Node* n, bool remember) {
        if (!n->text_cb) return n->text;
        char buffer[TV_DISPINFO_TEXT];
        std::memset(buffer, 0, sizeof buffer);
        NMTVDISPINFOA di{};
        const uintptr_t id = n->id;
        HWND self = hwnd;
        ask(n, TVIF_TEXT, &di, buffer);
        if (!alive(self) || !live.count(id)) return {};
        std::string got;
        if (di.item.pszText == buffer) got = callback_text(buffer, sizeof buffer);
        else if (di.item.pszText && di.item.pszText != LPSTR_TEXTCALLBACK)
            got = callback_text(di.item.pszText, strnlen(di.item.pszText, TV_DISPINFO_TEXT - 1) + 1);
        if (di.item.mask & TVIF_DI_SETITEM) {
            n->text_cb = false;
            n->text = got;
            n->measured_in = -1;  // the label's text is its own now
        }
        if (remember) {
            if (n->shown != got) {
                n->measured_in = -1;
                forget_widths();
            }
            n->shown = got;
            n->painted = true;
        }
        return got;
    }
    int image(Node* n, bool selected) {
        const bool cb = selected ? n->sel_image_cb : n->image_cb;
        if (!cb) return selected ? n->sel_image : n->image;
        NMTVDISPINFOA di{};
        const uintptr_t id = n->id;
        HWND self = hwnd;
        ask(n, selected ? TVIF_SELECTEDIMAGE : TVIF_IMAGE, &di, nullptr);
        if (!alive(self) || !live.count(id)) return -1;
        const int got = selected ? di.item.iSelectedImage : di.item.iImage;
        if (di.item.mask & TVIF_DI_SETITEM) {
            (selected ? n->sel_image_cb : n->image_cb) = false;
            (selected ? n->sel_image : n->image) = got;
        }
        return got;
    }
    bool has_children(Node* n) {
        if (n->first || n->children == 1) return true;
        if (n->children != I_CHILDRENCALLBACK) return false;
        NMTVDISPINFOA di{};
        const uintptr_t id = n->id;
        HWND self = hwnd;
        ask(n, TVIF_CHILDREN, &di, nullptr);
        if (!alive(self) || !live.count(id)) return false;
        if (di.item.mask & TVIF_DI_SETITEM) n->children = di.item.cChildren ? 1 : 0;
        return di.item.cChildren != 0;
    }
    // Without asking: for painting buttons of callback items only the real children and a claim count.
    bool claims_children(const Node* n) const { return n->first || n->children != 0; }

    // --- notifications
    static void fill(TVITEMA* it, const Node* n) {
        it->mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
        it->stateMask = 0xFFFF;
        if (!n) return;
        it->hItem = n->handle();
        it->state = n->state;
        it->lParam = n->param;
    }

    // Moves the selection to `to` (NULL: nothing). TVN_SELCHANGING may refuse unless forced; false
    // when refused or when the control went away.
    bool change_selection(Node* to, UINT action, bool forced) {
        if (to == sel) return true;
        HWND self = hwnd;
        const uintptr_t to_id = to ? to->id : 0;
        NMTREEVIEWA nm{};
        nm.action = action;
        fill(&nm.itemOld, sel);
        fill(&nm.itemNew, to);
        const LRESULT refused = send_notify(self, &nm.hdr, TVN_SELCHANGINGA);
        if (!alive(self)) return false;
        if (refused && !forced) return false;
        if (to_id && !live.count(to_id)) return false;  // the handler deleted the target
        if (sel) sel->state &= ~TVIS_SELECTED;
        Node* old = sel;
        sel = to;
        if (sel) sel->state |= TVIS_SELECTED;
        invalidate();
        NMTREEVIEWA done{};
        done.action = action;
        fill(&done.itemOld, old);
        fill(&done.itemNew, to);
        send_notify(self, &done.hdr, TVN_SELCHANGEDA);
        return alive(self);
    }

    bool inside(const Node* n, const Node* ancestor) const {
        for (; n; n = n->parent)
            if (n == ancestor) return true;
        return false;
    }

    // TVM_EXPAND and the user's expansion. The notifications go for the user always, for the
    // message only until the item was once expanded.
    LRESULT expand(Node* n, UINT code, bool user) {
        if (!n) return FALSE;
        HWND self = hwnd;
        const uintptr_t id = n->id;
        UINT action = code & TVE_TOGGLE;
        if (action == TVE_TOGGLE) action = (n->state & TVIS_EXPANDED) ? TVE_COLLAPSE : TVE_EXPAND;
        if (action == TVE_EXPAND && (n->state & TVIS_EXPANDED)) return TRUE;
        if (action == TVE_COLLAPSE && !(n->state & TVIS_EXPANDED) && !(code & TVE_COLLAPSERESET)) return TRUE;
        if (action == 0 || !has_children(n)) return FALSE;
        if (!alive(self) || !live.count(id)) return FALSE;
        const bool notify = user || !(n->state & TVIS_EXPANDEDONCE);
        if (notify) {
            NMTREEVIEWA nm{};
            nm.action = action;
            fill(&nm.itemNew, n);
            const LRESULT prevented = send_notify(self, &nm.hdr, TVN_ITEMEXPANDINGA);
            if (!alive(self) || !live.count(id) || prevented) return FALSE;
        }
        if (action == TVE_COLLAPSE && sel && sel != n && inside(sel, n)) {
            change_selection(n, TVC_UNKNOWN, false);
            if (!alive(self) || !live.count(id)) return FALSE;
        }
        if (action == TVE_EXPAND) {
            n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
            children_shown(n);
        } else {
            children_hidden(n);
            n->state &= ~TVIS_EXPANDED;
        }
        if (action == TVE_COLLAPSE && (code & TVE_COLLAPSERESET)) {
            while (n->first && live.count(id)) remove_subtree(n->first);
            if (!alive(self) || !live.count(id)) return TRUE;
            n->state &= ~TVIS_EXPANDEDONCE;
        }
        clamp_top();
        invalidate();
        if (notify) {
            NMTREEVIEWA nm{};
            nm.action = action;
            fill(&nm.itemNew, n);
            send_notify(self, &nm.hdr, TVN_ITEMEXPANDEDA);
        }
        return TRUE;
    }

    // Expands the ancestors (TVM_EXPAND's rules) and scrolls the item into view.
    void ensure_visible(Node* n) {
        HWND self = hwnd;
        const uintptr_t id = n->id;
        bool folded = false;  // an ancestor to expand (most calls find every one expanded already)
        for (const Node* p = n->parent; p && !folded; p = p->parent) folded = !(p->state & TVIS_EXPANDED);
        if (folded) {
            std::vector<uintptr_t> up;
            for (Node* p = n->parent; p; p = p->parent) up.push_back(p->id);
            for (auto it = up.rbegin(); it != up.rend(); ++it) {
                Node* p = live.count(*it) ? live[*it].get() : nullptr;
                if (p && !(p->state & TVIS_EXPANDED)) expand(p, TVE_EXPAND, false);
                if (!alive(self) || !live.count(id)) return;
            }
        }
        const HeldGeometry geometry(*this);  // from here on nothing is sent nor asked
        const int r = row_of(rows(), n);
        if (r < 0) return;
        const int was_top = top, was_widest = widest;
        if (r < top) top = r;
        else if (r >= top + page()) top = r - page() + 1;
        clamp_top();
        const int level = rows()[static_cast<size_t>(r)].level;
        const RECT label = label_rect(n, r, level, false);
        widest = std::max(widest, static_cast<int>(label.right) + left);
        // Painted again when the rows moved or the content widened (its bar changes); an item
        // already in view changes nothing on the screen.
        if (top != was_top || widest != was_widest) invalidate();
        bring_across(std::max(-left, level_x(level) - 2 - indent), label);
    }

    bool select(Node* to, UINT action) {
        HWND self = hwnd;
        if (to) {
            const uintptr_t id = to->id;
            ensure_visible(to);
            if (!alive(self) || !live.count(id)) return false;
        }
        return change_selection(to, action, false);
    }

    // --- insertion and deletion
    // Links n into the tree (after NULL: first) without touching the row index.
    void attach(Node* n, Node* parent, Node* after) {
        n->parent = parent;
        Node*& head = parent ? parent->first : first_root;
        Node*& tail = parent ? parent->last : last_root;
        n->prev = after;
        n->next = after ? after->next : head;
        if (n->next) n->next->prev = n;
        else tail = n;
        if (after) after->next = n;
        else head = n;
        auto in_order = [](const Node* a, const Node* b) {
            return !a->text_cb && !b->text_cb && compare_no_case(a->text, b->text) <= 0;
        };
        if (n->text_cb || (n->prev && !in_order(n->prev, n)) || (n->next && !in_order(n, n->next)))
            (parent ? parent->kids_sorted : roots_sorted) = false;
    }
    void detach(Node* n) {
        Node*& head = n->parent ? n->parent->first : first_root;
        Node*& tail = n->parent ? n->parent->last : last_root;
        if (n->prev) n->prev->next = n->next;
        else head = n->next;
        if (n->next) n->next->prev = n->prev;
        else tail = n->prev;
    }

    LRESULT insert(const TVINSERTSTRUCTA* is) {
        if (!is || sorting) return 0;
        Node* parent = nullptr;
        if (is->hParent && is->hParent != TVI_ROOT) {
            parent = node(is->hParent);
            if (!parent || parent->dying) return 0;
        }
        Node* tail = parent ? parent->last : last_root;
        auto fresh = std::make_unique<Node>();
        Node* n = fresh.get();
        const TVITEMA& it = is->item;
        if (it.mask & TVIF_TEXT) {
            if (it.pszText == LPSTR_TEXTCALLBACK) n->text_cb = true;
            else if (it.pszText) n->text = it.pszText;
        }
        if (it.mask & TVIF_IMAGE) {
            n->image = it.iImage;
            n->image_cb = it.iImage == I_IMAGECALLBACK;
        }
        if (it.mask & TVIF_SELECTEDIMAGE) {
            n->sel_image = it.iSelectedImage;
            n->sel_image_cb = it.iSelectedImage == I_IMAGECALLBACK;
        }
        if (it.mask & TVIF_PARAM) n->param = it.lParam;
        if (it.mask & TVIF_CHILDREN) n->children = it.cChildren == I_CHILDRENCALLBACK ? I_CHILDRENCALLBACK : (it.cChildren ? 1 : 0);
        // Inserting never selects: the selected bit is the selection's own.
        if (it.mask & TVIF_STATE) n->state = it.state & it.stateMask & ~static_cast<UINT>(TVIS_SELECTED);
        Node* after = nullptr;
        HWND self = hwnd;
        if (is->hInsertAfter == TVI_FIRST) {
            after = nullptr;
        } else if (is->hInsertAfter == TVI_SORT) {
            const std::string key = n->text_cb ? std::string() : n->text;
            sorting = true;  // callbacks asked for the siblings' texts may not change the tree
            after = nullptr;
            Node* last = parent ? parent->last : last_root;
            if (!n->text_cb && last && (parent ? parent->kids_sorted : roots_sorted) &&
                compare_no_case(last->text, key) <= 0) {
                after = last;  // in order: every sibling sorts before the new one
            } else {
                for (Node* c = parent ? parent->first : first_root; c; c = c->next) {
                    if (c->text_cb) {
                        const std::string t = text(c, false);
                        if (!alive(self)) return 0;
                        if (compare_no_case(t, key) > 0) break;
                    } else if (compare_no_case(c->text, key) > 0) {
                        break;
                    }
                    after = c;
                }
            }
            sorting = false;
        } else if (is->hInsertAfter == TVI_LAST || !is->hInsertAfter) {
            after = tail;
        } else {
            after = node(is->hInsertAfter);
            if (!after || after->parent != parent) return 0;
        }
        n->id = g_next_handle.fetch_add(1);
        live.emplace(n->id, std::move(fresh));
        attach(n, parent, after);
        rows_added(n);
        // What the new item changes on screen: as a row, its own and those below it, and above it
        // its previous sibling's line down to it (or its parent's row: its button); hidden below a
        // shown parent, that parent's button when it is the first child; else nothing shown.
        if (is_row(n) && n->prev) {
            if (lines_at(level_of(n))) invalidate_line_down_to(n);
            invalidate_rows(n, true);
        } else if (is_row(n)) {
            invalidate_rows(n->parent ? n->parent : n, true);
        } else if (parent && !n->prev && !n->next && is_row(parent)) {
            invalidate_rows(parent, false);
        }
        return reinterpret_cast<LRESULT>(n->handle());
    }

    // Sends TVN_DELETEITEM for n's subtree, children first, and frees each item after its
    // notification. Handlers may delete or select other items meanwhile. The subtree stops being
    // rows as the deletion begins.
    void remove_subtree(Node* n) {
        if (n->dying) return;
        rows_removed(n);
        remove_items(n);
    }
    // True when it ran to its end: the control and n were alive after n's notification, and nothing
    // but the freeing came after it, so n's parent (which would have gone with its child n) is alive
    // too and the caller need not ask again.
    bool remove_items(Node* n) {
        if (n->dying) return false;
        n->dying = true;
        HWND self = hwnd;
        const uintptr_t id = n->id;
        while (n->first) {
            Node* c = n->first;
            if (c->dying) {  // already on its way out further up the stack: skip past it
                break;
            }
            if (!remove_items(c) && (!alive(self) || !live.count(id))) return false;
        }
        NMTREEVIEWA nm{};
        fill(&nm.itemOld, n);
        send_notify(self, &nm.hdr, TVN_DELETEITEMA);
        if (!alive(self) || !live.count(id)) return false;
        // Children a handler added under the doomed item go with it, silently.
        while (n->first) {
            Node* c = n->first;
            detach(c);
            drop(c);
        }
        detach(n);
        drop(n);
        return true;
    }
    void drop(Node* n) {
        while (n->first) {
            Node* c = n->first;
            detach(c);
            drop(c);
        }
        if (sel == n) sel = nullptr;
        live.erase(n->id);
    }

    LRESULT remove(HTREEITEM h) {
        if (sorting) return FALSE;
        HWND self = hwnd;
        if (!h || h == TVI_ROOT) {
            if (sel) change_selection(nullptr, TVC_UNKNOWN, true);
            if (!alive(self)) return TRUE;
            while (first_root && !first_root->dying) {
                remove_subtree(first_root);
                if (!alive(self)) return TRUE;
            }
            top = 0;
            invalidate();
            return TRUE;
        }
        Node* n = node(h);
        if (!n) return FALSE;
        if (n->dying) return TRUE;
        const uintptr_t id = n->id;
        if (sel && inside(sel, n)) {
            Node* to = n->next ? n->next : n->prev ? n->prev : n->parent;
            change_selection(to, TVC_UNKNOWN, true);
            if (!alive(self)) return TRUE;
            if (!live.count(id)) return TRUE;
        }
        remove_subtree(n);
        if (!alive(self)) return TRUE;
        clamp_top();
        invalidate();
        return TRUE;
    }

    // --- sorting
    bool sort_children(Node* parent, PFNTVCOMPARE cmp, LPARAM extra, bool recurse) {
        if (sorting) return false;
        HWND self = hwnd;
        std::vector<Node*> kids;
        for (Node* c = parent ? parent->first : first_root; c; c = c->next) kids.push_back(c);
        std::vector<std::string> keys;
        if (!cmp) {
            sorting = true;
            for (Node* c : kids) {
                keys.push_back(text(c, false));
                if (!alive(self)) return false;
            }
            sorting = false;
        }
        sorting = true;
        std::vector<LPARAM> params;
        for (Node* c : kids) params.push_back(c->param);
        const std::vector<size_t> order = merge_sort_order(kids.size(), [&](size_t a, size_t b) {
            return cmp ? cmp(params[a], params[b], extra) < 0 : compare_no_case(keys[a], keys[b]) < 0;
        });
        if (!alive(self)) return false;
        sorting = false;
        // The children's rows go out and come back in their new order (the roots': made again).
        if (!parent) rows_changed();
        else children_hidden(parent);
        Node* after = nullptr;
        for (size_t i : order) {
            detach(kids[i]);
            attach(kids[i], parent, after);
            after = kids[i];
        }
        if (parent) children_shown(parent);
        if (recurse)
            for (Node* c : kids)
                if (c->first && !sort_children(c, cmp, extra, true)) return false;
        invalidate();
        return true;
    }

    // --- hit testing and rectangles
    // The label's rectangle of a visible row (row index r, level l).
    RECT label_rect(Node* n, int r, int level, bool ask_text) {
        return label_rect(r, level, ask_text ? text_extent(hwnd, font, text(n, false)) : label_width(nullptr, n));
    }
    // The same for a text of a known width.
    RECT label_rect(int r, int level, int text_width) const {
        const int h = row_height();
        const int x = level_x(level) + (image_w() ? image_w() + kLabelPad : 0);
        const int y = (r - top) * h;
        return RECT{x, y, x + text_width + 2 * kLabelPad, y + h};
    }
    Node* hit(POINT p, UINT* flags) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        *flags = 0;
        if (p.y < 0) *flags |= TVHT_ABOVE;
        if (p.y >= rc.bottom) *flags |= TVHT_BELOW;
        if (p.x < 0) *flags |= TVHT_TOLEFT;
        if (p.x >= rc.right) *flags |= TVHT_TORIGHT;
        if (*flags) return nullptr;
        const std::vector<Row>& rs = rows();
        const int r = top + p.y / row_height();
        if (r >= static_cast<int>(rs.size())) {
            *flags = TVHT_NOWHERE;
            return nullptr;
        }
        Node* n = rs[static_cast<size_t>(r)].node;
        const int level = rs[static_cast<size_t>(r)].level;
        const int x0 = level_x(level);
        const uintptr_t hit_id = n->id;
        const HWND self = hwnd;
        const RECT label = label_rect(n, r, level, true);  // may ask a callback, which may delete
        if (!alive(self) || !live.count(hit_id)) {
            *flags = TVHT_NOWHERE;
            return nullptr;
        }
        if (p.x < x0) {
            bool button = (style() & TVS_HASBUTTONS) && (level > 0 || root_furniture()) && claims_children(n);
            if (button && !n->first && n->children == I_CHILDRENCALLBACK) {
                button = has_children(n);  // the painted button's answer
                if (!alive(self) || !live.count(hit_id)) {
                    *flags = TVHT_NOWHERE;
                    return nullptr;
                }
            }
            const int cx = x0 - indent / 2 - 2;
            *flags = button && p.x >= cx - kButton / 2 - 1 && p.x <= cx + kButton / 2 + 1 ? TVHT_ONITEMBUTTON
                                                                                          : TVHT_ONITEMINDENT;
        } else if (p.x < label.left) {
            *flags = TVHT_ONITEMICON;
        } else if (p.x < label.right) {
            *flags = TVHT_ONITEMLABEL;
        } else {
            *flags = TVHT_ONITEMRIGHT;
        }
        return n;
    }

    // --- painting
    void paint() {
        sync_bars();  // the bars first
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (!dc) return;
        HWND self = hwnd;
        RECT rc;
        GetClientRect(hwnd, &rc);
        HGDIOBJ old_font = SelectObject(dc, font_or_default(font));
        SetBkMode(dc, TRANSPARENT);
        const int h = row_height();
        const bool focused = GetFocus() == hwnd;
        const bool disabled = (style() & WS_DISABLED) != 0;
        const std::vector<Row>& all = rows();
        HPEN line_pen = CreatePen(PS_DOT, 1, GetSysColor(COLOR_GRAYTEXT));
        HPEN box_pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_GRAYTEXT));
        HPEN sign_pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
        HGDIOBJ old_pen = SelectObject(dc, line_pen);
        const int first = std::min(static_cast<int>(all.size()), top + std::max(0, static_cast<int>(ps.rcPaint.top) / h));
        const int last = std::max(first, std::min(static_cast<int>(all.size()), top + (static_cast<int>(ps.rcPaint.bottom) + h - 1) / h));
        // Only the painted rows, copied: a callback asked while painting may change the tree.
        const std::vector<Row> strip(all.begin() + first, all.begin() + last);
        // What is painted: one rectangle (a part is drawn when it meets it), or a region of several.
        RECT clip_box{};
        const bool one_rect = GetClipBox(dc, &clip_box) == SIMPLEREGION;
        auto shown = [&](const RECT& part) {
            RECT meet;
            return one_rect ? IntersectRect(&meet, &part, &clip_box) != FALSE : RectVisible(dc, &part) != FALSE;
        };
        for (int r = first; r < last; ++r) {
            Node* n = strip[static_cast<size_t>(r - first)].node;
            const uintptr_t id = n->id;
            const int level = strip[static_cast<size_t>(r - first)].level;
            const int y = (r - top) * h, mid = y + h / 2;
            const int x0 = level_x(level);
            const bool furniture = level > 0 || root_furniture();
            // Lines: the item's own elbow, and the ancestors' verticals where they go on below.
            if ((style() & TVS_HASLINES) && furniture) {
                const int cx = x0 - indent / 2 - 2;
                MoveToEx(dc, cx, (n->prev || n->parent) ? y : mid, nullptr);
                LineTo(dc, cx, n->next ? y + h : mid);
                MoveToEx(dc, cx, mid, nullptr);
                LineTo(dc, x0 - 1, mid);
                int lx = cx;
                for (Node* a = n->parent; a && (a->parent || root_furniture()); a = a->parent) {
                    lx -= indent;
                    if (a->next) {
                        MoveToEx(dc, lx, y, nullptr);
                        LineTo(dc, lx, y + h);
                    }
                }
            }
            // A row whose children are a callback's asks whether it has any (its button shows the
            // answer). The button, the image and the label are drawn where they meet what is painted
            // (a row may be painted only in the column of its lines); their callbacks are asked all
            // the same.
            const int bx = x0 - indent / 2 - 2;
            const RECT box{bx - kButton / 2, mid - kButton / 2, bx + kButton / 2 + 1, mid + kButton / 2 + 1};
            bool button = (style() & TVS_HASBUTTONS) && furniture && claims_children(n);
            if (button && !n->first && n->children == I_CHILDRENCALLBACK) {
                button = has_children(n);
                if (!alive(self)) return;
                if (!live.count(id)) continue;
            }
            if (button && shown(box)) {
                const int cx = bx;
                FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
                SelectObject(dc, box_pen);
                MoveToEx(dc, box.left, box.top, nullptr);
                LineTo(dc, box.right - 1, box.top);
                LineTo(dc, box.right - 1, box.bottom - 1);
                LineTo(dc, box.left, box.bottom - 1);
                LineTo(dc, box.left, box.top);
                SelectObject(dc, sign_pen);
                MoveToEx(dc, cx - 2, mid, nullptr);
                LineTo(dc, cx + 3, mid);
                if (!(n->state & TVIS_EXPANDED)) {
                    MoveToEx(dc, cx, mid - 2, nullptr);
                    LineTo(dc, cx, mid + 3);
                }
                SelectObject(dc, line_pen);
            }
            const bool selected = n == sel;
            if (images) {
                const int img = image(n, selected);
                if (!alive(self)) return;  // the handler destroyed us: nothing left to paint on
                if (!live.count(id)) break;
                int cx = 0, cy = 0;
                ImageList_GetIconSize(images, &cx, &cy);
                const RECT picture{x0, y + (h - cy) / 2, x0 + cx, y + (h - cy) / 2 + cy};
                if (img >= 0 && shown(picture)) ImageList_Draw(images, img, dc, picture.left, picture.top, ILD_NORMAL);
            }
            const std::string t = text(n, true);
            if (!alive(self)) return;
            if (!live.count(id)) break;
            // The text just obtained is the label's (its width measured once, on this DC).
            const RECT label = label_rect(r, level, label_width(dc, n));
            if (!shown(label)) continue;
            COLORREF ink = fg == CLR_NONE ? GetSysColor(COLOR_WINDOWTEXT) : fg;
            if (disabled) ink = GetSysColor(COLOR_GRAYTEXT);
            if (selected && (focused || (style() & TVS_SHOWSELALWAYS))) {
                FillRect(dc, &label, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
                if (focused) ink = GetSysColor(COLOR_HIGHLIGHTTEXT);
            }
            SetTextColor(dc, ink);
            RECT tr = label;
            tr.left += kLabelPad;
            DrawText(dc, t.c_str(), static_cast<int>(t.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            if (selected && focused) DrawFocusRect(dc, &label);
        }
        SelectObject(dc, old_pen);
        DeleteObject(line_pen);
        DeleteObject(box_pen);
        DeleteObject(sign_pen);
        SelectObject(dc, old_font);
        EndPaint(hwnd, &ps);
    }

    // --- user input
    void key(WPARAM vk, LPARAM lp) {
        HWND self = hwnd;
        NMTVKEYDOWN kd{};
        kd.wVKey = static_cast<WORD>(vk);
        kd.flags = static_cast<UINT>(HIWORD(lp));
        send_notify(self, &kd.hdr, TVN_KEYDOWN);
        if (!alive(self)) return;
        const std::vector<Row> rs = rows();
        if (rs.empty()) return;
        const int last = static_cast<int>(rs.size()) - 1;
        const int at = sel ? row_of(rs, sel) : -1;
        auto go = [&](int r) { select(rs[static_cast<size_t>(std::clamp(r, 0, last))].node, TVC_BYKEYBOARD); };
        switch (vk) {
            case VK_UP: go(at < 0 ? 0 : at - 1); break;
            case VK_DOWN: go(at < 0 ? 0 : at + 1); break;
            case VK_HOME: go(0); break;
            case VK_END: go(last); break;
            case VK_PRIOR: go(at - (page() - 1)); break;
            case VK_NEXT: go(at + (page() - 1)); break;
            case VK_BACK:
                if (sel && sel->parent) select(sel->parent, TVC_BYKEYBOARD);
                break;
            case VK_LEFT:
                if (!sel) break;
                if (sel->state & TVIS_EXPANDED) expand(sel, TVE_COLLAPSE, true);
                else if (sel->parent) select(sel->parent, TVC_BYKEYBOARD);
                break;
            case VK_RIGHT:
                if (!sel) break;
                if (!(sel->state & TVIS_EXPANDED)) expand(sel, TVE_EXPAND, true);
                else if (sel->first) select(sel->first, TVC_BYKEYBOARD);
                break;
            case VK_ADD:
                if (sel) expand(sel, TVE_EXPAND, true);
                break;
            case VK_SUBTRACT:
                if (sel) expand(sel, TVE_COLLAPSE, true);
                break;
            case VK_MULTIPLY:
                if (sel) expand_all(sel);
                break;
            default: break;
        }
    }
    // Numeric-pad '*': the item and everything below it expanded, each with its notifications.
    void expand_all(Node* n) {
        HWND self = hwnd;
        std::vector<uintptr_t> todo{n->id};
        while (!todo.empty()) {
            const uintptr_t id = todo.back();
            todo.pop_back();
            auto it = live.find(id);
            if (it == live.end()) continue;
            expand(it->second.get(), TVE_EXPAND, true);
            if (!alive(self)) return;
            it = live.find(id);
            if (it == live.end()) continue;
            for (Node* c = it->second->last; c; c = c->prev) todo.push_back(c->id);
        }
    }

    LRESULT item_rect(WPARAM text_only, RECT* r) {
        if (!r) return FALSE;
        HTREEITEM h;
        std::memcpy(&h, r, sizeof h);
        Node* n = node(h);
        if (!n) return FALSE;
        const std::vector<Row>& rs = rows();
        const int at = row_of(rs, n);
        if (at < 0) return FALSE;
        if (text_only) {
            *r = label_rect(n, at, rs[static_cast<size_t>(at)].level, true);
        } else {
            RECT rc;
            GetClientRect(hwnd, &rc);
            const int h2 = row_height();
            *r = RECT{0, (at - top) * h2, rc.right, (at - top + 1) * h2};
        }
        return TRUE;
    }

    LRESULT get_item(TVITEMA* it) {
        if (!it) return FALSE;
        Node* n = node(it->hItem);
        if (!n) return FALSE;
        HWND self = hwnd;
        const uintptr_t id = n->id;
        if (it->mask & TVIF_TEXT) {
            const std::string t = text(n, false);
            if (!alive(self) || !live.count(id)) return FALSE;
            if (it->pszText && it->cchTextMax > 0) copy_text(t, it->pszText, it->cchTextMax);
        }
        if (it->mask & TVIF_IMAGE) {
            it->iImage = image(n, false);
            if (!alive(self) || !live.count(id)) return FALSE;
        }
        if (it->mask & TVIF_SELECTEDIMAGE) {
            it->iSelectedImage = image(n, true);
            if (!alive(self) || !live.count(id)) return FALSE;
        }
        if (it->mask & TVIF_CHILDREN) {
            it->cChildren = has_children(n) ? 1 : 0;
            if (!alive(self) || !live.count(id)) return FALSE;
        }
        if (it->mask & TVIF_PARAM) it->lParam = n->param;
        if (it->mask & TVIF_STATE) it->state = n->state & it->stateMask;
        return TRUE;
    }
    LRESULT set_item(const TVITEMA* it) {
        if (!it || sorting) return FALSE;
        Node* n = node(it->hItem);
        if (!n) return FALSE;
        if (it->mask & TVIF_TEXT) {
            n->text_cb = it->pszText == LPSTR_TEXTCALLBACK;
            n->text = n->text_cb || !it->pszText ? std::string() : std::string(it->pszText);
            (n->parent ? n->parent->kids_sorted : roots_sorted) = false;
            n->painted = false;
            n->measured_in = -1;
            forget_widths();
        }
        if (it->mask & TVIF_IMAGE) {
            n->image = it->iImage;
            n->image_cb = it->iImage == I_IMAGECALLBACK;
        }
        if (it->mask & TVIF_SELECTEDIMAGE) {
            n->sel_image = it->iSelectedImage;
            n->sel_image_cb = it->iSelectedImage == I_IMAGECALLBACK;
        }
        if (it->mask & TVIF_PARAM) n->param = it->lParam;
        if (it->mask & TVIF_CHILDREN)
            n->children = it->cChildren == I_CHILDRENCALLBACK ? I_CHILDRENCALLBACK : (it->cChildren ? 1 : 0);
        if (it->mask & TVIF_STATE) {
            // The selection is changed by TVM_SELECTITEM only.
            const UINT mask = it->stateMask & ~static_cast<UINT>(TVIS_SELECTED);
            const UINT now = (n->state & ~mask) | (it->state & mask);
            const bool was_expanded = (n->state & TVIS_EXPANDED) != 0, expanded = (now & TVIS_EXPANDED) != 0;
            if (was_expanded && !expanded) children_hidden(n);
            n->state = now;
            if (!was_expanded && expanded) children_shown(n);
            clamp_top();
        }
        // Images, data and the children's claim show on the item's own row only (none when it is
        // not a row); a text or a state may move or widen others.
        if (it->mask & (TVIF_TEXT | TVIF_STATE)) invalidate();
        else if (is_row(n)) invalidate_rows(n, false);
        return TRUE;
    }

    LRESULT next_item(WPARAM code, HTREEITEM h) {
        auto out = [](Node* n) { return reinterpret_cast<LRESULT>(n ? n->handle() : nullptr); };
        if (code == TVGN_ROOT) return out(first_root);
        if (code == TVGN_CARET) return out(sel);
        if (code == TVGN_DROPHILITE) return 0;
        static const std::vector<Row> none;
        const std::vector<Row>& rs = (code == TVGN_FIRSTVISIBLE || code == TVGN_LASTVISIBLE ||
                                      code == TVGN_NEXTVISIBLE || code == TVGN_PREVIOUSVISIBLE)
                                         ? rows()
                                         : none;
        if (code == TVGN_FIRSTVISIBLE) return top < static_cast<int>(rs.size()) ? out(rs[static_cast<size_t>(top)].node) : 0;
        if (code == TVGN_LASTVISIBLE) return rs.empty() ? 0 : out(rs.back().node);
        if (code == TVGN_CHILD && (!h || h == TVI_ROOT)) return out(first_root);
        Node* n = node(h);
        if (!n) return 0;
        switch (code) {
            case TVGN_NEXT: return out(n->next);
            case TVGN_PREVIOUS: return out(n->prev);
            case TVGN_PARENT: return out(n->parent);
            case TVGN_CHILD: return out(n->first);
            case TVGN_NEXTVISIBLE:
            case TVGN_PREVIOUSVISIBLE: {
                const int r = row_of(rs, n);
                if (r < 0) return 0;
                const int to = r + (code == TVGN_NEXTVISIBLE ? 1 : -1);
                return to >= 0 && to < static_cast<int>(rs.size()) ? out(rs[static_cast<size_t>(to)].node) : 0;
            }
            default: return 0;
        }
    }

    void mouse(UINT msg, LPARAM lp) {
        HWND self = hwnd;
        const POINT p = point_of(lp);
        if (msg != WM_RBUTTONDOWN && GetFocus() != hwnd) {
            SetFocus(hwnd);
            if (!alive(self)) return;
        }
        UINT flags = 0;
        Node* n = hit(p, &flags);
        if (!alive(self)) return;
        const uintptr_t id = n ? n->id : 0;
        auto still = [&] { return alive(self) && (!id || live.count(id)); };
        if (msg == WM_LBUTTONDOWN) {
            if (n && (flags & TVHT_ONITEMBUTTON)) {
                expand(n, TVE_TOGGLE, true);
                return;
            }
            send_notify(self, NM_CLICK);
            if (!still() || !n || !(flags & TVHT_ONITEM)) return;
            select(n, TVC_BYMOUSE);
        } else if (msg == WM_LBUTTONDBLCLK) {
            if (n && (flags & TVHT_ONITEMBUTTON)) {
                expand(n, TVE_TOGGLE, true);
                return;
            }
            const LRESULT handled = send_notify(self, NM_DBLCLK);
            if (!still() || handled || !n || !(flags & TVHT_ONITEM)) return;
            expand(n, TVE_TOGGLE, true);
        } else if (msg == WM_RBUTTONUP) {
            if (send_notify(self, NM_RCLICK) || !alive(self)) return;
            POINT sp = p;
            ClientToScreen(hwnd, &sp);
            SendMessage(self, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(self), MAKELPARAM(sp.x, sp.y));
        }
    }

    void scroll(WPARAM wp) {
        const int n = static_cast<int>(rows().size());
        switch (LOWORD(wp)) {
            case SB_LINEUP: --top; break;
            case SB_LINEDOWN: ++top; break;
            case SB_PAGEUP: top -= page(); break;
            case SB_PAGEDOWN: top += page(); break;
            case SB_TOP: top = 0; break;
            case SB_BOTTOM: top = n; break;
            case SB_THUMBPOSITION:
            case SB_THUMBTRACK: top = static_cast<short>(HIWORD(wp)); break;
            default: return;
        }
        clamp_top();
        sync_scroll_bar(hwnd, SB_VERT, static_cast<int>(rows().size()), page(), top);
        invalidate();
    }
    // WM_HSCROLL: by pixels, a line the font's average character, a page the client's width.
    void scroll_across(WPARAM wp) {
        if (!scrolls_across()) return;
        const int content = content_width(), width = client_width();
        const int line = std::max(1, static_cast<int>(font_metrics(hwnd, font).tmAveCharWidth));
        const int was = left;
        switch (LOWORD(wp)) {
            case SB_LINELEFT: left -= line; break;
            case SB_LINERIGHT: left += line; break;
            case SB_PAGELEFT: left -= width; break;
            case SB_PAGERIGHT: left += width; break;
            case SB_LEFT: left = 0; break;
            case SB_RIGHT: left = content; break;
            case SB_THUMBPOSITION:
            case SB_THUMBTRACK: left = static_cast<short>(HIWORD(wp)); break;
            default: return;
        }
        clamp_left(content);
        sync_scroll_bar(hwnd, SB_HORZ, content, width, left);
        if (left != was) invalidate();
    }

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
};

LRESULT TreeView::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case TVM_INSERTITEMA: return insert(reinterpret_cast<const TVINSERTSTRUCTA*>(lp));
        case TVM_DELETEITEM: return remove(reinterpret_cast<HTREEITEM>(lp));
        case TVM_EXPAND: return sorting ? FALSE : expand(node(reinterpret_cast<HTREEITEM>(lp)), static_cast<UINT>(wp), false);
        case TVM_GETITEMRECT: return item_rect(wp, reinterpret_cast<RECT*>(lp));
        case TVM_GETCOUNT: return static_cast<LRESULT>(live.size());
        case TVM_GETVISIBLECOUNT: {
            RECT rc;
            GetClientRect(hwnd, &rc);
            return rc.bottom / row_height();
        }
        case TVM_GETINDENT: return indent;
        case TVM_SETINDENT:
            indent = std::max(static_cast<int>(wp), kButton + 4);
            forget_widths();
            invalidate();
            return 0;
        case TVM_GETIMAGELIST: return wp == TVSIL_NORMAL ? reinterpret_cast<LRESULT>(images) : 0;
        case TVM_SETIMAGELIST: {
            if (wp != TVSIL_NORMAL) return 0;
            HIMAGELIST old = images;
            images = reinterpret_cast<HIMAGELIST>(lp);
            forget_widths();
            invalidate();
            return reinterpret_cast<LRESULT>(old);
        }
        case TVM_GETNEXTITEM: return next_item(wp, reinterpret_cast<HTREEITEM>(lp));
        case TVM_SELECTITEM: {
            if (sorting) return FALSE;
            auto h = reinterpret_cast<HTREEITEM>(lp);
            Node* n = node(h);
            if (h && !n) return FALSE;
            if (wp == TVGN_CARET) return select(n, TVC_UNKNOWN) ? TRUE : FALSE;
            if (wp == TVGN_FIRSTVISIBLE && n) {
                ensure_visible(n);
                const int r = row_of(rows(), n);
                if (r >= 0) top = r;
                clamp_top();
                invalidate();
                return TRUE;
            }
            return wp == TVGN_DROPHILITE ? TRUE : FALSE;
        }
        case TVM_GETITEMA: return get_item(reinterpret_cast<TVITEMA*>(lp));
        case TVM_SETITEMA: return set_item(reinterpret_cast<const TVITEMA*>(lp));
        case TVM_HITTEST: {
            auto* ht = reinterpret_cast<TVHITTESTINFO*>(lp);
            if (!ht) return 0;
            Node* n = hit(ht->pt, &ht->flags);
            ht->hItem = n ? n->handle() : nullptr;
            return reinterpret_cast<LRESULT>(ht->hItem);
        }
        case TVM_SORTCHILDREN: {
            auto h = reinterpret_cast<HTREEITEM>(lp);
            Node* n = (!h || h == TVI_ROOT) ? nullptr : node(h);
            if (h && h != TVI_ROOT && !n) return FALSE;
            return sort_children(n, nullptr, 0, wp != 0) ? TRUE : FALSE;
        }
        case TVM_SORTCHILDRENCB: {
            auto* cb = reinterpret_cast<const TVSORTCB*>(lp);
            if (!cb || !cb->lpfnCompare) return FALSE;
            Node* n = (!cb->hParent || cb->hParent == TVI_ROOT) ? nullptr : node(cb->hParent);
            if (cb->hParent && cb->hParent != TVI_ROOT && !n) return FALSE;
            return sort_children(n, cb->lpfnCompare, cb->lParam, false) ? TRUE : FALSE;
        }
        case TVM_ENSUREVISIBLE: {
            Node* n = node(reinterpret_cast<HTREEITEM>(lp));
            if (!n) return FALSE;
            ensure_visible(n);
            return TRUE;
        }
        case TVM_SETITEMHEIGHT: {
            const int old = row_height();
            fixed_height = static_cast<int>(static_cast<short>(wp)) > 0 ? static_cast<short>(wp) : 0;
            clamp_top();
            invalidate();
            return old;
        }
        case TVM_GETITEMHEIGHT: return row_height();
        case TVM_SETBKCOLOR:
        case TVM_SETTEXTCOLOR: {
            COLORREF& c = msg == TVM_SETBKCOLOR ? bk : fg;
            const COLORREF old = c;
            c = static_cast<COLORREF>(lp) == static_cast<COLORREF>(-1) ? CLR_NONE : static_cast<COLORREF>(lp);
            invalidate();
            return old == CLR_NONE ? -1 : static_cast<LRESULT>(old);
        }
        case TVM_GETBKCOLOR: return bk == CLR_NONE ? -1 : static_cast<LRESULT>(bk);
        case TVM_GETTEXTCOLOR: return fg == CLR_NONE ? -1 : static_cast<LRESULT>(fg);
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONUP: mouse(msg, lp); return 0;
        case WM_RBUTTONDOWN: return 0;
        case WM_KEYDOWN: key(wp, lp); return 0;
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_VSCROLL: scroll(wp); return 0;
        case WM_HSCROLL: scroll_across(wp); return 0;
        case WM_MOUSEWHEEL: scroll_by_wheel(hwnd, wp, WM_VSCROLL); return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            invalidate();
            send_notify(hwnd, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
            return 0;
        case WM_SIZE:
            clamp_top();
            clamp_left(content_width());
            return 0;
        case WM_SETFONT:
            font = reinterpret_cast<HFONT>(wp);
            metrics_known = false;  // a handle may come back for another font
            ++font_generation;
            forget_widths();
            invalidate();
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(font);
        case WM_ERASEBKGND: {
            if (bk == CLR_NONE) return erase_with(hwnd, wp, COLOR_WINDOW);
            RECT rc;
            GetClientRect(hwnd, &rc);
            HBRUSH b = CreateSolidBrush(bk);
            FillRect(reinterpret_cast<HDC>(wp), &rc, b);
            DeleteObject(b);
            return TRUE;
        }
        case WM_PAINT: paint(); return 0;
        case WM_SETREDRAW:
            redraw = wp != 0;
            invalidate();
            return 0;
        case WM_DESTROY: {
            // Every item's TVN_DELETEITEM while the parent is still there (no selection change).
            HWND self = hwnd;
            if (sel) sel->state &= ~TVIS_SELECTED;
            sel = nullptr;
            while (first_root && !first_root->dying) {
                remove_subtree(first_root);
                if (control_of<TreeView>(self) != this) return 0;
            }
            return DefWindowProc(hwnd, msg, wp, lp);
        }
        default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

LRESULT CALLBACK treeview_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return control_proc<TreeView>(h, msg, wp, lp);
}

std::string treeview_inspect(HWND h) {
    const TreeView* t = control_of<TreeView>(h);
    if (!t) return {};
    auto shown = [](const Node* n) {
        if (!n->text_cb) return quoted(n->text);
        return n->painted ? "shown:" + quoted(n->shown) : std::string("<cb>");
    };
    std::string s = "sel=" + (t->sel ? shown(t->sel) : std::string("none"));
    const DWORD st = t->style();
    if (st & TVS_HASLINES) s += " lines";
    if (st & TVS_HASBUTTONS) s += " buttons";
    if (st & TVS_LINESATROOT) s += " linesatroot";
    if (st & TVS_SHOWSELALWAYS) s += " showselalways";
    s += " count=" + std::to_string(t->live.size()) + " top=" + std::to_string(t->top);
    if (t->left) s += " left=" + std::to_string(t->left);
    // Every item, visible or not, indented by level.
    std::vector<std::pair<const Node*, int>> stack;
    for (const Node* n = t->last_root; n; n = n->prev) stack.push_back({n, 0});
    while (!stack.empty()) {
        auto [n, level] = stack.back();
        stack.pop_back();
        s += "\n  " + std::string(static_cast<size_t>(2 * level), ' ') + (t->claims_children(n) ? "+ " : "- ") + shown(n);
        auto img = [](bool cb, int i) { return cb ? std::string("cb") : std::to_string(i); };
        s += " img=" + img(n->image_cb, n->image) + "/" + img(n->sel_image_cb, n->sel_image);
        if (n->state & TVIS_EXPANDED) s += " expanded";
        if (n == t->sel) s += " selected";
        if (n->children == I_CHILDRENCALLBACK) s += " children=cb";
        char data[32];
        std::snprintf(data, sizeof data, " data=0x%llx", static_cast<unsigned long long>(n->param));
        s += data;
        for (const Node* c = n->last; c; c = c->prev) stack.push_back({c, level + 1});
    }
    return s;
}

}  // namespace rwd::ui::detail
