// TargetSetup for UnixWare (copied into the UnixWare payload as TargetSetup): the agent-side install
// of an update, started as root by the init script S99rwdtu in its payload folder.
#include "install.h"

int main(int argc, char** argv) { return rwd::target_uw::TargetSetupMain(argc, argv); }
