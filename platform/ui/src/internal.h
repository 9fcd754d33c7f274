// What the window system's sources share (not a public header).
//
// Locks. `System::lock` guards the window tree and every window's fields, the classes, the thread
// registry and the thread states kept in Queue (active, focus, capture). Each Queue's `m` guards
// its messages, timers and wake state. Order: System::lock, then a Queue's m, never two queues' m
// at once; the wait-state lock of the wait core is taken with System::lock held or with nothing
// held, never with a Queue's m held (Queue::is_signalled_for takes m under it). No lock is held
// while a window procedure, a timer procedure, a release action or a service handler runs.
#pragma once

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/waitable.h"
#include "ui/ui.h"

namespace rwd::ui::detail {

struct Queue;

// ---- Atoms (class names, registered messages, property names) ----
// Case-insensitive names, values 0xC000 upward; never removed.
ATOM add_atom(std::string_view name);
ATOM find_atom(std::string_view name);  // 0 when unknown
std::string atom_name(ATOM atom);       // empty when unknown

// ---- Classes ----
struct WindowClass {
    std::string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int cls_extra = 0;
    int wnd_extra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON icon_small = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    LPCSTR menu_name = nullptr;  // as given (an integer resource or a string kept in menu_text)
    std::string menu_text;
    std::vector<BYTE> extra;
    int windows = 0;  // live windows of the class
    bool registered = true;
    bool builtin = false;  // one of the window system's own classes (its procedure is ours)
};

// ---- Regions: a set of disjoint rectangles (update regions, clip regions, HRGN) ----
class Region {
public:
    Region() = default;
    explicit Region(const RECT& r) { add(r); }
    bool empty() const { return rects_.empty(); }
    RECT bounds() const;
    void add(const RECT& r);
    void subtract(const RECT& r);
    void clip(const RECT& r);
    void clear() { rects_.clear(); }
    const std::vector<RECT>& rects() const { return rects_; }
    void unite(const Region& o);
    void subtract(const Region& o);
    void intersect(const Region& o);
    void offset(int dx, int dy);
    bool contains(int x, int y) const;
    bool overlaps(const RECT& r) const;
    bool same_area(const Region& o) const;
    int complexity() const;  // NULLREGION, SIMPLEREGION or COMPLEXREGION

private:
    std::vector<RECT> rects_;
};

// ---- Windows ----
struct Window {
    HWND hwnd = nullptr;
    std::shared_ptr<WindowClass> cls;
    DWORD tid = 0;
    std::shared_ptr<Queue> queue;
    Window* parent = nullptr;  // the desktop for a top-level window; null only for the desktop
    Window* owner = nullptr;
    std::vector<Window*> children;  // z-order, top first
    DWORD style = 0;
    DWORD exstyle = 0;
    UINT_PTR id = 0;
    HMENU menu = nullptr;
    WORD ui_state = 0;  // UISF_* (a child starts with its parent's)
    HINSTANCE instance = nullptr;
    WNDPROC proc = nullptr;
    LONG_PTR user_data = 0;
    std::vector<BYTE> extra;
    std::map<ATOM, HANDLE> props;
    std::string text;
    RECT rect{};    // window rectangle, in the parent's client coordinates
    RECT client{};  // client rectangle, in the same coordinates
    RECT normal{};  // the restored rectangle while minimized or maximized
    Region update;  // client coordinates
    bool erase = false;
    bool paint_counted = false;  // counted in queue->paint_count
    bool validated = false;      // BeginPaint or ValidateRect ran since WM_PAINT was dispatched
    enum class State { alive, destroying, gone } state = State::alive;
    // What frees the window's state when its thread ends with the window alive (no messages then).
    void (*thread_end_release)(HWND) = nullptr;
};

// ---- Queues ----
struct QueuedMessage {
    MSG msg{};
    MessageRelease release = nullptr;
    // Input only: the key whose state changes when the message is removed (0: none).
    BYTE vk = 0;
    bool down = false;
};

// A message (or a call carried out for another thread) sent to a thread.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wparam = 0;
    LPARAM lparam = 0;
    std::function<LRESULT()> call;  // when set: run this in place of the window procedure
    std::shared_ptr<Queue> sender;
    // Under sender->m:
    bool done = false;
    bool failed = false;
    LRESULT result = 0;
    // Under the receiver's m:
    bool taken = false;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT interval = 0;
    uint64_t due = 0;
    TIMERPROC proc = nullptr;
};

