// dmictl: the operator's tool for a machine's DMI service provider (output described in
// platform/dmi/README.md).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dmi/client.h"
#include "dmi/protocol.h"
#include "dmi/status.h"
#include "dmi/util.h"
#include "site/site.h"

namespace {

namespace dc = rwd::dmi::client;
namespace pr = rwd::dmi::protocol;
using rwd::dmi::Owned;
using rwd::dmi::text_of;

// A command has to be entered in three places: this text, kCommands and the chain in Tool::run.
// One that is missing from kCommands is refused before Tool::run is reached.
constexpr const char kUsage[] =
    "usage: dmictl [-m MACHINE] COMMAND [ARGUMENTS]\n"
    "\n"
    "Talks to a machine's DMI service provider (dmispd): the current machine's over its local socket,\n"
    "another machine's (-m MACHINE) over TCP. COMP is a component id or name, GROUP a group id or class\n"
    "string, ATTR an attribute id, KEY=VALUE a key attribute's value that names a row of a table.\n"
    "\n"
    "commands:\n"
    "  version                        the provider's DMI level, description and MIF file types\n"
    "  components                     the installed components: \"ID<TAB>NAME\" a line\n"
    "  groups COMP                    a component's groups: \"ID<TAB>NAME<TAB>CLASS<TAB>KEYS\"\n"
    "  attributes COMP GROUP          a group's attributes: \"ID<TAB>NAME<TAB>TYPE<TAB>ACCESS\"\n"
    "  get COMP GROUP ATTR [KEY=VALUE ...]\n"
    "                                 one attribute's value (of a scalar group, or of the keyed row)\n"
    "  set COMP GROUP ATTR VALUE [KEY=VALUE ...]\n"
    "                                 write one attribute's value\n"
    "  delete COMP GROUP KEY=VALUE ... remove a row of a table\n"
    "  rows COMP GROUP                every row of a group, one a line: \"ID=VALUE\" per attribute\n"
    "  install FILE.mif               install a MIF file as a new component (its id is printed)\n"
    "  remove COMP                    uninstall a component\n"
    "  languages COMP                 the languages a component is installed in\n"
    "  event COMP CLASS SEVERITY [ATTR=VALUE ...]\n"
    "                                 originate an event of the component (local socket only)\n"
    "  subscriptions                  the provider's event subscriptions and filters\n"
    "  fault SWITCH ...               the test switches of a provider started with --test-switches\n"
    "                                 (local socket only): status CALL STATUS [COUNT], cap ENTRIES,\n"
    "                                 attribute COMP GROUP ATTR STATUS, delay CALL MS,\n"
    "                                 value COMP GROUP ATTR VALUE [KEY=VALUE ...],\n"
    "                                 access COMP GROUP ATTR read-only|read-write|write-only|unsupported,\n"
    "                                 event COMP GROUP [ATTR=VALUE ...], loop COMP GROUP ROWS, reset,\n"
    "                                 counts [reset]\n"
    "  help                           show this text\n"
    "\n"
    "Exit status: 0 done, 1 failed (the provider's status named), 2 bad command line.\n";

// The commands, known before the provider is reached: a wrong one is a bad command line even when no
// provider answers.
constexpr const char* kCommands[] = {"version", "components", "groups", "attributes", "get",
                                     "set",     "delete",     "rows",   "install",    "remove",
                                     "languages", "event",    "subscriptions", "fault"};

// A failure that ends the command: its message (without "dmictl: ") and exit status.
struct Failure {
    // Thrown instead of calling exit, so that the destructors on the way to main run: replies are
    // freed and the Tool gives up its registration before the message is printed.
    std::string message;
    int exit_code = 1;
};

// Exit status 2 is for a wrong command line; failures reported by the provider end with 1.
[[noreturn]] void usage_error(const std::string& why) { throw Failure{why + " (see 'dmictl --help')", 2}; }

// Gives name, number in hex and text, so that 262 shows as 0x106. A status without a name is
// written as "status", and one without a text ends after the number. Trailing blanks of the text
// are cut off.
std::string status_text(DmiErrorStatus st) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", st);
    const char* name = DmiStatusName(st);
    const char* text = DmiStatusText(st);
    std::string t = text ? text : "";
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return std::string(name ? name : "status") + " (" + hex + ")" + (t.empty() ? "" : " " + t);
}

[[noreturn]] void dmi_error(const char* call, DmiErrorStatus st) { throw Failure{std::string(call) + ": " + status_text(st), 1}; }

// Text on one line: tabs, line breaks and backslashes written as \t, \n, \r and \\.
std::string escape(std::string_view s) {
    // The output has one record per line with tabs between the fields, so a name that holds either
    // character would break it up. Backslashes are doubled so that a real tab and a typed \t stay
    // different.
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

std::string text(const DmiString* s) {
    // A string's counted bytes may include terminating zeros. Those at the end are dropped before
    // escaping; a zero inside the text is kept.
    std::string_view v = text_of(s);
    while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
    return escape(v);
}

bool lower_equal(std::string_view a, std::string_view b) {
    // Folds A to Z alone, independent of the locale; other bytes, such as those of accented
    // letters, must match exactly.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (l(a[i]) != l(b[i])) return false;
    }
    return true;
}

// Accepts decimal digits, or hex digits after 0x, up to and including `max`. Blanks, signs and
// empty text give nullopt. `max` must be at least 15, the largest digit, because the digit is
// subtracted from it.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
    if (s.empty()) return std::nullopt;
    int base = 10;
    // The length test asks for at least one digit behind the prefix. A bare "0x" stays decimal and
    // fails on the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        // Tests before multiplying, so v cannot overflow. With max = 255 and v = 25, the digit 5
        // gives a limit of 250 / 10 = 25 and passes, while the digit 6 gives 249 / 10 = 24 and is
        // refused.
        if (v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    return v;
}

std::optional<int64_t> parse_signed(std::string_view s, int64_t min, int64_t max) {
    const bool neg = !s.empty() && s[0] == '-';
    if (neg) s.remove_prefix(1);
    // The size of `min` is worked out without negating it, which would overflow for INT64_MIN:
    // -(min + 1) is INT64_MAX, and adding 1 as unsigned gives 2^63.
    auto v = parse_unsigned(s, neg ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max));
    if (!v) return std::nullopt;
    // Subtracting 1 before the cast keeps 2^63 in range: it becomes -INT64_MAX - 1. For "-0" the
    // subtraction wraps to all ones, which casts to -1, and -(-1) - 1 is 0 again.
    return neg ? -static_cast<int64_t>(*v - 1) - 1 : static_cast<int64_t>(*v);
}

