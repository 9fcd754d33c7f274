// Indication queues and lists built by hand (blocking Pop on a second thread, Close, machine
// filters, a push racing a pop), and the installation rules of the engine's callback table against
// the scripted client library (tests/fake_wdmc).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "afx/exception.h"
#include "engine/dmi_access.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_node.h"

namespace fs = std::filesystem;

namespace {

DWORD CodeOf(void (*f)(CDmiIndications*), CDmiIndications* q) {
    try {
        f(q);
    } catch (CDmiException* e) {
        DWORD code = e->GetErrorCode();
        e->Delete();
        return code;
    }
    return 0;
}

// A change notification without a node: the queues never look inside what they carry.
CDmiIndication* NewNote(LONG kind = DMI_CHANGE_ADDED) { return new CDmiChangeNotification(kind, nullptr); }

LONG Count(CDmiObject* p) {
    p->AddRef();
    return p->Release();
}

// Waits (yielding, without sleeping) until a consumer is blocked in the queue's Pop.
void AwaitBlockedConsumer(CDmiIndications* q) {
    while (q->GetWaitingCount() == 0) std::this_thread::yield();
}

// Machine nodes as the filters see them: addresses only, never dereferenced.
struct FakeMachines {
    alignas(16) char a[16], b[16];
    CDmiMachineNode* A() { return reinterpret_cast<CDmiMachineNode*>(a); }
    CDmiMachineNode* B() { return reinterpret_cast<CDmiMachineNode*>(b); }
};

class DmiQueues : public ::testing::Test {
protected:
    void SetUp() override { live_ = CDmiObject::LiveObjects(); }
    void TearDown() override { EXPECT_EQ(CDmiObject::LiveObjects(), live_); }
    LONG live_ = 0;
};

TEST_F(DmiQueues, PopBlocksUntilPushAndHandsOverTheReference) {
    auto* q = new CDmiEvents;
    CDmiIndication* item = NewNote();
    CDmiIndication* popped = nullptr;
    std::thread consumer([&] { popped = q->Pop(TRUE); });
    AwaitBlockedConsumer(q);
    q->Push(item);
    consumer.join();
    EXPECT_EQ(popped, item);
    EXPECT_EQ(Count(item), 2);  // ours and the one Pop handed over
    EXPECT_EQ(q->GetCount(), 0);
    popped->Release();
    item->Release();
    q->Release();
}

TEST_F(DmiQueues, CloseWakesABlockedPopAndLaterPopsAnswerNoneUntilAPush) {
    auto* q = new CDmiChangeNotifications;
    CDmiIndication* const kUnset = reinterpret_cast<CDmiIndication*>(&live_);  // never dereferenced
    CDmiIndication* popped = kUnset;
    std::thread consumer([&] { popped = q->Pop(TRUE); });
    AwaitBlockedConsumer(q);
    q->Close();
    consumer.join();
    EXPECT_EQ(popped, nullptr);
    popped = kUnset;
    // Closed: every Pop answers at once, waiting or not (a blocked Pop would hang the test).
    EXPECT_EQ(q->Pop(TRUE), nullptr);
    EXPECT_EQ(q->Pop(TRUE), nullptr);
    EXPECT_EQ(q->Pop(FALSE), nullptr);

    // Something pushed: it comes out, and then Pop blocks again until the next push.
    CDmiIndication* first = NewNote();
    q->Push(first);
    CDmiIndication* got = q->Pop(TRUE);
    EXPECT_EQ(got, first);
    got->Release();
    first->Release();
    CDmiIndication* second = NewNote(DMI_CHANGE_REMOVED);
    std::thread again([&] { popped = q->Pop(TRUE); });
    AwaitBlockedConsumer(q);
    q->Push(second);
    again.join();
    EXPECT_EQ(popped, second);
    popped->Release();
    second->Release();
    q->Release();
}

TEST_F(DmiQueues, CloseReleasesWhatWasQueuedAndOrderIsKept) {
    auto* q = new CDmiEvents;
    std::vector<CDmiIndication*> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(NewNote());
        q->Push(items.back());
    }
    EXPECT_EQ(q->GetCount(), 3);
    EXPECT_FALSE(q->IsEmpty());
    CDmiIndication* head = q->Pop(FALSE);
    EXPECT_EQ(head, items[0]);
    head->Release();
    q->Close();
    EXPECT_TRUE(q->IsEmpty());
    for (CDmiIndication* p : items) EXPECT_EQ(Count(p), 1);  // the queue's references are gone
    for (CDmiIndication* p : items) p->Release();
    q->Release();
}

