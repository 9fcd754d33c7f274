// rwdsnap: windows to PNG files, without a display.
//   rwdsnap dialog MODULE ID OUT.png   renders a dialog resource of a module (loaded as a data file, so
//                                      none of its code runs): the template's frame and caption, its
//                                      Static controls, and every other control as a labelled box
//                                      (until the dialog manager exists)
//   rwdsnap pid PID OUT_DIR            asks a running process that set RWD_UI_SNAPSHOT_SOCKET for one
//                                      PNG per visible top-level window
// Exit 0 on success, 1 for a missing resource, a module that does not load or a process that does
// not answer, 2 for a wrong command line. An output is written whole or not at all.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/errors.h"
#include "base/module.h"
#include "base/resource.h"
#include "ui/controls/static_constants.h"
#include "ui/ui.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: rwdsnap dialog MODULE ID OUT.png\n"
                 "       rwdsnap pid PID OUT_DIR\n");
    return 2;
}

LRESULT CALLBACK placeholder_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        HPEN pen = CreatePen(PS_DOT, 1, GetSysColor(COLOR_BTNSHADOW));
        HGDIOBJ op = SelectObject(dc, pen);
        HGDIOBJ ob = SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
        SelectObject(dc, ob);
        SelectObject(dc, op);
        DeleteObject(pen);
        char text[256];
        GetWindowText(hwnd, text, sizeof text);
        HGDIOBJ of = SelectObject(dc, reinterpret_cast<HFONT>(GetWindowLongPtr(hwnd, 0)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        DrawText(dc, text, -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        SelectObject(dc, of);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_SETFONT) {
        SetWindowLongPtr(hwnd, 0, static_cast<LONG_PTR>(wparam));
        return 0;
    }
    return DefWindowProc(hwnd, msg, wparam, lparam);
}

void pump() {
    MSG m;
    for (int i = 0; i < 100000 && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
}

int dialog(const char* module_path, const char* id_text, const char* out) {
    // A module named with its folder is looked for there (the loader takes host paths only inside the
    // site or the stage).
    const std::string path = module_path;
    const size_t slash = path.rfind('/');
    std::string file = path;
    if (slash != std::string::npos) {
        char dir[PATH_MAX];
        if (realpath(path.substr(0, slash ? slash : 1).c_str(), dir)) setenv("RWD_MODULE_DIRS", dir, 1);
        file = path.substr(slash + 1);
    }
    HMODULE module = LoadLibraryEx(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        std::fprintf(stderr, "rwdsnap: the module %s does not load (error %u)\n", module_path, GetLastError());
        return 1;
    }
    char* end = nullptr;
    const long number = std::strtol(id_text, &end, 10);
    const bool numeric = end && *end == '\0' && number > 0 && number <= 0xFFFF;
    LPCSTR name = numeric ? MAKEINTRESOURCE(number) : id_text;
    std::optional<rwd::base::DialogData> d = rwd::base::load_dialog_data(module, name);
    if (!d) {
        std::fprintf(stderr, "rwdsnap: %s has no dialog %s (error %u)\n", module_path, id_text, GetLastError());
        return 1;
    }
    // The dialog's font and its base units map dialog units to pixels.
    const int em = d->point_size ? MulDiv(d->point_size, 96, 72) : 0;
    HFONT font = em ? CreateFont(-em, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, d->font_face.c_str())
                    : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    const SIZE base = rwd::ui::dialog_base_units(font);
    auto px = [&](int x, int y, int cx, int cy) {
        return RECT{MulDiv(x, base.cx, 4), MulDiv(y, base.cy, 8), MulDiv(x + cx, base.cx, 4), MulDiv(y + cy, base.cy, 8)};
    };
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
    wc.lpszClassName = "RwdsnapDialog";
    RegisterClass(&wc);
    wc.lpfnWndProc = placeholder_proc;
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.lpszClassName = "RwdsnapPlaceholder";
    RegisterClass(&wc);
    const DWORD style = (d->style & ~static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_DISABLED)) | WS_POPUP;
    RECT client = px(0, 0, d->cx, d->cy);
    RECT frame = client;
    AdjustWindowRectEx(&frame, style, FALSE, d->ex_style);
    HWND top = CreateWindowEx(d->ex_style & ~static_cast<DWORD>(WS_EX_TOPMOST), "RwdsnapDialog", d->caption.c_str(), style,
                              0, 0, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
    if (!top) {
        std::fprintf(stderr, "rwdsnap: the dialog's window cannot be made (error %u)\n", GetLastError());
        return 1;
    }
    for (const rwd::base::DialogControlData& c : d->controls) {
        const RECT r = px(c.x, c.y, c.cx, c.cy);
        const std::string text = c.text.is_ordinal() ? "#" + std::to_string(c.text.ordinal) : c.text.text;
        const bool is_static = c.window_class == "Static" || c.window_class == "STATIC" || c.window_class == "static";
        const std::string label = is_static ? text : c.window_class + (text.empty() ? "" : ": " + text);
        HWND h = CreateWindowEx(0, is_static ? "Static" : "RwdsnapPlaceholder", label.c_str(),
                                (c.style & ~static_cast<DWORD>(WS_POPUP)) | WS_CHILD, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, top, reinterpret_cast<HMENU>(static_cast<uintptr_t>(c.id)), nullptr,
                                nullptr);
        if (h) SendMessage(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    ShowWindow(top, SW_SHOWNORMAL);
    pump();
    if (!rwd::ui::snapshot(top, out)) {
        std::fprintf(stderr, "rwdsnap: %s cannot be written (error %u)\n", out, GetLastError());
        return 1;
    }
    std::printf("%s: dialog %s of %s, %ld x %ld\n", out, id_text, module_path, static_cast<long>(frame.right - frame.left),
                static_cast<long>(frame.bottom - frame.top));
    DestroyWindow(top);
    return 0;
}

int by_pid(const char* pid, const char* out_dir) {
    char* end = nullptr;
    const long n = std::strtol(pid, &end, 10);
    if (!end || *end || n <= 0) return usage();
    // The process names its socket in its environment.
    std::ifstream env("/proc/" + std::to_string(n) + "/environ", std::ios::binary);
    if (!env) {
        std::fprintf(stderr, "rwdsnap: no process %ld\n", n);
        return 1;
    }
    std::string socket_path, entry;
    while (std::getline(env, entry, '\0')) {
        if (entry.rfind("RWD_UI_SNAPSHOT_SOCKET=", 0) == 0) socket_path = entry.substr(23);
    }
    if (socket_path.empty()) {
        std::fprintf(stderr, "rwdsnap: process %ld has no snapshot socket (start it with RWD_UI_SNAPSHOT_SOCKET=PATH)\n", n);
        return 1;
    }
    char dir[PATH_MAX];
    if (!realpath(out_dir, dir)) {
        std::fprintf(stderr, "rwdsnap: no folder %s\n", out_dir);
        return 1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "rwdsnap: process %ld does not answer on %s: %s\n", n, socket_path.c_str(), std::strerror(errno));
        if (fd >= 0) close(fd);
        return 1;
    }
    const std::string request = std::string("snap ") + dir + "\n";
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return 1;
    }
    std::string answer;
    char buf[256];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(got));
    close(fd);
    if (answer.rfind("ok ", 0) != 0) {
        std::fprintf(stderr, "rwdsnap: process %ld: %s", n, answer.empty() ? "no answer\n" : answer.c_str());
        return 1;
    }
    std::printf("%s: %s window(s) of process %ld\n", dir, answer.substr(3, answer.find('\n') - 3).c_str(), n);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // No setlocale: the tool stays in the C locale.
    if (argc == 5 && std::strcmp(argv[1], "dialog") == 0) return dialog(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "pid") == 0) return by_pid(argv[2], argv[3]);
    return usage();
}
