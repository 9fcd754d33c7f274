// The fake controller (see fake_bmc.h).
#include "hwb/fake_bmc.h"

#include <algorithm>

#include "base/clock.h"

namespace rwd::hwb {

namespace {

// Plays a management controller in memory. bmc_request() logs a request, runs the hook, then
// either uses up an injected fault or finds the controller by slave address and LUN. answer()
// serves FRU reads and Master Write-Read itself and passes the BMC's other storage commands to
// answer_storage(). private_bus() works alike for private EEPROMs, with its own log and faults but
// no hook. The shared state is guarded by lock_, which the public methods take and the private
// helpers expect to be held already.
constexpr uint8_t kStorage = 0x0A;
constexpr uint8_t kApp = 0x06;

// Reads two bytes without a bounds check, so callers must have checked the length first. The bytes
// 0x34 0x12 give 0x1234.
uint16_t le16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | (d[at + 1] << 8)); }
void put16(std::vector<uint8_t>& d, uint16_t v) {
    d.push_back(uint8_t(v));
    d.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& d, uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
}

// Reservation ids count up from 1 and never give 0 (which means "no reservation").
uint16_t next_reservation(uint16_t& counter) {
    // After 0xFFFF the counter wraps to 0 and is stepped on to 1.
    if (++counter == 0) ++counter;
    return counter;
}

}  // namespace

FakeBmc::FakeBmc() { reset(); }

void FakeBmc::reset() {
    std::lock_guard g(lock_);
    controllers_.clear();
    // Indexing the map is enough to create the BMC with no FRU and no bridged EEPROMs.
    controllers_[{0x20, 0}];
    private_.clear();
    sdrs_.clear();
    sdr_reservation_ = sdr_reservation_counter_ = 0;
    sel_.clear();
    sel_capacity_ = 64;
    sel_next_id_ = 1;
    sel_reservation_ = sel_reservation_counter_ = 0;
    clear_polls_ = clear_polls_left_ = clears_ = 0;
    erasing_ = false;
    sel_time_base_ = 0;
    sel_time_tick_ = base::clock_now();
    faults_.clear();
    private_faults_.clear();
    hook_ = nullptr;
    log_.clear();
    private_log_.clear();
}

void FakeBmc::add_controller(uint8_t sa, uint8_t lun) {
    std::lock_guard g(lock_);
    // Indexing creates the controller only if it is absent; an existing one keeps its FRU and
    // EEPROMs.
    controllers_[{sa, lun}];
}

void FakeBmc::set_fru(uint8_t sa, uint8_t lun, std::vector<uint8_t> image, bool word_access, bool needs_device_id) {
    std::lock_guard g(lock_);
    // Replaces the FRU image and both flags, while EEPROMs already bridged behind the controller
    // stay.
    auto& c = controllers_[{sa, lun}];
    c.fru = std::move(image);
    c.word_access = word_access;
    c.needs_device_id = needs_device_id;
}

void FakeBmc::add_private_eeprom(uint8_t bus, uint8_t sa, std::vector<uint8_t> bytes) {
    std::lock_guard g(lock_);
    private_[{bus, sa}].bytes = std::move(bytes);
}

void FakeBmc::add_bridged_eeprom(uint8_t controller_sa, uint8_t bus, uint8_t sa, std::vector<uint8_t> bytes) {
    std::lock_guard g(lock_);
    // The EEPROM is placed behind LUN 0 of the controller, which is created if needed; a Master
    // Write-Read sent to another LUN does not find it.
    controllers_[{controller_sa, 0}].bridged[{bus, sa}].bytes = std::move(bytes);
}

void FakeBmc::add_sdr(std::vector<uint8_t> record) {
    std::lock_guard g(lock_);
    sdrs_.push_back(std::move(record));
}

void FakeBmc::cancel_sdr_reservation() {
    std::lock_guard g(lock_);
    // Moving to a new number makes the one a client holds stale, so its next Get SDR with it gets
    // 0xC5.
    sdr_reservation_ = next_reservation(sdr_reservation_counter_);
}

void FakeBmc::set_sel_capacity(unsigned entries) {
    std::lock_guard g(lock_);
    sel_capacity_ = entries;
}

