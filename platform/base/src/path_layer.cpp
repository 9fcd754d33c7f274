// Placeholder until the path layer lands: accepts absolute host paths only.
#include "base/path_layer.h"

#include "base/errors.h"

namespace rwd::base {

std::optional<std::filesystem::path> host_path_for(std::string_view path) {
    std::filesystem::path p(path);
    if (!p.is_absolute()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    return p.lexically_normal();
}

}  // namespace rwd::base
