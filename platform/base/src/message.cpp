// FormatMessage over the system's message table or a caller's string, and the LocalAlloc blocks it
// hands out.
#include "base/message.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace {

// ---- LocalAlloc blocks -------------------------------------------------------------------------

struct Blocks {
    std::mutex lock;
    // Addresses handed out by LocalAlloc and not yet freed. LocalFree accepts a pointer only if it
    // is in this set, so a foreign or already freed pointer never reaches std::free.
    std::unordered_set<void*> live;
};

Blocks& blocks() {
    static Blocks* b = new Blocks;  // never destroyed: blocks may be freed from exit handlers
    return *b;
}

// ---- Inserts -----------------------------------------------------------------------------------

enum class ArgKind { None, Int32, Int64, String, WideString };

// One %n!fmt! insert, parsed.
struct Insert {
    int index = 0;           // 1..99
    std::string flags;       // flags, width and precision as written (digits only)
    char conversion = 's';   // d i u x X o c s
    // A bare %n keeps this default, since parse_format changes it only when a format is given.
    ArgKind kind = ArgKind::String;
};

// Parses the part after "%n": an optional "!fmt!". On return `pos` is past the insert.
// Returns false for a format this formatter does not accept.
bool parse_format(std::string_view text, size_t& pos, Insert& ins) {
    if (pos >= text.size() || text[pos] != '!') return true;  // plain %n: a string
    size_t close = text.find('!', pos + 1);
    // An opening '!' with no closing one is rejected, not taken as punctuation: "%1!" alone fails.
    if (close == std::string_view::npos) return false;
    std::string_view f = text.substr(pos + 1, close - pos - 1);
    pos = close + 1;
    size_t i = 0;
    while (i < f.size() && std::strchr("-+ #0", f[i])) ++i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    if (i < f.size() && f[i] == '.') {
        ++i;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    }
    // Covers everything before the size prefix. For "!08I64x!" this is "08", the rest "I64x" gives
    // Int64 and 'x', and format_insert rebuilds it as "%08llx". A '*' width is not consumed above,
    // so it fails the one-character check below.
    ins.flags = std::string(f.substr(0, i));
    bool wide64 = false, wide_char = false;
    std::string_view rest = f.substr(i);
    if (rest.starts_with("I64") || rest.starts_with("ll")) {
        wide64 = true;
        rest.remove_prefix(rest[0] == 'I' ? 3 : 2);
    } else if (rest.starts_with("I32")) {
        rest.remove_prefix(3);
    } else if (rest.starts_with("h")) {
        rest.remove_prefix(1);
    } else if (rest.starts_with("l") || rest.starts_with("w")) {
        wide_char = true;  // a 32-bit LONG for numbers (as on the platform), a wide string for s
        rest.remove_prefix(1);
    }
    // Exactly one conversion letter must be left, which rejects an empty format as well as
    // trailing characters.
    if (rest.size() != 1) return false;
    ins.conversion = rest[0];
    switch (ins.conversion) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
            ins.kind = wide64 ? ArgKind::Int64 : ArgKind::Int32;
            return true;
        case 'c':
            if (wide64) return false;
            ins.kind = ArgKind::Int32;
            return true;
        case 's':
            if (wide64) return false;
            ins.kind = wide_char ? ArgKind::WideString : ArgKind::String;
            return true;
        case 'S':
            if (wide64) return false;
            // The wide kind already records the difference, so later code sees only 's'.
            ins.conversion = 's';
            ins.kind = ArgKind::WideString;
            return true;
        default:
            return false;
    }
}

// The value of one argument, taken out of the caller's list.
struct ArgValue {
    // An argument array fills both members from the same slot; a va_list fills just the one its
    // kind calls for. format_insert reads the member that matches the insert's kind.
    int64_t number = 0;
    const void* pointer = nullptr;
};

// Rebuilds a printf format from the parsed parts and passes a value whose C type matches it. The
// caller's size prefix is not copied: the kind decides whether "ll" is added.
std::string format_insert(const Insert& ins, const ArgValue& v) {
    std::string conversion_text = "%" + ins.flags;
    switch (ins.kind) {
        case ArgKind::Int64:
            conversion_text += "ll";
            conversion_text += ins.conversion;
            return rwd::c_format(conversion_text.c_str(), static_cast<long long>(v.number));
        case ArgKind::Int32:
            conversion_text += ins.conversion;
            // The value is cut to 32 bits first, then read as signed or unsigned. An array slot
            // holding 0xFFFFFFFF prints as -1 with 'd' and as 4294967295 with 'u'.
            if (ins.conversion == 'd' || ins.conversion == 'i' || ins.conversion == 'c')
                return rwd::c_format(conversion_text.c_str(), static_cast<int>(static_cast<int32_t>(v.number)));
            return rwd::c_format(conversion_text.c_str(), static_cast<unsigned>(static_cast<uint32_t>(v.number)));
        case ArgKind::String:
            conversion_text += 's';
            return rwd::c_format(conversion_text.c_str(), v.pointer ? static_cast<const char*>(v.pointer) : "(null)");
        case ArgKind::WideString: {
            // Converted to UTF-8 before formatting, so that the output holds one encoding and
            // width and precision apply to the converted text.
            std::string s = v.pointer ? rwd::utf16_to_utf8(static_cast<const char16_t*>(v.pointer)) : "(null)";
            conversion_text += 's';
            return rwd::c_format(conversion_text.c_str(), s.c_str());
        }
        case ArgKind::None:
            break;
    }
    return std::string();
}

