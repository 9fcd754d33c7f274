// For the tests: a machine's wvrepod started detached, its pid (to stop it), and the operator's
// protocol calls (seed, fault switches) over a connection of their own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "site/site.h"

namespace rwd::worldview::testing {

// The pid of the machine's wvrepod (from run/wvrepod.pid), 0 when none.
pid_t repo_pid(const rwd::site::Machine& machine);
// Starts the machine's wvrepod with --test-switches from the stage; "" or what it said on failure.
std::string start_repo(const std::string& machine);
// A seed text ("seed") or a fault switch ("fault") on the current machine's repository `machine`;
// *answer the daemon's answer; the reply's text (a seed's reason, a switch's output).
std::string repo_op(const std::string& machine, const std::string& what, const std::string& text, int* answer);

}  // namespace rwd::worldview::testing
