// Compiled resource sets of modules and files: where they are found, the per-module cache, the choice
// of language, and FindResource, LoadResource, SizeofResource, LockResource, FreeResource.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "base/errors.h"
#include "base/locale.h"
#include "base/module.h"
#include "base/resource.h"
#include "resource_internal.h"

namespace rwd::base::res {
namespace f = rwd::resfmt;

namespace {

// A host file, read with pread.
class FileSource final : public ByteSource {
public:
    // The size is fixed when the source is made, so all reads are checked against one figure even
    // if the file changes meanwhile. The descriptor stays the caller's to close.
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* out, size_t n) const override {
        // Subtracting after the first test avoids the overflow that offset + n could have. With
        // size 100, offset 96 and n 8, the 4 bytes left are fewer than 8 and the read is refused.
        if (offset > size_ || size_ - offset < n) return false;
        auto* p = static_cast<uint8_t*>(out);
        // pread may deliver fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call is repeated; 0 means the file ended before its recorded size, which
        // counts as failure.
        while (n > 0) {
            ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_;
};

// Turns raw bytes into a Set. The entries point into `bytes`, so `owner` must be what keeps those
// bytes alive, or empty when they live as long as the process. With `exact`, the size in the
// header must equal the byte count; without it, bytes may follow the set.
Found parsed(std::shared_ptr<const std::vector<uint8_t>> owner, std::span<const uint8_t> bytes, bool exact) {
    if (exact && f::declared_size(bytes) != bytes.size()) return {nullptr, ERROR_BAD_EXE_FORMAT};
    std::optional<std::vector<f::Entry>> entries = f::parse_set(bytes);
    if (!entries) return {nullptr, ERROR_BAD_EXE_FORMAT};
    auto set = std::make_shared<Set>();
    // Moving the shared pointer leaves the vector where it is, so the spans in the entries stay
    // good.
    set->owner = std::move(owner);
    set->entries = std::move(*entries);
    return {set, 0};
}

// Finds the set in a source: the section of an ELF file, or the whole of a set file.
// `whole` gives all the bytes of the source when it is a buffer already.
Found set_in_source(const ByteSource& src, std::shared_ptr<const std::vector<uint8_t>> whole) {
    ElfSection sec;
    switch (find_elf_section(src, f::kSectionName, sec)) {
        case ElfResult::malformed: return {nullptr, ERROR_BAD_EXE_FORMAT};
        case ElfResult::no_section: return {nullptr, ERROR_RESOURCE_DATA_NOT_FOUND};
        case ElfResult::found: {
            // Tested before the allocation below, so a section header cannot ask for more than
            // kMaxSetSize of memory.
            if (sec.size > f::kMaxSetSize) return {nullptr, ERROR_BAD_EXE_FORMAT};
            // A buffer is shared rather than copied: the set keeps the whole of it alive and its
            // entries point into the section. For a file, only the section is read into memory.
            if (whole) {
                std::span<const uint8_t> all(*whole);
                return parsed(whole, all.subspan(sec.offset, sec.size), false);
            }
            auto bytes = std::make_shared<std::vector<uint8_t>>(sec.size);
            if (!src.read(sec.offset, bytes->data(), bytes->size())) return {nullptr, ERROR_BAD_EXE_FORMAT};
            std::span<const uint8_t> view(*bytes);
            return parsed(bytes, view, false);
        }
        case ElfResult::not_elf: break;
    }
    // A source too short for the magic is reported like one with another magic: it has no
    // resources, which is not the same as being damaged. Only after the magic matches do size and
    // content faults give ERROR_BAD_EXE_FORMAT.
    uint8_t magic[4];
    if (!src.read(0, magic, 4) || !f::has_magic(std::span<const uint8_t>(magic, 4)))
        return {nullptr, ERROR_RESOURCE_DATA_NOT_FOUND};
    if (src.size() > f::kMaxSetSize) return {nullptr, ERROR_BAD_EXE_FORMAT};
    if (!whole) {
        auto bytes = std::make_shared<std::vector<uint8_t>>(src.size());
        if (!src.read(0, bytes->data(), bytes->size())) return {nullptr, ERROR_BAD_EXE_FORMAT};
        whole = std::move(bytes);
    }
    std::span<const uint8_t> all(*whole);
    return parsed(whole, all, true);
}

// Failures are kept as well as sets, so a module without resources is not opened and searched
// again at each call. The cache's reference is also what keeps HRSRC and data pointers valid after
// the Win32 calls return.
struct Cache {
    std::mutex lock;
    std::map<uintptr_t, Found> sets;  // by module handle; handles are never reused
};

Cache& cache() {
    static Cache* c = new Cache;  // never destroyed: resources may be read from exit handlers
    return *c;
}

}  // namespace

Found set_in_bytes(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    if (!bytes) return {nullptr, ERROR_RESOURCE_DATA_NOT_FOUND};
    MemorySource src(*bytes);
    return set_in_source(src, bytes);
}

Found set_in_file(const std::filesystem::path& host) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        DWORD e = errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
        return {nullptr, e};
    }
    struct stat st;
    Found result;
    // A directory can be opened read-only too, so the kind of file is checked before its size is
    // used.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = {nullptr, ERROR_ACCESS_DENIED};
    } else {
        FileSource src(fd, static_cast<uint64_t>(st.st_size));
        // The set holds its own copy of the bytes it needs, so the descriptor can be closed right
        // after.
        result = set_in_source(src, nullptr);
    }
    ::close(fd);
    return result;
}

