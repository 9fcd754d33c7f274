// The machine side of the access layer and the machine nodes against the scripted client library
// (tests/fake_wdmc): the success test, the default node, registration tries and pauses on the manual
// clock, one registration shared by every user, the throwing entry point, a "more data" reply that
// makes no progress, the language list's 0x202 rule, and a MIF file that cannot be read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/clock.h"
#include "engine/dmi_access.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "machine_helpers.h"

namespace fs = std::filesystem;
using machine_test::CodeOf;
using machine_test::RunWithPauses;

namespace {

const fs::path kFakeLibrary = fs::path(RWD_TEST_MODULE_DIR) / "engine_wdmc_full" / "WDMC.so";

template <class F>
F Script(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(DmiClientApi()->m_hModule, name)));
}
void SetStatus(const char* name, DmiErrorStatus status) {
    Script<void (*)(const char*, DmiErrorStatus)>("FakeWdmcSetStatus")(name, status);
}
void SetThrow(const char* name, bool on) { Script<void (*)(const char*, int)>("FakeWdmcSetThrow")(name, on ? 1 : 0); }
int Calls(const char* name) { return Script<int (*)(const char*)>("FakeWdmcCalls")(name); }

// Binds the scripted library (the tree's upper levels are not walked).
class FakeClient : public ::testing::Test {
protected:
    void SetUp() override {
        // A module named by its path loads only from a folder of the module search list.
        setenv("RWD_MODULE_DIRS", kFakeLibrary.parent_path().c_str(), 1);
        DmiSetClientLibraryName(kFakeLibrary.c_str());
        DmiSetTreeWalk([] {});
        ASSERT_EQ(RevalidateTree(), 1);
        ASSERT_NE(DmiClientApi(), nullptr);
    }
};

// Machines built by hand: the local one (dce, ncalrpc, "") and one without upper levels. Each gets
// a second reference, the user's: a node at count 1 is one only its parent holds, which unregisters.
struct Machines {
    Machines()
        : local(new CDmiLocalMachineNode("dce", "ncalrpc", "")), remote(new CDmiMachineNode("10.1.2.3", "server")) {
        local->AddRef();
        remote->AddRef();
    }
    ~Machines() {
        for (CDmiMachineNode* m : {static_cast<CDmiMachineNode*>(local), remote}) {
            m->Release();
            m->Release();
        }
    }
    CDmiLocalMachineNode* local;
    CDmiMachineNode* remote;
};

TEST(DmiAccessRules, ZeroOneTwoAndNoDescriptionPass) {
    struct Case {
        DmiErrorStatus status;
        BOOL passes;
    } cases[] = {{0, TRUE},     {1, TRUE},     {2, TRUE},      {0x109, TRUE},  {3, FALSE},
                 {0x100, FALSE}, {0x202, FALSE}, {0x503, FALSE}, {0x30000, FALSE}};
    for (const Case& c : cases) EXPECT_EQ(DmiAccess_IsSuccess(c.status), c.passes) << std::hex << c.status;
}

TEST(DmiAccessRules, WithoutTheBindingCallsRaise0x30005) {
    EXPECT_EQ(CodeOf([] { DmiAccess_SetDefaultNode("dce", "ncalrpc", ""); }), DMI_ENGINE_CLIENT_NOT_INSTALLED);
    EXPECT_EQ(CodeOf([] { delete DmiAccess_ListLanguages(1, 1); }), DMI_ENGINE_CLIENT_NOT_INSTALLED);
}

TEST_F(FakeClient, TheDefaultNodePassesOnlyWithZero) {
    EXPECT_EQ(CodeOf([] { DmiAccess_SetDefaultNode("dce", "ncalrpc", ""); }), 0u);
    SetStatus("DmiSetDefaultNode", 2);
    EXPECT_EQ(CodeOf([] { DmiAccess_SetDefaultNode("dce", "ncalrpc", ""); }), 2u);
    EXPECT_EQ(Calls("DmiSetDefaultNode"), 2);
    // The three strings were made and freed (built by the engine: no client descriptor).
    EXPECT_EQ(Calls("DmiNewString"), 6);
    EXPECT_EQ(Calls("DmiFreeString"), 6);
}

TEST_F(FakeClient, LanguageListsTreatIllegalCommandAsNone) {
    struct Case {
        DmiErrorStatus status;
        DWORD raised;
    } cases[] = {{0, 0}, {0x202, 0}, {2, 0}, {3, 3}, {0x30000, 0x30000}};
    for (const Case& c : cases) {
        SetStatus("DmiListLanguages", c.status);
        std::unique_ptr<CStringArray> list;
        EXPECT_EQ(CodeOf([&] { list.reset(DmiAccess_ListLanguages(7, 2)); }), c.raised) << std::hex << c.status;
        if (!c.raised) {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->GetSize(), 0);
        }
    }
}

