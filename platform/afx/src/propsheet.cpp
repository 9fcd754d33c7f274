// CPropertySheet and CPropertyPage over the window system's property sheets: page handles made
// from the page objects, the sheet and page windows attached through the creation observer, the
// PSN_ notifications turned into the pages' virtual calls.
#include "afx/propsheet.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "afx/module_state.h"
#include "afx/thread.h"
#include "base/resource.h"
#include "handle_map.h"
#include "module_internal.h"

// Runs Win32 property sheets for C++ sheet and page objects. AddPage collects plain page pointers;
// Create and DoModal both go through MakeSheet, which turns the pointers into page handles and
// calls PropertySheet. Before a page window is made, the system calls page_callback, which marks
// the page object as the next one to be attached, and the sheet's WindowProc puts the earlier mark
// back once its message is done. These marks are thread-local, so they hold just for the thread
// that runs the sheet. The sheet does not delete its pages; whichever object is destroyed first
// clears the link held by the other.
IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
    ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
END_MESSAGE_MAP()

// The page callback reaches into the page objects.
struct PropertyPageAccess {
    static LPFNPSPCALLBACKA& caller_callback(CPropertyPage* p) { return p->m_pfnCallerCallback; }
    static BOOL& first_set_active(CPropertyPage* p) { return p->m_bFirstSetActive; }
    static const CString& caption(CPropertyPage* p) { return p->m_strCaption; }
};

struct PropertySheetAccess {
    static DWORD style(CPropertySheet* s) { return s->m_dwCreateStyle; }
    static DWORD ex_style(CPropertySheet* s) { return s->m_dwCreateExStyle; }
    static PFNPROPSHEETCALLBACK caller_callback(CPropertySheet* s) { return s->m_pfnCallerCallback; }
};

