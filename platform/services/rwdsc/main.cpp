// rwdsc: the operator's tool over the service control manager of a machine.
//
//   rwdsc [-m MACHINE] query NAME            one line: name, state, type, pid-less status fields
//   rwdsc [-m MACHINE] config NAME           one line per setting
//   rwdsc [-m MACHINE] dependents NAME       one line per dependent service
//   rwdsc [-m MACHINE] create NAME PATH [--display TEXT] [--start auto|demand|disabled]
//                                           [--type own|driver] [--depend A,B]
//   rwdsc [-m MACHINE] start NAME [ARG ...]
//   rwdsc [-m MACHINE] stop|pause|continue|delete NAME
//
// Errors: "rwdsc: CALL: message (error N)" on standard error; exit 1 when a call is refused, 2 for a
// bad command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/message.h"
#include "services/winsvc.h"
#include "site/site.h"

namespace {

// Turns one command line into calls on a machine's service control manager and prints the result.
// main checks the whole command line first, so a malformed one ends in usage with 2 before a
// manager is contacted. It then opens the manager, and for every command but create the named
// service too, and branches on the command word. A refused call goes to refused, which reads the
// thread's last error, so it has to run before another API call, closing a handle included.
// Handles are closed on the way out, the service's before the manager's.
const char* kUsage =
    "usage: rwdsc [-m MACHINE] COMMAND NAME [ARGUMENTS]\n"
    "\n"
    "Asks the service control manager (rwdscm) of the current machine, or of MACHINE, about the\n"
    "service NAME, or has it act on it.\n"
    "\n"
    "commands:\n"
    "  query NAME                     the service's status on one line (state, type, exit codes)\n"
    "  config NAME                    the service's settings, one a line\n"
    "  dependents NAME                the services that depend on it, one status line each\n"
    "  create NAME PATH [--display TEXT] [--start auto|demand|disabled] [--type own|driver] [--depend A,B]\n"
    "                                 install a service whose program is PATH\n"
    "  start NAME [ARG ...]           start the service, with ARGs for it\n"
    "  stop NAME                      stop it\n"
    "  pause NAME                     pause it\n"
    "  continue NAME                  let a paused service go on\n"
    "  delete NAME                    remove it (once stopped)\n"
    "\n"
    "Exit status: 0 done, 1 the manager refused (\"rwdsc: CALL: message (error N)\" on standard error),\n"
    "2 bad command line.\n";

// Returns the exit status for a bad command line, so that callers can write "return usage(...)" in
// one step.
int usage(const std::string& why) {
    std::fprintf(stderr, "rwdsc: %s (see 'rwdsc --help')\n", why.c_str());
    return 2;
}

// Reports the last error of the call just made and returns exit status 1. The hint is appended
// after the error number as it stands, so it brings its own leading "; ".
int refused(const char* call, const std::string& hint = {}) {
    // Read before anything else here, since FormatMessage and the output may change the last
    // error.
    const DWORD e = GetLastError();
    char text[512] = {};
    // IGNORE_INSERTS leaves %1-style placeholders as they are, because no arguments are passed to
    // fill them.
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, text,
                            sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) text[--n] = 0;
    // n is 0 when the system has no text for the code or when trimming left nothing; both print
    // "unknown error" with the number.
    std::fprintf(stderr, "rwdsc: %s: %s (error %u)%s\n", call, n ? text : "unknown error", e, hint.c_str());
    return 1;
}

// What a manager that cannot be reached (1722) most likely means, from the site: the machine is not
// on it, it is of a kind without a service manager, or its manager is not running.
std::string unreachable_hint(const std::string& machine) {
    // The hint is only an extra, so a site that cannot be read gives an empty one and the refusal
    // is still reported.
    try {
        const auto site = rwd::site::current_site();
        rwd::site::Machine m;
        if (machine.empty()) m = rwd::site::current_machine();
        else if (const rwd::site::Machine* found = site->find(machine)) m = *found;
        else return "; the site has no machine " + machine;
        // Stays null for a kind not listed here, which leads to the question whether the manager
        // is running.
        const char* kind = m.kind == rwd::site::Kind::Win9x     ? "a Windows 9x"
                           : m.kind == rwd::site::Kind::NetWare  ? "a NetWare"
                           : m.kind == rwd::site::Kind::UnixWare ? "a UnixWare"
                                                                 : nullptr;
        if (kind) return "; " + m.name + " is " + kind + " machine, which has no service manager";
        return "; is the service manager of " + m.name + " running? start it with 'rwdscm --machine " + m.name + "'";
    } catch (const std::exception&) {
        return {};
    }
}

