/*
 * Pure helpers on object identifiers: padding, ordering, prefix tests and conversion to and from
 * dotted decimal. They work on the elements vector and return new values, so no argument is
 * changed. text2oid checks only that the text is dotted 32-bit numbers; whether BER can carry the
 * result is a separate question for oid_encodable, so input bound for a PDU needs both.
 */
#include <algorithm>
#include <charconv>

#include "smux/snmp.h"

OID oid_cpy(const OID& q) { return q; }

OID oid_extend(const OID& q, int howmany) { return oid_normalize(q, howmany, 0); }

OID oid_normalize(const OID& q, int howmany, uint32_t value) {
    OID r = q;
    // A zero or negative howmany gives a plain copy.
    if (howmany > 0) r.elements.insert(r.elements.end(), static_cast<size_t>(howmany), value);
    return r;
}

int oid_cmp(const OID& a, const OID& b) {
    const auto c = std::lexicographical_compare_three_way(a.elements.begin(), a.elements.end(),
                                                          b.elements.begin(), b.elements.end());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool oid_is_prefix(const OID& prefix, const OID& q) {
    // The size test must come first, because std::equal reads as many elements of q as the prefix
    // has. An empty prefix matches every identifier.
    return prefix.elements.size() <= q.elements.size() &&
           std::equal(prefix.elements.begin(), prefix.elements.end(), q.elements.begin());
}

std::string sprintoid(const OID& q) {
    std::string out;
    for (size_t i = 0; i < q.elements.size(); ++i) {
        if (i) out.push_back('.');
        out += std::to_string(q.elements[i]);
    }
    return out;
}

std::optional<OID> text2oid(std::string_view text) {
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    OID q;
    while (true) {
        const size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // Ten digits hold the largest 32-bit number, 4294967295, so from_chars cannot overflow v
        // and its result needs no check. "1..2" and "1." give an empty part and fail.
        if (part.empty() || part.size() > 10 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        uint64_t v = 0;
        std::from_chars(part.data(), part.data() + part.size(), v);
        if (v > UINT32_MAX) return std::nullopt;
        q.elements.push_back(static_cast<uint32_t>(v));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return q;
}

bool oid_encodable(const OID& q) {
    const auto& e = q.elements;
    if (e.size() < 2 || e.size() > 128 || e[0] > 2) return false;
    if (e[0] < 2) return e[1] < 40;
    // BER packs the first two numbers into one, 40 * e[0] + e[1]. With e[0] = 2 that adds 80, and
    // the sum must still fit 32 bits.
    return e[1] <= UINT32_MAX - 80;
}
