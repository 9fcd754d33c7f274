/*
 * Runs tests against real dmispd processes on a site of six machines and records the calls that
 * the code under test makes into the client library. The library's import table is bound once per
 * process, and its entries are then replaced by wrappers that forward to a saved copy of the table
 * and append to one shared list. The query functions read that list, which the fixture's
 * constructor empties for each test. A machine answers only after start(), and settings() has to
 * come before it to shape that run. The list has no lock, so a test with several threads must put
 * the real table back first.
 */
#include "dmisl_fixture.h"

#include <algorithm>
#include <cstdio>

#include "base/module.h"

namespace dmisl_test {

namespace {

// The table as it was before the wrappers went in; they forward through it.
rwd::dmisl::WdmcImports g_real{};
std::vector<Call> g_calls;
// Called with the ordinal just before a call is forwarded, when set. The fixture does not reset
// it, so a test that sets it must put nullptr back, or its captured locals would be used after
// they are gone.
std::function<void(int)> g_before;

std::string text(const DmiString* s) { return std::string(rwd::dmi::text_of(s)); }

// Starts an entry for a call. The address texts are copied into strings, so the entry stays valid
// after the caller's node structure is gone; without a node they stay empty.
Call node_call(int ordinal, const DmiNodeAddress* node) {
    Call c;
    c.ordinal = ordinal;
    if (node) {
        c.address = text(node->address);
        c.rpc = text(node->rpc);
        c.transport = text(node->transport);
    }
    return c;
}

// The pattern of the wrappers: run the hook, forward, then append. An entry thus appears when its
// call has returned, and the hook does not find the current call in the list. The handle is an
// output here, so it is read after the real call.
DmiErrorStatus rec_register(DmiHandle* h) {
    Call c = node_call(200, nullptr);
    if (g_before) g_before(200);
    c.status = g_real.Register(h);
    c.handle = h ? *h : 0;
    g_calls.push_back(c);
    return c.status;
}
// The handle is an input, noted as the caller passed it; count(201, handle) relies on this to
// match a release to its registration.
DmiErrorStatus rec_unregister(DmiHandle h) {
    Call c = node_call(201, nullptr);
    if (g_before) g_before(201);
    c.handle = h;
    c.status = g_real.Unregister(h);
    g_calls.push_back(c);
    return c.status;
}
DmiErrorStatus rec_version(DmiHandle h, DmiString** a, DmiString** b, DmiFileTypeList** t) {
    Call c = node_call(202, nullptr);
    if (g_before) g_before(202);
    c.handle = h;
    c.status = g_real.GetVersion(h, a, b, t);
    g_calls.push_back(c);
    return c.status;
}
DmiErrorStatus rec_list(DmiHandle h, DmiRequestMode m, DmiUnsigned n, DmiBoolean p, DmiBoolean d, DmiId id,
                        DmiComponentList** out) {
    Call c = node_call(205, nullptr);
    if (g_before) g_before(205);
    c.handle = h;
    c.status = g_real.ListComponents(h, m, n, p, d, id, out);
    g_calls.push_back(c);
    return c.status;
}
DmiErrorStatus rec_add(DmiHandle h, const DmiFileDataList* f, DmiId* id, DmiStringList** e) {
    Call c = node_call(211, nullptr);
    if (g_before) g_before(211);
    c.handle = h;
    c.status = g_real.AddComponent(h, f, id, e);
    g_calls.push_back(c);
    return c.status;
}
DmiErrorStatus rec_delete(DmiHandle h, DmiId id) {
    Call c = node_call(214, nullptr);
    if (g_before) g_before(214);
    c.handle = h;
    c.status = g_real.DeleteComponent(h, id);
    g_calls.push_back(c);
    return c.status;
}
DmiErrorStatus rec_get(DmiHandle h, DmiId comp, DmiId g, DmiId a, const DmiAttributeValues* k, DmiDataUnion** v) {
    Call c = node_call(219, nullptr);
    if (g_before) g_before(219);
    c.handle = h;
    c.status = g_real.GetAttribute(h, comp, g, a, k, v);
    g_calls.push_back(c);
    return c.status;
}
// Tries that fail are recorded as well, with their status; tries() builds the ladder's history
// from these entries.
DmiErrorStatus rec_register_node(DmiHandle* h, const DmiNodeAddress* node) {
    Call c = node_call(250, node);
    if (g_before) g_before(250);
    c.status = g_real.RegisterWithNode(h, node);
    c.handle = h ? *h : 0;
    g_calls.push_back(c);
    return c.status;
}
DmiErrorStatus rec_default(const DmiNodeAddress* node, DmiNodeAddress** previous) {
    Call c = node_call(251, node);
    if (g_before) g_before(251);
    c.status = g_real.SetDefaultNode(node, previous);
    g_calls.push_back(c);
    return c.status;
}

// The client library, bound once per process as the modules bind it, with the recorder in front.
void bind_once() {
    // A second pass would copy the wrappers into g_real, and each would then forward to itself
    // without end.
    static bool done = false;
    if (done) return;
    done = true;
    HMODULE wdmc = LoadLibrary("WDMC.dll");
    ASSERT_NE(wdmc, nullptr);
    ASSERT_TRUE(rwd::dmisl::bind_wdmc(wdmc));
    rwd::dmisl::load_strings();
    // Has to be copied before the assignments below, which change the live table through a
    // reference.
    g_real = rwd::dmisl::wdmc();
    auto& t = rwd::dmisl::wdmc();
    t.Register = rec_register;
    t.Unregister = rec_unregister;
    t.GetVersion = rec_version;
    t.ListComponents = rec_list;
    t.AddComponent = rec_add;
    t.DeleteComponent = rec_delete;
    // The entry may be null in the bound table. It is left null then, so that the wrapper does not
    // make a missing function look present.
    if (t.GetAttribute) t.GetAttribute = rec_get;
    t.RegisterWithNode = rec_register_node;
    t.SetDefaultNode = rec_default;
}

// The position of a name here is also the index of its saved text in conf_, so the order must stay
// the same for both uses.
const char* const kMachines[] = {"CONSOLE", "NTSRV", "UWSRV", "NWSRV", "DOWN", "LADDER"};

}  // namespace

std::vector<Call>& calls() { return g_calls; }

std::function<void(int)>& before_call() { return g_before; }

const rwd::dmisl::WdmcImports& real_imports() { return g_real; }

// Turns each registration by node address into one line, such as "NWSRV onc ncacn_ip_tcp 0x502".
// The status is in upper-case hex without padding, so success reads 0x0; the longest, 0x and eight
// digits, fits the 16 bytes.
std::vector<std::string> tries() {
    std::vector<std::string> out;
    for (const Call& c : g_calls) {
        if (c.ordinal != 250) continue;
        char status[16];
        std::snprintf(status, sizeof status, "0x%X", c.status);
        out.push_back(c.address + " " + c.rpc + " " + c.transport + " " + status);
    }
    return out;
}

// A handle of 0 stands for any handle.
int count(int ordinal, DmiHandle handle) {
    return static_cast<int>(std::count_if(g_calls.begin(), g_calls.end(), [&](const Call& c) {
        return c.ordinal == ordinal && (handle == 0 || c.handle == handle);
    }));
}

fs::path mif_path(const std::string& name) { return fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "dmisl" / name; }

DmislSite::DmislSite()
    : site_({{"CONSOLE", Kind::WinNT},
             {"NTSRV", Kind::WinNT},
             {"UWSRV", Kind::UnixWare},
             {"NWSRV", Kind::NetWare},
             {"DOWN", Kind::WinNT},
             {"LADDER", Kind::WinNT}}) {
    rwd::dmi::mem_set_reporting(false);
    // The original texts must be saved before the first settings() call, which rewrites the file
    // from them.
    for (int i = 0; i < 6; ++i) conf_[i] = slurp(site_.machine(kMachines[i]).root / "machine.conf");
    settings("UWSRV", {{"dmi_rpc_types", "onc"}});
    settings("NWSRV", {{"dmi_rpc_types", "onc"}, {"dmi_transports", "ncacn_spx"}});
    bind_once();
    // The list lives as long as the process and still holds the calls of the test before,
    // including releases made by its destructors.
    g_calls.clear();
}

DmislSite::~DmislSite() {
    // A name stays in started_ after stop(), and is there once for each start, so the pid file
    // decides whether a process is left to end.
    for (const std::string& name : started_) {
        const rwd::site::Machine m = site_.machine(name);
        if (fs::exists(m.run() / "dmispd.pid")) signal_and_wait(pid_of(m), SIGTERM);
    }
}

void DmislSite::start(const std::string& name) {
    const ToolRun r = run_tool(site_.dir(), "dmispd", {"--machine", name, "--test-switches"});
    // A failed assertion leaves this function alone, not the test, and the name is then not put on
    // the list to be ended.
    ASSERT_EQ(r.status, 0) << r.err;
    started_.push_back(name);
}

void DmislSite::stop(const std::string& name) {
    const rwd::site::Machine m = site_.machine(name);
    if (fs::exists(m.run() / "dmispd.pid")) {
        ASSERT_TRUE(signal_and_wait(pid_of(m), SIGTERM));
    }
}

// Rewrites the whole file from the saved text plus these values, so they replace those of an
// earlier call instead of adding to them: a new call for UWSRV has to repeat its onc line to keep
// it. The name must be one in kMachines, since its index is not checked.
void DmislSite::settings(const std::string& name, const std::vector<std::pair<std::string, std::string>>& values) {
    const auto at = std::find(std::begin(kMachines), std::end(kMachines), name) - std::begin(kMachines);
    std::ofstream out(site_.machine(name).root / "machine.conf", std::ios::trunc);
    out << conf_[at];
    for (const auto& [key, value] : values) out << key << " = " << value << "\n";
}

// dmictl runs in a process of its own, so what it calls is not recorded here. The status is left
// for the caller to check.
ToolRun DmislSite::on(const std::string& name, std::vector<std::string> args) {
    std::vector<std::string> all{"exec", name, "--", std::string(RWD_STAGE_DIR) + "/bin/dmictl"};
    all.insert(all.end(), args.begin(), args.end());
    return run_tool(site_.dir(), "rwdsite", all);
}

std::vector<std::string> DmislSite::components(const std::string& name) {
    const ToolRun r = on(name, {"components"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream in(r.out);
    // Keeps what follows the first tab. In a line without one, find gives npos, and npos + 1 wraps
    // to 0, so the whole line is kept.
    for (std::string line; std::getline(in, line);) names.push_back(line.substr(line.find('\t') + 1));
    return names;
}

void DmislSite::install(const std::string& name, const std::string& mif) {
    const ToolRun r = on(name, {"install", mif_path(mif).string()});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Puts the MIF on the machine's own file tree without installing it: "C/TEMP/x.mif" is what an NT
// node sees as C:\TEMP\x.mif.
void DmislSite::place(const std::string& name, const std::string& mif, const std::string& where) {
    const fs::path target = site_.machine(name).root / "fs" / where;
    fs::create_directories(target.parent_path());
    fs::copy_file(mif_path(mif), target, fs::copy_options::overwrite_existing);
}

std::string DmislSite::log_of(const std::string& name) { return slurp(site_.machine(name).log() / "dmispd.log"); }

}  // namespace dmisl_test
