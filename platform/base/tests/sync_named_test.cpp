// Named events, mutexes and semaphores: one object per name and machine, kinds kept apart,
// case-sensitive names, the session prefixes, and names that go away with their last handle.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <future>
#include <string>
#include <tuple>

#include "base/sync.h"

namespace {

// Runs the same naming checks over the three kinds of object through a table that gives each kind
// a label, a create function and an open function. Creation tells through the last error whether
// the name was new, so the tests read that error before making another call that could change it.
// A name lives as long as a handle to its object is open, so the tests close their handles to
// leave the names free for later passes. The machine test switches an environment variable that
// the whole process shares, and removes it at the end.
struct Kind {
    const char* name;
    std::function<HANDLE(LPCSTR)> create;
    std::function<HANDLE(LPCSTR)> open;
};

// The events are manual-reset and unset, the mutexes unowned, the semaphores at 0 of 5. With these
// settings fixed here, the loops below need to pass only a name.
const Kind kKinds[] = {
    {"event", [](LPCSTR n) { return CreateEvent(nullptr, TRUE, FALSE, n); },
     [](LPCSTR n) { return OpenEvent(EVENT_ALL_ACCESS, FALSE, n); }},
    {"mutex", [](LPCSTR n) { return CreateMutex(nullptr, FALSE, n); },
     [](LPCSTR n) { return OpenMutex(MUTEX_ALL_ACCESS, FALSE, n); }},
    {"semaphore", [](LPCSTR n) { return CreateSemaphore(nullptr, 0, 5, n); },
     [](LPCSTR n) { return OpenSemaphore(SEMAPHORE_ALL_ACCESS, FALSE, n); }},
};

DWORD error() { return GetLastError(); }

}  // namespace

TEST(SyncNamedTest, SameNameAndKindIsTheSameObject) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::string name = std::string("same-") + k.name;
        // A leftover nonzero error makes it visible that creating a new name sets the last error
        // to 0 instead of leaving it alone.
        SetLastError(1234);
        HANDLE a = k.create(name.c_str());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(error(), 0u);
        HANDLE b = k.create(name.c_str());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        HANDLE c = k.open(name.c_str());
        ASSERT_NE(c, nullptr);
        // Each call gives a handle of its own to the shared object, so each one has to be closed.
        EXPECT_NE(a, b);
        for (HANDLE h : {a, b, c}) CloseHandle(h);
    }
    // Signalled through one handle, seen through the others.
    HANDLE e1 = CreateEvent(nullptr, TRUE, FALSE, "shared-event");
    HANDLE e2 = CreateEvent(nullptr, FALSE, TRUE, "shared-event");  // parameters of the existing one kept
    // Had the second create applied its own initial state of TRUE, this wait would succeed.
    EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_TIMEOUT);
    SetEvent(e1);
    EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_OBJECT_0);  // still manual-reset
    CloseHandle(e1);
    CloseHandle(e2);
}

