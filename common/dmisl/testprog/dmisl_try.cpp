// dmisl_try MODULE COMMAND [ARGUMENT...]: loads TU_Dmi or RWD_Dmi by name, calls one of its exports
// and prints the result on one line (texts as they are). For the library's end-to-end tests and for
// trying a node by hand.
//   present ADDRESS NET                 RWDDmi_IsRwdPresent -> the operating-system type
//   instrumented ADDRESS NAME TRANSPORT RWDDmi_IsComponentInstrumented -> 1 or 0
//   cmdline ADDRESS NAME TRANSPORT      RWDDmi_GetCommandLine -> TYPE<TAB>LINE
//   install PATH ADDRESS                RWDDmi_InstallMif -> 1 or 0
//   remove NAME ADDRESS                 RWDDmi_RemoveDmiComponent -> 1 or 0
//   discover-rwd ADDRESS NET            RWDDmi_DiscoverRWD -> TYPE<TAB>RESULT
//   discover-dmi ADDRESS NET            RWDDmi_DiscoverDmi -> TYPE<TAB>RESULT
//   ping ADDRESS TRANSPORT RPC          RWDDmi_PingRPCServer -> 1 or 0
//   symbol NAME                         whether the module exports NAME -> 1 or 0
//   host                                the program's resource handle and help path before loading,
//                                       after loading and after unloading the module
// Exit status 0; 2 for a bad command line; 3 when the module does not load (the Win32 error printed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "afx/afx.h"
#include "dmisl/dmisl.h"

namespace {

// The host program's own application object, whose help path the module must leave alone.
class CHostApp : public CWinApp {
public:
    CHostApp() : CWinApp("dmisl_try") {}
};
CHostApp theApp;

std::string host_state() {
    char handle[32];
    std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(AfxGetResourceHandle()));
    return std::string(handle) + " " + (theApp.m_pszHelpFilePath ? theApp.m_pszHelpFilePath : "(none)");
}

template <typename F>
F bind(HMODULE module, const char* name) {
    FARPROC p = GetProcAddress(module, name);
    if (!p) {
        std::fprintf(stderr, "dmisl_try: %s not exported\n", name);
        std::exit(2);
    }
    return reinterpret_cast<F>(reinterpret_cast<void*>(p));
}

const char kUsage[] =
    "usage: dmisl_try MODULE COMMAND [ARGUMENT...]\n"
    "\n"
    "Loads MODULE (TU_Dmi or RWD_Dmi, found as LoadLibrary finds modules), calls one of its exports and\n"
    "prints the result on one line.\n"
    "\n"
    "commands:\n"
    "  present ADDRESS NET            RWDDmi_IsRwdPresent: the operating-system type\n"
    "  instrumented ADDRESS NAME TRANSPORT\n"
    "                                 RWDDmi_IsComponentInstrumented: 1 or 0\n"
    "  cmdline ADDRESS NAME TRANSPORT RWDDmi_GetCommandLine: TYPE<TAB>LINE\n"
    "  install PATH ADDRESS           RWDDmi_InstallMif: 1 or 0\n"
    "  remove NAME ADDRESS            RWDDmi_RemoveDmiComponent: 1 or 0\n"
    "  discover-rwd ADDRESS NET       RWDDmi_DiscoverRWD: TYPE<TAB>RESULT\n"
    "  discover-dmi ADDRESS NET       RWDDmi_DiscoverDmi: TYPE<TAB>RESULT\n"
    "  ping ADDRESS TRANSPORT RPC     RWDDmi_PingRPCServer: 1 or 0\n"
    "  symbol NAME                    whether the module exports NAME: 1 or 0\n"
    "  host                           the program's resource handle and help path before loading, after\n"
    "                                 loading and after unloading the module\n"
    "\n"
    "Exit status: 0 done, 2 bad command line (or an export missing), 3 the module does not load.\n";

constexpr const char* kCommands[] = {"present",      "instrumented", "cmdline", "install", "remove", "discover-rwd",
                                     "discover-dmi", "ping",         "symbol",  "host"};

// A bad command line: one line naming the fault.
int usage(const std::string& why) {
    std::fprintf(stderr, "dmisl_try: %s (see 'dmisl_try --help')\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc > 1 && argv[1][0] == '-') return usage(std::string("unknown option '") + argv[1] + "'");
    if (argc < 3) return usage(argc < 2 ? "no module given" : "no command given");
    const std::string command = argv[2];
    bool known = false;
    for (const char* c : kCommands) known = known || command == c;
    if (!known) return usage("unknown command '" + command + "'");
    auto arg = [&](int i) -> const char* { return i + 3 < argc ? argv[i + 3] : ""; };
    free(const_cast<char*>(theApp.m_pszHelpFilePath));
    theApp.m_pszHelpFilePath = strdup("C:\\HOST\\HOST.HLP");
    const std::string before = host_state();
    HMODULE module = LoadLibrary(argv[1]);
    if (!module) {
        std::printf("load failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 3;
    }
    if (command == "present") {
        auto f = bind<DWORD (*)(const char*, int)>(module, "RWDDmi_IsRwdPresent");
        std::printf("%lu\n", static_cast<unsigned long>(f(arg(0), std::atoi(arg(1)))));
    } else if (command == "instrumented") {
        auto f = bind<bool (*)(CString, CString, CString)>(module, "RWDDmi_IsComponentInstrumented");
        std::printf("%d\n", f(arg(0), arg(1), arg(2)) ? 1 : 0);
    } else if (command == "cmdline") {
        auto f = bind<DWORD (*)(CString, CString, CString, CString*)>(module, "RWDDmi_GetCommandLine");
        CString line;
        const DWORD type = f(arg(0), arg(1), arg(2), &line);
        std::printf("%lu\t%s\n", static_cast<unsigned long>(type), line.GetString());
    } else if (command == "install" || command == "remove") {
        auto f = bind<bool (*)(CString, CString)>(
            module, command == "install" ? "RWDDmi_InstallMif" : "RWDDmi_RemoveDmiComponent");
        std::printf("%d\n", f(arg(0), arg(1)) ? 1 : 0);
    } else if (command == "discover-rwd" || command == "discover-dmi") {
        auto f = bind<DWORD (*)(const char*, int, char*)>(
            module, command == "discover-rwd" ? "RWDDmi_DiscoverRWD" : "RWDDmi_DiscoverDmi");
        char result[RWDDMI_DISCOVERY_BUFFER] = "";
        const DWORD type = f(arg(0), std::atoi(arg(1)), result);
        std::printf("%lu\t%s\n", static_cast<unsigned long>(type), result);
    } else if (command == "ping") {
        auto f = bind<bool (*)(const char*, const char*, const char*)>(module, "RWDDmi_PingRPCServer");
        std::printf("%d\n", f(arg(0), arg(1), arg(2)) ? 1 : 0);
    } else if (command == "symbol") {
        std::printf("%d\n", GetProcAddress(module, arg(0)) ? 1 : 0);
    } else if (command == "host") {
        const std::string loaded = host_state();
        FreeLibrary(module);
        module = nullptr;
        std::printf("%s|%s|%s\n", before.c_str(), loaded.c_str(), host_state().c_str());
    }
    if (module) FreeLibrary(module);
    return 0;
}
