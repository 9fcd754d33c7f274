// CWnd: the class library's window object. One object stands for one window; messages to the
// window reach the object's message map through the class library's window procedure.
//
// Decisions:
// - Handle maps are per thread. The permanent map holds the objects a thread attached (Attach,
//   SubclassWindow, Create); FromHandlePermanent looks only there. FromHandle of a window with no
//   permanent object gives a temporary object of the calling thread: it never owns its handle and
//   goes at the thread's idle pass 1 (CWinThread::OnIdle(1), unless AfxLockTempMaps holds the maps)
//   or when the thread ends. One window may have a permanent object on two threads; its messages
//   reach the object of the window's own thread (procedures run only there).
// - Creation: CreateEx (and the dialogs) attach and subclass their object through the window
//   system's creation observer (ui/class_library.h) before WM_NCCREATE, so ON_WM_CREATE of any class,
//   built-in controls included, runs through the map.
// - The window procedure: WindowProc -> OnWndMsg (WM_COMMAND -> OnCommand, WM_NOTIFY -> OnNotify,
//   both first offered to the child's object for reflection, then held back while UpdateData runs
//   on this window, then OnCmdMsg; the rest through the map) -> DefWindowProc, which calls the
//   procedure that was there before the subclass (else the system's). A window with no object on
//   its thread gets that earlier procedure (kept with the window) or the system's default.
// - A menu or accelerator command (WM_COMMAND without a control) is first asked for its state
//   (CN_UPDATE_COMMAND_UI with a test CCmdUI); a command whose update handler disables it is dropped.
// - WM_NCDESTROY: OnNcDestroy clears the thread's m_pMainWnd (and posts WM_QUIT) when this object is
//   it, restores the earlier procedure while it is still ours, detaches, then calls PostNcDestroy
//   (nothing in CWnd). The class library does this also when a derived handler does not call it.
// - A CWnd destroyed with a window attached destroys the window when it belongs to the calling
//   thread; else it only detaches and reports a procedure failure.
// - CalcWindowRect(adjustBorder) grows the client rectangle by AdjustWindowRectEx with the window's
//   own style and extended style; adjustOutside also adds the scroll bars its style has.
// - RunModalLoop is the class library's one modal loop (CDialog::DoModal and CDialog::RunModal run
//   on it): on a window that exists, until EndModalLoop (or ContinueModal answering FALSE, or the
//   window gone). Every message passes the thread's PreTranslateMessage chain; with an empty queue
//   WM_ENTERIDLE (MSGF_DIALOGBOX) goes to the window's owner (itself without one) unless
//   MLF_NOIDLEMSG, WM_KICKIDLE (MSGF_DIALOGBOX, the idle count) to the window unless MLF_NOKICKIDLE,
//   and MLF_SHOWONIDLE shows a hidden window at the first empty queue. It neither disables the
//   owner nor hides the window (the callers do). WM_QUIT ends it, is posted again and the loop
//   answers -1; a loop already running on the object, or no window, answers -1 at once.
#pragma once

#include "afx/cmdtarget.h"
#include "afx/gdi.h"
#include "afx/geometry.h"
#include "afx/string.h"
#include "ui/dialog.h"
#include "ui/message.h"
#include "ui/window.h"

class CWnd;
class CFrameWnd;
class CDC;
class CDataExchange;
struct CCreateContext;
class CFile;
class COleControlSite;
class COleControlContainer;
struct AFX_EVENTSINKMAP;

// Sent to a main window and its descendants at idle pass 0 (wParam TRUE): command-UI updates.
#define WM_IDLEUPDATECMDUI 0x0363
// The base of reflected messages (a control's notification handled by the control's own object).
#define WM_REFLECT_BASE 0xBC00

// RunModalLoop's flags.
#define MLF_NOIDLEMSG 0x0001
#define MLF_NOKICKIDLE 0x0002
#define MLF_SHOWONIDLE 0x0004
// CWnd::m_nFlags: a modal loop runs on the window, and it is to go on.
#define WF_MODALLOOP 0x0008
#define WF_CONTINUEMODAL 0x0010
// Ours: the window was seen visible while its modal loop ran.
#define WF_MODALSHOWN 0x0100

// m_hWnd of pWnd, NULL for NULL (out of line, so that a call through a NULL object is answered).
HWND AfxSafeHwnd(const CWnd* pWnd);

class CWnd : public CCmdTarget {
    DECLARE_DYNCREATE(CWnd)
public:
    CWnd();
    ~CWnd() override;

