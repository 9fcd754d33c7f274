// The version checks: the update's own version, the console's installed version from its registry,
// the agent's from the DMI version component or, when the service layer cannot be reached, from the
// backup of its MIF read over a share mapped to a free drive letter.
#include <fstream>
#include <string>

#include "base/files.h"
#include "base/path_layer.h"
#include "base/text_case.h"
#include "network/winnetwk.h"
#include "put.h"
#include "registry/registry.h"
#include "setup/dmi_seam.h"
#include "setup/operations.h"
#include "setup/registry_access.h"
#include "setup/script.h"

namespace {

using namespace rwd::setup;

// The script named relative to the current folder, as the wizard passes it.
std::string script_path(LPCSTR script) {
    const std::string name = script ? script : "";
    if (name.find_first_of("\\/:") != std::string::npos) return name;
    char cwd[1024];
    const DWORD n = GetCurrentDirectory(sizeof cwd, cwd);
    if (n == 0 || n >= sizeof cwd) return std::string();
    return std::string(cwd) + (cwd[n - 1] == '\\' ? "" : "\\") + name;
}

struct Line {
    std::string major, minor, release;
};

std::vector<Line> compatible_lines(const CSetupScript& s) {
    std::vector<Line> out;
    std::string body = s.SectionBody("TU Compatible Versions");
    while (!body.empty()) {
        const std::string line = CSetupScript::NextLine(body);
        CScriptTokenizer tok;
        Line l;
        l.major = tok.First(line);
        l.minor = tok.Next();
        l.release = tok.Next();
        out.push_back(l);
    }
    return out;
}

// Fields compare as text without case (6 and 06 differ), blanks around them dropped.
bool same(const std::string& a, const std::string& b) { return rwd::compare_no_case(trim(a), trim(b)) == 0; }

bool matches(const std::vector<Line>& lines, const std::string& ma, const std::string& mi, const std::string& re) {
    for (const Line& l : lines)
        if (same(l.major, ma) && same(l.minor, mi) && same(l.release, re)) return true;
    return false;
}

// The value after `name`: the text after the next `Value = "` up to the next quote; `at` moves on.
bool mif_value(const std::string& text, const std::string& name, size_t& at, std::string& out) {
    const size_t n = text.find(name, at);
    if (n == std::string::npos) return false;
    const std::string marker = "Value = \"";
    const size_t v = text.find(marker, n);
    if (v == std::string::npos) return false;
    const size_t start = v + marker.size();
    const size_t end = text.find('"', start);
    if (end == std::string::npos) return false;
    out = text.substr(start, end - start);
    at = end + 1;
    return true;
}

bool read_mif(const std::string& file, InstalledVersion& v) {
    auto host = rwd::base::host_path_for(file);
    if (!host) return false;
    std::ifstream in(*host, std::ios::binary);
    if (!in) return false;
    std::string text(65535, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.find("Software Component Information") == std::string::npos) return false;
    size_t at = 0;
    return mif_value(text, "Major Version", at, v.major) && mif_value(text, "Minor Version", at, v.minor) &&
           mif_value(text, "Revision", at, v.release);
}

// Reads the MIF backup over `share` (mapped to the first free letter from Z: down) or locally.
bool read_mif_backup(LPCSTR machine, const std::string& kind, InstalledVersion& v) {
    if (!machine || !*machine) {
        std::string dmi;
        if (!read_text_value(nullptr, HKEY_LOCAL_MACHINE,
                             "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "WIN32DMIPATH", dmi))
            return false;
        return read_mif(dmi + "\\MIFS\\BACKUP\\RWDVER.MIF", v);
    }
    const std::string name(rwd::site::strip_backslashes(machine));
    std::string share, path;
    if (kind == "NT") {
        std::string dmi;
        if (!read_text_value(machine, HKEY_LOCAL_MACHINE,
                             "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", "WIN32DMIPATH", dmi))
            return false;
        const size_t colon = dmi.find(':');
        if (colon != 1) return false;
        share = "\\\\" + name + "\\" + dmi.substr(0, 1) + "$";
        path = dmi.substr(2) + "\\MIFS\\BACKUP\\RWDVER.MIF";
    } else if (kind == "NW") {
        share = "\\\\" + name + "\\SYS";
        path = "\\SYSTEM\\DMI\\NETWARE\\MIFS\\BACKUP\\RWDVER.MIF";
    } else if (kind == "UW") {
        share = "\\\\" + name + "\\root";
        path = "\\rwd\\mifs\\backup\\rwdver.mif";
    } else {
        return false;
    }
    // A free letter: no drive folder and no connection; one taken meanwhile (85) moves on to the next.
    for (char l = 'Z'; l >= 'A'; --l) {
        const std::string letter = std::string(1, l) + ":";
        if (GetDriveType((letter + "\\").c_str()) != DRIVE_NO_ROOT_DIR) continue;
        NETRESOURCE r{};
        r.dwType = RESOURCETYPE_DISK;
        r.lpLocalName = const_cast<LPSTR>(letter.c_str());
        r.lpRemoteName = const_cast<LPSTR>(share.c_str());
        const DWORD rc = WNetAddConnection2(&r, nullptr, nullptr, 0);
        if (rc == ERROR_ALREADY_ASSIGNED) continue;
        if (rc != ERROR_SUCCESS) return false;
        const bool ok = read_mif(letter + path, v);
        WNetCancelConnection2(letter.c_str(), 0, TRUE);  // on every path
        return ok;
    }
    return false;
}

}  // namespace

extern "C" {

BOOL RWD_SETUP_FN(IsRWDMIVerCompatible)(LPCSTR script, LPCSTR machine) {
    CSetupScript s;
    const std::string path = script_path(script);
    if (path.empty() || !s.Load(path)) return FALSE;
    std::string current, release;
    const char* key = "SOFTWARE\\Orvik\\Rackwarden\\MI\\Version";
    HKEY base = HKEY_LOCAL_MACHINE, k = nullptr;
    if (machine && *machine && RegConnectRegistry(machine, HKEY_LOCAL_MACHINE, &base) != ERROR_SUCCESS) return FALSE;
    bool ok = RegOpenKeyEx(base, key, 0, KEY_READ, &k) == ERROR_SUCCESS;
    if (ok) RegCloseKey(k);
    if (base != HKEY_LOCAL_MACHINE) RegCloseKey(base);
    if (!ok) return FALSE;
    // Read without asking for write rights: the console's key is read by users too.
    auto read = [&](const char* value, std::string& out) {
        HKEY b = HKEY_LOCAL_MACHINE, kk = nullptr;
        if (machine && *machine && RegConnectRegistry(machine, HKEY_LOCAL_MACHINE, &b) != ERROR_SUCCESS) return false;
        bool done = false;
        if (RegOpenKeyEx(b, key, 0, KEY_READ, &kk) == ERROR_SUCCESS) {
            char buf[1024];
            DWORD type = 0, size = sizeof buf - 1;
            if (RegQueryValueEx(kk, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS) {
                buf[size] = 0;
                out = buf;
                done = true;
            }
            RegCloseKey(kk);
        }
        if (b != HKEY_LOCAL_MACHINE) RegCloseKey(b);
        return done;
    };
    if (!read("CurrentVersion", current) || !read("Maintenance Release", release)) return FALSE;
    const size_t dot = current.find('.');
    if (dot == std::string::npos) return FALSE;
    return matches(compatible_lines(s), current.substr(0, dot), current.substr(dot + 1), release) ? TRUE : FALSE;
}

BOOL RWD_SETUP_FN(IsRWDCIVerCompatible)(LPCSTR script, LPCSTR address, LPCSTR transport, LPCSTR machine, LPCSTR kind) {
    CSetupScript s;
    const std::string path = script_path(script);
    if (path.empty() || !s.Load(path)) return FALSE;
    const std::vector<Line> lines = compatible_lines(s);
    if (lines.empty()) return FALSE;
    InstalledVersion v;
    if (read_version_component(address ? address : "", transport ? transport : "", v) &&
        matches(lines, v.major, v.minor, v.release))
        return TRUE;
    InstalledVersion b;
    return read_mif_backup(machine, kind ? kind : "", b) && matches(lines, b.major, b.minor, b.release) ? TRUE : FALSE;
}

}  // extern "C"
