// The delivery engine: from an indication to the subscribers it is for, a queue and a delivery thread
// per subscriber, and the removal of expired and failing subscriptions (see dmi/delivery.h).
//
// Locks: the provider's model lock (core.mu) is taken only with the engine's lock (State::mu) free,
// never the other way round; no lock is held while the Deliverer runs.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/clock.h"
#include "provider_delivery_internal.h"

namespace rwd::dmi::provider {

namespace {

// The severity of an event: integer attribute 2 of its first row.
constexpr DmiId kSeverityAttr = 2;

// State of one subscriber, guarded by State::mu. It is shared by the engine's map and the worker
// thread, so it outlives its removal from the map until that thread has been joined.
struct SubState {
    Subscriber who;
    std::shared_ptr<const DmiNodeAddress> sender;
    std::deque<Delivery> queue;
    // Set while the worker has taken a delivery off the queue and runs it without the lock, so an
    // empty queue alone does not mean idle.
    bool in_flight = false;
    bool removing = false;  // a removal is decided: nothing more is queued
    bool retired = false;   // the thread is to end
    bool done = false;      // the thread has ended
    // From the subscription row, as last seen.
    int64_t row_id = 0;
    // Failures in a row that are tolerated; the removal comes with the one after them.
    int32_t threshold = 0;
    std::optional<int64_t> expires_ms;
    unsigned consecutive = 0;
    uint64_t delivered = 0, failed = 0, dropped = 0;
    std::condition_variable cv;
    std::thread thread;
};

// A decided removal, waiting for the housekeeper. The row id lets it tell the failing row from one
// the client has since put in its place.
struct Removal {
    Subscriber who;
    bool expired = false;  // else failing
    int64_t row_id = 0;
};

// The custom deleter hands the address back to the library that allocated it. Queued deliveries
// share the pointer, so the address stays valid after the subscriber itself is retired.
std::shared_ptr<const DmiNodeAddress> make_sender(const std::string& address, const Subscriber& who) {
    DmiNodeAddress* a = DmiNewNodeAddress(address.c_str(), who.rpc.c_str(), who.transport.c_str(), nullptr, nullptr);
    if (!a) return nullptr;
    return std::shared_ptr<const DmiNodeAddress>(a, [](const DmiNodeAddress* p) {
        DmiFreeNodeAddress(const_cast<DmiNodeAddress*>(p), nullptr);
    });
}

DmiString* new_text(const std::string& text) { return DmiNewString(text.c_str(), nullptr, nullptr); }

// The callbacks' arguments of one indication; null when memory runs out.
std::shared_ptr<IndicationRecord> build_record(const Indication& ind, std::string class_name, DmiUnsigned severity) {
    auto r = std::make_shared<IndicationRecord>();
    r->kind = ind.kind;
    r->component = ind.component;
    r->group = ind.group;
    DmiErrorStatus st = 0;
    switch (ind.kind) {
    case Indication::Kind::Event:
        r->language = Owned<DmiString>(new_text(ind.language));
        if (!r->language) return nullptr;
        set_text(&r->time, ind.time);
        // The rows are duplicated because the workers read the record after indicate() has
        // returned, when the caller's rows may be gone.
        r->rows = Owned<DmiMultiRowData>(DmiDupMultiRowData(ind.rows, nullptr, &st));
        if (!r->rows) return nullptr;
        r->class_name = std::move(class_name);
        r->severity = severity;
        break;
    case Indication::Kind::LanguageAdded:
    case Indication::Kind::LanguageDeleted:
        r->language = Owned<DmiString>(new_text(ind.language));
        if (!r->language) return nullptr;
        break;
    case Indication::Kind::ComponentAdded: {
        r->component_info = Owned<DmiComponentList>(DmiNewComponentList(1, nullptr, &st));
        if (!r->component_info) return nullptr;
        DmiComponentInfo& info = r->component_info->list[0];
        info.id = ind.component;
        info.name = new_text(ind.name);
        if (!ind.description.empty()) info.description = new_text(ind.description);
        // An empty description leaves the field unset on purpose, so a missing one counts as an
        // allocation failure only when there was text to copy.
        if (!info.name || (!ind.description.empty() && !info.description)) return nullptr;
        break;
    }
    case Indication::Kind::GroupAdded: {
        r->group_info = Owned<DmiGroupList>(DmiNewGroupList(1, nullptr, &st));
        if (!r->group_info) return nullptr;
        DmiGroupInfo& info = r->group_info->list[0];
        info.id = ind.group;
        info.name = new_text(ind.name);
        info.className = new_text(ind.class_name);
        if (!ind.description.empty()) info.description = new_text(ind.description);
        if (!ind.keys.empty()) {
            info.keyList = DmiNewAttributeIds(static_cast<DmiUnsigned>(ind.keys.size()), nullptr, &st);
            if (!info.keyList) return nullptr;
            std::copy(ind.keys.begin(), ind.keys.end(), info.keyList->list);
        }
        if (!info.name || !info.className || (!ind.description.empty() && !info.description)) return nullptr;
        break;
    }
    // Deletions carry nothing beyond the ids already copied above.
    case Indication::Kind::ComponentDeleted:
    case Indication::Kind::GroupDeleted: break;
    }
    return r;
}

// An event's severity: attribute 2 of its first row when it is a 32-bit number; else 0.
DmiUnsigned event_severity(const DmiMultiRowData* rows) {
    // An event without usable rows gets severity 0, which shares no bit with a filter's mask and
    // so passes no filter.
    if (!rows || rows->size == 0 || !rows->list) return 0;
    const DmiAttributeValues* v = rows->list[0].values;
    if (!v || !v->list) return 0;
    for (DmiUnsigned i = 0; i < v->size; ++i) {
        const DmiAttributeData& a = v->list[i];
        if (a.id != kSeverityAttr) continue;
        if (a.data.type == MIF_INTEGER || a.data.type == MIF_COUNTER || a.data.type == MIF_GAUGE)
            return static_cast<DmiUnsigned>(a.data.value.integer);
        // The attribute is there but is not a 32-bit number; the search ends here rather than
        // trying later entries.
        return 0;
    }
    return 0;
}

// Component, class and severity must all match. Component -1 stands for every component. An event
// whose class is unknown passes only filters that match every class. Severity is tested by bits:
// mask 6 lets severity 4 through (6 & 4 = 4) but not 8 (6 & 8 = 0).
bool filter_passes(const detail::FilterRow& f, DmiId component, const std::optional<std::string>& class_name,
                   DmiUnsigned severity) {
    if (f.component != -1 && static_cast<DmiId>(f.component) != component) return false;
    if (!detail::matches_every_class(f.class_filter) && !(class_name && class_matches(f.class_filter, *class_name)))
        return false;
    return (f.severity_mask & severity) != 0;
}

}  // namespace

// Shared by the callers, the housekeeper and the workers. The threads use it through plain
// pointers and references, so they must be joined before it is destroyed; stop() does that. The
// options and the address are fixed once the constructor ends and are read without the lock.
struct DeliveryEngine::State {
    Provider& provider;
    std::shared_ptr<Deliverer> deliverer;
    DeliveryOptions options;
    std::string address;  // the provider's node address, the sender of every delivery

