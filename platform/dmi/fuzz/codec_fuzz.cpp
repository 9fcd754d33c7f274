// Fuzz entry point of the codec. The first byte picks the record kind, the rest is the document.
// A document that decodes must encode back to the same bytes, and nothing may stay allocated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "dmi/codec.h"

namespace {

namespace codec = rwd::dmi::codec;

// T fixes the kind that decode expects through KindOf, so a document whose header names another
// kind is refused and returns quietly.
template <class T>
void roundtrip(std::span<const uint8_t> doc) {
    T* value = nullptr;
    if (codec::decode(doc, &value, DmiGetClientMemDsc(nullptr)) != DMIERR_NO_ERROR) {
        // decode nulls the pointer first and sets it only after the whole document is read, so a
        // record beside a failure status is a broken contract.
        if (value) std::abort();
        return;
    }
    std::vector<uint8_t> again;
    // The sizes must be compared first: the three-iterator std::equal reads again.size() bytes of
    // doc without checking its end. A null value is encoded too, since a presence byte of 0
    // decodes successfully to no record.
    if (codec::encode(value, again) != DMIERR_NO_ERROR || again.size() != doc.size() ||
        !std::equal(again.begin(), again.end(), doc.begin())) {
        std::fprintf(stderr, "decoded document does not encode back to its bytes\n");
        std::abort();
    }
    // Freed under the descriptor it was decoded with, before the caller compares block counts.
    rwd::dmi::dmi_free(value, DmiGetClientMemDsc(nullptr));
}

using Fn = void (*)(std::span<const uint8_t>);
// In the order of codec::Kind, but counted from 0: a first byte of 0 or 20 picks DmiString, 21
// picks DmiOctetString. Reordering or adding entries changes what saved inputs exercise.
constexpr Fn kKinds[] = {
    roundtrip<DmiString>,          roundtrip<DmiOctetString>,     roundtrip<DmiTimestamp>,
    roundtrip<DmiNodeAddress>,     roundtrip<DmiDataUnion>,       roundtrip<DmiAttributeData>,
    roundtrip<DmiAttributeValues>, roundtrip<DmiAttributeIds>,    roundtrip<DmiComponentList>,
    roundtrip<DmiGroupList>,       roundtrip<DmiAttributeList>,   roundtrip<DmiEnumList>,
    roundtrip<DmiClassNameList>,   roundtrip<DmiMultiRowRequest>, roundtrip<DmiRowData>,
    roundtrip<DmiMultiRowData>,    roundtrip<DmiStringList>,      roundtrip<DmiFileDataList>,
    roundtrip<DmiFileTypeList>,    roundtrip<DmiAccessDataList>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a selector byte, size - 1 below would wrap around; a size of 1 gives an empty
    // document.
    if (size == 0) return 0;
    rwd::dmi::mem_set_reporting(false);
    // Taken afresh for each input, so only blocks left by this one count.
    const uint64_t live = rwd::dmi::mem_stats().live_blocks;
    kKinds[data[0] % std::size(kKinds)](std::span(data + 1, size - 1));
    if (rwd::dmi::mem_stats().live_blocks != live) {
        std::fprintf(stderr, "decoding left blocks allocated\n");
        std::abort();
    }
    return 0;
}
