// The deployment routines and the note of their outcomes.
#include "deploy.h"

#include <ctime>
#include <filesystem>

#include "base/files.h"
#include "base/path_layer.h"
#include "texts.h"
#include "utilities.h"

namespace maintu {

std::string InstallOptions(bool ci, bool mi) {
    if (ci && mi) return "/install:ci /install:mi";
    if (ci) return "/install:ci";
    if (mi) return "/install:mi";
    return "";
}

namespace {

std::string setup_folder(DWORD& error) {
    char buffer[256] = {};
    if (!::GetCurrentDirectory(sizeof buffer, buffer)) {
        error = ::GetLastError();
        return std::string();
    }
    error = 0;
    return TrimNulls(buffer);
}

std::optional<std::filesystem::path> host_of(const std::string& path) {
    auto r = rwd::base::resolve_path(path);
    if (!r || !r->exists) return std::nullopt;
    return r->host;
}

}  // namespace

bool VerifyCopy(const std::string& source, const std::string& destination, std::string& missing) {
    namespace fs = std::filesystem;
    const auto src = host_of(source), dst = host_of(destination);
    if (!src || !dst) {
        missing = destination;
        return false;
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(*src, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const fs::path rel = fs::relative(it->path(), *src);
        const fs::path copy = *dst / rel;
        std::error_code e2;
        if (!fs::is_regular_file(copy, e2) || fs::file_size(copy, e2) != it->file_size()) {
            std::string name = rel.generic_string();
            for (char& c : name)
                if (c == '/') c = '\\';
            missing = name;
            return false;
        }
    }
    return !ec;
}

TargetOutcome Deployment::InstallOnLocalMachine(const LocalTarget& local) {
    TargetOutcome out;
    DWORD error = 0;
    const std::string setup = setup_folder(error);
    const std::string folder = local.installedDir + "\\RWD_TU" + m_release;
    out.target = folder;
    if (setup.empty()) {
        out.text = "not updated: " + GetErrorText(error);
        ::MessageBox(m_progress.m_hWnd, GetErrorText(error).c_str(), T(Text::FormCaption).c_str(), MB_OK | MB_ICONWARNING);
        return out;
    }
    m_progress.SetStatus(T(Text::Removing));
    m_tu.DeleteTree(folder.c_str(), TRUE);
    m_progress.SetStatus(T(Text::Creating));
    if (!::CreateDirectory(folder.c_str(), nullptr)) {
        out.text = "not updated: " + folder + " could not be made: " + GetErrorText(::GetLastError());
        return out;
    }
    m_progress.IncrementStatus();
    m_progress.SetStatus(T(Text::Copying));
    const std::string source = setup + "\\NT";
    const DWORD copied = m_tu.CopyDirectory(source.c_str(), folder.c_str(), 1);
    if (AfterCopy) AfterCopy(folder);
    m_progress.IncrementStatus();
    m_progress.IncrementStatus();
    m_progress.IncrementStatus();
    std::string missing;
    if (copied != 0 || !VerifyCopy(source, folder, missing)) {
        // An installer is not started on half a payload; the incomplete folder goes again.
        const bool removed = m_tu.DeleteTree(folder.c_str(), TRUE) == 1;
        out.text = "not updated: the copy to " + folder + " is incomplete (" + missing + ")" +
                   (removed ? "" : "; " + folder + " is left");
        m_progress.IncrementStatus();
        return out;
    }
    m_progress.SetStatus(T(Text::Launching));
    const std::string options = InstallOptions(local.ci, local.mi);
    if (m_tu.LocalLaunchEXE("TargetSetup.exe", folder.c_str(), options.c_str())) {
        out.installerStarted = true;
        out.text = "updated: installer started in " + folder + " with \"" + options + "\"";
    } else {
        out.text = "not updated: TargetSetup.exe could not be started in " + folder + ": " +
                   GetErrorText(::GetLastError()) + "; " + folder + " is left";
    }
    m_progress.IncrementStatus();
    return out;
}

bool WriteDeploymentNote(const std::vector<TargetOutcome>& outcomes) {
    char temp[1024] = {};
    if (!::GetTempPath(sizeof temp, temp)) return false;
    std::string path = temp;
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += "MainTU.log";
    HANDLE h = ::CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::SetFilePointer(h, 0, nullptr, FILE_END);
    const std::time_t now = std::time(nullptr);
    char stamp[64] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
    std::string text = std::string("MainTU run of ") + stamp + " UTC\r\n";
    for (const auto& o : outcomes) text += o.target + ": " + o.text + "\r\n";
    DWORD written = 0;
    const bool ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    ::CloseHandle(h);
    return ok;
}

}  // namespace maintu
