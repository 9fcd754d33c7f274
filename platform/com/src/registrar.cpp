// The registrar: the script parser, registration with its undo journal, and unregistration.
#include "com/registrar.h"
#include "runtime_internal.h"

#include "base/module.h"
#include "base/resource.h"
#include "base/text.h"
#include "base/text_case.h"
#include "registry/admin.h"

#include <cctype>
#include <cstdio>
#include <utility>

namespace rwd::com {

RegistrarError::RegistrarError(int line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}

// One node of the parsed tree. root and root_name are filled only for a Root and the remove flags
// only for a Key; type, text and number describe a named value or a key's default one.
struct RegistrarScript::Node {
    enum class Kind { Root, Key, Value };
    Kind kind = Kind::Key;
    int line = 0;
    HKEY root = nullptr;
    std::string root_name;
    bool no_remove = false, force_remove = false;
    std::string name;  // markers not yet replaced
    bool has_value = false;
    DWORD type = REG_SZ;
    std::string text;    // REG_SZ / REG_EXPAND_SZ text, or the hex digits of a binary value
    DWORD number = 0;    // REG_DWORD
    std::vector<std::unique_ptr<Node>> children;
};

namespace {

using Node = RegistrarScript::Node;

// ---- Tokens ----

struct Token {
    enum class Type { End, Word, Text, Open, Close, Equals };
    Type type = Type::End;
    std::string text;
    int line = 0;
};

// Cuts the script into tokens on demand and counts lines for the error messages. It works on a
// view, so the script text must outlive it.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // a UTF-8 byte-order mark, as editors write it
    }

