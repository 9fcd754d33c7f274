#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "dmi/ci.h"
#include "dmi/client.h"
#include "dmi/protocol.h"
#include "dmi/status.h"
#include "dmi/util.h"
#include "dmi/wire.h"
#include "site/site.h"

namespace rwd::dmi::ci {

namespace {

namespace pr = rwd::dmi::protocol;

// Threads serving one registration: up to five calls run at once.
constexpr int kThreads = 5;
// A call that runs longer than this lets another thread of the pool take the calls read with it.
constexpr long kLongCallNs = 10'000'000;
// What woke a thread of the pool (the tag of its epoll entry).
enum Source : uint32_t { kInput, kEnd, kLongCall };

void free_by_owner(DmiAttributeData* data) {
    if (!data) return;
    DmiMemDsc d = nullptr;
    mem_descriptor_of(data, &d);
    DmiFreeAttributeData(data, d);
}

// One registration: its connection and the pool that reads it and runs the entry points. The idle
// threads of the pool wait in one epoll set, in which the connection is armed for one wake-up at a
// time: the thread it wakes reads all the input there is, hands the replies to this library's own
// requests to their waiters, arms the connection again and serves the calls it read itself, in
// turn. So a call costs no wake-up besides its input's: another thread wakes only when more input
// comes while this one serves, or when a call runs long while others read with it wait (a timer in
// the same set, armed only then).
class Channel {
public:
    explicit Channel(const DmiRegisterInfo& info) : info_(info) { info_.accessData = nullptr; }
    ~Channel() { shut_down(); }

    DmiErrorStatus open(const DmiRegisterInfo& info, DmiString** level) {
        DmiErrorStatus st = 0;
        rwd::site::Machine here;
        try {
            here = rwd::site::current_machine();
        } catch (const std::exception&) {
            return DMIERR_SP_INACTIVE;
        }
        const std::string path = client::local_socket(here).string();
        sockaddr_un ua{};
        ua.sun_family = AF_UNIX;
        if (path.size() >= sizeof ua.sun_path) return DMIERR_SP_INACTIVE;
        std::memcpy(ua.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&ua), sizeof ua) != 0) return DMIERR_SP_INACTIVE;
        ep_ = ::epoll_create1(EPOLL_CLOEXEC);
        end_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (ep_ < 0 || end_ < 0 || timer_ < 0 || !watch(EPOLL_CTL_ADD, fd_, EPOLLIN | EPOLLONESHOT, kInput) ||
            !watch(EPOLL_CTL_ADD, end_, EPOLLIN, kEnd) || !watch(EPOLL_CTL_ADD, timer_, EPOLLIN, kLongCall))
            return DMIERR_OUT_OF_MEMORY;  // out of descriptors
        for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { pool_loop(); });

        Owned<DmiString> rpc(DmiNewString("local", nullptr, &st));
        Owned<DmiString> transport(DmiNewString("", nullptr, &st));
        pr::Request hello(pr::Op::Hello);
        hello.string = rpc.get();
        hello.string2 = transport.get();
        pr::Reply hr;
        if ((st = call(hello, hr))) return st;
        // The provider may send a walked row as one call. One that does not know this request
        // refuses it and sends the single calls only.
        pr::Request answers(pr::Op::CiAnswers);
        answers.count = pr::kCiAnswersGetRow;
        pr::Reply ar;
        if ((st = call(answers, ar)) == DMIERR_COMMUNICATION_FAILURE || st == DMIERR_SERVER_UNAVAILABLE) return st;

        pr::Request q(pr::Op::RegisterCi);
        q.comp = info.componentId;
        q.accessList = info.accessData;
        pr::Reply r;
        if ((st = call(q, r))) return st;
        handle_ = r.handle;
        if (level) {
            *level = r.string;
            r.string = nullptr;
        }
        return DMIERR_NO_ERROR;
    }

    DmiHandle handle() const { return handle_; }

    DmiErrorStatus unregister() {
        pr::Request q(pr::Op::UnregisterCi);
        q.handle = handle_;
        pr::Reply r;
        DmiErrorStatus st = call(q, r);
        if (st == DMIERR_COMMUNICATION_FAILURE || st == DMIERR_SERVER_UNAVAILABLE) st = DMIERR_UNKNOWN_CI_REGISTRY;
        shut_down();
        return st;
    }

    // The connection to the provider is gone (the provider stopped, or it broke).
    bool broken() {
        std::lock_guard lock(m_);
        return broken_ || down_;
    }

