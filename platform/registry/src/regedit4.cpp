/*
 * Converts between REGEDIT4 text and lists of keys with their values, and moves such lists out of
 * and into a machine's registry. Parsing joins continued lines first, then reads each one as
 * header, key or value, and reports errors by throwing Regedit4Error with a line number.
 * Formatting writes values in forms the parser reads back, using hex where quoted text could not
 * hold the bytes. Export walks a key tree with parents before children; import parses the whole
 * text before it touches the registry, so a syntax error changes nothing there.
 */
#include "registry/regedit4.h"

#include <cstdio>
#include <cstring>

#include "registry/admin.h"

namespace rwd::registry {
namespace {

// Counts the text before the continuation backslash, so a wrapped line can be 77 characters long.
constexpr size_t kWrapColumn = 76;

int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// A carriage return is dropped at the end only, which lets files with CRLF line ends parse like
// those with LF.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// One logical line: its first physical line's number and its text with continuations joined.
struct Line {
    int number;
    std::string text;
};

// A line ending in a backslash continues on the next, whose indent is trimmed: "hex:01,\" followed
// by "  02" becomes "hex:01,02". The joined line keeps the number of its first physical line,
// which is what error messages show.
std::vector<Line> logical_lines(std::string_view text) {
    // A UTF-8 byte order mark would otherwise become part of the first line and make the header
    // test fail.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<Line> out;
    int number = 0;
    bool continuing = false;
    size_t pos = 0;
    // With <= a text ending in a newline yields one last empty line, and an empty text yields a
    // single one; the parser skips both.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        ++number;
        std::string_view t = trim(raw);
        if (continuing) {
            out.back().text.append(t);
        } else {
            out.push_back({number, std::string(t)});
        }
        std::string& cur = out.back().text;
        // Key lines and comments do not continue, so a comment ending in a backslash cannot
        // swallow the line after it. The test looks at the joined text, so its first character is
        // that of the first physical line.
        continuing = !cur.empty() && cur.back() == '\\' && cur.front() != '[' && cur.front() != ';';
        if (continuing) cur.pop_back();
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return out;
}

// A quoted text starting at s[i] == '"'; i ends after the closing quote.
std::string parse_quoted(const Line& line, size_t& i) {
    const std::string& s = line.text;
    std::string out;
    ++i;
    while (i < s.size()) {
        char ch = s[i++];
        if (ch == '"') return out;
        if (ch == '\\') {
            // A backslash as the last character is refused too, before s[i] is read past the text.
            if (i >= s.size() || (s[i] != '\\' && s[i] != '"')) {
                throw Regedit4Error(line.number, "only \\\\ and \\\" may follow a backslash inside quotes");
            }
            out.push_back(s[i++]);
        } else {
            out.push_back(ch);
        }
    }
    throw Regedit4Error(line.number, "a quoted text is not closed");
}

// Reads comma-separated bytes of one or two digits: "a,ff" gives 0x0a and 0xff (15 * 16 + 15 =
// 255). Blank input gives no bytes, which is a valid empty value, but an empty item, as after a
// trailing comma, is an error.
std::string parse_hex_bytes(const Line& line, std::string_view s) {
    std::string out;
    s = trim(s);
    if (s.empty()) return out;
    size_t start = 0;
    while (true) {
        size_t comma = s.find(',', start);
        std::string_view item = trim(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (item.empty() || item.size() > 2) throw Regedit4Error(line.number, "hex data must be bytes like 0a,ff");
        int v = 0;
        for (char ch : item) {
            int d = hex_digit(ch);
            if (d < 0) throw Regedit4Error(line.number, "hex data must be bytes like 0a,ff");
            v = v * 16 + d;
        }
        out.push_back(static_cast<char>(v));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// The line must be non-empty and start with a quote or @, as parse_regedit4 checks before calling.
// With @ the name stays empty, which stands for the key's default value.
Regedit4Value parse_value(const Line& line) {
    const std::string& s = line.text;
    Regedit4Value v;
    size_t i = 0;
    if (s[0] == '@') {
        i = 1;
    } else {
        v.name = parse_quoted(line, i);
    }
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size() || s[i] != '=') throw Regedit4Error(line.number, "expected = after the value name");
    ++i;
    std::string_view data = trim(std::string_view(s).substr(i));
    if (data.empty()) throw Regedit4Error(line.number, "the value has no data");
    if (data[0] == '"') {
        // data is a view into s, so the pointer difference is its index in the line, the form
        // parse_quoted takes and moves past the closing quote.
        size_t j = static_cast<size_t>(data.data() - s.data());
        std::string text = parse_quoted(line, j);
        if (!trim(std::string_view(s).substr(j)).empty()) {
            throw Regedit4Error(line.number, "unexpected text after the quoted value");
        }
        v.type = REG_SZ;
        v.data = text;
        // The stored data includes the terminating NUL, so "ab" becomes three bytes and "" becomes
        // one.
        v.data.push_back('\0');
        return v;
    }
    if (data[0] == '-') throw Regedit4Error(line.number, "deleting values is not supported");
    if (data.substr(0, 6) == "dword:") {
        std::string_view digits = data.substr(6);
        // Eight hex digits are exactly 32 bits, so n cannot overflow below.
        if (digits.empty() || digits.size() > 8) throw Regedit4Error(line.number, "dword: needs 1 to 8 hex digits");
        uint32_t n = 0;
        for (char ch : digits) {
            int d = hex_digit(ch);
            if (d < 0) throw Regedit4Error(line.number, "dword: needs 1 to 8 hex digits");
            n = n * 16 + static_cast<uint32_t>(d);
        }
        v.type = REG_DWORD;
        // Stored lowest byte first, whatever the host's byte order: dword:00000102 becomes 02 01
        // 00 00.
        for (int b = 0; b < 4; ++b) v.data.push_back(static_cast<char>((n >> (8 * b)) & 0xFF));
        return v;
    }
    if (data.substr(0, 4) == "hex:") {
        v.type = REG_BINARY;
        v.data = parse_hex_bytes(line, data.substr(4));
        return v;
    }
    if (data.substr(0, 4) == "hex(") {
        size_t close = data.find("):");
        // For "hex(7):41,00" close is 5, so the type is the one character at index 4 and the bytes
        // start at index 7. Without "):" the length is 0, and the test below throws before close
        // is used as a position.
        std::string_view t = data.substr(4, close == std::string_view::npos ? 0 : close - 4);
        if (close == std::string_view::npos || t.empty() || t.size() > 8) {
            throw Regedit4Error(line.number, "hex(T): needs a hexadecimal type");
        }
        uint32_t type = 0;
        for (char ch : t) {
            int d = hex_digit(ch);
            if (d < 0) throw Regedit4Error(line.number, "hex(T): needs a hexadecimal type");
            type = type * 16 + static_cast<uint32_t>(d);
        }
        v.type = type;
        v.data = parse_hex_bytes(line, data.substr(close + 2));
        return v;
    }
    throw Regedit4Error(line.number, "the data must be \"text\", dword:, hex: or hex(T):");
}

// Escapes just the two characters that parse_quoted accepts after a backslash, so the pair
// restores the text unchanged.
std::string quote(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '\\' || ch == '"') out.push_back('\\');
        out.push_back(ch);
    }
    out.push_back('"');
    return out;
}

// True when the data is text followed by a single NUL, which is what parsing a quoted value
// produces. A string with no NUL, an inner or second NUL, or a line break fails here and is
// written as hex(1):, which keeps its exact bytes.
bool is_plain_text(const Regedit4Value& v) {
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != '\0') return false;
    std::string_view text(v.data.data(), v.data.size() - 1);
    // The explicit length 3 is needed because the set starts with a NUL, where a plain literal
    // would end.
    return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

void format_value(const Regedit4Value& v, std::string& out) {
    std::string line = v.name.empty() ? "@=" : quote(v.name) + "=";
    if (is_plain_text(v)) {
        out += line + quote(std::string_view(v.data.data(), v.data.size() - 1)) + "\n";
        return;
    }
    char buf[32];
    // A REG_DWORD of another size falls through to hex(4):, since dword: can only express four
    // bytes.
    if (v.type == REG_DWORD && v.data.size() == 4) {
        uint32_t n = 0;
        // Builds the number from the highest byte down, so 02 01 00 00 gives 00000102. The
        // unsigned cast keeps a byte such as 0xff from being sign-extended over the higher bits.
        for (int b = 3; b >= 0; --b) n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(b)]);
        std::snprintf(buf, sizeof buf, "dword:%08x", n);
        out += line + buf + "\n";
        return;
    }
    if (v.type == REG_BINARY) {
        line += "hex:";
    } else {
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        line += buf;
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x%s", static_cast<unsigned char>(v.data[i]), i + 1 < v.data.size() ? "," : "");
        // Breaks only after a comma, so the first byte stays beside its prefix even when a long
        // name already passes the limit, and a fresh line holding only its indent is not broken
        // again.
        if (line.size() + std::strlen(buf) > kWrapColumn && line.back() == ',') {
            out += line + "\\\n";
            line = "  ";
        }
        line += buf;
    }
    out += line + "\n";
}

