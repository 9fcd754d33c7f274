// Fuzz entry point of the MIF parser, in every mode. A MIF that parses must yield DMI values for
// every literal it holds, and a MIF that fails must say why with line-numbered errors.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dmi/mif.h"

namespace mif = rwd::dmi::mif;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    mif::Limits limits;
    limits.max_errors = 20;
    for (mif::Mode mode : {mif::Mode::Component, mif::Mode::Group, mif::Mode::Language}) {
        const mif::Result r = mif::parse(text, mode, limits);
        if (!r.ok()) {
            if (r.errors.empty()) std::abort();
            for (const auto& e : r.errors)
                if (e.rfind("line ", 0) != 0) std::abort();
            continue;
        }
        for (const mif::Group& g : r.component->groups) {
            for (const mif::Attribute& a : g.attributes) {
                if (a.source != mif::ValueSource::Literal) continue;
                DmiDataUnion u;
                if (mif::to_data_union(a.value, u, nullptr) != DMIERR_NO_ERROR) std::abort();
                DmiDataUnion* copy = DmiDupDataUnion(&u, nullptr, nullptr);
                DmiFreeDataUnion(copy, nullptr);
                if (u.type == MIF_OCTETSTRING) DmiFreeOctetString(u.value.octetstring, nullptr);
                if (u.type == MIF_DISPLAYSTRING) DmiFreeString(u.value.string, nullptr);
                if (u.type == MIF_DATE) DmiFreeTimestamp(u.value.date, nullptr);
            }
            for (const auto& row : g.rows)
                if (row.size() != g.attributes.size()) std::abort();
        }
        (void)mif::check_language(*r.component, *r.component);
    }
    return 0;
}
