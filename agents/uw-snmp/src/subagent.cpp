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
#include "sdsup.h"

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

std::string snmpd_pid_file() {
    if (const char* p = std::getenv("RWD_SNMPD_PID_FILE"); p && *p) return p;
    return std::string(rwd::agents::daemon_root()) + "/tmp/snmpd.pid";
}

bool wait_for_snmpd(const std::string& pid_file, const char* poll_setting, const char* retry_format) {
    const uint32_t poll_ms = subagent_setting_ms(poll_setting, 5000);
    struct stat st {};
    for (int i = 0; ::stat(pid_file.c_str(), &st) != 0; ++i) {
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

uint32_t mapping_group(SLHandle* t, uint32_t cid) {
    if (!t || SLListComponent(t, nullptr, cid) != 0) return 0;
    const size_t n = std::strlen(kMifToMibClass);
    for (uint32_t i = 0; i < SLComponentGroupCount(t); ++i) {
        const DMI_STRING* c = SLComponentGroupName(t, i);
        if (c && c->length == n && strnicmp(c->body, kMifToMibClass, n) == 0) return SLComponentGroupId(t, i);
    }
    return 0;
}

bool handle_component_indication(SLHandle* h) {
    char line[96];
    const uint32_t comp = SLInstallComponentId(h);
    switch (SLIndicationType(h)) {
    case DMI_INDICATE_INSTALL: {
        std::snprintf(line, sizeof line, "dmiiinstallindication, MIF installed indication (id=%u)\n", comp);
        subagent_diag(line);
        SLHandle* t = SLCreateHandle(0);
        const uint32_t g = mapping_group(t, comp);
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

int subagent_wait_pdu(SmuxPdu* event, uint32_t ms) {
    const uint64_t until = rwd::base::deadline_after(ms);
    while (true) {
        if (smux_wait(event, 0) == OK) return OK;
        if (smux_errno != inProgress) return NOTOK;
        const uint64_t now = rwd::base::clock_now();
        if (caught_kill.load() || now >= until) return NOTOK;
        const int fd = smux_fd();
        if (fd < 0) return NOTOK;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(until - now, 200)));
    }
}
