/*
 * Turns the process into the trap subagent, with dmialertd_main's result as exit status.
 */
#include "dmialertd.h"

int main(int argc, char** argv) { return dmialertd_main(argc, argv); }
