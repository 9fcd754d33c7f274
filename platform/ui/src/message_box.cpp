// The message box on a live display: a real modal dialog owned by the caller's window, with the
// caption, the icon of its MB_ICON* style, the text laid out with DrawText, and the buttons of its
// MB_* type (with their mnemonics; the default one framed and focused). Enter presses the focused
// button, Esc and the close box answer Cancel (OK for a box with OK alone), a button's mnemonic or a
// click presses it; the answer is the button pressed.
#include <algorithm>
#include <vector>

#include "base/resource.h"
#include "gdi_internal.h"
#include "ui/controls/static_constants.h"
#include "ui/dialog.h"

namespace rwd::ui::detail {

namespace {

// The classic box's measures in pixels (the dialog font's 6 x 13 base units).
constexpr int kMargin = 12;
constexpr int kIcon = 32;
constexpr int kButtonWidth = 75;  // 50 x 14 dialog units
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kTextMaxWidth = 420;
constexpr int kIdIcon = 0xFFF0, kIdText = 0xFFFF;

const char* button_text(int id) {
    switch (id) {
        case IDOK: return "OK";
        case IDCANCEL: return "Cancel";
        case IDABORT: return "&Abort";
        case IDRETRY: return "&Retry";
        case IDIGNORE: return "&Ignore";
        case IDYES: return "&Yes";
        case IDNO: return "&No";
        case IDHELP: return "Help";
        case IDTRYAGAIN: return "&Try Again";
        case IDCONTINUE: return "&Continue";
        default: return "?";
    }
}

LPCSTR icon_of(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: return IDI_HAND;
        case MB_ICONQUESTION: return IDI_QUESTION;
        case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
        case MB_ICONASTERISK: return IDI_ASTERISK;
        default: return nullptr;
    }
}

struct Box {
    const rwd::ui::MessageBoxRequest* request;
    std::vector<int> buttons;
    int default_id;
};

HWND child(HWND dlg, const char* cls, const char* text, DWORD style, int id, int x, int y, int w, int h) {
    HWND c = CreateWindowEx(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, dlg,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    if (c) SendMessage(c, WM_SETFONT, SendMessage(dlg, WM_GETFONT, 0, 0), FALSE);
    return c;
}

// Lays the box out, centred on its owner (or the screen): icon, text, then the row of buttons.
void lay_out(HWND dlg, const Box& box) {
    auto font = reinterpret_cast<HFONT>(SendMessage(dlg, WM_GETFONT, 0, 0));
    const UINT text_flags = DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;
    RECT text{0, 0, kTextMaxWidth, 0};
    HDC dc = CreateCompatibleDC(nullptr);  // measured only: the box is not shown yet
    HGDIOBJ old = SelectObject(dc, font);
    DrawText(dc, box.request->text.c_str(), -1, &text, text_flags | DT_CALCRECT);
    SelectObject(dc, old);
    DeleteDC(dc);
    const int text_w = std::max<int>(text.right - text.left, 1), text_h = std::max<int>(text.bottom - text.top, 13);

    const LPCSTR icon_name = icon_of(box.request->type);
    int x = kMargin, body_bottom = kMargin;
    if (icon_name) {
        HWND icon = child(dlg, "Static", "", SS_ICON, kIdIcon, kMargin, kMargin, kIcon, kIcon);
        if (icon) SendMessage(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIcon(nullptr, icon_name)), 0);
        x += kIcon + kMargin;
        body_bottom = kMargin + kIcon;
    }
    const int text_top = kMargin + (icon_name && text_h < kIcon ? (kIcon - text_h) / 2 : 0);
    child(dlg, "Static", box.request->text.c_str(), SS_LEFT | SS_NOPREFIX, kIdText, x, text_top, text_w, text_h);
    body_bottom = std::max(body_bottom, text_top + text_h);

    const int n = static_cast<int>(box.buttons.size());
    const int row = n * kButtonWidth + (n - 1) * kButtonGap;
    const int width = std::max(x + text_w + kMargin, row + 2 * kMargin);
    const int row_top = body_bottom + kMargin + 2;
    int bx = (width - row) / 2;
    for (int id : box.buttons) {
        const DWORD kind = id == box.default_id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        child(dlg, "Button", button_text(id), WS_TABSTOP | kind | (bx == (width - row) / 2 ? WS_GROUP : 0), id, bx,
              row_top, kButtonWidth, kButtonHeight);
        bx += kButtonWidth + kButtonGap;
    }
    RECT frame{0, 0, width, row_top + kButtonHeight + kMargin};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtr(dlg, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtr(dlg, GWL_EXSTYLE)));
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (HWND owner = GetWindow(dlg, GW_OWNER); owner && IsWindowVisible(owner)) GetWindowRect(owner, &around);
    const int left = std::clamp<int>((around.left + around.right - w) / 2, 0, std::max(0, GetSystemMetrics(SM_CXSCREEN) - w));
    const int top = std::clamp<int>((around.top + around.bottom - h) / 2, 0, std::max(0, GetSystemMetrics(SM_CYSCREEN) - h));
    SetWindowPos(dlg, nullptr, left, top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK box_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    auto* box = reinterpret_cast<Box*>(GetWindowLongPtr(dlg, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            box = reinterpret_cast<Box*>(lp);
            SetWindowLongPtr(dlg, DWLP_USER, lp);
            lay_out(dlg, *box);
            // The buttons' mnemonics show from the start, as a box a person reads at once.
            SendMessage(dlg, WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEACCEL), 0);
            SendMessage(dlg, DM_SETDEFID, static_cast<WPARAM>(box->default_id), 0);
            SetFocus(GetDlgItem(dlg, box->default_id));
            return FALSE;  // the focus is set
        }
        case WM_COMMAND: {
            if (!box || HIWORD(wp) != BN_CLICKED) return FALSE;
            int id = LOWORD(wp);
            // Esc and the close box: Cancel where the box has it, OK for a box with OK alone.
            if (id == IDCANCEL && std::find(box->buttons.begin(), box->buttons.end(), IDCANCEL) == box->buttons.end())
                id = box->buttons == std::vector<int>{IDOK} ? IDOK : 0;
            if (id == IDHELP) {
                if (HWND owner = GetWindow(dlg, GW_OWNER)) {
                    HELPINFO hi{};
                    hi.cbSize = sizeof hi;
                    hi.iContextType = HELPINFO_WINDOW;
                    hi.hItemHandle = dlg;
                    GetCursorPos(&hi.MousePos);
                    SendMessage(owner, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
                }
                return TRUE;  // Help answers nothing: the box stays
            }
            if (id && std::find(box->buttons.begin(), box->buttons.end(), id) != box->buttons.end()) EndDialog(dlg, id);
            return TRUE;
        }
        default: return FALSE;
    }
}

}  // namespace

int live_message_box(const rwd::ui::MessageBoxRequest& request) {
    Box box{&request, rwd::ui::message_box_buttons(request.type), rwd::ui::message_box_default_button(request.type)};
    rwd::base::DialogData d;
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    d.cx = 100;
    d.cy = 40;  // laid out in WM_INITDIALOG
    d.point_size = 8;
    d.font_face = "MS Sans Serif";
    d.caption = request.caption;
    const std::vector<BYTE> bytes = rwd::ui::dialog_template_bytes(d);
    const INT_PTR r = DialogBoxIndirectParam(nullptr, reinterpret_cast<LPCDLGTEMPLATE>(bytes.data()), request.owner,
                                             box_proc, reinterpret_cast<LPARAM>(&box));
    // A box that could not be made, or ended by WM_QUIT: its default answer.
    const int answer = static_cast<int>(r);
    return std::find(box.buttons.begin(), box.buttons.end(), answer) != box.buttons.end() ? answer : box.default_id;
}

}  // namespace rwd::ui::detail

int rwd::ui::message_box_window(const MessageBoxRequest& box) { return detail::live_message_box(box); }
