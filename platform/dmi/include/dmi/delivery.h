// The provider's delivery of indications to subscribed management applications.
//
// A subscriber is a row of component 1's subscription group ("DMTF|SP Indication Subscription|001",
// keys 1-4: RPC type, transport, subscriber address, subscriber id). What it receives is chosen by
// the rows of the filter group ("DMTF|SPFilterInformation|001") with the same four keys:
//   - an event goes to every subscriber with a filter row whose component id is the event's (or -1),
//     whose class filter matches the event's class (class_matches: empty fields match anything; an
//     empty filter or "||" matches every event) and whose severity mask has a bit of the event's
//     severity;
//   - component, group and language additions and deletions go to every subscriber that has at
//     least one filter row.
// The class of an event is the class of the group of its first row (the event-generation row): the
// installed group's class, or the row's own class string when the component has no such group. Its
// severity is attribute 2 ("Event Severity") of that row, one of the bits 1 monitor, 2 information,
// 4 OK, 8 non-critical, 16 critical, 32 non-recoverable. An event without a first row, or whose
// first row carries no integer attribute 2, has severity 0 and passes no filter.
//
// The engine is an IndicationSink: whoever owns the provider adds it (Provider::add_sink) and removes
// it, and destroys the engine, before the provider. It never delivers on the provider's threads: each
// indication is turned once into the callbacks' arguments (an IndicationRecord) and queued for each
// recipient; each subscriber has its own queue and its own delivery thread, so a slow or dead
// subscriber holds up only itself. The actual sending is a Deliverer's (the daemon's, over its
// sockets; a test's fake).
//
// Flood bound: each subscriber's queue holds at most DeliveryOptions::queue_limit deliveries; when it
// is full the oldest queued delivery is dropped (and counted) to make room, so the subscriber gets the
// latest state of things once it catches up. At most DeliveryOptions::max_subscribers subscribers have
// a queue at once; deliveries for more are dropped (and counted) until a queue becomes free.
//
// Stale subscriptions are removed, with every filter row of the same four keys, in one committed
// transaction on the provider's database, on the engine's own thread:
//   - expired: the expiration date (attribute 6) lies before the provider's time (Provider::now_ms).
//     Checked when an indication is fanned out, again before each delivery, and by a sweep every
//     DeliveryOptions::sweep_interval_ms of the process clock. A subscription without a date (or with
//     the date of zeros) never expires.
//   - failing: more consecutive failed deliveries than its failure threshold (attribute 7; a missing
//     or negative threshold counts as 0, so the first failure removes it). A success resets the
//     count. A failed delivery is not tried again.
// A removal takes effect only if the row is still the one the decision was made on (a row the client
// deleted and added again is left alone).
//
// The callback arguments (Delivery): the handle is the row's subscriber id; the sender is the node by
// which that subscriber reaches this provider: the RPC type and transport of its row, exactly as its
// client library wrote them, and the provider machine's loopback address from the site
// (Provider::machine().address), whichever transport the subscriber used.
//
// Safety hook: DeliveryOptions::accept decides whether a subscriber's address may be delivered to
// (the daemon checks it against the peer that registered it; the provider core knows no peers). It is
// consulted for every recipient of every indication; a refused subscriber gets nothing (counted) and
// keeps its rows. subscriber_of_row() gives the daemon the same four keys of a row it is asked to add,
// so that it can refuse the row before it reaches the provider.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dmi/provider.h"

namespace rwd::dmi::provider {

// The four keys of a subscription (and of its filter rows).
struct Subscriber {
    std::string rpc;        // attribute 1
    std::string transport;  // attribute 2
    std::string address;    // attribute 3: the subscriber's listener endpoint, as its client library gave it
    DmiInteger id = 0;      // attribute 4: the subscriber id, the handle of every callback

