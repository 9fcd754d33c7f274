// The delivery engine's side of component 1: reading the subscription and filter rows, and removing
// stale subscriptions with their filters in one transaction.
#include <algorithm>

#include "provider_delivery_internal.h"

namespace rwd::dmi::provider {

namespace {

// Turns the rows of the provider component's subscription and filter groups into plain structs,
// and deletes subscriptions together with their filters. Cells pass through typed readers that
// answer empty, nothing or a default for an unusable cell, so a row yields a struct whatever its
// cells hold. Reading relies on the caller's hold on core.mu, while removal takes it exclusively
// itself and changes the store before the model. A filter belongs to a subscription when their
// four-part Subscriber values are equal; no row id links them.
constexpr DmiId kRpcAttr = 1;
constexpr DmiId kTransportAttr = 2;
constexpr DmiId kAddressAttr = 3;
constexpr DmiId kIdAttr = 4;
constexpr DmiId kExpirationAttr = 6;
constexpr DmiId kThresholdAttr = 7;
constexpr DmiId kFilterComponentAttr = 5;
constexpr DmiId kFilterClassAttr = 6;
constexpr DmiId kFilterSeverityAttr = 7;

// Null covers three cases: the group does not define the attribute, the row has fewer cells than
// the definition, or the cell holds no value. The pointer leads into the row itself, so it is good
// only while the row stays unchanged under core.mu.
const mif::Value* cell(const detail::GroupDef& g, const detail::Row& r, DmiId attr) {
    auto it = g.index.find(attr);
    if (it == g.index.end() || it->second >= r.cells.size() || !r.cells[it->second]) return nullptr;
    return &*r.cells[it->second];
}

// A missing cell and one of another type both read as empty text, so callers cannot tell them from
// a stored empty string.
std::string text_cell(const detail::GroupDef& g, const detail::Row& r, DmiId attr) {
    const mif::Value* v = cell(g, r, attr);
    if (!v || v->type != MIF_DISPLAYSTRING) return {};
    // A display string is its text up to a zero, as keys compare it.
    const size_t zero = v->bytes.find('\0');
    return zero == std::string::npos ? v->bytes : v->bytes.substr(0, zero);
}

std::optional<DmiInteger> int_cell(const detail::GroupDef& g, const detail::Row& r, DmiId attr) {
    const mif::Value* v = cell(g, r, attr);
    if (!v || v->type != MIF_INTEGER) return std::nullopt;
    // Only the low 32 bits count: stored bits 0x100000005 read as 5.
    return static_cast<DmiInteger>(static_cast<uint32_t>(v->bits));
}

// Serves both groups, because attributes 1 to 4 are the same keys in each. Subscription and filter
// rows must go through this one conversion to compare equal in remove_subscriptions.
Subscriber who_of(const detail::GroupDef& g, const detail::Row& r) {
    Subscriber s;
    s.rpc = text_cell(g, r, kRpcAttr);
    s.transport = text_cell(g, r, kTransportAttr);
    s.address = text_cell(g, r, kAddressAttr);
    s.id = int_cell(g, r, kIdAttr).value_or(0);
    return s;
}

detail::SubscriptionRow subscription_of(const detail::GroupDef& g, int64_t id, const detail::Row& r) {
    detail::SubscriptionRow s;
    s.who = who_of(g, r);
    s.row_id = id;
    // A missing cell or one that is not a date leaves expires_ms empty, which means the
    // subscription never expires.
    if (const mif::Value* v = cell(g, r, kExpirationAttr); v && v->type == MIF_DATE) s.expires_ms = parse_date(v->bytes);
    s.threshold = std::max<DmiInteger>(0, int_cell(g, r, kThresholdAttr).value_or(0));
    return s;
}

}  // namespace

// Works on a row in the DMI call form, not on the model, so it needs no lock. It is stricter than
// who_of: a key that is missing or of the wrong type gives nothing instead of a default.
std::optional<Subscriber> subscriber_of_row(const DmiRowData& row) {
    if (row.compId != kProviderComponent || (row.groupId != kSubscriptionGroup && row.groupId != kFilterGroup))
        return std::nullopt;
    const DmiAttributeValues* list = row.keyList && row.keyList->size ? row.keyList : row.values;
    if (!list || (list->size && !list->list)) return std::nullopt;
    // Indexed directly by attribute id, with slot 0 unused; the range check in the loop keeps the
    // index within 1 to 4.
    bool seen[5] = {};
    Subscriber s;
    for (DmiUnsigned i = 0; i < list->size; ++i) {
        const DmiAttributeData& a = list->list[i];
        if (a.id < kRpcAttr || a.id > kIdAttr) continue;
        if (a.id == kIdAttr) {
            if (a.data.type != MIF_INTEGER) return std::nullopt;
            s.id = a.data.value.integer;
        } else {
            if (a.data.type != MIF_DISPLAYSTRING || !a.data.value.string) return std::nullopt;
            std::string text(text_of(a.data.value.string));
            (a.id == kRpcAttr ? s.rpc : a.id == kTransportAttr ? s.transport : s.address) = std::move(text);
        }
        seen[a.id] = true;
    }
    if (!seen[1] || !seen[2] || !seen[3] || !seen[4]) return std::nullopt;
    return s;
}

namespace detail {

// "", "|" and "||" give true. "|||" gives false for its third bar, and "A||" for its letter.
bool matches_every_class(std::string_view filter) {
    return std::all_of(filter.begin(), filter.end(), [](char c) { return c == '|'; }) &&
           std::count(filter.begin(), filter.end(), '|') <= 2;
}

void read_subscriptions(const Provider::Core& core, std::vector<SubscriptionRow>& subs,
                        std::vector<FilterRow>& filters) {
    subs.clear();
    filters.clear();
    const ComponentDef* c = core.component(kProviderComponent);
    if (!c) return;
    if (const GroupDef* g = c->group(kSubscriptionGroup)) {
        subs.reserve(g->rows.size());
        for (const auto& [id, r] : g->rows) subs.push_back(subscription_of(*g, id, r));
    }
    if (const GroupDef* g = c->group(kFilterGroup)) {
        filters.reserve(g->rows.size());
        for (const auto& [id, r] : g->rows) {
            FilterRow f;
            f.who = who_of(*g, r);
            f.component = int_cell(*g, r, kFilterComponentAttr).value_or(-1);
            f.class_filter = text_cell(*g, r, kFilterClassAttr);
            f.severity_mask = static_cast<DmiUnsigned>(int_cell(*g, r, kFilterSeverityAttr).value_or(0));
            filters.push_back(std::move(f));
        }
    }
}

// The class is copied, so the result outlives the lock. A group whose class is empty still gives a
// value, unlike an unknown group.
std::optional<std::string> group_class(const Provider::Core& core, DmiId comp, DmiId group) {
    const ComponentDef* c = core.component(comp);
    if (!c) return std::nullopt;
    const GroupDef* g = c->group(group);
    if (!g) return std::nullopt;
    return g->class_name;
}

std::vector<Subscriber> remove_subscriptions(Provider::Core& core,
                                             const std::function<bool(const SubscriptionRow&)>& remove,
                                             DmiErrorStatus* status) {
    if (status) *status = DMIERR_NO_ERROR;
    std::vector<Subscriber> removed;
    // Held from the choice of rows until the model is updated, so the rows judged are the rows
    // deleted. `remove` runs under this lock and must not take core.mu again.
    std::unique_lock lock(core.mu);
    auto it = core.components.find(kProviderComponent);
    if (it == core.components.end()) return removed;
    ComponentDef& c = *it->second;
    GroupDef* subs = c.group(kSubscriptionGroup);
    GroupDef* filters = c.group(kFilterGroup);
    if (!subs) return removed;

    std::vector<int64_t> sub_rows, filter_rows;
    for (const auto& [id, r] : subs->rows) {
        SubscriptionRow s = subscription_of(*subs, id, r);
        if (!remove(s)) continue;
        sub_rows.push_back(id);
        removed.push_back(std::move(s.who));
    }
    if (sub_rows.empty()) return removed;
    if (filters) {
        for (const auto& [id, r] : filters->rows)
            if (std::find(removed.begin(), removed.end(), who_of(*filters, r)) != removed.end())
                filter_rows.push_back(id);
    }

    DmiErrorStatus st = core.store.begin();
    // A nonzero status stops the loops and skips the commit, so one failed delete undoes them all.
    for (size_t i = 0; !st && i < sub_rows.size(); ++i) st = core.store.delete_row(kProviderComponent, subs->id, sub_rows[i]);
    for (size_t i = 0; !st && i < filter_rows.size(); ++i)
        st = core.store.delete_row(kProviderComponent, filters->id, filter_rows[i]);
    if (!st) st = core.store.commit();
    if (st) {
        core.store.rollback();
        if (status) *status = st;
        removed.clear();
        return removed;
    }
    auto erase = [](GroupDef& g, const std::vector<int64_t>& ids) {
        for (int64_t id : ids) {
            auto r = g.rows.find(id);
            if (r == g.rows.end()) continue;
            // The key text is computed from the row, so the by_key entry has to go before the row
            // does.
            g.by_key.erase(key_text(g, r->second));
            g.rows.erase(r);
        }
    };
    erase(*subs, sub_rows);
    if (filters) erase(*filters, filter_rows);
    return removed;
}

}  // namespace detail

}  // namespace rwd::dmi::provider
