// FRU inventory: read once during the start-up walk from the controllers and EEPROMs the device
// locators name, parsed into fixed text slots and kept in lists by the kind of device.
#include <algorithm>
#include <cstring>
#include <optional>

#include "bmq_internal.h"

namespace rwd::bmq {

namespace {

constexpr size_t kMaxProcessors = 16;
// As many entries as there are ids GetBmqPowerSupplyFruData accepts, 44 to 51.
constexpr size_t kMaxPowerEntities = 8;

// The seven bytes fru_parse_processor found in a processor EEPROM, with the instance from the top
// three bits of the locator's byte 12.
struct Processor {
    uint8_t bytes[7];
    uint8_t instance;
};

std::vector<BmqFruInfo> g_general, g_memory, g_power, g_chassis;
// The indexes stay valid because g_power only grows between two calls of fru_reset, which clears
// both lists together.
std::vector<std::pair<uint8_t, size_t>> g_power_entities;  // (entity byte, index in g_power)
// Comes from the product area parsed last, whichever device that belonged to.
BmqFruSlot g_asset_tag;
std::vector<Processor> g_processors;

// Zeroes the whole slot, so text copied in later is followed by a zero byte wherever the copy
// stops short of the end.
BmqFruSlot empty_slot() {
    BmqFruSlot s;
    std::memset(&s, 0, sizeof s);
    s.code = 4;
    return s;
}

BmqFruInfo empty_info() {
    BmqFruInfo f;
    for (auto& s : f.slot) s = empty_slot();
    return f;
}

bool is_empty(const BmqFruSlot& s) { return s.length == 0 || s.text[0] == 0; }

// Reads the field at `pos`, bounded by the area's end (which lies inside the data). A field that runs
// past its area ends the area: it and the fields after it are empty.
struct FieldReader {
    std::span<const uint8_t> data;
    size_t pos, end;
    bool done = false;

