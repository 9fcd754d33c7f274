// Events, mutexes, semaphores and the namespace of named objects.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

#include "base/sync.h"
#include "base/text_case.h"
#include "site/site.h"
#include "sync_internal.h"

namespace rwd::base {
namespace {

// What every event, mutex and semaphore shares: its kind and, when named, its place in a namespace.
class SyncObject : public Waitable {
public:
    explicit SyncObject(NamedKind kind) : kind_(kind) {}
    NamedKind kind() const { return kind_; }

    void set_name(ObjectNamespace* space, std::string name) {
        space_ = space;
        name_ = std::move(name);
    }
    void on_handle_closed() override {
        if (space_) space_->release(name_, *this);
    }
    // The process's last handle to the name went. A machine-wide object leaves the name at once: its
    // watcher may still hold the object for a moment, and other processes must not see the name open.
    virtual void leave_machine() {}

private:
    NamedKind kind_;
    ObjectNamespace* space_ = nullptr;  // namespaces live as long as the process
    std::string name_;
};

class EventObject : public SyncObject {
public:
    EventObject(bool manual, bool initial) : SyncObject(NamedKind::event), manual_(manual), signalled_(initial) {}

    bool is_signalled_for(DWORD) const override { return signalled_; }
    Acquired acquire_for(DWORD) override {
        if (!manual_) signalled_ = false;
        return Acquired::normal;
    }

    // With the wait-state lock held.
    void set() {
        signalled_ = true;
        wake_waiters(*this);
    }
    void reset() { signalled_ = false; }
    void pulse() {
        set();
        signalled_ = false;
    }

private:
    const bool manual_;
    bool signalled_;
};

class MutexObject;

// The mutexes each thread owns, so that they can be abandoned when it ends. Under the wait-state lock.
std::unordered_map<DWORD, std::vector<std::shared_ptr<MutexObject>>>& owned_mutexes() {
    static auto* m = new std::unordered_map<DWORD, std::vector<std::shared_ptr<MutexObject>>>;
    return *m;
}

class MutexObject : public SyncObject, public std::enable_shared_from_this<MutexObject> {
public:
    MutexObject() : SyncObject(NamedKind::mutex) {}

    bool is_signalled_for(DWORD thread_id) const override {
        if (owner_ == thread_id && owner_ != 0) return true;
        return owner_ == 0 && (!machine_ || machine_->try_hold());
    }
    Acquired acquire_for(DWORD thread_id) override {
        if (owner_ == thread_id) {
            ++count_;
            return Acquired::normal;
        }
        owner_ = thread_id;
        count_ = 1;
        owned_mutexes()[thread_id].push_back(shared_from_this());
        const bool machine_abandoned = machine_ && machine_->take_abandoned();
        if (abandoned_ || machine_abandoned) {
            abandoned_ = false;
            return Acquired::abandoned;
        }
        return Acquired::normal;
    }

    // With the wait-state lock held. False when thread_id does not own the mutex.
    bool release(DWORD thread_id) {
        if (owner_ == 0 || owner_ != thread_id) return false;
        if (--count_ == 0) {
            disown();
            if (machine_) machine_->drop(false);
            wake_waiters(*this);
        }
        return true;
    }

    // The owner ended: the mutex is free and the next thread that gets it learns it was abandoned.
    void abandon() {
        owner_ = 0;
        count_ = 0;
        abandoned_ = true;
        if (machine_) machine_->drop(true);
        wake_waiters(*this);
    }

    // Unowned, it leaves the name at once; an owner's mutex stays the machine's until it is given
    // back or ends abandoned, as it did.
    void leave_machine() override {
        std::lock_guard<std::mutex> g(wait_state_mutex());
        if (machine_ && owner_ == 0) machine_->leave();
    }

    // Makes a named mutex one of the machine's: its ownership is shared with the other processes
    // through `lock`, and a watcher serves this process's waiters when another process lets go.
    void share_on_machine(std::shared_ptr<detail::MachineLock> lock) {
        machine_ = std::move(lock);
        std::weak_ptr<MutexObject> self = shared_from_this();
        watch_ = detail::watch_machine_object([self] {
            auto m = self.lock();
            if (!m) return;
            std::lock_guard<std::mutex> g(wait_state_mutex());
            if (m->owner_ != 0) return;
            wake_waiters(*m);
            m->machine_->drop_if_unowned(m->owner_ != 0);
        });
    }

private:
    // The thread's entry in owned_mutexes() stays (empty) until the thread ends, so that taking a
    // mutex again does not allocate.
    void disown() {
        auto it = owned_mutexes().find(owner_);
        if (it != owned_mutexes().end()) {
            auto& list = it->second;
            for (auto m = list.begin(); m != list.end(); ++m) {
                if (m->get() == this) {
                    list.erase(m);
                    break;
                }
            }
        }
        owner_ = 0;
    }

