#include "version_component.h"

namespace rwd::fixups {

bool read_version_component(std::string&, std::string&, std::string&) {
    // The service-layer access library (common/dmisl) is not in this build: not reachable.
    return false;
}

}  // namespace rwd::fixups
