// The MIF parser: a pull lexer, a recursive-descent reader of the blocks, then a checking pass that
// turns the raw statements into the component description.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "dmi/mif.h"

namespace rwd::dmi::mif {
namespace {

// Compared byte for byte, case included, with the class of group 1 when finish runs in
// Mode::Component. The two bars also satisfy the form check that finish applies to a Class.
constexpr std::string_view kComponentIdClass = "DMTF|ComponentID|001";

// Folds ASCII letters alone and ignores the locale. Bytes above 0x7F pass unchanged, so names with
// accented letters match when those bytes are identical.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The length test comes first because the loop indexes both views by the size of a.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Makes text from the MIF fit for one line of an error message: control bytes become '?', so a
// newline in a string cannot break the message, and text past 80 bytes is cut and marked with
// "...".
std::string show(std::string_view s) {
    std::string out = "\"";
    for (char c : s.substr(0, 80)) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            out += '?';
        else
            out += c;
    }
    if (s.size() > 80) out += "...";
    return out + "\"";
}

// The default also covers MIF_DATATYPE_UNKNOWN, which check_attribute assigns to an attribute
// whose enumeration is not declared.
const char* type_name(DmiDataType t) {
    switch (t) {
    case MIF_COUNTER: return "Counter";
    case MIF_COUNTER64: return "Counter64";
    case MIF_GAUGE: return "Gauge";
    case MIF_INTEGER: return "Integer";
    case MIF_INTEGER64: return "Integer64";
    case MIF_OCTETSTRING: return "Octetstring";
    case MIF_DISPLAYSTRING: return "Displaystring";
    case MIF_DATE: return "Date";
    default: return "unknown type";
    }
}

// ---- Errors ------------------------------------------------------------------------------------------

class Errors {
public:
    // One instance is shared by the lexer and the parser, so the limit counts their messages
    // together. Once full_ is set, add drops further text and the parser's loops end through
    // stopped().
    explicit Errors(size_t max) : max_(max) {}
    void add(int line, const std::string& text) {
        if (full_) return;
        // The closing notice comes on top of the limit: with max_ = 3 the list ends with three
        // messages and this one, four entries in all.
        if (list_.size() >= max_) {
            list_.push_back("line " + std::to_string(line) + ": too many errors, reading stopped");
            full_ = true;
            return;
        }
        list_.push_back("line " + std::to_string(line) + ": " + text);
    }
    // A limit was passed: the rest of the input is not read.
    void fatal(int line, const std::string& text) {
        // When the list is already at its maximum, add writes its own notice in place of this
        // text. Either way the list is not empty afterwards, so parse returns no component.
        add(line, text);
        full_ = true;
    }
    bool full() const { return full_; }
    bool empty() const { return list_.empty(); }
    // Moves the list out, so empty() has to be asked before this call, as parse does.
    std::vector<std::string> take() { return std::move(list_); }

private:
    size_t max_;
    bool full_ = false;
    std::vector<std::string> list_;
};

// ---- Lexer -------------------------------------------------------------------------------------------

struct Token {
    // Bad stands for input the lexer has already reported. The parser keeps quiet about such a
    // token and resynchronizes, which gives one message for one mistake.
    enum Type { Eof, Word, Number, String, Punct, Bad };
    Type type = Eof;
    // A view into the text handed to parse, so it stays valid after the token is gone but not
    // after that text is. It stays empty for strings, whose decoded form differs from the source.
    std::string_view raw;  // words and numbers as written
    std::string text;      // strings, decoded
    char punct = 0;
    // Sign and magnitude are kept apart because no single 64-bit type holds both ends of the
    // range: 18446744073709551615 and -9223372036854775808 are both readable. The range check
    // waits until the type is known.
    uint64_t mag = 0;      // numbers: the magnitude
    bool neg = false;      // numbers: a minus sign
    int line = 0;
};

// Keywords are not reserved. A word gets its meaning from the place where the parser tests it, so
// the same spelling can be a keyword in one block and a plain name in another.
bool is_word(const Token& t, std::string_view w) { return t.type == Token::Word && iequals(t.raw, w); }
bool is_punct(const Token& t, char c) { return t.type == Token::Punct && t.punct == c; }

class Lexer {
public:
    Lexer(std::string_view src, const Limits& limits, Errors& errors) : s_(src), limits_(limits), errors_(errors) {}

