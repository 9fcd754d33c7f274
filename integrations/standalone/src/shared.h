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
    // The tool list is held by reference count too: each probe thread holds it while it may call a
    // tool, so the libraries stay loaded until the last probe has ended.
    std::shared_ptr<ToolList> toolsRef = std::make_shared<ToolList>();
    ToolList& tools = *toolsRef;
    std::vector<std::unique_ptr<ServerRecord>> servers;  // insertion order
};

// A panel of the process, told when another panel changed the shared server list (add, delete,
// a discovery's result, the view options) so that it fills its tree again.
class SharedListener {
public:
    virtual void OnSharedListChanged() = 0;

protected:
    ~SharedListener() = default;
};
void AddListener(SharedListener* listener);
void RemoveListener(SharedListener* listener);
// Tells every listener but `source`.
void NotifyOthers(SharedListener* source);

// The first call loads the tools; every call takes a reference.
SharedLists& AcquireShared();
// The last release saves the tool list and the settings and frees both lists.
void ReleaseShared();

}  // namespace ud
