// The site's secret and the proof of it that opens every TCP connection to a daemon of the site.
//
// A site is one user's. Its TCP ports (dmispd's, rwdscm's, the daemons to come) admit only peers that
// prove they know the site's secret, in the first exchange of the connection and before any byte of
// the daemon's own protocol. Each message is 37 bytes: "RWDP" (4 bytes), version 1 (1 byte), 32 bytes:
//
//   peer -> daemon   opening    32 random bytes of the peer's
//   daemon -> peer   challenge  32 random bytes of the daemon's
//   peer -> daemon   answer     HMAC-SHA-256(key: the secret,
//                               data: "RWD site proof 1" + the challenge's 32 bytes + the opening's 32)
//
// The peer speaks first, so that a connection whose handshake the kernel lost in a full backlog is
// recovered by the peer's data, as with any protocol where the client writes first. The secret itself
// never travels. The daemon answers nothing more: a peer that proves the secret goes on with the
// daemon's protocol (it may send its first message right after its answer), any other is closed. A
// byte that cannot begin an opening or an answer is refused as soon as it arrives. Random bytes and
// the HMAC come from OpenSSL's libcrypto; answers are compared in constant time.
//
// The secret is <site>/site.secret: 32 random bytes written as 64 hexadecimal digits and a line end,
// mode 0600, made by `rwdsite init` (Site::create's callers) and, for a site made before it existed, by
// the first of the site's own programs that needs it (daemon or client); two programs making it at
// once agree on one. A file readable by others is tightened to 0600.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace rwd::site::proof {

inline constexpr size_t kSecretBytes = 32;
inline constexpr size_t kNonceBytes = 32;
inline constexpr size_t kMessageBytes = 4 + 1 + 32;  // a challenge and an answer alike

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

// What the peer must answer to `challenge` after its `opening` (kNonceBytes each) with `secret`: the 32
// bytes of the HMAC.
std::string expected_mac(const std::string& secret, const std::string& challenge, const std::string& opening);

// The daemon's side, on a connected socket: reads the opening, sends a fresh challenge and reads the
// answer. True when the answer proves the secret; otherwise false with `why` saying what came (for the
// daemon's log line). Waits at most `timeout_ms` for each message of the peer (-1: until the socket
// ends, e.g. shut by a watchdog).
bool challenge_peer(int fd, const std::string& secret, std::string* why, int timeout_ms = -1);

// The peer's side: sends its opening, reads the challenge and answers it with `secret`. False when no
// well-formed challenge came within `timeout_ms` (-1: no limit) or a message could not be sent.
bool answer_challenge(int fd, const std::string& secret, int timeout_ms);

}  // namespace rwd::site::proof
