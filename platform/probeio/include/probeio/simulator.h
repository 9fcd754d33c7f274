// The simulated baseboard behind libprobeio.so: a scenario (what the machine has) and the state the
// module serves from it. The module reads the scenario named by the machine's machine.conf key
// `probeio_scenario` (an absolute path, or one relative to the machine's folder).
//
// Scenario file: one statement per line, `#` starts a comment, words separated by blanks, values
// `key=value` (a value in double quotes may hold blanks; `\"` and `\\` escape).
//   sensor TYPE NUMBER key=value ...   TYPE temperature|voltage|fan|power_supply|power_unit or 1|2|4|8|9;
//                                      numbers run 1, 2, 3 ... per type. Keys: desc, kind (analog|digital),
//                                      location, mask, reading, nominal, normal_max, normal_min, max, min,
//                                      resolution, tolerance, accuracy, identity, the current thresholds
//                                      unr uc unc lnr lc lnc, their factory defaults factory_unr ...
//                                      factory_lnc (default: the current ones), and the FRU texts
//                                      fru_description fru_manufacturer fru_model fru_part fru_serial
//                                      fru_revision (a sensor without any has no FRU data), and the
//                                      discrete reading words discrete_SELECTOR=WORD (selectors 6 fan,
//                                      9 power-unit limit, 11 redundancy, 231 power supply; a selector
//                                      without a word fails).
//   record KIND NUMBER field=value ... a record of another table, as bytes at documented offsets:
//                                      wOFF=N a 32-bit word, bOFF=N a byte, tOFF="text" a length byte at
//                                      OFF and the text after it. KIND and its size: see record_kinds().
//                                      A count is the number of records of the kind (a gap in the
//                                      numbers fails that record's reads); a memory device is "A.D".
//   inventory key=value ...            one inventory item: description manufacturer model part serial revision
//   sel ID TIME HEX [length=N]        a system event log record: its id (1-65534, in log order), its
//                                      time stamp (seconds), its bytes in hex (at most 130 are kept),
//                                      and the length the module reports (default: the byte count)
//   control flags=N value=N            the system control state (entry 0 of its table)
//   display a=N b=N mode=N info="..." text="..." [info_length=N] [text_length=N]
//                                      the status display: its state record and its current text
//                                      (the lengths the module reports default to the texts')
//   null TABLE.ENTRY                   the table's entry is null (sensor.getCount ... sensor.getFruData,
//                                      inventory.next)
//   fail TABLE.ENTRY [TYPE NUMBER]     the entry fails (for that sensor only, when given)
//   stall inventory.next               the inventory answers items without advancing the item number
//   omit TABLE                         the module does not list that table (sensor, inventory, or the
//                                      table name of a record kind)
// Texts longer than 128 bytes are refused; numbers are decimal or 0x hexadecimal (32-bit, may be
// negative). Errors name the line: "line N: ...".
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "probeio/probeio.h"

