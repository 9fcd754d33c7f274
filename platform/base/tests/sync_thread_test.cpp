// Threads: exit codes, handles signalled at the end, ExitThread, suspended start, ids, and
// thread-local storage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "base/sync.h"

using rwd::base::ManualClock;

namespace {

// Holds threads at an event so that the test decides when they may finish. A thread gets a pointer
// to state on the test's stack, and the test examines the running thread, sets the event and then
// waits. That wait has to come before the test reads what the thread wrote and before the state
// goes out of scope, because the gate closes its event when it is destroyed. The slot tests draw
// on a pool shared by the whole process and give back what they take, since one of them counts
// every free slot.
struct Gate {
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD id_inside = 0;
    bool unwound = false;
    ~Gate() { CloseHandle(go); }
};

// Cannot end before go is set, which lets the caller check the running state without a race.
DWORD returns_42(LPVOID p) {
    auto* g = static_cast<Gate*>(p);
    g->id_inside = GetCurrentThreadId();
    WaitForSingleObject(g->go, INFINITE);
    return 42;
}

// Calls ExitThread one frame below the thread routine. The guard's destructor records whether the
// frames in between are unwound on the way out.
void leave_deep_inside(Gate* g) {
    struct Unwound {
        Gate* g;
        ~Unwound() { g->unwound = true; }
    } guard{g};
    ExitThread(7);
}

DWORD exits_with_7(LPVOID p) {
    auto* g = static_cast<Gate*>(p);
    g->id_inside = GetCurrentThreadId();
    WaitForSingleObject(g->go, INFINITE);
    leave_deep_inside(g);
    return 99;  // not reached
}

}  // namespace

TEST(SyncThreadTest, ExitCodeAndHandleSignalledWhenTheThreadEnds) {
    struct Case {
        const char* what;
        LPTHREAD_START_ROUTINE routine;
        DWORD code;
        bool unwinds;
    };
    // The returning routine creates no guard, so unwound stays false there; only the ExitThread
    // case can set it.
    const Case cases[] = {{"returns", returns_42, 42, false}, {"ExitThread", exits_with_7, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gate gate;
        DWORD id = 0;
        HANDLE t = CreateThread(nullptr, 0, c.routine, &gate, 0, &id);
        ASSERT_NE(t, nullptr);
        EXPECT_NE(id, 0u);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(t, &code));
        // The thread cannot pass the gate yet, so this holds however the threads are scheduled.
        EXPECT_EQ(code, STILL_ACTIVE);
        EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);

        SetEvent(gate.go);
        EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0);  // stays signalled
        EXPECT_TRUE(GetExitCodeThread(t, &code));
        EXPECT_EQ(code, c.code);
        // The thread has ended by now, so its writes to the gate are complete and can be read
        // without a lock.
        EXPECT_EQ(gate.id_inside, id);
        EXPECT_EQ(gate.unwound, c.unwinds);
        EXPECT_TRUE(CloseHandle(t));
    }
}

TEST(SyncThreadTest, ASuspendedThreadStartsAtResumeThread) {
    // The clock starts at 100 and moves by 5 before the resume, so a recorded 105 shows that the
    // routine ran only after it. A routine running from creation could have read 100.
    ManualClock clock(100);
    ULONGLONG started_at = 0;
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            *static_cast<ULONGLONG*>(p) = GetTickCount64();
            return 0;
        },
        &started_at, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    clock.advance(5);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
    // The result is the suspend count before the call: 1 for a thread created suspended, 0 once it
    // has been resumed.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(started_at, 105u);
    EXPECT_EQ(ResumeThread(t), 0u);  // not suspended
    CloseHandle(t);
}

TEST(SyncThreadTest, ThreadIdsAreNonzeroStableAndDistinct) {
    const DWORD main_id = GetCurrentThreadId();
    EXPECT_NE(main_id, 0u);
    EXPECT_EQ(GetCurrentThreadId(), main_id);
    std::set<DWORD> ids{main_id};
    for (int i = 0; i < 4; ++i) {
        // get() ends each thread before the next one starts, so five distinct ids (this thread and
        // four others) also show that an id is not reused straight away.
        ids.insert(std::async(std::launch::async, [] {
                       const DWORD a = GetCurrentThreadId();
                       // An id that differs between the two calls is turned into 0, which the
                       // check for 0 below catches.
                       return a == GetCurrentThreadId() ? a : 0;
                   }).get());
    }
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids.count(0), 0u);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

