// What the setup tests that drive a machine's service manager share: a service's state as its
// manager reports it, and a wait on the manager's answers.
#pragma once

#include "base/win32.h"
#include "services/winsvc.h"

namespace setup_test {

// The current state of `service` on `machine` (nullptr: this machine); 0 when it cannot be asked.
inline DWORD service_state(const char* machine, const char* service) {
    SC_HANDLE scm = OpenSCManager(machine, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE h = scm ? OpenService(scm, service, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS st{};
    if (h) QueryServiceStatus(h, &st);
    if (h) CloseServiceHandle(h);
    if (scm) CloseServiceHandle(scm);
    return st.dwCurrentState;
}

// Waits (up to a minute, polling every 20 ms on an event that never comes) for a condition.
template <class P>
bool eventually(P p) {
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    bool ok = false;
    for (int i = 0; i < 3000 && !(ok = p()); ++i) WaitForSingleObject(never, 20);
    CloseHandle(never);
    return ok;
}

}  // namespace setup_test
