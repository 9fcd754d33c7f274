// The tree view, driven like a user and by its messages: insertion places, selection and expansion
// notification orders, deletion with reselection and children-first TVN_DELETEITEM, callbacks asked
// only for painted rows, sorting, hit tests, and a snapshot for people.
#include <cairo/cairo.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <random>

#include "base/env.h"
#include "base/module.h"
#include "commctrl_fixture.h"
#include "ui/snapshot.h"

using namespace cc_test;
using rwd::ui::testing::UiDriver;
using Log = std::vector<std::string>;

namespace {

// The tests' usual style. InsertionPlaces expects these four flags by name in the dump, and two of
// the pictures in PaintingKeepsItsPixels are painted with them, so changing the set means changing
// those expectations too.
constexpr DWORD kTreeStyle = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;

// Each static helper wraps one tree message, so a test reads as a list of actions. What the parent
// hears is collected as text by the CcTest base, and take() returns those lines and empties the
// log. A test therefore calls take() before an action to drop what its setup caused, and again
// after it to compare.
class TreeViewTest : public CcTest {
protected:
    // The control id is 205, which is why the expected log lines end in "id=205". The height
    // decides how many rows fit, so tests about scrolling or painting pass a small one. The check
    // is an EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
    HWND make(DWORD style = kTreeStyle, int h = 300) {
        HWND tv = child(WC_TREEVIEW, style | WS_BORDER, 205, 10, 10, 260, h);
        EXPECT_NE(tv, nullptr);
        return tv;
    }
    // Returns the new handle, or NULL when the tree refuses the place. The data matters beyond
    // storage: the log names items by it, so "TVN_DELETEITEM 21" is the item added with 21.
    static HTREEITEM add(HWND tv, HTREEITEM parent, const char* text, LPARAM data, HTREEITEM after = TVI_LAST) {
        TVINSERTSTRUCT is{};
        is.hParent = parent;
        is.hInsertAfter = after;
        is.item.mask = TVIF_TEXT | TVIF_PARAM;
        // TVITEM has one non-const text pointer for both setting and getting; an insertion only
        // reads through it, so casting away const is sound here.
        is.item.pszText = const_cast<char*>(text);
        is.item.lParam = data;
        return reinterpret_cast<HTREEITEM>(SendMessage(tv, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&is)));
    }
    // Codes that need no starting item, such as TVGN_CARET and TVGN_ROOT, use the NULL default.
    // TVGN_CHILD with NULL gives the first root, which kids() relies on.
    static HTREEITEM next(HWND tv, UINT code, HTREEITEM h = nullptr) {
        return reinterpret_cast<HTREEITEM>(SendMessage(tv, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(h)));
    }
    // Gives -1 when the tree refuses the handle. The tests store no negative data, so -1 cannot be
    // mistaken for an item's own value.
    static LPARAM data(HWND tv, HTREEITEM h) {
        TVITEM it{};
        it.mask = TVIF_PARAM;
        it.hItem = h;
        return SendMessage(tv, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it)) ? it.lParam : -1;
    }
    // The data of h's children (the roots for NULL), in order.
    static std::vector<LPARAM> kids(HWND tv, HTREEITEM h) {
        std::vector<LPARAM> out;
        // The walk follows the structure, not the display, so it also lists the children of a
        // collapsed item.
        for (HTREEITEM c = next(tv, TVGN_CHILD, h); c; c = next(tv, TVGN_NEXT, c)) out.push_back(data(tv, c));
        return out;
    }
    // A NULL handle clears the selection. The result is FALSE when the parent refuses the change
    // or the handle is dead.
    static BOOL select(HWND tv, HTREEITEM h) { return static_cast<BOOL>(SendMessage(tv, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(h))); }
    // The code may combine flags, as in TVE_COLLAPSE | TVE_COLLAPSERESET, which also removes the
    // children.
    static BOOL expand(HWND tv, HTREEITEM h, UINT code = TVE_EXPAND) {
        return static_cast<BOOL>(SendMessage(tv, TVM_EXPAND, code, reinterpret_cast<LPARAM>(h)));
    }

    // Server(1) { Fans(2) { Fan 1(21), Fan 2(22) }, Power(3), Events(4) }, Other(5)
    struct Servers {
        // The deletion table picks these by pointer to member, because the handles differ from one
        // tree to the next while the roles stay the same.
        HTREEITEM server, fans, fan1, fan2, power, events, other;
    };
    // Builds the tree drawn above with both branches open, so that all seven items have a row, and
    // leaves the log empty.
    Servers servers(HWND tv) {
        Servers s{};
        s.server = add(tv, TVI_ROOT, "Server", 1);
        s.fans = add(tv, s.server, "Fans", 2);
        s.fan1 = add(tv, s.fans, "Fan 1", 21);
        s.fan2 = add(tv, s.fans, "Fan 2", 22);
        s.power = add(tv, s.server, "Power", 3);
        s.events = add(tv, s.server, "Events", 4);
        s.other = add(tv, TVI_ROOT, "Other", 5);
        // Expansion comes after the children are in, since an item without children does not
        // expand. Doing it by message also uses up the one notification such an expansion sends,
        // so later TVM_EXPAND calls on these two items are silent until a collapse-reset.
        expand(tv, s.server);
        expand(tv, s.fans);
        take();
        return s;
    }

    // The fixture module's 16 x 16 images (magenta is their mask), kept until the test ends.
    HIMAGELIST fixture_images() {
        // Set before the load, so that the module's directory is known when UIFIX.LRC is looked
        // up.
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
        // Loaded as a data file: the module is wanted for its resources and no code in it is run.
        lrc_ = LoadLibraryEx("UIFIX.LRC", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        // The bitmap is cut into images 16 pixels wide. If the module did not load the result is
        // NULL, and the calling test's ASSERT_NE reports it.
        images_ = lrc_ ? ImageList_LoadBitmap(lrc_, MAKEINTRESOURCE(150), 16, 0, RGB(255, 0, 255)) : nullptr;
        return images_;
    }
    // Runs even when an ASSERT has left the test early, so the images and the module are released
    // there too. Both checks are needed because many tests never call fixture_images().
    void TearDown() override {
        if (images_) ImageList_Destroy(images_);
        if (lrc_) FreeLibrary(lrc_);
        CcTest::TearDown();
    }
    HINSTANCE lrc_ = nullptr;
    HIMAGELIST images_ = nullptr;
};

TEST_F(TreeViewTest, InsertionPlaces) {
    HWND tv = make();
    // Roots after each step: b; b d; a b d; a b c d; a b c d e. The handle of b is kept as the
    // place for c.
    HTREEITEM b = add(tv, TVI_ROOT, "b", 2);
    add(tv, TVI_ROOT, "d", 4);
    add(tv, TVI_ROOT, "a", 1, TVI_FIRST);
    add(tv, TVI_ROOT, "c", 3, b);
    // A NULL parent means the root level, the same as TVI_ROOT.
    add(tv, nullptr, "e", 5);
    EXPECT_EQ(kids(tv, nullptr), (std::vector<LPARAM>{1, 2, 3, 4, 5}));
    // Sorted inserts by the case rule, after the equal ones.
    HTREEITEM p = add(tv, TVI_ROOT, "sorted", 6);
    // Data after each sorted insert: 10; 11 10; 11 10 12, since "fan" equals "Fan" and goes behind
    // it; 11 13 10 12; 11 14 13 10 12, since "ALPHA" goes behind "alpha".
    const struct {
        const char* text;
        LPARAM data;
    } sorted[] = {{"Fan", 10}, {"alpha", 11}, {"fan", 12}, {"Beta", 13}, {"ALPHA", 14}};
    for (const auto& c : sorted) ASSERT_NE(add(tv, p, c.text, c.data, TVI_SORT), nullptr);
    EXPECT_EQ(kids(tv, p), (std::vector<LPARAM>{11, 14, 13, 10, 12}));
    // Bad places: a dead parent, an "after" that is no child of the parent, no structure.
    EXPECT_EQ(add(tv, p, "x", 0, b), nullptr);
    EXPECT_EQ(SendMessage(tv, TVM_INSERTITEM, 0, 0), 0);
    // An item is made and deleted to get a handle that was once valid, which is then used as a
    // parent.
    HTREEITEM gone = add(tv, TVI_ROOT, "gone", 7);
    ASSERT_TRUE(SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(gone)));
    EXPECT_EQ(add(tv, gone, "x", 0), nullptr);
    HTREEITEM fresh = add(tv, TVI_ROOT, "fresh", 8);
    EXPECT_NE(fresh, gone) << "handles are never reused";
    // Twelve is the five roots a to e, "sorted" with its five children, and "fresh". The deleted
    // item and the refused inserts do not count.
    EXPECT_EQ(SendMessage(tv, TVM_GETCOUNT, 0, 0), 12);
    EXPECT_EQ(next(tv, TVGN_CARET), nullptr) << "inserting never selects";
    const std::string dump = UiDriver::dump(tv);
    EXPECT_NE(dump.find("sel=none lines buttons linesatroot showselalways count=12 top=0"), std::string::npos) << dump;
    // The dump writes data in hex, so 0xb is 11. A "+" marks an item with children, here a
    // collapsed one, and "-" one without.
    EXPECT_NE(dump.find("\n  + \"sorted\" img=0/0 data=0x6\n    - \"alpha\" img=0/0 data=0xb\n    - \"ALPHA\""),
              std::string::npos)
        << dump;
}