// Enumerates one open key into `keys` and recurses into its subkeys.
LONG export_key(HKEY key, const std::string& path, std::vector<Regedit4Key>* keys) {
    Regedit4Key out;
    out.path = path;
    DWORD max_name = 0, max_data = 0, max_subkey = 0;
    LONG rc = RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, &max_subkey, nullptr, nullptr, &max_name,
                              &max_data, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // The reported name lengths leave out the terminating NUL, hence the extra one.
    std::vector<char> name(max_name + 1);
    std::vector<BYTE> data(max_data + 1);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size()), type = 0;
        rc = RegEnumValue(key, i, name.data(), &cch, nullptr, &type, data.data(), &cb);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {  // grown by another process meanwhile
            name.resize(name.size() * 2 + 256);
            // Doubling makes progress even when the name was the one that did not fit; cb + 1
            // covers data more than twice the old size.
            data.resize(std::max<size_t>(data.size() * 2, cb + 1));
            // Repeats the same index with the larger buffers. At index 0 the unsigned value wraps
            // round and the loop's ++i brings it back to 0.
            --i;
            continue;
        }
        if (rc != ERROR_SUCCESS) return rc;
        out.values.push_back({std::string(name.data(), cch), type, std::string(reinterpret_cast<char*>(data.data()), cb)});
    }
    // Added before the subkeys are visited, so a parent comes ahead of its children in the output.
    keys->push_back(std::move(out));
    // The names are gathered before any child is opened, so the enumeration by index is finished
    // when the recursion, which may take long, begins.
    std::vector<std::string> subkeys;
    std::vector<char> sub(max_subkey + 1);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(sub.size());
        rc = RegEnumKeyEx(key, i, sub.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {
            sub.resize(sub.size() * 2 + 256);
            --i;
            continue;
        }
        if (rc != ERROR_SUCCESS) return rc;
        subkeys.emplace_back(sub.data(), cch);
    }
    for (const std::string& s : subkeys) {
        HKEY child = nullptr;
        rc = RegOpenKeyEx(key, s.c_str(), 0, KEY_READ, &child);
        if (rc == ERROR_FILE_NOT_FOUND) continue;  // deleted by another process meanwhile
        if (rc != ERROR_SUCCESS) return rc;
        rc = export_key(child, path + "\\" + s, keys);
        // Closed before rc is examined, so a failed subtree does not leave its handle open.
        RegCloseKey(child);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}

}  // namespace

