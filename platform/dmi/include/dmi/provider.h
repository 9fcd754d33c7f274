// The DMI service provider's core: the database of installed components, their groups, attribute
// definitions and values, the routing of requests to component instrumentation, and every management
// call with the semantics management applications rely on. It runs in the process that opens it;
// the dmispd daemon serves the same object over its sockets, one Session per connection.
//
// One provider per machine: Provider::open() opens the database <machine root>/dmi/provider.db of
// the machine the process runs on ($RWD_MACHINE) and holds it exclusively until the provider is
// destroyed; a second open of the same database fails with DMIERR_SP_INACTIVE.
//
// The database is SQLite in WAL mode. Every call that changes something is one transaction,
// committed before the call returns: what a call reported as done survives the process being
// killed. A call that fails changes nothing. Installed components, static values and provider-held
// table rows survive restarts with the same ids and in the same order.
//
// Component 1 is the provider's own, present in every database: group 1 "DMTF|ComponentID|001",
// group 2 "DMTF|SP Indication Subscription|001" and group 3 "DMTF|SPFilterInformation|001" (tables
// whose rows management applications add and delete).
//
// Replies are allocated with the utility library (dmi/util.h) under the session's reply descriptor
// and belong to the caller, who frees them with the matching free function. Outputs are set to null
// (or 0) on every failure, except the partial row replies of DmiGetMultiple and the error lists of
// the install calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dmi/management_calls.h"
#include "dmi/status.h"
#include "dmi/types.h"
#include "dmi/util.h"
#include "site/site.h"

