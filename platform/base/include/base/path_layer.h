// The path layer: every file name a process passes to the platform resolves here, through the
// machine the process runs on. Windows paths with drive letters, UNC paths \\MACHINE\SHARE\...,
// NetWare volume paths, UnixWare paths and host paths (inside the site or the stage) are accepted,
// with either separator. The rules are in platform/base/notes/files.md; in short:
//
//   Windows kinds   X:\rest -> <machine>/fs/X/rest      X:rest  -> current directory when it is on X,
//                   \rest   -> the current drive          else the root of X
//                   rest    -> the current directory
//   NetWare         VOL:\rest, VOL:/rest, VOL:rest -> <machine>/fs/VOL/rest; \rest, rest as above
//   UnixWare        /rest   -> <machine>/fs/rest (case-sensitive); rest -> the current directory
//   every kind      \\MACHINE\SHARE\rest (or //MACHINE/SHARE/rest) -> the share's folder
//                   /host/path inside the site or the stage folder -> that host path
//
// "." and ".." fold lexically and never climb above the root of a drive, volume, share or machine; a
// host path that folds out of its folder is refused with ERROR_ACCESS_DENIED. On Windows and NetWare
// machines, and through any share, each name resolves without case: an exact-case match wins, else
// the first match in upper-cased order (ties by the stored bytes); a new name that matches an existing
// one without case reuses the existing one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "site/site.h"

namespace rwd::base {

// The host path that `path` names for the current process. The final component need not exist.
// On failure sets the thread's last error (ERROR_PATH_NOT_FOUND, ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME,
// ERROR_INVALID_NAME ...) and returns nothing.
std::optional<std::filesystem::path> host_path_for(std::string_view path);

// What a path is rooted at.
enum class PathRoot {
    Drive,     // a drive letter of the current machine: root = "C"
    Volume,    // a NetWare volume of the current machine: root = "SYS"
    UnixRoot,  // the UnixWare machine's "/": root empty
    Share,     // \\machine\share: machine and root = the share name, as written
    Host,      // a host folder the layer accepts (the site or the stage): root = that folder
};

// A path after the lexical step: rooted, "." and ".." folded, separators gone. Nothing on disk has
// been looked at; names are as the caller wrote them (drive letters and volumes upper-cased).
struct PathName {
    PathRoot kind = PathRoot::Drive;
    std::string machine;                  // Share: the machine as written; otherwise the current machine
    std::string root;                     // see PathRoot
    std::vector<std::string> components;  // below the root
    bool trailing_separator = false;      // the text ended with a separator after a name

