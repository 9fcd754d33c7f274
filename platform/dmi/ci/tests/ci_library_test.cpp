// The component-instrumentation library against a real dmispd: calls routed to the registering
// process, several at once, withdrawn by DmiUnregisterCi and by the closing of the registering
// connection.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include <sys/un.h>

#include <filesystem>
#include <map>

#include "attack_helpers.h"
#include "dmi/ci.h"
#include "dmispd_helpers.h"

namespace {

using namespace dmispd_test;
namespace pr = rwd::dmi::protocol;
using rwd::dmi::Owned;

// The instrumentation of this test: every attribute reads 42; a set blocks until the test lets it go.
std::atomic<int> g_gets{0};
std::mutex g_set_m;
std::condition_variable g_set_cv;
bool g_set_entered = false, g_set_go = false;

DmiErrorStatus ci_get(DmiId, DmiId, DmiId attr, DmiString*, DmiAttributeValues*, DmiAttributeData** reply) {
    g_gets.fetch_add(1);
    DmiAttributeData* d = DmiNewAttributeData(nullptr, nullptr);
    d->id = attr;
    d->data.type = MIF_INTEGER;
    d->data.value.integer = 42;
    *reply = d;
    return 0;
}

DmiErrorStatus ci_set(DmiId, DmiId, DmiId, DmiString*, DmiAttributeValues*, DmiAttributeData* value) {
    std::unique_lock lock(g_set_m);
    g_set_entered = true;
    g_set_cv.notify_all();
    g_set_cv.wait(lock, [] { return g_set_go; });
    return value && value->data.type == MIF_INTEGER && value->data.value.integer == 7 ? 0 : DMIERR_ILLEGAL_TO_SET;
}

// Keys of key attribute 1, an integer.
Owned<DmiAttributeValues> int_key(int key) {
    Owned<DmiAttributeValues> k(DmiNewAttributeValues(1, nullptr, nullptr));
    k->list[0].id = 1;
    k->list[0].data.type = MIF_INTEGER;
    k->list[0].data.value.integer = key;
    return k;
}

class CiLibrary : public TwoMachines {
protected:
    void SetUp() override {
        // A call into instrumentation that gets no answer fails after this long.
        ::setenv("RWD_DMISPD_CI_TIMEOUT_MS", "300", 1);
        start_ok("SERVER");
        site_.use_machine("SERVER");  // this process is the server's instrumentation
        DmiErrorStatus st = 0;
        local_ = rwd::dmi::ci::local_provider(&st);
        ASSERT_TRUE(local_) << st;
        ASSERT_EQ(local_->DmiRegister(&handle_), 0u);
        const std::string bytes = slurp(kSampleMif);
        Owned<DmiFileDataList> f(DmiNewFileDataList(1, nullptr, nullptr));
        f->list[0].fileType = DMI_MIF_FILE_DATA;
        f->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(bytes.size()), bytes.data(), nullptr, nullptr);
        DmiStringList* errors = nullptr;
        ASSERT_EQ(local_->DmiAddComponent(handle_, f.get(), &comp_, &errors), 0u);
        Owned<DmiStringList> e(errors);
        // A manager on the console, over TCP.
        manager_ = connect("SERVER", &st);
        ASSERT_TRUE(manager_) << st;
        ASSERT_EQ(manager_->DmiRegister(&mh_), 0u);
    }

    DmiErrorStatus read(DmiId attr, int32_t* out) {
        DmiDataUnion* v = nullptr;
        DmiErrorStatus st = manager_->DmiGetAttribute(mh_, comp_, 2, attr, nullptr, &v);
        Owned<DmiDataUnion> value(v);
        if (!st && v) *out = v->value.integer;
        return st;
    }

    // DmiGetMultiple of the manager: attributes `ids` of one row of `group`, with key attribute 1
    // as `key` (0: no keys).
    DmiErrorStatus get_row(DmiId group, DmiRequestMode mode, const std::vector<DmiId>& ids, int key,
                           DmiMultiRowData** out) {
        Owned<DmiMultiRowRequest> q(DmiNewMultiRowRequest(1, nullptr, nullptr));
        q->list[0].compId = comp_;
        q->list[0].groupId = group;
        q->list[0].requestMode = mode;
        q->list[0].ids = DmiNewAttributeIds(static_cast<DmiUnsigned>(ids.size()), nullptr, nullptr);
        std::copy(ids.begin(), ids.end(), q->list[0].ids->list);
        if (key) q->list[0].keyList = int_key(key).release();
        return manager_->DmiGetMultiple(mh_, q.get(), out);
    }

    Owned<DmiAccessDataList> group2() {
        Owned<DmiAccessDataList> access(DmiNewAccessDataList(1, nullptr, nullptr));
        access->list[0] = {2, 0};
        return access;
    }

    std::shared_ptr<rwd::dmi::Management> local_;
    std::shared_ptr<rwd::dmi::client::Connection> manager_;
    DmiHandle handle_ = 0, mh_ = 0;
    DmiId comp_ = 0;
};

