// What the delivery engine reads from and writes to component 1: the subscription and filter rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dmi/delivery.h"
#include "provider_internal.h"

namespace rwd::dmi::provider::detail {

struct SubscriptionRow {
    Subscriber who;
    int64_t row_id = 0;                // the row's id in the model (never given out again)
    std::optional<int64_t> expires_ms; // attribute 6; none: never
    int32_t threshold = 0;             // attribute 7; missing or negative: 0
};

struct FilterRow {
    Subscriber who;
    DmiInteger component = -1;  // attribute 5; -1: every component
    std::string class_filter;   // attribute 6
    DmiUnsigned severity_mask = 0;  // attribute 7; missing: 0
};

// The rows of both groups, in table order. Under core.mu (shared at least).
void read_subscriptions(const Provider::Core& core, std::vector<SubscriptionRow>& subs, std::vector<FilterRow>& filters);

// The class string of a group of a component, or nothing. Under core.mu.
std::optional<std::string> group_class(const Provider::Core& core, DmiId comp, DmiId group);

// Deletes, in one transaction, every subscription row for which `remove` answers true (it sees the
// rows as they are now, under the provider's write lock) together with the filter rows of the same
// four keys, and applies the deletion to the model after the commit. Takes core.mu itself. The
// subscribers removed (empty when the commit failed: then nothing changed and `status` says why).
std::vector<Subscriber> remove_subscriptions(Provider::Core& core,
                                             const std::function<bool(const SubscriptionRow&)>& remove,
                                             DmiErrorStatus* status);

// Whether a class filter lets every event through (empty, or every field empty).
bool matches_every_class(std::string_view filter);

}  // namespace rwd::dmi::provider::detail