    DWORD owner_ = 0;
    LONG count_ = 0;
    bool abandoned_ = false;
    std::shared_ptr<detail::MachineLock> machine_;  // named mutexes: the machine-wide lock
    std::shared_ptr<void> watch_;
};

class SemaphoreObject : public SyncObject, public std::enable_shared_from_this<SemaphoreObject> {
public:
    SemaphoreObject(LONG initial, LONG maximum) : SyncObject(NamedKind::semaphore), count_(initial), maximum_(maximum) {}
    ~SemaphoreObject() override {
        if (machine_ && reserved_) machine_->give_back();
    }

    // A machine-wide semaphore takes its count from the machine when asked whether it is signalled
    // (a "reservation", used by the acquire that follows under the same lock; one a wait for all
    // objects did not use goes back on the watcher's next look).
    bool is_signalled_for(DWORD) const override {
        if (!machine_) return count_ > 0;
        if (!reserved_) reserved_ = machine_->try_take();
        return reserved_;
    }
    Acquired acquire_for(DWORD) override {
        if (machine_) reserved_ = false;
        else --count_;
        return Acquired::normal;
    }

    // With the wait-state lock held: ERROR_SUCCESS or ERROR_TOO_MANY_POSTS (nothing released).
    DWORD release(LONG n, LONG* previous) {
        if (machine_) {
            if (const DWORD error = machine_->release(n, previous)) return error;
            wake_waiters(*this);
            return ERROR_SUCCESS;
        }
        if (n > maximum_ - count_) return ERROR_TOO_MANY_POSTS;
        if (previous) *previous = count_;
        count_ += n;
        wake_waiters(*this);
        return ERROR_SUCCESS;
    }

    // Makes a named semaphore one of the machine's: its count lives in `count`, and a watcher serves
    // this process's waiters when another process releases.
    void share_on_machine(std::shared_ptr<detail::MachineCount> count) {
        machine_ = std::move(count);
        std::weak_ptr<SemaphoreObject> self = shared_from_this();
        watch_ = detail::watch_machine_object([self] {
            auto s = self.lock();
            if (!s) return;
            std::lock_guard<std::mutex> g(wait_state_mutex());
            if (s->reserved_) {
                s->machine_->give_back();
                s->reserved_ = false;
            }
            wake_waiters(*s);
        });
    }

    // A count taken and not used goes back, and the process leaves the name.
    void leave_machine() override {
        std::lock_guard<std::mutex> g(wait_state_mutex());
        if (!machine_) return;
        if (reserved_) machine_->give_back();
        reserved_ = false;
        machine_->leave();
    }

private:
    LONG count_;
    const LONG maximum_;
    std::shared_ptr<detail::MachineCount> machine_;  // named semaphores: the machine-wide count
    mutable bool reserved_ = false;                  // a count taken from the machine, not yet used
    std::shared_ptr<void> watch_;
};

// Makes a new object from its creation parameters (the creating thread owns a mutex made with
// initial_owner).
std::shared_ptr<SyncObject> make_object(const NamedObjectSpec& spec) {
    switch (spec.kind) {
    case NamedKind::event:
        return std::make_shared<EventObject>(spec.manual_reset, spec.initial_state);
    case NamedKind::semaphore:
        return std::make_shared<SemaphoreObject>(spec.initial_count, spec.maximum_count);
    case NamedKind::mutex: {
        auto m = std::make_shared<MutexObject>();
        if (spec.initial_owner) {
            std::lock_guard<std::mutex> g(wait_state_mutex());
            m->acquire_for(GetCurrentThreadId());
        }
        return m;
    }
    }
    return nullptr;
}

// ---- The in-process namespace -----------------------------------------------------------------

class InProcessNamespace : public ObjectNamespace {
public:
    NamedLookup create(const std::string& name, const NamedObjectSpec& spec) override {
        std::lock_guard<std::mutex> g(lock_);
        auto it = entries_.find(name);
        if (it != entries_.end()) return share(it->second, spec.kind);
        std::shared_ptr<SyncObject> object;
        bool existed = false;
        if (spec.kind == NamedKind::mutex && !run_dir_.empty()) {
            auto lock = detail::MachineLock::open(run_dir_, name, &existed);
            if (!lock) return NamedLookup{nullptr, false, ERROR_ACCESS_DENIED};
            NamedObjectSpec unowned = spec;
            unowned.initial_owner = false;
            auto m = std::static_pointer_cast<MutexObject>(make_object(unowned));
            m->share_on_machine(std::move(lock));
            // Initial ownership only for a name new on the machine, and only when it is free now.
            if (spec.initial_owner && !existed) {
                std::lock_guard<std::mutex> g(wait_state_mutex());
                if (m->is_signalled_for(GetCurrentThreadId())) m->acquire_for(GetCurrentThreadId());
            }
            object = m;
        } else if (spec.kind == NamedKind::semaphore && !run_dir_.empty()) {
            auto count = detail::MachineCount::open(run_dir_, name, spec.initial_count, spec.maximum_count, &existed);
            if (!count) return NamedLookup{nullptr, false, ERROR_ACCESS_DENIED};
            auto sem = std::static_pointer_cast<SemaphoreObject>(make_object(spec));
            sem->share_on_machine(std::move(count));
            object = sem;
        } else {
            object = make_object(spec);
        }
        object->set_name(this, name);
        entries_.emplace(name, Entry{object, 1});
        return NamedLookup{object, existed, 0};
    }

