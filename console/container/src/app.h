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
#include "afx/view.h"
#include "command_line.h"
#include "tree_view.h"
#include "txplugin/txplugin.h"
#include "update_thread.h"

class CRWDQuorDoc : public CDocument {
    DECLARE_DYNCREATE(CRWDQuorDoc)
public:
    void Serialize(CArchive&) override {}
};

class CMainFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CMainFrame)
public:
    CStatusBar m_wndStatusBar;
    IUnknown* m_pCore = nullptr;  // the frame's KdxCore object (IKdxCore)
    BYTE m_bTreeDone = 0;
    BYTE m_bEventsAvailable = 1;
    BOOL m_bConnectionLost = FALSE;
    LONG m_nProgress = 0;
    CUpdateThread* m_pUpdateThread = nullptr;  // deleted by the frame once its thread ended
    BOOL m_bClosing = FALSE;                   // the close sequence runs once

    CQuorTreeView* GetTreeView() const;

protected:
    int OnCreate(LPCREATESTRUCT lpcs);
    void OnDestroy();
    void OnClose();
    LRESULT OnFrameStart(WPARAM, LPARAM);
    LRESULT OnTreeDone(WPARAM, LPARAM);
    LRESULT OnProgress(WPARAM, LPARAM);
    LRESULT OnConnected(WPARAM, LPARAM);
    LRESULT OnConnectionLost(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()
};

class CRwdQuorApp : public CWinApp {
public:
    CRwdQuorApp();
    ~CRwdQuorApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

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
