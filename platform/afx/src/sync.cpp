// The synchronisation classes over the platform's kernel objects.
#include "afx/sync.h"

#include "base/errors.h"
#include "ui/message.h"

// Puts semaphores, mutexes, events and critical sections behind one Lock/Unlock interface and adds
// two holders that release in their destructors what they took. The kernel-object classes store a
// handle in the common base, whose Lock waits on it and whose destructor closes it; the critical
// section leaves that handle null and brings its own calls. The holders keep plain pointers to the
// sync objects, so those must outlive them.
IMPLEMENT_DYNAMIC(CSyncObject, CObject)
IMPLEMENT_DYNAMIC(CSemaphore, CSyncObject)
IMPLEMENT_DYNAMIC(CMutex, CSyncObject)
IMPLEMENT_DYNAMIC(CEvent, CSyncObject)
IMPLEMENT_DYNAMIC(CCriticalSection, CSyncObject)

namespace {
// An abandoned mutex still passes to the waiter, so it counts as taken. With count 3 the accepted
// results are 0 to 2 and 128 to 130; WAIT_TIMEOUT and WAIT_FAILED fall outside both ranges.
bool got(DWORD result, DWORD count) {
    return result < WAIT_OBJECT_0 + count || (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count);
}
}  // namespace

// ---- CSyncObject ------------------------------------------------------------------------------

CSyncObject::CSyncObject(LPCSTR) : m_hObject(nullptr) {}

CSyncObject::~CSyncObject() {
    // The handle is null for a critical section, and also when a derived constructor throws
    // because creation failed: this destructor still runs then.
    if (m_hObject != nullptr) CloseHandle(m_hObject);
}

BOOL CSyncObject::Lock(DWORD dwTimeout) { return got(WaitForSingleObject(m_hObject, dwTimeout), 1); }

BOOL CSyncObject::Unlock(LONG, LPLONG) { return TRUE; }

// ---- the kernel objects -----------------------------------------------------------------------

CSemaphore::CSemaphore(LONG lInitialCount, LONG lMaxCount, LPCSTR pstrName, LPSECURITY_ATTRIBUTES lpsaAttributes)
    : CSyncObject(pstrName) {
    m_hObject = CreateSemaphore(lpsaAttributes, lInitialCount, lMaxCount, pstrName);
    if (m_hObject == nullptr) AfxThrowResourceException();
}

BOOL CSemaphore::Unlock() { return Unlock(1, nullptr); }

BOOL CSemaphore::Unlock(LONG lCount, LPLONG lpPrevCount) { return ReleaseSemaphore(m_hObject, lCount, lpPrevCount); }

CMutex::CMutex(BOOL bInitiallyOwn, LPCSTR lpszName, LPSECURITY_ATTRIBUTES lpsaAttribute) : CSyncObject(lpszName) {
    m_hObject = CreateMutex(lpsaAttribute, bInitiallyOwn, lpszName);
    if (m_hObject == nullptr) AfxThrowResourceException();
}

BOOL CMutex::Unlock() { return ReleaseMutex(m_hObject); }

CEvent::CEvent(BOOL bInitiallyOwn, BOOL bManualReset, LPCSTR lpszName, LPSECURITY_ATTRIBUTES lpsaAttribute)
    : CSyncObject(lpszName) {
    // The platform takes manual-reset before the initial state, the reverse of this constructor;
    // bInitiallyOwn means that the event starts signalled.
    m_hObject = CreateEvent(lpsaAttribute, bManualReset, bInitiallyOwn, lpszName);
    if (m_hObject == nullptr) AfxThrowResourceException();
}

BOOL CEvent::SetEvent() { return ::SetEvent(m_hObject); }
BOOL CEvent::PulseEvent() { return ::PulseEvent(m_hObject); }
BOOL CEvent::ResetEvent() { return ::ResetEvent(m_hObject); }
// Waiting on an event leaves nothing to give back, so this only lets a holder clear its flag; the
// signalled state stays as it is.
BOOL CEvent::Unlock() { return TRUE; }

// ---- CCriticalSection -------------------------------------------------------------------------

CCriticalSection::CCriticalSection() : CSyncObject(nullptr) { InitializeCriticalSection(&m_sect); }

CCriticalSection::~CCriticalSection() { DeleteCriticalSection(&m_sect); }

BOOL CCriticalSection::Lock() {
    EnterCriticalSection(&m_sect);
    return TRUE;
}

// A critical section has no timed wait: 0 tries once, while any other value, such as 500, blocks
// until the section is free.
BOOL CCriticalSection::Lock(DWORD dwTimeout) {
    if (dwTimeout == 0) return TryEnterCriticalSection(&m_sect);
    return Lock();
}

