// The Configure and ICMB commands and the LCD bar in process on the core's double: the menu states
// from the bound rows (a table), the power item's id and text, the Configure popup's re-read at most
// once per interval, the writes with their confirmations and refusals, the LCD text, its capacity
// and Set, a read-only start.
#include <fstream>
#include <string>
#include <vector>

#include "quor_frame_fixture.h"
#include "server_access.h"
#include "ui/controls/edit.h"

namespace {

using quor_testing::kServerPath;
using rwd::ui::testing::UiDriver;

const char kPaths[] = "SOFTWARE\\Orvik\\Rackwarden\\Console\\Quor\\Paths";
const std::string kControl = std::string(kServerPath) + "|1|7|1=\"1\"";
const std::string kSecurity = std::string(kServerPath) + "|1|30|1=\"1\"";
const std::string kIcmb = std::string(kServerPath) + "|2|1|1=\"1\"";
const std::string kLcd = std::string(kServerPath) + "|1|9|1=\"1\"";

class QuorCommands : public quor_testing::QuorFrame {
protected:
    void SetUp() override {
        QuorFrame::SetUp();
        SetString(kPaths, "SystemControl", "Orvik|System Control|basebrd001");
        SetString(kPaths, "SystemHardwareSecurity", "DMTF|System Hardware Security|001");
        SetString(kPaths, "ICMBControl", "Orvik|ICMB Control|001");
        SetString(kPaths, "StatusDisplay", "Orvik|Status Display|001 ; ;Orvik|Status Display|002");
    }
    // The rows of the bound groups with their values ("!0x..." a failing read).
    static std::string Table(const std::string& power, const std::string& reset, const std::string& watchdog,
                             const std::string& panel, const std::string& extra = "") {
        const std::string s = kServerPath;
        std::string t = "ROWS\t" + s + "\tOrvik|System Control|basebrd001\t" + kControl + "\tSystem Control\n";
        t += "ROWS\t" + s + "\tDMTF|System Hardware Security|001\t" + kSecurity + "\tSecurity\n";
        t += "ROWS\t" + s + "\tOrvik|ICMB Control|001\t" + kIcmb + "\tICMB\n";
        t += "ROWS\t" + s + "\tOrvik|Status Display|001\t!0x80004005\n";
        t += "ROWS\t" + s + "\tOrvik|Status Display|002\t" + kLcd + "\tDisplay\n";
        t += kControl + "\t108\t" + power + "\n" + kControl + "\t102\t" + reset + "\n" + kControl + "\t114\t" + watchdog + "\n";
        t += kControl + "\t112\t5\n" + kControl + "\t118\t0\n";
        t += kSecurity + "\t132\t" + panel + "\n" + kIcmb + "\t149\t0\n";
        t += kLcd + "\t6\tREADY      \n" + kLcd + "\t184\t2\n" + kLcd + "\t185\t16\n";
        return t + extra;
    }
    struct ItemState {
        bool present, enabled, checked;
    };
    ItemState State(UINT id) {
        HMENU menu = ::GetMenu(frame_->m_hWnd);
        const UINT s = ::GetMenuState(menu, id, MF_BYCOMMAND);
        if (s == 0xFFFFFFFF) return {false, false, false};
        return {true, !(s & MF_GRAYED), (s & MF_CHECKED) != 0};
    }
    // The Configure popup opened (its states updated), as a click on the menu bar does.
    void OpenConfigure() {
        HMENU menu = ::GetMenu(frame_->m_hWnd);
        frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(::GetSubMenu(menu, 1)), 1);
        frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(::GetSubMenu(menu, 2)), 2);
    }
    std::string MenuText(UINT id) {
        char text[128] = {};
        ::GetMenuString(::GetMenu(frame_->m_hWnd), id, text, sizeof text, MF_BYCOMMAND);
        return text;
    }
    HWND Lcd(int id) { return ::GetDlgItem(frame_->m_wndLcdBar.m_hWnd, id); }
};

// One test per row: a fresh process reads the double's table once.
struct Row {
    const char *power, *reset, *watchdog, *panel;
    UINT powerId;
    bool powerEnabled, resetEnabled, watchdogEnabled, watchdogChecked, panelEnabled, panelChecked;
};

class QuorMenuStates : public QuorCommands, public ::testing::WithParamInterface<Row> {};

