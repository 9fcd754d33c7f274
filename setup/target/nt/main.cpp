// TargetSetup (NT): installs or removes one half of the product on the machine it runs on.
//   TargetSetup [words ...]    the options are found anywhere in the command line (see target_setup.h)
//   TargetSetup -h | --help    the usage (only when that is the whole argument text)
//   TargetSetup /recover       the restart's check after a run that died (no window, no log)
//   no option (or an unknown one): a line on standard error and the end, with no window
#include <cstdio>
#include <cstring>

#include "steps.h"
#include "target_setup.h"

CTargetSetupApp theApp;

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf(
            "Usage: TargetSetup [/install:ci] [/install:mi] | /uninstall:ci | /uninstall:mi | /uninstall:dmi\n"
            "Installs or removes a half of Orvik Rackwarden on this machine from the payload folder it is\n"
            "started in (its current folder), showing its progress and writing RwdInstall.log there.\n"
            "The options are found anywhere in the command line. Exit status: 0 done (or no option), 1 stopped,\n"
            "2 an unknown option.\n");
        return 0;
    }
    if (std::strstr(GetCommandLine(), "/recover")) {
        // The restart's check after a run that died: the note and the halt scripts, nothing else.
        RunRecord dead;
        if (RecordOfADeadRun(dead)) RecoverRun(dead, dead.log);
        return 0;
    }
    if (FindTargetJob(GetCommandLine()) == TargetJob::None) {
        // Nothing to do: said and ended, not an empty window that waits for someone to close it.
        for (int i = 1; i < argc; ++i)
            if (argv[i][0] == '/' || argv[i][0] == '-') {
                std::fprintf(stderr, "TargetSetup: unknown option '%s' (--help for the usage)\n", argv[i]);
                return 2;
            }
        std::fprintf(stderr, "TargetSetup: no option, so nothing was installed or removed (--help for the usage)\n");
        return 0;
    }
    return AfxWinMainArgs(argc, argv);
}
