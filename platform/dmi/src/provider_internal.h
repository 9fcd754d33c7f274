// The provider's inside: the in-memory model of what is installed, its SQLite store, and the core
// that the sessions call.
//
// The model is the whole database held in memory: reads are served from it, and every change is
// written to SQLite in one transaction first and applied to the model only after the commit. One
// shared mutex guards the model, the SQLite connection and the instrumentation registrations:
// readers take it shared, writers exclusively. Calls into instrumentation are made with no lock
// held.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <map>
#include <tuple>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dmi/mif.h"
#include "dmi/provider.h"

namespace rwd::dmi::provider::detail {

using mif::Value;

// ---- The model -------------------------------------------------------------------------------------

struct AttrDef {
    DmiId id = 0;
    std::string name;
    std::string description;
    DmiDataType type = MIF_INTEGER;
    DmiUnsigned max_size = 0;
    DmiAccessMode access = MIF_READ_ONLY;
    DmiStorageType storage = MIF_COMMON;
    mif::ValueSource source = mif::ValueSource::None;
    std::string path;  // the instrumentation path of an instrumented value
    bool is_enum = false;
    std::string enum_name;
    std::vector<mif::EnumItem> items;
    std::optional<Value> default_value;  // the MIF's literal Value
    int key_pos = 0;                     // 1-based place in the group's key list; 0: not a key
};

// One row: a value (or nothing known) per attribute, in definition order.
struct Row {
    std::vector<std::optional<Value>> cells;
};

struct GroupDef {
    DmiId id = 0;
    int64_t seq = 0;  // place in the component (MIF order, then order of addition)
    std::string name;
    std::string class_name;
    std::string description;
    std::string pragma;
    std::vector<AttrDef> attrs;               // definition order
    std::unordered_map<DmiId, size_t> index;  // attribute id -> place in attrs
    std::vector<size_t> keys;                 // places of the key attributes, in key order
    std::map<int64_t, Row> rows;              // by row id, which is the order of installation or addition
    std::unordered_map<std::string, int64_t> by_key;  // key text -> row id
    int64_t next_row = 1;

    bool keyed() const { return !keys.empty(); }
    const AttrDef* attr(DmiId id) const {
        auto it = index.find(id);
        return it == index.end() ? nullptr : &attrs[it->second];
    }
    // Scalar groups keep their one row under this id.
    static constexpr int64_t kScalarRow = 1;
};

struct Translation {
    int64_t seq = 0;  // the order of addition, as stored
    std::string language;
    std::string mif;                              // the language MIF as installed
    std::shared_ptr<const mif::Component> texts;  // parsed from it
};

struct ComponentDef {
    DmiId id = 0;
    std::string name;
    std::string description;
    std::string pragma;
    std::string language;                   // the installation language
    std::vector<Translation> translations;  // added languages, in order of addition
    std::vector<std::unique_ptr<GroupDef>> groups;  // by seq

    GroupDef* group(DmiId id) const {
        for (const auto& g : groups)
            if (g->id == id) return g.get();
        return nullptr;
    }
    // The texts of a language other than the installation language, or null.
    const mif::Component* texts_for(std::string_view language) const;
};

// ASCII case-insensitive equality (languages, names).
bool same_no_case(std::string_view a, std::string_view b);

// The key text of a row: its key values in key order, each made canonical.
std::string key_text(const GroupDef& g, const Row& row);
std::string value_key(const Value& v);

// Makes a value from a DMI value for an attribute, checking it against the definition:
// DMIERR_ILL_FORMED_COMMAND for another type, a null string or a malformed date,
// DMIERR_VALUE_EXCEEDS_MAXSIZE for a string longer than the declared size, DMIERR_ENUM_ERROR for a
// number that is not a value of the attribute's enumeration.
DmiErrorStatus value_from(const DmiDataUnion& data, const AttrDef& a, Value& out);
// Whether text has the 25-character date form.
bool date_form(std::string_view text);

// What the MIF checks of a language mapping need to know of an installed component.
mif::Component as_mif(const ComponentDef& c);

// A component built from a parsed MIF (no ids of rows yet given out beyond the table's).
std::unique_ptr<ComponentDef> build_component(const mif::Component& c, DmiId id);
std::unique_ptr<GroupDef> build_group(const mif::Group& g, int64_t seq);

// ---- The store -------------------------------------------------------------------------------------

class Store {
public:
    ~Store();
    // Opens the file exclusively, creating the schema when new. DMIERR_SP_INACTIVE when another
    // connection holds it, DMIERR_DATABASE_CORRUPT otherwise.
    DmiErrorStatus open(const std::filesystem::path& file, std::string* error);
    bool created() const { return created_; }

    DmiErrorStatus load(std::map<DmiId, std::unique_ptr<ComponentDef>>& components, DmiId& next_component);

    // Every write runs inside begin() ... commit(); rollback() undoes it.
    DmiErrorStatus begin();
    DmiErrorStatus commit();
    void rollback();

    DmiErrorStatus put_next_component(DmiId next);
    DmiErrorStatus insert_component(const ComponentDef& c);
    DmiErrorStatus delete_component(DmiId comp);
    DmiErrorStatus insert_group(DmiId comp, const GroupDef& g);
    DmiErrorStatus delete_group(DmiId comp, DmiId group);
    DmiErrorStatus insert_translation(DmiId comp, int64_t seq, const Translation& t);
    DmiErrorStatus delete_translation(DmiId comp, std::string_view language);
    DmiErrorStatus insert_row(DmiId comp, const GroupDef& g, int64_t row_id, const Row& row);
    DmiErrorStatus delete_row(DmiId comp, DmiId group, int64_t row_id);
    DmiErrorStatus put_next_row(DmiId comp, DmiId group, int64_t next);
    DmiErrorStatus put_cell(DmiId comp, DmiId group, int64_t row_id, DmiId attr, const std::optional<Value>& v);
    DmiErrorStatus put_access(DmiId comp, DmiId group, DmiId attr, DmiAccessMode access);

