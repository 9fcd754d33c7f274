// Type libraries: the description's parser, the ITypeLib/ITypeInfo objects over it, loading from a
// module's resources and registration under HKCR\TypeLib.
#include "com/typelib.h"

#include "base/module.h"
#include "base/resource.h"
#include "base/text.h"
#include "base/text_case.h"
#include "object_impl.h"
#include "registry/registry.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>

namespace rwd::com {

namespace {

// ---- The description's parser ---------------------------------------------------------------------

constexpr size_t kMaxText = size_t{1} << 20;

// Carries a message from any depth of the parser up to parse_type_library, which turns it into a
// null result.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class Tok { End, Word, Number, String, Guid, Punct };

// For a string, `text` holds the contents without quotes and with escapes resolved; for other
// kinds it is the spelling in the source. An End token has none.
struct Token {
    Tok kind = Tok::End;
    std::string text;
    int line = 0;
};

// Produces tokens on demand. The text is viewed, not copied, so it must outlive the lexer. Once
// the end is reached, next() keeps returning End.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    Token next() {
        skip();
        Token t;
        // Taken after the blanks are skipped, so messages name the line on which the token starts.
        t.line = line_;
        if (i_ >= s_.size()) return t;
        char c = s_[i_];
        // A brace opens either a GUID or a body. The next 38 characters (32 digits, 4 hyphens, 2
        // braces) are tried as a GUID; if they do not parse, the brace is punctuation.
        if (c == '{' && guid_ahead()) {
            t.kind = Tok::Guid;
            t.text = std::string(s_.substr(i_, 38));
            i_ += 38;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            t.kind = Tok::Word;
            while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) t.text += s_[i_++];
        } else if (std::isdigit(static_cast<unsigned char>(c)) || ((c == '-' || c == '+') && i_ + 1 < s_.size() &&
                                                                    std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
            // Letters are taken in too, so that 0x1F stays whole. "12ab" also becomes one token
            // and is refused later, where the number is converted.
            t.kind = Tok::Number;
            t.text += s_[i_++];
            while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.')) t.text += s_[i_++];
        } else if (c == '"') {
            t.kind = Tok::String;
            ++i_;
            for (;;) {
                // A string cannot run past its line; a line break inside one is written as \n.
                if (i_ >= s_.size() || s_[i_] == '\n') throw ParseError(at(t.line) + "the text is not closed");
                char d = s_[i_++];
                if (d == '"') break;
                if (d == '\\') {
                    if (i_ >= s_.size()) throw ParseError(at(t.line) + "the text is not closed");
                    char e = s_[i_++];
                    switch (e) {
                        case '\\': t.text += '\\'; break;
                        case '"': t.text += '"'; break;
                        case 'n': t.text += '\n'; break;
                        case 't': t.text += '\t'; break;
                        default: throw ParseError(at(t.line) + "unknown escape \\" + std::string(1, e));
                    }
                } else {
                    t.text += d;
                }
            }
        } else if (std::strchr("{}(),=*", c)) {
            t.kind = Tok::Punct;
            t.text = std::string(1, c);
            ++i_;
        } else {
            throw ParseError(at(t.line) + "unexpected character");
        }
        return t;
    }

    static std::string at(int line) { return "line " + std::to_string(line) + ": "; }

private:
    // A comment runs from # to the line's end. Its newline is left for the next turn of the loop,
    // which counts it.
    void skip() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '\n') {
                ++line_, ++i_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else if (c == '#') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else {
                break;
            }
        }
    }
    bool guid_ahead() const {
        if (i_ + 38 > s_.size()) return false;
        GUID g;
        return parse_guid(s_.substr(i_, 38), &g);
    }
    std::string_view s_;
    size_t i_ = 0;
    int line_ = 1;
};

struct TypeName {
    const char* name;
    VARTYPE vt;
};
// Also read in reverse by vartype_name, so a type added here is both accepted in descriptions and
// named in output.
constexpr TypeName kTypes[] = {
    {"I1", VT_I1},       {"UI1", VT_UI1},       {"I2", VT_I2},           {"UI2", VT_UI2},     {"I4", VT_I4},
    {"UI4", VT_UI4},     {"INT", VT_INT},       {"UINT", VT_UINT},       {"I8", VT_I8},       {"UI8", VT_UI8},
    {"R4", VT_R4},       {"R8", VT_R8},         {"CY", VT_CY},           {"DATE", VT_DATE},   {"BSTR", VT_BSTR},
    {"DISPATCH", VT_DISPATCH}, {"UNKNOWN", VT_UNKNOWN}, {"ERROR", VT_ERROR}, {"BOOL", VT_BOOL}, {"VARIANT", VT_VARIANT},
};

// Case matters: "BSTR" is a type, "bstr" is not.
std::optional<VARTYPE> base_type(const std::string& w) {
    for (const auto& t : kTypes)
        if (w == t.name) return t.vt;
    return std::nullopt;
}

// Recursive descent with one token of look-ahead in tok_. A method starts with tok_ on the first
// token it needs and leaves it on the first one it did not use. Faults leave through fail(), so a
// library that is returned has been read completely.
class Parser {
public:
    explicit Parser(std::string_view text) : lex_(text) { advance(); }

