/*
 * Turns SNMP values into BER bytes and back. Writers build the content first and pass it to tlv(),
 * which puts tag and length in front. Reading goes through header(), which checks one tag and
 * length; Reader::next uses it to cut off an element, and the typed readers then decode its
 * content. Failures come back as false or a Status, with the reason stored in `why` where the
 * caller supplied one.
 */
#include "ber.h"

namespace rwd::smux::ber {

namespace {

// Returns false so that callers can fail in one expression; a null `why` drops the text.
bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

// Base 128, most significant group first, with the top bit set on all groups but the last: 311 = 2
// * 128 + 55 gives 82 37. Five groups are enough for 32 bits.
void sub_identifier(uint32_t v, std::string& out) {
    char buf[5];
    int n = 0;
    // The body runs at least once, so 0 still gives one octet.
    do {
        buf[n++] = static_cast<char>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 0) {
        --n;
        out.push_back(static_cast<char>(buf[n] | (n > 0 ? 0x80 : 0)));
    }
}

}  // namespace

// Lengths below 128 take one octet. Longer ones get a count octet and then the length, big-endian:
// 300 gives 82 01 2C.
std::string tlv(uint8_t tag, std::string_view content) {
    std::string out(1, static_cast<char>(tag));
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<char>(n));
    } else {
        int bytes = 0;
        for (size_t v = n; v != 0; v >>= 8) ++bytes;
        out.push_back(static_cast<char>(0x80 | bytes));
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    out.append(content);
    return out;
}

std::string integer(uint8_t tag, int64_t value) {
    std::string content;
    int bytes = 8;
    // Drop leading octets that only repeat the sign.
    while (bytes > 1) {
        // The upper nine bits of what remains: the leading octet and the sign bit of the next. If
        // they are all equal, the leading octet adds nothing. So 128 stays 00 80, as a bare 80
        // would read as -128, and a Gauge of 4294967295 takes five octets.
        const int64_t top9 = value >> (8 * (bytes - 1) - 1);
        if (top9 != 0 && top9 != -1) break;
        --bytes;
    }
    for (int i = bytes - 1; i >= 0; --i) content.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return tlv(tag, content);
}

bool object_id(const OID& q, std::string& out) {
    if (!oid_encodable(q)) return false;
    std::string content;
    // The first two sub-identifiers share one encoded number: 1.3 becomes 43, or 2B.
    sub_identifier(q.elements[0] * 40 + q.elements[1], content);
    for (size_t i = 2; i < q.elements.size(); ++i) sub_identifier(q.elements[i], content);
    out += tlv(SNMP_OBJECT_ID, content);
    return true;
}

// Appends to `out`, which stays as it was when the result is false.
bool value(const ObjectSyntax& v, std::string& out) {
    switch (v.type) {
    case SNMP_INTEGER:
    case SNMP_COUNTER:
    case SNMP_GAUGE:
    case SNMP_TIMETICKS:
        out += integer(v.type, v.number);
        return true;
    case SNMP_OBJECT_ID:
        return object_id(v.oid, out);
    case SNMP_NULL:
        out += tlv(SNMP_NULL, {});
        return true;
    default:
        // OCTET STRING, IpAddress, Opaque and any other primitive kept as raw bytes.
        if (v.type & 0x20) return false;
        out += tlv(v.type, v.bytes);
        return true;
    }
}

// Can be called on a growing buffer. Incomplete asks for more bytes, while Malformed is final, as
// more input cannot repair it. The outputs are complete only with Ok.
Status header(std::string_view bytes, size_t max, uint8_t& tag, size_t& start, size_t& length,
              std::string* why) {
    if (bytes.size() < 2) return Status::Incomplete;
    tag = static_cast<uint8_t>(bytes[0]);
    if ((tag & 0x1F) == 0x1F) return fail(why, "high tag numbers are not used"), Status::Malformed;
    const uint8_t first = static_cast<uint8_t>(bytes[1]);
    size_t n = first;
    start = 2;
    if (first & 0x80) {
        const size_t count = first & 0x7F;
        if (count == 0) return fail(why, "indefinite length"), Status::Malformed;
        if (count > 4) return fail(why, "length of more than 4 octets"), Status::Malformed;
        if (bytes.size() < 2 + count) return Status::Incomplete;
        n = 0;
        for (size_t i = 0; i < count; ++i) n = (n << 8) | static_cast<uint8_t>(bytes[2 + i]);
        start = 2 + count;
    }
    // Tested before the content has arrived, so an excessive length is refused at once instead of
    // being waited for.
    if (n > max) return fail(why, "too long"), Status::Malformed;
    length = n;
    if (bytes.size() - start < n) return Status::Incomplete;
    return Status::Ok;
}

// Moves past the element just read. `content` is a view into the bytes given to the Reader and is
// valid no longer than they are. Nothing is consumed on failure.
bool Reader::next(uint8_t& tag, std::string_view& content, std::string* why) {
    if (rest_.empty()) return fail(why, "missing element");
    size_t start = 0, length = 0;
    // A length above all that remains is already malformed here, since no further bytes will come.
    switch (header(rest_, rest_.size(), tag, start, length, why)) {
    case Status::Incomplete:
        return fail(why, "truncated element");
    case Status::Malformed:
        return false;
    case Status::Ok:
        break;
    }
    content = rest_.substr(start, length);
    rest_.remove_prefix(start + length);
    return true;
}

