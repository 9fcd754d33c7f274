// Indications, the blocking queues that carry them to their consumers, the lists of open queues and
// the root's queue operations.
#include <vector>

#include "engine/dmi_access.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_component.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"

namespace {
// Guards the link between a queue and the list it is registered in (CDmiIndications::m_pOwnerList),
// taken before a list's own lock. Never destroyed: queues may be released during unload.
std::recursive_mutex& QueueLinks() {
    static auto* links = new std::recursive_mutex;
    return *links;
}

void ReleaseAll(std::vector<CDmiObject*>& items) {
    for (CDmiObject* p : items) ReleaseOwned(p);
    items.clear();
}
}  // namespace

// ---- Indications --------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDmiIndication, CDmiObject)
CDmiIndication::CDmiIndication() = default;
CDmiIndication::~CDmiIndication() = default;

IMPLEMENT_DYNAMIC(CDmiEvent, CDmiIndication)

CDmiEvent::CDmiEvent(CDmiMachineNode* pMachine, const CString& language, DWORD componentId, const CString& time,
                     CDmiRowRequest* pRows)
    : m_machine(Ref<CDmiMachineNode>::Share(pMachine)),
      m_rows(Ref<CDmiRowRequest>::Share(pRows)),
      m_strLanguage(language),
      m_dwComponentId(componentId),
      m_strTime(time),
      m_bRowsMade(true) {}

CDmiEvent::CDmiEvent(CDmiMachineNode* pMachine, const CString& language, DWORD componentId, const CString& time,
                     std::vector<DeliveredRow> rows)
    : m_machine(Ref<CDmiMachineNode>::Share(pMachine)),
      m_strLanguage(language),
      m_dwComponentId(componentId),
      m_strTime(time),
      m_delivered(std::move(rows)),
      m_bRowsMade(false) {}

CDmiEvent::~CDmiEvent() {
    m_rows.reset();  // the rows before the machine they belong to
    m_delivered.clear();
    m_machine.reset();
}

CDmiRowRequest* CDmiEvent::GetRows() {
    std::lock_guard<std::mutex> lock(m_rowsLock);
    if (m_bRowsMade) return m_rows.get();
    m_bRowsMade = true;
    // A machine no longer registered is not registered again for an event it sent: its groups are
    // looked up among those the tree holds.
    const BOOL bList = m_machine && m_machine->GetHandle() != 0;
    auto rows = Ref<CDmiRowRequest>::Adopt(new CDmiRowRequest());
    for (const DeliveredRow& d : m_delivered) {
        auto row = Ref<CDmiRowNode>::Adopt(
            DmiAccess_MakeEventRow(d.componentId, d.groupId, d.values.get(), m_machine.get(), bList));
        rows->CDmiObArray::Add(row.get());
    }
    m_delivered.clear();
    m_rows = std::move(rows);
    return m_rows.get();
}

CDmiMachineNode* CDmiEvent::GetMachine() { return Ref<CDmiMachineNode>(m_machine).release(); }

IMPLEMENT_DYNAMIC(CDmiChangeNotification, CDmiIndication)

CDmiChangeNotification::CDmiChangeNotification(LONG kind, CDmiNode* pNode)
    : m_nKind(kind), m_node(Ref<CDmiNode>::Share(pNode)) {}

CDmiChangeNotification::~CDmiChangeNotification() = default;

CDmiNode* CDmiChangeNotification::GetNode() { return Ref<CDmiNode>(m_node).release(); }

// ---- Queues -------------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDmiIndications, CDmiObList)

CDmiIndications::CDmiIndications() : m_bSignalled(false), m_nHighWater(0), m_nWaiting(0), m_bWait(1), m_bAccepting(1), m_pOwnerList(nullptr) {}

CDmiIndications::~CDmiIndications() {
    // Each kind unregisters in its own destructor; this covers a queue that was registered otherwise.
    Unregister();
    RemoveAll();
}

void CDmiIndications::Add(CDmiObject* pElement) {
    if (!pElement) return;
    std::lock_guard<std::mutex> lock(m_queueLock);
    // Whatever is queued wakes the consumer, however it got in.
    AppendLocked(pElement);
}

void CDmiIndications::AppendLocked(CDmiObject* pItem) {
    pItem->AddRef();
    m_pList->AddTail(pItem);
    if (m_pList->GetCount() > m_nHighWater) m_nHighWater = m_pList->GetCount();
    m_bSignalled = true;
    m_wake.notify_all();
}

