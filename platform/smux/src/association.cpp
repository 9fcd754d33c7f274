// The one SMUX association of the process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "site/site.h"
#include "smux/smux.h"

// Details of the calling thread's latest failure, written by error(). A successful call leaves the
// old values standing, so read them after a NOTOK and not as a success test.
thread_local int smux_errno = 0;
thread_local char smux_info[256] = "";

namespace {

// None has no socket, Connecting has one whose connect may still be running, and Open has sent its
// OpenPDU.
enum class State { None, Connecting, Open };

// What the smux_ calls share, guarded by `lock`. smux_init creates the socket (Connecting) and
// smux_simple_open sends the OpenPDU (Open); register, wait, response and trap are refused before
// that. smux_close and failed socket calls end in drop(), back to None. `fd` is -1 exactly while
// the state is None.
struct Association {
    std::mutex lock;
    State state = State::None;
    int fd = -1;
    unsigned generation = 0;  // changes whenever the socket does
    bool debug = false;
    // Kept when the OpenPDU has gone out; smux_trap sends it as the trap's enterprise.
    OID identity;
    uint64_t started = 0;  // clock time of smux_init
    SmuxStream in;         // bytes received, not yet taken as PDUs
    // While this is empty, smux_init falls back to the environment and then to the machine's own
    // address.
    std::string agent_address;
    uint16_t agent_port = 199;
    std::string target;  // "address:port" of the connection being opened, for its errors
};

// A function-local static is built on first use, and C++ guarantees a single construction even
// when threads race for it.
Association& assoc() {
    static Association a;
    return a;
}

// The attribute makes the compiler check the arguments against the format string.
int error(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Returns NOTOK so that a caller can record the failure and leave in one statement. Text beyond
// 255 characters is cut off.
int error(int code, const char* format, ...) {
    smux_errno = code;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(smux_info, sizeof smux_info, format, ap);
    va_end(ap);
    return NOTOK;
}

// Needs the lock, and may be called again on a dropped association. Unread bytes are discarded
// because they would otherwise be decoded as the start of the next connection's stream. The new
// generation tells a smux_wait that is polling without the lock that its socket is gone.
void drop(Association& a) {
    if (a.fd >= 0) ::close(a.fd);
    a.fd = -1;
    a.state = State::None;
    a.in.clear();
    ++a.generation;
}

// Waits on the process clock until `fd` is ready for `events` or the deadline passes; the poll runs in
// short slices so that a replaced clock is followed too.
bool wait_fd(int fd, short events, uint64_t deadline) {
    while (true) {
        const uint64_t now = rwd::base::clock_now();
        // Clamped at 0, since the unsigned difference would wrap once the deadline has passed. A
        // poll with timeout 0 still follows, so an expired deadline gets one last look at the
        // descriptor.
        const uint64_t left = deadline > now ? deadline - now : 0;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(left, 100)));
        // An error or hang-up also counts as ready; the caller's next send or recv then reports
        // it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
        if (left == 0) return false;
    }
}

// Writes to stderr when debugging is on. The password of an OpenPDU is masked and must stay out of
// this output.
void debug_line(const Association& a, const char* dir, const SmuxPdu& p, size_t size) {
    if (!a.debug) return;
    std::fprintf(stderr, "smux: %s PDU 0x%02x, %zu bytes", dir, p.tag, size);
    if (p.tag == SMUX_OPEN)
        std::fprintf(stderr, ", identity %s, description \"%s\", password ****", sprintoid(p.open.identity).c_str(),
                     p.open.description.c_str());
    std::fputc('\n', stderr);
}