    // The machine's own form: "C:\WINNT", "SYS:\SYSTEM", "/usr", "\\NT1\C$\TEMP", "/host/folder".
    // Roots end in their separator ("C:\", "SYS:\", "/", "\\NT1\C$\"); other names end in one only when
    // trailing_separator is set.
    std::string text() const;
};

// The lexical step: roots `path` against the current directory where it is relative and folds it.
// Fails with ERROR_PATH_NOT_FOUND for an empty path, ERROR_BAD_PATHNAME for "\\" without a machine
// and ERROR_ACCESS_DENIED for a host path that folds out of its folder.
std::optional<PathName> parse_path(std::string_view path);

// How resolve_path treats the final component.
enum class FinalName {
    MayBeNew,  // it need not exist; when it does not, the caller's spelling is kept
    Pattern,   // it is a search pattern ('*' and '?' allowed) and is not looked up
};

// A path resolved on disk. Every component but the final one exists and is a folder.
struct ResolvedPath {
    PathName name;                     // the lexical form, as the caller wrote it
    PathName disk;                     // the same with each existing name as stored on disk (machine and
                                       // share names as the site knows them); disk.text() is its form
    std::filesystem::path root;        // host folder of the root (drive, volume, share, fs/, host folder)
    std::filesystem::path parent;      // host folder that holds the final component (== root at a root)
    std::filesystem::path host;        // host path of the whole name
    std::filesystem::path owner;       // the machine folder (or host folder) the file belongs to
    std::string final_name;            // as stored when it exists, else as given; empty at a root
    bool no_case = false;              // names in `parent` are compared without case
    bool exists = false;               // the final component (or the root) exists
    bool at_root() const { return name.components.empty(); }
};

// Resolves `path`. Fails (last error set, nothing returned) with ERROR_INVALID_NAME for a reserved
// character in a name, ERROR_PATH_NOT_FOUND for a missing drive, volume or folder on the way,
// ERROR_BAD_NETPATH for an unknown machine, ERROR_BAD_NET_NAME for an unknown share.
std::optional<ResolvedPath> resolve_path(std::string_view path, FinalName final = FinalName::MayBeNew);
std::optional<ResolvedPath> resolve_path(const PathName& name, FinalName final = FinalName::MayBeNew);
// Symbolic links on the way (and a final one) are followed while their target stays in the same
// machine (or host folder): a relative target is read from the link's folder and may not climb above
// the root, an absolute one is a path of the machine by its own rules. A target elsewhere fails with
// ERROR_ACCESS_DENIED, more than 40 links in one resolution with ERROR_CANT_RESOLVE_FILENAME. The
// host paths of a result hold no links.

// Opens the host file of a resolved path (open(2) flags and mode) one component at a time from its
// root, following no link, so that a link put in place after the resolution cannot lead out of the
// machine (it fails with errno EACCES). -1 with errno on failure.
int open_resolved(const ResolvedPath& resolved, int oflags, unsigned mode = 0);

// A path below the current machine's own root where names keep their case ("/usr/lib/rwd" on a
// UnixWare machine): the host folder of that root and the names below it, folded. Nothing for any
// other path. Where no link lies on the way, the host file of such a path is the root's folder and
// the names joined, so a caller that can open it beneath the root refusing every link (and resolves
// in full when that fails) reaches the file resolve_path would.
struct MachineRootPath {
    std::filesystem::path root;
    std::vector<std::string> components;
};
std::optional<MachineRootPath> machine_root_path(std::string_view path);

// The process's current directory, in the machine's own form with names as stored on disk. It starts
// as the machine form of the host working directory when that lies inside the current machine's fs/,
// else as the root of the machine's first drive (C when present), its first volume (SYS when present)
// or "/". It follows the current machine: when the process moves to another site or machine it starts
// again from the host working directory.
std::string current_directory();
PathName current_directory_name();
// Makes `path` (an existing folder) the current directory; also moves the host working directory
// there so that programs started later inherit it. Sets the last error and returns false on failure
// (ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when missing, ERROR_DIRECTORY for a file).
bool set_current_directory(std::string_view path);

// The folders host paths may name: the site folder and the stage (the parent of the folder holding
// this library). Both absolute and without "." or "..".
std::filesystem::path stage_dir();

// The Windows folder of a Windows-kind machine in its own form: C:\WINNT on winnt, C:\WINDOWS on
// win9x. (The registry issue reads it from the machine's SystemRoot.)
std::string windows_folder(const site::Machine& machine);

// What the network layer adds later: shares defined in a machine's registry, drive letters connected
// to network resources, and the logon that must exist before another machine's shares are reached.
// The built-in shares (<L>$ and ADMIN$ on Windows kinds, each volume on NetWare, "root" on UnixWare)
// are found before the provider is asked.
class NetworkProvider {
public:
    virtual ~NetworkProvider() = default;
    // The host folder of `share` on `machine` when the provider knows it.
    virtual std::optional<std::filesystem::path> find_share(const site::Machine& machine, std::string_view share) {
        (void)machine;
        (void)share;
        return std::nullopt;
    }
    // The network path ("\\MACHINE\SHARE[\folder]") a drive letter of the current machine is
    // connected to, when it is.
    virtual std::optional<std::string> connected_drive(char letter) {
        (void)letter;
        return std::nullopt;
    }
    // ERROR_SUCCESS when the current process may reach `machine`'s shares, else the Win32 error.
    virtual DWORD check_reach(const site::Machine& machine) {
        (void)machine;
        return 0;
    }
    // ERROR_SUCCESS when the current process acts on `machine` as an administrator (its session
    // with it, or the machine itself), else the Win32 error: ERROR_ACCESS_DENIED for a session of
    // another account, ERROR_LOGON_FAILURE without a session, ERROR_BAD_NETPATH when it cannot be
    // reached. The administrator-only shares (<L>$, ADMIN$, UnixWare's root) ask it, and so do the
    // remote registry, service manager and shutdown (through check_admin below).
    virtual DWORD check_admin(const site::Machine& machine) {
        (void)machine;
        return 0;
    }
};
// The installed provider's check_admin (ERROR_SUCCESS without a provider).
DWORD check_admin(const site::Machine& machine);
// Installs the provider (nullptr: built-in shares only). Returns the previous one.
std::shared_ptr<NetworkProvider> set_network_provider(std::shared_ptr<NetworkProvider> provider);

}  // namespace rwd::base
