// The frame window: creation from a resource id, its view, layout, command routing, menu updates,
// the title, the status text and closing.
#include "afx/frame.h"

#include "afx/splitter.h"

#include "afx/app.h"
#include "afx/document.h"
#include "afx/module_state.h"
#include "afx/view.h"
#include "ui/services.h"

// Implements the frame window, which holds the active view and links it to menus, accelerators,
// title and status bar. LoadFrame gathers the resources of one id and calls Create, whose window
// creation reaches OnCreate, where the view is made and the first layout runs. Commands go to the
// active view, then the frame, then the application, and menu updates use the same route. Title
// and layout work can be put off through m_nIdleFlags until OnIdleUpdateCmdUI runs. The object
// deletes itself when its window is gone, so code must not touch it after a failed creation or
// after DestroyWindow.
IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

const CRect CFrameWnd::rectDefault(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);

namespace {

// The menu form of CCmdUI: the item at m_nIndex of the popup m_pMenu.
class CMenuCmdUI : public CCmdUI {
public:
    CMenu* menu() const { return static_cast<CMenu*>(m_pMenu); }
    void Enable(BOOL bOn) override {
        CCmdUI::Enable(bOn);
        // Items are addressed by position throughout this class, since m_nIndex is a place in the
        // popup and not a command id.
        menu()->EnableMenuItem(m_nIndex, MF_BYPOSITION | (bOn ? MF_ENABLED : MF_GRAYED));
    }
    void SetCheck(int nCheck) override {
        CCmdUI::SetCheck(nCheck);
        menu()->CheckMenuItem(m_nIndex, MF_BYPOSITION | (nCheck ? MF_CHECKED : MF_UNCHECKED));
    }
    void SetRadio(BOOL bOn) override {
        CCmdUI::SetRadio(bOn);
        MENUITEMINFO mii{};
        mii.cbSize = sizeof(mii);
        mii.fMask = MIIM_FTYPE | MIIM_STATE;
        // The current type and state are read first, so that writing them back changes only the
        // radio mark and the check. Without them the item would lose its other bits.
        if (!menu()->GetMenuItemInfo(m_nIndex, &mii, TRUE)) return;
        if (bOn) {
            mii.fType |= MFT_RADIOCHECK;
            mii.fState |= MFS_CHECKED;
        } else {
            mii.fState &= ~static_cast<UINT>(MFS_CHECKED);
        }
        menu()->SetMenuItemInfo(m_nIndex, &mii, TRUE);
    }
    void SetText(LPCSTR lpszText) override {
        CCmdUI::SetText(lpszText);
        // ModifyMenu replaces the item's flags as a whole, so the greyed and checked bits are
        // carried over by hand.
        const UINT state = menu()->GetMenuState(m_nIndex, MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
        menu()->ModifyMenu(m_nIndex, MF_BYPOSITION | MF_STRING | state, m_nID, lpszText);
    }
};

// The first line of string nID ("" when there is none).
CString first_line(UINT nID) {
    // A command's string holds the status text, a line break, then the tooltip: "Open a
    // file\nOpen" gives "Open a file". A string without a break is returned whole.
    CString s;
    if (!s.LoadString(nID)) return CString();
    const int nl = s.Find('\n');
    return nl >= 0 ? s.Left(nl) : s;
}

BOOL is_frame(CWnd* pWnd) { return pWnd && pWnd->IsKindOf(RUNTIME_CLASS(CFrameWnd)); }

// The first view among hWnd's descendants with the pane id, depth first through panes that are
// not views (a splitter), then any view at all.
CView* first_pane_view(HWND hWnd, BOOL bPaneOnly) {
    // Each child's subtree is searched before its next sibling. With bPaneOnly set, a child with
    // another id is skipped together with everything below it.
    for (HWND child = ::GetWindow(hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        CWnd* p = CWnd::FromHandlePermanent(child);
        const BOOL pane = ::GetDlgCtrlID(child) == AFX_IDW_PANE_FIRST;
        if (p && p->IsKindOf(RUNTIME_CLASS(CView)) && (pane || !bPaneOnly)) return static_cast<CView*>(p);
        if (pane || !bPaneOnly) {
            if (CView* v = first_pane_view(child, bPaneOnly)) return v;
        }
    }
    return nullptr;
}

}  // namespace

// Finds the nearest frame above this window. Each ancestor is tested before its style is looked
// at, so a top-level frame is still found. The walk then ends at the first window that is not a
// child, because GetParent would go on to that window's owner.
CFrameWnd* CWnd::GetParentFrame() const {
    if (!m_hWnd) return nullptr;
    for (HWND h = ::GetParent(m_hWnd); h; h = ::GetParent(h)) {
        CWnd* p = FromHandlePermanent(h);
        if (is_frame(p)) return static_cast<CFrameWnd*>(p);
        if (!(::GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD)) break;
    }
    return nullptr;
}

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_WM_CLOSE()
    ON_WM_DESTROY()
    ON_WM_SETFOCUS()
    ON_WM_INITMENUPOPUP()
    ON_WM_MENUSELECT()
    ON_WM_EXITMENULOOP()
    ON_MESSAGE(WM_IDLEUPDATECMDUI, OnIdleUpdateCmdUI)
    ON_MESSAGE(WM_SETMESSAGESTRING, OnSetMessageString)
    ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, OnUpdateControlBarMenu)
    ON_COMMAND_EX(ID_VIEW_STATUS_BAR, OnBarCheck)
    ON_UPDATE_COMMAND_UI(ID_VIEW_TOOLBAR, OnUpdateControlBarMenu)
    ON_COMMAND_EX(ID_VIEW_TOOLBAR, OnBarCheck)
    ON_COMMAND_EX(ID_NEXT_PANE, OnNextPane)
    ON_COMMAND_EX(ID_PREV_PANE, OnNextPane)
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd()
    : m_hMenuDefault(nullptr), m_hAccelTable(nullptr), m_bAutoMenuEnable(TRUE), m_nIDHelp(0), m_nIdleFlags(0),
      m_pViewActive(nullptr), m_nIDTracking(0), m_bInRecalcLayout(FALSE), m_dwDockStyle(0) {}

// The accelerator table belongs to the object. The menu does not need freeing here, as a menu
// attached to a window is destroyed with it.
CFrameWnd::~CFrameWnd() {
    if (m_hAccelTable) ::DestroyAcceleratorTable(m_hAccelTable);
}

// ---- creation ----

BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, CCreateContext* pContext) {
    m_nIDHelp = nIDResource;
    m_strTitle = first_line(nIDResource);
    // The same id names the title string, icon, menu and accelerators.
    LPCSTR name = MAKEINTRESOURCE(nIDResource);
    HICON hIcon = ::LoadIcon(AfxFindResourceHandle(name, RT_GROUP_ICON), name);
    LPCSTR cls = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursor(nullptr, IDC_ARROW),
                                     reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)), hIcon);
    if (!cls) return FALSE;
    // The accelerators first: a frame that fails to be made has deleted itself by now.
    HACCEL hAccel = ::LoadAccelerators(AfxFindResourceHandle(name, RT_ACCELERATOR), name);
    m_hAccelTable = hAccel;
    if (!Create(cls, m_strTitle, dwDefaultStyle, rectDefault, pParentWnd, name, 0, pContext)) return FALSE;
    // Without a context the views get their first update here. With one it is left to the caller,
    // as InitialUpdateFrame sends it when it shows the frame.
    if (!pContext) SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE, TRUE);
    return TRUE;
}

