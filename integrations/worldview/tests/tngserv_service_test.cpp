// RwdTngServ as NT1's service under a real rwdscm with the status trace on, its repository a real
// wvrepod of NT1: the checkpoints of a start (one per watched class), the refused settings, a
// notification of a new object reaching a probe, the stop, and failed starts with their step codes.
#include <algorithm>
#include <signal.h>

#include <cstring>

#include "registry/registry.h"
#include "registry_values.h"
#include "service_fixture.h"
#include "worldview/testing.h"
#include "wv_objects.h"

namespace {

using namespace rwd::test;
namespace wvt = rwd::worldview::testing;

constexpr const char* kClasses = R"(class NT_Server -
class UW_Server -
class Inclusion - parent_uuid:uuid child_uuid:uuid parent_class:text child_class:text child_sequence_no:int
class BusinessView -
class Unispace -
class Orvik_Rackwarden - RPC_type:text Network_type:text
object @a NT_Server name=DOWN address=127.0.0.250
)";

// The data of a value is the class to watch. The value's own name is free ("first", "second") and
// serves to point at a refused setting in the log.
constexpr const char* kClassesKey = "SYSTEM\\CurrentControlSet\\Services\\RwdTngServ\\Parameters\\Tng-Classes";

class TngServService : public ServiceSite {
protected:
    // The daemon has to run before it can be seeded, and the repository setting is in the registry
    // before any test starts the service. The service itself is neither created nor started here,
    // so that each test can write its class list first.
    void SetUp() override {
        site_.use_machine("NT1");
        ChildResult r = run_child(std::string(RWD_STAGE_DIR) + "/bin/wvrepod", {"--machine", "NT1", "--test-switches"}, tool_env());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Starts at -1, so an operation that never fills in an answer is not taken for success,
        // which is 0.
        int answer = -1;
        const std::string why = wvt::repo_op("NT1", "seed", kClasses, &answer);
        ASSERT_EQ(answer, 0) << why;
        set_text(kWvRepositoryKey, "SQLServer", "NT1");
        install(RWD_RWDTNGSERV, "C:\\RWD\\RwdTngServ.exe");
        start_manager();
        scm_ = manager();
    }
    // The manager stops before the daemon, so the service does not lose its repository while it is
    // still being shut down.
    void TearDown() override {
        if (started_) stop_manager();
        std::ifstream in(nt1_.run() / "wvrepod.pid");
        pid_t pid = 0;
        in >> pid;
        // A missing or empty pid file leaves pid at 0, and kill with 0 would signal the test's own
        // process group.
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    // The service's entry comes first: its Parameters key lives under it.
    SC_HANDLE install_service() { return create(scm_, "RwdTngServ", "C:\\RWD\\RwdTngServ.exe"); }
    std::string log() const { return slurp(nt1_.log() / "RwdTngServ.log"); }
    // The daemon's tally as text, with an operation's name, a tab and its count. The answer is not
    // checked: if the call fails, the callers' search for a count fails and prints the text.
    std::string counts() {
        int answer = -1;
        return wvt::repo_op("NT1", "fault", "counts", &answer);
    }
    SC_HANDLE scm_ = nullptr;
};

TEST_F(TngServService, StartsWithACheckpointPerClassFollowsNotificationsAndStops) {
    SC_HANDLE h = install_service();
    set_text(kClassesKey, "first", "NT_Server");
    // Six values, two classes watched: the number has the wrong type, the empty text names
    // nothing, 31 characters are one over the limit of 30, and "nt_server" repeats NT_Server
    // because class names compare without case. None of the four keeps the service from starting.
    const DWORD one = 1;
    set_value(kClassesKey, "number", REG_DWORD, &one, 4);
    set_text(kClassesKey, "empty", "");
    set_text(kClassesKey, "long", std::string(31, 'C'));
    set_text(kClassesKey, "again", "nt_server");
    set_text(kClassesKey, "second", "UW_Server");
    ASSERT_TRUE(StartService(h, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_state(h, SERVICE_RUNNING)) << slurp(services_log()) << log();
    const auto rs = reports();
    // Three checkpoints with a 30000 ms hint, two for the two watched classes, then RUNNING: 3 + 2
    // + 1 = 6. Has to be an ASSERT, since the lines below index up to rs[5].
    ASSERT_EQ(rs.size(), 6u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rs[i].state, SERVICE_START_PENDING);
        EXPECT_EQ(rs[i].checkpoint, DWORD(i + 1));
        EXPECT_EQ(rs[i].hint, i < 3 ? 30000u : 0u) << "the class checkpoints carry wait hint 0";
    }
    EXPECT_EQ(rs[5].state, SERVICE_RUNNING);
    // SERVICE_ACCEPT_STOP (1) together with SERVICE_ACCEPT_SHUTDOWN (4).
    EXPECT_EQ(rs[5].accepted, 5u);
    // The walk of the second class and the probe the first one's object started run side by side:
    // the log has every line once both are done.
    const std::vector<std::string> lines = {"started: repository NT1", "refused setting Tng-Classes value 'number': not a text",
                                            "refused setting Tng-Classes value 'empty': empty",
                                            "refused setting Tng-Classes value 'long': a class name over 30 bytes",
                                            "class nt_server is watched already", "watching class NT_Server",
                                            "watching class UW_Server", "class NT_Server: 1 objects",
                                            "class UW_Server: 0 objects", "probe DOWN (127.0.0.250): not instrumented"};
    // Reads the log afresh at each poll and looks for the lines in any order.
    const auto all_there = [&] {
        const std::string l = log();
        return std::all_of(lines.begin(), lines.end(), [&](const std::string& line) { return l.find(line) != std::string::npos; });
    };
    ASSERT_TRUE(wait_until(all_there)) << log();
    const std::string l = log();
    for (const std::string& line : lines) EXPECT_NE(l.find(line), std::string::npos) << line << "\n" << l;

    // An object created in a watched class reaches a probe; one of another class starts nothing.
    ASSERT_TRUE(WvBindApi());
    WVHANDLE ctx = 0, conn = 0;
    ASSERT_EQ(Wv().WvApiOpen("test", &ctx, 0), 0);
    ASSERT_EQ(Wv().WvApiConnect(ctx, "NT1", &conn), 0);
    // The unwatched class comes first: once the probe of the later UW_Server object is in the log,
    // the Unispace object has had at least as long to show up, which gives the check for its
    // absence some weight.
    for (const char* cls : {"Unispace", "UW_Server"}) {
        CWvObject o;
        ASSERT_EQ(o.Create(conn, cls, std::string("NEW_") + cls, ""), 0);
    }
    ASSERT_TRUE(wait_until([&] { return log().find("probe NEW_UW_Server") != std::string::npos; })) << log();
    EXPECT_EQ(log().find("probe NEW_Unispace"), std::string::npos);
    Wv().WvApiClose(&ctx);

    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    ASSERT_TRUE(wait_state(h, SERVICE_STOPPED));
    EXPECT_EQ(status(h).dwWin32ExitCode, 0u);
    // Index 6 is the first report after the six of the start.
    EXPECT_EQ(reports()[6].state, SERVICE_STOP_PENDING);
    EXPECT_EQ(reports()[6].checkpoint, 1u);
    EXPECT_NE(log().find("stopped: repository NT1"), std::string::npos);
    const std::string c = counts();
    // The 2 is not one per class: a start that fails for want of a class list also ends with two
    // unsubscribes, as the next test checks.
    EXPECT_NE(c.find("unsubscribe\t2"), std::string::npos) << c;
}

TEST_F(TngServService, FailedStartsReportTheirStep) {
    struct Case {
        const char* what;
        const char* server;
        bool classes;
        // Expected in dwServiceSpecificExitCode: 1 when connecting to the repository fails, 4 when
        // the class list cannot be read.
        DWORD step;
    } cases[] = {
        {"a repository machine without wvrepod", "CONSOLE", true, 1},
        {"no Tng-Classes key", "NT1", false, 4},
    };
    SC_HANDLE h = install_service();
    for (const Case& c : cases) {
        set_text(kWvRepositoryKey, "SQLServer", c.server);
        if (c.classes) set_text(kClassesKey, "first", "NT_Server");
        else RegDeleteKey(HKEY_LOCAL_MACHINE, kClassesKey);
        ASSERT_TRUE(StartService(h, 0, nullptr)) << GetLastError();
        // The state alone is not enough: the service is STOPPED before each start too, and in the
        // second round it could still show the first round's step 1. Waiting for the step as well
        // ties the status to this start.
        ASSERT_TRUE(wait_until([&] {
            SERVICE_STATUS s = status(h);
            return s.dwCurrentState == SERVICE_STOPPED && s.dwServiceSpecificExitCode == c.step;
        })) << c.what << "\n" << log();
        const SERVICE_STATUS sp = status(h);
        // 1066 is ERROR_SERVICE_SPECIFIC_ERROR, which sends the reader on to the service's own
        // code, the step.
        EXPECT_EQ(sp.dwWin32ExitCode, 1066u) << c.what;
        EXPECT_EQ(sp.dwServiceSpecificExitCode, c.step) << c.what;
        EXPECT_NE(log().find("start failed"), std::string::npos) << log();
        // The base class's line names what the status carries, never a success as the error.
        EXPECT_NE(log().find("RwdTngServ: Init failed: error 1066"), std::string::npos) << log();
        EXPECT_EQ(log().find("error 0:"), std::string::npos) << log();
    }
    EXPECT_NE(log().find("start failed: connect to the repository 'CONSOLE' answered 11 (no such machine, no "
                         "repository daemon, or no default repository)"),
              std::string::npos)
        << log();
    // The class list failed after the view was set up: it stays; the stop undid the subscriptions.
    const std::string c = counts();
    // Only the second case connects to NT1, so both unsubscribes come from its failed start.
    EXPECT_NE(c.find("unsubscribe\t2"), std::string::npos) << c;
}

// The repository daemon restarted while the service is idle: the service's watch finds the connection
// lost, says so, connects again with back-off, and walks its classes again, so that an object created
// while it was away is probed; one created afterwards reaches it by its notification.
TEST_F(TngServService, ARestartedRepositoryIsFoundAgainAndWhatWasMissedIsProbed) {
    // Must precede StartService, because a running process keeps the environment it was created
    // with.
    set_text("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "RWD_WV_WATCH_MS", "200");
    SC_HANDLE h = install_service();
    set_text(kClassesKey, "first", "NT_Server");
    ASSERT_TRUE(StartService(h, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_state(h, SERVICE_RUNNING)) << slurp(services_log()) << log();
    // The first walk and its probe have to be over before the daemon goes, so that the watch, and
    // not a walk in progress, meets the lost connection.
    ASSERT_TRUE(wait_until([&] { return log().find("probe DOWN (127.0.0.250): not instrumented") != std::string::npos; }))
        << log();
    stop_daemon(nt1_.run() / "wvrepod.pid");
    ASSERT_TRUE(wait_until([&] { return log().find("repository NT1: the connection was lost (answer 5)") != std::string::npos; }))
        << log();
    // Not seeded again: the test relies on the classes outliving the daemon, as the next create
    // needs NT_Server.
    ChildResult r = run_child(std::string(RWD_STAGE_DIR) + "/bin/wvrepod", {"--machine", "NT1", "--test-switches"}, tool_env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto create = [&](const char* name, const char* address) {
        const ChildResult c = tool("wvrepo", {"-m", "NT1", "create", "NT_Server", std::string("name=") + name,
                                              std::string("address=") + address});
        EXPECT_EQ(c.exit_code, 0) << c.err;
    };
    create("MISSED", "127.0.0.251");
    ASSERT_TRUE(wait_until([&] { return log().find("repository NT1: the connection was lost; connected again") != std::string::npos; }))
        << log();
    ASSERT_TRUE(wait_until([&] { return log().find("probe MISSED (127.0.0.251): not instrumented") != std::string::npos; }))
        << log();
    // The probe of MISSED alone would not prove a second walk, since the object could also arrive
    // by notification if the service reconnected early. This line does.
    EXPECT_NE(log().find("class NT_Server: walked again for what was created while the connection was lost"),
              std::string::npos)
        << log();
    // The second walk has already been seen, so this object depends on the subscription made on
    // the new connection.
    create("AFTER", "127.0.0.252");
    ASSERT_TRUE(wait_until([&] { return log().find("probe AFTER (127.0.0.252): not instrumented") != std::string::npos; }))
        << log();
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    ASSERT_TRUE(wait_state(h, SERVICE_STOPPED));
}

TEST_F(TngServService, FromAPromptItIsNoService) {
    ChildResult r = run_child(RWD_RWDTNGSERV, {}, tool_env());
    EXPECT_EQ(r.exit_code, 1);
    // 1063 is ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, the dispatcher's answer in a process the
    // manager did not start.
    EXPECT_NE(r.err.find("RwdTngServ: not started by the service control manager (error 1063); \"console\" runs it interactively"),
              std::string::npos)
        << r.err;
    r = run_child(RWD_RWDTNGSERV, {"--help"}, tool_env());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Usage: RwdTngServ"), std::string::npos);
    // The last argument is the one refused: "console" is accepted, "extra" after it is not. A
    // usage error exits with 2, apart from the 1 of a failed run.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--no-such-option"},
                                                 std::vector<std::string>{"console", "extra"}}) {
        r = run_child(RWD_RWDTNGSERV, args, tool_env());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "RwdTngServ: unknown argument '" + args.back() + "' (--help for the usage)\n");
    }
}

}  // namespace
