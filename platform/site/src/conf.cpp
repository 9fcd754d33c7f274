// The two settings files of a site, site.conf and machine.conf: `key = value` lines, read strictly so
// that a damaged or hand-edited file gives an error that names the file and the line.
#include <set>

#include "site_internal.h"

namespace rwd::site::detail {

namespace {

// Turns settings text into checked structs and back. parse_conf splits the text into entries that
// carry their line number, Entries checks the keys, and parse_site_conf and parse_machine_conf
// check the values and throw SiteError at the first problem. The format functions write the same
// syntax, so a key added on one side has to be known on the other. Optional machine settings pass
// through machine_setting_keys() and machine_setting_field(), which must agree. Smaller checks
// such as parse_ipv4 and build_problem are also used when Site::add makes a machine, so both paths
// apply the same rules.
[[noreturn]] void fail_at(const std::string& label, int line, const std::string& what) {
    throw SiteError(label + ":" + std::to_string(line) + ": " + what);
}

[[noreturn]] void fail_file(const std::string& label, const std::string& what) {
    throw SiteError(label + ": " + what);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is malformed.
size_t utf8_sequence(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (b < 0x80) return 1;
    // C0 and C1 could only start overlong forms of ASCII, so they are left out and a two-byte
    // sequence needs no range check later. The mask keeps the payload bits of the lead byte: for
    // C3 A9, cp starts as 3.
    if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; }
    else return 0;
    // A sequence cut off by the end of the text is malformed; the test also keeps the loop below
    // inside the view.
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses overlong forms and values past U+10FFFF: E0 80 80 decodes to 0, below 0x800, and F4
    // 90 80 80 decodes to 0x110000.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    // Surrogates are not valid in UTF-8: ED A0 80 decodes to 0xD800 and is refused.
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return len;
}

// Empty when the text is UTF-8 without control characters (a tab is allowed when `tabs`).
std::string text_problem(std::string_view s, bool tabs) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b < 0x20 && !(tabs && b == '\t')) || b == 0x7F) return "control character in text";
        const size_t n = utf8_sequence(s, i);
        if (n == 0) return "text is not valid UTF-8";
        i += n;
    }
    return {};
}

// Takes decimal digits alone, without sign or blanks; leading zeros are accepted. out is written
// only on success.
bool parse_u32(std::string_view text, uint32_t& out) {
    // Ten digits are enough for 4294967295, and even 9999999999 fits the 64-bit sum, so the range
    // test can wait until after the loop.
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    uint64_t v = 0;
    for (char c : text) v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool parse_octet(std::string_view part, uint8_t& out) {
    if (part.empty() || part.size() > 3) return false;
    if (part.size() > 1 && part[0] == '0') return false;  // no leading zeros: "010" is not 10 or 8
    uint32_t v;
    if (!parse_u32(part, v) || v > 255) return false;
    out = static_cast<uint8_t>(v);
    return true;
}

// Collects the entries of one file by key, refusing unknown and repeated keys.
class Entries {
public:
    // Checks the keys before storing the entries. A key in single may appear at most once but may
    // also be absent; that is reported when get() asks for it, so the parsers decide which keys
    // are required.
    Entries(std::vector<ConfEntry> entries, const std::string& label, std::set<std::string> single,
            std::set<std::string> repeated)
        : label_(label) {
        std::set<std::string> seen;
        for (auto& e : entries) {
            if (repeated.count(e.key)) continue;
            if (!single.count(e.key)) fail_at(label, e.line, "unknown key '" + e.key + "'");
            if (!seen.insert(e.key).second) fail_at(label, e.line, "'" + e.key + "' given twice");
        }
        entries_ = std::move(entries);
    }

    // The reference points into entries_ and lasts as long as this object. A missing key has no
    // line to name, so the error gives the file alone.
    const ConfEntry& get(const std::string& key) const {
        for (const auto& e : entries_)
            if (e.key == key) return e;
        fail_file(label_, "missing '" + key + "'");
    }

    // Keeps the order of the file and gives an empty list for an absent key, which lets optional
    // keys be read without an error.
    std::vector<const ConfEntry*> all(const std::string& key) const {
        std::vector<const ConfEntry*> out;
        for (const auto& e : entries_)
            if (e.key == key) out.push_back(&e);
        return out;
    }

    uint32_t number(const std::string& key) const {
        const auto& e = get(key);
        uint32_t v;
        if (!parse_u32(e.value, v)) fail_at(label_, e.line, "'" + key + "' is not a number: '" + e.value + "'");
        return v;
    }

private:
    std::string label_;
    std::vector<ConfEntry> entries_;
};

// One `key = value` line; an empty value leaves no trailing blank.
std::string conf_line(std::string_view key, std::string_view value) {
    std::string out(key);
    out += value.empty() ? " =" : " = ";
    out += value;
    out += '\n';
    return out;
}

}  // namespace