// There is no owner to hold, and bytes after the set are accepted.
Found set_in_static(std::span<const uint8_t> bytes) { return parsed(nullptr, bytes, false); }

// Follows the same path as set_in_source, but keeps nothing: the parsed entries are dropped and
// only the verdict counts. An ELF file without the section passes, since a module need not have
// resources.
DWORD check_data_file(std::span<const uint8_t> bytes) {
    MemorySource src(bytes);
    ElfSection sec;
    switch (find_elf_section(src, f::kSectionName, sec)) {
        case ElfResult::malformed: return ERROR_BAD_EXE_FORMAT;
        case ElfResult::no_section: return ERROR_SUCCESS;
        case ElfResult::found:
            return sec.size <= f::kMaxSetSize && f::parse_set(bytes.subspan(sec.offset, sec.size)) ? ERROR_SUCCESS
                                                                                                      : ERROR_BAD_EXE_FORMAT;
        case ElfResult::not_elf: break;
    }
    if (!f::has_magic(bytes) || f::declared_size(bytes) != bytes.size() || !f::parse_set(bytes))
        return ERROR_BAD_EXE_FORMAT;
    return ERROR_SUCCESS;
}

// Looks in the cache first, and on a miss builds the set with no cache lock held, clears out freed
// modules and stores the result. NULL is turned into a real handle first, so the main program has
// one cache key however it is named.
Found module_set(HMODULE module) {
    // A module whose set is kept costs only the look-up of its handle.
    const HMODULE handle = loaded_module(module);
    if (!handle) return {nullptr, ERROR_INVALID_HANDLE};
    auto key = reinterpret_cast<uintptr_t>(handle);
    Cache& c = cache();
    {
        std::lock_guard<std::mutex> g(c.lock);
        auto it = c.sets.find(key);
        if (it != c.sets.end()) return it->second;
    }
    std::optional<ModuleInfo> info = module_info(module);
    // The module may have been freed since the first look-up; a differing handle must not have its
    // set stored under this key.
    if (!info || info->handle != handle) return {nullptr, ERROR_INVALID_HANDLE};
    Found found = info->data_file ? set_in_bytes(info->contents) : set_in_file(info->path);
    // Sets of modules freed since are let go here. Which modules live is asked of the loader with the
    // cache's lock let go: a module being loaded reads its resources with the loader's lock held, so
    // asking the loader under the cache's lock could wait on a thread that waits on the cache.
    std::vector<uintptr_t> keys;
    {
        std::lock_guard<std::mutex> g(c.lock);
        keys.reserve(c.sets.size());
        for (const auto& [k, set] : c.sets) keys.push_back(k);
    }
    // What remains in `keys` are the modules no longer loaded. As handles are not reused, none of
    // them can come back to life before the erase below.
    std::erase_if(keys, [](uintptr_t k) { return loaded_module(reinterpret_cast<HMODULE>(k)) != nullptr; });
    std::lock_guard<std::mutex> g(c.lock);
    for (uintptr_t gone : keys) c.sets.erase(gone);
    // Two threads may have built the same set at once. emplace keeps the one stored first and both
    // get that one, so an HRSRC found by one thread is also recognised in calls from the other.
    return c.sets.emplace(key, found).first->second;
}

