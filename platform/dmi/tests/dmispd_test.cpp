// dmispd with real processes and sockets: a temporary site of two machines, the daemons started
// detached, clients over TCP and over the local socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "dmi/protocol.h"
#include "dmi/status.h"
#include "dmi/util.h"
#include "dmi/wire.h"
#include "attack_helpers.h"
#include "dmispd_helpers.h"
#include "server.h"

namespace {

using namespace dmispd_test;
namespace dc = rwd::dmi::client;
namespace pr = rwd::dmi::protocol;
using rwd::dmi::Owned;

Owned<DmiFileDataList> mif_bytes(const std::string& bytes) {
    Owned<DmiFileDataList> f(DmiNewFileDataList(1, nullptr, nullptr));
    f->list[0].fileType = DMI_MIF_FILE_DATA;
    f->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(bytes.size()), bytes.data(), nullptr, nullptr);
    return f;
}

std::vector<std::string> component_names(rwd::dmi::Management& m, DmiHandle h, DmiErrorStatus* st) {
    DmiComponentList* l = nullptr;
    *st = m.DmiListComponents(h, DMI_FIRST, 0, 0, 0, 0, &l);
    Owned<DmiComponentList> list(l);
    std::vector<std::string> out;
    for (DmiUnsigned i = 0; l && i < l->size; ++i) out.emplace_back(rwd::dmi::text_of(l->list[i].name).data());
    return out;
}

// A fan row of the sample chassis (group 3, key attribute 1).
Owned<DmiRowData> fan_row(int32_t key, const char* name) {
    Owned<DmiRowData> r(DmiNewRowData(nullptr, nullptr));
    r->compId = 2;
    r->groupId = 3;
    r->keyList = DmiNewAttributeValues(1, nullptr, nullptr);
    r->keyList->list[0].id = 1;
    r->keyList->list[0].data.type = MIF_INTEGER;
    r->keyList->list[0].data.value.integer = key;
    if (name) {
        r->values = DmiNewAttributeValues(1, nullptr, nullptr);
        r->values->list[0].id = 2;
        r->values->list[0].data.type = MIF_DISPLAYSTRING;
        r->values->list[0].data.value.string = DmiNewString(name, nullptr, nullptr);
    }
    return r;
}

std::string fan_name(rwd::dmi::Management& m, DmiHandle h, int32_t key, DmiErrorStatus* st) {
    Owned<DmiRowData> keys = fan_row(key, nullptr);
    DmiDataUnion* v = nullptr;
    *st = m.DmiGetAttribute(h, 2, 3, 2, keys->keyList, &v);
    Owned<DmiDataUnion> value(v);
    return v ? std::string(rwd::dmi::text_of(v->value.string).data()) : std::string();
}

// Lists, reads, writes, installs, adds and deletes rows through one connection; the data it leaves
// (component 2 with a fan row 9 "Added") is what the restart test looks for.
void exercise(rwd::dmi::Management& m, bool install) {
    DmiHandle h = 0;
    ASSERT_EQ(m.DmiRegister(&h), 0u);
    DmiErrorStatus st = 0;
    if (install) {
        auto files = mif_bytes(slurp(kSampleMif));
        DmiId comp = 0;
        DmiStringList* errors = nullptr;
        ASSERT_EQ(m.DmiAddComponent(h, files.get(), &comp, &errors), 0u);
        EXPECT_EQ(comp, 2u);
        EXPECT_EQ(errors, nullptr);
    }
    EXPECT_EQ(component_names(m, h, &st),
              (std::vector<std::string>{"Rackwarden DMI Service Provider", "Rackwarden Sample Chassis"}));
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(fan_name(m, h, 1, &st), "Front fan");
    // A write, read back.
    Owned<DmiDataUnion> note(DmiNewDataUnion(nullptr, nullptr));
    note->type = MIF_DISPLAYSTRING;
    note->value.string = DmiNewString("checked", nullptr, nullptr);
    EXPECT_EQ(m.DmiSetAttribute(h, 2, 2, 7, DMI_SET, nullptr, note.get()), 0u);
    DmiDataUnion* v = nullptr;
    EXPECT_EQ(m.DmiGetAttribute(h, 2, 2, 7, nullptr, &v), 0u);
    Owned<DmiDataUnion> got(v);
    ASSERT_TRUE(v);
    EXPECT_EQ(std::string(rwd::dmi::text_of(v->value.string).data()), "checked");
    // Rows added and deleted; a second add of the same keys is refused.
    EXPECT_EQ(m.DmiAddRow(h, fan_row(8, "Temporary").get()), 0u);
    EXPECT_EQ(m.DmiAddRow(h, fan_row(8, "Again").get()), DMIERR_ILLEGAL_KEYS);
    EXPECT_EQ(fan_name(m, h, 8, &st), "Temporary");
    EXPECT_EQ(m.DmiDeleteRow(h, fan_row(8, nullptr).get()), 0u);
    fan_name(m, h, 8, &st);
    EXPECT_EQ(st, DMIERR_ROW_NOT_FOUND);
    if (install) {
        EXPECT_EQ(m.DmiAddRow(h, fan_row(9, "Added").get()), 0u);
    }
    EXPECT_EQ(m.DmiUnregister(h), 0u);
}

