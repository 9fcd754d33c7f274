// The node tree built by hand from small test nodes: reference counting, idle marking and pruning
// (checked with the live-object counter), snapshots, insertion order, the merge of Refresh, paths
// written and walked, and the upper-level node classes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/dmi_client_api.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"

namespace {

// What each test node lists as its children, by the parent's path.
struct ChildSpec {
    DWORD id;
    std::string segment;
    std::string name;
};
std::map<std::string, std::vector<ChildSpec>> g_source;
std::map<std::string, int> g_listings;
std::vector<std::pair<LONG, std::string>> g_notices;  // (kind, path) of Refresh's notices
std::atomic<bool> g_countListings{true};
bool g_recordNotices = true;  // else Refresh's notices go out through the process's root

CDmiNodeArray* ListFromSource(CDmiNode* parent, int childKind);

class TestNode : public CDmiNode {
public:
    TestNode(int kind, DWORD id, const CString& segment, const CString& name = CString())
        : CDmiNode(name.IsEmpty() ? segment : name), m_kind(kind), m_id(id), m_segment(segment) {}
    CString GetSegment() override { return m_segment; }
    DWORD GetId() override { return m_id; }
    int GetKind() override { return m_kind; }
    CDmiNodeArray* CreateChildArray() override {
        // Groups, rows and values keep no listed children in these trees beyond what the source says.
        return ListFromSource(this, m_kind + 1);
    }
    CDmiNode* CreateMissingChild(const CString& segment) override {
        return m_kind < DMI_NODE_MACHINE ? new TestNode(m_kind + 1, 0, segment) : nullptr;
    }
    void NotifyChildChange(LONG kind, CDmiNode* child) override {
        if (!g_recordNotices) return CDmiNode::NotifyChildChange(kind, child);
        g_notices.emplace_back(kind, std::string(child->GetPath()));
    }

private:
    int m_kind;
    DWORD m_id;
    CString m_segment;
};

CDmiNodeArray* ListFromSource(CDmiNode* parent, int childKind) {
    const std::string path(parent->GetPath());
    auto it = g_source.find(path);
    if (g_countListings) ++g_listings[path];
    CDmiNodeArray* array = new CDmiNodeArray;
    if (it == g_source.end()) return array;  // nothing listed there
    for (const ChildSpec& spec : it->second) {
        TestNode* node = new TestNode(childKind, spec.id, spec.segment.c_str(), spec.name.c_str());
        array->Add(node);
        node->Release();
    }
    return array;
}

// A machine node standing for the local machine, with children from the source.
class TestLocalMachine : public CDmiMachineNode {
public:
    TestLocalMachine() : CDmiMachineNode(CString(), CString("My Computer")) {}
    CString GetSegment() override { return "local"; }
    DWORD GetId() override { return 0; }
    int GetKind() override { return DMI_NODE_MACHINE; }
    CDmiMachineNode* GetMachine() override {
        AddRef();
        return this;
    }
    CDmiNodeArray* CreateChildArray() override { return ListFromSource(this, DMI_NODE_COMPONENT); }
    BOOL OnUnreferenced() override { return CDmiNode::OnUnreferenced(); }
};

// A real root whose registry levels come from the source, and whose local machine is given.
class TestRoot : public CDmiRootNode {
public:
    CDmiNodeArray* CreateChildArray() override { return ListFromSource(this, DMI_NODE_RPC); }
    CDmiNode* CreateMissingChild(const CString& segment) override { return new TestNode(DMI_NODE_RPC, 0, segment); }
    void SetLocal(CDmiMachineNode* local) {
        local->SetParent(this);
        m_pLocalMachine = local;
    }
};

DWORD CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (CDmiException* e) {
        DWORD code = e->GetErrorCode();
        e->Delete();
        return code;
    }
    return 0;
}

// One machine with two components, the first with two groups.
void DefaultSource() {
    g_source = {
        {"", {{0, "dce", ""}, {0, "onc", ""}}},
        {"dce", {{0, "tcp/ip", ""}, {0, "local", ""}}},
        {"onc", {{0, "tcp/ip", ""}}},
        {"dce|tcp/ip", {{0, "h1", ""}, {0, "h2", ""}}},
        {"dce|tcp/ip|h1", {{5, "5", "Five"}, {7, "7", "Seven"}}},
        {"dce|tcp/ip|h1|5", {{2, "2", "Two"}, {3, "3", "Three"}}},
        {"dce|tcp/ip|h1|5|2", {{0, "scalar", ""}, {0, "1=\"A b\\|c\\\\\"", ""}}},
        {"dce|tcp/ip|h1|5|2|scalar", {{4, "4", "Four"}}},
        {"dce|tcp/ip|h1|5|2|1=\"A b\\|c\\\\\"", {{4, "4", "Four"}}},
        {"local", {{12, "12", "Twelve"}}},
    };
    g_listings.clear();
    g_notices.clear();
}

