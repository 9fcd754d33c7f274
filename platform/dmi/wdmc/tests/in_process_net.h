// An in-process stand-in for the providers of a temporary site: a test connector that reaches, for
// each endpoint, the provider of the machine it names, opened in this process, through a Management
// adapter over a provider session. Like the daemon, a provider reached over TCP refuses RPC types and
// transports its machine's settings do not offer (the local socket accepts any); a provider can be
// stopped (its connections then answer "server is unavailable", as broken ones do) and started again.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "dmi/client.h"
#include "dmi/management.h"
#include "dmi/provider.h"
#include "site/testing/temp_site.h"

namespace wdmc_test {

namespace dc = rwd::dmi::client;
namespace dp = rwd::dmi::provider;

// A provider session as a Management; cut() ends it (later calls answer DMIERR_SERVER_UNAVAILABLE).
class SessionManagement : public rwd::dmi::Management {
public:
    explicit SessionManagement(std::unique_ptr<dp::Session> session) : session_(std::move(session)) {}

    // The exclusive lock waits for calls in flight, which hold the lock shared, so the session is
    // never destroyed under a running call. Calling this from inside a forwarded call would
    // deadlock.
    void cut() {
        std::unique_lock lock(mutex_);
        session_.reset();
    }

// Each forwarded call keeps the shared lock until the session returns, so calls may run side by
// side while cut() has to wait for them. The null test must come after the lock, or cut() could
// end the session between the test and the use.
#define WDMC_TEST_FORWARD(call, params, args)                      \
    DmiErrorStatus call params override {                          \
        std::shared_lock lock(mutex_);                             \
        if (!session_) return DMIERR_SERVER_UNAVAILABLE;           \
        return session_->call args;                                \
    }
    WDMC_TEST_FORWARD(DmiRegister, (DmiHandle * h), (h))
    WDMC_TEST_FORWARD(DmiUnregister, (DmiHandle h), (h))
    WDMC_TEST_FORWARD(DmiGetVersion, (DmiHandle h, DmiString** a, DmiString** b, DmiFileTypeList** c), (h, a, b, c))
    WDMC_TEST_FORWARD(DmiGetConfig, (DmiHandle h, DmiString** a), (h, a))
    WDMC_TEST_FORWARD(DmiSetConfig, (DmiHandle h, const DmiString* a), (h, a))
    WDMC_TEST_FORWARD(DmiListComponents,
                      (DmiHandle h, DmiRequestMode m, DmiUnsigned n, DmiBoolean p, DmiBoolean d, DmiId c,
                       DmiComponentList** r),
                      (h, m, n, p, d, c, r))
    WDMC_TEST_FORWARD(DmiListComponentsByClass,
                      (DmiHandle h, DmiRequestMode m, DmiUnsigned n, DmiBoolean p, DmiBoolean d, DmiId c,
                       const DmiString* k, const DmiAttributeValues* v, DmiComponentList** r),
                      (h, m, n, p, d, c, k, v, r))
    WDMC_TEST_FORWARD(DmiListLanguages, (DmiHandle h, DmiUnsigned n, DmiId c, DmiStringList** r), (h, n, c, r))
    WDMC_TEST_FORWARD(DmiListClassNames, (DmiHandle h, DmiUnsigned n, DmiId c, DmiClassNameList** r), (h, n, c, r))
    WDMC_TEST_FORWARD(DmiListGroups,
                      (DmiHandle h, DmiRequestMode m, DmiUnsigned n, DmiBoolean p, DmiBoolean d, DmiId c, DmiId g,
                       DmiGroupList** r),
                      (h, m, n, p, d, c, g, r))
    WDMC_TEST_FORWARD(DmiListAttributes,
                      (DmiHandle h, DmiRequestMode m, DmiUnsigned n, DmiBoolean p, DmiBoolean d, DmiId c, DmiId g,
                       DmiId a, DmiAttributeList** r),
                      (h, m, n, p, d, c, g, a, r))
    WDMC_TEST_FORWARD(DmiGetAttribute,
                      (DmiHandle h, DmiId c, DmiId g, DmiId a, const DmiAttributeValues* k, DmiDataUnion** v),
                      (h, c, g, a, k, v))
    WDMC_TEST_FORWARD(DmiGetMultiple, (DmiHandle h, const DmiMultiRowRequest* q, DmiMultiRowData** r), (h, q, r))
    WDMC_TEST_FORWARD(DmiSetAttribute,
                      (DmiHandle h, DmiId c, DmiId g, DmiId a, DmiSetMode m, const DmiAttributeValues* k,
                       const DmiDataUnion* v),
                      (h, c, g, a, m, k, v))
    WDMC_TEST_FORWARD(DmiSetMultiple, (DmiHandle h, DmiSetMode m, const DmiMultiRowData* r), (h, m, r))
    WDMC_TEST_FORWARD(DmiAddRow, (DmiHandle h, const DmiRowData* r), (h, r))
    WDMC_TEST_FORWARD(DmiDeleteRow, (DmiHandle h, const DmiRowData* r), (h, r))
    WDMC_TEST_FORWARD(DmiAddComponent, (DmiHandle h, const DmiFileDataList* f, DmiId* c, DmiStringList** e),
                      (h, f, c, e))
    WDMC_TEST_FORWARD(DmiAddGroup, (DmiHandle h, const DmiFileDataList* f, DmiId c, DmiId* g, DmiStringList** e),
                      (h, f, c, g, e))
    WDMC_TEST_FORWARD(DmiAddLanguage, (DmiHandle h, const DmiFileDataList* f, DmiId c, DmiStringList** e),
                      (h, f, c, e))
    WDMC_TEST_FORWARD(DmiDeleteComponent, (DmiHandle h, DmiId c), (h, c))
    WDMC_TEST_FORWARD(DmiDeleteGroup, (DmiHandle h, DmiId c, DmiId g), (h, c, g))
    WDMC_TEST_FORWARD(DmiDeleteLanguage, (DmiHandle h, const DmiString* l, DmiId c), (h, l, c))
#undef WDMC_TEST_FORWARD

private:
    std::shared_mutex mutex_;
    // Null once cut() has run and never set again: a client cut off needs a new connection, even
    // after the provider is started again.
    std::unique_ptr<dp::Session> session_;
};

// Keeps providers and offers by upper-case machine name and installs itself as the library's
// connector for its lifetime. connect() hands the client a session and remembers it weakly, so
// that stop() can later cut it. The site passed in must outlive this object.
class InProcessNet {
public:
    // What a machine's provider answers to over TCP (the daemon's machine settings).
    struct Offer {
        // Matched exactly against the endpoint's RPC type: with {"dce"} here, an endpoint asking
        // for "onc" is refused.
        std::set<std::string> rpc_types = {"dce", "onc", "ti", "rap", "local"};
        bool spx_ipx = false;
    };

