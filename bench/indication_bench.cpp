// Delivery of indications end to end: a burst of 1,000 events originated over the local socket of a
// real dmispd, delivered to 2 subscriber processes over WDMC.so. Reported: events per second (the
// burst's events over the time from its first origination to the last callback in either subscriber)
// and the latency from origination to callback (mean and max, over both subscribers).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_event.h"
#include "dmi/client.h"
#include "dmi/protocol.h"
#include "dmi/util.h"
#include "site/testing/temp_site.h"

// posix_spawn takes the child's environment as an argument; passing environ hands dmispd this
// process's own.
extern char** environ;

namespace {

namespace pr = rwd::dmi::protocol;
// Events per burst, and also the size of sent: each event's sequence number, 0 to 999, is its
// index there.
constexpr int kBurst = 1000;

// Monotonic time in nanoseconds: 2 s and 5 ns give 2000000005. Latencies subtract these values
// from stamps printed by another process, so the subscribers must stamp with the same clock.
int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Starts the daemon, the two subscribers and one client connection outside the timed loop, so that
// only bursts are measured. Each iteration originates the whole burst first and reads the
// subscribers' lines afterwards; the late reading does not distort the figures, because each line
// carries its own callback time.
void BM_Burst1000EventsTo2Subscribers(benchmark::State& state) {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    {
        std::string path = std::string(RWD_STAGE_DIR) + "/bin/dmispd";
        std::string flag = "--machine", name = "CONSOLE";
        char* argv[] = {path.data(), flag.data(), name.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start dmispd");
            return;
        }
        // Waits for the launched process to exit. The daemon runs on under another pid, which is
        // why the shutdown below takes it from the pid file.
        int st = 0;
        ::waitpid(pid, &st, 0);
    }
    // Both are spawned before either is waited for, so they start side by side. No event may be
    // originated until both have said ready: each must deliver the full burst, and an event sent
    // before its subscription would be missing from the count.
    BenchChild a, b;
    std::string ready_a, ready_b;
    if (!a.spawn({WDMC_SUBSCRIBER, "1024", "-1", "||", "63", "timed"}) ||
        !b.spawn({WDMC_SUBSCRIBER, "2048", "-1", "||", "63", "timed"}) || !a.read_line(ready_a) ||
        !b.read_line(ready_b) || ready_a.rfind("ready", 0) != 0 || ready_b.rfind("ready", 0) != 0) {
        state.SkipWithError("subscribers did not start");
        return;
    }
    const auto s = site.site();
    DmiErrorStatus st = 0;
    auto c = rwd::dmi::client::open_connection(rwd::dmi::client::endpoint_for(s, *s.find("CONSOLE"), "CONSOLE"),
                                               nullptr, &st);
    if (!c) {
        state.SkipWithError("cannot reach dmispd");
        return;
    }
    // The language, time and rows are built once and lent to every request as raw pointers, so
    // they must outlive the loop.
    rwd::dmi::Owned<DmiString> language(DmiNewString("en|US|iso8859-1", nullptr, nullptr));
    rwd::dmi::Owned<DmiTimestamp> time(DmiNewTimestamp(nullptr, nullptr));
    rwd::dmi::set_text(time.get(), "20261215120000.000000+000");
    rwd::dmi::Owned<DmiMultiRowData> rows = BenchEventRows(0);

    double total_lat = 0, max_lat = 0, total_rate = 0;
    int64_t samples = 0, bursts = 0;
    std::vector<int64_t> sent(kBurst);
    for (auto _ : state) {
        const int64_t start = now_ns();
        for (int i = 0; i < kBurst; ++i) {
            // The second value of the row carries the sequence number, by which a delivery finds
            // its origination time. It starts again at 0 in each burst, so a burst must be fully
            // read before the next one begins.
            rows->list[0].values->list[1].data.value.integer = i;
            pr::Request q(pr::Op::OriginateEvent);
            q.comp = 1;
            q.string = language.get();
            q.time = time.get();
            q.rows = rows.get();
            pr::Reply r;
            // Stamped before the call, since a subscriber may get the event before the call
            // returns; the latency thus includes the request itself.
            sent[i] = now_ns();
            if (c->call(q, r)) {
                state.SkipWithError("DmiOriginateEvent failed");
                return;
            }
        }
        int64_t last = 0;
        // Reading one subscriber to the end and then the other is fine, as last is a maximum over
        // both.
        for (BenchChild* child : {&a, &b}) {
            for (int i = 0; i < kBurst; ++i) {
                std::string l;
                child->read_line(l);
                long long seq = -1, ns = 0;
                // An empty or cut line fails the parse, and the range check keeps seq a valid
                // index into sent.
                if (std::sscanf(l.c_str(), "t %lld %lld", &seq, &ns) != 2 || seq < 0 || seq >= kBurst) {
                    state.SkipWithError(("a lost or odd delivery: '" + l + "'").c_str());
                    return;
                }
                // Nanoseconds to milliseconds: sent at 5000000 and called back at 7500000 gives
                // 2.5.
                const double lat = static_cast<double>(ns - sent[seq]) / 1e6;
                total_lat += lat;
                max_lat = std::max(max_lat, lat);
                ++samples;
                last = std::max<int64_t>(last, ns);
            }
        }
        // An event counts once, not once per subscriber: 1000 events in 0.25 s are 4000 per
        // second.
        total_rate += kBurst / (static_cast<double>(last - start) / 1e9);
        ++bursts;
    }
    // The mean of the bursts' rates, while the latency mean is over single deliveries: 5 bursts to
    // 2 subscribers make 10000 samples.
    state.counters["events_per_s"] = total_rate / static_cast<double>(bursts);
    state.counters["latency_mean_ms"] = total_lat / static_cast<double>(samples);
    state.counters["latency_max_ms"] = max_lat;

    std::ifstream pidf(site.machine("CONSOLE").run() / "dmispd.pid");
    pid_t dpid = 0;
    pidf >> dpid;
    // Without a readable pid file dpid stays 0, and kill with 0 would signal this process's own
    // group.
    if (dpid > 0) {
        // The daemon is not a child of this process, so waitpid cannot wait for it. The pidfd is
        // opened before the signal, while the pid still names the daemon, and turns readable when
        // it exits.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, dpid, 0));
        ::kill(dpid, SIGTERM);
        if (fd >= 0) {
            // Waits at most 60 s for the exit, before the site is destroyed on return.
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 60000);
            ::close(fd);
        }
    }
}

}  // namespace

BENCHMARK(BM_Burst1000EventsTo2Subscribers)->Unit(benchmark::kMillisecond)->Iterations(5);
