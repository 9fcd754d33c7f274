// The sensor data record repository: reading records in chunks under a reservation, the start-up
// walk with its device-locator table, and the sensor export with its conversion to engineering units.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "bmq_internal.h"

namespace rwd::bmq {

namespace {

constexpr uint8_t kReserveSdr = 0x22, kGetSdr = 0x23;
// The count bounds both loops that follow next ids, since record ids are 16-bit and a repository
// cannot hold more distinct ones than this.
constexpr int kMaxRecords = 0x10000;  // a repository whose next ids run in a circle ends here

// Kept sorted by key, with equal keys in the order they were read. Filled during startup_walk and
// emptied whenever that walk restarts.
std::vector<Locator> g_locators;

// Only 5 is retried by read_sdr; 3 and 1 go straight back to its caller.
int judge(uint8_t cc) { return cc == 0 ? 0 : cc == 0xC5 ? 5 : cc == 0xCB ? 3 : 1; }

// On success out holds the next record id in two bytes, low byte first, and then the record from
// its first byte, so record byte n is out[n + 2]. After a failure out may hold part of a record.
int read_chunks(uint16_t reservation, uint16_t id, Bytes& out) {
    auto chunk = [&](size_t offset, uint8_t count, Bytes& rs) {
        uint8_t cc = 0xFF;
        if (!storage_request(kGetSdr,
                             {uint8_t(reservation), uint8_t(reservation >> 8), uint8_t(id), uint8_t(id >> 8),
                              uint8_t(offset), count},
                             cc, rs))
            return 1;
        return judge(cc);
    };
    Bytes rs;
    // The first 16 bytes cover the 5-byte header, whose last byte gives the length of what
    // follows.
    if (int r = chunk(0, 16, rs)) return r;
    // The next id and the record's header at least; a shorter answer is no record.
    if (rs.size() < 2 + 5) return 1;
    out.assign(rs.begin(), rs.begin() + std::min<size_t>(rs.size(), 2 + 16));
    if (out[2] == 0xFF && out[3] == 0xFF) return 0;
    // A length byte of 51 makes a record of 56 bytes, which is read as 16 + 16 + 16 + 8 when every
    // chunk comes back full.
    size_t total = size_t(out[2 + 4]) + 5;
    // A record shorter than the first chunk is cut to its own length: a length byte of 6 leaves 11
    // bytes of record, 13 in out.
    if (out.size() - 2 > total) out.resize(2 + total);
    while (out.size() - 2 < total) {
        size_t offset = out.size() - 2;
        if (offset > 0xFF) return 1;  // past what an offset byte can name
        uint8_t count = uint8_t(std::min<size_t>(16, total - offset));
        if (int r = chunk(offset, count, rs)) return r;
        // A chunk must bring at least one byte of the record; it may bring fewer than asked.
        if (rs.size() <= 2) return 1;
        // Capped at count, so an answer longer than asked cannot push the record past total and
        // make the subtraction above wrap.
        size_t n = std::min<size_t>(rs.size() - 2, count);
        out.insert(out.end(), rs.begin() + 2, rs.begin() + 2 + long(n));
    }
    return 0;
}

// Truncation toward zero, except that a value within rounding error of an integer is that integer
// (the 5/9 of the Fahrenheit fold is not exact in binary).
int32_t to_int32(double v) {
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so NaN becomes 0
    // and the two limits below clamp the rest, infinities included.
    if (std::isnan(v)) return 0;
    if (std::abs(v - std::round(v)) < 1e-6) v = std::round(v);
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// Expects value to have no bits above the given width. With 10 bits, 0x1FF stays 511, 0x200
// becomes -512 and 0x3FF becomes -1.
int sign_extend(int value, int bits) { return value & (1 << (bits - 1)) ? value - (1 << bits) : value; }

double unit_scale(uint8_t u, uint8_t base, uint8_t modifier) {
    unsigned rate = u & 0x38, mod_use = u & 6;
    // A unit with both a rate and a modifier gets no scaling, whatever its base; this test has to
    // come before the base tests.
    if (rate && mod_use) return 1;
    if (base == 4 || base == 5) return 1000;
    if (base == 1 || base == 2 || base == 3 || base == 18) return 10;
    if (base == 41) {
        if (rate) {
            switch (rate) {
            case 8: return 600000000;
            case 16: return 600000;
            case 24: return 600;
            case 40: return 10;
            default: return 1;
            }
        }
        // Reached only with rate 0, because every branch of the switch above returns.
        if (mod_use == 2) {
            switch (modifier) {
            case 20: return 600000000;
            case 21: return 600000;
            case 22: return 600;
            case 23: return 10;
            default: return 10;
            }
        }
        return 1;
    }
    return 1;
}

void add_locator(std::span<const uint8_t> record) {
    Locator l{};
    std::memcpy(l.bytes, record.data(), std::min<size_t>(record.size(), 32));
    // Byte 5 without its low bit, bit 6 of byte 6 in that bit's place, and byte 10 on top: 0x20,
    // 0x40 and 0 give key 0x0021.
    l.key = uint16_t((l.bytes[5] & 0xFE) | ((l.bytes[6] >> 6) & 1) | (l.bytes[10] << 8));
    g_locators.push_back(l);
    // The sort must be stable, so that entity_for finds the earliest-read record among those with
    // equal keys.
    std::stable_sort(g_locators.begin(), g_locators.end(), [](const Locator& a, const Locator& b) { return a.key < b.key; });
}

}  // namespace

const std::vector<Locator>& locators() { return g_locators; }

// Returns read_chunks' result, or 5 when three attempts all lost or failed to get a reservation.
// Each attempt takes a new reservation and reads from offset 0, so chunks from two reservations
// are never joined.
int read_sdr(uint16_t id, Bytes& out) {
    int result = 5;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A true result from pause abandons the read instead of trying again.
        if (attempt > 0 && pause(3000)) return 1;
        uint16_t reservation = reserve(kReserveSdr);
        if (reservation == 0) {
            result = 5;
            continue;
        }
        result = read_chunks(reservation, id, out);
        if (result != 5) return result;
    }
    return result;
}

// Address 0x10 looks for key 0x20. The doubled address is even, so a locator whose key has its low
// bit set never matches; without a match the answer is 2.
uint32_t entity_for(uint8_t device_address) {
    for (const auto& l : g_locators)
        if (l.key == uint16_t(2 * device_address)) return l.bytes[12];
    return 2;
}

void decode_sensor(std::span<const uint8_t> record, BmqSensorInfo& info) {
    // Bytes past the end of a short record read as 0, so the fixed offsets below need no length
    // checks.
    auto b = [&](size_t i) -> uint8_t { return i < record.size() ? record[i] : 0; };
    std::memset(&info, 0, sizeof info);
    const bool full = b(3) == 1;
    info.recordType = b(3);
    info.entityCode = entity_for(b(10));
    info.sensorType = b(12);
    info.ownerId = b(5);
    info.ownerLun = b(6);
    info.deviceAddress = b(10);
    info.sensorNumber = b(7);
    size_t id_at = full ? 48 : 27;
    uint8_t id_byte = b(id_at - 1);
    info.idStringType = id_byte >> 6;
    info.idStringLength = id_byte & 0x3F;
    // The six-bit length can reach 63, so idString must have room for that many characters.
    for (size_t i = 0; i < info.idStringLength; ++i) info.idString[i] = char(b(id_at + i));
    // Absent values need their own mark, since the 0 left by memset would pass for a real reading.
    for (int i = 0; i < 6; ++i) info.thresholds[i] = BMQ_NO_VALUE;
    info.nominal = info.normalMax = info.normalMin = BMQ_NO_VALUE;
    if (!full) {
        // Compact records carry no conversion: what they give is copied, the readings are absent.
        // The readable-threshold mask is a 16-bit value (bytes 19-20) at the mask's place, so byte 20
        // lands in the low byte of resolution.
        info.baseUnit = b(22);
        info.extraByte1 = b(16);
        info.thresholdMask = b(19);
        info.resolution = b(20);
        info.readingTypeByte = b(15);
        info.compactWord = uint16_t(b(13) | b(14) << 8);
        info.oemByte = b(25);
        info.sensorMax = info.sensorMin = BMQ_NO_VALUE;
        return;
    }
    const uint8_t u = b(19), base = b(20);
    info.baseUnit = base;
    info.extraByte1 = b(35);
    info.thresholdMask = b(36);
    info.readingTypeByte = b(13);
    info.extraByte2 = b(22);
    info.oemByte = b(46);
    const double scale = unit_scale(u, base, b(21));
    // The low byte comes from byte 23 and bits 8 and 9 from the top of byte 24: 0x64 with 0x40
    // gives 0x164, or 356.
    int m = sign_extend(b(23) | (b(24) & 0xC0) << 2, 10);
    int bb = sign_extend(b(25) | (b(26) & 0xC0) << 2, 10);
    // Two signed nibbles: 0xE0 gives r_exp -2 and b_exp 0.
    int r_exp = sign_extend(b(28) >> 4, 4), b_exp = sign_extend(b(28) & 0x0F, 4);
    double mf = m * scale, bf = bb * scale * std::pow(10.0, b_exp);
    // rf is always a positive power of ten; r_negative says whether to divide or multiply by it.
    // With m 6, base 4 and r_exp -2, mf is 6000 and rf 100, so raw 200 with no offset converts to
    // 12000.
    double rf = r_exp ? std::pow(10.0, std::abs(r_exp)) : 1.0;
    const bool r_negative = r_exp < 0;
    auto apply_r = [&](double v) { return r_negative ? v / rf : v * rf; };
    if (base == 3) {
        // Fahrenheit: fold to Celsius in the record's own scale, C = (F - 32) x 5/9.
        double f_m = apply_r(mf), f_b = apply_r(bf);
        mf = f_m * 5.0 / 9.0;
        bf = (f_b - 32.0 * scale) * 5.0 / 9.0;
        // The exponent is already inside mf and bf, so convert and scaled must not apply it again.
        rf = 1.0;
    }
    info.mFactor = mf;
    info.bFactor = bf;
    info.rFactor = rf;
    info.formatFlags = uint8_t((u & 0xC0) | (r_negative ? 1 : 0));
    const bool is_signed = (u & 0xC0) != 0;
    // Negative results are stored in two's complement: -50 becomes 0xFFFFFFCE, to be read back as
    // a signed 32-bit value.
    auto convert = [&](uint8_t x) -> DWORD {
        double raw = is_signed ? double(int8_t(x)) : double(x);
        double y = mf * raw + bf;
        return DWORD(to_int32(r_negative ? y / rf : y * rf));
    };
    // Leaves out bf, because it is for differences between readings, such as the step of one raw
    // count.
    auto scaled = [&](double v) -> DWORD { return DWORD(to_int32(r_negative ? v / rf : v * rf)); };
    info.resolution = scaled(mf);
    info.tolerance = scaled(2.0 * (b(24) & 0x3F) * mf);
    // Ten bits, the low six from byte 26 and the high four from byte 27, times a power of ten:
    // bytes 0x05 and 0x14 give 69 x 10 = 690.
    info.accuracy = DWORD(((b(26) & 0x3F) | ((b(27) & 0xF0) << 2)) * int(std::pow(10, (b(27) >> 2) & 3)));
    const uint8_t analog = b(29);
    if (analog & 1) info.nominal = convert(b(30));
    if (analog & 2) info.normalMax = convert(b(31));
    if (analog & 4) info.normalMin = convert(b(32));
    info.sensorMax = convert(b(33));
    info.sensorMin = convert(b(34));
    const uint8_t mask = b(36);
    // Mask bit 5 belongs to thresholds[0] and byte 37, bit 0 to thresholds[5] and byte 42; a mask
    // of 0x18 fills entries 1 and 2 only.
    for (int i = 0; i < 6; ++i)
        if (mask & (0x20 >> i)) info.thresholds[i] = convert(b(37 + size_t(i)));
    info.hysteresis[0] = b(43) ? convert(b(43)) : 0;
    info.hysteresis[1] = b(44) ? convert(b(44)) : 0;
}

void startup_walk() {
    fru_reset();
    g_locators.clear();
    int restarts = 0;
    uint16_t id = 0;
    Bytes buffer;
    for (int count = 0; count < kMaxRecords; ++count) {
        int r = read_sdr(id, buffer);
        // The limit of five restarts holds for the whole walk, and each one follows three failed
        // attempts inside read_sdr.
        if (r == 5 && restarts < 5) {
            // Start again from the first record, forgetting what this walk found so far.
            ++restarts;
            id = 0;
            g_locators.clear();
            fru_reset();
            continue;
        }
        // Other failures, or a sixth 5, end the walk but keep the locators found so far.
        if (r != 0) break;
        // A successful read leaves at least 7 bytes in buffer, so the two id bytes and the record
        // header are there.
        std::span<const uint8_t> record(buffer.data() + 2, buffer.size() - 2);
        if (record.size() > 3 && record[3] == 0x10) {
            add_locator(record);
            fru_read_for_locator(record);
        }
        uint16_t next = uint16_t(buffer[0] | buffer[1] << 8);
        if (next == 0xFFFF) break;
        id = next;
    }
}

}  // namespace rwd::bmq