TEST_F(TreeViewTest, SelectionByMessageOrderAndRefusal) {
    HWND tv = make();
    Servers s = servers(tv);
    ASSERT_TRUE(select(tv, s.power));
    // In the log "->3" reads "from no item to item 3", with "-" standing for none. The act value
    // is the cause: 0 for a message, 1 for the mouse, 2 for the keyboard.
    EXPECT_EQ(take(), (Log{"TVN_SELCHANGING ->3 act=0 id=205", "TVN_SELCHANGED ->3 act=0 id=205"}));
    EXPECT_TRUE(select(tv, s.power));
    EXPECT_TRUE(take().empty()) << "selecting the selected item sends nothing";
    // "Select nothing and then the parent again": two pairs.
    ASSERT_TRUE(select(tv, nullptr));
    // The selection was cleared just before, so this is a change from none to item 1 and sends its
    // own pair. Going straight from Power to Server would have sent a single pair, 3>1.
    ASSERT_TRUE(select(tv, s.server));
    EXPECT_EQ(take(), (Log{"TVN_SELCHANGING 3>- act=0 id=205", "TVN_SELCHANGED 3>- act=0 id=205",
                           "TVN_SELCHANGING ->1 act=0 id=205", "TVN_SELCHANGED ->1 act=0 id=205"}));
    // A refusing parent keeps the old selection.
    parent_log().on_notify = [](NMHDR* h) -> std::optional<LRESULT> {
        // TRUE from TVN_SELCHANGING refuses the change. Other codes get no answer from this
        // handler.
        if (h->code == TVN_SELCHANGING) return TRUE;
        return std::nullopt;
    };
    EXPECT_FALSE(select(tv, s.other));
    // After a refusal there is no TVN_SELCHANGED, and the caret stays where it was.
    EXPECT_EQ(take(), (Log{"TVN_SELCHANGING 1>5 act=0 id=205"}));
    EXPECT_EQ(next(tv, TVGN_CARET), s.server);
    // The refusing handler must go before the next part, which needs its selection change to
    // succeed.
    parent_log().on_notify = nullptr;
    // Selecting inside a collapsed parent expands it first (the message's rule: it was expanded once).
    expand(tv, s.fans, TVE_COLLAPSE);
    take();
    ASSERT_TRUE(select(tv, s.fan2));
    // No expansion lines appear although Fans opens again: servers() already expanded it by
    // message once, and the message path notifies for an item only the first time.
    EXPECT_EQ(take(), (Log{"TVN_SELCHANGING 1>22 act=0 id=205", "TVN_SELCHANGED 1>22 act=0 id=205"}));
    EXPECT_NE(UiDriver::dump(tv).find("+ \"Fans\" img=0/0 expanded"), std::string::npos);
    EXPECT_FALSE(select(tv, reinterpret_cast<HTREEITEM>(static_cast<uintptr_t>(0x7fffffff)))) << "a dead handle";
}

// Expansion by TVM_EXPAND notifies once per item, while expansion by the user notifies each time.
// The steps build on each other: item a goes through expanded, collapsed, toggled, reset and
// refilled.
TEST_F(TreeViewTest, ExpansionRules) {
    HWND tv = make();
    HTREEITEM a = add(tv, TVI_ROOT, "a", 1);
    add(tv, a, "a1", 11);
    HTREEITEM leaf = add(tv, TVI_ROOT, "leaf", 2);
    // Filled by hand because add() cannot set cChildren. This item claims children without having
    // any, as a program does that fills a branch when it is first opened.
    TVINSERTSTRUCT is{};
    is.hParent = TVI_ROOT;
    is.hInsertAfter = TVI_LAST;
    is.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
    is.item.pszText = const_cast<char*>("claims");
    is.item.lParam = 3;
    is.item.cChildren = 1;
    auto claims = reinterpret_cast<HTREEITEM>(SendMessage(tv, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&is)));
    take();
    EXPECT_TRUE(expand(tv, a));
    // Here act is the expansion code: 2 is TVE_EXPAND and 1 is TVE_COLLAPSE.
    EXPECT_EQ(take(), (Log{"TVN_ITEMEXPANDING 1 act=2 id=205", "TVN_ITEMEXPANDED 1 act=2 id=205"}));
    EXPECT_TRUE(expand(tv, a));
    EXPECT_TRUE(take().empty()) << "already expanded";
    EXPECT_TRUE(expand(tv, a, TVE_COLLAPSE));
    // The item was collapsed one line above, so this toggle expands it and leaves it open for the
    // reset below.
    EXPECT_TRUE(expand(tv, a, TVE_TOGGLE));
    EXPECT_TRUE(take().empty()) << "once expanded by the message, the message notifies no more";
    EXPECT_FALSE(expand(tv, leaf)) << "no children";
    EXPECT_TRUE(expand(tv, claims)) << "claimed children count";
    EXPECT_EQ(take(), (Log{"TVN_ITEMEXPANDING 3 act=2 id=205", "TVN_ITEMEXPANDED 3 act=2 id=205"}));
    // Collapse-reset removes the children and clears the once flag: the next expand notifies.
    EXPECT_TRUE(expand(tv, a, TVE_COLLAPSE | TVE_COLLAPSERESET));
    // The log holds the removed child and no expansion pair, since the item's one notification by
    // message was already spent.
    EXPECT_EQ(take(), (Log{"TVN_DELETEITEM 11 id=205"}));
    // The reset left the item empty, and an empty item would refuse to expand, so it gets a child
    // first.
    add(tv, a, "again", 12);
    EXPECT_TRUE(expand(tv, a));
    EXPECT_EQ(take(), (Log{"TVN_ITEMEXPANDING 1 act=2 id=205", "TVN_ITEMEXPANDED 1 act=2 id=205"}));
    // A prevented user expansion: TRUE from TVN_ITEMEXPANDING.
    parent_log().on_notify = [](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code == TVN_ITEMEXPANDING) return TRUE;
        return std::nullopt;
    };
    // The item is open at this point, so the toggle is a collapse, act=1. The driver still reports
    // success because the button was there to click; the parent's refusal shows in the missing
    // TVN_ITEMEXPANDED and in the dump, where the item is still expanded.
    ASSERT_TRUE(driver_.toggle_tree_item(tv, a));
    EXPECT_EQ(take(), (Log{"NM_SETFOCUS id=205", "TVN_ITEMEXPANDING 1 act=1 id=205"}));
    EXPECT_NE(UiDriver::dump(tv).find("+ \"a\" img=0/0 expanded"), std::string::npos);
}

// One tree is carried through the whole test, so each step starts from the selection, expansion
// and focus that the step before it left.
TEST_F(TreeViewTest, MouseAndKeyboardOrders) {
    HWND tv = make();
    Servers s = servers(tv);
    // A label click: NM_CLICK with the old selection still in place, then the change by mouse.
    HTREEITEM seen_in_click = reinterpret_cast<HTREEITEM>(1);
    // The variable starts as a value no caret query would give, so finding NULL in it later proves
    // that the handler ran during NM_CLICK and saw no selection.
    parent_log().on_notify = [&](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code == NM_CLICK) seen_in_click = next(tv, TVGN_CARET);
        return std::nullopt;
    };
    ASSERT_TRUE(driver_.click_tree_item(tv, s.power));
    // NM_SETFOCUS appears for this first click alone; afterwards the tree already has the focus.
    EXPECT_EQ(take(), (Log{"NM_SETFOCUS id=205", "NM_CLICK id=205", "TVN_SELCHANGING ->3 act=1 id=205",
                           "TVN_SELCHANGED ->3 act=1 id=205"}));
    EXPECT_EQ(seen_in_click, nullptr);
    parent_log().on_notify = nullptr;
    // The button toggles only: no click, no selection change; user expansion always notifies.
    ASSERT_TRUE(driver_.toggle_tree_item(tv, s.fans));
    // Fans was open, so this is a collapse (act=1). The notifications come although servers() had
    // expanded the item by message before.
    EXPECT_EQ(take(), (Log{"TVN_ITEMEXPANDING 2 act=1 id=205", "TVN_ITEMEXPANDED 2 act=1 id=205"}));
    // A double click on a label: the first click selects, the second is NM_DBLCLK then the toggle.
    driver_.advance(1000);
    // The clock was moved on first so that this pair of clicks is not joined to the earlier one.
    // Fans is collapsed now, so the toggle at the end expands it, act=2.
    ASSERT_TRUE(driver_.double_click_tree_item(tv, s.fans));
    EXPECT_EQ(take(), (Log{"NM_CLICK id=205", "TVN_SELCHANGING 3>2 act=1 id=205", "TVN_SELCHANGED 3>2 act=1 id=205",
                           "NM_DBLCLK id=205", "TVN_ITEMEXPANDING 2 act=2 id=205", "TVN_ITEMEXPANDED 2 act=2 id=205"}));
    // Keys: TVN_KEYDOWN first, each change by keyboard.
    driver_.advance(1000);
    // The rows form one sequence starting from Fans, selected and open, and cannot be reordered.
    // Left goes from a child to its parent, then closes that parent; Right opens it, then goes to
    // its first child. End goes to the last row, 5, and Home to the first, 1, where Up has nowhere
    // to go and sends just the key.
    const struct {
        UINT vk;
        Log log;
    } keys[] = {
        {VK_DOWN, {"TVN_KEYDOWN vk=40 id=205", "TVN_SELCHANGING 2>21 act=2 id=205", "TVN_SELCHANGED 2>21 act=2 id=205"}},
        {VK_LEFT, {"TVN_KEYDOWN vk=37 id=205", "TVN_SELCHANGING 21>2 act=2 id=205", "TVN_SELCHANGED 21>2 act=2 id=205"}},
        {VK_LEFT, {"TVN_KEYDOWN vk=37 id=205", "TVN_ITEMEXPANDING 2 act=1 id=205", "TVN_ITEMEXPANDED 2 act=1 id=205"}},
        {VK_RIGHT, {"TVN_KEYDOWN vk=39 id=205", "TVN_ITEMEXPANDING 2 act=2 id=205", "TVN_ITEMEXPANDED 2 act=2 id=205"}},
        {VK_RIGHT, {"TVN_KEYDOWN vk=39 id=205", "TVN_SELCHANGING 2>21 act=2 id=205", "TVN_SELCHANGED 2>21 act=2 id=205"}},
        {VK_END, {"TVN_KEYDOWN vk=35 id=205", "TVN_SELCHANGING 21>5 act=2 id=205", "TVN_SELCHANGED 21>5 act=2 id=205"}},
        {VK_HOME, {"TVN_KEYDOWN vk=36 id=205", "TVN_SELCHANGING 5>1 act=2 id=205", "TVN_SELCHANGED 5>1 act=2 id=205"}},
        {VK_UP, {"TVN_KEYDOWN vk=38 id=205"}},
    };
    for (const auto& k : keys) {
        driver_.press(k.vk);
        EXPECT_EQ(take(), k.log) << k.vk;
    }
    // A right click: NM_RCLICK, then WM_CONTEXTMENU; the selection stays.
    RECT r{};
    // TVM_GETITEMRECT reads the item's handle from the start of the RECT it will fill. Copying the
    // bytes does this without writing to the RECT through a pointer of another type.
    std::memcpy(&r, &s.power, sizeof s.power);
    ASSERT_TRUE(SendMessage(tv, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
    // The middle of the label, since TRUE asked for the text's rectangle and not the whole row.
    const POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    driver_.mouse(tv, WM_RBUTTONDOWN, p);
    driver_.mouse(tv, WM_RBUTTONUP, p);
    EXPECT_EQ(take(), (Log{"NM_RCLICK id=205", "WM_CONTEXTMENU"}));
    // Home had selected Server, and the right click on Power does not change that.
    EXPECT_EQ(next(tv, TVGN_CARET), s.server);
}

// Deleting the selected item (or what holds it): the selection moves first, forced, then every
// deleted item goes children first.
TEST_F(TreeViewTest, DeletingTheSelectionTable) {
    // The new selection is chosen around the deleted item, not the selected one: deleting Fans
    // while Fan 2 is selected goes to Power, the next sibling of Fans. The next sibling is
    // preferred, then the previous one; deleting TVI_ROOT leaves none.
    const struct {
        const char* name;
        HTREEITEM Servers::*selected;
        HTREEITEM Servers::*deleted;  // null member: TVI_ROOT
        // Written without the " id=205" ending, which the loop adds to each line.
        Log log;
        const char* now_selected;  // in the dump after
    } cases[] = {
        {"leaf with next sibling", &Servers::fan1, &Servers::fan1,
         {"TVN_SELCHANGING 21>22 act=0", "TVN_SELCHANGED 21>22 act=0", "TVN_DELETEITEM 21"}, "sel=\"Fan 2\""},
        {"leaf with previous only", &Servers::fan2, &Servers::fan2,
         {"TVN_SELCHANGING 22>21 act=0", "TVN_SELCHANGED 22>21 act=0", "TVN_DELETEITEM 22"}, "sel=\"Fan 1\""},
        {"a parent of the selected item", &Servers::fan2, &Servers::fans,
         {"TVN_SELCHANGING 22>3 act=0", "TVN_SELCHANGED 22>3 act=0", "TVN_DELETEITEM 21", "TVN_DELETEITEM 22",
          "TVN_DELETEITEM 2"},
         "sel=\"Power\""},
        {"root with siblings", &Servers::server, &Servers::server,
         {"TVN_SELCHANGING 1>5 act=0", "TVN_SELCHANGED 1>5 act=0", "TVN_DELETEITEM 21", "TVN_DELETEITEM 22",
          "TVN_DELETEITEM 2", "TVN_DELETEITEM 3", "TVN_DELETEITEM 4", "TVN_DELETEITEM 1"},
         "sel=\"Other\""},
        {"last root, previous sibling", &Servers::other, &Servers::other,
         {"TVN_SELCHANGING 5>1 act=0", "TVN_SELCHANGED 5>1 act=0", "TVN_DELETEITEM 5"}, "sel=\"Server\""},
        {"TVI_ROOT", &Servers::fan1, nullptr,
         {"TVN_SELCHANGING 21>- act=0", "TVN_SELCHANGED 21>- act=0", "TVN_DELETEITEM 21", "TVN_DELETEITEM 22",
          "TVN_DELETEITEM 2", "TVN_DELETEITEM 3", "TVN_DELETEITEM 4", "TVN_DELETEITEM 1", "TVN_DELETEITEM 5"},
         "sel=none"},
        {"an unselected item", &Servers::power, &Servers::events, {"TVN_DELETEITEM 4"}, "sel=\"Power\""},
    };
    // Each case gets a new tree, because a deletion leaves the old one unfit for the next row of
    // the table.
    for (const auto& c : cases) {
        HWND tv = make();
        Servers s = servers(tv);
        ASSERT_TRUE(select(tv, s.*c.selected)) << c.name;
        // Drops the notifications of the setup selection. The refusing handler is installed after
        // it, or that selection would itself be refused.
        take();
        // A TRUE from TVN_SELCHANGING is ignored while the selected item goes.
        parent_log().on_notify = [](NMHDR* h) -> std::optional<LRESULT> {
            if (h->code == TVN_SELCHANGING) return TRUE;
            return std::nullopt;
        };
        // TVI_ROOT is a special value and not an item, so it cannot be a member of Servers; a null
        // member stands for it.
        HTREEITEM victim = c.deleted ? s.*c.deleted : TVI_ROOT;
        ASSERT_TRUE(SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(victim))) << c.name;
        Log want;
        for (const auto& l : c.log) want.push_back(l + " id=205");
        EXPECT_EQ(take(), want) << c.name;
        EXPECT_NE(UiDriver::dump(tv).find(c.now_selected), std::string::npos) << c.name << "\n" << UiDriver::dump(tv);
        parent_log().on_notify = nullptr;
        // Destroying the tree sends TVN_DELETEITEM for whatever is left in it, and the take() that
        // follows keeps those lines out of the next case.
        DestroyWindow(tv);
        take();
    }
    // The only root.
    HWND tv = make();
    // With no sibling and no parent to take over, the selection goes to none before the item is
    // deleted.
    HTREEITEM only_root = add(tv, TVI_ROOT, "only", 9);
    select(tv, only_root);
    take();
    SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(only_root));
    EXPECT_EQ(take(), (Log{"TVN_SELCHANGING 9>- act=0 id=205", "TVN_SELCHANGED 9>- act=0 id=205", "TVN_DELETEITEM 9 id=205"}));
}

