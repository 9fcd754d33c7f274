// The service manager's limits as attacks, on a manager run in this process on a driven clock: floods
// of connections that never prove the site's secret, held to the pool of unproven ones while proven
// clients are served, connections that never finish
// their first message or stop half-way through a later one, each closed at its time limit; the local
// socket's reserve stays free through it all.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "manager.h"
#include "scm_common.h"
#include "site/proof.h"
#include "site/testing/temp_site.h"
#include "wire.h"

namespace {

namespace fs = std::filesystem;
using rwd::services::Limits;
using rwd::services::Manager;
using rwd::site::Kind;
using rwd::site::testing::TempSite;
namespace wire = rwd::services::wire;

// Waits (real time, bounded) until `done` holds.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// What a new connection gets for its opening of the site's proof: the challenge, or the end.
enum class First { Challenge, Closed, Nothing };
First first_of(int fd) {
    const std::string opening = std::string("RWDP\x02", 5) + std::string(32, '\0');
    if (::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(opening.size()))
        return First::Closed;
    unsigned char buf[rwd::site::proof::kChallengeBytes];
    size_t have = 0;
    while (have < sizeof buf) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) return First::Nothing;
        const ssize_t n = ::recv(fd, buf + have, sizeof buf - have, 0);
        if (n <= 0) return First::Closed;
        have += static_cast<size_t>(n);
    }
    return First::Challenge;
}

bool closed_by_manager(int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1) return false;
        char b[256];
        if (::recv(fd, b, sizeof b, 0) <= 0) return true;
    }
}

