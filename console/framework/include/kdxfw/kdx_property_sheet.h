// CKdxPropertySheet and CKdxPropertyPage: the class library's property sheet as a panel inside a
// control. No OK and Cancel; Apply applies only the pages that were filled and changed; a page reads
// its data only when it is first shown (again after a refresh, at once or after a delay); a question
// before unapplied changes are lost; help per page; a layout that follows the control's size.
#pragma once

#include "afx/afx.h"
#include "afx/propsheet.h"

class CKdxOleControl;

class CKdxPropertySheet : public CPropertySheet {
    DECLARE_DYNAMIC(CKdxPropertySheet)
public:
    // flags: 0, or PSH_NOAPPLYNOW (0x80) for a control with nothing to apply; PSH_HASHELP is added.
    explicit CKdxPropertySheet(DWORD dwFlags = 0);
    ~CKdxPropertySheet() override;

    // A child of the control: WS_CHILD | WS_VISIBLE | WS_DLGFRAME, modeless.
    virtual BOOL Create(CWnd* pParentWnd);
    // Marks the pages not filled (a modified page keeps its edits) and refreshes the active page now
    // (delay <= 0) or after the delay (timer 1136 on that page).
    void Refresh(long lDelay);
    // When a page holds unapplied edits, asks (Yes/No) whether to apply them; Yes sends Apply.
    void CheckIfNeedApplyChanges();

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    BOOL OnInitDialog() override;
    // Inside a control: FALSE (the control runs the sheet's dialog keys after its own leaving test,
    // through PreTranslateSheetKeys). Tab, arrows, Enter, Esc and Ctrl+PageUp/PageDown over the sheet.
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL PreTranslateSheetKeys(MSG* pMsg);
    // Handlers run in the module state the sheet was made in.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    CKdxOleControl* m_pControl = nullptr;
    bool m_bClosing = false;
    RECT m_rcLastClient{0, 0, 0, 0};
    RECT m_rcTabMargins{0, 0, 0, 0};
    RECT m_rcPageMargins{0, 0, 0, 0};
    int m_cxApplyOffset = 0;  // 0 until OnInitDialog ran
    int m_cyApplyOffset = 0;

protected:
    void OnSize(UINT nType, int cx, int cy);
    void OnContextMenu(CWnd* pWnd, CPoint pos);
    // F1 on the sheet's own controls: help for the active page.
    BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnDestroy();
    LRESULT OnWmUserResizepage(WPARAM wParam, LPARAM lParam);
    void OnApplyNow();
    DECLARE_MESSAGE_MAP()

private:
    void MeasurePageMargins(HWND page, const RECT& client);
    // The button the bottom-right offsets are measured from: Apply, else Help (a sheet without Apply).
    HWND OffsetButton() const;
    friend class CKdxPropertyPage;

public:
    bool m_bAsked = false;  // the question was asked for the current set of changes
};

class CKdxPropertyPage : public CPropertyPage {
    DECLARE_DYNCREATE(CKdxPropertyPage)
public:
    CKdxPropertyPage();
    explicit CKdxPropertyPage(UINT nIDTemplate);
    ~CKdxPropertyPage() override;

    BOOL OnSetActive() override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Fills the page (empty here).
    virtual void InitPage();
    // Fills the page once: nothing when it is filled or the control is not initialised.
    virtual void Refresh();
    // Marks the page modified (Apply enabled) or not; for the derived pages' change handlers.
    void SetPageModified(bool bModified = true);
    // The page objects (of every kind) alive in this process (for tests; also exported by name as
    // extern "C" long KdxLivePropertyPages()).
    static long LivePages();

    CKdxOleControl* m_pControl = nullptr;
    bool m_bInitialized = false;  // filled since the last refresh request
    bool m_bModified = false;     // holds edits not applied
    CString m_strTitle;
    UINT_PTR m_nRefreshTimer = 0;
    // A re-read after Apply is due (its timer runs while the page is active): an edit before it cancels it.
    bool m_bRereadPending = false;
    DWORD m_nHelpContext = 0;

protected:
    // Uses m_strTitle as the tab caption.
    void UseTitle();
    void OnLButtonDown(UINT nFlags, CPoint point);
    BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    void OnTimer(UINT_PTR nIDEvent);
    void OnDestroy();
    void OpenHelp();
    DECLARE_MESSAGE_MAP()
};