// Sends one PDU on the open (or opening) association; the lock is held.
int send_pdu(Association& a, const SmuxPdu& p) {
    const std::optional<std::string> bytes = smux_encode(p);
    if (!bytes) return error(parameterMissing, "the PDU cannot be encoded");
    debug_line(a, "sending", p, bytes->size());
    size_t done = 0;
    // One deadline covers the whole PDU, not each partial send, so a slow agent can hold the
    // caller, and the lock, for about 5 seconds.
    const uint64_t deadline = rwd::base::deadline_after(5000);
    while (done < bytes->size()) {
        // The socket is non-blocking, so a send may take just part of the bytes. MSG_NOSIGNAL
        // turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(a.fd, bytes->data() + done, bytes->size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_fd(a.fd, POLLOUT, deadline)) continue;
            // Part of the PDU may already be out, and a later PDU would then land in the middle of
            // it for the agent. The stream cannot be resumed, so the association goes.
            drop(a);
            return error(congestion, "the agent takes no more data");
        }
        // Saved first because the close inside drop() may overwrite errno.
        const int e = errno;
        drop(a);
        return error(systemError, "send: %s", std::strerror(e));
    }
    return OK;
}

// Guard for the calls that need state Open; the caller holds the lock.
int need_open(const Association& a) {
    if (a.state != State::Open) return error(invalidOperation, "no open SMUX association");
    return OK;
}

bool parse_agent(std::string_view text, std::string& address, uint16_t& port) {
    const size_t colon = text.rfind(':');
    address = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) {
        const std::string p(text.substr(colon + 1));
        char* end = nullptr;
        const unsigned long v = std::strtoul(p.c_str(), &end, 10);
        if (p.empty() || *end || v == 0 || v > 65535) return false;
        port = static_cast<uint16_t>(v);
    }
    return true;
}

}  // namespace

// Removes exactly the bytes of a complete PDU, so a following PDU that arrived in the same read
// stays for the next call. Incomplete or malformed input is left in the buffer.
SmuxDecode SmuxStream::next(SmuxPdu& pdu, std::string* why) {
    size_t used = 0;
    const SmuxDecode d = smux_decode(in_, pdu, used, why);
    if (d == SmuxDecode::Complete) in_.erase(0, used);
    return d;
}

// Takes effect at the next smux_init; a connection already made is not touched.
void smux_set_agent(std::string address, uint16_t port) {
    Association& a = assoc();
    std::lock_guard g(a.lock);
    a.agent_address = std::move(address);
    a.agent_port = port;
}

// Starts a connection without waiting for it and returns the descriptor, so that a caller can poll
// for writability before smux_simple_open.
int smux_init(int debug) {
    Association& a = assoc();
    std::lock_guard g(a.lock);
    // Any earlier association is closed before the parameters are checked, so a failed init leaves
    // none behind.
    drop(a);
    a.debug = debug != 0;
    // The association leaves from this machine's own address (the trap's agent address).
    std::string own;
    // A machine without site data is no error: `own` stays empty, the socket is not bound and the
    // default agent is 127.0.0.1.
    try {
        own = rwd::site::current_machine().address;
    } catch (const rwd::site::SiteError&) {
    }
    std::string address = a.agent_address;
    uint16_t port = a.agent_port;
    // An address from smux_set_agent wins over the environment. If that address is empty, the port
    // given with it is ignored too.
    if (address.empty()) {
        port = 199;
        if (const char* env = std::getenv("RWD_SMUX_AGENT"); env && *env) {
            if (!parse_agent(env, address, port)) return error(parameterMissing, "bad RWD_SMUX_AGENT \"%s\"", env);
        } else {
            address = own.empty() ? "127.0.0.1" : own;
        }
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        return error(parameterMissing, "bad agent address \"%s\"", address.c_str());
    if ((ntohl(sa.sin_addr.s_addr) >> 24) != 127)
        return error(invalidOperation, "the agent address %s is not a loopback address", address.c_str());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return error(systemError, "socket: %s", std::strerror(errno));
    if (!own.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, own.c_str(), &local.sin_addr) == 1 &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            const int e = errno;
            ::close(fd);
            return error(systemError, "bind %s: %s", own.c_str(), std::strerror(e));
        }
    }
    // EINPROGRESS is the normal result of a non-blocking connect; its outcome is read in
    // smux_simple_open through SO_ERROR.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        const int e = errno;
        ::close(fd);
        return error(systemError, "connect %s:%u: %s", address.c_str(), unsigned(port), std::strerror(e));
    }
    a.fd = fd;
    a.target = address + ":" + std::to_string(port);
    a.state = State::Connecting;
    // Zero point for the time stamps of smux_trap.
    a.started = rwd::base::clock_now();
    ++a.generation;
    return fd;
}

