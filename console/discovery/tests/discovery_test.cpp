// The discovery plug-in end to end, with real processes: a site with the console machine CONSOLE and
// the servers SRV1 (dce and onc over TCP), SRV2 (onc over SPX only), BARE (a provider without the
// baseboard component) and DOWN (no provider); TxPlugin.so registered on CONSOLE by regsvr; toolhost
// playing the management console. What toolhost prints is the oracle.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dmispd_helpers.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "registry/registry.h"
#include "txplugin/txplugin.h"

namespace {

std::string Outline(const std::string& dump);
std::string Images(const std::string& outline, const std::string& node);

namespace fs = std::filesystem;
using dmispd_test::Kind;
using dmispd_test::run_tool;
using dmispd_test::TempSite;
using dmispd_test::ToolRun;

const fs::path kMifs = fs::path(RWD_SOURCE_DIR) / "data" / "mif";
const std::string kHealthComponent = "Orvik Corporation, Server Health";

// toolhost as a child: its standard input to write commands, its standard output read line by line.
class Host {
public:
    Host(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string path = std::string(RWD_TEST_BIN_DIR) + "/toolhost";
        std::vector<std::string> a{path};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Host() { Finish(); }
    void Send(const std::string& line) {
        const std::string l = line + "\n";
        [[maybe_unused]] ssize_t n = write(to_, l.data(), l.size());
    }
    // Reads until a line equal to `line` came (bounded: a minute of real time); whether it came.
    bool WaitFor(const std::string& line) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            for (const std::string& l : lines_)
                if (l == line) return true;
            if (std::chrono::steady_clock::now() > until || !ReadSome()) return false;
        }
    }
    // The exit status once standard input is closed.
    int Finish() {
        if (pid_ <= 0) return status_;
        if (to_ >= 0) close(to_);
        to_ = -1;
        while (ReadSome()) {
        }
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        close(from_);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }
    pid_t Pid() const { return pid_; }
    const std::vector<std::string>& Lines() const { return lines_; }
    size_t Count(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& l : lines_) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    std::string All() const {
        std::string s;
        for (const std::string& l : lines_) s += l + "\n";
        return s;
    }

private:
    bool ReadSome() {
        pollfd p{from_, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) return false;
        char buf[4096];
        const ssize_t n = read(from_, buf, sizeof buf);
        if (n <= 0) return false;
        partial_.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        return true;
    }
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1, status_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
};

using dmispd_test::children_named;

