// The provider's delivery of indications in process: a burst of 1,000 events to 2 subscribers,
// through the delivery engine to a deliverer that only notes the arrival. Reports events per second
// (from the first origination until both subscribers have all 1,000) and the latency from
// origination to delivery (mean and 99th percentile).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "dmi/delivery.h"
#include "site/testing/temp_site.h"

namespace {

namespace dp = rwd::dmi::provider;
using Clock = std::chrono::steady_clock;

// Sets up a provider with one component and the subscribers' rows, hooks a delivery engine to it,
// then times bursts of events. Each event carries its number in attribute 1; the sending loop
// stamps the origin slot of that number, and the deliverer uses the number to find the stamp
// again. Arrivals is the meeting point: the benchmark arms it with expect, originates the burst,
// then blocks in wait until the last delivery has been counted. Latencies of all iterations are
// pooled before the mean and percentile are taken.
constexpr int kEvents = 1000;
constexpr int kSubscribers = 2;

const char kMif[] = R"(Start Component
    Name = "Bench Component"
    Start Group
        Name = "ComponentID"
        Class = "DMTF|ComponentID|001"
        ID = 1
        Start Attribute
            Name = "Manufacturer"
            ID = 1
            Type = String(64)
            Value = "Rackwarden Project"
        End Attribute
    End Group
    Start Group
        Name = "Events"
        Class = "EventGeneration|RWD^^Bench|001"
        ID = 2
        Start Attribute
            Name = "Event Type"
            ID = 1
            Type = Integer
            Value = 0
        End Attribute
    End Group
End Component
)";

class Arrivals : public dp::Deliverer {
public:
    // Indexed by event number, 0 to 999. It gets its full size here and is not resized, so a slot
    // can be stamped just before its event is originated.
    std::vector<Clock::time_point> origin = std::vector<Clock::time_point>(kEvents);
    std::vector<double> latency_us;

    // The time is taken before the lock, so waiting for the mutex does not count as latency. The
    // event number is read from the first value of the first row, which works because the events
    // are built with attribute 1 in slot 0.
    bool deliver(const dp::Delivery& d) override {
        const auto now = Clock::now();
        const int n = d.record->rows->list[0].values->list[0].data.value.integer;
        std::lock_guard g(mu_);
        latency_us.push_back(std::chrono::duration<double, std::micro>(now - origin[static_cast<size_t>(n)]).count());
        // The latency is stored before the count rises, under the same lock, so a full count means
        // that every latency is in. Equality makes the notification happen once per burst, at the
        // 2,000th delivery.
        if (++count_ == target_) cv_.notify_all();
        return true;
    }
    // Must run before the burst's first origination, since it would otherwise wipe out deliveries
    // that had already been counted.
    void expect(size_t n) {
        std::lock_guard g(mu_);
        count_ = 0;
        target_ = n;
        latency_us.clear();
    }
    // Returns at once if everything arrived before the call, because the predicate is tested
    // first. False means that 60 seconds passed without the full count.
    bool wait() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= target_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    size_t count_ = 0, target_ = 0;
};

// Builds the seven values for either kind of subscriber row. Attributes 1 to 4 are the same in
// both, so a subscriber's filter row matches its subscription row; 5 to 7 depend on the group.
// Attribute a sits in slot a - 1. The caller owns the result.
DmiAttributeValues* subscriber_values(int i, bool filter) {
    const std::string address = "bench-listener-" + std::to_string(i);
    DmiAttributeValues* v = DmiNewAttributeValues(7, nullptr, nullptr);
    const char* texts[] = {"dce", "ncacn_ip_tcp", address.c_str()};
    for (DmiId a = 1; a <= 3; ++a) {
        v->list[a - 1].id = a;
        v->list[a - 1].data.type = MIF_DISPLAYSTRING;
        v->list[a - 1].data.value.string = DmiNewString(texts[a - 1], nullptr, nullptr);
    }
    v->list[3] = DmiAttributeData{4, {MIF_INTEGER, {}}};
    v->list[3].data.value.integer = 1024 + i;
    if (filter) {
        v->list[4] = DmiAttributeData{5, {MIF_INTEGER, {}}};
        v->list[4].data.value.integer = -1;
        v->list[5].id = 6;
        v->list[5].data.type = MIF_DISPLAYSTRING;
        v->list[5].data.value.string = DmiNewString("||", nullptr, nullptr);
        v->list[6] = DmiAttributeData{7, {MIF_INTEGER, {}}};
        v->list[6].data.value.integer = 0x3F;
    } else {
        for (DmiId a = 5; a <= 6; ++a) {
            v->list[a - 1].id = a;
            v->list[a - 1].data.type = MIF_DATE;
            v->list[a - 1].data.value.date = DmiNewTimestamp(nullptr, nullptr);
            // 1 January 3000, far beyond any run.
            rwd::dmi::set_text(v->list[a - 1].data.value.date, "30000101000000.000000+000");
        }
        v->list[6] = DmiAttributeData{7, {MIF_INTEGER, {}}};
        v->list[6].data.value.integer = 1;
    }
    return v;
}

