// The seed format's reader and writer.
#include "worldview/seed.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "base/text_case.h"

namespace rwd::worldview {

namespace {

// The first refusal, kept outside the transaction's callback: the callback can return only a
// number, and seed_store still needs the words for its reason afterwards.
struct Failure {
    int answer;
    std::string why;
};

// Matches exactly, so "Text" gives -1. The class line also uses -1 for a word without a colon, and
// both cases end in answer 8.
int type_of(std::string_view t) {
    if (t == "text") return kText;
    if (t == "int") return kInt;
    if (t == "uuid") return kUuid;
    return -1;
}

const char* type_word(int t) { return t == kInt ? "int" : t == kUuid ? "uuid" : "text"; }

// Eleven characters are the longest int32 value, "-2147483648", so the length test also keeps the
// int64 sum from overflowing. "2147483648" passes the digit loop and fails the range test; "-"
// alone and "+5" are refused. *out is written only on success.
bool parse_number(const std::string& s, int32_t* out) {
    if (s.empty() || s.size() > 11) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    if (s[0] == '-') v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *out = int32_t(v);
    return true;
}

// Writes a word so that seed_words reads it back as one. An empty string becomes "" in quotes,
// since a bare one would vanish between the spaces. A newline must become \n, because seed_store
// cuts the text into lines before it looks at quotes.
std::string quote(const std::string& s) {
    bool plain = !s.empty();
    for (char c : s)
        if (c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\\' || c == '=' || c == '#') plain = false;
    if (plain) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out + "\"";
}

}  // namespace

// Splits one line at spaces, tabs and carriage returns, so lines ending in CRLF read the same. A
// quoted "" yields an empty word. On false, words holds what was read before the failure.
bool seed_words(std::string_view line, std::vector<std::string>* words) {
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string w;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            const char c = line[i];
            if (c == '\0') return false;
            // Outside quotes a backslash is an ordinary character; escapes count only between
            // quotes.
            if (c != '"') {
                w += c;
                ++i;
                continue;
            }
            ++i;
            // The closing quote ends the quoted stretch, not the word: name="two words" becomes
            // the single word name=two words. The quotes are gone afterwards, so callers cannot
            // tell a quoted word from a bare one.
            for (;;) {
                if (i >= line.size()) return false;
                char q = line[i++];
                if (q == '\0') return false;
                if (q == '"') break;
                if (q == '\\') {
                    if (i >= line.size()) return false;
                    q = line[i++];
                    if (q == 't') q = '\t';
                    else if (q == 'n') q = '\n';
                    else if (q != '"' && q != '\\') return false;
                }
                w += q;
            }
        }
        words->push_back(std::move(w));
    }
    return true;
}

