// Indication queues and the engine's indication callbacks.
//
// The client library calls the engine's callback table on a thread of its own. Each callback finds
// the machine node of the sender, brings the tree up to date (components and groups added or
// deleted, languages) and hands events and change notifications to every open queue whose machine
// filter admits that machine. Consumers block in Pop on their own threads.
//
// Decisions:
// - A queue keeps its items under one mutex of its own with a condition variable and a "signalled"
//   flag in place of a manual-reset event: Pop's removal of the last item and the reset of the flag
//   happen under the same lock as Push's append and signal, so no wake-up is lost. Indications are
//   released outside that lock.
// - A queue knows the list it is registered in (set by the list's Add, cleared by Remove and by the
//   list's destructor), so a queue that outlives the root (module unload) unregisters from nothing.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "afx/collections.h"
#include "afx/sync.h"
#include "dmi/types.h"
#include "engine/dmi_objects.h"
#include "engine/dmi_ref.h"

class CDmiNode;
class CDmiMachineNode;
class CDmiRowRequest;
class CDmiValueArray;
class CDmiIndicationsList;

class CDmiIndication : public CDmiObject {
    DECLARE_DYNAMIC(CDmiIndication)
public:
    CDmiIndication();
    ~CDmiIndication() override;
};

class CDmiEvent : public CDmiIndication {
    DECLARE_DYNAMIC(CDmiEvent)
public:
    // One DMI row of an event as it was delivered: its ids and its values, its group not yet looked up.
    struct DeliveredRow {
        DWORD componentId;
        DWORD groupId;
        Ref<CDmiValueArray> values;
    };

    // Takes its own references to the machine and the rows (which may be null).
    CDmiEvent(CDmiMachineNode* pMachine, const CString& language, DWORD componentId, const CString& time,
              CDmiRowRequest* pRows);
    // An event whose row nodes are made at the first GetRows (the delivering thread asks the provider
    // nothing).
    CDmiEvent(CDmiMachineNode* pMachine, const CString& language, DWORD componentId, const CString& time,
              std::vector<DeliveredRow> rows);
    ~CDmiEvent() override;

    CDmiMachineNode* GetMachine();  // with a reference
    CString GetLanguage() const { return m_strLanguage; }
    CString GetTime() const { return m_strTime; }
    DWORD GetComponentId() const { return m_dwComponentId; }
    // Borrowed (may be null). The first call makes the rows of a delivered event, each under its
    // group found by id (listed from the provider when the tree has not listed it and the machine is
    // still registered); not to be called under the engine lock.
    CDmiRowRequest* GetRows();

protected:
    Ref<CDmiMachineNode> m_machine;
    Ref<CDmiRowRequest> m_rows;
    CString m_strLanguage;
    DWORD m_dwComponentId;
    CString m_strTime;
    std::mutex m_rowsLock;  // guards the making of the rows
    std::vector<DeliveredRow> m_delivered;
    bool m_bRowsMade;
};

#define DMI_CHANGE_ADDED 0
#define DMI_CHANGE_REMOVED 1

class CDmiChangeNotification : public CDmiIndication {
    DECLARE_DYNAMIC(CDmiChangeNotification)
public:
    // Takes its own reference to the node (a component or a group).
    CDmiChangeNotification(LONG kind, CDmiNode* pNode);
    ~CDmiChangeNotification() override;

    LONG GetKind() const { return m_nKind; }
    CDmiNode* GetNode();  // with a reference

protected:
    LONG m_nKind;
    Ref<CDmiNode> m_node;
};

// A blocking queue of indications (one reference per item).
class CDmiIndications : public CDmiObList {
    DECLARE_DYNAMIC(CDmiIndications)
public:
    CDmiIndications();
    ~CDmiIndications() override;

    // The list operations, under the queue's own mutex.
    void Add(CDmiObject* pElement) override;
    void RemoveAll() override;
    INT_PTR GetCount() override;
    BOOL IsEmpty() override;
    // Next: Pop with the wait flag.
    CDmiObject* Next() override;
    // Every other collection slot the queue does not support: 0x30007.
    CDmiObject* GetAt(INT_PTR nIndex, BOOL bAddRef) override;
    CDmiObject* First() override;
    CDmiObject* Current() override;
    CDmiObject* FindBySegment(const CString& segment) override;
    CDmiObject* FindById(DWORD id) override;
    // A new queue of the same kind, opened through the root, with the same flags.
    CDmiObColl* Clone() override;