class TxPluginDiscovery : public ::testing::Test {
protected:
    TxPluginDiscovery()
        : site_({{"CONSOLE", Kind::WinNT}, {"SRV1", Kind::UnixWare}, {"SRV2", Kind::UnixWare}, {"BARE", Kind::UnixWare},
                 {"DOWN", Kind::UnixWare}}) {}
    ~TxPluginDiscovery() override {
        for (const char* name : {"SRV1", "SRV2", "BARE"}) {
            const rwd::site::Machine m = site_.machine(name);
            if (fs::exists(m.run() / "dmispd.pid")) dmispd_test::signal_and_wait(dmispd_test::pid_of(m), SIGTERM);
        }
    }
    void SetUp() override {
        // SRV2 answers only onc over SPX.
        std::ofstream(site_.machine("SRV2").root / "machine.conf", std::ios::app)
            << "dmi_rpc_types = onc\ndmi_transports = ncacn_spx\n";
        for (const char* name : {"SRV1", "SRV2", "BARE"}) {
            const ToolRun r = run_tool(site_.dir(), "dmispd", {"--machine", name, "--test-switches"});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        for (const char* name : {"SRV1", "SRV2"}) {
            Install(name, kMifs / "core" / "baseboard_standard.mif");
            Install(name, kMifs / "console" / "server_health.mif");
        }
        const ToolRun r = run_tool(site_.dir(), "regsvr", {"/s", std::string(RWD_STAGE_DIR) + "/lib/TxPlugin.so"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    // What the container needs besides the plug-in: the engine with its defaults and the core.
    void RegisterCore() {
        ASSERT_EQ(run_tool(site_.dir(), "rwdreg", {"-m", "CONSOLE", "import", (fs::path(RWD_SOURCE_DIR) / "data" / "registry" / "dmi_engine_defaults.reg").string()}).status, 0);
        for (const char* m : {"PyxDmiEngine.so", "KdxCore.so"}) {
            const ToolRun r = run_tool(site_.dir(), "regsvr", {"/s", std::string(RWD_STAGE_DIR) + "/lib/" + m});
            ASSERT_EQ(r.status, 0) << m << r.out << r.err;
        }
    }
    // rwdsnap dump of a process, again until the text holds `want` (bounded); the last text.
    // The tree's outline once `holds` is true of it (the last one read when the wait ends).
    std::string OutlineUntil(pid_t pid, const std::function<bool(const std::string&)>& holds) {
        const std::string out = (site_.dir() / "dump.txt").string();
        std::string outline;
        dmispd_test::eventually([&] {
            if (run_tool(site_.dir(), "rwdsnap", {"dump", std::to_string(pid), out}).status != 0) return false;
            outline = Outline(dmispd_test::slurp(out));
            return holds(outline);
        });
        return outline;
    }
    // The tree's outline once it holds every one of wants.
    std::string OutlineUntil(pid_t pid, const std::vector<std::string>& wants) {
        return OutlineUntil(pid, [&](const std::string& outline) {
            for (const std::string& want : wants)
                if (outline.find(want) == std::string::npos) return false;
            return true;
        });
    }
    // The tree's outline once each named node shows the images given (as Images gives them).
    std::string OutlineUntilImages(pid_t pid, const std::map<std::string, std::string>& wants) {
        return OutlineUntil(pid, [&](const std::string& outline) {
            for (const auto& [node, images] : wants)
                if (Images(outline, node) != images) return false;
            return true;
        });
    }
    // The process's dump once it holds any one of wants.
    std::string DumpUntilAny(pid_t pid, const std::vector<std::string>& wants) {
        const std::string out = (site_.dir() / "dump.txt").string();
        std::string text;
        dmispd_test::eventually([&] {
            if (run_tool(site_.dir(), "rwdsnap", {"dump", std::to_string(pid), out}).status != 0) return false;
            text = dmispd_test::slurp(out);
            for (const std::string& want : wants)
                if (text.find(want) != std::string::npos) return true;
            return false;
        });
        return text;
    }
    std::string DumpUntil(pid_t pid, const std::string& want) {
        const std::string out = (site_.dir() / "dump.txt").string();
        std::string text;
        dmispd_test::eventually([&] {
            if (run_tool(site_.dir(), "rwdsnap", {"dump", std::to_string(pid), out}).status != 0) return false;
            text = dmispd_test::slurp(out);
            return text.find(want) != std::string::npos;
        });
        return text;
    }
    // Over the machine's local socket (SRV2 answers nothing else over TCP).
    void Install(const std::string& machine, const fs::path& mif) {
        site_.use_machine(machine);
        const ToolRun r = run_tool(site_.dir(), "dmictl", {"install", mif.string()});
        site_.use_machine("CONSOLE");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string Address(const char* machine) const { return site_.machine(machine).address; }
    std::string Subscriptions(const char* machine) {
        return run_tool(site_.dir(), "dmictl", {"-m", machine, "subscriptions"}).out;
    }
    void Event(const char* machine, int severity) {
        site_.use_machine(machine);
        const ToolRun r = run_tool(site_.dir(), "dmictl",
                                   {"event", kHealthComponent, "Orvik|Server Health Event|001", std::to_string(severity)});
        site_.use_machine("CONSOLE");
        ASSERT_EQ(r.status, 0) << r.err;
    }

    TempSite site_;
};

TEST_F(TxPluginDiscovery, ServersAreReportedWithTheirCommandLinesAndStatesAndFollowTheirEvents) {
    const std::string srv1 = Address("SRV1"), srv2 = Address("SRV2");
    Host host({srv1, srv2, "BARE", "DOWN"});
    ASSERT_TRUE(host.WaitFor("ready")) << host.All();
    EXPECT_TRUE(host.WaitFor("command " + srv1 + " rwdquor.exe /rpc:dce /net:TCPIP /addr:" + srv1)) << host.All();
    EXPECT_TRUE(host.WaitFor("state " + srv1 + " 3")) << host.All();
    EXPECT_TRUE(host.WaitFor("command " + srv2 + " rwdquor.exe /rpc:onc /net:SPX /addr:" + srv2)) << host.All();
    EXPECT_TRUE(host.WaitFor("state " + srv2 + " 3")) << host.All();
    EXPECT_EQ(host.Count("name Orvik, Telemetrix Control"), 1u) << host.All();
    EXPECT_EQ(host.Count("icon 32 32"), 1u) << host.All();

    // The tool's rows on SRV1: the subscription and the filter (its pid, any class, all severities).
    const std::string rows = Subscriptions("SRV1");
    EXPECT_NE(rows.find(std::to_string(host.Pid())), std::string::npos) << rows;
    EXPECT_NE(rows.find("||"), std::string::npos) << rows;
    EXPECT_NE(rows.find("63"), std::string::npos) << rows;

    // Health events: the node found by its address, its new state.
    const struct {
        int severity, state;
    } events[] = {{16, 5}, {1, 1}, {8, 4}, {32, 6}};
    for (const auto& e : events) {
        Event("SRV1", e.severity);
        EXPECT_TRUE(host.WaitFor("state " + srv1 + " " + std::to_string(e.state))) << e.severity << "\n" << host.All();
    }
    EXPECT_TRUE(host.WaitFor("find " + srv1 + " found")) << host.All();
    Event("SRV2", 16);
    EXPECT_TRUE(host.WaitFor("state " + srv2 + " 5")) << host.All();

    // Launch: only the line reported for the node.
    host.Send("launch " + srv1 + " rwdquor.exe /addr:SRV1 /emc:cvhk2");
    EXPECT_TRUE(host.WaitFor("launch " + srv1 + " 0x80004005 result -1")) << host.All();
    host.Send("launch 127.0.0.99 rwdquor.exe /rpc:dce /net:TCPIP /addr:" + srv1);
    EXPECT_TRUE(host.WaitFor("launch 127.0.0.99 0x80004005 result -1")) << host.All();
    host.Send("frobnicate");
    EXPECT_TRUE(host.WaitFor("error: unknown command")) << host.All();
    EXPECT_TRUE(children_named(host.Pid(), "RwdQuor").empty()) << "a refused line starts nothing";

    host.Send("quit");
    EXPECT_EQ(host.Finish(), 0);
    // BARE and DOWN were never reported.
    for (const char* name : {"BARE", "DOWN"}) {
        EXPECT_EQ(host.All().find("command " + std::string(name)), std::string::npos) << host.All();
        EXPECT_EQ(host.All().find("state " + std::string(name)), std::string::npos) << host.All();
    }
    // Shutdown at the end took the rows away.
    const std::string after = Subscriptions("SRV1");
    EXPECT_EQ(after.find(std::to_string(host.Pid() > 0 ? host.Pid() : 0) + " "), std::string::npos) << after;
}

// A server without the server-health component is reported with state 2 and has no rows.
TEST_F(TxPluginDiscovery, AServerWithoutTheHealthComponentIsReportedUnknownWithoutRows) {
    const ToolRun list = run_tool(site_.dir(), "dmictl", {"-m", "SRV1", "components"});
    std::string id;
    const size_t where = list.out.find(kHealthComponent);
    ASSERT_NE(where, std::string::npos) << list.out;
    const size_t line = list.out.rfind('\n', where);
    std::istringstream in(list.out.substr(line == std::string::npos ? 0 : line + 1));
    in >> id;  // "ID<tab>NAME"
    ASSERT_EQ(run_tool(site_.dir(), "dmictl", {"-m", "SRV1", "remove", id}).status, 0);
    const std::string srv1 = Address("SRV1");
    Host host({srv1});
    EXPECT_TRUE(host.WaitFor("state " + srv1 + " 2")) << host.All();
    EXPECT_EQ(Subscriptions("SRV1").find("||"), std::string::npos);
    EXPECT_EQ(host.Finish(), 0);
}

// A console that refuses the command line still gets the node's state.
TEST_F(TxPluginDiscovery, TheStateIsReportedWhenTheConsoleRefusesTheCommandLine) {
    const std::string srv1 = Address("SRV1");
    Host host({});
    ASSERT_TRUE(host.WaitFor("ready")) << host.All();
    host.Send("refuse commands");
    host.Send("discover " + srv1);
    EXPECT_TRUE(host.WaitFor("command! " + srv1 + " 0x80004005")) << host.All();
    EXPECT_TRUE(host.WaitFor("state " + srv1 + " 3")) << host.All();
    host.Send("quit");
    EXPECT_EQ(host.Finish(), 0);
}

// The registration: both classes, the tool list entry and the time of the install (UTC seconds);
// unregistering keeps the console's key.
TEST_F(TxPluginDiscovery, RegistrationWritesTheToolListAndTheInstallTime) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD when = 0, size = sizeof when, type = 0;
    ASSERT_EQ(RegQueryValueEx(key, "MostRecentInstall", nullptr, &type, reinterpret_cast<BYTE*>(&when), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_LE(std::llabs(static_cast<long long>(std::time(nullptr)) - static_cast<long long>(when)), 60);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\Tools", 0, KEY_READ, &key), ERROR_SUCCESS);
    char text[8] = "x";
    size = sizeof text;
    EXPECT_EQ(RegQueryValueEx(key, "TxPlugin.TxPlugin.1", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "");
    RegCloseKey(key);
    for (const char* clsid : {"CLSID\\{66430B51-78EA-11D2-8BE8-00A0C91EEED2}", "CLSID\\{D62806A1-C518-11D2-B8B7-0080C76A016C}"}) {
        ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, clsid, 0, KEY_READ, &key), ERROR_SUCCESS) << clsid;
        char lib[64] = {};
        size = sizeof lib;
        EXPECT_EQ(RegQueryValueEx(key, "TypeLib", nullptr, &type, reinterpret_cast<BYTE*>(lib), &size), ERROR_SUCCESS);
        EXPECT_STREQ(lib, "{D628068F-C518-11D2-B8B7-0080C76A016C}");
        RegCloseKey(key);
    }

    const ToolRun r = run_tool(site_.dir(), "regsvr", {"/s", "/u", std::string(RWD_STAGE_DIR) + "/lib/TxPlugin.so"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID\\{D62806A1-C518-11D2-B8B7-0080C76A016C}", 0, KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key, "MostRecentInstall", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);

    // A bad command line: exit 2; no tool to make: exit 1.
    Host bad({"/frob"});
    EXPECT_EQ(bad.Finish(), 2);
    Host none({"/tool:No.Such.1", "SRV1"});
    EXPECT_EQ(none.Finish(), 1);
}

// A sink that counts the events it gets.
class CountingSink : public IDMIClientEvents {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDMIClientEvents)) {
            *ppv = static_cast<IDMIClientEvents*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    STDMETHOD(OnEvent)(BSTR, LONG state, BSTR) override {
        last = state;
        ++events;
        return S_OK;
    }
    STDMETHOD(Shutdown)() override { return S_OK; }
    std::atomic<ULONG> refs{1};
    std::atomic<int> events{0};
    std::atomic<LONG> last{0};
};

// DMIClient in this process: the connection order per provider setting and given RPC type and
// transport, the component check (verify 7), attribute reads, and Advise / Unadvise with their rows.
TEST_F(TxPluginDiscovery, TheClientsConnectionOrderComponentsAndSubscriptions) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        IDMIClient* client = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_DMIClient, nullptr, CLSCTX_INPROC_SERVER, IID_IDMIClient, reinterpret_cast<void**>(&client)), S_OK);
        IDMIClient* again = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_DMIClient, nullptr, CLSCTX_INPROC_SERVER, IID_IDMIClient, reinterpret_cast<void**>(&again)), S_OK);
        EXPECT_EQ(client, again) << "one object per process";
        again->Release();
        using rwd::com::bstr_from_utf8;
        using rwd::com::bstr_to_utf8;
        struct Case {
            std::string address, rpc, net, component;
            HRESULT hr;
            std::string rpc_out, net_out;
        };
        const std::string srv1 = Address("SRV1"), srv2 = Address("SRV2");
        const Case cases[] = {
            {srv1, "", "", "", S_OK, "dce", "TCPIP"},
            {"SRV1", "", "", "Orvik Corporation, Baseboard", S_OK, "dce", "TCPIP"},
            {srv2, "", "", "", S_OK, "onc", "SPX"},
            {srv2, "onc", "SPX", "", S_OK, "onc", "SPX"},        // given: one registration ("~" added)
            {srv2, "dce", "TCPIP", "", E_FAIL, "dce", "TCPIP"},  // the provider refuses dce
            {srv1, "onc", "TCPIP", "orvik corporation, baseboard", S_OK, "onc", "TCPIP"},
            {"BARE", "", "", "Orvik Corporation, Baseboard", E_FAIL, "dce", "TCPIP"},
            {"BARE", "", "", "", S_OK, "dce", "TCPIP"},
            {"DOWN", "", "", "", E_FAIL, "", ""},
            {"NOSUCH", "", "", "", E_FAIL, "", ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.address + " " + c.rpc + " " + c.net + " " + c.component);
            BSTR address = bstr_from_utf8(c.address), component = bstr_from_utf8(c.component);
            BSTR rpc = c.rpc.empty() ? nullptr : bstr_from_utf8(c.rpc), net = c.net.empty() ? nullptr : bstr_from_utf8(c.net);
            EXPECT_EQ(client->GetNodeInfo(address, &rpc, &net, component, nullptr, 0, nullptr, nullptr), c.hr);
            EXPECT_EQ(bstr_to_utf8(rpc), c.rpc_out);
            EXPECT_EQ(bstr_to_utf8(net), c.net_out);
            for (BSTR b : {address, component, rpc, net}) SysFreeString(b);
        }
        // An integer attribute of a group; a component whose verify status is not 7 counts as missing.
        BSTR address = bstr_from_utf8(srv1), rpc = nullptr, net = nullptr;
        BSTR health = bstr_from_utf8(kHealthComponent), status = bstr_from_utf8("Orvik|Server Health Status|001");
        LONG value = 0, type = 0;
        EXPECT_EQ(client->GetNodeInfo(address, &rpc, &net, health, status, 2, &value, &type), S_OK);
        EXPECT_EQ(value, 4);
        EXPECT_EQ(type, 5);  // MIF_INTEGER
        const ToolRun comps = run_tool(site_.dir(), "dmictl", {"-m", "SRV1", "components"});
        const size_t at = comps.out.find(kHealthComponent);
        ASSERT_NE(at, std::string::npos);
        const std::string id = comps.out.substr(comps.out.rfind('\n', at) + 1, comps.out.find('\t', comps.out.rfind('\n', at) + 1) - comps.out.rfind('\n', at) - 1);
        site_.use_machine("SRV1");
        ASSERT_EQ(run_tool(site_.dir(), "dmictl", {"fault", "value", id, "1", "6", "6"}).status, 0);
        site_.use_machine("CONSOLE");
        EXPECT_EQ(client->GetNodeInfo(address, &rpc, &net, health, status, 2, &value, &type), E_FAIL);
        site_.use_machine("SRV1");
        ASSERT_EQ(run_tool(site_.dir(), "dmictl", {"fault", "value", id, "1", "6", "7"}).status, 0);
        site_.use_machine("CONSOLE");
        EXPECT_EQ(client->GetNodeInfo(address, &rpc, &net, health, status, 2, &value, &type), S_OK);

        // Advise twice for one address: one session, both sinks; an event reaches both; the last
        // Unadvise takes the rows away. An unknown sink: E_FAIL.
        CountingSink a, b;
        EXPECT_EQ(client->Advise(&a, &rpc, &net, address), S_OK);
        EXPECT_EQ(client->Advise(&b, &rpc, &net, address), S_OK);
        const std::string pid = std::to_string(getpid());
        const std::string rows = Subscriptions("SRV1");
        size_t mine = 0;
        std::istringstream lines(rows);
        for (std::string l; std::getline(lines, l);) mine += l.find(pid) != std::string::npos;
        EXPECT_EQ(mine, 2u) << "one subscription row and one filter row\n" << rows;
        Event("SRV1", 16);
        EXPECT_TRUE(dmispd_test::eventually([&] { return a.events == 1 && b.events == 1; }));
        EXPECT_EQ(a.last, 5);
        CountingSink stranger;
        EXPECT_EQ(client->Unadvise(&stranger), E_FAIL);
        EXPECT_EQ(client->Unadvise(&a), S_OK);
        EXPECT_NE(Subscriptions("SRV1").find(pid), std::string::npos) << "a sink is left";
        EXPECT_EQ(client->Unadvise(&b), S_OK);
        EXPECT_EQ(Subscriptions("SRV1").find(pid), std::string::npos) << Subscriptions("SRV1");
        EXPECT_EQ(a.refs, 1u);
        EXPECT_EQ(b.refs, 1u);
        // A failed Advise (no provider) leaves the sinks as they were.
        BSTR down = bstr_from_utf8("DOWN");
        EXPECT_EQ(client->Advise(&a, &rpc, &net, down), E_FAIL);
        EXPECT_EQ(a.refs, 1u);
        EXPECT_EQ(client->Unadvise(&a), E_FAIL);
        for (BSTR x : {address, rpc, net, health, status, down}) SysFreeString(x);
        client->Release();
    }
    CoUninitialize();
}

