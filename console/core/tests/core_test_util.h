// What the core's tests share: a top-level window of the calling thread, as a host makes it.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace core_test
