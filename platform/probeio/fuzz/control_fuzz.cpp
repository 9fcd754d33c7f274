// Fuzz entry point of the control requests: every line gets one "ok" or "error" reply line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "probeio/simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool loaded = [] {
        rwd::probeio::Scenario sc;
        rwd::probeio::parse_scenario("sensor voltage 1 mask=0x3f uc=100 unc=90 lnc=10 lc=5 reading=50\n", sc, nullptr);
        rwd::probeio::load(sc);
        return true;
    }();
    (void)loaded;
    std::string line(reinterpret_cast<const char*>(data), size);
    std::string reply = rwd::probeio::control(line);
    if (reply.rfind("ok", 0) != 0 && reply.rfind("error", 0) != 0) std::abort();
    if (reply.find('\n') != std::string::npos) std::abort();
    return 0;
}
