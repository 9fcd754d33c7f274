// The container RwdQuor: one managed server per process. The application object with the server's
// fields, its empty document, the main frame (its single tree view and status bar) and the About box.
#pragma once

#include <memory>

#include "afx/afx.h"
#include "afx/controlbar.h"
#include "afx/dialog.h"
#include "afx/document.h"
#include "afx/frame.h"
#include "afx/message_box.h"
#include "afx/olesrv.h"
#include "afx/olecont.h"
#include "afx/splitter.h"
#include "afx/view.h"
#include "command_line.h"
#include "kdxcore/kdxcore.h"
#include "tree_view.h"
#include "txplugin/txplugin.h"
#include "update_thread.h"
#include "views.h"

class CRWDQuorDoc : public CDocument {
    DECLARE_DYNCREATE(CRWDQuorDoc)
public:
    void Serialize(CArchive&) override {}
};

// The frame's splitter: a selection in the tree pane goes to the frame, which fills the right pane.
class CQuorSplitter : public CSplitterWnd {
public:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
public:
    ~CMainFrame() override;
    // The placement of the profile's "General" "MainWindow": top, left, bottom, right.
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    // Writes the window's rectangle there ("%d %d %d %d", the same order).
    void SavePlacement();
    // Kills a running refresh timer; with on and refresh enabled starts timer 1 with the interval.
    // Whether a timer runs.
    BOOL StartRefreshTimer(BOOL on);
    // The timer's routine (only once the tree is done): the health walk when the window is visible
    // and events are not available, else the keep-alive; then the LCD text.
    void RefreshTick();
    // The health display's refresh (the tree view's walk of its status sources, or a server event to
    // the update thread: both come with the update thread).
    void RefreshHealth();
    // The loss of the server, wherever it was found: the process's one box, then the frame closes
    // once the program is back in its main loop (a handler that found it, a box or a dialog may still
    // be under way and use the frame); a modal dialog of the frame is cancelled to get there.
    void CloseAfterLoss();
    // A modal dialog of the frame still open after the loss is cancelled (never the loss's own box,
    // which waits for the person).
    void CancelModalAfterLoss();
    BOOL m_bCloseWhenIdle = FALSE;  // the close the loss asked for, run by the application's idle pass
    UINT_PTR m_nTimer = 0;
    HMODULE m_hAlertLibrary = nullptr;  // the host console's alert library (contexts 1 and 2)
    HANDLE m_hHostLookup = nullptr;      // the reverse lookup of the address, while it runs
    char* m_pHostBuffer = nullptr;       // its answer's buffer (MAXGETHOSTSTRUCT bytes)
    // Starts the reverse lookup when the name is the address (creation step 6); nothing when it
    // cannot start.
    void StartHostLookup();
    // Cancels a pending lookup and ends Windows Sockets' use.
    void EndHostLookup(bool cancel);
    BYTE m_bWindowVisible = 0;
    CQuorSplitter m_wndSplitter;
    CToolBar m_wndToolBar;
    CStatusBar m_wndStatusBar;
    CDialogBar m_wndLcdBar;
    CQuorProgressBar m_wndProgressBar;
    int m_nListStyle = 3;          // 0 large icons, 1 details, 2 small icons, 3 list
    BYTE m_bSortByName = 1;
    BYTE m_bRefreshEnabled = 1;
    BYTE m_bLcdPresent = 0;
    int m_nRefreshInterval = 10000;  // milliseconds
    // The server commands' states (read from the bound rows): the power item's id, -1 for a disabled
    // item, 0 unchecked, 1 checked.
    UINT m_nPowerId = 32783;
    BOOL m_bPowerEnabled = FALSE;
    BOOL m_bResetEnabled = FALSE;
    int m_nWatchdogState = -1;
    int m_nFrontPanelState = -1;
    BOOL m_bPagingSupported = FALSE;
    BOOL m_bPagingChecked = FALSE;
    DWORD m_dwPagingTick = 0;
    BOOL m_bConfigureRead = FALSE;
    DWORD m_dwConfigureTick = 0;
    int m_nLcdCapacity = 256;
    CString m_strLcdRow;
    HBITMAP m_hBackground = nullptr;
    CSize m_sizeBackground{0, 0};
    IUnknown* m_pCore = nullptr;  // the frame's KdxCore object (IKdxCore)
    BYTE m_bTreeDone = 0;
    BYTE m_bEventsAvailable = 1;
    BOOL m_bConnectionLost = FALSE;
    LONG m_nProgress = 0;
    CUpdateThread* m_pUpdateThread = nullptr;  // deleted by the frame once its thread ended
    BOOL m_bClosing = FALSE;                   // the close sequence runs once

    CQuorTreeView* GetTreeView() const;
    HWND TreeWindow() const;
    // The right pane: the list view, the control view, or NULL.
    CWnd* GetRightPane() const;
    CQuorListView* GetListView() const;
    CQuorControlView* GetControlView() const;
    // Replaces the right pane by a new view of the class (a control view hosts the control of pClsid);
    // with no class it only removes the old one. TRUE in every case: callers check the pane.
    BOOL ReplaceRightPane(CRuntimeClass* pViewClass, const CLSID* pClsid = nullptr);
    // The right pane for a tree selection (the selected item's node): its control, or its children.
    void ShowSelection(HTREEITEM newItem, HTREEITEM oldItem);
    // The progress bar in the status bar's place (TRUE) or the status bar back (FALSE).
    void ShowProgress(BOOL show);
    // Sorts the tree (all the way down) and the list view by the chosen order.
    void SortViews();
    // The background picture for the list view while the tree is built and nothing or the root is
    // selected, else NULL.
    HBITMAP BackgroundToShow(SIZE* size) const;
    // Picks and loads the background picture of the current server (start step 7).
    void LoadBackground();
    // The command line's KdxControlInitPath for a node: name "@" DMI path.
    CString ControlInitPath(const CQuorNode* node) const;

