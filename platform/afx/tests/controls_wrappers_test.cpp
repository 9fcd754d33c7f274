// The control wrappers on a fixture dialog (template 220): each family sends what its control
// understands, read back through the wrappers and the driver's dump.
#include <gtest/gtest.h>

#include <string>

#include "afx/afx.h"
#include "test_util.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using rwd::ui::testing::UiDriver;

namespace {

// Runs the wrappers against real controls in a modeless dialog that SetUp creates afresh for every
// test. The data exchange during creation binds each wrapper member to its control, so the members
// can be used as soon as Create has succeeded. The tests then write through a wrapper, a DDX
// function or simulated input, and read back by another route where they can: a getter, a raw
// window message or the driver's dump. Some build a CDataExchange by hand to run a single DDX
// function in one direction without the dialog's whole exchange.
class CControlsDialog : public CDialog {
public:
    CControlsDialog() : CDialog(220) {}
    CEdit m_edit;
    CSpinButtonCtrl m_spin;
    CStatic m_picture;
    CButton m_check;
    CComboBox m_combo;
    CListCtrl m_list;
    CTreeCtrl m_tree;
    CTabCtrl m_tab;
    CProgressCtrl m_progress;
    // -1 means no selection, so the exchange during creation selects nothing.
    int m_nPick = -1;
    CString m_strPick;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, 500, m_edit);
        DDX_Control(pDX, 501, m_spin);
        DDX_Control(pDX, 600, m_picture);
        DDX_Control(pDX, 601, m_check);
        DDX_Control(pDX, 602, m_combo);
        DDX_Control(pDX, 603, m_list);
        DDX_Control(pDX, 604, m_tree);
        DDX_Control(pDX, 605, m_tab);
        DDX_Control(pDX, 607, m_progress);
        // This line moves a value, while the ones above bind windows: a load selects item m_nPick,
        // a save stores the current selection in it.
        DDX_CBIndex(pDX, 602, m_nPick);
    }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ControlWrappersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dlg.Create(220, nullptr)); }
    UiDriver driver;
    CControlsDialog dlg;
};

TEST_F(ControlWrappersTest, ButtonsStaticsEditsAndSpins) {
    dlg.m_check.SetCheck(1);
    EXPECT_EQ(dlg.m_check.GetCheck(), 1);
    // The control is an automatic check box, so the click alone flips it from 1 to 0 without any
    // handler in the dialog.
    driver.click_control(dlg.m_check);
    driver.pump();
    EXPECT_EQ(dlg.m_check.GetCheck(), 0);
    EXPECT_EQ(dlg.m_check.GetStyle() & BS_TYPEMASK, static_cast<DWORD>(BS_AUTOCHECKBOX));

    // SetBitmap answers the bitmap it replaces (the caller deletes what it made).
    CBitmap first, second;
    ASSERT_TRUE(first.LoadBitmap(132));
    ASSERT_TRUE(second.LoadBitmap(150));
    EXPECT_EQ(dlg.m_picture.SetBitmap(first), nullptr);
    EXPECT_EQ(dlg.m_picture.SetBitmap(second), static_cast<HBITMAP>(first));
    EXPECT_EQ(dlg.m_picture.GetBitmap(), static_cast<HBITMAP>(second));
    // Taking the bitmap out again matters because first and second delete their bitmaps at the end
    // of the test, when the control must no longer hold one.
    EXPECT_EQ(dlg.m_picture.SetBitmap(nullptr), static_cast<HBITMAP>(second));

    dlg.m_edit.LimitText(8);
    EXPECT_EQ(dlg.m_edit.GetLimitText(), 8u);
    // Nine characters against a limit of 8: the limit holds for typing, not for text set by the
    // program. The selection from 2 to 5 fits either way.
    dlg.m_edit.SetWindowText("threshold");
    dlg.m_edit.SetSel(2, 5);
    int start = 0, end = 0;
    dlg.m_edit.GetSel(start, end);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 5);
    dlg.m_edit.LimitText(0);  // the control's own maximum
    EXPECT_GT(dlg.m_edit.GetLimitText(), 8u);

    // These are the widest limits the 16-bit range message of a spin control allows.
    dlg.m_spin.SetRange(-32767, 32767);
    int lower = 0, upper = 0;
    dlg.m_spin.GetRange(lower, upper);
    EXPECT_EQ(lower, -32767);
    EXPECT_EQ(upper, 32767);
    UDACCEL accel[4] = {{0, 1}, {3, 3}, {5, 5}, {10, 10}};
    EXPECT_TRUE(dlg.m_spin.SetAccel(4, accel));
    UDACCEL back[4] = {};
    EXPECT_EQ(dlg.m_spin.GetAccel(4, back), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(back[i].nSec, accel[i].nSec) << i;
        EXPECT_EQ(back[i].nInc, accel[i].nInc) << i;
    }
    dlg.m_spin.SetPos(-12);
    // The position is in the low word only. -12 arrives there as 0xFFF4, or 65524, and the cast to
    // short brings the sign back.
    EXPECT_EQ(static_cast<short>(LOWORD(dlg.m_spin.GetPos())), -12);
}