    HWND m_hWnd;
    operator HWND() const { return GetSafeHwnd(); }
    // NULL for a NULL object (called on GetDlgItem's result and the like).
    HWND GetSafeHwnd() const { return AfxSafeHwnd(this); }
    BOOL operator==(const CWnd& w) const { return m_hWnd == w.m_hWnd; }

    // ---- Handle maps ----
    static CWnd* FromHandle(HWND hWnd);
    static CWnd* FromHandlePermanent(HWND hWnd);
    static void DeleteTempMap();
    BOOL Attach(HWND hWndNew);
    HWND Detach();
    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    HWND UnsubclassWindow();
    virtual void PreSubclassWindow();

    // ---- Creation ----
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                        CWnd* pParentWnd, UINT nID, CCreateContext* pContext = nullptr);
    BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                  int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam = nullptr);
    BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                  CWnd* pParentWnd, UINT nID, LPVOID lpParam = nullptr);
    virtual BOOL DestroyWindow();
    virtual void PostNcDestroy();

    // ---- Hosted controls (afx/olecont.h) ----
    // Creates an ActiveX control as a child of pParentWnd (by class id, or by a program identifier
    // or a braced class id) and attaches this object to its window; FALSE on failure, with the
    // HRESULT in rwd::afx::last_create_control_result(). bstrLicKey must be NULL.
    BOOL CreateControl(REFCLSID clsid, LPCSTR pszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                       UINT nID, CFile* pPersist = nullptr, BOOL bStorage = FALSE, BSTR bstrLicKey = nullptr);
    BOOL CreateControl(LPCSTR pszClass, LPCSTR pszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                       UINT nID, CFile* pPersist = nullptr, BOOL bStorage = FALSE, BSTR bstrLicKey = nullptr);
    // The hosted control's IUnknown without a reference; NULL when this window has no control.
    LPUNKNOWN GetControlUnknown();
    // CN_EVENT through the event sink map, the rest as CCmdTarget's.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;
    COleControlSite* m_pCtrlSite;      // the site when this object wraps a hosted control
    COleControlContainer* m_pCtrlCont; // the container when this window hosts controls

    // ---- The window procedure ----
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The message being handled, through DefWindowProc.
    LRESULT Default();
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // A notification of this control offered to its own object (ON_CONTROL_REFLECT,
    // ON_NOTIFY_REFLECT(_EX)). TRUE: taken, the parent does not see it.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // Offers a child's notification to the child's object (FALSE when it has none or did not take it).
    BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // TRUE when the message was taken (not translated and not dispatched).
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // Walks from pMsg->hwnd up the parent chain to hWndStop (or a top-level window), asking each
    // window's permanent object; TRUE when one took the message.
    static BOOL WalkPreTranslateTree(HWND hWndStop, MSG* pMsg);
    void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0, BOOL bDeep = TRUE,
                                  BOOL bOnlyPerm = FALSE);

    // Data exchange between the object's members and its controls (afx/dialog.h): with the
    // notification lock-out on while it runs; FALSE when a field was refused (its box was shown) or
    // the exchange failed (reported).
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* pDX);
    // Keyboard messages through the dialog manager's navigation (IsDialogMessage).
    BOOL PreTranslateInput(LPMSG lpMsg);

    // Whether notifications to this window are held back (while UpdateData runs on it).
    BOOL IsNotifyLocked() const { return m_nNotifyLock > 0; }

    // Updates every child control with an id through pTarget's command-UI handlers (the control's
    // id is its command): Enable, SetCheck (buttons that check), SetRadio and SetText act on the
    // control (afx/controlbar.h's dialog bar runs it at each idle pass).
    void UpdateDialogControls(CCmdTarget* pTarget, BOOL bDisableIfNoHndler);

    enum AdjustType { adjustBorder = 0, adjustOutside = 1 };
    virtual void CalcWindowRect(LPRECT lpClientRect, UINT nAdjustType = adjustBorder);

    // Lays out the children whose ids lie in nIDFirst..nIDLast (bars answering WM_SIZEPARENT,
    // afx/layout.h) and gives the rest of the client area (less lpRectParam's borders with
    // reposExtra) to the child nIDLeftOver. reposQuery moves nothing and answers that rest in
    // *lpRectParam. lpRectClient replaces the client rectangle when given.
    enum RepositionFlags { reposDefault = 0, reposQuery = 1, reposExtra = 2, reposNoPosLeftOver = 0x8000 };
    void RepositionBars(UINT nIDFirst, UINT nIDLast, UINT nIDLeftOver, UINT nFlag = reposDefault,
                        LPRECT lpRectParam = nullptr, LPCRECT lpRectClient = nullptr, BOOL bStretch = TRUE);

    // ---- Wrappers ----
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessage(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::PostMessage(m_hWnd, message, wParam, lParam);
    }
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    int SetDlgCtrlID(int nID);
    void SetWindowText(LPCSTR lpszString) { ::SetWindowText(m_hWnd, lpszString); }
    int GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const { return ::GetWindowText(m_hWnd, lpszStringBuf, nMaxCount); }
    void GetWindowText(CString& rString) const;
    int GetWindowTextLength() const { return ::GetWindowTextLength(m_hWnd); }
    void SetFont(HFONT hFont, BOOL bRedraw = TRUE);
    void SetFont(CFont* pFont, BOOL bRedraw = TRUE);
    CFont* GetFont() const;

    CWnd* GetDlgItem(int nID) const;
    void GetDlgItem(int nID, HWND* phWnd) const { *phWnd = ::GetDlgItem(m_hWnd, nID); }
    void SetDlgItemText(int nID, LPCSTR lpszString) { ::SetDlgItemText(m_hWnd, nID, lpszString); }
    int GetDlgItemText(int nID, LPSTR lpStr, int nMaxCount) const;
    int GetDlgItemText(int nID, CString& rString) const;
    void SetDlgItemInt(int nID, UINT nValue, BOOL bSigned = TRUE) { ::SetDlgItemInt(m_hWnd, nID, nValue, bSigned); }
    UINT GetDlgItemInt(int nID, BOOL* lpTrans = nullptr, BOOL bSigned = TRUE) const {
        return ::GetDlgItemInt(m_hWnd, nID, lpTrans, bSigned);
    }
    LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendDlgItemMessage(m_hWnd, nID, message, wParam, lParam);
    }
    void CheckDlgButton(int nIDButton, UINT nCheck) { ::CheckDlgButton(m_hWnd, nIDButton, nCheck); }
    UINT IsDlgButtonChecked(int nIDButton) const { return ::IsDlgButtonChecked(m_hWnd, nIDButton); }
    void CheckRadioButton(int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
        ::CheckRadioButton(m_hWnd, nIDFirstButton, nIDLastButton, nIDCheckButton);
    }
    CWnd* GetNextDlgTabItem(CWnd* pWndCtl, BOOL bPrevious = FALSE) const;
    CWnd* GetNextDlgGroupItem(CWnd* pWndCtl, BOOL bPrevious = FALSE) const;

    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    BOOL IsZoomed() const { return ::IsZoomed(m_hWnd); }
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) {
        ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
    }
    void MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE) {
        MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top, bRepaint);
    }
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    void GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }
    void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
    void ClientToScreen(LPPOINT lpPoint) const { ::ClientToScreen(m_hWnd, lpPoint); }
    void ClientToScreen(LPRECT lpRect) const;
    void ScreenToClient(LPPOINT lpPoint) const { ::ScreenToClient(m_hWnd, lpPoint); }
    void ScreenToClient(LPRECT lpRect) const;
    void MapWindowPoints(CWnd* pwndTo, LPPOINT lpPoint, UINT nCount) const {
        ::MapWindowPoints(m_hWnd, AfxSafeHwnd(pwndTo), lpPoint, nCount);
    }
    void MapWindowPoints(CWnd* pwndTo, LPRECT lpRect) const {
        ::MapWindowPoints(m_hWnd, AfxSafeHwnd(pwndTo), reinterpret_cast<LPPOINT>(lpRect), 2);
    }

    // Centres the window over pAlternateOwner, else over its owner (a child: its parent's client
    // area); over the screen when that window is hidden or minimised or there is none; kept on the
    // screen (a child inside its parent).
    void CenterWindow(CWnd* pAlternateOwner = nullptr);
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    CWnd* SetParent(CWnd* pWndNewParent) { return FromHandle(::SetParent(m_hWnd, AfxSafeHwnd(pWndNewParent))); }
    CWnd* GetOwner() const { return FromHandle(::GetWindow(m_hWnd, GW_OWNER)); }
    CWnd* GetTopLevelParent() const;
    // The nearest frame (afx/frame.h) among the window's ancestors, NULL when there is none.
    CFrameWnd* GetParentFrame() const;
    CWnd* GetWindow(UINT nCmd) const { return FromHandle(::GetWindow(m_hWnd, nCmd)); }
    BOOL IsChild(const CWnd* pWnd) const { return ::IsChild(m_hWnd, AfxSafeHwnd(pWnd)); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* GetActiveWindow() { return FromHandle(::GetActiveWindow()); }
    CWnd* SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }
    static CWnd* GetCapture() { return FromHandle(::GetCapture()); }
    CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }

    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr) {
        return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
    }
    BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }
    void Invalidate(BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, bErase); }
    void InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, lpRect, bErase); }
    void ValidateRect(LPCRECT lpRect) { ::ValidateRect(m_hWnd, lpRect); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    CDC* GetDC();
    int ReleaseDC(CDC* pDC);
    int MessageBox(LPCSTR lpszText, LPCSTR lpszCaption = nullptr, UINT nType = MB_OK);
    virtual void WinHelp(DWORD_PTR dwData, UINT nCmd = HELP_CONTEXT);

    // ---- Modal loops ----
    // The loop on this window (see the file's decisions): EndModalLoop's result, -1 at WM_QUIT.
    int RunModalLoop(DWORD dwFlags = 0);
    // Whether the loop goes on (WF_CONTINUEMODAL, cleared by EndModalLoop).
    virtual BOOL ContinueModal();
    // Ends the running loop with nResult once the handler returns (nothing when none runs).
    virtual void EndModalLoop(int nResult);
    // WF_ flags of the object.
    DWORD m_nFlags;
    // The result EndModalLoop gave (-1 until then).
    int m_nModalResult;

    // ---- Handlers with the default processing (each calls Default()) ----
    int OnCreate(LPCREATESTRUCT lpCreateStruct);
    void OnDestroy();
    void OnNcDestroy();
    void OnSize(UINT nType, int cx, int cy);
    void OnMove(int x, int y);
    void OnTimer(UINT_PTR nIDEvent);
    void OnPaint();
    void OnClose();
    BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    void OnShowWindow(BOOL bShow, UINT nStatus);
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    void OnSetFocus(CWnd* pOldWnd);
    void OnKillFocus(CWnd* pNewWnd);
    void OnWindowPosChanging(WINDOWPOS* lpwndpos);
    void OnWindowPosChanged(WINDOWPOS* lpwndpos);
    void OnLButtonDown(UINT nFlags, CPoint point);
    void OnLButtonUp(UINT nFlags, CPoint point);
    void OnLButtonDblClk(UINT nFlags, CPoint point);
    void OnRButtonDown(UINT nFlags, CPoint point);
    void OnRButtonUp(UINT nFlags, CPoint point);
    void OnMouseMove(UINT nFlags, CPoint point);
    void OnContextMenu(CWnd* pWnd, CPoint pos);
    BOOL OnEraseBkgnd(CDC* pDC);

    // The procedure that was there before the class library's (NULL: the system's default).
    WNDPROC m_pfnSuper;
    // Set while UpdateData runs on this window (nested runs count).
    int m_nNotifyLock;

private:
    // The entries of window messages this object's map chain answered last (the map is part of the
    // key: it changes while the object is built or destroyed). Kept in the object, so no answer
    // outlives the module of its map.
    struct MsgCacheSlot {
        const AFX_MSGMAP* map;
        UINT message;
        const AFX_MSGMAP_ENTRY* entry;
    };
    MsgCacheSlot m_msgCache[8];

protected:
    // The event sink map (afx/olecont.h, DECLARE_EVENTSINK_MAP); CWnd's is empty.
    static const AFX_EVENTSINKMAP* GetThisEventSinkMap();
    virtual const AFX_EVENTSINKMAP* GetEventSinkMap() const;

    DECLARE_MESSAGE_MAP()
};

