// The control in deskhost's frame (the desk console's stand-in) under the test driver: two panels of
// one process sharing the tool list and the server list (a discovery in one fills the other's tree,
// a delete in one refills the other, closing one leaves the other working, the last one writes the
// list file and the user's settings), a control closed during a discovery with the blocking test
// tool (the module and the tool library stay until the probe ends), and the panel's layout at the
// frame's sizes, the splitter at a wide size, About through the Desk menu.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hosted_fixture.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"

extern char** environ;

namespace {

using namespace ud::testing;
using rwd::ui::testing::ExpectedBox;
namespace fs = std::filesystem;

// A function of a loaded module, looked up without taking a reference to it.
template <typename F>
F loaded_function(const char* module, const char* name) {
    HMODULE m = GetModuleHandle(module);
    return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// rwdreg as a process on the current machine: its standard output.
std::string rwdreg(std::vector<std::string> args) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/rwdreg";
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path out = fs::path(::testing::TempDir()) / ("rwdreg_" + std::to_string(getpid()) + ".out");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "cannot start rwdreg";
    int status = 0;
    waitpid(pid, &status, 0);
    std::string text = read_file(out.string());
    fs::remove(out);
    return text;
}

class DeskPanels : public Hosted {
protected:
    void SetUp() override {
        script_ = fs::path(::testing::TempDir()) / ("ud_desk_script_" + std::to_string(getpid()) + ".txt");
        std::ofstream(script_).flush();
        setenv("UD_TEST_TOOL_SCRIPT", script_.c_str(), 1);
        tools_ = {{"A", "UdTestScriptA"}, {"B", "UdTestScriptB"}};
        desk_count_ = 2;
        // The test tools' counters cleared; the library is not held by the test, so its unload shows.
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR "/standalone");
        HMODULE t = LoadLibrary("UdTestTools");
        ASSERT_NE(t, nullptr);
        reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(t, "UdTestReset")))();
        FreeLibrary(t);
        Hosted::SetUp();
        if (HasFatalFailure()) return;
        second_ = GetWindow(desk_->controls()[1], GW_CHILD);
        ASSERT_NE(second_, nullptr);
    }
    void TearDown() override {
        if (auto release = loaded_function<void (*)()>("UdTestTools", "UdTestRelease")) release();
        EXPECT_TRUE(pump_until([&] { return live_threads() == 0; }));
        Hosted::TearDown();
        fs::remove(script_);
    }
    void script(const std::string& text) { std::ofstream(script_) << text; }
    int live_threads() {
        auto f = loaded_function<int (*)()>("VRwdUd", "UdTesting_LiveProbeThreads");
        return f ? f() : 0;
    }
    int live_records() {
        auto f = loaded_function<int (*)()>("VRwdUd", "UdTesting_LiveProbeRecords");
        return f ? f() : 0;
    }
    int test_tool(const char* name) {
        auto f = loaded_function<int (*)()>("UdTestTools", name);
        return f ? f() : -1;
    }
    static std::string status(HWND panel) { return text_of(GetDlgItem(panel, 225)); }
    static HTREEITEM find(HWND panel, const std::vector<std::string>& path) {
        return UiDriver::find_tree_item(GetDlgItem(panel, 205), path);
    }
    static std::vector<std::string> servers(HWND panel) { return tree_servers(panel); }
    void discover(HWND panel, const std::vector<std::string>& start, const std::string& end) {
        discover_range(ui_, panel, start, end);
    }
    // The focus into control i (a click on its panel's free area), as a person picks it.
    void focus_control(size_t i) {
        HWND panel = GetWindow(desk_->controls()[i], GW_CHILD);
        ui_.click(panel, POINT{450, 20});
        pump();
        SetFocus(GetDlgItem(panel, 205));
        pump();
        ASSERT_EQ(desk_->focused(), static_cast<int>(i));
    }
    std::string list_file() { return *rwd::base::host_path_for("C:\\RWD\\UnifiedDesk\\Uddeskuser.ini"); }

    fs::path script_;
    HWND second_ = nullptr;
};

