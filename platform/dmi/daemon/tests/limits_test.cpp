// dmispd's limits in process: the server of this process's machine behind its real sockets, its
// clock a ManualClock the test drives (no real waits: every time limit passes by advance()).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "attack_helpers.h"
#include "base/clock.h"
#include "dmi/ci.h"
#include "dmi/client.h"
#include "dmi/provider.h"
#include "dmi/status.h"
#include "provider_helpers.h"
#include "server.h"
#include "site/testing/temp_site.h"

namespace {

namespace dd = rwd::dmi::daemon;
namespace dc = rwd::dmi::client;
namespace dp = rwd::dmi::provider;
using namespace attack;
using provider_test::V;
using rwd::site::Kind;

class DaemonLimits : public ::testing::Test {
protected:
    // The clock first: the server's threads wait on it from their start.
    rwd::base::ManualClock clock_{1000};
    rwd::site::testing::TempSite site_{{"SERVER", Kind::UnixWare}, {"CONSOLE", Kind::WinNT}};
    std::unique_ptr<dd::Server> server_;
    std::thread runner_;
    int stop_[2] = {-1, -1};
    rwd::site::Machine m_ = site_.machine("SERVER");
    uint16_t port_ = site_.site().dmi_port();

    void start(const std::string& limits) {
        dd::Server::Config config;
        config.machine = m_;
        config.machine.dmi_limits = limits;
        config.port = port_;
        config.settings = dd::settings_for(config.machine);
        std::string error;
        server_ = dd::Server::start(config, &error);
        ASSERT_TRUE(server_) << error;
        ASSERT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        runner_ = std::thread([this] { server_->run(stop_[0]); });
    }
    ~DaemonLimits() override {
        if (runner_.joinable()) {
            const char b = 1;
            [[maybe_unused]] ssize_t n = ::write(stop_[1], &b, 1);
            runner_.join();
        }
        server_.reset();
        for (int fd : stop_)
            if (fd >= 0) ::close(fd);
    }

