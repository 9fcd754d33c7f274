// Connections of this process, the registry's shares, the path layer's provider and the drive types.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "base/errors.h"
#include "base/handle_table.h"
#include "base/path_layer.h"
#include "base/text_case.h"
#include "network/winnetwk.h"
#include "registry/registry.h"
#include "site/site.h"

namespace rwd::network {
namespace {

namespace fs = std::filesystem;

// The code keeps a process's drive letters, deviceless connections and logon sessions, and answers
// the WNet and drive-type calls from them. Adding a connection checks the machine's reach, logs
// on, checks the share and then records it; cancelling removes it and ends a session nothing uses
// any more. The path layer calls back through Provider to find registry shares, connected drives
// and permissions. The state is shared under one mutex that is not recursive, so helpers that take
// it must be called without it. Enumerations collect their items when opened and hand them out in
// portions.
constexpr const char* kSharesKey = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";
constexpr const char* kWindowsProvider = "Microsoft Windows Network";
constexpr const char* kNetWareProvider = "NetWare Services";

// The name is kept as the caller typed it, because WNetGetConnection returns it; code that needs
// the machine parses it again.
struct Connection {
    std::string remote;  // "\\MACHINE\SHARE[\folder]" (or a bare "\\MACHINE" without a letter) as given
    std::string provider;
};

// The process's logon session with another machine: which account, whether it administers it.
struct Session {
    std::string user;
    // Settled at logon and kept with the session; check_admin() reads it without asking the
    // accounts again.
    bool admin = false;
};

// What the process holds on one machine it runs on: its lettered and deviceless connections and its
// sessions with other machines (by upper-cased name).
struct State {
    // Keys are upper-case letters, and sessions are keyed by upper-cased machine name, so every
    // lookup has to convert first. Access needs lock().
    std::map<char, Connection> letters;
    std::vector<Connection> deviceless;
    std::map<std::string, Session> sessions;
};

std::mutex& lock() {
    // Allocated once and never freed, so it stays usable while other static objects are destroyed
    // at exit.
    static auto* m = new std::mutex;
    return *m;
}
// By site folder and machine: a process that moves to another machine has other drives.
std::map<std::string, State>& all_states() {
    static auto* m = new std::map<std::string, State>;
    return *m;
}

// Set while this library reads a machine's registry for its own bookkeeping (its shares): the
// administrator checks then leave the read alone.
thread_local int t_internal = 0;
// A count and not a flag: nested scopes on one thread keep the checks off until the outermost one
// ends. The destructor restores the count on every return path.
struct Internal {
    Internal() { ++t_internal; }
    ~Internal() { --t_internal; }
};

// The provider's own error of the thread's last failed call (WNetGetLastError).
struct ExtendedError {
    DWORD code = 0;
    std::string text, provider;
};
// Per thread, like the last error, so one thread's failure does not replace the text another is
// about to fetch.
thread_local ExtendedError t_extended;

std::string machine_key() {
    try {
        // The key looks like "<site folder>|NT1". Upper-casing makes different spellings of one
        // machine share one state.
        return site::current_site()->dir().string() + "|" + upper_case(site::current_machine().name);
    } catch (const std::exception&) {
        // Without a usable site all calls share the state under this key, so lookups still work
        // and simply find nothing from a real machine.
        return "|";
    }
}

// Creates an empty state on first use, so even a lookup may insert and needs lock(). References
// stay valid when other machines are added, since std::map does not move its elements.
State& state() { return all_states()[machine_key()]; }
std::map<char, Connection>& connections() { return state().letters; }

// Sets the last error on success too, so that a caller never sees the code of an earlier failure.
DWORD done(DWORD code) {
    SetLastError(code);
    return code;
}

char upper_letter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "X:" (or "X:\...") -> 'X'; 0 otherwise.
char letter_of(const char* name) {
    // The tests run left to right and stop at the terminator, so a short name is not read past its
    // end. Text after the colon is accepted; callers that want exactly "X:" check the third
    // character themselves.
    if (!name || !is_letter(name[0]) || name[1] != ':') return 0;
    return upper_letter(name[0]);
}

// `rest` is empty or starts with a backslash, so it can be appended to a share name directly.
struct RemoteName {
    std::string machine, share, rest;
};

// Splits a UNC name with either kind of slash: "\\UX1\root\a\b" gives machine UX1, share root and
// rest "\a\b". A bare "\\UX1" gives an empty share, which callers must test for. Names without two
// leading slashes, or with nothing after them, give nullopt.
std::optional<RemoteName> parse_remote(const std::string& text) {
    if (text.size() < 3 || (text[0] != '\\' && text[0] != '/') || (text[1] != '\\' && text[1] != '/')) return std::nullopt;
    std::vector<std::string> parts;
    std::string cur;
    for (size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' || c == '/') {
            // Empty parts are dropped, so doubled or trailing separators change nothing: "\\UX1\"
            // is the bare server.
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    if (parts.empty()) return std::nullopt;
    RemoteName r{parts[0], parts.size() > 1 ? parts[1] : "", ""};
    for (size_t i = 2; i < parts.size(); ++i) r.rest += "\\" + parts[i];
    return r;
}

std::string provider_for(const site::Machine& m) {
    return m.kind == site::Kind::NetWare ? kNetWareProvider : kWindowsProvider;
}

// Whether \\M\S can be reached now; the Win32 code otherwise.
DWORD check_share(const RemoteName& r) {
    try {
        // An unknown machine is told apart from a missing site: find() returning null is 53, an
        // exception is ERROR_NO_NETWORK.
        if (!site::current_site()->find(r.machine)) return ERROR_BAD_NETPATH;
    } catch (const std::exception&) {
        return ERROR_NO_NETWORK;
    }
    if (r.share.empty()) return ERROR_BAD_NET_NAME;
    // Resolving may come back into Provider, whose session checks take lock(), so check_share()
    // must be called without it.
    auto resolved = base::resolve_path("\\\\" + r.machine + "\\" + r.share);
    if (!resolved) {
        // Read at once, before another call can change the thread's last error.
        const DWORD e = GetLastError();
        // Codes about the machine or the logon are passed on. Anything else, such as a path not
        // found, means for a connection that the share does not exist.
        switch (e) {
            case ERROR_BAD_NETPATH:
            case ERROR_ACCESS_DENIED:
            case ERROR_LOGON_FAILURE:
            case ERROR_NO_NETWORK: return e;
            default: return ERROR_BAD_NET_NAME;
        }
    }
    return ERROR_SUCCESS;
}

// Whether the process's machine has a network at all: it must be reachable itself and the site must
// hold another machine. ERROR_NO_NETWORK otherwise.
DWORD check_network() {
    try {
        const site::Machine me = site::current_machine();
        // The list of machines includes this one, so fewer than two means there is nobody else to
        // talk to.
        if (!me.is_reachable() || site::current_site()->machines().size() < 2) return ERROR_NO_NETWORK;
        return ERROR_SUCCESS;
    } catch (const std::exception&) {
        return ERROR_NO_NETWORK;
    }
}

// Without a site no machine counts as the current one, and the callers go on to their network
// checks.
bool is_current_machine(const site::Machine& m) {
    try {
        return site::same_machine_name(m.name, site::current_machine().name);
    } catch (const std::exception&) {
        return false;
    }
}

// The session of this process with machine m, if any.
std::optional<Session> session_with(const site::Machine& m) {
    std::lock_guard<std::mutex> g(lock());
    auto& sessions = state().sessions;
    auto it = sessions.find(upper_case(m.name));
    if (it == sessions.end()) return std::nullopt;
    // Returned as a copy, so the caller can use it after the lock is released and the session has
    // perhaps ended.
    return it->second;
}

// Whether another machine can be reached at all: ERROR_SUCCESS, ERROR_NO_NETWORK or ERROR_BAD_NETPATH.
DWORD check_machine_reach(const site::Machine& m) {
    // The order decides the code. The own machine succeeds even without a network; then a missing
    // network at this end gives 1222, and only after that does a target that is down give 53.
    if (is_current_machine(m)) return ERROR_SUCCESS;
    if (const DWORD e = check_network()) return e;
    return m.is_reachable() ? ERROR_SUCCESS : ERROR_BAD_NETPATH;
}

// The logon a connection to m needs: open machines and the process's own machine take every user;
// on an accounts machine a session is used or opened. `opened` is set when a new one was made.
DWORD logon(const site::Machine& m, LPCSTR user, LPCSTR password, bool* opened) {
    *opened = false;
    if (is_current_machine(m) || !m.uses_accounts()) return ERROR_SUCCESS;
    const std::optional<Session> current = session_with(m);
    // Null and the empty string both mean that no user was named; then only a session that is
    // already open will do.
    if (!user || !*user) return current ? ERROR_SUCCESS : ERROR_LOGON_FAILURE;
    // There is at most one session per machine. The same user, compared without case, goes on
    // using it; another name is refused and does not replace it.
    if (current) return equal_no_case(current->user, user) ? ERROR_SUCCESS : ERROR_SESSION_CREDENTIAL_CONFLICT;
    switch (site::check_account(m, user, password ? password : "")) {
        case site::AccountCheck::Unknown: return ERROR_LOGON_FAILURE;
        case site::AccountCheck::WrongPassword: return ERROR_INVALID_PASSWORD;
        case site::AccountCheck::User:
        case site::AccountCheck::Administrator: break;
    }
    // The switch lets ordinary users and administrators through alike; this finds out which of the
    // two the account is.
    const bool admin = site::check_account(m, user, password ? password : "") == site::AccountCheck::Administrator;
    std::lock_guard<std::mutex> g(lock());
    // Stored under the same upper-cased name that session_with() and end_unused_session() look
    // for.
    state().sessions[upper_case(m.name)] = Session{user, admin};
    *opened = true;
    return ERROR_SUCCESS;
}

// Ends the session with `machine` when the process holds no connection to it any more.
void end_unused_session(const std::string& machine) {
    // Callers remove their connection first and release the lock, since this function takes it and
    // then looks at what is left.
    std::lock_guard<std::mutex> g(lock());
    State& st = state();
    auto uses = [&](const Connection& c) {
        auto r = parse_remote(c.remote);
        return r && equal_no_case(r->machine, machine);
    };
    for (const auto& [letter, c] : st.letters)
        if (uses(c)) return;
    for (const auto& c : st.deviceless)
        if (uses(c)) return;
    // Reached only when neither a letter nor a deviceless connection uses the machine. Erasing a
    // session that was never opened does nothing, so machines without accounts need no special
    // case.
    st.sessions.erase(upper_case(machine));
}

// The remembered connection of letter L of the current user, if any.
std::optional<std::string> remembered(char letter) {
    HKEY key = nullptr;
    const std::string path = std::string("Network\\") + letter;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    char buf[1024];
    // One byte is held back for the terminator written below. A value that does not fit makes the
    // query fail and counts as not remembered.
    DWORD type = 0, size = sizeof buf - 1;
    std::optional<std::string> out;
    if (RegQueryValueEx(key, "RemotePath", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS) {
        buf[size] = 0;
        // Built from the C string, so the terminator stored with the value does not become part of
        // the name.
        out = std::string(buf);
    }
    RegCloseKey(key);
    return out;
}

// Works as far as it can: when the key cannot be created nothing is reported, and the connection
// made by the caller stands for this process.
void remember(char letter, const std::string& remote, const std::string& provider) {
    HKEY key = nullptr;
    const std::string path = std::string("Network\\") + letter;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueEx(key, "RemotePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(remote.c_str()),
                  static_cast<DWORD>(remote.size() + 1));
    RegSetValueEx(key, "ProviderName", 0, REG_SZ, reinterpret_cast<const BYTE*>(provider.c_str()),
                  static_cast<DWORD>(provider.size() + 1));
    const DWORD one = 1;
    RegSetValueEx(key, "ConnectionType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
}

void forget(char letter) {
    HKEY net = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, "Network", 0, KEY_ALL_ACCESS, &net) != ERROR_SUCCESS) return;
    // Deletes the letter's key with its values. A letter that was not remembered has no key, and
    // the result is ignored.
    RegDeleteKey(net, std::string(1, letter).c_str());
    RegCloseKey(net);
}

// The connection of a letter: this process's, or a remembered one that can be reached (restored).
// `unavailable` is set to the remote name of a remembered one that cannot.
std::optional<Connection> connection_of(char letter, std::string* unavailable = nullptr) {
    {
        // The block ends the lock before the registry and the path layer are used, as these can
        // lead back into code that takes it. `letter` must be upper case to match the keys.
        std::lock_guard<std::mutex> g(lock());
        auto& c = connections();
        if (auto it = c.find(letter); it != c.end()) return it->second;
    }
    auto remote = remembered(letter);
    if (!remote) return std::nullopt;
    auto r = parse_remote(*remote);
    // The remembered name is reported through `unavailable`, so callers can tell three cases
    // apart: connected, remembered but out of reach, and neither, where the string stays as it
    // was.
    if (!r || check_share(*r) != ERROR_SUCCESS) {
        if (unavailable) *unavailable = *remote;
        return std::nullopt;
    }
    // The Windows provider is the starting value; the site lookup below replaces it when the
    // machine is a NetWare server.
    Connection conn{*remote, kWindowsProvider};
    try {
        if (const site::Machine* m = site::current_site()->find(r->machine)) conn.provider = provider_for(*m);
    } catch (const std::exception&) {
    }
    std::lock_guard<std::mutex> g(lock());
    // From here on the letter is an ordinary connection of the process, and later calls find it in
    // the map without reading the registry again.
    connections()[letter] = conn;
    return conn;
}

bool local_drive(char letter) {
    try {
        const site::Machine m = site::current_machine();
        std::error_code ec;
        // A drive is a folder named after its letter below the machine's folder. With the error
        // code a missing folder is simply false and raises no exception.
        return site::is_windows(m.kind) && fs::is_directory(m.fs() / std::string(1, letter), ec);
    } catch (const std::exception&) {
        return false;
    }
}

// A folder of machine m named in its own form ("D:\Payload"), found without case.
std::optional<fs::path> machine_folder(const site::Machine& m, const std::string& folder) {
    if (folder.size() < 2 || !is_letter(folder[0]) || folder[1] != ':') return std::nullopt;
    // The letter is upper-cased by hand, because the host's file system may distinguish case.
    fs::path at = m.fs() / std::string(1, upper_letter(folder[0]));
    std::string cur;
    // Moves `at` one part down. An exact match is tried first, and the folder is scanned without
    // case only when that fails. Empty parts and "." leave `at` where it is.
    auto step = [&](const std::string& name) -> bool {
        if (name.empty() || name == ".") return true;
        std::error_code ec;
        if (fs::exists(at / name, ec)) {
            at /= name;
            return true;
        }
        for (const auto& e : fs::directory_iterator(at, ec)) {
            if (compare_no_case(e.path().filename().string(), name) == 0) {
                at = e.path();
                return true;
            }
        }
        return false;
    };
    // Runs one position past the end so that the last part is handled too; the end is tested
    // before folder[i] is read. For "D:\Payload" the separator at 2 steps over an empty part, and
    // position 10 steps into "Payload".
    for (size_t i = 2; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '\\' || folder[i] == '/') {
            if (cur == "..") return std::nullopt;  // a share's folder never climbs
            if (!step(cur)) return std::nullopt;
            cur.clear();
        } else {
            cur += folder[i];
        }
    }
    std::error_code ec;
    // A name that leads to a file is refused, since a share needs a folder.
    if (!fs::is_directory(at, ec)) return std::nullopt;
    return at;
}

// Holds no data of its own: every answer comes from the state, the site or the registry, so one
// instance can replace another at any time.
class Provider : public base::NetworkProvider {
public:
    std::optional<fs::path> find_share(const site::Machine& machine, std::string_view share) override {
        if (!site::is_windows(machine.kind)) return std::nullopt;
        // Finding a share reads the target's registry, which would otherwise need an
        // administrator's session there, even for a user who only wants the share.
        Internal internal;
        HKEY root = nullptr, key = nullptr;
        if (RegConnectRegistry(machine.name.c_str(), HKEY_LOCAL_MACHINE, &root) != ERROR_SUCCESS) return std::nullopt;
        std::optional<fs::path> out;
        if (RegOpenKeyEx(root, kSharesKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            DWORD type = 0, size = 0;
            const std::string name(share);
            // The first query, without a buffer, gives type and size; the second below fetches the
            // data.
            if (RegQueryValueEx(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
                type == REG_MULTI_SZ) {
                std::string data(size, '\0');
                RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
                data.resize(size);
                // Walks the zero-separated entries. In "MaxUses=4294967295", zero,
                // "Path=D:\Payload" the first entry is 18 characters long, so the next starts at
                // 19. An empty entry just moves on by one.
                for (size_t at = 0; at < data.size();) {
                    size_t end = data.find('\0', at);
                    if (end == std::string::npos) end = data.size();
                    const std::string entry = data.substr(at, end - at);
                    // More than 5 characters are required, so a "Path=" without a folder is passed
                    // over.
                    if (entry.size() > 5 && compare_no_case(entry.substr(0, 5), "Path=") == 0) {
                        out = machine_folder(machine, entry.substr(5));
                        // The first path decides: when its folder does not exist the share is not
                        // found, and no later entry is tried.
                        break;
                    }
                    at = end + 1;
                }
            }
            RegCloseKey(key);
        }
        RegCloseKey(root);
        return out;
    }
    std::optional<std::string> connected_drive(char letter) override {
        // Asking for a drive may bring back a remembered connection, so this lookup can change the
        // state.
        auto c = connection_of(upper_letter(letter));
        if (!c) return std::nullopt;
        return c->remote;
    }
    DWORD check_reach(const site::Machine& machine) override {
        // Reads for internal bookkeeping and access to the own machine need neither network nor
        // logon.
        if (t_internal || is_current_machine(machine)) return ERROR_SUCCESS;
        if (const DWORD e = check_machine_reach(machine)) return e;
        // Reach is tested first, so a machine that is down reports that and not a missing logon.
        if (machine.uses_accounts() && !session_with(machine)) return ERROR_LOGON_FAILURE;
        return ERROR_SUCCESS;
    }
    DWORD check_admin(const site::Machine& machine) override {
        if (t_internal || is_current_machine(machine)) return ERROR_SUCCESS;
        if (const DWORD e = check_machine_reach(machine)) return e;
        // An open machine treats everybody as an administrator, so there is no session to look
        // for.
        if (!machine.uses_accounts()) return ERROR_SUCCESS;
        const std::optional<Session> s = session_with(machine);
        if (!s) return ERROR_LOGON_FAILURE;
        // Having a session is not enough here: one of an ordinary user gives access denied, while
        // no session at all gives a logon failure.
        return s->admin ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }
};

struct Installer {
    Installer() { base::set_network_provider(std::make_shared<Provider>()); }
};
// Its constructor runs when the library is loaded, which puts the provider in place before any
// call.
const Installer g_installer;

class EnumObject : public base::KernelObject {
public:
    struct Item {
        std::string local, remote, provider;
        std::string comment{};
        // The defaults suit a connected drive; browse_item() sets all three for the entries of a
        // browse.
        DWORD scope = RESOURCE_CONNECTED, display = RESOURCEDISPLAYTYPE_SHARE, usage = RESOURCEUSAGE_CONNECTABLE;
    };
    std::vector<Item> items;
    // Index of the first item not handed out yet; it equals items.size() at the end of the
    // enumeration.
    size_t next = 0;
};

using Item = EnumObject::Item;

// The local name stays empty, which WNetEnumResource turns into a null lpLocalName.
Item browse_item(std::string remote, DWORD display, DWORD usage, const std::string& provider, std::string comment = {}) {
    Item i;
    i.remote = std::move(remote);
    i.provider = provider;
    i.comment = std::move(comment);
    i.scope = RESOURCE_GLOBALNET;
    i.display = display;
    i.usage = usage;
    return i;
}

// The Windows shares of a server in its registry, those ending in '$' left out, sorted.
DWORD registry_shares(const site::Machine& m, std::vector<std::string>& out) {
    Internal internal;
    HKEY root = nullptr, key = nullptr;
    // A registry that cannot be opened is an error for the caller, whereas a missing shares key
    // further down just means an empty list.
    if (const LONG rc = RegConnectRegistry(m.name.c_str(), HKEY_LOCAL_MACHINE, &root)) return static_cast<DWORD>(rc);
    if (RegOpenKeyEx(root, kSharesKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char name[256];
        for (DWORD i = 0;; ++i) {
            // Set again in each round, because the call overwrites it with the length of the name
            // it returned.
            DWORD len = sizeof name;
            if (RegEnumValue(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            const std::string share(name, len);
            // A name ending in '$' is hidden from browsing only; find_share() still finds it.
            if (!share.empty() && share.back() != '$') out.push_back(share);
        }
        RegCloseKey(key);
    }
    RegCloseKey(root);
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return compare_no_case(a, b) < 0; });
    return ERROR_SUCCESS;
}

// What browsing (RESOURCE_GLOBALNET) lists below `parent` (nullptr: the networks).
DWORD browse(const NETRESOURCE* parent, std::vector<Item>& out) {
    if (const DWORD e = check_network()) return e;
    // Held until the function returns: `machines` and the pointers collected below refer into this
    // site object.
    std::shared_ptr<const site::Site> site;
    try {
        site = site::current_site();
    } catch (const std::exception&) {
        return ERROR_NO_NETWORK;
    }
    const auto& machines = site->machines();
    auto netware = [](const site::Machine& m) { return m.kind == site::Kind::NetWare; };
    auto by_name = [](std::vector<const site::Machine*>& v) {
        std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return compare_no_case(a->name, b->name) < 0; });
    };
    // std::unique removes neighbours only, so the sort has to use the same comparison without
    // case. "Sales" and "SALES" end up side by side and one of them is kept.
    auto unique_sorted = [](std::vector<std::string>& v) {
        std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return compare_no_case(a, b) < 0; });
        v.erase(std::unique(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return equal_no_case(a, b); }), v.end());
    };
    if (!parent || !parent->lpRemoteName || !*parent->lpRemoteName) {
        bool windows = false, nw = false;
        // One pass finds which of the two networks have a machine; a network without any is not
        // listed.
        for (const auto& m : machines) (netware(m) ? nw : windows) = true;
        if (windows) out.push_back(browse_item(kWindowsProvider, 6, RESOURCEUSAGE_CONTAINER, kWindowsProvider));
        if (nw) out.push_back(browse_item(kNetWareProvider, 6, RESOURCEUSAGE_CONTAINER, kNetWareProvider));
        return ERROR_SUCCESS;
    }
    const std::string name = parent->lpRemoteName;
    if (name == kWindowsProvider || name == kNetWareProvider) {
        const bool nw = name == kNetWareProvider;
        std::vector<std::string> groups;
        // The name picks the kind of machine and the grouping: trees for NetWare, workgroups for
        // the rest.
        for (const auto& m : machines)
            if (netware(m) == nw) groups.push_back(nw ? m.tree_name() : m.workgroup_name());
        unique_sorted(groups);
        for (const auto& g : groups) out.push_back(browse_item(g, nw ? 10 : 1, RESOURCEUSAGE_CONTAINER, name));
        return ERROR_SUCCESS;
    }
    // Server names are handled before the container test further down, because they contain a
    // backslash too.
    if (name.size() > 2 && (name[0] == '\\' || name[0] == '/')) {
        auto r = parse_remote(name);
        if (!r) return ERROR_BAD_NET_NAME;
        // A share is the lowest level, so there is nothing below it to list.
        if (!r->share.empty()) return ERROR_NOT_CONTAINER;
        const site::Machine* m = site->find(r->machine);
        if (!m) return ERROR_BAD_NETPATH;
        if (!m->is_reachable() && !is_current_machine(*m)) return ERROR_BAD_NETPATH;
        const std::string server = "\\\\" + m->name + "\\";
        const std::string provider = provider_for(*m);
        if (m->kind == site::Kind::NetWare) {
            std::vector<std::string> volumes;
            std::error_code ec;
            // Each folder directly below a NetWare server's own folder is a volume. With the error
            // code an unreadable folder gives an empty list and no exception.
            for (const auto& e : fs::directory_iterator(m->fs(), ec))
                if (e.is_directory(ec)) volumes.push_back(upper_case(e.path().filename().string()));
            unique_sorted(volumes);
            for (const auto& v : volumes)
                out.push_back(browse_item(server + v, RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE | 4u, provider));
        } else if (m->kind == site::Kind::UnixWare) {
            out.push_back(browse_item(server + "root", RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE, provider));
        } else {
            std::vector<std::string> shares;
            if (const DWORD e = registry_shares(*m, shares)) return e;
            for (const auto& sh : shares)
                out.push_back(browse_item(server + sh, RESOURCEDISPLAYTYPE_SHARE, RESOURCEUSAGE_CONNECTABLE, provider));
        }
        return ERROR_SUCCESS;
    }
    // An NDS container "TREE\CONTEXT": the NetWare servers in it.
    if (const size_t slash = name.find('\\'); slash != std::string::npos) {
        // Split at the first backslash: "ACME\SALES" gives tree ACME and context SALES, and any
        // further backslash stays in the context.
        const std::string tree = name.substr(0, slash), context = name.substr(slash + 1);
        std::vector<const site::Machine*> in;
        for (const auto& m : machines)
            if (netware(m) && equal_no_case(m.tree_name(), tree) && equal_no_case(m.context_name(), context)) in.push_back(&m);
        if (in.empty()) return ERROR_BAD_NET_NAME;
        by_name(in);
        for (auto* m : in) out.push_back(browse_item("\\\\" + m->name, 2, RESOURCEUSAGE_CONTAINER, kNetWareProvider, m->browse_comment()));
        return ERROR_SUCCESS;
    }
    // A plain name may be a workgroup or a tree. Display type 10 settles it as a tree; otherwise
    // workgroups are tried first, and the tree lookup follows when none matches.
    const bool want_tree = parent->dwDisplayType == 10;
    // A workgroup: its servers.
    if (!want_tree) {
        std::vector<const site::Machine*> in;
        for (const auto& m : machines)
            if (!netware(m) && equal_no_case(m.workgroup_name(), name)) in.push_back(&m);
        if (!in.empty()) {
            by_name(in);
            for (auto* m : in) out.push_back(browse_item("\\\\" + m->name, 2, RESOURCEUSAGE_CONTAINER, kWindowsProvider, m->browse_comment()));
            return ERROR_SUCCESS;
        }
    }
    // A tree: its containers.
    std::vector<std::string> contexts;
    // Written in the form that the container branch above splits again, so an entry can be passed
    // back as the parent. Two servers in one context give one entry after unique_sorted().
    for (const auto& m : machines)
        if (netware(m) && equal_no_case(m.tree_name(), name)) contexts.push_back(m.tree_name() + "\\" + m.context_name());
    if (contexts.empty()) return ERROR_BAD_NET_NAME;
    unique_sorted(contexts);
    for (const auto& c : contexts) out.push_back(browse_item(c, 11, RESOURCEUSAGE_CONTAINER, kNetWareProvider));
    return ERROR_SUCCESS;
}

