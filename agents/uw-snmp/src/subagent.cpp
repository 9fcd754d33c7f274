/*
 * Gives the SNMP subagents their start-up checks, their waits for snmpd and for SMUX events, and
 * their handling of component indications. A start reads the arguments, takes the program's pid
 * file, checks the DMI provider and the SMUX entry, and only then goes into the background. The
 * waits share caught_kill, looked at in short rounds so that a terminating signal is noticed soon.
 * What is being waited for is kept in one string, so that a repeated wait is logged once and its
 * end is logged only if a wait was told.
 */
#include "subagent.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/daemon.h"
#include "base/clock.h"
#include "base/syslog.h"
#include "dmi/client.h"
#include "sdsup.h"
#include "site/site.h"

// The whole text must be a decimal number: "250" gives 250, while "5s", an empty value or an unset
// variable gives the fallback.
uint32_t subagent_setting_ms(const char* name, uint32_t fallback) {
    const char* t = std::getenv(name);
    if (!t || !*t) return fallback;
    char* end = nullptr;
    const unsigned long v = std::strtoul(t, &end, 10);
    return end && !*end ? static_cast<uint32_t>(v) : fallback;
}

void subagent_diag(const char* text) {
    std::fputs(text, stderr);
    daemon_log(LOG_WARNING, text);
}

namespace {
std::string g_wait_told;  // the wait last logged, until its end is
// A period as it is told: "5 s", or "250 ms" when it is no whole number of seconds.
std::string period_text(uint32_t ms) {
    return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}
}  // namespace

// Can be called on each round of a retry loop: only a changed text is logged, and subagent_served
// clears it so that the same wait can be told again later.
void subagent_waits(const std::string& what) {
    if (g_wait_told == what) return;
    g_wait_told = what;
    subagent_diag(("waiting for " + what + "\n").c_str());
}

void subagent_served(const std::string& by) {
    if (g_wait_told.empty()) return;
    g_wait_told.clear();
    const std::string line = "served by " + by + "\n";
    std::fputs(line.c_str(), stderr);
    daemon_log(LOG_INFO, line.c_str());
}

// Takes smux_info as it stands at the call, so ask for the reason before another SMUX call can
// change it.
std::string smux_wait_reason(uint32_t retry_ms) {
    return std::string("the SNMP agent (SMUX: ") + smux_info + "); another try in " + period_text(retry_ms);
}

std::string snmpd_pid_file() {
    if (const char* p = std::getenv("RWD_SNMPD_PID_FILE"); p && *p) return p;
    return std::string(rwd::agents::daemon_root()) + "/tmp/snmpd.pid";
}

// Only the existence of the pid file is tested, not its content. True leaves the told wait in
// place for subagent_served to end.
bool wait_for_snmpd(const std::string& pid_file, const char* poll_setting, const char* retry_format) {
    const uint32_t poll_ms = subagent_setting_ms(poll_setting, 5000);
    struct stat st {};
    for (int i = 0; ::stat(pid_file.c_str(), &st) != 0; ++i) {
        if (i == 0)
            subagent_waits("snmpd: no pid file " + pid_file + " yet (20 more looks, " + period_text(poll_ms) + " apart)");
        // With i at 0 for the first look, this gives up at the 21st failed look, after 20 pauses:
        // about 100 s at the default 5000 ms.
        if (i == 20 || caught_kill.load()) {
            daemon_log(LOG_ERR, "SNMP Daemon is not up. Gave up");
            std::fputs("\nSNMP Daemon is not up.  dmimibd gave up.", stderr);
            return false;
        }
        if (retry_format) std::fprintf(stderr, retry_format, i);
        // In short rounds, so that a terminating signal ends the wait at once.
        const uint64_t until = rwd::base::deadline_after(poll_ms);
        while (!caught_kill.load() && rwd::base::clock_now() < until)
            Sleep(static_cast<uint32_t>(std::min<uint64_t>(until - rwd::base::clock_now(), 200)));
    }
    return true;
}

// Reuses t for the list command, so its earlier answer is lost. Returns 0 for a null handle, a
// failed command or no matching group.
uint32_t mapping_group(SLHandle* t, uint32_t cid) {
    if (!t || SLListComponent(t, nullptr, cid) != 0) return 0;
    const size_t n = std::strlen(kMifToMibClass);
    for (uint32_t i = 0; i < SLComponentGroupCount(t); ++i) {
        const DMI_STRING* c = SLComponentGroupName(t, i);
        // The class string is counted, so equal lengths come first; comparing n bytes then covers
        // the whole string, in any case.
        if (c && c->length == n && strnicmp(c->body, kMifToMibClass, n) == 0) return SLComponentGroupId(t, i);
    }
    return 0;
}

