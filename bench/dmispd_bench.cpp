// dmispd over TCP loopback, from the console machine of a temporary site to the server's daemon:
// one DmiGetAttribute round trip, measured in the same run as a bare TCP echo of the same request
// and reply sizes served by another process (aim: the DMI round trip within 2 times the echo), and a
// DMI_FIRST/DMI_NEXT walk of a 1,000-row table. Prints the ratio after the runs.
#include <benchmark/benchmark.h>

#include "dmi_bench_site.h"
#include "median_reporter.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <map>
#include <string>

#include "dmi/client.h"
#include "dmi/protocol.h"
#include "dmi/wire.h"
#include "site/testing/temp_site.h"

extern char** environ;

namespace {

namespace dc = rwd::dmi::client;
namespace pr = rwd::dmi::protocol;
constexpr int kRows = kBenchRows;


struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}, {"SERVER", rwd::site::Kind::UnixWare}};
    std::shared_ptr<dc::Connection> c;
    DmiHandle h = 0;
    DmiId comp = 0;
    size_t request_bytes = 0, reply_bytes = 0;  // of one DmiGetAttribute, frames included
    bool ok = false;

    Env() {
        if (!start_dmispd("SERVER")) return;
        const auto s = site.site();
        DmiErrorStatus st = 0;
        c = dc::open_connection(dc::endpoint_for(s, *s.find("SERVER"), "CONSOLE"), nullptr, &st);
        if (!c || c->DmiRegister(&h)) return;
        const std::string mif = bench_mif();
        DmiFileDataList* f = DmiNewFileDataList(1, nullptr, nullptr);
        f->list[0].fileType = DMI_MIF_FILE_DATA;
        f->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(mif.size()), mif.data(), nullptr, nullptr);
        st = c->DmiAddComponent(h, f, &comp, nullptr);
        DmiFreeFileDataList(f, nullptr);
        if (st) return;
        // The sizes of one DmiGetAttribute exchange, for the echo.
        pr::Request q(pr::Op::GetAttribute);
        q.handle = h;
        q.comp = comp;
        q.group = 2;
        q.attr = 1;
        std::vector<uint8_t> body;
        pr::encode_request(q, body);
        request_bytes = rwd::dmi::wire::kHeaderSize + body.size();
        pr::Reply r;
        if (c->call(q, r)) return;
        pr::encode_reply(q.op, r, body);
        reply_bytes = rwd::dmi::wire::kHeaderSize + body.size();
        ok = true;
    }
    ~Env() {
        c.reset();
        stop_dmispd(site.machine("SERVER"));
    }
};

Env& env() {
    static Env* e = new Env;
    return *e;
}

void BM_DmiGetAttributeTcp(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no dmispd to measure");
    for (auto _ : state) {
        DmiDataUnion* v = nullptr;
        if (e.c->DmiGetAttribute(e.h, e.comp, 2, 1, nullptr, &v)) return state.SkipWithError("DmiGetAttribute failed");
        DmiFreeDataUnion(v, nullptr);
    }
    state.counters["request_bytes"] = static_cast<double>(e.request_bytes);
    state.counters["reply_bytes"] = static_cast<double>(e.reply_bytes);
}

bool read_n(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// A bare TCP echo of the same sizes, served by another process as dmispd is: the client sends the
// request's bytes, the echo process reads them and sends the reply's bytes back.
void BM_TcpEchoSameSize(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no dmispd to compare with");
    const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, e.site.machine("CONSOLE").address.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) || ::listen(lfd, 1) ||
        ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len))
        return state.SkipWithError("cannot listen");
    const size_t in = e.request_bytes, out = e.reply_bytes;
    std::vector<uint8_t> req(in, 1), rep(out, 7);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here on (the parent has threads).
        const int fd = ::accept(lfd, nullptr, nullptr);
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        while (read_n(fd, req.data(), in))
            if (::send(fd, rep.data(), out, MSG_NOSIGNAL) != static_cast<ssize_t>(out)) break;
        ::_exit(0);
    }
    ::close(lfd);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    for (auto _ : state) {
        if (::send(fd, req.data(), in, MSG_NOSIGNAL) != static_cast<ssize_t>(in) || !read_n(fd, rep.data(), out)) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    int status = 0;
    ::waitpid(child, &status, 0);
}

