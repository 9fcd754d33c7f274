// The process's shared lists (see shared.h).
#include "shared.h"

#include <algorithm>

#include "afx/afx.h"
#include "resource.h"
#include "settings.h"

namespace ud {

namespace {
std::unique_ptr<SharedLists> g_shared;
int g_references = 0;
std::vector<SharedListener*> g_listeners;
}  // namespace

void AddListener(SharedListener* listener) { g_listeners.push_back(listener); }

void RemoveListener(SharedListener* listener) {
    std::erase(g_listeners, listener);
}

void NotifyOthers(SharedListener* source) {
    const std::vector<SharedListener*> listeners = g_listeners;
    for (SharedListener* l : listeners)
        if (l != source && std::find(g_listeners.begin(), g_listeners.end(), l) != g_listeners.end())
            l->OnSharedListChanged();
}

SharedLists& AcquireShared() {
    if (g_references++ == 0) {
        g_shared = std::make_unique<SharedLists>();
        LoadTools(&g_shared->tools);
        // The file is read whenever it exists: skipping it when no tool was known from an earlier
        // run (a first run after a repair, a user without write rights) would lose the user's whole
        // list at the next write.
        ReadServerList(TheSettings().serverListFile, g_shared->tools, &g_shared->servers);
        if (g_shared->tools.newTools && g_shared->tools.anyKnown && !g_shared->servers.empty())
            AfxMessageBox(IDS_UD_NEW_TOOLS, MB_OK | MB_ICONINFORMATION);
    }
    return *g_shared;
}

void ReleaseShared() {
    if (g_references == 0 || --g_references > 0) return;
    WriteServerList(TheSettings().serverListFile, g_shared->servers);
    SaveToolList(g_shared->tools);
    SaveSettings();
    g_shared.reset();
}

}  // namespace ud
