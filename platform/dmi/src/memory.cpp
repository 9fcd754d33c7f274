// The block registry behind the utility library: every block it hands out, the descriptor it was
// allocated under, and the counters of what went wrong when blocks were freed.
#include "memory_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

struct DmiMemDscTag {
    const char* name;
};

namespace rwd::dmi::detail {
namespace {

DmiMemDscTag g_client{"client"};

// Blocks above this size are refused with DMIERR_OUT_OF_MEMORY without asking the heap.
constexpr size_t kMaxBlock = size_t{1} << 30;
// How many freed addresses are remembered to tell a double free from a foreign pointer.
constexpr size_t kRecentFrees = 4096;

// Every block handed out, and the addresses freed lately (a free of one of those is a double free;
// of any other address, a foreign one). One table holds both, so that an allocation and a free each
// cost one look-up: the heap gives the same addresses out again and again, and their entries only
// change state. The recent frees are a ring; an entry leaves the table when its place in the ring is
// taken and it has not been handed out again since.
struct Block {
    DmiMemDsc dsc;
    const char* kind;
    bool live;
    uint64_t freed;  // the number of the free that made it not live
};

bool reporting_default() {
#ifndef NDEBUG
    bool on = true;
#else
    bool on = false;
#endif
    if (const char* env = std::getenv("RWD_DMI_MEMCHECK")) on = env[0] != 0 && std::strcmp(env, "0") != 0;
    return on;
}

struct Registry {
    std::mutex mutex;
    std::unordered_map<const void*, Block> blocks;
    struct Freed {
        const void* p;
        uint64_t number;
    };
    std::vector<Freed> ring = std::vector<Freed>(kRecentFrees, Freed{nullptr, 0});
    uint64_t frees = 0;  // numbers the frees; the ring's place of free n is n % kRecentFrees
    MemStats stats;
    bool reporting = reporting_default();
};

void report_at_exit();

// Never destroyed: blocks may be freed by static destructors of other modules, and the exit report
// runs after them.
Registry& registry() {
    static Registry* r = [] {
        auto* reg = new Registry;
        std::atexit(report_at_exit);
        return reg;
    }();
    return *r;
}

void report_at_exit() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.reporting || r.stats.live_blocks == 0) return;
    std::fprintf(stderr, "dmi memory: %llu block(s) still allocated at exit\n",
                 static_cast<unsigned long long>(r.stats.live_blocks));
    size_t shown = 0;
    for (const auto& [ptr, block] : r.blocks) {
        if (!block.live) continue;
        if (++shown > 20) break;
        std::fprintf(stderr, "dmi memory:   %s under descriptor %s\n", block.kind, mem_descriptor_name(block.dsc));
    }
}

// Counts (and reports) the free of a block that is not live: `b` its entry of a recent free, or null.
void not_live_locked(Registry& r, const void* p, const Block* b) {
    if (b) {
        ++r.stats.double_frees;
        if (r.reporting) std::fprintf(stderr, "dmi memory: block %p freed twice (ignored)\n", p);
    } else {
        ++r.stats.foreign_frees;
        if (r.reporting)
            std::fprintf(stderr, "dmi memory: %p was not allocated by the DMI utility library (ignored)\n", p);
    }
}

}  // namespace

bool known_descriptor(DmiMemDsc dsc) { return dsc == nullptr || dsc == &g_client; }
DmiMemDsc client_descriptor() { return &g_client; }

