// RwdTngServ's class threads and probes.
#include "wv_discovery.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

#include "base/clock.h"

namespace {

constexpr unsigned kMostProbes = 150;
constexpr unsigned kResumeProbes = 130;
constexpr unsigned kBurst = 10;

// Waits up to ms on the process clock; false when the stop came first.
bool Pause(DWORD ms) {
    WvDiscoveryState& s = WvState();
    if (s.stopping) return false;
    WaitForSingleObject(s.stopEvent, ms);
    return !s.stopping;
}

// One check of the wait for room: up to 1,000 ms on the process clock, ended early by a probe's end
// that leaves room or by the stop; false when the stop came.
bool WaitForRoom() {
    WvDiscoveryState& s = WvState();
    if (s.stopping) return false;
    const HANDLE ends[] = {s.stopEvent, s.roomEvent};
    WaitForMultipleObjects(s.roomEvent ? 2 : 1, ends, FALSE, 1000);
    return !s.stopping;
}

std::string Describe(const CWvObject& o) { return o.m_name + " (" + o.m_address + ")"; }

// A probe's repository failure: its line; a lost connection is made again for the calls after it
// (this probe writes nothing more).
void Failure(const CWvObject& net, WVHANDLE conn, const std::string& what, int answer) {
    WvLog("probe " + Describe(net) + ": repository failure (" + what + ") answer " + std::to_string(answer));
    if (answer == WV_E_BROKEN && !WvState().stopping) WvState().repository.Reconnect(conn);
}

// The probes' lookups before the presence test share the repository connection with every other
// probe: at most this many run at once, so that together they stay below the cursors a connection
// may hold open (64 unless the repository is set lower) and do not meet its busy answer and the
// second's pause it costs. The others wait their turn, in no particular order.
constexpr std::ptrdiff_t kLookupsAtOnce = 32;

struct LookupTurn {
    static std::counting_semaphore<kLookupsAtOnce>& turns() {
        static std::counting_semaphore<kLookupsAtOnce> t(kLookupsAtOnce);
        return t;
    }
    LookupTurn() { turns().acquire(); }
    ~LookupTurn() { turns().release(); }
};

struct WriteLock {
    WriteLock() { EnterCriticalSection(&WvState().writeLock); }
    ~WriteLock() { LeaveCriticalSection(&WvState().writeLock); }
};

DWORD ProbeEntry(LPVOID p) { return WvProbeThread(static_cast<CWvObject*>(p)); }

DWORD ClassEntry(LPVOID p) {
    std::unique_ptr<std::string> cls(static_cast<std::string*>(p));
    const DWORD r = WvClassThread(*cls);
    WvState().classThreads--;
    return r;
}

// The link from the business view to the server object, made when missing, with its sequence 1. A
// server object this probe has just made under a new UUID has no link yet: it is not looked for.
// False with the failed call's answer in *answer (0 when a stop left the link unmade).
bool LinkToView(WVHANDLE conn, CWvObject& server, bool* made, int* answer, bool justMade = false) {
    *made = false;
    *answer = 0;
    CWvBusinessView& view = WvState().businessView;
    CWvObject probe = view;
    if (!justMade) {
        if (probe.HasLinkTo(conn, server)) return true;
        *answer = probe.m_lastResult;
        if (probe.m_lastResult != 0) return false;
    }
    if (WvState().stopping) return false;
    CWvInclusion link;
    if (link.Create(conn, view, server)) {
        *made = true;
        if (link.UpdateInteger(conn, "child_sequence_no", 1)) return true;
    }
    *answer = link.m_lastResult;
    return false;
}

}  // namespace

WvDiscoveryState& WvState() {
    static WvDiscoveryState state;
    return state;
}

void WvInitDiscovery() {
    WvDiscoveryState& s = WvState();
    // The sections live as long as the state: a start after a stop reuses them.
    static std::once_flag sections;
    std::call_once(sections, [&s] {
        InitializeCriticalSection(&s.countLock);
        InitializeCriticalSection(&s.writeLock);
        InitializeCriticalSection(&s.startLock);
    });
    s.probeCount = 0;
    s.stopping = false;
    // A start after a stop: the stop's event would end every pause of the new run at once.
    if (!s.stopEvent) s.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    else ResetEvent(s.stopEvent);
    if (!s.roomEvent) s.roomEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    else ResetEvent(s.roomEvent);
    if (const char* t = std::getenv("RWD_WV_BURST_PAUSE_MS")) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(t, &end, 10);
        if (*t && *end == '\0' && v <= 3000) s.burstPauseMs = uint32_t(v);
    }
}