// Also used in the message of value_of about a bad value. The string types carry their maximum
// size, as in displaystring(64), and an unknown type is shown by its number.
std::string type_name(const DmiAttributeInfo& a) {
    switch (a.type) {
    case MIF_COUNTER: return "counter";
    case MIF_COUNTER64: return "counter64";
    case MIF_GAUGE: return "gauge";
    case MIF_INTEGER: return "integer";
    case MIF_INTEGER64: return "integer64";
    case MIF_OCTETSTRING: return "octetstring(" + std::to_string(a.maxSize) + ")";
    case MIF_DISPLAYSTRING: return "displaystring(" + std::to_string(a.maxSize) + ")";
    case MIF_DATE: return "date";
    default: return "type" + std::to_string(a.type);
    }
}

std::string access_name(DmiAccessMode m) {
    switch (m) {
    case MIF_READ_ONLY: return "read-only";
    case MIF_READ_WRITE: return "read-write";
    case MIF_WRITE_ONLY: return "write-only";
    case MIF_UNSUPPORTED: return "unsupported";
    default: return "unknown";
    }
}

// A value as dmictl prints it: numbers in decimal, display strings as text, octet strings in hex,
// dates as their 25 characters.
std::string show(const DmiDataUnion& u) {
    switch (u.type) {
    case MIF_COUNTER64: return std::to_string(rwd::dmi::to_u64(u.value.counter64));
    case MIF_INTEGER64: return std::to_string(rwd::dmi::to_i64(u.value.integer64));
    case MIF_COUNTER:
    // A gauge is read through the counter member, the same one in which parse_value stores it.
    case MIF_GAUGE: return std::to_string(u.value.counter);
    case MIF_DISPLAYSTRING: return text(u.value.string);
    case MIF_OCTETSTRING: {
        std::string s;
        char b[4];
        // A null octet string prints as empty text. Each byte gives two digits, so 0x0a and 0xff
        // print as 0aff, a form that parse_value reads back.
        for (DmiUnsigned i = 0; u.value.octetstring && i < u.value.octetstring->size; ++i) {
            std::snprintf(b, sizeof b, "%02x", u.value.octetstring->body[i]);
            s += b;
        }
        return s;
    }
    // The text is cut to the length of a date, which drops any bytes the record holds beyond it.
    case MIF_DATE: return escape(text_of(u.value.date).substr(0, DMI_DATE_TEXT_LENGTH));
    // Integers, and types without a case of their own, are shown as signed 32-bit numbers.
    default: return std::to_string(u.value.integer);
    }
}

// Fills a value of the attribute's type from the command line's text; false when it does not fit.
bool parse_value(const DmiAttributeInfo& a, const std::string& s, DmiDataUnion& u) {
    // Overwrites the union without freeing what it held, so it must be passed in empty, as
    // value_of does. The type is set even when the text is then refused.
    u = DmiDataUnion{};
    u.type = a.type;
    switch (a.type) {
    case MIF_COUNTER:
    case MIF_GAUGE: {
        auto v = parse_unsigned(s, UINT32_MAX);
        if (!v) return false;
        u.value.counter = static_cast<uint32_t>(*v);
        return true;
    }
    case MIF_COUNTER64: {
        auto v = parse_unsigned(s, UINT64_MAX);
        if (!v) return false;
        u.value.counter64 = rwd::dmi::counter64_of(*v);
        return true;
    }
    case MIF_INTEGER64: {
        auto v = parse_signed(s, INT64_MIN, INT64_MAX);
        if (!v) return false;
        u.value.integer64 = rwd::dmi::integer64_of(*v);
        return true;
    }
    // The text is taken as typed, so escapes such as \t are not turned back. The pointer doubles
    // as the result: null, when no string could be made, means false.
    case MIF_DISPLAYSTRING: u.value.string = DmiNewString(s.c_str(), nullptr, nullptr); return u.value.string;
    case MIF_OCTETSTRING: {
        if (s.size() % 2) return false;
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < s.size(); i += 2) {
            // The added prefix makes parse_unsigned read the pair as hex, so "0aff" gives 10 and
            // 255. Text that begins with 0x itself is refused, because x is not a digit.
            auto v = parse_unsigned("0x" + s.substr(i, 2), 255);
            if (!v) return false;
            bytes.push_back(static_cast<uint8_t>(*v));
        }
        u.value.octetstring = DmiNewOctetString(static_cast<DmiUnsigned>(bytes.size()), bytes.data(), nullptr, nullptr);
        return u.value.octetstring;
    }
    case MIF_DATE:
        // Checks the length alone; whether the characters form a real date is not tested here.
        if (s.size() != DMI_DATE_TEXT_LENGTH) return false;
        u.value.date = DmiNewTimestamp(nullptr, nullptr);
        if (!u.value.date) return false;
        rwd::dmi::set_text(u.value.date, s);
        return true;
    default: {
        // Takes the signed and the unsigned 32-bit range. 4294967295 is stored with the same bits
        // as -1, and show prints it as -1.
        auto v = parse_signed(s, INT32_MIN, static_cast<int64_t>(UINT32_MAX));
        if (!v) return false;
        u.value.integer = static_cast<DmiInteger>(static_cast<uint32_t>(*v));
        return true;
    }
    }
}

// The statuses a row read carries for a single attribute (the row then holds the values before it).
bool attribute_level(DmiErrorStatus st) {
    // The range also contains statuses about the whole request: a missing component, group or row,
    // wrong keys, and a corrupt database. They are taken out because rows() would otherwise mark
    // one attribute as unreadable and go on reading.
    return st >= DMIERR_ATTRIBUTE_NOT_FOUND && st <= DMIERR_UNKNOWN_VALUE && st != DMIERR_COMPONENT_NOT_FOUND &&
           st != DMIERR_GROUP_NOT_FOUND && st != DMIERR_ILLEGAL_KEYS && st != DMIERR_ROW_NOT_FOUND &&
           st != DMIERR_DATABASE_CORRUPT;
}

// Holds one registration with the provider for as long as the object lives. The commands first
// turn names into ids by listing, then read the attribute definitions where typed values are
// needed, and then make the actual call. Errors leave by throwing Failure.
class Tool {
public:
    Tool(std::shared_ptr<dc::Connection> c, std::string machine) : c_(std::move(c)), machine_(std::move(machine)) {
        // When registration fails the constructor throws, so the destructor does not run and
        // nothing is unregistered.
        if (DmiErrorStatus st = c_->DmiRegister(&h_)) dmi_error("DmiRegister", st);
    }
    // Also runs while a Failure thrown by a command is on its way to main, so the handle is given
    // back after errors too. c_ keeps the connection open until this has been done.
    ~Tool() { c_->DmiUnregister(h_); }

