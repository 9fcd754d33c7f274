// The window system's test driver.
#include "ui/testing/ui_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/sync.h"
#include "ui/snapshot.h"

namespace rwd::ui::testing {

namespace {

// One lock serves the lists of all drivers: the failure handler, take_procedure_failures() and the
// destructor hold it whenever they touch a list.
std::mutex& failures_lock() {
    static std::mutex m;
    return m;
}

// A field left unset matches anything. Of the type only the buttons, icon and default button are
// compared, so an expected MB_YESNO (0x4) matches MB_YESNO | MB_TOPMOST (0x40004, masked to 0x4)
// but not MB_YESNO | MB_ICONQUESTION (0x24).
bool box_matches(const ExpectedBox& e, const MessageBoxRequest& box) {
    constexpr UINT kShape = MB_TYPEMASK | MB_ICONMASK | MB_DEFMASK;
    if (e.text && *e.text != box.text) return false;
    if (e.caption && *e.caption != box.caption) return false;
    if (e.type && (*e.type & kShape) != (box.type & kShape)) return false;
    return true;
}

// Prints the set fields alone, so that the failure text shows what the test really asked for: a
// caption-only entry reads { caption "Save" }.
std::string describe_expected(const ExpectedBox& e) {
    std::string s = "{";
    if (e.caption) s += " caption \"" + *e.caption + "\"";
    if (e.text) s += " text \"" + *e.text + "\"";
    if (e.type) s += " type 0x" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%X", *e.type);
        return std::string(b);
    }();
    return s + " }";
}

// US layout: the key and whether Shift is needed for a character; false when there is none.
bool key_for(char ch, UINT* vk, bool* shift) {
    *shift = false;
    // The virtual keys of letters and digits equal the ASCII codes of 'A' to 'Z' and '0' to '9',
    // so 'a' and 'A' both give 0x41 and differ in Shift alone.
    if (ch >= 'a' && ch <= 'z') {
        *vk = static_cast<UINT>(ch - 'a' + 'A');
        return true;
    }
    if (ch >= 'A' && ch <= 'Z') {
        *vk = static_cast<UINT>(ch);
        *shift = true;
        return true;
    }
    if (ch >= '0' && ch <= '9') {
        *vk = static_cast<UINT>(ch);
        return true;
    }
    static const struct {
        char plain, shifted;
        UINT vk;
    } keys[] = {{';', ':', VK_OEM_1},     {'=', '+', VK_OEM_PLUS},   {',', '<', VK_OEM_COMMA},
                {'-', '_', VK_OEM_MINUS}, {'.', '>', VK_OEM_PERIOD}, {'/', '?', VK_OEM_2},
                {'`', '~', VK_OEM_3},     {'[', '{', VK_OEM_4},      {'\\', '|', VK_OEM_5},
                {']', '}', VK_OEM_6},     {'\'', '"', VK_OEM_7}};
    for (const auto& k : keys) {
        if (ch == k.plain || ch == k.shifted) {
            *vk = k.vk;
            *shift = ch == k.shifted;
            return true;
        }
    }
    // The position in the string is the digit that carries the character: '@' is at index 2, so it
    // is Shift and '2'; ')' at index 0 is Shift and '0'.
    static const char digits_shifted[] = ")!@#$%^&*(";
    for (int i = 0; i < 10; ++i) {
        if (ch == digits_shifted[i]) {
            *vk = static_cast<UINT>('0' + i);
            *shift = true;
            return true;
        }
    }
    // These keys need no Shift, which was cleared at the top. Both line-end characters press
    // Enter, so "\r\n" presses it twice.
    switch (ch) {
        case ' ': *vk = VK_SPACE; return true;
        case '\r': case '\n': *vk = VK_RETURN; return true;
        case '\t': *vk = VK_TAB; return true;
        case '\b': *vk = VK_BACK; return true;
        case 27: *vk = VK_ESCAPE; return true;
        default: return false;
    }
}

}  // namespace

