// The server list file (see server_list.h).
#include "server_list.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "afx/afx.h"
#include "base/files.h"
#include "registry/move_file.h"
#include "resource.h"
#include "base/profile.h"
#include "settings.h"
#include "tools.h"

namespace ud {

namespace {

// The names a profile call lists (sections of the file, or keys of a section), each ended by a zero.
std::vector<std::string> ListNames(const char* section, const std::string& file) {
    for (DWORD size = 4096;; size *= 4) {
        std::vector<char> buf(size, '\0');
        const DWORD got = GetPrivateProfileString(section, nullptr, "", buf.data(), size, file.c_str());
        if (got + 2 >= size && size < (64u << 20)) continue;  // cut: ask again with room
        std::vector<std::string> names;
        for (const char* p = buf.data(); *p; p += std::strlen(p) + 1) names.emplace_back(p);
        return names;
    }
}

// The indices i of the names "<prefix><i>" (prefix without case, i decimal without sign) below
// `limit`, in order.
std::vector<int> Indices(const std::vector<std::string>& names, const std::string& prefix, int limit) {
    std::vector<int> out;
    for (const std::string& n : names) {
        if (n.size() <= prefix.size() || n.size() > prefix.size() + 10) continue;
        bool same = true;
        for (size_t k = 0; k < prefix.size(); ++k)
            if (std::toupper(static_cast<unsigned char>(n[k])) != std::toupper(static_cast<unsigned char>(prefix[k])))
                same = false;
        if (!same) continue;
        long long i = 0;
        bool digits = true;
        for (size_t k = prefix.size(); k < n.size(); ++k) {
            if (!std::isdigit(static_cast<unsigned char>(n[k]))) digits = false;
            else i = i * 10 + (n[k] - '0');
        }
        // "Server05" is not the section "Server5" the index names.
        if (!digits || n.substr(prefix.size()) != std::to_string(i) || i >= limit)
            continue;
        out.push_back(static_cast<int>(i));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string Text(const std::string& section, const char* key, const std::string& file) {
    char buf[512] = {};
    GetPrivateProfileString(section.c_str(), key, "", buf, sizeof buf, file.c_str());
    return buf;
}

int Count(const std::string& section, const char* key, int def, const std::string& file) {
    const INT n = static_cast<INT>(GetPrivateProfileInt(section.c_str(), key, def, file.c_str()));
    return n < 0 ? 0 : n;
}

}  // namespace

void ReadServerList(const std::string& file, const ToolList& tools, std::vector<std::unique_ptr<ServerRecord>>* out) {
    if (file.empty()) return;
    const DWORD attrs = GetFileAttributes(file.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return;
    const int servers = Count("General", "NServers", 0, file);
    for (int i : Indices(ListNames(nullptr, file), "Server", servers)) {
        const std::string section = "Server" + std::to_string(i);
        auto record = std::make_unique<ServerRecord>();
        record->name = Text(section, "Name", file);
        record->address = Text(section, "Address", file);
        record->type = static_cast<INT>(GetPrivateProfileInt(section.c_str(), "Type", kTypeUnknown, file.c_str()));
        record->addressType =
            static_cast<INT>(GetPrivateProfileInt(section.c_str(), "AddressType", kAddressIP, file.c_str()));
        const int entries = Count(section, "NTools", 0, file);
        for (int j : Indices(ListNames(section.c_str(), file), "Tool", entries)) {
            const std::string entry = Text(section, ("Tool" + std::to_string(j)).c_str(), file);
            const size_t semi = entry.find(';');
            if (semi == std::string::npos) continue;
            const std::string key = entry.substr(0, semi);
            if (!tools.IsRegistered(key)) continue;
            record->toolArgs[key] = entry.substr(semi + 1);
        }
        if (!record->toolArgs.empty()) out->push_back(std::move(record));
    }
}

std::string FormatServerList(const std::vector<std::unique_ptr<ServerRecord>>& servers) {
    if (servers.empty()) return "";
    std::string out = "[General]\r\nNServers = " + std::to_string(servers.size()) + "\r\n";
    for (size_t i = 0; i < servers.size(); ++i) {
        const ServerRecord& r = *servers[i];
        out += "[Server" + std::to_string(i) + "]\r\nName = " + r.name + "\r\n";
        out += "Type=" + std::to_string(r.type) + "\r\nAddress=" + r.address + "\r\nAddressType=" +
               std::to_string(r.addressType) + "\r\nNTools=" + std::to_string(r.toolArgs.size()) + "\r\n";
        int j = 0;
        for (const auto& [key, args] : r.toolArgs) out += "Tool" + std::to_string(j++) + "=" + key + ";" + args + "\r\n";
    }
    return out;
}

bool WriteServerList(const std::string& file, const std::vector<std::unique_ptr<ServerRecord>>& servers) {
    if (file.empty()) return true;
    const std::string bytes = FormatServerList(servers);
    const std::string temp = file + ".new";
    DWORD error = ERROR_SUCCESS;
    HANDLE h = CreateFile(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError();
    } else {
        DWORD written = 0;
        const BOOL ok = bytes.empty() ||
                        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        if (!ok || written != bytes.size()) error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        CloseHandle(h);
        if (error == ERROR_SUCCESS && !MoveFileEx(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING))
            error = GetLastError();
        if (error != ERROR_SUCCESS) DeleteFile(temp.c_str());
    }
    if (error == ERROR_SUCCESS) return true;
    ShowFormatted(IDS_UD_SAVE_LIST_FAILED, file.c_str(), SystemErrorText(error).c_str());
    return false;
}

}  // namespace ud
