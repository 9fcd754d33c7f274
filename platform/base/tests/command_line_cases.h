// Argument lines and the fields the platform's splitting rules give for them. Shared by the
// process tests (each line handed to a real child through CreateProcess) and the class library's
// command-line walk, which splits m_lpCmdLine with the same rules.
#pragma once

#include <string>
#include <vector>

namespace rwd::test {

struct ArgumentLineCase {
    const char* line;               // the arguments, as they follow the program on a command line
    std::vector<std::string> args;  // what the child's argv[1..] holds
};

inline const std::vector<ArgumentLineCase>& argument_line_cases() {
    static const std::vector<ArgumentLineCase> cases = {
        {"a b\tc", {"a", "b", "c"}},
        {"\"two words\" plain", {"two words", "plain"}},
        {"  lead and trail  ", {"lead", "and", "trail"}},
        {"mid\"dle quo\"te", {"middle quote"}},
        {"a\\b c\\\\d", {"a\\b", "c\\\\d"}},                  // backslashes not before a quote: literal
        {"\"C:\\Program Files\\\\\" next", {"C:\\Program Files\\", "next"}},  // 2n + quote: n, quote ends
        {"say\\\"hi\\\"", {"say\"hi\""}},                     // 2n+1 + quote: n and a literal quote
        {"\"a\"\"b\"", {"a\"b"}},                             // "" inside quotes: a literal quote
        {"\"\" x", {"", "x"}},                                // an empty quoted field
        {"open \"never closed", {"open", "never closed"}},    // unbalanced: the field runs to the end
        {"\"", {""}},
        {"\\\\\\\"", {"\\\""}},
        {"/rpc:ncacn_ip_tcp /net:TCP /addr:127.0.0.1", {"/rpc:ncacn_ip_tcp", "/net:TCP", "/addr:127.0.0.1"}},
        {"", {}},
    };
    return cases;
}

}  // namespace rwd::test
