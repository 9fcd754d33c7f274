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
    bool broken = false;                  // the stream ended: no call is sent any more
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

    // A walked row in one call where the client answers CiGetRow; otherwise the key's get-next,
    // then the gets together.
    void get_row(DmiId c, DmiId g, bool next, const DmiId* attrs, size_t key_count, size_t n, DmiString* l,
                 const DmiAttributeValues* k, DmiErrorStatus* st, DmiAttributeData** replies) override {
        auto link = link_.lock();
        if (!link || !(link->answers() & pr::kCiAnswersGetRow) || n == 0 || key_count > n)
            return Instrumentation::get_row(c, g, next, attrs, key_count, n, l, k, st, replies);
        for (size_t i = 0; i < n; ++i) {
            st[i] = DMIERR_GET_ERROR;  // not asked
            replies[i] = nullptr;
        }
        DmiErrorStatus s = 0;
        Owned<DmiAttributeIds> ids(DmiNewAttributeIds(static_cast<DmiUnsigned>(n), nullptr, &s));
        if (!ids) {
            st[0] = s ? s : DMIERR_OUT_OF_MEMORY;
            return;
        }
        std::copy(attrs, attrs + n, ids->list);
        pr::Request q(pr::Op::CiGetRow);
        q.comp = c;
        q.group = g;
        q.mode = next ? DMI_NEXT : DMI_FIRST;
        q.string = l;
        q.keys = next ? k : nullptr;
        q.ids = ids.get();
        q.count = static_cast<uint32_t>(key_count);
        pr::Reply r;
        if ((s = link->call(q, r))) {
            st[0] = s;  // the row was not read: its first attribute says why
            return;
        }
        if (r.members.size() > n) {
            st[0] = DMIERR_GET_ERROR;  // more answers than questions: none is used
            return;
        }
        for (size_t i = 0; i < r.members.size(); ++i) {
            st[i] = r.members[i].status;
            replies[i] = r.members[i].data;
            r.members[i].data = nullptr;
        }
    }

    // The gets go out together and are waited for together: one round trip for all of them.
    void get_several(DmiId c, DmiId g, const DmiId* attrs, size_t n, DmiString* l, const DmiAttributeValues* k,
                     DmiErrorStatus* st, DmiAttributeData** replies) override {
        for (size_t i = 0; i < n; ++i) {
            st[i] = kCiGone;
            replies[i] = nullptr;
        }
        auto link = link_.lock();
        if (!link || n == 0) return;
        std::vector<pr::Request> qs(n);
        std::vector<pr::Reply> rs(n);
        for (size_t i = 0; i < n; ++i) {
            qs[i].op = pr::Op::CiGetAttribute;
            address(qs[i], c, g, attrs[i], k);
            qs[i].string = l;
        }
        link->call_all(qs.data(), rs.data(), n, st);
        for (size_t i = 0; i < n; ++i)
            if (st[i] == DMIERR_NO_ERROR) {
                replies[i] = rs[i].attrData;
                rs[i].attrData = nullptr;
            }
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
        fail_waiting_locked();
        // A call reading the connection ends its read (the connection's reading has been ended
        // before close()); after this nothing of the Reader runs any more.
        state_->reader_left.wait(lock, [&] { return state_->in_reader == 0; });
    }
    // The instrumentation went without withdrawing what it registered (a killed daemon).
    for (DmiHandle h : handles) provider_.lose_ci(h);
}

// Under the link's lock: the calls still waiting for a reply fail; a call whose reply has come keeps it.
void CiLink::fail_waiting_locked() {
    for (auto& [id, p] : state_->pending) {
        if (p->done) continue;
        p->done = true;
        p->failed = true;
        if (p->waker) p->waker->wake();
    }
}

void CiLink::abort() {
    std::lock_guard lock(state_->m);
    state_->broken = true;
    fail_waiting_locked();
}

void CiLink::set_answers(uint32_t bits) { answers_ = bits; }

uint32_t CiLink::answers() const { return answers_; }

bool CiLink::calls_waiting() const {
    std::lock_guard lock(state_->m);
    return !state_->pending.empty();
}

