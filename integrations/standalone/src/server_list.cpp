// The server list file (see server_list.h).
#include "server_list.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>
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

using rwd::base::ProfileFile;

// The indices i of the names "<prefix><i>" (prefix without case, i decimal without sign) below
// `limit`, in order; `list` holds the names as a profile call lists them (sections of the file, or
// keys of a section), each ended by a zero, the list ending at an empty name.
std::vector<int> Indices(const std::string& list, std::string_view prefix, int limit) {
    std::vector<int> out;
    for (size_t at = 0; at < list.size() && list[at];) {
        const size_t end = list.find('\0', at);
        const std::string_view n(list.data() + at, (end == std::string::npos ? list.size() : end) - at);
        at = end == std::string::npos ? list.size() : end + 1;
        if (n.size() <= prefix.size() || n.size() > prefix.size() + 10) continue;
        // The prefix is ASCII letters: a byte matches one without case when it is the letter in either
        // case (bit 0x20 apart).
        bool same = true;
        for (size_t k = 0; k < prefix.size(); ++k) same = same && (n[k] | 0x20) == (prefix[k] | 0x20);
        if (!same) continue;
        long long i = 0;
        bool digits = true;
        for (size_t k = prefix.size(); k < n.size(); ++k) {
            if (n[k] < '0' || n[k] > '9') digits = false;
            else i = i * 10 + (n[k] - '0');
        }
        // "Server05" is not the section "Server5" the index names.
        const bool canonical = n.size() == prefix.size() + 1 || n[prefix.size()] != '0';
        if (!digits || !canonical || i >= limit) continue;
        out.push_back(static_cast<int>(i));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A value as a 512-byte buffer takes it.
std::string Text(const ProfileFile::Section& s, const std::string& key) {
    const std::string* v = ProfileFile::find_value(s, key);
    if (!v) return std::string();
    const std::string_view kept = std::string_view(*v).substr(0, 511);
    return std::string(kept.substr(0, std::min(kept.size(), std::strlen(v->c_str()))));
}

int Count(const ProfileFile::Section& s, const char* key, int def) {
    const INT n = ProfileFile::integer(s, key, def);
    return n < 0 ? 0 : n;
}

}  // namespace

void ReadServerList(const std::string& file, const ToolList& tools, std::vector<std::unique_ptr<ServerRecord>>* out) {
    if (file.empty()) return;
    const DWORD attrs = GetFileAttributes(file.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return;
    // One read of the file, answered by the profile functions' rules (each call of them reads it whole);
    // each server's section looked up once for all its keys.
    const std::optional<ProfileFile> f = ProfileFile::read(file);
    if (!f) return;
    const ProfileFile::Section* general = f->section("General");
    const int servers = general ? Count(*general, "NServers", 0) : 0;
    for (int i : Indices(f->names(nullptr), "Server", servers)) {
        const ProfileFile::Section* s = f->section("Server" + std::to_string(i));
        if (!s) continue;
        auto record = std::make_unique<ServerRecord>();
        record->name = Text(*s, "Name");
        record->address = Text(*s, "Address");
        record->type = ProfileFile::integer(*s, "Type", kTypeUnknown);
        record->addressType = ProfileFile::integer(*s, "AddressType", kAddressIP);
        const int entries = Count(*s, "NTools", 0);
        for (int j : Indices(s->list, "Tool", entries)) {
            const std::string entry = Text(*s, "Tool" + std::to_string(j));
            const size_t semi = entry.find(';');
            if (semi == std::string::npos) continue;
            const std::string key = entry.substr(0, semi);
            if (!tools.IsRegistered(key)) continue;
            record->toolArgs[key] = entry.substr(semi + 1);
        }
        if (!record->toolArgs.empty()) out->push_back(std::move(record));
    }
}

namespace {

// The list file's text, written in place into a buffer sized beforehand for the longest text the
// records can give: the fixed texts copied whole, the numbers converted where they go.
class ListText {
public:
    explicit ListText(size_t capacity) : out_(capacity, '\0'), at_(out_.data()) {}
    template <size_t N>
    void put(const char (&text)[N]) {
        std::memcpy(at_, text, N - 1);
        at_ += N - 1;
    }
    void put(const std::string& text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    template <class N>
    void number(N n) {
        at_ = std::to_chars(at_, at_ + kDigits, n).ptr;
    }
    std::string take() {
        out_.resize(size_t(at_ - out_.data()));
        return std::move(out_);
    }
    static constexpr size_t kDigits = 24;  // room for any number written

private:
    std::string out_;
    char* at_;
};

}  // namespace

std::string FormatServerList(const std::vector<std::unique_ptr<ServerRecord>>& servers) {
    if (servers.empty()) return "";
    // The fixed texts of a server and of an entry, with room for their numbers (a list of thousands
    // of servers is some 200 KB).
    size_t capacity = 32 + 2 * ListText::kDigits;
    for (const auto& r : servers) {
        capacity += 80 + 4 * ListText::kDigits + r->name.size() + r->address.size();
        for (const auto& [key, args] : r->toolArgs) capacity += 16 + ListText::kDigits + key.size() + args.size();
    }
    ListText out(capacity);
    out.put("[General]\r\nNServers = ");
    out.number(servers.size());
    out.put("\r\n");
    for (size_t i = 0; i < servers.size(); ++i) {
        const ServerRecord& r = *servers[i];
        out.put("[Server");
        out.number(i);
        out.put("]\r\nName = ");
        out.put(r.name);
        out.put("\r\nType=");
        out.number(r.type);
        out.put("\r\nAddress=");
        out.put(r.address);
        out.put("\r\nAddressType=");
        out.number(r.addressType);
        out.put("\r\nNTools=");
        out.number(r.toolArgs.size());
        out.put("\r\n");
        size_t j = 0;
        for (const auto& [key, args] : r.toolArgs) {
            out.put("Tool");
            out.number(j++);
            out.put("=");
            out.put(key);
            out.put(";");
            out.put(args);
            out.put("\r\n");
        }
    }
    return out.take();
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
