// The site: the simulated network of machines that every Rackwarden process runs on.
//
// A site is a folder ($RWD_SITE, by default ~/.local/share/rackwarden/site) holding site.conf and one
// folder per machine under machines/<NAME>/ with machine.conf, fs/, modules/, run/ and log/. Each site
// owns a loopback /24 (127.X.Y.0) and a DMI port chosen when it is made, so that sites made by tests
// running in parallel never collide; its machines get addresses in that /24.
//
// This is the lowest layer: plain C++, no Win32 semantics. Errors are thrown as SiteError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rwd::site {

class SiteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Kind { WinNT, Win9x, NetWare, UnixWare };

// "winnt", "win9x", "netware", "unixware".
std::string_view kind_name(Kind kind);
std::optional<Kind> parse_kind(std::string_view text);  // case-insensitive
bool is_windows(Kind kind);

// Machine names are NetBIOS-style: 1 to 15 characters of ASCII letters, digits, '-' and '_', compared
// without case. Callers may pass them with leading backslashes ("\\NAME"); those are ignored.
bool valid_machine_name(std::string_view name);
std::string_view strip_backslashes(std::string_view name);
bool same_machine_name(std::string_view a, std::string_view b);

// A machine's IPX address as the site keeps it: "NNNNNNNN.HHHHHHHHHHHH", 8 hex digits of network, a
// dot, 12 of node (any case).
bool valid_ipx_address(std::string_view text);
// The 20 digits of an IPX address without its dot, upper-cased; empty for a malformed address.
std::string ipx_digits(std::string_view text);

struct Machine {
    std::string name;  // as created, case preserved
    Kind kind = Kind::WinNT;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    std::string service_pack;   // e.g. "Service Pack 3"; empty when none
    uint32_t platform_id = 0;   // 2 for Windows NT, 1 for Windows 9x, 0 for the other kinds
    std::string address;        // dotted IPv4 inside the site's /24
    std::filesystem::path root; // <site>/machines/<NAME>
    // Optional settings of the machine's DMI service provider (dmispd reads them; empty when the
    // key is absent from machine.conf, and then dmispd takes its defaults): the RPC types it answers
    // to and the transports it offers over TCP (words separated by blanks or commas), and the
    // description its DmiGetVersion gives.
    std::string dmi_rpc_types;
    std::string dmi_transports;
    std::string dmi_description;
    // The provider's resource limits, "name=value" words (dmispd's Limits).
    std::string dmi_limits;
    // Optional: the scenario file of the machine's simulated device-interface module (libprobeio.so),
    // an absolute host path or one relative to the machine's folder; empty for an empty baseboard.
    std::string probeio_scenario;
    // Optional: the machine's IPX address ("NNNNNNNN.HHHHHHHHHHHH", valid_ipx_address), by which the
    // client library also finds it over SPX and IPX; empty when the machine has none.
    std::string ipx_address;
    // Optional: the object repository daemon's limits, "name=value" words (wvrepod's ServerLimits).
    std::string wv_limits;
    // Optional settings of the simulated network (empty: the default). What browsing lists: the
    // Windows workgroup (WORKGROUP), the server comment, the NetWare directory tree (SITE_TREE) and
    // context (ORVIK). How the machine is reached: `logon` "open" (every user is an administrator) or
    // "accounts" (its accounts decide, see add_account); `reachable` "yes" or "no" (no connection,
    // UNC path, remote registry, manager or shutdown reaches it); `name_lookup` "on" or "off" (off:
    // gethostbyname of its name finds nothing); `drive_capacity` "D:4194304 SYS:1048576 /:8388608"
    // (bytes per drive letter, NetWare volume or UnixWare root; drives not named are unbounded).
    std::string workgroup;
    std::string comment;
    std::string nds_tree;
    std::string nds_context;
    std::string logon;
    std::string reachable;
    std::string name_lookup;
    std::string drive_capacity;

    bool uses_accounts() const { return logon == "accounts"; }
    bool is_reachable() const { return reachable != "no"; }
    bool answers_name_lookup() const { return name_lookup != "off"; }
    std::string workgroup_name() const { return workgroup.empty() ? "WORKGROUP" : workgroup; }
    std::string tree_name() const { return nds_tree.empty() ? "SITE_TREE" : nds_tree; }
    std::string context_name() const { return nds_context.empty() ? "ORVIK" : nds_context; }
    // The comment browsing shows: the setting, else "SCO VisionFS file service" on UnixWare.
    std::string browse_comment() const;
    // The capacity in bytes of a drive ("D", "SYS" or "/", any case) when drive_capacity names it.
    std::optional<uint64_t> capacity_of(std::string_view drive) const;

    std::filesystem::path fs() const { return root / "fs"; }
    std::filesystem::path modules() const { return root / "modules"; }
    std::filesystem::path run() const { return root / "run"; }
    std::filesystem::path log() const { return root / "log"; }
};

