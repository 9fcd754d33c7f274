// The tooltip: tools (a rectangle of a window, or a whole window), the pointer's rest on one of them
// timed on the process clock, and the tip shown as a top-most popup that never takes activation.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/resource.h"
#include "base/clock.h"
#include "common.h"
#include "ui/controls/tooltip.h"

namespace rwd::ui::detail {

namespace {

// Both timers belong to the tip's own window, so WM_TIMER tells them apart by these ids in its
// wParam.
constexpr UINT_PTR kShowTimer = 1, kPopTimer = 2;
constexpr size_t kDispText = sizeof(NMTTDISPINFOA::szText);
// A longer string is cut here, and strnlen stops at this many bytes when no terminator turns up.
constexpr size_t kMaxPointedText = 4096;  // what is read of a handler's own string

// The tip's own copy of a TOOLINFO. A tool is identified by hwnd and id together; with
// TTF_IDISHWND the id is itself a window handle, and hit testing uses that window's rectangle
// instead of rect.
struct Tool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE hinst = nullptr;
    std::string text;
    // While this is set, text stays empty and text_of asks the owner window each time a text is
    // needed.
    bool callback = false;
    LPARAM lparam = 0;
};

LRESULT CALLBACK relay_link(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR tip);

// State of one tip window. current is an index into tools, so whatever erases a tool has to
// correct it, and the two timers plus shown decide which of show and pop still has work to do.
struct Tooltip {
    explicit Tooltip(HWND h) : hwnd(h) {}
    HWND hwnd;
    HFONT font = nullptr;
    std::vector<Tool> tools;
    bool active = true;
    int current = -1;       // the tool under the pointer
    bool shown = false;
    bool held_off = false;  // a button went down on the current tool: no tip until it is left
    std::string shown_text;
    DWORD popped_at = 0;
    // Kept apart from popped_at because 0 is a valid tick count and cannot stand for "never".
    bool ever_popped = false;
    POINT pointer{};  // screen, at the last relayed message
    int initial = -1, autopop = -1, reshow = -1;  // -1: from the double-click time
    int max_width = -1;

    // With a double-click time of 500 ms and nothing set, the delays are 500 to show, 5000 to stay
    // and 100 to move on to the next tool.
    int delay(int which) const {
        const int base = static_cast<int>(GetDoubleClickTime());
        switch (which) {
            case TTDT_INITIAL: return initial >= 0 ? initial : base;
            case TTDT_AUTOPOP: return autopop >= 0 ? autopop : 10 * base;
            case TTDT_RESHOW: return reshow >= 0 ? reshow : base / 5;
            default: return 0;
        }
    }

    int find(HWND h, UINT_PTR id) const {
        for (size_t i = 0; i < tools.size(); ++i)
            if (tools[i].hwnd == h && tools[i].id == id) return static_cast<int>(i);
        return -1;
    }
    int find(const TOOLINFOA* ti) const {
        // cbSize is checked before the other fields are read, and a null or too small structure
        // counts as "not found", so callers need only test for a negative index.
        if (!ti || ti->cbSize < TTTOOLINFOA_V1_SIZE) return -1;
        return find(ti->hwnd, ti->uId);
    }

    // The tool under a screen point (the last added wins where tools overlap).
    int tool_at(POINT screen) const {
        // The test comes before the decrement, so the unsigned index ends cleanly at 0: three
        // tools are tried as 2, 1, 0, and an empty list is never entered.
        for (size_t k = tools.size(); k-- > 0;) {
            const Tool& t = tools[k];
            if (t.flags & TTF_IDISHWND) {
                RECT r;
                const HWND w = reinterpret_cast<HWND>(t.id);
                if (IsWindowVisible(w) && GetWindowRect(w, &r) && PtInRect(&r, screen)) return static_cast<int>(k);
                continue;
            }
            // rect is in client coordinates of the tool's own window, so each tool converts a
            // fresh copy of the screen point.
            POINT p = screen;
            if (!IsWindowVisible(t.hwnd) || !ScreenToClient(t.hwnd, &p)) continue;
            if (PtInRect(&t.rect, p)) return static_cast<int>(k);
        }
        return -1;
    }

    // hdr may be the head of a larger structure, which the handler then fills in. SendMessage
    // returns only after the handler has run, and the handler can send messages back to this tip,
    // so tools and current may differ afterwards.
    LRESULT notify_tool(const Tool& t, NMHDR* hdr, UINT code) {
        hdr->hwndFrom = hwnd;
        hdr->idFrom = t.id;
        hdr->code = code;
        return SendMessage(t.hwnd, WM_NOTIFY, static_cast<WPARAM>(t.id), reinterpret_cast<LPARAM>(hdr));
    }

