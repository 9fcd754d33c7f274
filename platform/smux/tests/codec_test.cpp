// The codec against bytes Debian's net-snmp produced, and against malformed input.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "smux/smux.h"

namespace {

// Takes two digits at a time, so "4180" gives the bytes 41 and 80; an odd digit left at the end is
// dropped.
std::string unhex(std::string_view h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// Each line is a name, one space and the PDU in hex; empty lines and lines starting with # are
// skipped. A name given twice keeps its last bytes. A file that cannot be opened leaves the map
// empty, which the count check in the first test reports.
std::map<std::string, std::string> fixtures() {
    std::map<std::string, std::string> m;
    std::ifstream in(std::string(RWD_SMUX_FIXTURES) + "/netsnmp_pdus.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t sp = line.find(' ');
        m[line.substr(0, sp)] = unhex(line.substr(sp + 1));
    }
    return m;
}

// Dereferences the result unchecked, so the text must be one that text2oid accepts; text it should
// refuse goes to text2oid directly, as in IdentifierHelpers.
OID O(std::string_view text) { return *text2oid(text); }

SmuxPdu value_pdu(uint8_t tag, int32_t v) {
    SmuxPdu p;
    p.tag = tag;
    p.value = v;
    return p;
}

// Status and index default to 0, as in a request or in a response without an error.
SmuxPdu snmp_pdu(uint8_t tag, int32_t id, VarBindList b, int32_t status = 0, int32_t index = 0) {
    SmuxPdu p;
    p.tag = tag;
    p.pdu = {id, status, index, std::move(b)};
    return p;
}

TEST(SmuxCodec, DecodesWhatNetSnmpSentAndEncodesTheSameMeaning) {
    const auto bytes = fixtures();
    const std::string sub = "1.3.6.1.4.1.99999.5";
    SmuxPdu trap;
    trap.tag = SNMP_TRAP;
    // The agent address is the four bytes 127.77.0.10. Its length is passed because a plain
    // literal would end at the zero byte and give only two. The gauge of 3000000000 is above
    // 2147483647, so it survives only if the value is handled as unsigned.
    trap.trap = {O("1.3.6.1.4.1.99999.2.20.1"), std::string("\x7f\x4d\x00\x0a", 4), 6, 4, 12345,
                 {{O("1.3.6.1.4.1.99999.2.20.1.1.3"), ObjectSyntax::integer(4)},
                  {O("1.3.6.1.4.1.99999.2.20.1.5.3"), ObjectSyntax::octets("Fan|001")},
                  {O("1.3.6.1.4.1.99999.2.20.1.8.3"), ObjectSyntax::gauge(3000000000u)}}};
    struct Case {
        const char* name;
        SmuxPdu expected;
        bool same_bytes;  // net-snmp wrote the minimal form, so our encoder gives the very bytes
    };
    const Case cases[] = {
        {"rrsp", value_pdu(SMUX_RRSP, 0), false},
        {"close_auth", value_pdu(SMUX_CLOSE, authenticationFailure), true},
        {"sout_commit", value_pdu(SMUX_SOUT, 0), true},
        {"get", snmp_pdu(SNMP_GET_REQUEST, 3, {{O(sub + ".1.0"), ObjectSyntax::null()}}), false},
        {"getnext", snmp_pdu(SNMP_GETNEXT_REQUEST, 6, {{O(sub), ObjectSyntax::null()}}), false},
        {"set_string", snmp_pdu(SNMP_SET_REQUEST, 4, {{O(sub + ".2.0"), ObjectSyntax::octets("hello")}}), false},
        {"set_integer", snmp_pdu(SNMP_SET_REQUEST, 5, {{O(sub + ".3.0"), ObjectSyntax::integer(-7)}}), false},
        {"get_three",
         snmp_pdu(SNMP_GET_REQUEST, 0x192f62b8,
                  {{O("1.3.6.1.2.1.1.2.0"), ObjectSyntax::null()},
                   {O("1.3.6.1.2.1.1.3.0"), ObjectSyntax::null()},
                   {O("1.3.6.1.2.1.11.1.0"), ObjectSyntax::null()}}),
         true},
        {"response_three",
         snmp_pdu(SNMP_GET_RESPONSE, 0x192f62b8,
                  {{O("1.3.6.1.2.1.1.2.0"), ObjectSyntax::object_id(O("1.3.6.1.4.1.8072.3.2.10"))},
                   {O("1.3.6.1.2.1.1.3.0"), ObjectSyntax::timeticks(104)},
                   {O("1.3.6.1.2.1.11.1.0"), ObjectSyntax::counter(1)}}),
         true},
        {"trap", trap, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops at a missing fixture, since at() below would throw.
        ASSERT_TRUE(bytes.count(c.name));
        const std::string& wire = bytes.at(c.name);
        SmuxPdu got;
        size_t used = 0;
        std::string why;
        ASSERT_EQ(smux_decode(wire, got, used, &why), SmuxDecode::Complete) << why;
        EXPECT_EQ(used, wire.size());
        EXPECT_EQ(got, c.expected);
        // Encodes the expected PDU, not the decoded one, so that a decoding mistake cannot be
        // hidden by an encoder that repeats it.
        const auto ours = smux_encode(c.expected);
        ASSERT_TRUE(ours);
        if (c.same_bytes) {
            EXPECT_EQ(*ours, wire);
        }
        // For rows with same_bytes false this round trip is the only check on the content the
        // encoder wrote.
        SmuxPdu back;
        ASSERT_EQ(smux_decode(*ours, back, used), SmuxDecode::Complete);
        EXPECT_EQ(back, c.expected);
        // Every proper prefix is only the start of the PDU.
        for (size_t n = 0; n < wire.size(); ++n)
            ASSERT_EQ(smux_decode(wire.substr(0, n), got, used), SmuxDecode::Incomplete) << n;
    }
}

TEST(SmuxCodec, EncodesOpenAndRegistrationAsRfc1227Says) {
    SmuxPdu open;
    open.tag = SMUX_OPEN;
    open.open = {0, O("1.3.6.1.4.1.99999.1"), "DMIMIBD Deamon", "secret"};
    // The body is 38 bytes (26): version 02 01 00, the identity in 11, the description in 16, the
    // password in 8. In the identity 99999 becomes 86 8d 1f, because 6 * 16384 + 13 * 128 + 31 =
    // 99999, with the top bit set on all groups but the last.
    EXPECT_EQ(*smux_encode(open), unhex("602602010006092b06010401868d1f01040e444d494d49424420446561"
                                        "6d6f6e0406736563726574"));
    SmuxPdu rreq;
    rreq.tag = SMUX_RREQ;
    rreq.rreq = {O("1.3.6.1.4.1.99999.5"), -1, 0};
    // The body is 17 bytes (11): the subtree in 11, then priority -1 as 02 01 ff and operation 0
    // as 02 01 00.
    EXPECT_EQ(*smux_encode(rreq), unhex("621106092b06010401868d1f050201ff020100"));
    // Identifiers BER cannot carry are refused, not sent.
    rreq.rreq.subtree = O("3.1");
    EXPECT_FALSE(smux_encode(rreq));
    // BER packs the first two sub-identifiers into one value, 40 * first + second, with a first of
    // 0 to 2. So 3.1 has no encoding, and a lone 1 lacks the second. text2oid accepts both, which
    // leaves the refusal to the encoder.
    rreq.rreq.subtree = O("1");
    EXPECT_FALSE(smux_encode(rreq));
}

// A TLV with a short length, for building malformed input.
std::string T(uint8_t tag, const std::string& content) {
    // The single length byte holds at most 127; from 128 on its top bit would announce the long
    // form.
    return std::string(1, char(tag)) + char(content.size()) + content;
}

TEST(SmuxCodec, RefusesMalformedInput) {
    // The three integers before the bindings: request id 1, error status 0, error index 0. The
    // zeros are built by count because the literal "\0" would convert to an empty string.
    const std::string ints = T(0x02, "\x01") + T(0x02, std::string(1, '\0')) + T(0x02, std::string(1, '\0'));
    // The byte 2b is 43 = 40 * 1 + 3, the identifier 1.3.
    const std::string name = T(0x06, "\x2b"), null = T(0x05, "");
    // Wraps one binding in its SEQUENCE, the list's SEQUENCE and a get request. with(name + null)
    // would be well formed, so each row using it is wrong only in the binding.
    auto with = [&](const std::string& binding) { return T(0xa0, ints + T(0x30, T(0x30, binding))); };
    // These inputs must be told from a PDU that is merely unfinished, even when little has
    // arrived: a0 84 01000001 announces 16777217 bytes and is refused on its header alone. The
    // sub-identifier 90 80 80 80 00 is 16 * 128^4 = 4294967296, one more than 32 bits hold.
    const struct {
        std::string bytes;
        const char* what;
    } cases[] = {
        {unhex("4180"), "indefinite length"},
        {unhex("41850000000001"), "length of five octets"},
        {unhex("a08401000001"), "longer than the largest PDU"},
        {unhex("5f0100"), "high tag number"},
        {unhex("070100"), "not a SMUX PDU"},
        {unhex("4100"), "empty INTEGER"},
        {unhex("41050100000000"), "INTEGER beyond 32 bits"},
        {T(0xa0, "\x02\x05\x01"), "element longer than its PDU"},
        {T(0xa0, ints + "\x30\x0a"), "bindings truncated"},
        {T(0xa0, ints), "missing bindings"},
        {T(0xa0, ints + T(0x04, "")), "bindings not a SEQUENCE"},
        {T(0xa0, ints + T(0x30, "") + null), "extra data after the bindings"},
        {with(name), "binding without a value"},
        {with(name + null + null), "extra data in a binding"},
        {with(null + null), "binding whose name is not an identifier"},
        {with(T(0x06, "") + null), "empty identifier"},
        {with(T(0x06, "\x2b\x8f") + null), "identifier ends inside a sub-identifier"},
        {with(T(0x06, "\x2b\x80\x01") + null), "sub-identifier starting with a zero group"},
        {with(T(0x06, "\x2b\x90\x80\x80\x80\x00") + null), "sub-identifier beyond 32 bits"},
        {with(name + T(0x05, "\x01")), "NULL with content"},
        {with(name + T(0x30, T(0x30, T(0x30, null)))), "constructed value (nesting)"},
        {with(name + T(0x40, "\x01\x02\x03")), "IpAddress of three bytes"},
        {with(name + T(0x41, std::string("\x01\0\0\0\0", 5))), "Counter beyond 32 bits"},
        {with(name + T(0x42, "\xff")), "negative Gauge"},
        {with(name + T(0x02, "")), "empty INTEGER value"},
        {T(0x60, T(0x02, std::string(1, '\0'))), "open missing its identity"},
        {T(0xa4, name + T(0x40, "\x7f\0\0")), "trap with a short agent address"},
    };
    for (const auto& c : cases) {
        SmuxPdu pdu;
        size_t used = 0;
        std::string why;
        EXPECT_EQ(smux_decode(c.bytes, pdu, used, &why), SmuxDecode::Malformed) << c.what;
    }
}

TEST(SmuxCodec, IdentifierHelpers) {
    const OID base = O("1.2.3.1");
    // The second argument is the number of zeros to append.
    EXPECT_EQ(sprintoid(oid_extend(base, 2)), "1.2.3.1.0.0");
    EXPECT_EQ(sprintoid(oid_normalize(base, 3, 7)), "1.2.3.1.7.7.7");
    // A negative count leaves the identifier as it was.
    EXPECT_EQ(oid_extend(base, -1), base);
    // When one identifier begins the other, the shorter sorts first.
    EXPECT_EQ(oid_cmp(O("1.2.3"), O("1.2.3.0")), -1);
    // The first differing sub-identifier decides before length does: 4 against 3 wins although the
    // other is longer.
    EXPECT_EQ(oid_cmp(O("1.2.4"), O("1.2.3.9")), 1);
    EXPECT_EQ(oid_cmp(base, oid_cpy(base)), 0);
    // Whole sub-identifiers: 1.2.3.1 is no prefix of 1.2.3.10.
    EXPECT_TRUE(oid_is_prefix(base, O("1.2.3.1.5")));
    EXPECT_FALSE(oid_is_prefix(base, O("1.2.3.10")));
    // A leading dot is accepted and not printed back; 4294967295 is the largest sub-identifier,
    // and 4294967296 is refused below.
    EXPECT_EQ(sprintoid(O(".1.3.6.4294967295")), "1.3.6.4294967295");
    for (const char* bad : {"", ".", "1..2", "1.2.", "1.-2", "1.4294967296", "1.2 ", "a.b", "1.+2"})
        EXPECT_FALSE(text2oid(bad)) << bad;
}

}  // namespace
