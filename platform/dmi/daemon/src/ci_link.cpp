#include "ci_link.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <unordered_map>

#include "base/clock.h"
#include "dmi/util.h"

namespace rwd::dmi::daemon {

namespace dp = rwd::dmi::provider;
namespace pr = rwd::dmi::protocol;

namespace {

struct Pending {
    bool done = false;
    bool failed = false;
    wire::Frame frame;
    std::shared_ptr<rwd::base::Waker> waker;
};

}  // namespace

struct CiLink::State {
    mutable std::mutex m;
    bool closed = false;
    int in_reader = 0;                    // calls inside the Reader's functions now
    std::condition_variable reader_left;  // close() waits here until in_reader is 0
    uint32_t next_id = 1;
    std::unordered_map<uint32_t, Pending*> pending;
    std::set<uint32_t> abandoned;  // ids of calls that timed out; their replies are dropped
    std::set<DmiHandle> handles;   // registrations made over this connection
};

namespace {

// The provider's calls into one registration, forwarded over the link.
class CiProxy final : public dp::Instrumentation {
public:
    explicit CiProxy(std::weak_ptr<CiLink> link) : link_(std::move(link)) {}

    DmiErrorStatus get(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k, DmiAttributeData** r) override {
        return get_like(pr::Op::CiGetAttribute, c, g, a, l, k, r);
    }
    DmiErrorStatus get_next(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k,
                            DmiAttributeData** r) override {
        return get_like(pr::Op::CiGetNextAttribute, c, g, a, l, k, r);
    }
    DmiErrorStatus set(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k, DmiAttributeData* v) override {
        pr::Request q(pr::Op::CiSetAttribute);
        address(q, c, g, a, k);
        q.string = l;
        q.attrData = v;
        return simple(q);
    }
    DmiErrorStatus reserve(DmiId c, DmiId g, DmiId a, DmiAttributeValues* k, DmiAttributeData* v) override {
        pr::Request q(pr::Op::CiReserveAttribute);
        address(q, c, g, a, k);
        q.attrData = v;
        return simple(q);
    }
    DmiErrorStatus release(DmiId c, DmiId g, DmiId a, DmiAttributeValues* k, DmiAttributeData* v) override {
        pr::Request q(pr::Op::CiReleaseAttribute);
        address(q, c, g, a, k);
        q.attrData = v;
        return simple(q);
    }
    DmiErrorStatus add_row(DmiRowData* row) override {
        pr::Request q(pr::Op::CiAddRow);
        q.row = row;
        return simple(q);
    }
    DmiErrorStatus delete_row(DmiRowData* row) override {
        pr::Request q(pr::Op::CiDeleteRow);
        q.row = row;
        return simple(q);
    }

private:
    static void address(pr::Request& q, DmiId c, DmiId g, DmiId a, const DmiAttributeValues* k) {
        q.comp = c;
        q.group = g;
        q.attr = a;
        q.keys = k;
    }
    DmiErrorStatus simple(const pr::Request& q) {
        auto link = link_.lock();
        if (!link) return kCiGone;
        pr::Reply r;
        return link->call(q, r);
    }
    DmiErrorStatus get_like(pr::Op op, DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k,
                            DmiAttributeData** out) {
        if (out) *out = nullptr;
        auto link = link_.lock();
        if (!link) return kCiGone;
        pr::Request q(op);
        address(q, c, g, a, k);
        q.string = l;
        pr::Reply r;
        DmiErrorStatus st = link->call(q, r);
        if (st == DMIERR_NO_ERROR && out) {
            *out = r.attrData;
            r.attrData = nullptr;
        }
        return st;
    }

