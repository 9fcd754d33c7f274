// The remote-run service's start: the checked program, its command line and folder, and the launch.
#include "remote_launch.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "base/errors.h"
#include "base/module.h"
#include "base/path_layer.h"
#include "base/process.h"
#include "base/text_case.h"
#include "base/win32.h"
#include "ui/ui_constants.h"

namespace {

// Turns the service's start arguments into one program launch. OnStart stores the program, command
// line and folder in the three member strings, or leaves the program empty. Init asks Refusal
// about them and launches only when it gets an empty text back. Init therefore needs OnStart's
// results, and an empty m_program is the sign between the two that there is nothing to start.
constexpr std::array<const char*, 5> kOptions = {"/install:ci", "/install:mi", "/uninstall:ci", "/uninstall:mi",
                                                 "/uninstall:dmi"};

std::filesystem::path canonical_or_empty(const std::filesystem::path& p) {
    std::error_code ec;
    auto c = std::filesystem::canonical(p, ec);
    return ec ? std::filesystem::path() : c;
}

}  // namespace

CRemoteLaunchService::CRemoteLaunchService() : CServiceBase("RWD Install Service", SERVICE_ACCEPT_STOP, 5000) {}

void CRemoteLaunchService::OnStart(DWORD argc, LPSTR* argv) {
    // By the service convention argv[0] is the service's name, so the program is at index 1 and
    // the options begin at 2.
    if (argc > 1 && argv[1]) m_program = argv[1];
    for (DWORD i = 2; i < argc; ++i)
        if (argv[i]) m_commandLine += std::string(" ") + argv[i];
    auto r = m_program.empty() ? std::nullopt : rwd::base::resolve_path(m_program);
    if (r && r->exists && !std::filesystem::is_directory(r->host)) {
        m_workingFolder = r->disk.text();
        // Takes the last separator of either kind, as a path such as
        // C:\RWD\RWD_TU3/TargetSetup.exe mixes them.
        const size_t cut = m_workingFolder.find_last_of("\\/");
        m_workingFolder = cut == std::string::npos ? std::string() : m_workingFolder.substr(0, cut);
        // For C:\a.exe the cut leaves "C:", which means the drive's current folder; the added
        // backslash makes it the root.
        if (m_workingFolder.size() == 2 && m_workingFolder[1] == ':') m_workingFolder += '\\';
    } else {
        m_program.clear();
        m_commandLine.clear();
    }
}

std::string CRemoteLaunchService::Refusal(DWORD& error) const {
    error = ERROR_FILE_NOT_FOUND;
    if (m_program.empty()) return "no program to start (a start argument missing, or no file at its path)";
    error = ERROR_ACCESS_DENIED;
    char own[4096];
    const DWORD n = GetModuleFileName(nullptr, own, sizeof own);
    // A failed or cut-off module name gives an empty folder, which is refused below.
    const std::filesystem::path own_folder = n && n < sizeof own ? canonical_or_empty(own).parent_path() : "";
    const auto r = rwd::base::resolve_path(m_program);
    const std::filesystem::path target = r ? canonical_or_empty(r->host) : std::filesystem::path();
    if (own_folder.empty() || target.empty() || target.parent_path() != own_folder ||
        !rwd::equal_no_case(target.filename().string(), "TargetSetup.exe"))
        return "refused to start " + m_program + ": only TargetSetup.exe beside the service is started";
    // Splits at blanks, so an argument that itself holds blanks is checked word by word.
    std::istringstream words(m_commandLine);
    for (std::string w; words >> w;) {
        bool known = false;
        for (const char* o : kOptions) known = known || w == o;
        if (!known) return "refused to start " + m_program + ": unknown option '" + w + "'";
    }
    error = ERROR_SUCCESS;
    return {};
}

BOOL CRemoteLaunchService::Init() {
    DWORD error = ERROR_SUCCESS;
    const std::string refusal = Refusal(error);
    if (!refusal.empty()) {
        SetError(error);
        LogEvent(1, refusal.c_str(), error);
        return FALSE;
    }
    // CreateProcess may write into its command line, so it gets a zero-filled copy with room for
    // the terminator.
    std::vector<char> line(std::max<size_t>(256, m_commandLine.size() + 1), '\0');
    std::memcpy(line.data(), m_commandLine.c_str(), m_commandLine.size());
    STARTUPINFO si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION pi{};
    if (!CreateProcess(m_program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                       m_workingFolder.c_str(), &si, &pi)) {
        SetError(GetLastError());
        LogEvent(1, ("CreateProcess of " + m_program).c_str(), GetError());
        return FALSE;
    }
    // Closing the handles does not end the started process.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return TRUE;
}

BOOL CRemoteLaunchService::Stop() { return TRUE; }
