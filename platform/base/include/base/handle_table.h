// The process's handle table. Every kernel object (event, mutex, semaphore, thread, file, find
// search ...) is reached through a HANDLE that names an entry of this table. An object lives while any
// handle or any other holder (a waiter, a running thread) keeps a reference to it; CloseHandle drops
// only the handle's reference.
//
// Handle values are multiples of 4 starting at 4 and are not reused within a process, so a stale
// handle fails with ERROR_INVALID_HANDLE instead of reaching another object.
#pragma once

#include <memory>

#include "base/types.h"

namespace rwd::base {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called by CloseHandle for each handle closed, before the table drops the reference.
    virtual void on_handle_closed() {}
};

HANDLE insert_handle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookup_handle(HANDLE h);
// Removes the entry; false (and no change) when h is not an open handle.
bool remove_handle(HANDLE h);

template <class T>
std::shared_ptr<T> lookup_handle_as(HANDLE h) {
    return std::dynamic_pointer_cast<T>(lookup_handle(h));
}

}  // namespace rwd::base

// The pseudo-handles of the current process and thread; closing them does nothing.
#define RWD_CURRENT_PROCESS_PSEUDO_HANDLE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define RWD_CURRENT_THREAD_PSEUDO_HANDLE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))

extern "C" BOOL CloseHandle(HANDLE h);
