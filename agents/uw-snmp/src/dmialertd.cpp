// dmialertd: the trap subagent. DMI event indications become SNMPv1 enterprise-specific traps sent
// through the local snmpd over SMUX, each under the association of its enterprise's identity.
#include "dmialertd.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "agents/daemon.h"
#include "base/clock.h"
#include "base/syslog.h"
#include "dmi/types.h"
#include "sdsup.h"
#include "subagent.h"
#include "site/site.h"
#include "smux/smux.h"

namespace {

void diag(const char* text) { subagent_diag(text); }

// Set once in dmialertd_main before the main loop starts; start_smux dereferences it unchecked.
std::optional<smuxEntry> g_peer;
std::mutex g_state;                // oid_to_register
// Identity for the next open. Empty means the peer's own, which start_smux then stores here; a
// trap's identity stays in force until reopen_as replaces it.
std::optional<OID> oid_to_register;
std::atomic<int> got_trap{0};      // 0 idle, 1 a trap waits for the re-open, -1 re-opening
// True only while the association is open. The main loop polls for input when it is true and for
// the end of the connect when it is false.
std::atomic<bool> init_ok{false};
bool g_first_open = true;
std::mutex g_trap_lock;            // one trap at a time

// Skips element 0 because callers print it themselves: {1, 3, 6} gives ".3.6", to which they
// prepend "1".
std::string dotted_tail(const OID& q) {
    std::string s;
    for (size_t i = 1; i < q.elements.size(); ++i) s += "." + std::to_string(q.elements[i]);
    return s;
}

// The OID is copied out under the lock, so the caller can keep using it after triples_lock is
// released. The first triple listing the component wins.
std::optional<OID> findEnterpriseOidFromCid(uint32_t cid) {
    std::lock_guard lock(triples_lock);
    for (const triple& t : triples)
        if (std::find(t.cList.begin(), t.cList.end(), cid) != t.cList.end()) return t.t_name;
    return std::nullopt;
}

// Uses a handle of its own, so that the indication the caller is still reading is not overwritten.
// Traps count as disabled only when attribute 3 of the mapping group reads 1; no group, a failed
// read or another value leaves them on.
bool isTrapDisabled(uint32_t cid) {
    SLHandle* t = SLCreateHandle(0);
    const uint32_t g = mapping_group(t, cid);
    const bool off = g && SLGetAttribute(t, cid, g, 3, nullptr) == 0 && SLIntegerValue(t) == 1;
    SLDestroyHandle(t);
    return off;
}

// Appends to a copy: 1.3.6 with {9999, 1} gives 1.3.6.9999.1, and q stays usable as the base of
// further names.
OID my_oid_normalize(const OID& q, std::initializer_list<uint32_t> subids) {
    OID r = q;
    r.elements.insert(r.elements.end(), subids);
    return r;
}

// One variable from a row attribute (or a missing one: INTEGER 0 or an empty string).
void setVarBind(VarBindList& list, uint32_t type, const void* value, const OID& name) {
    // INTEGER 0 is the default that a missing value of a non-string type keeps.
    VarBind vb{name, ObjectSyntax::integer(0)};
    if (type == MIF_OCTETSTRING || type == MIF_DISPLAYSTRING) {
        const auto* s = static_cast<const DMI_STRING*>(value);
        vb.value = ObjectSyntax::octets(s ? std::string_view(s->body, s->length) : std::string_view());
    } else if (type == MIF_DATE) {
        // A DMI date is a fixed 28 bytes with no length in front, unlike the counted strings
        // above.
        vb.value = ObjectSyntax::octets(value ? std::string_view(static_cast<const char*>(value), 28) : "");
    } else if (value) {
        // Copied bytewise, so the row data need not be aligned. Counters and gauges also end up as
        // signed INTEGER: 4294967295 goes out as -1.
        int32_t v;
        std::memcpy(&v, value, 4);
        vb.value = ObjectSyntax::integer(v);
    }
    list.push_back(std::move(vb));
}

// The index of attribute `id` in the selected row, or -1.
int find_attr(SLHandle* h, uint32_t id) {
    for (uint32_t i = 0; i < SLRowAttributeCount(h); ++i)
        if (SLRowAttributeId(h, i) == id) return static_cast<int>(i);
    return -1;
}

// An absent attribute reads as 0, so callers cannot tell it from a stored 0; use find_attr where
// that matters.
int32_t row_int(SLHandle* h, uint32_t id) {
    const int i = find_attr(h, id);
    return i < 0 ? 0 : SLRowIntegerValue(h, static_cast<uint32_t>(i));
}

// The first key's value of the first row of class c (0 when there is none).
int32_t first_key(SLHandle* h, uint32_t c, uint32_t* group = nullptr) {
    // The selection outlasts the call: row accessors used afterwards see this row, not the one
    // selected before.
    if (SLEventSelectRowCnf(h, c, 0) != 0) return 0;
    // Written only once a row was selected, so callers set their variable to 0 beforehand.
    if (group) *group = SLRowGroupId(h);
    KeyList* k = SLCreateKeyList(h);
    int32_t v = 0;
    if (k && k->keyCount && (k->keyData[0].iAttributeType == MIF_INTEGER || k->keyData[0].iAttributeType == MIF_COUNTER ||
                             k->keyData[0].iAttributeType == MIF_GAUGE))
        std::memcpy(&v, k->keyData[0].pAttributeValue, 4);
    SLDeleteKeyList(k);
    return v;
}

// Each variable is named enterprise.attribute.cid. With group 5 and component 7, the enterprise is
// base.5.1 and attribute 2 becomes base.5.1.2.7. The trap's specific number is the value of
// attribute 1.
bool convertStandardIndicationToTrap(OID& enterprise, int& specific, VarBindList& vars, SLHandle* h, uint32_t cid,
                                     const OID& base) {
    SLEventSelectRowCnf(h, 0, 0);
    const uint32_t group = SLRowGroupId(h);
    enterprise = my_oid_normalize(base, {group, 1});
    specific = row_int(h, 1);
    auto add = [&](uint32_t id, uint32_t as_type) {
        // Attributes 1 to 7 always produce a variable, so their positions in the trap stay fixed;
        // as_type only decides whether a missing one becomes 0 or an empty string.
        const int i = find_attr(h, id);
        const void* v = i < 0 ? nullptr : SLRowAttributePtr(h, static_cast<uint32_t>(i));
        setVarBind(vars, i < 0 ? as_type : SLRowAttributeType(h, static_cast<uint32_t>(i)), v,
                   my_oid_normalize(enterprise, {id, cid}));
    };
    for (uint32_t id : {1u, 2u, 3u, 4u}) add(id, MIF_INTEGER);
    add(5, MIF_OCTETSTRING);
    add(6, MIF_INTEGER);
    add(7, MIF_INTEGER);
    // Attributes 8 to 11 are optional and, unlike the first seven, are left out when the row lacks
    // them.
    for (uint32_t id : {8u, 9u})
        if (find_attr(h, id) >= 0) add(id, MIF_INTEGER);
    for (uint32_t id : {10u, 11u})
        if (find_attr(h, id) >= 0) add(id, MIF_OCTETSTRING);
    // Must follow every add call, since selecting the row of the second class takes the selection
    // away from the event row. The variable takes the key's own attribute id in its name.
    if (row_int(h, 9) != 0 && SLEventClassCount(h) > 1 && SLEventSelectRowCnf(h, 1, 0) == 0) {
        KeyList* k = SLCreateKeyList(h);
        if (k && k->keyCount) setVarBind(vars, k->keyData[0].iAttributeType, k->keyData[0].pAttributeValue,
                                         my_oid_normalize(enterprise, {k->keyData[0].iAttributeId, cid}));
        SLDeleteKeyList(k);
    }
    return true;
}

// The old-style and minimal traps: base.9999.1 with twelve variables base.9999.1.i.cid.
bool twelve_variable_trap(OID& enterprise, int& specific, VarBindList& vars, SLHandle* h, uint32_t cid,
                          const OID& base, bool old_style) {
    enterprise = my_oid_normalize(base, {9999, 1});
    // The index is the variable's number, so v[0] is unused; v[1] and v[10] are never sent, as the
    // time stamp and text10 take their places. In a minimal trap only variables 1 and 5 carry
    // data.
    int32_t v[13] = {};
    std::string text10;
    v[5] = static_cast<int32_t>(cid);
    specific = 1;
    if (old_style) {
        SLEventSelectRowCnf(h, 0, 0);
        if (SLRowAttributeCount(h) == 0) diag("something is messed up, no error status\n");
        else v[2] = SLRowIntegerValue(h, 0);
        // Replaces the default 1 with the first attribute of the event row, or with 0 when that
        // row has no attributes.
        specific = v[2];
        uint32_t g = 0;
        // The first class fills variables 3 and 4 (group and key), the second 6 to 10, the third
        // 11 and 12. Classes the event lacks leave zeros.
        v[4] = first_key(h, 0, &g);
        v[3] = static_cast<int32_t>(g);
        if (SLEventClassCount(h) >= 2) {
            g = 0;
            v[7] = first_key(h, 1, &g);
            v[6] = static_cast<int32_t>(g);
            SLEventSelectRowCnf(h, 1, 0);
            if (SLRowAttributeCount(h) > 0) {
                v[8] = static_cast<int32_t>(SLRowAttributeId(h, 0));
                // Only an INTEGER is carried over; for another type variable 9 stays 0, while
                // variable 8 still names the attribute.
                if (SLRowAttributeType(h, 0) == MIF_INTEGER) v[9] = SLRowIntegerValue(h, 0);
            }
            if (SLRowAttributeCount(h) > 1 && SLRowStringPtr(h, 1))
                text10.assign(SLRowStringPtr(h, 1)->body, SLRowStringPtr(h, 1)->length);
        }
        if (SLEventClassCount(h) >= 3) {
            g = 0;
            v[12] = first_key(h, 2, &g);
            v[11] = static_cast<int32_t>(g);
        }
    }
    for (uint32_t i = 1; i <= 12; ++i) {
        const OID name = my_oid_normalize(enterprise, {i, cid});
        if (i == 1) vars.push_back({name, ObjectSyntax::octets(std::string_view(SLIndicationTimeStamp(h), 28))});
        else if (i == 10) vars.push_back({name, ObjectSyntax::octets(text10)});
        else vars.push_back({name, ObjectSyntax::integer(v[i])});
    }
    return true;
}

// Asks the main loop to re-open the association under `identity` (none: the peer's) and waits for it,
// at most the trap wait; false when it did not happen in time.
bool reopen_as(std::optional<OID> identity) {
    {
        // Held only for the assignment: start_smux takes the same mutex in the main loop, so
        // holding it through the wait below would block the re-open being waited for.
        std::lock_guard lock(g_state);
        oid_to_register = std::move(identity);
    }
    // Raised after the identity is stored, because the main loop may act on it at once. The caller
    // must not be the main loop's own thread, which does the re-opening and would wait for itself.
    got_trap = 1;
    const uint64_t until = rwd::base::deadline_after(subagent_setting_ms("RWD_DMIALERTD_TRAP_WAIT_MS", 30000));
    while (got_trap.load() != 0 && rwd::base::clock_now() < until) Sleep(subagent_setting_ms("RWD_DMIALERTD_STEP_MS", 1000));
    // True says that the re-open ran its course, not that the agent accepted the identity;
    // smux_trap's result shows that.
    return got_trap.load() == 0;
}

// The event's class: the class string of its first class or, when that is empty (a row that names
// only its group, as dmictl's events do), the class of that group in the component, the rule by
// which the provider serves its other subscribers.
std::string event_class(SLHandle* h, uint32_t cid) {
    const DMI_STRING* cls = SLEventClassString(h, 0);
    if (cls && cls->length) return std::string(cls->body, cls->length);
    if (SLEventSelectRowCnf(h, 0, 0) != 0) return std::string();
    const uint32_t group = SLRowGroupId(h);
    std::string found;
    // A second handle for the component listing, so that the event in h remains readable for
    // building the trap.
    SLHandle* t = group ? SLCreateHandle(0) : nullptr;
    if (t && SLListComponent(t, nullptr, cid) == 0)
        for (uint32_t i = 0; i < SLComponentGroupCount(t); ++i)
            if (SLComponentGroupId(t, i) == group) {
                if (const DMI_STRING* c = SLComponentGroupName(t, i)) found.assign(c->body, c->length);
                break;
            }
    if (t) SLDestroyHandle(t);
    return found;
}

// Runs through the reasons to drop the event, then builds the trap completely before touching the
// association. The class prefix picks the layout without regard to case: "eventgeneration|x" gets
// the standard one, an unknown or empty class the minimal one.
void dmiEventIndication(SLHandle* h) {
    if (SLEventClassCount(h) == 0) return diag("dmiEventIndication, Got error indication, no class data\n");
    if (SLEventRowCount(h, 0) == 0) return diag("something messed up, no row data\n");
    const uint32_t cid = SLEventComponentId(h, 0);
    const std::optional<OID> base = findEnterpriseOidFromCid(cid);
    if (!base) return diag("dmieventindication, We don't care about this component ID\n");
    if (isTrapDisabled(cid)) return diag("dmieventindication, Traps are disabled for this component ID\n");
    const std::string c = event_class(h, cid);
    OID enterprise;
    int specific = 0;
    VarBindList vars;
    if (c.size() >= 11 && strnicmp(c.c_str(), "Orvik|Error", 11) == 0)
        twelve_variable_trap(enterprise, specific, vars, h, cid, *base, true);
    else if (c.size() >= 16 && strnicmp(c.c_str(), "EventGeneration|", 16) == 0)
        convertStandardIndicationToTrap(enterprise, specific, vars, h, cid, *base);
    else
        twelve_variable_trap(enterprise, specific, vars, h, cid, *base, false);

    // Covers both the re-open and the send. Otherwise a second event could switch the
    // association's identity between the two, and this trap would go out under the wrong
    // enterprise.
    std::lock_guard lock(g_trap_lock);
    if (!reopen_as(enterprise)) {
        daemon_log(LOG_ERR, "the association was not re-opened in time: the trap is dropped");
        return;
    }
    // Generic trap 6 is SNMPv1's enterpriseSpecific, which makes the specific number count.
    if (smux_trap(6, specific, vars) == OK) return;
    daemon_log(LOG_ERR, "smux_trap failed Cannot send Trap");
    const std::string line = "/etc/netmgt/snmpd.peers does not have an entry with OID " +
                             std::to_string(enterprise.elements.empty() ? 0 : enterprise.elements[0]) +
                             dotted_tail(enterprise);
    daemon_log(LOG_ERR, line.c_str());
    // One more attempt under the peer's identity, with the same variables. If this fails too, the
    // trap is lost; nothing is queued.
    if (reopen_as(std::nullopt) && smux_trap(6, specific, vars) == OK) return;
    daemon_log(LOG_ERR, "smux_trap failed Cannot send Trap");
}

// Events become traps; a component installed while it runs joins the MIB of its name, so that its
// events become traps too.
void dmiIndicationCallback(SLHandle* h) {
    // handle_component_indication sees each indication first, and one it reports as handled is not
    // looked at as an event.
    if (!handle_component_indication(h) && SLIndicationType(h) == DMI_INDICATE_EVENT) dmiEventIndication(h);
}

uint32_t reopen_period_ms() { return subagent_setting_ms("RWD_DMIALERTD_REOPEN_MS", 300000); }

// Only starts the connection; start_smux completes the open from the main loop. A failure is
// reported here and not returned.
void reinit() {
    if (smux_init(0) == NOTOK) {
        char line[320];
        std::snprintf(line, sizeof line, "smux_init: %s [%s]", smux_error(smux_errno), smux_info);
        diag(line);
        subagent_waits(smux_wait_reason(reopen_period_ms()));
    }
}

// Without force it acts only on a waiting trap. Force is for start_smux, which must drop the
// association when no trap has asked for it.
void reset_conn(bool force) {
    if (got_trap.load() != 1 && !force) return;
    // Marks the request as taken; left at 1, it would make the main loop close the new association
    // again on its next pass.
    if (got_trap.load() == 1) got_trap = -1;
    init_ok = false;
    smux_close(goingDown);
    reinit();
}

// Called when the socket becomes writable, possibly several times for one open: while the open is
// in progress it returns with init_ok still false, and the main loop calls it again.
void start_smux() {
    OID identity;
    {
        std::lock_guard lock(g_state);
        if (!oid_to_register) oid_to_register = g_peer->se_identity;
        // Copied so that g_state is free during the open.
        identity = *oid_to_register;
    }
    if (smux_simple_open(identity, "DMIMIBD Deamon", g_peer->se_password.c_str(),
                         static_cast<int>(g_peer->se_password.size())) != OK) {
        if (smux_errno == inProgress) return;
        const std::string line = std::string("smux_simple_open ") + smux_error(smux_errno);
        daemon_log(LOG_ERR, line.c_str());
        subagent_waits(smux_wait_reason(reopen_period_ms()));
        smux_close(goingDown);
        return;
    }
    init_ok = true;
    subagent_served("the SNMP agent (SMUX association open)");
    if (g_first_open) {
        // Cleared before the trap is sent, so the forced reset after a failure does not lead to a
        // second start-up trap and an endless cycle of resets.
        g_first_open = false;
        // Generic trap 0 is coldStart. It also tests whether the agent takes traps from this
        // identity.
        if (smux_trap(0, 0, {}) != OK) {
            daemon_log(LOG_ERR, "smux_trap failed: peer entry missing, using default OID");
            const std::string line = "Please add to /etc/netmgt/snmpd.peers the following entry - \"dmimibd\" " +
                                     std::to_string(identity.elements.empty() ? 0 : identity.elements[0]) +
                                     dotted_tail(identity);
            daemon_log(LOG_ERR, line.c_str());
            reset_conn(true);
            return;
        }
        daemon_log(LOG_INFO, "Up and Running");
    }
}

constexpr const char* kUsage =
    "usage: dmialertd [--foreground]\n"
    "The trap subagent of a UnixWare server: DMI events of the components with a MIF-to-MIB mapping\n"
    "group become SNMPv1 traps, sent through the machine's snmpd over SMUX.\n"
    "  --foreground   serve in this process instead of detaching\n"
    "  -h, --help     this text\n"
    "It needs the machine's dmispd and the entry \"dmimibd\" of /etc/netmgt/snmpd.peers; it waits for\n"
    "snmpd's pid file. Exit status: 0 started (or stopped by SIGTERM), 1 cannot start, 2 bad argument.\n";

}  // namespace

