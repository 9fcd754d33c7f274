// The site's secret and the challenge that opens a TCP connection to a daemon of the site, over a
// socket pair: the secret's file, the answer that proves it, and what is refused.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <set>
#include <thread>

#include "site/proof.h"
#include "site/site.h"
#include "site/testing/temp_site.h"
#include "test_util.h"

namespace rwd::site {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file;

struct Pair {
    int daemon = -1, peer = -1;
    Pair() {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        daemon = sv[0];
        peer = sv[1];
    }
    ~Pair() {
        ::close(daemon);
        if (peer >= 0) ::close(peer);
    }
};

TEST(SiteSecret, MadeOnceForASiteWithoutOneAndKeptPrivate) {
    ScratchDir scratch;
    const fs::path dir = scratch.path();
    // Several programs of an older site asking at once agree on one secret.
    std::vector<std::future<std::string>> askers;
    for (int i = 0; i < 8; ++i) askers.push_back(std::async(std::launch::async, [&] { return proof::site_secret(dir); }));
    std::set<std::string> seen;
    for (auto& a : askers) seen.insert(a.get());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.begin()->size(), proof::kSecretBytes);
    EXPECT_EQ(fs::status(proof::secret_file(dir)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "site.secret");  // no leftovers

    // A copy readable by others is tightened; a damaged one is refused with the file's name.
    ::chmod(proof::secret_file(dir).c_str(), 0644);
    EXPECT_EQ(proof::site_secret(dir), *seen.begin());
    EXPECT_EQ(fs::status(proof::secret_file(dir)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (const char* bad : {"short\n", "zz23456789012345678901234567890123456789012345678901234567890123\n"}) {
        write_file(proof::secret_file(dir), bad);
        try {
            proof::site_secret(dir);
            ADD_FAILURE() << bad;
        } catch (const SiteError& e) {
            EXPECT_NE(std::string(e.what()).find("site.secret is malformed"), std::string::npos) << e.what();
        }
    }
}

// The daemon every case below goes to, and the places a proof made for it must not serve.
const proof::Destination kHere{"SRV1", "127.9.9.11", 24567, proof::kDmiProtocol};

proof::Destination changed(std::function<void(proof::Destination&)> change) {
    proof::Destination d = kHere;
    change(d);
    return d;
}

std::string opening_of(char fill) { return std::string("RWDP\x02", 5) + std::string(32, fill); }

// A peer that opens, reads the challenge and answers what `answer` makes of the two nonces and the
// daemon's proof.
std::function<void(int)> answering(std::function<std::string(const std::string&, const std::string&, const std::string&)> answer) {
    return [answer](int fd) {
        const std::string opening = opening_of('o');
        (void)!::write(fd, opening.data(), opening.size());
        char challenge[proof::kChallengeBytes];
        ASSERT_EQ(::recv(fd, challenge, sizeof challenge, MSG_WAITALL), static_cast<ssize_t>(sizeof challenge));
        const std::string reply =
            std::string("RWDP\x02", 5) + answer(opening.substr(5), std::string(challenge + 5, 32), std::string(challenge + 37, 32));
        (void)!::write(fd, reply.data(), reply.size());
    };
}

TEST(SiteProof, TheRightSecretPassesAndEverythingElseIsRefused) {
    const std::string secret(32, 's'), wrong(32, 'w');
    struct Case {
        const char* what;
        std::function<void(int)> peer;  // what the peer does with its end
        bool admitted;
        const char* why;
    } cases[] = {
        {"the site's secret", [&](int fd) { EXPECT_TRUE(proof::answer_challenge(fd, secret, kHere, 10000)); }, true, ""},
        // A peer with another secret refuses the daemon's proof and answers nothing.
        {"another secret", [&](int fd) { EXPECT_FALSE(proof::answer_challenge(fd, wrong, kHere, 10000)); }, false,
         "no answer to the site's challenge"},
        // An answer made for another destination (what a relay passes on) proves nothing here.
        {"an answer made for another daemon",
         answering([&](const std::string& np, const std::string& nd, const std::string&) {
             return proof::peer_proof(secret, changed([](auto& d) { d.port = 24568; }), np, nd);
         }),
         false, "does not know the site's secret"},
        // The daemon's own proof sent back as the answer (a reflection) is refused.
        {"the daemon's proof reflected",
         answering([](const std::string&, const std::string&, const std::string& theirs) { return theirs; }), false,
         "does not know the site's secret"},
        // A peer that speaks its protocol at once is refused at its first byte, not after 37.
        {"a frame at once", [](int fd) { (void)!::write(fd, "\x05", 1); }, false,
         "answered the site's challenge with something else"},
        {"the earlier version's opening", [](int fd) { (void)!::write(fd, "RWDP\x01", 5); }, false,
         "answered the site's challenge with something else"},
        {"a peer that hangs up", [](int fd) { ::shutdown(fd, SHUT_WR); }, false, "no answer to the site's challenge"},
        {"an opening and then a frame",
         [](int fd) {
             const std::string opening = opening_of('o');
             (void)!::write(fd, opening.data(), opening.size());
             char challenge[proof::kChallengeBytes];
             (void)!::recv(fd, challenge, sizeof challenge, MSG_WAITALL);
             (void)!::write(fd, "\x05\x00", 2);
         },
         false, "answered the site's challenge with something else"},
    };
    for (const Case& c : cases) {
        Pair p;
        std::thread peer([&] {
            c.peer(p.peer);
            ::shutdown(p.peer, SHUT_WR);
        });
        std::string why;
        EXPECT_EQ(proof::challenge_peer(p.daemon, secret, kHere, &why, 10000), c.admitted) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        peer.join();
    }
    // A silent peer: refused when its time is up.
    Pair p;
    std::string why;
    EXPECT_FALSE(proof::challenge_peer(p.daemon, secret, kHere, &why, 50));
    EXPECT_EQ(why, "no answer to the site's challenge in time");
    // The challenge is fresh each time, and the secret never travels.
    unsigned char a[proof::kChallengeBytes], b[proof::kChallengeBytes];
    Pair q1, q2;
    std::thread t1([&] { proof::challenge_peer(q1.daemon, secret, kHere, nullptr, 10000); });
    std::thread t2([&] { proof::challenge_peer(q2.daemon, secret, kHere, nullptr, 10000); });
    const std::string opening = opening_of('o');
    for (auto* q : {&q1, &q2}) ASSERT_EQ(::write(q->peer, opening.data(), opening.size()), 37);
    ASSERT_EQ(::recv(q1.peer, a, sizeof a, MSG_WAITALL), static_cast<ssize_t>(sizeof a));
    ASSERT_EQ(::recv(q2.peer, b, sizeof b, MSG_WAITALL), static_cast<ssize_t>(sizeof b));
    ::shutdown(q1.peer, SHUT_WR);
    ::shutdown(q2.peer, SHUT_WR);
    t1.join();
    t2.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 5), std::string("RWDP\x02", 5));
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a), std::string(reinterpret_cast<char*>(b), sizeof b));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a) + 5, 64).find(secret), std::string::npos);
}