UiDriver::UiDriver(uint64_t clock_start_ms)
    : clock_(clock_start_ms),
      script_(std::make_shared<std::deque<ExpectedBox>>()),
      failures_(std::make_shared<std::vector<ProcedureFailure>>()),
      modal_(std::make_shared<std::deque<std::function<void(HWND)>>>()) {
    rwd::ui::take_service_log();
    // The handlers capture the shared queues and not the driver itself, so a queue lives as long
    // as a handler that uses it.
    auto modal = modal_;
    previous_idle_ = set_modal_idle_handler([modal](HWND dialog) {
        // With no step queued nothing would ever end this wait, so the test fails and the loop is
        // closed instead of hanging. EndDialog fails when the window is no dialog; the loop is
        // then taken for a menu's and EndMenu closes it.
        if (modal->empty()) {
            ADD_FAILURE() << "a modal loop waits with nothing for the test to do: " << dump(dialog);
            if (!EndDialog(dialog, 0)) EndMenu();
            return true;
        }
        // The step leaves the queue before it runs: it may open another modal loop, whose idle
        // moments must find the next step at the front, or queue further steps.
        auto fn = std::move(modal->front());
        modal->pop_front();
        fn(dialog);
        return true;
    });
    auto script = script_;
    previous_boxes_ = set_message_box_handler([script](const MessageBoxRequest& box) -> int {
        // Boxes are held against the script strictly in order. An unexpected or wrong box still
        // gets an answer, its default button, so the code under test goes on and the test can
        // report more.
        if (script->empty()) {
            ADD_FAILURE() << "unexpected message box: " << describe(box);
            return message_box_default_button(box.type);
        }
        // Taken off the queue before while_shown runs, so a box shown from there meets the next
        // entry. A box that does not match uses up its entry all the same.
        ExpectedBox e = std::move(script->front());
        script->pop_front();
        if (!box_matches(e, box)) {
            ADD_FAILURE() << "message box " << describe(box) << " is not the expected " << describe_expected(e);
            return message_box_default_button(box.type);
        }
        if (e.while_shown) e.while_shown();
        return e.answer;
    });
    auto failures = failures_;
    previous_failures_ = set_procedure_failure_handler([failures](const ProcedureFailure& f) {
        std::lock_guard<std::mutex> g(failures_lock());
        failures->push_back(f);
    });
}

