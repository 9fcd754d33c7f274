// Number formatting and parsing in the C locale, whatever locale the user or the process has set.
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

#include "base/text.h"

namespace rwd {
namespace {

// Created once on first use and kept for the life of the process, so the functions here can share
// it without freeing it.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Makes the C locale the calling thread's locale for the lifetime of the object.
class CLocaleScope {
public:
    // uselocale changes the calling thread only and returns the locale it replaces, which the
    // destructor puts back on every way out.
    CLocaleScope() : previous_(uselocale(c_locale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    // A copy would restore the earlier locale a second time, possibly in the middle of another
    // scope.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

}  // namespace

std::string c_vformat(const char* fmt, va_list args) {
    CLocaleScope scope;
    char small[256];
    va_list copy;
    // Each vsnprintf uses up its list, so both passes work on copies of the caller's arguments.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    // A formatting error gives an empty string, which looks the same as an empty result.
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    // The first pass returned the full length without the terminator: a 300-character result needs
    // 301 bytes.
    std::vector<char> big(static_cast<size_t>(n) + 1);
    va_copy(copy, args);
    std::vsnprintf(big.data(), big.size(), fmt, copy);
    va_end(copy);
    return std::string(big.data(), static_cast<size_t>(n));
}

std::string c_format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = c_vformat(fmt, args);
    va_end(args);
    return s;
}

int c_snprintf(char* buf, size_t size, const char* fmt, ...) {
    CLocaleScope scope;
    va_list args;
    va_start(args, fmt);
    // The return value is the full length of the text, so a value of size or more means the output
    // was cut.
    int n = std::vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}

// These parsers take the locale as an argument, so the thread's locale need not be switched. The
// decimal separator is the point: "1,5" gives 1 and leaves end at the comma.
double c_strtod(const char* text, char** end) { return strtod_l(text, end, c_locale()); }
long c_strtol(const char* text, char** end, int base) { return strtol_l(text, end, base, c_locale()); }
unsigned long c_strtoul(const char* text, char** end, int base) { return strtoul_l(text, end, base, c_locale()); }
long long c_strtoll(const char* text, char** end, int base) { return strtoll_l(text, end, base, c_locale()); }
unsigned long long c_strtoull(const char* text, char** end, int base) {
    return strtoull_l(text, end, base, c_locale());
}

}  // namespace rwd
