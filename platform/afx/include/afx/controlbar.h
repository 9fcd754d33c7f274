// Control bars: the strips along the edges of a window (toolbar, status bar, dialog bar, or a bar of
// an application's own) that take their place when the window lays out its children
// (CWnd::RepositionBars, afx/layout.h) and update their items from their owner's command-UI handlers
// at every idle pass.
//
// Decisions:
// - A bar's window is the control itself: a CToolBar is a "ToolbarWindow32" window, a CStatusBar a
//   "msctls_statusbar32" window, a CDialogBar a child dialog; a bar of an application's own is a
//   window of the class library's class (CWnd::Create with no class name).
// - The bar styles (CBRS_*) are kept in m_dwStyle, apart from the window style: Create takes them out
//   of the style it is given (CBRS_ALL) and gives the window the rest.
// - WM_SIZEPARENT: a bar without WS_VISIBLE takes nothing. Otherwise it asks CalcDynamicLayout(-1,
//   mode) when it has CBRS_SIZE_DYNAMIC, else CalcFixedLayout(stretch, horizontal), cuts the answer to
//   what is left and takes its strip off the edge its alignment names (the first of top, bottom, left,
//   right that m_dwStyle has); a bar with no alignment bit is left where it is.
// - The owner: the window SetOwner named, else the parent. WM_COMMAND and WM_NOTIFY that reach a bar
//   (from its child controls) are first offered to the child's own object (reflection), then sent to
//   the owner. A toolbar's own button clicks go straight to the owner (the control's parent).
// - WM_IDLEUPDATECMDUI (wParam: disable items without handlers): a bar whose own WS_VISIBLE is off
//   does nothing; otherwise an owner that is a frame gets OnUpdateCmdUI(frame, wParam) (a bar of an
//   application's own overrides it), and an owner of another window class UpdateItems(owner, wParam):
//   the toolbar, status bar and dialog bar update their items from any command target that way, a
//   bar of an application's own is not updated (its OnUpdateCmdUI is never handed a window that is no
//   frame).
// - Items are changed only when their state differs from what the handler asked (no repaint when
//   nothing changes).
// - No floating bars, no dragging of bars, no dock bars of their own: docking (EnableDocking) is
//   recorded for the frame; the bars stay children of the window they were made in.
#pragma once

#include <vector>

#include "afx/layout.h"
#include "afx/wnd.h"
#include "ui/controls/statusbar.h"
#include "ui/controls/toolbar.h"

class CFrameWnd;

// Bar styles (the class library's values).
#define CBRS_ALIGN_LEFT 0x1000L
#define CBRS_ALIGN_TOP 0x2000L
#define CBRS_ALIGN_RIGHT 0x4000L
#define CBRS_ALIGN_BOTTOM 0x8000L
#define CBRS_ALIGN_ANY 0xF000L
#define CBRS_BORDER_LEFT 0x0100L
#define CBRS_BORDER_TOP 0x0200L
#define CBRS_BORDER_RIGHT 0x0400L
#define CBRS_BORDER_BOTTOM 0x0800L
#define CBRS_BORDER_ANY 0x0F00L
#define CBRS_TOOLTIPS 0x0010L
#define CBRS_FLYBY 0x0020L
#define CBRS_FLOAT_MULTI 0x0040L
#define CBRS_BORDER_3D 0x0080L
#define CBRS_HIDE_INPLACE 0x0008L
#define CBRS_SIZE_DYNAMIC 0x0004L
#define CBRS_SIZE_FIXED 0x0002L
#define CBRS_FLOATING 0x0001L
#define CBRS_GRIPPER 0x00400000L
#define CBRS_ORIENT_HORZ (CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM)
#define CBRS_ORIENT_VERT (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT)
#define CBRS_ORIENT_ANY (CBRS_ORIENT_HORZ | CBRS_ORIENT_VERT)
#define CBRS_ALL 0x0040FFFFL
#define CBRS_NOALIGN 0x00000000L
#define CBRS_LEFT (CBRS_ALIGN_LEFT | CBRS_BORDER_RIGHT)
#define CBRS_TOP (CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM)
#define CBRS_RIGHT (CBRS_ALIGN_RIGHT | CBRS_BORDER_LEFT)
#define CBRS_BOTTOM (CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP)