    // Takes the type from bits 7-6 of the leading byte and the length from bits 5-0, at most 63,
    // so text and terminator fit the 128 bytes. Example: 0xC4 followed by " ABC" is type 3, length
    // 4; the blank is skipped, "ABC" is stored, and the slot gets code 3 and length 4, as the
    // added terminator counts.
    BmqFruSlot next() {
        BmqFruSlot s = empty_slot();
        if (done || pos >= end) {
            done = true;
            return s;
        }
        uint8_t tl = data[pos];
        size_t len = tl & 0x3F;
        if (pos + 1 + len > end) {
            done = true;
            return s;
        }
        const uint8_t* text = &data[pos + 1];
        // Moves on before the text is judged, so a blank or all-zero field still leaves the reader
        // at the start of the next one.
        pos += 1 + len;
        // Leading tabs, line feeds and blanks go; a field of nothing else is empty.
        size_t skip = 0;
        while (skip < len && (text[skip] == '\t' || text[skip] == '\n' || text[skip] == ' ')) ++skip;
        size_t n = len - skip;
        if (n == 0 || (n > 0 && std::all_of(text + skip, text + len, [](uint8_t c) { return c == 0; }))) return s;
        unsigned type = tl >> 6;
        s.code = type == 1 ? 1 : type == 3 ? 3 : 4;
        std::memcpy(s.text, text + skip, n);
        s.length = uint8_t(n);
        // A field that already ends in a zero byte keeps its length; no second terminator is
        // counted.
        if (text[len - 1] != 0) {
            s.text[n] = 0;
            ++s.length;
        }
        return s;
    }
};

// The area at `units` x 8 bytes: its bounds when the area and its stated length lie in the data.
std::optional<std::pair<size_t, size_t>> area(std::span<const uint8_t> data, unsigned units) {
    size_t off = size_t(units) * 8;
    // Offset 0 means the area is absent. The other test makes the length byte readable and keeps
    // the subtraction below from wrapping. Example: units 1 with 3 in byte 9 gives the bounds 8
    // and 32.
    if (units == 0 || off + 2 > data.size()) return std::nullopt;
    size_t length = size_t(data[off + 1]) * 8;
    if (length > data.size() - off) return std::nullopt;
    return std::make_pair(off, off + length);
}

// The text must be shorter than a slot. The length is that of the string alone, 14 for "System
// Chassis".
BmqFruSlot text_slot(const char* text) {
    BmqFruSlot s = empty_slot();
    s.code = 3;
    s.length = uint8_t(std::strlen(text));
    std::memcpy(s.text, text, s.length);
    return s;
}

void add(std::vector<BmqFruInfo>& list, const BmqFruInfo& f) {
    try {
        list.push_back(f);
    } catch (const std::bad_alloc&) {
        // A memory shortage drops the record.
    }
}

// Returns the whole inventory area or nothing: one failed or inconsistent answer discards what was
// read before it. An area of 20 bytes is read in steps of 8, 8 and 4.
Bytes read_controller(uint8_t sa, uint8_t bus, uint8_t lun) {
    auto request = [&](uint8_t cmd, Bytes data, Bytes& rs) {
        HWB_REQUEST rq{cmd, sa, bus, 0x0A, lun, data.empty() ? nullptr : data.data(), DWORD(data.size())};
        rs.assign(64, 0);
        DWORD len = DWORD(rs.size());
        // Starts as a failure code, so a completion code that was never filled in is not taken for
        // success.
        BYTE cc = 0xFF;
        if (SendBmcRequest(&rq, rs.data(), &len, &cc) != 0 || cc != 0) return false;
        rs.resize(len);
        return true;
    };
    Bytes rs;
    // Get FRU Inventory Area Info, sent without a FRU device id.
    if (!request(0x10, {}, rs) || rs.size() < 3) return {};
    size_t size = size_t(rs[0] | rs[1] << 8);
    bool words = rs[2] & 1;
    Bytes out;
    while (out.size() < size) {
        uint8_t count = uint8_t(std::min<size_t>(8, size - out.size()));
        // Read FRU Data: offset and count, again without a device id.
        if (!request(0x11, {uint8_t(out.size()), uint8_t(out.size() >> 8), count}, rs) || rs.empty()) return {};
        size_t got = rs.size() - 1;
        // The count byte must account for exactly the bytes that follow it, in words if the device
        // said so. An answer without data has to end the read, since the loop would otherwise
        // never advance.
        if (size_t(rs[0]) * (words ? 2 : 1) != got || got == 0) return {};
        out.insert(out.end(), rs.begin() + 1, rs.begin() + 1 + long(std::min(got, size - out.size())));
    }
    return out;
}

// Reads 128 or 256 bytes in blocks of 16, all or nothing. The locator must have at least 11 bytes;
// fru_read_for_locator checks for 13.
Bytes read_eeprom(std::span<const uint8_t> loc) {
    const uint8_t version = loc[2], channel = loc[6], via = loc[8], type = loc[10];
    const size_t size = type == 8 ? 128 : 256;
    uint8_t bus = 0;
    // Bits 5-4 of the channel byte become bus bits 2-1 and bit 6 becomes bit 0: 0x50 gives bus 3.
    // From version 0x90 on, a clear bit 6 means bus 0 whatever the other bits hold, so 0x10 gives
    // 2 before that version and 0 from it on.
    if (version < 0x90 || (channel & 0x40))
        bus = uint8_t(((channel & 0x30) | (version < 0x90 ? (channel >> 3) & 8 : 8)) >> 3);
    Bytes out;
    for (size_t offset = 0; offset < size; offset += 16) {
        Bytes write;
        if (type == 2) write.push_back(0x17);
        write.push_back(uint8_t(offset));
        Bytes rs(64, 0);
        DWORD len = DWORD(rs.size());
        BYTE status = 0xFF;
        DWORD r;
        // Address 0x20 is the BMC itself, whose private buses the driver reaches directly; another
        // controller has to be asked to do the transfer.
        if (via == 0 || via == 0x20) {
            HWB_PRIVATE_BUS_REQUEST rq{loc[5], bus, 16, write.data(), DWORD(write.size())};
            r = SendPrivateBusRequest(&rq, rs.data(), &len, &status);
        } else {
            // Master Write-Read through the controller at `via`: bus, slave address, read count, then
            // the bytes to write.
            Bytes data{bus, loc[5], 16};
            data.insert(data.end(), write.begin(), write.end());
            HWB_REQUEST rq{0x52, via, 0, 0x06, 0, data.data(), DWORD(data.size())};
            r = SendBmcRequest(&rq, rs.data(), &len, &status);
        }
        if (r != 0 || status != 0 || len < 16) return {};
        // Three 0xFF bytes at the start are taken as a blank EEPROM, which spares the remaining
        // blocks.
        if (offset == 0 && rs[0] == 0xFF && rs[1] == 0xFF && rs[2] == 0xFF) return {};
        out.insert(out.end(), rs.begin(), rs.begin() + 16);
    }
    return out;
}

}  // namespace

// Also brings the asset tag to its empty form with code 4; before the first call it is all zeros,
// code included.
void fru_reset() {
    g_general.clear();
    g_memory.clear();
    g_power.clear();
    g_chassis.clear();
    g_power_entities.clear();
    g_processors.clear();
    g_asset_tag = empty_slot();
}

// Files one device's data by entity. The 8-byte header must sum to 0 modulo 256 and name at least
// one area, which also rejects an all-zero buffer. Its offsets count 8-byte units: 01 00 01 05 0A
// 00 00 EF puts chassis, board and product at bytes 8, 40 and 80.
void fru_parse(std::span<const uint8_t> data, uint8_t entity) {
    if (data.size() < 8) return;
    uint8_t sum = 0;
    for (size_t i = 0; i < 8; ++i) sum = uint8_t(sum + data[i]);
    const uint8_t chassis_at = data[2], board_at = data[3], product_at = data[4];
    if (sum != 0 || (chassis_at == 0 && board_at == 0 && product_at == 0)) return;

    const bool memory = entity == 0x08 || entity == 0x28;
    const bool power = entity == 0x0A || entity == 0x2A || entity == 0x4A;
    auto& target = memory ? g_memory : power ? g_power : g_general;
    size_t power_before = g_power.size();

    if (board_at <= 64) {
        if (auto a = area(data, board_at)) {
            // Six bytes precede the first board field, three in the product and chassis areas. The
            // fields have no index, so the order of the next() calls decides which is which.
            FieldReader r{data, a->first + 6, a->second};
            BmqFruSlot manufacturer = r.next(), name = r.next(), serial = r.next(), part = r.next();
            if (!is_empty(manufacturer) || !is_empty(name) || !is_empty(serial) || !is_empty(part)) {
                BmqFruInfo f = empty_info();
                f.slot[0] = name;
                f.slot[1] = manufacturer;
                f.slot[3] = part;
                f.slot[4] = serial;
                add(target, f);
            }
        }
    }
    if (auto a = area(data, product_at)) {
        FieldReader r{data, a->first + 3, a->second};
        BmqFruSlot f1 = r.next(), f2 = r.next(), f3 = r.next(), f4 = r.next(), f5 = r.next(), f6 = r.next();
        // Set even when the field is empty, so a later product area can blank an earlier tag.
        g_asset_tag = f6;
        if (!is_empty(f1) || !is_empty(f2) || !is_empty(f3) || !is_empty(f4) || !is_empty(f5)) {
            BmqFruInfo f = empty_info();
            f.slot[0] = f2;
            f.slot[1] = f1;
            f.slot[2] = f2;
            f.slot[4] = f5;
            f.slot[5] = f4;
            // A power supply's product record is used only when it has no board area, so each
            // supply adds at most one entry to g_power. A memory module's product record goes to
            // the general list.
            if (!power) add(g_general, f);
            else if (board_at == 0) add(g_power, f);
        }
    }
    if (chassis_at == 0) {
        BmqFruInfo f = empty_info();
        f.slot[0] = text_slot("System Chassis");
        add(g_chassis, f);
    } else if (auto a = area(data, chassis_at)) {
        FieldReader r{data, a->first + 3, a->second};
        BmqFruSlot part = r.next(), serial = r.next();
        // An empty chassis area still yields a record while the list has none, so the container
        // exports have one to return.
        if (!(is_empty(part) && is_empty(serial) && !g_chassis.empty())) {
            BmqFruInfo f = empty_info();
            f.slot[0] = text_slot("System Chassis");
            f.slot[3] = part;
            f.slot[4] = serial;
            add(g_chassis, f);
        }
    }
    // The size shows whether a record really went in, as add() may have dropped it; only then is
    // power_before its index.
    if (power && g_power.size() == power_before + 1 && g_power_entities.size() < kMaxPowerEntities)
        g_power_entities.emplace_back(entity, power_before);
}

// The first 14 bytes must sum to 0 modulo 256. Byte 7 is an offset in single bytes, not 8-byte
// units: 0x10 takes bytes 16 to 22 and needs at least 23 bytes of data.
void fru_parse_processor(std::span<const uint8_t> data, uint8_t instance) {
    if (data.size() < 14) return;
    uint8_t sum = 0;
    for (size_t i = 0; i < 14; ++i) sum = uint8_t(sum + data[i]);
    size_t at = data[7];
    if (sum != 0 || at == 0 || at + 7 > data.size() || g_processors.size() >= kMaxProcessors) return;
    Processor p;
    std::memcpy(p.bytes, &data[at], 7);
    p.instance = instance;
    g_processors.push_back(p);
}

// Kind 2 is parsed as general FRU data, kind 3 as processor data. EEPROM types 2, 8 and 9 state
// their kind in byte 11 only from version 0x90 on; before that they count as kind 2.
void fru_read_for_locator(std::span<const uint8_t> loc) {
    if (loc.size() < 13) return;
    const uint8_t version = loc[2], type = loc[10];
    int kind = 0;
    if (type == 0 || type == 16) kind = 2;
    else if (type == 2 || type == 8 || type == 9) kind = version >= 0x90 ? loc[11] : 2;
    if (kind != 2 && kind != 3) return;
    // For a controller, bit 6 of byte 6 is the bus and bits 5-4 the LUN: 0x50 means bus 1, LUN 1.
    Bytes data = type == 0 || type == 16 ? read_controller(loc[5], (loc[6] >> 6) & 1, (loc[6] >> 4) & 3) : read_eeprom(loc);
    if (data.empty()) return;
    if (kind == 3) fru_parse_processor(data, loc[12] >> 5);
    else fru_parse(data, loc[12]);
}

}  // namespace rwd::bmq

