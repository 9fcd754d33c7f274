// The delivery engine: who receives which event and change, the handle and sender of each callback,
// removal of failing and expired subscriptions (committed in the database), a slow subscriber that
// holds up nobody else, and the bounds of a flood. A fake Deliverer records what it is handed and can
// block or fail per subscriber; time runs on a manual clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/clock.h"
#include "dmi/delivery.h"
#include "provider_helpers.h"

namespace {

using namespace provider_test;
using dp::Indication;

constexpr DmiId kCounters = 2;  // the sample chassis's scalar group, class "RWD|Chassis Counters|001"
constexpr DmiId kFans = 3;      // its fan table, class "RWD|Chassis Fans|001"
constexpr const char kForever[] = "30000101000000.000000+000";

// "event c2 n5 s16 RWD|Chassis Fans|001", "component+ c2 Rackwarden Sample Chassis", ...
std::string describe(const dp::IndicationRecord& r) {
    const std::string c = " c" + std::to_string(r.component);
    switch (r.kind) {
    case Indication::Kind::Event: {
        std::string n = "?";
        const DmiAttributeValues* v = r.rows && r.rows->size ? r.rows->list[0].values : nullptr;
        for (DmiUnsigned i = 0; v && i < v->size; ++i)
            if (v->list[i].id == 1) n = std::to_string(v->list[i].data.value.integer);
        return "event" + c + " n" + n + " s" + std::to_string(r.severity) + " " + r.class_name;
    }
    case Indication::Kind::ComponentAdded: return "component+" + c + " " + text(r.component_info->list[0].name);
    case Indication::Kind::ComponentDeleted: return "component-" + c;
    case Indication::Kind::LanguageAdded: return "language+" + c + " " + text(r.language.get());
    case Indication::Kind::LanguageDeleted: return "language-" + c + " " + text(r.language.get());
    case Indication::Kind::GroupAdded:
        return "group+" + c + " g" + std::to_string(r.group_info->list[0].id) + " " +
               text(r.group_info->list[0].className);
    case Indication::Kind::GroupDeleted: return "group-" + c + " g" + std::to_string(r.group);
    }
    return "?";
}

// Records every delivery per subscriber address; can hold a subscriber's deliveries until released,
// and fail them by a script.
class FakeDeliverer : public dp::Deliverer {
public:
    struct Got {
        DmiHandle handle;
        std::string sender;  // "address/rpc/transport"
        std::string what;
        std::shared_ptr<const dp::IndicationRecord> record;
    };

    bool deliver(const dp::Delivery& d) override {
        std::unique_lock lock(mu_);
        const std::string& to = d.to.address;
        ++entered_[to];
        cv_.notify_all();
        cv_.wait(lock, [&] { return !blocked_.count(to); });
        const DmiNodeAddress* s = d.sender.get();
        got_[to].push_back(Got{d.handle,
                               text(s->address) + "/" + text(s->rpc) + "/" + text(s->transport),
                               describe(*d.record), d.record});
        bool ok = true;
        auto& script = results_[to];
        if (!script.empty()) {
            ok = script.front();
            script.erase(script.begin());
        }
        cv_.notify_all();
        return ok;
    }

    void block(const std::string& to) {
        std::lock_guard g(mu_);
        blocked_.insert(to);
    }
    void release(const std::string& to) {
        std::lock_guard g(mu_);
        blocked_.erase(to);
        cv_.notify_all();
    }
    // The results of the next deliveries to `to` (true: taken); after them every delivery is taken.
    void script(const std::string& to, std::vector<bool> results) {
        std::lock_guard g(mu_);
        results_[to] = std::move(results);
    }
    // Waits until `n` deliveries to `to` have begun (real time, generous limit).
    bool wait_entered(const std::string& to, size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_[to] >= n; });
    }
    bool wait_got(const std::string& to, size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return got_[to].size() >= n; });
    }
    std::vector<std::string> what(const std::string& to) {
        std::lock_guard g(mu_);
        std::vector<std::string> out;
        for (const Got& x : got_[to]) out.push_back(x.what);
        return out;
    }
    std::vector<Got> got(const std::string& to) {
        std::lock_guard g(mu_);
        return got_[to];
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<std::string> blocked_;
    std::map<std::string, size_t> entered_;
    std::map<std::string, std::vector<Got>> got_;
    std::map<std::string, std::vector<bool>> results_;
};

