// The answer-table parser of the IKdxCore test double over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fake_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KdxFakeTable table;
    std::string error;
    ParseKdxFakeTable(std::string_view(reinterpret_cast<const char*>(data), size), table, &error);
    return 0;
}