TEST_F(ControlWrappersTest, CombosKeepItemDataAndExchangeTheirSelection) {
    // Clears any items the template supplied, so that the indices start at 0. The two strings are
    // added in alphabetical order, so the indices hold in a sorted combo too.
    dlg.m_combo.ResetContent();
    int a = 1, b = 2;
    EXPECT_EQ(dlg.m_combo.AddString("Fans"), 0);
    EXPECT_EQ(dlg.m_combo.AddString("Power supplies"), 1);
    dlg.m_combo.SetItemDataPtr(0, &a);
    dlg.m_combo.SetItemDataPtr(1, &b);
    EXPECT_EQ(dlg.m_combo.GetCount(), 2);
    EXPECT_EQ(dlg.m_combo.GetItemDataPtr(1), &b);
    EXPECT_EQ(dlg.m_combo.GetItemDataPtr(0), &a);
    CString text;
    dlg.m_combo.GetLBText(1, text);
    EXPECT_EQ(afx_test::str(text), "Power supplies");

    dlg.m_nPick = 1;
    EXPECT_TRUE(dlg.UpdateData(FALSE));
    EXPECT_EQ(dlg.m_combo.GetCurSel(), 1);
    EXPECT_TRUE(contains(UiDriver::dump(dlg.m_combo), "Power supplies"));
    EXPECT_TRUE(driver.select_by_keys(dlg.m_combo, 0));
    EXPECT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.m_nPick, 0);

    // DDX_CBString selects the first item that starts with the text; DDX_CBStringExact the whole text.
    CString value = "Pow";
    // Nothing is selected before each exchange, so a selection found afterwards comes from the DDX
    // function.
    dlg.m_combo.SetCurSel(-1);
    CDataExchange load(&dlg, FALSE);
    DDX_CBString(&load, 602, value);
    EXPECT_EQ(dlg.m_combo.GetCurSel(), 1);
    value = "Pow";
    dlg.m_combo.SetCurSel(-1);
    DDX_CBStringExact(&load, 602, value);
    EXPECT_EQ(dlg.m_combo.GetCurSel(), -1);
    value = "Fans";
    DDX_CBStringExact(&load, 602, value);
    EXPECT_EQ(dlg.m_combo.GetCurSel(), 0);
    CDataExchange save(&dlg, TRUE);
    CString read;
    DDX_CBString(&save, 602, read);
    EXPECT_EQ(afx_test::str(read), "Fans");  // a drop-down list: the selected item's text
}

