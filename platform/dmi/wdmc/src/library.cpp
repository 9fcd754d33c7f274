// The management entry points: handles of this library mapped to (connection, provider handle),
// connections shared per endpoint, the per-thread default node, the indication callback table.
#include <cstdlib>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include "site/site.h"
#include "wdmc_internal.h"

namespace rwd::dmi::wdmc {
namespace {

// One connection to a provider, shared by the handles registered on it.
struct Connection {
    std::string key;
    std::shared_ptr<Management> management;
    // The loopback address of the provider's machine (the sender of its indications).
    std::string machine_address;
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The machine an endpoint reaches: the TCP address, or the current machine for its local socket.
std::string machine_address_of(const client::Endpoint& endpoint) {
    if (endpoint.kind == client::Endpoint::Kind::Tcp) return endpoint.address;
    try {
        return rwd::site::current_machine().address;
    } catch (...) {
        return {};
    }
}

struct Binding {
    std::shared_ptr<Connection> connection;
    DmiHandle provider_handle = 0;
};

// A socket connection knows when it broke; any other kind (a test connector's) is tried.
bool usable(const Connection& c) {
    const auto* socket = dynamic_cast<const client::Connection*>(c.management.get());
    return !socket || socket->alive();
}

// Statuses that mean the provider cannot be reached on that connection any more.
bool link_failure(DmiErrorStatus status) {
    return status == DMIERR_COMMUNICATION_FAILURE || status == DMIERR_SERVER_UNAVAILABLE;
}

class Library {
public:
    // The connection for an endpoint: the shared one, unless `renew` asks for a new one in its place.
    std::shared_ptr<Connection> connection(const client::Endpoint& endpoint, bool renew, bool* made,
                                           DmiErrorStatus* status) {
        const std::string key = endpoint_key(endpoint);
        *made = false;
        if (!renew) {
            std::lock_guard lock(connections_mutex_);
            auto it = connections_.find(key);
            if (it != connections_.end()) {
                std::shared_ptr<Connection> c = it->second.lock();
                if (c && usable(*c)) return c;
                connections_.erase(it);
            }
        }
        // Connecting happens outside the lock, so that a slow node does not hold up the others.
        DmiErrorStatus st = DMIERR_SERVER_UNAVAILABLE;
        std::shared_ptr<Management> m = client::connect(endpoint, DmiGetClientMemDsc(nullptr), &st);
        if (!m) {
            *status = st ? st : DMIERR_SERVER_UNAVAILABLE;
            return nullptr;
        }
        auto c = std::make_shared<Connection>(Connection{key, std::move(m), machine_address_of(endpoint)});
        std::lock_guard lock(connections_mutex_);
        if (!renew) {
            // Another thread may have connected meanwhile: share its connection.
            auto it = connections_.find(key);
            if (it != connections_.end()) {
                std::shared_ptr<Connection> other = it->second.lock();
                if (other && usable(*other)) return other;
            }
        }
        connections_[key] = c;
        *made = true;
        return c;
    }

    DmiErrorStatus register_at(const client::Endpoint& endpoint, DmiHandle* handle) {
        bool renew = false;
        for (;;) {
            bool made = false;
            DmiErrorStatus st = DMIERR_NO_ERROR;
            std::shared_ptr<Connection> c = connection(endpoint, renew, &made, &st);
            if (!c) return st;
            DmiHandle provider_handle = 0;
            st = c->management->DmiRegister(&provider_handle);
            if (st == DMIERR_NO_ERROR) {
                try {
                    *handle = add(Binding{c, provider_handle});
                } catch (...) {
                    c->management->DmiUnregister(provider_handle);
                    throw;
                }
                return DMIERR_NO_ERROR;
            }
            // A connection this refusal leaves without handles has closed.
            c.reset();
            forget_closed();
            // A shared connection that broke since it was made: once more on a new one (the provider
            // may have been restarted).
            if (link_failure(st) && !made && !renew) {
                renew = true;
                continue;
            }
            return st;
        }
    }

    DmiHandle add(Binding binding) {
        std::unique_lock lock(handles_mutex_);
        DmiHandle h = next_handle_++;
        if (next_handle_ == 0) next_handle_ = 1;
        handles_.emplace(h, std::move(binding));
        return h;
    }

    bool find(DmiHandle handle, Binding* out) {
        std::shared_lock lock(handles_mutex_);
        auto it = handles_.find(handle);
        if (it == handles_.end()) return false;
        *out = it->second;
        return true;
    }