    mutable std::mutex mu;
    // create() waits on it too, for housekeeper_started.
    std::condition_variable idle_cv;  // something finished: flush() looks again
    std::map<Subscriber, std::shared_ptr<SubState>> subs;
    std::vector<std::shared_ptr<SubState>> retired;  // threads still to join
    std::deque<Removal> removals;
    bool housekeeping = false;  // the housekeeper is removing or sweeping
    bool stopping = false;
    std::shared_ptr<rwd::base::Waker> housekeeper_waker;
    // Remembers a poke that arrives while the housekeeper is busy and not parked, when waking the
    // last published waker might reach a wait that is already over.
    bool housekeeper_poked = false;
    bool housekeeper_started = false;
    uint64_t first_sweep = 0;  // on the process clock
    std::thread housekeeper;
    DeliveryCounters counters;

    State(Provider& p, std::shared_ptr<Deliverer> d, DeliveryOptions o)
        : provider(p), deliverer(std::move(d)), options(std::move(o)), address(p.machine().address) {
        // Both limits are at least 1. With a queue limit of 0, indicate() would pop from an empty
        // queue; with no subscribers allowed, nobody would be served.
        options.queue_limit = std::max<size_t>(1, options.queue_limit);
        options.max_subscribers = std::max<size_t>(1, options.max_subscribers);
    }

