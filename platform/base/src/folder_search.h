// Finding a file by name inside one host folder, the way Windows names match: without case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace rwd::base {

// The regular file in `dir` whose name matches `file` without case: the exact spelling when there is
// one, else the lowest by byte order (all candidates have the same upper-cased name).
std::optional<std::filesystem::path> find_in_folder(const std::filesystem::path& dir, const std::string& file);

}  // namespace rwd::base