class ManagerLimits : public ::testing::Test {
protected:
    ManagerLimits() : site_({{"NT1", Kind::WinNT}}), m_(site_.machine("NT1")) {}
    ~ManagerLimits() override {
        if (runner_.joinable()) {
            const char b = 1;
            (void)!::write(stop_[1], &b, 1);
            runner_.join();
        }
        manager_.reset();
        for (int fd : {unix_fd_, tcp_fd_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }

    void start(Limits limits) {
        clock_ = std::make_unique<rwd::base::ManualClock>(1000);  // before the manager's threads
        fs::create_directories(m_.run());
        unix_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un ua{};
        ua.sun_family = AF_UNIX;
        const std::string path = rwd::services::scm_socket(m_).string();
        std::strncpy(ua.sun_path, path.c_str(), sizeof ua.sun_path - 1);
        ASSERT_EQ(::bind(unix_fd_, reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
        ASSERT_EQ(::listen(unix_fd_, 64), 0);
        tcp_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in ta{};
        ta.sin_family = AF_INET;
        ::inet_pton(AF_INET, m_.address.c_str(), &ta.sin_addr);
        ASSERT_EQ(::bind(tcp_fd_, reinterpret_cast<sockaddr*>(&ta), sizeof ta), 0);
        ASSERT_EQ(::listen(tcp_fd_, 512), 0);
        socklen_t len = sizeof ta;
        ::getsockname(tcp_fd_, reinterpret_cast<sockaddr*>(&ta), &len);
        port_ = ntohs(ta.sin_port);
        ASSERT_EQ(::pipe(stop_), 0);
        manager_ = std::make_unique<Manager>(m_, rwd::site::proof::current_site_secret(), limits);
        runner_ = std::thread([this] { manager_->run(unix_fd_, tcp_fd_, stop_[0]); });
    }

    // A TCP connection from `source` (an address of the site's /24), not yet past the challenge.
    int dial(const std::string& source) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &s.sin_addr);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        ::inet_pton(AF_INET, m_.address.c_str(), &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    std::string address(int host) const { return site_.site().network() + "." + std::to_string(host); }
    std::string log() const {
        std::ifstream in(m_.log() / "rwdscm.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The manager's answer to an OpenSCManager hello on `fd`.
    static bool greeted(int fd) {
        std::string buffer;
        wire::Message r;
        return wire::send(fd, {"hello"}) && wire::receive(fd, buffer, r) && !r.empty() && r[0] == "0";
    }

    TempSite site_;
    rwd::site::Machine m_;
    std::unique_ptr<rwd::base::ManualClock> clock_;
    int unix_fd_ = -1, tcp_fd_ = -1, stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::unique_ptr<Manager> manager_;
    std::thread runner_;
};

TEST_F(ManagerLimits, FiveThousandUnprovenConnectionsHoldNoSlotAndAProvenClientIsServedThroughout) {
    Limits limits;
    limits.tcp_connections = 40;
    limits.peer_connections = 16;
    limits.local_connections = 4;
    limits.proof_connections = 32;
    limits.log_lines = 100000;  // every close in full
    start(limits);
    // A client of the site from a source of its own: proves the secret and is greeted.
    auto proven_client = [&](const std::string& source) {
        const int fd = dial(source);
        if (fd < 0) return -1;
        rwd::site::proof::Destination there;
        if (!rwd::site::proof::connected_destination(fd, site_.site(), rwd::site::proof::kScmProtocol, &there) ||
            !rwd::site::proof::answer_challenge(fd, rwd::site::proof::current_site_secret(), there, 10000)) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    // Five thousand connections from three sources open the proof and never answer. They wait in the
    // pool of unproven connections; once it is full, each new one of these sources is refused at once
    // (a source never pushes out its own, and none of the three has two more waiting than another).
    std::vector<int> waiting;
    int refused = 0;
    for (int i = 0; i < 5000; ++i) {
        const int fd = dial(address(10 + i % 3));
        ASSERT_GE(fd, 0) << i;
        const First f = first_of(fd);
        ASSERT_NE(f, First::Nothing) << i;
        if (f == First::Challenge) waiting.push_back(fd);
        else ++refused, ::close(fd);
        if (i == 2500) {
            // In the middle of the flood a client of the site from another address is served at
            // once: the oldest of the busiest source gives way to it.
            const int client = proven_client(address(20));
            ASSERT_GE(client, 0);
            EXPECT_TRUE(greeted(client));
            ::close(client);
        }
    }
    // 32 waiting, and the one that gave way to the client.
    EXPECT_EQ(waiting.size(), limits.proof_connections + 1);
    EXPECT_EQ(refused, 5000 - static_cast<int>(limits.proof_connections) - 1);
    EXPECT_NE(log().find("unproven connections are waiting"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return manager_->open_connections() == limits.proof_connections; }));  // refilled
    EXPECT_NE(log().find("unproven connections waited; it gave way to a newer one; connection closed"), std::string::npos);
    // The slots are all free: a source's full share of proven clients is served beside the pool, and
    // one more from that source is refused once it has proven itself.
    std::vector<int> clients;
    for (uint32_t i = 0; i < limits.peer_connections; ++i) {
        clients.push_back(proven_client(address(21)));
        ASSERT_GE(clients.back(), 0) << i;
        ASSERT_TRUE(greeted(clients.back())) << i;
    }
    const int one_more = proven_client(address(21));
    if (one_more >= 0) {
        EXPECT_TRUE(closed_by_manager(one_more));
        ::close(one_more);
    }
    EXPECT_TRUE(eventually([&] { return log().find("16 connections from " + address(21) + " are open") != std::string::npos; }));
    for (int fd : clients) ::close(fd);
    // The local socket's reserve is free for this user's programs.
    const int local = rwd::services::connect_local(rwd::services::scm_socket(m_).string(), 10000);
    ASSERT_GE(local, 0);
    EXPECT_TRUE(greeted(local));
    ::close(local);
    // None of the flood answered the challenge: the rest go at the proof's limit, on the driven clock.
    ASSERT_TRUE(eventually([&] {
        const size_t timed = manager_->timed_connections();
        return timed > 0 && timed == manager_->open_connections();
    }));
    clock_->advance(uint64_t{limits.proof_seconds} * 1000);
    for (int fd : waiting) {
        EXPECT_TRUE(closed_by_manager(fd));
        ::close(fd);
    }
    EXPECT_TRUE(eventually([&] { return manager_->open_connections() == 0; }));
    EXPECT_NE(log().find("no answer to the site's challenge within 5 s; connection closed"), std::string::npos);
}

TEST_F(ManagerLimits, HalfSentMessagesEndAtTheirTimeLimits) {
    start(Limits{});
    const std::string secret = rwd::site::proof::current_site_secret();
    const std::string hello = wire::encode({"hello"});
    // A first message begun and never finished; a greeted client that stops half-way through its
    // next message; a greeted client that stays quiet (it holds a handle: it may, for good).
    const int first = dial(address(10)), later = dial(address(10)), quiet = dial(address(10));
    for (int fd : {first, later, quiet}) {
        rwd::site::proof::Destination there;
        ASSERT_TRUE(rwd::site::proof::connected_destination(fd, site_.site(), rwd::site::proof::kScmProtocol, &there));
        ASSERT_TRUE(rwd::site::proof::answer_challenge(fd, secret, there, 10000));
    }
    ASSERT_EQ(::send(first, hello.data(), 3, MSG_NOSIGNAL), 3);
    ASSERT_TRUE(greeted(later));
    ASSERT_TRUE(greeted(quiet));
    ASSERT_EQ(::send(later, hello.data(), hello.size() - 1, MSG_NOSIGNAL), static_cast<ssize_t>(hello.size() - 1));
    ASSERT_TRUE(eventually([&] { return manager_->timed_connections() == 2; }));  // first's hello, later's message
    clock_->advance(30 * 1000);
    EXPECT_TRUE(closed_by_manager(first));
    EXPECT_TRUE(closed_by_manager(later));
    EXPECT_TRUE(eventually([&] { return manager_->open_connections() == 1; }));
    clock_->advance(3600 * 1000);
    EXPECT_TRUE(greeted(quiet));  // still served
    const std::string text = log();
    EXPECT_NE(text.find("no first message within 30 s; connection closed"), std::string::npos) << text;
    EXPECT_NE(text.find("a message not completed within 30 s; connection closed"), std::string::npos) << text;
    for (int fd : {first, later, quiet}) ::close(fd);
}

}  // namespace

namespace {

// Messages begun over 64 KiB share one budget: a connection whose begun message does not fit is closed
// with its line, the others and the small calls go on, and what a connection held is given back when
// it goes.
TEST_F(ManagerLimits, PartialMessagesShareOneBudget) {
    Limits limits;
    limits.frame_budget = 2u << 20;
    start(limits);
    const std::string secret = rwd::site::proof::current_site_secret();
    auto proven = [&](int host) {
        const int fd = dial(address(host));
        rwd::site::proof::Destination there;
        EXPECT_TRUE(rwd::site::proof::connected_destination(fd, site_.site(), rwd::site::proof::kScmProtocol, &there));
        EXPECT_TRUE(rwd::site::proof::answer_challenge(fd, secret, there, 10000));
        EXPECT_TRUE(greeted(fd));
        return fd;
    };
    // Six clients each begin a message whose one field is nearly 1 MiB long and send 900 KiB of it.
    std::vector<int> big;
    std::string begun;
    const uint32_t fields = 1, length = (1u << 20) - 64;  // within the largest message
    for (uint32_t v : {fields, length})
        for (int i = 0; i < 4; ++i) begun += static_cast<char>(v >> (8 * i));
    begun.resize(begun.size() + 900 * 1024, 'x');
    for (int i = 0; i < 6; ++i) {
        big.push_back(proven(10 + i));
        (void)!::send(big.back(), begun.data(), begun.size(), MSG_NOSIGNAL);  // a closed one refuses the rest
    }
    ASSERT_TRUE(eventually([&] { return log().find("is over the budget of partial messages; connection closed") != std::string::npos; }))
        << log();
    EXPECT_LE(manager_->partial_bytes(), limits.frame_budget);
    EXPECT_GT(manager_->partial_bytes(), 0u);
    // A small call of another client is served meanwhile.
    const int small = proven(30);
    EXPECT_TRUE(greeted(small));
    for (int fd : big) ::close(fd);
    ::close(small);
    EXPECT_TRUE(eventually([&] { return manager_->partial_bytes() == 0; }));
}

}  // namespace