    void remove(DmiHandle handle) {
        Binding gone;
        {
            std::unique_lock lock(handles_mutex_);
            auto it = handles_.find(handle);
            if (it == handles_.end()) return;
            gone = std::move(it->second);
            handles_.erase(it);
        }
        // The connection closes here when this was its last handle, outside the lock.
        gone = Binding{};
        forget_closed();
    }

    // The entries the library keeps on the heap: connections (closed ones included) and handles.
    size_t entries() {
        std::lock_guard clock(connections_mutex_);
        std::shared_lock hlock(handles_mutex_);
        return connections_.size() + handles_.size();
    }

    // Whether a handle of this process is registered with the provider of the machine at `address`.
    bool registered_with(std::string_view address) {
        std::shared_lock lock(handles_mutex_);
        for (const auto& [h, b] : handles_)
            if (b.connection && !b.connection->machine_address.empty() &&
                equal_ignoring_case(b.connection->machine_address, address))
                return true;
        return false;
    }

    DmiIndicationCallbackTable callbacks() {
        std::lock_guard lock(callbacks_mutex_);
        return callbacks_;
    }

    void set_callbacks(const DmiIndicationCallbackTable* table, DmiIndicationCallbackTable* previous) {
        std::lock_guard lock(callbacks_mutex_);
        if (previous) *previous = callbacks_;
        callbacks_ = table ? *table : DmiIndicationCallbackTable{};
    }

private:
    // Drops the entries of connections that have closed. A library loaded by name is unloaded with
    // its last FreeLibrary, and what it still held then was lost for good: with every handle released
    // it holds nothing on the heap.
    void forget_closed() {
        std::lock_guard lock(connections_mutex_);
        for (auto it = connections_.begin(); it != connections_.end();)
            it = it->second.expired() ? connections_.erase(it) : std::next(it);
    }

    std::mutex connections_mutex_;
    std::map<std::string, std::weak_ptr<Connection>> connections_;
    std::shared_mutex handles_mutex_;
    std::map<DmiHandle, Binding> handles_;  // an empty map holds no memory (a hash table keeps its buckets)
    DmiHandle next_handle_ = 1;
    std::mutex callbacks_mutex_;
    DmiIndicationCallbackTable callbacks_{};
};

// Never destroyed: programs may call in from their static destructors. It lives in the library's own
// storage, not on the heap (see forget_closed).
Library& library() {
    alignas(Library) static unsigned char storage[sizeof(Library)];
    static Library* l = new (storage) Library;
    return *l;
}

}  // namespace

bool registered_with(std::string_view address) { return library().registered_with(address); }
size_t library_entries() { return library().entries(); }
DmiIndicationCallbackTable callbacks_in_force() { return library().callbacks(); }

namespace {

// The calling thread's default node; unset means the local provider of the machine the process runs
// on at the time of the call.
struct DefaultNode {
    bool set = false;
    NodeText text;
    client::Endpoint endpoint;
    // The site and machine the endpoint was worked out for ($RWD_SITE, $RWD_MACHINE).
    std::string site, machine;
};

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
thread_local DefaultNode t_default;

// Runs an entry point's body; no exception leaves it.
template <class F>
DmiErrorStatus guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return DMIERR_OUT_OF_MEMORY;
    } catch (...) {
        return DMIERR_RPC_GENERAL_FAILURE;
    }
}

// A management call made with a handle of this library, on its own connection.
template <class F>
DmiErrorStatus with_handle(DmiHandle handle, F&& call) noexcept {
    return guarded([&]() -> DmiErrorStatus {
        Binding b;
        if (!library().find(handle, &b)) return DMIERR_ILLEGAL_HANDLE;
        return call(*b.connection->management, b.provider_handle);
    });
}

}  // namespace
}  // namespace rwd::dmi::wdmc

using rwd::dmi::Management;
using rwd::dmi::wdmc::guarded;
using rwd::dmi::wdmc::library;
using rwd::dmi::wdmc::with_handle;
using rwd::dmi::wdmc::t_default;

