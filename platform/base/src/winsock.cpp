// Windows Sockets start-up and host-name lookups over the site's machines.
#include "base/winsock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/errors.h"
#include "site/site.h"

namespace win32 {
namespace {

// Answers the Windows Sockets start-up, host-name and address-text calls from the site's own table
// of machines. A lookup first needs a successful WSAStartup that WSACleanup has not yet undone,
// then finds a machine, parses its address text and fills a hostent kept for the calling thread.
// Lookup failures go through the thread's last error, while WSAStartup returns its error code
// directly. The conversions between text and address touch neither the site nor the start-up
// count.
std::atomic<int> g_startups{0};
std::atomic<int> g_next_startup_failure{0};

// What the last lookup of this thread returned; overwritten by the next one.
struct HostResult {
    hostent entry{};
    std::string name;
    // Holds just the terminator, so a caller that walks the alias list finds it empty.
    char* aliases[1] = {nullptr};
    unsigned char address[4] = {};
    // One address and the null that ends the list.
    char* addresses[2] = {nullptr, nullptr};
};

// The entry points into its own object, so a returned hostent stays usable until the same thread
// makes another successful lookup. Other threads have their own.
thread_local HostResult t_host;
thread_local char t_ntoa[16];

// Sets the error itself, so callers just return their own failure value.
bool started() {
    if (g_startups.load() > 0) return true;
    WSASetLastError(WSANOTINITIALISED);
    return false;
}

// Parses "a.b.c.d" with decimal parts 0-255 into network-order bytes.
bool parse_dotted(const char* text, unsigned char out[4]) {
    if (!text) return false;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.') return false;
            ++p;
        }
        int value = 0, digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            // Tested after each digit, so value cannot overflow: "256" fails when 25 becomes 256,
            // and "0001" fails at its fourth digit.
            if (++digits > 3 || value > 255) return false;
            ++p;
        }
        // Refuses an empty part, as in "1..2.3".
        if (digits == 0) return false;
        out[part] = static_cast<unsigned char>(value);
    }
    // Text after the fourth part, even a space, makes the whole address invalid.
    return *p == '\0';
}

hostent* answer(const std::string& name, const unsigned char address[4]) {
    HostResult& r = t_host;
    r.name = name;
    std::memcpy(r.address, address, 4);
    r.aliases[0] = nullptr;
    r.addresses[0] = reinterpret_cast<char*>(r.address);
    r.addresses[1] = nullptr;
    // Taken after the assignment above, which may have moved the string's storage.
    r.entry.h_name = r.name.data();
    r.entry.h_aliases = r.aliases;
    r.entry.h_addrtype = AF_INET;
    r.entry.h_length = 4;
    r.entry.h_addr_list = r.addresses;
    return &r.entry;
}