// The order matters: the windows go while the handlers are still in place, so a box shown or an
// exception thrown during their destruction still reaches this driver. Then the queue is emptied,
// the former handlers return, and whatever the script, the modal steps and the failure list still
// hold fails the test.
UiDriver::~UiDriver() {
    // What the test left on this thread goes, so that tests run in one process do not meet.
    std::vector<HWND> tops;
    // The handles are collected first and destroyed afterwards, because destroying windows changes
    // the very set being enumerated. An owner takes its owned windows with it, so some handles may
    // already be dead when their turn comes; DestroyWindow then merely fails.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM lp) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tops));
    for (HWND h : tops) DestroyWindow(h);
    discard_messages(nullptr, 0, 0);
    // A quit request left pending would stop the next driver's pump() at its first look, so it is
    // taken out by a call of its own.
    MSG quit;
    PeekMessage(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    set_message_box_handler(std::move(previous_boxes_));
    set_modal_idle_handler(std::move(previous_idle_));
    if (!modal_->empty()) ADD_FAILURE() << modal_->size() << " while_modal step(s) never ran";
    set_procedure_failure_handler(std::move(previous_failures_));
    for (const ExpectedBox& e : *script_) ADD_FAILURE() << "expected message box not shown: " << describe_expected(e);
    std::lock_guard<std::mutex> g(failures_lock());
    for (const ProcedureFailure& f : *failures_) {
        ADD_FAILURE() << "window procedure failed on message 0x" << std::hex << f.message << ": " << f.what;
    }
}

// Handles messages until the queue is empty and returns how many it took, a WM_QUIT not counted.
// Modal loops started by a message run inside this call, with the queued while_modal steps.
size_t UiDriver::pump() {
    size_t n = 0;
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // Posted again with its exit code, so that an outer loop also sees the quit. The break
            // has to follow, or this loop would fetch the same request forever.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // The message's own dialog comes first; failing that, the windows in dialog_key_windows_
        // get dialog keys too. A thread message has no window and matches none of them.
        HWND dlg = dialog_of(msg.hwnd);
        for (auto it = dialog_key_windows_.begin(); !dlg && it != dialog_key_windows_.end(); ++it)
            if (msg.hwnd && (msg.hwnd == *it || IsChild(*it, msg.hwnd))) dlg = *it;
        // IsDialogMessage has already processed a message for which it returns true; dispatching
        // that one again would deliver it twice.
        if (!dlg || !IsDialogMessage(dlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        // A window that posts to itself from each message would keep this loop busy for good. The
        // 100001st message fails the test and ends the loop.
        if (++n > 100000) {
            ADD_FAILURE() << "the queue does not empty (last message 0x" << std::hex << msg.message << ")";
            break;
        }
    }
    return n;
}

// Moves the clock from one timer deadline to the next instead of in one jump, so each timer is
// handled at the time it is due. With a 100 ms timer set at 0, advance(250) stops at 100 and 200,
// then goes to 250. The result counts the messages of all the pumps.
size_t UiDriver::advance(uint64_t ms) {
    const uint64_t target = clock_.now() + ms;
    size_t n = pump();
    for (;;) {
        const uint64_t next = next_timer_deadline();
        if (next > target) break;
        // The clock only goes forward: a deadline already past is pumped without moving it.
        if (next > clock_.now()) clock_.advance(next - clock_.now());
        const size_t m = pump();
        n += m;
        // Without this a timer that stays due while pump() takes nothing would hold the loop at
        // the same deadline forever.
        if (m == 0 && next <= clock_.now() && next_timer_deadline() == next) break;  // a due timer nobody takes
    }
    if (target > clock_.now()) clock_.advance(target - clock_.now());
    return n + pump();
}

bool UiDriver::key_down(UINT vk) { return inject_key(GetCurrentThreadId(), vk, true); }
bool UiDriver::key_up(UINT vk) { return inject_key(GetCurrentThreadId(), vk, false); }
// The release is not sent when the press was refused. Nothing is pumped here, so a caller who
// wants the key handled has to call pump() afterwards.
bool UiDriver::press(UINT vk) { return key_down(vk) && key_up(vk); }

// "A;" becomes Shift down, A down and up, Shift up, then the semicolon key. The lookup precedes
// Shift, so a character without a key does not leave Shift held; the characters before it have
// been injected by then.
bool UiDriver::type(std::string_view text) {
    for (char ch : text) {
        UINT vk;
        bool shift;
        if (!key_for(ch, &vk, &shift)) {
            ADD_FAILURE() << "no key types the character " << static_cast<int>(static_cast<unsigned char>(ch));
            return false;
        }
        if (shift && !key_down(VK_SHIFT)) return false;
        if (!press(vk)) return false;
        if (shift && !key_up(VK_SHIFT)) return false;
    }
    return true;
}

// The move comes first, so the cursor is already at p when the button goes down. The && chain
// stops at the first event that is refused.
bool UiDriver::click(HWND hwnd, POINT p) {
    return inject_mouse(hwnd, WM_MOUSEMOVE, p) && inject_mouse(hwnd, WM_LBUTTONDOWN, p) &&
           inject_mouse(hwnd, WM_LBUTTONUP, p);
}

bool UiDriver::mouse(HWND hwnd, UINT message, POINT p) { return inject_mouse(hwnd, message, p); }

// The wheel turns wherever the cursor is, so the test has to move the mouse over the target first.
// One notch is WHEEL_DELTA (120): -2 notches send -240.
bool UiDriver::wheel(int notches) {
    POINT at{};
    GetCursorPos(&at);
    return inject_wheel(GetCurrentThreadId(), notches * WHEEL_DELTA, at);
}

// A hidden or disabled control is refused, as a user could not click it. A client rectangle starts
// at 0,0, so half of right and bottom is its centre.
bool UiDriver::click_control(HWND hwnd) {
    if (!IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd)) return false;
    RECT r;
    GetClientRect(hwnd, &r);
    return click(hwnd, POINT{r.right / 2, r.bottom / 2});
}

bool UiDriver::tab(int times, bool shift) {
    if (shift && !key_down(VK_SHIFT)) return false;
    bool ok = true;
    for (int i = 0; i < times && ok; ++i) ok = press(VK_TAB);
    // key_up stands before the &&, so Shift is released even after a failed Tab; otherwise it
    // would stay down for all later input.
    if (shift) ok = key_up(VK_SHIFT) && ok;
    return ok;
}

// The Shift result is ignored on purpose: alt('F') and alt('f') press the same keys.
bool UiDriver::alt(char letter) {
    UINT vk;
    bool shift;
    if (!key_for(letter, &vk, &shift)) return false;
    return key_down(VK_MENU) && press(vk) && key_up(VK_MENU);
}

// Aims at a quarter or three quarters of the control, the middle of one arrow. In a vertical one
// 20 pixels high, a positive direction presses at y = 5 and any other at y = 15; in a horizontal
// one 40 wide, at x = 30 and x = 10.
bool UiDriver::spin(HWND updown, int direction, uint64_t held_ms) {
    if (!IsWindowVisible(updown) || !IsWindowEnabled(updown)) return false;
    RECT r;
    GetClientRect(updown, &r);
    const bool horz = (GetWindowLongPtr(updown, GWL_STYLE) & UDS_HORZ) != 0;
    POINT p{r.right / 2, r.bottom / 2};
    if (horz) p.x = direction > 0 ? r.right * 3 / 4 : r.right / 4;
    else p.y = direction > 0 ? r.bottom / 4 : r.bottom * 3 / 4;
    if (!inject_mouse(updown, WM_MOUSEMOVE, p) || !inject_mouse(updown, WM_LBUTTONDOWN, p)) return false;
    // The button stays down while the clock runs, so the press is handled and the control's repeat
    // timers fire before the release is injected.
    advance(held_ms);
    const bool up = inject_mouse(updown, WM_LBUTTONUP, p);
    pump();
    return up;
}

namespace {
// The centre of a list item's label, or of a sub-item's cell.
bool list_point(HWND list, int index, int subitem, POINT* p) {
    if (!IsWindowVisible(list) || !IsWindowEnabled(list)) return false;
    RECT r{};
    // The rectangle carries the question in and the answer out: top holds the sub-item index and
    // left the wanted part until the message overwrites them.
    r.top = subitem;
    r.left = LVIR_LABEL;
    const UINT msg = subitem > 0 ? LVM_GETSUBITEMRECT : LVM_GETITEMRECT;
    if (!SendMessage(list, msg, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r))) return false;
    *p = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    return true;
}
}  // namespace

