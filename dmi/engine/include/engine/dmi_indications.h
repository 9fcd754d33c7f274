// Indication queues and the engine's indication callbacks.
//
// The client library calls the engine's callback table on a thread of its own. Each callback finds
// the machine node of the sender, brings the tree up to date (components and groups added or
// deleted, languages) and hands events and change notifications to every open queue whose machine
// filter admits that machine. Consumers block in Pop on their own threads.
#pragma once

#include "afx/collections.h"
#include "afx/sync.h"
#include "dmi/types.h"
#include "engine/dmi_objects.h"

class CDmiNode;
class CDmiMachineNode;
class CDmiRowRequest;

class CDmiIndication : public CDmiObject {
    DECLARE_DYNAMIC(CDmiIndication)
public:
    CDmiIndication();
    ~CDmiIndication() override;
};

class CDmiEvent : public CDmiIndication {
    DECLARE_DYNAMIC(CDmiEvent)
public:
    // Takes its own references to the machine and the rows (which may be null).
    CDmiEvent(CDmiMachineNode* pMachine, const CString& language, DWORD componentId, const CString& time,
              CDmiRowRequest* pRows);
    ~CDmiEvent() override;

    CDmiMachineNode* GetMachine();  // with a reference
    CString GetLanguage() const { return m_strLanguage; }
    CString GetTime() const { return m_strTime; }
    DWORD GetComponentId() const { return m_dwComponentId; }
    // Borrowed (may be null).
    CDmiRowRequest* GetRows() const { return m_pRows; }

protected:
    CDmiMachineNode* m_pMachine;
    CDmiRowRequest* m_pRows;
    CString m_strLanguage;
    DWORD m_dwComponentId;
    CString m_strTime;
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
    CDmiNode* m_pNode;
};

// A blocking queue of indications (one reference per item).
class CDmiIndications : public CDmiObList {
    DECLARE_DYNAMIC(CDmiIndications)
public:
    CDmiIndications();
    ~CDmiIndications() override;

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
    // reference passes to the caller) or null.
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

protected:
    // Opens a new queue of this kind through the root.
    virtual CDmiIndications* OpenSibling() = 0;
    // Takes the queue out of the root's list (from the destructor of each kind).
    void Unregister();
    virtual void UnregisterFromRoot() = 0;

    CEvent m_event;
    LONG m_bWait;
    LONG m_bAccepting;
    CPtrArray m_machines;
    CCriticalSection m_filterLock;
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

// The machine node of a sender (with a reference), or null.
CDmiMachineNode* DmiFindSenderMachine(const DmiNodeAddress* pSender, DmiHandle handle);
