#include "skeleton.h"

#include "base/sync.h"
#include "ui/services.h"
#include "ui/ui_constants.h"

int run_fixup(CFixupApp& app, int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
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
