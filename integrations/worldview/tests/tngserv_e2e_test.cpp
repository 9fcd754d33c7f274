// RwdTngServ end to end: NT1's service and repository, real DMI providers on the managed servers (NTS1
// with the baseboard component, NTBARE without it, DOWN without a provider). After RUNNING the
// instrumented server is filed with the structure of the Parts' table and the others get nothing; a
// second start files nothing new.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "registry_values.h"
#include "service_fixture.h"
#include "worldview/testing.h"
#include "wv_objects.h"

namespace {

using namespace rwd::test;
namespace wvt = rwd::worldview::testing;

// The fixture builds a site where NT1 holds a seeded repository and the installed service, while
// providers run on two of the three managed servers. Each test then runs the service, through the
// service manager or as a console program, and waits for its log lines. Results are checked over
// the test's own repository connection, mostly by counting rows per class. The log grows across
// the runs of one test, so counts taken from it are cumulative.
constexpr const char* kClassesKey = "SYSTEM\\CurrentControlSet\\Services\\RwdTngServ\\Parameters\\Tng-Classes";

class TngServEndToEnd : public ServiceSite {
protected:
    void SetUp() override {
        {
            rwd::site::Site s = site_.site();
            for (const char* m : {"NTS1", "NTBARE", "DOWN"}) s.add(rwd::site::MachineSpec(m));
        }
        for (const char* m : {"NTS1", "NTBARE"}) {
            ChildResult r = run_child(std::string(RWD_STAGE_DIR) + "/bin/dmispd", {"--machine", m}, tool_env());
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
        // Only NTS1 gets the baseboard component, which makes it the one server to be filed.
        // NTBARE answers through its provider but lacks the component, so it is expected to count
        // as not instrumented, like DOWN.
        ChildResult r = run_child(std::string(RWD_STAGE_DIR) + "/bin/rwdsite",
                                  {"exec", "NTS1", "--", std::string(RWD_STAGE_DIR) + "/bin/dmictl", "install",
                                   std::string(RWD_SOURCE_DIR) + "/data/mif/dmisl/baseboard.mif"},
                                  tool_env());
        ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
        site_.use_machine("NT1");
        r = run_child(std::string(RWD_STAGE_DIR) + "/bin/wvrepod", {"--machine", "NT1"}, tool_env());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string seed = R"(class NT_Server -
class Inclusion - parent_uuid:uuid child_uuid:uuid parent_class:text child_class:text child_sequence_no:int
class BusinessView -
class Unispace -
class Orvik_Rackwarden - RPC_type:text Network_type:text
)";
        // Each server object carries the address the site gave its machine, so that a probe of
        // that address reaches the provider started above.
        for (const char* m : {"NTS1", "NTBARE", "DOWN"})
            seed += std::string("object @") + m + " NT_Server name=" + m + " address=" + site_.machine(m).address + "\n";
        // Starts at -1 so that a call that never sets an answer fails the check for 0.
        int answer = -1;
        const std::string why = wvt::repo_op("NT1", "seed", seed, &answer);
        ASSERT_EQ(answer, 0) << why;
        install(RWD_RWDTNGSERV, "C:\\RWD\\RwdTngServ.exe");
        start_manager();
        scm_ = manager();
        service_ = create(scm_, "RwdTngServ", "C:\\RWD\\RwdTngServ.exe");
        // Both values land in NT1's registry because use_machine chose it above, and they must be
        // there before the service first starts.
        set_text(kWvRepositoryKey, "SQLServer", "NT1");
        set_text(kClassesKey, "servers", "NT_Server");
        ASSERT_TRUE(WvBindApi());
        // A context separate from the service's, so the tests can read the repository whether the
        // service runs or not.
        ASSERT_EQ(Wv().WvApiOpen("test", &ctx_, 0), 0);
        ASSERT_EQ(Wv().WvApiConnect(ctx_, "NT1", &conn_), 0);
    }
    // GoogleTest calls this even when an ASSERT ended SetUp early, so each step checks that there
    // is something to undo. Closing the context closes its connection too, hence conn_ is not
    // released by itself.
    void TearDown() override {
        if (ctx_) Wv().WvApiClose(&ctx_);
        if (started_) stop_manager();
        for (const char* m : {"NTS1", "NTBARE"}) {
            std::ifstream in(site_.machine(m).run() / "dmispd.pid");
            pid_t pid = 0;
            in >> pid;
            // A missing pid file leaves pid at 0, and kill(0) would signal the test's own process
            // group.
            if (pid > 0) ::kill(pid, SIGTERM);
        }
        const pid_t pid = wvt::repo_pid(nt1_);
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    std::string log() const { return slurp(nt1_.log() / "RwdTngServ.log"); }
    // Reads the whole log again at each call, so it can be polled while the service writes.
    int count_of(const std::string& text) const {
        const std::string l = log();
        int n = 0;
        for (size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1)) ++n;
        return n;
    }
    // One run of the service: started, RUNNING, each object's outcome logged, stopped.
    void run_once(int pass) {
        ASSERT_TRUE(StartService(service_, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(wait_state(service_, SERVICE_RUNNING)) << log();
        // The pass number scales the totals because the log keeps earlier runs. Pass 1 needs one
        // filed line and two not instrumented; pass 2 needs two filed or already filed lines and
        // four not instrumented.
        ASSERT_TRUE(wait_until([&] { return count_of(": filed as") + count_of(": already filed") >= pass &&
                                            count_of(": not instrumented") >= 2 * pass; }))
            << log();
        SERVICE_STATUS st{};
        ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &st));
        ASSERT_TRUE(wait_state(service_, SERVICE_STOPPED));
    }
    // Asks for no columns, only the row count. An n that the query leaves unset comes back as -1,
    // which no expected count matches.
    int rows(const char* cls) {
        WVHANDLE cur = 0;
        int n = -1;
        Wv().WvApiQuery(conn_, cls, 0, nullptr, 0, &cur, &n, 0, nullptr);
        Wv().WvApiCloseCursor(&cur);
        return n;
    }
    SC_HANDLE scm_ = nullptr, service_ = nullptr;
    WVHANDLE ctx_ = 0, conn_ = 0;
};

TEST_F(TngServEndToEnd, FilesTheInstrumentedServerOnly) {
    // An ASSERT inside run_once leaves only run_once, so this wrapper is what ends the test on its
    // failure.
    ASSERT_NO_FATAL_FAILURE(run_once(1));
    EXPECT_EQ(rows("Unispace"), 1) << log();
    EXPECT_EQ(rows("Orvik_Rackwarden"), 1);
    // One link joins NTS1 to its Unispace; the other two go away with the server object, as the
    // /remove test shows.
    EXPECT_EQ(rows("Inclusion"), 3);
    EXPECT_EQ(rows("BusinessView"), 1);
    CWvObject server;
    ASSERT_TRUE(server.FindByName(conn_, "Orvik_Rackwarden", "RWD_NTS1Unispace"));
    std::string v;
    ASSERT_TRUE(server.GetTextAttribute(conn_, "address", &v));
    EXPECT_EQ(v, site_.machine("NTS1").address);
    ASSERT_TRUE(server.GetTextAttribute(conn_, "Network_type", &v));
    EXPECT_EQ(v, "TCPIP");
    ASSERT_TRUE(server.GetTextAttribute(conn_, "RPC_type", &v));
    EXPECT_EQ(v, "dce");
    CWvObject nts1;
    ASSERT_TRUE(nts1.FindByName(conn_, "NT_Server", "NTS1"));
    CWvObject filed;
    ASSERT_TRUE(nts1.FindRwdObject(conn_, &filed));
    // Equal UUIDs prove that following the links from NTS1 ends at the same object as the lookup
    // by name.
    EXPECT_EQ(0, std::memcmp(filed.m_uuid, server.m_uuid, 16));
    EXPECT_NE(log().find("probe NTS1 (" + site_.machine("NTS1").address + "): filed as RWD_NTS1Unispace"), std::string::npos);

    // A second start finds it filed, probes nothing new, and changes nothing.
    ASSERT_NO_FATAL_FAILURE(run_once(2));
    EXPECT_EQ(rows("Unispace"), 1);
    EXPECT_EQ(rows("Orvik_Rackwarden"), 1);
    EXPECT_EQ(rows("Inclusion"), 3);
    // The first run logs "filed as" and only the second "already filed", so the whole log holds
    // exactly one.
    EXPECT_EQ(count_of(": already filed"), 1) << log();
}

}  // namespace

