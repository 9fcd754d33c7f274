// The messages between the service control manager (rwdscm), its clients and its services: a
// message is a list of byte strings, sent as a 4-byte little-endian field count followed by each
// field as a 4-byte length and its bytes. A message is at most kMaxMessage bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rwd::services::wire {

using Message = std::vector<std::string>;
constexpr size_t kMaxMessage = 1u << 20;
constexpr size_t kMaxFields = 4096;

std::string encode(const Message& m);
// Takes one message off the front of `buffer`: 1 taken, 0 incomplete, -1 malformed.
int take(std::string& buffer, Message& out);

// Blocking helpers over a socket; false when the peer went or sent something malformed.
bool send(int fd, const Message& m);
bool receive(int fd, std::string& buffer, Message& out);

std::string u32(uint32_t v);
uint32_t to_u32(const std::string& s);  // decimal text; 0 when not a number

}  // namespace rwd::services::wire
