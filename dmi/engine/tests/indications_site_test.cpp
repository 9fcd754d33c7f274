// Indications end to end: two machines of a temporary site subscribed through their real dmispd
// processes and the stage's WDMC.so; events and change notifications reach the queues of the right
// machine, a table installed before the engine's sees them first, a machine that never subscribed
// leaves the callbacks in place when it goes, and Close wakes a blocked Pop.
#if __has_include("engine_site.h")
#include "engine_site.h"

#include <thread>

#include "dmi/util.h"
#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "engine/dmi_rows.h"

namespace {

using engine_test::EngineSite;

constexpr const char* kNever = "30000101000000.000000+000";
constexpr DWORD kAnyComponent = 0xFFFFFFFFu;
constexpr DmiInteger kCritical = 16;

template <class T>
class Held {
public:
    explicit Held(T* p = nullptr) : m_p(p) {}
    ~Held() { reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    void reset(T* p = nullptr) {
        if (m_p) m_p->Release();
        m_p = p;
    }

private:
    T* m_p;
};

void AwaitBlockedConsumer(CDmiIndications* q) {
    while (q->GetWaitingCount() == 0) std::this_thread::yield();
}

// What the table installed before the engine's saw: for each event, how many events the engine's
// queue held at that moment (0: it came first).
std::vector<INT_PTR> g_foreignSaw;
CDmiIndications* g_watched = nullptr;
DmiErrorStatus ForeignEvent(DmiHandle, DmiNodeAddress*, DmiString*, DmiId, DmiTimestamp*, DmiMultiRowData*) {
    g_foreignSaw.push_back(g_watched ? g_watched->GetCount() : -1);
    return 0;
}

class DmiIndicationsEndToEnd : public EngineSite {
protected:
    CDmiMachineNode* Machine(CDmiRootNode* root, const std::string& path) {
        CDmiNode* node = root->ResolvePath(path.c_str());
        EXPECT_EQ(node->GetKind(), DMI_NODE_MACHINE) << path;
        return static_cast<CDmiMachineNode*>(node);
    }

    // One event of the component originated on a provider (its first row: group 1, attribute 2 the
    // severity).
    void Originate(const std::string& name, DWORD comp) {
        DmiErrorStatus st = 0;
        DmiMultiRowData* rows = DmiNewMultiRowData(1, nullptr, &st);
        ASSERT_NE(rows, nullptr);
        rows->list[0].compId = comp;
        rows->list[0].groupId = 1;
        rows->list[0].values = DmiNewAttributeValues(1, nullptr, &st);
        rows->list[0].values->list[0].id = 2;
        rows->list[0].values->list[0].data.type = MIF_INTEGER;
        rows->list[0].values->list[0].data.value.integer = kCritical;
        rwd::dmi::protocol::Request r(rwd::dmi::protocol::Op::SwitchOriginateEvent);
        r.comp = comp;
        r.rows = rows;
        EXPECT_EQ(Switch(name, r), 0u);
        DmiFreeMultiRowData(rows, nullptr);
    }

    // Subscribes a machine to events of every component and to change notifications.
    static void SubscribeAll(CDmiMachineNode* m) {
        m->Subscribe(kNever, kNever, 1);
        m->AddFilter(kAnyComponent, "||", 63);
        m->AddFilter(1, "DMTF|Dummy Group|001", 63);
    }

