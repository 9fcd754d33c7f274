// What the core's tests share: a top-level window of the calling thread, as a host makes it, the
// provider's call counts by call name, and SERVER's provider lost by a signal.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dmi/protocol.h"
#include "dmispd_helpers.h"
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

// A site (a ProviderSite) whose SERVER provider the test loses by the signal of its parameter:
// SIGTERM stops it in order, SIGKILL makes it vanish, and SIGSTOP leaves its socket open with nobody
// answering, so the client's call time-out (RWD_DMI_CALL_TIMEOUT_MS, read once per process, here 1 s)
// breaks the connection.
template <class Site>
class LossBySignal : public Site, public ::testing::WithParamInterface<int> {
protected:
    LossBySignal() {
        if (GetParam() == SIGSTOP) setenv("RWD_DMI_CALL_TIMEOUT_MS", "1000", 1);
    }
    ~LossBySignal() override { stopped_.reset(); }  // continued before the site stops its providers
    void Lose() {
        if (GetParam() != SIGSTOP) {
            ASSERT_TRUE(this->StopProvider(Site::kRemoteName, GetParam()));
            return;
        }
        stopped_ = std::make_unique<dmispd_test::StoppedDaemon>(dmispd_test::pid_of(this->Machine(Site::kRemoteName)));
        ASSERT_TRUE(stopped_->ok());
    }
    // The provider back: started again, or continued.
    void Restore() {
        if (GetParam() == SIGSTOP) stopped_.reset();
        else this->StartProvider(Site::kRemoteName);
    }
    std::unique_ptr<dmispd_test::StoppedDaemon> stopped_;
};

}  // namespace core_test
