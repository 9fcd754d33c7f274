// The site: its folder, its settings, its machines.
#include "site/site.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "site_internal.h"

namespace rwd::site {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Keeps a site's folder and the Site object that mirrors it. site.conf lists the machines, and
// each has a folder under machines/ with its own machine.conf; load() reads them and checks them
// against each other. add(), remove() and set() take the exclusive lock, load the site anew,
// change it and write it back, so they build on what the last writer left. They also replace the
// machine list, so a pointer from find() must not be kept across them. create() and destroy()
// handle the whole folder and the claim on its network.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A lock on <site>/site.lock: shared while a site is read, exclusive while it is changed, so that a
// reader never sees a machine listed whose folder is being removed and two writers never lose each
// other's changes.
class SiteLock {
public:
    // Waits until the lock is granted. The lock belongs to the open descriptor, so the object must
    // live for the whole read or change it protects.
    SiteLock(const fs::path& dir, bool exclusive) {
        const fs::path file = dir / "site.lock";
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        // flock also works on a read-only descriptor, so a user who may read the site but not
        // write to it can still take the lock.
        if (fd_ < 0) fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) {
            // A reader without write access to a site made before the lock file existed goes on
            // unlocked; a writer must have its lock.
            if (exclusive) throw SiteError("cannot lock " + file.string() + ": " + std::strerror(errno));
            return;
        }
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            // A signal may interrupt the wait; that means another try, not a failure.
            if (errno != EINTR) {
                const int err = errno;
                ::close(fd_);
                throw SiteError("cannot lock " + file.string() + ": " + std::strerror(err));
            }
        }
    }
    ~SiteLock() {
        // Closing the descriptor drops the lock. The lock file stays, so that later callers lock
        // the same file.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    SiteLock(const SiteLock&) = delete;
    SiteLock& operator=(const SiteLock&) = delete;

private:
    int fd_ = -1;
};

// Gives an absolute path with links resolved. Parts that do not exist yet cannot be resolved,
// which is why create() calls this again once the folder is there.
fs::path absolute_dir(const fs::path& dir) {
    if (dir.empty()) throw SiteError("empty site folder name");
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    if (ec) throw SiteError("cannot resolve site folder " + dir.string() + ": " + ec.message());
    abs = fs::weakly_canonical(abs, ec);
    if (ec) throw SiteError("cannot resolve site folder " + dir.string() + ": " + ec.message());
    // weakly_canonical keeps a trailing separator; drop it so the folder has one spelling.
    if (!abs.has_filename() && abs.has_parent_path() && abs != abs.root_path()) abs = abs.parent_path();
    return abs;
}

// A variable set to an empty string counts as not set.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

// The folders a new machine's file system starts with.
std::vector<const char*> fs_layout(Kind kind) {
    switch (kind) {
        case Kind::WinNT: return {"C", "C/WINNT", "C/WINNT/system32", "C/TEMP"};
        case Kind::Win9x: return {"C", "C/WINDOWS", "C/WINDOWS/SYSTEM", "C/TEMP"};
        case Kind::NetWare: return {"SYS", "SYS/SYSTEM"};
        case Kind::UnixWare: return {"etc", "tmp", "usr", "var"};
    }
    return {};
}

std::string host_part_range(const std::string& network) { return network + ".1 .. " + network + ".254"; }

}  // namespace

// ---- kinds and names --------------------------------------------------------------------------------

std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::WinNT: return "winnt";
        case Kind::Win9x: return "win9x";
        case Kind::NetWare: return "netware";
        case Kind::UnixWare: return "unixware";
    }
    return "unknown";
}

std::optional<Kind> parse_kind(std::string_view text) {
    // Compares with kind_name(), so the spellings are kept in one place; case is ignored and
    // "WinNT" is accepted. A new kind must be added to this list to be recognised.
    for (Kind k : {Kind::WinNT, Kind::Win9x, Kind::NetWare, Kind::UnixWare}) {
        const std::string_view name = kind_name(k);
        if (name.size() != text.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size(); ++i) same = same && ascii_upper(name[i]) == ascii_upper(text[i]);
        if (same) return k;
    }
    return std::nullopt;
}