    int run(const std::vector<std::string>& a) {
        const std::string& verb = a[0];
        // Counts the arguments behind the command word. a[0] must exist; the free function run()
        // makes sure of it.
        auto want = [&](size_t min, size_t max) {
            if (a.size() - 1 < min || a.size() - 1 > max) usage_error("wrong number of arguments for " + verb);
        };
        const size_t any = SIZE_MAX;
        if (verb == "version") {
            want(0, 0);
            DmiString *level = nullptr, *desc = nullptr;
            DmiFileTypeList* types = nullptr;
            DmiErrorStatus st = c_->DmiGetVersion(h_, &level, &desc, &types);
            // The results get their owners before the status is tested, because dmi_error throws
            // and whatever came with an error must still be freed. The other calls in this class
            // follow the same order.
            Owned<DmiString> l(level), d(desc);
            Owned<DmiFileTypeList> t(types);
            if (st) dmi_error("DmiGetVersion", st);
            std::printf("level: %s\ndescription: %s\nfile types:", text(level).c_str(), text(desc).c_str());
            for (DmiUnsigned i = 0; types && i < types->size; ++i) std::printf(" %u", types->list[i]);
            std::printf("\n");
        } else if (verb == "components") {
            want(0, 0);
            for (auto& [id, name] : components()) std::printf("%u\t%s\n", id, name.c_str());
        } else if (verb == "groups") {
            want(1, 1);
            const DmiId comp = component(a[1]);
            for (const auto& g : groups(comp)) std::printf("%s\n", g.c_str());
        } else if (verb == "attributes") {
            want(2, 2);
            const DmiId comp = component(a[1]);
            const DmiId group = this->group(comp, a[2]);
            const auto attrs = attributes(comp, group);
            for (const auto& at : attrs->items)
                std::printf("%u\t%s\t%s\t%s\n", at.id, at.name.c_str(), at.type.c_str(), access_name(at.access).c_str());
        } else if (verb == "get") {
            want(3, any);
            const DmiId comp = component(a[1]);
            const DmiId group = this->group(comp, a[2]);
            auto attrs = attributes(comp, group);
            const DmiId attr = attribute(*attrs, a[3]);
            // The arguments from index 4 on are the KEY=VALUE pairs. Without them the list is
            // null, which suits a scalar group.
            Owned<DmiAttributeValues> keys = key_list(*attrs, a, 4);
            DmiDataUnion* v = nullptr;
            DmiErrorStatus st = c_->DmiGetAttribute(h_, comp, group, attr, keys.get(), &v);
            Owned<DmiDataUnion> value(v);
            if (st) dmi_error("DmiGetAttribute", st);
            std::printf("%s\n", show(*v).c_str());
        } else if (verb == "set") {
            want(4, any);
            const DmiId comp = component(a[1]);
            const DmiId group = this->group(comp, a[2]);
            auto attrs = attributes(comp, group);
            const DmiId attr = attribute(*attrs, a[3]);
            // Value and keys are both parsed before the call, so a mistake in either leaves the
            // attribute as it was.
            Owned<DmiDataUnion> value = value_of(*attrs, attr, a[4]);
            Owned<DmiAttributeValues> keys = key_list(*attrs, a, 5);
            if (DmiErrorStatus st = c_->DmiSetAttribute(h_, comp, group, attr, DMI_SET, keys.get(), value.get()))
                dmi_error("DmiSetAttribute", st);
        } else if (verb == "delete") {
            want(3, any);
            const DmiId comp = component(a[1]);
            const DmiId group = this->group(comp, a[2]);
            auto attrs = attributes(comp, group);
            Owned<DmiAttributeValues> keys = key_list(*attrs, a, 3);
            // A plain record that borrows the key list; `keys` still owns it and frees it.
            DmiRowData row{};
            row.compId = comp;
            row.groupId = group;
            row.keyList = keys.get();
            if (DmiErrorStatus st = c_->DmiDeleteRow(h_, &row)) dmi_error("DmiDeleteRow", st);
        } else if (verb == "rows") {
            want(2, 2);
            const DmiId comp = component(a[1]);
            rows(comp, this->group(comp, a[2]));
        } else if (verb == "install") {
            want(1, 1);
            install(a[1]);
        } else if (verb == "remove") {
            want(1, 1);
            const DmiId comp = component(a[1]);
            if (DmiErrorStatus st = c_->DmiDeleteComponent(h_, comp)) dmi_error("DmiDeleteComponent", st);
            std::printf("removed component %u\n", comp);
        } else if (verb == "languages") {
            want(1, 1);
            const DmiId comp = component(a[1]);
            DmiStringList* l = nullptr;
            DmiErrorStatus st = c_->DmiListLanguages(h_, 0, comp, &l);
            Owned<DmiStringList> list(l);
            if (st) dmi_error("DmiListLanguages", st);
            for (DmiUnsigned i = 0; i < l->size; ++i) std::printf("%s\n", text(l->list[i]).c_str());
        } else if (verb == "event") {
            want(3, any);
            event(a);
        } else if (verb == "subscriptions") {
            want(0, 0);
            // Component 1: group 2 the subscriptions, group 3 their filters.
            std::printf("subscriptions:\n");
            rows(1, 2);
            std::printf("filters:\n");
            rows(1, 3);
        } else if (verb == "fault") {
            fault(a);
        } else {
            // Reached just when kCommands names a command that has no branch here.
            usage_error("unknown command '" + verb + "'");
        }
        return 0;
    }

private:
    struct Attr {
        DmiId id;
        // Name and type are kept in their printed form, so a name given on the command line is
        // compared with the escaped text.
        std::string name;
        std::string type;
        DmiAccessMode access;
        bool key;
    };
    struct Attrs {
        std::vector<Attr> items;
        Owned<DmiAttributeList> raw;  // the definitions, for parsing values
        // The pointer leads into `raw` and is good as long as this object lives. An id without a
        // definition gives null.
        const DmiAttributeInfo* info(DmiId id) const {
            for (DmiUnsigned i = 0; i < raw->size; ++i)
                if (raw->list[i].id == id) return &raw->list[i];
            return nullptr;
        }
    };