// DDX_CBString and DDX_CBStringExact over a drop-down's edit: writing selects the item (by prefix or
// whole text) or else puts the text into the edit; reading gives the edit's text, typed or chosen.
TEST_F(ControlWrappersTest, DropDownCombosExchangeTheTextOfTheirEdit) {
    HWND drop = ::GetDlgItem(dlg, 608), list = ::GetDlgItem(dlg, 602);
    ASSERT_NE(drop, nullptr);
    ::SendMessage(list, CB_RESETCONTENT, 0, 0);
    // Both combos get the same items in the same order, which fixes the indices in the rows:
    // "Power supplies" is 1 and "Fan trays" is 2. Only 602 is reset first, so this relies on 608
    // starting empty and unsorted.
    for (HWND h : {drop, list})
        for (const char* s : {"Fans", "Power supplies", "Fan trays"}) ::SendMessage(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    struct Row {
        const char* what;
        int id;
        bool exact;
        const char* value;
        const char* text;  // the combo's text after the write
        int sel;
    };
    const Row rows[] = {
        {"a prefix selects the item", 608, false, "pow", "Power supplies", 1},
        {"no item: the edit takes the text", 608, false, "Inlet 2", "Inlet 2", -1},
        {"the whole text, case ignored", 608, true, "fan TRAYS", "Fan trays", 2},
        {"a prefix is no whole text", 608, true, "Fan", "Fan", -1},
        {"an empty member empties the edit", 608, false, "", "", -1},
        {"an empty member selects nothing in a list", 602, false, "", "", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ::SendMessage(r.id == 608 ? drop : list, CB_SETCURSEL, 0, 0);  // something to replace
        CString value = r.value;
        CDataExchange load(&dlg, FALSE);
        if (r.exact) DDX_CBStringExact(&load, r.id, value);
        else DDX_CBString(&load, r.id, value);
        HWND h = r.id == 608 ? drop : list;
        char text[64] = {};
        ::GetWindowText(h, text, sizeof text);
        EXPECT_STREQ(text, r.text);
        // Text and selection are checked together because they can part: after an exact write of
        // "Fan" the edit shows "Fan" while the selection is -1.
        EXPECT_EQ(::SendMessage(h, CB_GETCURSEL, 0, 0), r.sel);
        // What was written reads back as it shows.
        CString back = "unchanged";
        CDataExchange save(&dlg, TRUE);
        // The starting value "unchanged" makes the empty rows count: a save that did nothing would
        // leave it there. The prefix version serves the exact rows too, since reading does not
        // search.
        DDX_CBString(&save, r.id, back);
        EXPECT_EQ(afx_test::str(back), r.text);
    }

    // The user's typing is what a save reads, with or without an item of that text.
    ASSERT_TRUE(driver.type_into(drop, "Fan"));
    CString typed;
    CDataExchange save(&dlg, TRUE);
    // "Fan" begins two of the items but equals neither, so the result shows that the save takes
    // the typed text and does not complete it.
    DDX_CBStringExact(&save, 608, typed);
    EXPECT_EQ(afx_test::str(typed), "Fan");
    ASSERT_TRUE(driver.pick_item(drop, 1));
    DDX_CBString(&save, 608, typed);
    EXPECT_EQ(afx_test::str(typed), "Power supplies");
    EXPECT_TRUE(contains(UiDriver::dump(dlg), "text=\"Power supplies\""));
}

TEST_F(ControlWrappersTest, ListsTreesTabsProgressAndImageLists) {
    CListCtrl& list = dlg.m_list;
    EXPECT_EQ(list.InsertColumn(0, "Sensor", LVCFMT_LEFT, 40), 0);
    EXPECT_EQ(list.InsertColumn(1, "Value", LVCFMT_LEFT, 40), 1);
    LVITEM item{};
    // The control reads just the fields named in the mask; without LVIF_PARAM the 77 would be
    // ignored and GetItemData would not return it.
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = 0;
    item.pszText = const_cast<LPSTR>("CPU temperature, processor 1");
    item.lParam = 77;
    EXPECT_EQ(list.InsertItem(&item), 0);
    EXPECT_EQ(list.InsertItem(1, "Fan 2"), 1);
    EXPECT_TRUE(list.SetItemText(0, 1, "41 C"));
    EXPECT_EQ(afx_test::str(list.GetItemText(0, 1)), "41 C");
    EXPECT_EQ(list.GetItemData(0), 77u);
    EXPECT_TRUE(list.SetItemData(1, 78));
    EXPECT_EQ(list.GetItemData(1), 78u);

    // LVSCW_AUTOSIZE: the column becomes as wide as its widest text needs.
    const int measured = static_cast<int>(
        list.SendMessage(LVM_GETSTRINGWIDTH, 0, reinterpret_cast<LPARAM>("CPU temperature, processor 1")));
    EXPECT_TRUE(list.SetColumnWidth(0, LVSCW_AUTOSIZE));
    EXPECT_GE(list.GetColumnWidth(0), measured);
    // The upper bound leaves 30 pixels for the column's padding and still catches a column that is
    // far too wide.
    EXPECT_LT(list.GetColumnWidth(0), measured + 30);

    EXPECT_EQ(list.GetFirstSelectedItemPosition(), nullptr);
    // The second argument is the state and the third the mask of bits to change, so only the
    // selection bit is touched. Both rows stay selected, so this needs a list that allows multiple
    // selection.
    list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    // The position is null when nothing is selected, and GetNextSelectedItem moves it on until it
    // becomes null after the last selected item, which ends the loop.
    POSITION pos = list.GetFirstSelectedItemPosition();
    std::vector<int> selected;
    while (pos) selected.push_back(list.GetNextSelectedItem(pos));
    EXPECT_EQ(selected, (std::vector<int>{0, 1}));
    EXPECT_TRUE(contains(UiDriver::dump(list), "41 C"));
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(list.GetItemCount(), 0);

    // An image list from a bitmap strip masked with white; a list view and a tree view show it.
    CImageList images;
    ASSERT_TRUE(images.Create(150, 16, 12, RGB(255, 255, 255)));
    EXPECT_EQ(images.GetImageCount(), 4);
    CBitmap strip;
    ASSERT_TRUE(strip.LoadBitmap(150));
    // Add answers the index of the first new image: the list held 0 to 3, so the four images of
    // the strip become 4 to 7.
    EXPECT_EQ(images.Add(&strip, RGB(255, 255, 255)), 4);
    EXPECT_EQ(images.GetImageCount(), 8);
    EXPECT_EQ(dlg.m_tree.SetImageList(&images, TVSIL_NORMAL), nullptr);
    CImageList* shown = dlg.m_tree.GetImageList(TVSIL_NORMAL);
    ASSERT_NE(shown, nullptr);
    // The handles are compared, since the wrapper object returned need not be the one passed in.
    EXPECT_EQ(shown->m_hImageList, images.m_hImageList);

    CTreeCtrl& tree = dlg.m_tree;
    // The two calls use different overloads: here the numbers are the normal and the selected
    // image, below the second argument is the parent item.
    HTREEITEM root = tree.InsertItem("Server A", 0, 1);
    HTREEITEM child = tree.InsertItem("Fans", root);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(tree.SetItemData(child, 9));
    EXPECT_EQ(tree.GetItemData(child), 9u);
    EXPECT_EQ(tree.GetChildItem(root), child);
    EXPECT_EQ(tree.GetParentItem(child), root);
    EXPECT_EQ(afx_test::str(tree.GetItemText(child)), "Fans");
    EXPECT_TRUE(tree.Expand(root, TVE_EXPAND));
    EXPECT_TRUE(tree.SelectItem(child));
    EXPECT_EQ(tree.GetSelectedItem(), child);
    // Counts the items at all levels, the root and its child.
    EXPECT_EQ(tree.GetCount(), 2u);
    EXPECT_TRUE(contains(UiDriver::dump(tree), "Fans"));

    CTabCtrl& tab = dlg.m_tab;
    EXPECT_EQ(tab.InsertItem(0, "General"), 0);
    EXPECT_EQ(tab.InsertItem(1, "Thresholds"), 1);
    EXPECT_EQ(tab.GetItemCount(), 2);
    tab.SetCurSel(1);
    EXPECT_EQ(tab.GetCurSel(), 1);
    EXPECT_TRUE(contains(UiDriver::dump(tab), "Thresholds"));

    dlg.m_progress.SetRange(0, 200);
    dlg.m_progress.SetStep(20);
    dlg.m_progress.SetPos(50);
    dlg.m_progress.StepIt();
    EXPECT_EQ(dlg.m_progress.GetPos(), 70);
    // OffsetPos answers the position before the move. The step took 50 to 70, so it returns 70 and
    // leaves 60.
    EXPECT_EQ(dlg.m_progress.OffsetPos(-10), 70);
    EXPECT_EQ(dlg.m_progress.GetPos(), 60);
}

}  // namespace
