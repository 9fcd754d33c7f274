// What the parts of WDMC share.
#pragma once

#include <string>
#include <string_view>

#include "dmi/client.h"
#include "dmi/wdmc.h"

namespace rwd::dmi::wdmc {

// The texts of a node address (null strings read as empty ones).
struct NodeText {
    std::string address;
    std::string rpc;
    std::string transport;
};
NodeText node_text(const DmiNodeAddress* node);

// The endpoint a node address selects (the rules in dmi/wdmc.h): DMIERR_NO_ERROR, or
// DMIERR_INVALID_RPC_TRANSPORT for a transport text it does not know, DMIERR_SERVER_UNAVAILABLE for an
// address that names no machine of the site (or no site or machine to run on).
DmiErrorStatus endpoint_for(const NodeText& node, client::Endpoint* out);

// A key naming an endpoint, for sharing connections.
std::string endpoint_key(const client::Endpoint& endpoint);

// Whether a handle of this process is registered with the provider of the machine at `address`
// (its loopback address; ASCII case ignored).
bool registered_with(std::string_view address);
// The connection and handle entries the library keeps (none once every handle is released), for tests.
size_t library_entries();
// A copy of the indication callback table in force.
DmiIndicationCallbackTable callbacks_in_force();

// The process's indication listener (src/listener.cpp).
DmiErrorStatus listener_start();
DmiErrorStatus listener_stop();
// The listener's endpoint text, fixed for the life of the process.
DmiErrorStatus listener_address(std::string* out);

}  // namespace rwd::dmi::wdmc
