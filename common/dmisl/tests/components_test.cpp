// Presence probes, single reads, MIF installs and removals over real dmispd processes, checked with
// dmictl; the utility library's accounting across many probes; probes from many threads.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "dmisl_fixture.h"
#include "dmisl_internal.h"

namespace {

using namespace dmisl_test;

const char* const kBaseboard = "Orvik Corporation, Baseboard";
const char* const kVersion = "Orvik Corporation - RWD Version Information";

class Probes : public DmislSite {};

TEST_F(Probes, PresenceOfTheBaseboardComponent) {
    for (const char* m : {"CONSOLE", "NTSRV", "UWSRV", "LADDER"}) start(m);
    install("NTSRV", "baseboard.mif");
    install("LADDER", "baseboard2.mif");
    struct Case {
        const char* node;
        int net;
        DWORD present;
    };
    const Case cases[] = {{"NTSRV", 0, 2}, {"NTSRV", 1, 0}, {"NTSRV", 2, 0}, {"NTSRV", -1, 0},
                          {"UWSRV", 0, 0}, {"LADDER", 0, 0}, {"DOWN", 0, 0},   {"", 0, 0}};
    for (const Case& c : cases) {
        calls().clear();
        EXPECT_EQ(RWDDmi_IsRwdPresent(c.node, c.net), c.present) << c.node << " " << c.net;
        if (c.net != 0 && c.net != 1) {
            EXPECT_TRUE(calls().empty()) << c.net;
        }
    }
    EXPECT_TRUE(RWDDmi_IsComponentInstrumented("NTSRV", "orvik corporation, BASEBOARD", ""));
    EXPECT_FALSE(RWDDmi_IsComponentInstrumented("LADDER", kBaseboard, ""));  // only "... Baseboard 2"
    EXPECT_FALSE(RWDDmi_IsComponentInstrumented("UWSRV", kBaseboard, ""));
    EXPECT_FALSE(RWDDmi_IsComponentInstrumented("DOWN", kBaseboard, ""));
    calls().clear();
    EXPECT_FALSE(RWDDmi_IsComponentInstrumented("NTSRV", "", ""));
    EXPECT_TRUE(calls().empty());
    install("CONSOLE", "baseboard.mif");
    EXPECT_TRUE(RWDDmi_IsComponentInstrumented("", kBaseboard, ""));  // the local service layer

    // The Ex form copies the working connection; null behaves as the plain form.
    CDmiSL connection;
    EXPECT_EQ(RWDDmi_IsRwdPresentEx("NTSRV", 0, &connection, 1), 2u);
    EXPECT_STREQ(connection.GetAddress(), "NTSRV");
    EXPECT_STREQ(connection.GetRpcType(), "dce");
    EXPECT_STREQ(connection.GetTransType(), "TCPIP");
    EXPECT_EQ(RWDDmi_IsRwdPresentEx("NTSRV", 0, nullptr, 0), 2u);
    CDmiSL untouched;
    EXPECT_EQ(RWDDmi_IsRwdPresentEx("UWSRV", 0, &untouched, 0), 0u);
    EXPECT_STREQ(untouched.GetAddress(), "");

    EXPECT_TRUE(RWDDmi_PingRPCServer("UWSRV", "TCPIP", "onc"));
    EXPECT_FALSE(RWDDmi_PingRPCServer("UWSRV", "TCPIP", "dce"));
    EXPECT_FALSE(RWDDmi_PingRPCServer("DOWN", "", ""));
    EXPECT_TRUE(RWDDmi_PingRPCServer(nullptr, nullptr, nullptr));
}

TEST_F(Probes, PresenceIsZeroWhenOnlyTheVersionQueryFailed) {
    start("NTSRV");
    install("NTSRV", "baseboard.mif");
    ASSERT_EQ(on("NTSRV", {"fault", "status", "GetVersion", "DMIERR_ILLEGAL_HANDLE", "1"}).status, 0);
    EXPECT_EQ(RWDDmi_IsRwdPresent("NTSRV", 0), 0u);  // the component is there; the type is not known
    EXPECT_EQ(RWDDmi_IsRwdPresent("NTSRV", 0), 2u);
}

TEST_F(Probes, ACallSlowedBelowTheTimeOutSucceeds) {
    start("NTSRV");
    install("NTSRV", "baseboard.mif");
    ASSERT_EQ(on("NTSRV", {"fault", "delay", "ListComponents", "200"}).status, 0);
    EXPECT_EQ(RWDDmi_IsRwdPresent("NTSRV", 0), 2u);
}

TEST_F(Probes, AThousandProbesLeaveNoLiveBlock) {
    start("NTSRV");
    install("NTSRV", "baseboard.mif");
    install("NTSRV", "version.mif");
    ASSERT_EQ(RWDDmi_IsRwdPresent("NTSRV", 0), 2u);  // the client library's own blocks are made once
    const auto before = rwd::dmi::mem_stats();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(RWDDmi_IsRwdPresent("NTSRV", 0), 2u);
        if (i % 100 == 0) {
            ASSERT_TRUE(RWDDmi_RemoveDmiComponent("absent name", "NTSRV"));
            ASSERT_FALSE(RWDDmi_InstallMif("C:\\TEMP\\missing.mif", "NTSRV"));
        }
    }
    const auto after = rwd::dmi::mem_stats();
    EXPECT_EQ(after.live_blocks, before.live_blocks);
    EXPECT_EQ(after.wrong_descriptor_frees, before.wrong_descriptor_frees);
}

