// The service control manager as processes: rwdscm on a machine of a temporary site, a real test
// service started by it, the calls of this process (running on CONSOLE) over TCP to the machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/win32.h"
#include "registry/move_file.h"
#include "registry/registry.h"
#include "scm_common.h"
#include "services/power.h"
#include "services/restart.h"
#include "services/winsvc.h"
#include "site/proof.h"
#include "site/testing/proof_peer.h"
#include "wire.h"
#include "site/testing/temp_site.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

struct ToolRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ToolRun run_program(const std::string& path, std::vector<std::string> args, const fs::path& dir) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    static int serial = 0;
    const fs::path out = dir / ("out-" + std::to_string(++serial)), err = dir / ("err-" + std::to_string(serial));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {-1, "", "cannot start " + path};
    int status = 0;
    ::waitpid(pid, &status, 0);
    ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

ToolRun tool(const std::string& name, std::vector<std::string> args, const fs::path& dir) {
    return run_program(std::string(RWD_STAGE_DIR) + "/bin/" + name, std::move(args), dir);
}

bool signal_and_wait(pid_t pid, int sig) {
    if (pid <= 0) return false;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    ::kill(pid, sig);
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 60000);
    ::close(fd);
    return n == 1;
}

class Scm : public ::testing::Test {
protected:
    Scm()
        : site_({{"CONSOLE", Kind::WinNT},
                 {"NT1", Kind::WinNT},
                 {"W95", Kind::Win9x},
                 {"NW1", Kind::NetWare},
                 {"UX1", Kind::UnixWare}}) {
        nt1_ = site_.machine("NT1");
        fs::create_directories(nt1_.fs() / "C" / "RWD");
        fs::copy_file(RWD_TEST_SERVICE, nt1_.fs() / "C" / "RWD" / "RwdTestSvc.exe");
        fs::create_directories(nt1_.fs() / "C" / "Program Files" / "Test Dir");
        fs::copy_file(RWD_TEST_SERVICE, nt1_.fs() / "C" / "Program Files" / "Test Dir" / "Svc.exe");
    }
    ~Scm() override {
        for (SC_HANDLE h : open_) CloseServiceHandle(h);
        if (started_) stop_manager();
    }

    void start_manager() {
        ToolRun r = tool("rwdscm", {"--machine", "NT1"}, site_.dir());
        ASSERT_EQ(r.status, 0) << r.err;
        started_ = true;
    }
    bool stop_manager() {
        std::ifstream in(rwd::services::scm_pid_file(nt1_));
        pid_t pid = 0;
        in >> pid;
        started_ = false;
        return signal_and_wait(pid, SIGTERM);
    }
    SC_HANDLE manager() {
        SC_HANDLE h = OpenSCManager("NT1", nullptr, SC_MANAGER_ALL_ACCESS);
        EXPECT_NE(h, nullptr) << GetLastError();
        open_.push_back(h);
        return h;
    }
    SC_HANDLE create(SC_HANDLE scm, const char* name, const char* deps = nullptr, DWORD start = SERVICE_DEMAND_START,
                     const char* path = "C:\\RWD\\RwdTestSvc.exe") {
        SC_HANDLE h = CreateService(scm, name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                                    SERVICE_ERROR_NORMAL, path, nullptr, nullptr, deps, nullptr, nullptr);
        EXPECT_NE(h, nullptr) << name << ": " << GetLastError();
        if (h) open_.push_back(h);
        return h;
    }
    DWORD state(SC_HANDLE h) {
        SERVICE_STATUS st{};
        EXPECT_TRUE(QueryServiceStatus(h, &st));
        return st.dwCurrentState;
    }
    // Waits (through the manager's answers, up to a minute) until the service is in `want`.
    bool wait_state(SC_HANDLE h, DWORD want) {
        HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        bool ok = false;
        for (int i = 0; i < 3000 && !ok; ++i) {
            ok = state(h) == want;
            if (!ok) WaitForSingleObject(never, 20);
        }
        CloseHandle(never);
        return ok;
    }
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        std::istringstream in(slurp(nt1_.fs() / "C" / "RwdTestSvc.log"));
        for (std::string l; std::getline(in, l);) out.push_back(l.substr(0, l.find(" pid ")));
        return out;
    }
    void stop(SC_HANDLE h) {
        SERVICE_STATUS st{};
        ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st)) << GetLastError();
        ASSERT_TRUE(wait_state(h, SERVICE_STOPPED));
    }

    TempSite site_;
    rwd::site::Machine nt1_;
    std::vector<SC_HANDLE> open_;
    bool started_ = false;
};

