// What the two subagents share beyond the mapping: their settings, diagnostics, the wait for snmpd,
// the mapping group of a component and the handling of install and removal indications.
#pragma once

#include <cstdint>
#include <string>

#include "agents/daemon.h"
#include "sl.h"
#include "smux/smux.h"

// A period in ms from the environment variable `name` (a documented override), else `fallback`.
uint32_t subagent_setting_ms(const char* name, uint32_t fallback);
// Diagnostics: standard error (the null device once the program is a daemon) and the system log.
void subagent_diag(const char* text);
// snmpd's pid file: $RWD_SNMPD_PID_FILE, by default the machine's /tmp/snmpd.pid (under its root).
// Call before daemon_init changes the working folder.
std::string snmpd_pid_file();
// Waits until the pid file exists: 20 more tries, `poll_setting` ms apart (default 5000); false when
// it never came (or a terminating signal came first). `retry_format` (one %d: the try) goes to
// standard error before each pause when given.
bool wait_for_snmpd(const std::string& pid_file, const char* poll_setting, const char* retry_format);
// The waits of a running subagent, told once each: `subagent_waits` logs "waiting for WHAT" (system
// log and standard error) unless WHAT is the wait it told last; `subagent_served` logs "served by BY"
// when a wait was told since the last one it logged (and nothing when none was).
void subagent_waits(const std::string& what);
void subagent_served(const std::string& by);
// What a subagent waits for when its association cannot be opened: the agent, why (smux_info), and
// when it tries again (`retry_ms`).
std::string smux_wait_reason(uint32_t retry_ms);
// The id of the component's group of the mapping class, 0 when it has none (`t` is a scratch handle).
uint32_t mapping_group(SLHandle* t, uint32_t componentId);
// Install (the component joins the MIB of its name, when that MIB is known) and removal indications,
// with their diagnostics; other indications are left alone (false).
bool handle_component_indication(SLHandle* h);
// smux_wait for one PDU of the agent for at most `ms`, in short rounds that end at once on a
// terminating signal (NOTOK with inProgress then, as for the end of the wait).
int subagent_wait_pdu(SmuxPdu* event, uint32_t ms);

// The start of a subagent, before and at its detaching: its command line (`usage` for --help;
// `flags` its own), then the reasons it cannot start said on standard error while its starter still
// waits (another copy runs on the machine, no provider, no peer entry "dmimibd"), then the detaching
// (or, with --foreground, not). When snmpd's pid file `snmpd_pid` is not there yet the starter says
// on standard error that the daemon waits for it. -1 when the daemon goes on (the pid file is locked, its descriptor
// in `pid_fd`), else the starter's exit status.
int subagent_start(int argc, char** argv, const char* program, const char* usage,
                   std::initializer_list<std::string_view> flags, const std::string& snmpd_pid,
                   rwd::agents::DaemonArguments& args, int& pid_fd);