DWORD extended(DWORD code, std::string text, std::string provider) {
    // Keeps the real code for WNetGetLastError and returns the general 1208, so callers can wrap
    // it in done().
    t_extended = ExtendedError{code, std::move(text), std::move(provider)};
    return ERROR_EXTENDED_ERROR;
}

}  // namespace

// Calling it again only swaps in another Provider; connections and sessions live in the shared
// state and stay.
void install_provider() { base::set_network_provider(std::make_shared<Provider>()); }

LONG add_share(const std::string& machine, const std::string& name, const std::string& folder) {
    Internal internal;
    HKEY root = nullptr, key = nullptr;
    LONG rc = RegConnectRegistry(machine.c_str(), HKEY_LOCAL_MACHINE, &root);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegCreateKeyEx(root, kSharesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        // The zeros are appended one by one, since a literal with zeros inside would be cut at the
        // first. Each entry ends with one, and the extra zero at the end closes the list as
        // REG_MULTI_SZ requires.
        std::string data = "MaxUses=4294967295";
        data += '\0';
        data += "Path=" + folder;
        data += '\0';
        data += "Permissions=0";
        data += '\0';
        data += "Remark=";
        data += '\0';
        data += "Type=0";
        data += '\0';
        data += '\0';
        // Setting the value replaces an earlier share of that name. data.size() counts the
        // embedded zeros, which a string length function would not.
        rc = RegSetValueEx(key, name.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
        RegCloseKey(key);
    }
    RegCloseKey(root);
    return rc;
}

}  // namespace rwd::network

