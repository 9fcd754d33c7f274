// wvrepod's server in process behind its real sockets: the TCP port admits only peers that prove the
// site's secret, slots per peer with a reserve for the local socket, the hello's and a begun frame's
// time limits, one budget for partial frames, and the refusals and closes of a flood collapsed in the
// log. Its clock is a ManualClock the test drives: every time limit passes by advance().
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "attack_helpers.h"
#include "base/clock.h"
#include "site/proof.h"
#include "site/testing/temp_site.h"
#include "worldview/client.h"
#include "worldview/server.h"
#include "worldview/wire.h"

namespace {

namespace wv = rwd::worldview;
using namespace attack;
using rwd::site::Kind;

class RepoLimits : public ::testing::Test {
protected:
    // The clock first: the server's threads wait on it from their start.
    rwd::base::ManualClock clock_{1000};
    rwd::site::testing::TempSite site_{{"WVREPO", Kind::WinNT}, {"NT1", Kind::WinNT}, {"NT2", Kind::WinNT}};
    std::unique_ptr<wv::Server> server_;
    std::thread runner_;
    int stop_[2] = {-1, -1};
    rwd::site::Machine m_ = site_.machine("WVREPO");
    uint16_t port_ = wv::repository_port(site_.site());

    void start(const std::string& limits, bool test_switches = false) {
        wv::Server::Config config;
        config.machine = m_;
        config.limits = wv::server_limits_from(limits);
        config.port = port_;
        config.secret = rwd::site::proof::site_secret(site_.dir());
        config.test_switches = test_switches;
        std::string error;
        server_ = wv::Server::start(config, &error);
        ASSERT_TRUE(server_) << error;
        ASSERT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        runner_ = std::thread([this] { server_->run(stop_[0]); });
    }
    ~RepoLimits() override {
        if (runner_.joinable()) {
            const char b = 1;
            [[maybe_unused]] ssize_t n = ::write(stop_[1], &b, 1);
            runner_.join();
        }
        server_.reset();
        for (int fd : stop_)
            if (fd >= 0) ::close(fd);
    }
    std::string address_of(const std::string& name) { return site_.machine(name).address; }
    int dial(const std::string& source, bool proved = true) {
        return dial_from(source, m_.address, port_, proved, rwd::site::proof::kRepositoryProtocol);
    }
    static std::vector<uint8_t> hello_frame(uint32_t id = 1) {
        wv::wire::Message m;
        m.id = id;
        m.op = wv::wire::Op::Hello;
        m.text = "test";
        const std::string f = wv::wire::encode(m);
        return {f.begin(), f.end()};
    }
    // Sends a hello and reads its whole reply (true when it came and answered 0).
    static bool greet(int fd) {
        if (!send_all(fd, hello_frame())) return false;
        std::string body;
        wv::wire::Message reply;
        return wv::wire::read_frame(fd, &body, 10000) && wv::wire::decode(body, &reply) && reply.answer == 0;
    }
    // A frame header announcing `length` bytes, and none of them.
    static std::vector<uint8_t> header_of(uint32_t length) {
        return {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    }
    std::string log_text() {
        std::ifstream in(m_.log() / "wvrepod.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits (real time, bounded) until the server's threads have caught up with what the test did.
    template <class Pred>
    static bool eventually(Pred pred) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }
    bool log_shows(const std::string& text) {
        return eventually([&] { return log_text().find(text) != std::string::npos; });
    }
};

// Another machine reaches the repository over TCP with the site's proof; a peer without it, with a
// wrong secret, or speaking the protocol at once is closed with its line; the test switches are the
// local socket's only; the port is the machine's own address, never the wildcard.
TEST_F(RepoLimits, TcpPeersProveTheSiteSecret) {
    start("", true);
    site_.use_machine("NT1");
    std::shared_ptr<wv::Client> c;
    ASSERT_EQ(wv::Client::connect("\\\\wvrepo", "test", &c), 0);
    EXPECT_EQ(c->repository(), "WVREPO");
    wv::wire::Message rq, rp;
    rq.op = wv::wire::Op::Classes;
    ASSERT_EQ(c->call(rq, &rp), 0);
    EXPECT_EQ(rp.answer, 0);
    rq.op = wv::wire::Op::Fault;
    rq.text = "reset";
    ASSERT_EQ(c->call(rq, &rp), 0);
    EXPECT_EQ(rp.answer, 13);
    EXPECT_EQ(rp.text, "the test switches are taken over the local socket only");

    const std::string from = address_of("NT1");
    const int speaks_at_once = dial(from, false);
    ASSERT_GE(speaks_at_once, 0);
    ASSERT_TRUE(send_all(speaks_at_once, hello_frame()));
    EXPECT_TRUE(closed_by_daemon(speaks_at_once));
    const int wrong = dial(from, false);
    const std::string other_secret(32, 'x');
    ASSERT_TRUE(rwd::site::testing::answer_blindly(wrong, rwd::site::proof::kRepositoryProtocol, other_secret));
    EXPECT_TRUE(closed_by_daemon(wrong));
    EXPECT_TRUE(log_shows(": answered the site's challenge with something else; connection closed")) << log_text();
    EXPECT_TRUE(log_shows(": does not know the site's secret; connection closed")) << log_text();
    ::close(speaks_at_once);
    ::close(wrong);
    // Nothing listens on the wildcard or another machine's address at the repository's port.
    EXPECT_LT(dial_from(from, address_of("NT2"), port_, false), 0);
}

// The per-peer share, the TCP limit and the local socket's reserve; the refusals of a flood are one
// line in full and one summary at the interval's end.
TEST_F(RepoLimits, SlotsPerPeerAndTheLocalReserve) {
    start("connections=6 peer_connections=4 local_connections=2 log_interval_seconds=10 log_lines=1");
    const std::string attacker = address_of("NT1");
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) held.push_back(dial(attacker));
    ASSERT_TRUE(eventually([&] { return server_->open_connections() == 4; }));
    for (int i = 0; i < 3; ++i) {
        // Proven, then refused a slot and closed.
        const int fd = dial(attacker);
        EXPECT_TRUE(fd < 0 || closed_by_daemon(fd));
        if (fd >= 0) ::close(fd);
    }
    // Another machine still has its slots, up to the TCP limit.
    site_.use_machine("NT2");
    std::shared_ptr<wv::Client> a, b, refused;
    EXPECT_EQ(wv::Client::connect("WVREPO", "test", &a), 0);
    EXPECT_EQ(wv::Client::connect("WVREPO", "test", &b), 0);
    EXPECT_EQ(wv::Client::connect("WVREPO", "test", &refused), 11);
    // The local socket keeps its own slots.
    site_.use_machine("WVREPO");
    std::shared_ptr<wv::Client> l1, l2, l3;
    EXPECT_EQ(wv::Client::connect("WVREPO", "test", &l1), 0);
    EXPECT_EQ(wv::Client::connect("WVREPO", "test", &l2), 0);
    EXPECT_EQ(wv::Client::connect("WVREPO", "test", &l3), 11);
    EXPECT_TRUE(log_shows(": refused, 4 connections from " + attacker + " are open")) << log_text();
    clock_.advance(10000);
    // 3 from the attacker, 1 from NT2 and 1 local: the first in full, the other 4 as one line.
    EXPECT_TRUE(log_shows("refused 4 more connections in the last 10 s")) << log_text();
    // A slot given back is free again.
    ::close(held[0]);
    ASSERT_TRUE(eventually([&] { return server_->open_connections() == 7; }));
    const int again = dial(attacker);
    EXPECT_GE(again, 0);
    EXPECT_TRUE(again >= 0 && greet(again));
    for (int fd : held)
        if (fd != held[0] && fd >= 0) ::close(fd);
    if (again >= 0) ::close(again);
}

// Another user with no secret opens 700 silent connections from ten addresses of the site (once they
// held 512 of the daemon's slots, and a client of the site got none of its calls): they wait in the
// pool of unproven connections, and a client of the site from another machine is served every time.
TEST_F(RepoLimits, UnprovenConnectionsHoldNoSlot) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    start("");
    std::vector<std::string> sources;
    for (int i = 0; i < 10; ++i) sources.push_back(site_.site().network() + "." + std::to_string(100 + i));
    SilentFlood flood = flood_start(sources, m_.address, port_, 700);
    ASSERT_GT(flood.pid, 0);
    site_.use_machine("NT2");
    int served = 0;
    for (int i = 0; i < 40; ++i) {
        std::shared_ptr<wv::Client> c;
        wv::wire::Message rq, rp;
        rq.op = wv::wire::Op::Classes;
        if (wv::Client::connect("WVREPO", "test", &c) == 0 && c->call(rq, &rp) == 0 && rp.answer == 0) ++served;
    }
    EXPECT_EQ(served, 40);
    site_.use_machine("WVREPO");
    EXPECT_TRUE(flood_end(flood));
    EXPECT_TRUE(log_shows("unproven connections waited; it gave way to a newer one; connection closed")) << log_text();
}

// The proof has proof_seconds and holds no slot; the hello then has hello_seconds; a begun frame has
// frame_seconds; a greeted connection may then stay quiet for good.
TEST_F(RepoLimits, TimeLimitsCloseSilentAndPartialButNotGreeted) {
    start("proof_seconds=30 hello_seconds=30 frame_seconds=20 log_interval_seconds=5 log_lines=3");
    const std::string from = address_of("NT1");
    const int unproved = dial(from, false);
    const int silent = dial(from);
    const int greeted = dial(from);
    const int partial = dial(from);
    ASSERT_TRUE(unproved >= 0 && silent >= 0 && greeted >= 0 && partial >= 0);
    ASSERT_TRUE(greet(greeted));
    ASSERT_TRUE(greet(partial));
    ASSERT_TRUE(eventually([&] { return server_->open_connections() == 3; }));  // the unproven one has no slot
    // A frame begun after the hello: 100 KiB announced, 10 bytes sent (its reservation shows it came).
    auto head = header_of(100 * 1024);
    head.resize(head.size() + 10, 0);
    ASSERT_TRUE(send_all(partial, head));
    ASSERT_TRUE(eventually([&] { return server_->partial_bytes() == 100 * 1024; }));

    clock_.advance(20000);  // the partial frame's limit
    EXPECT_TRUE(closed_by_daemon(partial));
    clock_.advance(10000);  // the hello's limit
    EXPECT_TRUE(closed_by_daemon(silent));
    EXPECT_TRUE(closed_by_daemon(unproved));
    ASSERT_TRUE(eventually([&] { return server_->open_connections() == 1; }));
    for (int i = 0; i < 20; ++i) clock_.advance(30000);
    EXPECT_TRUE(greet(greeted));  // a second hello on a greeted connection is answered as well

    EXPECT_TRUE(log_shows(": a frame not completed within 20 s; connection closed")) << log_text();
    EXPECT_TRUE(log_shows(": no hello within 30 s; connection closed")) << log_text();
    EXPECT_TRUE(log_shows(": no answer to the site's challenge within 30 s; connection closed")) << log_text();
    for (int fd : {unproved, silent, greeted, partial}) ::close(fd);
}

// Bodies of partial frames share one budget: one that does not fit closes its connection, and what a
// connection held is given back when it goes. Small bodies are not counted.
TEST_F(RepoLimits, PartialFramesShareOneBudget) {
    start("frame_budget_mib=1");
    const std::string from = address_of("NT1");
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
        fds.push_back(dial(from));
        ASSERT_TRUE(greet(fds.back()));
        ASSERT_TRUE(send_all(fds.back(), header_of(400 * 1024)));
        if (i < 2) { ASSERT_TRUE(eventually([&] { return server_->partial_bytes() == uint64_t(i + 1) * 400 * 1024; })); }
    }
    EXPECT_TRUE(closed_by_daemon(fds[2]));
    EXPECT_EQ(server_->partial_bytes(), 800u * 1024);
    const int small = dial(from);
    ASSERT_TRUE(greet(small));
    ASSERT_TRUE(send_all(small, header_of(1000)));
    ::close(fds[0]);
    ASSERT_TRUE(eventually([&] { return server_->partial_bytes() == 400 * 1024; }));
    EXPECT_TRUE(log_shows(": a body of 409600 bytes is over the budget of partial frames; connection closed")) << log_text();
    for (int fd : {fds[1], fds[2], small}) ::close(fd);
}

