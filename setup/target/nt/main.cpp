// TargetSetup (NT): installs or removes one half of the product on the machine it runs on.
//   TargetSetup [words ...]    the options are found anywhere in the command line (see target_setup.h)
//   TargetSetup -h | --help    the usage (only when that is the whole argument text)
//   TargetSetup /recover       the restart's check after a run that died (no window, no log)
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
            "The options are found anywhere in the command line. Exit status: 0 done (or no option), 1 stopped.\n");
        return 0;
    }
    if (std::strstr(GetCommandLine(), "/recover")) {
        // The restart's check after a run that died: the note and the halt scripts, nothing else.
        RunRecord dead;
        if (RecordOfADeadRun(dead)) RecoverRun(dead, dead.log);
        return 0;
    }
    return AfxWinMainArgs(argc, argv);
}
