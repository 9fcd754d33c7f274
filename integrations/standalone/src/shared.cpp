// The process's shared lists (see shared.h).
#include "shared.h"

#include "settings.h"

namespace ud {

namespace {
std::unique_ptr<SharedLists> g_shared;
int g_references = 0;
}  // namespace

SharedLists& AcquireShared() {
    if (g_references++ == 0) {
        g_shared = std::make_unique<SharedLists>();
        LoadTools(&g_shared->tools);
    }
    return *g_shared;
}

void ReleaseShared() {
    if (g_references == 0 || --g_references > 0) return;
    SaveToolList(g_shared->tools);
    SaveSettings();
    g_shared.reset();
}

}  // namespace ud
