// The synchronisation classes over the platform's objects: who holds what, seen from a second
// thread with zero time-outs (no sleeps), and the arguments they refuse.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "test_util.h"

using afx_test::thrown;

namespace {

// The result of f run on another thread (so that ownership is that thread's).
BOOL elsewhere(const std::function<BOOL()>& f) {
    BOOL result = FALSE;
    std::thread t([&] { result = f(); });
    t.join();
    return result;
}

TEST(SyncTest, CriticalSectionAndSingleLock) {
    CCriticalSection cs;
    {
        CSingleLock lock(&cs, TRUE);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_TRUE(lock.Lock());  // already held: not taken twice
        EXPECT_FALSE(elsewhere([&] { return cs.Lock(0); }));
    }  // the lock lets go
    EXPECT_TRUE(elsewhere([&] {
        BOOL got = cs.Lock(0);
        if (got) cs.Unlock();
        return got;
    }));
    EXPECT_TRUE(cs.Lock());
    EXPECT_TRUE(cs.Lock());  // the owner may enter again
    cs.Unlock();
    cs.Unlock();
    EXPECT_NE(static_cast<CRITICAL_SECTION*>(cs), nullptr);
    EXPECT_EQ(thrown([] { CSingleLock bad(nullptr); }), "CInvalidArgException");
}

TEST(SyncTest, Mutex) {
    CMutex mutex;
    CSingleLock lock(&mutex);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.Lock());
    EXPECT_FALSE(elsewhere([&] { return CSingleLock(&mutex).Lock(0); }));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(elsewhere([&] {
        CSingleLock other(&mutex);
        return other.Lock(0);
    }));  // taken and given back by the other thread's lock

    // A thread that ends holding it leaves it abandoned; the next wait still gets it.
    EXPECT_TRUE(elsewhere([&] { return mutex.Lock(0); }));
    EXPECT_TRUE(mutex.Lock(0));
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock());  // not the owner any more

    CMutex owned(TRUE);
    EXPECT_FALSE(elsewhere([&] { return owned.Lock(0); }));
    EXPECT_TRUE(owned.Unlock());
}

TEST(SyncTest, EventsAndSemaphores) {
    CEvent manual(FALSE, TRUE);
    EXPECT_FALSE(manual.Lock(0));
    EXPECT_TRUE(manual.SetEvent());
    EXPECT_TRUE(manual.Lock(0));
    EXPECT_TRUE(manual.Lock(0));  // stays set
    EXPECT_TRUE(manual.ResetEvent());
    EXPECT_FALSE(manual.Lock(0));

    CEvent automatic(TRUE);  // starts set, resets when a wait gets it
    EXPECT_TRUE(automatic.Lock(0));
    EXPECT_FALSE(automatic.Lock(0));
    EXPECT_TRUE(automatic.Unlock());
    EXPECT_TRUE(automatic.PulseEvent());  // nobody waits: stays reset
    EXPECT_FALSE(automatic.Lock(0));

    CSemaphore sem(2, 3);
    EXPECT_TRUE(sem.Lock(0));
    EXPECT_TRUE(sem.Lock(0));
    EXPECT_FALSE(sem.Lock(0));
    LONG previous = -1;
    EXPECT_TRUE(sem.Unlock(3, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(sem.Unlock());  // past the maximum
    CSingleLock lock(&sem, TRUE);
    EXPECT_TRUE(lock.Unlock(1, &previous));
    EXPECT_EQ(previous, 2);

    EXPECT_EQ(thrown([] { CSemaphore bad(5, 1); }), "CResourceException");
    EXPECT_STREQ(sem.GetRuntimeClass()->m_pBaseClass->m_lpszClassName, "CSyncObject");
}

TEST(SyncTest, MultiLock) {
    CEvent first(FALSE, TRUE), second(FALSE, TRUE);
    CSyncObject* events[] = {&first, &second};
    CMultiLock any(events, 2);
    EXPECT_EQ(any.Lock(0, FALSE), WAIT_TIMEOUT);
    second.SetEvent();
    EXPECT_EQ(any.Lock(0, FALSE), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(any.IsLocked(0));
    EXPECT_TRUE(any.IsLocked(1));
    EXPECT_EQ(any.Lock(0, TRUE), WAIT_TIMEOUT);  // all: the first is not set
    first.SetEvent();
    EXPECT_EQ(any.Lock(0, TRUE), WAIT_OBJECT_0);
    EXPECT_TRUE(any.IsLocked(0));
    EXPECT_EQ(thrown([&] { (void)any.IsLocked(2); }), "CInvalidArgException");

    CMutex a, b;
    CSyncObject* mutexes[] = {&a, &b};
    {
        CMultiLock both(mutexes, 2, TRUE);
        EXPECT_TRUE(both.IsLocked(0) && both.IsLocked(1));
        EXPECT_FALSE(elsewhere([&] { return b.Lock(0); }));
    }  // both let go
    EXPECT_TRUE(elsewhere([&] {
        BOOL got = a.Lock(0) && b.Lock(0);
        a.Unlock();
        b.Unlock();
        return got;
    }));

    CCriticalSection cs;
    CSyncObject* with_section[] = {&a, &cs};
    EXPECT_EQ(thrown([&] { CMultiLock bad(with_section, 2); }), "CInvalidArgException");
    EXPECT_EQ(thrown([&] { CMultiLock bad(mutexes, 0); }), "CInvalidArgException");
    EXPECT_EQ(thrown([&] { CMultiLock bad(mutexes, 65); }), "CInvalidArgException");
}

}  // namespace
