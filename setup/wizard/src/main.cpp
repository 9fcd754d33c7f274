// MainTU: the update wizard. Runs in the setup folder; takes no arguments (see --help).
#include "app.h"

int main(int argc, char** argv) {
    const int args = maintu::CheckArguments(argc, argv);
    if (args == 1) return 0;
    if (args == 2) return 2;
    maintu::WizardRun run;
    return run.Run();
}
