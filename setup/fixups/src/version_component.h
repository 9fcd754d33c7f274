// The installed agent version, read from the DMI version component "Orvik Corporation - RWD Version
// Information" (group 2, attributes 1 to 3: major, minor, maintenance release, display strings) of
// the local service layer (empty address, transport "TCPIP").
//
// It goes through the setup library's DMI seam (setup/dmi_seam.h), the one place that reaches the
// service-layer access classes of common/dmisl. Until that library is part of the build the read
// reports the service layer as not reachable, which the tool treats as "no version": nothing changes.
#pragma once

#include <string>

namespace rwd::fixups {

// False when the service layer cannot be reached or an attribute is missing.
bool read_version_component(std::string& major, std::string& minor, std::string& release);

}  // namespace rwd::fixups
