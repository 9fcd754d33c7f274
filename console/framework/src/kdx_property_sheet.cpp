// CKdxPropertySheet and CKdxPropertyPage: the property sheet as a panel inside a control.
#include "kdxfw/kdx_property_sheet.h"

#include <atomic>

#include "afx/app.h"
#include "kdxfw/kdx_framework_ids.h"
#include "kdxfw/kdx_ole_control.h"
#include "ui/services.h"

namespace {

std::atomic<long> s_livePages{0};

RECT client_of(HWND hwnd) {
    RECT r{0, 0, 0, 0};
    ::GetClientRect(hwnd, &r);
    return r;
}

// The window rectangle of `child` in the client coordinates of `parent`.
RECT rect_in(HWND parent, HWND child) {
    RECT r{0, 0, 0, 0};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace

// ---- The sheet ------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKdxPropertySheet, CPropertySheet)

BEGIN_MESSAGE_MAP(CKdxPropertySheet, CPropertySheet)
    ON_WM_SIZE()
    ON_WM_CONTEXTMENU()
    ON_WM_HELPINFO()
    ON_WM_LBUTTONDOWN()
    ON_WM_DESTROY()
    ON_MESSAGE(WM_USER_RESIZEPAGE, OnWmUserResizepage)
    ON_COMMAND(KDX_IDC_APPLYNOW, OnApplyNow)
END_MESSAGE_MAP()

CKdxPropertySheet::CKdxPropertySheet(DWORD dwFlags) { m_psh.dwFlags |= dwFlags | PSH_HASHELP; }

CKdxPropertySheet::~CKdxPropertySheet() = default;

BOOL CKdxPropertySheet::Create(CWnd* pParentWnd) {
    return CPropertySheet::Create(pParentWnd, WS_CHILD | WS_VISIBLE | WS_DLGFRAME, 0);
}

LRESULT CKdxPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The framework's resources are found along the chain of the module state the sheet was made in
    // (the control module's), whoever dispatches the message.
    AFX_MANAGE_STATE(m_pModuleState);
    return CPropertySheet::WindowProc(message, wParam, lParam);
}

BOOL CKdxPropertySheet::PreTranslateMessage(MSG* pMsg) {
    // Inside a control the control decides (its leaving test comes first) and calls the sheet's
    // dialog keys itself.
    if (m_pControl) return FALSE;
    return CPropertySheet::PreTranslateMessage(pMsg);
}

BOOL CKdxPropertySheet::PreTranslateSheetKeys(MSG* pMsg) { return CPropertySheet::PreTranslateMessage(pMsg); }

HWND CKdxPropertySheet::OffsetButton() const {
    HWND apply = ::GetDlgItem(m_hWnd, KDX_IDC_APPLYNOW);
    return apply ? apply : ::GetDlgItem(m_hWnd, KDX_IDHELP);
}

BOOL CKdxPropertySheet::OnInitDialog() {
    // Run as for a modal sheet: the buttons are kept and the sheet is not shrunk by their row.
    m_bModeless = FALSE;
    BOOL result = CPropertySheet::OnInitDialog();
    m_bModeless = TRUE;
    for (int id : {IDOK, IDCANCEL}) {
        if (HWND b = ::GetDlgItem(m_hWnd, id)) ::ShowWindow(b, SW_HIDE);
    }
    RECT client = client_of(m_hWnd);
    if (HWND tab = ::GetDlgItem(m_hWnd, KDX_IDC_TABCONTROL)) {
        RECT t = rect_in(m_hWnd, tab);
        m_rcTabMargins = {t.left - client.left, t.top - client.top, client.right - t.right, client.bottom - t.bottom};
    }
    if (CPropertyPage* page = GetActivePage(); page && page->m_hWnd) MeasurePageMargins(page->m_hWnd, client);
    if (HWND b = OffsetButton()) {
        RECT r = rect_in(m_hWnd, b);
        m_cxApplyOffset = client.right - r.left;
        m_cyApplyOffset = client.bottom - r.top;
    }
    m_rcLastClient = client;
    return result;
}

void CKdxPropertySheet::MeasurePageMargins(HWND page, const RECT& client) {
    RECT p = rect_in(m_hWnd, page);
    m_rcPageMargins = {p.left - client.left, p.top - client.top, client.right - p.right, client.bottom - p.bottom};
}

void CKdxPropertySheet::OnSize(UINT /*nType*/, int cx, int cy) {
    Default();
    RECT client{0, 0, cx, cy};
    if (m_cxApplyOffset == 0) {
        m_rcLastClient = client;
        return;
    }
    if (HWND tab = ::GetDlgItem(m_hWnd, KDX_IDC_TABCONTROL)) {
        ::MoveWindow(tab, m_rcTabMargins.left, m_rcTabMargins.top, cx - m_rcTabMargins.left - m_rcTabMargins.right,
                     cy - m_rcTabMargins.top - m_rcTabMargins.bottom, TRUE);
    }
    if (CPropertyPage* page = GetActivePage(); page && page->m_hWnd) {
        if (m_rcPageMargins.top != 0) {
            ::MoveWindow(page->m_hWnd, m_rcPageMargins.left, m_rcPageMargins.top,
                         cx - m_rcPageMargins.left - m_rcPageMargins.right,
                         cy - m_rcPageMargins.top - m_rcPageMargins.bottom, TRUE);
        } else {
            MeasurePageMargins(page->m_hWnd, m_rcLastClient);
        }
    }
    // The buttons keep their distance from the bottom-right corner; Help moves with Apply.
    HWND reference = OffsetButton();
    if (reference) {
        RECT r = rect_in(m_hWnd, reference);
        const int dx = (cx - m_cxApplyOffset) - r.left;
        const int dy = (cy - m_cyApplyOffset) - r.top;
        for (int id : {KDX_IDC_APPLYNOW, KDX_IDHELP}) {
            HWND b = ::GetDlgItem(m_hWnd, id);
            if (!b) continue;
            RECT br = rect_in(m_hWnd, b);
            ::MoveWindow(b, br.left + dx, br.top + dy, br.right - br.left, br.bottom - br.top, TRUE);
        }
    }
    m_rcLastClient = client;
}

BOOL CKdxPropertySheet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
    if (nm && nm->code == static_cast<UINT>(TCN_SELCHANGE)) {
        // Before the engine switches pages: the margins come from the page still shown.
        if (m_rcPageMargins.top == 0) {
            if (CPropertyPage* page = GetActivePage(); page && page->m_hWnd)
                MeasurePageMargins(page->m_hWnd, client_of(m_hWnd));
        }
        PostMessage(WM_USER_RESIZEPAGE);
    }
    return CPropertySheet::OnNotify(wParam, lParam, pResult);
}

