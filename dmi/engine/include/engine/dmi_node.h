// The engine's node tree: one process-wide tree of reference-counted nodes mirroring what the DMI
// service providers report. Levels, top down: root (kind 1), RPC type (2), transport (3), machine (4),
// component (5), group (6), row (7), attribute value (8). Children are listed lazily, the first time
// somebody asks for them; subtrees nobody outside the tree references are dropped again (pruning), so
// that a later request lists them afresh.
//
// DmiPath, the textual address of a node: the segments of the levels below the root joined by "|"
// (RPC type, transport, machine address, component id, group id, row key, attribute id); the first
// three may be replaced by "local". The root's path is the empty text.
//
// Every change of counts, idle flags, parent links and child collections happens under the engine
// lock (CDmiEngineManager), taken before any collection mutex.
#pragma once

#include "afx/string.h"
#include "base/types.h"
#include "engine/dmi_objects.h"

// Node kinds.
#define DMI_NODE_ROOT 1
#define DMI_NODE_RPC 2
#define DMI_NODE_TRANSPORT 3
#define DMI_NODE_MACHINE 4
#define DMI_NODE_COMPONENT 5
#define DMI_NODE_GROUP 6
#define DMI_NODE_ROW 7
#define DMI_NODE_ATTRIBUTE 8

class CDmiNodeArray;
class CDmiMachineNode;
class CDmiIndicationsList;
class CDmiIndications;
class CDmiEvents;
class CDmiChangeNotifications;
class CDmiEvent;
class CDmiChangeNotification;

class CDmiNode : public CDmiObject {
    DECLARE_DYNAMIC(CDmiNode)
public:
    CDmiNode(const CString& name = CString(), const CString& description = CString());
    ~CDmiNode() override;

    // Engine lock. AddRef marks the node and its ancestors in use when the count passes 1; Release
    // destroys at count 1 and calls OnUnreferenced when the count falls back to 1.
    LONG Release() override;
    LONG AddRef() override;

    // A snapshot of the children (a new array sharing the child nodes, one reference for the caller),
    // listing them on first use; null for a kind without children.
    virtual CDmiNodeArray* GetChildren();
    // With a reference, or null. With bLoad 0 and no children listed yet, null without listing.
    virtual CDmiNode* FindChildById(DWORD id, BOOL bLoad);
    virtual CDmiNode* FindChildBySegment(const CString& segment, BOOL bLoad);
    virtual CString GetName();
    virtual CString GetSegment() = 0;
    virtual CString GetDescription();
    virtual DWORD GetId() = 0;
    virtual int GetKind() = 0;
    // The machine node at or above this node, with a reference; null above the machine level.
    virtual CDmiMachineNode* GetMachine();
    virtual void Load();
    virtual void Store();
    // Lists the children afresh and merges them into the current ones, broadcasting a change
    // notification for each node removed or added.
    virtual void Refresh();
    virtual BOOL Matches(const CString& segment);
    // Byte comparison with GetSegment.
    virtual BOOL MatchesSegment(const CString& segment);
    // Lists the children from their source: a new array (one reference), or null.
    virtual CDmiNodeArray* CreateChildArray();
    // Called when the count falls back to 1; non-zero when the node's children were dropped.
    virtual BOOL OnUnreferenced();
    // Recomputes the child array's all-idle flag.
    virtual void RecheckChildren();
    // The child array itself, borrowed; null when not listed.
    virtual CDmiNodeArray* GetChildArray();
    // Stores the parent pointer (no reference; rows override this to hold one).
    virtual void SetParent(CDmiNode* pParent);

    // The parent with a reference; null at the root.
    CDmiNode* GetParent();
    // The parent, borrowed.
    CDmiNode* PeekParent() const { return m_pParent; }
    CString GetPath();
    // Attaches a child in id order (id 0 appended), listing the children first when not listed.
    void AddChild(CDmiNode* pChild);
    // Removes the first child with that id (nothing when there is none).
    void RemoveChildById(DWORD id);
    // Installs the array (taking over the caller's reference) when none is installed, else releases it.
    void SetChildArray(CDmiNodeArray* pArray);
    void ReleaseChildArray();
    void MarkInUse(BOOL bFlag);
    BOOL IsIdle() const { return m_bIdle; }
    void SetName(const CString& name) { m_strName = name; }
    void SetDescription(const CString& description) { m_strDescription = description; }
    LONG GetRefCount() const { return m_nRefCount.load(); }