TEST_F(CiLibrary, CallsReachTheRegisteringProcessSeveralAtOnceUntilUnregistered) {
    Owned<DmiAccessDataList> access = group2();
    DmiRegisterInfo info{};
    info.componentId = comp_;
    info.ciGetAttribute = ci_get;
    info.ciSetAttribute = ci_set;
    info.accessData = access.get();
    DmiHandle ci = 0;
    DmiString* level = nullptr;
    ASSERT_EQ(DmiRegisterCi(&info, &ci, &level), 0u);
    Owned<DmiString> lv(level);
    EXPECT_NE(ci, 0u);

    int32_t v = 0;
    ASSERT_EQ(read(4, &v), 0u);
    EXPECT_EQ(v, 42);

    // A set that blocks in the instrumentation does not hold up a get (of another manager: the
    // provider serves one connection's requests in turn).
    DmiErrorStatus st = 0;
    auto setter = connect("SERVER", &st);
    ASSERT_TRUE(setter) << st;
    DmiHandle sh = 0;
    ASSERT_EQ(setter->DmiRegister(&sh), 0u);
    auto set = std::async(std::launch::async, [&] {
        DmiDataUnion seven{};
        seven.type = MIF_INTEGER;
        seven.value.integer = 7;
        return setter->DmiSetAttribute(sh, comp_, 2, 4, DMI_SET, nullptr, &seven);
    });
    {
        std::unique_lock lock(g_set_m);
        g_set_cv.wait(lock, [] { return g_set_entered; });
    }
    v = 0;
    EXPECT_EQ(read(4, &v), 0u);
    EXPECT_EQ(v, 42);
    {
        std::lock_guard lock(g_set_m);
        g_set_go = true;
        g_set_cv.notify_all();
    }
    EXPECT_EQ(set.get(), 0u);

    // A null entry point answers its status; unknown handles are refused.
    EXPECT_EQ(DmiUnregisterCi(ci + 1000), DMIERR_UNKNOWN_CI_REGISTRY);
    ASSERT_EQ(DmiUnregisterCi(ci), 0u);
    const int gets = g_gets.load();
    ASSERT_EQ(read(4, &v), 0u);
    EXPECT_EQ(v, -40);  // the provider's own value again
    EXPECT_EQ(g_gets.load(), gets);
    EXPECT_EQ(DmiUnregisterCi(ci), DMIERR_UNKNOWN_CI_REGISTRY);
}

// Registration over a connection that then closes (a killed daemon): withdrawn at once. A
// registration is refused over TCP, and the connection's instrumentation cannot be called by others.
// The management calls are C entry points of the library too, over the process's connection to the
// local provider: a handle of their own, the component listed, class names with their zero counted,
// and a handle that is gone refused.
TEST_F(CiLibrary, TheManagementCallsAreEntryPointsOfTheLibrary) {
    DmiHandle h = 0;
    ASSERT_EQ(::DmiRegister(&h), 0u);
    EXPECT_NE(h, 0u);
    DmiComponentList* list = nullptr;
    ASSERT_EQ(::DmiListComponents(h, DMI_FIRST, 0, 0, 0, 0, &list), 0u);
    Owned<DmiComponentList> components(list);
    bool listed = false;
    for (DmiUnsigned i = 0; i < list->size; ++i) listed = listed || list->list[i].id == comp_;
    EXPECT_TRUE(listed);
    DmiClassNameList* names = nullptr;
    ASSERT_EQ(::DmiListClassNames(h, 0, comp_, &names), 0u);
    Owned<DmiClassNameList> classes(names);
    ASSERT_GT(names->size, 0u);
    const DmiString* first = names->list[0].className;
    EXPECT_EQ(first->size, std::strlen(first->body) + 1);
    DmiDataUnion* v = nullptr;
    EXPECT_EQ(::DmiGetAttribute(h, 1, 1, 1, nullptr, &v), 0u);  // the provider's own component id
    Owned<DmiDataUnion> value(v);
    EXPECT_EQ(::DmiUnregister(h), 0u);
    EXPECT_EQ(::DmiListComponents(h, DMI_FIRST, 0, 0, 0, 0, &list), DMIERR_ILLEGAL_HANDLE);
}

TEST_F(CiLibrary, TheClosingOfTheRegisteringConnectionWithdrawsIt) {
    Owned<DmiAccessDataList> access = group2();
    {
        DmiErrorStatus st = 0;
        const auto site = site_.site();
        auto raw = rwd::dmi::client::open_connection(
            rwd::dmi::client::endpoint_for(site, *site.find("SERVER"), "SERVER"), nullptr, &st);
        ASSERT_TRUE(raw) << st;
        pr::Request q(pr::Op::RegisterCi);
        q.comp = comp_;
        q.accessList = access.get();
        pr::Reply r;
        ASSERT_EQ(raw->call(q, r), 0u);
        // This client reads its socket only while it waits for a reply of its own, so the call into
        // it gets no answer: the get fails after the provider's time-out.
        int32_t v = 0;
        EXPECT_EQ(read(4, &v), DMIERR_COMMAND_CANCELED);
        // Another connection cannot withdraw it.
        auto other = rwd::dmi::client::open_connection(
            rwd::dmi::client::endpoint_for(site, *site.find("SERVER"), "SERVER"), nullptr, &st);
        pr::Request u(pr::Op::UnregisterCi);
        u.handle = r.handle;
        pr::Reply ur;
        EXPECT_EQ(other->call(u, ur), DMIERR_UNKNOWN_CI_REGISTRY);
    }
    // Closed: the provider's own value, at once.
    int32_t v = 0;
    // The provider notices the hang-up on that connection's thread; a get that comes before lands
    // in the closing link and fails at once, so a few reads may race it.
    DmiErrorStatus got = DMIERR_UNKNOWN_CI_REGISTRY;
    dmispd_test::eventually([&] { return (got = read(4, &v)) != DMIERR_UNKNOWN_CI_REGISTRY; });
    ASSERT_EQ(got, 0u);
    EXPECT_EQ(v, -40);

    // Over TCP a registration is refused.
    pr::Request q(pr::Op::RegisterCi);
    q.comp = comp_;
    q.accessList = access.get();
    pr::Reply r;
    EXPECT_EQ(manager_->call(q, r), DMIERR_INSUFFICIENT_PRIVILEGES);
}