DWORD WvClassThread(const std::string& className) {
    WvDiscoveryState& s = WvState();
    WVHANDLE conn = s.repository.m_connection;
    WVHANDLE cursor = 0;
    int rows = 0, q, again = 0;
    for (;;) {
        q = Wv().WvApiQuery(conn, className.c_str(), 0, nullptr, 0, &cursor, &rows, 0, nullptr);
        if (q == WV_E_LOCKED || q == WV_E_CURSORS) {
            if (!Pause(kWvBusyRetryMs)) return 10;
            continue;
        }
        // The connection was lost before the walk began: on a connection made again it loses nothing.
        if (q == WV_E_BROKEN && again++ < 3 && !s.stopping) {
            if (const WVHANDLE fresh = s.repository.Reconnect(conn)) {
                conn = fresh;
                continue;
            }
        }
        break;
    }
    if (q != 0) {
        WvLog("class " + className + ": query answered " + std::to_string(q) + "; no probes");
        return 10;
    }
    std::vector<CWvObject*> list;
    bool failed = false, lost = false;
    for (int i = 0; i < rows; ++i) {
        WVHANDLE row = 0;
        const int f = Wv().WvApiFetch(cursor, &row, nullptr);
        if (f == WV_E_NONE) break;  // fewer rows than reported: the walk ends normally
        if (f != 0 && f != WV_LAST_ROW) {
            WvLog("class " + className + ": fetch of row " + std::to_string(i) + " answered " + std::to_string(f) +
                  "; no probes");
            failed = true;
            lost = f == WV_E_BROKEN;
            break;
        }
        auto* o = new CWvObject;
        const int r = o->ReadRow(row);
        if (r != 0) {
            WvLog("class " + className + ": row " + std::to_string(i) + " skipped: " +
                  (o->m_failedAttribute ? o->m_failedAttribute : "?") + " answered " + std::to_string(r));
            delete o;
            continue;
        }
        list.push_back(o);
    }
    Wv().WvApiCloseCursor(&cursor);
    if (failed) {
        for (CWvObject* o : list) delete o;
        // The walk's rows went with a lost connection; the calls after it get a new one.
        if (lost && !s.stopping) s.repository.Reconnect(conn);
        return 10;
    }
    WvLog("class " + className + ": " + std::to_string(list.size()) + " objects");
    // From the end of the list; a pause after every 10 started, before the next.
    unsigned started = 0;
    for (size_t i = list.size(); i-- > 0;) {
        if (started > 0 && started % kBurst == 0 && !Pause(s.burstPauseMs)) {
            for (size_t k = 0; k <= i; ++k) delete list[k];
            return 0;
        }
        WvStartProbe(list[i]);
        ++started;
    }
    return 0;
}

bool WvStartProbe(CWvObject* object) {
    WvDiscoveryState& s = WvState();
    EnterCriticalSection(&s.startLock);
    if (s.probeCount > kMostProbes)
        while (s.probeCount > kResumeProbes && WaitForRoom()) {
        }
    LeaveCriticalSection(&s.startLock);
    if (s.stopping) {
        delete object;
        return false;
    }
    // The count goes up before the thread runs, so that a burst sees the probes it started.
    EnterCriticalSection(&s.countLock);
    s.probeCount++;
    LeaveCriticalSection(&s.countLock);
    HANDLE h = CreateThread(nullptr, 0, ProbeEntry, object, 0, nullptr);
    if (h) CloseHandle(h);
    else {
        EnterCriticalSection(&s.countLock);
        s.probeCount--;
        LeaveCriticalSection(&s.countLock);
        delete object;
    }
    return true;
}