BOOL CFrameWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                       CWnd* pParentWnd, LPCSTR lpszMenuName, DWORD dwExStyle, CCreateContext* pContext) {
    HMENU hMenu = nullptr;
    if (lpszMenuName) {
        hMenu = ::LoadMenu(AfxFindResourceHandle(lpszMenuName, RT_MENU), lpszMenuName);  // none: no menu
    }
    // Stored before the window exists, so that handlers running during creation can already read
    // it.
    m_hMenuDefault = hMenu;
    if (lpszWindowName) m_strTitle = lpszWindowName;
    // Only the left edge is tested, and it switches all four values. Taking the width from
    // rectDefault would compute 0 - CW_USEDEFAULT, which does not fit an int.
    const BOOL useDefault = rect.left == CW_USEDEFAULT;
    const int x = useDefault ? CW_USEDEFAULT : rect.left;
    const int y = useDefault ? CW_USEDEFAULT : rect.top;
    const int cx = useDefault ? CW_USEDEFAULT : rect.right - rect.left;
    const int cy = useDefault ? CW_USEDEFAULT : rect.bottom - rect.top;
    if (!CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, x, y, cx, cy, AfxSafeHwnd(pParentWnd), hMenu,
                  pContext)) {
        // The object may be gone (PostNcDestroy); only the menu is ours to free.
        if (hMenu && ::IsMenu(hMenu)) ::DestroyMenu(hMenu);
        return FALSE;
    }
    return TRUE;
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
    // Applies when Create got no class name, as opposed to LoadFrame, which registers a class with
    // the frame's own icon.
    if (!cs.lpszClass) {
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursor(nullptr, IDC_ARROW),
                                           reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
        if (!cs.lpszClass) return FALSE;
    }
    // A single-document frame names its document first.
    if (cs.style & FWS_ADDTOTITLE) cs.style |= FWS_PREFIXTITLE;
    return TRUE;
}

