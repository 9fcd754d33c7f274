// Shutdown requests and the process token's privileges (see services/power.h).
#include <atomic>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/handle_table.h"
#include "base/errors.h"
#include "scm_common.h"
#include "services/power.h"
#include "wire.h"

namespace rwd::services {
namespace {

// The privileges every process holds (disabled until adjusted), with their platform numbers.
constexpr DWORD kShutdown = 19, kRemoteShutdown = 24;
// Slot 0 is the local shutdown privilege, slot 1 the remote one. The flags belong to the process
// and not to a token, so a change made through one token handle shows through all others.
std::atomic<bool> g_enabled[2] = {false, false};

// A name that LookupPrivilegeValue can resolve, with its number. Being listed does not mean being
// held: held_index accepts just two of these numbers.
struct KnownPrivilege {
    const char* name;
    DWORD luid;
};
constexpr KnownPrivilege kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2}, {"SeAssignPrimaryTokenPrivilege", 3}, {"SeLockMemoryPrivilege", 4},
    {"SeIncreaseQuotaPrivilege", 5}, {"SeTcbPrivilege", 7}, {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9}, {"SeLoadDriverPrivilege", 10}, {"SeSystemtimePrivilege", 12},
    {"SeBackupPrivilege", 17}, {"SeRestorePrivilege", 18}, {"SeShutdownPrivilege", kShutdown},
    {"SeDebugPrivilege", 20}, {"SeSystemEnvironmentPrivilege", 22}, {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", kRemoteShutdown},
};

// Holds no state. The type alone matters: it lets AdjustTokenPrivileges tell a token handle from
// handles to other objects.
class TokenObject : public base::KernelObject {};

// Maps a LUID to its slot in g_enabled, or to -1 when the process does not hold that privilege: 19
// gives 0, 24 gives 1, 20 gives -1. A non-zero high part does not match.
int held_index(const LUID& l) {
    if (l.HighPart != 0) return -1;
    return l.LowPart == kShutdown ? 0 : l.LowPart == kRemoteShutdown ? 1 : -1;
}

BOOL fail(DWORD e) {
    SetLastError(e);
    return FALSE;
}

// Quotes a text for a log line: backslash, quote and line ends escaped.
std::string quoted(const char* s) {
    std::string out = "\"";
    for (const char* p = s ? s : ""; *p; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        if (*p == '\n') out += "\\n";
        else if (*p == '\r') out += "\\r";
        else out += *p;
    }
    return out + "\"";
}

}  // namespace
}  // namespace rwd::services

using namespace rwd::services;