class NodeTree : public ::testing::Test {
protected:
    void SetUp() override {
        DefaultSource();
        m_root = new TestRoot;  // this reference stands for the engine manager's
        m_base = CDmiObject::LiveObjects();
    }
    void TearDown() override { m_root->Release(); }

    // Walks a path from the root (the walk takes its own reference to the root).
    CDmiNode* Walk(const char* path) {
        m_root->AddRef();
        return DmiWalkPath(m_root, path);
    }
    LONG Extra() const { return CDmiObject::LiveObjects() - m_base; }

    TestRoot* m_root = nullptr;
    LONG m_base = 0;
};

// ---- Paths ----------------------------------------------------------------------------------------------

TEST(DmiPathSegments, SplitAtBarsThatNoBackslashEscapes) {
    struct Case {
        const char* path;
        std::vector<std::string> segments;
    };
    const Case cases[] = {
        {"", {}},
        {"dce", {"dce"}},
        {"dce|tcp/ip|h", {"dce", "tcp/ip", "h"}},
        {"|dce", {"dce"}},                    // one leading bar dropped
        {"dce|", {"dce", ""}},                // a trailing bar gives an empty segment
        {"dce||x", {"dce", "", "x"}},
        {"5|2|1=\"a\\|b\"", {"5", "2", "1=\"a\\|b\""}},           // "\|" never separates
        {"5|1=\"a\\|b\"|4", {"5", "1=\"a\\|b\"", "4"}},
        {"1=\"x\\\\\"|4", {"1=\"x\\\\\"", "4"}},                   // an escaped backslash, then a bar
        {"1=\"x\\\\\\|y\"|4", {"1=\"x\\\\\\|y\"", "4"}},           // backslash, bar, both escaped
        {"a\\", {"a\\"}},                                            // a lone backslash at the end
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        int pos = 0;
        CString seg;
        while (DmiNextPathSegment(c.path, pos, seg)) got.emplace_back(seg);
        EXPECT_EQ(got, c.segments) << c.path;
    }
}

TEST_F(NodeTree, WalkedPathsReachTheirNodeAndWriteTheirPathBack) {
    struct Case {
        const char* path;
        int kind;
        const char* written;  // GetPath of the node reached
    };
    const Case cases[] = {
        {"dce", DMI_NODE_RPC, "dce"},
        {"DCE|TCP/IP|H1", DMI_NODE_MACHINE, "dce|tcp/ip|h1"},  // the first three compare lower-cased
        {"dce|tcp/ip|h1|5", DMI_NODE_COMPONENT, "dce|tcp/ip|h1|5"},
        {"dce|tcp/ip|h1|5|2", DMI_NODE_GROUP, "dce|tcp/ip|h1|5|2"},
        {"dce|tcp/ip|h1|5|2|scalar|4", DMI_NODE_ATTRIBUTE, "dce|tcp/ip|h1|5|2|scalar|4"},
        // A row key with capitals, a blank, an escaped bar and an escaped backslash, in the middle
        // and at the end of the path: taken as written (no lower-casing below the machine).
        {"dce|tcp/ip|h1|5|2|1=\"A b\\|c\\\\\"", DMI_NODE_ROW, "dce|tcp/ip|h1|5|2|1=\"A b\\|c\\\\\""},
        {"dce|tcp/ip|h1|5|2|1=\"A b\\|c\\\\\"|4", DMI_NODE_ATTRIBUTE, "dce|tcp/ip|h1|5|2|1=\"A b\\|c\\\\\"|4"},
        // Missing upper levels are made on the way.
        {"Tcp|NCACN_IP_TCP|Server1", DMI_NODE_MACHINE, "tcp|ncacn_ip_tcp|server1"},
        {"dce|tcp/ip|h9", DMI_NODE_MACHINE, "dce|tcp/ip|h9"},
    };
    for (const Case& c : cases) {
        CDmiNode* node = Walk(c.path);
        ASSERT_NE(node, nullptr) << c.path;
        EXPECT_EQ(node->GetKind(), c.kind) << c.path;
        EXPECT_STREQ(node->GetPath(), c.written) << c.path;
        // The written path walks back to the same node.
        CDmiNode* again = Walk(node->GetPath());
        EXPECT_EQ(again, node) << c.path;
        again->Release();
        node->Release();
    }
    EXPECT_STREQ(m_root->GetPath(), "");
}

