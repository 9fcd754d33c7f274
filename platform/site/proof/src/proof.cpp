/*
 * Lets the two ends of a TCP connection prove to each other that they hold the same site secret,
 * without sending it. The connecting side sends a nonce, the daemon answers with its own nonce and
 * an HMAC, and the connecting side checks that before returning an HMAC of its own. Both HMACs
 * also cover the destination, so the two ends must describe it alike. The secret comes from a file
 * in the site folder, made on first use. A bounded pool keeps track of connections that are still
 * unproven and decides who gives way when it is full.
 */
#include "site/proof.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>

#include "site/site.h"

namespace rwd::site::proof {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kMagic[4] = {'R', 'W', 'D', 'P'};
constexpr unsigned char kVersion = 2;
// The two sides sign the same fields, so the labels alone make their proofs differ: a daemon's
// proof sent back to it does not pass as a peer's.
constexpr char kDaemonLabel[] = "RWD site proof 2 daemon";
constexpr char kPeerLabel[] = "RWD site proof 2 peer";

// High half first, in lower case: the byte 0xA3 becomes "a3". read_secret decodes in the same
// order.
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

// Throws instead of returning fewer or weaker bytes, so a caller that gets a string has n random
// bytes in it.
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
    // The temporary file sits in the same folder because a hard link cannot cross file systems.
    // The process id and eight random hex digits keep programs that start together off each
    // other's file.
    const fs::path temp = file.string() + "." + std::to_string(::getpid()) + "." +
                          hex_of(reinterpret_cast<const unsigned char*>(random_bytes(4).data()), 4);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw SiteError("cannot make the site secret " + file.string() + ": " + std::strerror(errno));
    // The mode is set again because the umask may have removed bits from the one given to open.
    // The sync comes before the link, so the final name does not appear before the contents are on
    // disk.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    // Unlike a rename, link never replaces an existing file. EEXIST therefore counts as success,
    // and the caller must read the file again to learn which secret won.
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
    // One byte more than the longest valid file. With 64 digits and a newline, 65 bytes are valid;
    // a longer file fills all 66 and is refused by its length instead of being cut short
    // unnoticed.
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
    // An empty file fails this length test and ends in the throw below, so an empty result from
    // this function means only that the file is absent.
    if (fault.empty() && (n == 2 * kSecretBytes || (n == 2 * kSecretBytes + 1 && buf[n - 1] == '\n'))) {
        std::string out;
        for (size_t i = 0; i < kSecretBytes && fault.empty(); ++i) {
            const int hi = digit(buf[2 * i]), lo = digit(buf[2 * i + 1]);
            if (hi < 0 || lo < 0) fault = "is malformed";
            // After a bad digit this appends a meaningless byte, but the fault is already set, so
            // the loop stops and the string is dropped.
            out += static_cast<char>(hi << 4 | lo);
        }
        if (fault.empty()) return out;
    } else if (fault.empty()) {
        fault = "is malformed";
    }
    throw SiteError("the site secret " + file.string() + " " + fault +
                    " (64 hexadecimal digits, the user's own file, mode 0600)");
}

// Turns a deadline into a poll timeout, where -1 waits without limit. Rounding up matters: with
// 0.4 ms left, rounding down would give 0 and the poll would report lateness before the deadline.
int wait_ms(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// A negative timeout becomes the largest time point, which wait_ms and read_message take as no
// limit. A timeout of 0 still accepts bytes that have already arrived, since poll looks once
// before giving up.
Clock::time_point deadline_after(int timeout_ms) {
    return timeout_ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout_ms);
}

// Ended covers a failed poll or recv as well as an orderly close; callers report them alike.
enum class Got { Message, Ended, Late, Malformed };

// Reads one message of `size` bytes, refusing it at its first byte that breaks the header.
Got read_message(int fd, unsigned char* out, size_t size, Clock::time_point deadline) {
    size_t have = 0;
    while (have < size) {
        if (deadline != Clock::time_point::max()) {
            pollfd p{fd, POLLIN, 0};
            // The remaining time is worked out afresh on each pass, so neither signals nor a
            // sender that trickles single bytes can stretch the wait past the deadline.
            const int r = ::poll(&p, 1, wait_ms(deadline));
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) return Got::Late;
            if (r < 0) return Got::Ended;
        }
        // Asks for no more than the rest of this message. Whatever the other side sends after it
        // stays in the socket for the protocol that follows the proof.
        const ssize_t n = ::recv(fd, out + have, size - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Got::Ended;
        // Checks only the newly arrived bytes. A client of another protocol whose first byte is
        // not 'R' is turned away at once, not after the full size has come in or the time has run
        // out.
        for (size_t i = have; i < have + static_cast<size_t>(n) && i < kHeaderBytes; ++i)
            if (i < 4 ? out[i] != static_cast<unsigned char>(kMagic[i]) : out[i] != kVersion) return Got::Malformed;
        have += static_cast<size_t>(n);
    }
    return Got::Message;
}