    // The tool's text: its own, or what TTN_GETDISPINFO answers.
    std::string text_of(int k) {
        // A copy, because the handler may add or delete tools during the notification and a
        // reference into the vector could then dangle.
        Tool t = tools[static_cast<size_t>(k)];
        if (!t.callback) return t.text;
        NMTTDISPINFOA d{};
        // The handler may fill szText or point lpszText elsewhere. As the structure starts zeroed,
        // an unanswered request leaves the buffer empty.
        d.lpszText = d.szText;
        d.hinst = t.hinst;
        d.uFlags = t.flags;
        d.lParam = t.lparam;
        notify_tool(t, &d.hdr, TTN_GETDISPINFOA);
        if (!IsWindow(hwnd)) return {};
        std::string text;
        if (d.lpszText == d.szText || !d.lpszText) {
            text = callback_text(d.szText, kDispText);
        } else if (d.lpszText != LPSTR_TEXTCALLBACK) {
            // A resource id is a small number stored in the pointer, so it has to be recognised
            // before anything reads through lpszText.
            if (IS_INTRESOURCE(d.lpszText)) {
                if (d.hinst) text = rwd::base::load_string(d.hinst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(d.lpszText))).value_or("");
            } else {
                text = std::string(d.lpszText, strnlen(d.lpszText, kMaxPointedText));
            }
        }
        // The tool is looked up again by identity because the handler may have shifted or removed
        // index k. With TTF_DI_SETITEM the answer is stored and later calls no longer ask.
        const int again = find(t.hwnd, t.id);
        if ((d.uFlags & TTF_DI_SETITEM) && again >= 0) {
            tools[static_cast<size_t>(again)].text = text;
            tools[static_cast<size_t>(again)].callback = false;
        }
        return text;
    }

    SIZE tip_size(const std::string& text) {
        HDC dc = GetDC(hwnd);
        HGDIOBJ old = SelectObject(dc, font_or_default(font));
        // DT_CALCRECT draws nothing and only adjusts this rectangle. Without a maximum width,
        // 10000 is just generous room that shrinks to the width of the single line.
        RECT r{0, 0, max_width > 0 ? max_width : 10000, 0};
        DrawText(dc, text.c_str(), -1, &r,
                 DT_CALCRECT | DT_NOPREFIX | (max_width > 0 ? static_cast<UINT>(DT_WORDBREAK) : static_cast<UINT>(DT_SINGLELINE)));
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        // Adds a margin and a one-pixel frame on each side, the same inset paint takes off again.
        // If the margin were 3, a text of 80 by 13 would give a window of 88 by 21.
        return SIZE{r.right + 2 * TT_MARGIN + 2, r.bottom + 2 * TT_MARGIN + 2};
    }

    void show() {
        // Windows timers repeat, so this makes the delay one-shot. It comes before the checks so
        // that the timer also stops when no tip results.
        KillTimer(hwnd, kShowTimer);
        if (current < 0 || !active || shown) return;
        const Tool t = tools[static_cast<size_t>(current)];
        std::string text = text_of(current);
        // An empty text shows nothing, and current may have become -1 if the handler deleted the
        // tool while it was being asked.
        if (!IsWindow(hwnd) || text.empty() || current < 0) return;
        shown_text = text;
        const SIZE sz = tip_size(text);
        NMHDR h{};
        notify_tool(t, &h, TTN_SHOW);
        if (!IsWindow(hwnd)) return;
        shown = true;
        // The tip's left edge is at the pointer's x and its top a gap below the pointer's y.
        // SWP_NOACTIVATE leaves the focus where it is.
        SetWindowPos(hwnd, HWND_TOPMOST, pointer.x, pointer.y + TT_CURSOR_GAP, sz.cx, sz.cy,
                     SWP_NOACTIVATE | SWP_SHOWWINDOW);
        InvalidateRect(hwnd, nullptr, TRUE);
        SetTimer(hwnd, kPopTimer, static_cast<UINT>(delay(TTDT_AUTOPOP)), nullptr);
    }