    // Lexes on demand and holds one token of lookahead. Each token is lexed once however often it
    // is peeked at, so a lexical error is reported once. The returned reference is to la_ itself:
    // after next() and another peek() it shows a different token.
    const Token& peek() {
        if (!has_) {
            lex(la_);
            has_ = true;
        }
        return la_;
    }
    Token next() {
        peek();
        has_ = false;
        // The lookahead is moved from here, which is harmless because has_ is now false and lex
        // resets the token before filling it again.
        return std::move(la_);
    }
    int line() const { return line_; }

private:
    static bool word_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    // The hyphen counts inside a word, which makes Read-Only and Direct-Interface single tokens.
    // It cannot begin one, so "-5" still goes to lex_number.
    static bool word_char(char c) { return word_start(c) || digit(c) || c == '-'; }
    // Returns -1 for anything that is not a hex digit, including the '\0' that at() gives past the
    // end, so loops testing for >= 0 stop there too.
    static int hex(char c) {
        if (digit(c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool more() const { return pos_ < s_.size(); }
    // Reading past the end gives '\0', which lets callers look ahead without a bounds check. A
    // real zero byte in the text looks the same, so the end itself must be tested with more().
    char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

    // Skips blanks and comments, then reads one token by its first character. At the end of the
    // text the token keeps its default type, Eof.
    void lex(Token& t) {
        t = Token{};
        for (;;) {
            while (more() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\f' ||
                              s_[pos_] == '\v' || s_[pos_] == '\n')) {
                // Lines are counted on '\n' alone and '\r' is a plain blank, so a file with "\r\n"
                // endings gets the same line numbers as one with "\n".
                if (s_[pos_] == '\n') ++line_;
                ++pos_;
            }
            if (at(pos_) == '/' && at(pos_ + 1) == '/') {
                while (more() && s_[pos_] != '\n') ++pos_;
                // The newline that ends the comment is left for the blank loop, which counts it.
                // Another round is needed because blanks or a further comment may follow.
                continue;
            }
            break;
        }
        // Taken before the token is read. The errors below and the parser's skip_line both go by
        // the line where a token starts.
        t.line = line_;
        if (!more()) return;
        const char c = s_[pos_];
        if (c == '"') return lex_string(t);
        // A minus sign belongs to a number when a digit follows directly. In "- 5" the sign stands
        // alone and is reported as an unexpected character.
        if (digit(c) || (c == '-' && digit(at(pos_ + 1)))) return lex_number(t);
        if (word_start(c)) {
            const size_t start = pos_;
            while (more() && word_char(s_[pos_])) ++pos_;
            t.type = Token::Word;
            t.raw = s_.substr(start, pos_ - start);
            return;
        }
        // strchr also matches the terminating zero of its list, so without the first test a zero
        // byte in the text would pass as punctuation.
        if (c != '\0' && std::strchr("=(){},*", c)) {
            t.type = Token::Punct;
            t.punct = c;
            t.raw = s_.substr(pos_, 1);
            ++pos_;
            return;
        }
        // The byte is consumed before it is reported. Without this step the next call would meet
        // the same byte again and the parser could not advance.
        ++pos_;
        t.type = Token::Bad;
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x21 && u < 0x7f) {
            errors_.add(t.line, std::string("unexpected character '") + c + "'");
        } else {
            // Unprintable bytes are shown by value, high half first: 0x9F gives digits[9] and
            // digits[15], "9F".
            static const char digits[] = "0123456789ABCDEF";
            errors_.add(t.line, std::string("unexpected byte 0x") + digits[u >> 4] + digits[u & 15]);
        }
    }

    // Reads decimal or 0x numbers, with an optional minus sign for either. A leading zero has no
    // special meaning: "010" is ten. Any fault turns the whole run of characters into one Bad
    // token with one message.
    void lex_number(Token& t) {
        const size_t start = pos_;
        t.type = Token::Number;
        if (s_[pos_] == '-') {
            t.neg = true;
            ++pos_;
        }
        bool overflow = false;
        if (at(pos_) == '0' && (at(pos_ + 1) == 'x' || at(pos_ + 1) == 'X')) {
            pos_ += 2;
            if (hex(at(pos_)) < 0) overflow = true;  // "0x" alone: reported as a bad number below
            while (more() && hex(s_[pos_]) >= 0) {
                // Tests the top four bits before they are shifted out. Sixteen significant hex
                // digits fit, a seventeenth does not, and leading zeros cost nothing.
                if (t.mag >> 60) overflow = true;
                t.mag = (t.mag << 4) | static_cast<uint64_t>(hex(s_[pos_]));
                ++pos_;
            }
        } else {
            while (more() && digit(s_[pos_])) {
                const uint64_t d = static_cast<uint64_t>(s_[pos_] - '0');
                // Asks whether mag * 10 + d would pass UINT64_MAX without computing it. With mag =
                // 1844674407370955161, d = 5 gives a bound of ...161 and passes, while d = 6 gives
                // ...160 and is an overflow.
                if (t.mag > (UINT64_MAX - d) / 10) overflow = true;
                t.mag = t.mag * 10 + d;
                ++pos_;
            }
        }
        // Letters, digits or hyphens stuck to a number spoil it. "12ab" and "5-3" are each
        // swallowed whole and reported as one bad number, not split into a number and a stray
        // word.
        const bool trailing = more() && word_char(s_[pos_]);
        while (more() && word_char(s_[pos_])) ++pos_;
        t.raw = s_.substr(start, pos_ - start);
        if (overflow || trailing) {
            t.type = Token::Bad;
            errors_.add(t.line, "bad number " + show(t.raw));
        }
    }

    // Decodes the escapes while reading. After a faulty escape the scan goes on to the closing
    // quote with the type already Bad, so the rest of the text is not taken for statements.
    void lex_string(Token& t) {
        ++pos_;  // the opening quote
        t.type = Token::String;
        // Bytes past the limit are dropped but scanning continues, for the same reason: the
        // closing quote must still be found. The limit counts decoded bytes, so \x41 counts as
        // one.
        bool too_long = false;
        auto put = [&](char c) {
            if (t.text.size() >= limits_.max_string_bytes)
                too_long = true;
            else
                t.text += c;
        };
        for (;;) {
            // A string may not run over a line end. The newline is not consumed, so lex still
            // counts it, and a forgotten quote spoils one line instead of the rest of the file.
            if (!more() || s_[pos_] == '\n') {
                t.type = Token::Bad;
                errors_.add(t.line, "string not closed on its line");
                return;
            }
            const char c = s_[pos_++];
            if (c == '"') break;
            if (c != '\\') {
                put(c);
                continue;
            }
            const char e = at(pos_);
            if (!more() || e == '\n') continue;  // reported as not closed on the next turn
            ++pos_;
            switch (e) {
            case '"': put('"'); break;
            case '\\': put('\\'); break;
            case 'n': put('\n'); break;
            case 't': put('\t'); break;
            case 'r': put('\r'); break;
            case 'a': put('\a'); break;
            case 'b': put('\b'); break;
            case 'f': put('\f'); break;
            case 'v': put('\v'); break;
            case 'x': {
                // At most two hex digits belong to the escape: "\x414" is the byte 0x41 followed
                // by the character 4.
                int v = 0, n = 0;
                while (n < 2 && hex(at(pos_)) >= 0) {
                    v = v * 16 + hex(s_[pos_++]);
                    ++n;
                }
                if (n == 0) {
                    t.type = Token::Bad;
                    errors_.add(t.line, "\\x without hex digits in a string");
                }
                put(static_cast<char>(v));
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    // One to three octal digits: \101 is 1*64 + 0*8 + 1 = 65, the letter A. Three
                    // digits can reach 511, hence the test for more than one byte: \400 is 256 and
                    // is refused.
                    int v = e - '0', n = 1;
                    while (n < 3 && at(pos_) >= '0' && at(pos_) <= '7') {
                        v = v * 8 + (s_[pos_++] - '0');
                        ++n;
                    }
                    if (v > 255) {
                        t.type = Token::Bad;
                        errors_.add(t.line, "octal escape above \\377 in a string");
                    }
                    put(static_cast<char>(v));
                } else {
                    t.type = Token::Bad;
                    errors_.add(t.line, std::string("unknown escape \\") +
                                            (static_cast<unsigned char>(e) >= 0x21 && e != 0x7f ? e : '?') +
                                            " in a string");
                }
            }
        }
        // Skipped when the string is already Bad, since that fault has its own message.
        if (too_long && t.type == Token::String) {
            t.type = Token::Bad;
            errors_.add(t.line, "string longer than " + std::to_string(limits_.max_string_bytes) + " bytes");
        }
    }

    std::string_view s_;
    const Limits& limits_;
    Errors& errors_;
    size_t pos_ = 0;
    int line_ = 1;
    bool has_ = false;
    Token la_;
};

// ---- Raw statements --------------------------------------------------------------------------------

struct Literal {
    // None means that no value was written, which is different from an empty string or zero. For
    // Instrumented, text holds the name of a path instead of a value.
    enum Kind { None, Number, String, Instrumented };
    Kind kind = None;
    uint64_t mag = 0;
    bool neg = false;
    std::string text;
    int line = 0;
};

// An attribute as written. Its value and type may come in either order and the type may name an
// enumeration declared further down, so the literal is kept raw until check_attribute sees the
// whole file.
struct RawAttribute {
    Attribute attr;
    Literal literal;
    bool have_id = false, have_type = false;
    // Line of the Type statement, kept so that an enumeration which turns out to be undeclared can
    // be reported where it was named.
    int type_line = 0;
};

// Attributes stay here, apart from group.attributes, until finish has checked each one and moves
// it over.
struct RawGroup {
    Group group;
    std::vector<RawAttribute> attributes;
    // Decides what the group is: with an ID it is a real group, without one finish files it as a
    // template for tables.
    bool have_id = false;
    int key_line = 0;
};

struct RawTable {
    // The class name is the link to the group that supplies the table's attributes, types and
    // keys. The table itself holds just its rows.
    std::string name, class_name;
    DmiId id = 0;
    bool have_id = false;
    std::vector<std::pair<int, std::vector<Literal>>> rows;  // line of the row, its fields (None = empty)
    int line = 0;
};

enum class Block { None, Component, Path, Enum, Group, Attribute, Table };

// These names serve the messages and the syntax alike: block_of recognizes a block by comparing
// with them, so a changed spelling here changes what the parser accepts.
const char* block_name(Block b) {
    switch (b) {
    case Block::Component: return "Component";
    case Block::Path: return "Path";
    case Block::Enum: return "Enum";
    case Block::Group: return "Group";
    case Block::Attribute: return "Attribute";
    case Block::Table: return "Table";
    default: return "?";
    }
}

Block block_of(const Token& t) {
    if (t.type != Token::Word) return Block::None;
    // A new block kind must be added to this list as well as to block_name, or its Start and End
    // will be treated as unknown words.
    for (Block b : {Block::Component, Block::Path, Block::Enum, Block::Group, Block::Attribute, Block::Table})
        if (iequals(t.raw, block_name(b))) return b;
    return Block::None;
}

// ---- Parser ----------------------------------------------------------------------------------------

class Parser {
public:
    // The lexer gets the same Errors object, which keeps lexical and syntax messages in one list,
    // in the order in which they were found. The text, the limits and the errors must outlive the
    // parser.
    Parser(std::string_view text, Mode mode, const Limits& limits, Errors& errors)
        : lex_(text, limits, errors), mode_(mode), limits_(limits), errors_(errors) {}

    void parse_file();
    // To be called once, after parse_file. It moves the collected component out and uses up the
    // raw groups.
    Component finish();

private:
    // Checked by the loops of the block readers. When it turns true they all unwind, and the
    // complaints they would add on the way, such as a missing Name, are dropped by the full error
    // list.
    bool stopped() const { return errors_.full(); }
    const Token& peek() { return lex_.peek(); }
    Token next() { return lex_.next(); }
    void error(int line, const std::string& text) { errors_.add(line, text); }

    // An unexpected token; a bad token was reported by the lexer already.
    void unexpected(const Token& t, const char* where) {
        if (t.type == Token::Bad) return;
        if (t.type == Token::Eof)
            error(t.line, std::string("unexpected end of file ") + where);
        else if (t.type == Token::String)
            error(t.line, std::string("unexpected string ") + show(t.text) + " " + where);
        else
            error(t.line, std::string("unexpected ") + show(t.raw) + " " + where);
    }
    // Drops the rest of a line.
    void skip_line(int line) {
        while (peek().type != Token::Eof && peek().line == line) next();
    }
    // Drops a block that is not allowed where it stands, up to its End.
    void skip_block(std::string_view name, int start_line) {
        // Counts nested blocks of the same name, since an inner End of that name must not end the
        // skip. For Start Foo, Start Foo, End Foo, End Foo the depth goes 1, 2, 1, 0. Blocks of
        // other names inside are passed over as plain tokens.
        int depth = 1;
        while (!stopped()) {
            Token t = next();
            if (t.type == Token::Eof) {
                error(start_line, "Start " + std::string(name) + " has no End " + std::string(name));
                return;
            }
            if (is_word(t, "Start") && peek().type == Token::Word && iequals(peek().raw, name)) {
                next();
                ++depth;
            } else if (is_word(t, "End") && peek().type == Token::Word && iequals(peek().raw, name)) {
                next();
                if (--depth == 0) return;
            }
        }
    }

