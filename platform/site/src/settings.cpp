// The optional machine settings of the simulated network and the machines' accounts.
#include <crypt.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "site_internal.h"

namespace rwd::site {

namespace {

namespace fs = std::filesystem;

// Checks the optional settings of a machine, reads its drive capacities and keeps its accounts.
// Site::set and parse_machine_conf both pass values through machine_setting_problem, so the two
// paths share its rules. Accounts are lines of user, role and hash, split by colons, in a file in
// the machine's folder; add_account rewrites that file and check_account reads it afresh on each
// call. User and drive names are compared without regard to ASCII case.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_no_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool plain_text(std::string_view v, size_t max) {
    if (v.size() > max) return false;
    for (char c : v)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

// "D:4194304 SYS:1048576 /:8388608": drive letter, volume name or "/", a colon, decimal bytes.
struct Capacity {
    std::string drive;
    uint64_t bytes;
};
// out may be null when only the syntax matters. On failure it may already hold the words before
// the bad one. Empty text is valid and gives no capacities.
bool parse_capacities(std::string_view text, std::vector<Capacity>* out) {
    std::istringstream in{std::string(text)};
    std::string word;
    while (in >> word) {
        const size_t colon = word.rfind(':');
        // The name takes 1 to 15 characters and something must follow the colon: "D:4194304" has
        // its colon at index 1 and passes, while ":5" and "D:" fail.
        if (colon == std::string::npos || colon == 0 || colon + 1 >= word.size() || colon > 15) return false;
        const std::string drive = word.substr(0, colon), digits = word.substr(colon + 1);
        if (drive != "/")
            for (char c : drive)
                if (!name_char(c)) return false;
        // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
        // 18446744073709551615, so the sum cannot wrap.
        if (digits.size() > 19) return false;
        uint64_t v = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        if (out) out->push_back({drive, v});
    }
    return true;
}

fs::path accounts_file(const Machine& m) { return m.root / "accounts"; }

struct Account {
    std::string user;
    bool admin = false;
    std::string hash;
};

std::vector<Account> read_accounts(const Machine& m) {
    std::vector<Account> out;
    std::ifstream in(accounts_file(m));
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first two colons; the rest of the line is the hash. A line with fewer than
        // two colons is skipped.
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1) == "admin", line.substr(b + 1)});
    }
    return out;
}

// crypt(3) of `password` with `setting` (a salt for a new hash, the stored hash to check one).
std::string hash_with(std::string_view password, const char* setting) {
    // crypt_data is large, so it goes on the heap, and it must be cleared before its first use by
    // crypt_r.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof *data);
    const std::string pw(password);
    const char* h = crypt_r(pw.c_str(), setting, data.get());
    // crypt_r reports failure by null or by a string that starts with '*'; both become an empty
    // result, which add_account refuses to store.
    if (!h || h[0] == '*') return {};
    return h;
}

}  // namespace

const std::vector<std::string>& machine_setting_keys() {
    static const std::vector<std::string> keys = {
        "dmi_rpc_types", "dmi_transports", "dmi_description", "dmi_limits", "probeio_scenario", "ipx_address",
        "wv_limits", "workgroup", "comment", "nds_tree", "nds_context", "logon", "reachable", "name_lookup",
        "drive_capacity"};
    return keys;
}

