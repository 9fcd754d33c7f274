// The block registry behind the utility library: every block it hands out, the descriptor it was
// allocated under, and the counters of what went wrong when blocks were freed.
#include "memory_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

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

struct Block {
    DmiMemDsc dsc;
    const char* kind;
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
    std::unordered_map<const void*, Block> live;
    std::unordered_set<const void*> recent;
    std::deque<const void*> recent_order;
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
    if (!r.reporting || r.live.empty()) return;
    std::fprintf(stderr, "dmi memory: %zu block(s) still allocated at exit\n", r.live.size());
    size_t shown = 0;
    for (const auto& [ptr, block] : r.live) {
        if (++shown > 20) break;
        std::fprintf(stderr, "dmi memory:   %s under descriptor %s\n", block.kind, mem_descriptor_name(block.dsc));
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
    {
        std::lock_guard lock(r.mutex);
        r.live.emplace(p, Block{dsc, kind});
        r.recent.erase(p);  // the heap gave the address out again
        ++r.stats.allocations;
        ++r.stats.live_blocks;
    }
    set(DMIERR_NO_ERROR);
    return p;
}

bool is_live(const void* p) {
    if (!p) return false;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.live.count(p)) return true;
    if (r.recent.count(p)) {
        ++r.stats.double_frees;
        if (r.reporting) std::fprintf(stderr, "dmi memory: block %p freed twice (ignored)\n", p);
    } else {
        ++r.stats.foreign_frees;
        if (r.reporting)
            std::fprintf(stderr, "dmi memory: %p was not allocated by the DMI utility library (ignored)\n", p);
    }
    return false;
}

void release(const void* p, DmiMemDsc dsc) {
    if (!p || !is_live(p)) return;
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        auto it = r.live.find(p);
        if (it == r.live.end()) return;  // freed by another thread meanwhile
        if (it->second.dsc != dsc) {
            ++r.stats.wrong_descriptor_frees;
            if (r.reporting)
                std::fprintf(stderr, "dmi memory: %s allocated under descriptor %s freed under descriptor %s\n",
                             it->second.kind, mem_descriptor_name(it->second.dsc), mem_descriptor_name(dsc));
        }
        r.live.erase(it);
        ++r.stats.frees;
        --r.stats.live_blocks;
        if (r.recent.insert(p).second) {
            r.recent_order.push_back(p);
            if (r.recent_order.size() > kRecentFrees) {
                r.recent.erase(r.recent_order.front());
                r.recent_order.pop_front();
            }
        }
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
    for (const auto& [ptr, block] : r.live)
        if (block.dsc == memDsc) ++n;
    return n;
}

std::vector<std::string> mem_live_report() {
    auto& r = detail::registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> lines;
    for (const auto& [ptr, block] : r.live)
        lines.push_back(std::string(block.kind) + " under descriptor " + mem_descriptor_name(block.dsc));
    return lines;
}

bool mem_descriptor_of(const void* ptr, DmiMemDsc* memDsc) {
    auto& r = detail::registry();
    std::lock_guard lock(r.mutex);
    auto it = r.live.find(ptr);
    if (it == r.live.end()) return false;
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
