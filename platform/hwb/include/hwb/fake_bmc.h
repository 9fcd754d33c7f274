// The fake controller: a BMC with its SDR repository and SEL, satellite controllers with FRU
// inventories, and EEPROMs on private buses or behind a controller's Master Write-Read, all in process,
// with fault injection. Unit tests configure it (fake_bmc()) and then load the modules that talk to it
// through hwbapi.so.
//
// What it answers (netFn/cmd; anything else gets completion code 0xC1):
// - every controller: Get FRU Inventory Area Info 0x0A/0x10 and Read FRU Data 0x0A/0x11, with or without
//   the FRU device id byte (a controller set up with `needs_device_id` refuses the short forms with
//   0xC7, as a standard controller does); Master Write-Read 0x06/0x52 (bus, slave address, read count,
//   bytes to write) to the EEPROMs behind it (an absent device gets 0x83, NAK on write);
// - the BMC (0x20, LUN 0) also: Reserve SDR Repository 0x0A/0x22 (a new reservation cancels the
//   previous one), Get SDR 0x0A/0x23 (record 0 is the first; an unknown id 0xCB; a reservation other than
//   0 or the current one 0xC5; an offset past the record 0xCA; a count past the end gives what is left),
//   Get SEL Info 0x40 (free space in bytes 3-4), Reserve SEL 0x42, Get SEL Entry 0x43 (0 the first,
//   0xFFFF the last), Add SEL Entry 0x44 (time-stamped with the SEL clock; a full SEL 0x80), Clear SEL
//   0x47 (a wrong reservation 0xC5, wrong "CLR" 0xCC; the erase reports "in progress" for
//   `set_clear_polls` status asks, then "done"), Get/Set SEL Time 0x48/0x49 (the SEL clock runs on the
//   process clock);
// - a controller that is not set up does not answer: the call returns ERROR_SEM_TIMEOUT at once (no
//   time passes; the fake never waits).
// EEPROMs take the last written byte as the offset to read from (earlier bytes, such as a device-type
// select, are ignored); reading past the end gives 0xFF.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/errors.h"
#include "hwb/backend.h"

namespace rwd::hwb {

class FakeBmc : public Backend {
public:
    struct Fault {
        // fail: the call returns `error`; completion: completion code `cc`, no data; timeout: no
        // answer; reply: completion code `cc` with `data` in place of the real answer (short answers,
        // odd values).
        enum Kind { fail, completion, timeout, reply } kind = fail;
        DWORD error = ERROR_GEN_FAILURE;
        uint8_t cc = 0;
        std::vector<uint8_t> data;

        static Fault failing(DWORD error) { return {fail, error, 0, {}}; }
        static Fault code(uint8_t cc) { return {completion, 0, cc, {}}; }
        static Fault no_answer() { return {timeout, 0, 0, {}}; }
        static Fault answer(uint8_t cc, std::vector<uint8_t> data) { return {reply, 0, cc, std::move(data)}; }
    };

    FakeBmc();

    DWORD bmc_request(const BmcRequest& request, DWORD timeout_ms, BmcResponse& response) override;
    DWORD private_bus(const PrivateBusRequest& request, DWORD timeout_ms, PrivateBusResponse& response) override;

    // Back to one BMC (0x20, LUN 0) with nothing in it, no faults, no hook, an empty log.
    void reset();

    void add_controller(uint8_t sa, uint8_t lun = 0);
    // Sets (and adds) a controller's FRU inventory.
    void set_fru(uint8_t sa, uint8_t lun, std::vector<uint8_t> image, bool word_access = false,
                 bool needs_device_id = false);
    void add_private_eeprom(uint8_t bus, uint8_t sa, std::vector<uint8_t> bytes);
    void add_bridged_eeprom(uint8_t controller_sa, uint8_t bus, uint8_t sa, std::vector<uint8_t> bytes);

    // The record id is taken from bytes 0-1 of the record.
    void add_sdr(std::vector<uint8_t> record);
    // As if another requester reserved the repository: the current reservation is lost.
    void cancel_sdr_reservation();

    void set_sel_capacity(unsigned entries);  // default 64
    // Adds an entry as it stands (its id and time stamp are set only when `stamp`); returns its id.
    uint16_t add_sel_entry(std::vector<uint8_t> record, bool stamp = false);
    std::vector<std::vector<uint8_t>> sel_entries() const;
    void set_clear_polls(unsigned polls);
    unsigned sel_clears() const;  // erases carried out
    uint32_t sel_time() const;
    void set_sel_time(uint32_t seconds);

    // The next `times` requests with this netFn and command get the fault.
    void inject(uint8_t net_fn, uint8_t cmd, Fault fault, unsigned times = 1);
    // The next `times` private-bus requests to this device get the fault (`completion`: the status).
    void inject_private(uint8_t bus, uint8_t sa, Fault fault, unsigned times = 1);
    // Called with each BMC request before it is answered, without the fake's lock (it may change it).
    void set_hook(std::function<void(const BmcRequest&)> hook);

    std::vector<BmcRequest> requests() const;
    std::vector<PrivateBusRequest> private_requests() const;

private:
    struct Eeprom {
        std::vector<uint8_t> bytes;
    };
    struct Controller {
        std::optional<std::vector<uint8_t>> fru;
        bool word_access = false;
        bool needs_device_id = false;
        std::map<std::pair<uint8_t, uint8_t>, Eeprom> bridged;  // (bus, sa)
    };
    struct PendingFault {
        Fault fault;
        unsigned times;
    };

    static std::optional<Fault> take_fault(std::map<std::pair<uint8_t, uint8_t>, PendingFault>& faults,
                                           std::pair<uint8_t, uint8_t> key);
    void answer(Controller& c, bool is_bmc, const BmcRequest& rq, BmcResponse& rs);
    void answer_storage(const BmcRequest& rq, BmcResponse& rs);
    static std::vector<uint8_t> read_eeprom(const Eeprom& e, const std::vector<uint8_t>& write, unsigned count);
    uint32_t sel_now() const;

    mutable std::mutex lock_;
    std::map<std::pair<uint8_t, uint8_t>, Controller> controllers_;  // (sa, lun)
    std::map<std::pair<uint8_t, uint8_t>, Eeprom> private_;           // (bus, sa)
    std::vector<std::vector<uint8_t>> sdrs_;
    uint16_t sdr_reservation_ = 0, sdr_reservation_counter_ = 0;
    std::vector<std::vector<uint8_t>> sel_;
    unsigned sel_capacity_ = 64;
    uint16_t sel_next_id_ = 1, sel_reservation_ = 0, sel_reservation_counter_ = 0;
    unsigned clear_polls_ = 0, clear_polls_left_ = 0, clears_ = 0;
    bool erasing_ = false;
    uint32_t sel_time_base_ = 0;
    uint64_t sel_time_tick_ = 0;
    std::map<std::pair<uint8_t, uint8_t>, PendingFault> faults_, private_faults_;
    std::function<void(const BmcRequest&)> hook_;
    std::vector<BmcRequest> log_;
    std::vector<PrivateBusRequest> private_log_;
};

// The process's fake controller (the "fake" back end).
FakeBmc& fake_bmc();

}  // namespace rwd::hwb