// The class library's window procedure (the procedure of every window it subclasses).
LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
// One message through pWnd's WindowProc, exceptions reported (ProcessWndProcException).
LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
// A window class of the given style, cursor, background and icon (registered once, for the
// current instance, with the system's default procedure); its name stays valid for the process.
// NULL when it cannot be registered (the class library throws CResourceException on the platform;
// we answer NULL with the last error set, and Create fails).
LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr, HBRUSH hbrBackground = nullptr,
                           HICON hIcon = nullptr);
// The thread's main window (its active window object first, as CWinThread::GetMainWnd).
CWnd* AfxGetMainWnd();
// Keeps temporary objects alive across idle passes while locked (nested calls count).
void AfxLockTempMaps();
BOOL AfxUnlockTempMaps(BOOL bDeleteTemps = TRUE);

namespace rwd::afx {
// How many temporary objects (windows, DCs, GDI objects) the calling thread holds now.
size_t temporary_object_count();
}  // namespace rwd::afx

// ---- Map entries that need the window classes ----

// void OnNcDestroy()
#define ON_WM_NCDESTROY() RWD_ON_WM(WM_NCDESTROY, pThis->OnNcDestroy(); return TRUE;)
// void OnSetFocus(CWnd* pOldWnd), void OnKillFocus(CWnd* pNewWnd): temporaries where no object exists.
#define ON_WM_SETFOCUS() \
    RWD_ON_WM(WM_SETFOCUS, pThis->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(call.wParam))); return TRUE;)