    // With bWait, waits until something is pushed or the queue is closed; the head item (its
    // reference passes to the caller) or null. After Close every Pop answers null at once until
    // something is pushed.
    CDmiIndication* Pop(BOOL bWait);
    void Push(CDmiIndication* pIndication);
    // Empties the queue and wakes a blocked Pop.
    void Close();
    // The machine filter (no references held); empty admits every machine.
    void AddMachine(CDmiMachineNode* pMachine);
    void RemoveMachine(CDmiMachineNode* pMachine);
    const CPtrArray& GetMachines() const { return m_machines; }
    BOOL Admits(CDmiMachineNode* pMachine);
    void SetWait(BOOL bWait) { m_bWait = bWait; }
    BOOL GetWait() const { return m_bWait; }
    void SetAccepting(BOOL bAccepting) { m_bAccepting = bAccepting; }
    BOOL GetAccepting() const { return m_bAccepting; }
    // Consumers blocked in Pop at this moment.
    LONG GetWaitingCount();
    // The most items the queue has held at once since it was made.
    INT_PTR GetHighWater();

protected:
    // Opens a new queue of this kind through the root.
    virtual CDmiIndications* OpenSibling() = 0;
    // Takes the queue out of the root's list (from the destructor of each kind).
    void Unregister();
    virtual void UnregisterFromRoot() = 0;

    friend class CDmiIndicationsList;

    // Appends under m_queueLock, signals and keeps the high-water mark.
    void AppendLocked(CDmiObject* pItem);

    // Guards m_pList (the items), m_bSignalled, m_nHighWater; m_wake wakes a waiting Pop.
    std::mutex m_queueLock;
    std::condition_variable m_wake;
    bool m_bSignalled;
    INT_PTR m_nHighWater;
    LONG m_nWaiting;
    LONG m_bWait;
    LONG m_bAccepting;
    CPtrArray m_machines;
    CCriticalSection m_filterLock;
    // The list this queue is registered in (borrowed), or null.
    CDmiIndicationsList* m_pOwnerList;
};

class CDmiEvents : public CDmiIndications {
    DECLARE_DYNAMIC(CDmiEvents)
public:
    ~CDmiEvents() override;

protected:
    CDmiIndications* OpenSibling() override;
    void UnregisterFromRoot() override;
};

class CDmiChangeNotifications : public CDmiIndications {
    DECLARE_DYNAMIC(CDmiChangeNotifications)
public:
    ~CDmiChangeNotifications() override;

protected:
    CDmiIndications* OpenSibling() override;
    void UnregisterFromRoot() override;
};

// The open queues of one kind (no references held: a queue removes itself when destroyed).
class CDmiIndicationsList {
public:
    CDmiIndicationsList() = default;
    // Queues still registered are detached (they outlive the list without unregistering).
    ~CDmiIndicationsList();
    CDmiIndicationsList(const CDmiIndicationsList&) = delete;
    CDmiIndicationsList& operator=(const CDmiIndicationsList&) = delete;

    void Add(CDmiIndications* pQueue);
    void Remove(CDmiIndications* pQueue);
    void Broadcast(CDmiIndication* pIndication, CDmiMachineNode* pMachine);
    INT_PTR GetCount();

private:
    CCriticalSection m_lock;
    CPtrArray m_queues;
};

// The engine's callback table: DeliverEvent, ComponentAdded, ComponentDeleted, LanguageAdded,
// LanguageDeleted, GroupAdded, GroupDeleted, and no subscription notice.
extern const DmiIndicationCallbackTable DmiIndicationCallbacks;

// The text of an event's time stamp: exactly its 25 date characters (cut at a zero byte; none for a
// null stamp). The stamp has no terminator.
CString DmiIndicationTimeText(const DmiTimestamp* pTimestamp);

// The machine node of a sender (with a reference), or null: the local machine (when it exists) for
// its RPC type and transport at its address or with an empty address; else, under every RPC node
// of the sender's type and every transport node whose DMI transport name is the sender's, the
// machine whose subscriber id is the handle (at the sender's address first), else the first
// machine at the sender's address. Texts compare after lower-casing. Nothing is listed or created.
CDmiMachineNode* DmiFindSenderMachine(const DmiNodeAddress* pSender, DmiHandle handle);
