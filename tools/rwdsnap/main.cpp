// rwdsnap: windows to PNG files, without a display.
//   rwdsnap dialog MODULE ID OUT.png   renders a dialog resource of a module (loaded as a data file, so
//                                      none of its code runs) through the dialog manager; a control of
//                                      a class the window system does not have yet is a labelled box
//   rwdsnap pid PID OUT_DIR            asks a running process that set RWD_UI_SNAPSHOT_SOCKET for one
//                                      PNG per visible top-level window
//   rwdsnap dump PID OUT.txt [/screen] the window tree of the process's top-level windows as the test
//                                      driver prints it (UiDriver::dump); with /screen each window line
//                                      ends with screen=X,Y and each tree or list item with at=X,Y
// Exit 0 on success, 1 for a missing resource, a module that does not load or a process that does
// not answer, 2 for a wrong command line. An output is written whole or not at all.
#include <poll.h>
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
#include "ui/ui.h"

namespace {

const char kUsage[] =
    "usage: rwdsnap COMMAND ARGUMENTS\n"
    "\n"
    "Writes windows to PNG files, without a display.\n"
    "\n"
    "commands:\n"
    "  dialog MODULE ID OUT.png       render dialog resource ID of MODULE (loaded as a data file: none of\n"
    "                                 its code runs); a control of a class the window system does not\n"
    "                                 have is a labelled box\n"
    "  pid PID OUT_DIR                one PNG per visible top-level window of a running process started\n"
    "                                 with RWD_UI_SNAPSHOT_SOCKET=PATH\n"
    "  dump PID OUT.txt [/screen]     that process's window tree as text (with /screen, each window's and\n"
    "                                 each tree and list item's place on the screen)\n"
    "\n"
    "Exit status: 0 written, 1 a missing resource, a module that does not load or a process that does\n"
    "not answer, 2 bad command line. An output is written whole or not at all.\n";

// A bad command line: one line naming the fault.
int usage(const std::string& why = "wrong arguments") {
    std::fprintf(stderr, "rwdsnap: %s (see 'rwdsnap --help')\n", why.c_str());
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

INT_PTR CALLBACK snap_dialog_proc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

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
    // The dialog manager lays the template out and makes its controls; a control of a class the window
    // system does not have yet is drawn as a labelled box in its place.
    WNDCLASS wc{};
    wc.lpfnWndProc = placeholder_proc;
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
    wc.lpszClassName = "RwdsnapPlaceholder";
    RegisterClass(&wc);
    for (rwd::base::DialogControlData& c : d->controls) {
        WNDCLASS known{};
        if (GetClassInfo(nullptr, c.window_class.c_str(), &known)) continue;
        const std::string text = c.text.is_ordinal() ? "#" + std::to_string(c.text.ordinal) : c.text.text;
        c.text = {};
        c.text.text = c.window_class + (text.empty() ? "" : ": " + text);
        c.window_class = "RwdsnapPlaceholder";
    }
    d->style = (d->style & ~static_cast<DWORD>(WS_CHILD | WS_VISIBLE | WS_DISABLED)) | WS_POPUP;
    const std::vector<BYTE> bytes = rwd::ui::dialog_template_bytes(*d);
    // The module is the dialog's instance: a picture control's bitmap or icon is its resource.
    HWND top = rwd::ui::create_dialog_indirect(reinterpret_cast<HINSTANCE>(module), bytes, nullptr, snap_dialog_proc, 0);
    if (!top) {
        std::fprintf(stderr, "rwdsnap: the dialog's window cannot be made (error %u)\n", GetLastError());
        return 1;
    }
    RECT frame;
    GetWindowRect(top, &frame);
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

// The process's snapshot socket, connected; -1 (said on standard error) when there is none.
int connect_process(long n) {
    // The process names its socket in its environment.
    std::ifstream env("/proc/" + std::to_string(n) + "/environ", std::ios::binary);
    if (!env) {
        std::fprintf(stderr, "rwdsnap: no process %ld\n", n);
        return -1;
    }
    std::string socket_path, entry;
    while (std::getline(env, entry, '\0')) {
        if (entry.rfind("RWD_UI_SNAPSHOT_SOCKET=", 0) == 0) socket_path = entry.substr(23);
    }
    if (socket_path.empty()) {
        std::fprintf(stderr, "rwdsnap: process %ld has no snapshot socket (start it with RWD_UI_SNAPSHOT_SOCKET=PATH)\n", n);
        return -1;
    }
    // The socket it names may be served by the process that started it with its environment: then
    // this process listens at PATH.PID (the listener's pid tells which).
    auto connect_to = [](const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (fd >= 0 && path.size() < sizeof addr.sun_path && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        const int saved = errno;
        if (fd >= 0) close(fd);
        errno = saved;
        return -1;
    };
    int fd = connect_to(socket_path);
    ucred peer{};
    socklen_t len = sizeof peer;
    if (fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.pid != static_cast<pid_t>(n)) {
        close(fd);
        socket_path += "." + std::to_string(n);
        fd = connect_to(socket_path);
    }
    if (fd < 0) {
        std::fprintf(stderr, "rwdsnap: process %ld does not answer on %s: %s\n", n, socket_path.c_str(), std::strerror(errno));
        return -1;
    }
    return fd;
}

// Sends one request and reads the whole answer (the process closes after answering). The process
// bounds its own wait for its threads (10 s); this side waits a little longer for the answer.
bool ask(int fd, const std::string& request, std::string* answer) {
    const bool sent = write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (!sent || poll(&p, 1, 30000) != 1) break;
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) break;
        answer->append(buf, static_cast<size_t>(got));
    }
    close(fd);
    return sent;
}

long pid_of(const char* pid) {
    char* end = nullptr;
    const long n = std::strtol(pid, &end, 10);
    return end && !*end && n > 0 ? n : 0;
}

int by_pid(const char* pid, const char* out_dir) {
    const long n = pid_of(pid);
    if (!n) return usage(std::string("not a process id: '") + pid + "'");
    char dir[PATH_MAX];
    if (!realpath(out_dir, dir)) {
        std::fprintf(stderr, "rwdsnap: no folder %s\n", out_dir);
        return 1;
    }
    const int fd = connect_process(n);
    if (fd < 0) return 1;
    std::string answer;
    if (!ask(fd, std::string("snap ") + dir + "\n", &answer)) return 1;
    if (answer.rfind("ok ", 0) != 0) {
        std::fprintf(stderr, "rwdsnap: process %ld: %s", n, answer.empty() ? "no answer\n" : answer.c_str());
        return 1;
    }
    std::printf("%s: %s window(s) of process %ld\n", dir, answer.substr(3, answer.find('\n') - 3).c_str(), n);
    return 0;
}

int dump(const char* pid, const char* out, bool screen) {
    const long n = pid_of(pid);
    if (!n) return usage(std::string("not a process id: '") + pid + "'");
    const int fd = connect_process(n);
    if (fd < 0) return 1;
    std::string answer;
    if (!ask(fd, screen ? "dump /screen\n" : "dump\n", &answer)) return 1;
    const size_t nl = answer.find('\n');
    if (answer.rfind("ok ", 0) != 0 || nl == std::string::npos) {
        std::fprintf(stderr, "rwdsnap: process %ld: %s", n, answer.empty() ? "no answer\n" : answer.substr(0, nl + 1).c_str());
        return 1;
    }
    const std::string text = answer.substr(nl + 1);
    if (std::to_string(text.size()) != answer.substr(3, nl - 3)) {
        std::fprintf(stderr, "rwdsnap: process %ld: the answer was cut short\n", n);
        return 1;
    }
    // Whole or not at all: a temporary file of this process's own beside it, renamed (two dumps to one
    // name at once never share it).
    const std::string tmp = std::string(out) + "." + std::to_string(::getpid()) + ".part";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        f.close();
        if (!f || std::rename(tmp.c_str(), out) != 0) {
            std::remove(tmp.c_str());
            std::fprintf(stderr, "rwdsnap: %s cannot be written\n", out);
            return 1;
        }
    }
    std::printf("%s: the windows of process %ld\n", out, n);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // No setlocale: the tool stays in the C locale.
    if (argc < 2) return usage("no command given");
    const std::string command = argv[1];
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "dialog") return argc == 5 ? dialog(argv[2], argv[3], argv[4]) : usage("dialog takes MODULE ID OUT.png");
    if (command == "pid") return argc == 4 ? by_pid(argv[2], argv[3]) : usage("pid takes PID OUT_DIR");
    if (command == "dump") {
        if (argc == 4 || (argc == 5 && std::strcmp(argv[4], "/screen") == 0)) return dump(argv[2], argv[3], argc == 5);
        return usage("dump takes PID OUT.txt [/screen]");
    }
    if (!command.empty() && command[0] == '-') return usage("unknown option '" + command + "'");
    return usage("unknown command '" + command + "'");
}
