// Component instrumentation registered over one local connection of dmispd: the registration is
// routed to that connection, the provider's calls into it travel as requests 0x8008 .. 0x800E on the
// same socket and wait (on the process clock, at most the link's time-out) for the client's reply.
// Several calls may be in flight at once. When the connection ends, every registration made over it
// is withdrawn at once and the calls in flight fail.
//
// A waiting call reads the connection itself (see Reader): while calls wait, one of them at a time
// holds the connection's reading role, hands the replies of the others to them and takes its own,
// so that a reply reaches its caller without a hand-off from the connection's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dmi/protocol.h"
#include "dmi/provider.h"
#include "dmi/wire.h"

namespace rwd::base {
class ClockWait;
}

namespace rwd::dmi::daemon {

// What a call into instrumentation answers when the client did not reply in time.
inline constexpr DmiErrorStatus kCiTimedOut = DMIERR_COMMAND_CANCELED;
// What it answers when the connection ended (or broke) before the reply.
inline constexpr DmiErrorStatus kCiGone = DMIERR_UNKNOWN_CI_REGISTRY;
// The default time-out of one call into instrumentation (ms); dmispd takes
// $RWD_DMISPD_CI_TIMEOUT_MS when set. Above the longest set the baseboard daemon makes (about 1.1 s).
inline constexpr uint32_t kCiDefaultTimeoutMs = 5000;

class CiLink : public std::enable_shared_from_this<CiLink> {
public:
    // Sends whole request frames on the connection with one write (serialised with the
    // connection's other writes); false when the socket is gone.
    using Sender = std::function<bool(const std::vector<uint8_t>& frames)>;

    // How waiting calls read the connection. None is called after close() has returned; read and
    // idle are called outside the link's lock, busy under it.
    struct Reader {
        // Reads once for a waiting call, at most until a short while or the wait's deadline: replies
        // go to deliver(), requests to the connection's own thread. False when another thread holds
        // the reading role; the wait's waker is then woken when the role is free again.
        std::function<bool(rwd::base::ClockWait& wait)> read;
        // No call waits any more: the connection's own thread may read again.
        std::function<void()> idle;
        // A call waits now where none did: the connection's own thread need not watch the socket.
        std::function<void()> busy;
    };

    CiLink(rwd::dmi::provider::Provider& provider, Sender send, uint32_t timeout_ms, Reader reader = {});
    ~CiLink();

    // DmiRegisterCi / DmiUnregisterCi of the connection. A connection withdraws only registrations
    // it made (DMIERR_UNKNOWN_CI_REGISTRY for others).
    void register_ci(const protocol::Request& q, protocol::Reply& r);
    void unregister_ci(const protocol::Request& q, protocol::Reply& r);
    // A reply frame of the client. False for a reply nobody asked for (the connection is then not
    // to be trusted); a late reply to a call that timed out is dropped quietly (true).
    bool deliver(wire::Frame&& frame);
    // The connection ended: registrations withdrawn, calls in flight answer kCiGone. Returns once
    // no waiting call is in the Reader any more.
    void close();
    // The stream of the connection ended or broke (before close()): the calls waiting fail at once
    // with kCiGone and no new call is sent; the registrations stay until close().
    void abort();
    // Whether a call waits for its reply (the connection's own thread then leaves the reading to it).
    bool calls_waiting() const;
    // What the client said its instrumentation answers beyond the seven calls (CiAnswers: bits
    // of protocol::kCiAnswersGetRow ...); none until it says so.
    void set_answers(uint32_t bits);
    uint32_t answers() const;

    // One call into the instrumentation; the reply is decoded under the default descriptor.
    DmiErrorStatus call(const protocol::Request& q, protocol::Reply& r);
    // Several calls at once: all are sent with one write before any reply is waited for, and the
    // replies are taken in whatever order they come (one time-out for all). out[i] is the status of
    // qs[i].
    void call_all(const protocol::Request* qs, protocol::Reply* rs, size_t n, DmiErrorStatus* out);

    struct State;

private:
    void fail_waiting_locked();

    rwd::dmi::provider::Provider& provider_;
    Sender send_;
    uint32_t timeout_ms_;
    Reader reader_;
    std::atomic<uint32_t> answers_{0};
    std::unique_ptr<State> state_;
};

}  // namespace rwd::dmi::daemon