using namespace rwd::bmq;

#define BMQ_EXPORT extern "C" __attribute__((visibility("default")))

// Enumerates the general list: start the cursor at 0 and call until BMQ_ABSENT. The cursor moves
// only on success.
BMQ_EXPORT int GetBmqFruData(int* cursor, BmqFruInfo* out) {
    if (!cursor || !out) return BMQ_FAILURE;
    if (*cursor < 0 || size_t(*cursor) >= g_general.size()) return BMQ_ABSENT;
    *out = g_general[size_t(*cursor)];
    ++*cursor;
    return BMQ_SUCCESS;
}

// The index counts from 1, in the order the modules were parsed.
BMQ_EXPORT int GetBmqMemoryModuleFruInfo(int index, BmqFruInfo* out) {
    if (!out) return BMQ_FAILURE;
    if (index < 1 || size_t(index) > g_memory.size()) return BMQ_ABSENT;
    *out = g_memory[size_t(index - 1)];
    return BMQ_SUCCESS;
}

BMQ_EXPORT int GetBmqPowerSupplyFruData(BYTE id, BmqFruInfo* out) {
    if (id < 44 || id > 51 || !out) return BMQ_FAILURE;
    // Rebuilds the entity byte fru_parse recorded, with the instance in the top three bits: id 45
    // gives 0x2A. If an entity was recorded twice, the first entry is returned.
    uint8_t entity = uint8_t(0x0A + 32 * (id - 44));
    for (auto& [e, index] : g_power_entities)
        if (e == entity) {
            *out = g_power[index];
            return BMQ_SUCCESS;
        }
    return BMQ_FAILURE;
}