namespace {

// Page objects alive (a page deleted while its sheet lives must never be made again).
struct LivePages {
    // Guards the set, since page objects may be built and destroyed on different threads.
    std::mutex lock;
    std::set<const CPropertyPage*> pages;
};

// The set is allocated once and not freed, so a page with static lifetime can still unregister
// itself while the process shuts down.
LivePages& live_pages() {
    static LivePages* p = new LivePages;
    return *p;
}

// Compares the address without dereferencing it, so it may be asked about an object that has been
// destroyed.
bool page_alive(const CPropertyPage* p) {
    std::lock_guard<std::mutex> g(live_pages().lock);
    return live_pages().pages.count(p) != 0;
}

// The page whose window the sheet is about to make (attached by the creation observer), and the
// object that was waiting to be attached before it.
thread_local CPropertyPage* t_pending_page = nullptr;
thread_local CWnd* t_outer_being_created = nullptr;
// The sheet whose window PropertySheet is making on this thread.
thread_local CPropertySheet* t_sheet_creating = nullptr;

// The system calls this for a page handle's whole life, with the object's address in lParam. For
// PSPCB_CREATE, returning 0 stops the page window from being made; for the other messages the
// result is ignored. Release calls can arrive after the object is gone, so the liveness check must
// come before any access to the page.
UINT CALLBACK page_callback(HWND hWnd, UINT uMsg, PROPSHEETPAGEA* ppsp) {
    auto* page = reinterpret_cast<CPropertyPage*>(ppsp->lParam);
    if (!page_alive(page)) return uMsg == PSPCB_CREATE ? 0 : 1;  // never make a window for a gone object
    UINT result = 1;
    // The callback the page's own m_psp asked for runs first, and its 0 for PSPCB_CREATE also
    // refuses the window.
    if (LPFNPSPCALLBACKA caller = PropertyPageAccess::caller_callback(page)) result = caller(hWnd, uMsg, ppsp);
    if (uMsg != PSPCB_CREATE) return result;
    if (!result || page->m_hWnd) return 0;  // refused, or the object already has a window
    // The same object can get a second window, for instance when its sheet is shown again.
    // OnInitDialog then fills the controls anew, so the next activation has to skip the exchange
    // once more.
    PropertyPageAccess::first_set_active(page) = TRUE;
    // If a page is still pending, window_being_created() may return that page, so the outer object
    // saved earlier must not be overwritten.
    if (!t_pending_page) t_outer_being_created = rwd::afx::window_being_created();
    t_pending_page = page;
    rwd::afx::set_window_being_created(page);
    return 1;
}

// Finds its sheet through t_sheet_creating, as the call carries no object pointer. A modal sheet
// stays findable for its whole run, because PropertySheet returns only when it closes; for a
// modeless one this ends with creation.
int CALLBACK sheet_callback(HWND hWnd, UINT uMsg, LPARAM lParam) {
    CPropertySheet* sheet = t_sheet_creating;
    if (!sheet) return 0;
    // DoModal stores -1 as the style, which leaves the system's own template untouched. Create's
    // styles replace the template's before the window exists, and of the old style just DS_3DLOOK
    // survives.
    if (uMsg == PSCB_PRECREATE && lParam && PropertySheetAccess::style(sheet) != static_cast<DWORD>(-1)) {
        auto* d = reinterpret_cast<rwd::base::DialogData*>(lParam);
        d->style = PropertySheetAccess::style(sheet) | (d->style & static_cast<DWORD>(DS_3DLOOK));
        d->ex_style = PropertySheetAccess::ex_style(sheet);
    }
    if (PFNPROPSHEETCALLBACK caller = PropertySheetAccess::caller_callback(sheet)) return caller(hWnd, uMsg, lParam);
    return 0;
}

// Works on a copy, so the page's m_psp keeps the caller's settings and a later sheet can start
// from them again. Returns null if the system cannot make the handle.
HPROPSHEETPAGE make_page_handle(CPropertyPage* page) {
    PROPSHEETPAGE psp = page->m_psp;
    psp.dwSize = sizeof(psp);
    // With PSP_DLGINDIRECT the structure carries a template in memory, in the same union as
    // pszTemplate, so the name must not be written over it.
    if (!(psp.dwFlags & PSP_DLGINDIRECT)) {
        psp.hInstance = page->m_hTemplateInstance;
        psp.pszTemplate = page->m_lpszTemplateName;
    }
    LPFNPSPCALLBACKA& caller = PropertyPageAccess::caller_callback(page);
    // The caller's callback is set aside for page_callback to chain to. Comparing with
    // page_callback itself prevents endless recursion if m_psp already holds it.
    caller = (psp.dwFlags & PSP_USECALLBACK) && psp.pfnCallback != page_callback ? psp.pfnCallback : nullptr;
    psp.dwFlags |= PSP_USECALLBACK;
    psp.pfnCallback = page_callback;
    psp.pfnDlgProc = AfxDlgProc;
    psp.lParam = reinterpret_cast<LPARAM>(page);
    const CString& caption = PropertyPageAccess::caption(page);
    // A title set directly in m_psp wins over the caption loaded from resources; with neither, the
    // dialog template's own title is used.
    if (!(psp.dwFlags & PSP_USETITLE) && !caption.IsEmpty()) {
        psp.dwFlags |= PSP_USETITLE;
        psp.pszTitle = caption;
    }
    return CreatePropertySheetPage(&psp);
}

// Puts back what was waiting to be attached once a page window was made (or could not be).
void settle_pending_page() {
    // Does nothing when no page is pending, so it can run after every sheet message. The pending
    // page is cleared first, and the saved outer object is dropped once it is back in place.
    if (!t_pending_page) return;
    t_pending_page = nullptr;
    rwd::afx::set_window_being_created(t_outer_being_created);
    t_outer_being_created = nullptr;
}

bool is_key_message(const MSG* m) { return m->message >= WM_KEYFIRST && m->message <= WM_KEYLAST; }

}  // namespace

// ---- CPropertyPage ----

CPropertyPage::CPropertyPage() : CDialog() { CommonConstruct(0); }

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption) : CDialog(nIDTemplate) { CommonConstruct(nIDCaption); }

CPropertyPage::CPropertyPage(LPCSTR lpszTemplateName, UINT nIDCaption) : CDialog(lpszTemplateName) {
    CommonConstruct(nIDCaption);
}

