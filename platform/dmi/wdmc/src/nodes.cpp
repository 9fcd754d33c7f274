// Node addresses to endpoints: the local provider for an empty address, else a machine of the site
// in the form its transport asks for.
#include <cctype>

#include "site/site.h"
#include "wdmc_internal.h"

namespace rwd::dmi::wdmc {
namespace {

std::string lower(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

enum class Family { Unknown, Tcp, Spx, Ipx };

Family family_of(std::string_view transport) {
    if (transport == "ncacn_ip_tcp" || transport == "tcpip" || transport == "tcp/ip") return Family::Tcp;
    if (transport == "ncacn_spx") return Family::Spx;
    if (transport == "ipx") return Family::Ipx;
    return Family::Unknown;
}

// The machine part of an address in its transport's form; false when the form is not there.
bool strip_form(std::string_view address, Family family, std::string_view rpc, std::string_view transport,
                std::string_view* machine) {
    switch (family) {
    case Family::Tcp:
        if (rpc == "rap" && transport == "tcpip") {
            if (!ends_with(address, ":8000")) return false;
            address.remove_suffix(5);
        }
        break;
    case Family::Spx:
        if (address.empty() || address.front() != '~') return false;
        address.remove_prefix(1);
        break;
    case Family::Ipx:
        if (!ends_with(address, "0000")) return false;
        address.remove_suffix(4);
        break;
    case Family::Unknown: return false;
    }
    if (address.empty()) return false;
    *machine = address;
    return true;
}

}  // namespace

NodeText node_text(const DmiNodeAddress* node) {
    NodeText t;
    if (!node) return t;
    t.address = std::string(text_of(node->address));
    t.rpc = std::string(text_of(node->rpc));
    t.transport = std::string(text_of(node->transport));
    return t;
}

DmiErrorStatus endpoint_for(const NodeText& node, client::Endpoint* out) {
    client::Endpoint ep;
    ep.rpc = lower(node.rpc);
    ep.transport = lower(node.transport);
    try {
        if (node.address.empty()) {
            ep.kind = client::Endpoint::Kind::Local;
            ep.socket = client::local_socket(rwd::site::current_machine());
            *out = std::move(ep);
            return DMIERR_NO_ERROR;
        }
        const Family family = family_of(ep.transport);
        if (family == Family::Unknown) return DMIERR_INVALID_RPC_TRANSPORT;
        std::string_view name;
        if (!strip_form(node.address, family, ep.rpc, ep.transport, &name)) return DMIERR_SERVER_UNAVAILABLE;
        std::shared_ptr<const rwd::site::Site> site = rwd::site::current_site();
        const rwd::site::Machine* machine = site->find(name);
        if (!machine) machine = site->find_by_address(name);
        // Over SPX and IPX a machine is also named by its IPX address: the 20 digits without the dot,
        // bare or as the console writes an IPX address ("0x" before them).
        if (!machine && (family == Family::Spx || family == Family::Ipx)) {
            std::string_view digits = name;
            if (digits.size() == 22 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
            machine = site->find_by_ipx(digits);
        }
        if (!machine) return DMIERR_SERVER_UNAVAILABLE;
        ep.kind = client::Endpoint::Kind::Tcp;
        ep.address = machine->address;
        ep.port = site->dmi_port();
        *out = std::move(ep);
        return DMIERR_NO_ERROR;
    } catch (const rwd::site::SiteError&) {
        // No site or machine to run on: there is no provider to reach.
        return DMIERR_SERVER_UNAVAILABLE;
    }
}

std::string endpoint_key(const client::Endpoint& ep) {
    std::string key = ep.kind == client::Endpoint::Kind::Local ? "local:" + ep.socket.string()
                                                               : "tcp:" + ep.address + ":" + std::to_string(ep.port);
    key += '\n';
    key += ep.rpc;
    key += '\n';
    key += ep.transport;
    return key;
}

}  // namespace rwd::dmi::wdmc
