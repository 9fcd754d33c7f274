// The tab control: one row of tabs with texts and images, the current and the focus tab, the
// display area below, and a scrolling up-down when the tabs do not fit.
#include <algorithm>
#include <string>
#include <vector>

#include "common.h"
#include "ui/controls/tab.h"
#include "ui/controls/updown.h"

namespace rwd::ui::detail {

namespace {

// Shows a row of tabs above a framed body and keeps track of the current tab, the focus tab and
// the first one scrolled into view. Tab widths are measured afresh by widths() and turned into
// rectangles by item_rect(), which painting, hit testing and scrolling share, so they agree on
// where a tab is. Changes to texts, images, font or sizes go through layout(), which also creates
// or destroys the up-down. Mouse and keyboard go through select_by_user(), which asks and tells
// the parent, while TCM_SETCURSEL changes the tab silently.
constexpr int kStart = 2, kRaise = 2, kFrame = 4, kScrollerWidth = 32, kScrollerId = 1;

struct Tab {
    std::string text;
    int image = -1;
    LPARAM param = 0;
    DWORD state = 0;
};

// cur and focus are indexes into tabs or -1 for none; first is the leftmost tab shown and is 0
// while there is no scroller. Code that inserts or removes tabs must move all these indexes along.
struct TabControl {
    explicit TabControl(HWND h) : hwnd(h) {}
    HWND hwnd;
    HFONT font = nullptr;
    HIMAGELIST images = nullptr;
    std::vector<Tab> tabs;
    int cur = -1, focus = -1, first = 0;
    int pad_x = 6, pad_y = 3;
    int fixed_w = 0, fixed_h = 0;
    HWND scroller = nullptr;

    DWORD style() const { return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)); }

    int image_w() const {
        int cx = 0, cy = 0;
        return images && ImageList_GetIconSize(images, &cx, &cy) ? cx : 0;
    }
    // A positive fixed height wins over the font. Otherwise a text height of 13 with the default
    // padding of 3 gives 13 + 6 = 19, and row_height() adds 2 for the raise of the current tab, 21
    // in all.
    int tab_height() const {
        if (fixed_h > 0) return fixed_h;
        return static_cast<int>(font_metrics(hwnd, font).tmHeight) + 2 * pad_y;
    }
    int row_height() const { return tab_height() + kRaise; }
    // One width per tab, in tab order, so the result can be indexed like tabs. A text 30 wide
    // takes 30 + 12 = 42 with the default padding of 6; a 16 pixel image adds 16 + 6, making 64.
    std::vector<int> widths() const {
        std::vector<int> w;
        HDC dc = GetDC(hwnd);
        // The text must be measured with the font paint() draws with, or the tabs would not fit
        // their texts.
        HGDIOBJ old = SelectObject(dc, font_or_default(font));
        for (const Tab& t : tabs) {
            if (fixed_w > 0) {
                w.push_back(fixed_w);
                continue;
            }
            SIZE sz{};
            GetTextExtentPoint32(dc, t.text.c_str(), static_cast<int>(t.text.size()), &sz);
            int width = sz.cx + 2 * pad_x;
            if (t.image >= 0 && image_w() > 0) width += image_w() + pad_x;
            w.push_back(width);
        }
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        return w;
    }
    // Tab i's rectangle in client coordinates (before the selected one's raise).
    RECT item_rect(int i, const std::vector<int>& w) const {
        // Scrolled-off tabs push the start to the left. With widths 40, 50, 60 and first = 1, x
        // starts at 2 - 40 = -38, so tab 1 lies at 2..52 and tab 2 at 52..112. i must be within w.
        int x = kStart;
        for (int k = 0; k < first && k < static_cast<int>(w.size()); ++k) x -= w[static_cast<size_t>(k)];
        for (int k = 0; k < i; ++k) x += w[static_cast<size_t>(k)];
        return RECT{x, kRaise, x + w[static_cast<size_t>(i)], kRaise + tab_height()};
    }
    // The tab under a client point, or -1. Tabs before first are skipped, and a tab partly under
    // the scroller answers only for the part to its left. The extra pixels of the raised current
    // tab do not count.
    int hit(POINT p) const {
        const std::vector<int> w = widths();
        RECT rc;
        GetClientRect(hwnd, &rc);
        const int limit = scroller ? rc.right - kScrollerWidth : rc.right;
        for (int i = first; i < static_cast<int>(tabs.size()); ++i) {
            RECT r = item_rect(i, w);
            if (r.left >= limit) break;
            if (PtInRect(&r, p) && p.x < limit) return i;
        }
        return -1;
    }

