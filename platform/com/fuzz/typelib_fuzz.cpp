// Fuzz entry point: the type library description parser.
#include "com/typelib.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Feeds arbitrary bytes to the type library parser. Input that parses is also built into an
// ITypeLib whose type infos are each fetched and released, so object creation is exercised too;
// refused input simply ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto lib = rwd::com::parse_type_library(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (lib) {
        ITypeLib* tl = nullptr;
        if (SUCCEEDED(rwd::com::create_type_lib(lib, &tl))) {
            for (UINT i = 0; i < tl->GetTypeInfoCount(); ++i) {
                ITypeInfo* ti = nullptr;
                if (SUCCEEDED(tl->GetTypeInfo(i, &ti))) ti->Release();
            }
            tl->Release();
        }
    }
    return 0;
}