// Nothing here scrolls, so the caller has to bring the row into view first.
bool UiDriver::click_list_item(HWND list, int index, int subitem) {
    POINT p;
    return list_point(list, index, subitem, &p) && click(list, p);
}

bool UiDriver::double_click_list_item(HWND list, int index) {
    POINT p;
    return list_point(list, index, 0, &p) && double_click(list, p);
}

bool UiDriver::right_click_list_item(HWND list, int index) {
    POINT p;
    return list_point(list, index, 0, &p) && inject_mouse(list, WM_MOUSEMOVE, p) &&
           inject_mouse(list, WM_RBUTTONDOWN, p) && inject_mouse(list, WM_RBUTTONUP, p);
}

// The header is a child window of the list and gives its rectangles in its own client coordinates,
// so the click goes to it and not to the list.
bool UiDriver::click_column(HWND list, int col) {
    auto header = reinterpret_cast<HWND>(SendMessage(list, LVM_GETHEADER, 0, 0));
    RECT r{};
    if (!header || !IsWindowVisible(header) ||
        !SendMessage(header, HDM_GETITEMRECT, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&r)))
        return false;
    return click(header, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// The divider lies at the right edge of the column: for one that spans 0 to 100, dx = -30 drags
// from x = 100 to x = 70. The second move must come while the button is down, or there is no drag.
bool UiDriver::drag_divider(HWND list, int col, int dx) {
    auto header = reinterpret_cast<HWND>(SendMessage(list, LVM_GETHEADER, 0, 0));
    RECT r{};
    if (!header || !IsWindowVisible(header) ||
        !SendMessage(header, HDM_GETITEMRECT, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&r)))
        return false;
    const POINT from{r.right, (r.top + r.bottom) / 2}, to{r.right + dx, from.y};
    return inject_mouse(header, WM_MOUSEMOVE, from) && inject_mouse(header, WM_LBUTTONDOWN, from) &&
           inject_mouse(header, WM_MOUSEMOVE, to) && inject_mouse(header, WM_LBUTTONUP, to);
}

// Searches from the first item (-1) for the whole text, not a prefix, and returns -1 when no item
// has it.
int UiDriver::find_list_item(HWND list, const std::string& text) {
    LVFINDINFO f{};
    f.flags = LVFI_STRING;
    f.psz = text.c_str();
    return static_cast<int>(SendMessage(list, LVM_FINDITEM, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&f)));
}

bool UiDriver::select_tab(HWND tab, int i) {
    RECT r{};
    if (!IsWindowVisible(tab) || !IsWindowEnabled(tab) || !SendMessage(tab, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)))
        return false;
    return click(tab, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

namespace {

// The centre of a tree item's label (false when the item is dead or not on a visible row).
bool tree_label_point(HWND tree, HTREEITEM item, POINT* p, RECT* label = nullptr) {
    RECT r{};
    // The message expects the item handle in the first bytes of the rectangle it will fill. It is
    // copied because a RECT has neither the type nor the guaranteed alignment of a handle.
    std::memcpy(&r, &item, sizeof item);
    if (!IsWindowVisible(tree) || !IsWindowEnabled(tree) ||
        !SendMessage(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)))
        return false;
    *p = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    if (label) *label = r;
    return true;
}

}  // namespace

