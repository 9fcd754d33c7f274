// The resource compiler: reads a resource file, checks it and builds the compiled resource set.
#include "compiler.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "resource_format.h"
#include "utf.h"

namespace fs = std::filesystem;
namespace f = rwd::resfmt;

namespace rwdrc {
namespace {

// Values of the platform's documented constants the compiled data carries.
constexpr uint16_t MF_GRAYED = 0x0001, MF_DISABLED = 0x0002, MF_CHECKED = 0x0008, MF_POPUP = 0x0010,
                   MF_MENUBARBREAK = 0x0020, MF_MENUBREAK = 0x0040, MF_SEPARATOR = 0x0800, MF_HELP = 0x4000;
// The first five are flags a resource file can ask for in an accelerator entry. kLastAccel has no
// keyword: accelerators() sets it itself on the final record of a table.
constexpr uint16_t FVIRTKEY = 0x01, FNOINVERT = 0x02, FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10, kLastAccel = 0x80;
constexpr uint32_t kDefaultDialogStyle = 0x80C80000u;   // WS_POPUP | WS_CAPTION | WS_SYSMENU
constexpr uint32_t kDefaultControlStyle = 0x50000000u;  // WS_CHILD | WS_VISIBLE
constexpr uint16_t kDefaultLanguage = 0x0409;           // US English
constexpr size_t kMaxStringBytes = 65535;

// The caller passes where as a ready-made "file" or "file:line" prefix, so the messages here point
// at the statement that named the file. The size is checked before anything is read, so an
// oversized input costs no memory.
std::vector<uint8_t> read_file(const fs::path& p, const std::string& where, const char* what) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) throw CompileError(where + ": " + what + " \"" + p.string() + "\" not found");
    uintmax_t size = fs::file_size(p, ec);
    if (ec) throw CompileError(where + ": cannot read " + what + " \"" + p.string() + "\"");
    if (size > kMaxInputSize)
        throw CompileError(where + ": " + what + " \"" + p.string() + "\" is larger than " +
                           std::to_string(kMaxInputSize >> 20) + " MiB");
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the stream's buffer directly, so what shows here is a failed open, which
    // sets failbit in the constructor. Without the test an unreadable file would pass as an empty
    // one.
    if (!in.eof() && in.fail()) throw CompileError(where + ": cannot read " + what + " \"" + p.string() + "\"");
    return bytes;
}

// ---- Tokens -----------------------------------------------------------------------------------------

enum class Tok { Ident, Number, Dotted, String, LBrace, RBrace, Pipe, Plus, Minus, LParen, RParen, End };

// A default-constructed token is the end marker, which Lexer::next() relies on when the text runs
// out. The value is filled for Number tokens alone; a Dotted token keeps its digits in text.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier, decoded string, or the number as written
    // Between 0 and 0xFFFFFFFF as lexed. The wider signed type lets the parser negate any of these
    // without overflow.
    int64_t value = 0;
    int line = 0;
};

const char* tok_name(Tok t) {
    switch (t) {
        case Tok::Ident: return "a name";
        case Tok::Number: return "a number";
        case Tok::Dotted: return "a version number";
        case Tok::String: return "a quoted text";
        case Tok::LBrace: return "'{'";
        case Tok::RBrace: return "'}'";
        case Tok::Pipe: return "'|'";
        case Tok::Plus: return "'+'";
        case Tok::Minus: return "'-'";
        case Tok::LParen: return "'('";
        case Tok::RParen: return "')'";
        case Tok::End: return "the end of the file";
    }
    return "?";
}

// Names what was found in an "expected ..., found ..." message. A quoted text is not echoed,
// because it may be long or hold control characters; punctuation and the end marker fall through
// to tok_name().
std::string describe(const Token& t) {
    switch (t.kind) {
        case Tok::Ident: return "'" + t.text + "'";
        case Tok::Number: case Tok::Dotted: return t.text;
        case Tok::String: return "a quoted text";
        default: return tok_name(t.kind);
    }
}

// The cast matters for bytes from 0x80 up: where char is signed they are negative, and passing a
// negative value to isalpha is undefined.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Splits the whole text into tokens in one pass. It holds a view, so the text must outlive run(),
// but the tokens own copies of their characters and may be kept after the text is gone. The
// position and line advance as it goes, so one object serves one run.
class Lexer {
public:
    Lexer(std::string_view text, std::string file) : s_(text), file_(std::move(file)) {}

    // The list ends with exactly one End token. Parser::peek() indexes without a bounds check and
    // depends on that last token being there.
    std::vector<Token> run() {
        std::vector<Token> out;
        for (;;) {
            Token t = next();
            out.push_back(t);
            if (t.kind == Tok::End) return out;
        }
    }

private:
    [[noreturn]] void error(int line, const std::string& what) const {
        throw CompileError(file_ + ":" + std::to_string(line) + ": " + what);
    }

    // Blanks and '#' comments may alternate any number of times before a token, hence the outer
    // loop. The line is recorded after they are skipped, so an error points at the token and not
    // at the comment before it.
    Token next() {
        for (;;) {
            while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) {
                if (s_[i_] == '\n') ++line_;
                ++i_;
            }
            if (i_ < s_.size() && s_[i_] == '#') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                // The comment stops in front of its newline, and the blank loop then consumes and
                // counts it. Skipping the newline here would shift all later line numbers by one.
                continue;
            }
            break;
        }
        Token t;
        t.line = line_;
        // At the end of the text the untouched token already has the kind End, with the last line
        // number for "not closed" messages.
        if (i_ >= s_.size()) return t;
        char c = s_[i_];
        switch (c) {
            case '{': ++i_; t.kind = Tok::LBrace; return t;
            case '}': ++i_; t.kind = Tok::RBrace; return t;
            case '|': ++i_; t.kind = Tok::Pipe; return t;
            case '+': ++i_; t.kind = Tok::Plus; return t;
            // The sign is a token of its own, so number tokens are unsigned; Parser::term()
            // applies the minus.
            case '-': ++i_; t.kind = Tok::Minus; return t;
            case '(': ++i_; t.kind = Tok::LParen; return t;
            case ')': ++i_; t.kind = Tok::RParen; return t;
            case '"': return string_token();
            default: break;
        }
        if (ident_start(c)) {
            size_t b = i_;
            while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
            t.kind = Tok::Ident;
            t.text = std::string(s_.substr(b, i_ - b));
            return t;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) return number_token();
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F)
            error(line_, std::string("unexpected character '") + c + "'");
        // Control characters and bytes of multi-byte characters are not put into the message,
        // since a single byte of a UTF-8 sequence would make the message itself invalid.
        error(line_, "unexpected character outside a quoted text");
    }

    // Reads a hex number, a decimal number or a dotted version. A leading zero does not mean
    // octal: 010 is ten. next() calls this with a decimal digit at the current position, so the
    // decimal branch finds at least one digit.
    Token number_token() {
        Token t;
        t.line = line_;
        size_t b = i_;
        if (s_.substr(i_, 2) == "0x" || s_.substr(i_, 2) == "0X") {
            i_ += 2;
            size_t digits = i_;
            uint64_t v = 0;
            while (i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
                char d = s_[i_++];
                v = v * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                                                                                              : (std::tolower(d) - 'a' + 10));
                // Tested after each digit, so v is at most 0xFFFFFFFF before the next
                // multiplication and the 64-bit sum cannot wrap, however many digits follow.
                if (v > 0xFFFFFFFFull) error(line_, "number too large: " + std::string(s_.substr(b, i_ - b)));
            }
            if (i_ == digits) error(line_, "hex number without digits");
            t.value = static_cast<int64_t>(v);
        } else {
            bool dotted = false;
            // A dot belongs to the number only when a digit follows it. So 1.2.3 is one Dotted
            // token, while in "1." the dot stays behind and next() rejects it as an unexpected
            // character.
            while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) ||
                                      (s_[i_] == '.' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))))) {
                if (s_[i_] == '.') dotted = true;
                ++i_;
            }
            std::string_view text = s_.substr(b, i_ - b);
            // The parts are not evaluated here; Parser::dotted() splits the text and checks their
            // ranges. The value stays 0, and term() does not accept this kind, so a version cannot
            // slip into an expression.
            if (dotted) {
                t.kind = Tok::Dotted;
                t.text = std::string(text);
                if (i_ < s_.size() && ident_char(s_[i_])) error(line_, "malformed version number");
                return t;
            }
            uint64_t v = 0;
            for (char d : text) {
                v = v * 10 + static_cast<uint64_t>(d - '0');
                if (v > 0xFFFFFFFFull) error(line_, "number too large: " + std::string(text));
            }
            t.value = static_cast<int64_t>(v);
        }
        // A number must not run into a name. For 12ab the message shows "12a", the digits and the
        // first character that does not fit.
        if (i_ < s_.size() && ident_char(s_[i_])) error(line_, "malformed number " + std::string(s_.substr(b, i_ - b + 1)));
        t.kind = Tok::Number;
        t.text = std::string(s_.substr(b, i_ - b));
        return t;
    }

    // Decodes escapes while copying, so the token holds the final bytes. Other bytes, including
    // those of multi-byte characters, are copied as they stand; Parser::run() has checked the
    // file's UTF-8 before the lexer starts.
    Token string_token() {
        Token t;
        t.kind = Tok::String;
        t.line = line_;
        ++i_;
        for (;;) {
            if (i_ >= s_.size()) error(t.line, "the quoted text has no closing quote");
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                break;
            }
            // Because a text cannot span lines, line_ needs no counting in this function, and a
            // forgotten closing quote is reported on its own line instead of swallowing the
            // statements after it.
            if (c == '\n' || c == '\r') error(line_, "line break inside a quoted text (write \\n)");
            if (c != '\\') {
                t.text += c;
                ++i_;
                continue;
            }
            if (i_ + 1 >= s_.size()) error(t.line, "the quoted text has no closing quote");
            char e = s_[i_ + 1];
            // Both characters of the escape are passed before the switch, so the 'u' case finds i_
            // on the opening brace.
            i_ += 2;
            switch (e) {
                case '\\': t.text += '\\'; break;
                case '"': t.text += '"'; break;
                case 'n': t.text += '\n'; break;
                case 'r': t.text += '\r'; break;
                case 't': t.text += '\t'; break;
                case 'u': {
                    if (i_ >= s_.size() || s_[i_] != '{') error(line_, "\\u must be followed by {hex digits}");
                    size_t close = s_.find('}', i_);
                    if (close == std::string_view::npos || close == i_ + 1 || close - i_ - 1 > 6)
                        error(line_, "\\u{...} needs 1 to 6 hex digits");
                    uint32_t cp = 0;
                    for (size_t k = i_ + 1; k < close; ++k) {
                        char d = s_[k];
                        if (!std::isxdigit(static_cast<unsigned char>(d))) error(line_, "\\u{...} needs hex digits");
                        cp = cp * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                                                                                                        : std::tolower(d) - 'a' + 10);
                    }
                    // Zero, the surrogate range and values beyond the last Unicode code point are
                    // refused, so an escape cannot add a NUL or bytes that are not valid UTF-8 to
                    // a text that was already checked.
                    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                        error(line_, "\\u{...} is not a character that can be stored");
                    rwd::utf::append_utf8(static_cast<char32_t>(cp), t.text);
                    i_ = close + 1;
                    break;
                }
                default:
                    if (static_cast<unsigned char>(e) >= 0x20 && static_cast<unsigned char>(e) < 0x7F)
                        error(line_, std::string("unknown escape \\") + e);
                    error(line_, "unknown escape");
            }
        }
        return t;
    }

    std::string_view s_;
    std::string file_;
    size_t i_ = 0;
    int line_ = 1;
};

