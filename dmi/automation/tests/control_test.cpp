// The engine control in this process on the two-machine site: events enabled for a node reach the
// sink on the control's thread with their rows, a changed filter and its row, notifications keeping
// the filled collections up to date, freezing, two nodes on one machine, the bad arguments, and the
// control's destruction while its listener is blocked or indications are pending.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "automation/col_components.h"
#include "automation/dual_component.h"
#include "automation/dual_group.h"
#include "automation/col_mgmtnodes.h"
#include "automation/control.h"
#include "automation/eventfilter.h"
#include "automation/mgmtnode.h"
#include "control_sink.h"
#include "dmi/provider.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_indications.h"
#include "engine/dmi_objects.h"
#include "model_site.h"

namespace {

using control_test::NumberOf;
using control_test::ObjectOf;
using control_test::PumpUntil;
using control_test::Sink;
using control_test::TextOf;
using model_test::Arg;
using model_test::MakeAs;
using model_test::Ref;


class ControlSite : public model_test::EngineSite {
protected:
    void SetUp() override {
        EngineSite::SetUp();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    // A new control (its creation reference handed over) as its dual interface.
    static _DualDMIEngine* NewControl() { return MakeAs<CDualintCtrl, _DualDMIEngine>(IID__DualDMIEngine); }
    static CDualintCtrl* Own(_DualDMIEngine* c) { return CDmiCollection::OwnObject<CDualintCtrl>(c); }

    static IDualMgmtNode* Connected(const std::string& path) {
        IDualMgmtNode* node = MakeAs<MgmtNode, IDualMgmtNode>(IID_IDualMgmtNode);
        BSTR b = rwd::com::bstr_from_utf8(path);
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(node->Connect(&b, &ok), S_OK);
        SysFreeString(b);
        EXPECT_EQ(ok, VARIANT_TRUE) << path;
        return node;
    }
    static MgmtNode* OwnNode(IDualMgmtNode* n) { return CDmiCollection::OwnObject<MgmtNode>(n); }

    static bool EnableEvents(_DualDMIEngine* c, IDualMgmtNode* n) {
        VARIANT_BOOL r = 7;
        EXPECT_EQ(c->EnableEvents(n, &r), S_OK);
        return r == VARIANT_TRUE;
    }
    static bool EnableNotifications(_DualDMIEngine* c, IDualMgmtNode* n) {
        VARIANT_BOOL r = 7;
        EXPECT_EQ(c->EnableNotifications(n, &r), S_OK);
        return r == VARIANT_TRUE;
    }
    static bool DisableEvents(_DualDMIEngine* c, const VARIANT& v) {
        VARIANT_BOOL r = 7;
        EXPECT_EQ(c->DisableEvents(v, &r), S_OK);
        return r == VARIANT_TRUE;
    }
    static bool DisableNotifications(_DualDMIEngine* c, const VARIANT& v) {
        VARIANT_BOOL r = 7;
        EXPECT_EQ(c->DisableNotifications(v, &r), S_OK);
        return r == VARIANT_TRUE;
    }
    static Arg ArgOf(IDualMgmtNode* n) { return Arg(static_cast<IDispatch*>(n)); }

    // The provider's subscription and filter rows (dmictl subscriptions).
    std::string Subscriptions(const std::string& name) {
        const auto r = Dmictl(name, {"subscriptions"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    static bool HasRow(const std::string& listing, const std::string& row) {
        return listing.find(row) != std::string::npos;
    }
    // The filter rows of a listing (the part after "filters:").
    static std::string Filters(const std::string& listing) {
        const size_t at = listing.find("filters:");
        return at == std::string::npos ? std::string() : listing.substr(at);
    }
};

// Events enabled for a node on SERVER: the subscription and filter rows on the provider, an event
// fired on this thread with its machine path, component, time and rows; Disable takes both rows away
// and leaves the listener running; a second Enable starts no second listener.
TEST_F(ControlSite, EventsReachTheSinkOnTheControlsThreadWithTheirRows) {
    Ref<_DualDMIEngine> control(NewControl());
    Ref<IDualMgmtNode> node(Connected(RemotePath()));
    Sink* sink = control_test::Advise(control.get());
    ASSERT_NE(sink, nullptr);
    EXPECT_FALSE(Own(control.get())->IsListenerStarted(0));
    ASSERT_TRUE(EnableEvents(control.get(), node.get()));
    EXPECT_TRUE(Own(control.get())->IsListenerStarted(0));
    EXPECT_FALSE(Own(control.get())->IsListenerStarted(1));
    const std::string listing = Subscriptions(kRemoteName);
    EXPECT_TRUE(HasRow(listing, "30000101000000.000000+000")) << listing;
    EXPECT_TRUE(HasRow(Filters(listing), "5=-1\t6=||\t7=63")) << listing;

    OriginateEvent(kRemoteName, remote_.rack);
    ASSERT_TRUE(PumpUntil([&] { return sink->fired.size() == 1; }));
    const Sink::Fired& f = sink->fired[0];
    EXPECT_EQ(f.dispid, DispidDualintEvents::DMIEvent);
    EXPECT_EQ(f.thread, std::this_thread::get_id());
    ASSERT_TRUE(f.object);
    BSTR path = nullptr;
    ASSERT_EQ(node->get_Path(&path), S_OK);
    EXPECT_EQ(TextOf(f.object, u"MachinePath"), model_test::Take(path));
    EXPECT_EQ(NumberOf(f.object, u"CompId"), static_cast<LONG>(remote_.rack));
    EXPECT_EQ(TextOf(f.object, u"EventTime").size(), 25u);
    EXPECT_EQ(TextOf(f.object, u"Language"), "en|US|iso8859-1");
    IDispatchPtr rows = ObjectOf(f.object, u"Rows");
    ASSERT_TRUE(rows);
    EXPECT_EQ(NumberOf(rows, u"Count"), 1);

    // Disable: both rows go; the listener stays; Enable again works with the same thread.
    ASSERT_TRUE(DisableEvents(control.get(), ArgOf(node.get())));
    const std::string after = Subscriptions(kRemoteName);
    EXPECT_FALSE(HasRow(after, "30000101000000.000000+000")) << after;
    EXPECT_FALSE(HasRow(Filters(after), "6=||")) << after;
    EXPECT_FALSE(OwnNode(node.get())->IsIndicationEnabled(DMI_INDICATION_EVENTS));
    EXPECT_TRUE(Own(control.get())->IsListenerStarted(0));
    ASSERT_TRUE(EnableEvents(control.get(), node.get()));
    OriginateEvent(kRemoteName, remote_.chassis);
    ASSERT_TRUE(PumpUntil([&] { return sink->fired.size() == 2; }));
    EXPECT_EQ(NumberOf(sink->fired[1].object, u"CompId"), static_cast<LONG>(remote_.chassis));
    sink->Release();
}

// A filter changed before Enable gives its own row, and Disable deletes that row.
TEST_F(ControlSite, AChangedFilterAddsItsRowAndDisableDeletesIt) {
    Ref<_DualDMIEngine> control(NewControl());
    Ref<IDualMgmtNode> node(Connected(RemotePath()));
    IDualEventFilter* filter = nullptr;
    ASSERT_EQ(node->get_EventFilter(&filter), S_OK);
    ASSERT_EQ(filter->put_ComponentID(42), S_OK);
    BSTR cls = rwd::com::bstr_from_utf8("DMTF|Rack|001");
    ASSERT_EQ(filter->put_ClassStringFilter(cls), S_OK);
    SysFreeString(cls);
    filter->Release();
    ASSERT_TRUE(EnableEvents(control.get(), node.get()));
    EXPECT_TRUE(HasRow(Filters(Subscriptions(kRemoteName)), "5=42\t6=DMTF|Rack|001")) << Subscriptions(kRemoteName);
    EXPECT_FALSE(HasRow(Filters(Subscriptions(kRemoteName)), "6=||"));
    ASSERT_TRUE(DisableEvents(control.get(), Arg(RemotePath())));
    EXPECT_FALSE(HasRow(Filters(Subscriptions(kRemoteName)), "5=42")) << Subscriptions(kRemoteName);
}

// Notifications of a component installed and removed on SERVER: the filled Components collection of
// an enabled node grows and shrinks with them, a node whose collection was never filled is left
// alone.
TEST_F(ControlSite, NotificationsKeepTheFilledCollectionsUpToDate) {
    Ref<_DualDMIEngine> control(NewControl());
    Ref<IDualMgmtNode> filled(Connected(RemotePath())), other(Connected(RemotePath()));
    Sink* sink = control_test::Advise(control.get());
    ASSERT_TRUE(EnableNotifications(control.get(), filled.get()));
    ASSERT_TRUE(EnableNotifications(control.get(), other.get()));
    EXPECT_TRUE(HasRow(Filters(Subscriptions(kRemoteName)), "5=1\t6=DMTF|Dummy Group|001"));
    Ref<IDualColComponents> comps;
    ASSERT_EQ(filled->get_Components(comps.out()), S_OK);
    LONG before = 0;
    ASSERT_EQ(comps->get_Count(&before), S_OK);

    const DWORD added = Install(kRemoteName, engine_test::kSampleChassisMif);
    ASSERT_NE(added, 0u);
    ASSERT_TRUE(PumpUntil([&] { return sink->fired.size() == 1; }));
    EXPECT_EQ(sink->fired[0].dispid, DispidDualintEvents::DMINotification);
    EXPECT_EQ(sink->fired[0].thread, std::this_thread::get_id());
    IDispatch* n = sink->fired[0].object;
    EXPECT_EQ(TextOf(n, u"Description"), "Component Added");
    EXPECT_EQ(TextOf(n, u"Language"), "Addition and Removal Language Notifications are not supported");
    IDispatchPtr component = ObjectOf(n, u"Notification");
    ASSERT_TRUE(component);
    EXPECT_EQ(NumberOf(component, u"id"), static_cast<LONG>(added));
    EXPECT_FALSE(TextOf(component, u"Name").empty());
    LONG count = 0;
    ASSERT_EQ(comps->get_Count(&count), S_OK);
    EXPECT_EQ(count, before + 1);
    EXPECT_EQ(OwnNode(other.get())->GetComponentsIfMade()->IsFilled(), FALSE) << "never filled, left alone";

    ASSERT_EQ(Dmictl(kRemoteName, {"remove", std::to_string(added)}).status, 0);
    ASSERT_TRUE(PumpUntil([&] { return sink->fired.size() == 2; }));
    EXPECT_EQ(TextOf(sink->fired[1].object, u"Description"), "Component Removed");
    IDispatchPtr removed = ObjectOf(sink->fired[1].object, u"Notification");
    ASSERT_TRUE(removed);
    EXPECT_EQ(NumberOf(removed, u"id"), static_cast<LONG>(added));
    ASSERT_EQ(comps->get_Count(&count), S_OK);
    EXPECT_EQ(count, before);

    ASSERT_TRUE(DisableNotifications(control.get(), ArgOf(filled.get())));
    ASSERT_TRUE(DisableNotifications(control.get(), ArgOf(other.get())));
    EXPECT_FALSE(HasRow(Filters(Subscriptions(kRemoteName)), "Dummy Group"));
    sink->Release();
}

// A group added to a component (here by another node's DMIGroups Add of a group MIF): "Group Added"
// with the new DMIGroup, and the enabled node's filled Groups of that component one longer.
TEST_F(ControlSite, AGroupAddedGrowsTheFilledGroupsOfItsComponent) {
    Ref<_DualDMIEngine> control(NewControl());
    Ref<IDualMgmtNode> enabled(Connected(RemotePath())), other(Connected(RemotePath()));
    Sink* sink = control_test::Advise(control.get());
    ASSERT_TRUE(EnableNotifications(control.get(), enabled.get()));
    auto groupsOf = [&](IDualMgmtNode* node) {
        Ref<IDualColComponents> comps;
        EXPECT_EQ(node->get_Components(comps.out()), S_OK);
        Ref<IDualComponent> component;
        EXPECT_EQ(comps->get_Item(Arg(static_cast<LONG>(remote_.rack)), component.out()), S_OK);
        IDualColGroups* groups = nullptr;
        EXPECT_EQ(component->get_Groups(&groups), S_OK);
        return groups;
    };
    Ref<IDualColGroups> watched(groupsOf(enabled.get()));
    LONG before = 0;
    ASSERT_EQ(watched->get_Count(&before), S_OK);
    ASSERT_GT(before, 0);
    Ref<IDualColGroups> adder(groupsOf(other.get()));
    const std::string mif =
        CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "dmi/automation/tests/fixtures/group_extra.mif").string();
    LONG n = 0;
    ASSERT_EQ(adder->Add(Arg(mif), &n), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return !sink->fired.empty(); }));
    EXPECT_EQ(TextOf(sink->fired[0].object, u"Description"), "Group Added");
    IDispatchPtr group = ObjectOf(sink->fired[0].object, u"Notification");
    ASSERT_TRUE(group);
    EXPECT_EQ(NumberOf(group, u"id"), 7);
    LONG after = 0;
    ASSERT_EQ(watched->get_Count(&after), S_OK);
    EXPECT_EQ(after, before + 1);

    // Added through the watched collection itself (its Add reloads it): listed once, not twice.
    const std::string again =
        CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "dmi/automation/tests/fixtures/group_extra.mif").string();
    // A removal made through this engine takes the group out of the tree itself; whether the
    // provider's indication still finds it there (and gives "Group Removed") is a race, so only the
    // second "Group Added" is waited for.
    ASSERT_EQ(adder->Remove(Arg(static_cast<LONG>(7)), &n), S_OK);
    ASSERT_EQ(watched->Add(Arg(again), &n), S_OK);
    auto countOf = [&](const char* description) {
        size_t n = 0;
        for (const auto& f : sink->fired) n += TextOf(f.object, u"Description") == description ? 1 : 0;
        return n;
    };
    // Whether the provider's indication of that add still gives a "Group Added" is a race as well (the
    // reload may have listed the group first). The provider's indications come in order: once a
    // component installed after the add is notified, the add's own indication has been handled.
    ASSERT_NE(Install(kRemoteName, engine_test::kSampleChassisMif), 0u);
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& f : sink->fired)
            if (TextOf(f.object, u"Description") == "Component Added") return true;
        return false;
    }));
    // The reload lists the group ("Group Added"); a removal indication that comes only after it
    // takes the group out again ("Group Removed"), and the add's indication then puts it back
    // ("Group Added"). So two or three adds in all, and whatever the order the last change of a
    // group is an add: the tree ends with the group.
    std::string lastGroupChange, changes;
    for (const auto& f : sink->fired) {
        const std::string d = TextOf(f.object, u"Description");
        if (d == "Group Added" || d == "Group Removed") lastGroupChange = d;
        changes += d + "; ";
    }
    EXPECT_LE(countOf("Group Added"), 3u) << changes;
    EXPECT_EQ(lastGroupChange, "Group Added") << changes;
    // The watched collection lists the group once. The reload's own count may lack it (when that
    // late removal came between the provider's listing and the fill): the add's notification then
    // brought it.
    std::vector<LONG> ids;
    {
        Ref<IUnknown> unk;
        ASSERT_EQ(watched->get__NewEnum(unk.out()), S_OK);
        Ref<IEnumVARIANT> walk;
        ASSERT_EQ(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(walk.out())), S_OK);
        VARIANT item;
        ULONG fetched = 0;
        while (walk->Next(1, &item, &fetched) == S_OK && fetched == 1) {
            ids.push_back(item.vt == VT_DISPATCH ? NumberOf(item.pdispVal, u"id") : -1);
            VariantClear(&item);
        }
    }
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 7), 1) << changes;
    ASSERT_EQ(watched->get_Count(&after), S_OK);
    EXPECT_EQ(after, before + 1) << "the group once";
    EXPECT_TRUE(n == before + 1 || n == before) << n;
    ASSERT_TRUE(DisableNotifications(control.get(), ArgOf(enabled.get())));
    sink->Release();
}