// The high-water mark follows the queue's longest moment through pushes, adds and pops, and
// neither a drain nor a Close lowers it.
TEST_F(DmiQueues, TheHighWaterMarkKeepsTheLongestMoment) {
    auto* q = new CDmiEvents;
    CDmiIndication* item = NewNote();
    EXPECT_EQ(q->GetHighWater(), 0);
    struct Step {
        int push, add, pop;
        INT_PTR mark;
    };
    const Step steps[] = {{3, 0, 0, 3}, {0, 0, 2, 3}, {1, 1, 0, 3}, {0, 2, 0, 5}, {0, 0, 5, 5}, {1, 0, 0, 5}};
    for (const Step& s : steps) {
        for (int i = 0; i < s.push; ++i) q->Push(item);
        for (int i = 0; i < s.add; ++i) q->Add(item);
        for (int i = 0; i < s.pop; ++i) {
            CDmiIndication* popped = q->Pop(FALSE);
            ASSERT_EQ(popped, item);
            popped->Release();
        }
        EXPECT_EQ(q->GetHighWater(), s.mark) << s.push << " " << s.add << " " << s.pop;
    }
    q->Close();
    EXPECT_EQ(q->GetHighWater(), 5);
    // A refused push does not count.
    q->SetAccepting(FALSE);
    for (int i = 0; i < 10; ++i) q->Push(item);
    EXPECT_EQ(q->GetHighWater(), 5);
    item->Release();
    q->Release();
}

TEST_F(DmiQueues, FlagsNextAndTheUnsupportedSlots) {
    auto* q = new CDmiEvents;
    EXPECT_TRUE(q->GetWait());
    EXPECT_TRUE(q->GetAccepting());
    // Next is Pop with the wait flag.
    q->SetWait(FALSE);
    EXPECT_EQ(q->Next(), nullptr);
    CDmiIndication* item = NewNote();
    q->Push(item);
    CDmiObject* next = q->Next();
    EXPECT_EQ(next, item);
    next->Release();
    // Not accepting: pushes are dropped.
    q->SetAccepting(FALSE);
    q->Push(item);
    EXPECT_EQ(q->GetCount(), 0);
    EXPECT_EQ(Count(item), 1);
    item->Release();

    struct Slot {
        const char* name;
        void (*call)(CDmiIndications*);
    };
    const Slot slots[] = {
        {"GetAt", [](CDmiIndications* c) { c->GetAt(0, TRUE); }},
        {"First", [](CDmiIndications* c) { c->First(); }},
        {"Current", [](CDmiIndications* c) { c->Current(); }},
        {"RemoveAt", [](CDmiIndications* c) { c->RemoveAt(0); }},
        {"FindBySegment", [](CDmiIndications* c) { c->FindBySegment("1"); }},
        {"FindById", [](CDmiIndications* c) { c->FindById(1); }},
        {"Duplicate", [](CDmiIndications* c) { c->Duplicate(); }},
    };
    for (const Slot& s : slots) EXPECT_EQ(CodeOf(s.call, q), DMI_ENGINE_NOT_SUPPORTED) << s.name;
    q->Release();
}

