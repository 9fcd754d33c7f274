// Window classes.
#include <cstring>

#include "base/text_case.h"
#include "internal.h"

using namespace rwd::ui::detail;

namespace rwd::ui::detail {

// Under the lock: the class CreateWindow would use for (name, instance).
std::shared_ptr<WindowClass> find_class_locked(LPCSTR name, HINSTANCE instance) {
    if (!name) return nullptr;
    // A class's atom stands for its name without case (one atom per upper-cased name), so a name is
    // looked up once in the atom table and the classes are compared by atom. A class without an atom
    // (the table was full when it was registered) is compared by name.
    const bool by_atom = is_int_name(name);
    // An integer name carries the atom itself in its low 16 bits. A string that was never added as
    // an atom can still match a class that has none.
    const ATOM atom = by_atom ? static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name)) : find_atom(name);
    auto matches = [&](const WindowClass& c) {
        if (c.atom) return atom != 0 && c.atom == atom;
        return !by_atom && rwd::equal_no_case(c.name, name);
    };
    // A class of the calling instance beats a global one of the same name, so a global match is
    // only remembered while the search goes on. The first global match is kept.
    std::shared_ptr<WindowClass> global;
    for (auto& c : sys().classes) {
        if (!matches(*c)) continue;
        if (!(c->style & CS_GLOBALCLASS) && c->instance == instance) return c;
        if ((c->style & CS_GLOBALCLASS) && !global) global = c;
    }
    return global;
}

}  // namespace rwd::ui::detail