// Does not check the capacity, unlike the Add SEL Entry command, so a test can fill the log past
// it. Entries added without a stamp do not advance the id counter.
uint16_t FakeBmc::add_sel_entry(std::vector<uint8_t> record, bool stamp) {
    std::lock_guard g(lock_);
    // Pads or cuts to the 16 bytes that Get SEL Entry relies on when it copies from an entry.
    record.resize(16);
    if (stamp) {
        uint16_t id = sel_next_id_++;
        record[0] = uint8_t(id);
        record[1] = uint8_t(id >> 8);
        uint32_t t = sel_now();
        // The time goes into bytes 3 to 6, low byte first; byte 2 stays as the caller gave it.
        for (int i = 0; i < 4; ++i) record[3 + i] = uint8_t(t >> (8 * i));
    }
    sel_.push_back(record);
    return le16(record, 0);
}

std::vector<std::vector<uint8_t>> FakeBmc::sel_entries() const {
    std::lock_guard g(lock_);
    return sel_;
}

void FakeBmc::set_clear_polls(unsigned polls) {
    std::lock_guard g(lock_);
    clear_polls_ = polls;
}

unsigned FakeBmc::sel_clears() const {
    std::lock_guard g(lock_);
    return clears_;
}

// Adds the whole seconds elapsed since the clock was set: with base 1000 and 2500 ticks gone by,
// the result is 1002. It takes no lock because its callers hold lock_, which is not recursive.
uint32_t FakeBmc::sel_now() const { return sel_time_base_ + uint32_t((base::clock_now() - sel_time_tick_) / 1000); }

uint32_t FakeBmc::sel_time() const {
    std::lock_guard g(lock_);
    return sel_now();
}

void FakeBmc::set_sel_time(uint32_t seconds) {
    std::lock_guard g(lock_);
    // Base and tick must change together, or time that passed before the set would be added to the
    // new value.
    sel_time_base_ = seconds;
    sel_time_tick_ = base::clock_now();
}

void FakeBmc::inject(uint8_t net_fn, uint8_t cmd, Fault fault, unsigned times) {
    std::lock_guard g(lock_);
    // A fault still pending for the same command is replaced, not queued behind the new one.
    faults_[{net_fn, cmd}] = {fault, times};
}

void FakeBmc::inject_private(uint8_t bus, uint8_t sa, Fault fault, unsigned times) {
    std::lock_guard g(lock_);
    private_faults_[{bus, sa}] = {fault, times};
}

void FakeBmc::set_hook(std::function<void(const BmcRequest&)> hook) {
    std::lock_guard g(lock_);
    hook_ = std::move(hook);
}

std::vector<BmcRequest> FakeBmc::requests() const {
    std::lock_guard g(lock_);
    return log_;
}

std::vector<PrivateBusRequest> FakeBmc::private_requests() const {
    std::lock_guard g(lock_);
    return private_log_;
}

std::optional<FakeBmc::Fault> FakeBmc::take_fault(std::map<std::pair<uint8_t, uint8_t>, PendingFault>& faults,
                                                   std::pair<uint8_t, uint8_t> key) {
    auto f = faults.find(key);
    if (f == faults.end()) return std::nullopt;
    // Copied before the erase below, which destroys the map entry. With times 2 the first call
    // leaves 1 and the second removes the entry.
    Fault fault = f->second.fault;
    if (--f->second.times == 0) faults.erase(f);
    return fault;
}

std::vector<uint8_t> FakeBmc::read_eeprom(const Eeprom& e, const std::vector<uint8_t>& write, unsigned count) {
    // The offset is a size_t, so it does not wrap at 256: a last written byte 0xFE and a count of
    // 4 read offsets 254 to 257, and those past the end give 0xFF. Nothing written is stored in
    // the EEPROM.
    size_t offset = write.empty() ? 0 : write.back();
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < count; ++i) out.push_back(offset + i < e.bytes.size() ? e.bytes[offset + i] : 0xFF);
    return out;
}

