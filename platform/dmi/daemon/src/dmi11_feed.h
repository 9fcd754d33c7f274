// The indications of a DMI 1.1 registration (ListenDmi11): every event, component addition and
// component deletion, unfiltered, pushed on the registering local connection as one-way requests of
// the listener protocol. The provider's caller only encodes and queues; the feed's own thread
// writes, so a slow reader holds up only itself. At most kFeedQueueLimit pushes wait; beyond that
// the oldest is dropped (counted).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dmi/provider.h"

namespace rwd::dmi::daemon {

inline constexpr size_t kFeedQueueLimit = 4096;

class Dmi11Feed : public rwd::dmi::provider::IndicationSink {
public:
    // Writes one request frame on the connection; false when the socket is gone.
    using Sender = std::function<bool(uint32_t id, uint16_t op, const std::vector<uint8_t>& body)>;

    explicit Dmi11Feed(Sender send);
    ~Dmi11Feed() override;  // stops the thread (what is queued is dropped)

    // Stops the thread; nothing is sent afterwards (the connection may then go).
    void stop();
    void indicate(const rwd::dmi::provider::Indication& indication) override;
    uint64_t dropped() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace rwd::dmi::daemon
