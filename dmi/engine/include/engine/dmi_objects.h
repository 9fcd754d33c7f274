// Reference-counted engine objects and the engine's collections.
//
// - CDmiObject: count 1 at construction (the creator's reference); Release destroys at 0.
// - CDmiObColl: a counted container holding one reference per element, each operation serialised by
//   the collection's own mutex. Lock/Unlock hold that mutex across a walk.
// - CDmiObArray: indexed, with one built-in iteration position (First/Next/Current/SetPosition).
// - CDmiObList: a queue; Next takes the head. Only derived queues are instantiated.
//
// Decisions:
// - Reference counts are atomic: indications are shared by several queues and released from several
//   threads.
// - Indexes are checked: GetAt, RemoveAt and SetAt take 0 <= index < count, InsertAt 0 <= index <=
//   count and count >= 1; anything else raises CDmiException 0x30007 and changes nothing.
// - SetSize releases the elements of the slots it cuts off (new slots are null).
// - A collection's elements are engine objects; null slots (from SetSize) are skipped by releases.
#pragma once

#include <atomic>

#include "afx/collections.h"
#include "afx/object.h"
#include "afx/string.h"
#include "afx/sync.h"
#include "base/types.h"
#include "engine/dmi_ref.h"

class CDmiObject : public CObject {
    DECLARE_DYNAMIC(CDmiObject)
public:
    CDmiObject();
    ~CDmiObject() override;

    // Both return the new count; Release destroys the object when it reaches 0.
    virtual LONG Release();
    virtual LONG AddRef();

    // Objects alive in this process (every engine object counts; for leak checks).
    static LONG LiveObjects();

protected:
    std::atomic<LONG> m_nRefCount;
};

class CDmiObColl : public CDmiObject {
    DECLARE_DYNAMIC(CDmiObColl)
public:
    CDmiObColl();
    ~CDmiObColl() override;

    LONG Release() override;
    LONG AddRef() override;

    // Appends the element and takes one reference to it.
    virtual void Add(CDmiObject* pElement) = 0;
    // Removes the given element: ignored by plain arrays and lists.
    virtual void Remove(CDmiObject* pElement);
    virtual void RemoveAt(INT_PTR nIndex) = 0;
    virtual void RemoveAll() = 0;
    virtual INT_PTR GetCount() = 0;
    // With bAddRef the caller gets a new reference, else the pointer is borrowed.
    virtual CDmiObject* GetAt(INT_PTR nIndex, BOOL bAddRef) = 0;
    // The iteration: each returns a new reference, or null.
    virtual CDmiObject* First() = 0;
    virtual CDmiObject* Next() = 0;
    virtual CDmiObject* Current() = 0;
    virtual CDmiObject* FindBySegment(const CString& segment) = 0;
    virtual CDmiObject* FindById(DWORD id) = 0;
    // Not supported here (0x30007); node arrays return a collection sharing the elements.
    virtual CDmiObColl* Clone();
    // Not supported here (0x30007); value arrays return a copy of copies.
    virtual CDmiObColl* Duplicate();

    // Holds the collection's mutex (waits without limit) / lets it go.
    void Lock();
    void Unlock();
    // The collection's mutex, for a CSingleLock scope across a walk.
    CCriticalSection& GetMutex() { return m_mutex; }

protected:
    // Re-entrant and process-local: a critical section (no kernel object per collection).
    CCriticalSection m_mutex;
};

class CDmiObArray : public CDmiObColl {
    DECLARE_DYNAMIC(CDmiObArray)
public:
    CDmiObArray();
    ~CDmiObArray() override;

    void Add(CDmiObject* pElement) override;
    void RemoveAt(INT_PTR nIndex) override;
    void RemoveAll() override;
    INT_PTR GetCount() override;
    CDmiObject* GetAt(INT_PTR nIndex, BOOL bAddRef) override;
    CDmiObject* First() override;
    CDmiObject* Next() override;
    CDmiObject* Current() override;

    // Stores any position and returns Current().
    virtual CDmiObject* SetPosition(LONG nPosition);
    virtual LONG GetPosition();

    // Inserts nCount copies of the element at nIndex, one reference each.
    void InsertAt(INT_PTR nIndex, CDmiObject* pElement, INT_PTR nCount = 1);
    // Stores the element in an existing slot and takes a reference; what the slot held is not released
    // (used on the null slots SetSize made).
    void SetAt(INT_PTR nIndex, CDmiObject* pElement);
    void SetSize(INT_PTR nCount);

protected:
    CObArray* m_pArray;
    LONG m_nPosition;
};

class CDmiObList : public CDmiObColl {
    DECLARE_DYNAMIC(CDmiObList)
public:
    CDmiObList();
    ~CDmiObList() override;

    // Appends at the tail.
    void Add(CDmiObject* pElement) override;
    void RemoveAll() override;
    INT_PTR GetCount() override;
    // Takes the head: the list's reference passes to the caller; null when empty (never blocks).
    CDmiObject* Next() override;
    // Indexed access and positioned iteration: 0x30007.
    void RemoveAt(INT_PTR nIndex) override;
    CDmiObject* GetAt(INT_PTR nIndex, BOOL bAddRef) override;
    CDmiObject* First() override;
    CDmiObject* Current() override;

    virtual BOOL IsEmpty();

protected:
    CObList* m_pList;
};
