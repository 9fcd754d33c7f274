// Popup menus: TrackPopupMenu's modal loop on the caller's thread and the popup window (class
// #32768) that shows the items: the highlight, check and radio marks, separators, grayed text and
// the accelerator text after a tab.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "base/errors.h"
#include "menu_internal.h"

namespace rwd::ui::detail {

// Runs menus modally on the calling thread. A Track on the stack of TrackPopupMenuEx or track_bar
// holds the owner, the open popups from first to deepest and the outcome; t_track points to it for
// painting, EndMenu and inspection. run takes messages from the queue and handle passes them to
// keys, letter or mouse, which move the highlight, open and close levels or call choose. The loop
// ends when done is set, the owner is gone or WM_QUIT arrives, and run then tears everything down.
// Messages sent to the owner run application code midway, so done is tested again after several of
// them.
bool call_modal_idle(HWND window);  // the modal loops' idle hook (the test driver's while_modal)

namespace {

// Rows start 2 pixels below the popup's top, and measure, item_at, paint and item_rect must agree
// on that. Item, separator, item have their tops at 2, 20 and 28, in a window 18 + 8 + 18 + 4 = 48
// high.
constexpr int kItemHeight = 18, kSeparatorHeight = 8, kMarkWidth = 18;

// One open popup (the first one, and each cascaded submenu after it).
struct Level {
    HMENU menu = nullptr;
    HWND window = nullptr;
    int hot = -1;
};

// The state of one tracked menu. levels.front() is the first popup and levels.back() the deepest;
// with a bar, levels may be empty while only a bar item is highlighted.
struct Track {
    HWND owner = nullptr;
    UINT flags = 0;
    HMENU bar = nullptr;  // tracking the owner's menu bar (else one popup from TrackPopupMenu)
    int bar_hot = -1;
    std::vector<Level> levels;
    // 0 means that no command was chosen, and run posts nothing for it.
    UINT chosen = 0;
    bool done = false;
    bool notify() const { return !(flags & TPM_NONOTIFY); }
};

// Points to a local variable of the tracking function, so it must be null again before that
// function returns.
thread_local Track* t_track = nullptr;

// Returns a copy, which stays valid when a message handler changes the menu meanwhile; a destroyed
// menu gives an empty list.
std::vector<MenuItem> items_of(HMENU h) {
    auto m = menu_object(h);
    return m ? m->items : std::vector<MenuItem>{};
}

bool is_separator(const MenuItem& it) { return (it.type & MFT_SEPARATOR) != 0; }
int height_of(const MenuItem& it) { return is_separator(it) ? kSeparatorHeight : kItemHeight; }

// The result points into the levels vector, so it must not be kept across opening or closing a
// level.
Level* level_of(Track* t, HWND window) {
    if (!t || !window) return nullptr;
    for (Level& l : t->levels)
        if (l.window == window) return &l;
    return nullptr;
}

HFONT menu_font() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

SIZE measure(const std::vector<MenuItem>& items) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, menu_font());
    int label = 40, accel = 0, h = 0;
    for (const MenuItem& it : items) {
        h += height_of(it);
        if (is_separator(it)) continue;
        const size_t tab = it.text.find('\t');
        RECT r{0, 0, 0, 0};
        // Without a tab, find returns npos and the minimum becomes the whole length.
        DrawText(dc, it.text.c_str(), static_cast<int>(std::min(tab, it.text.size())), &r, DT_SINGLELINE | DT_CALCRECT);
        label = std::max(label, static_cast<int>(r.right));
        if (tab != std::string::npos) {
            RECT a{0, 0, 0, 0};
            // The accelerator is measured and drawn with DT_NOPREFIX, so an ampersand in it is an
            // ordinary character.
            DrawText(dc, it.text.c_str() + tab + 1, -1, &a, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
            accel = std::max(accel, static_cast<int>(a.right));
        }
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // A label of 60 and an accelerator of 30 give 18 + 60 + 46 + 12 + 2 = 138; without
    // accelerators the 46 drops out. The 4 in the height is the border above and below.
    return SIZE{kMarkWidth + label + (accel ? 16 + accel : 0) + 12 + 2, h + 4};
}

// p is in the popup's client coordinates. The border and separators give -1, the same as a point
// outside.
int item_at(const std::vector<MenuItem>& items, POINT p, HWND popup) {
    RECT rc;
    GetClientRect(popup, &rc);
    if (!PtInRect(&rc, p)) return -1;
    int y = 2;
    for (size_t i = 0; i < items.size(); ++i) {
        const int h = height_of(items[i]);
        if (p.y >= y && p.y < y + h) return is_separator(items[i]) ? -1 : static_cast<int>(i);
        y += h;
    }
    return -1;
}

void paint(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (!dc) return;
    RECT rc;
    GetClientRect(h, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_MENU));
    DrawEdge(dc, &rc, EDGE_RAISED, BF_RECT);
    // A window that is not a level of this thread's menu gets only background and border; EndPaint
    // still has to run to finish the update.
    const Level* lv = level_of(t_track, h);
    if (lv) {
        HGDIOBJ old = SelectObject(dc, menu_font());
        SetBkMode(dc, TRANSPARENT);
        const std::vector<MenuItem> items = items_of(lv->menu);
        int y = 2;
        for (size_t i = 0; i < items.size(); ++i) {
            const MenuItem& it = items[i];
            RECT r{2, y, rc.right - 2, y + height_of(it)};
            // Advanced before the separator's continue, so the next row starts below it in either
            // case.
            y = r.bottom;
            if (is_separator(it)) {
                // In a separator 8 high the line runs from 3 to 5 pixels below its top.
                RECT line{r.left + 1, r.top + kSeparatorHeight / 2 - 1, r.right - 1, r.top + kSeparatorHeight / 2 + 1};
                DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
                continue;
            }
            const bool hot = static_cast<int>(i) == lv->hot;
            const bool grayed = (it.state & (MF_GRAYED | MF_DISABLED)) != 0;
            if (hot) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
            if (it.state & MF_CHECKED) {
                // The mark in the text colour: a bullet for radio items, a tick for the others.
                const COLORREF ink = GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : grayed ? COLOR_GRAYTEXT : COLOR_MENUTEXT);
                const int cx = r.left + kMarkWidth / 2, cy = (r.top + r.bottom) / 2;
                HPEN pen = CreatePen(PS_SOLID, 2, ink);
                HBRUSH fill = CreateSolidBrush(ink);
                HGDIOBJ op = SelectObject(dc, pen), ob = SelectObject(dc, fill);
                if (it.type & MFT_RADIOCHECK) {
                    Ellipse(dc, cx - 3, cy - 3, cx + 3, cy + 3);
                } else {
                    const POINT tick[] = {{cx - 4, cy}, {cx - 1, cy + 3}, {cx + 4, cy - 3}};
                    Polyline(dc, tick, 3);
                }
                // The old pen and brush go back first, because GDI objects must not be deleted
                // while selected into a DC.
                SelectObject(dc, op);
                SelectObject(dc, ob);
                DeleteObject(pen);
                DeleteObject(fill);
            }
            // One rectangle serves both texts: the label is aligned to its left side and the
            // accelerator to its right.
            RECT text{r.left + kMarkWidth, r.top, r.right - 8, r.bottom};
            const size_t tab = it.text.find('\t');
            const int len = static_cast<int>(std::min(tab, it.text.size()));
            auto draw = [&](COLORREF color, int dx) {
                SetTextColor(dc, color);
                RECT tr = text;
                OffsetRect(&tr, dx, dx);
                DrawText(dc, it.text.c_str(), len, &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
                if (tab != std::string::npos)
                    DrawText(dc, it.text.c_str() + tab + 1, -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
            };
            // Drawn first so that the gray text covers it; left out on a highlighted row.
            if (grayed && !hot) draw(GetSysColor(COLOR_3DHILIGHT), 1);  // the etched look
            const COLORREF ink = GetSysColor(grayed ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
            draw(ink, 0);
            if (it.sub) {
                // The cascade arrow at the right.
                const int cx = r.right - 8, cy = (r.top + r.bottom) / 2;
                const POINT arrow[] = {{cx - 2, cy - 4}, {cx + 2, cy}, {cx - 2, cy + 4}};
                HPEN pen = CreatePen(PS_SOLID, 1, ink);
                HBRUSH fill = CreateSolidBrush(ink);
                HGDIOBJ op = SelectObject(dc, pen), ob = SelectObject(dc, fill);
                Polygon(dc, arrow, 3);
                SelectObject(dc, op);
                SelectObject(dc, ob);
                DeleteObject(pen);
                DeleteObject(fill);
            }
        }
        SelectObject(dc, old);
    }
    EndPaint(h, &ps);
}

// The screen rectangle of item i of an open level.
RECT item_rect(const Level& l, int i) {
    const std::vector<MenuItem> items = items_of(l.menu);
    RECT rc;
    GetClientRect(l.window, &rc);
    int y = 2;
    // Adds up the heights above the item: for the third row after an item and a separator, 2 + 18
    // + 8 = 28.
    for (int k = 0; k < i && k < static_cast<int>(items.size()); ++k) y += height_of(items[static_cast<size_t>(k)]);
    const int h = i < static_cast<int>(items.size()) ? height_of(items[static_cast<size_t>(i)]) : kItemHeight;
    RECT r{2, y, rc.right - 2, y + h};
    // The rectangle is converted as two points, its top left and bottom right corners.
    MapWindowPoints(l.window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// A merely disabled item counts as grayed too, in looks and in behaviour.
bool grayed(const MenuItem& it) { return (it.state & (MF_GRAYED | MF_DISABLED)) != 0; }

void menu_select(Track& t, HMENU menu, int i) {
    if (!t.notify() || i < 0) return;
    const std::vector<MenuItem> items = items_of(menu);
    if (i >= static_cast<int>(items.size())) return;
    const MenuItem& it = items[static_cast<size_t>(i)];
    const UINT flags = (it.state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)) | MF_HILITE | (it.sub ? MF_POPUP : 0);
    // The low word is the position for an item with a submenu and the command id for the others;
    // MF_POPUP in the high word tells the owner which one it got.
    SendMessage(t.owner, WM_MENUSELECT, MAKEWPARAM(it.sub ? i : static_cast<int>(it.id), flags),
                reinterpret_cast<LPARAM>(menu));
}

void select(Track& t, size_t level, int i) {
    // Staying on the same item neither repaints nor repeats WM_MENUSELECT on each mouse move.
    if (level >= t.levels.size() || i == t.levels[level].hot) return;
    t.levels[level].hot = i;
    InvalidateRect(t.levels[level].window, nullptr, TRUE);
    menu_select(t, t.levels[level].menu, i);
}

void show_bar(Track& t) {
    // The bar draws its item pressed as long as at least one popup is open.
    if (t.bar) set_bar_highlight(t.owner, t.bar_hot, !t.levels.empty());
}

// An index of -1 removes the highlight without WM_MENUSELECT, since menu_select ignores negative
// positions.
void select_bar(Track& t, int i) {
    if (i == t.bar_hot) return;
    t.bar_hot = i;
    show_bar(t);
    menu_select(t, t.bar, i);
}

// The mouse belongs to the menu: to the first popup, or to the bar's window while no popup is open.
void capture(Track& t) {
    HWND want = t.levels.empty() ? (t.bar ? t.owner : nullptr) : t.levels.front().window;
    if (want && GetCapture() != want) SetCapture(want);
}

// The next (dir 1) or previous (-1) item from i that is not a separator, wrapping; -1 when none.
int next_item(const std::vector<MenuItem>& items, int i, int dir) {
    const int n = static_cast<int>(items.size());
    for (int k = 0; k < n; ++k) {
        // Adding n keeps the remainder from going negative: with 3 items, going back from 0 gives
        // (0 - 1 + 3) % 3 = 2. With nothing highlighted, forward starts at the first item and
        // backward at the last. An empty list skips the loop, so there is no division by zero.
        i = ((i < 0 ? (dir > 0 ? -1 : 0) : i) + dir + n) % n;
        if (!is_separator(items[static_cast<size_t>(i)])) return i;
    }
    return -1;
}

void step(Track& t, int dir) {
    if (t.levels.empty()) return;
    const size_t top = t.levels.size() - 1;
    const int i = next_item(items_of(t.levels[top].menu), t.levels[top].hot, dir);
    if (i >= 0) select(t, top, i);
}

HWND make_popup_window(Track& t, int left, int top, SIZE sz) {
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    // std::clamp needs a lower bound not above the upper one, hence the max with 0; a popup larger
    // than the screen starts at 0.
    left = std::clamp(left, 0, std::max(0, sw - static_cast<int>(sz.cx)));
    top = std::clamp(top, 0, std::max(0, sh - static_cast<int>(sz.cy)));
    // Created hidden; show_level makes it visible once it is listed as a level.
    return CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "#32768", "", WS_POPUP, left, top, sz.cx, sz.cy,
                          GetAncestor(t.owner, GA_ROOT), nullptr, nullptr, nullptr);
}

void show_level(Track& t, Level l, bool keyboard) {
    // Added before the window is shown, because paint finds the items through level_of and capture
    // looks at the first level.
    t.levels.push_back(l);
    SetWindowPos(l.window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    capture(t);
    show_bar(t);
    if (keyboard) step(t, 1);  // opened from the keyboard: the first item is highlighted
}

// Opens sub (item pos of the menu above it) as the deepest level: under the bar item, or beside the
// item of the popup above (on its left when the right has no room).
void open_level(Track& t, HMENU sub, int pos, const RECT& item, bool below, bool keyboard) {
    if (!menu_object(sub)) return;
    // The owner may fill or change the submenu in this message, so its size is measured only
    // afterwards.
    if (t.notify()) SendMessage(t.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(pos, FALSE));
    // The handler may have called EndMenu, and then no further popup should appear.
    if (t.done) return;
    const SIZE sz = measure(items_of(sub));
    int left = below ? item.left : item.right;
    // The 2 pixels are the popup's top border: beside an item at 100 the window starts at 98 and
    // its first item is level with the parent item.
    const int top = below ? item.bottom : item.top - 2;
    if (!below && left + sz.cx > GetSystemMetrics(SM_CXSCREEN)) left = item.left - sz.cx;
    HWND w = make_popup_window(t, left, top, sz);
    if (w) show_level(t, Level{sub, w, -1}, keyboard);
}

void close_level(Track& t) {
    if (t.levels.empty()) return;
    const Level l = t.levels.back();
    // Removed from the list before the window is destroyed, so messages sent during destruction do
    // not find it as an open level.
    t.levels.pop_back();
    DestroyWindow(l.window);
    // The first popup held the mouse; when it closes, a bar's owner window takes it over.
    capture(t);
    show_bar(t);
    if (t.notify()) SendMessage(t.owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(l.menu), 0);
}

// n is the number of levels to keep. Closing stops once done is set, because run removes whatever
// remains.
void close_to(Track& t, size_t n) {
    while (t.levels.size() > n && !t.done) close_level(t);
}

void open_bar_item(Track& t, int i, bool keyboard) {
    close_to(t, 0);
    select_bar(t, i);
    const std::vector<MenuItem> items = items_of(t.bar);
    // Closing popups and moving the highlight both send messages, so the menu may already have
    // been ended here.
    if (i < 0 || i >= static_cast<int>(items.size()) || t.done) return;
    const MenuItem& it = items[static_cast<size_t>(i)];
    RECT r;
    // An item that is grayed or has no submenu is highlighted only.
    if (it.sub && !grayed(it) && bar_item_rect(t.owner, i, &r)) open_level(t, it.sub, i, r, true, keyboard);
    show_bar(t);
}

// Opens the submenu of the highlighted item of level L (closing what is open below it).
void open_cascade(Track& t, size_t L, bool keyboard) {
    if (L >= t.levels.size()) return;
    const int i = t.levels[L].hot;
    // it refers to this local copy, so it stays valid while close_to sends messages that may
    // change the menu.
    const std::vector<MenuItem> items = items_of(t.levels[L].menu);
    if (i < 0 || i >= static_cast<int>(items.size())) return;
    const MenuItem& it = items[static_cast<size_t>(i)];
    if (!it.sub || grayed(it)) return;
    // The submenu is open already: it stays, and only deeper ones close. With L = 0 and three
    // levels open, levels 0 and 1 remain.
    if (t.levels.size() > L + 1 && t.levels[L + 1].menu == it.sub) {
        close_to(t, L + 2);
        return;
    }
    close_to(t, L + 1);
    open_level(t, it.sub, i, item_rect(t.levels[L], i), false, keyboard);
}

// Choosing item i of level L (-1: the bar): a grayed or disabled item (or a separator) does nothing
// and the menu stays; an item with a submenu opens it; a command ends the loop.
void choose(Track& t, int L, int i, bool keyboard) {
    const std::vector<MenuItem> items = items_of(L < 0 ? t.bar : t.levels[static_cast<size_t>(L)].menu);
    if (i < 0 || i >= static_cast<int>(items.size())) return;
    const MenuItem& it = items[static_cast<size_t>(i)];
    if (is_separator(it) || grayed(it)) return;
    if (it.sub) {
        if (L < 0) open_bar_item(t, i, keyboard);
        else open_cascade(t, static_cast<size_t>(L), keyboard);
        return;
    }
    // Set together with done; a menu that is dismissed ends with chosen still 0.
    t.chosen = it.id;
    t.done = true;
}

char mnemonic(const std::string& s) {
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == '&') {
            // A doubled ampersand is a literal one and is skipped as a pair, so "Save && E&xit"
            // gives 'x'. An ampersand at the very end marks nothing, and 0 means no mnemonic.
            if (s[i + 1] == '&') {
                ++i;
                continue;
            }
            return static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
        }
    }
    return 0;
}

int find_mnemonic(const std::vector<MenuItem>& items, char c) {
    // Both sides are lowered, so case does not matter, and the first of several equal mnemonics
    // wins. The cast is needed because tolower is undefined for negative char values.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < items.size(); ++i)
        if (!is_separator(items[i]) && mnemonic(items[i].text) == c) return static_cast<int>(i);
    return -1;
}

void move_on_bar(Track& t, int dir) {
    const int i = next_item(items_of(t.bar), t.bar_hot, dir);
    if (i < 0) return;
    // With no popup open only the highlight moves; otherwise the neighbour's popup replaces the
    // open one, with its first item highlighted.
    if (t.levels.empty()) select_bar(t, i);
    else open_bar_item(t, i, true);
}

void keys(Track& t, MSG& m) {
    // Index of the deepest popup, -1 while only the bar is tracked.
    const int top = static_cast<int>(t.levels.size()) - 1;
    switch (m.wParam) {
        case VK_UP:
        case VK_DOWN:
            if (top < 0) {
                if (t.bar_hot >= 0) open_bar_item(t, t.bar_hot, true);
            } else {
                step(t, m.wParam == VK_DOWN ? 1 : -1);
            }
            return;
        case VK_RIGHT:
            if (top >= 0) {
                const Level& l = t.levels[static_cast<size_t>(top)];
                const std::vector<MenuItem> items = items_of(l.menu);
                if (l.hot >= 0 && items[static_cast<size_t>(l.hot)].sub && !grayed(items[static_cast<size_t>(l.hot)])) {
                    open_cascade(t, static_cast<size_t>(top), true);
                    return;
                }
            }
            // Reached when the highlighted item has no submenu that can be opened: the key then
            // moves to the next bar item.
            if (t.bar) move_on_bar(t, 1);
            return;
        case VK_LEFT:
            // Left closes a cascaded submenu, but from the first popup it moves along the bar.
            if (top >= 1) close_level(t);
            else if (t.bar) move_on_bar(t, -1);
            return;
        case VK_RETURN:
            // With nothing highlighted the index is -1, which choose ignores.
            if (top < 0) choose(t, -1, t.bar_hot, true);
            else choose(t, top, t.levels[static_cast<size_t>(top)].hot, true);
            return;
        case VK_ESCAPE:
            // One level at a time; from a bar's first popup back to the bar, then out.
            if (top >= 1 || (t.bar && top == 0)) close_level(t);
            else t.done = true;
            return;
        case VK_MENU:
        case VK_F10:
            // Alt and F10 leave a tracked bar; a popup from TrackPopupMenu stays open.
            if (t.bar) t.done = true;
            return;
        case VK_F1: {
            if (top < 0 || t.levels[static_cast<size_t>(top)].hot < 0) return;
            const Level& l = t.levels[static_cast<size_t>(top)];
            HELPINFO hi{};
            hi.cbSize = sizeof hi;
            hi.iContextType = HELPINFO_MENUITEM;
            hi.iCtrlId = static_cast<int>(items_of(l.menu)[static_cast<size_t>(l.hot)].id);
            hi.hItemHandle = l.menu;
            GetCursorPos(&hi.MousePos);
            // Help is requested for the highlighted item without setting done, so the menu stays
            // up.
            SendMessage(t.owner, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
            return;
        }
        default: TranslateMessage(&m); return;  // letters come back as WM_CHAR
    }
}

// A mnemonic typed in the menu: the deepest popup's item, or the bar's while no popup is open.
void letter(Track& t, char c) {
    const int top = static_cast<int>(t.levels.size()) - 1;
    if (top < 0) {
        const int i = find_mnemonic(items_of(t.bar), c);
        if (i >= 0) choose(t, -1, i, true);
        return;
    }
    const int i = find_mnemonic(items_of(t.levels[static_cast<size_t>(top)].menu), c);
    if (i < 0) return;
    // Must come before choose: open_cascade takes the item from the level's highlight, not from an
    // argument.
    select(t, static_cast<size_t>(top), i);
    choose(t, top, i, true);
}

void mouse(Track& t, const MSG& m) {
    UINT msg = m.message;
    // The casts keep the sign, as a captured mouse can be left of or above the window: a low word
    // of 0xFFFB is -5, not 65531.
    POINT p{static_cast<short>(LOWORD(m.lParam)), static_cast<short>(HIWORD(m.lParam))};
    if (msg >= WM_NCLBUTTONDOWN && msg <= WM_NCRBUTTONDBLCLK) {
        // Both message groups have the same order, so shifting the number turns WM_NCRBUTTONUP
        // into WM_RBUTTONUP. Their point is already in screen coordinates and is not converted.
        msg = msg - WM_NCLBUTTONDOWN + WM_LBUTTONDOWN;  // queued before the menu took the mouse
    } else {
        ClientToScreen(m.hwnd, &p);
    }
    // What is under the point: an item of the deepest popup there, else a bar item.
    int level = -1, item = -1;
    // Goes from the deepest level up, since a submenu may overlap its parent.
    for (int L = static_cast<int>(t.levels.size()) - 1; L >= 0 && level < 0; --L) {
        const Level& l = t.levels[static_cast<size_t>(L)];
        RECT wr;
        GetWindowRect(l.window, &wr);
        if (!PtInRect(&wr, p)) continue;
        level = L;
        POINT c = p;
        ScreenToClient(l.window, &c);
        // On a border or separator item is -1 while level stays set, so the bar behind a popup is
        // not hit.
        item = item_at(items_of(l.menu), c, l.window);
    }
    const int bar_item = level < 0 && t.bar ? bar_item_at(t.owner, p) : -1;
    const bool down = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDBLCLK;
    const bool right = msg == WM_RBUTTONUP;
    if (msg == WM_MOUSEMOVE) {
        if (level >= 0 && item >= 0) {
            const auto L = static_cast<size_t>(level);
            // True when the mouse is back on the item whose submenu is open; closing that submenu
            // would only make open_cascade open it again.
            const bool keeps = t.levels[L].hot == item && t.levels.size() > L + 1;
            if (!keeps) close_to(t, L + 1);
            select(t, L, item);
            open_cascade(t, L, false);
        } else if (bar_item >= 0 && bar_item != t.bar_hot) {
            // Merely passing over the bar opens nothing, but once a popup is open it follows the
            // mouse from item to item.
            if (t.levels.empty()) select_bar(t, bar_item);
            else open_bar_item(t, bar_item, false);
        }
        return;
    }
    if (down) {
        // A press on a popup, even on its border, neither chooses nor closes.
        if (level >= 0) return;  // chosen on the button's release
        if (bar_item >= 0) {
            if (bar_item == t.bar_hot && !t.levels.empty()) t.done = true;  // a click on the open item closes
            else open_bar_item(t, bar_item, false);
            return;
        }
        t.done = true;  // a click outside closes the menu
        return;
    }
    // The right button chooses only when a bar is tracked or the caller passed TPM_RIGHTBUTTON.
    if (level >= 0 && item >= 0 && (!right || t.bar || (t.flags & TPM_RIGHTBUTTON))) {
        select(t, static_cast<size_t>(level), item);
        choose(t, level, item, false);
    } else if (bar_item >= 0 && bar_item == t.bar_hot && t.levels.empty()) {
        choose(t, -1, bar_item, false);  // a bar item without a popup is a command
    }
}

// A message while the menu is up: keys and mouse belong to the menu; everything else is dispatched.
void handle(Track& t, MSG& m) {
    switch (m.message) {
        case WM_KEYDOWN:
        // Keys pressed with Alt held arrive as the system variant and are treated alike.
        case WM_SYSKEYDOWN: keys(t, m); return;
        case WM_CHAR:
        case WM_SYSCHAR: letter(t, static_cast<char>(m.wParam)); return;
        case WM_KEYUP:
        // Releases are dropped, so the focus window does not get them while the menu is up.
        case WM_SYSKEYUP: return;
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONUP:
        case WM_NCLBUTTONDBLCLK:
        case WM_NCRBUTTONDOWN:
        case WM_NCRBUTTONUP:
        case WM_NCRBUTTONDBLCLK: mouse(t, m); return;
        // Painting, the popups' own included, and timers go on through here.
        default: DispatchMessage(&m); return;
    }
}

HWND deepest(const Track& t) { return t.levels.empty() ? t.owner : t.levels.back().window; }

// The loop, then the end: windows gone, the closing WM_MENUSELECT, WM_UNINITMENUPOPUP for what was
// still open, WM_EXITMENULOOP, and the command posted (unless TPM_RETURNCMD).
UINT run(Track& t, bool popup_call) {
    bool quit = false;
    WPARAM quit_code = 0;
    // A handler may destroy the owner, and without it there is nobody left to notify.
    while (!t.done && IsWindow(t.owner)) {
        MSG msg;
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                // The quit message is already off the queue, so its code is kept and posted again
                // after the teardown for the loop outside.
                quit_code = msg.wParam;
                break;
            }
            handle(t, msg);
            continue;
        }
        SendMessage(t.owner, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(deepest(t)));
        // The idle handler may have ended the menu; without this test WaitMessage could block with
        // nothing due to arrive.
        if (t.done) break;
        // When the hook returns true the queue is looked at again at once instead of waiting.
        if (!call_modal_idle(deepest(t))) WaitMessage();
    }
    const HWND cap = GetCapture();
    // Released only if it belongs to this menu; a capture some other window has taken is left
    // alone. The levels must still be listed for this test.
    if (cap && (cap == t.owner || level_of(&t, cap))) ReleaseCapture();
    std::vector<HMENU> open;
    // Deepest first, and the menus are remembered in that order for the messages below.
    for (auto it = t.levels.rbegin(); it != t.levels.rend(); ++it) {
        DestroyWindow(it->window);
        open.push_back(it->menu);
    }
    t.levels.clear();
    // Cleared before the closing messages, so their handlers can open another menu, which is
    // refused while this is set.
    t_track = nullptr;
    if (t.bar) set_bar_highlight(t.owner, -1, false);
    if (t.notify() && IsWindow(t.owner)) {
        // Flags of 0xFFFF with a null menu tell the owner that the menu has closed.
        SendMessage(t.owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
        for (HMENU h : open) SendMessage(t.owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(h), 0);
        SendMessage(t.owner, WM_EXITMENULOOP, popup_call ? TRUE : FALSE, 0);
    }
    if (quit) PostQuitMessage(static_cast<int>(quit_code));
    // Posted, so the command runs after this loop has returned. The owner is tested again because
    // the messages above may have destroyed it.
    if (t.chosen && !(t.flags & TPM_RETURNCMD) && IsWindow(t.owner))
        PostMessage(t.owner, WM_COMMAND, MAKEWPARAM(t.chosen, 0), 0);
    return t.chosen;
}

// Tracking a window's bar: from an item opened by the mouse, an item chosen by its mnemonic, or
// (item -1) the first item highlighted, nothing open.
void track_bar(HWND hwnd, int item, bool keyboard) {
    HMENU bar = GetMenu(hwnd);
    // Does nothing when this thread is already tracking a menu or the window is disabled.
    if (!bar || t_track || !IsWindowEnabled(hwnd)) return;
    // flags stays 0, so the owner is notified and the command is posted rather than returned.
    Track t;
    t.owner = hwnd;
    t.bar = bar;
    t_track = &t;
    SendMessage(hwnd, WM_ENTERMENULOOP, FALSE, 0);
    SendMessage(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
    // A bar item that is a plain command sets done here; run then skips its loop and posts the
    // command.
    if (item >= 0 && keyboard) choose(t, -1, item, true);
    else if (item >= 0) open_bar_item(t, item, false);
    else select_bar(t, next_item(items_of(bar), -1, 1));
    capture(t);
    run(t, false);
}

}  // namespace

bool menu_tracking() { return t_track != nullptr; }

void track_bar_keys(HWND hwnd, char c) {
    if (!c) {
        track_bar(hwnd, -1, true);
        return;
    }
    const int i = find_mnemonic(items_of(GetMenu(hwnd)), c);
    // A letter that matches no bar item starts no tracking.
    if (i >= 0) track_bar(hwnd, i, true);
}

void track_bar_mouse(HWND hwnd, POINT screen) {
    const int i = bar_item_at(hwnd, screen);
    if (i >= 0) track_bar(hwnd, i, false);
}

namespace {

std::string quoted(const std::string& s) {
    std::string text;
    for (char c : s) {
        // Tabs, quotes and backslashes are escaped, so an item stays on one line and its closing
        // quote is unambiguous.
        if (c == '\t') text += "\\t";
        else if (c == '"' || c == '\\') text += std::string("\\") + c;
        else text += c;
    }
    return "\"" + text + "\"";
}

std::string item_flags(const MenuItem& it) {
    std::string out;
    if (!it.sub) {
        // Large enough for the longest id: " (0xFFFFFFFF)" has 13 characters plus the terminator.
        char id[16];
        std::snprintf(id, sizeof id, " (0x%X)", it.id);
        out += id;
    }
    if (grayed(it)) out += " grayed";
    if (it.state & MF_CHECKED) out += " checked";
    if (it.type & MFT_RADIOCHECK) out += " radio";
    if (it.data) {
        char d[32];
        std::snprintf(d, sizeof d, " data=0x%llX", static_cast<unsigned long long>(it.data));
        out += d;
    }
    return out;
}

// One line per item, each with its path from the bar ("&File" > "&New" (0xE100) ...).
// The bar's own items say "hot" while highlighted, "open" while their popup shows.
void bar_lines(HMENU menu, const std::string& path, int depth, std::string& out, int hot = -1, bool open = false) {
    // Bounds the recursion, so a menu that contains itself still ends; depths 0 to 8 are listed.
    if (depth > 8) return;
    const std::vector<MenuItem> items = items_of(menu);
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& it = items[i];
        const std::string here = path.empty() ? "" : path + " > ";
        if (is_separator(it)) {
            out += "\n  " + here + "---";
            continue;
        }
        const bool lit = depth == 0 && static_cast<int>(i) == hot;
        out += "\n  " + here + quoted(it.text) + item_flags(it) + (it.sub ? " popup" : "") +
               (lit ? (open ? " open" : " hot") : "");
        // hot and open keep their defaults here, since the highlight belongs to the bar's own
        // items only.
        if (it.sub) bar_lines(it.sub, here + quoted(it.text), depth + 1, out);
    }
}

}  // namespace

std::string bar_inspect(HWND hwnd) {
    HMENU bar = GetMenu(hwnd);
    if (!bar) return {};
    std::string out = "menu:";
    int hot = -1;
    bool open = false;
    bar_highlight(hwnd, &hot, &open);
    bar_lines(bar, "", 0, out, hot, open);
    return out;
}

std::string popup_inspect(HWND h) {
    // t_track is per thread, so only the thread that tracks the menu gets a description; others
    // get an empty string.
    const Level* lv = level_of(t_track, h);
    if (!lv) return {};
    std::string out = "menu:";
    const std::vector<MenuItem> items = items_of(lv->menu);
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& it = items[i];
        out += i ? " |" : "";
        if (is_separator(it)) {
            out += " ---";
            continue;
        }
        char id[16];
        std::snprintf(id, sizeof id, "0x%X", it.id);
        // One line for the whole popup, such as: menu: "&Open" (0x10) hot | ---
        out += " " + quoted(it.text) + " (" + id + ")";
        if (grayed(it)) out += " grayed";
        if (it.state & MF_CHECKED) out += " checked";
        if (it.type & MFT_RADIOCHECK) out += " radio";
        if (it.sub) out += " popup";
        if (static_cast<int>(i) == lv->hot) out += " hot";
    }
    return out;
}

