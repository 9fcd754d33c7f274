// rwdreg: the operators' registry tool.
//
//   rwdreg [-m MACHINE] query KEY [/v NAME | /s]
//   rwdreg [-m MACHINE] add KEY [/v NAME] [/t TYPE] [/d DATA] [/f]
//   rwdreg [-m MACHINE] delete KEY [/v NAME] [/f]
//   rwdreg [-m MACHINE] export KEY FILE
//   rwdreg [-m MACHINE] import FILE
//   rwdreg [-m MACHINE] access KEY /u USER /a full|read|none
//
// See platform/registry/README.md for the output format. Exit status: 0 done, 1 the registry refused,
// 2 bad usage.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/text_case.h"
#include "registry/admin.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/site.h"

namespace {

using namespace rwd::registry;

// main prints this on standard output, with status 0, when the help is asked for. The types it
// names are those in kAddTypes; query can show more, since kTypeNames is longer, so a change to
// kAddTypes needs one here and in cmd_add's message too.
const char kUsage[] =
    "usage: rwdreg [-m MACHINE] COMMAND KEY [SWITCHES]\n"
    "\n"
    "Reads and changes a machine's registry (the current machine's, or MACHINE's). KEY starts with\n"
    "HKLM, HKU, HKCU or HKCR (or their full names): 'HKLM\\SOFTWARE\\Orvik'.\n"
    "\n"
    "commands:\n"
    "  query KEY [/v NAME | /s]       a key's values and subkeys (/v one value, /s the whole tree)\n"
    "  add KEY [/v NAME] [/t TYPE] [/d DATA] [/f]\n"
    "                                 make a key, or set a value (/f replaces an existing one)\n"
    "  delete KEY [/v NAME] [/f]      delete a value, or a key (/f with its subkeys)\n"
    "  export KEY FILE                write a key's tree to FILE as REGEDIT4 text\n"
    "  import FILE                    read REGEDIT4 text into the registry\n"
    "  access KEY /u USER /a full|read|none\n"
    "                                 give USER that access to the key\n"
    "  help                           show this text\n"
    "\n"
    "TYPE is REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY or REG_NONE.\n"
    "Exit status: 0 done, 1 the registry refused, 2 bad command line.\n";

// Thrown to end the command from any depth; main prints the message and returns the status. It
// does not derive from std::exception, so handlers for that type let it pass, and open handles are
// closed as the stack unwinds.
struct Failure {
    int status;
    std::string message;
};

// Status 2, for a command line that cannot be carried out as written. Being noreturn, it and fail
// can end a branch of a function that must otherwise return a value.
[[noreturn]] void usage_error(const std::string& message) { throw Failure{2, message + " (see 'rwdreg --help')"}; }
[[noreturn]] void fail(const std::string& message) { throw Failure{1, message}; }

// The machine -m names (null: the local one), for what a failure to reach it says.
const char* g_machine = nullptr;

// Why another machine's registry cannot be reached, where the site tells more than the code: the
// machine is not on the site, or it is of a kind that has no remote registry. Empty otherwise.
std::string reach_hint(LONG rc) {
    // Only a bad network path with a named machine earns a hint. Any other code, or a run without
    // -m, leaves the error text as it is.
    if (rc != ERROR_BAD_NETPATH || !g_machine || !*g_machine) return {};
    try {
        // The hint is an extra. If looking up the site throws, the exception is swallowed so that
        // the caller still reports the registry's own error.
        const auto site = rwd::site::current_site();
        const rwd::site::Machine* m = site->find(g_machine);
        if (!m) return "; the site has no machine " + std::string(g_machine);
        if (m->kind == rwd::site::Kind::UnixWare) return "; " + m->name + " is a UnixWare machine, which has no remote registry";
        if (m->kind == rwd::site::Kind::NetWare) return "; " + m->name + " is a NetWare machine, which has no remote registry";
    } catch (const std::exception&) {
    }
    return {};
}

// Returns only on success, so callers can use a handle or buffer straight after it. The second
// argument starts the message and names the key, value or path that was being worked on.
void check(LONG rc, const std::string& what) {
    if (rc != ERROR_SUCCESS) fail(what + ": " + error_text(rc) + reach_hint(rc));
}

// Used in both directions: query prints these names, and add compares its /t text with them
// through type_name. A type put into kAddTypes needs an entry here, or it could only be given by
// its REG_TYPE_0x form.
const std::pair<DWORD, const char*> kTypeNames[] = {
    {REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},         {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},       {REG_DWORD, "REG_DWORD"},   {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},           {REG_MULTI_SZ, "REG_MULTI_SZ"}, {REG_RESOURCE_LIST, "REG_RESOURCE_LIST"},
    {REG_QWORD, "REG_QWORD"},
};
void require_utf8(const char* what, const std::string& text) {
    // MultiByteToWideChar returns 0 for a zero length as well as for invalid bytes, so empty text
    // has to be accepted before the call.
    if (text.empty()) return;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) == 0)
        throw Failure{2, std::string(what) + " is not UTF-8 text"};  // the text given, not its syntax: no --help
}

