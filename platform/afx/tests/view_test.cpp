// Views: the scroll view's bars and scrolling, replacing a frame's view with the document kept or
// closed, and the views that are a control (tree and list) with their reflected notifications.
#include <gtest/gtest.h>

#include "frame_fixture.h"
#include "site/testing/temp_site.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"
#include "ui/scrollbar.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using namespace frame_test;
using rwd::ui::testing::UiDriver;

namespace frame_test {

// A scroll view holding a 600 x 400 child window.
class CHoldingView : public CScrollView {
    DECLARE_DYNCREATE(CHoldingView)
public:
    void OnDraw(CDC*) override {}
    void OnInitialUpdate() override {
        m_child = ::CreateWindowEx(0, "Static", "held", WS_CHILD | WS_VISIBLE, 0, 0, 600, 400, m_hWnd, nullptr,
                                   nullptr, nullptr);
        SetScrollSizes(MM_TEXT, CSize(600, 400));
    }
    HWND m_child = nullptr;
};
IMPLEMENT_DYNCREATE(CHoldingView, CScrollView)

// A tree view that counts its reflected selection changes.
class CCountingTree : public CTreeView {
    DECLARE_DYNCREATE(CCountingTree)
public:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override {
        cs.style |= TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;
        return CTreeView::PreCreateWindow(cs);
    }
    void OnSelChanged(NMHDR*, LRESULT* pResult) {
        ++m_changes;
        *pResult = 0;
    }
    int m_changes = 0;
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CCountingTree, CTreeView)
BEGIN_MESSAGE_MAP(CCountingTree, CTreeView)
    ON_NOTIFY_REFLECT(TVN_SELCHANGED, OnSelChanged)
END_MESSAGE_MAP()

class CReportList : public CListView {
    DECLARE_DYNCREATE(CReportList)
public:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override {
        cs.style |= LVS_REPORT | LVS_SHAREIMAGELISTS;
        return CListView::PreCreateWindow(cs);
    }
    void OnClick(NMHDR*, LRESULT*) { ++m_clicks; }
    int m_clicks = 0;
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CReportList, CListView)
BEGIN_MESSAGE_MAP(CReportList, CListView)
    ON_NOTIFY_REFLECT(NM_CLICK, OnClick)
END_MESSAGE_MAP()

}  // namespace frame_test

namespace {

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override { state() = State{}; }
    void TearDown() override {
        if (app_.m_pMainWnd) app_.m_pMainWnd->DestroyWindow();
        EXPECT_EQ(state().frames + state().views + state().docs, 0);
    }
    CFrameWnd* open(CRuntimeClass* pViewClass) {
        app_.AddDocTemplate(new CRouteTemplate(RUNTIME_CLASS(CRouteFrame), pViewClass));
        app_.OnFileNew();
        auto* frame = static_cast<CFrameWnd*>(app_.m_pMainWnd);
        if (frame) frame->MoveWindow(0, 0, 420, 320);
        return frame;
    }
    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver driver_;
    CRouteApp app_;
};

RECT child_rect(HWND child) {
    RECT r{};
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<LPPOINT>(&r), 2);
    return r;
}

TEST_F(ViewTest, AScrollViewShowsItsBarsOnlyWhileTheTotalSizeExceedsTheClient) {
    CFrameWnd* frame = open(RUNTIME_CLASS(CHoldingView));
    ASSERT_NE(frame, nullptr);
    auto* view = static_cast<CHoldingView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->m_child, nullptr);
    auto bars = [&] { return view->GetStyle() & (WS_HSCROLL | WS_VSCROLL); };

    struct Row {
        int cx, cy;
        DWORD bars;
    };
    // The view's window (its client edge takes 2 pixels a side).
    const Row rows[] = {{300, 200, WS_HSCROLL | WS_VSCROLL},
                        {700, 500, 0},
                        {604, 300, WS_VSCROLL | WS_HSCROLL},  // the vertical bar makes the width too small
                        {700, 300, WS_VSCROLL},
                        {400, 500, WS_HSCROLL},
                        {604, 404, 0}};
    for (const Row& r : rows) {
        view->MoveWindow(0, 0, r.cx, r.cy);
        EXPECT_EQ(bars(), r.bars) << r.cx << " x " << r.cy;
    }

    // Scrolling moves the held window; a larger pane takes the bars and the offset away.
    view->MoveWindow(0, 0, 300, 200);
    view->SendMessage(WM_VSCROLL, MAKEWPARAM(SB_PAGEDOWN, 0), 0);  // a tenth of the total: 40
    view->SendMessage(WM_HSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);  // a tenth of the page: 6
    EXPECT_EQ(view->GetScrollPosition(), CPoint(6, 40));
    EXPECT_EQ(child_rect(view->m_child).top, -40);
    EXPECT_EQ(child_rect(view->m_child).left, -6);
    view->ScrollToPosition(CPoint(10000, 10000));  // clamped to the last page
    RECT client{};
    view->GetClientRect(&client);
    EXPECT_EQ(view->GetScrollPosition(), CPoint(600 - client.right, 400 - client.bottom));
    view->SendMessage(WM_VSCROLL, MAKEWPARAM(SB_TOP, 0), 0);
    EXPECT_EQ(view->GetScrollPosition().y, 0);
    view->MoveWindow(0, 0, 700, 500);
    EXPECT_EQ(bars(), 0u);
    EXPECT_EQ(view->GetScrollPosition(), CPoint(0, 0));
    EXPECT_EQ(child_rect(view->m_child).left, 0);
    // The frame's own layout gives the view the whole client area (400 x 300 here: bars).
    frame->RecalcLayout();
    EXPECT_EQ(bars(), static_cast<DWORD>(WS_HSCROLL | WS_VSCROLL));
}

