// The providers' part of the end-to-end fixtures: a temporary site of two machines, CONSOLE (Windows
// NT, the machine this test process runs on) and SERVER (UnixWare), each running its own dmispd
// (started with --test-switches, stopped at the end). The engine's registry key is imported into
// CONSOLE's registry from data/registry/dmi_engine_defaults.reg, and SERVER is listed as a machine of
// the TCP/IP transport of DCE, so that
//   "local"                    reaches CONSOLE's provider over its local socket (node "", dce, ncalrpc),
//   RemotePath() = "dce|tcp/ip|<SERVER's address>"   reaches SERVER's provider over TCP.
// Both providers get the MIF fixtures installed: data/mif/sample_chassis.mif and the engine's own
// tests/data/engine_rack.mif (string keys, two keys, an octet-string key, write-only and unsupported
// attributes); their component ids are in local_ and remote_.
//
// The provider's test switches (an injected status for the next N calls of a kind, a reply cap that
// splits list and row replies into batches of status 1, a failing attribute, a delay) are set over
// the provider's local socket through the client core, on either machine; so are the call counts
// (how many calls of each kind the provider served).
//
// Nothing here links the engine: the engine's fixture (engine_site.h) adds it, and a client that
// reaches the engine only through the automation module uses this part alone.
//
// Derived fixtures may change what SetUp does by setting the flags below in their constructor.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "com/activation.h"
#include "dmi/client.h"
#include "dmi/protocol.h"
#include "dmi/provider.h"
#include "dmispd_helpers.h"
#include "registry/regedit4.h"
#include "registry/registry.h"

namespace engine_test {

namespace fs = std::filesystem;
using dmispd_test::Kind;
using dmispd_test::TempSite;
using dmispd_test::ToolRun;

inline const fs::path kEngineRegistryFixture =
    fs::path(RWD_SOURCE_DIR) / "data" / "registry" / "dmi_engine_defaults.reg";
inline const fs::path kSampleChassisMif = fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "sample_chassis.mif";
inline const fs::path kEngineRackMif = fs::path(RWD_SOURCE_DIR) / "dmi" / "engine" / "tests" / "data" / "engine_rack.mif";

// The engine's registry key as a REGEDIT4 key path.
inline const std::string kEngineKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Pyx Toolkit\\PyxDmiEngine\\1.0";

// Component ids of the installed fixtures on one provider (component 1 is the provider's own).
struct InstalledComponents {
    DWORD chassis = 0;  // sample_chassis.mif
    DWORD rack = 0;     // engine_rack.mif
};

// Ids inside engine_rack.mif.
namespace rack {
inline constexpr DWORD kControls = 2;  // scalar: 1 label (rw), 2 write-only, 3 unsupported, 4 gauge (rw)
inline constexpr DWORD kBays = 3;      // key 1 (string): "Bay A", "bay B", "Slot|7\back"
inline constexpr DWORD kPorts = 4;     // keys 1 (integer), 2 (string): (1,"Eth0") (1,"Eth1") (2,"Eth0")
inline constexpr DWORD kTags = 5;      // key 1 (octet string): 01 02 'A' 'B', ff 00 'z' 'z'
}  // namespace rack

class ProviderSite : public ::testing::Test {
protected:
    static constexpr const char* kLocalName = "CONSOLE";
    static constexpr const char* kRemoteName = "SERVER";

    ProviderSite() : site_({{kLocalName, Kind::WinNT}, {kRemoteName, Kind::UnixWare}}) {}

    ~ProviderSite() override {
        for (const char* name : {kLocalName, kRemoteName}) {
            const rwd::site::Machine m = site_.machine(name);
            if (fs::exists(m.run() / "dmispd.pid")) dmispd_test::signal_and_wait(dmispd_test::pid_of(m), SIGTERM);
        }
    }