struct Queue : rwd::base::Waitable {
    explicit Queue(DWORD thread_id) : tid(thread_id) {}

    const DWORD tid;
    mutable std::mutex m;
    // ---- under m ----
    std::deque<QueuedMessage> posted;
    std::deque<QueuedMessage> input;
    int key_input = 0, move_input = 0, button_input = 0;  // kinds in `input`
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quit_code = 0;
    std::vector<Timer> timers;
    UINT_PTR next_thread_timer = 1;
    int paint_count = 0;      // windows with a non-empty update region
    DWORD change = 0;         // kinds that arrived and were not seen since
    uint64_t timer_seen = 0;  // clock time of the last look that saw the timers
    uint64_t seq = 0;         // bumped by every arrival
    std::shared_ptr<rwd::base::Waker> waiting;  // the owner's waker while it is blocked on the queue
    bool alive = true;
    BYTE keys[256] = {};  // the thread's key state (GetKeyState)
    BYTE last_key_down = 0;  // the key of the last key-down message taken from the queue
    bool last_input_key = false;  // the last input message taken was a key (not the mouse)
    // ---- under System::lock ----
    HWND active = nullptr;
    HWND focus = nullptr;
    HWND capture = nullptr;
    // ---- owner thread only ----
    int in_send = 0;
    MSG last{};
    // ---- a MsgWaitForMultipleObjects in progress on the owner thread ----
    std::atomic<bool> msgwait{false};
    std::atomic<DWORD> wait_mask{0};
    std::atomic<bool> wait_any{false};

    bool is_signalled_for(DWORD thread_id) const override;
    rwd::base::Acquired acquire_for(DWORD) override { return rwd::base::Acquired::normal; }

    // Under m.
    DWORD status_locked(uint64_t now) const;
    DWORD fresh_locked(uint64_t now) const;  // kinds present and new
    uint64_t next_timer_locked(uint64_t now) const;  // earliest due time after now; kNoDeadline
};

// Wakes the queue's owner after a change made under q.m (w: q.waiting as read then). No Queue lock
// may be held.
void wake_queue(Queue& q, const std::shared_ptr<rwd::base::Waker>& w);

// ---- The process's window system ----
struct System {
    std::mutex lock;
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    // Bumped whenever windows leave `windows` or become gone: what find_locked's per-thread cache of
    // recent look-ups checks its entries against.
    uint64_t generation = 1;
    uintptr_t next_handle = 0x10024;
    unsigned default_places = 0;  // overlapped windows placed at CW_USEDEFAULT so far (their cascade)
    Window desktop;
    std::vector<std::shared_ptr<WindowClass>> classes;
    std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
    BYTE async_keys[256] = {};
    POINT cursor{};
    HWND pointer_over = nullptr;  // the window whose client area the pointer was last seen over
    HWND leave_track = nullptr;   // the window TrackMouseEvent(TME_LEAVE) watches, or null
};
// The pointer is now over `over`'s client area (null: over no client area). Returns the window
// that must get WM_MOUSELEAVE (posted by the caller once the lock is released), or null.
HWND pointer_over_locked(System& s, HWND over);
// The pointer is over no client area (it left the display's window, or is over a frame): ends the
// leave tracking with WM_MOUSELEAVE. No lock may be held.
void pointer_left_clients();
System& sys();
// The built-in classes (builtin_classes.cpp), added when the window system starts.
void add_builtin_classes(System& s);

// Under the lock: the live (or being destroyed) window, or null. The last windows found are kept
// (by handle, under the lock) and used while no window has gone since (System::generation).
Window* find_locked(HWND hwnd);
// The same, setting ERROR_INVALID_WINDOW_HANDLE when there is none.
Window* window_locked(HWND hwnd);
bool visible_locked(const Window* w);  // it and all its ancestors have WS_VISIBLE
bool enabled_chain_locked(const Window* w);
bool is_descendant_locked(const Window* ancestor, const Window* w);
Window* root_locked(Window* w);  // the top-level ancestor (GA_ROOT)
POINT client_origin_locked(const Window* w);  // the client area's origin in screen coordinates
RECT screen_rect_locked(const Window* w);     // the window rectangle in screen coordinates
RECT client_size_rect(const Window* w);       // (0, 0, width, height)

// The calling thread's queue, made on first use.
const std::shared_ptr<Queue>& current_queue();
// The calling thread's queue if it has one (never makes it).
Queue* current_queue_if_any();

