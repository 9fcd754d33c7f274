/*
 * Turns provider indications into encoded listener requests and has one worker thread write them
 * out. indicate() builds and encodes on the caller's thread, then appends the op and body to a
 * queue under State's mutex. run() pops one item at a time and calls the sender with that mutex
 * released, so a blocked write does not block indicate(). stop() sets a flag under the same mutex,
 * wakes the worker and joins it.
 */
#include "dmi11_feed.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "dmi/protocol.h"
#include "dmi/util.h"

namespace rwd::dmi::daemon {

namespace pr = rwd::dmi::protocol;
namespace dp = rwd::dmi::provider;

struct Dmi11Feed::State {
    Sender send;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<uint16_t, std::vector<uint8_t>>> queue;
    bool stop = false;
    uint64_t dropped = 0;
    uint32_t next_id = 1;
    std::thread thread;

    void run() {
        for (;;) {
            std::pair<uint16_t, std::vector<uint8_t>> item;
            uint32_t id;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return stop || !queue.empty(); });
                // Tested before the queue, so items still waiting at a stop are discarded unsent.
                if (stop) return;
                item = std::move(queue.front());
                queue.pop_front();
                id = next_id++;
                // Id 0 is skipped on wrap: 0xFFFFFFFF is followed by 1.
                if (next_id == 0) next_id = 1;
            }
            if (!send(id, item.first, item.second)) {
                std::lock_guard lock(m);
                // The failed item counts with those behind it: 3 waiting adds 4. The loop goes on,
                // so later indications are tried again.
                dropped += 1 + queue.size();
                queue.clear();
            }
        }
    }
};

Dmi11Feed::Dmi11Feed(Sender send) : state_(std::make_shared<State>()) {
    state_->send = std::move(send);
    state_->thread = std::thread([s = state_] { s->run(); });
}

Dmi11Feed::~Dmi11Feed() { stop(); }

void Dmi11Feed::stop() {
    {
        std::lock_guard lock(state_->m);
        state_->stop = true;
    }
    state_->cv.notify_all();
    // Waits for a send in progress to return. After the join the thread is no longer joinable, so
    // the destructor may follow an explicit stop().
    if (state_->thread.joinable()) state_->thread.join();
}

uint64_t Dmi11Feed::dropped() const {
    std::lock_guard lock(state_->m);
    return state_->dropped;
}

void Dmi11Feed::indicate(const dp::Indication& in) {
    DmiErrorStatus st = 0;
    pr::Request q;
    // The request holds bare pointers into these owners, which must therefore outlive the switch
    // and last until encode_request() has run.
    Owned<DmiString> language, name, description;
    Owned<DmiTimestamp> time;
    Owned<DmiComponentList> components;
    switch (in.kind) {
    case dp::Indication::Kind::Event:
        q.op = pr::Op::DeliverEvent;
        language.reset(DmiNewString(in.language.c_str(), nullptr, &st));
        time.reset(DmiNewTimestamp(nullptr, &st));
        if (!language || !time) return;
        set_text(time.get(), in.time);
        q.string = language.get();
        q.time = time.get();
        q.rows = in.rows;
        break;
    case dp::Indication::Kind::ComponentAdded:
        q.op = pr::Op::ComponentAdded;
        components.reset(DmiNewComponentList(1, nullptr, &st));
        if (!components) return;
        components->list[0].id = in.component;
        components->list[0].name = DmiNewString(in.name.c_str(), nullptr, &st);
        if (!in.description.empty()) components->list[0].description = DmiNewString(in.description.c_str(), nullptr, &st);
        q.components = components.get();
        break;
    case dp::Indication::Kind::ComponentDeleted: q.op = pr::Op::ComponentDeleted; break;
    default: return;  // languages and groups are no DMI 1.1 indications
    }
    q.comp = in.component;
    std::vector<uint8_t> body;
    if (pr::encode_request(q, body)) return;
    std::lock_guard lock(state_->m);
    if (state_->stop) return;
    if (state_->queue.size() >= kFeedQueueLimit) {
        state_->queue.pop_front();
        ++state_->dropped;
    }
    state_->queue.emplace_back(static_cast<uint16_t>(q.op), std::move(body));
    state_->cv.notify_one();
}

}  // namespace rwd::dmi::daemon