namespace rwd::dmi::provider {

// The DMI level text that DmiGetVersion and DmiRegisterCi answer.
inline constexpr const char kDmiLevel[] = "DMI 2.0";
// The language of a new registration, and of every component whose MIF names none.
inline constexpr const char kDefaultLanguage[] = "en|US|iso8859-1";

// The provider's own component and its groups.
inline constexpr DmiId kProviderComponent = 1;
inline constexpr DmiId kComponentIdGroup = 1;
inline constexpr DmiId kSubscriptionGroup = 2;
inline constexpr DmiId kFilterGroup = 3;
inline constexpr const char kComponentIdClass[] = "DMTF|ComponentID|001";
inline constexpr const char kSubscriptionClass[] = "DMTF|SP Indication Subscription|001";
inline constexpr const char kFilterClass[] = "DMTF|SPFilterInformation|001";

// The description DmiGetVersion gives on a machine of that kind: it names "Win32" on the Windows
// kinds, "UnixWare" or "Netware" on the others (and then never contains "Win32").
std::string description_for(rwd::site::Kind kind);

// DMI dates ("yyyymmddHHMMSS.uuuuuu+ooo", the offset from UTC in minutes) and the provider's time in
// milliseconds since 1970-01-01 UTC. date_text writes UTC ("+000"); parse_date accepts any offset
// and gives the UTC time, or nothing when the text does not have the form (25 characters: digits,
// '.', '+' or '-'). A date of zeros ("00000000000000.000000+000") parses to nothing.
std::string date_text(int64_t ms_since_1970);
std::optional<int64_t> parse_date(std::string_view text);
// Whether a class string matches a class pattern: both "defining body|name|version"; an empty field
// of the pattern matches any text ("||" matches every class). Fields compare without ASCII case.
bool class_matches(std::string_view pattern, std::string_view class_name);

struct Options {
    // The DmiGetVersion description; empty: description_for(the machine's kind).
    std::string description;
    // Whether switches() answers (the daemon sets this only when started with its test flag).
    bool test_switches = false;
    // The wall time, in ms since 1970 UTC, at the moment of open; unset: the host's time. The
    // provider's time then runs on the process clock (base/clock.h) from there, so that a test
    // with a ManualClock (installed before the open) sets and moves it.
    std::optional<int64_t> wall_time_ms;
};

// The management calls, for the test switches (and the daemon's request kinds).
enum class Call : uint8_t {
#define RWD_DMI_CALL_KIND(name, params, args, wire) name,
    DMI_MANAGEMENT_CALLS(RWD_DMI_CALL_KIND)
#undef RWD_DMI_CALL_KIND
    // Not a management call: the registrations of component instrumentation (DmiRegisterCi), so
    // that the switches can refuse or delay them and count them like the calls.
    RegisterCi,
    Count
};
// "DmiListComponents" ...; parse_call takes that name or the one without "Dmi", in any case.
std::string_view call_name(Call call);
std::optional<Call> parse_call(std::string_view name);

// A component instrumentation as the provider calls it: the seven entry points of DmiRegisterInfo.
// keyList null asks for the first row (never meaningful for get_next). A get's reply is allocated
// by the instrumentation with the utility library; the provider frees it. Calls come on the threads
// of the provider's callers, several at once, and no provider lock is held while they run.
class Instrumentation {
public:
    virtual ~Instrumentation() = default;
    virtual DmiErrorStatus get(DmiId compId, DmiId groupId, DmiId attribId, DmiString* language,
                               DmiAttributeValues* keyList, DmiAttributeData** reply) = 0;
    virtual DmiErrorStatus get_next(DmiId compId, DmiId groupId, DmiId attribId, DmiString* language,
                                    DmiAttributeValues* keyList, DmiAttributeData** reply) = 0;
    virtual DmiErrorStatus set(DmiId compId, DmiId groupId, DmiId attribId, DmiString* language,
                               DmiAttributeValues* keyList, DmiAttributeData* value) = 0;
    virtual DmiErrorStatus reserve(DmiId compId, DmiId groupId, DmiId attribId, DmiAttributeValues* keyList,
                                   DmiAttributeData* value) = 0;
    virtual DmiErrorStatus release(DmiId compId, DmiId groupId, DmiId attribId, DmiAttributeValues* keyList,
                                   DmiAttributeData* value) = 0;
    virtual DmiErrorStatus add_row(DmiRowData* row) = 0;
    virtual DmiErrorStatus delete_row(DmiRowData* row) = 0;
    // The gets of several attributes of one row with the same keys (the provider reading a row):
    // st[i] and replies[i] answer attribs[i]; the replies are the caller's, freed as a get's. Only the
    // answers up to the first failure are used. The default asks them in turn, each with its own copy
    // of the keys, and stops at the first failure (the rest answer DMIERR_GET_ERROR unasked);
    // instrumentation behind a connection sends them all at once.
    virtual void get_several(DmiId compId, DmiId groupId, const DmiId* attribs, size_t count, DmiString* language,
                             const DmiAttributeValues* keyList, DmiErrorStatus* st, DmiAttributeData** replies);
    // One row of a walk of a table this instrumentation serves: the keys of the next row (next:
    // get_next of each of the keyCount key attributes with the given keys) or of the first (get of
    // each without keys), then the gets of the other attributes with the keys those answered.
    // attribs holds the key attributes first, then the others; st[i] and replies[i] answer
    // attribs[i], the replies are the caller's. The gets are asked only once every key answered;
    // only the answers up to the first failure are used. The default asks the keys in turn, each
    // with its own copy of the given keys, and stops at the first failure (the rest answer
    // DMIERR_GET_ERROR unasked), then asks the others through get_several; instrumentation behind
    // a connection that can takes the whole row in one call.
    virtual void get_row(DmiId compId, DmiId groupId, bool next, const DmiId* attribs, size_t keyCount, size_t count,
                         DmiString* language, const DmiAttributeValues* keyList, DmiErrorStatus* st,
                         DmiAttributeData** replies);
};

// The entry points of a DmiRegisterInfo as an Instrumentation (a null entry answers
// DMIERR_NULL_ACCESS_FUNCTION).
std::shared_ptr<Instrumentation> instrumentation_from(const DmiRegisterInfo& info);

// What the provider tells the indication delivery: events originated by instrumentation (or a test
// switch) and the changes of components, groups and languages. Sinks are called after the change is
// committed, on the thread that made it, with no provider lock held; a sink must not block.
struct Indication {
    enum class Kind { Event, ComponentAdded, ComponentDeleted, LanguageAdded, LanguageDeleted, GroupAdded, GroupDeleted };
    Kind kind = Kind::Event;
    DmiId component = 0;
    DmiId group = 0;          // GroupAdded, GroupDeleted
    std::string language;     // Event, LanguageAdded, LanguageDeleted
    std::string time;         // the 25-character date of the event or change, on the provider's clock
    std::string name;         // ComponentAdded, GroupAdded: the component's or group's name
    std::string description;  // ComponentAdded, GroupAdded
    std::string class_name;   // GroupAdded
    std::vector<DmiId> keys;  // GroupAdded: its key attribute ids
    const DmiMultiRowData* rows = nullptr;  // Event: the event's rows, valid during the call
};

class IndicationSink {
public:
    virtual ~IndicationSink() = default;
    virtual void indicate(const Indication& indication) = 0;
};

class Provider;
class TestSwitches;

// One client's connection to the provider: the management calls, with the arguments of the DMI 2.0
// management interface. A session may hold several handles (each DmiRegister gives one); a handle
// works only in the session that registered it (DMIERR_ILLEGAL_HANDLE elsewhere), and ending the
// session unregisters them all. Sessions are safe for use by several threads at once and must not
// outlive their provider. A null pointer for a reply: DMIERR_NO_RESPONSE_BUFFER; a null or
// inconsistent request record (a size without its list): DMIERR_ILL_FORMED_COMMAND.
//
// Request modes: DMI_UNIQUE the item named, DMI_FIRST from the first item (the id is ignored),
// DMI_NEXT the items after the one named (components: after that id, groups and attributes: after
// that item in the component's order; an item not there: its "not found" status). Another mode:
// DMIERR_ILL_FORMED_COMMAND. Nothing left to list: the "not found" status of the level
// (DMIERR_COMPONENT_NOT_FOUND, DMIERR_GROUP_NOT_FOUND, DMIERR_ATTRIBUTE_NOT_FOUND). maxCount 0 means
// no limit; a limit cuts the reply without "more data". Under the test switch "reply cap" list and
// row replies carry at most that many entries and answer DMIERR_NO_ERROR_MORE_DATA (1) while more
// follow; the caller goes on with DMI_NEXT from the last id (rows: asks again for the attributes not
// yet returned). Pragmas and descriptions are in an entry only when asked for and not empty.
//
// Orders: components by id, which is the order of installation (ids are never given out again);
// groups as the MIF declares them, then as added; attributes as declared; rows of a table in the
// order they were installed or added. Texts (component, group, attribute and enumeration names and
// descriptions) come in the handle's language when the component has a mapping for it, else in the
// component's installation language.
class Session {
public:
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    DmiMemDsc reply_descriptor() const { return memdsc_; }

