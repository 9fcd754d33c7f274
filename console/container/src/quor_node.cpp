// The container's item and node classes, marking and insertion.
#include "quor_node.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "com/safearray.h"
#include "kdxcore/kdxcore.h"
#include "kdxcore/text_array.h"
#include "quor_ids.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"
#include "ui/menu.h"

namespace {
// Implements the shared items and the path a node takes from the thread that makes it to the
// controls that show it. Mark posts a node to the tree window, ancestors first. InsertIntoTree and
// InsertIntoList then take one reference per control and store the item handle or list index,
// which SetStatus later needs to change the images. References keep a node alive between these
// steps, and each item guards its text pairs with its own lock. The counter below is process-wide,
// raised by both node constructors and lowered by the destructor.
std::atomic<LONG> g_liveNodes{0};
}

QuorText MakeQuorText(const CString& text) { return std::make_shared<const CString>(text); }

// Two empty texts leave the item without pairs, so PairCount is 0 and the first AddPair returns
// index 0. If just one text is empty the pair is still stored.
CQuorItem::CQuorItem(const CString& first, const CString& second, LONG status) : m_nStatus(status) {
    if (!first.IsEmpty() || !second.IsEmpty()) m_pairs.emplace_back(MakeQuorText(first), MakeQuorText(second));
}

// The source stays locked while its vector is copied, because another thread may be adding a pair.
// The texts themselves are shared, but the vectors are separate: a pair added later to one item
// does not appear in the other.
CQuorItem::CQuorItem(const CQuorItem& source, bool) : m_nStatus(source.m_nStatus.load()) {
    std::lock_guard<std::mutex> lock(source.m_pairsLock);
    m_pairs = source.m_pairs;
}

CQuorItem::~CQuorItem() = default;

// The count is lowered by compare-and-exchange, so it cannot drop below 0. When two threads
// release at a count of 2, one gets 1 and the other retries with the reloaded value, gets 0 and
// deletes.
LONG CQuorItem::Release() {
    LONG n = m_nRefs.load();
    do {
        if (n <= 0) return 0;
    } while (!m_nRefs.compare_exchange_weak(n, n - 1));
    // After the delete the members are gone, so the result comes from the local n.
    if (n - 1 == 0) delete this;
    return n - 1;
}

// The returned pointer keeps the text alive after the lock is dropped. It is never null, so a
// caller such as RefreshStatus may dereference it unchecked.
QuorText CQuorItem::GetFirst(size_t i) const {
    std::lock_guard<std::mutex> lock(m_pairsLock);
    return i < m_pairs.size() ? m_pairs[i].first : MakeQuorText(CString());
}

QuorText CQuorItem::GetSecond(size_t i) const {
    std::lock_guard<std::mutex> lock(m_pairsLock);
    return i < m_pairs.size() ? m_pairs[i].second : MakeQuorText(CString());
}

size_t CQuorItem::AddPair(const CString& first, const CString& second) {
    std::lock_guard<std::mutex> lock(m_pairsLock);
    m_pairs.emplace_back(MakeQuorText(first), MakeQuorText(second));
    // The index is taken under the same lock as the insertion, so a pair added by another thread
    // cannot shift it.
    return m_pairs.size() - 1;
}

size_t CQuorItem::PairCount() const {
    std::lock_guard<std::mutex> lock(m_pairsLock);
    return m_pairs.size();
}

CQuorNode::CQuorNode(const CString& first, const CString& second, LONG status, const CString& displayName, int image,
                     int selectedImage)
    : CQuorItem(first, second, status), m_displayName(MakeQuorText(displayName)), m_nImage(image),
      m_nSelectedImage(selectedImage) {
    ++g_liveNodes;
}

// Takes over status, pairs and images. Flags, tree item, list index and parent start at their
// defaults, so the copy counts as neither marked nor shown.
CQuorNode::CQuorNode(const CQuorNode& source, const CString& displayName)
    : CQuorItem(source, true), m_displayName(MakeQuorText(displayName)), m_nImage(source.m_nImage),
      m_nSelectedImage(source.m_nSelectedImage) {
    ++g_liveNodes;
}