DmiErrorStatus CiLink::call(const pr::Request& q, pr::Reply& r) {
    DmiErrorStatus st = 0;
    call_all(&q, &r, 1, &st);
    return st;
}

void CiLink::call_all(const pr::Request* qs, pr::Reply* rs, size_t n, DmiErrorStatus* out) {
    std::vector<std::vector<uint8_t>> bodies(n);
    for (size_t i = 0; i < n; ++i) out[i] = pr::encode_request(qs[i], bodies[i]);
    std::vector<uint8_t> frames;
    rwd::base::ClockWait wait(rwd::base::deadline_after(timeout_ms_));
    std::vector<Pending> mine(n);
    std::vector<uint32_t> ids(n, 0);  // 0: not sent
    bool any = false;
    {
        // Sent under the link's lock: once close() has returned no call can reach the socket.
        std::lock_guard lock(state_->m);
        const bool gone = state_->closed || state_->broken;
        for (size_t i = 0; i < n; ++i) {
            if (out[i]) continue;
            if (gone) {
                out[i] = kCiGone;
                continue;
            }
            mine[i].frame.op = static_cast<uint16_t>(qs[i].op);
            mine[i].waker = wait.waker();
            uint32_t id = 0;
            do id = state_->next_id++;
            while (id == 0 || state_->pending.count(id) || state_->abandoned.count(id));
            // Appended: the frames go out together.
            if ((out[i] = wire::encode_frame(wire::FrameType::Request, id, mine[i].frame.op, bodies[i], frames)))
                continue;
            ids[i] = id;
            any = true;
        }
        if (any && !send_(frames)) {
            for (size_t i = 0; i < n; ++i)
                if (ids[i]) {
                    out[i] = kCiGone;  // the socket is gone
                    ids[i] = 0;
                }
            any = false;
        }
        if (any && state_->pending.empty() && reader_.busy) reader_.busy();
        for (size_t i = 0; i < n; ++i)
            if (ids[i]) state_->pending[ids[i]] = &mine[i];
    }
    if (!any) return;
    // Runs one of the Reader's functions unless the link is closed; false when it was.
    // The count is given back however fn leaves, so that close() never waits for a call that left.
    auto with_reader = [&](auto&& fn) {
        {
            std::lock_guard lock(state_->m);
            if (state_->closed) return false;
            ++state_->in_reader;
        }
        struct Leave {
            State& s;
            ~Leave() {
                std::lock_guard lock(s.m);
                if (--s.in_reader == 0 && s.closed) s.reader_left.notify_all();
            }
        } leave{*state_};
        fn();
        return true;
    };
    std::vector<bool> timed_out(n, false);
    bool last = false;
    for (;;) {
        {
            std::lock_guard lock(state_->m);
            bool all_done = true;
            for (size_t i = 0; i < n && all_done; ++i) all_done = !ids[i] || mine[i].done;
            if (all_done || wait.expired()) {
                for (size_t i = 0; i < n; ++i) {
                    if (!ids[i]) continue;
                    state_->pending.erase(ids[i]);
                    if (!mine[i].done) {
                        timed_out[i] = true;
                        // Bounded: a client that never answers leaves at most this many ids behind.
                        if (state_->abandoned.size() < 4096) state_->abandoned.insert(ids[i]);
                    }
                }
                last = state_->pending.empty() && !state_->closed;
                break;
            }
        }
        // The waiting thread reads for itself while no other thread reads.
        bool read = false;
        if (reader_.read) with_reader([&] { read = reader_.read(wait); });
        if (!read) wait.park();
    }
    if (last && reader_.idle) with_reader([&] { reader_.idle(); });
    for (size_t i = 0; i < n; ++i) {
        if (!ids[i]) continue;
        if (timed_out[i]) out[i] = kCiTimedOut;
        else if (mine[i].failed) out[i] = kCiGone;
        else if (!(out[i] = pr::decode_reply(qs[i].op, mine[i].frame.body, rs[i], nullptr))) out[i] = rs[i].status;
    }
}

}  // namespace rwd::dmi::daemon