TEST_F(TwoMachines, ServesOverTcpAndTheLocalSocket) {
    start_ok("SERVER");
    start_ok("CONSOLE");
    DmiErrorStatus st = 0;
    auto tcp = connect("SERVER", &st);
    ASSERT_TRUE(tcp) << std::hex << st;
    exercise(*tcp, true);
    auto local = connect("CONSOLE", &st, "", "");
    ASSERT_TRUE(local) << std::hex << st;
    // The console's own provider starts with component 1 only; install there too over the socket.
    exercise(*local, true);
}

TEST_F(TwoMachines, ManyThreadsShareOneConnection) {
    start_ok("SERVER");
    DmiErrorStatus st = 0;
    auto c = connect("SERVER", &st);
    ASSERT_TRUE(c);
    DmiHandle h = 0;
    ASSERT_EQ(c->DmiRegister(&h), 0u);
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                DmiErrorStatus s = 0;
                if (component_names(*c, h, &s).size() == 1 && s == 0) ++good;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, 400);
}

TEST_F(TwoMachines, KilledProviderAnswersUnavailableAndKeepsItsData) {
    start_ok("SERVER");
    DmiErrorStatus st = 0;
    auto c = connect("SERVER", &st);
    ASSERT_TRUE(c);
    exercise(*c, true);
    DmiHandle h = 0;
    ASSERT_EQ(c->DmiRegister(&h), 0u);
    ASSERT_TRUE(stop("SERVER", SIGKILL));
    // The call that finds the connection broken, then every later one.
    component_names(*c, h, &st);
    EXPECT_EQ(st, DMIERR_COMMUNICATION_FAILURE);
    component_names(*c, h, &st);
    EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);
    EXPECT_FALSE(connect("SERVER", &st));
    EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);

    start_ok("SERVER");  // a pid file and a socket left behind do not stop it
    auto again = connect("SERVER", &st);
    ASSERT_TRUE(again) << std::hex << st;
    ASSERT_EQ(again->DmiRegister(&h), 0u);
    EXPECT_EQ(component_names(*again, h, &st).size(), 2u);
    EXPECT_EQ(fan_name(*again, h, 9, &st), "Added");
}