extern "C" {

DmiErrorStatus DmiRegister(DmiHandle* handle) {
    return guarded([&]() -> DmiErrorStatus {
        if (!handle) return DMIERR_NO_RESPONSE_BUFFER;
        *handle = 0;
        rwd::dmi::client::Endpoint ep;
        if (t_default.set) {
            ep = t_default.endpoint;
        } else if (DmiErrorStatus st = rwd::dmi::wdmc::endpoint_for({}, &ep)) {
            return st;
        }
        return library().register_at(ep, handle);
    });
}

DmiErrorStatus DmiRegisterWithNode(DmiHandle* handle, const DmiNodeAddress* node) {
    return guarded([&]() -> DmiErrorStatus {
        if (!handle) return DMIERR_NO_RESPONSE_BUFFER;
        *handle = 0;
        if (!node) return DMIERR_ILL_FORMED_COMMAND;
        rwd::dmi::client::Endpoint ep;
        if (DmiErrorStatus st = rwd::dmi::wdmc::endpoint_for(rwd::dmi::wdmc::node_text(node), &ep)) return st;
        return library().register_at(ep, handle);
    });
}

DmiErrorStatus DmiUnregister(DmiHandle handle) {
    return guarded([&]() -> DmiErrorStatus {
        rwd::dmi::wdmc::Binding b;
        if (!library().find(handle, &b)) return DMIERR_ILLEGAL_HANDLE;
        DmiErrorStatus st = b.connection->management->DmiUnregister(b.provider_handle);
        b = {};  // the connection is released with its last handle (in remove)
        // On a broken connection the provider has ended the registration with it.
        if (st == DMIERR_NO_ERROR || rwd::dmi::wdmc::link_failure(st)) library().remove(handle);
        return st;
    });
}

DmiErrorStatus DmiSetDefaultNode(const DmiNodeAddress* node, DmiNodeAddress** previous) {
    return guarded([&]() -> DmiErrorStatus {
        if (previous) *previous = nullptr;
        rwd::dmi::wdmc::DefaultNode next;
        if (node) {
            next.text = rwd::dmi::wdmc::node_text(node);
            next.site = rwd::dmi::wdmc::env_text("RWD_SITE");
            next.machine = rwd::dmi::wdmc::env_text("RWD_MACHINE");
            // Setting again the node the thread already has, for the same site and machine, keeps
            // the endpoint already worked out (callers set the default node before every call).
            const rwd::dmi::wdmc::DefaultNode& cur = t_default;
            if (cur.set && cur.text.address == next.text.address && cur.text.rpc == next.text.rpc &&
                cur.text.transport == next.text.transport && cur.site == next.site && cur.machine == next.machine)
                next.endpoint = cur.endpoint;
            else if (DmiErrorStatus st = rwd::dmi::wdmc::endpoint_for(next.text, &next.endpoint))
                return st;
            next.set = true;
        }
        if (previous) {
            DmiErrorStatus st = DMIERR_NO_ERROR;
            const rwd::dmi::wdmc::NodeText& old = t_default.text;
            *previous = DmiNewNodeAddress(old.address.c_str(), old.rpc.c_str(), old.transport.c_str(),
                                          DmiGetClientMemDsc(nullptr), &st);
            if (st) return st;
        }
        t_default = std::move(next);
        return DMIERR_NO_ERROR;
    });
}

// Every call with a handle goes to the provider and handle the library's handle stands for (the
// provider's handle takes the name of the caller's in the argument list).
#define WDMC_HANDLE_CALL(name, params, args, wire)                                  \
    DmiErrorStatus Dmi##name params {                                               \
        return with_handle(handle, [&](Management& m, DmiHandle on_provider) {      \
            const DmiHandle handle = on_provider;                                   \
            return m.Dmi##name args;                                                \
        });                                                                         \
    }
DMI_MANAGEMENT_HANDLE_CALLS(WDMC_HANDLE_CALL)
#undef WDMC_HANDLE_CALL

DmiErrorStatus DmiSetIndicationCallbacks(const DmiIndicationCallbackTable* newTable,
                                         DmiIndicationCallbackTable* previous) {
    return guarded([&]() -> DmiErrorStatus {
        library().set_callbacks(newTable, previous);
        return DMIERR_NO_ERROR;
    });
}

DmiErrorStatus DmiIndicationListen(void) {
    return guarded([&]() -> DmiErrorStatus { return rwd::dmi::wdmc::listener_start(); });
}

DmiErrorStatus DmiStopIndicationListening(void) {
    return guarded([&]() -> DmiErrorStatus { return rwd::dmi::wdmc::listener_stop(); });
}

DmiErrorStatus DmiGetSubscriptionAddress(const DmiString*, const DmiString*, DmiString** address) {
    if (!address) return DMIERR_NO_RESPONSE_BUFFER;
    *address = nullptr;
    return guarded([&]() -> DmiErrorStatus {
        std::string text;
        if (DmiErrorStatus st = rwd::dmi::wdmc::listener_address(&text)) return st;
        DmiErrorStatus st = DMIERR_NO_ERROR;
        *address = DmiNewString(text.c_str(), DmiGetClientMemDsc(nullptr), &st);
        if (!*address) return st ? st : DMIERR_OUT_OF_MEMORY;
        return DMIERR_NO_ERROR;
    });
}

}  // extern "C"