    // Shows or hides the scrolling up-down as the tabs need it.
    void layout() {
        RECT rc;
        GetClientRect(hwnd, &rc);
        const std::vector<int> w = widths();
        int total = kStart;
        for (int x : w) total += x;
        // A single tab that is too wide gets no scroller, as there would be nothing to scroll to.
        const bool overflow = total > rc.right && tabs.size() > 1;
        if (overflow && !scroller) {
            scroller = CreateWindowEx(0, UPDOWN_CLASS, "", WS_CHILD | WS_VISIBLE | UDS_HORZ, 0, 0, kScrollerWidth,
                                      tab_height(), hwnd, reinterpret_cast<HMENU>(static_cast<intptr_t>(kScrollerId)),
                                      nullptr, nullptr);
        } else if (!overflow && scroller) {
            DestroyWindow(scroller);
            scroller = nullptr;
            // Without a scroller the user could not bring back tabs scrolled off to the left.
            first = 0;
        }
        if (scroller) {
            // The up-down's position is the value of first itself, so its range runs from 0 to the
            // last tab index. Both are sent again at each layout because the tab count may have
            // changed.
            SendMessage(scroller, UDM_SETRANGE32, 0, static_cast<LPARAM>(tabs.size()) - 1);
            SendMessage(scroller, UDM_SETPOS32, 0, first);
            MoveWindow(scroller, rc.right - kScrollerWidth, 0, kScrollerWidth, tab_height(), TRUE);
        }
        InvalidateRect(hwnd, nullptr, TRUE);
    }

    // The user's change of the current tab: TCN_SELCHANGING may refuse it.
    void select_by_user(int i) {
        if (i < 0 || i >= static_cast<int>(tabs.size()) || i == cur) return;
        // The parent's handler may destroy this control, and the object with it. The handle is
        // copied to the stack so it can be tested afterwards without touching a member.
        HWND self = hwnd;
        if (send_notify(self, TCN_SELCHANGING) != 0 || !IsWindow(self)) return;
        cur = focus = i;
        ensure_visible(i);
        InvalidateRect(hwnd, nullptr, TRUE);
        // Sent last, when cur already holds the new tab, so the parent can ask for it; no member
        // is used after this call.
        send_notify(self, TCN_SELCHANGE);
    }
    // Scrolls as little as needed to show tab i whole. With three tabs of 50 in a client width of
    // 150 the limit is 150 - 32 = 118: tab 2 ends at 152 with first = 0 and at 102 with first = 1,
    // so first becomes 1. A tab wider than the space stops the loop when it is itself the first.
    void ensure_visible(int i) {
        if (!scroller) return;
        if (i < first) first = i;
        RECT rc;
        GetClientRect(hwnd, &rc);
        const std::vector<int> w = widths();
        while (first < i && item_rect(i, w).right > rc.right - kScrollerWidth) ++first;
        SendMessage(scroller, UDM_SETPOS32, 0, first);
    }

