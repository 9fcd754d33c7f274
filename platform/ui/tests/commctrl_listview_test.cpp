// The list view and its header, driven like a user: the notification order of clicks, keys and
// right clicks; a column click that sorts through a comparator; callbacks asked only for what is
// painted; deletion and destruction notifications; a list destroyed inside its own NM_CLICK;
// sorted inserts, auto-sized columns, views, hit tests and image-list ownership.
#include <functional>
#include <random>

#include "ui/snapshot.h"

#include "commctrl_fixture.h"

using namespace cc_test;
using rwd::ui::testing::UiDriver;

namespace {

class ListViewTest : public CcTest {
protected:
    HWND make(DWORD style, int w = 300, int h = 200) {
        HWND lv = child(WC_LISTVIEW, style | WS_BORDER, 1004, 10, 10, w, h);
        EXPECT_NE(lv, nullptr);
        return lv;
    }
    static void column(HWND lv, int i, const char* text, int w) {
        LVCOLUMN c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        c.pszText = const_cast<char*>(text);
        c.cx = w;
        EXPECT_EQ(SendMessage(lv, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c)), i);
    }
    static int add(HWND lv, int at, const char* text, LPARAM data) {
        LVITEM it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        it.iItem = at;
        it.pszText = const_cast<char*>(text);
        it.lParam = data;
        return static_cast<int>(SendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it)));
    }
    static void set_sub(HWND lv, int i, int sub, const char* text) {
        LVITEM it{};
        it.iSubItem = sub;
        it.pszText = const_cast<char*>(text);
        EXPECT_TRUE(SendMessage(lv, LVM_SETITEMTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it)));
    }
    HWND servers(DWORD style = 0) {
        HWND lv = make(LVS_REPORT | LVS_SHOWSELALWAYS | style);
        column(lv, 0, "Server Name", 84);
        column(lv, 1, "Address", 120);
        const char* names[] = {"alpha", "beta", "gamma", "delta"};
        for (int i = 0; i < 4; ++i) {
            add(lv, i, names[i], i + 1);
            set_sub(lv, i, 1, ("10.0.0." + std::to_string(i + 1)).c_str());
        }
        take();
        return lv;
    }
    static std::vector<std::string> only(const std::vector<std::string>& log, const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

TEST_F(ListViewTest, ClickOrderTable) {
    HWND lv = servers();
    ASSERT_TRUE(driver_.click_list_item(lv, 1));
    std::vector<std::string> log = take();
    EXPECT_EQ(log, (std::vector<std::string>{"NM_SETFOCUS id=1004", "LVN_ITEMCHANGING i=1 old=0 new=3 id=1004",
                                             "LVN_ITEMCHANGED i=1 old=0 new=3 id=1004", "NM_CLICK i=1 sub=0 id=1004"}));
    // Another item: the old one loses selection and focus first.
    driver_.click_list_item(lv, 2, 1);
    EXPECT_EQ(take(), (std::vector<std::string>{"LVN_ITEMCHANGING i=1 old=3 new=1 id=1004",
                                                "LVN_ITEMCHANGED i=1 old=3 new=1 id=1004", "NM_CLICK i=-1 sub=0 id=1004"}))
        << "a sub-item's cell is no item in report view: the selection goes, the focus stays";
    driver_.click_list_item(lv, 2);
    EXPECT_EQ(take(), (std::vector<std::string>{"LVN_ITEMCHANGING i=1 old=1 new=0 id=1004",
                                                "LVN_ITEMCHANGED i=1 old=1 new=0 id=1004",
                                                "LVN_ITEMCHANGING i=2 old=0 new=3 id=1004",
                                                "LVN_ITEMCHANGED i=2 old=0 new=3 id=1004", "NM_CLICK i=2 sub=0 id=1004"}))
        << "the old focus is folded into its own notification";
    // Ctrl-click adds, Shift-click extends from the anchor.
    driver_.key_down(VK_CONTROL);
    driver_.click_list_item(lv, 0);
    driver_.key_up(VK_CONTROL);
    take();
    EXPECT_EQ(SendMessage(lv, LVM_GETSELECTEDCOUNT, 0, 0), 2);
    driver_.key_down(VK_SHIFT);
    driver_.click_list_item(lv, 3);
    driver_.key_up(VK_SHIFT);
    take();
    EXPECT_EQ(SendMessage(lv, LVM_GETSELECTEDCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessage(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 3);
    // Empty space deselects all and says -1.
    driver_.click(lv, POINT{150, 180});
    log = take();
    EXPECT_EQ(only(log, "LVN_ITEMCHANGED").size(), 4u);
    EXPECT_EQ(log.back(), "NM_CLICK i=-1 sub=0 id=1004");
    EXPECT_EQ(SendMessage(lv, LVM_GETSELECTEDCOUNT, 0, 0), 0);
    // Keys: LVN_KEYDOWN first, then the move.
    driver_.press(VK_DOWN);
    log = take();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "LVN_KEYDOWN vk=40 id=1004");
    EXPECT_EQ(SendMessage(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 3) << "focus stays at the end";
    driver_.press(VK_HOME);
    take();
    EXPECT_EQ(SendMessage(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED | LVNI_FOCUSED), 0);
    // Right click: selects the hit item, NM_RCLICK, then WM_CONTEXTMENU passed up.
    driver_.right_click_list_item(lv, 2);
    log = take();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "NM_RCLICK i=2 sub=0 id=1004");
    EXPECT_EQ(log.back(), "WM_CONTEXTMENU");
    // Double click: NM_DBLCLK then LVN_ITEMACTIVATE.
    driver_.double_click_list_item(lv, 2);
    log = take();
    EXPECT_EQ(only(log, "NM_DBLCLK"), (std::vector<std::string>{"NM_DBLCLK i=2 sub=0 id=1004"}));
    EXPECT_EQ(log.back(), "LVN_ITEMACTIVATE i=2 id=1004");
}

// The by-name rule of the console's lists: the text before a trailing number compares without
// case, a name without a number first, then the numbers as numbers.
std::vector<std::string>* g_names = nullptr;
int CALLBACK by_name(LPARAM a, LPARAM b, LPARAM) {
    auto split = [](const std::string& s, std::string* head, long* n) {
        size_t end = s.size();
        while (end > 0 && isdigit(static_cast<unsigned char>(s[end - 1]))) --end;
        *head = s.substr(0, end);
        *n = end < s.size() ? std::stol(s.substr(end)) : -1;
        while (!head->empty() && head->back() == ' ') head->pop_back();
    };
    std::string ha, hb;
    long na, nb;
    split((*g_names)[static_cast<size_t>(a)], &ha, &na);
    split((*g_names)[static_cast<size_t>(b)], &hb, &nb);
    const int c = strcasecmp(ha.c_str(), hb.c_str());
    if (c) return c;
    return na < nb ? -1 : na > nb ? 1 : 0;
}
std::mt19937* g_random = nullptr;
int CALLBACK at_random(LPARAM, LPARAM, LPARAM) { return static_cast<int>((*g_random)() % 3) - 1; }
HWND g_sorting_list = nullptr;
LRESULT g_insert_during_sort = 0;
int CALLBACK inserting(LPARAM a, LPARAM b, LPARAM) {
    LVITEM it{};
    it.mask = LVIF_TEXT;
    it.pszText = const_cast<char*>("intruder");
    g_insert_during_sort = SendMessage(g_sorting_list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
    return a < b ? -1 : a > b;
}

TEST_F(ListViewTest, ColumnClickSortsThroughTheComparator) {
    std::vector<std::string> names = {"Fan 10", "Fan 2", "Fan", "Fan 0"};
    g_names = &names;
    HWND lv = make(LVS_REPORT);
    column(lv, 0, "Name", 100);
    for (int i = 0; i < 4; ++i) add(lv, i, names[static_cast<size_t>(i)].c_str(), i);
    driver_.click_list_item(lv, 1);  // "Fan 2" selected and focused
    take();
    parent_log().on_notify = [lv](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code == LVN_COLUMNCLICK) SendMessage(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(by_name));
        return std::nullopt;
    };
    ASSERT_TRUE(driver_.click_column(lv, 0));
    EXPECT_EQ(take(), (std::vector<std::string>{"LVN_COLUMNCLICK col=0 id=1004"}));
    const std::string dump = UiDriver::dump(lv);
    EXPECT_NE(dump.find("  0 \"Fan\" img=- data=0x2\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  1 \"Fan 0\" img=- data=0x3\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  2 \"Fan 2\" img=- data=0x1 selected focused\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  3 \"Fan 10\" img=- data=0x0"), std::string::npos) << dump;
    const int expected_index[] = {3, 2, 0, 1};
    for (int data = 0; data < 4; ++data) {
        LVFINDINFO f{};
        f.flags = LVFI_PARAM;
        f.lParam = data;
        EXPECT_EQ(SendMessage(lv, LVM_FINDITEM, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&f)),
                  expected_index[data]);
    }
    EXPECT_EQ(UiDriver::find_list_item(lv, "fan 2"), 2);
    // A comparator that answers at random still leaves every item once.
    parent_log().on_notify = nullptr;
    for (int i = 4; i < 200; ++i) add(lv, i, "x", i);
    std::mt19937 rnd(7);
    g_random = &rnd;
    EXPECT_TRUE(SendMessage(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(at_random)));
    std::vector<int> seen(200, 0);
    for (int i = 0; i < 200; ++i) {
        LVITEM it{};
        it.mask = LVIF_PARAM;
        it.iItem = i;
        ASSERT_TRUE(SendMessage(lv, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it)));
        ++seen[static_cast<size_t>(it.lParam)];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 200);
    // A comparator that inserts during the sort is refused.
    g_sorting_list = lv;
    EXPECT_TRUE(SendMessage(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(inserting)));
    EXPECT_EQ(g_insert_during_sort, -1);
    EXPECT_EQ(SendMessage(lv, LVM_GETITEMCOUNT, 0, 0), 200);
    g_names = nullptr;
}