DWORD FakeBmc::bmc_request(const BmcRequest& request, DWORD, BmcResponse& response) {
    std::function<void(const BmcRequest&)> hook;
    {
        // The lock is dropped before the hook runs, since a hook that calls a method such as
        // cancel_sdr_reservation() would otherwise deadlock. The hook is copied so that replacing
        // it meanwhile does not affect this call.
        std::lock_guard g(lock_);
        log_.push_back(request);
        hook = hook_;
    }
    if (hook) hook(request);
    std::lock_guard g(lock_);
    response = {};
    // Faults are taken before the controller is looked up, so they also work for an address that
    // is not set up. A faulted request changes no controller state: an Add SEL Entry answered this
    // way adds nothing.
    if (auto fault = take_fault(faults_, {request.net_fn, request.cmd})) {
        if (fault->kind == Fault::fail) return fault->error;
        if (fault->kind == Fault::timeout) return ERROR_SEM_TIMEOUT;
        response.cc = fault->cc;
        if (fault->kind == Fault::reply) response.data = fault->data;
        return 0;
    }
    // The LUN is part of the key, so a known slave address with another LUN times out as well.
    auto c = controllers_.find({request.rs_sa, request.rs_lun});
    if (c == controllers_.end()) return ERROR_SEM_TIMEOUT;
    answer(c->second, request.rs_sa == 0x20 && request.rs_lun == 0, request, response);
    return 0;
}

void FakeBmc::answer(Controller& c, bool is_bmc, const BmcRequest& rq, BmcResponse& rs) {
    const auto& d = rq.data;
    if (rq.net_fn == kStorage && (rq.cmd == 0x10 || rq.cmd == 0x11)) {
        // The FRU device id byte is optional here unless the controller insists on it.
        size_t plain = rq.cmd == 0x10 ? 0 : 3;
        bool with_id = d.size() == plain + 1;
        // Checked before the length, so a controller without a FRU answers 0xCB even to a
        // malformed request.
        if (!c.fru) {
            rs.cc = 0xCB;
            return;
        }
        if ((!with_id && d.size() != plain) || (!with_id && c.needs_device_id)) {
            rs.cc = 0xC7;
            return;
        }
        // Only FRU device 0 exists here.
        if (with_id && d[0] != 0) {
            rs.cc = 0xCB;
            return;
        }
        const auto& image = *c.fru;
        if (rq.cmd == 0x10) {
            put16(rs.data, uint16_t(image.size()));
            rs.data.push_back(c.word_access ? 1 : 0);
            return;
        }
        // With the id, the bytes 00 10 00 08 ask device 0 for 8 bytes at offset 0x10; without it
        // the same read is 10 00 08.
        size_t at = with_id ? 1 : 0;
        size_t offset = le16(d, at);
        unsigned count = d[at + 2];
        if (offset >= image.size()) {
            rs.cc = 0xC9;
            return;
        }
        // A read past the end is shortened to what is left; the offset check above keeps the
        // subtraction from underflowing.
        size_t n = std::min<size_t>(count, image.size() - offset);
        // Word access returns whole words only and counts them in words: a request for 7 bytes
        // gives a count of 3 followed by 6 bytes.
        if (c.word_access) n &= ~size_t(1);
        rs.data.push_back(uint8_t(c.word_access ? n / 2 : n));
        rs.data.insert(rs.data.end(), image.begin() + long(offset), image.begin() + long(offset + n));
        return;
    }
    if (rq.net_fn == kApp && rq.cmd == 0x52) {
        if (d.size() < 3) {
            rs.cc = 0xC7;
            return;
        }
        // Both bytes are compared as sent, so the key given to add_bridged_eeprom() must equal the
        // bus and address bytes of the request.
        auto e = c.bridged.find({d[0], d[1]});
        if (e == c.bridged.end()) {
            rs.cc = 0x83;
            return;
        }
        // The bytes after the first three are the write part, whose last byte sets the read
        // offset; without them reading starts at 0.
        rs.data = read_eeprom(e->second, std::vector<uint8_t>(d.begin() + 3, d.end()), d[2]);
        return;
    }
    // Satellite controllers fall through to 0xC1 for SDR and SEL commands, which belong to the BMC
    // alone.
    if (is_bmc && rq.net_fn == kStorage) {
        answer_storage(rq, rs);
        return;
    }
    rs.cc = 0xC1;
}