    NamedLookup open(const std::string& name, NamedKind kind) override {
        std::unique_lock<std::mutex> g(lock_);
        auto it = entries_.find(name);
        if (it == entries_.end() && (kind == NamedKind::mutex || kind == NamedKind::semaphore) && !run_dir_.empty() &&
            machine_has(name, kind)) {
            g.unlock();
            NamedObjectSpec spec;
            spec.kind = kind;
            spec.initial_count = 0;  // the count and maximum are the machine's
            spec.maximum_count = 1;
            NamedLookup found = create(name, spec);
            found.existed = true;
            return found;
        }
        if (it == entries_.end()) return NamedLookup{nullptr, false, ERROR_FILE_NOT_FOUND};
        return share(it->second, kind);
    }

    void release(const std::string& name, const Waitable& object) override {
        std::shared_ptr<SyncObject> last;  // dropped outside the lock
        std::lock_guard<std::mutex> g(lock_);
        auto it = entries_.find(name);
        if (it == entries_.end() || it->second.object.get() != &object) return;
        if (--it->second.handles == 0) {
            last = std::move(it->second.object);
            entries_.erase(it);
            last->leave_machine();
        }
    }

    // Named mutexes and semaphores are shared by the processes of the machine whose run folder this
    // is (empty: the process has no usable site, and they stay the process's own).
    explicit InProcessNamespace(std::string run_dir) : run_dir_(std::move(run_dir)) {}

private:
    struct Entry {
        std::shared_ptr<SyncObject> object;
        size_t handles;
    };

    // Another process of the machine has a handle to the mutex or semaphore `name`.
    bool machine_has(const std::string& name, NamedKind kind) {
        if (kind == NamedKind::semaphore) return detail::MachineCount::exists(run_dir_, name);
        bool existed = false;
        auto probe = detail::MachineLock::open(run_dir_, name, &existed);
        return probe && existed;
    }

    static NamedLookup share(Entry& e, NamedKind kind) {
        if (e.object->kind() != kind) return NamedLookup{nullptr, true, ERROR_INVALID_HANDLE};
        ++e.handles;
        return NamedLookup{e.object, true, 0};
    }

