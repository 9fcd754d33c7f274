// The test driver of the window system. One per test, made on the thread that runs the windows
// under test. It installs a manual clock (the process clock until the driver goes), pumps the
// calling thread's queue, advances the clock so that timers fire, simulates keyboard and mouse
// input, dumps window trees as stable text, answers message boxes from a script, and turns what
// should not happen into test failures:
//   - a message box that the script did not expect (it is answered with its default button),
//   - an expected box that was never shown (when the driver goes),
//   - a window procedure that let an exception out and that the test did not take with
//     take_procedure_failures() (when the driver goes).
// When it goes it also destroys the top-level windows left on its thread and discards the
// thread's queued thread messages and WM_QUIT, so that tests run in one process do not meet.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "ui/ui.h"

namespace rwd::ui::testing {

// One box the script expects next. Fields left empty match anything.
struct ExpectedBox {
    std::optional<std::string> text{};
    std::optional<std::string> caption{};
    std::optional<UINT> type{};  // compared on the button set, icon and default button bits
    int answer = IDOK;
    // Runs while the box is up (before it answers), as the user's time in front of a modal box:
    // a test can pump, post or check the owner's state here.
    std::function<void()> while_shown{};
};

class UiDriver {
public:
    explicit UiDriver(uint64_t clock_start_ms = 1000);
    ~UiDriver();
    UiDriver(const UiDriver&) = delete;
    UiDriver& operator=(const UiDriver&) = delete;

    rwd::base::ManualClock& clock() { return clock_; }

    // Runs the calling thread's queue until nothing is left to take (sent, posted, input, paint,
    // due timers), translating and dispatching (keyboard input of a modeless dialog through
    // IsDialogMessage, as an application's loop does); stops at WM_QUIT, which it puts back. Returns how
    // many messages it dispatched. A queue that never empties (over 100,000 messages) fails the test.
    size_t pump();
    // From now on pump() passes the keyboard input of window and its descendants through
    // IsDialogMessage(window), as the loop of an application whose own window holds controls does
    // (a dialog inside it still takes its own first).
    void route_dialog_keys(HWND window) { dialog_key_windows_.push_back(window); }
    // Advances the clock by ms, stopping at each timer of the calling thread that falls due on the
    // way and pumping there, then pumps at the end.
    size_t advance(uint64_t ms);

    // Simulated input into the calling thread's queue (not dispatched until pump()). Each returns
    // false when the input was dropped (no focus, disabled or hidden window).
    bool key_down(UINT vk);
    bool key_up(UINT vk);
    bool press(UINT vk);  // down and up
    // Types text as key strokes (with Shift where the US layout needs it).
    bool type(std::string_view text);
    bool click(HWND hwnd, POINT client_point);  // move, left button down and up
    bool mouse(HWND hwnd, UINT message, POINT client_point);
    // The wheel turned by `notches` (positive away from the user, WHEEL_DELTA each) with the pointer
    // where the last mouse input left it: WM_MOUSEWHEEL to the focus window.
    bool wheel(int notches);

    // Acting on controls like a user, through the same input. Each returns false and does nothing
    // when the target is hidden or disabled (or there is no focus to type into).
    bool click_control(HWND hwnd);                  // a click at the centre of its client area
    bool tab(int times = 1, bool shift = false);    // Tab (or Shift+Tab) key strokes
    bool press_enter() { return press(VK_RETURN); }
    bool press_escape() { return press(VK_ESCAPE); }
    bool alt(char letter);                          // Alt+letter
    // Focus (a click when it is not the focus already, then End: the caret after the text), then
    // the text's key strokes; pumped.
    bool type_into(HWND edit, std::string_view text);
    // A ComboBox or a ListBox: opens the combo with a click when it is closed (a drop-down's on its
    // button) and clicks the item (by index, or the first whose text equals text, case ignored);
    // pumped. The item must be in the list's visible rows. type_into a drop-down types into its edit.
    bool pick_item(HWND combo_or_list, int index);
    bool pick_item(HWND combo_or_list, const std::string& text);
    // The same pick with the list closed, by keys: Tab until the control has the focus, then Up or
    // Down from the current item to index (Home first when nothing is selected); pumped.
    bool select_by_keys(HWND combo_or_list, int index);
    // Menus by mouse, by the items' texts (before any tab, with their &). On a window with a menu
    // bar (outside a menu loop): a click on the bar item, then pumped, so the menu loop runs (act
    // inside it with while_modal). In the menu window that is showing (a tracked popup or cascade,
    // class #32768, as while_modal hands it), or on the bar's window while its loop runs: no
    // pumping, the menu's own loop takes the input. open_menu moves onto (or, on the bar, clicks)
    // the item: the highlight, and for a submenu its popup. choose_menu opens each item of path but
    // the last and clicks the last; the steps into cascades run at the loop's next idle moments,
    // before the while_modal steps already queued. False, and nothing done, when an item of the
    // path is not there.
    bool open_menu(HWND menu_window, const std::string& text);
    bool choose_menu(HWND menu_window, const std::vector<std::string>& path);
    // WM_CONTEXTMENU the ways a user asks: the right button at a client point, or Shift+F10 into
    // the focus (no point); pumped.
    bool context_menu(HWND hwnd, POINT client_point);
    bool context_menu();
    // Runs fn (with the dialog) when the thread's next modal dialog loop finds its queue empty: a
    // test's way to act inside DialogBox. Queued in order, one per idle moment. A modal loop that
    // goes idle with nothing queued fails the test and is ended with EndDialog(dialog, 0).
    void while_modal(std::function<void(HWND dialog)> fn);