private:
    // A request of this library to the provider (hello, register, unregister), answered by the reader.
    DmiErrorStatus call(const pr::Request& q, pr::Reply& r) {
        std::vector<uint8_t> body, bytes;
        if (DmiErrorStatus st = pr::encode_request(q, body)) return st;
        uint32_t id;
        {
            std::lock_guard lock(m_);
            if (broken_) return DMIERR_SERVER_UNAVAILABLE;
            id = next_id_++;
            replies_[id];  // waiting
        }
        wire::encode_frame(wire::FrameType::Request, id, static_cast<uint16_t>(q.op), body, bytes);
        if (!send(bytes)) {
            std::lock_guard lock(m_);
            replies_.erase(id);
            return DMIERR_COMMUNICATION_FAILURE;
        }
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return broken_ || replies_[id].has_value(); });
        std::optional<wire::Frame> f = std::move(replies_[id]);
        replies_.erase(id);
        lock.unlock();
        if (!f) return DMIERR_COMMUNICATION_FAILURE;
        if (f->op != static_cast<uint16_t>(q.op)) return DMIERR_COMMUNICATION_FAILURE;
        r.dsc = nullptr;
        if (DmiErrorStatus st = pr::decode_reply(q.op, f->body, r, nullptr)) return st;
        return r.status;
    }

    bool send(const std::vector<uint8_t>& bytes) {
        std::lock_guard lock(write_m_);
        return wire::send_all(fd_, bytes);
    }

    void fail() {
        std::lock_guard lock(m_);
        fail_locked();
    }

    void fail_locked() {
        if (!broken_) {
            broken_ = true;
            ::shutdown(fd_, SHUT_RDWR);
            end_pool();
        }
        cv_.notify_all();
    }

    bool watch(int how, int fd, uint32_t events, Source source) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u32 = source;
        return ::epoll_ctl(ep_, how, fd, &ev) == 0;
    }

    // Wakes the idle threads of the pool to leave: the end's eventfd is never read, so every wait
    // in the set returns at once from now on; each thread that leaves writes it again, waking the
    // next of those that already waited.
    void end_pool() {
        const uint64_t one = 1;
        if (end_ >= 0) (void)!::write(end_, &one, sizeof one);
    }

    // Arms the long-call timer while calls read with the one now served wait behind it (each call
    // taken restarts it), and disarms it once none waits.
    void long_call_timer(bool on) {
        if (!on && !timer_on_) return;
        itimerspec t{};
        t.it_value.tv_nsec = on ? kLongCallNs : 0;
        timer_on_ = ::timerfd_settime(timer_, 0, &t, nullptr) == 0 && on;
    }

    void pool_loop() {
        for (;;) {
            epoll_event evs[3];
            const int n = ::epoll_wait(ep_, evs, 3, -1);
            if (n < 0 && errno == EINTR) continue;
            std::unique_lock lock(m_);
            if (n < 0) fail_locked();
            for (int i = 0; i < n; ++i) {
                if (evs[i].data.u32 == kInput) read_input();
                if (evs[i].data.u32 == kLongCall) {
                    uint64_t expired;
                    (void)!::read(timer_, &expired, sizeof expired);
                }
            }
            serve_read_calls(lock);
            if (broken_ || stopping_) {
                end_pool();
                return;
            }
        }
    }

    // Reads all the connection's input there is (the lock held; the recv does not block): replies
    // to this library's own requests go to their waiters, calls of the provider to the queue. Then
    // the connection is armed again, so that more input wakes an idle thread. Once stopping nothing
    // more is read; the calls already received are still served.
    void read_input() {
        while (!broken_ && !stopping_) {
            const ssize_t n = ::recv(fd_, in_.data(), in_.size(), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) return fail_locked();  // the end of the connection or its fault
            frames_.feed(std::span<const uint8_t>(in_.data(), static_cast<size_t>(n)));
            if (static_cast<size_t>(n) < in_.size()) break;  // all there was
        }
        for (wire::Frame f; !broken_;) {
            const auto res = frames_.next(f);
            if (res == wire::FrameReader::Result::NeedMore) break;
            if (res == wire::FrameReader::Result::Failed) return fail_locked();
            if (f.type == wire::FrameType::Reply) {
                auto it = replies_.find(f.id);
                if (it == replies_.end() || it->second) return fail_locked();
                it->second = std::move(f);
                cv_.notify_all();
                continue;
            }
            if (!pr::is_ci_call(static_cast<pr::Op>(f.op))) return fail_locked();
            calls_.push_back(std::move(f));
        }
        if (!broken_ && !stopping_ && !watch(EPOLL_CTL_MOD, fd_, EPOLLIN | EPOLLONESHOT, kInput)) fail_locked();
    }

    // Serves the calls read and not yet taken, in turn, until none is left (the lock held except
    // while serving). Once broken, they are dropped: no answer could go out.
    void serve_read_calls(std::unique_lock<std::mutex>& lock) {
        while (!broken_ && !calls_.empty()) {
            wire::Frame f = std::move(calls_.front());
            calls_.pop_front();
            long_call_timer(!calls_.empty());
            lock.unlock();
            serve(f);
            lock.lock();
        }
    }

    // Runs one call of the provider into the entry points and answers it.
    void serve(const wire::Frame& f) {
        const auto op = static_cast<pr::Op>(f.op);
        pr::Request q;
        pr::Reply r;
        if (DmiErrorStatus st = pr::decode_request(op, f.body, q, nullptr)) {
            fail();  // a malformed call: this connection is not to be trusted
            (void)st;
            return;
        }
        auto* lang = const_cast<DmiString*>(q.string);
        auto* keys = const_cast<DmiAttributeValues*>(q.keys);
        auto* data = const_cast<DmiAttributeData*>(q.attrData);
        auto* row = const_cast<DmiRowData*>(q.row);
        DmiAttributeData* out = nullptr;
        auto run = [](auto fn, auto... args) -> DmiErrorStatus {
            return fn ? fn(args...) : DMIERR_NULL_ACCESS_FUNCTION;
        };
        switch (op) {
        case pr::Op::CiGetAttribute: r.status = run(info_.ciGetAttribute, q.comp, q.group, q.attr, lang, keys, &out); break;
        case pr::Op::CiGetNextAttribute:
            r.status = run(info_.ciGetNextAttribute, q.comp, q.group, q.attr, lang, keys, &out);
            break;
        case pr::Op::CiSetAttribute: r.status = run(info_.ciSetAttribute, q.comp, q.group, q.attr, lang, keys, data); break;
        case pr::Op::CiReserveAttribute: r.status = run(info_.ciReserveAttribute, q.comp, q.group, q.attr, keys, data); break;
        case pr::Op::CiReleaseAttribute: r.status = run(info_.ciReleaseAttribute, q.comp, q.group, q.attr, keys, data); break;
        case pr::Op::CiAddRow: r.status = run(info_.ciAddRow, row); break;
        case pr::Op::CiDeleteRow: r.status = run(info_.ciDeleteRow, row); break;
        case pr::Op::CiGetRow: get_row(q, r); break;
        default: r.status = DMIERR_ILLEGAL_COMMAND; break;
        }
        if (r.status == DMIERR_NO_ERROR) r.attrData = out;
        std::vector<uint8_t> body, bytes;
        if (DmiErrorStatus st = pr::encode_reply(op, r, body)) {
            pr::Reply refused;
            refused.status = st;
            pr::encode_reply(op, refused, body);
        }
        r.attrData = nullptr;
        free_by_owner(out);  // under the descriptor the instrumentation allocated it with
        for (auto& m : r.members) free_by_owner(m.data);
        r.members.clear();
        wire::encode_frame(wire::FrameType::Reply, f.id, f.op, body, bytes);
        if (!send(bytes)) fail();
    }

    // One walked row (CiGetRow), asked of the entry points as the provider would ask it call by
    // call: the key attributes by get-next with the given keys (or by get without keys for the
    // first row), then the others by get with the keys those answered (without key attributes,
    // with the given keys); each call with its own copy of the keys, in turn, up to and including
    // the first that fails. One member per attribute asked; the data stays the instrumentation's.
    void get_row(const pr::Request& q, pr::Reply& r) {
        const size_t n = q.ids ? q.ids->size : 0;
        if ((q.mode != DMI_FIRST && q.mode != DMI_NEXT) || q.count > n) {
            r.status = DMIERR_ILL_FORMED_COMMAND;
            return;
        }
        const bool next = q.mode == DMI_NEXT;
        const size_t key_count = q.count;
        std::vector<DmiAttributeData> found(key_count);  // the keys' answers, as the row's keys
        DmiAttributeValues row_keys{static_cast<DmiUnsigned>(key_count), found.data()};
        auto* lang = const_cast<DmiString*>(q.string);
        r.members.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const bool key = i < key_count;
            const DmiAttributeValues* keys = key ? (next ? q.keys : nullptr) : (key_count ? &row_keys : q.keys);
            DmiErrorStatus st = 0;
            Owned<DmiAttributeValues> copy(keys ? DmiDupAttributeValues(keys, nullptr, &st) : nullptr);
            DmiAttributeData* out = nullptr;
            if (keys && !copy) st = st ? st : DMIERR_OUT_OF_MEMORY;
            else {
                auto fn = key && next ? info_.ciGetNextAttribute : info_.ciGetAttribute;
                st = fn ? fn(q.comp, q.group, q.ids->list[i], lang, copy.get(), &out) : DMIERR_NULL_ACCESS_FUNCTION;
            }
            if (st) {
                free_by_owner(out);
                out = nullptr;
            }
            r.members.push_back({st, out});
            if (st || !out) return;
            if (key) found[i] = {q.ids->list[i], out->data};
        }
    }

    void shut_down() {
        {
            std::lock_guard lock(m_);
            if (down_) return;
            down_ = true;
            stopping_ = true;
            cv_.notify_all();
            // Nothing more is read; the calls in flight finish and answer (the socket still
            // sends), the calls already received are served, then the pool ends.
            if (fd_ >= 0 && !broken_) ::shutdown(fd_, SHUT_RD);
            end_pool();
        }
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        for (int* fd : {&fd_, &ep_, &end_, &timer_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    DmiRegisterInfo info_;
    int fd_ = -1;
    int ep_ = -1, end_ = -1, timer_ = -1;  // the pool's epoll set, the end, the long-call timer
    DmiHandle handle_ = 0;
    std::vector<std::thread> threads_;
    std::mutex m_, write_m_;
    std::condition_variable cv_;  // replies to this library's own requests, the broken flag
    bool broken_ = false, stopping_ = false, down_ = false;
    bool timer_on_ = false;
    uint32_t next_id_ = 1;
    std::map<uint32_t, std::optional<wire::Frame>> replies_;
    std::deque<wire::Frame> calls_;  // calls of the provider read and not yet taken
    wire::FrameReader frames_;       // read under m_, like in_
    std::vector<uint8_t> in_ = std::vector<uint8_t>(64 * 1024);
};

std::mutex g_mutex;
std::map<DmiHandle, std::unique_ptr<Channel>> g_channels;
std::shared_ptr<Management> g_management;
uint64_t g_connection = 0;  // counts the connections made

}  // namespace

bool registration_alive(DmiHandle ciHandle) {
    std::lock_guard lock(g_mutex);
    auto it = g_channels.find(ciHandle);
    return it != g_channels.end() && !it->second->broken();
}

std::shared_ptr<Management> local_provider(DmiErrorStatus* status) {
    DmiErrorStatus st = 0;
    std::lock_guard lock(g_mutex);
    auto* c = dynamic_cast<client::Connection*>(g_management.get());
    if (!g_management || (c && !c->alive())) {
        g_management.reset();
        try {
            client::Endpoint e;
            e.kind = client::Endpoint::Kind::Local;
            e.socket = client::local_socket(rwd::site::current_machine());
            e.rpc = "local";
            g_management = client::connect(e, nullptr, &st);
            if (g_management) ++g_connection;
        } catch (const std::exception&) {
            st = DMIERR_SP_INACTIVE;
        }
    }
    if (status) *status = g_management ? DMIERR_NO_ERROR : (st ? st : DMIERR_SERVER_UNAVAILABLE);
    return g_management;
}

uint64_t local_connection(DmiErrorStatus* status) {
    if (!local_provider(status)) return 0;
    std::lock_guard lock(g_mutex);
    return g_connection;
}

void drop_local_provider() {
    std::lock_guard lock(g_mutex);
    g_management.reset();
}

}  // namespace rwd::dmi::ci