namespace rwd::probeio {

struct Sensor {
    int32_t type = 0;
    int32_t number = 0;
    DIM_SENSOR_INFO info{};
    int32_t reading = 0;
    int32_t thresholds[6] = {};  // by threshold selector
    bool has_fru = false;
    DIM_FRU_DATA fru{};
    std::map<int32_t, int32_t> discrete;  // discrete reading word by selector
};

// A record kind of the scenario: its name, the table that serves it and the record's size.
struct RecordKind {
    const char* name;
    const char* table;
    size_t size;
    bool twoNumbers = false;  // numbered "A.D" (memory devices; BIOS texts: BIOS.CHARACTERISTIC)
};
const std::vector<RecordKind>& record_kinds();
const RecordKind* find_record_kind(std::string_view name);

// Record numbers: the device number, or (array, device) for memory devices.
using RecordKey = std::pair<int32_t, int32_t>;

struct Failure {
    std::string entry;  // "sensor.getInfo" ...
    int32_t type = 0;   // 0: every sensor
    int32_t number = 0;
};

struct SelRecord {
    int32_t id = 0;
    int32_t time = 0;
    std::vector<uint8_t> bytes;  // at most 130
    int32_t length = -1;         // the reported length; -1: the byte count
};

struct Display {
    DIM_STATUS_DISPLAY_INFO info{};
    DIM_STRING_DATA text{};
    uint64_t writes = 0;  // texts written by the daemon
};

struct Scenario {
    Display display;
    std::vector<SelRecord> sel;
    int32_t control_flags = 0, control_value = 0;
    std::vector<Sensor> sensors;
    std::vector<DIM_FRU_DATA> inventory;
    std::set<std::string> null_entries;
    std::vector<Failure> failures;
    std::map<std::string, std::map<RecordKey, std::vector<uint8_t>>> records;  // by kind name
    bool inventory_stalls = false;
    std::set<std::string> omitted_tables;
};

// The tables the module lists, in list order (the sensor table first: the power-unit group reads
// only the head of the list); a scenario's `omit` leaves one out.
inline constexpr int32_t kModuleTables[] = {DIM_API_SENSOR, DIM_API_INVENTORY, DIM_API_POWER_SUPPLY, DIM_API_MEMORY,
                                            DIM_API_PROCESSOR, DIM_API_CACHE, DIM_API_SYSTEM_CONTROL,
                                            DIM_API_EVENT_LOG, DIM_API_STATUS_DISPLAY, DIM_API_PHYSICAL_CONTAINER,
                                            DIM_API_SYSTEM_SECURITY, DIM_API_BIOS, DIM_API_SYSTEM_SLOTS,
                                            DIM_API_SERIAL_PORTS, DIM_API_PARALLEL_PORTS, DIM_API_OPERATING_SYSTEM,
                                            DIM_API_KEYBOARD, DIM_API_MOUSE};

// Parses a scenario. False with the errors ("line N: text", one per line) in `error`.
bool parse_scenario(std::string_view text, Scenario& out, std::string* error);

// The probe state of a reading against a sensor's thresholds (only those its mask supports; strict
// comparisons): 257 normal, 258 above upper non-critical, 259 below lower non-critical, 260 above
// upper critical, 261 below lower critical, 262 above upper non-recoverable, 263 below lower
// non-recoverable.
int probe_state(const Sensor& sensor, int32_t reading);
// The IPMI threshold event offset for moving from one probe state to another.
uint8_t threshold_offset(int from, int to);
// The system event log record the baseboard's controller writes for a threshold event of a sensor
// (offset as threshold_offset gives it) at a reading: 16 bytes, the record id and the time stamp
// (seconds) little-endian, record type 2, generator the controller (slave address 0x20, LUN 0),
// event message revision 3, the sensor's type (the scenario's type numbers are the IPMI sensor
// types) and number, event type 1 (threshold), event data 1 the offset with bit 7 (event data 2
// holds the trigger reading) and bit 5 (event data 3 holds the threshold), and the reading and the
// threshold crossed as raw bytes: scaled linearly from the sensor's range (min to max) onto 0-255.
SelRecord threshold_record(const Sensor& sensor, uint8_t offset, int32_t reading, int32_t id, int32_t time);

// Splits a statement into (key, value) words as the scenario does (a bare word has an empty key;
// values may be quoted). False with the reason.
bool split_statement(std::string_view line, std::vector<std::pair<std::string, std::string>>& out, std::string& why);
// Parses a SEL statement's words after "sel" (ID TIME HEX [length=N]); false with the reason.
bool parse_sel(const std::vector<std::pair<std::string, std::string>>& words, size_t first, SelRecord& out,
               std::string& why);
// "N" gives (N, 0), "A.D" (A, D); both from 1.
bool parse_record_key(const std::string& text, RecordKey& key);
// Applies one record field (wOFF, bOFF, tOFF) to a record; false with the reason.
bool apply_record_field(std::vector<uint8_t>& record, const std::string& key, const std::string& value,
                        std::string& why);

// Fills a FRU item with type 3 and text (cut at 128 bytes).
void set_fru_text(DIM_FRU_ITEM& item, std::string_view text);

// ---- the module's state (one per process) ----------------------------------------------------------
// Replaces the scenario and clears pending events (tests; the module loads its own at start).
void load(const Scenario& scenario);
// One control request (a line without its newline) and its reply line ("ok ..." or "error ...").
//   ping
//   reading TYPE NUMBER VALUE        changes a reading; crossing a threshold raises its event and
//                                    appends its record to the system event log (as the
//                                    controller logs it), unless the log holds 65534 records
//   get reading|threshold TYPE NUMBER [SELECTOR]
//   event KIND INSTANCE [class=] [code=] [offset=] [state=] [array=] [memtype=] [count=]
//                                    queues events of any kind (count at most 100000)
//   discrete TYPE NUMBER SELECTOR WORD   sets a discrete reading word
//   get discrete TYPE NUMBER SELECTOR
//   record KIND NUMBER field=value ...   changes (or adds) a record's fields
//   get record KIND NUMBER OFFSET [w|b]  a word (default) or a byte of a record
//   sel ID TIME HEX [length=N]       appends a system event log record
//   get watchdog                     "ok timeout=T mode=M arms=A refreshes=R stops=S": the last
//                                    watchdog setting (entry 2) and the commands (entry 3) counted
//   get actions                      "ok" and the actions started, "ACTION:TIMEOUT" each
//   control flags=N value=N          changes the system control state
//   get display                      "ok mode=M writes=W text=TEXT": what the daemon set
//   stats                            "ok registered=R queued=Q delivered=D refused=F"
std::string control(std::string_view line);
// The control socket: <machine>/run/probeio.sock, mode 0600, peers of this user only.
std::string control_socket_path();

}  // namespace rwd::probeio