    // The management calls (dmi/management_calls.h), as the provider answers them:
    // - DmiGetVersion: kDmiLevel, the description (Options), and the file types DMI_MIF_FILE_NAME and
    //   DMI_MIF_FILE_DATA.
    // - DmiGetConfig: The handle's language (kDefaultLanguage until DmiSetConfig).
    // - DmiSetConfig: A language some installed component has (compared without ASCII case): its
    //   installation language or an added mapping. DMIERR_ILLEGAL_COMMAND for any other,
    //   DMIERR_UNICODE_NOT_SUPPORTED for a "unicode" one, DMIERR_ILL_FORMED_COMMAND for a text without
    //   the form "lang|territory|code".
    // - DmiListComponents: Entries {id, name, pragma, description, exactMatch 0}.
    // - DmiListComponentsByClass: The components holding a group whose class matches `className`
    //   (class_matches; null or empty: any). With a key list, only those whose group has a row with
    //   those values (compared by attribute id); exactMatch is 1 when the list names all the group's
    //   keys. A table served by instrumentation is asked (get of its first key attribute with the list)
    //   when the list names all its keys.
    // - DmiListLanguages: The installation language first, then the added mappings in order of addition.
    // - DmiListClassNames: Entries {group id, class string}, the class string's zero counted in its
    //   size.
    // - DmiListGroups: Entries {id, name, pragma, className, description, keyList (null for a group
    //   without keys)}.
    // - DmiListAttributes: Entries {id, name, pragma (never), description, storage, access (as now in
    //   force), type, maxSize (strings; else 0), enumList (null unless an enumeration)}.
    // - DmiGetAttribute: One value. A scalar group's one row; a table's row named by keyList, or its
    //   first row without one. DMIERR_ILLEGAL_TO_GET (write-only), DMIERR_ATTRIBUTE_NOT_SUPPORTED
    //   (unsupported), DMIERR_ROW_NOT_FOUND, DMIERR_ILLEGAL_KEYS (a key list that does not name each key
    //   attribute once with a value of its type), DMIERR_DIRECT_INTERFACE_NOT_REGISTERED (a value the
    //   MIF leaves to instrumentation that is not registered), DMIERR_UNKNOWN_VALUE (no value known
    //   yet).
    // - DmiGetMultiple: One row per row request: a scalar group's one row (DMI_UNIQUE or DMI_FIRST, keys
    //   ignored; DMI_NEXT: DMIERR_ROW_NOT_FOUND); a table's first row (DMI_FIRST, or DMI_UNIQUE without
    //   keys), the row after the one the keys name (DMI_NEXT; no keys: DMIERR_ILLEGAL_KEYS) or the row
    //   they name (DMI_UNIQUE); none: DMIERR_ROW_NOT_FOUND. A reply row carries its class string, its
    //   key list (tables) and the values of the ids asked for in that order (ids null or empty: every
    //   attribute), key attributes included, write-only and unsupported ones left out. The first
    //   attribute that cannot be read (unknown id DMIERR_ATTRIBUTE_NOT_FOUND, the statuses of
    //   DmiGetAttribute, an instrumentation's status) ends the reply: the row then holds the values
    //   before it and the call answers that status. The reply holds the rows read up to there; it is
    //   null only when the call failed before any row was found.
    // - DmiSetAttribute: Writes are checked against the definition before anything is applied:
    //   DMIERR_ILLEGAL_TO_SET (read-only), DMIERR_ATTRIBUTE_NOT_SUPPORTED, DMIERR_ILL_FORMED_COMMAND (a
    //   value of another type, a null string, a malformed date, an unknown set mode),
    //   DMIERR_VALUE_EXCEEDS_MAXSIZE, DMIERR_ENUM_ERROR, then the row (DMIERR_ILLEGAL_KEYS,
    //   DMIERR_ROW_NOT_FOUND). A change of key values that would repeat another row's keys:
    //   DMIERR_ILLEGAL_KEYS. DMI_SET writes; DMI_RESERVE and DMI_RELEASE only check values the provider
    //   holds, and reach instrumentation as such. Values instrumentation serves go to it with DMI_SET
    //   directly (no reserve first).
    // - DmiSetMultiple: Every value of every row, checked as above, then written in one transaction (all
    //   or nothing for what the provider holds; what instrumentation has accepted is not undone by a
    //   later failure).
    // - DmiAddRow: A row of a table, its keys from the key list and the values (which must agree), the
    //   values it leaves out taking the MIF's; added after the table's last row. DMIERR_ILLEGAL_KEYS
    //   when a row with those keys exists, DMIERR_UNABLE_TO_ADD_ROW without every key or for a scalar
    //   group.
    // - DmiDeleteRow: The row its keys name (the key list, else the key attributes among the values).
    //   DMIERR_ROW_NOT_FOUND when there is none, DMIERR_UNABLE_TO_DELETE_ROW for a scalar group.
    // - DmiAddComponent: The MIF comes from the first file-data entry: DMI_MIF_FILE_DATA its bytes,
    //   DMI_MIF_FILE_NAME a path on this machine (Windows or POSIX form, resolved through the machine's
    //   path layer). DMIERR_INVALID_FILE_TYPE for another type, DMIERR_FILE_ERROR when the file cannot
    //   be found or read, DMIERR_BAD_MIF_FILE when it does not parse; `errors` (may be null) then gets
    //   the error texts ("line N: ..."), and stays null on success. A failed install changes nothing.
    // - DmiAddGroup: Every group with an id of the MIF's component block, after the component's groups;
    //   groupId is the first. A group id the component has: DMIERR_BAD_MIF_FILE.
    // - DmiAddLanguage: A language mapping: a MIF whose groups and attributes match the component's, in
    //   a language the component does not have yet.
    // - DmiDeleteComponent: Component 1: DMIERR_CANT_UNINSTALL_SP_COMPONENT. Withdraws the component's
    //   instrumentation.
    // - DmiDeleteGroup: Group 1 of any component and the groups of component 1:
    //   DMIERR_CANT_UNINSTALL_GROUP.
    // - DmiDeleteLanguage: An added mapping; the installation language, or one the component lacks:
    //   DMIERR_CANT_UNINSTALL_COMPONENT_LANGUAGE.
#define RWD_DMI_SESSION_CALL(name, params, args, wire) DmiErrorStatus Dmi##name params;
    DMI_MANAGEMENT_CALLS(RWD_DMI_SESSION_CALL)
#undef RWD_DMI_SESSION_CALL

private:
    friend class Provider;
    Session(Provider& provider, uint64_t id, DmiMemDsc memdsc) : provider_(provider), id_(id), memdsc_(memdsc) {}
    Provider& provider_;
    uint64_t id_;
    DmiMemDsc memdsc_;
};

class Provider {
public:
    // Opens (creating on first use) the provider of the machine this process runs on. Null with the
    // status: DMIERR_SP_INACTIVE when there is no usable machine or another provider holds the
    // database, DMIERR_DATABASE_CORRUPT when the file is not a provider database of this version
    // (`error` says what).
    static std::unique_ptr<Provider> open(const Options& options, DmiErrorStatus* status,
                                          std::string* error = nullptr);
    ~Provider();
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    // A new client session whose replies are allocated under `reply_memdsc`.
    std::unique_ptr<Session> open_session(DmiMemDsc reply_memdsc = nullptr);