    std::weak_ptr<CiLink> link_;
};

}  // namespace

CiLink::CiLink(dp::Provider& provider, Sender send, uint32_t timeout_ms, Reader reader)
    : provider_(provider),
      send_(std::move(send)),
      timeout_ms_(timeout_ms),
      reader_(std::move(reader)),
      state_(std::make_unique<State>()) {}

CiLink::~CiLink() { close(); }

void CiLink::register_ci(const pr::Request& q, pr::Reply& r) {
    std::vector<DmiAccessData> access;
    if (q.accessList)
        for (DmiUnsigned i = 0; i < q.accessList->size; ++i) access.push_back(q.accessList->list[i]);
    {
        std::lock_guard lock(state_->m);
        if (state_->closed) {
            r.status = kCiGone;
            return;
        }
    }
    DmiHandle handle = 0;
    r.status = provider_.register_ci(q.comp, access, std::make_shared<CiProxy>(weak_from_this()), &handle);
    if (r.status) return;
    {
        std::lock_guard lock(state_->m);
        state_->handles.insert(handle);
    }
    r.handle = handle;
    DmiErrorStatus st = 0;
    r.string = DmiNewString("2.0", r.dsc, &st);
}

void CiLink::unregister_ci(const pr::Request& q, pr::Reply& r) {
    {
        std::lock_guard lock(state_->m);
        if (!state_->handles.erase(q.handle)) {
            r.status = DMIERR_UNKNOWN_CI_REGISTRY;
            return;
        }
    }
    r.status = provider_.unregister_ci(q.handle);
}

bool CiLink::deliver(wire::Frame&& f) {
    std::shared_ptr<rwd::base::Waker> waker;
    {
        std::lock_guard lock(state_->m);
        auto it = state_->pending.find(f.id);
        if (it == state_->pending.end()) return state_->abandoned.erase(f.id) > 0;
        Pending* p = it->second;
        if (p->done || f.op != p->frame.op) return false;
        p->done = true;
        p->frame = std::move(f);
        waker = p->waker;
    }
    if (waker) waker->wake();
    return true;
}

void CiLink::close() {
    std::set<DmiHandle> handles;
    {
        std::unique_lock lock(state_->m);
        if (state_->closed) return;
        state_->closed = true;
        handles.swap(state_->handles);
        for (auto& [id, p] : state_->pending) {
            p->done = true;
            p->failed = true;
            if (p->waker) p->waker->wake();
        }
        // A call reading the connection ends its read (the connection's reading has been ended
        // before close()); after this nothing of the Reader runs any more.
        state_->reader_left.wait(lock, [&] { return state_->in_reader == 0; });
    }
    for (DmiHandle h : handles) provider_.unregister_ci(h);
}

bool CiLink::calls_waiting() const {
    std::lock_guard lock(state_->m);
    return !state_->pending.empty();
}

DmiErrorStatus CiLink::call(const pr::Request& q, pr::Reply& r) {
    std::vector<uint8_t> body;
    if (DmiErrorStatus st = pr::encode_request(q, body)) return st;
    rwd::base::ClockWait wait(rwd::base::deadline_after(timeout_ms_));
    Pending mine;
    mine.frame.op = static_cast<uint16_t>(q.op);
    mine.waker = wait.waker();
    uint32_t id = 0;
    {
        // Sent under the link's lock: once close() has returned no call can reach the socket.
        std::lock_guard lock(state_->m);
        if (state_->closed) return kCiGone;
        do id = state_->next_id++;
        while (id == 0 || state_->pending.count(id) || state_->abandoned.count(id));
        if (!send_(id, mine.frame.op, body)) return kCiGone;
        state_->pending[id] = &mine;
    }
    // Runs one of the Reader's functions unless the link is closed; false when it was.
    auto with_reader = [&](auto&& fn) {
        {
            std::lock_guard lock(state_->m);
            if (state_->closed) return false;
            ++state_->in_reader;
        }
        fn();
        std::lock_guard lock(state_->m);
        if (--state_->in_reader == 0 && state_->closed) state_->reader_left.notify_all();
        return true;
    };
    bool timed_out = false, last = false;
    for (;;) {
        {
            std::lock_guard lock(state_->m);
            if (mine.done || wait.expired()) {
                state_->pending.erase(id);
                last = state_->pending.empty() && !state_->closed;
                if (!mine.done) {
                    timed_out = true;
                    // Bounded: a client that never answers leaves at most this many ids behind.
                    if (state_->abandoned.size() < 4096) state_->abandoned.insert(id);
                }
                break;
            }
        }
        // The waiting thread reads for itself while no other thread reads.
        bool read = false;
        if (reader_.read) with_reader([&] { read = reader_.read(wait); });
        if (!read) wait.park();
    }
    if (last && reader_.idle) with_reader([&] { reader_.idle(); });
    if (timed_out) return kCiTimedOut;
    if (mine.failed) return kCiGone;
    if (DmiErrorStatus st = pr::decode_reply(q.op, mine.frame.body, r, nullptr)) return st;
    return r.status;
}

}  // namespace rwd::dmi::daemon
