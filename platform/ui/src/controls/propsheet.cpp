// The property-sheet engine: page handles (CreatePropertySheetPage / DestroyPropertySheetPage) and
// the sheet, a dialog of the built-in dialog class made in memory whose dialog procedure is below.
// The sheet lays out its tab control and buttons in WM_INITDIALOG, makes each page window the first
// time its page is selected, and talks to the pages with PSN_ notifications; applications and the
// class library drive it with PSM_ messages. PropertySheet runs a modal sheet in the dialog
// manager's modal loop (keys through PSM_ISDIALOGMESSAGE) or returns a modeless one.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../dialog/dialog_internal.h"
#include "../gdi_internal.h"
#include "base/resource.h"
#include "base/sync.h"
#include "ui/prsht.h"

// A page handle: the sheet's copy of the caller's PROPSHEETPAGE (dwSize bytes, with the title and an
// in-memory template copied too, so the copy points only into itself), its template once read, and
// its window once made.
struct _PSP {
    std::vector<BYTE> bytes;  // the PROPSHEETPAGE copy (operator new's alignment)
    std::string title;
    bool has_title = false;
    std::vector<BYTE> indirect;  // PSP_DLGINDIRECT: the template bytes
    std::optional<rwd::base::DialogData> tmpl;
    HWND hwnd = nullptr;
    bool made = false;     // a window was made once (a page whose window died is not made again)
    bool changed = false;  // PSM_CHANGED since the last successful apply
    HWND sheet = nullptr;  // the sheet that holds it, if any

    PROPSHEETPAGE* psp() { return reinterpret_cast<PROPSHEETPAGE*>(bytes.data()); }
};

