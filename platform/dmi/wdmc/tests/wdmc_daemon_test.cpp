// WDMC against real dmispd processes for two machines of a temporary site: the local provider over
// its socket, another machine by name over TCP, RPC types and transports refused by machine settings,
// and a provider killed and started again.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dmi/wdmc.h"
#include "dmispd_helpers.h"
#include "subscriber_process.h"

namespace {

using namespace dmispd_test;
using wdmc_test::Subscriber;

std::string text(const DmiString* s) { return std::string(rwd::dmi::text_of(s)); }
DmiMemDsc client() { return DmiGetClientMemDsc(nullptr); }

struct Node {
    Node(const char* address, const char* rpc, const char* transport)
        : p(DmiNewNodeAddress(address, rpc, transport, nullptr, nullptr)) {}
    ~Node() { DmiFreeNodeAddress(p, nullptr); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    DmiNodeAddress* p;
};

class WdmcDaemons : public ::testing::Test {
protected:
    WdmcDaemons() : site_({{"CONSOLE", Kind::WinNT}, {"SERVER", Kind::UnixWare}}) {
        rwd::dmi::mem_set_reporting(false);
        // SERVER answers only "dce", over TCP only; CONSOLE also offers SPX for tests.
        setting("SERVER", "dmi_rpc_types", "dce");
        setting("CONSOLE", "dmi_transports", "ncacn_ip_tcp tcpip tcp/ip ncacn_spx");
    }
    ~WdmcDaemons() override {
        for (const char* m : {"CONSOLE", "SERVER"}) {
            const rwd::site::Machine machine = site_.machine(m);
            if (fs::exists(machine.run() / "dmispd.pid")) signal_and_wait(pid_of(machine), SIGTERM);
        }
    }

    void setting(const std::string& machine, const std::string& key, const std::string& value) {
        std::ofstream out(site_.machine(machine).root / "machine.conf", std::ios::app);
        out << key << " = " << value << "\n";
    }

    void start(const std::string& machine) {
        const ToolRun r = run_tool(site_.dir(), "dmispd", {"--machine", machine});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    static std::string description(DmiHandle h, DmiErrorStatus* status = nullptr) {
        DmiString *level = nullptr, *d = nullptr;
        DmiFileTypeList* types = nullptr;
        const DmiErrorStatus st = DmiGetVersion(h, &level, &d, &types);
        if (status) *status = st;
        std::string out = text(d);
        DmiFreeString(level, client());
        DmiFreeString(d, client());
        DmiFreeFileTypeList(types, client());
        return out;
    }

    static std::vector<std::string> components(DmiHandle h) {
        DmiComponentList* list = nullptr;
        std::vector<std::string> names;
        if (DmiListComponents(h, DMI_FIRST, 0, 0, 0, 0, &list) == 0)
            for (DmiUnsigned i = 0; i < list->size; ++i) names.push_back(text(list->list[i].name));
        DmiFreeComponentList(list, client());
        return names;
    }

    TempSite site_;
};

TEST_F(WdmcDaemons, LocalAndRemoteProvidersRefusalsAndARestart) {
    start("CONSOLE");
    start("SERVER");

    // The local provider over its socket: the default node, and the empty address with any RPC type.
    DmiHandle local = 0, local2 = 0;
    ASSERT_EQ(DmiRegister(&local), 0u);
    EXPECT_NE(description(local).find("Win32"), std::string::npos);
    Node engine_local("", "onc", "ncalrpc");
    ASSERT_EQ(DmiRegisterWithNode(&local2, engine_local.p), 0u);  // the socket accepts any RPC type
    EXPECT_NE(description(local2).find("Win32"), std::string::npos);

    // SERVER by name (any case) over TCP; install a component there.
    Node server("Server", "DCE", "ncacn_ip_tcp");
    DmiHandle remote = 0;
    ASSERT_EQ(DmiRegisterWithNode(&remote, server.p), 0u);
    EXPECT_NE(description(remote).find("UnixWare"), std::string::npos);
    const std::string mif = slurp(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "sample_chassis.mif");
    DmiFileDataList* files = DmiNewFileDataList(1, nullptr, nullptr);
    files->list[0].fileType = DMI_MIF_FILE_DATA;
    files->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(mif.size()), mif.data(), nullptr, nullptr);
    DmiId comp = 0;
    DmiStringList* errors = nullptr;
    ASSERT_EQ(DmiAddComponent(remote, files, &comp, &errors), 0u);
    EXPECT_EQ(errors, nullptr);
    DmiFreeFileDataList(files, nullptr);
    const std::vector<std::string> on_server = components(remote);
    ASSERT_EQ(on_server.size(), 2u);
    EXPECT_EQ(components(local).size(), 1u);  // CONSOLE has only its own component