TEST_F(TreeViewTest, DeletionHandlersAndDeadHandles) {
    HWND tv = make();
    Servers s = servers(tv);
    // The doomed item is still readable inside TVN_SELCHANGED (its lParam), and a handler that
    // deletes another item inside TVN_DELETEITEM leaves a consistent tree.
    LPARAM read_in_changed = 0;
    // The two conditions serve the two halves of the check: reading the old item while the
    // selection leaves it, and changing the tree while a branch is being deleted.
    parent_log().on_notify = [&](NMHDR* h) -> std::optional<LRESULT> {
        auto* n = reinterpret_cast<NMTREEVIEW*>(h);
        if (h->code == TVN_SELCHANGED && n->itemOld.hItem) read_in_changed = data(tv, n->itemOld.hItem);
        // Events is a sibling of Fans, outside the branch being deleted, so the nested call
        // removes an item that the outer deletion would not have reached.
        if (h->code == TVN_DELETEITEM && n->itemOld.lParam == 21)
            SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(s.events));
        return std::nullopt;
    };
    select(tv, s.fan1);
    take();
    SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(s.fans));
    EXPECT_EQ(read_in_changed, 21);
    // Events' line, 4, stands between 21 and 22: the nested deletion runs to its end inside the
    // notification for Fan 1, and the outer one then goes on with Fan 2 and Fans.
    EXPECT_EQ(take(), (Log{"TVN_SELCHANGING 21>3 act=0 id=205", "TVN_SELCHANGED 21>3 act=0 id=205",
                           "TVN_DELETEITEM 21 id=205", "TVN_DELETEITEM 4 id=205", "TVN_DELETEITEM 22 id=205",
                           "TVN_DELETEITEM 2 id=205"}));
    EXPECT_EQ(kids(tv, s.server), (std::vector<LPARAM>{3}));
    // Server, Power and Other remain.
    EXPECT_EQ(SendMessage(tv, TVM_GETCOUNT, 0, 0), 3);
    parent_log().on_notify = nullptr;
    // Dead handles answer FALSE / NULL.
    TVITEM it{};
    // The structure is complete and valid except for its handle, so the FALSE answers come from
    // the dead item and nothing else.
    it.mask = TVIF_PARAM;
    it.hItem = s.fans;
    it.lParam = 7;
    EXPECT_FALSE(SendMessage(tv, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_FALSE(SendMessage(tv, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_FALSE(SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(s.fan2)));
    EXPECT_FALSE(expand(tv, s.fans));
    EXPECT_EQ(next(tv, TVGN_CHILD, s.fans), nullptr);
    EXPECT_FALSE(SendMessage(tv, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(s.fan1)));
    // A parent that selects and deletes inside TVN_SELCHANGED.
    parent_log().on_notify = [&](NMHDR* h) -> std::optional<LRESULT> {
        auto* n = reinterpret_cast<NMTREEVIEW*>(h);
        if (h->code == TVN_SELCHANGED && n->itemNew.lParam == 5) {
            parent_log().on_notify = nullptr;
            SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(s.other));
        }
        return std::nullopt;
    };
    select(tv, s.other);
    // The second pair and the deletion belong to the call made inside the first TVN_SELCHANGED.
    // Other is the last root, so the selection falls back to Server, the previous one.
    EXPECT_EQ(take(), (Log{"TVN_SELCHANGING 3>5 act=0 id=205", "TVN_SELCHANGED 3>5 act=0 id=205",
                           "TVN_SELCHANGING 5>1 act=0 id=205", "TVN_SELCHANGED 5>1 act=0 id=205",
                           "TVN_DELETEITEM 5 id=205"}));
    EXPECT_EQ(next(tv, TVGN_CARET), s.server);
    // Destroying the tree sends every item's TVN_DELETEITEM while the parent is there.
    DestroyWindow(tv);
    // Children go first here too: Power, 3, is reported before Server, 1. Fans, its fans, Events
    // and Other were reported when they were deleted and do not appear again.
    EXPECT_EQ(take(), (Log{"TVN_DELETEITEM 3 id=205", "TVN_DELETEITEM 1 id=205"}));
}

// A handler that destroys the tree inside one of its notifications ends what the tree was doing:
// the call returns, the window is gone, and the parent heard every notification up to then.
TEST_F(TreeViewTest, AHandlerThatDestroysTheTreeEndsTheCall) {
    // The outer call that is in progress when the handler destroys the window.
    enum Action { kDeleteFans, kDeleteAll, kSelectOther, kDestroy };
    // Every item's TVN_DELETEITEM, children first, as the destroyed window empties.
    const Log kAll{"TVN_DELETEITEM 21 id=205", "TVN_DELETEITEM 22 id=205", "TVN_DELETEITEM 2 id=205",
                   "TVN_DELETEITEM 3 id=205", "TVN_DELETEITEM 4 id=205", "TVN_DELETEITEM 1 id=205",
                   "TVN_DELETEITEM 5 id=205"};
    // Each row pairs an outer call with the notification, by code and item, in which the window is
    // destroyed.
    const struct {
        const char* name;
        Action action;
        UINT code;
        LPARAM item;  // the item of the notification that destroys (itemOld, or itemNew for a selection)
        Log before;  // what the parent heard before the window went
        bool all;    // and then every item's TVN_DELETEITEM (else the items already on their way out
                     // and their ancestors are not told again)
    } cases[] = {
        {"delete, in a child's TVN_DELETEITEM", kDeleteFans, TVN_DELETEITEM, 21,
         {"TVN_DELETEITEM 21 id=205", "TVN_DELETEITEM 1 id=205", "TVN_DELETEITEM 5 id=205"}, false},
        {"delete all, in a child's TVN_DELETEITEM", kDeleteAll, TVN_DELETEITEM, 21, {"TVN_DELETEITEM 21 id=205"}, false},
        {"select, in TVN_SELCHANGING", kSelectOther, TVN_SELCHANGING, 5, {"TVN_SELCHANGING ->5 act=0 id=205"}, true},
        {"select, in TVN_SELCHANGED", kSelectOther, TVN_SELCHANGED, 5,
         {"TVN_SELCHANGING ->5 act=0 id=205", "TVN_SELCHANGED ->5 act=0 id=205"}, true},
        {"destroy, in a child's TVN_DELETEITEM", kDestroy, TVN_DELETEITEM, 21, {}, true},
    };
    for (const auto& c : cases) {
        HWND tv = make();
        Servers s = servers(tv);
        parent_log().on_notify = [&](NMHDR* h) -> std::optional<LRESULT> {
            auto* n = reinterpret_cast<NMTREEVIEW*>(h);
            // A deletion describes its item in itemOld, a selection change describes the item it
            // goes to in itemNew, so the field to compare depends on the code.
            const LPARAM item = h->code == TVN_DELETEITEM ? n->itemOld.lParam : n->itemNew.lParam;
            // The notifications sent while the window empties come through this same handler, so
            // the window is checked before it is destroyed.
            if (h->code == c.code && item == c.item && IsWindow(tv)) DestroyWindow(tv);
            return std::nullopt;
        };
        switch (c.action) {
            case kDeleteFans: SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(s.fans)); break;
            case kDeleteAll: SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)); break;
            case kSelectOther: select(tv, s.other); break;
            // Here the outer call is itself a DestroyWindow, and the handler calls it a second
            // time from inside. The expected log still has each item once.
            case kDestroy: DestroyWindow(tv); break;
        }
        parent_log().on_notify = nullptr;
        // Reaching this line is part of the test: the outer call has returned although its window
        // went away beneath it.
        EXPECT_FALSE(IsWindow(tv)) << c.name;
        Log want = c.before;
        if (c.all) want.insert(want.end(), kAll.begin(), kAll.end());
        EXPECT_EQ(take(), want) << c.name;
    }
}