// An element of the wrong type has been consumed by the time this fails, so another type cannot be
// tried on it.
bool Reader::expect(uint8_t tag, std::string_view& content, std::string* why) {
    uint8_t got = 0;
    if (!next(got, content, why)) return false;
    if (got != tag) return fail(why, "unexpected type");
    return true;
}

bool decode_number(std::string_view content, int64_t& v) {
    if (content.empty()) return false;
    // Leading octets that only repeat the sign carry nothing (the agent sends some of those).
    while (content.size() > 1) {
        const uint8_t a = static_cast<uint8_t>(content[0]), b = static_cast<uint8_t>(content[1]);
        // 00 00 05 shrinks to 05, but 00 80 stays whole because its first octet keeps 128
        // positive.
        if (!((a == 0x00 && !(b & 0x80)) || (a == 0xFF && (b & 0x80)))) break;
        content.remove_prefix(1);
    }
    if (content.size() > 8) return false;
    // Starting from all ones extends the sign of a negative number: FE alone gives -2.
    uint64_t u = (static_cast<uint8_t>(content[0]) & 0x80) ? ~uint64_t{0} : 0;
    for (char c : content) u = (u << 8) | static_cast<uint8_t>(c);
    v = static_cast<int64_t>(u);
    return true;
}

bool Reader::integer(int32_t& v, std::string* why) {
    std::string_view content;
    if (!expect(SNMP_INTEGER, content, why)) return false;
    int64_t n = 0;
    if (!decode_number(content, n) || n < INT32_MIN || n > INT32_MAX) return fail(why, "integer out of range");
    v = static_cast<int32_t>(n);
    return true;
}

// 2B 06 01 gives 1.3.6.1. After a failure `q` may hold the part decoded so far.
bool decode_oid(std::string_view content, OID& q) {
    q.elements.clear();
    if (content.empty()) return false;
    uint64_t acc = 0;
    bool first = true, in_sub = false;
    for (size_t i = 0; i < content.size(); ++i) {
        const uint8_t c = static_cast<uint8_t>(content[i]);
        if (!in_sub && c == 0x80) return false;  // a sub-identifier may not start with a zero group
        in_sub = true;
        acc = (acc << 7) | (c & 0x7F);
        // The first number may exceed 32 bits by 80, because 2.x is stored as 80 + x. Checking
        // after each octet also keeps the next shift within 64 bits.
        if (acc > (first ? uint64_t{UINT32_MAX} + 80 : uint64_t{UINT32_MAX})) return false;
        if (c & 0x80) continue;
        if (first) {
            // Below 40 the first sub-identifier is 0, below 80 it is 1, otherwise 2; 43 splits
            // into 1 and 3.
            const uint32_t x = acc < 40 ? 0 : acc < 80 ? 1 : 2;
            q.elements.push_back(x);
            q.elements.push_back(static_cast<uint32_t>(acc - 40 * x));
            first = false;
        } else {
            q.elements.push_back(static_cast<uint32_t>(acc));
        }
        if (q.elements.size() > 128) return false;
        acc = 0;
        in_sub = false;
    }
    // Content that ends on an octet with the top bit set has broken off inside a sub-identifier.
    return !in_sub;
}

bool Reader::oid(OID& q, std::string* why) {
    std::string_view content;
    if (!expect(SNMP_OBJECT_ID, content, why)) return false;
    if (!decode_oid(content, q)) return fail(why, "malformed object identifier");
    return true;
}

bool Reader::octets(std::string& s, std::string* why) {
    std::string_view content;
    if (!expect(SNMP_OCTET_STRING, content, why)) return false;
    s.assign(content);
    return true;
}

bool Reader::value(ObjectSyntax& v, std::string* why) {
    uint8_t tag = 0;
    std::string_view content;
    if (!next(tag, content, why)) return false;
    // Clears what an earlier use left in `v`. The tag is stored before the checks, so it is set
    // even when the content is refused.
    v = ObjectSyntax{};
    v.type = tag;
    if (tag & 0x20) return fail(why, "constructed value");
    int64_t n = 0;
    switch (tag) {
    case SNMP_INTEGER:
        if (!decode_number(content, n) || n < INT32_MIN || n > INT32_MAX) return fail(why, "integer out of range");
        v.number = n;
        return true;
    case SNMP_COUNTER:
    case SNMP_GAUGE:
    case SNMP_TIMETICKS:
        // These types are still read as signed, so 4294967295 must arrive as 00 FF FF FF FF; four
        // octets FF give -1 and are refused.
        if (!decode_number(content, n) || n < 0 || n > int64_t{UINT32_MAX}) return fail(why, "unsigned out of range");
        v.number = n;
        return true;
    case SNMP_NULL:
        if (!content.empty()) return fail(why, "NULL with content");
        return true;
    case SNMP_OBJECT_ID:
        if (!decode_oid(content, v.oid)) return fail(why, "malformed object identifier");
        return true;
    case SNMP_IPADDRESS:
        if (content.size() != 4) return fail(why, "IpAddress of other than 4 bytes");
        v.bytes.assign(content);
        return true;
    default:
        v.bytes.assign(content);
        return true;
    }
}

}  // namespace rwd::smux::ber
