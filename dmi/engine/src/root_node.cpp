// The upper levels of the tree (root, RPC type, transport), the process's root, the walk that
// prepares the tree, and DmiPath resolution.
#include "afx/exception.h"
#include "engine/dmi_access.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"

// Supplies the top of the DMI tree, from the root through RPC types and transports to machines,
// and turns a path with bars into a node. Each level gets its child list from a DmiAccess_List
// call and can make a child for a path segment that its list lacks. ResolvePath revalidates the
// tree, starts at the root or the local machine and leaves the rest to DmiWalkPath, which takes
// one segment per step. Nodes are reference counted, and a node returned by a resolution carries a
// reference that the caller must release. The root's local machine is created, pruned and
// destroyed under the engine lock.
IMPLEMENT_DYNAMIC(CDmiRootNode, CDmiNode)
IMPLEMENT_DYNAMIC(CDmiRpcNode, CDmiNode)
IMPLEMENT_DYNAMIC(CDmiTransportNode, CDmiNode)

namespace {

const char kEngineLanguage[] = "en|US|iso8859-1";

}  // namespace

// ---- CDmiRootNode ---------------------------------------------------------------------------------------

CDmiRootNode::CDmiRootNode()
    : CDmiNode("Root", "This is the root object"),
      m_pLocalMachine(nullptr),
      m_pChangeNotesList(new CDmiIndicationsList),
      m_pEventsList(new CDmiIndicationsList) {}

CDmiRootNode::~CDmiRootNode() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    ReleaseChildArray();
    // The exchange empties the field and the holder takes over the root's own reference, so a
    // count above 1 means that someone else also holds the machine.
    if (auto local = Ref<CDmiMachineNode>::Adopt(std::exchange(m_pLocalMachine, nullptr))) {
        // Still held outside: it outlives the root without a parent link.
        if (local->GetRefCount() > 1) local->SetParent(nullptr);
    }
    delete m_pChangeNotesList;
    delete m_pEventsList;
}

CString CDmiRootNode::GetSegment() { return CString(); }
DWORD CDmiRootNode::GetId() { return 1; }
int CDmiRootNode::GetKind() { return DMI_NODE_ROOT; }
CDmiMachineNode* CDmiRootNode::GetMachine() { return nullptr; }
BOOL CDmiRootNode::Matches(const CString&) { return TRUE; }
CDmiNodeArray* CDmiRootNode::CreateChildArray() { return DmiAccess_ListRpcTypes(); }

// DmiWalkPath asks for this when no listed child matches. The new node has id 0 and uses the
// segment as both name and segment, so a path can pass through an RPC type that was not listed.
CDmiNode* CDmiRootNode::CreateMissingChild(const CString& segment) {
    return new CDmiRpcNode(0, segment, segment, CString());
}

// Every test comes before the first release, so a child array or local machine still in use makes
// the call return FALSE with both still attached.
BOOL CDmiRootNode::OnUnreferenced() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (m_nRefCount != 1 || !DmiGetPruneSwitch()) return FALSE;
    RecheckChildren();
    if (m_pChildren && !(m_pChildren->IsAllIdle() && m_pChildren->GetRefCount() == 1)) return FALSE;
    if (m_pLocalMachine && !m_pLocalMachine->IsIdle()) return FALSE;
    // Nothing outside holds into the tree: all of it goes, and the next resolution lists it again.
    ReleaseChildArray();
    ReleaseOwned(std::exchange(m_pLocalMachine, nullptr));
    // Marks the tree as unprepared, so that the next RevalidateTree walks it again instead of
    // relying on the lists just released.
    InvalidateTree();
    return TRUE;
}