    // Under mu.
    void poke_housekeeper() {
        housekeeper_poked = true;
        if (housekeeper_waker) housekeeper_waker->wake();
    }

    // Under mu: no more deliveries for this subscriber; its removal is left to the housekeeper.
    void request_removal(SubState* sub, const Subscriber& who, bool expired, int64_t row_id) {
        // A null sub means the subscriber has no thread yet, so there is no removing flag to show
        // a repeated request and the pending list is searched instead.
        if (sub) {
            if (sub->removing) return;
            sub->removing = true;
            // Counts only what is still queued; a delivery in flight has left the queue and is
            // counted by its worker.
            counters.discarded += sub->queue.size();
            sub->queue.clear();
        } else if (std::any_of(removals.begin(), removals.end(), [&](const Removal& r) { return r.who == who; })) {
            return;
        }
        removals.push_back(Removal{who, expired, row_id});
        poke_housekeeper();
    }

    // Under mu: ends a subscriber's thread (joined later) and forgets it.
    void retire(std::map<Subscriber, std::shared_ptr<SubState>>::iterator it) {
        // The reference stays good after the map entry is erased, because the pointer moves to the
        // retired list first. The caller's iterator does not survive the call.
        SubState& sub = *it->second;
        sub.retired = true;
        counters.discarded += sub.queue.size();
        sub.queue.clear();
        // The worker may be asleep on an empty queue and has to wake to see the flag. If it is in
        // the middle of a delivery, it finishes that one and then ends.
        sub.cv.notify_all();
        retired.push_back(std::move(it->second));
        subs.erase(it);
        idle_cv.notify_all();
    }

    // Under mu: retires the idle subscribers that `present` no longer holds.
    void retire_gone(const std::set<Subscriber>& present) {
        for (auto it = subs.begin(); it != subs.end();) {
            // Taken beforehand, since retire() erases the current entry. Subscribers with work
            // queued or in flight are passed over and can go in a later round.
            auto next = std::next(it);
            const SubState& s = *it->second;
            if (!present.count(it->first) && s.queue.empty() && !s.in_flight) retire(it);
            it = next;
        }
    }

    // Joins the retired threads that have ended. Takes mu.
    void reap() {
        std::vector<std::shared_ptr<SubState>> ended;
        {
            std::lock_guard g(mu);
            // Threads still running are moved to the front and kept; the ended ones behind them
            // are taken out.
            auto it = std::partition(retired.begin(), retired.end(), [](const auto& s) { return !s->done; });
            ended.assign(std::make_move_iterator(it), std::make_move_iterator(retired.end()));
            retired.erase(it, retired.end());
        }
        // Joined without the lock. A worker sets done as its last step under mu, so this waits
        // only for the thread to exit, not for a slow delivery.
        for (auto& s : ended)
            if (s->thread.joinable()) s->thread.join();
    }

