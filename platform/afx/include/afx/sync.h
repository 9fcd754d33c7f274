// Synchronisation classes of the class library over the platform's kernel objects and critical
// sections (base/sync.h).
//
// Decisions:
// - A kernel object that cannot be made (a bad count, a name used by another kind of object) throws
//   CResourceException from the constructor.
// - Lock(dwTimeout) is TRUE when the wait gets the object (also as an abandoned mutex), FALSE when it
//   times out or fails.
// - CCriticalSection has no handle: Lock(0) tries and returns at once, any other time-out waits
//   without limit. It cannot take part in a CMultiLock (CInvalidArgException).
// - CSingleLock and CMultiLock leave what they hold when they are destroyed. Lock on a CSingleLock
//   that already holds its object returns TRUE and does not take it again.
// - CMultiLock takes 1 to MAXIMUM_WAIT_OBJECTS objects (else CInvalidArgException). Lock with a
//   wake mask (QS_* kinds) waits with the window system's MsgWaitForMultipleObjects: new input of
//   the mask in the calling thread's queue ends the wait with WAIT_OBJECT_0 + the object count and
//   takes nothing (the caller then pumps its queue); with bWaitForAll the wait needs every object and
//   input. The window system waits on at most MAXIMUM_WAIT_OBJECTS - 1 objects beside the queue, so
//   a wake mask with 64 objects gives WAIT_FAILED (ERROR_INVALID_PARAMETER).
#pragma once

#include <vector>

#include "afx/exception.h"
#include "afx/object.h"
#include "base/sync.h"
#include "base/types.h"

class CSyncObject : public CObject {
    DECLARE_DYNAMIC(CSyncObject)
public:
    explicit CSyncObject(LPCSTR pstrName);
    ~CSyncObject() override;

    operator HANDLE() const { return m_hObject; }

    virtual BOOL Lock(DWORD dwTimeout = INFINITE);
    virtual BOOL Unlock() = 0;
    virtual BOOL Unlock(LONG lCount, LPLONG lpPrevCount = nullptr);

    HANDLE m_hObject;
};

class CSemaphore : public CSyncObject {
    DECLARE_DYNAMIC(CSemaphore)
public:
    explicit CSemaphore(LONG lInitialCount = 1, LONG lMaxCount = 1, LPCSTR pstrName = nullptr,
                        LPSECURITY_ATTRIBUTES lpsaAttributes = nullptr);

    BOOL Unlock() override;
    BOOL Unlock(LONG lCount, LPLONG lpPrevCount = nullptr) override;
};

class CMutex : public CSyncObject {
    DECLARE_DYNAMIC(CMutex)
public:
    explicit CMutex(BOOL bInitiallyOwn = FALSE, LPCSTR lpszName = nullptr,
                    LPSECURITY_ATTRIBUTES lpsaAttribute = nullptr);

    BOOL Unlock() override;
    using CSyncObject::Unlock;
};

class CEvent : public CSyncObject {
    DECLARE_DYNAMIC(CEvent)
public:
    // bInitiallyOwn: the event starts signalled.
    explicit CEvent(BOOL bInitiallyOwn = FALSE, BOOL bManualReset = FALSE, LPCSTR lpszName = nullptr,
                    LPSECURITY_ATTRIBUTES lpsaAttribute = nullptr);

    BOOL SetEvent();
    BOOL PulseEvent();
    BOOL ResetEvent();
    BOOL Unlock() override;
    using CSyncObject::Unlock;
};

class CCriticalSection : public CSyncObject {
    DECLARE_DYNAMIC(CCriticalSection)
public:
    CCriticalSection();
    ~CCriticalSection() override;

    operator CRITICAL_SECTION*() { return &m_sect; }

    BOOL Lock();
    BOOL Lock(DWORD dwTimeout) override;
    BOOL Unlock() override;
    using CSyncObject::Unlock;

    CRITICAL_SECTION m_sect;
};

class CSingleLock {
public:
    explicit CSingleLock(CSyncObject* pObject, BOOL bInitialLock = FALSE);
    ~CSingleLock();
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;

    BOOL Lock(DWORD dwTimeOut = INFINITE);
    BOOL Unlock();
    BOOL Unlock(LONG lCount, LPLONG lPrevCount = nullptr);
    BOOL IsLocked() const { return m_bAcquired; }

protected:
    CSyncObject* m_pObject;
    HANDLE m_hObject;
    BOOL m_bAcquired;
};

class CMultiLock {
public:
    CMultiLock(CSyncObject* ppObjects[], DWORD dwCount, BOOL bInitialLock = FALSE);
    ~CMultiLock();
    CMultiLock(const CMultiLock&) = delete;
    CMultiLock& operator=(const CMultiLock&) = delete;

    // The wait's result: WAIT_OBJECT_0 + i (WAIT_ABANDONED_0 + i) for the object got (with
    // bWaitForAll: all of them, i the lowest abandoned one), WAIT_OBJECT_0 + the count for input of
    // dwWakeMask, WAIT_TIMEOUT, or WAIT_FAILED.
    DWORD Lock(DWORD dwTimeOut = INFINITE, BOOL bWaitForAll = TRUE, DWORD dwWakeMask = 0);
    BOOL Unlock();
    BOOL Unlock(LONG lCount, LPLONG lPrevCount = nullptr);
    BOOL IsLocked(DWORD dwItem) const;

protected:
    std::vector<CSyncObject*> m_ppObjectArray;
    std::vector<HANDLE> m_pHandleArray;
    std::vector<BOOL> m_bLockedArray;
    DWORD m_dwCount;
};
