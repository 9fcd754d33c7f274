// Walks an arbitrary command line: split by the platform's rules, each argument handed to
// CCommandLineInfo. Nothing may crash or read past the line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "afx/afx.h"

namespace {

// Collects the arguments as the walk hands them over.
class CCollectingInfo : public CCommandLineInfo {
public:
    std::string seen;
    void ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL bLast) override {
        seen += bFlag ? "/" : "";
        seen += pszParam;
        seen += bLast ? "" : "\n";
        CCommandLineInfo::ParseParam(pszParam, bFlag, bLast);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.c_str();  // a command line ends at its first NUL
    CWinApp app("Fuzz");
    AfxWinInit(nullptr, nullptr, line.data(), 1);
    CCollectingInfo first;
    app.ParseCommandLine(first);
    AfxOleSetUserCtrl(TRUE);
    return 0;
}