namespace {

// Checks and stores a class for both RegisterClass and RegisterClassEx, returning its atom or 0
// with the last error set. It takes the system lock itself, so the caller must not hold it.
ATOM register_class(const WNDCLASSEX& wc) {
    // Integer names and empty strings are refused, so a registered class has a real name. Negative
    // sizes are refused too, as cbClsExtra is later cast to size_t, where -1 would become a huge
    // allocation.
    if (!wc.lpfnWndProc || !wc.lpszClassName || wc.cbClsExtra < 0 || wc.cbWndExtra < 0 ||
        (!is_int_name(wc.lpszClassName) && wc.lpszClassName[0] == '\0') || is_int_name(wc.lpszClassName)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    const bool global = (wc.style & CS_GLOBALCLASS) != 0;
    for (auto& c : s.classes) {
        if (!rwd::equal_no_case(c->name, wc.lpszClassName)) continue;
        const bool c_global = (c->style & CS_GLOBALCLASS) != 0;
        // Two global classes may not share a name, nor may two local ones of the same instance. A
        // local class may share its name with a global one, which it then hides from its own
        // instance in find_class_locked.
        if ((global && c_global) || (!global && !c_global && c->instance == wc.hInstance)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto c = std::make_shared<WindowClass>();
    c->name = wc.lpszClassName;
    c->atom = add_atom(c->name);
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->cls_extra = wc.cbClsExtra;
    c->wnd_extra = wc.cbWndExtra;
    c->instance = wc.hInstance;
    c->icon = wc.hIcon;
    c->icon_small = wc.hIconSm;
    c->cursor = wc.hCursor;
    c->background = wc.hbrBackground;
    if (wc.lpszMenuName && !is_int_name(wc.lpszMenuName)) {
        c->menu_text = wc.lpszMenuName;
        // A text menu name is copied, so the caller's buffer may go away. menu_name points into
        // the object's own string, so a WindowClass must not be copied or moved after this; the
        // shared_ptr keeps it at one address.
        c->menu_name = c->menu_text.c_str();
    } else {
        // Null or an integer resource id: there is no text to copy, and the value is kept as it
        // is.
        c->menu_name = wc.lpszMenuName;
    }
    // The class's extra bytes start as zero; GetClassLongPtr reads them by byte offset.
    c->extra.assign(static_cast<size_t>(wc.cbClsExtra), 0);
    s.classes.push_back(c);
    return c->atom;
}

// Copies the class into the caller's structure, except for cbSize. The two name pointers lead into
// the class's own strings and are not copies.
void fill(const WindowClass& c, WNDCLASSEX* out) {
    out->style = c.style;
    out->lpfnWndProc = c.proc;
    out->cbClsExtra = c.cls_extra;
    out->cbWndExtra = c.wnd_extra;
    out->hInstance = c.instance;
    out->hIcon = c.icon;
    out->hCursor = c.cursor;
    out->hbrBackground = c.background;
    out->lpszMenuName = c.menu_name;
    out->lpszClassName = c.name.c_str();  // valid while the class is registered
    out->hIconSm = c.icon_small;
}

}  // namespace

extern "C" {

ATOM RegisterClass(const WNDCLASS* lpWndClass) {
    if (!lpWndClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The older structure has no small icon, so that field becomes null; the rest is passed on in
    // the field order of WNDCLASSEX.
    WNDCLASSEX wc{sizeof(WNDCLASSEX), lpWndClass->style, lpWndClass->lpfnWndProc, lpWndClass->cbClsExtra,
                  lpWndClass->cbWndExtra, lpWndClass->hInstance, lpWndClass->hIcon, lpWndClass->hCursor,
                  lpWndClass->hbrBackground, lpWndClass->lpszMenuName, lpWndClass->lpszClassName, nullptr};
    return register_class(wc);
}

ATOM RegisterClassEx(const WNDCLASSEX* lpwcx) {
    // The size shows that the caller filled this layout of the structure; any other value is
    // refused before the remaining fields are read.
    if (!lpwcx || lpwcx->cbSize != sizeof(WNDCLASSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return register_class(*lpwcx);
}

BOOL UnregisterClass(LPCSTR lpClassName, HINSTANCE hInstance) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    std::shared_ptr<WindowClass> c = find_class_locked(lpClassName, hInstance);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // A class with windows must stay, since they still use its procedure and data.
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    // Clears the flag before dropping the list's reference, so anyone still holding the shared_ptr
    // can see that the class is no longer registered.
    c->registered = false;
    std::erase(s.classes, c);
    return TRUE;
}

BOOL GetClassInfoEx(HINSTANCE hInstance, LPCSTR lpszClass, LPWNDCLASSEX lpwcx) {
    if (!lpwcx) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    std::shared_ptr<WindowClass> c = find_class_locked(lpszClass, hInstance);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    fill(*c, lpwcx);
    return c->atom;
}

BOOL GetClassInfo(HINSTANCE hInstance, LPCSTR lpClassName, LPWNDCLASS lpWndClass) {
    if (!lpWndClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WNDCLASSEX wc{};
    wc.cbSize = sizeof(wc);
    // The lock is not taken here because GetClassInfoEx takes it, and a std::mutex cannot be
    // locked twice by one thread.
    const BOOL r = GetClassInfoEx(hInstance, lpClassName, &wc);
    if (!r) return FALSE;
    *lpWndClass = WNDCLASS{wc.style,       wc.lpfnWndProc, wc.cbClsExtra,    wc.cbWndExtra,  wc.hInstance,
                           wc.hIcon,       wc.hCursor,     wc.hbrBackground, wc.lpszMenuName, wc.lpszClassName};
    return r;
}

int GetClassName(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return 0;
    if (!lpClassName || nMaxCount <= 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The desktop window gets its name here, without a look at its cls.
    return copy_text(w == &s.desktop ? std::string("#32769") : w->cls->name, lpClassName, nMaxCount);
}

// Reads a named property of the window's class or, for an index of zero or more, a value from the
// class's extra bytes. As 0 can also be a real value, a caller has to look at the last error to
// tell failure apart.
ULONG_PTR GetClassLongPtr(HWND hWnd, int nIndex) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return 0;
    if (!w->cls) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    const WindowClass& c = *w->cls;
    switch (nIndex) {
        case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.proc);
        case GCL_STYLE: return c.style;
        case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
        case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
        case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
        case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(c.icon_small);
        case GCLP_HMODULE: return reinterpret_cast<ULONG_PTR>(c.instance);
        case GCL_CBWNDEXTRA: return static_cast<ULONG_PTR>(c.wnd_extra);
        case GCL_CBCLSEXTRA: return static_cast<ULONG_PTR>(c.cls_extra);
        case GCW_ATOM: return c.atom;
        default: break;
    }
    // The whole value must fit: with 16 extra bytes and 8-byte values, offset 8 is the last valid
    // one, as 9 + 8 = 17 exceeds 16.
    if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(ULONG_PTR) <= c.extra.size()) {
        ULONG_PTR v;
        // The offset need not be aligned for a ULONG_PTR, so the bytes are copied instead of read
        // through a cast pointer.
        std::memcpy(&v, c.extra.data() + nIndex, sizeof v);
        return v;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

}  // extern "C"