    // Component instrumentation. A registration routes the (group, attribute) pairs of its access
    // list (attribute 0 = the whole group) of one component to `ci`; the newest registration wins
    // where two overlap. Everything else is answered from the database. DMIERR_COMPONENT_NOT_FOUND,
    // DMIERR_GROUP_NOT_FOUND and DMIERR_ATTRIBUTE_NOT_FOUND for pairs naming nothing installed.
    // Unregistering withdraws the routing at once (calls in flight finish); deleting the component
    // withdraws it too.
    DmiErrorStatus register_ci(DmiId compId, const std::vector<DmiAccessData>& access,
                               std::shared_ptr<Instrumentation> ci, DmiHandle* ciHandle);
    DmiErrorStatus unregister_ci(DmiHandle ciHandle);
    // The instrumentation of a registration went away without withdrawing it (its connection ended):
    // withdrawn as unregister_ci does, but until the component registers again (or is deleted) a set
    // or reserve of what it routed answers DMIERR_UNKNOWN_CI_REGISTRY, the status of a call whose
    // instrumentation is gone, rather than what the database holds for it (no rows: "row not found").
    DmiErrorStatus lose_ci(DmiHandle ciHandle);
    // The component-instrumentation interface's form: the entry points of `info`, and the
    // DMI level text (under the default descriptor; may be null).
    DmiErrorStatus DmiRegisterCi(const DmiRegisterInfo* info, DmiHandle* ciHandle, DmiString** dmiSpecLevel);
    DmiErrorStatus DmiUnregisterCi(DmiHandle ciHandle) { return unregister_ci(ciHandle); }
    // An event of a component: handed to the sinks with the time stamp `time`, or the provider's
    // time when null, and the language (kDefaultLanguage when null). DMIERR_COMPONENT_NOT_FOUND,
    // DMIERR_ILL_FORMED_COMMAND without rows.
    DmiErrorStatus DmiOriginateEvent(DmiId compId, const DmiString* language, const DmiTimestamp* time,
                                     const DmiMultiRowData* rows);

