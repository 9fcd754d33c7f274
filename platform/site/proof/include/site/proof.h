// The site's secret and the proof of it that opens every TCP connection to a daemon of the site.
//
// A site is one user's. Its TCP ports (dmispd's, rwdscm's, wvrepod's, the daemons to come) admit only
// peers that prove they know the site's secret, and a peer talks only to a daemon that proves it too,
// in the first exchange of the connection and before any byte of the daemon's own protocol:
//
//   peer -> daemon   opening    "RWDP", version 2, 32 random bytes of the peer's (Np)          37 bytes
//   daemon -> peer   challenge  "RWDP", version 2, 32 random bytes of the daemon's (Nd),
//                               HMAC-SHA-256(secret, "RWD site proof 2 daemon" + where + Np + Nd) 69 bytes
//   peer -> daemon   answer     "RWDP", version 2,
//                               HMAC-SHA-256(secret, "RWD site proof 2 peer" + where + Np + Nd)   37 bytes
//
// `where` is the daemon the connection goes to: its machine's name (upper case), the address and port
// the peer connected to, and the daemon's protocol ("DMI", "SCM", "WVR"), each as one byte of length
// and its text. Both proofs cover it and both nonces, so a proof made for one daemon is worthless at any
// other (another machine, another port, another protocol), and a listener that is not the site's
// daemon there cannot give the proof the peer checks before it answers. The two labels differ, so
// neither side's proof serves as the other's.
//
// The peer speaks first, so that a connection whose handshake the kernel lost in a full backlog is
// recovered by the peer's data, as with any protocol where the client writes first. The secret itself
// never travels. The daemon answers nothing more: a peer that proves the secret goes on with the
// daemon's protocol (it may send its first message right after its answer), any other is closed. A
// byte that cannot begin an opening or an answer is refused as soon as it arrives. Random bytes and
// the HMAC come from OpenSSL's libcrypto; proofs are compared in constant time.
//
// The secret is <site>/site.secret: 32 random bytes written as 64 hexadecimal digits and a line end,
// mode 0600, made by `rwdsite init` (Site::create's callers) and, for a site made before it existed, by
// the first of the site's own programs that needs it (daemon or client); two programs making it at
// once agree on one. A file readable by others is tightened to 0600.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <string_view>

#include "site/site.h"