namespace {

using namespace rwd::test;

TEST_F(TngServEndToEnd, RemoveStopsTheServiceAndTakesOutWhatItFiled) {
    ASSERT_NO_FATAL_FAILURE(run_once(1));
    // run_once leaves the service stopped; it is started again so that /remove meets a running
    // one.
    ASSERT_TRUE(StartService(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_state(service_, SERVICE_RUNNING));
    auto remove = [&] {
        return run_child(std::string(RWD_STAGE_DIR) + "/bin/rwdsite",
                         {"exec", "NT1", "--", std::string(RWD_STAGE_DIR) + "/bin/RwdTngServ", "/remove"}, tool_env());
    };
    ChildResult r = remove();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("is not responding"), std::string::npos) << "no box: " << r.err;
    // Checked without waiting: the service must already be stopped when /remove returns.
    EXPECT_EQ(status(service_).dwCurrentState, DWORD(SERVICE_STOPPED));
    EXPECT_EQ(rows("Orvik_Rackwarden"), 0);
    // Of the three links, the two that involved the server object are gone.
    EXPECT_EQ(rows("Inclusion"), 1) << "the network object's link to its Unispace stays";
    EXPECT_EQ(rows("Unispace"), 1);
    EXPECT_EQ(rows("BusinessView"), 1);

    // The repository out of reach: nothing changes, no box.
    set_text(kWvRepositoryKey, "SQLServer", "CONSOLE");
    r = remove();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.find("is not responding"), std::string::npos) << r.err;
    // conn_ is still connected to NT1, so its rows can be counted although the configured server
    // is now CONSOLE.
    EXPECT_EQ(rows("Unispace"), 1);
    EXPECT_EQ(rows("Inclusion"), 1);
}

}  // namespace