class DmiDelivery : public ProviderFixture {
protected:
    void SetUp() override {
        ProviderFixture::SetUp();
        start({});
    }
    void TearDown() override { stop(); }

    void start(dp::DeliveryOptions options) {
        fake = std::make_shared<FakeDeliverer>();
        engine = dp::DeliveryEngine::create(*provider, fake, std::move(options));
        ASSERT_TRUE(engine);
        provider->add_sink(engine);
    }
    void stop() {
        if (!engine) return;
        provider->remove_sink(engine);
        engine.reset();
    }
    void restart(dp::DeliveryOptions options) {
        stop();
        start(std::move(options));
    }

    struct Sub {
        std::string address;
        DmiInteger id;
        std::string rpc = "dce";
        std::string transport = "ncacn_ip_tcp";
    };

    std::vector<std::pair<DmiId, V>> keys(const Sub& s) {
        return {{1, V::s(s.rpc)}, {2, V::s(s.transport)}, {3, V::s(s.address)}, {4, V::i(s.id)}};
    }

    void subscribe(const Sub& s, const std::string& expires = kForever, int threshold = 1) {
        auto vals = keys(s);
        vals.push_back({5, V::d(expires)});
        vals.push_back({6, V::d(expires)});
        vals.push_back({7, V::i(threshold)});
        ASSERT_EQ(session->DmiAddRow(h, row(dp::kProviderComponent, dp::kSubscriptionGroup, keys(s), vals).get()), 0u);
    }

    void filter(const Sub& s, DmiInteger comp, const std::string& cls, DmiInteger mask) {
        auto k = keys(s);
        k.push_back({5, V::i(comp)});
        k.push_back({6, V::s(cls)});
        auto vals = k;
        vals.push_back({7, V::i(mask)});
        ASSERT_EQ(session->DmiAddRow(h, row(dp::kProviderComponent, dp::kFilterGroup, k, vals).get()), 0u);
    }

    // An event of one row: attribute 1 its number, attribute 2 its severity (when given).
    DmiErrorStatus event(DmiId comp, DmiId group, int n, std::optional<int> severity, const char* cls = nullptr) {
        std::vector<std::pair<DmiId, V>> vals = {{1, V::i(n)}};
        if (severity) vals.push_back({2, V::i(*severity)});
        auto r = row(comp, group, {}, vals);
        if (cls) r->className = DmiNewString(cls, nullptr, nullptr);
        std::vector<Owned<DmiRowData>> one;
        one.push_back(std::move(r));
        auto rows = multi(std::move(one));
        return provider->DmiOriginateEvent(comp, nullptr, nullptr, rows.get());
    }

    // "address/id" of every row of a group of component 1, in table order.
    std::vector<std::string> rows_of(DmiId group) {
        DmiErrorStatus end = 0;
        std::vector<std::string> out;
        for (const std::string& r : walk(dp::kProviderComponent, group, {3, 4}, &end)) {
            // "[keys] 3=s:ADDRESS 4=i:ID"
            const std::string v = r.substr(r.find("] ") + 2);
            out.push_back(v.substr(4, v.find(' ') - 4) + "/" + v.substr(v.find("4=i:") + 4));
        }
        EXPECT_EQ(end, DMIERR_ROW_NOT_FOUND);
        return out;
    }

    std::string sender(const Sub& s) { return provider->machine().address + "/" + s.rpc + "/" + s.transport; }

    rwd::base::ManualClock clock{0};
    std::shared_ptr<FakeDeliverer> fake;
    std::shared_ptr<dp::DeliveryEngine> engine;
};