// Shared by the constructors and run after CDialog's, which has already set the template name and
// instance copied here. An nIDCaption of 0 means no caption.
void CPropertyPage::CommonConstruct(UINT nIDCaption) {
    std::memset(&m_psp, 0, sizeof(m_psp));
    m_psp.dwSize = sizeof(m_psp);
    m_psp.hInstance = m_hTemplateInstance;
    m_psp.pszTemplate = m_lpszTemplateName;
    m_pSheet = nullptr;
    m_bFirstSetActive = TRUE;
    m_pfnCallerCallback = nullptr;
    if (nIDCaption) m_strCaption.LoadString(nIDCaption);
    std::lock_guard<std::mutex> g(live_pages().lock);
    live_pages().pages.insert(this);
}

// Unregisters before anything else, so a callback arriving during the rest of the destruction
// finds the page gone.
CPropertyPage::~CPropertyPage() {
    {
        std::lock_guard<std::mutex> g(live_pages().lock);
        live_pages().pages.erase(this);
    }
    if (m_pSheet) {
        auto& pages = m_pSheet->m_pages;
        // The slot becomes null instead of being erased: the sheet window still has its tab, and
        // erasing would shift the later indexes away from the window's. MakeSheet drops such slots
        // before it builds a new window.
        std::replace(pages.begin(), pages.end(), this, static_cast<CPropertyPage*>(nullptr));
        m_pSheet = nullptr;
    }
    // CWnd's destructor destroys a page window still attached.
}

// Later activations reload the controls from the member variables. Returning FALSE refuses the
// activation.
BOOL CPropertyPage::OnSetActive() {
    if (m_bFirstSetActive) {
        m_bFirstSetActive = FALSE;  // OnInitDialog exchanged already
        return TRUE;
    }
    return UpdateData(FALSE);
}

// Copies the controls into the members. If validation fails, the FALSE keeps the user on this
// page.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

// Needs no exchange of its own: the sheet sends PSN_KILLACTIVE to the active page before
// PSN_APPLY, so the members are already up to date.
BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}

void CPropertyPage::OnReset() { OnCancel(); }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}

