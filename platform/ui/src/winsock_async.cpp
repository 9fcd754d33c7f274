// Asynchronous reverse host lookups: one worker thread per request, its reply posted to a window.
#include "ui/winsock_async.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/errors.h"
#include "ui/message.h"
#include "ui/window.h"

namespace {

// Runs each accepted reverse lookup on a detached thread and reports the result with a posted
// message. The caller's side registers a request under a new handle, and its worker waits out any
// hold, resolves the address, fills the caller's buffer, posts, then retires the handle. Both
// sides meet in one registry and in the request's own lock. Where both locks are held, the
// registry's is taken first.
struct Request {
    HWND hwnd = nullptr;
    UINT msg = 0;
    char addr[4] = {};
    char* buf = nullptr;
    int buflen = 0;
    uintptr_t handle = 0;
    // Guards the buffer write and the post against a cancel. cancelled is written under this lock and
    // the registry's lock together, so either one is enough to read it.
    std::mutex m;
    bool cancelled = false, answered = false;
};

struct Registry {
    std::mutex m;
    std::condition_variable changed;
    std::map<uintptr_t, std::shared_ptr<Request>> running;
    std::deque<uintptr_t> answered;  // recent answered handles, for WSAEALREADY
    uintptr_t next = 1;
    // Counts threads rather than live handles: a cancelled request leaves running at once, but its
    // worker counts until it has noticed.
    size_t workers = 0;  // worker threads not yet ended
    // While true, workers park before their lookup; a cancel still releases them.
    bool hold = false;
};
// The 1025th answered handle pushes out the oldest, and cancelling that one then gives WSAEINVAL
// instead of WSAEALREADY.
constexpr size_t kAnsweredKept = 1024;

Registry& registry() {
    static Registry* r = new Registry;  // workers may outlive static destruction
    return *r;
}

// The hostent of (name, address) laid out inside buf; the bytes it takes.
size_t layout_size(const std::string& name) {
    // Three pointers: the empty alias list's terminator, then one address and its terminator. With
    // 8-byte pointers and the name "ab.cd", that is 24 + 4 + 6 = 34 bytes after the hostent.
    return sizeof(win32::hostent) + 3 * sizeof(char*) + 4 + name.size() + 1;
}

// Needs layout_size(name) bytes at buf. The stored pointers are absolute, so the result is valid
// only at this place. Everything goes in through memcpy because buf may have any alignment.
void lay_out(char* buf, const std::string& name, const char address[4]) {
    char* aliases = buf + sizeof(win32::hostent);
    char* addresses = aliases + sizeof(char*);
    char* address_bytes = addresses + 2 * sizeof(char*);
    char* name_text = address_bytes + 4;
    char* const none = nullptr;
    std::memcpy(aliases, &none, sizeof none);
    std::memcpy(addresses, &address_bytes, sizeof address_bytes);
    std::memcpy(addresses + sizeof(char*), &none, sizeof none);
    std::memcpy(address_bytes, address, 4);
    std::memcpy(name_text, name.c_str(), name.size() + 1);
    win32::hostent entry{};
    entry.h_name = name_text;
    entry.h_aliases = reinterpret_cast<char**>(aliases);
    entry.h_addrtype = AF_INET;
    entry.h_length = 4;
    entry.h_addr_list = reinterpret_cast<char**>(addresses);
    std::memcpy(buf, &entry, sizeof entry);
}

void finish(const std::shared_ptr<Request>& req) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    // A cancel that came after the answer has already taken the handle out: it is dead then.
    if (r.running.erase(req->handle) && req->answered) {
        r.answered.push_back(req->handle);
        if (r.answered.size() > kAnsweredKept) r.answered.pop_front();
    }
    --r.workers;
    r.changed.notify_all();
}