TEST_F(NodeTree, WrongPathsRaiseAndKeepNothing) {
    const char* wrong[] = {
        "dce|",                          // trailing bar
        "dce||x",                        // empty segment
        "dce|tcp/ip|h1|99",              // no such component (after listing)
        "dce|tcp/ip|h1|5|2|1=\"a b\\|c\\\\\"",  // the key is not lower-cased for lookup
        "dce|tcp/ip|h1|5|2|scalar|4|9",  // below an attribute value
    };
    for (const char* path : wrong) EXPECT_EQ(CodeOf([&] { Walk(path)->Release(); }), DMI_ENGINE_WRONG_PATH) << path;
    // Every reference the failed walks took is back: the tree has pruned itself.
    EXPECT_EQ(Extra(), 0);
    EXPECT_EQ(m_root->GetChildArray(), nullptr);
}

TEST_F(NodeTree, ResolvedMachineIsFoundAgainNotMadeTwice) {
    CDmiNode* a = Walk("DCE|NCACN_IP_TCP|Server1");
    CDmiNode* b = Walk("dce|ncacn_ip_tcp|server1");
    EXPECT_EQ(a, b);
    CDmiNodeArray* transports = a->PeekParent()->PeekParent()->GetChildren();
    INT_PTR named = 0;
    for (INT_PTR i = 0; i < transports->GetCount(); ++i)
        if (transports->NodeAt(i)->GetSegment() == "ncacn_ip_tcp") ++named;
    EXPECT_EQ(named, 1);
    transports->Release();
    a->Release();
    b->Release();
    EXPECT_EQ(Extra(), 0);
}

// ---- Counting, idle marking and pruning -----------------------------------------------------------------

TEST_F(NodeTree, HoldingANodeMarksItsAncestorsInUseAndTheLastReleaseEmptiesTheTree) {
    CDmiNode* group = Walk("dce|tcp/ip|h1|5|2");
    ASSERT_NE(group, nullptr);
    EXPECT_GT(Extra(), 0);
    EXPECT_EQ(group->GetRefCount(), 2);  // the component's array and ours
    // The chain above is in use; a sibling that nobody holds is idle.
    for (CDmiNode* p = group; p && p != m_root; p = p->PeekParent()) EXPECT_FALSE(p->IsIdle()) << p->GetPath();
    CDmiNode* component = group->PeekParent();
    CDmiNode* sibling = component->FindChildById(3, FALSE);
    ASSERT_NE(sibling, nullptr);
    sibling->Release();
    EXPECT_TRUE(sibling->IsIdle());
    EXPECT_FALSE(component->GetChildArray()->IsAllIdle());
    EXPECT_FALSE(m_root->GetChildArray()->IsAllIdle());

    group->Release();
    // Nothing outside holds into the tree: everything below the root is gone.
    EXPECT_EQ(Extra(), 0);
    EXPECT_EQ(m_root->GetChildArray(), nullptr);
    EXPECT_EQ(m_root->GetRefCount(), 1);

    // The next walk lists the levels again.
    const int before = g_listings[""];
    CDmiNode* again = Walk("dce|tcp/ip|h1|5|2");
    EXPECT_EQ(g_listings[""], before + 1);
    again->Release();
    EXPECT_EQ(Extra(), 0);
}

TEST_F(NodeTree, AHeldNodeKeepsItsOwnPathButLosesIdleChildren) {
    CDmiNode* machine = Walk("dce|tcp/ip|h1");
    CDmiNode* group = Walk("dce|tcp/ip|h1|5|2");
    const LONG both = Extra();
    group->Release();
    // The components below the held machine are idle and dropped; the machine and its chain stay.
    EXPECT_LT(Extra(), both);
    EXPECT_EQ(machine->GetChildArray(), nullptr);
    EXPECT_FALSE(machine->IsIdle());
    EXPECT_NE(m_root->GetChildArray(), nullptr);
    machine->Release();
    EXPECT_EQ(Extra(), 0);
}