// Runs the whole text in one store transaction and stops at the first line that is refused. The
// result is 0 or that refusal's answer, with the file name, line number and cause in *reason.
int seed_store(Store& store, std::string_view file_name, std::string_view text, std::string* reason,
               std::vector<Change>* changes) {
    std::map<std::string, std::pair<Uuid, std::string>> tags;  // @tag -> uuid, class as defined
    std::vector<Change> made;
    int line_no = 0;
    Failure failure{0, {}};
    // Gives the answer back, so that a refusal is recorded and returned in one statement.
    auto fail = [&](int answer, std::string why) {
        failure = {answer, std::move(why)};
        return answer;
    };
    // The record of ATTR=VALUE words for a class; 0 or an answer.
    auto record_of = [&](const std::string& cls, const std::vector<std::string>& w, size_t from,
                         std::vector<Field>* rec) -> int {
        std::vector<Attribute> attrs;
        if (!store.class_attributes(cls, &attrs)) return fail(2, "unknown class '" + cls + "'");
        for (size_t i = from; i < w.size(); ++i) {
            // Only the first '=' divides, so "a=b=c" sets a to "b=c". "a=" is an empty value,
            // which suits a text attribute but not an int; "=x" has no name and is refused.
            const auto eq = w[i].find('=');
            if (eq == std::string::npos || eq == 0) return fail(10, "'" + w[i] + "' is not ATTR=VALUE");
            const std::string name = w[i].substr(0, eq), value = w[i].substr(eq + 1);
            const Attribute* a = nullptr;
            for (const Attribute& x : attrs)
                if (equal_no_case(x.name, name)) a = &x;
            if (!a) return fail(7, "class '" + cls + "' has no attribute '" + name + "'");
            Value v;
            if (a->type == kText) {
                if (value.size() > kMaxText) return fail(9, "the value of '" + name + "' is longer than 255 bytes");
                v = Value::text(value);
            } else if (a->type == kInt) {
                int32_t n = 0;
                if (!parse_number(value, &n)) return fail(8, "'" + name + "' needs an integer, not '" + value + "'");
                v = Value::integer(n);
            } else {
                Uuid u{};
                // A tag is entered only after its object has been created, so a value can name
                // objects of earlier lines, not later ones or its own.
                if (!value.empty() && value[0] == '@') {
                    auto t = tags.find(value);
                    if (t == tags.end()) return fail(10, "undefined tag " + value);
                    u = t->second.first;
                } else if (!parse_uuid(value, &u)) {
                    return fail(8, "'" + value + "' is not a UUID");
                }
                v = Value::uuid(u);
            }
            // The field carries the attribute's name as the class spells it, whatever case the
            // line used.
            rec->push_back({a->name, v});
        }
        return 0;
    };
    const int r = store.transaction([&]() -> int {
        size_t pos = 0;
        // With <= the empty stretch after a final newline counts as a last, empty line, and an
        // empty text is one empty line. For "a\n", pos is 2 on the second round, equal to the
        // size, where substr is still valid.
        while (pos <= text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(pos, end - pos);
            pos = end + 1;
            // Counted before any check, so that a refusal names the line it came from, starting at
            // 1.
            ++line_no;
            std::vector<std::string> w;
            // seed_words refuses a NUL as well; testing here first gives it a reason of its own.
            if (line.find('\0') != std::string_view::npos) return fail(10, "a NUL byte");
            if (!seed_words(line, &w)) return fail(10, "an unterminated quote or a bad escape");
            // Comments are recognized after the split, so they too must keep the quoting rules.
            if (w.empty() || w[0][0] == '#') {
                if (end == text.size()) break;
                continue;
            }
            if (w[0] == "class") {
                if (w.size() < 3) return fail(10, "class NAME PARENT|- [ATTR:TYPE ...]");
                const std::string parent = w[2] == "-" ? "" : w[2];
                std::vector<Attribute> attrs;
                for (size_t i = 3; i < w.size(); ++i) {
                    const auto c = w[i].find(':');
                    const int t = c == std::string::npos ? -1 : type_of(w[i].substr(c + 1));
                    if (t < 0) return fail(8, "'" + w[i] + "' is not ATTR:text|int|uuid");
                    attrs.push_back({w[i].substr(0, c), t});
                }
                int a = store.define_class(w[1], parent, attrs);
                // A class that exists already is accepted if its parent is the same, ignoring
                // case, so a seed can name classes the store has. Only the parent is compared
                // here, not the attributes.
                if (a == 42) {
                    bool same = false;
                    for (const ClassInfo& ci : store.classes())
                        if (equal_no_case(ci.name, w[1])) same = equal_no_case(ci.parent, parent);
                    if (same) a = 0;
                }
                if (a) return fail(a, "class '" + w[1] + "' refused (answer " + std::to_string(a) + ")");
            } else if (w[0] == "object" || w[0] == "link") {
                std::vector<Field> rec;
                std::string cls, tag;
                if (w[0] == "object") {
                    if (w.size() < 3 || w[1].size() < 2 || w[1][0] != '@') return fail(10, "object @TAG CLASS [ATTR=VALUE ...]");
                    if (tags.count(w[1])) return fail(10, "tag " + w[1] + " used twice");
                    tag = w[1];
                    cls = w[2];
                    if (int a = record_of(cls, w, 3, &rec)) return a;
                } else {
                    if (w.size() < 3) return fail(10, "link @PARENT @CHILD [ATTR=VALUE ...]");
                    // These iterators stay valid until the fields are built, as nothing is added
                    // to tags before the create below.
                    auto p = tags.find(w[1]), c = tags.find(w[2]);
                    if (p == tags.end()) return fail(10, "undefined tag " + w[1]);
                    if (c == tags.end()) return fail(10, "undefined tag " + w[2]);
                    // A link is stored as an object of class Inclusion. Its two ends come from the
                    // tags, so the line gives only the further attributes.
                    cls = "Inclusion";
                    if (int a = record_of(cls, w, 3, &rec)) return a;
                    rec.push_back({"parent_uuid", Value::uuid(p->second.first)});
                    rec.push_back({"child_uuid", Value::uuid(c->second.first)});
                    rec.push_back({"parent_class", Value::text(p->second.second)});
                    rec.push_back({"child_class", Value::text(c->second.second)});
                }
                Uuid u{};
                int detail = 0;
                int a = store.create(cls, rec, &u, &detail, &made);
                if (a == 29) return fail(a, "refused (detail " + std::to_string(detail) + ")");
                if (a == 42) return fail(a, "the uuid or the name is taken in class '" + cls + "'");
                if (a) return fail(a, "refused (answer " + std::to_string(a) + ")");
                // Links have no tag and are not entered. The class name is taken from the store,
                // since a later link writes it into parent_class or child_class.
                if (!tag.empty()) tags[tag] = {u, store.class_name(cls)};
            } else {
                return fail(10, "unknown line '" + w[0] + "'");
            }
            if (end == text.size()) break;
        }
        return 0;
    });
    if (r != 0) {
        if (reason) *reason = std::string(file_name) + ":" + std::to_string(line_no) + ": " + failure.why;
        // failure.answer is still 0 when the transaction failed without a refused line; its own
        // answer is returned then, and the reason ends after the position.
        return failure.answer ? failure.answer : r;
    }
    // Changes reach the caller only once the transaction has succeeded; after a refusal the
    // caller's list is as it was.
    if (changes) changes->insert(changes->end(), made.begin(), made.end());
    return 0;
}

