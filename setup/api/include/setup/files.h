// File copies, program launches, file versions and MIF entries of the setup.
//
// MIF entries reach the DMI service-layer access library only through setup/dmi_seam.h. When it cannot
// be loaded, an installation copies the MIF into the "mifs" folder of the local system environment's
// WIN32DMIPATH and a removal succeeds without doing anything.
#pragma once

#include <string>

#include "setup/script.h"

namespace rwd::setup {

// A folder from the process environment, then the local system environment; "" when neither has it.
std::string environment_folder(const std::string& name);
// A text value of an HKEY_LOCAL_MACHINE key of the local machine; "" when missing.
std::string registry_folder(const std::string& key, const std::string& value);
// "%d.%d.%d.%d" of the file's version block, or false.
bool file_version_text(const std::string& file, std::string& out);
// Whether version text b is newer than a: field by field as numbers, a missing field 0.
bool version_newer(const std::string& a, const std::string& b);
// CopyFile, then the destination's attributes made normal whatever the copy's result.
BOOL copy_a_file(const std::string& from, const std::string& to, bool fail_if_exists);
// CopyFile over the destination; when that fails the destination is moved aside to "<name>.rwd" and
// the copy tried again (the old file restored when that fails too). The source is checked first.
BOOL copy_file_retrying(const std::string& from, const std::string& to);
bool copy_on_reboot(const std::string& source, const std::string& dest, const std::string& file);

DWORD copy_entries(const CSetupScript& s, const std::string& payload);
bool launch(const CLaunchEntry& e, const std::string& mode, const std::string& payload);
DWORD launch_entries(const CSetupScript& s, const std::string& payload);
DWORD mif_entries(CSetupScript& s, const std::string& folder);

}  // namespace rwd::setup