using namespace rwd::bmq;

// recordId is both input and output: on success it becomes the id after the returned sensor,
// 0xFFFF after the last record. On any other result neither it nor info is changed.
extern "C" __attribute__((visibility("default"))) int GetSensorDataRecord(WORD* recordId, BmqSensorInfo* info) {
    if (!recordId || !info) return BMQ_FAILURE;
    uint16_t id = *recordId;
    Bytes buffer;
    for (int count = 0; count < kMaxRecords; ++count) {
        int r = read_sdr(id, buffer);
        if (r != 0) return r;
        uint16_t next = uint16_t(buffer[0] | buffer[1] << 8);
        std::span<const uint8_t> record(buffer.data() + 2, buffer.size() - 2);
        uint8_t type = record.size() > 3 ? record[3] : 0;
        if (type != 1 && type != 2) {
            // Running out of records while skipping other types is reported as absent, so a caller
            // can meet the end here too.
            if (next == 0xFFFF) return BMQ_ABSENT;
            id = next;
            continue;
        }
        *recordId = next;
        decode_sensor(record, *info);
        return BMQ_SUCCESS;
    }
    return BMQ_ABSENT;
}

extern "C" __attribute__((visibility("default"))) BYTE FindHwbDevice(BYTE flags) {
    // The table is in key order, so among several matches the one with the lowest key wins. Flags
    // of 0 match nothing and give 0.
    for (const auto& l : locators())
        if (l.bytes[10] == 0 && (l.bytes[11] & flags)) return l.bytes[5];
    return 0;
}
