// The provider's core: opening the database of the machine, component 1, sessions and handles,
// the version and configuration calls, component instrumentation registrations, events and sinks,
// the provider's time, and the test switches.
#include <sys/time.h>

#include <algorithm>
#include <system_error>

#include "base/clock.h"
#include "provider_internal.h"

namespace rwd::dmi::provider {

using detail::begin_call;

// ---- Component 1 -------------------------------------------------------------------------------------

namespace detail {

// This is the MIF text of component 1, which install_provider_component parses when the database
// holds no such component yet. The IDs in it are relied on by code: the ComponentID group is
// looked up by kComponentIdGroup and its installation date by attribute ID 5, so renumbering
// either here needs the same change there.
std::string_view provider_component_mif() {
    // The installation date (attribute 5 of group 1) is the moment the database is made.
    static constexpr const char kMif[] = R"mif(Language = "en|US|iso8859-1"
Start Component
    Name = "Rackwarden DMI Service Provider"
    Description = "The DMI 2.0 service provider of this machine."
    Start Group
        Name = "ComponentID"
        Class = "DMTF|ComponentID|001"
        ID = 1
        Description = "This group defines the attributes common to all components."
        Start Attribute
            Name = "Manufacturer"
            ID = 1
            Type = String(64)
            Value = "Rackwarden Project"
        End Attribute
        Start Attribute
            Name = "Product"
            ID = 2
            Type = String(64)
            Value = "DMI Service Provider"
        End Attribute
        Start Attribute
            Name = "Version"
            ID = 3
            Type = String(64)
            Value = "2.0"
        End Attribute
        Start Attribute
            Name = "Serial Number"
            ID = 4
            Type = String(64)
            Value = ""
        End Attribute
        Start Attribute
            Name = "Installation"
            ID = 5
            Type = Date
            Value = "00000000000000.000000+000"
        End Attribute
        Start Attribute
            Name = "Verify"
            ID = 6
            Type = Start Enum
                0 = "An error occurred; check status code"
                1 = "This component does not exist"
                2 = "Verification is not supported"
                3 = "Reserved"
                4 = "This component exists, but the functionality is untested"
                5 = "This component exists, but the functionality is unknown"
                6 = "This component exists, and is not functioning correctly"
                7 = "This component exists, and is functioning correctly"
            End Enum
            Value = 7
        End Attribute
    End Group
    Start Group
        Name = "SP Indication Subscription"
        Class = "DMTF|SP Indication Subscription|001"
        ID = 2
        Key = 1, 2, 3, 4
        Description = "The management applications that receive this provider's indications."
        Start Attribute
            Name = "Subscriber RPC Type"
            ID = 1
            Access = Read-Write
            Type = String(64)
        End Attribute
        Start Attribute
            Name = "Subscriber Transport Type"
            ID = 2
            Access = Read-Write
            Type = String(64)
        End Attribute
        Start Attribute
            Name = "Subscriber Address"
            ID = 3
            Access = Read-Write
            Type = String(512)
        End Attribute
        Start Attribute
            Name = "Subscriber ID"
            ID = 4
            Access = Read-Write
            Type = Integer
        End Attribute
        Start Attribute
            Name = "Subscription Expiration Warning Date"
            ID = 5
            Access = Read-Write
            Type = Date
        End Attribute
        Start Attribute
            Name = "Subscription Expiration Date"
            ID = 6
            Access = Read-Write
            Type = Date
        End Attribute
        Start Attribute
            Name = "Indication Failure Threshold"
            ID = 7
            Access = Read-Write
            Type = Integer
        End Attribute
    End Group
    Start Group
        Name = "SP Filter Information"
        Class = "DMTF|SPFilterInformation|001"
        ID = 3
        Key = 1, 2, 3, 4, 5, 6
        Description = "Which indications each subscriber receives."
        Start Attribute
            Name = "Subscriber RPC Type"
            ID = 1
            Access = Read-Write
            Type = String(64)
        End Attribute
        Start Attribute
            Name = "Subscriber Transport Type"
            ID = 2
            Access = Read-Write
            Type = String(64)
        End Attribute
        Start Attribute
            Name = "Subscriber Address"
            ID = 3
            Access = Read-Write
            Type = String(512)
        End Attribute
        Start Attribute
            Name = "Subscriber ID"
            ID = 4
            Access = Read-Write
            Type = Integer
        End Attribute
        Start Attribute
            Name = "Component ID"
            ID = 5
            Description = "The component whose events pass; -1 for every component."
            Access = Read-Write
            Type = Integer
        End Attribute
        Start Attribute
            Name = "Class Filter"
            ID = 6
            Description = "The class string of the groups whose events pass; an empty field matches any text."
            Access = Read-Write
            Type = String(256)
        End Attribute
        Start Attribute
            Name = "Severity Filter"
            ID = 7
            Description = "The severities that pass, one bit each."
            Access = Read-Write
            Type = Integer
        End Attribute
    End Group
End Component
)mif";
    // The view points into static storage, so it stays valid for callers after the return.
    return kMif;
}

// Called from Provider::open before the core is shared, so no lock is taken. The database is
// written first and the core's maps are touched only after the commit, so a failure leaves both as
// they were.
DmiErrorStatus install_provider_component(Provider::Core& core, std::string* error) {
    auto parsed = mif::parse(provider_component_mif(), mif::Mode::Component);
    if (!parsed.ok()) {
        if (error) *error = parsed.errors.empty() ? "component 1 does not parse" : parsed.errors.front();
        return DMIERR_DATABASE_CORRUPT;
    }
    auto c = build_component(*parsed.component, kProviderComponent);
    GroupDef* id = c->group(kComponentIdGroup);
    // index maps an attribute ID to its cell position, so 5 here is the ID from the MIF text and
    // not a cell number.
    auto& installed = id->rows.at(GroupDef::kScalarRow).cells[id->index.at(5)];
    // The date comes from the provider's own time, so a wall time given in the options also sets
    // the installation date.
    installed->bytes = date_text(core.now_ms());
    DmiErrorStatus st = core.store.begin();
    if (!st) st = core.store.insert_component(*c);
    // The stored counter is only raised, never lowered: a database whose next ID is already beyond
    // component 1 keeps it, so IDs handed out earlier are not reused. Each step of this chain runs
    // only while st is still 0.
    if (!st && core.next_component <= kProviderComponent) st = core.store.put_next_component(kProviderComponent + 1);
    if (!st) st = core.store.commit();
    if (st) {
        core.store.rollback();
        if (error) *error = "cannot write component 1";
        return st;
    }
    // The same rule as for the stored counter, now for the copy in memory: with component 1, a
    // counter of 1 becomes 2 and a counter of 7 stays 7.
    core.next_component = std::max<DmiId>(core.next_component, kProviderComponent + 1);
    core.components[kProviderComponent] = std::move(c);
    return DMIERR_NO_ERROR;
}

// ---- Shared helpers of the calls ------------------------------------------------------------------------

DmiErrorStatus begin_call(Provider::Core& core, uint64_t session, Call call, DmiHandle handle, bool check_handle,
                          std::string* language) {
    // Switches exist only when the provider was opened with test_switches. Counting comes before
    // the delay, the injected status and the handle check, so a call that fails on its handle is
    // still counted.
    if (core.switches) {
        auto& s = core.switches->state();
        if (static_cast<size_t>(call) < static_cast<size_t>(Call::Count))
            s.calls[static_cast<size_t>(call)].fetch_add(1, std::memory_order_relaxed);
        uint32_t delay = 0;
        DmiErrorStatus injected = 0;
        {
            // The lock covers only reading the delay and using up one injection. With a count of
            // 2, the next two calls of this kind return the status and the third goes through.
            std::lock_guard g(s.mu);
            const auto i = static_cast<size_t>(call);
            delay = s.delays[i];
            if (s.injections[i].count > 0) {
                injected = s.injections[i].status;
                --s.injections[i].count;
            }
        }
        // The wait happens after the lock is released, so a delayed call does not hold up other
        // calls or changes to the switches. It also comes before the injected status, so a call
        // can be both slow and failing.
        if (delay) Sleep(delay);
        if (injected) return injected;
    }
    // Calls that have no management handle yet, such as DmiRegister and register_ci, stop here.
    if (!check_handle) return DMIERR_NO_ERROR;
    std::lock_guard g(core.handles_mu);
    auto it = core.handles.find(handle);
    // A handle is good only in the session that registered it; one from another session gets the
    // same answer as an unknown one. The lock ends with this function, so a caller that needs the
    // entry later must look it up again.
    if (handle == 0 || it == core.handles.end() || it->second.session != session) return DMIERR_ILLEGAL_HANDLE;
    if (language) *language = it->second.language;
    return DMIERR_NO_ERROR;
}

// Without switches the result is 0, the same value that reset() restores.
unsigned reply_cap(const Provider::Core& core) { return core.switches ? core.switches->state().cap.load() : 0; }

// Returns the status set through fail_attribute for exactly this component, group and attribute,
// or 0 when there is none.
DmiErrorStatus attribute_failure(const Provider::Core& core, DmiId comp, DmiId group, DmiId attr) {
    if (!core.switches) return 0;
    auto& s = core.switches->state();
    // The atomic flag spares the mutex while no failure is set. fail_attribute and reset keep it
    // in step with the map under that mutex.
    if (!s.any_failure.load()) return 0;
    std::lock_guard g(s.mu);
    auto it = s.failures.find({comp, group, attr});
    return it == s.failures.end() ? 0 : it->second;
}

// Works like attribute_failure, with its own flag and a map keyed by component and group; 0 means
// no entry.
unsigned loop_rows(const Provider::Core& core, DmiId comp, DmiId group) {
    if (!core.switches) return 0;
    auto& s = core.switches->state();
    if (!s.any_loop.load()) return 0;
    std::lock_guard g(s.mu);
    auto it = s.loops.find({comp, group});
    return it == s.loops.end() ? 0 : it->second;
}

DmiString* new_string(std::string_view text, DmiMemDsc memdsc, DmiErrorStatus& status) {
    // Sized so that the text's own bytes and its terminating zero are kept whatever they hold.
    std::string body(text);
    // The size counts the terminating zero: "2.0" is made with size 4.
    DmiString* s = DmiNewStringSized(static_cast<DmiUnsigned>(body.size() + 1), body.c_str(), memdsc, &status);
    // A null result always comes with a nonzero status, which lets callers such as DmiGetConfig
    // return the status as it stands.
    if (!s && !status) status = DMIERR_OUT_OF_MEMORY;
    return s;
}

// Instrumentation may have allocated the reply from a memory descriptor of its own, so that
// descriptor is looked up and the reply is freed through it. A null reply is allowed.
void free_ci_reply(DmiAttributeData* reply) {
    if (!reply) return;
    DmiMemDsc d = nullptr;
    mem_descriptor_of(reply, &d);
    DmiFreeAttributeData(reply, d);
}

}  // namespace detail