TEST_F(TreeViewTest, CollapseOverTheSelectionMovesItToTheParent) {
    HWND tv = make();
    Servers s = servers(tv);
    // Fan 2 is two levels below Server, so collapsing Server hides the selected item without being
    // its direct parent.
    select(tv, s.fan2);
    take();
    ASSERT_TRUE(driver_.toggle_tree_item(tv, s.server));
    // The selection change falls between the two expansion notifications. It has act=0 although a
    // click started it, because the collapse moves the selection and not the mouse.
    EXPECT_EQ(take(), (Log{"NM_SETFOCUS id=205", "TVN_ITEMEXPANDING 1 act=1 id=205", "TVN_SELCHANGING 22>1 act=0 id=205",
                           "TVN_SELCHANGED 22>1 act=0 id=205", "TVN_ITEMEXPANDED 1 act=1 id=205"}));
}

// The container's health branch: entries under a health node mirror abnormal sources; selecting an
// entry shows its source. A selected entry deleted because its source became normal hands the
// selection to the next entry, else the previous, else the health node, and the view then shows
// that entry's source or the health node's list. At the end of a batch the view selects the source
// itself before deleting the entry, so the deletion moves no selection.
TEST_F(TreeViewTest, HealthBranchEntryDeletedByAStatusChange) {
    // A small model of the view's data. A node's index in the vector is also its item's lParam, so
    // a notification leads straight to its node.
    struct Node {
        const char* name;
        bool health_kind;  // the health node and its entries
        // The link runs both ways: with Fan 1 as node 1 and its entry as node 10, node 1 has
        // linked 10 and node 10 has linked 1.
        int linked;        // the entry's source or the source's entry, -1: none
        // 3 is the normal state here; the fans and their entries start at 5.
        int status;
        HTREEITEM item;
    };
    // In the logs 10, 11 and 12 are the entries of Fan 1, 2 and 3, and 4 is the health node.
    // "10>4" is therefore the last entry handing the selection to its parent.
    const struct {
        const char* name;
        int entries;       // entries for sources 1..entries (Fan 1, Fan 2, Fan 3)
        int selected;      // the selected entry (its source's number)
        int normal;        // the source that becomes normal
        bool end_of_batch; // the view selects the source before deleting the entry
        Log log;
        const char* shown;
    } cases[] = {
        {"next entry", 3, 1, 1, false,
         {"TVN_SELCHANGING 10>11 act=0", "TVN_SELCHANGED 10>11 act=0", "TVN_DELETEITEM 10"}, "Fan 2"},
        {"previous entry", 2, 2, 2, false,
         {"TVN_SELCHANGING 11>10 act=0", "TVN_SELCHANGED 11>10 act=0", "TVN_DELETEITEM 11"}, "Fan 1"},
        {"the health node", 1, 1, 1, false,
         {"TVN_SELCHANGING 10>4 act=0", "TVN_SELCHANGED 10>4 act=0", "TVN_DELETEITEM 10"}, "list of Health"},
        {"end of a batch", 2, 1, 1, true,
         {"TVN_SELCHANGING 10>1 act=0", "TVN_SELCHANGED 10>1 act=0", "TVN_DELETEITEM 10"}, "Fan 1"},
    };
    for (const auto& c : cases) {
        HWND tv = make();
        // lParam: 0 Server, 1..3 Fan 1..3 (sources), 4 Health, 9 + k the entry of Fan k.
        std::vector<Node> nodes(13, Node{"", false, -1, 3, nullptr});
        // The vector has 13 places, 0 to 12, the last being 9 + 3 for the entry of Fan 3. It is
        // never resized, which keeps the Node references taken below valid.
        nodes[0] = {"Server", false, -1, 3, add(tv, TVI_ROOT, "Server", 0)};
        for (int k = 1; k <= 3; ++k) nodes[static_cast<size_t>(k)] = {k == 1 ? "Fan 1" : k == 2 ? "Fan 2" : "Fan 3", false, -1, 5, nullptr};
        // The items are added once the nodes have their names, and in order, so that the three
        // fans come before Health under Server.
        for (int k = 1; k <= 3; ++k) nodes[static_cast<size_t>(k)].item = add(tv, nodes[0].item, nodes[static_cast<size_t>(k)].name, k);
        nodes[4] = {"Health", true, -1, 5, add(tv, nodes[0].item, "Health", 4)};
        for (int k = 1; k <= c.entries; ++k) {
            Node& e = nodes[static_cast<size_t>(9 + k)];
            e = {nodes[static_cast<size_t>(k)].name, true, k, 5, add(tv, nodes[4].item, nodes[static_cast<size_t>(k)].name, 9 + k)};
            // The other half of the link; without it the status change below could not find the
            // entry that has to go.
            nodes[static_cast<size_t>(k)].linked = 9 + k;
        }
        expand(tv, nodes[0].item);
        expand(tv, nodes[4].item);
        // The view's selection rule, on TVN_SELCHANGED.
        std::string shown;
        parent_log().on_notify = [&](NMHDR* h) -> std::optional<LRESULT> {
            // The handler is installed after the setup, so the first change it sees is the test's
            // own selection.
            if (h->code != TVN_SELCHANGED) return std::nullopt;
            const auto* nm = reinterpret_cast<NMTREEVIEW*>(h);
            // When the selection goes to none there is no node to look up, and the view keeps what
            // it showed.
            if (!nm->itemNew.hItem) return std::nullopt;
            const Node* n = &nodes[static_cast<size_t>(nm->itemNew.lParam)];
            if (n->linked >= 0) {
                const Node& l = nodes[static_cast<size_t>(n->linked)];
                // The selection has just left an entry that is already normal for that entry's own
                // source. The view shows that source already, so nothing is to be done. This is
                // the end of a batch: going from 10 to 1, node 1 links to 10, the old item, whose
                // status is 3.
                if (l.item == nm->itemOld.hItem && l.health_kind && l.status == 3) return std::nullopt;
                // An entry stands for its source, so the source's name is shown. Going from 10 to
                // 11, node 11 links to 2 and the view shows "Fan 2".
                if (n->health_kind && !l.health_kind) n = &l;
            }
            // The health node belongs to the branch but links to nothing, and that pair of
            // conditions is what picks the list.
            shown = n->linked < 0 && n->health_kind ? std::string("list of ") + n->name : n->name;
            return std::nullopt;
        };
        Node& entry = nodes[static_cast<size_t>(9 + c.selected)];
        ASSERT_TRUE(select(tv, entry.item)) << c.name;
        ASSERT_EQ(shown, nodes[static_cast<size_t>(c.selected)].name) << c.name << ": selecting an entry shows its source";
        take();
        // The source becomes normal: its entry goes.
        Node& source = nodes[static_cast<size_t>(c.normal)];
        // Found through the source's link, which therefore has to stay set until the deletion is
        // done.
        Node& doomed = nodes[static_cast<size_t>(source.linked)];
        source.status = 3;
        if (c.end_of_batch) {
            // The status must change before the selection does, because the handler reads it
            // during the select() call.
            doomed.status = 3;
            ASSERT_TRUE(select(tv, source.item)) << c.name;
        }
        // In the batch case the entry is no longer selected, so the deletion adds only its
        // TVN_DELETEITEM. In the others it moves the selection first, which runs the handler above
        // from inside this call.
        ASSERT_TRUE(SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(doomed.item))) << c.name;
        // Cut after the deletion, since the handler still follows links while the deletion is
        // running.
        source.linked = -1;
        Log want;
        for (const auto& l : c.log) want.push_back(l + " id=205");
        EXPECT_EQ(take(), want) << c.name;
        EXPECT_EQ(shown, c.shown) << c.name;
        parent_log().on_notify = nullptr;
        DestroyWindow(tv);
        take();
    }
}

