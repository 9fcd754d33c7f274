// The client core of the repository: one socket per connection to a machine's wvrepod, several calls
// in flight from any threads, replies matched by request id. One thread at a time reads the socket: a
// waiting call (its own reply and whatever comes before it), or, while notifications are subscribed and
// no call waits, the connection's listener thread. A call not answered within the call time-out ($RWD_WV_CALL_TIMEOUT_MS, default
// 10,000 ms) breaks the connection; a broken connection answers 5 to every call in flight and later.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "worldview/wire.h"

namespace rwd::site {
class Site;
}

namespace rwd::worldview {

// The repository's TCP port of a site: its DMI port + 2 (the service manager has + 1).
uint16_t repository_port(const rwd::site::Site& site);

class Client {
public:
    // Connects to the repository of machine `server` (a name in any case, "\\" accepted, or its
    // address): this machine's over its local socket, another's over TCP from this machine's address,
    // having answered the site's challenge. 0; 11 no such machine or no daemon (or no proof accepted);
    // 13 the daemon refused the hello.
    static int connect(const std::string& server, const std::string& app_id, std::shared_ptr<Client>* out);
    ~Client();

    // Sends `request` (its id is set here) and waits for its reply. 0 with *reply (whose answer is
    // the daemon's); 5 when the connection is or becomes broken.
    int call(wire::Message request, wire::Message* reply);
    // Sends `request` without waiting for its reply (which is dropped when it comes): for a call whose
    // answer nobody needs. The daemon serves a connection's frames in order, so a later call sees its
    // effect. 5 when the connection is or becomes broken.
    int post(wire::Message request);
    // Receives every notification, in the order the daemon sent them, on the thread reading the socket
    // then (the listener, or a call waiting for its reply: the handler must not call this client).
    void on_notify(std::function<void(const wire::Message&)> handler);
    // The repository's machine name as the site spells it.
    const std::string& repository() const;
    bool broken() const;
    // Breaks the connection (the calls in flight answer 5).
    void close();

    struct Impl;

private:
    Client();
    std::shared_ptr<Impl> impl_;
};

}  // namespace rwd::worldview