// While frozen nothing is fired; unfreezing fires the kept notifications, then the kept events, each
// in arrival order. Freezes nest, and a sink that freezes inside an event keeps the rest pending.
TEST_F(ControlSite, FrozenIndicationsWaitAndComeNotificationsFirstInOrder) {
    Ref<_DualDMIEngine> control(NewControl());
    CDualintCtrl* own = Own(control.get());
    Ref<IDualMgmtNode> node(Connected(RemotePath()));
    Sink* sink = control_test::Advise(control.get());
    ASSERT_TRUE(EnableEvents(control.get(), node.get()));
    ASSERT_TRUE(EnableNotifications(control.get(), node.get()));
    Ref<IDualColComponents> comps;
    ASSERT_EQ(node->get_Components(comps.out()), S_OK);
    LONG n = 0;
    ASSERT_EQ(comps->get_Count(&n), S_OK);
    IOleControl* ole = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&ole)), S_OK);

    ASSERT_EQ(ole->FreezeEvents(TRUE), S_OK);
    ASSERT_EQ(ole->FreezeEvents(TRUE), S_OK);
    const DWORD comps3[] = {remote_.chassis, remote_.rack, remote_.chassis};
    for (DWORD c : comps3) OriginateEvent(kRemoteName, c);
    const DWORD added = Install(kRemoteName, engine_test::kSampleChassisMif);
    ASSERT_EQ(Dmictl(kRemoteName, {"remove", std::to_string(added)}).status, 0);
    ASSERT_TRUE(PumpUntil([&] { return own->GetPendingAppended(0) == 3 && own->GetPendingAppended(1) == 2; }));
    ASSERT_EQ(ole->FreezeEvents(FALSE), S_OK);
    PumpUntil([&] { return !sink->fired.empty(); }, 300);
    EXPECT_TRUE(sink->fired.empty()) << "still frozen once";
    EXPECT_EQ(own->GetPendingCount(0), 3u);
    ASSERT_EQ(ole->FreezeEvents(FALSE), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return sink->fired.size() == 5; }));
    std::vector<DISPID> order;
    for (const auto& f : sink->fired) order.push_back(f.dispid);
    EXPECT_EQ(order, (std::vector<DISPID>{2, 2, 1, 1, 1}));
    EXPECT_EQ(TextOf(sink->fired[0].object, u"Description"), "Component Added");
    EXPECT_EQ(TextOf(sink->fired[1].object, u"Description"), "Component Removed");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(NumberOf(sink->fired[2 + i].object, u"CompId"), static_cast<LONG>(comps3[i]));

    // A sink that freezes inside its first event keeps the rest pending until unfrozen.
    sink->fired.clear();
    sink->hook = [&](DISPID, IDispatch*) {
        if (sink->fired.size() == 1) ole->FreezeEvents(TRUE);
    };
    ASSERT_EQ(ole->FreezeEvents(TRUE), S_OK);
    for (DWORD c : comps3) OriginateEvent(kRemoteName, c);
    ASSERT_TRUE(PumpUntil([&] { return own->GetPendingAppended(0) == 6; }));
    ASSERT_EQ(ole->FreezeEvents(FALSE), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return sink->fired.size() == 1; }));
    PumpUntil([&] { return sink->fired.size() > 1; }, 300);
    EXPECT_EQ(sink->fired.size(), 1u);
    EXPECT_EQ(own->GetPendingCount(0), 2u);
    sink->hook = nullptr;
    ASSERT_EQ(ole->FreezeEvents(FALSE), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return sink->fired.size() == 3; }));
    EXPECT_EQ(NumberOf(sink->fired[2].object, u"CompId"), static_cast<LONG>(comps3[2]));
    ole->Release();
    sink->Release();
}