    std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::string run_dir_;
};

// The name part of lpName, or an error. Empty result with error 0: unnamed.
struct ParsedName {
    std::string name;
    DWORD error = 0;
};

ParsedName parse_name(LPCSTR lpName) {
    if (!lpName || !*lpName) return {};
    std::string_view n(lpName);
    if (n.size() > MAX_PATH) return {{}, ERROR_FILENAME_EXCED_RANGE};
    for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
        if (n.starts_with(prefix)) {
            n.remove_prefix(prefix.size());
            break;
        }
    }
    if (n.empty()) return {{}, ERROR_INVALID_NAME};
    if (n.find('\\') != std::string_view::npos) return {{}, ERROR_PATH_NOT_FOUND};
    return {std::string(n), 0};
}

// Create*: an unnamed object, or the named one (new or existing). Sets the last error.
HANDLE create_object(LPCSTR lpName, const NamedObjectSpec& spec) {
    ParsedName parsed = parse_name(lpName);
    if (parsed.error) {
        SetLastError(parsed.error);
        return nullptr;
    }
    if (parsed.name.empty()) {
        HANDLE h = insert_handle(make_object(spec));
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    NamedLookup found = machine_namespace().create(parsed.name, spec);
    if (!found.object) {
        SetLastError(found.error);
        return nullptr;
    }
    HANDLE h = insert_handle(found.object);
    SetLastError(found.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// Open*: the named object of that kind. Sets the last error on failure.
HANDLE open_object(LPCSTR lpName, NamedKind kind) {
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ParsedName parsed = parse_name(lpName);
    if (parsed.error) {
        SetLastError(parsed.error);
        return nullptr;
    }
    NamedLookup found = machine_namespace().open(parsed.name, kind);
    if (!found.object) {
        SetLastError(found.error);
        return nullptr;
    }
    return insert_handle(found.object);
}

template <class T>
std::shared_ptr<T> object_or_error(HANDLE h) {
    std::shared_ptr<T> object = lookup_handle_as<T>(h);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

}  // namespace

ObjectNamespace& machine_namespace() {
    static std::mutex* lock = new std::mutex;
    static auto* spaces = new std::map<std::string, std::unique_ptr<InProcessNamespace>>;
    // One namespace per machine of a site; a process without a usable site keeps its own per name.
    std::string run_dir;
    try {
        run_dir = rwd::site::current_machine().run().string();
    } catch (const std::exception&) {
    }
    const char* machine = std::getenv("RWD_MACHINE");
    const std::string key = !run_dir.empty() ? run_dir : "\\" + (machine ? upper_case(machine) : std::string());
    std::lock_guard<std::mutex> g(*lock);
    auto& space = (*spaces)[key];
    if (!space) space = std::make_unique<InProcessNamespace>(std::move(run_dir));
    return *space;
}

namespace detail {

void abandon_mutexes_locked(DWORD thread_id) {
    auto it = owned_mutexes().find(thread_id);
    if (it == owned_mutexes().end()) return;
    std::vector<std::shared_ptr<MutexObject>> owned = std::move(it->second);
    owned_mutexes().erase(it);
    for (auto& m : owned) m->abandon();
}

}  // namespace detail
}  // namespace rwd::base

using namespace rwd::base;

extern "C" {

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    NamedObjectSpec spec;
    spec.kind = NamedKind::event;
    spec.manual_reset = bManualReset != FALSE;
    spec.initial_state = bInitialState != FALSE;
    return create_object(lpName, spec);
}

HANDLE OpenEvent(DWORD, BOOL, LPCSTR lpName) { return open_object(lpName, NamedKind::event); }

BOOL SetEvent(HANDLE hEvent) {
    auto e = object_or_error<EventObject>(hEvent);
    if (!e) return FALSE;
    std::lock_guard<std::mutex> g(wait_state_mutex());
    e->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    auto e = object_or_error<EventObject>(hEvent);
    if (!e) return FALSE;
    std::lock_guard<std::mutex> g(wait_state_mutex());
    e->reset();
    return TRUE;
}

BOOL PulseEvent(HANDLE hEvent) {
    auto e = object_or_error<EventObject>(hEvent);
    if (!e) return FALSE;
    std::lock_guard<std::mutex> g(wait_state_mutex());
    e->pulse();
    return TRUE;
}

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    NamedObjectSpec spec;
    spec.kind = NamedKind::mutex;
    spec.initial_owner = bInitialOwner != FALSE;
    return create_object(lpName, spec);
}

HANDLE OpenMutex(DWORD, BOOL, LPCSTR lpName) { return open_object(lpName, NamedKind::mutex); }

BOOL ReleaseMutex(HANDLE hMutex) {
    auto m = object_or_error<MutexObject>(hMutex);
    if (!m) return FALSE;
    const DWORD me = GetCurrentThreadId();
    std::lock_guard<std::mutex> g(wait_state_mutex());
    if (!m->release(me)) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName) {
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    NamedObjectSpec spec;
    spec.kind = NamedKind::semaphore;
    spec.initial_count = lInitialCount;
    spec.maximum_count = lMaximumCount;
    return create_object(lpName, spec);
}

HANDLE OpenSemaphore(DWORD, BOOL, LPCSTR lpName) { return open_object(lpName, NamedKind::semaphore); }

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    auto s = object_or_error<SemaphoreObject>(hSemaphore);
    if (!s) return FALSE;
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(wait_state_mutex());
    const DWORD error = s->release(lReleaseCount, lpPreviousCount);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