int CFrameWnd::OnCreate(LPCREATESTRUCT lpcs) {
    // This is the context that Create handed to CreateEx; it is null when the caller gave none.
    auto* pContext = static_cast<CCreateContext*>(lpcs->lpCreateParams);
    if (CWnd::OnCreate(lpcs) == -1) return -1;
    // Returning -1 makes the window creation fail, so a frame whose view cannot be made does not
    // come up half built.
    if (!OnCreateClient(lpcs, pContext)) return -1;
    // The view was created with an empty rectangle and gets its real size here, so this has to
    // follow OnCreateClient.
    RecalcLayout();
    // The status bar a derived frame makes after this starts with the idle message.
    PostMessage(WM_SETMESSAGESTRING, AFX_IDS_IDLEMESSAGE);
    return 0;
}

// A missing context or view class is not an error: the frame is then created without a view.
BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) {
    if (pContext && pContext->m_pNewViewClass) {
        if (!CreateView(pContext, AFX_IDW_PANE_FIRST)) return FALSE;
    }
    return TRUE;
}

CWnd* CFrameWnd::CreateView(CCreateContext* pContext, UINT nID) {
    if (!pContext || !pContext->m_pNewViewClass) return nullptr;
    CObject* pObject = pContext->m_pNewViewClass->CreateObject();
    if (!pObject) return nullptr;
    // The class comes from the caller and may be any dynamic class, so its kind is checked before
    // the cast. An object of the wrong kind has no window to delete it and is freed here.
    if (!pObject->IsKindOf(RUNTIME_CLASS(CWnd))) {
        delete pObject;
        return nullptr;
    }
    auto* pView = static_cast<CWnd*>(pObject);
    // A view that fails is deleted by its PostNcDestroy.
    if (!pView->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 0, 0), this, nID, pContext)) return nullptr;
    return pView;
}

// ---- layout ----

void CFrameWnd::RecalcLayout(BOOL) {
    // Moving the bars and the pane can send messages that ask for a layout again; the flag makes
    // such a nested call return at once.
    if (m_bInRecalcLayout || !m_hWnd) return;
    m_bInRecalcLayout = TRUE;
    // A layout that was put off is covered by this one, so the idle pass need not repeat it.
    m_nIdleFlags &= ~static_cast<UINT>(idleLayout);
    // Arranges the bars along the edges and gives the space that is left to the child with id
    // AFX_IDW_PANE_FIRST.
    RepositionBars(0, 0xffff, AFX_IDW_PANE_FIRST);
    m_bInRecalcLayout = FALSE;
}