// For a text, `out` points into `storage`, so the caller must keep that string alive and unchanged
// while it uses the key. A null pointer, which is also id 0, gives false.
bool key_from_caller(LPCSTR p, f::KeyView& out, std::string& storage) {
    if (!p) return false;
    if (IS_INTRESOURCE(p)) {
        out = {static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)), {}};
        return out.id != 0;
    }
    std::string_view s(p);
    // One to five digits after the '#' keep stoul well within range. "#123" becomes id 123, while
    // "#0" and "#70000" lie outside 1..65535 and fall through to be treated as names.
    if (s.size() > 1 && s.size() <= 6 && s[0] == '#' &&
        std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        unsigned long v = std::stoul(std::string(s.substr(1)));
        if (v >= 1 && v <= 0xFFFF) {
            out = {static_cast<uint16_t>(v), {}};
            return true;
        }
    }
    storage = f::upper_ascii(s);
    out = {0, storage};
    return true;
}

// Relies on the set's order by type, name and language: two binary searches narrow it to the
// entries of one type and name, then a language is chosen. The result points into `set` and lives
// no longer than it does.
const f::Entry* find_entry(const Set& set, const f::KeyView& type, const f::KeyView& name, WORD language) {
    const auto& es = set.entries;
    auto type_lo = std::lower_bound(es.begin(), es.end(), type,
                                    [](const f::Entry& e, const f::KeyView& t) { return f::compare_keys(e.type, t) < 0; });
    if (type_lo == es.end() || f::compare_keys(type_lo->type, type) != 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // The search runs on to the end of all entries, so the type is compared first: entries of
    // later types count as not less, which keeps the range partitioned as lower_bound needs.
    auto lo = std::lower_bound(type_lo, es.end(), name, [&](const f::Entry& e, const f::KeyView& n) {
        return f::compare_keys(e.type, type) < 0 || (f::compare_keys(e.type, type) == 0 && f::compare_keys(e.name, n) < 0);
    });
    auto hi = lo;
    while (hi != es.end() && f::compare_keys(hi->type, type) == 0 && f::compare_keys(hi->name, name) == 0) ++hi;
    if (lo == hi) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::span<const f::Entry> cands(&*lo, static_cast<size_t>(hi - lo));  // by language, ascending
    if (language != 0 && language != LANG_USER_DEFAULT && language != LANG_SYSTEM_DEFAULT) {
        for (const f::Entry& e : cands)
            if (e.language == language) return &e;
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return nullptr;
    }
    WORD wanted = language == LANG_USER_DEFAULT     ? GetUserDefaultLangID()
                  : language == LANG_SYSTEM_DEFAULT ? GetSystemDefaultLangID()
                                                    : LANGIDFROMLCID(GetThreadLocale());
    auto first = [&](auto pred) -> const f::Entry* {
        for (const f::Entry& e : cands)
            if (pred(e.language)) return &e;
        return nullptr;
    };
    // From here each pass is looser than the one before. With 0x0C07 wanted and entries 0x0407 and
    // 0x0409, no entry matches exactly, but the second pass finds 0x0407 by its primary language
    // 0x07. Among equals the lowest language id wins.
    if (auto* e = first([&](WORD l) { return l == wanted; })) return e;
    if (auto* e = first([&](WORD l) { return PRIMARYLANGID(l) == PRIMARYLANGID(wanted); })) return e;
    if (auto* e = first([](WORD l) { return PRIMARYLANGID(l) == LANG_NEUTRAL; })) return e;
    if (auto* e = first([](WORD l) { return l == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US); })) return e;
    if (auto* e = first([](WORD l) { return PRIMARYLANGID(l) == LANG_ENGLISH; })) return e;
    // The range is known not to be empty here, so a resource that exists in some language is
    // always found.
    return &cands.front();
}

}  // namespace rwd::base::res