// Second step after smux_init. The inProgress result leaves the state at Connecting, so the call
// can be repeated until the connect finishes. `len` gives the password length, and a null password
// is accepted with length 0.
int smux_simple_open(const OID& identity, const char* description, const char* password, int len) {
    Association& a = assoc();
    std::lock_guard g(a.lock);
    if (a.state != State::Connecting) return error(invalidOperation, "no SMUX connection being opened");
    if (!description || (!password && len != 0) || len < 0) return error(parameterMissing, "missing open parameter");
    pollfd p{a.fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 0) return error(inProgress, "connection in progress");
    int err = 0;
    socklen_t l = sizeof err;
    // Writability alone does not mean success: a refused connect also ends the wait, and SO_ERROR
    // tells them apart.
    if (::getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &err, &l) != 0) err = errno;
    if (err != 0) {
        drop(a);
        return error(systemError, "connect %s: %s", a.target.c_str(), std::strerror(err));
    }
    SmuxPdu open;
    open.tag = SMUX_OPEN;
    open.open.version = 0;
    open.open.identity = identity;
    open.open.description = description;
    open.open.password.assign(password ? password : "", static_cast<size_t>(len));
    if (send_pdu(a, open) != OK) return NOTOK;
    a.identity = identity;
    // Open means the OpenPDU was sent; no answer has been awaited.
    a.state = State::Open;
    return OK;
}

// Returns once the request is written. What the agent answers comes out of smux_wait, where all
// reading takes place.
int smux_register(const OID& subtree, int priority, int operation) {
    Association& a = assoc();
    std::lock_guard g(a.lock);
    if (need_open(a) != OK) return NOTOK;
    SmuxPdu p;
    p.tag = SMUX_RREQ;
    p.rreq.subtree = subtree;
    p.rreq.priority = priority;
    // The agent knows delete, readOnly and readWrite only; the subagents' mode 3 means read and write.
    p.rreq.operation = operation == 3 ? readWrite : operation;
    return send_pdu(a, p);
}

// Hands out one PDU, buffered ones first. Negative `seconds` waits without limit; 0 takes what has
// already arrived and otherwise fails with inProgress, which keeps the association open.
int smux_wait(SmuxPdu* event, int seconds) {
    if (!event) return error(parameterMissing, "no event");
    Association& a = assoc();
    const uint64_t deadline = seconds < 0 ? rwd::base::kNoDeadline : rwd::base::deadline_after(seconds * 1000u);
    std::unique_lock g(a.lock);
    if (need_open(a) != OK) return NOTOK;
    const unsigned generation = a.generation;
    while (true) {
        std::string why;
        const size_t before = a.in.buffered();
        switch (a.in.next(*event, &why)) {
        case SmuxDecode::Complete:
            debug_line(a, "received", *event, before - a.in.buffered());
            // The event is still delivered with OK, but the association is already gone and
            // further calls need a new smux_init.
            if (event->tag == SMUX_CLOSE) drop(a);
            return OK;
        case SmuxDecode::Malformed: {
            SmuxPdu close;
            close.tag = SMUX_CLOSE;
            close.value = protocolError;
            // The result is ignored: the association ends either way, and error() below replaces
            // any message left by a failed send.
            send_pdu(a, close);
            drop(a);
            return error(youLoseBig, "malformed PDU from the agent: %s", why.c_str());
        }
        case SmuxDecode::Incomplete:
            break;
        }
        char buf[4096];
        const ssize_t n = ::recv(a.fd, buf, sizeof buf, 0);
        if (n > 0) {
            a.in.feed(std::string_view(buf, static_cast<size_t>(n)));
            continue;
        }
        if (n == 0) {
            drop(a);
            return error(systemError, "the agent closed the connection");
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int e = errno;
            drop(a);
            return error(systemError, "recv: %s", std::strerror(e));
        }
        if (seconds == 0 || rwd::base::clock_now() >= deadline) return error(inProgress, "no complete PDU yet");
        // Wait without the lock, so that another thread may send meanwhile.
        const int fd = a.fd;
        g.unlock();
        // At most 100 ms per round, so a drop by another thread is noticed soon.
        wait_fd(fd, POLLIN, std::min(deadline, rwd::base::deadline_after(100)));
        g.lock();
        // Comparing descriptors would not do, since a new socket may get the same number.
        if (a.generation != generation) return error(invalidOperation, "the association was closed");
    }
}