// A peer checks the daemon's proof before it answers: a listener that is not the site's daemon at the
// place the peer meant (a squatter without the secret, or a relay to the site's daemon elsewhere:
// another machine, address, port or protocol) gets no answer at all, and the peer says why.
TEST(SiteProof, APeerAnswersOnlyTheDaemonItMeant) {
    const std::string secret(32, 's');
    struct Case {
        const char* what;
        proof::Destination daemon;  // what the listener proves (with `daemon_secret`)
        std::string daemon_secret;
        bool answered;
    } cases[] = {
        {"the daemon meant", kHere, secret, true},
        {"a squatter without the secret", kHere, std::string(32, 'w'), false},
        {"a relay to another machine's daemon", changed([](auto& d) { d.machine = "NT1"; d.address = "127.9.9.12"; }),
         secret, false},
        {"a relay to the same machine's other port", changed([](auto& d) { d.port = 24568; }), secret, false},
        {"a relay to another protocol", changed([](auto& d) { d.protocol = proof::kScmProtocol; }), secret, false},
        {"a relay to another address", changed([](auto& d) { d.address = "127.9.9.13"; }), secret, false},
        {"the name in another case", changed([](auto& d) { d.machine = "srv1"; }), secret, true},
    };
    for (const Case& c : cases) {
        Pair p;
        std::string daemon_why;
        bool admitted = false;
        std::thread daemon([&] { admitted = proof::challenge_peer(p.daemon, c.daemon_secret, c.daemon, &daemon_why, 10000); });
        std::string why;
        const bool answered = proof::answer_challenge(p.peer, secret, kHere, 10000, &why);
        ::shutdown(p.peer, SHUT_WR);
        daemon.join();
        EXPECT_EQ(answered, c.answered) << c.what;
        EXPECT_EQ(admitted, c.answered) << c.what;
        if (!c.answered) {
            EXPECT_EQ(why, "127.9.9.11:24567 (SRV1) does not prove the site's secret; refused") << c.what;
            EXPECT_EQ(daemon_why, "no answer to the site's challenge") << c.what;  // nothing it could use
        }
    }
}

