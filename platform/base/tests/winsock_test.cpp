// Windows Sockets start-up and host-name lookups over the site's machines.
#include <gtest/gtest.h>
#include <netdb.h>       // the C library's names must live beside ours
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/errors.h"
#include "base/winsock.h"
#include "site/testing/temp_site.h"

namespace {

using rwd::site::Kind;
using rwd::site::MachineSpec;
using rwd::site::testing::TempSite;

// Tests socket start-up counting, lookups between machine names and addresses, per-thread results
// and the text form of addresses, with a temporary site in place of a real network. Tests built on
// the fixture run between one start-up and its matching cleanup, while the start-up tests make
// those calls themselves because the count is their subject. Failed lookups return null and leave
// their reason in WSAGetLastError. This helper copies four bytes from the first entry of a
// result's address list, so it needs a non-null result with at least one address.
std::string dotted(const win32::hostent* h) {
    win32::in_addr a;
    std::memcpy(&a, h->h_addr_list[0], 4);
    return win32::inet_ntoa(a);
}

// The site is a member, so it exists before SetUp starts the sockets and is destroyed only after
// TearDown has cleaned them up.
class WinsockTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::WSADATA data;
        ASSERT_EQ(win32::WSAStartup(MAKEWORD(1, 1), &data), 0);
        // The version granted is the one asked for, while wHighVersion reports the highest
        // available. MAKEWORD takes the major number first, as the low byte.
        EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
        EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    }
    // Fails if a test body made one cleanup too many, since the count would already be zero.
    void TearDown() override { EXPECT_EQ(win32::WSACleanup(), 0); }

    TempSite site_{{"Console", Kind::WinNT}, {"SRV1", Kind::UnixWare}};
};

TEST_F(WinsockTest, HostNameIsTheCurrentMachine) {
    char name[64];
    ASSERT_EQ(win32::gethostname(name, sizeof name), 0);
    EXPECT_STREQ(name, "Console");
    SetLastError(0);
    EXPECT_EQ(win32::gethostname(name, 7), SOCKET_ERROR);  // "Console" and its terminator need 8
    EXPECT_EQ(win32::WSAGetLastError(), WSAEFAULT);
}

TEST_F(WinsockTest, MachineNamesResolveToTheirSiteAddresses) {
    rwd::site::Machine srv = site_.machine("SRV1");
    // Any spelling finds the machine, but h_name gives the name as the site spells it.
    for (const char* name : {"SRV1", "srv1", "Srv1"}) {
        win32::hostent* h = win32::gethostbyname(name);
        ASSERT_NE(h, nullptr) << name;
        EXPECT_STREQ(h->h_name, "SRV1");
        EXPECT_EQ(h->h_addrtype, AF_INET);
        EXPECT_EQ(h->h_length, 4);
        // Both lists end with a null pointer: there are no aliases and exactly one address.
        EXPECT_EQ(h->h_aliases[0], nullptr);
        EXPECT_EQ(h->h_addr_list[1], nullptr);
        EXPECT_EQ(dotted(h), srv.address);
    }
    // A null name asks for the current machine.
    win32::hostent* self = win32::gethostbyname(nullptr);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(dotted(self), site_.machine("CONSOLE").address);
}

TEST_F(WinsockTest, UnknownNamesAndOutsideAddressesAreNotFound) {
    for (const char* name : {"NOSUCHHOST", "\\\\SRV1", "10.0.0.5", "www.example.com"}) {
        SetLastError(0);
        EXPECT_EQ(win32::gethostbyname(name), nullptr) << name;
        EXPECT_EQ(win32::WSAGetLastError(), WSAHOST_NOT_FOUND) << name;
    }
}

TEST_F(WinsockTest, AMachineWithoutNameLookupIsNotFoundByNameButKeepsItsAddress) {
    const std::string address = site_.machine("SRV1").address;
    site_.set("SRV1", "name_lookup", "off");
    SetLastError(0);
    EXPECT_EQ(win32::gethostbyname("SRV1"), nullptr);
    EXPECT_EQ(win32::WSAGetLastError(), WSAHOST_NOT_FOUND);
    // The switch hides only the name; the same machine is still found through its dotted address.
    win32::hostent* h = win32::gethostbyname(address.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(dotted(h), address);
    site_.set("SRV1", "name_lookup", "on");
    // The setting is read again at each lookup: switching it back works without a new start-up.
    EXPECT_NE(win32::gethostbyname("srv1"), nullptr);
}

TEST_F(WinsockTest, DottedLoopbackAddressesResolveToThemselves) {
    win32::hostent* h = win32::gethostbyname("127.1.2.3");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "127.1.2.3");
    EXPECT_EQ(dotted(h), "127.1.2.3");
}

