#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "agents/daemon.h"
#include "base/syslog.h"
#include "site/testing/temp_site.h"

namespace {

using rwd::site::Kind;
using rwd::site::testing::TempSite;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DaemonLog, WritesTextAsItStandsAndOnlyWhileOpen) {
    TempSite site({{"UWARE", Kind::UnixWare}});
    daemon_log(LOG_INFO, "before the log is open\n");
    daemon_openLog("Orvik Rackwarden ");
    daemon_log(LOG_ERR, "100% done %s %n\n");
    daemon_log(LOG_INFO, "\ntwo\nlines\n");
    daemon_closeLog();
    daemon_log(LOG_INFO, "after closing\n");

    std::string log = slurp(rwd::base::syslog_path());
    EXPECT_EQ(log.find("before"), std::string::npos);
    EXPECT_EQ(log.find("after"), std::string::npos);
    EXPECT_NE(log.find("\tOrvik Rackwarden \terr\t100% done %s %n\n"), std::string::npos) << log;
    // A message of several lines: each line its own log line, the empty ones left out.
    EXPECT_NE(log.find("\tinfo\ttwo\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tinfo\tlines\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\\n"), std::string::npos) << log;
    EXPECT_EQ(rwd::base::syslog_path(), site.machine("UWARE").log() / "syslog");
}

// The signal thread of either variant: a blocked signal outside the terminate set is swallowed (the
// instrumentation variant logs it), a terminating one ends the thread.
TEST(DaemonSignals, HangUpIsSwallowedAndTermEndsTheThread) {
    for (auto variant : {rwd::agents::DaemonVariant::Instrumentation, rwd::agents::DaemonVariant::Subagent}) {
        // Each variant in a child of its own: the signal mask is process-wide state.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TempSite site({{"UWARE", Kind::UnixWare}});
            rwd::agents::daemon_use_variant(variant);
            daemon_openLog("Orvik Rackwarden ");
            pthread_t thread{};
            if (daemon_startSignalHandling(nullptr, nullptr, &thread) != 0) _exit(10);
            sigset_t now;
            pthread_sigmask(SIG_SETMASK, nullptr, &now);
            if (sigismember(&now, SIGUSR1) || sigismember(&now, SIGALRM) || !sigismember(&now, SIGHUP)) _exit(11);
            kill(getpid(), SIGHUP);
            kill(getpid(), SIGTERM);
            pthread_join(thread, nullptr);
            std::string log = slurp(rwd::base::syslog_path());
            bool instr = variant == rwd::agents::DaemonVariant::Instrumentation;
            bool hup_logged = log.find("Main: caught signal 1") != std::string::npos;
            bool term_logged = log.find("Main: caught signal 15") != std::string::npos;
            if (hup_logged != instr || term_logged != instr) _exit(12);
            if (caught_kill.load() != (instr ? 0 : 1)) _exit(13);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "variant " << static_cast<int>(variant);
    }
}

// The subagent variant closes every descriptor below the limit and puts /dev/null on 0-2, so later
// diagnostics cannot land on a socket that took those numbers. The instrumentation variant keeps them,
// but not its starter's standard streams.
TEST(DaemonInit, DescriptorsOfEitherVariant) {
    for (auto variant : {rwd::agents::DaemonVariant::Subagent, rwd::agents::DaemonVariant::Instrumentation}) {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        // Above the 60 descriptors the subagent variant closes.
        ASSERT_EQ(dup2(report[1], 100), 100);
        close(report[1]);
        int kept = open("/dev/zero", O_RDONLY);
        ASSERT_GE(kept, 3);
        ASSERT_LT(kept, 60);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            rwd::agents::daemon_use_variant(variant);
            if (daemon_init() != 0) _exit(1);
            // The background process from here on.
            struct stat st {};
            struct stat null_st {};
            stat("/dev/null", &null_st);
            std::string out;
            out += fcntl(kept, F_GETFD) >= 0 ? "kept-open " : "kept-closed ";
            fstat(1, &st);
            out += (st.st_rdev == null_st.st_rdev && S_ISCHR(st.st_mode)) ? "stdout-null " : "stdout-other ";
            // What it makes is never writable by others (0022, as the site's other daemons).
            const mode_t old = umask(077);
            out += old == 022 ? "umask022" : "umask" + std::to_string(old);
            (void)!write(100, out.data(), out.size());
            _exit(0);
        }
        close(100);
        close(kept);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);  // the parent half exits 0
        std::string got;
        char buf[256];
        ssize_t n;
        while ((n = read(report[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        close(report[0]);
        if (variant == rwd::agents::DaemonVariant::Subagent)
            EXPECT_EQ(got, "kept-closed stdout-null umask022");
        else
            EXPECT_EQ(got, "kept-open stdout-null umask022");
    }
}

}  // namespace
