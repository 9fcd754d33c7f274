// Views: the windows that show a document inside a frame (its pane, or a splitter's).
//
// Decisions:
// - A view joins the document of its creation context in WM_CREATE and leaves it in WM_DESTROY
//   (which may close the document: afx/document.h). It deletes itself in PostNcDestroy.
// - A button press in a view makes it the active view of its frame (no WM_MOUSEACTIVATE here).
// - CScrollView scrolls in MM_TEXT only, over the window's own scroll bars (ui/scrollbar.h): a bar
//   shows only while the total size exceeds the client area in its direction. The default page is
//   a tenth of the total size and the default line a tenth of the page, as the class library has
//   them.
// - CCtrlView's window is the control itself (the class given to the constructor); the control's
//   notifications reach the view by reflection (ON_NOTIFY_REFLECT), its painting is the control's.
//   CTreeView and CListView answer GetTreeCtrl / GetListCtrl with a wrapper object of their own
//   that holds the view's handle without being in the handle map (the view stays the window's one
//   object), so the control wrapper's functions work on the view's window.
// - A view created as a control parent (WS_EX_CONTROLPARENT: a view that holds controls of its own,
//   such as one that hosts an ActiveX control) takes the dialog keys as the class library's form
//   view does: a key of the view or of a window inside it goes first to the parent frames (their
//   accelerators, F6), then through IsDialogMessage of the view, so Tab and Shift+Tab move through
//   the view's tab stops and wrap inside it (the focus on the view itself: Tab enters its first
//   stop, Shift+Tab its last). Tab never leaves a view for another pane or a control bar: the
//   frame moves between panes on F6 only. Any other view leaves its keys to its window.
#pragma once

#include "afx/controls.h"
#include "afx/layout.h"
#include "afx/wnd.h"

class CDocument;
class CFrameWnd;

class CView : public CWnd {
    DECLARE_DYNAMIC(CView)
public:
    CView();
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }

    virtual void OnDraw(CDC* pDC) = 0;
    virtual void OnInitialUpdate();  // OnUpdate(NULL, 0, NULL)
    virtual void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint);  // repaints
    virtual void OnActivateView(BOOL bActivate, CView* pActivateView, CView* pDeactiveView);
    virtual void OnActivateFrame(UINT nState, CFrameWnd* pFrameWnd);

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    // The view, then its document (which goes on to the document's template).
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;
    // The dialog keys of a control-parent view (see the decisions above); FALSE for any other.
    BOOL PreTranslateMessage(MSG* pMsg) override;

    int OnCreate(LPCREATESTRUCT lpcs);
    void OnDestroy();
    void OnPaint();
    LRESULT OnInitialUpdateMessage(WPARAM, LPARAM);

    CDocument* m_pDocument;

    friend class CDocument;

protected:
    DECLARE_MESSAGE_MAP()
};

class CScrollView : public CView {
    DECLARE_DYNAMIC(CScrollView)
public:
    CScrollView();
    ~CScrollView() override;

    static const SIZE sizeDefault;  // {0, 0}: the default page or line

    void SetScrollSizes(int nMapMode, SIZE sizeTotal, const SIZE& sizePage = sizeDefault,
                        const SIZE& sizeLine = sizeDefault);
    CPoint GetScrollPosition() const;
    void ScrollToPosition(POINT pt);
    CSize GetTotalSize() const { return m_totalLog; }
    void GetDeviceScrollSizes(int& nMapMode, SIZE& sizeTotal, SIZE& sizePage, SIZE& sizeLine) const;

    void OnPrepareDC(CDC* pDC);
    void OnSize(UINT nType, int cx, int cy);
    void OnHScroll(UINT nSBCode, UINT nPos, CWnd* pScrollBar);
    void OnVScroll(UINT nSBCode, UINT nPos, CWnd* pScrollBar);
    void OnPaint();

protected:
    // The bars again for the current client size.
    void UpdateBars();
    void ScrollBy(int nBar, int delta);

    int m_nMapMode;
    CSize m_totalLog;
    CSize m_pageDev;
    CSize m_lineDev;
    CSize m_pageSet;  // as given (0: the default, computed from the total)
    CSize m_lineSet;
    BOOL m_bInsideUpdate;

    DECLARE_MESSAGE_MAP()
};

class CCtrlView : public CView {
    DECLARE_DYNAMIC(CCtrlView)
public:
    CCtrlView(LPCSTR lpszClass, DWORD dwStyle);
    ~CCtrlView() override;

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void OnDraw(CDC* pDC) override;  // the control paints itself
    void OnPaint();

    CString m_strClass;
    DWORD m_dwDefaultStyle;

protected:
    DECLARE_MESSAGE_MAP()
};

class CTreeView : public CCtrlView {
    DECLARE_DYNCREATE(CTreeView)
public:
    CTreeView();
    ~CTreeView() override;
    CTreeCtrl& GetTreeCtrl() const;

private:
    mutable CTreeCtrl m_ctrl;  // the wrapper over this window (not in the handle map)
};

class CListView : public CCtrlView {
    DECLARE_DYNCREATE(CListView)
public:
    CListView();
    ~CListView() override;
    CListCtrl& GetListCtrl() const;

private:
    mutable CListCtrl m_ctrl;
};

// void OnHScroll(UINT nSBCode, UINT nPos, CWnd* pScrollBar), OnVScroll likewise
#define ON_WM_HSCROLL()                                                                          \
    RWD_ON_WM(WM_HSCROLL, pThis->OnHScroll(LOWORD(call.wParam), HIWORD(call.wParam),              \
                                           CWnd::FromHandle(reinterpret_cast<HWND>(call.lParam))); return TRUE;)
#define ON_WM_VSCROLL()                                                                          \
    RWD_ON_WM(WM_VSCROLL, pThis->OnVScroll(LOWORD(call.wParam), HIWORD(call.wParam),              \
                                           CWnd::FromHandle(reinterpret_cast<HWND>(call.lParam))); return TRUE;)
