// The module's state: the scenario, the API tables over it, the event queue and its thread, and the
// control socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "probeio/module_internal.h"
#include "probeio/simulator.h"
#include "site/site.h"

namespace rwd::probeio {

namespace {

// Simulates a hardware probe library: function tables answer from a scenario held in memory, and
// asynchronous events go to a callback that the user registers. get_api_info loads the scenario,
// starts the threads, fills the tables and hands out the register, unregister and stop functions.
// Text requests on a local socket pass through control() to answer(), which reads and changes the
// same State that the tables use and may queue events; event_loop takes them off the queue and
// calls the callback. One mutex guards that state, and stop() has to join the threads before the
// module can free it.
constexpr size_t kMaxQueued = 100000;

// Everything that changes at run time apart from the tables themselves. Scenario values are
// working copies: threshold writes, display texts and control requests alter them in place, and
// the next load() replaces them.
struct State {
    // Not recursive: a function that holds it must not call load(), start(), control() or a table
    // function, since these lock it themselves.
    std::mutex m;
    std::condition_variable cv;
    Scenario scenario;
    std::deque<DimAsyncEvent> queue;
    DimEventCallback callback = nullptr;
    // Indexed directly by API type, so register_events drops types outside 1 to
    // DIM_API_STATUS_DISPLAY before it stores. A type that was not registered keeps 0, and its
    // events then carry 0 as their wrapper.
    uint32_t handles[23] = {};  // by API type: the third word of the table's registration entry
    // Counted by the callback's result: 0 is delivered, anything else is refused. A refused event
    // is not queued again.
    uint64_t delivered = 0, refused = 0;
    // What the daemon did to the system control table (nothing acts on the host).
    int32_t watchdog_timeout = 0, watchdog_mode = 0;
    uint64_t watchdog_arms = 0, watchdog_refreshes = 0, watchdog_stops = 0;
    std::vector<std::pair<int32_t, int32_t>> actions;  // (action, timeout ms)
    // Set by stop() and cleared by start(), under the mutex. It ends event_loop even with events
    // still queued, and makes accept_loop turn away a connection that arrives during the
    // shut-down.
    bool stopping = false;
    std::thread event_thread;
    // The control socket and its sessions, by number. A session closes its own descriptor when it
    // ends and is marked done; the accept thread joins done sessions, stop() joins the others.
    int listen_fd = -1;
    std::thread accept_thread;
    struct Session {
        int fd = -1;
        bool done = false;
        std::thread thread;
    };
    // An entry lasts until its thread is joined, so a finished session can still be listed;
    // accept_loop removes those before it counts against kMaxSessions.
    std::map<uint64_t, Session> sessions;
    // Numbers are not reused, so a session that ends late finds its own entry or none, and cannot
    // mark another session as done.
    uint64_t next_session = 0;
};

// Sessions at once; one more is told so and closed.
constexpr size_t kMaxSessions = 32;
// A session that sends nothing for this long (process clock) is closed, so that held sessions
// never keep the slots from the others for good.
constexpr uint32_t kSessionIdleMs = 30000;

// Made on first use. Freed when the module is unloaded after its cleanup stopped its threads; left
// alone when the process ends with the module loaded, since its threads may outlive static destruction.
State* g_state = nullptr;
std::once_flag g_state_once;

// The once flag lets several threads make the first call together and still get one State. The
// flag stays spent after free_state_at_unload, so nothing may call this once the state has been
// freed.
State& state() {
    std::call_once(g_state_once, [] { g_state = new State; });
    return *g_state;
}

__attribute__((destructor)) void free_state_at_unload() {
    // Destroying a std::thread that is still joinable terminates the process, so a State whose
    // threads were not joined by stop() is left in place.
    if (!g_state || g_state->event_thread.joinable() || g_state->accept_thread.joinable()) return;
    delete g_state;
    g_state = nullptr;
}

// Returns a pointer into the scenario's own list, which stays valid only while the caller holds
// the mutex, because load() replaces the list. With duplicate entries the first match answers.
Sensor* find_sensor(Scenario& sc, int32_t type, int32_t number) {
    for (auto& s : sc.sensors)
        if (s.type == type && s.number == number) return &s;
    return nullptr;
}

bool fails(const Scenario& sc, const char* entry, int32_t type = 0, int32_t number = 0) {
    for (const auto& f : sc.failures)
        if (f.entry == entry && (f.type == 0 || (f.type == type && f.number == number))) return true;
    return false;
}

// ---- the sensor table ----
int sensor_getCount(int32_t type, int32_t* count) {
    auto& st = state();
    std::lock_guard lock(st.m);
    // A count has no sensor number, so 0 is passed: a failure that names a type applies here only
    // if its number is 0 as well.
    if (!count || fails(st.scenario, "sensor.getCount", type, 0)) return -1;
    int32_t n = 0;
    for (const auto& s : st.scenario.sensors)
        if (s.type == type) ++n;
    *count = n;
    return 0;
}

int sensor_getInfo(int32_t type, int32_t number, DIM_SENSOR_INFO* info) {
    auto& st = state();
    std::lock_guard lock(st.m);
    Sensor* s = find_sensor(st.scenario, type, number);
    if (!s || !info || fails(st.scenario, "sensor.getInfo", type, number)) return -1;
    *info = s->info;
    return 0;
}

int sensor_getReading(int32_t type, int32_t number, int32_t selector, int32_t* value) {
    auto& st = state();
    std::lock_guard lock(st.m);
    Sensor* s = find_sensor(st.scenario, type, number);
    if (!s || !value || fails(st.scenario, "sensor.getReading", type, number)) return -1;
    // Selector 0 is the plain reading; other selectors look up a word in the discrete map, and a
    // missing word is an error and not a 0. The discrete request accepts only selectors above 0,
    // which keeps 0 free for the reading.
    if (selector == 0) {
        *value = s->reading;
        return 0;
    }
    auto it = s->discrete.find(selector);
    if (it == s->discrete.end()) return -1;
    *value = it->second;
    return 0;
}

int sensor_getThreshold(int32_t type, int32_t number, int32_t selector, int32_t* value) {
    auto& st = state();
    std::lock_guard lock(st.m);
    Sensor* s = find_sensor(st.scenario, type, number);
    // Six limits are kept per sensor, so the selector is checked against 0 to 5 before it indexes
    // the array. The set function and the threshold request use the same range.
    if (!s || !value || selector < 0 || selector > 5 || fails(st.scenario, "sensor.getThreshold", type, number))
        return -1;
    *value = s->thresholds[selector];
    return 0;
}

int sensor_setThreshold(int32_t type, int32_t number, int32_t selector, int32_t value) {
    auto& st = state();
    std::lock_guard lock(st.m);
    Sensor* s = find_sensor(st.scenario, type, number);
    if (!s || selector < 0 || selector > 5 || fails(st.scenario, "sensor.setThreshold", type, number)) return -1;
    // Only the stored limit changes. No event is queued here even if the present reading now lies
    // on the other side of it; the next reading request compares states against the limits as they
    // then are.
    s->thresholds[selector] = value;
    return 0;
}

int sensor_getFruData(int32_t type, int32_t number, DIM_FRU_DATA* fru) {
    auto& st = state();
    std::lock_guard lock(st.m);
    Sensor* s = find_sensor(st.scenario, type, number);
    // A sensor without FRU data fails like an unknown sensor, so the caller cannot tell the two
    // apart by the result.
    if (!s || !fru || !s->has_fru || fails(st.scenario, "sensor.getFruData", type, number)) return -1;
    *fru = s->fru;
    return 0;
}

// ---- the inventory table ----
int inventory_next(int32_t* item, DIM_FRU_DATA* fru) {
    auto& st = state();
    std::lock_guard lock(st.m);
    if (!item || !fru || fails(st.scenario, "inventory.next")) return -1;
    if (*item < 0 || static_cast<size_t>(*item) >= st.scenario.inventory.size()) return 1;
    *fru = st.scenario.inventory[static_cast<size_t>(*item)];
    // When the scenario stalls the inventory, the position stays put and the same item comes back
    // each time, so a caller that trusts the position to advance would loop.
    if (!st.scenario.inventory_stalls) ++*item;
    return 0;
}

// ---- the record tables: each answers the scenario's record of its kind and number ----
// Copies the record (kind, key) into `out` (its whole size); false when there is none or the entry
// fails.
bool read_record(const char* kind, RecordKey key, void* out, const char* entry) {
    auto& st = state();
    std::lock_guard lock(st.m);
    if (!out || fails(st.scenario, entry)) return false;
    auto k = st.scenario.records.find(kind);
    if (k == st.scenario.records.end()) return false;
    auto r = k->second.find(key);
    if (r == k->second.end()) return false;
    // The record's own size decides how much is written, so the caller's buffer must hold a whole
    // record of that kind; no length is passed to check it against.
    std::memcpy(out, r->second.data(), r->second.size());
    return true;
}

// The number of records of a kind (for the device of `array` when given).
bool count_records(const char* kind, int32_t* count, const char* entry, int32_t array = 0) {
    auto& st = state();
    std::lock_guard lock(st.m);
    // A kind without records is not a failure: the count is then 0 and the call succeeds. Only a
    // null pointer or a configured failure gives false.
    if (!count || fails(st.scenario, entry)) return false;
    int32_t n = 0;
    auto k = st.scenario.records.find(kind);
    if (k != st.scenario.records.end())
        for (const auto& [key, rec] : k->second)
            if (array == 0 ? key.second == 0 : key.first == array) ++n;
    *count = n;
    return true;
}

// The wrappers from here on turn the helpers' true or false into the tables' 0 or -1. A kind with
// one number uses 0 as the second part of its key, so supply 2 is the record {2, 0}.
int ps_getInfo(int32_t number, DIM_POWER_SUPPLY_INFO* info) {
    return read_record("power_supply", {number, 0}, info, "power_supply.getInfo") ? 0 : -1;
}

int mem_getCount(int32_t* n) { return count_records("memory_array", n, "memory.getCount") ? 0 : -1; }
int mem_getInfo(int32_t a, uint8_t* info) { return read_record("memory_array", {a, 0}, info, "memory.getInfo") ? 0 : -1; }
int mem_getErrorInfo(int32_t a, uint8_t* e) {
    return read_record("memory_array_error", {a, 0}, e, "memory.getErrorInfo") ? 0 : -1;
}
// Passing the array switches count_records to the first part of the key. With devices {1, 1}, {1,
// 2} and {2, 1}, array 1 gives 2 and array 2 gives 1.
int mem_getDeviceCount(int32_t a, int32_t* n) {
    return count_records("memory_device", n, "memory.getDeviceCount", a) ? 0 : -1;
}
int mem_getDeviceInfo(int32_t a, int32_t d, uint8_t* info) {
    return read_record("memory_device", {a, d}, info, "memory.getDeviceInfo") ? 0 : -1;
}
int mem_getDeviceErrorInfo(int32_t a, int32_t d, uint8_t* e) {
    return read_record("memory_device_error", {a, d}, e, "memory.getDeviceErrorInfo") ? 0 : -1;
}
int cpu_getCount(int32_t* n) { return count_records("processor", n, "processor.getCount") ? 0 : -1; }
int cpu_getInfo(int32_t p, uint8_t* info) { return read_record("processor", {p, 0}, info, "processor.getInfo") ? 0 : -1; }
int cache_getCount(int32_t* n) { return count_records("cache", n, "cache.getCount") ? 0 : -1; }
int cache_getInfo(int32_t c, int32_t info[6]) { return read_record("cache", {c, 0}, info, "cache.getInfo") ? 0 : -1; }

// ---- system control: the state from the scenario; actions and watchdog calls are only recorded ----
int ctl_getState(int32_t out[2]) {
    auto& st = state();
    std::lock_guard lock(st.m);
    if (!out || fails(st.scenario, "control.getState")) return -1;
    out[0] = st.scenario.control_flags;
    out[1] = st.scenario.control_value;
    return 0;
}
int ctl_startAction(int32_t action, int32_t timeoutMs) {
    auto& st = state();
    std::lock_guard lock(st.m);
    if (fails(st.scenario, "control.startAction")) return -1;
    // Actions are appended in call order, and a "get actions" request lists them as
    // action:timeout. The list grows until the next load().
    st.actions.emplace_back(action, timeoutMs);
    return 0;
}
// Arms the watchdog with a mode and a time-out: recorded, never counted down (the simulated
// baseboard never resets).
int ctl_setWatchdog(int32_t mode, int32_t timeoutMs) {
    auto& st = state();
    std::lock_guard lock(st.m);
    if (fails(st.scenario, "control.setWatchdog")) return -1;
    st.watchdog_mode = mode;
    st.watchdog_timeout = timeoutMs;
    // Counts each successful arming, also one that repeats the same mode and time-out, so a test
    // can tell a new call from an old value.
    ++st.watchdog_arms;
    return 0;
}
// 2 refreshes, 1 stops; other commands fail.
int ctl_watchdogCommand(int32_t command) {
    auto& st = state();
    std::lock_guard lock(st.m);
    // An unknown command is refused before the counters are touched, which lets the branch below
    // treat whatever is not 2 as the stop.
    if (fails(st.scenario, "control.watchdogCommand") || (command != 1 && command != 2)) return -1;
    if (command == 2) ++st.watchdog_refreshes;
    else ++st.watchdog_stops;
    return 0;
}

// ---- the event log: id 0 reads the first record; the id after the last is -1 ----
int sel_read(int32_t* recordId, int32_t* timeStamp, uint8_t buffer[130], uint16_t* length) {
    auto& st = state();
    std::lock_guard lock(st.m);
    if (!recordId || !timeStamp || !buffer || !length || fails(st.scenario, "eventlog.read")) return -1;
    const auto& log = st.scenario.sel;
    size_t i = 0;
    if (*recordId != 0)
        while (i < log.size() && log[i].id != *recordId) ++i;
    if (i >= log.size()) return -1;
    const SelRecord& r = log[i];
    // The whole buffer is cleared first, so a short record leaves zeros behind it and not bytes of
    // the previous read. The copy stops at 130 bytes, while the reported length is the record's
    // stated length, or its byte count when none was stated.
    std::memset(buffer, 0, 130);
    std::memcpy(buffer, r.bytes.data(), std::min<size_t>(r.bytes.size(), 130));
    *length = static_cast<uint16_t>(r.length >= 0 ? r.length : static_cast<int32_t>(r.bytes.size()));
    *timeStamp = r.time;
    *recordId = i + 1 < log.size() ? log[i + 1].id : -1;
    return 0;
}

// ---- the status display: the mode and texts the daemon writes are kept ----
int disp_getInfo(DIM_STATUS_DISPLAY_INFO* info) {
    auto& st = state();
    std::lock_guard lock(st.m);
    if (!info || fails(st.scenario, "display.getInfo")) return -1;
    *info = st.scenario.display.info;
    return 0;
}
int disp_setMode(int32_t mode) {
    auto& st = state();
    std::lock_guard lock(st.m);
    if (fails(st.scenario, "display.setMode")) return -1;
    // The mode lives in the scenario's display, so disp_getInfo and the "get display" request see
    // it at once. The write count is left alone; it counts texts only.
    st.scenario.display.info.mode = mode;
    return 0;
}
int disp_getText(DIM_STRING_DATA* text) {
    auto& st = state();
    std::lock_guard lock(st.m);
    if (!text || fails(st.scenario, "display.getText")) return -1;
    *text = st.scenario.display.text;
    return 0;
}
int disp_setText(const DIM_STRING_DATA* text) {
    auto& st = state();
    std::lock_guard lock(st.m);
    // A text may fill the array to its last byte, so it need not end in a zero. Readers have to go
    // by the length, as the "get display" request does.
    if (!text || text->length > sizeof text->text || fails(st.scenario, "display.setText")) return -1;
    st.scenario.display.text = *text;
    ++st.scenario.display.writes;
    return 0;
}

// ---- the chassis and its hardware security (the front-panel reset value is written to the record) ----
int box_getInfo(uint8_t* info) { return read_record("container", {1, 0}, info, "container.getInfo") ? 0 : -1; }
int sec_getInfo(int32_t info[4]) { return read_record("security", {1, 0}, info, "security.getInfo") ? 0 : -1; }
int sec_setFrontPanelReset(int32_t value) {
    auto& st = state();
    std::lock_guard lock(st.m);
    auto k = st.scenario.records.find("security");
    // The record must already exist, because at() below would throw for a missing key, and an
    // exception must not leave through the table.
    if (fails(st.scenario, "security.setFrontPanelReset") || k == st.scenario.records.end() || !k->second.count({1, 0}))
        return -1;
    // Bytes 12 to 15 are the fourth 32-bit word, so a value written here comes back from
    // sec_getInfo as info[3]. It stays until a record request or load() changes it.
    std::memcpy(k->second.at({1, 0}).data() + 12, &value, 4);
    return 0;
}

int bios_getCount(int32_t* n) { return count_records("bios", n, "bios.getCount") ? 0 : -1; }
int bios_getInfo(int32_t b, uint8_t* info) { return read_record("bios", {b, 0}, info, "bios.getInfo") ? 0 : -1; }
int bios_getText(int32_t b, int32_t characteristic, DIM_TEXT* text) {
    // The characteristic is the second part of the key, where 0 marks kinds with one number, so it
    // must be above 0. The check comes first and saves the lookup.
    return characteristic > 0 && read_record("bios_text", {b, characteristic}, text, "bios.getCharacteristicText") ? 0
                                                                                                              : -1;
}
int slot_getCount(int32_t* n) { return count_records("slot", n, "slots.getCount") ? 0 : -1; }
int slot_getInfo(int32_t s, uint8_t* info) { return read_record("slot", {s, 0}, info, "slots.getInfo") ? 0 : -1; }

int serial_getCount(int32_t* n) { return count_records("serial", n, "serial.getCount") ? 0 : -1; }
int serial_getInfo(int32_t p, uint8_t* i) { return read_record("serial", {p, 0}, i, "serial.getInfo") ? 0 : -1; }
int parallel_getCount(int32_t* n) { return count_records("parallel", n, "parallel.getCount") ? 0 : -1; }
int parallel_getInfo(int32_t p, uint8_t* i) { return read_record("parallel", {p, 0}, i, "parallel.getInfo") ? 0 : -1; }
int os_getCount(int32_t* n) { return count_records("os", n, "os.getCount") ? 0 : -1; }
int os_getInfo(int32_t o, uint8_t* i) { return read_record("os", {o, 0}, i, "os.getInfo") ? 0 : -1; }
int keyboard_getInfo(uint8_t* i) { return read_record("keyboard", {1, 0}, i, "keyboard.getInfo") ? 0 : -1; }
int mouse_getInfo(uint8_t* i) { return read_record("mouse", {1, 0}, i, "mouse.getInfo") ? 0 : -1; }

// The tables are static because get_api_info gives out their addresses: callers keep pointers to
// them after it returns. A later call refills the same objects.
ApiClassSensor g_sensor_table;
ApiClassPorts g_serial_table, g_parallel_table;
ApiClassOperatingSystem g_os_table;
ApiClassKeyboard g_keyboard_table;
ApiClassMouse g_mouse_table;
ApiClassBios g_bios_table;
ApiClassSystemSlots g_slots_table;
ApiClassPhysicalContainer g_container_table;
ApiClassSystemSecurity g_security_table;
ApiClassStatusDisplay g_display_table;
ApiClassSystemControl g_control_table;
ApiClassEventLog g_eventlog_table;
ApiClassMemory g_memory_table;
ApiClassProcessor g_processor_table;
ApiClassCache g_cache_table;
ApiClassInventory g_inventory_table;
ApiClassPowerSupply g_power_supply_table;
// Holds one element for each table that is listed, written from the front. A new table needs a
// free element here as well as its list_table call.
DriverApiStruct g_list[DIM_API_STATUS_DISPLAY];

// The caller holds the mutex. When the queue is full the oldest event is dropped for the new one,
// so memory stays bounded while no callback is registered and the newest events survive.
void queue_locked(State& st, const DimAsyncEvent& ev) {
    if (st.queue.size() >= kMaxQueued) st.queue.pop_front();
    st.queue.push_back(ev);
    st.cv.notify_all();
}

// Delivers events one at a time in queue order. While no callback is registered they stay queued,
// so events raised before registration are delivered afterwards.
void event_loop() {
    auto& st = state();
    std::unique_lock lock(st.m);
    for (;;) {
        st.cv.wait(lock, [&] { return st.stopping || (st.callback && !st.queue.empty()); });
        if (st.stopping) return;
        DimAsyncEvent ev = st.queue.front();
        st.queue.pop_front();
        DimEventCallback cb = st.callback;
        // The callback runs without the mutex, since it may call table functions that take it. The
        // event and the callback pointer are copied first, because both can change as soon as the
        // lock is gone.
        lock.unlock();
        const int rc = cb(&ev);
        lock.lock();
        if (rc == 0) ++st.delivered;
        else ++st.refused;
    }
}

// Splits at white space and knows nothing of quotes. That is enough to find the verb and count the
// words; requests that allow quoted texts split the line again with split_statement.
std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> w;
    std::istringstream in{std::string(line)};
    std::string t;
    while (in >> t) w.push_back(t);
    return w;
}

// Base 0 takes decimal, 0x hexadecimal and octal with a leading 0: "16", "0x10" and "020" all give
// 16. The output is left unchanged on failure.
bool int_of(const std::string& text, int32_t& out) {
    if (text.empty() || text.size() > 20) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    // The upper limit is that of an unsigned word, so bit patterns can be written as they are:
    // 0xffffffff is accepted and becomes -1. Text left over after the number, as in "12x", is
    // refused.
    if (errno || *end || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

bool type_of(const std::string& text, int32_t& out) {
    static const std::map<std::string, int32_t> names = {{"temperature", 1}, {"voltage", 2}, {"fan", 4},
                                                         {"power_supply", 8}, {"power_unit", 9}};
    if (auto it = names.find(text); it != names.end()) {
        out = it->second;
        return true;
    }
    // A word that is not a known name is read as a number, so "fan" and "4" mean the same type,
    // and types without a name can still be used.
    return int_of(text, out);
}

void serve(int fd);

// A session's thread: serves its connection, then closes it and says it is done.
void serve_session(uint64_t id, int fd) {
    serve(fd);
    auto& st = state();
    // The descriptor is closed and its entry set to -1 under one lock. stop() shuts descriptors
    // down under the same lock, so it cannot hit a number that the system has already given to
    // something else. When stop() has taken the map away, only the close remains to be done.
    std::lock_guard lock(st.m);
    ::close(fd);
    if (auto it = st.sessions.find(id); it != st.sessions.end()) {
        it->second.fd = -1;
        it->second.done = true;
    }
}

// Reads requests and answers them in order until the peer closes, an error occurs, the line grows
// too long or the idle limit passes. One read may bring several lines or part of one; an
// unfinished line waits in the buffer. The caller closes the descriptor.
void serve(int fd) {
    std::string buffer;
    char chunk[4096];
    uint64_t idle_until = rwd::base::deadline_after(kSessionIdleMs);
    for (;;) {
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            // The view points into the buffer, so the reply is built before the line is erased.
            // This newline is the only one in the reply, since control() escapes the others.
            std::string reply = control(std::string_view(buffer).substr(0, nl)) + "\n";
            buffer.erase(0, nl + 1);
            // MSG_NOSIGNAL turns a send to a closed peer into an error result; otherwise SIGPIPE
            // could end the whole host process.
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
        }
        // Complete lines are already gone here, so this limits one unfinished line, and a client
        // that sends no newline cannot make the buffer grow without end.
        if (buffer.size() > 65536) {
            const char* e = "error line too long\n";
            ::send(fd, e, std::strlen(e), MSG_NOSIGNAL);
            return;
        }
        // Waits in short rounds, so that the idle limit follows the process clock.
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready < 0 && errno != EINTR) return;
        // Covers a round that timed out and one that a signal interrupted. A closed or shut-down
        // connection makes poll report ready instead, and recv then returns 0, which is how stop()
        // ends a waiting session.
        if (ready <= 0) {
            if (rwd::base::clock_now() >= idle_until) return;  // idle: closed without a word
            continue;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
        // Any received bytes renew the limit, even if they do not complete a line.
        idle_until = rwd::base::deadline_after(kSessionIdleMs);
    }
}

void accept_loop() {
    auto& st = state();
    for (;;) {
        // listen_fd is read without the mutex. That works because start() sets it before it makes
        // this thread, and stop() changes it only after joining the thread.
        int fd = ::accept4(st.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // closed by the shut-down
        }
        ucred cred{};
        socklen_t cl = sizeof cred;
        // Only processes of the same user are served. The kernel supplies the peer's uid; others
        // are closed without a reply.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(st.m);
            // stop() sets the flag and shuts down the listed sessions under one lock. A connection
            // is therefore either listed in time to be shut down or turned away here, and none is
            // left for stop() to wait on.
            if (st.stopping) {
                ::close(fd);
                return;
            }
            // Finished sessions are collected before the count, so they do not take up slots. This
            // happens only when a connection arrives; until then they stay listed with their
            // threads unjoined.
            for (auto it = st.sessions.begin(); it != st.sessions.end();) {
                if (!it->second.done) {
                    ++it;
                    continue;
                }
                ended.push_back(std::move(it->second.thread));
                it = st.sessions.erase(it);
            }
            if (st.sessions.size() >= kMaxSessions) {
                const char* e = "error too many sessions\n";
                ::send(fd, e, std::strlen(e), MSG_NOSIGNAL);
                ::close(fd);
            } else {
                const uint64_t id = st.next_session++;
                State::Session& session = st.sessions[id];
                session.fd = fd;
                // The thread starts while the mutex is held, so even a session that ends at once
                // cannot look for its entry before the thread object is stored in it.
                session.thread = std::thread([id, fd] { serve_session(id, fd); });
            }
        }
        // Joined after the lock is released, so that table calls and requests need not wait for
        // threads to finish.
        for (auto& t : ended) t.join();
    }
}

}  // namespace