// A provider that neither answers nor closes costs a caller one call time-out: the call and every
// call in flight answer 0x500, later calls 0x503, a new connection's hello 0x503; continued, the
// provider serves a new connection. A call slowed below the time-out is answered.
TEST_F(TwoMachines, CallsEndAtTheirTimeOutAndBreakTheirConnection) {
    using namespace std::chrono_literals;
    // Wide enough for a loaded machine: a 200 ms call must pass. The bounds on how long the broken
    // calls take leave a loaded machine seconds of slack and stay below the default of 10 s, which
    // a call that ignored the setting would take.
    constexpr long long kTimeoutMs = 2000, kSlackMs = 6000;
    CallTimeout timeout{std::chrono::milliseconds(kTimeoutMs)};
    start_ok("CONSOLE", {"--test-switches"});
    DmiErrorStatus st = 0;
    auto c = connect("CONSOLE", &st, "", "");
    ASSERT_TRUE(c) << std::hex << st;
    DmiHandle h = 0;
    ASSERT_EQ(c->DmiRegister(&h), 0u);
    const std::vector<std::string> before = component_names(*c, h, &st);

    ASSERT_EQ(dmictl({"fault", "delay", "ListComponents", "200"}).status, 0);
    EXPECT_EQ(component_names(*c, h, &st), before);
    EXPECT_EQ(st, 0u);
    ASSERT_EQ(dmictl({"fault", "delay", "ListComponents", "4000"}).status, 0);
    component_names(*c, h, &st);
    EXPECT_EQ(st, DMIERR_COMMUNICATION_FAILURE);
    component_names(*c, h, &st);
    EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);
    ASSERT_EQ(dmictl({"fault", "reset"}).status, 0);

    c = connect("CONSOLE", &st, "", "");
    ASSERT_TRUE(c) << std::hex << st;
    ASSERT_EQ(c->DmiRegister(&h), 0u);
    {
        StoppedDaemon stopped(pid_of(machine("CONSOLE")));
        ASSERT_TRUE(stopped.ok());
        // Two callers in flight on the stopped provider: both end with the first time-out.
        std::atomic<DmiErrorStatus> other{0};
        std::thread second([&] {
            DmiErrorStatus s = 0;
            component_names(*c, h, &s);
            other = s;
        });
        auto t0 = std::chrono::steady_clock::now();
        component_names(*c, h, &st);
        const long long took = ms_since(t0);
        second.join();
        EXPECT_EQ(st, DMIERR_COMMUNICATION_FAILURE);
        EXPECT_EQ(other.load(), DMIERR_COMMUNICATION_FAILURE);
        EXPECT_GE(took, kTimeoutMs);
        EXPECT_LT(took, kTimeoutMs + kSlackMs);
        EXPECT_FALSE(c->alive());
        t0 = std::chrono::steady_clock::now();
        component_names(*c, h, &st);
        EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);
        EXPECT_LT(ms_since(t0), kTimeoutMs);  // at once: no time-out waited

        t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(connect("CONSOLE", &st, "", ""));
        EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);
        EXPECT_LT(ms_since(t0), kTimeoutMs + kSlackMs);
    }
    auto again = connect("CONSOLE", &st, "", "");
    ASSERT_TRUE(again) << std::hex << st;
    ASSERT_EQ(again->DmiRegister(&h), 0u);
    EXPECT_EQ(component_names(*again, h, &st), before);
}

// The setting RWD_DMI_CALL_TIMEOUT_MS as dmictl reads it: a number of milliseconds, 0 for none; a text
// that is no number keeps the default of 10 s.
TEST_F(TwoMachines, TheCallTimeOutSettingOfAProcess) {
    namespace dc = rwd::dmi::client;
    using std::chrono::milliseconds;
    struct Case {
        const char* text;
        long long ms;
    };
    for (const Case& k : {Case{nullptr, 10000}, Case{"", 10000}, Case{"0", 0}, Case{"500", 500},
                          Case{"abc", 10000}, Case{"-5", 10000}, Case{"12x", 10000},
                          Case{"99999999999999999999", 10000}})
        EXPECT_EQ(dc::parse_call_timeout(k.text, milliseconds(10000)).count(), k.ms) << (k.text ? k.text : "null");

    start_ok("CONSOLE", {"--test-switches"});
    ASSERT_EQ(dmictl({"fault", "delay", "GetVersion", "1000"}).status, 0);
    struct Run {
        const char* setting;
        int status;
    };
    for (const Run& r : {Run{"500", 1}, Run{"abc", 0}, Run{"0", 0}}) {
        ::setenv("RWD_DMI_CALL_TIMEOUT_MS", r.setting, 1);
        const ToolRun out = dmictl({"version"});
        EXPECT_EQ(out.status, r.status) << r.setting << ": " << out.err;
        if (r.status) { EXPECT_NE(out.err.find("0x500"), std::string::npos) << out.err; }
    }
    ::unsetenv("RWD_DMI_CALL_TIMEOUT_MS");
}

TEST_F(TwoMachines, SigtermEndsCleanlyAndCommitsEveryWrite) {
    start_ok("SERVER");
    DmiErrorStatus st = 0;
    {
        auto c = connect("SERVER", &st);
        ASSERT_TRUE(c);
        exercise(*c, true);
    }
    ASSERT_TRUE(stop("SERVER"));
    const auto m = machine("SERVER");
    EXPECT_FALSE(fs::exists(m.run() / "dmispd.pid"));
    EXPECT_FALSE(fs::exists(m.run() / "dmispd.sock"));
    EXPECT_NE(slurp(m.log() / "dmispd.log").find("dmispd stopped"), std::string::npos);
    start_ok("SERVER");
    auto c = connect("SERVER", &st);
    ASSERT_TRUE(c);
    DmiHandle h = 0;
    ASSERT_EQ(c->DmiRegister(&h), 0u);
    EXPECT_EQ(fan_name(*c, h, 9, &st), "Added");
}

