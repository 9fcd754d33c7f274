// What the machine tests share: catching an engine exception's code, and running a call on a thread of
// its own under the manual clock while the test lets its 500 ms pauses pass one by one.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "base/clock.h"
#include "engine/dmi_exception.h"

namespace machine_test {

// The code of the CDmiException `f` raises, 0 when it raises none.
inline DWORD CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (CDmiException* e) {
        const DWORD code = e->GetErrorCode();
        e->Delete();
        return code;
    }
    return 0;
}

struct PausedRun {
    DWORD code = 0;   // what the call raised
    int pauses = 0;   // the 500 ms pauses it made
};

// Runs `f` on its own thread and lets `expected` pauses of 500 ms pass on the manual clock; a call
// that pauses more often fails the test (its further pauses are then let pass until it ends).
inline PausedRun RunWithPauses(rwd::base::ManualClock& clock, int expected, const std::function<void()>& f) {
    std::promise<DWORD> done;
    std::future<DWORD> result = done.get_future();
    const uint64_t start = clock.now();
    std::thread thread([&] { done.set_value(CodeOf(f)); });
    for (int i = 0; i < expected; ++i) {
        if (!clock.wait_for_blocked(1, std::chrono::seconds(60))) break;
        clock.advance(500);
    }
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the call paused more than " << expected << " times";
        while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            if (clock.wait_for_blocked(1, std::chrono::seconds(1))) clock.advance(500);
    }
    thread.join();
    PausedRun run;
    run.code = result.get();
    run.pauses = static_cast<int>((clock.now() - start) / 500);
    return run;
}

}  // namespace machine_test
