// CDialog: templates through the resource chain, the modal loop of the class library, modeless
// dialogs, OnInitDialog/OnOK/OnCancel, navigation.
#include "afx/dialog.h"

#include <optional>

#include "afx/module_state.h"
#include "afx/thread.h"
#include "base/errors.h"
#include "base/resource.h"
#include "handle_map.h"
#include "modal_owner.h"
#include "module_internal.h"
#include "ui/class_library.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

namespace {

bool is_int_resource(LPCSTR name) { return reinterpret_cast<ULONG_PTR>(name) < 0x10000; }

}  // namespace

HWND rwd::afx::create_attached(CWnd* pWnd, const std::function<HWND()>& make) {
    CWnd* outer = rwd::afx::window_being_created();
    rwd::afx::set_window_being_created(pWnd);
    HWND h = make();
    const DWORD error = GetLastError();
    rwd::afx::set_window_being_created(outer == pWnd ? nullptr : outer);
    if (!h && pWnd->m_hWnd) pWnd->Detach();
    SetLastError(error);
    return h;
}

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG) return FALSE;
    auto* pDlg = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hWnd));
    if (!pDlg) return TRUE;
    RECT before{};
    ::GetWindowRect(hWnd, &before);
    const BOOL result = pDlg->OnInitDialog();
    // A top-level dialog that did not place itself (nor asked the dialog manager to) opens centred
    // over its owner.
    RECT after{};
    if (::IsWindow(hWnd) && ::GetWindowRect(hWnd, &after) && ::EqualRect(&before, &after)) {
        const DWORD style = static_cast<DWORD>(::GetWindowLongPtr(hWnd, GWL_STYLE));
        if (!(style & WS_CHILD) && !(style & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN))) pDlg->CenterWindow();
    }
    return result;
}

CDialog::CDialog()
    : m_lpszTemplateName(nullptr), m_nIDHelp(0), m_pParentWnd(nullptr), m_hTemplateInstance(nullptr),
      m_bInDoModal(FALSE) {}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : CDialog() {
    m_pParentWnd = pParentWnd;
    m_nIDHelp = nIDTemplate;
    SetTemplate(MAKEINTRESOURCE(nIDTemplate));
}

CDialog::CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd) : CDialog() {
    m_pParentWnd = pParentWnd;
    SetTemplate(lpszTemplateName);
}

CDialog::~CDialog() = default;  // CWnd's destructor destroys a window still attached

void CDialog::SetTemplate(LPCSTR lpszTemplateName) {
    if (lpszTemplateName && !is_int_resource(lpszTemplateName)) {
        m_templateName = lpszTemplateName;
        m_lpszTemplateName = m_templateName.c_str();
    } else {
        m_lpszTemplateName = lpszTemplateName;
    }
    m_hTemplateInstance = lpszTemplateName ? AfxFindResourceHandle(m_lpszTemplateName, RT_DIALOG) : nullptr;
}

HWND CDialog::modeless_parent(CWnd* pParentWnd) {
    // No parent: the main window owns it (of this thread only: windows are made on their thread).
    if (!pParentWnd) pParentWnd = AfxGetMainWnd();
    m_pParentWnd = pParentWnd;
    HWND hParent = AfxSafeHwnd(pParentWnd);
    if (hParent && GetWindowThreadProcessId(hParent, nullptr) != GetCurrentThreadId()) hParent = nullptr;
    return hParent;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) { return Create(MAKEINTRESOURCE(nIDTemplate), pParentWnd); }