TEST_F(TreeViewTest, CallbacksAskOnlyForPaintedRows) {
    HWND tv = make(kTreeStyle, 200);
    TVINSERTSTRUCT is{};
    is.hParent = TVI_ROOT;
    is.hInsertAfter = TVI_LAST;
    is.item.mask = TVIF_TEXT | TVIF_PARAM;
    // The tree stores no text for these items and asks the parent with TVN_GETDISPINFO when it
    // needs one. Each such question is a line in the log, so the log shows which rows were asked
    // for.
    is.item.pszText = LPSTR_TEXTCALLBACK;
    for (int i = 0; i < 1000; ++i) {
        is.item.lParam = i;
        SendMessage(tv, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&is));
    }
    const int per = static_cast<int>(SendMessage(tv, TVM_GETVISIBLECOUNT, 0, 0));
    ASSERT_GT(per, 5);
    // 300 bytes: 258 letters a, the two bytes of an é in UTF-8, and 40 letters b. The dump is
    // later expected to hold the 258 a and no part of the é, so a limit that falls inside a
    // character must drop that character whole.
    const std::string long_text = std::string(258, 'a') + "\xC3\xA9" + std::string(40, 'b');
    parent_log().on_notify = [&](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code != TVN_GETDISPINFO) return std::nullopt;
        auto* d = reinterpret_cast<NMTVDISPINFO*>(h);
        std::string t = d->item.lParam == 0 ? long_text : "node " + std::to_string(d->item.lParam);
        // cchTextMax bounds the copy. A short answer brings its terminating NUL along; the long
        // one fills the buffer without one, which leaves ending the text to the tree.
        memcpy(d->item.pszText, t.data(), std::min<size_t>(t.size() + 1, static_cast<size_t>(d->item.cchTextMax)));
        // Item 1 alone asks the tree to keep the answer, so it can be told from its neighbours,
        // which are asked again at the next paint.
        if (d->item.lParam == 1) d->item.mask |= TVIF_DI_SETITEM;
        return 0;
    };
    take();
    // The whole client is made invalid so that each row in view has to be drawn, and asked for, in
    // the one paint that follows.
    InvalidateRect(tv, nullptr, TRUE);
    UpdateWindow(tv);
    Log asks = take();
    // The rows of the client as the paint's bars left it: the whole ones at least, none below the
    // one its bottom cuts.
    const int shown = static_cast<int>(SendMessage(tv, TVM_GETVISIBLECOUNT, 0, 0));
    ASSERT_GE(asks.size(), static_cast<size_t>(shown));
    // One more than the whole rows allows for a row that the bottom edge cuts.
    EXPECT_LE(asks.size(), static_cast<size_t>(per + 1));
    // "TVN_GETDISPINFO " is 16 characters long, so the number that follows is the item's data. The
    // data equals the row index here, and an index equal to the count of whole rows is the cut row
    // at the bottom.
    for (const auto& a : asks) EXPECT_LE(std::stoi(a.substr(16)), shown) << a;
    const std::string dump = UiDriver::dump(tv);
    EXPECT_TRUE(take().empty()) << "dump asks nothing";
    // "shown:" marks a text that came from the parent for painting and was not kept as the item's
    // own.
    EXPECT_NE(dump.find("- shown:\"" + std::string(258, 'a') + "\" "), std::string::npos) << "cut to a whole character";
    EXPECT_NE(dump.find("- \"node 1\" img"), std::string::npos) << "TVIF_DI_SETITEM keeps the text";
    // 0x3e7 is 999, the last item. It was never painted, so its text is still an open callback.
    EXPECT_NE(dump.find("- <cb> img=0/0 data=0x3e7"), std::string::npos);
    // One row down: only the incoming row is asked (the rest scroll in the same paint here, so
    // at most a page), never item 1 again.
    SendMessage(tv, WM_VSCROLL, SB_LINEDOWN, 0);
    UpdateWindow(tv);
    // The space after the 1 matters: without it the search would also match items 10 to 19, which
    // are rightly asked for.
    for (const auto& a : take()) EXPECT_EQ(a.find("TVN_GETDISPINFO 1 "), std::string::npos) << a;
}

TEST_F(TreeViewTest, CallbackChildrenAskedForPaintedRowsAndOnExpansion) {
    HWND tv = make(kTreeStyle, 200);
    TVINSERTSTRUCT is{};
    is.hParent = TVI_ROOT;
    is.hInsertAfter = TVI_LAST;
    is.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
    is.item.pszText = const_cast<char*>("node");
    // The number of children is left to the parent while the text is fixed, so each question in
    // this test is about children alone.
    is.item.cChildren = I_CHILDRENCALLBACK;
    std::vector<HTREEITEM> items;
    for (int i = 0; i < 500; ++i) {
        is.item.lParam = i;
        items.push_back(reinterpret_cast<HTREEITEM>(SendMessage(tv, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&is))));
    }
    const int per = static_cast<int>(SendMessage(tv, TVM_GETVISIBLECOUNT, 0, 0));
    // Even items have children, odd ones not; item 2 asks to be kept.
    parent_log().on_notify = [&](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code != TVN_GETDISPINFO) return std::nullopt;
        auto* d = reinterpret_cast<NMTVDISPINFO*>(h);
        // The tree may ask for nothing but the children. The TVIF_DI_SETITEM bit is masked out
        // because it is not part of the question.
        EXPECT_EQ(d->item.mask & ~static_cast<UINT>(TVIF_DI_SETITEM), static_cast<UINT>(TVIF_CHILDREN));
        d->item.cChildren = d->item.lParam % 2 == 0 ? 1 : 0;
        if (d->item.lParam == 2) d->item.mask |= TVIF_DI_SETITEM;
        return 0;
    };
    take();
    InvalidateRect(tv, nullptr, TRUE);
    UpdateWindow(tv);
    Log asks = take();
    ASSERT_GE(asks.size(), static_cast<size_t>(per));
    EXPECT_LE(asks.size(), static_cast<size_t>(per + 1)) << "the painted rows only";
    for (const auto& a : asks) EXPECT_LE(std::stoi(a.substr(16)), per) << a;
    // Items below the view have not been asked about and still show the callback in the dump.
    EXPECT_TRUE(UiDriver::dump(tv).find("children=cb") != std::string::npos);
    EXPECT_TRUE(take().empty()) << "dump asks nothing";
    // The button follows the answer: an odd item has none to toggle.
    EXPECT_FALSE(driver_.toggle_tree_item(tv, items[1]));
    // Expanding asks (the answer decides); an item without children does not expand.
    take();
    EXPECT_FALSE(SendMessage(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(items[1])));
    // The mask is printed in decimal: 64 is TVIF_CHILDREN. The answer for item 1 is 0, so no
    // expansion notification follows.
    EXPECT_EQ(take(), (Log{"TVN_GETDISPINFO 1 mask=64 id=205"}));
    EXPECT_TRUE(SendMessage(tv, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(items[4])));
    Log log = take();
    ASSERT_FALSE(log.empty());
    // The question comes before the expansion. The rest of the log is searched rather than
    // compared, so other lines may stand around the expected one.
    EXPECT_EQ(log[0], "TVN_GETDISPINFO 4 mask=64 id=205");
    EXPECT_NE(std::find(log.begin(), log.end(), "TVN_ITEMEXPANDING 4 act=2 id=205"), log.end());
    // TVIF_DI_SETITEM: item 2 is not asked again.
    InvalidateRect(tv, nullptr, TRUE);
    UpdateWindow(tv);
    for (const auto& a : take()) EXPECT_EQ(a.find("TVN_GETDISPINFO 2 "), std::string::npos) << a;
    TVITEM it{};
    it.mask = TVIF_CHILDREN;
    it.hItem = items[2];
    ASSERT_TRUE(SendMessage(tv, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it)));
    // The kept answer is returned without a question, as the empty log after it confirms.
    EXPECT_EQ(it.cChildren, 1);
    EXPECT_TRUE(take().empty());
}

// Positive when b is the larger, so larger data comes first. The difference is narrowed to int,
// which is fine for the small data used here.
int CALLBACK by_data_desc(LPARAM a, LPARAM b, LPARAM) { return static_cast<int>(b - a); }
// Answers -1, 0 or 1 with no regard to its items, so the answers need not form an order at all. It
// stands for a broken comparison, under which a sort must still end and keep each item.
int CALLBACK at_random(LPARAM, LPARAM, LPARAM seed) {
    // Seeded by the first call; the seed passed to later calls has no effect.
    static std::mt19937 rng(static_cast<unsigned>(seed));
    return static_cast<int>(rng() % 3) - 1;
}

TEST_F(TreeViewTest, Sorting) {
    HWND tv = make();
    HTREEITEM root = add(tv, TVI_ROOT, "root", 100);
    const char* names[] = {"Fan 2", "alpha", "Fan 10", "Beta", "fan 2"};
    std::vector<HTREEITEM> items;
    for (int i = 0; i < 5; ++i) items.push_back(add(tv, root, names[i], i));
    // Children placed in the wrong order one level down show whether a sort went into the subtree.
    add(tv, items[1], "z", 50);
    add(tv, items[1], "y", 51);
    expand(tv, root);
    select(tv, items[2]);
    take();
    ASSERT_TRUE(SendMessage(tv, TVM_SORTCHILDREN, TRUE, reinterpret_cast<LPARAM>(root)));
    // The texts read alpha, Beta, Fan 10, Fan 2, fan 2. "Fan 10" precedes "Fan 2" because
    // characters are compared, 1 before 2, and not numbers. The last two are equal by the case
    // rule and keep the order they were added in.
    EXPECT_EQ(kids(tv, root), (std::vector<LPARAM>{1, 3, 2, 0, 4})) << "case rule, stable";
    EXPECT_EQ(kids(tv, items[1]), (std::vector<LPARAM>{51, 50})) << "recursed";
    EXPECT_EQ(next(tv, TVGN_CARET), items[2]);
    EXPECT_TRUE(take().empty()) << "sorting changes no selection or expansion";
    // The structure names the parent whose children are sorted, the comparison, and a value handed
    // to it on each call.
    TVSORTCB cb{root, by_data_desc, 0};
    ASSERT_TRUE(SendMessage(tv, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&cb)));
    EXPECT_EQ(kids(tv, root), (std::vector<LPARAM>{4, 3, 2, 1, 0}));
    EXPECT_EQ(kids(tv, items[1]), (std::vector<LPARAM>{51, 50})) << "the callback sort is one level";
    cb.lpfnCompare = at_random;
    cb.lParam = 7;
    ASSERT_TRUE(SendMessage(tv, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&cb)));
    std::vector<LPARAM> got = kids(tv, root);
    // The order after a random comparison is not predictable, so the data is sorted before the
    // comparison to check that no item was lost or doubled.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<LPARAM>{0, 1, 2, 3, 4})) << "every item once";
    cb.lpfnCompare = nullptr;
    EXPECT_FALSE(SendMessage(tv, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&cb)));
}