BOOL CCriticalSection::Unlock() {
    LeaveCriticalSection(&m_sect);
    return TRUE;
}

// ---- CSingleLock ------------------------------------------------------------------------------

CSingleLock::CSingleLock(CSyncObject* pObject, BOOL bInitialLock)
    : m_pObject(pObject), m_hObject(pObject != nullptr ? pObject->m_hObject : nullptr), m_bAcquired(FALSE) {
    if (pObject == nullptr) AfxThrowInvalidArgException();
    if (bInitialLock) Lock();
}

CSingleLock::~CSingleLock() { Unlock(); }

BOOL CSingleLock::Lock(DWORD dwTimeOut) {
    // A repeated Lock does not wait or nest, so one Unlock is enough however often Lock was
    // called.
    if (m_bAcquired) return TRUE;
    m_bAcquired = m_pObject->Lock(dwTimeOut);
    return m_bAcquired;
}

BOOL CSingleLock::Unlock() {
    // A failed release keeps m_bAcquired set and returns FALSE, so Unlock can be tried again. With
    // nothing held the result is TRUE.
    if (m_bAcquired) m_bAcquired = !m_pObject->Unlock();
    return !m_bAcquired;
}

BOOL CSingleLock::Unlock(LONG lCount, LPLONG lPrevCount) {
    if (m_bAcquired) m_bAcquired = !m_pObject->Unlock(lCount, lPrevCount);
    return !m_bAcquired;
}

// ---- CMultiLock -------------------------------------------------------------------------------

CMultiLock::CMultiLock(CSyncObject* ppObjects[], DWORD dwCount, BOOL bInitialLock) : m_dwCount(dwCount) {
    if (ppObjects == nullptr || dwCount == 0 || dwCount > MAXIMUM_WAIT_OBJECTS) AfxThrowInvalidArgException();
    for (DWORD i = 0; i < dwCount; ++i) {
        CSyncObject* o = ppObjects[i];
        if (o == nullptr || o->m_hObject == nullptr) AfxThrowInvalidArgException();  // a critical section has no handle
        m_ppObjectArray.push_back(o);
        m_pHandleArray.push_back(o->m_hObject);
    }
    // Lock writes these flags by index, so they must be in place before the initial lock. Index i
    // means the same object in all three arrays.
    m_bLockedArray.assign(dwCount, FALSE);
    if (bInitialLock) Lock();
}

CMultiLock::~CMultiLock() { Unlock(); }

DWORD CMultiLock::Lock(DWORD dwTimeOut, BOOL bWaitForAll, DWORD dwWakeMask) {
    // With a wake mask the wait also ends for new input of the mask in the thread's message queue
    // (WAIT_OBJECT_0 + m_dwCount); nothing is taken then.
    DWORD result = dwWakeMask != 0
                       ? MsgWaitForMultipleObjects(m_dwCount, m_pHandleArray.data(), bWaitForAll, dwTimeOut, dwWakeMask)
                       : WaitForMultipleObjects(m_dwCount, m_pHandleArray.data(), bWaitForAll, dwTimeOut);
    if (got(result, m_dwCount)) {
        if (bWaitForAll) {
            // A successful wait for all takes the whole set at once, so the index in the result
            // does not matter.
            m_bLockedArray.assign(m_dwCount, TRUE);
        } else {
            // Abandoned results start at 128, above any object index: 129 gives index 1, and a
            // plain 2 gives index 2.
            DWORD i = result >= WAIT_ABANDONED_0 ? result - WAIT_ABANDONED_0 : result - WAIT_OBJECT_0;
            m_bLockedArray[i] = TRUE;
        }
    }
    return result;
}

BOOL CMultiLock::Unlock() {
    for (DWORD i = 0; i < m_dwCount; ++i) {
        // Only items marked as held are released; one whose release fails keeps its mark, and
        // IsLocked goes on reporting it.
        if (m_bLockedArray[i]) m_bLockedArray[i] = !m_ppObjectArray[i]->Unlock();
    }
    return TRUE;
}

BOOL CMultiLock::Unlock(LONG lCount, LPLONG lPrevCount) {
    BOOL ok = TRUE;
    for (DWORD i = 0; i < m_dwCount; ++i) {
        if (m_bLockedArray[i]) {
            // Each held object gets the same lPrevCount, so it ends up with the last value
            // written.
            m_bLockedArray[i] = !m_ppObjectArray[i]->Unlock(lCount, lPrevCount);
            if (m_bLockedArray[i]) ok = FALSE;
        }
    }
    return ok;
}

BOOL CMultiLock::IsLocked(DWORD dwItem) const {
    if (dwItem >= m_dwCount) AfxThrowInvalidArgException();
    return m_bLockedArray[dwItem];
}