BOOL CDialog::Create(LPCSTR lpszTemplateName, CWnd* pParentWnd) {
    if (m_hWnd || !lpszTemplateName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (is_int_resource(lpszTemplateName) && m_nIDHelp == 0)
        m_nIDHelp = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(lpszTemplateName));
    SetTemplate(lpszTemplateName);
    HWND hParent = modeless_parent(pParentWnd);
    HWND h = rwd::afx::create_attached(this, [&] {
        return ::CreateDialogParam(m_hTemplateInstance, m_lpszTemplateName, hParent, AfxDlgProc, 0);
    });
    return h != nullptr;
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd) {
    if (m_hWnd || !lpDialogTemplate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HWND hParent = modeless_parent(pParentWnd);
    HWND h = rwd::afx::create_attached(this, [&] {
        return ::CreateDialogIndirectParam(AfxGetResourceHandle(), lpDialogTemplate, hParent, AfxDlgProc, 0);
    });
    return h != nullptr;
}

HWND rwd::afx::modal_owner(CWnd* pParentWnd) {
    HWND hOwner = nullptr;
    if (pParentWnd && pParentWnd->m_hWnd) hOwner = GetAncestor(pParentWnd->m_hWnd, GA_ROOT);
    else if (CWnd* pMain = AfxGetMainWnd()) hOwner = pMain->m_hWnd;
    else if (AfxGetModuleState()->m_bDLL) hOwner = ::GetActiveWindow();
    if (hOwner && (!IsWindow(hOwner) || GetWindowThreadProcessId(hOwner, nullptr) != GetCurrentThreadId()))
        hOwner = nullptr;
    return hOwner;
}

INT_PTR CDialog::DoModal() {
    if (m_hWnd || !m_lpszTemplateName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::optional<rwd::base::DialogData> d = rwd::base::load_dialog_data(m_hTemplateInstance, m_lpszTemplateName);
    if (!d) return -1;  // the loader's error: not found or damaged
    d->style = (d->style & ~static_cast<DWORD>(WS_VISIBLE | WS_CHILD)) | WS_POPUP;
    const std::vector<BYTE> bytes = rwd::ui::dialog_template_bytes(*d);

    HWND hOwner = rwd::afx::modal_owner(m_pParentWnd);
    const bool disabled_owner = hOwner && ::IsWindowEnabled(hOwner);
    if (disabled_owner) ::EnableWindow(hOwner, FALSE);

    // EndDialog while the dialog is being made (in OnInitDialog) ends it before its loop runs.
    m_bInDoModal = TRUE;
    m_nFlags |= WF_CONTINUEMODAL;
    m_nModalResult = -1;
    HWND h = rwd::afx::create_attached(this, [&] {
        return rwd::ui::create_dialog_indirect(m_hTemplateInstance, bytes, hOwner, AfxDlgProc, 0);
    });
    const bool ended_early = !(m_nFlags & WF_CONTINUEMODAL);
    m_nFlags &= ~static_cast<DWORD>(WF_CONTINUEMODAL);
    INT_PTR result = h ? m_nModalResult : -1;
    if (h && !ended_early && IsWindow(h)) {
        ShowWindow(SW_SHOWNORMAL);
        const DWORD flags = (GetStyle() & DS_NOIDLEMSG) ? (MLF_NOIDLEMSG | MLF_NOKICKIDLE) : 0;
        result = RunModalLoop(flags);  // -1 at WM_QUIT, posted again
    }
    m_bInDoModal = FALSE;
    // The owner first, so that activation goes back to it when the dialog goes.
    if (disabled_owner && ::IsWindow(hOwner)) ::EnableWindow(hOwner, TRUE);
    if (h && IsWindow(h)) {
        if (hOwner && ::GetActiveWindow() == h) ::SetActiveWindow(hOwner);
        ::SetWindowPos(h, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::DestroyWindow(h);
    }
    return result;
}

INT_PTR CDialog::RunModal() {
    if (!m_hWnd || !IsWindow(m_hWnd) || (m_nFlags & WF_MODALLOOP)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    HWND h = m_hWnd;
    HWND hOwner = ::GetWindow(h, GW_OWNER);
    if (hOwner && GetWindowThreadProcessId(hOwner, nullptr) != GetCurrentThreadId()) hOwner = nullptr;
    const bool disabled_owner = hOwner && ::IsWindowEnabled(hOwner);
    if (disabled_owner) ::EnableWindow(hOwner, FALSE);
    ShowWindow(SW_SHOWNORMAL);
    // Made hidden, the dialog has had no focus yet: its first tab stop gets it, as at creation.
    HWND focus = ::GetFocus();
    if (!focus || (focus != h && !::IsChild(h, focus))) {
        if (HWND first = ::GetNextDlgTabItem(h, nullptr, FALSE))
            ::SendMessage(h, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), 1);
    }
    const DWORD flags = (GetStyle() & DS_NOIDLEMSG) ? (MLF_NOIDLEMSG | MLF_NOKICKIDLE) : 0;
    INT_PTR result = RunModalLoop(flags);
    if (disabled_owner && ::IsWindow(hOwner)) ::EnableWindow(hOwner, TRUE);
    if (IsWindow(h)) {
        if (hOwner && ::GetActiveWindow() == h) ::SetActiveWindow(hOwner);
        ::SetWindowPos(h, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        result = -1;
    }
    return result;
}

BOOL CDialog::ContinueModal() {
    // A dialog hidden while its loop runs (the dialog manager's EndDialog hides a modeless one) ends it.
    return CWnd::ContinueModal() && !((m_nFlags & WF_MODALSHOWN) && !IsWindowVisible());
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;  // the box was shown, the focus is back on the field
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int nResult) {
    if (m_bInDoModal || (m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL))) {
        EndModalLoop(nResult);
        return;
    }
    if (m_hWnd) ::EndDialog(m_hWnd, nResult);
}

void CDialog::NextDlgCtrl() const { SendMessage(WM_NEXTDLGCTL, 0, 0); }
void CDialog::PrevDlgCtrl() const { SendMessage(WM_NEXTDLGCTL, 1, 0); }
void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
    if (pWndCtrl && pWndCtrl->m_hWnd) SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pWndCtrl->m_hWnd), 1);
}
void CDialog::MapDialogRect(LPRECT lpRect) const { ::MapDialogRect(m_hWnd, lpRect); }

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    if (!m_hWnd || pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST) return FALSE;
    if (pMsg->hwnd != m_hWnd && !::IsChild(m_hWnd, pMsg->hwnd)) return FALSE;
    // A key the dialog manager gives no meaning (F5, Ctrl+letters ...) goes on along the chain, so
    // the main window's accelerators get their chance; the loop dispatches it as IsDialogMessage would.
    if (!rwd::afx::is_dialog_key(pMsg, false)) return FALSE;
    return PreTranslateInput(pMsg);
}

bool rwd::afx::is_dialog_key(const MSG* msg, bool sheet_keys) {
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return true;  // characters, releases
    switch (msg->wParam) {
        case VK_TAB:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_RETURN:
        case VK_ESCAPE: return true;
        case VK_NEXT:
        case VK_PRIOR: return sheet_keys && GetKeyState(VK_CONTROL) < 0;
        default: return false;
    }
}
