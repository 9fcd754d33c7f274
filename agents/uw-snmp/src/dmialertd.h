// dmialertd, the trap subagent, as a function the program and the tests call.
#pragma once

// The program (no arguments). 0 after shutdown or when snmpd never came up; -1 on fatal start-up errors.
int dmialertd_main(int argc, char** argv);