// The types `add /t` takes.
const DWORD kAddTypes[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ};

// A type without an entry is still shown, by number: 100 gives REG_TYPE_0x64.
std::string type_name(DWORD type) {
    for (auto& [t, n] : kTypeNames) {
        if (t == type) return n;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "REG_TYPE_0x%x", type);
    return buf;
}

std::string hex_text(std::string_view data) {
    std::string out;
    char buf[4];
    for (unsigned char ch : data) {
        std::snprintf(buf, sizeof buf, "%02X", ch);
        out += buf;
    }
    return out;
}

// Turns stored bytes into the one-line text that query prints. Data whose size does not fit its
// numeric type is not forced into a number: a REG_DWORD of 3 bytes breaks out of the switch and is
// shown as hex, like binary data.
std::string show_data(DWORD type, std::string_view data) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            // The stored terminating zero is not printed, nor is anything after the first zero.
            // Without a zero, find gives npos and the whole data is taken.
            return std::string(data.substr(0, data.find('\0')));
        case REG_MULTI_SZ: {
            std::vector<std::string_view> parts;
            size_t start = 0;
            // Splits at each zero byte. The bytes a, 0, b, 0, 0 give the parts "a", "b" and an
            // empty one from the closing zero; the loop below drops empty parts at the end only,
            // so empty strings in the middle survive.
            while (start < data.size()) {
                size_t end = data.find('\0', start);
                if (end == std::string_view::npos) end = data.size();
                parts.push_back(data.substr(start, end - start));
                start = end + 1;
            }
            while (!parts.empty() && parts.back().empty()) parts.pop_back();
            std::string out;
            // Joins with the two characters \0, the same separator value_bytes splits at, so the
            // text shown for "a" and "b" is a\0b and can be given back to add /d.
            for (size_t i = 0; i < parts.size(); ++i) out += (i ? "\\0" : "") + std::string(parts[i]);
            return out;
        }
        case REG_DWORD:
            if (data.size() == 4) {
                uint32_t n = 0;
                // The lowest byte is stored first, so the loop starts from the last: 78 56 34 12
                // becomes 0x12345678. The cast to unsigned char keeps bytes from 0x80 up from
                // being sign-extended into the higher bits.
                for (int b = 3; b >= 0; --b) n = (n << 8) | static_cast<unsigned char>(data[static_cast<size_t>(b)]);
                char buf[16];
                std::snprintf(buf, sizeof buf, "0x%08x", n);
                return buf;
            }
            break;
        case REG_QWORD:
            if (data.size() == 8) {
                uint64_t n = 0;
                for (int b = 7; b >= 0; --b) n = (n << 8) | static_cast<unsigned char>(data[static_cast<size_t>(b)]);
                char buf[24];
                std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(n));
                return buf;
            }
            break;
        default:
            break;
    }
    return hex_text(data);
}

// Query output: a "key PATH" line, then one "  value ..." line per value (the default value shown as
// (default), other names quoted) and, without /s, one "  subkey NAME" line per subkey.
void print_key(const std::string& shown) { std::printf("key %s\n", shown.c_str()); }

