/*
 * Holds the daemon's one timing record, whose defaults the first caller of either accessor
 * overrides from the environment; both accessors return the same object.
 */
#include "bbinst_timing.h"

#include <cstdlib>
#include <cstring>

namespace {

void take(const char* name, uint32_t& field) {
    const char* text = std::getenv(name);
    if (!text || !*text) return;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    // The text must be used up to its end, so "250ms" keeps the default, as do 0 and numbers above
    // 2147483647.
    if (*end == '\0' && v > 0 && v <= 0x7fffffffUL && text[0] != '-') field = static_cast<uint32_t>(v);
}

BbinstTiming& instance() {
    // The initialiser runs once, so later changes to the environment have no effect.
    static BbinstTiming t = [] {
        BbinstTiming t;
        take("RWD_BBINSTD_EVENT_PASS_MS", t.event_pass_ms);
        take("RWD_BBINSTD_TICK_MS", t.tick_ms);
        take("RWD_BBINSTD_STORE_TICKS", t.store_ticks);
        take("RWD_BBINSTD_STOP_POLL_MS", t.stop_poll_ms);
        take("RWD_BBINSTD_TABLE_GAP_MS", t.table_gap_ms);
        take("RWD_BBINSTD_CI_TIMEOUT_MS", t.ci_timeout_ms);
        take("RWD_BBINSTD_WATCHDOG_MS", t.watchdog_ms);
        take("RWD_BBINSTD_WATCHDOG_STOP_MS", t.watchdog_stop_ms);
        return t;
    }();
    return t;
}

}  // namespace

const BbinstTiming& bbinst_timing() { return instance(); }
BbinstTiming& bbinst_timing_mut() { return instance(); }