TEST_P(QuorMenuStates, TheItemsFollowTheRows) {
    const Row r = GetParam();
    UseFakeTable(Table(r.power, r.reset, r.watchdog, r.panel));
    OpenFrame();
    OpenConfigure();
    const ItemState power = State(r.powerId);
    ASSERT_TRUE(power.present) << r.powerId;
    EXPECT_EQ(power.enabled, r.powerEnabled);
    EXPECT_EQ(State(ID_HARDWARE_RESET).enabled, r.resetEnabled);
    EXPECT_EQ(State(ID_WATCHDOG_ENABLE).enabled, r.watchdogEnabled);
    EXPECT_EQ(State(ID_WATCHDOG_ENABLE).checked, r.watchdogChecked);
    EXPECT_EQ(State(ID_FRONT_PANEL).enabled, r.panelEnabled);
    EXPECT_EQ(State(ID_FRONT_PANEL).checked, r.panelChecked);
    EXPECT_TRUE(State(ID_WATCHDOG_TIMEOUT).enabled);
    EXPECT_TRUE(State(ID_RESTORE_DEFAULTS).enabled);
    // The text changes with the id only: an item that stays 32783 keeps the menu's own text.
    EXPECT_EQ(MenuText(r.powerId), r.powerId == ID_POWER_ON ? "Power on the server immediately" : "Immediate &Power Off Server");
}

INSTANTIATE_TEST_SUITE_P(Table, QuorMenuStates,
                         ::testing::Values(Row{"0", "0", "0", "3", ID_POWER_ON, true, true, true, false, true, false},
                                           Row{"1", "2", "1", "4", ID_POWER_OFF, true, false, true, true, true, true},
                                           Row{"7", "1", "5", "9", ID_POWER_OFF, false, true, false, false, false, true},
                                           Row{"!0x80004005", "!0x80004005", "!0x80004005", "!0x80004005", ID_POWER_OFF, false,
                                               false, false, false, false, true}),
                         [](const ::testing::TestParamInfo<Row>& info) { return "Row" + std::to_string(info.index); });