// Reports to the sheet window, the parent of the page window, which enables Apply while a page is
// marked as changed. Does nothing before the page has a window.
void CPropertyPage::SetModified(BOOL bChanged) {
    if (!m_hWnd) return;
    if (HWND sheet = ::GetParent(m_hWnd))
        ::SendMessage(sheet, bChanged ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

void CPropertyPage::CancelToClose() {
    if (!m_hWnd) return;
    if (HWND sheet = ::GetParent(m_hWnd)) ::SendMessage(sheet, PSM_CANCELTOCLOSE, 0, 0);
}

// Turns the BOOL answers of the virtual methods into the values the sheet expects, whose sense
// differs by code. OnKillActive returning TRUE becomes FALSE (may leave), while OnSetActive
// returning FALSE becomes -1 (skip this page).
BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    // The sheet's codes count just when its own window sent them; notifications from the page's
    // controls go on to CDialog.
    if (hdr && m_hWnd && hdr->hwndFrom == ::GetParent(m_hWnd)) {
        switch (hdr->code) {
            case PSN_SETACTIVE: *pResult = OnSetActive() ? 0 : -1; return TRUE;
            case PSN_KILLACTIVE: *pResult = OnKillActive() ? FALSE : TRUE; return TRUE;
            case PSN_APPLY: *pResult = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE; return TRUE;
            case PSN_RESET: OnReset(); *pResult = 0; return TRUE;
            case PSN_QUERYCANCEL: *pResult = OnQueryCancel() ? FALSE : TRUE; return TRUE;
            default: break;  // PSN_HELP and the rest go through the map
        }
    }
    return CDialog::OnNotify(wParam, lParam, pResult);
}

BOOL CPropertyPage::PreTranslateMessage(MSG*) { return FALSE; }  // the sheet takes its pages' keys

// ---- CPropertySheet ----

CPropertySheet::CPropertySheet() { CommonConstruct(nullptr, 0); }

CPropertySheet::CPropertySheet(UINT nIDCaption, CWnd* pParentWnd, UINT iSelectPage) {
    CommonConstruct(pParentWnd, iSelectPage);
    if (nIDCaption) m_strCaption.LoadString(nIDCaption);
    // pszCaption points into m_strCaption's buffer, so it has to be set after the string is
    // loaded.
    m_psh.pszCaption = m_strCaption;
}

CPropertySheet::CPropertySheet(LPCSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage) {
    CommonConstruct(pParentWnd, iSelectPage);
    m_strCaption = pszCaption ? pszCaption : "";
    m_psh.pszCaption = m_strCaption;
}

void CPropertySheet::CommonConstruct(CWnd* pParentWnd, UINT iSelectPage) {
    std::memset(&m_psh, 0, sizeof(m_psh));
    m_psh.dwSize = sizeof(m_psh);
    m_psh.dwFlags = PSH_DEFAULT;
    m_psh.hInstance = AfxGetResourceHandle();
    m_psh.nStartPage = iSelectPage;
    m_bModeless = FALSE;
    m_pParentWnd = pParentWnd;
}

// Unlinks the surviving pages, whose destructors would otherwise reach into the m_pages of a
// destroyed sheet.
CPropertySheet::~CPropertySheet() {
    for (CPropertyPage* p : m_pages)
        if (p) p->m_pSheet = nullptr;
    m_tabWrapper.m_hWnd = nullptr;  // a view of the sheet's tab control, never its owner
    // CWnd's destructor destroys a sheet window still attached (its pages' windows with it).
}

// Builds the window for both Create and DoModal. The modal call returns PropertySheet's result, or
// -1 on failure; the modeless call returns the window handle, or 0. The last error is carried
// across the cleanup calls, which may change it.
INT_PTR CPropertySheet::MakeSheet(bool modeless, HWND hParent) {
    const INT_PTR failed = modeless ? 0 : -1;
    if (m_hWnd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return failed;
    }
    // Removes the slots of destroyed pages, so list indexes and the new window's tab indexes start
    // out equal.
    m_pages.erase(std::remove(m_pages.begin(), m_pages.end(), nullptr), m_pages.end());
    std::vector<HPROPSHEETPAGE> handles;
    for (CPropertyPage* p : m_pages) {
        HPROPSHEETPAGE h = make_page_handle(p);
        if (!h) {
            const DWORD error = GetLastError();
            // Handles not yet given to a sheet still belong to this code and must be freed here.
            // Once PropertySheet takes them, the sheet frees them.
            for (HPROPSHEETPAGE made : handles) DestroyPropertySheetPage(made);
            SetLastError(error);
            return failed;
        }
        handles.push_back(h);
    }
    PROPSHEETHEADER psh = m_psh;
    psh.dwSize = sizeof(psh);
    // phpage shares a union with ppsp, and PSH_PROPSHEETPAGE would make the system read the handle
    // array as page structures. The modeless flag follows the argument, not what m_psh holds.
    psh.dwFlags &= ~static_cast<DWORD>(PSH_PROPSHEETPAGE | PSH_MODELESS);
    if (modeless) psh.dwFlags |= PSH_MODELESS;
    m_pfnCallerCallback =
        (m_psh.dwFlags & PSH_USECALLBACK) && m_psh.pfnCallback != sheet_callback ? m_psh.pfnCallback : nullptr;
    psh.dwFlags |= PSH_USECALLBACK;
    psh.pfnCallback = sheet_callback;
    psh.hwndParent = hParent;
    psh.nPages = static_cast<UINT>(handles.size());
    psh.phpage = handles.data();
    for (CPropertyPage* p : m_pages) p->m_pSheet = this;

    // The previous values are kept because sheets can nest: a page of a modal sheet may open
    // another sheet before PropertySheet returns here.
    CPropertySheet* outer_sheet = t_sheet_creating;
    t_sheet_creating = this;
    CWnd* outer = rwd::afx::window_being_created();
    rwd::afx::set_window_being_created(this);
    const INT_PTR result = PropertySheet(&psh);
    const DWORD error = GetLastError();
    rwd::afx::set_window_being_created(outer == this ? nullptr : outer);
    t_sheet_creating = outer_sheet;
    // Success requires that the window returned is the one attached to this object. This also
    // rejects a result of 0 or -1, and a handle to a window that no longer exists is let go.
    if (modeless && (!result || reinterpret_cast<HWND>(result) != m_hWnd)) {
        if (m_hWnd && !IsWindow(m_hWnd)) Detach();
        SetLastError(error);
        return 0;
    }
    SetLastError(error);
    return result;
}

// Without a parent argument it uses the constructor's parent, then the main window. Passing -1 as
// dwStyle keeps the template's styles, as DoModal does.
BOOL CPropertySheet::Create(CWnd* pParentWnd, DWORD dwStyle, DWORD dwExStyle) {
    m_bModeless = TRUE;
    m_dwCreateStyle = dwStyle;
    m_dwCreateExStyle = dwExStyle;
    if (!pParentWnd) pParentWnd = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    HWND hParent = pParentWnd->GetSafeHwnd();
    return MakeSheet(true, hParent) != 0;
}

INT_PTR CPropertySheet::DoModal() {
    m_bModeless = FALSE;
    m_dwCreateStyle = static_cast<DWORD>(-1);
    m_dwCreateExStyle = 0;
    // The owner: the parent's top-level window, else the main window (of this thread).
    HWND hOwner = nullptr;
    if (m_pParentWnd && m_pParentWnd->m_hWnd) hOwner = GetAncestor(m_pParentWnd->m_hWnd, GA_ROOT);
    else if (CWnd* pMain = AfxGetMainWnd()) hOwner = pMain->m_hWnd;
    // An owner on another thread would tie the two threads' input together while the modal loop
    // disables it, so such a window, or a dead one, is replaced by none.
    if (hOwner && (!IsWindow(hOwner) || GetWindowThreadProcessId(hOwner, nullptr) != GetCurrentThreadId()))
        hOwner = nullptr;
    return MakeSheet(false, hOwner);
}

// Ignores a null page and one that already belongs to a sheet. Before the window exists, adding
// just extends the list; afterwards the window must accept the page too.
void CPropertySheet::AddPage(CPropertyPage* pPage) {
    if (!pPage || pPage->m_pSheet || GetPageIndex(pPage) >= 0) return;
    if (!m_hWnd) {
        m_pages.push_back(pPage);
        pPage->m_pSheet = this;
        return;
    }
    HPROPSHEETPAGE h = make_page_handle(pPage);
    if (!h) return;
    // Listed before the message is sent, so code run by PSM_ADDPAGE already sees the page in the
    // sheet.
    m_pages.push_back(pPage);
    pPage->m_pSheet = this;
    if (!SendMessage(PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(h))) {
        // Refused (the sheet is full): the page is not in it.
        DestroyPropertySheetPage(h);
        // Looked up again, since the list may have changed while the message was handled.
        auto it = std::find(m_pages.begin(), m_pages.end(), pPage);
        if (it != m_pages.end()) m_pages.erase(it);
        pPage->m_pSheet = nullptr;
    }
}

void CPropertySheet::RemovePage(CPropertyPage* pPage) {
    const int i = pPage ? GetPageIndex(pPage) : -1;
    if (i >= 0) RemovePage(i);
}

// Relies on list and tab indexes matching, because nPage is sent to the window unchanged. The page
// object itself is not deleted.
void CPropertySheet::RemovePage(int nPage) {
    if (nPage < 0 || nPage >= GetPageCount()) return;
    CPropertyPage* p = m_pages[static_cast<size_t>(nPage)];
    // Out of the list first: the page the sheet activates next sees the sheet as it will be.
    m_pages.erase(m_pages.begin() + nPage);
    if (p) p->m_pSheet = nullptr;
    if (m_hWnd) SendMessage(PSM_REMOVEPAGE, static_cast<WPARAM>(nPage), 0);
}

CPropertyPage* CPropertySheet::GetPage(int nPage) const {
    if (nPage < 0 || nPage >= GetPageCount()) return nullptr;
    return m_pages[static_cast<size_t>(nPage)];
}

int CPropertySheet::GetPageIndex(CPropertyPage* pPage) const {
    if (!pPage) return -1;
    auto it = std::find(m_pages.begin(), m_pages.end(), pPage);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

// Before the window exists the answer is the start page, or -1 if there is no such page.
// Afterwards the current page's window is matched against the listed pages, skipping null slots.
int CPropertySheet::GetActiveIndex() const {
    if (!m_hWnd) return static_cast<int>(m_psh.nStartPage) < GetPageCount() ? static_cast<int>(m_psh.nStartPage) : -1;
    HWND page = reinterpret_cast<HWND>(SendMessage(PSM_GETCURRENTPAGEHWND));
    if (!page) return -1;
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i] && m_pages[i]->m_hWnd == page) return static_cast<int>(i);
    return -1;
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(GetActiveIndex()); }

