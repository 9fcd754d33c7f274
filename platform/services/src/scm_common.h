// What the manager daemon and its client library share: where a machine's manager listens, how to
// reach it, the service keys of the registry, and the shutdown record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/types.h"
#include "site/site.h"

namespace rwd::services {

inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

std::filesystem::path scm_socket(const site::Machine& m);  // run/rwdscm.sock
std::filesystem::path scm_pid_file(const site::Machine& m);  // run/rwdscm.pid
uint16_t scm_port(const site::Site& s);                     // the site's DMI port + 1

// How long one call to a manager may take, in milliseconds: $RWD_SCM_CALL_TIMEOUT_MS (0: no limit),
// else 10000, the one call time-out of the site's clients (platform/dmi/README.md).
int scm_call_timeout_ms();
// A connected socket to `m`'s manager (local socket when `local`, else TCP, having proved the site's
// secret), or -1. Every send and receive on it gives up after `timeout_ms` (0: never).
int connect_manager(const site::Site& s, const site::Machine& m, bool local, int timeout_ms = scm_call_timeout_ms());
// A connected local socket at `path`, or -1; sends and receives give up after `timeout_ms` (0: never).
int connect_local(const std::string& path, int timeout_ms = 0);

// The machine a call names (NULL, "", "NAME" or "\\NAME"), as the manager calls see it.
struct CallTarget {
    std::shared_ptr<const site::Site> site;
    site::Machine me;
    const site::Machine* target = nullptr;  // null: unknown
    bool local = false;
};
// ERROR_SUCCESS with the target filled, or ERROR_BAD_ENVIRONMENT without a usable site.
DWORD call_target(const char* machine_name, CallTarget& out);

// Whether the process administers a remote target (check_admin of the path layer's provider):
// ERROR_SUCCESS for a local target or an administrator's session, ERROR_ACCESS_DENIED for another
// session or none, `unreachable` when the target cannot be reached.
DWORD remote_admin(const CallTarget& t, DWORD unreachable);

// Appends the request line to m's log/shutdown.log and makes it the pending request.
bool record_shutdown(const site::Machine& m, const std::string& what);
// The pending request's line, if any; clear_shutdown() removes it.
std::optional<std::string> pending_shutdown(const site::Machine& m);
void clear_shutdown(const site::Machine& m);
// Appends a line (with the wall-clock time) to log/shutdown.log.
void shutdown_log(const site::Machine& m, const std::string& line);

}  // namespace rwd::services