TEST_F(DmiDelivery, EachSubscriberGetsExactlyTheEventsItsFiltersPass) {
    const DmiId c = install_sample();
    const Sub a{"listener-a", 1024};
    const Sub b{"listener-b", 1025, "ONC RPC", "ncalrpc"};
    const Sub idle{"listener-idle", 1026};  // subscribed, but no filter
    const Sub lone{"listener-lone", 1027};  // a filter, but no subscription
    subscribe(a);
    subscribe(b);
    subscribe(idle);
    filter(a, static_cast<DmiInteger>(c), "RWD|Chassis Fans|001", 0x10);
    filter(b, -1, "rwd||", 0x08);
    filter(b, static_cast<DmiInteger>(c), "", 0x01);
    filter(lone, -1, "||", 0x3F);

    struct Case {
        DmiId comp, group;
        std::optional<int> severity;
        const char* cls;
        const char* a;  // what each receives, or null
        const char* b;
    };
    const Case cases[] = {
        {c, kFans, 16, nullptr, "event c2 n0 s16 RWD|Chassis Fans|001", nullptr},
        {c, kFans, 8, nullptr, nullptr, "event c2 n1 s8 RWD|Chassis Fans|001"},
        {c, kCounters, 8, nullptr, nullptr, "event c2 n2 s8 RWD|Chassis Counters|001"},
        {c, kCounters, 16, nullptr, nullptr, nullptr},
        {c, kCounters, 1, nullptr, nullptr, "event c2 n4 s1 RWD|Chassis Counters|001"},
        // Not the vendor's class, whatever the severity.
        {dp::kProviderComponent, 1, 8, nullptr, nullptr, nullptr},
        // A group the component does not have: the row's own class string.
        {c, 99, 16, "rwd|chassis fans|001", "event c2 n6 s16 rwd|chassis fans|001", nullptr},
        // No severity passes no filter.
        {c, kFans, std::nullopt, nullptr, nullptr, nullptr},
        {c, kFans, 24, nullptr, "event c2 n8 s24 RWD|Chassis Fans|001", "event c2 n8 s24 RWD|Chassis Fans|001"},
    };
    std::vector<std::string> want_a, want_b;
    int n = 0;
    for (const Case& k : cases) {
        ASSERT_EQ(event(k.comp, k.group, n++, k.severity, k.cls), 0u);
        if (k.a) want_a.push_back(k.a);
        if (k.b) want_b.push_back(k.b);
    }
    ASSERT_TRUE(engine->flush());
    EXPECT_EQ(fake->what(a.address), want_a);
    EXPECT_EQ(fake->what(b.address), want_b);
    EXPECT_TRUE(fake->what(idle.address).empty());
    EXPECT_TRUE(fake->what(lone.address).empty());
    // The handle is the row's subscriber id; the sender is this provider's address with the RPC
    // type and transport the subscriber wrote in its row.
    for (const auto& g : fake->got(a.address)) {
        EXPECT_EQ(g.handle, 1024u);
        EXPECT_EQ(g.sender, sender(a));
    }
    for (const auto& g : fake->got(b.address)) {
        EXPECT_EQ(g.handle, 1025u);
        EXPECT_EQ(g.sender, sender(b));
    }
    // The callback's own arguments: language, time stamp, the rows as originated.
    const auto first = fake->got(a.address).at(0).record;
    EXPECT_EQ(text(first->language.get()), dp::kDefaultLanguage);
    EXPECT_EQ(rwd::dmi::text_of(&first->time), "20240501120000.000000+000");
    ASSERT_EQ(first->rows->size, 1u);
    EXPECT_EQ(show(first->rows->list[0]), "[null] 1=i:0 2=i:16");
    EXPECT_EQ(first->rows->list[0].groupId, kFans);
    EXPECT_EQ(engine->counters().delivered, want_a.size() + want_b.size());
}

TEST_F(DmiDelivery, ChangesGoToEverySubscriberWithAFilter) {
    const Sub a{"listener-a", 1024};
    const Sub b{"listener-b", 7, "DCE", "NCACN_IP_TCP"};
    const Sub idle{"listener-idle", 1026};
    subscribe(a);
    subscribe(b);
    subscribe(idle);
    // The console's notification filter names a class no event has: changes still come.
    filter(a, 1, "DMTF|Dummy Group|001", 0x3F);
    filter(b, -1, "||", 0x3F);

    const DmiId c = install_sample();
    DmiStringList* errs = nullptr;
    ASSERT_EQ(session->DmiAddLanguage(h, file_data(DMI_MIF_FILE_DATA, read_file(kMifDir / "sample_chassis_fr.mif")).get(),
                                      c, &errs),
              0u);
    ASSERT_EQ(session->DmiDeleteComponent(h, c), 0u);
    ASSERT_TRUE(engine->flush());
    const std::vector<std::string> want = {"component+ c2 Rackwarden Sample Chassis", "language+ c2 fr|CA|iso8859-1",
                                           "component- c2"};
    EXPECT_EQ(fake->what(a.address), want);
    EXPECT_EQ(fake->what(b.address), want);
    EXPECT_TRUE(fake->what(idle.address).empty());
    for (const auto& g : fake->got(b.address)) {
        EXPECT_EQ(g.handle, 7u);
        EXPECT_EQ(g.sender, sender(b));  // case as the subscriber wrote it
    }
    const auto added = fake->got(a.address).at(0).record;
    EXPECT_EQ(added->component_info->size, 1u);
    EXPECT_EQ(added->component_info->list[0].id, c);
    EXPECT_EQ(text(added->component_info->list[0].description), "A rack chassis with fans and a power feed, described for the platform's tests.");
}

