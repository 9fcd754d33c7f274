// ud_launch_recorder: the stand-alone console's launch target in the tests. A plain program (it
// links nothing of the platform, so a copy of it runs under any name): it writes its arguments (one
// line each, "arg " and the bytes, escaped as \xHH where not printable), its current directory, its
// $RWD_MACHINE and its pid into a new file in $UD_LAUNCH_RECORD_DIR (written whole, then renamed into
// place), then exits 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string escaped(const char* s) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        if (*p < 0x20 || *p >= 0x7F || *p == '\\') {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", *p);
            out += b;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir = std::getenv("UD_LAUNCH_RECORD_DIR");
    if (!dir || !*dir) return 2;
    std::string text;
    for (int i = 0; i < argc; ++i) text += "arg " + escaped(argv[i]) + "\n";
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    text += std::string("cwd ") + escaped(cwd) + "\n";
    const char* machine = std::getenv("RWD_MACHINE");
    text += std::string("machine ") + (machine ? machine : "") + "\n";
    text += "pid " + std::to_string(getpid()) + "\n";
    const std::string final_name = std::string(dir) + "/launch-" + std::to_string(getpid()) + ".txt";
    const std::string temp_name = final_name + ".tmp";
    FILE* f = std::fopen(temp_name.c_str(), "wb");
    if (!f) return 3;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) return 3;
    return std::rename(temp_name.c_str(), final_name.c_str()) == 0 ? 0 : 3;
}
