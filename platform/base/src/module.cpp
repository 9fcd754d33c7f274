// The module loader: LoadLibrary, GetProcAddress, FreeLibrary, GetModuleHandle, GetModuleFileName
// over dlopen, with Windows names, the search folders of the machine and the stage, reference counts
// and DllMain.
#include "base/module.h"
#include "base/module_ref.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "base/env.h"
#include "base/errors.h"
#include "base/path_layer.h"
#include "base/text_case.h"
#include "folder_search.h"
#include "resource_internal.h"
#include "site/site.h"

namespace fs = std::filesystem;

namespace rwd::base {
namespace {

constexpr uintptr_t kFirstHandle = 0x40000000;
constexpr uintptr_t kHandleStep = 0x10000;
constexpr uintptr_t kDataFileBit = 1;
constexpr uintmax_t kMaxDataFile = uintmax_t{1} << 30;  // a module read as data is read whole

struct Record {
    uintptr_t value = 0;
    fs::path path;       // as found
    fs::path canonical;  // identity of the file
    bool data_file = false;
    bool main_program = false;
    void* dl = nullptr;
    const link_map* map = nullptr;
    int refs = 0;
    std::shared_ptr<const std::vector<unsigned char>> contents;
    // The records of the shared objects this module linked at build time that are modules of the
    // loader (they carry resources or a DllMain of their own), in dependency order; the module holds
    // one reference on each.
    std::vector<uintptr_t> linked;
};

struct Loader {
    std::recursive_mutex lock;  // the loader lock: held across DllMain calls
    std::map<uintptr_t, std::shared_ptr<Record>> records;
    uintptr_t next = kFirstHandle + kHandleStep;
    std::shared_ptr<Record> main_program;
    // The files that were linked modules once: an image the host loader keeps mapped after its last
    // unload (an object marked not to be deleted) is in the link map before the next load of a
    // module that links it, and is a linked module again then.
    std::set<fs::path> linked_files;
};

thread_local std::string t_detail;
// Off from the start in a process whose $RWD_STAGE_MODULE_SEARCH is "0" (a test's child process).
bool stage_searched_at_start() {
    const char* v = std::getenv("RWD_STAGE_MODULE_SEARCH");
    return !(v && std::string(v) == "0");
}
std::atomic<bool> g_stage_searched{stage_searched_at_start()};

fs::path self_exe() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

Loader& loader() {
    static Loader* l = [] {
        auto* ld = new Loader;  // never destroyed: modules may be freed from exit handlers
        auto main = std::make_shared<Record>();
        main->value = kFirstHandle;
        main->main_program = true;
        main->path = self_exe();
        main->canonical = main->path;
        main->dl = dlopen(nullptr, RTLD_NOW);
        link_map* map = nullptr;
        if (main->dl && dlinfo(main->dl, RTLD_DI_LINKMAP, &map) == 0) main->map = map;
        main->refs = 1;
        ld->records.emplace(main->value, main);
        ld->main_program = main;
        return ld;
    }();
    return *l;
}

HMODULE to_handle(uintptr_t v) { return reinterpret_cast<HMODULE>(v); }

std::shared_ptr<Record> find_record(HMODULE h) {
    Loader& l = loader();
    if (!h) return l.main_program;
    auto it = l.records.find(reinterpret_cast<uintptr_t>(h));
    return it == l.records.end() ? nullptr : it->second;
}

// ---- Names and folders ---------------------------------------------------------------------------

bool names_a_path(std::string_view name) {
    return name.find_first_of("/\\:") != std::string_view::npos;
}

// The file name a module name stands for (see module.h).
std::string mapped_file_name(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::string(name) + ".so";
    if (dot + 1 == name.size()) return std::string(name.substr(0, dot));
    std::string_view ext = name.substr(dot + 1);
    if (equal_no_case(ext, "dll") || equal_no_case(ext, "ocx")) return std::string(name.substr(0, dot)) + ".so";
    return std::string(name);
}

std::string env_value(const char* name) {
    DWORD n = GetEnvironmentVariable(name, nullptr, 0);
    if (n == 0) return std::string();
    std::string v(n, '\0');
    DWORD got = GetEnvironmentVariable(name, v.data(), n);
    v.resize(got < n ? got : 0);
    return v;
}

void marker() {}

fs::path stage_module_folder() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&marker), &info) || !info.dli_fname) return fs::path();
    std::error_code ec;
    fs::path lib = fs::canonical(info.dli_fname, ec);
    if (ec) return fs::path();
    return lib.parent_path().parent_path() / "lib";
}

