// regsvr: registers or unregisters an in-process server by calling its DllRegisterServer or
// DllUnregisterServer.
//
//   regsvr [/u] [/s] [/c] MODULE
//
// MODULE is found as LoadLibrary finds modules (a bare name in the module folders, a path exactly).
// Switches are '/' or '-' with one letter, in any case (a longer argument starting with '/' is a
// host path). /u unregisters; /s leaves out the message on success (failures are always told on stderr). /c (the platform's "console
// output" switch, which setup scripts write beside /s) changes nothing: messages always go to the
// standard streams.
// Exit status: 0 done, 1 the entry point failed, 2 bad command line, 3 the module cannot be loaded,
// 4 the module has no such entry point.
#include "base/message.h"
#include "base/module.h"
#include "base/path_layer.h"
#include "base/text_case.h"
#include "com/activation.h"
#include "tools/hresult_text.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

const char kUsage[] =
    "usage: regsvr [/u] [/s] [/c] MODULE\n"
    "  registers MODULE (calls its DllRegisterServer)\n"
    "  /u  unregisters it instead (calls its DllUnregisterServer)\n"
    "  /s  prints nothing when it succeeds\n"
    "  /c  accepted and ignored: messages always go to the standard streams\n"
    "  -h, --help  shows this text\n"
    "MODULE is a bare name found in the module folders (KdxCore.so) or a path.\n"
    "Exit status: 0 done, 1 the entry point failed, 2 bad command line, 3 the module cannot be loaded,\n"
    "4 the module has no such entry point.\n";

void usage() { std::fputs(kUsage, stderr); }

// A bad command line: one line naming the fault.
int usage_error(const std::string& why) {
    std::fprintf(stderr, "regsvr: %s (see 'regsvr --help')\n", why.c_str());
    return 2;
}

std::string system_text(DWORD code) {
    char* buf = nullptr;
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                            nullptr, code, 0, reinterpret_cast<LPSTR>(&buf), 0, nullptr);
    std::string text = n && buf ? std::string(buf, n) : std::string();
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "no description of this code" : text;
}

// Why a module that was not found is a file all the same: what regsvr says in place of "not found".
// Empty when there is no such file.
std::string not_found_reason(const char* module) {
    const std::string m(module);
    const bool has_folder = m.find('/') != std::string::npos || m.find('\\') != std::string::npos;
    std::optional<std::filesystem::path> host = rwd::base::host_path_for(m);
    std::error_code ec;
    if (host && std::filesystem::is_regular_file(*host, ec)) {
        std::ifstream in(*host, std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        if (in.gcount() != 4 || std::memcmp(magic, "\x7f" "ELF", 4) != 0)
            return m + " is not a module: the file is no shared object";
        return m + " is a file of the current folder, but a bare name loads from the module folders only: "
                   "give its path";
    }
    if (has_folder && std::filesystem::is_regular_file(m, ec))
        return m + " lies outside the site and the stage: modules load only from there";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false, silent = false;
    const char* module = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help" || a == "/?") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a.size() == 2 && (a[0] == '/' || a[0] == '-')) {
            char c = static_cast<char>(a[1] | 0x20);
            if (c == 'u') {
                unregister = true;
                continue;
            }
            if (c == 's') {
                silent = true;
                continue;
            }
            if (c == 'c') continue;  // console output: regsvr has no other
        }
        // A host path starts with '/' too: only a slash with one letter is a switch.
        if ((a.size() == 2 && a[0] == '/') || (!a.empty() && a[0] == '-')) return usage_error("unknown switch " + a);
        if (module) return usage_error(std::string("only one module at a time (") + module + " and " + a + " given)");
        module = argv[i];
    }
    if (!module || !*module) {
        usage();
        return 2;
    }

    // Servers may create objects while they register; give them an apartment as the platform's tool does.
    HRESULT init = OleInitialize(nullptr);

    // A relative path that the machine's current folder does not resolve but that names a file of
    // this shell's folder is that file: loaded (and registered) by its absolute host path, which the
    // loader still takes only from the site or the stage.
    const char* shown = module;  // the name as given, in every message
    std::string absolute_module;
    if (const std::string m(module); (m.find('/') != std::string::npos || m.find('\\') != std::string::npos) &&
                                     m[0] != '/' && m[0] != '\\' && m.find(':') == std::string::npos) {
        std::error_code ec;
        const std::optional<std::filesystem::path> on_machine = rwd::base::host_path_for(m);
        if (!(on_machine && std::filesystem::is_regular_file(*on_machine, ec)) && std::filesystem::is_regular_file(m, ec)) {
            absolute_module = std::filesystem::absolute(m, ec).lexically_normal().string();
            if (!ec) module = absolute_module.c_str();
        }
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE h = LoadLibrary(module);
    if (!h) {
        DWORD e = GetLastError();
        std::string detail = rwd::base::module_load_detail();
        if (e == ERROR_MOD_NOT_FOUND) {
            if (const std::string why = not_found_reason(module); !why.empty()) {
                std::fprintf(stderr, "regsvr: %s\n", why.c_str());
                if (SUCCEEDED(init)) OleUninitialize();
                return 3;
            }
        }
        std::fprintf(stderr, "regsvr: %s cannot be loaded: %s (error %lu)%s%s\n", shown, system_text(e).c_str(),
                     static_cast<unsigned long>(e), detail.empty() ? "" : "\n  ", detail.c_str());
        if (SUCCEEDED(init)) OleUninitialize();
        return 3;
    }
    auto fn = reinterpret_cast<PFN_DLLREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(h, entry)));
    if (!fn) {
        std::fprintf(stderr, "regsvr: %s was loaded, but it has no entry point %s: it is not a self-registering server\n",
                     shown, entry);
        FreeLibrary(h);
        if (SUCCEEDED(init)) OleUninitialize();
        return 4;
    }
    HRESULT hr = fn();
    FreeLibrary(h);
    if (SUCCEEDED(init)) OleUninitialize();
    if (FAILED(hr)) {
        std::fprintf(stderr, "regsvr: %s of %s failed: %s\n", entry, shown, rwd::tools::hresult_text(hr, false).c_str());
        return 1;
    }
    if (!silent)
        std::printf("regsvr: %s %s (%s succeeded)\n", unregister ? "unregistered" : "registered", shown, entry);
    return 0;
}