using namespace rwd::network;

extern "C" {

// The checks run from the outside in: arguments, machine, reach, logon, share and finally the
// letter. The first that fails gives the code, and nothing is recorded before all have passed.
DWORD WNetAddConnection2(LPNETRESOURCE r, LPCSTR lpPassword, LPCSTR lpUserName, DWORD dwFlags) {
    if (!r || !r->lpRemoteName) return done(ERROR_INVALID_PARAMETER);
    if (r->dwType != RESOURCETYPE_DISK && r->dwType != RESOURCETYPE_ANY) return done(ERROR_BAD_DEV_TYPE);
    auto remote = parse_remote(r->lpRemoteName);
    if (!remote) return done(ERROR_BAD_NET_NAME);
    const char letter = letter_of(r->lpLocalName);
    // A local name must be exactly a letter and a colon: "F:\" and "LPT1" are refused. An empty
    // one means the same as null, a deviceless connection.
    if (r->lpLocalName && *r->lpLocalName && (!letter || r->lpLocalName[2] != '\0')) return done(ERROR_BAD_DEVICE);
    if (remote->share.empty() && letter) return done(ERROR_BAD_NET_NAME);  // a letter needs a share
    std::optional<rwd::site::Machine> target;
    try {
        // Copied out, because the pointer refers into a site object that this statement holds only
        // for its own duration.
        if (const rwd::site::Machine* m = rwd::site::current_site()->find(remote->machine)) target = *m;
    } catch (const std::exception&) {
        return done(ERROR_NO_NETWORK);
    }
    if (!target) return done(ERROR_BAD_NETPATH);
    if (const DWORD e = check_machine_reach(*target)) {
        // Only a NetWare server that does not answer takes the extended route: the caller sees
        // 1208 and finds 53 with the text through WNetGetLastError.
        if (e == ERROR_BAD_NETPATH && target->kind == rwd::site::Kind::NetWare)
            return done(extended(ERROR_BAD_NETPATH, "The NetWare server " + target->name + " does not answer.",
                                 kNetWareProvider));
        return done(e);
    }
    bool opened = false;
    if (const DWORD e = logon(*target, lpUserName, lpPassword, &opened)) return done(e);
    // A failure after the logon leaves no session it opened.
    auto refuse = [&](DWORD e) {
        // A session that existed before this call is left alone, even when no connection uses it.
        if (opened) end_unused_session(target->name);
        return done(e);
    };
    // Must follow the logon: on a machine with accounts the share can only be reached through a
    // session.
    if (!remote->share.empty())
        if (const DWORD e = check_share(*remote)) return refuse(e);
    const std::string provider = provider_for(*target);
    if (!letter) {  // deviceless: a logon, and the share (when named) can be reached
        std::lock_guard<std::mutex> g(lock());
        // The same name may be added more than once; each call adds an entry, and cancelling the
        // name removes them all.
        state().deviceless.push_back(Connection{r->lpRemoteName, provider});
        return done(ERROR_SUCCESS);
    }
    std::string unavailable;
    // A remembered connection that is out of reach still occupies its letter, which a filled
    // `unavailable` shows. The lock must be free here, as both connection_of() and refuse() take
    // it.
    if (local_drive(letter) || connection_of(letter, &unavailable) || !unavailable.empty()) return refuse(ERROR_ALREADY_ASSIGNED);
    {
        std::lock_guard<std::mutex> g(lock());
        connections()[letter] = Connection{r->lpRemoteName, provider};
    }
    // Written last, so only a connection that was really made is remembered.
    if (dwFlags & CONNECT_UPDATE_PROFILE) remember(letter, r->lpRemoteName, provider);
    return done(ERROR_SUCCESS);
}

DWORD WNetCancelConnection2(LPCSTR lpName, DWORD dwFlags, BOOL) {
    if (!lpName) return done(ERROR_INVALID_PARAMETER);
    const char letter = letter_of(lpName);
    std::vector<char> gone;
    std::vector<std::string> machines;
    bool deviceless_gone = false;
    // Collects the machine names while the lock is held; their sessions are dealt with after the
    // block, since end_unused_session() takes the lock itself.
    auto note = [&](const Connection& c) {
        if (auto r = parse_remote(c.remote)) machines.push_back(r->machine);
    };
    {
        std::lock_guard<std::mutex> g(lock());
        // A letter cancels that letter's connection; a remote name only the deviceless ones.
        auto& c = connections();
        if (letter)
            if (auto it = c.find(letter); it != c.end()) {
                gone.push_back(letter);
                note(it->second);
                c.erase(it);
            }
        if (!letter) {
            auto& d = state().deviceless;
            for (auto it = d.begin(); it != d.end();) {
                // The whole name has to match, apart from case: cancelling "\\UX1" leaves a
                // connection to "\\UX1\root" in place.
                if (rwd::compare_no_case(it->remote, lpName) == 0) {
                    note(*it);
                    deviceless_gone = true;
                    // erase() returns the next element, so the loop must not advance as well.
                    it = d.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    for (const auto& m : machines) end_unused_session(m);
    // A letter that is only remembered also counts as found, so it can be forgotten without having
    // been restored in this process.
    if (letter && gone.empty() && remembered(letter)) gone.push_back(letter);
    if (gone.empty() && !deviceless_gone) return done(ERROR_NOT_CONNECTED);
    if (dwFlags & CONNECT_UPDATE_PROFILE)
        for (char l : gone) forget(l);
    return done(ERROR_SUCCESS);
}

DWORD WNetGetLastError(LPDWORD lpError, LPSTR lpErrorBuf, DWORD nErrorBufSize, LPSTR lpNameBuf, DWORD nNameBufSize) {
    // Returns its code directly and not through done(), which leaves the last error of the failed
    // call as it was.
    if (!lpError) return ERROR_INVALID_PARAMETER;
    const ExtendedError& e = t_extended;
    *lpError = e.code;
    auto copy = [](const std::string& text, LPSTR buf, DWORD size) {
        if (!buf || size == 0) return;
        // One byte is kept for the terminator: a buffer of 8 receives at most 7 characters. A null
        // or empty buffer is skipped.
        const size_t n = std::min<size_t>(text.size(), size - 1);
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    };
    copy(e.text, lpErrorBuf, nErrorBufSize);
    copy(e.provider, lpNameBuf, nNameBufSize);
    return ERROR_SUCCESS;
}

DWORD WNetGetConnection(LPCSTR lpLocalName, LPSTR lpRemoteName, LPDWORD lpnLength) {
    if (!lpnLength) return done(ERROR_INVALID_PARAMETER);
    const char letter = letter_of(lpLocalName);
    if (!letter || lpLocalName[2] != '\0') return done(ERROR_BAD_DEVICE);
    std::string unavailable;
    auto c = connection_of(letter, &unavailable);
    // Either the live name or the remembered one out of reach; when both are missing the letter is
    // not connected.
    const std::string remote = c ? c->remote : unavailable;
    if (remote.empty()) return done(ERROR_NOT_CONNECTED);
    // The length counts the terminator, so "\\UX1\root" needs 11. A null buffer serves to ask for
    // the size.
    if (!lpRemoteName || *lpnLength < remote.size() + 1) {
        *lpnLength = static_cast<DWORD>(remote.size() + 1);
        return done(ERROR_MORE_DATA);
    }
    std::memcpy(lpRemoteName, remote.c_str(), remote.size() + 1);
    // The name has been copied in both cases; for a connection out of reach the code alone tells
    // the difference.
    return done(c ? ERROR_SUCCESS : ERROR_CONNECTION_UNAVAIL);
}

DWORD WNetGetUniversalName(LPCSTR lpLocalPath, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpBufferSize) {
    if (!lpLocalPath || !lpBufferSize) return done(ERROR_INVALID_PARAMETER);
    if (dwInfoLevel != UNIVERSAL_NAME_INFO_LEVEL && dwInfoLevel != REMOTE_NAME_INFO_LEVEL) return done(ERROR_INVALID_LEVEL);
    const char letter = letter_of(lpLocalPath);
    if (!letter) return done(ERROR_BAD_DEVICE);
    std::string unavailable;
    auto c = connection_of(letter, &unavailable);
    if (!c) return done(unavailable.empty() ? ERROR_NOT_CONNECTED : ERROR_CONNECTION_UNAVAIL);
    // Skips "X:". What follows gets backslashes and a leading one if it lacks it, so "F:a" is
    // taken as "\a".
    std::string rest = lpLocalPath + 2;
    for (char& ch : rest)
        if (ch == '/') ch = '\\';
    if (!rest.empty() && rest[0] != '\\') rest = "\\" + rest;
    // Trailing backslashes go, so that exactly one stands between share and rest. With F: on
    // "\\UX1\root", "F:/a/b" becomes "\\UX1\root\a\b".
    std::string universal = c->remote;
    while (!universal.empty() && universal.back() == '\\') universal.pop_back();
    universal += rest;
    const bool remote_level = dwInfoLevel == REMOTE_NAME_INFO_LEVEL;
    const size_t head = remote_level ? sizeof(REMOTE_NAME_INFO) : sizeof(UNIVERSAL_NAME_INFO);
    // The structure and its strings share the caller's buffer. In the example above the larger
    // level needs the structure plus 15, 11 and 5 bytes, terminators included.
    const size_t need = head + universal.size() + 1 + (remote_level ? c->remote.size() + 1 + rest.size() + 1 : 0);
    if (!lpBuffer || *lpBufferSize < need) {
        *lpBufferSize = static_cast<DWORD>(need);
        return done(ERROR_MORE_DATA);
    }
    char* p = static_cast<char*>(lpBuffer) + head;
    // Copies a string behind the previous one and returns its place. The size check above covers
    // all the copies, so none is made here. The pointers are valid as long as the caller's buffer.
    auto put = [&](const std::string& s) {
        char* at = p;
        std::memcpy(p, s.c_str(), s.size() + 1);
        p += s.size() + 1;
        return at;
    };
    if (remote_level) {
        auto* info = static_cast<REMOTE_NAME_INFO*>(lpBuffer);
        info->lpUniversalName = put(universal);
        info->lpConnectionName = put(c->remote);
        info->lpRemainingPath = put(rest);
    } else {
        static_cast<UNIVERSAL_NAME_INFO*>(lpBuffer)->lpUniversalName = put(universal);
    }
    return done(ERROR_SUCCESS);
}

DWORD WNetOpenEnum(DWORD dwScope, DWORD dwType, DWORD, LPNETRESOURCE lpNetResource, LPHANDLE lphEnum) {
    if (!lphEnum) return done(ERROR_INVALID_PARAMETER);
    if (dwScope != RESOURCE_CONNECTED && dwScope != RESOURCE_REMEMBERED && dwScope != RESOURCE_GLOBALNET)
        return done(ERROR_INVALID_PARAMETER);
    // The list is filled before a handle exists, so a failed browse returns without leaving one
    // behind. Connections made later do not appear in it.
    auto e = std::make_shared<EnumObject>();
    if (dwScope == RESOURCE_GLOBALNET) {
        // Asking for printers gives a valid handle with an empty list, not an error.
        if (dwType == RESOURCETYPE_ANY || dwType == RESOURCETYPE_DISK)
            if (const DWORD rc = browse(lpNetResource, e->items)) return done(rc);
        *lphEnum = rwd::base::insert_handle(e);
        return done(ERROR_SUCCESS);
    }
    if (dwType == RESOURCETYPE_ANY || dwType == RESOURCETYPE_DISK) {
        for (char l = 'A'; l <= 'Z'; ++l) {
            if (dwScope == RESOURCE_CONNECTED) {
                // Goes through connection_of(), so remembered connections that can be reached are
                // restored and listed as connected.
                if (auto c = connection_of(l)) e->items.push_back({std::string(1, l) + ":", c->remote, c->provider});
            } else if (auto r = remembered(l)) {
                e->items.push_back({std::string(1, l) + ":", *r, kWindowsProvider});
            }
        }
    }
    *lphEnum = rwd::base::insert_handle(e);
    return done(ERROR_SUCCESS);
}

DWORD WNetEnumResource(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize) {
    auto e = rwd::base::lookup_handle_as<EnumObject>(hEnum);
    if (!e) return done(ERROR_INVALID_HANDLE);
    if (!lpcCount || !lpBufferSize || !lpBuffer) return done(ERROR_INVALID_PARAMETER);
    if (e->next >= e->items.size()) {
        *lpcCount = 0;
        return done(ERROR_NO_MORE_ITEMS);
    }
    // 0xFFFFFFFF asks for as many as fit; any other value is an upper limit.
    const DWORD want = *lpcCount;
    const size_t cap = *lpBufferSize;
    // A record counts with its strings and their terminators. Empty local names and comments take
    // no room, as they become null pointers; this has to agree with the copying below.
    auto size_of = [](const EnumObject::Item& i) {
        return sizeof(NETRESOURCE) + (i.local.empty() ? 0 : i.local.size() + 1) + i.remote.size() + 1 +
               (i.comment.empty() ? 0 : i.comment.size() + 1) + i.provider.size() + 1;
    };
    // How many fit.
    size_t n = 0, used = 0;
    while (e->next + n < e->items.size() && (want == 0xFFFFFFFFu || n < want)) {
        const size_t s = size_of(e->items[e->next + n]);
        if (used + s > cap) break;
        used += s;
        ++n;
    }
    if (n == 0) {
        *lpBufferSize = static_cast<DWORD>(size_of(e->items[e->next]));
        return done(ERROR_MORE_DATA);
    }
    auto* records = static_cast<NETRESOURCE*>(lpBuffer);
    // The strings begin behind the last record, which is why the number of records has to be
    // settled before anything is copied.
    char* p = static_cast<char*>(lpBuffer) + n * sizeof(NETRESOURCE);
    auto put = [&](const std::string& s) {
        char* at = p;
        std::memcpy(p, s.c_str(), s.size() + 1);
        p += s.size() + 1;
        return at;
    };
    for (size_t i = 0; i < n; ++i) {
        const auto& item = e->items[e->next + i];
        NETRESOURCE& r = records[i];
        r.dwScope = item.scope;
        r.dwType = RESOURCETYPE_DISK;
        r.dwDisplayType = item.display;
        r.dwUsage = item.usage;
        r.lpLocalName = item.local.empty() ? nullptr : put(item.local);
        r.lpRemoteName = put(item.remote);
        r.lpComment = item.comment.empty() ? nullptr : put(item.comment);
        r.lpProvider = put(item.provider);
    }
    // Moved only after the copying, so the next call goes on with the first item not delivered.
    e->next += n;
    *lpcCount = static_cast<DWORD>(n);
    return done(ERROR_SUCCESS);
}

DWORD WNetCloseEnum(HANDLE hEnum) {
    // The lookup also checks the type, so a handle of another kind is refused and not closed.
    if (!rwd::base::lookup_handle_as<EnumObject>(hEnum)) return done(ERROR_INVALID_HANDLE);
    CloseHandle(hEnum);
    return done(ERROR_SUCCESS);
}

UINT GetDriveType(LPCSTR lpRootPathName) {
    // Null means the current directory. It is a root only when the process stands in one, so a
    // folder deeper down goes on to the path layer below.
    std::string root = lpRootPathName ? lpRootPathName : rwd::base::current_directory();
    if (root.size() >= 2 && (root[0] == '\\' || root[0] == '/') && (root[1] == '\\' || root[1] == '/')) {
        auto r = parse_remote(root);
        return r && check_share(*r) == ERROR_SUCCESS ? DRIVE_REMOTE : DRIVE_NO_ROOT_DIR;
    }
    const char letter = letter_of(root.c_str());
    // Accepts "D:" and "D:\" only; a longer path on a letter falls through to the path layer.
    if (letter && (root.size() == 2 || ((root[2] == '\\' || root[2] == '/') && root.size() == 3))) {
        // Local drives come first, in line with WNetAddConnection2, which does not let a
        // connection take their letters.
        if (local_drive(letter)) return DRIVE_FIXED;
        if (connection_of(letter)) return DRIVE_REMOTE;
        return DRIVE_NO_ROOT_DIR;
    }
    // A NetWare volume or a UnixWare root.
    auto r = rwd::base::resolve_path(root);
    std::error_code ec;
    // The path must resolve, be a root and exist; a folder below a root gives DRIVE_NO_ROOT_DIR.
    return r && r->at_root() && r->exists ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

DWORD GetLogicalDrives() {
    // Bit 0 stands for A, so a machine with C and F returns 4 + 32, that is 0x24. Asking for each
    // letter also restores remembered connections that can be reached.
    DWORD mask = 0;
    for (char l = 'A'; l <= 'Z'; ++l)
        if (local_drive(l) || connection_of(l)) mask |= 1u << (l - 'A');
    // The lookups above may have left an error for letters that are not in use; it says nothing
    // about this call.
    SetLastError(ERROR_SUCCESS);
    return mask;
}

}  // extern "C"
