// The class library's hooks into the window system: the per-thread creation observer and the
// procedure-failure report.
#include "ui/class_library.h"

#include "dialog/dialog_internal.h"
#include "internal.h"

namespace {

thread_local rwd::ui::CreationObserver t_observer = nullptr;
thread_local rwd::ui::FocusObserver t_focus_observer = nullptr;

}  // namespace

namespace rwd::ui {

CreationObserver set_creation_observer(CreationObserver observer) {
    CreationObserver old = t_observer;
    t_observer = observer;
    return old;
}

FocusObserver set_focus_observer(FocusObserver observer) {
    FocusObserver old = t_focus_observer;
    t_focus_observer = observer;
    return old;
}

bool run_modal_idle(HWND dialog) { return detail::call_modal_idle(dialog); }

void report_procedure_failure(HWND hwnd, UINT message, const std::string& what) {
    detail::report_failure(hwnd, message, what);
}

namespace detail {

void notify_creation(HWND hwnd) {
    if (CreationObserver o = t_observer) o(hwnd);
}

void notify_focus(HWND lost, HWND gained) {
    if (FocusObserver o = t_focus_observer) o(lost, gained);
}

}  // namespace detail

}  // namespace rwd::ui
