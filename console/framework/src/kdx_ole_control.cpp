// CKdxOleControl: the control base of the instrumentation controls.
#include "kdxfw/kdx_ole_control.h"

#include "base/sync.h"
#include "com/activation.h"
#include "kdx_language.h"
#include "kdxfw/kdx_framework_ids.h"
#include "kdxfw/kdx_property_sheet.h"
#include "kdxfw/kdx_util.h"
#include "ui/dialog.h"

// Hosts a property sheet inside an OLE control and connects it to the core object and to the
// container. OnCreate builds the sheet and records its size as the control's minimum; later size
// changes are passed on to the sheet. Init stores the path and context the pages work with and
// activates the first page. The keyboard code joins the sheet's tab ring to the container's, so
// focus can enter and leave at either end. A control without a sheet window is valid, and the
// sheet methods then do nothing.
IMPLEMENT_DYNCREATE(CKdxOleControl, COleControl)

BEGIN_MESSAGE_MAP(CKdxOleControl, COleControl)
    ON_WM_CREATE()
    ON_WM_WINDOWPOSCHANGING()
    ON_WM_SIZE()
    ON_WM_SETFOCUS()
    ON_MESSAGE(WM_USER_ACTIVATECONTROL, OnActivateControl)
    ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(CKdxOleControl, COleControl)
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CKdxOleControl, COleControl)
END_EVENT_MAP()

namespace kdxfw {

// Splits at the first '@': "srv@a@b" gives server "srv" and path "a@b". Without an '@' the server
// is empty and the whole text is the path. The outputs must not be the same object as path, which
// is read again after server is written.
void split_control_path(const CString& path, CString* server, CString* dmiPath) {
    int at = path.Find('@');
    if (at < 0) {
        *server = CString();
        *dmiPath = path;
        return;
    }
    *server = path.Left(at);
    *dmiPath = path.Mid(at + 1);
}

}  // namespace kdxfw

CKdxOleControl::CKdxOleControl() : m_dwThreadId(GetCurrentThreadId()) {
    // The result is kept in m_hrKdxCore, so a failed creation can still be told apart later; the
    // pointer is then null.
    m_hrKdxCore = m_pKdxCore.CreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER);
    if (FAILED(m_hrKdxCore)) m_pKdxCore = nullptr;
    InitKdxSharedResourceDLL();
    // The product's help file: by the user's language, the program's folder and the system's.
    KdxLanguageFile help;
    if (KdxFindLanguageFile("RWDQUOR", KDX_LANGUAGE_HELP, nullptr, &help)) m_strHelpFile = help.path.c_str();
}

CKdxOleControl::~CKdxOleControl() { m_pKdxCore = nullptr; }

LRESULT CKdxOleControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Makes this module's state current for the length of the message, so that handlers find the
    // module's own resources and not those of the host program.
    AFX_MANAGE_STATE(m_pModuleState);
    return COleControl::WindowProc(message, wParam, lParam);
}

HRESULT CKdxOleControl::GetClassID(LPCLSID) { return S_OK; }
UINT CKdxOleControl::GetUserTypeNameID() { return 0; }
DWORD CKdxOleControl::GetMiscStatus() { return 0; }

// The base flags are kept. The first addition spares a redraw when the control changes between
// inactive and active; the second lets drawing code leave its GDI objects selected in the
// container's device context.
DWORD CKdxOleControl::GetControlFlags() { return COleControl::GetControlFlags() | noFlickerActivate | canOptimizeDraw; }

void CKdxOleControl::Init(CString strPath, long lEmcContext) {
    // Path and context are stored before a page is activated, because pages read them through the
    // control. Without a sheet window they are just kept.
    kdxfw::split_control_path(strPath, &m_strServerName, &m_strDmiPath);
    m_lEmcContext = lEmcContext;
    m_bInitialized = true;
    if (m_pPropertySheet && m_pPropertySheet->m_hWnd) m_pPropertySheet->SetActivePage(0);
}

void CKdxOleControl::Refresh(long lDelay) {
    if (m_pPropertySheet && m_pPropertySheet->m_hWnd) m_pPropertySheet->Refresh(lDelay);
}

