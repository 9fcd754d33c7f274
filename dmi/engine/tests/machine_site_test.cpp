// Machine nodes and the access layer's machine side end to end: the registry readers over the
// imported fixture (and its faults), the local machine over its socket and a remote one over TCP,
// one registration per machine, registration tries against a refusing provider on the manual clock,
// a provider that dies, batches, languages and the character-set probe, MIF installation and
// removal, class listings, and the counted subscription with its rows in component 1.
#include "engine_site.h"

#include <cstdlib>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "engine/dmi_access.h"
#include "engine/dmi_component.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "machine_helpers.h"
#include "registry/admin.h"
#include "registry/registry.h"
#include "site/testing/in_child.h"

namespace {

using engine_test::EngineSite;
namespace fs = std::filesystem;
using machine_test::CodeOf;
using machine_test::RunWithPauses;

using engine_test::Held;

std::vector<std::string> Segments(CDmiNodeArray* array) {
    std::vector<std::string> out;
    for (INT_PTR i = 0; i < array->GetCount(); ++i) out.emplace_back(array->NodeAt(i)->GetSegment().GetString());
    return out;
}

class MachineSite : public EngineSite {
protected:
    void SetUp() override {
        EngineSite::SetUp();
        root_.reset(DmiGetRootNode());
        ASSERT_NE(root_.get(), nullptr);
    }
    void TearDown() override { root_.reset(); }

