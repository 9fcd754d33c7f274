// The menu bar: a top-level window's menu, drawn by the system as rows of items right under the
// caption, in the non-client area (DefWindowProc's WM_NCCALCSIZE takes its height off the client
// area); its layout, hit test and highlight, and the window's menu itself (SetMenu / GetMenu).
#include <algorithm>
#include <mutex>

#include "../internal.h"
#include "base/errors.h"
#include "menu_internal.h"

namespace rwd::ui::detail {

namespace {

// Places the items of a window's menu bar, finds the item under a point, draws the bar and
// attaches menus to windows. bar_layout is the shared source of item rectangles: height, hit test,
// item lookup and drawing go through it, so they agree as long as they pass the same width. Window
// fields are read under the system lock, which functions ending in _locked expect to be held
// already. The highlighted item has its own mutex: set_bar_highlight stores it and reports a frame
// change, and draw_menu_bar reads it back through bar_highlight.
constexpr int kBarPad = 6;  // left and right of an item's text

// The item being highlighted on a bar while the bar is tracked (one bar at a time in the process
// is enough for drawing: menus are tracked one per thread and drawn by whoever snapshots).
struct BarHighlight {
    // Guards the three fields below. While hot is negative, frame is null.
    std::mutex m;
    HWND frame = nullptr;
    int hot = -1;
    bool open = false;
};

BarHighlight& highlight() {
    // Allocated once and not deleted, so the mutex still exists for code that runs while statics
    // are being destroyed.
    static BarHighlight* h = new BarHighlight;
    return *h;
}

HFONT bar_font() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// Needs the system lock. A menu handle with no object behind it counts as no bar.
bool has_bar_locked(const Window* w) { return w->menu && !(w->style & WS_CHILD) && menu_object(w->menu); }

}  // namespace

std::vector<RECT> bar_layout(HMENU bar, int width) {
    std::vector<RECT> out;
    auto m = menu_object(bar);
    if (!m) return out;
    const std::vector<MenuItem> items = m->items;
    const int row = GetSystemMetrics(SM_CYMENU);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bar_font());
    int x = 0, y = 0;
    for (const MenuItem& it : items) {
        int w = kBarPad;  // a separator on a bar is a small gap
        if (!(it.type & MFT_SEPARATOR)) {
            RECT r{0, 0, 0, 0};
            // DT_CALCRECT only measures. A text 30 wide makes an item of 30 + 2 * 6 = 42.
            DrawText(dc, it.text.c_str(), -1, &r, DT_SINGLELINE | DT_CALCRECT);
            w = r.right + 2 * kBarPad;
        }
        // x > 0 keeps an item wider than the bar from leaving an empty row above it. With width
        // 100 and three items of 42, the third would end at 126, so it starts the second row.
        const bool wrap = x > 0 && (x + w > width || (it.type & (MFT_MENUBREAK | MFT_MENUBARBREAK)));
        if (wrap) {
            x = 0;
            y += row;
        }
        // Separators get a rectangle too, so an index here is also the item's position in the
        // menu.
        out.push_back(RECT{x, y, x + w, y + row});
        x += w;
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return out;
}

int bar_height(HMENU bar, int width) {
    if (!menu_object(bar)) return 0;
    // Starting from one row gives an empty menu a bar of normal height.
    int h = GetSystemMetrics(SM_CYMENU);
    for (const RECT& r : bar_layout(bar, width)) h = std::max(h, static_cast<int>(r.bottom));
    return h;
}

int menu_bar_height(HWND hwnd, int window_width) {
    HMENU bar = nullptr;
    DWORD style = 0, exstyle = 0;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hwnd);
        if (!w || !has_bar_locked(w)) return 0;
        // Copied out so that the text is measured after the system lock is released.
        bar = w->menu;
        style = w->style;
        exstyle = w->exstyle;
    }
    RECT in;
    // The bar lies outside the sunken client edge, so the edge styles are masked out and do not
    // narrow it.
    nonclient_insets(style, exstyle & ~static_cast<DWORD>(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false, &in);
    return bar_height(bar, std::max(0, window_width - static_cast<int>(in.left + in.right)));
}

bool bar_rect_locked(const Window* w, RECT* screen) {
    if (!has_bar_locked(w)) return false;
    RECT in;
    nonclient_insets(w->style, w->exstyle & ~static_cast<DWORD>(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false, &in);
    const RECT win = screen_rect_locked(w);
    RECT client = w->client;
    // The client rectangle is relative to the parent's client area and has to be moved to screen
    // coordinates.
    if (w->parent) {
        const POINT o = client_origin_locked(w->parent);
        OffsetRect(&client, o.x, o.y);
    }
    // The bottom is found from the client area upwards: the edge lies between the two, so a client
    // top of 45 with an edge of 2 ends the bar at 43.
    int edge = 0;
    if (w->exstyle & WS_EX_CLIENTEDGE) edge += GetSystemMetrics(SM_CXEDGE);
    if (w->exstyle & WS_EX_STATICEDGE) edge += GetSystemMetrics(SM_CXBORDER);
    *screen = RECT{win.left + in.left, win.top + in.top, win.right - in.right, client.top - edge};
    // False when the frame leaves no room for the bar; the rectangle has been written even then.
    return screen->bottom > screen->top;
}

// Takes the system lock, a plain std::mutex that cannot be taken twice, so code already holding it
// must call bar_rect_locked.
bool bar_rect(HWND hwnd, RECT* screen) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    const Window* w = find_locked(hwnd);
    return w && bar_rect_locked(w, screen);
}

