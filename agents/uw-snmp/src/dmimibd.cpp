// dmimibd: the MIB subagent. A SMUX peer of the local snmpd that answers get, get-next and set for
// every MIB the components' mapping groups name, from DMI through the wrapper library.
#include "dmimibd.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "agents/daemon.h"
#include "base/clock.h"
#include "base/syslog.h"
#include "dmi/status.h"
#include "sdsup.h"
#include "subagent.h"
#include "site/site.h"
#include "smux/smux.h"

namespace {

constexpr size_t kMaxSetString = 248;

struct set_tag {
    OID oid;
    uint32_t attr_type;
    std::string osp;
    int64_t int_val;
};

std::vector<set_tag> set_table;
SLHandle* g_handle = nullptr;
int g_debug = 0;
bool g_open = false;  // init_ok
std::optional<smuxEntry> g_peer;

void diag(const char* text) { subagent_diag(text); }

void diagf(const char* format, const char* a, const char* b) {
    char line[512];
    std::snprintf(line, sizeof line, format, a, b);
    diag(line);
}

// The SNMP value of a DMI value of `type` at `p` (null when the value cannot be carried). 64-bit
// values: INTEGER when they fit 32 signed bits, else the 8 bytes as an OCTET STRING.
std::optional<ObjectSyntax> encode(uint32_t type, const void* p) {
    if (!p) return std::nullopt;
    switch (type) {
    case MIF_OCTETSTRING:
    case MIF_DISPLAYSTRING: {
        const auto* s = static_cast<const DMI_STRING*>(p);
        return ObjectSyntax::octets(std::string_view(s->body, s->length));
    }
    case MIF_DATE: return ObjectSyntax::octets(std::string_view(static_cast<const char*>(p), 28));
    case MIF_COUNTER64:
    case MIF_INTEGER64: {
        int64_t v;
        std::memcpy(&v, p, 8);
        if (v >= INT32_MIN && v <= INT32_MAX) return ObjectSyntax::integer(static_cast<int32_t>(v));
        return ObjectSyntax::octets(std::string_view(static_cast<const char*>(p), 8));
    }
    default: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return ObjectSyntax::integer(v);
    }
    }
}

// The attribute's definition in the handle (its type and access).
bool definition(uint32_t comp, uint32_t group, uint32_t attr, uint32_t& type, uint32_t& access) {
    SLHandle* h = SLCreateHandle(0);
    const bool ok = h && SLListAttribute(h, comp, group, attr) == 0;
    if (ok) {
        type = SLAttributeType(h);
        access = SLAttributeAccess(h);
    }
    SLDestroyHandle(h);
    return ok;
}

// Reads the value a rigid identifier names into the handle; 0 or an SNMP error status.
int read_value(const OID& name, uint32_t& comp, uint32_t& group, uint32_t& attr) {
    KeyList* keys = nullptr;
    if (extractDmiInfo(name, &comp, &group, &attr, &keys, true) != 0) return SNMP_NO_SUCH_NAME;
    if (!g_handle) {
        SLDeleteKeyList(keys);
        return SNMP_GEN_ERR;
    }
    int r = SLGetAttribute(g_handle, comp, group, attr, keys);
    SLDeleteKeyList(keys);
    if (r != 0) {
        char line[64];
        std::snprintf(line, sizeof line, "get_func, SLGetAttribute ERROR 0x%x\n", SLCnfStatus(g_handle));
        diag(line);
        return MapErrorCode(SLCnfStatus(g_handle));
    }
    return 0;
}

int get_func(VarBind& vb) {
    uint32_t c, g, a;
    if (int r = read_value(vb.name, c, g, a)) return r;
    const auto v = encode(SLAttributeType(g_handle), SLAttributePtr(g_handle));
    if (!v) return SNMP_GEN_ERR;
    vb.value = *v;
    return 0;
}

int get_next_func(VarBind& vb) {
    const int r = getNextValue(vb.name, g_handle);
    if (r == -1) {  // past this MIB: the agent goes on with the next subtree
        vb.value = ObjectSyntax::null();
        return 0;
    }
    if (r != 0) {
        const int e = MapErrorCode(static_cast<uint32_t>(r));
        if (e == SNMP_NO_SUCH_NAME) {
            setOutOfRangeOid(vb.name);
            vb.value = ObjectSyntax::null();
            return 0;
        }
        return e;
    }
    const auto v = encode(SLRowAttributeType(g_handle, 0), SLRowAttributePtr(g_handle, 0));
    if (!v) return SNMP_GEN_ERR;
    vb.value = *v;
    return 0;
}

