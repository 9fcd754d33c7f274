// CServiceBase under a real manager: a test service on the base class in each run mode, started by
// NT1's rwdscm, with every status report it made read back from the status trace.
#include <signal.h>

#include "service_fixture.h"

namespace {

using namespace rwd::test;

// Compared with the hint of each start report, so it must equal the wait hint the test service
// hands to the CServiceBase constructor.
constexpr DWORD kHint = 4000;

// Each test creates one or more services, drives them through the manager and then compares two
// records: the status trace read by reports(), and the text log the service writes itself. A test
// that runs several lives must clear whichever record it compares whole, or the earlier life's
// entries count too.
class ServiceBase : public ServiceSite {
protected:
    void SetUp() override {
        install(RWD_SVCBASE_TEST_SERVICE, "C:\\RWD\\svcbase.exe");
        start_manager();
        scm_ = manager();
    }
    // Creates the service in `mode` ("event" or "loop") and starts it with `args`.
    // ends_at_once: the service stops during its start; the manager may then answer 1053 when the
    // process has ended before it looked (its start race), which says nothing about the base class.
    SC_HANDLE start(const char* mode, std::vector<std::string> args, bool ends_at_once = false) {
        // The mode travels on the command line, while args go through StartService and reach
        // OnStart. They are never joined into one string, so "a b" stays a single argument.
        SC_HANDLE h = create(scm_, "SvcBase Test", std::string("C:\\RWD\\svcbase.exe ") + mode);
        // The pointers borrow from args, which is a by-value parameter and so outlives the
        // StartService call.
        std::vector<const char*> argv;
        for (auto& a : args) argv.push_back(a.c_str());
        const BOOL ok = StartService(h, static_cast<DWORD>(argv.size()), argv.empty() ? nullptr : argv.data());
        if (!ends_at_once || GetLastError() != ERROR_SERVICE_REQUEST_TIMEOUT) { EXPECT_TRUE(ok) << GetLastError(); }
        return h;
    }
    // Reads the file again on every call, so a wait_until that polls it sees lines as they are
    // added.
    std::vector<std::string> log() { return lines_of(host_of("C:\\SvcBase.log")); }
    bool log_has(const std::string& line) {
        for (const auto& l : log())
            if (l == line) return true;
        return false;
    }
    // The trace as "state/checkpoint" words.
    std::vector<std::string> sequence() {
        // The numbers are the winsvc states: 1 stopped, 2 start pending, 3 stop pending, 4
        // running, 5 continue pending, 6 pause pending. The handler's first stop report thus reads
        // "3/1".
        std::vector<std::string> out;
        for (const Report& r : reports()) out.push_back(std::to_string(r.state) + "/" + std::to_string(r.checkpoint));
        return out;
    }
    void expect_start_pending() {
        const auto rs = reports();
        // A failed ASSERT leaves only this helper, not the calling test; it keeps the loop from
        // indexing a short trace.
        ASSERT_GE(rs.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rs[i].state, SERVICE_START_PENDING);
            EXPECT_EQ(rs[i].checkpoint, DWORD(i + 1));
            EXPECT_EQ(rs[i].hint, kHint);
            // SetStatus masks the accepted controls to 0 while the state is START_PENDING,
            // whatever the constructor was given.
            EXPECT_EQ(rs[i].accepted, 0u);
        }
    }
    SC_HANDLE scm_ = nullptr;
};

TEST_F(ServiceBase, EventWaitStartsStopsOnTheHandlerAndReportsStoppedFromTheServiceThread) {
    // The file exists before the start because in this mode the handler itself runs Stop: a Stop
    // still waiting for it would hold up the ControlService call below.
    std::ofstream(host_of("C:\\go")) << "";
    SC_HANDLE h = start("event", {"a b", "--stop-when=C:\\go"});
    ASSERT_TRUE(wait_state(h, SERVICE_RUNNING));
    expect_start_pending();
    EXPECT_EQ(reports()[3].state, SERVICE_RUNNING);
    EXPECT_EQ(reports()[3].accepted, DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE));
    EXPECT_TRUE(log_has("start SvcBase Test|a b|--stop-when=C:\\go"));
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    ASSERT_TRUE(wait_state(h, SERVICE_STOPPED));
    // The base class reports only 3/1 and the final 1/0; 3/2 and 3/3 come from the test service's
    // own Stop.
    EXPECT_EQ(sequence(), (std::vector<std::string>{"2/1", "2/2", "2/3", "4/0", "3/1", "3/2", "3/3", "1/0"}));
    EXPECT_EQ(status(h).dwWin32ExitCode, 0u);
    EXPECT_EQ(log(), (std::vector<std::string>{"start SvcBase Test|a b|--stop-when=C:\\go", "init", "stop begin main",
                                               "stop end"}));
}

