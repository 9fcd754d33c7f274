// Fuzz entry point of the scenario parser: any text either parses or gives line-numbered errors.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "probeio/simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rwd::probeio::Scenario sc;
    std::string error;
    const bool ok = rwd::probeio::parse_scenario(std::string_view(reinterpret_cast<const char*>(data), size), sc, &error);
    if (!ok && error.rfind("line ", 0) != 0) std::abort();
    for (const auto& s : sc.sensors)
        if (s.info.descLength > 128) std::abort();
    return 0;
}
