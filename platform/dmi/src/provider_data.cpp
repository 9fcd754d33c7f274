// The data calls: reading attributes and rows (DmiGetAttribute, DmiGetMultiple), writing them
// (DmiSetAttribute, DmiSetMultiple) and adding and deleting rows, each answered from the database or
// routed to the instrumentation that registered for it.
//
// A read is planned under the shared lock (which row, and for each attribute asked for: a value, an
// omission, a failure or a call into instrumentation) and carried out after the lock is released,
// so that instrumentation is never called with a lock held.
#include <algorithm>
#include <iterator>
#include <set>

#include "provider_internal.h"

namespace rwd::dmi::provider {

using detail::AttrDef;
using detail::begin_call;
using detail::ComponentDef;
using detail::free_ci_reply;
using detail::GroupDef;
using detail::new_string;
using detail::Row;
using detail::Value;
using Core = Provider::Core;

namespace {

// Leaves `g` as it was when the component is missing, so callers start both pointers at null. Both
// point into the model held by `core` and are good only while the caller holds its lock.
DmiErrorStatus find_group(const Core& core, DmiId comp, DmiId group, const ComponentDef*& c, const GroupDef*& g) {
    c = core.component(comp);
    if (!c) return DMIERR_COMPONENT_NOT_FOUND;
    g = c->group(group);
    return g ? DMIERR_NO_ERROR : DMIERR_GROUP_NOT_FOUND;
}

// A null list passes, as does an empty one; only a list that claims entries but has no array is
// refused. Callers for which the list is required test for null themselves.
bool malformed(const DmiAttributeValues* v) { return v && v->size && !v->list; }

// The key text a key list names for a keyed group held in the database: every key attribute once,
// with a value of its type. Entries for other attributes are refused, or skipped with skip_others
// (a row's value list used as its keys). DMIERR_ILLEGAL_KEYS otherwise.
DmiErrorStatus key_text_of(const GroupDef& g, const DmiAttributeValues* keys, bool skip_others, std::string& out) {
    if (!keys || malformed(keys)) return DMIERR_ILLEGAL_KEYS;
    // One slot for each key attribute, placed by `key_pos`, which counts from 1. An empty slot
    // after the loop means a key was not given.
    std::vector<std::optional<Value>> vals(g.keys.size());
    for (DmiUnsigned i = 0; i < keys->size; ++i) {
        const DmiAttributeData& e = keys->list[i];
        const AttrDef* a = g.attr(e.id);
        if (!a || a->key_pos == 0) {
            if (skip_others) continue;
            return DMIERR_ILLEGAL_KEYS;
        }
        auto& slot = vals[static_cast<size_t>(a->key_pos - 1)];
        Value v;
        // A filled slot means the same key attribute came twice. That, and a value that does not
        // fit the attribute's type, are both reported as illegal keys rather than with the
        // conversion's own status.
        if (slot || detail::value_from(e.data, *a, v)) return DMIERR_ILLEGAL_KEYS;
        slot = std::move(v);
    }
    out.clear();
    // The text is joined in `key_pos` order, not in the order of the caller's list: keys at
    // positions 1 and 2 given as 2, 1 yield the same text as 1, 2. It is looked up in `by_key`,
    // which is filled from `detail::key_text`, so the two must build the same text.
    for (const auto& v : vals) {
        if (!v) return DMIERR_ILLEGAL_KEYS;
        out += detail::value_key(*v);
    }
    return DMIERR_NO_ERROR;
}

bool has_keys(const DmiAttributeValues* keys) { return keys && keys->size > 0; }

using RowIt = std::map<int64_t, Row>::const_iterator;

// The row of a group held in the database that a request names. `loop` (the loop switch, 0 for
// none): DMI_NEXT from the loop-th row, a later one or the last answers the first row.
DmiErrorStatus find_row(const GroupDef& g, DmiRequestMode mode, const DmiAttributeValues* keys, RowIt& out,
                        unsigned loop = 0) {
    if (mode != DMI_UNIQUE && mode != DMI_FIRST && mode != DMI_NEXT) return DMIERR_ILL_FORMED_COMMAND;
    // A group without keys has at most the one row stored under `kScalarRow`. Keys passed for it
    // are ignored, and there is no next row to step to.
    if (!g.keyed()) {
        if (mode == DMI_NEXT) return DMIERR_ROW_NOT_FOUND;
        out = g.rows.find(GroupDef::kScalarRow);
        return out == g.rows.end() ? DMIERR_ROW_NOT_FOUND : DMIERR_NO_ERROR;
    }
    // Rows are ordered by their numeric id, so the first row is the one with the lowest id. A
    // unique request without keys is answered with that row too, which is why the writers test for
    // keys before they call this.
    if (mode == DMI_FIRST || (mode == DMI_UNIQUE && !has_keys(keys))) {
        out = g.rows.begin();
        return out == g.rows.end() ? DMIERR_ROW_NOT_FOUND : DMIERR_NO_ERROR;
    }
    // Only DMI_NEXT can get here without keys, and a step needs the row it starts from.
    if (!has_keys(keys)) return DMIERR_ILLEGAL_KEYS;
    std::string text;
    if (auto st = key_text_of(g, keys, false, text)) return st;
    auto k = g.by_key.find(text);
    if (k == g.by_key.end()) return DMIERR_ROW_NOT_FOUND;
    out = g.rows.find(k->second);
    if (out == g.rows.end()) return DMIERR_ROW_NOT_FOUND;
    if (mode != DMI_NEXT) return DMIERR_NO_ERROR;
    // `++RowIt(out)` moves a temporary copy, so `out` still names the current row. The distance
    // plus 1 is its place counted from 1: with `loop` 3 and five rows, the second row gives 2 and
    // goes on to the third, while the third gives 3 and wraps to the first.
    if (loop && (++RowIt(out) == g.rows.end() ||
                 static_cast<size_t>(std::distance(g.rows.begin(), out)) + 1 >= loop)) {
        out = g.rows.begin();
        return DMIERR_NO_ERROR;
    }
    // Without the loop switch the walk ends here, and `out` is then the end iterator, which must
    // not be dereferenced.
    if (++out == g.rows.end()) return DMIERR_ROW_NOT_FOUND;
    return DMIERR_NO_ERROR;
}

// Frees what a value outside any list points to.
void free_members(DmiDataUnion& d, DmiMemDsc memdsc) {
    switch (d.type) {
    case MIF_OCTETSTRING: DmiFreeOctetString(d.value.octetstring, memdsc); break;
    case MIF_DISPLAYSTRING: DmiFreeString(d.value.string, memdsc); break;
    case MIF_DATE: DmiFreeTimestamp(d.value.date, memdsc); break;
    default: break;
    }
    // Clearing the union drops the freed pointer, so freeing the same value again finds nothing to
    // release.
    d = DmiDataUnion{};
}

// Attribute values gathered for a reply; what is still held is freed unless handed over.
class Values {
public:
    // The descriptor given here is used for each allocation and each free in this object, so
    // values must be taken into a list meant for the same descriptor. Copying is disabled because
    // two copies would free the same strings.
    explicit Values(DmiMemDsc memdsc) : memdsc_(memdsc) {}
    ~Values() {
        for (auto& e : entries_) free_members(e.data, memdsc_);
    }
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;

