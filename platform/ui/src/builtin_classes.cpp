// The built-in window classes: registered as global classes when the window system starts, so
// GetClassInfo(NULL, name) finds them and applications may superclass them. One source file per
// control class in platform/ui/controls/.
#include "gdi_internal.h"

namespace rwd::ui::detail {

LRESULT CALLBACK static_proc(HWND, UINT, WPARAM, LPARAM);

namespace {

struct Builtin {
    const char* name;
    WNDPROC proc;
    UINT style;
    LPCSTR cursor;
    int background;  // COLOR_x + 1, or 0 for none
    int wnd_extra;
};

// The table of built-in classes.
const Builtin kBuiltins[] = {
    {"Static", static_proc, CS_DBLCLKS | CS_PARENTDC | CS_GLOBALCLASS, IDC_ARROW, 0, 2 * sizeof(LONG_PTR)},
};

}  // namespace

void add_builtin_classes(System& s) {
    for (const Builtin& b : kBuiltins) {
        auto c = std::make_shared<WindowClass>();
        c->name = b.name;
        c->atom = add_atom(c->name);
        c->style = b.style;
        c->proc = b.proc;
        c->wnd_extra = b.wnd_extra;
        c->cursor = LoadCursor(nullptr, b.cursor);
        c->background = b.background ? reinterpret_cast<HBRUSH>(static_cast<intptr_t>(b.background)) : nullptr;
        s.classes.push_back(std::move(c));
    }
}

}  // namespace rwd::ui::detail