    // Refusals by the providers' settings (over TCP only), and by the library's node rules.
    struct Refusal {
        const char *address, *rpc, *transport;
        DmiErrorStatus status;
    };
    for (const Refusal& r : {Refusal{"server", "onc", "ncacn_ip_tcp", DMIERR_RPC_TYPE_NOT_SUPPORTED},
                             Refusal{"~SERVER", "dce", "ncacn_spx", DMIERR_RPC_TRANSPORT_UNAVAILABLE},
                             Refusal{"server0000", "dce", "ipx", DMIERR_RPC_TRANSPORT_UNAVAILABLE},
                             Refusal{"server", "dce", "ncacn_nb_tcp", DMIERR_INVALID_RPC_TRANSPORT},
                             Refusal{"nosuch", "dce", "ncacn_ip_tcp", DMIERR_SERVER_UNAVAILABLE}}) {
        Node node(r.address, r.rpc, r.transport);
        DmiHandle h = 0;
        EXPECT_EQ(DmiRegisterWithNode(&h, node.p), r.status) << r.address << " " << r.rpc << " " << r.transport;
        EXPECT_EQ(h, 0u);
    }
    Node console_spx("~console", "onc", "ncacn_spx");  // offered by CONSOLE's settings
    DmiHandle spx = 0;
    ASSERT_EQ(DmiRegisterWithNode(&spx, console_spx.p), 0u);
    EXPECT_NE(description(spx).find("Win32"), std::string::npos);
    EXPECT_EQ(DmiUnregister(spx), 0u);

    // SERVER's provider is killed: its handle fails (the call in flight when the break is seen may
    // answer 0x500, every later call 0x503), CONSOLE's handles go on working.
    ASSERT_TRUE(signal_and_wait(pid_of(site_.machine("SERVER")), SIGKILL));
    DmiErrorStatus st = 0;
    description(remote, &st);
    EXPECT_TRUE(st == DMIERR_COMMUNICATION_FAILURE || st == DMIERR_SERVER_UNAVAILABLE) << std::hex << st;
    description(remote, &st);
    EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);
    DmiHandle none = 0;
    EXPECT_EQ(DmiRegisterWithNode(&none, server.p), DMIERR_SERVER_UNAVAILABLE);
    EXPECT_EQ(components(local).size(), 1u);

    // Started again: registering works and finds the component installed before.
    start("SERVER");
    DmiHandle again = 0;
    ASSERT_EQ(DmiRegisterWithNode(&again, server.p), 0u);
    EXPECT_EQ(components(again), on_server);
    description(remote, &st);
    EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);  // the old handle stays bound to the dead connection
    EXPECT_EQ(DmiUnregister(remote), DMIERR_SERVER_UNAVAILABLE);
    EXPECT_EQ(DmiDeleteComponent(again, comp), 0u);

    for (DmiHandle h : {local, local2, again}) EXPECT_EQ(DmiUnregister(h), 0u);
    EXPECT_EQ(rwd::dmi::mem_live_blocks(client()), 0u);
}

// A stopped provider (SIGSTOP: its socket stays open) costs a WDMC caller one call time-out: 0x500,
// then 0x503 at once, a new registration 0x503 within the time-out; continued, a new registration
// finds the same data.
TEST_F(WdmcDaemons, AStoppedProviderEndsEachCallWithinTheCallTimeOut) {
    // The bounds leave a loaded machine seconds of slack and stay below the default of 10 s, which a
    // call that ignored the setting would take.
    constexpr long long kTimeoutMs = 2000, kSlackMs = 6000;
    CallTimeout timeout(std::chrono::milliseconds{kTimeoutMs});
    start("SERVER");
    Node server("SERVER", "dce", "ncacn_ip_tcp");
    DmiHandle h = 0;
    ASSERT_EQ(DmiRegisterWithNode(&h, server.p), 0u);
    const std::string before = description(h);
    DmiErrorStatus st = 0;
    {
        StoppedDaemon stopped(pid_of(site_.machine("SERVER")));
        ASSERT_TRUE(stopped.ok());
        auto t0 = std::chrono::steady_clock::now();
        description(h, &st);
        const long long took = ms_since(t0);
        EXPECT_EQ(st, DMIERR_COMMUNICATION_FAILURE);
        EXPECT_GE(took, kTimeoutMs);
        EXPECT_LT(took, kTimeoutMs + kSlackMs);
        t0 = std::chrono::steady_clock::now();
        description(h, &st);
        EXPECT_EQ(st, DMIERR_SERVER_UNAVAILABLE);
        EXPECT_LT(ms_since(t0), kTimeoutMs);  // at once: no time-out waited
        DmiHandle none = 0;
        t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(DmiRegisterWithNode(&none, server.p), DMIERR_SERVER_UNAVAILABLE);
        EXPECT_LT(ms_since(t0), kTimeoutMs + kSlackMs);
    }
    DmiHandle again = 0;
    ASSERT_EQ(DmiRegisterWithNode(&again, server.p), 0u);
    EXPECT_EQ(description(again), before);
    EXPECT_EQ(DmiUnregister(again), 0u);
}

}  // namespace