int bar_item_at(HWND hwnd, POINT screen) {
    RECT bar;
    if (!bar_rect(hwnd, &bar) || !PtInRect(&bar, screen)) return -1;
    const std::vector<RECT> rects = bar_layout(GetMenu(hwnd), bar.right - bar.left);
    const std::vector<MenuItem> items = menu_object(GetMenu(hwnd)) ? menu_object(GetMenu(hwnd))->items : std::vector<MenuItem>{};
    const POINT p{screen.x - bar.left, screen.y - bar.top};
    // Rectangles and items are read in separate calls, so both sizes bound the index.
    for (size_t i = 0; i < rects.size() && i < items.size(); ++i)
        if (PtInRect(&rects[i], p) && !(items[i].type & MFT_SEPARATOR)) return static_cast<int>(i);
    return -1;
}

bool bar_item_rect(HWND hwnd, int pos, RECT* screen) {
    RECT bar;
    if (!bar_rect(hwnd, &bar)) return false;
    const std::vector<RECT> rects = bar_layout(GetMenu(hwnd), bar.right - bar.left);
    if (pos < 0 || pos >= static_cast<int>(rects.size())) return false;
    *screen = rects[static_cast<size_t>(pos)];
    OffsetRect(screen, bar.left, bar.top);
    return true;
}

BYTE last_key_down() {
    Queue* q = current_queue_if_any();
    if (!q) return 0;
    std::lock_guard<std::mutex> g(q->m);
    return q->last_key_down;
}

void set_bar_highlight(HWND frame, int hot, bool open) {
    {
        BarHighlight& h = highlight();
        std::lock_guard<std::mutex> g(h.m);
        // An unchanged highlight causes no redraw, which matters while the mouse moves over the
        // bar.
        if (h.frame == frame && h.hot == hot && h.open == open) return;
        h.frame = hot >= 0 ? frame : nullptr;
        h.hot = hot;
        h.open = open;
    }
    // Called after the mutex is released, because drawing the bar takes it again in bar_highlight.
    frame_changed(frame);
}

void bar_highlight(HWND frame, int* hot, bool* open) {
    BarHighlight& h = highlight();
    std::lock_guard<std::mutex> g(h.m);
    *hot = h.frame == frame ? h.hot : -1;
    *open = h.frame == frame && h.open;
}

void draw_menu_bar(HDC dc, HWND hwnd, const RECT& bar) {
    // Painted before the menu is looked up, so the strip is filled even if the menu is gone.
    FillRect(dc, &bar, GetSysColorBrush(COLOR_MENU));
    HMENU menu = GetMenu(hwnd);
    auto m = menu_object(menu);
    if (!m) return;
    const std::vector<MenuItem> items = m->items;
    const std::vector<RECT> rects = bar_layout(menu, bar.right - bar.left);
    int hot = -1;
    bool open = false;
    bar_highlight(hwnd, &hot, &open);
    HGDIOBJ old = SelectObject(dc, bar_font());
    SetBkMode(dc, TRANSPARENT);
    for (size_t i = 0; i < items.size() && i < rects.size(); ++i) {
        const MenuItem& it = items[i];
        if (it.type & MFT_SEPARATOR) continue;
        RECT r = rects[i];
        OffsetRect(&r, bar.left, bar.top);
        if (static_cast<int>(i) == hot) {
            // The classic look: raised while highlighted from the keyboard, pressed while open.
            RECT e = r;
            DrawEdge(dc, &e, open ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
            // Only the text moves, by one pixel right and down, to look pressed; the edge is
            // already drawn.
            if (open) OffsetRect(&r, 1, 1);
        }
        const bool grayed = (it.state & (MF_GRAYED | MF_DISABLED)) != 0;
        // A light copy one pixel lower right, then gray text over it, gives the etched look.
        if (grayed) {
            RECT e = r;
            OffsetRect(&e, 1, 1);
            SetTextColor(dc, GetSysColor(COLOR_3DHILIGHT));
            DrawText(dc, it.text.c_str(), -1, &e, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
        }
        SetTextColor(dc, GetSysColor(grayed ? COLOR_GRAYTEXT : COLOR_MENUTEXT));
        DrawText(dc, it.text.c_str(), -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    }
    SelectObject(dc, old);
}

}  // namespace rwd::ui::detail

using namespace rwd::ui::detail;

extern "C" {

BOOL SetMenu(HWND hWnd, HMENU hMenu) {
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hWnd);
        if (!w) return FALSE;
        if (w->style & WS_CHILD) {
            SetLastError(ERROR_CHILD_WINDOW_MENU);
            return FALSE;
        }
    }
    // A null hMenu is valid and removes the bar.
    if (hMenu && !menu_object(hMenu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        // Looked up again because the lock was released in between and the window may have been
        // destroyed.
        Window* w = window_locked(hWnd);
        if (!w) return FALSE;
        w->menu = hMenu;
    }
    // The bar's height comes off (or goes back to) the client area.
    SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

HMENU GetMenu(HWND hWnd) {
    HMENU h = nullptr;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hWnd);
        if (!w || (w->style & WS_CHILD)) return nullptr;
        h = w->menu;
    }
    // A handle whose menu object no longer exists is reported as no menu.
    return h && menu_object(h) ? h : nullptr;
}

BOOL DrawMenuBar(HWND hWnd) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Changed items may need more or fewer rows, so the client area is computed again as well.
    SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    frame_changed(hWnd);
    return TRUE;
}

}  // extern "C"