// What `add` takes; unset facts get the kind's defaults. The constructor lets callers write
// {"CONSOLE", Kind::WinNT} without naming the optional facts.
struct MachineSpec {
    MachineSpec() = default;
    MachineSpec(std::string name_, Kind kind_ = Kind::WinNT, std::optional<std::string> address_ = {},
                std::optional<uint32_t> build_ = {}, std::optional<std::string> service_pack_ = {})
        : name(std::move(name_)), kind(kind_), address(std::move(address_)), build(build_),
          service_pack(std::move(service_pack_)) {}

    std::string name;
    Kind kind = Kind::WinNT;
    std::optional<std::string> address;
    std::optional<uint32_t> build;
    std::optional<std::string> service_pack;
    std::optional<std::string> ipx_address;
};

// The optional machine settings `Site::set` and `rwdsite set` change, in the order machine.conf
// writes them.
const std::vector<std::string>& machine_setting_keys();
// Empty when `value` may be the value of setting `key`, otherwise why not (an unknown key included).
std::string machine_setting_problem(std::string_view key, std::string_view value);

// A machine's accounts (what `logon = accounts` checks). Kept in the machine's folder as "accounts"
// (mode 0600), one "user:admin|user:hash" line each, the password as a salted one-way hash of
// crypt(3); user names compare without case. add_account replaces an account of the same name and
// throws SiteError on a bad name (1 to 20 characters, no blank, ':' or control character) or an
// empty password.
enum class AccountCheck { Unknown, WrongPassword, User, Administrator };
void add_account(const Machine& machine, std::string_view user, std::string_view password, bool admin);
AccountCheck check_account(const Machine& machine, std::string_view user, std::string_view password);
bool valid_account_name(std::string_view user);

class Site {
public:
    // Makes a new site in dir, which must not exist or be empty (destroy() removes the whole folder),
    // and claims its loopback /24 and picks its DMI port.
    static Site create(const std::filesystem::path& dir);
    // Reads an existing site; a damaged settings file gives an error naming the file and line.
    static Site open(const std::filesystem::path& dir);

    // $RWD_SITE when set, otherwise the default folder (absolute).
    static std::filesystem::path current_dir();
    // $XDG_DATA_HOME/rackwarden/site, else $HOME/.local/share/rackwarden/site.
    static std::filesystem::path default_dir();

    const std::filesystem::path& dir() const { return dir_; }  // absolute, symbolic links resolved
    // The site's loopback network as "127.X.Y" (its /24 is 127.X.Y.0/24).
    const std::string& network() const { return network_; }
    uint16_t dmi_port() const { return dmi_port_; }
    // The machine processes run on when $RWD_MACHINE is not set; the first machine added.
    const std::string& local_machine() const { return local_; }
    const std::vector<Machine>& machines() const { return machines_; }

    const Machine* find(std::string_view name) const;  // case-insensitive; "\\NAME" accepted
    const Machine* find_by_address(std::string_view address) const;
    // The machine whose IPX address has these 20 hex digits (no dot, any case); nullptr for another
    // text or when no machine carries them.
    const Machine* find_by_ipx(std::string_view digits) const;

    // Adds a machine, creating its folders and writing its settings. Throws on a bad or duplicate
    // name, an address outside the site's /24 or already taken, a bad build or service pack text, a
    // malformed IPX address or one another machine has.
    // Without an address the machine gets the first free one from .10 up. add() and remove() first
    // read the site again under its lock, so this object then shows every machine on disk; pointers
    // from find() and machines() do not survive them.
    const Machine& add(const MachineSpec& spec);
    // Changes one optional setting of a machine (machine_setting_keys; an empty value removes it),
    // under the site's lock. Throws SiteError naming the key for an unknown key or a bad value.
    void set(std::string_view name, std::string_view key, std::string_view value);
    // Removes a machine and its folder ("\\NAME" and any case accepted). When it was the local
    // machine, the first remaining one becomes local.
    void remove(std::string_view name);
    // Removes the whole site folder and releases its network claim.
    void destroy();

private:
    static Site load(const std::filesystem::path& dir);  // reads settings; the caller holds the lock
    void save() const;
    std::filesystem::path dir_;
    std::string network_;
    uint16_t dmi_port_ = 0;
    std::string local_;
    std::vector<Machine> machines_;
};

// The site and machine this process runs on: $RWD_SITE (or the default folder) and $RWD_MACHINE (or
// the site's local machine). The site is read again when its settings have changed on disk or the
// environment names another one. Throws SiteError when there is no usable site or machine.
std::shared_ptr<const Site> current_site();
// For a program that runs as one call on one machine and changes no site (an installer started in
// its payload folder): the site as current_site reads it now, kept for the rest of the process, so
// that the program's file calls do not look at the settings file again each. Throws as current_site.
void keep_current_site();
Machine current_machine();
// The current machine of `site` (a site current_site gave): as current_machine, without reading the
// site again.
Machine current_machine_of(const Site& site);

}  // namespace rwd::site