void* allocate(const char* kind, size_t size, DmiMemDsc dsc, DmiErrorStatus* status) {
    auto set = [&](DmiErrorStatus s) {
        if (status) *status = s;
    };
    if (!known_descriptor(dsc)) {
        set(DMIERR_MEM_INVALID_PARAMETER);
        return nullptr;
    }
    if (size == 0 || size > kMaxBlock) {
        set(DMIERR_OUT_OF_MEMORY);
        return nullptr;
    }
    void* p = std::calloc(1, size);
    if (!p) {
        set(DMIERR_OUT_OF_MEMORY);
        return nullptr;
    }
    Registry& r = registry();
    try {
        std::lock_guard lock(r.mutex);
        // A recent free's entry becomes live again: the heap gave the address out again.
        r.blocks.insert_or_assign(p, Block{dsc, kind, true, 0});
        ++r.stats.allocations;
        ++r.stats.live_blocks;
    } catch (...) {
        std::free(p);
        set(DMIERR_OUT_OF_MEMORY);
        return nullptr;
    }
    set(DMIERR_NO_ERROR);
    return p;
}

bool is_live(const void* p) {
    if (!p) return false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(p);
    if (it != r.blocks.end() && it->second.live) return true;
    not_live_locked(r, p, it == r.blocks.end() ? nullptr : &it->second);
    return false;
}

// The check and the bookkeeping under one taking of the mutex: every block of every call passes here.
void release(const void* p, DmiMemDsc dsc) {
    if (!p) return;
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        auto it = r.blocks.find(p);
        if (it == r.blocks.end() || !it->second.live) {
            not_live_locked(r, p, it == r.blocks.end() ? nullptr : &it->second);
            return;
        }
        Block& b = it->second;
        if (b.dsc != dsc) {
            ++r.stats.wrong_descriptor_frees;
            if (r.reporting)
                std::fprintf(stderr, "dmi memory: %s allocated under descriptor %s freed under descriptor %s\n",
                             b.kind, mem_descriptor_name(b.dsc), mem_descriptor_name(dsc));
        }
        ++r.stats.frees;
        --r.stats.live_blocks;
        const uint64_t n = ++r.frees;
        b.live = false;
        b.freed = n;
        // The free this one's place in the ring held is forgotten, unless its address was handed out
        // or freed again since.
        Registry::Freed& slot = r.ring[n % kRecentFrees];
        if (slot.p) {
            auto old = r.blocks.find(slot.p);
            if (old != r.blocks.end() && !old->second.live && old->second.freed == slot.number) r.blocks.erase(old);
        }
        slot = {p, n};
    }
    std::free(const_cast<void*>(p));
}

}  // namespace rwd::dmi::detail

namespace rwd::dmi {

MemStats mem_stats() {
    auto& r = detail::registry();
    std::lock_guard lock(r.mutex);
    return r.stats;
}

uint64_t mem_live_blocks(DmiMemDsc memDsc) {
    auto& r = detail::registry();
    std::lock_guard lock(r.mutex);
    uint64_t n = 0;
    for (const auto& [ptr, block] : r.blocks)
        if (block.live && block.dsc == memDsc) ++n;
    return n;
}

std::vector<std::string> mem_live_report() {
    auto& r = detail::registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> lines;
    for (const auto& [ptr, block] : r.blocks)
        if (block.live) lines.push_back(std::string(block.kind) + " under descriptor " + mem_descriptor_name(block.dsc));
    return lines;
}

bool mem_descriptor_of(const void* ptr, DmiMemDsc* memDsc) {
    auto& r = detail::registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(ptr);
    if (it == r.blocks.end() || !it->second.live) return false;
    if (memDsc) *memDsc = it->second.dsc;
    return true;
}

const char* mem_descriptor_name(DmiMemDsc memDsc) {
    if (memDsc == nullptr) return "default";
    if (memDsc == detail::client_descriptor()) return "client";
    return "unknown";
}

void mem_set_reporting(bool on) {
    auto& r = detail::registry();
    std::lock_guard lock(r.mutex);
    r.reporting = on;
}

}  // namespace rwd::dmi

extern "C" DmiMemDsc DmiGetDefaultMemDsc(void) { return nullptr; }

extern "C" DmiMemDsc DmiGetClientMemDsc(DmiErrorStatus* status) {
    if (status) *status = DMIERR_NO_ERROR;
    return rwd::dmi::detail::client_descriptor();
}