namespace rwd::site::proof {

inline constexpr size_t kSecretBytes = 32;
inline constexpr size_t kNonceBytes = 32;
inline constexpr size_t kMacBytes = 32;
inline constexpr size_t kHeaderBytes = 4 + 1;                                   // "RWDP" and the version
inline constexpr size_t kOpeningBytes = kHeaderBytes + kNonceBytes;             // 37
inline constexpr size_t kChallengeBytes = kHeaderBytes + kNonceBytes + kMacBytes;  // 69
inline constexpr size_t kAnswerBytes = kHeaderBytes + kMacBytes;                // 37

// The daemons' protocols, as the proof names them.
inline constexpr char kDmiProtocol[] = "DMI";         // dmispd, the site's DMI port
inline constexpr char kScmProtocol[] = "SCM";         // rwdscm, the DMI port + 1
inline constexpr char kRepositoryProtocol[] = "WVR";  // wvrepod, the DMI port + 2

// The daemon a connection goes to, as both proofs cover it.
struct Destination {
    std::string machine;   // the daemon's machine (compared without case)
    std::string address;   // the address the peer connected to, dotted
    uint16_t port = 0;     // and the port
    std::string protocol;  // one of the k...Protocol names
};

// The daemon's side: where a connection it accepted went (the socket's own address and port), on
// `machine` for `protocol`. False when the socket has no IPv4 address.
bool accepted_destination(int fd, const std::string& machine, std::string_view protocol, Destination* out);

// The peer's side of a socket it connected itself: where it goes (the socket's peer address and port,
// and the machine of `site` with that address) for `protocol`. False when no machine has the address.
bool connected_destination(int fd, const Site& site, std::string_view protocol, Destination* out);

// <site>/site.secret.
std::filesystem::path secret_file(const std::filesystem::path& site_dir);

// The site's secret (its 32 bytes), made first when the site has none. Throws SiteError naming the
// file when it cannot be made or read, is not the user's own regular file, or is malformed.
std::string site_secret(const std::filesystem::path& site_dir);
// The secret of the site this process runs in (current_site()).
std::string current_site_secret();
// The secret for a daemon that serves it on its TCP port: as site_secret, but a file that others can
// read (any group or other bit) is refused, not tightened, since whoever read it could prove it.
// Throws SiteError naming the file, its mode and the mend.
std::string serving_site_secret(const std::filesystem::path& site_dir);

// The two proofs for the nonces of a connection to `where` (kMacBytes each; empty when libcrypto fails).
std::string daemon_proof(const std::string& secret, const Destination& where, const std::string& opening,
                         const std::string& challenge);
std::string peer_proof(const std::string& secret, const Destination& where, const std::string& opening,
                       const std::string& challenge);

// The daemon's side, on a connected socket: reads the opening, sends a fresh challenge with its own
// proof for `here` and reads the answer. True when the answer proves the secret for `here`; otherwise
// false with `why` saying what came (for the daemon's log line). Waits at most `timeout_ms` for each
// message of the peer (-1: until the socket ends, e.g. shut by a watchdog).
bool challenge_peer(int fd, const std::string& secret, const Destination& here, std::string* why,
                    int timeout_ms = -1);

// The peer's side: sends its opening, reads the challenge, checks the daemon's proof for `there` and
// only then answers. False when no well-formed challenge came within `timeout_ms` (-1: no limit), the
// daemon did not prove the secret for `there` (nothing is answered then), or a message could not be
// sent; `why` (when given) says which, naming the address, port and machine.
bool answer_challenge(int fd, const std::string& secret, const Destination& there, int timeout_ms,
                      std::string* why = nullptr);

// A proven connection to the daemon of `protocol` on `target` at its address and `port`, leaving from
// the address of the machine this process runs on (the daemons count their per-peer shares by source
// address). The connect and the proof together take at most `timeout_ms` (-1: no limit), so that a
// daemon that is stopped with its backlog full cannot hold the caller past its call's time-out. The
// descriptor (blocking, TCP_NODELAY, close-on-exec), or -1 with `why` (when given): one sentence.
int connect_daemon(const Site& site, const Machine& target, uint16_t port, std::string_view protocol,
                   int timeout_ms, std::string* why = nullptr);

// The TCP connections of a daemon that have not proven the site's secret yet. They wait in a small
// pool of their own, apart from the daemon's connection slots (a connection takes a slot only once it
// is proven), each for a short time that the daemon's watchdog keeps. When the pool is full, a new
// connection takes the place of the oldest one of the source address with the most connections
// waiting, when that source has at least two more waiting than the newcomer's own (that one's socket
// is shut down; its thread sees the end of its stream); otherwise the newcomer is refused. So a flood
// of silent connections from some addresses keeps no client of another address from its daemon, and a
// burst of one address's own clients is refused past the pool rather than pushing each other out.
// Not thread-safe: the daemon keeps it under its own lock.
class UnprovenPool {
public:
    explicit UnprovenPool(size_t capacity) : capacity_(capacity ? capacity : 1) {}
    struct Entered {
        bool admitted = false;         // false: the pool is full and the newcomer is refused
        const void* gave_way = nullptr;  // the connection that gave way (its socket already shut down)
    };
    // A place for connection `who` (socket `fd`, from `source`).
    Entered enter(const void* who, int fd, const std::string& source);
    // The connection leaves the pool (proven, refused or ended), before its socket is closed.
    void leave(const void* who);
    size_t size() const { return waiting_.size(); }
    size_t capacity() const { return capacity_; }

private:
    struct Waiting {
        const void* who;
        int fd;
        std::string source;
    };
    size_t capacity_;
    std::list<Waiting> waiting_;  // oldest first
};

// The log's words for a connection that left the pool unproven: no answer within the pool's time,
// or it gave way to a newer one while `capacity` connections waited.
inline std::string unanswered_challenge(uint64_t proof_seconds) {
    return "no answer to the site's challenge within " + std::to_string(proof_seconds) + " s";
}
inline std::string gave_way_in_pool(uint64_t capacity) {
    return "not proven while " + std::to_string(capacity) + " unproven connections waited; it gave way to a newer one";
}

}  // namespace rwd::site::proof
