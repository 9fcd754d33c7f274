// The asynchronous reverse lookup: replies posted to a window, the buffer laid out or left alone,
// cancels that leave no reply and no write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "site/testing/temp_site.h"
#include "ui/ui.h"
#include "ui/winsock_async.h"
#include "ui_test_util.h"

namespace {

using rwd::site::Kind;
using rwd::site::testing::TempSite;

// replies() passes this id as both ends of its peek range, so it takes these messages and leaves
// others queued.
constexpr UINT kReply = WM_USER + 110;
// A non-zero fill, so that a stray write of zeros shows up as well as a write of text.
constexpr unsigned char kGuard = 0xA5;

class AsyncLookupTest : public ::testing::Test {
protected:
    // The buffer is 16 bytes longer than the largest length a test passes, so a write past that
    // length lands on guard bytes that untouched() still checks.
    AsyncLookupTest() : site_({{"Console", Kind::WinNT}, {"Server7", Kind::WinNT}}) {
        (void)ui_test::kHeadless;
        win32::WSADATA data;
        EXPECT_EQ(win32::WSAStartup(MAKEWORD(2, 2), &data), 0);
        hwnd_ = CreateWindowEx(0, "Static", "lookup", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        buf_.assign(MAXGETHOSTSTRUCT + 16, static_cast<char>(kGuard));
    }
    // The hold is lifted before the wait because a failed ASSERT can leave a test while lookups
    // are held. The wait comes before buf_ is destroyed, since a worker may still write there. One
    // test destroys the window itself, hence the IsWindow check.
    ~AsyncLookupTest() override {
        rwd::ui::hold_async_lookups(false);
        rwd::ui::wait_async_lookups_idle();
        if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
        win32::WSACleanup();
    }

    std::string address_of(const char* machine) { return site_.machine(machine).address; }
    // The four bytes of a dotted address, in network order.
    static std::string bytes(const std::string& dotted) {
        const win32::u_long a = win32::inet_addr(dotted.c_str());
        return std::string(reinterpret_cast<const char*>(&a), 4);
    }
    // The address bytes live only until this returns, while buf_ is a member and outlasts the
    // request.
    HANDLE ask(const std::string& dotted, int buflen) {
        const std::string b = bytes(dotted);
        return win32::WSAAsyncGetHostByAddr(hwnd_, kReply, b.data(), 4, AF_INET, buf_.data(), buflen);
    }
    // The replies queued for the window once every worker has ended.
    std::vector<MSG> replies() {
        // Waiting first makes an empty result mean that no reply was posted, not that one is still
        // to come.
        rwd::ui::wait_async_lookups_idle();
        std::vector<MSG> out;
        // The null window filter takes messages for any window of this thread, so the peek still
        // works after hwnd_ is destroyed.
        MSG m;
        while (PeekMessage(&m, nullptr, kReply, kReply, PM_REMOVE)) out.push_back(m);
        return out;
    }
    // Checks from index `from` to the end of the buffer; the cast is needed because 0xA5 is
    // negative where char is signed.
    bool untouched(size_t from = 0) const {
        for (size_t i = from; i < buf_.size(); ++i)
            if (static_cast<unsigned char>(buf_[i]) != kGuard) return false;
        return true;
    }

    TempSite site_;
    HWND hwnd_ = nullptr;
    std::vector<char> buf_;
};

TEST_F(AsyncLookupTest, AReplyCarriesTheMachinesNameLaidOutInTheBuffer) {
    // Asked in capitals on purpose: the name in the reply must be the site's spelling, Server7.
    const HANDLE h = ask(address_of("SERVER7"), MAXGETHOSTSTRUCT);
    ASSERT_NE(h, nullptr);
    const std::vector<MSG> got = replies();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].hwnd, hwnd_);
    EXPECT_EQ(got[0].wParam, reinterpret_cast<WPARAM>(h));
    EXPECT_EQ(WSAGETASYNCERROR(got[0].lParam), 0);
    const size_t used = WSAGETASYNCBUFLEN(got[0].lParam);
    // The three pointers are the null that ends the empty alias list, the one address and the null
    // that ends the address list. With 8-byte pointers that is 24 bytes, then 4 for the address
    // and 8 for the name with its terminator: 36 after the hostent.
    EXPECT_EQ(used, sizeof(win32::hostent) + 3 * sizeof(char*) + 4 + std::strlen("Server7") + 1);
    const auto* entry = reinterpret_cast<const win32::hostent*>(buf_.data());
    EXPECT_STREQ(entry->h_name, "Server7");
    EXPECT_EQ(entry->h_addrtype, AF_INET);
    EXPECT_EQ(entry->h_length, 4);
    EXPECT_EQ(entry->h_aliases[0], nullptr);
    EXPECT_EQ(std::string(entry->h_addr_list[0], 4), bytes(address_of("Server7")));
    EXPECT_EQ(entry->h_addr_list[1], nullptr);
    const char* begin = buf_.data();
    // Every pointer must lead into the reported part of the caller's own buffer, not to memory of
    // the worker.
    for (const void* p : {static_cast<const void*>(entry->h_name), static_cast<const void*>(entry->h_aliases),
                          static_cast<const void*>(entry->h_addr_list), static_cast<const void*>(entry->h_addr_list[0])})
        EXPECT_TRUE(p >= begin && p < begin + used);
    EXPECT_TRUE(untouched(used));  // nothing past what it reported
    EXPECT_EQ(win32::WSACancelAsyncRequest(h), SOCKET_ERROR);  // answered: already done, once
    EXPECT_EQ(win32::WSAGetLastError(), WSAEALREADY);
    EXPECT_EQ(win32::WSACancelAsyncRequest(h), SOCKET_ERROR);
    EXPECT_EQ(win32::WSAGetLastError(), WSAEINVAL);
}