TEST_F(FakeClient, AMifThatCannotBeReadIs0x20DBeforeAnyCall) {
    Machines m;
    EXPECT_EQ(CodeOf([&] { m.local->AddComponent("C:\\no such folder\\none.mif"); }), DMIERR_FILE_ERROR);
    EXPECT_EQ(CodeOf([&] { m.local->AddComponent(::testing::TempDir().c_str()); }), DMIERR_FILE_ERROR);  // a folder
    EXPECT_EQ(Calls("DmiSetDefaultNode"), 0);
    EXPECT_EQ(Calls("DmiRegister"), 0);
    EXPECT_EQ(Calls("DmiAddComponent"), 0);
}

TEST_F(FakeClient, IsAliveIsZeroWithoutAHandleAndNeverRaises) {
    Machines m;
    EXPECT_EQ(m.local->IsAlive(), FALSE);
    EXPECT_EQ(Calls("DmiListLanguages"), 0);
    ASSERT_EQ(CodeOf([&] { m.local->Connect(); }), 0u);
    EXPECT_EQ(m.local->IsAlive(), TRUE);
    SetThrow("DmiListLanguages", true);
    EXPECT_EQ(m.local->IsAlive(), FALSE);
    SetThrow("DmiListLanguages", false);
    SetStatus("DmiListLanguages", 0x503);
    EXPECT_EQ(m.local->IsAlive(), FALSE);
}

// Five tries 500 ms apart for the local machine, one for another; the pause also follows the last
// try, and the last status is raised. A throwing entry point counts as status 0x30000.
TEST_F(FakeClient, RegistrationTriesFiveTimesLocallyAndOnceRemotely) {
    struct Case {
        bool local;
        bool throws;
        int tries;
        DWORD code;
    } cases[] = {{true, false, 5, 0x503}, {false, false, 1, 0x503}, {false, true, 1, DMI_ENGINE_SERVICE_UNAVAILABLE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local ? "local" : "remote");
        Machines m;
        CDmiMachineNode* machine = c.local ? static_cast<CDmiMachineNode*>(m.local) : m.remote;
        const int before = Calls("DmiRegister");
        SetStatus("DmiRegister", 0x503);
        SetThrow("DmiRegister", c.throws);
        rwd::base::ManualClock clock;
        const auto run = RunWithPauses(clock, c.tries, [&] { machine->Connect(); });
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.pauses, c.tries);
        EXPECT_EQ(Calls("DmiRegister") - before, c.tries);
        EXPECT_EQ(machine->GetHandle(), 0u);

        // The next Connect tries again; a success ends the tries at once.
        SetThrow("DmiRegister", false);
        SetStatus("DmiRegister", 0);
        const auto again = RunWithPauses(clock, 0, [&] { machine->Connect(); });
        EXPECT_EQ(again.code, 0u);
        EXPECT_EQ(again.pauses, 0);
        EXPECT_EQ(machine->GetHandle(), 7u);
        EXPECT_EQ(machine->GetLanguage(), "en|US|iso8859-1");
    }
}

// Every Connect sets the default node; only the first registers. A failure to set the default node
// comes before any registration.
TEST_F(FakeClient, OneRegistrationAndTheDefaultNodeBeforeEveryCall) {
    Machines m;
    ASSERT_EQ(m.local->Connect(), 7u);
    const int nodes = Calls("DmiSetDefaultNode");
    EXPECT_EQ(Calls("DmiRegister"), 1);
    EXPECT_EQ(Calls("DmiSetConfig"), 1);
    EXPECT_EQ(m.local->Connect(), 7u);
    EXPECT_EQ(m.local->Connect(), 7u);
    EXPECT_EQ(Calls("DmiSetDefaultNode"), nodes + 2);
    EXPECT_EQ(Calls("DmiRegister"), 1);

    SetStatus("DmiSetDefaultNode", 0x501);
    EXPECT_EQ(CodeOf([&] { m.remote->Connect(); }), 0x501u);
    EXPECT_EQ(Calls("DmiRegister"), 1);

    // Unregistering makes the next Connect register again.
    SetStatus("DmiSetDefaultNode", 0);
    m.local->Unregister();
    EXPECT_EQ(m.local->GetHandle(), 0u);
    EXPECT_EQ(Calls("DmiUnregister"), 1);
    m.local->Connect();
    EXPECT_EQ(Calls("DmiRegister"), 2);
}

