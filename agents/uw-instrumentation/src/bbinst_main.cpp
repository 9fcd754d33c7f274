// The process frame of bbinstd: system log, daemonising, the pid file, the signal thread, the
// start-up thread and the shutdown.
#include "bbinst_main.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "agents/daemon.h"
#include "base/syslog.h"
#include "ci_archive.h"
#include "ci_component.h"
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

}  // namespace

int bbinstd_main() {
    static CIBasebrdCmpntFactory sg_bbdCompntFctry;
    CIComponentFactory::Register(&sg_bbdCompntFctry);
    register_group_factories();
    rwd::agents::daemon_use_variant(rwd::agents::DaemonVariant::Instrumentation);

    daemon_openLog("Orvik Rackwarden ");
    if (daemon_init() == -1) daemon_log(LOG_ERR, "Could not daemonise\n");
    const int pid_fd = rwd::agents::lock_pid_file("bbinstd.pid");
    if (pid_fd == -1) {
        daemon_log(LOG_ERR, "Another bbinstd runs on this machine\n");
        daemon_closeLog();
        return 1;
    }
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
    if (pid_fd >= 0) {
        try {
            std::error_code ec;
            std::filesystem::remove(rwd::site::current_machine().run() / "bbinstd.pid", ec);
        } catch (const std::exception&) {
        }
        ::close(pid_fd);
    }
    // A failed start-up is not a success: its errStat is the exit status.
    return errStat;
}