namespace {

// Runs dmictl in the site; its standard output.
std::string dmictl(const TempSite& site, std::vector<std::string> args, int* status) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/dmictl";
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = site.dir() / "dmictl.out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    *status = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) == 0 ? 0 : -1;
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    if (*status == 0) ::waitpid(pid, &st, 0);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return slurp(out);
}

}  // namespace

// Two subscriber processes of the local provider, one for critical events and one for OK ones, each
// get exactly their events, and both the change notifications of a MIF install and a removal, with
// their own subscriber id as the handle and the provider's node as the sender.
TEST_F(WdmcDaemons, SubscribersReceiveTheirEventsAndTheChanges) {
    start("CONSOLE");
    Subscriber critical(1024, -1, "||", 16);
    Subscriber ok(2048, -1, "||", 4);
    const std::string a = critical.next(), b = ok.next();
    ASSERT_EQ(a.rfind("ready ", 0), 0u) << a;
    ASSERT_EQ(b.rfind("ready ", 0), 0u) << b;
    const std::string sender = site_.machine("CONSOLE").address + " dce ncacn_ip_tcp";

    int st = 0;
    const std::string cls = "Rackwarden|Test Event|001";
    dmictl(site_, {"event", "1", cls, "critical"}, &st);
    ASSERT_EQ(st, 0);
    dmictl(site_, {"event", "1", cls, "ok"}, &st);
    ASSERT_EQ(st, 0);
    dmictl(site_, {"event", "1", cls, "information"}, &st);  // for nobody
    ASSERT_EQ(st, 0);
    const std::string installed =
        dmictl(site_, {"install", (fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "sample_chassis.mif").string()}, &st);
    ASSERT_EQ(st, 0);
    ASSERT_EQ(installed.rfind("installed component ", 0), 0u) << installed;
    const std::string comp = installed.substr(20, installed.size() - 21);
    dmictl(site_, {"remove", comp}, &st);
    ASSERT_EQ(st, 0);

    // Each listener gets its deliveries in order; waiting for the last of them bounds the wait.
    EXPECT_EQ(critical.next(), "event 1024 " + sender + " 1 16");
    EXPECT_EQ(critical.next(), "added 1024 " + sender + " " + comp + " Rackwarden Sample Chassis");
    EXPECT_EQ(critical.next(), "deleted 1024 " + sender + " " + comp);
    EXPECT_EQ(ok.next(), "event 2048 " + sender + " 1 4");
    EXPECT_EQ(ok.next(), "added 2048 " + sender + " " + comp + " Rackwarden Sample Chassis");
    EXPECT_EQ(ok.next(), "deleted 2048 " + sender + " " + comp);

    // A subscriber that dies, with its rows in place (threshold 1): the delivery to it fails, and
    // the other subscriber goes on receiving. (When the dead one's rows go is the engine's affair,
    // tested with its counters in the delivery tests.)
    Subscriber dying(4096, -1, "||", 16);
    const std::string c = dying.next();
    ASSERT_EQ(c.rfind("ready ", 0), 0u) << c;
    const std::string dead_address = c.substr(6);
    EXPECT_NE(dmictl(site_, {"subscriptions"}, &st).find(dead_address), std::string::npos);
    dying.kill();
    dmictl(site_, {"event", "1", cls, "critical"}, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(critical.next(), "event 1024 " + sender + " 1 16");

    EXPECT_TRUE(critical.finish().empty());
    EXPECT_TRUE(ok.finish().empty());
}
