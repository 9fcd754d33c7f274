// The indication listener of WDMC: its endpoint (named once, owner-only, the same across a stop and
// a new listen), one listener per process (0x809), deliveries over the listener protocol calling the
// table in force on the listener thread, in order, with no library lock held (callbacks make
// management calls and swap the table), and refusals: an unknown sender, an unknown request.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dmi/protocol.h"
#include "dmi/wdmc.h"
#include "dmi/wire.h"
#include "in_process_net.h"

namespace {

using namespace wdmc_test;
using rwd::site::Kind;
using rwd::site::testing::TempSite;
namespace pr = rwd::dmi::protocol;
namespace wire = rwd::dmi::wire;
using rwd::dmi::Owned;

std::string text(const DmiString* s) { return std::string(rwd::dmi::text_of(s)); }

std::string subscription_address() {
    DmiString* a = nullptr;
    EXPECT_EQ(DmiGetSubscriptionAddress(nullptr, nullptr, &a), 0u);
    std::string t = text(a);
    DmiFreeString(a, DmiGetClientMemDsc(nullptr));
    return t;
}

// What the callbacks saw.
struct Seen {
    std::mutex m;
    std::vector<std::string> calls;
    std::thread::id thread;
    DmiHandle component_handle = 0;  // a handle the callback uses for a management call
    DmiErrorStatus call_status = 0xFFFF;
};
Seen* seen = nullptr;

DmiErrorStatus on_event(DmiHandle h, DmiNodeAddress* sender, DmiString* language, DmiId comp, DmiTimestamp* time,
                        DmiMultiRowData* rows) {
    // A management call from the listener thread: the library holds none of its locks here.
    DmiComponentList* list = nullptr;
    const DmiErrorStatus st = DmiListComponents(seen->component_handle, DMI_FIRST, 0, 0, 0, 0, &list);
    DmiFreeComponentList(list, DmiGetClientMemDsc(nullptr));
    std::lock_guard lock(seen->m);
    seen->thread = std::this_thread::get_id();
    seen->call_status = st;
    seen->calls.push_back("event " + std::to_string(h) + " " + text(sender->address) + " " + text(sender->rpc) + " " +
                          text(sender->transport) + " " + text(language) + " " + std::to_string(comp) + " " +
                          std::string(rwd::dmi::text_of(time)) + " rows " + std::to_string(rows ? rows->size : 0));
    return 0;
}

DmiErrorStatus on_deleted(DmiHandle h, DmiNodeAddress*, DmiId comp) {
    std::lock_guard lock(seen->m);
    seen->calls.push_back("deleted " + std::to_string(h) + " " + std::to_string(comp));
    return 0;
}

DmiErrorStatus on_added(DmiHandle h, DmiNodeAddress*, DmiComponentInfo* info) {
    // Swapping the table from a callback: the next delivery uses the new one.
    DmiIndicationCallbackTable next{};
    next.componentDeleted = on_deleted;
    EXPECT_EQ(DmiSetIndicationCallbacks(&next, nullptr), 0u);
    std::lock_guard lock(seen->m);
    seen->calls.push_back("added " + std::to_string(h) + " " + std::to_string(info->id) + " " + text(info->name));
    return 0;
}

// A provider's side of the listener protocol: one connection, a request at a time.
class Sender {
public:
    explicit Sender(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        path.copy(sa.sun_path, sizeof(sa.sun_path) - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    }
    ~Sender() { ::close(fd_); }
    bool connected() const { return connected_; }

    // Sends a request and waits (30 s at most) for its reply's status; 0xFFFFFFFF when none came.
    uint32_t send(uint16_t op, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> out;
        wire::encode_frame(wire::FrameType::Request, ++id_, op, body, out);
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return ~0u;
        for (;;) {
            wire::Frame f;
            auto r = reader_.next(f);
            if (r == wire::FrameReader::Result::Frame) {
                if (f.id != id_ || f.body.size() != 4) return ~0u;
                return f.body[0] | f.body[1] << 8 | f.body[2] << 16 | static_cast<uint32_t>(f.body[3]) << 24;
            }
            if (r == wire::FrameReader::Result::Failed) return ~0u;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 30000) != 1) return ~0u;
            uint8_t buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return ~0u;
            reader_.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    uint32_t id_ = 0;
    wire::FrameReader reader_;
};

class WdmcListener : public ::testing::Test {
protected:
    WdmcListener() : site_({{"CONSOLE", Kind::WinNT}, {"SERVER", Kind::UnixWare}}), net_(site_) {
        rwd::dmi::mem_set_reporting(false);
        net_.start("CONSOLE");
        net_.start("SERVER");
        seen = &seen_;
    }
    ~WdmcListener() override {
        DmiStopIndicationListening();
        DmiSetIndicationCallbacks(nullptr, nullptr);
        seen = nullptr;
    }