// The 5 bytes that begin every message.
std::string header() { return std::string(kMagic, 4) + static_cast<char>(kVersion); }

// MSG_NOSIGNAL makes a closed connection an ordinary error instead of a SIGPIPE that could end the
// process. Partial sends are continued. The socket must be blocking, because on a non-blocking one
// a full send buffer would count as failure.
bool send_all(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

std::string text_of(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// HMAC-SHA-256 under `label` of the destination and both nonces.
std::string proof_of(const char* label, const std::string& secret, const Destination& where,
                     const std::string& opening, const std::string& challenge) {
    std::string data = label;
    // Puts a length byte before the text so that neighbouring fields cannot run together: "ab"
    // then "c" signs differently from "a" then "bc". Port 4801 adds a byte of value 4 and then
    // "4801". The cut at 255 keeps the length within its byte.
    auto field = [&](std::string text) {
        if (text.size() > 255) text.resize(255);
        data += static_cast<char>(text.size());
        data += text;
    };
    // ASCII letters are raised to upper case so that two ends that spell the machine's name in
    // different case still compute the same proof.
    std::string machine = where.machine;
    for (char& c : machine)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    field(machine);
    field(where.address);
    field(std::to_string(where.port));
    field(where.protocol);
    data += opening;
    data += challenge;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Failure yields an empty string. Callers must check the size against kMacBytes before they
    // send or compare the result.
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len) ||
        len != kMacBytes)
        return {};
    return text_of(mac, len);
}

std::string where_text(const Destination& d) {
    return d.address + ":" + std::to_string(d.port) + " (" + d.machine + ")";
}

}  // namespace

// Describes the connection from the accepting side. getsockname gives the address and port this
// connection actually reached, even if the listener is bound to the wildcard address. Only IPv4 is
// handled, and *out is written only on success.
bool accepted_destination(int fd, const std::string& machine, std::string_view protocol, Destination* out) {
    sockaddr_in own{};
    socklen_t len = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &len) != 0 || own.sin_family != AF_INET) return false;
    char text[INET_ADDRSTRLEN] = "";
    if (!::inet_ntop(AF_INET, &own.sin_addr, text, sizeof text)) return false;
    out->machine = machine;
    out->address = text;
    out->port = ntohs(own.sin_port);
    out->protocol = std::string(protocol);
    return true;
}

bool connected_destination(int fd, const Site& site, std::string_view protocol, Destination* out) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return false;
    char text[INET_ADDRSTRLEN] = "";
    if (!::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text)) return false;
    // The name comes from the site's own table, not from the other end. It has to match, apart
    // from ASCII case, the name the daemon gives to accepted_destination, or the proofs will not
    // agree.
    const Machine* m = site.find_by_address(text);
    if (!m) return false;
    out->machine = m->name;
    out->address = text;
    out->port = ntohs(peer.sin_port);
    out->protocol = std::string(protocol);
    return true;
}

fs::path secret_file(const fs::path& site_dir) { return site_dir / "site.secret"; }

// Reads again after making the file instead of returning the bytes just made: another program may
// have linked its secret first, and everyone must end up with the one in the file.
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
    // This check must come before site_secret, because read_secret quietly tightens a loose mode
    // and the exposure would no longer show. Mode 0640 leaves 040 under the mask and is refused;
    // 0600 leaves 0. A missing file passes and is created below.
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        throw SiteError("the site secret " + file.string() + " is readable by others (mode " + mode +
                        "): no daemon serves with a secret others may know; make it the user's alone (chmod 600 " +
                        file.string() + ") or replace it, then start the daemon again");
    }
    return site_secret(site_dir);
}

