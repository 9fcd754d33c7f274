// What the dialog manager's sources share: the per-dialog state and the focus helpers.
#pragma once

#include <span>

#include "base/errors.h"
#include "ui/ui.h"

namespace rwd::base {
struct DialogData;
}

namespace rwd::ui::detail {

struct DialogState {
    HFONT font = nullptr;
    bool own_font = false;  // made from the template's font: deleted with the dialog
    HMENU menu = nullptr;   // loaded from the template's menu: destroyed with the dialog
    SIZE base{};            // dialog base units of the font
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    WORD defid = 0;  // 0: none set
    HWND saved_focus = nullptr;
};

// The state of a dialog made by the dialog manager, or null for any other window. Only the
// dialog's thread uses it.
DialogState* dialog_state(HWND hwnd);
DialogState& add_dialog_state(HWND hwnd);
void remove_dialog_state(HWND hwnd);

// Makes a dialog from a parsed template (null and the last error on failure).
HWND create_dialog(HINSTANCE instance, const rwd::base::DialogData& d, HWND parent, DLGPROC proc, LPARAM param,
                   bool modal);
HWND create_dialog_by_name(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param, bool modal);
HWND create_dialog_indirect(HINSTANCE instance, LPCDLGTEMPLATE t, HWND parent, DLGPROC proc, LPARAM param, bool modal);
// The same from template bytes of a known size (ERROR_BAD_EXE_FORMAT for damaged data).
HWND create_dialog_from_bytes(HINSTANCE instance, std::span<const BYTE> bytes, HWND parent, DLGPROC proc,
                              LPARAM param, bool modal);

// The length of compact template bytes at p, walked field by field (the data carries no size).
size_t template_extent(const BYTE* p);
// The modal loop of a dialog made modal: disables the owner, shows the dialog, routes each message
// through is_dialog_message (else translates and dispatches) until EndDialog, enables the owner,
// destroys the dialog and returns its result (WM_QUIT is posted again).
INT_PTR run_modal(HWND dlg, HWND owner, BOOL (*is_dialog_message)(HWND, MSG*));

// The outermost dialog a control belongs to: up through control parents (WS_EX_CONTROLPARENT
// children) to the first window that is not one.
HWND root_dialog(HWND hwnd);
// Gives the focus to a control as the dialog manager does: an edit gets its whole text selected,
// and the default-button look follows.
void dialog_set_focus(HWND dlg, HWND ctl);
// The default-push look after the focus moved to new_focus (null: to none of the dialog's buttons).
void update_default_look(HWND dlg, HWND new_focus);
// The modal loops' idle hook (a modal dialog's or a tracked menu's): true when it did something.
bool call_modal_idle(HWND window);
// The button that DM_GETDEFID names, or null.
HWND default_button(HWND dlg);

}  // namespace rwd::ui::detail