// The machine is read once and kept. The field owns the reference that came with the read, and
// each caller gets one more to release.
CDmiMachineNode* CDmiRootNode::GetLocalMachine() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (!m_pLocalMachine) {
        CDmiMachineNode* local = DmiAccess_ReadLocalMachine();
        // The field is still null here, so a failed read is tried again on the next call.
        if (!local) DmiThrowException(DMI_ENGINE_REGISTRY_ERROR);
        local->SetParent(this);
        m_pLocalMachine = local;
    }
    m_pLocalMachine->AddRef();
    return m_pLocalMachine;
}

CString CDmiRootNode::GetEngineLanguage() { return CString(kEngineLanguage); }

CDmiNode* CDmiRootNode::ResolvePath(const CString& path) {
    RevalidateTree();
    Ref<CDmiNode> current = Ref<CDmiNode>::Share(this);
    if (path.IsEmpty() || path == "|") return current.release();
    // The sixth character is checked so that only the whole first segment counts: "local|3" goes
    // to the local machine, while "localhost|3" is walked from the root.
    if (path.Left(5) == "local" && (path.GetLength() == 5 || path[5] == '|')) {
        CDmiMachineNode* local = GetLocalMachine();
        current.reset();
        const CString rest = path.Mid(5);
        // "local|" names the local machine, as "local" does.
        if (rest == "|") return local;
        // For plain "local" the rest is empty and the walk returns the machine without a step.
        // "local|" would raise DMI_ENGINE_WRONG_PATH here, because the walk refuses the empty
        // segment after the bar.
        return DmiWalkPath(local, rest);
    }
    if (path[0] == '|') return current.release();
    // The reference passes to DmiWalkPath, which releases it even when it throws.
    return DmiWalkPath(current.release(), path);
}

// ---- CDmiRpcNode ----------------------------------------------------------------------------------------

CDmiRpcNode::CDmiRpcNode(DWORD id, const CString& name, const CString& segment, const CString& description)
    : CDmiNode(name, description), m_strSegment(segment), m_dwId(id) {}

CString CDmiRpcNode::GetSegment() { return m_strSegment; }
DWORD CDmiRpcNode::GetId() { return m_dwId; }
int CDmiRpcNode::GetKind() { return DMI_NODE_RPC; }
CDmiNodeArray* CDmiRpcNode::CreateChildArray() { return DmiAccess_ListTransports(this); }

CDmiNode* CDmiRpcNode::CreateMissingChild(const CString& segment) {
    return new CDmiTransportNode(0, segment, segment, segment, segment);
}

// ---- CDmiTransportNode ----------------------------------------------------------------------------------

CDmiTransportNode::CDmiTransportNode(DWORD id, const CString& name, const CString& alias, const CString& segment,
                                     const CString& description)
    : CDmiNode(name, description), m_strAlias(alias), m_strSegment(segment), m_dwId(id) {}

CString CDmiTransportNode::GetSegment() { return m_strSegment; }
DWORD CDmiTransportNode::GetId() { return m_dwId; }
int CDmiTransportNode::GetKind() { return DMI_NODE_TRANSPORT; }

BOOL CDmiTransportNode::MatchesSegment(const CString& segment) {
    if (segment == m_strAlias || segment == m_strName) return TRUE;
    // Path segments arrive lower-cased while the alias keeps the registry value's case.
    CString alias = m_strAlias;
    // MakeLower changes the string in place, hence the copy. With it a segment "tcp" matches an
    // alias "TCP".
    return segment == alias.MakeLower();
}

CDmiNodeArray* CDmiTransportNode::CreateChildArray() { return DmiAccess_ListMachines(this); }

CDmiNode* CDmiTransportNode::CreateMissingChild(const CString& segment) {
    return new CDmiMachineNode(segment, segment);
}

// ---- The process's root and the preparation walk ---------------------------------------------------------

CDmiObject* DmiNewRootNode() { return new CDmiRootNode; }