TEST_F(NodeTree, PruningOffKeepsTheListedTree) {
    DmiSetPruneSwitch(FALSE);
    CDmiNode* group = Walk("dce|tcp/ip|h1|5|2");
    group->Release();
    EXPECT_GT(Extra(), 0);
    EXPECT_TRUE(group->IsIdle());  // still there, idle
    EXPECT_TRUE(m_root->GetChildArray()->IsAllIdle());
    DmiSetPruneSwitch(TRUE);
    // The next release that brings a node back to its last reference prunes what is idle.
    CDmiNode* again = Walk("dce|tcp/ip|h1|5|2");
    EXPECT_EQ(again, group);
    again->Release();
    EXPECT_EQ(Extra(), 0);
}

TEST_F(NodeTree, TheLocalMachineKeepsTheTreeUntilItIsIdle) {
    TestLocalMachine* local = new TestLocalMachine;
    m_root->SetLocal(local);
    m_base = CDmiObject::LiveObjects();
    CDmiNode* machine = Walk("dce|tcp/ip|h1");
    CDmiNode* held = m_root->GetLocalMachine();
    EXPECT_EQ(held, local);
    machine->Release();
    // The registry levels are idle, but the local machine is held: the root keeps its tree.
    EXPECT_NE(m_root->GetChildArray(), nullptr);
    held->Release();
    EXPECT_EQ(m_root->GetChildArray(), nullptr);
    EXPECT_EQ(m_root->PeekLocalMachine(), nullptr);  // dropped with the tree
    EXPECT_EQ(Extra(), -1);                          // the local machine itself is gone
}

// ---- Snapshots, insertion order, removal ----------------------------------------------------------------

TEST_F(NodeTree, ChildrenAreHandedOutAsSnapshots) {
    CDmiNode* machine = Walk("dce|tcp/ip|h1");
    CDmiNodeArray* snap = machine->GetChildren();
    ASSERT_NE(snap, nullptr);
    EXPECT_NE(snap, machine->GetChildArray());
    EXPECT_EQ(snap->GetOwner(), machine);
    ASSERT_EQ(snap->GetCount(), 2);
    CDmiNode* first = snap->NodeAt(0);
    EXPECT_EQ(first, machine->GetChildArray()->NodeAt(0));
    EXPECT_EQ(first->GetRefCount(), 2);  // the tree's array and the snapshot
    EXPECT_FALSE(first->IsIdle());
    // The tree changes under the snapshot: the snapshot still holds the removed child.
    machine->RemoveChildById(5);
    EXPECT_EQ(machine->GetChildArray()->GetCount(), 1);
    EXPECT_EQ(snap->NodeAt(0), first);
    EXPECT_STREQ(first->GetPath(), "dce|tcp/ip|h1|5");  // its parent link stays valid
    // The snapshot's own walk.
    CDmiNode* n = snap->FirstChild();
    EXPECT_EQ(n, first);
    n->Release();
    n = snap->NextChild();
    EXPECT_EQ(n->GetId(), 7u);
    n->Release();
    EXPECT_EQ(snap->NextChild(), nullptr);
    snap->Release();
    machine->Release();
    EXPECT_EQ(Extra(), 0);
}

TEST_F(NodeTree, FindsWithoutTheLoadFlagDoNotList) {
    CDmiNode* machine = Walk("dce|tcp/ip|h1");
    EXPECT_EQ(machine->FindChildById(5, FALSE), nullptr);
    EXPECT_EQ(machine->FindChildBySegment("5", FALSE), nullptr);
    EXPECT_EQ(g_listings["dce|tcp/ip|h1"], 0);
    CDmiNode* c = machine->FindChildById(7, TRUE);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(g_listings["dce|tcp/ip|h1"], 1);
    CDmiNode* same = machine->FindChildBySegment("7", FALSE);
    EXPECT_EQ(same, c);
    EXPECT_EQ(machine->FindChildBySegment("Seven", TRUE), nullptr);  // segments, not names
    EXPECT_EQ(g_listings["dce|tcp/ip|h1"], 1);
    same->Release();
    c->Release();
    machine->Release();
    EXPECT_EQ(Extra(), 0);
}