TEST(SyncNamedTest, ANameOfAnotherKindFailsWithInvalidHandle) {
    for (const Kind& owner : kKinds) {
        const std::string name = std::string("taken-by-") + owner.name;
        HANDLE h = owner.create(name.c_str());
        ASSERT_NE(h, nullptr);
        for (const Kind& other : kKinds) {
            // Both loops walk the same table by reference, so equal addresses mean the same kind.
            // That pairing is skipped because it would succeed.
            if (&other == &owner) continue;
            SCOPED_TRACE(std::string(other.name) + " on a " + owner.name);
            EXPECT_EQ(other.create(name.c_str()), nullptr);
            EXPECT_EQ(error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
            EXPECT_EQ(other.open(name.c_str()), nullptr);
            EXPECT_EQ(error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        }
        CloseHandle(h);
    }
}

TEST(SyncNamedTest, OpenFailsForAMissingNameAndNamesGoWithTheirLastHandle) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.open("nobody-made-this"), nullptr);
        EXPECT_EQ(error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

        // All three kinds use this one name in turn. That works only because the previous pass
        // closed its last handle; a leftover object of another kind would make the create fail.
        HANDLE a = k.create("short-lived");
        HANDLE b = k.open("short-lived");
        ASSERT_NE(b, nullptr);
        CloseHandle(a);
        HANDLE c = k.open("short-lived");  // b still holds the name
        ASSERT_NE(c, nullptr);
        CloseHandle(b);
        CloseHandle(c);
        // Closing the creator's handle did not end the name; closing the last remaining one did.
        EXPECT_EQ(k.open("short-lived"), nullptr);
        EXPECT_EQ(error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
}

TEST(SyncNamedTest, NamesAreCaseSensitiveAndPrefixesNameTheSessionNamespace) {
    HANDLE upper = CreateEvent(nullptr, TRUE, FALSE, "Name");
    HANDLE lower = CreateEvent(nullptr, TRUE, FALSE, "name");
    EXPECT_EQ(error(), 0u);  // a different object
    SetEvent(upper);
    EXPECT_EQ(WaitForSingleObject(lower, 0), WAIT_TIMEOUT);

    // The prefix is not part of the name that is looked up, so this reaches the event created as
    // plain "Name". It was set through upper, which is why the wait below succeeds although this
    // call asks for an unset event.
    HANDLE global = CreateEvent(nullptr, TRUE, FALSE, "Global\\Name");
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(global, 0), WAIT_OBJECT_0);
    HANDLE local = OpenEvent(SYNCHRONIZE, FALSE, "Local\\Name");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(WaitForSingleObject(local, 0), WAIT_OBJECT_0);
    for (HANDLE h : {upper, lower, global, local}) CloseHandle(h);
}

TEST(SyncNamedTest, BadNames) {
    struct Case {
        std::string name;
        DWORD error;
    };
    // One leading prefix is taken off and the rest must be a plain name. "Global\\Local\\x" leaves
    // "Local\\x", which still has a backslash and counts as a path; "Global\\" leaves nothing,
    // which is an invalid name.
    const Case cases[] = {
        {"folder\\name", ERROR_PATH_NOT_FOUND},
        {"Global\\", ERROR_INVALID_NAME},
        {"Global\\Local\\x", ERROR_PATH_NOT_FOUND},
        {std::string(MAX_PATH + 1, 'n'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateMutex(nullptr, FALSE, c.name.c_str()), nullptr) << c.name;
        EXPECT_EQ(error(), c.error) << c.name;
        // Opening has to give the same error as creating, so a bad name is not reported as merely
        // missing.
        EXPECT_EQ(OpenMutex(SYNCHRONIZE, FALSE, c.name.c_str()), nullptr) << c.name;
        EXPECT_EQ(error(), c.error) << c.name;
    }
    // Opening needs a name, so null is a bad argument here, while create accepts null and makes an
    // unnamed object.
    EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, nullptr), nullptr);
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE unnamed = CreateEvent(nullptr, TRUE, FALSE, "");  // an empty name makes an unnamed object
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(error(), 0u);
    CloseHandle(unnamed);
}

TEST(SyncNamedTest, AnExistingSemaphoreKeepsItsCountAndMaximum) {
    HANDLE a = CreateSemaphore(nullptr, 1, 2, "pool");
    HANDLE b = CreateSemaphore(nullptr, 5, 10, "pool");
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(ReleaseSemaphore(b, 2, nullptr));  // 1 + 2 > 2
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    LONG previous = 0;
    EXPECT_TRUE(ReleaseSemaphore(b, 1, &previous));
    // Still 1: the refused release added nothing, not even the one count that would have fitted. A
    // count of 5 or a maximum of 10 from the second create would show here or in the refusal
    // above.
    EXPECT_EQ(previous, 1);
    CloseHandle(a);
    CloseHandle(b);
}

TEST(SyncNamedTest, AnExistingMutexIsNotTakenByCreateWithInitialOwner) {
    HANDLE mine = CreateMutex(nullptr, FALSE, "lock");
    // A second thread is needed because the main thread's ownership would hide the difference. The
    // mutex is free, yet asking for initial ownership of an existing one gives none, so the
    // release fails.
    auto other = std::async(std::launch::async, [] {
        HANDLE h = CreateMutex(nullptr, TRUE, "lock");
        // The last error is kept per thread and later calls may change it, so it is copied here,
        // before the release.
        const DWORD created = GetLastError();
        const BOOL released = ReleaseMutex(h);
        const DWORD release_error = GetLastError();
        CloseHandle(h);
        return std::make_tuple(created, released, release_error);
    });
    EXPECT_EQ(other.get(), std::make_tuple(static_cast<DWORD>(ERROR_ALREADY_EXISTS), FALSE,
                                           static_cast<DWORD>(ERROR_NOT_OWNER)));
    CloseHandle(mine);
}

TEST(SyncNamedTest, EachMachineHasItsOwnNamespace) {
    // The variable changes between calls within one process, so the expected results need it to be
    // looked up at each create or open and not just once.
    setenv("RWD_MACHINE", "ALPHA", 1);
    HANDLE alpha = CreateEvent(nullptr, TRUE, FALSE, "per-machine");
    setenv("RWD_MACHINE", "BETA", 1);
    // The event is still open under ALPHA, so this miss comes from the machine name alone and not
    // from a name that has gone.
    EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, "per-machine"), nullptr);
    EXPECT_EQ(error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    setenv("RWD_MACHINE", "alpha", 1);  // machine names compare without case
    HANDLE again = OpenEvent(SYNCHRONIZE, FALSE, "per-machine");
    EXPECT_NE(again, nullptr);
    // Later tests in the process would otherwise run under this machine name.
    unsetenv("RWD_MACHINE");
    CloseHandle(alpha);
    CloseHandle(again);
}