TEST_F(DeskPanels, TwoPanelsShareTheListsAndTheLastOneWritesThem) {
    script("A 127.9.9.1 2 0 /a:1\nB 127.9.9.1 2 0 /b:1\nA 127.9.9.2 4 0 /a:2\n");
    // One tool list for both: each address asked once per tool, two tool items per server.
    discover(second_, {"127", "9", "9", "1"}, "3");
    ASSERT_TRUE(pump_until([&] { return status(second_).rfind("Discovery complete.", 0) == 0; })) << status(second_);
    EXPECT_EQ(status(second_), "Discovery complete.   (Valid Servers: 2, Invalid Addresses: 1)");
    EXPECT_EQ(test_tool("UdTestCalls"), 6);
    const std::vector<std::string> both{"Windows NT Servers/127.9.9.1 (127.9.9.1)", "Unix Servers/127.9.9.2 (127.9.9.2)"};
    EXPECT_EQ(servers(second_), both);
    // The first panel's tree is filled again with the same servers; its status line is its own.
    EXPECT_EQ(servers(panel_), both);
    EXPECT_EQ(status(panel_), "");
    for (HWND panel : {panel_, second_}) {
        // The refilled tree shows its folders closed: opened as a person opens them.
        SendMessage(GetDlgItem(panel, 205), TVM_EXPAND, TVE_EXPAND,
                    reinterpret_cast<LPARAM>(find(panel, {"Network", "Windows NT Servers"})));
        ASSERT_TRUE(ui_.click_tree_item(GetDlgItem(panel, 205), find(panel, {"Network", "Windows NT Servers", "127.9.9.1 (127.9.9.1)"})));
        pump();
        EXPECT_EQ(SendMessage(GetDlgItem(panel, 206), LVM_GETITEMCOUNT, 0, 0), 2);
    }
    UiDriver::snapshot(desk_->frame(), "deskhost_two_panels");
    // Delete in the first: the second is filled again, without the deleted server.
    SendMessage(GetDlgItem(panel_, 205), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(find(panel_, {"Network", "Unix Servers"})));
    ASSERT_TRUE(ui_.click_tree_item(GetDlgItem(panel_, 205), find(panel_, {"Network", "Unix Servers", "127.9.9.2 (127.9.9.2)"})));
    pump();
    SendMessage(panel_, WM_COMMAND, 32774, 0);
    pump();
    EXPECT_EQ(servers(panel_), (std::vector<std::string>{both[0]}));
    EXPECT_EQ(servers(second_), (std::vector<std::string>{both[0]}));
    // Close control on the first; the second works on: an address added there.
    focus_control(0);
    desk_->command(deskhost::kIdCloseControl);
    pump();
    ASSERT_EQ(desk_->controls().size(), 1u);
    EXPECT_EQ(GetWindow(desk_->controls()[0], GW_CHILD), second_);
    EXPECT_FALSE(fs::exists(list_file()));
    script("A 127.9.9.7 3 0 /a:7\n");
    discover(second_, {"127", "9", "9", "7"}, "8");
    ASSERT_TRUE(pump_until([&] { return status(second_).rfind("Discovery complete.", 0) == 0; })) << status(second_);
    EXPECT_EQ(servers(second_), (std::vector<std::string>{both[0], "NetWare Servers/127.9.9.7 (127.9.9.7)"}));
    // The last control closed: the file and the user's settings written.
    desk_->command(deskhost::kIdCloseControl);
    pump();
    EXPECT_TRUE(desk_->controls().empty());
    const std::string file = read_file(list_file());
    EXPECT_NE(file.find("NServers = 2\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Address=127.9.9.7\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Tool0=A;/a:1\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Tool1=B;/b:1\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("127.9.9.2"), std::string::npos) << file;
    const std::string user = rwdreg({"query", "HKCU\\SOFTWARE\\Orvik\\UnifiedDesk\\1.0"});
    EXPECT_NE(user.find("\"ViewAllTools\" REG_DWORD"), std::string::npos) << user;
    EXPECT_NE(user.find("\"ToolListStyle\" REG_DWORD"), std::string::npos) << user;
    EXPECT_NE(user.find("\"ToolsToView\" REG_SZ: A;B;"), std::string::npos) << user;
}

TEST_F(DeskPanels, AControlClosedDuringADiscoveryKeepsTheModuleAndTheToolUntilTheProbeEnds) {
    script("A 127.9.9.1 2 block\nA 127.9.9.2 2 0\n");
    discover(second_, {"127", "9", "9", "1"}, "2");
    ASSERT_TRUE(pump_until([&] { return test_tool("UdTestBlocked") == 1; }));
    focus_control(1);
    desk_->command(deskhost::kIdCloseControl);
    pump();
    ASSERT_EQ(desk_->controls().size(), 1u);
    EXPECT_EQ(status(panel_), "");  // the results of the gone panel's discovery are not this one's
    auto can_unload = loaded_function<HRESULT (*)()>("VRwdUd", "DllCanUnloadNow");
    ASSERT_NE(can_unload, nullptr);
    EXPECT_EQ(can_unload(), S_FALSE);
    // The last control closed too: the probe still runs inside the tool library.
    desk_->command(deskhost::kIdCloseControl);
    pump();
    EXPECT_EQ(can_unload(), S_FALSE);
    CoFreeUnusedLibraries();
    EXPECT_NE(GetModuleHandle("VRwdUd"), nullptr);
    EXPECT_NE(GetModuleHandle("UdTestTools"), nullptr);
    // Released, the probe ends and frees its record; the tool library goes with the last holder,
    // and then the module unloads.
    loaded_function<void (*)()>("UdTestTools", "UdTestRelease")();
    ASSERT_TRUE(pump_until([&] { return live_threads() == 0 && live_records() == 0; }));
    EXPECT_EQ(GetModuleHandle("UdTestTools"), nullptr);
    EXPECT_EQ(can_unload(), S_OK);
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandle("VRwdUd"), nullptr);
}

// The layout with one control in deskhost's frame.
class DeskLayout : public Hosted {
protected:
    void SetUp() override {
        desk_count_ = 1;
        Hosted::SetUp();
    }
    RECT dialog_rect(int l, int t, int r, int b) {
        RECT rc{l, t, r, b};
        MapDialogRect(panel_, &rc);
        return rc;
    }
};

bool same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string shown(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

TEST_F(DeskLayout, StatusLineBusyIconTreeListAndBarAtEverySize) {
    const RECT first = dialog_rect(0, 0, 340, 220);
    const RECT tree0 = dialog_rect(7, 26, 137, 186), list0 = dialog_rect(140, 26, 333, 186);
    const int fw = first.right, fh = first.bottom;
    ShowWindow(GetDlgItem(panel_, 231), SW_SHOW);  // only its place is compared
    struct Size {
        UINT command;  // 0: the frame sized by hand (below the first size)
        int w, h;
    } sizes[] = {{deskhost::kIdSize640, 640, 480}, {deskhost::kIdSize800, 800, 600}, {deskhost::kIdSize1000, 1000, 700},
                 {0, fw - 100, fh - 60}};
    std::vector<std::string> problems;
    for (const Size& s : sizes) {
        if (s.command) {
            desk_->command(s.command);
        } else {
            RECT r{0, 0, s.w, s.h};
            AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, TRUE, WS_EX_CONTROLPARENT);
            SetWindowPos(desk_->frame(), nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
        }
        pump();
        RECT panel;
        GetClientRect(panel_, &panel);
        if (panel.right != s.w || panel.bottom != s.h) problems.push_back("panel " + shown(panel) + " at " + std::to_string(s.w));
        const int w = std::max(s.w, fw), h = std::max(s.h, fh);
        const int extraW = std::max(0, s.w - fw), extraH = std::max(0, s.h - fh);
        const struct {
            int id;
            RECT want;
        } rows[] = {
            {225, RECT{12, h - 50, 12 + w - 30, h - 10}},
            {231, RECT{10, h - 50, 42, h - 18}},
            {205, RECT{tree0.left, tree0.top, tree0.right, tree0.bottom + extraH}},
            {206, RECT{tree0.right + 5, list0.top, list0.right + extraW, list0.bottom + extraH}},
            {9005, RECT{tree0.right, tree0.top, tree0.right + 5, tree0.bottom + extraH}},
        };
        for (const auto& row : rows) {
            const RECT got = rect_in_panel(GetDlgItem(panel_, row.id));
            if (!same(got, row.want))
                problems.push_back(std::to_string(row.id) + " at " + std::to_string(s.w) + "x" + std::to_string(s.h) + ": " +
                                   shown(got) + " want " + shown(row.want));
        }
        if (s.command == deskhost::kIdSize1000) UiDriver::snapshot(desk_->frame(), "deskhost_panel_1000x700");
    }
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST_F(DeskLayout, AtAWideSizeTheSplitterStopsThirtyPixelsFromTheRightEdge) {
    desk_->command(deskhost::kIdSize1000);
    pump();
    HWND bar = GetDlgItem(panel_, 9005), tree = GetDlgItem(panel_, 205), list = GetDlgItem(panel_, 206);
    const RECT list0 = rect_in_panel(list);
    const RECT b = rect_in_panel(bar);
    POINT p{b.left + 2, (b.top + b.bottom) / 2};
    ui_.mouse(panel_, WM_MOUSEMOVE, p);
    ui_.mouse(bar, WM_LBUTTONDOWN, POINT{2, 10});
    for (int moved = 0; moved < 1000; moved += 10) {
        p.x += 10;
        ui_.mouse(panel_, WM_MOUSEMOVE, p);
        pump();
    }
    ui_.mouse(panel_, WM_LBUTTONUP, p);
    pump();
    const RECT after = rect_in_panel(bar);
    EXPECT_LT(after.left, 1000 - 30);
    EXPECT_GE(after.left, 1000 - 40);
    EXPECT_EQ(rect_in_panel(tree).right, after.left);
    EXPECT_EQ(rect_in_panel(list).left, after.left + 5);
    EXPECT_EQ(rect_in_panel(list).right, list0.right);
}

TEST_F(DeskLayout, AboutTheControlShowsDialogOne) {
    std::string title, line1, line2;
    ui_.while_modal([&](HWND dlg) {
        title = text_of(dlg);
        line1 = text_of(GetDlgItem(dlg, 101));
        line2 = text_of(GetDlgItem(dlg, 102));
        ui_.press_enter();
    });
    desk_->command(deskhost::kIdAbout);
    EXPECT_EQ(title, "About Orvik Rackwarden Stand-alone");
    EXPECT_EQ(line1, "Orvik Rackwarden Stand-alone, Version 1.6");
    EXPECT_EQ(line2, "Copyright (C) Orvik Corporation. All rights reserved.");
    EXPECT_EQ(lines_.back(), "deskhost: AboutBox = 0x00000000");
}

}  // namespace
