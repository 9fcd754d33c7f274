// The path layer: the lexical step (rooting and folding a name), the resolution on disk with the
// machine's case rule, the process's current directory and the built-in shares.
#include "base/path_layer.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "base/errors.h"
#include "base/text_case.h"

namespace fs = std::filesystem;

namespace rwd::base {
namespace {

using site::Kind;

bool is_sep(char ch) { return ch == '/' || ch == '\\'; }

std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_sep(s[i])) ++i;
        size_t j = i;
        while (j < s.size() && !is_sep(s[j])) ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Appends `parts` to `out`, folding "." and "..". A ".." at the root is dropped when `clamp` is set
// (drives, volumes, shares, machine roots); otherwise it makes the fold fail (host folders).
bool fold(std::vector<std::string>& out, const std::vector<std::string>& parts, bool clamp) {
    for (const std::string& p : parts) {
        if (p == ".") continue;
        if (p == "..") {
            if (!out.empty()) {
                out.pop_back();
            } else if (!clamp) {
                return false;
            }
            continue;
        }
        out.push_back(p);
    }
    return true;
}

char upper_ascii(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch; }
bool is_letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

bool is_dir(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path normal_absolute(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec) a = p;
    a = a.lexically_normal();
    if (a.has_filename() == false && a != a.root_path()) a = a.parent_path();
    return a;
}

fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : normal_absolute(c);
}

// The components of `p` below `dir` when `p` is `dir` or lies inside it (lexically).
std::optional<std::vector<std::string>> components_below(const fs::path& p, const fs::path& dir) {
    std::vector<std::string> pc = split(p.string()), dc = split(dir.string());
    if (pc.size() < dc.size() || !std::equal(dc.begin(), dc.end(), pc.begin())) return std::nullopt;
    return std::vector<std::string>(pc.begin() + static_cast<long>(dc.size()), pc.end());
}

// Everything a path operation needs to know about the process's place in the site.
struct Context {
    std::shared_ptr<const site::Site> site;  // null when there is no usable site
    site::Machine machine;                   // the current machine (when site is set)
    fs::path site_dir;                       // absolute, lexically normal

    // The site folder with its links resolved: kept for the process, per folder (every path call
    // asks for it, and the site's folder does not move under a running program).
    fs::path canonical_site_dir() const {
        static std::mutex lock;
        static std::map<fs::path, fs::path>* known = new std::map<fs::path, fs::path>;
        {
            std::lock_guard<std::mutex> l(lock);
            auto it = known->find(site_dir);
            if (it != known->end()) return it->second;
        }
        fs::path canonical = canonical_or_same(site_dir);
        std::error_code ec;
        if (!fs::is_directory(site_dir, ec)) return canonical;  // not there yet: resolved again later
        std::lock_guard<std::mutex> l(lock);
        return known->emplace(site_dir, canonical).first->second;
    }

    bool has_machine() const { return site != nullptr; }
    Kind kind() const { return site ? machine.kind : Kind::WinNT; }
    std::string key() const { return site ? site_dir.string() + "\n" + machine.name : std::string(); }