TEST(SyncThreadTest, CurrentThreadPseudoHandle) {
    HANDLE self = GetCurrentThread();
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(self, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(ResumeThread(self), 0u);
    // The handle stands for whichever thread uses it, so closing it succeeds but releases nothing,
    // and the next call returns the same value.
    EXPECT_TRUE(CloseHandle(self));
    EXPECT_EQ(GetCurrentThread(), self);
}

TEST(SyncThreadTest, BadArgumentsAndHandles) {
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The routine is valid, so the refusal comes from the flags value. No thread may start here,
    // since the routine would use its null argument.
    EXPECT_EQ(CreateThread(nullptr, 0, returns_42, nullptr, 0x2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD code = 0;
    // An event is a live handle of the wrong kind; it has to fail just as null does. ResumeThread
    // reports failure as -1 because 0 is a valid count.
    for (HANDLE bad : {ev, static_cast<HANDLE>(nullptr)}) {
        EXPECT_FALSE(GetExitCodeThread(bad, &code));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(ResumeThread(bad), static_cast<DWORD>(-1));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    CloseHandle(ev);
}

TEST(SyncThreadTest, AThreadOutlivesItsClosedHandle) {
    Gate gate;
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    struct Args {
        Gate* gate;
        HANDLE done;
    } args{&gate, done};
    HANDLE t = CreateThread(
        nullptr, 1 << 20,
        [](LPVOID p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            WaitForSingleObject(a->gate->go, INFINITE);
            // The thread's last use of args. Once done is set the test may return and destroy the
            // locals, so nothing after this may touch them.
            SetEvent(a->done);
            return 0;
        },
        &args, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(t, nullptr);
    // The thread is still held at the gate, so it is certainly running when its only handle goes.
    // It can no longer be waited on, which is why done takes over that part.
    EXPECT_TRUE(CloseHandle(t));
    SetEvent(gate.go);
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    CloseHandle(done);
}

TEST(SyncThreadTest, TlsSlotsArePerThreadAndStartEmpty) {
    const DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int here = 1;
    // Planted so that the change to 0 by a successful read can be seen.
    SetLastError(77);
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_EQ(GetLastError(), 0u);  // a stored NULL, not a failure
    EXPECT_TRUE(TlsSetValue(slot, &here));
    EXPECT_EQ(TlsGetValue(slot), &here);
    // Checks both directions: the new thread does not see the value stored here, and what it
    // stores does not replace this thread's value.
    EXPECT_EQ(std::async(std::launch::async, [slot] {
                  int there = 2;
                  const bool empty = TlsGetValue(slot) == nullptr;
                  TlsSetValue(slot, &there);
                  return empty && TlsGetValue(slot) == &there;
              }).get(),
              true);
    EXPECT_EQ(TlsGetValue(slot), &here);

    // A slot freed and allocated again reads NULL, in this thread too.
    EXPECT_TRUE(TlsFree(slot));
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    const DWORD again = TlsAlloc();
    EXPECT_EQ(again, slot);  // the lowest free slot
    // The slot held &here when it was freed, so a value left behind would show up here.
    EXPECT_EQ(TlsGetValue(again), nullptr);
    EXPECT_TRUE(TlsFree(again));
}

TEST(SyncThreadTest, TlsRunsOutAndRejectsBadIndices) {
    std::vector<DWORD> slots;
    for (DWORD s; (s = TlsAlloc()) != TLS_OUT_OF_INDEXES;) slots.push_back(s);
    EXPECT_GE(slots.size(), static_cast<size_t>(TLS_MINIMUM_AVAILABLE));
    // Expects all slots to be free at the start, so any other holder of a slot in the process
    // would lower this number.
    EXPECT_EQ(slots.size(), 1088u);
    for (DWORD s : slots) EXPECT_TRUE(TlsFree(s));
    EXPECT_FALSE(TlsFree(slots[0]));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // 5000 lies beyond the 1088 slots that can be allocated, so it can never be a valid index.
    EXPECT_FALSE(TlsSetValue(5000, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}