TEST_F(DmiQueues, BroadcastFollowsTheMachineFilters) {
    FakeMachines m;
    auto* list = new CDmiIndicationsList;
    auto* onlyA = new CDmiEvents;
    auto* onlyB = new CDmiEvents;
    auto* all = new CDmiEvents;
    onlyA->AddMachine(m.A());
    onlyB->AddMachine(m.B());
    onlyB->AddMachine(m.B());
    for (CDmiIndications* q : {onlyA, onlyB, all}) list->Add(q);
    list->Add(all);  // once only
    EXPECT_EQ(list->GetCount(), 3);

    struct Case {
        CDmiMachineNode* machine;
        INT_PTR a, b, all;
    };
    const Case cases[] = {{m.A(), 1, 0, 1}, {m.B(), 0, 1, 1}, {nullptr, 0, 0, 1}};
    for (const Case& c : cases) {
        CDmiIndication* note = NewNote();
        list->Broadcast(note, c.machine);
        EXPECT_EQ(onlyA->GetCount(), c.a);
        EXPECT_EQ(onlyB->GetCount(), c.b);
        EXPECT_EQ(all->GetCount(), c.all);
        EXPECT_EQ(Count(note), 1 + c.a + c.b + c.all);
        note->Release();
        for (CDmiIndications* q : {onlyA, onlyB, all}) q->RemoveAll();
    }

    // RemoveMachine takes every occurrence: the filter is empty again and admits everything.
    onlyB->RemoveMachine(m.B());
    EXPECT_EQ(onlyB->GetMachines().GetSize(), 0);
    EXPECT_TRUE(onlyB->Admits(m.A()));

    // A queue destroyed leaves its list; a list destroyed first leaves its queues detached.
    onlyA->Release();
    EXPECT_EQ(list->GetCount(), 2);
    list->Remove(all);
    EXPECT_EQ(list->GetCount(), 1);
    delete list;
    onlyB->Release();
    all->Release();
}

TEST_F(DmiQueues, APushRacingAPopLosesNothing) {
    // A producer pushing while the consumer pops (and the consumer's removal of the last item races
    // the next push); a lost wake-up leaves the consumer blocked, and the test would hang.
    constexpr int kItems = 20000;
    auto* q = new CDmiEvents;
    std::vector<CDmiIndication*> items;
    for (int i = 0; i < kItems; ++i) items.push_back(NewNote());
    std::vector<CDmiIndication*> received;
    received.reserve(kItems);
    std::thread consumer([&] {
        for (;;) {
            CDmiIndication* p = q->Pop(TRUE);
            if (!p) return;  // closed
            received.push_back(p);
        }
    });
    for (CDmiIndication* p : items) q->Push(p);
    // Wait until everything is through, then close: the consumer must end.
    while (q->GetCount() != 0 || q->GetWaitingCount() == 0) std::this_thread::yield();
    q->Close();
    consumer.join();
    ASSERT_EQ(received.size(), items.size());
    EXPECT_EQ(received, items);  // in order
    for (CDmiIndication* p : received) p->Release();
    for (CDmiIndication* p : items) p->Release();
    q->Release();
}

TEST_F(DmiQueues, TwoProducersIntoTwoQueuesWithAClose) {
    // Broadcasts from two threads into two queues while each consumer pops; both consumers end
    // after Close with everything received.
    constexpr int kPerProducer = 5000;
    auto* list = new CDmiIndicationsList;
    auto* q1 = new CDmiChangeNotifications;
    auto* q2 = new CDmiChangeNotifications;
    list->Add(q1);
    list->Add(q2);
    auto consume = [](CDmiIndications* q, int* n) {
        while (CDmiIndication* p = q->Pop(TRUE)) {
            ++*n;
            p->Release();
        }
    };
    int n1 = 0, n2 = 0;
    std::thread c1(consume, q1, &n1), c2(consume, q2, &n2);
    auto produce = [list] {
        for (int i = 0; i < kPerProducer; ++i) {
            CDmiIndication* note = NewNote();
            list->Broadcast(note, nullptr);
            note->Release();
        }
    };
    std::thread p1(produce), p2(produce);
    p1.join();
    p2.join();
    for (CDmiIndications* q : {q1, q2})
        while (q->GetCount() != 0 || q->GetWaitingCount() == 0) std::this_thread::yield();
    q1->Close();
    q2->Close();
    c1.join();
    c2.join();
    EXPECT_EQ(n1, 2 * kPerProducer);
    EXPECT_EQ(n2, 2 * kPerProducer);
    q1->Release();
    q2->Release();
    delete list;
}