// Turns an exception into null, so that none leaves the socket calls and they can report
// WSASYSNOTREADY.
std::shared_ptr<const rwd::site::Site> site_or_null() {
    try {
        return rwd::site::current_site();
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::optional<rwd::site::Machine> machine_or_null() {
    try {
        return rwd::site::current_machine();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The answer carries the machine's configured name, not the spelling the caller looked up.
hostent* answer_for_machine(const rwd::site::Machine& m) {
    unsigned char address[4];
    if (!parse_dotted(m.address.c_str(), address)) {
        WSASetLastError(WSANO_RECOVERY);  // the site's settings are damaged
        return nullptr;
    }
    return answer(m.name, address);
}

}  // namespace

int WSAStartup(WORD wVersionRequested, LPWSADATA data) {
    // Taking and clearing the value in one step makes exactly one call fail, before its arguments
    // are looked at.
    if (const int failure = g_next_startup_failure.exchange(0)) return failure;
    BYTE major = LOBYTE(wVersionRequested), minor = HIBYTE(wVersionRequested);
    // The low byte is the major version: 0x0101 asks for 1.1, the lowest accepted, and 1.0 is
    // refused.
    if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
    if (!data) return WSAEFAULT;
    // A request above 2.2 is lowered to 2.2, so 3.0 gets 2.2, while 1.1 is granted as asked.
    WORD version = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : wVersionRequested;
    std::memset(data, 0, sizeof *data);
    data->wVersion = version;
    data->wHighVersion = MAKEWORD(2, 2);
    std::snprintf(data->szDescription, sizeof data->szDescription, "Rackwarden site sockets");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    data->iMaxSockets = 0;  // not meaningful from version 2 on
    data->iMaxUdpDg = 0;
    data->lpVendorInfo = nullptr;
    // Counted only once nothing can fail any more; each success needs its own WSACleanup.
    ++g_startups;
    return 0;
}

int WSACleanup() {
    int n = g_startups.load();
    // A failed exchange reloads n, so the count never drops below zero. If two threads both see 1,
    // one takes it to 0 and the other reloads 0 and reports WSANOTINITIALISED.
    while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
    }
    if (n <= 0) {
        WSASetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

int gethostname(char* name, int namelen) {
    if (!started()) return SOCKET_ERROR;
    if (!name || namelen <= 0) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    std::optional<rwd::site::Machine> m = machine_or_null();
    if (!m) {
        WSASetLastError(WSASYSNOTREADY);
        return SOCKET_ERROR;
    }
    // The terminator must fit too: a five-letter name needs six bytes. Nothing is written when it
    // does not.
    if (m->name.size() + 1 > static_cast<size_t>(namelen)) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    std::memcpy(name, m->name.c_str(), m->name.size() + 1);
    return 0;
}

hostent* gethostbyname(const char* name) {
    if (!started()) return nullptr;
    // A null or empty name asks for the current machine.
    if (!name || !*name) {
        std::optional<rwd::site::Machine> m = machine_or_null();
        if (!m) {
            WSASetLastError(WSASYSNOTREADY);
            return nullptr;
        }
        return answer_for_machine(*m);
    }
    unsigned char address[4];
    if (parse_dotted(name, address)) {
        // Of the dotted addresses only 127.x.x.x is answered, with its own text as the name;
        // finding a machine by address is left to gethostbyaddr.
        if (address[0] == 127) return answer(name, address);
        WSASetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    if (std::strchr(name, '\\')) {  // a UNC-style "\\NAME" is not a host name
        WSASetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    // Held until the return, because m below is a plain pointer obtained from this site.
    std::shared_ptr<const rwd::site::Site> site = site_or_null();
    if (!site) {
        WSASetLastError(WSASYSNOTREADY);
        return nullptr;
    }
    const rwd::site::Machine* m = site->find(name);
    if (!m || !m->answers_name_lookup()) {  // name_lookup = off: the name is unknown, the address stays
        WSASetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    return answer_for_machine(*m);
}

hostent* gethostbyaddr(const char* addr, int len, int type) {
    if (!started()) return nullptr;
    if (type != AF_INET) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return nullptr;
    }
    if (!addr || len != 4) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    // Unsigned, so that a byte such as 200 prints as 200 and not as a negative number.
    const auto* b = reinterpret_cast<const unsigned char*>(addr);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    std::shared_ptr<const rwd::site::Site> site = site_or_null();
    if (!site) {
        WSASetLastError(WSASYSNOTREADY);
        return nullptr;
    }
    // Unlike gethostbyname, this does not ask answers_name_lookup, so a machine with name lookup
    // off is still found by its address.
    const rwd::site::Machine* m = site->find_by_address(text);
    if (!m) {
        WSASetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    return answer_for_machine(*m);
}

// Needs all four decimal parts; null or shorter forms such as "10.1" give INADDR_NONE.
u_long inet_addr(const char* cp) {
    unsigned char b[4];
    if (!parse_dotted(cp, b)) return INADDR_NONE;
    u_long value;
    std::memcpy(&value, b, 4);  // the bytes in order: network byte order
    return value;
}

// The next call on the same thread overwrites the text, so two results used in one expression
// would read alike.
char* inet_ntoa(in_addr in) {
    unsigned char b[4];
    std::memcpy(b, &in.s_addr, 4);
    std::snprintf(t_ntoa, sizeof t_ntoa, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return t_ntoa;
}

}  // namespace win32

// Unlike started(), this leaves the last error alone.
bool rwd::base::sockets_started() { return win32::g_startups.load() > 0; }

// Zero cancels a pending failure, since WSAStartup takes zero to mean none.
void rwd::base::testing::fail_next_wsastartup(int error) { win32::g_next_startup_failure = error; }
