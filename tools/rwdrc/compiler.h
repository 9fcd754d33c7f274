// The resource compiler: a module's resource file (.rwr) in, a compiled resource set out.
// The language is described in platform/base/README.md ("The resource file").
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace rwdrc {

// A fault in the input, with its place: "<file>:<line>: <what>".
class CompileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    std::filesystem::path input;
    std::vector<std::filesystem::path> include_dirs;  // for `include` after the input's own folder
};

struct Output {
    std::vector<uint8_t> set;                  // the compiled resource set
    std::vector<std::filesystem::path> inputs; // every file read: the input, headers, pictures, data
};

// The largest resource file, header and data file the compiler reads.
inline constexpr uintmax_t kMaxInputSize = uintmax_t{16} << 20;

Output compile(const Options& options);

}  // namespace rwdrc
