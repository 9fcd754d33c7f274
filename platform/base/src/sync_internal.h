// What the kernel-object sources share among themselves (not a public header).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/waitable.h"

namespace rwd::base::detail {

// The calling thread's own object (what GetCurrentThread() names in a wait).
std::shared_ptr<Waitable> current_thread_object();

// With the wait-state lock held: the thread thread_id has ended; every mutex it still owns becomes
// free and abandoned, and its waiters are served.
void abandon_mutexes_locked(DWORD thread_id);

}  // namespace rwd::base::detail

namespace rwd::base::detail {

// The part of a named mutex that the processes of one machine share: a lock file in the machine's
// run/mutexes/ folder, held with flock() by the process whose thread owns the mutex (flock belongs to
// the open file, so any thread of the process may take and give it back). The file's first byte says
// whether the last holder gave it back ('0'), still holds it or died holding it ('1'), or had its
// owning thread end ('2'); a taker that finds '1' or '2' gets the mutex abandoned. A second file,
// "<name>.users", is held shared by each process with a handle, so that Create* can tell whether the
// name already exists on the machine. All members are called with the wait-state lock held.
class MachineLock {
public:
    // Opens (making them) the files of `name` in `run_dir`. Null when they cannot be opened.
    static std::shared_ptr<MachineLock> open(const std::string& run_dir, const std::string& name, bool* existed);
    ~MachineLock();
    // Takes the lock without blocking (true when this process holds it afterwards).
    bool try_hold();
    // A thread of this process became the owner: true when the last holder did not give it back.
    bool take_abandoned();
    // The owner gave the mutex back (or ended holding it: `abandoned`).
    void drop(bool abandoned);
    // Held by this process while no thread owns it (try_hold without an owner): give it back.
    void drop_if_unowned(bool owned);
    // This process no longer has the name (its last handle went), even while the object lives on a
    // moment in a thread that still serves it.
    void leave();

private:
    MachineLock(int lock_fd, int users_fd, std::string name)
        : lock_fd_(lock_fd), users_fd_(users_fd), name_(std::move(name)) {}
    // Lets go of the lock file (the trace's "release" line first).
    void unlock();
    int lock_fd_, users_fd_;
    std::string name_;
    bool held_ = false;
    bool wait_traced_ = false;  // a "wait" line since the last take
};

// The part of a named semaphore that the processes of one machine share: a count file in the
// machine's run/semaphores/ folder holding the count and the maximum, changed under flock(LOCK_EX) on
// it, and "<name>.users" as for mutexes. All members are called with the wait-state lock held.
class MachineCount {
public:
    // Opens (making them) the files of `name` in `run_dir`. When no other process of the machine has
    // the name (`*existed` false), the file takes `initial` and `maximum`; otherwise it keeps what it
    // holds. Null when the files cannot be opened.
    static std::shared_ptr<MachineCount> open(const std::string& run_dir, const std::string& name, LONG initial,
                                              LONG maximum, bool* existed);
    // True when the name has a handle in another process of the machine (nothing is made).
    static bool exists(const std::string& run_dir, const std::string& name);
    ~MachineCount();
    // Takes one count when there is one.
    bool try_take();
    // Gives one count back that try_take took and nobody used.
    void give_back();
    // ERROR_SUCCESS, or ERROR_TOO_MANY_POSTS with nothing released.
    DWORD release(LONG n, LONG* previous);
    // This process no longer has the name (its last handle went), even while the object lives on a
    // moment in a thread that still serves it.
    void leave();

private:
    MachineCount(int count_fd, int users_fd) : count_fd_(count_fd), users_fd_(users_fd) {}
    bool read(LONG* count, LONG* maximum) const;
    void write(LONG count, LONG maximum) const;
    int count_fd_, users_fd_;
};

// The file name part for an object name: plain characters kept, every other byte "%xx".
std::string machine_file_stem(const std::string& name);

// The test trace of RWD_SYNC_TRACE (src/sync_trace.cpp): one line "<clock ms> <pid> <program>
// <event>[ <name>]" when the process was started with the variable set; nothing otherwise.
void trace_sync_event(const char* event, const std::string& name = {});

// Keeps `wake` called every few milliseconds while the returned token lives, so that waiters on an
// object whose state another process changes learn of it.
std::shared_ptr<void> watch_machine_object(std::function<void()> wake);

}  // namespace rwd::base::detail