std::vector<fs::path> search_folders() {
    std::vector<fs::path> folders;
    std::string dirs = env_value("RWD_MODULE_DIRS");
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        std::string entry = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!entry.empty() && fs::path(entry).is_absolute()) folders.emplace_back(entry);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    try {
        folders.push_back(rwd::site::current_machine().modules());
    } catch (const std::exception&) {
        // No current site: the machine's folder is left out.
    }
    fs::path stage = g_stage_searched ? stage_module_folder() : fs::path();
    if (!stage.empty()) folders.push_back(stage);
    return folders;
}

// The host file a module name stands for; sets the last error when there is none.
std::optional<fs::path> locate(std::string_view name) {
    if (names_a_path(name)) {
        std::optional<fs::path> p = host_path_for(name);
        std::error_code ec;
        // The file name matches without case in its folder, as in the search (host folders such as the
        // stage are case-sensitive on their own).
        if (p && !fs::is_regular_file(*p, ec)) {
            if (std::optional<fs::path> q = find_in_folder(p->parent_path(), p->filename().string())) p = q;
        }
        if (!p || !fs::is_regular_file(*p, ec)) {
            t_detail = "no module file at " + std::string(name);
            SetLastError(ERROR_MOD_NOT_FOUND);
            return std::nullopt;
        }
        return p;
    }
    std::string file = mapped_file_name(name);
    if (!file.empty()) {
        for (const fs::path& dir : search_folders()) {
            if (std::optional<fs::path> p = find_in_folder(dir, file)) return p;
        }
    }
    t_detail = "no module file " + file + " in the module folders";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return std::nullopt;
}

// ---- Symbols ---------------------------------------------------------------------------------------

// A symbol the module itself defines (dlsym would also find those of the libraries it uses).
void* own_symbol(const Record& r, const char* name) {
    if (!r.dl || !r.map) return nullptr;
    void* p = dlsym(r.dl, name);
    if (!p) return nullptr;
    Dl_info info;
    link_map* map = nullptr;
    if (!dladdr1(p, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || map != r.map) return nullptr;
    return p;
}

BOOL call_dll_main(const Record& r, DWORD reason) {
    void* entry = own_symbol(r, "DllMain");
    if (!entry) return TRUE;
    auto dll_main = reinterpret_cast<PFN_DLLMAIN>(entry);
    return dll_main(to_handle(r.value), reason, nullptr);
}

// ---- Modules linked at build time ---------------------------------------------------------------------

// Every object of the process's link map.
std::set<const link_map*> loaded_objects() {
    std::set<const link_map*> all;
    const link_map* m = loader().main_program->map;
    if (!m) return all;
    while (m->l_prev) m = m->l_prev;
    for (; m; m = m->l_next) all.insert(m);
    return all;
}

// The object of the link map whose file name is `needed` (the name a DT_NEEDED entry gives).
const link_map* object_named(std::string_view needed) {
    const link_map* m = loader().main_program->map;
    if (!m) return nullptr;
    while (m->l_prev) m = m->l_prev;
    for (; m; m = m->l_next) {
        if (!m->l_name || !*m->l_name) continue;
        std::string_view name(m->l_name);
        size_t sep = name.rfind('/');
        if ((sep == std::string_view::npos ? name : name.substr(sep + 1)) == needed) return m;
    }
    return nullptr;
}

// The DT_NEEDED names of a loaded object, from its dynamic section in memory. The dynamic linker
// relocates the string table's address in place on some systems and not on others: an address below
// the object's base is an offset from it.
std::vector<std::string> needed_names(const link_map* m) {
    std::vector<std::string> names;
    if (!m || !m->l_ld) return names;
    uintptr_t strtab = 0;
    for (const ElfW(Dyn)* d = m->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) strtab = static_cast<uintptr_t>(d->d_un.d_ptr);
    }
    if (!strtab) return names;
    if (strtab < m->l_addr) strtab += m->l_addr;
    for (const ElfW(Dyn)* d = m->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_NEEDED) names.emplace_back(reinterpret_cast<const char*>(strtab + d->d_un.d_val));
    }
    return names;
}

