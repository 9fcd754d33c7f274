// Installing and removing components, groups and language mappings from MIF files: the file data
// (the MIF's bytes, or its path on this machine resolved through the machine's path layer), the
// parser's checks, one transaction per install, and the change indications.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "base/path_layer.h"
#include "provider_internal.h"

namespace rwd::dmi::provider {

using detail::begin_call;
using detail::ComponentDef;
using detail::GroupDef;
using Core = Provider::Core;

namespace {

// Carries out the session calls that add and delete components, groups and languages. Each starts
// with begin_call and checks its arguments; the adding calls then read and parse their MIF before
// taking the exclusive lock. Under that lock the store transaction comes first and the model
// changes only after the commit, so a failed write leaves the model as it was. The change
// indication goes out once the lock is released. Components and languages whose language name
// contains "unicode", in any letter case, are refused.
bool says_unicode(std::string_view language) {
    std::string lowered;
    for (char c : language) lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lowered.find("unicode") != std::string::npos;
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The MIF of a file-data list: its first entry, the bytes themselves or a path on this machine.
DmiErrorStatus mif_bytes(const DmiFileDataList* files, std::string& bytes, std::vector<std::string>& errors) {
    if (!files || files->size == 0 || !files->list) return DMIERR_ILL_FORMED_COMMAND;
    const DmiFileDataInfo& f = files->list[0];
    if (f.fileType != DMI_MIF_FILE_NAME) return mif::file_data_bytes(f, nullptr, bytes);
    if (!f.fileData || (f.fileData->size && !f.fileData->body)) return DMIERR_INVALID_FILE_TYPE;
    std::string_view path(reinterpret_cast<const char*>(f.fileData->body), f.fileData->size);
    // One closing zero is tolerated, as in a C string. With two, the second stays in the path and
    // the next check refuses it.
    if (!path.empty() && path.back() == '\0') path.remove_suffix(1);
    // A zero inside the path would end it early in a system call, so the file opened would not be
    // the one named.
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        errors.push_back("line 1: the MIF file's path is empty or holds a zero byte");
        return DMIERR_FILE_ERROR;
    }
    // A Windows or POSIX path, resolved on this machine (links only while they stay inside it) and
    // opened without following a link put in place since.
    const auto resolved = rwd::base::resolve_path(path);
    if (!resolved) {
        errors.push_back("line 1: cannot find the MIF file " + in_quotes(path));
        return DMIERR_FILE_ERROR;
    }
    const int fd = rwd::base::open_resolved(*resolved, O_RDONLY);
    if (fd < 0) {
        errors.push_back("line 1: cannot read the MIF file " + in_quotes(path));
        return DMIERR_FILE_ERROR;
    }
    std::string why;
    // read_file takes a path, so it is given the descriptor's entry under /proc. It then reads the
    // file already opened instead of looking the name up again, and the descriptor has to stay
    // open until it returns.
    const DmiErrorStatus st = mif::read_file("/proc/self/fd/" + std::to_string(fd), bytes, why);
    ::close(fd);
    // For a bad MIF the reader's own reason is passed on; other failures get a general message
    // naming the path.
    if (st == DMIERR_BAD_MIF_FILE) errors.push_back(why);
    else if (st) errors.push_back("line 1: cannot read the MIF file " + in_quotes(path));
    return st;
}

// Hands the status back unchanged so that callers can return it in the same statement. Without
// messages `out` is not touched and keeps the null the calls put there at their start.
DmiErrorStatus refuse(DmiErrorStatus status, const std::vector<std::string>& errors, DmiStringList** out,
                      DmiMemDsc memdsc) {
    if (out && !errors.empty()) *out = mif::make_error_list(errors, memdsc, nullptr);
    return status;
}

Indication group_added(const ComponentDef& c, const GroupDef& g, const std::string& time) {
    Indication ind;
    ind.kind = Indication::Kind::GroupAdded;
    ind.component = c.id;
    ind.group = g.id;
    ind.time = time;
    ind.name = g.name;
    ind.description = g.description;
    ind.class_name = g.class_name;
    // g.keys holds places in attrs, not ids: places 0 and 2 over attributes with ids 1, 5 and 7
    // give the keys 1 and 7, in key order.
    for (size_t k : g.keys) ind.keys.push_back(g.attrs[k].id);
    return ind;
}

}  // namespace

DmiErrorStatus Session::DmiAddComponent(DmiHandle handle, const DmiFileDataList* fileData, DmiId* compId,
                                        DmiStringList** errors) {
    // The outputs are reset before any check, so every refusal, even of the handle, leaves a zero
    // id and a null error list.
    if (compId) *compId = 0;
    if (errors) *errors = nullptr;
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::AddComponent, handle, true, nullptr)) return st;
    if (!compId) return DMIERR_NO_RESPONSE_BUFFER;
    std::string bytes;
    std::vector<std::string> errs;
    // Reading and parsing can take long and need nothing from the model, so they are finished
    // before the lock is taken.
    if (auto st = mif_bytes(fileData, bytes, errs)) return refuse(st, errs, errors, memdsc_);
    auto parsed = mif::parse(bytes, mif::Mode::Component);
    if (!parsed.ok()) return refuse(DMIERR_BAD_MIF_FILE, parsed.errors, errors, memdsc_);
    if (says_unicode(parsed.component->language)) return DMIERR_UNICODE_NOT_SUPPORTED;
    Indication ind;
    {
        std::unique_lock lock(core.mu);
        // The id is taken for good only after the commit; a failed install leaves it for the next
        // one. With next_component at 5 the new component becomes 5, and both the store and the
        // model go on to 6.
        const DmiId id = core.next_component;
        auto c = detail::build_component(*parsed.component, id);
        DmiErrorStatus st = core.store.begin();
        if (!st) st = core.store.insert_component(*c);
        // Written in the same transaction as the component, so the stored counter cannot fall
        // behind the ids in use.
        if (!st) st = core.store.put_next_component(id + 1);
        if (!st) st = core.store.commit();
        if (st) {
            core.store.rollback();
            return st;
        }
        // Filled before `c` is moved into the map, because the pointer is null afterwards.
        ind.kind = Indication::Kind::ComponentAdded;
        ind.component = id;
        ind.name = c->name;
        ind.description = c->description;
        core.components[id] = std::move(c);
        core.next_component = id + 1;
        *compId = id;
    }
    ind.time = date_text(core.now_ms());
    // Called with core.mu released, so code reached from here can take that lock.
    core.indicate(ind);
    return DMIERR_NO_ERROR;
}

