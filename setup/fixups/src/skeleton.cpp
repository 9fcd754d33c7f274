#include "skeleton.h"

#include <cstdio>

#include "base/sync.h"
#include "ui/services.h"
#include "ui/ui_constants.h"

int run_fixup(CFixupApp& app, int argc, char** argv, const char* name, const char* usage) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        // The tool takes one switch, "-debug", found anywhere in the command line; an argument
        // without it is a mistake to report rather than to ignore.
        if (a.find("-debug") == std::string::npos) {
            std::fprintf(stderr, "%s: unknown argument '%s' (see '%s --help')\n", name, a.c_str(), name);
            return 2;
        }
        line += std::string(i > 1 ? " " : "") + a;
    }
    app.debug = line.find("-debug") != std::string::npos;
    HANDLE mutex = CreateMutex(nullptr, FALSE, kFixMutex);
    if (mutex) WaitForSingleObject(mutex, INFINITE);
    app.InitInstance();
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return 0;
}

void show_box(const std::string& text, const char* caption) { MessageBox(nullptr, text.c_str(), caption, MB_OK); }

void say_outcome(const char* name, const std::string& text) {
    std::printf("%s: %s\n", name, text.c_str());
    std::fflush(stdout);
}