#define ON_WM_KILLFOCUS() \
    RWD_ON_WM(WM_KILLFOCUS, pThis->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(call.wParam))); return TRUE;)
// void OnWindowPosChanging(WINDOWPOS*), void OnWindowPosChanged(WINDOWPOS*)
#define ON_WM_WINDOWPOSCHANGING() \
    RWD_ON_WM(WM_WINDOWPOSCHANGING, pThis->OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(call.lParam)); return TRUE;)
#define ON_WM_WINDOWPOSCHANGED() \
    RWD_ON_WM(WM_WINDOWPOSCHANGED, pThis->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(call.lParam)); return TRUE;)
// void OnXxx(UINT nFlags, CPoint point)
#define RWD_ON_WM_MOUSE(message, fn) \
    RWD_ON_WM(message, pThis->fn(static_cast<UINT>(call.wParam), CPoint(GET_X_LPARAM(call.lParam), GET_Y_LPARAM(call.lParam))); return TRUE;)
#define ON_WM_LBUTTONDOWN() RWD_ON_WM_MOUSE(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() RWD_ON_WM_MOUSE(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() RWD_ON_WM_MOUSE(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() RWD_ON_WM_MOUSE(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() RWD_ON_WM_MOUSE(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEMOVE() RWD_ON_WM_MOUSE(WM_MOUSEMOVE, OnMouseMove)
// void OnContextMenu(CWnd* pWnd, CPoint pos)
#define ON_WM_CONTEXTMENU()                                                                          \
    RWD_ON_WM(WM_CONTEXTMENU, pThis->OnContextMenu(CWnd::FromHandle(reinterpret_cast<HWND>(call.wParam)), \
                                                   CPoint(GET_X_LPARAM(call.lParam), GET_Y_LPARAM(call.lParam))); return TRUE;)