void FakeBmc::answer_storage(const BmcRequest& rq, BmcResponse& rs) {
    const auto& d = rq.data;
    // Demands the exact length and sets 0xC7 otherwise. The cases call it first, so their fixed
    // indexes into d stay within bounds.
    auto need = [&](size_t n) {
        if (d.size() == n) return true;
        rs.cc = 0xC7;
        return false;
    };
    // Gives the index of an entry or -1. The ids 0 and 0xFFFF are handled before the search
    // because they mean first and last; if ids repeat, the first match wins.
    auto find_sel = [&](uint16_t id) -> long {
        if (sel_.empty()) return -1;
        if (id == 0) return 0;
        if (id == 0xFFFF) return long(sel_.size()) - 1;
        for (size_t i = 0; i < sel_.size(); ++i)
            if (le16(sel_[i], 0) == id) return long(i);
        return -1;
    };
    switch (rq.cmd) {
    case 0x22:  // Reserve SDR Repository
        if (!need(0)) return;
        sdr_reservation_ = next_reservation(sdr_reservation_counter_);
        put16(rs.data, sdr_reservation_);
        return;
    case 0x23: {  // Get SDR
        if (!need(6)) return;
        uint16_t res = le16(d, 0), id = le16(d, 2);
        unsigned offset = d[4], count = d[5];
        // Reservation 0 passes, so a client may read without reserving, but a stale number is
        // refused.
        if (res != 0 && res != sdr_reservation_) {
            rs.cc = 0xC5;
            return;
        }
        // Record id 0 keeps index 0; with an empty repository that index is already past the end
        // and gives 0xCB.
        size_t i = 0;
        if (id != 0) {
            while (i < sdrs_.size() && (sdrs_[i].size() < 2 || le16(sdrs_[i], 0) != id)) ++i;
        }
        if (i >= sdrs_.size()) {
            rs.cc = 0xCB;
            return;
        }
        const auto& r = sdrs_[i];
        // An offset equal to the record length is allowed and returns the next id with no data.
        if (offset > r.size()) {
            rs.cc = 0xCA;
            return;
        }
        uint16_t next = i + 1 < sdrs_.size() && sdrs_[i + 1].size() >= 2 ? le16(sdrs_[i + 1], 0) : 0xFFFF;
        put16(rs.data, next);
        // A count of 0xFF asks for the whole record, still limited to what follows the offset: a
        // 40-byte record read from offset 30 gives 10 bytes.
        size_t n = std::min<size_t>(count == 0xFF ? r.size() : count, r.size() - offset);
        rs.data.insert(rs.data.end(), r.begin() + offset, r.begin() + long(offset + n));
        return;
    }
    case 0x40: {  // Get SEL Info
        if (!need(0)) return;
        rs.data.push_back(0x51);
        put16(rs.data, uint16_t(sel_.size()));
        // Free space is counted in bytes, 16 per entry: capacity 64 with 3 entries gives 976. The
        // comparison first keeps the unsigned subtraction from wrapping when entries were added
        // past the capacity.
        put16(rs.data, uint16_t(sel_.size() >= sel_capacity_ ? 0 : (sel_capacity_ - sel_.size()) * 16));
        put32(rs.data, 0);
        put32(rs.data, 0);
        rs.data.push_back(0x02);  // reserve supported
        return;
    }
    case 0x42:  // Reserve SEL
        if (!need(0)) return;
        sel_reservation_ = next_reservation(sel_reservation_counter_);
        put16(rs.data, sel_reservation_);
        return;
    case 0x43: {  // Get SEL Entry
        if (!need(6)) return;
        uint16_t res = le16(d, 0);
        if (res != 0 && res != sel_reservation_) {
            rs.cc = 0xC5;
            return;
        }
        long i = find_sel(le16(d, 2));
        if (i < 0) {
            rs.cc = 0xCB;
            return;
        }
        put16(rs.data, size_t(i) + 1 < sel_.size() ? le16(sel_[size_t(i) + 1], 0) : 0xFFFF);
        const auto& r = sel_[size_t(i)];
        // Offsets beyond the entry are clamped to 16 and give no data instead of an error, unlike
        // Get SDR.
        unsigned offset = std::min<unsigned>(d[4], 16);
        size_t n = std::min<size_t>(d[5] == 0xFF ? 16 : d[5], 16 - offset);
        rs.data.insert(rs.data.end(), r.begin() + offset, r.begin() + long(offset + n));
        return;
    }
    case 0x44: {  // Add SEL Entry
        if (!need(16)) return;
        if (sel_.size() >= sel_capacity_) {
            rs.cc = 0x80;
            return;
        }
        // The id and time in the request are overwritten; the other bytes are kept, and the reply
        // carries the new id.
        std::vector<uint8_t> r = d;
        uint16_t id = sel_next_id_++;
        r[0] = uint8_t(id);
        r[1] = uint8_t(id >> 8);
        uint32_t t = sel_now();
        for (int i = 0; i < 4; ++i) r[3 + i] = uint8_t(t >> (8 * i));
        sel_.push_back(r);
        put16(rs.data, id);
        return;
    }
    case 0x47: {  // Clear SEL
        if (!need(6)) return;
        // Unlike the read commands, clearing needs a real reservation: 0 is refused, even before
        // any has been made.
        if (le16(d, 0) != sel_reservation_ || sel_reservation_ == 0) {
            rs.cc = 0xC5;
            return;
        }
        if (d[2] != 'C' || d[3] != 'L' || d[4] != 'R' || (d[5] != 0xAA && d[5] != 0x00)) {
            rs.cc = 0xCC;
            return;
        }
        // 0xAA starts the erase and 0x00 asks for its status. The entries go at once; only the
        // reported progress lags. With 2 polls set, the start and the next two asks answer 0, and
        // the third ask answers 1; with 0 polls the start itself answers 1.
        if (d[5] == 0xAA) {
            sel_.clear();
            ++clears_;
            erasing_ = clear_polls_ > 0;
            clear_polls_left_ = clear_polls_;
        } else if (erasing_ && clear_polls_left_ > 0 && --clear_polls_left_ == 0) {
            // This ask is the last to report progress, so it answers 0 itself although the erase
            // now counts as done.
            erasing_ = false;
            rs.data.push_back(0);
            return;
        }
        rs.data.push_back(erasing_ ? 0 : 1);
        return;
    }
    case 0x48:  // Get SEL Time
        if (!need(0)) return;
        put32(rs.data, sel_now());
        return;
    case 0x49:  // Set SEL Time
        if (!need(4)) return;
        // The top byte is widened before the shift because shifting it by 24 as an int could reach
        // the sign bit.
        sel_time_base_ = uint32_t(d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t(d[3]) << 24));
        sel_time_tick_ = base::clock_now();
        return;
    default:
        rs.cc = 0xC1;
        return;
    }
}

