// What tests of the daemons' TCP ports do with the site's proof on a socket they connected
// themselves (the test links rwd_site_proof): prove the secret as the site's programs do, or answer
// the challenge without looking at the daemon's own proof, as a peer with another secret would.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

#include "site/proof.h"
#include "site/site.h"

namespace rwd::site::testing {

// The site's proof for the machine at the address `fd` is connected to (the current site's secret, or
// the one given); false when no challenge came or the daemon did not prove the secret.
inline bool prove_connected(int fd, std::string_view protocol, const std::string* secret = nullptr,
                            int timeout_ms = 10000) {
    proof::Destination there;
    if (!proof::connected_destination(fd, *current_site(), protocol, &there)) return false;
    return proof::answer_challenge(fd, secret ? *secret : proof::current_site_secret(), there, timeout_ms);
}

// Sends an opening, waits for the challenge and answers it with `secret` whatever the daemon proved;
// false when no challenge came.
inline bool answer_blindly(int fd, std::string_view protocol, const std::string& secret) {
    proof::Destination there;
    if (!proof::connected_destination(fd, *current_site(), protocol, &there)) return false;
    const std::string header("RWDP\x02", 5), nonce(proof::kNonceBytes, 'n');
    const std::string opening = header + nonce;
    if (::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(opening.size())) return false;
    char challenge[proof::kChallengeBytes];
    if (::recv(fd, challenge, sizeof challenge, MSG_WAITALL) != static_cast<ssize_t>(sizeof challenge)) return false;
    const std::string answer =
        header + proof::peer_proof(secret, there, nonce, std::string(challenge + proof::kHeaderBytes, proof::kNonceBytes));
    return ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
}

}  // namespace rwd::site::testing