    // Reads the list in parts. While the status says more data follows, the next request starts
    // from the last id received: after a part that ends with component 3, it asks for what comes
    // after 3.
    std::vector<std::pair<DmiId, std::string>> components() {
        std::vector<std::pair<DmiId, std::string>> out;
        DmiRequestMode mode = DMI_FIRST;
        DmiId from = 0;
        for (;;) {
            DmiComponentList* l = nullptr;
            DmiErrorStatus st = c_->DmiListComponents(h_, mode, 0, 0, 0, from, &l);
            Owned<DmiComponentList> list(l);
            // Not found is the normal end when it answers a "next" request. On the first request
            // it is reported as an error.
            if (st == DMIERR_COMPONENT_NOT_FOUND && mode == DMI_NEXT) break;
            if (st && st != DMIERR_NO_ERROR_MORE_DATA) dmi_error("DmiListComponents", st);
            for (DmiUnsigned i = 0; l && i < l->size; ++i) out.emplace_back(l->list[i].id, text(l->list[i].name));
            if (st != DMIERR_NO_ERROR_MORE_DATA) break;
            if (!l || l->size == 0) dmi_error("DmiListComponents", DMIERR_ILL_FORMED_COMMAND);  // no progress
            mode = DMI_NEXT;
            from = l->list[l->size - 1].id;
        }
        return out;
    }

    // Text that parses as a number is taken as an id without asking the provider, so a component
    // whose name is all digits can be reached by its id alone. An unknown id comes to light in the
    // call that uses it. Where several components share a name, the first one listed wins.
    DmiId component(const std::string& s) {
        if (auto v = parse_unsigned(s, UINT32_MAX)) return static_cast<DmiId>(*v);
        for (auto& [id, name] : components())
            if (lower_equal(name, s)) return id;
        throw Failure{"no component '" + s + "' on " + machine_, 1};
    }

    // Lines "ID\tNAME\tCLASS\tKEYS" of a component's groups; `ids` and `classes` get the ids and
    // class strings, `names` the names.
    std::vector<std::string> groups(DmiId comp, std::vector<std::pair<DmiId, std::pair<std::string, std::string>>>* found = nullptr) {
        // Pages through the groups in the same way as components(). The lines are for printing;
        // group() and event() pass `found` to get ids, names and classes without taking the lines
        // apart.
        std::vector<std::string> out;
        DmiRequestMode mode = DMI_FIRST;
        DmiId from = 0;
        for (;;) {
            DmiGroupList* l = nullptr;
            DmiErrorStatus st = c_->DmiListGroups(h_, mode, 0, 0, 0, comp, from, &l);
            Owned<DmiGroupList> list(l);
            if (st == DMIERR_GROUP_NOT_FOUND && mode == DMI_NEXT) break;
            if (st && st != DMIERR_NO_ERROR_MORE_DATA) dmi_error("DmiListGroups", st);
            for (DmiUnsigned i = 0; l && i < l->size; ++i) {
                const DmiGroupInfo& g = l->list[i];
                std::string keys;
                // The key attribute ids are joined by commas, as in "1,2"; a group without keys
                // shows "-", so the fourth field is not left empty.
                for (DmiUnsigned k = 0; g.keyList && k < g.keyList->size; ++k)
                    keys += (k ? "," : "") + std::to_string(g.keyList->list[k]);
                out.push_back(std::to_string(g.id) + "\t" + text(g.name) + "\t" + text(g.className) + "\t" +
                              (keys.empty() ? "-" : keys));
                if (found) found->push_back({g.id, {text(g.name), text(g.className)}});
            }
            if (st != DMIERR_NO_ERROR_MORE_DATA) break;
            // A part that promises more but holds no entry gives no id to go on from, so the walk
            // stops with an error instead of repeating itself.
            if (!l || l->size == 0) dmi_error("DmiListGroups", DMIERR_ILL_FORMED_COMMAND);
            mode = DMI_NEXT;
            from = l->list[l->size - 1].id;
        }
        return out;
    }

    // A number counts as the id, as in component(). Otherwise each group is tested by name and by
    // class string, and the first in list order that matches either is taken.
    DmiId group(DmiId comp, const std::string& s) {
        if (auto v = parse_unsigned(s, UINT32_MAX)) return static_cast<DmiId>(*v);
        std::vector<std::pair<DmiId, std::pair<std::string, std::string>>> found;
        groups(comp, &found);
        for (auto& [id, nc] : found)
            if (lower_equal(nc.first, s) || lower_equal(nc.second, s)) return id;
        throw Failure{"no group '" + s + "' in component " + std::to_string(comp), 1};
    }

    // Collects the definitions, which may come in several parts, into one list. `raw` owns the
    // provider's records that value parsing needs, and `items` has the printable form in the same
    // order.
    std::unique_ptr<Attrs> attributes(DmiId comp, DmiId group) {
        auto out = std::make_unique<Attrs>();
        std::vector<DmiAttributeInfo> infos;
        // The parts keep their records until the total is known and one list of that size can be
        // made.
        std::vector<Owned<DmiAttributeList>> parts;
        DmiRequestMode mode = DMI_FIRST;
        DmiId from = 0;
        for (;;) {
            DmiAttributeList* l = nullptr;
            DmiErrorStatus st = c_->DmiListAttributes(h_, mode, 0, 0, 0, comp, group, from, &l);
            Owned<DmiAttributeList> list(l);
            if (st == DMIERR_ATTRIBUTE_NOT_FOUND && mode == DMI_NEXT) break;
            if (st && st != DMIERR_NO_ERROR_MORE_DATA) dmi_error("DmiListAttributes", st);
            const bool more = st == DMIERR_NO_ERROR_MORE_DATA;
            if (more && (!l || l->size == 0)) dmi_error("DmiListAttributes", DMIERR_ILL_FORMED_COMMAND);
            if (l && l->size) from = l->list[l->size - 1].id;
            parts.push_back(std::move(list));
            if (!more) break;
            mode = DMI_NEXT;
        }
        // The keys come from the group's description.
        std::vector<DmiId> keys;
        {
            DmiGroupList* l = nullptr;
            DmiErrorStatus st = c_->DmiListGroups(h_, DMI_UNIQUE, 1, 0, 0, comp, group, &l);
            Owned<DmiGroupList> list(l);
            if (st && st != DMIERR_NO_ERROR_MORE_DATA) dmi_error("DmiListGroups", st);
            for (DmiUnsigned i = 0; l && l->size && l->list[0].keyList && i < l->list[0].keyList->size; ++i)
                keys.push_back(l->list[0].keyList->list[i]);
        }
        DmiUnsigned total = 0;
        for (auto& p : parts) total += p ? p->size : 0;
        // Two parts of 3 and 2 entries give a list of 5; `at` runs on across the parts so that
        // their order is kept.
        out->raw = Owned<DmiAttributeList>(DmiNewAttributeList(total, nullptr, nullptr));
        DmiUnsigned at = 0;
        for (auto& p : parts) {
            for (DmiUnsigned i = 0; p && i < p->size; ++i) {
                out->raw->list[at++] = p->list[i];  // moves the entry's records into the whole list
                // The assignment above copied pointers, not the texts behind them. Emptying the
                // old entry leaves `raw` as the single owner; otherwise both lists would free the
                // same strings.
                p->list[i] = DmiAttributeInfo{};
            }
        }
        for (DmiUnsigned i = 0; i < total; ++i) {
            const DmiAttributeInfo& a = out->raw->list[i];
            bool key = false;
            for (DmiId k : keys) key = key || k == a.id;
            out->items.push_back({a.id, text(a.name), type_name(a), a.access, key});
        }
        return out;
    }