// The table is indexed by the SERVICE_* state value, so its order must follow those constants: 1
// is STOPPED, 4 is RUNNING, 7 is PAUSED. Zero and values above 7 give "?".
const char* state_name(DWORD s) {
    static const char* names[] = {"?",       "STOPPED",          "START_PENDING", "STOP_PENDING",
                                  "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    return s <= 7 ? names[s] : "?";
}

void print_status(const char* name, const SERVICE_STATUS& s) {
    std::printf("%s state=%s type=0x%X accepted=0x%X exit=%u specific=%u checkpoint=%u waithint=%u\n", name,
                state_name(s.dwCurrentState), s.dwServiceType, s.dwControlsAccepted, s.dwWin32ExitCode,
                s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string machine;
    // Help is recognised only as the first argument; after "-m MACHINE", "--help" is refused below
    // as an unknown option.
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help" || args[0] == "help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Removing the pair leaves the command at args[0] and the name at args[1], whether or not a
    // machine was given.
    if (args.size() >= 2 && args[0] == "-m") {
        machine = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() == 1 && args[0] == "-m") return usage("-m needs a machine name");
    if (!args.empty() && !args[0].empty() && args[0][0] == '-') return usage("unknown option '" + args[0] + "'");
    // "rwdsc -m NT2" has nothing left at this point and reports "no command"; "rwdsc query"
    // reports "no service name".
    if (args.size() < 2) return usage(args.empty() ? "no command" : "no service name");
    const std::string cmd = args[0], name = args[1];
    static const char* known[] = {"query", "config", "dependents", "create", "start",
                                  "stop",  "pause",  "continue",   "delete"};
    bool ok = false;
    for (const char* k : known) ok = ok || cmd == k;
    if (!ok) return usage("unknown command '" + cmd + "'");

    // The options of create, checked before anything is called.
    std::string path, display;
    DWORD start = SERVICE_DEMAND_START, type = SERVICE_WIN32_OWN_PROCESS;
    std::string deps;
    if (cmd == "create") {
        if (args.size() < 3) return usage("create needs NAME PATH");
        path = args[2];
        // Options come in pairs after "create NAME PATH", hence the start at 3 and the step of 2.
        // The word after an option is taken as its value even if it begins with "--".
        for (size_t i = 3; i < args.size(); i += 2) {
            if (i + 1 >= args.size()) return usage("option " + args[i] + " needs a value");
            const std::string& o = args[i];
            const std::string& v = args[i + 1];
            if (o == "--display") display = v;
            else if (o == "--start") {
                if (v == "auto") start = SERVICE_AUTO_START;
                else if (v == "demand") start = SERVICE_DEMAND_START;
                else if (v == "disabled") start = SERVICE_DISABLED;
                else return usage("unknown start type '" + v + "'");
            } else if (o == "--type") {
                if (v == "own") type = SERVICE_WIN32_OWN_PROCESS;
                else if (v == "driver") type = SERVICE_KERNEL_DRIVER;
                else return usage("unknown service type '" + v + "'");
            } else if (o == "--depend") {
                // Splits at commas and skips empty items. The bound is <= so that a trailing comma
                // still reaches the final pass: for "A," at becomes 2, the item is empty and the
                // loop ends. A repeated --depend adds to the list, while the other options keep
                // their last value.
                for (size_t at = 0; at <= v.size();) {
                    const size_t comma = v.find(',', at);
                    const std::string item = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                    if (!item.empty()) deps += item + '\0';
                    if (comma == std::string::npos) break;
                    at = comma + 1;
                }
            } else {
                return usage("unknown option '" + o + "'");
            }
        }
        // The second NUL that ends the list: "A,B" has become A NUL B NUL, and this closes it.
        // Without --depend the list is just this NUL, which reads as empty.
        deps += '\0';
    } else if (cmd != "start" && args.size() > 2) {
        return usage("too many arguments");
    }

    SC_HANDLE scm = OpenSCManager(machine.empty() ? nullptr : machine.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) {
        const bool unreachable = GetLastError() == RPC_S_SERVER_UNAVAILABLE;
        return refused(machine.empty() ? "OpenSCManager" : ("OpenSCManager of " + machine).c_str(),
                       unreachable ? unreachable_hint(machine) : std::string());
    }
    int rc = 0;
    if (cmd == "create") {
        SC_HANDLE h = CreateService(scm, name.c_str(), display.empty() ? nullptr : display.c_str(), SERVICE_ALL_ACCESS,
                                    type, start, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, deps.c_str(),
                                    nullptr, nullptr);
        if (!h) rc = refused("CreateService");
        else CloseServiceHandle(h);
        CloseServiceHandle(scm);
        return rc;
    }
    SC_HANDLE h = OpenService(scm, name.c_str(), SERVICE_ALL_ACCESS);
    if (!h) {
        // Reported before the manager handle is closed, as CloseServiceHandle sets the last error
        // too.
        rc = refused("OpenService");
        CloseServiceHandle(scm);
        return rc;
    }
    SERVICE_STATUS st{};
    if (cmd == "query") {
        if (QueryServiceStatus(h, &st)) print_status(name.c_str(), st);
        else rc = refused("QueryServiceStatus");
    } else if (cmd == "config") {
        DWORD need = 0;
        // Called without a buffer only to learn the size; its failure is expected and not
        // reported.
        QueryServiceConfig(h, nullptr, 0, &need);
        std::vector<char> buf(need ? need : 1);
        // The strings are laid out in the same buffer after the record, so buf has to outlive
        // every use of c.
        auto* c = reinterpret_cast<QUERY_SERVICE_CONFIG*>(buf.data());
        if (!QueryServiceConfig(h, c, need, &need)) {
            rc = refused("QueryServiceConfig");
        } else {
            std::printf("type=0x%X\nstart=%u\nerror_control=%u\nimage_path=%s\ngroup=%s\n", c->dwServiceType,
                        c->dwStartType, c->dwErrorControl, c->lpBinaryPathName, c->lpLoadOrderGroup);
            std::string list;
            // Steps over each name and its NUL until it meets the empty string that ends the list,
            // joining with commas: A NUL B NUL NUL prints as "A,B".
            for (const char* p = c->lpDependencies; p && *p; p += std::strlen(p) + 1) list += (list.empty() ? "" : ",") + std::string(p);
            std::printf("dependencies=%s\naccount=%s\ndisplay_name=%s\n", list.c_str(), c->lpServiceStartName,
                        c->lpDisplayName);
        }
    } else if (cmd == "dependents") {
        DWORD need = 0, count = 0;
        // Asks for the size first, as config does. If the list grows before the second call, that
        // call is refused and not retried.
        EnumDependentServices(h, SERVICE_STATE_ALL, nullptr, 0, &need, &count);
        std::vector<char> buf(need ? need : 1);
        auto* list = reinterpret_cast<ENUM_SERVICE_STATUS*>(buf.data());
        if (!EnumDependentServices(h, SERVICE_STATE_ALL, list, need, &need, &count)) rc = refused("EnumDependentServices");
        else
            for (DWORD i = 0; i < count; ++i) print_status(list[i].lpServiceName, list[i].ServiceStatus);
    } else if (cmd == "start") {
        // Holds pointers into args, which must not change until StartService returns.
        std::vector<const char*> sargs;
        for (size_t i = 2; i < args.size(); ++i) sargs.push_back(args[i].c_str());
        if (!StartService(h, static_cast<DWORD>(sargs.size()), sargs.data())) rc = refused("StartService");
    } else if (cmd == "delete") {
        if (!DeleteService(h)) rc = refused("DeleteService");
    } else {
        // The command was checked against the known list and the others were handled above, so
        // what is left here is stop, pause or continue.
        const DWORD control = cmd == "stop" ? SERVICE_CONTROL_STOP : cmd == "pause" ? SERVICE_CONTROL_PAUSE : SERVICE_CONTROL_CONTINUE;
        // Prints the status this call filled in; nothing here waits for a pending state to finish.
        if (!ControlService(h, control, &st)) rc = refused("ControlService");
        else print_status(name.c_str(), st);
    }
    CloseServiceHandle(h);
    CloseServiceHandle(scm);
    return rc;
}