Regedit4Error::Regedit4Error(int line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}

std::vector<Regedit4Key> parse_regedit4(std::string_view text) {
    std::vector<Regedit4Key> keys;
    bool header = false;
    for (const Line& line : logical_lines(text)) {
        const std::string& s = line.text;
        // Blank lines and comments may come before the header too; the first line that is neither
        // must be REGEDIT4, in capitals.
        if (s.empty() || s[0] == ';') continue;
        if (!header) {
            if (s != "REGEDIT4") throw Regedit4Error(line.number, "the file does not start with REGEDIT4");
            header = true;
            continue;
        }
        if (s[0] == '[') {
            // A lone "[" fails this test, so the line has at least two characters when the
            // brackets are cut off.
            if (s.back() != ']') throw Regedit4Error(line.number, "a key line must end with ]");
            std::string path = s.substr(1, s.size() - 2);
            if (!path.empty() && path[0] == '-') throw Regedit4Error(line.number, "deleting keys is not supported");
            while (!path.empty() && path.back() == '\\') path.pop_back();
            HKEY root;
            std::string sub;
            // root and sub serve only to check the path; the list keeps the path as written,
            // without trailing backslashes.
            if (!split_key_path(path, &root, &sub)) {
                throw Regedit4Error(line.number, "the key must start with HKEY_LOCAL_MACHINE, HKEY_USERS, "
                                                 "HKEY_CURRENT_USER or HKEY_CLASSES_ROOT");
            }
            if (!sub.empty() && (sub.front() == '\\' || sub.find("\\\\") != std::string::npos)) {
                throw Regedit4Error(line.number, "the key path has an empty name in it");
            }
            // A key named twice gets two entries. Import applies them in order, so for a repeated
            // value the later one wins.
            keys.push_back({path, {}});
            continue;
        }
        if (s[0] == '"' || s[0] == '@') {
            if (keys.empty()) throw Regedit4Error(line.number, "a value before the first [KEY] line");
            // A value belongs to the nearest key line above it.
            keys.back().values.push_back(parse_value(line));
            continue;
        }
        throw Regedit4Error(line.number, "unexpected text: " + s.substr(0, 40));
    }
    // Reached when the text holds nothing but blank lines and comments, so there is no better line
    // to name than the first.
    if (!header) throw Regedit4Error(1, "the file does not start with REGEDIT4");
    return keys;
}