DWORD FakeBmc::private_bus(const PrivateBusRequest& request, DWORD, PrivateBusResponse& response) {
    std::lock_guard g(lock_);
    private_log_.push_back(request);
    response = {};
    // The key is bus then slave address, the order inject_private() uses. A fault applies even if
    // no EEPROM is set up there.
    if (auto fault = take_fault(private_faults_, {request.bus, request.rs_sa})) {
        if (fault->kind == Fault::fail) return fault->error;
        if (fault->kind == Fault::timeout) return ERROR_SEM_TIMEOUT;
        // A completion fault with code 0 becomes status 1, so it still reads as a refusal; a reply
        // fault keeps its code and may report success with data of its own.
        response.status = fault->kind == Fault::reply ? fault->cc : fault->cc ? fault->cc : 1;
        if (fault->kind == Fault::reply) response.data = fault->data;
        return 0;
    }
    auto e = private_.find({request.bus, request.rs_sa});
    if (e == private_.end()) {
        // An absent device is a status, not an error: the call returns 0 because the bus carried
        // out the request.
        response.status = 1;  // no acknowledge from the device
        return 0;
    }
    response.data = read_eeprom(e->second, request.write, request.read_count);
    return 0;
}

// The static is initialized once even if several threads make the first call together, so all
// users share one controller, and a test must call reset() to start clean.
FakeBmc& fake_bmc() {
    static FakeBmc* fake = new FakeBmc;  // lives to the end of the process, for threads still running
    return *fake;
}

}  // namespace rwd::hwb