namespace {

using namespace rwd::test;

// `RwdTngServ console` on NT1: it files as the service does and ends on SIGTERM with the same stop.
TEST_F(TngServEndToEnd, ConsoleRunFilesAndEndsOnSigterm) {
    // The arguments are kept in named strings because posix_spawn takes pointers to writable
    // characters.
    std::string rwdsite = std::string(RWD_STAGE_DIR) + "/bin/rwdsite", prog = std::string(RWD_STAGE_DIR) + "/bin/RwdTngServ";
    std::string exec = "exec", nt1 = "NT1", dashes = "--", console = "console";
    char* argv[] = {rwdsite.data(), exec.data(), nt1.data(), dashes.data(), prog.data(), console.data(), nullptr};
    std::vector<std::string> env_text;
    for (const auto& [k, v] : tool_env()) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once env_text is complete, since a further push_back could move the
    // strings.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // Spawned directly because the test needs the pid to signal the program while it still runs.
    ASSERT_EQ(posix_spawn(&pid, rwdsite.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    ASSERT_TRUE(wait_until([&] { return count_of(": filed as") == 1 && count_of(": not instrumented") == 2; })) << log();
    // rwdsite exec becomes the program (exec): the signal reaches RwdTngServ itself.
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit, not death by signal, shows that the program handled SIGTERM itself.
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(log().find("stopped: repository NT1"), std::string::npos) << log();
    // Ending the run leaves the filed server object in the repository; it is /remove that takes it
    // out.
    EXPECT_EQ(rows("Orvik_Rackwarden"), 1);
}

}  // namespace