    // Handles an End token inside block `own` (started at start_line). True when it closed `own`.
    bool end_block(Block own, int start_line) {
        const Token end = next();
        const Token& w = peek();
        // Worked out before next() is called, because w refers to the lookahead token and is
        // replaced by what follows.
        const Block b = block_of(w);
        if (b == own) {
            next();
            return true;
        }
        // The stack tells a forgotten End from a stray one. With Component, Group and Attribute
        // open, End Group inside the attribute closes the group too, while End Table matches
        // nothing open and is handled below as a mistake.
        if (b != Block::None && std::find(stack_.begin(), stack_.end(), b) != stack_.end()) {
            // Closes an enclosing block: this one was left open. The enclosing block takes the End.
            error(start_line, std::string("Start ") + block_name(own) + " has no End " + block_name(own));
            next();
            // The End is consumed here, so the enclosing reader cannot see it in the input. This
            // field passes it on, and the loops up to that block pick it up through take_pending.
            pending_end_ = b;
            return true;
        }
        if (w.type == Token::Word)
            error(end.line, "End " + std::string(w.raw) + " does not close the open Start " + block_name(own));
        else
            error(end.line, "End needs a block name");
        // The wrong End is dropped and the block stays open, so its later statements are still
        // read and checked.
        skip_line(end.line);
        return false;
    }
    // True when an inner block met the End of this block or of an enclosing one: this block's loop
    // ends (and, for an enclosing one, this block was left open).
    bool take_pending(Block own, int start_line) {
        // Each block loop asks this before it looks at the next token. For End Component inside an
        // attribute, the attribute is reported by end_block, the group is reported here and leaves
        // the field set, and the component clears it and closes normally.
        if (pending_end_ == Block::None) return false;
        if (pending_end_ == own)
            pending_end_ = Block::None;
        else
            error(start_line, std::string("Start ") + block_name(own) + " has no End " + block_name(own));
        return true;
    }

    // `Keyword = "text"`: joins adjacent strings. False (reported, line skipped) when malformed.
    bool string_statement(const Token& kw, std::string& out) {
        if (!is_punct(peek(), '=')) {
            unexpected(peek(), ("after " + std::string(kw.raw) + ", where = belongs").c_str());
            // Drops what is left of the keyword's line, so reading resumes with the next
            // statement. If the unexpected token already stands on a later line, nothing is
            // dropped and that token is read as a statement of its own.
            skip_line(kw.line);
            return false;
        }
        next();
        if (peek().type != Token::String) {
            if (peek().type != Token::Bad) error(kw.line, std::string(kw.raw) + " needs a quoted string");
            skip_line(kw.line);
            return false;
        }
        out.clear();
        // After the limit is passed the remaining pieces are still consumed. Left in place, they
        // would each be reported as unexpected strings in the block.
        bool ok = true;
        while (peek().type == Token::String) {
            Token s = next();
            if (out.size() + s.text.size() > limits_.max_string_bytes) ok = false;
            if (ok) out += s.text;
        }
        if (!ok) {
            error(kw.line, "string longer than " + std::to_string(limits_.max_string_bytes) + " bytes");
            return false;
        }
        // A zero byte can get here through an escape such as \x00. It is refused in names and
        // descriptions. A Value does not pass through this method, because whether it may hold a
        // zero byte depends on its type.
        if (out.find('\0') != std::string::npos) {
            error(kw.line, std::string(kw.raw) + " holds a zero byte");
            return false;
        }
        return true;
    }
    // `Keyword = word`.
    bool word_statement(const Token& kw, Token& out) {
        if (!is_punct(peek(), '=')) {
            unexpected(peek(), ("after " + std::string(kw.raw) + ", where = belongs").c_str());
            skip_line(kw.line);
            return false;
        }
        next();
        if (peek().type != Token::Word) {
            unexpected(peek(), ("as the value of " + std::string(kw.raw)).c_str());
            skip_line(kw.line);
            return false;
        }
        out = next();
        return true;
    }
    // `Keyword = n` with 1 <= n <= 0xFFFFFFFF.
    bool id_statement(const Token& kw, DmiId& out) {
        if (!is_punct(peek(), '=')) {
            unexpected(peek(), ("after " + std::string(kw.raw) + ", where = belongs").c_str());
            skip_line(kw.line);
            return false;
        }
        next();
        return id_value(kw, out);
    }
    // Split from id_statement because a Key lists several numbers after one equals sign. kw gives
    // the message its name and the skip its line.
    bool id_value(const Token& kw, DmiId& out) {
        const Token& t = peek();
        if (t.type != Token::Number) {
            unexpected(t, ("where the number of " + std::string(kw.raw) + " belongs").c_str());
            skip_line(kw.line);
            return false;
        }
        Token n = next();
        // The range is tested on the 64-bit magnitude before the cast. Afterwards 4294967297 would
        // be indistinguishable from 1.
        if (n.neg || n.mag == 0 || n.mag > 0xFFFFFFFFu) {
            error(n.line, std::string(kw.raw) + " " + std::string(n.raw) + " is not an id (1 to 4294967295)");
            return false;
        }
        out = static_cast<DmiId>(n.mag);
        return true;
    }
    // Reports without stopping: the callers mostly go on to store the later value, which does no
    // harm because one error is enough for parse to withhold the component.
    void duplicate(const Token& kw, const char* where) {
        error(kw.line, std::string(kw.raw) + " given twice in " + where);
    }

    void parse_component(int start_line);
    void parse_path(int start_line);
    // A named enumeration (at component level) or an inline one (after Type =).
    bool parse_enum(int start_line, bool named, Enumeration& out);
    void parse_group(int start_line);
    void parse_attribute(int start_line, RawGroup& group);
    void parse_type(const Token& kw, RawAttribute& a);
    void parse_value(const Token& kw, RawAttribute& a);
    void parse_table(int start_line);
    bool parse_row(const Token& open, std::vector<Literal>& fields);

    // Checking pass.
    void check_attribute(RawAttribute& ra, const std::map<std::string, const Enumeration*>& enums,
                         const std::set<std::string>& paths);
    std::optional<Value> convert(const Attribute& a, const Literal& lit, int line, const std::string& what);
    std::optional<Group> make_table(const RawTable& t, const std::vector<std::optional<Group>>& groups);

    Lexer lex_;
    Mode mode_;
    // Held by reference, like the error list, so the caller's object must live as long as the
    // parser.
    const Limits& limits_;
    Errors& errors_;
    // The open blocks, outermost first. The caller of a block reader pushes before the call and
    // pops after it. end_block searches this list, so a missing push would make that block's End
    // look like a stray one to its inner blocks.
    std::vector<Block> stack_;
    // The enclosing block whose End was met inside an inner one, or None. It is set by end_block
    // and cleared by that block's take_pending.
    Block pending_end_ = Block::None;

