// The process's indication listener: one local socket and one thread, taking the listener
// protocol's deliveries (dmi/protocol.h, 0x8001 .. 0x8007) from providers and calling the callback
// table in force.
//
// Endpoint: <current machine>/run/wdmc-<pid>-<16 hex digits>.sock, named at the first need (the
// subscription address asked for, or the first listen) and kept for the life of the process: a stop
// removes the file, a new listen makes it again under the same name. Mode 0600, set before the socket
// listens. A local socket rather than TCP: every machine of a site runs on this host, so every
// machine's dmispd reaches it by its path, and the kernel tells who the peer is.
//
// Who may deliver: the peer's uid (SO_PEERCRED) must be this process's effective uid, and the sender
// address of each delivery must be the loopback address of a machine this process holds a
// registration with. Anything else is refused: another uid is disconnected unread; a delivery from
// an unknown sender answers DMIERR_INSUFFICIENT_PRIVILEGES and calls nothing.
//
// The thread serves every connection with one poll loop, so callbacks run one at a time, in the
// order their frames arrived. The table is copied under its short lock before each callback; no lock
// of the library is held while a callback runs. Callback arguments are the library's, freed when the
// callback returns.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "dmi/protocol.h"
#include "dmi/wire.h"
#include "site/site.h"
#include "wdmc_internal.h"

namespace rwd::dmi::wdmc {
namespace {

namespace pr = rwd::dmi::protocol;

bool send_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Calls the table's entry for one delivery; 0 when the entry is null.
DmiErrorStatus call(const DmiIndicationCallbackTable& t, const pr::Request& q) {
    auto* sender = const_cast<DmiNodeAddress*>(q.sender);
    auto* language = const_cast<DmiString*>(q.string);
    switch (q.op) {
    case pr::Op::DeliverEvent:
        return t.deliverEvent ? t.deliverEvent(q.handle, sender, language, q.comp, const_cast<DmiTimestamp*>(q.time),
                                               const_cast<DmiMultiRowData*>(q.rows))
                              : 0;
    case pr::Op::ComponentAdded:
        return t.componentAdded ? t.componentAdded(q.handle, sender, &q.components->list[0]) : 0;
    case pr::Op::ComponentDeleted: return t.componentDeleted ? t.componentDeleted(q.handle, sender, q.comp) : 0;
    case pr::Op::LanguageAdded: return t.languageAdded ? t.languageAdded(q.handle, sender, q.comp, language) : 0;
    case pr::Op::LanguageDeleted:
        return t.languageDeleted ? t.languageDeleted(q.handle, sender, q.comp, language) : 0;
    case pr::Op::GroupAdded: return t.groupAdded ? t.groupAdded(q.handle, sender, q.comp, &q.groups->list[0]) : 0;
    case pr::Op::GroupDeleted: return t.groupDeleted ? t.groupDeleted(q.handle, sender, q.comp, q.group) : 0;
    default: return DMIERR_ILLEGAL_COMMAND;
    }
}

struct Peer {
    int fd = -1;
    wire::FrameReader reader;
};

class Listener {
public:
    DmiErrorStatus address(std::string* out) {
        std::lock_guard lock(m_);
        if (DmiErrorStatus st = name_locked()) return st;
        *out = path_.string();
        return DMIERR_NO_ERROR;
    }

    DmiErrorStatus start() {
        std::lock_guard lock(m_);
        if (running_) return DMIERR_ALREADY_LISTENING;
        if (DmiErrorStatus st = name_locked()) return st;
        const std::string text = path_.string();
        sockaddr_un sa{};
        if (text.size() >= sizeof(sa.sun_path)) return DMIERR_SP_INACTIVE;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return DMIERR_OUT_OF_MEMORY;
        sa.sun_family = AF_UNIX;
        std::copy(text.begin(), text.end(), sa.sun_path);
        ::unlink(text.c_str());  // a file of ours left by an earlier listen of this process
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || ::chmod(text.c_str(), 0600) != 0 ||
            ::listen(fd, 64) != 0) {
            ::close(fd);
            ::unlink(text.c_str());
            return DMIERR_SP_INACTIVE;
        }
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC) != 0) {
            ::close(fd);
            ::unlink(text.c_str());
            return DMIERR_OUT_OF_MEMORY;
        }
        listen_fd_ = fd;
        wake_read_ = wake[0];
        wake_write_ = wake[1];
        running_ = true;
        thread_ = std::thread([fd, w = wake[0]] { run(fd, w); });
        return DMIERR_NO_ERROR;
    }

    // Stops the thread (after the callback running, if any). From a callback itself the thread is
    // left to end on its own once the callback returns.
    DmiErrorStatus stop() {
        std::thread t;
        {
            std::lock_guard lock(m_);
            if (!running_) return DMIERR_NO_ERROR;
            running_ = false;
            const char b = 1;
            (void)!::write(wake_write_, &b, 1);
            ::close(wake_write_);
            wake_write_ = -1;
            ::unlink(path_.c_str());
            t = std::move(thread_);
        }
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
        return DMIERR_NO_ERROR;
    }

