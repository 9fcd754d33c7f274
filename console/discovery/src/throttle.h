// The tool's discovery throttle: one machine-wide named semaphore (initial 1, maximum 50) shared by
// every process in which the tool runs. A node thread takes a slot before it probes its node and
// gives back two when it ends: one more node thread may run for each that ended, up to 50 (a release
// past the maximum releases nothing, so the count then drops by the one just taken).
#pragma once

#include <atomic>

#include "base/sync.h"

namespace txplugin {

inline constexpr const char* kDiscoveryThrottle = "Orvik_Tx_Node_Discovery_Semaphore";
inline constexpr LONG kThrottleInitial = 1;
inline constexpr LONG kThrottleMaximum = 50;

// Waits for a slot in 500 ms steps; false when `stop` came first (no slot taken).
inline bool TakeDiscoverySlot(const std::atomic<bool>& stop) {
    HANDLE s = CreateSemaphore(nullptr, kThrottleInitial, kThrottleMaximum, kDiscoveryThrottle);
    if (!s) return false;
    bool taken = false;
    while (!stop && !(taken = WaitForSingleObject(s, 500) == WAIT_OBJECT_0)) {
    }
    CloseHandle(s);
    return taken;
}

inline void GiveDiscoverySlot() {
    HANDLE s = CreateSemaphore(nullptr, kThrottleInitial, kThrottleMaximum, kDiscoveryThrottle);
    if (!s) return;
    ReleaseSemaphore(s, 2, nullptr);
    CloseHandle(s);
}

}  // namespace txplugin