TEST_F(TwoMachines, SecondInstanceIsRefused) {
    start_ok("SERVER");
    ToolRun r = start("SERVER");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("another dmispd runs for machine SERVER"), std::string::npos) << r.err;
    // The first one still serves.
    DmiErrorStatus st = 0;
    EXPECT_TRUE(connect("SERVER", &st)) << std::hex << st;
}

TEST_F(TwoMachines, StartFailuresAreReported) {
    set_setting("SERVER", "dmi_rpc_types", "dce smoke-signals");
    ToolRun r = start("SERVER");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("dmi_rpc_types: unknown word 'smoke-signals'"), std::string::npos) << r.err;
    r = start("NOSUCH");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no machine 'NOSUCH'"), std::string::npos) << r.err;
}

// The RPC types and transports a provider answers to, from its machine settings (SERVER) and the
// defaults (CONSOLE, over TCP from this process too since the endpoint is chosen by name).
TEST_F(TwoMachines, HelloRulesFollowTheMachineSettings) {
    set_setting("SERVER", "dmi_rpc_types", "dce, onc");
    set_setting("SERVER", "dmi_transports", "ncacn_ip_tcp spx");
    set_setting("SERVER", "dmi_description", "Test provider for Win32");
    start_ok("SERVER");
    start_ok("CONSOLE");
    struct Case {
        const char* machine;
        const char* rpc;
        const char* transport;
        DmiErrorStatus want;
    } cases[] = {
        {"SERVER", "dce", "ncacn_ip_tcp", 0},
        {"SERVER", "ONC", "NCACN_IP_TCP", 0},
        {"SERVER", "dce", "spx", 0},
        {"SERVER", "ti", "ncacn_ip_tcp", DMIERR_RPC_TYPE_NOT_SUPPORTED},
        {"SERVER", "rap", "tcpip", DMIERR_RPC_TYPE_NOT_SUPPORTED},
        {"SERVER", "dce", "tcpip", DMIERR_RPC_TRANSPORT_UNAVAILABLE},
        {"SERVER", "dce", "ipx", DMIERR_RPC_TRANSPORT_UNAVAILABLE},
        {"SERVER", "dce", "carrier-pigeon", DMIERR_INVALID_RPC_TRANSPORT},
        {"CONSOLE", "rap", "tcpip", 0},  // CONSOLE is this process's machine: its local socket
    };
    for (const auto& c : cases) {
        DmiErrorStatus st = 0xFFFF;
        auto conn = connect(c.machine, &st, c.rpc, c.transport);
        EXPECT_EQ(st, c.want) << c.machine << " " << c.rpc << " " << c.transport;
        EXPECT_EQ(conn != nullptr, c.want == 0);
    }
    // The defaults over TCP: CONSOLE's provider reached by address as another machine would.
    const auto site = site_.site();
    for (auto [rpc, transport, want] : {std::tuple{"rap", "tcp/ip", 0u}, std::tuple{"ti", "tcpip", 0u},
                                        std::tuple{"dce", "ncacn_spx", DMIERR_RPC_TRANSPORT_UNAVAILABLE}}) {
        DmiErrorStatus st = 0xFFFF;
        dc::open_connection(dc::endpoint_for(site, *site.find("CONSOLE"), "SERVER", rpc, transport), nullptr, &st);
        EXPECT_EQ(st, want) << rpc << " " << transport;
    }
    // The description setting.
    DmiErrorStatus st = 0;
    auto c = connect("SERVER", &st);
    ASSERT_TRUE(c);
    DmiHandle h = 0;
    ASSERT_EQ(c->DmiRegister(&h), 0u);
    DmiString *level = nullptr, *desc = nullptr;
    DmiFileTypeList* types = nullptr;
    ASSERT_EQ(c->DmiGetVersion(h, &level, &desc, &types), 0u);
    Owned<DmiString> l(level), d(desc);
    Owned<DmiFileTypeList> t(types);
    EXPECT_STREQ(desc->body, "Test provider for Win32");
}

