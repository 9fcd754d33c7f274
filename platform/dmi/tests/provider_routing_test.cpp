// Routing to component instrumentation: the access list decides what goes to the instrumentation
// (a whole group, or single attributes) and what the database answers; row walks map to get and
// get-next as instrumentation expects; its statuses pass through unchanged; sets are checked first
// and never preceded by a reserve; unregistering withdraws the routing at once; no provider lock is
// held while instrumentation runs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "provider_helpers.h"

namespace {

using namespace provider_test;

constexpr DmiId kCounters = 2;
constexpr DmiId kFans = 3;
constexpr DmiId kLivePower = 9;

// A test double: serves the fan table (rows keyed 11, 12, 13) and the counters' live power value,
// logs every call, and answers the statuses a test sets.
class FakeCi : public dp::Instrumentation {
public:
    FakeCi() {
        for (int k : {11, 12, 13})
            rows.push_back({{1, V::i(k)}, {2, V::s("ci fan " + std::to_string(k))}, {3, V::i(3)}, {4, V::i(0)},
                            {5, V::g(static_cast<uint32_t>(k * 100))}});
    }

    DmiErrorStatus get(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k, DmiAttributeData** r) override {
        return answer("get", c, g, a, l, k, r, false);
    }
    DmiErrorStatus get_next(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k,
                            DmiAttributeData** r) override {
        return answer("get_next", c, g, a, l, k, r, true);
    }
    DmiErrorStatus set(DmiId, DmiId g, DmiId a, DmiString*, DmiAttributeValues* k, DmiAttributeData* v) override {
        log("set " + where(g, a, k) + " " + show(v->data));
        if (on_set) on_set();
        return status_for(g, a);
    }
    DmiErrorStatus reserve(DmiId, DmiId g, DmiId a, DmiAttributeValues* k, DmiAttributeData*) override {
        log("reserve " + where(g, a, k));
        return DMIERR_ILLEGAL_TO_SET;  // as many rows of the baseboard answer
    }
    DmiErrorStatus release(DmiId, DmiId g, DmiId a, DmiAttributeValues* k, DmiAttributeData*) override {
        log("release " + where(g, a, k));
        return DMIERR_NO_ERROR;
    }
    DmiErrorStatus add_row(DmiRowData* r) override {
        log("add_row " + show(*r));
        return DMIERR_ILLEGAL_COMMAND;
    }
    DmiErrorStatus delete_row(DmiRowData* r) override {
        log("delete_row " + show(r->keyList));
        return DMIERR_ILLEGAL_COMMAND;
    }

    std::vector<std::string> take_log() {
        std::lock_guard g(mu);
        return std::exchange(calls, {});
    }

