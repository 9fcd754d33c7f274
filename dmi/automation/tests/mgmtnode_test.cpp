// DMIMgmtNode on the two-machine site: Connect by path, the property puts of a connected node, the
// provider stopping, Language, the class query, re-Connect and Disconnect undoing exactly what this
// node did on its machine, and the record MGT1 against its fixture.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/col_components.h"
#include "automation/dual_events.h"
#include "automation/mgmtnode.h"
#include "automation/persist.h"
#include "engine/dmi_access.h"
#include "com/errorinfo.h"
#include "dmi/status.h"
#include "model_site.h"

namespace {

using model_test::Arg;
using model_test::MakeAs;
using model_test::Ref;
using model_test::Take;
using Bytes = std::vector<unsigned char>;

const char* kNever = "30000101000000.000000+000";

Bytes FromHex(const std::string& hex) {
    Bytes b;
    std::istringstream in(hex);
    std::string tok;
    while (in >> tok) b.push_back(static_cast<unsigned char>(std::stoul(tok, nullptr, 16)));
    return b;
}

Bytes Fixture(const char* name) {
    std::ifstream in(std::filesystem::path(RWD_SOURCE_DIR) / "dmi/automation/tests/fixtures" / name);
    std::string text, line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') text += line + " ";
    return FromHex(text);
}

Bytes FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MgmtNodeSite : public model_test::EngineSite {
protected:
    static IDualMgmtNode* NewNode() { return MakeAs<MgmtNode, IDualMgmtNode>(IID_IDualMgmtNode); }
    static MgmtNode* Own(IDualMgmtNode* d) { return CDmiCollection::OwnObject<MgmtNode>(d); }

    static VARIANT_BOOL Connect(IDualMgmtNode* node, const std::string& path) {
        BSTR b = rwd::com::bstr_from_utf8(path);
        VARIANT_BOOL r = 7;
        EXPECT_EQ(node->Connect(&b, &r), S_OK);
        SysFreeString(b);
        return r;
    }
    static HRESULT PutText(IDualMgmtNode* node, HRESULT (STDMETHODCALLTYPE IDualMgmtNode::*put)(BSTR),
                           const char* text) {
        BSTR b = rwd::com::bstr_from_utf8(text);
        HRESULT hr = (node->*put)(b);
        SysFreeString(b);
        return hr;
    }
    static std::string GetText(IDualMgmtNode* node, HRESULT (STDMETHODCALLTYPE IDualMgmtNode::*get)(BSTR*)) {
        BSTR b = nullptr;
        EXPECT_EQ((node->*get)(&b), S_OK);
        return Take(b);
    }
    static LONG CountOf(IDualColComponents* c) {
        LONG n = -1;
        EXPECT_EQ(c->get_Count(&n), S_OK);
        return n;
    }
    std::string File(const char* name) const { return (site_.dir() / name).string(); }
};

// Connect by path: what it answers, what it keeps and what it copies from the machine.
TEST_F(MgmtNodeSite, ConnectTable) {
    struct Case {
        std::string path;
        VARIANT_BOOL result;
        bool copies;  // RPC, Transport and NetWorkAddress come from the machine
        std::string rpc = {}, transport = {}, address = {};
    } cases[] = {
        {"", VARIANT_FALSE, false},
        {"|", VARIANT_FALSE, false},
        {"dce|tcp/ip", VARIANT_FALSE, false},  // a transport: no machine
        {RemotePath() + "|1", VARIANT_FALSE, false},  // a component
        {"local", VARIANT_TRUE, false},
        {RemotePath(), VARIANT_TRUE, true, "dce", "ncacn_ip_tcp", RemoteAddress()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Ref<IDualMgmtNode> node(NewNode());
        ASSERT_EQ(PutText(node.get(), &IDualMgmtNode::put_RPC, "r0"), S_OK);
        ASSERT_EQ(PutText(node.get(), &IDualMgmtNode::put_Transport, "t0"), S_OK);
        ASSERT_EQ(PutText(node.get(), &IDualMgmtNode::put_NetWorkAddress, "a0"), S_OK);

        EXPECT_EQ(Connect(node.get(), c.path), c.result);
        EXPECT_EQ(GetText(node.get(), &IDualMgmtNode::get_Path), c.path);
        EXPECT_EQ(GetText(node.get(), &IDualMgmtNode::get__Path), c.path);
        EXPECT_EQ(GetText(node.get(), &IDualMgmtNode::get_RPC), c.copies ? c.rpc : "r0");
        EXPECT_EQ(GetText(node.get(), &IDualMgmtNode::get_Transport), c.copies ? c.transport : "t0");
        EXPECT_EQ(GetText(node.get(), &IDualMgmtNode::get_NetWorkAddress), c.copies ? c.address : "a0");
        EXPECT_EQ(Own(node.get())->IsAttached(), c.result == VARIANT_TRUE);
        VARIANT_BOOL alive = 7;
        EXPECT_EQ(node->get_IsConnected(&alive), S_OK);
        EXPECT_EQ(alive, c.result);
        if (c.result == VARIANT_TRUE) {
            EXPECT_EQ(GetText(node.get(), &IDualMgmtNode::get_Version), "DMI 2.0");
            EXPECT_FALSE(GetText(node.get(), &IDualMgmtNode::get_Description).empty());
            EXPECT_EQ(GetText(node.get(), &IDualMgmtNode::get_Language), "en|US|iso8859-1");
            // Connected: the puts are refused, the collection too.
            EXPECT_EQ(PutText(node.get(), &IDualMgmtNode::put_RPC, "x"), E_ACCESSDENIED);
            EXPECT_EQ(PutText(node.get(), &IDualMgmtNode::put_Transport, "x"), E_ACCESSDENIED);
            EXPECT_EQ(PutText(node.get(), &IDualMgmtNode::put_NetWorkAddress, "x"), E_ACCESSDENIED);
            Ref<IDualColComponents> other(MakeAs<ColComponents, IDualColComponents>(IID_IDualColComponents));
            EXPECT_EQ(node->putref_Components(other.get()), E_ACCESSDENIED);
        } else {
            EXPECT_EQ(PutText(node.get(), &IDualMgmtNode::put_RPC, "r1"), S_OK) << "a failed Connect leaves it writable";
        }
        // The components collection: bound to the machine after a Connect, else a new empty one.
        Ref<IDualColComponents> components;
        ASSERT_EQ(node->get_Components(components.out()), S_OK);
        auto* own = CDmiCollection::OwnObject<ColComponents>(components.get());
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->GetOwnerNode() != nullptr, c.result == VARIANT_TRUE);
        EXPECT_EQ(static_cast<CDmiNode*>(Own(node.get())->GetMachine()), own->GetOwnerNode());
    }
}

// A second Connect drops the old collection (which stays usable for a client holding it) and undoes
// this node's subscription on the old machine; a failed re-Connect leaves the node detached and
// writable; Disconnect of a detached node clears the connected flag.
TEST_F(MgmtNodeSite, ReconnectDropsTheOldCollectionAndSubscription) {
    Ref<IDualMgmtNode> node(NewNode());
    ASSERT_EQ(Connect(node.get(), "local"), VARIANT_TRUE);
    CDmiMachineNode* local = Own(node.get())->GetMachine();
    local->AddRef();
    ASSERT_TRUE(Own(node.get())->SubscribeMachine(DMI_INDICATION_EVENTS, kNever, kNever, 1));
    ASSERT_EQ(local->GetSubscriptionCount(), 1);
    Ref<IDualColComponents> first;
    ASSERT_EQ(node->get_Components(first.out()), S_OK);

    ASSERT_EQ(Connect(node.get(), RemotePath()), VARIANT_TRUE);
    EXPECT_EQ(local->GetSubscriptionCount(), 0) << "the old machine keeps no subscription of this node";
    EXPECT_EQ(Own(node.get())->GetSubscriptionCount(DMI_INDICATION_EVENTS), 0);
    Ref<IDualColComponents> second;
    ASSERT_EQ(node->get_Components(second.out()), S_OK);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(CountOf(first.get()), 3) << "the earlier collection still lists the local machine";
    EXPECT_EQ(CountOf(second.get()), 3);
    local->Release();

    EXPECT_EQ(Connect(node.get(), "dce|tcp/ip"), VARIANT_FALSE);
    EXPECT_FALSE(Own(node.get())->IsAttached());
    EXPECT_EQ(PutText(node.get(), &IDualMgmtNode::put_RPC, "dce"), S_OK) << "a failed Connect clears the flag";
    VARIANT_BOOL done = 7;
    EXPECT_EQ(node->Disconnect(&done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
}

// Disconnect unsubscribes exactly as many times as this node subscribed and deletes the filter rows
// it added: another node's subscription on the same machine stays, a node that made none changes
// nothing.
TEST_F(MgmtNodeSite, DisconnectUndoesOnlyWhatThisNodeDid) {
    Ref<IDualMgmtNode> a(NewNode()), b(NewNode()), c(NewNode());
    for (IDualMgmtNode* n : {a.get(), b.get(), c.get()}) ASSERT_EQ(Connect(n, "local"), VARIANT_TRUE);
    CDmiMachineNode* machine = Own(a.get())->GetMachine();
    ASSERT_EQ(machine, Own(b.get())->GetMachine());
    ASSERT_TRUE(Own(a.get())->SubscribeMachine(DMI_INDICATION_EVENTS, kNever, kNever, 1));
    ASSERT_TRUE(Own(a.get())->AddMachineFilter(DMI_INDICATION_EVENTS, 0xFFFFFFFFu, "||", 63));
    ASSERT_TRUE(Own(a.get())->SubscribeMachine(DMI_INDICATION_NOTIFICATIONS, kNever, kNever, 1));
    ASSERT_TRUE(Own(b.get())->SubscribeMachine(DMI_INDICATION_EVENTS, kNever, kNever, 1));
    Own(a.get())->SetIndicationEnabled(DMI_INDICATION_EVENTS, TRUE);
    EXPECT_EQ(machine->GetSubscriptionCount(), 3);
    auto rows = [&] {
        const auto r = Dmictl(kLocalName, {"subscriptions"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    ASSERT_NE(rows().find("5=-1\t6=||"), std::string::npos) << rows();

    VARIANT_BOOL done = 7;
    ASSERT_EQ(c->Disconnect(&done), S_OK);
    EXPECT_EQ(machine->GetSubscriptionCount(), 3) << "a node without subscriptions unsubscribes nothing";
    ASSERT_EQ(a->Disconnect(&done), S_OK);
    EXPECT_EQ(machine->GetSubscriptionCount(), 1);
    EXPECT_NE(rows().find("4=1024"), std::string::npos) << "the other node's subscription stays";
    EXPECT_EQ(rows().find("5=-1\t6=||"), std::string::npos) << "the filter row this node added goes";
    EXPECT_TRUE(Own(a.get())->IsIndicationEnabled(DMI_INDICATION_EVENTS)) << "the flags are the control's";
    ASSERT_EQ(b->Disconnect(&done), S_OK);
    EXPECT_EQ(rows().find("4=1024"), std::string::npos);
}

// The rows of a machine's provider are deleted with the subscription address they were written
// with, also when the client library's lookup fails at the time of the deletion; a lookup that fails
// at the first subscription makes no row at all.
TEST_F(MgmtNodeSite, RowsGoWithTheirAddressWhenTheLookupFailsLater) {
    auto listing = [&] {
        const auto r = Dmictl(kLocalName, {"subscriptions"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // The rows under "subscriptions:" and under "filters:".
    auto counts = [&] {
        const std::string out = listing();
        const size_t filters = out.find("filters:");
        auto rowsIn = [&](size_t from, size_t to) {
            int n = 0;
            for (size_t i = out.find('\n', from); i != std::string::npos && i + 1 < to; i = out.find('\n', i + 1))
                if (out.compare(i + 1, 8, "filters:") != 0 && i + 1 < out.size()) ++n;
            return n;
        };
        return std::make_pair(rowsIn(0, filters), rowsIn(filters, out.size()));
    };
    ASSERT_EQ(counts(), std::make_pair(0, 0)) << listing();

    Ref<IDualMgmtNode> node(NewNode());
    ASSERT_EQ(Connect(node.get(), "local"), VARIANT_TRUE);
    MgmtNode* own = Own(node.get());
    CDmiMachineNode* machine = own->GetMachine();
    machine->AddRef();  // looked at below after the node has let it go
    ASSERT_TRUE(own->SubscribeMachine(DMI_INDICATION_EVENTS, kNever, kNever, 1));
    ASSERT_TRUE(own->AddMachineFilter(DMI_INDICATION_EVENTS, 0xFFFFFFFFu, "||", 63));
    ASSERT_EQ(counts(), std::make_pair(1, 1)) << listing();

    DmiAccess_FailSubscriptionAddressLookupsForTests(100);
    VARIANT_BOOL done = 7;
    ASSERT_EQ(node->Disconnect(&done), S_OK);
    EXPECT_EQ(counts(), std::make_pair(0, 0)) << listing();
    EXPECT_EQ(machine->GetSubscriptionCount(), 0);
    machine->Release();
    EXPECT_EQ(own->GetSubscriptionCount(DMI_INDICATION_EVENTS), 0);

    // Failing already at the subscription: nothing subscribed, no row.
    ASSERT_EQ(Connect(node.get(), "local"), VARIANT_TRUE);
    EXPECT_FALSE(own->SubscribeMachine(DMI_INDICATION_EVENTS, kNever, kNever, 1));
    EXPECT_EQ(own->GetSubscriptionCount(DMI_INDICATION_EVENTS), 0);
    EXPECT_EQ(own->GetMachine()->GetSubscriptionCount(), 0);
    EXPECT_EQ(counts(), std::make_pair(0, 0)) << listing();
    DmiAccess_FailSubscriptionAddressLookupsForTests(0);
    ASSERT_EQ(node->Disconnect(&done), S_OK);
}

// Two nodes of one process adding the same filter row on one machine share it: the row goes with
// the last of them.
TEST_F(MgmtNodeSite, AFilterRowSharedByTwoNodesGoesWithTheLast) {
    Ref<IDualMgmtNode> a(NewNode()), b(NewNode());
    for (IDualMgmtNode* n : {a.get(), b.get()}) {
        ASSERT_EQ(Connect(n, "local"), VARIANT_TRUE);
        ASSERT_TRUE(Own(n)->SubscribeMachine(DMI_INDICATION_EVENTS, kNever, kNever, 1));
        ASSERT_TRUE(Own(n)->AddMachineFilter(DMI_INDICATION_EVENTS, 0xFFFFFFFFu, "||", 63));
    }
    CDmiMachineNode* machine = Own(a.get())->GetMachine();
    EXPECT_EQ(machine->GetFilterCount(0xFFFFFFFFu, "||"), 2);
    auto hasRow = [&] {
        const auto r = Dmictl(kLocalName, {"subscriptions"});
        return r.out.find("5=-1\t6=||") != std::string::npos;
    };
    ASSERT_TRUE(hasRow());
    VARIANT_BOOL done = 7;
    ASSERT_EQ(a->Disconnect(&done), S_OK);
    EXPECT_TRUE(hasRow()) << "the other node still holds it";
    EXPECT_EQ(machine->GetFilterCount(0xFFFFFFFFu, "||"), 1);
    ASSERT_EQ(b->Disconnect(&done), S_OK);
    EXPECT_FALSE(hasRow());
}

// IsConnected asks the provider; the connected flag (and the refusal of the puts) stays until
// Disconnect. Language is set only while the provider answers.
TEST_F(MgmtNodeSite, IsConnectedAndLanguageFollowTheProvider) {
    Ref<IDualMgmtNode> node(NewNode());
    ASSERT_EQ(Connect(node.get(), "local"), VARIANT_TRUE);
    EXPECT_EQ(PutText(node.get(), &IDualMgmtNode::put_Language, "en|US|iso8859-1"), S_OK);
    InjectStatus(kLocalName, Call::SetConfig, DMIERR_INSUFFICIENT_PRIVILEGES);
    EXPECT_EQ(PutText(node.get(), &IDualMgmtNode::put_Language, "fr|CA|iso8859-1"), E_FAIL);
    EXPECT_EQ(GetText(node.get(), &IDualMgmtNode::get_Language), "en|US|iso8859-1");

    ASSERT_TRUE(StopProvider(kLocalName));
    VARIANT_BOOL alive = 7;
    EXPECT_EQ(node->get_IsConnected(&alive), S_OK);
    EXPECT_EQ(alive, VARIANT_FALSE);
    EXPECT_EQ(PutText(node.get(), &IDualMgmtNode::put_Language, "fr|CA|iso8859-1"), S_OK) << "does nothing";
    EXPECT_EQ(GetText(node.get(), &IDualMgmtNode::get_Language), "en|US|iso8859-1");
    EXPECT_EQ(PutText(node.get(), &IDualMgmtNode::put_RPC, "dce"), E_ACCESSDENIED);
    VARIANT_BOOL done = 7;
    EXPECT_EQ(node->Disconnect(&done), S_OK);
    EXPECT_EQ(PutText(node.get(), &IDualMgmtNode::put_RPC, "dce"), S_OK);
    EXPECT_EQ(PutText(node.get(), &IDualMgmtNode::put_Language, "fr|CA|iso8859-1"), S_OK);
    EXPECT_EQ(GetText(node.get(), &IDualMgmtNode::get_Language), "en|US|iso8859-1") << "not connected: not stored";
}

// A provider stopped with its socket open (SIGSTOP): IsConnected answers FALSE within the client
// library's call time-out instead of waiting for ever.
TEST_F(MgmtNodeSite, IsConnectedOfAStoppedProviderEndsWithinTheCallTimeOut) {
    using namespace std::chrono_literals;
    dmispd_test::CallTimeout timeout(500ms);
    Ref<IDualMgmtNode> node(NewNode());
    ASSERT_EQ(Connect(node.get(), RemotePath()), VARIANT_TRUE);
    VARIANT_BOOL alive = 7;
    ASSERT_EQ(node->get_IsConnected(&alive), S_OK);
    ASSERT_EQ(alive, VARIANT_TRUE);
    {
        dmispd_test::StoppedDaemon stopped(dmispd_test::pid_of(Machine(kRemoteName)));
        ASSERT_TRUE(stopped.ok());
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(node->get_IsConnected(&alive), S_OK);
        EXPECT_EQ(alive, VARIANT_FALSE);
        // Within the 500 ms call time-out and a loaded machine's slack, well below the default of 10 s.
        EXPECT_LT(dmispd_test::ms_since(t0), 6000);
    }
    VARIANT_BOOL done = 7;
    EXPECT_EQ(node->Disconnect(&done), S_OK);
}

// The class query: a new unbound collection of the machine's components of that class, or E_FAIL
// through the dual interface when there is nothing to return.
TEST_F(MgmtNodeSite, GetComponentByClassString) {
    Ref<IDualMgmtNode> node(NewNode());
    auto query = [&](const char* cls, HRESULT expected) {
        BSTR b = rwd::com::bstr_from_utf8(cls);
        IDualColComponents* out = reinterpret_cast<IDualColComponents*>(1);
        EXPECT_EQ(node->GetComponentByClassString(&b, &out), expected) << cls;
        SysFreeString(b);
        if (expected != S_OK) {
            EXPECT_EQ(out, nullptr);
        }
        return Ref<IDualColComponents>(expected == S_OK ? out : nullptr);
    };
    query("DMTF|ComponentID|001", E_FAIL);  // not attached
    ASSERT_EQ(Connect(node.get(), "local"), VARIANT_TRUE);
    query("", E_FAIL);
    query("RWD|No Such Class|001", E_FAIL);
    Ref<IDualColComponents> identified = query("DMTF|ComponentID|001", S_OK);
    ASSERT_TRUE(identified);
    EXPECT_EQ(CountOf(identified.get()), 3);
    EXPECT_FALSE(CDmiCollection::OwnObject<ColComponents>(identified.get())->IsBound());
    Ref<IDualColComponents> racks = query("RWD|Rack Bays|001", S_OK);
    EXPECT_EQ(CountOf(racks.get()), 1);
    Arg mif(CopyIntoSite(engine_test::kSampleChassisMif).string());
    LONG count = -1;
    EXPECT_EQ(racks->Add(mif, &count), S_OK);
    EXPECT_EQ(count, 1) << "a path has no effect on an unbound collection";
}

// The event filter: the first get makes one and gives the same one again; a given one is kept and
// handed out, the previous one released; Disconnect lets it go.
TEST_F(MgmtNodeSite, EventFilterKeepsWhatItIsGiven) {
    Ref<IDualMgmtNode> node(NewNode());
    IDualEventFilter* made = nullptr;
    ASSERT_EQ(node->get_EventFilter(&made), S_OK);
    ASSERT_NE(made, nullptr);
    IDualEventFilter* again = nullptr;
    ASSERT_EQ(node->get_EventFilter(&again), S_OK);
    EXPECT_EQ(again, made) << "the same filter again";
    again->Release();
    LONG mask = 0;
    EXPECT_EQ(made->get_SeverityMask(&mask), S_OK);
    EXPECT_EQ(mask, 63);
    made->AddRef();
    EXPECT_EQ(made->Release(), 2u) << "the node and this test hold it";
    Ref<IDualMgmtNode> other(NewNode());
    EXPECT_EQ(node->putref_EventFilter(reinterpret_cast<IDualEventFilter*>(other.get())), S_OK);
    EXPECT_EQ(Own(node.get())->GetEventFilterObject(), Own(other.get())->GetIDispatch(FALSE));
    made->AddRef();
    EXPECT_EQ(made->Release(), 1u) << "putref released the filter the node made";
    made->Release();
    VARIANT_BOOL done = 7;
    EXPECT_EQ(node->Disconnect(&done), S_OK);
    EXPECT_EQ(Own(node.get())->GetEventFilterObject(), nullptr);
}

// MGT1: a connected node's record against its fixture; the loaded node is detached but refuses the
// puts and a further load until Disconnect; a wrong tag is string 102; Read and Write that do nothing
// answer FALSE.
TEST_F(MgmtNodeSite, RecordRoundTrip) {
    Ref<IDualMgmtNode> node(NewNode());
    ASSERT_EQ(PutText(node.get(), &IDualMgmtNode::put_RPC, "dce"), S_OK);
    ASSERT_EQ(PutText(node.get(), &IDualMgmtNode::put_Transport, "ncalrpc"), S_OK);
    ASSERT_EQ(PutText(node.get(), &IDualMgmtNode::put_NetWorkAddress, ""), S_OK);
    ASSERT_EQ(Connect(node.get(), "local"), VARIANT_TRUE);
    VARIANT_BOOL r = 7;
    Arg file(File("node.mgt"));
    ASSERT_EQ(node->Write(file, Arg::Missing(), &r), S_OK);
    ASSERT_EQ(r, VARIANT_TRUE);
    EXPECT_EQ(FileBytes(File("node.mgt")), Fixture("mgmtnode_connected.hex"));
    EXPECT_EQ(node->Write(Arg(File("masked.mgt")), Arg(2), &r), S_OK);
    EXPECT_EQ(r, VARIANT_TRUE);
    EXPECT_FALSE(std::filesystem::exists(File("masked.mgt"))) << "a mask: nothing written";
    EXPECT_EQ(node->Read(Arg(static_cast<IDispatch*>(node.get())), Arg::Missing(), &r), S_OK);
    EXPECT_EQ(r, VARIANT_TRUE);
    EXPECT_EQ(node->Read(file, Arg::Missing(), &r), DmiCodeToHResult(DMI_PERSIST_ERROR_CODE)) << "connected: 101";

    Ref<IDualMgmtNode> loaded(NewNode());
    ASSERT_EQ(loaded->Read(file, Arg::Missing(), &r), S_OK);
    EXPECT_EQ(r, VARIANT_TRUE);
    EXPECT_FALSE(Own(loaded.get())->IsAttached());
    EXPECT_EQ(GetText(loaded.get(), &IDualMgmtNode::get_Path), "local");
    EXPECT_EQ(GetText(loaded.get(), &IDualMgmtNode::get_Transport), "ncalrpc");
    EXPECT_EQ(GetText(loaded.get(), &IDualMgmtNode::get_Version), "DMI 2.0");
    EXPECT_EQ(GetText(loaded.get(), &IDualMgmtNode::get_Language), "en|US|iso8859-1");
    Ref<IDualColComponents> components;
    ASSERT_EQ(loaded->get_Components(components.out()), S_OK);
    EXPECT_EQ(CountOf(components.get()), 0);
    EXPECT_FALSE(CDmiCollection::OwnObject<ColComponents>(components.get())->IsBound());
    EXPECT_EQ(PutText(loaded.get(), &IDualMgmtNode::put_RPC, "x"), E_ACCESSDENIED);
    EXPECT_EQ(loaded->putref_Components(nullptr), E_ACCESSDENIED);
    EXPECT_EQ(loaded->Read(file, Arg::Missing(), &r), DmiCodeToHResult(DMI_PERSIST_ERROR_CODE));
    ASSERT_EQ(loaded->Disconnect(&r), S_OK);
    EXPECT_EQ(PutText(loaded.get(), &IDualMgmtNode::put_RPC, "x"), S_OK);

    // A record of another kind.
    Bytes wrong = Fixture("mgmtnode_connected.hex");
    wrong[0] = 'X';
    {
        std::ofstream out(File("wrong.mgt"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(wrong.data()), static_cast<std::streamsize>(wrong.size()));
    }
    Ref<IDualMgmtNode> fresh(NewNode());
    EXPECT_EQ(fresh->Read(Arg(File("wrong.mgt")), Arg::Missing(), &r), DmiCodeToHResult(DMI_PERSIST_ERROR_CODE));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    info->GetDescription(&description);
    info->Release();
    CString expected;
    expected.LoadString(IDS_DMI_BAD_RECORD);
    EXPECT_EQ(Take(description), static_cast<LPCSTR>(expected));

    // Read with the mask 2 connects.
    EXPECT_EQ(fresh->Read(Arg(RemotePath()), Arg(2), &r), S_OK);
    EXPECT_EQ(r, VARIANT_TRUE);
    EXPECT_TRUE(Own(fresh.get())->IsAttached());
}

}  // namespace