// The container started from the line the tool reported: toolhost's child, its frame named after the
// server; by hand over SPX in both forms; an unreachable server: 32833 and the end, no lost-connection box.
TEST_F(TxPluginDiscovery, TheContainerStartsFromTheReportedLineAndResolvesItsServer) {
    RegisterCore();
    const std::string srv1 = Address("SRV1"), srv2 = Address("SRV2");
    const std::string sock = (site_.dir() / "snap.sock").string();
    setenv("RWD_UI_SNAPSHOT_SOCKET", sock.c_str(), 1);
    setenv("RWD_UI_DISPLAY", "none", 1);
    {
        Host host({srv1});
        ASSERT_TRUE(host.WaitFor("state " + srv1 + " 3")) << host.All();
        host.Send("launch " + srv1);
        ASSERT_TRUE(host.WaitFor("launch " + srv1 + " 0x00000000 result 0")) << host.All();
        std::vector<pid_t> quor;
        dmispd_test::eventually([&] { return !(quor = children_named(host.Pid(), "RwdQuor")).empty(); });
        ASSERT_EQ(quor.size(), 1u);
        // The caption names the address until the reverse lookup answers, then the host's name.
        const std::string dump = DumpUntilAny(quor[0], {"\"" + srv1 + " - Telemetrix Control\"", "\"SRV1 - Telemetrix Control\""});
        EXPECT_TRUE(dump.find("\"" + srv1 + " - Telemetrix Control\"") != std::string::npos ||
                    dump.find("\"SRV1 - Telemetrix Control\"") != std::string::npos)
            << dump;
        EXPECT_NE(dump.find("\"SysTreeView32\""), std::string::npos) << dump;
        EXPECT_NE(dump.find("\"msctls_statusbar32\""), std::string::npos) << dump;
        dmispd_test::signal_and_wait(quor[0], SIGTERM);
        host.Send("quit");
        EXPECT_EQ(host.Finish(), 0);
    }
    unsetenv("RWD_UI_SNAPSHOT_SOCKET");
    // By hand: SPX as the tool reports it and in the service layer's "~" form.
    for (const std::string& line : {"/rpc:onc /net:SPX /addr:" + srv2, "/rpc:onc /net:SPX /addr:~" + srv2}) {
        const std::string s2 = (site_.dir() / "snap2.sock").string();
        setenv("RWD_UI_SNAPSHOT_SOCKET", s2.c_str(), 1);
        const std::string cmd = "exec " + std::string(RWD_STAGE_DIR) + "/bin/RwdQuor " + line + " 2>/dev/null";
        pid_t pid = 0;
        const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        const std::string title = "\"" + std::string(line.find('~') != std::string::npos ? "~" : "") + srv2 + " - Telemetrix Control\"";
        // The address, or the host's name once the reverse lookup answered.
        const std::string dump = DumpUntilAny(pid, {title, "\"SRV2 - Telemetrix Control\""});
        EXPECT_TRUE(dump.find(title) != std::string::npos || dump.find("\"SRV2 - Telemetrix Control\"") != std::string::npos)
            << line << "\n" << dump;
        kill(pid, SIGTERM);
        int st = 0;
        waitpid(pid, &st, 0);
        unsetenv("RWD_UI_SNAPSHOT_SOCKET");
    }
    // An unreachable server: 32833 with its name, the frame closes, the process ends.
    const std::string cmd = std::string(RWD_STAGE_DIR) + "/bin/RwdQuor /addr:DOWN 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string err;
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) err.append(buf, n);
    if (p) pclose(p);
    EXPECT_NE(err.find("message box \"RwdQuor\": \"Failed to connect with server : DOWN.\""), std::string::npos) << err;
    EXPECT_EQ(err.find("Lost communication"), std::string::npos) << err;
    unsetenv("RWD_UI_DISPLAY");
}

}  // namespace

