// The container's node model: pairs, images, status texts, marking (ancestors first, nothing leaked
// on a failed post), insertion into a tree control, menu binding; every scenario leaves the live
// node count where it began.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "quor_node.h"
#include "ui/controls/treeview.h"
#include "ui/menu.h"
#include "ui/snapshot.h"
#include "ui/testing/ui_driver.h"

namespace {

using rwd::ui::testing::UiDriver;

// A popup with no parent that is never shown: it only gives posted marks a window handle to go to.
// The caller destroys it.
HWND plain_window() {
    return CreateWindowEx(0, "Static", "marks", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// Walks one node from creation to its last release: pairs are numbered in the order they are
// added, the image depends on the status, and a copy shares the pair strings but counts its own
// references.
TEST(QuorNode, PairsImagesAndStatusTexts) {
    const LONG live = CQuorNode::LiveNodes();
    {
        auto* n = new CQuorNode("", "", 3, "Temperature", 0, 1);
        EXPECT_EQ(n->PairCount(), 0u) << "a defined node with an empty key text has no pair 0";
        n->AddPair("Orvik|Temperature Probe|001", "");
        n->AddPair("second", "KDXFAN.KDXFanCtrl.1");
        EXPECT_EQ(*n->GetFirst(0), "Orvik|Temperature Probe|001");
        EXPECT_EQ(*n->GetSecond(1), "KDXFAN.KDXFanCtrl.1");
        // An index past the last pair gives an empty string, not a null pointer, so the result can
        // be dereferenced without a check.
        EXPECT_EQ(*n->GetFirst(5), "");
        // Status 3 gives image 5 whatever the argument. Only the unknown status below tells the
        // two apart, with 0 for false and 1 for true.
        EXPECT_EQ(n->ImageFor(false), 5);
        EXPECT_EQ(n->ImageFor(true), 5);
        n->m_nStatus = QUOR_STATUS_UNKNOWN;
        EXPECT_EQ(n->ImageFor(false), 0);
        EXPECT_EQ(n->ImageFor(true), 1);
        // A copy shares the pairs and takes its own name.
        auto* copy = new CQuorNode(*n, "Mirror");
        // Compares the pointers, not the texts: both nodes must hold the very same string object.
        EXPECT_EQ(copy->GetFirst(0).get(), n->GetFirst(0).get());
        EXPECT_EQ(*copy->m_displayName, "Mirror");
        EXPECT_EQ(copy->RefCount(), 1);
        copy->Release();
        // Release returns the references left. Reaching 0 here also shows that the copy kept no
        // reference to the node it was made from.
        EXPECT_EQ(n->Release(), 0);
    }
    EXPECT_EQ(CQuorNode::LiveNodes(), live);
    const struct {
        const char* text;
        LONG status;
    } texts[] = {{"3", 3}, {"0", 0}, {"6", 6}, {"9", 6}, {"x", 6}, {"", 6}, {"-1", 6}, {"12", 6}};
    // A status is a single digit in range. "9" is a digit but too high, and "12" must give 6
    // rather than the 1 it starts with.
    for (const auto& t : texts) {
        const CString s = t.text;
        EXPECT_EQ(QuorStatusFromText(&s), t.status) << t.text;
    }
    EXPECT_EQ(QuorStatusFromText(nullptr), 6) << "a failed read";
}

// Mark posts a node to the tree's window together with its parent, and each message carries
// references that the receiver must give back. The test plays the receiver, so the counts only
// balance if each posted pointer was counted.
TEST(QuorNode, MarkingPostsTheAncestorsFirstAndLeaksNothing) {
    UiDriver driver;
    const LONG live = CQuorNode::LiveNodes();
    HWND tree = plain_window();
    auto* root = new CQuorNode("path", "", 3, "root", 0, 1);
    auto* child = new CQuorNode("path|2", "", 3, "child", 0, 1);
    auto* second = new CQuorNode("path|3", "", 3, "second", 0, 1);
    // The parent link is a counted reference, but a plain assignment does not count it, hence the
    // AddRef after each link. The root now stands at 3: its creator and two children.
    child->m_pParent = root;
    root->AddRef();
    second->m_pParent = root;
    root->AddRef();
    ASSERT_TRUE(CQuorNode::Mark(child, tree));
    EXPECT_EQ(child->m_pParent, nullptr) << "the link goes once the parent is marked";
    ASSERT_TRUE(CQuorNode::Mark(second, tree));
    EXPECT_TRUE(CQuorNode::Mark(child, tree)) << "already posted";
    // Root (no parent), child (under root), second (under root): root only once.
    std::vector<std::pair<CQuorNode*, CQuorNode*>> posted;
    MSG m;
    // The same message number as both bounds takes only marks, and only those of this window, in
    // the order they were posted.
    while (PeekMessage(&m, tree, WM_TREE_NODE_MARK, WM_TREE_NODE_MARK, PM_REMOVE))
        posted.emplace_back(reinterpret_cast<CQuorNode*>(m.wParam), reinterpret_cast<CQuorNode*>(m.lParam));
    ASSERT_EQ(posted.size(), 3u);
    // wParam holds the parent and lParam the node. A null parent marks a top-level node.
    EXPECT_EQ(posted[0], std::make_pair(static_cast<CQuorNode*>(nullptr), root));
    EXPECT_EQ(posted[1], std::make_pair(root, child));
    EXPECT_EQ(posted[2], std::make_pair(root, second));
    // The root is released three times here, once as a node and twice as a parent. Child and
    // second are released once each, which leaves every node with its creator's reference.
    for (auto& [p, n] : posted) {  // the receiver's part: one reference each
        if (p) p->Release();
        n->Release();
    }
    // A post that fails keeps nothing.
    auto* lost = new CQuorNode("path|4", "", 3, "lost", 0, 1);
    // Posting to a destroyed window fails, which is how the test forces the error path. Mark must
    // then return the node with its count back at 1 and the posted flag clear.
    DestroyWindow(tree);
    EXPECT_FALSE(CQuorNode::Mark(lost, tree));
    EXPECT_EQ(lost->RefCount(), 1);
    EXPECT_FALSE(lost->m_dwFlags & NODE_MARK_POSTED);
    for (CQuorNode* n : {lost, second, child, root}) n->Release();
    EXPECT_EQ(CQuorNode::LiveNodes(), live);
}

// Insertion stores the node in the item, takes a reference for the tree and records the item in
// m_hTreeItem. The test checks what a child gets from its parent and what the parent's item shows
// afterwards.
TEST(QuorNode, InsertionTakesTheParentsBitsAndExpandsTheRoot) {
    UiDriver driver;
    const LONG live = CQuorNode::LiveNodes();
    HWND top = CreateWindowEx(0, "Static", "top", WS_POPUP | WS_VISIBLE, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
    HWND tree = CreateWindowEx(0, WC_TREEVIEW, "", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS, 0, 0, 200, 200, top, nullptr, nullptr, nullptr);
    auto* root = new CQuorNode("dce|TCPIP|x", "", 3, "x", 0, 1);
    root->m_dwFlags = NODE_STATUS_NODE | NODE_STATUS_SOURCE;
    const HTREEITEM r = CQuorNode::InsertIntoTree(root, tree, nullptr);
    ASSERT_NE(r, nullptr);
    auto* child = new CQuorNode("dce|TCPIP|x|2|3|1", "", QUOR_STATUS_UNKNOWN, "Probe 1", 0, 1);
    ASSERT_NE(CQuorNode::InsertIntoTree(child, tree, r), nullptr);
    // The test sets no flags on the child itself. Comparing with the whole mask requires both
    // bits; one alone would fail.
    EXPECT_EQ(child->m_dwFlags & 0x8001, 0x8001u);
    TVITEM item{};
    item.mask = TVIF_STATE | TVIF_IMAGE;
    // The control reports only the state bits asked for, so the mask has to include TVIS_EXPANDED.
    item.stateMask = 0xFF;
    item.hItem = r;
    SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_TRUE(item.state & TVIS_EXPANDED) << "the root's first child expands it";
    EXPECT_EQ(item.iImage, 5);
    // SetStatus takes the tree because the item's picture must follow the node: status 1 shows
    // image 3.
    child->SetStatus(tree, 1);
    item.hItem = child->m_hTreeItem;
    SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(item.iImage, 3);
    EXPECT_EQ(NodeOfTreeItem(tree, child->m_hTreeItem), child);
    EXPECT_EQ(child->RefCount(), 2) << "the tree's reference";
    // The tree view gives the items' references back when they go (the test does it here).
    for (CQuorNode* n : {child, root}) {
        // The child goes first: deleting the root's item would delete the items below it too, and
        // the child's handle would no longer be valid.
        SendMessage(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(n->m_hTreeItem));
        n->m_hTreeItem = nullptr;
        // Two releases per node, one for the tree's reference and one for the creator's.
        n->Release();
        n->Release();
    }
    DestroyWindow(top);
    EXPECT_EQ(CQuorNode::LiveNodes(), live);
}

// A parent's first child redraws the tree at once: nothing is left to paint afterwards, and the
// pixels are those of a repaint of the whole tree (the new button, an expansion, the lines moved).
TEST(QuorNode, AFirstChildRedrawsTheTreeAtOnce) {
    UiDriver driver;
    const LONG live = CQuorNode::LiveNodes();
    HWND top = CreateWindowEx(0, "Static", "top", WS_POPUP | WS_VISIBLE, 0, 0, 200, 120, nullptr, nullptr, nullptr, nullptr);
    HWND tree = CreateWindowEx(0, WC_TREEVIEW, "", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT,
                               0, 0, 200, 120, top, nullptr, nullptr, nullptr);
    // Paints the empty tree first, so that any area found dirty later comes from an insertion.
    driver.pump();
    std::vector<CQuorNode*> nodes;
    // The flags are set before the insertion, which already acts on them: NODE_DEFINED decides
    // whether a first child expands its parent.
    auto insert = [&](const char* name, HTREEITEM parent, DWORD flags) {
        auto* n = new CQuorNode(name, "", 3, name, 0, 1);
        n->m_dwFlags = flags;
        nodes.push_back(n);
        return CQuorNode::InsertIntoTree(n, tree, parent);
    };
    const HTREEITEM root = insert("server", nullptr, 0);
    HTREEITEM folder = nullptr, last = nullptr;
    // The cases build on each other and must run in this order. After the second, nodes holds
    // server, Fans and Fan 1, so nodes[2] in the third is Fan 1; the last case uses the final
    // sibling added by the fourth.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"the root's first child expands it", [&] { folder = insert("Fans", root, 0); }},
        {"a first child under a collapsed item gives it its button", [&] { insert("Fan 1", folder, 0); }},
        {"a defined first child expands its parent", [&] { insert("Blade", nodes[2]->m_hTreeItem, NODE_DEFINED); }},
        {"siblings down below the client (not first children: painted when the queue runs dry)", [&] {
             for (int i = 0; i < 8; ++i) last = insert("Power", root, 0);
             driver.pump();
         }},
        {"a first child under an item below the client", [&] { insert("Supply", last, 0); }},
    };
    for (const auto& [what, insertion] : cases) {
        SCOPED_TRACE(what);
        insertion();
        RECT dirty{};
        // Must come before the forced repaint below, which would clear any area the insertion had
        // left dirty.
        EXPECT_FALSE(GetUpdateRect(tree, &dirty, FALSE)) << "left to paint: " << dirty.top << ".." << dirty.bottom;
        const rwd::ui::SnapshotPixels painted = rwd::ui::snapshot_pixels(tree);
        // Invalidates the whole client area with its background and paints it at once, giving the
        // reference picture to compare with.
        InvalidateRect(tree, nullptr, TRUE);
        UpdateWindow(tree);
        const rwd::ui::SnapshotPixels whole = rwd::ui::snapshot_pixels(tree);
        // Two empty snapshots would compare equal and prove nothing.
        ASSERT_FALSE(whole.empty());
        EXPECT_TRUE(painted.pixels == whole.pixels);
    }
    // TVI_ROOT removes all items in one call, so no item still points to a node when the nodes are
    // released below.
    SendMessage(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    for (CQuorNode* n : nodes) {  // the tree view's references, given back here (no container)
        n->Release();
        n->Release();
    }
    DestroyWindow(top);
    EXPECT_EQ(CQuorNode::LiveNodes(), live);
}

// Binding gives the menu a reference to the item. Binding the same item again must not add
// another: the count stays at 2, one for the creator and one for the menu, where a leak would show
// 3.
TEST(QuorNode, BindingTheSameItemTwiceKeepsOneReference) {
    UiDriver driver;
    HMENU menu = CreatePopupMenu();
    AppendMenu(menu, MF_STRING, 100, "&Reset");
    auto* item = new CQuorItem("path", "", 3);
    BindMenuItem(menu, 100, item);
    BindMenuItem(menu, 100, item);
    EXPECT_EQ(item->RefCount(), 2);
    EXPECT_EQ(GetMenuItem(menu, 100), item);
    // Binding null unbinds the command and gives the menu's reference back, so the creator's is
    // the last one.
    BindMenuItem(menu, 100, nullptr);
    EXPECT_EQ(item->RefCount(), 1);
    EXPECT_EQ(GetMenuItem(menu, 100), nullptr);
    item->Release();
    DestroyMenu(menu);
}

}  // namespace