// A sorted insert goes before the first sibling that sorts after it, whatever order the siblings
// came in: in order (the common case, appended), out of order by TVI_LAST or TVI_FIRST, renamed.
TEST_F(TreeViewTest, SortedInsertsAmongSiblingsOfEveryOrder) {
    HWND tv = make();
    auto set_text = [&](HTREEITEM h, const char* text) {
        TVITEM it{};
        it.mask = TVIF_TEXT;
        it.hItem = h;
        it.pszText = const_cast<char*>(text);
        return SendMessage(tv, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&it));
    };
    // The earlier siblings get data 0, 1, 2 in the order they were added, whatever place they
    // took. For b then a by TVI_LAST, "aa" goes before b, the first that sorts after it, which
    // gives 9 0 1. For c put in front of a, nothing sorts after "d", so it goes last: 1 0 9.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, HTREEITEM>> before;  // text, place
        const char* sorted;
        std::vector<LPARAM> expected;  // the data in order; the sorted insert's is 9
    } cases[] = {
        {"in order: after the last", {{"a", TVI_SORT}, {"b", TVI_SORT}, {"c", TVI_SORT}}, "d", {0, 1, 2, 9}},
        {"in order, equal to the last: after it", {{"a", TVI_SORT}, {"B", TVI_SORT}}, "b", {0, 1, 9}},
        {"in order: in the middle", {{"a", TVI_SORT}, {"c", TVI_SORT}}, "b", {0, 9, 1}},
        {"out of order by TVI_LAST", {{"b", TVI_LAST}, {"a", TVI_LAST}}, "aa", {9, 0, 1}},
        {"out of order by TVI_FIRST", {{"a", TVI_SORT}, {"c", TVI_FIRST}}, "d", {1, 0, 9}},
        {"none yet", {}, "x", {9}},
    };
    for (const Case& c : cases) {
        // Each case has a parent of its own, so one tree serves them all without the cases mixing.
        HTREEITEM root = add(tv, TVI_ROOT, c.what, 100);
        LPARAM serial = 0;
        for (const auto& [text, place] : c.before) add(tv, root, text, serial++, place);
        add(tv, root, c.sorted, 9, TVI_SORT);
        EXPECT_EQ(kids(tv, root), c.expected) << c.what;
    }
    // Renamed out of order: the next sorted insert walks again.
    HTREEITEM root = add(tv, TVI_ROOT, "renamed", 100);
    HTREEITEM a = add(tv, root, "a", 0, TVI_SORT);
    add(tv, root, "b", 1, TVI_SORT);
    // The rename leaves the item where it is, so the siblings are no longer in order although each
    // was inserted sorted.
    ASSERT_TRUE(set_text(a, "z"));  // z, b
    add(tv, root, "c", 9, TVI_SORT);
    // "c" goes before "z". Had the tree still taken the siblings for ordered and compared just
    // with the last, "b", it would have appended "c" and given 0 1 9.
    EXPECT_EQ(kids(tv, root), (std::vector<LPARAM>{9, 0, 1}));
}

// The rows the control shows (walked with TVGN_NEXTVISIBLE, placed by TVM_GETITEMRECT) must be
// the ones the tree's structure and expansion imply after every kind of change, including changes
// made by handlers in the middle of a deletion.
TEST_F(TreeViewTest, RedrawOffDefersEveryRepaintToWhenItIsTurnedOn) {
    HWND tv = make();
    HTREEITEM group = add(tv, TVI_ROOT, "Group", 1);
    // Paints what the creation and the insertion asked for, so that the update region is empty and
    // anything found in it later comes from the steps below.
    driver_.pump();
    RECT dirty{};
    ASSERT_FALSE(GetUpdateRect(tv, &dirty, FALSE));
    SendMessage(tv, WM_SETREDRAW, FALSE, 0);
    // A branch filled while redrawing is off: inserts (sorted), scrolls, expansion, selection.
    for (const char* name : {"Delta", "Alpha", "Charlie", "Bravo"}) {
        // The first letter serves as data, so the sorted order can be checked as A, B, C, D.
        HTREEITEM h = add(tv, group, name, name[0], TVI_SORT);
        SendMessage(tv, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(h));
    }
    expand(tv, group);
    select(tv, next(tv, TVGN_CHILD, group));
    EXPECT_FALSE(GetUpdateRect(tv, &dirty, FALSE));
    // The control's state changed all the same.
    EXPECT_EQ(kids(tv, group), (std::vector<LPARAM>{'A', 'B', 'C', 'D'}));
    SendMessage(tv, WM_SETREDRAW, TRUE, 0);
    // Turning redraw on asks for the repaint that the changes made meanwhile did not ask for.
    EXPECT_TRUE(GetUpdateRect(tv, &dirty, FALSE));
    driver_.pump();
    EXPECT_FALSE(GetUpdateRect(tv, &dirty, FALSE));
}

// TVM_ENSUREVISIBLE of an item already in view changes nothing on the screen and paints nothing;
// of an item below the view it scrolls and the tree is painted again.
TEST_F(TreeViewTest, EnsureVisiblePaintsOnlyWhenItScrolls) {
    // The height of 100 holds few of the 30 rows, so the first and the last item cannot be in view
    // together.
    HWND tv = make(kTreeStyle, 100);
    std::vector<HTREEITEM> items;
    for (int i = 0; i < 30; ++i) items.push_back(add(tv, TVI_ROOT, ("Server " + std::to_string(i)).c_str(), i));
    driver_.pump();
    RECT dirty{};
    // The cases run in order, each from the scroll position the one before left. Item 29 appears
    // twice: the first call scrolls to it, the second finds it in view. Item 0 then scrolls back.
    const struct {
        int item;
        bool scrolls;
    } cases[] = {{0, false}, {2, false}, {29, true}, {29, false}, {0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const LRESULT first = SendMessage(tv, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0);
        SendMessage(tv, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(items[static_cast<size_t>(c.item)]));
        // A change of the first visible item is the proof that the tree scrolled, and the update
        // region must agree with it.
        EXPECT_EQ(SendMessage(tv, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0) != first, c.scrolls);
        EXPECT_EQ(GetUpdateRect(tv, &dirty, FALSE) != FALSE, c.scrolls);
        // Paints now, so a repaint asked for by this case is not counted against the next.
        driver_.pump();
    }
}

TEST_F(TreeViewTest, VisibleRowsFollowEveryChange) {
    HWND tv = make(kTreeStyle, 200);
    // The fixed seed makes the same sequence of changes on each run, so a failing step number can
    // be reproduced.
    std::mt19937 rng(2718);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Kept in step with the tree by insert(), which adds to it, and by the TVN_DELETEITEM handler,
    // which takes from it. A dead handle left here would be picked by any() and used as if it were
    // alive.
    std::vector<HTREEITEM> items;  // the live ones
    LPARAM serial = 0;
    auto forget = [&](HTREEITEM h) { items.erase(std::remove(items.begin(), items.end(), h), items.end()); };
    auto any = [&]() { return items.empty() ? nullptr : items[static_cast<size_t>(pick(static_cast<int>(items.size())))]; };
    auto state = [&](HTREEITEM h) {
        TVITEM it{};
        it.mask = TVIF_STATE;
        it.hItem = h;
        it.stateMask = TVIS_EXPANDED;
        SendMessage(tv, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it));
        return it.state;
    };
    // Builds the rows from structure alone: an item, then, if it is expanded, its children in the
    // same way, then its next sibling. It is a std::function because it calls itself.
    std::function<void(HTREEITEM, std::vector<HTREEITEM>&)> expected = [&](HTREEITEM first, std::vector<HTREEITEM>& out) {
        for (HTREEITEM c = first; c; c = next(tv, TVGN_NEXT, c)) {
            out.push_back(c);
            if (state(c) & TVIS_EXPANDED) expected(next(tv, TVGN_CHILD, c), out);
        }
    };
    const int row_h = static_cast<int>(SendMessage(tv, TVM_GETITEMHEIGHT, 0, 0));
    // Compares three views of the rows: the walk by visible items, the last visible item, and the
    // rectangles. The ASSERTs leave just this lambda, which is why the main loop looks at
    // HasFatalFailure() after calling it.
    auto check = [&](int step) {
        std::vector<HTREEITEM> want, got;
        expected(next(tv, TVGN_ROOT), want);
        for (HTREEITEM h = next(tv, TVGN_ROOT); h; h = next(tv, TVGN_NEXTVISIBLE, h)) got.push_back(h);
        ASSERT_EQ(got, want) << "step " << step;
        ASSERT_EQ(next(tv, TVGN_LASTVISIBLE), want.empty() ? nullptr : want.back()) << "step " << step;
        const HTREEITEM top = next(tv, TVGN_FIRSTVISIBLE);
        // The index of the row at the top of the client.
        const auto top_row = std::find(want.begin(), want.end(), top) - want.begin();
        // Every seventh row is enough to catch a shift in the positions, and keeps the many steps
        // quick.
        for (size_t i = 0; i < want.size(); i += 7) {
            RECT r{};
            std::memcpy(&r, &want[i], sizeof want[i]);
            ASSERT_TRUE(SendMessage(tv, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&r))) << "step " << step;
            // Rows are counted from the top one: with row 3 at the top, row 7 lies 4 heights down
            // and row 0 lies 3 heights above the client.
            ASSERT_EQ(r.top, (static_cast<int>(i) - top_row) * row_h) << "step " << step << " row " << i;
        }
    };
    auto insert = [&](HTREEITEM parent) {
        const HTREEITEM afters[] = {TVI_FIRST, TVI_LAST, TVI_SORT, nullptr};
        HTREEITEM after = afters[pick(4)];
        // Each child replaces the choice with a chance of one in three, so the last one picked
        // wins. A parent without children, or without a lucky child, gets TVI_LAST.
        if (!after) {  // after a child of the parent, if it has one
            after = TVI_LAST;
            for (HTREEITEM c = next(tv, TVGN_CHILD, parent); c; c = next(tv, TVGN_NEXT, c))
                if (pick(3) == 0) after = c;
        }
        const std::string text = "item " + std::to_string(pick(50));
        // An insertion may be refused, for instance when a deletion handler chose the parent, so
        // only real handles are recorded.
        if (HTREEITEM h = add(tv, parent, text.c_str(), ++serial, after)) items.push_back(h);
    };
    // Deletion handlers now and then delete another item or add one.
    parent_log().on_notify = [&](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code != TVN_DELETEITEM) return std::nullopt;
        // The dying item leaves the list before anything else is done, so the random actions below
        // cannot choose it.
        forget(reinterpret_cast<NMTREEVIEW*>(h)->itemOld.hItem);
        const int what = pick(12);
        // One chance in twelve for each kind of interference. A nested deletion comes back through
        // this handler for its own items.
        if (what == 0 && !items.empty()) SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(any()));
        if (what == 1) insert(pick(2) ? TVI_ROOT : any());
        return std::nullopt;
    };
    // Starts with up to 60 items, so that the first steps already have branches to work on.
    for (int i = 0; i < 60; ++i) insert(items.empty() || pick(4) == 0 ? TVI_ROOT : any());
    // Of 20 equal chances, 7 insert, 2 delete, 5 expand or collapse, 2 set the state directly, and
    // one each sorts, scrolls, selects and paints. The rows are compared after each step.
    for (int step = 0; step < 1500; ++step) {
        const int op = pick(20);
        HTREEITEM h = any();
        // With no live item left the step becomes an insertion at the root, so the later branches
        // can rely on h.
        if (op < 7 || !h) {
            insert(!h || pick(5) == 0 ? TVI_ROOT : h);
        } else if (op < 9) {
            // Emptying the whole tree is kept to one deletion in 40, or the tree would seldom grow
            // large enough to scroll.
            SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(pick(40) == 0 ? TVI_ROOT : h));
        } else if (op < 14) {
            const UINT codes[] = {TVE_EXPAND, TVE_COLLAPSE, TVE_TOGGLE, TVE_COLLAPSE | TVE_COLLAPSERESET};
            // The collapse-reset code is last in the array and within reach only at each fifth
            // step, because it throws away a whole branch.
            expand(tv, h, codes[pick(step % 5 == 0 ? 4 : 3)]);
        } else if (op < 16) {
            TVITEM it{};
            it.mask = TVIF_STATE;
            it.hItem = h;
            it.stateMask = TVIS_EXPANDED;
            // Flips the expanded bit through the item's state and not through TVM_EXPAND; the rows
            // have to follow this way as well.
            it.state = (state(h) & TVIS_EXPANDED) ^ TVIS_EXPANDED;
            SendMessage(tv, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&it));
        } else if (op < 17) {
            SendMessage(tv, TVM_SORTCHILDREN, pick(2), reinterpret_cast<LPARAM>(pick(4) == 0 ? TVI_ROOT : h));
        } else if (op < 18) {
            SendMessage(tv, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(h));
        } else if (op < 19) {
            select(tv, h);
        } else {
            UpdateWindow(tv);
        }
        // The log is not examined here; emptying it keeps it from growing over the 1500 steps.
        take();
        check(step);
        if (HasFatalFailure()) return;
    }
    parent_log().on_notify = nullptr;
}