// Replaces the scenario and clears what was recorded under the old one, queued events included.
// The callback, the handles and the open sessions stay, so a registered user goes on receiving
// events from the new scenario.
void load(const Scenario& scenario) {
    auto& st = state();
    std::lock_guard lock(st.m);
    st.scenario = scenario;
    st.queue.clear();
    st.delivered = st.refused = 0;
    st.watchdog_timeout = st.watchdog_mode = 0;
    st.watchdog_arms = st.watchdog_refreshes = st.watchdog_stops = 0;
    st.actions.clear();
}

// Gives an empty path when the machine's settings cannot be had; start() then opens no socket and
// stop() removes no file. start() and stop() call it with the mutex held, so it must not lock.
std::string control_socket_path() {
    try {
        return (rwd::site::current_machine().run() / "probeio.sock").string();
    } catch (const std::exception&) {
        return {};
    }
}

namespace {

// A reply is one line: its control characters (from the request's own text, which errors quote, or
// from what the daemon wrote) are sent as \xHH.
std::string one_line(const std::string& reply) {
    std::string out;
    for (const char ch : reply) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
            continue;
        }
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out;
}

std::string answer(std::string_view line);

}  // namespace

// The entry for one request, without its newline. answer() takes the mutex, so the caller must not
// hold it.
std::string control(std::string_view line) { return one_line(answer(line)); }

