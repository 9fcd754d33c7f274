// The run's shared state and its first steps.
#include <sys/stat.h>

#include "base/files.h"
#include "target_setup.h"

TargetGlobals g_target;

void MakeBackupFolder(std::string& folder) {
    for (unsigned long n = 0;; ++n) {
        char name[1200];
        std::snprintf(name, sizeof name, "%s/%s%lu", g_target.cwd.c_str(), "backup", n);
        if (GetFileAttributes(name) != INVALID_FILE_ATTRIBUTES) continue;  // a file or a folder
        folder = name;
        CreateDirectory(name, nullptr);  // a failure is not examined
        return;
    }
}

DWORD InitTargetGlobals() {
    g_target = TargetGlobals{};
    char cwd[1024] = "";
    const DWORD n = GetCurrentDirectory(sizeof cwd, cwd);
    if (!n || n >= sizeof cwd) return 512;
    g_target.cwd = cwd;
    g_target.tempFolder = g_target.cwd + "/~Temp";
    MakeBackupFolder(g_target.backupFolder);
    return 0;
}
