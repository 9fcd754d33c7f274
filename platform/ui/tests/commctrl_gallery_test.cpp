// The gallery: one window with every common control, written as a PNG for people to look at
// (pixels are never an oracle here; the snapshot is only checked not to be blank).
#include <fstream>

#include "base/env.h"
#include "base/module.h"
#include "commctrl_fixture.h"

using namespace cc_test;

namespace {

class GalleryTest : public CcTest {};

TEST_F(GalleryTest, EveryControlInOneSnapshot) {
    SetWindowText(parent_, "Common controls");
    HWND progress = child(PROGRESS_CLASS, 0, 1, 10, 10, 200, 18);
    SendMessage(progress, PBM_SETPOS, 40, 0);
    HWND smooth = child(PROGRESS_CLASS, PBS_SMOOTH, 2, 10, 34, 200, 18);
    SendMessage(smooth, PBM_SETPOS, 40, 0);
    HWND buddy = child("RwdCcBuddy", WS_BORDER, 108, 230, 10, 80, 22, "10");
    HWND spin = child(UPDOWN_CLASS, UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS, 109, 0, 0, 16, 22);
    SendMessage(spin, UDM_SETRANGE32, 5, 3600);
    SendMessage(spin, UDM_SETPOS32, 0, 10);
    (void)buddy;
    HWND tab = child(WC_TABCONTROL, 0, 12320, 330, 10, 290, 120);
    const char* names[] = {"Sensor Status", "Sensor Settings", "Events"};
    for (int i = 0; i < 3; ++i) {
        TCITEM it{};
        it.mask = TCIF_TEXT;
        it.pszText = const_cast<char*>(names[i]);
        SendMessage(tab, TCM_INSERTITEM, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
    }
    SendMessage(tab, TCM_SETCURSEL, 1, 0);
    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
    HINSTANCE lrc = LoadLibraryEx("UIFIX.LRC", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(lrc, nullptr);
    HIMAGELIST images = ImageList_LoadBitmap(lrc, MAKEINTRESOURCE(150), 16, 0, RGB(255, 0, 255));
    HWND list = child(WC_LISTVIEW, LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER, 1004, 10, 170, 400, 180);
    SendMessage(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
    const char* cols[] = {"Server Name", "Address", "Status"};
    const int widths[] = {140, 120, 110};
    for (int c = 0; c < 3; ++c) {
        LVCOLUMN col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = const_cast<char*>(cols[c]);
        col.cx = widths[c];
        SendMessage(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    const char* rows[][3] = {{"alpha", "10.0.0.1", "Normal"},
                             {"beta", "10.0.0.2", "Warning"},
                             {"gamma", "10.0.0.3", "Critical"},
                             {"delta", "10.0.0.4", "Normal"}};
    for (int r = 0; r < 4; ++r) {
        LVITEM it{};
        it.mask = LVIF_TEXT | LVIF_IMAGE;
        it.iItem = r;
        it.iImage = r;
        it.pszText = const_cast<char*>(rows[r][0]);
        SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
        for (int c = 1; c < 3; ++c) {
            LVITEM sub{};
            sub.iSubItem = c;
            sub.pszText = const_cast<char*>(rows[r][c]);
            SendMessage(list, LVM_SETITEMTEXT, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&sub));
        }
    }
    LVITEM state{};
    state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
    HWND status = child(STATUSCLASSNAME, SBARS_SIZEGRIP, 59393, 0, 0, 0, 0);
    const int edges[] = {200, 320, -1};
    SendMessage(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
    SendMessage(status, SB_SETTEXT, 0, reinterpret_cast<LPARAM>("Ready"));
    SendMessage(status, SB_SETTEXT, 1, reinterpret_cast<LPARAM>("\tNUM"));
    SendMessage(status, SB_SETTEXT, 2, reinterpret_cast<LPARAM>("\t\t3 servers"));
    driver_.pump();
    UpdateWindow(parent_);
    const std::string path = rwd::ui::testing::UiDriver::snapshot(parent_, "commctrl_gallery");
    ASSERT_FALSE(path.empty());
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    EXPECT_GT(static_cast<long>(in.tellg()), 2000) << "not a blank picture";
    DestroyWindow(list);
    FreeLibrary(lrc);
}

}  // namespace