    enum Stmt : int;

private:
    sqlite3_stmt* st(int i) { return stmts_[i]; }
    DmiErrorStatus run(int stmt, std::initializer_list<int64_t> ints);

    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> stmts_;
    bool created_ = false;
};

// ---- The core --------------------------------------------------------------------------------------

struct CiRegistration {
    DmiHandle handle = 0;
    DmiId component = 0;
    std::vector<DmiAccessData> access;
    std::shared_ptr<Instrumentation> ci;
};

struct HandleState {
    uint64_t session = 0;
    std::string language = kDefaultLanguage;
};

}  // namespace rwd::dmi::provider::detail

namespace rwd::dmi::provider {

struct Provider::Core {
    Options options;
    rwd::site::Machine machine;
    std::string description;
    std::filesystem::path file;
    int64_t wall_at_open = 0;
    uint64_t clock_at_open = 0;

    // The model, the store and the registrations.
    mutable std::shared_mutex mu;
    detail::Store store;
    std::map<DmiId, std::unique_ptr<detail::ComponentDef>> components;
    DmiId next_component = 2;
    std::vector<detail::CiRegistration> registrations;  // oldest first
    // Registrations whose instrumentation went away without withdrawing them (its connection ended:
    // a killed daemon), without their instrumentation, until the component registers again or goes.
    std::vector<detail::CiRegistration> lost;
    DmiHandle next_ci_handle = 1;

    // Sessions and their handles.
    std::mutex handles_mu;
    std::unordered_map<DmiHandle, detail::HandleState> handles;
    uint64_t next_session = 1;
    DmiHandle next_handle = 1;

    std::mutex sinks_mu;
    std::vector<std::shared_ptr<IndicationSink>> sinks;

    std::unique_ptr<TestSwitches> switches;

    // Helpers of the calls (under mu as they say).
    const detail::ComponentDef* component(DmiId id) const {
        auto it = components.find(id);
        return it == components.end() ? nullptr : it->second.get();
    }
    // The registration that serves (group, attribute) of a component, newest first; attribute 0
    // asks for a whole-group registration only. Under mu.
    std::shared_ptr<Instrumentation> route(DmiId comp, DmiId group, DmiId attr) const;
    // Whether the rows of a keyed group come from instrumentation: the whole group, or every one of
    // its key attributes, is routed. Under mu.
    std::shared_ptr<Instrumentation> table_route(DmiId comp, const detail::GroupDef& g) const;
    // Whether (comp, group, attr) was routed by a lost registration.
    bool routed_to_lost(DmiId comp, DmiId group, DmiId attr) const;

    void indicate(const Indication& indication);
    int64_t now_ms() const;
};

}  // namespace rwd::dmi::provider

namespace rwd::dmi::provider {

struct TestSwitches::State {
    std::mutex mu;
    struct Injection {
        DmiErrorStatus status = 0;
        unsigned count = 0;
    };
    Injection injections[static_cast<size_t>(Call::Count)];
    uint32_t delays[static_cast<size_t>(Call::Count)] = {};
    std::atomic<unsigned> cap{0};
    std::map<std::tuple<DmiId, DmiId, DmiId>, DmiErrorStatus> failures;
    std::atomic<bool> any_failure{false};
    std::map<std::pair<DmiId, DmiId>, unsigned> loops;  // (component, group) -> rows before the circle
    std::atomic<bool> any_loop{false};
    std::atomic<uint32_t> calls[static_cast<size_t>(Call::Count)] = {};
};

}  // namespace rwd::dmi::provider

namespace rwd::dmi::provider::detail {

// What every management call does first: the test switches of its kind (a delay, then an injected
// status), then the check of the handle (skipped for `handle` 0 with check_handle false). On success
// `language` (when given) is the handle's language.
DmiErrorStatus begin_call(Provider::Core& core, uint64_t session, Call call, DmiHandle handle, bool check_handle,
                          std::string* language);

// The reply cap of the test switches (0: none) and an attribute's injected read failure (0: none).
unsigned reply_cap(const Provider::Core& core);
DmiErrorStatus attribute_failure(const Provider::Core& core, DmiId comp, DmiId group, DmiId attr);
// The rows after which a table walks in a circle (the loop switch; 0: none).
unsigned loop_rows(const Provider::Core& core, DmiId comp, DmiId group);

// A new DMI string of the text; null when the memory cannot be had (status set).
DmiString* new_string(std::string_view text, DmiMemDsc memdsc, DmiErrorStatus& status);

// Frees what an instrumentation handed back, under the descriptor it was allocated with.
void free_ci_reply(DmiAttributeData* reply);

// Changes a provider-held value (the test switch): the checks of a set without the access check.
DmiErrorStatus switch_set_value(Provider::Core& core, DmiId comp, DmiId group, DmiId attr,
                                const DmiAttributeValues* keys, const DmiDataUnion* value);
DmiErrorStatus switch_set_access(Provider::Core& core, DmiId comp, DmiId group, DmiId attr, DmiAccessMode access);

// The built-in component 1 (its MIF text) and installing it into an empty database.
std::string_view provider_component_mif();
DmiErrorStatus install_provider_component(Provider::Core& core, std::string* error);

}  // namespace rwd::dmi::provider::detail