    static CDmiEvent* PopEvent(CDmiIndications* q) { return static_cast<CDmiEvent*>(q->Pop(TRUE)); }
    static CDmiChangeNotification* PopNote(CDmiIndications* q) {
        return static_cast<CDmiChangeNotification*>(q->Pop(TRUE));
    }
};

TEST_F(DmiIndicationsEndToEnd, DISABLED_TwoMachinesGetTheirOwnEventsAndChanges) {
    Held<CDmiRootNode> root(DmiGetRootNode());
    ASSERT_NE(root.get(), nullptr);
    Held<CDmiMachineNode> local(Machine(root.get(), "local"));
    Held<CDmiMachineNode> remote(Machine(root.get(), RemotePath()));
    // Components listed, so that additions and removals apply to the tree.
    Held<CDmiNodeArray>(local->GetChildren());
    Held<CDmiNodeArray>(remote->GetChildren());

    Held<CDmiEvents> all(root->OpenEventQueue());
    Held<CDmiEvents> remoteEvents(root->OpenEventQueue());
    remoteEvents->AddMachine(remote.get());
    Held<CDmiChangeNotifications> localNotes(root->OpenChangeNotificationQueue());
    localNotes->AddMachine(local.get());
    Held<CDmiChangeNotifications> remoteNotes(root->OpenChangeNotificationQueue());
    remoteNotes->AddMachine(remote.get());

    // A table installed before the engine's, by another part of the process.
    static const DmiIndicationCallbackTable foreign{&ForeignEvent, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(DmiClientApi()->m_api.DmiSetIndicationCallbacks(&foreign, nullptr), 0u);
    g_watched = all.get();

    SubscribeAll(local.get());
    SubscribeAll(remote.get());
    ASSERT_EQ(local->GetSubscriptionCount(), 1);
    ASSERT_EQ(remote->GetSubscriptionCount(), 1);
    EXPECT_EQ(local->GetSubscriberId(), DMI_FIRST_SUBSCRIBER_ID);
    EXPECT_EQ(remote->GetSubscriberId(), DMI_FIRST_SUBSCRIBER_ID + 1);
    // Two first subscriptions, one installation: the previous table is the foreign one.
    EXPECT_EQ(DmiAccess_PreviousCallbacks().deliverEvent, &ForeignEvent);

    // A third machine node that registers but never subscribes, and goes: the callbacks stay.
    {
        const std::string console = "dce|ncacn_ip_tcp|" + EngineSite::Machine(kLocalName).address;
        Held<CDmiMachineNode> bystander(Machine(root.get(), console));
        EXPECT_NE(bystander->Connect(), 0u);
    }

    // An event of the remote machine reaches both queues that admit it, with its machine.
    Originate(kRemoteName, remote_.rack);
    {
        Held<CDmiEvent> e(PopEvent(remoteEvents.get()));
        ASSERT_NE(e.get(), nullptr);
        Held<CDmiMachineNode> m(e->GetMachine());
        EXPECT_EQ(m.get(), remote.get());
        EXPECT_EQ(e->GetComponentId(), remote_.rack);
        EXPECT_EQ(e->GetTime().GetLength(), 25);
        Held<CDmiEvent> same(PopEvent(all.get()));
        EXPECT_EQ(same.get(), e.get());
    }
    // An event of the local machine: the queue that wants only the remote one gets nothing (a
    // broadcast fills every queue at once).
    Originate(kLocalName, local_.chassis);
    {
        Held<CDmiEvent> e(PopEvent(all.get()));
        ASSERT_NE(e.get(), nullptr);
        Held<CDmiMachineNode> m(e->GetMachine());
        EXPECT_EQ(m.get(), local.get());
        EXPECT_EQ(remoteEvents->GetCount(), 0);
    }
    EXPECT_EQ(g_foreignSaw, (std::vector<INT_PTR>{0, 0}));

    // A component installed on the remote machine: added to its tree, notified to its queue only.
    const DWORD added = Install(kRemoteName, engine_test::kSampleChassisMif);
    ASSERT_NE(added, 0u);
    {
        Held<CDmiChangeNotification> n(PopNote(remoteNotes.get()));
        ASSERT_NE(n.get(), nullptr);
        EXPECT_EQ(n->GetKind(), DMI_CHANGE_ADDED);
        Held<CDmiNode> node(n->GetNode());
        EXPECT_EQ(node->GetKind(), DMI_NODE_COMPONENT);
        EXPECT_EQ(node->GetId(), added);
        EXPECT_EQ(node->PeekParent(), remote.get());
        Held<CDmiNode> inTree(remote->FindChildById(added, FALSE));
        EXPECT_EQ(inTree.get(), node.get());
        EXPECT_EQ(localNotes->GetCount(), 0);
    }
    ASSERT_EQ(Dmictl(kRemoteName, {"remove", std::to_string(added)}).status, 0);
    {
        Held<CDmiChangeNotification> n(PopNote(remoteNotes.get()));
        ASSERT_NE(n.get(), nullptr);
        EXPECT_EQ(n->GetKind(), DMI_CHANGE_REMOVED);
        Held<CDmiNode> node(n->GetNode());
        EXPECT_EQ(node->GetId(), added);
        Held<CDmiNode> inTree(remote->FindChildById(added, FALSE));
        EXPECT_EQ(inTree.get(), nullptr);
        EXPECT_EQ(localNotes->GetCount(), 0);
    }

    // Close wakes the consumer blocked in Pop.
    CDmiIndication* popped = reinterpret_cast<CDmiIndication*>(&popped);
    std::thread consumer([&] { popped = localNotes->Pop(TRUE); });
    AwaitBlockedConsumer(localNotes.get());
    localNotes->Close();
    consumer.join();
    EXPECT_EQ(popped, nullptr);

    g_watched = nullptr;
    local->Unsubscribe();
    remote->Unsubscribe();
}

// ---- The tree without providers: finding a sender's machine ------------------------

class DmiIndicationsTree : public EngineSite {
protected:
    DmiIndicationsTree() { start_providers_ = false; }
};

// A machine node whose subscription the test sets (no provider behind it).
class SubscribedMachine : public CDmiMachineNode {
public:
    SubscribedMachine(const CString& address, DWORD subscriberId) : CDmiMachineNode(address, address) {
        m_dwSubscriberId = subscriberId;
    }
};

// A sender's node address (the strings made by the utility library, freed with it).
class Sender {
public:
    Sender(const char* address, const char* rpc, const char* transport) {
        DmiErrorStatus st = 0;
        m_node.address = address ? DmiNewString(address, nullptr, &st) : nullptr;
        m_node.rpc = rpc ? DmiNewString(rpc, nullptr, &st) : nullptr;
        m_node.transport = transport ? DmiNewString(transport, nullptr, &st) : nullptr;
    }
    ~Sender() {
        for (DmiString* s : {m_node.address, m_node.rpc, m_node.transport})
            if (s) DmiFreeString(s, nullptr);
    }
    const DmiNodeAddress* get() const { return &m_node; }

private:
    DmiNodeAddress m_node{};
};

TEST_F(DmiIndicationsTree, DISABLED_SendersAreMatchedUnderEveryTransportOfTheirName) {
    Held<CDmiRootNode> root(DmiGetRootNode());
    ASSERT_NE(root.get(), nullptr);
    // The listed SERVER under dce|tcp/ip, and machines the test attaches under dce|tcpip (the same
    // DMI transport name, ncacn_ip_tcp).
    Held<CDmiNode> listed(root->ResolvePath(RemotePath().c_str()));
    Held<CDmiNode> tcpip(root->ResolvePath("dce|tcpip"));
    Held<SubscribedMachine> other(new SubscribedMachine("10.9.9.9", 1025));
    Held<SubscribedMachine> twin(new SubscribedMachine(RemoteAddress().c_str(), 1026));
    tcpip->AddChild(other.get());
    tcpip->AddChild(twin.get());
    Held<CDmiMachineNode> local(root->GetLocalMachine());

    const std::string server = RemoteAddress();
    struct Case {
        const char* what;
        const char* address;
        const char* rpc;
        const char* transport;
        DmiHandle handle;
        CDmiNode* expected;
    };
    const Case cases[] = {
        {"address under the first transport", server.c_str(), "dce", "ncacn_ip_tcp", 0, listed.get()},
        {"address under the second transport, any case", "10.9.9.9", "DCE", "NCACN_IP_TCP", 0, other.get()},
        {"subscriber id over address order", server.c_str(), "dce", "ncacn_ip_tcp", 1026, twin.get()},
        {"subscriber id with another address", "127.1.1.1", "dce", "ncacn_ip_tcp", 1025, other.get()},
        {"local machine (empty address)", "127.0.0.9", "dce", "ncalrpc", 0, local.get()},
        {"unknown address and id", "127.1.1.1", "dce", "ncacn_ip_tcp", 999, nullptr},
        {"RPC type without machines", server.c_str(), "onc", "ncacn_ip_tcp", 0, nullptr},
        {"no texts", nullptr, nullptr, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        Sender sender(c.address, c.rpc, c.transport);
        Held<CDmiMachineNode> found(DmiFindSenderMachine(sender.get(), c.handle));
        EXPECT_EQ(found.get(), c.expected) << c.what;
    }
    EXPECT_EQ(DmiFindSenderMachine(nullptr, 1025), nullptr);
}

}  // namespace

#endif  // __has_include("engine_site.h")
