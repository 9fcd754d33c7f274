// The node base class and the child arrays: reference counting under the engine lock, idle marking
// and pruning, snapshots, ordered insertion, removal and the merge of Refresh.
#include <algorithm>
#include <vector>

#include "afx/sync.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_ref.h"
#include "afx/exception.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"

IMPLEMENT_DYNAMIC(CDmiNode, CDmiObject)
IMPLEMENT_DYNAMIC(CDmiNodeArray, CDmiObArray)
IMPLEMENT_DYNAMIC(CDmiRpcArray, CDmiNodeArray)
IMPLEMENT_DYNAMIC(CDmiTransportArray, CDmiNodeArray)
IMPLEMENT_DYNAMIC(CDmiMachineArray, CDmiNodeArray)
IMPLEMENT_DYNAMIC(CDmiComponentArray, CDmiNodeArray)
IMPLEMENT_DYNAMIC(CDmiGroupArray, CDmiNodeArray)

namespace {


// Calls that must not let an engine exception out (climbs, releases): the exception is deleted.
template <class F>
auto Quietly(F f) -> decltype(f()) {
    try {
        return f();
    } catch (CException* e) {
        e->Delete();
    }
    return decltype(f())();
}

CDmiNode* AsNode(CObject* p) { return static_cast<CDmiNode*>(p); }

}  // namespace

// ---- CDmiNode -----------------------------------------------------------------------------------------

CDmiNode::CDmiNode(const CString& name, const CString& description)
    : m_strName(name),
      m_strDescription(description),
      m_bIdle(TRUE),
      m_pParent(nullptr),
      m_pChildren(nullptr),
      m_bParentCounted(FALSE) {}

CDmiNode::~CDmiNode() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    ReleaseChildArray();
    if (m_bParentCounted && m_pParent) {
        m_bParentCounted = FALSE;
        ReleaseOwned(std::exchange(m_pParent, nullptr));
    }
}

LONG CDmiNode::AddRef() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    LONG n = ++m_nRefCount;
    // A node that is not idle has nothing to mark (the engine's lock is held already).
    if (n > 1 && m_bIdle) MarkInUse(FALSE);
    return n;
}

LONG CDmiNode::Release() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (m_nRefCount <= 1) {
        delete this;
        return 0;
    }
    LONG n = --m_nRefCount;
    // After the engine's shutdown the tree is being torn down: plain counting, no climbs (a forced
    // fall to one reference would let a later holder destroy a node that others still hold).
    if (n == 1 && !CDmiEngineManager::IsEngineShutdown()) Quietly([this] { return OnUnreferenced(); });
    // The node may be gone now: nothing of it is touched any more.
    return n;
}

CDmiNodeArray* CDmiNode::GetChildren() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (!m_pChildren) SetChildArray(CreateChildArray());
    return m_pChildren ? m_pChildren->CloneArray() : nullptr;
}

CDmiNode* CDmiNode::FindChildById(DWORD id, BOOL bLoad) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (m_pChildren) return m_pChildren->FindChildByIdValue(id);
    if (!bLoad) return nullptr;
    auto snapshot = Ref<CDmiNodeArray>::Adopt(GetChildren());
    return snapshot.get() ? snapshot->FindChildByIdValue(id) : nullptr;
}

CDmiNode* CDmiNode::FindChildBySegment(const CString& segment, BOOL bLoad) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    // A listed level is searched in place (under the engine lock, which guards the child array);
    // only the first listing goes through GetChildren, which some kinds extend.
    if (m_pChildren) return m_pChildren->FindChildBySegmentText(segment);
    if (!bLoad) return nullptr;
    auto snapshot = Ref<CDmiNodeArray>::Adopt(GetChildren());
    return snapshot.get() ? snapshot->FindChildBySegmentText(segment) : nullptr;
}