// Returns true when the indication was an install or a removal, even if the component has no
// mapping group; false leaves other types to the caller.
bool handle_component_indication(SLHandle* h) {
    char line[96];
    const uint32_t comp = SLInstallComponentId(h);
    switch (SLIndicationType(h)) {
    case DMI_INDICATE_INSTALL: {
        std::snprintf(line, sizeof line, "dmiiinstallindication, MIF installed indication (id=%u)\n", comp);
        subagent_diag(line);
        // The queries need a handle of their own, because a command on h would overwrite the
        // indication.
        SLHandle* t = SLCreateHandle(0);
        const uint32_t g = mapping_group(t, comp);
        // A failed handle creation also ends here, since mapping_group gives 0 for null; the
        // branches below therefore have a valid t.
        if (!g) subagent_diag("dmiinstallindication,We don't care about this indication\n");
        else if (SLGetAttribute(t, comp, g, 1, nullptr) != 0 || !SLStringPtr(t))
            subagent_diag("dmiinstallindication, SLGetAttribute failed, bug in SL\n");
        else
            addToMibTable(std::string(SLStringPtr(t)->body, SLStringPtr(t)->length), nullptr, comp);
        SLDestroyHandle(t);
        return true;
    }
    case DMI_INDICATE_REMOVE:
        std::snprintf(line, sizeof line, "dmiuninstallindication,MIF de-installed indication (id=%u)\n", comp);
        subagent_diag(line);
        deleteFromMibTable(comp);
        return true;
    default: return false;
    }
}

// Looks for an event at least once, even with ms at 0. NOTOK covers a SMUX error, a timeout, a
// terminating signal and a missing descriptor.
int subagent_wait_pdu(SmuxPdu* event, uint32_t ms) {
    const uint64_t until = rwd::base::deadline_after(ms);
    while (true) {
        if (smux_wait(event, 0) == OK) return OK;
        if (smux_errno != inProgress) return NOTOK;
        const uint64_t now = rwd::base::clock_now();
        if (caught_kill.load() || now >= until) return NOTOK;
        const int fd = smux_fd();
        if (fd < 0) return NOTOK;
        // The poll's result is not needed: the next smux_wait decides. Its 200 ms limit bounds the
        // delay before caught_kill is looked at again.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(until - now, 200)));
    }
}

// Returns -1 when the program should go on, with pid_fd held; a result of 0 or more is for the
// caller to end with.
int subagent_start(int argc, char** argv, const char* program, const char* usage,
                   std::initializer_list<std::string_view> flags, const std::string& snmpd_pid,
                   rwd::agents::DaemonArguments& args, int& pid_fd) {
    pid_fd = -1;
    if (const int r = rwd::agents::read_daemon_arguments(argc, argv, program, usage, flags, args); r >= 0) return r;
    rwd::site::Machine machine;
    try {
        machine = rwd::site::current_machine();
    } catch (const std::exception& e) {
        return rwd::agents::refuse_start(program, e.what());
    }
    const std::string pid_name = std::string(program) + ".pid";
    pid_fd = rwd::agents::lock_pid_file(pid_name.c_str());
    // Exactly -1 means that another process holds the pid file; other negative values mean it
    // could not be written.
    if (pid_fd == -1) {
        const std::string pid = rwd::agents::pid_file_owner(pid_name.c_str());
        return rwd::agents::refuse_start(program, "another " + std::string(program) + " runs on machine " +
                                                      machine.name + (pid.empty() ? "" : " (pid " + pid + ")"));
    }
    if (pid_fd < 0)
        return rwd::agents::refuse_start(program, "cannot write " + (machine.run() / pid_name).string());
    std::string why;
    if (!rwd::agents::provider_listens(rwd::dmi::client::local_socket(machine)))
        why = "no DMI service provider runs on machine " + machine.name + " (start dmispd first)";
    else if (!getsmuxEntrybyname("dmimibd"))
        why = std::string("no SMUX entry for component: ") + smux_info;
    // The pid file is already held here, so it is released before refusing, and pid_fd goes back
    // to -1.
    if (!why.empty()) {
        rwd::agents::release_pid_file(pid_fd, pid_name.c_str());
        pid_fd = -1;
        return rwd::agents::refuse_start(program, why);
    }
    // A missing snmpd is only reported, not refused, as the program can wait for it.
    if (struct stat st {}; ::stat(snmpd_pid.c_str(), &st) != 0 && !args.foreground)
        std::fprintf(stderr, "%s: snmpd is not up (no pid file %s): %s waits for it (see the machine's system log)\n",
                     program, snmpd_pid.c_str(), program);
    if (args.foreground) {
        rwd::agents::daemon_stay_in_foreground();
    } else if (daemon_init() != 0) {
        // A failure to go into the background is logged and the start still succeeds.
        daemon_log(LOG_INFO, "COuld not daemonise\n");
    }
    return -1;
}
