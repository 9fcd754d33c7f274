// What the kernel-object sources share among themselves (not a public header).
#pragma once

#include <memory>

#include "base/waitable.h"

namespace rwd::base::detail {

// The calling thread's own object (what GetCurrentThread() names in a wait).
std::shared_ptr<Waitable> current_thread_object();

// With the wait-state lock held: the thread thread_id has ended; every mutex it still owns becomes
// free and abandoned, and its waiters are served.
void abandon_mutexes_locked(DWORD thread_id);

}  // namespace rwd::base::detail