// ---- The Win32 calls --------------------------------------------------------------------------------

namespace res = rwd::base::res;

namespace {

// The set of a module, with the last error set when there is none.
std::shared_ptr<const res::Set> set_of(HMODULE module) {
    res::Found found = res::module_set(module);
    if (!found.set) SetLastError(found.error);
    return found.set;
}

// The entry an HRSRC stands for, when it is one of the module's.
const rwd::resfmt::Entry* entry_of(const res::Set& set, HRSRC h) {
    // Compared as integers, because the handle may be any value a caller passes. It must lie
    // inside the entry array and on the start of an element; null, and any handle when the set is
    // empty, are refused before it is read as an Entry.
    auto p = reinterpret_cast<uintptr_t>(h);
    auto begin = reinterpret_cast<uintptr_t>(set.entries.data());
    auto end = reinterpret_cast<uintptr_t>(set.entries.data() + set.entries.size());
    if (p < begin || p >= end || (p - begin) % sizeof(rwd::resfmt::Entry)) return nullptr;
    return reinterpret_cast<const rwd::resfmt::Entry*>(h);
}

}  // namespace

extern "C" HRSRC FindResourceEx(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage) {
    rwd::resfmt::KeyView type, name;
    // These hold the upper-cased texts that the keys view, and so must last until find_entry
    // returns.
    std::string type_text, name_text;
    if (!res::key_from_caller(lpType, type, type_text) || !res::key_from_caller(lpName, name, name_text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<const res::Set> set = set_of(hModule);
    if (!set) return nullptr;
    const rwd::resfmt::Entry* e = res::find_entry(*set, type, name, wLanguage);
    // The handle is the address of the entry itself, which entry_of later checks against the same
    // module's cached set.
    return e ? reinterpret_cast<HRSRC>(const_cast<rwd::resfmt::Entry*>(e)) : nullptr;
}

extern "C" HRSRC FindResource(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    return FindResourceEx(hModule, lpType, lpName, 0);
}

extern "C" HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
    std::shared_ptr<const res::Set> set = set_of(hModule);
    if (!set) return nullptr;
    const rwd::resfmt::Entry* e = entry_of(*set, hResInfo);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Points straight at the set's bytes, with no copy made. The local reference ends here; the
    // cached set keeps the bytes until the module's entry is dropped.
    return const_cast<uint8_t*>(e->data.data());
}

// LoadResource already gives the address of the data, so there is nothing to lock.
extern "C" LPVOID LockResource(HGLOBAL hResData) { return hResData; }

extern "C" DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    std::shared_ptr<const res::Set> set = set_of(hModule);
    if (!set) return 0;
    const rwd::resfmt::Entry* e = entry_of(*set, hResInfo);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(e->data.size());
}

// Nothing was allocated by LoadResource, so nothing is released; FALSE is this call's value for
// success.
extern "C" BOOL FreeResource(HGLOBAL) { return FALSE; }