std::string format_regedit4(const std::vector<Regedit4Key>& keys) {
    std::string out = "REGEDIT4\n";
    for (const Regedit4Key& k : keys) {
        // Each section starts with an empty line, and a key without values still gets its own
        // line, so that import creates it.
        out += "\n[" + k.path + "]\n";
        for (const Regedit4Value& v : k.values) format_value(v, out);
    }
    out += "\n";
    return out;
}

LONG export_regedit4(const char* machine, std::string_view path, std::vector<Regedit4Key>* keys) {
    HKEY root;
    std::string sub;
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    if (!split_key_path(path, &root, &sub)) return ERROR_BAD_PATHNAME;
    HKEY conn = nullptr, key = nullptr;
    LONG rc = RegConnectRegistry(machine, root, &conn);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegOpenKeyEx(conn, sub.c_str(), 0, KEY_READ, &key);
    // The opened key does not depend on the connection, which can be closed at once on success and
    // failure alike.
    RegCloseKey(conn);
    if (rc != ERROR_SUCCESS) return rc;
    // The exported paths start with the name root_name gives for the root, followed by the subkey
    // if there is one; exporting a whole root adds no trailing backslash.
    std::string top(root_name(root));
    if (!sub.empty()) top += "\\" + sub;
    rc = export_key(key, top, keys);
    RegCloseKey(key);
    return rc;
}

// Merges the text into the registry: existing keys are opened, missing ones created, and values
// the text does not mention stay. There is no rollback: when a registry call fails, the keys and
// values before it remain written, error names the place, and counts is left untouched.
LONG import_regedit4(const char* machine, std::string_view text, std::string* error, ImportCounts* counts) {
    std::vector<Regedit4Key> keys;
    try {
        keys = parse_regedit4(text);
    } catch (const Regedit4Error& e) {
        if (error) *error = e.what();
        return ERROR_INVALID_DATA;
    }
    ImportCounts n;
    for (const Regedit4Key& k : keys) {
        HKEY root, conn = nullptr, key = nullptr;
        std::string sub;
        // The result can be ignored because parse_regedit4 has already split the same path
        // successfully.
        split_key_path(k.path, &root, &sub);
        LONG rc = RegConnectRegistry(machine, root, &conn);
        if (rc == ERROR_SUCCESS) {
            rc = RegCreateKeyEx(conn, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                                nullptr);
            // Closed here whether or not the key could be created; after a failed connect there is
            // nothing to close.
            RegCloseKey(conn);
        }
        if (rc != ERROR_SUCCESS) {
            if (error) *error = k.path + ": " + error_text(rc);
            return rc;
        }
        ++n.keys;
        for (const Regedit4Value& v : k.values) {
            // The name goes in as a C string, and the empty name of an @ line sets the key's
            // default value. The size counts the NUL that parse_value added to text.
            rc = RegSetValueEx(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                               static_cast<DWORD>(v.data.size()));
            if (rc != ERROR_SUCCESS) {
                if (error) *error = k.path + " \"" + v.name + "\": " + error_text(rc);
                RegCloseKey(key);
                return rc;
            }
            ++n.values;
        }
        RegCloseKey(key);
    }
    if (counts) *counts = n;
    return ERROR_SUCCESS;
}

}  // namespace rwd::registry
