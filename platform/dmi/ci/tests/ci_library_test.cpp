// The component-instrumentation library against a real dmispd: calls routed to the registering
// process, several at once, withdrawn by DmiUnregisterCi and by the closing of the registering
// connection.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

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
    for (int i = 0; i < 1000 && got == DMIERR_UNKNOWN_CI_REGISTRY; ++i) got = read(4, &v);
    ASSERT_EQ(got, 0u);
    EXPECT_EQ(v, -40);

    // Over TCP a registration is refused.
    pr::Request q(pr::Op::RegisterCi);
    q.comp = comp_;
    q.accessList = access.get();
    pr::Reply r;
    EXPECT_EQ(manager_->call(q, r), DMIERR_INSUFFICIENT_PRIVILEGES);
}

}  // namespace