CString CDmiNode::GetName() { return m_strName; }
CString CDmiNode::GetDescription() { return m_strDescription; }
CDmiMachineNode* CDmiNode::GetMachine() { return nullptr; }
void CDmiNode::Load() {}
void CDmiNode::Store() {}
BOOL CDmiNode::Matches(const CString& segment) { return MatchesSegment(segment); }
BOOL CDmiNode::MatchesSegment(const CString& segment) { return segment == GetSegment(); }
CDmiNodeArray* CDmiNode::CreateChildArray() { return nullptr; }
CDmiNodeArray* CDmiNode::GetChildArray() { return m_pChildren; }
CDmiNode* CDmiNode::CreateMissingChild(const CString&) { return nullptr; }

void CDmiNode::SetParent(CDmiNode* pParent) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    CDmiNode* counted = m_bParentCounted ? m_pParent : nullptr;
    m_bParentCounted = FALSE;
    m_pParent = pParent;
    ReleaseOwned(counted);
}

CDmiNode* CDmiNode::GetParent() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (m_pParent) m_pParent->AddRef();
    return m_pParent;
}

BOOL CDmiNode::OnUnreferenced() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (m_nRefCount == 1 && (!m_pChildren || m_pChildren->IsAllIdle())) m_bIdle = TRUE;
    if (m_bIdle && m_pParent) {
        CDmiNode* parent = m_pParent;
        parent->RecheckChildren();
        // A non-zero answer means the parent dropped children, possibly this node: return at once.
        if (BOOL dropped = Quietly([parent] { return parent->OnUnreferenced(); })) return dropped;
    }
    if (!m_bIdle && (!m_pChildren || !m_pChildren->IsAllIdle())) return FALSE;
    if (!DmiGetPruneSwitch()) return FALSE;
    ReleaseChildArray();
    return TRUE;
}

void CDmiNode::RecheckChildren() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    CDmiNodeArray* children = m_pChildren;
    if (!children || (children->IsAllIdle() && children->GetRefCount() == 1)) return;
    const INT_PTR count = children->GetCount();
    for (INT_PTR i = 0; i < count; ++i) {
        CDmiNode* child = children->NodeAt(i);
        if (child && !child->IsIdle()) return;
    }
    children->SetAllIdle(TRUE);
}

void CDmiNode::MarkInUse(BOOL bFlag) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (bFlag && m_pChildren) m_pChildren->SetAllIdle(FALSE);
    if (m_bIdle) {
        m_bIdle = FALSE;
        if (m_pParent) m_pParent->MarkInUse(TRUE);
    }
}

CString CDmiNode::GetPath() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    // Ancestors top first; the root's segment is not written (the root's own path is empty).
    std::vector<CDmiNode*> chain;
    for (CDmiNode* p = m_pParent; p; p = p->PeekParent()) chain.push_back(p);
    CString path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->GetKind() == DMI_NODE_ROOT) continue;
        path += (*it)->GetSegment();
        path += '|';
    }
    if (GetKind() != DMI_NODE_ROOT) path += GetSegment();
    return path;
}

void CDmiNode::AddChild(CDmiNode* pChild) {
    if (!pChild) return;
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (!m_pChildren) SetChildArray(CreateChildArray());
    // A kind without children takes none.
    if (!m_pChildren) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    const DWORD id = pChild->GetId();
    INT_PTR at = m_pChildren->GetCount();
    if (id != 0) {
        for (INT_PTR i = 0; i < at; ++i) {
            CDmiNode* node = m_pChildren->NodeAt(i);
            if (node && node->GetId() > id) {
                at = i;
                break;
            }
        }
    }
    m_pChildren->InsertAt(at, pChild);
    // The parent link after the insertion: a child that held a counted reference to this node (taken
    // out and put back) lets it go only once the array holds the child.
    pChild->SetParent(this);
    if (!pChild->IsIdle()) MarkInUse(TRUE);
}

namespace {
// Takes a child out of the array (its reference released). A child that stays alive keeps a counted
// reference to its old parent, so that its parent link (GetPath, GetMachine) stays valid.
void TakeOut(CDmiNode* owner, CDmiNodeArray* children, INT_PTR index, LONG& parentCounted,
             CDmiNode* child) {
    if (child->GetRefCount() > 1 && child->PeekParent() == owner && !parentCounted) {
        owner->AddRef();
        parentCounted = TRUE;
    }
    children->RemoveAt(index);
}
}  // namespace

