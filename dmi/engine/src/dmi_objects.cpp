/*
 * Reference-counted base objects and the two locked collections built on them: an indexed array
 * with a cursor, and a list consumed from its head. An object starts with one reference, owned by
 * its creator, and deletes itself when the last is released. The collections take their own
 * reference on each non-null element they store, so the creator still has to release its own.
 * Element access runs under the collection's mutex, and the array's cursor calls all end in
 * Current.
 */
#include "engine/dmi_objects.h"

#include "engine/dmi_exception.h"
#include "engine/dmi_ref.h"

IMPLEMENT_DYNAMIC(CDmiObject, CObject)
IMPLEMENT_DYNAMIC(CDmiObColl, CDmiObject)
IMPLEMENT_DYNAMIC(CDmiObArray, CDmiObColl)
IMPLEMENT_DYNAMIC(CDmiObList, CDmiObColl)

namespace {
// Counts constructed objects not yet destroyed; atomic because unrelated objects share no lock.
std::atomic<LONG> g_liveObjects{0};

// The cast is unchecked: it relies on the storing methods accepting nothing but CDmiObject
// pointers.
CDmiObject* AsDmi(CObject* p) { return static_cast<CDmiObject*>(p); }
}  // namespace

// ---- CDmiObject -------------------------------------------------------------------------------------------

CDmiObject::CDmiObject() : m_nRefCount(1) { ++g_liveObjects; }
CDmiObject::~CDmiObject() { --g_liveObjects; }

LONG CDmiObject::AddRef() { return ++m_nRefCount; }

LONG CDmiObject::Release() {
    // The result is kept in a local because the member is gone after the delete. Objects must
    // therefore be created with new.
    LONG n = --m_nRefCount;
    if (n == 0) delete this;
    return n;
}

LONG CDmiObject::LiveObjects() { return g_liveObjects.load(); }

// ---- CDmiObColl -------------------------------------------------------------------------------------------

CDmiObColl::CDmiObColl() = default;
CDmiObColl::~CDmiObColl() = default;

LONG CDmiObColl::AddRef() {
    Lock();
    LONG n = ++m_nRefCount;
    Unlock();
    return n;
}

LONG CDmiObColl::Release() {
    Lock();
    if (m_nRefCount == 1) {
        // The last reference: nobody else can reach the collection, so the mutex is let go first.
        Unlock();
        delete this;
        return 0;
    }
    // Copied under the lock: once the mutex is free, another holder may release the last reference
    // and destroy this object, so no member is read after Unlock.
    LONG n = --m_nRefCount;
    Unlock();
    return n;
}

void CDmiObColl::Remove(CDmiObject*) {}
CDmiObColl* CDmiObColl::Clone() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObColl* CDmiObColl::Duplicate() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
void CDmiObColl::Lock() { m_mutex.Lock(); }
void CDmiObColl::Unlock() { m_mutex.Unlock(); }

// ---- CDmiObArray ------------------------------------------------------------------------------------------

CDmiObArray::CDmiObArray() : m_pArray(new CObArray), m_nPosition(0) {}

CDmiObArray::~CDmiObArray() {
    // Must precede the delete, since RemoveAll still works on m_pArray.
    RemoveAll();
    delete m_pArray;
}

// Null is stored too, without a reference. A new object goes from 1 to 2 here, and back to 1 when
// its creator releases it.
void CDmiObArray::Add(CDmiObject* pElement) {
    CSingleLock lock(&m_mutex, TRUE);
    m_pArray->Add(pElement);
    if (pElement) pElement->AddRef();
}

void CDmiObArray::RemoveAt(INT_PTR nIndex) {
    CDmiObject* p;
    {
        CSingleLock lock(&m_mutex, TRUE);
        if (nIndex < 0 || nIndex >= m_pArray->GetSize()) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
        p = AsDmi(m_pArray->GetAt(nIndex));
        m_pArray->RemoveAt(nIndex);
    }
    // Released outside the lock scope, so an element's destructor does not run under this method's
    // hold on the mutex.
    ReleaseOwned(p);
}

void CDmiObArray::RemoveAll() {
    CSingleLock lock(&m_mutex, TRUE);
    while (m_pArray->GetSize() > 0) {
        CDmiObject* p = AsDmi(m_pArray->GetAt(0));
        // The slot goes before the release, so the array never holds a pointer to a destroyed
        // element.
        m_pArray->RemoveAt(0);
        ReleaseOwned(p);
    }
}

INT_PTR CDmiObArray::GetCount() {
    CSingleLock lock(&m_mutex, TRUE);
    return m_pArray->GetSize();
}

