// What the parts of bmq share: the transport, the SDR reader, the decoders (pure, fuzzed), the FRU
// store and the SEL monitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bmq/bmq.h"
#include "hwb/hwbapi.h"

namespace rwd::bmq {

using Bytes = std::vector<uint8_t>;

// --- transport (hwbapi.dll by ordinal) ---
bool transport_open();   // resolves the driver's ordinals; false when it cannot be loaded
void transport_close();
// Ordinal 1 with 300 ms, up to 3 tries while the call fails; the call's result.
DWORD SendBmcRequest(const HWB_REQUEST* request, BYTE* response, DWORD* responseLength, BYTE* completionCode);
// Ordinal 2 with 400 ms, likewise.
DWORD SendPrivateBusRequest(const HWB_PRIVATE_BUS_REQUEST* request, BYTE* response, DWORD* responseLength, BYTE* status);
// A storage (0x0A) request to the BMC; false when the request was not carried out.
bool storage_request(uint8_t cmd, Bytes data, uint8_t& cc, Bytes& response);
// Reserve SDR Repository or Reserve SEL: up to 3 tries; 0 when no reservation was had.
uint16_t reserve(uint8_t cmd);
// Waits ms on the platform clock, ended early when the library is being unloaded (true then); true at
// once, without waiting, in a start-up walk whose time is up.
bool pause(DWORD ms);
// The start-up walk's deadline on the calling thread: requests made after `ms` of the platform clock
// (not counting the walk's own pauses) fail at once. walk_deadline_end: whether it cut the walk short.
void walk_deadline_begin(DWORD ms);
bool walk_deadline_end();

// --- SDR repository ---
// Reads one record: `out` holds the next id (2 bytes) and the record bytes. 0, 1, 3 or 5.
int read_sdr(uint16_t id, Bytes& out);
void startup_walk();
// The sensor export's conversion of one record (bytes from the record id on); `locators` gives the
// entity codes. Bytes past the record read as 0.
void decode_sensor(std::span<const uint8_t> record, BmqSensorInfo& info);
uint32_t entity_for(uint8_t device_address);

struct Locator {
    uint16_t key;
    uint8_t bytes[32];
};
const std::vector<Locator>& locators();

// --- FRU inventory ---
void fru_reset();
void fru_read_for_locator(std::span<const uint8_t> locator);
// Parses FRU data (kind 2) of a locator into the lists; public for the fuzz entry point.
void fru_parse(std::span<const uint8_t> data, uint8_t entity);
void fru_parse_processor(std::span<const uint8_t> data, uint8_t instance);

// --- SEL monitor ---
bool sel_start();
void sel_stop();

}  // namespace rwd::bmq