    void add_sink(std::shared_ptr<IndicationSink> sink);
    void remove_sink(const std::shared_ptr<IndicationSink>& sink);

    // The test switches: null unless the provider was opened with Options::test_switches.
    TestSwitches* switches();

    // The provider's time (ms since 1970 UTC) and as a DMI date.
    int64_t now_ms() const;
    std::string now_date() const;
    const std::filesystem::path& database() const;
    const rwd::site::Machine& machine() const;

    struct Core;
    Core& core() { return *core_; }

private:
    explicit Provider(std::unique_ptr<Core> core);
    DmiErrorStatus withdraw_ci(DmiHandle ciHandle, bool lost);
    std::unique_ptr<Core> core_;
};

// Faults and changes for tests, reachable in process only (and, through the daemon, only over the
// local socket of a provider started with its test flag). Switches last until cleared (reset()
// clears them all) unless they say otherwise.
class TestSwitches {
public:
    // The next `count` calls of that kind answer `status` and do nothing else.
    void inject_status(Call call, DmiErrorStatus status, unsigned count = 1);
    // At most `entries` entries (components, groups, attributes, row values) per reply, the rest
    // following with status 1; 0 turns it off.
    void set_reply_cap(unsigned entries);
    // Reads of that attribute (DmiGetAttribute, DmiGetMultiple) fail with `status`: a row reply then
    // holds the values before it and carries the status. status 0 clears it.
    void fail_attribute(DmiId compId, DmiId groupId, DmiId attribId, DmiErrorStatus status);
    // Each call of that kind first waits `ms` on the process clock (0: none).
    void set_delay(Call call, uint32_t ms);
    // Changes a provider-held value as the instrumentation side would: no access check, but the
    // value must fit the definition (the statuses of DmiSetAttribute). keyList names the row of a
    // table (null for a scalar group).
    DmiErrorStatus set_value(DmiId compId, DmiId groupId, DmiId attribId, const DmiAttributeValues* keyList,
                             const DmiDataUnion* value);
    // Changes an attribute's access mode (MIF_READ_ONLY ... MIF_UNSUPPORTED), persistently.
    DmiErrorStatus set_access(DmiId compId, DmiId groupId, DmiId attribId, DmiAccessMode access);
    // Originates an event of a component with these rows (DmiOriginateEvent with the provider's time).
    DmiErrorStatus originate_event(DmiId compId, const DmiMultiRowData* rows);
    // A table held by the provider walks in a circle, as a circular log read past its end: DMI_NEXT
    // from its `rows`-th row, from any later one or from its last row answers its first row again.
    // 0 clears it. Only rows the provider holds loop (instrumentation serves its own walks).
    // DMIERR_COMPONENT_NOT_FOUND or DMIERR_GROUP_NOT_FOUND when there is no such group to loop.
    DmiErrorStatus loop_rows(DmiId compId, DmiId groupId, unsigned rows);
    // Clears the switches above (not the call counts).
    void reset();

    // The management calls of each kind that reached the provider since it opened or the counts
    // were last reset, indexed by Call (Call::Count entries). Every call counts, also one refused or
    // answered with an injected status; the switches themselves do not. With `reset` the counts go
    // back to 0 as they are read (no call is lost between the read and the reset).
    std::vector<uint32_t> call_counts(bool reset = false);

    // Used by the provider's calls.
    struct State;
    explicit TestSwitches(Provider& provider);
    ~TestSwitches();
    State& state() { return *state_; }

private:
    Provider& provider_;
    std::unique_ptr<State> state_;
};

}  // namespace rwd::dmi::provider