    CDmiMachineNode* Resolve(const std::string& path) {
        CDmiNode* node = root_->ResolvePath(path.c_str());
        EXPECT_EQ(node->GetKind(), DMI_NODE_MACHINE) << path;
        return static_cast<CDmiMachineNode*>(node);
    }
    std::string Subscriptions(const std::string& name) {
        const auto r = Dmictl(name, {"subscriptions"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    Held<CDmiRootNode> root_;
};

TEST_F(MachineSite, RegistryReadersGiveTheDefaultLayout) {
    Held<CDmiLocalMachineNode> local(DmiAccess_ReadLocalMachine());
    EXPECT_EQ(local->GetRpc(), "dce");
    EXPECT_EQ(local->GetTransport(), "ncalrpc");
    EXPECT_EQ(local->GetAddress(), "");
    EXPECT_EQ(local->GetSegment(), "local");
    EXPECT_EQ(local->GetName(), "My Computer");
    EXPECT_TRUE(local->IsLocal());

    Held<CDmiNodeArray> rpcs(DmiAccess_ListRpcTypes());
    EXPECT_EQ(Segments(rpcs.get()), (std::vector<std::string>{"dce", "onc", "rap"}));

    struct Case {
        const char* rpc;
        std::vector<std::string> segments, aliases;
    } cases[] = {{"dce", {"local", "spx", "tcp/ip", "tcpip"}, {"ncalrpc", "ncacn_spx", "ncacn_ip_tcp", "ncacn_ip_tcp"}},
                 {"rap", {"ipx", "local", "tcp/ip", "tcpip"}, {"ipx", "ncalrpc", "tcp/ip", "tcpip"}}};
    for (const Case& c : cases) {
        Held<CDmiRpcNode> rpc(static_cast<CDmiRpcNode*>(root_->ResolvePath(c.rpc)));
        Held<CDmiNodeArray> transports(DmiAccess_ListTransports(rpc.get()));
        EXPECT_EQ(Segments(transports.get()), c.segments) << c.rpc;
        std::vector<std::string> aliases;
        for (INT_PTR i = 0; i < transports->GetCount(); ++i)
            aliases.emplace_back(static_cast<CDmiTransportNode*>(transports->NodeAt(i))->GetAlias().GetString());
        EXPECT_EQ(aliases, c.aliases) << c.rpc;
    }

    // The listed machine; a transport without a Machines key has none.
    Held<CDmiTransportNode> tcp(static_cast<CDmiTransportNode*>(root_->ResolvePath("dce|tcp/ip")));
    Held<CDmiNodeArray> machines(DmiAccess_ListMachines(tcp.get()));
    EXPECT_EQ(Segments(machines.get()), std::vector<std::string>{RemoteAddress()});
    EXPECT_EQ(machines->NodeAt(0)->GetName(), kRemoteName);
    Held<CDmiTransportNode> tcpip(static_cast<CDmiTransportNode*>(root_->ResolvePath("dce|tcpip")));
    Held<CDmiNodeArray> none(DmiAccess_ListMachines(tcpip.get()));
    EXPECT_EQ(none->GetCount(), 0);
}

// The registry's faults: a missing Remoting key or Local Machine value raises 0x30002; a value that
// is no text counts as missing; transports without a readable DMI name and Machines values that are
// not text or empty are skipped; an empty Machines key lists nothing.
class MachineRegistry : public EngineSite {
protected:
    MachineRegistry() {
        import_registry_ = false;
        start_providers_ = false;
    }
    HKEY Key(const std::string& sub) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, (std::string(DMI_ENGINE_REGISTRY_BASE) + "\\" + sub).c_str(), 0,
                                 nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }
    void SetText(const std::string& sub, const char* name, const std::string& text) {
        HKEY key = Key(sub);
        RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), text.size() + 1);
        RegCloseKey(key);
    }
    void SetNumber(const std::string& sub, const char* name, DWORD n) {
        HKEY key = Key(sub);
        RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
        RegCloseKey(key);
    }
};

TEST_F(MachineRegistry, MissingKeysAndUnreadableValues) {
    EXPECT_EQ(CodeOf([] { DmiAccess_ReadLocalMachine()->Release(); }), DMI_ENGINE_REGISTRY_ERROR);
    SetText("Local Machine", "Rpc Type", "DCE");
    SetText("Local Machine", "Rpc Transport", "NCALRPC");
    EXPECT_EQ(CodeOf([] { DmiAccess_ReadLocalMachine()->Release(); }), DMI_ENGINE_REGISTRY_ERROR);
    SetNumber("Local Machine", "Address", 0);
    EXPECT_EQ(CodeOf([] { DmiAccess_ReadLocalMachine()->Release(); }), DMI_ENGINE_REGISTRY_ERROR);
    SetText("Local Machine", "Address", "");
    Held<CDmiLocalMachineNode> local(DmiAccess_ReadLocalMachine());
    EXPECT_EQ(local->GetRpc(), "dce");  // lower-cased
    EXPECT_EQ(local->GetTransport(), "ncalrpc");

    EXPECT_EQ(CodeOf([] { DmiAccess_ListRpcTypes()->Release(); }), DMI_ENGINE_REGISTRY_ERROR);
    Held<CDmiRpcNode> rpc(new CDmiRpcNode(0, "dce", "dce", ""));
    EXPECT_EQ(CodeOf([&] { DmiAccess_ListTransports(rpc.get())->Release(); }), DMI_ENGINE_REGISTRY_ERROR);

    SetNumber("Remoting\\DCE\\Broken", "Transport", 1);
    SetText("Remoting\\DCE\\TCP", "Transport", "ncacn_ip_tcp");
    Held<CDmiNodeArray> transports(DmiAccess_ListTransports(rpc.get()));
    EXPECT_EQ(Segments(transports.get()), std::vector<std::string>{"tcp"});

    Held<CDmiTransportNode> tcp(new CDmiTransportNode(0, "tcp", "ncacn_ip_tcp", "tcp", ""));
    tcp->SetParent(rpc.get());
    Held<CDmiNodeArray> nothing(DmiAccess_ListMachines(tcp.get()));  // no Machines key
    EXPECT_EQ(nothing->GetCount(), 0);
    RegCloseKey(Key("Remoting\\DCE\\TCP\\Machines"));
    Held<CDmiNodeArray> empty(DmiAccess_ListMachines(tcp.get()));
    EXPECT_EQ(empty->GetCount(), 0);
    SetNumber("Remoting\\DCE\\TCP\\Machines", "Numbered", 7);
    SetText("Remoting\\DCE\\TCP\\Machines", "Blank", "");
    SetText("Remoting\\DCE\\TCP\\Machines", "Server", "127.0.0.9");
    SetText("Remoting\\DCE\\TCP\\Machines", "Upper", "SERVER2");
    Held<CDmiNodeArray> machines(DmiAccess_ListMachines(tcp.get()));
    EXPECT_EQ(Segments(machines.get()), (std::vector<std::string>{"127.0.0.9", "server2"}));
    tcp->SetParent(nullptr);
}

// The readers read again what changed since they last read: each step writes (here, in another
// process), changes a user's rights or only switches the user, and the readers then give what the
// registry holds for the user of the moment.
TEST_F(MachineRegistry, ReadersFollowTheRegistryAcrossProcessesAndUsers) {
    SetText("Local Machine", "Rpc Type", "DCE");
    SetText("Local Machine", "Rpc Transport", "NCALRPC");
    SetText("Local Machine", "Address", "");
    SetText("Remoting\\DCE\\TCP", "Transport", "ncacn_ip_tcp");
    SetText("Remoting\\DCE\\TCP\\Machines", "Server", "127.0.0.9");
    const std::string remoting = std::string(DMI_ENGINE_REGISTRY_BASE) + "\\Remoting";
    using rwd::site::testing::in_child;
    auto remove_machines = [&] {
        EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, (remoting + "\\DCE\\TCP\\Machines").c_str()), ERROR_SUCCESS);
    };
    auto access = [&](rwd::registry::Access a) {
        EXPECT_EQ(rwd::registry::set_key_access(HKEY_LOCAL_MACHINE, remoting.c_str(), "bob", a), ERROR_SUCCESS);
    };
    // The local machine's transport, then each RPC type, transport (with its DMI name) and machine.
    auto seen = [] {
        std::string out;
        try {
            Held<CDmiLocalMachineNode> local(DmiAccess_ReadLocalMachine());
            out += local->GetTransport().GetString();
            Held<CDmiNodeArray> rpcs(DmiAccess_ListRpcTypes());
            for (const std::string& r : Segments(rpcs.get())) out += " " + r;
            Held<CDmiRpcNode> rpc(new CDmiRpcNode(0, "dce", "dce", ""));
            Held<CDmiNodeArray> transports(DmiAccess_ListTransports(rpc.get()));
            for (INT_PTR i = 0; i < transports->GetCount(); ++i) {
                auto* t = static_cast<CDmiTransportNode*>(transports->NodeAt(i));
                out += std::string(" ") + t->GetSegment().GetString() + "=" + t->GetAlias().GetString();
                t->SetParent(rpc.get());
                Held<CDmiNodeArray> machines(DmiAccess_ListMachines(t));
                for (const std::string& m : Segments(machines.get())) out += " " + m;
                t->SetParent(nullptr);
            }
        } catch (CDmiException* e) {
            out += " error " + std::to_string(e->GetErrorCode());
            e->Delete();
        }
        return out;
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* user;  // RWD_USER for the readers (null: unset)
        const char* seen;
    };
    const std::string refused = "ncacn_y error " + std::to_string(DMI_ENGINE_REGISTRY_ERROR);
    const Step steps[] = {
        {"as written", [] {}, nullptr, "ncalrpc dce tcp=ncacn_ip_tcp 127.0.0.9"},
        {"read again", [] {}, nullptr, "ncalrpc dce tcp=ncacn_ip_tcp 127.0.0.9"},
        {"a machine added in another process",
         [&] { EXPECT_TRUE(in_child([&] { SetText("Remoting\\DCE\\TCP\\Machines", "Other", "SRV2"); })); }, nullptr,
         "ncalrpc dce tcp=ncacn_ip_tcp 127.0.0.9 srv2"},
        {"a DMI transport name changed in another process",
         [&] { EXPECT_TRUE(in_child([&] { SetText("Remoting\\DCE\\TCP", "Transport", "ncacn_x"); })); }, nullptr,
         "ncalrpc dce tcp=ncacn_x 127.0.0.9 srv2"},
        {"the local transport changed in another process",
         [&] { EXPECT_TRUE(in_child([&] { SetText("Local Machine", "Rpc Transport", "NCACN_Y"); })); }, nullptr,
         "ncacn_y dce tcp=ncacn_x 127.0.0.9 srv2"},
        {"as bob, with his rights", [] {}, "bob", "ncacn_y dce tcp=ncacn_x 127.0.0.9 srv2"},
        {"bob's rights taken", [&] { access(rwd::registry::Access::None); }, "bob", refused.c_str()},
        {"the user of before", [] {}, nullptr, "ncacn_y dce tcp=ncacn_x 127.0.0.9 srv2"},
        {"bob again", [] {}, "bob", refused.c_str()},
        {"bob's rights given back", [&] { access(rwd::registry::Access::Read); }, "bob",
         "ncacn_y dce tcp=ncacn_x 127.0.0.9 srv2"},
        {"the machines removed in another process", [&] { EXPECT_TRUE(in_child(remove_machines)); }, nullptr,
         "ncacn_y dce tcp=ncacn_x"},
    };
    for (const Step& s : steps) {
        unsetenv("RWD_USER");
        s.act();
        if (s.user) setenv("RWD_USER", s.user, 1);
        const std::string now = seen();
        unsetenv("RWD_USER");
        EXPECT_EQ(now, s.seen) << s.what;
    }
}