namespace rwd::ui::detail {
namespace {

constexpr size_t kMaxPageBytes = 64 * 1024;

struct Pages {
    std::mutex lock;
    std::set<_PSP*> live;
};

Pages& pages() {
    static Pages* p = new Pages;
    return *p;
}

bool live_page(_PSP* p) {
    std::lock_guard<std::mutex> g(pages().lock);
    return p && pages().live.count(p) != 0;
}

// A string argument that may be a resource id of `instance`.
std::string text_or_resource(HINSTANCE instance, LPCSTR s) {
    if (!s) return {};
    if (!IS_INTRESOURCE(s)) return s;
    char buf[512] = {};
    const int n = LoadString(instance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(s)), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The page's template, read the first time it is needed (the title, the sizing, the window).
const rwd::base::DialogData* page_template(_PSP* p) {
    if (p->tmpl) return &*p->tmpl;
    PROPSHEETPAGE* psp = p->psp();
    if (psp->dwFlags & PSP_DLGINDIRECT) {
        p->tmpl = rwd::base::parse_dialog_data(p->indirect);
        if (!p->tmpl) SetLastError(ERROR_BAD_EXE_FORMAT);
    } else {
        p->tmpl = rwd::base::load_dialog_data(psp->hInstance, psp->pszTemplate);
    }
    return p->tmpl ? &*p->tmpl : nullptr;
}

std::string tab_text(_PSP* p) {
    if (p->has_title) return p->title;
    const rwd::base::DialogData* d = page_template(p);
    return d ? d->caption : std::string();
}

void release_page(_PSP* p) {
    {
        std::lock_guard<std::mutex> g(pages().lock);
        pages().live.erase(p);
    }
    PROPSHEETPAGE* psp = p->psp();
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback) psp->pfnCallback(nullptr, PSPCB_RELEASE, psp);
    delete p;
}

// ---- The sheet ----

struct Sheet {
    DWORD flags = 0;
    HINSTANCE instance = nullptr;
    PFNPROPSHEETCALLBACK callback = nullptr;
    std::vector<_PSP*> pages;
    int start = 0;
    int active = -1;
    bool modal = false;
    bool closed = false;  // a modeless sheet after OK or Cancel
    bool* adopted = nullptr;  // set when WM_INITDIALOG took this object over
    HWND tab = nullptr, apply = nullptr;
    RECT area{};  // the page area in the sheet's client coordinates
};

Sheet* sheet_of(HWND h) { return reinterpret_cast<Sheet*>(GetWindowLongPtr(h, DWLP_USER)); }

INT_PTR answer(HWND h, LRESULT v) {
    SetWindowLongPtr(h, DWLP_MSGRESULT, v);
    return TRUE;
}

LRESULT notify(HWND page, HWND sheet, UINT code, LPARAM lparam = 0) {
    PSHNOTIFY n{};
    n.hdr.hwndFrom = sheet;
    n.hdr.idFrom = 0;
    n.hdr.code = code;
    n.lParam = lparam;
    return SendMessage(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

bool has_window(_PSP* p) { return p->hwnd && IsWindow(p->hwnd); }

HWND active_window(const Sheet& s) {
    if (s.active < 0) return nullptr;
    _PSP* p = s.pages[static_cast<size_t>(s.active)];
    return has_window(p) ? p->hwnd : nullptr;
}

int index_of(const Sheet& s, _PSP* p) {
    auto it = std::find(s.pages.begin(), s.pages.end(), p);
    return it == s.pages.end() ? -1 : static_cast<int>(it - s.pages.begin());
}

int index_of_window(const Sheet& s, HWND w) {
    for (size_t i = 0; i < s.pages.size(); ++i)
        if (w && s.pages[i]->hwnd == w) return static_cast<int>(i);
    return -1;
}

bool focus_within(HWND w) {
    HWND f = GetFocus();
    return w && f && (f == w || IsChild(w, f));
}

void place_page(const Sheet& s, HWND page, UINT flags) {
    SetWindowPos(page, HWND_TOP, s.area.left, s.area.top, s.area.right - s.area.left, s.area.bottom - s.area.top,
                 flags | SWP_NOACTIVATE);
}

// Makes the page window when it has none: a child dialog of the sheet from its template, caption
// and frame dropped, hidden, in the page area. False when it cannot be (or may not be) made.
bool ensure_window(HWND sheet, Sheet& s, _PSP* p) {
    if (has_window(p)) return true;
    if (p->made) return false;  // its window went without the sheet removing it
    PROPSHEETPAGE* psp = p->psp();
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback && !psp->pfnCallback(nullptr, PSPCB_CREATE, psp))
        return false;
    const rwd::base::DialogData* t = page_template(p);
    if (!t) {
        log_dialog_error("property page \"" + tab_text(p) + "\": no template (error " + std::to_string(GetLastError()) +
                         ")");
        return false;
    }
    rwd::base::DialogData d = *t;
    d.style = (d.style & ~static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_DLGFRAME |
                                             WS_BORDER | WS_VISIBLE | WS_DISABLED | WS_MINIMIZEBOX | WS_MAXIMIZEBOX |
                                             DS_MODALFRAME | DS_CENTER | DS_ABSALIGN)) |
              WS_CHILD | DS_CONTROL;
    d.ex_style &= ~static_cast<DWORD>(WS_EX_DLGMODALFRAME | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE | WS_EX_WINDOWEDGE |
                                      WS_EX_TOOLWINDOW | WS_EX_APPWINDOW);
    d.x = d.y = 0;
    p->made = true;
    // A page's own first focus goes into a hidden window: keep the focus where it was.
    HWND focus = GetFocus();
    HWND w = create_dialog(psp->hInstance, d, sheet, psp->pfnDlgProc, reinterpret_cast<LPARAM>(psp), false);
    if (!w) {
        log_dialog_error("property page \"" + tab_text(p) + "\": not made (error " + std::to_string(GetLastError()) +
                         ")");
        return false;
    }
    p->hwnd = w;
    if (focus_within(w) && focus && IsWindow(focus)) SetFocus(focus);
    place_page(s, w, SWP_NOZORDER);
    return true;
}

// Shows page i in the page area and hides the one that was active.
void show_page(Sheet& s, int i) {
    HWND old = active_window(s);
    _PSP* p = s.pages[static_cast<size_t>(i)];
    s.active = i;
    SendMessage(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(i), 0);
    place_page(s, p->hwnd, SWP_SHOWWINDOW);
    if (old && old != p->hwnd) {
        const bool had_focus = focus_within(old);
        ShowWindow(old, SW_HIDE);
        if (had_focus) SetFocus(s.tab);
    }
}

// Activates page i: made if needed, PSN_SETACTIVE (-1 refuses), shown. No PSN_KILLACTIVE here.
bool activate(HWND sheet, Sheet& s, int i) {
    if (i < 0 || i >= static_cast<int>(s.pages.size())) return false;
    _PSP* p = s.pages[static_cast<size_t>(i)];
    if (!ensure_window(sheet, s, p)) return false;
    const LRESULT r = notify(p->hwnd, sheet, PSN_SETACTIVE);
    if (!IsWindow(sheet) || sheet_of(sheet) != &s) return false;
    if (r == -1 || !has_window(p)) return false;
    show_page(s, i);
    return true;
}

// PSN_KILLACTIVE to the active page: true when it lets go (or there is none).
bool kill_active(HWND sheet, Sheet& s) {
    HWND w = active_window(s);
    return !w || notify(w, sheet, PSN_KILLACTIVE) == 0;
}

// Selects page i as the program asks (PSM_SETCURSEL): the active page again re-runs the switch.
bool set_cursel(HWND sheet, Sheet& s, int i) {
    if (i < 0 || i >= static_cast<int>(s.pages.size())) return false;
    if (!kill_active(sheet, s)) return false;
    if (activate(sheet, s, i)) return true;
    if (s.active >= 0) SendMessage(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(s.active), 0);
    return false;
}

void update_apply(Sheet& s) {
    if (!s.apply) return;
    const bool any = std::any_of(s.pages.begin(), s.pages.end(), [](_PSP* p) { return p->changed; });
    EnableWindow(s.apply, any);
}

// Apply (ok false) or the apply half of OK (ok true): false when a page refused.
bool apply(HWND sheet, Sheet& s, bool ok) {
    if (!kill_active(sheet, s)) return false;
    for (size_t i = 0; i < s.pages.size(); ++i) {
        _PSP* p = s.pages[i];
        if (!has_window(p)) continue;  // a page never shown has nothing to apply
        const LRESULT r = notify(p->hwnd, sheet, PSN_APPLY, ok ? TRUE : FALSE);
        if (!IsWindow(sheet) || sheet_of(sheet) != &s) return false;
        if (r == PSNRET_INVALID) {
            const int at = index_of(s, p);
            if (at >= 0 && at != s.active) activate(sheet, s, at);
            return false;
        }
        if (r == PSNRET_INVALID_NOCHANGEPAGE) return false;
    }
    for (_PSP* p : s.pages) p->changed = false;
    update_apply(s);
    return true;
}

void close(HWND sheet, Sheet& s, INT_PTR code) {
    s.closed = true;
    EndDialog(sheet, code);  // a modeless sheet is hidden; its owner destroys it
}

void cancel(HWND sheet, Sheet& s) {
    HWND w = active_window(s);
    if (w && notify(w, sheet, PSN_QUERYCANCEL) != 0) return;
    for (_PSP* p : std::vector<_PSP*>(s.pages))
        if (has_window(p)) notify(p->hwnd, sheet, PSN_RESET);
    if (IsWindow(sheet) && sheet_of(sheet) == &s) close(sheet, s, IDCANCEL);
}

bool add_page(HWND sheet, Sheet& s, _PSP* p) {
    if (!live_page(p) || p->sheet || static_cast<int>(s.pages.size()) >= kPsMaxPages) return false;
    p->sheet = sheet;
    s.pages.push_back(p);
    std::string text = tab_text(p);
    TCITEM it{};
    it.mask = TCIF_TEXT;
    it.pszText = text.data();
    SendMessage(s.tab, TCM_INSERTITEM, s.pages.size() - 1, reinterpret_cast<LPARAM>(&it));
    if (s.active < 0) activate(sheet, s, static_cast<int>(s.pages.size()) - 1);
    return true;
}

bool remove_page(HWND sheet, Sheet& s, int i) {
    if (i < 0 || i >= static_cast<int>(s.pages.size())) return false;
    _PSP* p = s.pages[static_cast<size_t>(i)];
    const bool was_active = i == s.active;
    s.pages.erase(s.pages.begin() + i);
    SendMessage(s.tab, TCM_DELETEITEM, static_cast<WPARAM>(i), 0);
    if (was_active) s.active = -1;
    else if (s.active > i) --s.active;
    HWND w = p->hwnd;
    p->hwnd = nullptr;
    if (w && IsWindow(w)) DestroyWindow(w);
    release_page(p);
    if (!IsWindow(sheet) || sheet_of(sheet) != &s) return true;
    if (was_active && !s.pages.empty()) activate(sheet, s, i < static_cast<int>(s.pages.size()) ? i : i - 1);
    if (s.active < 0) SendMessage(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(-1), 0);
    else SendMessage(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(s.active), 0);
    update_apply(s);
    return true;
}

// The tab control's row: a user's (or Ctrl+Tab's) change, as notifications to the sheet itself so
// that whoever subclassed the sheet sees them as from a click.
void keyboard_switch(HWND sheet, Sheet& s, int dir) {
    const int n = static_cast<int>(s.pages.size());
    if (n == 0) return;
    const int to = s.active < 0 ? 0 : ((s.active + dir) % n + n) % n;
    NMHDR h{s.tab, static_cast<UINT_PTR>(IDC_PS_TABCONTROL), static_cast<UINT>(TCN_SELCHANGING)};
    if (SendMessage(sheet, WM_NOTIFY, IDC_PS_TABCONTROL, reinterpret_cast<LPARAM>(&h))) return;
    if (!IsWindow(sheet)) return;
    SendMessage(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(to), 0);
    h.code = static_cast<UINT>(TCN_SELCHANGE);
    SendMessage(sheet, WM_NOTIFY, IDC_PS_TABCONTROL, reinterpret_cast<LPARAM>(&h));
    if (IsWindow(sheet) && sheet_of(sheet) == &s && !focus_within(active_window(s))) SetFocus(s.tab);
}

BOOL is_sheet_message(HWND sheet, MSG* m) {
    Sheet* s = sheet_of(sheet);
    if (!s || !m) return FALSE;
    if (m->message == WM_KEYDOWN && GetKeyState(VK_CONTROL) < 0 && (m->hwnd == sheet || IsChild(sheet, m->hwnd))) {
        int dir = 0;
        if (m->wParam == VK_TAB) dir = GetKeyState(VK_SHIFT) < 0 ? -1 : 1;
        else if (m->wParam == VK_NEXT) dir = 1;
        else if (m->wParam == VK_PRIOR) dir = -1;
        if (dir) {
            keyboard_switch(sheet, *s, dir);
            return TRUE;
        }
    }
    return IsDialogMessage(sheet, m);
}

// The size in pixels of a page's template in its own font's dialog units.
SIZE page_pixels(const rwd::base::DialogData& d) {
    HFONT font = d.point_size ? CreateFont(-MulDiv(d.point_size, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0,
                                           d.font_face.c_str())
                              : nullptr;
    const SIZE base = dialog_base_units(font ? font : static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    if (font) DeleteObject(font);
    return SIZE{MulDiv(d.cx, base.cx, 4), MulDiv(d.cy, base.cy, 8)};
}

HWND make_button(HWND sheet, HFONT font, const char* text, int id, DWORD style, const RECT& r) {
    HWND b = CreateWindowEx(0, "Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, r.left, r.top,
                            r.right - r.left, r.bottom - r.top, sheet,
                            reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    if (b) SendMessage(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return b;
}

RECT dlu(HWND sheet, int x, int y, int cx, int cy) {
    RECT r{x, y, x + cx, y + cy};
    MapDialogRect(sheet, &r);
    return r;
}

// The engine's part of the sheet's WM_INITDIALOG: tab control and items, buttons, the sheet sized to
// the largest page, the start page made and activated.
void init_sheet(HWND sheet, Sheet& s) {
    HFONT font = reinterpret_cast<HFONT>(SendMessage(sheet, WM_GETFONT, 0, 0));
    const RECT margin = dlu(sheet, kPsMargin, kPsMargin, 0, 0);
    const RECT button = dlu(sheet, 0, 0, kPsButtonCx, kPsButtonCy);
    const RECT gap = dlu(sheet, kPsButtonGap, 0, 0, 0);
    const int mx = margin.left, my = margin.top;

    s.tab = CreateWindowEx(0, WC_TABCONTROL, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS | WS_GROUP, mx,
                           my, 0, 0, sheet, reinterpret_cast<HMENU>(static_cast<intptr_t>(IDC_PS_TABCONTROL)), nullptr,
                           nullptr);
    SendMessage(s.tab, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (size_t i = 0; i < s.pages.size(); ++i) {
        std::string text = tab_text(s.pages[i]);
        TCITEM it{};
        it.mask = TCIF_TEXT;
        it.pszText = text.data();
        SendMessage(s.tab, TCM_INSERTITEM, i, reinterpret_cast<LPARAM>(&it));
    }

    // The page area: the largest creation-time page, or the minimum without pages.
    SIZE page{0, 0};
    for (_PSP* p : s.pages)
        if (const rwd::base::DialogData* d = page_template(p)) {
            const SIZE px = page_pixels(*d);
            page.cx = std::max(page.cx, px.cx);
            page.cy = std::max(page.cy, px.cy);
        }
    if (s.pages.empty()) {
        const RECT m = dlu(sheet, 0, 0, kPsMinPageCx, kPsMinPageCy);
        page = SIZE{m.right, m.bottom};
    }
    std::vector<std::pair<const char*, int>> buttons{{"OK", IDOK}, {"Cancel", IDCANCEL}};
    if (!(s.flags & PSH_NOAPPLYNOW)) buttons.push_back({"&Apply", IDC_PS_APPLYNOW});
    if (s.flags & PSH_HASHELP) buttons.push_back({"Help", IDHELP});
    const int bw = button.right, bh = button.bottom, bg = gap.left;
    const int row = static_cast<int>(buttons.size()) * bw + (static_cast<int>(buttons.size()) - 1) * bg;

    RECT tabr{0, 0, page.cx, page.cy};
    SendMessage(s.tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&tabr));
    const int client_w = std::max(tabr.right - tabr.left, row) + 2 * mx;
    const int tab_w = client_w - 2 * mx, tab_h = tabr.bottom - tabr.top;
    MoveWindow(s.tab, mx, my, tab_w, tab_h, FALSE);
    s.area = RECT{mx, my, mx + tab_w, my + tab_h};
    SendMessage(s.tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&s.area));

    const int by = my + tab_h + my;
    int bx = client_w - mx - row;
    for (const auto& [text, id] : buttons) {
        const DWORD style = (id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | (id == IDC_PS_APPLYNOW ? WS_DISABLED : 0);
        HWND b = make_button(sheet, font, text, id, style, RECT{bx, by, bx + bw, by + bh});
        if (id == IDC_PS_APPLYNOW) s.apply = b;
        bx += bw + bg;
    }
    SendMessage(sheet, DM_SETDEFID, IDOK, 0);

    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(sheet, GWL_STYLE));
    RECT frame{0, 0, client_w, by + bh + my};
    AdjustWindowRectEx(&frame, style, FALSE, static_cast<DWORD>(GetWindowLongPtr(sheet, GWL_EXSTYLE)));
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE;
    POINT at{0, 0};
    if (!(style & WS_CHILD) && (style & DS_CENTER)) {
        RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (HWND owner = GetWindow(sheet, GW_OWNER)) GetWindowRect(owner, &around);
        at = POINT{around.left + (around.right - around.left - w) / 2, around.top + (around.bottom - around.top - h) / 2};
        flags &= ~static_cast<UINT>(SWP_NOMOVE);
    }
    SetWindowPos(sheet, nullptr, at.x, at.y, w, h, flags);

    if (!s.pages.empty()) {
        const int start = s.start >= 0 && s.start < static_cast<int>(s.pages.size()) ? s.start : 0;
        activate(sheet, s, start);
    }
}

// The sheet's thread ended with the sheet alive: its windows go without messages, so the sheet's
// state and the page handles it holds are freed here (each page's PSPCB_RELEASE, as on removal).
void release_at_thread_end(HWND h) {
    Sheet* s = sheet_of(h);
    if (!s) return;
    SetWindowLongPtr(h, DWLP_USER, 0);
    for (_PSP* p : s->pages) release_page(p);
    delete s;
}

INT_PTR CALLBACK sheet_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        auto* s = reinterpret_cast<Sheet*>(lp);
        SetWindowLongPtr(h, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
        set_thread_end_release(h, &release_at_thread_end);
        if (s->adopted) *s->adopted = true;
        s->adopted = nullptr;
        for (_PSP* p : s->pages) p->sheet = h;
        init_sheet(h, *s);
        if (IsWindow(h) && sheet_of(h) == s && (s->flags & PSH_USECALLBACK) && s->callback)
            s->callback(h, PSCB_INITIALIZED, 0);
        return TRUE;
    }
    Sheet* s = sheet_of(h);
    if (!s) return FALSE;
    switch (msg) {
        case WM_NCDESTROY: {
            SetWindowLongPtr(h, DWLP_USER, 0);
            for (_PSP* p : s->pages) release_page(p);
            delete s;
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wp)) {
                case IDOK:
                    if (apply(h, *s, true) && IsWindow(h) && sheet_of(h) == s) close(h, *s, IDOK);
                    return TRUE;
                case IDCANCEL: cancel(h, *s); return TRUE;
                case IDC_PS_APPLYNOW: apply(h, *s, false); return TRUE;
                case IDHELP:
                    if (HWND w = active_window(*s)) notify(w, h, PSN_HELP);
                    return TRUE;
                default: return FALSE;
            }
        case WM_NOTIFY: {
            auto* n = reinterpret_cast<NMHDR*>(lp);
            if (!n || n->hwndFrom != s->tab) return FALSE;
            if (n->code == static_cast<UINT>(TCN_SELCHANGING)) return answer(h, kill_active(h, *s) ? FALSE : TRUE);
            if (n->code == static_cast<UINT>(TCN_SELCHANGE)) {
                const int to = static_cast<int>(SendMessage(s->tab, TCM_GETCURSEL, 0, 0));
                if (to != s->active && !activate(h, *s, to) && IsWindow(h) && sheet_of(h) == s)
                    SendMessage(s->tab, TCM_SETCURSEL, static_cast<WPARAM>(s->active), 0);
                return answer(h, 0);
            }
            return FALSE;
        }
        case PSM_SETCURSEL: {
            const int i = lp ? index_of(*s, reinterpret_cast<_PSP*>(lp)) : static_cast<int>(wp);
            const bool ok = set_cursel(h, *s, i);
            return answer(h, ok);
        }
        case PSM_ADDPAGE: return answer(h, add_page(h, *s, reinterpret_cast<_PSP*>(lp)));
        case PSM_REMOVEPAGE: {
            const int i = lp ? index_of(*s, reinterpret_cast<_PSP*>(lp)) : static_cast<int>(wp);
            const bool ok = remove_page(h, *s, i);
            return IsWindow(h) ? answer(h, ok) : TRUE;
        }
        case PSM_CHANGED:
        case PSM_UNCHANGED: {
            const int i = index_of_window(*s, reinterpret_cast<HWND>(wp));
            if (i < 0) return answer(h, FALSE);
            s->pages[static_cast<size_t>(i)]->changed = msg == PSM_CHANGED;
            update_apply(*s);
            return answer(h, TRUE);
        }
        case PSM_CANCELTOCLOSE:
            SetDlgItemText(h, IDOK, "Close");
            if (HWND c = GetDlgItem(h, IDCANCEL)) EnableWindow(c, FALSE);
            return answer(h, 0);
        case PSM_APPLY: {
            const bool ok = apply(h, *s, false);
            return IsWindow(h) ? answer(h, ok) : TRUE;
        }
        case PSM_SETTITLE: {
            std::string text = text_or_resource(s->instance, reinterpret_cast<LPCSTR>(lp));
            if (wp & PSH_PROPTITLE) text = "Properties for " + text;
            SetWindowText(h, text.c_str());
            return answer(h, 0);
        }
        case PSM_GETTABCONTROL: return answer(h, reinterpret_cast<LRESULT>(s->tab));
        case PSM_ISDIALOGMESSAGE: return answer(h, is_sheet_message(h, reinterpret_cast<MSG*>(lp)));
        case PSM_GETCURRENTPAGEHWND: return answer(h, s->closed ? 0 : reinterpret_cast<LRESULT>(active_window(*s)));
        default: return FALSE;
    }
}

BOOL modal_sheet_message(HWND sheet, MSG* m) {
    return static_cast<BOOL>(SendMessage(sheet, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(m)));
}

INT_PTR fail(std::vector<_PSP*>& made, DWORD error, bool modeless) {
    for (_PSP* p : made) release_page(p);
    made.clear();
    SetLastError(error);
    return modeless ? 0 : -1;
}

}  // namespace
}  // namespace rwd::ui::detail

using namespace rwd::ui::detail;

extern "C" {

HPROPSHEETPAGE CreatePropertySheetPage(LPCPROPSHEETPAGE lppsp) {
    if (!lppsp || lppsp->dwSize < sizeof(PROPSHEETPAGE) || lppsp->dwSize > kMaxPageBytes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!(lppsp->dwFlags & PSP_DLGINDIRECT) && !lppsp->pszTemplate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((lppsp->dwFlags & PSP_DLGINDIRECT) && !lppsp->pResource) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* p = new _PSP;
    const auto* src = reinterpret_cast<const BYTE*>(lppsp);
    p->bytes.assign(src, src + lppsp->dwSize);
    PROPSHEETPAGE* psp = p->psp();
    if (psp->dwFlags & PSP_DLGINDIRECT) {
        const auto* t = static_cast<const BYTE*>(psp->pResource);
        p->indirect.assign(t, t + template_extent(t));
        psp->pResource = p->indirect.data();
    }
    if (psp->dwFlags & PSP_USETITLE) {
        p->title = text_or_resource(psp->hInstance, psp->pszTitle);
        p->has_title = true;
        psp->pszTitle = p->title.c_str();
    }
    {
        std::lock_guard<std::mutex> g(pages().lock);
        pages().live.insert(p);
    }
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback) psp->pfnCallback(nullptr, PSPCB_ADDREF, psp);
    return p;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPSPage) {
    if (!live_page(hPSPage) || hPSPage->sheet) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    release_page(hPSPage);
    return TRUE;
}

INT_PTR PropertySheet(LPCPROPSHEETHEADER lppsph) {
    std::vector<_PSP*> made;
    const bool modeless = lppsph && (lppsph->dwFlags & PSH_MODELESS);
    if (!lppsph || lppsph->dwSize < sizeof(PROPSHEETHEADER) || (lppsph->dwFlags & PSH_WIZARD) ||
        lppsph->nPages > static_cast<UINT>(kPsMaxPages) || (lppsph->nPages && !lppsph->ppsp))
        return fail(made, ERROR_INVALID_PARAMETER, modeless);
    // The pages: made from the header's array, or the handles it gives (which the sheet now holds).
    if (lppsph->dwFlags & PSH_PROPSHEETPAGE) {
        const auto* at = reinterpret_cast<const BYTE*>(lppsph->ppsp);
        for (UINT i = 0; i < lppsph->nPages; ++i) {
            const auto* psp = reinterpret_cast<LPCPROPSHEETPAGE>(at);
            HPROPSHEETPAGE p = CreatePropertySheetPage(psp);
            if (!p) return fail(made, GetLastError(), modeless);
            made.push_back(p);
            at += psp->dwSize;
        }
    } else {
        for (UINT i = 0; i < lppsph->nPages; ++i) {
            HPROPSHEETPAGE p = lppsph->phpage[i];
            if (!live_page(p) || p->sheet || std::find(made.begin(), made.end(), p) != made.end()) {
                for (UINT k = 0; k < lppsph->nPages; ++k)  // the sheet holds what it was given, also on failure
                    if (live_page(lppsph->phpage[k]) && !lppsph->phpage[k]->sheet &&
                        std::find(made.begin(), made.end(), lppsph->phpage[k]) == made.end())
                        made.push_back(lppsph->phpage[k]);
                return fail(made, ERROR_INVALID_HANDLE, modeless);
            }
            made.push_back(p);
        }
    }
    HWND parent = lppsph->hwndParent;
    if (parent && !IsWindow(parent)) return fail(made, ERROR_INVALID_WINDOW_HANDLE, modeless);
    if (parent && GetWindowThreadProcessId(parent, nullptr) != GetCurrentThreadId())
        return fail(made, ERROR_WINDOW_OF_OTHER_THREAD, modeless);

    auto s = std::make_unique<Sheet>();
    s->flags = lppsph->dwFlags;
    s->instance = lppsph->hInstance;
    s->callback = lppsph->pfnCallback;
    s->pages = made;
    s->modal = !modeless;
    if (lppsph->dwFlags & PSH_USEPSTARTPAGE) {
        const std::string want = text_or_resource(lppsph->hInstance, lppsph->pStartPage);
        for (size_t i = 0; i < made.size(); ++i)
            if (tab_text(made[i]) == want) s->start = static_cast<int>(i);
    } else {
        s->start = static_cast<int>(lppsph->nStartPage);
    }

    rwd::base::DialogData d;
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_3DLOOK | (modeless ? WS_VISIBLE : 0);
    d.ex_style = WS_EX_DLGMODALFRAME;
    d.cx = kPsMinPageCx;
    d.cy = kPsMinPageCy;
    d.point_size = kPsFontPoints;
    d.font_face = "MS Shell Dlg";
    d.caption = text_or_resource(lppsph->hInstance, lppsph->pszCaption);
    if (lppsph->dwFlags & PSH_PROPTITLE) d.caption = "Properties for " + d.caption;
    if ((lppsph->dwFlags & PSH_USECALLBACK) && lppsph->pfnCallback)
        lppsph->pfnCallback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(&d));
    d.ex_style |= WS_EX_CONTROLPARENT;
    if (!modeless) d.style &= ~static_cast<DWORD>(WS_VISIBLE);

    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    const bool child = modeless && (d.style & WS_CHILD);
    if (child && !parent) return fail(made, ERROR_TLW_WITH_WSCHILD, modeless);
    for (_PSP* p : made) p->sheet = reinterpret_cast<HWND>(1);  // held from here on
    bool adopted = false;
    s->adopted = &adopted;
    Sheet* raw = s.get();
    HWND sheet = create_dialog(lppsph->hInstance, d, child ? parent : owner, sheet_proc, reinterpret_cast<LPARAM>(raw),
                               !modeless);
    if (adopted) s.release();  // the sheet window owns it now (and freed it if the window already went)
    if (!sheet) {
        const DWORD err = GetLastError();
        if (!adopted) {
            for (_PSP* p : made) p->sheet = nullptr;
            return fail(made, err ? err : ERROR_CANCELLED, modeless);
        }
        SetLastError(err ? err : ERROR_CANCELLED);
        return modeless ? 0 : -1;
    }
    if (!adopted) {
        // Whoever subclassed the sheet kept its WM_INITDIALOG from the engine: the sheet stays inert and
        // the pages go now rather than never.
        for (_PSP* p : made) p->sheet = nullptr;
        for (_PSP* p : made) release_page(p);
    }
    if (modeless) return reinterpret_cast<INT_PTR>(sheet);
    return run_modal(sheet, owner, modal_sheet_message);
}

}  // extern "C"
