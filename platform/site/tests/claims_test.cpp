// Loopback network claims: stale claims are taken over, live ones never, and claimers racing for a
// handful of networks (threads or processes) each end up with their own.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "../src/site_internal.h"
#include "test_util.h"

namespace rwd::site {
namespace {

using test::read_file;
using test::ScratchDir;
using test::write_file;
namespace fs = std::filesystem;

// A claimer that tries networks first, first+1, ... (by index), wrapping inside `count`.
std::function<uint64_t()> cycling_pick(uint64_t first, uint64_t count) {
    // The counter lives behind a shared_ptr, so copies of the returned std::function continue one
    // sequence. With first 5 and count 10 it yields 5, 6, 7, 8, 9, 0, 1 and so on.
    auto next = std::make_shared<uint64_t>(0);
    return [=] { return (first + (*next)++) % count; };
}

// publish() as Site::create does it: the site's settings, naming the network.
std::function<void(const std::string&)> publisher(const fs::path& site_dir) {
    // The path is captured by value because callers pass temporaries that are gone before the
    // returned function runs.
    return [site_dir](const std::string& network) {
        fs::create_directories(site_dir);
        write_file(site_dir / "site.conf", "network = " + network + "\ndmi_port = 20000\nlocal =\n");
    };
}

// Each case plants one claim on 127.1.1 while 127.1.0 is live. The claimer tries indexes 0, 1, 2
// in turn, so it ends on 127.1.1 when the planted claim is stale and on 127.1.2 when it is live.
TEST(Claims, StaleClaimsAreTakenOverAndLiveOnesKept) {
    struct Case {
        const char* what;
        std::function<std::string(const fs::path& scratch)> claim_content;  // of the claim on 127.1.1
        std::string expected;
    } cases[] = {
        {"site folder gone", [](const fs::path& s) { return (s / "gone").string() + "\n"; }, "127.1.1"},
        {"folder now holds another site",
         [](const fs::path& s) {
             // The folder does hold a site.conf, but it names 127.9.9, so it does not back a claim
             // on 127.1.1.
             publisher(s / "remade")("127.9.9");
             return (s / "remade").string() + "\n";
         },
         "127.1.1"},
        {"folder without site.conf",
         [](const fs::path& s) {
             fs::create_directories(s / "empty");
             return (s / "empty").string() + "\n";
         },
         "127.1.1"},
        {"empty claim", [](const fs::path&) { return std::string(); }, "127.1.1"},
        {"relative path", [](const fs::path&) { return std::string("some/site\n"); }, "127.1.1"},
        {"live site", [](const fs::path& s) {
             publisher(s / "other")("127.1.1");
             return (s / "other").string() + "\n";
         }, "127.1.2"},
        {"live site written by hand",
         [](const fs::path& s) {
             fs::create_directories(s / "hand");
             // No dmi_port, a comment line, odd blanks and CRLF line ends: the network line alone
             // has to keep the claim live.
             write_file(s / "hand" / "site.conf", "# mine\r\n  network=127.1.1 \r\nlocal = X\r\n");
             return (s / "hand").string() + "\n";
         },
         "127.1.2"},
        {"live site with damaged settings",
         [](const fs::path& s) {
             fs::create_directories(s / "damaged");
             // The port is not a number, yet the network is still named, so a settings file with
             // an error elsewhere must not cost the site its claim.
             write_file(s / "damaged" / "site.conf", "network = 127.1.1\ndmi_port = many\n");
             return (s / "damaged").string() + "\n";
         },
         "127.1.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case keeps claims from one case out of the next.
        ScratchDir scratch;
        const fs::path claims = scratch.path() / "claims";
        // 127.1.0 (index 0) is held by a live site throughout.
        detail::claim_network(claims, scratch.path() / "live", cycling_pick(0, 1), 1, publisher(scratch.path() / "live"));
        const std::string content = c.claim_content(scratch.path());
        write_file(claims / "127.1.1", content);
        // The expected network doubles as the expected verdict: 127.1.1 can only be won when its
        // claim is stale.
        EXPECT_EQ(detail::claim_is_stale(claims, "127.1.1"), c.expected == "127.1.1");

        const fs::path mine = scratch.path() / "mine";
        EXPECT_EQ(detail::claim_network(claims, mine, cycling_pick(0, 10), 10, publisher(mine)), c.expected);
        // A claim file holds the path of the claiming site's folder and a newline.
        EXPECT_EQ(read_file(claims / c.expected), mine.string() + "\n");
        EXPECT_EQ(read_file(claims / "127.1.0"), (scratch.path() / "live").string() + "\n");
        if (c.expected != "127.1.1") {
            // A live claim that was passed over must be unchanged, byte for byte.
            EXPECT_EQ(read_file(claims / "127.1.1"), content);
        }
    }
}

TEST(Claims, FailedPublishWithdrawsTheClaimAndReleaseOnlyDropsOwnClaims) {
    ScratchDir scratch;
    const fs::path claims = scratch.path() / "claims";
    EXPECT_THROW(detail::claim_network(claims, scratch.path() / "a", cycling_pick(5, 10), 1,
                                       [](const std::string&) { throw SiteError("disk full"); }),
                 SiteError);
    // cycling_pick(5, 10) offers index 5 first, and with one attempt that is the only network
    // touched.
    EXPECT_FALSE(fs::exists(claims / detail::network_from_index(5)));
    EXPECT_EQ(fs::status(claims).permissions() & fs::perms::sticky_bit, fs::perms::sticky_bit);

    // A new picker starts at index 5 again. With a single attempt this succeeds only if the failed
    // claim no longer blocks 127.1.5.
    const std::string net = detail::claim_network(claims, scratch.path() / "a", cycling_pick(5, 10), 1,
                                                  publisher(scratch.path() / "a"));
    EXPECT_EQ(net, "127.1.5");
    // The claim names folder a, so a release on behalf of b has to leave it in place.
    detail::release_network(claims, net, scratch.path() / "b");
    EXPECT_TRUE(fs::exists(claims / net));
    detail::release_network(claims, net, scratch.path() / "a");
    EXPECT_FALSE(fs::exists(claims / net));

    // Every candidate taken: a clear error after the given number of tries.
    const auto always_7 = [] { return uint64_t{7}; };
    // Index 7 is taken here by a live site, so the three attempts below all meet the same claim
    // and run out.
    const std::string only = detail::claim_network(claims, scratch.path() / "c", always_7, 1, publisher(scratch.path() / "c"));
    try {
        detail::claim_network(claims, scratch.path() / "d", always_7, 3, publisher(scratch.path() / "d"));
        ADD_FAILURE() << "claimed " << only << " twice";
    } catch (const SiteError& e) {
        EXPECT_NE(std::string(e.what()).find("no free loopback network found in 3 tries"), std::string::npos) << e.what();
    }
}

// Claimers, networks and attempts per claimer are the same number, so there is no spare network.
// Each claimer can still succeed, since the other five hold at most five of the six it tries.
constexpr int kClaimers = 6;

// Every claimer walks the same six networks in the same order, so they collide on every step.
// Publishing dawdles a little, which leaves a claim without its site.conf for a while: a claimer that
// looked at claims outside the lock would take such a claim for stale.
std::string claim_for(const fs::path& claims, const fs::path& scratch, int i) {
    // The folder does not exist yet; publish creates it, so until then the claim points at
    // nothing.
    const fs::path site = scratch / ("site" + std::to_string(i));
    const auto publish = publisher(site);
    return detail::claim_network(claims, site, cycling_pick(0, kClaimers), kClaimers,
                                 [&](const std::string& network) {
                                     for (int k = 0; k < 200; ++k) std::this_thread::yield();
                                     publish(network);
                                 });
}

// The rounds repeat because the interleaving of the threads differs from run to run; each round
// starts with an empty claims folder.
TEST(Claims, RacingThreadsNeverShareANetwork) {
    for (int round = 0; round < 20; ++round) {
        ScratchDir scratch;
        const fs::path claims = scratch.path() / "claims";
        std::vector<std::string> got(kClaimers);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kClaimers; ++i)
            threads.emplace_back([&, i] {
                // Each thread counts itself in and then spins until all six have, so that none
                // finishes its claim before the last one has started.
                ++ready;
                while (ready.load() < kClaimers) std::this_thread::yield();
                // The vector has its full size beforehand and each thread writes only its own
                // element, so no lock is needed; the joins make the results visible to the checks.
                got[i] = claim_for(claims, scratch.path(), i);
            });
        for (auto& t : threads) t.join();
        // A set drops duplicates, so six entries mean six different networks.
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), size_t{kClaimers});
        for (int i = 0; i < kClaimers; ++i)
            EXPECT_EQ(read_file(claims / got[i]), (scratch.path() / ("site" + std::to_string(i))).string() + "\n");
    }
}