// `opening` is the connecting side's nonce and `challenge` the daemon's. Both ends must pass them
// in this order.
std::string daemon_proof(const std::string& secret, const Destination& where, const std::string& opening,
                         const std::string& challenge) {
    return proof_of(kDaemonLabel, secret, where, opening, challenge);
}

std::string peer_proof(const std::string& secret, const Destination& where, const std::string& opening,
                       const std::string& challenge) {
    return proof_of(kPeerLabel, secret, where, opening, challenge);
}

// The daemon's side of the exchange. It leaves the socket open whatever the result, so closing it
// is the caller's task. *why is set only on failure, and may be null.
bool challenge_peer(int fd, const std::string& secret, const Destination& here, std::string* why, int timeout_ms) {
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
    unsigned char opening[kOpeningBytes];
    // The time limit starts anew for each of the two reads, so with 1000 ms a peer may take nearly
    // 1000 ms for its opening and as long again for its answer.
    if (const Got got = read_message(fd, opening, sizeof opening, deadline_after(timeout_ms)); got != Got::Message)
        return refused(got);
    const std::string np = text_of(opening + kHeaderBytes, kNonceBytes);
    std::string nd;
    try {
        // A fresh nonce for each connection makes an answer recorded from an earlier one useless
        // here.
        nd = random_bytes(kNonceBytes);
    } catch (const SiteError& e) {
        *why = e.what();
        return false;
    }
    const std::string mine = daemon_proof(secret, here, np, nd);
    if (mine.size() != kMacBytes) {
        *why = "no proof could be made (libcrypto failed)";
        return false;
    }
    if (!send_all(fd, header() + nd + mine)) {
        *why = "gone before the site's challenge";
        return false;
    }
    unsigned char answer[kAnswerBytes];
    if (const Got got = read_message(fd, answer, sizeof answer, deadline_after(timeout_ms)); got != Got::Message)
        return refused(got);
    const std::string want = peer_proof(secret, here, np, nd);
    // The size is tested first, so that a failed HMAC is neither read past its end nor taken as a
    // match. CRYPTO_memcmp takes the same time wherever the bytes differ, which gives no hint of
    // how much was right.
    if (want.size() != kMacBytes || CRYPTO_memcmp(want.data(), answer + kHeaderBytes, kMacBytes) != 0) {
        *why = "does not know the site's secret";
        return false;
    }
    return true;
}

namespace {

// The peer's side until `deadline`; a failure for want of time names `timeout_ms`, the caller's whole wait.
bool answer_until(int fd, const std::string& secret, const Destination& there, Clock::time_point deadline,
                  int timeout_ms, std::string* why) {
    std::string np;
    try {
        np = random_bytes(kNonceBytes);
    } catch (const SiteError& e) {
        *why = e.what();
        return false;
    }
    if (!send_all(fd, header() + np)) {
        *why = where_text(there) + " closed the connection before the site's proof";
        return false;
    }
    unsigned char challenge[kChallengeBytes];
    switch (read_message(fd, challenge, sizeof challenge, deadline)) {
    case Got::Message: break;
    case Got::Ended: *why = where_text(there) + " closed the connection before the site's proof"; return false;
    case Got::Late:
        *why = "no proof of the site's secret from " + where_text(there) + " within " + std::to_string(timeout_ms) + " ms";
        return false;
    case Got::Malformed: *why = where_text(there) + " does not speak the site's proof"; return false;
    }
    const std::string nd = text_of(challenge + kHeaderBytes, kNonceBytes);
    const std::string want = daemon_proof(secret, there, np, nd);
    if (want.size() != kMacBytes ||
        CRYPTO_memcmp(want.data(), challenge + kHeaderBytes + kNonceBytes, kMacBytes) != 0) {
        // Not the site's daemon there: it gets no answer that it could use anywhere.
        *why = where_text(there) + " does not prove the site's secret; refused";
        return false;
    }
    const std::string mac = peer_proof(secret, there, np, nd);
    if (mac.size() != kMacBytes) {
        *why = "no proof could be made (libcrypto failed)";
        return false;
    }
    if (!send_all(fd, header() + mac)) {
        *why = where_text(there) + " closed the connection during the site's proof";
        return false;
    }
    return true;
}

}  // namespace

// For a socket that is already connected and blocking. It stays open on failure too; the caller
// closes it.
bool answer_challenge(int fd, const std::string& secret, const Destination& there, int timeout_ms, std::string* why) {
    std::string dummy;
    return answer_until(fd, secret, there, deadline_after(timeout_ms), timeout_ms, why ? why : &dummy);
}

