// The system's message texts: the message table of the platform layer's own resources
// (resources/base.rwr, compiled into this library by rwd_add_resources). Each text ends with CR LF, as
// the platform's system texts do.
#include <cstddef>
#include <mutex>

#include "base/errors.h"
#include "base/message.h"
#include "resource_internal.h"

// The library's compiled resources (rwd_add_resources ... SYMBOL rwd_base_resources).
extern "C" {
__attribute__((visibility("hidden"))) extern const unsigned char rwd_base_resources[];
__attribute__((visibility("hidden"))) extern const std::size_t rwd_base_resources_size;
}

namespace rwd::base {
namespace {

namespace f = rwd::resfmt;

// The message table's data; empty when the linked-in resources are damaged (then every code is
// unknown, which FormatMessage reports as ERROR_MR_MID_NOT_FOUND).
std::span<const uint8_t> table() {
    static const std::span<const uint8_t> data = [] {
        res::Found found = res::set_in_static(std::span<const uint8_t>(rwd_base_resources, rwd_base_resources_size));
        if (!found.set) return std::span<const uint8_t>();
        static const std::shared_ptr<const res::Set> keep = found.set;
        for (const f::Entry& e : keep->entries)
            if (e.type.id == f::kMessageTable && e.name.id == 1) return e.data;
        return std::span<const uint8_t>();
    }();
    return data;
}

}  // namespace

std::string_view system_message_text(DWORD code) {
    // A FACILITY_WIN32 HRESULT carries a Win32 code in its low word.
    if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
    std::optional<std::string_view> text = res::message_in_table(table(), code, nullptr);
    return text ? *text : std::string_view();
}

}  // namespace rwd::base
