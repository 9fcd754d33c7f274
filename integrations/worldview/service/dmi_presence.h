// The program's presence test: RWDDmi_IsRwdPresentEx of the service-layer library through a CDmiSL of
// the probe's own, whose connection facts (RPC type, transport, address) the filing records.
#pragma once

#include "dmisl/dmisl.h"
#include "wv_discovery.h"

inline unsigned WvDmiPresence(const char* address, int netType, WvProbeFacts* facts) {
    CDmiSL sl;
    const DWORD present = RWDDmi_IsRwdPresentEx(address, netType, &sl, 1);
    if (present) {
        facts->rpcType = sl.GetRpcType() ? sl.GetRpcType() : "";
        facts->transport = sl.GetTransType() ? sl.GetTransType() : "";
        facts->address = sl.GetAddress() ? sl.GetAddress() : "";
    }
    return present;
}