TEST_F(ListViewTest, CallbacksAskOnlyForWhatIsPainted) {
    HWND lv = make(LVS_REPORT | LVS_NOSORTHEADER, 300, 400);
    column(lv, 0, "Name", 150);
    column(lv, 1, "Status", 100);
    LVITEM it{};
    it.mask = LVIF_TEXT;
    it.pszText = LPSTR_TEXTCALLBACK;
    for (int i = 0; i < 10000; ++i) {
        it.iItem = i;
        SendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
        if (i < 50) {
            LVITEM sub{};
            sub.iSubItem = 1;
            sub.pszText = LPSTR_TEXTCALLBACK;
            SendMessage(lv, LVM_SETITEMTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
        }
    }
    // The rows shown: (client height - header) / row height.
    const int per = static_cast<int>(SendMessage(lv, LVM_GETCOUNTPERPAGE, 0, 0));
    ASSERT_GT(per, 10);
    // 300 bytes; a two-byte character on bytes 258 and 259, cut by the terminator at 259.
    const std::string long_text = std::string(258, 'a') + "\xC3\xA9" + std::string(40, 'b');
    parent_log().on_notify = [&](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code != LVN_GETDISPINFO) return std::nullopt;
        auto* d = reinterpret_cast<NMLVDISPINFO*>(h);
        std::string t = d->item.iItem == 0 ? long_text : "row " + std::to_string(d->item.iItem);
        // A handler that writes the whole buffer without a terminator.
        memcpy(d->item.pszText, t.data(), std::min<size_t>(t.size() + 1, static_cast<size_t>(d->item.cchTextMax)));
        if (d->item.iItem == 1) d->item.mask |= LVIF_DI_SETITEM;
        return 0;
    };
    parent_log().lines.clear();
    UpdateWindow(lv);
    std::vector<std::string> asks = only(take(), "LVN_GETDISPINFO");
    // Every painted row (the last one may be partly shown) once per callback column.
    const size_t rows = asks.size() - static_cast<size_t>(std::min(per + 1, 50));
    EXPECT_TRUE(rows == static_cast<size_t>(per) || rows == static_cast<size_t>(per + 1)) << asks.size();
    for (const auto& a : asks) EXPECT_LE(std::stoi(a.substr(a.find("i=") + 2)), per) << a;
    std::string dump = UiDriver::dump(lv);
    EXPECT_TRUE(take().empty()) << "dump asks nothing";
    const std::string shown = "  0 shown:\"" + std::string(259 - 1, 'a') + "\"";
    EXPECT_NE(dump.find(shown + " "), std::string::npos) << "259 bytes cut back to a whole character";
    EXPECT_NE(dump.find("  1 \"row 1\""), std::string::npos) << "LVIF_DI_SETITEM keeps the text";
    EXPECT_NE(dump.find("  9999 <cb>"), std::string::npos);
    // One row down: only the row that comes in is asked.
    SendMessage(lv, WM_VSCROLL, SB_LINEDOWN, 0);
    UpdateWindow(lv);
    asks = only(take(), "LVN_GETDISPINFO");
    ASSERT_FALSE(asks.empty());
    EXPECT_LE(asks.size(), 4u) << asks.size();
    for (const auto& a : asks) EXPECT_GE(std::stoi(a.substr(a.find("i=") + 2)), per - 1) << a;
    // The item with the kept text is never asked again.
    SendMessage(lv, WM_VSCROLL, SB_TOP, 0);
    UpdateWindow(lv);
    for (const auto& a : only(take(), "LVN_GETDISPINFO")) EXPECT_EQ(a.find("i=1 sub=0"), std::string::npos);
}