    int dial(const std::string& source) { return dial_from(source, m_.address, port_); }
    // SERVER's TCP endpoint, as another machine reaches it.
    dc::Endpoint tcp_endpoint() const {
        dc::Endpoint e;
        e.kind = dc::Endpoint::Kind::Tcp;
        e.address = m_.address;
        e.port = port_;
        e.rpc = "dce";
        e.transport = "ncacn_ip_tcp";
        return e;
    }
    std::string address_of(const std::string& name) { return site_.machine(name).address; }
    std::string log_text() {
        std::ifstream in(m_.log() / "dmispd.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits (real time, bounded) until the server's threads have caught up with what the test saw.
    template <class Pred>
    static bool eventually(Pred pred) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }
    // Waits until the log holds `text`. A summary is due at the end of its interval, but the watchdog
    // that writes it may be told of that end only after the test moved the clock past it; it then
    // writes the summary when it next looks, after advance() has returned.
    bool log_shows(const std::string& text) {
        return eventually([&] { return log_text().find(text) != std::string::npos; });
    }
};

// The hello and the registration have hello_seconds together; a started frame has frame_seconds; a
// registered connection may then stay quiet for good. The closes of one instant are one log line
// and one summary at the end of the interval.
TEST_F(DaemonLimits, TimeLimitsCloseSilentGreetedAndPartialButNotRegistered) {
    start("hello_seconds=30 frame_seconds=20 log_interval_seconds=5 log_lines=1");
    const std::string from = address_of("CONSOLE");
    const int silent = dial(from);
    const int greeted = dial(from);
    const int registered = dial(from);
    const int partial = dial(from);
    ASSERT_TRUE(silent >= 0 && greeted >= 0 && registered >= 0 && partial >= 0);
    ASSERT_TRUE(send_all(greeted, hello_frame()));
    EXPECT_EQ(reply_status(greeted), 0);
    for (int fd : {registered, partial}) {
        ASSERT_TRUE(send_all(fd, hello_frame()));
        EXPECT_EQ(reply_status(fd), 0);
        ASSERT_TRUE(send_all(fd, register_frame()));
        EXPECT_EQ(reply_status(fd), 0);
    }
    ASSERT_TRUE(eventually([&] { return server_->open_connections() == 4; }));

    // A frame started after its registration: 100 KiB announced, 10 bytes sent.
    auto head = header_of(100 * 1024);
    head.resize(head.size() + 10, 0);
    ASSERT_TRUE(send_all(partial, head));
    ASSERT_TRUE(eventually([&] { return server_->partial_bytes() == 100 * 1024; }));

    clock_.advance(20000);  // the partial frame's limit
    EXPECT_TRUE(closed_by_daemon(partial));
    EXPECT_TRUE(eventually([&] { return server_->partial_bytes() == 0; }));
    clock_.advance(10000);  // the hello's limit
    EXPECT_TRUE(closed_by_daemon(silent));
    EXPECT_TRUE(closed_by_daemon(greeted));
    ASSERT_TRUE(eventually([&] { return server_->open_connections() == 1; }));

    // Ten minutes of quiet later the registered connection still answers.
    for (int i = 0; i < 20; ++i) clock_.advance(30000);
    ASSERT_TRUE(send_all(registered, register_frame(7)));
    EXPECT_EQ(reply_status(registered), 0);

    EXPECT_TRUE(log_shows("a frame not completed within 20 s; connection closed")) << log_text();
    EXPECT_TRUE(log_shows("no hello and registration within 30 s; connection closed")) << log_text();
    EXPECT_TRUE(log_shows("closed 1 more connections in the last 5 s for faults or time limits")) << log_text();
    for (int fd : {silent, greeted, registered, partial}) ::close(fd);
}

// The per-peer limit, the TCP limit and the local socket's reserve, with the refusals of a flood
// collapsed into one line per interval.
TEST_F(DaemonLimits, SlotsPerPeerAndTheLocalReserve) {
    start("tcp_connections=6 peer_connections=4 local_connections=2 log_interval_seconds=10 log_lines=1");
    std::vector<int> held;
    const std::string attacker = address_of("CONSOLE");
    for (int i = 0; i < 10; ++i) held.push_back(dial(attacker));
    ASSERT_TRUE(eventually([&] { return server_->open_connections() == 4; }));
    // Another peer still has its slots, up to the TCP limit.
    DmiErrorStatus st = 0;
    site_.use_machine("CONSOLE");
    const auto site = site_.site();
    std::vector<std::shared_ptr<dc::Connection>> legit;
    for (int i = 0; i < 2; ++i) {
        site_.use_machine(i == 0 ? "SERVER" : "CONSOLE");
        // SERVER's own TCP address, as another machine would reach it (from this machine's address).
        legit.push_back(dc::open_connection(tcp_endpoint(), nullptr, &st));
        if (i == 0) {
            ASSERT_TRUE(legit.back()) << st;
            DmiHandle h = 0;
            EXPECT_EQ(legit.back()->DmiRegister(&h), 0u);
        } else {
            // From the attacker's address: its slots are taken.
            EXPECT_FALSE(legit.back());
            EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);
        }
    }
    // The local socket keeps its own slots.
    std::vector<std::shared_ptr<dc::Connection>> local;
    for (int i = 0; i < 3; ++i) local.push_back(dc::open_connection(dc::endpoint_for(site, m_, "SERVER"), nullptr, &st));
    EXPECT_TRUE(local[0] && local[1]);
    EXPECT_FALSE(local[2]);

