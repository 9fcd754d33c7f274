// Fuzz entry of the UnixWare installer's script reader: the bytes as a setup script read from memory
// (every section it knows, their lines and fields), and as an agent start script searched for its
// variables. No DMI service provider runs: the version checker's registration fails at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        // No site: nothing of the reader reaches a machine's files or provider.
        ::setenv("RWD_SITE", "/nonexistent/rwd-fuzz-site", 1);
        ::unsetenv("RWD_MACHINE");
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        rwd::target_uw::CIniFileContents script;
        script.ReadText(text, "/nonexistent");
        for (size_t i = 0; i < script.GetNumberOfSetupIni(); ++i) (void)script.GetSetupIniAt(i);
    }
    std::string value;
    for (const char* name : {"RWDBIN", "UXDMIPATH", "R"}) rwd::target_uw::getEnvFromText(text, name, value);
    return 0;
}