// Each change repaints only what it shows differently, and all of it: after the change and the
// repaint it asked for, the pixels are those of a repaint of the whole control. The changes meet
// rows above, in and below the client area, with lines, buttons and images, scrolled or not.
TEST_F(TreeViewTest, EachChangeRepaintsWhatItChanged) {
    HIMAGELIST il = fixture_images();
    ASSERT_NE(il, nullptr);
    HWND tv = make(kTreeStyle, 160);
    SendMessage(tv, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(il));
    // Each item shows image 1, or image 2 while it is selected, so a row that was not repainted
    // after a selection change would differ in its picture as well.
    auto put = [&](HTREEITEM parent, const char* text, HTREEITEM after = TVI_LAST) {
        TVINSERTSTRUCT is{};
        is.hParent = parent;
        is.hInsertAfter = after;
        is.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        is.item.pszText = const_cast<char*>(text);
        is.item.iImage = 1;
        is.item.iSelectedImage = 2;
        return reinterpret_cast<HTREEITEM>(SendMessage(tv, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&is)));
    };
    // The one value goes into each field, and the mask decides which of them the tree takes.
    auto set = [&](HTREEITEM h, UINT mask, int value) {
        TVITEM it{};
        it.mask = mask;
        it.hItem = h;
        it.iImage = it.iSelectedImage = value;
        it.cChildren = value;
        it.lParam = value;
        SendMessage(tv, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&it));
    };
    HTREEITEM a = put(TVI_ROOT, "Server A");
    HTREEITEM fans = put(a, "Fans");
    HTREEITEM fan1 = put(fans, "Fan 1");
    HTREEITEM power = put(a, "Power");
    expand(tv, a);
    expand(tv, fans);
    SetFocus(tv);
    select(tv, fan1);
    driver_.pump();
    // Filled by the change that adds roots until the bar shows, and used by the later ones to
    // reach rows below the client and finally to delete those roots.
    HTREEITEM last = nullptr;
    std::vector<HTREEITEM> more;
    // The changes add up: each starts from the tree the one before left, so their order is part of
    // the test. The scrolled cases, for example, need the roots that brought the scroll bar.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"a last root", [&] { put(TVI_ROOT, "Server B"); }},
        {"a first child under a collapsed row", [&] { put(power, "Supply 1"); }},
        {"a second child under a collapsed row", [&] { put(power, "Supply 2"); }},
        {"a last child of an expanded row", [&] { put(fans, "Fan 2"); }},
        {"a first child of an expanded row", [&] { put(fans, "Fan 0", TVI_FIRST); }},
        {"a first root", [&] { put(TVI_ROOT, "Server 0", TVI_FIRST); }},
        {"roots until the bar shows", [&] {
             // After the loop, last is the eighth of these roots, which later changes use as a row
             // below the client.
             for (int i = 0; i < 8; ++i) more.push_back(last = put(TVI_ROOT, "More"));
         }},
        {"a child under a row below the client", [&] { put(last, "Disks"); }},
        {"an image", [&] { set(fan1, TVIF_IMAGE | TVIF_SELECTEDIMAGE, 0); }},
        {"a claim of children", [&] { set(fan1, TVIF_CHILDREN, 1); }},
        {"an image and data below the client", [&] { set(last, TVIF_IMAGE | TVIF_PARAM, 0); }},
        {"scrolled down", [&] { SendMessage(tv, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 3), 0); }},
        {"a child above the first row shown", [&] { put(a, "Alarms", TVI_FIRST); }},
        {"an image above the first row shown", [&] { set(a, TVIF_IMAGE, 2); }},
        {"a child after a sibling whose rows begin above", [&] { put(a, "Events", fans); }},
        {"a first child under a collapsed row, scrolled", [&] { put(fan1, "Blade 1"); }},
        {"a child of the row at the top", [&] { put(next(tv, TVGN_FIRSTVISIBLE), "Top's child"); }},
        {"scrolled back to the top", [&] { SendMessage(tv, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0); }},
        {"roots deleted until the bar goes", [&] {
             for (HTREEITEM h : more) SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(h));
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        UpdateWindow(tv);
        // These pixels are the old picture with the asked-for parts painted over. An area the tree
        // forgot to invalidate keeps its old content here and differs from the full repaint below.
        const rwd::ui::SnapshotPixels painted = rwd::ui::snapshot_pixels(tv);
        InvalidateRect(tv, nullptr, TRUE);
        UpdateWindow(tv);
        const rwd::ui::SnapshotPixels whole = rwd::ui::snapshot_pixels(tv);
        ASSERT_FALSE(whole.empty());
        ASSERT_EQ(painted.width, whole.width);
        ASSERT_EQ(painted.height, whole.height);
        size_t differ = 0;
        // Adds one for each pixel that differs, so a failure also tells how large the wrong area
        // is.
        for (size_t i = 0; i < whole.pixels.size(); ++i) differ += painted.pixels[i] != whole.pixels[i];
        EXPECT_EQ(differ, 0u);
    }
    // The tree goes before TearDown destroys the image list it draws from.
    DestroyWindow(tv);
}

// A bar that comes changes the client's size, not where the rows are: the paint after it draws what
// the change itself asked for (the new rows), not the rows that stayed as they were; a bar that goes
// gives back a part of the client, which is painted.
TEST_F(TreeViewTest, ABarThatComesLeavesTheRowsThatStayed) {
    // At 160 high the three first rows fit without a scroll bar, and the twelve added later do
    // not.
    HWND tv = make(kTreeStyle, 160);
    auto put = [&](const char* text) {
        TVINSERTSTRUCT is{};
        is.hParent = TVI_ROOT;
        is.hInsertAfter = TVI_LAST;
        is.item.mask = TVIF_TEXT;
        is.item.pszText = const_cast<char*>(text);
        return reinterpret_cast<HTREEITEM>(SendMessage(tv, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&is)));
    };
    for (int i = 0; i < 3; ++i) put("Stays");
    UpdateWindow(tv);
    // Takes the drawing records gathered since the last call and keeps the texts. Because taking
    // them also clears them, each call reports on the painting done since the one before.
    auto drawn_texts = [&] {
        std::vector<std::string> texts;
        for (const rwd::ui::DrawRecord& r : rwd::ui::take_draw_records(tv))
            if (r.kind == rwd::ui::DrawRecord::Kind::text) texts.push_back(r.text);
        return texts;
    };
    // Throws away the first paint, in which the "Stays" rows were rightly drawn.
    drawn_texts();
    std::vector<HTREEITEM> added;
    for (int i = 0; i < 12; ++i) added.push_back(put("New"));
    UpdateWindow(tv);
    // Without the bar the test would prove nothing, so its coming is checked before the texts are.
    ASSERT_TRUE(GetWindowLongPtr(tv, GWL_STYLE) & WS_VSCROLL);
    std::vector<std::string> texts = drawn_texts();
    EXPECT_FALSE(texts.empty());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Stays"), 0) << "the rows above the new ones are drawn again";
    // The bar goes with the rows: the client it gives back is painted too.
    for (HTREEITEM h : added) SendMessage(tv, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(h));
    UpdateWindow(tv);
    ASSERT_FALSE(GetWindowLongPtr(tv, GWL_STYLE) & WS_VSCROLL);
    RECT client;
    GetClientRect(tv, &client);
    // The furthest right that any erasing reached. If it equals the client's right edge, the strip
    // the bar had covered was painted again.
    LONG painted_right = 0;
    for (const rwd::ui::DrawRecord& r : rwd::ui::take_draw_records(tv))
        if (r.erase) painted_right = std::max(painted_right, r.clip.right);
    EXPECT_EQ(painted_right, client.right);
    DestroyWindow(tv);
}

