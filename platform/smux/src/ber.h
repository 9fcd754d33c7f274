// BER as SNMP uses it: definite lengths only, tags of one octet, primitive values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "smux/snmp.h"

namespace rwd::smux::ber {

// Writing: each returns the whole TLV.
std::string tlv(uint8_t tag, std::string_view content);
std::string integer(uint8_t tag, int64_t value);  // minimal two's complement
// Nothing when the identifier cannot be encoded (oid_encodable).
bool object_id(const OID& q, std::string& out);
// One value; false for an identifier BER cannot carry.
bool value(const ObjectSyntax& v, std::string& out);

enum class Status { Ok, Incomplete, Malformed };

// The header of the TLV at the start of `bytes`: its tag, where its content starts and how long it
// is. Incomplete when the header or content has not all arrived; Malformed for the high-tag form, an
// indefinite length, a length of more than 4 octets or over `max`.
Status header(std::string_view bytes, size_t max, uint8_t& tag, size_t& start, size_t& length,
              std::string* why);

// Reads consecutive TLVs of a content known to be complete; any fault is Malformed.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    bool done() const { return rest_.empty(); }
    // The next TLV; false (with `why`) when malformed or none is left.
    bool next(uint8_t& tag, std::string_view& content, std::string* why);
    // The next TLV, which must carry `tag`.
    bool expect(uint8_t tag, std::string_view& content, std::string* why);
    bool integer(int32_t& v, std::string* why);  // an INTEGER in 32 signed bits
    bool oid(OID& q, std::string* why);
    bool octets(std::string& s, std::string* why);
    bool value(ObjectSyntax& v, std::string* why);

private:
    std::string_view rest_;
};

// Decodes the content of an INTEGER-like TLV (non-minimal encodings accepted) into 64 bits.
bool decode_number(std::string_view content, int64_t& v);
bool decode_oid(std::string_view content, OID& q);

}  // namespace rwd::smux::ber