DWORD WvProbeThread(CWvObject* object) {
    std::unique_ptr<CWvObject> net(object);
    WvDiscoveryState& s = WvState();
    struct Done {
        ~Done() { WvProbeEnded(); }
    } done;  // the start counted this probe
    const WVHANDLE conn = s.repository.m_connection;
    const std::string address = net->GetAddress();
    const std::string unispaceName = net->m_name + "Unispace";
    const int netType = net->GetNetType();
    if (net->m_name.empty() || net->m_name.size() > kWvFiledNameMax) {
        // Its Unispace and server objects could not carry its name: refused rather than filed nameless
        // (where the next such server would be filed into the same objects).
        WvLog("probe " + Describe(*net) + ": not filed: a name of " + std::to_string(net->m_name.size()) +
              " bytes (a server's name takes 1 to " + std::to_string(kWvFiledNameMax) + ")");
        return 0;
    }
    CWvRwdObject filed;
    bool wasFiled, viewLinked = false;
    int viewAnswer = 0;
    {
        // Filed before: only a missing view link is made (a start that ended half way). A link that is
        // there needs no write, so it is looked for before the write lock, in the same turn of the
        // lookups as the server (the probes of a restart do not queue on the lock for a read each,
        // nor open more cursors at once than the turns allow); a missing one is looked for again
        // under the lock, where it is made.
        LookupTurn turn;
        wasFiled = net->FindRwdObject(conn, &filed);
        if (wasFiled && !s.stopping) {
            CWvObject view = s.businessView;
            viewLinked = view.HasLinkTo(conn, filed);
            viewAnswer = view.m_lastResult;
        }
    }
    if (wasFiled) {
        if (s.stopping) return 0;
        if (viewLinked) {
            WvLog("probe " + Describe(*net) + ": already filed");
            return 0;
        }
        if (viewAnswer != 0) {
            Failure(*net, conn, "business-view link", viewAnswer);
            return 0;
        }
        WriteLock lock;
        bool made = false;
        int answer = 0;
        if (s.stopping) return 0;
        if (!LinkToView(conn, filed, &made, &answer))
            Failure(*net, conn, "business-view link", answer);
        else
            WvLog("probe " + Describe(*net) + ": already filed" + (made ? ", view link made" : ""));
        return 0;
    }
    if (net->m_lastResult != 0) {
        Failure(*net, conn, "FindRwdObject", net->m_lastResult);
        return 0;
    }
    WvProbeFacts facts;
    const unsigned present = netType < 0 || !s.presence ? 0 : s.presence(address.c_str(), netType, &facts);
    if (!present) {
        WvLog("probe " + Describe(*net) + ": not instrumented or unreachable (net type " + std::to_string(netType) + ")");
        return 0;
    }
    WriteLock lock;
    if (s.stopping) {
        WvLog("probe " + Describe(*net) + ": stopping; nothing written");
        return 0;
    }
    CWvObject unispace;
    bool linked = net->FindUnispace(conn, &unispace);
    if (!linked) {
        if (net->m_lastResult != 0 && net->m_lastResult != WV_E_NO_ROW) {
            Failure(*net, conn, "FindUnispace", net->m_lastResult);
            return 0;
        }
        const int r = unispace.Create(conn, "Unispace", unispaceName, unispaceName);
        if (r == WV_E_EXISTS) {
            // Shared with another network object: that one's Unispace, with its UUID.
            if (!unispace.FindByName(conn, "Unispace", unispaceName)) {
                Failure(*net, conn, "FindByName Unispace", unispace.m_lastResult);
                return 0;
            }
        } else if (r != 0) {
            Failure(*net, conn, "create Unispace", r);
            return 0;
        }
        unispace.m_className = "Unispace";
    }
    if (unispace.m_name.empty()) return 0;
    if (!linked) {
        CWvInclusion link;
        if (!link.Create(conn, *net, unispace)) {
            Failure(*net, conn, "Unispace link", link.m_lastResult);
            return 0;
        }
    }
    CWvRwdObject server;
    if (!server.Create(conn, facts.rpcType, facts.transport, facts.address, &unispace)) {
        Failure(*net, conn, "server object", server.m_lastResult);
        return 0;
    }
    bool made = false;
    int answer = 0;
    if (!LinkToView(conn, server, &made, &answer, server.m_made)) {
        Failure(*net, conn, "business-view link", answer);
        return 0;
    }
    WvLog("probe " + Describe(*net) + ": filed as " + server.m_name);
    return 0;
}

void WvProbeEnded() {
    WvDiscoveryState& s = WvState();
    EnterCriticalSection(&s.countLock);
    const unsigned left = --s.probeCount;
    LeaveCriticalSection(&s.countLock);
    if (left <= kResumeProbes && s.roomEvent) SetEvent(s.roomEvent);
}

bool WvStartClassThread(const std::string& className) {
    WvState().classThreads++;
    HANDLE h = CreateThread(nullptr, 0, ClassEntry, new std::string(className), 0, nullptr);
    if (!h) {
        WvState().classThreads--;
        return false;
    }
    CloseHandle(h);
    return true;
}