void print_value(std::string_view name, DWORD type, std::string_view data) {
    // The quotes keep a value really named (default) apart from the unnamed one.
    const std::string shown_name = name.empty() ? std::string("(default)") : "\"" + std::string(name) + "\"";
    std::printf("  value %s %s: %s\n", shown_name.c_str(), type_name(type).c_str(), show_data(type, data).c_str());
}

// The command line after the verb: positional words and /x switches (case-insensitive).
struct Args {
    // Switch letters are stored in lower case. A letter maps to its text if it takes a value and
    // to nullopt if it is a plain flag.
    std::vector<std::string> words;
    std::map<char, std::optional<std::string>> switches;

    bool has(char s) const { return switches.count(s) != 0; }
    // at() throws when the switch was not given, so ask has() first. The result may be
    // dereferenced only for letters passed to parse_args as with_value.
    const std::optional<std::string>& value(char s) const { return switches.at(s); }
};

// Sorts the words from index first on into positional words and switches. with_value and flags
// list the letters the command accepts, in lower case; a letter in neither is a usage error, as is
// one given twice, so /v and /V together are refused.
Args parse_args(char** argv, int argc, int first, const std::string& with_value, const std::string& flags) {
    Args a;
    for (int i = first; i < argc; ++i) {
        std::string w = argv[i];
        // Only a slash and one character make a switch. A longer word such as /tmp/out.reg stays
        // positional, so absolute file paths work for export and import.
        if (w.size() == 2 && w[0] == '/') {
            char s = static_cast<char>(std::tolower(static_cast<unsigned char>(w[1])));
            if (a.switches.count(s)) usage_error("/" + std::string(1, s) + " given twice");
            if (with_value.find(s) != std::string::npos) {
                if (i + 1 >= argc) usage_error(w + " needs a value");
                // The next word is taken as it is, even if it looks like a switch: /d /f stores
                // the text "/f" and does not set the f flag.
                a.switches[s] = std::string(argv[++i]);
            } else if (flags.find(s) != std::string::npos) {
                a.switches[s] = std::nullopt;
            } else {
                usage_error("unknown switch " + w);
            }
        } else {
            a.words.push_back(w);
        }
    }
    return a;
}

struct KeyArg {
    HKEY root;
    std::string sub;
    std::string shown;  // the path as printed
};

KeyArg key_arg(const std::string& text) {
    KeyArg k;
    std::string t = text;
    while (!t.empty() && t.back() == '\\') t.pop_back();
    if (!split_key_path(t, &k.root, &k.sub)) {
        usage_error("'" + text + "' is not a key: it must start with HKLM, HKU, HKCU or HKCR (or their full names)");
    }
    // Built from the root found, not from the text typed, so output and messages name the root in
    // one form however the user wrote it.
    k.shown = std::string(root_name(k.root)) + (k.sub.empty() ? "" : "\\" + k.sub);
    return k;
}

