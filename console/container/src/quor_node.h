// The container's items: reference-counted objects that the update thread, the jobs and the
// user-interface thread hand each other in posted messages (each message carries one reference; the
// receiver releases it). Nodes are the tree's and the list's items.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "afx/afx.h"
#include "ui/ui.h"

// A shared text: holders are never changed in place, a new one replaces them.
using QuorText = std::shared_ptr<const CString>;
QuorText MakeQuorText(const CString& text);

// Node flags: the low byte from the definition's "Attrs", the high bits the program's.
#define NODE_STATUS_SOURCE 0x0001
#define NODE_EAGER 0x0002
#define NODE_SHOW 0x0004
#define NODE_HEALTH 0x0008
#define NODE_FOLDER 0x0010
#define NODE_CONTROL_FOLDER 0x0020
#define NODE_DEFINED 0x1000
#define NODE_JOB_ACTIVE 0x2000
#define NODE_MARK_POSTED 0x4000
#define NODE_STATUS_NODE 0x8000

// No status (the node's own images are shown).
#define QUOR_STATUS_UNKNOWN 0x7FFFFFFF

// Posted to the tree window by Mark: wParam the parent node or 0, lParam the node (one reference each).
#define WM_TREE_NODE_MARK 1137

class CQuorItem {
public:
    CQuorItem(const CString& first, const CString& second, LONG status);
    virtual ~CQuorItem();
    CQuorItem(const CQuorItem&) = delete;
    CQuorItem& operator=(const CQuorItem&) = delete;

    LONG AddRef() { return ++m_nRefs; }
    // Deletes the item at 0; a release at 0 does nothing.
    LONG Release();
    LONG RefCount() const { return m_nRefs.load(); }

    // The texts of pair i ("" past the end) and a new pair's index; under the item's own lock.
    QuorText GetFirst(size_t i) const;
    QuorText GetSecond(size_t i) const;
    size_t AddPair(const CString& first, const CString& second);
    size_t PairCount() const;

    std::atomic<LONG> m_nStatus;

protected:
    CQuorItem(const CQuorItem& source, bool);  // pairs shared, count 1

private:
    std::atomic<LONG> m_nRefs{1};
    mutable std::mutex m_pairsLock;
    std::vector<std::pair<QuorText, QuorText>> m_pairs;
};

class CQuorNode : public CQuorItem {
public:
    CQuorNode(const CString& first, const CString& second, LONG status, const CString& displayName, int image,
              int selectedImage);
    // A copy that shares the source's pairs, with its own display name.
    CQuorNode(const CQuorNode& source, const CString& displayName);
    ~CQuorNode() override;

    // The tree and list image: status + 2, or the node's own for an unknown status (the node's
    // status, or one read before).
    int ImageFor(bool selected) const;
    int ImageFor(LONG status, bool selected) const;
    // Sets the status and the images of the tree item (and of the list item when it is listed).
    void SetStatus(HWND tree, LONG status, HWND list = nullptr);
    // Re-reads the status (attribute 5 of the first text of pair 0) through the core object: a
    // decimal 0 to 6, anything else or a failed read 6, kept in the status and in m_nRowStatus. The
    // tree is not touched.
    LONG RefreshStatus(struct IKdxCore* core);
    // Asks the tree window to show the node (its not yet shown ancestors first). False, nothing kept,
    // when a post fails.
    static bool Mark(CQuorNode* node, HWND treeWindow);
    // Puts the node under the parent item (or at the root); the tree's item holds one reference.
    // parentNode: the parent item's node when the caller has just read it (else it is read here).
    static HTREEITEM InsertIntoTree(CQuorNode* node, HWND tree, HTREEITEM parentItem, CQuorNode* parentNode = nullptr);
    // Lists the node at `index` (its old list item removed first; -1 only removes).
    static int InsertIntoList(CQuorNode* node, HWND list, int index);

    QuorText m_displayName;
    int m_nImage;
    int m_nSelectedImage;
    HTREEITEM m_hTreeItem = nullptr;
    CQuorNode* m_pLinked = nullptr;
    int m_nListIndex = -1;
    std::atomic<DWORD> m_dwFlags{0};
    DWORD m_dwBatchTick = 0;
    // What each side says of a status source, for the status the tree shows (the worse of the two):
    // a source's m_nRowStatus is what its own row gave at the last refresh walk (written by the update
    // thread); a health entry's m_nHealthStatus is what the server's health component said of it at
    // its last batch. Unknown when that side has not spoken (an entry the walk made has none).
    std::atomic<LONG> m_nRowStatus{QUOR_STATUS_UNKNOWN};
    LONG m_nHealthStatus = QUOR_STATUS_UNKNOWN;
    CQuorNode* m_pParent = nullptr;  // counted, until the node is marked

    // Nodes alive in the process (the tests' balance check).
    static LONG LiveNodes();
};

// The node an item of the tree holds (its item data), or NULL.
CQuorNode* NodeOfTreeItem(HWND tree, HTREEITEM item);

// Creates a node, inserts it under the parent item, sets its status and posts WM_FRAME_PROGRESS
// (1, 0) to the calling thread's main window. The node (held by the tree) or NULL.
CQuorNode* CreateAndInsertNode(HWND tree, HTREEITEM parentItem, const CString& first, const CString& second, LONG status,
                               const CString& displayName, int image, int selectedImage);

// A status text of the core (attribute 5): a decimal 0 to 6; anything else, or a failed read, 6.
LONG QuorStatusFromText(const CString* text);

// Menu binding: the command's item data holds the item (one reference; the one stored before goes).
void BindMenuItem(HMENU menu, UINT command, CQuorItem* item);
CQuorItem* GetMenuItem(HMENU menu, UINT command);