    // The common controls, through the same input (points from the controls' own geometry).
    // An up-down's arrow (direction +1 up, -1 down) held for held_ms on the driven clock:
    // button down, advance(held_ms), button up.
    bool spin(HWND updown, int direction, uint64_t held_ms);
    // List views: a click (double, right) on item index's label (or on sub-item `subitem`'s cell),
    // a click on column col's header, a drag of column col's right divider by dx pixels; and the
    // index of the first item whose text is `text` (-1 when none).
    bool click_list_item(HWND list, int index, int subitem = 0);
    bool double_click_list_item(HWND list, int index);
    bool right_click_list_item(HWND list, int index);
    bool click_column(HWND list, int col);
    bool drag_divider(HWND list, int col, int dx);
    static int find_list_item(HWND list, const std::string& text);
    // A click on tab i of a tab control (at the centre of its TCM_GETITEMRECT).
    bool select_tab(HWND tab, int i);
    // Tree views: a click (double click) on item h's label, a click on its button (from TVM_HITTEST
    // along its row), and the item reached by following item texts from the roots (NULL when none;
    // reads the texts through TVM_GETITEM, so callback texts are asked).
    bool click_tree_item(HWND tree, HTREEITEM item);
    bool double_click_tree_item(HWND tree, HTREEITEM item);
    bool toggle_tree_item(HWND tree, HTREEITEM item);
    static HTREEITEM find_tree_item(HWND tree, const std::vector<std::string>& path);
    // A double click at a client point (two clicks within the double-click time).
    bool double_click(HWND hwnd, POINT client_point);
    // A click on the toolbar button with command id (at the centre of its TB_GETITEMRECT; a disabled
    // button is clicked too, as a user may, a hidden one has no place: false); not pumped.
    bool click_toolbar_button(HWND toolbar, int id);
    // The pointer moved onto a client point and left resting there for ms on the driven clock
    // (advance(ms), so tooltips' timers run); pumped.
    bool hover(HWND hwnd, POINT client_point, uint64_t ms);

    // The window tree as text: one line per window, children indented under their parent, in
    // z-order: class, id, text, style, extended style, rectangle (in the parent's client
    // coordinates), client size, and the state words visible/hidden, disabled, active, focus,
    // then the control's inspection model (rwd::ui::inspect_control) when it has one.
    // root NULL: every top-level window of the calling thread.
    static std::string dump(HWND root = nullptr);

    // The message-box script.
    void expect_message_box(ExpectedBox box);
    size_t pending_message_boxes() const { return script_->size(); }

    // What the services were asked since the driver was made (or since the last take).
    ServiceLog take_service_log() { return rwd::ui::take_service_log(); }

    // Window procedure failures reported since the last take.
    std::vector<ProcedureFailure> take_procedure_failures();

    // Writes the window's pixels as NAME.png into the test's output folder ($RWD_TEST_OUTPUT_DIR, else
    // GoogleTest's temporary folder, under rwd_ui_snapshots/) and returns the path; a failure to write
    // fails the test (and returns an empty path).
    static std::string snapshot(HWND hwnd, const std::string& name);
    // The same for a part of the screen (screen coordinates): every visible top-level window in
    // z-order, so popups (a dropped list, open menus) show over their windows.
    static std::string snapshot_screen(const RECT& area, const std::string& name);
    // The same with popups (a shown tooltip, a menu) painted over it where they stand on the screen.
    static std::string snapshot(HWND hwnd, const std::string& name, const std::vector<HWND>& popups);

private:
    rwd::base::ManualClock clock_;
    std::shared_ptr<std::deque<ExpectedBox>> script_;
    std::shared_ptr<std::vector<ProcedureFailure>> failures_;
    MessageBoxHandler previous_boxes_;
    ProcedureFailureHandler previous_failures_;
    std::shared_ptr<std::deque<std::function<void(HWND)>>> modal_;
    bool menu_path(HWND hwnd, const std::vector<std::string>& path, bool choose);
    ModalIdleHandler previous_idle_;
    std::vector<HWND> dialog_key_windows_;
};

}  // namespace rwd::ui::testing