// The modes of CalcDynamicLayout.
#define LM_STRETCH 0x01
#define LM_HORZ 0x02
#define LM_MRUWIDTH 0x04
#define LM_HORZDOCK 0x08
#define LM_VERTDOCK 0x10
#define LM_LENGTHY 0x20
#define LM_COMMIT 0x40

// Toolbar button styles and states as one value (style in the low word, state in the high word,
// TBBS_DISABLED standing for a cleared TBSTATE_ENABLED).
#define TBBS_BUTTON MAKELONG(TBSTYLE_BUTTON, 0)
#define TBBS_SEPARATOR MAKELONG(TBSTYLE_SEP, 0)
#define TBBS_CHECKBOX MAKELONG(TBSTYLE_CHECK, 0)
#define TBBS_GROUP MAKELONG(TBSTYLE_GROUP, 0)
#define TBBS_CHECKGROUP (TBBS_GROUP | TBBS_CHECKBOX)
#define TBBS_CHECKED MAKELONG(0, TBSTATE_CHECKED)
#define TBBS_PRESSED MAKELONG(0, TBSTATE_PRESSED)
#define TBBS_DISABLED MAKELONG(0, TBSTATE_ENABLED)
#define TBBS_INDETERMINATE MAKELONG(0, TBSTATE_INDETERMINATE)
#define TBBS_HIDDEN MAKELONG(0, TBSTATE_HIDDEN)

// Status-bar pane styles.
#define SBPS_NORMAL 0x0000
#define SBPS_NOBORDERS SBT_NOBORDERS
#define SBPS_POPOUT SBT_POPOUT
#define SBPS_OWNERDRAW SBT_OWNERDRAW
#define SBPS_DISABLED 0x04000000
#define SBPS_STRETCH 0x08000000

// The status-bar indicators of the key toggles (their strings are the class library's "CAP", "NUM",
// "SCRL"), and the id of a pane without a command.
#define ID_SEPARATOR 0
#define ID_INDICATOR_EXT 0xE700
#define ID_INDICATOR_CAPS 0xE701
#define ID_INDICATOR_NUM 0xE702
#define ID_INDICATOR_SCRL 0xE703
#define ID_INDICATOR_OVR 0xE704
#define ID_INDICATOR_REC 0xE705

class CControlBar : public CWnd {
    DECLARE_DYNAMIC(CControlBar)
public:
    CControlBar();
    ~CControlBar() override;

    // The size the bar wants: bStretch to the whole of what is left, bHorz docked along a
    // horizontal edge. The base: a stretched bar asks for everything (32767) along its edge and
    // nothing across it.
    virtual CSize CalcFixedLayout(BOOL bStretch, BOOL bHorz);
    // The size for a length (unused here) and a mode (LM_*); the base answers
    // CalcFixedLayout(mode & LM_STRETCH, mode & LM_HORZ).
    virtual CSize CalcDynamicLayout(int nLength, DWORD dwMode);
    // Updates the bar's items from pTarget's command-UI handlers.
    virtual void OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler) = 0;

    void SetBarStyle(DWORD dwStyle) { m_dwStyle = dwStyle & CBRS_ALL; }
    DWORD GetBarStyle() const { return m_dwStyle; }
    // Where the bar may be docked (CBRS_ALIGN_* bits); the frame docks it.
    void EnableDocking(DWORD dwDockStyle) { m_dwDockStyle = dwDockStyle & CBRS_ALIGN_ANY; }
    DWORD GetDockStyle() const { return m_dwDockStyle; }
    int GetCount() const { return m_nCount; }
    BOOL IsVisible() const { return m_hWnd && (GetStyle() & WS_VISIBLE) ? TRUE : FALSE; }
    BOOL IsFloating() const { return FALSE; }

    // Who gets the bar's commands and notifications and answers its updates (NULL: the parent).
    void SetOwner(CWnd* pOwnerWnd) { m_hWndOwner = AfxSafeHwnd(pOwnerWnd); }
    CWnd* GetOwner() const;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    DWORD m_dwStyle;          // CBRS_* bits
    DWORD m_dwDockStyle;      // where it may be docked
    CFrameWnd* m_pDockSite;   // the frame it is docked in, set by the frame (NULL until then)
    BOOL m_bAutoDelete;       // the object deletes itself after its window is gone
    int m_cxLeftBorder, m_cxRightBorder, m_cyTopBorder, m_cyBottomBorder;  // room inside the bar's edges
    int m_nCount;             // items (buttons, panes)

