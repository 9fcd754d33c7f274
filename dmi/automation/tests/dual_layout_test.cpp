// The object model's dual interfaces as vtables: the member a slot reaches (through a tiny
// implementation that records each call), the interface ids against their text, and dispatch ids.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/dual_control.h"
#include "automation/dual_events.h"
#include "automation/dual_row.h"

namespace {

// Carries the name of the last probe member reached back to CallSlot, which has no other way to
// tell which override ran. All the probes share this one string, so it must be cleared before a
// call and read before the next one.
std::string g_hit;

// Every member records its name and answers S_OK; its arguments are never touched.
#define HIT(name, ...) \
    STDMETHOD(name)(__VA_ARGS__) override { g_hit = #name; return S_OK; }
// Fills the seven slots that IUnknown (0 to 2) and IDispatch (3 to 6) occupy, which is why every
// slot tested below starts at 7. These stubs neither record a name nor return S_OK, so a slot
// number that is too low shows up as a failure. The reference counts are constant because the
// probes live on the test's stack and must never delete themselves.
#define IDISPATCH_PROBE                                                                          \
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }                    \
    ULONG AddRef() override { return 1; }                                                        \
    ULONG Release() override { return 1; }                                                       \
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }                               \
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }                  \
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; } \
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

// The slot order comes from the interface's declaration, not from the order of the overrides here,
// so rearranging this list changes no result. The override keyword makes a name or signature that
// differs from the interface a compile error, and a pure member left out would keep the probe from
// being instantiated.
struct MgmtNodeProbe final : IDualMgmtNode {
    IDISPATCH_PROBE
    HIT(get_RPC, BSTR*) HIT(put_RPC, BSTR) HIT(get_Transport, BSTR*) HIT(put_Transport, BSTR)
    HIT(get_NetWorkAddress, BSTR*) HIT(put_NetWorkAddress, BSTR) HIT(get_Path, BSTR*) HIT(get__Path, BSTR*)
    HIT(get_Components, IDualColComponents**) HIT(putref_Components, IDualColComponents*)
    HIT(get_EventFilter, IDualEventFilter**) HIT(putref_EventFilter, IDualEventFilter*)
    HIT(get_Description, BSTR*) HIT(get_Version, BSTR*) HIT(get_IsConnected, VARIANT_BOOL*)
    HIT(get_Language, BSTR*) HIT(put_Language, BSTR) HIT(Disconnect, VARIANT_BOOL*)
    HIT(Read, VARIANT, VARIANT, VARIANT_BOOL*) HIT(Write, VARIANT, VARIANT, VARIANT_BOOL*)
    HIT(Connect, BSTR*, VARIANT_BOOL*) HIT(GetComponentByClassString, BSTR*, IDualColComponents**)
};

// Two nearly identical id properties sit side by side: put__id is expected in slot 7 and get_id in
// slot 10, so confusing the underscored pair with the plain one shifts the result by two.
struct ComponentProbe final : IDualComponent {
    IDISPATCH_PROBE
    HIT(put__id, LONG) HIT(get__id, LONG*) HIT(put_id, LONG) HIT(get_id, LONG*) HIT(put_Name, BSTR)
    HIT(get_Name, BSTR*) HIT(put_Pragma, BSTR) HIT(get_Pragma, BSTR*) HIT(put_Description, BSTR)
    HIT(get_Description, BSTR*) HIT(get_Path, BSTR*) HIT(get_Groups, IDualColGroups**)
    HIT(putref_Groups, IDualColGroups*) HIT(get_ExactMatch, VARIANT_BOOL*) HIT(put_ExactMatch, VARIANT_BOOL)
    HIT(get_Languages, IDualColLanguages**) HIT(Read, VARIANT, VARIANT, VARIANT_BOOL*)
    HIT(Write, VARIANT, VARIANT, VARIANT_BOOL*)
};

// The setter comes before the getter for most properties, but Path is the other way round:
// get_Path is expected in 15 and put_Path in 16, while put_ClassString in 21 precedes its getter.
struct GroupProbe final : IDualGroup {
    IDISPATCH_PROBE
    HIT(put_id, LONG) HIT(get_id, LONG*) HIT(put_Name, BSTR) HIT(get_Name, BSTR*) HIT(put_Pragma, BSTR)
    HIT(get_Pragma, BSTR*) HIT(put_Description, BSTR) HIT(get_Description, BSTR*) HIT(get_Path, BSTR*)
    HIT(put_Path, BSTR) HIT(get_Rows, IDualColRows**) HIT(putref_Rows, IDualColRows*)
    HIT(get_Attributes, IDualColAttributes**) HIT(putref_Attributes, IDualColAttributes*)
    HIT(put_ClassString, BSTR) HIT(get_ClassString, BSTR*) HIT(put_IsTable, VARIANT_BOOL)
    HIT(get_IsTable, VARIANT_BOOL*) HIT(get_Keys, IDualColAttributes**) HIT(putref_Keys, IDualColAttributes*)
    HIT(Read, VARIANT, VARIANT, VARIANT_BOOL*) HIT(Write, VARIANT, VARIANT, VARIANT_BOOL*)
};

