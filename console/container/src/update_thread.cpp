// The update thread: the tree build from the registry's definition, the pending expansions, the
// restart, status re-reads, the health subscription and the health batch.
#include "update_thread.h"

#include <algorithm>

#include "app.h"
#include "automation/msg_wait.h"
#include "base/sync.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/safearray.h"
#include "kdxcore/kdxcore_defs.h"
#include "kdxcore/text_array.h"
#include "quor_ids.h"
#include "registry/registry.h"

using rwd::com::bstr_from_utf8;

namespace {

// ReadGroups and ReadComponents start a job only while QuorJobCount() is below this. With 16 jobs
// counted, a node with groups goes to the pending list instead, and a component entry is expanded
// on this thread.
constexpr int kMaxJobs = 16;
const char* const kTreesKey = KDX_QUOR_KEY "\\Trees";

// A NULL BSTR counts as an empty text in COM, so it becomes an empty CString here.
CString TextOf(BSTR b) { return b ? CString(b) : CString(); }

}  // namespace

// ---- the event sink ---------------------------------------------------------------------------------

CUpdateEventSink::CUpdateEventSink(DWORD ownerThreadId, const CString& address)
    : m_nOwner(ownerThreadId), m_strAddress(address) {}

// Both interfaces are answered with the same pointer, and the reference is added before S_OK is
// returned. For any other id the caller's pointer is set to NULL.
STDMETHODIMP CUpdateEventSink::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDMIClientEvents)) {
        *ppv = static_cast<IDMIClientEvents*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUpdateEventSink::AddRef() { return static_cast<ULONG>(++m_nRefs); }

// The loop lowers the count only from the value it has just checked, so two releases at once
// cannot take it below 0. A failed exchange reloads n and the check runs again. The count starts
// at 0, so whoever creates the sink must call AddRef before handing it out.
STDMETHODIMP_(ULONG) CUpdateEventSink::Release() {
    LONG n = m_nRefs.load();
    do {
        if (n <= 0) return 0;  // a release at 0 does nothing
    } while (!m_nRefs.compare_exchange_weak(n, n - 1));
    // The result below comes from the local n, since no member may be read after the delete.
    if (n - 1 == 0) delete this;
    return static_cast<ULONG>(n - 1);
}

// Example: "~Srv1[3]" against "SRV1" is cut to "~Srv1", then to "Srv1", and matches. The address
// is not cut at a bracket, only the event's text is.
bool CUpdateEventSink::Matches(const CString& nodeText, const CString& address) {
    CString node = nodeText;
    const int bracket = node.Find('[');
    if (bracket >= 0) node = node.Left(bracket);
    CString mine = address;
    // The emptiness test comes after this step, so a text of just "~" or "~[3]" ends up empty and
    // matches nothing.
    if (!node.IsEmpty() && node[0] == '~') node = node.Mid(1);
    if (!mine.IsEmpty() && mine[0] == '~') mine = mine.Mid(1);
    return !node.IsEmpty() && node.CompareNoCase(mine) == 0;
}

// An event for another server is dropped, still with S_OK. The state goes along in wParam, but
// OnServerEvent does not read it: every matching event leads to a full re-read of the rows.
STDMETHODIMP CUpdateEventSink::OnEvent(BSTR node, LONG state, BSTR) {
    if (Matches(TextOf(node), m_strAddress)) ::PostThreadMessage(m_nOwner, WM_UPDATE_SERVER_EVENT, static_cast<WPARAM>(state), 0);
    return S_OK;
}

// ---- the thread ------------------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CUpdateThread, CWinThread)

BEGIN_MESSAGE_MAP(CUpdateThread, CWinThread)
    ON_THREAD_MESSAGE(WM_UPDATE_INIT, OnInit)
    ON_THREAD_MESSAGE(WM_UPDATE_EXPAND_NODE, OnExpandNode)
    ON_THREAD_MESSAGE(WM_UPDATE_RESTART, OnRestart)
    ON_THREAD_MESSAGE(WM_UPDATE_BUILD_TREE, OnBuildTree)
    ON_THREAD_MESSAGE(WM_UPDATE_SERVER_EVENT, OnServerEvent)
    ON_THREAD_MESSAGE(WM_UPDATE_REFRESH_NODE, OnRefreshNode)
    ON_THREAD_MESSAGE(WM_CLOSE, OnQuit)
END_MESSAGE_MAP()

CUpdateThread::CUpdateThread() : m_hWake(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

// ExitInstance has normally emptied the list already; clearing it again does no harm. RequestStop
// sets m_hWake from other threads, so the object must outlive their calls.
CUpdateThread::~CUpdateThread() {
    ClearPending();
    if (m_hWake) CloseHandle(m_hWake);
}

// The thread is created suspended so that m_bAutoDelete is off before it can run; a thread that
// ended early would otherwise delete the object the caller is about to use.
CUpdateThread* CreateUpdateThread(HWND treeWindow, HWND frameWindow) {
    auto* params = new CUpdateThreadParams{treeWindow, frameWindow};
    auto* thread = static_cast<CUpdateThread*>(AfxBeginThread(RUNTIME_CLASS(CUpdateThread), THREAD_PRIORITY_NORMAL, 0,
                                                              CREATE_SUSPENDED));
    if (!thread) {
        delete params;
        return nullptr;
    }
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    // The parameters belong to the thread once the post has succeeded; until then they are freed
    // here.
    if (!thread->PostThreadMessage(WM_UPDATE_INIT, 0, reinterpret_cast<LPARAM>(params))) {
        delete params;
        thread->RequestStop();
        return thread;  // it ends at once; the frame still waits for it and deletes it
    }
    return thread;
}

// FALSE makes the thread end without entering its message loop, which covers a stop requested
// before it got this far.
BOOL CUpdateThread::InitInstance() { return !StopRequested(); }

// The exchange lets one caller make the request, and later callers get true at once. When the post
// fails, the flag is taken back at the end so that another call can try again; the jobs have been
// told to stop in either case.
bool CUpdateThread::RequestStop() {
    bool expected = false;
    if (!m_bStopPosted.compare_exchange_strong(expected, true)) return true;  // made before
    const bool posted = ::PostThreadMessage(m_nThreadID, WM_CLOSE, 0, 0) != FALSE;
    if (posted) m_expander.m_bStop = 1;
    // The jobs are told too (not waited for), and a build waiting for them goes on.
    RequestStopAllJobs();
    // BuildTree may be waiting on this event. The stop flag is set before it, so the woken loop
    // sees the stop and leaves.
    if (m_hWake) SetEvent(m_hWake);
    if (!posted) m_bStopPosted = false;
    return posted;
}

// Ends the message loop; the cleaning up follows in ExitInstance.
void CUpdateThread::OnQuit(WPARAM, LPARAM) { ::PostQuitMessage(0); }

// m_pMainWnd is NULL until OnInit has connected the core object and attached the frame, and again
// after ExitInstance. Posts made then are dropped silently.
void CUpdateThread::PostToFrame(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pMainWnd) m_pMainWnd->PostMessage(message, wParam, lParam);
}

void CUpdateThread::ClearPending() {
    for (CQuorNode* n : m_pending) n->Release();
    m_pending.clear();
}

// Takes over the parameters and deletes them on each path. The tree window is stored even when
// connecting fails, since the tree is posted to by handle and not through m_pMainWnd.
void CUpdateThread::OnInit(WPARAM, LPARAM lParam) {
    auto* params = reinterpret_cast<CUpdateThreadParams*>(lParam);
    if (!params) return;
    if (StopRequested()) {
        delete params;
        return;
    }
    m_expander.m_hTreeWnd = params->treeWindow;
    m_hFrameWnd = params->frameWindow;
    CQuorRegKey paths(HKEY_LOCAL_MACHINE, KDX_QUOR_PATHS_KEY);
    m_strHealthComponent = paths.ReadText("OrvikHealthComponent", "");
    m_strHealthDetailClass = paths.ReadText("ServerHealthDetail", "");
    delete params;
    // Without its own core object the thread posts nothing to the frame.
    if (m_expander.Connect()) {
        // The frame belongs to another thread, so this thread uses a CWnd object of its own on the
        // same handle. ExitInstance detaches it again.
        m_pFrameObject = new CWnd;
        if (m_pFrameObject->Attach(m_hFrameWnd)) {
            m_pMainWnd = m_pFrameObject;
        } else {
            delete m_pFrameObject;
            m_pFrameObject = nullptr;
        }
    }
}

// Owns the message's reference to the root and releases it on every path. The tree is built first,
// then the health subscription is made if none is held, then the frame is told. BuildTree returns
// false while expansions are pending; OnExpandNode then posts WM_FRAME_TREE_DONE after the last
// one.
void CUpdateThread::OnBuildTree(WPARAM, LPARAM lParam) {
    auto* root = reinterpret_cast<CQuorNode*>(lParam);
    if (StopRequested() || !root) {
        if (root) root->Release();
        return;
    }
    CRwdQuorApp* app = QuorApp();
    const CString treeName = CQuorRegKey(HKEY_LOCAL_MACHINE, KDX_QUOR_KEY).ReadText("DefaultTree", "");
    const bool done = BuildTree(treeName, root);
    if (!StopRequested() && !m_pDmiClient) {
        HRESULT hr = CoCreateInstance(CLSID_DMIClient, nullptr, CLSCTX_ALL, IID_IDMIClient, reinterpret_cast<void**>(&m_pDmiClient));
        // Success without an object is turned into E_FAIL, so that the frame is not told of a
        // connection that does not exist.
        if (FAILED(hr) || !m_pDmiClient) {
            m_pDmiClient = nullptr;
            if (SUCCEEDED(hr)) hr = E_FAIL;
        } else {
            m_pSink = new CUpdateEventSink(m_nThreadID, app ? app->m_fields.address : CString());
            // The thread's own reference. It keeps the sink alive whatever Advise does with its
            // references, and is given back in ExitInstance or below when Advise fails.
            m_pSink->AddRef();
            BSTR rpc = app && !app->m_fields.rpc.IsEmpty() ? app->m_fields.rpc.AllocSysString() : nullptr;
            BSTR net = app && !app->m_fields.net.IsEmpty() ? app->m_fields.net.AllocSysString() : nullptr;
            BSTR address = app ? app->m_fields.address.AllocSysString() : bstr_from_utf8("");
            hr = m_pDmiClient->Advise(m_pSink, &rpc, &net, address);
            SysFreeString(rpc);
            SysFreeString(net);
            SysFreeString(address);
            // Both pointers go back to NULL, so a later build tries the subscription again; after
            // a success m_pDmiClient stays set and later builds skip it.
            if (FAILED(hr)) {
                m_pDmiClient->Release();
                m_pDmiClient = nullptr;
                m_pSink->Release();
                m_pSink = nullptr;
            }
        }
        if (!StopRequested()) {
            PostToFrame(WM_FRAME_PROGRESS, 1, 0);
            PostToFrame(WM_FRAME_CONNECTED, 0, static_cast<LPARAM>(hr));
        }
    }
    if (done && !StopRequested()) PostToFrame(WM_FRAME_TREE_DONE, 0, 0);
    root->Release();
}

// Returns true when nothing is left to expand, which includes an empty tree name and a tree key
// that cannot be opened. False means stopped, or that a posted WM_UPDATE_EXPAND_NODE carries on
// with the pending nodes.
bool CUpdateThread::BuildTree(const CString& treeName, CQuorNode* root) {
    // A new build starts from nothing: what an earlier one left pending belongs to an old tree.
    ClearPending();
    CQuorRegKey trees(HKEY_LOCAL_MACHINE, kTreesKey);
    CQuorRegKey tree;
    if (treeName.IsEmpty() || !trees.IsOpen() || !tree.Open(trees.Handle(), treeName)) return true;
    // Each build makes a new map instead of clearing the old one, because the map is shared with
    // the expander and handed to the jobs.
    auto map = std::make_shared<QuorBuildMap>();
    CRwdQuorApp* app = QuorApp();
    map->serverPath = app ? app->m_strCurrentServerPath : CString();
    VARIANT classes, names, groups;
    VariantInit(&classes);
    VariantInit(&names);
    VariantInit(&groups);
    HRESULT hr = E_FAIL;
    if (m_expander.m_pCore) {
        BSTR path = map->serverPath.AllocSysString();
        // An exception counts as a failed call. The build goes on with no groups in the map, so
        // ReadGroups finds no class it knows.
        try {
            hr = m_expander.m_pCore->EnumerateGroups(path, &classes, &names, &groups);
        } catch (...) {
            hr = E_FAIL;
        }
        SysFreeString(path);
    }
    if (!StopRequested()) PostToFrame(WM_FRAME_PROGRESS, 1, 0);
    const std::vector<std::string> cls = kdx::TakeTextArray(classes), grp = kdx::TakeTextArray(groups);
    VariantClear(&names);
    // Class i belongs to group i, and the shorter array sets the end: five classes with three
    // groups give three pairs. The names are not used.
    if (SUCCEEDED(hr))
        for (size_t i = 0; i < cls.size() && i < grp.size(); ++i) map->groups.emplace(cls[i], grp[i]);
    // Must be set before ReadDefinitions, which looks classes up in it through ReadGroups and
    // gives it to each job in StartJob.
    m_map = map;
    m_expander.m_map = map;
    if (StopRequested()) return false;
    ReadDefinitions(tree, root);
    bool done = true;
    if (!m_pending.empty()) {
        // One message is enough for the whole list: each handled expansion posts the next, so
        // other messages get their turn in between.
        PostThreadMessage(WM_UPDATE_EXPAND_NODE, 1, 0);
        done = false;
    }
    // The jobs run once the map is complete; the build waits (serving its apartment) until none is
    // left or a stop is requested.
    SuspendResumeAllJobs(true, true);
    SetNoJobsWatcher(m_hWake);
    for (;;) {
        if (StopRequested() || QuorJobCount() == 0) break;
        // The state is checked again after the reset. If the last job ended just before the reset,
        // its signal is lost but the second check sees the count at 0; if it ends after the reset,
        // the event stays set and the wait returns at once.
        ResetEvent(m_hWake);
        if (StopRequested() || QuorJobCount() == 0) break;
        const DWORD r = MsgWaitForObject(m_hWake, INFINITE, TRUE);
        if (r == WAIT_FAILED || r == DMI_WAIT_QUIT) break;
    }
    SetNoJobsWatcher(nullptr);
    return done;
}

// Walks the definition depth first: a node's groups and components are read before its subkeys.
// Names starting with "*" are passed over as nodes, since "*Groups" and "*Components" are read by
// ReadGroups and ReadComponents.
void CUpdateThread::ReadDefinitions(CQuorRegKey& key, CQuorNode* parent) {
    const DWORD count = key.SubkeyCount();
    for (DWORD i = 0; i < count; ++i) {
        if (StopRequested()) return;
        const CString name = key.SubkeyName(i);
        if (name.IsEmpty() || name[0] == '*') continue;
        // Set before the subkey is opened, so a parent whose children all fail to open still
        // counts as defined to have children, a condition the tree view's PurgeEmptyLeaves goes
        // by.
        parent->m_dwFlags |= NODE_DEFINED;
        CQuorRegKey sub(key.Handle(), name);
        if (!sub.IsOpen()) continue;
        const DWORD attrs = sub.ReadNumber("Attrs", 0);
        // A health node loses NODE_STATUS_SOURCE and gains NODE_STATUS_NODE, and it starts at
        // status 3, normal. Other nodes keep their registry flags and start as unknown.
        const DWORD flags = (attrs & NODE_HEALTH) ? ((attrs & ~static_cast<DWORD>(NODE_STATUS_SOURCE)) | NODE_STATUS_NODE) : attrs;
        const CString keyText = sub.ReadText("", "");
        const int image = static_cast<int>(sub.ReadNumber("Image", 0));
        const int selected = static_cast<int>(sub.ReadNumber("Selected", 1));
        auto* node = new CQuorNode(keyText, "", (attrs & NODE_HEALTH) ? 3 : QUOR_STATUS_UNKNOWN, name, image, selected);
        node->m_dwFlags |= flags;
        // The child's m_pParent is backed by a reference, so the parent cannot go away under it.
        parent->AddRef();
        node->m_pParent = parent;
        // The mask asks for bits 0x8000 and 0x0008 set and 0x0001 clear: 0x8008 passes, while
        // 0x8009 and 0x0008 do not. NODE_SHOW is enough by itself.
        if ((flags & 0x8009) == 0x8008 || (attrs & NODE_SHOW)) CQuorNode::Mark(node, m_expander.m_hTreeWnd);
        ReadGroups(sub.Handle(), node);
        ReadComponents(sub.Handle(), node, parent);
        ReadDefinitions(sub, node);
        // Gives back the creator's reference. From here the node lives on those taken by its
        // children, the pending list and others that still use it.
        node->Release();
    }
}

// False tells the caller to fall back: ReadGroups puts the node on the pending list,
// ReadComponents expands the entry itself.
bool CUpdateThread::StartJob(CQuorNode* node, UINT componentId) {
    auto* job = new CQuorJob(m_expander.m_hTreeWnd, componentId, node, m_map);
    if (job->Start(true)) return true;
    delete job;  // unlisted, the node's flag cleared: no wait hangs on it
    return false;
}

// Pairs the node with those of its classes that the build map knows. If at least one is found the
// node is marked for the tree, and its instances are then left to a job or to the pending list.
void CUpdateThread::ReadGroups(HKEY nodeKey, CQuorNode* node) {
    CQuorRegKey groups(nodeKey, "*Groups");
    if (!groups.IsOpen()) return;
    node->m_dwFlags |= NODE_DEFINED;
    bool found = false;
    const DWORD count = groups.ValueCount();
    for (DWORD i = 0; i < count; ++i) {
        if (StopRequested()) return;
        const CString cls = groups.ValueName(i);
        if (m_map && m_map->groups.count(std::string(cls))) {
            node->AddPair(cls, groups.ReadText(cls, ""));
            found = true;
        } else if (!StopRequested()) {
            PostToFrame(WM_FRAME_PROGRESS, 1, 0);
        }
    }
    if (!found) return;
    CQuorNode::Mark(node, m_expander.m_hTreeWnd);
    const DWORD flags = node->m_dwFlags.load();
    // A folder that is not eager stops here: it has its pairs and its mark, but nothing expands
    // its instances in this build step.
    if ((flags & (NODE_FOLDER | NODE_CONTROL_FOLDER)) && !(flags & NODE_EAGER)) return;
    // An eager node gets a job if none is running on it and the limit allows. If not, or if the
    // job does not start, it joins the pending list like a node that is not eager.
    if ((flags & NODE_EAGER) && !(flags & NODE_JOB_ACTIVE) && QuorJobCount() < kMaxJobs && StartJob(node, 0)) return;
    // The list's own reference, released by OnExpandNode or ClearPending.
    node->AddRef();
    m_pending.push_back(node);
}

void CUpdateThread::ReadComponents(HKEY nodeKey, CQuorNode* node, CQuorNode* parent) {
    CQuorRegKey comps(nodeKey, "*Components");
    if (!comps.IsOpen()) return;
    node->m_dwFlags |= NODE_DEFINED;
    const DWORD count = comps.SubkeyCount();
    for (DWORD i = 0; i < count; ++i) {
        if (StopRequested()) return;
        const CString entry = comps.SubkeyName(i);
        // Read again for each entry, because a job started for one entry changes the flags: the
        // next entry then finds NODE_JOB_ACTIVE and is expanded on this thread.
        const DWORD flags = node->m_dwFlags.load();
        if ((flags & (NODE_FOLDER | NODE_CONTROL_FOLDER)) && !(flags & NODE_EAGER)) continue;
        if ((flags & NODE_EAGER) && !(flags & NODE_JOB_ACTIVE) && QuorJobCount() < kMaxJobs) {
            // The job carries the entry's string id but expands the node's group instances.
            const UINT resId = CQuorRegKey(comps.Handle(), entry).ReadNumber("ResID", 0);
            if (StartJob(node, resId)) continue;
        }
        m_expander.ExpandComponent(comps.Handle(), entry, node, parent->m_dwFlags.load());
    }
}

// With a node, expands that one out of turn; without, takes the first pending one. With three
// nodes pending, the first two messages each post another, and the third finds the list empty and
// posts WM_FRAME_TREE_DONE.
void CUpdateThread::OnExpandNode(WPARAM, LPARAM lParam) {
    if (auto* node = reinterpret_cast<CQuorNode*>(lParam)) {
        auto at = std::find(m_pending.begin(), m_pending.end(), node);
        // A node no longer on the list has been expanded already or was dropped by a new build, so
        // only the message's reference is released. One still listed carries two references, and
        // both are given back.
        if (at != m_pending.end()) {
            m_pending.erase(at);
            if (!StopRequested()) m_expander.ExpandInstances(node);
            node->Release();  // the pending list's
        }
        node->Release();  // the message's
        return;
    }
    if (m_pending.empty()) return;
    CQuorNode* node = m_pending.front();
    // Taking the node off the list moves the list's reference to this method, which releases it at
    // the end even when a stop skips the expansion.
    m_pending.pop_front();
    if (!StopRequested()) {
        m_expander.ExpandInstances(node);
        if (!StopRequested()) {
            if (!m_pending.empty()) PostThreadMessage(WM_UPDATE_EXPAND_NODE, 1, 0);
            else PostToFrame(WM_FRAME_TREE_DONE, 0, 0);
        }
    }
    node->Release();
}

// The frame is asked to start again only after StopAllJobs has returned, and not at all once the
// thread itself is to stop.
void CUpdateThread::OnRestart(WPARAM, LPARAM) {
    StopAllJobs(20000);
    if (!StopRequested()) PostToFrame(WM_FRAME_START, 0, 0);
}

// A message without a node marks the end of a refresh walk. It goes through the same queue as the
// leaves, so the tree view gets it after the updates of the leaves posted before it.
void CUpdateThread::OnRefreshNode(WPARAM wParam, LPARAM lParam) {
    auto* node = reinterpret_cast<CQuorNode*>(lParam);
    if (!node) {
        ::PostMessage(m_expander.m_hTreeWnd, WM_TREE_NODE_UPDATE, wParam, 0);
        return;
    }
    if (StopRequested()) {
        node->Release();
        return;
    }
    // A change of what the row says is what the tree hears of (the status shown may be the health
    // component's, which the row's reading leaves alone while it says the same).
    const LONG before = node->m_nRowStatus.load();
    if (node->RefreshStatus(m_expander.m_pCore) != before &&
        ::PostMessage(m_expander.m_hTreeWnd, WM_TREE_NODE_UPDATE, wParam, reinterpret_cast<LPARAM>(node)))
        return;  // the reference travels
    // Reached when the status is unchanged or the post failed; in both cases the reference has not
    // travelled.
    node->Release();
}

namespace {

// Element i of a row's values as text, and value 2 as a number (a 32-bit integer, a decimal text or a
// 16-bit boolean; any other type gives 0).
struct RowValues {
    // The row owns these values and clears them when it goes. It must not be copied, since both
    // copies would free the same strings.
    std::vector<VARIANT> items;
    ~RowValues() {
        for (VARIANT& v : items) VariantClear(&v);
    }
};

// An element type not handled here still adds an empty value, so positions in the row stay right.
// The caller goes by the number of items and not by the result.
bool TakeRow(VARIANT& values, RowValues& row) {
    if (!(values.vt & VT_ARRAY) || !values.parray) return false;
    const VARTYPE vt = values.vt & ~VT_ARRAY;
    // These starting values leave the loop empty if the bounds cannot be read. The lower bound
    // need not be 0: bounds 1 to 3 become items 0 to 2.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(values.parray, 1, &lo);
    SafeArrayGetUBound(values.parray, 1, &hi);
    for (LONG i = lo; i <= hi; ++i) {
        VARIANT v;
        VariantInit(&v);
        if (vt == VT_VARIANT) {
            SafeArrayGetElement(values.parray, &i, &v);
        } else if (vt == VT_BSTR) {
            BSTR b = nullptr;
            // SafeArrayGetElement gives a copy of the string, which the row then owns; the caller
            // can clear the array straight afterwards.
            SafeArrayGetElement(values.parray, &i, &b);
            v.vt = VT_BSTR;
            v.bstrVal = b;
        } else if (vt == VT_I4) {
            v.vt = VT_I4;
            SafeArrayGetElement(values.parray, &i, &v.lVal);
        } else if (vt == VT_BOOL) {
            v.vt = VT_BOOL;
            SafeArrayGetElement(values.parray, &i, &v.boolVal);
        }
        row.items.push_back(v);
    }
    return true;
}

CString ValueText(const VARIANT& v) { return v.vt == VT_BSTR ? TextOf(v.bstrVal) : CString(); }

// Text is read up to its first character that is no digit, so "2 x" gives 2 and a text without a
// number gives 0. A true boolean gives -1, the value of VARIANT_TRUE.
LONG ValueNumber(const VARIANT& v) {
    switch (v.vt) {
    case VT_I4: return v.lVal;
    case VT_I2: return v.iVal;
    case VT_BOOL: return v.boolVal;
    case VT_BSTR: return static_cast<LONG>(strtol(TextOf(v.bstrVal), nullptr, 10));
    default: return 0;
    }
}

}  // namespace

// Posts one candidate node per health row, all with the same tick, and then the end-of-batch
// update with that tick. The end is posted even without a core object or after an exception, so
// the tree view gets its end of batch either way.
void CUpdateThread::OnServerEvent(WPARAM, LPARAM) {
    if (StopRequested()) return;
    DWORD tick = GetTickCount();
    if (tick == 0) tick = 1;  // a tick of 0 means "no tick given" to the tree view
    const CString serverPath = QuorApp() ? QuorApp()->m_strCurrentServerPath : CString();
    const HWND tree = m_expander.m_hTreeWnd;
    if (m_expander.m_pCore) {
        BSTR path = CString(serverPath + "|" + m_strHealthComponent).AllocSysString();
        BSTR cls = m_strHealthDetailClass.AllocSysString();
        BSTR previous = bstr_from_utf8("");
        SAFEARRAY* ids = SafeArrayCreateVector(VT_I2, 0, 3);
        // The order here sets the order of the row's values: item 0 becomes the node's key, item 1
        // its status and item 2 its name.
        const SHORT wanted[] = {KDX_ATTR_HEALTH_DETAIL_ATTR4, KDX_ATTR_SEVERITY_LEVEL, KDX_ATTR_DISPLAY_NAME};
        for (LONG i = 0; i < 3; ++i) SafeArrayPutElement(ids, &i, const_cast<SHORT*>(&wanted[i]));
        VARIANT key;
        VariantInit(&key);
        // The variant takes over the array, so the VariantClear after the walk frees it too.
        key.vt = VT_ARRAY | VT_I2;
        key.parray = ids;
        try {
            while (!StopRequested()) {
                VARIANT values;
                VariantInit(&values);
                BSTR current = nullptr;
                const HRESULT hr = m_expander.m_pCore->GetRowAttributes(path, cls, previous, key, &values, &current);
                // A call that gives no row ends the walk as the end of the rows does: the core answers a
                // class the component lacks with S_OK and no outputs, and asking again would give the same
                // answer for ever (the thread would never serve its queue again).
                if (FAILED(hr) || hr == S_FALSE || SysStringLen(current) == 0) {
                    VariantClear(&values);
                    SysFreeString(current);
                    break;
                }
                // The row just returned becomes the starting point of the next call. Ownership of
                // current moves to previous, which is freed on the next turn or after the walk.
                SysFreeString(previous);
                previous = current;
                RowValues row;
                TakeRow(values, row);
                VariantClear(&values);
                // A row with fewer than three values is skipped, but the walk goes on, as previous
                // has already moved past it.
                if (row.items.size() > 2) {
                    // A severity of "2" gives status 2, which is worse than the normal 3. The new
                    // node's single reference travels with the message, or is released if the post
                    // fails.
                    auto* node = new CQuorNode(serverPath + "|" + ValueText(row.items[0]), "", ValueNumber(row.items[1]),
                                               ValueText(row.items[2]), 0, 1);
                    node->m_dwBatchTick = tick;
                    if (!::PostMessage(tree, WM_TREE_NODE_UPDATE, 0, reinterpret_cast<LPARAM>(node))) node->Release();
                }
            }
        } catch (...) {
        }
        VariantClear(&key);
        SysFreeString(path);
        SysFreeString(cls);
        SysFreeString(previous);
    }
    ::PostMessage(tree, WM_TREE_NODE_UPDATE, static_cast<WPARAM>(-1), static_cast<LPARAM>(tick));
}

// The order matters: the subscription ends first so that no new events are asked for, then the
// jobs are stopped, and only then are the map and the core object they relate to let go.
int CUpdateThread::ExitInstance() {
    if (m_pDmiClient) {
        if (m_pSink) m_pDmiClient->Unadvise(m_pSink);
        m_pDmiClient->Release();
        m_pDmiClient = nullptr;
    }
    if (m_pSink) m_pSink->Release();
    m_pSink = nullptr;
    StopAllJobs(60000);
    ClearPending();
    m_map.reset();
    m_expander.m_map.reset();
    m_expander.Disconnect();
    // What is still queued for the thread gives its nodes back.
    MSG msg;
    // The range 1124 to 1135 covers the thread's own messages. Three of them can carry a node
    // reference, and an init message that was never handled still owns its parameters.
    while (::PeekMessage(&msg, nullptr, WM_UPDATE_INIT, WM_UPDATE_REFRESH_NODE, PM_REMOVE)) {
        if (msg.message == WM_UPDATE_EXPAND_NODE || msg.message == WM_UPDATE_BUILD_TREE || msg.message == WM_UPDATE_REFRESH_NODE) {
            if (auto* n = reinterpret_cast<CQuorNode*>(msg.lParam)) n->Release();
        } else if (msg.message == WM_UPDATE_INIT) {
            delete reinterpret_cast<CUpdateThreadParams*>(msg.lParam);
        }
    }
    if (m_pFrameObject) {
        // Detached before the delete, since a CWnd that still holds a handle tries to destroy the
        // window, and this one is the frame's.
        m_pFrameObject->Detach();
        delete m_pFrameObject;
        m_pFrameObject = nullptr;
    }
    m_pMainWnd = nullptr;
    return CWinThread::ExitInstance();
}