void CDmiNode::RemoveChildById(DWORD id) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (!m_pChildren) return;
    const INT_PTR count = m_pChildren->GetCount();
    for (INT_PTR i = 0; i < count; ++i) {
        CDmiNode* node = m_pChildren->NodeAt(i);
        if (node && node->GetId() == id) {
            TakeOut(this, m_pChildren, i, node->m_bParentCounted, node);
            RecheckChildren();
            return;
        }
    }
}

void CDmiNode::SetChildArray(CDmiNodeArray* pArray) {
    Ref<CDmiNodeArray> given = Ref<CDmiNodeArray>::Adopt(pArray);
    if (!given) return;
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (m_pChildren) return;  // the array installed first stays
    m_pChildren = given.release();
    pArray->SetOwner(this);
    // The flag says whether every element is idle: elements the lister still holds are in use.
    BOOL allIdle = TRUE;
    const INT_PTR count = pArray->GetCount();
    for (INT_PTR i = 0; i < count && allIdle; ++i) {
        CDmiNode* node = pArray->NodeAt(i);
        if (node && !node->IsIdle()) allIdle = FALSE;
    }
    pArray->SetAllIdle(allIdle);
    if (!allIdle) MarkInUse(TRUE);
}

void CDmiNode::ReleaseChildArray() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    CDmiNodeArray* children = m_pChildren;
    if (!children) return;
    m_pChildren = nullptr;
    if (children->GetRefCount() > 1) {
        // Held elsewhere: it outlives this node's interest in it, so it no longer names an owner
        // and its elements no longer name a parent.
        children->SetOwner(nullptr);
    } else {
        // Children that are still held outlive the array: they lose their parent link (the parent
        // may be about to go), never keep a dangling one.
        const INT_PTR count = children->GetCount();
        for (INT_PTR i = 0; i < count; ++i) {
            CDmiNode* node = children->NodeAt(i);
            if (node && node->GetRefCount() > 1 && node->PeekParent() == this) node->SetParent(nullptr);
        }
    }
    ReleaseOwned(children);
}

void CDmiNode::Refresh() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (!m_pChildren) return;
    auto fresh = Ref<CDmiNodeArray>::Adopt(CreateChildArray());
    if (!fresh.get()) return;
    MergeChildren(fresh.get());
}

void CDmiNode::NotifyChildChange(LONG kind, CDmiNode* pChild) {
    auto root = Ref<CDmiRootNode>::Adopt(DmiGetRootNode());
    if (!root.get()) return;
    auto machine = Ref<CDmiMachineNode>::Adopt(pChild->GetMachine());
    auto note = Ref<CDmiChangeNotification>::Adopt(new CDmiChangeNotification(kind, pChild));
    root->BroadcastChange(note.get(), machine.get());
}

