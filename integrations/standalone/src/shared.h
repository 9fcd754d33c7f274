// What the panels of one process share: the tool list and the server list, made by the first panel
// and freed by the last (counted). The last panel's release writes ToolList and the user's settings:
// the platform's loader runs no detach at process exit, so a host that ends without freeing the
// module would otherwise lose them.
#pragma once

#include <memory>
#include <vector>

#include "server_list.h"
#include "tools.h"

namespace ud {

struct SharedLists {
    ToolList tools;
    std::vector<std::unique_ptr<ServerRecord>> servers;  // insertion order
};

// The first call loads the tools; every call takes a reference.
SharedLists& AcquireShared();
// The last release saves the tool list and the settings and frees both lists.
void ReleaseShared();

}  // namespace ud