TEST(DmiIndicationTexts, EventTimeIsExactlyTheDateCharacters) {
    DmiTimestamp stamp;
    std::memcpy(&stamp, "20261215124500.000000+060XYZ", sizeof stamp);  // padding not zero
    EXPECT_EQ(std::string(DmiIndicationTimeText(&stamp)), "20261215124500.000000+060");
    std::memset(&stamp, 0, sizeof stamp);
    EXPECT_EQ(std::string(DmiIndicationTimeText(&stamp)), "");
    std::memcpy(&stamp, "2026121", 7);
    EXPECT_EQ(std::string(DmiIndicationTimeText(&stamp)), "2026121");
    EXPECT_EQ(std::string(DmiIndicationTimeText(nullptr)), "");
}

// ---- Installation of the callback table, against the scripted client library ----------------------------

const fs::path kFull = fs::path(RWD_TEST_MODULE_DIR) / "engine_wdmc_full" / "WDMC.so";

// What a foreign table saw: one line per call, with its arguments.
std::vector<std::string> g_seen;

std::string Hex(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

DmiErrorStatus ForeignEvent(DmiHandle h, DmiNodeAddress* s, DmiString* l, DmiId c, DmiTimestamp* t, DmiMultiRowData* r) {
    g_seen.push_back("event " + std::to_string(h) + " " + Hex(s) + " " + Hex(l) + " " + std::to_string(c) + " " +
                     Hex(t) + " " + Hex(r));
    return 0;
}
DmiErrorStatus ForeignComponentAdded(DmiHandle h, DmiNodeAddress* s, DmiComponentInfo* i) {
    g_seen.push_back("component+ " + std::to_string(h) + " " + Hex(s) + " " + Hex(i));
    return 0;
}
DmiErrorStatus ForeignComponentDeleted(DmiHandle h, DmiNodeAddress* s, DmiId c) {
    g_seen.push_back("component- " + std::to_string(h) + " " + Hex(s) + " " + std::to_string(c));
    return 0;
}
DmiErrorStatus ForeignLanguageAdded(DmiHandle h, DmiNodeAddress* s, DmiId c, DmiString* l) {
    g_seen.push_back("language+ " + std::to_string(h) + " " + Hex(s) + " " + std::to_string(c) + " " + Hex(l));
    return 0;
}
DmiErrorStatus ForeignLanguageDeleted(DmiHandle h, DmiNodeAddress* s, DmiId c, DmiString* l) {
    g_seen.push_back("language- " + std::to_string(h) + " " + Hex(s) + " " + std::to_string(c) + " " + Hex(l));
    return 0;
}
DmiErrorStatus ForeignGroupAdded(DmiHandle h, DmiNodeAddress* s, DmiId c, DmiGroupInfo* i) {
    g_seen.push_back("group+ " + std::to_string(h) + " " + Hex(s) + " " + std::to_string(c) + " " + Hex(i));
    return 0;
}
DmiErrorStatus ForeignGroupDeleted(DmiHandle h, DmiNodeAddress* s, DmiId c, DmiId g) {
    // A foreign callback that throws does not disturb the engine's (nor the client library).
    g_seen.push_back("group- " + std::to_string(h) + " " + Hex(s) + " " + std::to_string(c) + " " + std::to_string(g));
    throw std::runtime_error("foreign");
}
DmiErrorStatus ForeignNotice(DmiHandle, DmiNodeAddress*, DmiBoolean, DmiRowData*) {
    g_seen.push_back("notice");
    return 0;
}

const DmiIndicationCallbackTable kForeign{&ForeignEvent,         &ForeignComponentAdded, &ForeignComponentDeleted,
                                          &ForeignLanguageAdded, &ForeignLanguageDeleted, &ForeignGroupAdded,
                                          &ForeignGroupDeleted,  &ForeignNotice};

bool SameTable(const DmiIndicationCallbackTable& a, const DmiIndicationCallbackTable& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class DmiCallbackInstallation : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("RWD_MODULE_DIRS", kFull.parent_path().c_str(), 1);
        DmiSetClientLibraryName(kFull.c_str());
        DmiSetTreeWalk([] {});
        ASSERT_EQ(RevalidateTree(), 1);
        api_ = DmiClientApi();
        ASSERT_NE(api_, nullptr);
        setStatus_ = Script<void (*)(const char*, DmiErrorStatus)>("FakeWdmcSetStatus");
        calls_ = Script<int (*)(const char*)>("FakeWdmcCalls");
        currentTable_ = Script<void (*)(DmiIndicationCallbackTable*)>("FakeWdmcCurrentTable");
        g_seen.clear();
    }

    template <class F>
    F Script(const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(api_->m_hModule, name)));
    }
    DmiIndicationCallbackTable Current() {
        DmiIndicationCallbackTable t{};
        currentTable_(&t);
        return t;
    }
    // Another part of the process installs its table through the library.
    void InstallForeign() { ASSERT_EQ(api_->m_api.DmiSetIndicationCallbacks(&kForeign, nullptr), 0u); }

    CDmiClientApi* api_ = nullptr;
    void (*setStatus_)(const char*, DmiErrorStatus) = nullptr;
    int (*calls_)(const char*) = nullptr;
    void (*currentTable_)(DmiIndicationCallbackTable*) = nullptr;
};