TEST_F(Probes, SixteenThreadsDiscoverEveryMachine) {
    for (const char* m : {"CONSOLE", "NTSRV", "UWSRV", "NWSRV"}) start(m);
    struct Expect {
        const char* node;
        int net;
        DWORD type;
        const char* line;
    };
    const Expect expect[] = {{"", 0, 2, "/rpc: /net:TCPIP /addr:"},
                             {"NTSRV", 0, 2, "/rpc:dce /net:TCPIP /addr:NTSRV"},
                             {"UWSRV", 0, 4, "/rpc:onc /net:TCPIP /addr:UWSRV"},
                             {"NWSRV", 1, 3, "/rpc:onc /net:SPX /addr:~NWSRV"},
                             {"DOWN", 0, 0, "unchanged"}};
    // The recorder is not made for threads: the real table for this case.
    const rwd::dmisl::WdmcImports recorded = rwd::dmisl::wdmc();
    rwd::dmisl::wdmc() = real_imports();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const Expect& e = expect[(t + i) % 5];
                char result[RWDDMI_DISCOVERY_BUFFER] = "unchanged";
                if (RWDDmi_DiscoverRWD(e.node, e.net, result) != e.type || std::string(result) != e.line) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    rwd::dmisl::wdmc() = recorded;
}

#ifndef RWD_DMISL_SECOND_BUILD

class Reads : public DmislSite {
protected:
    // The display string read through a CDmiCompGroupAttr registered with NTSRV ("" when none).
    std::string read(const char* name, DmiUnsigned size, DWORD attribute, int* result = nullptr) {
        CDmiCompGroupAttr reader;
        if (!reader.RegisterWithSL("NTSRV", "", "")) return "unregistered";
        DmiString s{size, const_cast<char*>(name)};
        DmiDataUnion* value = nullptr;
        const int r = reader.DmiGetAttribute(&s, 2, attribute, &value);
        if (result) *result = r;
        std::string out = r && value && value->type == MIF_DISPLAYSTRING ? std::string(rwd::dmi::text_of(value->value.string)) : "";
        if (value) rwd::dmisl::wdmc().FreeDataUnion(value, rwd::dmisl::wdmc().GetClientMemDsc(nullptr));
        return out;
    }
};

TEST_F(Reads, ThePrefixPicksTheFirstListedMatch) {
    start("NTSRV");
    install("NTSRV", "baseboard.mif");  // a match without group 2: its read fails, the walk goes on
    install("NTSRV", "version.mif");
    install("NTSRV", "version_decoy.mif");
    const auto before = rwd::dmi::mem_stats();
    EXPECT_EQ(read("Orvik Corporation", 17, 1), "2");
    EXPECT_EQ(read("Orvik Corporation", 17, 2), "1");
    EXPECT_EQ(read("Orvik Corporation", 17, 3), "7");
    EXPECT_EQ(read("orvik corporation decoy", 23, 1), "9");
    int r = -1;
    EXPECT_EQ(read("Orvik Corporation", 18, 1, &r), "");  // the zero counted: exact names only
    EXPECT_EQ(r, 0);
    EXPECT_EQ(read(kVersion, static_cast<DmiUnsigned>(strlen(kVersion)) + 1, 3), "7");
    // The first match's read fails: the next match answers.
    ASSERT_EQ(on("NTSRV", {"fault", "attribute", kVersion, "2", "1", "DMIERR_ATTRIBUTE_NOT_FOUND"}).status, 0);
    EXPECT_EQ(read("Orvik Corporation", 17, 1), "9");
    EXPECT_EQ(read("Orvik Corporation", 17, 2), "1");
    EXPECT_EQ(rwd::dmi::mem_stats().live_blocks, before.live_blocks);

    // No registration, an empty prefix, null arguments: 0 and no call.
    calls().clear();
    CDmiCompGroupAttr idle;
    DmiString name{17, const_cast<char*>("Orvik Corporation")}, empty{0, const_cast<char*>("")};
    DmiDataUnion* value = nullptr;
    EXPECT_EQ(idle.DmiGetAttribute(&name, 2, 1, &value), 0);
    ASSERT_TRUE(idle.RegisterWithSL("NTSRV", "", ""));
    calls().clear();
    EXPECT_EQ(idle.DmiGetAttribute(&empty, 2, 1, &value), 0);
    EXPECT_EQ(idle.DmiGetAttribute(nullptr, 2, 1, &value), 0);
    EXPECT_EQ(idle.DmiGetAttribute(&name, 2, 1, nullptr), 0);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(value, nullptr);
}