TEST_F(ViewTest, ReplacingTheViewKeepsTheDocumentOnlyWhileAutoDeleteIsOff) {
    CFrameWnd* frame = open(RUNTIME_CLASS(CRouteView));
    ASSERT_NE(frame, nullptr);
    CView* old = frame->GetActiveView();
    CDocument* doc = frame->GetActiveDocument();
    ASSERT_NE(doc, nullptr);

    // Auto-delete off around the replacement: the document outlives its only view.
    doc->m_bAutoDelete = FALSE;
    old->DestroyWindow();
    EXPECT_EQ(state().views, 0);
    EXPECT_EQ(state().docs, 1);
    EXPECT_EQ(frame->GetActiveView(), nullptr);
    CCreateContext context;
    context.m_pNewViewClass = RUNTIME_CLASS(CHoldingView);
    context.m_pCurrentDoc = doc;
    CWnd* created = frame->CreateView(&context, AFX_IDW_PANE_FIRST);
    ASSERT_NE(created, nullptr);
    doc->m_bAutoDelete = TRUE;
    auto* replacement = static_cast<CView*>(created);
    replacement->SendMessage(WM_INITIALUPDATE);
    frame->SetActiveView(replacement);
    frame->RecalcLayout();
    EXPECT_EQ(frame->GetActiveDocument(), doc);
    EXPECT_EQ(replacement->GetDocument(), doc);
    POSITION pos = doc->GetFirstViewPosition();
    EXPECT_EQ(doc->GetNextView(pos), replacement);
    EXPECT_EQ(pos, nullptr);
    RECT client{}, pane{};
    frame->GetClientRect(&client);
    replacement->GetWindowRect(&pane);
    EXPECT_EQ(pane.right - pane.left, client.right);

    // Auto-delete on: the document goes with its last view.
    replacement->DestroyWindow();
    EXPECT_EQ(state().docs, 0);
    EXPECT_EQ(frame->GetActiveDocument(), nullptr);
    // A class that is not a window makes no view.
    context.m_pNewViewClass = RUNTIME_CLASS(CRouteDoc);
    context.m_pCurrentDoc = nullptr;
    EXPECT_EQ(frame->CreateView(&context), nullptr);
    EXPECT_EQ(state().docs, 0);
}

TEST_F(ViewTest, TreeAndListViewsAreTheirControlsAndGetTheirNotificationsBack) {
    CFrameWnd* frame = open(RUNTIME_CLASS(CCountingTree));
    ASSERT_NE(frame, nullptr);
    frame->MoveWindow(0, 0, 520, 320);
    auto* tree = static_cast<CCountingTree*>(frame->GetActiveView());
    ASSERT_NE(tree, nullptr);
    char cls[32] = {};
    ::GetClassName(tree->m_hWnd, cls, sizeof cls);
    EXPECT_STREQ(cls, WC_TREEVIEW);
    EXPECT_EQ(tree->GetStyle() & 0x27u, 0x27u);
    CTreeCtrl& ctrl = tree->GetTreeCtrl();
    EXPECT_EQ(ctrl.m_hWnd, tree->m_hWnd);
    EXPECT_EQ(CWnd::FromHandlePermanent(tree->m_hWnd), tree);  // the view stays the window's object
    HTREEITEM root = ctrl.InsertItem("Servers");
    HTREEITEM first = ctrl.InsertItem("RACK-01", root);
    ctrl.InsertItem("RACK-02", root);
    ctrl.Expand(root, TVE_EXPAND);

    // A list view beside it, as a second pane, made for the same document.
    CCreateContext context;
    context.m_pNewViewClass = RUNTIME_CLASS(CReportList);
    context.m_pCurrentDoc = tree->GetDocument();
    auto* list = static_cast<CReportList*>(frame->CreateView(&context, AFX_IDW_PANE_FIRST + 1));
    ASSERT_NE(list, nullptr);
    RECT client{};
    frame->GetClientRect(&client);
    tree->MoveWindow(0, 0, 200, client.bottom);
    list->MoveWindow(200, 0, client.right - 200, client.bottom);
    ::GetClassName(list->m_hWnd, cls, sizeof cls);
    EXPECT_STREQ(cls, WC_LISTVIEW);
    CListCtrl& items = list->GetListCtrl();
    items.InsertColumn(0, "Sensor", LVCFMT_LEFT, 120);
    items.InsertColumn(1, "Reading", LVCFMT_LEFT, 100);
    const char* rows[][2] = {{"CPU 1 Temp", "41 C"}, {"Fan 2", "4200 RPM"}, {"12V Rail", "12.06 V"}};
    for (int i = 0; i < 3; ++i) {
        items.InsertItem(i, rows[i][0]);
        items.SetItemText(i, 1, rows[i][1]);
    }
    driver_.pump();

    // Clicked like a user (views placed by hand in the frame): the tree's selection change comes
    // back to the tree view, the list's click to the list view, and the press makes the list the
    // active view.
    EXPECT_TRUE(driver_.click_tree_item(tree->m_hWnd, first));
    driver_.pump();
    EXPECT_EQ(tree->m_changes, 1);
    EXPECT_EQ(frame->GetActiveView(), tree);
    EXPECT_TRUE(driver_.click_list_item(list->m_hWnd, 1));
    driver_.pump();
    EXPECT_EQ(list->m_clicks, 1);
    EXPECT_EQ(frame->GetActiveView(), list);
    EXPECT_EQ(frame->GetActiveDocument(), tree->GetDocument());
    driver_.pump();
    UiDriver::snapshot(frame->m_hWnd, "frame_tree_and_list_views");
}

}  // namespace
