// The frames the client core sends for each management call, and the reply bodies the protocol
// writes for them, byte for byte: a peer that only records what arrives stands in for the provider.
// The expected bytes are fixed: the wire format is what other programs speak.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "dmi/client.h"
#include "dmi/protocol.h"
#include "dmi/util.h"
#include "dmi/wire.h"

namespace {

namespace pr = rwd::dmi::protocol;
namespace wire = rwd::dmi::wire;
namespace client = rwd::dmi::client;

std::string hex(std::span<const uint8_t> bytes) {
    std::string s;
    char b[3];
    for (uint8_t c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// What changed, in the form of the expected tables.
void print_if_changed(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want) {
    if (got == want) return;
    for (const auto& [name, body] : got) std::printf("        {\"%s\", \"%s\"},\n", name.c_str(), body.c_str());
}

// Accepts one connection, answers its hello and every request with a refusal of the call's own
// form, and keeps each request's body by operation name.
class RecordingPeer {
public:
    explicit RecordingPeer(const std::filesystem::path& path) : path_(path) {
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un ua{};
        ua.sun_family = AF_UNIX;
        std::memcpy(ua.sun_path, path.c_str(), path.string().size() + 1);
        EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&ua), sizeof ua), 0);
        EXPECT_EQ(::listen(listen_fd_, 1), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~RecordingPeer() {
        ::shutdown(listen_fd_, SHUT_RDWR);
        if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
        thread_.join();
        ::close(listen_fd_);
        if (conn_fd_ >= 0) ::close(conn_fd_);
    }
    std::map<std::string, std::string> bodies;  // read after the calls have returned

private:
    void serve() {
        conn_fd_ = ::accept(listen_fd_, nullptr, nullptr);
        if (conn_fd_ < 0) return;
        wire::FrameReader reader;
        uint8_t buf[4096];
        for (;;) {
            wire::Frame f;
            auto res = reader.next(f);
            if (res == wire::FrameReader::Result::Failed) return;
            if (res == wire::FrameReader::Result::NeedMore) {
                const ssize_t n = ::recv(conn_fd_, buf, sizeof buf, 0);
                if (n <= 0) return;
                reader.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
                continue;
            }
            const auto op = static_cast<pr::Op>(f.op);
            bodies[std::string(pr::op_name(op))] = hex(f.body);
            pr::Reply r;
            r.status = op == pr::Op::Hello ? DMIERR_NO_ERROR : DMIERR_ILLEGAL_COMMAND;
            std::vector<uint8_t> body, bytes;
            pr::encode_reply(op, r, body);
            wire::encode_frame(wire::FrameType::Reply, f.id, f.op, body, bytes);
            if (!wire::send_all(conn_fd_, bytes)) return;
        }
    }

    std::filesystem::path path_;
    int listen_fd_ = -1, conn_fd_ = -1;
    std::thread thread_;
};

// Request bodies of the 23 calls with the arguments below (numbers little-endian 32-bit fields,
// records as a presence byte and the record).
const std::map<std::string, std::string> kRequests = {
#include "client_frames_golden.inc"
};

TEST(ClientFrames, EveryManagementCallSendsItsFixedBytes) {
    char tmpl[] = "/tmp/rwd_frames_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir(tmpl);
    std::map<std::string, std::string> got;
    {
        RecordingPeer peer(dir / "sock");
        client::Endpoint e;
        e.kind = client::Endpoint::Kind::Local;
        e.socket = dir / "sock";
        e.rpc = "local";
        DmiErrorStatus st = 0;
        auto c = client::open_connection(e, nullptr, &st);
        ASSERT_TRUE(c) << st;

        const DmiHandle h = 0x0a0b0c0d;
        rwd::dmi::Owned<DmiString> s(DmiNewString("en|US|iso8859-1", nullptr, &st));
        DmiHandle oh = 1;
        DmiId id = 1;
        DmiString *s1 = nullptr, *s2 = nullptr;
        DmiFileTypeList* ft = nullptr;
        DmiComponentList* cl = nullptr;
        DmiStringList* sl = nullptr;
        DmiClassNameList* cn = nullptr;
        DmiGroupList* gl = nullptr;
        DmiAttributeList* al = nullptr;
        DmiDataUnion* du = nullptr;
        DmiMultiRowData* mr = nullptr;
        const DmiErrorStatus refused = DMIERR_ILLEGAL_COMMAND;
        EXPECT_EQ(c->DmiRegister(&oh), refused);
        EXPECT_EQ(oh, 0u);  // a number output is 0 on failure
        EXPECT_EQ(c->DmiUnregister(h), refused);
        EXPECT_EQ(c->DmiGetVersion(h, &s1, &s2, &ft), refused);
        EXPECT_EQ(c->DmiGetConfig(h, &s1), refused);
        EXPECT_EQ(c->DmiSetConfig(h, s.get()), refused);
        EXPECT_EQ(c->DmiListComponents(h, DMI_NEXT, 5, 1, 0, 6, &cl), refused);
        EXPECT_EQ(c->DmiListComponentsByClass(h, DMI_NEXT, 5, 1, 0, 6, s.get(), nullptr, &cl), refused);
        EXPECT_EQ(c->DmiListLanguages(h, 5, 6, &sl), refused);
        EXPECT_EQ(c->DmiListClassNames(h, 5, 6, &cn), refused);
        EXPECT_EQ(c->DmiListGroups(h, DMI_UNIQUE, 5, 0, 1, 6, 7, &gl), refused);
        EXPECT_EQ(c->DmiListAttributes(h, DMI_FIRST, 5, 1, 1, 6, 7, 8, &al), refused);
        EXPECT_EQ(c->DmiGetAttribute(h, 6, 7, 8, nullptr, &du), refused);
        EXPECT_EQ(c->DmiGetMultiple(h, nullptr, &mr), refused);
        EXPECT_EQ(c->DmiSetAttribute(h, 6, 7, 8, DMI_RESERVE, nullptr, nullptr), refused);
        EXPECT_EQ(c->DmiSetMultiple(h, DMI_RELEASE, nullptr), refused);
        EXPECT_EQ(c->DmiAddRow(h, nullptr), refused);
        EXPECT_EQ(c->DmiDeleteRow(h, nullptr), refused);
        EXPECT_EQ(c->DmiAddComponent(h, nullptr, &id, &sl), refused);
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(c->DmiAddGroup(h, nullptr, 6, nullptr, nullptr), refused);  // optional outputs
        EXPECT_EQ(c->DmiAddLanguage(h, nullptr, 6, nullptr), refused);
        EXPECT_EQ(c->DmiDeleteComponent(h, 6), refused);
        EXPECT_EQ(c->DmiDeleteGroup(h, 6, 7), refused);
        EXPECT_EQ(c->DmiDeleteLanguage(h, s.get(), 6), refused);
        // Required outputs are checked before anything is sent.
        EXPECT_EQ(c->DmiRegister(nullptr), DMIERR_NO_RESPONSE_BUFFER);
        EXPECT_EQ(c->DmiGetVersion(h, &s1, nullptr, &ft), DMIERR_NO_RESPONSE_BUFFER);
        EXPECT_EQ(c->DmiGetAttribute(h, 6, 7, 8, nullptr, nullptr), DMIERR_NO_RESPONSE_BUFFER);
        c.reset();
        got = peer.bodies;
    }
    std::filesystem::remove_all(dir);
    got.erase("Hello");
    print_if_changed(got, kRequests);
    EXPECT_EQ(got, kRequests);
}

// Reply bodies of the 23 calls: the status, then each output in signature order.
const std::map<std::string, std::string> kReplies = {
#include "client_frames_replies.inc"
};

TEST(ClientFrames, EveryManagementReplyHasItsFixedLayout) {
    std::map<std::string, std::string> got;
    for (uint16_t i = 0; i < pr::kManagementOpCount; ++i) {
        const auto op = static_cast<pr::Op>(pr::kFirstManagementOp + i);
        pr::Reply r;
        r.status = 0x01020304;
        r.handle = 0x11;
        r.id = 0x22;
        std::vector<uint8_t> body;
        ASSERT_EQ(pr::encode_reply(op, r, body), 0u);
        got[std::string(pr::op_name(op))] = hex(body);
    }
    print_if_changed(got, kReplies);
    EXPECT_EQ(got, kReplies);
}

}  // namespace