// A burst kept while frozen raises the pending list's mark to the burst and the engine queue's to
// at least one (how many the listener found waiting at once is its own pace); delivering them and a
// smaller burst after leave both marks where they were.
TEST_F(ControlSite, HighWaterMarksFollowABurst) {
    Ref<_DualDMIEngine> control(NewControl());
    CDualintCtrl* own = Own(control.get());
    Ref<IDualMgmtNode> node(Connected(RemotePath()));
    Sink* sink = control_test::Advise(control.get());
    EXPECT_EQ(own->GetQueueHighWater(0), 0u);
    EXPECT_EQ(own->GetPendingHighWater(0), 0u);
    ASSERT_TRUE(EnableEvents(control.get(), node.get()));
    IOleControl* ole = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&ole)), S_OK);

    constexpr size_t kBurst = 40;
    ASSERT_EQ(ole->FreezeEvents(TRUE), S_OK);
    for (size_t i = 0; i < kBurst; ++i) OriginateEvent(kRemoteName, remote_.chassis);
    ASSERT_TRUE(PumpUntil([&] { return own->GetPendingAppended(0) == kBurst; })) << own->GetPendingAppended(0);
    EXPECT_EQ(own->GetPendingHighWater(0), kBurst);
    const size_t queued = own->GetQueueHighWater(0);
    EXPECT_GE(queued, 1u);
    EXPECT_LE(queued, kBurst);
    ASSERT_EQ(ole->FreezeEvents(FALSE), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return sink->fired.size() == kBurst; }));
    EXPECT_EQ(own->GetPendingCount(0), 0u);

    for (int i = 0; i < 3; ++i) OriginateEvent(kRemoteName, remote_.chassis);
    ASSERT_TRUE(PumpUntil([&] { return sink->fired.size() == kBurst + 3; }));
    EXPECT_EQ(own->GetPendingHighWater(0), kBurst);
    EXPECT_GE(own->GetQueueHighWater(0), queued);
    EXPECT_LE(own->GetQueueHighWater(0), kBurst);
    EXPECT_EQ(own->GetQueueHighWater(1), 0u) << "notifications were never enabled";
    ole->Release();
    sink->Release();
}