// A listener on `address` with the given backlog; `a` gets its address and port.
int listen_on(const std::string& address, int backlog, sockaddr_in* a) {
    const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a->sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    EXPECT_EQ(::bind(l, reinterpret_cast<sockaddr*>(a), sizeof *a), 0);
    EXPECT_EQ(::listen(l, backlog), 0);
    socklen_t len = sizeof *a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(a), &len);
    return l;
}

// A client's connect and proof end within its time-out whatever the daemon's port does: a backlog
// that is full (a daemon stopped, or flooded), a daemon that accepts and never speaks, nothing there.
TEST(SiteProof, AConnectEndsWithinItsTimeOut) {
    testing::TempSite temp({{"CONSOLE", Kind::WinNT}, {"SRV", Kind::WinNT}});
    const Site site = temp.site();
    const Machine srv = temp.machine("SRV");
    // A listener on SRV's address that never accepts; `backlog_full`: its one place taken.
    auto listener = [&](bool backlog_full, std::vector<int>& fds) -> uint16_t {
        sockaddr_in a{};
        fds.push_back(listen_on(srv.address, 0, &a));
        if (backlog_full) {
            const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            EXPECT_EQ(::connect(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            fds.push_back(taken);
        }
        return ntohs(a.sin_port);
    };
    const std::string where = srv.address + ":";
    struct Case {
        const char* what;
        std::function<uint16_t(std::vector<int>&)> port;
        std::string before, after;  // what the failure says around the place
    } cases[] = {
        {"a full backlog", [&](std::vector<int>& fds) { return listener(true, fds); }, "no connection to ",
         " (SRV) within 300 ms"},
        {"a daemon that never speaks", [&](std::vector<int>& fds) { return listener(false, fds); },
         "no proof of the site's secret from ", " (SRV) within 300 ms"},
        {"nothing there",
         [&](std::vector<int>& fds) {
             const uint16_t port = listener(false, fds);
             ::close(fds.back());
             fds.pop_back();
             return port;
         },
         "cannot connect to ", " (SRV): Connection refused"},
    };
    for (const Case& c : cases) {
        std::vector<int> fds;
        const uint16_t port = c.port(fds);
        std::string why;
        EXPECT_EQ(proof::connect_daemon(site, srv, port, proof::kDmiProtocol, 300, &why), -1) << c.what;
        const std::string place = where + std::to_string(port);
        EXPECT_EQ(why, c.before + place + c.after) << c.what;
        for (int fd : fds) ::close(fd);
    }
}

// A proven connection leaves from the address of the machine the process runs on, one after another
// (each closed connection waits out its TIME_WAIT on that address), and the daemon sees that address.
TEST(SiteProof, AConnectionLeavesFromTheMachinesAddress) {
    testing::TempSite temp({{"CONSOLE", Kind::WinNT}, {"SRV", Kind::WinNT}});
    temp.use_machine("CONSOLE");
    const Site site = temp.site();
    const Machine srv = temp.machine("SRV");
    const std::string secret = proof::site_secret(site.dir());
    sockaddr_in a{};
    const int l = listen_on(srv.address, 4, &a);
    const uint16_t port = ntohs(a.sin_port);
    for (int i = 0; i < 3; ++i) {
        std::string seen;
        std::thread daemon([&] {
            const int c = ::accept(l, nullptr, nullptr);
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ::getpeername(c, reinterpret_cast<sockaddr*>(&from), &n);
            char text[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            proof::Destination here;
            if (proof::accepted_destination(c, "SRV", proof::kDmiProtocol, &here) &&
                proof::challenge_peer(c, secret, here, nullptr, 10000))
                seen = text;
            ::close(c);
        });
        std::string why;
        const int fd = proof::connect_daemon(site, srv, port, proof::kDmiProtocol, 10000, &why);
        EXPECT_GE(fd, 0) << why;
        char byte;
        if (fd >= 0) (void)!::recv(fd, &byte, 1, 0);  // until the daemon's end closes
        daemon.join();
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(seen, temp.machine("CONSOLE").address) << "connection " << i;
    }
    ::close(l);
}

}  // namespace
}  // namespace rwd::site
