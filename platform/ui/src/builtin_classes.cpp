// The built-in window classes: registered as global classes when the window system starts, so
// GetClassInfo(NULL, name) finds them and applications may superclass them. One source file per
// control class in platform/ui/src/controls/.
#include <strings.h>

#include <string>

#include "gdi_internal.h"

namespace rwd::ui::detail {

// Defines the built-in window classes as one table and puts that table to two uses. Each row ties
// a class name to a window procedure, a style, a cursor, a background, a count of extra window
// bytes and an optional inspection function. add_builtin_classes turns the rows into WindowClass
// objects in the System's class list, where class lookup finds them. inspect_control goes the
// other way: it takes a live window, matches its class name to a row and returns that row's text,
// followed by the window's menu bar.
LRESULT CALLBACK static_proc(HWND, UINT, WPARAM, LPARAM);
std::string static_inspect(HWND);
LRESULT CALLBACK button_proc(HWND, UINT, WPARAM, LPARAM);
std::string button_inspect(HWND);
LRESULT CALLBACK edit_proc(HWND, UINT, WPARAM, LPARAM);
std::string edit_inspect(HWND);
LRESULT CALLBACK listbox_proc(HWND, UINT, WPARAM, LPARAM);
std::string listbox_inspect(HWND);
LRESULT CALLBACK combobox_proc(HWND, UINT, WPARAM, LPARAM);
std::string combobox_inspect(HWND);
LRESULT CALLBACK popup_menu_proc(HWND, UINT, WPARAM, LPARAM);
std::string popup_inspect(HWND);
// Belongs to no row of the table: inspect_control calls it whatever the class of the window is.
std::string bar_inspect(HWND);
// The common controls.
LRESULT CALLBACK progress_proc(HWND, UINT, WPARAM, LPARAM);
std::string progress_inspect(HWND);
LRESULT CALLBACK updown_proc(HWND, UINT, WPARAM, LPARAM);
std::string updown_inspect(HWND);
LRESULT CALLBACK statusbar_proc(HWND, UINT, WPARAM, LPARAM);
std::string statusbar_inspect(HWND);
LRESULT CALLBACK tab_proc(HWND, UINT, WPARAM, LPARAM);
std::string tab_inspect(HWND);
// Has no inspection function beside it. Its row holds nullptr, so inspect_control can report only
// a menu bar for such a window.
LRESULT CALLBACK header_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK listview_proc(HWND, UINT, WPARAM, LPARAM);
std::string listview_inspect(HWND);
LRESULT CALLBACK treeview_proc(HWND, UINT, WPARAM, LPARAM);
std::string treeview_inspect(HWND);
LRESULT CALLBACK toolbar_proc(HWND, UINT, WPARAM, LPARAM);
std::string toolbar_inspect(HWND);
LRESULT CALLBACK tooltip_proc(HWND, UINT, WPARAM, LPARAM);
std::string tooltip_inspect(HWND);

namespace {

// One row of the table. The rows are aggregate-initialized, so the order of these fields must
// match the order of the values in kBuiltins.
struct Builtin {
    const char* name;
    WNDPROC proc;
    UINT style;
    LPCSTR cursor;
    int background;  // COLOR_x + 1, or 0 for none
    // Extra bytes reserved in each window of the class for the procedure's own data. A class that
    // superclasses a built-in one must reserve at least as many and keep its own data after them.
    int wnd_extra;
    std::string (*inspect)(HWND);  // the inspection model the test driver dumps, or null
};

// The table of built-in classes.
const Builtin kBuiltins[] = {
    {"Static", static_proc, CS_DBLCLKS | CS_PARENTDC | CS_GLOBALCLASS, IDC_ARROW, 0, 2 * sizeof(LONG_PTR), static_inspect},
    {WC_DIALOG, DefDlgProc, CS_DBLCLKS | CS_SAVEBITS | CS_GLOBALCLASS, IDC_ARROW, COLOR_BTNFACE + 1, DLGWINDOWEXTRA,
     nullptr},
    {"Button", button_proc, CS_DBLCLKS | CS_PARENTDC | CS_GLOBALCLASS, IDC_ARROW, 0, 2 * sizeof(LONG_PTR),
     button_inspect},
    {"Edit", edit_proc, CS_DBLCLKS | CS_PARENTDC | CS_GLOBALCLASS, IDC_IBEAM, 0, 2 * sizeof(LONG_PTR), edit_inspect},
    {"ListBox", listbox_proc, CS_DBLCLKS | CS_GLOBALCLASS, IDC_ARROW, 0, 2 * sizeof(LONG_PTR),
     listbox_inspect},
    {"ComboBox", combobox_proc, CS_DBLCLKS | CS_PARENTDC | CS_GLOBALCLASS, IDC_ARROW, 0, 2 * sizeof(LONG_PTR),
     combobox_inspect},
    {"#32768", popup_menu_proc, CS_DBLCLKS | CS_SAVEBITS | CS_GLOBALCLASS, IDC_ARROW, COLOR_MENU + 1, sizeof(LONG_PTR),
     popup_inspect},
    // The common controls keep a pointer to their state object in their first extra bytes.
    {"msctls_progress32", progress_proc, CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS, IDC_ARROW, 0, sizeof(LONG_PTR),
     progress_inspect},
    {"msctls_updown32", updown_proc, CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS, IDC_ARROW, 0, sizeof(LONG_PTR),
     updown_inspect},
    {"msctls_statusbar32", statusbar_proc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS, IDC_ARROW, 0,
     sizeof(LONG_PTR), statusbar_inspect},
    {"SysTabControl32", tab_proc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS, IDC_ARROW, 0,
     sizeof(LONG_PTR), tab_inspect},
    {"SysHeader32", header_proc, CS_DBLCLKS | CS_GLOBALCLASS, IDC_ARROW, 0, sizeof(LONG_PTR), nullptr},
    {"SysListView32", listview_proc, CS_DBLCLKS | CS_GLOBALCLASS, IDC_ARROW, 0, sizeof(LONG_PTR), listview_inspect},
    {"SysTreeView32", treeview_proc, CS_DBLCLKS | CS_GLOBALCLASS, IDC_ARROW, 0, sizeof(LONG_PTR), treeview_inspect},
    {"ToolbarWindow32", toolbar_proc, CS_DBLCLKS | CS_GLOBALCLASS, IDC_ARROW, 0, sizeof(LONG_PTR), toolbar_inspect},
    {"tooltips_class32", tooltip_proc, CS_DBLCLKS | CS_SAVEBITS | CS_GLOBALCLASS, IDC_ARROW, 0, sizeof(LONG_PTR),
     tooltip_inspect},
};

}  // namespace

// Adds the rows straight to s.classes, without the duplicate check that register_class makes and
// without taking a lock here. It therefore has to run once, before other threads use the list.
void add_builtin_classes(System& s) {
    for (const Builtin& b : kBuiltins) {
        auto c = std::make_shared<WindowClass>();
        c->name = b.name;
        c->atom = add_atom(c->name);
        c->style = b.style;
        c->proc = b.proc;
        c->builtin = true;
        c->wnd_extra = b.wnd_extra;
        c->cursor = LoadCursor(nullptr, b.cursor);
        // A system colour stands in for a brush handle as its index plus one. The plus one keeps
        // colour index 0 distinct from a null brush, which means that the class has no background.
        c->background = b.background ? reinterpret_cast<HBRUSH>(static_cast<intptr_t>(b.background)) : nullptr;
        s.classes.push_back(std::move(c));
    }
}

}  // namespace rwd::ui::detail

// Returns the inspection text of a window, or an empty string if its class name cannot be read or
// there is nothing to report.
std::string rwd::ui::inspect_control(HWND hwnd) {
    char cls[256] = {};
    if (!GetClassName(hwnd, cls, sizeof cls)) return {};
    std::string out;
    for (const auto& b : rwd::ui::detail::kBuiltins)
        if (b.inspect && strcasecmp(b.name, cls) == 0) out = b.inspect(hwnd);
    // A window with a menu bar: its items follow, one line each.
    const std::string bar = rwd::ui::detail::bar_inspect(hwnd);
    // The line break is added only if the control gave text of its own: "a" and "b" give "a", a
    // new line and an indented "b", while a bar alone starts at once.
    if (!bar.empty()) out += (out.empty() ? "" : "\n  ") + bar;
    return out;
}