void BM_Walk1000RowsTcp(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no dmispd to measure");
    for (auto _ : state) {
        int rows = 0;
        DmiMultiRowRequest* q = DmiNewMultiRowRequest(1, nullptr, nullptr);
        q->list[0].compId = e.comp;
        q->list[0].groupId = 3;
        q->list[0].requestMode = DMI_FIRST;
        for (;;) {
            DmiMultiRowData* r = nullptr;
            const DmiErrorStatus st = e.c->DmiGetMultiple(e.h, q, &r);
            if (st || !r || r->size == 0) {
                DmiFreeMultiRowData(r, nullptr);
                break;
            }
            ++rows;
            DmiFreeAttributeValues(q->list[0].keyList, nullptr);
            q->list[0].keyList = r->list[0].keyList;
            r->list[0].keyList = nullptr;
            q->list[0].requestMode = DMI_NEXT;
            DmiFreeMultiRowData(r, nullptr);
        }
        DmiFreeMultiRowRequest(q, nullptr);
        if (rows != kRows) return state.SkipWithError("the walk did not see every row");
    }
}

// A burst of 1,000 clients at once, all from the console machine: each opens a TCP connection,
// registers, asks for the version and goes. The daemon serves what its per-peer limit lets in at a
// time and refuses the others at once (DMIERR_SERVER_UNAVAILABLE); the counters say how many of each.
void BM_Burst1000ClientsTcp(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no dmispd to measure");
    const auto s = e.site.site();
    const dc::Endpoint ep = dc::endpoint_for(s, *s.find("SERVER"), "CONSOLE");
    std::atomic<int> served{0}, refused{0};
    for (auto _ : state) {
        std::atomic<bool> go{false};
        std::vector<std::thread> clients;
        clients.reserve(1000);
        for (int i = 0; i < 1000; ++i)
            clients.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                DmiErrorStatus st = 0;
                auto c = dc::open_connection(ep, nullptr, &st);
                DmiHandle h = 0;
                DmiString *level = nullptr, *desc = nullptr;
                DmiFileTypeList* types = nullptr;
                if (c && c->DmiRegister(&h) == 0 && c->DmiGetVersion(h, &level, &desc, &types) == 0) ++served;
                else ++refused;
                DmiFreeString(level, nullptr);
                DmiFreeString(desc, nullptr);
                DmiFreeFileTypeList(types, nullptr);
            });
        go = true;
        for (auto& t : clients) t.join();
    }
    state.counters["served"] = benchmark::Counter(served.load(), benchmark::Counter::kAvgIterations);
    state.counters["refused"] = benchmark::Counter(refused.load(), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_DmiGetAttributeTcp)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Burst1000ClientsTcp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TcpEchoSameSize)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Walk1000RowsTcp)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);


}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, true)) return 1;
    std::fflush(stdout);
    if (ns.count("BM_DmiGetAttributeTcp") && ns.count("BM_TcpEchoSameSize") && ns["BM_TcpEchoSameSize"] > 0)
        std::printf("\nDmiGetAttribute over TCP: %.1f us, echo of the same size: %.1f us, ratio %.2f (aim: at most 2)\n",
                    ns["BM_DmiGetAttributeTcp"] / 1e3, ns["BM_TcpEchoSameSize"] / 1e3,
                    ns["BM_DmiGetAttributeTcp"] / ns["BM_TcpEchoSameSize"]);
    if (ns.count("BM_Burst1000ClientsTcp"))
        std::printf("burst of 1,000 clients over TCP: %.0f ms\n", ns["BM_Burst1000ClientsTcp"] / 1e6);
    if (ns.count("BM_Walk1000RowsTcp"))
        std::printf("walk of 1,000 rows over TCP: %.2f ms\n", ns["BM_Walk1000RowsTcp"] / 1e6);
    benchmark::Shutdown();
    delete &env();
    return 0;
}
