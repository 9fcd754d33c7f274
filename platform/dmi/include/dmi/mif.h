// The MIF parser: reads a component description in the DMTF Management Information Format.
//
// What it reads:
//   Language = "en|US|iso8859-1"                  (optional, before the component)
//   Start Component
//     Name = "...", Description = "...", Pragma = "..."
//     Start Path  Name = "..."  <Environment> = "..." | Direct-Interface  End Path
//     Start Enum  Name = "..."  Type = Integer|Counter|Gauge  <number> = "text" ...  End Enum
//     Start Group
//       Name, Class = "Body|Name|Version", ID = n (none: a template for tables), Key = 1, 2, ...,
//       Description, Pragma
//       Start Attribute
//         Name, ID, Description,
//         Type = Integer | Counter | Gauge | Counter64 | Integer64 | Octetstring(n) | Displaystring(n)
//                | String(n) | Date | "<enumeration name>" | Start Enum ... End Enum,
//         Access = Read-Only | Read-Write | Write-Only | Unsupported   (default Read-Only)
//         Storage = Common | Specific                                 (default Common)
//         Value = <literal> | *"<path name>"   (a literal, or a value the instrumentation supplies)
//       End Attribute
//     End Group
//     Start Table  Name, Class (of a group template), ID,  {v1, v2, ...} ...  End Table
//   End Component
// Keywords in any case; `//` starts a comment; strings are double-quoted with the escapes \" \\ \n
// \t \r \a \b \f \v \xHH and \ooo, and adjacent strings are joined. Numbers are decimal or 0x hex,
// optionally negative. A value of an enumeration is its number or its text. A table row lists values
// in the order of the template's attributes; an empty or missing field takes the attribute's Value.
//
// What it checks: every block closed; every group with Name and Class; group and attribute ids
// unique and non-zero; Key ids naming attributes of the group; types known; literals fitting their
// type (range, declared string size, the 25-character date form, enumeration values); enumeration
// and path names declared; table rows unique by their keys. A component must have group 1 of class
// "DMTF|ComponentID|001". Errors are texts "line N: what is wrong"; the parser goes on after an
// error to report more (up to Limits::max_errors), and bad input never crashes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dmi/types.h"
#include "dmi/util.h"

namespace rwd::dmi::mif {

// Bounds on the input; beyond them the parser refuses the MIF with an error.
struct Limits {
    size_t max_bytes = 4u << 20;          // the whole file
    size_t max_string_bytes = 64u << 10;  // one string, adjacent parts joined
    size_t max_groups = 4096;             // groups and templates of a component
    size_t max_attributes = 4096;         // attributes of a group
    size_t max_enums = 1024;              // named enumerations of a component
    size_t max_enum_items = 65536;        // items of one enumeration
    size_t max_paths = 256;               // paths of a component
    size_t max_rows = 100000;             // rows of one table
    size_t max_errors = 50;               // errors reported before the parser gives up
};

struct EnumItem {
    DmiInteger value = 0;
    std::string text;
};

struct Enumeration {
    std::string name;
    DmiDataType type = MIF_INTEGER;  // MIF_INTEGER, MIF_COUNTER or MIF_GAUGE
    std::vector<EnumItem> items;
    int line = 0;
};

// A value as the MIF gives it. `bits` holds the number (32-bit types in its low half, as their
// unsigned bit pattern; 64-bit types whole); `bytes` the octet string, display string or the 25
// characters of a date.
struct Value {
    DmiDataType type = MIF_DATATYPE_UNKNOWN;
    uint64_t bits = 0;
    std::string bytes;

