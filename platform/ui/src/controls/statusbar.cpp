// The status bar: parts with texts (tabs centre and right-align), a simple mode with one text, a
// size grip, placed at the parent's edge.
#include <algorithm>
#include <string>
#include <vector>

#include "common.h"
#include "ui/controls/statusbar.h"

namespace rwd::ui::detail {

namespace {

// Keeps a strip of text parts, paints it and fits it to an edge of the parent window. Messages
// reach StatusBar::handle, which stores texts and right edges and invalidates the window; paint()
// later turns them into rectangles through part_rect(). place() recomputes position and size on
// creation, on WM_SIZE and on a font change. The simple mode swaps in one separate text and leaves
// the parts untouched, so leaving it brings them back. statusbar_inspect() gives the same state as
// a line of text.
constexpr int kBorderX = 0, kBorderY = 2, kBetween = 2, kTextIndent = 3, kGrip = 14, kMaxParts = 256;

struct Part {
    std::string text;
    WORD type = 0;  // SBT_* of its last SB_SETTEXT
};

// rights and parts keep the same length, at least one entry, because part_rect() and
// statusbar_inspect() index both with one number. A negative entry in rights stands for the end of
// the bar.
struct StatusBar {
    explicit StatusBar(HWND h) : hwnd(h) {}
    HWND hwnd;
    HFONT font = nullptr;
    std::vector<int> rights{-1};
    std::vector<Part> parts{Part{}};
    Part simple_part;
    bool simple = false;
    int min_height = 0;

    DWORD style() const { return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)); }

    // The larger of what the font needs and what SB_SETMINHEIGHT asked for. With a text height of
    // 13 and no minimum it is 13 + 4 + 2 = 19; a minimum of 20 gives 20 + 4 = 24.
    int height() const {
        return std::max(static_cast<int>(font_metrics(hwnd, font).tmHeight) + 2 * kBorderY + 2, min_height + 2 * kBorderY);
    }