    void paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (!dc) return;
        RECT rc;
        GetClientRect(hwnd, &rc);
        HGDIOBJ old = SelectObject(dc, font_or_default(font));
        SetBkMode(dc, TRANSPARENT);
        const bool disabled = (style() & WS_DISABLED) != 0;
        SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
        // The body begins exactly where the unraised tabs end.
        RECT body{0, row_height(), rc.right, rc.bottom};
        DrawEdge(dc, &body, EDGE_RAISED, BF_RECT);
        const std::vector<int> w = widths();
        const int limit = scroller ? rc.right - kScrollerWidth : rc.right;
        // The selected tab last: it overlaps its neighbours and joins the body.
        std::vector<int> order;
        for (int i = first; i < static_cast<int>(tabs.size()); ++i) {
            if (item_rect(i, w).left >= limit) break;
            if (i != cur) order.push_back(i);
        }
        // A current tab that is scrolled off or beyond the limit is left out; the first test also
        // drops cur = -1, as first is not negative.
        if (cur >= first && cur < static_cast<int>(tabs.size()) && item_rect(cur, w).left < limit) order.push_back(cur);
        for (int i : order) {
            RECT r = item_rect(i, w);
            if (i == cur) {
                // The current tab grows by 2 to each side and 2 upwards. The fill then reaches 2
                // pixels below the tab and covers the body's top edge there, so that tab and body
                // look like one surface.
                InflateRect(&r, kRaise, 0);
                r.top -= kRaise;
                RECT join = r;
                join.bottom += 2;
                join.left += 1;
                join.right -= 1;
                FillRect(dc, &join, GetSysColorBrush(COLOR_BTNFACE));
            }
            DrawEdge(dc, &r, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT | BF_SOFT);
            RECT tr = r;
            const Tab& t = tabs[static_cast<size_t>(i)];
            if (t.image >= 0 && images) {
                int cx = 0, cy = 0;
                ImageList_GetIconSize(images, &cx, &cy);
                ImageList_Draw(images, t.image, dc, r.left + pad_x, r.top + (r.bottom - r.top - cy) / 2, ILD_TRANSPARENT);
                // The text is centred in what remains to the right of the image, not in the whole
                // tab.
                tr.left += cx + pad_x;
            }
            DrawText(dc, t.text.c_str(), -1, &tr, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
            if (i == focus && GetFocus() == hwnd) {
                RECT fr = r;
                InflateRect(&fr, -3, -3);
                DrawFocusRect(dc, &fr);
            }
        }
        SelectObject(dc, old);
        EndPaint(hwnd, &ps);
    }

    // An index past the end appends, a negative one is refused with -1. No notification is sent,
    // even when the insertion makes a tab current.
    LRESULT insert(int at, const TCITEMA* it) {
        if (!it || at < 0) return -1;
        Tab t;
        if ((it->mask & TCIF_TEXT) && it->pszText) t.text = it->pszText;
        if (it->mask & TCIF_IMAGE) t.image = it->iImage;
        if (it->mask & TCIF_PARAM) t.param = it->lParam;
        at = std::min(at, static_cast<int>(tabs.size()));
        tabs.insert(tabs.begin() + at, std::move(t));
        // The same tab stays current although its number changes: with cur = 1, an insertion at 1
        // makes cur 2.
        if (cur >= at) ++cur;
        if (focus >= at) ++focus;
        // With no current tab, as in an empty control or after the current one was deleted, tab 0
        // becomes current, whichever tab was inserted.
        if (cur < 0) cur = focus = 0;
        layout();
        return at;
    }
    bool valid(WPARAM i) const { return static_cast<size_t>(i) < tabs.size(); }

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
};