void CDmiNode::MergeChildren(CDmiNodeArray* pFresh) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    auto current = Ref<CDmiNodeArray>::Adopt(m_pChildren->CloneArray());
    // Working lists of borrowed pointers: the snapshot and the fresh list hold the references.
    std::vector<CDmiNode*> have, got, removed, added;
    for (INT_PTR i = 0, n = current->GetCount(); i < n; ++i)
        if (CDmiNode* node = current->NodeAt(i)) have.push_back(node);
    for (INT_PTR i = 0, n = pFresh->GetCount(); i < n; ++i)
        if (CDmiNode* node = pFresh->NodeAt(i)) got.push_back(node);

    const auto idZero = [](CDmiNode* node) { return node->GetId() == 0; };
    if (std::all_of(have.begin(), have.end(), idZero) && std::all_of(got.begin(), got.end(), idZero)) {
        // The levels whose nodes all have id 0 (RPC types, transports, machines) are matched by
        // segment: a node that is still listed is kept (with its registration and subtree), one that
        // is not is removed, a new one is added.
        for (CDmiNode* node : have) {
            const CString seg = node->GetSegment();
            if (std::none_of(got.begin(), got.end(), [&](CDmiNode* g) { return g->GetSegment() == seg; }))
                removed.push_back(node);
        }
        for (CDmiNode* node : got) {
            const CString seg = node->GetSegment();
            if (std::none_of(have.begin(), have.end(), [&](CDmiNode* h) { return h->GetSegment() == seg; }))
                added.push_back(node);
        }
    } else {
        // Both sides walked in ascending id order (unsigned), whatever order the source lists in.
        const auto byId = [](CDmiNode* a, CDmiNode* b) { return a->GetId() < b->GetId(); };
        std::stable_sort(have.begin(), have.end(), byId);
        std::stable_sort(got.begin(), got.end(), byId);
        size_t i = 0, j = 0;
        while (i < have.size() && j < got.size()) {
            const DWORD a = have[i]->GetId(), b = got[j]->GetId();
            if (a == b) {
                if (have[i]->GetName() != got[j]->GetName()) {
                    removed.push_back(have[i]);
                    added.push_back(got[j]);
                }
                ++i;
                ++j;
            } else if (a >= b) {
                added.push_back(got[j++]);
            } else {
                removed.push_back(have[i++]);
            }
        }
        while (i < have.size()) removed.push_back(have[i++]);
        while (j < got.size()) added.push_back(got[j++]);
    }

    for (CDmiNode* node : removed) {
        // Removed by identity: the same as by id where ids differ, and exact at the id-0 levels.
        for (INT_PTR k = 0, n = m_pChildren ? m_pChildren->GetCount() : 0; k < n; ++k) {
            if (m_pChildren->NodeAt(k) == node) {
                TakeOut(this, m_pChildren, k, node->m_bParentCounted, node);
                break;
            }
        }
        // A notice that cannot be delivered does not stop the merge.
        Quietly([&] {
            NotifyChildChange(DMI_CHANGE_REMOVED, node);
            return 0;
        });
    }
    if (!removed.empty()) RecheckChildren();
    for (CDmiNode* node : added) {
        AddChild(node);
        Quietly([&] {
            NotifyChildChange(DMI_CHANGE_ADDED, node);
            return 0;
        });
    }
}

// ---- CDmiNodeArray --------------------------------------------------------------------------------------

CDmiNodeArray::CDmiNodeArray() : m_pOwner(nullptr), m_bAllIdle(TRUE), m_bOwned(FALSE) {}

CDmiNodeArray::~CDmiNodeArray() {
    // The elements are released under the engine lock and outside the array's mutex (lock order).
    CSingleLock lock(&DmiEngineLock(), TRUE);
    std::vector<CDmiObject*> items;
    {
        CSingleLock cl(&m_mutex, TRUE);
        for (INT_PTR i = 0; i < m_pArray->GetSize(); ++i) items.push_back(static_cast<CDmiObject*>(m_pArray->GetAt(i)));
        m_pArray->RemoveAll();
    }
    for (CDmiObject* p : items) ReleaseOwned(p);
}

LONG CDmiNodeArray::Release() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    LONG n;
    {
        CSingleLock cl(&m_mutex, TRUE);
        n = m_nRefCount == 1 ? 0 : --m_nRefCount;
    }
    if (n == 0) {
        delete this;
        return 0;
    }
    if (n == 1 && m_bOwned && m_pOwner) {
        CDmiNode* owner = m_pOwner;
        Quietly([owner] { return owner->OnUnreferenced(); });
    }
    return n;
}

void CDmiNodeArray::Remove(CDmiObject* pElement) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    INT_PTR at = -1;
    {
        CSingleLock cl(&m_mutex, TRUE);
        for (INT_PTR i = 0; i < m_pArray->GetSize(); ++i) {
            if (m_pArray->GetAt(i) == pElement) {
                at = i;
                break;
            }
        }
    }
    if (at >= 0) RemoveAt(at);
}