// Two nodes on one machine: disabling one keeps the shared filter row and the other's events;
// disabling both deletes the row.
TEST_F(ControlSite, TwoNodesOnOneMachineShareTheFilterRow) {
    Ref<_DualDMIEngine> control(NewControl());
    Ref<IDualMgmtNode> a(Connected(RemotePath())), b(Connected(RemotePath()));
    Sink* sink = control_test::Advise(control.get());
    ASSERT_TRUE(EnableEvents(control.get(), a.get()));
    ASSERT_TRUE(EnableEvents(control.get(), b.get()));
    Ref<IDualColMgmtNodes> nodes;
    ASSERT_EQ(control->get_EventMgmtNodes(nodes.out()), S_OK);
    LONG count = 0;
    ASSERT_EQ(nodes->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(DisableEvents(control.get(), ArgOf(a.get())));
    EXPECT_TRUE(HasRow(Filters(Subscriptions(kRemoteName)), "6=||"));
    OriginateEvent(kRemoteName, remote_.rack);
    ASSERT_TRUE(PumpUntil([&] { return sink->fired.size() == 1; }));
    ASSERT_TRUE(DisableEvents(control.get(), ArgOf(b.get())));
    EXPECT_FALSE(HasRow(Filters(Subscriptions(kRemoteName)), "6=||"));
    ASSERT_EQ(nodes->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    sink->Release();
}

// The bad arguments: each answers FALSE (no error information), and leaves nothing listed, counted
// or on the provider.
TEST_F(ControlSite, BadArgumentsAnswerFalseAndLeaveNothing) {
    Ref<_DualDMIEngine> control(NewControl());
    Ref<IDualMgmtNode> node(Connected(RemotePath()));
    Ref<IDualColMgmtNodes> nodes;
    ASSERT_EQ(control->get_EventMgmtNodes(nodes.out()), S_OK);
    auto listed = [&] {
        LONG n = -1;
        EXPECT_EQ(nodes->get_Count(&n), S_OK);
        return n;
    };
    auto nothingLeft = [&](const char* what) {
        EXPECT_EQ(listed(), 0) << what;
        EXPECT_EQ(OwnNode(node.get())->GetSubscriptionCount(DMI_INDICATION_EVENTS), 0) << what;
        EXPECT_FALSE(OwnNode(node.get())->IsIndicationEnabled(DMI_INDICATION_EVENTS)) << what;
        EXPECT_FALSE(HasRow(Subscriptions(kRemoteName), "30000101000000.000000+000")) << what;
    };

    // Not a management node.
    Ref<IDualEventFilter> notNode(MakeAs<EventFilter, IDualEventFilter>(IID_IDualEventFilter));
    VARIANT_BOOL r = 7;
    EXPECT_EQ(control->EnableEvents(reinterpret_cast<IDualMgmtNode*>(notNode.get()), &r), S_OK);
    EXPECT_EQ(r, VARIANT_FALSE);
    EXPECT_EQ(control->EnableEvents(nullptr, &r), S_OK);
    EXPECT_EQ(r, VARIANT_FALSE);
    // A detached node.
    Ref<IDualMgmtNode> detached(MakeAs<MgmtNode, IDualMgmtNode>(IID_IDualMgmtNode));
    EXPECT_FALSE(EnableEvents(control.get(), detached.get()));
    // A date the provider refuses.
    {
        IDualEventFilter* filter = nullptr;
        ASSERT_EQ(node->get_EventFilter(&filter), S_OK);
        BSTR bad = rwd::com::bstr_from_utf8("not a date");
        ASSERT_EQ(filter->put_ExpirationDate(bad), S_OK);
        SysFreeString(bad);
        EXPECT_FALSE(EnableEvents(control.get(), node.get()));
        nothingLeft("refused date");
        bad = rwd::com::bstr_from_utf8("30000101000000.000000+000");
        filter->put_ExpirationDate(bad);
        SysFreeString(bad);
        filter->Release();
    }
    // The filter row refused by the provider.
    InjectStatus(kRemoteName, Call::AddRow, 1);
    EXPECT_FALSE(EnableEvents(control.get(), node.get()));
    nothingLeft("refused row");

    // Enabled twice: one entry, one subscription.
    ASSERT_TRUE(EnableEvents(control.get(), node.get()));
    ASSERT_TRUE(EnableEvents(control.get(), node.get()));
    EXPECT_EQ(listed(), 1);
    EXPECT_EQ(OwnNode(node.get())->GetSubscriptionCount(DMI_INDICATION_EVENTS), 1);

    // Disable with what finds nothing: no error information.
    struct Case {
        const char* what;
        Arg arg;
    };
    std::vector<Case> cases;
    cases.push_back({"unknown path", Arg("dce|tcp/ip|10.255.255.1")});
    cases.push_back({"integer", Arg(LONG{1})});
    cases.push_back({"empty", Arg()});
    cases.push_back({"not a node", Arg(static_cast<IDispatch*>(notNode.get()))});
    for (Case& c : cases) {
        SetErrorInfo(0, nullptr);
        EXPECT_FALSE(DisableEvents(control.get(), c.arg)) << c.what;
        IErrorInfo* info = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE) << c.what;
        if (info) info->Release();
    }
    // A node of the other kind.
    EXPECT_FALSE(DisableNotifications(control.get(), ArgOf(node.get())));
    EXPECT_EQ(listed(), 1);
    ASSERT_TRUE(DisableEvents(control.get(), ArgOf(node.get())));
    nothingLeft("disabled");

    // A node disconnected while enabled is still found and leaves the list with nothing sent.
    ASSERT_TRUE(EnableEvents(control.get(), node.get()));
    VARIANT_BOOL done = 7;
    ASSERT_EQ(node->Disconnect(&done), S_OK);
    EXPECT_TRUE(DisableEvents(control.get(), ArgOf(node.get())));
    EXPECT_EQ(listed(), 0);
}

// Destroying the control while its listener is blocked in Pop ends and joins the thread; with
// indications still pending they are released too; a sink that releases the control's last
// reference inside its event leaves the delivery sound.
TEST_F(ControlSite, DestructionJoinsTheListenerAndReleasesWhatIsPending) {
    Ref<IDualMgmtNode> node(Connected(RemotePath()));
    // The engine's callback still holds the event it broadcast (and its rows) until it returns, which
    // may be after the control fired it: the live objects are counted once every callback returned.
    static std::atomic<int> handled{0};
    static DmiIndicationCallbackTable counting = DmiIndicationCallbacks;
    counting.deliverEvent = [](DmiHandle h, DmiNodeAddress* s, DmiString* l, DmiId c, DmiTimestamp* t,
                               DmiMultiRowData* r) -> DmiErrorStatus {
        const DmiErrorStatus status = DmiIndicationCallbacks.deliverEvent(h, s, l, c, t, r);
        ++handled;
        return status;
    };
    {
        // A first round loads what the engine keeps (the provider's subscription groups).
        Ref<_DualDMIEngine> control(NewControl());
        Sink* sink = control_test::Advise(control.get());
        ASSERT_TRUE(EnableEvents(control.get(), node.get()));
        // In force in front of the engine's own table, installed by that first subscription.
        ASSERT_EQ(DmiClientApi()->m_api.DmiSetIndicationCallbacks(&counting, nullptr), 0u);
        OriginateEvent(kRemoteName, remote_.rack);
        ASSERT_TRUE(PumpUntil([&] { return sink->fired.size() == 1; }));
        ASSERT_TRUE(DisableEvents(control.get(), ArgOf(node.get())));
        sink->Release();
    }
    ASSERT_TRUE(PumpUntil([&] { return handled == 1; }));
    const LONG before = CDmiObject::LiveObjects();
    {
        Ref<_DualDMIEngine> control(NewControl());
        ASSERT_TRUE(EnableEvents(control.get(), node.get()));
        ASSERT_TRUE(EnableNotifications(control.get(), node.get()));
    }  // both listeners blocked in Pop: the release returns once they ended
    {
        Ref<_DualDMIEngine> control(NewControl());
        CDualintCtrl* own = Own(control.get());
        ASSERT_TRUE(EnableEvents(control.get(), node.get()));
        IOleControl* ole = nullptr;
        ASSERT_EQ(control->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&ole)), S_OK);
        ole->FreezeEvents(TRUE);
        OriginateEvent(kRemoteName, remote_.rack);
        OriginateEvent(kRemoteName, remote_.chassis);
        ASSERT_TRUE(PumpUntil([&] { return own->GetPendingAppended(0) == 2; }));
        ole->Release();
    }
    {
        _DualDMIEngine* control = NewControl();
        Sink* sink = control_test::Advise(control);
        sink->hook = [&](DISPID, IDispatch*) {
            if (control) std::exchange(control, nullptr)->Release();
        };
        ASSERT_TRUE(EnableEvents(control, node.get()));
        OriginateEvent(kRemoteName, remote_.rack);
        ASSERT_TRUE(PumpUntil([&] { return control == nullptr; }));
        EXPECT_EQ(sink->fired.size(), 1u);
        sink->Release();
    }
    ASSERT_TRUE(PumpUntil([&] { return handled == 4; }));
    EXPECT_EQ(CDmiObject::LiveObjects(), before) << "the queues, their threads' indications and the events";
    DmiClientApi()->m_api.DmiSetIndicationCallbacks(&DmiIndicationCallbacks, nullptr);
}