std::string export_store(Store& store) {
    std::vector<Object> all;
    // Only classes without a parent are queried, which relies on a query also returning the
    // objects of subclasses. Querying those as well would list their objects twice.
    for (const ClassInfo& c : store.classes()) {
        if (!c.parent.empty()) continue;
        std::vector<Object> rows;
        store.query(c.name, {}, &rows);
        all.insert(all.end(), rows.begin(), rows.end());
    }
    return export_text(store.classes(), std::move(all));
}

std::string export_text(const std::vector<ClassInfo>& cls, std::vector<Object> all) {
    std::string out;
    // Parents before their subclasses.
    std::vector<ClassInfo> ordered;
    std::set<std::string> done;
    // Each pass places the classes whose parent is already placed. With B (parent A) listed before
    // A, the first pass places A and the second B. seed_store needs this order, as it defines
    // classes line by line.
    while (ordered.size() < cls.size()) {
        const size_t before = ordered.size();
        for (const ClassInfo& c : cls)
            if (!done.count(upper_case(c.name)) && (c.parent.empty() || done.count(upper_case(c.parent)))) {
                ordered.push_back(c);
                done.insert(upper_case(c.name));
            }
        // A pass that places nothing ends the loop, which would otherwise run forever on a class
        // whose parent is not in the list; such a class is left out.
        if (ordered.size() == before) break;
    }
    for (const ClassInfo& c : ordered) {
        out += "class " + quote(c.name) + " " + (c.parent.empty() ? "-" : quote(c.parent));
        for (const Attribute& a : c.attributes) out += " " + quote(a.name) + ":" + type_word(a.type);
        out += "\n";
    }
    // Every object, in creation order, with its own UUID; no tags are needed then.
    std::sort(all.begin(), all.end(), [](const Object& a, const Object& b) { return a.seq < b.seq; });
    int n = 0;
    for (const Object& o : all) {
        out += "object @o" + std::to_string(++n) + " " + quote(o.class_name);
        for (const Field& f : o.fields) {
            // The class already stands as the line's third word, so its attribute is not repeated.
            // Nulls are left out because the format has no word for them.
            if (f.value.null || equal_no_case(f.name, "class_name")) continue;
            if (f.value.type == kText && f.value.bytes.empty()) continue;
            if (equal_no_case(f.name, "address_type") && f.value.as_int() == 0) continue;
            std::string v = f.value.type == kText ? quote(f.value.bytes)
                            : f.value.type == kInt ? std::to_string(f.value.as_int())
                                                   : uuid_text(f.value.as_uuid());
            // Name and value are quoted apart, and seed_words joins them again into one ATTR=VALUE
            // word.
            out += " " + quote(f.name) + "=" + v;
        }
        out += "\n";
    }
    return out;
}

}  // namespace rwd::worldview
