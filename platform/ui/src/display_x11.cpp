// The live display: with $DISPLAY set (and RWD_UI_DISPLAY not "none"), every visible top-level window
// is an X11 window showing its surface. The only file that includes xcb.
//
// Threads: the window's own thread creates, moves, renames and presents its X window (after
// EndPaint / ReleaseDC and frame changes); the display thread reads X events and turns them into the
// injection calls (rwd::ui::inject_mouse / inject_key) and posted messages. Neither holds a window-system
// lock while it talks to X; Display::lock guards only the map of X windows.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "gdi_internal.h"

namespace rwd::ui::detail {

namespace {

struct XWin {
    xcb_window_t id = 0;
    RECT rect{};  // screen
    std::string text;
    // The geometries we asked X for whose ConfigureNotify has not come back yet: a notify that is not
    // one of them is a change from outside (a window manager, `xdotool windowsize`).
    std::deque<RECT> asked;
    bool reparented = false;  // inside a window manager's frame: a real notify's x, y are the frame's
};

struct Display {
    std::mutex lock;
    // Held from copying a surface's pixels until they are sent, so that pixels are sent in the order
    // they were copied (the painting thread and the display thread both present). Taken with no
    // other lock held.
    std::mutex present;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_key_symbols_t* syms = nullptr;
    xcb_gcontext_t gc = 0;
    xcb_atom_t wm_protocols = 0, wm_delete = 0, motif_hints = 0, net_wm_name = 0, utf8 = 0;
    uint32_t max_request = 0;  // bytes
    std::unordered_map<HWND, XWin> by_hwnd;
    std::unordered_map<xcb_window_t, HWND> by_x;
    bool focused_first = false;  // the program's first window was given the keyboard focus
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

void event_loop(Display* d);

// The display, started at the first call that needs it; null when headless.
Display* display(bool start) {
    static std::mutex m;
    static Display* d = nullptr;
    static bool tried = false;
    std::lock_guard<std::mutex> l(m);
    if (d || tried || !start) return d;
    tried = true;
    const char* env = std::getenv("DISPLAY");
    const char* mode = std::getenv("RWD_UI_DISPLAY");
    if (!env || !*env || (mode && std::strcmp(mode, "none") == 0)) return nullptr;
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (!c || xcb_connection_has_error(c)) {
        std::fprintf(stderr, "rwd ui: no X display at %s: staying headless\n", env);
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    auto* p = new Display;  // never destroyed: the display thread runs until the process ends
    p->c = c;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    p->screen = it.data;
    p->syms = xcb_key_symbols_alloc(c);
    p->wm_protocols = atom(c, "WM_PROTOCOLS");
    p->wm_delete = atom(c, "WM_DELETE_WINDOW");
    p->motif_hints = atom(c, "_MOTIF_WM_HINTS");
    p->net_wm_name = atom(c, "_NET_WM_NAME");
    p->utf8 = atom(c, "UTF8_STRING");
    p->max_request = xcb_get_maximum_request_length(c) * 4;
    p->gc = xcb_generate_id(c);
    xcb_create_gc(c, p->gc, p->screen->root, 0, nullptr);
    std::thread(event_loop, p).detach();
    d = p;
    return d;
}

void set_name(Display* d, xcb_window_t w, const std::string& text) {
    xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(text.size()), text.data());
    xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, w, d->net_wm_name, d->utf8, 8, static_cast<uint32_t>(text.size()),
                        text.data());
}

// The window's pixels (with its non-client area) sent in stripes below the request size limit.
void put_pixels(Display* d, xcb_window_t w, HWND top, const RECT* part) {
    std::lock_guard<std::mutex> order(d->present);
    Pixels px;
    if (!copy_surface(top, part, &px) || px.width <= 0 || px.height <= 0) return;
    const int x0 = part ? std::max<int>(part->left, 0) : 0, y0 = part ? std::max<int>(part->top, 0) : 0;
    const uint32_t row_bytes = static_cast<uint32_t>(px.width) * 4;
    const int rows = std::max<int>(1, static_cast<int>((d->max_request - 64) / row_bytes));
    for (int y = 0; y < px.height; y += rows) {
        const int n = std::min(rows, px.height - y);
        xcb_put_image(d->c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, d->gc, static_cast<uint16_t>(px.width), static_cast<uint16_t>(n),
                      static_cast<int16_t>(x0), static_cast<int16_t>(y0 + y), 0, d->screen->root_depth, row_bytes * n,
                      reinterpret_cast<const uint8_t*>(px.argb.data() + static_cast<size_t>(y) * px.width));
    }
    xcb_flush(d->c);
}

UINT vk_for(xcb_keysym_t k) {
    if (k >= 'a' && k <= 'z') return k - 'a' + 'A';
    if ((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9')) return k;
    if (k >= 0xFFBE && k <= 0xFFD5) return VK_F1 + (k - 0xFFBE);  // F1 .. F24
    if (k >= 0xFFB0 && k <= 0xFFB9) return VK_NUMPAD0 + (k - 0xFFB0);
    switch (k) {
        case 0xFF08: return VK_BACK;
        case 0xFF09: case 0xFE20: return VK_TAB;
        case 0xFF0D: case 0xFF8D: return VK_RETURN;
        case 0xFF13: return VK_PAUSE;
        case 0xFF14: return VK_SCROLL;
        case 0xFF1B: return VK_ESCAPE;
        case 0x20: return VK_SPACE;
        case 0xFF50: case 0xFF95: return VK_HOME;
        case 0xFF51: case 0xFF96: return VK_LEFT;
        case 0xFF52: case 0xFF97: return VK_UP;
        case 0xFF53: case 0xFF98: return VK_RIGHT;
        case 0xFF54: case 0xFF99: return VK_DOWN;
        case 0xFF55: case 0xFF9A: return VK_PRIOR;
        case 0xFF56: case 0xFF9B: return VK_NEXT;
        case 0xFF57: case 0xFF9C: return VK_END;
        case 0xFF9D: return VK_CLEAR;
        case 0xFF63: case 0xFF9E: return VK_INSERT;
        case 0xFFFF: case 0xFF9F: return VK_DELETE;
        case 0xFF61: return VK_SNAPSHOT;
        case 0xFF67: return VK_APPS;
        case 0xFF7F: return VK_NUMLOCK;
        case 0xFFAA: return VK_MULTIPLY;
        case 0xFFAB: return VK_ADD;
        case 0xFFAC: return VK_SEPARATOR;
        case 0xFFAD: return VK_SUBTRACT;
        case 0xFFAE: return VK_DECIMAL;
        case 0xFFAF: return VK_DIVIDE;
        case 0xFFE1: case 0xFFE2: return VK_SHIFT;
        case 0xFFE3: case 0xFFE4: return VK_CONTROL;
        case 0xFFE9: case 0xFFEA: case 0xFF7E: return VK_MENU;
        case 0xFFE5: return VK_CAPITAL;
        case 0xFFEB: return VK_LWIN;
        case 0xFFEC: return VK_RWIN;
        case ';': return VK_OEM_1;
        case '=': return VK_OEM_PLUS;
        case ',': return VK_OEM_COMMA;
        case '-': return VK_OEM_MINUS;
        case '.': return VK_OEM_PERIOD;
        case '/': return VK_OEM_2;
        case '`': return VK_OEM_3;
        case '[': return VK_OEM_4;
        case '\\': return VK_OEM_5;
        case ']': return VK_OEM_6;
        case '\'': return VK_OEM_7;
        default: return 0;
    }
}

HWND top_of(Display* d, xcb_window_t w) {
    std::lock_guard<std::mutex> l(d->lock);
    auto it = d->by_x.find(w);
    return it == d->by_x.end() ? nullptr : it->second;
}

// A button or motion at a screen point (the X root's coordinates, so a window that moves under the
// pointer during a drag is followed) over the top-level window's X window: to the capture window,
// else to the deepest enabled visible window there, in its client coordinates. A point on a frame
// (the caption, the menu bar, the close box, a border) goes to that window too, outside its client
// area: its DispatchMessage asks it WM_NCHITTEST and hands it the WM_NC* form.
void pointer(HWND top, POINT screen, UINT message) {
    HWND target = nullptr;
    POINT client{};
    {
        System& s = sys();
        std::lock_guard<std::mutex> l(s.lock);
        Window* w = find_locked(top);
        if (!w || w->state != Window::State::alive || !visible_locked(w)) return;
        Window* capture = w->queue ? find_locked(w->queue->capture) : nullptr;
        Window* hit = capture;
        if (!hit) {
            if (!enabled_chain_locked(w) || !PtInRect(&w->rect, screen)) return;
            hit = window_at_locked(w, screen, true);
            if (!hit) return;  // a disabled window: nothing, not even to its parent
        }
        const POINT o = client_origin_locked(hit);
        target = hit->hwnd;
        client = POINT{screen.x - o.x, screen.y - o.y};
    }
    rwd::ui::inject_mouse(target, message, client);
}

void event_loop(Display* d) {
    while (xcb_generic_event_t* e = xcb_wait_for_event(d->c)) {
        switch (e->response_type & 0x7F) {
            case XCB_EXPOSE: {
                auto* x = reinterpret_cast<xcb_expose_event_t*>(e);
                HWND top = top_of(d, x->window);
                if (!top) break;
                bool painted = false;
                {
                    Gdi& g = gdi();
                    std::lock_guard<std::mutex> l(g.lock);
                    auto it = g.surfaces.find(top);
                    painted = it != g.surfaces.end() && it->second->painted;
                }
                if (painted) {
                    // Re-present: the surface keeps the pixels; no WM_PAINT.
                    RECT r{x->x, x->y, x->x + x->width, x->y + x->height};
                    put_pixels(d, x->window, top, &r);
                } else {
                    InvalidateRect(top, nullptr, TRUE);
                }
                break;
            }
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE: {
                auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
                const bool down = (e->response_type & 0x7F) == XCB_BUTTON_PRESS;
                UINT m = 0;
                if (b->detail == 1) m = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
                else if (b->detail == 2) m = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
                else if (b->detail == 3) m = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
                HWND top = top_of(d, b->event);
                if (!top) break;
                const POINT at{b->root_x, b->root_y};
                if (b->detail == 4 || b->detail == 5) {
                    // The wheel, a notch a press (4 away from the user, 5 toward): to the focus window.
                    if (down) rwd::ui::inject_wheel(GetWindowThreadProcessId(top, nullptr), b->detail == 4 ? 120 : -120, at);
                    break;
                }
                if (m) pointer(top, at, m);
                break;
            }
            case XCB_MOTION_NOTIFY: {
                auto* mv = reinterpret_cast<xcb_motion_notify_event_t*>(e);
                if (HWND top = top_of(d, mv->event)) pointer(top, POINT{mv->root_x, mv->root_y}, WM_MOUSEMOVE);
                break;
            }
            case XCB_LEAVE_NOTIFY: pointer_left_clients(); break;
            case XCB_KEY_PRESS:
            case XCB_KEY_RELEASE: {
                auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
                HWND top = top_of(d, k->event);
                const UINT vk = vk_for(xcb_key_symbols_get_keysym(d->syms, k->detail, 0));
                if (top && vk) {
                    const DWORD tid = GetWindowThreadProcessId(top, nullptr);
                    const bool press = (e->response_type & 0x7F) == XCB_KEY_PRESS;
                    // A modifier's release can reach an X window the moment it is destroyed (a page
                    // that closed on Alt+N) and so never reach us: the event's own modifier state
                    // says what is held now, and a modifier we still hold that X says is up goes up
                    // first, or the next page would read Enter as Alt+Enter.
                    if (press) {
                        const struct { UINT vk; uint16_t mask; } mods[] = {
                            {VK_MENU, XCB_MOD_MASK_1}, {VK_SHIFT, XCB_MOD_MASK_SHIFT}, {VK_CONTROL, XCB_MOD_MASK_CONTROL}};
                        for (const auto& m : mods) {
                            if (m.vk != vk && !(k->state & m.mask) && (GetAsyncKeyState(static_cast<int>(m.vk)) & 0x8000))
                                rwd::ui::inject_key(tid, m.vk, false);
                        }
                    }
                    rwd::ui::inject_key(tid, vk, press);
                }
                break;
            }
            case XCB_FOCUS_IN: {
                auto* f = reinterpret_cast<xcb_focus_in_event_t*>(e);
                // Activation must run on the window's own thread: its DefWindowProc does it.
                if (HWND top = top_of(d, f->event)) PostMessage(top, activate_message(), 0, 0);
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                auto* cm = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (cm->type == d->wm_protocols && cm->data.data32[0] == d->wm_delete) {
                    if (HWND top = top_of(d, cm->window)) PostMessage(top, WM_SYSCOMMAND, SC_CLOSE, 0);
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e);
                const bool synthetic = (e->response_type & 0x80) != 0;
                HWND top = nullptr;
                RECT now{};
                {
                    std::lock_guard<std::mutex> l(d->lock);
                    auto it = d->by_x.find(c->window);
                    if (it == d->by_x.end()) break;
                    XWin& x = d->by_hwnd[it->second];
                    now = x.rect;
                    if (synthetic || !x.reparented) now = RECT{c->x, c->y, c->x + c->width, c->y + c->height};
                    else now = RECT{x.rect.left, x.rect.top, x.rect.left + c->width, x.rect.top + c->height};
                    bool ours = false;
                    for (size_t i = 0; i < x.asked.size() && !ours; ++i) {
                        if (EqualRect(&x.asked[i], &now)) {
                            x.asked.erase(x.asked.begin(), x.asked.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                            ours = true;
                        }
                    }
                    if (ours || EqualRect(&x.rect, &now)) break;
                    x.asked.clear();
                    x.rect = now;
                    top = it->second;
                }
                // Taken on the window's own thread as a move and size of the window.
                PostMessage(top, configure_message(), MAKEWPARAM(static_cast<WORD>(now.left), static_cast<WORD>(now.top)),
                            MAKELPARAM(static_cast<WORD>(now.right - now.left), static_cast<WORD>(now.bottom - now.top)));
                break;
            }
            case XCB_REPARENT_NOTIFY: {
                auto* r = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
                std::lock_guard<std::mutex> l(d->lock);
                auto it = d->by_x.find(r->window);
                if (it != d->by_x.end()) d->by_hwnd[it->second].reparented = r->parent != d->screen->root;
                break;
            }
            case XCB_MAP_NOTIFY: {
                // A program started by another gets the keyboard for its first window (no window
                // manager gives it then).
                auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
                bool first = false;
                {
                    std::lock_guard<std::mutex> l(d->lock);
                    if (!d->focused_first && d->by_x.count(m->window)) first = d->focused_first = true;
                }
                if (first) {
                    xcb_set_input_focus(d->c, XCB_INPUT_FOCUS_POINTER_ROOT, m->window, XCB_CURRENT_TIME);
                    xcb_flush(d->c);
                }
                break;
            }
            case XCB_MAPPING_NOTIFY:
                xcb_refresh_keyboard_mapping(d->syms, reinterpret_cast<xcb_mapping_notify_event_t*>(e));
                break;
            default: break;
        }
        std::free(e);
    }
}

}  // namespace

void display_window_changed(HWND top) {
    // What the window is now.
    bool alive = false, visible = false;
    RECT rect{};
    std::string text;
    {
        System& s = sys();
        std::lock_guard<std::mutex> l(s.lock);
        Window* w = find_locked(top);
        if (w && w->parent == &s.desktop && w->state == Window::State::alive) {
            alive = true;
            visible = visible_locked(w);
            rect = w->rect;
            text = w->text;
        }
    }
    Display* d = display(visible);
    if (!d) return;
    xcb_window_t id = 0;
    bool fresh = false, resized = false;
    {
        std::lock_guard<std::mutex> l(d->lock);
        auto it = d->by_hwnd.find(top);
        if (!alive || !visible) {
            if (it != d->by_hwnd.end()) {
                xcb_destroy_window(d->c, it->second.id);
                d->by_x.erase(it->second.id);
                d->by_hwnd.erase(it);
                xcb_flush(d->c);
            }
            return;
        }
        const uint16_t w = static_cast<uint16_t>(std::clamp<LONG>(rect.right - rect.left, 1, 32767));
        const uint16_t h = static_cast<uint16_t>(std::clamp<LONG>(rect.bottom - rect.top, 1, 32767));
        if (it == d->by_hwnd.end()) {
            XWin x;
            x.id = xcb_generate_id(d->c);
            x.rect = rect;
            x.text = text;
            const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
            // Until the surface is first presented the X window shows the window colour, not black.
            const uint32_t values[] = {d->screen->white_pixel,
                                       XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                           XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_KEY_PRESS |
                                           XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE |
                                           XCB_EVENT_MASK_STRUCTURE_NOTIFY};
            xcb_create_window(d->c, d->screen->root_depth, x.id, d->screen->root, static_cast<int16_t>(rect.left),
                              static_cast<int16_t>(rect.top), w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              d->screen->root_visual, mask, values);
            set_name(d, x.id, text);
            xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, x.id, d->wm_protocols, XCB_ATOM_ATOM, 32, 1, &d->wm_delete);
            // No decoration from the window manager: the system draws the frame.
            const uint32_t hints[5] = {2, 0, 0, 0, 0};
            xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, x.id, d->motif_hints, d->motif_hints, 32, 5, hints);
            // The position is ours: tell a window manager so (WM_NORMAL_HINTS, user position and size).
            uint32_t size_hints[18] = {};
            size_hints[0] = 1 | 2;  // USPosition | USSize
            size_hints[1] = static_cast<uint32_t>(rect.left);
            size_hints[2] = static_cast<uint32_t>(rect.top);
            size_hints[3] = w;
            size_hints[4] = h;
            xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, x.id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                                18, size_hints);
            xcb_map_window(d->c, x.id);
            id = x.id;
            d->by_x[x.id] = top;
            d->by_hwnd[top] = std::move(x);
            fresh = true;
        } else {
            XWin& x = it->second;
            id = x.id;
            if (x.rect.left != rect.left || x.rect.top != rect.top || x.rect.right != rect.right || x.rect.bottom != rect.bottom) {
                const uint32_t values[] = {static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.top), w, h};
                xcb_configure_window(d->c, x.id,
                                     XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                     values);
                x.asked.push_back(RECT{rect.left, rect.top, rect.left + w, rect.top + h});
                if (x.asked.size() > 64) x.asked.pop_front();
                resized = (x.rect.right - x.rect.left) != (rect.right - rect.left) || (x.rect.bottom - x.rect.top) != (rect.bottom - rect.top);
                x.rect = rect;
            }
            if (x.text != text) {
                set_name(d, x.id, text);
                x.text = text;
            }
        }
    }
    (void)fresh;
    (void)resized;
    // The frame may have changed (text, activation, size): present the whole window.
    put_pixels(d, id, top, nullptr);
}

