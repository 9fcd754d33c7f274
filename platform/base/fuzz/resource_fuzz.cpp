// Fuzz entry for the readers of compiled resources: the input as a data file (an ELF file with a
// resource section, or a language library), as a set, every entry through the reader of its kind,
// and the input itself through each kind's reader and the version-block walker.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/resource.h"
#include "base/version.h"
#include "resource_format.h"
#include "resource_internal.h"

namespace f = rwd::resfmt;
namespace res = rwd::base::res;

namespace {

void version_queries(std::span<const uint8_t> data) {
    if (!res::check_version_tree(data)) return;
    std::vector<uint8_t> block(data.begin(), data.end());
    for (const char* path : {"\\", "\\StringFileInfo", "\\StringFileInfo\\040904B0\\FileVersion",
                             "\\VarFileInfo\\Translation", "\\a\\b\\c\\d\\e\\f\\g\\h\\i"}) {
        LPVOID p = nullptr;
        UINT len = 0;
        if (VerQueryValue(block.data(), path, &p, &len) && len > 0) {
            volatile uint8_t sink = static_cast<const uint8_t*>(p)[len - 1];
            (void)sink;
        }
    }
}

void kinds(std::span<const uint8_t> d) {
    rwd::base::parse_menu_data(d);
    rwd::base::parse_accelerator_data(d);
    rwd::base::parse_toolbar_data(d);
    rwd::base::parse_dialog_data(d);
    rwd::base::parse_bitmap_data(d);
    rwd::base::dib_from_bmp_file(d);
    f::read_ico_file(d, nullptr);
    f::check_dib(d, true, nullptr);
    for (unsigned i = 0; i < 16; i += 5) res::string_in_block(d, i, nullptr);
    res::message_in_table(d, 2, nullptr);
    version_queries(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    res::check_data_file(in);
    auto bytes = std::make_shared<std::vector<uint8_t>>(in.begin(), in.end());
    res::Found found = res::set_in_bytes(bytes);
    if (found.set) {
        for (const f::Entry& e : found.set->entries) kinds(e.data);
    }
    kinds(in);
    return 0;
}
