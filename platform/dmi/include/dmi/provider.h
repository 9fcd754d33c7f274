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
// (or 0) on every failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dmi/status.h"
#include "dmi/types.h"
#include "dmi/util.h"
#include "site/site.h"

namespace rwd::dmi::provider {

// The specification level DmiGetVersion and DmiRegisterCi answer.
inline constexpr const char kSpecLevel[] = "DMI 2.0";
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
    // with a ManualClock sets and moves it.
    std::optional<int64_t> wall_time_ms;
};

// The management calls, for the test switches (and the daemon's request kinds).
enum class Call : uint8_t {
    Register,
    Unregister,
    GetVersion,
    GetConfig,
    SetConfig,
    ListComponents,
    ListComponentsByClass,
    ListLanguages,
    ListClassNames,
    ListGroups,
    ListAttributes,
    GetAttribute,
    GetMultiple,
    SetAttribute,
    SetMultiple,
    AddRow,
    DeleteRow,
    AddComponent,
    AddGroup,
    AddLanguage,
    DeleteComponent,
    DeleteGroup,
    DeleteLanguage,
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
// outlive their provider.
//
// Request modes: DMI_UNIQUE the item named, DMI_FIRST from the first item (the id is ignored),
// DMI_NEXT the items after the one named. Another mode: DMIERR_ILL_FORMED_COMMAND. A list's maxCount
// 0 means no limit. When the test switch "reply cap" is on, list and row replies carry at most that
// many entries and answer DMIERR_NO_ERROR_MORE_DATA (1) when more follow; the caller goes on with
// DMI_NEXT from the last id (rows: asks again for the attributes not yet returned).
class Session {
public:
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    DmiMemDsc reply_descriptor() const { return memdsc_; }

    DmiErrorStatus DmiRegister(DmiHandle* handle);
    DmiErrorStatus DmiUnregister(DmiHandle handle);
    DmiErrorStatus DmiGetVersion(DmiHandle handle, DmiString** specLevel, DmiString** description,
                                 DmiFileTypeList** fileTypes);
    DmiErrorStatus DmiGetConfig(DmiHandle handle, DmiString** language);
    DmiErrorStatus DmiSetConfig(DmiHandle handle, const DmiString* language);

    DmiErrorStatus DmiListComponents(DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount,
                                     DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId,
                                     DmiComponentList** reply);
    DmiErrorStatus DmiListComponentsByClass(DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount,
                                            DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId,
                                            const DmiString* className, const DmiAttributeValues* keyList,
                                            DmiComponentList** reply);
    DmiErrorStatus DmiListLanguages(DmiHandle handle, DmiUnsigned maxCount, DmiId compId, DmiStringList** reply);
    DmiErrorStatus DmiListClassNames(DmiHandle handle, DmiUnsigned maxCount, DmiId compId, DmiClassNameList** reply);
    DmiErrorStatus DmiListGroups(DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount,
                                 DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId, DmiId groupId,
                                 DmiGroupList** reply);
    DmiErrorStatus DmiListAttributes(DmiHandle handle, DmiRequestMode requestMode, DmiUnsigned maxCount,
                                     DmiBoolean getPragma, DmiBoolean getDescription, DmiId compId, DmiId groupId,
                                     DmiId attribId, DmiAttributeList** reply);

    DmiErrorStatus DmiGetAttribute(DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId,
                                   const DmiAttributeValues* keyList, DmiDataUnion** value);
    DmiErrorStatus DmiGetMultiple(DmiHandle handle, const DmiMultiRowRequest* request, DmiMultiRowData** reply);
    DmiErrorStatus DmiSetAttribute(DmiHandle handle, DmiId compId, DmiId groupId, DmiId attribId, DmiSetMode setMode,
                                   const DmiAttributeValues* keyList, const DmiDataUnion* value);
    DmiErrorStatus DmiSetMultiple(DmiHandle handle, DmiSetMode setMode, const DmiMultiRowData* rowData);
    DmiErrorStatus DmiAddRow(DmiHandle handle, const DmiRowData* rowData);
    DmiErrorStatus DmiDeleteRow(DmiHandle handle, const DmiRowData* rowData);

    DmiErrorStatus DmiAddComponent(DmiHandle handle, const DmiFileDataList* fileData, DmiId* compId,
                                   DmiStringList** errors);
    DmiErrorStatus DmiAddGroup(DmiHandle handle, const DmiFileDataList* fileData, DmiId compId, DmiId* groupId,
                               DmiStringList** errors);
    DmiErrorStatus DmiAddLanguage(DmiHandle handle, const DmiFileDataList* fileData, DmiId compId,
                                  DmiStringList** errors);
    DmiErrorStatus DmiDeleteComponent(DmiHandle handle, DmiId compId);
    DmiErrorStatus DmiDeleteGroup(DmiHandle handle, DmiId compId, DmiId groupId);
    DmiErrorStatus DmiDeleteLanguage(DmiHandle handle, const DmiString* language, DmiId compId);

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
    // The component-instrumentation interface's form: the entry points of `info`, and the
    // specification level (under the default descriptor; may be null).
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
    void reset();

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