CQuorNode::~CQuorNode() {
    // A node that was never marked still holds its parent. Releasing it here can delete the parent
    // too, and so on up the chain.
    if (m_pParent) m_pParent->Release();
    --g_liveNodes;
}

LONG CQuorNode::LiveNodes() { return g_liveNodes.load(); }

int CQuorNode::ImageFor(bool selected) const { return ImageFor(m_nStatus.load(), selected); }

int CQuorNode::ImageFor(LONG status, bool selected) const {
    if (status == QUOR_STATUS_UNKNOWN) return selected ? m_nSelectedImage : m_nImage;
    // Known statuses ignore the selection: status 3 gives image 5 in both cases.
    return static_cast<int>(status) + 2;
}

void CQuorNode::SetStatus(HWND tree, LONG status, HWND list) {
    // Stored before the images are set, because ImageFor(bool) reads m_nStatus.
    m_nStatus = status;
    if (tree && m_hTreeItem) {
        TVITEM item{};
        item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
        item.hItem = m_hTreeItem;
        item.iImage = ImageFor(false);
        item.iSelectedImage = ImageFor(true);
        SendMessage(tree, TVM_SETITEM, 0, reinterpret_cast<LPARAM>(&item));
    }
    if (list && m_nListIndex >= 0) {
        LVITEM item{};
        item.mask = LVIF_IMAGE;
        item.iItem = m_nListIndex;
        // The list shows image 0 for an unknown status, where the tree falls back to the node's
        // own images.
        item.iImage = status == QUOR_STATUS_UNKNOWN ? 0 : static_cast<int>(status) + 2;
        SendMessage(list, LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&item));
    }
}

// Recursion up m_pParent posts the topmost node first. With C under B under A, none of them
// marked, Mark(C) posts (0, A), (A, B), (B, C), so the window can insert each parent before its
// child. The caller must hold its own reference to the node throughout, since the receiver may
// release the message's reference before this returns.
bool CQuorNode::Mark(CQuorNode* node, HWND treeWindow) {
    if (!node) return false;
    // The ancestors first; a parent that is shown (or on its way) needs no link any more. The message
    // still names it, so that the tree view puts the node under it.
    CQuorNode* parent = node->m_pParent;
    if (parent) {
        // Keeps the parent alive once the link's own reference is released below; without it the
        // pointer put in wParam could already be deleted.
        parent->AddRef();
        if (Mark(parent, treeWindow)) {
            node->m_pParent->Release();
            node->m_pParent = nullptr;
        }
    }
    // A node posted earlier is not posted twice; just the temporary parent reference has to go
    // back.
    if (node->m_dwFlags.load() & NODE_MARK_POSTED) {
        if (parent) parent->Release();
        return true;
    }
    // The references travel with the message (the parent's is the one taken above); given back
    // when the post fails.
    node->AddRef();
    // The receiver can handle the message before PostMessage returns, so both references must
    // exist beforehand.
    if (!PostMessage(treeWindow, WM_TREE_NODE_MARK, reinterpret_cast<WPARAM>(parent), reinterpret_cast<LPARAM>(node))) {
        if (parent) parent->Release();
        node->Release();
        return false;
    }
    // Set after a successful post, so a failed one can be tried again.
    node->m_dwFlags |= NODE_MARK_POSTED;
    return true;
}

// The pointer is borrowed: no reference is added, and it stays good as long as the tree or the
// caller holds one.
CQuorNode* NodeOfTreeItem(HWND tree, HTREEITEM item) {
    if (!item) return nullptr;
    TVITEM tv{};
    tv.mask = TVIF_PARAM;
    tv.hItem = item;
    if (!SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&tv))) return nullptr;
    return reinterpret_cast<CQuorNode*>(tv.lParam);
}