TEST_F(WinsockTest, AddressesResolveToMachineNames) {
    rwd::site::Machine srv = site_.machine("SRV1");
    // inet_addr already gives network byte order, so the variable's bytes can be passed on as they
    // lie in memory.
    win32::u_long addr = win32::inet_addr(srv.address.c_str());
    win32::hostent* h = win32::gethostbyaddr(reinterpret_cast<const char*>(&addr), 4, AF_INET);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->h_name, "SRV1");

    // Unlike a forward lookup of loopback text, a reverse lookup needs a machine that owns the
    // address.
    win32::u_long unknown = win32::inet_addr("127.250.250.250");
    EXPECT_EQ(win32::gethostbyaddr(reinterpret_cast<const char*>(&unknown), 4, AF_INET), nullptr);
    EXPECT_EQ(win32::WSAGetLastError(), WSAHOST_NOT_FOUND);
    // This call and the next each spoil one argument, so each error code has a single cause.
    EXPECT_EQ(win32::gethostbyaddr(reinterpret_cast<const char*>(&addr), 3, AF_INET), nullptr);
    EXPECT_EQ(win32::WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(win32::gethostbyaddr(reinterpret_cast<const char*>(&addr), 4, 23), nullptr);
    EXPECT_EQ(win32::WSAGetLastError(), WSAEAFNOSUPPORT);
}

TEST_F(WinsockTest, ResultsBelongToTheCallingThread) {
    win32::hostent* mine = win32::gethostbyname("SRV1");
    ASSERT_NE(mine, nullptr);
    std::string other_name;
    // The name is copied inside the thread, because the result belongs to that thread, and join
    // comes before the string is read. The thread makes no start-up of its own: the fixture's one
    // serves the whole process.
    std::thread([&] { other_name = win32::gethostbyname("CONSOLE")->h_name; }).join();
    EXPECT_EQ(other_name, "Console");
    EXPECT_STREQ(mine->h_name, "SRV1");  // untouched by the other thread's lookup
}

TEST(WinsockStartupTest, LookupsNeedAStartupAndCleanupBalances) {
    TempSite site{{"BOX", Kind::WinNT}};
    char name[32];
    EXPECT_EQ(win32::gethostname(name, sizeof name), SOCKET_ERROR);
    EXPECT_EQ(win32::WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(win32::gethostbyname("BOX"), nullptr);
    EXPECT_EQ(win32::WSAGetLastError(), WSANOTINITIALISED);

    win32::WSADATA data;
    // Neither this refused start-up nor the next one counts. The two successful ones bring the
    // count to 2, so the first cleanup leaves lookups working, the second ends them and the third
    // is refused.
    EXPECT_EQ(win32::WSAStartup(MAKEWORD(1, 0), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(win32::WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
    ASSERT_EQ(win32::WSAStartup(MAKEWORD(3, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));  // the highest it has
    ASSERT_EQ(win32::WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(win32::WSACleanup(), 0);
    EXPECT_NE(win32::gethostbyname("BOX"), nullptr);  // one start-up left
    EXPECT_EQ(win32::WSACleanup(), 0);
    EXPECT_EQ(win32::gethostbyname("BOX"), nullptr);
    EXPECT_EQ(win32::WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(win32::WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WinsockStartupTest, TheSeamFailsTheNextStartupOnly) {
    TempSite site{{"BOX", Kind::WinNT}};
    win32::WSADATA data;
    // Arms a single failure: the next start-up returns this code and uses it up, so the one after
    // succeeds.
    rwd::base::testing::fail_next_wsastartup(WSASYSNOTREADY);
    EXPECT_EQ(win32::WSAStartup(MAKEWORD(2, 2), &data), WSASYSNOTREADY);
    EXPECT_FALSE(rwd::base::sockets_started());  // nothing was started
    EXPECT_EQ(win32::gethostbyname("BOX"), nullptr);
    ASSERT_EQ(win32::WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_NE(win32::gethostbyname("BOX"), nullptr);
    EXPECT_EQ(win32::WSACleanup(), 0);
    // Taken back before any start-up.
    rwd::base::testing::fail_next_wsastartup(WSASYSNOTREADY);
    // Zero disarms the pending failure.
    rwd::base::testing::fail_next_wsastartup(0);
    ASSERT_EQ(win32::WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(win32::WSACleanup(), 0);
}

TEST(WinsockTextTest, DottedAddressesConvertBothWays) {
    struct Case {
        const char* text;
        uint32_t bytes;  // the address's bytes in order, big-endian in this number
    };
    for (Case c : {Case{"127.0.0.1", 0x7F000001u}, Case{"0.0.0.0", 0u}, Case{"10.200.3.255", 0x0AC803FFu}}) {
        win32::u_long a = win32::inet_addr(c.text);
        EXPECT_EQ(ntohl(a), c.bytes) << c.text;
        win32::in_addr in;
        in.s_addr = a;
        EXPECT_STREQ(win32::inet_ntoa(in), c.text);
        EXPECT_EQ(in.S_un.S_addr, a);
        // The union's byte view starts with the first part of the text: 0x0AC803FF >> 24 is 10.
        EXPECT_EQ(in.S_un.S_un_b.s_b1, c.bytes >> 24);
    }
    // Exactly four decimal parts up to 255 are accepted, without blanks; the short and hexadecimal
    // forms known from the C library are refused.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.x", " 1.2.3.4", "1.2.3.4 ", "1..2.3", "0x7f.0.0.1"}) {
        EXPECT_EQ(win32::inet_addr(bad), INADDR_NONE) << bad;
    }
    EXPECT_EQ(win32::inet_addr(nullptr), INADDR_NONE);
}

}  // namespace