TEST_F(DmiDelivery, FailingSubscriberIsRemovedAfterItsThreshold) {
    const DmiId c = install_sample();
    const Sub dead{"listener-dead", 1024};
    const Sub flaky{"listener-flaky", 1025};
    const Sub good{"listener-good", 1026};
    subscribe(dead, kForever, 2);
    subscribe(flaky, kForever, 1);
    subscribe(good, kForever, 0);
    for (const Sub* s : {&dead, &flaky, &good}) filter(*s, -1, "||", 0x3F);
    filter(dead, static_cast<DmiInteger>(c), "RWD||", 0x10);
    fake->script(dead.address, {false, false, false, false, false, false});
    // One failure at a time never exceeds a threshold of 1; a success resets the count.
    fake->script(flaky.address, {false, true, false, true, false});

    // The dead subscriber's deliveries start once all five are queued.
    fake->block(dead.address);
    for (int n = 0; n < 5; ++n) ASSERT_EQ(event(c, kFans, n, 16), 0u);
    ASSERT_TRUE(fake->wait_entered(dead.address, 1));
    fake->release(dead.address);
    ASSERT_TRUE(engine->flush());
    // Three failures in a row exceed 2: removed with its filters, the rest of its queue discarded.
    EXPECT_EQ(fake->got(dead.address).size(), 3u);
    EXPECT_EQ(fake->got(flaky.address).size(), 5u);
    EXPECT_EQ(fake->got(good.address).size(), 5u);
    EXPECT_EQ(rows_of(dp::kSubscriptionGroup), (std::vector<std::string>{"listener-flaky/1025", "listener-good/1026"}));
    EXPECT_EQ(rows_of(dp::kFilterGroup), (std::vector<std::string>{"listener-flaky/1025", "listener-good/1026"}));
    auto n = engine->counters();
    EXPECT_EQ(n.removed_failing, 1u);
    EXPECT_EQ(n.failed, 3u + 3u);
    EXPECT_EQ(n.discarded, 2u);

    ASSERT_EQ(event(c, kFans, 5, 16), 0u);
    ASSERT_TRUE(engine->flush());
    EXPECT_EQ(fake->got(dead.address).size(), 3u);
    EXPECT_EQ(fake->got(good.address).size(), 6u);

    // The removal was committed: it holds after the provider is opened again.
    stop();
    close();
    open();
    EXPECT_EQ(rows_of(dp::kSubscriptionGroup), (std::vector<std::string>{"listener-flaky/1025", "listener-good/1026"}));
    start({});
}

TEST_F(DmiDelivery, ExpiredSubscriptionsAreRemovedOnTheProvidersClock) {
    dp::DeliveryOptions o;
    o.sweep_interval_ms = 60000;
    restart(o);
    const DmiId c = install_sample();
    const Sub soon{"listener-soon", 1};
    const Sub later{"listener-later", 2};
    const Sub last{"listener-last", 3};
    subscribe(soon, dp::date_text(kWallTime + 10000));
    subscribe(later, dp::date_text(kWallTime + 50000));
    subscribe(last, dp::date_text(kWallTime + 100000));
    for (const Sub* s : {&soon, &later, &last}) filter(*s, -1, "||", 0x3F);

    ASSERT_EQ(event(c, kFans, 0, 4), 0u);
    ASSERT_TRUE(engine->flush());
    for (const Sub* s : {&soon, &later, &last}) EXPECT_EQ(fake->got(s->address).size(), 1u);

    // Past its date at the next event, before any sweep: not delivered to, and removed.
    clock.advance(20000);
    ASSERT_EQ(event(c, kFans, 1, 4), 0u);
    ASSERT_TRUE(engine->flush());
    EXPECT_EQ(fake->got(soon.address).size(), 1u);
    EXPECT_EQ(rows_of(dp::kSubscriptionGroup), (std::vector<std::string>{"listener-later/2", "listener-last/3"}));
    EXPECT_EQ(rows_of(dp::kFilterGroup), (std::vector<std::string>{"listener-later/2", "listener-last/3"}));

    // The sweep at 60 s removes what has expired without any event.
    clock.advance(40000);
    EXPECT_EQ(rows_of(dp::kSubscriptionGroup), (std::vector<std::string>{"listener-last/3"}));
    clock.advance(59999);
    EXPECT_EQ(rows_of(dp::kSubscriptionGroup), (std::vector<std::string>{"listener-last/3"}));
    clock.advance(1);
    EXPECT_TRUE(rows_of(dp::kSubscriptionGroup).empty());
    EXPECT_TRUE(rows_of(dp::kFilterGroup).empty());
    EXPECT_EQ(engine->counters().removed_expired, 3u);
}

