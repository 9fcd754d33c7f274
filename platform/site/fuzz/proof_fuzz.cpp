// Fuzz entry point for the daemon's side of the site's proof: whatever bytes a peer sends (its
// opening and answer, split anywhere), the daemon admits it only with the right answer, which random
// bytes cannot give, and never blocks past the peer's end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "site/proof.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    const size_t n = size > 4096 ? 4096 : size;  // within the socket's buffer
    if (n > 0 && ::write(sv[1], data, n) != static_cast<ssize_t>(n)) std::abort();
    ::shutdown(sv[1], SHUT_WR);
    std::string why;
    const rwd::site::proof::Destination here{"SRV", "127.1.2.3", 24567, rwd::site::proof::kDmiProtocol};
    const bool admitted = rwd::site::proof::challenge_peer(sv[0], std::string(32, 's'), here, &why, 1000);
    if (admitted || why.empty()) std::abort();
    ::close(sv[0]);
    ::close(sv[1]);
    return 0;
}
