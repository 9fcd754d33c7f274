/*
 * Gives out HANDLE values for shared kernel objects and finds or drops them again, using one
 * process-wide table under one lock. A lookup returns a counted reference, so an object in use
 * survives a close on another thread. CloseHandle takes the entry out of the table first and only
 * then tells the object.
 */
#include "base/handle_table.h"

#include <mutex>
#include <unordered_map>

#include "base/errors.h"

namespace rwd::base {
namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> entries;
    uintptr_t next = 4;
};

Table& table() {
    static Table* t = new Table;  // never destroyed: handles may be closed from exit handlers
    return *t;
}

}  // namespace

HANDLE insert_handle(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    // Values run 4, 8, 12 and so on; closing does not give one back, so a stale handle does not
    // reach a newer object.
    uintptr_t value = t.next;
    t.next += 4;
    t.entries.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookup_handle(HANDLE h) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(h));
    return it == t.entries.end() ? nullptr : it->second;
}

bool remove_handle(HANDLE h) {
    std::shared_ptr<KernelObject> object;
    {
        Table& t = table();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.entries.find(reinterpret_cast<uintptr_t>(h));
        if (it == t.entries.end()) return false;
        object = std::move(it->second);
        t.entries.erase(it);
    }
    // Called without the table lock, so the object may use handles itself. Other references may
    // still be held at this point.
    object->on_handle_closed();
    return true;  // the reference held here is dropped outside the table lock
}

}  // namespace rwd::base

extern "C" BOOL CloseHandle(HANDLE h) {
    if (h == RWD_CURRENT_PROCESS_PSEUDO_HANDLE || h == RWD_CURRENT_THREAD_PSEUDO_HANDLE) return TRUE;
    if (!rwd::base::remove_handle(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