TEST_F(NodeTree, AddChildKeepsIdOrderAndAppendsIdZero) {
    g_source["dce|tcp/ip|h1"] = {};
    CDmiNode* machine = Walk("dce|tcp/ip|h1");
    const std::pair<DWORD, const char*> adds[] = {{5, "5"},        {2, "2"}, {9, "9"},          {0, "a"},
                                                  {7, "7"},        {0, "b"}, {0xFFFFFFFFu, "ff"}, {0x80000000u, "80"}};
    std::vector<TestNode*> held;  // held, so that the idle children are not pruned meanwhile
    for (const auto& [id, seg] : adds) {
        TestNode* child = new TestNode(DMI_NODE_COMPONENT, id, seg);
        machine->AddChild(child);
        EXPECT_EQ(child->PeekParent(), machine);
        EXPECT_FALSE(machine->GetChildArray()->IsAllIdle());
        held.push_back(child);
    }
    std::vector<std::string> order;
    CDmiNodeArray* children = machine->GetChildArray();
    for (INT_PTR i = 0; i < children->GetCount(); ++i) order.emplace_back(children->NodeAt(i)->GetSegment());
    EXPECT_EQ(order, (std::vector<std::string>{"2", "5", "7", "9", "a", "b", "80", "ff"}));
    // Ids compare unsigned, so 0x80000000 comes before 0xFFFFFFFF and after 9.
    machine->RemoveChildById(0x80000000u);
    machine->RemoveChildById(1234);  // nothing with that id
    EXPECT_EQ(children->GetCount(), 7);
    for (TestNode* child : held) child->Release();
    machine->Release();
    EXPECT_EQ(Extra(), 0);
}

TEST_F(NodeTree, ARemovedChildStillHeldKeepsItsParentAndAHeldGrandchildIsOrphanedSafely) {
    CDmiNode* component = Walk("dce|tcp/ip|h1|5");
    CDmiNode* machine = component->GetParent();
    machine->RemoveChildById(5);
    EXPECT_STREQ(component->GetPath(), "dce|tcp/ip|h1|5");
    CDmiMachineNode* none = component->GetMachine();
    EXPECT_EQ(none, nullptr);  // test nodes have no machine; the parent link is what matters
    machine->Release();
    component->Release();
    EXPECT_EQ(Extra(), 0);

    // A group held while its component is removed from the tree and destroyed.
    CDmiNode* group = Walk("dce|tcp/ip|h1|5|2");
    CDmiNode* m2 = Walk("dce|tcp/ip|h1");
    m2->RemoveChildById(5);  // the component had only the tree's reference
    EXPECT_EQ(group->PeekParent(), nullptr);
    EXPECT_STREQ(group->GetPath(), "2");
    group->Release();
    m2->Release();
    EXPECT_EQ(Extra(), 0);
}

// ---- Refresh --------------------------------------------------------------------------------------------

TEST_F(NodeTree, RefreshMergesAndNotifiesEachChange) {
    struct Case {
        const char* what;
        std::vector<ChildSpec> fresh;
        std::vector<std::pair<LONG, std::string>> notices;
        std::vector<std::string> after;  // segments of the children afterwards
    };
    const std::string m = "dce|tcp/ip|h1";
    const Case cases[] = {
        {"unchanged", {{5, "5", "Five"}, {7, "7", "Seven"}}, {}, {"5", "7"}},
        {"renamed under the same id",
         {{5, "5", "Fünf"}, {7, "7", "Seven"}},
         {{DMI_CHANGE_REMOVED, m + "|5"}, {DMI_CHANGE_ADDED, m + "|5"}},
         {"5", "7"}},
        {"one gone, two new, listed out of order",
         {{9, "9", "Nine"}, {3, "3", "Three"}, {7, "7", "Seven"}},
         {{DMI_CHANGE_REMOVED, m + "|5"}, {DMI_CHANGE_ADDED, m + "|3"}, {DMI_CHANGE_ADDED, m + "|9"}},
         {"3", "7", "9"}},
        {"all gone", {}, {{DMI_CHANGE_REMOVED, m + "|5"}, {DMI_CHANGE_REMOVED, m + "|7"}}, {}},
    };
    for (const Case& c : cases) {
        DefaultSource();
        CDmiNode* machine = Walk(m.c_str());
        CDmiNode* seven = machine->FindChildById(7, TRUE);  // listed, and held across the refresh
        g_source[m] = c.fresh;
        machine->Refresh();
        EXPECT_EQ(g_notices, c.notices) << c.what;
        std::vector<std::string> after;
        CDmiNodeArray* children = machine->GetChildArray();
        for (INT_PTR i = 0; children && i < children->GetCount(); ++i)
            after.emplace_back(children->NodeAt(i)->GetSegment());
        EXPECT_EQ(after, c.after) << c.what;
        // A kept child is the same node.
        CDmiNode* still = machine->FindChildById(7, FALSE);
        if (std::find(c.after.begin(), c.after.end(), "7") != c.after.end()) {
            EXPECT_EQ(still, seven) << c.what;
        }
        if (still) still->Release();
        seven->Release();
        machine->Release();
        EXPECT_EQ(Extra(), 0) << c.what;
    }
}

