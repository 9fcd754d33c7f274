// The list calls: components (all, or by class), languages, class names, groups and attributes, with
// their request modes, maximum counts, description and pragma flags, and batches under the reply
// cap. Texts come in the handle's language when the component has a mapping for it.
#include <algorithm>

#include "provider_internal.h"

namespace rwd::dmi::provider {

using detail::begin_call;
using detail::ComponentDef;
using detail::GroupDef;
using detail::new_string;

namespace {

// The items a list call answers, as [first, first + count) of the ordered items, and whether more
// follow the reply (the reply cap cut it).
struct Pick {
    size_t first = 0;
    size_t count = 0;
    // Set only when the reply cap did the cutting; a list shortened by the caller's own maxCount
    // leaves it false.
    bool more = false;
};

// UNIQUE: the item with `id`; FIRST: from the start; NEXT: after the item with `id` (components:
// after every id up to `id`, which need not exist any longer). Nothing to answer: `not_found`.
template <class T, class IdOf>
DmiErrorStatus pick(const std::vector<T>& items, DmiRequestMode mode, DmiId id, IdOf id_of, bool next_by_value,
                    DmiErrorStatus not_found, DmiUnsigned maxCount, unsigned cap, Pick& out) {
    const size_t n = items.size();
    // Gives the position of the item with `id`, or n when there is none, so callers compare the
    // result with n before using it.
    auto find = [&]() -> size_t {
        for (size_t i = 0; i < n; ++i)
            if (id_of(items[i]) == id) return i;
        return n;
    };
    switch (mode) {
    case DMI_UNIQUE: {
        const size_t i = find();
        if (i == n) return not_found;
        // One item is answered whatever maxCount and the cap say.
        out = Pick{i, 1, false};
        return DMIERR_NO_ERROR;
    }
    case DMI_FIRST: out.first = 0; break;
    case DMI_NEXT:
        // By value, the items must stand in ascending id order, because the loop stops at the
        // first greater id. With ids 1, 3, 5, NEXT after 3 and NEXT after the absent 4 both start
        // at index 2.
        if (next_by_value) {
            out.first = 0;
            while (out.first < n && id_of(items[out.first]) <= id) ++out.first;
        } else {
            // By position, the order of ids does not matter but the item must still exist. With
            // ids 1, 5, 3, NEXT after 5 starts at index 2 and answers 3.
            const size_t i = find();
            if (i == n) return not_found;
            out.first = i + 1;
        }
        break;
    default: return DMIERR_ILL_FORMED_COMMAND;
    }
    // NEXT after the last item ends here, and so does FIRST on an empty list, so a caller walking
    // in batches must take `not_found` as the end of the list.
    if (out.first >= n) return not_found;
    out.count = n - out.first;
    // Zero means no limit, for maxCount and for the cap below. With 8 items left, maxCount 5 and
    // cap 3, the count goes 8, 5, 3 and `more` is set; with maxCount 3 and cap 5 the count is 3
    // and `more` stays false.
    if (maxCount && out.count > maxCount) out.count = maxCount;
    if (cap && out.count > cap) {
        out.count = cap;
        out.more = true;
    }
    return DMIERR_NO_ERROR;
}

// Text of the handle's language, or the installed text.
const std::string& pick_text(const std::string& installed, const std::string* translated) {
    // An empty translation counts as none. The result refers to one of the two arguments, so
    // neither may be a temporary that ends before the text is copied.
    return translated && !translated->empty() ? *translated : installed;
}

// Group texts of one translation. With no translation `comp` is null and every lookup gives null,
// which makes pick_text fall back to the installed text.
struct Texts {
    const mif::Component* comp = nullptr;
    const mif::Group* group(DmiId id) const { return comp ? comp->find_group(id) : nullptr; }
};

// Fills a component entry; false when memory runs out.
bool fill_component(DmiComponentInfo& e, const ComponentDef& c, std::string_view language, DmiBoolean getPragma,
                    DmiBoolean getDescription, DmiBoolean exact, DmiMemDsc memdsc, DmiErrorStatus& st) {
    const mif::Component* t = c.texts_for(language);
    e.id = c.id;
    e.exactMatch = exact;
    e.name = new_string(pick_text(c.name, t ? &t->name : nullptr), memdsc, st);
    // On failure the entry stays half filled inside the caller's list, which still owns it; the
    // caller returns `st` without handing the list out.
    if (!e.name) return false;
    if (getPragma && !c.pragma.empty() && !(e.pragma = new_string(c.pragma, memdsc, st))) return false;
    const std::string& d = pick_text(c.description, t ? &t->description : nullptr);
    if (getDescription && !d.empty() && !(e.description = new_string(d, memdsc, st))) return false;
    return true;
}

}  // namespace

DmiErrorStatus Session::DmiListComponents(DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount,
                                          DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId,
                                          DmiComponentList** reply) {
    // Cleared before any check, so every error return below leaves the caller with a null list.
    if (reply) *reply = nullptr;
    auto& core = provider_.core();
    std::string language;
    // Runs before the lock is taken, and its failure is reported ahead of a missing reply pointer.
    if (auto st = begin_call(core, id_, Call::ListComponents, handle, true, &language)) return st;
    if (!reply) return DMIERR_NO_RESPONSE_BUFFER;
    // Held until the return: the pointers in `all` and the texts copied by fill_component belong
    // to the core's components.
    std::shared_lock lock(core.mu);
    std::vector<const ComponentDef*> all;
    all.reserve(core.components.size());
    // The vector keeps the order of core.components, and pick needs ascending ids here because it
    // resumes by value.
    for (const auto& [id, c] : core.components) all.push_back(c.get());
    Pick p;
    auto id_of = [](const ComponentDef* c) { return c->id; };
    if (auto st = pick(all, requestMode, compId, id_of, true, DMIERR_COMPONENT_NOT_FOUND, maxCount,
                       detail::reply_cap(core), p))
        return st;
    DmiErrorStatus st = 0;
    // The list is owned locally until release(), so a return halfway through the filling does not
    // leak it or show it to the caller.
    Owned<DmiComponentList> list(DmiNewComponentList(static_cast<DmiUnsigned>(p.count), memdsc_, &st), memdsc_);
    if (!list) return st ? st : DMIERR_OUT_OF_MEMORY;
    for (size_t i = 0; i < p.count; ++i)
        if (!fill_component(list->list[i], *all[p.first + i], language, getPragma, getDescription, 0, memdsc_, st))
            return st;
    *reply = list.release();
    // More data tells the caller to ask again with NEXT and the last id it received.
    return p.more ? DMIERR_NO_ERROR_MORE_DATA : DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiListComponentsByClass(DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount,
                                                 DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId,
                                                 const DmiString* className, const DmiAttributeValues* keyList,
                                                 DmiComponentList** reply) {
    if (reply) *reply = nullptr;
    auto& core = provider_.core();
    std::string language;
    if (auto st = begin_call(core, id_, Call::ListComponentsByClass, handle, true, &language)) return st;
    if (!reply) return DMIERR_NO_RESPONSE_BUFFER;
    // A size without a body cannot be read. A missing or zero-sized class name passes, as does a
    // missing or empty key list below.
    if (className && className->size && !className->body) return DMIERR_ILL_FORMED_COMMAND;
    if (keyList && keyList->size && !keyList->list) return DMIERR_ILL_FORMED_COMMAND;
    const std::string pattern(text_of(className));
    const bool with_keys = keyList && keyList->size > 0;

    struct Match {
        const ComponentDef* comp;
        // 1 when a row was found by a key list that covers all keys of its group, otherwise 0; it
        // becomes exactMatch in the reply.
        DmiBoolean exact;
    };
    // A table served by instrumentation whose keys the key list names: asked after the lock.
    struct Probe {
        DmiId comp;
        DmiId group;
        DmiId key_attr;
        // Shared ownership keeps the instrumentation alive while it is called without the lock,
        // even if the core drops its own reference meanwhile.
        std::shared_ptr<Instrumentation> ci;
    };
    std::vector<Probe> probes;
    std::vector<Match> matches;
    std::shared_lock lock(core.mu);
    for (const auto& [id, c] : core.components) {
        // One matching group is enough to list a component, and it is listed once however many of
        // its groups match.
        bool listed = false, exact = false;
        for (const auto& g : c->groups) {
            // An empty pattern skips the class test, so every group of the component is a
            // candidate.
            if (!pattern.empty() && !class_matches(pattern, g->class_name)) continue;
            // Without keys the class alone decides, no row is looked at and the match is not
            // exact.
            if (!with_keys) {
                listed = true;
                break;
            }
            // Every key-list entry must name an attribute of the group; they name a row when they
            // cover all its keys.
            std::vector<std::pair<size_t, mif::Value>> wanted;
            bool usable = true;
            size_t keys_named = 0;
            for (DmiUnsigned k = 0; k < keyList->size && usable; ++k) {
                const DmiAttributeData& e = keyList->list[k];
                auto at = g->index.find(e.id);
                mif::Value v;
                // An unknown attribute or a value that does not fit its definition only rules out
                // this group. The call goes on, since the same key list may suit another group.
                if (at == g->index.end() || detail::value_from(e.data, g->attrs[at->second], v)) {
                    usable = false;
                    break;
                }
                if (g->attrs[at->second].key_pos > 0) ++keys_named;
                wanted.emplace_back(at->second, std::move(v));
            }
            if (!usable) continue;
            // For a group with two keys, a list naming both plus one ordinary attribute gives
            // keys_named 2 and covers it; a list naming one key does not, though it can still
            // match a stored row.
            const bool covers = g->keyed() && keys_named == g->keys.size();
            // Rows served by instrumentation are not in g->rows, so they are not compared here.
            // The table is probed only when the keys are complete, and otherwise adds nothing to
            // the match.
            if (auto ci = core.table_route(c->id, *g)) {
                if (covers) probes.push_back(Probe{c->id, g->id, g->attrs[g->keys.front()].id, ci});
                continue;
            }
            // A row matches when every wanted cell is present and equal in type and content; an
            // empty cell equals nothing.
            for (const auto& [rid, row] : g->rows) {
                const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const auto& w) {
                    return row.cells[w.first] && detail::value_key(*row.cells[w.first]) == detail::value_key(w.second);
                });
                if (all) {
                    listed = true;
                    // A later group that matches with only part of its keys must not take back an
                    // exact match found earlier.
                    exact = exact || covers;
                    // Leaves the row loop only. The remaining groups are still examined, because
                    // one of them may make the match exact or need a probe.
                    break;
                }
            }
        }
        if (listed) matches.push_back(Match{c.get(), exact ? 1u : 0u});
    }
    if (!probes.empty()) {
        // Instrumentation is asked without the lock; the components are looked up again after.
        lock.unlock();
        std::vector<DmiId> found;
        DmiErrorStatus st = 0;
        Owned<DmiString> lang(new_string(language, nullptr, st));
        for (const Probe& pr : probes) {
            // Each probe gets its own copy of the key list, released at the end of its turn.
            Owned<DmiAttributeValues> keys(DmiDupAttributeValues(keyList, nullptr, &st));
            if (!keys) continue;
            DmiAttributeData* r = nullptr;
            const DmiErrorStatus cs = pr.ci->get(pr.comp, pr.group, pr.key_attr, lang.get(), keys.get(), &r);
            // Only the status matters: a successful read of the first key attribute proves that
            // the row exists, so the value is dropped at once.
            detail::free_ci_reply(r);
            // A component may be added more than once when several of its groups answer; the merge
            // below still lists it once.
            if (cs == DMIERR_NO_ERROR) found.push_back(pr.comp);
        }
        lock.lock();
        // Built by walking core.components again, which keeps the order that pick relies on and
        // leaves out probed components removed while the lock was released.
        std::vector<Match> merged;
        for (const auto& [id, c] : core.components) {
            auto m = std::find_if(matches.begin(), matches.end(), [&](const Match& x) { return x.comp->id == id; });
            const bool probed = std::find(found.begin(), found.end(), id) != found.end();
            // A successful probe had complete keys, so it counts as exact and takes the place of a
            // weaker match from stored rows.
            if (probed) merged.push_back(Match{c.get(), 1});
            else if (m != matches.end() && core.component(id) == m->comp) merged.push_back(*m);
        }
        matches = std::move(merged);
    }
    Pick p;
    auto id_of = [](const Match& m) { return m.comp->id; };
    // Each batch repeats the whole match, probes included, and resumes by value. If components 2,
    // 7 and 9 match, NEXT after 5 starts at 7 although 5 is not among them.
    if (auto st = pick(matches, requestMode, compId, id_of, true, DMIERR_COMPONENT_NOT_FOUND, maxCount,
                       detail::reply_cap(core), p))
        return st;
    DmiErrorStatus st = 0;
    Owned<DmiComponentList> list(DmiNewComponentList(static_cast<DmiUnsigned>(p.count), memdsc_, &st), memdsc_);
    if (!list) return st ? st : DMIERR_OUT_OF_MEMORY;
    for (size_t i = 0; i < p.count; ++i) {
        const Match& m = matches[p.first + i];
        if (!fill_component(list->list[i], *m.comp, language, getPragma, getDescription, m.exact, memdsc_, st))
            return st;
    }
    *reply = list.release();
    return p.more ? DMIERR_NO_ERROR_MORE_DATA : DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiListLanguages(DmiHandle handle, DmiUnsigned maxCount, DmiId compId, DmiStringList** reply) {
    if (reply) *reply = nullptr;
    auto& core = provider_.core();
    // No language is asked for, because the reply holds language names and no translated text.
    if (auto st = begin_call(core, id_, Call::ListLanguages, handle, true, nullptr)) return st;
    if (!reply) return DMIERR_NO_RESPONSE_BUFFER;
    std::shared_lock lock(core.mu);
    const ComponentDef* c = core.component(compId);
    if (!c) return DMIERR_COMPONENT_NOT_FOUND;
    // The installed language comes first, then the translations in their stored order, so a
    // maxCount of 1 gives the installed one.
    std::vector<const std::string*> langs{&c->language};
    for (const auto& t : c->translations) langs.push_back(&t.language);
    // There is no request mode to resume with and no more-data status: a caller that receives
    // exactly maxCount entries must ask with a larger maxCount, or 0, to see whether others exist.
    if (maxCount && langs.size() > maxCount) langs.resize(maxCount);
    DmiErrorStatus st = 0;
    Owned<DmiStringList> list(DmiNewStringList(static_cast<DmiUnsigned>(langs.size()), memdsc_, &st), memdsc_);
    if (!list) return st ? st : DMIERR_OUT_OF_MEMORY;
    for (size_t i = 0; i < langs.size(); ++i)
        if (!(list->list[i] = new_string(*langs[i], memdsc_, st))) return st;
    *reply = list.release();
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiListClassNames(DmiHandle handle, DmiUnsigned maxCount, DmiId compId,
                                          DmiClassNameList** reply) {
    if (reply) *reply = nullptr;
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::ListClassNames, handle, true, nullptr)) return st;
    if (!reply) return DMIERR_NO_RESPONSE_BUFFER;
    std::shared_lock lock(core.mu);
    const ComponentDef* c = core.component(compId);
    if (!c) return DMIERR_COMPONENT_NOT_FOUND;
    // One entry for each group, so a class shared by two groups appears twice with different group
    // ids. As with languages, a cut by maxCount still returns plain success.
    size_t n = c->groups.size();
    if (maxCount && n > maxCount) n = maxCount;
    DmiErrorStatus st = 0;
    Owned<DmiClassNameList> list(DmiNewClassNameList(static_cast<DmiUnsigned>(n), memdsc_, &st), memdsc_);
    if (!list) return st ? st : DMIERR_OUT_OF_MEMORY;
    for (size_t i = 0; i < n; ++i) {
        list->list[i].id = c->groups[i]->id;
        // The zero is counted in the size: instrumentation compares size and bytes with it.
        if (!(list->list[i].className = new_string(c->groups[i]->class_name, memdsc_, st))) return st;
    }
    *reply = list.release();
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiListGroups(DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount,
                                      DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId, DmiId groupId,
                                      DmiGroupList** reply) {
    if (reply) *reply = nullptr;
    auto& core = provider_.core();
    std::string language;
    if (auto st = begin_call(core, id_, Call::ListGroups, handle, true, &language)) return st;
    if (!reply) return DMIERR_NO_RESPONSE_BUFFER;
    std::shared_lock lock(core.mu);
    const ComponentDef* c = core.component(compId);
    if (!c) return DMIERR_COMPONENT_NOT_FOUND;
    Pick p;
    auto id_of = [](const std::unique_ptr<GroupDef>& g) { return g->id; };
    // Groups are resumed by position, not by id value, so NEXT needs a groupId that the component
    // still has and otherwise returns group not found.
    if (auto st = pick(c->groups, requestMode, groupId, id_of, false, DMIERR_GROUP_NOT_FOUND, maxCount,
                       detail::reply_cap(core), p))
        return st;
    const Texts texts{c->texts_for(language)};
    DmiErrorStatus st = 0;
    Owned<DmiGroupList> list(DmiNewGroupList(static_cast<DmiUnsigned>(p.count), memdsc_, &st), memdsc_);
    if (!list) return st ? st : DMIERR_OUT_OF_MEMORY;
    for (size_t i = 0; i < p.count; ++i) {
        const GroupDef& g = *c->groups[p.first + i];
        DmiGroupInfo& e = list->list[i];
        // Null when the translation lacks this group; its name and description then stay in the
        // installed language while other groups are translated.
        const mif::Group* t = texts.group(g.id);
        e.id = g.id;
        if (!(e.name = new_string(pick_text(g.name, t ? &t->name : nullptr), memdsc_, st))) return st;
        // Never translated: class_matches compares patterns with the installed class name, so
        // callers must get that one back.
        if (!(e.className = new_string(g.class_name, memdsc_, st))) return st;
        if (getPragma && !g.pragma.empty() && !(e.pragma = new_string(g.pragma, memdsc_, st))) return st;
        const std::string& d = pick_text(g.description, t ? &t->description : nullptr);
        if (getDescription && !d.empty() && !(e.description = new_string(d, memdsc_, st))) return st;
        // g.keys holds positions in g.attrs, while the reply needs attribute ids in key order. For
        // attributes with ids 1, 2, 3 and keys {1, 0}, the key list reads 2, 1.
        if (g.keyed()) {
            if (!(e.keyList = DmiNewAttributeIds(static_cast<DmiUnsigned>(g.keys.size()), memdsc_, &st)))
                return st ? st : DMIERR_OUT_OF_MEMORY;
            for (size_t k = 0; k < g.keys.size(); ++k) e.keyList->list[k] = g.attrs[g.keys[k]].id;
        }
    }
    *reply = list.release();
    return p.more ? DMIERR_NO_ERROR_MORE_DATA : DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiListAttributes(DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount,
                                          DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId,
                                          DmiId groupId, DmiId attribId, DmiAttributeList** reply) {
    (void)getPragma;  // attributes carry no pragma
    if (reply) *reply = nullptr;
    auto& core = provider_.core();
    std::string language;
    if (auto st = begin_call(core, id_, Call::ListAttributes, handle, true, &language)) return st;
    if (!reply) return DMIERR_NO_RESPONSE_BUFFER;
    std::shared_lock lock(core.mu);
    const ComponentDef* c = core.component(compId);
    if (!c) return DMIERR_COMPONENT_NOT_FOUND;
    const GroupDef* g = c->group(groupId);
    if (!g) return DMIERR_GROUP_NOT_FOUND;
    Pick p;
    auto id_of = [](const detail::AttrDef& a) { return a.id; };
    // Attributes follow the rule for groups: NEXT needs an attribId that exists, and goes on from
    // its position in the group.
    if (auto st = pick(g->attrs, requestMode, attribId, id_of, false, DMIERR_ATTRIBUTE_NOT_FOUND, maxCount,
                       detail::reply_cap(core), p))
        return st;
    const Texts texts{c->texts_for(language)};
    const mif::Group* tg = texts.group(g->id);
    DmiErrorStatus st = 0;
    Owned<DmiAttributeList> list(DmiNewAttributeList(static_cast<DmiUnsigned>(p.count), memdsc_, &st), memdsc_);
    if (!list) return st ? st : DMIERR_OUT_OF_MEMORY;
    for (size_t i = 0; i < p.count; ++i) {
        const detail::AttrDef& a = g->attrs[p.first + i];
        const mif::Attribute* t = tg ? tg->find_attribute(a.id) : nullptr;
        DmiAttributeInfo& e = list->list[i];
        e.id = a.id;
        e.storage = a.storage;
        e.access = a.access;
        e.type = a.type;
        // The limit is reported for the two string types only; for the rest it is 0, whatever the
        // definition holds.
        e.maxSize = (a.type == MIF_DISPLAYSTRING || a.type == MIF_OCTETSTRING) ? a.max_size : 0;
        if (!(e.name = new_string(pick_text(a.name, t ? &t->name : nullptr), memdsc_, st))) return st;
        const std::string& d = pick_text(a.description, t ? &t->description : nullptr);
        if (getDescription && !d.empty() && !(e.description = new_string(d, memdsc_, st))) return st;
        // Attributes without an enumeration leave enumList as the new list set it.
        if (a.is_enum) {
            if (!(e.enumList = DmiNewEnumList(static_cast<DmiUnsigned>(a.items.size()), memdsc_, &st)))
                return st ? st : DMIERR_OUT_OF_MEMORY;
            for (size_t k = 0; k < a.items.size(); ++k) {
                // Translated items are matched by value, not by position, so a translation may
                // order them differently or leave some out; an item without one keeps its
                // installed text.
                const std::string* translated = nullptr;
                if (t)
                    for (const auto& ti : t->enum_items)
                        if (ti.value == a.items[k].value) translated = &ti.text;
                e.enumList->list[k].value = a.items[k].value;
                if (!(e.enumList->list[k].name = new_string(pick_text(a.items[k].text, translated), memdsc_, st)))
                    return st;
            }
        }
    }
    *reply = list.release();
    return p.more ? DMIERR_NO_ERROR_MORE_DATA : DMIERR_NO_ERROR;
}

}  // namespace rwd::dmi::provider