// Instrumentation written by hand on a raw local connection of the server: greeted, group 2 of the
// component registered over it, and the daemon's frames read one at a time.
struct RawCi {
    int fd = -1;
    rwd::dmi::wire::FrameReader reader;

    ~RawCi() {
        if (fd >= 0) ::close(fd);
    }
    // Connects, greets and registers; gtest failures on the way.
    void open(const rwd::site::Machine& server, DmiId comp, const DmiAccessDataList* access, uint32_t answers = 0) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = rwd::dmi::client::local_socket(server).string();
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_TRUE(attack::send_all(fd, attack::hello_frame()));
        EXPECT_EQ(attack::reply_status(fd), 0);
        if (answers) {  // what it answers beyond the single calls
            pr::Request a(pr::Op::CiAnswers);
            a.count = answers;
            std::vector<uint8_t> body;
            ASSERT_EQ(pr::encode_request(a, body), 0u);
            ASSERT_TRUE(attack::send_all(fd, attack::frame(pr::Op::CiAnswers, body, 5)));
            EXPECT_EQ(attack::reply_status(fd), 0);
        }
        pr::Request q(pr::Op::RegisterCi);
        q.comp = comp;
        q.accessList = access;
        std::vector<uint8_t> body;
        ASSERT_EQ(pr::encode_request(q, body), 0u);
        ASSERT_TRUE(attack::send_all(fd, attack::frame(pr::Op::RegisterCi, body, 2)));
        EXPECT_EQ(attack::reply_status(fd), 0);
    }
    // The next frame of the daemon (waiting at most 10 s of real time); false at the end.
    bool next(rwd::dmi::wire::Frame& f) {
        namespace wire = rwd::dmi::wire;
        for (;;) {
            const auto res = reader.next(f);
            if (res == wire::FrameReader::Result::Frame) return true;
            if (res == wire::FrameReader::Result::Failed) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) return false;
            uint8_t buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            reader.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        }
    }
    // The next frame, which must be a call into the instrumentation: its request id and attribute.
    void next_call(uint32_t& id, DmiId& attr) {
        rwd::dmi::wire::Frame f;
        ASSERT_TRUE(next(f));
        ASSERT_EQ(f.type, rwd::dmi::wire::FrameType::Request);
        ASSERT_EQ(f.op, static_cast<uint16_t>(pr::Op::CiGetAttribute));
        pr::Request q;
        ASSERT_EQ(pr::decode_request(pr::Op::CiGetAttribute, f.body, q, nullptr), 0u);
        id = f.id;
        attr = q.attr;
    }
    // Answers the get of request `id`: `value` as a gauge (attribute 3) or an integer, or `status`.
    bool answer(uint32_t id, DmiId attr, int32_t value, DmiErrorStatus status = 0) {
        Owned<DmiAttributeData> d(DmiNewAttributeData(nullptr, nullptr));
        d->id = attr;
        if (attr == 3) {
            d->data.type = MIF_GAUGE;
            d->data.value.gauge = static_cast<DmiUnsigned>(value);
        } else {
            d->data.type = MIF_INTEGER;
            d->data.value.integer = value;
        }
        pr::Reply r;
        r.status = status;
        r.attrData = status ? nullptr : d.get();
        std::vector<uint8_t> body, out;
        const DmiErrorStatus st = pr::encode_reply(pr::Op::CiGetAttribute, r, body);
        r.attrData = nullptr;
        if (st) return false;
        rwd::dmi::wire::encode_frame(rwd::dmi::wire::FrameType::Reply, id,
                                     static_cast<uint16_t>(pr::Op::CiGetAttribute), body, out);
        return attack::send_all(fd, out);
    }
    // The next n calls, which must be gets of distinct attributes: attribute -> request id.
    void next_calls(size_t n, std::map<DmiId, uint32_t>& id_of) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t id = 0;
            DmiId attr = 0;
            ASSERT_NO_FATAL_FAILURE(next_call(id, attr));
            id_of[attr] = id;
        }
        ASSERT_EQ(id_of.size(), n);
    }
    // A malformed frame (an unknown frame type): the connection is not to be trusted.
    bool send_malformed() {
        return attack::send_all(fd, std::vector<uint8_t>(rwd::dmi::wire::kHeaderSize, 0xFF));
    }
};

