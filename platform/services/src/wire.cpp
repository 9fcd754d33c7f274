/*
 * Frames lists of byte strings for a stream socket, where one read may bring part of a message or
 * several. send writes a whole encoded message; receive adds bytes to the caller's buffer until
 * take can cut a message off its front. Bytes beyond that message stay in the buffer, so a
 * connection needs the same buffer for each receive.
 */
#include "wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace rwd::services::wire {
namespace {

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t get32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // Without the unsigned char step, a byte such as 0xFF could sign-extend and set the higher
    // bits too.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

}  // namespace

std::string encode(const Message& m) {
    std::string out;
    put32(out, static_cast<uint32_t>(m.size()));
    for (const std::string& f : m) {
        put32(out, static_cast<uint32_t>(f.size()));
        out += f;
    }
    return out;
}

// Until a message is complete, neither `buffer` nor `out` changes, and the next call parses from
// the start again.
int take(std::string& buffer, Message& out) {
    if (buffer.size() < 4) return 0;
    const uint32_t count = get32(buffer, 0);
    if (count > kMaxFields) return -1;
    size_t at = 4;
    Message m;
    m.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (buffer.size() < at + 4) return at + 4 > kMaxMessage ? -1 : 0;
        const uint32_t len = get32(buffer, at);
        at += 4;
        // An oversized field is refused from its length alone, before its bytes are waited for.
        if (at + len > kMaxMessage) return -1;
        if (buffer.size() < at + len) return 0;
        m.emplace_back(buffer, at, len);
        at += len;
    }
    buffer.erase(0, at);
    out = std::move(m);
    return 1;
}

bool send(int fd, const Message& m) {
    const std::string data = encode(m);
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool receive(int fd, std::string& buffer, Message& out) {
    for (;;) {
        // The buffer is tried first, as an earlier read may already have brought this message.
        const int r = take(buffer, out);
        if (r == 1) return true;
        if (r < 0) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

std::string u32(uint32_t v) { return std::to_string(v); }

uint32_t to_u32(const std::string& s) {
    // Ten digits can still exceed 32 bits: 4294967295 is kept, 4294967296 gives 0.
    if (s.empty() || s.size() > 10) return 0;
    for (char c : s)
        if (c < '0' || c > '9') return 0;
    const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
    return v > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(v);
}

}  // namespace rwd::services::wire