#endif

class Mifs : public DmislSite {};

TEST_F(Mifs, InstallReadsThePathOnTheNode) {
    for (const char* m : {"CONSOLE", "NTSRV", "UWSRV"}) start(m);
    const auto console0 = components("CONSOLE"), nt0 = components("NTSRV"), uw0 = components("UWSRV");
    place("CONSOLE", "baseboard.mif", "C/TEMP/local.mif");
    place("NTSRV", "version.mif", "C/TEMP/x.mif");

    EXPECT_TRUE(RWDDmi_InstallMif("C:\\TEMP\\local.mif", ""));
    EXPECT_EQ(components("CONSOLE").size(), console0.size() + 1);
    EXPECT_EQ(components("CONSOLE").back(), kBaseboard);
    EXPECT_TRUE(RWDDmi_InstallMif("C:\\TEMP\\x.mif", "NTSRV"));
    EXPECT_EQ(components("NTSRV").back(), kVersion);
    const auto console1 = components("CONSOLE"), nt1 = components("NTSRV");

    // Each refused: nothing is added anywhere.
    const fs::path outside = fs::temp_directory_path() / ("dmisl-outside-" + std::to_string(::getpid()));
    fs::create_directories(outside);
    fs::copy_file(mif_path("baseboard.mif"), outside / "valid.mif", fs::copy_options::overwrite_existing);
    place("NTSRV", "broken.mif", "C/TEMP/broken.mif");
    struct Refused {
        std::string path;
        const char* node;
    };
    const Refused refused[] = {
        {"C:\\TEMP\\local.mif", "NTSRV"},               // only on the console's machine
        {"C:\\TEMP\\broken.mif", "NTSRV"},              // a MIF with errors
        {(outside / "valid.mif").string(), "NTSRV"},    // a host path is C:\... on NTSRV
        {(outside / "valid.mif").string(), "UWSRV"},    // and fs/... on UWSRV
        {"C:\\..\\..\\..\\etc\\passwd", "NTSRV"},       // folds to C:\etc\passwd on the node
        {"/etc/passwd", "UWSRV"},                       // UWSRV's own fs/etc/passwd
        {(site_.dir() / ".." / "x.mif").string(), "NTSRV"},  // out of the site: refused by the folding
        {"C:\\TEMP\\x.mif", "DOWN"},
        {"", "NTSRV"},
    };
    for (const Refused& r : refused) EXPECT_FALSE(RWDDmi_InstallMif(r.path.c_str(), r.node)) << r.path << " " << r.node;
    fs::remove_all(outside);
    EXPECT_EQ(components("CONSOLE"), console1);
    EXPECT_EQ(components("NTSRV"), nt1);
    EXPECT_EQ(components("UWSRV"), uw0);
    EXPECT_EQ(nt1.size(), nt0.size() + 1);
}

TEST_F(Mifs, RemovalDeletesEveryComponentOfTheName) {
    start("NTSRV");
    install("NTSRV", "baseboard.mif");
    install("NTSRV", "baseboard.mif");
    install("NTSRV", "baseboard2.mif");
    const size_t n = components("NTSRV").size();
    EXPECT_TRUE(RWDDmi_RemoveDmiComponent(kBaseboard, "NTSRV"));
    auto now = components("NTSRV");
    EXPECT_EQ(now.size(), n - 2);
    EXPECT_EQ(now.back(), "Orvik Corporation, Baseboard 2");
    EXPECT_TRUE(RWDDmi_RemoveDmiComponent(kBaseboard, "NTSRV"));  // nothing left of that name
    EXPECT_TRUE(RWDDmi_RemoveDmiComponent(kBaseboard, "DOWN"));   // unreachable: nothing to remove
    calls().clear();
    EXPECT_FALSE(RWDDmi_RemoveDmiComponent("", "NTSRV"));
    EXPECT_TRUE(calls().empty());

    // One delete fails: false, and the other copy is still deleted.
    install("NTSRV", "baseboard.mif");
    install("NTSRV", "baseboard.mif");
    ASSERT_EQ(on("NTSRV", {"fault", "status", "DeleteComponent", "DMIERR_ILLEGAL_TO_SET", "1"}).status, 0);
    EXPECT_FALSE(RWDDmi_RemoveDmiComponent(kBaseboard, "NTSRV"));
    now = components("NTSRV");
    EXPECT_EQ(std::count(now.begin(), now.end(), kBaseboard), 1);
    EXPECT_EQ(count(214), 2);
}