// ---- Opening --------------------------------------------------------------------------------------------

Provider::Provider(std::unique_ptr<Core> core) : core_(std::move(core)) {}

// Defined here because destroying the owned Core needs its complete type.
Provider::~Provider() = default;

// Builds the core step by step and wraps it in a Provider only once the database is loaded and
// component 1 is present. Any failure reported through fail returns null and drops the half-built
// core; status and error may each be null.
std::unique_ptr<Provider> Provider::open(const Options& options, DmiErrorStatus* status, std::string* error) {
    auto fail = [&](DmiErrorStatus st, const std::string& why) -> std::unique_ptr<Provider> {
        if (status) *status = st;
        if (error) *error = why;
        return nullptr;
    };
    auto core = std::make_unique<Core>();
    core->options = options;
    // An exception from finding the machine is turned into a status, with its message as the error
    // text.
    try {
        core->machine = rwd::site::current_machine();
    } catch (const std::exception& e) {
        return fail(DMIERR_SP_INACTIVE, e.what());
    }
    core->description = options.description.empty() ? description_for(core->machine.kind) : options.description;
    // This reading and wall_at_open form a pair: now_ms adds the clock's progress since this point
    // to the wall time. The wall clock is not read again, so setting the system time later does
    // not move the provider's time.
    core->clock_at_open = rwd::base::clock_now();
    if (options.wall_time_ms) {
        core->wall_at_open = *options.wall_time_ms;
    } else {
        struct timeval tv {};
        gettimeofday(&tv, nullptr);
        // Seconds are widened before the multiplication so that a 32-bit time_t cannot overflow.
        // For example, 1700000000 s and 123456 us give 1700000000123 ms.
        core->wall_at_open = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    }
    std::error_code ec;
    const auto folder = core->machine.root / "dmi";
    // A folder that already exists is no error, so ec is set only when the folder could not be
    // made.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(DMIERR_SP_INACTIVE, folder.string() + ": " + ec.message());
    core->file = folder / "provider.db";

    std::string why;
    DmiErrorStatus st = core->store.open(core->file, &why);
    if (st) return fail(st, why);
    st = core->store.load(core->components, core->next_component);
    if (st) return fail(st, core->file.string() + ": cannot read the database");
    // Only a database without component 1 gets it installed; one that is opened again keeps its
    // first installation date.
    if (!core->component(kProviderComponent)) {
        st = detail::install_provider_component(*core, &why);
        if (st) return fail(st, why);
    }
    std::unique_ptr<Provider> p(new Provider(std::move(core)));
    // The switches refer back to the provider, so they can be made only after it exists.
    if (options.test_switches) p->core_->switches = std::make_unique<TestSwitches>(*p);
    if (status) *status = DMIERR_NO_ERROR;
    return p;
}

