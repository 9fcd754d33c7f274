// The machine-wide part of named semaphores: a count file per name in the machine's run folder,
// changed under its own lock by every process of the machine that has the name open.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "base/errors.h"
#include "sync_internal.h"

namespace rwd::base::detail {
namespace {

// Holds flock(LOCK_EX) on a file for a scope (the count's changes are a few bytes: nobody waits long).
class FileLock {
public:
    explicit FileLock(int fd) : fd_(fd) { ::flock(fd_, LOCK_EX); }
    ~FileLock() { ::flock(fd_, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

std::string stem_in(const std::string& run_dir, const std::string& name) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(run_dir) / "semaphores";
    std::filesystem::create_directories(dir, ec);
    return (dir / machine_file_stem(name)).string();
}

}  // namespace

std::shared_ptr<MachineCount> MachineCount::open(const std::string& run_dir, const std::string& name, LONG initial,
                                                 LONG maximum, bool* existed) {
    const std::string stem = stem_in(run_dir, name);
    const int count_fd = ::open((stem + ".count").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (count_fd < 0) return nullptr;
    const int users_fd = ::open((stem + ".users").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (users_fd < 0) {
        ::close(count_fd);
        return nullptr;
    }
    std::shared_ptr<MachineCount> c(new MachineCount(count_fd, users_fd));
    // Under the count's lock, so that two processes making the name at once agree on who made it.
    FileLock lock(count_fd);
    *existed = ::flock(users_fd, LOCK_EX | LOCK_NB) != 0;
    LONG count = 0, max = 0;
    // A name new on the machine (or whose file a process that ended left behind) starts afresh.
    if (!*existed || !c->read(&count, &max)) c->write(initial, maximum);
    ::flock(users_fd, LOCK_SH);
    return c;
}

bool MachineCount::exists(const std::string& run_dir, const std::string& name) {
    const std::string stem = stem_in(run_dir, name);
    const int users_fd = ::open((stem + ".users").c_str(), O_RDWR | O_CLOEXEC);
    if (users_fd < 0) return false;
    const bool held = ::flock(users_fd, LOCK_EX | LOCK_NB) != 0;
    ::close(users_fd);
    return held;
}

void MachineCount::leave() { ::flock(users_fd_, LOCK_UN); }

MachineCount::~MachineCount() {
    ::close(count_fd_);
    ::close(users_fd_);
}

bool MachineCount::read(LONG* count, LONG* maximum) const {
    int32_t v[2] = {0, 0};
    if (::pread(count_fd_, v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) return false;
    if (v[1] <= 0 || v[0] < 0 || v[0] > v[1]) return false;
    *count = v[0];
    *maximum = v[1];
    return true;
}

void MachineCount::write(LONG count, LONG maximum) const {
    const int32_t v[2] = {static_cast<int32_t>(count), static_cast<int32_t>(maximum)};
    [[maybe_unused]] ssize_t n = ::pwrite(count_fd_, v, sizeof v, 0);
}

bool MachineCount::try_take() {
    FileLock lock(count_fd_);
    LONG count = 0, max = 0;
    if (!read(&count, &max) || count == 0) return false;
    write(count - 1, max);
    return true;
}

void MachineCount::give_back() {
    FileLock lock(count_fd_);
    LONG count = 0, max = 0;
    if (read(&count, &max) && count < max) write(count + 1, max);
}

DWORD MachineCount::release(LONG n, LONG* previous) {
    FileLock lock(count_fd_);
    LONG count = 0, max = 0;
    if (!read(&count, &max)) return ERROR_INVALID_HANDLE;
    if (n > max - count) return ERROR_TOO_MANY_POSTS;
    if (previous) *previous = count;
    write(count + n, max);
    return ERROR_SUCCESS;
}

}  // namespace rwd::base::detail