// The first phase of a set: checks the target and the value, and keeps them.
int set_func(const VarBind& vb) {
    uint32_t c, g, a;
    KeyList* keys = nullptr;
    if (extractDmiInfo(vb.name, &c, &g, &a, &keys, true) != 0) return SNMP_NO_SUCH_NAME;
    SLDeleteKeyList(keys);
    uint32_t type = 0, access = 0;
    if (!definition(c, g, a, type, access)) return SNMP_NO_SUCH_NAME;
    // A read-only target is refused now, not reported as written later.
    if (access != DMI_ACCESS_READ_WRITE && access != DMI_ACCESS_WRITE_ONLY) return SNMP_READ_ONLY;
    set_tag t{vb.name, type, {}, 0};
    const ObjectSyntax& v = vb.value;
    switch (type) {
    case MIF_OCTETSTRING:
    case MIF_DISPLAYSTRING:
    case MIF_DATE:
        if (v.type != SNMP_OCTET_STRING) return SNMP_GEN_ERR;
        if (v.bytes.size() > kMaxSetString || (type == MIF_DATE && v.bytes.size() != 28)) return SNMP_BAD_VALUE;
        t.osp = v.bytes;
        break;
    case MIF_COUNTER64:
    case MIF_INTEGER64:
        // INTEGER (or the unsigned types) as a number, or the 8 bytes as an OCTET STRING.
        if (v.type == SNMP_OCTET_STRING) {
            if (v.bytes.size() != 8) return SNMP_BAD_VALUE;
            std::memcpy(&t.int_val, v.bytes.data(), 8);
        } else if (v.type == SNMP_INTEGER || v.type == SNMP_TIMETICKS || v.type == SNMP_COUNTER ||
                   v.type == SNMP_GAUGE) {
            t.int_val = v.number;
        } else {
            return SNMP_GEN_ERR;
        }
        break;
    default:
        if (v.type != SNMP_INTEGER && v.type != SNMP_TIMETICKS && v.type != SNMP_COUNTER && v.type != SNMP_GAUGE)
            return SNMP_GEN_ERR;
        t.int_val = v.number;
        break;
    }
    set_table.push_back(std::move(t));
    return 0;
}

void rollback_func() { set_table.clear(); }

void commit_func() {
    SLHandle* h = SLCreateHandle(0);
    for (const set_tag& t : set_table) {
        uint32_t c, g, a;
        KeyList* keys = nullptr;
        if (!h || extractDmiInfo(t.oid, &c, &g, &a, &keys, true) != 0) break;
        std::string bytes;
        if (t.attr_type == MIF_OCTETSTRING || t.attr_type == MIF_DISPLAYSTRING) {
            const uint32_t n = static_cast<uint32_t>(t.osp.size());
            bytes.assign(reinterpret_cast<const char*>(&n), 4);
            bytes += t.osp;
        } else if (t.attr_type == MIF_DATE) {
            bytes = t.osp;
        } else if (t.attr_type == MIF_COUNTER64 || t.attr_type == MIF_INTEGER64) {
            bytes.assign(reinterpret_cast<const char*>(&t.int_val), 8);  // always the whole 8 bytes
        } else {
            const int32_t v = static_cast<int32_t>(t.int_val);
            bytes.assign(reinterpret_cast<const char*>(&v), 4);
        }
        if (SLSetAttribute(h, c, g, a, keys, static_cast<uint32_t>(bytes.size()), bytes.data()) != 0) {
            const std::string line = "commit: the write of " + sprintoid(t.oid) + " failed (DMI status " +
                                     std::to_string(SLCnfStatus(h)) + ")\n";
            daemon_log(LOG_ERR, line.c_str());
        }
        SLDeleteKeyList(keys);
    }
    SLDestroyHandle(h);
    rollback_func();
}

// What a response that could not be sent is logged with: a get's and a set's own texts.
constexpr const char* kGetResponseFailed = "\ndmimibd: smux_response not ok: %s %s\n";
constexpr const char* kSetResponseFailed = "\ndmimibd: smux_response %s %s\n";

void drop_association(int reason) {
    smux_close(reason);
    g_open = false;
}

// The response to a request: its bindings as served, or, when those cannot be sent (an answer
// whose identifier BER cannot carry), the request's own bindings with genErr. The agent waits for
// one response to every request, so none may go unanswered while the association stands.
void answer(SmuxPdu& event, const VarBindList& asked, int status, int index, const char* failure) {
    event.pdu.error_status = status;
    event.pdu.error_index = status ? index : 0;
    if (smux_response(event) == OK) return;
    if (smux_errno == parameterMissing) {
        event.pdu.bindings = asked;
        event.pdu.error_status = SNMP_GEN_ERR;
        event.pdu.error_index = 1;
        if (smux_response(event) == OK) return;
    }
    diagf(failure, smux_error(smux_errno), smux_info);
    drop_association(protocolError);
}

