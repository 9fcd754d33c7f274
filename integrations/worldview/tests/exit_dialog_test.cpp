// Dialog 130 "RWD Exit" of the interactive run, in process: discovery runs against a real wvrepod,
// the dialog is shown as `RwdTngServ console` shows it, and a person ends the run with its Exit
// button, Enter or Esc: discovery stops (its log line), the dialog goes and the run's loop gets its
// quit.
#include <gtest/gtest.h>
#include <signal.h>

#include "dmispd_helpers.h"
#include "registry_values.h"
#include "tngserv.h"
#include "ui/testing/ui_driver.h"
#include "worldview/testing.h"

namespace {

using namespace dmispd_test;
namespace wvt = rwd::worldview::testing;

constexpr const char* kClassesKey = "SYSTEM\\CurrentControlSet\\Services\\RwdTngServ\\Parameters\\Tng-Classes";

unsigned NotPresent(const char*, int, WvProbeFacts*) { return 0; }

class ExitDialog : public ::testing::Test {
protected:
    ExitDialog() : site_({{"NT1", Kind::WinNT}}) {}
    void SetUp() override {
        site_.use_machine("NT1");
        ASSERT_EQ(wvt::start_repo("NT1"), "");
        int answer = -1;
        const std::string why = wvt::repo_op("NT1", "seed", R"(class NT_Server -
class Inclusion - parent_uuid:uuid child_uuid:uuid parent_class:text child_class:text child_sequence_no:int
class BusinessView -
class Unispace -
class Orvik_Rackwarden - RPC_type:text Network_type:text
object @a NT_Server name=DOWN address=127.0.0.250
)", &answer);
        ASSERT_EQ(answer, 0) << why;
        set_text(kWvRepositoryKey, "SQLServer", "NT1");
        set_text(kClassesKey, "servers", "NT_Server");
        WvOpenLog(false);
        WvState().presence = NotPresent;
    }
    void TearDown() override { signal_and_wait(wvt::repo_pid(site_.machine("NT1")), SIGTERM); }
    std::string log() const { return slurp(site_.machine("NT1").log() / "RwdTngServ.log"); }
    TempSite site_;
};

TEST_F(ExitDialog, ExitEnterAndEscEndTheRun) {
    enum class How { ExitButton, Enter, Esc };
    int runs = 0;
    for (How how : {How::ExitButton, How::Enter, How::Esc}) {
        SCOPED_TRACE(int(how));
        rwd::ui::testing::UiDriver ui;
        ASSERT_TRUE(WvDiscoveryStart()) << log();
        ++runs;
        // The class thread and the one object's probe have ended: nothing waits on the driven clock.
        ASSERT_TRUE(eventually([&] { return log().find("probe DOWN (127.0.0.250): not instrumented") != std::string::npos &&
                                            WvState().probeCount == 0 && WvState().classThreads == 0; }))
            << log();
        CWvExitDlg dlg;
        ASSERT_TRUE(dlg.Create(CWvExitDlg::IDD));
        dlg.ShowWindow(SW_SHOW);
        ui.route_dialog_keys(dlg.m_hWnd);
        ui.pump();
        const HWND box = dlg.m_hWnd;
        char text[64] = {};
        GetWindowText(box, text, sizeof text);
        EXPECT_STREQ(text, "RWD Exit");
        const HWND exit = GetDlgItem(box, IDOK);
        ASSERT_NE(exit, nullptr);
        GetWindowText(exit, text, sizeof text);
        EXPECT_STREQ(text, "Exit");
        EXPECT_TRUE(IsWindowVisible(exit) && IsWindowEnabled(exit));
        if (how == How::ExitButton) { EXPECT_FALSE(rwd::ui::testing::UiDriver::snapshot(box, "rwd_exit_dialog").empty()); }

        switch (how) {
        case How::ExitButton: ASSERT_TRUE(ui.click_control(exit)); break;
        case How::Enter: ASSERT_TRUE(ui.press_enter()); break;
        case How::Esc: ASSERT_TRUE(ui.press_escape()); break;
        }
        ui.pump();
        EXPECT_FALSE(IsWindow(box));
        MSG quit{};
        EXPECT_TRUE(PeekMessage(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        int stops = 0;
        const std::string l = log();
        for (size_t p = l.find("stopped: repository NT1"); p != std::string::npos; p = l.find("stopped: repository NT1", p + 1))
            ++stops;
        EXPECT_EQ(stops, runs) << l;
        // The run's end stops nothing twice: the stop is idempotent.
        WvDiscoveryStop();
        EXPECT_EQ(log(), l);
    }
}

}  // namespace