private:
    DmiErrorStatus name_locked() {
        if (!path_.empty()) return DMIERR_NO_ERROR;
        std::filesystem::path run;
        try {
            run = rwd::site::current_machine().run();
        } catch (...) {
            return DMIERR_SP_INACTIVE;
        }
        std::error_code ec;
        std::filesystem::create_directories(run, ec);
        std::random_device rd;
        char name[64];
        std::snprintf(name, sizeof(name), "wdmc-%d-%08x%08x.sock", static_cast<int>(::getpid()), rd(), rd());
        path_ = run / name;
        return DMIERR_NO_ERROR;
    }

    // The thread: owns the listening socket, the wake pipe's read end and the peers' sockets.
    static void run(int listen_fd, int wake_fd) {
        std::vector<Peer> peers;
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({wake_fd, POLLIN, 0});
            fds.push_back({listen_fd, POLLIN, 0});
            for (const Peer& p : peers) fds.push_back({p.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    ucred cred{};
                    socklen_t len = sizeof(cred);
                    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
                        ::close(c);
                    else
                        peers.push_back(Peer{c, wire::FrameReader{}});
                }
            }
            std::vector<size_t> gone;
            // Only the peers that were polled (a peer accepted just now has no entry yet).
            for (size_t i = 0; i + 2 < fds.size(); ++i) {
                if (!fds[i + 2].revents) continue;
                if (!serve(peers[i])) gone.push_back(i);
            }
            for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
                ::close(peers[*it].fd);
                peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(*it));
            }
        }
        for (Peer& p : peers) ::close(p.fd);
        ::close(listen_fd);
        ::close(wake_fd);
    }

    // Reads what a peer sent and answers its complete frames; false when the connection ends.
    static bool serve(Peer& p) {
        uint8_t buf[16384];
        ssize_t n = ::recv(p.fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        p.reader.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        for (;;) {
            wire::Frame f;
            const auto r = p.reader.next(f);
            if (r == wire::FrameReader::Result::NeedMore) return true;
            if (r == wire::FrameReader::Result::Failed) return false;
            if (f.type != wire::FrameType::Request) return false;
            DmiErrorStatus status = DMIERR_ILLEGAL_COMMAND;
            const auto op = static_cast<pr::Op>(f.op);
            if (pr::is_delivery(op)) {
                pr::Request q;
                if (pr::decode_request(op, f.body, q, DmiGetClientMemDsc(nullptr))) return false;
                if (!q.sender || !registered_with(text_of(q.sender->address))) {
                    status = DMIERR_INSUFFICIENT_PRIVILEGES;
                } else {
                    const DmiIndicationCallbackTable table = callbacks_in_force();
                    try {
                        status = call(table, q);
                    } catch (...) {
                        status = DMIERR_RPC_GENERAL_FAILURE;
                    }
                }
            }
            std::vector<uint8_t> out;
            wire::encode_frame(wire::FrameType::Reply, f.id, f.op, pr::status_body(status), out);
            if (!send_all(p.fd, out.data(), out.size())) return false;
        }
    }

    std::mutex m_;
    std::filesystem::path path_;
    bool running_ = false;
    int listen_fd_ = -1;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::thread thread_;
};

// Never destroyed: a program may end with the listener running.
Listener& listener() {
    static Listener* l = new Listener;
    return *l;
}

}  // namespace

DmiErrorStatus listener_start() { return listener().start(); }
DmiErrorStatus listener_stop() { return listener().stop(); }
DmiErrorStatus listener_address(std::string* out) { return listener().address(out); }

}  // namespace rwd::dmi::wdmc