TEST_F(ListViewTest, DeletionDestructionAndDestroyInsideNmClick) {
    HWND lv = servers();
    EXPECT_TRUE(SendMessage(lv, LVM_DELETEITEM, 1, 0));
    EXPECT_EQ(take(), (std::vector<std::string>{"LVN_DELETEITEM i=1 data=2 id=1004"}));
    EXPECT_FALSE(SendMessage(lv, LVM_DELETEITEM, 9, 0));
    EXPECT_TRUE(SendMessage(lv, LVM_DELETEALLITEMS, 0, 0));
    EXPECT_EQ(take(), (std::vector<std::string>{"LVN_DELETEALLITEMS id=1004", "LVN_DELETEITEM i=0 data=1 id=1004",
                                                "LVN_DELETEITEM i=1 data=3 id=1004", "LVN_DELETEITEM i=2 data=4 id=1004"}));
    add(lv, 0, "one", 7);
    parent_log().on_notify = [](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code == LVN_DELETEALLITEMS) return TRUE;
        return std::nullopt;
    };
    take();
    SendMessage(lv, LVM_DELETEALLITEMS, 0, 0);
    EXPECT_EQ(take(), (std::vector<std::string>{"LVN_DELETEALLITEMS id=1004"})) << "TRUE: no per-item notification";
    parent_log().on_notify = nullptr;
    // Destroying the list tells the parent of every item, the parent still alive.
    add(lv, 0, "a", 11);
    add(lv, 1, "b", 12);
    take();
    DestroyWindow(lv);
    EXPECT_EQ(take(), (std::vector<std::string>{"LVN_DELETEALLITEMS id=1004", "LVN_DELETEITEM i=0 data=11 id=1004",
                                                "LVN_DELETEITEM i=1 data=12 id=1004"}));
    // A parent that destroys the list inside its NM_CLICK: nothing more comes from it.
    HWND lv2 = servers();
    parent_log().on_notify = [lv2](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code == NM_CLICK) DestroyWindow(lv2);
        return std::nullopt;
    };
    driver_.click_list_item(lv2, 0);
    std::vector<std::string> log = take();
    EXPECT_FALSE(IsWindow(lv2));
    ASSERT_FALSE(log.empty());
    const auto click = std::find(log.begin(), log.end(), "NM_CLICK i=0 sub=0 id=1004");
    ASSERT_NE(click, log.end());
    for (auto l = click + 1; l != log.end(); ++l) EXPECT_TRUE(l->rfind("LVN_DELETE", 0) == 0 || *l == "NM_KILLFOCUS id=1004") << *l;
}

