// Property sheets of the class library: CPropertySheet (a window object over the window system's
// sheet, ui/prsht.h) and CPropertyPage (a dialog object per page, made the first time its tab is
// selected).
//
// Decisions:
// - The sheet and every page window have their objects attached before their first message (the
//   creation observer): a page is attached from the page callback the sheet calls just before it
//   makes the page window (PSP_USECALLBACK is always set by the class library; a caller's own
//   m_psp.pfnCallback is still called, first, and its refusal of PSPCB_CREATE stands). The pages'
//   dialog procedure is the class library's and their lParam the page object.
// - Page handles are made from m_psp when the sheet window is made (Create, DoModal) or, after that,
//   by AddPage; the sheet window holds them. The sheet refers to pages by index, so m_psp may be
//   changed between sheets.
// - Create(pParent, dwStyle, dwExStyle) makes a modeless sheet; dwStyle (DWORD)-1 keeps the
//   sheet's own popup style, any other style replaces it (WS_CHILD makes a child of pParent), and
//   dwExStyle replaces the extended style (WS_EX_CONTROLPARENT is always added).
// - OnInitDialog lets the sheet lay itself out (Default) and then, when m_bModeless is set, hides
//   OK, Cancel, Apply and Help and shrinks the sheet by the button row. A derived class may clear
//   m_bModeless around its base call to keep the buttons.
// - GetTabControl answers a wrapper held by the sheet object (never in a handle map, never owning
//   the tab control), valid while the sheet object lives.
// - Keys: the sheet takes the keyboard messages of itself and its descendants (pages included)
//   through PSM_ISDIALOGMESSAGE; a page's own PreTranslateMessage answers FALSE so that Tab,
//   Enter, Esc and Ctrl+Tab reach the sheet.
// - A page deleted while its sheet lives: its window goes with it (the CWnd rule), its place in the
//   sheet stays (GetPage answers NULL there) and the sheet never makes a window for it again.
// - DoModal runs the window system's modal sheet (owner disabled meanwhile) and answers IDOK or
//   IDCANCEL, -1 when the sheet could not be made.
#pragma once

#include <vector>

#include "afx/controls.h"
#include "afx/dialog.h"
#include "ui/prsht.h"

class CPropertySheet;

class CPropertyPage : public CDialog {
    DECLARE_DYNAMIC(CPropertyPage)
public:
    CPropertyPage();
    explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);
    explicit CPropertyPage(LPCSTR lpszTemplateName, UINT nIDCaption = 0);
    ~CPropertyPage() override;

    PROPSHEETPAGE m_psp;

    // PSN_SETACTIVE: the base exchanges the members into the controls (UpdateData(FALSE)) except on
    // the page's first activation (OnInitDialog did it); FALSE keeps the page from becoming active.
    virtual BOOL OnSetActive();
    // PSN_KILLACTIVE: the base reads and checks the controls (UpdateData(TRUE)); FALSE keeps the
    // page active.
    virtual BOOL OnKillActive();
    // PSN_APPLY (Apply, or OK with the sheet closing): the base calls OnOK and answers TRUE; FALSE
    // leaves the sheet open on this page.
    virtual BOOL OnApply();
    // PSN_RESET (Cancel): the base calls OnCancel.
    virtual void OnReset();
    // PSN_QUERYCANCEL: TRUE lets the sheet be cancelled.
    virtual BOOL OnQueryCancel();
    // A page neither ends nor closes its sheet: the base OnOK and OnCancel do nothing.
    void OnOK() override;
    void OnCancel() override;

    // Marks the page changed (Apply enabled) or unchanged; nothing before the page window exists.
    void SetModified(BOOL bChanged = TRUE);
    // OK becomes Close, Cancel is disabled.
    void CancelToClose();

    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // The sheet the page is in (NULL when in none).
    CPropertySheet* m_pSheet;

protected:
    void CommonConstruct(UINT nIDCaption);
    BOOL m_bFirstSetActive;  // the next PSN_SETACTIVE is the page window's first
    CString m_strCaption;    // the tab text loaded from nIDCaption

private:
    friend class CPropertySheet;
    friend struct PropertyPageAccess;
    LPFNPSPCALLBACKA m_pfnCallerCallback;  // a callback the caller put in m_psp
};

class CPropertySheet : public CWnd {
    DECLARE_DYNAMIC(CPropertySheet)
public:
    CPropertySheet();
    explicit CPropertySheet(UINT nIDCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
    explicit CPropertySheet(LPCSTR pszCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
    ~CPropertySheet() override;

    PROPSHEETHEADER m_psh;
    // Set by Create, cleared by DoModal: whether OnInitDialog hides the buttons.
    BOOL m_bModeless;

    virtual BOOL Create(CWnd* pParentWnd = nullptr, DWORD dwStyle = static_cast<DWORD>(-1), DWORD dwExStyle = 0);
    virtual INT_PTR DoModal();

    // Before the sheet window exists only recorded; after, appended as a tab (nothing made yet
    // unless the sheet has no active page).
    void AddPage(CPropertyPage* pPage);
    // Nothing for a page not in the sheet; the page object stays the caller's.
    void RemovePage(CPropertyPage* pPage);
    void RemovePage(int nPage);

    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int nPage) const;
    int GetPageIndex(CPropertyPage* pPage) const;
    // -1 / NULL when the sheet has no active page.
    int GetActiveIndex() const;
    CPropertyPage* GetActivePage() const;
    // FALSE for an index out of range (nothing sent) or a page that refused.
    BOOL SetActivePage(int nPage);
    BOOL SetActivePage(CPropertyPage* pPage);
    CTabCtrl* GetTabControl() const;
    void SetTitle(LPCSTR lpszText, UINT nStyle = 0);

    virtual BOOL OnInitDialog();
    BOOL PreTranslateMessage(MSG* pMsg) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    CWnd* m_pParentWnd;

protected:
    void CommonConstruct(CWnd* pParentWnd, UINT iSelectPage);
    LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    friend class CPropertyPage;
    friend struct PropertySheetAccess;
    // PropertySheet over the recorded pages: the sheet window (modeless) or the modal result.
    INT_PTR MakeSheet(bool modeless, HWND hParent);
    std::vector<CPropertyPage*> m_pages;
    CString m_strCaption;
    DWORD m_dwCreateStyle = static_cast<DWORD>(-1);
    DWORD m_dwCreateExStyle = 0;
    PFNPROPSHEETCALLBACK m_pfnCallerCallback = nullptr;
    mutable CTabCtrl m_tabWrapper;
};
