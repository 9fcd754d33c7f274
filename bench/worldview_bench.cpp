// The WorldView service's discovery and the repository stand-in, each against what it is built on:
// (1) one discovery pass over 8 real servers (one network object each, no burst pause), from the start
//     to the last server filed, against the same 8 presence probes made directly through RWD_Dmi at
//     once; (2) the second pass (every server filed) against one Load per object through CAWVAPI;
// (3) one Load of an object by UUID (query with its row, five reads, close) over TCP against a bare TCP
//     echo of the same request and reply sizes served by another process; (4) a class walk of 10,000
//     objects through CAWVAPI against the same rows read in process from the store with SQLite's C API.
// (5) How the passes grow with the site: the first pass and the second over 10, 100 and 1,000 network
//     objects of a class of their own, each answering the presence test at once (a stand-in for the
//     probe, so that what is measured is the service's and the repository's work per server); each
//     prints its largest size's time per server against its smallest's (linear = 1.0).
// The site: CONSOLE (this process, as the service's machine), WVREPO (wvrepod), S1..S8 (dmispd with the
// baseboard component).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/module.h"
#include "dmi_bench_site.h"
#include "dmi_presence.h"
#include "median_reporter.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "tngserv.h"
#include "worldview/client.h"
#include "worldview/testing.h"
#include "worldview/wire.h"
#include "wv_objects.h"

namespace {

using rwd::site::Kind;
namespace fs = std::filesystem;
namespace wv = rwd::worldview;

// The site's machine list in Env spells out S1 to S8 by hand, so raising this number also needs
// the added machines listed there.
constexpr int kServers = 8;
constexpr int kWalkObjects = 10000;
// Kept in ascending order: main takes the first entry as the small size and the last as the large
// one, and its last report prints exactly three. Their sum, 1110, is also written out in Env's
// seeding message.
constexpr int kScaleSizes[] = {10, 100, 1000};

// The seed declares its classes under this name and ScalePass watches the same name, so both must
// go through here.
std::string scale_class(int n) { return "Scale_" + std::to_string(n); }

// Turns a zero-based index into the machine's name: 0 gives S1 and 7 gives S8.
std::string server_name(int i) { return "S" + std::to_string(i + 1); }

// Writes a string value under HKEY_LOCAL_MACHINE, opening the key or creating it if it isn't
// there. The size passed counts the terminating null, as REG_SZ data requires.
void set_text(const char* path, const char* name, const std::string& v) {
    HKEY k = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), DWORD(v.size() + 1));
    RegCloseKey(k);
}

// A bare echo on TCP in a process of its own: each request "u32 length, u32 reply length, bytes" is
// answered with a frame of the reply length (none for the reply length 0xFFFFFFFF).
constexpr uint32_t kNoReply = 0xFFFFFFFF;
// A named object, because setsockopt takes the option's value by address.
constexpr int kOne = 1;

