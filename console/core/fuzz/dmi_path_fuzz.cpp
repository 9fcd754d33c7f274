// The core's path parser on any text: the fields, the builders and the row-key check never crash
// and never read outside the text. (Component names are resolved through a link; without an
// apartment its node cannot be made, so the resolution gives an empty id at once.)
#include <cstddef>
#include <cstdint>
#include <string>

#include "dmi_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return 0;  // paths are C texts
    CKdxDmiPath path(text.c_str(), nullptr);
    CString row = path.GetRowPath();
    (void)path.RowKeyWellFormed();
    (void)path.GetMachinePath();
    CKdxDmiPath again(row, nullptr);
    (void)again.GetGroupPath();
    return 0;
}