TEST_F(ListViewTest, SortedInsertAutosizeViewsAndHitTests) {
    HWND lv = make(LVS_REPORT | LVS_SINGLESEL | LVS_SORTASCENDING | LVS_AUTOARRANGE);
    column(lv, 0, "Server Name", 40);
    column(lv, 1, "Address", 60);
    EXPECT_EQ(add(lv, 0, "delta", 1), 0);
    EXPECT_EQ(add(lv, 1, "Alpha", 2), 0) << "the real index, not the one asked";
    EXPECT_EQ(add(lv, 2, "charlie", 3), 1);
    EXPECT_EQ(add(lv, 3, "alpha", 4), 1) << "after the ones that compare equal";
    LVITEM cb{};
    cb.mask = LVIF_TEXT;
    cb.pszText = LPSTR_TEXTCALLBACK;
    EXPECT_EQ(SendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&cb)), -1) << "callback texts cannot be sorted";
    set_sub(lv, 0, 1, "10.0.0.200");
    // Auto-size: the widest text + the padding; with the header at least the header text.
    HDC dc = GetDC(lv);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    auto width = [&](const char* s) {
        SIZE sz{};
        GetTextExtentPoint32(dc, s, static_cast<int>(strlen(s)), &sz);
        return static_cast<int>(sz.cx);
    };
    SendMessage(lv, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
    EXPECT_EQ(SendMessage(lv, LVM_GETCOLUMNWIDTH, 0, 0), width("charlie") + 2 * LV_TEXT_PAD);
    SendMessage(lv, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE_USEHEADER);
    EXPECT_EQ(SendMessage(lv, LVM_GETCOLUMNWIDTH, 0, 0), width("Server Name") + 2 * LV_TEXT_PAD);
    SendMessage(lv, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE_USEHEADER);
    RECT client;
    GetClientRect(lv, &client);
    EXPECT_EQ(SendMessage(lv, LVM_GETCOLUMNWIDTH, 1, 0) + SendMessage(lv, LVM_GETCOLUMNWIDTH, 0, 0), client.right)
        << "the last column fills the rest";
    ReleaseDC(lv, dc);
    // Hit tests agree with the item rectangles.
    for (int i = 0; i < 4; ++i) {
        RECT label{};
        label.left = LVIR_LABEL;
        SendMessage(lv, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&label));
        const POINT pts[] = {{label.left + 1, label.top}, {label.right - 1, label.bottom - 1}};
        for (POINT p : pts) {
            LVHITTESTINFO h{};
            h.pt = p;
            EXPECT_EQ(SendMessage(lv, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&h)), i);
            EXPECT_EQ(h.flags, static_cast<UINT>(LVHT_ONITEMLABEL));
        }
    }
    LVHITTESTINFO below{};
    below.pt = POINT{5, 5000};
    EXPECT_EQ(SendMessage(lv, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&below)), -1);
    EXPECT_EQ(below.flags, static_cast<UINT>(LVHT_BELOW));
    // Views switched through the style keep items, selection and columns, and lay out again.
    driver_.click_list_item(lv, 2);
    driver_.pump();
    const LONG base = GetWindowLong(lv, GWL_STYLE) & ~LVS_TYPEMASK;
    const struct {
        LONG view;
        const char* name;
    } views[] = {{LVS_ICON, "icon"}, {LVS_SMALLICON, "smallicon"}, {LVS_LIST, "list"}, {LVS_REPORT, "report"}};
    for (const auto& v : views) {
        SetWindowLong(lv, GWL_STYLE, base | v.view);
        const std::string dump = UiDriver::dump(lv);
        EXPECT_NE(dump.find(std::string("view=") + v.name + " sel=1 focus=2"), std::string::npos) << dump;
        EXPECT_NE(dump.find("cols=[Server Name:"), std::string::npos);
        RECT a{}, b{};
        SendMessage(lv, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&a));
        SendMessage(lv, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&b));
        if (v.view == LVS_LIST || v.view == LVS_REPORT) EXPECT_EQ(b.top, a.bottom) << v.name;
        else EXPECT_EQ(b.left, a.right) << v.name << ": the grid runs left to right";
        EXPECT_TRUE(IsWindowVisible(reinterpret_cast<HWND>(SendMessage(lv, LVM_GETHEADER, 0, 0))) == (v.view == LVS_REPORT));
    }
    EXPECT_TRUE(SendMessage(lv, LVM_ARRANGE, LVA_SNAPTOGRID, 0) == FALSE) << "report view does not arrange";
}