    DmiErrorStatus add(DmiId id, const Value& v) {
        DmiAttributeData e{};
        e.id = id;
        // A conversion that fails may already have put something in `e`, so it is released here;
        // it was not yet added and the destructor would not see it.
        if (auto st = mif::to_data_union(v, e.data, memdsc_)) {
            free_members(e.data, memdsc_);
            return st;
        }
        entries_.push_back(e);
        return DMIERR_NO_ERROR;
    }
    // Takes a deep copy of a value that belongs to somebody else, such as an instrumentation reply
    // or another key list. `src` only borrows the data for the length of the copy.
    DmiErrorStatus add(DmiId id, const DmiDataUnion& data) {
        DmiAttributeData src{id, data};
        DmiAttributeData e{};
        if (auto st = DmiCopyAttributeData(&e, &src, memdsc_)) {
            free_members(e.data, memdsc_);
            return st;
        }
        e.id = id;
        entries_.push_back(e);
        return DMIERR_NO_ERROR;
    }
    size_t size() const { return entries_.size(); }
    const DmiAttributeData& at(size_t i) const { return entries_[i]; }
    // A list holding the values (the list owns them from then on).
    DmiAttributeValues* take(DmiErrorStatus& st) {
        DmiAttributeValues* list = DmiNewAttributeValues(static_cast<DmiUnsigned>(entries_.size()), memdsc_, &st);
        if (!list) return nullptr;
        // The entries are copied as plain structures, so list and vector briefly point to the same
        // strings; clearing the vector right after leaves the list as their one owner. When the
        // list cannot be allocated the entries stay here and the destructor frees them.
        std::copy(entries_.begin(), entries_.end(), list->list);
        entries_.clear();
        return list;
    }

private:
    DmiMemDsc memdsc_;
    std::vector<DmiAttributeData> entries_;
};

// Lists the key values a stored row has, in the order of `g.keys`; a key cell without a value is
// left out. Returns null with `st` set on failure, and the partly gathered values are then freed
// by `Values`.
DmiAttributeValues* key_list_of(const GroupDef& g, const Row& row, DmiMemDsc memdsc, DmiErrorStatus& st) {
    Values v(memdsc);
    for (size_t k : g.keys)
        if (row.cells[k] && (st = v.add(g.attrs[k].id, *row.cells[k]))) return nullptr;
    return v.take(st);
}

// ---- Reading a row ----------------------------------------------------------------------------------

struct Item {
    // `Key` is used for the key attributes of a table that instrumentation serves: their values
    // are taken from the row's keys, so they need no call of their own.
    enum Kind { Val, Omit, Fail, Ci, Key } kind = Omit;
    DmiId id = 0;
    Value value;                              // Val
    DmiErrorStatus status = 0;                // Fail
    std::shared_ptr<Instrumentation> ci;      // Ci
    size_t key = 0;                           // Key: its place among the row's keys
};

// Holds copies and shared pointers instead of pointers into the model. The lock is released
// between planning and running, and the model may change in that time; the shared pointers also
// keep the instrumentation object alive until the run is over.
struct RowPlan {
    DmiErrorStatus status = 0;  // the row cannot be read: nothing of it is in the reply
    DmiId comp = 0;
    DmiId group = 0;
    std::string class_name;
    // A row of the database: its key values (a keyed group).
    std::vector<std::pair<DmiId, Value>> db_keys;
    // A table served by instrumentation: how its row is found.
    std::shared_ptr<Instrumentation> table;
    DmiRequestMode mode = DMI_UNIQUE;
    // The caller's keys when instrumentation serves the table, or the found row's own keys when
    // the row is in the database. `run_plan` treats the two cases differently, depending on
    // `table`.
    Owned<DmiAttributeValues> given_keys;
    std::vector<DmiId> key_ids;
    std::vector<Item> items;
};

// Plans one row request (under the shared lock).
void plan_row(const Core& core, const DmiRowRequest& rr, RowPlan& plan) {
    plan.comp = rr.compId;
    plan.group = rr.groupId;
    const ComponentDef* c = nullptr;
    const GroupDef* g = nullptr;
    if ((plan.status = find_group(core, rr.compId, rr.groupId, c, g))) return;
    if (malformed(rr.keyList) || (rr.ids && rr.ids->size && !rr.ids->list)) {
        plan.status = DMIERR_ILL_FORMED_COMMAND;
        return;
    }
    if (rr.requestMode != DMI_UNIQUE && rr.requestMode != DMI_FIRST && rr.requestMode != DMI_NEXT) {
        plan.status = DMIERR_ILL_FORMED_COMMAND;
        return;
    }
    plan.class_name = g->class_name;
    plan.mode = rr.requestMode;
    // A non-null result means that the rows of the whole group come from this instrumentation. The
    // database rows are then not consulted, and finding the row is left to `run_plan`.
    plan.table = core.table_route(rr.compId, *g);
    const Row* row = nullptr;
    if (plan.table) {
        if (!g->keyed() && rr.requestMode == DMI_NEXT) {
            plan.status = DMIERR_ROW_NOT_FOUND;
            return;
        }
        // The same rules as `find_row` has for database rows, applied here because that function
        // is not called for a table served by instrumentation.
        if (g->keyed() && rr.requestMode == DMI_NEXT && !has_keys(rr.keyList)) {
            plan.status = DMIERR_ILLEGAL_KEYS;
            return;
        }
        for (size_t k : g->keys) plan.key_ids.push_back(g->attrs[k].id);
        if (g->keyed() && has_keys(rr.keyList)) {
            DmiErrorStatus st = 0;
            plan.given_keys.reset(DmiDupAttributeValues(rr.keyList, nullptr, &st));
            if (!plan.given_keys) {
                plan.status = st ? st : DMIERR_OUT_OF_MEMORY;
                return;
            }
        }
    } else {
        RowIt it;
        const unsigned loop = detail::loop_rows(core, rr.compId, rr.groupId);
        // The row is settled now, under the lock, so for a database group a DMI_NEXT request is
        // already resolved to a definite row when the plan runs.
        if ((plan.status = find_row(*g, rr.requestMode, rr.keyList, it, loop))) return;
        row = &it->second;
        for (size_t k : g->keys)
            if (row->cells[k]) plan.db_keys.emplace_back(g->attrs[k].id, *row->cells[k]);
        if (g->keyed()) {
            // Instrumentation serving single attributes of this row is asked with its keys.
            DmiErrorStatus st = 0;
            plan.given_keys.reset(key_list_of(*g, *row, nullptr, st));
        }
    }
    // Chooses how one attribute is answered; the order of the tests matters. Access comes first,
    // then a failure set for the attribute, then the table's instrumentation, then one registered
    // for the single attribute, and the stored value last. `row` is null for a table served by
    // instrumentation, so the tests that use it must stay after the `plan.table` branch.
    auto plan_item = [&](const AttrDef& a, size_t place) {
        Item it;
        it.id = a.id;
        // These attributes are dropped from the reply without an error and do not count towards
        // the reply cap. `DmiGetAttribute`, which asks for one attribute by id, reports an error
        // for them instead.
        if (a.access == MIF_WRITE_ONLY || a.access == MIF_UNSUPPORTED) {
            it.kind = Item::Omit;
        } else if (DmiErrorStatus f = detail::attribute_failure(core, rr.compId, rr.groupId, a.id)) {
            it.kind = Item::Fail;
            it.status = f;
        } else if (plan.table) {
            if (a.key_pos > 0) {
                it.kind = Item::Key;
            } else {
                it.kind = Item::Ci;
                it.ci = plan.table;
            }
        } else if (auto ci = core.route(rr.compId, rr.groupId, a.id)) {
            it.kind = Item::Ci;
            it.ci = std::move(ci);
        } else if (row->cells[place]) {
            it.kind = Item::Val;
            it.value = *row->cells[place];
        } else {
            it.kind = Item::Fail;
            // Tells apart an attribute whose value should come from instrumentation that is not
            // registered from one whose value is simply not known.
            it.status = a.source == mif::ValueSource::Instrumented ? DMIERR_DIRECT_INTERFACE_NOT_REGISTERED
                                                                   : DMIERR_UNKNOWN_VALUE;
        }
        plan.items.push_back(std::move(it));
    };
    // No ids, or an empty list, asks for the group's attributes in the order of its definition.
    if (!rr.ids || rr.ids->size == 0) {
        for (size_t i = 0; i < g->attrs.size(); ++i) plan_item(g->attrs[i], i);
        return;
    }
    for (DmiUnsigned i = 0; i < rr.ids->size; ++i) {
        auto at = g->index.find(rr.ids->list[i]);
        // An unknown id becomes a failing item and does not fail the whole row. Asking for ids 1,
        // 99, 2 where 99 does not exist gives a row holding the value of 1 and the status for a
        // missing attribute; 2 is not reached.
        if (at == g->index.end()) {
            Item it;
            it.kind = Item::Fail;
            it.id = rr.ids->list[i];
            it.status = DMIERR_ATTRIBUTE_NOT_FOUND;
            plan.items.push_back(std::move(it));
            continue;
        }
        plan_item(g->attrs[at->second], at->second);
    }
}

}  // namespace

// The default way to ask for several attributes: one `get` after another, stopping at the first
// failure. Instrumentation that can answer them together can do so by overriding this, but has to
// fill `st` and `replies` by the same places.
void Instrumentation::get_several(DmiId comp, DmiId group, const DmiId* attrs, size_t n, DmiString* language,
                                  const DmiAttributeValues* keys, DmiErrorStatus* st, DmiAttributeData** replies) {
    // Filled in before any call, so that the entries after the one that stopped the loop read as
    // failed and not as answered.
    for (size_t i = 0; i < n; ++i) {
        st[i] = DMIERR_GET_ERROR;
        replies[i] = nullptr;
    }
    for (size_t i = 0; i < n; ++i) {
        DmiErrorStatus s = 0;
        // Each call gets its own copy of the keys, freed when the call returns, so nothing done to
        // one list can reach the next call.
        Owned<DmiAttributeValues> k(keys ? DmiDupAttributeValues(keys, nullptr, &s) : nullptr);
        if (keys && !k) {
            st[i] = s ? s : DMIERR_OUT_OF_MEMORY;
            return;
        }
        if ((st[i] = get(comp, group, attrs[i], language, k.get(), &replies[i]))) return;
    }
}

// Finds a row by asking for its keys, then reads other attributes of that row. The first
// `key_count` ids are the keys and the rest are ordinary attributes. `next` steps on from the row
// that `keys` names; otherwise the first row is read, for which no keys are passed.
void Instrumentation::get_row(DmiId comp, DmiId group, bool next, const DmiId* attrs, size_t key_count, size_t n,
                              DmiString* language, const DmiAttributeValues* keys, DmiErrorStatus* st,
                              DmiAttributeData** replies) {
    for (size_t i = 0; i < n; ++i) {
        st[i] = DMIERR_GET_ERROR;
        replies[i] = nullptr;
    }
    std::vector<DmiAttributeData> found(key_count);  // the keys' answers, as the row's keys
    for (size_t i = 0; i < key_count && i < n; ++i) {
        DmiErrorStatus s = 0;
        // Every key is asked with the keys of the row being left, not with those found so far, so
        // that the answers all describe the same following row.
        Owned<DmiAttributeValues> k(next && keys ? DmiDupAttributeValues(keys, nullptr, &s) : nullptr);
        if (next && keys && !k) {
            st[i] = s ? s : DMIERR_OUT_OF_MEMORY;
            return;
        }
        st[i] = next ? get_next(comp, group, attrs[i], language, k.get(), &replies[i])
                     : get(comp, group, attrs[i], language, nullptr, &replies[i]);
        if (st[i] == DMIERR_NO_ERROR && !replies[i]) st[i] = DMIERR_GET_ERROR;
        if (st[i]) return;
        // A plain copy that shares its strings with the reply. The replies must therefore not be
        // freed before `get_several` below has returned, and `found` itself must not be freed as a
        // list.
        found[i] = {attrs[i], replies[i]->data};
    }
    if (n <= key_count) return;
    DmiAttributeValues row_keys{static_cast<DmiUnsigned>(key_count), found.data()};
    // The found keys now name the row, and the rest is asked of exactly that row. With 2 keys and
    // 5 ids, ids 2 to 4 are asked and their answers land in the same places of `st` and `replies`.
    // A group without keys passes `keys` on unchanged.
    get_several(comp, group, attrs + key_count, n - key_count, language, key_count ? &row_keys : keys, st + key_count,
                replies + key_count);
}

namespace {

// Carries out a plan into `row` (whose parts the caller frees); the status of the row: 0, 1 when
// the reply cap stopped it (`used` counts the values of the whole reply), or the status at which
// it stopped. `row_found` says whether the row is part of the reply.
DmiErrorStatus run_plan(RowPlan& plan, const std::string& language, DmiMemDsc memdsc, unsigned cap, size_t& used,
                        DmiRowData& row, bool& row_found) {
    row_found = false;
    if (plan.status) return plan.status;
    DmiErrorStatus st = 0;
    Owned<DmiString> lang(new_string(language, nullptr, st));
    if (!lang) return st;
    // The attributes of one instrumentation are asked together: from a Ci item on, every Ci item
    // of the same instrumentation up to the next item of another one, the next failing item or the
    // reply cap. Answers not used (after a failure) are freed with the plan's run.
    struct Asked {
        // Set once the item was part of a call, whatever came back, so that a failed answer is not
        // asked for a second time.
        bool have = false;
        DmiErrorStatus st = DMIERR_NO_ERROR;
        DmiAttributeData* reply = nullptr;
    };
    std::vector<Asked> asked(plan.items.size());
    // Declared after `asked` and so destroyed before it. It runs on each way out of the function,
    // which is why the early returns below need not free the replies stored there.
    struct FreeAsked {
        std::vector<Asked>& a;
        ~FreeAsked() {
            for (Asked& x : a) free_ci_reply(x.reply);
        }
    } free_asked{asked};
    // The run of items from `first` that one call asks of `ci`: their ids and places.
    auto run_from = [&](size_t first, const std::shared_ptr<Instrumentation>& ci, std::vector<DmiId>& ids,
                        std::vector<size_t>& at) {
        // How many more values the reply can take; a cap of 0 means no limit. With a cap of 10 and
        // 8 values used there is room for 2.
        size_t room = cap ? (used < cap ? cap - used : 0) : plan.items.size();
        for (size_t j = first; j < plan.items.size(); ++j) {
            const Item& it = plan.items[j];
            if (it.kind == Item::Omit) continue;
            // The reply ends at a failing item or at the cap, so asking beyond either would be
            // wasted calls into instrumentation.
            if (it.kind == Item::Fail || room == 0 || (it.kind == Item::Ci && it.ci != ci)) break;
            // Stored values and keys use up room although they are not asked for, since they will
            // take a place in the reply. With room for 2 and the items Ci, Val, Ci, only the first
            // Ci is asked.
            --room;
            if (it.kind == Item::Ci) {
                ids.push_back(it.id);
                at.push_back(j);
            }
        }
    };

    // The keys of the row.
    Values keys(memdsc);
    if (plan.table && !plan.key_ids.empty()) {
        // The caller named the row, so its keys are taken as given and no call is made to find it.
        if (plan.given_keys && plan.mode == DMI_UNIQUE) {
            for (DmiUnsigned i = 0; i < plan.given_keys->size; ++i)
                if ((st = keys.add(plan.given_keys->list[i].id, plan.given_keys->list[i].data))) return st;
        } else {
            // A walk: the keys of the row and the first run of its attributes in one call, which
            // asks the attributes only once every key answered.
            const bool next = plan.mode == DMI_NEXT;
            const size_t nk = plan.key_ids.size();
            std::vector<DmiId> ids = plan.key_ids;
            std::vector<size_t> at;
            // Adds the first run of attributes behind the keys in `ids`, while `at` records places
            // for the attributes only. An answer for `at[j]` is therefore found at `nk + j`.
            run_from(0, plan.table, ids, at);
            std::vector<DmiErrorStatus> sts(ids.size(), DMIERR_GET_ERROR);
            std::vector<DmiAttributeData*> replies(ids.size(), nullptr);
            plan.table->get_row(plan.comp, plan.group, next, ids.data(), nk, ids.size(), lang.get(),
                                next ? plan.given_keys.get() : nullptr, sts.data(), replies.data());
            // Hands these replies to `asked` before the keys are checked, so that they are freed
            // even when a key failed and the function returns early.
            for (size_t j = 0; j < at.size(); ++j) asked[at[j]] = {true, sts[nk + j], replies[nk + j]};
            st = DMIERR_NO_ERROR;
            for (size_t k = 0; k < nk; ++k) {
                // The loop goes on after a failed key only to free the remaining key replies; the
                // first failure is the one returned.
                if (!st) {
                    st = sts[k];
                    if (st == DMIERR_NO_ERROR && !replies[k]) st = DMIERR_GET_ERROR;
                    if (st == DMIERR_NO_ERROR) st = keys.add(plan.key_ids[k], replies[k]->data);
                }
                free_ci_reply(replies[k]);
            }
            if (st) return st;
        }
    } else {
        for (const auto& [id, v] : plan.db_keys)
            if ((st = keys.add(id, v))) return st;
    }
    // Instrumentation is asked for the row's attributes with its keys (in the provider's copy).
    Owned<DmiAttributeValues> row_keys;
    if (plan.table && !plan.key_ids.empty()) {
        // A second copy is needed because `keys` uses the caller's descriptor and is about to be
        // handed to the reply. It must be made before `keys.take` below, which leaves `keys`
        // empty.
        Values copy(nullptr);
        for (size_t i = 0; i < keys.size(); ++i)
            if ((st = copy.add(keys.at(i).id, keys.at(i).data))) return st;
        row_keys.reset(copy.take(st));
        if (!row_keys) return st;
    } else if (plan.given_keys) {
        row_keys = std::move(plan.given_keys);
    }
    row.compId = plan.comp;
    row.groupId = plan.group;
    // A failure from here up to `row_found` returns with the row half filled; the caller frees its
    // parts because the row is not marked as found.
    if (!(row.className = new_string(plan.class_name, memdsc, st))) return st;
    if (!plan.key_ids.empty() || !plan.db_keys.empty())
        if (!(row.keyList = keys.take(st))) return st;
    // From here on a failure no longer removes the row from the reply: it ends the row's values,
    // and those gathered before it are kept.
    row_found = true;

    auto ask_from = [&](size_t first) {
        const std::shared_ptr<Instrumentation>& ci = plan.items[first].ci;
        std::vector<DmiId> ids;
        std::vector<size_t> at;
        // The item at `first` is part of the run, because the loop below checks the cap before it
        // asks, so there is room for at least one. Without that check the item would stay unasked.
        run_from(first, ci, ids, at);
        std::vector<DmiErrorStatus> sts(ids.size());
        std::vector<DmiAttributeData*> replies(ids.size(), nullptr);
        ci->get_several(plan.comp, plan.group, ids.data(), ids.size(), lang.get(), row_keys.get(), sts.data(),
                        replies.data());
        for (size_t k = 0; k < ids.size(); ++k) asked[at[k]] = {true, sts[k], replies[k]};
    };

    Values values(memdsc);
    DmiErrorStatus status = DMIERR_NO_ERROR;
    for (size_t n = 0; n < plan.items.size(); ++n) {
        const Item& it = plan.items[n];
        if (it.kind == Item::Omit) continue;
        // Tested before the item's kind, so a full reply reports more data even if the next item
        // would fail. With a cap of 2 and three readable items, two values are added and the third
        // stops the loop. Omitted items are skipped earlier, so a tail of them does not count as
        // more data.
        if (cap && used >= cap) {
            status = DMIERR_NO_ERROR_MORE_DATA;
            break;
        }
        if (it.kind == Item::Fail) {
            status = it.status;
            break;
        }
        if (it.kind == Item::Val) st = values.add(it.id, it.value);
        else if (it.kind == Item::Key) {
            // The key attribute's value among the row's keys (given in any order for DMI_UNIQUE).
            const DmiAttributeData* k = nullptr;
            // `row.keyList` is the list already handed to the reply, so the value is copied from
            // it and the list keeps its own.
            for (DmiUnsigned j = 0; row.keyList && j < row.keyList->size && !k; ++j)
                if (row.keyList->list[j].id == it.id) k = &row.keyList->list[j];
            st = k ? values.add(it.id, k->data) : DMIERR_KEY_ERROR;
        } else {
            if (!asked[n].have) ask_from(n);
            Asked& a = asked[n];
            st = a.st;
            // Instrumentation that reports success but gives no reply is treated as a failed read,
            // which also keeps the next line from using a null pointer.
            if (st == DMIERR_NO_ERROR && !a.reply) st = DMIERR_GET_ERROR;
            if (st == DMIERR_NO_ERROR) st = values.add(it.id, a.reply->data);
        }
        if (st) {
            status = st;
            break;
        }
        ++used;
    }
    // Done after a failure as well, so the values read before it reach the caller along with the
    // status. `st` is overwritten if the list cannot be made, which is why the row's own status is
    // kept apart in `status`.
    if (!(row.values = values.take(st))) return st;
    return status;
}

// ---- Writing ----------------------------------------------------------------------------------------

struct SetOp {
    DmiId comp = 0;
    DmiId group = 0;
    // Both pointers are borrowed from the caller's request and must stay valid until `run_sets`
    // has returned, since the operations may be planned twice.
    const DmiAttributeValues* keys = nullptr;
    const DmiAttributeData* value = nullptr;
};

// `op` is the place in the list of operations that was planned, `row` an id in the group's rows
// and `attr` a place among its attributes and cells. The group pointer is good only under the lock
// that was held when the change was planned.
struct DbChange {
    size_t op = 0;
    DmiId comp = 0;
    GroupDef* group = nullptr;
    int64_t row = 0;
    size_t attr = 0;
    Value value;
};

// Owns copies of its keys and value because it is used after the lock is released.
struct CiChange {
    std::shared_ptr<Instrumentation> ci;
    DmiId comp = 0, group = 0, attr = 0;
    Owned<DmiAttributeValues> keys;
    Owned<DmiAttributeData> value;
};

enum class Writer {
    Management,       // a DmiSetAttribute/DmiSetMultiple: access checked, routing followed
    ManagementLocal,  // the same, the database part again after instrumentation was called
    Switch,           // the test switch: no access check, the database written whatever the routing
};

// Checks every operation and works out what it changes (under the exclusive lock).
DmiErrorStatus plan_sets(Core& core, const std::vector<SetOp>& ops, Writer writer, std::vector<DbChange>& db,
                         std::vector<CiChange>& ci) {
    // `run_sets` plans a second time into the same vectors, so what is left from the first plan
    // has to go.
    db.clear();
    ci.clear();
    for (size_t n = 0; n < ops.size(); ++n) {
        const SetOp& op = ops[n];
        const ComponentDef* c = nullptr;
        const GroupDef* g = nullptr;
        if (auto st = find_group(core, op.comp, op.group, c, g)) return st;
        if (!op.value || malformed(op.keys)) return DMIERR_ILL_FORMED_COMMAND;
        const AttrDef* a = g->attr(op.value->id);
        if (!a) return DMIERR_ATTRIBUTE_NOT_FOUND;
        if (writer != Writer::Switch) {
            if (a->access == MIF_UNSUPPORTED) return DMIERR_ATTRIBUTE_NOT_SUPPORTED;
            if (a->access != MIF_READ_WRITE && a->access != MIF_WRITE_ONLY) return DMIERR_ILLEGAL_TO_SET;
        }
        Value v;
        // The value is checked against the attribute's type even if it goes to instrumentation,
        // which is then handed the original value and not the converted `v`.
        if (auto st = detail::value_from(op.value->data, *a, v)) return st;
        // Routes are looked up only for the first management plan. The other writers get null
        // here, so their operations always go on to the database part.
        auto table = writer == Writer::Management ? core.table_route(op.comp, *g) : nullptr;
        auto single = writer == Writer::Management ? core.route(op.comp, op.group, a->id) : nullptr;
        if (table || single) {
            CiChange ch;
            ch.ci = table ? table : single;
            ch.comp = op.comp;
            ch.group = op.group;
            ch.attr = a->id;
            DmiErrorStatus st = 0;
            // The database knows the rows here and can check that the one named exists. For a
            // table served by instrumentation only the instrumentation can tell, so the keys go to
            // it unchecked.
            if (g->keyed() && !table) {
                // A row of the database, one of whose attributes instrumentation serves.
                RowIt it;
                if (!has_keys(op.keys)) return DMIERR_ILLEGAL_KEYS;
                if ((st = find_row(*g, DMI_UNIQUE, op.keys, it))) return st;
            }
            if (g->keyed() && op.keys && !(ch.keys = Owned<DmiAttributeValues>(DmiDupAttributeValues(op.keys, nullptr, &st))))
                return st ? st : DMIERR_OUT_OF_MEMORY;
            if (!(ch.value = Owned<DmiAttributeData>(DmiDupAttributeData(op.value, nullptr, &st))))
                return st ? st : DMIERR_OUT_OF_MEMORY;
            ci.push_back(std::move(ch));
            continue;
        }
        if (writer != Writer::Switch && a->source == mif::ValueSource::Instrumented)
            return DMIERR_DIRECT_INTERFACE_NOT_REGISTERED;
        // Instrumentation that served it went away (a killed daemon): the set cannot reach it, and
        // the database's rows (none, for a table the instrumentation serves) say nothing of it.
        if (writer == Writer::Management && core.routed_to_lost(op.comp, op.group, a->id))
            return DMIERR_UNKNOWN_CI_REGISTRY;
        RowIt it;
        // `find_row` answers the first row for a unique request without keys. A write must not
        // fall on a row the caller did not name, so missing keys are refused first.
        if (g->keyed() && !has_keys(op.keys)) return DMIERR_ILLEGAL_KEYS;
        if (auto st = find_row(*g, DMI_UNIQUE, op.keys, it)) return st;
        DbChange ch;
        ch.op = n;
        ch.comp = op.comp;
        // The lookups return const pointers, but the groups belong to `core`, which is not const
        // here, and the exclusive lock is held for the later write.
        ch.group = const_cast<GroupDef*>(g);
        ch.row = it->first;
        ch.attr = g->index.at(a->id);
        ch.value = std::move(v);
        db.push_back(std::move(ch));
    }
    // A change of key values must leave the keys of every row of the group unique.
    std::map<std::pair<GroupDef*, int64_t>, Row> scratch;
    for (const DbChange& ch : db) {
        if (ch.group->attrs[ch.attr].key_pos == 0) continue;
        // The row is copied only the first time it comes up, so changes to several of its keys
        // gather in one copy and are judged together.
        auto [it, added] = scratch.try_emplace({ch.group, ch.row}, ch.group->rows.at(ch.row));
        it->second.cells[ch.attr] = ch.value;
    }
    std::map<GroupDef*, std::set<std::string>> new_keys;
    for (const auto& [where, row] : scratch) {
        GroupDef* g = where.first;
        const std::string k = detail::key_text(*g, row);
        // Two changed rows ending up with the same key are caught here, before the index is
        // consulted.
        if (!new_keys[g].insert(k).second) return DMIERR_ILLEGAL_KEYS;
        auto other = g->by_key.find(k);
        // A clash with an existing key is accepted if that row is changing its keys too. Swapping
        // keys A and B between rows 1 and 2 in one request passes, because both are in `scratch`
        // and their new keys differ; giving only row 1 the key B is refused, because row 2 keeps
        // it.
        if (other != g->by_key.end() && other->second != where.second && !scratch.count({g, other->second}))
            return DMIERR_ILLEGAL_KEYS;
    }
    return DMIERR_NO_ERROR;
}

// Writes the changes in one transaction and applies them to the model (under the exclusive lock).
DmiErrorStatus apply_sets(Core& core, const std::vector<DbChange>& db) {
    if (db.empty()) return DMIERR_NO_ERROR;
    DmiErrorStatus st = core.store.begin();
    // Stops at the first failing write. Changes are written in the order of the request, so if a
    // cell is set twice the later value stays, as it does in the model below.
    for (size_t i = 0; !st && i < db.size(); ++i)
        st = core.store.put_cell(db[i].comp, db[i].group->id, db[i].row, db[i].group->attrs[db[i].attr].id,
                                 db[i].value);
    if (!st) st = core.store.commit();
    // The model has not been touched yet, so after a rollback database and memory still agree. The
    // model is changed only once the commit has succeeded.
    if (st) {
        core.store.rollback();
        return st;
    }
    std::set<GroupDef*> rekey;
    for (const DbChange& ch : db) {
        ch.group->rows.at(ch.row).cells[ch.attr] = ch.value;
        if (ch.group->attrs[ch.attr].key_pos > 0) rekey.insert(ch.group);
    }
    for (GroupDef* g : rekey) {
        // The index is rebuilt whole and not patched entry by entry: when rows swap keys, removing
        // one row's old key could remove the entry just written for the other.
        g->by_key.clear();
        for (const auto& [id, row] : g->rows) g->by_key[detail::key_text(*g, row)] = id;
    }
    return DMIERR_NO_ERROR;
}

DmiErrorStatus run_sets(Core& core, DmiSetMode mode, const std::vector<SetOp>& ops, const std::string& language) {
    if (mode != DMI_SET && mode != DMI_RESERVE && mode != DMI_RELEASE) return DMIERR_ILL_FORMED_COMMAND;
    std::vector<DbChange> db;
    std::vector<CiChange> ci;
    // The exclusive lock is held from the plan to the write when no instrumentation is involved,
    // so nothing can change between the checks and the transaction.
    std::unique_lock lock(core.mu);
    if (auto st = plan_sets(core, ops, Writer::Management, db, ci)) return st;
    // For values in the database, reserve and release do no more than run the checks of the plan;
    // nothing is held back for a later set.
    if (ci.empty()) return mode == DMI_SET ? apply_sets(core, db) : DMIERR_NO_ERROR;
    lock.unlock();
    // Values that instrumentation serves go to it directly (a set is never preceded by a reserve);
    // what it has accepted is not undone when a later value fails.
    DmiErrorStatus st = 0;
    Owned<DmiString> lang(new_string(language, nullptr, st));
    if (!lang) return st;
    // Instrumentation is called before the database is written, so a refusal leaves the database
    // as it was.
    for (CiChange& ch : ci) {
        switch (mode) {
        case DMI_SET: st = ch.ci->set(ch.comp, ch.group, ch.attr, lang.get(), ch.keys.get(), ch.value.get()); break;
        case DMI_RESERVE: st = ch.ci->reserve(ch.comp, ch.group, ch.attr, ch.keys.get(), ch.value.get()); break;
        default: st = ch.ci->release(ch.comp, ch.group, ch.attr, ch.keys.get(), ch.value.get()); break;
        }
        if (st) return st;
    }
    if (db.empty() || mode != DMI_SET) return DMIERR_NO_ERROR;
    std::vector<SetOp> local;
    // The changes cannot be kept over the time without the lock, since groups and rows may have
    // changed. If operations 0, 1 and 2 were planned and 0 went to instrumentation, 1 and 2 are
    // collected here and planned anew. This must happen before `plan_sets` clears `db`.
    for (const DbChange& ch : db) local.push_back(ops[ch.op]);
    lock.lock();
    if ((st = plan_sets(core, local, Writer::ManagementLocal, db, ci))) return st;
    return apply_sets(core, db);
}

}  // namespace

// ---- The calls ----------------------------------------------------------------------------------------

DmiErrorStatus Session::DmiGetAttribute(DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId,
                                        const DmiAttributeValues* keyList, DmiDataUnion** value) {
    // Cleared before any check, so the caller finds null after a failure and not an old pointer.
    if (value) *value = nullptr;
    auto& core = provider_.core();
    std::string language;
    // Comes before the arguments are examined, so its status wins over one for a bad argument. It
    // also supplies the language later passed to instrumentation.
    if (auto st = begin_call(core, id_, Call::GetAttribute, handle, true, &language)) return st;
    if (!value) return DMIERR_NO_RESPONSE_BUFFER;
    if (malformed(keyList)) return DMIERR_ILL_FORMED_COMMAND;
    std::shared_ptr<Instrumentation> ci;
    Owned<DmiAttributeValues> ci_keys;
    DmiErrorStatus st = 0;
    {
        // Held only while the answer is found or the route is chosen. `ci` shares ownership, so
        // the instrumentation object outlives the lock and can be called after it is released.
        std::shared_lock lock(core.mu);
        const ComponentDef* c = nullptr;
        const GroupDef* g = nullptr;
        if ((st = find_group(core, compId, groupId, c, g))) return st;
        const AttrDef* a = g->attr(attribId);
        if (!a) return DMIERR_ATTRIBUTE_NOT_FOUND;
        if (a->access == MIF_WRITE_ONLY) return DMIERR_ILLEGAL_TO_GET;
        if (a->access == MIF_UNSUPPORTED) return DMIERR_ATTRIBUTE_NOT_SUPPORTED;
        if ((st = detail::attribute_failure(core, compId, groupId, attribId))) return st;
        if ((ci = core.table_route(compId, *g))) {
            // The instrumentation gets the caller's keys (none: the first row).
            if (g->keyed() && has_keys(keyList) &&
                !(ci_keys = Owned<DmiAttributeValues>(DmiDupAttributeValues(keyList, nullptr, &st))))
                return st ? st : DMIERR_OUT_OF_MEMORY;
        } else {
            RowIt it;
            // Run even if instrumentation serves the attribute, because the row itself is in the
            // database and must exist.
            if ((st = find_row(*g, DMI_UNIQUE, keyList, it))) return st;
            if ((ci = core.route(compId, groupId, attribId))) {
                // Passes the keys of the row that was found, not the caller's list. A caller that
                // gave no keys got the first row, and the instrumentation is told which one that
                // is.
                if (g->keyed() && !(ci_keys = Owned<DmiAttributeValues>(key_list_of(*g, it->second, nullptr, st))))
                    return st;
            } else {
                const auto& cell = it->second.cells[g->index.at(attribId)];
                if (!cell)
                    return a->source == mif::ValueSource::Instrumented ? DMIERR_DIRECT_INTERFACE_NOT_REGISTERED
                                                                       : DMIERR_UNKNOWN_VALUE;
                // Owned until the conversion has succeeded, then released to the caller, who gets
                // memory from the session's descriptor.
                Owned<DmiDataUnion> v(DmiNewDataUnion(memdsc_, &st), memdsc_);
                if (!v) return st ? st : DMIERR_OUT_OF_MEMORY;
                if ((st = mif::to_data_union(*cell, *v, memdsc_))) return st;
                *value = v.release();
                return DMIERR_NO_ERROR;
            }
        }
    }
    Owned<DmiString> lang(new_string(language, nullptr, st));
    if (!lang) return st;
    DmiAttributeData* reply = nullptr;
    st = ci->get(compId, groupId, attribId, lang.get(), ci_keys.get(), &reply);
    if (st == DMIERR_NO_ERROR && !reply) st = DMIERR_GET_ERROR;
    if (st == DMIERR_NO_ERROR) {
        *value = DmiDupDataUnion(&reply->data, memdsc_, &st);
        // Covers a copy that came back null without a status, so that success is not reported with
        // no value.
        if (!*value && !st) st = DMIERR_OUT_OF_MEMORY;
    }
    // Reached with or without an error, since instrumentation may leave a reply behind in both
    // cases; the caller already has its own copy.
    free_ci_reply(reply);
    return st;
}

DmiErrorStatus Session::DmiGetMultiple(DmiHandle handle, const DmiMultiRowRequest* request, DmiMultiRowData** reply) {
    if (reply) *reply = nullptr;
    auto& core = provider_.core();
    std::string language;
    if (auto st = begin_call(core, id_, Call::GetMultiple, handle, true, &language)) return st;
    if (!reply) return DMIERR_NO_RESPONSE_BUFFER;
    if (!request || (request->size && !request->list)) return DMIERR_ILL_FORMED_COMMAND;
    // Read once for the whole call. `used` runs on across the rows, so the cap limits the values
    // of the entire reply and not those of each row.
    const unsigned cap = detail::reply_cap(core);
    size_t used = 0;
    std::vector<DmiRowData> rows;
    auto free_rows = [&] {
        for (DmiRowData& r : rows) {
            DmiFreeString(r.className, memdsc_);
            DmiFreeAttributeValues(r.keyList, memdsc_);
            DmiFreeAttributeValues(r.values, memdsc_);
        }
        rows.clear();
    };
    DmiErrorStatus status = DMIERR_NO_ERROR;
    // Ends at the first row that is not read completely; later rows are not attempted.
    for (DmiUnsigned i = 0; i < request->size && status == DMIERR_NO_ERROR; ++i) {
        RowPlan plan;
        {
            std::shared_lock lock(core.mu);
            // The lock is taken anew for each row and released before the row is read, so rows of
            // one reply may reflect changes made between them.
            plan_row(core, request->list[i], plan);
        }
        DmiRowData row{};
        bool found = false;
        status = run_plan(plan, language, memdsc_, cap, used, row, found);
        // The structure is copied with its pointers, so `rows` owns the parts from now on; a row
        // that was not found is freed at once.
        if (found) rows.push_back(row);
        else {
            DmiFreeString(row.className, memdsc_);
            DmiFreeAttributeValues(row.keyList, memdsc_);
            DmiFreeAttributeValues(row.values, memdsc_);
        }
        // Handles a cap that is reached exactly at the end of a row. With a cap of 4 and two rows
        // of 4 values, the first row reports success with 4 used, and without this test the second
        // would be added with no values.
        if (status == DMIERR_NO_ERROR && cap && used >= cap && i + 1 < request->size) status = DMIERR_NO_ERROR_MORE_DATA;
    }
    // A call that failed before any row was found hands nothing back.
    if (rows.empty() && status != DMIERR_NO_ERROR && status != DMIERR_NO_ERROR_MORE_DATA) return status;
    DmiErrorStatus st = 0;
    // Also reached when a later row or value failed, so a caller can get an error status together
    // with a reply that holds what was read before it.
    DmiMultiRowData* out = DmiNewMultiRowData(static_cast<DmiUnsigned>(rows.size()), memdsc_, &st);
    if (!out) {
        free_rows();
        return st ? st : DMIERR_OUT_OF_MEMORY;
    }
    std::copy(rows.begin(), rows.end(), out->list);
    // The reply owns the parts now; they must not be freed through `rows` any more.
    rows.clear();
    *reply = out;
    return status;
}

DmiErrorStatus Session::DmiSetAttribute(DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId,
                                        DmiSetMode setMode, const DmiAttributeValues* keyList,
                                        const DmiDataUnion* value) {
    auto& core = provider_.core();
    std::string language;
    if (auto st = begin_call(core, id_, Call::SetAttribute, handle, true, &language)) return st;
    if (!value) return DMIERR_ILL_FORMED_COMMAND;
    // Borrows the caller's value without copying what it points to, and has to live until
    // `run_sets` returns because the operation points to it.
    DmiAttributeData data{attribId, *value};
    return run_sets(core, setMode, {SetOp{compId, groupId, keyList, &data}}, language);
}

DmiErrorStatus Session::DmiSetMultiple(DmiHandle handle, DmiSetMode setMode, const DmiMultiRowData* rowData) {
    auto& core = provider_.core();
    std::string language;
    if (auto st = begin_call(core, id_, Call::SetMultiple, handle, true, &language)) return st;
    if (!rowData || (rowData->size && !rowData->list)) return DMIERR_ILL_FORMED_COMMAND;
    std::vector<SetOp> ops;
    // Turns the rows into one flat list of operations, each with its row's keys. They are planned
    // together, so a bad value in the last row stops the request before anything is written or
    // sent to instrumentation.
    for (DmiUnsigned r = 0; r < rowData->size; ++r) {
        const DmiRowData& row = rowData->list[r];
        if (!row.values || malformed(row.values)) return DMIERR_ILL_FORMED_COMMAND;
        for (DmiUnsigned v = 0; v < row.values->size; ++v)
            ops.push_back(SetOp{row.compId, row.groupId, row.keyList, &row.values->list[v]});
    }
    return run_sets(core, setMode, ops, language);
}

DmiErrorStatus Session::DmiAddRow(DmiHandle handle, const DmiRowData* rowData) {
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::AddRow, handle, true, nullptr)) return st;
    if (!rowData || malformed(rowData->keyList) || malformed(rowData->values)) return DMIERR_ILL_FORMED_COMMAND;
    std::unique_lock lock(core.mu);
    const ComponentDef* c = nullptr;
    const GroupDef* cg = nullptr;
    if (auto st = find_group(core, rowData->compId, rowData->groupId, c, cg)) return st;
    if (!cg->keyed()) return DMIERR_UNABLE_TO_ADD_ROW;
    if (auto ci = core.table_route(rowData->compId, *cg)) {
        // Released before the call into instrumentation. `cg` must not be used after this; the
        // copy is made from the caller's data, which the lock does not cover.
        lock.unlock();
        DmiErrorStatus st = 0;
        Owned<DmiRowData> copy(DmiDupRowData(rowData, nullptr, &st));
        if (!copy) return st ? st : DMIERR_OUT_OF_MEMORY;
        return ci->add_row(copy.get());
    }
    GroupDef& g = *const_cast<GroupDef*>(cg);
    Row row;
    row.cells.resize(g.attrs.size());
    // Starts from the defaults, so an attribute that is not given keeps its default or stays
    // without a value.
    for (size_t i = 0; i < g.attrs.size(); ++i) row.cells[i] = g.attrs[i].default_value;
    std::vector<bool> given(g.attrs.size(), false);
    if (rowData->values) {
        for (DmiUnsigned i = 0; i < rowData->values->size; ++i) {
            const DmiAttributeData& e = rowData->values->list[i];
            auto at = g.index.find(e.id);
            if (at == g.index.end()) return DMIERR_ATTRIBUTE_NOT_FOUND;
            Value v;
            // For an ordinary value the conversion's own status is returned, while a bad entry in
            // the key list below is reported as illegal keys.
            if (auto st = detail::value_from(e.data, g.attrs[at->second], v)) return st;
            row.cells[at->second] = std::move(v);
            given[at->second] = true;
        }
    }
    if (rowData->keyList) {
        for (DmiUnsigned i = 0; i < rowData->keyList->size; ++i) {
            const DmiAttributeData& e = rowData->keyList->list[i];
            const AttrDef* a = g.attr(e.id);
            if (!a || a->key_pos == 0) return DMIERR_ILLEGAL_KEYS;
            Value v;
            if (detail::value_from(e.data, *a, v)) return DMIERR_ILLEGAL_KEYS;
            const size_t place = g.index.at(e.id);
            // A key may be given among the values and in the key list as well, but both must
            // agree. `given` is tested first because only then is the cell sure to hold a value to
            // compare.
            if (given[place] && detail::value_key(*row.cells[place]) != detail::value_key(v)) return DMIERR_ILLEGAL_KEYS;
            row.cells[place] = std::move(v);
            given[place] = true;
        }
    }
    // A default does not count as a key: each key attribute must have been given by the caller in
    // one of the two lists.
    for (size_t k : g.keys)
        if (!given[k]) return DMIERR_UNABLE_TO_ADD_ROW;
    const std::string key = detail::key_text(g, row);
    if (g.by_key.count(key)) return DMIERR_ILLEGAL_KEYS;
    // Ids are taken from a counter that deleting a row does not lower. With the counter at 5 the
    // row is stored as 5 and the counter becomes 6 in the same transaction, so the new row sorts
    // after the existing ones and a walk meets it last.
    const int64_t id = g.next_row;
    DmiErrorStatus st = core.store.begin();
    if (!st) st = core.store.insert_row(rowData->compId, g, id, row);
    if (!st) st = core.store.put_next_row(rowData->compId, g.id, id + 1);
    if (!st) st = core.store.commit();
    if (st) {
        core.store.rollback();
        return st;
    }
    // Changed only after the commit, so a failed add leaves the counter, the rows and the index as
    // they were.
    g.next_row = id + 1;
    g.rows.emplace(id, std::move(row));
    g.by_key[key] = id;
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiDeleteRow(DmiHandle handle, const DmiRowData* rowData) {
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::DeleteRow, handle, true, nullptr)) return st;
    if (!rowData || malformed(rowData->keyList) || malformed(rowData->values)) return DMIERR_ILL_FORMED_COMMAND;
    std::unique_lock lock(core.mu);
    const ComponentDef* c = nullptr;
    const GroupDef* cg = nullptr;
    if (auto st = find_group(core, rowData->compId, rowData->groupId, c, cg)) return st;
    if (!cg->keyed()) return DMIERR_UNABLE_TO_DELETE_ROW;
    if (auto ci = core.table_route(rowData->compId, *cg)) {
        lock.unlock();
        DmiErrorStatus st = 0;
        Owned<DmiRowData> copy(DmiDupRowData(rowData, nullptr, &st));
        if (!copy) return st ? st : DMIERR_OUT_OF_MEMORY;
        return ci->delete_row(copy.get());
    }
    GroupDef& g = *const_cast<GroupDef*>(cg);
    std::string key;
    // The keys, from the key list or else from the row's values.
    DmiErrorStatus st = has_keys(rowData->keyList) ? key_text_of(g, rowData->keyList, false, key)
                                                   : key_text_of(g, rowData->values, true, key);
    if (st) return st;
    auto k = g.by_key.find(key);
    if (k == g.by_key.end()) return DMIERR_ROW_NOT_FOUND;
    // Taken from the index entry, whose iterator stays valid while the row is erased from the
    // other map further down.
    const int64_t id = k->second;
    st = core.store.begin();
    // The group's counter for new rows is left alone, so the id is not given to a row added later.
    if (!st) st = core.store.delete_row(rowData->compId, g.id, id);
    if (!st) st = core.store.commit();
    if (st) {
        core.store.rollback();
        return st;
    }
    g.rows.erase(id);
    g.by_key.erase(k);
    return DMIERR_NO_ERROR;
}

