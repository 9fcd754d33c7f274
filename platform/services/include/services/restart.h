// A machine's restart, carried out when an operator or a test asks for it (`rwdsite reboot NAME`):
// the manager stops every service (dependents first) and ends the processes it started; the pending
// renames are applied in order (NT: Session Manager\PendingFileRenameOperations; 9x: [Rename] of
// <windir>\WININIT.INI, which is then renamed WININIT.BAK); the RunOnce values of HKLM are run one by
// one through CreateProcess on the machine (each value deleted before its command runs), and the
// auto-start services are started in dependency order. On a UnixWare machine the boot runs every
// regular file /etc/dinit.d/S* of the machine in name order as "sh FILE start" (the host's sh, the
// machine's "/" as current folder, output appended to log/boot.log), one note per script
// ("/etc/dinit.d/S99rwdtu ended, exit 0"); scripts name the machine's files relative to its "/".
// The pending shutdown request is cleared.
// Every step writes a line to the machine's log/shutdown.log.
#pragma once

#include <string>
#include <vector>

#include "site/site.h"

namespace rwd::services {

struct RestartResult {
    bool ok = true;
    std::vector<std::string> notes;  // what was done, one line each (also in log/shutdown.log)
};

// Runs in the calling process, which is moved to `machine` ($RWD_MACHINE) for the restart's calls and
// moved back afterwards.
RestartResult restart_machine(const site::Machine& machine);

// The pending shutdown request of `machine` (its log line), or "" when none.
std::string pending_shutdown_request(const site::Machine& machine);

}  // namespace rwd::services