// ---- Version trees ----------------------------------------------------------------------------------

struct VNode {
    // One node of the tree that write_node() turns into bytes: a key, a value that may be empty,
    // and nested nodes. version() builds a root with up to two children.
    std::string key;
    bool text = false;
    std::vector<uint8_t> value;  // a text's bytes include the terminator
    std::vector<VNode> children;
};

// Layout: total length, value length, type (1 for text, 0 for binary), key with a NUL, padding to
// 4 bytes, value, then the children, each starting on a 4-byte boundary. A node with the key
// "Translation" and a 4-byte value takes 6 + 12 = 18 bytes, padded to 20, plus 4, so its length is
// 24.
void write_node(f::Writer& w, const VNode& n) {
    size_t start = w.size();
    // Placeholder for the total length, which is known only after the children are written and is
    // patched in at the end.
    w.u16(0);
    // A value above 65535 bytes would be cut here, but such a node is also longer than 0xFFFF in
    // total, so the check at the end throws before the result can be used.
    uint16_t value_len = static_cast<uint16_t>(n.value.size());
    w.u16(value_len);
    w.u16(n.text ? 1 : 0);
    w.text(n.key);
    w.u8(0);
    w.align(4);
    w.bytes(n.value);
    for (const VNode& c : n.children) {
        w.align(4);
        write_node(w, c);
    }
    size_t len = w.size() - start;
    // The node does not know its source line. version() catches this exception and reports it as a
    // compile error at the version statement.
    if (len > 0xFFFF) throw std::length_error("version node too large");
    w.put16_at(start, static_cast<uint16_t>(len));
}

// ---- The parser ---------------------------------------------------------------------------------------

struct Defined {
    // A name's value together with the "file:line" that first gave it, so that a conflicting
    // definition can cite the earlier one.
    int64_t value;
    std::string where;
};

struct Placed {
    f::NewEntry entry;
    std::string where;
};

// Reads the tokens once, front to back, and collects finished resources in placed_. Menus,
// dialogs, pictures and the like are placed as soon as they are parsed. Strings and messages are
// gathered in maps, because their resources group entries from several statements, and finish()
// places them. The options and the output are held by reference and must outlive the parser.
class Parser {
public:
    Parser(const Options& o, Output& out) : opts_(o), out_(out) {}

    // The order matters: the UTF-8 check comes before the lexer, which copies bytes unchecked, and
    // finish() comes after the last statement, when all strings, messages and bitmaps are known.
    // The local bytes may go at the end because tokens, names and resources hold their own copies.
    void run() {
        file_ = opts_.input.string();
        base_dir_ = opts_.input.parent_path();
        std::vector<uint8_t> bytes = read_file(opts_.input, file_, "resource file");
        // Output::inputs gathers the path of every file that was read: the resource file first,
        // then headers and data files in the order of their statements.
        out_.inputs.push_back(opts_.input);
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        check_utf8(text, file_);
        toks_ = Lexer(text, file_).run();
        while (peek().kind != Tok::End) statement();
        finish();
    }

private:
    // ---- Errors and tokens ----

    std::string at(int line) const { return file_ + ":" + std::to_string(line); }
    // Marked noreturn so that value-returning functions such as term() and source() can end in a
    // call to it.
    [[noreturn]] void error(int line, const std::string& what) const { throw CompileError(at(line) + ": " + what); }
    [[noreturn]] void error(const Token& t, const std::string& what) const { error(t.line, what); }