TEST_F(MachineSite, LocalOverItsSocketAndRemoteOverTcp) {
    Held<CDmiMachineNode> local(Resolve("local"));
    Held<CDmiMachineNode> remote(Resolve(RemotePath()));
    EXPECT_TRUE(local->IsLocal());
    EXPECT_FALSE(remote->IsLocal());
    EXPECT_EQ(remote->GetRpc(), "dce");
    EXPECT_EQ(remote->GetTransport(), "ncacn_ip_tcp");
    EXPECT_EQ(remote->GetPath(), RemotePath().c_str());
    EXPECT_EQ(remote->GetName(), kRemoteName);

    // Nothing is known before the first registration.
    EXPECT_FALSE(local->IsAlive());
    EXPECT_EQ(local->GetVersion(), "");
    EXPECT_EQ(local->GetDescription(), "");
    EXPECT_EQ(local->GetLanguage(), "");

    EXPECT_NE(local->Connect(), 0u);
    EXPECT_NE(remote->Connect(), 0u);
    EXPECT_TRUE(local->IsAlive());
    EXPECT_TRUE(remote->IsAlive());
    EXPECT_EQ(local->GetVersion(), "DMI 2.0");
    EXPECT_EQ(local->GetDescription(), "Rackwarden DMI 2.0 Service Provider for Win32");
    EXPECT_EQ(remote->GetDescription(), "Rackwarden DMI 2.0 Service Provider for UnixWare");
    EXPECT_EQ(local->GetLanguage(), "en|US|iso8859-1");
    EXPECT_EQ(remote->GetLanguage(), "en|US|iso8859-1");

    Held<CDmiNodeArray> components(remote->GetChildren());
    ASSERT_EQ(components->GetCount(), 3);
    EXPECT_EQ(Segments(components.get()), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(components->NodeAt(0)->GetName(), "Rackwarden DMI Service Provider");
    EXPECT_EQ(components->NodeAt(1)->GetName(), "Rackwarden Sample Chassis");
    EXPECT_EQ(components->NodeAt(2)->GetName(), "Rackwarden Engine Test Rack");
    EXPECT_EQ(components->NodeAt(2)->GetDescription(), "Rows and keys for the DMI engine's tests.");

    // A language the provider does not have is refused, and the stored one stays.
    EXPECT_EQ(CodeOf([&] { local->SetLanguage("xx|YY|iso8859-1"); }), DMIERR_ILLEGAL_COMMAND);
    EXPECT_EQ(local->GetLanguage(), "en|US|iso8859-1");
}

// Two users of one machine path hold one node and one registration: after the first Connect a
// refusing provider goes unnoticed, until the registration ends.
TEST_F(MachineSite, TwoUsersShareOneRegistration) {
    rwd::base::ManualClock clock;
    Held<CDmiMachineNode> first(Resolve("local"));
    Held<CDmiMachineNode> second(Resolve("local"));
    ASSERT_EQ(first.get(), second.get());
    const DmiHandle handle = first->Connect();
    InjectStatus(kLocalName, Call::Register, DMIERR_INSUFFICIENT_PRIVILEGES, 1);
    EXPECT_EQ(second->Connect(), handle);
    EXPECT_EQ(Held<CDmiMachineNode>(Resolve("local"))->Connect(), handle);

    first->Unregister();
    EXPECT_EQ(second->GetHandle(), 0u);
    const auto run = RunWithPauses(clock, 1, [&] { second->Connect(); });  // one refusal, then registered
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(run.pauses, 1);
    EXPECT_NE(second->GetHandle(), 0u);
}

// Against the provider's injected refusals: five tries for the local machine, one for the remote one,
// 500 ms apart on the manual clock.
TEST_F(MachineSite, RegistrationTriesAgainstARefusingProvider) {
    rwd::base::ManualClock clock;
    Held<CDmiMachineNode> local(Resolve("local"));
    Held<CDmiMachineNode> remote(Resolve(RemotePath()));

    InjectStatus(kLocalName, Call::Register, DMIERR_INSUFFICIENT_PRIVILEGES, 4);
    auto run = RunWithPauses(clock, 4, [&] { local->Connect(); });
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(run.pauses, 4);
    EXPECT_TRUE(local->IsAlive());

    InjectStatus(kLocalName, Call::Register, DMIERR_INSUFFICIENT_PRIVILEGES, 5);
    local->Unregister();
    run = RunWithPauses(clock, 5, [&] { local->Connect(); });
    EXPECT_EQ(run.code, DMIERR_INSUFFICIENT_PRIVILEGES);
    EXPECT_EQ(run.pauses, 5);
    EXPECT_EQ(local->GetHandle(), 0u);

    InjectStatus(kRemoteName, Call::Register, DMIERR_INSUFFICIENT_PRIVILEGES, 1);
    run = RunWithPauses(clock, 1, [&] { remote->Connect(); });
    EXPECT_EQ(run.code, DMIERR_INSUFFICIENT_PRIVILEGES);
    EXPECT_EQ(run.pauses, 1);
    run = RunWithPauses(clock, 0, [&] { remote->Connect(); });
    EXPECT_EQ(run.code, 0u);
    EXPECT_TRUE(remote->IsAlive());
}

TEST_F(MachineSite, AProviderThatDiesIsNotAliveAndCallsFail) {
    Held<CDmiMachineNode> remote(Resolve(RemotePath()));
    remote->Connect();
    ASSERT_TRUE(remote->IsAlive());
    ASSERT_TRUE(StopProvider(kRemoteName, SIGKILL));
    EXPECT_FALSE(remote->IsAlive());
    const DWORD code = CodeOf([&] { remote->GetComponentsByClass("DMTF|ComponentID|001")->Release(); });
    EXPECT_TRUE(code == DMIERR_SERVER_UNAVAILABLE || code == DMIERR_COMMUNICATION_FAILURE) << std::hex << code;
}

// A reply cap of one entry: the components come in batches of status 1 and end up in one array in
// the provider's order, named as without the cap.
TEST_F(MachineSite, ComponentsInBatchesAndTheLanguageRules) {
    Held<CDmiMachineNode> local(Resolve("local"));
    local->Connect();
    ReplyCap(kLocalName, 1);
    // The provider knows no language list command for these components: each listed component then
    // has one language, the machine's corrected for its character set.
    InjectStatus(kLocalName, Call::ListLanguages, DMIERR_ILLEGAL_COMMAND, 3);
    Held<CDmiNodeArray> components(local->GetChildren());
    ASSERT_EQ(Segments(components.get()), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(components->NodeAt(1)->GetName(), "Rackwarden Sample Chassis");
    for (INT_PTR i = 0; i < components->GetCount(); ++i) {
        std::unique_ptr<CStringArray> languages(
            static_cast<CDmiComponentNode*>(components->NodeAt(i))->GetLanguages(TRUE));
        ASSERT_EQ(languages->GetSize(), 1);
        EXPECT_EQ(languages->GetAt(0), "en|US|iso8859-1");
    }
    ReplyCap(kLocalName, 0);

    // The component-identification group's name comes as 8-bit text: a "unicode" language is
    // corrected to iso8859-1, an iso8859-1 one stays; a component without group 1 leaves it as it is.
    struct Case {
        DWORD comp;
        const char* in;
        const char* out;
    } cases[] = {{local_.rack, "en|US|unicode", "en|US|iso8859-1"},
                 {local_.rack, "fr|FR|unicode|x", "fr|FR|iso8859-1"},
                 {local_.rack, "en|US|iso8859-1", "en|US|iso8859-1"},
                 {local_.rack, "en|US|unicode iso8859-1", "en|US|unicode iso8859-1"},
                 {99, "en|US|unicode", "en|US|unicode"}};
    for (const Case& c : cases)
        EXPECT_EQ(DmiAccess_DetectCharset(local.get(), c.comp, c.in), c.out) << c.in;

    // Languages as listed: the installation language first.
    std::unique_ptr<CStringArray> languages(DmiAccess_ListLanguages(local->Connect(), local_.chassis));
    ASSERT_GE(languages->GetSize(), 1);
    EXPECT_EQ(languages->GetAt(0), "en|US|iso8859-1");
}

TEST_F(MachineSite, MifsAreInstalledAndRemoved) {
    Held<CDmiMachineNode> remote(Resolve(RemotePath()));
    const fs::path mif = CopyIntoSite(engine_test::kEngineRackMif);
    const DWORD id = remote->AddComponent(mif.c_str());
    EXPECT_EQ(id, remote_.rack + 1);
    EXPECT_NE(Dmictl(kRemoteName, {"components"}).out.find(std::to_string(id) + "\tRackwarden Engine Test Rack"),
              std::string::npos);
    remote->DeleteComponent(id);
    EXPECT_EQ(Dmictl(kRemoteName, {"components"}).out.find(std::to_string(id) + "\t"), std::string::npos);
    EXPECT_EQ(CodeOf([&] { remote->DeleteComponent(id); }), DMIERR_COMPONENT_NOT_FOUND);

    // A MIF the provider refuses; a file that is not there fails before any DMI call.
    const fs::path bad = site_.dir() / "bad.mif";
    std::ofstream(bad) << "Start Component\nName = \"No ComponentID\"\nEnd Component\n";
    EXPECT_EQ(CodeOf([&] { remote->AddComponent(bad.c_str()); }), DMIERR_BAD_MIF_FILE);
    Held<CDmiMachineNode> local(Resolve("local"));
    EXPECT_EQ(CodeOf([&] { local->AddComponent((site_.dir() / "missing.mif").c_str()); }), DMIERR_FILE_ERROR);
    EXPECT_EQ(local->GetHandle(), 0u);
}

// A class listing gives the machine's own component nodes; one installed since the machine listed
// its components is left out.
TEST_F(MachineSite, ComponentsByClassAreTheMachinesOwnNodes) {
    Held<CDmiMachineNode> local(Resolve("local"));
    Held<CDmiNodeArray> children(local->GetChildren());
    Held<CDmiNodeArray> identified(local->GetComponentsByClass("DMTF|ComponentID|001"));
    EXPECT_EQ(Segments(identified.get()), (std::vector<std::string>{"1", "2", "3"}));
    for (INT_PTR i = 0; i < identified->GetCount(); ++i) EXPECT_EQ(identified->NodeAt(i), children->NodeAt(i));

    const DWORD added = Install(kLocalName, engine_test::kEngineRackMif);
    ASSERT_NE(added, 0u);
    Held<CDmiNodeArray> bays(local->GetComponentsByClass("RWD|Rack Bays|001"));
    EXPECT_EQ(Segments(bays.get()), std::vector<std::string>{std::to_string(local_.rack)});
    // No component of the class: the provider's "not found" status.
    EXPECT_EQ(CodeOf([&] { local->GetComponentsByClass("RWD|No Such Class|001")->Release(); }),
              DMIERR_COMPONENT_NOT_FOUND);
}

// The counted subscription: its row in component 1 carries the machine's RPC type, transport,
// subscription address and a subscriber id from 1024 on; the second Unsubscribe deletes it; filter
// rows go with the same keys; the last release of the machine removes what is left.
TEST_F(MachineSite, SubscriptionRowsAreCountedAndFilteredAndGoWithTheMachine) {
    const char* never = "30000101000000.000000+000";
    Held<CDmiMachineNode> local(Resolve("local"));
    Held<CDmiMachineNode> remote(Resolve(RemotePath()));
    local->Subscribe(never, never, 1);
    EXPECT_EQ(local->GetSubscriptionCount(), 1);
    EXPECT_EQ(local->GetSubscriberId(), DMI_FIRST_SUBSCRIBER_ID);
    remote->Subscribe(never, never, 1);
    EXPECT_EQ(remote->GetSubscriberId(), DMI_FIRST_SUBSCRIBER_ID + 1);

    std::string rows = Subscriptions(kLocalName);
    EXPECT_NE(rows.find("1=dce\t2=ncalrpc\t3="), std::string::npos) << rows;
    EXPECT_NE(rows.find("4=1024"), std::string::npos) << rows;
    EXPECT_NE(rows.find(DmiAccess_GetSubscriptionAddress(local.get()).GetString()), std::string::npos);
    EXPECT_NE(Subscriptions(kRemoteName).find("2=ncacn_ip_tcp"), std::string::npos);

    local->AddFilter(0xFFFFFFFFu, "||", 63);
    rows = Subscriptions(kLocalName);
    EXPECT_NE(rows.substr(rows.find("filters:")).find("5=-1\t6=||\t7=63"), std::string::npos) << rows;
    local->DeleteFilter(0xFFFFFFFFu, "||");
    rows = Subscriptions(kLocalName);
    EXPECT_EQ(rows.substr(rows.find("filters:")).find("4=1024"), std::string::npos) << rows;

    local->Subscribe(never, never, 1);
    local->Unsubscribe();
    EXPECT_EQ(local->GetSubscriptionCount(), 1);
    EXPECT_NE(Subscriptions(kLocalName).find("4=1024"), std::string::npos);
    local->Unsubscribe();
    EXPECT_EQ(local->GetSubscriptionCount(), 0);
    EXPECT_EQ(Subscriptions(kLocalName).find("4=1024"), std::string::npos);
    local->Unsubscribe();  // nothing left to undo
    EXPECT_EQ(local->GetSubscriptionCount(), 0);

    // The remote machine is still subscribed twice when its last user goes: its row goes with it.
    remote->Subscribe(never, never, 1);
    remote.reset();
    root_.reset();
    EXPECT_EQ(Subscriptions(kRemoteName).find("4=1025"), std::string::npos);
}

// A first subscription whose row the provider already has (0x105) counts as subscribed; any other
// refusal of the row leaves the count at 0.
TEST_F(MachineSite, AFirstSubscriptionCountsOnlyWhenItsRowIsThere) {
    const char* never = "30000101000000.000000+000";
    Held<CDmiMachineNode> local(Resolve("local"));
    struct Case {
        DmiErrorStatus refusal;
        LONG count;
    } cases[] = {{DMIERR_ILLEGAL_KEYS, 1}, {DMIERR_UNABLE_TO_ADD_ROW, 0}, {DMIERR_INSUFFICIENT_PRIVILEGES, 0}};
    for (const Case& c : cases) {
        InjectStatus(kLocalName, Call::AddRow, c.refusal, 1);
        local->Subscribe(never, never, 1);
        EXPECT_EQ(local->GetSubscriptionCount(), c.count) << std::hex << c.refusal;
        EXPECT_EQ(Subscriptions(kLocalName).find("4=" + std::to_string(local->GetSubscriberId())), std::string::npos);
        local->Unsubscribe();
        EXPECT_EQ(local->GetSubscriptionCount(), 0);
    }
}

}  // namespace