TEST_F(NodeTree, TwoRefreshesOfAnUnchangedSourceNotifyNothing) {
    CDmiNode* machine = Walk("dce|tcp/ip|h1");
    CDmiNode* c = machine->FindChildById(5, TRUE);
    machine->Refresh();
    machine->Refresh();
    EXPECT_TRUE(g_notices.empty());
    EXPECT_EQ(g_listings["dce|tcp/ip|h1"], 3);
    c->Release();
    machine->Release();
}

TEST_F(NodeTree, RefreshAtTheIdZeroLevelsMatchesBySegment) {
    CDmiNode* transport = Walk("dce|tcp/ip");
    CDmiNode* h2 = Walk("dce|tcp/ip|h2");
    // A machine listed before the one held, another one gone.
    g_source["dce|tcp/ip"] = {{0, "h0", ""}, {0, "h2", ""}};
    transport->Refresh();
    EXPECT_EQ(g_notices, (std::vector<std::pair<LONG, std::string>>{{DMI_CHANGE_REMOVED, "dce|tcp/ip|h1"},
                                                                      {DMI_CHANGE_ADDED, "dce|tcp/ip|h0"}}));
    CDmiNode* found = transport->FindChildBySegment("h2", FALSE);
    EXPECT_EQ(found, h2);  // the held machine is the same node, not a new one
    found->Release();
    h2->Release();
    transport->Release();
    EXPECT_EQ(Extra(), 0);
}

TEST_F(NodeTree, RefreshWithoutListedChildrenDoesNothing) {
    CDmiNode* machine = Walk("dce|tcp/ip|h1");
    machine->Refresh();
    EXPECT_EQ(g_listings["dce|tcp/ip|h1"], 0);
    EXPECT_TRUE(g_notices.empty());
    machine->Release();
}

// ---- Threads ----------------------------------------------------------------------------------------------

TEST_F(NodeTree, ConcurrentWalksAndReleasesLeaveTheTreeEmpty) {
    g_countListings = false;  // the source map is only read from here on
    const char* paths[] = {"dce|tcp/ip|h1|5|2|scalar|4", "dce|tcp/ip|h2", "onc|tcp/ip|h1", "dce|tcp/ip|h1|7"};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                CDmiNode* n = Walk(paths[(t + i) % 4]);
                CDmiNodeArray* snap = n->PeekParent()->GetChildren();
                snap->Release();
                n->Release();
            }
        });
    }
    for (auto& th : threads) th.join();
    g_countListings = true;
    EXPECT_EQ(Extra(), 0);
    EXPECT_EQ(m_root->GetChildArray(), nullptr);
}

// ---- The upper-level classes ------------------------------------------------------------------------------

