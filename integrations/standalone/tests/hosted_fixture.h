// The control hosted in process by ctlhost's frame under the window system's test driver, on a
// site with the console machine: the module registered, the fixture's machine key imported, the test
// tool (or the tools a test names) registered.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "afx/afx.h"
#include "base/module.h"
#include "com/activation.h"
#include "com/olectl.h"
#include "ctlhost.h"
#include "site/testing/temp_site.h"
#include "ud_fixture.h"
#include "ui/menu.h"
#include "ui/services.h"
#include "ui/testing/ui_driver.h"

namespace ud::testing {

using rwd::ui::testing::UiDriver;


inline std::string text_of(HWND w) {
    char buf[256] = {};
    GetWindowText(w, buf, sizeof buf);
    return buf;
}

class Hosted : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("RWD_USER", "deskuser", 1);
        ud::testing::import_desk_settings();
        if (HasFatalFailure()) return;
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR "/standalone");
        for (const auto& [key, function] : tools_) ud::testing::import_test_tool(key, function);
        if (before_open_) before_open_();
        if (tools_.empty())
            ui_.expect_message_box(rwd::ui::testing::ExpectedBox{
                "Could not find registry key\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\UnifiedDesk\\1.0\\Tools.\n"
                "No tool has been registered.\n(Installation may not have been complete.)",
                {}, {}, IDOK, {}});
        ASSERT_TRUE(AfxOleInit());
        HMODULE m = LoadLibrary("VRwdUd");
        ASSERT_NE(m, nullptr) << rwd::base::module_load_detail();
        auto reg = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(m, "DllRegisterServer")));
        ASSERT_EQ(reg(), S_OK);
        FreeLibrary(m);
        std::string parse_error;
        ASSERT_EQ(ctlhost::parse_command_line({"Orvik.Rwd.Ud.Ctrl"}, &options_, &parse_error), 0) << parse_error;
        host_ = std::make_unique<ctlhost::Host>();
        ASSERT_TRUE(host_->open(options_, [this](const std::string& line) { lines_.push_back(line); }));
        host_->pump();
        host_->ready();
        panel_ = GetWindow(host_->control(), GW_CHILD);
        ASSERT_NE(panel_, nullptr);
    }
    void TearDown() override {
        host_.reset();
        CoFreeUnusedLibraries();
        AfxOleTerm();
        EXPECT_EQ(ui_.pending_message_boxes(), 0u);
    }
    void key(UINT vk, bool shift = false) {
        if (shift) ui_.key_down(VK_SHIFT);
        ui_.key_down(vk);
        host_->pump();
        ui_.key_up(vk);
        host_->pump();
        if (shift) ui_.key_up(VK_SHIFT);
        host_->pump();
    }
    // A click on the panel's free area, right of the menu buttons: the control becomes UI-active.
    void activate() {
        ui_.click(panel_, POINT{450, 20});
        host_->pump();
    }
    RECT rect_in_panel(HWND w) {
        RECT r;
        GetWindowRect(w, &r);
        MapWindowPoints(nullptr, panel_, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver ui_;
    ctlhost::Options options_;
    std::unique_ptr<ctlhost::Host> host_;
    std::vector<std::string> lines_;
    HWND panel_ = nullptr;
    // The tools registered before the host opens (key, function of UdTestTools).
    std::vector<std::pair<std::string, std::string>> tools_ = {{"Test", "UdTestWin32"}};
    // Runs after the tools are registered, before the host opens.
    std::function<void()> before_open_;

    // Pumps until `done` holds, within a generous real-time deadline (probes run on real time).
    bool pump_until(const std::function<bool()>& done, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            host_->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// Whether each item is enabled (and, for the View menu, checked) when the button's menu shows: read
// from the menu window inside its loop, then the menu is closed.
struct ItemState {
    bool enabled, checked;
    bool operator==(const ItemState&) const = default;
};
inline std::vector<ItemState> menu_states(UiDriver& ui, ctlhost::Host& host, HWND button, const std::vector<UINT>& ids) {
    std::vector<ItemState> states;
    ui.while_modal([&](HWND menuWindow) {
        HMENU menu = reinterpret_cast<HMENU>(SendMessage(menuWindow, MN_GETHMENU, 0, 0));
        for (UINT id : ids) {
            const UINT st = GetMenuState(menu, id, MF_BYCOMMAND);
            states.push_back({(st & (MF_GRAYED | MF_DISABLED)) == 0, (st & MF_CHECKED) != 0});
        }
        ui.press_escape();
    });
    SetFocus(button);
    host.pump();
    ui.press(VK_SPACE);
    host.pump();
    return states;
}

}  // namespace ud::testing