protected:
    void PostNcDestroy() override;
    // Takes the CBRS_* bits out of dwStyle into m_dwStyle and answers the window style left.
    DWORD SplitBarStyle(DWORD dwStyle);
    LRESULT OnSizeParent(WPARAM wParam, LPARAM lParam);
    LRESULT OnIdleUpdateCmdUI(WPARAM wParam, LPARAM lParam);
    // The items' update from any command target (the built-in bars; the base does nothing).
    virtual void UpdateItems(CCmdTarget* pTarget, BOOL bDisableIfNoHndler);
    HWND m_hWndOwner;
    DECLARE_MESSAGE_MAP()
};

// Updates a key indicator (ID_INDICATOR_CAPS, _NUM, _SCRL): enabled while the key's toggle is on.
// A status bar falls back on it for these panes when its owner has no handler of its own.
void AfxOnUpdateKeyIndicator(CCmdUI* pCmdUI);

class CToolBarCtrl : public CWnd {
    DECLARE_DYNAMIC(CToolBarCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    BOOL EnableButton(int nID, BOOL bEnable = TRUE) { return static_cast<BOOL>(SendMessage(TB_ENABLEBUTTON, nID, MAKELPARAM(bEnable, 0))); }
    BOOL CheckButton(int nID, BOOL bCheck = TRUE) { return static_cast<BOOL>(SendMessage(TB_CHECKBUTTON, nID, MAKELPARAM(bCheck, 0))); }
    BOOL PressButton(int nID, BOOL bPress = TRUE) { return static_cast<BOOL>(SendMessage(TB_PRESSBUTTON, nID, MAKELPARAM(bPress, 0))); }
    BOOL HideButton(int nID, BOOL bHide = TRUE) { return static_cast<BOOL>(SendMessage(TB_HIDEBUTTON, nID, MAKELPARAM(bHide, 0))); }
    BOOL Indeterminate(int nID, BOOL bOn = TRUE) { return static_cast<BOOL>(SendMessage(TB_INDETERMINATE, nID, MAKELPARAM(bOn, 0))); }
    BOOL IsButtonEnabled(int nID) const { return static_cast<BOOL>(SendMessage(TB_ISBUTTONENABLED, nID)); }
    BOOL IsButtonChecked(int nID) const { return static_cast<BOOL>(SendMessage(TB_ISBUTTONCHECKED, nID)); }
    BOOL IsButtonPressed(int nID) const { return static_cast<BOOL>(SendMessage(TB_ISBUTTONPRESSED, nID)); }
    BOOL IsButtonHidden(int nID) const { return static_cast<BOOL>(SendMessage(TB_ISBUTTONHIDDEN, nID)); }
    BOOL IsButtonIndeterminate(int nID) const { return static_cast<BOOL>(SendMessage(TB_ISBUTTONINDETERMINATE, nID)); }
    BOOL SetState(int nID, UINT nState) { return static_cast<BOOL>(SendMessage(TB_SETSTATE, nID, MAKELPARAM(nState, 0))); }
    int GetState(int nID) const { return static_cast<int>(SendMessage(TB_GETSTATE, nID)); }
    int AddBitmap(int nNumButtons, CBitmap* pBitmap);
    BOOL AddButtons(int nNumButtons, LPTBBUTTON lpButtons) {
        return static_cast<BOOL>(SendMessage(TB_ADDBUTTONS, static_cast<WPARAM>(nNumButtons), reinterpret_cast<LPARAM>(lpButtons)));
    }
    BOOL DeleteButton(int nIndex) { return static_cast<BOOL>(SendMessage(TB_DELETEBUTTON, static_cast<WPARAM>(nIndex))); }
    BOOL GetButton(int nIndex, LPTBBUTTON lpButton) const {
        return static_cast<BOOL>(SendMessage(TB_GETBUTTON, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpButton)));
    }
    int GetButtonCount() const { return static_cast<int>(SendMessage(TB_BUTTONCOUNT)); }
    UINT CommandToIndex(UINT nID) const { return static_cast<UINT>(SendMessage(TB_COMMANDTOINDEX, nID)); }
    BOOL GetItemRect(int nIndex, LPRECT lpRect) const {
        return static_cast<BOOL>(SendMessage(TB_GETITEMRECT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpRect)));
    }
    void SetButtonStructSize(int nSize) { SendMessage(TB_BUTTONSTRUCTSIZE, static_cast<WPARAM>(nSize)); }
    BOOL SetButtonSize(CSize size) { return static_cast<BOOL>(SendMessage(TB_SETBUTTONSIZE, 0, MAKELPARAM(size.cx, size.cy))); }
    BOOL SetBitmapSize(CSize size) { return static_cast<BOOL>(SendMessage(TB_SETBITMAPSIZE, 0, MAKELPARAM(size.cx, size.cy))); }
    void AutoSize() { SendMessage(TB_AUTOSIZE); }
    int HitTest(LPPOINT ppt) const { return static_cast<int>(SendMessage(TB_HITTEST, 0, reinterpret_cast<LPARAM>(ppt))); }
};