namespace {

// A window dump's tree items as an outline: the text when it was asked for ("(item)" otherwise) and
// the images, the root four columns in and two more per level, whatever windows the tree view sits in.
std::string Outline(const std::string& dump) {
    std::vector<std::pair<size_t, std::string>> items;
    size_t root = std::string::npos;
    std::istringstream in(dump);
    for (std::string l; std::getline(in, l);) {
        const size_t dash = l.find_first_of("+-");
        if (dash == std::string::npos || l.find("img=") == std::string::npos) continue;
        const size_t q = l.find('"'), img = l.find("img=");
        items.emplace_back(dash, (q != std::string::npos && q < img ? l.substr(q, l.find('"', q + 1) - q + 1) : "(item)") +
                                     " " + l.substr(img, l.find(' ', img) - img) + "\n");
        root = std::min(root, dash);
    }
    std::string outline;
    for (const auto& [dash, text] : items) outline += std::string(dash - root + 4, ' ') + text;
    return outline;
}

// The images of a node of the outline (its text with the quotes, "\"Health\"") and of its direct
// children, these in text order: "4/4: 4/4 8/8"; "" when no node has that text.
std::string Images(const std::string& outline, const std::string& node) {
    std::vector<std::string> lines;
    std::istringstream in(outline);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    const auto indent = [](const std::string& l) { return l.find_first_not_of(' '); };
    const auto image = [](const std::string& l) { return l.substr(l.find("img=") + 4); };
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t at = indent(lines[i]);
        if (lines[i].compare(at, node.size() + 5, node + " img=") != 0) continue;
        std::vector<std::string> children;
        for (size_t j = i + 1; j < lines.size() && indent(lines[j]) > at; ++j)
            if (indent(lines[j]) == at + 2) children.push_back(image(lines[j]));
        std::sort(children.begin(), children.end());
        std::string text = image(lines[i]) + ":";
        for (const std::string& c : children) text += " " + c;
        return text;
    }
    return "";
}