// Without a window the choice is stored as the start page for MakeSheet. With one, the result is
// FALSE if the sheet does not switch, for instance when the current page's OnKillActive refuses.
BOOL CPropertySheet::SetActivePage(int nPage) {
    if (nPage < 0 || nPage >= GetPageCount()) return FALSE;
    if (!m_hWnd) {
        m_psh.nStartPage = static_cast<UINT>(nPage);
        return TRUE;
    }
    return SendMessage(PSM_SETCURSEL, static_cast<WPARAM>(nPage), 0) != 0;
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* pPage) {
    const int i = GetPageIndex(pPage);
    return i >= 0 && SetActivePage(i);
}

// Returns the same member object on each call with its handle refreshed, so the caller must not
// delete it. Null without a sheet window.
CTabCtrl* CPropertySheet::GetTabControl() const {
    HWND tab = m_hWnd ? reinterpret_cast<HWND>(SendMessage(PSM_GETTABCONTROL)) : nullptr;
    if (!tab) return nullptr;
    m_tabWrapper.m_hWnd = tab;
    return &m_tabWrapper;
}

void CPropertySheet::SetTitle(LPCSTR lpszText, UINT nStyle) {
    if (m_hWnd) {
        SendMessage(PSM_SETTITLE, nStyle, reinterpret_cast<LPARAM>(lpszText));
        return;
    }
    m_strCaption = lpszText ? lpszText : "";
    // Assigning the string may move its buffer, so the pointer in the header has to be taken
    // again.
    m_psh.pszCaption = m_strCaption;
    m_psh.dwFlags = (m_psh.dwFlags & ~static_cast<DWORD>(PSH_PROPTITLE)) | (nStyle & PSH_PROPTITLE);
}