    // As with components, a number is passed on unchecked. value_of refuses an id that has no
    // definition, while "get" leaves that answer to the provider.
    DmiId attribute(const Attrs& attrs, const std::string& s) {
        if (auto v = parse_unsigned(s, UINT32_MAX)) return static_cast<DmiId>(*v);
        for (const auto& a : attrs.items)
            if (lower_equal(a.name, s)) return a.id;
        throw Failure{"no attribute '" + s + "'", 1};
    }

    Owned<DmiDataUnion> value_of(const Attrs& attrs, DmiId attr, const std::string& text) {
        // The type comes from the attribute's definition, since the command line gives bare text.
        // An undefined attribute ends with exit status 1, a value that does not fit its type with
        // 2.
        const DmiAttributeInfo* info = attrs.info(attr);
        if (!info) throw Failure{"no attribute " + std::to_string(attr), 1};
        // Owned from the start, so a string that parse_value put into it is also freed when the
        // Failure below is thrown.
        Owned<DmiDataUnion> u(DmiNewDataUnion(nullptr, nullptr));
        if (!parse_value(*info, text, *u))
            throw Failure{"'" + text + "' is not a value of attribute " + std::to_string(attr) + " (" + type_name(*info) + ")", 2};
        return u;
    }

    // ATTR=VALUE arguments from `first` on, as a value list (null when there are none).
    Owned<DmiAttributeValues> key_list(const Attrs& attrs, const std::vector<std::string>& a, size_t first) {
        // Serves for row keys and for the values of an event alike. No arguments give a null list
        // rather than an empty one.
        if (a.size() <= first) return Owned<DmiAttributeValues>();
        Owned<DmiAttributeValues> keys(DmiNewAttributeValues(static_cast<DmiUnsigned>(a.size() - first), nullptr, nullptr));
        for (size_t i = first; i < a.size(); ++i) {
            // Splits at the first '=', so "Name=a=b" means the value "a=b" for Name. An attribute
            // whose name contains '=' has to be given by its id.
            const size_t eq = a[i].find('=');
            if (eq == std::string::npos) usage_error("expected ATTR=VALUE, not '" + a[i] + "'");
            const DmiId id = attribute(attrs, a[i].substr(0, eq));
            Owned<DmiDataUnion> v = value_of(attrs, id, a[i].substr(eq + 1));
            keys->list[i - first].id = id;
            // A copy of the union shares its pointer with *v. The line after it empties *v, so
            // that the string belongs to the list alone and is not freed twice.
            keys->list[i - first].data = *v;
            *v = DmiDataUnion{};
        }
        return keys;
    }

    // One line per row: "ID=VALUE" fields separated by tabs, in attribute order.
    void rows(DmiId comp, DmiId group) {
        auto attrs = attributes(comp, group);
        // Attributes that cannot be read are left out of the requests, and so they do not appear
        // in the lines either.
        std::vector<DmiId> readable;
        for (const auto& a : attrs->items)
            if (a.access != MIF_WRITE_ONLY && a.access != MIF_UNSUPPORTED) readable.push_back(a.id);
        // The keys of the row printed last. They are null for the first request and give DMI_NEXT
        // its position afterwards.
        Owned<DmiAttributeValues> keys;
        DmiRequestMode mode = DMI_FIRST;
        std::set<std::string> listed;  // a walk that comes back to a row listed already has ended
        for (size_t guard = 0;; ++guard) {
            std::map<DmiId, std::string> got;
            Owned<DmiAttributeValues> row_keys;
            std::vector<DmiId> asked = readable;
            size_t before = 0;
            DmiErrorStatus st = read_row(comp, group, mode, keys.get(), asked, got, row_keys);
            if (st == DMIERR_ROW_NOT_FOUND) return;  // the end of the table (or an empty one)
            // A row that still lacks attributes: a reply split with "more data", or an attribute
            // that could not be read (shown as "!STATUS"); the rest is asked for by the row's keys.
            for (;;) {
                if (attribute_level(st)) {
                    // The reply holds the values before the one that failed, so the first
                    // attribute still missing is the culprit. If 1, 2 and 3 were asked for and
                    // just 1 came back, 2 gets the mark and 3 is asked for next.
                    for (DmiId id : asked)
                        if (!got.count(id)) {
                            const char* name = DmiStatusName(st);
                            // The mark counts as a value, so this attribute is not requested again
                            // and the loop gets one step closer to its end.
                            got[id] = std::string("!") + (name ? name : std::to_string(st));
                            break;
                        }
                } else if (st && st != DMIERR_NO_ERROR_MORE_DATA) {
                    dmi_error("DmiGetMultiple", st);
                }
                asked.clear();
                for (DmiId id : readable)
                    if (!got.count(id)) asked.push_back(id);
                // Each readable attribute now has a value or a mark, and the row can be printed.
                if (asked.empty()) break;
                // `before` is the number of values held ahead of the last request. If it has not
                // grown, asking again would loop without end.
                if (got.size() == before && !attribute_level(st))
                    dmi_error("DmiGetMultiple", DMIERR_ILL_FORMED_COMMAND);  // a reply that makes no progress
                Owned<DmiAttributeValues> ignored;
                before = got.size();
                // DMI_UNIQUE stays on the same row, where DMI_NEXT would step past it. Keys that
                // come with this reply go to `ignored`, so that row_keys keeps those of the first
                // one.
                st = read_row(comp, group, DMI_UNIQUE, row_keys.get(), asked, got, ignored);
                // On the first request this status meant the end of the table. Here the row was
                // found a moment ago, so its absence is an error.
                if (st == DMIERR_ROW_NOT_FOUND) dmi_error("DmiGetMultiple", st);
            }
            std::string line;
            // Fields follow the order of the definitions, whatever order the replies had: "1=2"
            // and "2=20" with a tab between them.
            for (DmiId id : readable) line += (line.empty() ? "" : "\t") + std::to_string(id) + "=" + got[id];
            if (!listed.insert(line).second) return;
            std::printf("%s\n", line.c_str());
            if (!row_keys) return;  // a scalar group has one row
            // Hands this row's keys to the next request, which then asks for the row behind them.
            keys = std::move(row_keys);
            mode = DMI_NEXT;
        }
    }