    // Also cancels a tip that is still waiting, since the show timer is killed before the shown
    // test. current is left alone: after the autopop delay the tip stays away until the pointer
    // enters a tool anew.
    void pop() {
        KillTimer(hwnd, kShowTimer);
        if (!shown) return;
        // Cleared before the window is hidden and TTN_POP is sent, so a pop arriving from inside
        // the handler returns at the test above.
        shown = false;
        KillTimer(hwnd, kPopTimer);
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOACTIVATE | SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
        popped_at = GetTickCount();
        ever_popped = true;
        if (current >= 0 && current < static_cast<int>(tools.size())) {
            NMHDR h{};
            notify_tool(tools[static_cast<size_t>(current)], &h, TTN_POP);
        }
    }

    void relay(const MSG* m) {
        if (!m) return;
        if (m->message != WM_MOUSELEAVE) {  // a leave carries no point
            POINT p = point_of(m->lParam);
            // The point is in client coordinates of the window that got the message; screen
            // coordinates let it be compared with tools of other windows.
            ClientToScreen(m->hwnd, &p);
            pointer = p;
        }
        switch (m->message) {
            case WM_MOUSEMOVE: {
                const int t = tool_at(pointer);
                // Moving within one tool changes nothing: the show delay runs on from the moment
                // of entry, and a tip that has timed out is not raised again.
                if (t == current) return;
                // Read before pop clears it. With a reshow delay of 0 the elapsed-time test below
                // cannot succeed, so this alone keeps the quick change from one visible tip to the
                // next.
                const bool was_shown = shown;
                // Has to run before current changes, because TTN_POP goes to the tool being left.
                pop();
                current = t;
                held_off = false;
                if (t < 0 || !active) return;
                // The unsigned difference stays right when the tick count wraps: popped at
                // 0xFFFFFFF0 and now at 0x10 gives 32 ms.
                const bool recent = was_shown || (ever_popped && GetTickCount() - popped_at < static_cast<DWORD>(delay(TTDT_RESHOW)));
                SetTimer(hwnd, kShowTimer, static_cast<UINT>(recent ? delay(TTDT_RESHOW) : delay(TTDT_INITIAL)), nullptr);
                return;
            }
            case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN:
            case WM_LBUTTONDBLCLK: case WM_RBUTTONDBLCLK: case WM_MBUTTONDBLCLK:
                pop();
                // pop has killed the show timer, but a WM_TIMER already in the queue can still
                // arrive, and this flag makes it harmless. current is kept, so moves on the same
                // tool do not clear the flag.
                held_off = true;
                return;
            case WM_MOUSELEAVE:  // the pointer left the tool window: over no tool now
                pop();
                // With no current tool, the next move counts as an entry even if it lands on the
                // same tool.
                current = -1;
                held_off = false;
                return;
            default: return;
        }
    }

