// UuidCreate: version-4 UUIDs from getrandom, with the test seam that makes it answer its warnings.
#include "base/rpc.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/errors.h"

namespace {

std::mutex g_seam_lock;
std::atomic<int> g_seam_count{0};
RPC_STATUS g_seam_status = RPC_S_OK;

// The status the seam asks of this call, or RPC_S_OK.
RPC_STATUS take_seam() {
    if (g_seam_count.load(std::memory_order_acquire) == 0) return RPC_S_OK;
    std::lock_guard<std::mutex> lock(g_seam_lock);
    int n = g_seam_count.load();
    if (n == 0) return RPC_S_OK;
    g_seam_count.store(n - 1);
    return g_seam_status;
}

bool fill_random(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(got);
    }
    return true;
}

}  // namespace

extern "C" RPC_STATUS UuidCreate(UUID* uuid) {
    if (!uuid) return ERROR_INVALID_PARAMETER;
    const RPC_STATUS seam = take_seam();
    if (seam == RPC_S_UUID_NO_ADDRESS) return seam;
    uint8_t bytes[16];
    // Without a random source there is no UUID to give: the platform's failure code for "none made".
    if (!fill_random(bytes, sizeof bytes)) return RPC_S_UUID_NO_ADDRESS;
    UUID u;
    std::memcpy(&u, bytes, sizeof u);
    u.Data3 = uint16_t((u.Data3 & 0x0FFF) | 0x4000);    // version 4: random
    u.Data4[0] = uint8_t((u.Data4[0] & 0x3F) | 0x80);   // the DCE variant (10xx)
    *uuid = u;
    return seam;
}

namespace rwd::base {

void uuid_create_answer_next(RPC_STATUS status, int count) {
    std::lock_guard<std::mutex> lock(g_seam_lock);
    g_seam_status = status;
    g_seam_count.store(count > 0 ? count : 0, std::memory_order_release);
}

}  // namespace rwd::base