LRESULT CKdxPropertySheet::OnWmUserResizepage(WPARAM, LPARAM) {
    CPropertyPage* page = GetActivePage();
    if (page && page->m_hWnd && m_rcPageMargins.top == 0) {
        // A page made after the sheet's last size (the first page is activated after the sheet got
        // its size): its left and top from where it stands, its right and bottom as far inside the
        // tab control as its left is.
        HWND tab = ::GetDlgItem(m_hWnd, KDX_IDC_TABCONTROL);
        if (tab) {
            const RECT p = rect_in(m_hWnd, page->m_hWnd), t = rect_in(m_hWnd, tab);
            const int inset = p.left - t.left;
            const RECT client = client_of(m_hWnd);
            m_rcPageMargins = {p.left - client.left, p.top - client.top, client.right - t.right + inset,
                               client.bottom - t.bottom + inset};
        }
    }
    if (page && page->m_hWnd && m_rcPageMargins.top != 0) {
        ::MoveWindow(page->m_hWnd, m_rcLastClient.left + m_rcPageMargins.left, m_rcLastClient.top + m_rcPageMargins.top,
                     (m_rcLastClient.right - m_rcLastClient.left) - m_rcPageMargins.left - m_rcPageMargins.right,
                     (m_rcLastClient.bottom - m_rcLastClient.top) - m_rcPageMargins.top - m_rcPageMargins.bottom, TRUE);
    }
    return 0;
}