    // Several tools can share one window and therefore one link. When a tool goes, the link is
    // removed only if no other tool in the list still needs that window.
    void subclass_tool(const Tool& t, bool on) {
        if (!(t.flags & TTF_SUBCLASS)) return;
        const HWND w = (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd;
        if (on) {
            // The tip's handle serves as subclass id, so different tips can link to the same
            // window. Setting the same pair again adds no second link.
            SetWindowSubclass(w, relay_link, reinterpret_cast<UINT_PTR>(hwnd), reinterpret_cast<DWORD_PTR>(hwnd));
            return;
        }
        for (const Tool& o : tools)
            if (&o != &t && (o.flags & TTF_SUBCLASS) && ((o.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(o.id) : o.hwnd) == w)
                return;
        RemoveWindowSubclass(w, relay_link, reinterpret_cast<UINT_PTR>(hwnd));
    }

    void paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (!dc) return;
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(dc, &rc, GetSysColorBrush(COLOR_INFOBK));
        FrameRect(dc, &rc, GetSysColorBrush(COLOR_INFOTEXT));
        InflateRect(&rc, -(TT_MARGIN + 1), -(TT_MARGIN + 1));
        HGDIOBJ old = SelectObject(dc, font_or_default(font));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
        // The wrapping flags must match those in tip_size, or the text would be laid out
        // differently from what was measured.
        DrawText(dc, shown_text.c_str(), -1, &rc,
                 DT_NOPREFIX | (max_width > 0 ? static_cast<UINT>(DT_WORDBREAK) : static_cast<UINT>(DT_SINGLELINE)));
        SelectObject(dc, old);
        EndPaint(hwnd, &ps);
    }

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
};

LRESULT CALLBACK relay_link(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR tip) {
    // This range also holds the button-up messages, for which relay only records the pointer. The
    // tip hears of a message before the tool's window handles it, and the message is passed on in
    // every case.
    if ((msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK)) {
        MSG m{h, msg, wp, lp, GetTickCount(), {}};
        SendMessage(reinterpret_cast<HWND>(tip), TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
    }
    return DefSubclassProc(h, msg, wp, lp);
}

// The caller must already have checked cbSize against the V1 size. Strings are copied, so the
// caller's buffer need not outlive the call.
Tool tool_from(const TOOLINFOA* ti) {
    Tool t;
    t.flags = ti->uFlags;
    t.hwnd = ti->hwnd;
    t.id = ti->uId;
    t.rect = ti->rect;
    t.hinst = ti->hinst;
    // The smaller V1 structure ends before lParam, so the field is read only when cbSize covers
    // it.
    t.lparam = ti->cbSize >= TTTOOLINFOA_V2_SIZE ? ti->lParam : 0;
    if (ti->lpszText == LPSTR_TEXTCALLBACK) {
        t.callback = true;
    } else if (ti->lpszText && IS_INTRESOURCE(ti->lpszText)) {
        if (ti->hinst) t.text = rwd::base::load_string(ti->hinst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(ti->lpszText))).value_or("");
    } else if (ti->lpszText) {
        t.text = std::string(ti->lpszText, strnlen(ti->lpszText, kMaxPointedText));
    }
    return t;
}

LRESULT Tooltip::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        // Clearing WS_VISIBLE keeps the window hidden until show places it.
        case WM_CREATE: {
            // A tip is a top-most popup with a border that is never activated.
            SetWindowLongPtr(hwnd, GWL_STYLE, (GetWindowLongPtr(hwnd, GWL_STYLE) | WS_POPUP) & ~static_cast<LONG_PTR>(WS_CHILD | WS_VISIBLE));
            SetWindowLongPtr(hwnd, GWL_EXSTYLE, GetWindowLongPtr(hwnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY:
            KillTimer(hwnd, kShowTimer);
            KillTimer(hwnd, kPopTimer);
            // Every link has to go, or relay_link would keep sending to a destroyed window.
            // subclass_tool would spare windows shared by several tools, so the links are removed
            // directly; a repeated removal merely fails.
            for (const Tool& t : std::vector<Tool>(tools)) {
                const HWND w = (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd;
                if (t.flags & TTF_SUBCLASS) RemoveWindowSubclass(w, relay_link, reinterpret_cast<UINT_PTR>(hwnd));
            }
            tools.clear();
            return 0;
        case TTM_ADDTOOLA: {
            const auto* ti = reinterpret_cast<const TOOLINFOA*>(lp);
            // The window that must exist is the one the tool is tied to: uId with TTF_IDISHWND,
            // otherwise hwnd.
            if (!ti || ti->cbSize < TTTOOLINFOA_V1_SIZE || ((ti->uFlags & TTF_IDISHWND) ? !IsWindow(reinterpret_cast<HWND>(ti->uId)) : !IsWindow(ti->hwnd))) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            // find returns the first match, so a second tool with the same window and id could
            // never be addressed.
            if (find(ti) >= 0) return FALSE;
            tools.push_back(tool_from(ti));
            subclass_tool(tools.back(), true);
            return TRUE;
        }
        case TTM_DELTOOLA: {
            const int k = find(reinterpret_cast<const TOOLINFOA*>(lp));
            if (k < 0) return 0;
            // The tip is popped while the entry still exists, so TTN_POP can reach its owner.
            // Removing an earlier tool shifts the current one down: with current at 3, deleting 1
            // makes it 2.
            if (k == current) {
                pop();
                current = -1;
            } else if (k < current) {
                --current;
            }
            // Copied and erased before the link is dropped, so subclass_tool searches only the
            // tools that remain.
            const Tool gone = tools[static_cast<size_t>(k)];
            tools.erase(tools.begin() + k);
            subclass_tool(gone, false);
            return 0;
        }
        case TTM_NEWTOOLRECTA: {
            const auto* ti = reinterpret_cast<const TOOLINFOA*>(lp);
            const int k = find(ti);
            if (k >= 0) tools[static_cast<size_t>(k)].rect = ti->rect;
            return 0;
        }
        case TTM_UPDATETIPTEXTA: {
            const auto* ti = reinterpret_cast<const TOOLINFOA*>(lp);
            const int k = find(ti);
            if (k < 0) return 0;
            // Only the text, its callback state and the module are taken over; flags, rectangle
            // and lParam keep their old values.
            const Tool t = tool_from(ti);
            Tool& into = tools[static_cast<size_t>(k)];
            into.text = t.text;
            into.callback = t.callback;
            into.hinst = t.hinst;
            if (k == current && shown) {
                shown_text = text_of(k);
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        }
        case TTM_GETTEXTA: {
            auto* ti = reinterpret_cast<TOOLINFOA*>(lp);
            const int k = find(ti);
            if (k < 0 || !ti->lpszText) return 0;
            const Tool& t = tools[static_cast<size_t>(k)];
            // A wParam of 0 means the caller's buffer is taken to have the size of szText. A
            // callback tool answers with an empty string and its owner is not asked.
            const int size = wp ? static_cast<int>(wp) : static_cast<int>(kDispText);
            return copy_text(t.callback ? std::string() : t.text, ti->lpszText, size);
        }
        case TTM_GETTOOLINFOA: {
            auto* ti = reinterpret_cast<TOOLINFOA*>(lp);
            const int k = find(ti);
            if (k < 0) return FALSE;
            const Tool& t = tools[static_cast<size_t>(k)];
            ti->uFlags = t.flags;
            ti->rect = t.rect;
            ti->hinst = t.hinst;
            // For a callback tool the pointer itself is replaced by the marker. Otherwise a null
            // lpszText skips the text, and a non-null one must have room for kDispText characters.
            if (t.callback) ti->lpszText = LPSTR_TEXTCALLBACK;
            else if (ti->lpszText) copy_text(t.text, ti->lpszText, static_cast<int>(kDispText));
            if (ti->cbSize >= TTTOOLINFOA_V2_SIZE) ti->lParam = t.lparam;
            return TRUE;
        }
        case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(tools.size());
        case TTM_RELAYEVENT: relay(reinterpret_cast<const MSG*>(lp)); return 0;
        case TTM_ACTIVATE:
            // Entries are still tracked while inactive, so switching back on raises no tip until
            // the pointer enters a tool again.
            active = wp != 0;
            if (!active) pop();
            return 0;
        case TTM_POP: pop(); return 0;
        case TTM_SETDELAYTIME: {
            // The low word is read as signed, so 0xFFFF becomes -1 and restores the default, and
            // 32767 ms is the longest delay that can be set.
            const int ms = static_cast<short>(LOWORD(lp));
            switch (wp) {
                case TTDT_AUTOMATIC:
                    // One value sets all three in the default proportions: 400 gives 400 to show,
                    // 4000 to stay and 80 to reshow.
                    initial = ms < 0 ? -1 : ms;
                    autopop = ms < 0 ? -1 : 10 * ms;
                    reshow = ms < 0 ? -1 : ms / 5;
                    break;
                case TTDT_INITIAL: initial = ms < 0 ? -1 : ms; break;
                case TTDT_AUTOPOP: autopop = ms < 0 ? -1 : ms; break;
                case TTDT_RESHOW: reshow = ms < 0 ? -1 : ms; break;
                default: break;
            }
            return 0;
        }
        case TTM_GETDELAYTIME: return delay(static_cast<int>(wp));
        case TTM_SETMAXTIPWIDTH: {
            const int was = max_width;
            // Zero or a negative width means one unwrapped line.
            max_width = static_cast<int>(lp);
            return was;
        }
        case TTM_GETMAXTIPWIDTH: return max_width;
        case WM_TIMER:
            if (wp == kShowTimer) {
                // show kills the timer itself; the held-off branch has to do so too, or it would
                // keep firing.
                if (!held_off) show();
                else KillTimer(hwnd, kShowTimer);
            } else if (wp == kPopTimer) {
                pop();
            }
            return 0;
        case WM_SETFONT:
            font = reinterpret_cast<HFONT>(wp);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(font);
        case WM_ERASEBKGND: return erase_with(hwnd, wp, COLOR_INFOBK);
        case WM_PAINT: paint(); return 0;
        case WM_MOUSEMOVE:
            // The pointer came onto the tip itself: it goes, as if the tool were left.
            pop();
            return 0;
        default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

}  // namespace

LRESULT CALLBACK tooltip_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return control_proc<Tooltip>(h, msg, wp, lp); }

// Gives a one-line state such as shown="Save" tools=2 inactive, or an empty string when the window
// has no Tooltip.
std::string tooltip_inspect(HWND h) {
    Tooltip* t = control_of<Tooltip>(h);
    if (!t) return {};
    std::string out = "shown=";
    out += t->shown ? "\"" + t->shown_text + "\"" : std::string("none");
    out += " tools=" + std::to_string(t->tools.size());
    if (!t->active) out += " inactive";
    return out;
}

}  // namespace rwd::ui::detail
