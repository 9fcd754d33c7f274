// IPMI 1.5 over LAN (RMCP over UDP): the back end that carries the requests of hwbapi.so to a real
// controller, such as OpenIPMI's simulator. One session per back end, opened at the first request
// (Get Channel Authentication Capabilities, Get Session Challenge, Activate Session, Set Session
// Privilege Level: administrator) with straight-password or MD5 authentication of every packet.
//
// Settings (the machine's, read by current_backend() when "Backend" is "lan"): the registry values
// "Address" (REG_SZ, a dotted loopback address), "Port" (REG_DWORD, default 623), "User" (REG_SZ) and
// "Authentication" (REG_SZ "md5" or "straight"; default "md5") under the parameters key of backend.h,
// and the password: the first line of the file hwbapi.pwd in the machine's folder (outside its file
// system), which must belong to the process's user and be readable and writable by its owner only
// (mode 0600 or stricter); otherwise the back end is refused with ERROR_ACCESS_DENIED. The password is
// never logged or shown.
//
// What it sends: requests to the BMC (slave address 0x20, bus 0) only; other addresses and the private
// buses get ERROR_NOT_SUPPORTED (no bridging). The FRU requests that carry no FRU device id (Get FRU
// Inventory Area Info without data, Read FRU Data with 3 data bytes) are sent with device id 0, as a
// driver for a controller with one FRU device does. A request that gets no answer within its time-out
// gives ERROR_SEM_TIMEOUT, and the next request opens a new session.
//
// What it accepts: only packets from the peer's address and port that decode (RMCP header for IPMI,
// session header, message length, both checksums), carry the session's id, authentication type and a
// correct authentication code, a session sequence number ahead of the last one accepted (within 32),
// and answer the outstanding request (its sequence number, netFn and command). Everything else is
// dropped and the wait goes on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hwb/backend.h"

namespace rwd::hwb {

enum class LanAuth : uint8_t { none = 0, md5 = 2, straight = 4 };

struct LanSettings {
    std::string address;
    uint16_t port = 623;
    std::string user;
    std::string password;  // at most 16 bytes
    LanAuth auth = LanAuth::md5;
};

// The current machine's settings; 0 or ERROR_NOT_READY (incomplete) / ERROR_ACCESS_DENIED (the
// password file is missing, unreadable or open to others).
DWORD read_lan_settings(LanSettings& settings);
std::shared_ptr<Backend> make_lan_backend(const LanSettings& settings);

// The packet layer, public for tests and the fuzz entry point.
struct LanPacket {
    uint8_t auth_type = 0;
    uint32_t session_seq = 0;
    uint32_t session_id = 0;
    std::array<uint8_t, 16> auth_code{};  // present when auth_type != 0
    std::vector<uint8_t> message;
};
std::vector<uint8_t> encode_packet(const LanPacket& packet);
// RMCP (version 6, class IPMI) and the session header; the message is returned as it stands.
std::optional<LanPacket> decode_packet(std::span<const uint8_t> bytes);

struct IpmiResponse {
    uint8_t rq_addr = 0, net_fn = 0, rq_lun = 0, rs_addr = 0, rq_seq = 0, rs_lun = 0, cmd = 0, cc = 0;
    std::vector<uint8_t> data;
};
std::vector<uint8_t> encode_request(uint8_t rs_addr, uint8_t net_fn, uint8_t rs_lun, uint8_t rq_addr,
                                    uint8_t rq_seq, uint8_t cmd, std::span<const uint8_t> data);
// Both checksums and a length of at least 8 bytes (through the completion code).
std::optional<IpmiResponse> decode_response(std::span<const uint8_t> message);

// The authentication code of a packet: the padded password (straight), or MD5 over password, session
// id, message, session sequence number and password again.
std::array<uint8_t, 16> lan_auth_code(LanAuth auth, const std::string& password, uint32_t session_id,
                                      std::span<const uint8_t> message, uint32_t session_seq);

}  // namespace rwd::hwb
