// Critical sections: a plain lock made by InitializeCriticalSection, plus the owner's id and
// recursion count kept in the structure (layout in base/sync.h).
#include <atomic>
#include <mutex>

#include "base/sync.h"

namespace {

std::mutex* lock_of(LPCRITICAL_SECTION cs) { return static_cast<std::mutex*>(cs->LockSemaphore); }

// The owner field is read by threads that do not own the section (to see whether they do), so it is
// accessed atomically; only the owner writes its own id there.
HANDLE owner_of(LPCRITICAL_SECTION cs) {
    return std::atomic_ref<HANDLE>(cs->OwningThread).load(std::memory_order_relaxed);
}
void set_owner(LPCRITICAL_SECTION cs, HANDLE owner) {
    std::atomic_ref<HANDLE>(cs->OwningThread).store(owner, std::memory_order_relaxed);
}

HANDLE me() { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId())); }

}  // namespace

extern "C" {

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    lpCriticalSection->DebugInfo = nullptr;
    lpCriticalSection->LockCount = -1;
    lpCriticalSection->RecursionCount = 0;
    lpCriticalSection->OwningThread = nullptr;
    lpCriticalSection->LockSemaphore = new std::mutex;
    lpCriticalSection->SpinCount = 0;
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    const HANDLE self = me();
    if (owner_of(lpCriticalSection) == self) {
        ++lpCriticalSection->RecursionCount;
        return;
    }
    lock_of(lpCriticalSection)->lock();
    set_owner(lpCriticalSection, self);
    lpCriticalSection->RecursionCount = 1;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    const HANDLE self = me();
    if (owner_of(lpCriticalSection) == self) {
        ++lpCriticalSection->RecursionCount;
        return TRUE;
    }
    if (!lock_of(lpCriticalSection)->try_lock()) return FALSE;
    set_owner(lpCriticalSection, self);
    lpCriticalSection->RecursionCount = 1;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (owner_of(lpCriticalSection) != me()) return;
    if (--lpCriticalSection->RecursionCount > 0) return;
    set_owner(lpCriticalSection, nullptr);
    lock_of(lpCriticalSection)->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    delete lock_of(lpCriticalSection);
    lpCriticalSection->LockSemaphore = nullptr;
    lpCriticalSection->OwningThread = nullptr;
    lpCriticalSection->RecursionCount = 0;
}

}  // extern "C"
