// Fuzz entry point for the PDU decoder and the stream reader: any bytes decode, wait for more or are
// refused; what decodes encodes again to bytes that decode to the same PDU; and the stream reader
// gives the same PDUs, in the same order, with the same end, whether the bytes come at once, cut at
// any one byte, byte by byte, or joined to the re-encoded PDUs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "smux/smux.h"

namespace {

struct Taken {
    std::vector<SmuxPdu> pdus;
    SmuxDecode end = SmuxDecode::Incomplete;
};

// Takes every PDU the stream holds; the state it stops in.
void take(SmuxStream& s, Taken& t) {
    while (t.end != SmuxDecode::Malformed) {
        SmuxPdu p;
        const SmuxDecode d = s.next(p);
        if (d != SmuxDecode::Complete) {
            t.end = d;
            return;
        }
        t.pdus.push_back(std::move(p));
    }
}

// The stream fed in the pieces that `cuts` (ascending offsets) make of `bytes`, each piece followed
// by the taking of what is whole, as a reader does after each read.
Taken feed(std::string_view bytes, const std::vector<size_t>& cuts) {
    SmuxStream s;
    Taken t;
    size_t at = 0;
    for (size_t c : cuts) {
        if (t.end == SmuxDecode::Malformed) break;
        s.feed(bytes.substr(at, c - at));
        take(s, t);
        at = c;
    }
    if (t.end != SmuxDecode::Malformed) {
        s.feed(bytes.substr(at));
        take(s, t);
    }
    return t;
}

void same(const Taken& a, const Taken& b) {
    if (a.end != b.end || !(a.pdus == b.pdus)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Taken whole = feed(bytes, {});

    // The decoder: each PDU re-encodes to bytes that decode to it.
    std::string again_all;
    for (const SmuxPdu& pdu : whole.pdus) {
        const auto again = smux_encode(pdu);
        if (!again) std::abort();
        SmuxPdu back;
        size_t used = 0;
        if (smux_decode(*again, back, used) != SmuxDecode::Complete || used != again->size() || !(back == pdu))
            std::abort();
        again_all += *again;
    }

    // The stream reader: cut at every byte (bounded, so that a unit stays quick), and byte by byte.
    if (size <= 2048) {
        for (size_t cut = 1; cut < size; ++cut) same(whole, feed(bytes, {cut}));
        std::vector<size_t> every;
        for (size_t i = 1; i < size; ++i) every.push_back(i);
        same(whole, feed(bytes, every));
    }
    // Joined: the re-encoded PDUs, then the input again, give those PDUs, then the input's.
    if (whole.end != SmuxDecode::Malformed || !whole.pdus.empty()) {
        const Taken joined = feed(again_all + std::string(bytes), {again_all.size()});
        std::vector<SmuxPdu> want = whole.pdus;
        want.insert(want.end(), whole.pdus.begin(), whole.pdus.end());
        if (!(joined.pdus == want) || joined.end != whole.end) std::abort();
    }
    return 0;
}