// Version on both paths; the node lists are DMIMgmtNodes collections listing the enabled nodes by
// path; ISupportErrorInfo for the dual interface only.
TEST_F(ControlSite, VersionListsAndErrorInfo) {
    Ref<_DualDMIEngine> control(NewControl());
    BSTR v = nullptr;
    ASSERT_EQ(control->get_Version(&v), S_OK);
    EXPECT_EQ(model_test::Take(v), "1.1");
    ASSERT_EQ(control->get__Version(&v), S_OK);
    EXPECT_EQ(model_test::Take(v), "1.1");
    EXPECT_EQ(TextOf(control.get(), u"Version"), "1.1");
    Ref<IDualMgmtNode> node(Connected("local"));
    ASSERT_TRUE(EnableNotifications(control.get(), node.get()));
    IDispatchPtr list = ObjectOf(control.get(), u"NotificationMgmtNodes");
    ASSERT_TRUE(list);
    EXPECT_EQ(NumberOf(list, u"Count"), 1);
    EXPECT_NE(CDmiCollection::OwnObject<ColMgmtNodes>(list.GetInterfacePtr()), nullptr);
    EXPECT_TRUE(CDmiCollection::OwnObject<ColMgmtNodes>(list.GetInterfacePtr())->NodeByPath("local"));
    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID__DualDMIEngine), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(DIID__DDualint), S_FALSE);
    sei->Release();
    ASSERT_TRUE(DisableNotifications(control.get(), Arg("local")));
}

}  // namespace

namespace {

// In user mode (no site: the ambient default) the control fills its rectangle with its back colour,
// translated; its natural size is the toolbox bitmap's.
TEST(ControlDrawing, UserModeFillsTheRectangleWithTheBackColour) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        Ref<_DualDMIEngine> control(MakeAs<CDualintCtrl, _DualDMIEngine>(IID__DualDMIEngine));
        CDualintCtrl* own = CDmiCollection::OwnObject<CDualintCtrl>(control.get());
        own->SetBackColor(RGB(10, 200, 30));
        int cx = 0, cy = 0;
        own->GetControlSize(&cx, &cy);
        EXPECT_EQ(cx, 16);
        EXPECT_EQ(cy, 15);
        IViewObject2* view = nullptr;
        ASSERT_EQ(control->QueryInterface(IID_IViewObject2, reinterpret_cast<void**>(&view)), S_OK);
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, 40, 30);
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECTL bounds{0, 0, 40, 30};
        EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(10, 200, 30));
        EXPECT_EQ(GetPixel(dc, 39, 29), RGB(10, 200, 30));
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        view->Release();
    }
    CoUninitialize();
}

}  // namespace
