// The gallery: one window with every common control, written as a PNG for people to look at
// (pixels are never an oracle here; the snapshot is only checked not to be blank).
#include <cstring>
#include <fstream>

#include "base/env.h"
#include "base/module.h"
#include "commctrl_fixture.h"

using namespace cc_test;

namespace {

// Fills one parent window with progress bars, an up-down, a tab control, a list, a tree, a toolbar
// and a status bar, then writes it to disk twice, the second time with a tooltip showing. One
// image list from the fixture module feeds the list, the tree and the toolbar, so the module is
// loaded before them and the row, node and button image indices stay in 0 to 3. The tooltip gets
// its text through the parent's on_notify hook, which has to be set before the pointer hovers.
class GalleryTest : public CcTest {};

TEST_F(GalleryTest, EveryControlInOneSnapshot) {
    SetWindowText(parent_, "Common controls");
    HWND progress = child(PROGRESS_CLASS, 0, 1, 10, 40, 200, 18);
    SendMessage(progress, PBM_SETPOS, 40, 0);
    HWND smooth = child(PROGRESS_CLASS, PBS_SMOOTH, 2, 10, 64, 200, 18);
    SendMessage(smooth, PBM_SETPOS, 40, 0);
    // Must directly precede the up-down: UDS_AUTOBUDDY picks the previous window in the z-order,
    // so a control created in between would become the buddy.
    HWND buddy = child("RwdCcBuddy", WS_BORDER, 108, 230, 40, 80, 22, "10");
    HWND spin = child(UPDOWN_CLASS, UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS, 109, 0, 0, 16, 22);
    // The range goes first because the default runs from 100 down to 0; 10 then lies inside
    // 5..3600 and UDS_SETBUDDYINT writes it into the buddy.
    SendMessage(spin, UDM_SETRANGE32, 5, 3600);
    SendMessage(spin, UDM_SETPOS32, 0, 10);
    (void)buddy;
    HWND tab = child(WC_TABCONTROL, 0, 12320, 330, 40, 290, 110);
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
    HWND list = child(WC_LISTVIEW, LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER, 1004, 10, 170, 390, 200);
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
        // Column 0 got its text with the item; the other columns are subitems and are filled one
        // by one, the row going in wParam.
        for (int c = 1; c < 3; ++c) {
            LVITEM sub{};
            sub.iSubItem = c;
            sub.pszText = const_cast<char*>(rows[r][c]);
            SendMessage(list, LVM_SETITEMTEXT, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&sub));
        }
    }
    for (int r = 4; r < 14; ++r) {  // more rows than fit: the list shows its scroll bar
        const std::string name = "server-" + std::to_string(r + 1);
        LVITEM it{};
        it.mask = LVIF_TEXT | LVIF_IMAGE;
        it.iItem = r;
        it.iImage = r % 4;
        it.pszText = const_cast<char*>(name.c_str());
        SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
    }
    LVITEM state{};
    // Only bits set in stateMask change, so both fields name the same flags; index 1 is the "beta"
    // row.
    state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessage(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
    // A tree with lines and buttons: an expanded server with its folders, the fans' folder selected.
    HWND tree = child(WC_TREEVIEW, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_BORDER,
                      205, 410, 170, 210, 200);
    SendMessage(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
    auto node = [&](HTREEITEM parent, const char* text, int image) {
        TVINSERTSTRUCT ins{};
        ins.hParent = parent;
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        ins.item.pszText = const_cast<char*>(text);
        ins.item.iImage = image;
        // The selected picture differs from the normal one: "Fans" has image 1 and shows 2 while
        // selected, and image 3 wraps to 0.
        ins.item.iSelectedImage = (image + 1) % 4;
        return reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
    };
    HTREEITEM server = node(TVI_ROOT, "alpha", 0);
    HTREEITEM fans = node(server, "Fans", 1);
    node(fans, "Fan 1", 2);
    node(server, "Power supplies", 1);
    node(server, "Event log", 3);
    // The inner call returns the new root's handle, which becomes the parent, so "beta" has a
    // child and stays collapsed.
    node(node(TVI_ROOT, "beta", 0), "Fans", 1);
    // Sent after the children are added, since an item without children has nothing to expand.
    // "Fans" itself is not expanded, so "Fan 1" stays hidden.
    SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(server));
    SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(fans));
    // A flat toolbar with tooltips: a plain button, a separator, a disabled one and a checked one.
    HWND bar = child(TOOLBARCLASSNAME, TBSTYLE_FLAT | TBSTYLE_TOOLTIPS, 59392, 0, 0, 0, 0);
    // Needed before TB_ADDBUTTONS: the toolbar learns the size of TBBUTTON from it and steps
    // through the array with that size.
    SendMessage(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    SendMessage(bar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    const TBBUTTON buttons[] = {{0, 32795, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
                                {0, 0, TBSTATE_ENABLED, TBSTYLE_SEP, {}, 0, 0},
                                {1, 32778, 0, TBSTYLE_BUTTON, {}, 0, 0},
                                {2, 32779, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECK, {}, 0, 0},
                                {3, 32780, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0}};
    SendMessage(bar, TB_ADDBUTTONS, std::size(buttons), reinterpret_cast<LPARAM>(buttons));
    parent_log().on_notify = [](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code == TTN_NEEDTEXT && h->idFrom == 32795) strcpy(reinterpret_cast<NMTTDISPINFO*>(h)->szText, "Up One Level");
        return std::nullopt;
    };
    HWND status = child(STATUSCLASSNAME, SBARS_SIZEGRIP, 59393, 0, 0, 0, 0);
    // Right edges in client pixels; -1 stretches the last part to the window's edge. In the texts
    // below one leading tab centres and two align right.
    const int edges[] = {200, 320, -1};
    SendMessage(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
    SendMessage(status, SB_SETTEXT, 0, reinterpret_cast<LPARAM>("Ready"));
    SendMessage(status, SB_SETTEXT, 1, reinterpret_cast<LPARAM>("\tNUM"));
    SendMessage(status, SB_SETTEXT, 2, reinterpret_cast<LPARAM>("\t\t3 servers"));
    driver_.pump();
    UpdateWindow(parent_);
    const std::string path = rwd::ui::testing::UiDriver::snapshot(parent_, "commctrl_gallery");
    ASSERT_FALSE(path.empty());
    // Opened at the end so tellg gives the file size; if opening fails it gives -1 and the check
    // fails too.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    EXPECT_GT(static_cast<long>(in.tellg()), 2000) << "not a blank picture";
    // The same with the pointer resting on the first toolbar button: its tooltip over the window.
    RECT r;
    SendMessage(bar, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    ASSERT_TRUE(driver_.hover(bar, POINT{r.left + 8, r.top + 8}, GetDoubleClickTime()));
    HWND tip = reinterpret_cast<HWND>(SendMessage(bar, TB_GETTOOLTIPS, 0, 0));
    ASSERT_TRUE(IsWindowVisible(tip));
    // Five entries were added, but the separator has no tool, which leaves 4; the disabled button
    // still counts.
    EXPECT_EQ(rwd::ui::inspect_control(tip), "shown=\"Up One Level\" tools=4");
    UpdateWindow(tip);
    const std::string with_tip = rwd::ui::testing::UiDriver::snapshot(parent_, "commctrl_gallery_tooltip", {tip});
    ASSERT_FALSE(with_tip.empty());
    // A list view made without LVS_SHAREIMAGELISTS owns its image lists and destroys them with
    // itself, so there is no ImageList_Destroy call.
    DestroyWindow(list);
    FreeLibrary(lrc);
}

}  // namespace
