// The site's secret and the challenge that opens a TCP connection to a daemon of the site, over a
// socket pair: the secret's file, the answer that proves it, and what is refused.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <set>
#include <thread>

#include "site/proof.h"
#include "site/site.h"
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

TEST(SiteProof, TheRightSecretPassesAndEverythingElseIsRefused) {
    const std::string secret(32, 's'), wrong(32, 'w');
    struct Case {
        const char* what;
        std::function<void(int)> peer;  // what the peer does with its end
        bool admitted;
        const char* why;
    } cases[] = {
        {"the site's secret", [&](int fd) { EXPECT_TRUE(proof::answer_challenge(fd, secret, 10000)); }, true, ""},
        {"another secret", [&](int fd) { EXPECT_TRUE(proof::answer_challenge(fd, wrong, 10000)); }, false,
         "does not know the site's secret"},
        // A peer that speaks its protocol at once is refused at its first byte, not after 37.
        {"a frame at once", [](int fd) { (void)!::write(fd, "\x05", 1); }, false,
         "answered the site's challenge with something else"},
        {"a replay of the challenge's header and garbage",
         [](int fd) { (void)!::write(fd, "RWDP\x02", 5); }, false, "answered the site's challenge with something else"},
        {"a peer that hangs up", [](int fd) { ::shutdown(fd, SHUT_WR); }, false, "no answer to the site's challenge"},
        {"an opening and then a frame",
         [](int fd) {
             const std::string opening = std::string("RWDP\x01", 5) + std::string(32, 'o');
             (void)!::write(fd, opening.data(), opening.size());
             char challenge[37];
             (void)!::read(fd, challenge, sizeof challenge);
             (void)!::write(fd, "\x05\x00", 2);
         },
         false, "answered the site's challenge with something else"},
    };
    for (const Case& c : cases) {
        Pair p;
        std::thread peer([&] { c.peer(p.peer); });
        std::string why;
        EXPECT_EQ(proof::challenge_peer(p.daemon, secret, &why, 10000), c.admitted) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        peer.join();
    }
    // A silent peer: refused when its time is up.
    Pair p;
    std::string why;
    EXPECT_FALSE(proof::challenge_peer(p.daemon, secret, &why, 50));
    EXPECT_EQ(why, "no answer to the site's challenge in time");
    // The challenge is fresh each time, and the secret never travels.
    unsigned char a[proof::kMessageBytes], b[proof::kMessageBytes];
    Pair q1, q2;
    std::thread t1([&] { proof::challenge_peer(q1.daemon, secret, nullptr, 10000); });
    std::thread t2([&] { proof::challenge_peer(q2.daemon, secret, nullptr, 10000); });
    const std::string opening = std::string("RWDP\x01", 5) + std::string(32, 'o');
    for (auto* q : {&q1, &q2}) ASSERT_EQ(::write(q->peer, opening.data(), opening.size()), 37);
    ASSERT_EQ(::read(q1.peer, a, sizeof a), static_cast<ssize_t>(sizeof a));
    ASSERT_EQ(::read(q2.peer, b, sizeof b), static_cast<ssize_t>(sizeof b));
    ::shutdown(q1.peer, SHUT_WR);
    ::shutdown(q2.peer, SHUT_WR);
    t1.join();
    t2.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 5), std::string("RWDP\x01", 5));
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a), std::string(reinterpret_cast<char*>(b), sizeof b));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a) + 5, 32).find(secret), std::string::npos);
}

}  // namespace
}  // namespace rwd::site