// A root of the machine that -m names (the local one without -m), closed on scope exit.
class Connection {
public:
    Connection(const char* machine, const KeyArg& k) {
        // On failure the constructor throws, and the destructor of an object that was never
        // completed does not run, so no close is attempted on a failed connection.
        LONG rc = RegConnectRegistry(machine, k.root, &h_);
        if (rc != ERROR_SUCCESS) {
            fail(std::string(machine ? machine : "the local machine") + " " + std::string(root_name(k.root)) + ": " +
                 error_text(rc) + reach_hint(rc));
        }
    }
    ~Connection() { RegCloseKey(h_); }
    HKEY get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

// Closes a key on scope exit, early returns and exceptions included. The commands declare theirs
// after the Connection, and locals are destroyed in reverse order, so the key is closed before the
// root it was opened from.
class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey() {
        if (h_) RegCloseKey(h_);
    }
    // For the open and create calls to fill in. Use an object for one key only: a second call
    // would overwrite the handle without closing the first.
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

// The data holds the raw bytes, stored zeros included; show_data interprets them by type.
struct ValueData {
    std::string name;
    DWORD type;
    std::string data;
};

// Reads all values into memory before any is printed. The key's reported maximum sizes set the
// first buffers, and the loop enlarges them if a value has outgrown them since.
std::vector<ValueData> list_values(HKEY k, const std::string& shown) {
    std::vector<ValueData> out;
    DWORD max_name = 0, max_data = 0;
    check(RegQueryInfoKey(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name, &max_data,
                          nullptr, nullptr),
          shown);
    // The maximum name length leaves out the terminating zero, hence the added one. The extra data
    // byte keeps that buffer from being empty, when data() could be null and the call would return
    // no data.
    std::vector<char> name(max_name + 1);
    std::vector<BYTE> data(max_data + 1);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size()), cb = static_cast<DWORD>(data.size()), type = 0;
        LONG rc = RegEnumValue(k, i, name.data(), &cch, nullptr, &type, data.data(), &cb);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {
            name.resize(name.size() * 2 + 256);
            // cb may carry the size needed, so the new buffer is at least that large; doubling
            // makes sure it grows in any case.
            data.resize(std::max<size_t>(data.size() * 2, cb + 1));
            // Cancels the loop's ++i so the same value is read again. At index 0 this wraps to the
            // largest DWORD and the increment brings it back to 0, which is well defined for an
            // unsigned type.
            --i;
            continue;
        }
        check(rc, shown);
        // After a successful call cch is the name length without its zero and cb the number of
        // data bytes, so both strings are built by length and zeros inside the data are kept.
        out.push_back({std::string(name.data(), cch), type, std::string(reinterpret_cast<char*>(data.data()), cb)});
    }
    return out;
}

// Collects the names before the caller opens any child, so the enumeration index is not held
// across the recursion in query_tree.
std::vector<std::string> list_subkeys(HKEY k, const std::string& shown) {
    std::vector<std::string> out;
    std::vector<char> name(256);
    for (DWORD i = 0;; ++i) {
        DWORD cch = static_cast<DWORD>(name.size());
        LONG rc = RegEnumKeyEx(k, i, name.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {
            // The first 256 bytes are only a start: a name that does not fit gets 1024, then 4096,
            // and the same index is tried again.
            name.resize(name.size() * 4);
            --i;
            continue;
        }
        check(rc, shown);
        out.emplace_back(name.data(), cch);
    }
    return out;
}

// Prints the key with its values, then goes down into each subkey, parents before children. Lines
// are printed as the walk goes, so a key that cannot be opened ends the command after the earlier
// ones have been shown.
void query_tree(HKEY k, const std::string& shown) {
    print_key(shown);
    for (auto& v : list_values(k, shown)) print_value(v.name, v.type, v.data);
    for (auto& s : list_subkeys(k, shown)) {
        OpenKey child;
        std::string child_shown = shown + "\\" + s;
        LONG rc = RegOpenKeyEx(k, s.c_str(), 0, KEY_READ, child.out());
        if (rc == ERROR_FILE_NOT_FOUND) continue;  // deleted by another process meanwhile
        check(rc, child_shown);
        query_tree(child.get(), child_shown);
    }
}

int cmd_query(const char* machine, char** argv, int argc, int first) {
    Args a = parse_args(argv, argc, first, "v", "s");
    if (a.words.size() != 1) usage_error("query takes one KEY");
    if (a.has('v') && a.has('s')) usage_error("query takes /v NAME or /s, not both");
    KeyArg key = key_arg(a.words[0]);
    // The command line is fully checked before this point, so a mistake in it gives status 2
    // without contacting the machine.
    Connection conn(machine, key);
    OpenKey k;
    check(RegOpenKeyEx(conn.get(), key.sub.c_str(), 0, KEY_READ, k.out()), key.shown);
    if (a.has('v')) {
        const std::string& name = *a.value('v');
        DWORD type = 0, size = 0;
        // The first call passes no buffer and only learns the size; the second fetches the data.
        // The spare byte in the buffer gives an empty value a real address to pass, and size, not
        // the buffer's length, says how much to show.
        check(RegQueryValueEx(k.get(), name.c_str(), nullptr, &type, nullptr, &size),
              key.shown + " \"" + name + "\"");
        std::vector<BYTE> data(size + 1);
        check(RegQueryValueEx(k.get(), name.c_str(), nullptr, &type, data.data(), &size),
              key.shown + " \"" + name + "\"");
        print_key(key.shown);
        print_value(name, type, std::string_view(reinterpret_cast<char*>(data.data()), size));
        return 0;
    }
    if (a.has('s')) {
        query_tree(k.get(), key.shown);
        return 0;
    }
    print_key(key.shown);
    for (auto& v : list_values(k.get(), key.shown)) print_value(v.name, v.type, v.data);
    for (auto& s : list_subkeys(k.get(), key.shown)) std::printf("  subkey %s\n", s.c_str());
    return 0;
}

// Two digits make one byte, the high half first: "1F" gives 1 * 16 + 15 = 31. Empty text gives
// empty data; separators and a 0x prefix are refused, as only hex digits pass.
std::string parse_hex(const std::string& text) {
    if (text.size() % 2) usage_error("binary data must be an even number of hex digits");
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        auto digit = [&](char ch) {
            if (!std::isxdigit(static_cast<unsigned char>(ch))) usage_error("binary data must be hex digits");
            return std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10;
        };
        out.push_back(static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1])));
    }
    return out;
}