// The client library takes an SPX address only as "~" + address: a machine under an ncacn_spx
// transport gets the "~" when its address lacks it; one that has it (the service layer's form) and
// the other transports keep theirs.
TEST_F(FakeClient, AnSpxMachineGetsTheTildeTheClientLibraryWants) {
    struct Case {
        const char* alias;
        const char* address;
        const char* sent;
    };
    const Case cases[] = {
        {"ncacn_spx", "127.0.0.9", "~127.0.0.9"},
        {"NCACN_SPX", "127.0.0.9", "~127.0.0.9"},
        {"ncacn_spx", "~NWSRV", "~NWSRV"},
        {"ncacn_ip_tcp", "127.0.0.9", "127.0.0.9"},
    };
    auto last = Script<void (*)(char*, int)>("FakeWdmcLastNodeAddress");
    for (const Case& c : cases) {
        auto* rpc = new CDmiRpcNode(0, "onc", "onc", "");
        auto* transport = new CDmiTransportNode(0, "spx", c.alias, "spx", "");
        auto* machine = new CDmiMachineNode(c.address, "server");
        machine->AddRef();
        transport->SetParent(rpc);
        machine->SetParent(transport);
        EXPECT_EQ(machine->GetTransport(), c.alias);
        machine->Connect();
        char sent[64] = {};
        last(sent, sizeof sent);
        EXPECT_STREQ(sent, c.sent) << c.alias << " " << c.address;
        EXPECT_EQ(machine->GetAddress(), c.address) << "the node keeps its own address";
        machine->Unregister();
        machine->SetParent(nullptr);
        transport->SetParent(nullptr);
        machine->Release();
        machine->Release();
        transport->Release();
        rpc->Release();
    }
}

// The character-set probe reads the name of the component's group 1: as 8-bit text it corrects a
// "unicode" language to iso8859-1, as UTF-16 an iso8859-1 language to unicode; a failing listing or
// a name without "component" leaves the language as it is.
TEST_F(FakeClient, TheCharsetProbeReadsGroupOnesName) {
    Machines m;
    const std::string narrow = "ComponentID";
    std::string wide;
    for (char c : narrow) wide += std::string{c, '\0'};
    struct Case {
        std::string name;
        DmiErrorStatus status;
        const char* in;
        const char* out;
    } cases[] = {
        {narrow + '\0', 0, "en|US|unicode", "en|US|iso8859-1"},
        {narrow + '\0', 0, "en|US|iso8859-1", "en|US|iso8859-1"},
        {narrow + '\0', 0, "en|US|unicode+iso8859-1", "en|US|unicode+iso8859-1"},
        {narrow + '\0', 0x104, "en|US|unicode", "en|US|unicode"},
        {wide, 0, "en|US|iso8859-1", "en|US|unicode"},
        {wide, 0, "de|DE|iso8859-1|x", "de|DE|unicode"},
        {wide, 0, "en|US|unicode", "en|US|unicode"},
        {wide + "X", 0, "en|US|iso8859-1", "en|US|unicode"},  // an odd byte is left over, not read
        {"Fans", 0, "en|US|unicode", "en|US|unicode"},
    };
    auto setName = Script<void (*)(const char*, unsigned)>("FakeWdmcSetGroupName");
    for (const Case& c : cases) {
        setName(c.name.data(), static_cast<unsigned>(c.name.size()));
        SetStatus("DmiListGroups", c.status);
        EXPECT_EQ(DmiAccess_DetectCharset(m.local, 2, c.in), c.out) << c.in << " " << c.name.size();
    }
}

// A list reply of status 1 ("more data") without entries gives no id to go on from: 0x30000, not a
// loop.
TEST_F(FakeClient, MoreDataWithoutEntriesIsAnError) {
    Machines m;
    SetStatus("DmiListComponents", 1);
    EXPECT_EQ(CodeOf([&] { DmiAccess_ListComponents(m.local, CString(), nullptr)->Release(); }),
              DMI_ENGINE_SERVICE_UNAVAILABLE);
    EXPECT_EQ(Calls("DmiListComponents"), 1);
    SetStatus("DmiListComponents", 0);
    CDmiNodeArray* none = DmiAccess_ListComponents(m.local, CString(), nullptr);
    EXPECT_EQ(none->GetCount(), 0);
    none->Release();
}

// Without a subscription address of its own the machine does not subscribe at all (no row naming
// another address): the count stays 0 and no row is added.
TEST_F(FakeClient, NoSubscriptionAddressNoSubscription) {
    Machines m;
    SetStatus("DmiGetSubscriptionAddress", 0x503);
    m.local->Subscribe("30000101000000.000000+000", "30000101000000.000000+000", 1);
    EXPECT_EQ(Calls("DmiSetIndicationCallbacks"), 1);
    EXPECT_EQ(m.local->GetSubscriptionCount(), 0);
    EXPECT_EQ(Calls("DmiAddRow"), 0);
    EXPECT_EQ(m.local->GetSubscriberId(), 0u);
}

}  // namespace