    // One row request; status 1 (more data follows) is success with part of the values.
    DmiErrorStatus read_row(DmiId comp, DmiId group, DmiRequestMode mode, const DmiAttributeValues* keys,
                            const std::vector<DmiId>& ids, std::map<DmiId, std::string>& got,
                            Owned<DmiAttributeValues>& row_keys) {
        // Asks for one row and adds its values to `got`, leaving what earlier parts put there. The
        // status is returned to rows(), which decides whether it ends the walk, marks an attribute
        // or calls for another request.
        Owned<DmiMultiRowRequest> q(DmiNewMultiRowRequest(1, nullptr, nullptr));
        q->list[0].compId = comp;
        q->list[0].groupId = group;
        q->list[0].requestMode = mode;
        DmiErrorStatus st = 0;
        // The request frees its own key list, so it gets a duplicate and the caller can use its
        // keys again.
        if (keys) q->list[0].keyList = DmiDupAttributeValues(keys, nullptr, &st);
        q->list[0].ids = DmiNewAttributeIds(static_cast<DmiUnsigned>(ids.size()), nullptr, nullptr);
        for (size_t i = 0; i < ids.size(); ++i) q->list[0].ids->list[i] = ids[i];
        DmiMultiRowData* r = nullptr;
        st = c_->DmiGetMultiple(h_, q.get(), &r);
        Owned<DmiMultiRowData> reply(r);
        // An attribute-level status that comes with a row is let through, since the values before
        // the failed one are wanted. Without a row the status is returned here; further down it
        // would turn into "row not found" and end the walk as if the table were complete.
        if (st && st != DMIERR_NO_ERROR_MORE_DATA && !(attribute_level(st) && r && r->size)) return st;
        // A successful reply without any row is treated as the end of the table.
        if (!r || r->size == 0) return DMIERR_ROW_NOT_FOUND;
        const DmiRowData& row = r->list[0];
        for (DmiUnsigned i = 0; row.values && i < row.values->size; ++i)
            got[row.values->list[i].id] = show(row.values->list[i].data);
        // Duplicated because the reply frees its own list on return. A row without keys leaves
        // row_keys untouched, and rows() takes a null list as the sign of a scalar group.
        if (row.keyList) row_keys = Owned<DmiAttributeValues>(DmiDupAttributeValues(row.keyList, nullptr, nullptr));
        return st;
    }

    // Reads the file here and sends its contents, not its path, so a MIF on this machine can be
    // installed on another one as well.
    void install(const std::string& file) {
        std::error_code ec;
        // Opening a folder as a stream can succeed and fail later on reading, so it is caught
        // first with a clear message. With `ec` a missing file does not throw here; the open below
        // reports it.
        if (std::filesystem::is_directory(file, ec)) throw Failure{"cannot read " + file + ": it is a folder, not a MIF file", 1};
        std::ifstream in(file, std::ios::binary);
        if (!in) throw Failure{"cannot read " + file, 1};
        std::string bytes;
        try {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            throw Failure{"cannot read " + file + ": " + std::strerror(errno), 1};
        }
        Owned<DmiFileDataList> files(DmiNewFileDataList(1, nullptr, nullptr));
        files->list[0].fileType = DMI_MIF_FILE_DATA;
        files->list[0].fileData =
            DmiNewOctetString(static_cast<DmiUnsigned>(bytes.size()), bytes.data(), nullptr, nullptr);
        DmiId comp = 0;
        DmiStringList* e = nullptr;
        DmiErrorStatus st = c_->DmiAddComponent(h_, files.get(), &comp, &e);
        Owned<DmiStringList> errors(e);
        if (st) {
            // The messages that came with the refusal are printed first, each with the file name
            // in front; the status follows as the command's own error.
            for (DmiUnsigned i = 0; e && i < e->size; ++i)
                std::fprintf(stderr, "dmictl: %s: %s\n", file.c_str(), text(e->list[i]).c_str());
            dmi_error("DmiAddComponent", st);
        }
        std::printf("installed component %u\n", comp);
        // The id is written out before the second listing, so it is not held back if that listing
        // fails, and it comes ahead of the note on stderr.
        std::fflush(stdout);
        // The provider takes the same MIF again as another component; say so, since a name then
        // names the first of them.
        const auto all = components();
        std::string name;
        for (const auto& [id, n] : all)
            if (id == comp) name = n;
        for (const auto& [id, n] : all) {
            // The first other component with the same name is enough for the note. It is the one
            // that component() would find by that name.
            if (id == comp || n != name) continue;
            std::fprintf(stderr,
                         "dmictl: note: component %u has the same name as component %u (%s): the MIF was installed "
                         "again ('dmictl remove %u' takes the new one away)\n",
                         comp, id, name.c_str(), comp);
            break;
        }
    }

    static uint32_t call_number(const std::string& s) {
        // Returns the call's position counted from the first management operation, not the
        // operation code itself. fault() prints the counts by the same numbering.
        for (uint16_t i = 0; i < pr::kManagementOpCount; ++i) {
            const std::string_view name = pr::op_name(static_cast<pr::Op>(pr::kFirstManagementOp + i));
            // Dropping the first three characters lets "GetMultiple" stand for "DmiGetMultiple".
            if (lower_equal(name, s) || lower_equal(name.substr(3), s)) return i;
        }
        // After the management calls: the registrations of component instrumentation (the
        // provider's call kind RegisterCi, which follows DeleteLanguage).
        const std::string_view ci = pr::op_name(pr::Op::RegisterCi);
        // The registration call gets the number right after the last management call.
        if (lower_equal(ci, s) || lower_equal(ci.substr(3), s)) return pr::kManagementOpCount;
        usage_error("unknown call '" + s + "'");
    }

    static DmiErrorStatus status_number(const std::string& s) {
        // Any 32-bit number is accepted, whether or not the status table has a name for it.
        if (auto v = parse_unsigned(s, UINT32_MAX)) return static_cast<DmiErrorStatus>(*v);
        size_t n = 0;
        const rwd::dmi::StatusInfo* t = rwd::dmi::status_table(&n);
        for (size_t i = 0; i < n; ++i)
            if (lower_equal(t[i].name, s)) return t[i].code;
        usage_error("unknown status '" + s + "'");
    }