TEST_F(DmiCallbackInstallation, TheEngineTableHasSevenCallbacksAndNoSubscriptionNotice) {
    const DmiIndicationCallbackTable& t = DmiIndicationCallbacks;
    for (const void* p : {(const void*)t.deliverEvent, (const void*)t.componentAdded, (const void*)t.componentDeleted,
                          (const void*)t.languageAdded, (const void*)t.languageDeleted, (const void*)t.groupAdded,
                          (const void*)t.groupDeleted})
        EXPECT_NE(p, nullptr);
    EXPECT_EQ(t.subscriptionNotice, nullptr);
}

TEST_F(DmiCallbackInstallation, TwoInstallationsOneReleaseKeepTheEngineTableTheLastPutsTheForeignBack) {
    InstallForeign();
    ASSERT_EQ(DmiAccess_InstallIndicationCallbacks(), 0u);
    EXPECT_TRUE(SameTable(Current(), DmiIndicationCallbacks));
    EXPECT_TRUE(SameTable(DmiAccess_PreviousCallbacks(), kForeign));

    // A second machine's first subscription: counted, the table is not installed again, so the
    // previous table stays the foreign one (never the engine's own).
    ASSERT_EQ(DmiAccess_InstallIndicationCallbacks(), 0u);
    EXPECT_EQ(calls_("DmiSetIndicationCallbacks"), 2);  // the foreign one and the engine's, once
    EXPECT_TRUE(SameTable(DmiAccess_PreviousCallbacks(), kForeign));

    DmiAccess_ReleaseIndicationCallbacks();
    EXPECT_TRUE(SameTable(Current(), DmiIndicationCallbacks));
    DmiAccess_ReleaseIndicationCallbacks();
    EXPECT_TRUE(SameTable(Current(), kForeign));
    // A release with nothing counted changes nothing.
    DmiAccess_ReleaseIndicationCallbacks();
    EXPECT_TRUE(SameTable(Current(), kForeign));
    EXPECT_EQ(calls_("DmiSetIndicationCallbacks"), 3);
    // Listening is left running (the decision in indication_callbacks.cpp).
    EXPECT_EQ(calls_("DmiStopIndicationListening"), 0);

    // Installed again later: the foreign table is kept as the previous one again.
    ASSERT_EQ(DmiAccess_InstallIndicationCallbacks(), 0u);
    EXPECT_TRUE(SameTable(Current(), DmiIndicationCallbacks));
    EXPECT_TRUE(SameTable(DmiAccess_PreviousCallbacks(), kForeign));
}