// The number identifies the session as owner of its handles. The session goes back to the
// provider's core when it is destroyed, so the provider must outlive its sessions.
std::unique_ptr<Session> Provider::open_session(DmiMemDsc reply_memdsc) {
    std::lock_guard g(core_->handles_mu);
    return std::unique_ptr<Session>(new Session(*this, core_->next_session++, reply_memdsc));
}

TestSwitches* Provider::switches() { return core_->switches.get(); }

int64_t Provider::Core::now_ms() const {
    // A clock installed after the open may stand below the value at open: time never runs back.
    const uint64_t now = rwd::base::clock_now();
    // The comparison must come first, because the unsigned subtraction would wrap to a huge value.
    // With wall 1000000 and clock 500 at open, a clock of 750 gives 1000250, while a clock of 400
    // gives 1000000.
    return wall_at_open + (now > clock_at_open ? static_cast<int64_t>(now - clock_at_open) : 0);
}

int64_t Provider::now_ms() const { return core_->now_ms(); }
std::string Provider::now_date() const { return date_text(core_->now_ms()); }
const std::filesystem::path& Provider::database() const { return core_->file; }
const rwd::site::Machine& Provider::machine() const { return core_->machine; }

// ---- Sessions, handles, version and configuration ---------------------------------------------------

Session::~Session() {
    auto& core = provider_.core();
    std::lock_guard g(core.handles_mu);
    // Ending a session unregisters the handles it left behind. erase returns the next entry, so
    // the iterator is advanced by hand only when nothing was erased.
    for (auto it = core.handles.begin(); it != core.handles.end();) {
        if (it->second.session == id_) it = core.handles.erase(it);
        else ++it;
    }
}