// The objects `m` needs, directly or through others, dependencies before their dependents.
void dependency_order(const link_map* m, std::set<const link_map*>& seen, std::vector<const link_map*>& out) {
    for (const std::string& name : needed_names(m)) {
        const link_map* dep = object_named(name);
        if (!dep || !seen.insert(dep).second) continue;
        dependency_order(dep, seen, out);
        out.push_back(dep);
    }
}

std::shared_ptr<Record> record_of_object(Loader& l, const link_map* m) {
    for (auto& [value, r] : l.records) {
        if (!r->data_file && !r->main_program && r->map == m) return r;
    }
    return nullptr;
}

// Drops a reference on a record; the last one detaches and unloads it, then its own linked modules.
// Takes its own reference: the caller's may be the one in the loader's table, which the unload erases.
void release(Loader& l, std::shared_ptr<Record> r);

void release_linked(Loader& l, Record& r) {
    std::vector<uintptr_t> linked = std::move(r.linked);
    r.linked.clear();
    for (auto it = linked.rbegin(); it != linked.rend(); ++it) {
        auto found = l.records.find(*it);
        if (found != l.records.end()) release(l, found->second);
    }
}

void release(Loader& l, std::shared_ptr<Record> r) {
    if (r->main_program) return;
    if (--r->refs > 0) return;
    if (!r->data_file) call_dll_main(*r, DLL_PROCESS_DETACH);
    l.records.erase(r->value);
    if (r->dl) dlclose(r->dl);
    release_linked(l, *r);
}

// Makes loader modules of the objects that `r` linked at build time and that are modules in their own
// right: a resource set or a DllMain of their own. Objects new in the link map since `before` get a
// record and their attach, dependencies first; objects that are records already get one more
// reference. Objects that were in the process before and are not records (the libraries a program
// linked) stay as they are, and so do the platform's own libraries, which carry neither. False, with
// everything this call attached detached again, when an attach refuses.
bool attach_linked(Loader& l, Record& r, const std::set<const link_map*>& before) {
    std::set<const link_map*> seen{r.map};
    std::vector<const link_map*> order;
    dependency_order(r.map, seen, order);
    for (const link_map* m : order) {
        if (std::shared_ptr<Record> known = record_of_object(l, m)) {
            ++known->refs;
            r.linked.push_back(known->value);
            continue;
        }
        if (!m->l_name || !*m->l_name) continue;
        std::error_code ec;
        fs::path canonical = fs::canonical(m->l_name, ec);
        if (ec) canonical = fs::path(m->l_name).lexically_normal();
        if (before.count(m) && !l.linked_files.count(canonical)) continue;
        void* dl = dlopen(m->l_name, RTLD_NOW | RTLD_NOLOAD);
        if (!dl) continue;
        auto dep = std::make_shared<Record>();
        dep->path = m->l_name;
        dep->canonical = canonical;
        dep->dl = dl;
        dep->map = m;
        if (!own_symbol(*dep, "DllMain") && !res::set_in_file(dep->path).set) {
            dlclose(dl);
            continue;
        }
        dep->value = l.next;
        l.next += kHandleStep;
        dep->refs = 1;
        l.records.emplace(dep->value, dep);
        if (!call_dll_main(*dep, DLL_PROCESS_ATTACH)) {
            call_dll_main(*dep, DLL_PROCESS_DETACH);
            l.records.erase(dep->value);
            dlclose(dl);
            release_linked(l, r);
            t_detail = "the start-up routine of " + dep->path.string() + ", which " + r.path.filename().string() +
                       " links, refused the load";
            return false;
        }
        r.linked.push_back(dep->value);
        l.linked_files.insert(dep->canonical);
    }
    return true;
}

// ---- Loading ---------------------------------------------------------------------------------------

bool is_shared_object_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

bool is_language_library(const fs::path& p) { return equal_no_case(p.extension().string(), ".lrc"); }