BMQ_EXPORT int GetBmqPhysicalContainerFruInfo(BmqFruInfo* out) {
    if (!out) return BMQ_FAILURE;
    if (g_chassis.empty()) return BMQ_ABSENT;
    *out = g_chassis.front();
    return BMQ_SUCCESS;
}

BMQ_EXPORT int GetBmqPhysicalContainerInfo(BmqPhysicalContainerInfo* out) {
    if (!out) return BMQ_FAILURE;
    if (g_chassis.empty()) return BMQ_ABSENT;
    out->chassisType = 2;
    out->assetTag = g_asset_tag;
    out->zero = 0;
    out->chassisName = g_chassis.front().slot[0];
    return BMQ_SUCCESS;
}

// A null out just asks for the count. Without a match out stays untouched, so the count does not
// tell whether slot 3 was filled.
BMQ_EXPORT int GetBmqProcessorFruData(int instance, BmqFruInfo* out) {
    for (const auto& p : g_processors)
        if (p.instance == instance && out) {
            BmqFruSlot& s = out->slot[3];
            s.code = 3;
            // Exactly seven bytes are written and no terminator, so readers must go by the length.
            s.length = 7;
            std::memcpy(s.text, p.bytes, 7);
            break;
        }
    return int(g_processors.size());
}

// Returns 0 when found and 1 when not. Only the first four characters count: "ABCDEF" matches a
// name starting with "ABCD", while the shorter "AB" matches only the name "AB".
BMQ_EXPORT int IsPatternFound(const char* pattern) {
    if (!pattern) return 1;
    for (const auto& f : g_general)
        if (std::strncmp(f.slot[0].text, pattern, 4) == 0) return 0;
    return 1;
}