TEST_F(DmiCallbackInstallation, AForeignTableSeesEveryIndicationWithTheSameArgumentsAndOnce) {
    InstallForeign();
    ASSERT_EQ(DmiAccess_InstallIndicationCallbacks(), 0u);
    ASSERT_EQ(DmiAccess_InstallIndicationCallbacks(), 0u);  // two machines: no chaining to itself
    const DmiIndicationCallbackTable t = Current();
    // Senders the engine does not know: it drops them, after the foreign table saw them.
    DmiNodeAddress* s = nullptr;
    auto* l = reinterpret_cast<DmiString*>(0x10);
    auto* ts = reinterpret_cast<DmiTimestamp*>(0x20);
    auto* rows = reinterpret_cast<DmiMultiRowData*>(0x30);
    auto* ci = reinterpret_cast<DmiComponentInfo*>(0x40);
    auto* gi = reinterpret_cast<DmiGroupInfo*>(0x50);
    EXPECT_EQ(t.deliverEvent(1024, s, l, 5, ts, rows), 0u);
    EXPECT_EQ(t.componentAdded(1025, s, ci), 0u);
    EXPECT_EQ(t.componentDeleted(1026, s, 6), 0u);
    EXPECT_EQ(t.languageAdded(1027, s, 7, l), 0u);
    EXPECT_EQ(t.languageDeleted(1028, s, 8, l), 0u);
    EXPECT_EQ(t.groupAdded(1029, s, 9, gi), 0u);
    EXPECT_EQ(t.groupDeleted(1030, s, 10, 11), 0u);  // the foreign one throws
    const std::vector<std::string> expected{
        "event 1024 " + Hex(s) + " " + Hex(l) + " 5 " + Hex(ts) + " " + Hex(rows),
        "component+ 1025 " + Hex(s) + " " + Hex(ci),
        "component- 1026 " + Hex(s) + " 6",
        "language+ 1027 " + Hex(s) + " 7 " + Hex(l),
        "language- 1028 " + Hex(s) + " 8 " + Hex(l),
        "group+ 1029 " + Hex(s) + " 9 " + Hex(gi),
        "group- 1030 " + Hex(s) + " 10 11",
    };
    EXPECT_EQ(g_seen, expected);
}

TEST_F(DmiCallbackInstallation, NoTableBeforeTheEnginesLeavesNoneAfterTheLastRelease) {
    ASSERT_EQ(DmiAccess_InstallIndicationCallbacks(), 0u);
    EXPECT_TRUE(SameTable(DmiAccess_PreviousCallbacks(), DmiIndicationCallbackTable{}));
    const DmiIndicationCallbackTable t = Current();
    EXPECT_EQ(t.componentDeleted(1024, nullptr, 3), 0u);  // nothing to chain to
    DmiAccess_ReleaseIndicationCallbacks();
    EXPECT_TRUE(SameTable(Current(), DmiIndicationCallbackTable{}));
}

TEST_F(DmiCallbackInstallation, StatusesOfTheInstallation) {
    // Already listening counts as success.
    setStatus_("DmiIndicationListen", DMIERR_ALREADY_LISTENING);
    EXPECT_EQ(DmiAccess_InstallIndicationCallbacks(), 0u);
    DmiAccess_ReleaseIndicationCallbacks();

    // The listen fails: the status comes back, the table before is in force again, nothing counted.
    InstallForeign();
    setStatus_("DmiIndicationListen", 0x503u);
    EXPECT_EQ(DmiAccess_InstallIndicationCallbacks(), 0x503u);
    EXPECT_TRUE(SameTable(Current(), kForeign));
    DmiAccess_ReleaseIndicationCallbacks();  // nothing to release
    EXPECT_TRUE(SameTable(Current(), kForeign));

    // The table cannot be set: the status, nothing counted.
    setStatus_("DmiIndicationListen", 0);
    setStatus_("DmiSetIndicationCallbacks", 0x506u);
    EXPECT_EQ(DmiAccess_InstallIndicationCallbacks(), 0x506u);
    setStatus_("DmiSetIndicationCallbacks", 0);
    EXPECT_TRUE(SameTable(Current(), kForeign));

    // And then it works, counting from nothing.
    EXPECT_EQ(DmiAccess_InstallIndicationCallbacks(), 0u);
    EXPECT_TRUE(SameTable(Current(), DmiIndicationCallbacks));
    DmiAccess_ReleaseIndicationCallbacks();
    EXPECT_TRUE(SameTable(Current(), kForeign));
}