bool UiDriver::click_tree_item(HWND tree, HTREEITEM item) {
    POINT p;
    return tree_label_point(tree, item, &p) && click(tree, p);
}

bool UiDriver::double_click_tree_item(HWND tree, HTREEITEM item) {
    POINT p;
    return tree_label_point(tree, item, &p) && double_click(tree, p);
}

// Finds the expand button without knowing the indentation: from the label's left edge it tests
// each pixel along the row's middle, x = 39 down to 0 for a label at 40, until the tree reports
// this item's button. An item without a button, or with it scrolled off to the left, gives false.
bool UiDriver::toggle_tree_item(HWND tree, HTREEITEM item) {
    POINT p;
    RECT label{};
    if (!tree_label_point(tree, item, &p, &label)) return false;
    for (int x = label.left - 1; x >= 0; --x) {
        TVHITTESTINFO ht{};
        ht.pt = POINT{x, p.y};
        if (SendMessage(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)) &&
            ht.hItem == item && (ht.flags & TVHT_ONITEMBUTTON))
            return click(tree, ht.pt);
    }
    return false;
}

// Descends one level per name, with null standing for the level above the top items. Of equal
// siblings the first is followed and there is no way back: if only the second "A" has a child "B",
// the path A, B gives null. An empty path gives null too.
HTREEITEM UiDriver::find_tree_item(HWND tree, const std::vector<std::string>& path) {
    HTREEITEM at = nullptr;
    for (const std::string& name : path) {
        auto h = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(at)));
        for (; h; h = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(h)))) {
            char buf[TV_DISPINFO_TEXT] = {};
            TVITEMA it{};
            it.mask = TVIF_TEXT;
            it.hItem = h;
            it.pszText = buf;
            // A label too long for the buffer is cut to fit, and so does not equal its full name.
            it.cchTextMax = sizeof buf;
            if (SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it)) && name == buf) break;
        }
        if (!h) return nullptr;
        at = h;
    }
    return at;
}

bool UiDriver::click_toolbar_button(HWND toolbar, int id) {
    if (!IsWindowVisible(toolbar) || !IsWindowEnabled(toolbar)) return false;
    // TB_GETITEMRECT wants a position, not a command id; an id the toolbar lacks gives a negative
    // index.
    const LRESULT i = SendMessage(toolbar, TB_COMMANDTOINDEX, static_cast<WPARAM>(id), 0);
    RECT r{};
    if (i < 0 || !SendMessage(toolbar, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r))) return false;
    return click(toolbar, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// Lets ms pass with the mouse at rest, so timers the window starts on the move can come due. A
// time shorter than the window's own delay does not bring up what it waits to show.
bool UiDriver::hover(HWND hwnd, POINT p, uint64_t ms) {
    if (!IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd)) return false;
    if (!inject_mouse(hwnd, WM_MOUSEMOVE, p)) return false;
    pump();
    advance(ms);
    return true;
}

bool UiDriver::double_click(HWND hwnd, POINT p) {
    if (!IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd)) return false;
    // The clock is not moved between the two clicks and the point is the same, so they fall within
    // the double-click time and distance.
    return click(hwnd, p) && click(hwnd, p);
}

namespace {
// The buffer starts zeroed, so a dead handle gives an empty string, which matches none of the
// class names tested here.
std::string class_of(HWND h) {
    char cls[64] = {};
    GetClassName(h, cls, sizeof cls);
    return cls;
}
bool usable(HWND h) { return IsWindow(h) && IsWindowVisible(h) && IsWindowEnabled(h); }
// A drop-down combo box's edit (its child); NULL for a drop-down list and other windows.
HWND combo_edit(HWND h) { return class_of(h) == "ComboBox" ? GetWindow(h, GW_CHILD) : nullptr; }
// In a combo box with an edit the focus sits in the edit, so either window counts as the combo's
// focus.
bool has_focus(HWND h) {
    HWND f = GetFocus();
    return f && (f == h || f == combo_edit(h));
}
}  // namespace

