// The module's start when Windows Sockets cannot be started (the platform's seam): message 32821,
// the module refuses to load, and the host's creation of the control fails with exit code 3 and its
// box; the next start works again.
#include <gtest/gtest.h>

#include "base/winsock.h"
#include "hosted_fixture.h"

namespace {

using namespace ud::testing;
using rwd::ui::testing::ExpectedBox;

class NoSockets : public Hosted {
protected:
    void SetUp() override { prepare(); }
};

TEST_F(NoSockets, TheModuleDoesNotLoadAndTheHostFailsWithExitCode3) {
    ASSERT_EQ(GetModuleHandle("VRwdUd"), nullptr);  // registered and let go: the next load starts it
    rwd::base::testing::fail_next_wsastartup(WSASYSNOTREADY);
    ui_.expect_message_box(ExpectedBox{"Could not find a usable WinSock DLL", {}, MB_OK | MB_ICONSTOP, IDOK, {}});
    ui_.expect_message_box(ExpectedBox{{}, "ctlhost", MB_OK | MB_ICONSTOP, IDOK, {}});
    std::string error;
    ASSERT_EQ(ctlhost::parse_command_line({"Orvik.Rwd.Ud.Ctrl"}, &options_, &error), 0);
    host_ = std::make_unique<ctlhost::Host>();
    rwd::ui::take_service_log();
    EXPECT_FALSE(host_->open(options_, [this](const std::string& line) { lines_.push_back(line); }));
    EXPECT_EQ(host_->exit_code(), 3);
    // The activation's answer for a library whose start failed: CO_E_ERRORINDLL, in ctlhost's box.
    const rwd::ui::ServiceLog shown = rwd::ui::take_service_log();
    std::string boxes;
    for (const auto& box : shown.message_boxes) boxes += box.caption + ": " + box.text + "\n";
    EXPECT_NE(boxes.find("ctlhost: Failed to create or initialize ActiveX control : Orvik.Rwd.Ud.Ctrl.\n0x800401F9"),
              std::string::npos)
        << boxes;
    EXPECT_EQ(ui_.pending_message_boxes(), 0u);
    EXPECT_EQ(GetModuleHandle("VRwdUd"), nullptr);
    host_->pump();
    EXPECT_TRUE(host_->closed());
    host_.reset();
    // The seam held for one start only: the control comes up now.
    host_ = std::make_unique<ctlhost::Host>();
    EXPECT_TRUE(host_->open(options_, [this](const std::string& line) { lines_.push_back(line); }));
    host_->pump();
    EXPECT_NE(GetWindow(host_->control(), GW_CHILD), nullptr);
}

}  // namespace
