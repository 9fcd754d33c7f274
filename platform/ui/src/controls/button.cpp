// The built-in Button class: push and default push buttons, check boxes (plain, auto, 3-state),
// radio buttons (plain, auto) and group boxes, painted in the classic 3D look through GDI, with
// BN_CLICKED on the user's click, Space and BM_CLICK only (never on BM_SETCHECK).
#include <string>

#include "../dialog/dialog_internal.h"
#include "../gdi_internal.h"
#include "controls_internal.h"

namespace rwd::ui::detail {

namespace {

// Byte offsets into the window's extra bytes. The window class must reserve at least two
// LONG_PTRs, in a 64-bit build offsets 0 and 8, for the font handle and the state word.
constexpr int kFontSlot = 0;
constexpr int kStateSlot = sizeof(LONG_PTR);

// The state word: the check (low two bits) and the flags.
constexpr LONG_PTR kCheckMask = 3, kPushed = 4, kFocus = 8, kCaptured = 16, kSpace = 32;

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }
UINT type_of(HWND h) { return style_of(h) & BS_TYPEMASK; }
LONG_PTR state_of(HWND h) { return GetWindowLongPtr(h, kStateSlot); }
void set_state(HWND h, LONG_PTR s) { SetWindowLongPtr(h, kStateSlot, s); }
// Changes one flag and leaves the check bits and the other flags alone. A repaint is requested
// only when the word really changes, so repeated calls, as from mouse moves or a held key, cost no
// redraw.
void set_flag(HWND h, LONG_PTR flag, bool on) {
    const LONG_PTR old = state_of(h);
    const LONG_PTR now = on ? (old | flag) : (old & ~flag);
    if (now != old) {
        set_state(h, now);
        InvalidateRect(h, nullptr, TRUE);
    }
}

bool is_checkable(UINT t) {
    return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_RADIOBUTTON || t == BS_3STATE || t == BS_AUTO3STATE ||
           t == BS_AUTORADIOBUTTON;
}
bool is_radio(UINT t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }
bool is_push(UINT t) { return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON; }

// Replaces the low two bits only; check must be 0 to 2 (BST_UNCHECKED, BST_CHECKED,
// BST_INDETERMINATE), since a larger value would spill into the flags. It sends no notification
// and leaves the siblings alone; clicked adds both.
void set_check(HWND h, int check) {
    const LONG_PTR s = state_of(h);
    if ((s & kCheckMask) == check) return;
    set_state(h, (s & ~kCheckMask) | check);
    InvalidateRect(h, nullptr, TRUE);
}

// The auto radio buttons of h's group (siblings from the WS_GROUP one to the next), h excepted.
void uncheck_group(HWND h) {
    HWND parent = GetParent(h);
    if (!parent) return;
    HWND first = h;
    // Walks back to the sibling that opens the group. With no WS_GROUP before h, first ends as the
    // very first sibling.
    for (HWND p = h; p; p = GetWindow(p, GW_HWNDPREV)) {
        first = p;
        if (style_of(p) & WS_GROUP) break;
    }
    for (HWND c = first; c; c = GetWindow(c, GW_HWNDNEXT)) {
        // The opening sibling carries WS_GROUP itself, so only a later one ends the group.
        if (c != first && (style_of(c) & WS_GROUP)) break;
        if (c != h && type_of(c) == BS_AUTORADIOBUTTON) set_check(c, BST_UNCHECKED);
    }
}

void notify(HWND h, WORD code) { notify_parent(h, code); }

// The user's click: the auto types change their state first, then BN_CLICKED.
void clicked(HWND h) {
    // Type and check are read before anything changes. The check maps to the next state: for
    // BS_AUTO3STATE 0 goes to 1, 1 to 2 and 2 back to 0, while an auto check box turns any set
    // state into unchecked. An auto radio button that is already checked stays so.
    const UINT t = type_of(h);
    const int check = static_cast<int>(state_of(h) & kCheckMask);
    if (t == BS_AUTOCHECKBOX) set_check(h, check ? BST_UNCHECKED : BST_CHECKED);
    else if (t == BS_AUTO3STATE) set_check(h, (check + 1) % 3);
    else if (t == BS_AUTORADIOBUTTON) {
        set_check(h, BST_CHECKED);
        uncheck_group(h);
    }
    // Sent last, so that the parent's handler reads the new check with BM_GETCHECK, and because
    // the handler may destroy h, which is not touched after this.
    notify(h, BN_CLICKED);
}

void paint(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (!dc) return;
    RECT rc;
    GetClientRect(h, &rc);
    const DWORD style = style_of(h);
    const UINT t = style & BS_TYPEMASK;
    const LONG_PTR s = state_of(h);
    auto font = reinterpret_cast<HFONT>(GetWindowLongPtr(h, kFontSlot));
    // The previous font is kept, to be put back before EndPaint. Without a WM_SETFONT the slot is
    // 0 and the system font is used.
    HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
    const bool disabled = (style & WS_DISABLED) != 0;
    const std::string text = window_text(h);
    // The keyboard cues: no focus rectangle / no underlines until the keyboard is used.
    const auto cues = static_cast<WORD>(SendMessage(h, WM_QUERYUISTATE, 0, 0));
    const bool focus_rect = (s & kFocus) && !(cues & UISF_HIDEFOCUS);
    const UINT prefix = (cues & UISF_HIDEACCEL) ? DT_HIDEPREFIX : 0;
    HBRUSH brush = control_brush(h, dc, is_push(t) ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC);
    if (brush) FillRect(dc, &rc, brush);
    // Mode and colour are set after control_brush has had the DC, so these values are the ones the
    // text is drawn with.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    if (t == BS_GROUPBOX) {
        RECT frame = rc;
        // The frame starts half a text line down, so its top edge runs through the middle of the
        // caption: with a height of 16 it lies 8 below the top.
        frame.top += tm.tmHeight / 2;
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        if (!text.empty()) {
            RECT tr{rc.left + 8, rc.top, rc.right - 8, rc.top + tm.tmHeight};
            // DT_CALCRECT draws nothing; it shrinks tr to the caption's size. The fill then wipes
            // the etched line behind the caption with a margin of 2 on each side, and the margin
            // is taken off again before the text is drawn.
            DrawText(dc, text.c_str(), -1, &tr, DT_SINGLELINE | DT_LEFT | DT_CALCRECT);
            InflateRect(&tr, 2, 0);
            if (brush) FillRect(dc, &tr, brush);
            InflateRect(&tr, -2, 0);
            DrawText(dc, text.c_str(), -1, &tr, DT_SINGLELINE | DT_LEFT | prefix);
        }
    } else if (is_push(t)) {
        RECT face = rc;
        if (t == BS_DEFPUSHBUTTON) {
            FrameRect(dc, &face, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            // The black frame takes the outermost pixel on each side, so the button face must
            // shrink by one to leave it visible.
            InflateRect(&face, -1, -1);
        }
        const bool pushed = (s & kPushed) != 0;
        DrawFrameControl(dc, &face, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
        RECT tr = face;
        // The label moves with the pressed face; the focus rectangle is taken from face and stays
        // in place.
        if (pushed) OffsetRect(&tr, 1, 1);
        DrawText(dc, text.c_str(), -1, &tr, DT_SINGLELINE | DT_CENTER | DT_VCENTER | prefix);
        if (focus_rect) {
            RECT fr = face;
            InflateRect(&fr, -4, -4);
            DrawFocusRect(dc, &fr);
        }
    } else {
        const int box = 13;
        // Centres the box vertically: in a client area 21 high the top is (21 - 13) / 2 = 4 and
        // the bottom 17.
        RECT mark{rc.left, rc.top + (rc.bottom - rc.top - box) / 2, rc.left + box, 0};
        mark.bottom = mark.top + box;
        UINT state = is_radio(t) ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK;
        const int check = static_cast<int>(s & kCheckMask);
        if (check == BST_CHECKED) state |= DFCS_CHECKED;
        if (check == BST_INDETERMINATE) state |= DFCS_BUTTON3STATE | DFCS_CHECKED;
        if (s & kPushed) state |= DFCS_PUSHED;
        if (disabled) state |= DFCS_INACTIVE;
        DrawFrameControl(dc, &mark, DFC_BUTTON, state);
        RECT tr{rc.left + box + 4, rc.top, rc.right, rc.bottom};
        DrawText(dc, text.c_str(), -1, &tr, DT_SINGLELINE | DT_LEFT | DT_VCENTER | prefix);
        if (focus_rect && !text.empty()) {
            RECT fr = tr;
            // Measures the text to fit the focus rectangle around it. The height is then centred
            // by hand: a text 16 high in a row of 21 gets top 2 and bottom 18, and one more pixel
            // on each side after InflateRect. The intersection keeps the result within the client
            // area.
            DrawText(dc, text.c_str(), -1, &fr, DT_SINGLELINE | DT_LEFT | DT_VCENTER | DT_CALCRECT);
            const int hgt = fr.bottom - fr.top;
            fr.top = tr.top + (tr.bottom - tr.top - hgt) / 2;
            fr.bottom = fr.top + hgt;
            InflateRect(&fr, 1, 1);
            IntersectRect(&fr, &fr, &rc);
            DrawFocusRect(dc, &fr);
        }
    }
    SelectObject(dc, old);
    EndPaint(h, &ps);
}

bool inside(HWND h, LPARAM lp) {
    RECT rc;
    GetClientRect(h, &rc);
    // The coordinates are signed: with the mouse captured the pointer can be left of or above the
    // window. The low word 0xFFFB must read as -5, not 65531.
    const POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    return PtInRect(&rc, p) != 0;
}

// Tells the dialog code what kind of control this is. The two push types answer differently, and
// WM_KILLFOCUS below uses these same answers to recognise another push button.
UINT dlg_code(UINT t) {
    switch (t) {
        case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX: return DLGC_STATIC;
        default: return DLGC_BUTTON;
    }
}

}  // namespace

// Describes the state as words separated by spaces, in a fixed order, such as "check=1 pushed
// focusrect". The focus word follows the keyboard cues as paint does, so it is left out while the
// rectangle is hidden. A plain push button at rest gives an empty string.
std::string button_inspect(HWND h) {
    const UINT t = type_of(h);
    const LONG_PTR s = state_of(h);
    std::string out;
    auto word = [&](const char* w) {
        if (!out.empty()) out += ' ';
        out += w;
    };
    if (is_checkable(t)) out = "check=" + std::to_string(s & kCheckMask);
    if (s & kPushed) word("pushed");
    const auto cues = static_cast<WORD>(SendMessage(h, WM_QUERYUISTATE, 0, 0));
    if ((s & kFocus) && t != BS_GROUPBOX && !(cues & UISF_HIDEFOCUS)) word("focusrect");
    if (t == BS_DEFPUSHBUTTON) word("default-look");
    return out;
}

LRESULT CALLBACK button_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    const UINT t = type_of(hwnd);
    switch (msg) {
        case WM_GETDLGCODE: return dlg_code(t);
        case WM_SETTEXT: {
            const LRESULT r = DefWindowProc(hwnd, msg, wparam, lparam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
        case WM_SETFONT:
            // Only the handle is stored; nothing here deletes the font, so it must stay valid
            // while the button uses it.
            SetWindowLongPtr(hwnd, kFontSlot, static_cast<LONG_PTR>(wparam));
            if (LOWORD(lparam)) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return GetWindowLongPtr(hwnd, kFontSlot);
        case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
        case WM_ERASEBKGND: return 1;  // WM_PAINT fills with the parent's brush
        case WM_PAINT: paint(hwnd); return 0;
        case WM_LBUTTONDOWN:
        // The second press of a quick pair arrives as a double click and is handled as an ordinary
        // press, so two fast clicks count as two.
        case WM_LBUTTONDBLCLK:
            if (t == BS_GROUPBOX) return 0;  // group boxes take no clicks and no focus
            if (GetFocus() != hwnd) SetFocus(hwnd);
            SetCapture(hwnd);
            // Set after the capture is taken, because WM_CAPTURECHANGED clears both flags.
            set_flag(hwnd, kCaptured, true);
            set_flag(hwnd, kPushed, true);
            return 0;
        case WM_MOUSEMOVE:
            // While the button is held the pressed look follows the pointer: it goes when the
            // pointer leaves and returns when it comes back.
            if (state_of(hwnd) & kCaptured) set_flag(hwnd, kPushed, inside(hwnd, lparam));
            return 0;
        case WM_LBUTTONUP:
            if (state_of(hwnd) & kCaptured) {
                // The position is tested first, then ReleaseCapture sends WM_CAPTURECHANGED, which
                // clears kCaptured and kPushed before BN_CLICKED goes out. A release outside the
                // button is no click.
                const bool in = inside(hwnd, lparam);
                ReleaseCapture();
                if (in && IsWindow(hwnd)) clicked(hwnd);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // Every mouse press ends here, also when another window takes the capture; in that
            // case kCaptured is gone and the later button-up does not click.
            set_flag(hwnd, kCaptured, false);
            set_flag(hwnd, kPushed, false);
            return 0;
        case WM_KEYDOWN:
            // Space is left alone during a mouse press, so the two cannot overlap. Key repeat only
            // sets flags that are already set.
            if (wparam == VK_SPACE && t != BS_GROUPBOX && !(state_of(hwnd) & kCaptured)) {
                set_flag(hwnd, kSpace, true);
                set_flag(hwnd, kPushed, true);
                return 0;
            }
            return DefWindowProc(hwnd, msg, wparam, lparam);
        case WM_KEYUP:
            // Needs the kSpace of a key-down seen here, so a Space pressed in another control and
            // released in this one does not click. The flags are cleared before clicked, whose
            // handler may destroy the window.
            if (wparam == VK_SPACE && (state_of(hwnd) & kSpace)) {
                set_flag(hwnd, kSpace, false);
                set_flag(hwnd, kPushed, false);
                clicked(hwnd);
                return 0;
            }
            return DefWindowProc(hwnd, msg, wparam, lparam);
        case WM_SETFOCUS:
            set_flag(hwnd, kFocus, true);
            if (is_push(t) && GetParent(hwnd) && dialog_state(root_dialog(GetParent(hwnd))))
                update_default_look(root_dialog(GetParent(hwnd)), hwnd);
            if (style_of(hwnd) & BS_NOTIFY) notify(hwnd, BN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS: {
            set_flag(hwnd, kFocus, false);
            // Focus lost while Space is down drops the press without a click; the key-up then
            // finds no kSpace.
            if (state_of(hwnd) & kSpace) {
                set_flag(hwnd, kSpace, false);
                set_flag(hwnd, kPushed, false);
            }
            HWND parent = GetParent(hwnd);
            HWND to = reinterpret_cast<HWND>(wparam);
            if (is_push(t) && parent && dialog_state(root_dialog(parent))) {
                HWND dlg = root_dialog(parent);
                // The look goes back to the default button unless the focus moves to another push button.
                if (!to || !IsChild(dlg, to) ||
                    !(SendMessage(to, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
                    update_default_look(dlg, nullptr);
            }
            if (style_of(hwnd) & BS_NOTIFY) notify(hwnd, BN_KILLFOCUS);
            return 0;
        }
        case BM_GETCHECK: return is_checkable(t) ? (state_of(hwnd) & kCheckMask) : 0;
        case BM_SETCHECK:
            if (!is_checkable(t)) return 0;
            // Any nonzero value checks the button, and BST_INDETERMINATE is kept for the 3-state
            // types only: 2 sent to a plain check box gives BST_CHECKED. Other radio buttons of
            // the group keep their check.
            set_check(hwnd, static_cast<int>(wparam == BST_INDETERMINATE && (t == BS_3STATE || t == BS_AUTO3STATE)
                                                 ? BST_INDETERMINATE
                                                 : (wparam ? BST_CHECKED : BST_UNCHECKED)));
            return 0;
        case BM_GETSTATE: {
            const LONG_PTR s = state_of(hwnd);
            return (is_checkable(t) ? (s & kCheckMask) : 0) | ((s & kPushed) ? BST_PUSHED : 0) |
                   ((s & kFocus) ? BST_FOCUS : 0);
        }
        case BM_SETSTATE:
            set_flag(hwnd, kPushed, wparam != 0);
            // Paints at once, so a press set by a program shows even if the caller does not return
            // to its message loop before taking it back.
            UpdateWindow(hwnd);
            return 0;
        case BM_SETSTYLE: {
            const DWORD style = style_of(hwnd);
            // Only the type bits come from wparam; the rest of the style, such as WS_GROUP and
            // BS_NOTIFY, is kept. The state word is not touched either.
            const DWORD now = (style & ~static_cast<DWORD>(BS_TYPEMASK)) | (static_cast<DWORD>(wparam) & BS_TYPEMASK);
            if (now != style) SetWindowLongPtr(hwnd, GWL_STYLE, static_cast<LONG_PTR>(now));
            if (LOWORD(lparam)) {
                InvalidateRect(hwnd, nullptr, TRUE);
                UpdateWindow(hwnd);
            }
            return 0;
        }
        case BM_CLICK:
            // A disabled button ignores a program's click just as a group box does. Otherwise the
            // click goes straight to clicked, with no pressed look and no change of focus here.
            if (!IsWindowEnabled(hwnd) || t == BS_GROUPBOX) return 0;
            clicked(hwnd);
            return 0;
        default: return DefWindowProc(hwnd, msg, wparam, lparam);
    }
}

}  // namespace rwd::ui::detail