LRESULT CPropertySheet::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

// The default handling must come first, because the tab control's final position is measured
// below. A modal sheet keeps its buttons and size.
BOOL CPropertySheet::OnInitDialog() {
    const BOOL result = static_cast<BOOL>(Default());  // the sheet lays itself out, the start page is made
    if (!m_bModeless || !m_hWnd) return result;
    for (int id : {IDOK, IDCANCEL, IDC_PS_APPLYNOW, IDHELP})
        if (HWND b = ::GetDlgItem(m_hWnd, id)) ::ShowWindow(b, SW_HIDE);
    // Shrink by the button row: the margin below the tab control becomes the one above it.
    HWND tab = ::GetDlgItem(m_hWnd, IDC_PS_TABCONTROL);
    if (!tab) return result;
    RECT tr, client, wr;
    ::GetWindowRect(tab, &tr);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(&tr), 2);
    ::GetClientRect(m_hWnd, &client);
    ::GetWindowRect(m_hWnd, &wr);
    // In client coordinates tr.top is the margin above the tabs and client.bottom - tr.bottom the
    // space below. With a client height of 300 and tabs from 7 to 260, shrink is 300 - 267 = 33,
    // which leaves 7 below.
    const int shrink = client.bottom - (tr.bottom + tr.top);
    if (shrink > 0)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, wr.right - wr.left, wr.bottom - wr.top - shrink,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return result;
}

// Offers keys aimed at the sheet or a window inside it to the sheet's own dialog handling, such as
// Tab or Ctrl+Tab. TRUE means the key was used and must not be dispatched again.
BOOL CPropertySheet::PreTranslateMessage(MSG* pMsg) {
    if (!m_hWnd || !is_key_message(pMsg)) return FALSE;
    if (pMsg->hwnd != m_hWnd && !::IsChild(m_hWnd, pMsg->hwnd)) return FALSE;
    if (!rwd::afx::is_dialog_key(pMsg, true)) return FALSE;
    return SendMessage(PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(pMsg)) != 0;
}

// Page windows are made while the sheet handles a message, so the pending mark is settled when
// that handling ends, by return or by exception. The destructor touches thread-local state alone,
// so it does not depend on the sheet object still existing.
LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    struct Settle {
        ~Settle() { settle_pending_page(); }
    } settle;
    return CWnd::WindowProc(message, wParam, lParam);
}