// Sends back `event.pdu` under the response tag. The caller fills in bindings and error fields
// beforehand and leaves the request id alone, as the agent matches on it.
int smux_response(const SmuxPdu& event) {
    Association& a = assoc();
    std::lock_guard g(a.lock);
    if (need_open(a) != OK) return NOTOK;
    if (event.tag != SNMP_GET_REQUEST && event.tag != SNMP_GETNEXT_REQUEST && event.tag != SNMP_SET_REQUEST)
        return error(invalidOperation, "not a request");
    SmuxPdu p;
    p.tag = SNMP_GET_RESPONSE;
    p.pdu = event.pdu;
    return send_pdu(a, p);
}

int smux_trap(int generic, int specific, const VarBindList& bindings) {
    Association& a = assoc();
    std::lock_guard g(a.lock);
    if (need_open(a) != OK) return NOTOK;
    SmuxPdu p;
    p.tag = SNMP_TRAP;
    p.trap.enterprise = a.identity;
    sockaddr_in local{};
    socklen_t l = sizeof local;
    // Used when getsockname fails. Both sources are in network order, so the four bytes are copied
    // as they lie.
    uint32_t addr = htonl(INADDR_LOOPBACK);
    if (::getsockname(a.fd, reinterpret_cast<sockaddr*>(&local), &l) == 0 && local.sin_family == AF_INET)
        addr = local.sin_addr.s_addr;
    p.trap.agent_addr.assign(reinterpret_cast<const char*>(&addr), 4);
    p.trap.generic_trap = generic;
    p.trap.specific_trap = specific;
    // Milliseconds become hundredths of a second: 12345 ms gives 1234. The cast wraps after about
    // 497 days, as TimeTicks do.
    p.trap.time_stamp = static_cast<uint32_t>((rwd::base::clock_now() - a.started) / 10);
    p.trap.bindings = bindings;
    return send_pdu(a, p);
}

// In state Connecting no PDU is sent, as the agent has seen no OpenPDU. The socket is closed even
// when sending fails, and that failure is returned.
int smux_close(int reason) {
    Association& a = assoc();
    std::lock_guard g(a.lock);
    if (a.state == State::None) return error(invalidOperation, "no SMUX association");
    int rc = OK;
    if (a.state == State::Open) {
        SmuxPdu p;
        p.tag = SMUX_CLOSE;
        p.value = reason;
        rc = send_pdu(a, p);
    }
    drop(a);
    return rc;
}

// Gives -1 without an association. The descriptor stays owned here and must not be closed by the
// caller.
int smux_fd() {
    Association& a = assoc();
    std::lock_guard g(a.lock);
    return a.fd;
}

// When nonzero, a complete PDU may be waiting although poll on the descriptor shows nothing.
size_t smux_buffered() {
    Association& a = assoc();
    std::lock_guard g(a.lock);
    return a.in.buffered();
}

// Close reasons run from 0 to 5 and error codes from -1 to -6, so -1 picks errors[0] and -6 picks
// errors[5]. The text for another code lives in a per-thread buffer that the next unknown code
// overwrites.
const char* smux_error(int code) {
    static const char* const reasons[] = {"goingDown", "unsupportedVersion", "packetFormat",
                                          "protocolError", "internalError", "authenticationFailure"};
    static const char* const errors[] = {"invalidOperation", "parameterMissing", "systemError",
                                         "youLoseBig", "congestion", "inProgress"};
    if (code >= 0 && code <= 5) return reasons[code];
    if (code <= -1 && code >= -6) return errors[-code - 1];
    thread_local char other[32];
    std::snprintf(other, sizeof other, "unknown code %d", code);
    return other;
}