TEST(DmispdRules, SettingsHelloAndAddresses) {
    namespace dd = rwd::dmi::daemon;
    rwd::site::Machine m;
    const dd::Settings defaults = dd::settings_for(m);
    EXPECT_EQ(defaults.rpc_types, (std::set<std::string>{"dce", "onc", "ti", "rap"}));
    EXPECT_EQ(defaults.transports, (std::set<std::string>{"ncacn_ip_tcp", "tcpip", "tcp/ip"}));
    EXPECT_EQ(dd::check_hello(defaults, true, "anything", "ncalrpc"), 0u);
    EXPECT_EQ(dd::check_hello(defaults, false, "dce", "ncalrpc"), DMIERR_INVALID_RPC_TRANSPORT);
    EXPECT_EQ(dd::check_hello(defaults, false, "local", ""), DMIERR_RPC_TYPE_NOT_SUPPORTED);
    m.dmi_transports = "ipx";
    EXPECT_EQ(dd::check_hello(dd::settings_for(m), false, "rap", "IPX"), 0u);
    m.dmi_transports = " , ";
    EXPECT_THROW(dd::settings_for(m), std::runtime_error);
    for (auto [address, loopback] : {std::pair{"127.0.0.1", true}, std::pair{"127.45.3.10", true},
                                     std::pair{"0.0.0.0", false}, std::pair{"10.0.0.1", false},
                                     std::pair{"192.168.1.1", false}, std::pair{"localhost", false},
                                     std::pair{"", false}})
        EXPECT_EQ(dd::loopback_address(address), loopback) << address;
    // A machine whose address is not a loopback one is never served.
    for (const char* address : {"10.1.2.3", "0.0.0.0", "192.168.0.7"}) {
        dd::Server::Config config;
        config.machine.name = "ELSEWHERE";
        config.machine.address = address;
        config.machine.root = "/nonexistent/rwd-test";
        config.port = 24000;
        std::string error;
        EXPECT_FALSE(dd::Server::start(config, &error));
        EXPECT_EQ(error, std::string("refusing to listen on ") + address + ": not a loopback address");
    }
}

// A raw socket to the provider's TCP port, past the site's challenge unless `proved` is false.
int raw_tcp(const rwd::site::Machine& m, uint16_t port, bool proved = true) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, m.address.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (proved && !attack::prove(fd))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the provider closes the connection (what a refused frame costs).
bool closed_by_peer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) != 1) return false;
    char b[256];
    for (;;) {
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) return true;
    }
}

std::vector<uint8_t> frame(uint16_t op, std::vector<uint8_t> body, uint32_t id = 1) {
    std::vector<uint8_t> out;
    rwd::dmi::wire::encode_frame(rwd::dmi::wire::FrameType::Request, id, op, body, out);
    return out;
}

std::vector<uint8_t> hello() { return attack::hello_frame(); }