// Serves one connection at a time from a forked child. The parent keeps the pid, to end the child,
// and the port, for the client to connect to.
struct EchoServer {
    pid_t pid = 0;
    uint16_t port = 0;
    // The port stays zero in the address, so the kernel picks a free one and getsockname reads it
    // back. Listening starts before the fork, so a client can connect as soon as this returns,
    // even if the child has not reached accept yet.
    bool start(const std::string& address) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        // The child never leaves this branch by returning: it loops on accept and ends through
        // _exit or the destructor's SIGKILL, so it never runs the parent's benchmarks or exit
        // handlers.
        pid = ::fork();
        if (pid == 0) {
            for (;;) {
                const int c = ::accept(fd, nullptr, nullptr);
                if (c < 0) _exit(0);
                // As the repository's connections: each frame leaves at once.
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &kOne, sizeof kOne);
                // One megabyte bounds both directions: a request or reply that would not fit ends
                // the connection.
                std::vector<char> buf(1 << 20);
                for (;;) {
                    uint32_t head[2];
                    // The first length leaves out its own four bytes but counts the reply length
                    // word. For a request of 100 bytes in all it is 96: 8 bytes are read here,
                    // then 96 - 4 = 92. The test for less than 4 comes first because that unsigned
                    // subtraction would otherwise wrap to a huge count.
                    if (!read_all(c, head, 8) || head[0] < 4 || head[0] > buf.size() || !read_all(c, buf.data(), head[0] - 4)) break;
                    const uint32_t n = head[1];
                    // Goes straight to the next request, which is how the cursor close of a Load
                    // is mimicked: sent without an answer being awaited.
                    if (n == kNoReply) continue;
                    // The reply's length word overwrites the start of the buffer, and what follows
                    // it is whatever the request left there; the client checks how many bytes
                    // arrive, not what they hold.
                    std::memcpy(buf.data(), &n, 4);
                    if (n + 4 > buf.size() || ::send(c, buf.data(), n + 4, MSG_NOSIGNAL) != ssize_t(n + 4)) break;
                }
                ::close(c);
            }
        }
        ::close(fd);
        // The parent has closed its copy of the listening socket by now, and the child goes on
        // with its own. A failed fork gives -1 and so false.
        return pid > 0;
    }
    // Loops because recv may hand over fewer bytes than asked for. A closed connection (0) and an
    // error (negative) both end in false.
    static bool read_all(int fd, void* p, size_t n) {
        auto* b = static_cast<char*>(p);
        while (n) {
            const ssize_t k = ::recv(fd, b, n, 0);
            if (k <= 0) return false;
            b += k;
            n -= size_t(k);
        }
        return true;
    }
    ~EchoServer() {
        // The guard matters: kill with 0 would signal this process's own group, and with -1 every
        // process it is allowed to signal. The wait reaps the child so that no zombie stays.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The site, its daemons and the API connection that the benchmarks share. The constructor gives up
// at the first step that fails, leaving ok false and why naming that step, and the benchmarks
// check ok before they measure.
struct Env {
    Env()
        : site({{"CONSOLE", Kind::WinNT}, {"WVREPO", Kind::WinNT}, {"S1", Kind::WinNT}, {"S2", Kind::WinNT},
                {"S3", Kind::WinNT}, {"S4", Kind::WinNT}, {"S5", Kind::WinNT}, {"S6", Kind::WinNT}, {"S7", Kind::WinNT},
                {"S8", Kind::WinNT}}) {
        ::setenv("RWD_WV_BURST_PAUSE_MS", "0", 1);
        // The seed of 10,000 objects of one class is one call: each name is checked against the class's.
        ::setenv("RWD_WV_CALL_TIMEOUT_MS", "600000", 1);
        // Chosen before the repository starts; the process moves on to each server in the loop
        // below and ends up as CONSOLE.
        site.use_machine("WVREPO");
        if (!(why = wv::testing::start_repo("WVREPO")).empty()) return;
        std::string seed = slurp(fs::path(RWD_SOURCE_DIR) / "data" / "worldview" / "classes.wvseed");
        // A class apart from NT_Server, so the 10,000 walk objects are not among the servers that
        // the discovery passes go over.
        seed += "class Walk_Server Network_Object\n";
        for (int i = 0; i < kServers; ++i)
            seed += "object @" + server_name(i) + " NT_Server name=" + server_name(i) + " address=" + site.machine(server_name(i)).address + "\n";
        for (int i = 0; i < kWalkObjects; ++i)
            seed += "object @w" + std::to_string(i) + " Walk_Server name=W" + std::to_string(i) + " address=10.0." + std::to_string(i / 250) + "." +
                    std::to_string(i % 250) + "\n";
        for (int n : kScaleSizes) {
            seed += "class " + scale_class(n) + " Network_Object\n";
            for (int i = 0; i < n; ++i)
                seed += "object @x" + std::to_string(n) + "_" + std::to_string(i) + " " + scale_class(n) + " name=X" + std::to_string(n) +
                        "_" + std::to_string(i) + " address=10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "\n";
        }
        // Starts as a failure, so a call that never fills it in is not taken for a finished seed.
        int answer = -1;
        const auto seeding = std::chrono::steady_clock::now();
        why = wv::testing::repo_op("WVREPO", "seed", seed, &answer);
        if (answer != 0) return;
        // With the sizes as they stand the count is 8 + 10000 + 1110 = 11118.
        std::printf("seeding %d objects: %.1f s\n", kServers + kWalkObjects + 1110,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - seeding).count());
        for (int i = 0; i < kServers; ++i) {
            // Set before the attempt, so that a return further down this iteration leaves the name
            // of the server that failed.
            why = "dmispd of " + server_name(i);
            if (!start_dmispd(server_name(i))) return;
            site.use_machine(server_name(i));
            // Named local strings, since argv needs writable char pointers that stay valid through
            // the spawn.
            std::string dmictl = std::string(RWD_STAGE_DIR) + "/bin/dmictl", cmd = "install",
                        mif = std::string(RWD_SOURCE_DIR) + "/data/mif/dmisl/baseboard.mif";
            char* argv[] = {dmictl.data(), cmd.data(), mif.data(), nullptr};
            pid_t pid = 0;
            // A status of -1 counts as failure if waitpid never writes it. Zero means that dmictl
            // exited normally with code 0.
            int status = -1;
            if (posix_spawn(&pid, dmictl.c_str(), nullptr, nullptr, argv, environ) != 0) return;
            ::waitpid(pid, &status, 0);
            if (status != 0) return;
        }
        why = "RWD_Dmi, CAWVAPI or the echo server";
        // This process is CONSOLE, the service's machine: the repository is another machine's.
        site.use_machine("CONSOLE");
        // Written after the switch back to CONSOLE and before the first pass, so the service's
        // settings are in place when WvDiscoveryStart runs.
        set_text(kWvRepositoryKey, "SQLServer", "WVREPO");
        set_text(kWvClassesKey, "servers", "NT_Server");
        // The tests run left to right and stop at the first failure, which is why one text in why
        // covers all three.
        if (!LoadLibrary("RWD_Dmi.dll") || !WvBindApi() || !echo.start(site.machine("CONSOLE").address)) return;
        // The real probe through RWD_Dmi. ScalePass replaces it for its own run and puts it back
        // afterwards.
        WvState().presence = WvDmiPresence;
        why = "the connection to WVREPO";
        // This connection serves the benchmarks' own queries, deletes and loads, and connecting
        // needs the context opened just before it.
        ok = Wv().WvApiOpen("bench", &ctx, 0) == 0 && Wv().WvApiConnect(ctx, "WVREPO", &conn) == 0;
        if (ok) why.clear();
    }
    // Runs when main deletes the object. The API context is closed while the repository still
    // runs, and the daemons are stopped here in the body because site, a member, is destroyed only
    // after it.
    ~Env() {
        if (ctx) Wv().WvApiClose(&ctx);
        for (int i = 0; i < kServers; ++i) stop_dmispd(site.machine(server_name(i)));
        stop_daemon(site.machine("WVREPO"), "wvrepod.pid");
    }
    // A file that can't be opened gives an empty string, not an error.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Takes the number from the query itself and fetches no rows. The count starts at -1, which
    // matches no expected number, so a query that leaves it unset fails the callers' checks.
    int count(const char* cls) {
        WVHANDLE cur = 0;
        int rows = -1;
        Wv().WvApiQuery(conn, cls, 0, nullptr, 0, &cur, &rows, 0, nullptr);
        Wv().WvApiCloseCursor(&cur);
        return rows;
    }
    // The class the service's passes walk.
    static void watch(const std::string& cls) { set_text(kWvClassesKey, "servers", cls); }
    // Takes out what a pass filed, so that the next pass files every server again.
    void unfile() {
        int n = 0;
        // Without this a first pass would find its servers already filed, and the check on the
        // Orvik_Rackwarden count could succeed on rows of an earlier pass. The number deleted is
        // not used.
        for (const char* cls : {"Inclusion", "Orvik_Rackwarden", "Unispace"}) Wv().WvApiDelete(conn, cls, 0, &n);
    }
    // One discovery pass in this process, as the service's start makes it: from the start's return to
    // the last probe's end. Milliseconds.
    double pass() {
        // A negative result tells the callers that no pass ran; they test for it before using the
        // time.
        if (!WvDiscoveryStart()) return -1;
        const auto t0 = std::chrono::steady_clock::now();
        // Polled with short sleeps: a spinning waiter would take a core from the probes it waits for.
        while (WvState().classThreads > 0 || WvState().probeCount > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        // Read before the stop and the window's removal, so that tearing the service down is not
        // part of the pass's time.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        WvDiscoveryStop();
        // The next call of pass() starts the service afresh in this same process, so the window
        // must not outlive the pass. There may be none, hence the test.
        if (WvDiscoveryWindow()) WvDiscoveryWindow()->DestroyWindow();
        return ms;
    }
    // Collects the ids by walking a cursor over the class. A row whose uuid can't be read is left
    // out, so the result can be shorter than the class.
    std::vector<std::array<unsigned char, 16>> uuids(const char* cls) {
        std::vector<std::array<unsigned char, 16>> out;
        WVHANDLE cur = 0, row = 0, value = 0;
        int rows = 0;
        if (Wv().WvApiQuery(conn, cls, 0, nullptr, 0, &cur, &rows, 0, nullptr) != 0) return out;
        while (true) {
            // Both 0 and 14 come with a row to read, and 14 marks it as the last. That is why the
            // row is handled before the second test for 14; any other value ends the walk with no
            // row.
            const int f = Wv().WvApiFetch(cur, &row, nullptr);
            if (f != 0 && f != 14) break;
            // Set again for every row, since the call takes both by address and the size has to
            // start as the 16 bytes of a uuid.
            int type = 0, size = 16;
            std::array<unsigned char, 16> u{};
            if (Wv().WvApiRowAttr(row, "uuid", &type, &size, &value) == 0 && Wv().WvApiCopyUuid(value, u.data()) == 0)
                out.push_back(u);
            if (f == 14) break;
        }
        Wv().WvApiCloseCursor(&cur);
        return out;
    }

    // Declared first and so destroyed last, after the echo server's child has been ended.
    rwd::site::testing::TempSite site;
    EchoServer echo;
    WVHANDLE ctx = 0, conn = 0;
    bool ok = false;
    std::string why;  // what the site lacks
};

// Built by the first caller and kept behind a plain pointer, so no destructor runs by itself at
// exit. main deletes it once, at the very end, and nothing may call env() after that.
Env& env() {
    static Env* e = new Env;
    return *e;
}

void BM_DiscoveryPass(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError(("no site to measure: " + e.why).c_str());
    for (auto _ : state) {
        // Outside the measured time, because the iteration's time is the one pass() returns.
        e.unfile();
        const double ms = e.pass();
        if (ms < 0 || e.count("Orvik_Rackwarden") != kServers) return state.SkipWithError("the pass did not file every server");
        // The library expects seconds and pass() gives milliseconds: 250 becomes 0.25.
        state.SetIterationTime(ms / 1e3);
    }
}

void BM_PresenceProbesDirect(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError(("no site to measure: " + e.why).c_str());
    std::vector<std::string> addresses;
    for (int i = 0; i < kServers; ++i) addresses.push_back(e.site.machine(server_name(i)).address);
    for (auto _ : state) {
        // The time covers making the threads as well as joining them, so it ends with the slowest
        // probe and not with the sum of all eight.
        const auto t0 = std::chrono::steady_clock::now();
        std::atomic<int> present{0};
        std::vector<std::thread> probes;
        for (const std::string& a : addresses)
            probes.emplace_back([&present, a] {
                // A CDmiSL for each thread, so the probes share nothing but the atomic count.
                CDmiSL sl;
                if (RWDDmi_IsRwdPresentEx(a.c_str(), 0, &sl, 1)) ++present;
            });
        // The joins come before the time and the count are read, and they also keep the captured
        // reference to present valid for as long as a thread uses it.
        for (auto& t : probes) t.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (present != kServers) return state.SkipWithError("a server did not answer");
    }
}

void BM_SecondPass(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError(("no site to measure: " + e.why).c_str());
    // Makes the starting state when this benchmark runs alone under a filter: a pass that is not
    // timed files the servers, and the timed ones find them filed.
    if (e.count("Orvik_Rackwarden") != kServers) e.pass();
    for (auto _ : state) {
        const double ms = e.pass();
        if (ms < 0) return state.SkipWithError("no pass");
        state.SetIterationTime(ms / 1e3);
    }
    // Checked once after all passes: a second pass that filed a server again or dropped one would
    // leave a count other than 8.
    if (e.count("Orvik_Rackwarden") != kServers) state.SkipWithError("the second pass changed the filing");
}

void BM_LoadPerObjectDirect(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError(("no site to measure: " + e.why).c_str());
    // Fetched once before the loop, so the timed part holds the loads alone. One iteration loads
    // every object of the class, to compare with a whole pass.
    const auto ids = e.uuids("NT_Server");
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& u : ids) {
            CWvObject o;
            if (o.Load(e.conn, u.data(), "NT_Server") != 0) return state.SkipWithError("no load");
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

void BM_LoadByUuid(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError(("no site to measure: " + e.why).c_str());
    const auto ids = e.uuids("NT_Server");
    // The first id is used below without a further check, so an empty class has to stop here.
    if (ids.empty()) return state.SkipWithError("no objects");
    for (auto _ : state) {
        CWvObject o;
        if (o.Load(e.conn, ids[0].data(), "NT_Server") != 0) return state.SkipWithError("no load");
    }
}

// The frames of one Load on the wire: the query and its reply with the row (the first page travels
// with the reply), then the cursor's close, sent without waiting for its reply.
std::vector<std::pair<uint32_t, uint32_t>> load_frame_sizes(Env& e) {
    const auto ids = e.uuids("NT_Server");
    wv::Uuid u{};
    std::memcpy(u.data(), ids[0].data(), 16);
    wv::wire::Message q, qr, c;
    q.op = wv::wire::Op::Query;
    q.class_name = "NT_Server";
    q.criteria.push_back({"uuid", wv::Value::uuid(u)});
    qr.op = q.op;
    // These values stand if no client connects; otherwise the daemon's reply replaces them.
    qr.count = 1;
    qr.cursor = 1;
    // The reply as the daemon sends it.
    std::shared_ptr<wv::Client> client;
    // A connection of its own at the message level, because the API used elsewhere here does not
    // hand out the frames.
    wv::Client::connect("WVREPO", "bench", &client);
    if (client) {
        // The real reply carries the object's row, so its encoded size is that of an actual Load
        // and not of an empty answer.
        client->call(q, &qr);
        // Closes the cursor that the query opened, so that none stays open on the daemon because
        // of this measurement.
        c.op = wv::wire::Op::CloseCursor;
        c.cursor = qr.cursor;
        wv::wire::Message closed;
        client->call(c, &closed);
    }
    // Repeated outside the branch so that the close frame has its operation even without a client.
    c.op = wv::wire::Op::CloseCursor;
    return {{uint32_t(wv::wire::encode(q).size()), uint32_t(wv::wire::encode(qr).size())},
            {uint32_t(wv::wire::encode(c).size()), kNoReply}};
}

void BM_TcpEchoOfALoad(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError(("no site to measure: " + e.why).c_str());
    const auto sizes = load_frame_sizes(e);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(e.echo.port);
    ::inet_pton(AF_INET, e.site.machine("CONSOLE").address.c_str(), &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return state.SkipWithError("no echo");
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &kOne, sizeof kOne);
    // Used for sending and receiving alike, so no frame of a Load may exceed 64 KB.
    std::vector<char> buf(1 << 16);
    for (auto _ : state) {
        for (const auto& [out, back] : sizes) {
            // The sizes are whole frames, while the echo's length words leave out their own four
            // bytes. A query of 100 bytes with a reply of 50 goes out as {96, 46}, and the echo
            // sends back 46 + 4 = 50.
            const uint32_t head[2] = {out - 4, back == kNoReply ? kNoReply : back - 4};
            std::memcpy(buf.data(), head, 8);
            // For the close frame the read is skipped, so the next iteration's query follows it at
            // once. Two sends in a row without an answer between them are what Nagle's algorithm
            // would hold back, hence TCP_NODELAY on both ends.
            if (::send(fd, buf.data(), out, MSG_NOSIGNAL) != ssize_t(out) ||
                (back != kNoReply && !EchoServer::read_all(fd, buf.data(), back)))
                return state.SkipWithError("echo broke");
        }
    }
    ::close(fd);
}

void BM_ClassWalkThroughApi(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError(("no site to measure: " + e.why).c_str());
    for (auto _ : state) {
        WVHANDLE cur = 0, row = 0, value = 0;
        int rows = 0, seen = 0;
        if (Wv().WvApiQuery(e.conn, "Walk_Server", 0, nullptr, 0, &cur, &rows, 0, nullptr) != 0)
            return state.SkipWithError("no query");
        for (;;) {
            const int f = Wv().WvApiFetch(cur, &row, nullptr);
            if (f != 0 && f != 14) break;
            char text[256];
            // The same two attributes as the two joins in BM_ClassWalkSqlite; the two benchmarks
            // have to read the same data for their ratio to mean anything.
            for (const char* attr : {"name", "address"}) {
                // Reset for each attribute, as the call takes the size by address and it has to
                // start as the whole buffer.
                int type = 0, size = sizeof text;
                if (Wv().WvApiRowAttr(row, attr, &type, &size, &value) == 0) Wv().WvApiCopyText(value, sizeof text, text);
            }
            ++seen;
            if (f == 14) break;
        }
        Wv().WvApiCloseCursor(&cur);
        // Counts the rows that arrived and not the number the query reported, so a walk that
        // breaks off early fails.
        if (seen != kWalkObjects) return state.SkipWithError("rows missing");
    }
}

void BM_ClassWalkSqlite(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError(("no site to measure: " + e.why).c_str());
    sqlite3* db = nullptr;
    const fs::path file = e.site.machine("WVREPO").root / "worldview" / "repository.db";
    // Opened read-only, since the running repository daemon owns this file.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return state.SkipWithError("no store");
    sqlite3_stmt* s = nullptr;
    // Prepared once, outside the timed loop, so that parsing the SQL is not measured. The left
    // joins keep an object that lacks a name or an address, which an inner join would drop from
    // the count.
    sqlite3_prepare_v2(db,
                       "SELECT o.uuid, n.bytes, a.bytes FROM objects o LEFT JOIN vals n ON n.object = o.seq AND n.attribute = 'NAME' "
                       "LEFT JOIN vals a ON a.object = o.seq AND a.attribute = 'ADDRESS' WHERE o.class = 'WALK_SERVER' ORDER BY o.seq",
                       -1, &s, nullptr);
    for (auto _ : state) {
        int seen = 0;
        std::string name, address;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // SQLite gives a null pointer for a NULL or empty value, replaced here by an empty
            // text of length 0. The bytes are copied because the pointer is valid only until the
            // next step.
            name.assign(static_cast<const char*>(sqlite3_column_blob(s, 1)) ?: "", size_t(sqlite3_column_bytes(s, 1)));
            address.assign(static_cast<const char*>(sqlite3_column_blob(s, 2)) ?: "", size_t(sqlite3_column_bytes(s, 2)));
            ++seen;
        }
        // Rewinds the statement so that the next iteration can run it from the first row.
        sqlite3_reset(s);
        if (seen != kWalkObjects) return state.SkipWithError("rows missing");
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// The repository daemon's memory with 64 open cursors (each connection's limit) over the 10,000 objects
// of Walk_Server on each of four connections: its resident set before the queries and while they are
// open, and the disk its cursor files take then.
double status_mib(pid_t pid, const char* field) {
    // Linux lists these fields in kB, so a line of "VmRSS: 204800 kB" gives 200 MiB; strtod skips
    // the blanks and stops at the unit. A missing process or field gives -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
    return -1;
}

// Finds the cursor files by their traits: regular files that the process holds open though their
// names are deleted, which /proc shows in the link's target. Blocks of 512 bytes are counted
// instead of the file size, so holes in a file add nothing. If the folder can't be read the result
// is 0.
double cursor_file_mib(pid_t pid) {
    uint64_t bytes = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        struct stat st {};
        if (::stat(fd.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            fs::read_symlink(fd.path(), ec).string().find("(deleted)") != std::string::npos)
            bytes += uint64_t(st.st_blocks) * 512;
    }
    return double(bytes) / (1 << 20);
}

void BM_CursorMemory(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError(("no site to measure: " + e.why).c_str());
    const pid_t pid = wv::testing::repo_pid(e.site.machine("WVREPO"));
    for (auto _ : state) {
        // Read before the four connections are made, so what they cost shows in the difference
        // too.
        const double before = status_mib(pid, "VmRSS:");
        std::vector<WVHANDLE> conns(4), cursors;
        for (WVHANDLE& c : conns)
            if (Wv().WvApiConnect(e.ctx, "WVREPO", &c) != 0) return state.SkipWithError("no connection");
        for (WVHANDLE c : conns)
            for (int i = 0; i < 64; ++i) {
                WVHANDLE cur = 0;
                int rows = 0;
                // Also insists on the full row count, so that all 4 x 64 = 256 cursors stand over
                // the same 10,000 objects.
                if (Wv().WvApiQuery(c, "Walk_Server", 0, nullptr, 0, &cur, &rows, 0, nullptr) != 0 || rows != kWalkObjects)
                    return state.SkipWithError("a query was refused");
                cursors.push_back(cur);
            }
        state.counters["rss_mib_before"] = before;
        state.counters["rss_mib_open"] = status_mib(pid, "VmRSS:");
        // VmHWM is the peak over the daemon's whole life, so it includes the seeding and any
        // benchmark that ran earlier.
        state.counters["rss_mib_peak"] = status_mib(pid, "VmHWM:");
        state.counters["cursor_files_mib"] = cursor_file_mib(pid);
        // Closed after the readings are taken, and before the connections they belong to.
        for (WVHANDLE& cur : cursors) Wv().WvApiCloseCursor(&cur);
        for (WVHANDLE& c : conns) Wv().WvApiDisconnect(&c);
    }
}

// The presence test of the scale passes: every server answers at once.
unsigned InstantPresence(const char* address, int, WvProbeFacts* facts) {
    // The same facts for all servers apart from the address, at no cost worth measuring.
    facts->rpcType = "DCE";
    facts->transport = "TCP/IP";
    facts->address = address;
    return 1;
}

// One pass over the n servers of their class (the second: over them filed by a pass before).
void ScalePass(benchmark::State& state, int n, bool second) {
    // Points the service at one scale class with the instant presence test, runs the passes, then
    // puts the real test and NT_Server back for whatever runs next.
    Env& e = env();
    if (!e.ok) return state.SkipWithError(("no site to measure: " + e.why).c_str());
    Env::watch(scale_class(n));
    WvState().presence = InstantPresence;
    e.unfile();
    // Files the servers once, untimed; the loop then leaves them filed. For a first pass the loop
    // takes them out again before each iteration instead.
    if (second) e.pass();
    for (auto _ : state) {
        if (!second) e.unfile();
        const double ms = e.pass();
        if (ms < 0 || e.count("Orvik_Rackwarden") != n) {
            state.SkipWithError("the pass did not file every server");
            // Leaves the loop and does not return, because the lines after it must restore the
            // shared state.
            break;
        }
        state.SetIterationTime(ms / 1e3);
    }
    e.unfile();
    WvState().presence = WvDmiPresence;
    Env::watch("NT_Server");
}

// main registers the benchmarks and looks up their results by this same name, such as
// BM_FirstPassAt10 or BM_SecondPassAt1000.
std::string scale_name(bool second, int n) { return std::string(second ? "BM_SecondPassAt" : "BM_FirstPassAt") + std::to_string(n); }

BENCHMARK(BM_DiscoveryPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_PresenceProbesDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_SecondPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadPerObjectDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadByUuid)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_TcpEchoOfALoad)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClassWalkThroughApi)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClassWalkSqlite)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
// One iteration and no repetitions: the result is in the counters, not in the time.
BENCHMARK(BM_CursorMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // These have to be registered before RunForMedians. The lambda copies n and second, since it
    // runs after both loops have ended.
    for (bool second : {false, true})
        for (int n : kScaleSizes)
            benchmark::RegisterBenchmark(scale_name(second, n).c_str(), [n, second](benchmark::State& st) { ScalePass(st, n, second); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(n >= 1000 ? 1 : n >= 100 ? 3 : 10)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, true)) return 1;
    std::fflush(stdout);
    // Prints nothing unless both benchmarks ran, as a filter may leave one out. The count tests
    // come first because indexing the map would add a missing name. Times are in nanoseconds, so
    // dividing by 1e6 gives milliseconds.
    auto ratio = [&](const char* what, const char* a, const char* b, double aim) {
        if (ns.count(a) && ns.count(b) && ns[b] > 0)
            std::printf("%s: %.3f ms against %.3f ms, ratio %.2f (aim: at most %.1f)\n", what, ns[a] / 1e6, ns[b] / 1e6,
                        ns[a] / ns[b], aim);
    };
    std::printf("\n");
    ratio("(1) a discovery pass over 8 servers / 8 direct presence probes at once", "BM_DiscoveryPass",
          "BM_PresenceProbesDirect", 1.5);
    ratio("(2) the second pass / one Load per object through CAWVAPI", "BM_SecondPass", "BM_LoadPerObjectDirect", 1.3);
    ratio("(3) one Load by UUID over TCP / a bare TCP echo of its frames", "BM_LoadByUuid", "BM_TcpEchoOfALoad", 2.0);
    ratio("(4) a class walk of 10,000 objects through CAWVAPI / the same rows through SQLite in process",
          "BM_ClassWalkThroughApi", "BM_ClassWalkSqlite", 4.0);
    const int small = kScaleSizes[0], large = kScaleSizes[std::size(kScaleSizes) - 1];
    for (bool second : {false, true}) {
        const std::string a = scale_name(second, small), b = scale_name(second, large);
        if (!ns.count(a) || !ns.count(b) || ns[a] <= 0) continue;
        // Growth is the time ratio divided by the ratio of sizes. With 5 ms at 10 servers and 600
        // ms at 1000, the time is 120 times as long for 100 times the servers, a growth of 1.20.
        std::printf("(5) the %s pass at %d, %d and %d servers: %.1f, %.1f and %.1f ms; %d to %d servers: time %.1fx for %dx "
                    "the servers, growth %.2f (linear = 1.0; aim: at most 1.3)\n",
                    second ? "second" : "first", kScaleSizes[0], kScaleSizes[1], kScaleSizes[2], ns[a] / 1e6,
                    ns[scale_name(second, kScaleSizes[1])] / 1e6, ns[b] / 1e6, small, large, ns[b] / ns[a], large / small,
                    ns[b] / ns[a] / (large / small));
    }
    benchmark::Shutdown();
    // Runs Env's destructor, which stops the daemons and the echo process; they would outlive this
    // program otherwise.
    delete &env();
    return 0;
}