int dmialertd_main(int argc, char** argv) {
    daemon_openLog("SNMP Trap Translator");
    const std::string snmpd_pid = snmpd_pid_file();
    rwd::agents::DaemonArguments args;
    int pid_fd = -1;
    // A result of 0 or more is the exit status and ends this process here; a negative one means
    // carry on as the daemon.
    if (const int r = subagent_start(argc, argv, "dmialertd", kUsage, {}, snmpd_pid, args, pid_fd); r >= 0) {
        daemon_closeLog();
        return r;
    }
    pthread_t signals{};
    if (daemon_startSignalHandling(nullptr, nullptr, &signals) != 0) daemon_log(LOG_ERR, "COuld not install signal handler");

    if (!wait_for_snmpd(snmpd_pid, "RWD_DMIALERTD_PID_POLL_MS", "\nSNMP Daemon is not up.  Retrying. %d")) return 0;
    SLInitialize();
    sdsup_set_diagnostics([](const char* t) { diag(t); });
    SLHandle* h = SLCreateHandle(0);
    if (!h) {
        daemon_log(LOG_ERR, "SLCreateHandle failed, possible out of memory");
        return -1;
    }
    // Looked up before registration, since from then on events may arrive and the open they need
    // relies on this entry.
    g_peer = getsmuxEntrybyname("dmimibd");
    if (!g_peer) {
        std::perror("no SMUX entry for component");
        daemon_log(LOG_ERR, "no SMUX entry for component");
        return -1;
    }
    // The table first, so that the first events find their MIBs.
    if (SLDmiRegisterMgmt(h, &dmiIndicationCallback) != 0) {
        daemon_log(LOG_ERR, "Unable to register with DMI");
        return -1;
    }
    reinit();
    // The work is in the condition: each call takes on one more OID until none is left.
    while (nextOidToSupport("dmialertd")) {
    }

    const uint32_t reopen_ms = reopen_period_ms();
    while (!caught_kill.load()) {
        const int fd = smux_fd();
        if (fd < 0) {
            const uint64_t until = rwd::base::deadline_after(reopen_ms);
            // Sleeps in steps of at most 200 ms, so that a kill signal or a waiting trap cuts the
            // long retry period short.
            while (!caught_kill.load() && got_trap.load() != 1 && rwd::base::clock_now() < until)
                Sleep(std::min<uint32_t>(reopen_ms, 200));
            if (!caught_kill.load()) {
                init_ok = false;
                reinit();
            }
            continue;
        }
        // A pending non-blocking connect reports its end as writability, hence POLLOUT until the
        // association is open.
        pollfd p{fd, static_cast<short>(init_ok ? POLLIN : POLLOUT), 0};
        const int n = ::poll(&p, 1, 200);  // short rounds: a refusal is seen before the trap goes
        // An interrupted poll is no failure; n stays negative, the tests for n > 0 skip, and the
        // loop goes round again.
        if (n < 0 && errno != EINTR) {
            std::perror("failed, xselect");
            daemon_log(LOG_ERR, "xselect failed. Exiting..");
            return -1;
        }
        if (!init_ok) {
            if (n > 0) start_smux();
            // Skips the got_trap steps below, so a trap's wait is not released before the
            // association has opened.
            continue;
        }
        if (n > 0) {
            // What the agent sends a trap peer: nothing but a close (an identity it does not know).
            // Everything one read brought is taken, so that nothing waits behind a PDU already read.
            SmuxPdu event;
            while (init_ok.load()) {
                const int r = smux_wait(&event, 0);
                // With a zero timeout, inProgress means nothing more has arrived. Any other
                // failure clears init_ok, which ends this loop and sends the next pass back to
                // opening.
                if (r != OK && smux_errno == inProgress) break;
                if (r != OK || event.tag == SMUX_CLOSE) init_ok = false;
            }
        }
        // The re-open asked for is complete: open, or refused (the trap then fails and is sent again
        // under the peer's identity).
        if (got_trap.load() == -1) got_trap = 0;
        // Must stay after the step that turns -1 into 0. The other way round, the -1 set here
        // would be cleared in the same pass and the trap sent before the re-open.
        reset_conn(false);
    }
    smux_close(goingDown);
    SLDmiUnregisterMgmt(h);
    SLCleanup();
    daemon_log(LOG_INFO, "Caught kill signal, going down");
    daemon_closeLog();
    rwd::agents::release_pid_file(pid_fd, "dmialertd.pid");
    rwd::agents::daemon_main_done();
    // Stays zero unless the signal thread was started, so there may be nothing to join.
    if (signals) pthread_join(signals, nullptr);
    return 0;
}
