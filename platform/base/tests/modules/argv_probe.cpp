// A program that the process tests start through CreateProcess: it writes what it was given (its
// machine, how it was asked to show its window, then each argument on its own line) to argv.txt in
// its current directory and exits with the number of its arguments.
#include <cstdio>
#include <cstdlib>

#include "base/win32.h"

int main(int argc, char** argv) {
    std::FILE* out = std::fopen("argv.txt", "wb");
    if (!out) return 100;
    const char* machine = std::getenv("RWD_MACHINE");
    STARTUPINFO si;
    GetStartupInfo(&si);
    std::fprintf(out, "machine=%s\n", machine ? machine : "");
    if (si.dwFlags & STARTF_USESHOWWINDOW) std::fprintf(out, "show=%u\n", si.wShowWindow);
    else std::fprintf(out, "show=none\n");
    for (int i = 1; i < argc; ++i) std::fprintf(out, "[%s]\n", argv[i]);
    std::fclose(out);
    return argc - 1;
}
