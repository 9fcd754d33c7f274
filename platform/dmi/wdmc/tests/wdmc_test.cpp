// The management client library through its C entry points, over in-process providers of a
// temporary site: the node forms and the endpoints they select, handles bound to their node, the
// per-thread default node, many threads, a provider restart, the memory rules, exceptions kept inside,
// the callback table, and the names and ordinals programs bind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/module.h"
#include "dmi/wdmc.h"
#include "in_process_net.h"
#include "../src/wdmc_internal.h"

namespace {

using namespace wdmc_test;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

std::string text(const DmiString* s) { return std::string(rwd::dmi::text_of(s)); }

DmiMemDsc client() { return DmiGetClientMemDsc(nullptr); }

// A node address under the default descriptor (freed by the holder).
struct Node {
    Node(const char* address, const char* rpc, const char* transport)
        : p(DmiNewNodeAddress(address, rpc, transport, nullptr, nullptr)) {}
    ~Node() { DmiFreeNodeAddress(p, nullptr); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    DmiNodeAddress* p;
};

// CONSOLE (Windows NT, the machine the test runs on) and SERVER (UnixWare), both providers running.
class Wdmc : public ::testing::Test {
protected:
    Wdmc() : site_({{"CONSOLE", Kind::WinNT}, {"SERVER", Kind::UnixWare}}), net_(site_) {
        rwd::dmi::mem_set_reporting(false);
        net_.start("CONSOLE");
        net_.start("SERVER");
    }
    ~Wdmc() override { DmiSetDefaultNode(nullptr, nullptr); }

    std::string address_of(const char* machine) const { return site_.machine(machine).address; }

    // Which machine's provider a handle reaches: the provider's description names the machine kind.
    static std::string machine_of(DmiHandle h) {
        DmiString *level = nullptr, *description = nullptr;
        DmiFileTypeList* types = nullptr;
        DmiErrorStatus st = DmiGetVersion(h, &level, &description, &types);
        std::string d = text(description);
        DmiFreeString(level, client());
        DmiFreeString(description, client());
        DmiFreeFileTypeList(types, client());
        if (st) return "status " + std::to_string(st);
        if (d.find("Win32") != std::string::npos) return "CONSOLE";
        if (d.find("UnixWare") != std::string::npos) return "SERVER";
        return "? " + d;
    }

    static DmiHandle register_with(const char* address, const char* rpc, const char* transport) {
        Node node(address, rpc, transport);
        DmiHandle h = 0;
        EXPECT_EQ(DmiRegisterWithNode(&h, node.p), 0u) << address;
        return h;
    }