    // The node the path resolver makes for a segment that matches no child: an RPC node under the
    // root, a transport under an RPC node, a machine under a transport (one reference), else null.
    virtual CDmiNode* CreateMissingChild(const CString& segment);
    // Refresh's change notice for a child removed (DMI_CHANGE_REMOVED) or added (DMI_CHANGE_ADDED):
    // a change notification broadcast through the process's root with the child's machine.
    virtual void NotifyChildChange(LONG kind, CDmiNode* pChild);

protected:
    // The merge of Refresh: pFresh (borrowed) is a new listing of the children.
    void MergeChildren(CDmiNodeArray* pFresh);

    CString m_strName;
    CString m_strDescription;
    LONG m_bIdle;
    CDmiNode* m_pParent;
    CDmiNodeArray* m_pChildren;
    // Set while the node, taken out of its parent's children but still held, keeps a counted
    // reference to that parent (so that its parent link never dangles).
    LONG m_bParentCounted;
};

// The children of a node. Holds one reference per element; its owner is not counted.
class CDmiNodeArray : public CDmiObArray {
    DECLARE_DYNAMIC(CDmiNodeArray)
public:
    CDmiNodeArray();
    ~CDmiNodeArray() override;

    // At the fall to count 1 the owner's OnUnreferenced runs (after the array's mutex is let go).
    LONG Release() override;
    // Removes the element (and its reference) when the array holds it.
    void Remove(CDmiObject* pElement) override;
    CDmiObject* FindBySegment(const CString& segment) override;
    CDmiObject* FindById(DWORD id) override;
    CDmiObColl* Clone() override;
    // 0x30007 (value arrays copy their values instead).
    CDmiObColl* Duplicate() override;

    virtual CDmiNode* FirstChild();
    virtual CDmiNode* NextChild();
    virtual CDmiNode* SetChildPosition(LONG nPosition);
    virtual CDmiNode* CurrentChild();
    // Sizes the target to the count, stores each element (one reference each), gives it the owner.
    virtual void CopyTo(CDmiNodeArray* pTarget);
    // A new array of the same class sharing the elements.
    virtual CDmiNodeArray* CloneArray();
    virtual void RemoveChild(CDmiNode* pNode);
    virtual void AddChildElement(CDmiNode* pNode);
    virtual CDmiNodeArray* CreateEmpty();
    // With a reference, or null.
    virtual CDmiNode* FindChildBySegmentText(const CString& segment);
    virtual CDmiNode* FindChildByIdValue(DWORD id);
    // Sets every element's parent to the node, then the owner.
    virtual void SetOwner(CDmiNode* pOwner);

    // Borrowed element (null outside the range).
    CDmiNode* NodeAt(INT_PTR nIndex);
    CDmiNode* GetOwner() const { return m_pOwner; }
    BOOL IsAllIdle() const { return m_bAllIdle; }
    void SetAllIdle(BOOL bAllIdle) { m_bAllIdle = bAllIdle; }
    LONG GetRefCount() const { return m_nRefCount.load(); }

protected:
    CDmiNode* m_pOwner;
    LONG m_bAllIdle;
    // Set by SetOwner: the array is its owner's child collection (a snapshot made by CopyTo only
    // names the owner), and its fall to one reference calls the owner's OnUnreferenced.
    LONG m_bOwned;
};

// The arrays of the upper levels: they differ only in the class of their empty copy.
#define RWD_DMI_NODE_ARRAY_CLASS(name)                  \
    class name : public CDmiNodeArray {                 \
        DECLARE_DYNAMIC(name)                           \
    public:                                             \
        CDmiNodeArray* CreateEmpty() override;          \
    };
RWD_DMI_NODE_ARRAY_CLASS(CDmiRpcArray)
RWD_DMI_NODE_ARRAY_CLASS(CDmiTransportArray)
RWD_DMI_NODE_ARRAY_CLASS(CDmiMachineArray)
RWD_DMI_NODE_ARRAY_CLASS(CDmiComponentArray)
RWD_DMI_NODE_ARRAY_CLASS(CDmiGroupArray)
#undef RWD_DMI_NODE_ARRAY_CLASS

class CDmiRootNode : public CDmiNode {
    DECLARE_DYNAMIC(CDmiRootNode)
public:
    CDmiRootNode();
    ~CDmiRootNode() override;