    std::shared_ptr<LibraryInfo> library() {
        auto lib = std::make_shared<LibraryInfo>();
        expect_word("library");
        lib->name = name_of(expect(Tok::Word, "the library's name"));
        lib->libid = guid_of(expect(Tok::Guid, "the library's id"));
        expect_word("version");
        Token v = expect(Tok::Number, "the version (major.minor)");
        unsigned maj = 0, min = 0;
        // `tail` catches whatever follows the minor number: "1.0" makes two conversions, "1.0b"
        // three and "1" one, and anything but two is refused. The halves are separate integers, so
        // 1.10 means minor ten.
        char tail = 0;
        if (std::sscanf(v.text.c_str(), "%u.%u%c", &maj, &min, &tail) != 2 || maj > 65535 || min > 65535)
            fail(v, "the version must be major.minor");
        lib->major = static_cast<WORD>(maj);
        lib->minor = static_cast<WORD>(min);
        expect_punct("{");
        // Statements may come in any order, except that a coclass must follow the interfaces it
        // names.
        while (!is_punct("}")) {
            Token w = expect(Tok::Word, "a library statement");
            if (w.text == "helpstring") lib->help = text_of(expect(Tok::String, "the help string"));
            else if (w.text == "helpfile") lib->help_file = text_of(expect(Tok::String, "the help file"));
            else if (w.text == "helpcontext") lib->help_context = static_cast<DWORD>(number(0, 0xFFFFFFFFll));
            else if (w.text == "lcid") lib->lcid = static_cast<LCID>(number(0, 0xFFFFFFFFll));
            else if (w.text == "flags") lib->flags = static_cast<WORD>(number(0, 0xFFFF));
            else if (w.text == "dual" || w.text == "dispinterface" || w.text == "interface") interface(*lib, w);
            else if (w.text == "coclass") coclass(*lib);
            else fail(w, "unknown library statement '" + w.text + "'");
        }
        advance();
        if (tok_.kind != Tok::End) fail(tok_, "text after the library's end");
        return lib;
    }

private:
    // The keyword that opened the statement decides the kind.
    void interface(LibraryInfo& lib, const Token& kw) {
        InterfaceInfo in;
        in.kind = kw.text == "dual" ? InterfaceKind::dual
                  : kw.text == "dispinterface" ? InterfaceKind::dispinterface
                                               : InterfaceKind::vtable;
        Token name = expect(Tok::Word, "the interface's name");
        in.name = name_of(name);
        in.iid = guid_of(expect(Tok::Guid, "the interface's id"));
        // Names clash regardless of case because lookups by name ignore case. With a repeated IID,
        // GetTypeInfoOfGuid would reach just the first of the two.
        for (const auto& other : lib.interfaces)
            if (equal_no_case(utf16_to_utf8(other.name), name.text) || IsEqualIID(other.iid, in.iid))
                fail(name, "interface " + name.text + " is described twice");
        expect_punct("{");
        while (!is_punct("}")) {
            Token w = expect(Tok::Word, "a member");
            if (w.text == "helpstring") in.help = text_of(expect(Tok::String, "the help string"));
            else if (w.text == "helpcontext") in.help_context = static_cast<DWORD>(number(0, 0xFFFFFFFFll));
            else if (w.text == "method" || w.text == "get" || w.text == "put" || w.text == "putref") member(in, w);
            else fail(w, "unknown interface statement '" + w.text + "'");
        }
        advance();
        lib.interfaces.push_back(std::move(in));
    }