// Instrumentation written by hand on a raw local connection: the calls of two managers wait at once;
// the waiting calls read the connection themselves, take the replies by request id in whatever order
// they come, and a request of the instrumentation sent meanwhile is still answered. A malformed frame
// then fails every waiting call at once (the link's failure, not the time-out) and closes the
// connection.
TEST_F(CiLibrary, WaitingCallsTakeTheirRepliesByIdAndABrokenFrameFailsThemAllAtOnce) {
    namespace wire = rwd::dmi::wire;
    Owned<DmiAccessDataList> access = group2();
    RawCi raw;
    ASSERT_NO_FATAL_FAILURE(raw.open(machine("SERVER"), comp_, access.get()));
    const int fd = raw.fd;
    DmiErrorStatus st = 0;
    auto second = connect("SERVER", &st);
    ASSERT_TRUE(second) << st;
    DmiHandle sh = 0;
    ASSERT_EQ(second->DmiRegister(&sh), 0u);
    auto get = [&](rwd::dmi::client::Connection& m, DmiHandle h, DmiId attr, int32_t* out) {
        DmiDataUnion* v = nullptr;
        const DmiErrorStatus s = m.DmiGetAttribute(h, comp_, 2, attr, nullptr, &v);
        Owned<DmiDataUnion> value(v);
        if (!s && v) *out = v->type == MIF_GAUGE ? static_cast<int32_t>(v->value.gauge) : v->value.integer;
        return s;
    };
    for (int round = 0; round < 2; ++round) {
        int32_t v1 = 0, v2 = 0;
        auto f1 = std::async(std::launch::async, [&] { return get(*manager_, mh_, 4, &v1); });
        auto f2 = std::async(std::launch::async, [&] { return get(*second, sh, 3, &v2); });
        // Both calls reach the instrumentation before either is answered.
        std::map<DmiId, uint32_t> id_of;  // attribute -> request id
        ASSERT_NO_FATAL_FAILURE(raw.next_calls(2, id_of));
        if (round == 1) {
            ASSERT_TRUE(raw.send_malformed());
            EXPECT_EQ(f1.get(), DMIERR_UNKNOWN_CI_REGISTRY);
            EXPECT_EQ(f2.get(), DMIERR_UNKNOWN_CI_REGISTRY);
            EXPECT_TRUE(attack::closed_by_daemon(fd)) << slurp(machine("SERVER").log() / "dmispd.log");
            break;
        }
        // A request of the instrumentation's own while the calls wait, then the replies in reverse.
        ASSERT_TRUE(attack::send_all(fd, attack::register_frame(77)));
        for (DmiId attr : {3u, 4u}) ASSERT_TRUE(raw.answer(id_of[attr], attr, static_cast<int32_t>(1000 + attr)));
        EXPECT_EQ(f1.get(), 0u);
        EXPECT_EQ(f2.get(), 0u);
        EXPECT_EQ(v1, 1004);
        EXPECT_EQ(v2, 1003);
        wire::Frame f;
        ASSERT_TRUE(raw.next(f));
        EXPECT_EQ(f.type, wire::FrameType::Reply);
        EXPECT_EQ(f.id, 77u);
        ASSERT_GE(f.body.size(), 4u);
        EXPECT_EQ(f.body[0] | f.body[1] << 8, 0);  // the registration was served
    }
    ::close(raw.fd);
    raw.fd = -1;
    // Withdrawn with the connection: the provider's own value.
    int32_t v = 0;
    DmiErrorStatus got = DMIERR_UNKNOWN_CI_REGISTRY;
    dmispd_test::eventually([&] { return (got = read(4, &v)) != DMIERR_UNKNOWN_CI_REGISTRY; });
    EXPECT_EQ(got, 0u);
}

// The end of the stream fails the waiting calls at once even while the connection's own thread is
// busy: here with the instrumentation's own get of its component, which waits for a call into that
// same instrumentation. A manager's get waits first; a malformed frame then fails it with the link's
// failure at once, not at its time-out (which comes before the connection's thread is free again).
TEST_F(CiLibrary, TheEndOfTheStreamFailsTheCallsWhileTheConnectionsThreadWaitsForOne) {
    namespace wire = rwd::dmi::wire;
    Owned<DmiAccessDataList> access = group2();
    RawCi raw;
    ASSERT_NO_FATAL_FAILURE(raw.open(machine("SERVER"), comp_, access.get()));
    // A management handle of the instrumentation's own connection.
    ASSERT_TRUE(attack::send_all(raw.fd, attack::register_frame(3)));
    wire::Frame f;
    ASSERT_TRUE(raw.next(f));
    pr::Reply rr;
    ASSERT_EQ(pr::decode_reply(pr::Op::Register, f.body, rr, nullptr), 0u);
    ASSERT_EQ(rr.status, 0u);
    auto manager = std::async(std::launch::async, [&] {
        int32_t v = 0;
        return read(3, &v);
    });
    uint32_t id = 0;
    DmiId attr = 0;
    ASSERT_NO_FATAL_FAILURE(raw.next_call(id, attr));
    EXPECT_EQ(attr, 3u);
    {
        pr::Request q(pr::Op::GetAttribute);
        q.handle = rr.handle;
        q.comp = comp_;
        q.group = 2;
        q.attr = 4;
        std::vector<uint8_t> body;
        ASSERT_EQ(pr::encode_request(q, body), 0u);
        ASSERT_TRUE(attack::send_all(raw.fd, attack::frame(pr::Op::GetAttribute, body, 4)));
    }
    ASSERT_NO_FATAL_FAILURE(raw.next_call(id, attr));  // the connection's own thread now waits
    EXPECT_EQ(attr, 4u);
    ASSERT_TRUE(raw.send_malformed());
    EXPECT_EQ(manager.get(), DMIERR_UNKNOWN_CI_REGISTRY);
    EXPECT_TRUE(attack::closed_by_daemon(raw.fd)) << slurp(machine("SERVER").log() / "dmispd.log");
}