bool is_windows(Kind kind) { return kind == Kind::WinNT || kind == Kind::Win9x; }

bool valid_machine_name(std::string_view name) {
    if (name.empty() || name.size() > 15) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

bool valid_ipx_address(std::string_view text) {
    // 8 digits, a dot and 12 digits make 21 characters, with the dot at index 8.
    if (text.size() != 21 || text[8] != '.') return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != 8 && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Drops the dot and makes the digits upper case, so that two spellings of an address compare
// equal. Invalid text gives an empty string, which find_by_ipx turns away by its length.
std::string ipx_digits(std::string_view text) {
    if (!valid_ipx_address(text)) return {};
    std::string out;
    for (char c : text)
        if (c != '.') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view strip_backslashes(std::string_view name) {
    while (!name.empty() && name.front() == '\\') name.remove_prefix(1);
    return name;
}

// Leading backslashes are dropped on both sides and ASCII case is ignored, so "\\WEB1" matches
// "web1".
bool same_machine_name(std::string_view a, std::string_view b) {
    a = strip_backslashes(a);
    b = strip_backslashes(b);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

// ---- folders ----------------------------------------------------------------------------------------

fs::path Site::default_dir() {
    // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and HOME is tried next.
    if (const char* xdg = env("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return fs::path(xdg) / "rackwarden" / "site";
    if (const char* home = env("HOME")) return fs::path(home) / ".local" / "share" / "rackwarden" / "site";
    throw SiteError("cannot find the default site folder: neither XDG_DATA_HOME nor HOME is set");
}

fs::path Site::current_dir() {
    const fs::path spelled = env("RWD_SITE") ? fs::path(env("RWD_SITE")) : default_dir();
    // The folder's resolved form is kept for its spelling (and, when relative, the working folder it
    // was resolved from): every file call of the process asks for it. Only a folder that exists is
    // kept, so that one made later is resolved again with its links.
    struct Resolved {
        std::mutex mutex;
        std::string key;
        fs::path dir;
    };
    // Never freed, so it can still be used while static objects are destroyed at exit.
    static Resolved* kept = new Resolved;
    std::error_code ec;
    std::string key = spelled.string();
    // A path cannot contain '\0', so the two parts of the key cannot run together. The same
    // relative spelling used from another working folder gets another key.
    if (spelled.is_relative()) key += '\0' + fs::current_path(ec).string();
    {
        std::lock_guard lock(kept->mutex);
        if (!kept->dir.empty() && kept->key == key) return kept->dir;
    }
    // Resolved without holding the mutex, so threads may do this work at the same time; the last
    // one to finish sets what is kept.
    fs::path abs = absolute_dir(spelled);
    if (fs::is_directory(abs, ec)) {
        std::lock_guard lock(kept->mutex);
        kept->key = std::move(key);
        kept->dir = abs;
    }
    return abs;
}

// ---- reading and writing ----------------------------------------------------------------------------

Site Site::load(const fs::path& dir) {
    // Takes no lock itself: open(), add(), remove() and set() hold one around the call.
    const fs::path conf_file = dir / "site.conf";
    const SiteConf conf = parse_site_conf(read_settings_file(conf_file), conf_file.string());
    Site site;
    site.dir_ = dir;
    site.network_ = conf.network;
    site.dmi_port_ = conf.dmi_port;
    site.local_ = conf.local;
    for (const auto& name : conf.machines) {
        const fs::path root = dir / "machines" / name;
        const fs::path file = root / "machine.conf";
        std::error_code ec;
        if (!fs::exists(file, ec))
            throw SiteError(file.string() + ": missing (machine '" + name + "' is listed in " + conf_file.string() + ")");
        Machine m = parse_machine_conf(read_settings_file(file), file.string(), conf.network);
        // The comparison is exact, including case, so a machine folder copied under another name
        // is refused until its machine.conf agrees.
        if (m.name != name)
            throw SiteError(file.string() + ": name '" + m.name + "' does not match the machine's folder '" + name + "'");
        for (const auto& other : site.machines_)
            if (other.address == m.address)
                throw SiteError(file.string() + ": address " + m.address + " is taken by machine '" + other.name + "'");
        // Comes from the folder that was read; machine.conf does not store it.
        m.root = root;
        site.machines_.push_back(std::move(m));
    }
    return site;
}

// Writes site.conf alone; add() and set() write machine.conf themselves. The caller must hold the
// exclusive lock.
void Site::save() const {
    SiteConf conf;
    conf.network = network_;
    conf.dmi_port = dmi_port_;
    conf.local = local_;
    for (const auto& m : machines_) conf.machines.push_back(m.name);
    write_file_atomic(dir_ / "site.conf", format_site_conf(conf));
}

Site Site::open(const fs::path& dir) {
    const fs::path abs = absolute_dir(dir);
    std::error_code ec;
    // Tested before locking, because SiteLock would otherwise make a lock file in a folder that is
    // no site.
    if (!fs::exists(abs / "site.conf", ec)) throw SiteError("no site in " + abs.string() + " (it has no site.conf)");
    SiteLock lock(abs, false);
    return load(abs);
}

Site Site::create(const fs::path& dir) {
    fs::path abs = absolute_dir(dir);
    std::error_code ec;
    // Decides how far the cleanup goes: a folder made here is removed whole, while one that was
    // there before stays and loses only what this call put into it.
    bool made_dir = false;
    if (fs::exists(abs / "site.conf", ec)) throw SiteError("a site exists already in " + abs.string());
    if (fs::exists(abs, ec)) {
        if (!fs::is_directory(abs, ec)) throw SiteError(abs.string() + " exists and is not a folder");
        // A site is destroyed with its whole folder, so it is only ever made in an empty one.
        if (!fs::is_empty(abs, ec)) throw SiteError("cannot make a site in " + abs.string() + ": the folder is not empty");
    } else {
        fs::create_directories(abs, ec);
        if (ec) throw SiteError("cannot make site folder " + abs.string() + ": " + ec.message());
        made_dir = true;
    }
    abs = absolute_dir(abs);  // resolve symbolic links now that the folder exists

    Site site;
    site.dir_ = abs;
    try {
        fs::create_directory(abs / "machines", ec);
        if (ec) throw SiteError("cannot make " + (abs / "machines").string() + ": " + ec.message());
        SiteLock lock(abs, true);
        std::mt19937_64 rng(urandom64());
        // Gives a port from 20000 to 29999. It is set before the network is claimed because the
        // callback below saves the site, port included.
        site.dmi_port_ = static_cast<uint16_t>(20000 + rng() % 10000);
        // The callback saves site.conf with the network it is given, so that file is written
        // during the claim and not after it.
        site.network_ = claim_network(default_claims_dir(), abs, [&] { return rng(); }, 4096,
                                      [&](const std::string& network) {
                                          site.network_ = network;
                                          site.save();
                                      });
    } catch (...) {
        if (made_dir) {
            fs::remove_all(abs, ec);
        } else {
            fs::remove_all(abs / "machines", ec);
            fs::remove(abs / "site.lock", ec);
            fs::remove(abs / "site.conf", ec);
        }
        throw;
    }
    return site;
}

// ---- machines ---------------------------------------------------------------------------------------

const Machine* Site::find(std::string_view name) const {
    for (const auto& m : machines_)
        if (same_machine_name(m.name, name)) return &m;
    return nullptr;
}

const Machine* Site::find_by_address(std::string_view address) const {
    uint8_t a[4];
    // Text that is not an address matches nothing.
    if (!parse_ipv4(address, a)) return nullptr;
    for (const auto& m : machines_)
        if (m.address == address) return &m;
    return nullptr;
}

// Expects the 20 digits without a dot, as ipx_digits() gives them; anything else finds nothing.
// Machines without an IPX address are passed over.
const Machine* Site::find_by_ipx(std::string_view digits) const {
    if (digits.size() != 20) return nullptr;
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return nullptr;
    std::string want(digits);
    for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& m : machines_)
        if (!m.ipx_address.empty() && ipx_digits(m.ipx_address) == want) return &m;
    return nullptr;
}

// The checks of the spec all come before the first folder is made, so a refused spec leaves no
// machine folder behind. The returned reference points into machines_ and is good only until the
// site is changed or loaded again.
const Machine& Site::add(const MachineSpec& spec) {
    if (!valid_machine_name(spec.name))
        throw SiteError("bad machine name '" + spec.name + "': 1 to 15 letters, digits, '-' or '_'");
    SiteLock lock(dir_, true);
    *this = load(dir_);  // act on what is on disk now, not on what this object read earlier

    if (const Machine* other = find(spec.name))
        throw SiteError("machine '" + other->name + "' exists already in " + dir_.string());

    Machine m;
    m.name = spec.name;
    m.kind = spec.kind;
    const KindDefaults d = kind_defaults(spec.kind);
    m.major = d.major;
    m.minor = d.minor;
    m.build = spec.build.value_or(d.build);
    // An empty text in the spec is still a value: it replaces the default, so a WinNT machine can
    // be made without a service pack.
    m.service_pack = spec.service_pack.value_or(d.service_pack);
    m.platform_id = d.platform_id;
    if (auto why = build_problem(m.kind, m.build); !why.empty()) throw SiteError(why);
    if (auto why = service_pack_problem(m.service_pack); !why.empty()) throw SiteError(why);

    if (spec.address) {
        uint8_t a[4];
        if (!parse_ipv4(*spec.address, a)) throw SiteError("bad address '" + *spec.address + "'");
        const std::string net = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]);
        if (net != network_ || a[3] == 0 || a[3] == 255)
            throw SiteError("address " + *spec.address + " is outside the site's network (" +
                            host_part_range(network_) + ")");
        if (const Machine* other = find_by_address(*spec.address))
            throw SiteError("address " + *spec.address + " is taken by machine '" + other->name + "'");
        m.address = *spec.address;
    } else {
        // Takes the lowest free host part from 10 up: with .10 and .12 in use, the next machine
        // gets .11. Parts 1 to 9 are given only when the spec asks for them.
        for (int n = 10; n <= 254 && m.address.empty(); ++n) {
            const std::string candidate = network_ + "." + std::to_string(n);
            if (!find_by_address(candidate)) m.address = candidate;
        }
        if (m.address.empty())
            throw SiteError("no free address left in " + network_ + ".10 .. " + network_ + ".254; give one with --address");
    }

    if (spec.ipx_address) {
        if (!valid_ipx_address(*spec.ipx_address))
            throw SiteError("bad ipx_address '" + *spec.ipx_address + "': 8 hex digits of network, a dot and 12 of node (NNNNNNNN.HHHHHHHHHHHH)");
        if (const Machine* other = find_by_ipx(ipx_digits(*spec.ipx_address)))
            throw SiteError("ipx_address " + *spec.ipx_address + " is taken by machine '" + other->name + "'");
        m.ipx_address = *spec.ipx_address;
    }

    m.root = dir_ / "machines" / m.name;
    std::error_code ec;
    // Must come before the try block: the cleanup there deletes m.root, and would take a folder
    // that this call did not make.
    if (fs::exists(m.root, ec))
        throw SiteError(m.root.string() + " exists but is not a machine of the site; remove it first");
    try {
        for (const char* sub : {"fs", "modules", "run", "log"}) {
            fs::create_directories(m.root / sub, ec);
            if (ec) throw SiteError("cannot make " + (m.root / sub).string() + ": " + ec.message());
        }
        for (const char* sub : fs_layout(m.kind)) {
            fs::create_directories(m.fs() / sub, ec);
            if (ec) throw SiteError("cannot make " + (m.fs() / sub).string() + ": " + ec.message());
        }
        // machine.conf is written before site.conf, since load() refuses a site that lists a
        // machine whose file is missing.
        write_file_atomic(m.root / "machine.conf", format_machine_conf(m));
        machines_.push_back(m);
        // The first machine becomes the local one, because parse_site_conf refuses an empty local
        // once a machine is listed.
        if (local_.empty()) local_ = m.name;
        save();
    } catch (...) {
        // Deletes the folder this call made, then loads again so that the object matches the disk.
        // An error from that load is dropped, so the caller gets the one that started the cleanup.
        fs::remove_all(m.root, ec);
        try {
            *this = load(dir_);
        } catch (const SiteError&) {
        }
        throw;
    }
    return machines_.back();
}

void Site::remove(std::string_view name) {
    SiteLock lock(dir_, true);
    *this = load(dir_);
    const Machine* m = find(name);
    if (!m) throw SiteError("no machine '" + std::string(strip_backslashes(name)) + "' in site " + dir_.string());
    // Copied because erase() shifts the later machines down, after which m no longer points at
    // this one.
    const Machine gone = *m;
    machines_.erase(machines_.begin() + (m - machines_.data()));
    // local must name a listed machine, so the first one left in the list takes over; with none
    // left it becomes empty.
    if (local_ == gone.name) local_ = machines_.empty() ? std::string() : machines_.front().name;
    // The settings first: a machine whose folder is half removed is never listed.
    save();
    std::error_code ec;
    fs::remove_all(gone.root, ec);
    // The machine is off the list by now, so this error concerns the leftover folder alone. add()
    // refuses the same name while that folder exists.
    if (ec)
        throw SiteError("machine '" + gone.name + "' was removed from the site, but its folder " + gone.root.string() +
                        " could not be deleted: " + ec.message());
}

void Site::destroy() {
    std::error_code ec;
    // Asks for site.conf first, so that a folder which holds no site is not deleted.
    if (dir_.empty() || !fs::exists(dir_ / "site.conf", ec))
        throw SiteError("no site in " + dir_.string() + " to destroy");
    fs::remove_all(dir_, ec);
    if (ec) throw SiteError("cannot remove site folder " + dir_.string() + ": " + ec.message());
    // Reached only when the folder is gone; if its removal fails, the throw above leaves the claim
    // in place.
    release_network(default_claims_dir(), network_, dir_);
    machines_.clear();
    local_.clear();
}

}  // namespace rwd::site

namespace rwd::site {

void Site::set(std::string_view name, std::string_view key, std::string_view value) {
    // Depends on the key and value alone, so a bad setting is refused before the lock is taken or
    // a file is read.
    if (auto why = machine_setting_problem(key, value); !why.empty()) throw SiteError(why);
    SiteLock lock(dir_, true);
    *this = load(dir_);
    const Machine* found = find(name);
    if (!found) throw SiteError("no machine '" + std::string(strip_backslashes(name)) + "' in site " + dir_.string());
    // The change is made on a copy; the object itself gets it from the load at the end, after both
    // files are written.
    Machine m = *found;
    if (key == "ipx_address" && !value.empty()) {
        const Machine* other = find_by_ipx(ipx_digits(value));
        // Giving a machine the address it already has is no conflict.
        if (other && other->name != m.name)
            throw SiteError("ipx_address " + std::string(value) + " is taken by machine '" + other->name + "'");
    }
    *machine_setting_field(m, key) = std::string(value);
    write_file_atomic(m.root / "machine.conf", format_machine_conf(m));
    // site.conf is written again too: processes see their current site change by its stamp.
    save();
    *this = load(dir_);
}

}  // namespace rwd::site
