// Pieces of the site library that its own tests and fuzz entry point reach directly: the settings
// file formats, the file helpers and the loopback network claims.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "site/site.h"

namespace rwd::site::detail {

namespace fs = std::filesystem;

// ---- settings files -------------------------------------------------------------------------------

// One `key = value` line of a settings file. `line` counts from 1.
struct ConfEntry {
    std::string key;
    std::string value;
    int line = 0;
};

// Splits a settings file into its entries. `label` names the file in error messages
// ("<label>:<line>: <what>"). Blank lines and lines whose first non-blank character is '#' are
// skipped; keys are lower-case letters, digits and '_'; the value is the rest of the line after '='
// with surrounding blanks removed. Control characters and malformed UTF-8 are refused.
std::vector<ConfEntry> parse_conf(std::string_view text, const std::string& label);

// What site.conf holds.
struct SiteConf {
    std::string network;               // "127.X.Y"
    uint16_t dmi_port = 0;
    std::string local;                 // empty when the site has no machines
    std::vector<std::string> machines; // in creation order
};

SiteConf parse_site_conf(std::string_view text, const std::string& label);
std::string format_site_conf(const SiteConf& conf);

// machine.conf; the machine's root is not part of the file and stays empty. When `network` is not
// empty, the address must lie inside it.
Machine parse_machine_conf(std::string_view text, const std::string& label, std::string_view network);
std::string format_machine_conf(const Machine& machine);
// The field of an optional machine setting (machine_setting_keys); nullptr for another key.
std::string* machine_setting_field(Machine& machine, std::string_view key);

// Empty when `text` may be a machine's service pack text, otherwise why not: at most 127 bytes of
// UTF-8 without control characters, not beginning or ending with a blank.
std::string service_pack_problem(std::string_view text);
// Empty when `build` may be the build number of a machine of `kind`, otherwise why not (on Windows 9x
// the build number is 16 bits: the platform puts major.minor in the high word).
std::string build_problem(Kind kind, uint32_t build);

struct KindDefaults {
    uint32_t major, minor, build;
    const char* service_pack;
    uint32_t platform_id;
};
KindDefaults kind_defaults(Kind kind);

// ---- addresses and networks -----------------------------------------------------------------------

// "127.X.Y" with X in 1..254 and Y in 0..255, written without leading zeros.
bool valid_network(std::string_view network);
// Parses a dotted IPv4 address written without leading zeros; false when malformed.
bool parse_ipv4(std::string_view text, uint8_t out[4]);

// The networks a site may take, numbered 0 .. kNetworkCount-1 (127.1.0 first, 127.254.255 last).
inline constexpr uint32_t kNetworkCount = 254u * 256u;
std::string network_from_index(uint32_t index);

// ---- files ----------------------------------------------------------------------------------------

// Reads a whole settings file (at most 1 MiB); throws SiteError naming the file on failure.
std::string read_settings_file(const fs::path& file);
// Writes a file through a temporary file in the same folder and a rename, so that readers see the
// old or the new content, never a part.
void write_file_atomic(const fs::path& file, std::string_view content);

// 64 random bits from /dev/urandom.
uint64_t urandom64();

// ---- network claims -------------------------------------------------------------------------------

// The folder of claim files shared by every site on this host: /tmp/rackwarden-nets (mode 01777).
fs::path default_claims_dir();

// Claims a free network for the site in `site_dir` (absolute). `pick` gives candidate numbers (taken
// modulo kNetworkCount); up to `attempts` candidates are tried. A candidate is free when it has no
// claim file, or when its claim is stale: the folder the claim names holds no site.conf naming that
// network. `publish(network)` runs while the claims lock is held, after the claim file is written,
// and must write the site's site.conf, so that no other claimer can see the new claim as stale; when
// it throws, the claim is withdrawn. Returns the network; throws SiteError when none was free.
std::string claim_network(const fs::path& claims_dir, const fs::path& site_dir,
                          const std::function<uint64_t()>& pick, int attempts,
                          const std::function<void(const std::string&)>& publish);

// Removes the claim on `network` when it still names `site_dir`. Never throws.
void release_network(const fs::path& claims_dir, const std::string& network, const fs::path& site_dir);

// Whether the claim file of `network` in `claims_dir` is stale (see claim_network). A claim that
// cannot be read for a reason other than its absence counts as live.
bool claim_is_stale(const fs::path& claims_dir, const std::string& network);

}  // namespace rwd::site::detail