// BOOL OnEraseBkgnd(CDC* pDC)
#define ON_WM_ERASEBKGND() \
    RWD_ON_WM(WM_ERASEBKGND, call.lResult = pThis->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(call.wParam))); return TRUE;)

// Reflected notifications, handled by the control's own object.
// void memberFxn()
#define ON_CONTROL_REFLECT(wNotifyCode, memberFxn)                                                        \
    {WM_COMMAND + WM_REFLECT_BASE, static_cast<WORD>(static_cast<int>(wNotifyCode)), 0, 0, AfxSig_cmd_reflect, \
     RWD_AFX_THUNK(pThis->memberFxn(); return TRUE;), nullptr},
// void memberFxn(NMHDR*, LRESULT*)
#define ON_NOTIFY_REFLECT(wNotifyCode, memberFxn)                                                            \
    {WM_NOTIFY + WM_REFLECT_BASE, static_cast<WORD>(static_cast<int>(wNotifyCode)), 0, 0, AfxSig_notify_reflect, \
     RWD_AFX_THUNK(auto* n = static_cast<AFX_NOTIFY*>(call.pExtra); pThis->memberFxn(n->pNMHDR, n->pResult); return TRUE;), nullptr},
// BOOL memberFxn(NMHDR*, LRESULT*): FALSE lets the parent see the notification too.
#define ON_NOTIFY_REFLECT_EX(wNotifyCode, memberFxn)                                                         \
    {WM_NOTIFY + WM_REFLECT_BASE, static_cast<WORD>(static_cast<int>(wNotifyCode)), 0, 0, AfxSig_notify_reflect, \
     RWD_AFX_THUNK(auto* n = static_cast<AFX_NOTIFY*>(call.pExtra); return pThis->memberFxn(n->pNMHDR, n->pResult) ? TRUE : FALSE;), nullptr},