namespace {

// Branches are tried in order and check the word count along with the verb, so a known verb with a
// wrong count can fall through to "error unknown request". The mutex is held from the first branch
// to the reply, which makes each request one step for the table functions.
std::string answer(std::string_view line) {
    auto& st = state();
    auto w = words_of(line);
    if (w.empty()) return "error empty request";
    const std::string& verb = w[0];
    std::lock_guard lock(st.m);
    if (verb == "ping" && w.size() == 1) return "ok";
    if (verb == "stats" && w.size() == 1)
        return "ok registered=" + std::to_string(st.callback ? 1 : 0) + " queued=" + std::to_string(st.queue.size()) +
               " delivered=" + std::to_string(st.delivered) + " refused=" + std::to_string(st.refused);
    if (verb == "reading" && w.size() == 4) {
        int32_t type, num, value;
        if (!type_of(w[1], type) || !int_of(w[2], num) || !int_of(w[3], value)) return "error reading TYPE NUMBER VALUE";
        Sensor* s = find_sensor(st.scenario, type, num);
        if (!s) return "error no such sensor";
        // The state must be taken before the new value is stored, since the event depends on the
        // change between the two. A reading that moves within the same state is stored without an
        // event.
        const int before = probe_state(*s, s->reading);
        s->reading = value;
        const int after = probe_state(*s, value);
        // Only sensors whose readingKind is 1 raise events on a state change; for others the new
        // value is stored and the reply is a plain "ok".
        if (before != after && s->info.readingKind == 1) {
            DimAsyncEvent ev{};
            ev.kind = DIM_EVENT_SENSOR;
            ev.wrapper = st.handles[DIM_API_SENSOR];
            ev.instance = num;
            ev.eventClass = 1;
            ev.eventCode = static_cast<uint8_t>(type);
            ev.offset = threshold_offset(before, after);
            queue_locked(st, ev);
            // The controller logs the event: one record after the last, stamped with the time now.
            auto& log = st.scenario.sel;
            if (log.size() < 65534) {
                // New ids follow the last one, so a log that ends in 7 gets 8 and an empty log
                // starts at 1. When the count or the id would pass 65534 no record is added, but
                // the event has been queued all the same.
                const int32_t id = log.empty() ? 1 : log.back().id + 1;
                if (id <= 65534)
                    log.push_back(threshold_record(*s, ev.offset, value, id, static_cast<int32_t>(std::time(nullptr))));
            }
            return "ok event offset=" + std::to_string(ev.offset);
        }
        return "ok";
    }
    if (verb == "discrete" && w.size() == 5) {
        int32_t type, num, sel, word;
        if (!type_of(w[1], type) || !int_of(w[2], num) || !int_of(w[3], sel) || !int_of(w[4], word) || sel <= 0)
            return "error discrete TYPE NUMBER SELECTOR WORD";
        Sensor* s = find_sensor(st.scenario, type, num);
        if (!s) return "error no such sensor";
        s->discrete[sel] = word;
        return "ok";
    }
    if (verb == "get" && w.size() == 2 && w[1] == "watchdog")
        return "ok timeout=" + std::to_string(st.watchdog_timeout) + " mode=" + std::to_string(st.watchdog_mode) +
               " arms=" + std::to_string(st.watchdog_arms) + " refreshes=" + std::to_string(st.watchdog_refreshes) +
               " stops=" + std::to_string(st.watchdog_stops);
    if (verb == "get" && w.size() == 2 && w[1] == "actions") {
        std::string out = "ok";
        for (const auto& [a, t] : st.actions) out += " " + std::to_string(a) + ":" + std::to_string(t);
        return out;
    }
    if (verb == "get" && w.size() == 2 && w[1] == "display") {
        // The stored length is cut to the array's size before the string is made, because the text
        // may lack a closing zero and its length may have come from the scenario.
        const Display& d = st.scenario.display;
        // The reply's control characters (the text's too) go out as \xHH: see control().
        const std::string text(d.text.text, std::min<size_t>(d.text.length, sizeof d.text.text));
        return "ok mode=" + std::to_string(d.info.mode) + " writes=" + std::to_string(d.writes) + " text=" + text;
    }
    if (verb == "control" && w.size() >= 2) {
        for (size_t i = 1; i < w.size(); ++i) {
            // Each word is split at its first '=', and the rest has to be a number: "flags=0x3"
            // sets the flags to 3. A word can leave out the other setting, which then keeps its
            // value.
            auto eq = w[i].find('=');
            int32_t v;
            if (eq == std::string::npos || !int_of(w[i].substr(eq + 1), v)) return "error control flags=N value=N";
            if (w[i].compare(0, eq, "flags") == 0 && eq == 5) st.scenario.control_flags = v;
            else if (w[i].compare(0, eq, "value") == 0 && eq == 5) st.scenario.control_value = v;
            else return "error control flags=N value=N";
        }
        return "ok";
    }
    if (verb == "sel" && w.size() >= 4) {
        std::vector<std::pair<std::string, std::string>> words;
        std::string why;
        SelRecord r;
        // Works on the raw line, so that quoted values keep their spaces. Parsing starts at word
        // 1, after the verb, and a parse error is passed on as the reply.
        if (!split_statement(line, words, why) || !parse_sel(words, 1, r, why)) return "error " + why;
        auto& log = st.scenario.sel;
        // Ids have to rise strictly, so a repeated id is refused too. sel_read looks records up by
        // id and would find only the first of two equal ones.
        if (!log.empty() && r.id <= log.back().id) return "error sel ids rise in log order";
        if (log.size() >= 65534) return "error the log is full";
        log.push_back(std::move(r));
        return "ok";
    }
    if (verb == "record" && w.size() >= 3) {
        // Quoted texts are allowed here, as in the scenario.
        std::vector<std::pair<std::string, std::string>> words;
        std::string why;
        if (!split_statement(line, words, why)) return "error " + why;
        // The statement's own split may see fewer words (a '#' starts a comment there).
        if (words.size() < 3) return "error record KIND NUMBER field=value...";
        const RecordKind* kind = find_record_kind(words[1].second);
        RecordKey key;
        // Words 1 and 2 must be bare, without a field name. The second number must be present
        // exactly for kinds with two numbers: a memory_device key such as {1, 2} would not fit a
        // kind keyed by one number.
        if (!kind || !words[1].first.empty() || !words[2].first.empty() || !parse_record_key(words[2].second, key) ||
            (key.second != 0) != kind->twoNumbers)
            return "error record KIND NUMBER field=value...";
        // Edits a copy that starts from the existing record, or from zeros for a new one, and
        // stores it only after all fields were accepted. A bad third field therefore leaves the
        // record as it was, and fields not named keep their values.
        std::vector<uint8_t> rec(kind->size, 0);
        if (auto k = st.scenario.records.find(kind->name); k != st.scenario.records.end())
            if (auto r = k->second.find(key); r != k->second.end()) rec = r->second;
        for (size_t i = 3; i < words.size(); ++i) {
            if (words[i].first.empty()) return "error expected field=value, got '" + words[i].second + "'";
            if (!apply_record_field(rec, words[i].first, words[i].second, why)) return "error " + why;
        }
        st.scenario.records[kind->name][key] = std::move(rec);
        return "ok";
    }
    // Must stand before the general get branch, which also takes five words and would try to read
    // the record's kind as a sensor type.
    if (verb == "get" && w.size() >= 5 && w[1] == "record") {
        const RecordKind* kind = find_record_kind(w[2]);
        RecordKey key;
        int32_t off;
        if (!kind || !parse_record_key(w[3], key) || !int_of(w[4], off) || w.size() > 6)
            return "error get record KIND NUMBER OFFSET [w|b]";
        auto k = st.scenario.records.find(kind->name);
        if (k == st.scenario.records.end() || !k->second.count(key)) return "error no such record";
        const auto& rec = k->second.at(key);
        const size_t width = w.size() == 6 && w[5] == "b" ? 1 : 4;
        // The whole width has to fit: in a record of 16 bytes a word can be read at offset 12 but
        // not at 13, while a single byte can be read up to 15.
        if (off < 0 || static_cast<size_t>(off) + width > rec.size()) return "error offset beyond the record";
        uint32_t v = 0;
        // Puts the bytes together with the lowest first, so 34 12 00 00 gives 0x1234, printed as
        // 4660. Single bytes print as 0 to 255, while a word of four ff bytes prints as -1.
        for (size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(rec[static_cast<size_t>(off) + i]) << (8 * i);
        return "ok " + std::to_string(static_cast<int32_t>(v));
    }
    // Serves readings, discrete words and thresholds, told apart by word 1 only after the sensor
    // was found. An unknown word 1 with an unknown sensor is thus answered with "error no such
    // sensor".
    if (verb == "get" && (w.size() == 4 || w.size() == 5)) {
        int32_t type, num, sel = 0;
        if (!type_of(w[2], type) || !int_of(w[3], num) || (w.size() == 5 && !int_of(w[4], sel)))
            return "error get reading|threshold TYPE NUMBER [SELECTOR]";
        Sensor* s = find_sensor(st.scenario, type, num);
        if (!s) return "error no such sensor";
        if (w[1] == "reading" && w.size() == 4) return "ok " + std::to_string(s->reading);
        if (w[1] == "discrete" && w.size() == 5) {
            auto it = s->discrete.find(sel);
            return it == s->discrete.end() ? "error no such word" : "ok " + std::to_string(it->second);
        }
        if (w[1] == "threshold" && w.size() == 5 && sel >= 0 && sel <= 5) return "ok " + std::to_string(s->thresholds[sel]);
        return "error get reading|threshold TYPE NUMBER [SELECTOR]";
    }
    // Queues an event made from the request alone: no sensor has to exist, no reading changes and
    // no log record is written. Fields that are not named stay 0.
    if (verb == "event" && w.size() >= 3) {
        DimAsyncEvent ev{};
        int32_t kind, instance, count = 1;
        if (!int_of(w[1], kind) || !int_of(w[2], instance)) return "error event KIND INSTANCE [key=value]...";
        ev.kind = kind;
        ev.instance = instance;
        // The raising table's handle: memory, processor or container events come from their tables.
        ev.wrapper = st.handles[kind == DIM_EVENT_MEMORY      ? DIM_API_MEMORY
                                : kind == DIM_EVENT_PROCESSOR ? DIM_API_PROCESSOR
                                : kind == DIM_EVENT_CONTAINER ? DIM_API_PHYSICAL_CONTAINER
                                                              : DIM_API_SENSOR];
        for (size_t i = 3; i < w.size(); ++i) {
            auto eq = w[i].find('=');
            int32_t v;
            if (eq == std::string::npos || !int_of(w[i].substr(eq + 1), v)) return "error bad value '" + w[i] + "'";
            const std::string key = w[i].substr(0, eq);
            // The narrow fields keep only the low byte of the value, so class=257 is stored as 1.
            // Keys apply from left to right, and a later one overwrites what an earlier one set.
            if (key == "class") ev.eventClass = static_cast<uint8_t>(v);
            else if (key == "code") ev.eventCode = static_cast<uint8_t>(v);
            else if (key == "offset") ev.offset = static_cast<uint8_t>(v);
            else if (key == "state") ev.state = static_cast<uint8_t>(v);
            else if (key == "memtype") ev.memoryErrorType = static_cast<uint8_t>(v);
            else if (key == "array") std::memcpy(&ev.eventClass, &v, 4);  // the word at byte 16
            else if (key == "wrapper") ev.wrapper = static_cast<uint32_t>(v);
            else if (key == "count") {
                // The limit is the queue's capacity, so one request cannot push out its own
                // events, though it may push out older ones. The number in the message is fixed
                // text and has to change together with kMaxQueued.
                if (v < 1 || v > static_cast<int32_t>(kMaxQueued)) return "error count is 1 to 100000";
                count = v;
            } else
                return "error unknown key '" + key + "'";
        }
        for (int32_t i = 0; i < count; ++i) queue_locked(st, ev);
        return "ok queued " + std::to_string(count);
    }
    return "error unknown request";
}

}  // namespace

namespace module {

// Fills the caller's list and starts the simulation. A scenario that cannot be read or parsed
// gives -1 before load() and start(), so earlier state stays as it was. reg, unreg and owner may
// be null; list and count may not.
int get_api_info(DriverApiStruct** list, int* count, DimRegisterFn* reg, DimUnregisterFn* unreg, CIDIMObject* owner) {
    if (!list || !count) return -1;
    std::string error;
    Scenario sc;
    // The scenario named by the machine's settings.
    try {
        const rwd::site::Machine m = rwd::site::current_machine();
        const std::string path = m.probeio_scenario;
        if (!path.empty()) {
            std::filesystem::path p(path);
            // A relative path is taken from the machine's root and not from the process's working
            // directory.
            if (p.is_relative()) p = m.root / p;
            std::ifstream in(p, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "probeio: cannot read the scenario %s\n", p.c_str());
                return -1;
            }
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!parse_scenario(text, sc, &error)) {
                std::fprintf(stderr, "probeio: %s: %s\n", p.c_str(), error.c_str());
                return -1;
            }
        }
    } catch (const std::exception&) {
        // No site: an empty baseboard.
    }
    // The scenario goes in before the threads start, so the first request on the socket already
    // sees it. Both calls lock the mutex themselves and so must come before the lock below.
    load(sc);
    start();

