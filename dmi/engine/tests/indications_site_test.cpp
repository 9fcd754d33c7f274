// Indications against the engine site: two machines of a temporary site subscribed through their
// real dmispd processes and the stage's WDMC.so, events and change notifications reaching the
// queues of the right machine, a table installed before the engine's seeing them first, a machine
// that never subscribed leaving the callbacks in place when it goes, and Close waking a blocked Pop;
// and, without providers, the
// matching of senders and the tree updates the callbacks make.
#if __has_include("engine_site.h")
#include "engine_site.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "dmi/util.h"
#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"

namespace {

using engine_test::EngineSite;

constexpr const char* kNever = "30000101000000.000000+000";
constexpr DWORD kAnyComponent = 0xFFFFFFFFu;
constexpr DmiInteger kCritical = 16;

using engine_test::Held;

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
    void Originate(const std::string& name, DWORD comp) { OriginateEvent(name, comp, kCritical); }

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

// A registration that the provider refuses (up to 5 tries, 500 ms apart) holds only its machine's
// registration guard, not the engine lock that every indication callback takes: an event of another
// machine reaches its queue while the registering thread is still inside its retries.
TEST_F(DmiIndicationsEndToEnd, ARetriedRegistrationDoesNotHoldUpAnotherMachinesEvents) {
    Held<CDmiRootNode> root(DmiGetRootNode());
    ASSERT_NE(root.get(), nullptr);
    Held<CDmiMachineNode> remote(Machine(root.get(), RemotePath()));
    Held<CDmiEvents> events(root->OpenEventQueue());
    events->AddMachine(remote.get());
    SubscribeAll(remote.get());
    ASSERT_EQ(remote->GetSubscriptionCount(), 1);
    Held<CDmiMachineNode> local(Machine(root.get(), "local"));
    ASSERT_EQ(local->GetHandle(), 0u) << "the local machine is not registered yet";

    InjectStatus(kLocalName, Call::Register, DMIERR_SERVER_UNAVAILABLE, 4);
    std::atomic<bool> connected{false};
    std::thread connecting([&] {
        try {
            local->Connect();
        } catch (CDmiException* e) {
            e->Delete();
        }
        connected = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    Originate(kRemoteName, remote_.rack);
    Held<CDmiEvent> e(PopEvent(events.get()));
    const auto took = std::chrono::steady_clock::now() - t0;
    const bool stillConnecting = !connected.load();
    connecting.join();
    ASSERT_NE(e.get(), nullptr);
    EXPECT_TRUE(stillConnecting) << "the event came only after the registration";
    // Held up by the retries, it would come only after them (2 s); a loaded machine may take its time.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1500);
    EXPECT_NE(local->GetHandle(), 0u) << "the fifth try registers";
}

// The provider waits for each delivery's answer before its next one, so an event is answered
// without calling the provider: its rows' groups are looked up when a consumer first reads them
// (listing the component's groups then), and not at all from the provider once the machine is no
// longer registered.
TEST_F(DmiIndicationsEndToEnd, AnEventAsksTheProviderNothingUntilItsRowsAreRead) {
    Held<CDmiRootNode> root(DmiGetRootNode());
    ASSERT_NE(root.get(), nullptr);
    Held<CDmiMachineNode> local(Machine(root.get(), "local"));
    Held<CDmiNodeArray>(local->GetChildren());
    Held<CDmiEvents> events(root->OpenEventQueue());
    SubscribeAll(local.get());
    auto total = [](const std::vector<uint32_t>& counts) {
        uint32_t n = 0;
        for (uint32_t c : counts) n += c;
        return n;
    };

    CallCounts(kLocalName, true);
    Originate(kLocalName, local_.chassis);
    Held<CDmiEvent> first(PopEvent(events.get()));
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(total(CallCounts(kLocalName)), 0u) << "the delivery called the provider";
    CDmiRowRequest* rows = first->GetRows();
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->GetCount(), 1);
    EXPECT_EQ(CallCounts(kLocalName).at(static_cast<size_t>(Call::ListGroups)), 1u);
    {
        Held<CDmiRowNode> row(rows->RowAt(0));
        CDmiNode* group = row->PeekParent();
        ASSERT_NE(group, nullptr) << "the row is under its group";
        EXPECT_EQ(group->GetKind(), DMI_NODE_GROUP);
        EXPECT_EQ(group->GetId(), 1u);
        ASSERT_NE(group->PeekParent(), nullptr);
        EXPECT_EQ(group->PeekParent()->GetId(), local_.chassis);
        EXPECT_EQ(row->GetEventComponentId(), 0u);
        ASSERT_NE(row->GetValues(), nullptr);
        ASSERT_EQ(row->GetValues()->GetCount(), 1);
        EXPECT_EQ(row->GetValues()->ValueAt(0)->GetId(), 2u);
    }
    EXPECT_EQ(first->GetRows(), rows) << "made once";

    Originate(kLocalName, local_.chassis);
    Held<CDmiEvent> second(PopEvent(events.get()));
    ASSERT_NE(second.get(), nullptr);
    local->Unsubscribe();
    local->Unregister();
    local->ReleaseChildArray();  // a lookup with listing would register the machine again
    CallCounts(kLocalName, true);
    rows = second->GetRows();
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->GetCount(), 1);
    EXPECT_EQ(total(CallCounts(kLocalName)), 0u) << "the machine was registered again for its event";
    EXPECT_EQ(local->GetHandle(), 0u);
    Held<CDmiRowNode> row(rows->RowAt(0));
    EXPECT_EQ(row->PeekParent(), nullptr);
    EXPECT_EQ(row->GetEventComponentId(), local_.chassis);
    EXPECT_EQ(row->GetEventGroupId(), 1u);
}

TEST_F(DmiIndicationsEndToEnd, TwoMachinesGetTheirOwnEventsAndChanges) {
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

TEST_F(DmiIndicationsTree, SendersAreMatchedUnderEveryTransportOfTheirName) {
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

// Strings of the test's indications, freed at the end.
class Texts {
public:
    ~Texts() {
        for (DmiString* s : m_strings) DmiFreeString(s, nullptr);
    }
    DmiString* operator()(const char* text) {
        DmiErrorStatus st = 0;
        m_strings.push_back(DmiNewString(text, nullptr, &st));
        return m_strings.back();
    }

private:
    std::vector<DmiString*> m_strings;
};

TEST_F(DmiIndicationsTree, CallbacksChangeOnlyWhatTheTreeHasListed) {
    Held<CDmiRootNode> root(DmiGetRootNode());
    ASSERT_NE(root.get(), nullptr);
    Held<CDmiNode> tcpip(root->ResolvePath("dce|tcpip"));
    Held<SubscribedMachine> listed(new SubscribedMachine("10.7.7.1", 1030));
    Held<SubscribedMachine> unlisted(new SubscribedMachine("10.7.7.2", 1031));
    tcpip->AddChild(listed.get());
    tcpip->AddChild(unlisted.get());
    listed->SetChildArray(new CDmiComponentArray);  // its components listed: none
    Held<CDmiChangeNotifications> notes(root->OpenChangeNotificationQueue());
    notes->SetWait(FALSE);
    Held<CDmiEvents> events(root->OpenEventQueue());
    events->SetWait(FALSE);
    const DmiIndicationCallbackTable& t = DmiIndicationCallbacks;
    Sender a("10.7.7.1", "dce", "ncacn_ip_tcp"), b("10.7.7.2", "dce", "ncacn_ip_tcp");
    auto* sa = const_cast<DmiNodeAddress*>(a.get());
    auto* sb = const_cast<DmiNodeAddress*>(b.get());
    Texts text;

    // A component added: nothing for a machine whose components were never listed; added once and
    // notified once for the other.
    DmiComponentInfo info{};
    info.id = 7;
    info.name = text("Seven");
    info.description = text("A component");
    EXPECT_EQ(t.componentAdded(1031, sb, &info), 0u);
    EXPECT_EQ(unlisted->GetChildArray(), nullptr);
    EXPECT_EQ(notes->GetCount(), 0);
    t.componentAdded(1030, sa, &info);
    t.componentAdded(1030, sa, &info);
    ASSERT_EQ(notes->GetCount(), 1);
    Held<CDmiNode> component(listed->FindChildById(7, FALSE));
    ASSERT_NE(component.get(), nullptr);
    EXPECT_EQ(std::string(component->GetName()), "Seven");
    {
        Held<CDmiChangeNotification> n(static_cast<CDmiChangeNotification*>(notes->Pop(FALSE)));
        EXPECT_EQ(n->GetKind(), DMI_CHANGE_ADDED);
        Held<CDmiNode> node(n->GetNode());
        EXPECT_EQ(node.get(), component.get());
    }
    auto* comp = static_cast<CDmiComponentNode*>(component.get());

    // Languages: the component's list changes, nothing is notified.
    t.languageAdded(1030, sa, 7, text("en|US|iso8859-1"));
    t.languageAdded(1030, sa, 7, text("fr|FR|iso8859-1"));
    t.languageDeleted(1030, sa, 7, text("en|US|iso8859-1"));
    {
        std::unique_ptr<CStringArray> languages(comp->GetLanguages(TRUE));
        ASSERT_EQ(languages->GetSize(), 1);
        EXPECT_EQ(std::string(languages->GetAt(0)), "fr|FR|iso8859-1");
    }
    EXPECT_EQ(notes->GetCount(), 0);

    // A group: nothing while the component's groups were never listed; then added and deleted.
    DmiErrorStatus st = 0;
    DmiGroupInfo group{};
    group.id = 3;
    group.name = text("Bays");
    group.className = text("Rackwarden|Bays|001");
    group.keyList = DmiNewAttributeIds(2, nullptr, &st);
    group.keyList->list[0] = 1;
    group.keyList->list[1] = 2;
    t.groupAdded(1030, sa, 7, &group);
    EXPECT_EQ(comp->GetChildArray(), nullptr);
    EXPECT_EQ(notes->GetCount(), 0);
    comp->SetChildArray(new CDmiGroupArray);
    t.groupAdded(1030, sa, 7, &group);
    ASSERT_EQ(notes->GetCount(), 1);
    // Held, as a consumer would: a subtree nobody holds is dropped (and a later change below it is
    // then not applied).
    Held<CDmiNode> groupNode;
    {
        Held<CDmiChangeNotification> n(static_cast<CDmiChangeNotification*>(notes->Pop(FALSE)));
        EXPECT_EQ(n->GetKind(), DMI_CHANGE_ADDED);
        groupNode.reset(n->GetNode());
        CDmiNode* node = groupNode.get();
        ASSERT_EQ(node->GetKind(), DMI_NODE_GROUP);
        auto* g = static_cast<CDmiGroupNode*>(node);
        EXPECT_EQ(g->GetId(), 3u);
        EXPECT_EQ(std::string(g->GetName()), "Bays");
        EXPECT_EQ(std::string(g->GetClassString()), "Rackwarden|Bays|001");
        ASSERT_EQ(g->GetKeyIds().GetSize(), 2);
        EXPECT_EQ(g->GetKeyIds()[1], 2u);
        EXPECT_EQ(node->PeekParent(), component.get());
    }
    t.groupDeleted(1030, sa, 7, 3);
    t.groupDeleted(1030, sa, 7, 3);  // gone already: nothing
    ASSERT_EQ(notes->GetCount(), 1);
    {
        Held<CDmiChangeNotification> n(static_cast<CDmiChangeNotification*>(notes->Pop(FALSE)));
        EXPECT_EQ(n->GetKind(), DMI_CHANGE_REMOVED);
        Held<CDmiNode> node(n->GetNode());
        EXPECT_EQ(node.get(), groupNode.get());
        Held<CDmiNode> inTree(comp->FindChildById(3, FALSE));
        EXPECT_EQ(inTree.get(), nullptr);
    }
    DmiFreeAttributeIds(group.keyList, nullptr);

    // An event: its machine, language, component and exactly the 25 date characters; a sender the
    // engine does not know is dropped.
    DmiTimestamp stamp;
    std::memcpy(&stamp, "20261215130000.000000+000PAD", sizeof stamp);
    t.deliverEvent(1030, sa, text("en|US|iso8859-1"), 7, &stamp, nullptr);
    Sender stranger("10.7.7.3", "dce", "ncacn_ip_tcp");
    t.deliverEvent(999, const_cast<DmiNodeAddress*>(stranger.get()), nullptr, 7, &stamp, nullptr);
    ASSERT_EQ(events->GetCount(), 1);
    {
        Held<CDmiEvent> e(static_cast<CDmiEvent*>(events->Pop(FALSE)));
        Held<CDmiMachineNode> m(e->GetMachine());
        EXPECT_EQ(m.get(), listed.get());
        EXPECT_EQ(std::string(e->GetLanguage()), "en|US|iso8859-1");
        EXPECT_EQ(e->GetComponentId(), 7u);
        EXPECT_EQ(std::string(e->GetTime()), "20261215130000.000000+000");
    }

    // The component deleted: removed and notified; nothing for the machine never listed.
    t.componentDeleted(1031, sb, 7);
    EXPECT_EQ(notes->GetCount(), 0);
    t.componentDeleted(1030, sa, 7);
    ASSERT_EQ(notes->GetCount(), 1);
    Held<CDmiChangeNotification> n(static_cast<CDmiChangeNotification*>(notes->Pop(FALSE)));
    EXPECT_EQ(n->GetKind(), DMI_CHANGE_REMOVED);
    Held<CDmiNode> node(n->GetNode());
    EXPECT_EQ(node.get(), component.get());
    Held<CDmiNode> inTree(listed->FindChildById(7, FALSE));
    EXPECT_EQ(inTree.get(), nullptr);
}

}  // namespace

#endif  // __has_include("engine_site.h")