void CFrameWnd::DelayRecalcLayout(BOOL) { m_nIdleFlags |= idleLayout; }

void CFrameWnd::OnSize(UINT nType, int cx, int cy) {
    CWnd::OnSize(nType, cx, cy);
    // A minimized window has no client area worth dividing; the layout runs when the frame is
    // restored.
    if (nType != SIZE_MINIMIZED) RecalcLayout();
}

// ---- views and documents ----

void CFrameWnd::SetActiveView(CView* pViewNew, BOOL bNotify) {
    CView* pViewOld = m_pViewActive;
    if (pViewNew == pViewOld) return;
    // While the old view is being told, the frame has no active view, so a command sent from its
    // handler does not go back to a view that is losing its place.
    m_pViewActive = nullptr;
    if (bNotify && pViewOld) pViewOld->OnActivateView(FALSE, pViewNew, pViewOld);
    m_pViewActive = pViewNew;
    if (bNotify && pViewNew) pViewNew->OnActivateView(TRUE, pViewNew, pViewOld);
    // The new view may show another document, so the title is refreshed at idle time.
    m_nIdleFlags |= idleTitle;
}

CDocument* CFrameWnd::GetActiveDocument() { return m_pViewActive ? m_pViewActive->GetDocument() : nullptr; }

void CFrameWnd::InitialUpdateFrame(CDocument*, BOOL bMakeVisible) {
    CView* pView = GetActiveView();
    if (!pView) {
        // A view in the first pane is preferred, also inside a splitter there; any other view is
        // the second choice.
        pView = first_pane_view(m_hWnd, TRUE);
        if (!pView) pView = first_pane_view(m_hWnd, FALSE);
        // No notice is sent yet, as OnActivateView is called below once the window has been shown.
        if (pView) SetActiveView(pView, FALSE);
    }
    if (bMakeVisible) {
        SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE, TRUE);
        // -1 lets ActivateFrame choose the show command itself.
        int nCmdShow = -1;
        CWinApp* pApp = AfxGetApp();
        if (pApp && pApp->m_pMainWnd == this) {
            nCmdShow = pApp->m_nCmdShow;
            pApp->m_nCmdShow = -1;  // only the first frame takes the start-up state
        }
        ActivateFrame(nCmdShow);
        if (pView) pView->OnActivateView(TRUE, pView, pView);
    }
    OnUpdateFrameTitle(TRUE);
}

void CFrameWnd::ActivateFrame(int nCmdShow) {
    // A hidden frame is shown normally, a minimized one restored, and a visible one keeps its size
    // and state.
    if (nCmdShow == -1) {
        if (!IsWindowVisible()) nCmdShow = SW_SHOWNORMAL;
        else if (IsIconic()) nCmdShow = SW_RESTORE;
        else nCmdShow = SW_SHOW;
    }
    ShowWindow(nCmdShow);
}

// ---- commands ----

HACCEL CFrameWnd::GetDefaultAccelerator() {
    // The document's table wins over the frame's, so different kinds of document can have their
    // own keys. The result may be null when neither has one.
    CDocument* pDoc = GetActiveDocument();
    HACCEL hAccel = pDoc ? pDoc->GetDefaultAccelerator() : nullptr;
    return hAccel ? hAccel : m_hAccelTable;
}

