// The machine-wide part of named mutexes: lock files in the machine's run folder, and the watcher
// that looks at them for the threads of this process that wait.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>

#include "sync_internal.h"

namespace rwd::base::detail {

// File names keep the object's name readable where it is plain and encode every other byte.
std::string machine_file_stem(const std::string& name) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

char read_state(int fd) {
    char c = '0';
    if (::pread(fd, &c, 1, 0) != 1) return '0';
    return c;
}

void write_state(int fd, char c) { [[maybe_unused]] ssize_t n = ::pwrite(fd, &c, 1, 0); }

}  // namespace

std::shared_ptr<MachineLock> MachineLock::open(const std::string& run_dir, const std::string& name, bool* existed) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(run_dir) / "mutexes";
    std::filesystem::create_directories(dir, ec);
    const std::string stem = (dir / machine_file_stem(name)).string();
    const int lock_fd = ::open((stem + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return nullptr;
    const int users_fd = ::open((stem + ".users").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (users_fd < 0) {
        ::close(lock_fd);
        return nullptr;
    }
    // Alone on the machine when nobody else holds the users file.
    *existed = ::flock(users_fd, LOCK_EX | LOCK_NB) != 0;
    ::flock(users_fd, LOCK_SH);
    return std::shared_ptr<MachineLock>(new MachineLock(lock_fd, users_fd, name));
}

void MachineLock::leave() { ::flock(users_fd_, LOCK_UN); }

MachineLock::~MachineLock() {
    if (held_) {
        // The last handle went while a thread still owned the mutex: the mutex ends abandoned.
        write_state(lock_fd_, '2');
        unlock();
    }
    ::close(lock_fd_);
    ::close(users_fd_);
}

bool MachineLock::try_hold() {
    if (held_) return true;
    held_ = ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
    if (held_) {
        trace_sync_event("take", name_);
        wait_traced_ = false;
    } else if (!wait_traced_) {
        trace_sync_event("wait", name_);
        wait_traced_ = true;
    }
    return held_;
}

void MachineLock::unlock() {
    trace_sync_event("release", name_);
    ::flock(lock_fd_, LOCK_UN);
    held_ = false;
}

bool MachineLock::take_abandoned() {
    const char state = read_state(lock_fd_);
    write_state(lock_fd_, '1');
    return state == '1' || state == '2';
}

void MachineLock::drop(bool abandoned) {
    if (!held_) return;
    write_state(lock_fd_, abandoned ? '2' : '0');
    unlock();
}

void MachineLock::drop_if_unowned(bool owned) {
    if (held_ && !owned) unlock();
}

namespace {

struct Watcher {
    std::mutex lock;
    std::list<std::weak_ptr<std::function<void()>>> entries;
    bool running = false;
};

Watcher& watcher() {
    static auto* w = new Watcher;
    return *w;
}

// One thread per process while anything is watched; it polls, since another process's release
// reaches us through no channel of ours.
void watch_loop() {
    Watcher& w = watcher();
    for (;;) {
        std::vector<std::shared_ptr<std::function<void()>>> live;
        {
            std::lock_guard<std::mutex> g(w.lock);
            for (auto it = w.entries.begin(); it != w.entries.end();) {
                if (auto p = it->lock()) {
                    live.push_back(std::move(p));
                    ++it;
                } else {
                    it = w.entries.erase(it);
                }
            }
            if (live.empty()) {
                w.running = false;
                return;
            }
        }
        for (auto& f : live) (*f)();
        live.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::shared_ptr<void> watch_machine_object(std::function<void()> wake) {
    auto entry = std::make_shared<std::function<void()>>(std::move(wake));
    Watcher& w = watcher();
    std::lock_guard<std::mutex> g(w.lock);
    w.entries.push_back(entry);
    if (!w.running) {
        w.running = true;
        std::thread(watch_loop).detach();
    }
    return entry;
}

}  // namespace rwd::base::detail
