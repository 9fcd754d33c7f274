// dmimibd, the MIB subagent, as a function the program and the tests call.
#pragma once

// The program: [-v]. 0 after shutdown or when snmpd never came up; -1 on fatal start-up errors.
int dmimibd_main(int argc, char** argv);