    TempSite site_;
    InProcessNet net_;
};

TEST_F(Wdmc, NodeFormsSelectTheirEndpoints) {
    // CONSOLE offers SPX and IPX (a test setting); SERVER answers only "dce" and "onc" over TCP.
    net_.offer("CONSOLE", {{"dce", "onc", "ti", "rap", "local"}, true});
    net_.offer("SERVER", {{"dce", "onc"}, false});
    const std::string console_ip = address_of("CONSOLE");
    const std::string server_ip = address_of("SERVER");
    const auto console_socket = dc::local_socket(site_.machine("CONSOLE"));
    const uint16_t port = site_.site().dmi_port();

    enum class Reach { None, Local, Tcp };
    struct Case {
        std::string address, rpc, transport;
        DmiErrorStatus status;
        Reach reach;          // the endpoint the library asks for (None: it answers by itself)
        std::string machine;  // whose provider the endpoint names
        std::string rpc_out, transport_out;
    };
    const Case cases[] = {
        // An empty address: the local provider whatever the RPC type and transport.
        {"", "dce", "ncalrpc", 0, Reach::Local, "CONSOLE", "dce", "ncalrpc"},
        {"", "local", "", 0, Reach::Local, "CONSOLE", "local", ""},
        {"", "ONC", "ncacn_spx", 0, Reach::Local, "CONSOLE", "onc", "ncacn_spx"},
        {"", "bogus", "nothing", 0, Reach::Local, "CONSOLE", "bogus", "nothing"},
        // Names in any case, "\\NAME", loopback addresses; the current machine by name over TCP.
        {"SERVER", "dce", "ncacn_ip_tcp", 0, Reach::Tcp, "SERVER", "dce", "ncacn_ip_tcp"},
        {"sErVeR", "ONC", "TCPIP", 0, Reach::Tcp, "SERVER", "onc", "tcpip"},
        {"\\\\server", "dce", "tcp/ip", 0, Reach::Tcp, "SERVER", "dce", "tcp/ip"},
        {server_ip, "onc", "ncacn_ip_tcp", 0, Reach::Tcp, "SERVER", "onc", "ncacn_ip_tcp"},
        {"console", "dce", "ncacn_ip_tcp", 0, Reach::Tcp, "CONSOLE", "dce", "ncacn_ip_tcp"},
        // SPX: "~" + address; IPX: address + "0000"; "rap" over "tcpip": address + ":8000".
        {"~console", "onc", "NCACN_SPX", 0, Reach::Tcp, "CONSOLE", "onc", "ncacn_spx"},
        {"~" + server_ip, "onc", "ncacn_spx", DMIERR_RPC_TRANSPORT_UNAVAILABLE, Reach::Tcp, "SERVER", "onc",
         "ncacn_spx"},
        {console_ip + "0000", "rap", "ipx", 0, Reach::Tcp, "CONSOLE", "rap", "ipx"},
        {"SERVER0000", "onc", "IPX", DMIERR_RPC_TRANSPORT_UNAVAILABLE, Reach::Tcp, "SERVER", "onc", "ipx"},
        {console_ip + ":8000", "RAP", "tcpip", 0, Reach::Tcp, "CONSOLE", "rap", "tcpip"},
        {"server:8000", "rap", "tcpip", DMIERR_RPC_TYPE_NOT_SUPPORTED, Reach::Tcp, "SERVER", "rap", "tcpip"},
        {"server", "ti", "ncacn_ip_tcp", DMIERR_RPC_TYPE_NOT_SUPPORTED, Reach::Tcp, "SERVER", "ti", "ncacn_ip_tcp"},
        // Forms missing, machines not of the site: no provider there.
        {"server", "rap", "tcpip", DMIERR_SERVER_UNAVAILABLE, Reach::None, "", "", ""},
        {"server", "onc", "ncacn_spx", DMIERR_SERVER_UNAVAILABLE, Reach::None, "", "", ""},
        {"~", "onc", "ncacn_spx", DMIERR_SERVER_UNAVAILABLE, Reach::None, "", "", ""},
        {"server", "rap", "ipx", DMIERR_SERVER_UNAVAILABLE, Reach::None, "", "", ""},
        {"nosuch", "dce", "ncacn_ip_tcp", DMIERR_SERVER_UNAVAILABLE, Reach::None, "", "", ""},
        {"127.0.0.1", "dce", "ncacn_ip_tcp", DMIERR_SERVER_UNAVAILABLE, Reach::None, "", "", ""},
        // Transports the library does not know, with an address.
        {"server", "dce", "ncacn_nb_tcp", DMIERR_INVALID_RPC_TRANSPORT, Reach::None, "", "", ""},
        {"server", "dce", "", DMIERR_INVALID_RPC_TRANSPORT, Reach::None, "", "", ""},
        {"server", "dce", "ncalrpc", DMIERR_INVALID_RPC_TRANSPORT, Reach::None, "", "", ""},
    };

    for (const Case& c : cases) {
        const std::string what = "'" + c.address + "' " + c.rpc + " " + c.transport;
        // Both ways in: registration with the node, and the default node then DmiRegister.
        for (bool through_default : {false, true}) {
            SCOPED_TRACE(what + (through_default ? " (default node)" : " (explicit node)"));
            net_.clear_endpoints();
            Node node(c.address.c_str(), c.rpc.c_str(), c.transport.c_str());
            DmiHandle h = 0;
            DmiErrorStatus st;
            if (through_default) {
                // The library's own refusals come at once; the provider's at registration.
                ASSERT_EQ(DmiSetDefaultNode(node.p, nullptr), c.reach == Reach::None ? c.status : 0u);
                st = DmiRegister(&h);
                if (c.reach == Reach::None) {
                    EXPECT_EQ(st, 0u);  // the default node stayed the local provider
                    EXPECT_EQ(machine_of(h), "CONSOLE");
                    EXPECT_EQ(DmiUnregister(h), 0u);
                    continue;
                }
            } else {
                st = DmiRegisterWithNode(&h, node.p);
            }
            EXPECT_EQ(st, c.status);
            const auto eps = net_.endpoints();
            if (c.reach == Reach::None) {
                EXPECT_TRUE(eps.empty());
            } else {
                ASSERT_EQ(eps.size(), 1u);
                const dc::Endpoint& ep = eps[0];
                if (c.reach == Reach::Local) {
                    EXPECT_EQ(ep.kind, dc::Endpoint::Kind::Local);
                    EXPECT_EQ(ep.socket, console_socket);
                } else {
                    EXPECT_EQ(ep.kind, dc::Endpoint::Kind::Tcp);
                    EXPECT_EQ(ep.address, address_of(c.machine.c_str()));
                    EXPECT_EQ(ep.port, port);
                }
                EXPECT_EQ(ep.rpc, c.rpc_out);
                EXPECT_EQ(ep.transport, c.transport_out);
            }
            if (st == 0) {
                EXPECT_NE(h, 0u);
                EXPECT_EQ(machine_of(h), c.machine);
                EXPECT_EQ(DmiUnregister(h), 0u);
            } else {
                EXPECT_EQ(h, 0u);
            }
            ASSERT_EQ(DmiSetDefaultNode(nullptr, nullptr), 0u);
        }
    }
}

// A NetWare machine with an IPX address is also reached by it: "~" + the 20 digits without the dot
// over SPX, the 20 digits + "0000" over IPX, in any case, the digits bare or after "0x"; the same digits for a machine without the
// key, or digits no machine carries, find no provider (0x503), as an unknown name does.
TEST(WdmcIpx, AMachineIsReachedByItsIpxAddressOverSpxAndIpx) {
    rwd::dmi::mem_set_reporting(false);
    rwd::site::MachineSpec nw{"NWSRV", Kind::NetWare};
    nw.ipx_address = "0000abcd.000000000001";
    TempSite site({{"CONSOLE", Kind::WinNT}, nw});
    InProcessNet net(site);
    net.start("CONSOLE");
    net.start("NWSRV");
    net.offer("NWSRV", {{"onc"}, true});
    struct Case {
        const char* address;
        const char* transport;
        DmiErrorStatus status;
    };
    const Case cases[] = {
        {"~0000ABCD000000000001", "ncacn_spx", 0},
        {"~0000abcd000000000001", "NCACN_SPX", 0},
        {"0000ABCD0000000000010000", "ipx", 0},
        {"0000abcd0000000000010000", "ipx", 0},
        {"~0x0000ABCD000000000001", "ncacn_spx", 0},  // as the console writes an IPX address
        {"0X0000abcd0000000000010000", "ipx", 0},
        {"~0x0000ABCD00000000000", "ncacn_spx", DMIERR_SERVER_UNAVAILABLE},  // 19 digits after "0x"
        {"~0000ABCD.000000000001", "ncacn_spx", DMIERR_SERVER_UNAVAILABLE},  // the dot is not part of the node form
        {"0000ABCD000000000001", "ncacn_spx", DMIERR_SERVER_UNAVAILABLE},    // no "~"
        {"~0000ABCD000000000002", "ncacn_spx", DMIERR_SERVER_UNAVAILABLE},   // no machine carries these
        {"00000000000000000000" "0000", "ipx", DMIERR_SERVER_UNAVAILABLE},
        {"0000ABCD000000000001", "ncacn_ip_tcp", DMIERR_SERVER_UNAVAILABLE},  // TCP knows names and addresses only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.transport);
        net.clear_endpoints();
        Node node(c.address, "onc", c.transport);
        DmiHandle h = 0;
        EXPECT_EQ(DmiRegisterWithNode(&h, node.p), c.status);
        const auto eps = net.endpoints();
        if (c.status == 0) {
            ASSERT_EQ(eps.size(), 1u);
            EXPECT_EQ(eps[0].address, site.machine("NWSRV").address);
            EXPECT_EQ(DmiUnregister(h), 0u);
        } else {
            EXPECT_TRUE(eps.empty());
        }
    }
    DmiSetDefaultNode(nullptr, nullptr);
}

TEST_F(Wdmc, HandleStaysBoundToItsNodeWhateverTheDefaultNode) {
    Node server("server", "dce", "ncacn_ip_tcp");
    Node local("", "dce", "ncalrpc");

    ASSERT_EQ(DmiSetDefaultNode(server.p, nullptr), 0u);
    DmiHandle on_server = 0, on_console = 0;
    ASSERT_EQ(DmiRegister(&on_server), 0u);

    DmiNodeAddress* previous = nullptr;
    ASSERT_EQ(DmiSetDefaultNode(local.p, &previous), 0u);
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(text(previous->address), "server");
    EXPECT_EQ(text(previous->rpc), "dce");
    EXPECT_EQ(text(previous->transport), "ncacn_ip_tcp");
    ASSERT_EQ(DmiRegister(&on_console), 0u);

    // The handles of two providers: both providers number their handles from 1; ours never collide.
    EXPECT_NE(on_server, on_console);
    EXPECT_EQ(machine_of(on_server), "SERVER");
    EXPECT_EQ(machine_of(on_console), "CONSOLE");

    // Setting the previous node back makes SERVER the default again; the handles stay where they were.
    DmiNodeAddress* was_local = nullptr;
    ASSERT_EQ(DmiSetDefaultNode(previous, &was_local), 0u);
    EXPECT_EQ(text(was_local->address), "");
    EXPECT_EQ(machine_of(on_server), "SERVER");
    EXPECT_EQ(machine_of(on_console), "CONSOLE");
    DmiHandle again = 0;
    ASSERT_EQ(DmiRegister(&again), 0u);
    EXPECT_EQ(machine_of(again), "SERVER");

    // Null: the local provider again; the first previous node of a thread reads as three empty strings.
    ASSERT_EQ(DmiSetDefaultNode(nullptr, nullptr), 0u);
    DmiHandle local_again = 0;
    ASSERT_EQ(DmiRegister(&local_again), 0u);
    EXPECT_EQ(machine_of(local_again), "CONSOLE");

    for (DmiHandle h : {on_server, on_console, again, local_again}) EXPECT_EQ(DmiUnregister(h), 0u);
    EXPECT_EQ(DmiUnregister(on_server), DMIERR_ILLEGAL_HANDLE);
    EXPECT_EQ(machine_of(on_server), "status " + std::to_string(DMIERR_ILLEGAL_HANDLE));
    DmiFreeNodeAddress(previous, client());
    DmiFreeNodeAddress(was_local, client());
}

TEST_F(Wdmc, DefaultNodeIsKeptPerThread) {
    // One thread points its default node at SERVER; another thread registering meanwhile still
    // reaches the local provider, and a handle made on either thread works on the other.
    Node server("SERVER", "onc", "tcpip");
    DmiHandle on_thread = 0, on_main = 0;
    std::atomic<bool> set{false}, done{false};
    std::thread t([&] {
        ASSERT_EQ(DmiSetDefaultNode(server.p, nullptr), 0u);
        set = true;
        set.notify_all();
        ASSERT_EQ(DmiRegister(&on_thread), 0u);
        done.wait(false);
        DmiHandle later = 0;
        ASSERT_EQ(DmiRegister(&later), 0u);  // this thread's default node is still SERVER
        EXPECT_EQ(machine_of(later), "SERVER");
        EXPECT_EQ(machine_of(on_main), "CONSOLE");
        EXPECT_EQ(DmiUnregister(later), 0u);
    });
    set.wait(false);
    ASSERT_EQ(DmiRegister(&on_main), 0u);
    EXPECT_EQ(machine_of(on_main), "CONSOLE");
    done = true;
    done.notify_all();
    t.join();
    EXPECT_EQ(machine_of(on_thread), "SERVER");
    EXPECT_EQ(DmiUnregister(on_thread), 0u);
    EXPECT_EQ(DmiUnregister(on_main), 0u);
}

TEST_F(Wdmc, HundredsOfThreadsAndHandlesAtOnce) {
    constexpr int kThreads = 200;
    const std::string server_ip = address_of("SERVER");
    std::vector<DmiHandle> handles(kThreads);
    std::vector<std::string> reached(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Every other thread sets SERVER as its default node, the others register locally; the
            // default node changes on other threads while every call is made.
            DmiHandle h = 0;
            if (i % 2) {
                Node node(server_ip.c_str(), "dce", "ncacn_ip_tcp");
                if (DmiSetDefaultNode(node.p, nullptr)) ++failures;
            }
            if (DmiRegister(&h)) ++failures;
            for (int k = 0; k < 5; ++k) {
                DmiComponentList* list = nullptr;
                if (DmiListComponents(h, DMI_FIRST, 0, 0, 0, 0, &list) || !list || list->size != 1) ++failures;
                DmiFreeComponentList(list, client());
            }
            handles[i] = h;
            reached[i] = machine_of(h);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    std::set<DmiHandle> distinct(handles.begin(), handles.end());
    EXPECT_EQ(distinct.size(), size_t{kThreads});
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(reached[i], i % 2 ? "SERVER" : "CONSOLE") << i;
    threads.clear();
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { EXPECT_EQ(DmiUnregister(handles[i]), 0u); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(rwd::dmi::mem_live_blocks(client()), 0u);
}

TEST_F(Wdmc, ConnectionsAreSharedPerEndpointAndRemadeAfterARestart) {
    net_.clear_endpoints();
    DmiHandle a = register_with("server", "dce", "ncacn_ip_tcp");
    DmiHandle b = register_with("SERVER", "DCE", "NCACN_IP_TCP");
    EXPECT_EQ(net_.endpoints().size(), 1u);  // one connection for both handles

    // The provider stops: the handles' calls answer "server is unavailable".
    net_.stop("SERVER");
    EXPECT_EQ(DmiListComponents(a, DMI_FIRST, 0, 0, 0, 0, nullptr), DMIERR_SERVER_UNAVAILABLE);
    DmiHandle none = 0;
    Node node("server", "dce", "ncacn_ip_tcp");
    EXPECT_EQ(DmiRegisterWithNode(&none, node.p), DMIERR_SERVER_UNAVAILABLE);
    EXPECT_EQ(none, 0u);

    // Started again: registering works at once (on a new connection), the old handles stay dead.
    net_.start("SERVER");
    DmiHandle c = register_with("server", "dce", "ncacn_ip_tcp");
    EXPECT_EQ(machine_of(c), "SERVER");
    DmiComponentList* list = nullptr;
    EXPECT_EQ(DmiListComponents(b, DMI_FIRST, 0, 0, 0, 0, &list), DMIERR_SERVER_UNAVAILABLE);
    EXPECT_EQ(list, nullptr);
    // Releasing a handle of a broken connection drops it (the provider ended it with the connection).
    EXPECT_EQ(DmiUnregister(a), DMIERR_SERVER_UNAVAILABLE);
    EXPECT_EQ(DmiUnregister(a), DMIERR_ILLEGAL_HANDLE);
    EXPECT_EQ(DmiUnregister(b), DMIERR_SERVER_UNAVAILABLE);
    EXPECT_EQ(DmiUnregister(c), 0u);

    // With its last handle gone a connection closes; the next registration connects again.
    net_.clear_endpoints();
    DmiHandle d = register_with("server", "dce", "ncacn_ip_tcp");
    EXPECT_EQ(net_.endpoints().size(), 1u);
    EXPECT_EQ(DmiUnregister(d), 0u);
}

// A program that loads the library by name frees it when done: with every handle released (and a
// registration refused on the way) the library keeps nothing that its unloading would lose.
TEST_F(Wdmc, ReleasedHandlesLeaveNothingBehind) {
    const size_t before = rwd::dmi::wdmc::library_entries();
    std::vector<DmiHandle> handles;
    for (const char* address : {"server", "SERVER", "console"}) handles.push_back(register_with(address, "dce", "ncacn_ip_tcp"));
    EXPECT_GT(rwd::dmi::wdmc::library_entries(), before);
    net_.stop("SERVER");
    DmiHandle none = 0;
    Node node("server", "dce", "ncacn_ip_tcp");
    EXPECT_EQ(DmiRegisterWithNode(&none, node.p), DMIERR_SERVER_UNAVAILABLE);
    for (DmiHandle h : handles) DmiUnregister(h);
    EXPECT_EQ(rwd::dmi::wdmc::library_entries(), before);
}

TEST_F(Wdmc, RepliesAreTheCallersUnderTheClientDescriptor) {
    const rwd::dmi::MemStats before = rwd::dmi::mem_stats();
    DmiHandle h = register_with("", "dce", "ncalrpc");

    // Every block of every reply is under the client descriptor.
    auto under_client = [](const void* p) {
        DmiMemDsc d = nullptr;
        return rwd::dmi::mem_descriptor_of(p, &d) && d == client();
    };
    DmiComponentList* comps = nullptr;
    ASSERT_EQ(DmiListComponents(h, DMI_FIRST, 0, 1, 1, 0, &comps), 0u);
    EXPECT_TRUE(under_client(comps));
    EXPECT_TRUE(under_client(comps->list[0].name));
    DmiGroupList* groups = nullptr;
    ASSERT_EQ(DmiListGroups(h, DMI_FIRST, 0, 0, 0, 1, 0, &groups), 0u);
    EXPECT_TRUE(under_client(groups->list[1].className));
    DmiDataUnion* value = nullptr;
    ASSERT_EQ(DmiGetAttribute(h, 1, 1, 1, nullptr, &value), 0u);
    EXPECT_TRUE(under_client(value));
    DmiStringList* langs = nullptr;
    ASSERT_EQ(DmiListLanguages(h, 0, 1, &langs), 0u);
    EXPECT_TRUE(under_client(langs->list[0]));
    DmiString* language = nullptr;
    ASSERT_EQ(DmiGetConfig(h, &language), 0u);
    EXPECT_TRUE(under_client(language));
    DmiNodeAddress* previous = nullptr;
    ASSERT_EQ(DmiSetDefaultNode(nullptr, &previous), 0u);
    EXPECT_TRUE(under_client(previous) && under_client(previous->address));

    // A failed install hands back its error texts, also the caller's.
    DmiFileDataList* files = DmiNewFileDataList(1, nullptr, nullptr);
    const std::string bad = "Start Component\nEnd Group\n";
    files->list[0].fileType = DMI_MIF_FILE_DATA;
    files->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(bad.size()), bad.data(), nullptr, nullptr);
    DmiId id = 0;
    DmiStringList* errors = nullptr;
    EXPECT_EQ(DmiAddComponent(h, files, &id, &errors), DMIERR_BAD_MIF_FILE);
    ASSERT_NE(errors, nullptr);
    EXPECT_TRUE(under_client(errors) && under_client(errors->list[0]));
    DmiFreeFileDataList(files, nullptr);

    DmiFreeComponentList(comps, client());
    DmiFreeGroupList(groups, client());
    DmiFreeDataUnion(value, client());
    DmiFreeStringList(langs, client());
    DmiFreeString(language, client());
    DmiFreeNodeAddress(previous, client());
    DmiFreeStringList(errors, client());
    EXPECT_EQ(DmiUnregister(h), 0u);

    const rwd::dmi::MemStats after = rwd::dmi::mem_stats();
    EXPECT_EQ(rwd::dmi::mem_live_blocks(client()), 0u);
    EXPECT_EQ(after.wrong_descriptor_frees, before.wrong_descriptor_frees);
    EXPECT_EQ(after.double_frees, before.double_frees);
    EXPECT_EQ(after.foreign_frees, before.foreign_frees);
    EXPECT_GT(after.allocations, before.allocations);

    // The accounting sees a reply freed under the wrong descriptor through the library's free calls.
    h = register_with("", "dce", "ncalrpc");
    ASSERT_EQ(DmiListComponents(h, DMI_FIRST, 0, 0, 0, 0, &comps), 0u);
    DmiFreeComponentList(comps, nullptr);
    EXPECT_GT(rwd::dmi::mem_stats().wrong_descriptor_frees, after.wrong_descriptor_frees);
    EXPECT_EQ(DmiUnregister(h), 0u);
}

// A connection whose every call throws.
class Throwing : public SessionManagement {
public:
    explicit Throwing(bool bad_alloc) : SessionManagement(nullptr), bad_alloc_(bad_alloc) {}
    DmiErrorStatus DmiRegister(DmiHandle* h) override {
        *h = 7;
        return 0;
    }
    DmiErrorStatus DmiListComponents(DmiHandle, DmiRequestMode, DmiUnsigned, DmiBoolean, DmiBoolean, DmiId,
                                     DmiComponentList**) override {
        if (bad_alloc_) throw std::bad_alloc();
        throw std::runtime_error("fault");
    }
    DmiErrorStatus DmiUnregister(DmiHandle) override { throw 42; }

private:
    bool bad_alloc_;
};

TEST_F(Wdmc, NoExceptionLeavesTheLibrary) {
    struct Case {
        int mode;  // 0 connect throws bad_alloc, 1 connect throws another, 2/3 calls throw bad_alloc/another
        DmiErrorStatus register_status, call_status;
    };
    for (const Case c : {Case{0, DMIERR_OUT_OF_MEMORY, 0}, Case{1, DMIERR_RPC_GENERAL_FAILURE, 0},
                         Case{2, 0, DMIERR_OUT_OF_MEMORY}, Case{3, 0, DMIERR_RPC_GENERAL_FAILURE}}) {
        SCOPED_TRACE(c.mode);
        dc::set_connector_for_tests([&](const dc::Endpoint&, DmiMemDsc, DmiErrorStatus*)
                                        -> std::shared_ptr<rwd::dmi::Management> {
            if (c.mode == 0) throw std::bad_alloc();
            if (c.mode == 1) throw std::logic_error("connector fault");
            return std::make_shared<Throwing>(c.mode == 2);
        });
        // A node of its own per case, so that no case shares another's connection.
        const std::string rpc = "rpc" + std::to_string(c.mode);
        Node node("", rpc.c_str(), "");
        DmiHandle h = 0;
        EXPECT_EQ(DmiRegisterWithNode(&h, node.p), c.register_status);
        if (c.register_status) continue;
        EXPECT_EQ(DmiListComponents(h, DMI_FIRST, 0, 0, 0, 0, nullptr), c.call_status);
        EXPECT_EQ(DmiUnregister(h), DMIERR_RPC_GENERAL_FAILURE);
    }
    // Bad arguments are statuses too.
    EXPECT_EQ(DmiRegister(nullptr), DMIERR_NO_RESPONSE_BUFFER);
    DmiHandle h = 0;
    EXPECT_EQ(DmiRegisterWithNode(&h, nullptr), DMIERR_ILL_FORMED_COMMAND);
    EXPECT_EQ(DmiGetAttribute(12345, 1, 1, 1, nullptr, nullptr), DMIERR_ILLEGAL_HANDLE);
    DmiErrorStatus st = 0;
    EXPECT_EQ(DmiNewString(nullptr, nullptr, &st), nullptr);
    EXPECT_EQ(st, DMIERR_MEM_INVALID_PARAMETER);
    EXPECT_EQ(DmiNewOctetString(1u << 31, nullptr, nullptr, &st), nullptr);
    EXPECT_EQ(st, DMIERR_OUT_OF_MEMORY);
}

DmiErrorStatus deliver_a(DmiHandle, DmiNodeAddress*, DmiString*, DmiId, DmiTimestamp*, DmiMultiRowData*) { return 0; }
DmiErrorStatus added_a(DmiHandle, DmiNodeAddress*, DmiComponentInfo*) { return 0; }
DmiErrorStatus deliver_b(DmiHandle, DmiNodeAddress*, DmiString*, DmiId, DmiTimestamp*, DmiMultiRowData*) { return 1; }

TEST(WdmcIndications, CallbackTableIsSwappedAndThePreviousCopiedOut) {
    DmiIndicationCallbackTable a{};
    a.deliverEvent = deliver_a;
    a.componentAdded = added_a;
    DmiIndicationCallbackTable b{};
    b.deliverEvent = deliver_b;

    const DmiIndicationCallbackTable none{};
    DmiIndicationCallbackTable previous;
    std::memset(&previous, 0xAB, sizeof previous);
    ASSERT_EQ(DmiSetIndicationCallbacks(&a, &previous), 0u);
    EXPECT_EQ(std::memcmp(&previous, &none, sizeof previous), 0);  // no table: eight null entries

    ASSERT_EQ(DmiSetIndicationCallbacks(&b, &previous), 0u);
    EXPECT_EQ(previous.deliverEvent, deliver_a);
    EXPECT_EQ(previous.componentAdded, added_a);
    EXPECT_EQ(previous.groupDeleted, nullptr);

    a.deliverEvent = nullptr;  // the library kept its own copy of b, not a pointer to the caller's table
    ASSERT_EQ(DmiSetIndicationCallbacks(nullptr, &previous), 0u);
    EXPECT_EQ(previous.deliverEvent, deliver_b);
    ASSERT_EQ(DmiSetIndicationCallbacks(nullptr, nullptr), 0u);
    ASSERT_EQ(DmiSetIndicationCallbacks(&b, nullptr), 0u);
    ASSERT_EQ(DmiSetIndicationCallbacks(nullptr, &previous), 0u);
    EXPECT_EQ(previous.deliverEvent, deliver_b);
}

TEST(WdmcBinding, EveryNameAndOrdinalIsTheLibrarysOwnExport) {
    // Through the module loader, as the engine (by name) and the sibling libraries (by ordinal) bind.
    HMODULE module = LoadLibrary("WDMC.dll");
    ASSERT_NE(module, nullptr);
    int names = 0;
#define WDMC_TEST_NAME(name)                                   \
    ++names;                                                   \
    EXPECT_NE(GetProcAddress(module, #name), nullptr) << #name;
    WDMC_ENGINE_ENTRY_POINTS(WDMC_TEST_NAME)
#undef WDMC_TEST_NAME
    EXPECT_EQ(names, 48);

    std::set<int> ordinals;
#define WDMC_TEST_ORDINAL(ordinal, name)                                                             \
    ordinals.insert(ordinal);                                                                        \
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(ordinal)), GetProcAddress(module, #name)) \
        << ordinal;                                                                                    \
    EXPECT_NE(GetProcAddress(module, #name), nullptr) << #name;
    WDMC_ORDINALS(WDMC_TEST_ORDINAL)
#undef WDMC_TEST_ORDINAL
    const std::set<int> wanted = {200, 201, 202, 205, 208, 211, 214, 217, 218, 219, 250, 251, 252, 253, 254, 272,
                                  330, 332, 333, 334, 337, 354, 355, 358, 367, 368, 369, 371, 373, 380, 381};
    EXPECT_EQ(ordinals, wanted);
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(203)), nullptr);

    // And with dlsym on the built file, each symbol lying in WDMC.so itself.
    void* dl = dlopen(RWD_STAGE_DIR "/lib/WDMC.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(dl, nullptr) << dlerror();
    auto own = [&](const char* name) {
        void* p = dlsym(dl, name);
        Dl_info info{};
        return p && dladdr(p, &info) && std::string(info.dli_fname).ends_with("/WDMC.so");
    };
#define WDMC_TEST_DLSYM(name) EXPECT_TRUE(own(#name)) << #name;
#define WDMC_TEST_DLSYM_ORDINAL(ordinal, name) EXPECT_TRUE(own(#name)) << ordinal;
    WDMC_ENGINE_ENTRY_POINTS(WDMC_TEST_DLSYM)
    WDMC_ORDINALS(WDMC_TEST_DLSYM_ORDINAL)
#undef WDMC_TEST_DLSYM
#undef WDMC_TEST_DLSYM_ORDINAL
    EXPECT_TRUE(own("RwdOrdinalExports"));
    dlclose(dl);
}

}  // namespace