// A cursor's close whose next request came in with it has its answer sent with that request's reply;
// every answer comes, in order, and a close is never held for a frame not yet whole.
TEST_F(RepoLimits, AClosesAnswerLeavesWithTheNextReplyInOrder) {
    start("");
    const int fd = dial(address_of("NT1"));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(greet(fd));
    auto frame = [](uint32_t id, wv::wire::Op op) {
        wv::wire::Message m;
        m.id = id;
        m.op = op;
        m.cursor = 99;  // no such cursor: its close answers 4
        return wv::wire::encode(m);
    };
    auto answered = [&](std::vector<uint32_t> ids) {
        std::vector<uint32_t> got;
        std::string body;
        wv::wire::Message reply;
        while (got.size() < ids.size() && wv::wire::read_frame(fd, &body, 10000) && wv::wire::decode(body, &reply))
            got.push_back(reply.id);
        return got == ids;
    };
    using wv::wire::Op;
    struct Case {
        const char* what;
        std::string bytes;          // written at once
        std::string rest;           // written once the answers below have come
        std::vector<uint32_t> ids;  // the answers, in order, before the rest is written
        std::vector<uint32_t> then; // the answers after it
    };
    const std::string classes = frame(7, Op::Classes);
    const Case cases[] = {
        {"a close and a request", frame(2, Op::CloseCursor) + frame(3, Op::Classes), "", {2, 3}, {}},
        {"two closes", frame(4, Op::CloseCursor) + frame(5, Op::CloseCursor), "", {4, 5}, {}},
        {"a close and part of a request", frame(6, Op::CloseCursor) + classes.substr(0, 6), classes.substr(6), {6}, {7}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(send_all(fd, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()))) << c.what;
        EXPECT_TRUE(answered(c.ids)) << c.what;
        if (c.rest.empty()) continue;
        ASSERT_TRUE(send_all(fd, std::vector<uint8_t>(c.rest.begin(), c.rest.end()))) << c.what;
        EXPECT_TRUE(answered(c.then)) << c.what;
    }
    ::close(fd);
}

TEST(RepoSettings, LimitsFromTheMachineSetting) {
    const wv::ServerLimits l = wv::server_limits_from("Connections=9, peer_connections=3 frame_budget_mib=2 log_lines=7");
    EXPECT_EQ(l.connections, 9u);
    EXPECT_EQ(l.peer_connections, 3u);
    EXPECT_EQ(l.frame_budget, 2u << 20);
    EXPECT_EQ(l.log_lines, 7u);
    EXPECT_EQ(l.cursors, 64u);
    for (const char* bad : {"cursors", "cursors=0", "cursors=-1", "slots=3", "hello_seconds=86401", "frame_seconds=x"})
        EXPECT_THROW(wv::server_limits_from(bad), std::runtime_error) << bad;
}

}  // namespace