    clock_.advance(10000);
    EXPECT_TRUE(log_shows(": refused, 4 connections from " + attacker + " are open")) << log_text();
    // 6 refused from the attacker plus one of its client connections and one local connection:
    // the first written in full, the other 7 as one line.
    EXPECT_TRUE(log_shows("refused 7 connections in the last 10 s: 7 are open")) << log_text();
    for (int fd : held)
        if (fd >= 0) ::close(fd);
}

// Bytes of partial frames have one budget over all connections: a body that does not fit is refused
// with its connection, and what a connection held is given back when it goes.
TEST_F(DaemonLimits, PartialFramesShareOneBudget) {
    start("frame_budget_mib=1");
    const std::string from = address_of("CONSOLE");
    std::vector<int> fds;
    for (int i = 0; i < 3; ++i) {
        fds.push_back(dial(from));
        ASSERT_TRUE(send_all(fds.back(), hello_frame()));
        EXPECT_EQ(reply_status(fds.back()), 0);
        ASSERT_TRUE(send_all(fds.back(), header_of(400 * 1024)));
        // Each body is taken before the next connection sends its own, so that the third is the one over
        // the budget (the connections' threads would otherwise race for it).
        if (i < 2) {
            ASSERT_TRUE(eventually([&] { return server_->partial_bytes() == uint64_t(i + 1) * 400 * 1024; }));
        }
    }
    ASSERT_TRUE(eventually([&] { return server_->partial_bytes() == 800 * 1024; }));
    EXPECT_TRUE(closed_by_daemon(fds[2]));
    // Once a holder goes, another body fits.
    ::close(fds[0]);
    ASSERT_TRUE(eventually([&] { return server_->partial_bytes() == 400 * 1024; }));
    const int next = dial(from);
    ASSERT_TRUE(send_all(next, hello_frame()));
    EXPECT_EQ(reply_status(next), 0);
    ASSERT_TRUE(send_all(next, header_of(400 * 1024)));
    EXPECT_TRUE(eventually([&] { return server_->partial_bytes() == 800 * 1024; }));
    EXPECT_NE(log_text().find("a body of 409600 bytes is over the budget of partial frames"), std::string::npos);
    for (int fd : {fds[1], fds[2], next}) ::close(fd);
}

// The console keeps its registration and its subscription for hours: ten minutes of quiet later its
// connection still answers and an event still reaches its listener.
TEST_F(DaemonLimits, RegisteredClientKeepsItsConnectionAndItsIndications) {
    start("");
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, m_.address.c_str(), &a.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string address = m_.address + ":" + std::to_string(ntohs(a.sin_port));

    DmiErrorStatus st = 0;
    auto console = dc::open_connection(tcp_endpoint(), nullptr, &st);
    ASSERT_TRUE(console) << st;
    DmiHandle h = 0;
    ASSERT_EQ(console->DmiRegister(&h), 0u);
    const char* forever = "30000101000000.000000+000";
    const std::vector<std::pair<DmiId, V>> keys = {{1, V::s("dce")}, {2, V::s("ncacn_ip_tcp")}, {3, V::s(address)}, {4, V::i(7)}};
    auto sub = keys;
    sub.insert(sub.end(), {{5, V::d(forever)}, {6, V::d(forever)}, {7, V::i(1)}});
    ASSERT_EQ(console->DmiAddRow(h, provider_test::row(dp::kProviderComponent, dp::kSubscriptionGroup, keys, sub).get()), 0u);
    auto filter_keys = keys;
    filter_keys.insert(filter_keys.end(), {{5, V::i(-1)}, {6, V::s("")}});
    auto filter = filter_keys;
    filter.push_back({7, V::i(0xFFFF)});
    ASSERT_EQ(console->DmiAddRow(h, provider_test::row(dp::kProviderComponent, dp::kFilterGroup, filter_keys, filter).get()), 0u);

    for (int i = 0; i < 20; ++i) clock_.advance(30000);

    DmiString *level = nullptr, *desc = nullptr;
    DmiFileTypeList* types = nullptr;
    EXPECT_EQ(console->DmiGetVersion(h, &level, &desc, &types), 0u);
    Owned<DmiString> l(level), d(desc);
    Owned<DmiFileTypeList> t(types);

    // An event of severity 4, originated over the local socket, reaches the listener.
    auto local = dc::open_connection(dc::endpoint_for(site_.site(), m_, "SERVER"), nullptr, &st);
    ASSERT_TRUE(local) << st;
    std::vector<Owned<DmiRowData>> one;
    one.push_back(provider_test::row(dp::kProviderComponent, 1, {}, {{1, V::i(1)}, {2, V::i(4)}}));
    auto rows = provider_test::multi(std::move(one));
    pr::Request q(pr::Op::OriginateEvent);
    q.comp = dp::kProviderComponent;
    q.rows = rows.get();
    pr::Reply r;
    ASSERT_EQ(local->call(q, r), 0u);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    rwd::dmi::wire::FrameReader reader;
    rwd::dmi::wire::Frame f;
    while (reader.next(f) == rwd::dmi::wire::FrameReader::Result::NeedMore) {
        pollfd in{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&in, 1, 10000), 1);
        uint8_t buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        reader.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
    }
    EXPECT_EQ(f.op, static_cast<uint16_t>(pr::Op::DeliverEvent));
    std::vector<uint8_t> answer;
    rwd::dmi::wire::encode_frame(rwd::dmi::wire::FrameType::Reply, f.id, f.op, std::vector<uint8_t>(4, 0), answer);
    send_all(fd, answer);
    ::close(fd);
    ::close(listener);
}