bool display_live() { return display(true) != nullptr; }

SIZE screen_size() {
    // Asked on a connection of its own, so that a program that only measures starts no display thread.
    static const SIZE size = [] {
        SIZE s{1024, 768};
        const char* env = std::getenv("DISPLAY");
        const char* mode = std::getenv("RWD_UI_DISPLAY");
        if (!env || !*env || (mode && std::strcmp(mode, "none") == 0)) return s;
        int screen_number = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
        if (c && !xcb_connection_has_error(c)) {
            xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
            for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
            if (it.data && it.data->width_in_pixels > 0 && it.data->height_in_pixels > 0)
                s = SIZE{it.data->width_in_pixels, it.data->height_in_pixels};
        }
        if (c) xcb_disconnect(c);
        return s;
    }();
    return size;
}

void display_present(HWND top, const RECT& r) {
    Display* d = display(false);
    if (!d) return;
    xcb_window_t id = 0;
    {
        std::lock_guard<std::mutex> l(d->lock);
        auto it = d->by_hwnd.find(top);
        if (it == d->by_hwnd.end()) return;
        id = it->second.id;
    }
    put_pixels(d, id, top, &r);
}

void present_surface(HWND top, const RECT& r) { display_present(top, r); }

}  // namespace rwd::ui::detail
