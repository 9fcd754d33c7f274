// The tools of the stand-alone console: the tool records (UdTool), their loading from the registry's
// Tools key with the checks and the binding of their discovery functions, and the tool list saved
// back as ToolList.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/types.h"
#include "standalone/ud_discovery.h"
#include "ui/ui.h"

namespace ud {

struct UdTool {
    std::string name;             // display name (the key when Name is missing)
    std::string key;              // the subkey's name
    std::string launchCommand;    // expanded
    std::string launchDirectory;  // expanded
    std::string discoveryDll;
    std::string discoveryFunction;
    bool selected = true;
    int largeImage = 0;
    int smallImage = 0;
    HMODULE library = nullptr;
    UdDiscoveryFunction function = nullptr;
    std::string iconPath;       // expanded
    std::string smallIconPath;  // expanded
};

struct ToolList {
    std::vector<std::unique_ptr<UdTool>> tools;  // the registry's subkey order
    std::vector<std::string> registeredKeys;     // every subkey of Tools, also the refused tools'
    bool IsRegistered(const std::string& key) const {
        for (const std::string& k : registeredKeys)
            if (k == key) return true;
        return false;
    }
    bool anyKnown = false;  // a tool was listed in ToolList by an earlier run
    bool newTools = false;  // a tool was added since the last run
    ToolList() = default;
    ToolList(const ToolList&) = delete;
    ToolList& operator=(const ToolList&) = delete;
    ~ToolList();  // frees the libraries
};

// "A;B;" into its keys (an empty text gives none); keys compare exactly.
std::vector<std::string> SplitKeys(const std::string& text);
bool HasKey(const std::string& list, const std::string& key);

// Loads the registered tools, showing the boxes of refused tools and missing values; appends new
// tools' keys to the settings' ToolsToView (once each).
void LoadTools(ToolList* list);
// A tool's icon file as a device bitmap: the file must start with a "BM" header and describe a
// 16-colour (4 bits per pixel) picture, else nothing and no message; a file that cannot be opened or
// read, or that the bitmap decoder refuses (a header that claims more than the file holds), shows
// 32815 with the path and gives nothing.
HBITMAP LoadToolBitmap(const std::string& path);

// Rebuilds ToolsToView from the tools' selection and writes ToolList (a failure to open the Tools key
// for writing is tolerated: nothing is written, no box).
void SaveToolList(const ToolList& list);

}  // namespace ud
