/*
 * Runs the daemon through bbinstd_main, whose return value becomes the exit status.
 */
#include "bbinst_main.h"

int main(int argc, char** argv) { return bbinstd_main(argc, argv); }