CDmiObject* CDmiNodeArray::FindBySegment(const CString& segment) { return FindChildBySegmentText(segment); }
CDmiObject* CDmiNodeArray::FindById(DWORD id) { return FindChildByIdValue(id); }
CDmiObColl* CDmiNodeArray::Clone() { return CloneArray(); }
CDmiObColl* CDmiNodeArray::Duplicate() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }

CDmiNode* CDmiNodeArray::FirstChild() { return static_cast<CDmiNode*>(First()); }
CDmiNode* CDmiNodeArray::NextChild() { return static_cast<CDmiNode*>(Next()); }
CDmiNode* CDmiNodeArray::SetChildPosition(LONG nPosition) { return static_cast<CDmiNode*>(SetPosition(nPosition)); }
CDmiNode* CDmiNodeArray::CurrentChild() { return static_cast<CDmiNode*>(Current()); }

void CDmiNodeArray::CopyTo(CDmiNodeArray* pTarget) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    CSingleLock cl(&m_mutex, TRUE);
    const INT_PTR count = m_pArray->GetSize();
    pTarget->SetSize(count);
    for (INT_PTR i = 0; i < count; ++i) pTarget->SetAt(i, static_cast<CDmiObject*>(m_pArray->GetAt(i)));
    pTarget->m_pOwner = m_pOwner;
}

CDmiNodeArray* CDmiNodeArray::CloneArray() {
    Ref<CDmiNodeArray> copy = Ref<CDmiNodeArray>::Adopt(CreateEmpty());
    CopyTo(copy.get());
    return copy.release();
}

void CDmiNodeArray::RemoveChild(CDmiNode* pNode) { Remove(pNode); }
void CDmiNodeArray::AddChildElement(CDmiNode* pNode) { Add(pNode); }
CDmiNodeArray* CDmiNodeArray::CreateEmpty() { return new CDmiNodeArray; }

CDmiNode* CDmiNodeArray::FindChildBySegmentText(const CString& segment) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    CSingleLock cl(&m_mutex, TRUE);
    for (INT_PTR i = 0; i < m_pArray->GetSize(); ++i) {
        CDmiNode* node = AsNode(m_pArray->GetAt(i));
        if (node && node->Matches(segment)) {
            node->AddRef();
            return node;
        }
    }
    return nullptr;
}

CDmiNode* CDmiNodeArray::FindChildByIdValue(DWORD id) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    CSingleLock cl(&m_mutex, TRUE);
    for (INT_PTR i = 0; i < m_pArray->GetSize(); ++i) {
        CDmiNode* node = AsNode(m_pArray->GetAt(i));
        if (node && node->GetId() == id) {
            node->AddRef();
            return node;
        }
    }
    return nullptr;
}

void CDmiNodeArray::SetOwner(CDmiNode* pOwner) {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    CSingleLock cl(&m_mutex, TRUE);
    for (INT_PTR i = 0; i < m_pArray->GetSize(); ++i)
        if (CDmiNode* node = AsNode(m_pArray->GetAt(i))) node->SetParent(pOwner);
    m_pOwner = pOwner;
    m_bOwned = pOwner != nullptr;
}

CDmiNode* CDmiNodeArray::NodeAt(INT_PTR nIndex) {
    CSingleLock cl(&m_mutex, TRUE);
    if (nIndex < 0 || nIndex >= m_pArray->GetSize()) return nullptr;
    return AsNode(m_pArray->GetAt(nIndex));
}

CDmiNodeArray* CDmiRpcArray::CreateEmpty() { return new CDmiRpcArray; }
CDmiNodeArray* CDmiTransportArray::CreateEmpty() { return new CDmiTransportArray; }
CDmiNodeArray* CDmiMachineArray::CreateEmpty() { return new CDmiMachineArray; }
CDmiNodeArray* CDmiComponentArray::CreateEmpty() { return new CDmiComponentArray; }
CDmiNodeArray* CDmiGroupArray::CreateEmpty() { return new CDmiGroupArray; }