BOOL CKdxPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Inside a control OK and Cancel are hidden: Enter and Esc (the dialog manager's IDOK and IDCANCEL)
    // press nothing, where the window system's sheet would apply and close, or close.
    if (m_pControl && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) && HIWORD(wParam) == 0) return TRUE;
    if (LOWORD(wParam) != KDX_IDC_APPLYNOW || HIWORD(wParam) != 0) return CPropertySheet::OnCommand(wParam, lParam);
    CWaitCursor wait;
    bool still_modified = false;
    for (int i = GetPageCount() - 1; i >= 0; --i) {
        auto* page = dynamic_cast<CKdxPropertyPage*>(GetPage(i));
        if (!page) continue;
        if (page->m_bInitialized && page->m_bModified) page->OnApply();
        if (page->m_bModified) still_modified = true;
    }
    // A page that refused keeps its changes, and Apply stays enabled for them.
    if (!m_bClosing) {
        if (HWND apply = ::GetDlgItem(m_hWnd, KDX_IDC_APPLYNOW)) ::EnableWindow(apply, still_modified);
    }
    PostMessage(WM_USER_RESIZEPAGE);
    return TRUE;
}

void CKdxPropertySheet::OnApplyNow() { PostMessage(WM_USER_RESIZEPAGE); }

void CKdxPropertySheet::OnContextMenu(CWnd*, CPoint) {}

BOOL CKdxPropertySheet::OnHelpInfo(HELPINFO* pHelpInfo) {
    // F1 on the sheet's own controls (the tab control) is help for the page shown.
    CPropertyPage* page = GetActivePage();
    if (page && page->m_hWnd) ::SendMessage(page->m_hWnd, WM_HELP, 0, reinterpret_cast<LPARAM>(pHelpInfo));
    return TRUE;
}

void CKdxPropertySheet::OnLButtonDown(UINT nFlags, CPoint point) {
    if (m_pControl && m_pControl->m_hWnd) m_pControl->SendMessage(WM_USER_ACTIVATECONTROL);
    CPropertySheet::OnLButtonDown(nFlags, point);
}

void CKdxPropertySheet::OnDestroy() {
    m_bClosing = true;
    CheckIfNeedApplyChanges();
    CPropertySheet::OnDestroy();
}

void CKdxPropertySheet::Refresh(long lDelay) {
    for (int i = 0; i < GetPageCount(); ++i) {
        // A page with edits keeps them, and is not read again until they are applied.
        if (auto* page = dynamic_cast<CKdxPropertyPage*>(GetPage(i)); page && !page->m_bModified)
            page->m_bInitialized = false;
    }
    auto* active = dynamic_cast<CKdxPropertyPage*>(GetActivePage());
    if (!active || !active->m_hWnd) return;
    if (lDelay <= 0) active->Refresh();
    else active->SetTimer(KDX_TIMER_REFRESH, static_cast<UINT>(lDelay));
}

void CKdxPropertySheet::CheckIfNeedApplyChanges() {
    bool modified = false;
    for (int i = 0; i < GetPageCount(); ++i) {
        if (auto* page = dynamic_cast<CKdxPropertyPage*>(GetPage(i)); page && page->m_bModified) modified = true;
    }
    if (!modified || m_bAsked) return;
    m_bAsked = true;
    CString text, caption;
    text.LoadString(IDS_KDX_APPLY_QUESTION);
    caption.LoadString(IDS_KDX_CAPTION);
    if (::MessageBox(m_hWnd, text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES)
        SendMessage(WM_COMMAND, MAKEWPARAM(KDX_IDC_APPLYNOW, 0), 0);
}

// ---- The page -------------------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CKdxPropertyPage, CPropertyPage)

BEGIN_MESSAGE_MAP(CKdxPropertyPage, CPropertyPage)
    ON_WM_LBUTTONDOWN()
    ON_WM_HELPINFO()
    ON_WM_TIMER()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

CKdxPropertyPage::CKdxPropertyPage() {
    m_psp.dwFlags |= PSP_HASHELP;
    ++s_livePages;
}

CKdxPropertyPage::CKdxPropertyPage(UINT nIDTemplate) : CPropertyPage(nIDTemplate) {
    m_psp.dwFlags |= PSP_HASHELP;
    ++s_livePages;
}

CKdxPropertyPage::~CKdxPropertyPage() { --s_livePages; }

long CKdxPropertyPage::LivePages() { return s_livePages.load(); }

// The same count by name, for a test that loads the module at run time.
extern "C" __attribute__((visibility("default"))) long KdxLivePropertyPages() { return CKdxPropertyPage::LivePages(); }

LRESULT CKdxPropertyPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    AFX_MANAGE_STATE(m_pModuleState);
    return CPropertyPage::WindowProc(message, wParam, lParam);
}