struct ColRowsProbe final : IDualColRows {
    IDISPATCH_PROBE
    HIT(Add, IDualRow*, LONG*) HIT(Remove, VARIANT, LONG*) HIT(RemoveAll) HIT(GetFirstRow, VARIANT, IDualRow**)
    HIT(GetNextRow, IDualRow**) HIT(get_Count, LONG*) HIT(get_Item, VARIANT, IDualRow**)
    HIT(get__Item, VARIANT, IDualRow**) HIT(get__NewEnum, IUnknown**)
};

// This collection is laid out differently from the rows: slot 7 is get_Count here and Add there,
// so the two cannot share one slot table. Its items are also keyed by BSTR instead of VARIANT.
struct ColMgmtNodesProbe final : IDualColMgmtNodes {
    IDISPATCH_PROBE
    HIT(get_Count, LONG*) HIT(get__NewEnum, IUnknown**) HIT(Add, IDualMgmtNode*, LONG*) HIT(Remove, BSTR, LONG*)
    HIT(RemoveAll) HIT(get__Item, BSTR, IDualMgmtNode**) HIT(putref__Item, BSTR, IDualMgmtNode*)
    HIT(get_Item, BSTR, IDualMgmtNode**) HIT(putref_Item, BSTR, IDualMgmtNode*)
};

struct EngineProbe final : _DualDMIEngine {
    IDISPATCH_PROBE
    HIT(get_Version, BSTR*) HIT(get_EventMgmtNodes, IDualColMgmtNodes**)
    HIT(get_NotificationMgmtNodes, IDualColMgmtNodes**) HIT(get__Version, BSTR*)
    HIT(EnableEvents, IDualMgmtNode*, VARIANT_BOOL*) HIT(DisableEvents, VARIANT, VARIANT_BOOL*)
    HIT(EnableNotifications, IDualMgmtNode*, VARIANT_BOOL*) HIT(DisableNotifications, VARIANT, VARIANT_BOOL*)
};

