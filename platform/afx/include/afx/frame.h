// CFrameWnd: the main window of a single-document application. It owns the menu, the accelerator
// table and the title, makes its view (or the splitter a derived frame makes) as the pane
// AFX_IDW_PANE_FIRST, shares its client area among its bars and that pane (afx/layout.h), routes
// commands (the active view, which goes on to its document and the document's template, then the
// frame, then the application) and updates menus through CCmdUI.
//
// Decisions:
// - LoadFrame(nIDResource): the title is string nIDResource up to its first '\n'; menu, accelerators
//   and icon of that id are each optional (a missing one is skipped; a missing string leaves the
//   title empty). All are looked up along the resource chain (AfxFindResourceHandle).
// - The menu form of CCmdUI acts on the item by position: Enable -> EnableMenuItem(MF_BYPOSITION |
//   MF_ENABLED / MF_GRAYED), SetCheck -> CheckMenuItem (2 counts as checked), SetRadio -> the radio
//   mark (MFT_RADIOCHECK and checked) of that item alone, SetText -> ModifyMenu keeping id and state.
//   m_pMenu is a CMenu* wrapping the popup for the pass.
// - The bars are found as child windows by id (AFX_IDW_TOOLBAR, AFX_IDW_STATUS_BAR): ID_VIEW_TOOLBAR
//   and ID_VIEW_STATUS_BAR show and hide the child whose id is the command's, then lay out again; their
//   update checks the item while that child is visible and disables it when there is no such child.
// - SetMessageText sends the text to the status bar child (AFX_IDW_STATUS_BAR) as WM_SETTEXT; a frame
//   without one ignores it. The fly-by prompt is the command's string up to its '\n'; closing the menu
//   puts back AFX_IDS_IDLEMESSAGE ("Ready").
// - The frame deletes itself in PostNcDestroy; closing the application's main frame closes all
//   documents first (their frames go with them).
#pragma once

#include "afx/layout.h"
#include "afx/menu.h"
#include "afx/resource_ids.h"
#include "afx/wnd.h"

class CView;
class CControlBar;
class CDocument;

// Frame styles (bits of the window style the window system leaves to the class).
#define FWS_ADDTOTITLE 0x00008000L
#define FWS_PREFIXTITLE 0x00004000L
#define FWS_SNAPTOBARS 0x00002000L

// Sent to a frame's descendants once the frame and its views exist (wParam, lParam 0).
#define WM_INITIALUPDATE 0x0364

class CFrameWnd : public CWnd {
    DECLARE_DYNCREATE(CFrameWnd)
public:
    CFrameWnd();
    ~CFrameWnd() override;

    // CW_USEDEFAULT for position and size.
    static const CRect rectDefault;