void work(std::shared_ptr<Request> req) {
    Registry& r = registry();
    {
        std::unique_lock<std::mutex> g(r.m);
        // The predicate reads cancelled under the registry's lock, which is enough because a
        // cancel sets it holding both.
        r.changed.wait(g, [&] { return !r.hold || req->cancelled; });
        if (req->cancelled) {
            --r.workers;
            r.changed.notify_all();
            return;
        }
    }
    // The lookup itself, with this thread's own result storage.
    std::string name;
    char address[4];
    std::memcpy(address, req->addr, 4);
    int error = 0;
    if (win32::hostent* h = win32::gethostbyaddr(address, 4, AF_INET)) name = h->h_name;
    else error = win32::WSAGetLastError();
    {
        std::lock_guard<std::mutex> g(req->m);
        if (!req->cancelled && IsWindow(req->hwnd)) {
            size_t length = 0;
            if (error == 0) {
                length = layout_size(name);
                // On this error length keeps the size needed, so the reply tells the caller how
                // large a buffer to bring; a failed lookup replies with length 0.
                if (length > static_cast<size_t>(req->buflen)) error = WSAENOBUFS;
                else lay_out(req->buf, name, address);
            }
            const LPARAM reply = WSAMAKEASYNCREPLY(length, error);
            rwd::ui::post_message(req->hwnd, req->msg, static_cast<WPARAM>(req->handle), reply, nullptr);
            req->answered = true;
        }
    }
    // Called after the request's lock is released: a cancel takes the registry's lock first, so
    // nesting them the other way round here could deadlock.
    finish(req);
}

}  // namespace

namespace win32 {

HANDLE WSAAsyncGetHostByAddr(HWND hWnd, UINT wMsg, const char* addr, int len, int type, char* buf, int buflen) {
    if (!rwd::base::sockets_started()) {
        WSASetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    if (!IsWindow(hWnd)) {
        WSASetLastError(WSAEINVAL);
        return nullptr;
    }
    if (type != AF_INET) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return nullptr;
    }
    if (!addr || len != 4 || !buf || buflen < 0) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    auto req = std::make_shared<Request>();
    req->hwnd = hWnd;
    req->msg = wMsg;
    std::memcpy(req->addr, addr, 4);
    req->buf = buf;
    // The address was copied, but buf is only borrowed: it must stay valid until the reply arrives
    // or a cancel returns 0.
    req->buflen = buflen;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> g(r.m);
        // Numbering starts at 1, as a zero handle would read as the null failure result.
        // Registering and counting come before the thread starts, so finish() finds both in place.
        req->handle = r.next++;
        r.running.emplace(req->handle, req);
        ++r.workers;
    }
    try {
        std::thread(work, req).detach();
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> g(r.m);
        // No worker will call finish() for this request, so its entry and count are undone here.
        r.running.erase(req->handle);
        --r.workers;
        WSASetLastError(WSAENOBUFS);
        return nullptr;
    }
    WSASetLastError(0);
    return reinterpret_cast<HANDLE>(req->handle);
}

int WSACancelAsyncRequest(HANDLE hAsyncTaskHandle) {
    const auto handle = reinterpret_cast<uintptr_t>(hAsyncTaskHandle);
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    if (auto it = r.running.find(handle); it != r.running.end()) {
        // This copy keeps the request, and the mutex locked next, alive after the map entry is
        // erased.
        const std::shared_ptr<Request> req = it->second;
        std::lock_guard<std::mutex> l(req->m);  // waits for a worker that is writing or posting
        r.running.erase(it);
        if (req->answered) {
            WSASetLastError(WSAEALREADY);
            return SOCKET_ERROR;
        }
        // From here the worker neither writes buf nor posts, so the caller may free the buffer
        // once 0 is returned.
        req->cancelled = true;
        r.changed.notify_all();
        return 0;
    }
    for (auto it = r.answered.begin(); it != r.answered.end(); ++it) {
        if (*it == handle) {
            // A handle reports WSAEALREADY once; cancelling it again gives WSAEINVAL.
            r.answered.erase(it);
            WSASetLastError(WSAEALREADY);
            return SOCKET_ERROR;
        }
    }
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
}

}  // namespace win32

namespace rwd::ui {

void hold_async_lookups(bool hold) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    r.hold = hold;
    r.changed.notify_all();
}

// Blocks for as long as a hold keeps an uncancelled request parked, so lift the hold or cancel
// first.
void wait_async_lookups_idle() {
    Registry& r = registry();
    std::unique_lock<std::mutex> g(r.m);
    r.changed.wait(g, [&] { return r.workers == 0; });
}

}  // namespace rwd::ui
