// Dialogs from templates: the dialog window, its controls in template order (z-order and tab
// order), WM_SETFONT, WM_INITDIALOG and the first focus; MapDialogRect on the font's base units;
// the compact template bytes for code that makes templates at run time.
#include <strings.h>

#include <cstring>
#include <string>

#include "../gdi_internal.h"
#include "base/resource.h"
#include "dialog_internal.h"
#include "resource_format.h"

namespace f = rwd::resfmt;

namespace rwd::ui::detail {

namespace {

// The predefined class atoms a template may give in place of a name ("#128" ...).
std::string control_class(const std::string& name) {
    // Only an exact match is replaced: "#130" becomes "Static", while any other string, including
    // an atom not listed here, is passed on unchanged. The default-button test in create_dialog
    // compares against "Button", so it relies on "#128" being translated first.
    static const struct {
        const char* atom;
        const char* name;
    } kAtoms[] = {{"#128", "Button"}, {"#129", "Edit"}, {"#130", "Static"}, {"#131", "ListBox"}, {"#133", "ComboBox"}};
    for (const auto& a : kAtoms)
        if (name == a.atom) return a.name;
    return name;
}

// Maps both corners rather than the size, so controls that touch in template units still touch in
// pixels after rounding. With base.cx 7, x 2 and cx 1 the edges fall at 4 and 5, a width of 1,
// where scaling cx alone would give 2.
RECT map_rect(SIZE base, int x, int y, int cx, int cy) {
    return RECT{MulDiv(x, base.cx, 4), MulDiv(y, base.cy, 8), MulDiv(x + cx, base.cx, 4), MulDiv(y + cy, base.cy, 8)};
}

}  // namespace

// The length of compact template bytes at p, walked field by field (the data carries no size).
size_t template_extent(const BYTE* p) {
    size_t at = 0;
    // Reads byte by byte, low byte first, so the template needs no particular alignment.
    auto u16 = [&] {
        const uint16_t v = static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
        at += 2;
        return v;
    };
    // The right side of += is evaluated first, so the length is added to an offset already past
    // its own two bytes: a string of 5 at offset 20 ends at 27.
    auto str = [&] { at += u16(); };
    // Tag 1 is followed by a two-byte ordinal and tag 2 by a counted string; with any other tag
    // the reference is the tag byte alone.
    auto ref = [&] {
        const BYTE tag = p[at++];
        if (tag == 1) at += 2;
        else if (tag == 2) str();
    };
    at += 2 + 4 + 4 + 8 + 2;  // format, style, extended style, rectangle, point size
    // Font face, caption, menu and window class, in the order dialog_template_bytes writes them. A
    // change to the layout has to be made in both functions.
    str();
    str();
    ref();
    str();
    const uint16_t count = u16();
    for (uint16_t i = 0; i < count; ++i) {
        // Style, extended style, rectangle and id, 18 bytes for each control, before its class and
        // text.
        at += 4 + 4 + 8 + 2;
        str();
        ref();
    }
    return at;
}

HWND create_dialog(HINSTANCE instance, const rwd::base::DialogData& d, HWND parent, DLGPROC proc, LPARAM param,
                   bool modal) {
    // The dialog's own class must keep a dialog's window bytes (DWLP_DLGPROC and the rest): a template
    // naming a control class ("STATIC", in any case) would have the dialog procedure written over that
    // control's own data.
    const std::string cls = d.window_class.empty() ? std::string(WC_DIALOG) : d.window_class;
    WNDCLASSEX wc{};
    wc.cbSize = sizeof wc;
    // A class that GetClassInfoEx does not find passes this test; CreateWindowEx below then
    // reports the failure.
    if (GetClassInfoEx(instance, cls.c_str(), &wc) && wc.cbWndExtra < DLGWINDOWEXTRA) {
        log_dialog_error("dialog \"" + d.caption + "\": class \"" + cls + "\" has " + std::to_string(wc.cbWndExtra) +
                         " window bytes, not the " + std::to_string(DLGWINDOWEXTRA) + " of a dialog class; no dialog made");
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HFONT font = nullptr;
    bool own_font = false;
    if (d.point_size) {
        // A negative height asks for the character height without internal leading. The scale is
        // fixed at 96 dots per inch: 8 points give MulDiv(8, 96, 72) = 11, so the height is -11.
        font = CreateFont(-MulDiv(d.point_size, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0,
                          d.font_face.c_str());
        // Only a font made here may be deleted later; the stock font used as the fallback must not
        // be.
        own_font = font != nullptr;
    }
    if (!font) font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    const SIZE base = dialog_base_units(font);

    // The dialog stays hidden while its controls are made and WM_INITDIALOG runs. The template's
    // own WS_VISIBLE is looked up again in d.style at the end.
    DWORD style = d.style & ~static_cast<DWORD>(WS_VISIBLE);
    DWORD ex = d.ex_style;
    // A modal dialog is always a popup, even from a child template. This comes before the WS_CHILD
    // tests below, so such a dialog also gets its menu, its owner and a screen position.
    if (modal) style = (style & ~static_cast<DWORD>(WS_CHILD)) | WS_POPUP;
    if (style & DS_CONTROL) {
        style &= ~static_cast<DWORD>(WS_CAPTION | WS_SYSMENU);
        // Tab navigation descends only into children with this style, so an embedded page needs it
        // for its controls to be reached from the outer dialog.
        ex |= WS_EX_CONTROLPARENT;
    }
    if (style & DS_MODALFRAME) ex |= WS_EX_DLGMODALFRAME;

    // The template's menu is the bar of a dialog that is not a child.
    HMENU menu = nullptr;
    if (!(style & WS_CHILD) && (d.menu.is_ordinal() || !d.menu.text.empty())) {
        menu = LoadMenu(instance, d.menu.is_ordinal() ? MAKEINTRESOURCE(d.menu.ordinal) : d.menu.text.c_str());
        if (!menu) {
            // The error is saved first because the cleanup call may change it.
            const DWORD err = GetLastError();
            if (own_font) DeleteObject(font);
            SetLastError(err);
            return nullptr;
        }
    }
    // The template gives the size of the client area; the frame, caption and menu bar are added
    // around it.
    RECT frame = map_rect(base, 0, 0, d.cx, d.cy);
    AdjustWindowRectEx(&frame, style, menu != nullptr, ex);
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    const RECT at = map_rect(base, d.x, d.y, 0, 0);
    POINT pos{at.left, at.top};
    // Only a top-level window can be an owner, so a control passed as parent is replaced by its
    // root window.
    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    // A child keeps its mapped position, which is relative to the parent's client area.
    if (!(style & WS_CHILD)) {
        if (style & DS_CENTER) {
            // The screen's work area (the whole screen: there is no task bar), owner or not.
            const RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
            // On a screen 1920 wide, a dialog 400 wide starts at (1920 - 400) / 2 = 760.
            pos = POINT{around.left + (around.right - around.left - w) / 2, around.top + (around.bottom - around.top - h) / 2};
        } else if (owner && !(style & DS_ABSALIGN)) {
            // Without DS_ABSALIGN the template position counts from the owner's client area; with
            // no owner it is already a screen position.
            ClientToScreen(owner, &pos);
        }
    }
    HWND dlg = CreateWindowEx(ex, cls.c_str(), d.caption.c_str(), style, pos.x, pos.y, w, h,
                              (style & WS_CHILD) ? parent : owner, menu, instance, nullptr);
    if (!dlg) {
        // No dialog state exists yet to hold the font and the menu, so both are released here.
        const DWORD err = GetLastError();
        if (own_font) DeleteObject(font);
        if (menu) DestroyMenu(menu);
        SetLastError(err);
        return nullptr;
    }
    // A top-level dialog hides its keyboard cues until the keyboard is used (its controls inherit).
    if (!(style & WS_CHILD))
        SendMessage(dlg, WM_CHANGEUISTATE, MAKEWPARAM(UIS_INITIALIZE, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
    // Messages sent during CreateWindowEx arrive before this state exists, so dialog_state returns
    // null for them. From here the state holds the font and the menu, and later failures only
    // destroy the window.
    DialogState& st = add_dialog_state(dlg);
    st.font = font;
    st.own_font = own_font;
    st.menu = menu;
    st.base = base;
    st.modal = modal;
    // Set before WM_SETFONT and WM_INITDIALOG so that the dialog procedure can receive both.
    SetWindowLongPtr(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    SendMessage(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    for (const rwd::base::DialogControlData& c : d.controls) {
        const std::string ccls = control_class(c.window_class);
        const RECT r = map_rect(base, c.x, c.y, c.cx, c.cy);
        const DWORD cstyle = (c.style | WS_CHILD) & ~static_cast<DWORD>(WS_POPUP);
        // An id of 0xFFFF becomes -1, and the cast through intptr_t keeps the sign in the menu
        // argument.
        const int id = c.id == 0xFFFF ? -1 : c.id;
        HWND ctl = CreateWindowEx(c.ex_style | WS_EX_NOPARENTNOTIFY, ccls.c_str(),
                                  c.text.is_ordinal() ? MAKEINTRESOURCE(c.text.ordinal) : c.text.text.c_str(), cstyle, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, dlg,
                                  reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), instance, nullptr);
        if (!ctl) {
            const DWORD err = GetLastError();
            // Without DS_NOFAILCREATE one failed control ends the whole dialog. With it the
            // control is logged and left out, and the rest are still made.
            if (!(d.style & DS_NOFAILCREATE)) {
                DestroyWindow(dlg);
                SetLastError(err ? err : ERROR_CANNOT_FIND_WND_CLASS);
                return nullptr;
            }
            log_dialog_error("dialog \"" + d.caption + "\": control " + std::to_string(id) + " of class \"" + ccls +
                             "\" skipped (error " + std::to_string(err) + ")");
            continue;
        }
        // The first default push button wins. The class has to be checked as well, because other
        // classes use the same low style bits: SS_CENTER on a static is also 1.
        if ((c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && !st.defid && strcasecmp(ccls.c_str(), "Button") == 0)
            st.defid = static_cast<WORD>(id);
        SendMessage(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }

    // The dialog is still hidden here, which does not matter: the search tests the visibility of
    // the controls, not of the dialog itself.
    HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
    const LRESULT take_focus = SendMessage(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    // The WM_INITDIALOG handler may have destroyed the dialog, or only the control that was to get
    // the focus, so both handles are tested before use. A FALSE result means the procedure has
    // placed the focus itself.
    if (!IsWindow(dlg)) return nullptr;
    if (take_focus && first && IsWindow(first)) dialog_set_focus(dlg, first);
    // The state is fetched afresh after the application's code has run. A dialog already ended in
    // WM_INITDIALOG stays hidden, and a modal one is left for run_modal to show.
    DialogState* now = dialog_state(dlg);
    if ((d.style & WS_VISIBLE) && !modal && now && !now->ended) ShowWindow(dlg, SW_SHOWNORMAL);
    return dlg;
}

HWND create_dialog_from_bytes(HINSTANCE instance, std::span<const BYTE> bytes, HWND parent, DLGPROC proc,
                              LPARAM param, bool modal) {
    std::optional<rwd::base::DialogData> d = rwd::base::parse_dialog_data(bytes);
    if (!d) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    return create_dialog(instance, *d, parent, proc, param, modal);
}

}  // namespace rwd::ui::detail

using namespace rwd::ui::detail;

namespace rwd::ui::detail {

HWND create_dialog_by_name(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param, bool modal) {
    std::optional<rwd::base::DialogData> d = rwd::base::load_dialog_data(instance, name);
    if (!d) return nullptr;  // the loader's error: not found, or ERROR_BAD_EXE_FORMAT
    return create_dialog(instance, *d, parent, proc, param, modal);
}

HWND create_dialog_indirect(HINSTANCE instance, LPCDLGTEMPLATE t, HWND parent, DLGPROC proc, LPARAM param, bool modal) {
    // Tested here because template_extent reads through the pointer at once.
    if (!t) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BYTE* p = static_cast<const BYTE*>(t);
    return create_dialog_from_bytes(instance, std::span<const BYTE>(p, template_extent(p)), parent, proc, param, modal);
}

}  // namespace rwd::ui::detail

extern "C" {

HWND CreateDialogParam(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                       LPARAM dwInitParam) {
    return create_dialog_by_name(hInstance, lpTemplateName, hWndParent, lpDialogFunc, dwInitParam, false);
}

HWND CreateDialog(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc) {
    return CreateDialogParam(hInstance, lpTemplateName, hWndParent, lpDialogFunc, 0);
}

HWND CreateDialogIndirectParam(HINSTANCE hInstance, LPCDLGTEMPLATE lpTemplate, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
    return create_dialog_indirect(hInstance, lpTemplate, hWndParent, lpDialogFunc, dwInitParam, false);
}

BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
    // The rectangle is replaced in place, using the base units stored at creation. With units of 6
    // by 13, {4, 8, 44, 16} becomes {6, 13, 66, 26}.
    DialogState* st = dialog_state(hDlg);
    if (!st || !lpRect) {
        SetLastError(st ? ERROR_INVALID_PARAMETER : ERROR_WINDOW_NOT_DIALOG);
        return FALSE;
    }
    *lpRect = map_rect(st->base, lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top);
    return TRUE;
}

}  // extern "C"

std::vector<BYTE> rwd::ui::dialog_template_bytes(const rwd::base::DialogData& d) {
    f::Writer w;
    // The length counts bytes, and no terminator is written.
    auto str = [&](const std::string& s) {
        w.u16(static_cast<uint16_t>(s.size()));
        w.text(s);
    };
    // An ordinal takes precedence over text; with neither, a single zero byte marks the reference
    // as absent.
    auto ref = [&](const rwd::base::ResourceRef& r) {
        if (r.is_ordinal()) {
            w.u8(1);
            w.u16(r.ordinal);
        } else if (!r.text.empty()) {
            w.u8(2);
            str(r.text);
        } else {
            w.u8(0);
        }
    };
    w.u16(1);
    w.u32(d.style);
    w.u32(d.ex_style);
    // The cast keeps the bit pattern of negative coordinates: -5 is stored as 0xFFFB.
    for (SHORT v : {d.x, d.y, d.cx, d.cy}) w.u16(static_cast<uint16_t>(v));
    w.u16(d.point_size);
    str(d.font_face);
    str(d.caption);
    ref(d.menu);
    str(d.window_class);
    w.u16(static_cast<uint16_t>(d.controls.size()));
    for (const rwd::base::DialogControlData& c : d.controls) {
        w.u32(c.style);
        w.u32(c.ex_style);
        for (SHORT v : {c.x, c.y, c.cx, c.cy}) w.u16(static_cast<uint16_t>(v));
        w.u16(c.id);
        str(c.window_class);
        ref(c.text);
    }
    return std::move(w.data());
}

// The span already carries the size, so the bytes go to the parser without the walk that a bare
// template pointer needs.
HWND rwd::ui::create_dialog_indirect(HINSTANCE instance, std::span<const BYTE> bytes, HWND parent, DLGPROC proc,
                                     LPARAM param) {
    return create_dialog_from_bytes(instance, bytes, parent, proc, param, false);
}