void CKdxPropertyPage::UseTitle() {
    if (m_strTitle.IsEmpty()) return;
    m_psp.pszTitle = m_strTitle;
    m_psp.dwFlags |= PSP_USETITLE;
}

void CKdxPropertyPage::SetPageModified(bool bModified) {
    m_bModified = bModified;
    SetModified(bModified ? TRUE : FALSE);
    if (bModified) {
        if (auto* sheet = dynamic_cast<CKdxPropertySheet*>(m_pSheet)) sheet->m_bAsked = false;
        // An edit while the re-read after Apply is due: what the page shows is the user's again, so
        // the re-read would overwrite it and the next Apply would skip the page. It is called off.
        if (m_bRereadPending) {
            m_bRereadPending = false;
            if (m_hWnd) KillTimer(KDX_TIMER_REFRESH);
            m_bInitialized = true;
        }
    }
}

BOOL CKdxPropertyPage::OnSetActive() {
    if (m_pControl && m_pControl->m_hWnd) m_pControl->SendMessage(WM_USER_ACTIVATECONTROL);
    // The active page fills the sheet's page area, whenever it was made.
    if (m_pControl && m_pControl->m_pPropertySheet && m_pControl->m_pPropertySheet->m_hWnd)
        m_pControl->m_pPropertySheet->PostMessage(WM_USER_RESIZEPAGE);
    m_nRefreshTimer = SetTimer(KDX_TIMER_FIRST_FILL, 1);
    return CPropertyPage::OnSetActive();
}

void CKdxPropertyPage::InitPage() {}

void CKdxPropertyPage::Refresh() {
    if (m_bInitialized || !m_pControl || !m_pControl->m_bInitialized) return;
    CWaitCursor wait;
    m_bRereadPending = false;
    InitPage();
    m_bInitialized = true;
}

void CKdxPropertyPage::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == KDX_TIMER_FIRST_FILL) {
        KillTimer(KDX_TIMER_FIRST_FILL);
        m_nRefreshTimer = 0;
        Refresh();
        return;
    }
    if (nIDEvent == KDX_TIMER_REFRESH) {
        KillTimer(KDX_TIMER_REFRESH);
        if (!m_bModified) m_bInitialized = false;
        if (m_pSheet && m_pSheet->GetActivePage() == this) Refresh();
        return;
    }
    CPropertyPage::OnTimer(nIDEvent);
}

void CKdxPropertyPage::OnDestroy() {
    if (m_nRefreshTimer) {
        KillTimer(m_nRefreshTimer);
        m_nRefreshTimer = 0;
    }
    CPropertyPage::OnDestroy();
}

void CKdxPropertyPage::OnLButtonDown(UINT nFlags, CPoint point) {
    if (m_pControl && m_pControl->m_hWnd) m_pControl->SendMessage(WM_USER_ACTIVATECONTROL);
    CPropertyPage::OnLButtonDown(nFlags, point);
}

void CKdxPropertyPage::OpenHelp() {
    // An empty file name still reaches the help system, which shows nothing for it.
    CString file = m_pControl ? m_pControl->m_strHelpFile : CString();
    ::WinHelp(m_hWnd, file, HELP_CONTEXT, m_nHelpContext);
}

BOOL CKdxPropertyPage::OnHelpInfo(HELPINFO*) {
    OpenHelp();
    return TRUE;
}

BOOL CKdxPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
    if (nm && nm->code == static_cast<UINT>(PSN_HELP)) {
        OpenHelp();
        if (pResult) *pResult = 0;
        return TRUE;
    }
    return CPropertyPage::OnNotify(wParam, lParam, pResult);
}