// The list keeps its own style bits from WM_STYLECHANGED: sorting switched on and off through
// SetWindowLong takes effect at once. Sub-items follow the columns inserted and
// deleted before them, whether or not an item ever had a sub-item set.
// A sorted list's insert places the new text among the items' own texts: an item whose text turned
// into a callback counts as empty there, whatever a paint got for it from the parent.
TEST_F(ListViewTest, SortedInsertCountsACallbackItemAsEmpty) {
    HWND lv = make(LVS_REPORT | LVS_SORTASCENDING);
    column(lv, 0, "Name", 100);
    ASSERT_EQ(add(lv, 0, "alpha", 1), 0);
    ASSERT_EQ(add(lv, 1, "charlie", 2), 1);
    LVITEM cb{};
    cb.pszText = LPSTR_TEXTCALLBACK;
    ASSERT_TRUE(SendMessage(lv, LVM_SETITEMTEXT, 1, reinterpret_cast<LPARAM>(&cb)));
    parent_log().on_notify = [&](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code != LVN_GETDISPINFO) return std::nullopt;
        auto* d = reinterpret_cast<NMLVDISPINFO*>(h);
        strcpy(d->item.pszText, "zulu");
        return 0;
    };
    InvalidateRect(lv, nullptr, TRUE);
    UpdateWindow(lv);
    parent_log().on_notify = nullptr;
    // Against "alpha" and "" the search ends after both; against "zulu" it would stop before it.
    EXPECT_EQ(add(lv, 2, "bravo", 3), 2);
}