    DmiHandle register_with(const char* machine) {
        DmiNodeAddress* node =
            DmiNewNodeAddress(site_.machine(machine).address.c_str(), "dce", "ncacn_ip_tcp", nullptr, nullptr);
        DmiHandle h = 0;
        EXPECT_EQ(DmiRegisterWithNode(&h, node), 0u);
        DmiFreeNodeAddress(node, nullptr);
        return h;
    }

    // A delivery's body: handle, sender {address, "dce", "ncacn_ip_tcp"}, then the kind's arguments.
    std::vector<uint8_t> body(pr::Op op, DmiHandle handle, const std::string& sender_address) {
        Owned<DmiNodeAddress> sender{
            DmiNewNodeAddress(sender_address.c_str(), "dce", "ncacn_ip_tcp", nullptr, nullptr)};
        Owned<DmiString> language{DmiNewString("en|US|iso8859-1", nullptr, nullptr)};
        Owned<DmiTimestamp> time{DmiNewTimestamp(nullptr, nullptr)};
        rwd::dmi::set_text(time.get(), "20261215120000.000000+000");
        Owned<DmiComponentList> comps{DmiNewComponentList(1, nullptr, nullptr)};
        comps->list[0].id = 4;
        comps->list[0].name = DmiNewString("Fans", nullptr, nullptr);
        pr::Request q(op);
        q.handle = handle;
        q.sender = sender.get();
        q.string = language.get();
        q.comp = 4;
        q.time = time.get();
        q.components = comps.get();
        std::vector<uint8_t> out;
        EXPECT_EQ(pr::encode_request(q, out), 0u);
        return out;
    }

    std::vector<std::string> calls() {
        std::lock_guard lock(seen_.m);
        return seen_.calls;
    }