BOOL CFrameWnd::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST) {
        HACCEL hAccel = GetDefaultAccelerator();
        // A translated key has already been sent as a command, and TRUE keeps it from being
        // dispatched a second time.
        if (hAccel && ::TranslateAccelerator(m_hWnd, hAccel, pMsg)) return TRUE;
        // F6 / Shift+F6 where the accelerators do not take them: the next and previous pane.
        if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_F6 && ::GetKeyState(VK_CONTROL) >= 0 &&
            ::GetKeyState(VK_MENU) >= 0 && (pMsg->hwnd == m_hWnd || ::IsChild(m_hWnd, pMsg->hwnd)) && pane_splitter()) {
            // GetKeyState is negative while a key is held, so Shift selects the previous pane and,
            // by the test above, Ctrl or Alt leaves F6 alone.
            SendMessage(WM_COMMAND, ::GetKeyState(VK_SHIFT) < 0 ? ID_PREV_PANE : ID_NEXT_PANE, 0);
            return TRUE;
        }
    }
    return CWnd::PreTranslateMessage(pMsg);
}

CSplitterWnd* CFrameWnd::pane_splitter() {
    // The splitter around the focus, else the frame's first pane when it is one.
    for (HWND h = ::GetFocus(); h && h != m_hWnd; h = ::GetParent(h)) {
        // The walk goes upwards from the focus, so with nested splitters the innermost one is
        // taken.
        if (auto* s = dynamic_cast<CSplitterWnd*>(CWnd::FromHandlePermanent(h))) return s;
    }
    return dynamic_cast<CSplitterWnd*>(CWnd::FromHandlePermanent(::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST)));
}