void do_smux(SmuxPdu& event) {
    const bool next = event.tag == SNMP_GETNEXT_REQUEST;
    const VarBindList asked = event.pdu.bindings;
    int index = 0;
    for (VarBind& vb : event.pdu.bindings) {
        ++index;
        const int r = next ? get_next_func(vb) : get_func(vb);
        if (r) return answer(event, asked, r, index, kGetResponseFailed);
    }
    answer(event, asked, 0, 0, kGetResponseFailed);
}

void set_smux(SmuxPdu& event) {
    const VarBindList asked = event.pdu.bindings;
    int index = 0;
    for (const VarBind& vb : event.pdu.bindings) {
        ++index;
        if (int r = set_func(vb)) {
            rollback_func();
            return answer(event, asked, r, index, kSetResponseFailed);
        }
    }
    answer(event, asked, 0, 0, kSetResponseFailed);
}

// Serves one PDU; false when the association ended.
bool serve_pdu(SmuxPdu& event) {
    switch (event.tag) {
    case SMUX_CLOSE:
        diagf("\ndmimibd: smux_close %s.%s\n", smux_error(event.value), "");
        g_open = false;
        return false;
    case SMUX_SOUT:
        if (event.value == 0) commit_func();
        else rollback_func();
        return true;
    case SNMP_GET_REQUEST:
    case SNMP_GETNEXT_REQUEST: do_smux(event); return g_open;
    case SNMP_SET_REQUEST: set_smux(event); return g_open;
    default: {
        char line[64];
        std::snprintf(line, sizeof line, "\ndmimibd: smux unexpected operations. %d\n", event.tag);
        diag(line);
        drop_association(protocolError);
        return false;
    }
    }
}

// Serves every PDU that has arrived. One read of the socket may bring several PDUs (the agent
// sends a commit and the next request together) or a part of one: the association keeps what it
// read, so the PDUs it already holds are taken here before the loop waits on the socket again. When
// it holds nothing, the loop goes back to its wait at once instead of reading: the read would mostly
// find nothing (the agent waits for the response before its next request), and whatever did come
// meanwhile ends that wait at once.
void doit_smux() {
    SmuxPdu event;
    while (g_open && !caught_kill.load()) {
        if (smux_wait(&event, 0) != OK) {
            if (smux_errno == inProgress) return;
            diagf("\ndmimibd: smux_wait %s %s\n", smux_error(smux_errno), smux_info);
            g_open = false;
            return;
        }
        if (!serve_pdu(event) || smux_buffered() == 0) return;
    }
}

// The open, the registrations and the cold-start trap.
void start_smux() {
    if (smux_simple_open(g_peer->se_identity, "DMIMIBD Deamon", g_peer->se_password.c_str(),
                         static_cast<int>(g_peer->se_password.size())) != OK) {
        if (smux_errno == inProgress) return;
        diagf("smux_simple_open: %s [%s]", smux_error(smux_errno), smux_info);
        subagent_waits(smux_wait_reason(subagent_setting_ms("RWD_DMIMIBD_REOPEN_MS", 300000)));
        drop_association(goingDown);
        return;
    }
    g_open = true;
    std::vector<OID> bases;
    {
        std::lock_guard lock(triples_lock);
        for (const triple& t : triples) bases.push_back(t.t_name);
    }
    const uint32_t wait_ms = subagent_setting_ms("RWD_DMIMIBD_REGISTER_WAIT_MS", 300000);
    for (const OID& base : bases) {
        if (smux_register(base, 1, 3) != OK) {
            diagf("smux_register: %s [%s]", smux_error(smux_errno), smux_info);
            drop_association(goingDown);
            return;
        }
        SmuxPdu event;
        const uint64_t until = rwd::base::deadline_after(wait_ms);
        for (;;) {
            const uint64_t now = rwd::base::clock_now();
            if (subagent_wait_pdu(&event, static_cast<uint32_t>(until > now ? until - now : 0)) != OK) {
                diag("smux_wait returned error code\n");
                return;
            }
            // A request for a subtree registered before may come first, even in the same read: it
            // is answered, and the wait for this registration's answer goes on.
            const bool request = event.tag == SNMP_GET_REQUEST || event.tag == SNMP_GETNEXT_REQUEST ||
                                 event.tag == SNMP_SET_REQUEST || event.tag == SMUX_SOUT;
            if (!request) break;
            if (!serve_pdu(event)) return;
        }
        if (event.tag != SMUX_RRSP) diag("\ndmimibd: smux_register failed\n");
        else if (event.value == -1) diagf("smux_wait: %s [%s]", smux_error(smux_errno), smux_info);
    }
    if (smux_trap(0, 0, {}) != OK) diagf("smux_trap: %s [%s]", smux_error(smux_errno), smux_info);
    daemon_log(LOG_INFO, "Up and Running");
    subagent_served("the SNMP agent (SMUX association open)");
}