TEST_F(ListViewTest, StyleChangesAndColumnEditsReachTheItems) {
    HWND lv = make(LVS_REPORT);
    column(lv, 0, "Name", 80);
    column(lv, 1, "Address", 80);
    EXPECT_EQ(add(lv, 0, "alpha", 1), 0);
    EXPECT_EQ(add(lv, 1, "charlie", 2), 1);
    const LONG base = GetWindowLong(lv, GWL_STYLE);
    SetWindowLong(lv, GWL_STYLE, base | LVS_SORTASCENDING);
    EXPECT_EQ(add(lv, 0, "bravo", 3), 1) << "sorted from the style change on";
    SetWindowLong(lv, GWL_STYLE, base);
    EXPECT_EQ(add(lv, 0, "zulu", 4), 0) << "no longer sorted";
    set_sub(lv, 2, 1, "10.0.0.2");
    auto text = [&](int i, int sub) {
        char buf[64] = {};
        LVITEM it{};
        it.iSubItem = sub;
        it.pszText = buf;
        it.cchTextMax = sizeof buf;
        SendMessage(lv, LVM_GETITEMTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
        return std::string(buf);
    };
    // A table of (item, sub-item, text) after each column edit.
    struct Cell {
        int i, sub;
        const char* text;
    };
    auto expect = [&](const char* when, std::initializer_list<Cell> cells) {
        for (const Cell& c : cells) EXPECT_EQ(text(c.i, c.sub), c.text) << when << ": item " << c.i << " sub " << c.sub;
    };
    expect("as set", {{2, 0, "bravo"}, {2, 1, "10.0.0.2"}, {1, 1, ""}, {0, 1, ""}});
    column(lv, 1, "Status", 60);
    expect("a column inserted before", {{2, 1, ""}, {2, 2, "10.0.0.2"}, {1, 2, ""}, {0, 0, "zulu"}});
    column(lv, 3, "Notes", 60);
    set_sub(lv, 0, 3, "last");
    expect("a column added behind", {{0, 3, "last"}, {0, 2, ""}, {2, 2, "10.0.0.2"}, {2, 3, ""}});
    EXPECT_TRUE(SendMessage(lv, LVM_DELETECOLUMN, 1, 0));
    expect("the column deleted again", {{2, 1, "10.0.0.2"}, {0, 2, "last"}, {1, 1, ""}, {1, 2, ""}});
}

TEST_F(ListViewTest, ImageListsSharedOrOwned) {
    HIMAGELIST owned = ImageList_Create(16, 16, ILC_MASK, 1, 1);
    HIMAGELIST shared = ImageList_Create(16, 16, ILC_MASK, 1, 1);
    HWND a = make(LVS_REPORT);
    HWND b = make(LVS_REPORT | LVS_SHAREIMAGELISTS);
    SendMessage(a, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(owned));
    SendMessage(b, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(shared));
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessage(a, LVM_GETIMAGELIST, LVSIL_SMALL, 0)), owned);
    DestroyWindow(a);
    DestroyWindow(b);
    EXPECT_FALSE(ImageList_Destroy(owned)) << "the list destroyed its own";
    EXPECT_TRUE(ImageList_Destroy(shared));
}

