#pragma once
// bbinstd: takes no arguments; runs on the machine $RWD_MACHINE of the site $RWD_SITE and reads its
// MIF from $UXDMIPATH (an absolute path of the machine; relative: no MIF). It daemonises, logs
// "Up and Running \n" to the machine's log/syslog when registered, keeps its pid in run/bbinstd.pid
// (locked) and ends on SIGTERM, SIGINT, SIGQUIT or SIGPWR. Exit status: 0 after an orderly
// shutdown; the start-up's errStat (1 to 4) when it failed; 1 when another bbinstd runs; -1 when the
// start-up thread cannot be made.
int bbinstd_main(int argc, char** argv);