TEST(DmiUpperNodes, RootRpcAndTransportAnswerTheirKindsSegmentsAndMatches) {
    const LONG base = CDmiObject::LiveObjects();
    CDmiRootNode* root = new CDmiRootNode;
    EXPECT_EQ(root->GetKind(), DMI_NODE_ROOT);
    EXPECT_EQ(root->GetId(), 1u);
    EXPECT_STREQ(root->GetSegment(), "");
    EXPECT_STREQ(root->GetName(), "Root");
    EXPECT_STREQ(root->GetDescription(), "This is the root object");
    EXPECT_TRUE(root->Matches("anything"));
    EXPECT_EQ(root->GetMachine(), nullptr);
    EXPECT_STREQ(CDmiRootNode::GetEngineLanguage(), "en|US|iso8859-1");
    EXPECT_STREQ(root->GetRuntimeClass()->m_lpszClassName, "CDmiRootNode");

    CDmiRpcNode* rpc = new CDmiRpcNode(0, "dce", "dce", "");
    EXPECT_EQ(rpc->GetKind(), DMI_NODE_RPC);
    EXPECT_EQ(rpc->GetId(), 0u);
    EXPECT_TRUE(rpc->Matches("dce"));
    EXPECT_FALSE(rpc->Matches("DCE"));
    CDmiTransportNode* tcp = new CDmiTransportNode(0, "tcp/ip", "ncacn_ip_tcp", "tcp/ip", "");
    CDmiTransportNode* spx = new CDmiTransportNode(0, "spx", "NCACN_SPX", "spx", "");
    EXPECT_EQ(tcp->GetKind(), DMI_NODE_TRANSPORT);
    EXPECT_STREQ(tcp->GetAlias(), "ncacn_ip_tcp");
    const std::pair<const char*, bool> tcpMatches[] = {
        {"tcp/ip", true}, {"ncacn_ip_tcp", true}, {"tcpip", false}, {"TCP/IP", false}, {"", false}};
    for (const auto& [seg, want] : tcpMatches) EXPECT_EQ(tcp->Matches(seg) != FALSE, want) << seg;
    EXPECT_TRUE(spx->Matches("ncacn_spx"));  // a lower-cased path segment meets the registry's case
    EXPECT_TRUE(spx->Matches("NCACN_SPX"));

    // Hand-assembled upper levels write their paths; the transport writes its name, not its alias.
    CDmiRpcArray* rpcs = new CDmiRpcArray;
    rpcs->Add(rpc);
    root->SetChildArray(rpcs);
    CDmiTransportArray* transports = new CDmiTransportArray;
    transports->Add(tcp);
    transports->Add(spx);
    rpc->SetChildArray(transports);
    EXPECT_STREQ(tcp->GetPath(), "dce|tcp/ip");
    EXPECT_STREQ(rpc->GetPath(), "dce");
    EXPECT_STREQ(root->GetPath(), "");
    CDmiNode* viaAlias = rpc->FindChildBySegment("ncacn_ip_tcp", FALSE);
    EXPECT_EQ(viaAlias, tcp);
    viaAlias->Release();
    CDmiNodeArray* snap = rpc->GetChildren();
    EXPECT_TRUE(snap->IsKindOf(RUNTIME_CLASS(CDmiTransportArray)));
    snap->Release();

    // The nodes the resolver makes where nothing matches.
    CDmiNode* made = root->CreateMissingChild("onc");
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CDmiRpcNode)));
    EXPECT_STREQ(made->GetSegment(), "onc");
    made->Release();
    made = rpc->CreateMissingChild("ipx");
    ASSERT_TRUE(made->IsKindOf(RUNTIME_CLASS(CDmiTransportNode)));
    EXPECT_STREQ(static_cast<CDmiTransportNode*>(made)->GetAlias(), "ipx");
    EXPECT_STREQ(made->GetSegment(), "ipx");
    made->Release();
    made = tcp->CreateMissingChild("10.1.2.3");
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CDmiMachineNode)));
    made->Release();

    rpc->Release();
    tcp->Release();
    spx->Release();
    root->Release();
    EXPECT_EQ(CDmiObject::LiveObjects(), base);
}

TEST(DmiUpperNodes, ArraysCopyIntoTheirOwnClass) {
    CDmiNodeArray* arrays[] = {new CDmiRpcArray, new CDmiTransportArray, new CDmiMachineArray,
                               new CDmiComponentArray, new CDmiGroupArray, new CDmiNodeArray};
    for (CDmiNodeArray* a : arrays) {
        CDmiNodeArray* copy = a->CloneArray();
        EXPECT_EQ(copy->GetRuntimeClass(), a->GetRuntimeClass());
        EXPECT_EQ(CodeOf([&] { a->Duplicate(); }), DMI_ENGINE_NOT_SUPPORTED);
        copy->Release();
        a->Release();
    }
}

// ---- ResolvePath on a root ------------------------------------------------------------------------------

const std::filesystem::path kFakeWdmc =
    std::filesystem::path(RWD_TEST_MODULE_DIR) / "engine_wdmc_full" / "WDMC.so";