    // Each switch fills the fields of one request, and a single call at the end sends it. The
    // numbered arguments start at a[2], behind "fault" and the name of the switch.
    void fault(const std::vector<std::string>& a) {
        if (a.size() < 2) usage_error("fault needs a switch");
        const std::string& sw = a[1];
        auto want = [&](size_t min, size_t max) {
            if (a.size() - 2 < min || a.size() - 2 > max) usage_error("wrong number of arguments for fault " + sw);
        };
        pr::Request q;
        // The request holds plain pointers to these objects. They are declared out here, not in
        // the branches, so that they still exist when the call is made.
        Owned<DmiDataUnion> value;
        Owned<DmiAttributeValues> keys;
        Owned<DmiMultiRowData> rows;
        std::unique_ptr<Attrs> attrs;
        if (sw == "status") {
            want(2, 3);
            q.op = pr::Op::SwitchInjectStatus;
            q.call = call_number(a[2]);
            q.status = status_number(a[3]);
            // Without COUNT the status is injected once.
            q.count = 1;
            if (a.size() > 4) {
                auto n = parse_unsigned(a[4], UINT32_MAX);
                if (!n) usage_error("bad count '" + a[4] + "'");
                q.count = static_cast<uint32_t>(*n);
            }
        } else if (sw == "cap") {
            want(1, 1);
            q.op = pr::Op::SwitchReplyCap;
            auto n = parse_unsigned(a[2], UINT32_MAX);
            if (!n) usage_error("bad entry count '" + a[2] + "'");
            q.count = static_cast<uint32_t>(*n);
        } else if (sw == "attribute") {
            want(4, 4);
            q.op = pr::Op::SwitchFailAttribute;
            // Fills component, group and attribute of the request, and leaves the group's
            // definitions in `attrs` for branches that parse values.
            target(q, a, attrs);
            q.status = status_number(a[5]);
        } else if (sw == "delay") {
            want(2, 2);
            q.op = pr::Op::SwitchDelay;
            q.call = call_number(a[2]);
            auto n = parse_unsigned(a[3], UINT32_MAX);
            if (!n) usage_error("bad delay '" + a[3] + "'");
            q.ms = static_cast<uint32_t>(*n);
        } else if (sw == "value") {
            want(4, SIZE_MAX);
            q.op = pr::Op::SwitchSetValue;
            target(q, a, attrs);
            value = value_of(*attrs, q.attr, a[5]);
            keys = key_list(*attrs, a, 6);
            q.value = value.get();
            q.keys = keys.get();
        } else if (sw == "access") {
            want(4, 4);
            q.op = pr::Op::SwitchSetAccess;
            target(q, a, attrs);
            const std::string& m = a[5];
            if (m == "read-only") q.access = MIF_READ_ONLY;
            else if (m == "read-write") q.access = MIF_READ_WRITE;
            else if (m == "write-only") q.access = MIF_WRITE_ONLY;
            else if (m == "unsupported") q.access = MIF_UNSUPPORTED;
            else usage_error("unknown access '" + m + "'");
        } else if (sw == "event") {
            want(2, SIZE_MAX);
            q.op = pr::Op::SwitchOriginateEvent;
            q.comp = component(a[2]);
            q.group = group(q.comp, a[3]);
            attrs = attributes(q.comp, q.group);
            rows = Owned<DmiMultiRowData>(DmiNewMultiRowData(1, nullptr, nullptr));
            rows->list[0].compId = q.comp;
            rows->list[0].groupId = q.group;
            // The row takes over the list, and `rows` frees it; keeping it in an Owned as well
            // would free it twice.
            rows->list[0].values = key_list(*attrs, a, 4).release();
            q.rows = rows.get();
        } else if (sw == "loop") {
            want(3, 3);
            q.op = pr::Op::SwitchLoopRows;
            q.comp = component(a[2]);
            q.group = group(q.comp, a[3]);
            auto n = parse_unsigned(a[4], UINT32_MAX);
            if (!n) usage_error("bad row count '" + a[4] + "'");
            q.count = static_cast<uint32_t>(*n);
        } else if (sw == "reset") {
            want(0, 0);
            q.op = pr::Op::SwitchReset;
        } else if (sw == "counts") {
            want(0, 1);
            if (a.size() > 2 && a[2] != "reset") usage_error("fault counts takes nothing or 'reset'");
            q.op = pr::Op::SwitchCallCounts;
            // A count of 1 asks for the counts to be reset, 0 for just reading them.
            q.count = a.size() > 2 ? 1 : 0;
        } else {
            usage_error("unknown fault switch '" + sw + "'");
        }
        pr::Reply r;
        if (DmiErrorStatus st = c_->call(q, r)) dmi_error(std::string(pr::op_name(q.op)).c_str(), st);
        // The call counts, one kind per line: "DmiGetMultiple<TAB>N".
        for (size_t i = 0; i < r.counts.size() && i < pr::kManagementOpCount; ++i) {
            // Position i is the number call_number gives for the same call. The loop stops at the
            // last management call, so a count kept for RegisterCi is not printed.
            const auto op = static_cast<pr::Op>(pr::kFirstManagementOp + i);
            std::printf("%s\t%u\n", std::string(pr::op_name(op)).c_str(), r.counts[i]);
        }
    }

    // A severity: a bit number (1, 2, 4, 8, 16, 32) or its name.
    static DmiInteger severity(const std::string& s) {
        static const std::pair<const char*, DmiInteger> names[] = {
            {"monitor", 1}, {"information", 2}, {"ok", 4}, {"non-critical", 8}, {"critical", 16}, {"non-recoverable", 32}};
        for (const auto& [n, v] : names)
            if (lower_equal(n, s)) return v;
        // A severity is a single bit. 8 passes because 8 & 7 is 0, while 6 is refused because 6 &
        // 5 is 4. Zero needs its own test, as it would pass the bit test too.
        if (auto v = parse_unsigned(s, 32))
            if (*v && (*v & (*v - 1)) == 0) return static_cast<DmiInteger>(*v);
        usage_error("bad severity '" + s + "' (1, 2, 4, 8, 16, 32 or monitor, information, ok, non-critical, "
                    "critical, non-recoverable)");
    }