class CStatusBarCtrl : public CWnd {
    DECLARE_DYNAMIC(CStatusBarCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    BOOL SetText(LPCSTR lpszText, int nPane, int nType) {
        return static_cast<BOOL>(SendMessage(SB_SETTEXT, static_cast<WPARAM>(nPane | nType), reinterpret_cast<LPARAM>(lpszText)));
    }
    CString GetText(int nPane, int* pType = nullptr) const;
    int GetTextLength(int nPane, int* pType = nullptr) const;
    BOOL SetParts(int nParts, int* pWidths) {
        return static_cast<BOOL>(SendMessage(SB_SETPARTS, static_cast<WPARAM>(nParts), reinterpret_cast<LPARAM>(pWidths)));
    }
    int GetParts(int nParts, int* pParts) const {
        return static_cast<int>(SendMessage(SB_GETPARTS, static_cast<WPARAM>(nParts), reinterpret_cast<LPARAM>(pParts)));
    }
    void SetMinHeight(int nMin) { SendMessage(SB_SETMINHEIGHT, static_cast<WPARAM>(nMin)); }
    BOOL SetSimple(BOOL bSimple = TRUE) { return static_cast<BOOL>(SendMessage(SB_SIMPLE, static_cast<WPARAM>(bSimple))); }
    BOOL GetRect(int nPane, LPRECT lpRect) const {
        return static_cast<BOOL>(SendMessage(SB_GETRECT, static_cast<WPARAM>(nPane), reinterpret_cast<LPARAM>(lpRect)));
    }
};

// The toolbar: buttons from a toolbar resource and the bitmap of the same id (LoadToolBar), or
// from a list of command ids (SetButtons, images in order).
class CToolBar : public CControlBar {
    DECLARE_DYNAMIC(CToolBar)
public:
    CToolBar();
    ~CToolBar() override;

    // dwCtrlStyle: TBSTYLE_* of the control; dwStyle: window and CBRS_* styles; rcBorders: room
    // left inside the bar's edges.
    BOOL CreateEx(CWnd* pParentWnd, DWORD dwCtrlStyle = TBSTYLE_FLAT,
                  DWORD dwStyle = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP, CRect rcBorders = CRect(0, 0, 0, 0),
                  UINT nID = AFX_IDW_TOOLBAR);
    BOOL Create(CWnd* pParentWnd, DWORD dwStyle = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT nID = AFX_IDW_TOOLBAR);

    // The toolbar resource nIDResource (RT_TOOLBAR) and its bitmap: FALSE, the buttons left as they
    // were, when either is missing or the bitmap's height or width does not hold the images.
    BOOL LoadToolBar(UINT nIDResource) { return LoadToolBar(MAKEINTRESOURCE(nIDResource)); }
    BOOL LoadToolBar(LPCSTR lpszResourceName);
    // The buttons, in order (ID_SEPARATOR: a separator); images 0, 1, ... for the others. A NULL
    // array makes nIDCount empty buttons (id 0, no image) for SetButtonInfo to fill.
    BOOL SetButtons(const UINT* lpIDArray, int nIDCount);
    void SetSizes(SIZE sizeButton, SIZE sizeImage);

    int CommandToIndex(UINT nIDFind) const;
    UINT GetItemID(int nIndex) const;
    void GetItemRect(int nIndex, LPRECT lpRect) const;
    UINT GetButtonStyle(int nIndex) const;
    void SetButtonStyle(int nIndex, UINT nStyle);
    void GetButtonInfo(int nIndex, UINT& nID, UINT& nStyle, int& iImage) const;
    void SetButtonInfo(int nIndex, UINT nID, UINT nStyle, int iImage);

    CToolBarCtrl& GetToolBarCtrl() const;