// Without the focus, the edit is clicked and End pressed, so the text is appended. An edit that
// already has the focus keeps its caret and selection, and the text goes in there.
bool UiDriver::type_into(HWND edit, std::string_view text) {
    if (!usable(edit)) return false;
    if (HWND part = combo_edit(edit)) edit = part;
    if (GetFocus() != edit) {
        if (!click_control(edit)) return false;
        pump();
        // The focus is checked again after the click: keys go to the focus window, so a refused
        // focus would send the text elsewhere.
        if (GetFocus() != edit || !press(VK_END)) return false;
    }
    const bool ok = type(text);
    pump();
    return ok;
}

// Picks with the mouse from a list box, or from a combo box, which is opened first when closed. An
// index out of range, or an item not in view, gives false; in that case a combo opened here stays
// open.
bool UiDriver::pick_item(HWND target, int index) {
    if (!usable(target)) return false;
    HWND list = target;
    if (class_of(target) == "ComboBox") {
        if (!SendMessage(target, CB_GETDROPPEDSTATE, 0, 0)) {
            // A drop-down opens from its button (a click on its edit only types there).
            RECT c;
            GetClientRect(target, &c);
            // The middle of the arrow button, past a 2 pixel border: with a width of 100 and a
            // scroll bar width of 17 that is 100 - 2 - 8 = 90.
            const POINT button{c.right - 2 - GetSystemMetrics(SM_CXVSCROLL) / 2, c.bottom / 2};
            if (!(combo_edit(target) ? click(target, button) : click_control(target))) return false;
            pump();
        }
        list = GetCapture();  // the open list holds the mouse
        if (!list || class_of(list) != "ListBox" || !SendMessage(target, CB_GETDROPPEDSTATE, 0, 0)) return false;
    } else if (class_of(target) != "ListBox") {
        return false;
    }
    RECT r, c;
    if (SendMessage(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)) == LB_ERR) return false;
    GetClientRect(list, &c);
    const POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // An item scrolled out of view has a rectangle outside the client area; a click there would
    // miss the item.
    if (!PtInRect(&c, p)) return false;
    const bool ok = click(list, p);
    pump();
    return ok;
}