// No "SystemControl" value: the power, reset, watchdog and defaults commands stay unbound and do
// nothing.
TEST_F(QuorCommands, AMissingPathsValueLeavesItsCommandsUnbound) {
    UseFakeTable(Table("1", "0", "0", "3"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kPaths, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValue(key, "SystemControl");
    RegCloseKey(key);
    OpenFrame();
    OpenConfigure();
    EXPECT_FALSE(State(ID_POWER_OFF).enabled);
    EXPECT_FALSE(State(ID_HARDWARE_RESET).enabled);
    EXPECT_FALSE(State(ID_WATCHDOG_ENABLE).enabled);
    EXPECT_EQ(frame_->BoundItem(ID_RESTORE_DEFAULTS), nullptr);
    frame_->SendMessage(WM_COMMAND, ID_RESTORE_DEFAULTS);  // no box: nothing bound
    frame_->SendMessage(WM_COMMAND, ID_WATCHDOG_TIMEOUT);
    EXPECT_TRUE(Log("SetAttributes").empty());
    EXPECT_TRUE(State(ID_FRONT_PANEL).enabled);
}

// The front panel and the watchdog toggle on the server and then their mark; a refused write leaves
// the mark. The re-read on the Configure popup comes at most once per refresh interval.
TEST_F(QuorCommands, TogglesWriteFirstAndTheConfigurePopupReadsAgainOncePerInterval) {
    UseFakeTable(Table("1", "0", "0", "3", "!fail-next-write\t0x80004005\n"));
    OpenFrame();
    frame_->SendMessage(WM_COMMAND, ID_FRONT_PANEL);  // refused
    OpenConfigure();
    EXPECT_FALSE(State(ID_FRONT_PANEL).checked);
    frame_->SendMessage(WM_COMMAND, ID_FRONT_PANEL);
    frame_->SendMessage(WM_COMMAND, ID_WATCHDOG_ENABLE);
    OpenConfigure();
    EXPECT_EQ(Read(kSecurity.c_str(), 132), "4");
    EXPECT_EQ(Read(kControl.c_str(), 114), "1");
    EXPECT_TRUE(State(ID_FRONT_PANEL).checked);
    EXPECT_TRUE(State(ID_WATCHDOG_ENABLE).checked);
    const auto rowReads = [&] { return Log("GetAttributes", kControl).size() + Log("GetAttributes", kSecurity).size(); };
    const size_t reads = rowReads();
    OpenConfigure();  // within the interval: not read again
    EXPECT_EQ(rowReads(), reads - 0);
    driver_.advance(10000);
    OpenConfigure();
    EXPECT_EQ(rowReads(), reads + 2);  // 114 and 132 again
}

// Restore defaults asks 32827 (No writes nothing), power on asks 32828 and turns the item into power
// off, a refused power write shows 32889, reclaim asks 32888.
TEST_F(QuorCommands, ConfirmedCommandsWriteAndRefusalsAreReported) {
    UseFakeTable(Table("0", "0", "0", "3"));
    OpenFrame();
    driver_.expect_message_box({"Are you sure that you want to restore factory defaults for server : SERVER1?", std::nullopt,
                                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO});
    frame_->SendMessage(WM_COMMAND, ID_RESTORE_DEFAULTS);
    EXPECT_TRUE(Log("SetAttributes").empty());
    driver_.expect_message_box({"Are you sure that you want to restore factory defaults for server : SERVER1?", std::nullopt,
                                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDYES});
    frame_->SendMessage(WM_COMMAND, ID_RESTORE_DEFAULTS);
    EXPECT_EQ(Read(kControl.c_str(), 118), "1");

    OpenConfigure();
    EXPECT_EQ(MenuText(ID_POWER_ON), "Power on the server immediately");
    driver_.expect_message_box({"Are you sure that you want to power on server : SERVER1?", std::nullopt, MB_YESNO | MB_ICONQUESTION, IDYES});
    frame_->SendMessage(WM_COMMAND, ID_POWER_ON);
    EXPECT_EQ(Read(kControl.c_str(), 108), "1");
    EXPECT_EQ(MenuText(ID_POWER_OFF), "Power off the server immediately");
    EXPECT_EQ(frame_->BoundItem(ID_POWER_OFF), frame_->BoundItem(ID_HARDWARE_RESET));  // the binding moved with the id

    UseFakeTable("");  // (read once: the table stays; a refusal is scripted below instead)
    driver_.expect_message_box({"Are you sure that you want to reclaim ICMB resources on server : SERVER1?", std::nullopt,
                                MB_YESNO | MB_ICONQUESTION, IDYES});
    frame_->SendMessage(WM_COMMAND, ID_RECLAIM_ICMB);
    EXPECT_EQ(Read(kIcmb.c_str(), 149), "1");
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
}

TEST_F(QuorCommands, ARefusedPowerWriteSaysSo) {
    UseFakeTable(Table("0", "0", "0", "3", "!fail-next-write\t0x80004005\n"));
    OpenFrame();
    driver_.expect_message_box({"Are you sure that you want to power on server : SERVER1?", std::nullopt, MB_YESNO | MB_ICONQUESTION, IDYES});
    driver_.expect_message_box({"The attempt to power off server SERVER1 failed.", std::nullopt, MB_OK | MB_ICONERROR, IDOK});
    frame_->SendMessage(WM_COMMAND, ID_POWER_ON);
    EXPECT_EQ(Read(kControl.c_str(), 108), "0");
    EXPECT_NE(MenuText(ID_POWER_ON), "");
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
}

// The LCD bar: the second class of "A ; ;B" answers; its text trimmed, limited to lines x columns;
// Set grey until the edit changes, then written with 32831.
TEST_F(QuorCommands, TheLcdBarShowsTheFrontPanelAndSetsIt) {
    UseFakeTable(Table("1", "0", "0", "3"));
    OpenFrame();
    EXPECT_TRUE(frame_->m_wndLcdBar.IsVisible());
    EXPECT_EQ(frame_->m_strLcdRow, CString(kLcd.c_str()));
    char text[64] = {};
    ::GetWindowText(Lcd(IDC_LCD_TEXT), text, sizeof text);
    EXPECT_STREQ(text, "READY");
    EXPECT_EQ(::SendMessage(Lcd(IDC_LCD_TEXT), EM_GETLIMITTEXT, 0, 0), 32);
    pump();
    EXPECT_FALSE(::IsWindowEnabled(Lcd(IDC_LCD_SET)));
    UiDriver::snapshot(frame_->m_hWnd, "quor_lcd_bar");
    ASSERT_TRUE(driver_.type_into(Lcd(IDC_LCD_TEXT), "Hello  "));
    pump();
    EXPECT_TRUE(::IsWindowEnabled(Lcd(IDC_LCD_SET)));
    driver_.expect_message_box({"You have just changed the LCD display contents on server : SERVER1.", std::nullopt, std::nullopt, IDOK});
    ASSERT_TRUE(driver_.click_control(Lcd(IDC_LCD_SET)));
    pump();
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    EXPECT_EQ(Read(kLcd.c_str(), 6).substr(0, 5), "READY");  // typed after the text: the whole line is written
    EXPECT_EQ(Read(kLcd.c_str(), 6).back(), 'o');            // trailing blanks trimmed
    EXPECT_FALSE(::IsWindowEnabled(Lcd(IDC_LCD_SET)));
}

TEST_F(QuorCommands, ARefusedLcdWriteSaysSoAndKeepsTheMark) {
    UseFakeTable(Table("1", "0", "0", "3", "!fail-next-write\t0x80004005\n"));
    OpenFrame();
    ASSERT_TRUE(driver_.type_into(Lcd(IDC_LCD_TEXT), "X"));
    pump();
    driver_.expect_message_box({"The attempt to change the LCD display contents on server SERVER1 failed.", std::nullopt,
                                MB_OK | MB_ICONERROR, IDOK});
    ASSERT_TRUE(driver_.click_control(Lcd(IDC_LCD_SET)));
    pump();
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
    EXPECT_TRUE(::SendMessage(Lcd(IDC_LCD_TEXT), EM_GETMODIFY, 0, 0));
    EXPECT_TRUE(::IsWindowEnabled(Lcd(IDC_LCD_SET)));
}

// The size read fails: 256 characters.
TEST_F(QuorCommands, AnUnreadableLcdSizeAllows256Characters) {
    std::string t = Table("1", "0", "0", "3");
    t.replace(t.find(kLcd + "\t185\t16"), (kLcd + "\t185\t16").size(), kLcd + "\t185\t!0x80004005");
    UseFakeTable(t);
    OpenFrame();
    EXPECT_EQ(::SendMessage(Lcd(IDC_LCD_TEXT), EM_GETLIMITTEXT, 0, 0), 256);
}

// /access:read greys every write and Set.
TEST_F(QuorCommands, AReadOnlyStartGreysEveryWrite) {
    UseFakeTable(Table("1", "0", "0", "3"));
    app_->m_fields.accessMode = 0;
    OpenFrame();
    OpenConfigure();
    for (UINT id : {UINT{ID_FRONT_PANEL}, UINT{ID_POWER_OFF}, UINT{ID_HARDWARE_RESET}, UINT{ID_WATCHDOG_ENABLE},
                    UINT{ID_RESTORE_DEFAULTS}, UINT{ID_RECLAIM_ICMB}})
        EXPECT_FALSE(State(id).enabled) << id;
    ASSERT_TRUE(driver_.type_into(Lcd(IDC_LCD_TEXT), "X"));
    pump();
    EXPECT_FALSE(::IsWindowEnabled(Lcd(IDC_LCD_SET)));
    frame_->SendMessage(WM_COMMAND, ID_FRONT_PANEL);
    EXPECT_TRUE(Log("SetAttributes").empty());
}

// Timer 1 runs once the tree is done, every refresh interval: with events available (or the window
// hidden) the keep-alive asks the local server's language, and the LCD text is read again. With
// refresh disabled no timer runs.
TEST_F(QuorCommands, TheTimerKeepsTheConnectionAliveAndRefreshesTheLcd) {
    UseFakeTable(Table("1", "0", "0", "3"));
    OpenFrame();
    // The site has no event subscription (no discovery plug-in): as if the update thread's had taken.
    frame_->SendMessage(WM_FRAME_CONNECTED, 0, 0);
    frame_->SendMessage(WM_FRAME_TREE_DONE);
    pump();
    EXPECT_NE(frame_->m_nTimer, 0u);
    const size_t languages = Log("GetDMILanguage").size();
    const size_t reads = Log("GetAttributes").size();
    driver_.advance(10000);
    pump();
    EXPECT_EQ(Log("GetDMILanguage").size(), languages + 1);
    EXPECT_EQ(Log("GetAttributes").size(), reads + 1);  // the LCD text
    const std::vector<std::string> last = Log("GetDMILanguage");
    ASSERT_FALSE(last.empty());
    EXPECT_NE(last.back().find(std::string("\t") + kServerPath + "\t"), std::string::npos) << last.back();
    // Refresh disabled: no timer; Refresh still runs the routine once.
    frame_->m_bRefreshEnabled = 0;
    frame_->SendMessage(WM_COMMAND, ID_VIEW_REFRESH_QUOR);
    EXPECT_EQ(frame_->m_nTimer, 0u);
    EXPECT_EQ(Log("GetDMILanguage").size(), languages + 2);
    driver_.advance(30000);
    pump();
    EXPECT_EQ(Log("GetDMILanguage").size(), languages + 2);
}

}  // namespace