TEST_F(DmiDelivery, SlowSubscriberStallsNeitherTheProviderNorOthers) {
    const DmiId c = install_sample();
    const Sub slow{"listener-slow", 1};
    const Sub quick{"listener-quick", 2};
    subscribe(slow);
    subscribe(quick);
    filter(slow, -1, "||", 0x3F);
    filter(quick, -1, "||", 0x3F);
    fake->block(slow.address);

    // Each call returns while the slow subscriber's first delivery is still held.
    for (int n = 0; n < 3; ++n) ASSERT_EQ(event(c, kFans, n, 16), 0u);
    ASSERT_TRUE(fake->wait_entered(slow.address, 1));
    ASSERT_TRUE(fake->wait_got(quick.address, 3));
    EXPECT_EQ(components().size(), 2u);  // the provider serves its callers meanwhile
    auto subs = engine->subscribers();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].who.address, quick.address);
    EXPECT_EQ(subs[1].who.address, slow.address);
    EXPECT_EQ(subs[1].queued, 2u);
    EXPECT_TRUE(fake->got(slow.address).empty());

    fake->release(slow.address);
    ASSERT_TRUE(engine->flush());
    EXPECT_EQ(fake->what(slow.address), fake->what(quick.address));
    EXPECT_EQ(fake->what(slow.address).size(), 3u);
}

TEST_F(DmiDelivery, EventsFromManyThreadsArriveWholeAndInOrder) {
    const DmiId c = install_sample();
    const Sub a{"listener-a", 1}, b{"listener-b", 2};
    for (const Sub* s : {&a, &b}) {
        subscribe(*s);
        filter(*s, -1, "||", 0x3F);
    }
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) EXPECT_EQ(event(c, kFans, t * 1000 + i, 16), 0u);
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(engine->flush());
    // Both get every event, in the same order, each thread's events in the order it made them.
    const auto got = fake->what(a.address);
    EXPECT_EQ(got, fake->what(b.address));
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEach));
    int next[kThreads] = {};
    for (const std::string& e : got) {
        const int n = std::stoi(e.substr(e.find(" n") + 2));
        EXPECT_EQ(n % 1000, next[n / 1000]++) << e;
    }
}

TEST_F(DmiDelivery, FloodKeepsTheNewestWithinTheBound) {
    dp::DeliveryOptions o;
    o.queue_limit = 4;
    restart(o);
    const DmiId c = install_sample();
    const Sub s{"listener", 1};
    subscribe(s);
    filter(s, -1, "||", 0x3F);
    fake->block(s.address);
    ASSERT_EQ(event(c, kFans, 0, 16), 0u);
    ASSERT_TRUE(fake->wait_entered(s.address, 1));
    for (int n = 1; n <= 10; ++n) ASSERT_EQ(event(c, kFans, n, 16), 0u);
    EXPECT_EQ(engine->subscribers().at(0).queued, 4u);
    fake->release(s.address);
    ASSERT_TRUE(engine->flush());
    std::vector<std::string> want;
    for (int n : {0, 7, 8, 9, 10}) want.push_back("event c2 n" + std::to_string(n) + " s16 RWD|Chassis Fans|001");
    EXPECT_EQ(fake->what(s.address), want);
    const auto n = engine->counters();
    EXPECT_EQ(n.dropped, 6u);
    EXPECT_EQ(n.queued, 11u);
    EXPECT_EQ(n.delivered, 5u);
    EXPECT_EQ(engine->subscribers().at(0).dropped, 6u);
}