// The container for SRV1 with the authored tree definition, through the real core and engine: its
// tree as the process's window dump shows it, and health events that turn an instance critical and
// normal again.
TEST_F(TxPluginDiscovery, TheContainersTreeFollowsTheDefinitionAndTheServersHealthEvents) {
    RegisterCore();
    ASSERT_EQ(run_tool(site_.dir(), "rwdreg", {"-m", "CONSOLE", "import", (fs::path(RWD_SOURCE_DIR) / "data" / "registry" / "quor_console.reg").string()}).status, 0);
    Install("SRV1", kMifs / "core" / "baseboard_sensors.mif");
    const std::string srv1 = Address("SRV1");
    const std::string server = "dce|TCPIP|" + srv1;
    // The first temperature probe row, as the core hands it out, and the health component's id.
    const ToolRun rows = run_tool(site_.dir(), "kdxq", {"-m", "CONSOLE", "instances", server, "DMTF|Temperature Probe|001"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    const std::string row = rows.out.substr(0, rows.out.find('\t'));
    ASSERT_EQ(strncasecmp(row.c_str(), (server + "|").c_str(), server.size() + 1), 0) << rows.out;  // any case
    const std::string relative = row.substr(server.size() + 1);
    const ToolRun comps = run_tool(site_.dir(), "dmictl", {"-m", "SRV1", "components"});
    const size_t at = comps.out.find(kHealthComponent);
    ASSERT_NE(at, std::string::npos);
    const size_t line = comps.out.rfind('\n', at) + 1;
    const std::string health_component = comps.out.substr(line, comps.out.find('\t', line) - line);

    const std::string sock = (site_.dir() / "snap3.sock").string();
    setenv("RWD_UI_SNAPSHOT_SOCKET", sock.c_str(), 1);
    setenv("RWD_UI_DISPLAY", "none", 1);
    const std::string cmd = "exec " + std::string(RWD_STAGE_DIR) + "/bin/RwdQuor /rpc:dce /net:TCPIP /addr:" + srv1 + " 2>/dev/null";
    pid_t pid = 0;
    const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    struct Ender {  // the container ends with the test, whatever fails
        pid_t pid;
        ~Ender() {
            kill(pid, SIGTERM);
            int st = 0;
            waitpid(pid, &st, 0);
        }
    } ender{pid};
    DumpUntil(pid, "parts=[0..658:\"Ready\"");
    // The definition's nodes in registry order, the instances of the eager and pending nodes, the
    // four groups of the identity class, the component child; no node for the class the server lacks.
    // The statuses are what the rows say as the refresh walk reads them: of the fixture's probes the
    // Ambient temperature is non-critical and the Standby voltage unknown, the identity and error
    // control rows have no status at all (unknown); each has its entry under Health, which shows the
    // worst. (The instances arrive from the jobs and the update thread, the statuses from the walk:
    // the outline is read once they all show.)
    const std::string health = "4/4: 4/4 8/8 8/8 8/8 8/8 8/8 8/8 8/8";
    const std::string outline = OutlineUntilImages(pid, {{"\"Health\"", health},
                                                         {"\"Identity\"", "0/1: 8/8 8/8 8/8 8/8"},
                                                         {"\"Components\"", "0/1: 0/1"},
                                                         {"\"Fans\"", "0/1: 8/8 8/8"},
                                                         {"\"Temperatures\"", "0/1: 4/4 5/5"},
                                                         {"\"Voltages\"", "0/1: 5/5 5/5 8/8"}});
    EXPECT_EQ(outline.find("Power Supplies"), std::string::npos) << outline;
    EXPECT_EQ(outline.find("Notes"), std::string::npos) << outline;
    EXPECT_EQ(Images(outline, "\"Health\""), health) << outline;
    EXPECT_EQ(Images(outline, "\"Identity\""), "0/1: 8/8 8/8 8/8 8/8") << outline;
    EXPECT_EQ(Images(outline, "\"Components\""), "0/1: 0/1") << outline;
    EXPECT_EQ(Images(outline, "\"Temperatures\""), "0/1: 4/4 5/5") << outline;
    EXPECT_EQ(Images(outline, "\"Voltages\""), "0/1: 5/5 5/5 8/8") << outline;

    // The detail row names the Processor probe (normal by its own row), critical: the event makes the
    // probe critical and gives it a critical entry, and Health shows it; the walk that follows, which
    // reads the row normal, does not take it back.
    site_.use_machine("SRV1");
    const ToolRun set = run_tool(site_.dir(), "dmictl", {"set", health_component, "3", "4", relative, "1=1"});
    ASSERT_EQ(set.status, 0) << set.err << " " << relative;
    ASSERT_EQ(run_tool(site_.dir(), "dmictl", {"set", health_component, "3", "6", "4", "1=1"}).status, 0);
    site_.use_machine("CONSOLE");
    Event("SRV1", 16);
    const std::map<std::string, std::string> critical_images{{"\"Health\"", "3/3: 3/3 4/4 8/8 8/8 8/8 8/8 8/8 8/8 8/8"},
                                                              {"\"Temperatures\"", "0/1: 3/3 4/4"}};
    const std::string critical = OutlineUntilImages(pid, critical_images);
    for (const auto& [node, images] : critical_images) EXPECT_EQ(Images(critical, node), images) << critical;
    // Back to OK and a second event: the entry goes, the probe is normal again, Health shows what the
    // rows say.
    site_.use_machine("SRV1");
    ASSERT_EQ(run_tool(site_.dir(), "dmictl", {"set", health_component, "3", "6", "2", "1=1"}).status, 0);
    site_.use_machine("CONSOLE");
    Event("SRV1", 4);
    const std::string normal = OutlineUntilImages(pid, {{"\"Health\"", health}, {"\"Temperatures\"", "0/1: 4/4 5/5"}});
    EXPECT_EQ(normal.find("img=3/3"), std::string::npos) << normal;
    EXPECT_EQ(Images(normal, "\"Health\""), health) << normal;
    unsetenv("RWD_UI_SNAPSHOT_SOCKET");
    unsetenv("RWD_UI_DISPLAY");
}

}  // namespace

namespace {

// RwdQuor started by hand with `line` (standard error dropped), ended with the test.
struct Container {
    explicit Container(const std::string& line) {
        const std::string cmd = "exec " + std::string(RWD_STAGE_DIR) + "/bin/RwdQuor " + line + " 2>/dev/null";
        const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid = 0;
    }
    ~Container() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int st = 0;
        waitpid(pid, &st, 0);
    }
    pid_t pid = 0;
};

// A server's health event reaches the container started for it by name, and neither the container of
// another server nor that of a server whose address begins with the first one's: each container
// subscribes to its own server's provider only, and its tree turns normal again only at its own
// server's event, although both servers' health rows were set back to normal.
TEST_F(TxPluginDiscovery, AServersHealthEventReachesOnlyItsOwnContainer) {
    RegisterCore();
    ASSERT_EQ(run_tool(site_.dir(), "rwdreg", {"-m", "CONSOLE", "import", (fs::path(RWD_SOURCE_DIR) / "data" / "registry" / "quor_console.reg").string()}).status, 0);
    const std::string srv1 = Address("SRV1"), srv2 = Address("SRV2");
    // PFX's address is SRV1's with one more digit (SRV1 at .N, PFX at .N0).
    const std::string pfx = srv1 + "0";
    ASSERT_LE(std::stoi(pfx.substr(pfx.rfind('.') + 1)), 254) << pfx;
    {
        rwd::site::Site site = site_.site();
        site.add(rwd::site::MachineSpec("PFX", Kind::UnixWare, pfx));
    }
    const ToolRun started = run_tool(site_.dir(), "dmispd", {"--machine", "PFX", "--test-switches"});
    ASSERT_EQ(started.status, 0) << started.err;
    struct StopPfx {
        TempSite& site;
        ~StopPfx() {
            const rwd::site::Machine m = site.machine("PFX");
            if (fs::exists(m.run() / "dmispd.pid")) dmispd_test::signal_and_wait(dmispd_test::pid_of(m), SIGTERM);
        }
    } stop_pfx{site_};
    for (const char* m : {"SRV1", "SRV2", "PFX"}) {
        if (std::string(m) == "PFX") {
            Install(m, kMifs / "core" / "baseboard_standard.mif");
            Install(m, kMifs / "console" / "server_health.mif");
        }
        Install(m, kMifs / "core" / "baseboard_sensors.mif");
    }
    // SRV1's and PFX's health detail rows name their first temperature probe, critical: their
    // containers show it once they have read their health at the start.
    std::map<std::string, std::string> health_of;
    for (const char* m : {"SRV1", "PFX"}) {
        const std::string server = "dce|TCPIP|" + Address(m);
        const ToolRun rows = run_tool(site_.dir(), "kdxq", {"-m", "CONSOLE", "instances", server, "DMTF|Temperature Probe|001"});
        ASSERT_EQ(rows.status, 0) << m << rows.err;
        const std::string row = rows.out.substr(0, rows.out.find('\t'));
        ASSERT_GT(row.size(), server.size()) << m << rows.out;
        const std::string relative = row.substr(server.size() + 1);
        const ToolRun comps = run_tool(site_.dir(), "dmictl", {"-m", m, "components"});
        const size_t at = comps.out.find(kHealthComponent);
        ASSERT_NE(at, std::string::npos) << m;
        const size_t line = comps.out.rfind('\n', at) + 1;
        const std::string health = comps.out.substr(line, comps.out.find('\t', line) - line);
        health_of[m] = health;
        site_.use_machine(m);
        ASSERT_EQ(run_tool(site_.dir(), "dmictl", {"set", health, "3", "4", relative, "1=1"}).status, 0) << m;
        ASSERT_EQ(run_tool(site_.dir(), "dmictl", {"set", health, "3", "6", "4", "1=1"}).status, 0) << m;
        site_.use_machine("CONSOLE");
    }

    setenv("RWD_UI_DISPLAY", "none", 1);
    setenv("RWD_UI_SNAPSHOT_SOCKET", (site_.dir() / "snap-srv1.sock").c_str(), 1);
    Container by_name("/addr:SRV1");
    setenv("RWD_UI_SNAPSHOT_SOCKET", (site_.dir() / "snap-srv2.sock").c_str(), 1);
    Container other("/rpc:onc /net:SPX /addr:" + srv2);
    setenv("RWD_UI_SNAPSHOT_SOCKET", (site_.dir() / "snap-pfx.sock").c_str(), 1);
    Container prefixed("/rpc:dce /net:TCPIP /addr:" + pfx);
    unsetenv("RWD_UI_SNAPSHOT_SOCKET");
    ASSERT_GT(by_name.pid, 0);
    ASSERT_GT(other.pid, 0);
    ASSERT_GT(prefixed.pid, 0);
    // Health critical with a critical entry; or what the rows say without the component's word: the
    // fixture's Ambient probe is non-critical (4/4), nothing critical.
    const auto critical = [](const std::string& o) { return Images(o, "\"Health\"").rfind("3/3: 3/3 ", 0) == 0; };
    const auto normal = [](const std::string& o) {
        return Images(o, "\"Health\"").rfind("4/4: ", 0) == 0 && o.find("img=3/3") == std::string::npos;
    };
    for (pid_t pid : {by_name.pid, prefixed.pid}) {
        const std::string o = OutlineUntil(pid, critical);
        ASSERT_TRUE(critical(o)) << pid << "\n" << o;
    }
    const std::string o = OutlineUntil(other.pid, normal);
    ASSERT_TRUE(normal(o)) << o;

    // Each container is subscribed to its own server's provider and to no other.
    // Read over each machine's local socket (SRV2 answers nothing else over TCP); a subscription row's
    // attribute 4 is the subscriber's process id.
    auto rows_of = [&](const char* machine) {
        site_.use_machine(machine);
        const std::string rows = run_tool(site_.dir(), "dmictl", {"subscriptions"}).out;
        site_.use_machine("CONSOLE");
        return rows;
    };
    auto subscribed = [&](const char* machine, pid_t pid) {
        return rows_of(machine).find("\t4=" + std::to_string(pid) + "\t") != std::string::npos;
    };
    const struct {
        const char* machine;
        pid_t own;
        std::vector<pid_t> others;
    } subscriptions[] = {{"SRV1", by_name.pid, {other.pid, prefixed.pid}},
                         {"PFX", prefixed.pid, {by_name.pid, other.pid}},
                         {"SRV2", other.pid, {by_name.pid, prefixed.pid}}};
    for (const auto& s : subscriptions) {
        EXPECT_TRUE(dmispd_test::eventually([&] { return subscribed(s.machine, s.own); })) << s.machine << "\n" << rows_of(s.machine);
        for (pid_t p : s.others) EXPECT_FALSE(subscribed(s.machine, p)) << s.machine << " " << p << "\n" << rows_of(s.machine);
    }

    // Both rows back to OK, without an event: each container shows it only at its own server's event.
    for (const char* m : {"SRV1", "PFX"}) {
        site_.use_machine(m);
        ASSERT_EQ(run_tool(site_.dir(), "dmictl", {"set", health_of[m], "3", "6", "2", "1=1"}).status, 0) << m;
        site_.use_machine("CONSOLE");
    }
    Event("SRV1", 4);
    EXPECT_TRUE(normal(OutlineUntil(by_name.pid, normal)));
    EXPECT_TRUE(critical(OutlineUntil(prefixed.pid, critical))) << "SRV1's event reached PFX's container";
    EXPECT_TRUE(normal(OutlineUntil(other.pid, normal)));
    // PFX's own event then reaches its container (it was listening all along).
    Event("PFX", 4);
    EXPECT_TRUE(normal(OutlineUntil(prefixed.pid, normal)));
    EXPECT_TRUE(normal(OutlineUntil(other.pid, normal)));
    unsetenv("RWD_UI_DISPLAY");
}

}  // namespace
