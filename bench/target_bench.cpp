// The remote launch against a plain start, in one run on NT1 with its own rwdscm: StartService of
// "Orvik Remote Launch" (RemoteRunSvc) until the program it starts (the launch recorder as
// TargetSetup.exe) has written its record, against CreateProcess of the same recorder on the same
// machine until its record (aim: at most 4 times). Prints the ratio after the figures.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dmi_bench_site.h"
#include "median_reporter.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/win32.h"
#include "services/winsvc.h"
#include "site/testing/temp_site.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}, {"NT1", rwd::site::Kind::WinNT}};
    fs::path payload, record;
    pid_t manager = -1;
    SC_HANDLE scm = nullptr, service = nullptr;
    Env() {
        payload = site.machine("NT1").fs() / "C" / "RWD" / "RWD_TU3";
        record = payload / "launch_record.txt";
        fs::create_directories(payload);
        fs::copy_file(RWD_REMOTERUNSVC, payload / "RemoteRunSvc.exe");
        fs::copy_file(RWD_LAUNCH_RECORDER, payload / "TargetSetup.exe");
        const std::string program = std::string(RWD_STAGE_DIR) + "/bin/rwdscm";
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--machine"), const_cast<char*>("NT1"), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);  // it returns once the daemon listens
        }
        scm = OpenSCManager("NT1", nullptr, SC_MANAGER_ALL_ACCESS);
        if (scm)
            service = CreateService(scm, "Orvik Remote Launch", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\RWD\\RWD_TU3\\RemoteRunSvc.exe",
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void stop_manager() {
        if (service) CloseServiceHandle(service);
        if (scm) CloseServiceHandle(scm);
        stop_daemon(site.machine("NT1"), "rwdscm.pid");
    }
    // Until the recorder's record is there (it is renamed into place whole), at most 30 s.
    bool wait_record() const {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(record))
            if (std::chrono::steady_clock::now() > limit) return false;
            else std::this_thread::yield();
        return true;
    }
    std::string services_log() const {
        std::ifstream in(site.machine("NT1").log() / "services.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

Env& env() {
    static Env* e = new Env;
    return *e;
}

void BM_RemoteLaunch(benchmark::State& state) {
    Env& e = env();
    if (!e.service) {
        state.SkipWithError("no service manager on NT1");
        return;
    }
    const char* args[] = {"C:\\RWD\\RWD_TU3/TargetSetup.exe", "/install:ci"};
    for (auto _ : state) {
        fs::remove(e.record);
        const auto start = std::chrono::steady_clock::now();
        if (!StartService(e.service, 2, args)) {
            state.SkipWithError("StartService failed");
            return;
        }
        if (!e.wait_record()) {
            std::fprintf(stderr, "%s\n", e.services_log().c_str());
            state.SkipWithError("the started program wrote no record");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // The record may come before the RUNNING report, while a stop is not yet accepted.
        SERVICE_STATUS st{};
        while (QueryServiceStatus(e.service, &st) && st.dwCurrentState == SERVICE_START_PENDING) std::this_thread::yield();
        ControlService(e.service, SERVICE_CONTROL_STOP, &st);
        while (QueryServiceStatus(e.service, &st) && st.dwCurrentState != SERVICE_STOPPED) std::this_thread::yield();
    }
}

void BM_CreateProcessOfTheProgram(benchmark::State& state) {
    Env& e = env();
    e.site.use_machine("NT1");
    for (auto _ : state) {
        fs::remove(e.record);
        std::string line = "\"C:\\RWD\\RWD_TU3\\TargetSetup.exe\" /install:ci";
        PROCESS_INFORMATION pi{};
        const auto start = std::chrono::steady_clock::now();
        if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, "C:\\RWD\\RWD_TU3",
                           nullptr, &pi)) {
            state.SkipWithError("CreateProcess failed");
            break;
        }
        if (!e.wait_record()) {
            state.SkipWithError("the program wrote no record");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    e.site.use_machine("CONSOLE");
}

}  // namespace

BENCHMARK(BM_RemoteLaunch)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateProcessOfTheProgram)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    const bool ran = RunForMedians(argc, argv, ns, false);
    env().stop_manager();
    if (!ran) return 1;
    std::fflush(stdout);
    if (ns["BM_CreateProcessOfTheProgram"] > 0 && ns.count("BM_RemoteLaunch"))
        std::printf("\nRemote launch / CreateProcess of the program: %.2f (aim: at most 4)\n",
                    ns["BM_RemoteLaunch"] / ns["BM_CreateProcessOfTheProgram"]);
    benchmark::Shutdown();
    return 0;
}