void CKdxOleControl::ResizePropertySheet() {
    if (!m_pPropertySheet || !m_pPropertySheet->m_hWnd) return;
    CRect client;
    GetClientRect(&client);
    m_pPropertySheet->MoveWindow(&client, TRUE);
}

int CKdxOleControl::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (COleControl::OnCreate(lpCreateStruct) == -1) return -1;
    if (!m_pPropertySheet) return 0;
    if (!m_pPropertySheet->Create(this)) return 0;
    // Works out the outer size the control needs. A 400 by 300 sheet with a border of 2 goes from
    // (0,0,400,300) to (-2,-2,402,302) in CalcWindowRect, and the second offset makes it
    // (0,0,404,304).
    CRect sheet;
    m_pPropertySheet->GetWindowRect(&sheet);
    ScreenToClient(&sheet);
    sheet.OffsetRect(-sheet.left, -sheet.top);
    CalcWindowRect(&sheet, adjustBorder);
    sheet.OffsetRect(-sheet.left, -sheet.top);
    m_rcSheet = sheet;
    const int w = sheet.Width(), h = sheet.Height();
    // Each side grows only as far as needed: a 300 by 500 control with a 404 by 304 minimum
    // becomes 404 by 500. If it is already large enough its size does not change, so the sheet is
    // fitted directly.
    if (lpCreateStruct->cx < w || lpCreateStruct->cy < h)
        SetControlSize(std::max(static_cast<int>(lpCreateStruct->cx), w), std::max(static_cast<int>(lpCreateStruct->cy), h));
    else
        ResizePropertySheet();
    // Posted, not sent, so that activation waits until the creation of the window is over.
    PostMessage(WM_USER_ACTIVATECONTROL);
    return 0;
}

void CKdxOleControl::OnWindowPosChanging(WINDOWPOS* lpwndpos) {
    COleControl::OnWindowPosChanging(lpwndpos);
    // With SWP_NOSIZE the cx and cy fields carry no meaning and must not be adjusted.
    if (lpwndpos->flags & SWP_NOSIZE) return;
    const int w = m_rcSheet.right - m_rcSheet.left, h = m_rcSheet.bottom - m_rcSheet.top;
    if (lpwndpos->cx < w) lpwndpos->cx = w;
    if (lpwndpos->cy < h) lpwndpos->cy = h;
}

void CKdxOleControl::OnSize(UINT nType, int cx, int cy) {
    COleControl::OnSize(nType, cx, cy);
    ResizePropertySheet();
}

LRESULT CKdxOleControl::OnActivateControl(WPARAM, LPARAM) {
    // An inactive control is activated by playing a left click at its client origin; one that is
    // already active is left alone, so no stray click reaches it.
    if (m_bUIActive) return 0;
    SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, 0);
    PostMessage(WM_LBUTTONUP, 0, 0);
    return 0;
}

void CKdxOleControl::OnShowWindow(BOOL bShow, UINT nStatus) {
    COleControl::OnShowWindow(bShow, nStatus);
    if (!bShow && m_pPropertySheet && m_pPropertySheet->m_hWnd) m_pPropertySheet->CheckIfNeedApplyChanges();
}

void CKdxOleControl::TabEnds(HWND* first, HWND* last) const {
    *first = *last = nullptr;
    // Both ends stay null here, which callers have to expect. Otherwise the last stop is the one
    // before the first, as the ring wraps: in A, B, C the stop before A is C.
    if (!m_pPropertySheet || !m_pPropertySheet->m_hWnd) return;
    HWND sheet = m_pPropertySheet->m_hWnd;
    *first = ::GetNextDlgTabItem(sheet, nullptr, FALSE);
    *last = *first ? ::GetNextDlgTabItem(sheet, *first, TRUE) : nullptr;
}