// Makes the bytes to store from the /d text. No /d counts as empty text for strings and binary
// types, but REG_DWORD has no empty form and insists on a number.
std::string value_bytes(DWORD type, const std::optional<std::string>& given) {
    std::string d = given.value_or("");
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            // The terminating zero is part of the stored data, so empty text is stored as one zero
            // byte.
            return d + std::string(1, '\0');
        case REG_MULTI_SZ: {
            // Strings separated by the two characters \0, each stored with its zero, then the closing zero.
            std::string out;
            size_t start = 0;
            // The text a\0b is stored as a, 0, b, 0 and the closing 0. Empty text skips the loop
            // and leaves just the closing zero, an empty list.
            while (!d.empty()) {
                size_t sep = d.find("\\0", start);
                out += d.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
                out.push_back('\0');
                if (sep == std::string::npos) break;
                start = sep + 2;
            }
            out.push_back('\0');
            return out;
        }
        case REG_DWORD: {
            if (!given) usage_error("REG_DWORD needs /d NUMBER");
            char* end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(d.c_str(), &end, 0);
            // strtoull accepts a minus sign and stops quietly at the first character it cannot
            // use, so the sign and any leftover text are checked here. errno, cleared before the
            // call, tells of numbers too large even for 64 bits.
            if (d.empty() || d[0] == '-' || *end || errno || n > 0xFFFFFFFFull) {
                usage_error("'" + d + "' is not a 32-bit number (decimal or 0x hex)");
            }
            std::string out;
            // Lowest byte first whatever the host's byte order, matching show_data: 0x12345678 is
            // stored as 78 56 34 12.
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((n >> (8 * b)) & 0xFF));
            return out;
        }
        default:
            return parse_hex(d);
    }
}

int cmd_add(const char* machine, char** argv, int argc, int first) {
    Args a = parse_args(argv, argc, first, "vtd", "f");
    if (a.words.size() != 1) usage_error("add takes one KEY");
    KeyArg key = key_arg(a.words[0]);
    DWORD type = REG_SZ;
    if (a.has('t')) {
        bool found = false;
        for (DWORD t : kAddTypes) {
            // Matches without regard to case, so /t reg_dword works.
            if (rwd::equal_no_case(*a.value('t'), type_name(t))) {
                type = t;
                found = true;
            }
        }
        if (!found) {
            usage_error("unknown type '" + *a.value('t') +
                        "' (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY or REG_NONE)");
        }
    }
    // Without /v or /d the command only makes the key. With /d alone the name stays empty, which
    // means the key's default value.
    bool set = a.has('v') || a.has('d');
    if (!set && a.has('t')) usage_error("/t needs /v NAME or /d DATA");
    // Names and texts are UTF-8; bytes that are not are refused rather than stored.
    require_utf8("the key name", a.words[0]);
    if (a.has('v')) require_utf8("the value name", *a.value('v'));
    if (a.has('d') && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ))
        require_utf8("the data", *a.value('d'));
    std::string name = a.has('v') ? *a.value('v') : "";
    // Converted before connecting, so a bad number or bad hex is refused before a key is created.
    std::string data = set ? value_bytes(type, a.has('d') ? a.value('d') : std::nullopt) : "";
    Connection conn(machine, key);
    OpenKey k;
    // Opens the key if it exists and makes it otherwise. Setting a value asks for KEY_QUERY_VALUE
    // too, because the check for an existing value below reads from the same handle.
    check(RegCreateKeyEx(conn.get(), key.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         set ? KEY_SET_VALUE | KEY_QUERY_VALUE : KEY_READ, nullptr, k.out(), nullptr),
          key.shown);
    if (!set) return 0;
    std::string what = key.shown + " " + (name.empty() ? "(Default)" : "\"" + name + "\"");
    if (!a.has('f') && RegQueryValueEx(k.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        fail(what + ": the value exists (give /f to replace it)");
    }
    check(RegSetValueEx(k.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size())),
          what);
    return 0;
}