// A row read over the connection asks its attributes of the instrumentation all at once: both gets
// are there before either is answered, the answers are taken in any order, and a failing one ends
// the row there as when they were asked in turn.
TEST_F(CiLibrary, TheAttributesOfARowAreAskedTogether) {
    Owned<DmiAccessDataList> access = group2();
    RawCi raw;
    ASSERT_NO_FATAL_FAILURE(raw.open(machine("SERVER"), comp_, access.get()));
    auto read_row = [&](DmiErrorStatus& st, std::map<DmiId, int64_t>& values) {
        DmiMultiRowData* r = nullptr;
        st = get_row(2, DMI_UNIQUE, {3, 4}, 0, &r);
        Owned<DmiMultiRowData> rows(r);
        for (DmiUnsigned i = 0; r && r->size && r->list[0].values && i < r->list[0].values->size; ++i) {
            const DmiAttributeData& d = r->list[0].values->list[i];
            values[d.id] = d.data.type == MIF_GAUGE ? int64_t{d.data.value.gauge} : int64_t{d.data.value.integer};
        }
    };
    for (int round = 0; round < 2; ++round) {
        DmiErrorStatus st = 0;
        std::map<DmiId, int64_t> values;
        auto row = std::async(std::launch::async, [&] { read_row(st, values); });
        std::map<DmiId, uint32_t> id_of;  // both there before either is answered
        ASSERT_NO_FATAL_FAILURE(raw.next_calls(2, id_of));
        ASSERT_TRUE(raw.answer(id_of[4], 4, 404));
        ASSERT_TRUE(raw.answer(id_of[3], 3, 303, round == 1 ? DMIERR_UNKNOWN_VALUE : 0));
        row.get();
        if (round == 0) {
            EXPECT_EQ(st, 0u);
            EXPECT_EQ(values, (std::map<DmiId, int64_t>{{3, 303}, {4, 404}}));
        } else {
            EXPECT_EQ(st, DMIERR_UNKNOWN_VALUE);
            EXPECT_TRUE(values.empty());
        }
    }
}

}  // namespace

namespace {

// The instrumentation of the test below: attribute 1 runs until the test lets it go, the others
// answer at once with their id.
std::mutex g_long_m;
std::condition_variable g_long_cv;
bool g_long_go = false;

DmiErrorStatus ci_get_long(DmiId, DmiId, DmiId attr, DmiString*, DmiAttributeValues*, DmiAttributeData** reply) {
    if (attr == 1) {
        std::unique_lock lock(g_long_m);
        g_long_cv.wait(lock, [] { return g_long_go; });
    }
    DmiAttributeData* d = DmiNewAttributeData(nullptr, nullptr);
    d->id = attr;
    d->data.type = MIF_INTEGER;
    d->data.value.integer = static_cast<DmiInteger>(attr);
    *reply = d;
    return 0;
}

// A provider written by hand on the machine's local socket of a site of its own: the library's
// registration of `info` is greeted, told what the provider makes of its CiAnswers (`answers`:
// DMIERR_ILLEGAL_COMMAND as a provider that does not know it) and registered as handle 9.
struct HandProvider {
    rwd::site::testing::TempSite site{{"SERVER", rwd::site::Kind::UnixWare}};
    RawCi raw;  // its reader and frames, from the provider's side
    DmiHandle ci = 0;
    uint32_t announced = 0;  // the bits of the library's CiAnswers