TEST_F(DmiDelivery, RefusedAndSurplusSubscribersGetNothing) {
    dp::DeliveryOptions o;
    o.max_subscribers = 2;
    o.accept = [](const dp::Subscriber& who) { return who.address != "elsewhere"; };
    restart(o);
    const DmiId c = install_sample();
    const Sub one{"listener-1", 1}, two{"listener-2", 2}, three{"listener-3", 3}, forged{"elsewhere", 4};
    for (const Sub* s : {&one, &two, &three, &forged}) {
        subscribe(*s);
        filter(*s, -1, "||", 0x3F);
    }
    ASSERT_EQ(event(c, kFans, 0, 16), 0u);
    ASSERT_TRUE(engine->flush());
    EXPECT_EQ(fake->got(one.address).size(), 1u);
    EXPECT_EQ(fake->got(two.address).size(), 1u);
    EXPECT_TRUE(fake->got(three.address).empty());
    EXPECT_TRUE(fake->got(forged.address).empty());
    auto n = engine->counters();
    EXPECT_EQ(n.unserved, 1u);
    EXPECT_EQ(n.refused, 1u);
    // A refused subscriber keeps its rows; one that unsubscribes frees its place.
    EXPECT_EQ(rows_of(dp::kSubscriptionGroup).size(), 4u);
    ASSERT_EQ(session->DmiDeleteRow(h, row(dp::kProviderComponent, dp::kSubscriptionGroup, keys(one), {}).get()), 0u);
    ASSERT_EQ(event(c, kFans, 1, 16), 0u);
    ASSERT_TRUE(engine->flush());
    EXPECT_EQ(fake->got(one.address).size(), 1u);
    EXPECT_EQ(fake->got(three.address).size(), 1u);
}

TEST_F(DmiDelivery, StoppedEngineIgnoresIndicationsAndDiscardsItsQueue) {
    const DmiId c = install_sample();
    const Sub s{"listener", 1};
    subscribe(s);
    filter(s, -1, "||", 0x3F);
    fake->block(s.address);
    ASSERT_EQ(event(c, kFans, 0, 16), 0u);
    ASSERT_EQ(event(c, kFans, 1, 16), 0u);
    ASSERT_TRUE(fake->wait_entered(s.address, 1));
    std::thread stopper([&] { engine->stop(); });
    // stop() returns once the delivery in progress has returned; what is still queued then is
    // discarded, and later indications are ignored.
    fake->release(s.address);
    stopper.join();
    ASSERT_EQ(event(c, kFans, 2, 16), 0u);
    const auto n = engine->counters();
    EXPECT_EQ(n.queued, 2u);
    EXPECT_EQ(n.delivered + n.discarded, 2u);
    EXPECT_EQ(fake->got(s.address).size(), n.delivered);
    EXPECT_TRUE(engine->subscribers().empty());
}

TEST(DmiDeliveryRows, SubscriberOfRow) {
    auto keys = values({{1, V::s("dce")}, {2, V::s("ncacn_ip_tcp")}, {3, V::s("addr")}, {4, V::i(9)}});
    DmiRowData r{dp::kProviderComponent, dp::kFilterGroup, nullptr, keys.get(), nullptr};
    auto s = dp::subscriber_of_row(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (dp::Subscriber{"dce", "ncacn_ip_tcp", "addr", 9}));
    // From the values when there is no key list.
    r.keyList = nullptr;
    r.values = keys.get();
    EXPECT_TRUE(dp::subscriber_of_row(r));
    r.groupId = 1;
    EXPECT_FALSE(dp::subscriber_of_row(r));
    r.groupId = dp::kSubscriptionGroup;
    auto partial = values({{1, V::s("dce")}, {2, V::s("ncacn_ip_tcp")}, {4, V::i(9)}});
    r.values = partial.get();
    EXPECT_FALSE(dp::subscriber_of_row(r));
    auto wrong = values({{1, V::s("dce")}, {2, V::s("ncacn_ip_tcp")}, {3, V::s("a")}, {4, V::s("9")}});
    r.values = wrong.get();
    EXPECT_FALSE(dp::subscriber_of_row(r));
}

}  // namespace
