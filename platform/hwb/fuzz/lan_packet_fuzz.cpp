// Fuzz entry point: what arrives from the network on the IPMI LAN socket.
#include <cstddef>
#include <cstdint>

#include "hwb/lan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto packet = rwd::hwb::decode_packet({data, size});
    if (packet) {
        auto response = rwd::hwb::decode_response(packet->message);
        (void)response;
        (void)rwd::hwb::lan_auth_code(rwd::hwb::LanAuth::md5, "pw", packet->session_id, packet->message,
                                      packet->session_seq);
    }
    (void)rwd::hwb::decode_response({data, size});
    return 0;
}