// Returns a connected, blocking socket whose far end has proven the secret, and the caller then
// owns it. On failure it returns -1, with the reason in *why and no descriptor left open.
int connect_daemon(const Site& site, const Machine& target, uint16_t port, std::string_view protocol,
                   int timeout_ms, std::string* why) {
    std::string dummy;
    if (!why) why = &dummy;
    // Built from the machine the caller asked for, so a daemon that signs for another name,
    // address, port or protocol fails the proof.
    const Destination there{target.name, target.address, port, std::string(protocol)};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (port == 0 || ::inet_pton(AF_INET, target.address.c_str(), &addr.sin_addr) != 1) {
        *why = "no address and port for " + where_text(there);
        return -1;
    }
    std::string secret;
    try {
        secret = site_secret(site.dir());
    } catch (const SiteError& e) {
        *why = e.what();
        return -1;
    }
    // One deadline serves both the connect and the wait for the daemon's proof: with 2000 ms, a
    // connect that takes 500 leaves 1500 for the proof.
    const Clock::time_point deadline = deadline_after(timeout_ms);
    // Non-blocking so that connect returns at once and the poll below can limit the wait.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = std::string("no socket: ") + std::strerror(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The connection leaves from the address of the machine this process runs on; unbound, every one
    // would come from 127.0.0.1. Its port is chosen by the connect, for the whole four-tuple: a bind
    // that chose it would look for a port no other socket of that address holds, and the closed
    // connections of a busy client (each waiting out its TIME_WAIT) make that search long.
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    try {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        // A failed bind is ignored: the connect still goes ahead, from an address the kernel
        // picks.
        if (::inet_pton(AF_INET, current_machine().address.c_str(), &own.sin_addr) == 1)
            ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
    } catch (const SiteError&) {
        // No current machine: the kernel's choice.
    }
    // The message is built before the call, so errno is read before close can change it.
    auto fail = [&](std::string text) {
        *why = std::move(text);
        ::close(fd);
        return -1;
    };
    // The connect waits at most until the deadline: a daemon whose backlog is full (stopped, or
    // flooded) drops the handshake, and the kernel would retry it for minutes.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // An interrupted connect carries on in the background just like one in progress, so both
        // go on to the poll.
        if (errno != EINPROGRESS && errno != EINTR)
            return fail("cannot connect to " + where_text(there) + ": " + std::strerror(errno));
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, wait_ms(deadline));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return fail("cannot connect to " + where_text(there) + ": " + std::strerror(errno));
            if (r == 0)
                return fail("no connection to " + where_text(there) + " within " + std::to_string(timeout_ms) + " ms");
            break;
        }
        // A writable socket only means that the attempt is over. SO_ERROR tells how it ended, with
        // 0 for success.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) return fail("cannot connect to " + where_text(there) + ": " + std::strerror(err));
    }
    // Back to blocking before the proof, as send_all and the caller's later use depend on it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(std::string("cannot make the socket blocking: ") + std::strerror(errno));
    if (!answer_until(fd, secret, there, deadline, timeout_ms, why)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Entries stand in order of arrival, so the first match is the oldest. The pool does not own the
// sockets, and a caller must call leave before closing one; otherwise a later shutdown could hit
// an unrelated connection that reused the descriptor number.
UnprovenPool::Entered UnprovenPool::enter(const void* who, int fd, const std::string& source) {
    Entered e;
    if (waiting_.size() >= capacity_) {
        std::map<std::string, size_t> per_source;
        size_t most = 0;
        for (const Waiting& w : waiting_) most = std::max(most, ++per_source[w.source]);
        // The busiest source gives up its oldest only to a source with fewer waiting; a source never
        // pushes out its own.
        if (most < per_source[source] + 2) return e;
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (per_source[it->source] != most) continue;
            ::shutdown(it->fd, SHUT_RDWR);
            e.gave_way = it->who;
            waiting_.erase(it);
            break;
        }
    }
    waiting_.push_back({who, fd, source});
    e.admitted = true;
    return e;
}

// An entry that already gave way is no longer in the list, so its owner's later call finds nothing
// and does no harm.
void UnprovenPool::leave(const void* who) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (it->who == who) {
            waiting_.erase(it);
            return;
        }
}

}  // namespace rwd::site::proof