    bool seen_component_ = false;
    Component comp_;
    // Groups and tables are kept raw until finish, since a table may stand before the group it is
    // made from and an attribute before its enumeration.
    std::vector<RawGroup> groups_;
    std::vector<RawTable> tables_;
    // The MIF's order of groups and tables: (false, group index) or (true, table index).
    std::vector<std::pair<bool, size_t>> order_;
    // Counts groups, templates and tables together, so max_groups bounds their sum.
    size_t group_count_ = 0;
    // A member, unlike the other flags of this kind, because the missing name is reported in
    // finish and not at the end of the block.
    bool have_name_ = false;
};

// Accepts Language statements and one component at file level, in either order. Everything else is
// reported and skipped, so errors further down are still found in the same run.
void Parser::parse_file() {
    while (!stopped()) {
        const Token& t = peek();
        if (t.type == Token::Eof) break;
        if (is_word(t, "Language")) {
            Token kw = next();
            std::string s;
            if (string_statement(kw, s)) {
                // The stored text itself serves as the "already given" mark. That works because an
                // empty language is refused and not stored.
                if (!comp_.language.empty())
                    duplicate(kw, "the file");
                else if (s.empty())
                    error(kw.line, "Language is empty");
                else
                    comp_.language = s;
            }
            continue;
        }
        if (is_word(t, "Start")) {
            Token st = next();
            const Block b = block_of(peek());
            if (b == Block::Component) {
                next();
                if (seen_component_) {
                    error(st.line, "a second Start Component in one file");
                    // The second component is skipped whole. Read normally, its groups would mix
                    // with those of the first and bring on a run of false duplicate errors.
                    skip_block("Component", st.line);
                } else {
                    seen_component_ = true;
                    stack_.push_back(Block::Component);
                    parse_component(st.line);
                    stack_.pop_back();
                }
            } else if (peek().type == Token::Word) {
                Token w = next();
                error(st.line, "Start " + std::string(w.raw) + " outside Start Component");
                skip_block(w.raw, st.line);
            } else {
                unexpected(peek(), "after Start");
                skip_line(st.line);
            }
            continue;
        }
        unexpected(t, "outside Start Component");
        skip_line(t.line);
    }
    // Left out when reading was stopped, because the component may stand in the part that was not
    // read.
    if (!seen_component_ && !stopped()) error(1, "no Start Component in the file");
}

// Reads the component's own statements and hands each inner block to its reader, which gets the
// line of the Start for its messages. The readers leave their results in comp_, groups_ and
// tables_.
void Parser::parse_component(int start_line) {
    comp_.line = start_line;
    bool have_desc = false, have_pragma = false;
    while (!stopped()) {
        if (take_pending(Block::Component, start_line)) return;
        const Token& t = peek();
        if (t.type == Token::Eof) {
            error(start_line, "Start Component has no End Component");
            return;
        }
        if (is_word(t, "End")) {
            if (end_block(Block::Component, start_line)) return;
            continue;
        }
        if (is_word(t, "Start")) {
            Token st = next();
            const Block b = block_of(peek());
            // The block name is consumed before the dispatch, so the readers begin with the first
            // token of the body. When no word follows, w stays an empty token and the offending
            // one remains in the lookahead for the message below.
            Token w = peek().type == Token::Word ? next() : Token{};
            // For an unknown name this pushes None. end_block does not look None up in the stack,
            // so the entry has no effect, and push and pop stay paired for all cases.
            stack_.push_back(b);
            switch (b) {
            case Block::Path: parse_path(st.line); break;
            case Block::Group: parse_group(st.line); break;
            case Block::Table: parse_table(st.line); break;
            case Block::Enum: {
                Enumeration e;
                if (parse_enum(st.line, true, e)) {
                    // The count is tested before the push, so exactly max_enums enumerations are
                    // accepted. Passing it is fatal and not a plain error, which bounds the memory
                    // that a huge file can claim.
                    if (comp_.enums.size() >= limits_.max_enums)
                        errors_.fatal(st.line, "more than " + std::to_string(limits_.max_enums) + " enumerations");
                    else
                        comp_.enums.push_back(std::move(e));
                }
                break;
            }
            default:
                if (w.type == Token::Word) {
                    error(st.line, "Start " + std::string(w.raw) + " is not allowed in a component");
                    skip_block(w.raw, st.line);
                } else {
                    unexpected(peek(), "after Start");
                    skip_line(st.line);
                }
            }
            stack_.pop_back();
            continue;
        }
        Token kw = next();
        if (is_word(kw, "Name")) {
            std::string s;
            if (string_statement(kw, s)) {
                if (have_name_) duplicate(kw, "a component");
                comp_.name = s;
                have_name_ = true;
            }
        } else if (is_word(kw, "Description")) {
            std::string s;
            if (string_statement(kw, s)) {
                if (have_desc) duplicate(kw, "a component");
                comp_.description = s;
                have_desc = true;
            }
        } else if (is_word(kw, "Pragma")) {
            std::string s;
            if (string_statement(kw, s)) {
                if (have_pragma) duplicate(kw, "a component");
                comp_.pragma = s;
                have_pragma = true;
            }
        } else {
            unexpected(kw, "in a component");
            skip_line(kw.line);
        }
    }
}

// Reads a path's Name and its environments. Any other word followed by = counts as the name of an
// environment, so a misspelled Name is not reported as an unknown keyword but leads to "path
// without Name".
void Parser::parse_path(int start_line) {
    Path p;
    p.line = start_line;
    bool have_name = false;
    while (!stopped()) {
        if (take_pending(Block::Path, start_line)) break;
        const Token& t = peek();
        if (t.type == Token::Eof) {
            error(start_line, "Start Path has no End Path");
            break;
        }
        if (is_word(t, "End")) {
            if (end_block(Block::Path, start_line)) break;
            continue;
        }
        Token kw = next();
        // Start has to be refused by name here, or it would be taken for the name of an
        // environment.
        if (kw.type != Token::Word || is_word(kw, "Start")) {
            unexpected(kw, "in a path");
            skip_line(kw.line);
            continue;
        }
        if (is_word(kw, "Name")) {
            std::string s;
            if (string_statement(kw, s)) {
                if (have_name) duplicate(kw, "a path");
                p.name = s;
                have_name = true;
            }
            continue;
        }
        // An environment: a quoted text, or the word Direct-Interface.
        if (!is_punct(peek(), '=')) {
            unexpected(peek(), ("after " + std::string(kw.raw) + ", where = belongs").c_str());
            skip_line(kw.line);
            continue;
        }
        next();
        if (is_word(peek(), "Direct-Interface")) {
            next();
            // Stored in this one spelling whatever case the MIF used, so later code can compare it
            // exactly. The same text in quotes gives the same entry.
            p.environments.emplace_back(std::string(kw.raw), "Direct-Interface");
            continue;
        }
        if (peek().type != Token::String) {
            unexpected(peek(), ("as the value of " + std::string(kw.raw)).c_str());
            skip_line(kw.line);
            continue;
        }
        std::string s;
        while (peek().type == Token::String) s += next().text;
        // The pieces are joined first and measured together, so many short strings cannot get
        // round the limit for a single one.
        if (s.size() > limits_.max_string_bytes || s.find('\0') != std::string::npos) {
            error(kw.line, std::string(kw.raw) + " is not a usable text");
            continue;
        }
        p.environments.emplace_back(std::string(kw.raw), s);
    }
    if (!have_name) {
        error(start_line, "path without Name");
        return;
    }
    if (comp_.paths.size() >= limits_.max_paths) {
        errors_.fatal(start_line, "more than " + std::to_string(limits_.max_paths) + " paths");
        return;
    }
    comp_.paths.push_back(std::move(p));
}

// Serves both forms of an enumeration. It returns false when the result must not be used: at the
// end of the file, past the item limit, or without a Name where one is required. Errors in single
// items leave out that item and the rest is kept.
bool Parser::parse_enum(int start_line, bool named, Enumeration& e) {
    e.line = start_line;
    bool have_name = false, have_type = false;
    // Holds the values as converted to 32 bits, not as written, so two spellings of one value are
    // found to be the same.
    std::set<DmiInteger> values;
    while (!stopped()) {
        if (take_pending(Block::Enum, start_line)) break;
        const Token& t = peek();
        if (t.type == Token::Eof) {
            error(start_line, "Start Enum has no End Enum");
            return false;
        }
        if (is_word(t, "End")) {
            if (end_block(Block::Enum, start_line)) break;
            continue;
        }
        Token kw = next();
        if (is_word(kw, "Name")) {
            std::string s;
            // The string is read before the check on named, so the whole statement is consumed
            // even where a Name is not allowed.
            if (!string_statement(kw, s)) continue;
            if (!named) {
                error(kw.line, "an enumeration inside Type = has no Name");
                continue;
            }
            if (have_name) duplicate(kw, "an enumeration");
            e.name = s;
            have_name = true;
        } else if (is_word(kw, "Type")) {
            Token w;
            if (!word_statement(kw, w)) continue;
            if (have_type) duplicate(kw, "an enumeration");
            have_type = true;
            if (iequals(w.raw, "Integer"))
                e.type = MIF_INTEGER;
            else if (iequals(w.raw, "Counter"))
                e.type = MIF_COUNTER;
            else if (iequals(w.raw, "Gauge"))
                e.type = MIF_GAUGE;
            else
                error(w.line, "an enumeration's Type must be Integer, Counter or Gauge, not " + show(w.raw));
        } else if (kw.type == Token::Number) {
            // <number> = "text"
            std::string text;
            const Token& num = kw;
            if (!string_statement(kw, text)) continue;
            // Accepts -2147483648 to 4294967295, the signed and the unsigned 32-bit range
            // together, because the values may belong to an Integer, a Counter or a Gauge.
            if ((num.neg && num.mag > 0x80000000u) || (!num.neg && num.mag > 0xFFFFFFFFu)) {
                error(num.line, "enumeration value " + std::string(num.raw) + " does not fit 32 bits");
                continue;
            }
            // Negates in unsigned arithmetic, which is defined for the whole range: for -5, ~5 + 1
            // ends in 0xFFFFFFFB. Both -1 and 4294967295 become 0xFFFFFFFF, so listing both is
            // reported as a duplicate.
            const auto v = static_cast<DmiInteger>(
                static_cast<uint32_t>(num.neg ? (~num.mag + 1) : num.mag));
            if (!values.insert(v).second) {
                error(num.line, "enumeration value " + std::string(num.raw) + " listed twice");
                continue;
            }
            if (e.items.size() >= limits_.max_enum_items) {
                errors_.fatal(num.line, "more than " + std::to_string(limits_.max_enum_items) +
                                            " values in one enumeration");
                return false;
            }
            e.items.push_back(EnumItem{v, text});
        } else {
            unexpected(kw, "in an enumeration");
            skip_line(kw.line);
        }
    }
    if (named && !have_name) {
        error(start_line, "enumeration without Name");
        return false;
    }
    return true;
}

// Reads one group with its attributes into a raw record. A missing ID is not an error here,
// because a group without one is a template for tables. Name and Class are required.
void Parser::parse_group(int start_line) {
    RawGroup g;
    g.group.line = start_line;
    bool have_name = false, have_class = false, have_desc = false, have_pragma = false, have_key = false;
    while (!stopped()) {
        if (take_pending(Block::Group, start_line)) break;
        const Token& t = peek();
        if (t.type == Token::Eof) {
            error(start_line, "Start Group has no End Group");
            break;
        }
        if (is_word(t, "End")) {
            if (end_block(Block::Group, start_line)) break;
            continue;
        }
        if (is_word(t, "Start")) {
            Token st = next();
            const Block b = block_of(peek());
            if (b == Block::Attribute) {
                next();
                stack_.push_back(b);
                // The attribute is added to g by the callee, so the order of the attributes in the
                // MIF is kept. Table rows depend on it, since their fields are matched to
                // attributes by position.
                parse_attribute(st.line, g);
                stack_.pop_back();
            } else if (peek().type == Token::Word) {
                Token w = next();
                error(st.line, "Start " + std::string(w.raw) + " is not allowed in a group");
                skip_block(w.raw, st.line);
            } else {
                unexpected(peek(), "after Start");
                skip_line(st.line);
            }
            continue;
        }
        Token kw = next();
        std::string s;
        if (is_word(kw, "Name")) {
            if (string_statement(kw, s)) {
                if (have_name) duplicate(kw, "a group");
                g.group.name = s;
                have_name = true;
            }
        } else if (is_word(kw, "Class")) {
            if (string_statement(kw, s)) {
                if (have_class) duplicate(kw, "a group");
                g.group.class_name = s;
                have_class = true;
            }
        } else if (is_word(kw, "Description")) {
            if (string_statement(kw, s)) {
                if (have_desc) duplicate(kw, "a group");
                g.group.description = s;
                have_desc = true;
            }
        } else if (is_word(kw, "Pragma")) {
            if (string_statement(kw, s)) {
                if (have_pragma) duplicate(kw, "a group");
                g.group.pragma = s;
                have_pragma = true;
            }
        } else if (is_word(kw, "ID")) {
            DmiId id = 0;
            if (id_statement(kw, id)) {
                if (g.have_id) duplicate(kw, "a group");
                g.group.id = id;
                g.have_id = true;
            }
        } else if (is_word(kw, "Key")) {
            if (!is_punct(peek(), '=')) {
                unexpected(peek(), "after Key, where = belongs");
                skip_line(kw.line);
                continue;
            }
            next();
            if (have_key) duplicate(kw, "a group");
            have_key = true;
            g.key_line = kw.line;
            // A repeated Key replaces the first list instead of extending it, so the checks in
            // finish are not run on a mixture of both.
            g.group.keys.clear();
            // Reads ids as long as commas follow: "Key = 1,3" stores 1 and then 3. Whether the
            // group has these attributes is tested in finish, since they may be declared after the
            // Key.
            for (;;) {
                DmiId id = 0;
                if (!id_value(kw, id)) break;
                if (g.group.keys.size() >= limits_.max_attributes) {
                    errors_.fatal(kw.line, "Key lists too many ids");
                    break;
                }
                g.group.keys.push_back(id);
                if (!is_punct(peek(), ',')) break;
                next();
            }
        } else {
            unexpected(kw, "in a group");
            skip_line(kw.line);
        }
    }
    // Counted after the block is read, so the group that passes the limit is parsed but not
    // stored.
    if (++group_count_ > limits_.max_groups) {
        errors_.fatal(start_line, "more than " + std::to_string(limits_.max_groups) + " groups");
        return;
    }
    if (!have_name) error(start_line, "group without Name");
    if (!have_class) error(start_line, "group without Class");
    // The index is taken before the push, when the size of the vector is the place the group is
    // about to get. order_ and groups_ must grow together.
    order_.emplace_back(false, groups_.size());
    groups_.push_back(std::move(g));
}

// Collects one attribute of the group. Type and Value may stand in either order, because neither
// is checked against the other here. A missing Name, ID or Type is an error, while a missing
// Access, Storage or Value is not reported.
void Parser::parse_attribute(int start_line, RawGroup& group) {
    RawAttribute a;
    a.attr.line = start_line;
    bool have_name = false, have_desc = false, have_access = false, have_storage = false, have_value = false;
    while (!stopped()) {
        if (take_pending(Block::Attribute, start_line)) break;
        const Token& t = peek();
        if (t.type == Token::Eof) {
            error(start_line, "Start Attribute has no End Attribute");
            break;
        }
        if (is_word(t, "End")) {
            if (end_block(Block::Attribute, start_line)) break;
            continue;
        }
        Token kw = next();
        std::string s;
        if (is_word(kw, "Name")) {
            if (string_statement(kw, s)) {
                if (have_name) duplicate(kw, "an attribute");
                a.attr.name = s;
                have_name = true;
            }
        } else if (is_word(kw, "Description")) {
            if (string_statement(kw, s)) {
                if (have_desc) duplicate(kw, "an attribute");
                a.attr.description = s;
                have_desc = true;
            }
        } else if (is_word(kw, "ID")) {
            DmiId id = 0;
            if (id_statement(kw, id)) {
                if (a.have_id) duplicate(kw, "an attribute");
                a.attr.id = id;
                a.have_id = true;
            }
        } else if (is_word(kw, "Type")) {
            // Tested before parse_type, which sets have_type itself. Afterwards the first Type
            // would look like a second one.
            if (a.have_type) duplicate(kw, "an attribute");
            parse_type(kw, a);
        } else if (is_word(kw, "Access")) {
            Token w;
            if (!word_statement(kw, w)) continue;
            if (have_access) duplicate(kw, "an attribute");
            have_access = true;
            if (iequals(w.raw, "Read-Only"))
                a.attr.access = MIF_READ_ONLY;
            else if (iequals(w.raw, "Read-Write"))
                a.attr.access = MIF_READ_WRITE;
            else if (iequals(w.raw, "Write-Only"))
                a.attr.access = MIF_WRITE_ONLY;
            else if (iequals(w.raw, "Unsupported"))
                a.attr.access = MIF_UNSUPPORTED;
            else
                error(w.line, "unknown Access " + show(w.raw) +
                                  " (Read-Only, Read-Write, Write-Only or Unsupported)");
        } else if (is_word(kw, "Storage")) {
            Token w;
            if (!word_statement(kw, w)) continue;
            if (have_storage) duplicate(kw, "an attribute");
            have_storage = true;
            if (iequals(w.raw, "Common"))
                a.attr.storage = MIF_COMMON;
            else if (iequals(w.raw, "Specific"))
                a.attr.storage = MIF_SPECIFIC;
            else
                error(w.line, "unknown Storage " + show(w.raw) + " (Common or Specific)");
        } else if (is_word(kw, "Value")) {
            if (have_value) duplicate(kw, "an attribute");
            // Set before the value is parsed, so a second Value counts as a duplicate even when
            // the first one was malformed.
            have_value = true;
            parse_value(kw, a);
        } else {
            unexpected(kw, "in an attribute");
            skip_line(kw.line);
        }
    }
    if (group.attributes.size() >= limits_.max_attributes) {
        errors_.fatal(start_line, "more than " + std::to_string(limits_.max_attributes) + " attributes in a group");
        return;
    }
    if (!have_name) error(start_line, "attribute without Name");
    if (!a.have_id) error(start_line, "attribute without ID");
    if (!a.have_type) error(start_line, "attribute without Type");
    // Stored even when its ID or Type is missing, so that finish can check the rest of it and
    // report further errors in the same run.
    group.attributes.push_back(std::move(a));
}

// Accepts a quoted enumeration name, an inline Start Enum, a built-in type with or without a size,
// or a bare word, which is taken as an enumeration name.
void Parser::parse_type(const Token& kw, RawAttribute& a) {
    if (!is_punct(peek(), '=')) {
        unexpected(peek(), "after Type, where = belongs");
        skip_line(kw.line);
        return;
    }
    next();
    a.type_line = kw.line;
    const Token& t = peek();
    if (t.type == Token::String) {  // a named enumeration
        a.attr.is_enum = true;
        a.attr.enum_name = next().text;
        a.have_type = true;
        return;
    }
    if (t.type != Token::Word) {
        unexpected(t, "where the Type belongs");
        skip_line(kw.line);
        return;
    }
    Token w = next();
    if (iequals(w.raw, "Start")) {
        if (block_of(peek()) != Block::Enum) {
            unexpected(peek(), "after Type = Start, where Enum belongs");
            skip_line(kw.line);
            return;
        }
        next();
        // With the inline enumeration on the stack above its attribute, a missing End Enum is
        // noticed when End Attribute or End Group turns up.
        stack_.push_back(Block::Enum);
        Enumeration e;
        const bool ok = parse_enum(w.line, false, e);
        stack_.pop_back();
        // No enum_name is set for an inline enumeration. check_attribute goes by that: a name that
        // is not empty must be looked up, an empty one means the items are already in place.
        a.attr.is_enum = true;
        a.attr.type = e.type;
        a.attr.enum_items = std::move(e.items);
        a.have_type = true;  // errors inside the enumeration were reported with their lines
        (void)ok;
        return;
    }
    struct Simple {
        const char* name;
        DmiDataType type;
        bool sized;
    };
    // sized marks the types that must be followed by a length in parentheses. String is accepted
    // as another word for Displaystring.
    static constexpr Simple kTypes[] = {
        {"Integer", MIF_INTEGER, false},         {"Counter", MIF_COUNTER, false},
        {"Gauge", MIF_GAUGE, false},             {"Counter64", MIF_COUNTER64, false},
        {"Integer64", MIF_INTEGER64, false},     {"Date", MIF_DATE, false},
        {"Octetstring", MIF_OCTETSTRING, true},  {"Displaystring", MIF_DISPLAYSTRING, true},
        {"String", MIF_DISPLAYSTRING, true},
    };
    for (const Simple& s : kTypes) {
        if (!iequals(w.raw, s.name)) continue;
        // Set before the size is read, so a faulty size does not also bring the message that the
        // attribute has no Type.
        a.have_type = true;
        a.attr.type = s.type;
        if (!s.sized) return;
        if (!is_punct(peek(), '(')) {
            error(w.line, std::string(w.raw) + " needs its size, as in " + std::string(w.raw) + "(64)");
            skip_line(kw.line);
            return;
        }
        next();
        if (peek().type != Token::Number) {
            unexpected(peek(), ("where the size of " + std::string(w.raw) + " belongs").c_str());
            skip_line(kw.line);
            return;
        }
        Token n = next();
        // A size above max_string_bytes is refused, because no literal that long could be read
        // anyway. The check also keeps the cast below from cutting the number.
        if (n.neg || n.mag == 0 || n.mag > limits_.max_string_bytes) {
            error(n.line, "size " + std::string(n.raw) + " of " + std::string(w.raw) + " is not between 1 and " +
                              std::to_string(limits_.max_string_bytes));
        } else {
            a.attr.max_size = static_cast<DmiUnsigned>(n.mag);
        }
        if (!is_punct(peek(), ')')) {
            unexpected(peek(), ("after the size of " + std::string(w.raw) + ", where ) belongs").c_str());
            skip_line(kw.line);
            return;
        }
        next();
        return;
    }
    // Any other word names an enumeration.
    a.attr.is_enum = true;
    // A misspelled type such as Intger ends up here without a message. It is reported by
    // check_attribute, which can tell by then that no enumeration has that name.
    a.attr.enum_name = std::string(w.raw);
    a.have_type = true;
}

// Stores the value as written. It is matched against the type in check_attribute, since the Type
// may still follow. When the statement is malformed the literal stays as it was.
void Parser::parse_value(const Token& kw, RawAttribute& a) {
    if (!is_punct(peek(), '=')) {
        unexpected(peek(), "after Value, where = belongs");
        skip_line(kw.line);
        return;
    }
    next();
    Literal lit;
    lit.line = kw.line;
    const Token& t = peek();
    if (is_punct(t, '*')) {
        next();
        if (peek().type != Token::String) {
            unexpected(peek(), "after Value = *, where the quoted name of a path belongs");
            skip_line(kw.line);
            return;
        }
        // The text after the asterisk names a path and not a value. That the path exists is tested
        // in check_attribute, because Start Path may come later in the file.
        lit.kind = Literal::Instrumented;
        lit.text = next().text;
    } else if (t.type == Token::Number) {
        Token n = next();
        lit.kind = Literal::Number;
        lit.mag = n.mag;
        lit.neg = n.neg;
    } else if (t.type == Token::String) {
        lit.kind = Literal::String;
        // Adjacent strings are joined as in string_statement, but zero bytes are let through here:
        // an Octetstring may hold them, and convert refuses them for a Displaystring.
        while (peek().type == Token::String) {
            Token s = next();
            if (lit.text.size() + s.text.size() > limits_.max_string_bytes) {
                error(kw.line, "Value longer than " + std::to_string(limits_.max_string_bytes) + " bytes");
                return;
            }
            lit.text += s.text;
        }
    } else {
        if (t.type != Token::Bad) error(kw.line, "Value must be a number, a quoted string or *\"path\"");
        skip_line(kw.line);
        return;
    }
    a.literal = std::move(lit);
}

// Reads the rows as untyped literals. Neither the number of fields nor their types can be judged
// here, since the group of the table's class may be declared later. make_table does both.
void Parser::parse_table(int start_line) {
    RawTable tb;
    tb.line = start_line;
    bool have_name = false, have_class = false;
    while (!stopped()) {
        if (take_pending(Block::Table, start_line)) break;
        const Token& t = peek();
        if (t.type == Token::Eof) {
            error(start_line, "Start Table has no End Table");
            break;
        }
        if (is_word(t, "End")) {
            if (end_block(Block::Table, start_line)) break;
            continue;
        }
        if (is_punct(t, '{')) {
            Token open = next();
            std::vector<Literal> fields;
            // A row that could not be read is left out, and reading goes on with the next one, so
            // several faulty rows are reported in one run.
            if (parse_row(open, fields)) {
                if (tb.rows.size() >= limits_.max_rows) {
                    errors_.fatal(open.line, "more than " + std::to_string(limits_.max_rows) + " rows in a table");
                    return;
                }
                tb.rows.emplace_back(open.line, std::move(fields));
            }
            continue;
        }
        Token kw = next();
        std::string s;
        if (is_word(kw, "Name")) {
            if (string_statement(kw, s)) {
                if (have_name) duplicate(kw, "a table");
                tb.name = s;
                have_name = true;
            }
        } else if (is_word(kw, "Class")) {
            if (string_statement(kw, s)) {
                if (have_class) duplicate(kw, "a table");
                tb.class_name = s;
                have_class = true;
            }
        } else if (is_word(kw, "ID")) {
            DmiId id = 0;
            if (id_statement(kw, id)) {
                if (tb.have_id) duplicate(kw, "a table");
                tb.id = id;
                tb.have_id = true;
            }
        } else {
            unexpected(kw, "in a table");
            skip_line(kw.line);
        }
    }
    if (++group_count_ > limits_.max_groups) {
        errors_.fatal(start_line, "more than " + std::to_string(limits_.max_groups) + " groups");
        return;
    }
    // Class and ID are required, because the first selects the group and the second identifies the
    // table. Name may be missing, and then make_table keeps the name of the group.
    if (!have_class) error(start_line, "table without Class");
    if (!tb.have_id) error(start_line, "table without ID");
    order_.emplace_back(true, tables_.size());
    tables_.push_back(std::move(tb));
}

// A row: `{` fields separated by commas `}`; an empty field is a default.
bool Parser::parse_row(const Token& open, std::vector<Literal>& fields) {
    // True while a field may start: at the opening brace and after each comma. This is how an
    // empty field is told from a finished one. "{1,,3}" gives 1, None, 3, because the second comma
    // arrives with it still true.
    bool expecting = true;
    while (!stopped()) {
        const Token& t = peek();
        if (is_punct(t, '}')) {
            // "{}" stays a row without fields, which takes all its values from the defaults. "{,}"
            // gives two empty fields, one from the comma and one from this line.
            if (expecting && !fields.empty()) fields.push_back(Literal{});  // "{1,}": an empty last field
            next();
            return true;
        }
        if (is_punct(t, ',')) {
            // After a value the comma merely separates and adds nothing.
            if (expecting) fields.push_back(Literal{});
            next();
            expecting = true;
            continue;
        }
        if (expecting && (t.type == Token::Number || t.type == Token::String)) {
            Literal lit;
            lit.line = t.line;
            if (t.type == Token::Number) {
                Token n = next();
                lit.kind = Literal::Number;
                lit.mag = n.mag;
                lit.neg = n.neg;
            } else {
                lit.kind = Literal::String;
                while (peek().type == Token::String) {
                    Token s = next();
                    if (lit.text.size() + s.text.size() <= limits_.max_string_bytes) lit.text += s.text;
                }
            }
            fields.push_back(std::move(lit));
            expecting = false;
            continue;
        }
        if (t.type == Token::Eof) {
            error(open.line, "row not closed with }");
            return false;
        }
        // The word is left unread on purpose. The table's loop needs the End to close its block,
        // and a forgotten brace then costs one row instead of the whole table.
        if (t.type == Token::Word && (is_word(t, "End") || is_word(t, "Start"))) {
            error(open.line, "row not closed with }");
            return false;
        }
        unexpected(t, expecting ? "where a value of the row belongs" : "where , or } belongs in the row");
        // Drop the rest of the row.
        while (!stopped() && peek().type != Token::Eof && !is_punct(peek(), '}') && !is_word(peek(), "End") &&
               !is_word(peek(), "Start"))
            next();
        // The closing brace is consumed with the faulty row. End, Start or the end of the file
        // stay for the caller.
        if (is_punct(peek(), '}')) next();
        return false;
    }
    return false;
}

// ---- Checking pass ---------------------------------------------------------------------------------

bool is_date(std::string_view s) {
    // Tests the shape alone: digits everywhere except a dot at position 14 and a sign at position
    // 21, counted from 0. The fields are not tested for range, so a month of 13 passes.
    if (s.size() != DMI_DATE_TEXT_LENGTH) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 14) {
            if (c != '.') return false;
        } else if (i == 21) {
            if (c != '+' && c != '-') return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Turns a literal into a value of the attribute's type, or reports the problem and returns
// nothing. It serves attribute defaults and table rows, and what says in the message which one it
// was. Both callers keep None and Instrumented literals away, so a literal here is a number or a
// string.
std::optional<Value> Parser::convert(const Attribute& a, const Literal& lit, int line, const std::string& what) {
    Value v;
    v.type = a.type;
    auto fail = [&](const std::string& text) -> std::optional<Value> {
        error(line, what + ": " + text);
        return std::nullopt;
    };
    // Has to come before the switch: an enumeration's type is a plain Integer, Counter or Gauge,
    // and the switch would accept any number and refuse its texts.
    if (a.is_enum) {
        if (lit.kind == Literal::String) {
            for (const EnumItem& item : a.enum_items)
                if (iequals(item.text, lit.text)) {
                    // The step through uint32_t keeps a negative value from spreading into the
                    // upper half: -1 is stored as 0x00000000FFFFFFFF, the same as for a plain
                    // 32-bit type below.
                    v.bits = static_cast<uint32_t>(item.value);
                    return v;
                }
            return fail(show(lit.text) + " is not a text of the enumeration");
        }
        if ((lit.neg && lit.mag > 0x80000000u) || (!lit.neg && lit.mag > 0xFFFFFFFFu))
            return fail("value does not fit 32 bits");
        // The same conversion as in parse_enum, so a value matches its item even when the two are
        // spelled differently, as 4294967295 and -1.
        const auto x = static_cast<DmiInteger>(static_cast<uint32_t>(lit.neg ? (~lit.mag + 1) : lit.mag));
        for (const EnumItem& item : a.enum_items)
            if (item.value == x) {
                v.bits = static_cast<uint32_t>(x);
                return v;
            }
        return fail(std::to_string(x) + " is not a value of the enumeration");
    }
    switch (a.type) {
    case MIF_COUNTER:
    case MIF_GAUGE:
    case MIF_INTEGER:
    case MIF_COUNTER64:
    case MIF_INTEGER64: {
        if (lit.kind != Literal::Number) return fail(std::string(type_name(a.type)) + " value must be a number");
        const bool wide = a.type == MIF_COUNTER64 || a.type == MIF_INTEGER64;
        const bool signed_type = a.type == MIF_INTEGER || a.type == MIF_INTEGER64;
        if (lit.neg && !signed_type) return fail(std::string(type_name(a.type)) + " value must not be negative");
        // The positive bound is the unsigned one for signed types too, so an Integer may be
        // written as a bit pattern: 0xFFFFFFFF is accepted and has the same bits as -1.
        const uint64_t max_pos = wide ? UINT64_MAX : 0xFFFFFFFFu;
        // The negative bound is one more than the largest positive signed value: 2147483648 for 32
        // bits, which lets -2147483648 through.
        const uint64_t max_neg = wide ? (uint64_t{1} << 63) : 0x80000000u;
        if ((lit.neg && lit.mag > max_neg) || (!lit.neg && lit.mag > max_pos))
            return fail("value out of the range of " + std::string(type_name(a.type)));
        // Two's complement over 64 bits, cut to 32 on the next line for the narrow types: -5
        // becomes 0xFFFFFFFFFFFFFFFB and then 0xFFFFFFFB.
        v.bits = lit.neg ? (~lit.mag + 1) : lit.mag;
        if (!wide) v.bits &= 0xFFFFFFFFu;
        return v;
    }
    case MIF_OCTETSTRING:
    case MIF_DISPLAYSTRING:
        if (lit.kind != Literal::String) return fail(std::string(type_name(a.type)) + " value must be a quoted string");
        // A max_size of zero means that no limit applies. parse_type does not store a zero, as it
        // refuses a declared size of 0.
        if (a.max_size && lit.text.size() > a.max_size)
            return fail("value of " + std::to_string(lit.text.size()) + " bytes is longer than the declared size " +
                        std::to_string(a.max_size));
        if (a.type == MIF_DISPLAYSTRING && lit.text.find('\0') != std::string::npos)
            return fail("Displaystring value holds a zero byte");
        v.bytes = lit.text;
        return v;
    case MIF_DATE:
        if (lit.kind != Literal::String || !is_date(lit.text))
            return fail("Date value must be a quoted date \"yyyymmddHHMMSS.uuuuuu+ooo\"");
        v.bytes = lit.text;
        return v;
    default: return std::nullopt;  // the missing or unknown type was reported
    }
}

// Settles what had to wait for the whole file: the named enumeration, the path of an instrumented
// value and the conversion of a literal one. The type must be resolved first, because the
// conversion depends on it.
void Parser::check_attribute(RawAttribute& ra, const std::map<std::string, const Enumeration*>& enums,
                             const std::set<std::string>& paths) {
    Attribute& a = ra.attr;
    if (a.is_enum && !a.enum_name.empty()) {
        // enums and paths are keyed by lowered names, as built in finish. A lookup with the name
        // as written would miss declarations that differ in case.
        std::string key;
        for (char c : a.enum_name) key += lower(c);
        auto it = enums.find(key);
        if (it == enums.end()) {
            error(ra.type_line, "unknown type or enumeration " + show(a.enum_name));
            // Marks the type as unusable, so the default value below is not converted and the one
            // mistake does not lead to a second message.
            a.type = MIF_DATATYPE_UNKNOWN;
        } else {
            a.type = it->second->type;
            // A copy, so the attribute carries its own items and stays complete without the list
            // of enumerations.
            a.enum_items = it->second->items;
        }
    }
    const Literal& lit = ra.literal;
    if (lit.kind == Literal::Instrumented) {
        std::string key;
        for (char c : lit.text) key += lower(c);
        if (!paths.count(key)) error(lit.line, "Value names the path " + show(lit.text) + ", which is not declared");
        a.source = ValueSource::Instrumented;
        a.path = lit.text;
    } else if (lit.kind != Literal::None && a.type != MIF_DATATYPE_UNKNOWN) {
        if (auto v = convert(a, lit, lit.line, "Value of attribute " + std::to_string(a.id))) {
            a.source = ValueSource::Literal;
            a.value = std::move(*v);
        }
    }
}

// The key of a row as text, to find rows that repeat the keys of another.
std::string key_text(const Value& v) {
    // The length in front of the bytes keeps joined keys apart: the pairs "ab","c" and "a","bc"
    // have the same characters but lengths 2 and 1 against 1 and 2. Without it, a string holding
    // the separators could imitate another key.
    return std::to_string(v.type) + ":" + std::to_string(v.bits) + ":" + std::to_string(v.bytes.size()) + ":" +
           v.bytes + ";";
}

// Builds a full group from a table: a copy of the group with the same class, with the table's own
// id, name and rows. One faulty row makes it return nothing, but the remaining rows are still
// checked and reported.
std::optional<Group> Parser::make_table(const RawTable& t, const std::vector<std::optional<Group>>& groups) {
    const Group* tmpl = nullptr;
    // Templates come first, then the groups that have an ID, and the first match wins. Class names
    // are compared exactly here, unlike the names of enumerations and paths.
    for (const Group& g : comp_.templates)
        if (g.class_name == t.class_name) {
            tmpl = &g;
            break;
        }
    for (size_t i = 0; !tmpl && i < groups.size(); ++i)
        if (groups[i] && groups[i]->class_name == t.class_name) tmpl = &*groups[i];
    if (!tmpl) {
        error(t.line, "table of class " + show(t.class_name) + ", for which no group is declared");
        return std::nullopt;
    }
    Group g = *tmpl;
    g.id = t.id;
    g.line = t.line;
    g.is_table = true;
    if (!t.name.empty()) g.name = t.name;
    // Without a Key nothing tells two rows apart, so such a table may have one row at most.
    if (t.rows.size() > 1 && g.keys.empty()) {
        error(t.line, "table with more than one row, of a group without Key");
        return std::nullopt;
    }
    // Positions of the key attributes, because a row is stored by position and a Key names ids.
    // For attributes 10, 20, 30 and Key = 30,10 this holds 2, 0.
    std::vector<size_t> key_index;
    for (DmiId k : g.keys)
        for (size_t i = 0; i < g.attributes.size(); ++i)
            if (g.attributes[i].id == k) key_index.push_back(i);
    std::map<std::string, int> seen;
    bool ok = true;
    for (const auto& [line, fields] : t.rows) {
        // A shorter row is fine: the attributes it does not reach are treated as empty fields and
        // take their defaults.
        if (fields.size() > g.attributes.size()) {
            error(line, "row of " + std::to_string(fields.size()) + " values for a group of " +
                            std::to_string(g.attributes.size()) + " attributes");
            ok = false;
            continue;
        }
        std::vector<Value> row;
        bool row_ok = true;
        for (size_t i = 0; i < g.attributes.size(); ++i) {
            const Attribute& a = g.attributes[i];
            if (i < fields.size() && fields[i].kind != Literal::None) {
                auto v = convert(a, fields[i], line, "row value for attribute " + std::to_string(a.id));
                if (!v) {
                    row_ok = false;
                    // Goes on with the next attribute so that all the faults of a row are
                    // reported. From here on the row has a gap and its positions no longer match
                    // the attributes, which is why row_ok is tested before the keys are built.
                    continue;
                }
                row.push_back(std::move(*v));
            } else if (a.source == ValueSource::Literal) {
                // An empty field takes the Value declared in the group. An instrumented source
                // gives nothing to copy, so it ends in the error below.
                row.push_back(a.value);
            } else {
                // With an unknown type the cause has already been reported, and its default was
                // not converted, so "no Value" would mislead.
                if (a.type != MIF_DATATYPE_UNKNOWN)
                    error(line, "row leaves attribute " + std::to_string(a.id) + " empty, and it has no Value");
                row_ok = false;
            }
        }
        if (!row_ok) {
            ok = false;
            continue;
        }
        if (!key_index.empty()) {
            std::string key;
            for (size_t i : key_index) key += key_text(row[i]);
            // When the key is already there, the existing entry stays and it->second is the line
            // of the row that used it first.
            auto [it, inserted] = seen.emplace(std::move(key), line);
            if (!inserted) {
                error(line, "row repeats the keys of the row at line " + std::to_string(it->second));
                ok = false;
                continue;
            }
        }
        g.rows.push_back(std::move(row));
    }
    if (!ok) return std::nullopt;
    return g;
}

// The checking pass. The order matters: enumerations and paths are indexed first, then the
// attributes are resolved, then tables are built from the checked groups, and last the ids are
// compared and the results moved into the component.
Component Parser::finish() {
    // After a stop the description is incomplete, and checking it would report things as missing
    // that were simply not read. In both cases the error list already has an entry, so parse does
    // not hand this component out.
    if (!seen_component_ || stopped()) return std::move(comp_);
    // Enumerations and paths by name.
    std::map<std::string, const Enumeration*> enums;
    // The map points into comp_.enums, so that vector must not grow while the map is in use.
    for (const Enumeration& e : comp_.enums) {
        std::string key;
        for (char c : e.name) key += lower(c);
        if (!enums.emplace(key, &e).second) error(e.line, "enumeration " + show(e.name) + " declared twice");
    }
    std::set<std::string> paths;
    for (const Path& p : comp_.paths) {
        std::string key;
        for (char c : p.name) key += lower(c);
        if (!paths.insert(key).second) error(p.line, "path " + show(p.name) + " declared twice");
    }

    // Groups first (tables are made from them), in the MIF's order.
    std::vector<std::optional<Group>> groups(groups_.size());
    for (size_t index = 0; index < groups_.size(); ++index) {
        RawGroup& rg = groups_[index];
        Group& g = rg.group;
        // Three parts need exactly two bars, as in "DMTF|ComponentID|001". An empty class is
        // passed over here.
        if (!g.class_name.empty() && std::count(g.class_name.begin(), g.class_name.end(), '|') != 2)
            error(g.line, "Class " + show(g.class_name) + " is not of the form \"defining body|name|version\"");
        std::map<DmiId, int> attr_ids;
        for (RawAttribute& ra : rg.attributes) {
            // Attributes without an ID were reported while parsing. Entering them here would make
            // them clash with each other.
            if (ra.have_id) {
                auto [it, inserted] = attr_ids.emplace(ra.attr.id, ra.attr.line);
                if (!inserted)
                    error(ra.attr.line, "attribute ID " + std::to_string(ra.attr.id) + " already used at line " +
                                            std::to_string(it->second));
            }
            check_attribute(ra, enums, paths);
            // The move empties the raw attribute, so everything that reads it, the ID check and
            // check_attribute, has to come before.
            g.attributes.push_back(std::move(ra.attr));
        }
        std::set<DmiId> keys;
        for (DmiId k : g.keys) {
            // Keys are checked after the attribute loop because attr_ids is complete only then.
            // Doubled keys are tested separately from missing ones, so each bad entry gives one
            // message.
            if (!attr_ids.count(k))
                error(rg.key_line, "Key names attribute " + std::to_string(k) + ", which the group does not have");
            else if (!keys.insert(k).second)
                error(rg.key_line, "Key names attribute " + std::to_string(k) + " twice");
        }
        if (rg.have_id)
            groups[index] = std::move(g);
        else
            comp_.templates.push_back(std::move(g));
    }
    std::vector<std::optional<Group>> tables(tables_.size());
    // Has to run before the loop over order_ below, which moves the groups out of the slots that
    // make_table copies from.
    for (size_t index = 0; index < tables_.size(); ++index) {
        const RawTable& t = tables_[index];
        // The missing Class or ID was reported when the table was read, and without them there is
        // nothing to look up or to number.
        if (t.have_id && !t.class_name.empty()) tables[index] = make_table(t, groups);
    }

    // Ids unique over groups and tables, in the MIF's order.
    std::map<DmiId, int> group_ids;
    for (const auto& [is_table, index] : order_) {
        std::optional<Group>& g = is_table ? tables[index] : groups[index];
        // Read from the raw records and not from g, because g is empty for a table whose rows were
        // faulty. Its id still has to be entered, so that a later clash is found and the check on
        // group 1 does not call it missing.
        const bool declared = is_table ? tables_[index].have_id : groups_[index].have_id;
        if (!declared) continue;
        const DmiId id = is_table ? tables_[index].id : groups_[index].group.id;
        const int line = is_table ? tables_[index].line : groups_[index].group.line;
        auto [it, inserted] = group_ids.emplace(id, line);
        if (!inserted) {
            error(line, "group ID " + std::to_string(id) + " already used at line " + std::to_string(it->second));
            continue;
        }
        // The result follows the order of the file, with groups and tables interleaved as they
        // were declared.
        if (g) comp_.groups.push_back(std::move(*g));
    }

    if (!have_name_) error(comp_.line, "component without Name");
    // What a MIF must contain depends on its use: a whole component needs its identifying group 1,
    // an added group needs at least one ID, and a language MIF must name its language.
    switch (mode_) {
    case Mode::Component: {
        const Group* id_group = comp_.find_group(1);
        if (!id_group) {
            // Group 1 may have been declared and then lost to errors in its rows. Those were
            // reported, so it is not called missing as well.
            if (!group_ids.count(1))
                error(comp_.line, "component without group 1, the ComponentID group of class \"" +
                                      std::string(kComponentIdClass) + "\"");
        } else if (id_group->class_name != kComponentIdClass) {
            error(id_group->line, "group 1 must be of class \"" + std::string(kComponentIdClass) + "\", not " +
                                      show(id_group->class_name));
        }
        break;
    }
    case Mode::Group:
        if (group_ids.empty()) error(comp_.line, "no group with an ID to add");
        break;
    case Mode::Language:
        if (comp_.language.empty()) error(comp_.line, "language MIF without Language = \"...\"");
        break;
    }
    return std::move(comp_);
}

}  // namespace

// A linear search that returns the first match or null. The pointer goes into the vector and is
// good until that vector changes. find_group works in the same way.
const Attribute* Group::find_attribute(DmiId attribute_id) const {
    for (const Attribute& a : attributes)
        if (a.id == attribute_id) return &a;
    return nullptr;
}

const Group* Component::find_group(DmiId group_id) const {
    for (const Group& g : groups)
        if (g.id == group_id) return &g;
    return nullptr;
}

// Runs the reader and then the checking pass over one text. The result is all or nothing: either a
// component with no errors, or the list of errors without a component.
Result parse(std::string_view text, Mode mode, const Limits& limits) {
    Result result;
    Errors errors(limits.max_errors);
    // Tested before anything is read, so an oversized file costs no parsing time. The byte-order
    // mark, if present, still counts toward the size here.
    if (text.size() > limits.max_bytes) {
        errors.add(1, "MIF file of " + std::to_string(text.size()) + " bytes, larger than the limit of " +
                          std::to_string(limits.max_bytes));
        result.errors = errors.take();
        return result;
    }
    // A byte-order mark, as editors on Windows write it, is not part of the text.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Parser parser(text, mode, limits, errors);
    parser.parse_file();
    Component c = parser.finish();
    // finish may add errors of its own, so the list is examined after it and not between the two
    // passes.
    if (errors.empty())
        result.component = std::move(c);
    else
        result.errors = errors.take();
    return result;
}

// Compares a language MIF with the installed component and returns the mismatches, each with its
// line in the language MIF. An empty list means that everything it describes is installed. Groups,
// attributes and enumeration values which it leaves out are not reported.
std::vector<std::string> check_language(const Component& installed, const Component& language) {
    std::vector<std::string> errors;
    auto add = [&](int line, const std::string& text) { errors.push_back("line " + std::to_string(line) + ": " + text); };
    for (const Group& g : language.groups) {
        const Group* base = installed.find_group(g.id);
        if (!base) {
            add(g.line, "group " + std::to_string(g.id) + " is not part of the installed component");
            continue;
        }
        if (base->class_name != g.class_name) {
            add(g.line, "group " + std::to_string(g.id) + " has class " + show(g.class_name) +
                            ", the installed group " + show(base->class_name));
            // With a different class the attributes belong to another definition, and comparing
            // them would just add follow-on errors.
            continue;
        }
        for (const Attribute& a : g.attributes) {
            const Attribute* ba = base->find_attribute(a.id);
            if (!ba) {
                add(a.line, "attribute " + std::to_string(a.id) + " is not part of installed group " +
                                std::to_string(g.id));
                continue;
            }
            // is_enum is compared as well, since an enumeration of type Integer and a plain
            // Integer have the same type but not the same meaning. The message names the types
            // alone, so in that case both names in it are equal.
            if (ba->type != a.type || ba->is_enum != a.is_enum) {
                add(a.line, "attribute " + std::to_string(a.id) + " of group " + std::to_string(g.id) + " has type " +
                                type_name(a.type) + ", the installed one " + type_name(ba->type));
                continue;
            }
            for (const EnumItem& item : a.enum_items) {
                // Items are matched by value and not by text, because the text is what a
                // translation changes.
                const bool found = std::any_of(ba->enum_items.begin(), ba->enum_items.end(),
                                               [&](const EnumItem& b) { return b.value == item.value; });
                if (!found)
                    add(a.line, "enumeration value " + std::to_string(item.value) + " of attribute " +
                                    std::to_string(a.id) + " is not a value of the installed enumeration");
            }
        }
    }
    return errors;
}

}  // namespace rwd::dmi::mif