// Deletes the subkeys first, depth first, then the key itself. It stops at the first error and
// returns the code; subkeys deleted by then stay deleted.
LONG delete_tree(HKEY parent, const std::string& name) {
    OpenKey k;
    LONG rc = RegOpenKeyEx(parent, name.c_str(), 0, KEY_READ, k.out());
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<char> sub(1024);
    while (true) {
        DWORD cch = static_cast<DWORD>(sub.size());
        // Always index 0: each pass deletes the subkey it found, so the next one moves into its
        // place. Counting upwards would skip keys.
        rc = RegEnumKeyEx(k.get(), 0, sub.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_MORE_DATA) {
            sub.resize(sub.size() * 4);
            continue;
        }
        if (rc != ERROR_SUCCESS) return rc;
        if ((rc = delete_tree(k.get(), std::string(sub.data(), cch))) != ERROR_SUCCESS) return rc;
    }
    return RegDeleteKey(parent, name.c_str());
}

int cmd_delete(const char* machine, char** argv, int argc, int first) {
    Args a = parse_args(argv, argc, first, "v", "f");
    if (a.words.size() != 1) usage_error("delete takes one KEY");
    KeyArg key = key_arg(a.words[0]);
    Connection conn(machine, key);
    // With /v the key itself stays, and /f makes no difference. This comes before the test for a
    // root, since a value directly under a root may be deleted.
    if (a.has('v')) {
        const std::string& name = *a.value('v');
        OpenKey k;
        check(RegOpenKeyEx(conn.get(), key.sub.c_str(), 0, KEY_SET_VALUE, k.out()), key.shown);
        check(RegDeleteValue(k.get(), name.c_str()), key.shown + " " + (name.empty() ? "(Default)" : "\"" + name + "\""));
        return 0;
    }
    if (key.sub.empty()) usage_error("a root cannot be deleted");
    if (a.has('f')) {
        check(delete_tree(conn.get(), key.sub), key.shown);
        return 0;
    }
    LONG rc = RegDeleteKey(conn.get(), key.sub.c_str());
    // This code can mean missing rights or a key that still has subkeys. The key is opened to
    // count them, and only a count above zero gives the advice about /f; otherwise the original
    // error is reported below.
    if (rc == ERROR_ACCESS_DENIED) {
        OpenKey k;
        DWORD subkeys = 0;
        if (RegOpenKeyEx(conn.get(), key.sub.c_str(), 0, KEY_READ, k.out()) == ERROR_SUCCESS &&
            RegQueryInfoKey(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS &&
            subkeys > 0) {
            fail(key.shown + ": the key has subkeys (give /f to delete the whole tree)");
        }
    }
    check(rc, key.shown);
    return 0;
}

// "1 key", "2 keys".
std::string counted(size_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

int cmd_export(const char* machine, char** argv, int argc, int first) {
    Args a = parse_args(argv, argc, first, "", "");
    if (a.words.size() != 2) usage_error("export takes KEY FILE");
    KeyArg key = key_arg(a.words[0]);
    std::vector<Regedit4Key> keys;
    // The whole tree is read and formatted before the file is opened, so an export the registry
    // refuses does not truncate an existing file.
    check(export_regedit4(machine, key.shown, &keys), key.shown);
    std::string text = format_regedit4(keys);
    std::ofstream out(a.words[1], std::ios::binary | std::ios::trunc);
    // The flush brings out write errors, such as a full disk, while they can still be reported;
    // the stream's destructor would drop them.
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
        fail(a.words[1] + ": cannot write the file: " + std::strerror(errno));
    }
    std::printf("exported %s to %s\n", counted(keys.size(), "key").c_str(), a.words[1].c_str());
    return 0;
}

int cmd_import(const char* machine, char** argv, int argc, int first) {
    Args a = parse_args(argv, argc, first, "", "");
    if (a.words.size() != 1) usage_error("import takes FILE");
    std::ifstream in(a.words[0], std::ios::binary);
    if (!in) fail(a.words[0] + ": cannot read the file: " + std::strerror(errno));
    // The parentheses around the first iterator are needed: without them the line would declare a
    // function instead of a string.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    ImportCounts counts;
    // The message comes from the import's own error text, not from check, so only the file name is
    // added to it.
    if (import_regedit4(machine, text, &error, &counts) != ERROR_SUCCESS) fail(a.words[0] + ": " + error);
    std::printf("imported %s and %s from %s\n", counted(counts.keys, "key").c_str(), counted(counts.values, "value").c_str(),
                a.words[0].c_str());
    return 0;
}

int cmd_access(const char* machine, char** argv, int argc, int first) {
    Args a = parse_args(argv, argc, first, "ua", "");
    if (a.words.size() != 1) usage_error("access takes one KEY");
    if (!a.has('u') || !a.has('a')) usage_error("access needs /u USER and /a full|read|none");
    Access access;
    if (!parse_access(*a.value('a'), &access)) usage_error("'" + *a.value('a') + "' is not full, read or none");
    const std::string& user = *a.value('u');
    // The user is a plain name: a backslash, as in DOMAIN\name, is refused.
    if (user.empty() || user.find('\\') != std::string::npos) usage_error("'" + user + "' is not a user name");
    KeyArg key = key_arg(a.words[0]);
    Connection conn(machine, key);
    check(set_key_access(conn.get(), key.sub.c_str(), user, access), key.shown);
    return 0;
}

}  // namespace