// With bAddRef the caller must release the result; without it the pointer is borrowed and lasts
// only while someone else holds the element.
CDmiObject* CDmiObArray::GetAt(INT_PTR nIndex, BOOL bAddRef) {
    CSingleLock lock(&m_mutex, TRUE);
    if (nIndex < 0 || nIndex >= m_pArray->GetSize()) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    CDmiObject* p = AsDmi(m_pArray->GetAt(nIndex));
    if (p && bAddRef) p->AddRef();
    return p;
}

CDmiObject* CDmiObArray::First() {
    m_nPosition = 0;
    return Current();
}

CDmiObject* CDmiObArray::Next() {
    // The position stops at the count: with 3 elements it runs 0, 1, 2, 3 and stays at 3, where
    // Current returns null.
    if (m_nPosition < GetCount()) ++m_nPosition;
    return Current();
}

// A non-null result carries a reference for the caller. Null means either a position out of range
// or a stored null, so it does not prove the end.
CDmiObject* CDmiObArray::Current() {
    CSingleLock lock(&m_mutex, TRUE);
    if (m_nPosition < 0 || m_nPosition >= m_pArray->GetSize()) return nullptr;
    CDmiObject* p = AsDmi(m_pArray->GetAt(m_nPosition));
    if (p) p->AddRef();
    return p;
}

CDmiObject* CDmiObArray::SetPosition(LONG nPosition) {
    // Any position is accepted, as Current does the range check: after -1, Next returns element 0.
    m_nPosition = nPosition;
    return Current();
}

LONG CDmiObArray::GetPosition() { return m_nPosition; }

void CDmiObArray::InsertAt(INT_PTR nIndex, CDmiObject* pElement, INT_PTR nCount) {
    CSingleLock lock(&m_mutex, TRUE);
    // An index equal to the size is valid here and appends, unlike in GetAt.
    if (nIndex < 0 || nIndex > m_pArray->GetSize() || nCount < 1) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    m_pArray->InsertAt(nIndex, pElement, nCount);
    // One reference per slot, because each slot is released separately later: nCount 3 adds three.
    if (pElement)
        for (INT_PTR i = 0; i < nCount; ++i) pElement->AddRef();
}

void CDmiObArray::SetAt(INT_PTR nIndex, CDmiObject* pElement) {
    CSingleLock lock(&m_mutex, TRUE);
    if (nIndex < 0 || nIndex >= m_pArray->GetSize()) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    m_pArray->SetAt(nIndex, pElement);
    if (pElement) pElement->AddRef();
}

void CDmiObArray::SetSize(INT_PTR nCount) {
    if (nCount < 0) DmiThrowException(DMI_ENGINE_NOT_SUPPORTED);
    CSingleLock lock(&m_mutex, TRUE);
    // Shrinking from 5 to 3 releases elements 4 and 3, from the tail so nothing shifts. CObArray
    // would drop the pointers without releasing them; the final SetSize fills any growth with
    // nulls.
    while (m_pArray->GetSize() > nCount) {
        INT_PTR last = m_pArray->GetSize() - 1;
        CDmiObject* p = AsDmi(m_pArray->GetAt(last));
        m_pArray->RemoveAt(last);
        ReleaseOwned(p);
    }
    m_pArray->SetSize(nCount);
}

// ---- CDmiObList -------------------------------------------------------------------------------------------

CDmiObList::CDmiObList() : m_pList(new CObList(10)) {}

CDmiObList::~CDmiObList() {
    RemoveAll();
    delete m_pList;
}

void CDmiObList::Add(CDmiObject* pElement) {
    CSingleLock lock(&m_mutex, TRUE);
    m_pList->AddTail(pElement);
    if (pElement) pElement->AddRef();
}

void CDmiObList::RemoveAll() {
    CSingleLock lock(&m_mutex, TRUE);
    while (!m_pList->IsEmpty()) {
        ReleaseOwned(AsDmi(m_pList->RemoveHead()));
    }
}

INT_PTR CDmiObList::GetCount() {
    CSingleLock lock(&m_mutex, TRUE);
    return m_pList->GetCount();
}

// Consumes the list: the head is unlinked and the list's reference passes to the caller, hence no
// AddRef. Since stored nulls also come back as null, IsEmpty is what tells the end.
CDmiObject* CDmiObList::Next() {
    CSingleLock lock(&m_mutex, TRUE);
    if (m_pList->IsEmpty()) return nullptr;
    return AsDmi(m_pList->RemoveHead());
}

// Elements leave only from the head or through RemoveAll, so indexed and cursor access raises
// instead of returning null.
void CDmiObList::RemoveAt(INT_PTR) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiObList::GetAt(INT_PTR, BOOL) { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiObList::First() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }
CDmiObject* CDmiObList::Current() { DmiThrowException(DMI_ENGINE_NOT_SUPPORTED); }

BOOL CDmiObList::IsEmpty() {
    CSingleLock lock(&m_mutex, TRUE);
    return m_pList->IsEmpty();
}