    CSize CalcFixedLayout(BOOL bStretch, BOOL bHorz) override;
    void OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler) override;
    void UpdateItems(CCmdTarget* pTarget, BOOL bDisableIfNoHndler) override;

private:
    bool replace_buttons(const std::vector<TBBUTTON>& buttons);
    mutable CToolBarCtrl m_ctrl;  // the same window, as the control's wrapper (not in the handle map)
};

// The status bar: panes of indicators (command ids whose strings are their texts), pane 0 the
// message pane (WM_SETTEXT and WM_GETTEXT reach it).
class CStatusBar : public CControlBar {
    DECLARE_DYNAMIC(CStatusBar)
public:
    CStatusBar();
    ~CStatusBar() override;

    BOOL Create(CWnd* pParentWnd, DWORD dwStyle = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT nID = AFX_IDW_STATUS_BAR);
    BOOL CreateEx(CWnd* pParentWnd, DWORD dwCtrlStyle = 0, DWORD dwStyle = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM,
                  UINT nID = AFX_IDW_STATUS_BAR);
    // One pane per id with the id's string as its text and its width (pane 0 stretches). An id
    // without a string gives an empty pane and the answer FALSE; ID_SEPARATOR panes start empty.
    BOOL SetIndicators(const UINT* lpIDArray, int nIDCount);

    int CommandToIndex(UINT nIDFind) const;
    UINT GetItemID(int nIndex) const;
    void GetItemRect(int nIndex, LPRECT lpRect) const;
    BOOL SetPaneText(int nIndex, LPCSTR lpszNewText, BOOL bUpdate = TRUE);
    CString GetPaneText(int nIndex) const;
    void GetPaneText(int nIndex, CString& rString) const { rString = GetPaneText(nIndex); }
    void GetPaneInfo(int nIndex, UINT& nID, UINT& nStyle, int& cxWidth) const;
    void SetPaneInfo(int nIndex, UINT nID, UINT nStyle, int cxWidth);
    UINT GetPaneStyle(int nIndex) const;
    void SetPaneStyle(int nIndex, UINT nStyle);

    CStatusBarCtrl& GetStatusBarCtrl() const;

    CSize CalcFixedLayout(BOOL bStretch, BOOL bHorz) override;
    void OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler) override;
    void UpdateItems(CCmdTarget* pTarget, BOOL bDisableIfNoHndler) override;

protected:
    void OnSize(UINT nType, int cx, int cy);
    LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetText(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetTextLength(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    struct Pane {
        UINT id = 0;
        UINT style = 0;  // SBPS_*
        int cxText = 0;  // the text's width (the pane is 6 pixels wider: 3 on each side)
        CString text;
    };
    bool valid(int nIndex) const { return nIndex >= 0 && nIndex < static_cast<int>(m_panes.size()); }
    void show_pane(int nIndex);
    void update_parts();
    int text_width(LPCSTR text) const;
    std::vector<Pane> m_panes;
    mutable CStatusBarCtrl m_ctrl;  // the same window, as the control's wrapper (not in the handle map)
};

// A bar that is a modeless child dialog made from a dialog template; its controls with ids are
// updated through the owner's command-UI handlers (a control's id is its command).
class CDialogBar : public CControlBar {
    DECLARE_DYNAMIC(CDialogBar)
public:
    CDialogBar();
    ~CDialogBar() override;

    // The template (found through the resource chain) as a child of pParentWnd with id nID; nStyle
    // holds the CBRS_* bits and WS_VISIBLE. The bar's size is the template's size.
    BOOL Create(CWnd* pParentWnd, UINT nIDTemplate, UINT nStyle, UINT nID) {
        return Create(pParentWnd, MAKEINTRESOURCE(nIDTemplate), nStyle, nID);
    }
    BOOL Create(CWnd* pParentWnd, LPCSTR lpszTemplateName, UINT nStyle, UINT nID);

    CSize CalcFixedLayout(BOOL bStretch, BOOL bHorz) override;
    void OnUpdateCmdUI(CFrameWnd* pTarget, BOOL bDisableIfNoHndler) override;
    void UpdateItems(CCmdTarget* pTarget, BOOL bDisableIfNoHndler) override;
    // The bar's controls take dialog keys as a dialog's do (Tab, arrows, Enter, Esc, mnemonics):
    // a key of the bar goes first to the owner and its parent frames (their accelerators), then
    // through IsDialogMessage of the bar.
    BOOL PreTranslateMessage(MSG* pMsg) override;

    CSize m_sizeDefault;  // the template's size in pixels
};
