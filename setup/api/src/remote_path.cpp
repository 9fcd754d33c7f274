// Remote paths as the setup analyses them.
#include "setup/remote_path.h"

#include <cstring>

#include "base/text_case.h"
#include "network/winnetwk.h"
#include "registry/registry.h"
#include "setup/operations.h"
#include "setup/registry_access.h"

namespace rwd::setup {
namespace {

// Takes paths apart into server, share and rest, and finds the path by which the server itself
// knows a file. analyse_path accepts UNC paths and drive paths; for a drive it asks the network
// which share the letter stands for, and both kinds end in split_unc, which skips two leading
// separators without testing for them. local_path_of builds on the result: no server means the
// path is already local, a drive share names its drive, and any other share is looked up in the
// server's registry.
void split_unc(const std::string& unc, RemotePath& out) {
    // "\\M\S\rest": the server, the share (the component after it) and what follows.
    const size_t m_end = unc.find_first_of("\\/", 2);
    out.machine = unc.substr(2, m_end == std::string::npos ? std::string::npos : m_end - 2);
    if (m_end == std::string::npos) return;
    const size_t s_end = unc.find_first_of("\\/", m_end + 1);
    // For "\\SRV\C$\dir" the separators are at 5 and 8, so the share is the two characters from 6,
    // "C$". The rest, "\dir", keeps its separator and can be appended to a folder directly.
    out.share = unc.substr(m_end + 1, s_end == std::string::npos ? std::string::npos : s_end - m_end - 1);
    if (s_end != std::string::npos) out.rest += unc.substr(s_end);
}

}  // namespace

DWORD analyse_path(const std::string& path, RemotePath& out) {
    out = RemotePath{};
    if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
        out.unc = path;
        split_unc(path, out);
        // A server name alone is accepted, with share and rest left empty; only a missing server
        // is an error.
        return out.machine.empty() ? static_cast<DWORD>(ERROR_BAD_PATHNAME) : 0;
    }
    if (path.size() >= 2 && path[1] == ':') {
        out.drive = path.substr(0, 2);
        out.rest = path.substr(2);
        char remote[1024];
        DWORD len = sizeof remote;
        const DWORD rc = WNetGetConnection(out.drive.c_str(), remote, &len);
        if (rc == ERROR_SUCCESS) {
            out.unc = remote;
            RemotePath parts;
            split_unc(remote, parts);
            out.machine = parts.machine;
            out.share = parts.share;
            // The connection may lead to a folder below the share: with X: on "\\SRV\DATA\sub",
            // "X:\a.txt" gets the rest "\sub\a.txt". That is why the remote name is split into a
            // separate RemotePath first.
            out.rest = parts.rest + out.rest;
            return 0;
        }
        if (rc == ERROR_CONNECTION_UNAVAIL) return rc;
        // On a fixed disk machine and share stay empty, which local_path_of takes as the sign of a
        // local path. Other unconnected drives, such as removable ones, are refused.
        if (GetDriveType((out.drive + "\\").c_str()) == DRIVE_FIXED) {
            out.unc = path;
            return 0;
        }
        return ERROR_NOT_CONNECTED;
    }
    return ERROR_BAD_PATHNAME;
}

DWORD local_path_of(const std::string& path, std::string& out) {
    RemotePath r;
    if (analyse_path(path, r) != 0) return kFailed512;
    if (r.machine.empty()) {
        out = path;
        return kOk;
    }
    // "\\SRV\C$\dir" becomes "C:\dir", and "\\SRV\C$" becomes "C:\". A longer name such as
    // "ADMIN$" goes on to the lookup.
    if (r.share.size() == 2 && r.share[1] == '$') {
        out = std::string(1, r.share[0]) + ":" + (r.rest.empty() ? "\\" : r.rest);
        return kOk;
    }
    char data[1024] = {};
    // The array is zeroed and its last two bytes are kept out of the read, so the walk below meets
    // an empty string even if the stored list is not closed.
    DWORD size = sizeof data - 2;
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";
    if (CRegisteryAccess::GetRegKeyValue(r.machine.c_str(), HKEY_LOCAL_MACHINE, key.c_str(), r.share.c_str(),
                                         reinterpret_cast<BYTE*>(data), &size) != 0)
        return kFailed512;
    for (const char* p = data; *p; p += std::strlen(p) + 1) {
        // The share's value is a list of "name=value" strings. With "Path=D:\data" and the rest
        // "\a.txt" the result is "D:\data\a.txt".
        if (std::strncmp(p, "Path=", 5) == 0) {
            out = std::string(p + 5) + r.rest;
            return kOk;
        }
    }
    return kFailed512;
}

}  // namespace rwd::setup