LRESULT TabControl::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case TCM_INSERTITEMA: return insert(static_cast<int>(wp), reinterpret_cast<const TCITEMA*>(lp));
        case TCM_GETITEMCOUNT: return static_cast<LRESULT>(tabs.size());
        case TCM_GETITEMA:
        case TCM_SETITEMA: {
            auto* it = reinterpret_cast<TCITEMA*>(lp);
            if (!it || !valid(wp)) return FALSE;
            Tab& t = tabs[wp];
            if (msg == TCM_GETITEMA) {
                if (it->mask & TCIF_TEXT) copy_text(t.text, it->pszText, it->cchTextMax);
                if (it->mask & TCIF_IMAGE) it->iImage = t.image;
                if (it->mask & TCIF_PARAM) it->lParam = t.param;
                if (it->mask & TCIF_STATE) it->dwState = t.state & it->dwStateMask;
                return TRUE;
            }
            if ((it->mask & TCIF_TEXT)) t.text = it->pszText ? it->pszText : "";
            if (it->mask & TCIF_IMAGE) t.image = it->iImage;
            if (it->mask & TCIF_PARAM) t.param = it->lParam;
            // Bits outside the mask survive: state 3 with mask 2 and new state 0 becomes 1.
            if (it->mask & TCIF_STATE) t.state = (t.state & ~it->dwStateMask) | (it->dwState & it->dwStateMask);
            layout();
            return TRUE;
        }
        case TCM_DELETEITEM: {
            if (!valid(wp)) return FALSE;
            const int i = static_cast<int>(wp);
            tabs.erase(tabs.begin() + i);
            // Deleting the current tab leaves none current; no neighbour is chosen.
            if (cur == i) cur = -1;
            else if (cur > i) --cur;
            // cur must be settled before this line, since a deleted focus tab hands the focus to
            // the current one. With cur = 2 and focus = 1, deleting tab 1 gives cur = 1 and focus
            // = 1.
            if (focus == i) focus = cur;
            else if (focus > i) --focus;
            // The inner minimum is -1 when the last tab has gone, and the outer maximum brings
            // that back to 0.
            first = std::max(0, std::min(first, static_cast<int>(tabs.size()) - 1));
            layout();
            return TRUE;
        }
        case TCM_DELETEALLITEMS:
            tabs.clear();
            cur = focus = -1;
            first = 0;
            layout();
            return TRUE;
        case TCM_GETCURSEL: return cur;
        case TCM_SETCURSEL: {
            const int old = cur;
            // An invalid index, -1 included, leaves the selection as it is. A valid one returns
            // the tab that was current before, and neither TCN_SELCHANGING nor TCN_SELCHANGE is
            // sent.
            if (!valid(wp)) return -1;
            cur = focus = static_cast<int>(wp);
            ensure_visible(cur);
            InvalidateRect(hwnd, nullptr, TRUE);
            return old;
        }
        case TCM_GETCURFOCUS: return focus;
        case TCM_SETCURFOCUS:
            if (valid(wp)) {
                focus = static_cast<int>(wp);
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case TCM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lp);
            // The rectangle follows the scrolling, so a tab scrolled off to the left has a
            // negative left edge.
            if (!r || !valid(wp)) return FALSE;
            *r = item_rect(static_cast<int>(wp), widths());
            return TRUE;
        }
        case TCM_HITTEST: {
            auto* h = reinterpret_cast<TCHITTESTINFO*>(lp);
            if (!h) return -1;
            const int i = hit(h->pt);
            h->flags = i < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
            return i;
        }
        case TCM_SETIMAGELIST: {
            // The control does not take over the list: the earlier one is handed back, not
            // destroyed.
            HIMAGELIST old = images;
            images = reinterpret_cast<HIMAGELIST>(lp);
            layout();
            return reinterpret_cast<LRESULT>(old);
        }
        case TCM_GETIMAGELIST: return reinterpret_cast<LRESULT>(images);
        case TCM_ADJUSTRECT: {
            auto* r = reinterpret_cast<RECT*>(lp);
            if (!r) return 0;
            const int row = row_height();
            // A nonzero wp turns a display area into the window rectangle around it, zero does the
            // reverse. With a row height of 21 the window 0,0,200,100 has the display area
            // 4,25,196,96, and the other direction gives the window back.
            if (wp) {
                r->left -= kFrame;
                r->right += kFrame;
                r->top -= row + kFrame;
                r->bottom += kFrame;
            } else {
                r->left += kFrame;
                r->right -= kFrame;
                r->top += row + kFrame;
                r->bottom -= kFrame;
            }
            return 0;
        }
        case TCM_SETITEMSIZE: {
            const LRESULT old = MAKELONG(fixed_w, fixed_h);
            // Zero or a negative value switches that dimension back to being measured from text
            // and font.
            fixed_w = static_cast<short>(LOWORD(lp));
            fixed_h = static_cast<short>(HIWORD(lp));
            layout();
            return old;
        }
        case TCM_SETPADDING:
            pad_x = static_cast<short>(LOWORD(lp));
            pad_y = static_cast<short>(HIWORD(lp));
            layout();
            return 0;
        case TCM_GETROWCOUNT: return tabs.empty() ? 0 : 1;
        case WM_HSCROLL:
            if (reinterpret_cast<HWND>(lp) == scroller && scroller && LOWORD(wp) == SB_THUMBPOSITION) {
                // The position arrives as a signed 16-bit word. The upper bound is kept at 0 or
                // more because std::clamp needs its bounds in order, also with no tabs.
                first = std::clamp(static_cast<int>(static_cast<short>(HIWORD(wp))), 0,
                                   std::max(0, static_cast<int>(tabs.size()) - 1));
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_LBUTTONDOWN: {
            const int i = hit(point_of(lp));
            // SetFocus sends messages whose handlers may destroy the control, so the handle is
            // kept on the stack and tested before the selection goes on.
            HWND self = hwnd;
            if ((style() & TCS_FOCUSONBUTTONDOWN) && i >= 0) SetFocus(hwnd);
            if (IsWindow(self) && i >= 0) select_by_user(i);
            return 0;
        }
        // Keeps a dialog from using the arrow keys to move to another control, so that WM_KEYDOWN
        // gets them here.
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_KEYDOWN: {
            NMTCKEYDOWN kd{};
            kd.wVKey = static_cast<WORD>(wp);
            kd.flags = static_cast<UINT>(HIWORD(lp));
            HWND self = hwnd;
            // The parent hears of the key before it acts, and may destroy the control in doing so.
            send_notify(self, &kd.hdr, TCN_KEYDOWN);
            if (!IsWindow(self) || tabs.empty()) return 0;
            const int last = static_cast<int>(tabs.size()) - 1;
            // Keys count from the focus tab, which TCM_SETCURFOCUS can set apart from the current
            // one. The arrows stop at the ends: VK_LEFT at tab 0 gives 0 again, which
            // select_by_user() ignores if that tab is current.
            const int from = focus < 0 ? 0 : focus;
            int to = -1;
            if (wp == VK_LEFT) to = std::max(0, from - 1);
            else if (wp == VK_RIGHT) to = std::min(last, from + 1);
            else if (wp == VK_HOME) to = 0;
            else if (wp == VK_END) to = last;
            if (to >= 0) {
                select_by_user(to);
                return 0;
            }
            // Other keys as for any window: F1 asks for help, Shift+F10 for the context menu.
            return DefWindowProc(hwnd, msg, wp, lp);
        }
        case WM_SETFOCUS:
        // The focus rectangle is drawn only while this window has the focus, so both changes need
        // a repaint.
        case WM_KILLFOCUS: InvalidateRect(hwnd, nullptr, TRUE); return 0;
        case WM_SIZE: layout(); return 0;
        case WM_SETFONT:
            font = reinterpret_cast<HFONT>(wp);
            layout();
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(font);
        case WM_ERASEBKGND: return erase_with(hwnd, wp, COLOR_BTNFACE);
        case WM_PAINT: paint(); return 0;
        default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

}  // namespace

LRESULT CALLBACK tab_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return control_proc<TabControl>(h, msg, wp, lp); }

// Two tabs with the second current give tabs=["General" | *"View" img=2] cur=1 focus=1 first=0,
// followed by the word scroller while the up-down exists.
std::string tab_inspect(HWND h) {
    const TabControl* t = control_of<TabControl>(h);
    if (!t) return {};
    std::string s = "tabs=[";
    for (size_t i = 0; i < t->tabs.size(); ++i) {
        s += (i ? " | " : "") + std::string(static_cast<int>(i) == t->cur ? "*" : "") + "\"" + t->tabs[i].text + "\"";
        if (t->tabs[i].image >= 0) s += " img=" + std::to_string(t->tabs[i].image);
    }
    s += "] cur=" + std::to_string(t->cur) + " focus=" + std::to_string(t->focus) + " first=" + std::to_string(t->first);
    if (t->scroller) s += " scroller";
    return s;
}

}  // namespace rwd::ui::detail