// Expands one message text in two passes: the first checks the inserts and learns their types, the
// second writes the output. One object serves one run, because `out` and `soft_tail` are not
// reset.
struct Formatter {
    DWORD flags;
    // Really a pointer to an array of DWORD_PTR when FORMAT_MESSAGE_ARGUMENT_ARRAY is set. May be
    // null as long as no insert has to be filled.
    va_list* va;
    std::string out;
    size_t soft_tail = 0;  // spaces at the end of `out` that stand for the text's own line breaks

    void put(std::string_view s) {
        out.append(s);
        // Real output after a soft break makes its space an inner one that must stay. An insert
        // that expands to nothing leaves the count alone, so the space before it can still be
        // trimmed.
        if (!s.empty()) soft_tail = 0;
    }
    void put_soft_break() {
        out += ' ';
        ++soft_tail;
    }

    // Formats `text`; returns 0 or the error code.
    DWORD run(std::string_view text) {
        const bool ignore = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
        const bool one_line = (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK;

        // First pass: the inserts, so that a va_list can be read in order with the right types.
        std::vector<Insert> inserts;
        // Indexed by insert number, 1 to 99; slot 0 is unused. An entry still None after the pass
        // is a number the text skips.
        std::vector<ArgKind> kinds(100, ArgKind::None);
        int highest = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%' || i + 1 >= text.size()) continue;
            char d = text[i + 1];
            if (d < '1' || d > '9') {
                // Without this, the second '%' of "%%1" would be taken for the start of insert 1.
                ++i;  // an escape: skip its character
                continue;
            }
            Insert ins;
            size_t p = i + 1;
            ins.index = text[p++] - '0';
            // At most two digits are taken: "%12" is insert 12, and "%100" is insert 10 followed
            // by a literal 0.
            if (p < text.size() && text[p] >= '0' && text[p] <= '9') ins.index = ins.index * 10 + (text[p++] - '0');
            if (!ignore) {
                if (!parse_format(text, p, ins)) return ERROR_INVALID_PARAMETER;
                // One argument can be fetched with one type only. "%1!d! %1!x!" passes, as both
                // are Int32, but "%1 %1!d!" fails because a plain %1 is a string.
                if (kinds[ins.index] != ArgKind::None && kinds[ins.index] != ins.kind) return ERROR_INVALID_PARAMETER;
                kinds[ins.index] = ins.kind;
                if (ins.index > highest) highest = ins.index;
            }
            i = p - 1;
        }

        // With inserts ignored `highest` stays 0, so no argument is read and a null argument list
        // is accepted.
        std::vector<ArgValue> args(static_cast<size_t>(highest) + 1);
        if (highest > 0) {
            if (!va) return ERROR_INVALID_PARAMETER;
            if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
                const DWORD_PTR* array = reinterpret_cast<const DWORD_PTR*>(va);
                for (int n = 1; n <= highest; ++n) {
                    args[n].number = static_cast<int64_t>(array[n - 1]);
                    args[n].pointer = reinterpret_cast<const void*>(array[n - 1]);
                }
            } else {
                // A va_list can be read only forwards, so skipped numbers must be fetched too. For
                // "%1 %3!d!" argument 2 is read as a pointer and dropped to reach argument 3. This
                // advances the caller's list.
                for (int n = 1; n <= highest; ++n) {
                    switch (kinds[n]) {
                        case ArgKind::Int32: args[n].number = va_arg(*va, int); break;
                        case ArgKind::Int64: args[n].number = va_arg(*va, long long); break;
                        case ArgKind::String:
                        case ArgKind::WideString:
                        case ArgKind::None: args[n].pointer = va_arg(*va, const void*); break;
                    }
                }
            }
        }