void close_conn() {
    daemon_log(LOG_INFO, "Caught kill signal, going down");
    std::vector<OID> bases;
    {
        std::lock_guard lock(triples_lock);
        for (const triple& t : triples) bases.push_back(t.t_name);
    }
    if (g_open)
        for (const OID& base : bases) smux_register(base, -1, 0);
    smux_close(goingDown);
}

// Components that come and go while the subagent runs (new MIBs are registered only at start).
void dmiIndicationCallback(SLHandle* h) { handle_component_indication(h); }

constexpr const char* kUsage =
    "usage: dmimibd [-v] [--foreground]\n"
    "The MIB subagent of a UnixWare server: publishes the DMI data of every component with a MIF-to-MIB\n"
    "mapping group to the machine's snmpd over SMUX, and answers its get, get-next and set requests.\n"
    "  -v             one line per SMUX PDU on standard error\n"
    "  --foreground   serve in this process instead of detaching\n"
    "  -h, --help     this text\n"
    "It needs the machine's dmispd and the entry \"dmimibd\" of /etc/netmgt/snmpd.peers; it waits for\n"
    "snmpd's pid file. Exit status: 0 started (or stopped by SIGTERM), 1 cannot start, 2 bad argument.\n";

}  // namespace

int dmimibd_main(int argc, char** argv) {
    daemon_openLog("SNMP Translator");
    const std::string snmpd_pid = snmpd_pid_file();  // resolved before the working folder changes
    rwd::agents::DaemonArguments args;
    int pid_fd = -1;
    if (const int r = subagent_start(argc, argv, "dmimibd", kUsage, {"-v"}, snmpd_pid, args, pid_fd); r >= 0) {
        daemon_closeLog();
        return r;
    }
    if (rwd::agents::daemon_has_flag(args, "-v")) g_debug = 1;
    pthread_t signals{};
    if (daemon_startSignalHandling(nullptr, nullptr, &signals) != 0)
        daemon_log(LOG_INFO, "COuld not install signal handler");

    if (!wait_for_snmpd(snmpd_pid, "RWD_DMIMIBD_PID_POLL_MS", nullptr)) return 0;

    SLInitialize();
    sdsup_set_diagnostics([](const char* t) { diag(t); });
    if (!(g_handle = SLCreateHandle(0))) {
        diag("mibinit, SLCreateHandle failed\n");
        return -1;
    }
    if (SLDmiRegisterMgmt(g_handle, &dmiIndicationCallback) != 0) {
        diag("mibinit, Unable to register with DMI.\n");
        daemon_log(LOG_ERR, "mibinit, Unable to register with DMI.\n");
        return -1;
    }
    g_peer = getsmuxEntrybyname("dmimibd");
    if (!g_peer) {
        std::perror("no SMUX entry for component");
        daemon_log(LOG_ERR, "no SMUX entry for component");
        return -1;
    }
    const uint32_t reopen_ms = subagent_setting_ms("RWD_DMIMIBD_REOPEN_MS", 300000);
    if (smux_init(g_debug) == NOTOK) {
        diagf("smux_init: %s [%s]", smux_error(smux_errno), smux_info);
        subagent_waits(smux_wait_reason(reopen_ms));
    }
    while (nextOidToSupport("dmimibd")) {
    }

    while (!caught_kill.load()) {
        const int fd = smux_fd();
        if (fd < 0) {
            // No association: wait, then connect again.
            const uint64_t until = rwd::base::deadline_after(reopen_ms);
            while (!caught_kill.load() && rwd::base::clock_now() < until) Sleep(std::min<uint32_t>(reopen_ms, 200));
            if (!caught_kill.load() && smux_init(g_debug) == NOTOK) subagent_waits(smux_wait_reason(reopen_ms));
            continue;
        }
        pollfd p{fd, static_cast<short>(g_open ? POLLIN : POLLOUT), 0};
        const int n = ::poll(&p, 1, 200);  // short rounds, so that a signal is seen at once
        if (n < 0 && errno != EINTR) {
            std::perror("failed, xselect");
            return -1;
        }
        if (n <= 0) continue;
        if (!g_open) start_smux();
        // Also right after the open: what came with the last registration's answer is served now.
        if (g_open) doit_smux();
    }
    close_conn();
    SLDmiUnregisterMgmt(g_handle);
    SLCleanup();
    daemon_closeLog();
    rwd::agents::release_pid_file(pid_fd, "dmimibd.pid");
    rwd::agents::daemon_main_done();
    if (signals) pthread_join(signals, nullptr);
    return 0;
}