    // The connector captures this object's address, so the destructor has to take it out again.
    explicit InProcessNet(rwd::site::testing::TempSite& site) : site_(site) {
        dc::set_connector_for_tests([this](const dc::Endpoint& ep, DmiMemDsc memdsc, DmiErrorStatus* status) {
            return connect(ep, memdsc, status);
        });
    }
    ~InProcessNet() {
        // Removed before the providers are stopped, so the library no longer holds a connector
        // that points to an object being destroyed.
        dc::set_connector_for_tests({});
        std::vector<std::string> names;
        {
            // The names are copied because stop() takes the same non-recursive mutex; calling it
            // from within this loop would deadlock.
            std::lock_guard lock(mutex_);
            for (auto& [name, p] : providers_) names.push_back(name);
        }
        for (const std::string& n : names) stop(n);
    }

    // Opens the provider of a machine in this process.
    void start(const std::string& machine) {
        // The provider is opened with default options while the site's current machine is switched
        // to the requested one. The previous choice is put back before the assertion, which
        // returns from this function on failure and would otherwise leave the wrong machine
        // selected.
        const std::string current = rwd::site::current_machine().name;
        site_.use_machine(machine);
        DmiErrorStatus st = 0;
        std::string error;
        std::unique_ptr<dp::Provider> p = dp::Provider::open(dp::Options{}, &st, &error);
        site_.use_machine(current);
        ASSERT_TRUE(p) << std::hex << st << " " << error;
        std::lock_guard lock(mutex_);
        providers_[upper(machine)].provider = std::move(p);
    }