    // Reads a name, a dispatch id, an optional result type, optional parameters in parentheses and
    // then help notes. "get Caption 1 BSTR" is a complete member.
    void member(InterfaceInfo& in, const Token& kw) {
        if (in.kind == InterfaceKind::vtable) fail(kw, "a vtable-only interface has no dispatch members");
        MemberInfo m;
        m.kind = kw.text == "method" ? DISPATCH_METHOD
                 : kw.text == "get"  ? DISPATCH_PROPERTYGET
                 : kw.text == "put"  ? DISPATCH_PROPERTYPUT
                                     : DISPATCH_PROPERTYPUTREF;
        Token name = expect(Tok::Word, "the member's name");
        m.name = name_of(name);
        m.dispid = static_cast<DISPID>(number(-2147483648ll, 2147483647ll));
        // A word that names no base type is left in place, since it may be a help note or the
        // start of the next member.
        if (tok_.kind == Tok::Word && base_type(tok_.text)) m.result = type();
        if (is_punct("(")) {
            advance();
            bool seen_optional = false;
            while (!is_punct(")")) {
                if (!m.params.empty()) expect_punct(",");
                ParamInfo p;
                // Kept for messages: when the rules below are checked, tok_ has already moved past
                // the parameter.
                Token start = tok_;
                if (tok_.kind == Tok::Word && tok_.text == "optional") {
                    p.optional = true;
                    advance();
                }
                p.vt = type();
                p.name = name_of(expect(Tok::Word, "the parameter's name"));
                if (is_punct("=")) {
                    advance();
                    literal(p, start);
                }
                // Only a VARIANT can carry the mark of an omitted argument, so any other optional
                // type needs a default to fall back on.
                if (p.optional && p.vt != VT_VARIANT && !p.has_default)
                    fail(start, "an optional parameter without a default must be a VARIANT");
                if (p.has_default && (p.vt & VT_BYREF)) fail(start, "a by-reference parameter has no default");
                // literal() marks a parameter with a default as optional, so "I4 a = 1, I4 b" is
                // refused here too.
                if (seen_optional && !p.optional) fail(start, "a required parameter after an optional one");
                seen_optional |= p.optional;
                m.params.push_back(std::move(p));
            }
            advance();
        }
        // The notes may come in either order. The first other token ends the loop and belongs to
        // the next member or closes the interface.
        for (;;) {
            if (tok_.kind == Tok::Word && tok_.text == "helpstring") {
                advance();
                m.help = text_of(expect(Tok::String, "the help string"));
            } else if (tok_.kind == Tok::Word && tok_.text == "helpcontext") {
                advance();
                m.help_context = static_cast<DWORD>(number(0, 0xFFFFFFFFll));
            } else {
                break;
            }
        }
        if (m.kind == DISPATCH_PROPERTYGET && m.result == VT_EMPTY) fail(kw, "a property get needs a result type");
        // The new value travels as the last parameter, so there must be one and it cannot be left
        // out. GetNames relies on this when it drops that parameter.
        if ((m.kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && (m.result != VT_EMPTY || m.params.empty() ||
                                                                            m.params.back().optional))
            fail(kw, "a property put takes its value as the last parameter and gives no result");
        // A property may appear as get, put and putref under one id and one name. After "get
        // Caption 1", "put Caption 1" passes, while a second get with id 1, another name with id 1
        // or Caption with id 2 is refused.
        for (const auto& o : in.members) {
            if (o.dispid == m.dispid && o.kind == m.kind) fail(name, "dispatch id " + std::to_string(m.dispid) + " is given twice");
            if (o.dispid != m.dispid && equal_no_case(utf16_to_utf8(o.name), name.text))
                fail(name, "member " + name.text + " has two dispatch ids");
            if (o.dispid == m.dispid && !equal_no_case(utf16_to_utf8(o.name), name.text))
                fail(name, "dispatch id " + std::to_string(m.dispid) + " has two names");
        }
        in.members.push_back(std::move(m));
    }

    void coclass(LibraryInfo& lib) {
        CoclassInfo c;
        c.name = name_of(expect(Tok::Word, "the class's name"));
        c.clsid = guid_of(expect(Tok::Guid, "the class's id"));
        expect_punct("{");
        while (!is_punct("}")) {
            Token w = expect(Tok::Word, "an interface of the class");
            if (w.text == "helpstring") {
                c.help = text_of(expect(Tok::String, "the help string"));
                continue;
            }
            if (w.text == "helpcontext") {
                c.help_context = static_cast<DWORD>(number(0, 0xFFFFFFFFll));
                continue;
            }
            // Flag words may be stacked before the name: "default source DEvents" gives FDEFAULT
            // and FSOURCE together. The word "interface" is accepted and sets nothing.
            INT flags = 0;
            for (;;) {
                if (w.text == "default") flags |= IMPLTYPEFLAG_FDEFAULT;
                else if (w.text == "source") flags |= IMPLTYPEFLAG_FSOURCE;
                else if (w.text == "restricted") flags |= IMPLTYPEFLAG_FRESTRICTED;
                else if (w.text != "interface") break;
                w = expect(Tok::Word, "an interface name");
            }
            // The list's size stands for "not found". The index kept in `impls` stays valid
            // because interfaces are only ever appended. The name has to match in exact case here.
            size_t found = lib.interfaces.size();
            for (size_t i = 0; i < lib.interfaces.size(); ++i)
                if (utf16_to_utf8(lib.interfaces[i].name) == w.text) found = i;
            if (found == lib.interfaces.size()) fail(w, "interface " + w.text + " is not described before the class");
            c.impls.push_back({found, flags});
        }
        advance();
        lib.coclasses.push_back(std::move(c));
    }

    // "BSTR*" gives VT_BSTR | VT_BYREF and "SAFEARRAY(I4)*" gives VT_ARRAY | VT_I4 | VT_BYREF. An
    // element must be a base type, so arrays do not nest.
    VARTYPE type() {
        Token t = expect(Tok::Word, "a type");
        VARTYPE vt;
        if (t.text == "SAFEARRAY") {
            expect_punct("(");
            Token e = expect(Tok::Word, "the element type");
            auto b = base_type(e.text);
            if (!b) fail(e, "unknown type '" + e.text + "'");
            expect_punct(")");
            vt = VT_ARRAY | *b;
        } else {
            auto b = base_type(t.text);
            if (!b) fail(t, "unknown type '" + t.text + "'");
            vt = *b;
        }
        if (is_punct("*")) {
            advance();
            vt |= VT_BYREF;
        }
        return vt;
    }

    // The value goes straight into the parameter, which owns it whatever fault comes after.
    void literal(ParamInfo& p, const Token& where) {
        VARIANT& v = p.default_value;
        VariantClear(&v);
        if (tok_.kind == Tok::String) {
            v.bstrVal = bstr_from_utf8(tok_.text);
            v.vt = VT_BSTR;
        } else if (tok_.kind == Tok::Word && (tok_.text == "true" || tok_.text == "false")) {
            v.vt = VT_BOOL;
            v.boolVal = tok_.text == "true" ? VARIANT_TRUE : VARIANT_FALSE;
        } else if (tok_.kind == Tok::Number) {
            const std::string& s = tok_.text;
            char* end = nullptr;
            // A dot makes the literal a double; without one it is read as an integer, which may be
            // hexadecimal.
            if (s.find('.') != std::string::npos) {
                v.vt = VT_R8;
                v.dblVal = std::strtod(s.c_str(), &end);
            } else {
                long long x = std::strtoll(s.c_str(), &end, 0);
                // strtoll clamps on overflow, so a number beyond 64 bits fails this test as well.
                // The range covers signed and unsigned 32-bit values; 4294967295 is stored in the
                // signed field as -1.
                if (x < -2147483648ll || x > 4294967295ll) fail(tok_, "the default is out of range");
                v.vt = VT_I4;
                v.lVal = static_cast<LONG>(x);
            }
            // Covers both branches: the whole token must have been consumed, so "12ab" ends here.
            if (!end || *end) fail(tok_, "a bad number '" + s + "'");
        } else {
            fail(tok_, "expected a default value");
        }
        p.optional = true;
        p.has_default = true;
        // The literal is converted in place to the declared type, so "R8 x = 1" keeps the double
        // 1.0. A VARIANT parameter keeps the literal's own type.
        if (p.vt != VT_VARIANT && FAILED(VariantChangeType(&v, &v, 0, p.vt)))
            fail(where, "the default does not fit the parameter's type");
        // tok_ has to stay on the literal until here, because the messages above quote it and `s`
        // refers to its text.
        advance();
    }

    // Base 0 takes decimal, 0x for hexadecimal and a leading zero for octal: 0x10 is 16 and 010 is
    // 8. errno is cleared first because strtoll sets it on failure but never resets it.
    long long number(long long lo, long long hi) {
        Token t = expect(Tok::Number, "a number");
        char* end = nullptr;
        errno = 0;
        long long x = std::strtoll(t.text.c_str(), &end, 0);
        if (*end || errno || x < lo || x > hi) fail(t, "a bad number '" + t.text + "'");
        return x;
    }

    static std::u16string name_of(const Token& t) { return utf8_to_utf16(t.text); }
    static std::u16string text_of(const Token& t) {
        bool valid = true;
        std::u16string s = utf8_to_utf16(t.text, &valid);
        if (!valid) throw ParseError(Lexer::at(t.line) + "the text is not valid UTF-8");
        return s;
    }
    // The lexer makes a Guid token only from text that parse_guid accepted, so the result needs no
    // check.
    static GUID guid_of(const Token& t) {
        GUID g{};
        parse_guid(t.text, &g);
        return g;
    }

    void advance() { tok_ = lex_.next(); }
    bool is_punct(const char* p) const { return tok_.kind == Tok::Punct && tok_.text == p; }
    // The token is copied before advance() overwrites tok_.
    Token expect(Tok kind, const char* what) {
        if (tok_.kind != kind) fail(tok_, std::string("expected ") + what);
        Token t = tok_;
        advance();
        return t;
    }
    void expect_word(const char* w) {
        if (tok_.kind != Tok::Word || tok_.text != w) fail(tok_, std::string("expected '") + w + "'");
        advance();
    }
    void expect_punct(const char* p) {
        if (!is_punct(p)) fail(tok_, std::string("expected '") + p + "'");
        advance();
    }
    [[noreturn]] static void fail(const Token& t, const std::string& what) {
        std::string found = t.kind == Tok::End ? "the end" : "'" + t.text + "'";
        throw ParseError(Lexer::at(t.line) + what + " (found " + found + ")");
    }

    Lexer lex_;
    Token tok_;
};

// ---- Objects ----------------------------------------------------------------------------------------

constexpr IID kIID_Description{0x7C1D5E01, 0x4A2B, 0x4F3C, {0x9D, 0x10, 0x52, 0x57, 0x44, 0x54, 0x4C, 0x42}};

BSTR alloc(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// Fills just the outputs the caller passed. Empty help text or an empty file name comes back as a
// null BSTR, while the name is allocated even when empty. The strings are the caller's to free.
HRESULT doc_out(BSTR* name, const std::u16string& n, BSTR* doc, const std::u16string& d, DWORD* ctx, DWORD c,
                BSTR* file, const std::u16string& f) {
    if (name) *name = alloc(n);
    if (doc) *doc = d.empty() ? nullptr : alloc(d);
    if (ctx) *ctx = c;
    if (file) *file = f.empty() ? nullptr : alloc(f);
    return S_OK;
}

class TypeLib;

// Serves one type out of a shared, read-only description. Either iface_ or coclass_ is set, never
// both, and it points into the data that info_ or alone_ keeps alive.
class TypeInfo final : public ITypeInfo, public impl::RefCount<TypeInfo> {
public:
    // One interface (kind >= 0: lib->interfaces[index]) or co-class of a library, or an interface
    // without a library.
    TypeInfo(TypeLib* lib, std::shared_ptr<const LibraryInfo> info, size_t index, bool coclass);
    // Members are initialised in the order they are declared, so alone_ must stay declared before
    // iface_, which reads it. lib_ and info_ remain null, and the methods test for that.
    explicit TypeInfo(std::shared_ptr<const InterfaceInfo> alone) : alone_(std::move(alone)), iface_(alone_.get()) {}
    ~TypeInfo();

    // Null when the object describes a coclass.
    const InterfaceInfo* iface() const { return iface_; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // The private IID lets interface_info tell these objects from other implementations of
        // ITypeInfo. The pointer is a TypeInfo* and must be cast back to exactly that type.
        if (ppv && IsEqualIID(riid, kIID_Description)) {
            *ppv = this;  // no reference: only this file asks
            return S_OK;
        }
        return impl::query_one<ITypeInfo>(this, riid, IID_ITypeInfo, ppv);
    }
    ULONG AddRef() override { return add_ref(); }
    ULONG Release() override { return release(); }

    // The block belongs to the caller until it goes back through ReleaseTypeAttr, which deletes
    // it. Version and language stay zero for an interface without a library.
    HRESULT GetTypeAttr(TYPEATTR** pp) override {
        if (!pp) return E_POINTER;
        auto* a = new (std::nothrow) TYPEATTR{};
        if (!a) return E_OUTOFMEMORY;
        a->memidConstructor = a->memidDestructor = MEMBERID_NIL;
        a->cbAlignment = 8;
        if (info_) {
            a->lcid = info_->lcid;
            a->wMajorVerNum = info_->major;
            a->wMinorVerNum = info_->minor;
        }
        if (coclass_) {
            a->guid = coclass_->clsid;
            a->typekind = TKIND_COCLASS;
            a->cImplTypes = static_cast<WORD>(coclass_->impls.size());
            a->wTypeFlags = TYPEFLAG_FCANCREATE;
        } else {
            a->guid = iface_->iid;
            a->typekind = iface_->kind == InterfaceKind::vtable ? TKIND_INTERFACE : TKIND_DISPATCH;
            a->cFuncs = static_cast<WORD>(iface_->members.size());
            a->wTypeFlags = iface_->kind == InterfaceKind::dual ? TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE
                            : iface_->kind == InterfaceKind::dispinterface ? TYPEFLAG_FDISPATCHABLE
                                                                           : 0;
            // IUnknown has 3 table entries and IDispatch 7, so with 8-byte pointers the sizes are
            // 24 and 56. The interface's own members are not added.
            a->cbSizeVft = static_cast<WORD>((iface_->kind == InterfaceKind::vtable ? 3 : 7) * sizeof(void*));
        }
        *pp = a;
        return S_OK;
    }
    HRESULT GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    HRESULT GetFuncDesc(UINT, FUNCDESC**) override { return E_NOTIMPL; }
    HRESULT GetVarDesc(UINT, VARDESC**) override { return E_NOTIMPL; }
    HRESULT GetNames(MEMBERID memid, BSTR* names, UINT cMax, UINT* pc) override {
        if (!names || !pc) return E_POINTER;
        *pc = 0;
        // A get and its put can share an id. The first match is taken and a later get or method
        // replaces it, so the names come from the reading form where there is one.
        const MemberInfo* m = nullptr;
        if (iface_)
            for (const auto& x : iface_->members)
                if (x.dispid == memid && (!m || x.kind == DISPATCH_PROPERTYGET || x.kind == DISPATCH_METHOD)) m = &x;
        if (!m) return TYPE_E_ELEMENTNOTFOUND;
        std::vector<const std::u16string*> all{&m->name};
        size_t nparams = m->params.size();
        // The value of a put is not listed. This needs a put to have at least one parameter: the
        // parser ensures it, and a description handed to create_type_info must keep the same rule.
        if (m->kind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) --nparams;
        for (size_t i = 0; i < nparams; ++i) all.push_back(&m->params[i].name);
        UINT n = 0;
        // Names beyond cMax are left out; the count returned tells how many strings the caller has
        // to free.
        for (; n < cMax && n < all.size(); ++n) names[n] = alloc(*all[n]);
        *pc = n;
        return S_OK;
    }
    // The reference handle is simply the position in the coclass's list, and GetRefTypeInfo reads
    // it that way.
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* p) override {
        if (!p) return E_POINTER;
        if (!coclass_ || index >= coclass_->impls.size()) return TYPE_E_ELEMENTNOTFOUND;
        *p = index;
        return S_OK;
    }
    HRESULT GetImplTypeFlags(UINT index, INT* p) override {
        if (!p) return E_POINTER;
        if (!coclass_ || index >= coclass_->impls.size()) return TYPE_E_ELEMENTNOTFOUND;
        *p = coclass_->impls[index].flags;
        return S_OK;
    }
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        if (!names || !ids) return E_POINTER;
        if (count == 0) return S_OK;
        // Preset so that names not found still read MEMBERID_NIL when the call fails.
        for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
        if (!iface_ || !names[0]) return DISP_E_UNKNOWNNAME;
        const MemberInfo* m = nullptr;
        // names[0] is the member and the rest are its parameters, compared without case. The first
        // member of that name decides which parameters are known.
        for (const auto& x : iface_->members)
            if (compare_no_case(std::u16string_view(names[0]), x.name) == 0) {
                m = &x;
                break;
            }
        if (!m) return DISP_E_UNKNOWNNAME;
        ids[0] = m->dispid;
        HRESULT hr = S_OK;
        for (UINT i = 1; i < count; ++i) {
            // A parameter's id is its position from 0: for Move(x, y) the names "move" and "Y"
            // give Move's dispatch id and 1.
            for (size_t k = 0; names[i] && k < m->params.size(); ++k)
                if (compare_no_case(std::u16string_view(names[i]), m->params[k].name) == 0) ids[i] = static_cast<MEMBERID>(k);
            // One unknown parameter fails the call, but the loop goes on and fills in the others.
            if (ids[i] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* ctx, BSTR* file) override {
        std::u16string help_file = info_ ? info_->help_file : std::u16string();
        // MEMBERID_NIL asks about the type itself. Types and members alike report the library's
        // help file.
        if (memid == MEMBERID_NIL) {
            if (coclass_) return doc_out(name, coclass_->name, doc, coclass_->help, ctx, coclass_->help_context, file, help_file);
            return doc_out(name, iface_->name, doc, iface_->help, ctx, iface_->help_context, file, help_file);
        }
        if (iface_)
            for (const auto& m : iface_->members)
                if (m.dispid == memid) return doc_out(name, m.name, doc, m.help, ctx, m.help_context, file, help_file);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
    HRESULT GetRefTypeInfo(HREFTYPE h, ITypeInfo** pp) override;
    HRESULT AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return E_NOTIMPL; }
    HRESULT CreateInstance(IUnknown*, REFIID, PVOID*) override { return E_NOTIMPL; }
    HRESULT GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetContainingTypeLib(ITypeLib** pp, UINT* index) override;
    void ReleaseTypeAttr(TYPEATTR* a) override { delete a; }
    void ReleaseFuncDesc(FUNCDESC*) override {}
    void ReleaseVarDesc(VARDESC*) override {}

private:
    TypeLib* lib_ = nullptr;  // a reference
    std::shared_ptr<const LibraryInfo> info_;
    std::shared_ptr<const InterfaceInfo> alone_;
    const InterfaceInfo* iface_ = nullptr;
    const CoclassInfo* coclass_ = nullptr;
    size_t index_ = 0;  // in the library's list of types
};

// Numbers its types with the interfaces first and the coclasses after them. It keeps no list of
// the TypeInfo objects it hands out: each request makes a new one, and no cycle of references can
// form.
class TypeLib final : public ITypeLib, public impl::RefCount<TypeLib> {
public:
    explicit TypeLib(std::shared_ptr<const LibraryInfo> info) : info_(std::move(info)) {}

    const std::shared_ptr<const LibraryInfo>& info() const { return info_; }
    size_t count() const { return info_->interfaces.size() + info_->coclasses.size(); }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv && IsEqualIID(riid, kIID_Description)) {
            *ppv = this;
            return S_OK;
        }
        return impl::query_one<ITypeLib>(this, riid, IID_ITypeLib, ppv);
    }
    ULONG AddRef() override { return add_ref(); }
    ULONG Release() override { return release(); }

