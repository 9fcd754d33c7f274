// The file calls of a UnixWare program, in place of the C library's: every path is read by the rules
// of the path layer for the current machine ($RWD_MACHINE), so "/etc/init.d/rwd" of a UnixWare machine
// is <machine>/fs/etc/init.d/rwd and the host's own files are never reached. The names collide with
// the C library's, so they live in namespace `uw` (as uw::syslog does); signatures, results and errno
// are POSIX's.
//
// Decisions where the platform leaves things open:
// - Links are followed only while their target stays inside the machine (the path layer's rule); a
//   link leading out fails with EACCES. uw::lstat, uw::unlink, uw::rmdir and uw::rename act on a final
//   link itself and never follow it.
// - Opens (uw::open, uw::fopen, uw::opendir) walk the resolved path one folder at a time without
//   following links, so a link put in place after the resolution cannot lead out of the machine.
// - uw::getcwd gives the machine's own form of the current folder ("/rwd/RWD_TU3"); uw::chdir moves
//   the process (and the host working folder its children inherit) there.
// - The path layer's Win32 errors become errno: missing names ENOENT, a reserved or bad name EINVAL,
//   a way out of the machine EACCES, anything else EIO.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace uw {

int open(const char* path, int flags, mode_t mode = 0);
FILE* fopen(const char* path, const char* mode);
DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);
int stat(const char* path, struct stat* st);
int lstat(const char* path, struct stat* st);
// Whether lstat finds the entry (false with lstat's errno when it does not), without reading the
// entry's state.
bool lexists(const char* path);
int mkdir(const char* path, mode_t mode);
int rmdir(const char* path);
int unlink(const char* path);
int rename(const char* from, const char* to);
int chmod(const char* path, mode_t mode);
char* getcwd(char* buffer, size_t size);
int chdir(const char* path);

// The host path a UnixWare path names (links on the way followed inside the machine, a final link
// kept when `follow_final` is false); nothing with errno set when it cannot be resolved. For what
// must be handed to the host as a path (a program to start).
std::optional<std::filesystem::path> host_path(const char* path, bool follow_final = true);

}  // namespace uw
