// CDialogBar: a modeless child dialog made from a template as a control bar; its controls follow
// the owner's command-UI handlers.
#include <optional>

#include "afx/controlbar.h"
#include "afx/frame.h"
#include "afx/module_state.h"
#include "base/resource.h"
#include "handle_map.h"
#include "ui/dialog.h"
#include "ui/ui.h"

IMPLEMENT_DYNAMIC(CDialogBar, CControlBar)

namespace {
// The dialog manager's procedure for the bar: nothing of its own (the bar's object answers through
// its map).
INT_PTR CALLBACK DialogBarProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }
}  // namespace

CDialogBar::CDialogBar() = default;
CDialogBar::~CDialogBar() = default;

BOOL CDialogBar::Create(CWnd* pParentWnd, LPCSTR lpszTemplateName, UINT nStyle, UINT nID) {
    if (m_hWnd || !pParentWnd || !pParentWnd->m_hWnd || !lpszTemplateName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HINSTANCE hInst = AfxFindResourceHandle(lpszTemplateName, RT_DIALOG);
    std::optional<rwd::base::DialogData> dialog = rwd::base::load_dialog_data(hInst, lpszTemplateName);
    if (!dialog) return FALSE;
    // Whatever the template says, the bar is a child without a frame or caption of its own, shown
    // when the bar's style says so.
    const DWORD windowStyle = SplitBarStyle(nStyle);
    dialog->style &= ~static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE);
    dialog->style |= WS_CHILD | DS_CONTROL | (windowStyle & WS_VISIBLE);
    dialog->menu = rwd::base::ResourceRef{};
    dialog->caption.clear();
    const std::vector<BYTE> bytes = rwd::ui::dialog_template_bytes(*dialog);
    HWND h = rwd::afx::create_attached(this, [&] {
        return rwd::ui::create_dialog_indirect(hInst, bytes, pParentWnd->m_hWnd, DialogBarProc, 0);
    });
    if (!h) return FALSE;
    SetDlgCtrlID(static_cast<int>(nID));
    RECT r{};
    GetWindowRect(&r);
    m_sizeDefault = CSize(r.right - r.left, r.bottom - r.top);
    return TRUE;
}

CSize CDialogBar::CalcFixedLayout(BOOL bStretch, BOOL bHorz) {
    // Stretched along its edge, the template's size across it.
    if (bStretch) return bHorz ? CSize(32767, m_sizeDefault.cy) : CSize(m_sizeDefault.cx, 32767);
    return m_sizeDefault;
}

BOOL CDialogBar::PreTranslateMessage(MSG* pMsg) {
    if (!m_hWnd || pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST) return FALSE;
    if (pMsg->hwnd != m_hWnd && !::IsChild(m_hWnd, pMsg->hwnd)) return FALSE;
    // IsDialogMessage takes every key it is given, so the frames translate theirs first.
    for (CWnd* pOwner = GetOwner(); pOwner; pOwner = pOwner->GetParentFrame()) {
        if (pOwner->PreTranslateMessage(pMsg)) return TRUE;
    }
    return PreTranslateInput(pMsg);
}

void CDialogBar::OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler) { UpdateItems(pTarget, bDisableIfNoHndler); }

void CDialogBar::UpdateItems(CCmdTarget* pTarget, BOOL bDisableIfNoHndler) {
    UpdateDialogControls(pTarget, bDisableIfNoHndler);
}
