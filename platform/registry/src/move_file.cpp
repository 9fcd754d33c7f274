// MoveFileEx (see registry/move_file.h).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/path_layer.h"
#include "registry/move_file.h"
#include "registry/registry.h"
#include "site/site.h"

namespace {

std::string full_name(LPCSTR name) {
    char buf[4096];
    const DWORD n = GetFullPathName(name, sizeof buf, buf, nullptr);
    if (n == 0 || n >= sizeof buf) return std::string();
    return std::string(buf, n);
}

// Descriptors of replaced files, closed on a thread of their own. A file replaced by a rename goes
// when its last reference does, and freeing its blocks can keep the caller waiting on the device (a
// file system without a journal mounted to discard freed blocks discards them there and then, some
// 0.3-0.7 ms for a file of a few hundred KB); holding a reference over the rename moves that work
// to this thread. The name is replaced as before: the held reference has no name.
class Releaser {
public:
    void release(int fd) {
        // A process forked after the thread started has no such thread (and may have been forked
        // while the lock was held): it closes the descriptor itself.
        const pid_t owner = owner_.load();
        if (owner != 0 && owner != ::getpid()) {
            ::close(fd);
            return;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            fds_.push_back(fd);
            if (!running_) {
                running_ = true;
                owner_ = ::getpid();
                std::thread([this] { run(); }).detach();
            }
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> l(lock_);
        for (;;) {
            wake_.wait(l, [this] { return !fds_.empty(); });
            std::vector<int> now;
            now.swap(fds_);
            l.unlock();
            for (int fd : now) ::close(fd);
            l.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<int> fds_;
    bool running_ = false;
    std::atomic<pid_t> owner_{0};  // the process whose thread it is
};

// Never destroyed: its thread may still wait when the process exits.
Releaser& releaser() {
    static Releaser* r = new Releaser;
    return *r;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Appends one pair to the machine's pending renames.
BOOL schedule(LPCSTR source, LPCSTR target, bool replace) {
    const std::string from = full_name(source);
    const std::string to = target ? full_name(target) : std::string();
    if (from.empty() || (target && to.empty())) return FALSE;
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, RWD_SESSION_MANAGER_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr);
    if (rc != ERROR_SUCCESS) return fail(static_cast<DWORD>(rc));
    std::vector<char> data;
    DWORD type = 0, size = 0;
    rc = RegQueryValueEx(key, RWD_PENDING_RENAMES_VALUE, nullptr, &type, nullptr, &size);
    if (rc == ERROR_SUCCESS && type == REG_MULTI_SZ && size > 0) {
        data.resize(size);
        rc = RegQueryValueEx(key, RWD_PENDING_RENAMES_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(key);
            return fail(static_cast<DWORD>(rc));
        }
        data.resize(size);
    }
    // Drop the list's closing NULs; every entry then ends with one.
    while (!data.empty() && data.back() == '\0') data.pop_back();
    if (!data.empty()) data.push_back('\0');
    auto add = [&](const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        data.push_back('\0');
    };
    add("\\??\\" + from);
    add(target ? (replace ? "!\\??\\" : "\\??\\") + to : std::string());
    data.push_back('\0');
    rc = RegSetValueEx(key, RWD_PENDING_RENAMES_VALUE, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return fail(static_cast<DWORD>(rc));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace

extern "C" BOOL MoveFileEx(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    constexpr DWORD known = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_DELAY_UNTIL_REBOOT |
                            MOVEFILE_WRITE_THROUGH;
    if (!lpExistingFileName || (dwFlags & ~known)) return fail(ERROR_INVALID_PARAMETER);
    if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        try {
            if (rwd::site::current_machine().kind != rwd::site::Kind::WinNT) return fail(ERROR_CALL_NOT_IMPLEMENTED);
        } catch (const std::exception&) {
            return fail(ERROR_BAD_ENVIRONMENT);
        }
        return schedule(lpExistingFileName, lpNewFileName, (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0);
    }
    if (!lpNewFileName) return fail(ERROR_INVALID_PARAMETER);
    const DWORD target_attrs = GetFileAttributes(lpNewFileName);
    if (target_attrs == INVALID_FILE_ATTRIBUTES || !(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
        if (MoveFile(lpExistingFileName, lpNewFileName)) return TRUE;
        if (GetLastError() != ERROR_NOT_SAME_DEVICE || !(dwFlags & MOVEFILE_COPY_ALLOWED)) return FALSE;
        if (!CopyFile(lpExistingFileName, lpNewFileName, TRUE)) return FALSE;
        return DeleteFile(lpExistingFileName);
    }
    if (target_attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return fail(ERROR_ACCESS_DENIED);
    auto from = rwd::base::resolve_path(lpExistingFileName);
    auto to = rwd::base::resolve_path(lpNewFileName);
    if (!from || !to) return FALSE;
    if (!from->exists) return fail(ERROR_FILE_NOT_FOUND);
    // A reference to the file being replaced (none when it cannot be had: the rename goes on without).
    const int replaced = ::open(to->host.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
    std::error_code ec;
    std::filesystem::rename(from->host, to->host, ec);
    if (replaced >= 0) {
        if (ec) ::close(replaced);
        else releaser().release(replaced);
    }
    if (!ec) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (ec == std::errc::cross_device_link && (dwFlags & MOVEFILE_COPY_ALLOWED)) {
        if (!CopyFile(lpExistingFileName, lpNewFileName, FALSE)) return FALSE;
        return DeleteFile(lpExistingFileName);
    }
    return fail(ec == std::errc::cross_device_link ? ERROR_NOT_SAME_DEVICE : ERROR_ACCESS_DENIED);
}