// Repeated keys pass here, because which keys may repeat is known to Entries and not to this
// function.
std::vector<ConfEntry> parse_conf(std::string_view text, const std::string& label) {
    std::vector<ConfEntry> out;
    int line_no = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so the number matches the line an
        // editor shows.
        ++line_no;
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // A CRLF line must lose its '\r' before the text check, which would refuse it as a control
        // character.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Runs before comments are skipped, so bad UTF-8 in a comment line is an error as well.
        if (auto why = text_problem(line, true); !why.empty()) fail_at(label, line_no, why);
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;
        // The first '=' splits the line, so a value may hold more of them: "comment = a=b" gives
        // the value "a=b". A '#' inside a value is kept too, since it marks a comment only at the
        // start of a line.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) fail_at(label, line_no, "expected 'key = value'");
        const std::string_view key = trim(line.substr(0, eq));
        if (key.empty()) fail_at(label, line_no, "missing key before '='");
        for (char c : key)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
                fail_at(label, line_no, "bad key '" + std::string(key) + "'");
        out.push_back({std::string(key), std::string(trim(line.substr(eq + 1))), line_no});
    }
    return out;
}

bool valid_network(std::string_view network) {
    uint8_t a[4];
    const std::string probe = std::string(network) + ".1";
    return parse_ipv4(probe, a) && a[0] == 127 && a[1] >= 1 && a[1] <= 254;
}

// out may be partly filled when this returns false. Octets take no leading zeros, so an address
// has one spelling and can be compared as text elsewhere.
bool parse_ipv4(std::string_view text, uint8_t out[4]) {
    for (int i = 0; i < 4; ++i) {
        const size_t dot = text.find('.');
        const bool last = i == 3;
        // The first three parts need a dot after them and the fourth must have none, so "1.2.3"
        // and "1.2.3.4.5" are both refused.
        if (last != (dot == std::string_view::npos)) return false;
        if (!parse_octet(text.substr(0, dot), out[i])) return false;
        text = last ? std::string_view{} : text.substr(dot + 1);
    }
    return true;
}

// The second octet starts at 1 because valid_network refuses 127.0.Y. After the modulo, 0 gives
// 127.1.0 and 300 gives 127.2.44 (1 + 300 / 256 = 2, 300 % 256 = 44).
std::string network_from_index(uint32_t index) {
    index %= kNetworkCount;
    return "127." + std::to_string(1 + index / 256) + "." + std::to_string(index % 256);
}

std::string service_pack_problem(std::string_view text) {
    if (text.size() > 127) return "service pack text is longer than 127 bytes";
    if (auto why = text_problem(text, false); !why.empty()) return "service pack: " + why;
    // parse_conf trims values, so a blank at either end would be lost when the file is read back.
    if (!text.empty() && (is_blank(text.front()) || is_blank(text.back())))
        return "service pack text begins or ends with a blank";
    return {};
}

std::string build_problem(Kind kind, uint32_t build) {
    if (kind == Kind::Win9x && build > 0xFFFF) return "a Windows 9x build number is at most 65535";
    return {};
}

// Starting values for Site::add. A MachineSpec can replace the build and the service pack; the
// version and platform_id are taken from here unchanged.
KindDefaults kind_defaults(Kind kind) {
    switch (kind) {
        case Kind::WinNT: return {4, 0, 1381, "Service Pack 3", 2};
        case Kind::Win9x: return {4, 10, 1998, "", 1};
        case Kind::NetWare: return {4, 11, 0, "", 0};
        case Kind::UnixWare: return {7, 1, 1, "", 0};
    }
    return {0, 0, 0, "", 0};
}

SiteConf parse_site_conf(std::string_view text, const std::string& label) {
    const Entries e(parse_conf(text, label), label, {"network", "dmi_port", "local"}, {"machine"});
    SiteConf conf;
    const auto& net = e.get("network");
    if (!valid_network(net.value))
        fail_at(label, net.line, "bad network '" + net.value + "' (expected 127.X.Y with X in 1..254)");
    conf.network = net.value;
    const uint32_t port = e.number("dmi_port");
    // Checked before the cast to 16 bits, which would turn 65536 into 0.
    if (port == 0 || port > 65535) fail_at(label, e.get("dmi_port").line, "dmi_port out of range");
    conf.dmi_port = static_cast<uint16_t>(port);
    for (const ConfEntry* m : e.all("machine")) {
        if (!valid_machine_name(m->value)) fail_at(label, m->line, "bad machine name '" + m->value + "'");
        for (const auto& earlier : conf.machines)
            if (same_machine_name(earlier, m->value))
                fail_at(label, m->line, "machine '" + m->value + "' listed twice");
        conf.machines.push_back(m->value);
    }
    const auto& local = e.get("local");
    conf.local = local.value;
    // A site without machines must have an empty local machine; the key itself is still required.
    if (conf.machines.empty()) {
        if (!conf.local.empty()) fail_at(label, local.line, "local machine '" + conf.local + "' is not listed");
    } else {
        bool listed = false;
        // An exact comparison, unlike the case-blind one for duplicates: local must be spelled as
        // in its machine line.
        for (const auto& m : conf.machines) listed = listed || m == conf.local;
        if (!listed) fail_at(label, local.line, "local machine '" + conf.local + "' is not listed");
    }
    return conf;
}

