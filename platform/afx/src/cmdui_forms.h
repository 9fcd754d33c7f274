// The command-UI forms of the bars' items: each records what the handler asked (the CCmdUI base)
// and sets its item's state, only where it differs from what the item has.
#pragma once

#include "afx/cmdtarget.h"
#include "ui/ui_types.h"

class CStatusBar;

namespace rwd::afx {

// A toolbar button (m_nIndex): Enable -> TBSTATE_ENABLED, SetCheck -> TBSTATE_CHECKED (2: the
// indeterminate state), SetRadio = SetCheck, SetText ignored.
class CToolCmdUI : public CCmdUI {
public:
    explicit CToolCmdUI(HWND toolbar) : m_hToolBar(toolbar) {}
    void Enable(BOOL bOn = TRUE) override;
    void SetCheck(int nCheck = 1) override;
    void SetRadio(BOOL bOn = TRUE) override;
    void SetText(LPCSTR lpszText) override;

private:
    void set_state(BYTE clear, BYTE set);
    HWND m_hToolBar;
};

// A status-bar pane (m_nIndex): Enable(FALSE) shows the pane empty (SBPS_DISABLED), SetCheck the
// pop-out border, SetText the pane's text.
class CStatusCmdUI : public CCmdUI {
public:
    explicit CStatusCmdUI(CStatusBar* bar) : m_pBar(bar) {}
    void Enable(BOOL bOn = TRUE) override;
    void SetCheck(int nCheck = 1) override;
    void SetRadio(BOOL bOn = TRUE) override;
    void SetText(LPCSTR lpszText) override;

private:
    CStatusBar* m_pBar;
};

// A control of a dialog (bar): Enable -> EnableWindow (a control losing the focus to its disabling
// passes it on first), SetCheck -> BM_SETCHECK for check boxes and radio buttons only, SetRadio ->
// 0/1, SetText -> the window text.
class CControlCmdUI : public CCmdUI {
public:
    explicit CControlCmdUI(HWND control) : m_hControl(control) {}
    void Enable(BOOL bOn = TRUE) override;
    void SetCheck(int nCheck = 1) override;
    void SetRadio(BOOL bOn = TRUE) override;
    void SetText(LPCSTR lpszText) override;

private:
    HWND m_hControl;
};

// A Button window of a checking type (check box, radio button, three-state, automatic or not).
bool is_check_button(HWND hWnd);

}  // namespace rwd::afx
