// The path layer: every file name a process passes to the platform resolves here, through the
// machine the process runs on. Windows paths with drive letters, UNC paths \\MACHINE\SHARE\...,
// NetWare volume paths and host paths (inside the site or the stage) are accepted, with either
// separator. See the base README for the rules.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rwd::base {

// The host path that `path` names for the current process. The final component need not exist.
// On failure sets the thread's last error (ERROR_PATH_NOT_FOUND, ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME,
// ERROR_INVALID_NAME ...) and returns nothing.
std::optional<std::filesystem::path> host_path_for(std::string_view path);

}  // namespace rwd::base