// ---- Test switches that change values and definitions ----------------------------------------------------

namespace detail {

DmiErrorStatus switch_set_value(Core& core, DmiId comp, DmiId group, DmiId attr, const DmiAttributeValues* keys,
                                const DmiDataUnion* value) {
    if (!value) return DMIERR_ILL_FORMED_COMMAND;
    DmiAttributeData data{attr, *value};
    std::vector<DbChange> db;
    std::vector<CiChange> ci;
    std::unique_lock lock(core.mu);
    // With `Writer::Switch` no route is looked up, so `ci` stays empty and the changes are all in
    // `db`. The value's type, the row's existence and the uniqueness of keys are still checked,
    // and the lock is held until the write is done.
    if (auto st = plan_sets(core, {SetOp{comp, group, keys, &data}}, Writer::Switch, db, ci)) return st;
    return apply_sets(core, db);
}

DmiErrorStatus switch_set_access(Core& core, DmiId comp, DmiId group, DmiId attr, DmiAccessMode access) {
    // Tests the range between the first and last access mode, so it depends on the order of the
    // enumeration's values.
    if (access < MIF_READ_ONLY || access > MIF_UNSUPPORTED) return DMIERR_ILL_FORMED_COMMAND;
    std::unique_lock lock(core.mu);
    const ComponentDef* c = nullptr;
    const GroupDef* g = nullptr;
    if (auto st = find_group(core, comp, group, c, g)) return st;
    const AttrDef* a = g->attr(attr);
    if (!a) return DMIERR_ATTRIBUTE_NOT_FOUND;
    DmiErrorStatus st = core.store.begin();
    if (!st) st = core.store.put_access(comp, group, attr, access);
    if (!st) st = core.store.commit();
    if (st) {
        core.store.rollback();
        return st;
    }
    // Changed in memory only once the database has accepted it. Reads and sets planned after the
    // lock is released follow the new access at once.
    const_cast<AttrDef*>(a)->access = access;
    return DMIERR_NO_ERROR;
}

}  // namespace detail

}  // namespace rwd::dmi::provider