TEST(Claims, RacingProcessesNeverShareANetwork) {
    ScratchDir scratch;
    const fs::path claims = scratch.path() / "claims";
    // The pipe serves as a starting gate. A read on it returns end of file only when every write
    // end is closed, so each child closes its inherited copy before it reads; otherwise that copy
    // would keep the child waiting forever.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kClaimers; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)::read(gate[0], &c, 1);  // all start together when the parent closes the gate
            // A child must leave through _exit on every path. Returning or throwing would carry it
            // on into the parent's remaining test code and the destructors of its copied objects.
            try {
                const std::string net = claim_for(claims, scratch.path(), i);
                // Memory written after fork stays in the child, so the result goes back to the
                // parent through a file.
                write_file(scratch.path() / ("got" + std::to_string(i)), net);
                ::_exit(0);
            } catch (...) {
                ::_exit(1);
            }
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A failed child is recorded without leaving the loop, so the remaining children are still
        // waited for.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> networks;
    for (int i = 0; i < kClaimers; ++i) {
        const std::string net = read_file(scratch.path() / ("got" + std::to_string(i)));
        networks.insert(net);
        // The claimers have exited by now, but a claim is a file and stays until it is released or
        // taken over as stale.
        EXPECT_EQ(read_file(claims / net), (scratch.path() / ("site" + std::to_string(i))).string() + "\n");
    }
    EXPECT_EQ(networks.size(), size_t{kClaimers});
}

}  // namespace
}  // namespace rwd::site