TEST_F(NodeTree, ResolvePathTakesTheRootAndLocalShortcuts) {
    // Preparing the tree binds the client library (the scripted stand-in) and walks nothing here.
    setenv("RWD_MODULE_DIRS", kFakeWdmc.parent_path().c_str(), 1);
    DmiSetClientLibraryName(kFakeWdmc.c_str());
    DmiSetTreeWalk([] {});
    TestLocalMachine* local = new TestLocalMachine;
    m_root->SetLocal(local);
    m_base = CDmiObject::LiveObjects();
    local->AddRef();  // held through the table, so that the root keeps it
    struct Case {
        const char* path;
        int kind;  // 0: raises 0x30003
        const char* written;
    };
    const Case cases[] = {
        {"", DMI_NODE_ROOT, ""},
        {"|", DMI_NODE_ROOT, ""},
        {"|dce", DMI_NODE_ROOT, ""},  // any path that begins with a bar
        {"local", DMI_NODE_MACHINE, "local"},
        {"local|", DMI_NODE_MACHINE, "local"},
        {"local|12", DMI_NODE_COMPONENT, "local|12"},
        {"localhost", DMI_NODE_RPC, "localhost"},  // an ordinary first segment
        {"dce|local", DMI_NODE_TRANSPORT, "dce|local"},
        {"local|99", 0, nullptr},
        {"local|12|", 0, nullptr},
        {"local||", 0, nullptr},
        {"dce|", 0, nullptr},
    };
    for (const Case& c : cases) {
        CDmiNode* node = nullptr;
        const DWORD code = CodeOf([&] { node = m_root->ResolvePath(c.path); });
        if (!c.kind) {
            EXPECT_EQ(code, DMI_ENGINE_WRONG_PATH) << c.path;
            continue;
        }
        ASSERT_EQ(code, 0u) << c.path;
        EXPECT_EQ(node->GetKind(), c.kind) << c.path;
        EXPECT_STREQ(node->GetPath(), c.written) << c.path;
        if (c.kind == DMI_NODE_MACHINE) {
            EXPECT_EQ(node, local);
        }
        node->Release();
    }
    EXPECT_TRUE(DmiIsTreePrepared());
    EXPECT_EQ(m_root->GetRefCount(), 1);
    local->Release();
    // Every outside reference is back: the tree (local machine included) is dropped and unprepared.
    EXPECT_EQ(m_root->GetChildArray(), nullptr);
    EXPECT_EQ(m_root->PeekLocalMachine(), nullptr);
    EXPECT_FALSE(DmiIsTreePrepared());
    EXPECT_EQ(Extra(), -1);
}

TEST_F(NodeTree, RefreshBroadcastsChangeNotificationsThroughTheProcessRoot) {
    setenv("RWD_MODULE_DIRS", kFakeWdmc.parent_path().c_str(), 1);
    DmiSetClientLibraryName(kFakeWdmc.c_str());
    DmiSetTreeWalk([] {});
    g_recordNotices = false;
    CDmiRootNode* process = DmiGetRootNode();
    CDmiChangeNotifications* queue = process->OpenChangeNotificationQueue();
    CDmiNode* machine = Walk("dce|tcp/ip|h1");
    CDmiNode* seven = machine->FindChildById(7, TRUE);
    g_source["dce|tcp/ip|h1"] = {{5, "5", "Fünf"}, {7, "7", "Seven"}};
    machine->Refresh();
    const std::pair<LONG, const char*> expected[] = {{DMI_CHANGE_REMOVED, "Five"}, {DMI_CHANGE_ADDED, "Fünf"}};
    for (const auto& [kind, name] : expected) {
        CDmiIndication* item = queue->Pop(FALSE);
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(item->IsKindOf(RUNTIME_CLASS(CDmiChangeNotification)));
        auto* note = static_cast<CDmiChangeNotification*>(item);
        EXPECT_EQ(note->GetKind(), kind);
        CDmiNode* node = note->GetNode();
        EXPECT_STREQ(node->GetName(), name);
        EXPECT_STREQ(node->GetPath(), "dce|tcp/ip|h1|5");  // also the removed node, through its parent
        node->Release();
        item->Release();
    }
    EXPECT_EQ(queue->Pop(FALSE), nullptr);
    // An unchanged source: nothing more.
    machine->Refresh();
    EXPECT_EQ(queue->Pop(FALSE), nullptr);
    queue->Release();
    process->Release();
    seven->Release();
    machine->Release();
    EXPECT_EQ(m_root->GetChildArray(), nullptr);
    g_recordNotices = true;
}

TEST(DmiRoot, TheProcessRootIsOneRootNode) {
    CDmiRootNode* a = DmiGetRootNode();
    CDmiRootNode* b = DmiGetRootNode();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetRefCount(), 3);  // the manager's and ours
    b->Release();
    a->Release();
}

}  // namespace