    virtual BOOL LoadFrame(UINT nIDResource, DWORD dwDefaultStyle = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd* pParentWnd = nullptr, CCreateContext* pContext = nullptr);
    // lpszMenuName: a menu resource of the resource chain (NULL or missing: no menu).
    virtual BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle = WS_OVERLAPPEDWINDOW,
                        const RECT& rect = rectDefault, CWnd* pParentWnd = nullptr, LPCSTR lpszMenuName = nullptr,
                        DWORD dwExStyle = 0, CCreateContext* pContext = nullptr);
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    // Makes the view of pContext (if it names a view class) as the pane AFX_IDW_PANE_FIRST.
    virtual BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext);
    // A view of pContext->m_pNewViewClass as child nID; NULL when it cannot be made.
    CWnd* CreateView(CCreateContext* pContext, UINT nID = AFX_IDW_PANE_FIRST);

    // Bars, then the pane (RepositionBars(0, 0xffff, AFX_IDW_PANE_FIRST)).
    virtual void RecalcLayout(BOOL bNotify = TRUE);
    // Marks the layout for the next idle pass.
    void DelayRecalcLayout(BOOL bNotify = TRUE);

    CView* GetActiveView() const { return m_pViewActive; }
    // Tells the old and the new view (OnActivateView) and gives the new one the focus.
    void SetActiveView(CView* pViewNew, BOOL bNotify = TRUE);
    virtual CDocument* GetActiveDocument();
    // Sends OnInitialUpdate to every view of the frame, makes the first view active when none is and
    // shows the frame (the application's m_nCmdShow for its main window).
    void InitialUpdateFrame(CDocument* pDoc, BOOL bMakeVisible);
    virtual void ActivateFrame(int nCmdShow = -1);

    // The keys' table: the active document's (its template's, when the application gave the template
    // one), else the frame's own.
    virtual HACCEL GetDefaultAccelerator();
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
    void PostNcDestroy() override;

    // The title: "document - frame title" with FWS_ADDTOTITLE.
    virtual void OnUpdateFrameTitle(BOOL bAddToTitle);
    void UpdateFrameTitleForDocument(LPCSTR lpszDocName);
    void SetTitle(LPCSTR lpszTitle) {
        m_strTitle = lpszTitle;
        m_nIdleFlags |= idleTitle;
    }
    CString GetTitle() const { return m_strTitle; }

    // The status bar's pane 0.
    void SetMessageText(LPCSTR lpszText);
    void SetMessageText(UINT nID);
    // The prompt of command nID (its string up to '\n'; empty when it has none).
    virtual void GetMessageString(UINT nID, CString& rMessage) const;

    // Docking is fixed at the frame's edges (no floating bars): EnableDocking says which edges take
    // bars (CBRS_ALIGN_* bits); DockControlBar puts a bar at one of them (nDockBarID
    // AFX_IDW_DOCKBAR_TOP/BOTTOM/LEFT/RIGHT, or 0 for the first edge, in that order, that both the
    // bar and the frame allow) and lays out again; a bar no edge allows stays where it is. Bars lay
    // out in the order they were made, so of two bars at one edge the later one sits inside.
    void EnableDocking(DWORD dwDockStyle);
    void DockControlBar(CControlBar* pBar, UINT nDockBarID = 0, LPCRECT lpRect = nullptr);
    // Shows or hides a bar and lays out again (at the next idle pass with bDelay).
    void ShowControlBar(CControlBar* pBar, BOOL bShow, BOOL bDelay);

    // Tips and fly-by help of the bars' tooltips (a toolbar passes its tooltip's notifications on to
    // the frame, hwndFrom the tooltip (TB_GETTOOLTIPS of one of the frame's toolbars), idFrom the command id). For a bar with
    // CBRS_TOOLTIPS, TTN_GETDISPINFO answers the part of the command's string after its first "\n"
    // (nothing when there is none), cut to szText; for a bar with CBRS_FLYBY, TTN_SHOW shows the
    // command's prompt (GetMessageString) in pane 0 and TTN_POP the idle text. Other notifications, and
    // those of bars without the style, are routed as usual.
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

    // ID_VIEW_TOOLBAR / ID_VIEW_STATUS_BAR.
    BOOL OnBarCheck(UINT nID);
    void OnUpdateControlBarMenu(CCmdUI* pCmdUI);

    // Handlers.
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnSize(UINT nType, int cx, int cy);
    void OnClose();
    void OnDestroy();
    void OnSetFocus(CWnd* pOldWnd);
    void OnInitMenuPopup(CMenu* pPopupMenu, UINT nIndex, BOOL bSysMenu);
    void OnMenuSelect(UINT nItemID, UINT nFlags, HMENU hSysMenu);
    void OnExitMenuLoop(BOOL bIsTrackPopupMenu);
    LRESULT OnIdleUpdateCmdUI(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetMessageString(WPARAM wParam, LPARAM lParam);

    HMENU m_hMenuDefault;
    HACCEL m_hAccelTable;
    BOOL m_bAutoMenuEnable;  // items without handlers are disabled when their popup opens
    UINT m_nIDHelp;          // the resource id of LoadFrame
    CString m_strTitle;

protected:
    enum IdleFlags { idleMenu = 1, idleTitle = 2, idleNotify = 4, idleLayout = 8 };
    UINT m_nIdleFlags;
    CView* m_pViewActive;
    UINT m_nIDTracking;  // the item whose prompt shows (0 none)
    BOOL m_bInRecalcLayout;
    DWORD m_dwDockStyle;  // the edges that take bars (EnableDocking)

    DECLARE_MESSAGE_MAP()
};

// Sent to a frame to show string wParam (or the text lParam when wParam is 0) in its status bar.
#define WM_SETMESSAGESTRING 0x0362
