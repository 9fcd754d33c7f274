// The tools: loading from HKLM\<root>\<version>\Tools (the subkey order, each tool's values found by
// exact name, the checks in order, the binding of the discovery function) and saving ToolList.
//
// The Tools key is opened for reading; ToolList is written through a separate open for writing whose
// failure is tolerated. Values are read whole. ToolList and ToolsToView are lists of keys, split at
// ";" and compared exactly, never searched as text ("Tool;" is inside "MyTool;").
#include "tools.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "afx/afx.h"
#include "base/path_layer.h"
#include "registry/registry.h"
#include "ui/image.h"
#include "resource.h"
#include "settings.h"

namespace ud {

namespace {

constexpr char kToolList[] = "ToolList";

// The values of a tool's subkey whose names equal `name` exactly (the registry itself finds names
// without case: "launchcommand" is not LaunchCommand).
bool ReadExact(HKEY key, const char* name, std::string* text) {
    for (DWORD i = 0;; ++i) {
        char valueName[1024];
        DWORD cch = sizeof valueName;
        LONG rc = RegEnumValue(key, i, valueName, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return false;
        if (rc != ERROR_SUCCESS) continue;
        if (std::string(valueName, cch) != name) continue;
        DWORD type = 0;
        std::string data;
        if (QueryValueWhole(key, valueName, &type, &data) != ERROR_SUCCESS) return false;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
        *text = data.substr(0, data.find('\0'));
        return true;
    }
}

// One tool's subkey into a record: nullptr (after its box) when refused.
std::unique_ptr<UdTool> ReadTool(HKEY tools, const std::string& key) {
    HKEY hTool = nullptr;
    if (RegOpenKeyEx(tools, key.c_str(), 0, KEY_READ, &hTool) != ERROR_SUCCESS) return nullptr;
    auto tool = std::make_unique<UdTool>();
    tool->key = key;
    if (!ReadExact(hTool, "Name", &tool->name)) tool->name = key;
    std::string text;
    bool ok = true;
    if (!ReadExact(hTool, "LaunchCommand", &text)) {
        ShowFormatted(IDS_UD_NO_LAUNCH_COMMAND, key.c_str());
        ok = false;
    } else {
        tool->launchCommand = ExpandWhole(text);
    }
    if (ok && !ReadExact(hTool, "DiscoveryDll", &tool->discoveryDll)) {
        ShowFormatted(IDS_UD_NO_DISCOVERY_DLL, key.c_str());
        ok = false;
    }
    if (ok && !ReadExact(hTool, "DiscoveryFunction", &tool->discoveryFunction)) {
        ShowFormatted(IDS_UD_NO_DISCOVERY_FUNCTION, key.c_str());
        ok = false;
    }
    if (ok) {
        if (ReadExact(hTool, "LaunchDirectory", &text)) tool->launchDirectory = ExpandWhole(text);
        if (ReadExact(hTool, "IconBitmapPath", &text))
            tool->iconPath = ExpandWhole(text);
        else
            ShowFormatted(IDS_UD_NO_ICON, key.c_str());
        if (ReadExact(hTool, "SmallIconBitmapPath", &text))
            tool->smallIconPath = ExpandWhole(text);
        else
            ShowFormatted(IDS_UD_NO_SMALL_ICON, key.c_str());
    }
    RegCloseKey(hTool);
    if (!ok) return nullptr;

    tool->library = LoadLibrary(tool->discoveryDll.c_str());
    if (!tool->library) {
        ShowFormatted(IDS_UD_DLL_NOT_FOUND, tool->discoveryDll.c_str(), tool->name.c_str(), tool->name.c_str());
        return nullptr;
    }
    tool->function = reinterpret_cast<UdDiscoveryFunction>(
        reinterpret_cast<void*>(GetProcAddress(tool->library, tool->discoveryFunction.c_str())));
    if (!tool->function) {
        ShowFormatted(IDS_UD_FUNCTION_NOT_FOUND, tool->discoveryFunction.c_str(), tool->name.c_str(),
                      tool->discoveryDll.c_str(), tool->name.c_str());
        // The library stays loaded, as a bound tool's would.
        tool->library = nullptr;
        return nullptr;
    }
    return tool;
}

}  // namespace

ToolList::~ToolList() {
    for (auto& tool : tools)
        if (tool->library) FreeLibrary(tool->library);
}

std::vector<std::string> SplitKeys(const std::string& text) {
    std::vector<std::string> keys;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) keys.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return keys;
}

bool HasKey(const std::string& list, const std::string& key) {
    for (const std::string& k : SplitKeys(list))
        if (k == key) return true;
    return false;
}

void LoadTools(ToolList* list) {
    Settings& settings = TheSettings();
    HKEY hTools = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ToolsKeyPath().c_str(), 0, KEY_READ, &hTools) != ERROR_SUCCESS) {
        ShowFormatted(IDS_UD_NO_TOOLS_KEY, kRegistryRoot, kRegistryVersion);
        return;
    }
    std::string known;
    DWORD type = 0;
    std::string data;
    if (QueryValueWhole(hTools, kToolList, &type, &data) == ERROR_SUCCESS && type == REG_SZ)
        known = data.substr(0, data.find('\0'));
    for (DWORD i = 0;; ++i) {
        char name[256];
        if (RegEnumKey(hTools, i, name, sizeof name) != ERROR_SUCCESS) break;
        list->registeredKeys.push_back(name);
        std::unique_ptr<UdTool> tool = ReadTool(hTools, name);
        if (!tool) continue;
        if (!HasKey(known, tool->key)) {
            tool->selected = true;
            if (!HasKey(settings.toolsToView, tool->key)) settings.toolsToView += tool->key + ";";
            list->newTools = true;
        } else {
            tool->selected = HasKey(settings.toolsToView, tool->key);
            list->anyKnown = true;
        }
        list->tools.push_back(std::move(tool));
    }
    RegCloseKey(hTools);
}