    UINT GetTypeInfoCount() override { return static_cast<UINT>(count()); }
    HRESULT GetTypeInfo(UINT index, ITypeInfo** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        if (index >= count()) return TYPE_E_ELEMENTNOTFOUND;
        *pp = new (std::nothrow) TypeInfo(this, info_, index, index >= info_->interfaces.size());
        return *pp ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* p) override {
        if (!p) return E_POINTER;
        if (index >= count()) return TYPE_E_ELEMENTNOTFOUND;
        if (index >= info_->interfaces.size()) *p = TKIND_COCLASS;
        else *p = info_->interfaces[index].kind == InterfaceKind::vtable ? TKIND_INTERFACE : TKIND_DISPATCH;
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(REFGUID g, ITypeInfo** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        for (size_t i = 0; i < info_->interfaces.size(); ++i)
            if (IsEqualGUID(info_->interfaces[i].iid, g)) return GetTypeInfo(static_cast<UINT>(i), pp);
        // Coclass positions are moved up by the number of interfaces to give the library-wide
        // index.
        for (size_t i = 0; i < info_->coclasses.size(); ++i)
            if (IsEqualGUID(info_->coclasses[i].clsid, g))
                return GetTypeInfo(static_cast<UINT>(info_->interfaces.size() + i), pp);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // The caller returns the block through ReleaseTLibAttr.
    HRESULT GetLibAttr(TLIBATTR** pp) override {
        if (!pp) return E_POINTER;
        *pp = new (std::nothrow) TLIBATTR{info_->libid, info_->lcid, SYS_WIN32, info_->major, info_->minor, info_->flags};
        return *pp ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* ctx, BSTR* file) override {
        // Index -1 stands for the library itself.
        if (index == -1)
            return doc_out(name, info_->name, doc, info_->help, ctx, info_->help_context, file, info_->help_file);
        if (index < 0 || static_cast<size_t>(index) >= count()) return TYPE_E_ELEMENTNOTFOUND;
        // Goes through a temporary TypeInfo, so the library and the type give the same answer.
        ITypeInfo* ti = nullptr;
        if (HRESULT hr = GetTypeInfo(static_cast<UINT>(index), &ti); FAILED(hr)) return hr;
        HRESULT hr = ti->GetDocumentation(MEMBERID_NIL, name, doc, ctx, file);
        ti->Release();
        return hr;
    }
    // Looks through the library, its types, members and parameters without regard to case. The
    // hash argument is not used.
    HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) override {
        if (!name || !found) return E_POINTER;
        std::u16string_view n(name);
        *found = FALSE;
        auto is = [&](const std::u16string& s) { return compare_no_case(n, s) == 0; };
        if (is(info_->name)) *found = TRUE;
        for (const auto& i : info_->interfaces) {
            if (is(i.name)) *found = TRUE;
            for (const auto& m : i.members) {
                if (is(m.name)) *found = TRUE;
                for (const auto& p : m.params)
                    if (is(p.name)) *found = TRUE;
            }
        }
        for (const auto& c : info_->coclasses)
            if (is(c.name)) *found = TRUE;
        return S_OK;
    }
    HRESULT FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }
    void ReleaseTLibAttr(TLIBATTR* a) override { delete a; }

private:
    std::shared_ptr<const LibraryInfo> info_;
};