// A label's rectangle is as wide as its text measured on the tree's DC with the tree's font
// selected, for each font the tree may be given: none (the default GUI font), a bold one, a bigger
// one, and one deleted since (it cannot be selected: the DC keeps its SYSTEM_FONT).
TEST_F(TreeViewTest, ALabelIsAsWideAsItsTextInTheTreesFont) {
    HFONT bold = CreateFont(-13, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    HFONT big = CreateFont(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    HFONT gone = CreateFont(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    // The handle is kept after the deletion on purpose, to give the tree a font that no longer
    // exists.
    DeleteObject(gone);
    const char* const text = "Rack 12, power supply (West)";
    const struct {
        const char* name;
        HFONT font;
    } cases[] = {{"none", nullptr}, {"bold", bold}, {"big", big}, {"deleted", gone}};
    for (const auto& c : cases) {
        HWND tv = make();
        SendMessage(tv, WM_SETFONT, reinterpret_cast<WPARAM>(c.font), FALSE);
        // One empty and one full label in the same font: the padding is in both widths, so their
        // difference is the text alone.
        const HTREEITEM items[] = {add(tv, TVI_ROOT, "", 1), add(tv, TVI_ROOT, text, 2)};
        int width[2] = {};
        for (int i = 0; i < 2; ++i) {
            RECT r{};
            std::memcpy(&r, &items[i], sizeof items[i]);
            ASSERT_TRUE(SendMessage(tv, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r))) << c.name;
            width[i] = r.right - r.left;
        }
        HDC dc = GetDC(tv);
        // Repeats the tree's choice of font: the given one, or the default GUI font for none. For
        // the deleted font the selection fails and returns NULL, and the text is then measured in
        // the font the DC already had.
        HGDIOBJ old = SelectObject(dc, c.font ? c.font : GetStockObject(DEFAULT_GUI_FONT));
        SIZE sz{};
        GetTextExtentPoint32(dc, text, static_cast<int>(std::strlen(text)), &sz);
        if (old) SelectObject(dc, old);
        ReleaseDC(tv, dc);
        // Guards the next check, which would also pass if both widths were zero.
        EXPECT_GT(sz.cx, 0) << c.name;
        EXPECT_EQ(width[1] - width[0], sz.cx) << c.name;  // the empty label: the padding alone
        DestroyWindow(tv);
    }
    // Deleted after the last tree using them is destroyed. The third font was deleted at the start
    // and must not be deleted again.
    DeleteObject(bold);
    DeleteObject(big);
}

TEST_F(TreeViewTest, HitTestsAgreeWithItemRects) {
    HWND tv = make();
    Servers s = servers(tv);
    RECT label{};
    std::memcpy(&label, &s.fans, sizeof s.fans);
    ASSERT_TRUE(SendMessage(tv, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label)));
    // Two rectangles for one item: TRUE gave the label's, FALSE gives the whole row's, which
    // reaches the right edge of the client.
    RECT row{};
    std::memcpy(&row, &s.fans, sizeof s.fans);
    ASSERT_TRUE(SendMessage(tv, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row)));
    // The middle of the Fans row. Four of the points below differ just in x and so walk along that
    // one row.
    const int y = (label.top + label.bottom) / 2;
    RECT client;
    GetClientRect(tv, &client);
    // The right edge of a rectangle is exclusive, so right - 1 is still on the label. The point
    // near the bottom lies under the last of the seven rows, and the last two lie outside the
    // client area.
    const struct {
        POINT pt;
        UINT flags;
        HTREEITEM item;
    } cases[] = {
        {{label.left + 1, y}, TVHT_ONITEMLABEL, s.fans},
        {{label.right - 1, y}, TVHT_ONITEMLABEL, s.fans},
        {{label.right + 2, y}, TVHT_ONITEMRIGHT, s.fans},
        {{1, y}, TVHT_ONITEMINDENT, s.fans},
        {{10, client.bottom - 2}, TVHT_NOWHERE, nullptr},
        {{10, -3}, TVHT_ABOVE, nullptr},
        {{client.right + 3, y}, TVHT_TORIGHT, nullptr},
    };
    for (const auto& c : cases) {
        TVHITTESTINFO ht{};
        ht.pt = c.pt;
        SendMessage(tv, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht));
        EXPECT_EQ(ht.flags, c.flags) << c.pt.x << "," << c.pt.y;
        EXPECT_EQ(ht.hItem, c.item) << c.pt.x << "," << c.pt.y;
    }
    EXPECT_EQ(row.top, label.top);
    EXPECT_EQ(row.right, client.right);
    // A collapsed item's child has no rectangle.
    expand(tv, s.fans, TVE_COLLAPSE);
    RECT hidden{};
    std::memcpy(&hidden, &s.fan1, sizeof s.fan1);
    // The item is alive, unlike a dead handle, but has no row while its parent is collapsed, and
    // that is enough for FALSE.
    EXPECT_FALSE(SendMessage(tv, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&hidden)));
    // The search goes by the path of texts through the structure, so it finds an item inside the
    // collapsed branch.
    EXPECT_EQ(UiDriver::find_tree_item(tv, {"Server", "Fans", "Fan 2"}), s.fan2);
    EXPECT_EQ(UiDriver::find_tree_item(tv, {"Server", "Nope"}), nullptr);
}

TEST_F(TreeViewTest, SnapshotWithLinesButtonsAndImages) {
    // The title is part of the picture, since the snapshot is taken of the parent window.
    SetWindowText(parent_, "Tree view");
    HWND tv = make(kTreeStyle, 220);
    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
    HINSTANCE lrc = LoadLibraryEx("UIFIX.LRC", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(lrc, nullptr);
    HIMAGELIST il = ImageList_LoadBitmap(lrc, MAKEINTRESOURCE(150), 16, 0, RGB(255, 0, 255));
    ASSERT_NE(il, nullptr);
    SendMessage(tv, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(il));
    Servers s = servers(tv);
    // Gives Other a child but leaves it closed, so the picture has a button on a collapsed item
    // beside those on the expanded ones.
    add(tv, s.other, "Hidden child", 51);
    TVITEM it{};
    it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    it.hItem = s.fans;
    // Fans is selected below, so the picture shows its image 2; without the selection it would
    // show image 1.
    it.iImage = 1;
    it.iSelectedImage = 2;
    SendMessage(tv, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&it));
    SetFocus(tv);
    select(tv, s.fans);
    driver_.pump();
    UpdateWindow(parent_);
    const std::string path = UiDriver::snapshot(parent_, "commctrl_tree");
    ASSERT_FALSE(path.empty());
    // Opened at its end, so the position read next is the size of the file.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    EXPECT_GT(static_cast<long>(in.tellg()), 1000) << "not a blank picture";
    // The tree goes first, then the images it draws from, then the module. They are released here
    // because this test loads its own and does not use the members that TearDown looks after.
    DestroyWindow(tv);
    ImageList_Destroy(il);
    FreeLibrary(lrc);
}

// The tree's pixels, three ways (lines, buttons and images at the default indent and height; an odd
// indent and row height, scrolled; disabled, without root lines and images), against the pictures
// kept beside the tests. RWD_UI_WRITE_GOLDEN=DIR writes the pictures into DIR instead.
TEST_F(TreeViewTest, PaintingKeepsItsPixels) {
    HIMAGELIST il = fixture_images();
    ASSERT_NE(il, nullptr);
    // Zero for the indent, height or scroll leaves the tree's own value in place.
    struct Shape {
        const char* name;
        DWORD style;
        bool images;
        int indent, height, scroll;
        bool disabled;
    };
    const std::vector<Shape> shapes = {
        {"tree_paint_plain.png", kTreeStyle, true, 0, 0, 0, false},
        {"tree_paint_odd.png", kTreeStyle, true, 17, 19, 3, false},
        {"tree_paint_disabled.png", TVS_HASBUTTONS | TVS_HASLINES, false, 0, 0, 0, true},
    };
    // When set, the test writes its pictures and compares nothing, so such a run says nothing
    // about the painting.
    const char* write_dir = std::getenv("RWD_UI_WRITE_GOLDEN");
    for (const Shape& k : shapes) {
        SCOPED_TRACE(k.name);
        HWND tv = make(k.style, 220);
        if (k.images) SendMessage(tv, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(il));
        if (k.indent) SendMessage(tv, TVM_SETINDENT, static_cast<WPARAM>(k.indent), 0);
        if (k.height) SendMessage(tv, TVM_SETITEMHEIGHT, static_cast<WPARAM>(k.height), 0);
        // Numbers the items so that their images cycle through 0, 1, 2, with the next one as the
        // selected image: the first item has 0 and 1, the third 2 and 0. Adding an item in the
        // middle would change the images of those after it.
        int n = 0;
        auto put = [&](HTREEITEM parent, const char* text) {
            TVINSERTSTRUCT is{};
            is.hParent = parent;
            is.hInsertAfter = TVI_LAST;
            is.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
            is.item.pszText = const_cast<char*>(text);
            is.item.iImage = n % 3;
            is.item.iSelectedImage = (n + 1) % 3;
            ++n;
            return reinterpret_cast<HTREEITEM>(SendMessage(tv, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&is)));
        };
        HTREEITEM a = put(TVI_ROOT, "Server A");
        HTREEITEM fans = put(a, "Fans");
        put(fans, "Fan 1");
        HTREEITEM fan2 = put(fans, "Fan 2");
        put(fan2, "Blade 1");
        put(fan2, "Blade 2");
        HTREEITEM power = put(a, "Power");
        put(power, "Supply 1");
        put(a, "Events");
        HTREEITEM b = put(TVI_ROOT, "Server B");
        HTREEITEM sensors = put(b, "Sensors");
        put(sensors, "Temperature");
        HTREEITEM disks = put(b, "Disks");
        for (int d = 1; d <= 6; ++d) put(disks, ("Disk " + std::to_string(d)).c_str());
        put(TVI_ROOT, "Server C");
        // Power and Sensors have children but stay closed, so both kinds of button are in the
        // picture.
        for (HTREEITEM h : {a, fans, fan2, b, disks}) expand(tv, h);
        if (k.scroll) SendMessage(tv, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, k.scroll), 0);
        if (k.disabled) EnableWindow(tv, FALSE);
        SetFocus(tv);
        select(tv, fan2);
        driver_.pump();
        UpdateWindow(parent_);
        const rwd::ui::SnapshotPixels got = rwd::ui::snapshot_pixels(tv);
        ASSERT_FALSE(got.empty());
        if (write_dir) {
            // RGB24 uses four bytes a pixel, but a surface's rows may be longer than its width
            // needs, so the pixels are copied row by row using the surface's stride.
            cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, got.width, got.height);
            for (int y = 0; y < got.height; ++y)
                std::memcpy(cairo_image_surface_get_data(out) + y * cairo_image_surface_get_stride(out),
                            got.pixels.data() + static_cast<size_t>(y) * got.width, static_cast<size_t>(got.width) * 4);
            // Cairo has to be told that the pixels were written directly and not through its own
            // drawing.
            cairo_surface_mark_dirty(out);
            EXPECT_EQ(cairo_surface_write_to_png(out, (std::string(write_dir) + "/" + k.name).c_str()), CAIRO_STATUS_SUCCESS);
            cairo_surface_destroy(out);
        } else {
            cairo_surface_t* want =
                cairo_image_surface_create_from_png((std::string(RWD_UI_TEST_RESOURCES) + "/" + k.name).c_str());
            ASSERT_EQ(cairo_surface_status(want), CAIRO_STATUS_SUCCESS);
            // The sizes must match before the loops below, which step through both pictures with
            // the size of the new one.
            ASSERT_EQ(cairo_image_surface_get_width(want), got.width);
            ASSERT_EQ(cairo_image_surface_get_height(want), got.height);
            int differ = 0, first_x = -1, first_y = -1;
            for (int y = 0; y < got.height; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(want) +
                                                                    y * cairo_image_surface_get_stride(want));
                for (int x = 0; x < got.width; ++x) {
                    // The top byte of the stored pixel is not part of its colour and is masked off
                    // before the comparison.
                    if ((row[x] & 0xFFFFFF) == got.pixels[static_cast<size_t>(y) * got.width + x]) continue;
                    // The position is noted for the first difference alone, while the count goes
                    // on to the end of the picture.
                    if (!differ++) first_x = x, first_y = y;
                }
            }
            cairo_surface_destroy(want);
            EXPECT_EQ(differ, 0) << "first at " << first_x << "," << first_y;
        }
        DestroyWindow(tv);
    }
}

}  // namespace