TEST_F(TwoMachines, RefusedFramesCloseOnlyThatConnection) {
    start_ok("SERVER");
    DmiErrorStatus st = 0;
    auto good = connect("SERVER", &st);
    ASSERT_TRUE(good);
    DmiHandle h = 0;
    ASSERT_EQ(good->DmiRegister(&h), 0u);
    const auto m = machine("SERVER");
    const uint16_t port = site_.site().dmi_port();

    std::vector<uint8_t> oversized = hello();
    oversized[16] = oversized[17] = oversized[18] = oversized[19] = 0xFF;  // a body length of 4 GiB
    std::vector<uint8_t> no_hello = frame(static_cast<uint16_t>(pr::Op::Register), {});
    std::vector<uint8_t> bad_body = hello();
    const std::vector<uint8_t> short_body = frame(static_cast<uint16_t>(pr::Op::Unregister), {1, 2});
    bad_body.insert(bad_body.end(), short_body.begin(), short_body.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* log;
    } cases[] = {
        {"garbage", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n', '\r', '\n', 0, 0},
         "malformed frame (DMIERR_ILL_FORMED_COMMAND"},
        {"oversized", oversized, "malformed frame (DMIERR_BUFFER_FULL"},
        {"no hello", no_hello, "the first frame is not a hello"},
        {"bad body", bad_body, "malformed body of DmiUnregister"},
    };
    for (const auto& c : cases) {
        const int fd = raw_tcp(m, port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
        EXPECT_TRUE(closed_by_peer(fd)) << c.what;
        ::close(fd);
        EXPECT_NE(slurp(m.log() / "dmispd.log").find(c.log), std::string::npos) << c.what;
    }
    // A client that vanishes in the middle of a call (its request sent, the socket closed at once).
    {
        const int fd = raw_tcp(m, port);
        std::vector<uint8_t> bytes = hello();
        std::vector<uint8_t> reg = frame(static_cast<uint16_t>(pr::Op::Register), {}, 2);
        bytes.insert(bytes.end(), reg.begin(), reg.end());
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    // The first connection never noticed.
    EXPECT_EQ(component_names(*good, h, &st).size(), 1u);
    EXPECT_EQ(st, 0u);
}

TEST_F(TwoMachines, TestSwitchesOnlyOverTheLocalSocketOfAFlaggedProvider) {
    start_ok("SERVER");
    start_ok("CONSOLE", {"--test-switches"});
    pr::Request reset(pr::Op::SwitchReset);
    pr::Reply r;
    DmiErrorStatus st = 0;
    auto server = connect("SERVER", &st);  // TCP
    ASSERT_TRUE(server);
    EXPECT_EQ(server->call(reset, r), DMIERR_INSUFFICIENT_PRIVILEGES);

    // CONSOLE's provider over TCP (as another machine sees it), then over its local socket.
    const auto site = site_.site();
    auto console_tcp = dc::open_connection(dc::endpoint_for(site, *site.find("CONSOLE"), "SERVER"), nullptr, &st);
    ASSERT_TRUE(console_tcp);
    EXPECT_EQ(console_tcp->call(reset, r), DMIERR_INSUFFICIENT_PRIVILEGES);
    auto console = connect("CONSOLE", &st);
    ASSERT_TRUE(console);
    EXPECT_EQ(console->call(reset, r), 0u);
    pr::Request inject(pr::Op::SwitchInjectStatus);
    inject.call = static_cast<uint32_t>(rwd::dmi::provider::Call::ListComponents);
    inject.status = DMIERR_SP_INACTIVE;
    inject.count = 1;
    EXPECT_EQ(console->call(inject, r), 0u);
    DmiHandle h = 0;
    ASSERT_EQ(console->DmiRegister(&h), 0u);
    component_names(*console, h, &st);
    EXPECT_EQ(st, DMIERR_SP_INACTIVE);
    component_names(*console, h, &st);
    EXPECT_EQ(st, 0u);

    // A provider without the flag refuses them on its local socket too.
    ASSERT_TRUE(stop("SERVER"));
    auto server_local = dc::open_connection(dc::endpoint_for(site, *site.find("SERVER"), "SERVER"), nullptr, &st);
    EXPECT_FALSE(server_local);  // stopped
    EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);
    start_ok("SERVER");
    server_local = dc::open_connection(dc::endpoint_for(site, *site.find("SERVER"), "SERVER"), nullptr, &st);
    ASSERT_TRUE(server_local);
    EXPECT_EQ(server_local->call(reset, r), DMIERR_ILLEGAL_COMMAND);
}

// The local socket lies in an owner-only folder and checks its peer: another user gets nowhere.
TEST_F(TwoMachines, LocalSocketRefusesOtherUsers) {
    start_ok("CONSOLE");
    const auto m = machine("CONSOLE");
    struct stat st_dir {}, st_sock {};
    ASSERT_EQ(::stat(m.run().c_str(), &st_dir), 0);
    ASSERT_EQ(::stat((m.run() / "dmispd.sock").c_str(), &st_sock), 0);
    EXPECT_EQ(st_dir.st_mode & 0777, 0700u);
    EXPECT_EQ(st_sock.st_mode & 0777, 0600u);
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Runs a child as another user that connects to the socket; its exit status says how it went:
    // 0 refused by the file system, 1 connected and closed by the provider, 2 served.
    auto try_as_other_user = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::strncpy(a.sun_path, (m.run() / "dmispd.sock").c_str(), sizeof a.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(0);
            ::_exit(closed_by_peer(fd) ? 1 : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(try_as_other_user(), 0);
    // With the folders on the way and the socket opened up, the peer check still refuses the other user.
    for (const fs::path& dir : {site_.dir(), site_.dir() / "machines", m.root, m.run()})
        ASSERT_EQ(::chmod(dir.c_str(), 0711), 0) << dir;
    ASSERT_EQ(::chmod((m.run() / "dmispd.sock").c_str(), 0666), 0);
    EXPECT_EQ(try_as_other_user(), 1);
    EXPECT_NE(slurp(m.log() / "dmispd.log").find("peer uid 65534 is not the provider's"), std::string::npos);
    // The owner is still served.
    DmiErrorStatus st = 0;
    EXPECT_TRUE(connect("CONSOLE", &st)) << std::hex << st;
}


// The TCP port admits only peers that prove the site's secret: another user (who cannot read it), a
// peer with another secret and one that speaks the protocol at once are closed before any call; the
// site's own programs are served.
TEST_F(TwoMachines, TcpPortAdmitsOnlyPeersThatKnowTheSitesSecret) {
    start_ok("SERVER");
    const auto m = machine("SERVER");
    const uint16_t port = site_.site().dmi_port();
    const std::string wrong(32, 'x');
    // What a peer does after its connect; its exit status: 1 closed without a reply, 2 served, 3 no challenge.
    auto attempt = [&](bool other_user, const std::string* secret) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (other_user && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(4);
            const int fd = raw_tcp(m, port, false);
            if (fd < 0) ::_exit(5);
            if (secret && !rwd::site::testing::answer_blindly(fd, rwd::site::proof::kDmiProtocol, *secret)) ::_exit(3);
            if (!attack::send_all(fd, hello())) ::_exit(1);
            ::_exit(attack::reply_status(fd, std::chrono::seconds(60)) >= 0 ? 2 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    struct Case {
        const char* what;
        bool other_user;
        const std::string* secret;
        const char* log;
    } cases[] = {
        {"a hello at once", false, nullptr, "answered the site's challenge with something else; connection closed"},
        {"another secret", false, &wrong, "does not know the site's secret; connection closed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(attempt(c.other_user, c.secret), 1) << c.what;
        EXPECT_NE(slurp(m.log() / "dmispd.log").find(c.log), std::string::npos) << c.what;
    }
    if (::getuid() == 0) {
        // Another user can read no secret of the site, whatever it sends.
        EXPECT_EQ(attempt(true, nullptr), 1);
        const std::string secret = rwd::site::proof::current_site_secret();
        EXPECT_EQ(attempt(false, &secret), 2);  // the same peer with the site's secret is served
    }
    DmiErrorStatus st = 0;
    auto good = connect("SERVER", &st);
    ASSERT_TRUE(good) << std::hex << st;
    DmiHandle h = 0;
    EXPECT_EQ(good->DmiRegister(&h), 0u);
}

}  // namespace

namespace {

// connect() goes to the test connector while one is set, to the sockets otherwise.
TEST(ClientCore, TestConnectorTakesPrecedence) {
    namespace dc = rwd::dmi::client;
    dc::Endpoint e;
    e.kind = dc::Endpoint::Kind::Local;
    e.socket = "/nonexistent/rwd-test/dmispd.sock";
    DmiErrorStatus st = 0;
    EXPECT_FALSE(dc::connect(e, nullptr, &st));
    EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);
    int calls = 0;
    dc::set_connector_for_tests([&](const dc::Endpoint& got, DmiMemDsc, DmiErrorStatus* s) {
        ++calls;
        EXPECT_EQ(got.socket, e.socket);
        *s = DMIERR_RPC_TYPE_NOT_SUPPORTED;
        return std::shared_ptr<rwd::dmi::Management>();
    });
    EXPECT_FALSE(dc::connect(e, nullptr, &st));
    EXPECT_EQ(st, DMIERR_RPC_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(calls, 1);
    dc::set_connector_for_tests({});
    EXPECT_FALSE(dc::connect(e, nullptr, &st));
    EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);
    // TCP to a port nobody listens on, and an endpoint that is no address.
    e.kind = dc::Endpoint::Kind::Tcp;
    e.address = "127.0.0.1";
    e.port = 1;
    EXPECT_FALSE(dc::open_connection(e, nullptr, &st));
    EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);
    e.address = "not an address";
    EXPECT_FALSE(dc::open_connection(e, nullptr, &st));
    EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);
}

}  // namespace