TypeInfo::TypeInfo(TypeLib* lib, std::shared_ptr<const LibraryInfo> info, size_t index, bool coclass)
    : lib_(lib), info_(std::move(info)), index_(index) {
    // The reference keeps the library object alive after the caller has released it, for
    // GetRefTypeInfo and GetContainingTypeLib.
    lib_->AddRef();
    // With 2 interfaces and 3 coclasses, index 3 is coclasses[1]. The member info_ is read here
    // because the parameter `info` has been moved from.
    if (coclass) coclass_ = &info_->coclasses[index - info_->interfaces.size()];
    else iface_ = &info_->interfaces[index];
}

TypeInfo::~TypeInfo() {
    if (lib_) lib_->Release();
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE h, ITypeInfo** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!coclass_ || h >= coclass_->impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    // `impls` holds positions in the interface list, which are also the library's type indexes, so
    // no shift is needed.
    return lib_->GetTypeInfo(static_cast<UINT>(coclass_->impls[h].interface), pp);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** pp, UINT* index) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    // An interface made by create_type_info belongs to no library.
    if (!lib_) return E_NOTIMPL;
    *pp = lib_;
    lib_->AddRef();
    if (index) *index = static_cast<UINT>(index_);
    return S_OK;
}

// ---- Registry helpers ---------------------------------------------------------------------------------