    Token next() {
        skip_blanks();
        Token t;
        // Taken after the blanks are skipped, so it is the line the token starts on. At the end of
        // the script every further call returns End again.
        t.line = line_;
        if (pos_ >= s_.size()) return t;
        char c = s_[pos_];
        if (c == '{' || c == '}' || c == '=') {
            ++pos_;
            t.type = c == '{' ? Token::Type::Open : c == '}' ? Token::Type::Close : Token::Type::Equals;
            return t;
        }
        if (c == '\'') {
            ++pos_;
            t.type = Token::Type::Text;
            for (;;) {
                // A text must close on its own line, so a forgotten quote is reported where it
                // began instead of swallowing the lines that follow.
                if (pos_ >= s_.size() || s_[pos_] == '\n') throw RegistrarError(t.line, "text without its closing quote");
                char d = s_[pos_++];
                if (d == '\'') {
                    // Two quotes in a row stand for one: 'it''s' gives it's.
                    if (pos_ < s_.size() && s_[pos_] == '\'') {
                        t.text.push_back('\'');
                        ++pos_;
                        continue;
                    }
                    break;
                }
                if (d == '\0') throw RegistrarError(t.line, "a zero byte in a text");
                t.text.push_back(d);
            }
            return t;
        }
        if (is_word_char(c)) {
            t.type = Token::Type::Word;
            while (pos_ < s_.size() && is_word_char(s_[pos_])) t.text.push_back(s_[pos_++]);
            return t;
        }
        throw RegistrarError(line_, std::string("unexpected character '") + printable(c) + "'");
    }

private:
    // The percent sign lets markers such as %MODULE% appear in bare words. The cast matters
    // because isalnum is undefined for negative char values.
    static bool is_word_char(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' || c == '$' || c == '%';
    }
    static std::string printable(char c) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
            return buf;
        }
        return std::string(1, c);
    }
    void skip_blanks() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '\n') {
                // Comments stop before the newline rather than after it, so this branch counts
                // those lines as well.
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else if (c == '#') {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
    int line_ = 1;
};

// Matches bare words only, in any letter case. A quoted 'value' is a text and is not taken for the
// keyword.
bool keyword(const Token& t, const char* word) {
    return t.type == Token::Type::Word && rwd::equal_no_case(t.text, word);
}

// ---- Parser ----

constexpr int kMaxDepth = 64;

// A recursive-descent parser that looks one token ahead: cur_ is the token not yet used. The first
// error throws RegistrarError, and the partly built tree is freed by its unique_ptrs.
class Parser {
public:
    explicit Parser(std::string_view s) : lex_(s) { advance(); }

    std::vector<std::unique_ptr<Node>> script() {
        std::vector<std::unique_ptr<Node>> roots;
        while (cur_.type != Token::Type::End) {
            if (cur_.type != Token::Type::Word) throw RegistrarError(cur_.line, "a root key name expected");
            auto root = std::make_unique<Node>();
            root->kind = Node::Kind::Root;
            root->line = cur_.line;
            std::string rest;
            if (!rwd::registry::split_key_path(cur_.text, &root->root, &rest) || !rest.empty())
                throw RegistrarError(cur_.line, "'" + cur_.text + "' is not a root key (HKCR, HKLM, HKCU, HKU)");
            root->root_name = std::string(rwd::registry::root_name(root->root));
            advance();
            expect(Token::Type::Open, "'{' after the root key");
            items(*root, 1);
            roots.push_back(std::move(root));
        }
        return roots;
    }

private:
    void advance() { cur_ = lex_.next(); }
    void expect(Token::Type type, const char* what) {
        if (cur_.type != type) throw RegistrarError(cur_.line, std::string(what) + " expected");
        advance();
    }

    std::string name() {
        if (cur_.type != Token::Type::Word && cur_.type != Token::Type::Text)
            throw RegistrarError(cur_.line, "a name expected");
        std::string n = cur_.text;
        if (n.empty()) throw RegistrarError(cur_.line, "an empty name");
        // Keys are nested with braces, not with paths. This sees the name before its markers are
        // replaced, so Run checks again afterwards.
        if (n.find('\\') != std::string::npos) throw RegistrarError(cur_.line, "a name with '\\' in it");
        advance();
        return n;
    }

    void value(Node& n) {
        n.has_value = true;
        if (cur_.type == Token::Type::Text) {
            n.type = REG_SZ;
            n.text = cur_.text;
            advance();
        } else if (keyword(cur_, "expand")) {
            advance();
            if (cur_.type != Token::Type::Text) throw RegistrarError(cur_.line, "a text after 'expand'");
            n.type = REG_EXPAND_SZ;
            n.text = cur_.text;
            advance();
        } else if (keyword(cur_, "dword")) {
            advance();
            if (cur_.type != Token::Type::Word) throw RegistrarError(cur_.line, "a number after 'dword'");
            const std::string& t = cur_.text;
            // The prefix counts only with digits after it: a bare "0x" is read as decimal and
            // fails on the x.
            bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
            std::string digits = hex ? t.substr(2) : t;
            // The length limits keep v far below 64-bit overflow. Eight hex digits always fit 32
            // bits, but ten decimal ones may not: 4294967296 gets through here and is refused by
            // the range test after the loop.
            if (digits.empty() || digits.size() > (hex ? 8u : 10u)) throw RegistrarError(cur_.line, "a bad number '" + t + "'");
            unsigned long long v = 0;
            for (char c : digits) {
                int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : hex && std::isxdigit(static_cast<unsigned char>(c))
                            ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                            : -1;
                if (d < 0) throw RegistrarError(cur_.line, "a bad number '" + t + "'");
                v = v * (hex ? 16 : 10) + d;
            }
            if (v > 0xFFFFFFFFull) throw RegistrarError(cur_.line, "the number '" + t + "' does not fit 32 bits");
            n.type = REG_DWORD;
            n.number = static_cast<DWORD>(v);
            advance();
        } else if (keyword(cur_, "binary")) {
            advance();
            if (cur_.type != Token::Type::Text) throw RegistrarError(cur_.line, "a text of hex digits after 'binary'");
            std::string digits;
            for (char c : cur_.text) {
                // Spaces may group the digits anywhere: '0A ff' is kept as "0Aff" and turned into
                // two bytes when it is written.
                if (c == ' ') continue;
                if (!std::isxdigit(static_cast<unsigned char>(c))) throw RegistrarError(cur_.line, "a bad hex digit");
                digits.push_back(c);
            }
            if (digits.size() % 2) throw RegistrarError(cur_.line, "an odd count of hex digits");
            n.type = REG_BINARY;
            n.text = digits;
            advance();
        } else {
            throw RegistrarError(cur_.line, "a value expected ('text', expand 'text', dword N, binary 'hex')");
        }
    }

    // Items up to and including the closing brace.
    void items(Node& parent, int depth) {
        // The limit bounds the recursion. A root's content is depth 1 and each nested pair of
        // braces adds 1, so 64 levels pass and a 65th throws.
        if (depth > kMaxDepth) throw RegistrarError(cur_.line, "keys nested too deep");
        for (;;) {
            if (cur_.type == Token::Type::Close) {
                advance();
                return;
            }
            if (cur_.type == Token::Type::End) throw RegistrarError(cur_.line, "'}' missing at the end");
            auto n = std::make_unique<Node>();
            n->line = cur_.line;
            if (keyword(cur_, "value")) {
                if (parent.kind == Node::Kind::Root) throw RegistrarError(cur_.line, "a value directly under a root key");
                advance();
                n->kind = Node::Kind::Value;
                n->name = name();
                expect(Token::Type::Equals, "'=' after the value's name");
                value(*n);
                parent.children.push_back(std::move(n));
                continue;
            }
            while (keyword(cur_, "noremove") || keyword(cur_, "forceremove")) {
                (keyword(cur_, "noremove") ? n->no_remove : n->force_remove) = true;
                advance();
            }
            if (n->no_remove && n->force_remove) throw RegistrarError(n->line, "a key both noremove and forceremove");
            if (!keyword(cur_, "key")) throw RegistrarError(cur_.line, "'key' or 'value' expected");
            advance();
            n->kind = Node::Kind::Key;
            n->name = name();
            // An '=' after a key's name sets its default value. Both this and the braces are
            // optional, so a bare 'key Name' is complete.
            if (cur_.type == Token::Type::Equals) {
                advance();
                value(*n);
            }
            if (cur_.type == Token::Type::Open) {
                advance();
                items(*n, depth + 1);
            }
            parent.children.push_back(std::move(n));
        }
    }

    Lexer lex_;
    Token cur_;
};

// ---- Markers ----

// Replaces %NAME% in `in`; false (with the marker in *bad) when a marker has no value.
bool expand(const std::string& in, const std::vector<RegistrarMarker>& markers, std::string* out, std::string* bad) {
    // A marker's value is copied as it is and not searched for further markers. On failure *out
    // holds only the part before the bad marker.
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out->push_back(in[i]);
            continue;
        }
        size_t end = in.find('%', i + 1);
        if (end == std::string::npos) {
            *bad = in.substr(i);
            return false;
        }
        std::string name = in.substr(i + 1, end - i - 1);
        // An empty name means the script wrote %%, which stands for a single percent sign.
        if (name.empty()) {
            out->push_back('%');
        } else {
            const RegistrarMarker* found = nullptr;
            // The search does not stop at the first match, so the last of several markers with the
            // same name wins.
            for (const auto& m : markers)
                if (rwd::equal_no_case(m.name, name)) found = &m;
            if (!found) {
                *bad = "%" + name + "%";
                return false;
            }
            *out += found->value;
        }
        // Moves to the closing '%', and the loop's own step passes it. In "a%X%b" i jumps from 1
        // to 3 and goes on at b.
        i = end;
    }
    return true;
}