    void open(DmiRegisterInfo& info, DmiErrorStatus answers) {
        namespace fs = std::filesystem;
        site.use_machine("SERVER");
        const fs::path path = rwd::dmi::client::local_socket(site.machine("SERVER"));
        fs::create_directories(path.parent_path());
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        auto registered = std::async(std::launch::async, [&] { return DmiRegisterCi(&info, &ci, nullptr); });
        raw.fd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ASSERT_GE(raw.fd, 0);
        ASSERT_NO_FATAL_FAILURE(answer(pr::Op::Hello, 0));
        ASSERT_NO_FATAL_FAILURE(answer(pr::Op::CiAnswers, 0, answers));
        ASSERT_NO_FATAL_FAILURE(answer(pr::Op::RegisterCi, 9));
        ASSERT_EQ(registered.get(), 0u);
        ASSERT_EQ(ci, 9u);
    }
    // Takes the library's next request, which must be `op`, and answers it.
    void answer(pr::Op op, uint32_t handle, DmiErrorStatus status = 0) {
        namespace wire = rwd::dmi::wire;
        wire::Frame f;
        ASSERT_TRUE(raw.next(f));
        ASSERT_EQ(f.type, wire::FrameType::Request);
        ASSERT_EQ(f.op, static_cast<uint16_t>(op));
        if (op == pr::Op::CiAnswers) {
            pr::Request q;
            ASSERT_EQ(pr::decode_request(op, f.body, q, nullptr), 0u);
            announced = q.count;
        }
        pr::Reply r;
        r.handle = handle;
        r.status = status;
        std::vector<uint8_t> body, out;
        ASSERT_EQ(pr::encode_reply(op, r, body), 0u);
        wire::encode_frame(wire::FrameType::Reply, f.id, f.op, body, out);
        ASSERT_TRUE(attack::send_all(raw.fd, out));
    }
    // The library withdraws its registration.
    void unregister() {
        auto unregistered = std::async(std::launch::async, [&] { return DmiUnregisterCi(ci); });
        ASSERT_NO_FATAL_FAILURE(answer(pr::Op::UnregisterCi, 0));
        EXPECT_EQ(unregistered.get(), 0u);
    }
};

// A hand-written provider sends several calls in one write: a call read together with a long one
// is served while that one runs, also behind a second long one; then the long ones answer too, by
// their request ids.
TEST(CiPool, CallsReadWithALongOneAreServedWhileItRuns) {
    namespace wire = rwd::dmi::wire;
    DmiRegisterInfo info{};
    info.componentId = 5;
    info.ciGetAttribute = ci_get_long;
    HandProvider hand;
    ASSERT_NO_FATAL_FAILURE(hand.open(info, DMIERR_ILLEGAL_COMMAND));
    RawCi& provider = hand.raw;

    struct LetGo {  // the long calls end however the test leaves
        ~LetGo() {
            std::lock_guard lock(g_long_m);
            g_long_go = true;
            g_long_cv.notify_all();
        }
    } let_go;
    // Four calls in one write (request id 100 + i); attribute 1 runs long.
    const std::vector<DmiId> attrs{1, 2, 1, 3};
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < attrs.size(); ++i) {
        pr::Request q(pr::Op::CiGetAttribute);
        q.comp = 5;
        q.group = 2;
        q.attr = attrs[i];
        std::vector<uint8_t> body;
        ASSERT_EQ(pr::encode_request(q, body), 0u);
        const auto f = attack::frame(pr::Op::CiGetAttribute, body, static_cast<uint32_t>(100 + i));
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(attack::send_all(provider.fd, bytes));
    auto next_reply = [&](std::map<uint32_t, DmiInteger>& got) {
        wire::Frame f;
        ASSERT_TRUE(provider.next(f));
        ASSERT_EQ(f.type, wire::FrameType::Reply);
        pr::Reply r;
        ASSERT_EQ(pr::decode_reply(pr::Op::CiGetAttribute, f.body, r, nullptr), 0u);
        ASSERT_EQ(r.status, 0u);
        ASSERT_TRUE(r.attrData);
        got[f.id] = r.attrData->data.value.integer;
    };
    std::map<uint32_t, DmiInteger> got;
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(next_reply(got));
    EXPECT_EQ(got, (std::map<uint32_t, DmiInteger>{{101, 2}, {103, 3}}));  // the long ones still run
    {
        std::lock_guard lock(g_long_m);
        g_long_go = true;
        g_long_cv.notify_all();
    }
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(next_reply(got));
    EXPECT_EQ(got, (std::map<uint32_t, DmiInteger>{{100, 1}, {101, 2}, {102, 1}, {103, 3}}));

    ASSERT_NO_FATAL_FAILURE(hand.unregister());
}

// A table of rows 7 and 8 (key attribute 1) whose attribute 3 of row 8 cannot be read; every other
// attribute reads 10 times the key plus its id.
DmiErrorStatus row_value(bool next, DmiId attr, const DmiAttributeValues* keys, int& value) {
    const int key = keys && keys->size == 1 ? keys->list[0].data.value.integer : 0;
    value = 0;
    if (attr == 1 && !next && !keys) value = 7;
    else if (attr == 1 && next) value = key == 7 ? 8 : 0;
    else if (attr == 1) value = key;
    else if (!(attr == 3 && key == 8)) value = key * 10 + static_cast<int>(attr);
    return value ? DMIERR_NO_ERROR : attr == 1 ? DMIERR_ROW_NOT_FOUND : DMIERR_UNKNOWN_VALUE;
}

// The instrumentation of the row test below, on that table: every call is written down with the
// key it was given.
std::mutex g_row_m;
std::vector<std::string> g_row_calls;

DmiErrorStatus row_call(bool next, DmiId attr, DmiAttributeValues* keys, DmiAttributeData** reply) {
    const int key = keys && keys->size == 1 ? keys->list[0].data.value.integer : 0;
    {
        std::lock_guard lock(g_row_m);
        g_row_calls.push_back(std::string(next ? "next " : "get ") + std::to_string(attr) + " @" + std::to_string(key));
    }
    int value = 0;
    if (DmiErrorStatus st = row_value(next, attr, keys, value)) return st;
    DmiAttributeData* d = DmiNewAttributeData(nullptr, nullptr);
    d->id = attr;
    d->data.type = MIF_INTEGER;
    d->data.value.integer = value;
    *reply = d;
    return 0;
}
DmiErrorStatus row_get(DmiId, DmiId, DmiId a, DmiString*, DmiAttributeValues* k, DmiAttributeData** r) {
    return row_call(false, a, k, r);
}
DmiErrorStatus row_next(DmiId, DmiId, DmiId a, DmiString*, DmiAttributeValues* k, DmiAttributeData** r) {
    return row_call(true, a, k, r);
}

// A walked row as one call (CiGetRow) on the library's side: announced with CiAnswers; the keys by
// get-next with the given keys (or by get without keys), then the others by get with the keys
// found, in turn up to and including the first that fails; a malformed one refused; and the end
// of the stream in the middle of a row's frame ends the registration.
TEST(CiPool, AWalkedRowIsOneCallServedAsTheSingleCallsWouldBe) {
    namespace wire = rwd::dmi::wire;
    DmiRegisterInfo info{};
    info.componentId = 5;
    info.ciGetAttribute = row_get;
    info.ciGetNextAttribute = row_next;
    HandProvider hand;
    ASSERT_NO_FATAL_FAILURE(hand.open(info, 0));
    EXPECT_EQ(hand.announced, pr::kCiAnswersGetRow);
    auto row_frame = [](uint32_t id, DmiRequestMode mode, int key, uint32_t key_count) {
        Owned<DmiAttributeIds> ids(DmiNewAttributeIds(3, nullptr, nullptr));
        for (DmiUnsigned i = 0; i < 3; ++i) ids->list[i] = i + 1;
        Owned<DmiAttributeValues> keys = int_key(key);
        pr::Request q(pr::Op::CiGetRow);
        q.comp = 5;
        q.group = 3;
        q.mode = mode;
        q.keys = key ? keys.get() : nullptr;
        q.ids = ids.get();
        q.count = key_count;
        std::vector<uint8_t> body;
        EXPECT_EQ(pr::encode_request(q, body), 0u);
        return attack::frame(pr::Op::CiGetRow, body, id);
    };
    struct Case {
        DmiRequestMode mode;
        int key;              // the given key (0: none)
        uint32_t key_count;
        DmiErrorStatus status;                // the reply's
        std::vector<std::string> members;     // "status:value" of each member
        std::vector<std::string> calls;       // as the entry points saw them
    } cases[] = {
        {DMI_FIRST, 0, 1, 0, {"0:7", "0:72", "0:73"}, {"get 1 @0", "get 2 @7", "get 3 @7"}},
        {DMI_NEXT, 7, 1, 0, {"0:8", "0:82", "271:0"}, {"next 1 @7", "get 2 @8", "get 3 @8"}},  // 0x10F
        {DMI_NEXT, 8, 1, 0, {"266:0"}, {"next 1 @8"}},                     // 0x10A: past the last row
        {DMI_NEXT, 7, 4, DMIERR_ILL_FORMED_COMMAND, {}, {}},               // more keys than attributes
    };
    uint32_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(id);
        {
            std::lock_guard lock(g_row_m);
            g_row_calls.clear();
        }
        ASSERT_TRUE(attack::send_all(hand.raw.fd, row_frame(id, c.mode, c.key, c.key_count)));
        wire::Frame f;
        ASSERT_TRUE(hand.raw.next(f));
        EXPECT_EQ(f.id, id);
        pr::Reply r;
        ASSERT_EQ(pr::decode_reply(pr::Op::CiGetRow, f.body, r, nullptr), 0u);
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> members;
        for (const auto& m : r.members)
            members.push_back(std::to_string(m.status) + ":" + std::to_string(m.data ? m.data->data.value.integer : 0));
        EXPECT_EQ(members, c.members);
        std::lock_guard lock(g_row_m);
        EXPECT_EQ(g_row_calls, c.calls);
        ++id;
    }
    // Half of a row's frame, then the end of the stream: the registration is over.
    const auto half = row_frame(id, DMI_NEXT, 7, 1);
    ASSERT_TRUE(attack::send_all(hand.raw.fd, std::vector<uint8_t>(half.begin(), half.begin() + half.size() / 2)));
    ::shutdown(hand.raw.fd, SHUT_WR);
    wire::Frame f;
    EXPECT_FALSE(hand.raw.next(f));  // the library closed its side
    EXPECT_FALSE(rwd::dmi::ci::registration_alive(hand.ci));
    EXPECT_EQ(DmiUnregisterCi(hand.ci), DMIERR_UNKNOWN_CI_REGISTRY);  // the connection is gone
}

}  // namespace