std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

// A null `name` addresses the default value. The stored size includes the terminating null.
bool set_default(const std::string& key, const std::string& value, const char* name = nullptr) {
    HKEY k = nullptr;
    if (RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

// Gives nothing when the key or value is missing or is not REG_SZ. An empty text is still a value
// that was found.
std::optional<std::string> get_default(HKEY root, const std::string& key, const char* name = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::string> out;
    if (RegQueryValueEx(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        // The extra byte is zero, so the text ends even if it was stored without a terminator. The
        // strlen below then drops the terminator and anything behind it.
        std::string buf(size + 1, '\0');
        DWORD n = size + 1;
        if (RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &n) == ERROR_SUCCESS) {
            buf.resize(std::strlen(buf.c_str()));
            out = buf;
        }
    }
    RegCloseKey(k);
    return out;
}

// The list is finished and the key closed before the caller sees it, so callers may delete keys
// while walking it. A missing key looks the same as one without children.
std::vector<std::string> subkeys(const std::string& key) {
    std::vector<std::string> out;
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD n = sizeof name;
        if (RegEnumKeyEx(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out.emplace_back(name, n);
    }
    RegCloseKey(k);
    return out;
}

// Subkeys go first because RegDeleteKey refuses a key that still has some. A missing key counts as
// deleted; a child that fails leaves its parents standing.
bool delete_tree(const std::string& key) {
    for (const std::string& sub : subkeys(key))
        if (!delete_tree(key + "\\" + sub)) return false;
    LONG rc = RegDeleteKey(HKEY_CLASSES_ROOT, key.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

// Major 1, minor 10 gives "TypeLib\{libid}\1.a".
std::string version_key(const GUID& libid, WORD major, WORD minor) {
    return "TypeLib\\" + guid_to_string(libid) + "\\" + hex(major) + "." + hex(minor);
}

// "path\N": the path and resource N; else the whole text and 1.
void split_resource(const std::string& file, std::string* path, UINT* id) {
    *path = file;
    *id = 1;
    // "C:\lib\ctl.dll\2" splits into "C:\lib\ctl.dll" and 2. Without the number, the tail
    // "ctl.dll" is not all digits, so the text stays whole and the resource is 1.
    size_t slash = file.find_last_of("\\/");
    if (slash == std::string::npos || slash + 1 >= file.size()) return;
    std::string tail = file.substr(slash + 1);
    // Five digits are enough for 65535, and the limit keeps strtoul from overflowing.
    if (tail.find_first_not_of("0123456789") != std::string::npos || tail.size() > 5) return;
    unsigned long n = std::strtoul(tail.c_str(), nullptr, 10);
    if (n == 0 || n > 65535) return;
    *path = file.substr(0, slash);
    *id = static_cast<UINT>(n);
}

// Parsing copies all it needs into the LibraryInfo, so the module may be unloaded afterwards. A
// missing resource and a faulty description give different errors.
HRESULT lib_from_module(HMODULE module, UINT id, ITypeLib** out) {
    auto bytes = rwd::base::resource_bytes(module, MAKEINTRESOURCE(id), "TYPELIB");
    if (!bytes) return TYPE_E_CANTLOADLIBRARY;
    auto info = parse_type_library(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!info) return TYPE_E_INVDATAREAD;
    return create_type_lib(std::move(info), out);
}

}  // namespace

// Size and encoding are checked over the whole text before any token is read. `error` may be null.
// Other exceptions, such as running out of memory, pass through to the caller.
std::shared_ptr<const LibraryInfo> parse_type_library(std::string_view text, std::string* error) {
    try {
        if (text.size() > kMaxText) throw ParseError("the description is larger than 1 MiB");
        bool valid = true;
        utf8_to_utf16(text, &valid);
        if (!valid) throw ParseError("the description is not valid UTF-8");
        return Parser(text).library();
    } catch (const ParseError& e) {
        if (error) *error = e.what();
        return nullptr;
    }
}

HRESULT create_type_lib(std::shared_ptr<const LibraryInfo> info, ITypeLib** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!info) return E_INVALIDARG;
    *out = new (std::nothrow) TypeLib(std::move(info));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The object shares `info` and points into it, so a holder with write access must not change the
// description afterwards.
HRESULT create_type_info(std::shared_ptr<const InterfaceInfo> info, ITypeInfo** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!info) return E_INVALIDARG;
    *out = new (std::nothrow) TypeInfo(std::move(info));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The module stays the caller's; it is not freed here.
HRESULT load_type_lib_from_module(HMODULE module, UINT id, ITypeLib** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return lib_from_module(module, id, out);
}

// The pointer is borrowed and valid while `lib` lives. An ITypeLib of another implementation does
// not know the private IID and gives null. No Release is due, because that query adds no
// reference.
const LibraryInfo* library_info(ITypeLib* lib) {
    void* pv = nullptr;
    if (!lib || FAILED(lib->QueryInterface(kIID_Description, &pv))) return nullptr;
    return static_cast<TypeLib*>(pv)->info().get();
}

// Null for a coclass as well as for objects of another implementation; borrowed in the same way as
// the result of library_info.
const InterfaceInfo* interface_info(ITypeInfo* info) {
    void* pv = nullptr;
    if (!info || FAILED(info->QueryInterface(kIID_Description, &pv))) return nullptr;
    return static_cast<TypeInfo*>(pv)->iface();
}

// Writes a type the way Parser::type reads it: VT_ARRAY | VT_BSTR | VT_BYREF becomes
// "SAFEARRAY(BSTR)*".
std::string vartype_name(VARTYPE vt) {
    std::string s;
    VARTYPE base = vt & VT_TYPEMASK;
    for (const auto& t : kTypes)
        if (t.vt == base) s = t.name;
    // A type outside the table is shown by number, so VT_DECIMAL reads "VT14".
    if (s.empty()) s = base == VT_EMPTY ? "EMPTY" : "VT" + std::to_string(base);
    if (vt & VT_ARRAY) s = "SAFEARRAY(" + s + ")";
    if (vt & VT_BYREF) s += "*";
    return s;
}

}  // namespace rwd::com

using namespace rwd::com;

HRESULT LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib) {
    if (!pptlib) return E_POINTER;
    *pptlib = nullptr;
    if (!szFile || !*szFile) return E_INVALIDARG;
    std::string path;
    UINT id;
    split_resource(rwd::utf16_to_utf8(szFile), &path, &id);
    // Loaded as a data file, the module gives access to its resources without its entry point
    // being run.
    HMODULE m = LoadLibraryEx(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!m) return TYPE_E_CANTLOADLIBRARY;
    HRESULT hr = lib_from_module(m, id, pptlib);
    FreeLibrary(m);
    // Only REGKIND_REGISTER writes to the registry; REGKIND_DEFAULT acts like REGKIND_NONE here.
    if (FAILED(hr) || regkind != REGKIND_REGISTER) return hr;
    // Registered as the caller named it (a machine's path reads the same in every process).
    std::u16string full = rwd::utf8_to_utf16(path);
    // A bare file name has no folder. Empty text is passed on then, not null, so RegisterTypeLib
    // stores it as it is.
    size_t slash = path.find_last_of("\\/");
    std::u16string dir = rwd::utf8_to_utf16(slash == std::string::npos ? std::string() : path.substr(0, slash));
    hr = RegisterTypeLib(*pptlib, full.c_str(), dir.c_str());
    // On failure the caller gets the error and a null pointer, so there is nothing left to
    // release.
    if (FAILED(hr)) {
        (*pptlib)->Release();
        *pptlib = nullptr;
    }
    return hr;
}

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) { return LoadTypeLibEx(szFile, REGKIND_NONE, pptlib); }

HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) {
    if (!pptlib) return E_POINTER;
    *pptlib = nullptr;
    std::string base = "TypeLib\\" + guid_to_string(rguid);
    // The highest minor version of this major one that is at least the one asked for.
    std::optional<unsigned> best;
    // Asked for 1.2 with 1.1, 1.3, 1.a and 2.0 registered, the loop settles on 1.a: another major
    // never matches, and minors compare as hex numbers. Keys of any other form are passed over.
    for (const std::string& v : subkeys(base)) {
        unsigned maj = 0, min = 0;
        char tail = 0;
        if (std::sscanf(v.c_str(), "%x.%x%c", &maj, &min, &tail) != 2) continue;
        if (maj == wVerMajor && min >= wVerMinor && (!best || min > *best)) best = min;
    }
    if (!best) return TYPE_E_LIBNOTREGISTERED;
    std::string key = version_key(rguid, wVerMajor, static_cast<WORD>(*best));
    std::optional<std::string> path = get_default(HKEY_CLASSES_ROOT, key + "\\" + hex(lcid) + "\\win32");
    // Language 0 is the neutral entry, used when the requested language has no path.
    if (!path) path = get_default(HKEY_CLASSES_ROOT, key + "\\0\\win32");
    if (!path) return TYPE_E_LIBNOTREGISTERED;
    std::u16string file = rwd::utf8_to_utf16(*path);
    // The stored path may end in a resource number, which the loader splits off. LoadTypeLib
    // passes REGKIND_NONE, so nothing is registered again.
    return LoadTypeLib(file.c_str(), pptlib);
}

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
    if (!ptlib || !szFullPath) return E_POINTER;
    const LibraryInfo* lib = library_info(ptlib);
    // A library of another implementation shows no description and is refused before anything is
    // written.
    if (!lib) return E_INVALIDARG;
    std::string path = rwd::utf16_to_utf8(szFullPath);
    std::string help_dir;
    if (szHelpDir) {
        help_dir = rwd::utf16_to_utf8(szHelpDir);
    } else {
        // Without a help folder from the caller, the folder of the library's file is used.
        size_t slash = path.find_last_of("\\/");
        help_dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    std::string libid = guid_to_string(lib->libid);
    std::string key = version_key(lib->libid, lib->major, lib->minor);
    std::string version = hex(lib->major) + "." + hex(lib->minor);
    // The chain stops at the first failed write, and the keys written before it stay. The flags
    // are stored in decimal, whereas the version and language in the key names are hex.
    bool ok = set_default(key, rwd::utf16_to_utf8(lib->help.empty() ? lib->name : lib->help)) &&
              set_default(key + "\\FLAGS", std::to_string(lib->flags)) &&
              set_default(key + "\\" + hex(lib->lcid) + "\\win32", path) && set_default(key + "\\HELPDIR", help_dir);
    for (const auto& i : lib->interfaces) {
        if (!ok) break;
        // Interface keys are written for dual and dispatch interfaces; vtable-only ones are passed
        // over.
        if (i.kind == InterfaceKind::vtable) continue;
        std::string ik = "Interface\\" + guid_to_string(i.iid);
        // If another library had claimed this interface, its entry now names this one.
        // UnRegisterTypeLib compares that name before it touches the entry.
        ok = set_default(ik, rwd::utf16_to_utf8(i.name)) && set_default(ik + "\\TypeLib", libid) &&
             set_default(ik + "\\TypeLib", version, "Version");
    }
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

namespace {

// Another registered library (not `except`) whose file describes `iid` as a dispatch or dual
// interface: its LIBID and version ("1.0"), or nothing.
std::optional<std::pair<std::string, std::string>> other_library_describing(const IID& iid, const std::string& except) {
    for (const std::string& lib : subkeys("TypeLib")) {
        // Compared by LIBID, so all versions of the excluded library are left out.
        if (rwd::equal_no_case(lib, except)) continue;
        for (const std::string& version : subkeys("TypeLib\\" + lib)) {
            const std::string key = "TypeLib\\" + lib + "\\" + version;
            // A version's subkeys include FLAGS and HELPDIR beside the languages. They have no
            // win32 key below them and drop out at the path test.
            for (const std::string& lcid : subkeys(key)) {
                std::optional<std::string> path = get_default(HKEY_CLASSES_ROOT, key + "\\" + lcid + "\\win32");
                if (!path) continue;
                ITypeLib* tl = nullptr;
                std::u16string file = rwd::utf8_to_utf16(*path);
                // A registered file that is gone or does not parse cannot take over the interface.
                if (FAILED(LoadTypeLib(file.c_str(), &tl))) continue;
                bool found = false;
                // LoadTypeLib hands out this code's own TypeLib objects, so library_info cannot
                // give null here.
                for (const auto& i : library_info(tl)->interfaces) {
                    if (i.iid == iid && i.kind != InterfaceKind::vtable) found = true;
                }
                tl->Release();
                if (found) return std::make_pair(lib, version);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND) {
    std::string base = "TypeLib\\" + guid_to_string(libID);
    std::string key = version_key(libID, wVerMajor, wVerMinor);
    HKEY k = nullptr;
    // Opened just to tell a library that is not registered from a later failure to delete.
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return TYPE_E_LIBNOTREGISTERED;
    RegCloseKey(k);
    std::optional<std::string> path = get_default(HKEY_CLASSES_ROOT, key + "\\" + hex(lcid) + "\\win32");
    if (!path) path = get_default(HKEY_CLASSES_ROOT, key + "\\0\\win32");
    bool ok = true;
    // The interfaces are known only from the library's file, so this has to run before the version
    // key with the path is deleted. If the file does not load, their entries stay and the version
    // key is still removed.
    if (path) {
        ITypeLib* tl = nullptr;
        std::u16string file = rwd::utf8_to_utf16(*path);
        if (SUCCEEDED(LoadTypeLib(file.c_str(), &tl))) {
            std::string libid = guid_to_string(libID);
            for (const auto& i : library_info(tl)->interfaces) {
                std::string ik = "Interface\\" + guid_to_string(i.iid);
                std::optional<std::string> owner = get_default(HKEY_CLASSES_ROOT, ik + "\\TypeLib");
                // An entry that names another library belongs to that one and is left alone.
                if (!owner || !rwd::equal_no_case(*owner, libid)) continue;
                // An interface that another registered library also describes stays registered, named
                // by that library (several control libraries describe one shared interface).
                if (auto other = other_library_describing(i.iid, libid)) {
                    // `ok` stands last in the chain so that an earlier failure cannot skip this
                    // work, yet is still remembered.
                    ok = set_default(ik + "\\TypeLib", other->first) &&
                         set_default(ik + "\\TypeLib", other->second, "Version") && ok;
                } else {
                    ok = delete_tree(ik) && ok;
                }
            }
            tl->Release();
        }
    }
    // Takes the version with all its languages, whatever `lcid` was given.
    ok = delete_tree(key) && ok;
    // The LIBID key goes with its last version; while another version remains, it stays.
    if (ok && subkeys(base).empty()) ok = delete_tree(base);
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}
