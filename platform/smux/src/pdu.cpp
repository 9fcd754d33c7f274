// The SMUX and SNMPv1 PDUs: encoding and strict decoding.
#include "ber.h"
#include "smux/smux.h"

namespace ber = rwd::smux::ber;

namespace {

// Works from the inside out, because a BER length stands before its content: each name and value
// pair is completed and wrapped before the list around them. `out` is appended to only at the end,
// so a failure leaves it as it was.
bool encode_bindings(const VarBindList& list, std::string& out) {
    std::string all;
    for (const VarBind& b : list) {
        std::string one;
        if (!ber::object_id(b.name, one) || !ber::value(b.value, one)) return false;
        all += ber::tlv(SNMP_SEQUENCE, one);
    }
    out += ber::tlv(SNMP_SEQUENCE, all);
    return true;
}

// Returns false so that a caller can set the message and leave in one statement; `why` may be null
// when nobody wants the text.
bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

bool decode_bindings(ber::Reader& r, VarBindList& list, std::string* why) {
    std::string_view seq;
    if (!r.expect(SNMP_SEQUENCE, seq, why)) return false;
    // `items` sees only the inside of the list, so the loop cannot run into data that follows it;
    // that stays in `r` for the caller's own end check. An empty list is valid and leaves `list`
    // empty.
    ber::Reader items(seq);
    list.clear();
    while (!items.done()) {
        std::string_view one;
        if (!items.expect(SNMP_SEQUENCE, one, why)) return false;
        ber::Reader vb(one);
        VarBind b;
        if (!vb.oid(b.name, why) || !vb.value(b.value, why)) return false;
        // Name and value must fill the binding exactly.
        if (!vb.done()) return fail(why, "extra data in a variable binding");
        list.push_back(std::move(b));
    }
    return true;
}

// Decodes the content behind a PDU's header. The || chains read the fields in wire order and stop
// at the first that fails, so `p` may be partly filled when this returns false. Cases that end in
// break share the check for leftover bytes at the bottom.
bool decode_body(uint8_t tag, std::string_view content, SmuxPdu& p, std::string* why) {
    ber::Reader r(content);
    switch (tag) {
    case SMUX_OPEN: {
        if (!r.integer(p.open.version, why) || !r.oid(p.open.identity, why) ||
            !r.octets(p.open.description, why) || !r.octets(p.open.password, why))
            return false;
        break;
    }
    case SMUX_CLOSE:
    case SMUX_RRSP:
    case SMUX_SOUT: {
        int64_t v = 0;
        // These PDUs are one integer under the PDU's own tag, with no inner header, so the content
        // goes straight to decode_number and `r` is not used. Content 00 00 00 01 gives 1. The
        // range is checked on 64 bits before the value is narrowed.
        if (!ber::decode_number(content, v) || v < INT32_MIN || v > INT32_MAX)
            return fail(why, "integer out of range");
        p.value = static_cast<int32_t>(v);
        return true;
    }
    case SMUX_RREQ:
        if (!r.oid(p.rreq.subtree, why) || !r.integer(p.rreq.priority, why) || !r.integer(p.rreq.operation, why))
            return false;
        break;
    case SNMP_GET_REQUEST:
    case SNMP_GETNEXT_REQUEST:
    case SNMP_GET_RESPONSE:
    case SNMP_SET_REQUEST:
        if (!r.integer(p.pdu.request_id, why) || !r.integer(p.pdu.error_status, why) ||
            !r.integer(p.pdu.error_index, why) || !decode_bindings(r, p.pdu.bindings, why))
            return false;
        break;
    case SNMP_TRAP: {
        std::string_view addr, ticks;
        int64_t t = 0;
        if (!r.oid(p.trap.enterprise, why) || !r.expect(SNMP_IPADDRESS, addr, why)) return false;
        // The address is kept as four raw bytes, not as dotted text; smux_encode demands the same
        // size.
        if (addr.size() != 4) return fail(why, "IpAddress of other than 4 bytes");
        p.trap.agent_addr.assign(addr);
        if (!r.integer(p.trap.generic_trap, why) || !r.integer(p.trap.specific_trap, why) ||
            !r.expect(SNMP_TIMETICKS, ticks, why))
            return false;
        // Time stamps are unsigned: up to 4294967295 is accepted, which int32_t could not hold, so
        // the number is read into 64 bits and checked there.
        if (!ber::decode_number(ticks, t) || t < 0 || t > int64_t{UINT32_MAX}) return fail(why, "bad time stamp");
        p.trap.time_stamp = static_cast<uint32_t>(t);
        if (!decode_bindings(r, p.trap.bindings, why)) return false;
        break;
    }
    default:
        return fail(why, "not a SMUX PDU");
    }
    if (!r.done()) return fail(why, "extra data in the PDU");
    return true;
}

}  // namespace