// Reports a window procedure failure to the handler (or standard error).
void report_failure(HWND hwnd, UINT msg, const std::string& what);
// Window procedures, called with no lock held; exceptions are reported and give 0. Inline: every
// message passes here.
inline LRESULT call_procedure(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (!proc) return 0;
    try {
        return proc(hwnd, msg, wparam, lparam);
    } catch (abi::__forced_unwind&) {
        throw;  // ExitThread unwinding through the loop
    } catch (const std::exception& e) {
        report_failure(hwnd, msg, e.what());
    } catch (...) {
        report_failure(hwnd, msg, "unknown exception");
    }
    return 0;
}
void call_timer_procedure(TIMERPROC proc, HWND hwnd, UINT_PTR id, DWORD time);
// Sends to a window of the calling thread (no checks beyond existence); 0 when it is gone.
LRESULT send_local(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// A control's WM_NOTIFY to its parent (as GetParent finds it) with one look-up of the control: sets
// header->idFrom to the control's id (as GetDlgCtrlID) and sends WM_NOTIFY(id, header); 0 without a
// parent. A parent of another thread gets it through SendMessage.
LRESULT notify_parent(HWND control, NMHDR* header);
// Moved under the lock wherever a window's extra bytes, procedure, style, parent, owner or id are
// written and wherever windows leave the table: what a thread keeps of its windows (a control's
// state, control_state in controls/common.h; how a message it sends reaches one of its windows and
// where a control's notification goes, queue.cpp) holds while it stays the same.
inline std::atomic<uint64_t> g_window_generation{1};
inline void window_state_changed() { g_window_generation.fetch_add(1, std::memory_order_release); }
inline uint64_t window_generation() { return g_window_generation.load(std::memory_order_acquire); }

// A few entries kept per window, found by the window's handle (handles step by 4). Trivially
// destructible, so that a thread's can be read by code that runs after the thread's end.
template <class Entry, size_t N>
struct KeptByHandle {
    Entry entries[N];
    Entry& slot(HWND hwnd) { return entries[(reinterpret_cast<uintptr_t>(hwnd) >> 2) % N]; }
};
// A text for a one-line dump: quotes, backslashes and control characters escaped C-style.
std::string escaped_text(const std::string& s);
// Runs fn on the thread that owns hwnd (directly on that thread, else as a sent message, waiting
// without limit). ok is false when the window or its thread went away first.
LRESULT run_on_owner(HWND hwnd, const std::function<LRESULT()>& fn, bool* ok);
// The same, waiting at most timeout_ms (ERROR_TIMEOUT; a request not yet taken is withdrawn).
LRESULT run_on_owner_for(HWND hwnd, const std::function<LRESULT()>& fn, uint32_t timeout_ms, bool* ok);
// Delivers a message sent by another thread (on the receiving thread).
void deliver_sent(Queue& me, const std::shared_ptr<SentMessage>& s);
// Marks s done and wakes its sender.
void complete_sent(const std::shared_ptr<SentMessage>& s, LRESULT result, bool failed);

// Under System::lock: takes the window's queued messages, sends and timers out of its queue
// (returned for the caller to release and fail after unlocking).
struct Discarded {
    std::vector<QueuedMessage> messages;
    std::vector<std::shared_ptr<SentMessage>> sends;
    void finish();  // with no lock held: runs the releases, fails the sends
};
void discard_window_queue_locked(Window* w, Discarded& out);

// ---- Painting ----
// Under System::lock.
void invalidate_locked(Window* w, const RECT* r, bool erase);
void validate_locked(Window* w, const RECT* r);
void invalidate_tree_locked(Window* w, bool erase);  // w and its visible descendants, whole
void validate_tree_locked(Window* w);
void update_paint_count_locked(Window* w);
// With no lock held: sends WM_PAINT to hwnd if it needs painting and validates what the procedure
// left invalid.
void paint_now(HWND hwnd);
// GDI state of a window that goes away.
void forget_window_dcs(HWND hwnd);
// With no lock held, on the owner's thread: the window's frame, visibility, position, size, text or
// activation changed (non-client drawing, the top-level surface, the live display follow it).
void frame_changed(HWND hwnd);
// The private registered message the live display posts to a top-level window to activate it.
UINT activate_message();
// The live display's report that the X window was moved or sized from outside (wParam: x, y; lParam:
// width, height, each 16 bits): its DefWindowProc moves and sizes the window to match.
UINT configure_message();
// Under System::lock: the deepest visible window at a screen point among w's descendants (w itself
// when none); with skip_disabled, a disabled window stops the search and gives null.
Window* window_at_locked(Window* w, POINT screen, bool skip_disabled);

// ---- Focus and activation (owner thread, no lock held) ----
HWND set_active(Queue& q, HWND hwnd);
HWND set_focus(Queue& q, HWND hwnd);
// Before a window goes away or is hidden: moves activation and focus away from it and its tree.
void leave_window(Queue& q, HWND hwnd, bool hiding);

// ---- Geometry (owner thread, no lock held) ----
// flags as SetWindowPos; state_changed: the minimized / maximized state changed (WM_SIZE is due
// whatever the client size).
BOOL set_window_pos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags, bool state_changed);
void nonclient_insets(DWORD style, DWORD exstyle, bool menu, RECT* insets);
// The screen: the live display's X screen when there is one (asked once), else 1024 x 768.
SIZE screen_size();
// The window's limits: the defaults, then what its WM_GETMINMAXINFO made of them.
void minmax_info(HWND hwnd, MINMAXINFO* info);
// Window scroll bars (scrollbars.cpp): drawn with the frame (window and client in the DC's
// coordinates), mouse messages over them taken before dispatch, DefWindowProc's press on them.
void draw_scroll_bars(HDC dc, HWND hwnd, const RECT& window, const RECT& client, DWORD style);
bool has_scroll_bar_strip(DWORD style);
bool scroll_bar_mouse(const MSG& m);
// The mouse on a frame (nonclient.cpp): WM_NCHITTEST's default answer for a screen point; a client
// mouse message about to be dispatched whose point lies outside the client area goes to the window as
// its WM_NC* form with WM_NCHITTEST's answer (true when it did); the move by the caption (a loop with
// the capture until the button's release, WM_MOVING before each step) and a press on the close box
// (SC_CLOSE when released over it).
LRESULT default_hit_test(HWND hwnd, POINT screen);
bool nonclient_mouse(const MSG& m);
void move_by_mouse(HWND hwnd, POINT start);
// The sizing by an edge or corner (wmsz: WMSZ_*), the same loop with WM_SIZING before each step and
// the window's limits kept.
void size_by_mouse(HWND hwnd, int wmsz, POINT start);
// The move (SC_MOVE) or sizing (SC_SIZE) from the keyboard: arrows, Enter keeps, Esc puts it back.
void move_or_size_by_keys(HWND hwnd, bool size);
// A press on a caption button (HTCLOSE, HTMINBUTTON, HTMAXBUTTON): its command when released over it.
void press_caption_button(HWND hwnd, LRESULT hit);
// The window menu at a screen point (Alt+Space, a click on the icon): Restore, Move, Size, Minimize,
// Maximize, Close, each enabled as the window's styles and state allow; the choice as WM_SYSCOMMAND.
void track_system_menu(HWND hwnd, POINT screen);
// The window system's own handling of WM_SYSCOMMAND's window commands (DefWindowProc).
void window_command(HWND hwnd, WPARAM command, LPARAM point);
void scroll_bar_press(HWND hwnd, WPARAM hit, LPARAM screen);