    // The server commands (the Configure and ICMB menus) bound to the server's rows, their states.
    void BindServerCommands(const CString& serverPath);
    void UnbindServerCommands();
    void ReadSystemControlStates();
    void ReadFrontPanelState();
    // The LCD bar: the first display group of "StatusDisplay" that enumerates, its capacity, its text.
    void FindLcdGroup(const CString& serverPath);
    void RefreshLcdText();
    IKdxCore* Core() const { return static_cast<IKdxCore*>(static_cast<void*>(m_pCore)); }
    CQuorItem* BoundItem(UINT command) const;
    BOOL ReadOnly() const;

protected:
    BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext) override;
    // The toolbar, status bar, LCD bar and progress bar, docked (creation step 2).
    BOOL CreateBars();
    void OnListStyle(UINT nID);
    void OnUpdateListStyle(CCmdUI* pCmdUI);
    void OnArrange();
    void OnUpdateArrange(CCmdUI* pCmdUI);
    void OnSortByName();
    void OnSortByStatus();
    void OnUpdateSortByName(CCmdUI* pCmdUI);
    void OnUpdateSortByStatus(CCmdUI* pCmdUI);
    void OnUpdateStatusBarMenu(CCmdUI* pCmdUI);
    void OnUpOneLevel();
    void OnUpdateUpOneLevel(CCmdUI* pCmdUI);
    void OnViewLcd();
    void OnUpdateViewLcd(CCmdUI* pCmdUI);
    void OnOptions();
    void OnRefresh();
    void OnUpdateNeedsTree(CCmdUI* pCmdUI);
    void OnInitMenuPopup(CMenu* pPopupMenu, UINT nIndex, BOOL bSysMenu);
    void OnTimer(UINT_PTR nIDEvent);
    void OnShowWindow(BOOL bShow, UINT nStatus);
    void OnSize(UINT nType, int cx, int cy);
    void OnFrontPanel();
    void OnUpdateFrontPanel(CCmdUI* pCmdUI);
    void OnWatchdog();
    void OnUpdateWatchdog(CCmdUI* pCmdUI);
    void OnWatchdogTimeout();
    void OnUpdateWatchdogTimeout(CCmdUI* pCmdUI);
    void OnRestoreDefaults();
    void OnUpdateRestoreDefaults(CCmdUI* pCmdUI);
    void OnPowerOff();
    void OnPowerOn();
    void OnUpdatePower(CCmdUI* pCmdUI);
    void OnHardwareReset();
    void OnUpdateHardwareReset(CCmdUI* pCmdUI);
    void OnPagingConfig();
    void OnUpdatePagingConfig(CCmdUI* pCmdUI);
    void OnViewManaging();
    void OnUpdateViewManaging(CCmdUI* pCmdUI);
    void OnViewManaged();
    void OnUpdateViewManaged(CCmdUI* pCmdUI);
    void OnReclaim();
    void OnUpdateReclaim(CCmdUI* pCmdUI);
    void OnLcdSet();
    void OnUpdateLcdSet(CCmdUI* pCmdUI);
    // The power item becomes id (its text the first line of the id's string), keeping its binding.
    void SetPowerItem(UINT id);
    // Restarts the tree for the current server (the update thread's restart).
    void RestartTree();
    // Before a local power off or reset: the update thread stopped and waited for.
    void StopUpdates();
    // After a failed local power off or reset: the update thread made again and the frame's start.
    void StartAgainAfterFailure();
    int OnCreate(LPCREATESTRUCT lpcs);
    void OnDestroy();
    void OnClose();
    LRESULT OnFrameStart(WPARAM, LPARAM);
    LRESULT OnTreeDone(WPARAM, LPARAM);
    LRESULT OnProgress(WPARAM, LPARAM);
    LRESULT OnConnected(WPARAM, LPARAM);
    LRESULT OnHostResolved(WPARAM, LPARAM);
    LRESULT OnConnectionLost(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()
};

class CRwdQuorApp : public CWinApp {
public:
    CRwdQuorApp();
    ~CRwdQuorApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    // Pass 0 first runs the close that the loss of the server asked the frame for: here, in the main
    // loop's idle time, no handler of the frame or of its views and controls is under way.
    BOOL OnIdle(LONG lCount) override;

    // Resolves the server's RPC type and transport once per process (DMIClient): the local and the
    // current server path "rpc|net|address". False after the box that says why.
    bool ResolveServerIdentity();
    // The version text of the About box.
    CString AboutText() const;

    CQuorServerFields m_fields;
    CString m_strLocalServerPath;
    CString m_strCurrentServerPath;
    CString m_strDisplayName;
    CString m_strCommandLine;  // the whole command line, for 32885
    IDMIClient* m_pDmiClient = nullptr;

protected:
    void OnAppAbout();
    DECLARE_MESSAGE_MAP()

private:
    char* m_pszPreviousHelp = nullptr;  // the help path before the pack's, put back at exit
};

// The application object of the process (the program's static one, or a test's).
CRwdQuorApp* QuorApp();