DmiErrorStatus Session::DmiRegister(DmiHandle* handle) {
    // The output is cleared before any check, so a failed call leaves 0, which begin_call never
    // accepts as a handle.
    if (handle) *handle = 0;
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::Register, 0, false, nullptr)) return st;
    if (!handle) return DMIERR_NO_RESPONSE_BUFFER;
    std::lock_guard g(core.handles_mu);
    // Should the counter wrap, 0 and the handles still in use are passed over: with 1 and 2 in
    // use, a counter back at 0 yields 3.
    DmiHandle h = core.next_handle++;
    while (h == 0 || core.handles.count(h)) h = core.next_handle++;
    // A new handle starts with the default language and keeps it until DmiSetConfig changes it.
    core.handles[h] = detail::HandleState{id_, kDefaultLanguage};
    *handle = h;
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiUnregister(DmiHandle handle) {
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::Unregister, handle, true, nullptr)) return st;
    std::lock_guard g(core.handles_mu);
    // begin_call has already let go of handles_mu. Erasing by key does nothing if another call
    // removed the handle in between.
    core.handles.erase(handle);
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiGetVersion(DmiHandle handle, DmiString** specLevel, DmiString** description,
                                      DmiFileTypeList** fileTypes) {
    if (specLevel) *specLevel = nullptr;
    if (description) *description = nullptr;
    if (fileTypes) *fileTypes = nullptr;
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::GetVersion, handle, true, nullptr)) return st;
    // Checked after begin_call, so a missing output pointer is reported only for a valid handle.
    if (!specLevel || !description || !fileTypes) return DMIERR_NO_RESPONSE_BUFFER;
    DmiErrorStatus st = 0;
    // Owned holds each reply until all three exist. If one allocation fails, the others are freed
    // on return and the caller's pointers stay null.
    Owned<DmiString> level(detail::new_string(kDmiLevel, memdsc_, st), memdsc_);
    Owned<DmiString> text(detail::new_string(core.description, memdsc_, st), memdsc_);
    Owned<DmiFileTypeList> types(DmiNewFileTypeList(2, memdsc_, &st), memdsc_);
    if (!level || !text || !types) return st ? st : DMIERR_OUT_OF_MEMORY;
    // The two entries fill the list that was allocated with size 2 above.
    types->list[0] = DMI_MIF_FILE_NAME;
    types->list[1] = DMI_MIF_FILE_DATA;
    *specLevel = level.release();
    *description = text.release();
    *fileTypes = types.release();
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Session::DmiGetConfig(DmiHandle handle, DmiString** language) {
    if (language) *language = nullptr;
    std::string lang;
    // The handle's language is copied out under handles_mu, so the reply is built without holding
    // the lock.
    if (auto st = begin_call(provider_.core(), id_, Call::GetConfig, handle, true, &lang)) return st;
    if (!language) return DMIERR_NO_RESPONSE_BUFFER;
    DmiErrorStatus st = 0;
    *language = detail::new_string(lang, memdsc_, st);
    return *language ? DMIERR_NO_ERROR : st;
}

