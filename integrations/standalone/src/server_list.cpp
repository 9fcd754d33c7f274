// The server list file (see server_list.h).
#include "server_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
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

// The names a profile call lists (sections of the file, or keys of a section), each ended by a zero;
// the list ends at an empty name, as a caller of the profile call reads it.
std::vector<std::string> ListNames(const rwd::base::ProfileFile& f, const char* section) {
    const std::string list = f.names(section);
    std::vector<std::string> names;
    for (const char* p = list.c_str(); p < list.c_str() + list.size() && *p; p += std::strlen(p) + 1) names.emplace_back(p);
    return names;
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

// A value as a 512-byte buffer takes it.
std::string Text(const rwd::base::ProfileFile& f, const std::string& section, const std::string& key) {
    const std::string* v = f.find_value(section, key);
    if (!v) return std::string();
    const std::string_view kept = std::string_view(*v).substr(0, 511);
    return std::string(kept.substr(0, std::min(kept.size(), std::strlen(v->c_str()))));
}

int Count(const rwd::base::ProfileFile& f, const std::string& section, const char* key, int def) {
    const INT n = f.integer(section, key, def);
    return n < 0 ? 0 : n;
}

}  // namespace

void ReadServerList(const std::string& file, const ToolList& tools, std::vector<std::unique_ptr<ServerRecord>>* out) {
    if (file.empty()) return;
    const DWORD attrs = GetFileAttributes(file.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return;
    // One read of the file, answered by the profile functions' rules (each call of them reads it whole).
    const std::optional<rwd::base::ProfileFile> f = rwd::base::ProfileFile::read(file);
    if (!f) return;
    const int servers = Count(*f, "General", "NServers", 0);
    for (int i : Indices(ListNames(*f, nullptr), "Server", servers)) {
        const std::string section = "Server" + std::to_string(i);
        auto record = std::make_unique<ServerRecord>();
        record->name = Text(*f, section, "Name");
        record->address = Text(*f, section, "Address");
        record->type = f->integer(section, "Type", kTypeUnknown);
        record->addressType = f->integer(section, "AddressType", kAddressIP);
        const int entries = Count(*f, section, "NTools", 0);
        for (int j : Indices(ListNames(*f, section.c_str()), "Tool", entries)) {
            const std::string entry = Text(*f, section, "Tool" + std::to_string(j));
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
    // Appended piece by piece into one buffer (a list of thousands of servers is some 200 KB).
    std::string out;
    size_t size = 64;
    for (const auto& r : servers) {
        size += 96 + r->name.size() + r->address.size();
        for (const auto& [key, args] : r->toolArgs) size += 24 + key.size() + args.size();
    }
    out.reserve(size);
    auto number = [&out](auto n) {
        char digits[24];
        out.append(digits, size_t(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
    };
    out += "[General]\r\nNServers = ";
    number(servers.size());
    out += "\r\n";
    for (size_t i = 0; i < servers.size(); ++i) {
        const ServerRecord& r = *servers[i];
        out += "[Server";
        number(i);
        out += "]\r\nName = ";
        out += r.name;
        out += "\r\nType=";
        number(r.type);
        out += "\r\nAddress=";
        out += r.address;
        out += "\r\nAddressType=";
        number(r.addressType);
        out += "\r\nNTools=";
        number(r.toolArgs.size());
        out += "\r\n";
        size_t j = 0;
        for (const auto& [key, args] : r.toolArgs) {
            out += "Tool";
            number(j++);
            out += '=';
            out += key;
            out += ';';
            out += args;
            out += "\r\n";
        }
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