extern "C" {

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD, PHANDLE TokenHandle) {
    if (!TokenHandle) return fail(ERROR_INVALID_PARAMETER);
    // Only the pseudo handle of the current process is accepted; a real handle is refused,
    // whichever process it stands for.
    if (ProcessHandle != RWD_CURRENT_PROCESS_PSEUDO_HANDLE) return fail(ERROR_ACCESS_DENIED);
    *TokenHandle = rwd::base::insert_handle(std::make_shared<TokenObject>());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LookupPrivilegeValue(LPCSTR, LPCSTR lpName, PLUID lpLuid) {
    if (!lpName || !lpLuid) return fail(ERROR_INVALID_PARAMETER);
    for (const KnownPrivilege& p : kPrivileges) {
        if (strcasecmp(p.name, lpName) == 0) {
            lpLuid->LowPart = p.luid;
            lpLuid->HighPart = 0;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    return fail(1313);  // ERROR_NO_SUCH_PRIVILEGE
}

BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    if (!rwd::base::lookup_handle_as<TokenObject>(TokenHandle)) return fail(ERROR_INVALID_HANDLE);
    if (!DisableAllPrivileges && !NewState) return fail(ERROR_INVALID_PARAMETER);
    // TOKEN_PRIVILEGES already has room for one entry, so one more entry makes the two reported
    // below.
    const DWORD previous_size = sizeof(TOKEN_PRIVILEGES) + sizeof(LUID_AND_ATTRIBUTES);
    if (PreviousState) {
        if (ReturnLength) *ReturnLength = previous_size;
        // Returns before any flag changes, so the caller can retry with the size just stored.
        if (BufferLength < previous_size) return fail(ERROR_INSUFFICIENT_BUFFER);
        PreviousState->PrivilegeCount = 2;
        LUID_AND_ATTRIBUTES* out = PreviousState->Privileges;
        // Both held privileges are reported, whichever the call is about to change, and they must
        // be read before the flags are written below.
        out[0] = {{kShutdown, 0}, g_enabled[0] ? SE_PRIVILEGE_ENABLED : 0u};
        out[1] = {{kRemoteShutdown, 0}, g_enabled[1] ? SE_PRIVILEGE_ENABLED : 0u};
    }
    if (DisableAllPrivileges) {
        g_enabled[0] = g_enabled[1] = false;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    bool all = true;
    for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
        const int at = held_index(NewState->Privileges[i].Luid);
        if (at < 0) {
            // A privilege that is not held does not stop the loop: the others are still applied
            // and the call returns TRUE. Only the last error, ERROR_NOT_ALL_ASSIGNED, tells the
            // caller.
            all = false;
            continue;
        }
        // An entry without the enabled bit switches the privilege off, so attributes of 0 disable
        // it.
        g_enabled[at] = (NewState->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    }
    SetLastError(all ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

BOOL InitiateSystemShutdown(LPSTR lpMachineName, LPSTR lpMessage, DWORD dwTimeout, BOOL bForceAppsClosed,
                            BOOL bRebootAfterShutdown) {
    CallTarget t;
    if (const DWORD e = call_target(lpMachineName, t)) return fail(e);
    const bool local = t.local;
    const rwd::site::Machine& me = t.me;
    if (local && me.kind != rwd::site::Kind::WinNT) return fail(ERROR_CALL_NOT_IMPLEMENTED);
    const rwd::site::Machine* target = t.target;
    if (!target || target->kind != rwd::site::Kind::WinNT) return fail(RPC_S_SERVER_UNAVAILABLE);
    if (const DWORD e = remote_admin(t, ERROR_BAD_NETPATH)) return fail(e);
    const int fd = connect_manager(*t.site, *target, local);
    // A remote machine needs a manager that answers, but a local one may go on without: its
    // request is then recorded directly further down.
    if (fd < 0 && !local) return fail(RPC_S_SERVER_UNAVAILABLE);
    // The privilege depends on the target: slot 0 for this machine, slot 1 for another. Since the
    // test follows the connection, the descriptor has to be closed on this way out.
    if (!g_enabled[local ? 0 : 1]) {
        if (fd >= 0) ::close(fd);
        return fail(ERROR_PRIVILEGE_NOT_HELD);
    }
    const std::string line = "InitiateSystemShutdown machine=" + target->name + " from=" + me.name +
                             " message=" + quoted(lpMessage) + " timeout=" + std::to_string(dwTimeout) +
                             " force=" + (bForceAppsClosed ? "1" : "0") + " reboot=" + (bRebootAfterShutdown ? "1" : "0");
    bool ok = false;
    if (fd >= 0) {
        std::string buffer;
        wire::Message reply;
        // Success takes the literal text "0" in the first field, not merely something that
        // converts to 0.
        ok = wire::send(fd, {"shutdown", line}) && wire::receive(fd, buffer, reply) && !reply.empty() &&
             wire::to_u32(reply[0]) == 0 && reply[0] == "0";
        ::close(fd);
        if (!ok) return fail(RPC_S_SERVER_UNAVAILABLE);
    } else {
        ok = record_shutdown(*target, line);
        if (!ok) return fail(ERROR_WRITE_FAULT);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ExitWindowsEx(UINT uFlags, DWORD) {
    rwd::site::Machine me;
    try {
        me = rwd::site::current_machine();
    } catch (const std::exception&) {
        return fail(ERROR_BAD_ENVIRONMENT);
    }
    if (!rwd::site::is_windows(me.kind)) return fail(ERROR_CALL_NOT_IMPLEMENTED);
    // EWX_LOGOFF is 0, so logging off means that none of these three bits is set. EWX_FORCE is
    // left out of the mask: EWX_REBOOT with EWX_FORCE gives the action EWX_REBOOT, and EWX_FORCE
    // alone still counts as a log-off.
    const UINT action = uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF);
    // Only NT asks for the privilege, and not for a log-off.
    if (me.kind == rwd::site::Kind::WinNT && action != EWX_LOGOFF && !g_enabled[0]) return fail(ERROR_PRIVILEGE_NOT_HELD);
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%X", uFlags);
    const std::string line = "ExitWindowsEx machine=" + me.name + " flags=" + flags +
                             " reboot=" + ((uFlags & EWX_REBOOT) ? "1" : "0") +
                             " force=" + ((uFlags & EWX_FORCE) ? "1" : "0");
    // A log-off goes to the log alone; the other actions are recorded as a shutdown, and failing
    // to record one fails the call.
    if (action == EWX_LOGOFF) shutdown_log(me, line);
    else if (!record_shutdown(me, line)) return fail(ERROR_WRITE_FAULT);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"