    auto& st = state();
    std::lock_guard lock(st.m);
    // An entry that the scenario names as null is left out of its table as a null pointer. This
    // differs from a configured failure, where the function exists and returns -1.
    auto entry = [&](const char* name, auto fn) { return st.scenario.null_entries.count(name) ? nullptr : fn; };
    g_sensor_table.getCount = entry("sensor.getCount", &sensor_getCount);
    g_sensor_table.getInfo = entry("sensor.getInfo", &sensor_getInfo);
    g_sensor_table.getReading = entry("sensor.getReading", &sensor_getReading);
    g_sensor_table.getThreshold = entry("sensor.getThreshold", &sensor_getThreshold);
    g_sensor_table.setThreshold = entry("sensor.setThreshold", &sensor_setThreshold);
    g_sensor_table.getFruData = entry("sensor.getFruData", &sensor_getFruData);
    g_inventory_table.next = entry("inventory.next", &inventory_next);
    g_power_supply_table.getInfo = entry("power_supply.getInfo", &ps_getInfo);
    g_memory_table = {};
    g_memory_table.getCount = entry("memory.getCount", &mem_getCount);
    g_memory_table.getInfo = entry("memory.getInfo", &mem_getInfo);
    g_memory_table.getErrorInfo = entry("memory.getErrorInfo", &mem_getErrorInfo);
    g_memory_table.getDeviceCount = entry("memory.getDeviceCount", &mem_getDeviceCount);
    g_memory_table.getDeviceInfo = entry("memory.getDeviceInfo", &mem_getDeviceInfo);
    g_memory_table.getDeviceErrorInfo = entry("memory.getDeviceErrorInfo", &mem_getDeviceErrorInfo);
    g_processor_table = {entry("processor.getCount", &cpu_getCount), entry("processor.getInfo", &cpu_getInfo), nullptr};
    g_cache_table = {entry("cache.getCount", &cache_getCount), entry("cache.getInfo", &cache_getInfo), nullptr};
    g_control_table = {entry("control.getState", &ctl_getState), entry("control.startAction", &ctl_startAction),
                       entry("control.setWatchdog", &ctl_setWatchdog),
                       entry("control.watchdogCommand", &ctl_watchdogCommand)};
    g_eventlog_table = {entry("eventlog.read", &sel_read)};
    g_container_table = {entry("container.getInfo", &box_getInfo), nullptr};
    g_bios_table = {entry("bios.getCount", &bios_getCount), entry("bios.getInfo", &bios_getInfo),
                    entry("bios.getCharacteristicText", &bios_getText)};
    g_slots_table = {entry("slots.getCount", &slot_getCount), entry("slots.getInfo", &slot_getInfo)};
    g_serial_table = {entry("serial.getCount", &serial_getCount), entry("serial.getInfo", &serial_getInfo)};
    g_parallel_table = {entry("parallel.getCount", &parallel_getCount), entry("parallel.getInfo", &parallel_getInfo)};
    g_os_table = {entry("os.getCount", &os_getCount), entry("os.getInfo", &os_getInfo)};
    g_keyboard_table = {entry("keyboard.getInfo", &keyboard_getInfo), nullptr};
    g_mouse_table = {entry("mouse.getInfo", &mouse_getInfo), nullptr};
    g_security_table = {entry("security.getInfo", &sec_getInfo),
                        entry("security.setFrontPanelReset", &sec_setFrontPanelReset)};
    g_display_table = {entry("display.getInfo", &disp_getInfo), nullptr, entry("display.setMode", &disp_setMode),
                       entry("display.getText", &disp_getText), entry("display.setText", &disp_setText)};
    int n = 0;
    // Appends a table unless the scenario omits it. Omitted ones leave no gap, because n counts
    // only what was written; it starts at 0 on each call, so a repeated call rebuilds the list
    // from the front.
    auto list_table = [&](const char* name, int32_t type, void* table) {
        if (!st.scenario.omitted_tables.count(name)) g_list[n++] = {type, table, 0};
    };
    // The sensor table comes first: the power-unit group looks only at the head of the list.
    list_table("sensor", DIM_API_SENSOR, &g_sensor_table);
    list_table("inventory", DIM_API_INVENTORY, &g_inventory_table);
    list_table("power_supply", DIM_API_POWER_SUPPLY, &g_power_supply_table);
    list_table("memory", DIM_API_MEMORY, &g_memory_table);
    list_table("processor", DIM_API_PROCESSOR, &g_processor_table);
    list_table("cache", DIM_API_CACHE, &g_cache_table);
    list_table("control", DIM_API_SYSTEM_CONTROL, &g_control_table);
    list_table("eventlog", DIM_API_EVENT_LOG, &g_eventlog_table);
    list_table("display", DIM_API_STATUS_DISPLAY, &g_display_table);
    list_table("container", DIM_API_PHYSICAL_CONTAINER, &g_container_table);
    list_table("security", DIM_API_SYSTEM_SECURITY, &g_security_table);
    list_table("bios", DIM_API_BIOS, &g_bios_table);
    list_table("slots", DIM_API_SYSTEM_SLOTS, &g_slots_table);
    list_table("serial", DIM_API_SERIAL_PORTS, &g_serial_table);
    list_table("parallel", DIM_API_PARALLEL_PORTS, &g_parallel_table);
    list_table("os", DIM_API_OPERATING_SYSTEM, &g_os_table);
    // Keyboard and mouse have no count: a scenario without them omits their tables.
    list_table("keyboard", DIM_API_KEYBOARD, &g_keyboard_table);
    list_table("mouse", DIM_API_MOUSE, &g_mouse_table);
    *list = g_list;
    *count = n;
    if (reg) *reg = &register_events;
    if (unreg) *unreg = &unregister_events;
    // The cleanup function is handed over by writing its address into the storage that owner
    // points to, which must have room for a function pointer.
    if (owner) *reinterpret_cast<DimCleanupFn*>(owner) = &stop;
    return 0;
}

