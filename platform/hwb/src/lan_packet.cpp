// The IPMI 1.5 LAN packet layer: RMCP header, session header, IPMB-style message (see lan.h).
#include <algorithm>
#include <cstring>

#include "hwb/lan.h"
#include "md5.h"

namespace rwd::hwb {

namespace {

// RMCP: version 6, reserved, sequence 0xFF (no RMCP acknowledge), class 7 (IPMI).
constexpr uint8_t kRmcp[4] = {0x06, 0x00, 0xFF, 0x07};

// The two's complement of the sum, so that the covered bytes and the checksum add up to 0 modulo
// 256: 0x20 + 0x18 = 0x38 gives 0xC8.
uint8_t checksum(std::span<const uint8_t> bytes) {
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = uint8_t(sum + b);
    return uint8_t(-sum);
}

void put32(std::vector<uint8_t>& d, uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
}
// Four readable bytes must follow p; decode_packet checks the packet's size before calling.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::vector<uint8_t> encode_packet(const LanPacket& packet) {
    std::vector<uint8_t> out(kRmcp, kRmcp + 4);
    out.push_back(packet.auth_type);
    put32(out, packet.session_seq);
    put32(out, packet.session_id);
    // With type 0 the code is left out altogether, not sent as zeros. The bytes before the message
    // thus number 14 without a code and 30 with one.
    if (packet.auth_type != 0) out.insert(out.end(), packet.auth_code.begin(), packet.auth_code.end());
    // The length is a single byte, so a message must not exceed 255 bytes.
    out.push_back(uint8_t(packet.message.size()));
    out.insert(out.end(), packet.message.begin(), packet.message.end());
    return out;
}

// The smallest packet is the 4-byte RMCP header plus 10: type, sequence number, session id and
// length. Any mismatch in format gives nullopt; whether the code, session and numbering are right
// is left to the caller.
std::optional<LanPacket> decode_packet(std::span<const uint8_t> bytes) {
    // RMCP header; the sequence byte is not checked (acknowledged or not, it carries the same data).
    if (bytes.size() < 4 + 10 || bytes[0] != 0x06 || bytes[3] != 0x07) return std::nullopt;
    LanPacket p;
    size_t at = 4;
    p.auth_type = bytes[at++];
    if (p.auth_type != 0 && p.auth_type != 1 && p.auth_type != 2 && p.auth_type != 4 && p.auth_type != 5)
        return std::nullopt;
    p.session_seq = get32(&bytes[at]);
    p.session_id = get32(&bytes[at + 4]);
    at += 8;
    if (p.auth_type != 0) {
        // The size check above counted no code, so the 16 bytes and the length byte after them are
        // checked again here.
        if (bytes.size() < at + 16 + 1) return std::nullopt;
        std::copy_n(&bytes[at], 16, p.auth_code.begin());
        at += 16;
    }
    size_t length = bytes[at++];
    // A trailing pad byte is allowed; anything shorter than the stated length is not.
    if (bytes.size() < at + length || bytes.size() > at + length + 1) return std::nullopt;
    p.message.assign(bytes.begin() + long(at), bytes.begin() + long(at + length));
    return p;
}

std::vector<uint8_t> encode_request(uint8_t rs_addr, uint8_t net_fn, uint8_t rs_lun, uint8_t rq_addr,
                                    uint8_t rq_seq, uint8_t cmd, std::span<const uint8_t> data) {
    // Net function and LUN share a byte: 0x06 with LUN 0 becomes 0x18. The checksum pushed next
    // covers just these two bytes.
    std::vector<uint8_t> m{rs_addr, uint8_t(net_fn << 2 | (rs_lun & 3))};
    m.push_back(checksum(m));
    // The second checksum starts at the requester's address, after the first checksum.
    size_t second = m.size();
    m.push_back(rq_addr);
    m.push_back(uint8_t(rq_seq << 2));
    m.push_back(cmd);
    m.insert(m.end(), data.begin(), data.end());
    m.push_back(checksum(std::span(m).subspan(second)));
    return m;
}

// Eight bytes are the least: two address bytes and their checksum, then address, sequence,
// command, completion code and the final checksum. At that size the data is empty.
std::optional<IpmiResponse> decode_response(std::span<const uint8_t> m) {
    if (m.size() < 8) return std::nullopt;
    if (checksum(m.first(2)) != m[2]) return std::nullopt;
    // Covers index 3 up to the byte before the last; in an 8-byte message that is bytes 3 to 6.
    if (checksum(m.subspan(3, m.size() - 4)) != m.back()) return std::nullopt;
    IpmiResponse r;
    r.rq_addr = m[0];
    r.net_fn = uint8_t(m[1] >> 2);
    r.rq_lun = m[1] & 3;
    r.rs_addr = m[3];
    r.rq_seq = uint8_t(m[4] >> 2);
    r.rs_lun = m[4] & 3;
    r.cmd = m[5];
    r.cc = m[6];
    r.data.assign(m.begin() + 7, m.end() - 1);
    return r;
}

// Only md5 is hashed; any other value of auth returns the password itself, cut or zero-padded to
// 16 bytes.
std::array<uint8_t, 16> lan_auth_code(LanAuth auth, const std::string& password, uint32_t session_id,
                                      std::span<const uint8_t> message, uint32_t session_seq) {
    std::array<uint8_t, 16> pw{};
    std::memcpy(pw.data(), password.data(), std::min<size_t>(password.size(), 16));
    if (auth != LanAuth::md5) return pw;
    uint8_t id[4], seq[4];
    for (int i = 0; i < 4; ++i) {
        id[i] = uint8_t(session_id >> (8 * i));
        seq[i] = uint8_t(session_seq >> (8 * i));
    }
    // The order is part of the protocol: password, session id, message, sequence number, password
    // again. Both ends must feed the same bytes, the numbers least significant byte first, or the
    // codes differ.
    Md5 md5;
    md5.update(pw);
    md5.update(id);
    md5.update(message);
    md5.update(seq);
    md5.update(pw);
    return md5.finish();
}

}  // namespace rwd::hwb
