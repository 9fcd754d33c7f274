/*
 * Runs a detached pthread through a small state machine and provides an event that threads can
 * wait on. A detached thread cannot be joined, so Stop leaves a waker in m_stopper and the final
 * state change in ThreadMain wakes it. Suspend and Resume meet on a condition variable and two
 * counters. State changes here are made under m_lock, while the event has its own mutex and list
 * of waiters.
 */
#include "ci_thread.h"

#include <cassert>

#include "base/clock.h"
#include "bbinst_timing.h"

CIThread::CIThread() = default;

// A derived class has to call Stop in its own destructor, while its OnStop and its members still
// exist; the call here then finds TS_TERMINATED and returns at once.
CIThread::~CIThread() {
    Stop();
    assert(m_nSuspendCount == 0 && "m_nSuspendCount == 0");
    assert(m_ciThreadState.load() == TS_TERMINATED && "m_ciThreadState == TS_TERMINATED");
}

int CIThread::suspend_count() const {
    std::lock_guard lock(m_lock);
    return m_nSuspendCount;
}

void CIThread::set_state(CIThreadState s) {
    // The waker is copied under the lock and used after it. Once TS_TERMINATED can be seen, Stop
    // may return and the object may be destroyed, so no member is touched past the block.
    std::shared_ptr<rwd::base::Waker> stopper;
    {
        std::lock_guard lock(m_lock);
        m_ciThreadState.store(s);
        stopper = m_stopper;
    }
    if (stopper) stopper->wake();
}

void* CIThread::ThreadMain(void* arg) {
    auto* self = static_cast<CIThread*>(arg);
    {
        std::lock_guard lock(self->m_lock);
        // A Stop that came before the thread ran keeps its TS_STOPPING.
        if (self->m_ciThreadState.load() == TS_CREATED) self->m_ciThreadState.store(TS_RUNNING);
    }
    self->ThreadBody();
    self->set_state(TS_TERMINATED);
    return nullptr;
}

int CIThread::Start(long) {
    // Held across pthread_create, so the new thread cannot leave TS_CREATED before m_threadId is
    // written. A second Start then finds the id set and returns 0.
    std::lock_guard lock(m_lock);
    if (m_ciThreadState.load() != TS_CREATED || m_threadId != pthread_t{}) return 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&m_threadId, &attr, ThreadMain, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // A failed pthread_create leaves the id undefined; zeroing it lets Start be tried again
        // and lets Stop treat the thread as never started.
        m_threadId = pthread_t{};
        return 0;
    }
    return 1;
}

void CIThread::Stop() {
    {
        std::lock_guard lock(m_lock);
        CIThreadState s = m_ciThreadState.load();
        if (s == TS_STOPPING || s == TS_TERMINATED) return;
        if (s == TS_CREATED && m_threadId == pthread_t{}) {
            m_ciThreadState.store(TS_TERMINATED);
            return;
        }
    }
    // Called without m_lock, since an override may call Resume, which takes it, and before
    // TS_STOPPING, in which Resume would return 0.
    OnStop();
    {
        std::lock_guard lock(m_lock);
        if (m_ciThreadState.load() != TS_TERMINATED) m_ciThreadState.store(TS_STOPPING);
        // A suspended body is let go so that it can see the stop.
        m_resumed.notify_all();
    }
    for (;;) {
        rwd::base::ClockWait wait(rwd::base::deadline_after(bbinst_timing().stop_poll_ms));
        {
            // The state check and the storing of the waker share one hold of the lock, so a thread
            // that ends now is either seen here or finds the waker; no wake-up is lost in between.
            std::lock_guard lock(m_lock);
            if (m_ciThreadState.load() == TS_TERMINATED) {
                m_stopper.reset();
                return;
            }
            m_stopper = wait.waker();
        }
        while (!wait.expired()) {
            {
                std::lock_guard lock(m_lock);
                if (m_ciThreadState.load() == TS_TERMINATED) break;
            }
            wait.park();
        }
    }
}

int CIThread::Suspend() {
    if (!OnSuspend()) return 0;
    std::unique_lock lock(m_lock);
    if (m_nEarlyResumes > 0) {
        --m_nEarlyResumes;
        return 1;
    }
    // Returns before the state is overwritten: TS_SUSPENDED would hide the stop from the body's
    // loop test and from the wait below.
    if (m_ciThreadState.load() == TS_STOPPING) return 1;
    ++m_nSuspendCount;
    m_ciThreadState.store(TS_SUSPENDED);
    m_resumed.wait(lock, [&] { return m_nSuspendCount == 0 || m_ciThreadState.load() == TS_STOPPING; });
    // A stop ends the wait with the suspension unmatched; the count is cleared because the
    // destructor asserts that it is zero.
    if (m_ciThreadState.load() == TS_STOPPING) m_nSuspendCount = 0;
    return 1;
}

int CIThread::Resume() {
    std::unique_lock lock(m_lock);
    CIThreadState s = m_ciThreadState.load();
    // A started thread whose body has not begun yet counts as running.
    const bool starting = s == TS_CREATED && m_threadId != pthread_t{};
    if (s != TS_SUSPENDED && s != TS_RUNNING && !starting) return 0;
    lock.unlock();
    if (!OnResume()) return 0;
    lock.lock();
    // The state is read again because OnResume ran unlocked: the thread may have suspended itself
    // or ended meanwhile.
    s = m_ciThreadState.load();
    if (s == TS_SUSPENDED && m_nSuspendCount > 0) {
        if (--m_nSuspendCount == 0) m_ciThreadState.store(TS_RUNNING);
        m_resumed.notify_all();
        return 1;
    }
    if (s == TS_RUNNING || (s == TS_CREATED && m_threadId != pthread_t{})) {
        ++m_nEarlyResumes;
        return 1;
    }
    return 0;
}

void CIThread::Delay(int ms) {
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

void CISynchroEvent::trigger() {
    std::vector<std::shared_ptr<rwd::base::Waker>> wake;
    {
        std::lock_guard lock(m_mutex);
        m_flag = true;
        // Copied so that the wakers run outside m_mutex; the shared pointers keep each one alive
        // even if its wait ends first.
        wake = m_waiters;
    }
    for (auto& w : wake) w->wake();
}

void CISynchroEvent::untrigger() {
    std::lock_guard lock(m_mutex);
    m_flag = false;
}

int CISynchroEvent::waitOn(int ms) {
    uint64_t deadline = ms < 0 ? rwd::base::kNoDeadline : rwd::base::deadline_after(static_cast<DWORD>(ms));
    rwd::base::ClockWait wait(deadline);
    std::unique_lock lock(m_mutex);
    // Registered before the flag is read, under the same lock, so a trigger is either seen in the
    // flag or reaches this waker. The flag is also tested before the deadline, so an event set
    // just at time-out still gives 1.
    m_waiters.push_back(wait.waker());
    int result = 0;
    for (;;) {
        if (m_flag) {
            result = 1;
            break;
        }
        if (ms == 0 || wait.expired()) break;
        lock.unlock();
        wait.park();  // may return early: the flag is read again
        lock.lock();
    }
    for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
        if (*it == wait.waker()) {
            m_waiters.erase(it);
            break;
        }
    }
    return result;
}