// Collects the content in `c`, then puts tag and length before it. An unknown tag, an identifier
// or binding that cannot be encoded, an agent address of other than 4 bytes or too much content
// gives nullopt, never a partial PDU.
std::optional<std::string> smux_encode(const SmuxPdu& p) {
    std::string c;
    switch (p.tag) {
    case SMUX_OPEN:
        c = ber::integer(SNMP_INTEGER, p.open.version);
        if (!ber::object_id(p.open.identity, c)) return std::nullopt;
        c += ber::tlv(SNMP_OCTET_STRING, p.open.description) + ber::tlv(SNMP_OCTET_STRING, p.open.password);
        break;
    case SMUX_CLOSE:
    case SMUX_RRSP:
    case SMUX_SOUT:
        // The integer carries the PDU's tag in place of SNMP_INTEGER and is already the whole PDU,
        // so it skips the wrapping below.
        return ber::integer(p.tag, p.value);
    case SMUX_RREQ:
        if (!ber::object_id(p.rreq.subtree, c)) return std::nullopt;
        c += ber::integer(SNMP_INTEGER, p.rreq.priority) + ber::integer(SNMP_INTEGER, p.rreq.operation);
        break;
    case SNMP_GET_REQUEST:
    case SNMP_GETNEXT_REQUEST:
    case SNMP_GET_RESPONSE:
    case SNMP_SET_REQUEST:
        c = ber::integer(SNMP_INTEGER, p.pdu.request_id) + ber::integer(SNMP_INTEGER, p.pdu.error_status) +
            ber::integer(SNMP_INTEGER, p.pdu.error_index);
        if (!encode_bindings(p.pdu.bindings, c)) return std::nullopt;
        break;
    case SNMP_TRAP:
        // object_id appends to `c`, which is still empty here, so the enterprise becomes the first
        // field, as decode_body expects.
        if (p.trap.agent_addr.size() != 4 || !ber::object_id(p.trap.enterprise, c)) return std::nullopt;
        c += ber::tlv(SNMP_IPADDRESS, p.trap.agent_addr) + ber::integer(SNMP_INTEGER, p.trap.generic_trap) +
             ber::integer(SNMP_INTEGER, p.trap.specific_trap) + ber::integer(SNMP_TIMETICKS, p.trap.time_stamp);
        if (!encode_bindings(p.trap.bindings, c)) return std::nullopt;
        break;
    default:
        return std::nullopt;
    }
    // The limit counts the content without its tag and length bytes.
    if (c.size() > kSmuxMaxPdu) return std::nullopt;
    return ber::tlv(p.tag, c);
}

// Takes one PDU from the front of `bytes`. Only Complete sets `used`, the number of bytes the
// caller must drop before decoding the next PDU; a buffer with two PDUs takes two calls. On
// Incomplete the caller keeps its bytes and calls again with more.
SmuxDecode smux_decode(std::string_view bytes, SmuxPdu& pdu, size_t& used, std::string* why) {
    uint8_t tag = 0;
    size_t start = 0, length = 0;
    switch (ber::header(bytes, kSmuxMaxPdu, tag, start, length, why)) {
    case ber::Status::Incomplete:
        // A header that has arrived is checked at once, so garbage never waits for more bytes.
        if (bytes.size() >= 1) {
            const uint8_t t = static_cast<uint8_t>(bytes[0]);
            // The range test relies on the SNMP tags being consecutive from the get request to the
            // trap.
            const bool known = t == SMUX_OPEN || t == SMUX_CLOSE || t == SMUX_RREQ || t == SMUX_RRSP ||
                               t == SMUX_SOUT || (t >= SNMP_GET_REQUEST && t <= SNMP_TRAP);
            if (!known) {
                if (why) *why = "not a SMUX PDU";
                return SmuxDecode::Malformed;
            }
        }
        return SmuxDecode::Incomplete;
    case ber::Status::Malformed:
        return SmuxDecode::Malformed;
    case ber::Status::Ok:
        break;
    }
    // Starting afresh keeps strings and bindings of an earlier PDU out of a reused object. Until
    // the header is complete the caller's object is left alone.
    pdu = SmuxPdu{};
    pdu.tag = tag;
    if (!decode_body(tag, bytes.substr(start, length), pdu, why)) return SmuxDecode::Malformed;
    used = start + length;
    return SmuxDecode::Complete;
}