    // Ends every connection to a machine's provider and closes it.
    void stop(const std::string& machine) {
        // Declared outside the locked block so that the provider is closed only after the mutex is
        // released.
        std::unique_ptr<dp::Provider> gone;
        std::vector<std::weak_ptr<SessionManagement>> sessions;
        {
            std::lock_guard lock(mutex_);
            // A machine that was never started gets an empty entry here, which makes stopping it
            // harmless.
            Running& r = providers_[upper(machine)];
            // From here connect() finds a null provider and refuses. Since connect() holds the
            // mutex until its session is listed, every session it opened is in the list taken
            // here.
            gone = std::move(r.provider);
            sessions.swap(r.sessions);
        }
        // Sessions are cut before the provider they came from is closed; entries whose client has
        // already let go are skipped.
        for (auto& w : sessions)
            if (auto s = w.lock()) s->cut();
        gone.reset();
    }

    // Replaces the whole offer and counts for later connections only, as connect() checks it once,
    // when a session is opened. It may be set before the machine is started.
    void offer(const std::string& machine, Offer offer) {
        std::lock_guard lock(mutex_);
        offers_[upper(machine)] = std::move(offer);
    }

    // A copy of the endpoints tried so far, in order, including those that were refused.
    std::vector<dc::Endpoint> endpoints() {
        std::lock_guard lock(mutex_);
        return endpoints_;
    }
    void clear_endpoints() {
        std::lock_guard lock(mutex_);
        endpoints_.clear();
    }

private:
    struct Running {
        std::unique_ptr<dp::Provider> provider;
        // Weak, so that the client alone decides how long its session lives; expired entries stay
        // until stop() empties the list.
        std::vector<std::weak_ptr<SessionManagement>> sessions;
    };

    // Makes "Server" and "SERVER" the same key. The cast to unsigned char is needed because
    // toupper is undefined for negative char values.
    static std::string upper(std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

    std::shared_ptr<rwd::dmi::Management> connect(const dc::Endpoint& ep, DmiMemDsc memdsc, DmiErrorStatus* status) {
        auto fail = [&](DmiErrorStatus s) {
            *status = s;
            return std::shared_ptr<rwd::dmi::Management>();
        };
        rwd::site::Site site = site_.site();
        const rwd::site::Machine* machine = nullptr;
        for (const rwd::site::Machine& m : site.machines()) {
            // A local endpoint is matched by its socket, any other by address and the site's port
            // together, so the right address with another port finds no machine.
            if (ep.kind == dc::Endpoint::Kind::Local ? dc::local_socket(m) == ep.socket
                                                     : m.address == ep.address && ep.port == site.dmi_port())
                machine = &m;
        }
        std::lock_guard lock(mutex_);
        // Recorded before any check, so tests also see attempts that fail below.
        endpoints_.push_back(ep);
        if (!machine) return fail(DMIERR_SERVER_UNAVAILABLE);
        Running& r = providers_[upper(machine->name)];
        if (!r.provider) return fail(DMIERR_SERVER_UNAVAILABLE);
        if (ep.kind == dc::Endpoint::Kind::Tcp) {
            // A machine without an offer() call gets the default one here: all five RPC types, no
            // SPX or IPX. The RPC type is checked first, so "onc" over "ipx" to a machine offering
            // only "dce" answers DMIERR_RPC_TYPE_NOT_SUPPORTED.
            const Offer& o = offers_[upper(machine->name)];
            if (!o.rpc_types.count(ep.rpc)) return fail(DMIERR_RPC_TYPE_NOT_SUPPORTED);
            if ((ep.transport == "ncacn_spx" || ep.transport == "ipx") && !o.spx_ipx)
                return fail(DMIERR_RPC_TRANSPORT_UNAVAILABLE);
        }
        auto m = std::make_shared<SessionManagement>(r.provider->open_session(memdsc));
        r.sessions.push_back(m);
        *status = DMIERR_NO_ERROR;
        return m;
    }

    rwd::site::testing::TempSite& site_;
    // Guards the two maps and the endpoint list below.
    std::mutex mutex_;
    std::map<std::string, Running> providers_;
    std::map<std::string, Offer> offers_;
    std::vector<dc::Endpoint> endpoints_;
};

}  // namespace wdmc_test
