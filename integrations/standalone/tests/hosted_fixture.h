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
#include "deskhost.h"
#include "site/testing/temp_site.h"
#include "ud_fixture.h"
#include "ui/menu.h"
#include "ui/services.h"
#include "ui/controls/treeview.h"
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
        prepare();
        if (HasFatalFailure()) return;
        if (desk_count_ > 0) {
            std::string parse_error;
            ASSERT_EQ(deskhost::parse_command_line({"/count:" + std::to_string(desk_count_), "Orvik.Rwd.Ud.Ctrl"},
                                                   &desk_options_, &parse_error),
                      0)
                << parse_error;
            desk_ = std::make_unique<deskhost::Host>();
            ASSERT_TRUE(desk_->open(desk_options_, [this](const std::string& line) { lines_.push_back(line); }));
            desk_->pump();
            desk_->ready();
            ASSERT_EQ(desk_->controls().size(), static_cast<size_t>(desk_count_));
            panel_ = GetWindow(desk_->controls()[0], GW_CHILD);
            ASSERT_NE(panel_, nullptr);
            return;
        }
        std::string parse_error;
        ASSERT_EQ(ctlhost::parse_command_line({"Orvik.Rwd.Ud.Ctrl"}, &options_, &parse_error), 0) << parse_error;
        host_ = std::make_unique<ctlhost::Host>();
        ASSERT_TRUE(host_->open(options_, [this](const std::string& line) { lines_.push_back(line); }));
        host_->pump();
        host_->ready();
        panel_ = GetWindow(host_->control(), GW_CHILD);
        ASSERT_NE(panel_, nullptr);
    }
    // The console machine made ready for a host: the user, the machine key, the tools (the test tools
    // of tools_, or with real_tools_ the package's fixture over RWD_Dmi with its icons), the module
    // registered, the apartment.
    void prepare() {
        setenv("RWD_USER", "deskuser", 1);
        ud::testing::import_desk_settings();
        if (HasFatalFailure()) return;
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR "/standalone");
        if (real_tools_) ud::testing::import_real_tools();
        for (const auto& [key, function] : tools_) ud::testing::import_test_tool(key, function);
        if (before_open_) before_open_();
        if (tools_.empty() && !real_tools_)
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
    }
    // Runs the host's queue (ctlhost's frame or deskhost's).
    void pump() {
        if (desk_)
            desk_->pump();
        else if (host_)
            host_->pump();
    }
    HWND frame() const { return desk_ ? desk_->frame() : host_ ? host_->frame() : nullptr; }
    void TearDown() override {
        desk_.reset();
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
    // With desk_count_ set before SetUp: deskhost's frame with that many controls (panel_ the first's).
    int desk_count_ = 0;
    deskhost::Options desk_options_;
    std::unique_ptr<deskhost::Host> desk_;
    // The package's tools over RWD_Dmi (tools.reg) in place of (or beside) the test tools.
    bool real_tools_ = false;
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
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

// Server > Discover ... of `panel` (the command sent), the range dialog filled as a person does: the
// start fields emptied and typed (each moves on by itself after three digits or a "."), the end octet;
// then OK.
inline void discover_range(UiDriver& ui, HWND panel, const std::vector<std::string>& start, const std::string& end) {
    ui.while_modal([&ui, start, end](HWND dlg) {
        const int ids[5] = {215, 216, 217, 218, 214};
        for (int i = 0; i < 5; ++i) {
            SetDlgItemText(dlg, ids[i], "");
            ui.type_into(GetDlgItem(dlg, ids[i]), i < 4 ? start[i] : end);
        }
        ui.click_control(GetDlgItem(dlg, IDOK));
    });
    SendMessage(panel, WM_COMMAND, 32772, 0);
}

// The server items under the folders of a panel's tree (and under the root itself), in tree order,
// as "FOLDER/ITEM".
inline std::vector<std::string> tree_servers(HWND panel) {
    HWND tree = GetDlgItem(panel, 205);
    auto get = [&](HTREEITEM i, UINT how) { return tree_next(tree, i, how); };
    auto text = [&](HTREEITEM i) { return tree_text(tree, i); };
    std::vector<std::string> out;
    const HTREEITEM root = get(nullptr, TVGN_ROOT);
    for (HTREEITEM f = get(root, TVGN_CHILD); f; f = get(f, TVGN_NEXT))
        for (HTREEITEM s = get(f, TVGN_CHILD); s; s = get(s, TVGN_NEXT)) out.push_back(text(f) + "/" + text(s));
    return out;
}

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