// ---- The menu bar (src/menu/menu_bar.cpp) ----
// Under System::lock: the screen rectangle of w's menu bar; false when it has none.
bool bar_rect_locked(const Window* w, RECT* screen);
// No lock held: the bar's height for a window this wide (0 without a menu).
int menu_bar_height(HWND hwnd, int window_width);
// No lock held: draws hwnd's bar into a DC of its top-level surface, bar in that DC's coordinates.
void draw_menu_bar(HDC dc, HWND hwnd, const RECT& bar);
// The key of the last key-down message the calling thread took from its queue.
BYTE last_key_down();
// Whether the last input message the calling thread took from its queue was a key.
bool ui_last_input_was_key();

// Text helpers: copy into a caller's buffer without splitting a UTF-8 character; returns the bytes
// copied (no terminator counted).
int copy_text(const std::string& text, LPSTR buffer, int size);
bool is_int_name(LPCSTR name);  // an atom or resource id given in place of a string

// Tells the calling thread's creation observer (ui/class_library.h) about a new window.
void notify_creation(HWND hwnd);
// Called for hwnd when its thread ends with the window alive, before the built-in class's own state
// goes: frees what the window's owner keeps for it (a property sheet's pages). Sends nothing.
void set_thread_end_release(HWND hwnd, void (*release)(HWND));
void notify_focus(HWND lost, HWND gained);

}  // namespace rwd::ui::detail
