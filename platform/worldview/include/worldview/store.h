// The object repository's store: classes with one parent at most, objects with typed attribute values,
// in one SQLite database per machine (worldview/repository.db). The daemon owns it; tests and the
// benchmark open it in process. Every call that writes is one transaction. Answers are those of the API
// (worldview/wvapi.h): 0, WV_E_CLASS, WV_E_ATTRIBUTE, WV_E_TYPE, WV_E_TOO_LONG, WV_E_ARGUMENT,
// WV_E_NONE, WV_E_REFUSED_DETAIL, WV_E_EXISTS, WV_E_LOCKED.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rwd::worldview {

using Uuid = std::array<uint8_t, 16>;

// Value types.
inline constexpr int kText = 0;
inline constexpr int kInt = 1;
inline constexpr int kUuid = 10;

inline constexpr size_t kMaxName = 30;    // class and attribute names, in bytes
inline constexpr size_t kMaxText = 255;   // text values, in bytes

// A typed value: texts are UTF-8 without a zero, integers 4 bytes in host order, UUIDs 16 bytes.
struct Value {
    int type = kText;
    bool null = true;
    std::string bytes;

    static Value text(std::string_view s) { return Value{kText, false, std::string(s)}; }
    static Value integer(int32_t v);
    static Value uuid(const Uuid& u);
    int32_t as_int() const;
    Uuid as_uuid() const;
};

struct Attribute {
    std::string name;
    int type = kText;
};

struct ClassInfo {
    std::string name;
    std::string parent;               // empty: none
    std::vector<Attribute> attributes;  // declared by the class itself (not the base ones, not its parents')
};

// One attribute's value as an object holds it.
struct Field {
    std::string name;
    Value value;
};

struct Object {
    int64_t seq = 0;     // creation sequence
    Uuid uuid{};
    std::string class_name;
    std::vector<Field> fields;  // every attribute of the class, base ones first, then parents' down to its own
    const Value* find(std::string_view name) const;  // without case; null when the class has no such attribute
};

// A change a write made, for the notifications (0 deleted, 1 updated, 2 created).
struct Change {
    int kind;
    std::string class_name;
    Uuid uuid;
};

// The base attributes every class has.
const std::vector<Attribute>& base_attributes();

class Store {
public:
    ~Store();
    // Opens (making when new) the store at `file`; its folder 0700, its files 0600. False with a reason.
    static std::unique_ptr<Store> open(const std::filesystem::path& file, std::string* error);

    // Class definitions. define_class: 0; 42 the class exists; 2 unknown parent; 9 a name too long;
    // 8 a type that is not 0, 1 or 10; 10 an attribute named twice or a base one redefined.
    int define_class(std::string_view name, std::string_view parent, const std::vector<Attribute>& attributes);
    // 0 (with its objects and their values); 2 unknown; 10 the class has subclasses.
    int remove_class(std::string_view name, std::vector<Change>* changes = nullptr);
    std::vector<ClassInfo> classes();
    // The class's name as defined (its case), or empty when unknown.
    std::string class_name(std::string_view name);
    // Every attribute of a class (base ones, then its ancestors' from the root down, then its own).
    bool class_attributes(std::string_view name, std::vector<Attribute>* out);

    // Objects. create: 0 with *made; 42 the uuid (store-wide) or a non-empty name (within the class
    // itself) is taken; 29 with *detail: 2 unknown class, 7 unknown attribute, 8 wrong type or size,
    // 9 text too long, 13 class_name given. A record without uuid gets a new one.
    int create(std::string_view class_name, const std::vector<Field>& record, Uuid* made, int* detail,
               std::vector<Change>* changes = nullptr);
    // Objects of the class and its subclasses whose values equal every criterion (texts without case,
    // UUIDs by bytes, integers by value), in creation order. 0; 2 unknown class; 7 unknown criterion.
    int query(std::string_view class_name, const std::vector<Field>& criteria, std::vector<Object>* rows);
    // The same rows handed to `each` one by one as they are read (the caller keeps what it needs);
    // `each` answering false ends the read with 12.
    int query(std::string_view class_name, const std::vector<Field>& criteria,
              const std::function<bool(Object&&)>& each);
    // 0 at least one changed (*count); 15 none matched; 2, 7, 8, 9 as for create; 10 class_name or uuid
    // in the record; 42 a name taken within its class.
    int update(std::string_view class_name, const std::vector<Field>& criteria, const std::vector<Field>& record,
               int* count, std::vector<Change>* changes = nullptr);
    // 0 with *count (0 when none matched); 2 unknown class; 7 unknown criterion.
    int remove(std::string_view class_name, const std::vector<Field>& criteria, int* count,
               std::vector<Change>* changes = nullptr);

    // Runs `body` in one transaction (a seed file): committed when it answers 0, else rolled back.
    template <class F>
    int transaction(F&& body) {
        if (!begin()) return 61;
        int r = body();
        if (r == 0 && !commit()) r = 61;
        if (r != 0) rollback();
        return r;
    }

private:
    Store() = default;
    struct Impl;
    bool begin();
    bool commit();
    void rollback();
    std::unique_ptr<Impl> impl_;
};

// Text forms: 8-4-4-4-12 lower case; parse accepts either case, with or without braces.
std::string uuid_text(const Uuid& u);
bool parse_uuid(std::string_view text, Uuid* out);

}  // namespace rwd::worldview