TEST_F(ServiceBase, MessageLoopStopsOnTheServiceThreadWhileTheControlReturnsAtOnce) {
    SC_HANDLE h = start("loop", {"--stop-when=C:\\go"});
    ASSERT_TRUE(wait_state(h, SERVICE_RUNNING));
    expect_start_pending();
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st)) << GetLastError();  // Stop blocks: no 1053
    EXPECT_EQ(st.dwCurrentState, SERVICE_STOP_PENDING);
    // The sixth entry is 3/2, after three start reports, 4/0 and the handler's 3/1. Seeing it
    // shows that Stop has begun on the service thread.
    ASSERT_TRUE(wait_until([&] { return sequence().size() >= 6; }));  // the service thread's checkpoint 2
    EXPECT_TRUE(log_has("stop begin service"));
    EXPECT_EQ(status(h).dwCurrentState, SERVICE_STOP_PENDING);
    // Lets the waiting Stop finish; until here the state had to remain STOP_PENDING.
    std::ofstream(host_of("C:\\go")) << "";
    ASSERT_TRUE(wait_state(h, SERVICE_STOPPED));
    EXPECT_EQ(sequence(), (std::vector<std::string>{"2/1", "2/2", "2/3", "4/0", "3/1", "3/2", "3/3", "1/0"}));
    // WM_QUIT is posted only after STOPPED is reported, so the main thread's line can arrive later
    // than the state and has to be polled for.
    ASSERT_TRUE(wait_until([&] { return log_has("main quit"); }));
    EXPECT_EQ(log().back(), "main quit");
}

// What the service thread keeps per thread is freed by its exit handlers before the program ends
// (the end used to race the service thread's own end and could drop it).
TEST_F(ServiceBase, TheProgramEndsAfterTheServiceThreadHasEnded) {
    for (const char* mode : {"event", "loop"}) {
        // Without this the "main end" line of the event turn would satisfy the wait in the loop
        // turn.
        fs::remove(host_of("C:\\SvcBase.log"));
        SC_HANDLE h = start(mode, {"--thread-state"});
        ASSERT_TRUE(wait_state(h, SERVICE_RUNNING)) << mode;
        SERVICE_STATUS st{};
        ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &st)) << GetLastError();
        ASSERT_TRUE(wait_state(h, SERVICE_STOPPED)) << mode;
        // STOPPED is reported while the service thread is still alive, so the state alone doesn't
        // show that the thread or the program has ended.
        ASSERT_TRUE(wait_until([&] { return log_has("main end"); })) << mode;
        // One copy for both searches: log() returns a new vector each time, and iterators of
        // different vectors can't be compared.
        const auto lines = log();
        const auto ended = std::find(lines.begin(), lines.end(), "service thread ended");
        EXPECT_TRUE(ended != lines.end() && ended < std::find(lines.begin(), lines.end(), "main end")) << mode;
        ASSERT_TRUE(DeleteService(h)) << GetLastError();
        CloseServiceHandle(h);
        // erase needs a valid position, so h must still be in open_ here.
        open_.erase(std::find(open_.begin(), open_.end(), h));
    }
}

TEST_F(ServiceBase, AFailingInitReportsItsRecordedErrorAndLogsIt) {
    // With a specific code, SetStatus replaces the Win32 error: 5 with 42 is reported as 1066 and
    // 42. The logged line still says error 5, because LogEvent is given m_dwError.
    const struct {
        const char* mode;
        std::vector<std::string> args;
        DWORD win32, specific;
    } cases[] = {
        {"event", {"--fail-init=5"}, 5, 0},
        {"loop", {"--fail-init=5", "--specific=42"}, ERROR_SERVICE_SPECIFIC_ERROR, 42},
    };
    for (const auto& c : cases) {
        fs::remove(trace_);
        SC_HANDLE h = start(c.mode, c.args, true);
        ASSERT_TRUE(wait_state(h, SERVICE_STOPPED)) << c.mode;
        expect_start_pending();
        // Three start reports and STOPPED: a failed Init returns before RUNNING, and no stop
        // control means no STOP_PENDING.
        EXPECT_EQ(sequence().size(), 4u);
        EXPECT_EQ(reports().back().state, SERVICE_STOPPED);
        EXPECT_EQ(reports().back().win32, c.win32);
        EXPECT_EQ(reports().back().specific, c.specific);
        const SERVICE_STATUS st = status(h);
        EXPECT_EQ(st.dwWin32ExitCode, c.win32);
        EXPECT_EQ(st.dwServiceSpecificExitCode, c.specific);
        EXPECT_NE(slurp(services_log()).find("SvcBase Test: Init failed: error 5: Access was refused."), std::string::npos)
            << slurp(services_log());
        // The process ends: in message-loop mode the application's loop got its quit message too.
        const long pid = reports().back().pid;
        // The /proc entry lasts until the parent has reaped the process, so this waits for that as
        // well.
        ASSERT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); })) << c.mode;
        ASSERT_TRUE(DeleteService(h));
        CloseServiceHandle(h);
        open_.erase(std::find(open_.begin(), open_.end(), h));
    }
}