    void SetUp() override {
        if (import_registry_) {
            ImportRegistry(dmispd_test::slurp(kEngineRegistryFixture));
            if (list_remote_machine_)
                ImportRegistry("REGEDIT4\n\n[" + kEngineKey + "\\Remoting\\DCE\\Tcp/ip\\Machines]\n\"" +
                               std::string(kRemoteName) + "\"=\"" + RemoteAddress() + "\"\n");
        }
        if (start_providers_) {
            for (const char* name : {kLocalName, kRemoteName}) {
                StartProvider(name);
                if (HasFatalFailure()) return;
            }
            if (install_mifs_) {
                local_.chassis = Install(kLocalName, kSampleChassisMif);
                local_.rack = Install(kLocalName, kEngineRackMif);
                remote_.chassis = Install(kRemoteName, kSampleChassisMif);
                remote_.rack = Install(kRemoteName, kEngineRackMif);
            }
        }
    }

    // ---- Machines and paths ------------------------------------------------------------------------

    rwd::site::Machine Machine(const std::string& name) const { return site_.machine(name); }
    std::string RemoteAddress() const { return site_.machine(kRemoteName).address; }
    // The engine path of the remote machine (lower case, as the engine writes it).
    std::string RemotePath() const { return "dce|tcp/ip|" + RemoteAddress(); }

    // Imports REGEDIT4 text into the current machine's (CONSOLE's) registry.
    void ImportRegistry(const std::string& text) {
        std::string error;
        ASSERT_EQ(rwd::registry::import_regedit4(nullptr, text, &error), ERROR_SUCCESS) << error;
    }

    // ---- Providers -----------------------------------------------------------------------------------