    // The folders a host path may lie in, longest first.
    std::vector<fs::path> host_roots() const {
        std::vector<fs::path> roots;
        auto add = [&](const fs::path& p) {
            if (!p.empty() && std::find(roots.begin(), roots.end(), p) == roots.end()) roots.push_back(p);
        };
        if (site) {
            add(site_dir);
            add(canonical_site_dir());
        }
        add(stage_dir());
        // Folders a test or an operator puts in front of the module search are named on purpose, so
        // modules there may be named by their host paths too.
        if (const char* dirs = std::getenv("RWD_MODULE_DIRS")) {
            std::string_view rest(dirs);
            while (!rest.empty()) {
                const size_t colon = rest.find(':');
                const fs::path dir(rest.substr(0, colon));
                if (dir.is_absolute()) add(dir.lexically_normal());
                rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            }
        }
        std::sort(roots.begin(), roots.end(),
                  [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
        return roots;
    }

    // host_roots() with each root's names, as taken when the context was made: kept while the
    // module folders named in the environment are those of then (every path call asks for them).
    struct HostRoot {
        fs::path path;
        std::vector<std::string> parts;
    };
    std::optional<std::string> roots_env;  // RWD_MODULE_DIRS when the roots were taken
    std::vector<HostRoot> roots;
    static std::vector<HostRoot> with_parts(std::vector<fs::path> paths) {
        std::vector<HostRoot> out;
        for (fs::path& p : paths) {
            std::vector<std::string> parts = split(p.string());
            out.push_back({std::move(p), std::move(parts)});
        }
        return out;
    }
    void take_host_roots() {
        const char* dirs = std::getenv("RWD_MODULE_DIRS");
        roots_env = dirs ? std::optional<std::string>(dirs) : std::nullopt;
        roots = with_parts(host_roots());
    }
    // The roots as they are now: the kept ones, or made again in `scratch` when the environment
    // names other module folders.
    const std::vector<HostRoot>& host_roots_now(std::vector<HostRoot>& scratch) const {
        const char* dirs = std::getenv("RWD_MODULE_DIRS");
        if (dirs ? roots_env == std::string_view(dirs) : !roots_env) return roots;
        scratch = with_parts(host_roots());
        return scratch;
    }
};

// The context of the site and machine the process is on now. The site is looked at on every call
// (site::current_site sees a replaced or changed settings file); what is made from it is made again
// only when the site read or the machine named in the environment differs from the last call's.
std::shared_ptr<const Context> load_context() {
    struct Last {
        std::mutex lock;
        std::shared_ptr<const site::Site> site;
        std::optional<std::string> machine_env;
        std::shared_ptr<const Context> context;
    };
    static Last* last = new Last;  // never destroyed: path calls run in exit handlers too
    std::shared_ptr<const site::Site> s;
    try {
        s = site::current_site();
    } catch (const std::exception&) {
        s = nullptr;
    }
    const char* named = std::getenv("RWD_MACHINE");
    const std::optional<std::string> machine_env = named ? std::optional<std::string>(named) : std::nullopt;
    std::lock_guard<std::mutex> g(last->lock);
    if (last->context && last->site == s && last->machine_env == machine_env) return last->context;
    auto c = std::make_shared<Context>();
    if (s) {
        try {
            c->machine = site::current_machine_of(*s);
            c->site = s;
            c->site_dir = normal_absolute(s->dir());
        } catch (const std::exception&) {
            c->site = nullptr;
        }
    }
    c->take_host_roots();
    last->site = std::move(s);
    last->machine_env = machine_env;
    last->context = c;
    return c;
}

// The entry of folder `dir` that `name` names: `name` itself when it exists with that exact spelling;
// otherwise, when `no_case` is set, the entry equal to it without case that comes first in upper-cased
// order (all such entries upper-case alike, so the first by stored bytes).
// *mode: the entry's own type and mode (a link not followed; 0 when it went meanwhile).
std::optional<std::string> find_entry(const fs::path& dir, const std::string& name, bool no_case, mode_t* mode = nullptr) {
    struct stat st;
    if (::fstatat(AT_FDCWD, (dir / name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (mode) *mode = st.st_mode;
        return name;
    }
    if (!no_case) return std::nullopt;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        if (!equal_no_case(n, name)) continue;
        if (!best || n < *best) best = std::string(n);
    }
    ::closedir(d);
    if (best && mode) *mode = ::fstatat(AT_FDCWD, (dir / *best).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_mode : 0;
    return best;
}

// Characters Windows refuses in a name; '*' and '?' are allowed only in a search pattern.
bool valid_name(std::string_view name, bool pattern) {
    for (char ch : name) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20) return false;
        switch (ch) {
            case '<': case '>': case ':': case '"': case '|':
                return false;
            case '*': case '?':
                if (!pattern) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

std::mutex g_provider_lock;
std::shared_ptr<NetworkProvider> g_provider;

std::shared_ptr<NetworkProvider> provider() {
    std::lock_guard<std::mutex> g(g_provider_lock);
    return g_provider;
}

// The first drive of a Windows-kind machine: C when present, else the first letter present.
std::string first_drive(const Context& c) {
    if (!c.has_machine() || is_dir(c.machine.fs() / "C")) return "C";
    for (char l = 'A'; l <= 'Z'; ++l) {
        if (is_dir(c.machine.fs() / std::string(1, l))) return std::string(1, l);
    }
    return "C";
}

// The first volume of a NetWare machine: SYS when present, else the first in upper-cased order.
std::string first_volume(const Context& c) {
    if (!c.has_machine()) return "SYS";
    if (auto sys = find_entry(c.machine.fs(), "SYS", true); sys && is_dir(c.machine.fs() / *sys)) return "SYS";
    std::vector<std::string> vols;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(c.machine.fs(), ec)) {
        if (e.is_directory(ec)) vols.push_back(e.path().filename().string());
    }
    if (vols.empty()) return "SYS";
    std::sort(vols.begin(), vols.end(), [](const std::string& a, const std::string& b) {
        int r = compare_no_case(a, b);
        return r != 0 ? r < 0 : a < b;
    });
    return upper_case(vols.front());
}

// The root of the machine's own file system: its first drive, first volume or "/".
PathName machine_root(const Context& c) {
    PathName n;
    n.machine = c.has_machine() ? c.machine.name : std::string();
    switch (c.kind()) {
        case Kind::WinNT:
        case Kind::Win9x:
            n.kind = PathRoot::Drive;
            n.root = first_drive(c);
            break;
        case Kind::NetWare:
            n.kind = PathRoot::Volume;
            n.root = first_volume(c);
            break;
        case Kind::UnixWare:
            n.kind = PathRoot::UnixRoot;
            break;
    }
    return n;
}

// The machine form of a host path lying inside the current machine's fs/, when it does and has one.
std::optional<PathName> machine_form_of_host(const fs::path& host, const Context& c) {
    if (!c.has_machine()) return std::nullopt;
    std::optional<std::vector<std::string>> rel = components_below(host, normal_absolute(c.machine.fs()));
    if (!rel) rel = components_below(host, canonical_or_same(c.machine.fs()));
    if (!rel) return std::nullopt;
    PathName n;
    n.machine = c.machine.name;
    switch (c.kind()) {
        case Kind::WinNT:
        case Kind::Win9x: {
            if (rel->empty()) return std::nullopt;
            const std::string& d = rel->front();
            if (d.size() != 1 || d[0] < 'A' || d[0] > 'Z') return std::nullopt;
            n.kind = PathRoot::Drive;
            n.root = d;
            n.components.assign(rel->begin() + 1, rel->end());
            break;
        }
        case Kind::NetWare:
            if (rel->empty()) return std::nullopt;
            n.kind = PathRoot::Volume;
            n.root = upper_case(rel->front());
            n.components.assign(rel->begin() + 1, rel->end());
            break;
        case Kind::UnixWare:
            n.kind = PathRoot::UnixRoot;
            n.components = *rel;
            break;
    }
    return n;
}

// ---- the current directory ----------------------------------------------------------------------

struct CurrentDirectory {
    std::mutex lock;
    bool set = false;
    std::string key;  // the site and machine it belongs to
    PathName name;
};

CurrentDirectory& cwd_state() {
    static CurrentDirectory* s = new CurrentDirectory;  // never destroyed: used from exit handlers
    return *s;
}

PathName initial_directory(const Context& c) {
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf)) {
        if (auto n = machine_form_of_host(fs::path(buf), c)) return *n;
    }
    return machine_root(c);
}

PathName current_directory_in(const Context& c) {
    CurrentDirectory& s = cwd_state();
    std::lock_guard<std::mutex> g(s.lock);
    std::string key = c.key();
    if (!s.set || s.key != key) {
        s.name = initial_directory(c);
        s.key = key;
        s.set = true;
    }
    return s.name;
}

// ---- the lexical step ---------------------------------------------------------------------------

// Whether `t` (which starts with '/') lies in one of the host folders. Sets `out` (or the last error,
// leaving `out` empty) and returns true when it does.
bool parse_host(std::string_view t, const Context& c, std::optional<PathName>& out) {
    std::vector<Context::HostRoot> scratch;
    const std::vector<Context::HostRoot>& roots = c.host_roots_now(scratch);
    // Most names lie in no host folder: their first name (after any ".") already tells.
    std::string_view first;
    for (size_t i = 0; i < t.size();) {
        while (i < t.size() && is_sep(t[i])) ++i;
        size_t j = i;
        while (j < t.size() && !is_sep(t[j])) ++j;
        first = t.substr(i, j - i);
        if (first != ".") break;
        first = {};
        i = j;
    }
    if (std::none_of(roots.begin(), roots.end(),
                     [&](const Context::HostRoot& hr) { return hr.parts.empty() || hr.parts[0] == first; }))
        return false;
    std::vector<std::string> raw;
    for (std::string& p : split(t)) {
        if (p != ".") raw.push_back(std::move(p));
    }
    for (const Context::HostRoot& hr : roots) {
        const fs::path& root = hr.path;
        const std::vector<std::string>& rc = hr.parts;
        if (raw.size() < rc.size() || !std::equal(rc.begin(), rc.end(), raw.begin())) continue;
        PathName n;
        n.kind = PathRoot::Host;
        n.machine = c.has_machine() ? c.machine.name : std::string();
        n.root = root.string();
        if (!fold(n.components, std::vector<std::string>(raw.begin() + static_cast<long>(rc.size()), raw.end()),
                  false)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return true;
        }
        out = std::move(n);
        return true;
    }
    return false;
}

// The root that "\rest" names: the root of the current directory's drive, volume or share; the
// machine's own root when the current directory is a host folder.
PathName current_root(const Context& c) {
    PathName cwd = current_directory_in(c);
    if (cwd.kind == PathRoot::Host) return machine_root(c);
    cwd.components.clear();
    cwd.trailing_separator = false;
    return cwd;
}

std::optional<PathName> with_parts(PathName base, const std::vector<std::string>& parts) {
    bool clamp = base.kind != PathRoot::Host;
    if (!fold(base.components, parts, clamp)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    return base;
}

std::optional<PathName> parse_in(std::string_view t, const Context& c) {
    if (t.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    const bool trailing = is_sep(t.back());
    auto finish = [&](std::optional<PathName> n) {
        if (n) n->trailing_separator = trailing && !n->components.empty();
        return n;
    };
    const std::string machine_name = c.has_machine() ? c.machine.name : std::string();

    // \\MACHINE\SHARE\rest
    if (t.size() >= 2 && is_sep(t[0]) && is_sep(t[1])) {
        std::vector<std::string> parts = split(t.substr(2));
        if (parts.empty()) {
            SetLastError(ERROR_BAD_PATHNAME);
            return std::nullopt;
        }
        PathName n;
        n.kind = PathRoot::Share;
        if (!parts.empty()) n.machine = parts[0];
        if (parts.size() > 1) n.root = parts[1];
        if (parts.size() > 2) fold(n.components, std::vector<std::string>(parts.begin() + 2, parts.end()), true);
        return finish(std::move(n));
    }

    // /host/path
    if (t[0] == '/') {
        std::optional<PathName> host;
        if (parse_host(t, c, host)) return finish(std::move(host));
    }

    const Kind kind = c.kind();
    if (kind == Kind::UnixWare) {
        if (is_sep(t[0])) {
            PathName n;
            n.kind = PathRoot::UnixRoot;
            n.machine = machine_name;
            return finish(with_parts(n, split(t)));
        }
        return finish(with_parts(current_directory_in(c), split(t)));
    }

    if (site::is_windows(kind) && t.size() >= 2 && is_letter(t[0]) && t[1] == ':') {
        PathName n;
        n.kind = PathRoot::Drive;
        n.machine = machine_name;
        n.root = std::string(1, upper_ascii(t[0]));
        std::string_view rest = t.substr(2);
        if (rest.empty() || !is_sep(rest[0])) {
            PathName cwd = current_directory_in(c);
            if (cwd.kind == PathRoot::Drive && cwd.root == n.root) n.components = cwd.components;
        }
        return finish(with_parts(n, split(rest)));
    }

    if (kind == Kind::NetWare) {
        size_t colon = t.find(':');
        size_t sep = t.find_first_of("/\\");
        if (colon != std::string_view::npos && colon > 0 && (sep == std::string_view::npos || colon < sep)) {
            PathName n;
            n.kind = PathRoot::Volume;
            n.machine = machine_name;
            n.root = upper_case(t.substr(0, colon));
            return finish(with_parts(n, split(t.substr(colon + 1))));
        }
    }

    if (is_sep(t[0])) return finish(with_parts(current_root(c), split(t)));
    return finish(with_parts(current_directory_in(c), split(t)));
}

// ---- resolution ---------------------------------------------------------------------------------

fs::path windows_folder_host(const site::Machine& m) {
    std::vector<std::string> parts = split(windows_folder(m).substr(2));
    fs::path p = m.fs() / "C";
    for (const std::string& part : parts) {
        auto stored = find_entry(p, part, true);
        p /= stored ? *stored : part;
    }
    return p;
}

struct ShareRoot {
    fs::path folder;
    std::string name;  // as the machine names it
};

std::optional<ShareRoot> find_share(const site::Machine& m, const std::string& share) {
    if (site::is_windows(m.kind)) {
        if (share.size() == 2 && share[1] == '$' && is_letter(share[0])) {
            std::string letter(1, upper_ascii(share[0]));
            if (is_dir(m.fs() / letter)) return ShareRoot{m.fs() / letter, letter + "$"};
        }
        if (equal_no_case(share, "ADMIN$")) return ShareRoot{windows_folder_host(m), "ADMIN$"};
    } else if (m.kind == Kind::NetWare) {
        if (auto v = find_entry(m.fs(), share, true); v && is_dir(m.fs() / *v)) {
            return ShareRoot{m.fs() / *v, upper_case(*v)};
        }
    } else if (m.kind == Kind::UnixWare) {
        if (equal_no_case(share, "root")) return ShareRoot{m.fs(), "root"};
    }
    if (auto p = provider()) {
        if (auto folder = p->find_share(m, share)) return ShareRoot{*folder, share};
    }
    return std::nullopt;
}

// <L>$ and ADMIN$ of a Windows machine, root of a UnixWare machine: only administrators reach them.
bool builtin_admin_share(const site::Machine& m, const std::string& name) {
    if (site::is_windows(m.kind)) return equal_no_case(name, "ADMIN$") || (name.size() == 2 && name[1] == '$');
    return m.kind == Kind::UnixWare && name == "root";
}

std::optional<ResolvedPath> fail(DWORD code) {
    SetLastError(code);
    return std::nullopt;
}

std::optional<ResolvedPath> resolve_in(const PathName& n, FinalName final, const Context& c, int depth);

// Links followed in one resolution at most; more is a loop.
constexpr int kMaxLinks = 40;

// Resolves `n` whose component `i` is the symbolic link `link` (in the folder `r` has reached): the
// link's target takes the place of the components up to it. A relative target is read from the
// link's folder and may not climb above the root; an absolute one is a path of the machine, read by
// the machine's own rules. Either way the result must belong to the same machine (or host folder)
// as the link, else ERROR_ACCESS_DENIED.
std::optional<ResolvedPath> through_link(const PathName& n, const ResolvedPath& r, size_t i, const fs::path& link,
                                         FinalName final, const Context& c, int depth) {
    if (depth >= kMaxLinks) return fail(ERROR_CANT_RESOLVE_FILENAME);
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec || target.empty()) return fail(ERROR_PATH_NOT_FOUND);
    const std::string t = target.string();
    std::optional<PathName> to;
    if (t[0] == '/') {
        to = parse_in(t, c);
        if (!to) return std::nullopt;
    } else {
        to = r.disk;
        to->components.resize(i);
        if (!fold(to->components, split(t), false)) return fail(ERROR_ACCESS_DENIED);
    }
    to->components.insert(to->components.end(), n.components.begin() + static_cast<long>(i) + 1, n.components.end());
    to->trailing_separator = n.trailing_separator;
    auto through = resolve_in(*to, final, c, depth + 1);
    if (!through) return through;
    if (through->owner != r.owner && canonical_or_same(through->owner) != canonical_or_same(r.owner))
        return fail(ERROR_ACCESS_DENIED);
    through->name = n;
    return through;
}

std::optional<ResolvedPath> resolve_in(const PathName& n, FinalName final, const Context& c, int depth) {
    ResolvedPath r;
    r.name = n;
    r.disk = n;
    bool no_case = true;
    size_t case_from = 0;  // components from this index on are compared without case (when no_case)

    switch (n.kind) {
        case PathRoot::Drive: {
            if (!c.has_machine()) return fail(ERROR_PATH_NOT_FOUND);
            r.root = c.machine.fs() / n.root;
            r.owner = c.machine.root;
            if (!is_dir(r.root)) {
                auto p = provider();
                std::optional<std::string> remote = p ? p->connected_drive(n.root[0]) : std::nullopt;
                if (!remote || depth > 0) return fail(ERROR_PATH_NOT_FOUND);
                std::optional<PathName> target = parse_in(*remote, c);
                if (!target || target->kind != PathRoot::Share) return fail(ERROR_PATH_NOT_FOUND);
                target->components.insert(target->components.end(), n.components.begin(), n.components.end());
                target->trailing_separator = n.trailing_separator;
                auto through = resolve_in(*target, final, c, depth + 1);
                if (through) through->name = n;
                return through;
            }
            break;
        }
        case PathRoot::Volume: {
            if (!c.has_machine()) return fail(ERROR_PATH_NOT_FOUND);
            auto v = find_entry(c.machine.fs(), n.root, true);
            if (!v || !is_dir(c.machine.fs() / *v)) return fail(ERROR_PATH_NOT_FOUND);
            r.root = c.machine.fs() / *v;
            r.owner = c.machine.root;
            break;
        }
        case PathRoot::UnixRoot: {
            if (!c.has_machine()) return fail(ERROR_PATH_NOT_FOUND);
            r.root = c.machine.fs();
            r.owner = c.machine.root;
            no_case = false;
            if (!is_dir(r.root)) return fail(ERROR_PATH_NOT_FOUND);
            break;
        }
        case PathRoot::Share: {
            if (!c.has_machine()) return fail(ERROR_BAD_NETPATH);
            const site::Machine* m = c.site->find(n.machine);
            if (!m) return fail(ERROR_BAD_NETPATH);
            if (auto p = provider()) {
                if (DWORD e = p->check_reach(*m); e != 0) return fail(e);
            }
            if (n.root.empty()) return fail(ERROR_BAD_NET_NAME);
            auto share = find_share(*m, n.root);
            if (!share) return fail(ERROR_BAD_NET_NAME);
            if (builtin_admin_share(*m, share->name)) {
                if (auto p = provider()) {
                    if (DWORD e = p->check_admin(*m); e != 0) return fail(e);
                }
            }
            if (!is_dir(share->folder)) return fail(ERROR_PATH_NOT_FOUND);
            r.root = share->folder;
            r.owner = m->root;
            r.disk.machine = m->name;
            r.disk.root = share->name;
            break;
        }
        case PathRoot::Host: {
            r.root = n.root;
            r.owner = n.root;
            no_case = false;
            // Inside <site>/machines/<M>/ the file belongs to M; below its fs/, M's case rule holds.
            if (c.has_machine() && (r.root == c.site_dir || r.root == c.canonical_site_dir()) &&
                n.components.size() >= 2 && n.components[0] == "machines") {
                for (const site::Machine& m : c.site->machines()) {
                    if (m.root.filename() != n.components[1]) continue;
                    r.owner = r.root / "machines" / n.components[1];
                    if (n.components.size() >= 3 && n.components[2] == "fs" && m.kind != Kind::UnixWare) {
                        no_case = true;
                        case_from = 3;
                    }
                    break;
                }
            }
            if (!is_dir(r.root)) return fail(ERROR_PATH_NOT_FOUND);
            break;
        }
    }

    fs::path cur = r.root;
    const size_t count = n.components.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string& comp = n.components[i];
        const bool last = i + 1 == count;
        const bool nc = no_case && i >= case_from;
        const bool pattern = last && final == FinalName::Pattern;
        if (nc && !valid_name(comp, pattern)) return fail(ERROR_INVALID_NAME);
        if (pattern) {
            r.final_name = comp;
            break;
        }
        // The entry's own mode tells a link (followed here) from a folder (gone into) at once.
        mode_t mode = 0;
        std::optional<std::string> stored = find_entry(cur, comp, nc, &mode);
        if (stored && S_ISLNK(mode)) return through_link(n, r, i, cur / *stored, final, c, depth);
        if (!last) {
            if (!stored || !S_ISDIR(mode)) return fail(ERROR_PATH_NOT_FOUND);
            cur /= *stored;
            r.disk.components[i] = *stored;
        } else {
            r.exists = stored.has_value();
            r.final_name = stored ? *stored : comp;
            r.disk.components[i] = r.final_name;
        }
    }
    if (count == 0) {
        r.exists = true;
        r.parent = r.root;
        r.host = r.root;
        r.no_case = no_case && case_from == 0;
    } else {
        r.parent = cur;
        r.host = cur / r.final_name;
        r.no_case = no_case && count - 1 >= case_from;
    }
    return r;
}

}  // namespace

// ---- public entry points ------------------------------------------------------------------------

std::string PathName::text() const {
    std::string s;
    char sep = '\\';
    switch (kind) {
        case PathRoot::Drive:
        case PathRoot::Volume:
            s += root;
            s += ":\\";
            break;
        case PathRoot::UnixRoot:
            sep = '/';
            s += sep;
            break;
        case PathRoot::Share:
            s += "\\\\";
            s += machine;
            s += '\\';
            if (!root.empty()) {
                s += root;
                s += '\\';
            }
            break;
        case PathRoot::Host:
            s += root;
            for (const std::string& c : components) {
                s += '/';
                s += c;
            }
            if (trailing_separator && !components.empty()) s += '/';
            return s;
    }
    for (size_t i = 0; i < components.size(); ++i) {
        if (i) s += sep;
        s += components[i];
    }
    if (trailing_separator && !components.empty()) s += sep;
    return s;
}

std::optional<PathName> parse_path(std::string_view path) { return parse_in(path, *load_context()); }

std::optional<ResolvedPath> resolve_path(std::string_view path, FinalName final) {
    const auto context = load_context();
    const Context& c = *context;
    std::optional<PathName> n = parse_in(path, c);
    if (!n) return std::nullopt;
    return resolve_in(*n, final, c, 0);
}

std::optional<ResolvedPath> resolve_path(const PathName& name, FinalName final) {
    return resolve_in(name, final, *load_context(), 0);
}

int open_resolved(const ResolvedPath& r, int oflags, unsigned mode) {
    oflags |= O_CLOEXEC;
    const auto below = components_below(r.host, r.root);
    if (!below) {
        errno = EACCES;
        return -1;
    }
    if (below->empty()) return ::open(r.root.c_str(), oflags, mode);
    int dir = ::open(r.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    for (size_t i = 0; i < below->size(); ++i) {
        const std::string& name = (*below)[i];
        const bool last = i + 1 == below->size();
        const int next = last ? ::openat(dir, name.c_str(), oflags | O_NOFOLLOW, mode)
                              : ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        if (next < 0) {
            // A link put in place since the path was resolved is not followed: access denied.
            struct stat st;
            if ((err == ELOOP || err == ENOTDIR) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                err = EACCES;
            ::close(dir);
            errno = err;
            return -1;
        }
        ::close(dir);
        dir = next;
    }
    return dir;
}

std::optional<MachineRootPath> machine_root_path(std::string_view path) {
    const auto context = load_context();
    const Context& c = *context;
    if (!c.has_machine()) return std::nullopt;
    std::optional<PathName> n = parse_in(path, c);
    if (!n || n->kind != PathRoot::UnixRoot) return std::nullopt;
    return MachineRootPath{c.machine.fs(), std::move(n->components)};
}

std::optional<fs::path> host_path_for(std::string_view path) {
    auto r = resolve_path(path);
    if (!r) return std::nullopt;
    return r->host;
}

PathName current_directory_name() { return current_directory_in(*load_context()); }

std::string current_directory() { return current_directory_name().text(); }

bool set_current_directory(std::string_view path) {
    const auto context = load_context();
    const Context& c = *context;
    std::optional<PathName> n = parse_in(path, c);
    if (!n) return false;
    std::optional<ResolvedPath> r = resolve_in(*n, FinalName::MayBeNew, c, 0);
    if (!r) return false;
    if (!r->exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (!is_dir(r->host)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    PathName stored = r->disk;
    stored.trailing_separator = false;
    if (stored.kind == PathRoot::Host) {
        if (auto m = machine_form_of_host(r->host, c)) stored = *m;
    }
    if (::chdir(r->host.c_str()) != 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return false;
    }
    CurrentDirectory& s = cwd_state();
    std::lock_guard<std::mutex> g(s.lock);
    s.key = c.key();
    s.name = std::move(stored);
    s.set = true;
    return true;
}

fs::path stage_dir() {
    static const fs::path dir = [] {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&stage_dir), &info) == 0 || !info.dli_fname) return fs::path();
        return canonical_or_same(fs::path(info.dli_fname)).parent_path().parent_path();
    }();
    return dir;
}

std::string windows_folder(const site::Machine& machine) {
    return machine.kind == Kind::Win9x ? "C:\\WINDOWS" : "C:\\WINNT";
}

DWORD check_admin(const site::Machine& machine) {
    auto p = provider();
    return p ? p->check_admin(machine) : 0;
}

std::shared_ptr<NetworkProvider> set_network_provider(std::shared_ptr<NetworkProvider> p) {
    std::lock_guard<std::mutex> g(g_provider_lock);
    std::swap(g_provider, p);
    return p;
}

}  // namespace rwd::base