// Accepts a language only if it is well formed, is not Unicode and is known to some component. The
// checks run in that order, and the handle changes only after all have passed.
DmiErrorStatus Session::DmiSetConfig(DmiHandle handle, const DmiString* language) {
    auto& core = provider_.core();
    if (auto st = begin_call(core, id_, Call::SetConfig, handle, true, nullptr)) return st;
    if (!language || (language->size && !language->body)) return DMIERR_ILL_FORMED_COMMAND;
    const std::string text(text_of(language));
    // A language has three fields, so exactly two bars: "en|US|iso8859-1" passes, "en|US" does
    // not.
    if (std::count(text.begin(), text.end(), '|') != 2) return DMIERR_ILL_FORMED_COMMAND;
    std::string lowered;
    // Only A to Z are lowered, which keeps the test independent of the process locale. The lowered
    // copy serves the search for "unicode" alone.
    for (char c : text) lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lowered.find("unicode") != std::string::npos) return DMIERR_UNICODE_NOT_SUPPORTED;
    bool known = false;
    {
        // This lock is released before handles_mu is taken below, so the two are never held
        // together here.
        std::shared_lock lock(core.mu);
        for (const auto& [id, c] : core.components) {
            // A language counts as known when it is a component's own, compared without case, or
            // when a component has texts for it.
            if (detail::same_no_case(c->language, text) || c->texts_for(text)) {
                known = true;
                break;
            }
        }
    }
    if (!known) return DMIERR_ILLEGAL_COMMAND;
    std::lock_guard g(core.handles_mu);
    // The handle may have been unregistered since begin_call checked it, so it is looked up again
    // under the lock.
    auto it = core.handles.find(handle);
    if (it == core.handles.end()) return DMIERR_ILLEGAL_HANDLE;
    // The language is stored in the caller's spelling, not lowered.
    it->second.language = text;
    return DMIERR_NO_ERROR;
}

// ---- Component instrumentation ------------------------------------------------------------------------

std::shared_ptr<Instrumentation> Provider::Core::route(DmiId comp, DmiId group, DmiId attr) const {
    // Registrations are appended, so walking backwards lets the newest one win where several cover
    // the same attribute.
    for (auto it = registrations.rbegin(); it != registrations.rend(); ++it) {
        if (it->component != comp) continue;
        // An entry with attribute 0 covers its whole group. A query with attr 0 asks for the whole
        // group and matches only such entries: an entry for attribute 3 answers a query for 3 but
        // not one for 0.
        for (const DmiAccessData& a : it->access)
            if (a.groupId == group && (a.attributeId == 0 || (attr != 0 && a.attributeId == attr))) return it->ci;
    }
    return nullptr;
}

// Finds the one instrumentation that can serve the group's rows: one registered for the whole
// group or, in a keyed group, one that all key attributes route to.
std::shared_ptr<Instrumentation> Provider::Core::table_route(DmiId comp, const detail::GroupDef& g) const {
    if (auto whole = route(comp, g.id, 0)) return whole;
    if (!g.keyed()) return nullptr;
    std::shared_ptr<Instrumentation> ci;
    // keys holds positions in attrs, not attribute IDs. With two keys, both routed to the same
    // instrumentation gives that one; a key without a route, or keys split between two, gives
    // null.
    for (size_t k : g.keys) {
        auto r = route(comp, g.id, g.attrs[k].id);
        if (!r || (ci && r != ci)) return nullptr;
        ci = r;
    }
    return ci;
}