std::string machine_setting_problem(std::string_view key, std::string_view value) {
    const std::string k(key), v(value);
    bool known = false;
    for (const auto& name : machine_setting_keys()) known = known || name == k;
    if (!known) return "unknown machine setting '" + k + "'";
    // An empty value is accepted for any known key and clears the setting; format_machine_conf
    // then leaves its line out.
    if (value.empty()) return {};
    auto bad = [&](const std::string& why) { return "bad " + k + " '" + v + "' (" + why + ")"; };
    if (k == "ipx_address" && !valid_ipx_address(value))
        return bad("NNNNNNNN.HHHHHHHHHHHH: 8 hex digits, a dot, 12 hex digits");
    if ((k == "workgroup" || k == "nds_tree") && !valid_machine_name(value))
        return bad("1 to 15 letters, digits, '-' or '_'");
    if (k == "nds_context") {
        bool ok = value.size() <= 63;
        for (char c : value) ok = ok && (name_char(c) || c == '.');
        if (!ok) return bad("up to 63 letters, digits, '-', '_' or '.'");
    }
    if (k == "logon" && v != "open" && v != "accounts") return bad("open or accounts");
    if (k == "reachable" && v != "yes" && v != "no") return bad("yes or no");
    if (k == "name_lookup" && v != "on" && v != "off") return bad("on or off");
    if (k == "drive_capacity" && !parse_capacities(value, nullptr))
        return bad("DRIVE:BYTES words, DRIVE a letter, a volume or '/'");
    if (!plain_text(value, k == "comment" ? 255 : 1024)) return bad("at most 255 characters, no control characters");
    return {};
}

std::string Machine::browse_comment() const {
    if (!comment.empty() || kind != Kind::UnixWare) return comment;
    return "SCO VisionFS file service";
}

std::optional<uint64_t> Machine::capacity_of(std::string_view drive) const {
    std::vector<Capacity> all;
    if (!parse_capacities(drive_capacity, &all)) return std::nullopt;
    // When a drive is named twice, the first entry counts.
    for (const auto& c : all)
        if (same_no_case(c.drive, drive)) return c.bytes;
    return std::nullopt;
}

bool valid_account_name(std::string_view user) {
    if (user.empty() || user.size() > 20) return false;
    // A colon would break the fields of the accounts file, and a newline would break its lines.
    for (char c : user)
        if (static_cast<unsigned char>(c) <= 0x20 || c == ':' || c == 0x7F) return false;
    return true;
}

void add_account(const Machine& m, std::string_view user, std::string_view password, bool admin) {
    if (!valid_account_name(user))
        throw SiteError("bad user name '" + std::string(user) + "': 1 to 20 characters, no blank, ':' or control character");
    if (password.empty()) throw SiteError("an account needs a password");
    // Given no random bytes, libcrypt draws the salt itself. The string is allocated for the
    // caller, hence the free below.
    const char* salt = crypt_gensalt_ra("$6$", 0, nullptr, 0);
    if (!salt) throw SiteError("cannot make a password salt: " + std::string(std::strerror(errno)));
    const std::string hash = hash_with(password, salt);
    std::free(const_cast<char*>(salt));
    if (hash.empty()) throw SiteError("cannot hash the password");
    std::string text;
    // An entry with the same name is left out, so adding an existing user replaces the password
    // and the role.
    for (const auto& a : read_accounts(m))
        if (!same_no_case(a.user, user)) text += a.user + ":" + (a.admin ? "admin" : "user") + ":" + a.hash + "\n";
    text += std::string(user) + ":" + (admin ? "admin" : "user") + ":" + hash + "\n";
    const fs::path file = accounts_file(m), tmp = file.string() + ".new";
    // Mode 0600 because the file holds password hashes; O_NOFOLLOW refuses a symbolic link at the
    // temporary name.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw SiteError("cannot write " + tmp.string() + ": " + std::strerror(errno));
    // A short write counts as failure, and the old accounts file then stays in place.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw SiteError("cannot write " + file.string());
    }
}

AccountCheck check_account(const Machine& m, std::string_view user, std::string_view password) {
    for (const auto& a : read_accounts(m)) {
        if (!same_no_case(a.user, user)) continue;
        if (password.empty() || hash_with(password, a.hash.c_str()) != a.hash) return AccountCheck::WrongPassword;
        return a.admin ? AccountCheck::Administrator : AccountCheck::User;
    }
    return AccountCheck::Unknown;
}

}  // namespace rwd::site
