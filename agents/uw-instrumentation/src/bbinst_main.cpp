// The process frame of bbinstd: system log, daemonising, the pid file, the signal thread, the
// start-up thread and the shutdown.
#include "bbinst_main.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "agents/daemon.h"
#include "base/syslog.h"
#include "ci_archive.h"
#include "ci_component.h"
#include "dmi/client.h"
#include "probe_group.h"
#include "site/site.h"

namespace {

int errStat = 0;
CIManager* g_manager = nullptr;

void* Initialise(void*) {
    g_manager = new CIManager();
    errStat = g_manager->Initialize();
    return nullptr;
}

constexpr const char* kUsage =
    "usage: bbinstd [--foreground]\n"
    "The baseboard instrumentation daemon of a UnixWare server: installs the baseboard component\n"
    "(basebrd.mif under $UXDMIPATH) with the machine's dmispd and serves its groups from the\n"
    "baseboard module.\n"
    "  --foreground   serve in this process instead of detaching\n"
    "  -h, --help     this text\n"
    "Exit status: 0 started (or stopped by SIGTERM), 1 another bbinstd runs, 2 bad argument,\n"
    "3 no MIF, no provider or not a UnixWare machine, 1 to 4 a start-up that failed in the\n"
    "foreground.\n";

// A start that cannot succeed, said on standard error while the starter waits, and logged as the
// daemon's start-up would have logged it.
int refuse(int pid_fd, const std::string& why, int status) {
    rwd::agents::release_pid_file(pid_fd, "bbinstd.pid");
    daemon_log(LOG_ERR, errstat_line(status));
    daemon_log(LOG_ERR, "Shutting Down\n");
    daemon_closeLog();
    return rwd::agents::refuse_start("bbinstd", why, status);
}

// What must hold before the daemon detaches: one copy per machine, the component's MIF, a provider.
// 0, or the exit status of a refused start. The pid file stays locked in `pid_fd`.
int check_start(int& pid_fd) {
    rwd::site::Machine machine;
    try {
        machine = rwd::site::current_machine();
    } catch (const std::exception& e) {
        // No site: no machine, so no provider to serve (and no machine log: its lines would go to
        // standard error before the reason).
        daemon_closeLog();
        return rwd::agents::refuse_start("bbinstd", e.what(), BB_INSTALL_FAILED);
    }
    // The daemon serves a UnixWare server's baseboard: elsewhere no MIF or provider path applies.
    if (machine.kind != rwd::site::Kind::UnixWare) {
        daemon_closeLog();
        return rwd::agents::refuse_start("bbinstd", "machine " + machine.name + " is not a UnixWare machine",
                                         BB_INSTALL_FAILED);
    }
    pid_fd = rwd::agents::lock_pid_file("bbinstd.pid");
    if (pid_fd == -1) {
        daemon_log(LOG_ERR, "Another bbinstd runs on this machine\n");
        daemon_closeLog();
        const std::string pid = rwd::agents::pid_file_owner("bbinstd.pid");
        return rwd::agents::refuse_start(
            "bbinstd", "another bbinstd runs on machine " + machine.name + (pid.empty() ? "" : " (pid " + pid + ")"), 1);
    }
    const std::string mif = daemon_mif_path("basebrd.mif");
    std::error_code ec;
    if (mif.empty())
        return refuse(pid_fd, "UXDMIPATH \"" + std::string(std::getenv("UXDMIPATH")) +
                          "\" is not an absolute path of the machine: no MIF to install",
                      BB_INSTALL_FAILED);
    if (!std::filesystem::is_regular_file(
            std::filesystem::path(rwd::agents::daemon_root()) / std::filesystem::path(mif).relative_path(), ec))
        return refuse(pid_fd, "no MIF " + mif + " on machine " + machine.name +
                          (std::getenv("UXDMIPATH") ? " (under UXDMIPATH)" : " (UXDMIPATH is not set)"),
                      BB_INSTALL_FAILED);
    if (!rwd::agents::provider_listens(rwd::dmi::client::local_socket(machine)))
        return refuse(pid_fd, "no DMI service provider runs on machine " + machine.name + " (start dmispd first)",
                      BB_INSTALL_FAILED);
    return 0;
}

}  // namespace

int bbinstd_main(int argc, char** argv) {
    static CIBasebrdCmpntFactory sg_bbdCompntFctry;
    CIComponentFactory::Register(&sg_bbdCompntFctry);
    register_group_factories();
    rwd::agents::daemon_use_variant(rwd::agents::DaemonVariant::Instrumentation);

    rwd::agents::DaemonArguments args;
    if (const int r = rwd::agents::read_daemon_arguments(argc, argv, "bbinstd", kUsage, {}, args); r >= 0) return r;
    daemon_openLog("Orvik Rackwarden ");
    int pid_fd = -1;
    if (const int r = check_start(pid_fd)) return r;
    if (args.foreground) rwd::agents::daemon_stay_in_foreground();
    else if (daemon_init() == -1) daemon_log(LOG_ERR, "Could not daemonise\n");
    pthread_t signal_thread{};
    const bool signals = daemon_startSignalHandling(nullptr, nullptr, &signal_thread) == 0;
    if (!signals) daemon_log(LOG_ERR, "Failed to install signal handling thread\n");

    pthread_t init_thread{};
    if (int rc = pthread_create(&init_thread, nullptr, Initialise, nullptr)) {
        uw::syslog(LOG_ERR, "thr_create( InitThread ) error: %d\n", rc);
        return -1;
    }
    pthread_join(init_thread, nullptr);
    daemon_log(errStat == BB_UP ? LOG_INFO : LOG_ERR, errstat_line(errStat));
    if (errStat == BB_UP && signals) pthread_join(signal_thread, nullptr);

    daemon_log(LOG_ERR, "Shutting Down\n");
    delete g_manager;  // the component stores what is due and withdraws its registration
    g_manager = nullptr;
    CIMIFArchive::archive().Reset();  // the archive's registration and row cache go too
    daemon_closeLog();
    rwd::agents::release_pid_file(pid_fd, "bbinstd.pid");
    // A failed start-up is not a success: its errStat is the exit status.
    return errStat;
}
