// A real dmispd under attack from one machine of its site: 600 connections held (silent, greeted,
// greeted and registered, mid-body) while legitimate clients from another machine and over the local
// socket are served; 30 connections holding 32 MiB partial bodies stay within the daemon's budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <fstream>

#include "attack_helpers.h"
#include "dmi/status.h"
#include "dmispd_helpers.h"

namespace {

using namespace attack;
using dmispd_test::slurp;
using dmispd_test::TwoMachines;
namespace dc = rwd::dmi::client;

// Resident memory of a process in KiB (VmRSS), or 0.
uint64_t rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            uint64_t v = 0;
            in >> v;
            return v;
        }
        std::getline(in, key);
    }
    return 0;
}

// How many of `fds` the daemon closes, waiting until `want` of them are closed (at most a minute of
// real time: a loaded daemon may pause longer between two closes than any short idle time).
size_t count_closed(const std::vector<int>& fds, size_t want) {
    std::vector<bool> closed(fds.size(), false);
    size_t n = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (n < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        std::vector<pollfd> p;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); ++i)
            if (!closed[i]) p.push_back({fds[i], POLLIN, 0}), which.push_back(i);
        if (p.empty() || left.count() <= 0 || ::poll(p.data(), p.size(), static_cast<int>(left.count())) <= 0) break;
        for (size_t k = 0; k < p.size(); ++k) {
            if (!p[k].revents) continue;
            uint8_t buf[4096];
            if (::recv(p[k].fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) closed[which[k]] = true, ++n;
        }
    }
    return n;
}

class Flood : public TwoMachines {
protected:
    // A legitimate client: DmiRegister and DmiGetVersion over `e`; the status of the first failure.
    static DmiErrorStatus legit(const dc::Endpoint& e, std::chrono::milliseconds* took) {
        const auto t0 = std::chrono::steady_clock::now();
        DmiErrorStatus st = 0;
        auto c = dc::open_connection(e, nullptr, &st);
        if (!c) return st;
        DmiHandle h = 0;
        if ((st = c->DmiRegister(&h))) return st;
        DmiString *level = nullptr, *desc = nullptr;
        DmiFileTypeList* types = nullptr;
        st = c->DmiGetVersion(h, &level, &desc, &types);
        rwd::dmi::Owned<DmiString> l(level), d(desc);
        rwd::dmi::Owned<DmiFileTypeList> t(types);
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        return st;
    }
    dc::Endpoint tcp_endpoint() {
        dc::Endpoint e;
        e.kind = dc::Endpoint::Kind::Tcp;
        e.address = machine("SERVER").address;
        e.port = site_.site().dmi_port();
        e.rpc = "dce";
        e.transport = "ncacn_ip_tcp";
        return e;
    }
};

TEST_F(Flood, HeldConnectionsLeaveOtherPeersAndTheLocalSocketServed) {
    start_ok("SERVER");
    const auto server = machine("SERVER");
    const uint16_t port = site_.site().dmi_port();
    const std::string attacker = machine("CONSOLE").address;
    std::vector<int> held;
    size_t refused = 0;
    for (int i = 0; i < 600; ++i) {
        const int fd = dial_from(attacker, server.address, port);
        if (fd < 0) {
            ++refused;
            continue;
        }
        held.push_back(fd);
        const int kind = i % 4;  // silent, greeted, registered, mid-body
        if (kind >= 1) send_all(fd, hello_frame());
        if (kind == 2) send_all(fd, register_frame());
        if (kind == 3) send_all(fd, header_of(1 << 20));
    }
    // Another machine of the site over TCP, and a program of SERVER over its local socket.
    site_.use_machine("SERVER");
    std::chrono::milliseconds took{0};
    EXPECT_EQ(legit(tcp_endpoint(), &took), 0u);
    // Served, not kept waiting for a slot: well within the call time-out of 10 s, with a loaded
    // machine's slack (how fast is the benchmark's to say).
    EXPECT_LT(took.count(), 5000);
    std::printf("TCP client from another machine served in %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_EQ(legit(dc::endpoint_for(site_.site(), server, "SERVER"), &took), 0u);
    EXPECT_LT(took.count(), 5000);
    std::printf("local client served in %lld ms\n", static_cast<long long>(took.count()));
    site_.use_machine("CONSOLE");
    // The attacker itself has only its share: past it, its connections are closed at once.
    const size_t want = 600u - 64u;
    EXPECT_GE(count_closed(held, want > refused ? want - refused : 0) + refused, want);
    for (int fd : held) ::close(fd);
}

// Another user with no secret opens 700 silent connections from ten addresses of the site (once they
// held 512 of the daemon's TCP slots, and a client of the site got none of its calls): they wait in the
// pool of unproven connections, and a client of the site from another machine is served every time.
TEST_F(Flood, UnprovenConnectionsHoldNoSlot) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    // The flood's connections wait for the whole test (however slowly a loaded machine makes them).
    set_setting("SERVER", "dmi_limits", "proof_seconds=600");
    start_ok("SERVER");
    const auto server = machine("SERVER");
    std::vector<std::string> sources;
    for (int i = 0; i < 10; ++i) sources.push_back(site_.site().network() + "." + std::to_string(100 + i));
    SilentFlood flood = flood_start(sources, server.address, site_.site().dmi_port(), 700);
    ASSERT_GT(flood.pid, 0);
    int served = 0;
    for (int i = 0; i < 39; ++i) {
        std::chrono::milliseconds took{0};
        if (legit(tcp_endpoint(), &took) == 0) ++served;
    }
    EXPECT_EQ(served, 39);
    EXPECT_TRUE(flood_end(flood));
    const std::string log = slurp(server.log() / "dmispd.log");
    EXPECT_NE(log.find("unproven connections waited; it gave way to a newer one"), std::string::npos) << log;
}

