// The UnixWare installer's run and the work of a read script's entries.
#include "install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "base/uw_files.h"
#include "dmi/ci.h"
#include "dmi/util.h"
#include "reader.h"
#include "site/site.h"

extern char** environ;

namespace rwd::target_uw {

std::vector<std::string> g_cIniFileArray;
std::string g_cBackupPath;
std::string g_cCurrentDir;

namespace {

constexpr size_t kMaxScripts = 100;
constexpr size_t kCurrentDirSize = 160;
constexpr off_t kBiosArea = 0xE0000;
constexpr size_t kBiosAreaSize = 0x1FFF0;

constexpr const char* kUsage =
    "Usage: TargetSetup\n"
    "Installs the agent side of an Orvik Rackwarden update on this UnixWare server. It is started\n"
    "as root by the init script S99rwdtu, in its payload folder (/rwd/RWD_TU<n>), and takes no\n"
    "options. Progress goes to standard output.\n"
    "Exit status: 0 installed, 1 unknown platform, 2 incompatible version, 254 start-up failed,\n"
    "255 not run by root or halted.\n";

// The state of a folder entry without following a link: 'd' folder, 'l' link, 'f' anything else,
// 0 when it cannot be examined.
char kind_of(const std::string& path) {
    struct stat st;
    if (uw::lstat(path.c_str(), &st) != 0) return 0;
    if (S_ISLNK(st.st_mode)) return 'l';
    return S_ISDIR(st.st_mode) ? 'd' : 'f';
}

// The names of a folder's entries but "." and ".."; false when it cannot be opened.
bool entry_names(const std::string& folder, std::vector<std::string>& names) {
    DIR* d = uw::opendir(folder.c_str());
    if (!d) return false;
    while (struct dirent* e = uw::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    uw::closedir(d);
    return true;
}

// Prunes the sub-folders of `folder` whose names `keep` refuses: a folder is deleted, a link to a
// folder removed (never entered). Files stay. False when the folder cannot be opened.
template <class Keep>
bool prune(const std::string& folder, Keep keep) {
    std::vector<std::string> names;
    if (!entry_names(folder, names)) return false;
    for (const std::string& n : names) {
        const std::string full = folder + "/" + n;
        const char k = kind_of(full);
        if (k == 'f' || k == 0 || keep(n)) continue;
        if (k == 'l') {
            struct stat st;
            if (uw::stat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) continue;  // a link to a file
            if (uw::unlink(full.c_str()) != 0) std::printf("Error: Cannot remove file %s", full.c_str());
            continue;
        }
        DeleteTree(full);
    }
    return true;
}

// Splits launch arguments at blanks; double quotes group (and are removed).
std::vector<std::string> split_arguments(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

bool plain_program_name(const std::string& name) {
    return !name.empty() && name.size() < kMaxAppName && name.find('/') == std::string::npos && name != "." &&
           name != "..";
}

// Whether `relative` stays inside the folder it is taken from: no ".." climbs above it.
bool stays_inside(const std::string& relative) {
    const std::filesystem::path folded = std::filesystem::path(relative).relative_path().lexically_normal();
    return folded.empty() || *folded.begin() != "..";
}

// A file entry's names stay inside their folders: the file inside the payload folder, the sub-folder
// and the file inside the product's folder (the start-script variable's value). Said when not.
bool entry_stays_inside(const CFileCopy& e, const std::string& base) {
    if (stays_inside(e.m_cSourceFile) && stays_inside(e.m_cRelativePath + "/" + e.m_cSourceFile)) return true;
    std::printf("Error: FileInfo: %s/%s leaves the folder %s\n", e.m_cRelativePath.c_str(), e.m_cSourceFile.c_str(),
                base.empty() ? "/" : base.c_str());
    return false;
}

// The value of a start-script variable as the base of a file entry.
bool start_script_folder(const CFileCopy& e, std::string& base, bool say) {
    base.clear();
    if (!equal_no_case(e.m_cDestType, "ENV")) return true;
    if (getEnvFromStartScript(e.m_cDestVal, base)) return true;
    if (say) std::printf("Error: getEnv failed to find \"%s\"\n", e.m_cDestVal.c_str());
    return false;
}

}  // namespace

// ---- utilities --------------------------------------------------------------------------------------

void DisplayInstallMessage(const std::string& text) { std::fputs(text.c_str(), stdout); }

int CreateBackupDir(std::string& out) {
    for (int n = 0; n <= 50; ++n) {
        const std::string p = g_cCurrentDir + "/backup" + std::to_string(n);
        if (uw::mkdir(p.c_str(), 0744) == 0) {
            out = p;
            return 0;
        }
    }
    return 512;
}

int InitializeGlobals() {
    g_cIniFileArray.clear();
    g_cBackupPath.clear();
    g_cCurrentDir.clear();
    char cwd[kCurrentDirSize];
    if (!uw::getcwd(cwd, sizeof cwd)) return 512;
    g_cCurrentDir = cwd;
    if (g_cCurrentDir == "/") g_cCurrentDir.clear();  // names below "/" start with the one '/'
    return CreateBackupDir(g_cBackupPath);
}

namespace {

// The state of a copy's target, when its caller has just looked at it.
struct TargetState {
    bool looked = false;
    bool exists = false;
    struct stat st{};
};

// A descriptor closed when it goes, unless handed on.
struct OwnedFd {
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// What copy_file is given for its source: the source opened by the caller, or to be opened here.
struct Source {
    const std::string& path;
    bool opened = false;  // `fd` is the caller's open of `path` for reading (-1: that open failed)
    int fd = -1;
};

// CopyFile, taking the target's state from `known` when the caller has looked at it just before.
// An open source is closed here.
bool copy_file(const Source& from, const std::string& target, bool failIfExists, TargetState known) {
    const std::string& source = from.path;
    const int in = from.opened ? from.fd : uw::open(source.c_str(), O_RDONLY);
    if (in < 0) return false;
    struct stat src_st{};
    ::fstat(in, &src_st);
    if (!known.looked) known.exists = uw::stat(target.c_str(), &known.st) == 0;
    const bool existed = known.exists;
    const struct stat& old = known.st;
    if (existed && (failIfExists || S_ISDIR(old.st_mode))) {
        ::close(in);
        return false;
    }
    // The new content is written beside the target and renamed over it: the target is never made
    // writable for all, and a failed copy leaves it as it was.
    const std::string temp =
        existed ? folder_of(target) + "/." + name_of(target) + ".rwdtu" + std::to_string(::getpid()) : target;
    const mode_t mode = existed ? (old.st_mode & 07777) : (src_st.st_mode & 0777);
    const int out = uw::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (out < 0) {
        std::printf("%s file could not be opened\n", target.c_str());
        ::close(in);
        return false;
    }
    bool ok = true;
    constexpr size_t kBlock = 65536;  // a payload file in a read or two
    const std::unique_ptr<char[]> block(new char[kBlock]);  // not cleared: every byte written is read first
    ssize_t n;
    while ((n = ::read(in, block.get(), kBlock)) > 0) {
        if (::write(out, block.get(), static_cast<size_t>(n)) != n) {
            std::perror("CopyFile Write Error:");
            ok = false;
            break;
        }
    }
    if (n < 0) ok = false;
    if (ok && existed && ::fchown(out, old.st_uid, old.st_gid) != 0) {
        std::perror(target.c_str());
        ok = false;
    }
    if (ok && ::fchmod(out, mode) != 0) {
        std::perror(target.c_str());
        ok = false;
    }
    if (::close(out) != 0) ok = false;
    ::close(in);
    if (ok && existed && uw::rename(temp.c_str(), target.c_str()) != 0) {
        std::perror(target.c_str());
        ok = false;
    }
    if (!ok) uw::unlink(temp.c_str());
    return ok;
}

}  // namespace

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
    return copy_file({source}, target, failIfExists, {});
}

int BackupFile(const std::string& path) {
    std::string found;
    if (!findFile(path, found, kMaxPath)) return 512;
    const std::string name = name_of(found);
    for (int n = 0; n <= 10; ++n) {
        const std::string to = g_cBackupPath + "/" + name + (n == 0 ? "" : std::to_string(n));
        if (CopyFile(found, to, true)) return 0;
    }
    return 512;
}

void DeleteTree(const std::string& folder) {
    std::vector<std::string> names;
    entry_names(folder, names);
    for (const std::string& n : names) {
        const std::string full = folder + "/" + n;
        if (kind_of(full) == 'd') {
            DeleteTree(full);
        } else if (uw::unlink(full.c_str()) != 0) {
            std::printf("Error: Cannot remove file %s", full.c_str());
        }
    }
    if (uw::rmdir(folder.c_str()) != 0) std::printf("Error: Cannot remove file/directory %s", folder.c_str());
}

// ---- entries ----------------------------------------------------------------------------------------

bool CFileCopy::ApplyFileChanges(const std::string& folder, bool failIfExists) {
    if (equal_no_case(m_cAction, "CopyFile")) return CopySetupFile(folder, failIfExists);
    if (equal_no_case(m_cAction, "DeleteFile")) return DeleteSetupFile(folder);
    return false;
}

bool CFileCopy::CopySetupFile(const std::string& folder, bool failIfExists) {
    std::string base;
    if (!start_script_folder(*this, base, true)) return false;
    if (!entry_stays_inside(*this, base)) return false;
    const std::string dest = base + "/" + m_cRelativePath;
    // The source is found and opened in one go (the open its copy makes) and held to the copy.
    std::string source;
    OwnedFd in;
    if (!findAndOpenFile(folder + "/" + m_cSourceFile, source, kMaxPath, &in.fd)) {
        std::printf("Error: FileInfo: %s not found\n", (folder + "/" + m_cSourceFile).c_str());
        return false;
    }
    std::string dest_found;
    if (!findFile(dest, dest_found, kMaxPath)) {
        std::printf("Error: FileInfo: %s not found\n", dest.c_str());
        return false;
    }
    std::string dest_folder = dest_found;
    while (dest_folder.size() > 1 && dest_folder.back() == '/') dest_folder.pop_back();
    const std::string target = (dest_folder == "/" ? "" : dest_folder) + "/" + m_cSourceFile;
    TargetState state;
    state.looked = true;
    state.exists = uw::stat(target.c_str(), &state.st) == 0;
    // A copy over the start script's file (by any name) has the next entry read it again.
    if (state.exists) forget_start_script_if(state.st);
    if (state.exists && BackupFile(target) != 0) {
        // Without its backup the replaced file would be lost: it is left as it is.
        std::printf("Error: %s is not replaced: its backup failed\n", target.c_str());
        return false;
    }
    // The backup only read the target: the copy takes its state as just looked at.
    return copy_file({source, true, in.release()}, target, failIfExists, state);
}

bool CFileCopy::DeleteSetupFile(const std::string& /*folder*/) {
    std::string base;
    if (!start_script_folder(*this, base, false)) return false;
    // The deletion (or the renaming) may reach the start script or a folder on its way.
    forget_start_script();
    if (!entry_stays_inside(*this, base)) return false;
    const std::string path = base + "/" + m_cRelativePath + "/" + m_cSourceFile;
    if (uw::unlink(path.c_str()) == 0) return true;
    uw::rename(path.c_str(), (path + ".old").c_str());
    return false;
}

bool CMifSection::MakeDmiDBChange(const std::string& folder) {
    if (equal_no_case(m_cAction, "InstallMif")) return InstallMifOnLocalMachine(folder);
    if (equal_no_case(m_cAction, "RemoveComponent")) return RemoveComponentOnLocalMachine();
    return false;
}

bool CMifSection::InstallMifOnLocalMachine(const std::string& folder) {
    if (!m_bInitialized) return false;
    const std::string path = folder + "/" + m_cMifFileName;
    const DmiMemDsc mem = DmiGetDefaultMemDsc();
    DmiErrorStatus st = 0;
    DmiFileDataList* files = DmiNewFileDataList(1, mem, &st);
    if (!files) return false;
    files->list[0].fileType = DMI_MIF_FILE_NAME;
    files->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(path.size()), path.data(), mem, &st);
    if (!files->list[0].fileData) {
        DmiFreeFileDataList(files, mem);
        return false;
    }
    DmiId id = 0;
    DmiStringList* errors = nullptr;
    st = DmiAddComponent(m_DmiHandle, files, &id, &errors);
    if (errors) DmiFreeStringList(errors, mem);
    DmiFreeFileDataList(files, mem);
    return st == 0;
}

bool CMifSection::RemoveComponentOnLocalMachine() {
    if (!m_bInitialized) return false;
    DmiComponentList* list = nullptr;
    if (DmiListComponents(m_DmiHandle, DMI_FIRST, 0, false, false, 0, &list) != 0 || !list) return false;
    std::vector<DmiId> matching;
    for (DmiUnsigned i = 0; i < list->size; ++i)
        if (equal_no_case(std::string(rwd::dmi::text_of(list->list[i].name)), m_cComponentName))
            matching.push_back(list->list[i].id);
    DmiFreeComponentList(list, DmiGetDefaultMemDsc());
    bool all = !matching.empty();
    for (DmiId id : matching)
        if (DmiDeleteComponent(m_DmiHandle, id) != 0) all = false;
    return all;
}

// ---- a read script's work -------------------------------------------------------------------------------

const CPlatformInfo* CIniFileContents::GetPlatformType() const {
    std::vector<std::string> strings;
    for (const auto& p : m_arrayPlatformInfo) {
        std::string s = p->m_cBiosString;
        myToUpper(s);
        strings.push_back(s);
    }
    const int fd = uw::open("/dev/mem", O_RDONLY);
    if (fd < 0) {
        std::perror("Could not open file /dev/mem\n");
        return nullptr;
    }
    // The machine's memory image is a file: read the BIOS area from it, refusing one too short to
    // hold the whole area.
    struct stat st;
    std::string area(kBiosAreaSize, '\0');
    if (::fstat(fd, &st) != 0 || st.st_size < kBiosArea + static_cast<off_t>(kBiosAreaSize)) {
        std::printf("Error: /dev/mem does not hold the BIOS area at 0xE0000: no platform\n");
        ::close(fd);
        return nullptr;
    }
    size_t got = 0;
    while (got < area.size()) {
        const ssize_t n = ::pread(fd, area.data() + got, area.size() - got, kBiosArea + static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got < area.size()) {
        std::perror("mmap failed \n");
        return nullptr;
    }
    // The platform whose string comes first in the area (at one place, the first listed).
    const CPlatformInfo* found = nullptr;
    size_t first = area.size();
    for (size_t i = 0; i < strings.size(); ++i) {
        const size_t at = area.find(strings[i]);
        if (at < first) {
            first = at;
            found = m_arrayPlatformInfo[i].get();
        }
    }
    return found;
}

bool CIniFileContents::SetupPlatformFolders() {
    const CPlatformInfo* p = GetPlatformType();
    if (!p || p->m_cPlatformType.empty()) return false;
    if (!prune(g_cCurrentDir + "/Ci", [&](const std::string& n) { return equal_no_case(n, p->m_cPlatformType); }))
        return false;
    return prune(g_cCurrentDir + "/Misc", [&](const std::string& n) {
        for (const std::string& c : p->m_arrayComponents)
            if (equal_no_case(n, c)) return true;
        return false;
    });
}

bool CIniFileContents::IsCurrentVersionCompatible() const {
    if (!m_pTuCompatObject) {
        std::printf("Error: FileInfo: CTuCompatibleVer Object not Instantiated\n");
        return false;
    }
    return CTuCompatibleVer::IsTuVersionCompatible();
}

int CIniFileContents::CopyAllFiles(const std::string& folder, bool failIfExists) {
    // Nothing but these entries runs meanwhile: the start script is read once for them.
    keep_start_script(true);
    int rc = 0;
    for (const auto& e : m_arrayFileList)
        if (!e->ApplyFileChanges(folder, failIfExists)) rc = 256;
    keep_start_script(false);
    return rc;
}

int CIniFileContents::InstallAllMifs(const std::string& folder) {
    int rc = 0;
    for (const auto& e : m_arrayMifList)
        if (!e->MakeDmiDBChange(folder)) rc = 256;
    return rc;
}

int CIniFileContents::LaunchAllApps() {
    int rc = 0;
    for (const auto& a : m_arrayAppsList) {
        // Only a program of the current folder, started without a shell: the script's text is
        // never read as a command.
        if (!plain_program_name(a->m_cAppName)) {
            std::printf("Error: Application %s is not a program name of this folder\n", a->m_cAppName.c_str());
            rc = 256;
            continue;
        }
        const std::string program = "./" + a->m_cAppName;
        const auto host = uw::host_path(program.c_str());
        struct stat st;
        if (!host || ::stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::printf("Error: Application %s not found\n", program.c_str());
            rc = 256;
            continue;
        }
        std::vector<std::string> args = split_arguments(a->m_cCmdLineArgs);
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        std::fflush(stdout);
        pid_t pid = 0;
        const int err = ::posix_spawn(&pid, host->c_str(), nullptr, nullptr, argv.data(), environ);
        if (err != 0) {
            std::printf("Error: Cannot start %s: %s\n", program.c_str(), std::strerror(err));
            rc = 256;
            continue;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 256;
    }
    return rc;
}

// ---- the run ------------------------------------------------------------------------------------------

int SetupPlatformFolders(const std::string& path) {
    CIniFileContents script;
    if (script.ReadFileContents(path) != 1) return 512;
    return script.SetupPlatformFolders() ? 0 : 512;
}

int CheckVersionCompatibility(const std::string& path) {
    CIniFileContents script;
    script.ReadFileContents(path);
    return script.IsCurrentVersionCompatible() ? 0 : 512;
}

int GetIniList(const std::string& path, std::string& out) {
    out.clear();
    CIniFileContents script;
    if (script.ReadFileContents(path) != 1) return 512;
    for (size_t i = 0; i < script.GetNumberOfSetupIni(); ++i) {
        if (i) out += "\n";
        out += script.GetSetupIniAt(i);
    }
    trimLeft(out);
    trimRight(out);
    return 0;
}

int BuildIniFileList(const std::string& path) {
    g_cIniFileArray.clear();
    std::string list;
    if (GetIniList(path, list) != 0) return 512;
    size_t at = 0;
    while (at <= list.size()) {
        size_t lf = list.find('\n', at);
        if (lf == std::string::npos) lf = list.size();
        const std::string line = list.substr(at, lf - at);
        if (!line.empty() && g_cIniFileArray.size() < kMaxScripts) g_cIniFileArray.push_back(line);
        at = lf + 1;
    }
    // An update that lists no script installs nothing: that is no success.
    return g_cIniFileArray.empty() ? 512 : 0;
}

int InstallComponent(const std::string& folder, const std::string& script_path, int flags) {
    CIniFileContents script;
    if (script.ReadFileContents(script_path) != 1) return 256;
    int rc = 0;
    if ((flags & 1) && script.CopyAllFiles(folder, false) != 0) {
        std::printf("      %s\n", "Not all files were copied properly!");
        rc = 256;
    }
    if ((flags & 2) && script.InstallAllMifs(folder) != 0) {
        std::printf("      %s\n", "Not all Mifs were installed/uninstalled properly!");
        rc = 256;
    }
    if ((flags & 4) && script.LaunchAllApps() != 0) std::printf("      %s\n", "Not all Applications were launched successfully!");
    return rc;
}

int InstallAllIniComponents(const std::string& path) {
    std::string found;
    if (!findFile(path, found, kMaxPath)) return 512;
    std::printf("Installing  %s\n", path.c_str());
    return InstallComponent(folder_of(found), found, 7);
}

int InstallAllNewComponents() {
    std::printf(" - %s\n", "Installing new components");
    int rc = 0;
    for (const std::string& path : g_cIniFileArray)
        if (InstallAllIniComponents(path) != 0) rc = 256;
    std::printf("   %s\n", rc ? "Not all components were installed successfully!" : "All new components installed successfully");
    return rc;
}

void LocalInstallHalted(const std::string& halt_script) {
    std::printf("%s/%s is Halt File\n", g_cCurrentDir.c_str(), halt_script.c_str());
    std::fflush(stdout);
    std::exit(kExitHalted);
}

int InstallCI() {
    std::printf(" - %s\n", "Starting Orvik Rackwarden Instrumentation Installation\n\n");
    const std::string main_script = g_cCurrentDir + "/CISetup.ini";
    if (SetupPlatformFolders(main_script) != 0) {
        DisplayInstallMessage("Error: Unknown platform : Install Failed\n");
        return kExitUnknownPlatform;
    }
    if (CheckVersionCompatibility(main_script) != 0) {
        DisplayInstallMessage("Error: Incompatible Version : Install Failed\n");
        return kExitIncompatible;
    }
    if (BuildIniFileList(main_script) != 0) LocalInstallHalted("CIHalt.ini");
    if (InstallAllNewComponents() != 0) LocalInstallHalted("CIHalt.ini");
    return kExitInstalled;
}

int TargetSetupMain(int argc, char** argv) {
    if (argc > 1) {
        const std::string a = argv[1];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "TargetSetup: unknown argument '%s': the program takes none (-h for help)\n", argv[1]);
        return kExitStartFailed;
    }
    // Lines reach the init script's log as they are written, also when the run is killed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (::getuid() != 0) {
        std::fputs("Sorry, Only root can execute this program\n", stderr);
        return kExitHalted;
    }
    // The run is one call on its machine: its many file calls take the site as it is at the start
    // (without a site each call fails on its own, as before).
    try {
        rwd::site::keep_current_site();
    } catch (const rwd::site::SiteError&) {
    }
    if (const int code = InitializeGlobals(); code != 0) {
        std::printf("Install failed: error %d\n", code);
        return kExitStartFailed;
    }
    const int rc = InstallCI();
    std::fflush(stdout);
    return rc;
}

}  // namespace rwd::target_uw