bool UiDriver::pick_item(HWND target, const std::string& text) {
    const std::string cls = class_of(target);
    const UINT find = cls == "ComboBox" ? CB_FINDSTRINGEXACT : cls == "ListBox" ? LB_FINDSTRINGEXACT : 0;
    if (!find) return false;
    // The search starts before the first item and compares whole strings, so of duplicates the
    // first is picked.
    const auto i = SendMessage(target, find, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
    return i >= 0 && pick_item(target, static_cast<int>(i));
}

// Reaches the target by Tab and then counts arrow keys: from item 1 to item 4 takes three Downs.
// The steps are counted rather than read back, so a true result means that the keys were accepted,
// not that the selection was checked.
bool UiDriver::select_by_keys(HWND target, int index) {
    if (!usable(target)) return false;
    const bool combo = class_of(target) == "ComboBox";
    if (!combo && class_of(target) != "ListBox") return false;
    const auto count = SendMessage(target, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    if (index < 0 || index >= count) return false;
    // Tab stops are at most one per window of the dialog: more Tabs than windows cannot reach it.
    for (int tabs = 0; !has_focus(target); ++tabs) {
        if (tabs > 256 || !press(VK_TAB)) return false;
        pump();
    }
    auto cur = static_cast<int>(SendMessage(target, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
    bool ok = true;
    // Nothing is selected: Home goes to the first item, which gives the count a known start at 0.
    if (cur < 0) {
        ok = press(VK_HOME);
        cur = 0;
    }
    for (; ok && cur < index; ++cur) ok = press(VK_DOWN);
    for (; ok && cur > index; --cur) ok = press(VK_UP);
    pump();
    return ok;
}

namespace {
// The position of the item of menu whose text (before any tab) is text; -1 when there is none.
int item_by_text(HMENU menu, const std::string& text) {
    for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
        char buf[256] = {};
        GetMenuString(menu, static_cast<UINT>(i), buf, sizeof buf, MF_BYPOSITION);
        const std::string label(buf);
        // For "&Open\tCtrl+O" the caller passes "&Open": the shortcut is cut off, the ampersand
        // stays. Separators have no text and are passed over.
        if (!label.empty() && label.substr(0, label.find('\t')) == text) return i;
    }
    return -1;
}

// The system's window class for popup menus has this fixed name.
bool is_menu_window(HWND h) { return h && class_of(h) == "#32768"; }

// The centre of item i of a showing menu (a popup, or hwnd's bar), in hwnd's client coordinates.
bool item_point(HWND hwnd, HMENU menu, int i, POINT* p) {
    RECT r;
    // A negative index is refused here, so callers can hand on the result of item_by_text
    // unchecked. The rectangle comes in screen coordinates, hence the conversion below.
    if (i < 0 || !GetMenuItemRect(hwnd, menu, static_cast<UINT>(i), &r)) return false;
    *p = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ScreenToClient(hwnd, p);
    return true;
}

// The thread's showing popup menu window that shows menu.
HWND popup_showing(HMENU menu) {
    // The callback cannot capture, so the wanted menu and the result travel through its LPARAM.
    struct Find {
        HMENU menu;
        HWND found;
    } f{menu, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM lp) -> BOOL {
            auto* f = reinterpret_cast<Find*>(lp);
            if (is_menu_window(h) && IsWindowVisible(h) &&
                reinterpret_cast<HMENU>(SendMessage(h, MN_GETHMENU, 0, 0)) == f->menu)
                f->found = h;
            return f->found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    return f.found;
}

// The menus a path runs through: menus[k] holds path[k]; false when an item is missing or one
// before the last has no submenu.
bool resolve_path(HMENU first, const std::vector<std::string>& path, std::vector<HMENU>* menus) {
    // The whole path is looked up before any input is sent, so a wrong name fails without opening
    // a menu. It also means that the items have to exist before their menu opens. A path of three
    // names yields three menus, the first being the one passed in.
    if (path.empty() || !first) return false;
    menus->assign(1, first);
    for (size_t k = 0; k < path.size(); ++k) {
        const int i = item_by_text(menus->back(), path[k]);
        if (i < 0) return false;
        if (k + 1 == path.size()) break;
        HMENU sub = GetSubMenu(menus->back(), i);
        if (!sub) return false;
        menus->push_back(sub);
    }
    return true;
}

bool move_to(HWND w, POINT p) { return inject_mouse(w, WM_MOUSEMOVE, p); }
bool click_at(HWND w, POINT p) {
    return inject_mouse(w, WM_MOUSEMOVE, p) && inject_mouse(w, WM_LBUTTONDOWN, p) && inject_mouse(w, WM_LBUTTONUP, p);
}
}  // namespace

bool UiDriver::open_menu(HWND hwnd, const std::string& text) { return menu_path(hwnd, {text}, false); }

bool UiDriver::choose_menu(HWND hwnd, const std::vector<std::string>& path) { return menu_path(hwnd, path, true); }

// Sends the input for path[0] itself and queues the deeper names as steps for the menu loop. With
// choose the last item is clicked; without it a bar item is opened and deeper items are only
// pointed at.
bool UiDriver::menu_path(HWND hwnd, const std::vector<std::string>& path, bool choose) {
    if (!IsWindow(hwnd) || !IsWindowVisible(hwnd)) return false;
    const bool popup = is_menu_window(hwnd);
    HMENU first = popup ? reinterpret_cast<HMENU>(SendMessage(hwnd, MN_GETHMENU, 0, 0)) : GetMenu(hwnd);
    std::vector<HMENU> menus;
    if (!resolve_path(first, path, &menus)) return false;
    // Inside a menu loop the loop takes the input; outside, a click on the bar starts one.
    HWND capture = GetCapture();
    const bool in_loop = popup || (capture && (capture == hwnd || is_menu_window(capture)));
    if (!popup && !in_loop && !IsWindowEnabled(hwnd)) return false;
    POINT p;
    if (!item_point(hwnd, first, item_by_text(first, path[0]), &p)) return false;
    // The steps into cascades, one per idle moment of the menu loop, ahead of the queued ones.
    for (size_t k = path.size(); k-- > 1;) {
        const bool last = k + 1 == path.size();
        const HMENU menu = menus[k];
        const std::string text = path[k];
        // Pushed to the front from last to first, so three names leave step 1 before step 2, and
        // both before the steps of while_modal. The captures are copies because, inside a running
        // loop, this method returns before the steps run.
        modal_->push_front([menu, text, last, choose](HWND) {
            HWND w = popup_showing(menu);
            POINT q;
            if (!w || !item_point(w, menu, item_by_text(menu, text), &q)) {
                ADD_FAILURE() << "menu item \"" << text << "\" is not showing";
                // Closes the menu, since the loop would otherwise go on waiting for a choice that
                // cannot come.
                EndMenu();
                return;
            }
            if (last && choose) click_at(w, q);
            else move_to(w, q);
        });
    }
    // On the bar: a click opens the item, unless a popup of the bar is open (the move then does).
    const bool click = popup ? choose && path.size() == 1 : !(in_loop && is_menu_window(capture));
    const bool ok = click ? click_at(hwnd, p) : move_to(hwnd, p);
    // Outside a loop this pump takes the click and runs the whole menu loop with its steps. Inside
    // one, the running loop takes the input itself.
    if (!in_loop) pump();
    return ok;
}

bool UiDriver::context_menu(HWND hwnd, POINT p) {
    if (!usable(hwnd)) return false;
    const bool ok = inject_mouse(hwnd, WM_MOUSEMOVE, p) && inject_mouse(hwnd, WM_RBUTTONDOWN, p) &&
                    inject_mouse(hwnd, WM_RBUTTONUP, p);
    pump();
    return ok;
}

// Shift+F10 goes to the focus window, so the test has to set the focus first.
bool UiDriver::context_menu() {
    const bool ok = key_down(VK_SHIFT) && press(VK_F10) && key_up(VK_SHIFT);
    pump();
    return ok;
}

// Steps run in the order queued, one for each time a modal loop goes idle, and get that loop's
// window. They must be queued before the input that starts the loop.
void UiDriver::while_modal(std::function<void(HWND)> fn) { modal_->push_back(std::move(fn)); }

std::string UiDriver::dump(HWND root) { return rwd::ui::dump_windows(root); }

void UiDriver::expect_message_box(ExpectedBox box) { script_->push_back(std::move(box)); }

// Swaps the list out under the lock, so failures taken here are not reported again by the
// destructor.
std::vector<ProcedureFailure> UiDriver::take_procedure_failures() {
    std::lock_guard<std::mutex> g(failures_lock());
    std::vector<ProcedureFailure> out;
    out.swap(*failures_);
    return out;
}

namespace {
// NAME.png in the test's output folder (made when missing).
std::string snapshot_path(const std::string& name) {
    const char* env = std::getenv("RWD_TEST_OUTPUT_DIR");
    // An empty variable counts as unset, and the folder then lies under the test framework's
    // temporary directory.
    const std::filesystem::path dir = std::filesystem::path(env && *env ? env : ::testing::TempDir()) / "rwd_ui_snapshots";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return (dir / (name + ".png")).string();
}
}  // namespace

// Lays the visible popups over the window's picture in the order given, later ones on top. The
// picture keeps the window's size, so parts of a popup beyond its edges are cut off.
std::string UiDriver::snapshot(HWND hwnd, const std::string& name, const std::vector<HWND>& popups) {
    rwd::ui::SnapshotPixels base = rwd::ui::snapshot_pixels(hwnd);
    const std::string path = snapshot_path(name);
    RECT at{};
    GetWindowRect(hwnd, &at);
    for (HWND p : popups) {
        if (!IsWindowVisible(p)) continue;
        const rwd::ui::SnapshotPixels over = rwd::ui::snapshot_pixels(p);
        RECT r{};
        GetWindowRect(p, &r);
        for (int y = 0; y < over.height; ++y)
            for (int x = 0; x < over.width; ++x) {
                // Screen positions become positions in the base picture: a window at x = 100 and a
                // popup at x = 90 give bx = -10 for the first column, so ten columns are skipped.
                const int bx = r.left - at.left + x, by = r.top - at.top + y;
                if (bx < 0 || by < 0 || bx >= base.width || by >= base.height) continue;
                base.pixels[static_cast<size_t>(by) * static_cast<size_t>(base.width) + static_cast<size_t>(bx)] =
                    over.pixels[static_cast<size_t>(y) * static_cast<size_t>(over.width) + static_cast<size_t>(x)];
            }
    }
    if (!rwd::ui::snapshot_write(base, path)) {
        ADD_FAILURE() << "no snapshot of the window into " << path << " (error " << GetLastError() << ")";
        return {};
    }
    return path;
}

std::string UiDriver::snapshot(HWND hwnd, const std::string& name) {
    const std::string path = snapshot_path(name);
    if (!rwd::ui::snapshot(hwnd, path)) {
        ADD_FAILURE() << "no snapshot of the window into " << path << " (error " << GetLastError() << ")";
        return {};
    }
    return path;
}

std::string UiDriver::snapshot_screen(const RECT& area, const std::string& name) {
    const std::string path = snapshot_path(name);
    if (!rwd::ui::snapshot_screen(area, path)) {
        ADD_FAILURE() << "no snapshot of the screen into " << path << " (error " << GetLastError() << ")";
        return {};
    }
    return path;
}

}  // namespace rwd::ui::testing