// Takes an optional -m, then the verb, and hands the index after the verb to one cmd_ function,
// whose result is the exit status. Errors arrive here as exceptions.
int main(int argc, char** argv) {
    try {
        int i = 1;
        const char* machine = nullptr;
        // Recognised only before the verb. After it, parse_args treats -m as a positional word, so
        // the command's word count usually turns it down.
        if (i < argc && std::strcmp(argv[i], "-m") == 0) {
            if (i + 1 >= argc) usage_error("-m needs a MACHINE");
            machine = argv[i + 1];
            // Set before any command runs, because reach_hint reads it when a connection fails.
            g_machine = machine;
            i += 2;
        }
        if (i >= argc) usage_error("no command given");
        std::string verb = argv[i];
        if (verb == "-h" || verb == "--help" || verb == "help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!verb.empty() && verb[0] == '-') usage_error("unknown option '" + verb + "'");
        if (verb == "query") return cmd_query(machine, argv, argc, i + 1);
        if (verb == "add") return cmd_add(machine, argv, argc, i + 1);
        if (verb == "delete") return cmd_delete(machine, argv, argc, i + 1);
        if (verb == "export") return cmd_export(machine, argv, argc, i + 1);
        if (verb == "import") return cmd_import(machine, argv, argc, i + 1);
        if (verb == "access") return cmd_access(machine, argv, argc, i + 1);
        // Does not return, so control cannot run off the end of the try block.
        usage_error("unknown command '" + verb + "'");
    } catch (const Failure& f) {
        std::fprintf(stderr, "rwdreg: %s\n", f.message.c_str());  // one line; the usage is --help's
        return f.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rwdreg: %s\n", e.what());
        return 1;
    }
}