// The caller owns a reference on the result and must expect null. The class is tested first
// because the static_cast below checks nothing.
CDmiRootNode* DmiGetRootNode() {
    CDmiObject* root = DmiEngineManager().GetDmiRoot();
    if (root && !root->IsKindOf(RUNTIME_CLASS(CDmiRootNode))) {
        // A test installed a root maker of its own.
        ReleaseOwned(root);
        return nullptr;
    }
    return static_cast<CDmiRootNode*>(root);
}

// Asks for the children of the root, of each RPC type and of each transport just to have them
// listed; the results are dropped. A CDmiException at the root ends the walk quietly.
void DmiWalkUpperLevels() {
    auto root = Ref<CDmiRootNode>::Adopt(DmiGetRootNode());
    if (!root.get()) return;
    CDmiNodeArray* rpcs = nullptr;
    try {
        rpcs = root->GetChildren();
    } catch (CDmiException* e) {
        e->Delete();
        return;
    }
    auto rpcList = Ref<CDmiNodeArray>::Adopt(rpcs);
    for (INT_PTR i = 0, n = rpcs ? rpcs->GetCount() : 0; i < n; ++i) {
        CDmiNode* rpc = rpcs->NodeAt(i);
        if (!rpc) continue;
        // Caught inside the loop, so an RPC type that fails to list costs only its own branch. The
        // inner try does the same for a transport.
        try {
            auto transports = Ref<CDmiNodeArray>::Adopt(rpc->GetChildren());
            for (INT_PTR j = 0, m = transports.get() ? transports->GetCount() : 0; j < m; ++j) {
                CDmiNode* transport = transports->NodeAt(j);
                if (!transport) continue;
                try {
                    auto machines = Ref<CDmiNodeArray>::Adopt(transport->GetChildren());
                } catch (CDmiException* e) {
                    e->Delete();
                }
            }
        } catch (CDmiException* e) {
            e->Delete();
        }
    }
}

// ---- Path segments ---------------------------------------------------------------------------------------

BOOL DmiNextPathSegment(const CString& path, int& nPos, CString& segment) {
    // nPos is left on the bar that ends a segment, and the next call steps over it. For a|b\|c the
    // calls give a with nPos 1, then b\|c with nPos 6, then FALSE. Backslashes stay in the
    // segment.
    const int len = path.GetLength();
    if (nPos >= len) return FALSE;
    // Only one bar is skipped, so "a||b" and "a|" both yield an empty segment, which DmiWalkPath
    // refuses.
    if (path[nPos] == '|') ++nPos;
    int i = nPos;
    while (i < len) {
        const char c = path[i];
        if (c == '\\') {
            i += 2;  // the escaped character, a bar included, never separates
            continue;
        }
        if (c == '|') break;
        ++i;
    }
    // A backslash at the very end moves i one past the length, and this brings it back.
    if (i > len) i = len;
    segment = path.Mid(nPos, i - nPos);
    nPos = i;
    return TRUE;
}

CDmiNode* DmiWalkPath(CDmiNode* pStart, const CString& path) {
    // Takes over the caller's reference, so each throw below releases the node reached so far.
    Ref<CDmiNode> current = Ref<CDmiNode>::Adopt(pStart);
    int pos = 0;
    CString segment;
    while (DmiNextPathSegment(path, pos, segment)) {
        if (segment.IsEmpty()) DmiThrowException(DMI_ENGINE_WRONG_PATH);
        // Only the RPC type, transport and address compare without case; component, group,
        // row key and attribute segments are taken as written.
        if (current->GetKind() < DMI_NODE_MACHINE) segment.MakeLower();
        Ref<CDmiNode> child = Ref<CDmiNode>::Adopt(current->FindChildBySegment(segment, TRUE));
        if (!child) {
            child = Ref<CDmiNode>::Adopt(current->CreateMissingChild(segment));
            if (child) current->AddChild(child.get());
        }
        // The move drops the reference on the parent. A null child means that the segment was
        // neither found nor could be created.
        current = std::move(child);
        if (!current) DmiThrowException(DMI_ENGINE_WRONG_PATH);
    }
    return current.release();
}