// Stores the handles along with the callback, under one lock, so an event made afterwards carries
// the right handle. Events queued earlier keep the wrapper they were made with. A null list is
// accepted and sets the callback only.
int register_events(EVENT_BASED_API_CLASS* entries, int count, DimEventCallback callback) {
    auto& st = state();
    std::lock_guard lock(st.m);
    st.callback = callback;
    for (int i = 0; entries && i < count; ++i)
        if (entries[i].apiType > 0 && entries[i].apiType <= DIM_API_STATUS_DISPLAY)
            st.handles[entries[i].apiType] = entries[i].handle;
    // event_loop may be asleep with events already queued; it waits for a callback as well, so the
    // new one has to wake it.
    st.cv.notify_all();
    return 0;
}

int unregister_events(EVENT_BASED_API_CLASS*, int) {
    auto& st = state();
    std::lock_guard lock(st.m);
    // Events that are still queued stay there and go to the next callback that is registered,
    // unless load() clears them first.
    st.callback = nullptr;
    return 0;
}

// May be called again while running: a live event thread and an open socket are kept. Failing to
// open the socket is not fatal, since the tables and events work without it.
void start() {
    auto& st = state();
    std::lock_guard lock(st.m);
    st.stopping = false;
    if (!st.event_thread.joinable()) st.event_thread = std::thread(event_loop);
    if (st.listen_fd >= 0) return;
    const std::string path = control_socket_path();
    sockaddr_un ua{};
    ua.sun_family = AF_UNIX;
    // The path must leave room for its closing zero in sun_path, which the copy below includes.
    if (path.empty() || path.size() >= sizeof ua.sun_path) return;
    std::memcpy(ua.sun_path, path.c_str(), path.size() + 1);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // A socket file left by an earlier process would make bind fail with "address in use", so it
    // is removed first.
    std::filesystem::remove(path, ec);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the file with the mask applied: 0777 without 0177 is 0600, so other users have
    // no access even before the chmod. The mask belongs to the whole process and is put back right
    // after.
    const mode_t old = ::umask(0177);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&ua), sizeof ua) == 0 &&
                    ::chmod(path.c_str(), 0600) == 0 && ::listen(fd, 16) == 0;
    ::umask(old);
    if (!ok) {
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr, "probeio: cannot listen on %s\n", path.c_str());
        return;
    }
    st.listen_fd = fd;
    st.accept_thread = std::thread(accept_loop);
}

