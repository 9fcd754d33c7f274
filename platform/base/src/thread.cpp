// Threads: ids, the thread object behind a thread handle, CreateThread and its suspended start,
// thread end (mutexes abandoned, then the handle signalled), and thread-local storage.
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/sync.h"
#include "sync_internal.h"

namespace rwd::base {
namespace {

// What a thread handle names. Signalled once the thread has ended.
class ThreadObject : public Waitable {
public:
    ThreadObject(DWORD id, bool suspended) : id_(id), suspend_count_(suspended ? 1 : 0) {}

    DWORD id() const { return id_; }

    bool is_signalled_for(DWORD) const override { return ended_; }
    // Waiting takes nothing from the object: once ended, it stays signalled for every later
    // waiter.
    Acquired acquire_for(DWORD) override { return Acquired::normal; }

    // Under the wait-state lock.
    DWORD exit_code() const { return ended_ ? exit_code_ : STILL_ACTIVE; }
    void end(DWORD code) {
        exit_code_ = code;
        ended_ = true;
        wake_waiters(*this);
    }

    // The new thread blocks here until its suspend count is 0.
    void wait_for_start() {
        std::unique_lock<std::mutex> l(start_lock_);
        start_cv_.wait(l, [this] { return suspend_count_ == 0; });
    }
    // Returns the count from before the call. For a thread created suspended the first call
    // returns 1 and lets it start; a further call returns 0 and changes nothing.
    DWORD resume() {
        DWORD previous;
        {
            std::lock_guard<std::mutex> g(start_lock_);
            previous = suspend_count_;
            if (suspend_count_ > 0) --suspend_count_;
        }
        if (previous == 1) start_cv_.notify_all();
        return previous;
    }

private:
    const DWORD id_;
    // ended_ and exit_code_ belong to the wait-state lock, while suspend_count_ is guarded by
    // start_lock_ once the object is shared.
    bool ended_ = false;
    DWORD exit_code_ = STILL_ACTIVE;
    std::mutex start_lock_;
    std::condition_variable start_cv_;
    DWORD suspend_count_;
};

DWORD next_thread_id() {
    static std::atomic<DWORD> next{1};
    // Relaxed order is enough, because the ids only have to differ and do not publish other data.
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Thread-local storage: a value and the generation of the slot it was stored under, so that a slot
// freed and allocated again reads NULL in every thread.
constexpr DWORD kTlsSlots = 1088;
struct TlsValue {
    LPVOID value = nullptr;
    uint32_t generation = 0;
};

// Everything the platform keeps per thread.
struct ThreadRecord {
    DWORD id;
    std::shared_ptr<ThreadObject> object;  // made by CreateThread, or on demand for GetCurrentThread
    DWORD exit_code = 0;                   // what the thread returned or gave ExitThread
    std::vector<TlsValue> tls;
};

// Null until the thread first needs a record. The pointer has no destructor of its own;
// ThreadReaper deletes the record.
thread_local ThreadRecord* t_record = nullptr;

// Ends the thread's record when the thread ends, whichever way it was started: its mutexes are
// abandoned, then its handle is signalled.
struct ThreadReaper {
    ~ThreadReaper() {
        ThreadRecord* r = t_record;
        if (!r) return;
        {
            // Both steps happen under one hold of the lock, so a waiter that sees the thread ended
            // also finds its mutexes already abandoned.
            std::lock_guard<std::mutex> g(wait_state_mutex());
            detail::abandon_mutexes_locked(r->id);
            if (r->object) r->object->end(r->exit_code);
        }
        t_record = nullptr;
        delete r;
    }
};

// To be called once per thread, as it replaces t_record without deleting an earlier record.
ThreadRecord& record_with(DWORD id, std::shared_ptr<ThreadObject> object) {
    thread_local ThreadReaper reaper;  // registers the end-of-thread work for this thread
    (void)reaper;
    t_record = new ThreadRecord{id, std::move(object), 0, {}};
    return *t_record;
}

// Gives a thread that CreateThread did not start, such as the main thread, its id and record on
// first use.
ThreadRecord& current_record() {
    if (t_record) return *t_record;
    return record_with(next_thread_id(), nullptr);
}

struct StartInfo {
    std::shared_ptr<ThreadObject> object;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
};

// Takes over the StartInfo and sets up the record before waiting, with the id already chosen by
// CreateThread, so GetCurrentThreadId agrees with what the creator was told.
void* thread_start(void* p) {
    std::unique_ptr<StartInfo> start(static_cast<StartInfo*>(p));
    ThreadRecord& r = record_with(start->object->id(), start->object);
    start->object->wait_for_start();
    r.exit_code = start->routine(start->parameter);
    return nullptr;  // the reaper finishes the thread
}

std::shared_ptr<ThreadObject> thread_from_handle(HANDLE h) {
    // The pseudo handle is not looked up in the handle table; it stands for whichever thread is
    // making the call.
    if (h == RWD_CURRENT_THREAD_PSEUDO_HANDLE) {
        return std::static_pointer_cast<ThreadObject>(detail::current_thread_object());
    }
    std::shared_ptr<ThreadObject> t = lookup_handle_as<ThreadObject>(h);
    if (!t) SetLastError(ERROR_INVALID_HANDLE);
    return t;
}

// The lock orders allocation and freeing among themselves. The flags and generations are atomic so
// that TlsGetValue and TlsSetValue can read them without it.
struct TlsSlots {
    std::mutex lock;
    std::array<std::atomic<bool>, kTlsSlots> used{};
    std::array<std::atomic<uint32_t>, kTlsSlots> generation{};
};

TlsSlots& tls_slots() {
    // Deliberately not destroyed, so threads still running during process exit can go on using
    // their slots.
    static TlsSlots* s = new TlsSlots;
    return *s;
}

bool tls_slot_in_use(DWORD index) {
    if (index >= kTlsSlots || !tls_slots().used[index].load(std::memory_order_acquire)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace

namespace detail {

std::shared_ptr<Waitable> current_thread_object() {
    ThreadRecord& r = current_record();
    // The record is reached only by its own thread, so creating the object on demand needs no
    // lock. Later calls return the same object.
    if (!r.object) r.object = std::make_shared<ThreadObject>(r.id, false);
    return r.object;
}

}  // namespace detail
}  // namespace rwd::base

using namespace rwd::base;

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress || (dwCreationFlags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>(next_thread_id(), (dwCreationFlags & CREATE_SUSPENDED) != 0);
    auto start = std::make_unique<StartInfo>(StartInfo{object, lpStartAddress, lpParameter});

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nothing joins the thread; its end and exit code are learned through the ThreadObject
    // instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    size_t default_stack = 0;
    pthread_attr_getstacksize(&attr, &default_stack);
    // A requested size can raise the default stack but not lower it. It is rounded up to whole
    // pages: with 4096-byte pages, 10000000 becomes 2442 pages, or 10002432 bytes.
    if (dwStackSize > default_stack) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        pthread_attr_setstacksize(&attr, (dwStackSize + page - 1) / page * page);
    }
    pthread_t thread;
    // The pointer is only lent until creation succeeds, so on failure the unique_ptr still frees
    // the StartInfo.
    const int rc = pthread_create(&thread, &attr, thread_start, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    start.release();  // the thread owns it now
    // The id comes from the local object, since the new thread may already have finished and freed
    // its StartInfo.
    if (lpThreadId) *lpThreadId = object->id();
    return insert_handle(object);
}

void ExitThread(DWORD dwExitCode) {
    // The code must be stored before pthread_exit, which runs the reaper that passes it on to the
    // thread object.
    current_record().exit_code = dwExitCode;
    pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto t = thread_from_handle(hThread);
    if (!t) return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The lock makes the ended flag and the code one consistent reading; a thread still running
    // reports STILL_ACTIVE.
    std::lock_guard<std::mutex> g(wait_state_mutex());
    *lpExitCode = t->exit_code();
    return TRUE;
}

DWORD ResumeThread(HANDLE hThread) {
    auto t = thread_from_handle(hThread);
    if (!t) return static_cast<DWORD>(-1);
    return t->resume();
}

HANDLE GetCurrentThread() { return RWD_CURRENT_THREAD_PSEUDO_HANDLE; }

DWORD GetCurrentThreadId() { return current_record().id; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD TlsAlloc() {
    TlsSlots& s = tls_slots();
    std::lock_guard<std::mutex> g(s.lock);
    for (DWORD i = 0; i < kTlsSlots; ++i) {
        if (!s.used[i].load(std::memory_order_relaxed)) {
            // The generation is raised before the slot is published as used, so a thread that sees
            // the flag also sees the new generation. Starting from 0, a slot's first allocation
            // gets 1, which differs from the default in TlsValue.
            s.generation[i].fetch_add(1, std::memory_order_relaxed);
            s.used[i].store(true, std::memory_order_release);
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

LPVOID TlsGetValue(DWORD dwTlsIndex) {
    if (!tls_slot_in_use(dwTlsIndex)) return nullptr;
    const auto& tls = current_record().tls;
    // Clearing the error lets the caller tell a stored null from a failed call.
    SetLastError(ERROR_SUCCESS);
    if (dwTlsIndex >= tls.size()) return nullptr;
    const TlsValue& v = tls[dwTlsIndex];
    // A value stored under generation 1 no longer matches after the slot is freed and allocated
    // again as generation 2, so it reads as null without any thread's storage being visited.
    return v.generation == tls_slots().generation[dwTlsIndex].load(std::memory_order_acquire) ? v.value : nullptr;
}

BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
    if (!tls_slot_in_use(dwTlsIndex)) return FALSE;
    auto& tls = current_record().tls;
    // The thread's vector grows only as far as the highest index it has stored; slots beyond that
    // read as null.
    if (dwTlsIndex >= tls.size()) tls.resize(dwTlsIndex + 1);
    tls[dwTlsIndex] = TlsValue{lpTlsValue, tls_slots().generation[dwTlsIndex].load(std::memory_order_acquire)};
    return TRUE;
}

BOOL TlsFree(DWORD dwTlsIndex) {
    TlsSlots& s = tls_slots();
    std::lock_guard<std::mutex> g(s.lock);
    if (dwTlsIndex >= kTlsSlots || !s.used[dwTlsIndex].load(std::memory_order_relaxed)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the flag is cleared. Values stay in each thread's vector until overwritten or the
    // thread ends, and whatever they point to is still the caller's to free.
    s.used[dwTlsIndex].store(false, std::memory_order_release);
    return TRUE;
}

}  // extern "C"