std::string hex_bytes(const std::string& digits) {
    std::string out;
    // The parser has already ensured an even count of valid hex digits, so stoi finds a number in
    // each pair. "4142" becomes the two bytes of "AB".
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// ---- Running ----

class Run {
public:
    // One pass over a script. The markers are kept by reference and must outlive the run; error
    // may be null, and then only the HRESULT tells what failed.
    Run(const std::vector<RegistrarMarker>& markers, std::string* error) : markers_(markers), error_(error) {}

    // The root key itself is not created, only its children. The first failure stops the work and
    // leaves the entries made so far in the journal for undo.
    HRESULT register_root(const Node& root) {
        for (const auto& c : root.children) {
            HRESULT hr = register_key(root, *c, "");
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

    HRESULT unregister_root(const Node& root) {
        for (const auto& c : root.children) {
            HRESULT hr = unregister_key(root, *c, "");
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

    // Undoes this run's writes, newest first.
    void undo() {
        // Reverse order clears a key's contents before its own entry comes up, because its values
        // and subkeys were journalled after it.
        for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
            if (it->created_key) {
                if (detail::key_is_empty(it->root, it->path)) RegDeleteKey(it->root, it->path.c_str());
            } else if (it->old) {
                detail::write_value(it->root, it->path, it->name, it->old->type, it->old->bytes);
            } else {
                detail::delete_value(it->root, it->path, it->name);
            }
        }
        journal_.clear();
    }

private:
    // Either a key this run created, with name and old unused, or a value it wrote, where an empty
    // old means that the value did not exist before.
    struct Entry {
        bool created_key;
        HKEY root;
        std::string path, name;
        std::optional<detail::StoredValue> old;
    };

    HRESULT fail(LONG rc, const std::string& what) {
        if (error_) *error_ = what + ": " + rwd::registry::error_text(rc);
        return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
    }
    HRESULT bad_marker(const Node& n, const std::string& marker) {
        if (error_) *error_ = "line " + std::to_string(n.line) + ": the marker " + marker + " has no value";
        return kRegistrarBadScript;
    }
    std::string where(const Node& root, const std::string& path, const std::string* value = nullptr) {
        std::string s = root.root_name + "\\" + path;
        if (value) s += " \"" + *value + "\"";
        return s;
    }

    // Builds the bytes as the registry stores them. Markers are replaced in texts only; numbers
    // and binary data are used as parsed.
    bool value_bytes(const Node& n, std::string* bytes, std::string* bad) {
        std::string text;
        switch (n.type) {
        case REG_DWORD:
            bytes->assign(reinterpret_cast<const char*>(&n.number), 4);
            return true;
        case REG_BINARY:
            *bytes = hex_bytes(n.text);
            return true;
        default:
            // Registry strings are stored with their closing zero, so it is added to the bytes
            // after the markers are replaced.
            if (!expand(n.text, markers_, &text, bad)) return false;
            *bytes = text + std::string(1, '\0');
            return true;
        }
    }

    HRESULT set_value(const Node& root, const Node& n, const std::string& path, const std::string& name) {
        std::string bytes, bad;
        if (!value_bytes(n, &bytes, &bad)) return bad_marker(n, bad);
        // The old value must be read before the write replaces it, or undo would have nothing to
        // put back. The entry is journalled only after a successful write.
        auto old = detail::read_value(root.root, path, name);
        LONG rc = detail::write_value(root.root, path, name, n.type, bytes);
        if (rc != ERROR_SUCCESS) return fail(rc, where(root, path, &name));
        journal_.push_back({false, root.root, path, name, std::move(old)});
        return S_OK;
    }

    // Handles a key with everything below it, or a single value in parent. For a key, parent "A"
    // and name "B" give the path "A\B"; directly under the root the path is just the name.
    HRESULT register_key(const Node& root, const Node& n, const std::string& parent) {
        std::string name, bad;
        if (!expand(n.name, markers_, &name, &bad)) return bad_marker(n, bad);
        // Checked again here because a marker's value can be empty or contain a backslash, which
        // the parser could not know.
        if (name.empty() || name.find('\\') != std::string::npos) {
            if (error_) *error_ = "line " + std::to_string(n.line) + ": the name '" + name + "' is not a key name";
            return kRegistrarBadScript;
        }
        if (n.kind == Node::Kind::Value) return set_value(root, n, parent, name);
        std::string path = parent.empty() ? name : parent + "\\" + name;
        if (n.force_remove) {
            // Runs before the key is created, so that it starts out empty. A tree that does not
            // exist is no failure.
            LONG rc = detail::delete_key_tree(root.root, path);
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(rc, where(root, path));
        }
        HKEY k = nullptr;
        DWORD disposition = 0;
        // Opens the key if it exists and creates it otherwise. disposition tells which, so only
        // keys made here are journalled.
        LONG rc = RegCreateKeyEx(root.root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, &disposition);
        if (rc != ERROR_SUCCESS) return fail(rc, where(root, path));
        RegCloseKey(k);
        if (disposition == REG_CREATED_NEW_KEY) journal_.push_back({true, root.root, path, "", std::nullopt});
        if (n.has_value) {
            HRESULT hr = set_value(root, n, path, "");
            if (FAILED(hr)) return hr;
        }
        for (const auto& c : n.children) {
            HRESULT hr = register_key(root, *c, path);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

    // Takes away what register_key writes, handling children before their key. Anything already
    // missing counts as removed.
    HRESULT unregister_key(const Node& root, const Node& n, const std::string& parent) {
        std::string name, bad;
        if (!expand(n.name, markers_, &name, &bad)) return bad_marker(n, bad);
        if (name.empty() || name.find('\\') != std::string::npos) return S_OK;  // never written
        if (n.kind == Node::Kind::Value) {
            LONG rc = detail::delete_value(root.root, parent, name);
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(rc, where(root, parent, &name));
            return S_OK;
        }
        std::string path = parent.empty() ? name : parent + "\\" + name;
        if (!detail::key_exists(root.root, path)) return S_OK;
        if (n.force_remove) {
            LONG rc = detail::delete_key_tree(root.root, path);
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(rc, where(root, path));
            return S_OK;
        }
        for (const auto& c : n.children) {
            HRESULT hr = unregister_key(root, *c, path);
            if (FAILED(hr)) return hr;
        }
        // The key and its default value stay, though its listed children have already been handled
        // above.
        if (n.no_remove) return S_OK;
        if (n.has_value) {
            LONG rc = detail::delete_value(root.root, path, "");
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(rc, where(root, path));
        }
        // A key that still holds anything, such as a noremove child, stays in place.
        if (detail::key_is_empty(root.root, path)) {
            LONG rc = RegDeleteKey(root.root, path.c_str());
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(rc, where(root, path));
        }
        return S_OK;
    }

    const std::vector<RegistrarMarker>& markers_;
    std::string* error_;
    std::vector<Entry> journal_;
};

}  // namespace

// These are defined here because destroying the unique_ptrs to Node needs the complete type, which
// is defined above.
RegistrarScript::RegistrarScript() = default;
RegistrarScript::RegistrarScript(RegistrarScript&&) noexcept = default;
RegistrarScript& RegistrarScript::operator=(RegistrarScript&&) noexcept = default;
RegistrarScript::~RegistrarScript() = default;

RegistrarScript RegistrarScript::parse(std::string_view text) {
    RegistrarScript s;
    // The whole script is parsed before anything runs, so a syntax error throws without the
    // registry having been touched.
    s.roots_ = Parser(text).script();
    return s;
}

HRESULT RegistrarScript::register_keys(const std::vector<RegistrarMarker>& markers, std::string* error) const {
    // One Run serves all roots, so a failure under a later root also undoes writes made under
    // earlier ones.
    Run run(markers, error);
    for (const auto& r : roots_) {
        HRESULT hr = run.register_root(*r);
        if (FAILED(hr)) {
            run.undo();
            return hr;
        }
    }
    return S_OK;
}

HRESULT RegistrarScript::unregister_keys(const std::vector<RegistrarMarker>& markers, std::string* error) const {
    // Nothing is journalled here: a failure stops the work, and what was removed before it stays
    // removed.
    Run run(markers, error);
    // Later roots first, so that unregistration runs in the reverse order of registration.
    for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) {
        HRESULT hr = run.unregister_root(**it);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT run_registrar_script(std::string_view text, bool do_register, const std::vector<RegistrarMarker>& markers,
                             std::string* error) {
    try {
        RegistrarScript s = RegistrarScript::parse(text);
        return do_register ? s.register_keys(markers, error) : s.unregister_keys(markers, error);
    } catch (const RegistrarError& e) {
        // A syntax error becomes an HRESULT here, with the line number in the text. Exceptions of
        // other types pass through.
        if (error) *error = e.what();
        return kRegistrarBadScript;
    }
}

// markers is taken by value so that MODULE can be added without changing the caller's list.
HRESULT run_registrar_resource(HMODULE module, UINT id, bool do_register, std::vector<RegistrarMarker> markers,
                               std::string* error) {
    HRSRC res = FindResource(module, MAKEINTRESOURCE(id), "REGISTRY");
    if (!res) {
        // Read before the message is built, since calls made there could change the last error.
        DWORD e = GetLastError();
        if (error) *error = "no registration script " + std::to_string(id) + " in the module";
        return HRESULT_FROM_WIN32(e ? e : ERROR_RESOURCE_NAME_NOT_FOUND);
    }
    HGLOBAL data = LoadResource(module, res);
    const char* bytes = static_cast<const char*>(LockResource(data));
    DWORD size = SizeofResource(module, res);
    if (!bytes) {
        if (error) *error = "the registration script " + std::to_string(id) + " cannot be read";
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    }
    bool has_module = false;
    // A MODULE marker from the caller, in any letter case, takes precedence over the module's own
    // file name.
    for (const auto& m : markers) has_module = has_module || rwd::equal_no_case(m.name, "MODULE");
    if (!has_module) {
        char path[4096];
        DWORD n = GetModuleFileName(module, path, sizeof path);
        // A result equal to the buffer size means the path was cut off, and a truncated path must
        // not reach the registry.
        if (n == 0 || n >= sizeof path) {
            if (error) *error = "the module's file name is not known";
            return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_INVALID_PARAMETER);
        }
        markers.push_back({"MODULE", std::string(path, n)});
    }
    // The script's length comes from the resource's size, so the text needs no closing zero.
    return run_registrar_script(std::string_view(bytes, size), do_register, markers, error);
}

}  // namespace rwd::com