HTREEITEM CQuorNode::InsertIntoTree(CQuorNode* node, HWND tree, HTREEITEM parentItem, CQuorNode* parentNode) {
    if (!node || !tree) return nullptr;
    if (node->m_hTreeItem) {
        // The deletion gives back the tree's reference from the earlier insertion, so the caller
        // needs one of its own for the node to survive this.
        SendMessage(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(node->m_hTreeItem));
        parentNode = nullptr;  // the deletion's handlers ran: the parent item's node is read again
    }
    node->m_hTreeItem = nullptr;
    const HTREEITEM under = parentItem ? parentItem : TVI_ROOT;
    // Must be read before the insertion, after which the parent has a child in any case.
    const bool hadChildren = SendMessage(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parentItem)) != 0;
    TVINSERTSTRUCT ins{};
    ins.hParent = under;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    // The control stores no text and asks for it through TVN_GETDISPINFO when it needs it.
    ins.item.pszText = LPSTR_TEXTCALLBACK;
    const LONG status = node->m_nStatus.load();  // the images' status, read once
    ins.item.iImage = node->ImageFor(status, false);
    ins.item.iSelectedImage = node->ImageFor(status, true);
    ins.item.lParam = reinterpret_cast<LPARAM>(node);
    node->AddRef();  // the tree's reference, given back on TVN_DELETEITEM
    const HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
    if (!item) {
        node->Release();
        return nullptr;
    }
    // Stored before the expand and select messages below, whose handlers may run at once and look
    // at the node.
    node->m_hTreeItem = item;
    if (parentItem) {
        CQuorNode* parent = parentNode ? parentNode : NodeOfTreeItem(tree, parentItem);
        if (parent) {
            // The child inherits NODE_STATUS_NODE and NODE_STATUS_SOURCE and nothing else: a
            // parent with 0x9003 passes on 0x8001.
            node->m_dwFlags |= parent->m_dwFlags.load() & 0x8001;
            // Applies to the first child of a parent that is not a folder. The parent is opened
            // for a defined child or when it is a top-level item; otherwise it is selected again
            // if it is the current item.
            if (!(parent->m_dwFlags.load() & NODE_FOLDER) && !hadChildren) {
                const bool isRoot = SendMessage(tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(parentItem)) == 0;
                if ((node->m_dwFlags.load() & NODE_DEFINED) || isRoot) {
                    SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(parentItem));
                } else if (reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) == parentItem) {
                    // Selected again, so that the right pane shows the new child.
                    SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, 0);
                    // The selection was cleared first because selecting the item that is already
                    // current sends no change notification.
                    SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(parentItem));
                }
            }
        }
    }
    // The images from the status: given with the item; set again when the status has changed since
    // (the expansion's and the selection's handlers run in between, the update thread meanwhile).
    if (node->m_nStatus.load() != status) node->SetStatus(tree, node->m_nStatus.load());
    if (!hadChildren) {
        // Redrawn at once: the parent's line (its button) and the lines below it down to the last,
        // which the new child may have moved; the lines above are as they were, and so is the empty
        // space below the last line. An item not shown redraws nothing of its own.
        RECT from{}, last{};
        const auto lastItem = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_LASTVISIBLE, 0));
        // TVM_GETITEMRECT expects the item handle in the leading bytes of the RECT that it then
        // fills, hence the raw copy.
        std::memcpy(&from, &parentItem, sizeof parentItem);  // the items whose rectangles are asked
        std::memcpy(&last, &lastItem, sizeof lastItem);
        if (!parentItem) {
            InvalidateRect(tree, nullptr, TRUE);
        } else if (SendMessage(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&from)) &&
                   SendMessage(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&last))) {
            RECT client;
            GetClientRect(tree, &client);
            // The strip is cut to the visible area: a parent line from 40 to 56, a last line
            // ending at 200 and a client height of 150 give 40 to 150. A parent below the visible
            // area gives an empty strip and no redraw.
            from.top = std::max(from.top, client.top);
            from.bottom = std::min(last.bottom, client.bottom);
            if (from.top < from.bottom) InvalidateRect(tree, &from, TRUE);
        }
        UpdateWindow(tree);
    }
    return item;
}

int CQuorNode::InsertIntoList(CQuorNode* node, HWND list, int index) {
    if (!node || !list) return -1;
    if (node->m_nListIndex >= 0) {
        SendMessage(list, LVM_DELETEITEM, static_cast<WPARAM>(node->m_nListIndex), 0);
        node->m_nListIndex = -1;
    }
    if (index < 0) return -1;
    LVITEM item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = index;
    item.pszText = LPSTR_TEXTCALLBACK;
    const LONG s = node->m_nStatus.load();
    item.iImage = s == QUOR_STATUS_UNKNOWN ? 0 : static_cast<int>(s) + 2;
    item.lParam = reinterpret_cast<LPARAM>(node);
    node->AddRef();  // the list's reference
    const int at = static_cast<int>(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)));
    if (at < 0) {
        node->Release();
        return -1;
    }
    // The control's answer is kept rather than index, since a sorted list may place the item
    // elsewhere.
    node->m_nListIndex = at;
    return at;
}

