// The one place the setup library and the fix-up tools reach the DMI service-layer access library
// (TU_Dmi, common/dmisl), src/dmi_seam.cpp:
//   - MIF entries load "TU_Dmi" by name and call its exports RWDDmi_InstallMif(mif path, node) and
//     RWDDmi_RemoveDmiComponent(component, node) (dmisl/dmisl.h; node "": the local provider)
//   - the version checks read group 2, attributes 1 to 3, of the component "Orvik Corporation - RWD
//     Version Information" through the service-layer classes (CDmiCompGroupAttr registered with the
//     address and transport given, an empty RPC type; DmiGetAttribute).
//     The library links TU_Dmi for that class and loads it by name for each read (its start-up binds
//     the DMI client library); what a read delivers is freed through the client library WDMC.
// When TU_Dmi cannot be loaded or the service layer does not answer, read_version_component reports it
// as not reachable, and the callers take their fallbacks (the MIF backup, or "no version").
#pragma once

#include <string>

namespace rwd::setup {

struct InstalledVersion {
    std::string major, minor, release;  // the display strings as the component holds them
};

// False when the service layer cannot be reached or an attribute is missing.
bool read_version_component(const std::string& address, const std::string& transport, InstalledVersion& out);

// A MIF entry through TU_Dmi: 1 done, 0 refused, -1 the library cannot be loaded, -2 it lacks the function.
int dmi_install_mif(const std::string& mif_path);
int dmi_remove_component(const std::string& component);

}  // namespace rwd::setup