TEST_F(ServiceBase, StartedFromAPromptTheDispatcherFailsWith1063) {
    // No manager is behind this process, so the dispatcher fails before a service thread exists
    // and Run returns FALSE without waiting for one.
    ChildResult r = run_child(RWD_SVCBASE_TEST_SERVICE, {"event"}, tool_env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("SvcBase Test: StartServiceCtrlDispatcher failed: error 1063"), std::string::npos) << r.err;
}

TEST_F(ServiceBase, PauseContinueAndOtherControls) {
    // 7 is stop (1), pause and continue (2) and shutdown (4); the last bit lets control 5 through
    // to OnControl.
    SC_HANDLE h = start("event", {"--accept=7"});
    ASSERT_TRUE(wait_state(h, SERVICE_RUNNING));
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_PAUSE, &st)) << GetLastError();
    EXPECT_EQ(st.dwCurrentState, SERVICE_PAUSE_PENDING);  // one pending report and no final one
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_CONTINUE, &st)) << GetLastError();
    EXPECT_EQ(st.dwCurrentState, SERVICE_CONTINUE_PENDING);
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_SHUTDOWN, &st)) << GetLastError();
    EXPECT_EQ(st.dwCurrentState, SERVICE_CONTINUE_PENDING);  // nothing changed
    EXPECT_EQ(log(), (std::vector<std::string>{"start SvcBase Test|--accept=7", "init", "pause", "continue",
                                               "control 5"}));
    // OnPause and OnContinue are followed by a change of m_dwState only, with no report, so
    // neither 7/0 nor a second 4/0 appears.
    EXPECT_EQ(sequence(), (std::vector<std::string>{"2/1", "2/2", "2/3", "4/0", "6/1", "5/1"}));
}

TEST_F(ServiceBase, APauseNotAcceptedIsRefused) {
    // 1 accepts stop alone. Handler doesn't check the mask itself, so the refusal has to come from
    // the manager.
    SC_HANDLE h = start("event", {"--accept=1"});
    ASSERT_TRUE(wait_state(h, SERVICE_RUNNING));
    SERVICE_STATUS st{};
    EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_PAUSE, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
}

TEST_F(ServiceBase, WhileStartPendingNoControlIsAccepted) {
    SC_HANDLE h = start("event", {"--hold-start=C:\\go"});
    // Two reports are enough, since the accepted mask stays 0 until RUNNING.
    ASSERT_TRUE(wait_until([&] { return sequence().size() >= 2; }));
    SERVICE_STATUS st{};
    EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));
    std::ofstream(host_of("C:\\go")) << "";
    ASSERT_TRUE(wait_state(h, SERVICE_RUNNING));
}

TEST_F(ServiceBase, AFailedRunningReportEndsWithoutAStoppedReport) {
    SC_HANDLE h = start("loop", {"--fail-running"}, true);
    ASSERT_TRUE(wait_state(h, SERVICE_STOPPED));
    // The forced failure skips SetServiceStatus, so 4/0 never reaches the trace, and
    // ExitProcess(1) follows before any 1/0. The STOPPED state awaited above is the manager's own
    // record of the process's end.
    EXPECT_EQ(sequence(), (std::vector<std::string>{"2/1", "2/2", "2/3"}));
    EXPECT_EQ(status(h).dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    EXPECT_NE(slurp(services_log()).find("SvcBase Test: SetServiceStatus failed: error 6"), std::string::npos);
}

TEST_F(ServiceBase, SigtermTakesTheStopPath) {
    for (const char* mode : {"event", "loop"}) {
        fs::remove(trace_);
        fs::remove(host_of("C:\\SvcBase.log"));
        SC_HANDLE h = start(mode, {});
        ASSERT_TRUE(wait_state(h, SERVICE_RUNNING)) << mode;
        ::kill(static_cast<pid_t>(reports().front().pid), SIGTERM);
        ASSERT_TRUE(wait_state(h, SERVICE_STOPPED)) << mode;
        // Without --stop-when there is no 3/2 or 3/3, only the handler's own checkpoint.
        EXPECT_EQ(sequence(), (std::vector<std::string>{"2/1", "2/2", "2/3", "4/0", "3/1", "1/0"})) << mode;
        EXPECT_EQ(status(h).dwWin32ExitCode, 0u);
        // Stop returns before STOPPED is reported in both modes, so no polling is needed. Which
        // thread ran it isn't compared: in event mode it is the SIGTERM watcher, not the main
        // thread.
        EXPECT_TRUE(log_has("stop end")) << mode;
        ASSERT_TRUE(DeleteService(h));
        CloseServiceHandle(h);
        open_.erase(std::find(open_.begin(), open_.end(), h));
    }
}

}  // namespace
