#include "version_component.h"

#include "setup/dmi_seam.h"

namespace rwd::fixups {

bool read_version_component(std::string& major, std::string& minor, std::string& release) {
    // The local service layer: an empty address, transport "TCPIP".
    rwd::setup::InstalledVersion v;
    if (!rwd::setup::read_version_component("", "TCPIP", v)) return false;
    major = v.major;
    minor = v.minor;
    release = v.release;
    return true;
}

}  // namespace rwd::fixups