TEST(DaemonSettings, LimitsFromTheMachineSetting) {
    const dd::Limits d = dd::limits_from("dmi_limits", "");
    EXPECT_EQ(d.tcp_connections, 512u);
    EXPECT_EQ(d.frame_budget, 128ull << 20);
    const dd::Limits l = dd::limits_from("dmi_limits", "frame_budget_mib=2, LOG_KIB=64 peer_connections=3");
    EXPECT_EQ(l.frame_budget, 2ull << 20);
    EXPECT_EQ(l.log_bytes, 64ull << 10);
    EXPECT_EQ(l.peer_connections, 3u);
    for (const char* bad : {"frame_budget", "frame_budget_mib=0", "hello_seconds=x", "slots=3", "log_kib=99999999999"})
        EXPECT_THROW(dd::limits_from("dmi_limits", bad), std::runtime_error) << bad;
}

// The log keeps to its bound: the full one becomes dmispd.log.1 and a new one begins.
TEST_F(DaemonLimits, LogRotatesAtItsBound) {
    start("log_kib=4");
    for (int i = 0; i < 200; ++i) server_->log("line " + std::to_string(i) + std::string(40, '.'));
    const auto size = std::filesystem::file_size(m_.log() / "dmispd.log");
    EXPECT_LT(size, 4096u);
    const std::string old = provider_test::read_file(m_.log() / "dmispd.log.1");
    EXPECT_GE(old.size(), 4096u);
    EXPECT_LT(old.size(), 4096u + 100);
    EXPECT_NE(log_text().find("line 199"), std::string::npos);
}

// Component instrumentation registers over its own local connection with DmiRegisterCi and no
// DmiRegister; that registration, too, ends the hello's time limit, so the daemon's instrumentation
// keeps serving however long nothing asks for it.
DmiErrorStatus answer_42(DmiId, DmiId, DmiId attr, DmiString*, DmiAttributeValues*, DmiAttributeData** reply) {
    DmiAttributeData* d = DmiNewAttributeData(nullptr, nullptr);
    d->id = attr;
    d->data.type = MIF_INTEGER;
    d->data.value.integer = 42;
    *reply = d;
    return 0;
}

TEST_F(DaemonLimits, InstrumentationStaysRegisteredPastTheHelloLimit) {
    start("hello_seconds=30");
    site_.use_machine("SERVER");
    DmiErrorStatus st = 0;
    auto local = rwd::dmi::ci::local_provider(&st);
    ASSERT_TRUE(local) << st;
    DmiHandle lh = 0;
    ASSERT_EQ(local->DmiRegister(&lh), 0u);
    std::ifstream in(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "sample_chassis.mif", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rwd::dmi::Owned<DmiFileDataList> f(DmiNewFileDataList(1, nullptr, nullptr));
    f->list[0].fileType = DMI_MIF_FILE_DATA;
    f->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(bytes.size()), bytes.data(), nullptr, nullptr);
    DmiId comp = 0;
    DmiStringList* errors = nullptr;
    ASSERT_EQ(local->DmiAddComponent(lh, f.get(), &comp, &errors), 0u);
    rwd::dmi::Owned<DmiStringList> e(errors);

    rwd::dmi::Owned<DmiAccessDataList> access(DmiNewAccessDataList(1, nullptr, nullptr));
    access->list[0] = {2, 0};
    DmiRegisterInfo info{};
    info.componentId = comp;
    info.ciGetAttribute = answer_42;
    info.accessData = access.get();
    DmiHandle ci = 0;
    DmiString* level = nullptr;
    ASSERT_EQ(DmiRegisterCi(&info, &ci, &level), 0u);
    rwd::dmi::Owned<DmiString> lv(level);

    for (int i = 0; i < 20; ++i) clock_.advance(30000);  // ten minutes, well past the hello's limit

    auto manager = dc::open_connection(tcp_endpoint(), nullptr, &st);
    ASSERT_TRUE(manager) << st;
    DmiHandle mh = 0;
    ASSERT_EQ(manager->DmiRegister(&mh), 0u);
    DmiDataUnion* v = nullptr;
    ASSERT_EQ(manager->DmiGetAttribute(mh, comp, 2, 4, nullptr, &v), 0u);
    rwd::dmi::Owned<DmiDataUnion> value(v);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value.integer, 42);  // answered by the instrumentation, not the provider's own value
    EXPECT_EQ(DmiUnregisterCi(ci), 0u);
}

}  // namespace