// ---- The root's queues (the scripted library gives the binding the tree preparation needs) ---------------

class DmiRootQueues : public DmiCallbackInstallation {};

TEST_F(DmiRootQueues, QueuesOpenCloneThroughTheRootAndLeaveItsListsWhenReleased) {
    CDmiRootNode* root = DmiGetRootNode();
    ASSERT_NE(root, nullptr);
    for (bool events : {true, false}) {
        SCOPED_TRACE(events ? "events" : "change notifications");
        auto broadcast = [&](CDmiIndication* ind) {
            if (events)
                root->BroadcastEvent(static_cast<CDmiEvent*>(ind), nullptr);
            else
                root->BroadcastChange(static_cast<CDmiChangeNotification*>(ind), nullptr);
        };
        CDmiIndication* ind = events ? static_cast<CDmiIndication*>(new CDmiEvent(nullptr, "", 5, "", nullptr))
                                     : new CDmiChangeNotification(DMI_CHANGE_ADDED, nullptr);
        CDmiIndications* q = events ? static_cast<CDmiIndications*>(root->OpenEventQueue())
                                    : static_cast<CDmiIndications*>(root->OpenChangeNotificationQueue());
        q->SetWait(FALSE);
        auto* clone = static_cast<CDmiIndications*>(q->Clone());
        EXPECT_TRUE(clone->IsKindOf(events ? RUNTIME_CLASS(CDmiEvents) : RUNTIME_CLASS(CDmiChangeNotifications)));
        EXPECT_FALSE(clone->GetWait());
        EXPECT_TRUE(clone->GetAccepting());

        broadcast(ind);
        EXPECT_EQ(q->GetCount(), 1);
        EXPECT_EQ(clone->GetCount(), 1);
        // A released queue leaves the root's list: nothing reaches it any more.
        clone->Release();
        broadcast(ind);
        EXPECT_EQ(q->GetCount(), 2);
        q->Release();
        broadcast(ind);
        EXPECT_EQ(Count(ind), 1);
        ind->Release();
    }
    // A queue that outlives the root (the manager lets it go at unload) unregisters from nothing.
    CDmiEvents* late = root->OpenEventQueue();
    root->Release();
    DmiEngineManager().ReleaseRoot();
    late->Release();
}

TEST(DmiRootQueuesUnbound, OpeningAQueueWithoutTheClientLibraryFails) {
    std::string tmpl = (fs::path(::testing::TempDir()) / "engine_modulesXXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    setenv("RWD_MODULE_DIRS", tmpl.c_str(), 1);
    DmiSetClientLibraryName((fs::path(tmpl) / "WDMC.so").c_str());
    CDmiRootNode* root = DmiGetRootNode();
    ASSERT_NE(root, nullptr);
    DWORD code = 0;
    try {
        root->OpenEventQueue()->Release();
    } catch (CDmiException* e) {
        code = e->GetErrorCode();
        e->Delete();
    }
    EXPECT_EQ(code, DMI_ENGINE_CLIENT_NOT_INSTALLED);
    root->Release();
}

TEST(DmiCallbackInstallationUnbound, WithoutTheClientLibraryNothingIsInstalled) {
    // Each case runs in its own process: no binding has been made here.
    ASSERT_EQ(DmiClientApi(), nullptr);
    EXPECT_EQ(DmiAccess_InstallIndicationCallbacks(), DMI_ENGINE_CLIENT_NOT_INSTALLED);
    DmiAccess_ReleaseIndicationCallbacks();
}

}  // namespace
