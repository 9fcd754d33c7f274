/*
 * Passes the command line to dmimibd_main and exits with its result.
 */
#include "dmimibd.h"

int main(int argc, char** argv) { return dmimibd_main(argc, argv); }