// Matches as route does, but over the registrations that lose_ci set aside. It lets callers tell
// an attribute whose instrumentation was lost from one that never had any.
bool Provider::Core::routed_to_lost(DmiId comp, DmiId group, DmiId attr) const {
    for (const detail::CiRegistration& r : lost) {
        if (r.component != comp) continue;
        for (const DmiAccessData& a : r.access)
            if (a.groupId == group && (a.attributeId == 0 || a.attributeId == attr)) return true;
    }
    return false;
}

DmiErrorStatus Provider::register_ci(DmiId compId, const std::vector<DmiAccessData>& access,
                                     std::shared_ptr<Instrumentation> ci, DmiHandle* ciHandle) {
    if (ciHandle) *ciHandle = 0;
    if (!ci || !ciHandle) return DMIERR_ILL_FORMED_COMMAND;
    // No session or handle is involved here; the call serves only to count, delay or inject a
    // status.
    if (auto st = begin_call(*core_, 0, Call::RegisterCi, 0, false, nullptr)) return st;
    std::unique_lock lock(core_->mu);
    const detail::ComponentDef* c = core_->component(compId);
    if (!c) return DMIERR_COMPONENT_NOT_FOUND;
    // Every entry is checked against the component before anything is stored, so a rejected
    // registration leaves no trace. Attribute 0 names the whole group and needs only the group to
    // exist.
    for (const DmiAccessData& a : access) {
        const detail::GroupDef* g = c->group(a.groupId);
        if (!g) return DMIERR_GROUP_NOT_FOUND;
        if (a.attributeId != 0 && !g->attr(a.attributeId)) return DMIERR_ATTRIBUTE_NOT_FOUND;
    }
    detail::CiRegistration r;
    r.handle = core_->next_ci_handle++;
    r.component = compId;
    r.access = access;
    r.ci = std::move(ci);
    *ciHandle = r.handle;
    core_->registrations.push_back(std::move(r));
    // The component's instrumentation is back: what its lost registrations routed is routed again.
    auto& lost = core_->lost;
    // The match is on the component alone, whatever groups the new registration covers.
    lost.erase(std::remove_if(lost.begin(), lost.end(), [&](const auto& l) { return l.component == compId; }), lost.end());
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Provider::unregister_ci(DmiHandle ciHandle) { return withdraw_ci(ciHandle, false); }

DmiErrorStatus Provider::lose_ci(DmiHandle ciHandle) { return withdraw_ci(ciHandle, true); }

// Both ways remove the registration from routing. Unregistering forgets it, while losing it keeps
// its component and access list for routed_to_lost.
DmiErrorStatus Provider::withdraw_ci(DmiHandle ciHandle, bool lost) {
    // Locals are destroyed in reverse order, so this must be declared before the lock. Otherwise
    // the last reference could run the instrumentation's destructor while core.mu is held.
    std::shared_ptr<Instrumentation> gone;  // released after the lock
    std::unique_lock lock(core_->mu);
    auto& regs = core_->registrations;
    auto it = std::find_if(regs.begin(), regs.end(), [&](const auto& r) { return r.handle == ciHandle; });
    if (ciHandle == 0 || it == regs.end()) return DMIERR_UNKNOWN_CI_REGISTRY;
    // Taken out before the record is moved, so an entry in lost keeps no instrumentation alive.
    gone = std::move(it->ci);
    if (lost) core_->lost.push_back(std::move(*it));
    regs.erase(it);
    return DMIERR_NO_ERROR;
}

DmiErrorStatus Provider::DmiRegisterCi(const DmiRegisterInfo* info, DmiHandle* ciHandle, DmiString** dmiSpecLevel) {
    if (ciHandle) *ciHandle = 0;
    if (dmiSpecLevel) *dmiSpecLevel = nullptr;
    if (!info) return DMIERR_ILL_FORMED_COMMAND;
    std::vector<DmiAccessData> access;
    // A null access list is treated as an empty one, but a size without a list is rejected.
    if (info->accessData) {
        if (info->accessData->size && !info->accessData->list) return DMIERR_ILL_FORMED_COMMAND;
        access.assign(info->accessData->list, info->accessData->list + info->accessData->size);
    }
    DmiErrorStatus st = register_ci(info->componentId, access, instrumentation_from(*info), ciHandle);
    // The level string is optional; without a place for it the registration alone decides the
    // status.
    if (st || !dmiSpecLevel) return st;
    *dmiSpecLevel = detail::new_string(kDmiLevel, nullptr, st);
    return st;
}

namespace {

// The entry points of a DmiRegisterInfo, called as they are.
class CiFunctions final : public Instrumentation {
public:
    explicit CiFunctions(const DmiRegisterInfo& info) : f_(info) {}
    // An entry point left null answers DMIERR_NULL_ACCESS_FUNCTION, here and in the methods below,
    // so instrumentation need supply only the functions it supports.
    DmiErrorStatus get(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k, DmiAttributeData** r) override {
        return f_.ciGetAttribute ? f_.ciGetAttribute(c, g, a, l, k, r) : DMIERR_NULL_ACCESS_FUNCTION;
    }
    DmiErrorStatus get_next(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k,
                            DmiAttributeData** r) override {
        return f_.ciGetNextAttribute ? f_.ciGetNextAttribute(c, g, a, l, k, r) : DMIERR_NULL_ACCESS_FUNCTION;
    }
    DmiErrorStatus set(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k, DmiAttributeData* v) override {
        return f_.ciSetAttribute ? f_.ciSetAttribute(c, g, a, l, k, v) : DMIERR_NULL_ACCESS_FUNCTION;
    }
    DmiErrorStatus reserve(DmiId c, DmiId g, DmiId a, DmiAttributeValues* k, DmiAttributeData* v) override {
        return f_.ciReserveAttribute ? f_.ciReserveAttribute(c, g, a, k, v) : DMIERR_NULL_ACCESS_FUNCTION;
    }
    DmiErrorStatus release(DmiId c, DmiId g, DmiId a, DmiAttributeValues* k, DmiAttributeData* v) override {
        return f_.ciReleaseAttribute ? f_.ciReleaseAttribute(c, g, a, k, v) : DMIERR_NULL_ACCESS_FUNCTION;
    }
    DmiErrorStatus add_row(DmiRowData* row) override {
        return f_.ciAddRow ? f_.ciAddRow(row) : DMIERR_NULL_ACCESS_FUNCTION;
    }
    DmiErrorStatus delete_row(DmiRowData* row) override {
        return f_.ciDeleteRow ? f_.ciDeleteRow(row) : DMIERR_NULL_ACCESS_FUNCTION;
    }

private:
    // A copy, so the caller's structure need not outlive the registration. The entry points must
    // stay callable for as long as this object is in use.
    DmiRegisterInfo f_;
};

}  // namespace

std::shared_ptr<Instrumentation> instrumentation_from(const DmiRegisterInfo& info) {
    return std::make_shared<CiFunctions>(info);
}

// ---- Events and sinks -------------------------------------------------------------------------------

void Provider::add_sink(std::shared_ptr<IndicationSink> sink) {
    if (!sink) return;
    std::lock_guard g(core_->sinks_mu);
    // Duplicates are not filtered: a sink added twice is called twice for each indication.
    core_->sinks.push_back(std::move(sink));
}

void Provider::remove_sink(const std::shared_ptr<IndicationSink>& sink) {
    std::lock_guard g(core_->sinks_mu);
    auto& v = core_->sinks;
    // Sinks are compared by pointer, and every occurrence of this one is removed.
    v.erase(std::remove(v.begin(), v.end(), sink), v.end());
}

// Calls the sinks one after another on the caller's thread, in the order they were added.
void Provider::Core::indicate(const Indication& indication) {
    std::vector<std::shared_ptr<IndicationSink>> to_call;
    {
        std::lock_guard g(sinks_mu);
        // The copy lets sinks run without sinks_mu, so a sink may add or remove sinks from within
        // its call. It also keeps them alive, so a sink removed meanwhile may still receive this
        // indication.
        to_call = sinks;
    }
    for (const auto& s : to_call) s->indicate(indication);
}

DmiErrorStatus Provider::DmiOriginateEvent(DmiId compId, const DmiString* language, const DmiTimestamp* time,
                                           const DmiMultiRowData* rows) {
    if (!rows || (rows->size && !rows->list)) return DMIERR_ILL_FORMED_COMMAND;
    {
        // The lock is held only for the lookup, so core.mu is free again when the sinks run.
        std::shared_lock lock(core_->mu);
        if (!core_->component(compId)) return DMIERR_COMPONENT_NOT_FOUND;
    }
    Indication ind;
    ind.kind = Indication::Kind::Event;
    ind.component = compId;
    // A missing language becomes the default one and a missing time the provider's present time;
    // TestSwitches::originate_event relies on both.
    ind.language = language ? std::string(text_of(language)) : std::string(kDefaultLanguage);
    ind.time = time ? std::string(text_of(time)) : now_date();
    // The rows still belong to the caller and ind ends with this call, so a sink that needs them
    // later must copy them.
    ind.rows = rows;
    core_->indicate(ind);
    return DMIERR_NO_ERROR;
}

// ---- Test switches ----------------------------------------------------------------------------------

TestSwitches::TestSwitches(Provider& provider) : provider_(provider), state_(std::make_unique<State>()) {}
TestSwitches::~TestSwitches() = default;

void TestSwitches::inject_status(Call call, DmiErrorStatus status, unsigned count) {
    const auto i = static_cast<size_t>(call);
    if (i >= static_cast<size_t>(Call::Count)) return;
    std::lock_guard g(state_->mu);
    // Replaces whatever was left of an earlier injection for this call. Status 0 stores a count of
    // 0, which switches the injection off.
    state_->injections[i] = State::Injection{status, status ? count : 0};
}

// The cap is read and written atomically, so it needs no lock.
void TestSwitches::set_reply_cap(unsigned entries) { state_->cap = entries; }

void TestSwitches::fail_attribute(DmiId compId, DmiId groupId, DmiId attribId, DmiErrorStatus status) {
    std::lock_guard g(state_->mu);
    // Status 0 removes the entry, so the map never holds a zero and its being empty means that no
    // failure is set.
    if (status) state_->failures[{compId, groupId, attribId}] = status;
    else state_->failures.erase({compId, groupId, attribId});
    state_->any_failure = !state_->failures.empty();
}

void TestSwitches::set_delay(Call call, uint32_t ms) {
    const auto i = static_cast<size_t>(call);
    if (i >= static_cast<size_t>(Call::Count)) return;
    std::lock_guard g(state_->mu);
    // The delay stays for each later call of this kind until it is set again or reset() clears it.
    state_->delays[i] = ms;
}

DmiErrorStatus TestSwitches::set_value(DmiId compId, DmiId groupId, DmiId attribId, const DmiAttributeValues* keyList,
                                       const DmiDataUnion* value) {
    return detail::switch_set_value(provider_.core(), compId, groupId, attribId, keyList, value);
}

DmiErrorStatus TestSwitches::set_access(DmiId compId, DmiId groupId, DmiId attribId, DmiAccessMode access) {
    return detail::switch_set_access(provider_.core(), compId, groupId, attribId, access);
}

DmiErrorStatus TestSwitches::originate_event(DmiId compId, const DmiMultiRowData* rows) {
    return provider_.DmiOriginateEvent(compId, nullptr, nullptr, rows);
}

DmiErrorStatus TestSwitches::loop_rows(DmiId compId, DmiId groupId, unsigned rows) {
    // Only setting a loop checks the component and group; clearing one with 0 rows works even
    // after the component is gone.
    if (rows) {
        std::shared_lock lock(provider_.core().mu);
        const detail::ComponentDef* c = provider_.core().component(compId);
        if (!c) return DMIERR_COMPONENT_NOT_FOUND;
        if (!c->group(groupId)) return DMIERR_GROUP_NOT_FOUND;
    }
    std::lock_guard g(state_->mu);
    if (rows) state_->loops[{compId, groupId}] = rows;
    else state_->loops.erase({compId, groupId});
    state_->any_loop = !state_->loops.empty();
    return DMIERR_NO_ERROR;
}

// Clears the loops, injections, delays, cap and failures, but not the call counters, which
// call_counts(true) sets to zero.
void TestSwitches::reset() {
    std::lock_guard g(state_->mu);
    state_->loops.clear();
    state_->any_loop = false;
    for (auto& i : state_->injections) i = State::Injection{};
    for (auto& d : state_->delays) d = 0;
    state_->cap = 0;
    state_->failures.clear();
    state_->any_failure = false;
}

std::vector<uint32_t> TestSwitches::call_counts(bool reset) {
    std::vector<uint32_t> counts;
    counts.reserve(static_cast<size_t>(Call::Count));
    // exchange reads and clears a counter in one step, so a call counted at the same moment is not
    // lost. The counters are taken one by one, so the list is not a single snapshot while calls
    // are running.
    for (auto& c : state_->calls) counts.push_back(reset ? c.exchange(0) : c.load());
    return counts;
}

}  // namespace rwd::dmi::provider
