// The SNMP library of the subagents: object identifiers, values, variable bindings and the SNMPv1
// PDUs as SMUX carries them (the PDU alone, without the message wrapper of version and community).
//
// Identifiers and values are plain value types: a copy is a copy, and nothing is freed by hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An object identifier: its sub-identifiers, each 32 bits unsigned.
struct OID {
    std::vector<uint32_t> elements;

    bool operator==(const OID&) const = default;
};

// A copy of q (the library call the subagents name; a plain copy of the value).
OID oid_cpy(const OID& q);
// q followed by `howmany` sub-identifiers 0 (nothing when howmany <= 0).
OID oid_extend(const OID& q, int howmany);
// q followed by `howmany` sub-identifiers of `value`.
OID oid_normalize(const OID& q, int howmany, uint32_t value);
// -1, 0 or 1 in the lexicographic order of SNMP (a prefix sorts first).
int oid_cmp(const OID& a, const OID& b);
// True when `prefix` is a prefix of `q` (whole sub-identifiers).
bool oid_is_prefix(const OID& prefix, const OID& q);
// "1.3.6.1.4.1"; the empty identifier gives "".
std::string sprintoid(const OID& q);
// Dotted decimal, at least one sub-identifier, each within 32 bits; a leading "." is accepted.
// Anything else (blanks, empty parts, signs, overflow) gives nothing.
std::optional<OID> text2oid(std::string_view text);
// BER can carry it: at least two sub-identifiers, the first 0, 1 or 2, the second below 40 when the
// first is 0 or 1, at most 128 sub-identifiers.
bool oid_encodable(const OID& q);

// The tags of the SNMPv1 value types (ASN.1 universal and SNMP application types).
enum : uint8_t {
    SNMP_INTEGER = 0x02,
    SNMP_OCTET_STRING = 0x04,
    SNMP_NULL = 0x05,
    SNMP_OBJECT_ID = 0x06,
    SNMP_SEQUENCE = 0x30,
    SNMP_IPADDRESS = 0x40,
    SNMP_COUNTER = 0x41,
    SNMP_GAUGE = 0x42,
    SNMP_TIMETICKS = 0x43,
    SNMP_OPAQUE = 0x44,
};

// One value. INTEGER keeps its signed 32-bit value in `number`; Counter, Gauge and TimeTicks their
// unsigned 32-bit value; OCTET STRING, IpAddress (4 bytes, network order) and Opaque their bytes in
// `bytes`; OBJECT IDENTIFIER its identifier in `oid`. A decoded value of any other primitive type
// (Counter64 or the version-2 exceptions a newer agent might pass on) keeps its tag and its raw
// content bytes, so a receiver can refuse it by type.
struct ObjectSyntax {
    uint8_t type = SNMP_NULL;
    int64_t number = 0;
    std::string bytes;
    OID oid;

    static ObjectSyntax null() { return {}; }
    static ObjectSyntax integer(int32_t v) { return {SNMP_INTEGER, v, {}, {}}; }
    static ObjectSyntax octets(std::string_view s) { return {SNMP_OCTET_STRING, 0, std::string(s), {}}; }
    static ObjectSyntax object_id(OID q) { return {SNMP_OBJECT_ID, 0, {}, std::move(q)}; }
    static ObjectSyntax counter(uint32_t v) { return {SNMP_COUNTER, v, {}, {}}; }
    static ObjectSyntax gauge(uint32_t v) { return {SNMP_GAUGE, v, {}, {}}; }
    static ObjectSyntax timeticks(uint32_t v) { return {SNMP_TIMETICKS, v, {}, {}}; }
    // a.b.c.d as four bytes.
    static ObjectSyntax ipaddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        return {SNMP_IPADDRESS, 0, std::string{char(a), char(b), char(c), char(d)}, {}};
    }

    bool operator==(const ObjectSyntax&) const = default;
};

struct VarBind {
    OID name;
    ObjectSyntax value;

    bool operator==(const VarBind&) const = default;
};
using VarBindList = std::vector<VarBind>;

// The PDU tags of SNMPv1.
enum : uint8_t {
    SNMP_GET_REQUEST = 0xA0,
    SNMP_GETNEXT_REQUEST = 0xA1,
    SNMP_GET_RESPONSE = 0xA2,
    SNMP_SET_REQUEST = 0xA3,
    SNMP_TRAP = 0xA4,
};

// SNMP error status values of a response.
enum : int32_t {
    SNMP_NO_ERROR = 0,
    SNMP_TOO_BIG = 1,
    SNMP_NO_SUCH_NAME = 2,
    SNMP_BAD_VALUE = 3,
    SNMP_READ_ONLY = 4,
    SNMP_GEN_ERR = 5,
};

// Get, get-next, response and set (A0 to A3).
struct SnmpPdu {
    int32_t request_id = 0;
    int32_t error_status = 0;
    int32_t error_index = 0;
    VarBindList bindings;

    bool operator==(const SnmpPdu&) const = default;
};

// The version-1 Trap-PDU (A4).
struct TrapPdu {
    OID enterprise;
    std::string agent_addr;  // 4 bytes, network order
    int32_t generic_trap = 0;
    int32_t specific_trap = 0;
    uint32_t time_stamp = 0;  // TimeTicks
    VarBindList bindings;

    bool operator==(const TrapPdu&) const = default;
};