// A provider stopped with its backlog full (200 connects it never takes) holds dmictl only for the
// call's time-out, not for the kernel's minutes of retries: one line names the machine and the wait.
TEST_F(Flood, AStoppedProviderHoldsDmictlOnlyForItsTimeOut) {
    start_ok("SERVER");
    const auto server = machine("SERVER");
    const pid_t pid = dmispd_test::pid_of(server);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    std::vector<int> queued;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(site_.site().dmi_port());
    ::inet_pton(AF_INET, server.address.c_str(), &a.sin_addr);
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        (void)!::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);  // queued, or its handshake dropped
        queued.push_back(fd);
    }
    ::setenv("RWD_DMI_CALL_TIMEOUT_MS", "2000", 1);
    const dmispd_test::ToolRun r = dmictl({"-m", "SERVER", "version"});
    ::unsetenv("RWD_DMI_CALL_TIMEOUT_MS");
    ::kill(pid, SIGCONT);
    for (int fd : queued) ::close(fd);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("cannot reach the DMI provider of SERVER"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(server.address + ":" + std::to_string(site_.site().dmi_port()) + " (SERVER) within 2000 ms"),
              std::string::npos)
        << r.err;
}

TEST_F(Flood, PartialBodiesStayWithinTheBudget) {
    set_setting("SERVER", "dmi_limits", "frame_budget_mib=128");
    start_ok("SERVER");
    const pid_t pid = dmispd_test::pid_of(machine("SERVER"));
    const auto server = machine("SERVER");
    const uint16_t port = site_.site().dmi_port();
    const uint64_t before = rss_kib(pid);
    const uint32_t body = 32u << 20;
    const std::vector<uint8_t> chunk(1 << 20, 0x41);
    std::vector<int> fds;
    for (int i = 0; i < 30; ++i) {
        const int fd = dial_from(machine("CONSOLE").address, server.address, port);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        if (!send_all(fd, hello_frame()) || !send_all(fd, header_of(body))) continue;
        // 32 MiB less one byte of the body, while the daemon lets it in.
        for (uint32_t sent = 0; sent + chunk.size() < body; sent += static_cast<uint32_t>(chunk.size()))
            if (!send_all(fd, chunk)) break;
        std::vector<uint8_t> rest(body - 1 - (body / chunk.size() - 1) * chunk.size(), 0x41);
        send_all(fd, rest);
    }
    const uint64_t during = rss_kib(pid);
    std::printf("dmispd RSS %llu KiB before, %llu KiB while 30 partial bodies of 32 MiB are held\n",
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(during));
    // The budget (128 MiB) plus 32 MiB for threads, buffers and allocator slack.
    EXPECT_LT(during - before, (128u + 32u) * 1024u);
    // A legitimate client is still served.
    site_.use_machine("SERVER");
    std::chrono::milliseconds took{0};
    EXPECT_EQ(legit(tcp_endpoint(), &took), 0u);
    site_.use_machine("CONSOLE");
    for (int fd : fds) ::close(fd);
}

}  // namespace