    static void check_utf8(std::string_view text, const std::string& file) {
        size_t bad = f::utf8_error_at(text);
        if (bad == std::string_view::npos) return;
        auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bad), '\n');
        throw CompileError(file + ":" + std::to_string(line) + ": the text is not valid UTF-8");
    }

    // The reference stays good after take(), because taking moves pos_ and leaves toks_ unchanged;
    // term() uses this when it looks at t after taking.
    const Token& peek() const { return toks_[pos_]; }
    // The End token is handed out but not passed, so pos_ stays inside the list however often a
    // handler asks for more.
    Token take() {
        Token t = toks_[pos_];
        if (t.kind != Tok::End) ++pos_;
        return t;
    }
    // Keywords are ordinary names compared where the grammar expects them, and the comparison is
    // case-sensitive. The lexer reserves none of them.
    bool peek_word(const char* w) const { return peek().kind == Tok::Ident && peek().text == w; }
    bool take_word(const char* w) {
        if (!peek_word(w)) return false;
        // The match was an Ident and so not the End token, which is why the position can move
        // without the check in take().
        ++pos_;
        return true;
    }
    // The context completes the message after the token's name, as in "expected '{' after
    // 'strings', found ...".
    Token expect(Tok kind, const char* context) {
        if (peek().kind != kind)
            error(peek(), std::string("expected ") + tok_name(kind) + " " + context + ", found " + describe(peek()));
        return take();
    }
    void expect_word(const char* w, const char* context) {
        if (!take_word(w)) error(peek(), std::string("expected '") + w + "' " + context + ", found " + describe(peek()));
    }

    // A quoted text, or several joined with '+'.
    std::string text(const char* context) {
        std::string s = expect(Tok::String, context).text;
        while (peek().kind == Tok::Plus) {
            take();
            s += expect(Tok::String, "after '+'").text;
        }
        return s;
    }

    // ---- Expressions: terms joined with '|'; a term is a number, a defined name, -term or (expr) ----

    int64_t term() {
        // A minus applies to the term right after it and binds tighter than '|': -1 | 2 is (-1) |
        // 2, that is -1, while -(1 | 2) is -3.
        const Token& t = peek();
        if (t.kind == Tok::Minus) {
            take();
            return -term();
        }
        if (t.kind == Tok::LParen) {
            take();
            int64_t v = expr();
            expect(Tok::RParen, "to close '('");
            return v;
        }
        if (t.kind == Tok::Number) return take().value;
        if (t.kind == Tok::Ident) {
            // Names are looked up as the expression is read, so a define or include must come
            // before the statement that uses its names.
            auto it = defines_.find(t.text);
            if (it == defines_.end()) error(t, "unknown name '" + t.text + "'");
            take();
            return it->second.value;
        }
        error(t, "expected a number, found " + describe(t));
    }

    int64_t expr() {
        int64_t v = term();
        while (peek().kind == Tok::Pipe) {
            take();
            // Both sides are combined as unsigned bit patterns in 64 bits: 0x80000000 | 0x10 gives
            // 0x80000010, still positive, so that ranged() can judge it correctly.
            v = static_cast<int64_t>(static_cast<uint64_t>(v) | static_cast<uint64_t>(term()));
        }
        return v;
    }

    // All narrowing casts of parsed numbers depend on the range given here. The line is taken
    // before the expression is read, because an expression may continue on a later line and the
    // error should name its start.
    int64_t ranged(int64_t lo, int64_t hi, const char* what) {
        int line = peek().line;
        int64_t v = expr();
        if (v < lo || v > hi)
            error(line, std::string(what) + " " + std::to_string(v) + " is out of range (" + std::to_string(lo) + " to " +
                            std::to_string(hi) + ")");
        return v;
    }
    // Accepts the signed and the unsigned reading of 32 bits. A negative number becomes its two's
    // complement pattern: -1 is stored as 0xFFFFFFFF.
    uint32_t u32(const char* what) { return static_cast<uint32_t>(ranged(-0x80000000LL, 0xFFFFFFFFLL, what)); }
    uint16_t u16(const char* what) { return static_cast<uint16_t>(ranged(0, 0xFFFF, what)); }
    int16_t coord() { return static_cast<int16_t>(ranged(-32768, 32767, "coordinate")); }

    // A resource's type or name: a quoted name ("#123" is the id 123) or an id 1..65535.
    f::Key key(const char* what) {
        f::Key k;
        if (peek().kind == Tok::String) {
            Token t = take();
            std::string_view n = t.text;
            // A lone "#" or something like "#12a" does not match and goes on to be treated as a
            // name.
            if (n.size() > 1 && n[0] == '#' &&
                std::all_of(n.begin() + 1, n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
                // The '#' and at most five digits are converted, which keeps stoul from throwing
                // on a long run of digits. Anything longer becomes 0 and is reported as out of
                // range, even when the extra digits are leading zeros.
                unsigned long v = n.size() <= 6 ? std::stoul(std::string(n.substr(1))) : 0;
                if (v < 1 || v > 0xFFFF) error(t, std::string(what) + " " + std::string(n) + " is out of range");
                k.id = static_cast<uint16_t>(v);
                return k;
            }
            if (!f::valid_name(n))
                error(t, std::string(what) + " names must be 1 to 255 printable ASCII characters");
            // Names are folded to upper case before they are stored, so "Main" and "MAIN" are one
            // resource to the duplicate check and to the toolbar's bitmap check.
            k.name = f::upper_ascii(n);
            return k;
        }
        // Id 0 is refused because a Key with id 0 means that its name counts; key_text() tells the
        // two apart that way.
        k.id = static_cast<uint16_t>(ranged(1, 0xFFFF, what));
        return k;
    }

    // A file next to the resource file (or, for headers, in an include folder).
    fs::path local_file(const Token& t, bool header) {
        // Absolute paths and any ".." component are refused before the path is joined to the base
        // folder. Without the first test, joining with an absolute path would discard the base
        // folder altogether.
        fs::path rel(t.text);
        if (t.text.empty()) error(t, "empty file name");
        if (rel.is_absolute()) error(t, "file names are relative to the resource file's folder: \"" + t.text + "\"");
        for (const fs::path& part : rel)
            if (part == "..") error(t, "file names may not leave the resource file's folder: \"" + t.text + "\"");
        fs::path p = base_dir_ / rel;
        std::error_code ec;
        // The resource file's own folder wins over the include folders, which are tried in their
        // given order. When no folder has the header, the path in the base folder is returned, so
        // that read_file() reports that one as not found.
        if (header && !fs::is_regular_file(p, ec)) {
            for (const fs::path& dir : opts_.include_dirs)
                if (fs::is_regular_file(dir / rel, ec)) return dir / rel;
        }
        return p;
    }

    // Include folders are not searched for data. The path joins the input list only after the read
    // succeeded.
    std::vector<uint8_t> data_file(const Token& t, const char* what) {
        fs::path p = local_file(t, false);
        std::vector<uint8_t> bytes = read_file(p, at(t.line), what);
        out_.inputs.push_back(p);
        return bytes;
    }

    // ---- Statements ----

    void statement() {
        // Dispatches on the statement's first word. The token t goes on to the handlers, which use
        // its line for errors that concern the statement as a whole, such as a missing '}'.
        Token t = peek();
        if (t.kind != Tok::Ident) error(t, "expected a statement, found " + describe(t));
        take();
        const std::string& w = t.text;
        // The language stays in force for the statements that follow until the next 'language'.
        // Strings and messages record it with each entry, and place_at() records it with each
        // resource.
        if (w == "language") language_ = u16("language");
        else if (w == "define") define();
        else if (w == "include") include(expect(Tok::String, "after 'include'"));
        else if (w == "strings") strings(t);
        else if (w == "messages") messages(t);
        else if (w == "menu") menu(t);
        else if (w == "accelerators") accelerators(t);
        else if (w == "dialog") dialog(t);
        else if (w == "bitmap") bitmap(t);
        else if (w == "toolbar") toolbar(t);
        else if (w == "icon") icon(t);
        else if (w == "cursor") cursor(t);
        else if (w == "version") version(t);
        else if (w == "script") {
            f::Key name = key("resource id");
            place(f::Key{0, "REGISTRY"}, name, source(), t);
        } else if (w == "data") {
            // Type, name and data are read in separate steps because C++ leaves the order of
            // evaluating function arguments open, and each call consumes tokens.
            f::Key type = key("resource type");
            f::Key name = key("resource id");
            place(type, name, source(), t);
        } else {
            error(t, "unknown statement '" + w + "'");
        }
    }

    // The value is computed at once, so it can build on earlier names but not on later ones.
    void define() {
        Token n = expect(Tok::Ident, "after 'define'");
        int64_t v = expr();
        set_define(n.text, v, at(n.line));
    }

    // Repeating a definition with the same value is allowed, so a header may be included twice. A
    // different value is an error that cites the first place, since emplace keeps the first entry.
    void set_define(const std::string& name, int64_t v, const std::string& where) {
        auto [it, fresh] = defines_.emplace(name, Defined{v, where});
        if (!fresh && it->second.value != v)
            throw CompileError(where + ": '" + name + "' is already defined as " + std::to_string(it->second.value) +
                               " (" + it->second.where + ")");
    }

    // A C header: its `#define NAME <integer>` lines become names; everything else is passed over.
    void include(const Token& t) {
        fs::path p = local_file(t, true);
        std::vector<uint8_t> bytes = read_file(p, at(t.line), "header");
        out_.inputs.push_back(p);
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        int line = 0;
        size_t b = 0;
        // The '<=' lets the last line through when it has no newline. If the text does end with
        // one, a final empty line is passed on, which header_line() ignores; b then becomes size +
        // 1 and the loop ends.
        while (b <= text.size()) {
            size_t e = text.find('\n', b);
            if (e == std::string_view::npos) e = text.size();
            ++line;
            header_line(text.substr(b, e - b), p.string() + ":" + std::to_string(line));
            b = e + 1;
        }
    }

    // Works on one line with no memory of the lines before it. Blanks are allowed before and after
    // the '#', and a line that does not fit returns without an error, because an ordinary C header
    // is full of other things.
    void header_line(std::string_view l, const std::string& where) {
        auto skip = [&] {
            while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        };
        skip();
        if (!l.starts_with("#")) return;
        l.remove_prefix(1);
        skip();
        if (!l.starts_with("define")) return;
        l.remove_prefix(6);
        // A blank must follow the word, so that "#defined" or "#define_x" is not taken for a
        // definition.
        if (l.empty() || (l.front() != ' ' && l.front() != '\t')) return;
        skip();
        size_t n = 0;
        while (n < l.size() && ident_char(l[n])) ++n;
        // Only a '(' directly after the name makes a macro with parameters. In "#define ID (5)" a
        // blank comes first, so ID becomes 5.
        if (n == 0 || !ident_start(l[0]) || (n < l.size() && l[n] == '(')) return;  // no name, or a macro
        std::string name(l.substr(0, n));
        l.remove_prefix(n);
        // Comments after the value are cut off. The loop below then trims trailing white space,
        // which includes the '\r' of a file with CRLF line ends.
        if (size_t c = l.find("//"); c != std::string_view::npos) l = l.substr(0, c);
        if (size_t c = l.find("/*"); c != std::string_view::npos) l = l.substr(0, c);
        while (!l.empty() && std::isspace(static_cast<unsigned char>(l.back()))) l.remove_suffix(1);
        skip();
        // A value that is no plain integer, such as a text or an expression with operators, leaves
        // the name undefined. It becomes an error only if a statement later uses that name.
        if (std::optional<int64_t> v = header_value(l)) set_define(name, *v, where);
    }

    // An integer literal (with u/l suffixes), a known name, -value, (value) or static_cast<T>(value).
    std::optional<int64_t> header_value(std::string_view v) {
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        if (v.empty()) return std::nullopt;
        if (v.starts_with("static_cast<")) {
            size_t close = v.find(">(");
            if (close == std::string_view::npos || v.back() != ')') return std::nullopt;
            // In "static_cast<int>(5)" close is 15 and the size is 19, so the inner text starts at
            // 17 and is 19 - 15 - 3 = 1 character long: "5".
            return header_value(v.substr(close + 2, v.size() - close - 3));
        }
        // The outer pair is removed without matching brackets. For "(1)|(2)" the rest is "1)|(2",
        // which fails at the first non-digit, so the result is still no value rather than a wrong
        // one.
        if (v.front() == '(' && v.back() == ')') return header_value(v.substr(1, v.size() - 2));
        if (v.front() == '-') {
            std::optional<int64_t> r = header_value(v.substr(1));
            return r ? std::optional<int64_t>(-*r) : std::nullopt;
        }
        if (ident_start(v.front())) {
            if (!std::all_of(v.begin(), v.end(), ident_char)) return std::nullopt;
            // Resolves against the names known so far, from the resource file as well as from
            // headers, so a header may build on an earlier define.
            auto it = defines_.find(std::string(v));
            return it == defines_.end() ? std::nullopt : std::optional<int64_t>(it->second.value);
        }
        while (!v.empty() && (v.back() == 'u' || v.back() == 'U' || v.back() == 'l' || v.back() == 'L')) v.remove_suffix(1);
        int base = 10;
        if (v.starts_with("0x") || v.starts_with("0X")) {
            base = 16;
            v.remove_prefix(2);
        }
        // Sixteen digits fit in 64 bits in either base, so r cannot wrap in the loop and the later
        // comparison with 0xFFFFFFFF is reliable. A bare "0x" is empty by now and gives no value.
        if (v.empty() || v.size() > 16) return std::nullopt;
        uint64_t r = 0;
        for (char c : v) {
            int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) ? std::tolower(c) - 'a' + 10
                                                                                    : -1;
            if (d < 0) return std::nullopt;
            r = r * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        }
        if (r > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<int64_t>(r);
    }

    // Reads the data part of 'script' and 'data' statements. A 'text' is stored as its bytes with
    // no terminator added, and an empty quoted text gives an empty resource.
    std::vector<uint8_t> source() {
        Token kind = peek();
        if (take_word("file")) return data_file(expect(Tok::String, "after 'file'"), "data file");
        if (take_word("text")) {
            std::string s = text("after 'text'");
            return std::vector<uint8_t>(s.begin(), s.end());
        }
        if (take_word("hex")) {
            Token h = expect(Tok::String, "after 'hex'");
            std::vector<uint8_t> out;
            // The high digit waiting for its partner, or -1 when none is pending. For "4D 5A" the
            // 4 waits, D completes 0x4D, the blank is accepted because nothing is pending, and 5A
            // follows the same way. "4 D" is an error.
            int nibble = -1;
            for (char c : h.text) {
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                    if (nibble >= 0) error(h, "hex bytes are two digits each");
                    continue;
                }
                if (!std::isxdigit(static_cast<unsigned char>(c))) error(h, "not a hex digit in the hex data");
                int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
                if (nibble < 0) {
                    nibble = d;
                } else {
                    out.push_back(static_cast<uint8_t>(nibble * 16 + d));
                    nibble = -1;
                }
            }
            if (nibble >= 0) error(h, "hex bytes are two digits each");
            return out;
        }
        error(kind, "expected 'file', 'text' or 'hex', found " + describe(kind));
    }

    void place(const f::Key& type, const f::Key& name, std::vector<uint8_t> data, const Token& t) {
        place_at(type, name, std::move(data), t.line);
    }
    // The single entry to placed_. It stamps the resource with the current language_, so a caller
    // outside the normal statement flow, such as finish(), must set that first.
    void place_at(const f::Key& type, const f::Key& name, std::vector<uint8_t> data, int line) {
        // key_text() puts names in quotes, so the id 5 and the name "5" give different keys. The
        // same type and name may appear again under another language.
        std::string id = key_text(type) + " " + key_text(name) + " " + hex4(language_);
        auto [it, fresh] = where_.emplace(id, at(line));
        if (!fresh)
            error(line, "resource " + key_text(type) + " " + key_text(name) + " for language " + hex4(language_) +
                            " is already defined (" + it->second + ")");
        // Counts the data plus an allowance for the entry and its alignment. Checking as resources
        // arrive reports the limit at the line that crosses it, before the set is built.
        total_ += data.size() + f::kEntrySize + f::kDataAlign;
        if (total_ > f::kMaxSetSize)
            error(line, "the resources are larger than " + std::to_string(f::kMaxSetSize >> 20) + " MiB");
        placed_.push_back({f::NewEntry{type, name, language_, std::move(data)}, at(line)});
    }

    // Four upper-case digits, taken from the highest nibble down: 0x409 becomes "0x0409".
    static std::string hex4(unsigned v) {
        static const char* d = "0123456789ABCDEF";
        std::string s = "0x";
        for (int i = 12; i >= 0; i -= 4) s += d[(v >> i) & 0xF];
        return s;
    }
    static std::string key_text(const f::Key& k) { return k.id ? std::to_string(k.id) : "\"" + k.name + "\""; }

    // strings { id "text" ... }
    void strings(const Token& start) {
        expect(Tok::LBrace, "after 'strings'");
        while (peek().kind != Tok::RBrace) {
            // The error points at the opening statement, because the end of the file says little
            // about which block was left open.
            if (peek().kind == Tok::End) error(start, "'strings' is not closed with '}'");
            int line = peek().line;
            auto id = static_cast<uint16_t>(ranged(0, 0xFFFF, "string id"));
            std::string s = text("after the string id");
            if (s.size() > kMaxStringBytes) error(line, "string " + std::to_string(id) + " is longer than 65535 bytes");
            // Keyed by language and id, so one id may have a text in several languages, and
            // several 'strings' blocks add to the same map. The line is kept for the duplicate
            // message here and for placing the block in finish().
            auto [it, fresh] = strings_.emplace(std::make_pair(language_, id), std::make_pair(s, line));
            if (!fresh) error(line, "string " + std::to_string(id) + " is already defined (" + at(it->second.second) + ")");
        }
        take();
    }

    // messages { code "text" ... }: the module's message table.
    void messages(const Token& start) {
        expect(Tok::LBrace, "after 'messages'");
        while (peek().kind != Tok::RBrace) {
            if (peek().kind == Tok::End) error(start, "'messages' is not closed with '}'");
            int line = peek().line;
            // Message ids use the full 32 bits, unlike string ids, and may be written as negative
            // numbers. They are stored as their bit pattern.
            uint32_t id = u32("message id");
            std::string s = text("after the message id");
            if (s.size() > kMaxStringBytes) error(line, "message text longer than 65535 bytes");
            auto [it, fresh] = messages_.emplace(std::make_pair(language_, id), std::make_pair(s, line));
            if (!fresh) error(line, "message " + std::to_string(id) + " is already defined (" + at(it->second.second) + ")");
        }
        take();
    }

    // ---- Menus ----

    struct MenuItem {
        // The id stays 0 for popups and separators. The nested items are filled for popups, and
        // their number is written even when it is 0.
        uint16_t flags = 0, id = 0;
        std::string text;
        std::vector<MenuItem> items;
    };

    // The words may come in any order, and repeating one changes nothing. The first token that is
    // no flag word ends the list and is left for the caller.
    uint16_t item_flags() {
        uint16_t fl = 0;
        for (;;) {
            if (take_word("grayed")) fl |= MF_GRAYED;
            else if (take_word("disabled")) fl |= MF_DISABLED;
            else if (take_word("checked")) fl |= MF_CHECKED;
            else if (take_word("break")) fl |= MF_MENUBREAK;
            else if (take_word("barbreak")) fl |= MF_MENUBARBREAK;
            else if (take_word("help")) fl |= MF_HELP;
            else return fl;
        }
    }

    // Reads one level from '{' to '}' and calls itself for each popup. The depth starts at 1 in
    // menu() and limits this recursion as well as that of write_items(). The start token is the
    // menu or popup word that opened the level, so an unclosed level is reported where it began.
    std::vector<MenuItem> menu_items(const Token& start, int depth) {
        if (depth > f::kMaxMenuDepth) error(start, "menus nest deeper than 16 levels");
        expect(Tok::LBrace, "to open the menu's items");
        std::vector<MenuItem> items;
        while (peek().kind != Tok::RBrace) {
            if (peek().kind == Tok::End) error(start, "the menu is not closed with '}'");
            Token t = take();
            MenuItem m;
            if (t.kind == Tok::Ident && t.text == "item") {
                m.text = text("after 'item'");
                m.id = u16("menu item id");
                m.flags = item_flags();
            } else if (t.kind == Tok::Ident && t.text == "separator") {
                m.flags = MF_SEPARATOR;
            } else if (t.kind == Tok::Ident && t.text == "popup") {
                m.text = text("after 'popup'");
                // A popup's flag words stand between its text and its '{', so they must be read
                // before the nested call.
                m.flags = static_cast<uint16_t>(item_flags() | MF_POPUP);
                m.items = menu_items(t, depth + 1);
            } else {
                error(t, "expected 'item', 'popup' or 'separator', found " + describe(t));
            }
            // The number of items is written as 16 bits, both for the menu and for each popup.
            if (items.size() >= 0xFFFF) error(t, "too many menu items");
            items.push_back(std::move(m));
        }
        take();
        return items;
    }

    // Writes the tree depth first: an item's record is followed at once by its children, and the
    // child count tells where they end. A popup with two items followed by a separator gives four
    // records with the child counts 2, 0, 0, 0.
    static void write_items(f::Writer& w, const std::vector<MenuItem>& items) {
        for (const MenuItem& m : items) {
            w.u16(m.flags);
            w.u16(m.id);
            w.u16(static_cast<uint16_t>(m.items.size()));
            w.u16(static_cast<uint16_t>(m.text.size()));
            w.text(m.text);
            write_items(w, m.items);
        }
    }

    void menu(const Token& t) {
        f::Key name = key("menu id");
        std::vector<MenuItem> items = menu_items(t, 1);
        f::Writer w;
        w.u16(1);
        w.u16(static_cast<uint16_t>(items.size()));
        write_items(w, items);
        place(f::Key{f::kMenu, {}}, name, std::move(w.data()), t);
    }

    // ---- Accelerators ----

    std::optional<uint16_t> key_name(const std::string& n) {
        static const std::map<std::string, uint16_t> names = {
            {"Backspace", 0x08}, {"Tab", 0x09}, {"Enter", 0x0D}, {"Pause", 0x13}, {"Escape", 0x1B},
            {"Space", 0x20}, {"PageUp", 0x21}, {"PageDown", 0x22}, {"End", 0x23}, {"Home", 0x24},
            {"Left", 0x25}, {"Up", 0x26}, {"Right", 0x27}, {"Down", 0x28}, {"Insert", 0x2D},
            {"Delete", 0x2E}, {"Help", 0x2F}, {"Multiply", 0x6A}, {"Add", 0x6B}, {"Subtract", 0x6D},
            {"Decimal", 0x6E}, {"Divide", 0x6F}};
        auto it = names.find(n);
        if (it != names.end()) return it->second;
        // F5 gives 0x70 + 5 - 1 = 0x74. The length test allows at most two digits, so stoi cannot
        // overflow; F0 and F25 fall through to no value.
        if (n.size() >= 2 && n.size() <= 3 && n[0] == 'F' &&
            std::all_of(n.begin() + 1, n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            int k = std::stoi(n.substr(1));
            if (k >= 1 && k <= 24) return static_cast<uint16_t>(0x70 + k - 1);
        }
        // The digit is added to the code of keypad zero, so Numpad7 gives 0x67.
        if (n.size() == 7 && n.starts_with("Numpad") && std::isdigit(static_cast<unsigned char>(n[6])))
            return static_cast<uint16_t>(0x60 + (n[6] - '0'));
        return std::nullopt;
    }

    // Each entry becomes a record of four 16-bit words: flags, key, command and a zero. The
    // records are written as they are read, so the mark on the last one has to be added
    // afterwards.
    void accelerators(const Token& t) {
        f::Key name = key("accelerator table id");
        expect(Tok::LBrace, "after the accelerator table id");
        f::Writer w;
        size_t count = 0;
        while (peek().kind != Tok::RBrace) {
            if (peek().kind == Tok::End) error(t, "the accelerator table is not closed with '}'");
            Token e = take();
            uint16_t flags = 0, keycode = 0;
            if (e.kind == Tok::Ident && e.text == "key") {
                flags = FVIRTKEY;
                if (peek().kind == Tok::String) {
                    Token k = take();
                    if (k.text.size() != 1 || !std::isalnum(static_cast<unsigned char>(k.text[0])))
                        error(k, "a quoted key is one letter or digit; use a key name or 'vk' for others");
                    // Virtual key codes of letters and digits equal their upper-case ASCII codes,
                    // so "n" and "N" both mean 0x4E. A shifted key is asked for with the word
                    // 'shift'.
                    keycode = static_cast<uint16_t>(std::toupper(static_cast<unsigned char>(k.text[0])));
                } else if (take_word("vk")) {
                    keycode = static_cast<uint16_t>(ranged(1, 0xFF, "virtual key"));
                } else if (peek().kind == Tok::Ident && key_name(peek().text)) {
                    keycode = *key_name(take().text);
                } else {
                    error(peek(), "expected a key (\"N\", a key name such as F5, or vk <number>), found " + describe(peek()));
                }
            } else if (e.kind == Tok::Ident && e.text == "char") {
                Token k = expect(Tok::String, "after 'char'");
                std::u32string cps;
                for (size_t i = 0; i < k.text.size();) {
                    auto c = static_cast<unsigned char>(k.text[i]);
                    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                    uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
                    for (size_t j = 1; j < n && i + j < k.text.size(); ++j) cp = (cp << 6) | (k.text[i + j] & 0x3F);
                    cps.push_back(cp);
                    i += n;
                }
                // The record has one 16-bit word for the character, so one that needs more than 16
                // bits cannot be stored. An empty text fails the same test.
                if (cps.size() != 1 || cps[0] > 0xFFFF) error(k, "'char' takes exactly one character");
                keycode = static_cast<uint16_t>(cps[0]);
            } else {
                error(e, "expected 'key' or 'char', found " + describe(e));
            }
            uint16_t command = u16("command id");
            for (;;) {
                // Copied before the word is taken, so that the error below names the offending
                // word and not the one after it.
                Token m = peek();
                if (take_word("ctrl")) flags |= FCONTROL;
                else if (take_word("shift")) flags |= FSHIFT;
                else if (take_word("alt")) flags |= FALT;
                else if (take_word("noinvert")) flags |= FNOINVERT;
                else break;
                // 'alt' and 'noinvert' are accepted for both kinds of entry.
                if (!(flags & FVIRTKEY) && (flags & (FCONTROL | FSHIFT)))
                    error(m, "'ctrl' and 'shift' go with 'key' only; 'char' takes the character as typed");
            }
            w.u16(flags);
            w.u16(keycode);
            w.u16(command);
            w.u16(0);
            if (++count > 0x7FFF) error(e, "too many accelerators");
        }
        take();
        // This must come before the last record is marked: with no records, data.size() - 8 would
        // wrap around and index far outside the vector.
        if (count == 0) error(t, "an accelerator table needs at least one entry");
        std::vector<uint8_t> data = std::move(w.data());
        // Records are 8 bytes long and begin with their flags, so this is the first byte of the
        // last record's flags. With two entries the data has 16 bytes and the mark goes to index
        // 8.
        data[data.size() - 8] |= kLastAccel;
        place(f::Key{f::kAccelerator, {}}, name, std::move(data), t);
    }

    // ---- Dialogs ----

    static void str(f::Writer& w, const std::string& s) {
        // The text is stored with its length in front and no terminator. The length has 16 bits,
        // so callers pass texts that went through short_text() or names, which are at most 255
        // characters.
        w.u16(static_cast<uint16_t>(s.size()));
        w.text(s);
    }

    // A text, or an ordinal (a number), or nothing.
    struct Ref {
        // The tag is written as the first byte and decides what follows: 0 nothing, 1 a 16-bit id,
        // 2 a text with its length. An empty text with tag 2 is therefore not the same as tag 0.
        int tag = 0;
        uint16_t id = 0;
        std::string text;
    };
    static void ref(f::Writer& w, const Ref& r) {
        w.u8(static_cast<uint8_t>(r.tag));
        if (r.tag == 1) w.u16(r.id);
        if (r.tag == 2) str(w, r.text);
    }
    // For texts that str() will write. The limit is checked here, where the line is still known.
    std::string short_text(const char* context) {
        int line = peek().line;
        std::string s = text(context);
        if (s.size() > 0xFFFF) error(line, "text longer than 65535 bytes");
        return s;
    }

    void dialog(const Token& t) {
        f::Key name = key("dialog id");
        expect(Tok::LBrace, "after the dialog id");
        uint32_t style = kDefaultDialogStyle, exstyle = 0;
        int16_t rect[4] = {};
        bool have_rect = false;
        // Stays 0 when no font is given. A given size is at least 1, so 0 in the output means that
        // there is no font.
        uint16_t point = 0;
        std::string face, caption, cls;
        Ref menu;
        std::set<std::string> seen;
        // Controls go to a buffer of their own because the header in front of them holds their
        // count and properties that may stand after them in the source. The buffer is appended
        // once the closing '}' is reached.
        f::Writer controls;
        size_t count = 0;
        // Called for each property but not for 'control', which may repeat. It runs before the
        // value is read, so the error points at the second use of the word.
        auto once = [&](const Token& p) {
            if (!seen.insert(p.text).second) error(p, "'" + p.text + "' is given twice in this dialog");
        };
        while (peek().kind != Tok::RBrace) {
            if (peek().kind == Tok::End) error(t, "the dialog is not closed with '}'");
            Token p = take();
            if (p.kind != Tok::Ident) error(p, "expected a dialog property or 'control', found " + describe(p));
            if (p.text == "rect") {
                once(p);
                for (int16_t& v : rect) v = coord();
                have_rect = true;
            } else if (p.text == "caption") {
                once(p);
                caption = short_text("after 'caption'");
            } else if (p.text == "font") {
                once(p);
                point = static_cast<uint16_t>(ranged(1, 0xFFFF, "font size"));
                face = short_text("after the font size");
            } else if (p.text == "style") {
                once(p);
                style = u32("style");
            } else if (p.text == "exstyle") {
                once(p);
                exstyle = u32("extended style");
            } else if (p.text == "class") {
                once(p);
                cls = short_text("after 'class'");
            } else if (p.text == "menu") {
                once(p);
                f::Key k = key("menu id");
                menu = k.id ? Ref{1, k.id, {}} : Ref{2, 0, k.name};
            } else if (p.text == "control") {
                std::string ccls = short_text("(the control's window class) after 'control'");
                if (ccls.empty()) error(p, "a control needs a window class");
                // -1 is allowed as the usual id for controls that are not addressed; the cast
                // stores it as 0xFFFF, the same as writing 65535.
                auto id = static_cast<uint16_t>(ranged(-1, 0xFFFF, "control id"));
                Ref text;
                if (peek().kind == Tok::String) text = Ref{2, 0, short_text("")};
                else text = Ref{1, u16("control text ordinal"), {}};
                expect_word("rect", "after the control's text");
                int16_t r[4];
                for (int16_t& v : r) v = coord();
                uint32_t cstyle = kDefaultControlStyle, cex = 0;
                // A given style replaces the default completely and is not combined with it. A
                // control that names its own style must include the child and visible bits itself
                // if it wants them; the dialog's own style works the same way. When both are
                // given, 'style' has to stand before 'exstyle'.
                if (take_word("style")) cstyle = u32("style");
                if (take_word("exstyle")) cex = u32("extended style");
                controls.u32(cstyle);
                controls.u32(cex);
                for (int16_t v : r) controls.u16(static_cast<uint16_t>(v));
                controls.u16(id);
                str(controls, ccls);
                ref(controls, text);
                if (++count > 0xFFFF) error(p, "too many controls");
            } else {
                error(p, "unknown dialog property '" + p.text + "'");
            }
        }
        take();
        // The rectangle is the one property without a default.
        if (!have_rect) error(t, "the dialog needs a 'rect x y width height' (in dialog units)");
        f::Writer w;
        w.u16(1);
        w.u32(style);
        w.u32(exstyle);
        for (int16_t v : rect) w.u16(static_cast<uint16_t>(v));
        w.u16(point);
        str(w, face);
        str(w, caption);
        ref(w, menu);
        str(w, cls);
        w.u16(static_cast<uint16_t>(count));
        w.bytes(controls.data());
        place(f::Key{f::kDialog, {}}, name, std::move(w.data()), t);
    }

    // ---- Pictures ----

    void bitmap(const Token& t) {
        f::Key name = key("bitmap id");
        Token file = expect(Tok::String, "(the BMP file) after the bitmap id");
        std::vector<uint8_t> bytes = data_file(file, "bitmap file");
        std::string why;
        std::optional<std::vector<uint8_t>> dib = f::dib_from_bmp_file(bytes, &why);
        // The reader puts its reason in why, and the error is placed at the file name instead of
        // at the start of the statement.
        if (!dib) error(file, "bitmap file \"" + file.text + "\": " + why);
        place(f::Key{f::kBitmap, {}}, name, std::move(*dib), t);
    }

    // toolbar 128 16 15 { button ID_FILE_NEW  separator  button 0xE103 }: the image width and height
    // in the bitmap of the same id, then the buttons' command ids in order (the platform's layout:
    // u16 version 1, u16 width, u16 height, u16 count, count u16 ids with 0 for a separator).
    void toolbar(const Token& t) {
        f::Key name = key("toolbar id");
        auto width = static_cast<uint16_t>(ranged(1, 0x7FFF, "button image width"));
        auto height = static_cast<uint16_t>(ranged(1, 0x7FFF, "button image height"));
        expect(Tok::LBrace, "after the toolbar's image size");
        std::vector<uint16_t> ids;
        while (peek().kind != Tok::RBrace) {
            if (peek().kind == Tok::End) error(t, "the toolbar is not closed with '}'");
            Token e = take();
            // Since a button's command id is at least 1, the 0 pushed for a separator cannot be
            // confused with a button.
            if (e.kind == Tok::Ident && e.text == "separator") ids.push_back(0);
            else if (e.kind == Tok::Ident && e.text == "button") ids.push_back(static_cast<uint16_t>(ranged(1, 0xFFFF, "command id")));
            else error(e, "expected 'button' or 'separator', found " + describe(e));
            if (ids.size() > 0x7FFF) error(e, "too many toolbar buttons");
        }
        take();
        if (ids.empty()) error(t, "a toolbar needs at least one button");
        f::Writer w;
        w.u16(1);
        w.u16(width);
        w.u16(height);
        w.u16(static_cast<uint16_t>(ids.size()));
        for (uint16_t id : ids) w.u16(id);
        // The bitmap with the images may be defined later in the file, so the check that it exists
        // waits until finish().
        toolbars_.push_back({key_text(name), name, t.line});
        place(f::Key{f::kToolbar, {}}, name, std::move(w.data()), t);
    }

    // An icon file becomes several resources: one for each image, under an id handed out here, and
    // a group directory under the name from the source. The directory entries refer to the images
    // by those ids.
    void icon(const Token& t) {
        f::Key name = key("icon id");
        Token file = expect(Tok::String, "(the ICO file) after the icon id");
        std::vector<uint8_t> bytes = data_file(file, "icon file");
        std::string why;
        std::optional<std::vector<f::IcoImage>> images = f::read_ico_file(bytes, &why);
        if (!images) error(file, "icon file \"" + file.text + "\": " + why);
        f::Writer dir;
        dir.u16(0);
        dir.u16(1);
        dir.u16(static_cast<uint16_t>(images->size()));
        for (const f::IcoImage& img : *images) {
            // The counter starts at 1 and wraps to 0 after 65535 has been handed out, so 0 means
            // that the ids are used up. Icons and cursors draw from the same counter.
            if (next_icon_ == 0) error(t, "too many icon images");
            uint16_t id = next_icon_++;
            // A directory entry has 14 bytes: four single bytes, two 16-bit words, the 32-bit data
            // size and the 16-bit id of the image resource.
            dir.u8(img.width);
            dir.u8(img.height);
            dir.u8(img.colors);
            dir.u8(0);
            dir.u16(img.planes);
            dir.u16(img.bit_count);
            dir.u32(static_cast<uint32_t>(img.data.size()));
            dir.u16(id);
            place(f::Key{f::kIcon, {}}, f::Key{id, {}}, std::vector<uint8_t>(img.data.begin(), img.data.end()), t);
        }
        place(f::Key{f::kGroupIcon, {}}, name, std::move(dir.data()), t);
    }

    void cursor(const Token& t) {
        f::Key name = key("cursor id");
        Token file = expect(Tok::String, "(the CUR file) after the cursor id");
        std::vector<uint8_t> bytes = data_file(file, "cursor file");
        // A cursor file is an icon directory of type 2 whose entries carry the hotspot in place of
        // planes and bits per pixel.
        if (bytes.size() < 6 || f::get16(bytes, 0) != 0 || f::get16(bytes, 2) != 2)
            error(file, "cursor file \"" + file.text + "\": not a cursor file");
        std::vector<uint8_t> as_icon = bytes;
        // The reader expects an icon directory, so a copy gets type 1. The check above made sure
        // the type is exactly 2, hence changing its low byte is enough. The original bytes are
        // kept to read the hotspots.
        as_icon[2] = 1;
        std::string why;
        std::optional<std::vector<f::IcoImage>> images = f::read_ico_file(as_icon, &why);
        if (!images) error(file, "cursor file \"" + file.text + "\": " + why);
        f::Writer dir;
        dir.u16(0);
        dir.u16(2);
        dir.u16(static_cast<uint16_t>(images->size()));
        for (size_t i = 0; i < images->size(); ++i) {
            const f::IcoImage& img = (*images)[i];
            if (next_icon_ == 0) error(t, "too many icon and cursor images");
            uint16_t id = next_icon_++;
            f::Writer data;
            // The file has a 6-byte header and 16-byte entries, so the second image (i = 1) has
            // its hotspot x at 6 + 16 + 4 = 26 and y at 28. This needs read_ico_file() to return
            // the images in the order of the file's entries, with none left out.
            data.u16(f::get16(bytes, 6 + 16 * i + 4));  // the hotspot x of the file's entry
            data.u16(f::get16(bytes, 6 + 16 * i + 6));  // the hotspot y
            data.bytes(img.data);
            // The size fields have one byte each and use 0 for 256. The cursor's group entry has
            // 16-bit fields and takes the real size.
            const uint16_t w = img.width ? img.width : 256, h = img.height ? img.height : 256;
            uint16_t bits = 0;
            // The depth comes from the image itself, because the entry's field for it holds the
            // hotspot. It stays 0 for a PNG image and when the bitmap header cannot be read.
            if (!f::is_png(img.data)) {
                std::optional<f::DibInfo> info = f::check_dib(img.data, true, nullptr);
                if (info) bits = info->bit_count;
            }
            dir.u16(w);
            // The height counts the colour image and the mask stacked on it, so a 32 by 32 cursor
            // is listed as 32 by 64.
            dir.u16(static_cast<uint16_t>(h * 2));
            dir.u16(1);
            dir.u16(bits);
            // This size includes the 4 hotspot bytes in front of the image, since they are part of
            // the cursor resource.
            dir.u32(static_cast<uint32_t>(data.size()));
            dir.u16(id);
            place(f::Key{f::kCursor, {}}, f::Key{id, {}}, std::move(data.data()), t);
        }
        place(f::Key{f::kGroupCursor, {}}, name, std::move(dir.data()), t);
    }

    // ---- Version blocks ----

    std::pair<uint32_t, uint32_t> dotted(const char* what) {
        Token t = take();
        if (t.kind != Tok::Dotted && t.kind != Tok::Number)
            error(t, std::string("expected a version such as 1.2.3.4 after '") + what + "', found " + describe(t));
        uint32_t part[4] = {};
        size_t n = 0, b = 0;
        std::string_view s = t.text;
        while (b <= s.size()) {
            size_t e = s.find('.', b);
            if (e == std::string_view::npos) e = s.size();
            if (n == 4) error(t, "a version has at most four parts");
            std::string_view p = s.substr(b, e - b);
            // Five digits at most keep stoul within range; the comparison after it then refuses
            // values such as 70000.
            if (p.empty() || p.size() > 5) error(t, "version part out of range (0 to 65535)");
            uint32_t v = static_cast<uint32_t>(std::stoul(std::string(p)));
            if (v > 0xFFFF) error(t, "version part out of range (0 to 65535)");
            part[n++] = v;
            b = e + 1;
        }
        return {(part[0] << 16) | part[1], (part[2] << 16) | part[3]};
    }

    void version(const Token& t) {
        f::Key name = key("version id");
        expect(Tok::LBrace, "after the version id");
        std::optional<std::pair<uint32_t, uint32_t>> file_version, product_version;
        // These values are written when the block does not give the property.
        uint32_t mask = 0x3F, flags = 0, os = 0x00040004, type = 0, subtype = 0;
        std::set<std::string> seen;
        VNode strings{"StringFileInfo", true, {}, {}};
        std::vector<uint8_t> translation;
        auto once = [&](const Token& p) {
            if (!seen.insert(p.text).second) error(p, "'" + p.text + "' is given twice in this version block");
        };
        while (peek().kind != Tok::RBrace) {
            if (peek().kind == Tok::End) error(t, "the version block is not closed with '}'");
            Token p = take();
            if (p.kind != Tok::Ident) error(p, "expected a version property, found " + describe(p));
            // The comma runs once() before the value is read, so a repeated property is reported
            // at its own word, even if its value is malformed as well.
            if (p.text == "file_version") once(p), file_version = dotted("file_version");
            else if (p.text == "product_version") once(p), product_version = dotted("product_version");
            else if (p.text == "flags_mask") once(p), mask = u32("flags mask");
            else if (p.text == "flags") once(p), flags = u32("flags");
            else if (p.text == "os") once(p), os = u32("os");
            else if (p.text == "file_type") once(p), type = u32("file type");
            else if (p.text == "file_subtype") once(p), subtype = u32("file subtype");
            else if (p.text == "strings") {
                uint16_t lang = u16("language");
                uint16_t cp = u16("code page");
                char block[9];
                // The key of a string block is the language and the code page as eight hex digits:
                // 0x0409 and 1200 give "040904B0". The ninth char of the array is for the
                // terminator.
                std::snprintf(block, sizeof block, "%04X%04X", lang, cp);
                // Several string blocks are allowed as long as their keys differ, which is why
                // 'strings' does not go through once().
                for (const VNode& b : strings.children)
                    if (b.key == block) error(p, std::string("string block ") + block + " is given twice");
                VNode node{block, true, {}, {}};
                expect(Tok::LBrace, "after the language and code page");
                std::set<std::string> keys;
                while (peek().kind != Tok::RBrace) {
                    if (peek().kind == Tok::End) error(p, "the string block is not closed with '}'");
                    Token k = expect(Tok::String, "(a string name)");
                    // write_node() ends the key with a NUL, so a NUL inside the name would cut it
                    // short for a reader.
                    if (k.text.empty() || k.text.find('\0') != std::string::npos) error(k, "empty string name");
                    if (!keys.insert(k.text).second) error(k, "string \"" + k.text + "\" is given twice in this block");
                    std::string v = text("after the string name");
                    VNode s{k.text, true, std::vector<uint8_t>(v.begin(), v.end()), {}};
                    // The terminator counts as part of the value, so an empty text is stored with
                    // a length of 1.
                    s.value.push_back(0);
                    node.children.push_back(std::move(s));
                }
                take();
                strings.children.push_back(std::move(node));
            } else if (p.text == "translation") {
                once(p);
                // At least one pair is required, and more follow for as long as the next token is
                // a number or a defined name. Each word is stored low byte first: 0x0409 1200
                // becomes 09 04 B0 04.
                do {
                    uint16_t lang = u16("language");
                    uint16_t cp = u16("code page");
                    for (uint16_t v : {lang, cp}) {
                        translation.push_back(static_cast<uint8_t>(v));
                        translation.push_back(static_cast<uint8_t>(v >> 8));
                    }
                } while (peek().kind == Tok::Number || (peek().kind == Tok::Ident && defines_.count(peek().text)));
            } else {
                error(p, "unknown version property '" + p.text + "'");
            }
        }
        take();
        if (!file_version) error(t, "the version block needs 'file_version'");
        // This must stand after the check for file_version, because its value is used below
        // without another test.
        if (!product_version) product_version = file_version;
        f::Writer fixed;
        // The fixed part is 13 words of 32 bits, 52 bytes, in the platform's order. The last two
        // are the file date, written as zero.
        for (uint32_t v : {f::kFixedInfoSignature, f::kFixedInfoVersion, file_version->first, file_version->second,
                           product_version->first, product_version->second, mask, flags, os, type, subtype, 0u, 0u})
            fixed.u32(v);
        VNode root{"VS_VERSION_INFO", false, std::move(fixed.data()), {}};
        // The two child nodes are added only when the source gave their content, so a minimal
        // block is the root with its fixed part.
        if (!strings.children.empty()) root.children.push_back(std::move(strings));
        if (!translation.empty())
            root.children.push_back(VNode{"VarFileInfo", true, {}, {VNode{"Translation", false, translation, {}}}});
        f::Writer w;
        try {
            write_node(w, root);
        } catch (const std::length_error&) {
            error(t, "the version block is larger than 65535 bytes");
        }
        place(f::Key{f::kVersion, {}}, name, std::move(w.data()), t);
    }

    // ---- The end: strings and messages become their resources ----

    void finish() {
        // String blocks of 16, by language; a block is placed at the line of its first string.
        struct Block {
            // The pointers refer to texts inside strings_, which does not change while finish()
            // runs. A slot left null is an id without a string.
            std::vector<const std::string*> slots = std::vector<const std::string*>(16, nullptr);
            int line = 0;
        };
        std::map<std::pair<uint16_t, uint16_t>, Block> blocks;
        for (const auto& [k, v] : strings_) {
            // Blocks are numbered from 1. String 100 goes to block 100 / 16 + 1 = 7, slot 100 % 16
            // = 4; id 65535 lands in slot 15 of block 4096.
            Block& b = blocks[{k.first, static_cast<uint16_t>(k.second / 16 + 1)}];
            b.slots[k.second % 16] = &v.first;
            if (b.line == 0) b.line = v.second;
        }
        for (const auto& [k, b] : blocks) {
            f::Writer w;
            for (const std::string* s : b.slots) {
                // A missing string gets the kAbsent marker in place of a length, so it can be told
                // from a string that is defined but empty, whose length is 0.
                w.u32(s ? static_cast<uint32_t>(s->size()) : f::kAbsent);
                if (s) w.text(*s);
            }
            // place_at() takes the language from this member. All statements have been parsed by
            // now, so the old value need not be restored.
            language_ = k.first;
            place_at(f::Key{f::kString, {}}, f::Key{k.second, {}}, std::move(w.data()), b.line);
        }
        std::map<uint16_t, std::vector<std::pair<uint32_t, const std::string*>>> tables;
        std::map<uint16_t, int> table_line;
        for (const auto& [k, v] : messages_) {
            tables[k.first].emplace_back(k.second, &v.first);
            // emplace keeps the first entry, so the table is reported at the line of its message
            // with the lowest id.
            table_line.emplace(k.first, v.second);
        }
        for (const auto& [lang, list] : tables) {
            f::Writer w;
            w.u32(static_cast<uint32_t>(list.size()));
            // Offsets count from the start of the table: 4 bytes for the count, then 12 for each
            // entry. With two messages of 5 and 3 bytes the texts start at 28 and 33.
            uint32_t off = 4 + 12 * static_cast<uint32_t>(list.size());
            for (const auto& [id, s] : list) {
                w.u32(id);
                w.u32(off);
                w.u32(static_cast<uint32_t>(s->size()));
                off += static_cast<uint32_t>(s->size());
            }
            // The texts must follow in the same order as the entries above, because the offsets
            // were added up in that order.
            for (const auto& [id, s] : list) w.text(*s);
            language_ = lang;
            // Each language has one message table, with the resource id 1. A 'data' statement that
            // already used this type, id and language makes this fail as a duplicate.
            place_at(f::Key{f::kMessageTable, {}}, f::Key{1, {}}, std::move(w.data()), table_line[lang]);
        }
        // A toolbar's images are the bitmap of the same id, in the same file.
        for (const ToolbarName& tb : toolbars_) {
            // Compares type and name but not the language, so one bitmap can serve the toolbars of
            // several languages. It has to run before the entries are moved out of placed_ below.
            bool found = std::any_of(placed_.begin(), placed_.end(), [&](const Placed& p) {
                return p.entry.type.id == f::kBitmap && p.entry.name.id == tb.key.id && p.entry.name.name == tb.key.name;
            });
            if (!found) error(tb.line, "toolbar " + tb.text + " has no bitmap " + tb.text + " for its button images");
        }
        std::vector<f::NewEntry> entries;
        for (Placed& p : placed_) entries.push_back(std::move(p.entry));
        out_.set = f::build_set(std::move(entries));
    }

    const Options& opts_;
    Output& out_;
    std::string file_;
    fs::path base_dir_;
    std::vector<Token> toks_;
    size_t pos_ = 0;
    uint16_t language_ = kDefaultLanguage;
    uint16_t next_icon_ = 1;
    // Starts with the set's header, and place_at() adds to it for each resource.
    size_t total_ = f::kHeaderSize;
    std::map<std::string, Defined> defines_;
    // (language, id) -> (text, line)
    std::map<std::pair<uint16_t, uint16_t>, std::pair<std::string, int>> strings_;
    // The same shape as strings_, with 32-bit ids. Being ordered by language and then by id, the
    // map makes finish() write each message table in ascending id order.
    std::map<std::pair<uint16_t, uint32_t>, std::pair<std::string, int>> messages_;
    std::vector<Placed> placed_;
    struct ToolbarName {
        std::string text;
        f::Key key;
        int line;
    };
    std::vector<ToolbarName> toolbars_;
    std::map<std::string, std::string> where_;  // "type name language" -> where it was defined
};

}  // namespace

// Each call uses a fresh Parser, so no names or ids carry over between compilations. The first
// error ends the work with a CompileError, and the caller then gets no partial Output.
Output compile(const Options& options) {
    Output out;
    Parser(options, out).run();
    return out;
}

}  // namespace rwdrc