LRESULT CALLBACK popup_menu_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        // Claims the background is erased, because paint fills the whole client area itself and
        // erasing first would flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: paint(h); return 0;
        // Clicking a popup does not activate it, so the owner's window stays active.
        case WM_MOUSEACTIVATE: return 3;  // MA_NOACTIVATE
        case MN_GETHMENU: {
            const Level* lv = level_of(t_track, h);
            return lv ? reinterpret_cast<LRESULT>(lv->menu) : 0;
        }
        default: return DefWindowProc(h, msg, wparam, lparam);
    }
}

}  // namespace rwd::ui::detail

using namespace rwd::ui::detail;

extern "C" {

BOOL GetMenuItemRect(HWND hWnd, HMENU hMenu, UINT uItem, LPRECT lprcItem) {
    const Level* lv = nullptr;
    // Only popups tracked on the calling thread are searched, and if a menu is open at several
    // levels the deepest match wins.
    if (t_track)
        for (const Level& l : t_track->levels)
            if (l.menu == hMenu) lv = &l;
    const bool on_bar = !lv && hWnd && hMenu && GetMenu(hWnd) == hMenu;
    if ((!lv && !on_bar) || !lprcItem) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    // uItem is a position, not a command id.
    if (uItem >= items_of(hMenu).size()) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    if (lv) {
        *lprcItem = item_rect(*lv, static_cast<int>(uItem));
        return TRUE;
    }
    if (!bar_item_rect(hWnd, static_cast<int>(uItem), lprcItem)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);  // the window shows no bar (hidden, or no room)
        return FALSE;
    }
    return TRUE;
}

BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS) {
    auto m = menu_object(hMenu);
    // A menu created for a bar is refused here; only popup menus can be tracked.
    if (!m || !m->popup) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (t_track) {  // one menu at a time per thread
        SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
        return FALSE;
    }
    Track t;
    t.owner = hwnd;
    t.flags = uFlags;
    t_track = &t;
    if (t.notify()) {
        SendMessage(hwnd, WM_ENTERMENULOOP, TRUE, 0);
        SendMessage(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(hMenu), MAKELPARAM(0, FALSE));
    }
    // The handlers may have changed the items: measure now, then place by the alignment flags and
    // keep the popup on the screen.
    const SIZE sz = measure(items_of(hMenu));
    // For a popup 138 wide at x = 500, right alignment gives left = 362 and centring gives 431.
    int left = x, top = y;
    if (uFlags & TPM_RIGHTALIGN) left = x - sz.cx;
    else if (uFlags & TPM_CENTERALIGN) left = x - sz.cx / 2;
    if (uFlags & TPM_BOTTOMALIGN) top = y - sz.cy;
    else if (uFlags & TPM_VCENTERALIGN) top = y - sz.cy / 2;
    HWND popup = make_popup_window(t, left, top, sz);
    if (!popup) {
        // t ends with this return, so the thread's pointer to it must be cleared first.
        t_track = nullptr;
        return FALSE;
    }
    // Opens with nothing highlighted until a key or the mouse selects an item.
    show_level(t, Level{hMenu, popup, -1}, false);
    const UINT chosen = run(t, true);
    // The command id itself is returned, 0 if none was chosen; run has posted nothing in this
    // case.
    if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    return chosen != 0;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*) {
    return TrackPopupMenuEx(hMenu, uFlags, x, y, hWnd, nullptr);
}

BOOL EndMenu() {
    if (!t_track) return FALSE;
    // Only asks for the end: run notices it at its next test and closes the popups, so they are
    // still open when this returns.
    t_track->done = true;
    return TRUE;
}

}  // extern "C"
