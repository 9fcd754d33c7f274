// Kernel objects and threads: events, mutexes, semaphores, named objects, waits, threads, critical
// sections, interlocked operations and thread-local storage, with the platform's semantics and
// error codes. Handles are entries of the process's handle table (base/handle_table.h); an object
// lives while any handle or any waiting thread holds it. Time-outs run on the process clock
// (base/clock.h). The wait core and its extension points are in base/waitable.h.
//
// Decisions where the platform leaves things open (see notes/sync.md):
// - Security attributes are accepted and ignored; handles are not inherited. Access masks of Open*
//   are accepted and not enforced.
// - Names are case-sensitive. "Global\" and "Local\" name the same (the machine's only) session
//   namespace, so "Global\X", "Local\X" and "X" are one object. Any other backslash fails with
//   ERROR_PATH_NOT_FOUND; a name longer than MAX_PATH with ERROR_FILENAME_EXCED_RANGE; an empty
//   name after the prefix with ERROR_INVALID_NAME. Create* with NULL or "" makes an unnamed object.
// - Create* sets the last error to 0 on success, or ERROR_ALREADY_EXISTS when it returns a handle to
//   an existing named object (whose state and parameters are kept; bInitialOwner is then ignored).
// - Waiting threads are served in the order they started waiting.
// - A wait on a handle that is not a waitable object (a file ...) fails with ERROR_INVALID_HANDLE;
//   so does GetCurrentProcess()'s pseudo-handle (the same value as INVALID_HANDLE_VALUE).
#pragma once

#include "base/clock.h"
#include "base/errors.h"
#include "base/handle_table.h"
#include "base/types.h"
#include "base/waitable.h"

#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define TLS_MINIMUM_AVAILABLE 64

// Access rights of Open* (accepted, not enforced). The generic rights are shared with other layers.
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#endif
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3u)
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTEX_MODIFY_STATE)
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3u)

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);
using PTHREAD_START_ROUTINE = LPTHREAD_START_ROUTINE;

// A critical section: a lock that its owner may enter again (and must leave as often). The layout
// is ours, 40 bytes as on the 64-bit platform; callers only pass its address:
//   DebugInfo       always NULL
//   LockCount       not maintained (-1)
//   RecursionCount  how many times the owner has entered
//   OwningThread    the owner's thread id (as a pointer-sized integer), NULL when free
//   LockSemaphore   the lock threads block on, made by InitializeCriticalSection
//   SpinCount       0; no spinning
// Entering an uninitialised or deleted critical section is undefined, as on the platform;
// LeaveCriticalSection by a thread that does not own it does nothing.
struct RTL_CRITICAL_SECTION {
    PVOID DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
};
using CRITICAL_SECTION = RTL_CRITICAL_SECTION;
using LPCRITICAL_SECTION = RTL_CRITICAL_SECTION*;
using PCRITICAL_SECTION = RTL_CRITICAL_SECTION*;
static_assert(sizeof(void*) != 8 || sizeof(CRITICAL_SECTION) == 40);

extern "C" {

// ---- Events ----
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                   LPCSTR lpName);
HANDLE OpenEvent(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// Releases the threads waiting now (all of them for a manual-reset event, the first one for an
// auto-reset event) and leaves the event reset.
BOOL PulseEvent(HANDLE hEvent);

// ---- Mutexes ----
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE OpenMutex(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
// ERROR_NOT_OWNER when the caller does not own the mutex.
BOOL ReleaseMutex(HANDLE hMutex);

// ---- Semaphores ----
// 0 <= lInitialCount <= lMaximumCount and lMaximumCount > 0, else ERROR_INVALID_PARAMETER.
HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                       LONG lMaximumCount, LPCSTR lpName);
HANDLE OpenSemaphore(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
// A release that would pass the maximum fails with ERROR_TOO_MANY_POSTS and releases nothing
// (*lpPreviousCount is then left alone); lReleaseCount <= 0 fails with ERROR_INVALID_PARAMETER.
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

// ---- Waits ----
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// nCount 1..MAXIMUM_WAIT_OBJECTS. Wait-any returns WAIT_OBJECT_0 + the lowest signalled index
// (WAIT_ABANDONED_0 + i for an abandoned mutex); wait-all acquires every object at once and returns
// WAIT_OBJECT_0 (WAIT_ABANDONED_0 + the lowest abandoned index when a mutex among them was
// abandoned). The same object twice in a wait-all fails with ERROR_INVALID_PARAMETER.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// ---- Threads ----
// dwStackSize is a minimum: the thread gets the larger of it and the default stack. Accepted flags:
// CREATE_SUSPENDED (the thread starts at ResumeThread), STACK_SIZE_PARAM_IS_A_RESERVATION; others
// fail with ERROR_INVALID_PARAMETER. The handle is signalled when the thread has ended (after its
// mutexes are abandoned).
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
// Ends the calling thread (any thread, also one not made by CreateThread) with the given exit code.
// It unwinds the thread's stack, running destructors; a catch (...) on the way must rethrow.
[[noreturn]] void ExitThread(DWORD dwExitCode);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// Only threads made with CREATE_SUSPENDED and not started yet are suspended: returns the previous
// suspend count (1: the thread starts now; 0: it was running), or (DWORD)-1 on failure.
DWORD ResumeThread(HANDLE hThread);
// The pseudo-handle of the calling thread; CloseHandle ignores it.
HANDLE GetCurrentThread();
// Nonzero, stable for the thread's life and never reused within the process.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// ---- Critical sections ----
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---- Thread-local storage ----
// 1088 slots (TLS_MINIMUM_AVAILABLE and the platform's expansion slots). A new slot reads NULL in
// every thread. A slot that is not allocated fails with ERROR_INVALID_PARAMETER; TlsGetValue sets the
// last error to 0 on success (a stored NULL and a failure both return NULL).
DWORD TlsAlloc();
LPVOID TlsGetValue(DWORD dwTlsIndex);
BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);
BOOL TlsFree(DWORD dwTlsIndex);

}  // extern "C"

// ---- Interlocked operations (sequentially consistent; they wrap on overflow) ----
// Increment and Decrement return the new value, Exchange and ExchangeAdd the old one,
// CompareExchange the old one (the exchange happened when it equals Comperand).
inline LONG InterlockedIncrement(LONG volatile* Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comperand) {
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comperand;
}