    bool operator==(const Subscriber&) const = default;
    auto operator<=>(const Subscriber&) const = default;
};

// The four keys of a row of the subscription or filter group of component 1 (from its key list, else
// from its values); nothing for any other row, or when one of the four is missing or of another type.
std::optional<Subscriber> subscriber_of_row(const DmiRowData& row);

// The arguments of one indication's callback, made once per indication and shared, read-only, by its
// deliveries. DMI records under the default descriptor, owned by the record.
struct IndicationRecord {
    Indication::Kind kind = Indication::Kind::Event;
    DmiId component = 0;                     // every kind
    DmiId group = 0;                         // GroupDeleted (and GroupAdded: group_info's id)
    Owned<DmiString> language;               // Event, LanguageAdded, LanguageDeleted
    DmiTimestamp time{};                     // Event: its time stamp
    Owned<DmiMultiRowData> rows;             // Event: its rows
    Owned<DmiComponentList> component_info;  // ComponentAdded: one entry {id, name, description}
    Owned<DmiGroupList> group_info;          // GroupAdded: one entry {id, name, className, description, keyList}
    // Event: what the filters were matched against.
    std::string class_name;
    DmiUnsigned severity = 0;
};

// One delivery: to whom, the handle and sender of its callback, and the callback's own arguments.
struct Delivery {
    Subscriber to;
    DmiHandle handle = 0;                           // to.id
    std::shared_ptr<const DmiNodeAddress> sender;   // {provider's address, to.rpc, to.transport}
    std::shared_ptr<const IndicationRecord> record;
};

// How indications reach a subscriber (the daemon: its listener protocol over a socket).
class Deliverer {
public:
    virtual ~Deliverer() = default;
    // Delivers one indication to delivery.to and answers whether the subscriber took it. Called on
    // the engine's threads, one call at a time per subscriber and in the order the indications
    // happened; calls for different subscribers may run at once. It may block, but must return (a
    // time-out of its own): the subscriber's queue waits meanwhile, and stopping the engine waits
    // for calls in progress.
    virtual bool deliver(const Delivery& delivery) = 0;
};

struct DeliveryOptions {
    // Deliveries queued per subscriber (at least 1); a burst beyond it drops the oldest.
    size_t queue_limit = 4096;
    // Subscribers with a queue (and a delivery thread) at once (at least 1).
    size_t max_subscribers = 256;
    // The expiry sweep's period on the process clock; 0: no periodic sweep (sweep() still works).
    uint32_t sweep_interval_ms = 60000;
    // Whether a subscriber may be delivered to; empty: every subscriber. Called on the provider's
    // threads with no lock held; must not block.
    std::function<bool(const Subscriber&)> accept;
};

struct DeliveryCounters {
    uint64_t queued = 0;            // deliveries put in a queue
    uint64_t delivered = 0;         // deliveries the subscriber took
    uint64_t failed = 0;            // deliveries the Deliverer reported failed
    uint64_t dropped = 0;           // oldest deliveries dropped from a full queue
    uint64_t discarded = 0;         // deliveries left unsent: subscriber expired, removed or gone, engine stopped
    uint64_t unserved = 0;          // deliveries for a subscriber beyond max_subscribers
    uint64_t refused = 0;           // deliveries the accept hook refused
    uint64_t not_built = 0;         // indications that could not be copied (out of memory)
    uint64_t removed_expired = 0;   // subscriptions removed because their date had passed
    uint64_t removed_failing = 0;   // subscriptions removed for failing deliveries
};

struct SubscriberStatus {
    Subscriber who;
    size_t queued = 0;
    unsigned consecutive_failures = 0;
    uint64_t delivered = 0;
    uint64_t failed = 0;
    uint64_t dropped = 0;
};

class DeliveryEngine : public IndicationSink {
public:
    // An engine over the subscription and filter rows of `provider`, delivering through `deliverer`.
    // Not yet a sink of the provider: the caller adds it. Under a ManualClock, make the engine after
    // installing the clock (its sweep waits on the process clock).
    static std::shared_ptr<DeliveryEngine> create(Provider& provider, std::shared_ptr<Deliverer> deliverer,
                                                  DeliveryOptions options = {});
    ~DeliveryEngine() override;
    DeliveryEngine(const DeliveryEngine&) = delete;
    DeliveryEngine& operator=(const DeliveryEngine&) = delete;

    // The sink: finds the recipients and queues the deliveries; never waits for a subscriber.
    void indicate(const Indication& indication) override;

    // Blocks (real time, at most `limit`) until every queued delivery has been made or dropped and
    // every removal decided so far is committed. False when the limit passed first.
    bool flush(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Removes the expired subscriptions now (what the periodic sweep does): how many were removed.
    size_t sweep();
    // Ends the delivery threads and the sweep: waits for deliveries in progress, discards what is
    // queued. Later indications are ignored. The destructor stops the engine.
    void stop();

    DeliveryCounters counters() const;
    // The subscribers that have a queue now, in key order.
    std::vector<SubscriberStatus> subscribers() const;

    struct State;

private:
    explicit DeliveryEngine(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace rwd::dmi::provider