TEST_F(ListViewTest, HeaderDividerDragResizes) {
    HWND lv = servers();
    ASSERT_TRUE(driver_.drag_divider(lv, 0, 30));
    driver_.pump();
    EXPECT_EQ(SendMessage(lv, LVM_GETCOLUMNWIDTH, 0, 0), 114);
    EXPECT_NE(UiDriver::dump(lv).find("cols=[Server Name:114 L|Address:120 L]"), std::string::npos);
}

// An insert or a removal repaints only the rows it moves: after each change (the list painted before
// it) the list shows exactly what a list made with the final items shows, and the header's strip is
// never asked to paint again for it.
TEST_F(ListViewTest, ItemChangesRepaintWhatTheyMove) {
    auto fill = [&](HWND lv, int n) {
        column(lv, 0, "Name", 100);
        column(lv, 1, "Value", 120);
        for (int i = 0; i < n; ++i) {
            add(lv, i, ("item " + std::to_string(i)).c_str(), i);
            set_sub(lv, i, 1, ("value " + std::to_string(i)).c_str());
        }
    };
    auto remove = [](HWND lv, int i) { SendMessage(lv, LVM_DELETEITEM, static_cast<WPARAM>(i), 0); };
    struct Case {
        const char* what;
        int before;
        std::function<void(HWND)> change;
        std::vector<std::pair<std::string, std::string>> after;  // the items a fresh list gets
        int lines = 0;                                           // both lists scrolled down by as many
        // Past the shown items of the grid views: nothing shown moves, so the list is not asked to
        // paint at all, and its bar takes the new range at once (report view sets its bar at its
        // next paint).
        bool unseen = false;
    };
    auto items = [](std::initializer_list<int> ids) {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i : ids) out.emplace_back("item " + std::to_string(i), "value " + std::to_string(i));
        return out;
    };
    auto items_but = [](int n, int gone) {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; i < n; ++i)
            if (i != gone) out.emplace_back("item " + std::to_string(i), "value " + std::to_string(i));
        return out;
    };
    auto scroll = [](HWND lv, int lines) {
        for (int i = 0; i < lines; ++i) SendMessage(lv, WM_VSCROLL, SB_LINEDOWN, 0);
    };
    const Case cases[] = {
        {"insert at the top", 3, [&](HWND lv) { add(lv, 0, "item 9", 9), set_sub(lv, 0, 1, "value 9"); }, items({9, 0, 1, 2})},
        {"insert at the end", 3, [&](HWND lv) { add(lv, 3, "item 9", 9), set_sub(lv, 3, 1, "value 9"); }, items({0, 1, 2, 9})},
        {"delete the first", 4, [&](HWND lv) { remove(lv, 0); }, items({1, 2, 3})},
        {"delete the last", 4, [&](HWND lv) { remove(lv, 3); }, items({0, 1, 2})},
        {"delete all", 4, [](HWND lv) { SendMessage(lv, LVM_DELETEALLITEMS, 0, 0); }, items({})},
        {"delete all and fill again, shorter", 5,
         [&](HWND lv) {
             SendMessage(lv, LVM_DELETEALLITEMS, 0, 0);
             add(lv, 0, "item 7", 7), set_sub(lv, 0, 1, "value 7");
         },
         items({7})},
        {"delete a shown row, scrolled", 40, [&](HWND lv) { remove(lv, 5); }, items_but(40, 5), 3},
        {"delete a row above the shown ones", 40, [&](HWND lv) { remove(lv, 0); }, items_but(40, 0), 3},
        {"insert after the shown ones", 40, [&](HWND lv) { add(lv, 40, "item 40", 40), set_sub(lv, 40, 1, "value 40"); },
         items_but(41, -1), 0, true},
        {"delete one after the shown ones", 40, [&](HWND lv) { remove(lv, 38); }, items_but(40, 38), 0, true},
    };
    // Each view lays its items out differently; a change repaints the same items in each.
    const std::pair<DWORD, const char*> views[] = {
        {LVS_REPORT, "report"}, {LVS_ICON, "icon"}, {LVS_SMALLICON, "small icon"}, {LVS_LIST, "list"}};
    for (const auto& [view, view_name] : views)
    for (const Case& c : cases) {
        if (c.unseen && view == LVS_REPORT) continue;
        SCOPED_TRACE(view_name);
        HWND lv = make(view, 300, 200);
        fill(lv, c.before);
        scroll(lv, c.lines);
        take();
        HWND header = reinterpret_cast<HWND>(SendMessage(lv, LVM_GETHEADER, 0, 0));
        ASSERT_NE(header, nullptr) << c.what;
        c.change(lv);
        RECT u;
        EXPECT_FALSE(GetUpdateRect(header, &u, FALSE)) << c.what << ": the header is left alone";
        if (c.unseen) {
            EXPECT_FALSE(GetUpdateRect(lv, &u, FALSE)) << c.what << ": nothing shown changed";
        }
        take();
        const rwd::ui::SnapshotPixels changed = rwd::ui::snapshot_pixels(lv);
        DestroyWindow(lv);
        HWND fresh = make(view, 300, 200);
        fill(fresh, 0);
        for (size_t i = 0; i < c.after.size(); ++i) {
            add(fresh, static_cast<int>(i), c.after[i].first.c_str(), 0);
            set_sub(fresh, static_cast<int>(i), 1, c.after[i].second.c_str());
        }
        scroll(fresh, c.lines);
        take();
        const rwd::ui::SnapshotPixels made = rwd::ui::snapshot_pixels(fresh);
        DestroyWindow(fresh);
        ASSERT_FALSE(changed.empty()) << c.what;
        EXPECT_EQ(changed.width, made.width) << c.what;
        EXPECT_TRUE(changed.pixels == made.pixels) << c.what << ": the list shows what a list of its items shows";
    }
}

}  // namespace