    CString GetSegment() override;  // empty
    DWORD GetId() override;         // 1
    int GetKind() override;         // 1
    CDmiMachineNode* GetMachine() override;  // null
    BOOL Matches(const CString& segment) override;  // every text
    CDmiNodeArray* CreateChildArray() override;     // the RPC types of the registry
    BOOL OnUnreferenced() override;  // drops the whole tree when nothing outside holds into it
    CDmiNode* CreateMissingChild(const CString& segment) override;  // an RPC node

    // The node the path names, with a reference; CDmiException 0x30003 when it names nothing, and
    // the exceptions of the listings it triggers.
    CDmiNode* ResolvePath(const CString& path);
    // With a reference, created on first use from the registry (its parent is the root, but it is
    // not among the root's children).
    CDmiMachineNode* GetLocalMachine();
    // The local machine node when it exists (borrowed, not created).
    CDmiMachineNode* PeekLocalMachine() const { return m_pLocalMachine; }

    // New queues (one reference for the caller), registered in the root's lists until destroyed.
    CDmiEvents* OpenEventQueue();
    CDmiChangeNotifications* OpenChangeNotificationQueue();
    void UnregisterEventQueue(CDmiIndications* pQueue);
    void UnregisterChangeQueue(CDmiIndications* pQueue);
    // Hands the indication to every registered queue whose machine filter admits the machine.
    void BroadcastChange(CDmiChangeNotification* pNote, CDmiMachineNode* pMachine);
    void BroadcastEvent(CDmiEvent* pEvent, CDmiMachineNode* pMachine);

    // "en|US|iso8859-1".
    static CString GetEngineLanguage();

protected:
    CDmiMachineNode* m_pLocalMachine;
    CDmiIndicationsList* m_pChangeNotesList;
    CDmiIndicationsList* m_pEventsList;
};

class CDmiRpcNode : public CDmiNode {
    DECLARE_DYNAMIC(CDmiRpcNode)
public:
    CDmiRpcNode(DWORD id, const CString& name, const CString& segment, const CString& description);

    CString GetSegment() override;
    DWORD GetId() override;
    int GetKind() override;  // 2
    CDmiNodeArray* CreateChildArray() override;  // the transports of the registry
    CDmiNode* CreateMissingChild(const CString& segment) override;  // a transport node

protected:
    CString m_strSegment;
    DWORD m_dwId;
};

class CDmiTransportNode : public CDmiNode {
    DECLARE_DYNAMIC(CDmiTransportNode)
public:
    CDmiTransportNode(DWORD id, const CString& name, const CString& alias, const CString& segment,
                      const CString& description);

    CString GetSegment() override;
    DWORD GetId() override;
    int GetKind() override;  // 3
    // True for the alias or the name (byte comparisons).
    BOOL MatchesSegment(const CString& segment) override;
    CDmiNodeArray* CreateChildArray() override;  // the machines of the registry
    CDmiNode* CreateMissingChild(const CString& segment) override;  // a machine node

    // The DMI transport name handed to the client library.
    CString GetAlias() const { return m_strAlias; }

protected:
    CString m_strAlias;
    CString m_strSegment;
    DWORD m_dwId;
};

// The process's root with a reference for the caller (the manager makes it on first use).
CDmiRootNode* DmiGetRootNode();

// The root maker of the engine manager (a new CDmiRootNode) and the walk of RevalidateTree (the RPC,
// transport and machine levels listed from the registry); the manager and the binding call them
// unless a test installs its own.
CDmiObject* DmiNewRootNode();
void DmiWalkUpperLevels();

// The next segment of a path text from nPos on (a leading "|" dropped): the text up to the next bar
// that no backslash escapes ("\|" is an escaped backslash, then a separator). nPos is left at that
// bar, or at the end. FALSE when nothing remains.
BOOL DmiNextPathSegment(const CString& path, int& nPos, CString& segment);
// The segment walk of ResolvePath from any node: takes over the caller's reference to pStart and
// returns the node the remaining path names, with a reference. Segments looked up under the root,
// RPC and transport levels are lower-cased; missing upper-level nodes are made (CreateMissingChild);
// an empty or unmatched segment raises 0x30003. Exceptions release the current node.
CDmiNode* DmiWalkPath(CDmiNode* pStart, const CString& path);
