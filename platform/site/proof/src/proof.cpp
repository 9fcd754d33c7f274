#include "site/proof.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "site/site.h"

namespace rwd::site::proof {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kMagic[4] = {'R', 'W', 'D', 'P'};
constexpr unsigned char kVersion = 1;
constexpr char kLabel[] = "RWD site proof 1";

std::string hex_of(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string random_bytes(size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw SiteError("no random bytes from the system's generator");
    return out;
}

// Writes a new secret beside the file and links it into place; an existing file (another program of
// the site made it first) is kept.
void make_secret(const fs::path& file) {
    const std::string bytes = random_bytes(kSecretBytes);
    const std::string text =
        hex_of(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) + "\n";
    const fs::path temp = file.string() + "." + std::to_string(::getpid()) + "." +
                          hex_of(reinterpret_cast<const unsigned char*>(random_bytes(4).data()), 4);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw SiteError("cannot make the site secret " + file.string() + ": " + std::strerror(errno));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && (::link(temp.c_str(), file.c_str()) == 0 || errno == EEXIST);
    const int err = errno;
    ::unlink(temp.c_str());
    if (!linked) throw SiteError("cannot make the site secret " + file.string() + ": " + std::strerror(err));
}

// The secret's bytes from its file; nullopt-like empty string when the file is absent.
std::string read_secret(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        throw SiteError("cannot read the site secret " + file.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    char buf[2 * kSecretBytes + 2];
    ssize_t n = -1;
    std::string fault;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) fault = "is not a regular file";
    else if (st.st_uid != ::geteuid()) fault = "belongs to another user";
    else {
        if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);  // a copy made readable by others
        n = ::read(fd, buf, sizeof buf);
    }
    ::close(fd);
    if (fault.empty() && (n == 2 * kSecretBytes || (n == 2 * kSecretBytes + 1 && buf[n - 1] == '\n'))) {
        std::string out;
        for (size_t i = 0; i < kSecretBytes && fault.empty(); ++i) {
            const int hi = digit(buf[2 * i]), lo = digit(buf[2 * i + 1]);
            if (hi < 0 || lo < 0) fault = "is malformed";
            out += static_cast<char>(hi << 4 | lo);
        }
        if (fault.empty()) return out;
    } else if (fault.empty()) {
        fault = "is malformed";
    }
    throw SiteError("the site secret " + file.string() + " " + fault +
                    " (64 hexadecimal digits, the user's own file, mode 0600)");
}

int wait_ms(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

Clock::time_point deadline_after(int timeout_ms) {
    return timeout_ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout_ms);
}

enum class Got { Message, Ended, Late, Malformed };

// Reads one message of kMessageBytes, refusing it at its first byte that breaks the header.
Got read_message(int fd, unsigned char* out, Clock::time_point deadline) {
    size_t have = 0;
    while (have < kMessageBytes) {
        if (deadline != Clock::time_point::max()) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, wait_ms(deadline));
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) return Got::Late;
            if (r < 0) return Got::Ended;
        }
        const ssize_t n = ::recv(fd, out + have, kMessageBytes - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Got::Ended;
        for (size_t i = have; i < have + static_cast<size_t>(n) && i < 5; ++i)
            if (i < 4 ? out[i] != static_cast<unsigned char>(kMagic[i]) : out[i] != kVersion) return Got::Malformed;
        have += static_cast<size_t>(n);
    }
    return Got::Message;
}

// The 5 bytes that begin every message.
std::string header() { return std::string(kMagic, 4) + static_cast<char>(kVersion); }

bool send_all(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

fs::path secret_file(const fs::path& site_dir) { return site_dir / "site.secret"; }

std::string site_secret(const fs::path& site_dir) {
    const fs::path file = secret_file(site_dir);
    std::string secret = read_secret(file);
    if (!secret.empty()) return secret;
    make_secret(file);
    return read_secret(file);
}

std::string current_site_secret() { return site_secret(current_site()->dir()); }

std::string serving_site_secret(const fs::path& site_dir) {
    const fs::path file = secret_file(site_dir);
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        throw SiteError("the site secret " + file.string() + " is readable by others (mode " + mode +
                        "): no daemon serves with a secret others may know; make it the user's alone (chmod 600 " +
                        file.string() + ") or replace it, then start the daemon again");
    }
    return site_secret(site_dir);
}

std::string expected_mac(const std::string& secret, const std::string& challenge, const std::string& opening) {
    std::string data = kLabel;
    data += challenge;
    data += opening;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len) ||
        len != 32)
        return {};
    return std::string(reinterpret_cast<const char*>(mac), len);
}

bool challenge_peer(int fd, const std::string& secret, std::string* why, int timeout_ms) {
    std::string dummy;
    if (!why) why = &dummy;
    auto refused = [&](Got got) {
        switch (got) {
        case Got::Message: break;
        case Got::Ended: *why = "no answer to the site's challenge"; break;
        case Got::Late: *why = "no answer to the site's challenge in time"; break;
        case Got::Malformed: *why = "answered the site's challenge with something else"; break;
        }
        return false;
    };
    unsigned char opening[kMessageBytes];
    if (const Got got = read_message(fd, opening, deadline_after(timeout_ms)); got != Got::Message) return refused(got);
    std::string challenge;
    try {
        challenge = random_bytes(kNonceBytes);
    } catch (const SiteError& e) {
        *why = e.what();
        return false;
    }
    const std::string message = header() + challenge;
    if (!send_all(fd, reinterpret_cast<const unsigned char*>(message.data()), message.size())) {
        *why = "gone before the site's challenge";
        return false;
    }
    unsigned char answer[kMessageBytes];
    if (const Got got = read_message(fd, answer, deadline_after(timeout_ms)); got != Got::Message) return refused(got);
    const std::string want =
        expected_mac(secret, challenge, std::string(reinterpret_cast<const char*>(opening + 5), kNonceBytes));
    if (want.size() != 32 || CRYPTO_memcmp(want.data(), answer + 5, 32) != 0) {
        *why = "does not know the site's secret";
        return false;
    }
    return true;
}

bool answer_challenge(int fd, const std::string& secret, int timeout_ms) {
    std::string opening;
    try {
        opening = random_bytes(kNonceBytes);
    } catch (const SiteError&) {
        return false;
    }
    const std::string first = header() + opening;
    if (!send_all(fd, reinterpret_cast<const unsigned char*>(first.data()), first.size())) return false;
    unsigned char challenge[kMessageBytes];
    if (read_message(fd, challenge, deadline_after(timeout_ms)) != Got::Message) return false;
    const std::string mac =
        expected_mac(secret, std::string(reinterpret_cast<const char*>(challenge + 5), kNonceBytes), opening);
    if (mac.size() != 32) return false;
    const std::string answer = header() + mac;
    return send_all(fd, reinterpret_cast<const unsigned char*>(answer.data()), answer.size());
}

}  // namespace rwd::site::proof