        // Second pass: the text.
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\r' || c == '\n') {
                if (!one_line) {
                    put(std::string_view(&text[i], 1));
                    continue;
                }
                // CR LF counts as one break and gives one space, not two.
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                put_soft_break();
                continue;
            }
            if (c != '%') {
                put(std::string_view(&text[i], 1));
                continue;
            }
            if (i + 1 >= text.size()) {
                put("%");
                continue;
            }
            char d = text[i + 1];
            if (d >= '1' && d <= '9') {
                Insert ins;
                size_t p = i + 1;
                ins.index = text[p++] - '0';
                if (p < text.size() && text[p] >= '0' && text[p] <= '9') ins.index = ins.index * 10 + (text[p++] - '0');
                if (ignore) {
                    put(text.substr(i, p - i));  // a following "!fmt!" is copied as ordinary text
                } else {
                    // The result can be ignored: the first pass has already accepted this same
                    // insert. The call is needed to refill `ins` and move `p` past the format.
                    parse_format(text, p, ins);
                    put(format_insert(ins, args[ins.index]));
                }
                // The loop's own increment then lands on the first character after the insert.
                i = p - 1;
                continue;
            }
            ++i;
            switch (d) {
                // Ends the message here and drops the rest of the text. Clearing the count keeps
                // the spaces of preceding line breaks, so in one-line mode "Name:\n%0" gives
                // "Name: " with its space.
                case '0': soft_tail = 0; return finish();
                case 'n': put("\r\n"); break;
                case 'r': put("\r"); break;
                case 't': put("\t"); break;
                case '%': case '.': case '!': case ' ': put(std::string_view(&text[i], 1)); break;
                default: put(text.substr(i - 1, 2)); break;  // not an escape: kept as written
            }
        }
        return finish();
    }

    DWORD finish() {
        // Trims only the spaces made from trailing line breaks: in one-line mode "Done.\r\n"
        // becomes "Done.", while spaces written in the text itself stay. Each counted break added
        // one character, so the size cannot go below zero.
        out.resize(out.size() - soft_tail);
        return 0;
    }
};

bool language_known(DWORD lang) {
    // Only the primary language counts, so every English sublanguage is accepted.
    WORD primary = PRIMARYLANGID(lang);
    return lang == 0 || primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

}  // namespace

extern "C" DWORD FormatMessage(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                               LPSTR lpBuffer, DWORD nSize, va_list* Arguments) {
    constexpr DWORD known = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                            FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_SYSTEM |
                            FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    DWORD width = dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    bool from_string = dwFlags & FORMAT_MESSAGE_FROM_STRING, from_system = dwFlags & FORMAT_MESSAGE_FROM_SYSTEM;
    // Equal source flags mean both or neither were given, and exactly one is required. The width
    // is all or nothing: 0 keeps line breaks, the full mask joins lines, and other widths are
    // refused. lpBuffer is needed even when allocating, because the block's address is stored
    // through it.
    if ((dwFlags & ~known) || from_string == from_system || (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK) ||
        !lpBuffer || (from_string && !lpSource)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string_view text;
    if (from_string) {
        text = static_cast<const char*>(lpSource);
    } else {
        if (!language_known(dwLanguageId)) {
            SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
            return 0;
        }
        text = rwd::base::system_message_text(dwMessageId);
        if (text.empty()) {
            SetLastError(ERROR_MR_MID_NOT_FOUND);
            return 0;
        }
    }
    Formatter f{dwFlags, Arguments, {}, 0};
    if (DWORD err = f.run(text)) {
        SetLastError(err);
        return 0;
    }
    const std::string& out = f.out;
    // Keeps the length, and the length plus its terminator, within a DWORD for the arithmetic
    // below.
    if (out.size() >= 0x7FFFFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    DWORD len = static_cast<DWORD>(out.size());
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // When allocating, nSize is a minimum: a text of 20 characters gets 21 bytes with nSize
        // 10, and 100 bytes with nSize 100. The caller releases the block with LocalFree.
        SIZE_T bytes = std::max<SIZE_T>(nSize, static_cast<SIZE_T>(len) + 1);
        char* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
        // LocalAlloc has already set the last error.
        if (!block) return 0;
        std::memcpy(block, out.c_str(), len + 1);
        *reinterpret_cast<LPSTR*>(lpBuffer) = block;
        return len;
    }
    // The text is never cut. Five characters need nSize of at least 6, and on failure the buffer
    // is left untouched.
    if (len + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, out.c_str(), len + 1);
    return len;
}

extern "C" HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    // LMEM_ZEROINIT is the only flag bit accepted, so blocks are always fixed and the handle is
    // the address itself.
    if (uFlags & ~static_cast<UINT>(LMEM_ZEROINIT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // malloc(0) may return null, which would look like a failure, so an empty request gets one
    // byte.
    size_t n = uBytes ? uBytes : 1;
    void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, n) : std::malloc(n);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Blocks& b = blocks();
    std::lock_guard<std::mutex> g(b.lock);
    b.live.insert(p);
    return p;
}

extern "C" HLOCAL LocalFree(HLOCAL hMem) {
    // Null counts as freed. Success returns null and failure returns the handle, the reverse of
    // what a pointer result usually suggests.
    if (!hMem) return nullptr;
    Blocks& b = blocks();
    {
        std::lock_guard<std::mutex> g(b.lock);
        // The address leaves the set before the memory is freed. In the other order, another
        // thread could be given the same address by LocalAlloc and have its new entry erased here.
        // Of two calls racing on one block, only one finds it in the set.
        if (b.live.erase(hMem) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return hMem;
        }
    }
    std::free(hMem);
    return nullptr;
}
