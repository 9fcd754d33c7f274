// The control hosted in process by ctlhost's frame under the window system's test driver: the panel
// as the control's child covering it, the menu buttons at their rectangles, the tree's root and
// folders, the busy icon hidden, the natural size; Tab and Shift+Tab cycling the panel's stops; Esc
// and Enter leaving the panel shown; Space on a menu button opening its menu; the About box.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "base/files.h"
#include "base/module.h"
#include "base/path_layer.h"
#include "com/activation.h"
#include "com/olectl.h"
#include "ctlhost.h"
#include "registry/admin.h"
#include "registry/regedit4.h"
#include "site/testing/temp_site.h"
#include "hosted_fixture.h"
#include "ud_fixture.h"
#include "ui/commdlg.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"
#include "ui/menu.h"
#include "ui/services.h"
#include "ui/testing/ui_driver.h"

namespace {

using namespace ud::testing;

TEST_F(Hosted, ThePanelCoversTheControlWithItsButtonsTreeListAndStatusLine) {
    RECT control, panel;
    GetClientRect(host_->control(), &control);
    GetWindowRect(panel_, &panel);
    EXPECT_EQ(panel.right - panel.left, control.right);
    EXPECT_EQ(panel.bottom - panel.top, control.bottom);
    EXPECT_TRUE(GetWindowLong(panel_, GWL_STYLE) & WS_CHILD);
    // The natural size is the panel template's (340 x 220 dialog units).
    RECT natural{0, 0, 340, 220};
    MapDialogRect(panel_, &natural);
    EXPECT_EQ(host_->natural_width(), natural.right);
    EXPECT_EQ(host_->natural_height(), natural.bottom);

    struct Button {
        int id;
        const char* title;
        RECT rect;
    } buttons[] = {{9001, "Server", {10, 10, 90, 33}},
                   {9002, "View", {90, 10, 170, 33}},
                   {9003, "Tools", {170, 10, 250, 33}},
                   {9004, "Help", {250, 10, 330, 33}}};
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.title);
        HWND w = GetDlgItem(panel_, b.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(text_of(w), b.title);
        RECT r = rect_in_panel(w);
        EXPECT_EQ(r.left, b.rect.left);
        EXPECT_EQ(r.top, b.rect.top);
        EXPECT_EQ(r.right, b.rect.right);
        EXPECT_EQ(r.bottom, b.rect.bottom);
    }
    HWND tree = GetDlgItem(panel_, 205);
    ASSERT_NE(tree, nullptr);
    for (const char* folder :
         {"Windows NT Servers", "NetWare Servers", "Unix Servers", "Servers of Unknown Types"})
        EXPECT_NE(UiDriver::find_tree_item(tree, {"Network", folder}), nullptr) << folder;
    EXPECT_NE(GetDlgItem(panel_, 206), nullptr);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(panel_, 231)));
    // The status line sits 50 pixels above the panel's bottom, at x 12 while no discovery runs.
    RECT status = rect_in_panel(GetDlgItem(panel_, 225));
    EXPECT_EQ(status.left, 12);
    EXPECT_EQ(status.top, (panel.bottom - panel.top) - 50);
    EXPECT_EQ(status.bottom - status.top, 40);
    UiDriver::snapshot(host_->frame(), "standalone_panel");
}

TEST_F(Hosted, TabAndShiftTabCycleThePanelsStopsAndNeverLeaveIt) {
    HWND tree = GetDlgItem(panel_, 205);
    HWND list = GetDlgItem(panel_, 206);
    activate();
    SetFocus(tree);
    host_->pump();
    std::vector<HWND> forward;
    for (int i = 0; i < 7; ++i) {
        key(VK_TAB);
        forward.push_back(GetFocus());
        EXPECT_NE(GetFocus(), host_->refresh_button());
        EXPECT_NE(GetFocus(), host_->properties_button());
        EXPECT_NE(GetFocus(), host_->close_button());
        EXPECT_TRUE(IsChild(panel_, GetFocus())) << i;
    }
    // Six stops (four buttons, tree, list): the seventh Tab is back at the first one's successor.
    EXPECT_EQ(forward[5], tree);
    EXPECT_EQ(forward[6], forward[0]);
    EXPECT_NE(std::find(forward.begin(), forward.end(), list), forward.end());
    SetFocus(tree);
    host_->pump();
    key(VK_TAB, true);
    EXPECT_EQ(GetFocus(), forward[4]);
}