    // Placed at the parent's bottom (or top), the parent's width.
    void place() {
        const DWORD s = style();
        if (s & CCS_NOPARENTALIGN) return;
        HWND parent = GetParent(hwnd);
        if (!parent) return;
        RECT pc, mine;
        GetClientRect(parent, &pc);
        GetWindowRect(hwnd, &mine);
        // CCS_NORESIZE keeps the present size but the bar is still moved to its edge. The window
        // rectangle is in screen coordinates, so just its differences are used here.
        const int h = (s & CCS_NORESIZE) ? static_cast<int>(mine.bottom - mine.top) : height();
        const int w = (s & CCS_NORESIZE) ? static_cast<int>(mine.right - mine.left) : static_cast<int>(pc.right);
        const bool top = (s & 3) == CCS_TOP;
        SetWindowPos(hwnd, nullptr, 0, top ? 0 : pc.bottom - h, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // Part i's rectangle in client coordinates; in simple mode i is ignored and the one part takes
    // the whole width. Otherwise i must be a valid index into rights. With a client width of 200,
    // no grip and rights 50, 120, -1 the parts span 0..50, 52..120 and 122..200.
    RECT part_rect(int i) const {
        RECT rc;
        GetClientRect(hwnd, &rc);
        const int end = rc.right - ((style() & SBARS_SIZEGRIP) ? kGrip : 0);
        RECT r{rc.left + kBorderX, rc.top + kBorderY, 0, rc.bottom - kBorderY};
        if (simple) {
            r.right = end;
            return r;
        }
        int left = kBorderX;
        // Each left edge hangs on the right edge before it, so the walk starts at part 0. Right
        // edges are cut at the grip, and a part that would end before it starts gets zero width.
        for (int k = 0; k <= i; ++k) {
            const int right = rights[static_cast<size_t>(k)] < 0 ? end : std::min(rights[static_cast<size_t>(k)], end);
            if (k == i) {
                r.left = left;
                r.right = std::max(left, right);
            }
            left = right + kBetween;
        }
        return r;
    }

    // The first two tabs split the text into left, centre and right pieces drawn over the same
    // rectangle. In "a\tb\tc" the tabs are at 1 and 3, so the centre is one character from
    // position 2 and the right piece starts at 4. Without a tab the whole text is the left piece.
    void draw_text(HDC dc, RECT r, const std::string& text, WORD type) {
        r.left += kTextIndent;
        r.right -= kTextIndent;
        if (type & SBT_NOTABPARSING) {
            DrawText(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
            return;
        }
        const size_t t1 = text.find('\t');
        const size_t t2 = t1 == std::string::npos ? std::string::npos : text.find('\t', t1 + 1);
        const std::string left = text.substr(0, t1);
        const std::string centre = t1 == std::string::npos ? "" : text.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
        const std::string right = t2 == std::string::npos ? "" : text.substr(t2 + 1);
        const UINT f = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
        DrawText(dc, left.c_str(), -1, &r, f | DT_LEFT);
        DrawText(dc, centre.c_str(), -1, &r, f | DT_CENTER);
        DrawText(dc, right.c_str(), -1, &r, f | DT_RIGHT);
    }

    void paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (!dc) return;
        HGDIOBJ old = SelectObject(dc, font_or_default(font));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor((style() & WS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
        const int n = simple ? 1 : static_cast<int>(parts.size());
        for (int i = 0; i < n; ++i) {
            const Part& p = simple ? simple_part : parts[static_cast<size_t>(i)];
            RECT r = part_rect(i);
            RECT hit;
            if (!IntersectRect(&hit, &r, &ps.rcPaint)) continue;
            if (!(p.type & SBT_NOBORDERS)) DrawEdge(dc, &r, (p.type & SBT_POPOUT) ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
            draw_text(dc, r, p.text, p.type);
        }
        if (style() & SBARS_SIZEGRIP) {
            RECT rc;
            GetClientRect(hwnd, &rc);
            HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
            HPEN dark = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
            // Draws three ridges, at k = 3, 7 and 11, each of two dark diagonals and a light one.
            // The earlier pen goes back at the end of every round, since a pen still selected into
            // the DC must not be deleted.
            for (int k = 3; k < kGrip - 1; k += 4) {
                HGDIOBJ was = SelectObject(dc, dark);
                MoveToEx(dc, rc.right - k, rc.bottom - 1, nullptr);
                LineTo(dc, rc.right, rc.bottom - k - 1);
                MoveToEx(dc, rc.right - k - 1, rc.bottom - 1, nullptr);
                LineTo(dc, rc.right, rc.bottom - k - 2);
                SelectObject(dc, light);
                MoveToEx(dc, rc.right - k - 2, rc.bottom - 1, nullptr);
                LineTo(dc, rc.right, rc.bottom - k - 3);
                SelectObject(dc, was);
            }
            DeleteObject(light);
            DeleteObject(dark);
        }
        SelectObject(dc, old);
        EndPaint(hwnd, &ps);
    }

    // The low byte of wp is the part number and the rest of the word holds drawing flags.
    // SB_SIMPLEID is tested first because it names the simple text and not an index. The pointer
    // goes stale once SB_SETPARTS resizes the parts.
    Part* part_of(WPARAM wp) {
        const int i = static_cast<int>(wp & 0xFF);
        if (i == SB_SIMPLEID) return &simple_part;
        if (i >= static_cast<int>(parts.size())) return nullptr;
        return &parts[static_cast<size_t>(i)];
    }

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
};

LRESULT StatusBar::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE: place(); return 0;
        case WM_SIZE: {
            // The parent forwards its own WM_SIZE: take the place again (placing again changes nothing,
            // so the WM_SIZE that SetWindowPos sends ends there).
            place();
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case WM_SETFONT:
            font = reinterpret_cast<HFONT>(wp);
            // The height depends on the font, so the bar is placed again even when the caller asks
            // for no redraw.
            place();
            if (LOWORD(lp)) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(font);
        case SB_SETPARTS: {
            const auto* r = reinterpret_cast<const int*>(lp);
            if (!r || wp == 0 || wp > kMaxParts) return FALSE;
            rights.assign(r, r + wp);
            // Parts that remain keep their text and type; added ones start empty.
            parts.resize(wp);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case SB_GETPARTS: {
            // Copies no more entries than the caller has room for, yet the answer is the full
            // count, so a null pointer can be used to ask for the count alone.
            if (auto* r = reinterpret_cast<int*>(lp)) std::copy_n(rights.begin(), std::min<size_t>(wp, rights.size()), r);
            return static_cast<LRESULT>(rights.size());
        }
        case SB_SETTEXTA: {
            Part* p = part_of(wp);
            if (!p) return FALSE;
            const auto* text = reinterpret_cast<const char*>(lp);
            p->text = text ? text : "";
            // With wp = 0x0201 the text goes to part 1 and the type becomes 0x0200, SBT_POPOUT.
            p->type = static_cast<WORD>(wp & 0xFF00);
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case SB_GETTEXTA:
        case SB_GETTEXTLENGTHA: {
            const Part* p = part_of(wp);
            if (!p) return 0;
            // The message carries no buffer size: the caller's buffer must hold the text length
            // plus one, which SB_GETTEXTLENGTHA tells beforehand.
            if (msg == SB_GETTEXTA)
                if (auto* out = reinterpret_cast<char*>(lp)) {
                    std::copy(p->text.begin(), p->text.end(), out);
                    out[p->text.size()] = '\0';
                }
            // Length in the low word, held at 0xFFFF so that a longer text does not wrap round,
            // and the type in the high word.
            return MAKELONG(static_cast<WORD>(std::min<size_t>(p->text.size(), 0xFFFF)), p->type);
        }
        case SB_GETRECT: {
            auto* r = reinterpret_cast<RECT*>(lp);
            const int i = static_cast<int>(wp);
            if (!r || i < 0 || i >= (simple ? 1 : static_cast<int>(parts.size()))) return FALSE;
            *r = part_rect(i);
            return TRUE;
        }
        case SB_GETBORDERS: {
            auto* b = reinterpret_cast<int*>(lp);
            if (!b) return FALSE;
            b[0] = kBorderX;
            b[1] = kBorderY;
            b[2] = kBetween;
            return TRUE;
        }
        // Merely stored: the new minimum shows at the next place(), that is after a WM_SIZE or
        // WM_SETFONT.
        case SB_SETMINHEIGHT: min_height = static_cast<int>(wp); return 0;
        case SB_SIMPLE:
            if ((wp != 0) != simple) {
                simple = wp != 0;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case SB_ISSIMPLE: return simple ? TRUE : FALSE;
        case WM_ERASEBKGND: return erase_with(hwnd, wp, COLOR_BTNFACE);
        case WM_PAINT: paint(); return 0;
        default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

}  // namespace

LRESULT CALLBACK statusbar_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return control_proc<StatusBar>(h, msg, wp, lp); }

// Two parts with rights 50 and -1 give parts=[0..50:"Ready" | 52..end:""] simple=no. Tabs and
// quotes in texts are escaped so the line stays readable as one record.
std::string statusbar_inspect(HWND h) {
    StatusBar* s = control_of<StatusBar>(h);
    if (!s) return {};
    auto quoted = [](const std::string& t) {
        std::string q = "\"";
        for (char c : t) q += c == '\t' ? std::string("\\t") : c == '"' ? std::string("\\\"") : std::string(1, c);
        return q + "\"";
    };
    std::string out = "parts=[";
    const bool was = s->simple;
    // part_rect() would give the full width for each part in simple mode, so the flag is off
    // during the loop and put back before the mode is printed.
    s->simple = false;
    for (size_t i = 0; i < s->parts.size(); ++i) {
        const RECT r = s->part_rect(static_cast<int>(i));
        out += (i ? " | " : "") + std::to_string(r.left) + ".." +
               (s->rights[i] < 0 ? std::string("end") : std::to_string(r.right)) + ":" + quoted(s->parts[i].text);
    }
    s->simple = was;
    out += "] simple=";
    out += was ? "yes:" + quoted(s->simple_part.text) : "no";
    return out;
}

}  // namespace rwd::ui::detail