    void run_worker(std::shared_ptr<SubState> sub);
    void run_housekeeper();
    void remove(std::vector<Removal> list);
    size_t sweep_now();
};

// One thread per subscriber keeps its deliveries in queue order and keeps a slow receiver from
// holding up the others. The lock is held throughout except around the delivery itself.
void DeliveryEngine::State::run_worker(std::shared_ptr<SubState> sub) {
    std::unique_lock lock(mu);
    for (;;) {
        sub->cv.wait(lock, [&] { return sub->retired || stopping || !sub->queue.empty(); });
        // Deliveries left in the queue are not sent; retire() or stop() counts them as discarded.
        if (sub->retired || stopping) break;
        Delivery d = std::move(sub->queue.front());
        sub->queue.pop_front();
        sub->in_flight = true;
        // Copied under the lock, because indicate() may write a new expiry while the delivery
        // runs.
        const std::optional<int64_t> expires = sub->expires_ms;
        lock.unlock();

        // Checked again here because the subscription may have run out while the delivery was
        // queued. The comparison is strict: with an expiry of 1000, it is still delivered at 1000
        // and discarded at 1001.
        const bool expired = expires && *expires < provider.now_ms();
        bool ok = false;
        if (!expired) {
            // An exception counts as a failed delivery; if it left the thread function it would
            // end the process.
            try {
                ok = deliverer->deliver(d);
            } catch (...) {
                ok = false;
            }
        }
        d = Delivery{};  // the record may be the last reference: freed without the lock

        lock.lock();
        sub->in_flight = false;
        if (expired) {
            // This counts the delivery already taken off; request_removal() adds the rest. With
            // three queued and the first found expired, that makes 1 + 2 = 3 discarded.
            ++counters.discarded;
            request_removal(sub.get(), sub->who, true, sub->row_id);
        } else if (ok) {
            ++counters.delivered;
            ++sub->delivered;
            sub->consecutive = 0;
        } else {
            ++counters.failed;
            ++sub->failed;
            // With threshold 2, the first and second failures in a row are tolerated and the third
            // (3 > 2) requests the removal; with threshold 0 the first failure does. A success in
            // between starts the count again.
            if (++sub->consecutive > static_cast<unsigned>(sub->threshold))
                request_removal(sub.get(), sub->who, false, sub->row_id);
        }
        idle_cv.notify_all();
    }
    sub->done = true;
    idle_cv.notify_all();
}

// Carries out the decided removals on the housekeeper's thread. The table is changed first, with
// mu free as the lock order demands, and the engine's own state follows under mu.
void DeliveryEngine::State::remove(std::vector<Removal> list) {
    const int64_t now = provider.now_ms();
    auto removed = detail::remove_subscriptions(
        provider.core(),
        [&](const detail::SubscriptionRow& row) {
            return std::any_of(list.begin(), list.end(), [&](const Removal& r) {
                if (r.who != row.who) return false;
                // Still the row the decision was made on: still expired, or the same row.
                return r.expired ? (row.expires_ms && *row.expires_ms < now) : row.row_id == r.row_id;
            });
        },
        nullptr);
    std::lock_guard g(mu);
    for (const Removal& r : list) {
        if (std::find(removed.begin(), removed.end(), r.who) != removed.end())
            ++(r.expired ? counters.removed_expired : counters.removed_failing);
        // Whether removed or not (the row changed meanwhile), the subscriber starts afresh.
        auto it = subs.find(r.who);
        // The flag is checked because a sweep() on another thread may have retired the old state
        // meanwhile, and indicate() may have made a new one under the same key, which must stay.
        if (it != subs.end() && it->second->removing) retire(it);
    }
}

// Runs on the housekeeper's thread or on that of a sweep() caller, and returns how many expired
// subscriptions it removed. mu must be free on entry.
size_t DeliveryEngine::State::sweep_now() {
    const int64_t now = provider.now_ms();
    DmiErrorStatus st = 0;
    auto removed = detail::remove_subscriptions(
        provider.core(), [&](const detail::SubscriptionRow& row) { return row.expires_ms && *row.expires_ms < now; },
        &st);
    // The table is read again after the removal, to learn also of subscriptions that ended without
    // the engine's doing. core.mu is released at the end of the block, before mu is taken.
    std::set<Subscriber> present;
    {
        std::vector<detail::SubscriptionRow> rows;
        std::vector<detail::FilterRow> filters;
        std::shared_lock lock(provider.core().mu);
        detail::read_subscriptions(provider.core(), rows, filters);
        for (auto& r : rows) present.insert(std::move(r.who));
    }
    {
        std::lock_guard g(mu);
        counters.removed_expired += removed.size();
        for (const Subscriber& who : removed) {
            auto it = subs.find(who);
            // Retired even with deliveries queued, as the subscription is gone; those are counted
            // as discarded.
            if (it != subs.end()) retire(it);
        }
        retire_gone(present);
    }
    reap();
    return removed.size();
}

// Each turn does one thing, in this order: stop, removals, a due sweep, a noted poke, and only
// then sleep. The work is done with the lock free, so after each piece the loop starts over and
// looks at everything again.
void DeliveryEngine::State::run_housekeeper() {
    using rwd::base::ClockWait;
    const uint64_t interval = options.sweep_interval_ms;
    // An interval of 0 means no deadline: the thread then wakes only for pokes, and sweeps happen
    // only through sweep().
    auto wait = std::make_unique<ClockWait>(interval ? first_sweep : rwd::base::kNoDeadline);
    std::unique_lock lock(mu);
    // create() returns once the first wait is on the clock, so that no advance() of a manual clock
    // passes the first sweep unseen.
    housekeeper_started = true;
    idle_cv.notify_all();
    for (;;) {
        if (stopping) break;
        if (!removals.empty()) {
            std::vector<Removal> list(removals.begin(), removals.end());
            removals.clear();
            // Set in the same hold of the lock that empties the list, so that flush() cannot see
            // an empty list while the removals are still being done.
            housekeeping = true;
            lock.unlock();
            remove(std::move(list));
            reap();
            lock.lock();
            housekeeping = false;
            idle_cv.notify_all();
            continue;
        }
        if (interval && wait->expired()) {
            // The sweep runs before the wait ends, so that a manual clock's advance() returns after
            // it; the next wait exists before this one ends, so that no advance() slips between them.
            housekeeping = true;
            lock.unlock();
            sweep_now();
            const uint64_t now = rwd::base::clock_now();
            // Counted from the old deadline, not from the end of the sweep, so the rhythm does not
            // drift. With interval 1000 and deadline 5000, a sweep ending at 5200 gives 6000; one
            // ending at 7300 finds 6000 past and gives 8300.
            uint64_t next = wait->deadline() + interval;
            if (next <= now) next = now + interval;  // far behind: no run of catch-up sweeps
            wait = std::make_unique<ClockWait>(next);
            lock.lock();
            housekeeping = false;
            idle_cv.notify_all();
            continue;
        }
        // A poke came while the lock was free. One more turn is taken before sleeping, so that
        // what it announced is not left until the next deadline.
        if (housekeeper_poked) {
            housekeeper_poked = false;
            continue;
        }
        // Published before the lock is released, so a poke from here on reaches the wait about to
        // be parked on.
        housekeeper_waker = wait->waker();
        lock.unlock();
        wait->park();
        lock.lock();
    }
    housekeeper_waker.reset();
}

// ---- The engine ------------------------------------------------------------------------------------------

std::shared_ptr<DeliveryEngine> DeliveryEngine::create(Provider& provider, std::shared_ptr<Deliverer> deliverer,
                                                       DeliveryOptions options) {
    // The engine keeps a reference to the provider, which must therefore outlive it.
    if (!deliverer) return nullptr;
    auto state = std::make_unique<State>(provider, std::move(deliverer), std::move(options));
    State* s = state.get();
    std::shared_ptr<DeliveryEngine> engine(new DeliveryEngine(std::move(state)));
    // Set before the thread starts, because the housekeeper reads it without the lock.
    s->first_sweep = rwd::base::clock_now() + s->options.sweep_interval_ms;
    s->housekeeper = std::thread([s] { s->run_housekeeper(); });
    std::unique_lock lock(s->mu);
    s->idle_cv.wait(lock, [s] { return s->housekeeper_started; });
    return engine;
}

DeliveryEngine::DeliveryEngine(std::unique_ptr<State> state) : state_(std::move(state)) {}

DeliveryEngine::~DeliveryEngine() { stop(); }

// Picks the recipients from a snapshot of the subscription table, builds one record and queues it
// for each; it does not wait for the deliveries. It takes core.mu itself, so the caller must not
// hold it.
void DeliveryEngine::indicate(const Indication& ind) {
    State& s = *state_;
    {
        std::lock_guard g(s.mu);
        if (s.stopping) return;
    }
    const bool event = ind.kind == Indication::Kind::Event;
    std::vector<detail::SubscriptionRow> rows;
    std::vector<detail::FilterRow> filters;
    std::optional<std::string> class_name;
    const DmiUnsigned severity = event ? event_severity(ind.rows) : 0;
    {
        std::shared_lock lock(s.provider.core().mu);
        detail::read_subscriptions(s.provider.core(), rows, filters);
        if (event && ind.rows && ind.rows->size && ind.rows->list) {
            const DmiRowData& first = ind.rows->list[0];
            // The row's own component id wins when it is not zero. The class name comes from the
            // model if the group is found there, else from the row.
            class_name = detail::group_class(s.provider.core(), first.compId ? first.compId : ind.component,
                                             first.groupId);
            if (!class_name && first.className) class_name = std::string(text_of(first.className));
        }
    }
    const int64_t now = s.provider.now_ms();

    // The recipients, in table order, and the subscriptions found expired on the way.
    std::vector<const detail::SubscriptionRow*> to;
    // Both lists point into rows, which must stay unchanged until the end of the method.
    std::vector<const detail::SubscriptionRow*> expired;
    uint64_t refused = 0;
    for (const auto& sub : rows) {
        bool wanted = false;
        // One passing filter is enough, so a subscriber with several matching filters still gets a
        // single delivery. For anything but an event, having a filter at all suffices.
        for (const auto& f : filters) {
            if (f.who != sub.who) continue;
            if (!event || filter_passes(f, ind.component, class_name, severity)) {
                wanted = true;
                break;
            }
        }
        if (!wanted) continue;
        if (sub.expires_ms && *sub.expires_ms < now) {
            expired.push_back(&sub);
            continue;
        }
        // The accept callback runs with neither lock held.
        if (s.options.accept && !s.options.accept(sub.who)) {
            ++refused;
            continue;
        }
        to.push_back(&sub);
    }

    std::shared_ptr<const IndicationRecord> record;
    // Built only if there is someone to send it to, and then shared read-only by the recipients'
    // queues. A failure here counts once for the whole indication.
    bool not_built = false;
    if (!to.empty()) {
        record = build_record(ind, class_name.value_or(std::string()), severity);
        not_built = !record;
    }

    std::set<Subscriber> present;
    for (const auto& sub : rows) present.insert(sub.who);

    std::lock_guard g(s.mu);
    // Asked again because mu was free since the first check. A worker started after stop() has
    // collected the threads would not be joined.
    if (s.stopping) return;
    s.counters.refused += refused;
    for (const auto* sub : expired) {
        auto it = s.subs.find(sub->who);
        ++s.counters.discarded;
        s.request_removal(it == s.subs.end() ? nullptr : it->second.get(), sub->who, true, sub->row_id);
    }
    if (not_built) {
        ++s.counters.not_built;
        return;
    }
    for (const auto* sub : to) {
        auto it = s.subs.find(sub->who);
        if (it == s.subs.end()) {
            // Only when the limit is reached are idle subscribers without a subscription cleared
            // out to make room. If that frees no place, this subscriber misses the indication and
            // a later one tries again.
            if (s.subs.size() >= s.options.max_subscribers) s.retire_gone(present);
            if (s.subs.size() >= s.options.max_subscribers) {
                ++s.counters.unserved;
                continue;
            }
            auto state = std::make_shared<SubState>();
            state->who = sub->who;
            state->sender = make_sender(s.address, sub->who);
            if (!state->sender) {
                ++s.counters.not_built;
                continue;
            }
            state->row_id = sub->row_id;
            // The new worker first has to take mu, which is held here, so it does not run before
            // this indication has been queued.
            it = s.subs.emplace(sub->who, state).first;
            state->thread = std::thread([&s, state] { s.run_worker(state); });
        }
        SubState& st = *it->second;
        if (st.row_id != sub->row_id) {
            // The client subscribed again with the same keys: a new subscription.
            st.row_id = sub->row_id;
            st.consecutive = 0;
        }
        // Refreshed at each indication, so a changed threshold or expiry takes effect without a
        // new thread.
        st.threshold = sub->threshold;
        st.expires_ms = sub->expires_ms;
        // The housekeeper will retire this state; an indication after that creates a new one.
        if (st.removing) {
            ++s.counters.discarded;
            continue;
        }
        // A full queue loses its oldest entry, not the new one: with limit 2 and A, B waiting, C
        // leaves B, C. The delivery in flight does not count towards the limit.
        if (st.queue.size() >= s.options.queue_limit) {
            st.queue.pop_front();
            ++st.dropped;
            ++s.counters.dropped;
        }
        Delivery d;
        d.to = sub->who;
        d.handle = static_cast<DmiHandle>(sub->who.id);
        d.sender = st.sender;
        d.record = record;
        st.queue.push_back(std::move(d));
        ++s.counters.queued;
        st.cv.notify_one();
    }
}

// Waits until no removal or sweep by the housekeeper is pending and the subscribers are idle;
// returns false if the limit passes first.
bool DeliveryEngine::flush(std::chrono::milliseconds limit) {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    const bool ok = s.idle_cv.wait_for(lock, limit, [&] {
        if (!s.removals.empty() || s.housekeeping) return false;
        return std::all_of(s.subs.begin(), s.subs.end(), [](const auto& e) {
            const SubState& sub = *e.second;
            // For a subscriber being removed the queue is already cleared and stays so, hence only
            // the delivery in flight matters.
            return sub.removing ? !sub.in_flight : sub.queue.empty() && !sub.in_flight;
        });
    });
    return ok;
}

size_t DeliveryEngine::sweep() { return state_->sweep_now(); }

// Waits for deliveries in progress, so it must not be called from within one: the worker would
// join itself. A later call finds nothing left to join, which lets the destructor call it again.
void DeliveryEngine::stop() {
    State& s = *state_;
    {
        std::lock_guard g(s.mu);
        if (!s.stopping) {
            s.stopping = true;
            s.poke_housekeeper();
        }
        // Workers asleep on empty queues must wake to see stopping.
        for (auto& [who, sub] : s.subs) sub->cv.notify_all();
    }
    // The housekeeper first: it may still retire subscribers while it finishes a removal.
    if (s.housekeeper.joinable()) s.housekeeper.join();
    std::vector<std::shared_ptr<SubState>> all;
    {
        std::lock_guard g(s.mu);
        for (auto& [who, sub] : s.subs) {
            s.counters.discarded += sub->queue.size();
            sub->queue.clear();
            sub->cv.notify_all();
            all.push_back(sub);
        }
        s.subs.clear();
        // Workers retired earlier but not yet joined are collected as well.
        all.insert(all.end(), s.retired.begin(), s.retired.end());
        s.retired.clear();
        s.removals.clear();
        s.idle_cv.notify_all();
    }
    // Joined without mu, because a worker coming back from a delivery needs it to finish.
    for (auto& sub : all)
        if (sub->thread.joinable()) sub->thread.join();
}

DeliveryCounters DeliveryEngine::counters() const {
    std::lock_guard g(state_->mu);
    return state_->counters;
}

// A copy taken under the lock. It lists the subscribers that have a worker, so a subscription for
// which nothing has been queued yet does not appear.
std::vector<SubscriberStatus> DeliveryEngine::subscribers() const {
    std::lock_guard g(state_->mu);
    std::vector<SubscriberStatus> out;
    for (const auto& [who, sub] : state_->subs) {
        SubscriberStatus st;
        st.who = who;
        st.queued = sub->queue.size();
        st.consecutive_failures = sub->consecutive;
        st.delivered = sub->delivered;
        st.failed = sub->failed;
        st.dropped = sub->dropped;
        out.push_back(std::move(st));
    }
    return out;
}

}  // namespace rwd::dmi::provider
