// The WorldView service on the whole test site, as an operator runs it: NT1's rwdscm runs RwdTngServ
// (installed and started with rwdsc), WVREPO's wvrepod holds the repository (reached over TCP with the
// site's proof), and the managed servers are real providers: NTS1 and NTS2 (dmispd with the baseboard
// component), UWS1 (UnixWare: dmispd over ONC, bbinstd serving the component from the probe scenario),
// NWS1 (NetWare: dmispd over ONC and SPX only, reached by its IPX address), NTBARE (no component) and
// DOWN (no provider), plus one object outside the site and one of address type 3. The repository is
// seeded with the data files and read back with wvrepo and with sqlite3 on the store itself.
#include <signal.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "child_process.h"
#include "dmispd_helpers.h"
#include "service_fixture.h"

namespace {

using namespace rwd::test;
namespace fs = std::filesystem;

constexpr const char* kServers[] = {"NTS1", "NTS2", "UWS1", "NWS1"};
constexpr const char* kNwsIpx = "0000000A.00A0C9123456";

class WorldViewSite : public ServiceSite {
protected:
    void SetUp() override {
        {
            rwd::site::Site s = site_.site();
            using rwd::site::Kind;
            for (const char* m : {"WVREPO", "NTS1", "NTS2", "NTBARE", "DOWN"}) s.add(rwd::site::MachineSpec(m));
            s.add(rwd::site::MachineSpec("UWS1", Kind::UnixWare));
            rwd::site::MachineSpec nw("NWS1", Kind::NetWare);
            nw.ipx_address = kNwsIpx;
            s.add(nw);
        }
        append_conf("UWS1", "dmi_rpc_types = onc\n");
        append_conf("NWS1", "dmi_rpc_types = onc\ndmi_transports = ncacn_spx\n");
        for (const char* m : {"NTS1", "NTS2", "UWS1", "NWS1", "NTBARE"}) ASSERT_NO_FATAL_FAILURE(start_dmispd(m));
        for (const char* m : {"NTS1", "NTS2", "NWS1"}) ASSERT_NO_FATAL_FAILURE(install_baseboard(m));
        ASSERT_NO_FATAL_FAILURE(start_bbinstd());
        ChildResult r = on("WVREPO", "wvrepod", {"--test-switches"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The operator's seed from CONSOLE: the classes, then the site's objects at this site's addresses.
        r = tool("wvrepo", {"-m", "WVREPO", "seed", data("classes.wvseed")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const fs::path site_seed = site_.dir() / "site.wvseed";
        std::ofstream(site_seed) << at_this_site(slurp(data("site.wvseed")));
        r = tool("wvrepo", {"-m", "WVREPO", "seed", site_seed.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        install(RWD_RWDTNGSERV, "C:\\RWD\\RwdTngServ.exe");
        start_manager();
        r = rwdsc({"create", "RwdTngServ", "C:\\RWD\\RwdTngServ.exe", "--display", "Orvik Tng-RWD AutoDiscovery",
                   "--start", "auto"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The service's settings after the service (the file's key lies below the service's own).
        r = tool("rwdreg", {"-m", "NT1", "import", data("rwdtngserv.reg")});
        ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    }
    void TearDown() override {
        if (started_) stop_manager();
        for (const char* m : {"NTS1", "NTS2", "UWS1", "NWS1", "NTBARE", "DOWN"}) {
            stop_daemon(m, "dmispd");
            stop_daemon(m, "bbinstd");
        }
        stop_daemon("WVREPO", "wvrepod");
    }

    static std::string data(const char* file) { return std::string(RWD_SOURCE_DIR) + "/data/worldview/" + file; }
    void append_conf(const char* machine, const std::string& lines) {
        std::ofstream(site_.machine(machine).root / "machine.conf", std::ios::app) << lines;
    }
    std::map<std::string, std::string> env_on(const char* machine) const {
        auto env = tool_env();
        env["RWD_MACHINE"] = machine;
        return env;
    }
    ChildResult on(const char* machine, const std::string& program, const std::vector<std::string>& args) const {
        return run_child(std::string(RWD_STAGE_DIR) + "/bin/" + program, args, env_on(machine));
    }
    ChildResult rwdsc(std::vector<std::string> args) const {
        args.insert(args.begin(), {"-m", "NT1"});
        return tool("rwdsc", args);
    }
    ChildResult wvrepo(std::vector<std::string> args) const {
        args.insert(args.begin(), {"-m", "WVREPO"});
        return tool("wvrepo", args);
    }
    void start_dmispd(const char* m) {
        const ChildResult r = on(m, "dmispd", {});
        ASSERT_EQ(r.exit_code, 0) << m << ": " << r.err;
    }
    void install_baseboard(const char* m) {
        const ChildResult r = on(m, "dmictl", {"install", std::string(RWD_SOURCE_DIR) + "/data/mif/dmisl/baseboard.mif"});
        ASSERT_EQ(r.exit_code, 0) << m << ": " << r.err << r.out;
    }
    // bbinstd on UWS1 with the baseboard scenario, serving the component through UWS1's dmispd.
    void start_bbinstd() {
        const rwd::site::Machine uws = site_.machine("UWS1");
        fs::create_directories(uws.fs() / "usr" / "lib" / "dmi");
        for (const char* mif : {"basebrd.mif", "bbinstdprst.mif"})
            fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / mif, uws.fs() / "usr" / "lib" / "dmi" / mif,
                          fs::copy_options::overwrite_existing);
        append_conf("UWS1", "probeio_scenario = " + std::string(RWD_SOURCE_DIR) + "/data/probeio/baseboard.scn\n");
        auto env = env_on("UWS1");
        env["UXDMIPATH"] = "/usr/lib/dmi";
        const ChildResult r = run_child(std::string(RWD_STAGE_DIR) + "/bin/bbinstd", {}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(wait_until([&] { return slurp(uws.log() / "syslog").find("Up and Running ") != std::string::npos; }))
            << slurp(uws.log() / "syslog");
    }
    pid_t pid_of(const char* machine, const std::string& daemon) const {
        std::ifstream in(site_.machine(machine).run() / (daemon + ".pid"));
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
    // Ends a daemon of a machine by its pid file and waits until it has gone.
    void stop_daemon(const char* machine, const std::string& daemon, int sig = SIGTERM) {
        const pid_t pid = pid_of(machine, daemon);
        if (pid > 0) dmispd_test::signal_and_wait(pid, sig);
    }
    // A variable of NT1's environment, seen by the services rwdscm starts after it.
    void set_nt1_environment(const std::string& name, const std::string& value) {
        const fs::path reg = site_.dir() / "environment.reg";
        std::ofstream(reg) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment]\n\""
                           << name << "\"=\"" << value << "\"\n";
        const ChildResult r = tool("rwdreg", {"-m", "NT1", "import", reg.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    // The seed's default-site addresses (127.0.0.N of a machine named in it) as this site's.
    std::string at_this_site(std::string seed) const {
        std::map<std::string, std::string> to;
        const std::regex object(R"(name=(\S+) address=(127\.0\.0\.\d+))");
        for (std::sregex_iterator it(seed.begin(), seed.end(), object), end; it != end; ++it) {
            try {
                to.emplace((*it)[2].str(), site_.machine((*it)[1].str()).address);
            } catch (const std::exception&) {
            }
        }
        for (const auto& [from, address] : to)
            seed = std::regex_replace(seed, std::regex("address=" + std::regex_replace(from, std::regex(R"(\.)"), R"(\.)") + "\\b"),
                                      "address=" + address);
        return seed;
    }

    std::string log() const { return slurp(nt1_.log() / "RwdTngServ.log"); }
    int count_of(const std::string& text) const {
        const std::string l = log();
        int n = 0;
        for (size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1)) ++n;
        return n;
    }
    int outcomes() const { return count_of(": filed as ") + count_of(": already filed") + count_of(": not instrumented"); }
    std::string state() const {
        const ChildResult r = rwdsc({"query", "RwdTngServ"});
        return r.out;
    }
    // One start through rwdsc: RUNNING, then every object's outcome logged (`objects` more of them).
    void start_and_settle(int objects) {
        const int before = outcomes();
        ChildResult r = rwdsc({"start", "RwdTngServ"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(wait_until([&] { return state().find("RUNNING") != std::string::npos; })) << state() << log();
        ASSERT_TRUE(wait_until([&] { return outcomes() >= before + objects; })) << log();
    }
    void stop_service() {
        const ChildResult r = rwdsc({"stop", "RwdTngServ"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(wait_until([&] { return state().find("STOPPED") != std::string::npos; })) << state();
    }
    // sqlite3 on the store itself, read-only: one line per row.
    std::string sql(const std::string& query) const {
        const fs::path db = site_.machine("WVREPO").root / "worldview" / "repository.db";
        return run_child("/usr/bin/sqlite3", {"-readonly", db.string(), query}).out;
    }
    // The objects of a class whose text attribute `attr` is `value` (without case).
    std::string count_where(const std::string& cls, const std::string& attr, const std::string& value) const {
        return sql("SELECT count(*) FROM objects o JOIN vals v ON v.object = o.seq WHERE upper(o.class) = upper('" + cls +
                   "') AND upper(v.attribute) = upper('" + attr + "') AND CAST(v.bytes AS TEXT) = '" + value + "';");
    }
    std::string uuid_of(const std::string& cls, const std::string& name) const {
        const ChildResult r = wvrepo({"list", cls, "name=" + name});
        return r.out.size() >= 36 ? r.out.substr(0, 36) : "";
    }
    std::map<std::string, std::string> shown(const std::string& uuid) const {
        std::map<std::string, std::string> out;
        std::istringstream in(wvrepo({"show", uuid}).out);
        for (std::string l; std::getline(in, l);) {
            const size_t a = l.find('\t'), b = l.find('\t', a + 1);
            out[l.substr(0, a)] = l.substr(b + 1);
        }
        return out;
    }
    // The Inclusion objects whose uuid attribute `attr` names the object of class `cls` called `name`.
    std::string links_to(const std::string& attr, const std::string& cls, const std::string& name) const {
        return sql("SELECT count(*) FROM objects o JOIN vals v ON v.object = o.seq JOIN objects t ON t.uuid = v.bytes "
                   "JOIN vals n ON n.object = t.seq AND n.attribute = 'NAME' WHERE o.class = 'INCLUSION' AND v.attribute = upper('" +
                   attr + "') AND t.class = upper('" + cls + "') AND CAST(n.bytes AS TEXT) = '" + name + "';");
    }
    // Takes a filed server's server object and both links to it out of the repository (its Unispace stays).
    void unfile_server_object(const std::string& server) {
        const std::string uuid = uuid_of("Orvik_Rackwarden", "RWD_" + server + "Unispace");
        ASSERT_FALSE(uuid.empty()) << server;
        EXPECT_EQ(wvrepo({"delete", "Inclusion", "child_uuid=" + uuid}).out, "2\n");
        EXPECT_EQ(wvrepo({"delete", "Orvik_Rackwarden", "name=RWD_" + server + "Unispace"}).out, "1\n");
    }
    static std::string uuid_class(const std::string& server) {
        return server == "UWS1" ? "UW_Server" : server == "NWS1" ? "NW_Server" : "NT_Server";
    }
    std::string address_of(const char* server) const {
        return std::string(server) == "NWS1" ? "~0000000A00A0C9123456" : site_.machine(server).address;
    }
};

// Every instrumented server filed once with the structure the service promises, nothing for the others;
// the start's checkpoints; a second start changes nothing.
TEST_F(WorldViewSite, FilesEveryInstrumentedServerAndASecondStartChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    for (const char* s : kServers) {
        const std::string net = uuid_of(uuid_class(s), s);
        ASSERT_FALSE(net.empty()) << s;
        const std::string unispace = uuid_of("Unispace", std::string(s) + "Unispace");
        const std::string server = uuid_of("Orvik_Rackwarden", "RWD_" + std::string(s) + "Unispace");
        ASSERT_FALSE(unispace.empty() || server.empty()) << s << "\n" << log();
        const ChildResult tree = wvrepo({"tree", net});
        EXPECT_EQ(tree.out, net + "\t" + uuid_class(s) + "\t" + s + "\t\n  " + unispace + "\tUnispace\t" + s + "Unispace\t" + s +
                                "Unispace\n    " + server + "\tOrvik_Rackwarden\tRWD_" + s + "Unispace\tRWD_" + s + "Unispace\n")
            << tree.err;
        auto v = shown(server);
        const bool onc = std::string(s) == "UWS1" || std::string(s) == "NWS1";
        EXPECT_EQ(v["RPC_type"], onc ? "onc" : "dce") << s;
        EXPECT_EQ(v["Network_type"], std::string(s) == "NWS1" ? "SPX" : "TCPIP") << s;
        EXPECT_EQ(v["address"], address_of(s)) << s;
        EXPECT_NE(log().find(std::string("probe ") + s + " ("), std::string::npos) << log();
    }
    EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << wvrepo({"check"}).out;
    // Independently of our library: the store's own rows.
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'UNISPACE';"), "4\n");
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'ORVIK_RACKWARDEN';"), "4\n");
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'INCLUSION';"), "12\n");
    EXPECT_EQ(count_where("BusinessView", "label", "RWD World View"), "1\n");
    EXPECT_EQ(sql("SELECT count(*) FROM objects o JOIN vals v ON v.object = o.seq WHERE upper(o.class) = 'INCLUSION' "
                  "AND upper(v.attribute) = 'CHILD_SEQUENCE_NO' AND hex(v.bytes) = '01000000';"),
              "4\n");
    for (const char* none : {"NTBARE", "DOWN", "OUTSIDE", "TYPE3"}) {
        EXPECT_EQ(count_where("Unispace", "name", std::string(none) + "Unispace"), "0\n") << none;
        EXPECT_EQ(count_of(std::string("probe ") + none + " ("), 1) << none << "\n" << log();
    }
    EXPECT_EQ(count_of(": filed as "), 4) << log();
    for (const char* cls : {"NT_Server", "UW_Server", "NW_Server"}) EXPECT_EQ(count_of("class " + std::string(cls) + ": "), 1) << log();
    // The start's reports: 1, 2, 3, then 4 + i per class with no wait hint, RUNNING with controls 5.
    std::set<DWORD> checkpoints;
    DWORD accepted = 0;
    for (const Report& r : reports()) {
        if (r.state == SERVICE_START_PENDING) {
            checkpoints.insert(r.checkpoint);
            if (r.checkpoint >= 4) { EXPECT_EQ(r.hint, 0u) << r.checkpoint; }
        }
        if (r.state == SERVICE_RUNNING) accepted = r.accepted;
    }
    EXPECT_EQ(checkpoints, (std::set<DWORD>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(accepted, 5u);
    ASSERT_NO_FATAL_FAILURE(stop_service());

    const std::string before = sql(".dump");
    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    ASSERT_NO_FATAL_FAILURE(stop_service());
    EXPECT_EQ(count_of(": already filed"), 4) << log();
    EXPECT_EQ(count_of(": filed as "), 4) << log();
    EXPECT_EQ(sql(".dump"), before);
}

// While it runs: an object created in a watched class is filed at once; one of another class, a
// notification from another repository and one for an object that does not exist start nothing. A
// server whose provider comes back after the start is filed when its object is created again.
TEST_F(WorldViewSite, CreatedObjectsWhileItRuns) {
    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    ASSERT_EQ(tool("wvrepo", {"-m", "WVREPO", "define-class", "Printer", "--parent", "Network_Object"}).exit_code, 0);
    // Unwatched class, another repository, no such object: nothing filed, no object loaded.
    ASSERT_EQ(wvrepo({"create", "Printer", "name=NTS9", "address=" + site_.machine("NTS1").address}).exit_code, 0);
    ASSERT_EQ(on("WVREPO", "wvrepo", {"fault", "notify", "2", "NT_Server", uuid_of("NT_Server", "NTS1"), "ELSEWHERE"}).exit_code, 0);
    ASSERT_EQ(on("WVREPO", "wvrepo", {"fault", "notify", "2", "UW_Server", "00000000-0000-4000-8000-0000000000aa"}).exit_code, 0);
    // The provider of DOWN comes back and its object is made again: filed at once.
    ASSERT_NO_FATAL_FAILURE(start_dmispd("DOWN"));
    ASSERT_NO_FATAL_FAILURE(install_baseboard("DOWN"));
    ASSERT_EQ(wvrepo({"delete", "NT_Server", "name=DOWN"}).out, "1\n");
    ASSERT_EQ(wvrepo({"create", "NT_Server", "name=DOWN", "address=" + site_.machine("DOWN").address, "address_type=0"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return count_of("probe DOWN (" + site_.machine("DOWN").address + "): filed as RWD_DOWNUnispace") == 1; }))
        << log();
    EXPECT_EQ(count_where("Unispace", "name", "NTS9Unispace"), "0\n");
    EXPECT_EQ(count_of("probe NTS9"), 0) << log();
    EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << wvrepo({"check"}).out;
    ASSERT_NO_FATAL_FAILURE(stop_service());
    EXPECT_NE(log().find("stopped: repository WVREPO"), std::string::npos) << log();
}

// A filed server whose provider stops stays filed: the next start finds it filed, probes nothing and
// removes nothing.
TEST_F(WorldViewSite, AServerWhoseProviderStopsStaysFiled) {
    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    ASSERT_NO_FATAL_FAILURE(stop_service());
    const std::string before = sql(".dump");
    stop_daemon("NTS2", "dmispd");
    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    ASSERT_NO_FATAL_FAILURE(stop_service());
    EXPECT_EQ(count_of("probe NTS2 (" + site_.machine("NTS2").address + "): already filed"), 1) << log();
    EXPECT_EQ(count_where("Orvik_Rackwarden", "name", "RWD_NTS2Unispace"), "1\n");
    EXPECT_EQ(sql(".dump"), before);
    EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << wvrepo({"check"}).out;
}

// A provider that stops answering (SIGSTOP) during the probes: its probe ends at the client library's
// call time-out (NT1's environment sets RWD_DMI_CALL_TIMEOUT_MS for its services) with its line and
// writes nothing; the other servers are filed.
TEST_F(WorldViewSite, AProviderThatStopsAnsweringEndsItsProbeAtTheCallTimeOut) {
    ASSERT_NO_FATAL_FAILURE(set_nt1_environment("RWD_DMI_CALL_TIMEOUT_MS", "1500"));
    dmispd_test::StoppedDaemon held(pid_of("NTS1", "dmispd"));
    ASSERT_TRUE(held.ok());
    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    EXPECT_EQ(count_of("probe NTS1 (" + site_.machine("NTS1").address + "): not instrumented or unreachable"), 1) << log();
    EXPECT_EQ(count_where("Unispace", "name", "NTS1Unispace"), "0\n");
    EXPECT_EQ(count_of(": filed as "), 3) << log();
    held.resume();
    ASSERT_NO_FATAL_FAILURE(stop_service());
    EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << wvrepo({"check"}).out;
}

// The repository goes away: stopped before a start, the start fails (1066, step 1: the connect); killed
// while a probe is held in its DMI calls, that probe ends with a repository failure and writes nothing;
// back again, the next start completes what the killed run left.
TEST_F(WorldViewSite, TheRepositoryGoesAwayAndComesBack) {
    stop_daemon("WVREPO", "wvrepod");
    ChildResult r = rwdsc({"start", "RwdTngServ"});
    ASSERT_TRUE(wait_until([&] {
        const auto rs = reports();
        return !rs.empty() && rs.back().state == SERVICE_STOPPED;
    })) << r.err << log();
    EXPECT_EQ(reports().back().win32, 1066u);
    EXPECT_EQ(reports().back().specific, 1u);
    EXPECT_NE(log().find("start failed: connect to the repository 'WVREPO' answered "), std::string::npos) << log();

    r = on("WVREPO", "wvrepod", {"--test-switches"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // NTS1's provider held well inside the DMI call time-out, so its probe is in its presence test
    // when the repository dies under it.
    ASSERT_NO_FATAL_FAILURE(set_nt1_environment("RWD_DMI_CALL_TIMEOUT_MS", "120000"));
    {
        dmispd_test::StoppedDaemon held(pid_of("NTS1", "dmispd"));
        ASSERT_TRUE(held.ok());
        ASSERT_NO_FATAL_FAILURE(start_and_settle(7));
        EXPECT_EQ(count_of("probe NTS1 ("), 0) << log();
        stop_daemon("WVREPO", "wvrepod", SIGKILL);
        held.resume();
        ASSERT_TRUE(wait_until([&] { return count_of("probe NTS1 (" + site_.machine("NTS1").address + "): repository failure") == 1; }))
            << log();
    }
    ASSERT_NO_FATAL_FAILURE(stop_service());
    r = on("WVREPO", "wvrepod", {"--test-switches"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_where("Unispace", "name", "NTS1Unispace"), "0\n");
    EXPECT_EQ(count_of(": filed as "), 3) << log();

    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    ASSERT_NO_FATAL_FAILURE(stop_service());
    EXPECT_EQ(count_of("probe NTS1 (" + site_.machine("NTS1").address + "): filed as RWD_NTS1Unispace"), 1) << log();
    EXPECT_EQ(count_of(": already filed"), 3) << log();
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'UNISPACE';"), "4\n");
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'ORVIK_RACKWARDEN';"), "4\n");
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'INCLUSION';"), "12\n");
    EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << wvrepo({"check"}).out;
}

// A stop while a probe is held: the handler answers at once (STOP_PENDING 1, rwdsc never waits into
// 1053), the service thread drains with checkpoints 2, 3, ... each well inside the wait hint; the held
// probe, released, sees the stop and writes nothing; then STOPPED with no error.
TEST_F(WorldViewSite, AStopWhileProbesDrainNeverTimesOut) {
    ASSERT_NO_FATAL_FAILURE(set_nt1_environment("RWD_DMI_CALL_TIMEOUT_MS", "120000"));
    dmispd_test::StoppedDaemon held(pid_of("NTS1", "dmispd"));
    ASSERT_TRUE(held.ok());
    ASSERT_NO_FATAL_FAILURE(start_and_settle(7));
    const size_t first = reports().size();
    const ChildResult r = rwdsc({"stop", "RwdTngServ"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("1053"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("STOP_PENDING"), std::string::npos) << r.out;
    auto stop_reports = [&] {
        const auto all = reports();
        return std::vector<Report>(all.begin() + static_cast<long>(std::min(first, all.size())), all.end());
    };
    ASSERT_TRUE(wait_until([&] {
        for (const Report& s : stop_reports())
            if (s.state == SERVICE_STOP_PENDING && s.checkpoint == 3) return true;
        return false;
    })) << log();
    held.resume();
    ASSERT_TRUE(wait_until([&] { return state().find("STOPPED") != std::string::npos; })) << state() << log();
    const auto rs = stop_reports();
    ASSERT_GE(rs.size(), 4u);
    EXPECT_EQ(rs.front().state, SERVICE_STOP_PENDING);
    EXPECT_EQ(rs.front().checkpoint, 1u);
    for (size_t i = 1; i + 1 < rs.size(); ++i) {
        EXPECT_EQ(rs[i].state, SERVICE_STOP_PENDING) << i;
        EXPECT_EQ(rs[i].checkpoint, rs[i - 1].checkpoint + 1) << i;
        EXPECT_LT(rs[i].ms - rs[i - 1].ms, static_cast<unsigned long long>(rs[i - 1].hint)) << i;
    }
    EXPECT_EQ(rs.back().state, SERVICE_STOPPED);
    EXPECT_EQ(rs.back().win32, 0u);
    EXPECT_EQ(count_of("probe NTS1 (" + site_.machine("NTS1").address + "): stopping; nothing written"), 1) << log();
    EXPECT_EQ(count_where("Unispace", "name", "NTS1Unispace"), "0\n");
    EXPECT_NE(log().find("stopped: repository WVREPO"), std::string::npos) << log();
    EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << wvrepo({"check"}).out;
}

// bbinstd stopped on UWS1 and its baseboard component removed from UWS1's provider before the first
// start on the still empty repository: UWS1's probe finds no instrumentation and files nothing; the
// other servers are filed.
TEST_F(WorldViewSite, AServerWhoseComponentWasRemovedIsNotFiled) {
    stop_daemon("UWS1", "bbinstd");
    ChildResult r = on("UWS1", "dmictl", {"components"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    int removed = 0;
    for (std::string l; std::getline(lines, l);) {
        if (l.find("\tOrvik Corporation, Baseboard") == std::string::npos) continue;
        r = on("UWS1", "dmictl", {"remove", l.substr(0, l.find('\t'))});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ++removed;
    }
    ASSERT_EQ(removed, 1) << on("UWS1", "dmictl", {"components"}).out;
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'UNISPACE';"), "0\n");
    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    ASSERT_NO_FATAL_FAILURE(stop_service());
    EXPECT_EQ(count_of("probe UWS1 (" + site_.machine("UWS1").address + "): not instrumented or unreachable"), 1) << log();
    EXPECT_EQ(count_where("Unispace", "name", "UWS1Unispace"), "0\n");
    EXPECT_EQ(count_where("Orvik_Rackwarden", "name", "RWD_UWS1Unispace"), "0\n");
    EXPECT_EQ(count_of(": filed as "), 3) << log();
    EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << wvrepo({"check"}).out;
}

// An interactive run whose start fails (no repository daemon): its line and the error box, answered
// headless on standard error; exit 1, nothing filed.
TEST_F(WorldViewSite, AFailedInteractiveStartShowsItsBox) {
    stop_daemon("WVREPO", "wvrepod");
    auto env = tool_env();
    env["RWD_UI_DISPLAY"] = "none";
    const ChildResult r = run_child(std::string(RWD_STAGE_DIR) + "/bin/rwdsite",
                                    {"exec", "NT1", "--", std::string(RWD_STAGE_DIR) + "/bin/RwdTngServ", "console"}, env);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("start failed: connect to the repository 'WVREPO' answered "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("RWD - TNG Error: Orvik Rackwarden Tng discovery failed to initialized properly\n"), std::string::npos)
        << r.err;
    const size_t box = r.err.find("rwd ui: message box ");
    ASSERT_NE(box, std::string::npos) << r.err;
    const std::string line = r.err.substr(box, r.err.find('\n', box) - box);
    EXPECT_NE(line.find("RWD - TNG Error"), std::string::npos) << line;
    EXPECT_NE(line.find("Orvik Rackwarden Tng discovery failed to initialized properly"), std::string::npos) << line;
    EXPECT_NE(line.find("answered OK (headless)"), std::string::npos) << line;
    EXPECT_NE(log().find("start failed: connect to the repository 'WVREPO'"), std::string::npos) << log();
    EXPECT_EQ(count_of("probe "), 0) << log();
}

// The old business view of data/worldview/old-view.wvseed, linked to two server objects, migrated by
// the service's start: the new view keeps the old UUID and its links, the old class is gone, and the
// filed servers are linked to it too.
TEST_F(WorldViewSite, TheOldBusinessViewIsMigratedByTheStart) {
    ChildResult r = wvrepo({"seed", data("old-view.wvseed")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string old = uuid_of("RWD_Buisness_View", "RWD World View");
    ASSERT_FALSE(old.empty());
    // The seed's two old server objects have no Unispace parent and, before the migration, no link from
    // a business view; after it only the first finding stays.
    std::string findings;
    std::istringstream before(wvrepo({"check"}).out);
    int unlinked = 0;
    for (std::string l; std::getline(before, l);) {
        if (l.find("\tno business-view link") != std::string::npos) ++unlinked;
        else findings += l + "\n";
    }
    ASSERT_EQ(unlinked, 2) << findings;
    ASSERT_EQ(links_to("parent_uuid", "RWD_Buisness_View", "RWD World View"), "2\n");
    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    ASSERT_NO_FATAL_FAILURE(stop_service());
    EXPECT_EQ(uuid_of("BusinessView", "RWD_Business_View"), old) << log();
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'BUSINESSVIEW';"), "1\n");
    EXPECT_EQ(sql("SELECT count(*) FROM classes WHERE uname = 'RWD_BUISNESS_VIEW';"), "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'RWD_BUISNESS_VIEW';"), "0\n");
    // Both old links still lead from the view to their servers; the four filed servers joined them.
    EXPECT_EQ(links_to("parent_uuid", "BusinessView", "RWD_Business_View"), "6\n");
    for (const char* child : {"RWD_OLD1Unispace", "RWD_OLD2Unispace"})
        EXPECT_EQ(links_to("child_uuid", "Orvik_Rackwarden", child), "1\n") << child;
    EXPECT_EQ(count_of(": filed as "), 4) << log();
    EXPECT_EQ(wvrepo({"check"}).out, findings);
}

// Servers left half-filed by hand are completed by the next start with the objects that exist: NTS1's
// Unispace without its server object, NTS2's server object without its view link, UWS1's server object
// cut from its Unispace (its create answers 42: the name is taken). No second object or link appears.
TEST_F(WorldViewSite, TheNextStartRepairsHalfFiledServers) {
    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    ASSERT_NO_FATAL_FAILURE(stop_service());
    const std::string view = uuid_of("BusinessView", "RWD_Business_View");
    const std::string nts1_unispace = uuid_of("Unispace", "NTS1Unispace"), nts1 = uuid_of("Orvik_Rackwarden", "RWD_NTS1Unispace");
    const std::string nts2 = uuid_of("Orvik_Rackwarden", "RWD_NTS2Unispace");
    const std::string uws1_unispace = uuid_of("Unispace", "UWS1Unispace"), uws1 = uuid_of("Orvik_Rackwarden", "RWD_UWS1Unispace");
    for (const std::string* u : {&view, &nts1_unispace, &nts1, &nts2, &uws1_unispace, &uws1}) ASSERT_FALSE(u->empty()) << log();
    ASSERT_NO_FATAL_FAILURE(unfile_server_object("NTS1"));
    EXPECT_EQ(wvrepo({"delete", "Inclusion", "parent_uuid=" + view, "child_uuid=" + nts2}).out, "1\n");
    EXPECT_EQ(wvrepo({"delete", "Inclusion", "parent_uuid=" + uws1_unispace, "child_uuid=" + uws1}).out, "1\n");
    EXPECT_EQ(wvrepo({"check"}).exit_code, 1);

    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    ASSERT_NO_FATAL_FAILURE(stop_service());
    EXPECT_EQ(uuid_of("Unispace", "NTS1Unispace"), nts1_unispace);
    EXPECT_EQ(uuid_of("Orvik_Rackwarden", "RWD_NTS2Unispace"), nts2);
    EXPECT_EQ(uuid_of("Orvik_Rackwarden", "RWD_UWS1Unispace"), uws1);
    EXPECT_EQ(uuid_of("Unispace", "UWS1Unispace"), uws1_unispace);
    EXPECT_EQ(count_where("Orvik_Rackwarden", "name", "RWD_NTS1Unispace"), "1\n");
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'UNISPACE';"), "4\n");
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'ORVIK_RACKWARDEN';"), "4\n");
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'INCLUSION';"), "12\n");
    EXPECT_EQ(links_to("parent_uuid", "BusinessView", "RWD_Business_View"), "4\n");
    EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << wvrepo({"check"}).out << log();
}

// A refused write while a server is filed (the create of its server object, the update of its RPC_type):
// that server is not linked to the view, the others are untouched; the next start completes it.
TEST_F(WorldViewSite, ARefusedWriteLeavesTheServerForTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    ASSERT_NO_FATAL_FAILURE(stop_service());
    // A refused create answers 29 and the service reports the detail the create error call gives (13).
    const std::vector<std::string> cases[] = {{"answer", "create", "29"}, {"answer", "update", "13"}};
    const std::string failed = "repository failure (server object) answer 13";
    const std::string probe = "probe NTS1 (" + site_.machine("NTS1").address + "): ";
    for (const auto& c : cases) {
        const std::string what = c[1];
        ASSERT_NO_FATAL_FAILURE(unfile_server_object("NTS1"));
        // The others are filed already: the only creates and updates of this start are NTS1's.
        std::vector<std::string> args{"fault"};
        args.insert(args.end(), c.begin(), c.end());
        ChildResult r = on("WVREPO", "wvrepo", args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const int lines = count_of(probe + failed);
        ASSERT_NO_FATAL_FAILURE(start_and_settle(7));
        ASSERT_TRUE(wait_until([&] { return count_of(probe + failed) == lines + 1; })) << what << "\n" << log();
        ASSERT_NO_FATAL_FAILURE(stop_service());
        EXPECT_EQ(links_to("child_uuid", "Orvik_Rackwarden", "RWD_NTS1Unispace"), "0\n") << what;
        EXPECT_EQ(links_to("parent_uuid", "BusinessView", "RWD_Business_View"), "3\n") << what;

        const int filed = count_of(probe + "filed as ") + count_of(probe + "already filed, view link made");
        ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
        ASSERT_NO_FATAL_FAILURE(stop_service());
        EXPECT_EQ(count_of(probe + "filed as ") + count_of(probe + "already filed, view link made"), filed + 1) << what << "\n" << log();
        EXPECT_EQ(links_to("parent_uuid", "BusinessView", "RWD_Business_View"), "4\n") << what;
        EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'ORVIK_RACKWARDEN';"), "4\n") << what;
        EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'INCLUSION';"), "12\n") << what;
        EXPECT_EQ(shown(uuid_of("Orvik_Rackwarden", "RWD_NTS1Unispace"))["RPC_type"], "dce") << what;
        EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << what << "\n" << wvrepo({"check"}).out;
    }
}

// Busy answers to queries (the store locked, the cursor limit) are retried: every server is filed as
// without them.
TEST_F(WorldViewSite, BusyQueriesAreRetried) {
    const std::vector<std::string> cases[] = {{"answer", "query", "61", "3"}, {"answer", "query", "12", "2"}};
    for (const auto& c : cases) {
        std::vector<std::string> args{"fault"};
        args.insert(args.end(), c.begin(), c.end());
        ChildResult r = on("WVREPO", "wvrepo", args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const int filed = count_of(": filed as ");
        ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
        ASSERT_NO_FATAL_FAILURE(stop_service());
        EXPECT_EQ(count_of(": filed as "), filed + 4) << c[2] << "\n" << log();
        EXPECT_EQ(count_of("start failed"), 0) << log();
        EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'INCLUSION';"), "12\n") << c[2];
        EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << c[2] << "\n" << wvrepo({"check"}).out;
        // The next case starts from an empty filing again.
        for (const char* cls : {"Inclusion", "Orvik_Rackwarden", "Unispace", "BusinessView"}) wvrepo({"delete", cls});
    }
}

// The repository hangs up during NT_Server's class walk (its fetch is the first one: the other two walks
// are held by busy answers to their queries until the hangup is in the log): that walk ends with its line
// and starts no probes; the service connects again, with its subscriptions and delivery, so the other
// classes' servers are filed and an object created afterwards is filed too. The service runs on; the next
// start files NT_Server's servers.
TEST_F(WorldViewSite, AHangupInAClassWalkEndsThatWalkAndTheOtherClassesFile) {
    auto fault = [&](std::vector<std::string> words) {
        words.insert(words.begin(), "fault");
        const ChildResult r = on("WVREPO", "wvrepo", words);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    };
    for (const char* cls : {"UW_Server", "NW_Server"}) ASSERT_NO_FATAL_FAILURE(fault({"answer", "query", "61", "100000", cls}));
    ASSERT_NO_FATAL_FAILURE(fault({"hangup", "fetch"}));
    ChildResult r = rwdsc({"start", "RwdTngServ"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(wait_until([&] { return count_of("class NT_Server: fetch of row 0 answered 5; no probes") == 1; })) << log();
    ASSERT_TRUE(wait_until([&] { return state().find("RUNNING") != std::string::npos; })) << state() << log();
    ASSERT_TRUE(wait_until([&] { return count_of("repository WVREPO: the connection was lost; connected again") == 1; })) << log();
    for (const char* cls : {"UW_Server", "NW_Server"}) ASSERT_NO_FATAL_FAILURE(fault({"answer", "query", "61", "0", cls}));
    ASSERT_TRUE(wait_until([&] { return outcomes() >= 2; })) << log();
    EXPECT_EQ(count_of("; no probes"), 1) << log();
    EXPECT_EQ(count_of("probe NT"), 0) << log();
    for (const char* s : {"UWS1", "NWS1"})
        EXPECT_EQ(count_of("probe " + std::string(s) + " (") + count_of(": filed as RWD_" + std::string(s) + "Unispace"), 2) << s << "\n" << log();
    // The new connection carries the subscription and the delivery: an object made now is filed.
    ASSERT_EQ(wvrepo({"create", "NT_Server", "name=AGAIN", "address=" + site_.machine("NTS1").address, "address_type=0"}).exit_code, 0);
    ASSERT_TRUE(wait_until([&] { return count_of("probe AGAIN (" + site_.machine("NTS1").address + "): filed as RWD_AGAINUnispace") == 1; }))
        << log();
    EXPECT_NE(state().find("RUNNING"), std::string::npos) << state();
    EXPECT_EQ(count_of("the connection was lost"), 1) << log();
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'ORVIK_RACKWARDEN';"), "3\n");
    EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << wvrepo({"check"}).out;
    ASSERT_NO_FATAL_FAILURE(stop_service());
    EXPECT_EQ(reports().back().win32, 0u);

    ASSERT_NO_FATAL_FAILURE(start_and_settle(9));
    ASSERT_NO_FATAL_FAILURE(stop_service());
    EXPECT_EQ(count_of(": filed as "), 5) << log();
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'ORVIK_RACKWARDEN';"), "5\n");
    EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << wvrepo({"check"}).out;
}

// A garbled reply to a probe's query (NTS1's, held in its presence test until the switch is set): the
// call answers 5, the probe ends with its line and writes nothing; the other servers are filed.
TEST_F(WorldViewSite, AGarbledReplyEndsTheProbeWithoutWrites) {
    ASSERT_NO_FATAL_FAILURE(set_nt1_environment("RWD_DMI_CALL_TIMEOUT_MS", "120000"));
    {
        dmispd_test::StoppedDaemon held(pid_of("NTS1", "dmispd"));
        ASSERT_TRUE(held.ok());
        ASSERT_NO_FATAL_FAILURE(start_and_settle(7));
        const ChildResult r = on("WVREPO", "wvrepo", {"fault", "garble", "query"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        held.resume();
        ASSERT_TRUE(wait_until([&] { return count_of("probe NTS1 (" + site_.machine("NTS1").address + "): repository failure") == 1; }))
            << log();
    }
    EXPECT_EQ(count_of("probe NTS1 (" + site_.machine("NTS1").address + "): repository failure (FindUnispace) answer 5"), 1) << log();
    ASSERT_NO_FATAL_FAILURE(stop_service());
    EXPECT_EQ(count_where("Unispace", "name", "NTS1Unispace"), "0\n");
    EXPECT_EQ(count_of(": filed as "), 3) << log();
    EXPECT_EQ(wvrepo({"check"}).exit_code, 0) << wvrepo({"check"}).out;
}

// The migration's create refused once: the old view is put back with its UUID and its class, the start
// goes on; the next start migrates it, and the old links end under the one business view.
TEST_F(WorldViewSite, ARefusedMigrationIsRestoredAndDoneAtTheNextStart) {
    ChildResult r = wvrepo({"seed", data("old-view.wvseed")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string old = uuid_of("RWD_Buisness_View", "RWD World View");
    ASSERT_FALSE(old.empty());
    // The view's setup comes before any probe: the first create of the start is the migration's.
    r = on("WVREPO", "wvrepo", {"fault", "answer", "create", "29", "1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    ASSERT_NO_FATAL_FAILURE(stop_service());
    // The refused create (29) is reported with the detail the create error call gives.
    EXPECT_NE(log().find("migration of the old business view failed: create answered 13; the old view is restored"),
              std::string::npos)
        << log();
    EXPECT_EQ(uuid_of("RWD_Buisness_View", "RWD World View"), old) << log();
    EXPECT_EQ(links_to("parent_uuid", "RWD_Buisness_View", "RWD World View"), "2\n");

    ASSERT_NO_FATAL_FAILURE(start_and_settle(8));
    ASSERT_NO_FATAL_FAILURE(stop_service());
    EXPECT_EQ(sql("SELECT count(*) FROM classes WHERE uname = 'RWD_BUISNESS_VIEW';"), "0\n") << log();
    EXPECT_EQ(sql("SELECT count(*) FROM objects WHERE upper(class) = 'BUSINESSVIEW';"), "1\n");
    EXPECT_EQ(links_to("parent_uuid", "BusinessView", "RWD_Business_View"), "6\n");
    for (const char* child : {"RWD_OLD1Unispace", "RWD_OLD2Unispace"})
        EXPECT_EQ(links_to("child_uuid", "Orvik_Rackwarden", child), "1\n") << child;
}

}  // namespace
