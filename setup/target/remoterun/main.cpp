// RemoteRunSvc: the remote-run service's program. It reads no options of its own but -h/--help;
// the manager passes none (the start arguments come through its connection).
#include <cstdio>
#include <cstring>

#include "remote_launch.h"

int main(int argc, char** argv) {
    if (argc > 1) {
        if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
            std::printf(
                "Usage: RemoteRunSvc\n"
                "The remote-run service \"Orvik Remote Launch\": started by a machine's service manager with\n"
                "two start arguments (the path of TargetSetup.exe beside this program and its option words), it\n"
                "starts that installer in its folder and runs until it is stopped. Not for a prompt.\n");
            return 0;
        }
        std::fprintf(stderr, "RemoteRunSvc: unknown argument '%s' (the service takes none; see --help)\n", argv[1]);
        return 2;
    }
    std::printf("Executing as a Service\n");
    std::fflush(stdout);
    CRemoteLaunchService service;
    return service.Run() ? 0 : 1;
}