    TempSite site_;
    InProcessNet net_;
    Seen seen_;
};

TEST_F(WdmcListener, OneEndpointPerProcessForItsWholeLife) {
    const std::string before = subscription_address();
    const std::filesystem::path path(before);
    EXPECT_EQ(path.parent_path(), site_.machine("CONSOLE").run());
    EXPECT_EQ(path.filename().string().rfind("wdmc-" + std::to_string(::getpid()) + "-", 0), 0u) << before;
    EXPECT_FALSE(std::filesystem::exists(path));  // named, not yet made

    ASSERT_EQ(DmiIndicationListen(), 0u);
    EXPECT_EQ(DmiIndicationListen(), DMIERR_ALREADY_LISTENING);
    struct stat st {};
    ASSERT_EQ(::stat(before.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(subscription_address(), before);

    EXPECT_EQ(DmiStopIndicationListening(), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(subscription_address(), before);
    EXPECT_EQ(DmiStopIndicationListening(), 0u);  // stopping a stopped listener changes nothing

    ASSERT_EQ(DmiIndicationListen(), 0u);  // listening again, under the same name
    EXPECT_EQ(subscription_address(), before);
    EXPECT_TRUE(Sender(before).connected());

    DmiString** none = nullptr;
    EXPECT_EQ(DmiGetSubscriptionAddress(nullptr, nullptr, none), DMIERR_NO_RESPONSE_BUFFER);
}

TEST_F(WdmcListener, DeliveriesCallTheTableInForceOnTheListenerThread) {
    const DmiHandle server = register_with("SERVER");
    seen_.component_handle = server;
    const std::string provider = site_.machine("SERVER").address;
    DmiIndicationCallbackTable table{};
    table.deliverEvent = on_event;
    table.componentAdded = on_added;
    ASSERT_EQ(DmiSetIndicationCallbacks(&table, nullptr), 0u);
    ASSERT_EQ(DmiIndicationListen(), 0u);

    Sender s(subscription_address());
    ASSERT_TRUE(s.connected());
    EXPECT_EQ(s.send(static_cast<uint16_t>(pr::Op::DeliverEvent), body(pr::Op::DeliverEvent, 1024, provider)), 0u);
    // ComponentAdded swaps the table; the ComponentDeleted after it reaches the new table's entry,
    // and a second DeliverEvent finds the new table's null entry (answered 0, nothing called).
    EXPECT_EQ(s.send(static_cast<uint16_t>(pr::Op::ComponentAdded), body(pr::Op::ComponentAdded, 1025, provider)),
              0u);
    EXPECT_EQ(s.send(static_cast<uint16_t>(pr::Op::ComponentDeleted),
                     body(pr::Op::ComponentDeleted, 1025, provider)),
              0u);
    EXPECT_EQ(s.send(static_cast<uint16_t>(pr::Op::DeliverEvent), body(pr::Op::DeliverEvent, 1024, provider)), 0u);

    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "event 1024 " + provider + " dce ncacn_ip_tcp en|US|iso8859-1 4 "
                           "20261215120000.000000+000 rows 0",
                           "added 1025 4 Fans",
                           "deleted 1025 4",
                       }));
    EXPECT_NE(seen_.thread, std::this_thread::get_id());
    EXPECT_EQ(seen_.call_status, 0u);  // the management call from inside the callback was served
    DmiUnregister(server);
}

TEST_F(WdmcListener, DeliveriesFromProvidersNeverRegisteredWithAreRefused) {
    const DmiHandle server = register_with("SERVER");
    seen_.component_handle = server;
    DmiIndicationCallbackTable table{};
    table.deliverEvent = on_event;
    ASSERT_EQ(DmiSetIndicationCallbacks(&table, nullptr), 0u);
    ASSERT_EQ(DmiIndicationListen(), 0u);
    Sender s(subscription_address());
    ASSERT_TRUE(s.connected());

    // CONSOLE's provider has no registration of this process; an address outside the site neither.
    const auto event = static_cast<uint16_t>(pr::Op::DeliverEvent);
    EXPECT_EQ(s.send(event, body(pr::Op::DeliverEvent, 1024, site_.machine("CONSOLE").address)),
              DMIERR_INSUFFICIENT_PRIVILEGES);
    EXPECT_EQ(s.send(event, body(pr::Op::DeliverEvent, 1024, "10.1.2.3")), DMIERR_INSUFFICIENT_PRIVILEGES);
    // A provider request the listener does not know.
    EXPECT_EQ(s.send(0x8100, {}), DMIERR_ILLEGAL_COMMAND);
    EXPECT_TRUE(calls().empty());

    // Once the registration is released, its provider's deliveries are refused too.
    EXPECT_EQ(s.send(event, body(pr::Op::DeliverEvent, 1024, site_.machine("SERVER").address)), 0u);
    EXPECT_EQ(calls().size(), 1u);
    ASSERT_EQ(DmiUnregister(server), 0u);
    EXPECT_EQ(s.send(event, body(pr::Op::DeliverEvent, 1024, site_.machine("SERVER").address)),
              DMIERR_INSUFFICIENT_PRIVILEGES);
    EXPECT_EQ(calls().size(), 1u);

    // A malformed body ends the connection.
    EXPECT_EQ(s.send(event, {1, 2, 3}), ~0u);
}

}  // namespace