BOOL CFrameWnd::OnNextPane(UINT nID) {
    CSplitterWnd* s = pane_splitter();
    // FALSE reports the command as not handled, which lets it travel on along the route.
    if (!s) return FALSE;
    s->ActivateNext(nID == ID_PREV_PANE);
    return TRUE;
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    // The first target that handles the message ends the route, so a view can override a command
    // that the frame or the application also handles.
    if (CView* pView = GetActiveView()) {
        if (pView->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    }
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    CWinApp* pApp = AfxGetApp();
    return pApp && pApp->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CFrameWnd::OnInitMenuPopup(CMenu* pMenu, UINT, BOOL bSysMenu) {
    if (bSysMenu || !pMenu) return;
    CMenuCmdUI state;
    state.m_pMenu = pMenu;
    state.m_nIndexMax = static_cast<UINT>(pMenu->GetMenuItemCount());
    for (state.m_nIndex = 0; state.m_nIndex < state.m_nIndexMax; ++state.m_nIndex) {
        state.m_nID = pMenu->GetMenuItemID(static_cast<int>(state.m_nIndex));
        // Separators and items that open a submenu (which gets its own pass) are left alone.
        if (state.m_nID == 0 || state.m_nID == static_cast<UINT>(-1)) continue;
        state.m_pSubMenu = nullptr;
        // An item that finds no handler is greyed only when m_bAutoMenuEnable is set and its id
        // lies below 0xF000, where the system commands begin.
        state.DoUpdate(this, m_bAutoMenuEnable && state.m_nID < 0xF000);
        // The handler may have removed items, added some or changed this one's id: go on from the
        // item after the one just updated, over what the popup holds now.
        const UINT nCount = static_cast<UINT>(pMenu->GetMenuItemCount());
        if (nCount < state.m_nIndexMax) {
            const UINT gone = state.m_nIndexMax - nCount;
            // At most "gone" items can have vanished in front of this one, which bounds the search
            // from below. With 5 items and index 3, a handler that removes items 0 and 1 leaves
            // nCount 3 and gone 2; the search starts at 1, finds the item there, and the loop goes
            // on with 2.
            const UINT from = state.m_nIndex >= gone ? state.m_nIndex - gone : 0;
            UINT found = static_cast<UINT>(-1);
            for (UINT i = from; i <= state.m_nIndex && i < nCount && found == static_cast<UINT>(-1); ++i) {
                if (pMenu->GetMenuItemID(static_cast<int>(i)) == state.m_nID) found = i;
            }
            // Gone itself: the next item has moved into its place.
            if (found != static_cast<UINT>(-1)) state.m_nIndex = found;
            else if (state.m_nIndex > 0) --state.m_nIndex;
            else state.m_nIndex = static_cast<UINT>(-1);  // the step makes it 0
        }
        // Taken anew on each pass, so items added behind the current one are updated too.
        state.m_nIndexMax = nCount;
    }
}

LRESULT CFrameWnd::OnIdleUpdateCmdUI(WPARAM, LPARAM) {
    // The title comes first, then the layout, and all flags are cleared at the end, including any
    // set during these calls.
    if (m_nIdleFlags & idleTitle) OnUpdateFrameTitle(TRUE);
    if (m_nIdleFlags & idleLayout) RecalcLayout(m_nIdleFlags & idleNotify);
    m_nIdleFlags = 0;
    return 0;
}

BOOL CFrameWnd::OnBarCheck(UINT nID) {
    // The command id doubles as the child id of the bar it switches, so one handler serves both
    // bars.
    HWND hBar = ::GetDlgItem(m_hWnd, static_cast<int>(nID));
    if (!hBar) return FALSE;
    // Reads the bar's own style bit. IsWindowVisible would also depend on the frame and report a
    // shown bar as hidden while the frame is.
    const BOOL visible = (::GetWindowLongPtr(hBar, GWL_STYLE) & WS_VISIBLE) != 0;
    ::ShowWindow(hBar, visible ? SW_HIDE : SW_SHOWNOACTIVATE);
    // The pane has to take over the space a hidden bar leaves, or give it up again.
    RecalcLayout();
    return TRUE;
}

void CFrameWnd::OnUpdateControlBarMenu(CCmdUI* pCmdUI) {
    HWND hBar = ::GetDlgItem(m_hWnd, static_cast<int>(pCmdUI->m_nID));
    if (!hBar) {
        // No such bar: nothing to show, unless a target further on the route knows better.
        pCmdUI->Enable(FALSE);
        pCmdUI->ContinueRouting();
        return;
    }
    pCmdUI->SetCheck((::GetWindowLongPtr(hBar, GWL_STYLE) & WS_VISIBLE) != 0);
}

// ---- title and status text ----

void CFrameWnd::OnUpdateFrameTitle(BOOL bAddToTitle) {
    m_nIdleFlags &= ~static_cast<UINT>(idleTitle);
    // A frame without this style keeps its window text as it was set.
    if (!(GetStyle() & FWS_ADDTOTITLE)) return;
    CDocument* pDoc = GetActiveDocument();
    if (bAddToTitle && pDoc) UpdateFrameTitleForDocument(pDoc->GetTitle());
    else UpdateFrameTitleForDocument(nullptr);
}

void CFrameWnd::UpdateFrameTitleForDocument(LPCSTR lpszDocName) {
    CString text;
    if (lpszDocName && *lpszDocName) {
        // For document "Notes" and frame title "App" this gives "Notes - App" with the prefix
        // style and "App - Notes" without it.
        if (GetStyle() & FWS_PREFIXTITLE) {
            text = lpszDocName;
            if (!m_strTitle.IsEmpty()) text += " - " + m_strTitle;
        } else {
            text = m_strTitle;
            if (!text.IsEmpty()) text += " - ";
            text += lpszDocName;
        }
    } else {
        text = m_strTitle;
    }
    CString current;
    GetWindowText(current);
    // The text is set only when it differs, which spares the title bar a needless redraw.
    if (current != text) SetWindowText(text);
}

void CFrameWnd::GetMessageString(UINT nID, CString& rMessage) const { rMessage = first_line(nID); }

void CFrameWnd::SetMessageText(LPCSTR lpszText) {
    // Sent and not posted: the receiver uses the pointer before this call returns, so the caller's
    // text need only live that long. A zero wParam marks the text form.
    SendMessage(WM_SETMESSAGESTRING, 0, reinterpret_cast<LPARAM>(lpszText));
}

void CFrameWnd::SetMessageText(UINT nID) { SendMessage(WM_SETMESSAGESTRING, nID, 0); }

LRESULT CFrameWnd::OnSetMessageString(WPARAM wParam, LPARAM lParam) {
    // Declared outside the branches because text points into it until the status bar has been set.
    CString message;
    LPCSTR text = "";
    if (wParam) {
        const UINT nID = static_cast<UINT>(wParam);
        // The idle text comes straight from the string table; for other ids GetMessageString is
        // asked. With both parameters zero the text stays empty and clears the bar.
        if (nID == AFX_IDS_IDLEMESSAGE) message = first_line(nID);
        else GetMessageString(nID, message);
        text = message;
    } else if (lParam) {
        text = reinterpret_cast<LPCSTR>(lParam);
    }
    // A frame without a status bar ignores the message.
    if (HWND hBar = ::GetDlgItem(m_hWnd, AFX_IDW_STATUS_BAR)) ::SetWindowText(hBar, text);
    return 0;
}

void CFrameWnd::OnMenuSelect(UINT nItemID, UINT nFlags, HMENU hSysMenu) {
    // For an item that opens a submenu the number passed is a position, not a command id, so no
    // string may be looked up by it. Such items and separators track 0, which empties the status
    // bar.
    if (nFlags == 0xFFFF && !hSysMenu) m_nIDTracking = AFX_IDS_IDLEMESSAGE;  // the menu closed
    else if (nItemID == 0 || (nFlags & (MF_SEPARATOR | MF_POPUP))) m_nIDTracking = 0;
    else m_nIDTracking = nItemID;
    SetMessageText(m_nIDTracking);
}

void CFrameWnd::OnExitMenuLoop(BOOL) {
    m_nIDTracking = 0;
    // Puts the idle message back however the menu was left, by a command or by cancelling.
    SetMessageText(AFX_IDS_IDLEMESSAGE);
}

// ---- closing ----

void CFrameWnd::OnClose() {
    CDocument* pDoc = GetActiveDocument();
    // The document can refuse, and then nothing has been changed yet.
    if (pDoc && !pDoc->CanCloseFrame(this)) return;
    CWinApp* pApp = AfxGetApp();
    if (pApp && pApp->m_pMainWnd == this) {
        // Without an active document nobody has been asked about unsaved changes so far, so the
        // application asks for all its documents.
        if (!pDoc && !pApp->SaveAllModified()) return;
        // The documents go with their frames, this one included.
        pApp->CloseAllDocuments(FALSE);
        // A cleared main window pointer means this frame has gone with its documents; no member
        // may be used from here on.
        if (!pApp->m_pMainWnd) return;
        // Read again, since the document found at the start may have been closed and deleted.
        pDoc = GetActiveDocument();
    }
    if (pDoc && pDoc->m_bAutoDelete) {
        // The last frame of its document closes the document (and with it the frame).
        BOOL other = FALSE;
        POSITION pos = pDoc->GetFirstViewPosition();
        while (pos && !other) {
            CView* pView = pDoc->GetNextView(pos);
            // One view under another frame is enough to keep the document open; only this frame
            // then closes.
            if (pView->GetParentFrame() != this) other = TRUE;
        }
        if (!other) {
            pDoc->OnCloseDocument();
            // Closing the document has taken the frame along, so DestroyWindow must not be
            // reached.
            return;
        }
        pDoc->PreCloseFrame(this);
    }
    DestroyWindow();
}

void CFrameWnd::OnDestroy() {
    m_nIDTracking = 0;
    CWnd::OnDestroy();
}

void CFrameWnd::OnSetFocus(CWnd* pOldWnd) {
    // The frame passes the focus to its view, so that typing goes there after the frame is
    // activated.
    if (m_pViewActive && m_pViewActive->m_hWnd) m_pViewActive->SetFocus();
    else CWnd::OnSetFocus(pOldWnd);
}

// The last message of the window frees the object, so frames must be made with new and not be
// deleted by their users.
void CFrameWnd::PostNcDestroy() { delete this; }
