/*
 * Works out which machine a manager call names, checks the caller's rights there and connects to
 * that machine's manager, over a Unix socket when local and over TCP otherwise. call_target fills
 * the CallTarget that remote_admin then judges, and connect_manager picks the transport. Shutdown
 * requests go into two files under the machine's directories: a log that is appended to, and a
 * pending record that holds one request until it is replaced or cleared.
 */
#include "scm_common.h"

#include "base/path_layer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "base/errors.h"
#include "site/proof.h"

namespace rwd::services {

std::filesystem::path scm_socket(const site::Machine& m) { return m.run() / "rwdscm.sock"; }
std::filesystem::path scm_pid_file(const site::Machine& m) { return m.run() / "rwdscm.pid"; }
uint16_t scm_port(const site::Site& s) { return static_cast<uint16_t>(s.dmi_port() + 1); }

int scm_call_timeout_ms() {
    // The environment is read once, on the first call; later changes to the variable have no
    // effect in this process.
    static const int setting = [] {
        const char* text = std::getenv("RWD_SCM_CALL_TIMEOUT_MS");
        // At most nine digits are accepted, so the largest value, 999999999, still fits an int and
        // atoi cannot overflow. A sign, a space or a unit such as "5s" gives the default.
        if (!text || !*text || std::strlen(text) > 9 || std::strspn(text, "0123456789") != std::strlen(text))
            return 10000;
        return std::atoi(text);
    }();
    return setting;
}

namespace {

// Sends and receives (and a local connect) on `fd` give up after `timeout_ms`.
void set_timeouts(int fd, int timeout_ms) {
    if (timeout_ms <= 0) return;
    // 2500 ms becomes 2 s and 500000 µs; the microsecond part has to stay below one second.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

int connect_local(const std::string& path, int timeout_ms) {
    sockaddr_un addr{};
    // The path must leave room for its terminating NUL, which the copy below includes; a longer
    // one is refused rather than cut to a different path.
    if (path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    set_timeouts(fd, timeout_ms);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

DWORD call_target(const char* machine_name, CallTarget& out) {
    try {
        out.site = site::current_site();
        out.me = site::current_machine();
    } catch (const std::exception&) {
        return ERROR_BAD_ENVIRONMENT;
    }
    const std::string_view wanted = site::strip_backslashes(machine_name ? machine_name : "");
    out.local = wanted.empty() || site::same_machine_name(wanted, out.me.name);
    // For a local call the target points into `out` itself, so a copy of the CallTarget would
    // still point at the original's `me`.
    out.target = out.local ? &out.me : out.site->find(wanted);
    return ERROR_SUCCESS;
}

DWORD remote_admin(const CallTarget& t, DWORD unreachable) {
    // An unknown target also passes here, so success does not mean that the target exists; callers
    // have to test `target` themselves.
    if (t.local || !t.target) return ERROR_SUCCESS;
    if (!t.target->is_reachable()) return unreachable;
    const DWORD e = base::check_admin(*t.target);
    if (e == ERROR_SUCCESS) return e;
    // A failed logon is reported as denied access, and any other error counts as the target being
    // unreachable.
    return e == ERROR_ACCESS_DENIED || e == ERROR_LOGON_FAILURE ? ERROR_ACCESS_DENIED : unreachable;
}

int connect_manager(const site::Site& s, const site::Machine& m, bool local, int timeout_ms) {
    if (local) return connect_local(scm_socket(m).string(), timeout_ms);
    // Both sides prove the site's secret for this machine, address, port and protocol; the connect and
    // the proof stay within the call's time-out. The connection leaves from the address of the
    // machine this process runs on: the manager counts its per-peer share by source address.
    const int fd = site::proof::connect_daemon(s, m, scm_port(s), site::proof::kScmProtocol, timeout_ms > 0 ? timeout_ms : -1);
    if (fd >= 0) set_timeouts(fd, timeout_ms);
    return fd;
}

void shutdown_log(const site::Machine& m, const std::string& line) {
    std::error_code ec;
    std::filesystem::create_directories(m.log(), ec);
    char stamp[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::ofstream(m.log() / "shutdown.log", std::ios::app) << stamp << " " << line << "\n";
}

bool record_shutdown(const site::Machine& m, const std::string& what) {
    shutdown_log(m, what);
    std::error_code ec;
    std::filesystem::create_directories(m.run(), ec);
    // Truncating leaves only the newest request pending, while the log keeps the earlier ones.
    std::ofstream out(m.run() / "shutdown.pending", std::ios::trunc);
    out << what << "\n";
    return static_cast<bool>(out.flush());
}

std::optional<std::string> pending_shutdown(const site::Machine& m) {
    std::ifstream in(m.run() / "shutdown.pending");
    std::string line;
    // Only the first line is read back; a missing file and an empty first line both mean that
    // nothing is pending.
    if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
    return line;
}

void clear_shutdown(const site::Machine& m) {
    std::error_code ec;
    std::filesystem::remove(m.run() / "shutdown.pending", ec);
}

}  // namespace rwd::services