    bool operator==(const Value&) const = default;
};

enum class ValueSource {
    None,          // no Value: nothing is known until the instrumentation or a set supplies it
    Literal,       // `value`
    Instrumented,  // *"path": the instrumentation named by `path` supplies it
};

struct Attribute {
    DmiId id = 0;
    std::string name;
    std::string description;
    DmiDataType type = MIF_DATATYPE_UNKNOWN;  // an enumeration has its enumeration's type
    DmiUnsigned max_size = 0;                 // octet and display strings: the declared size
    bool is_enum = false;
    std::string enum_name;                    // a named enumeration; empty for an inline one
    std::vector<EnumItem> enum_items;         // the enumeration's items (named or inline)
    DmiAccessMode access = MIF_READ_ONLY;
    DmiStorageType storage = MIF_COMMON;
    ValueSource source = ValueSource::None;
    Value value;
    std::string path;
    int line = 0;
};

struct Group {
    DmiId id = 0;  // 0 only for templates
    std::string name;
    std::string class_name;
    std::string description;
    std::string pragma;
    std::vector<DmiId> keys;
    std::vector<Attribute> attributes;
    bool is_table = false;               // made by a Start Table from a template
    std::vector<std::vector<Value>> rows;  // a table's rows, one value per attribute in order
    int line = 0;

    const Attribute* find_attribute(DmiId attribute_id) const;
};

struct Path {
    std::string name;
    // Environment name as written ("Win32", "Unix") and the text; "Direct-Interface" for that word.
    std::vector<std::pair<std::string, std::string>> environments;
    int line = 0;
};

struct Component {
    std::string language;  // empty when the MIF names none
    std::string name;
    std::string description;
    std::string pragma;
    std::vector<Path> paths;
    std::vector<Enumeration> enums;
    std::vector<Group> groups;     // groups with an id, tables included, in the MIF's order
    std::vector<Group> templates;  // groups without an id
    int line = 0;

    const Group* find_group(DmiId group_id) const;
};

// What the MIF is for.
enum class Mode {
    Component,  // DmiAddComponent: a whole component; group 1 of class "DMTF|ComponentID|001" required
    Group,      // DmiAddGroup: a component block holding the groups to add (at least one)
    Language,   // DmiAddLanguage: a component's texts in another language; Language required
};

struct Result {
    std::optional<Component> component;  // set when there is no error
    std::vector<std::string> errors;     // "line N: ..." texts, in the order found
    bool ok() const { return component.has_value(); }
};

Result parse(std::string_view text, Mode mode = Mode::Component, const Limits& limits = {});

// Checks a language MIF against the installed component: every group it holds must exist there with
// the same class, every attribute with the same type, and every enumeration value it names must be a
// value of the installed enumeration. Errors name the language MIF's lines.
std::vector<std::string> check_language(const Component& installed, const Component& language);

// ---- Loading ------------------------------------------------------------------------------------

// Reads a file of at most limits.max_bytes; DMIERR_FILE_ERROR when it cannot be read,
// DMIERR_BAD_MIF_FILE (with `error` set) when it is too large.
DmiErrorStatus read_file(const std::filesystem::path& file, std::string& bytes, std::string& error,
                         const Limits& limits = {});

// Reads the text of a MIF file at a path on the provider's machine; false when it cannot be read.
using PathReader = std::function<bool(std::string_view path, std::string& bytes)>;

// The MIF bytes of one file-data entry: the bytes themselves (DMI_MIF_FILE_DATA) or the file its path
// names, through `read_path` (DMI_MIF_FILE_NAME). DMIERR_INVALID_FILE_TYPE for another type or a
// missing octet string, DMIERR_FILE_ERROR when the path cannot be read.
DmiErrorStatus file_data_bytes(const DmiFileDataInfo& file, const PathReader& read_path, std::string& bytes);

// The error texts as a DMI string list (what the install calls hand back).
DmiStringList* make_error_list(const std::vector<std::string>& errors, DmiMemDsc memDsc, DmiErrorStatus* status);

// A MIF value as a DMI value: numbers in place, strings, octet strings and dates in new blocks under
// memDsc (freed with the record that holds the value).
DmiErrorStatus to_data_union(const Value& value, DmiDataUnion& out, DmiMemDsc memDsc);

}  // namespace rwd::dmi::mif
