// Fuzz entry point: a seed file as `wvrepo seed` hands it to the daemon, applied to a store in memory
// that holds the service's classes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "worldview/seed.h"
#include "worldview/store.h"

namespace {
std::string g_dir;
void remove_dir() { std::filesystem::remove_all(g_dir); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<rwd::worldview::Store> store = [] {
        std::string why;
        g_dir = "/tmp/rwd-wv-seed-fuzz-" + std::to_string(::getpid());
        std::atexit(remove_dir);
        const std::string& dir = g_dir;
        auto s = rwd::worldview::Store::open(dir + "/repository.db", &why);
        if (s) {
            s->define_class("NT_Server", "", {});
            s->define_class("Inclusion", "", {{"parent_uuid", rwd::worldview::kUuid}, {"child_uuid", rwd::worldview::kUuid},
                                              {"parent_class", rwd::worldview::kText}, {"child_class", rwd::worldview::kText},
                                              {"child_sequence_no", rwd::worldview::kInt}});
        }
        return s;
    }();
    if (!store) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string reason;
    // Every seed is refused or applied whole; either way the next input starts from the same classes.
    store->transaction([&] {
        rwd::worldview::seed_store(*store, "fuzz.wvseed", text, &reason, nullptr);
        return 1;  // roll back
    });
    return 0;
}