TEST_F(Hosted, EscAndEnterInTheTreeOrTheListLeaveThePanelShown) {
    for (int id : {205, 206}) {
        activate();
        SetFocus(GetDlgItem(panel_, id));
        host_->pump();
        key(VK_ESCAPE);
        EXPECT_TRUE(IsWindowVisible(panel_)) << id;
        EXPECT_EQ(GetFocus(), GetDlgItem(panel_, id));
        key(VK_RETURN);
        EXPECT_TRUE(IsWindowVisible(panel_)) << id;
        EXPECT_EQ(GetFocus(), GetDlgItem(panel_, id));
    }
}

TEST_F(Hosted, SpaceOnTheServerButtonOpensItsMenu) {
    HWND server = GetDlgItem(panel_, 9001);
    activate();
    SetFocus(server);
    host_->pump();
    bool shown = false;
    ui_.while_modal([&](HWND menu) {
        shown = true;
        UiDriver::snapshot(host_->frame(), "standalone_server_menu", {menu});
        ui_.press_escape();
    });
    key(VK_SPACE);
    EXPECT_TRUE(shown);
}

TEST_F(Hosted, AboutBoxShowsDialogOneWithStringsFiveThreeAndFour) {
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(host_->control_unknown()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    std::string title, line1, line2;
    ui_.while_modal([&](HWND dlg) {
        title = text_of(dlg);
        line1 = text_of(GetDlgItem(dlg, 101));
        line2 = text_of(GetDlgItem(dlg, 102));
        UiDriver::snapshot(dlg, "standalone_about");
        ui_.press_enter();
    });
    DISPPARAMS none{};
    EXPECT_EQ(dispatch->Invoke(DISPID_ABOUTBOX, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
    dispatch->Release();
    EXPECT_EQ(title, "About Orvik Rackwarden Stand-alone");
    EXPECT_EQ(line1, "Orvik Rackwarden Stand-alone, Version 1.6");
    EXPECT_EQ(line2, "Copyright (C) Orvik Corporation. All rights reserved.");
}

}  // namespace

namespace {

class HostedWithoutTools : public Hosted {
protected:
    void SetUp() override {
        tools_.clear();
        Hosted::SetUp();
    }
};

TEST_F(Hosted, TheMenusItemsAsTheyShow) {
    activate();
    const std::vector<UINT> server = {32772, 32773, 32794, 32774, 32789};
    // A tool is registered, no discovery runs, no server is listed or selected.
    EXPECT_EQ(menu_states(ui_, *host_, GetDlgItem(panel_, 9001), server),
              (std::vector<ItemState>{{true, false}, {true, false}, {false, false}, {false, false}, {false, false}}));
    EXPECT_EQ(menu_states(ui_, *host_, GetDlgItem(panel_, 9002), {32792, 32793}),
              (std::vector<ItemState>{{true, true}, {true, false}}));
    // No tool item is selected; the RMX console is not installed.
    EXPECT_EQ(menu_states(ui_, *host_, GetDlgItem(panel_, 9003), {32778, 32783}),
              (std::vector<ItemState>{{false, false}, {false, false}}));
}

TEST_F(HostedWithoutTools, NoToolsKeepDiscoverAndAddGrey) {
    activate();
    EXPECT_EQ(menu_states(ui_, *host_, GetDlgItem(panel_, 9001), {32772, 32773, 32794}),
              (std::vector<ItemState>{{false, false}, {false, false}, {true, false}}));
    // Only root and folders.
    EXPECT_EQ(SendMessage(GetDlgItem(panel_, 205), TVM_GETCOUNT, 0, 0), 5);
}

TEST_F(Hosted, FolderAndRootSelectionsCountTheirServers) {
    HWND tree = GetDlgItem(panel_, 205);
    struct Case {
        std::vector<std::string> path;
        const char* status;
    } cases[] = {
        {{"Network", "Windows NT Servers"}, "There are 0 Windows NT servers."},
        {{"Network", "NetWare Servers"}, "There are 0 NetWare servers."},
        {{"Network", "Unix Servers"}, "There are 0 Unix servers."},
        {{"Network", "Servers of Unknown Types"}, "There are 0 servers of unknown OS type."},
        {{"Network"}, "There are 0 servers in total."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ASSERT_TRUE(ui_.click_tree_item(tree, UiDriver::find_tree_item(tree, c.path)));
        host_->pump();
        EXPECT_EQ(text_of(GetDlgItem(panel_, 225)), c.status);
    }
}

// A command picked from a menu is posted and dispatched by the host's own loop (the host program's
// module state): its handler still finds the module's dialog (View > Options, dialog 211).
TEST_F(Hosted, AMenuCommandFromTheHostsLoopOpensTheModulesDialog) {
    activate();
    std::string title;
    ui_.while_modal([&](HWND menu) { ui_.choose_menu(menu, {"&Options ..."}); });
    ui_.while_modal([&](HWND dlg) {
        title = text_of(dlg);
        ui_.press_escape();
    });
    ui_.click_control(GetDlgItem(panel_, 9002));
    host_->pump();
    EXPECT_EQ(title, "Orvik Rackwarden - View Options");
}

TEST_F(Hosted, TheHelpMenusCommandsGoToTheModule) {
    activate();
    // Help > Contents: the help file's contents; Help > About: dialog 1.
    ui_.take_service_log();
    ui_.while_modal([&](HWND menu) { ui_.choose_menu(menu, {"&Contents"}); });
    ui_.click_control(GetDlgItem(panel_, 9004));
    host_->pump();
    const auto log = ui_.take_service_log();
    ASSERT_EQ(log.help.size(), 1u);
    EXPECT_EQ(log.help[0].command, static_cast<UINT>(HELP_FINDER));
    std::string about;
    ui_.while_modal([&](HWND menu) { ui_.choose_menu(menu, {"&About ..."}); });
    ui_.while_modal([&](HWND dlg) {
        about = text_of(dlg);
        ui_.press_enter();
    });
    ui_.click_control(GetDlgItem(panel_, 9004));
    host_->pump();
    EXPECT_EQ(about, "About Orvik Rackwarden Stand-alone");
}

}  // namespace

namespace {

// A list file of two servers known to the test tool, read when the first panel is made.
class HostedWithList : public Hosted {
protected:
    void SetUp() override {
        CreateDirectory("C:\\RWD", nullptr);
        CreateDirectory("C:\\RWD\\UnifiedDesk", nullptr);
        auto folder = rwd::base::host_path_for("C:\\RWD\\UnifiedDesk");
        ASSERT_TRUE(folder);
        std::ofstream(*folder / "Uddeskuser.ini", std::ios::binary)
            << "[General]\r\nNServers = 3\r\n[Server0]\r\nName = NTSRV2\r\nType=2\r\nAddress=127.0.0.12\r\n"
               "AddressType=0\r\nNTools=1\r\nTool0=Test;/a:2\r\n[Server1]\r\nName = NTSRV1\r\nType=2\r\n"
               "Address=127.0.0.11\r\nAddressType=0\r\nNTools=1\r\nTool0=Test;/a:1\r\n[Server2]\r\nName = UW\r\n"
               "Type=4\r\nAddress=127.0.0.13\r\nAddressType=0\r\nNTools=1\r\nTool0=Test;/a:3\r\n";
        // The launch target: the recorder as "x" in the console's system folder.
        record_dir_ = std::filesystem::path(::testing::TempDir()) / ("ud_hosted_" + std::to_string(getpid()));
        std::filesystem::remove_all(record_dir_);
        std::filesystem::create_directories(record_dir_);
        setenv("UD_LAUNCH_RECORD_DIR", record_dir_.c_str(), 1);
        auto system = rwd::base::host_path_for("C:\\WINNT\\system32");
        ASSERT_TRUE(system);
        std::filesystem::copy_file(UD_LAUNCH_RECORDER, *system / "x",
                                   std::filesystem::copy_options::overwrite_existing);
        Hosted::SetUp();
    }
    std::filesystem::path record_dir_;
};

TEST_F(HostedWithList, TheListsServersUnderTheirFoldersSortedTheirToolsAndTheLaunch) {
    HWND tree = GetDlgItem(panel_, 205);
    HTREEITEM nt = UiDriver::find_tree_item(tree, {"Network", "Windows NT Servers"});
    ASSERT_NE(nt, nullptr);
    HTREEITEM first = tree_next(tree, nt, TVGN_CHILD);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tree_text(tree, first), "NTSRV1 (127.0.0.11)");  // sorted, though second in the file
    EXPECT_NE(UiDriver::find_tree_item(tree, {"Network", "Unix Servers", "UW (127.0.0.13)"}), nullptr);

    HTREEITEM ntsrv1 = UiDriver::find_tree_item(tree, {"Network", "Windows NT Servers", "NTSRV1 (127.0.0.11)"});
    ASSERT_TRUE(ui_.toggle_tree_item(tree, nt));  // the folder opened as a person opens it
    host_->pump();
    ASSERT_TRUE(ui_.click_tree_item(tree, ntsrv1));
    host_->pump();
    HWND list = GetDlgItem(panel_, 206);
    ASSERT_EQ(SendMessage(list, LVM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(UiDriver::find_list_item(list, "Tool Test"), 0);
    UiDriver::snapshot(host_->frame(), "standalone_list_servers");
    // A double-click on the tool launches it for the server.
    ASSERT_TRUE(ui_.double_click_list_item(list, 0));
    host_->pump();
    std::string record;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (record.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : std::filesystem::directory_iterator(record_dir_))
            if (e.path().extension() == ".txt") record = ud::testing::read_file(e.path().string());
        if (record.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(record.find("arg x\narg 127.0.0.11\n"), std::string::npos) << record;

    // Delete removes the server; on a folder it beeps twice; Delete All asks first.
    ui_.take_service_log();
    SendMessage(panel_, WM_COMMAND, 32774, 0);
    host_->pump();
    EXPECT_EQ(UiDriver::find_tree_item(tree, {"Network", "Windows NT Servers", "NTSRV1 (127.0.0.11)"}), nullptr);
    EXPECT_EQ(text_of(GetDlgItem(panel_, 225)), "There are 2 servers in total.");
    ASSERT_TRUE(ui_.click_tree_item(tree, nt));
    host_->pump();
    SendMessage(panel_, WM_COMMAND, 32774, 0);
    EXPECT_EQ(ui_.take_service_log().tones, (std::vector<std::pair<DWORD, DWORD>>{{512, 40}, {400, 80}}));
    ui_.expect_message_box(
        rwd::ui::testing::ExpectedBox{"Do you want to delete all servers from the tree?", {}, {}, IDYES, {}});
    SendMessage(panel_, WM_COMMAND, 32789, 0);
    host_->pump();
    EXPECT_EQ(SendMessage(tree, TVM_GETCOUNT, 0, 0), 5);
    // Closing the host: the last panel writes the (now empty) list file.
    host_.reset();
    EXPECT_EQ(ud::testing::read_file(rwd::base::host_path_for("C:\\RWD\\UnifiedDesk\\Uddeskuser.ini")->string()), "");
}

TEST_F(HostedWithList, ClosingTheHostWritesTheListBack) {
    host_.reset();
    const std::string file = ud::testing::read_file(rwd::base::host_path_for("C:\\RWD\\UnifiedDesk\\Uddeskuser.ini")->string());
    EXPECT_EQ(file.rfind("[General]\r\nNServers = 3\r\n[Server0]\r\nName = NTSRV2\r\n", 0), 0u) << file;
    EXPECT_NE(file.find("Tool0=Test;/a:3\r\n"), std::string::npos) << file;
}

}  // namespace

namespace {

using namespace ud::testing;

// The splitter: a drag moves the bar only while it stays more than 30 pixels from the panel's edges;
// on release the tree widens and the list narrows by the sum of the moves applied.
TEST_F(Hosted, TheSplitterDragStopsThirtyPixelsFromTheEdgesAndAppliesItsSumOnRelease) {
    HWND bar = GetDlgItem(panel_, 9005);
    ASSERT_NE(bar, nullptr);
    HWND tree = GetDlgItem(panel_, 205), list = GetDlgItem(panel_, 206);
    const RECT tree0 = rect_in_panel(tree), list0 = rect_in_panel(list), bar0 = rect_in_panel(bar);
    EXPECT_EQ(bar0.left, tree0.right);
    EXPECT_EQ(bar0.right - bar0.left, 5);
    EXPECT_EQ(bar0.bottom - bar0.top, tree0.bottom - tree0.top);
    EXPECT_EQ(list0.left, tree0.right + 5);
    auto drag = [&](int dx, int step) {
        const RECT b = rect_in_panel(bar);
        POINT p{b.left + 2, (b.top + b.bottom) / 2};
        ui_.mouse(panel_, WM_MOUSEMOVE, p);
        ui_.mouse(bar, WM_LBUTTONDOWN, POINT{2, 10});
        for (int moved = 0; moved != dx; moved += step) {
            p.x += step;
            ui_.mouse(panel_, WM_MOUSEMOVE, p);
            host_->pump();
        }
        // Before the release the panes are as they were.
        const RECT during = rect_in_panel(tree);
        ui_.mouse(panel_, WM_LBUTTONUP, p);
        host_->pump();
        return during;
    };
    const RECT during = drag(80, 20);
    EXPECT_EQ(during.right, tree0.right);
    EXPECT_EQ(rect_in_panel(bar).left, bar0.left + 80);
    EXPECT_EQ(rect_in_panel(tree).right, tree0.right + 80);
    EXPECT_EQ(rect_in_panel(list).left, list0.left + 80);
    EXPECT_EQ(rect_in_panel(list).right, list0.right);
    UiDriver::snapshot(host_->frame(), "standalone_splitter");
    // Toward the left edge in steps of 10: the bar stops more than 30 pixels from it.
    drag(-500, -10);
    const RECT b = rect_in_panel(bar);
    EXPECT_GT(b.left, 30);
    EXPECT_LE(b.left, 40);
    EXPECT_EQ(rect_in_panel(tree).right, b.left);
    EXPECT_EQ(rect_in_panel(list).left, b.left + 5);
}

}  // namespace

namespace {

using namespace ud::testing;

using rwd::ui::testing::ExpectedBox;

// Launch RMX: the console is installed when its key exists; its path is the machine key's RMXPath,
// else the console key's Path. The recorder stands in for the console's program.
class HostedRmx : public Hosted {
protected:
    void SetUp() override {
        record_dir_ = std::filesystem::path(::testing::TempDir()) / ("ud_rmx_" + std::to_string(getpid()));
        std::filesystem::remove_all(record_dir_);
        std::filesystem::create_directories(record_dir_);
        setenv("UD_LAUNCH_RECORD_DIR", record_dir_.c_str(), 1);
        before_open_ = [this] {
            CreateDirectory("C:\\RMX Console", nullptr);
            auto host = rwd::base::host_path_for("C:\\RMX Console\\rmx.exe");
            ASSERT_TRUE(host);
            std::filesystem::copy_file(UD_LAUNCH_RECORDER, *host, std::filesystem::copy_options::overwrite_existing);
            std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\OobConsole]\n";
            if (!path_.empty()) text += "\"Path\"=\"" + path_ + "\"\n";
            if (!rmx_path_.empty())
                text += "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\UnifiedDesk\\1.0]\n\"RMXPath\"=\"" + rmx_path_ + "\"\n";
            std::string error;
            ASSERT_EQ(rwd::registry::import_regedit4(nullptr, text, &error), ERROR_SUCCESS) << error;
        };
        Hosted::SetUp();
    }
    // The recorder's record, waited for within a generous deadline; empty when none came.
    std::string record(int seconds) {
        std::string r;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (r.empty() && std::chrono::steady_clock::now() < deadline) {
            for (const auto& e : std::filesystem::directory_iterator(record_dir_))
                if (e.path().extension() == ".txt") r = ud::testing::read_file(e.path().string());
            if (r.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return r;
    }
    std::filesystem::path record_dir_;
    std::string path_, rmx_path_;
};

class HostedRmxPath : public HostedRmx {
    void SetUp() override {
        path_ = "C:\\\\RMX Console\\\\rmx.exe";
        HostedRmx::SetUp();
    }
};
class HostedRmxOwnPath : public HostedRmx {
    void SetUp() override {
        path_ = "C:\\\\nosuch\\\\rmx.exe";
        rmx_path_ = "C:\\\\RMX Console\\\\rmx.exe";
        HostedRmx::SetUp();
    }
};
class HostedRmxMissingProgram : public HostedRmx {
    void SetUp() override {
        path_ = "C:\\\\nosuch\\\\rmx.exe";
        HostedRmx::SetUp();
    }
};

TEST_F(HostedRmxPath, ThePathWithBlanksStarts) {
    activate();
    EXPECT_EQ(menu_states(ui_, *host_, GetDlgItem(panel_, 9003), {32783}), (std::vector<ItemState>{{true, false}}));
    SendMessage(panel_, WM_COMMAND, 32783, 0);
    const std::string r = record(30);
    // One argument (the recorder escapes the backslashes).
    EXPECT_NE(r.find("arg C:\\x5CRMX Console\\x5Crmx.exe\n"), std::string::npos) << r;
}

TEST_F(HostedRmxOwnPath, TheMachineKeysRmxPathComesFirst) {
    SendMessage(panel_, WM_COMMAND, 32783, 0);
    const std::string r = record(30);
    // One argument (the recorder escapes the backslashes).
    EXPECT_NE(r.find("arg C:\\x5CRMX Console\\x5Crmx.exe\n"), std::string::npos) << r;
}

TEST_F(HostedRmx, WithoutAPathTheUserIsAskedAndNoEndsIt) {
    ui_.expect_message_box(ExpectedBox{"Could not find RMX executable file.\nDo you want to try to find this file yourself?",
                                       {}, {}, IDNO, {}});
    SendMessage(panel_, WM_COMMAND, 32783, 0);
    host_->pump();
    EXPECT_TRUE(std::filesystem::is_empty(record_dir_));
}

TEST_F(HostedRmxMissingProgram, AMissingProgramSaysWhatFailed) {
    ui_.expect_message_box(ExpectedBox{{}, {}, {}, IDOK, {}});
    ui_.take_service_log();
    SendMessage(panel_, WM_COMMAND, 32783, 0);
    const auto log = ui_.take_service_log();
    ASSERT_EQ(log.message_boxes.size(), 1u);
    EXPECT_EQ(log.message_boxes[0].text.rfind("Failed to launch RMX\nC:\\nosuch\\rmx.exe\n", 0), 0u)
        << log.message_boxes[0].text;
}

// The machine key's RMXPath, empty when it is not there.
std::string rmx_path_value() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\UnifiedDesk\\1.0", 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    char buf[MAX_PATH] = {};
    DWORD size = sizeof buf, type = 0;
    const bool ok = RegQueryValueEx(key, "RMXPath", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok && type == REG_SZ ? std::string(buf) : std::string();
}

// The open-file dialog as a person uses it, one step per idle moment of its loop: the folder typed
// and entered, then the program double-clicked. The proposed name and the caption are read first.
void pick_in_open_dialog(UiDriver& ui, const std::string& folder, const std::string& file, std::string* proposed,
                         std::string* caption) {
    ui.while_modal([&ui, folder, proposed, caption](HWND dlg) {
        HWND edit = GetDlgItem(dlg, edt1);
        *proposed = text_of(edit);
        *caption = text_of(dlg);
        SetWindowText(edit, "");
        ui.type_into(edit, folder);
        ui.press_enter();
    });
    ui.while_modal([&ui, file](HWND dlg) {
        HWND list = GetDlgItem(dlg, lst1);
        const auto i = SendMessage(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(file.c_str()));
        RECT r{};
        if (i < 0 || SendMessage(list, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)) == LB_ERR) {
            ADD_FAILURE() << file << " is not listed";
            ui.press_escape();
            return;
        }
        ui.double_click(list, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    });
}

// Yes: the user picks the program in the open-file dialog; it is kept as RMXPath and started.
TEST_F(HostedRmx, YesLetsTheUserPickTheProgramWhichIsKeptAndStarted) {
    ui_.expect_message_box(ExpectedBox{"Could not find RMX executable file.\nDo you want to try to find this file yourself?",
                                       {}, {}, IDYES, {}});
    std::string proposed, caption;
    pick_in_open_dialog(ui_, "C:\\RMX Console", "rmx.exe", &proposed, &caption);
    SendMessage(panel_, WM_COMMAND, 32783, 0);
    const std::string r = record(30);
    EXPECT_EQ(proposed, "OobConsole.exe");
    EXPECT_EQ(caption, "Open");
    EXPECT_NE(r.find("arg C:\\x5CRMX Console\\x5Crmx.exe\n"), std::string::npos) << r;
    EXPECT_EQ(rmx_path_value(), "C:\\RMX Console\\rmx.exe");
}

TEST_F(HostedRmx, CancelInTheOpenFileDialogEndsIt) {
    ui_.expect_message_box(ExpectedBox{{}, {}, {}, IDYES, {}});
    ui_.while_modal([&](HWND) { ui_.press_escape(); });
    SendMessage(panel_, WM_COMMAND, 32783, 0);
    host_->pump();
    EXPECT_TRUE(std::filesystem::is_empty(record_dir_));
    EXPECT_EQ(rmx_path_value(), "");
}

// A user who may only read the machine key: the program starts, nothing is written, nothing is said.
TEST_F(HostedRmx, AUserWithoutWriteRightsStartsThePickedProgramAndNothingIsWritten) {
    ASSERT_EQ(rwd::registry::set_key_access(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\UnifiedDesk\\1.0", "deskuser",
                                            rwd::registry::Access::Read),
              ERROR_SUCCESS);
    ui_.expect_message_box(ExpectedBox{{}, {}, {}, IDYES, {}});
    std::string proposed, caption;
    pick_in_open_dialog(ui_, "C:\\RMX Console", "rmx.exe", &proposed, &caption);
    ui_.take_service_log();
    SendMessage(panel_, WM_COMMAND, 32783, 0);
    const std::string r = record(30);
    EXPECT_NE(r.find("arg C:\\x5CRMX Console\\x5Crmx.exe\n"), std::string::npos) << r;
    EXPECT_EQ(ui_.take_service_log().message_boxes.size(), 1u);  // the question only
    ASSERT_EQ(rwd::registry::set_key_access(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\UnifiedDesk\\1.0", "deskuser",
                                            rwd::registry::Access::Full),
              ERROR_SUCCESS);
    EXPECT_EQ(rmx_path_value(), "");
}

}  // namespace

namespace {

using namespace ud::testing;

// A German user with DeuUd.LRC in the module folder put first: the language module's changed text
// is shown; the dialog and the string it lacks come from the module's own copy, never empty.
class HostedGerman : public Hosted {
protected:
    void SetUp() override {
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        Hosted::SetUp();
    }
    void TearDown() override {
        Hosted::TearDown();
        unsetenv("LC_ALL");
    }
};

TEST_F(HostedGerman, TheLanguageModulesTextsAndTheModulesOwnForWhatItLacks) {
    HWND tree = GetDlgItem(panel_, 205);
    EXPECT_NE(UiDriver::find_tree_item(tree, {"Netzwerk", "Windows NT Servers"}), nullptr);
    ASSERT_TRUE(ui_.click_tree_item(tree, UiDriver::find_tree_item(tree, {"Netzwerk"})));
    host_->pump();
    EXPECT_EQ(text_of(GetDlgItem(panel_, 225)), "There are 0 servers in total.");
    std::string title;
    ui_.while_modal([&](HWND dlg) {
        title = text_of(dlg);
        ui_.press_enter();
    });
    ui_.take_service_log();
    SendMessage(panel_, WM_COMMAND, 32785, 0);
    EXPECT_EQ(title, "About Orvik Rackwarden Stand-alone");
    const auto log = ui_.take_service_log();
    for (const auto& e : log.dialog_errors) ADD_FAILURE() << e;
    for (const auto& e : log.notes) ADD_FAILURE() << e;
    UiDriver::snapshot(host_->frame(), "standalone_german");
}

}  // namespace