TEST_F(Scm, TheManagersCodes) {
    start_manager();
    SC_HANDLE scm = manager();
    SC_HANDLE a = create(scm, "SvcA");
    SC_HANDLE b = create(scm, "SvcB", "SvcA\0");
    SC_HANDLE c = create(scm, "SvcC", "Nope\0");
    EXPECT_EQ(CreateService(scm, "svca", nullptr, 0, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, 1, "x.exe", nullptr,
                            nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    EXPECT_EQ(OpenService(scm, "Missing", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    ASSERT_TRUE(StartService(b, 0, nullptr)) << GetLastError();  // starts A first
    ASSERT_TRUE(wait_state(b, SERVICE_RUNNING));
    EXPECT_EQ(state(a), SERVICE_RUNNING);
    EXPECT_FALSE(StartService(a, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    SERVICE_STATUS st{};
    EXPECT_FALSE(ControlService(a, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEPENDENT_SERVICES_RUNNING));
    EXPECT_FALSE(StartService(c, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DEPENDENCY_FAIL));

    DWORD need = 0, count = 0;
    ENUM_SERVICE_STATUS one{};
    EXPECT_FALSE(EnumDependentServices(a, SERVICE_ACTIVE, &one, 8, &need, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    std::vector<char> buf(need);
    auto* list = reinterpret_cast<ENUM_SERVICE_STATUS*>(buf.data());
    ASSERT_TRUE(EnumDependentServices(a, SERVICE_ACTIVE, list, need, &need, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(list[0].lpServiceName, "SvcB");
    EXPECT_EQ(list[0].ServiceStatus.dwCurrentState, SERVICE_RUNNING);

    EXPECT_FALSE(QueryServiceConfig(b, nullptr, 0, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<char> cfg_buf(need);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIG*>(cfg_buf.data());
    EXPECT_FALSE(QueryServiceConfig(b, cfg, need - 1, &need));
    ASSERT_TRUE(QueryServiceConfig(b, cfg, need, &need)) << GetLastError();
    EXPECT_STREQ(cfg->lpBinaryPathName, "C:\\RWD\\RwdTestSvc.exe");
    EXPECT_STREQ(cfg->lpDependencies, "SvcA");
    EXPECT_STREQ(cfg->lpServiceStartName, "LocalSystem");
    EXPECT_EQ(cfg->dwStartType, SERVICE_DEMAND_START);

    stop(b);
    stop(a);
    EXPECT_FALSE(ControlService(a, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    ASSERT_TRUE(DeleteService(b));
    EXPECT_FALSE(DeleteService(b));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(CreateService(scm, "SvcB", nullptr, 0, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, 1, "x.exe",
                            nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    // The key goes with the last handle.
    for (auto it = open_.begin(); it != open_.end(); ++it)
        if (*it == b) {
            open_.erase(it);
            break;
        }
    CloseServiceHandle(b);
    EXPECT_EQ(OpenService(scm, "SvcB", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    // A program that the manager did not start.
    ToolRun direct = run_program(RWD_TEST_SERVICE, {}, site_.dir());
    EXPECT_EQ(direct.status, 3);
    EXPECT_NE(direct.err.find("error 1063"), std::string::npos) << direct.err;
}

TEST_F(Scm, ArgumentsPauseDeathAndTheDependencyChain) {
    start_manager();
    SC_HANDLE scm = manager();
    SC_HANDLE a = create(scm, "ChainA");
    [[maybe_unused]] SC_HANDLE b = create(scm, "ChainB", "ChainA\0");
    SC_HANDLE c = create(scm, "ChainC", "ChainB\0", SERVICE_DEMAND_START, "\"C:\\Program Files\\Test Dir\\Svc.exe\"");
    const char* args[] = {"two words", "--no-pause"};
    ASSERT_TRUE(StartService(c, 2, args)) << GetLastError();
    ASSERT_TRUE(wait_state(c, SERVICE_RUNNING));
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ChainA start ChainA");
    EXPECT_EQ(lines[1], "ChainB start ChainB");
    EXPECT_EQ(lines[2], "ChainC start ChainC|two words|--no-pause");
    SERVICE_STATUS st{};
    EXPECT_FALSE(ControlService(c, SERVICE_CONTROL_PAUSE, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    ASSERT_TRUE(ControlService(a, SERVICE_CONTROL_INTERROGATE, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING);

    // The rwdsc tool over the same calls.
    ToolRun q = tool("rwdsc", {"-m", "NT1", "query", "ChainB"}, site_.dir());
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out.rfind("ChainB state=RUNNING type=0x10", 0), 0u) << q.out;
    ToolRun bad = tool("rwdsc", {"-m", "NT1", "stop", "ChainA"}, site_.dir());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("rwdsc: ControlService: "), std::string::npos);
    EXPECT_NE(bad.err.find("(error 1051)"), std::string::npos) << bad.err;
    EXPECT_EQ(tool("rwdsc", {"frobnicate", "X"}, site_.dir()).status, 2);
    ToolRun deps = tool("rwdsc", {"-m", "NT1", "dependents", "ChainA"}, site_.dir());
    EXPECT_EQ(deps.out.rfind("ChainB state=RUNNING", 0), 0u) << deps.out;

    // Paused stays paused; a process that dies is recorded stopped.
    ASSERT_TRUE(ControlService(a, SERVICE_CONTROL_PAUSE, &st)) << GetLastError();
    EXPECT_EQ(st.dwCurrentState, SERVICE_PAUSED);
    EXPECT_EQ(state(a), SERVICE_PAUSED);
    SC_HANDLE d = create(scm, "Dies");
    const char* die[] = {"--die"};
    ASSERT_TRUE(StartService(d, 1, die));
    ASSERT_TRUE(wait_state(d, SERVICE_STOPPED));
    ASSERT_TRUE(QueryServiceStatus(d, &st));
    EXPECT_EQ(st.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));

    // SIGTERM stops every service, dependents first, and the manager exits.
    ASSERT_TRUE(stop_manager());
    lines = log_lines();
    std::vector<std::string> stops;
    for (const auto& l : lines)
        if (l.find(" stopped") != std::string::npos) stops.push_back(l);
    EXPECT_EQ(stops, (std::vector<std::string>{"ChainC stopped", "ChainB stopped", "ChainA stopped"}));
    EXPECT_EQ(CloseServiceHandle(a), TRUE);  // the manager has gone: closing still frees the handle
    open_.clear();
    EXPECT_EQ(OpenSCManager("NT1", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
}

// A service that reports running and ends at once, started by many clients at once, round after round:
// every start answers once the dispatcher has connected, and every end is recorded whatever the order in
// which the manager sees the last report and the end of the process.
TEST_F(Scm, ServicesThatEndAtOnceUnderLoad) {
    start_manager();
    SC_HANDLE scm = manager();
    struct Case {
        const char* arg;
        DWORD exit_code;
    } cases[] = {{"--die", ERROR_PROCESS_ABORTED}, {"--stop-now=42", 42}};
    constexpr int kServices = 16, kRounds = 8;
    std::vector<SC_HANDLE> services;
    for (int i = 0; i < kServices; ++i) services.push_back(create(scm, ("Brief" + std::to_string(i)).c_str()));
    std::vector<std::string> faults(kServices);
    std::vector<std::thread> threads;
    for (int i = 0; i < kServices; ++i)
        threads.emplace_back([&, i] {
            const Case& c = cases[i % 2];
            for (int round = 0; round < kRounds && faults[i].empty(); ++round) {
                const char* args[] = {c.arg};
                if (!StartService(services[i], 1, args)) {
                    faults[i] = "round " + std::to_string(round) + ": StartService error " + std::to_string(GetLastError());
                    break;
                }
                if (!wait_state(services[i], SERVICE_STOPPED)) {
                    faults[i] = "round " + std::to_string(round) + ": never stopped";
                    break;
                }
                SERVICE_STATUS st{};
                if (!QueryServiceStatus(services[i], &st) || st.dwWin32ExitCode != c.exit_code)
                    faults[i] = "round " + std::to_string(round) + ": exit code " + std::to_string(st.dwWin32ExitCode);
            }
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kServices; ++i) EXPECT_EQ(faults[i], "") << "Brief" << i << " " << cases[i % 2].arg;
}

// The manager's TCP port admits only peers that prove the site's secret; its local socket only this
// user. Another user, another secret and a peer that speaks the protocol at once are closed before any
// call, with one line in the manager's log; the site's own programs are served.
TEST_F(Scm, OnlyTheSitesOwnPeersAreServed) {
    start_manager();
    struct stat run_dir {};
    ASSERT_EQ(::stat(nt1_.run().c_str(), &run_dir), 0);
    EXPECT_EQ(run_dir.st_mode & 0777, 0700u);
    const std::string wrong(32, 'x');
    const uint16_t port = rwd::services::scm_port(site_.site());
    const std::string local_socket = rwd::services::scm_socket(nt1_).string();
    // A peer's attempt at OpenSCManager's first call; its exit status: 0 refused before it could
    // connect, 1 closed without an answer, 2 served.
    auto attempt = [&](bool other_user, bool local, const std::string* secret) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (other_user && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(4);
            int fd = -1;
            if (local) {
                fd = rwd::services::connect_local(local_socket, 10000);
            } else {
                fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(port);
                ::inet_pton(AF_INET, nt1_.address.c_str(), &a.sin_addr);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(0);
                timeval tv{60, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                if (secret && !rwd::site::testing::answer_blindly(fd, rwd::site::proof::kScmProtocol, *secret)) ::_exit(1);
            }
            if (fd < 0) ::_exit(0);
            std::string buffer;
            rwd::services::wire::Message reply;
            if (!rwd::services::wire::send(fd, {"hello"})) ::_exit(1);
            ::_exit(rwd::services::wire::receive(fd, buffer, reply) ? 2 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    struct Case {
        const char* what;
        const std::string* secret;
        const char* log;
    } cases[] = {
        {"a first message at once", nullptr, "answered the site's challenge with something else; connection closed"},
        {"another secret", &wrong, "does not know the site's secret; connection closed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(attempt(false, false, c.secret), 1) << c.what;
        EXPECT_NE(slurp(nt1_.log() / "rwdscm.log").find(c.log), std::string::npos) << c.what;
    }
    if (::getuid() == 0) {
        // Another user reads no secret of the site and cannot reach the local socket.
        EXPECT_EQ(attempt(true, false, nullptr), 1);
        EXPECT_EQ(attempt(true, true, nullptr), 0);
        const std::string secret = rwd::site::proof::current_site_secret();
        EXPECT_EQ(attempt(false, false, &secret), 2);
    }
    // The site's own programs: the calls, and the tool.
    SC_HANDLE scm = manager();
    EXPECT_NE(create(scm, "Trusted"), nullptr);
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "Trusted"}, site_.dir()).status, 0);
}

// Another user listens on a free port of another machine of the site and waits for the site's own
// programs (run on NT1): as a relay to NT1's manager (on CONSOLE's manager port, where no manager runs,
// and across protocols on UX1's DMI port, where no provider runs), or as a squatter with a challenge of its own. The client refuses
// each with one line naming the machine it meant, and the relay never holds a proof NT1's manager
// accepts (once it did, and went on as the site's user there).
TEST_F(Scm, AListenerElsewhereGetsNoProofTheManagerAccepts) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    start_manager();
    const rwd::site::Machine console = site_.machine("CONSOLE"), ux1 = site_.machine("UX1");
    const uint16_t scm_port = rwd::services::scm_port(site_.site()), dmi_port = site_.site().dmi_port();
    // The listener as `nobody`: its exit status 2 when the manager greeted it as proven, 1 when the
    // client gave it nothing to pass on, 3 when nothing came in time.
    enum class Mode { Relay, Squat };
    auto listener = [&](const std::string& address, uint16_t port, Mode mode, int ready) -> pid_t {
        const pid_t child = ::fork();
        if (child != 0) return child;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
        const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 4) != 0) ::_exit(5);
        (void)!::write(ready, "r", 1);
        pollfd lp{l, POLLIN, 0};
        if (::poll(&lp, 1, 60000) != 1) ::_exit(3);
        const int client = ::accept(l, nullptr, nullptr);
        auto read_some = [](int fd, std::string& into, size_t most) {
            char b[512];
            const ssize_t n = ::recv(fd, b, std::min(sizeof b, most), 0);
            if (n > 0) into.append(b, static_cast<size_t>(n));
            return n > 0;
        };
        std::string from_client;
        if (mode == Mode::Squat) {
            while (from_client.size() < 37)
                if (!read_some(client, from_client, 37 - from_client.size())) ::_exit(1);
            const std::string challenge = std::string("RWDP\x02", 5) + std::string(64, 'c');
            (void)!::send(client, challenge.data(), challenge.size(), MSG_NOSIGNAL);
            std::string answer;
            ::_exit(read_some(client, answer, 37) ? 2 : 1);
        }
        const int nt1 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in t{};
        t.sin_family = AF_INET;
        t.sin_port = htons(scm_port);
        ::inet_pton(AF_INET, nt1_.address.c_str(), &t.sin_addr);
        if (::connect(nt1, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) ::_exit(6);
        // The client's opening and answer go on to NT1 (74 bytes), everything from NT1 back to it.
        while (from_client.size() < 74) {
            pollfd p[2] = {{client, POLLIN, 0}, {nt1, POLLIN, 0}};
            if (::poll(p, 2, 60000) <= 0) ::_exit(3);
            if (p[0].revents) {
                const size_t before = from_client.size();
                if (!read_some(client, from_client, 74 - before)) ::_exit(1);
                (void)!::send(nt1, from_client.data() + before, from_client.size() - before, MSG_NOSIGNAL);
            }
            if (p[1].revents) {
                std::string back;
                if (!read_some(nt1, back, 512)) ::_exit(1);
                (void)!::send(client, back.data(), back.size(), MSG_NOSIGNAL);
            }
        }
        // Then its own first call, as the proven peer it hopes to be.
        std::string buffer;
        rwd::services::wire::Message reply;
        if (!rwd::services::wire::send(nt1, {"hello"})) ::_exit(1);
        ::_exit(rwd::services::wire::receive(nt1, buffer, reply) && !reply.empty() && reply[0] == "0" ? 2 : 1);
    };
    struct Case {
        const char* what;
        const rwd::site::Machine* where;
        uint16_t port;
        Mode mode;
        std::vector<std::string> client;  // a program of the site and its arguments
    } cases[] = {
        {"a relay on another machine's manager port", &console, scm_port, Mode::Relay, {"rwdsc", "-m", "CONSOLE", "query", "Trusted"}},
        {"a relay from a DMI port to the manager", &ux1, dmi_port, Mode::Relay, {"dmictl", "-m", "UX1", "version"}},
        {"a squatter on another machine's manager port", &console, scm_port, Mode::Squat, {"rwdsc", "-m", "CONSOLE", "query", "Trusted"}},
        {"a squatter on a DMI port", &ux1, dmi_port, Mode::Squat, {"dmictl", "-m", "UX1", "version"}},
    };
    for (const Case& c : cases) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t relay = listener(c.where->address, c.port, c.mode, ready[1]);
        ::close(ready[1]);
        char r = 0;
        ASSERT_EQ(::read(ready[0], &r, 1), 1) << c.what;  // it listens
        ::close(ready[0]);
        site_.use_machine("NT1");
        const ToolRun run = tool(c.client[0], {c.client.begin() + 1, c.client.end()}, site_.dir());
        site_.use_machine("CONSOLE");
        int status = 0;
        ::waitpid(relay, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.what << ": " << status;
        EXPECT_NE(run.status, 0) << c.what;
        // One line, naming the machine the client meant.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.where->name), std::string::npos) << c.what << ": " << run.err;
    }
    // The site's programs reach NT1 as before.
    EXPECT_EQ(tool("rwdsc", {"-m", "NT1", "query", "Nothing"}, site_.dir()).err.find("(error 1060)") != std::string::npos, true);
}

// At its descriptor limit the manager neither spins on the accepts that fail nor hangs its clients for
// good: rwdsc gives up at its time-out, and once the connections holding the descriptors go, it is
// served again.
TEST_F(Scm, AtItsDescriptorLimitTheManagerRestsAndItsClientsTimeOut) {
    // rwdscm started with 256 descriptors (setrlimit in the child before it runs the daemon).
    const std::string path = std::string(RWD_STAGE_DIR) + "/bin/rwdscm";
    const pid_t starter = ::fork();
    if (starter == 0) {
        rlimit rl{256, 256};
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(9);
        ::execl(path.c_str(), path.c_str(), "--machine", "NT1", static_cast<char*>(nullptr));
        ::_exit(8);
    }
    int status = 0;
    ::waitpid(starter, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    started_ = true;
    pid_t daemon = 0;
    std::ifstream(rwd::services::scm_pid_file(nt1_)) >> daemon;
    ASSERT_GT(daemon, 0);
    // Proven connections from five addresses of the site (up to 64 each, the per-peer share), one after
    // the other, each until the manager has taken it (the challenge came for its opening, and it is
    // answered) or says it has no descriptor left.
    const std::string secret = rwd::site::proof::current_site_secret();
    const rwd::site::proof::Destination there{nt1_.name, nt1_.address, rwd::services::scm_port(site_.site()),
                                              rwd::site::proof::kScmProtocol};
    std::vector<int> holders;
    const fs::path log = nt1_.log() / "rwdscm.log";
    auto full = [&] { return slurp(log).find("cannot accept a connection: Too many open files") != std::string::npos; };
    bool reached = false;
    for (int i = 0; i < 320 && !reached; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        ::inet_pton(AF_INET, (site_.site().network() + "." + std::to_string(100 + i % 5)).c_str(), &s.sin_addr);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(rwd::services::scm_port(site_.site()));
        ::inet_pton(AF_INET, nt1_.address.c_str(), &a.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s), 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        holders.push_back(fd);
        const std::string nonce(32, '\0');
        const std::string opening = std::string("RWDP\x02", 5) + nonce;  // of the site's proof
        ASSERT_EQ(::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL), static_cast<ssize_t>(opening.size()));
        bool taken = false;
        for (int k = 0; k < 3000 && !taken && !reached; ++k) {
            pollfd p{fd, POLLIN, 0};
            taken = ::poll(&p, 1, 10) == 1;
            reached = !taken && full();
        }
        ASSERT_TRUE(taken || reached) << i;
        if (taken) {
            char challenge[rwd::site::proof::kChallengeBytes];
            ASSERT_EQ(::recv(fd, challenge, sizeof challenge, MSG_WAITALL), static_cast<ssize_t>(sizeof challenge)) << i;
            const std::string answer =
                std::string("RWDP\x02", 5) + rwd::site::proof::peer_proof(secret, there, nonce, std::string(challenge + 5, 32));
            ASSERT_EQ(::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL), static_cast<ssize_t>(answer.size())) << i;
        }
    }
    ASSERT_TRUE(reached) << slurp(log);
    // A client now: it gives up at its time-out; the manager meanwhile does not spin.
    auto cpu_ticks = [&] {
        std::istringstream in(slurp("/proc/" + std::to_string(daemon) + "/stat"));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 1; in >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        return utime + stime;
    };
    ::setenv("RWD_SCM_CALL_TIMEOUT_MS", "2000", 1);
    const long long before = cpu_ticks();
    const auto t0 = std::chrono::steady_clock::now();
    ToolRun late = tool("rwdsc", {"-m", "NT1", "query", "Nothing"}, site_.dir());
    const auto spent = std::chrono::steady_clock::now() - t0;
    const long long used = cpu_ticks() - before;
    EXPECT_EQ(late.status, 1) << late.err;
    EXPECT_NE(late.err.find("(error 1722)"), std::string::npos) << late.err;
    // Spinning on the failing accepts would take the whole of the wait; resting takes almost nothing.
    EXPECT_LT(used * 1000 / ::sysconf(_SC_CLK_TCK),
              std::chrono::duration_cast<std::chrono::milliseconds>(spent).count() / 4);
    // The holders go: the manager serves again.
    for (int fd : holders) ::close(fd);
    ::setenv("RWD_SCM_CALL_TIMEOUT_MS", "10000", 1);
    // Until the manager has seen each holder go, it is still at its limit and closes what it cannot
    // serve: ask again until it answers, within a bound far beyond what a loaded machine takes.
    bool served = false;
    std::string said;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!served && ::kill(daemon, 0) == 0 && std::chrono::steady_clock::now() < give_up) {
        said = tool("rwdsc", {"-m", "NT1", "query", "Nothing"}, site_.dir()).err;
        served = said.find("(error 1060)") != std::string::npos;
    }
    ::unsetenv("RWD_SCM_CALL_TIMEOUT_MS");
    EXPECT_TRUE(served) << said << "manager alive: " << (::kill(daemon, 0) == 0) << "\n" << slurp(log);
}

TEST_F(Scm, MachinesWithoutAReachableManager) {
    struct Case {
        const char* machine;
        DWORD error;
    } cases[] = {{"NW1", RPC_S_SERVER_UNAVAILABLE}, {"UX1", RPC_S_SERVER_UNAVAILABLE},
                 {"W95", RPC_S_SERVER_UNAVAILABLE}, {"NOSUCH", RPC_S_SERVER_UNAVAILABLE},
                 {"\\\\NT1", RPC_S_SERVER_UNAVAILABLE}};
    for (const Case& c : cases) {
        EXPECT_EQ(OpenSCManager(c.machine, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
        EXPECT_EQ(GetLastError(), c.error) << c.machine;
    }
    // rwdsc says what the refusal most likely means, and what to do.
    const std::pair<const char*, std::string> told[] = {
        {"NT1", "; is the service manager of NT1 running? start it with 'rwdscm --machine NT1'\n"},
        {"ux1", "; UX1 is a UnixWare machine, which has no service manager\n"},
        {"NW1", "; NW1 is a NetWare machine, which has no service manager\n"},
        {"W95", "; W95 is a Windows 9x machine, which has no service manager\n"},
        {"NOSUCH", "; the site has no machine NOSUCH\n"},
    };
    for (const auto& [machine, hint] : told) {
        const ToolRun r = tool("rwdsc", {"-m", machine, "query", "Svc"}, site_.dir());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("rwdsc: OpenSCManager of ") + machine +
                             ": The remote procedure call server cannot be reached (error 1722)" + hint);
    }
    site_.use_machine("W95");
    EXPECT_EQ(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

TEST_F(Scm, StopDelayAndAClientThatHangsUp) {
    start_manager();
    // A client that sends half a message and goes.
    auto site = rwd::site::current_site();
    int fd = rwd::services::connect_manager(*site, nt1_, false);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "\x05\x00\x00\x00\x10", 5, MSG_NOSIGNAL), 5);
    ::close(fd);
    SC_HANDLE scm = manager();
    SC_HANDLE s = create(scm, "Slow");
    // The stop is held until the test has seen it pending.
    const char* args[] = {"--stop-when=C:\\Slow.go"};
    ASSERT_TRUE(StartService(s, 1, args));
    ASSERT_TRUE(wait_state(s, SERVICE_RUNNING));
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOP_PENDING);
    std::ofstream(nt1_.fs() / "C" / "Slow.go") << "go\n";
    EXPECT_TRUE(wait_state(s, SERVICE_STOPPED));
    ToolRun q = tool("rwdsc", {"-m", "NT1", "query", "Slow"}, site_.dir());
    EXPECT_EQ(q.out.rfind("Slow state=STOPPED", 0), 0u) << q.out;
}

TEST_F(Scm, ShutdownRequestsAndTheRestart) {
    start_manager();
    // Remote shutdown needs the remote privilege, enabled.
    char message[] = "System rebooted by RWD installation!";
    char nt1[] = "NT1";
    EXPECT_FALSE(InitiateSystemShutdown(nt1, message, 0, TRUE, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValue(nullptr, SE_REMOTE_SHUTDOWN_NAME, &tp.Privileges[0].Luid));
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), 0u);
    ASSERT_TRUE(LookupPrivilegeValue(nullptr, "SeTcbPrivilege", &tp.Privileges[0].Luid));
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
    CloseHandle(token);
    ASSERT_TRUE(InitiateSystemShutdown(nt1, message, 0, TRUE, TRUE)) << GetLastError();
    EXPECT_EQ(rwd::services::pending_shutdown_request(nt1_),
              "InitiateSystemShutdown machine=NT1 from=CONSOLE message=\"System rebooted by RWD installation!\" "
              "timeout=0 force=1 reboot=1");
    EXPECT_FALSE(InitiateSystemShutdown(nullptr, message, 0, TRUE, TRUE));  // local: the other privilege
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));

    // What the restart carries out: an auto-start service, a delayed move over a file, RunOnce.
    SC_HANDLE scm = manager();
    SC_HANDLE a = create(scm, "AutoSvc", nullptr, SERVICE_AUTO_START);
    ASSERT_TRUE(StartService(a, 0, nullptr));
    site_.use_machine("NT1");
    std::ofstream(nt1_.fs() / "C" / "RWD" / "new.dll.tmp") << "new";
    std::ofstream(nt1_.fs() / "C" / "RWD" / "old.dll") << "old";
    ASSERT_TRUE(MoveFileEx("C:\\RWD\\new.dll.tmp", "C:\\RWD\\old.dll", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileEx("C:\\RWD\\gone.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    fs::create_directories(nt1_.fs() / "C" / "WINNT" / "system32");
    fs::copy_file("/bin/sh", nt1_.fs() / "C" / "WINNT" / "system32" / "sh.exe");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string cmd = "C:\\WINNT\\system32\\sh.exe -c \"echo ran > runonce.txt\"";
    ASSERT_EQ(RegSetValueEx(key, "First", 0, REG_SZ, reinterpret_cast<const BYTE*>(cmd.c_str()),
                            static_cast<DWORD>(cmd.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    site_.use_machine("CONSOLE");

    ToolRun r = tool("rwdsite", {"reboot", "NT1"}, site_.dir());
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(slurp(nt1_.fs() / "C" / "RWD" / "old.dll"), "new");
    EXPECT_FALSE(fs::exists(nt1_.fs() / "C" / "RWD" / "new.dll.tmp"));
    EXPECT_EQ(slurp(nt1_.fs() / "C" / "runonce.txt"), "ran\n");
    EXPECT_NE(slurp(nt1_.log() / "shutdown.log").find("skipped C:\\RWD\\gone.txt"), std::string::npos);
    EXPECT_EQ(rwd::services::pending_shutdown_request(nt1_), "");
    EXPECT_EQ(state(a), SERVICE_RUNNING);
    auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AutoSvc start AutoSvc"), 2);
}

TEST(ScmWin9x, ExitWindowsExRecordsTheRequest) {
    TempSite site({{"W95", Kind::Win9x}});
    ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0));
    EXPECT_EQ(rwd::services::pending_shutdown_request(site.machine("W95")),
              "ExitWindowsEx machine=W95 flags=0x6 reboot=1 force=1");
}

}  // namespace
