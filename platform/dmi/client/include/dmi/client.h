// The client core: connections from a process to DMI service providers (the dmispd of a machine),
// over the provider's local socket or over TCP. The management client library, dmictl and the later
// component-instrumentation and DMI 1.1 libraries are layers over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "dmi/management.h"
#include "dmi/protocol.h"
#include "dmi/types.h"
#include "dmi/util.h"
#include "site/site.h"

namespace rwd::dmi::client {

// Where a provider is reached and how the caller names the way there. `rpc` and `transport` are the
// texts of the caller's node address (lower case); the provider answers DMIERR_RPC_TYPE_NOT_SUPPORTED
// for an RPC type it does not answer to, and DMIERR_RPC_TRANSPORT_UNAVAILABLE for a transport it does
// not offer.
struct Endpoint {
    enum class Kind { Local, Tcp };
    Kind kind = Kind::Local;
    std::filesystem::path socket;  // Local: the provider's socket
    std::string address;           // Tcp: the provider machine's loopback address
    uint16_t port = 0;             // Tcp: the site's DMI port
    std::string rpc;
    std::string transport;
};

// The provider's local socket on a machine: <machine>/run/dmispd.sock.
std::filesystem::path local_socket(const rwd::site::Machine& machine);

// Opens a connection (the test connector, when one is set, else open_connection()). It is safe for use by several threads at once, with several requests in
// flight; its replies are allocated under `reply_memdsc`. DMIERR_SERVER_UNAVAILABLE (0x503) when nothing
// answers at the endpoint; a connection that breaks later answers DMIERR_COMMUNICATION_FAILURE
// (0x500) for the calls in flight and DMIERR_SERVER_UNAVAILABLE for every later call. Null with the status on failure.
std::shared_ptr<Management> connect(const Endpoint& endpoint, DmiMemDsc reply_memdsc, DmiErrorStatus* status);

// A connection over the provider's sockets, with the calls beyond the management interface: the
// protocol's other operations (DmiOriginateEvent, the test switches) through call(). Thread-safe
// like every Management; its management calls are call() with the matching request.
class Connection : public Management {
public:
    // Sends one request and waits for its reply, decoded under the connection's reply descriptor
    // into `reply` (which then owns the records). The returned status is the call's status, or
    // DMIERR_COMMUNICATION_FAILURE when the connection broke while the call was in flight (or the
    // reply was malformed), DMIERR_SERVER_UNAVAILABLE when it was broken before.
    virtual DmiErrorStatus call(const protocol::Request& request, protocol::Reply& reply) = 0;
    // Whether the connection still works (false once it broke).
    virtual bool alive() const = 0;
    DmiMemDsc reply_descriptor() const { return reply_memdsc_; }

protected:
    explicit Connection(DmiMemDsc reply_memdsc) : reply_memdsc_(reply_memdsc) {}
    DmiMemDsc reply_memdsc_;
};

// Opens a connection over the sockets (the test connector is not consulted): the statuses of
// connect(), and the status the provider's hello answers (DMIERR_RPC_TYPE_NOT_SUPPORTED,
// DMIERR_RPC_TRANSPORT_UNAVAILABLE, DMIERR_INVALID_RPC_TRANSPORT). Over TCP the connect and the
// site's proof (both sides prove the site's secret for this machine, address, port and protocol,
// site/proof.h) stay within call_timeout(); `why` (when given) gets the sentence of a failure to
// connect or to prove, such as a listener that is not the site's provider there.
std::shared_ptr<Connection> open_connection(const Endpoint& endpoint, DmiMemDsc reply_memdsc,
                                            DmiErrorStatus* status, std::string* why = nullptr);

// The endpoint of a machine's provider as seen from the machine this process runs on: its local
// socket when `machine` is `here` (same name), else TCP to its address and the site's DMI port.
// `rpc` and `transport` are what the hello carries ("dce" and "ncacn_ip_tcp" by default).
Endpoint endpoint_for(const rwd::site::Site& site, const rwd::site::Machine& machine, std::string_view here,
                      std::string rpc = "dce", std::string transport = "ncacn_ip_tcp");

// How long one call (the hello of a new connection included) waits for its reply: the environment's
// RWD_DMI_CALL_TIMEOUT_MS, read once per process, 10000 when it is unset or not a number; 0 means no
// limit. A call whose time runs out breaks its connection: it and every call in flight answer
// DMIERR_COMMUNICATION_FAILURE, every later call DMIERR_SERVER_UNAVAILABLE, as when the provider hung
// up (a stopped provider keeps its socket open and would otherwise hold every caller for ever). The
// deadline runs on the steady clock, not the process clock: a thread blocked on a socket cannot be
// woken by a manual clock.
std::chrono::milliseconds call_timeout();
// The value of the setting's text (`text` may be null): its number, or `fallback` when it is no number.
std::chrono::milliseconds parse_call_timeout(const char* text, std::chrono::milliseconds fallback);
// Tests may set the time-out of the calls that start afterwards (a negative value restores the setting).
void set_call_timeout_for_tests(std::chrono::milliseconds timeout);

// Tests may put another way of connecting in place of the sockets (an empty function restores them).
using Connector = std::function<std::shared_ptr<Management>(const Endpoint&, DmiMemDsc, DmiErrorStatus*)>;
void set_connector_for_tests(Connector connector);

}  // namespace rwd::dmi::client
