// Loopback network claims. Every site takes its own 127.X.Y.0/24; a file named after the network in a
// claims folder shared by the whole host says which site folder has it. Loopback addresses belong to
// the host, not to a user, so the folder is one for all users (/tmp/rackwarden-nets, sticky and
// world-writable like /tmp). All reads and writes of claim files happen under an exclusive lock on
// the folder's ".lock" file, so a claimer never sees another's claim half written, and a claim is
// written together with the site.conf that makes it live.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "site_internal.h"

namespace rwd::site::detail {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

void ensure_claims_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0777) == 0) {
        ::chmod(dir.c_str(), 01777);  // like /tmp: everyone may claim, nobody may drop another's claim
        return;
    }
    if (errno != EEXIST) throw SiteError("cannot make the network claims folder " + dir.string() + ": " + errno_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw SiteError("network claims folder " + dir.string() + " is not a folder");
}

class ClaimsLock {
public:
    explicit ClaimsLock(const fs::path& dir) {
        const fs::path file = dir / ".lock";
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0) fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) throw SiteError("cannot open " + file.string() + ": " + errno_text(errno));
        ::fchmod(fd_, 0666);  // let other users lock it too; fails harmlessly when it is not ours
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int err = errno;
                ::close(fd_);
                throw SiteError("cannot lock " + file.string() + ": " + errno_text(err));
            }
        }
    }
    ~ClaimsLock() { ::close(fd_); }
    ClaimsLock(const ClaimsLock&) = delete;
    ClaimsLock& operator=(const ClaimsLock&) = delete;

private:
    int fd_ = -1;
};

enum class ReadResult { Ok, Missing, Error };

ReadResult read_small(const fs::path& file, std::string& out, int extra_flags = 0) {
    out.clear();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::Missing : ReadResult::Error;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return ReadResult::Error;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > (1u << 20)) break;
    }
    ::close(fd);
    return ReadResult::Ok;
}

bool write_claim(int fd, const std::string& content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Whether site.conf text names `network` on its network line. A light scan, not the full parser: a
// claim must stay live while its site exists, even when something else in the file is damaged.
bool names_network(std::string_view text, const std::string& network) {
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        auto trim = [](std::string_view s) {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
            return s;
        };
        line = trim(line);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != "network") continue;
        return trim(line.substr(eq + 1)) == network;
    }
    return false;
}

enum class ClaimState { Free, Live, Stale };

ClaimState claim_state(const fs::path& claims_dir, const std::string& network) {
    std::string content;
    switch (read_small(claims_dir / network, content, O_NOFOLLOW)) {
        case ReadResult::Missing: return ClaimState::Free;
        case ReadResult::Error: return ClaimState::Live;
        case ReadResult::Ok: break;
    }
    // A claim is written whole under the lock: an absolute path and a newline.
    if (content.size() < 2 || content.front() != '/' || content.back() != '\n') return ClaimState::Stale;
    content.pop_back();
    std::string conf;
    switch (read_small(fs::path(content) / "site.conf", conf)) {
        case ReadResult::Missing: return ClaimState::Stale;
        case ReadResult::Error: return ClaimState::Live;
        case ReadResult::Ok: break;
    }
    return names_network(conf, network) ? ClaimState::Live : ClaimState::Stale;
}

}  // namespace

fs::path default_claims_dir() { return "/tmp/rackwarden-nets"; }

bool claim_is_stale(const fs::path& claims_dir, const std::string& network) {
    ensure_claims_dir(claims_dir);
    ClaimsLock lock(claims_dir);
    return claim_state(claims_dir, network) == ClaimState::Stale;
}

std::string claim_network(const fs::path& claims_dir, const fs::path& site_dir,
                          const std::function<uint64_t()>& pick, int attempts,
                          const std::function<void(const std::string&)>& publish) {
    ensure_claims_dir(claims_dir);
    ClaimsLock lock(claims_dir);
    const std::string content = site_dir.string() + "\n";
    for (int i = 0; i < attempts; ++i) {
        const std::string network = network_from_index(static_cast<uint32_t>(pick() % kNetworkCount));
        const fs::path file = claims_dir / network;
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno != EEXIST)
                throw SiteError("cannot claim a network in " + claims_dir.string() + ": " + errno_text(errno));
            if (claim_state(claims_dir, network) != ClaimState::Stale) continue;
            // Take the stale claim over in place; another user's stale claim cannot be, so move on.
            fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) continue;
        }
        const bool written = write_claim(fd, content);
        const int close_rc = ::close(fd);
        if (!written || close_rc != 0) {
            ::unlink(file.c_str());
            throw SiteError("cannot write the network claim " + file.string());
        }
        try {
            publish(network);
        } catch (...) {
            ::unlink(file.c_str());
            throw;
        }
        return network;
    }
    throw SiteError("no free loopback network found in " + std::to_string(attempts) + " tries (claims in " +
                    claims_dir.string() + ")");
}

void release_network(const fs::path& claims_dir, const std::string& network, const fs::path& site_dir) {
    try {
        struct stat st {};
        if (network.empty() || ::lstat(claims_dir.c_str(), &st) != 0) return;
        ClaimsLock lock(claims_dir);
        std::string content;
        if (read_small(claims_dir / network, content, O_NOFOLLOW) == ReadResult::Ok &&
            content == site_dir.string() + "\n")
            ::unlink((claims_dir / network).c_str());
    } catch (...) {
    }
}

}  // namespace rwd::site::detail