void CDmiIndications::RemoveAll() {
    std::vector<CDmiObject*> items;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        while (!m_pList->IsEmpty()) items.push_back(static_cast<CDmiObject*>(m_pList->RemoveHead()));
        m_bSignalled = false;
    }
    ReleaseAll(items);
}

INT_PTR CDmiIndications::GetCount() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_pList->GetCount();
}

BOOL CDmiIndications::IsEmpty() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_pList->IsEmpty();
}

CDmiObject* CDmiIndications::Next() { return Pop(m_bWait); }
CDmiObject* CDmiIndications::GetAt(INT_PTR, BOOL) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiIndications::First() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiIndications::Current() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiIndications::FindBySegment(const CString&) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiIndications::FindById(DWORD) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }

CDmiObColl* CDmiIndications::Clone() {
    CDmiIndications* pQueue = OpenSibling();
    pQueue->m_bWait = m_bWait;
    pQueue->m_bAccepting = m_bAccepting;
    return pQueue;
}

CDmiIndication* CDmiIndications::Pop(BOOL bWait) {
    std::unique_lock<std::mutex> lock(m_queueLock);
    if (bWait && !m_bSignalled) {
        ++m_nWaiting;
        m_wake.wait(lock, [this] { return m_bSignalled; });
        --m_nWaiting;
    }
    // Empty while signalled: the queue was closed; the signal stays until something is pushed.
    if (m_pList->IsEmpty()) return nullptr;
    auto* pItem = static_cast<CDmiIndication*>(m_pList->RemoveHead());
    if (m_pList->IsEmpty()) m_bSignalled = false;
    return pItem;
}

void CDmiIndications::Push(CDmiIndication* pIndication) {
    if (!pIndication) return;
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (!m_bAccepting) return;
    AppendLocked(pIndication);
}

void CDmiIndications::Close() {
    std::vector<CDmiObject*> items;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        while (!m_pList->IsEmpty()) items.push_back(static_cast<CDmiObject*>(m_pList->RemoveHead()));
        m_bSignalled = true;
        m_wake.notify_all();
    }
    // Releasing an event may release its machine node, which takes the engine lock: never under the
    // queue's mutex.
    ReleaseAll(items);
}

LONG CDmiIndications::GetWaitingCount() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_nWaiting;
}

INT_PTR CDmiIndications::GetHighWater() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_nHighWater;
}

void CDmiIndications::AddMachine(CDmiMachineNode* pMachine) {
    CSingleLock lock(&m_filterLock, TRUE);
    m_machines.Add(pMachine);
}

void CDmiIndications::RemoveMachine(CDmiMachineNode* pMachine) {
    CSingleLock lock(&m_filterLock, TRUE);
    for (INT_PTR i = m_machines.GetSize() - 1; i >= 0; --i)
        if (m_machines[i] == pMachine) m_machines.RemoveAt(i);
}

BOOL CDmiIndications::Admits(CDmiMachineNode* pMachine) {
    CSingleLock lock(&m_filterLock, TRUE);
    if (m_machines.GetSize() == 0) return TRUE;
    for (INT_PTR i = 0; i < m_machines.GetSize(); ++i)
        if (m_machines[i] == pMachine) return TRUE;
    return FALSE;
}

void CDmiIndications::Unregister() {
    std::lock_guard<std::recursive_mutex> links(QueueLinks());
    if (m_pOwnerList) m_pOwnerList->Remove(this);
}

IMPLEMENT_DYNAMIC(CDmiEvents, CDmiIndications)

CDmiEvents::~CDmiEvents() { UnregisterFromRoot(); }

CDmiIndications* CDmiEvents::OpenSibling() {
    CDmiRootNode* pRoot = DmiGetRootNode();
    if (!pRoot) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    return Ref<CDmiRootNode>::Adopt(pRoot)->OpenEventQueue();
}

// The queue knows its list: that is the root's list of its kind while the root lives, and nothing
// once the root (and with it the list) is gone.
void CDmiEvents::UnregisterFromRoot() { Unregister(); }

IMPLEMENT_DYNAMIC(CDmiChangeNotifications, CDmiIndications)

CDmiChangeNotifications::~CDmiChangeNotifications() { UnregisterFromRoot(); }