using rwd::dmi::ci::Channel;
using rwd::dmi::ci::g_channels;
using rwd::dmi::ci::g_mutex;

extern "C" DmiErrorStatus DmiRegisterCi(const DmiRegisterInfo* regInfo, DmiHandle* ciHandle, DmiString** dmiSpecLevel) {
    if (ciHandle) *ciHandle = 0;
    if (dmiSpecLevel) *dmiSpecLevel = nullptr;
    if (!regInfo || !ciHandle) return DMIERR_NO_RESPONSE_BUFFER;
    try {
        auto channel = std::make_unique<Channel>(*regInfo);
        if (DmiErrorStatus st = channel->open(*regInfo, dmiSpecLevel)) return st;
        *ciHandle = channel->handle();
        std::lock_guard lock(g_mutex);
        g_channels[*ciHandle] = std::move(channel);
        return DMIERR_NO_ERROR;
    } catch (...) {
        return DMIERR_OUT_OF_MEMORY;
    }
}

extern "C" DmiErrorStatus DmiUnregisterCi(DmiHandle ciHandle) {
    std::unique_ptr<Channel> channel;
    {
        std::lock_guard lock(g_mutex);
        auto it = g_channels.find(ciHandle);
        if (it == g_channels.end()) return DMIERR_UNKNOWN_CI_REGISTRY;
        channel = std::move(it->second);
        g_channels.erase(it);
    }
    return channel->unregister();
}