    void StartProvider(const std::string& name) {
        const ToolRun r = dmispd_test::run_tool(site_.dir(), "dmispd", {"--machine", name, "--test-switches"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // SIGTERM (an orderly stop) or SIGKILL (the provider vanishes); true once the process has gone.
    bool StopProvider(const std::string& name, int sig = SIGTERM) {
        return dmispd_test::signal_and_wait(dmispd_test::pid_of(Machine(name)), sig);
    }

    // A copy of a file in the site's folder (the engine reads files through the path layer, which
    // reaches only the site); its path.
    fs::path CopyIntoSite(const fs::path& file) {
        const fs::path copy = site_.dir() / file.filename();
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    // Installs a MIF with dmictl (over the local socket or TCP); the new component's id, 0 on failure.
    DWORD Install(const std::string& name, const fs::path& mif) {
        const ToolRun r = dmispd_test::run_tool(site_.dir(), "dmictl", {"-m", name, "install", mif.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream in(r.out);
        std::string installed, component;
        DWORD id = 0;
        in >> installed >> component >> id;
        return id;
    }
    // Runs body on a thread of its own with its own apartment; the objects it made are gone, and the
    // modules no longer used unloaded, before it returns (so before the providers stop).
    static void InApartment(const std::function<void()>& body) {
        std::thread t([&] {
            ASSERT_EQ(CoInitialize(nullptr), S_OK);
            body();
            CoFreeUnusedLibraries();
            CoUninitialize();
        });
        t.join();
    }

    // Registers the automation engine on the site as a console machine has it: the key every machine
    // has for type libraries, then regsvr of the engine's module (quietly with `quiet`).
    void RegisterEngine(bool quiet = false) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        std::vector<std::string> args{"PyxDmiEngine.dll"};
        if (quiet) args.insert(args.begin(), "/s");
        const ToolRun r = dmispd_test::run_tool(site_.dir(), "regsvr", args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    ToolRun Dmictl(const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), {"-m", name});
        return dmispd_test::run_tool(site_.dir(), "dmictl", std::move(args));
    }

    // ---- Test switches (over the provider's local socket) --------------------------------------------

    using Call = rwd::dmi::provider::Call;

    DmiErrorStatus Switch(const std::string& name, const rwd::dmi::protocol::Request& request,
                          rwd::dmi::protocol::Reply* out = nullptr) {
        rwd::dmi::client::Endpoint endpoint;
        endpoint.kind = rwd::dmi::client::Endpoint::Kind::Local;
        endpoint.socket = rwd::dmi::client::local_socket(Machine(name));
        endpoint.rpc = "dce";
        endpoint.transport = "ncalrpc";
        DmiErrorStatus status = 0;
        auto connection = rwd::dmi::client::open_connection(endpoint, nullptr, &status);
        if (!connection) return status;
        rwd::dmi::protocol::Reply reply;
        return connection->call(request, out ? *out : reply);
    }
    // Originates one event of the component on a provider: one row of group 1 whose attribute 2 (the
    // severity) is `severity` (16: critical).
    void OriginateEvent(const std::string& name, DWORD comp, DmiInteger severity = 16) {
        DmiErrorStatus st = 0;
        DmiMultiRowData* rows = DmiNewMultiRowData(1, nullptr, &st);
        ASSERT_NE(rows, nullptr);
        rows->list[0].compId = comp;
        rows->list[0].groupId = 1;
        rows->list[0].values = DmiNewAttributeValues(1, nullptr, &st);
        rows->list[0].values->list[0].id = 2;
        rows->list[0].values->list[0].data.type = MIF_INTEGER;
        rows->list[0].values->list[0].data.value.integer = severity;
        rwd::dmi::protocol::Request r(rwd::dmi::protocol::Op::SwitchOriginateEvent);
        r.comp = comp;
        r.rows = rows;
        EXPECT_EQ(Switch(name, r), 0u);
        DmiFreeMultiRowData(rows, nullptr);
    }
    // The next `count` calls of that kind answer `status` (and do nothing else).
    void InjectStatus(const std::string& name, Call call, DmiErrorStatus status, unsigned count = 1) {
        rwd::dmi::protocol::Request r(rwd::dmi::protocol::Op::SwitchInjectStatus);
        r.call = static_cast<uint32_t>(call);
        r.status = status;
        r.count = count;
        ASSERT_EQ(Switch(name, r), 0u);
    }
    // At most `entries` entries per list or row reply, the rest following with status 1 (0: off).
    void ReplyCap(const std::string& name, unsigned entries) {
        rwd::dmi::protocol::Request r(rwd::dmi::protocol::Op::SwitchReplyCap);
        r.count = entries;
        ASSERT_EQ(Switch(name, r), 0u);
    }
    // Reads of that attribute fail with `status` (0 clears it).
    void FailAttribute(const std::string& name, DWORD comp, DWORD group, DWORD attr, DmiErrorStatus status) {
        rwd::dmi::protocol::Request r(rwd::dmi::protocol::Op::SwitchFailAttribute);
        r.comp = comp;
        r.group = group;
        r.attr = attr;
        r.status = status;
        ASSERT_EQ(Switch(name, r), 0u);
    }
    // Each call of that kind first waits `ms` on the provider's clock.
    void Delay(const std::string& name, Call call, uint32_t ms) {
        rwd::dmi::protocol::Request r(rwd::dmi::protocol::Op::SwitchDelay);
        r.call = static_cast<uint32_t>(call);
        r.ms = ms;
        ASSERT_EQ(Switch(name, r), 0u);
    }
    // The management calls of each kind the provider served since it started or the last reset
    // (indexed by Call); with `reset` they start again from 0.
    std::vector<uint32_t> CallCounts(const std::string& name, bool reset = false) {
        rwd::dmi::protocol::Request r(rwd::dmi::protocol::Op::SwitchCallCounts);
        r.count = reset ? 1 : 0;
        rwd::dmi::protocol::Reply reply;
        EXPECT_EQ(Switch(name, r, &reply), 0u);
        return reply.counts;
    }
    // A table of the provider walks in a circle: DMI_NEXT from its `rows`-th row (or its last)
    // answers its first row again; 0 clears it.
    void LoopRows(const std::string& name, DmiId comp, DmiId group, unsigned rows) {
        rwd::dmi::protocol::Request r(rwd::dmi::protocol::Op::SwitchLoopRows);
        r.comp = comp;
        r.group = group;
        r.count = rows;
        ASSERT_EQ(Switch(name, r), 0u);
    }
    void ResetSwitches(const std::string& name) {
        ASSERT_EQ(Switch(name, rwd::dmi::protocol::Request(rwd::dmi::protocol::Op::SwitchReset)), 0u);
    }

    // What SetUp does (derived fixtures change these in their constructor).
    bool import_registry_ = true;
    bool list_remote_machine_ = true;
    bool start_providers_ = true;
    bool install_mifs_ = true;

    TempSite site_;
    InstalledComponents local_, remote_;
};

}  // namespace engine_test