// Calls the vtable entry at slot as a client compiled against the interface would reach it.
std::string CallSlot(IDispatch* object, int slot) {
    using Fn = HRESULT (*)(IDispatch*, void*, void*, void*, void*, void*);
    // A COM object begins with the pointer to its vtable, so reading the object's first word as a
    // void** gives the slot array, indexed from QueryInterface at 0.
    void** vtbl = *reinterpret_cast<void***>(object);
    // Without this, a slot that lands on a stub would return the name left by the previous call;
    // now it returns an empty string, which matches no expected member.
    g_hit.clear();
    // Being an EXPECT, this lets the function go on to return its string; the ASSERT forms need a
    // void function.
    EXPECT_EQ(reinterpret_cast<Fn>(vtbl[slot])(object, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
    return g_hit;
}

struct SlotCase {
    int slot;
    const char* member;
};

// Spot checks rather than a full listing: the picked slots include the first and last members of
// most interfaces, so a member inserted, dropped or moved in between shifts a later entry. For
// example, an extra method ahead of Disconnect would push it from 24 to 25, and slot 24 would
// report another name.
TEST(DualLayout, SlotsReachTheirMembers) {
    MgmtNodeProbe node;
    ComponentProbe component;
    GroupProbe group;
    ColRowsProbe rows;
    ColMgmtNodesProbe nodes;
    EngineProbe engine;
    const struct {
        IDispatch* object;
        std::vector<SlotCase> slots;
    } cases[] = {
        {&node, {{7, "get_RPC"}, {8, "put_RPC"}, {13, "get_Path"}, {14, "get__Path"}, {16, "putref_Components"},
                 {22, "get_Language"}, {24, "Disconnect"}, {27, "Connect"}, {28, "GetComponentByClassString"}}},
        {&component, {{7, "put__id"}, {10, "get_id"}, {17, "get_Path"}, {20, "get_ExactMatch"}, {21, "put_ExactMatch"},
                      {22, "get_Languages"}, {24, "Write"}}},
        {&group, {{7, "put_id"}, {15, "get_Path"}, {16, "put_Path"}, {21, "put_ClassString"}, {24, "get_IsTable"},
                  {26, "putref_Keys"}, {28, "Write"}}},
        {&rows, {{7, "Add"}, {10, "GetFirstRow"}, {12, "get_Count"}, {14, "get__Item"}, {15, "get__NewEnum"}}},
        {&nodes, {{7, "get_Count"}, {10, "Remove"}, {12, "get__Item"}, {15, "putref_Item"}}},
        {&engine, {{7, "get_Version"}, {10, "get__Version"}, {11, "EnableEvents"}, {14, "DisableNotifications"}}},
    };
    for (const auto& c : cases)
        for (const auto& s : c.slots) EXPECT_EQ(CallSlot(c.object, s.slot), s.member) << "slot " << s.slot;
}

// Several ids differ only in the last digit of their first group, such as IDualGroup ending in
// FDE0 and IDualComponent in FDE2, so swapped definitions are easy to miss by eye but fail here.
TEST(DualLayout, InterfaceIdsMatchTheirText) {
    const struct {
        // Bound by reference, so the comparison reads the id constant itself.
        const IID& iid;
        const char* text;
    } cases[] = {
        {IID_IDualMgmtNode, "{DDAE04C0-E3C7-11CF-8844-00AA006B21BF}"},
        {DIID_IMgmtNode, "{165125A0-DFC2-11CF-8844-00AA006B21BF}"},
        {IID_IDualComponent, "{B9C1FDE2-E152-11CF-8844-00AA006B21BF}"},
        {DIID_IComponent, "{445360E0-DF26-11CF-8844-00AA006B21BF}"},
        {IID_IDualGroup, "{B9C1FDE0-E152-11CF-8844-00AA006B21BF}"},
        {DIID_IGroup, "{DA6FAB60-DF21-11CF-8844-00AA006B21BF}"},
        {IID_IDualRow, "{87DFD221-E3D7-11CF-8844-00AA006B21BF}"},
        {DIID_IRow, "{3AB30761-E3B9-11CF-8844-00AA006B21BF}"},
        {IID_IDualColRows, "{87DFD220-E3D7-11CF-8844-00AA006B21BF}"},
        {DIID_IColRows, "{7BF7A480-E3D5-11CF-8844-00AA006B21BF}"},
        {IID_IDualColComponents, "{B9C1FDE3-E152-11CF-8844-00AA006B21BF}"},
        {DIID_IColComponents, "{445360E2-DF26-11CF-8844-00AA006B21BF}"},
        {IID_IDualColGroups, "{B9C1FDE1-E152-11CF-8844-00AA006B21BF}"},
        {DIID_IColGroups, "{DA6FAB62-DF21-11CF-8844-00AA006B21BF}"},
        {IID_IDualColLanguages, "{13AE3E40-7B54-11D0-8845-00AA006B21BF}"},
        {DIID_IColLanguages, "{A24E5B80-7AC3-11D0-8845-00AA006B21BF}"},
        {IID_IDualColMgmtNodes, "{2C7E6961-3714-11D0-8844-00AA006B21BF}"},
        {DIID_IColMgmtNodes, "{F1DC8AE0-36FE-11D0-8844-00AA006B21BF}"},
        {IID_IDualEventFilter, "{48EC0E24-AEC2-11D0-B865-00A0C92479E2}"},
        {DIID_IEventFilter, "{6313BC6E-AEBF-11D0-B865-00A0C92479E2}"},
        {DIID_IEvent, "{20A41620-33EB-11D0-8844-00AA006B21BF}"},
        {DIID_INotification, "{5847E2F7-A2E4-11D0-B84F-00A0C92479E2}"},
        {IID__DualDMIEngine, "{45D155A0-3CAD-11D0-8844-00AA006B21BF}"},
        {DIID__DDualint, "{F45FB441-C9DA-11CF-8844-00AA006B21BF}"},
        {DIID__DDualintEvents, "{F45FB442-C9DA-11CF-8844-00AA006B21BF}"},
    };
    for (const auto& c : cases) {
        GUID parsed{};
        // Unparsable text ends the test at once, since comparing a GUID that was not filled in
        // would mean nothing; a mere mismatch below lets the remaining ids be checked.
        ASSERT_TRUE(rwd::com::parse_guid(c.text, &parsed)) << c.text;
        EXPECT_TRUE(IsEqualGUID(parsed, c.iid)) << c.text;
    }
}

// Dispatch ids are what late-bound callers pass to Invoke, and they are independent of vtable
// position: Connect has id 13 but sits in slot 27.
TEST(DualLayout, DispatchIdsOfTheCollectionsDifferAsPublished) {
    // Add and Remove trade places between the collections; the defaults are 0 and the enumerators -4.
    EXPECT_EQ(DispidColComponents::Add, 4);
    // The same number names different members by collection: 4 is Add for components, RemoveAll
    // for languages and Remove for management nodes, so ids must be taken from the matching set.
    EXPECT_EQ(DispidColGroups::Remove, 2);
    EXPECT_EQ(DispidColLanguages::RemoveAll, 4);
    EXPECT_EQ(DispidColMgmtNodes::Remove, 4);
    EXPECT_EQ(DispidColRows::Item, 7);
    EXPECT_EQ(DispidMgmtNode::Connect, 13);
    EXPECT_EQ(DispidDualint::EnableNotifications, 7);
    // DISPID_VALUE marks the default member, the one a script reads when it uses the object
    // without naming a property.
    EXPECT_EQ(DispidNotification::_Description, DISPID_VALUE);
    // Automation clients ask for this reserved id to start a For Each loop.
    EXPECT_EQ(DispidColRows::_NewEnum, DISPID_NEWENUM);
}

}  // namespace