void SaveToolList(const ToolList& list) {
    Settings& settings = TheSettings();
    std::string toolList;
    settings.toolsToView.clear();
    for (const auto& tool : list.tools) {
        toolList += tool->key + ";";
        if (tool->selected) settings.toolsToView += tool->key + ";";
    }
    HKEY hTools = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ToolsKeyPath().c_str(), 0, KEY_SET_VALUE, &hTools) != ERROR_SUCCESS) return;
    RegSetValueEx(hTools, kToolList, 0, REG_SZ, reinterpret_cast<const BYTE*>(toolList.c_str()),
                  static_cast<DWORD>(toolList.size() + 1));
    RegCloseKey(hTools);
}

HBITMAP LoadToolBitmap(const std::string& path) {
    std::vector<BYTE> file;
    bool read = false;
    if (auto host = rwd::base::host_path_for(path)) {
        std::ifstream in(*host, std::ios::binary);
        if (in) {
            file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            read = !in.bad();
        }
    }
    // The file header (14 bytes) and the info header's size, width, height, planes and bit count.
    constexpr size_t kHeaders = 14 + 16;
    if (!read || file.size() < kHeaders) {
        ShowFormatted(IDS_UD_BITMAP_FAILED, path.c_str());
        return nullptr;
    }
    if (file[0] != 'B' || file[1] != 'M') return nullptr;
    const unsigned bits = file[28] | (file[29] << 8);
    if (bits != 4) return nullptr;
    std::string why;
    const auto image = rwd::ui::decode_bmp_file(file, &why);
    if (!image) {
        ShowFormatted(IDS_UD_BITMAP_FAILED, path.c_str());
        return nullptr;
    }
    return ::CreateBitmap(image->width, image->height, 1, 32, image->pixels.data());
}

}  // namespace ud
