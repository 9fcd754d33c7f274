// The answer table's parser.
#include "fake_table.h"

#include <vector>

#include "base/text.h"

namespace {

// Parses the answer table's text form into a KdxFakeTable, one line at a time. ParseKdxFakeTable
// cuts off a line, splits it with fields and chooses by the first field: a list kind, a switch
// starting with "!", or an entry. parseNumber and parseFailure check the numeric fields and write
// their result only on success. Lists are stored under the key KdxFakeListKey builds, so code that
// looks one up needs the same key. The first bad line ends the parse with false. The split fields
// are views into the caller's text, and what the table keeps is copied into strings.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // An empty line still gives one empty field, so f[0] is valid in the parser; "a" followed
        // by two tabs gives "a" and two empty fields.
        out.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return out;
        start = tab + 1;
    }
}

// "0x" and 1 to 8 hex digits with the high bit set (a failure).
bool parseFailure(std::string_view s, int32_t& out) {
    if (s.size() < 3 || s.size() > 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    uint32_t v = 0;
    for (char c : s.substr(2)) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    // Fewer than eight digits leave the high bit clear, so 0x4005 is refused and 0x80004005
    // passes, stored as a negative number. That keeps 0 free to mean no failure.
    if (!(v & 0x80000000u)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parseNumber(std::string_view s, long long lo, long long hi, long long& out) {
    if (s.empty() || s.size() > 12) return false;
    std::string t(s);
    char* end = nullptr;
    // The copy supplies the ending NUL that a view lacks, and twelve characters cannot overflow a
    // long long. A character left at end, as in "12x", refuses the field.
    long long v = rwd::c_strtoll(t.c_str(), &end, 10);
    if (!end || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

// A list line: the kind's key fields, then nothing, a failure or the element's fields.
struct ListKind {
    const char* kind;
    size_t keys;      // fields after the kind that name the list
    size_t elements;  // fields of one element
    const char* form;
};
// Only COMPONENTS has three key fields, and the parser knows it by that count; another kind with
// three would be treated like it.
constexpr ListKind kListKinds[] = {
    {"ROWS", 2, 2, "ROWS takes PATH, CLASS, then ROWPATH and NAME"},
    {"GROUPS", 1, 3, "GROUPS takes PATH, then CLASS, NAME and GROUPPATH"},
    {"COMPONENTS", 3, 1, "COMPONENTS takes PATH, STRID and NAME, then COMPPATH"},
    {"SERVERS", 1, 3, "SERVERS takes PATH, then COMPID, VISIBLE and NAME"},
    {"HVN", 1, 1, "HVN takes PATH, then HVNPATH"},
};

}  // namespace

std::string KdxFakeListKey(std::string_view kind, std::string_view path, std::string_view arg) {
    std::string key = std::string(kind) + "\t" + std::string(path);
    if (!arg.empty()) key += "\t" + std::string(arg);
    return key;
}

bool ParseKdxFakeTable(std::string_view text, KdxFakeTable& table, std::string* error) {
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        auto bad = [&](const char* what) {
            if (error) *error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        std::vector<std::string_view> f = fields(line);
        const ListKind* list = nullptr;
        for (const ListKind& k : kListKinds)
            if (f[0] == k.kind) list = &k;
        if (list) {
            // COMPONENTS's third key field is the answer's name, not part of the list's key.
            const size_t named = list->keys == 3 ? 2 : list->keys;
            if (f.size() < 1 + list->keys || f[1].empty()) return bad(list->form);
            // Hides the line count inside this block only; bad captured the outer one, so messages
            // still give the line.
            long long number = 0;
            if (list->keys == 3 && !parseNumber(f[2], 0, 65535, number))
                return bad("the string id is not a number from 0 to 65535");
            // The string id enters the key as written, so "5" and "05" name two lists.
            const std::string key = KdxFakeListKey(f[0], f[1], named == 2 ? f[2] : std::string_view());
            // Creates the list if needed, which is how a line that stops after its key makes it
            // known and empty. Lines with the same key add to one list.
            KdxFakeList& l = table.lists[key];
            if (list->keys == 3) l.name = std::string(f[3]);
            const size_t rest = f.size() - 1 - list->keys;
            // Tested before the element count because COMPONENTS and HVN also have elements of one
            // field.
            if (rest == 1 && !f.back().empty() && f.back()[0] == '!') {
                if (!parseFailure(f.back().substr(1), l.failure)) return bad("a scripted failure is !0xHRESULT");
            } else if (rest == list->elements) {
                l.rows.emplace_back(f.begin() + static_cast<long>(1 + list->keys), f.end());
            } else if (rest != 0) {
                return bad(list->form);
            }
        } else if (f[0] == "!language") {
            if (f.size() != 2) return bad("!language takes one text");
            table.language = std::string(f[1]);
        } else if (f[0] == "!lose-after") {
            long long n = 0;
            if (f.size() != 2 || !parseNumber(f[1], 0, 1000000, n)) return bad("!lose-after takes a count");
            table.loseAfter = static_cast<unsigned>(n);
        } else if (f[0] == "!delay-enumeration") {
            long long n = 0;
            if (f.size() != 2 || !parseNumber(f[1], 0, 86400000, n)) return bad("!delay-enumeration takes milliseconds");
            table.enumerationDelayMs = static_cast<unsigned>(n);
        } else if (f[0] == "!fail-next-write") {
            int32_t hr = 0;
            if (f.size() != 2 || !parseFailure(f[1], hr)) return bad("!fail-next-write takes a failing 0xHRESULT");
            table.failNextWrite = hr;
        } else if (f[0] == "!extra-value") {
            if (f.size() != 3 || f[1].empty()) return bad("!extra-value takes a path and a text");
            table.extraValues[std::string(f[1])] = std::string(f[2]);
        } else if (f[0] == "!hold-row") {
            long long n = 0;
            if (f.size() != 3 || !parseNumber(f[1], 1, 1000000, n) || f[2].empty())
                return bad("!hold-row takes a call number and a file");
            table.holdRow = static_cast<unsigned>(n);
            table.holdFile = std::string(f[2]);
        } else if (!f[0].empty() && f[0][0] == '!') {
            return bad("unknown switch");
        } else {
            long long id = 0;
            if (f.size() != 3 || f[0].empty()) return bad("an entry is PATH<TAB>ID<TAB>TEXT");
            if (!parseNumber(f[1], INT16_MIN, INT16_MAX, id)) return bad("the id is not a 16-bit number");
            KdxFakeEntry e;
            if (!f[2].empty() && f[2][0] == '!') {
                if (!parseFailure(f[2].substr(1), e.failure)) return bad("a scripted failure is !0xHRESULT");
            } else {
                e.text = std::string(f[2]);
            }
            table.paths.insert(std::string(f[0]));
            // A later line for the same path and id replaces the earlier one.
            table.values[{std::string(f[0]), static_cast<int>(id)}] = e;
        }
    }
    return true;
}
