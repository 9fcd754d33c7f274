// The container's background thread: it builds the tree of items from the registry's definition,
// starts the jobs that enumerate group instances, re-reads statuses when asked, subscribes to the
// server's health events through DMIClient and turns each event into a re-read of the health detail
// rows. It never touches a window: it posts to the frame (through its main-window object, attached
// to the frame's handle) and to the tree view.
#pragma once

#include <atomic>
#include <deque>

#include "afx/wnd.h"
#include "quor_job.h"
#include "txplugin/txplugin.h"

// Thread messages of the update thread.
#define WM_UPDATE_INIT 1124           // lParam: CUpdateThreadParams* (the thread deletes it)
#define WM_UPDATE_EXPAND_NODE 1125    // wParam 1 when continuing; lParam a node (one reference) or 0
#define WM_UPDATE_RESTART 1126
#define WM_UPDATE_BUILD_TREE 1127     // lParam the root node (one reference)
#define WM_UPDATE_SERVER_EVENT 1128   // wParam a NodeHealthState (0 from the frame)
#define WM_UPDATE_REFRESH_NODE 1135   // wParam passed on; lParam a node (one reference) or 0

// Posted to the tree window: wParam -1 (end of a batch, lParam its tick or 0), 0 (lParam a health
// entry candidate), or a tree item (lParam its status source, whose status changed).
#define WM_TREE_NODE_UPDATE 1136

struct CUpdateThreadParams {
    HWND treeWindow;
    HWND frameWindow;
};

class CUpdateThread;

// The update thread's sink of DMIClient's health events (no class object). OnEvent runs on WDMC's
// listener thread and only posts WM_UPDATE_SERVER_EVENT to the thread.
class CUpdateEventSink : public IDMIClientEvents {
public:
    // address: the application's server address, which an event's node text must name.
    CUpdateEventSink(DWORD ownerThreadId, const CString& address);
    virtual ~CUpdateEventSink() = default;

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    STDMETHOD(OnEvent)(BSTR node, LONG state, BSTR eventText) override;
    STDMETHOD(Shutdown)() override { return S_OK; }

    // Whether an event's node text names the server: the text up to its first "[" equals the
    // address without case, a leading "~" on either side ignored; an empty text never matches.
    static bool Matches(const CString& nodeText, const CString& address);

private:
    std::atomic<LONG> m_nRefs{0};
    DWORD m_nOwner;
    CString m_strAddress;
};

class CUpdateThread : public CWinThread {
    DECLARE_DYNCREATE(CUpdateThread)
public:
    CUpdateThread();
    ~CUpdateThread() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // From any thread: posts WM_CLOSE to the thread once (the stop flag is set when the post
    // succeeded), stops every job without waiting and ends a build's wait. Whether the request was made.
    bool RequestStop();
    bool StopRequested() const { return m_expander.StopRequested(); }

    CQuorNodeExpander m_expander;  // with the thread's own KdxCore object
    HWND m_hFrameWnd = nullptr;
    CString m_strHealthComponent;
    CString m_strHealthDetailClass;
    IDMIClient* m_pDmiClient = nullptr;
    CUpdateEventSink* m_pSink = nullptr;
    std::deque<CQuorNode*> m_pending;  // each with a reference

protected:
    void OnInit(WPARAM, LPARAM);
    void OnExpandNode(WPARAM, LPARAM);
    void OnRestart(WPARAM, LPARAM);
    void OnBuildTree(WPARAM, LPARAM);
    void OnServerEvent(WPARAM, LPARAM);
    void OnRefreshNode(WPARAM, LPARAM);
    void OnQuit(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    bool BuildTree(const CString& treeName, CQuorNode* root);
    void ReadDefinitions(CQuorRegKey& key, CQuorNode* parent);
    void ReadGroups(HKEY nodeKey, CQuorNode* node);
    void ReadComponents(HKEY nodeKey, CQuorNode* node, CQuorNode* parent);
    bool StartJob(CQuorNode* node, UINT componentId);
    void PostToFrame(UINT message, WPARAM wParam, LPARAM lParam);
    void ClearPending();

    std::atomic<bool> m_bStopPosted{false};
    HANDLE m_hWake;  // set by the empty job list and by the stop request: ends the build's wait
    CWnd* m_pFrameObject = nullptr;
    QuorBuildMapPtr m_map;
};

// Starts the update thread (auto-delete off; the frame deletes it after its thread ended) and posts
// WM_UPDATE_INIT with the two windows. NULL when starting or posting failed.
CUpdateThread* CreateUpdateThread(HWND treeWindow, HWND frameWindow);
