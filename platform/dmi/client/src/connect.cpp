// Placeholder until the socket transport lands: only a test connector reaches a provider.
#include <mutex>

#include "dmi/client.h"
#include "dmi/status.h"

namespace rwd::dmi::client {

namespace {
std::mutex g_mutex;
Connector g_connector;
}  // namespace

std::filesystem::path local_socket(const rwd::site::Machine& machine) { return machine.run() / "dmispd.sock"; }

void set_connector_for_tests(Connector connector) {
    std::lock_guard lock(g_mutex);
    g_connector = std::move(connector);
}

std::shared_ptr<Management> connect(const Endpoint& endpoint, DmiMemDsc reply_memdsc, DmiErrorStatus* status) {
    Connector connector;
    {
        std::lock_guard lock(g_mutex);
        connector = g_connector;
    }
    if (connector) return connector(endpoint, reply_memdsc, status);
    if (status) *status = DMIERR_SERVER_UNAVAILABLE;
    return nullptr;
}

}  // namespace rwd::dmi::client
