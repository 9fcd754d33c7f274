// The command-UI forms of toolbar buttons, status-bar panes and dialog controls, and the update of
// a window's dialog controls.
#include "cmdui_forms.h"

#include <strings.h>

#include "afx/controlbar.h"
#include "afx/wnd.h"
#include "ui/controls/button.h"
#include "ui/ui.h"

namespace rwd::afx {

// ---- Toolbar buttons ----

void CToolCmdUI::set_state(BYTE clear, BYTE set) {
    const LRESULT now = ::SendMessage(m_hToolBar, TB_GETSTATE, m_nID, 0);
    if (now < 0) return;
    const BYTE was = static_cast<BYTE>(now);
    const BYTE want = static_cast<BYTE>((was & ~clear) | set);
    if (want != was) ::SendMessage(m_hToolBar, TB_SETSTATE, m_nID, MAKELPARAM(want, 0));
}

void CToolCmdUI::Enable(BOOL bOn) {
    CCmdUI::Enable(bOn);
    // A disabled button is not left pressed.
    if (bOn) set_state(0, TBSTATE_ENABLED);
    else set_state(TBSTATE_ENABLED | TBSTATE_PRESSED, 0);
}

void CToolCmdUI::SetCheck(int nCheck) {
    CCmdUI::SetCheck(nCheck);
    set_state(TBSTATE_CHECKED | TBSTATE_INDETERMINATE,
              nCheck == 1 ? TBSTATE_CHECKED : nCheck == 2 ? TBSTATE_INDETERMINATE : 0);
}

void CToolCmdUI::SetRadio(BOOL bOn) {
    CCmdUI::SetRadio(bOn);
    SetCheck(bOn ? 1 : 0);
}

void CToolCmdUI::SetText(LPCSTR lpszText) { CCmdUI::SetText(lpszText); }  // buttons show no text

// ---- Status-bar panes ----

void CStatusCmdUI::Enable(BOOL bOn) {
    CCmdUI::Enable(bOn);
    const UINT was = m_pBar->GetPaneStyle(static_cast<int>(m_nIndex));
    const UINT want = bOn ? (was & ~static_cast<UINT>(SBPS_DISABLED)) : (was | SBPS_DISABLED);
    if (want != was) m_pBar->SetPaneStyle(static_cast<int>(m_nIndex), want);
}

void CStatusCmdUI::SetCheck(int nCheck) {
    CCmdUI::SetCheck(nCheck);
    const UINT was = m_pBar->GetPaneStyle(static_cast<int>(m_nIndex));
    const UINT want = nCheck ? (was | SBPS_POPOUT) : (was & ~static_cast<UINT>(SBPS_POPOUT));
    if (want != was) m_pBar->SetPaneStyle(static_cast<int>(m_nIndex), want);
}

void CStatusCmdUI::SetRadio(BOOL bOn) {
    CCmdUI::SetRadio(bOn);
    SetCheck(bOn ? 1 : 0);
}

void CStatusCmdUI::SetText(LPCSTR lpszText) {
    CCmdUI::SetText(lpszText);
    m_pBar->SetPaneText(static_cast<int>(m_nIndex), lpszText ? lpszText : "");  // unchanged text: nothing shown again
}

// ---- Dialog controls ----

bool is_check_button(HWND hWnd) {
    char cls[16]{};
    if (!::GetClassName(hWnd, cls, sizeof cls) || strcasecmp(cls, "Button") != 0) return false;
    switch (static_cast<DWORD>(::GetWindowLongPtr(hWnd, GWL_STYLE)) & BS_TYPEMASK) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
        case BS_3STATE:
        case BS_AUTO3STATE: return true;
        default: return false;
    }
}

void CControlCmdUI::Enable(BOOL bOn) {
    CCmdUI::Enable(bOn);
    const BOOL now = ::IsWindowEnabled(m_hControl) ? TRUE : FALSE;
    if (now == (bOn ? TRUE : FALSE)) return;
    // A control that loses its focus to the disabling hands it to the next control first.
    if (!bOn && ::GetFocus() == m_hControl) {
        if (HWND dlg = ::GetParent(m_hControl)) ::SendMessage(dlg, WM_NEXTDLGCTL, 0, FALSE);
    }
    ::EnableWindow(m_hControl, bOn);
}

void CControlCmdUI::SetCheck(int nCheck) {
    CCmdUI::SetCheck(nCheck);
    if (!is_check_button(m_hControl)) return;  // only buttons that check have a check
    if (::SendMessage(m_hControl, BM_GETCHECK, 0, 0) != nCheck)
        ::SendMessage(m_hControl, BM_SETCHECK, static_cast<WPARAM>(nCheck), 0);
}

void CControlCmdUI::SetRadio(BOOL bOn) {
    CCmdUI::SetRadio(bOn);
    SetCheck(bOn ? 1 : 0);
}

void CControlCmdUI::SetText(LPCSTR lpszText) {
    CCmdUI::SetText(lpszText);
    CString now;
    const int n = ::GetWindowTextLength(m_hControl);
    ::GetWindowText(m_hControl, now.GetBuffer(n + 1), n + 1);
    now.ReleaseBuffer();
    if (now != (lpszText ? lpszText : "")) ::SetWindowText(m_hControl, lpszText ? lpszText : "");
}

}  // namespace rwd::afx

void CWnd::UpdateDialogControls(CCmdTarget* pTarget, BOOL bDisableIfNoHndler) {
    if (!m_hWnd || !pTarget) return;
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        const UINT id = static_cast<UINT>(::GetDlgCtrlID(child));
        if (id == 0 || id == 0xFFFF) continue;  // static texts and the like have no command
        rwd::afx::CControlCmdUI ui(child);
        ui.m_nID = id;
        ui.m_pOther = CWnd::FromHandlePermanent(child);  // NULL for a control without an object
        // Only buttons go grey for lacking a handler: the controls that are no buttons (an edit the
        // user types into), and check boxes and radio buttons that check themselves, work without one.
        const DWORD type = static_cast<DWORD>(::GetWindowLongPtr(child, GWL_STYLE)) & BS_TYPEMASK;
        const bool button = (::SendMessage(child, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON) != 0;
        const bool works_alone = !button || (rwd::afx::is_check_button(child) &&
                                             (type == BS_AUTOCHECKBOX || type == BS_AUTORADIOBUTTON ||
                                              type == BS_AUTO3STATE));
        ui.DoUpdate(pTarget, bDisableIfNoHndler && !works_alone);
    }
}
