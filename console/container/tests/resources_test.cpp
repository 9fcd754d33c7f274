// The US English pack's texts and furniture: every message the container shows with its exact text,
// the frame's menu and accelerators, the toolbar and its strip, the item images in both sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/controlbar.h"
#include "afx/frame.h"
#include "quor_ids.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

namespace {

// Returns a marker for an id that has no string, so a lost resource shows up as a clear mismatch
// and not as an empty text.
std::string Load(UINT id) {
    CString s;
    if (!s.LoadString(id)) return "<missing>";
    return static_cast<LPCSTR>(s);
}

// The strings are compared as stored, with their inserts unfilled. %1 and %1!d! are FormatMessage
// inserts while 32878 uses printf's %s, so changing one style to the other would break the code
// that fills them.
TEST(QuorResources, EveryMessageHasItsExactText) {
    const std::vector<std::pair<UINT, std::string>> table = {
        {32823, "Name"},
        {32825, "Failed to create KdxCore object."},
        {32826, "Failed to create or initialize ActiveX control : %1."},
        {32827, "Are you sure that you want to restore factory defaults for server : %1?"},
        {32828, "Are you sure that you want to power on server : %1?"},
        {32829, "This action will terminate communication with the server.\r\rAre you sure that you want to power off server : %1?"},
        {32830, "This action will terminate communication with the server.\r\rAre you sure that you want to hardware reset server : %1?"},
        {32831, "You have just changed the LCD display contents on server : %1."},
        {32832, "Lost communication with server : %1.  Exiting."},
        {32836, "ICMB view will now be switched back to the local server : %1."},
        {32837, "Disabling the refresh interval will stop the application from automatically updating the server's health "
                "status.  You must then use the Refresh menu option to update server health information.\r\rDo you still "
                "want to disable the refresh interval?"},
        {32838, "Unable to initialize the Corvane Host Keeper Alert Management System (QAL2).\nYou will not be able to "
                "configure QAL alerts.\n\n"},
        {32849, "Server Name"},
        {32852, "Telemetrix Control"},
        {32854, "Ready"},
        {32876, "RWD %1!d!.%2!d! Quor %3!d!.%4!d!"},
        {32877, "RWD %1!d!.%2!d! Quor %3!d!.%4!d! TU %5!d!"},
        {32878, "Version %s (Build %s : TU %s)"},
        {32881, "This action will power off the server.  The application will exit immediately.\r\rAre you sure that you "
                "want to power off server : %1?"},
        {32882, "Address"},
        {32883, "This server does not currently manage other servers through ICMB."},
        {32886, "This action will terminate communication with the server.  The application will exit immediately.\r\rAre "
                "you sure that you want to hardware reset server : %1?"},
        {32887, "The attempted hardware reset of server %1 failed."},
        {32888, "Are you sure that you want to reclaim ICMB resources on server : %1?"},
        {32889, "The attempt to power off server %1 failed."},
        {32890, "The attempt to change the LCD display contents on server %1 failed."},
        {32891, "The change could not be written to server : %1."},
    };
    // EXPECT rather than ASSERT lets one run report every text that differs, each with its id.
    for (const auto& [id, text] : table) EXPECT_EQ(Load(id), text) << id;
    // The power item's two texts are the first lines of its two ids' strings.
    EXPECT_EQ(Load(ID_POWER_OFF).substr(0, Load(ID_POWER_OFF).find('\n')), "Power off the server immediately");
    // Only the part before the line break is compared. Without a break, find returns npos and
    // substr yields the whole string, so a one-line text passes as well.
    EXPECT_EQ(Load(ID_POWER_ON).substr(0, Load(ID_POWER_ON).find('\n')), "Power on the server immediately");
}

// Menu 128: the four popups and the server commands by id; menu 130's first popup has the styles
// and the sort orders; the accelerators Ctrl+F1, Ctrl+F12 and F5.
TEST(QuorResources, TheMenusAndAcceleratorsCarryTheCommands) {
    // The resources are looked up in the test program's own module, so they have to be linked into
    // it.
    HINSTANCE self = GetModuleHandle(nullptr);
    HMENU menu = ::LoadMenu(self, MAKEINTRESOURCE(IDR_MAINFRAME));
    ASSERT_NE(menu, nullptr);
    // Stops the test on a different count, as the loop below reads exactly four positions.
    ASSERT_EQ(::GetMenuItemCount(menu), 4);
    std::vector<std::string> popups;
    // Popups are read by position because they have no command id. Their order matters too: the
    // server command tests open Configure and ICMB as submenus 1 and 2.
    for (int i = 0; i < 4; ++i) {
        char text[64] = {};
        ::GetMenuString(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        popups.push_back(text);
    }
    EXPECT_EQ(popups, (std::vector<std::string>{"&View", "&Configure", "&ICMB", "&Help"}));
    char text[128] = {};
    // A lookup by command also searches the submenus, so the test does not fix which popup holds
    // an item. A missing id gives length 0.
    for (UINT id : {32782u, 32783u, 32784u, 32785u, 32786u, 32788u, 32793u, 32789u, 32790u, 32791u, 32884u, 59409u, 59408u,
                    59410u, 59411u, 59412u, 32781u, 32771u, 32778u, 32779u, 32795u, 59392u, 59393u, 57667u, 57664u})
        EXPECT_GT(::GetMenuString(menu, id, text, sizeof text, MF_BYCOMMAND), 0) << id;
    ::GetMenuString(menu, ID_FRONT_PANEL, text, sizeof text, MF_BYCOMMAND);
    // The doubled ampersand shows as one on screen; a single one marks the shortcut letter.
    EXPECT_STREQ(text, "Enable &Front Panel Power && Reset");
    ::GetMenuString(menu, ID_POWER_OFF, text, sizeof text, MF_BYCOMMAND);
    // This is the text the menu is loaded with. It differs from the string of the same id, "Power
    // off the server immediately", which the item shows after a power on.
    EXPECT_STREQ(text, "Immediate &Power Off Server");
    ::GetMenuString(menu, 57664, text, sizeof text, MF_BYCOMMAND);
    // The text after the tab is only a label. The key itself comes from the accelerator table
    // checked below, where F12 with Ctrl sends the same 57664.
    EXPECT_STREQ(text, "&About Quor...\tCTRL+F12");
    ::DestroyMenu(menu);

    HMENU context = ::LoadMenu(self, MAKEINTRESOURCE(IDR_LIST_CONTEXT));
    ASSERT_NE(context, nullptr);
    // The context menu's commands sit in the first popup of a menu bar resource. The popup belongs
    // to that menu and goes with it, so only the outer menu is destroyed.
    HMENU first = ::GetSubMenu(context, 0);
    ASSERT_NE(first, nullptr);
    for (UINT id : {59409u, 59408u, 59410u, 59411u, 32781u, 32771u})
        EXPECT_GT(::GetMenuString(first, id, text, sizeof text, MF_BYCOMMAND), 0) << id;
    ::DestroyMenu(context);

    // The accelerator table has the same id as the main menu; they are told apart by resource
    // type.
    HACCEL accel = ::LoadAccelerators(self, MAKEINTRESOURCE(IDR_MAINFRAME));
    ASSERT_NE(accel, nullptr);
    ACCEL keys[8];
    // Returns how many entries were copied, at most 8. The room beyond the expected three lets an
    // added accelerator show up as a mismatch.
    const int n = ::CopyAcceleratorTable(accel, keys, 8);
    std::vector<std::pair<WORD, WORD>> got;  // key, command
    for (int i = 0; i < n; ++i) got.emplace_back(keys[i].key, keys[i].cmd);
    // The order of the entries is compared as well, and the modifier checks below rely on it:
    // entries 0 and 1 need Ctrl, while F5 works alone.
    EXPECT_EQ(got, (std::vector<std::pair<WORD, WORD>>{{VK_F1, 57667}, {VK_F12, 57664}, {VK_F5, 32778}}));
    EXPECT_TRUE(keys[0].fVirt & FCONTROL);
    EXPECT_TRUE(keys[1].fVirt & FCONTROL);
    EXPECT_FALSE(keys[2].fVirt & FCONTROL);
    ::DestroyAcceleratorTable(accel);
}

// Loads the toolbar into a real frame window and measures the two image strips. The site, driver
// and application object are created before the first window and outlive it.
TEST(QuorResources, TheToolbarLoadsAndTheImagesHaveNinePicturesInBothSizes) {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    rwd::ui::testing::UiDriver driver;
    CWinApp app{"QuorResources"};
    auto* frame = new CFrameWnd;  // deletes itself with its window
    ASSERT_TRUE(frame->Create(nullptr, "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 400, 200)));
    CToolBar toolbar;
    ASSERT_TRUE(toolbar.CreateEx(frame, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY));
    ASSERT_TRUE(toolbar.LoadToolBar(IDR_MAINFRAME));
    // The count includes separators, so 11 is not the number of commands.
    EXPECT_EQ(::SendMessage(toolbar.m_hWnd, TB_BUTTONCOUNT, 0, 0), 11);
    // The message answers -1 for a command that is not on the toolbar, and 0 is a valid first
    // position.
    EXPECT_GE(::SendMessage(toolbar.m_hWnd, TB_COMMANDTOINDEX, ID_UP_ONE_LEVEL, 0), 0);
    // Places the toolbar in the frame; the pump then paints it, so that the snapshot shows the
    // finished state.
    frame->RecalcLayout();
    driver.pump();
    rwd::ui::testing::UiDriver::snapshot(frame->m_hWnd, "quor_toolbar");
    // Each strip holds nine square pictures side by side: 9 * 32 = 288 by 32 for the large one and
    // 9 * 16 = 144 by 16 for the small one.
    for (auto [id, cx, cy] : {std::tuple{IDB_LARGE_IMAGES, 9 * 32, 32}, std::tuple{IDB_SMALL_IMAGES, 9 * 16, 16}}) {
        // Zero for width and height loads the bitmap at its own size, so the sizes checked below
        // are those of the resource and not scaled ones.
        HBITMAP bmp = static_cast<HBITMAP>(::LoadImage(GetModuleHandle(nullptr), MAKEINTRESOURCE(id), IMAGE_BITMAP, 0, 0, 0));
        ASSERT_NE(bmp, nullptr) << id;
        BITMAP info{};
        ::GetObject(bmp, sizeof info, &info);
        EXPECT_EQ(info.bmWidth, cx);
        EXPECT_EQ(info.bmHeight, cy);
        ::DeleteObject(bmp);
    }
    // The toolbar object lives on the stack, so its window is destroyed first, while the frame
    // still exists. The frame pointer must not be used after the next call.
    toolbar.DestroyWindow();
    frame->DestroyWindow();
}

}  // namespace
