// rwdrc: the resource compiler. Turns a module's resource file into the compiled resource set, either
// as a C++ source that puts the set into the module's ".rwd_res" section, or as a language library
// (.LRC) file.
//
//   rwdrc [-I <folder>]... --cpp <out.cpp> [--symbol <name>] [--depfile <out.d>] <file.rwr>
//   rwdrc [-I <folder>]... --lrc <out.LRC> [--depfile <out.d>] <file.rwr>
//
// Exit status 0 on success, 1 when the resource file has a fault (told on standard error as
// "<file>:<line>: <what>"), 2 for a wrong command line or an output that cannot be written. Outputs
// are written whole or not at all.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "compiler.h"
#include "resource_format.h"

namespace fs = std::filesystem;

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "rwdrc: %s\n", why);
    std::fprintf(stderr,
                 "usage: rwdrc [-I folder]... (--cpp out.cpp [--symbol name] | --lrc out.LRC) [--depfile out.d] "
                 "file.rwr\n");
    return 2;
}

bool valid_symbol(std::string_view s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// Writes next to the target and renames it over, so a failed run leaves no half-written output.
bool write_whole(const fs::path& out, std::string_view bytes) {
    fs::path tmp = out;
    tmp += ".tmp" + std::to_string(getpid());
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !f.flush()) {
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, out, ec);
    if (ec) fs::remove(tmp, ec);
    return !ec;
}

std::string cpp_source(const std::vector<uint8_t>& set, const std::string& input, const std::string& symbol) {
    std::string s;
    s += "// Compiled from " + input + " by rwdrc. Do not edit.\n";
    s += "#include <cstddef>\n\n";
    std::string name = symbol.empty() ? "rwd_module_resources" : symbol;
    if (symbol.empty()) {
        s += "namespace {\n";
    } else {
        s += "extern \"C\" {\n";
        s += "__attribute__((visibility(\"hidden\"))) extern const unsigned char " + name + "[];\n";
        s += "__attribute__((visibility(\"hidden\"))) extern const std::size_t " + name + "_size;\n";
    }
    s += "alignas(16) __attribute__((section(\"" + std::string(rwd::resfmt::kSectionName) + "\"), used)) const unsigned char " +
         name + "[" + std::to_string(set.size()) + "] = {";
    static const char* hex = "0123456789abcdef";
    for (size_t i = 0; i < set.size(); ++i) {
        if (i % 20 == 0) s += "\n   ";
        s += " 0x";
        s += hex[set[i] >> 4];
        s += hex[set[i] & 15];
        s += ',';
    }
    s += "\n};\n";
    if (symbol.empty()) {
        s += "}  // namespace\n";
    } else {
        s += "const std::size_t " + name + "_size = sizeof(" + name + ");\n";
        s += "}  // extern \"C\"\n";
    }
    return s;
}

std::string escape_dep(const std::string& p) {
    std::string out;
    for (char c : p) {
        if (c == ' ' || c == '#' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    rwdrc::Options opts;
    std::string cpp, lrc, symbol, depfile;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return !v.empty();
        };
        std::string v;
        if (a == "-I") {
            if (!value(v)) return usage("-I needs a folder");
            opts.include_dirs.emplace_back(v);
        } else if (a == "--cpp") {
            if (!value(cpp)) return usage("--cpp needs a file");
        } else if (a == "--lrc") {
            if (!value(lrc)) return usage("--lrc needs a file");
        } else if (a == "--symbol") {
            if (!value(symbol) || !valid_symbol(symbol)) return usage("--symbol needs a C identifier");
        } else if (a == "--depfile") {
            if (!value(depfile)) return usage("--depfile needs a file");
        } else if (a.starts_with("-")) {
            return usage(("unknown option " + std::string(a)).c_str());
        } else if (opts.input.empty()) {
            opts.input = std::string(a);
        } else {
            return usage("only one resource file at a time");
        }
    }
    if (opts.input.empty()) return usage("no resource file given");
    if (cpp.empty() == lrc.empty()) return usage("give one of --cpp and --lrc");
    if (!symbol.empty() && cpp.empty()) return usage("--symbol goes with --cpp");

    rwdrc::Output out;
    try {
        out = rwdrc::compile(opts);
    } catch (const rwdrc::CompileError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", opts.input.string().c_str(), e.what());
        return 1;
    }
    std::string target = cpp.empty() ? lrc : cpp;
    bool ok = cpp.empty()
                  ? write_whole(lrc, std::string_view(reinterpret_cast<const char*>(out.set.data()), out.set.size()))
                  : write_whole(cpp, cpp_source(out.set, opts.input.string(), symbol));
    if (!ok) {
        std::fprintf(stderr, "rwdrc: cannot write %s\n", target.c_str());
        return 2;
    }
    if (!depfile.empty()) {
        std::string d = escape_dep(target) + ":";
        for (const fs::path& p : out.inputs) d += " \\\n  " + escape_dep(fs::absolute(p).lexically_normal().string());
        d += "\n";
        if (!write_whole(depfile, d)) {
            std::fprintf(stderr, "rwdrc: cannot write %s\n", depfile.c_str());
            return 2;
        }
    }
    return 0;
}
