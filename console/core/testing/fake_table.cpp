// The answer table's parser.
#include "fake_table.h"

#include <vector>

#include "base/text.h"

namespace {

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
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
    if (!(v & 0x80000000u)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool parseNumber(std::string_view s, long long lo, long long hi, long long& out) {
    if (s.empty() || s.size() > 12) return false;
    std::string t(s);
    char* end = nullptr;
    long long v = rwd::c_strtoll(t.c_str(), &end, 10);
    if (!end || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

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
        if (f[0] == "!language") {
            if (f.size() != 2) return bad("!language takes one text");
            table.language = std::string(f[1]);
        } else if (f[0] == "!lose-after") {
            long long n = 0;
            if (f.size() != 2 || !parseNumber(f[1], 0, 1000000, n)) return bad("!lose-after takes a count");
            table.loseAfter = static_cast<unsigned>(n);
        } else if (f[0] == "!fail-next-write") {
            int32_t hr = 0;
            if (f.size() != 2 || !parseFailure(f[1], hr)) return bad("!fail-next-write takes a failing 0xHRESULT");
            table.failNextWrite = hr;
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
            table.values[{std::string(f[0]), static_cast<int>(id)}] = e;
        }
    }
    return true;
}
