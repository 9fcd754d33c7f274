// The periods of the baseboard instrumentation daemon. The defaults are the daemon's own; each has an
// environment override for end-to-end runs (read once, at first use; a positive decimal number, other
// values are ignored), and in-process tests may change them through bbinst_timing_mut() before they
// start the threads that read them.
//
//   RWD_BBINSTD_EVENT_PASS_MS   5000   pause between two passes of the event thread
//   RWD_BBINSTD_TICK_MS         1000   tick of the persistent-data timer and the registration watch
//   RWD_BBINSTD_STORE_TICKS      300   ticks after the last change before the store
//   RWD_BBINSTD_STOP_POLL_MS     100   how often CIThread::Stop re-checks the thread's state
//   RWD_BBINSTD_TABLE_GAP_MS      50   pause between two group tables while storing or restoring
//   RWD_BBINSTD_CI_TIMEOUT_MS   5000   longest wait of the provider for one call into the daemon
//   RWD_BBINSTD_WATCHDOG_MS    60000   period of the watchdog thread's refreshes
//   RWD_BBINSTD_WATCHDOG_STOP_MS 1000  pause of the watchdog thread after its stop command
#pragma once

#include <cstdint>

struct BbinstTiming {
    uint32_t event_pass_ms = 5000;
    uint32_t tick_ms = 1000;
    uint32_t store_ticks = 300;
    uint32_t stop_poll_ms = 100;
    uint32_t table_gap_ms = 50;
    uint32_t ci_timeout_ms = 5000;
    uint32_t watchdog_ms = 60000;
    uint32_t watchdog_stop_ms = 1000;
};

const BbinstTiming& bbinst_timing();
BbinstTiming& bbinst_timing_mut();