// The count is 1 at creation, 2 once the tree holds the node and 1 again after the release. A
// failed insertion makes that release the last one and deletes the node. The returned pointer is
// borrowed from the tree.
CQuorNode* CreateAndInsertNode(HWND tree, HTREEITEM parentItem, const CString& first, const CString& second, LONG status,
                               const CString& displayName, int image, int selectedImage) {
    auto* node = new CQuorNode(first, second, status, displayName, image, selectedImage);
    const HTREEITEM item = CQuorNode::InsertIntoTree(node, tree, parentItem);
    node->Release();  // the tree holds it now (or it is gone)
    if (!item) return nullptr;
    node->SetStatus(tree, status);
    if (CWnd* main = AfxGetMainWnd()) main->PostMessage(WM_FRAME_PROGRESS, 1, 0);
    return node;
}

// Leaving the loop as soon as the value passes 6 keeps long digit strings from overflowing. "05"
// gives 5; "12" reaches 12 and gives 6; "-1" and " 3" fail at their first character and give 6.
LONG QuorStatusFromText(const CString* text) {
    if (!text || text->IsEmpty()) return 6;
    const CString& t = *text;
    LONG v = 0;
    for (int i = 0; i < t.GetLength(); ++i) {
        // The cast is needed because isdigit is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return 6;  // not a number: unknown
        v = v * 10 + (t[i] - '0');
        if (v > 6) return 6;
    }
    return v;
}

// The new item is referenced before it is stored and the old one released after it is replaced, so
// the menu does not point at a deleted item. A null item clears the binding, and a failed call
// leaves the old one in place. Item data already present is taken for a CQuorItem, so the
// command's data must not be used for anything else.
void BindMenuItem(HMENU menu, UINT command, CQuorItem* item) {
    CQuorItem* old = GetMenuItem(menu, command);
    if (old == item) return;  // bound already: one reference
    if (item) item->AddRef();
    MENUITEMINFO info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_DATA;
    info.dwItemData = reinterpret_cast<ULONG_PTR>(item);
    if (!SetMenuItemInfo(menu, command, FALSE, &info)) {
        if (item) item->Release();
        return;
    }
    if (old) old->Release();
}

// Borrowed, without a new reference; null when the command is not in the menu or has nothing
// bound.
CQuorItem* GetMenuItem(HMENU menu, UINT command) {
    MENUITEMINFO info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_DATA;
    if (!GetMenuItemInfo(menu, command, FALSE, &info)) return nullptr;
    return reinterpret_cast<CQuorItem*>(info.dwItemData);
}

LONG CQuorNode::RefreshStatus(IKdxCore* core) {
    // The starting value is also the answer for a null core, a failed call, an empty result or an
    // exception.
    LONG status = 6;
    if (core) {
        BSTR path = GetFirst(0)->AllocSysString();
        SAFEARRAY* ids = SafeArrayCreateVector(VT_I2, 0, 1);
        LONG at = 0;
        SHORT id = KDX_ATTR_STATUS_LEVEL;
        SafeArrayPutElement(ids, &at, &id);
        VARIANT key, value;
        VariantInit(&key);
        VariantInit(&value);
        key.vt = VT_ARRAY | VT_I2;
        // The variant owns the array from here on; clearing key destroys it, so ids is not freed
        // separately.
        key.parray = ids;
        try {
            if (SUCCEEDED(core->GetAttributes(path, key, &value))) {
                const std::vector<std::string> texts = kdx::TakeTextArray(value);
                if (!texts.empty()) {
                    const CString text = texts[0].c_str();
                    status = QuorStatusFromText(&text);
                }
            }
        } catch (...) {
        }
        // Exceptions from the read are swallowed above, so the cleanup runs after them as well.
        VariantClear(&value);
        VariantClear(&key);
        SysFreeString(path);
    }
    m_nRowStatus = status;
    m_nStatus = status;
    return status;
}