HMODULE load_data_file(Loader& l, const fs::path& path, const fs::path& canonical) {
    for (auto& [value, r] : l.records) {
        if (r->data_file && r->canonical == canonical) {
            ++r->refs;
            return to_handle(value);
        }
    }
    // A language library is one compiled set, which has a size limit; other data files are modules.
    std::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > (is_language_library(path) ? resfmt::kMaxSetSize : kMaxDataFile)) {
        t_detail = path.string() + " is too large for a data file";
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        t_detail = "cannot read " + path.string();
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto bytes = std::make_shared<std::vector<unsigned char>>((std::istreambuf_iterator<char>(in)),
                                                              std::istreambuf_iterator<char>());
    // A data file is a module (an ELF file) or a language library (a compiled resource set); either
    // way its resources must be sound.
    if (res::check_data_file(*bytes) != ERROR_SUCCESS) {
        t_detail = path.string() + " is neither a module nor a sound resource file";
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto r = std::make_shared<Record>();
    r->value = l.next | kDataFileBit;
    l.next += kHandleStep;
    r->path = path;
    r->canonical = canonical;
    r->data_file = true;
    r->refs = 1;
    r->contents = std::move(bytes);
    l.records.emplace(r->value, r);
    return to_handle(r->value);
}

HMODULE load_code(Loader& l, const fs::path& path, const fs::path& canonical) {
    for (auto& [value, r] : l.records) {
        if (!r->data_file && !r->main_program && r->canonical == canonical) {
            ++r->refs;
            return to_handle(value);
        }
    }
    if (!is_shared_object_file(path)) {
        t_detail = path.string() + " is not a shared object";
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    std::set<const link_map*> before = loaded_objects();
    dlerror();
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char* why = dlerror();
        t_detail = why ? why : "the module could not be loaded";
        if (t_detail.find("undefined symbol") != std::string::npos) SetLastError(ERROR_PROC_NOT_FOUND);
        else if (t_detail.find("cannot open shared object file") != std::string::npos) SetLastError(ERROR_MOD_NOT_FOUND);
        else SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    // The same object reached through another path (a link) is the same module.
    for (auto& [value, r] : l.records) {
        if (r->dl == dl && !r->main_program) {
            dlclose(dl);
            ++r->refs;
            return to_handle(value);
        }
    }
    auto r = std::make_shared<Record>();
    r->value = l.next;
    l.next += kHandleStep;
    r->path = path;
    r->canonical = canonical;
    r->dl = dl;
    link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0) r->map = map;
    r->refs = 1;
    l.records.emplace(r->value, r);
    // The modules it linked at build time start first; one that refuses fails this load.
    if (!attach_linked(l, *r, before)) {
        l.records.erase(r->value);
        dlclose(dl);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    if (!call_dll_main(*r, DLL_PROCESS_ATTACH)) {
        call_dll_main(*r, DLL_PROCESS_DETACH);
        l.records.erase(r->value);
        release_linked(l, *r);
        dlclose(dl);
        t_detail = "the start-up routine of " + path.string() + " refused the load";
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return to_handle(r->value);
}

HMODULE load(LPCSTR name, DWORD flags) {
    t_detail.clear();
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::optional<fs::path> path = locate(name);
    if (!path) return nullptr;
    std::error_code ec;
    fs::path canonical = fs::canonical(*path, ec);
    if (ec) canonical = path->lexically_normal();
    Loader& l = loader();
    std::lock_guard<std::recursive_mutex> g(l.lock);
    // A language library (.LRC) holds resources only: it is always loaded as data.
    if ((flags & LOAD_LIBRARY_AS_DATAFILE) || is_language_library(*path)) return load_data_file(l, *path, canonical);
    return load_code(l, *path, canonical);
}

}  // namespace

HMODULE loaded_module(HMODULE h) {
    Loader& l = loader();
    std::lock_guard<std::recursive_mutex> g(l.lock);
    std::shared_ptr<Record> r = find_record(h);
    return r ? to_handle(r->value) : nullptr;
}

std::optional<ModuleInfo> module_info(HMODULE h) {
    Loader& l = loader();
    std::lock_guard<std::recursive_mutex> g(l.lock);
    std::shared_ptr<Record> r = find_record(h);
    if (!r) return std::nullopt;
    ModuleInfo info;
    info.handle = to_handle(r->value);
    info.path = r->path;
    info.data_file = r->data_file;
    info.main_program = r->main_program;
    info.dl_handle = r->dl;
    info.contents = r->contents;
    return info;
}

HMODULE module_from_address(const void* address) {
    Dl_info info;
    link_map* map = nullptr;
    if (!address || !dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return nullptr;
    Loader& l = loader();
    std::lock_guard<std::recursive_mutex> g(l.lock);
    for (auto& [value, r] : l.records) {
        if (!r->data_file && r->map == map) return to_handle(value);
    }
    return nullptr;
}

std::string module_load_detail() { return t_detail; }

}  // namespace rwd::base

using rwd::base::Record;

extern "C" HMODULE LoadLibrary(LPCSTR lpLibFileName) { return rwd::base::load(lpLibFileName, 0); }

extern "C" HMODULE LoadLibraryEx(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (hFile || (dwFlags & ~static_cast<DWORD>(LOAD_LIBRARY_AS_DATAFILE | LOAD_WITH_ALTERED_SEARCH_PATH))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return rwd::base::load(lpLibFileName, dwFlags);
}

extern "C" FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    rwd::base::Loader& l = rwd::base::loader();
    std::lock_guard<std::recursive_mutex> g(l.lock);
    std::shared_ptr<Record> r = rwd::base::find_record(hModule);
    if (!r || r->data_file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* p = nullptr;
    uintptr_t value = reinterpret_cast<uintptr_t>(lpProcName);
    if (value < 0x10000) {
        auto* table = static_cast<const RWD_ORDINAL_EXPORT*>(rwd::base::own_symbol(*r, RWD_ORDINAL_EXPORTS_SYMBOL));
        for (; value != 0 && table && table->ordinal != 0; ++table) {
            if (table->ordinal == value) {
                if (table->name) p = rwd::base::own_symbol(*r, table->name);
                break;
            }
        }
    } else {
        p = rwd::base::own_symbol(*r, lpProcName);
    }
    if (!p) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(p);
}

extern "C" BOOL FreeLibrary(HMODULE hLibModule) {
    rwd::base::Loader& l = rwd::base::loader();
    std::lock_guard<std::recursive_mutex> g(l.lock);
    std::shared_ptr<Record> r = hLibModule ? rwd::base::find_record(hLibModule) : nullptr;
    if (!r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    rwd::base::release(l, r);
    return TRUE;
}

extern "C" HMODULE GetModuleHandle(LPCSTR lpModuleName) {
    namespace b = rwd::base;
    b::Loader& l = b::loader();
    if (!lpModuleName) return b::to_handle(l.main_program->value);
    std::string_view name(lpModuleName);
    std::optional<fs::path> canonical;
    std::string file;
    if (b::names_a_path(name)) {
        std::optional<fs::path> p = b::host_path_for(name);
        std::error_code ec;
        if (p) canonical = fs::canonical(*p, ec);
        if (!p || ec) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    } else {
        file = b::mapped_file_name(name);
    }
    std::lock_guard<std::recursive_mutex> g(l.lock);
    for (auto& [value, r] : l.records) {
        if (r->data_file || r->main_program) continue;
        if (canonical ? r->canonical == *canonical : rwd::equal_no_case(r->path.filename().string(), file))
            return b::to_handle(value);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

extern "C" DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    {
        rwd::base::Loader& l = rwd::base::loader();
        std::lock_guard<std::recursive_mutex> g(l.lock);
        std::shared_ptr<Record> r = rwd::base::find_record(hModule);
        if (!r) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        path = r->path.string();
    }
    if (nSize > 0 && !lpFilename) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (path.size() + 1 > nSize) {
        if (nSize > 0) {
            // Cut the path, but never inside a UTF-8 sequence.
            size_t n = nSize - 1;
            while (n > 0 && (static_cast<unsigned char>(path[n]) & 0xC0) == 0x80) --n;
            std::memcpy(lpFilename, path.data(), n);
            lpFilename[n] = '\0';
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

namespace rwd::base {

void set_stage_module_search(bool searched) { g_stage_searched = searched; }

BOOL add_module_reference(HMODULE hModule) {
    Loader& l = loader();
    std::lock_guard<std::recursive_mutex> g(l.lock);
    std::shared_ptr<Record> r = hModule ? find_record(hModule) : nullptr;
    if (!r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!r->main_program) ++r->refs;
    return TRUE;
}

// The file in `dir` whose name matches `file` without case: the exact spelling when there is one,
// else the lowest by byte order (all candidates have the same upper-cased name).
std::optional<fs::path> find_in_folder(const fs::path& dir, const std::string& file) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> best;
    for (const fs::directory_entry& e : it) {
        std::string n = e.path().filename().string();
        if (!equal_no_case(n, file)) continue;
        std::error_code fec;
        if (!e.is_regular_file(fec)) continue;
        if (n == file) return e.path();
        if (!best || n < best->filename().string()) best = e.path();
    }
    return best;
}

}  // namespace rwd::base
