// RwdTngServ's discovery: one thread per watched class walks its objects and starts a probe for each;
// a probe asks the object's address whether it carries the product's DMI instrumentation and files
// the server: a Unispace object under the network object, the server object under it, a link from
// the business view. At most 150 probes run; past that new ones wait until 130 remain.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/sync.h"
#include "wv_objects.h"

// What the presence test learnt of a server: its service-layer connection's RPC type, transport
// name and address after the probe.
struct WvProbeFacts {
    std::string rpcType;
    std::string transport;
    std::string address;
};

// The presence test: non-zero when the node answers with the product's baseboard component. The
// program sets RWDDmi_IsRwdPresentEx through a CDmiSL of the probe's own; tests set a fake.
using WvPresenceFn = unsigned (*)(const char* address, int netType, WvProbeFacts* facts);

// The discovery's shared state (one per process).
struct WvDiscoveryState {
    CRITICAL_SECTION countLock;   // the probe-count lock
    CRITICAL_SECTION writeLock;   // all repository writes of one server
    CRITICAL_SECTION startLock;   // one starter waits for room at a time
    std::atomic<unsigned> probeCount{0};
    std::atomic<unsigned> classThreads{0};
    std::atomic<bool> stopping{false};
    HANDLE stopEvent = nullptr;   // set by the stop: ends every pause and wait for room at once
    CWvRepository repository;
    CWvBusinessView businessView;
    WvPresenceFn presence = nullptr;
    uint32_t burstPauseMs = 3000;  // RWD_WV_BURST_PAUSE_MS may shorten it
    HANDLE roomEvent = nullptr;    // set by a probe's end that leaves 130 or fewer running
};

WvDiscoveryState& WvState();
// Creates the locks and the stop event, count 0, not stopping.
void WvInitDiscovery();

// The class thread (the class's text stays valid while the service runs): 0, or 10 when the query or
// a fetch failed (then no probe starts).
DWORD WvClassThread(const std::string& className);
// Takes ownership of `object`; waits for room first. False (the object deleted) when stopping.
bool WvStartProbe(CWvObject* object);
// One probe: files the server of `object` when it is instrumented; deletes the object. 0.
DWORD WvProbeThread(CWvObject* object);
// A probe's end: the count lowered (under the probe-count lock); a starter waiting for room is woken
// when 130 or fewer remain, before its next check.
void WvProbeEnded();
// Starts WvClassThread on its own thread (the text is copied); false when the thread cannot start.
bool WvStartClassThread(const std::string& className);