CDmiIndications* CDmiChangeNotifications::OpenSibling() {
    CDmiRootNode* pRoot = DmiGetRootNode();
    if (!pRoot) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    return Ref<CDmiRootNode>::Adopt(pRoot)->OpenChangeNotificationQueue();
}

void CDmiChangeNotifications::UnregisterFromRoot() { Unregister(); }

// ---- Lists of open queues -----------------------------------------------------------------------------

CDmiIndicationsList::~CDmiIndicationsList() {
    std::lock_guard<std::recursive_mutex> links(QueueLinks());
    CSingleLock lock(&m_lock, TRUE);
    for (INT_PTR i = 0; i < m_queues.GetSize(); ++i) static_cast<CDmiIndications*>(m_queues[i])->m_pOwnerList = nullptr;
    m_queues.RemoveAll();
}

void CDmiIndicationsList::Add(CDmiIndications* pQueue) {
    if (!pQueue) return;
    std::lock_guard<std::recursive_mutex> links(QueueLinks());
    // A queue is in one list at a time.
    if (pQueue->m_pOwnerList && pQueue->m_pOwnerList != this) pQueue->m_pOwnerList->Remove(pQueue);
    CSingleLock lock(&m_lock, TRUE);
    for (INT_PTR i = 0; i < m_queues.GetSize(); ++i)
        if (m_queues[i] == pQueue) return;
    m_queues.Add(pQueue);
    pQueue->m_pOwnerList = this;
}

void CDmiIndicationsList::Remove(CDmiIndications* pQueue) {
    std::lock_guard<std::recursive_mutex> links(QueueLinks());
    CSingleLock lock(&m_lock, TRUE);
    for (INT_PTR i = 0; i < m_queues.GetSize(); ++i) {
        if (m_queues[i] == pQueue) {
            m_queues.RemoveAt(i);
            if (pQueue->m_pOwnerList == this) pQueue->m_pOwnerList = nullptr;
            return;
        }
    }
}

void CDmiIndicationsList::Broadcast(CDmiIndication* pIndication, CDmiMachineNode* pMachine) {
    if (!pIndication) return;
    // A queue being destroyed waits in Remove for this lock, so every queue here is alive.
    CSingleLock lock(&m_lock, TRUE);
    for (INT_PTR i = 0; i < m_queues.GetSize(); ++i) {
        auto* pQueue = static_cast<CDmiIndications*>(m_queues[i]);
        if (pQueue->Admits(pMachine)) pQueue->Push(pIndication);
    }
}

INT_PTR CDmiIndicationsList::GetCount() {
    CSingleLock lock(&m_lock, TRUE);
    return m_queues.GetSize();
}

// ---- The root's queue operations ----------------------------------------------------------------------

namespace {
// The root makes both lists when it is made; this covers a root made without them.
CDmiIndicationsList* ListOf(CDmiIndicationsList*& slot) {
    DmiEngineManager().EnterLock();
    if (!slot) slot = new CDmiIndicationsList;
    CDmiIndicationsList* pList = slot;
    DmiEngineManager().LeaveLock();
    return pList;
}
}  // namespace

CDmiEvents* CDmiRootNode::OpenEventQueue() {
    RevalidateTree();
    auto* pQueue = new CDmiEvents;
    ListOf(m_pEventsList)->Add(pQueue);
    return pQueue;
}

CDmiChangeNotifications* CDmiRootNode::OpenChangeNotificationQueue() {
    RevalidateTree();
    auto* pQueue = new CDmiChangeNotifications;
    ListOf(m_pChangeNotesList)->Add(pQueue);
    return pQueue;
}

void CDmiRootNode::UnregisterEventQueue(CDmiIndications* pQueue) { ListOf(m_pEventsList)->Remove(pQueue); }

void CDmiRootNode::UnregisterChangeQueue(CDmiIndications* pQueue) { ListOf(m_pChangeNotesList)->Remove(pQueue); }

void CDmiRootNode::BroadcastChange(CDmiChangeNotification* pNote, CDmiMachineNode* pMachine) {
    ListOf(m_pChangeNotesList)->Broadcast(pNote, pMachine);
}

void CDmiRootNode::BroadcastEvent(CDmiEvent* pEvent, CDmiMachineNode* pMachine) {
    ListOf(m_pEventsList)->Broadcast(pEvent, pMachine);
}