// Ends in a fixed order: signal and shut down under the lock, join the event and accept threads,
// join the sessions, then close the socket. The joins happen without the mutex, because the
// threads need it to finish. It must not run on one of those threads, which would then join
// itself.
void stop() {
    auto& st = state();
    std::thread events, acceptor;
    {
        std::lock_guard lock(st.m);
        st.stopping = true;
        st.callback = nullptr;
        st.cv.notify_all();
        // Shutting the socket down wakes accept4 with an error. It is closed only after the join,
        // so its number cannot be reused while accept_loop still uses it.
        if (st.listen_fd >= 0) ::shutdown(st.listen_fd, SHUT_RDWR);
        for (auto& [id, session] : st.sessions)
            if (session.fd >= 0) ::shutdown(session.fd, SHUT_RDWR);
        events = std::move(st.event_thread);
        acceptor = std::move(st.accept_thread);
    }
    if (events.joinable()) events.join();
    if (acceptor.joinable()) acceptor.join();
    // No session starts any more; each one left ends (its descriptor was shut down) and closes it.
    std::map<uint64_t, State::Session> sessions;
    {
        std::lock_guard lock(st.m);
        // Taken only after the accept thread has ended, so no entry can be added later. The empty
        // map also lets a following start() begin without old sessions.
        sessions.swap(st.sessions);
    }
    for (auto& [id, session] : sessions)
        if (session.thread.joinable()) session.thread.join();
    std::lock_guard lock(st.m);
    if (st.listen_fd >= 0) ::close(st.listen_fd);
    // Marks the socket as gone, so that a later start() opens a new one.
    st.listen_fd = -1;
    const std::string path = control_socket_path();
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
}

}  // namespace module

}  // namespace rwd::probeio