// Adds every group of the MIF or none: the clashes are checked first, and one transaction covers
// all the inserts.
DmiErrorStatus Session::DmiAddGroup(DmiHandle handle, const DmiFileDataList* fileData, DmiId compId, DmiId* groupId,
                                    DmiStringList** errors) {
    if (groupId) *groupId = 0;
    if (errors) *errors = nullptr;
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::AddGroup, handle, true, nullptr)) return st;
    if (!groupId) return DMIERR_NO_RESPONSE_BUFFER;
    {
        // An early look that spares reading a file for an unknown component. The lock is dropped
        // again, so the component may be gone by the time of the write and is looked up a second
        // time there.
        std::shared_lock lock(core.mu);
        if (!core.component(compId)) return DMIERR_COMPONENT_NOT_FOUND;
    }
    std::string bytes;
    std::vector<std::string> errs;
    if (auto st = mif_bytes(fileData, bytes, errs)) return refuse(st, errs, errors, memdsc_);
    auto parsed = mif::parse(bytes, mif::Mode::Group);
    if (!parsed.ok()) return refuse(DMIERR_BAD_MIF_FILE, parsed.errors, errors, memdsc_);
    std::vector<Indication> added;
    // Taken once, so that all groups of one MIF are announced with the same time.
    const std::string time = date_text(core.now_ms());
    {
        std::unique_lock lock(core.mu);
        auto it = core.components.find(compId);
        if (it == core.components.end()) return DMIERR_COMPONENT_NOT_FOUND;
        ComponentDef& c = *it->second;
        // All clashes are gathered before refusing, so the caller learns of every group id in the
        // way at once, each with its line in the MIF.
        for (const mif::Group& g : parsed.component->groups)
            if (c.group(g.id))
                errs.push_back("line " + std::to_string(g.line) + ": group " + std::to_string(g.id) +
                               " is already part of component " + std::to_string(compId));
        if (!errs.empty()) return refuse(DMIERR_BAD_MIF_FILE, errs, errors, memdsc_);
        // Numbering goes on from the last group, which keeps c.groups ordered by seq: after a last
        // seq of 4, two new groups get 5 and 6. A component without groups starts at 1.
        int64_t seq = c.groups.empty() ? 0 : c.groups.back()->seq;
        std::vector<std::unique_ptr<GroupDef>> groups;
        for (const mif::Group& g : parsed.component->groups) groups.push_back(detail::build_group(g, ++seq));
        DmiErrorStatus st = core.store.begin();
        for (size_t i = 0; !st && i < groups.size(); ++i) st = core.store.insert_group(compId, *groups[i]);
        if (!st) st = core.store.commit();
        if (st) {
            core.store.rollback();
            return st;
        }
        *groupId = groups.front()->id;
        // The caller gets the id of the first group only, but each group has its own indication.
        // It is built before the group is moved into the component, and sent after the lock.
        for (auto& g : groups) {
            added.push_back(group_added(c, *g, time));
            c.groups.push_back(std::move(g));
        }
    }
    for (const Indication& ind : added) core.indicate(ind);
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiAddLanguage(DmiHandle handle, const DmiFileDataList* fileData, DmiId compId,
                                       DmiStringList** errors) {
    if (errors) *errors = nullptr;
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::AddLanguage, handle, true, nullptr)) return st;
    {
        std::shared_lock lock(core.mu);
        if (!core.component(compId)) return DMIERR_COMPONENT_NOT_FOUND;
    }
    std::string bytes;
    std::vector<std::string> errs;
    if (auto st = mif_bytes(fileData, bytes, errs)) return refuse(st, errs, errors, memdsc_);
    auto parsed = mif::parse(bytes, mif::Mode::Language);
    if (!parsed.ok()) return refuse(DMIERR_BAD_MIF_FILE, parsed.errors, errors, memdsc_);
    // Copied because the parsed component is moved into the translation below, while the name is
    // still needed for the indication.
    const std::string language = parsed.component->language;
    if (says_unicode(language)) return DMIERR_UNICODE_NOT_SUPPORTED;
    Indication ind;
    {
        std::unique_lock lock(core.mu);
        auto it = core.components.find(compId);
        if (it == core.components.end()) return DMIERR_COMPONENT_NOT_FOUND;
        ComponentDef& c = *it->second;
        // The installation language is kept apart from the added ones, so both places are searched
        // for a duplicate.
        if (detail::same_no_case(c.language, language) || c.texts_for(language)) {
            errs.push_back("line 1: component " + std::to_string(compId) + " already has the language " +
                           in_quotes(language));
            return refuse(DMIERR_BAD_MIF_FILE, errs, errors, memdsc_);
        }
        // Checked under the exclusive lock, so the component's groups cannot change between this
        // comparison and the commit.
        errs = mif::check_language(detail::as_mif(c), *parsed.component);
        if (!errs.empty()) return refuse(DMIERR_BAD_MIF_FILE, errs, errors, memdsc_);
        detail::Translation t;
        // One more than the last translation in the list, so order of addition is kept across
        // gaps: with 1 and 3 left after a deletion, the next is 4.
        t.seq = c.translations.empty() ? 1 : c.translations.back().seq + 1;
        t.language = language;
        t.mif = std::move(bytes);
        t.texts = std::make_shared<const mif::Component>(std::move(*parsed.component));
        DmiErrorStatus st = core.store.begin();
        if (!st) st = core.store.insert_translation(compId, t.seq, t);
        if (!st) st = core.store.commit();
        if (st) {
            core.store.rollback();
            return st;
        }
        // Moved only now, since the insert above still reads the translation.
        c.translations.push_back(std::move(t));
    }
    ind.kind = Indication::Kind::LanguageAdded;
    ind.component = compId;
    ind.language = language;
    ind.time = date_text(core.now_ms());
    core.indicate(ind);
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiDeleteComponent(DmiHandle handle, DmiId compId) {
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::DeleteComponent, handle, true, nullptr)) return st;
    // Needs only the id, so the provider's own component is refused before any lock is taken.
    if (compId == kProviderComponent) return DMIERR_CANT_UNINSTALL_SP_COMPONENT;
    std::vector<std::shared_ptr<Instrumentation>> withdrawn;  // released after the lock
    {
        std::unique_lock lock(core.mu);
        auto it = core.components.find(compId);
        if (it == core.components.end()) return DMIERR_COMPONENT_NOT_FOUND;
        DmiErrorStatus st = core.store.begin();
        if (!st) st = core.store.delete_component(compId);
        if (!st) st = core.store.commit();
        if (st) {
            core.store.rollback();
            return st;
        }
        // next_component is left as it is, so the deleted id is not given to a later component.
        core.components.erase(it);
        // Live and lost registrations both go with the component, so none is left naming an id
        // that no longer exists.
        std::erase_if(core.lost, [&](const auto& l) { return l.component == compId; });
        auto& regs = core.registrations;
        for (auto r = regs.begin(); r != regs.end();) {
            if (r->component == compId) {
                // The pointer is moved out so that erasing the registration does not drop what may
                // be the last reference under core.mu. `withdrawn` lives outside the locked block
                // and lets go when the call returns, after the indication.
                withdrawn.push_back(std::move(r->ci));
                r = regs.erase(r);
            } else {
                ++r;
            }
        }
    }
    Indication ind;
    ind.kind = Indication::Kind::ComponentDeleted;
    ind.component = compId;
    ind.time = date_text(core.now_ms());
    core.indicate(ind);
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiDeleteGroup(DmiHandle handle, DmiId compId, DmiId groupId) {
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::DeleteGroup, handle, true, nullptr)) return st;
    {
        std::unique_lock lock(core.mu);
        auto it = core.components.find(compId);
        if (it == core.components.end()) return DMIERR_COMPONENT_NOT_FOUND;
        ComponentDef& c = *it->second;
        auto g = std::find_if(c.groups.begin(), c.groups.end(), [&](const auto& x) { return x->id == groupId; });
        // Existence is tested before protection: an unknown group of component 1 is reported as
        // not found, an existing one as not removable.
        if (g == c.groups.end()) return DMIERR_GROUP_NOT_FOUND;
        // Group 1 identifies its component; the groups of component 1 are the provider's own.
        if (groupId == kComponentIdGroup || compId == kProviderComponent) return DMIERR_CANT_UNINSTALL_GROUP;
        DmiErrorStatus st = core.store.begin();
        if (!st) st = core.store.delete_group(compId, groupId);
        if (!st) st = core.store.commit();
        if (st) {
            core.store.rollback();
            return st;
        }
        c.groups.erase(g);
        // The registrations stay, since they may serve other groups of the component; only their
        // entries for this group go. Entries left behind would still name the id if a group were
        // later added under it.
        for (auto& r : core.registrations) {
            if (r.component != compId) continue;
            auto& a = r.access;
            a.erase(std::remove_if(a.begin(), a.end(), [&](const DmiAccessData& d) { return d.groupId == groupId; }),
                    a.end());
        }
    }
    Indication ind;
    ind.kind = Indication::Kind::GroupDeleted;
    ind.component = compId;
    ind.group = groupId;
    ind.time = date_text(core.now_ms());
    core.indicate(ind);
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiDeleteLanguage(DmiHandle handle, const DmiString* language, DmiId compId) {
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::DeleteLanguage, handle, true, nullptr)) return st;
    // A length without a body is refused before text_of gets to read the string.
    if (!language || (language->size && !language->body)) return DMIERR_ILL_FORMED_COMMAND;
    const std::string_view text = text_of(language);
    Indication ind;
    {
        std::unique_lock lock(core.mu);
        auto it = core.components.find(compId);
        if (it == core.components.end()) return DMIERR_COMPONENT_NOT_FOUND;
        ComponentDef& c = *it->second;
        // The installation language stays as long as the component.
        auto t = std::find_if(c.translations.begin(), c.translations.end(),
                              [&](const detail::Translation& x) { return detail::same_no_case(x.language, text); });
        // The installation language is not in translations, so asking to delete it ends here with
        // the same status as an unknown language.
        if (t == c.translations.end()) return DMIERR_CANT_UNINSTALL_COMPONENT_LANGUAGE;
        DmiErrorStatus st = core.store.begin();
        // The stored spelling is passed, not the caller's: the search ignores case, so a request
        // for "FR" may have found "fr".
        if (!st) st = core.store.delete_translation(compId, t->language);
        if (!st) st = core.store.commit();
        if (st) {
            core.store.rollback();
            return st;
        }
        // Copied before the erase, which makes `t` invalid.
        ind.language = t->language;
        c.translations.erase(t);
    }
    ind.kind = Indication::Kind::LanguageDeleted;
    ind.component = compId;
    ind.time = date_text(core.now_ms());
    core.indicate(ind);
    return DMIERR_NO_ERROR;
}

}  // namespace rwd::dmi::provider
