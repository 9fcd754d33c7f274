// What the core's tests share: a top-level window of the calling thread, as a host makes it, and the
// provider's call counts by call name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dmi/protocol.h"
#include "ui/window.h"

namespace core_test {

// A new top-level window of the calling thread (not yet active).
inline HWND make_top_level_window() {
    static bool registered = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = "CoreTestHost";
        return RegisterClass(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowEx(0, "CoreTestHost", "host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr, nullptr, nullptr,
                          nullptr);
}

// The call counts of a provider (one per management call kind, as the provider's CallCounts switch
// gives them) by call name, kinds without calls left out.
using Counts = std::map<std::string, uint32_t>;
inline Counts counts_by_name(const std::vector<uint32_t>& n) {
    Counts out;
    for (size_t i = 0; i < n.size(); ++i) {
        const auto op = static_cast<rwd::dmi::protocol::Op>(rwd::dmi::protocol::kFirstManagementOp + i);
        if (n[i]) out[std::string(rwd::dmi::protocol::op_name(op))] = n[i];
    }
    return out;
}

}  // namespace core_test