extern "C" DmiErrorStatus DmiOriginateEvent(DmiId compId, const DmiString* language, const DmiTimestamp* timestamp,
                                            const DmiMultiRowData* rowData) {
    DmiErrorStatus st = 0;
    auto m = rwd::dmi::ci::local_provider(&st);
    auto* c = dynamic_cast<rwd::dmi::client::Connection*>(m.get());
    if (!c) return st ? st : DMIERR_SERVER_UNAVAILABLE;
    rwd::dmi::protocol::Request q(rwd::dmi::protocol::Op::OriginateEvent);
    q.comp = compId;
    q.string = language;
    q.time = timestamp;
    q.rows = rowData;
    rwd::dmi::protocol::Reply r;
    return c->call(q, r);
}

// The management calls as C entry points, each over the process's connection to the local provider.
namespace {

template <class F>
DmiErrorStatus on_local_provider(F&& call) noexcept {
    try {
        DmiErrorStatus st = 0;
        auto m = rwd::dmi::ci::local_provider(&st);
        if (!m) return st ? st : DMIERR_SERVER_UNAVAILABLE;
        return call(*m);
    } catch (...) {
        return DMIERR_OUT_OF_MEMORY;
    }
}

}  // namespace

#define RWD_DMI_CI_MANAGEMENT_EXPORT(name, params, args, wire)                                  \
    extern "C" DmiErrorStatus Dmi##name params {                                                \
        return on_local_provider([&](rwd::dmi::Management& m) { return m.Dmi##name args; });    \
    }
DMI_MANAGEMENT_CALLS(RWD_DMI_CI_MANAGEMENT_EXPORT)
#undef RWD_DMI_CI_MANAGEMENT_EXPORT