    std::mutex mu;
    std::vector<std::string> calls;
    std::map<std::pair<DmiId, DmiId>, DmiErrorStatus> statuses;  // (group, attribute) -> status
    std::vector<std::map<DmiId, V>> rows;
    std::function<void()> on_set;
    std::string language_seen;

private:
    static std::string where(DmiId g, DmiId a, DmiAttributeValues* k) {
        return std::to_string(g) + "." + std::to_string(a) + " [" + show(k) + "]";
    }
    void log(const std::string& s) {
        std::lock_guard g(mu);
        calls.push_back(s);
    }
    DmiErrorStatus status_for(DmiId g, DmiId a) {
        std::lock_guard l(mu);
        auto it = statuses.find({g, a});
        return it == statuses.end() ? 0 : it->second;
    }
    DmiErrorStatus answer(const char* what, DmiId, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k,
                          DmiAttributeData** reply, bool next) {
        log(std::string(what) + " " + where(g, a, k));
        {
            std::lock_guard lock(mu);
            language_seen = text(l);
        }
        if (DmiErrorStatus st = status_for(g, a)) return st;
        V v = V::i(0);
        if (g == kCounters && a == kLivePower) {
            v = V::g(640);
        } else if (g == kFans) {
            // No keys: the first row for get; for get-next the second (as the event log does).
            size_t at = next ? 1 : 0;
            if (k) {
                at = rows.size();
                for (size_t i = 0; i < rows.size(); ++i)
                    if (k->size && k->list[0].id == 1 && rows[i].at(1).n == k->list[0].data.value.integer) at = i;
                if (at == rows.size()) return DMIERR_ROW_NOT_FOUND;
                if (next) ++at;
            }
            if (at >= rows.size()) return DMIERR_ROW_NOT_FOUND;
            auto it = rows[at].find(a);
            if (it == rows[at].end()) return DMIERR_ATTRIBUTE_NOT_FOUND;
            v = it->second;
        } else {
            return DMIERR_GROUP_NOT_FOUND;
        }
        *reply = DmiNewAttributeData(nullptr, nullptr);
        (*reply)->id = a;
        fill((*reply)->data, v);
        return DMIERR_NO_ERROR;
    }
};

class DmiProviderRouting : public ProviderFixture {
protected:
    void SetUp() override {
        ProviderFixture::SetUp();
        c = install_sample();
        ci = std::make_shared<FakeCi>();
        ASSERT_EQ(provider->register_ci(c, {{kFans, 0}, {kCounters, kLivePower}}, ci, &ci_handle), 0u);
    }
    DmiId c = 0;
    std::shared_ptr<FakeCi> ci;
    DmiHandle ci_handle = 0;
};

TEST_F(DmiProviderRouting, AccessListRoutesAndTheDatabaseAnswersTheRest) {
    // A walk of the routed table: the first row through get without keys, the next through
    // get-next with the current row's keys, every other value through get with the row's keys.
    DmiErrorStatus st = 0;
    EXPECT_EQ(read_row(c, kFans, DMI_FIRST, {}, {2, 1}, &st), "[1=i:11] 2=s:ci fan 11 1=i:11");
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(ci->take_log(), (std::vector<std::string>{"get 3.1 [null]", "get 3.2 [1=i:11]"}));
    EXPECT_EQ(read_row(c, kFans, DMI_NEXT, {{1, V::i(11)}}, {5}, &st), "[1=i:12] 5=g:1200");
    EXPECT_EQ(ci->take_log(), (std::vector<std::string>{"get_next 3.1 [1=i:11]", "get 3.5 [1=i:12]"}));
    EXPECT_EQ(read_row(c, kFans, DMI_UNIQUE, {{1, V::i(13)}}, {2}, &st), "[1=i:13] 2=s:ci fan 13");
    EXPECT_EQ(ci->take_log(), (std::vector<std::string>{"get 3.2 [1=i:13]"}));
    DmiErrorStatus end = 0;
    EXPECT_EQ(walk(c, kFans, {1}, &end).size(), 3u);
    EXPECT_EQ(end, DMIERR_ROW_NOT_FOUND);  // the instrumentation's end of table
    ci->take_log();

    // One attribute: get with the caller's keys, or none for the first row.
    EXPECT_EQ(get(c, kFans, 2, {{1, V::i(12)}}), "s:ci fan 12");
    EXPECT_EQ(get(c, kFans, 2), "s:ci fan 11");
    EXPECT_EQ(ci->take_log(), (std::vector<std::string>{"get 3.2 [1=i:12]", "get 3.2 [null]"}));
    EXPECT_EQ(ci->language_seen, "en|US|iso8859-1");

    // A single routed attribute of a scalar group; its neighbours come from the database.
    EXPECT_EQ(get(c, kCounters, kLivePower), "g:640");
    EXPECT_EQ(get(c, kCounters, 4), "i:-40");
    EXPECT_EQ(read_row(c, kCounters, DMI_UNIQUE, {}, {3, 9, 4}, &st), "[null] 3=g:27 9=g:640 4=i:-40");
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(ci->take_log(), (std::vector<std::string>{"get 2.9 [null]", "get 2.9 [null]"}));
    // Groups outside the access list, and other components, never reach it.
    EXPECT_EQ(get(c, 1, 1), "s:Rackwarden Project");
    EXPECT_EQ(get(1, 1, 6), "i:7");
    EXPECT_TRUE(ci->take_log().empty());

    // Components by class with keys ask the instrumentation whether the row exists.
    Owned<DmiString> cls(DmiNewString("RWD|Chassis Fans|001", nullptr, nullptr));
    DmiComponentList* list = nullptr;
    ASSERT_EQ(session->DmiListComponentsByClass(h, DMI_FIRST, 0, 0, 0, 0, cls.get(), values({{1, V::i(12)}}).get(),
                                                &list),
              0u);
    ASSERT_EQ(list->size, 1u);
    EXPECT_EQ(list->list[0].id, c);
    EXPECT_EQ(list->list[0].exactMatch, 1u);
    DmiFreeComponentList(list, nullptr);
    EXPECT_EQ(ci->take_log(), (std::vector<std::string>{"get 3.1 [1=i:12]"}));
}

// The statuses instrumentation answers reach the caller unchanged: alone for DmiGetAttribute and
// DmiSetAttribute, after the values before it for a row read.
TEST_F(DmiProviderRouting, InstrumentationStatusesPassThrough) {
    const DmiErrorStatus statuses[] = {0,     0x100, 0x102, 0x104, 0x106, 0x108,
                                       0x10A, 0x10D, 0x10F, 0x202, 0x10004};
    for (DmiErrorStatus s : statuses) {
        SCOPED_TRACE(s);
        ci->statuses = {{{kFans, 2}, s}, {{kFans, 4}, s}, {{kCounters, kLivePower}, s}};
        DmiDataUnion* v = nullptr;
        EXPECT_EQ(session->DmiGetAttribute(h, c, kFans, 2, values({{1, V::i(12)}}).get(), &v), s);
        DmiFreeDataUnion(v, nullptr);
        EXPECT_EQ(session->DmiGetAttribute(h, c, kCounters, kLivePower, nullptr, &v), s);
        DmiFreeDataUnion(v, nullptr);
        DmiErrorStatus st = 0;
        const std::string r = read_row(c, kFans, DMI_UNIQUE, {{1, V::i(12)}}, {1, 2, 5}, &st);
        EXPECT_EQ(st, s);
        EXPECT_EQ(r, s ? "[1=i:12] 1=i:12" : "[1=i:12] 1=i:12 2=s:ci fan 12 5=g:1200");
        EXPECT_EQ(session->DmiSetAttribute(h, c, kFans, 4, DMI_SET, values({{1, V::i(12)}}).get(), value(V::i(1)).get()),
                  s);
        ci->take_log();
    }
}

TEST_F(DmiProviderRouting, SetsAreCheckedFirstAndGoStraightToInstrumentation) {
    EXPECT_EQ(session->DmiSetAttribute(h, c, kFans, 4, DMI_SET, values({{1, V::i(11)}}).get(), value(V::i(1)).get()), 0u);
    EXPECT_EQ(ci->take_log(), (std::vector<std::string>{"set 3.4 [1=i:11] i:1"}));  // no reserve before it

    // What the definition refuses never reaches the instrumentation.
    struct Case {
        DmiId group, attr;
        V v;
        DmiErrorStatus status;
    };
    const Case refused[] = {
        {kFans, 4, V::s("1"), DMIERR_ILL_FORMED_COMMAND},  // wrong type
        {kFans, 4, V::i(7), DMIERR_ENUM_ERROR},            // no such item
        {kFans, 2, V::s("x"), DMIERR_ILLEGAL_TO_SET},      // read-only
        {kCounters, kLivePower, V::g(1), DMIERR_ILLEGAL_TO_SET},
    };
    for (const Case& k : refused) {
        EXPECT_EQ(session->DmiSetAttribute(h, c, k.group, k.attr, DMI_SET, values({{1, V::i(11)}}).get(),
                                           value(k.v).get()),
                  k.status);
    }
    EXPECT_TRUE(ci->take_log().empty());

    // Reserve and release are the instrumentation's; a refused reserve does not stop a later set.
    EXPECT_EQ(session->DmiSetAttribute(h, c, kFans, 4, DMI_RESERVE, values({{1, V::i(12)}}).get(), value(V::i(0)).get()),
              DMIERR_ILLEGAL_TO_SET);
    EXPECT_EQ(session->DmiSetAttribute(h, c, kFans, 4, DMI_RELEASE, values({{1, V::i(12)}}).get(), value(V::i(0)).get()),
              0u);
    EXPECT_EQ(session->DmiSetAttribute(h, c, kFans, 4, DMI_SET, values({{1, V::i(12)}}).get(), value(V::i(0)).get()), 0u);
    EXPECT_EQ(ci->take_log(), (std::vector<std::string>{"reserve 3.4 [1=i:12]", "release 3.4 [1=i:12]",
                                                        "set 3.4 [1=i:12] i:0"}));

    // Rows of a routed table are added and deleted by the instrumentation, which refuses here.
    EXPECT_EQ(session->DmiAddRow(h, row(c, kFans, {{1, V::i(14)}}, {{2, V::s("new")}}).get()), DMIERR_ILLEGAL_COMMAND);
    EXPECT_EQ(session->DmiDeleteRow(h, row(c, kFans, {{1, V::i(11)}}, {}).get()), DMIERR_ILLEGAL_COMMAND);
    EXPECT_EQ(ci->take_log(), (std::vector<std::string>{"add_row [1=i:14] 2=s:new", "delete_row 1=i:11"}));
}

TEST_F(DmiProviderRouting, UnregisteringWithdrawsTheRoutingAtOnce) {
    EXPECT_EQ(get(c, kFans, 2), "s:ci fan 11");
    ASSERT_EQ(provider->unregister_ci(ci_handle), 0u);
    EXPECT_EQ(provider->unregister_ci(ci_handle), DMIERR_UNKNOWN_CI_REGISTRY);
    ci->take_log();
    EXPECT_EQ(get(c, kFans, 2), "s:Front fan");
    EXPECT_EQ(get(c, kCounters, kLivePower), "status 0x10b");
    EXPECT_TRUE(ci->take_log().empty());

    // What a registration may name.
    DmiHandle other = 0;
    EXPECT_EQ(provider->register_ci(99, {{1, 0}}, ci, &other), DMIERR_COMPONENT_NOT_FOUND);
    EXPECT_EQ(provider->register_ci(c, {{42, 0}}, ci, &other), DMIERR_GROUP_NOT_FOUND);
    EXPECT_EQ(provider->register_ci(c, {{kFans, 42}}, ci, &other), DMIERR_ATTRIBUTE_NOT_FOUND);
    EXPECT_EQ(other, 0u);

    // The newest registration wins where two overlap; deleting the component withdraws both.
    ASSERT_EQ(provider->register_ci(c, {{kFans, 0}}, ci, &other), 0u);
    auto newer = std::make_shared<FakeCi>();
    newer->rows[0][2] = V::s("newer fan");
    DmiHandle newer_handle = 0;
    ASSERT_EQ(provider->register_ci(c, {{kFans, 0}}, newer, &newer_handle), 0u);
    EXPECT_EQ(get(c, kFans, 2), "s:newer fan");
    ASSERT_EQ(provider->unregister_ci(newer_handle), 0u);
    EXPECT_EQ(get(c, kFans, 2), "s:ci fan 11");
    ASSERT_EQ(session->DmiDeleteComponent(h, c), 0u);
    EXPECT_EQ(provider->unregister_ci(other), DMIERR_UNKNOWN_CI_REGISTRY);
}

// Instrumentation that went away without withdrawing its registration (its connection ended): a
// set of what it routed answers that it is gone, not what the database holds for the row, until the
// component registers again; an orderly withdrawal leaves the database to answer, as before.
TEST_F(DmiProviderRouting, ASetOfWhatALostRegistrationRoutedAnswersThatItIsGone) {
    auto set_fan = [&](int32_t key) {
        return session->DmiSetAttribute(h, c, kFans, 4, DMI_SET, values({{1, V::i(key)}}).get(), value(V::i(1)).get());
    };
    ASSERT_EQ(provider->lose_ci(ci_handle), 0u);
    EXPECT_EQ(provider->lose_ci(ci_handle), DMIERR_UNKNOWN_CI_REGISTRY);
    EXPECT_EQ(set_fan(11), DMIERR_UNKNOWN_CI_REGISTRY);
    EXPECT_EQ(set_fan(99), DMIERR_UNKNOWN_CI_REGISTRY);  // whatever the row
    EXPECT_EQ(session->DmiSetAttribute(h, c, kFans, 4, DMI_RESERVE, values({{1, V::i(11)}}).get(), value(V::i(1)).get()),
              DMIERR_UNKNOWN_CI_REGISTRY);
    EXPECT_EQ(get(c, kFans, 2), "s:Front fan");  // reads answer from the database
    ci->take_log();

    // Registered again: routed to it as before.
    DmiHandle again = 0;
    ASSERT_EQ(provider->register_ci(c, {{kFans, 0}}, ci, &again), 0u);
    EXPECT_EQ(set_fan(11), 0u);
    EXPECT_FALSE(ci->take_log().empty());
    // Withdrawn in order: the database answers (its rows take the set, or say a row is not there).
    ASSERT_EQ(provider->unregister_ci(again), 0u);
    EXPECT_EQ(set_fan(99), DMIERR_ROW_NOT_FOUND);
    EXPECT_TRUE(ci->take_log().empty());
}

// The DmiRegisterCi form: the entry points of a DmiRegisterInfo, called as they are.
FakeCi* g_fake = nullptr;
DmiErrorStatus ci_get(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k, DmiAttributeData** r) {
    return g_fake->get(c, g, a, l, k, r);
}
DmiErrorStatus ci_set(DmiId c, DmiId g, DmiId a, DmiString* l, DmiAttributeValues* k, DmiAttributeData* v) {
    return g_fake->set(c, g, a, l, k, v);
}

TEST_F(DmiProviderRouting, RegisterInfoEntryPoints) {
    ASSERT_EQ(provider->unregister_ci(ci_handle), 0u);
    g_fake = ci.get();
    Owned<DmiAccessDataList> access(DmiNewAccessDataList(1, nullptr, nullptr));
    access->list[0] = DmiAccessData{kCounters, kLivePower};
    DmiRegisterInfo info{};
    info.componentId = c;
    info.ciGetAttribute = ci_get;
    info.ciSetAttribute = ci_set;  // the others are left null
    info.accessData = access.get();
    DmiHandle handle = 0;
    DmiString* level = nullptr;
    ASSERT_EQ(provider->DmiRegisterCi(&info, &handle, &level), 0u);
    EXPECT_EQ(text(level), "DMI 2.0");
    DmiFreeString(level, nullptr);
    EXPECT_EQ(get(c, kCounters, kLivePower), "g:640");
    ASSERT_EQ(switches().set_access(c, kCounters, kLivePower, MIF_READ_WRITE), 0u);
    EXPECT_EQ(session->DmiSetAttribute(h, c, kCounters, kLivePower, DMI_SET, nullptr, value(V::g(5)).get()), 0u);
    EXPECT_EQ(session->DmiSetAttribute(h, c, kCounters, kLivePower, DMI_RESERVE, nullptr, value(V::g(5)).get()),
              DMIERR_NULL_ACCESS_FUNCTION);
    EXPECT_EQ(ci->take_log(), (std::vector<std::string>{"get 2.9 [null]", "set 2.9 [null] g:5"}));
    EXPECT_EQ(provider->DmiUnregisterCi(handle), 0u);
    g_fake = nullptr;
}

// A set that blocks in the instrumentation (as a watchdog change does for about a second) holds no
// lock of the provider: reads from the database and from the same instrumentation go on meanwhile.
TEST_F(DmiProviderRouting, ReadsGoOnWhileASetIsInTheInstrumentation) {
    std::promise<void> entered;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    ci->on_set = [&] {
        entered.set_value();
        std::unique_lock l(m);
        cv.wait(l, [&] { return release; });
    };
    DmiErrorStatus set_status = 0xFFFF;
    std::thread setter([&] {
        set_status =
            session->DmiSetAttribute(h, c, kFans, 4, DMI_SET, values({{1, V::i(11)}}).get(), value(V::i(1)).get());
    });
    entered.get_future().wait();
    EXPECT_EQ(get(c, kCounters, 4), "i:-40");
    EXPECT_EQ(get(c, kFans, 2, {{1, V::i(13)}}), "s:ci fan 13");
    DmiErrorStatus st = 0;
    ASSERT_EQ(session->DmiAddRow(h, row(1, 3, {},
                                        {{1, V::s("dce")},
                                         {2, V::s("ncalrpc")},
                                         {3, V::s("x")},
                                         {4, V::i(1)},
                                         {5, V::i(-1)},
                                         {6, V::s("||")},
                                         {7, V::i(63)}})
                                        .get()),
              0u);
    EXPECT_EQ(read_row(1, 3, DMI_FIRST, {}, {6}, &st), "[1=s:dce 2=s:ncalrpc 3=s:x 4=i:1 5=i:-1 6=s:||] 6=s:||");
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    setter.join();
    EXPECT_EQ(set_status, 0u);
}

}  // namespace