std::string format_site_conf(const SiteConf& conf) {
    std::string out =
        "# Rackwarden site settings, kept by the site library and rwdsite.\n"
        "# network: the site's loopback /24; machine: one line per machine, in creation order.\n";
    out += conf_line("network", conf.network);
    out += conf_line("dmi_port", std::to_string(conf.dmi_port));
    // Written even when empty, because parse_site_conf requires the key.
    out += conf_line("local", conf.local);
    for (const auto& m : conf.machines) out += conf_line("machine", m);
    return out;
}

// Gives the member of m that holds the key, or null for an unknown key. Callers dereference the
// result for keys of machine_setting_keys() without a test, so a key added to that list must be
// added to this table too.
std::string* machine_setting_field(Machine& m, std::string_view key) {
    const std::pair<const char*, std::string Machine::*> fields[] = {
        {"dmi_rpc_types", &Machine::dmi_rpc_types}, {"dmi_transports", &Machine::dmi_transports},
        {"dmi_description", &Machine::dmi_description}, {"dmi_limits", &Machine::dmi_limits},
        {"probeio_scenario", &Machine::probeio_scenario}, {"ipx_address", &Machine::ipx_address},
        {"wv_limits", &Machine::wv_limits}, {"workgroup", &Machine::workgroup}, {"comment", &Machine::comment},
        {"nds_tree", &Machine::nds_tree}, {"nds_context", &Machine::nds_context}, {"logon", &Machine::logon},
        {"reachable", &Machine::reachable}, {"name_lookup", &Machine::name_lookup},
        {"drive_capacity", &Machine::drive_capacity}};
    for (const auto& [name, field] : fields)
        if (key == name) return &(m.*field);
    return nullptr;
}

// An empty network skips the test that the address lies in the site's network. m.root is not set
// here; Site::load fills it in.
Machine parse_machine_conf(std::string_view text, const std::string& label, std::string_view network) {
    // A new optional setting must be named here as well, or a file that holds it is refused for an
    // unknown key.
    const Entries e(parse_conf(text, label), label,
                    {"name", "kind", "major", "minor", "build", "service_pack", "platform_id", "address",
                     "dmi_rpc_types", "dmi_transports", "dmi_description", "dmi_limits",
                     "probeio_scenario", "ipx_address", "wv_limits", "workgroup", "comment", "nds_tree",
                     "nds_context", "logon", "reachable", "name_lookup", "drive_capacity"},
                    {});
    Machine m;
    const auto& name = e.get("name");
    if (!valid_machine_name(name.value)) fail_at(label, name.line, "bad machine name '" + name.value + "'");
    m.name = name.value;
    const auto& kind = e.get("kind");
    const auto k = parse_kind(kind.value);
    if (!k) fail_at(label, kind.line, "unknown kind '" + kind.value + "'");
    m.kind = *k;
    m.major = e.number("major");
    m.minor = e.number("minor");
    m.build = e.number("build");
    if (auto why = build_problem(m.kind, m.build); !why.empty()) fail_at(label, e.get("build").line, why);
    const auto& sp = e.get("service_pack");
    if (auto why = service_pack_problem(sp.value); !why.empty()) fail_at(label, sp.line, why);
    m.service_pack = sp.value;
    m.platform_id = e.number("platform_id");
    const auto& addr = e.get("address");
    uint8_t a[4];
    if (!parse_ipv4(addr.value, a)) fail_at(label, addr.line, "bad address '" + addr.value + "'");
    if (!network.empty()) {
        const std::string net = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]);
        if (net != network || a[3] == 0 || a[3] == 255)
            fail_at(label, addr.line, "address " + addr.value + " is not a host address in " + std::string(network) + ".0/24");
    }
    m.address = addr.value;
    for (const std::string& key : machine_setting_keys())
        for (const ConfEntry* v : e.all(key)) {
            if (auto why = machine_setting_problem(key, v->value); !why.empty()) fail_at(label, v->line, why);
            *machine_setting_field(m, key) = v->value;
        }
    return m;
}

std::string format_machine_conf(const Machine& m) {
    std::string out = "# Rackwarden machine settings, kept by the site library and rwdsite.\n";
    out += conf_line("name", m.name);
    out += conf_line("kind", kind_name(m.kind));
    out += conf_line("major", std::to_string(m.major));
    out += conf_line("minor", std::to_string(m.minor));
    out += conf_line("build", std::to_string(m.build));
    out += conf_line("service_pack", m.service_pack);
    out += conf_line("platform_id", std::to_string(m.platform_id));
    out += conf_line("address", m.address);
    for (const std::string& key : machine_setting_keys())
        if (const std::string* v = machine_setting_field(const_cast<Machine&>(m), key); !v->empty())
            out += conf_line(key, *v);
    return out;
}

}  // namespace rwd::site::detail