    // event COMP CLASS SEVERITY [ATTR=VALUE ...]: one row, of the component's group of that class
    // (or, when the component has none, a row carrying the class string), attribute 2 the severity.
    void event(const std::vector<std::string>& a) {
        const DmiId comp = component(a[1]);
        const DmiInteger sev = severity(a[3]);
        std::vector<std::pair<DmiId, std::pair<std::string, std::string>>> found;
        groups(comp, &found);
        // 0 stands for "no group of this class". The search does not stop at a match, so the last
        // matching group counts.
        DmiId group = 0;
        for (auto& [id, nc] : found)
            if (lower_equal(nc.second, a[2])) group = id;
        Owned<DmiAttributeValues> values;
        if (group) {
            auto attrs = attributes(comp, group);
            // The group's definitions are needed to turn attribute names into ids and the texts
            // into typed values.
            values = key_list(*attrs, a, 4);
        } else if (a.size() > 4) {
            throw Failure{"component " + std::to_string(comp) + " has no group of class '" + a[2] +
                              "', so its attributes are not known",
                          1};
        }
        // Attribute 2 is the severity, given as SEVERITY.
        const DmiUnsigned given = values ? values->size : 0;
        for (DmiUnsigned i = 0; i < given; ++i)
            if (values->list[i].id == 2) usage_error("attribute 2 is the event's severity: give it as SEVERITY");
        // One entry more than the arguments: the severity comes first and the given values follow,
        // so two arguments fill entries 1 and 2.
        Owned<DmiAttributeValues> all(DmiNewAttributeValues(given + 1, nullptr, nullptr));
        all->list[0].id = 2;
        all->list[0].data.type = MIF_INTEGER;
        all->list[0].data.value.integer = sev;
        for (DmiUnsigned i = 0; i < given; ++i) {
            all->list[i + 1] = values->list[i];
            // The entry was copied together with its pointers; emptying the old one leaves `all`
            // as the single owner.
            values->list[i] = DmiAttributeData{};
        }

        Owned<DmiMultiRowData> rows(DmiNewMultiRowData(1, nullptr, nullptr));
        rows->list[0].compId = comp;
        rows->list[0].groupId = group;
        // The class string is sent when there is no group id to identify the row.
        if (!group) rows->list[0].className = DmiNewString(a[2].c_str(), nullptr, nullptr);
        rows->list[0].values = all.release();
        Owned<DmiString> language(DmiNewString("en|US|iso8859-1", nullptr, nullptr));
        Owned<DmiTimestamp> time(DmiNewTimestamp(nullptr, nullptr));
        char stamp[32];
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        // The time is in UTC, hence the offset +000, and the microseconds are zeros because time()
        // counts whole seconds. The 14 digits, ".000000" and "+000" make the 25 characters of a
        // date.
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S.000000+000", &tm);
        rwd::dmi::set_text(time.get(), stamp);

        // The request borrows the language, the time and the rows; their owners above stay alive
        // until the call has returned.
        pr::Request q(pr::Op::OriginateEvent);
        q.comp = comp;
        q.string = language.get();
        q.time = time.get();
        q.rows = rows.get();
        pr::Reply r;
        if (DmiErrorStatus st = c_->call(q, r)) dmi_error("DmiOriginateEvent", st);
        std::printf("event of component %u, class %s, severity %d\n", comp, a[2].c_str(), sev);
    }

    // COMP GROUP ATTR at a[2..4].
    void target(pr::Request& q, const std::vector<std::string>& a, std::unique_ptr<Attrs>& attrs) {
        // The order matters: the group is looked up within the component, and the attribute by the
        // definitions of that group.
        q.comp = component(a[2]);
        q.group = group(q.comp, a[3]);
        attrs = attributes(q.comp, q.group);
        q.attr = attribute(*attrs, a[4]);
    }

    std::shared_ptr<dc::Connection> c_;
    std::string machine_;
    // Filled in by DmiRegister in the constructor and passed with the calls made through the DMI
    // functions.
    DmiHandle h_ = 0;
};

// Does everything that can fail without a provider first: options, the command word, the site and
// the local-socket rule. After that it connects and hands the arguments to a Tool.
int run(int argc, char** argv) {
    std::string machine_name;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Options are recognised ahead of the command word alone. Behind it a leading '-' is plain
        // data, so "set COMP GROUP ATTR -5" writes the value -5.
        if (args.empty() && a == "-m") {
            if (i + 1 >= argc) usage_error("-m needs a machine name");
            machine_name = argv[++i];
        } else if (args.empty() && (a == "-h" || a == "--help" || a == "help")) {
            // Help returns at once, so it works without a site or a provider.
            std::fputs(kUsage, stdout);
            return 0;
        } else if (args.empty() && !a.empty() && a[0] == '-') {
            usage_error("unknown option '" + a + "'");
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) usage_error("no command");
    bool known = false;
    for (const char* c : kCommands) known = known || args[0] == c;
    if (!known) usage_error("unknown command '" + args[0] + "'");

    std::shared_ptr<const rwd::site::Site> site;
    rwd::site::Machine here;
    try {
        site = rwd::site::current_site();
        here = rwd::site::current_machine();
    } catch (const std::exception& e) {
        throw Failure{e.what(), 1};
    }
    const rwd::site::Machine* target = machine_name.empty() ? site->find(here.name) : site->find(machine_name);
    if (!target) throw Failure{"no machine '" + machine_name + "' in the site " + site->dir().string(), 1};
    // Compares the names, so giving this machine's own name with -m still counts as local.
    const bool local = rwd::site::same_machine_name(target->name, here.name);
    // Checked before connecting and reported as a bad command line, so no remote provider is
    // contacted for these two commands.
    if (args[0] == "fault" && !local) throw Failure{"fault switches are reachable over the local socket only", 2};
    if (args[0] == "event" && !local) throw Failure{"events are originated over the local socket only", 2};

    const dc::Endpoint endpoint = dc::endpoint_for(*site, *target, here.name);
    DmiErrorStatus st = 0;
    std::string why;
    auto connection = dc::open_connection(endpoint, nullptr, &st, &why);
    if (!connection)
        throw Failure{"cannot reach the DMI provider of " + target->name + ": " + status_text(st) +
                          (why.empty() ? "" : " (" + why + ")"),
                      1};
    // Declared after `connection`, so it is destroyed first and unregisters while the connection
    // is still there.
    Tool tool(connection, target->name);
    return tool.run(args);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int rc = run(argc, argv);
        std::fflush(stdout);
        return rc;
    } catch (const Failure& f) {
        // Rows already printed may still be in the buffer. Flushing them first keeps the error
        // message behind them when both streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "dmictl: %s\n", f.message.c_str());
        return f.exit_code;
    } catch (const std::exception& e) {
        // Other exceptions, such as running out of memory, end with status 1 like a failed
        // command.
        std::fprintf(stderr, "dmictl: %s\n", e.what());
        return 1;
    }
}