void BM_Burst1000EventsTo2Subscribers(benchmark::State& state) {
    // Declared first so that it is destroyed last, after the provider and session that work in it.
    rwd::site::testing::TempSite site{{"BENCH", rwd::site::Kind::UnixWare}};
    DmiErrorStatus st = 0;
    auto provider = dp::Provider::open({}, &st);
    if (!provider) {
        state.SkipWithError("cannot open the provider");
        return;
    }
    auto session = provider->open_session();
    DmiHandle h = 0;
    session->DmiRegister(&h);
    DmiFileDataList* f = DmiNewFileDataList(1, nullptr, nullptr);
    f->list[0].fileType = DMI_MIF_FILE_DATA;
    // The size leaves out the literal's terminating null.
    f->list[0].fileData = DmiNewOctetString(sizeof kMif - 1, kMif, nullptr, nullptr);
    DmiId comp = 0;
    st = session->DmiAddComponent(h, f, &comp, nullptr);
    DmiFreeFileDataList(f, nullptr);
    for (int i = 0; !st && i < kSubscribers; ++i) {
        for (DmiId group : {dp::kSubscriptionGroup, dp::kFilterGroup}) {
            DmiRowData* r = DmiNewRowData(nullptr, nullptr);
            r->compId = dp::kProviderComponent;
            r->groupId = group;
            r->values = subscriber_values(i, group == dp::kFilterGroup);
            // After a failure the row is still built and freed but no longer added, so st keeps
            // the first error.
            if (!st) st = session->DmiAddRow(h, r);
            DmiFreeRowData(r, nullptr);
        }
    }
    if (st) {
        state.SkipWithError("cannot set up the subscribers");
        return;
    }
    auto arrivals = std::make_shared<Arrivals>();
    auto engine = dp::DeliveryEngine::create(*provider, arrivals);
    provider->add_sink(engine);

    // The events: one EventGeneration row each, attribute 1 its number, attribute 2 its severity.
    std::vector<DmiMultiRowData*> events;
    // Built once outside the timed loop and originated again in each iteration, so allocation does
    // not count in the result.
    for (int n = 0; n < kEvents; ++n) {
        DmiMultiRowData* m = DmiNewMultiRowData(1, nullptr, nullptr);
        m->list[0].compId = comp;
        m->list[0].groupId = 2;
        m->list[0].values = DmiNewAttributeValues(2, nullptr, nullptr);
        m->list[0].values->list[0] = DmiAttributeData{1, {MIF_INTEGER, {}}};
        m->list[0].values->list[0].data.value.integer = n;
        m->list[0].values->list[1] = DmiAttributeData{2, {MIF_INTEGER, {}}};
        m->list[0].values->list[1].data.value.integer = 16;
        events.push_back(m);
    }

    std::vector<double> all_latency;
    for (auto _ : state) {
        arrivals->expect(static_cast<size_t>(kEvents) * kSubscribers);
        for (int n = 0; n < kEvents; ++n) {
            arrivals->origin[static_cast<size_t>(n)] = Clock::now();
            provider->DmiOriginateEvent(comp, nullptr, nullptr, events[static_cast<size_t>(n)]);
        }
        if (!arrivals->wait()) state.SkipWithError("deliveries missing");
        all_latency.insert(all_latency.end(), arrivals->latency_us.begin(), arrivals->latency_us.end());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    if (!all_latency.empty()) {
        std::sort(all_latency.begin(), all_latency.end());
        double sum = 0;
        for (double v : all_latency) sum += v;
        state.counters["latency_mean_us"] = sum / static_cast<double>(all_latency.size());
        // With 20 full iterations there are 40,000 latencies, and the index is 40,000 * 99 / 100 =
        // 39,600. It stays below the size for any non-empty list.
        state.counters["latency_p99_us"] = all_latency[all_latency.size() * 99 / 100];
    }
    const auto n = engine->counters();
    state.counters["dropped"] = static_cast<double>(n.dropped);
    // The sink is taken off the provider before the engine is let go, and the event rows are freed
    // last.
    provider->remove_sink(engine);
    engine.reset();
    for (auto* m : events) DmiFreeMultiRowData(m, nullptr);
}

// Real time, because the benchmark thread sleeps in wait and its CPU time would leave that out.
BENCHMARK(BM_Burst1000EventsTo2Subscribers)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