TEST_F(AsyncLookupTest, FailedLookupsAnswerTheirErrorAndLeaveTheBuffer) {
    struct Case {
        std::string address;
        int buflen;
        int error;
        // The length the reply carries: 0 when no host is found, but the full size needed when the
        // buffer is too small. The final 8 in that row is "Console" and its terminator.
        size_t reported;
    } cases[] = {
        {"127.250.250.250", MAXGETHOSTSTRUCT, WSAHOST_NOT_FOUND, 0},
        {address_of("Console"), 10, WSAENOBUFS, sizeof(win32::hostent) + 3 * sizeof(char*) + 4 + 8},
    };
    for (const Case& c : cases) {
        ASSERT_NE(ask(c.address, c.buflen), nullptr) << c.address;
        // Draining inside the loop also ends the worker before the next case hands out the same
        // buffer.
        const std::vector<MSG> got = replies();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(WSAGETASYNCERROR(got[0].lParam), c.error) << c.address;
        EXPECT_EQ(WSAGETASYNCBUFLEN(got[0].lParam), c.reported) << c.address;
        EXPECT_TRUE(untouched()) << c.address;
    }
}

TEST_F(AsyncLookupTest, ACancelledOrOrphanedRequestNeitherWritesNorPosts) {
    // Without the hold the lookup could finish first, and the cancel would then fail with
    // WSAEALREADY instead of returning 0.
    rwd::ui::hold_async_lookups(true);
    const HANDLE h = ask(address_of("Server7"), MAXGETHOSTSTRUCT);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(win32::WSACancelAsyncRequest(h), 0);
    EXPECT_EQ(win32::WSACancelAsyncRequest(h), SOCKET_ERROR);  // dead after the cancel
    EXPECT_EQ(win32::WSAGetLastError(), WSAEINVAL);
    rwd::ui::hold_async_lookups(false);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(untouched());

    // The window goes while the lookup runs: nothing is written, nothing posted.
    rwd::ui::hold_async_lookups(true);
    ASSERT_NE(ask(address_of("Server7"), MAXGETHOSTSTRUCT), nullptr);
    // The request is still held here, so the window is certain to be gone before the lookup can
    // answer.
    DestroyWindow(hwnd_);
    rwd::ui::hold_async_lookups(false);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(untouched());
}

TEST_F(AsyncLookupTest, BadRequestsFailAtOnce) {
    const std::string b = bytes(address_of("Server7"));
    // Each row spoils one argument of the call, so the error can be traced to that argument.
    struct Case {
        HWND hwnd;
        const char* addr;
        int len, type, buflen;
        char* buf;
        int error;
    } cases[] = {
        {reinterpret_cast<HWND>(0x7777), b.data(), 4, AF_INET, 64, buf_.data(), WSAEINVAL},
        {hwnd_, nullptr, 4, AF_INET, 64, buf_.data(), WSAEFAULT},
        {hwnd_, b.data(), 3, AF_INET, 64, buf_.data(), WSAEFAULT},
        {hwnd_, b.data(), 4, AF_INET, 64, nullptr, WSAEFAULT},
        {hwnd_, b.data(), 4, AF_INET, -1, buf_.data(), WSAEFAULT},
        {hwnd_, b.data(), 4, 23, 64, buf_.data(), WSAEAFNOSUPPORT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::WSAAsyncGetHostByAddr(c.hwnd, kReply, c.addr, c.len, c.type, c.buf, c.buflen), nullptr);
        EXPECT_EQ(win32::WSAGetLastError(), c.error);
    }
    // Undoes the fixture's WSAStartup to reach the uninitialised state; the startup below restores
    // the count for the destructor's WSACleanup.
    win32::WSACleanup();
    EXPECT_EQ(win32::WSAAsyncGetHostByAddr(hwnd_, kReply, b.data(), 4, AF_INET, buf_.data(), 64), nullptr);
    EXPECT_EQ(win32::WSAGetLastError(), WSANOTINITIALISED);
    win32::WSADATA data;
    win32::WSAStartup(MAKEWORD(2, 2), &data);
    // A request refused with a null handle must not post a reply either.
    EXPECT_TRUE(replies().empty());
}

}  // namespace
