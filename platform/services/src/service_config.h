// A service's entry in the machine's registry (the service database), read and written as a whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/types.h"

namespace rwd::services {

struct ServiceConfig {
    std::string name;  // the key's spelling
    DWORD type = 0x10, start = 3, error_control = 1, tag = 0;
    std::string image_path, display_name, group, object_name;
    std::vector<std::string> depend_on_service, depend_on_group;
};

// The registry access goes to the machine the process runs on (the daemon's own).
std::optional<ServiceConfig> read_service(const std::string& name);
DWORD write_service(const ServiceConfig& c);
DWORD delete_service_key(const std::string& name);
std::vector<std::string> service_names();

// "a\0b\0\0" <-> {"a", "b"}; groups carry a '+' in the list form.
std::vector<std::string> split_multi(const char* list);
std::string join_multi(const std::vector<std::string>& items);  // with the final NUL

}  // namespace rwd::services
