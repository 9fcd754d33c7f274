// The thread and lock classes of the baseboard instrumentation daemon. Every sleep and timed wait
// runs on the platform clock (rwd::base), so tests drive them with a ManualClock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rwd::base {
class Waker;
}

enum CIThreadState { TS_CREATED = 0, TS_RUNNING = 1, TS_STOPPING = 2, TS_TERMINATED = 3, TS_SUSPENDED = 4 };

// A worker thread object. The body watches m_ciThreadState and returns once it reads TS_STOPPING.
// Suspend is called only by the thread on itself; Resume comes from other threads. Suspensions and
// resumptions are counted: a Resume that reaches a running thread before its Suspend is kept, and
// that Suspend then returns at once, so a request made just after Start is never lost.
class CIThread {
public:
    CIThread();
    virtual ~CIThread();
    CIThread(const CIThread&) = delete;
    CIThread& operator=(const CIThread&) = delete;

    virtual int ThreadBody() = 0;
    virtual void OnStop() {}
    virtual int OnSuspend() { return 1; }
    virtual int OnResume() { return 1; }

    // 1 when a thread was created (only from TS_CREATED), else 0. The argument is ignored.
    int Start(long unused = 0);
    // OnStop, TS_STOPPING, then waits until the body has returned, re-checking every stop-poll period
    // (100 ms; bbinst_timing). From TS_CREATED straight to TS_TERMINATED.
    void Stop();
    int Suspend();
    int Resume();
    void Delay(int ms);
    void WaiteForThread(unsigned long) {}

    CIThreadState state() const { return m_ciThreadState.load(); }
    int suspend_count() const;

protected:
    std::atomic<CIThreadState> m_ciThreadState{TS_CREATED};

private:
    static void* ThreadMain(void* self);
    void set_state(CIThreadState s);

    mutable std::mutex m_lock;
    std::condition_variable m_resumed;
    int m_nSuspendCount = 0;  // suspensions not yet matched by a resume
    int m_nEarlyResumes = 0;  // resumes that came before the suspension they are for
    pthread_t m_threadId{};
    std::shared_ptr<rwd::base::Waker> m_stopper;  // the thread waiting in Stop
};

// A recursive mutex (the component mutex is taken again by the code it calls).
class CIMutex {
public:
    CIMutex() { Open(); }
    int Open() { return 1; }
    void Lock(long = 0) { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

class CICriticalSection {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// A manual-reset event. waitOn(ms) waits on the platform clock until the flag is set or the time is
// up, re-reading the flag after every wake-up: 1 when set, 0 on time-out; -1 waits without limit,
// 0 only looks. untrigger clears the flag.
class CISynchroEvent {
public:
    void trigger();
    int waitOn(int ms);
    void untrigger();

private:
    std::mutex m_mutex;
    bool m_flag = false;
    std::vector<std::shared_ptr<rwd::base::Waker>> m_waiters;  // threads waiting in waitOn
};