namespace {

bool pressed(int vk) { return (::GetKeyState(vk) & 0x8000) != 0; }

// The keys of the sheet's own page switches: Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PageUp/PageDown.
bool page_switch(const MSG* m) {
    // Tab and the page keys count only with Ctrl held; a plain Tab is left to the focus handling.
    if (!pressed(VK_CONTROL)) return false;
    return m->wParam == VK_TAB || m->wParam == VK_PRIOR || m->wParam == VK_NEXT;
}

// Strips the default-button look from every button of the sheet's tab ring.
void strip_default_buttons(HWND sheet, HWND first) {
    // first must be a real tab stop, since the loop uses it before any test and ends on coming
    // back to it.
    HWND w = first;
    do {
        char cls[16] = {};
        ::GetClassName(w, cls, sizeof cls);
        // The low four bits of a button's style hold its type, so they are masked out before the
        // comparison.
        if (lstrcmpi(cls, "Button") == 0 && (::GetWindowLong(w, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON)
            ::SendMessage(w, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        w = ::GetNextDlgTabItem(sheet, w, FALSE);
    } while (w && w != first);
}

}  // namespace

BOOL CKdxOleControl::PreTranslateMessage(MSG* pMsg) {
    if (!m_pPropertySheet || !m_pPropertySheet->m_hWnd) return FALSE;
    // Only keys: a mouse message (the control's TranslateAccelerator passes those too) changes nothing.
    if (pMsg->message != WM_KEYDOWN && pMsg->message != WM_SYSKEYDOWN) return FALSE;
    // This comes before the Tab handling, because Ctrl+Tab also arrives as VK_TAB and would
    // otherwise move the focus.
    if (page_switch(pMsg)) return m_pPropertySheet->PreTranslateSheetKeys(pMsg);
    const WPARAM key = pMsg->wParam;
    const bool tab = key == VK_TAB;
    const bool arrow = key == VK_UP || key == VK_DOWN || key == VK_LEFT || key == VK_RIGHT;
    HWND focus = ::GetFocus();
    if (arrow && focus && (::SendMessage(focus, WM_GETDLGCODE, key, reinterpret_cast<LPARAM>(pMsg)) & DLGC_WANTARROWS))
        return FALSE;  // the focused control takes its arrows
    if (tab || arrow) {
        const bool shift = pressed(VK_SHIFT);
        const bool backward = (tab && shift) || key == VK_UP || key == VK_LEFT;
        HWND first = nullptr, last = nullptr;
        TabEnds(&first, &last);
        if (tab && focus == m_hWnd && first) {
            // The focus on the control's own window (a click on it, or on its node in a console):
            // Tab enters the sheet at its first stop, Shift+Tab at its last.
            ::SetFocus(backward ? last : first);
            return TRUE;
        }
        const bool at_end = first && ((!backward && focus == last) || (backward && focus == first));
        if (at_end) {
            HWND container = ::GetParent(m_hWnd);
            // Finds the container's stop beyond this control. If there is none, or the search
            // comes back to the control itself, the key goes to the sheet below.
            HWND next = container ? ::GetNextDlgTabItem(container, m_hWnd, backward) : nullptr;
            if (next && next != m_hWnd) {
                strip_default_buttons(m_pPropertySheet->m_hWnd, first);
                return FALSE;  // the container moves the focus on
            }
        }
    }
    return m_pPropertySheet->PreTranslateSheetKeys(pMsg);
}

void CKdxOleControl::OnSetFocus(CWnd* pOldWnd) {
    COleControl::OnSetFocus(pOldWnd);
    if (!m_pPropertySheet || !m_pPropertySheet->m_hWnd) return;
    HWND first = nullptr, last = nullptr;
    TabEnds(&first, &last);
    const bool shift = pressed(VK_SHIFT), tab = pressed(VK_TAB);
    const bool backward = (shift && tab) || pressed(VK_UP) || pressed(VK_LEFT);
    const bool forward = !backward && (tab || pressed(VK_DOWN) || pressed(VK_RIGHT));
    // The keys still held tell from which side the focus came: Shift+Tab, Up or Left enter at the
    // last stop, Tab, Down or Right at the first. After a mouse click the target is the window
    // that has the focus, and the IsChild test leaves it alone unless it lies in the sheet.
    HWND target = backward ? last : forward ? first : ::GetFocus();
    if (target && ::IsChild(m_pPropertySheet->m_hWnd, target)) ::SetFocus(target);
}