namespace {

// Instrumentation written by hand that serves the table of row_value over a raw connection until
// the connection ends: the single calls, and CiGetRow where it announced it. `shape` bends its
// next row reply: Short answers the key alone, Cut sends half of the reply and ends the stream.
struct RowServer {
    enum class Shape { Whole, Short, Cut };
    RawCi& raw;
    std::atomic<Shape> shape{Shape::Whole};
    std::mutex m{};
    std::vector<std::string> ops{};  // the calls that came, by name
    std::thread thread{[this] { serve(); }};

    ~RowServer() {
        ::shutdown(raw.fd, SHUT_RDWR);
        thread.join();
    }
    static void put(pr::Reply& r, DmiId attr, int value) {
        r.attrData = DmiNewAttributeData(nullptr, nullptr);
        r.attrData->id = attr;
        r.attrData->data.type = MIF_INTEGER;
        r.attrData->data.value.integer = value;
    }
    void serve() {
        namespace wire = rwd::dmi::wire;
        for (wire::Frame f; raw.next(f);) {
            const auto op = static_cast<pr::Op>(f.op);
            {
                std::lock_guard lock(m);
                ops.emplace_back(pr::op_name(op));
            }
            pr::Request q;
            if (pr::decode_request(op, f.body, q, nullptr)) return;
            pr::Reply r;
            int value = 0;
            // Taken before the reply goes out: the test may bend the next one as soon as it came.
            const Shape bent = op == pr::Op::CiGetRow ? shape.exchange(Shape::Whole) : Shape::Whole;
            if (op == pr::Op::CiGetRow) {
                Owned<DmiAttributeValues> found(DmiNewAttributeValues(1, nullptr, nullptr));
                for (DmiUnsigned i = 0; i < q.ids->size; ++i) {
                    const bool key = i < q.count;
                    pr::Reply one;
                    one.status = row_value(key && q.mode == DMI_NEXT, q.ids->list[i],
                                           key ? (q.mode == DMI_NEXT ? q.keys : nullptr) : found.get(), value);
                    if (!one.status) put(one, q.ids->list[i], value);
                    r.members.push_back({one.status, one.attrData});
                    one.release();
                    if (key && !one.status) {
                        found->list[0].id = 1;
                        found->list[0].data.type = MIF_INTEGER;
                        found->list[0].data.value.integer = value;
                    }
                    if (r.members.back().status || bent == Shape::Short) break;
                }
            } else {
                r.status = row_value(op == pr::Op::CiGetNextAttribute, q.attr, q.keys, value);
                if (!r.status) put(r, q.attr, value);
            }
            std::vector<uint8_t> body, out;
            pr::encode_reply(op, r, body);
            wire::encode_frame(wire::FrameType::Reply, f.id, f.op, body, out);
            if (bent == Shape::Cut) {
                out.resize(out.size() / 2);
                attack::send_all(raw.fd, out);
                ::shutdown(raw.fd, SHUT_RDWR);
                return;
            }
            if (!attack::send_all(raw.fd, out)) return;
        }
    }
};

// A walk of a table served over a connection: instrumentation that announced CiGetRow gets one call
// per row, one that did not gets the single calls, and the manager sees the same rows, the same
// failing attribute and the same end either way. A row reply short of members fails the row; the
// end of the stream in the middle of a row reply fails it at once with the link's failure.
TEST_F(CiLibrary, AWalkedRowIsOneCallWhereTheInstrumentationAnswersIt) {
    Owned<DmiAccessDataList> access(DmiNewAccessDataList(1, nullptr, nullptr));
    access->list[0] = {3, 0};  // the fan table
    auto step = [&](DmiRequestMode mode, int key) {
        DmiMultiRowData* r = nullptr;
        const DmiErrorStatus st = get_row(3, mode, {1, 3, 4}, key, &r);
        Owned<DmiMultiRowData> rows(r);
        std::string out = std::to_string(st);
        for (DmiUnsigned i = 0; r && r->size && r->list[0].values && i < r->list[0].values->size; ++i)
            out += " " + std::to_string(r->list[0].values->list[i].id) + "=" +
                   std::to_string(r->list[0].values->list[i].data.value.integer);
        return out;
    };
    // The failing attribute ends its row after the values before it.
    const std::vector<std::string> walk{"0 1=7 3=73 4=74", std::to_string(DMIERR_UNKNOWN_VALUE) + " 1=8",
                                        std::to_string(DMIERR_ROW_NOT_FOUND)};
    for (uint32_t answers : {0u, pr::kCiAnswersGetRow}) {
        SCOPED_TRACE(answers);
        RawCi raw;
        ASSERT_NO_FATAL_FAILURE(raw.open(machine("SERVER"), comp_, access.get(), answers));
        RowServer server{raw};
        EXPECT_EQ((std::vector<std::string>{step(DMI_FIRST, 0), step(DMI_NEXT, 7), step(DMI_NEXT, 8)}), walk);
        {
            std::lock_guard lock(server.m);
            if (answers)
                EXPECT_EQ(server.ops, std::vector<std::string>(3, "CiGetRow"));
            else
                EXPECT_EQ(server.ops, (std::vector<std::string>{"CiGetAttribute", "CiGetAttribute", "CiGetAttribute",
                                                                "CiGetNextAttribute", "CiGetAttribute", "CiGetAttribute",
                                                                "CiGetNextAttribute"}));
        }
        if (!answers) continue;
        server.shape = RowServer::Shape::Short;
        EXPECT_EQ(step(DMI_FIRST, 0), std::to_string(DMIERR_GET_ERROR) + " 1=7");
        server.shape = RowServer::Shape::Cut;
        EXPECT_EQ(step(DMI_FIRST, 0), std::to_string(DMIERR_UNKNOWN_CI_REGISTRY));
    }
}

}  // namespace