TEST_F(Mifs, ConnectReusesAHeldRegistrationForAnEmptyAddress) {
    start("CONSOLE");
    start("NTSRV");
    place("NTSRV", "version.mif", "C/TEMP/x.mif");
    CDmiComponentFinder finder;
    ASSERT_TRUE(finder.Connect("NTSRV", ""));
    calls().clear();
    // Whatever node it is registered with: here NTSRV, not the local one.
    EXPECT_TRUE(finder.InstallMif("C:\\TEMP\\x.mif", ""));
    EXPECT_EQ(count(250) + count(200), 0);
    EXPECT_EQ(components("NTSRV").back(), kVersion);
}


// The client's call time-out, set before the client library is bound in this process.
struct CallTimeOut {
    CallTimeOut() { setenv("RWD_DMI_CALL_TIMEOUT_MS", "500", 1); }
};

class StoppedProvider : public CallTimeOut, public DmislSite {};

// NTSRV's dmispd holds one call of each operation (IsComponentInstrumented's list, InstallMif's add,
// DmiGetAttribute's read) and is stopped (SIGSTOP, by pid) as the library starts that call: the
// operation fails by the client's time-out while the provider is still stopped, the destructor's
// release not waiting again, and nothing is installed; continued, the next probe works on a new
// connection.
TEST_F(StoppedProvider, AnOperationOnAStoppedProviderFailsWithinTheTimeOut) {
    start("NTSRV");
    install("NTSRV", "baseboard.mif");
    install("NTSRV", "version.mif");
    const pid_t pid = pid_of(site_.machine("NTSRV"));
    const auto before = components("NTSRV");
    struct Op {
        const char* what;  // also the call the provider holds, so the stop lands inside it
        int ordinal;
        std::function<bool()> run;
    };
    std::vector<Op> ops = {
        {"ListComponents", 205, [] { return RWDDmi_IsComponentInstrumented("NTSRV", kBaseboard, ""); }},
        // The request has reached the provider, which may still serve it once continued: a path that
        // does not exist on NTSRV keeps the outcome of that late service fixed (nothing installed); the
        // call's own status shows it ended by the time-out.
        {"AddComponent", 211, [] { return RWDDmi_InstallMif("C:\\TEMP\\none.mif", "NTSRV"); }},
    };
#ifndef RWD_DMISL_SECOND_BUILD
    ops.push_back({"GetAttribute", 219, [] {
                       CDmiCompGroupAttr reader;
                       if (!reader.RegisterWithSL("NTSRV", "", "")) return false;
                       DmiString name{17, const_cast<char*>("Orvik Corporation")};
                       DmiDataUnion* value = nullptr;
                       return reader.DmiGetAttribute(&name, 2, 1, &value) != 0;
                   }});
#endif
    for (const Op& op : ops) {
        ASSERT_EQ(on("NTSRV", {"fault", "delay", op.what, "3000"}).status, 0);
        bool stopped = false;
        before_call() = [&](int ordinal) {
            if (ordinal == op.ordinal && !stopped) stopped = ::kill(pid, SIGSTOP) == 0;
        };
        calls().clear();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = op.run();
        const auto took = std::chrono::steady_clock::now() - t0;
        before_call() = nullptr;
        ::kill(pid, SIGCONT);
        EXPECT_TRUE(stopped) << op.what;
        EXPECT_FALSE(ok) << op.what;
        // The provider stays stopped until the operation has returned, so only the client's time-out
        // can have ended the call (its status below says so); how long it took is only reported.
        RecordProperty(std::string(op.what) + "_ms",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        // The stopped call itself (later calls on the broken connection answer at once).
        const auto stopped_call = std::find_if(calls().begin(), calls().end(),
                                               [&](const Call& c) { return c.ordinal == op.ordinal; });
        ASSERT_NE(stopped_call, calls().end()) << op.what;
        EXPECT_EQ(stopped_call->status, DMIERR_COMMUNICATION_FAILURE) << op.what;
        ASSERT_EQ(on("NTSRV", {"fault", "reset"}).status, 0);
        EXPECT_EQ(RWDDmi_IsRwdPresent("NTSRV", 0), 2u) << "after " << op.what;
    }
    EXPECT_EQ(components("NTSRV"), before);
}


}  // namespace
