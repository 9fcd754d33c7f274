/*
 * Tests the simulated sensor module at three levels: scenario text parsed straight into a
 * Scenario, control requests passed to control() as strings, and the shared library loaded and
 * driven as the daemon would do it. In the library tests a temporary site names the scenario, the
 * entry point hands out the API tables and a cleanup function, and a ControlClient changes state
 * over the socket while the test reads it back through the tables. Events arrive on another thread
 * and go through a mutex-guarded list. The order is fixed: settings are written before the entry
 * point runs, and cleanup is called before the library is unloaded.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/module.h"
#include "probeio/control.h"
#include "probeio/simulator.h"
#include "site/testing/temp_site.h"

namespace {

using rwd::probeio::Scenario;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

const std::filesystem::path kBaseboard = std::filesystem::path(RWD_SOURCE_DIR) / "data" / "probeio" / "baseboard.scn";

TEST(Scenario, ParsesTheDemoBaseboard) {
    std::ifstream in(kBaseboard);
    // Reads the whole file at once. If the file cannot be opened the text is empty, and the
    // assertions on the parse or on the sensor count stop the test before any element is indexed.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Scenario sc;
    std::string error;
    ASSERT_TRUE(rwd::probeio::parse_scenario(text, sc, &error)) << error;
    ASSERT_EQ(sc.sensors.size(), 9u);
    const auto& v = sc.sensors[0];
    // The unary plus hands EXPECT_EQ a plain promoted value instead of a reference to the member.
    // A reference cannot bind to a field of a packed struct, and a byte-sized field would
    // otherwise print as a character.
    EXPECT_EQ(+v.type, 2);
    // The text goes with an explicit length, so the comparison takes exactly descLength bytes and
    // does not depend on a terminator.
    EXPECT_EQ(std::string(v.info.desc, v.info.descLength), "Baseboard 12V");
    EXPECT_EQ(+v.info.thresholdMask, 0x3f);
    EXPECT_EQ(+v.thresholds[DIM_THRESHOLD_UC], 13000);
    // One uc value in the scenario fills both the working threshold and the factory one. Only the
    // working copy should differ after a later setThreshold.
    EXPECT_EQ(+v.info.factoryThreshold[DIM_THRESHOLD_UC], 13000);
    EXPECT_EQ(+v.info.identity, 0x101u);
    EXPECT_TRUE(v.has_fru);
    EXPECT_EQ(std::string(v.fru.item[1].text, v.fru.item[1].length), "Orvik Corporation");
    EXPECT_FALSE(sc.sensors[2].has_fru);
    EXPECT_EQ(sc.inventory.size(), 2u);
    // Discrete words are kept as signed 32-bit values under their selector, here 6. With the top
    // bit set, 0x80000006 is stored as -2147483642, hence the cast.
    EXPECT_EQ(sc.sensors[5].discrete.at(6), static_cast<int32_t>(0x80000006u));
    // Records are found by kind and then by a pair of numbers. A kind with a single number has 0
    // as the second, while a memory device uses both, as in {1, 2} below.
    const auto& ps = sc.records.at("power_supply").at({1, 0});
    ASSERT_EQ(ps.size(), sizeof(DIM_POWER_SUPPLY_INFO));
    EXPECT_EQ(ps[72], 22);  // the text's length byte, then the text
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ps[73]), 22), "100-240 V auto-ranging");
    // Numbers lie in the record low byte first: 90000 is 0x015F90, so bytes 8, 9 and 10 hold 0x90,
    // 0x5F and 0x01.
    EXPECT_EQ(ps[8] | ps[9] << 8 | ps[10] << 16, 90000);
    EXPECT_EQ(sc.records.at("memory_device").size(), 2u);
    EXPECT_TRUE(sc.records.at("memory_device").count({1, 2}));
    // The log's threshold records are those the controller writes for the baseboard temperature
    // going above 45.0 C (46.0) and back (44.0).
    ASSERT_EQ(sc.sel.size(), 3u);
    // Readings of this sensor are in tenths of a degree, so 460 and 440 below stand for 46.0 and
    // 44.0. The offsets 7 and 6 mark the rise past the threshold and the return, and 2 and 3 are
    // the record ids.
    const auto& temp = sc.sensors[2];
    ASSERT_EQ(std::string(temp.info.desc, temp.info.descLength), "Baseboard Temp");
    EXPECT_EQ(sc.sel[1].bytes, rwd::probeio::threshold_record(temp, 7, 460, 2, 1700000100).bytes);
    EXPECT_EQ(sc.sel[2].bytes, rwd::probeio::threshold_record(temp, 6, 440, 3, 1700000200).bytes);
}

TEST(Scenario, ErrorsNameTheLine) {
    const std::string long_text(129, 'x');
    // A scenario text paired with the error it must give. The wording and the line number are both
    // compared exactly, so a change to a message in the parser needs the same change here.
    struct Case {
        std::string text;
        std::string error;  // the first error line
    } cases[] = {
        {"sensor voltage 2\n", "line 1: sensor numbers of a type run 1, 2, 3 ...: expected 1"},
        {"# fine\nsensor kettle 1\n", "line 2: unknown sensor type 'kettle'"},
        {"sensor voltage 1 desc=\"open\n", "line 1: unterminated quoted text"},
        {"sensor voltage 1 uc=high\n", "line 1: 'uc' needs a number, got 'high'"},
        {"sensor voltage 1 mask=0x40\n", "line 1: mask holds bits 0x01 to 0x20"},
        {"sensor voltage 1 desc=" + long_text + "\n", "line 1: desc is longer than 128 bytes"},
        {"sensor voltage 1 colour=3\n", "line 1: unknown key 'colour'"},
        {"null sensor.getKettle\n", "line 1: null needs a table entry such as sensor.getInfo"},
        {"stall sensor.getInfo\n", "line 1: only inventory.next can stall"},
        {"inventory colour=red\n", "line 1: unknown inventory key 'colourred'"},
        {"frobnicate\n", "line 1: unknown statement 'frobnicate'"},
        {"sensor voltage 1 =3\n", "line 1: a value without a key"},
        {"sensor fan 1 discrete_x=1\n", "line 1: unknown key 'discrete_x'"},
        {"record kettle 1\n", "line 1: record needs a known kind and a number"},
        {"record processor 0\n", "line 1: a record number runs from 1"},
        {"record memory_device 1\n", "line 1: a memory device or BIOS text is numbered A.D, both from 1"},
        {"record processor 1.1\n", "line 1: a record number runs from 1"},
        {"record cache 1 w21=1\n", "line 1: w21 lies beyond the record"},
        {"record cache 1 q0=1\n", "line 1: unknown field 'q0' (wOFFSET, bOFFSET or tOFFSET)"},
        {"record cache 1 w0=x\n", "line 1: 'w0' needs a number, got 'x'"},
        {"record cache 1 t10=\"too long for the record\"\n", "line 1: the text of t10 does not fit the record"},
        {"omit kettle\n", "line 1: omit needs a table name such as sensor or inventory"},
        {"sel 1 5 0a0\n", "line 1: sel ID TIME HEX [length=N]"},
        {"sel 0 5 00\n", "line 1: sel ID TIME HEX [length=N]"},
        {"sel 1 5 zz\n", "line 1: sel ID TIME HEX [length=N]"},
        {"sel 1 5 00 size=3\n", "line 1: sel ID TIME HEX [length=N]"},
        {"sel 2 5 00\nsel 1 5 00\n", "line 2: sel ids rise in log order"},
        {"control colour=1\n", "line 1: control flags=N value=N"},
        {"display lines=2\n", "line 1: display a=N b=N mode=N info=TEXT text=TEXT info_length=N text_length=N"},
        {"sensor voltage 1 reading=4294967296\n", "line 1: 'reading' needs a number, got '4294967296'"},
    };
    for (const auto& c : cases) {
        Scenario sc;
        std::string error;
        EXPECT_FALSE(rwd::probeio::parse_scenario(c.text, sc, &error)) << c.text;
        // The parser may report several lines, and only the first is compared. Without a newline
        // find() gives npos, and substr() then takes the whole text.
        EXPECT_EQ(error.substr(0, error.find('\n')), c.error) << c.text;
        // A failed parse must leave no sensors behind, even when the statement that failed had
        // begun a valid sensor or an earlier line was fine.
        EXPECT_TRUE(sc.sensors.empty());
    }
    Scenario sc;
    std::string error;
    // The accepting side of the same statements. A reading may be negative, and an identity may
    // use all 32 bits: 0xF0000001 is above the signed maximum and still passes, while 4294967296
    // in the table above is one past 32 bits and is refused.
    ASSERT_TRUE(rwd::probeio::parse_scenario(
        "sensor fan 1 kind=digital reading=-5 identity=0xF0000001\nnull sensor.getFruData\nfail sensor.getInfo voltage 1\n"
        "stall inventory.next\nomit inventory\n",
        sc, &error))
        << error;
    EXPECT_EQ(sc.sensors[0].reading, -5);
    EXPECT_EQ(+sc.sensors[0].info.identity, 0xF0000001u);
    EXPECT_EQ(sc.sensors[0].info.readingKind, 2);
    EXPECT_TRUE(sc.null_entries.count("sensor.getFruData"));
    ASSERT_EQ(sc.failures.size(), 1u);
    // The word voltage in a fail statement is turned into the same type number, 2, that a voltage
    // sensor carries.
    EXPECT_EQ(sc.failures[0].type, 2);
    EXPECT_TRUE(sc.inventory_stalls);
    EXPECT_TRUE(sc.omitted_tables.count("inventory"));
}

TEST(Scenario, ProbeStatesAndOffsets) {
    // Six thresholds in falling order with every mask bit set, so each band between them can be
    // reached by choosing a reading.
    rwd::probeio::Sensor s;
    s.info.thresholdMask = 0x3f;
    s.thresholds[DIM_THRESHOLD_UNR] = 100;
    s.thresholds[DIM_THRESHOLD_UC] = 90;
    s.thresholds[DIM_THRESHOLD_UNC] = 80;
    s.thresholds[DIM_THRESHOLD_LNC] = 20;
    s.thresholds[DIM_THRESHOLD_LC] = 10;
    s.thresholds[DIM_THRESHOLD_LNR] = 0;
    struct Case {
        int32_t reading;
        int state;
    } cases[] = {{50, 257}, {80, 257}, {81, 258}, {90, 258}, {91, 260}, {101, 262}, {20, 257},
                 {19, 259}, {9, 261},  {-1, 263}};
    // A threshold counts as crossed only when the reading is strictly past it: 80 is still the
    // normal state 257 and 81 gives 258; 20 is normal and 19 gives 259. Above normal the states
    // are 258, 260 and 262, below it 259, 261 and 263, growing with the distance.
    for (auto c : cases) EXPECT_EQ(rwd::probeio::probe_state(s, c.reading), c.state) << c.reading;
    s.info.thresholdMask = DIM_MASK_UNC;  // only the upper non-critical one takes part
    // 1000 lies beyond all three upper thresholds, yet the state stops at 258 because the
    // masked-out ones are ignored. For the same reason -1000 stays normal.
    EXPECT_EQ(rwd::probeio::probe_state(s, 1000), 258);
    EXPECT_EQ(rwd::probeio::probe_state(s, -1000), 257);
    // The arguments are the old and the new state. A move away from normal is named after the
    // farthest threshold passed, so 257 to 260 gives 9 although 258 is skipped. A return to normal
    // is named after the innermost threshold on that side: 6 from above, 1 from below.
    EXPECT_EQ(rwd::probeio::threshold_offset(257, 260), 9);
    EXPECT_EQ(rwd::probeio::threshold_offset(260, 257), 6);
    EXPECT_EQ(rwd::probeio::threshold_offset(261, 257), 1);
    EXPECT_EQ(rwd::probeio::threshold_offset(257, 263), 4);
}

// The module as the daemon sees it: loaded through the platform loader, its scenario from the
// machine's settings, its tables, the registration and events raised through the control socket.
std::mutex g_m;
std::condition_variable g_cv;
// Filled on the module's event thread and read by the test's thread, so g_m must be held for each
// access. Nothing empties the list, so positions count from the first event received.
std::vector<DimAsyncEvent> g_events;

// Copies the event, so the list does not depend on how long the pointer stays valid. The return
// value matters: 0 accepts kind 1, and 1 turns down the others, which the module's statistics
// later show as refused.
int on_event(DimAsyncEvent* ev) {
    std::lock_guard lock(g_m);
    g_events.push_back(*ev);
    g_cv.notify_all();
    return ev->kind == 1 ? 0 : 1;
}

// Waits until at least n events are in the list, or gives false after 30 seconds. Because the
// predicate is checked first, events that came before the call count too, and a spurious wake-up
// does no harm.
bool wait_events(size_t n) {
    std::unique_lock lock(g_m);
    return g_cv.wait_for(lock, std::chrono::seconds(30), [&] { return g_events.size() >= n; });
}

// A reply is always one line: control characters of a quoted request come back as \xHH.
TEST(Control, AReplyIsOneLineWhateverTheRequestHolds) {
    for (const char* request : {"record power_supply 1 w0=]7 t72=\"a\nb\"", "nonsense\x01\x7f", "reading\nfan 1 2"}) {
        // Calls the request handler directly, without a socket or a loaded module, so only the
        // making of the reply is tested.
        const std::string reply = rwd::probeio::control(request);
        EXPECT_EQ(reply.rfind("error", 0), 0u) << reply;
        // The cast is needed where char is signed: a byte of 0x80 or more would be negative and
        // wrongly fail the comparison with 0x20.
        for (const char c : reply) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << reply;
    }
    EXPECT_EQ(rwd::probeio::control("bogus\x01"), "error unknown request");
    EXPECT_EQ(rwd::probeio::control("record #power_supply 1 w0=1"), "error record KIND NUMBER field=value...");
}

// The module loaded on the machine of `site` with the demo baseboard, and its entry point.
DimGetApiInfoFn load_with_baseboard(TempSite& site, HMODULE& h) {
    // Appends, so the settings already in machine.conf stay. The temporary stream is destroyed at
    // the end of the statement, which flushes and closes the file before the module can read it.
    std::ofstream(site.machine("UWARE").root / "machine.conf", std::ios::app)
        << "probeio_scenario = " << kBaseboard.string() << "\n";
    h = LoadLibrary("libprobeio.so");
    // A null result covers both a failed load and a missing symbol. The handle goes back through
    // h, so the caller can tell the two apart and can unload the library.
    return h ? reinterpret_cast<DimGetApiInfoFn>(reinterpret_cast<void*>(GetProcAddress(h, kProbeioEntryPoint)))
             : nullptr;
}

TEST(Module, LoadsItsScenarioServesItsTablesAndRaisesEvents) {
    TempSite site({{"UWARE", Kind::UnixWare}});
    HMODULE h = nullptr;
    auto entry = load_with_baseboard(site, h);
    ASSERT_NE(h, nullptr) << GetLastError();
    ASSERT_NE(entry, nullptr);
    DriverApiStruct* list = nullptr;
    int count = 0;
    DimRegisterFn reg = nullptr;
    DimUnregisterFn unreg = nullptr;
    // Takes the place of the daemon's object. The entry point stores its cleanup function through
    // the pointer it is given, so cleanup has to stay the first member, and the object must live
    // until cleanup has been called.
    struct Owner {
        DimCleanupFn cleanup = nullptr;
    } owner;
    ASSERT_EQ(entry(&list, &count, &reg, &unreg, reinterpret_cast<CIDIMObject*>(&owner)), 0);
    // The order of the tables is part of the contract: the code below picks them by position, such
    // as 0 for sensors, 2 for power supplies and 7 for the event log.
    ASSERT_EQ(count, static_cast<int>(std::size(rwd::probeio::kModuleTables)));
    for (int i = 0; i < count; ++i) EXPECT_EQ(+list[i].apiType, rwd::probeio::kModuleTables[i]) << i;
    EXPECT_EQ(+list[0].apiType, DIM_API_SENSOR);  // first: the power-unit group reads the head
    ASSERT_NE(+owner.cleanup, nullptr);

    auto* sensors = static_cast<ApiClassSensor*>(list[0].table);
    int32_t n = 0;
    ASSERT_EQ(sensors->getCount(SENSOR_VOLTAGE, &n), 0);
    EXPECT_EQ(n, 2);
    DIM_SENSOR_INFO info{};
    ASSERT_EQ(sensors->getInfo(SENSOR_VOLTAGE, 1, &info), 0);
    EXPECT_EQ(+info.thresholdMask, 0x3f);
    EXPECT_NE(sensors->getInfo(SENSOR_VOLTAGE, 3, &info), 0);
    // Changes the upper critical threshold from the scenario's 13000. The control socket reads it
    // back below, which shows that the tables and the socket work on the same state.
    ASSERT_EQ(sensors->setThreshold(SENSOR_VOLTAGE, 1, DIM_THRESHOLD_UC, 12900), 0);
    DIM_FRU_DATA fru{};
    EXPECT_EQ(sensors->getFruData(SENSOR_VOLTAGE, 1, &fru), 0);
    EXPECT_NE(sensors->getFruData(SENSOR_TEMPERATURE, 1, &fru), 0);  // no FRU data given

    auto* inventory = static_cast<ApiClassInventory*>(list[1].table);
    int32_t item = 0;
    // item is the cursor that next() moves on, and a non-zero result ends the walk. The bound of
    // 10 keeps the test from hanging if the cursor ever stops advancing.
    int items = 0;
    while (inventory->next(&item, &fru) == 0 && items < 10) ++items;
    EXPECT_EQ(items, 2);

    // The third field is the caller's own value. The module gives it back in each event's wrapper
    // field, so 0x1234 marks events of the sensor entry.
    EVENT_BASED_API_CLASS entries[2] = {{DIM_API_SENSOR, nullptr, 0x1234}, {DIM_API_INVENTORY, nullptr, 0x5678}};
    ASSERT_EQ(reg(entries, 2, on_event), 0);
    {
        rwd::probeio::ControlClient control;
        EXPECT_EQ(control.request("get threshold voltage 1 1"), "ok 12900");  // what the daemon wrote
        // 12700 is above the upper non-critical threshold of 12600 but below the critical one just
        // set to 12900, so the state goes from 257 to 258 and offset 7 is raised. 12710 stays in
        // that band. With the two events of kind 77, three are expected in all.
        EXPECT_EQ(control.request("reading voltage 1 12700"), "ok event offset=7");
        EXPECT_EQ(control.request("reading voltage 1 12710"), "ok");  // same state: no event
        EXPECT_EQ(control.request("event 77 0 count=2"), "ok queued 2");
        EXPECT_EQ(control.request("reading kettle 1 3").rfind("error", 0), 0u);
        // An assertion and not an expectation, because the checks at the end index the event list.
        ASSERT_TRUE(wait_events(3));
        // The event thread counts a delivery once the callback has returned, after the callback
        // recorded the event: ask until the last one is counted.
        const std::string want = "ok registered=1 queued=0 delivered=1 refused=2";
        // The expected counts follow from on_event: the crossing, kind 1, returned 0 and is
        // delivered, and the two events of kind 77 returned 1 and are refused.
        std::string stats = control.request("stats");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stats != want && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
            stats = control.request("stats");
        }
        EXPECT_EQ(stats, want);
        // Discrete words and records change live; the tables answer what was set.
        int32_t word = 0;
        EXPECT_NE(sensors->getReading(SENSOR_FAN, 1, 6, &word), 0);  // no word for that selector
        EXPECT_EQ(control.request("discrete fan 1 6 0x80000106"), "ok");
        ASSERT_EQ(sensors->getReading(SENSOR_FAN, 1, 6, &word), 0);
        EXPECT_EQ(static_cast<uint32_t>(word), 0x80000106u);
        // The socket prints the word as a signed decimal, so 0x80000106 comes back as -2147483386.
        EXPECT_EQ(control.request("get discrete fan 1 6"), "ok " + std::to_string(word));
        // A text field writes its length byte first: "Low line" puts 8 at offset 72 and the
        // characters from 73 on. The request with the suffix b below reads that single byte.
        EXPECT_EQ(control.request("record power_supply 1 w0=7 t72=\"Low line\""), "ok");
        EXPECT_EQ(control.request("get record power_supply 1 0"), "ok 7");
        EXPECT_EQ(control.request("get record power_supply 1 72 b"), "ok 8");
        EXPECT_EQ(control.request("record power_supply 1 w300=1"), "error w300 lies beyond the record");
        EXPECT_EQ(control.request("record memory_device 1 w0=1"), "error record KIND NUMBER field=value...");
        EXPECT_EQ(control.request("get record cache 9 0"), "error no such record");
        auto* ps = static_cast<ApiClassPowerSupply*>(list[2].table);
        DIM_POWER_SUPPLY_INFO info{};
        ASSERT_EQ(ps->getInfo(1, &info), 0);
        EXPECT_EQ(info.word[0], 7);
        EXPECT_EQ(std::string(info.text, info.textLength), "Low line");
        EXPECT_NE(ps->getInfo(3, &info), 0);
        auto* memory = static_cast<ApiClassMemory*>(list[3].table);
        int32_t devices = 0;
        // Both memory devices of the scenario are numbered under 1, so that number has two
        // devices, while the count of distinct first numbers is one.
        ASSERT_EQ(memory->getDeviceCount(1, &devices), 0);
        EXPECT_EQ(devices, 2);
        ASSERT_EQ(memory->getCount(&devices), 0);
        EXPECT_EQ(devices, 1);
        // The event log: the controller logged the crossing above after the scenario's three
        // records, as record 4: the voltage sensor 1's upper non-critical threshold going high, the
        // reading 12700 and the threshold 12600 as raw bytes of the sensor's range 10200-13800.
        auto* log = static_cast<ApiClassEventLog*>(list[7].table);
        // id works both ways: it names the record to read and comes back as the id of the next
        // one, or -1 after the last. Record 4 is the newest, hence -1.
        int32_t id = 4, ts = 0;
        uint8_t rec[130];
        uint16_t len = 0;
        ASSERT_EQ(log->read(&id, &ts, rec, &len), 0);
        EXPECT_EQ(id, -1);
        ASSERT_EQ(len, 16);
        // The id and the time are stored low byte first. The last two bytes scale the range
        // 10200-13800 to 0-255: the reading gives (12700 - 10200) * 255 / 3600 = 177, or 0xB1, and
        // the threshold gives 2400 * 255 / 3600 = 170, or 0xAA.
        EXPECT_EQ(std::vector<uint8_t>(rec, rec + 16),
                  (std::vector<uint8_t>{0x04, 0x00, 0x02, static_cast<uint8_t>(ts), static_cast<uint8_t>(ts >> 8),
                                        static_cast<uint8_t>(ts >> 16), static_cast<uint8_t>(ts >> 24), 0x20, 0x00,
                                        0x03, 0x02, 0x01, 0x01, 0xA7, 0xB1, 0xAA}));
        EXPECT_GT(ts, 1700000200);
        // Appended records are read in order, id 0 being the first; -1 follows the last.
        EXPECT_EQ(control.request("sel 5 100 0400 length=300"), "ok");  // a length beyond the buffer
        // Ids must rise strictly: repeating 5 is refused, and the walk below finds record 5 only
        // once.
        EXPECT_EQ(control.request("sel 5 100 00"), "error sel ids rise in log order");
        id = 0;
        std::vector<int32_t> seen;
        while (id != -1 && seen.size() < 10 && log->read(&id, &ts, rec, &len) == 0) seen.push_back(id);
        // The list holds the ids returned, not those asked for. Id 0 reads record 1 and returns 2,
        // and so on until record 5 returns -1.
        EXPECT_EQ(seen, (std::vector<int32_t>{2, 3, 4, 5, -1}));
        // The log passes on the length given in the request, though rec holds 130 bytes and only
        // two were supplied. A caller must therefore bound its use of the data by its own buffer.
        EXPECT_EQ(len, 300);
        id = 7;
        EXPECT_NE(log->read(&id, &ts, rec, &len), 0);
        // System control: what the daemon asks is recorded, never done.
        auto* ctl = static_cast<ApiClassSystemControl*>(list[6].table);
        int32_t st[2] = {};
        ASSERT_EQ(ctl->getState(st), 0);
        // 0x55f is the state when the scenario's value has not been changed over the socket; the
        // control request below replaces the flags at once.
        EXPECT_EQ(st[0], 0x55f);
        EXPECT_EQ(control.request("control flags=0x100 value=3"), "ok");
        ASSERT_EQ(ctl->getState(st), 0);
        EXPECT_EQ(st[0], 0x100);
        EXPECT_EQ(ctl->startAction(3, 200), 0);
        EXPECT_EQ(ctl->setWatchdog(1, 120000), 0);
        EXPECT_EQ(ctl->watchdogCommand(2), 0);
        EXPECT_EQ(ctl->watchdogCommand(1), 0);
        EXPECT_NE(ctl->watchdogCommand(5), 0);
        EXPECT_EQ(control.request("get actions"), "ok 3:200");
        EXPECT_EQ(control.request("get watchdog"), "ok timeout=120000 mode=1 arms=1 refreshes=1 stops=1");
        // The display keeps what the daemon writes; the reply shows control characters escaped.
        auto* display = static_cast<ApiClassStatusDisplay*>(list[8].table);
        DIM_STRING_DATA text{};
        text.type = 4;
        text.length = 5;
        // The text contains a newline and gets no terminator, as length alone delimits it. The
        // reply must show the newline as the four characters \x0a to remain one line.
        std::memcpy(text.text, "AB\nCD", 5);
        EXPECT_EQ(display->setText(&text), 0);
        EXPECT_EQ(display->setMode(3), 0);
        // writes counts the accepted setText call but not setMode. The text of length 200 comes
        // after this check and is refused.
        EXPECT_EQ(control.request("get display"), "ok mode=3 writes=1 text=AB\\x0aCD");
        text.length = 200;
        EXPECT_NE(display->setText(&text), 0);
    }
    {
        std::lock_guard lock(g_m);
        // The crossing was queued before the two events of kind 77, so it comes first. Its event
        // code is the sensor type and its instance the sensor number.
        const DimAsyncEvent& ev = g_events[0];
        EXPECT_EQ(+ev.kind, 1);
        EXPECT_EQ(+ev.wrapper, 0x1234u);
        EXPECT_EQ(+ev.instance, 1);
        EXPECT_EQ(+ev.eventClass, 1);
        EXPECT_EQ(+ev.eventCode, SENSOR_VOLTAGE);
        EXPECT_EQ(+ev.offset, 7);
        EXPECT_EQ(+g_events[1].kind, 77);
    }
    EXPECT_EQ(unreg(entries, 2), 0);
    // The cleanup function is code inside the library, so it has to run before FreeLibrary. It
    // also removes the socket file, which the next line checks.
    owner.cleanup();
    EXPECT_FALSE(std::filesystem::exists(rwd::probeio::control_socket_path()));
    EXPECT_TRUE(FreeLibrary(h));
}

TEST(Module, AMalformedScenarioFailsTheEntryPoint) {
    TempSite site({{"UWARE", Kind::UnixWare}});
    const auto root = site.machine("UWARE").root;
    // Voltage 3 directly after voltage 1 breaks the rule that numbers run without gaps. The
    // setting below names the file without a directory, and it is looked up in the machine's root.
    std::ofstream(root / "bad.scn") << "sensor voltage 1\nsensor voltage 3\n";
    std::ofstream(root / "machine.conf", std::ios::app) << "probeio_scenario = bad.scn\n";
    HMODULE h = LoadLibrary("libprobeio.so");
    ASSERT_NE(h, nullptr);
    auto entry = reinterpret_cast<DimGetApiInfoFn>(reinterpret_cast<void*>(GetProcAddress(h, kProbeioEntryPoint)));
    DriverApiStruct* list = nullptr;
    int count = 0;
    // Loading the library succeeds even with a bad scenario; the error only shows as a non-zero
    // result of the entry point.
    EXPECT_NE(entry(&list, &count, nullptr, nullptr, nullptr), 0);
    FreeLibrary(h);
}

// The descriptors of this process (the module runs in it).
size_t open_descriptors() {
    size_t n = 0;
    // The directory iterator holds a descriptor of its own, which is counted too. It adds the same
    // amount to each call, so differences between two counts are right.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A session that the peer closes gives its descriptor and its thread back, so sessions one after
// the other never reach the descriptor limit; sessions at once are bounded, one more is told so.
TEST(Module, ControlSessionsEndWithTheirPeerAndAreBounded) {
    TempSite site({{"UWARE", Kind::UnixWare}});
    HMODULE h = nullptr;
    auto entry = load_with_baseboard(site, h);
    ASSERT_NE(h, nullptr) << GetLastError();
    ASSERT_NE(entry, nullptr);
    DriverApiStruct* list = nullptr;
    int count = 0;
    struct Owner {
        DimCleanupFn cleanup = nullptr;
    } owner;
    ASSERT_EQ(entry(&list, &count, nullptr, nullptr, reinterpret_cast<CIDIMObject*>(&owner)), 0);
    ASSERT_NE(+owner.cleanup, nullptr);
    // Taken after the entry point has run, so the module's own lasting descriptors are part of the
    // baseline.
    const size_t before = open_descriptors();
    // 3000 is well past the common limit of 1024 descriptors, so even one descriptor kept per
    // session would make a connection fail before the loop ends.
    for (int i = 0; i < 3000; ++i) {
        rwd::probeio::ControlClient control;
        ASSERT_EQ(control.request("get threshold voltage 1 1"), "ok 13000") << i;
    }
    // The last sessions' threads close their descriptors once they see the end of the stream.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (open_descriptors() > before + 4 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // The margin of 4 leaves room for a few sessions that are still closing.
    EXPECT_LE(open_descriptors(), before + 4);

    std::vector<std::unique_ptr<rwd::probeio::ControlClient>> held;
    for (int i = 0; i < 32; ++i) {
        held.push_back(std::make_unique<rwd::probeio::ControlClient>());
        // The answer matters, not just the connection: connect() succeeds as soon as the kernel
        // queues it, while a reply proves that the session is running and holds its slot.
        ASSERT_EQ(held.back()->request("get threshold voltage 1 1"), "ok 13000") << i;
    }
    // One more is told so at once, before it asks anything, and closed.
    auto first_words = [] {
        const std::string path = rwd::probeio::control_socket_path();
        // A bare socket is used because the refusal has to be read without sending a request
        // first, and ControlClient is driven by requests.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un ua{};
        ua.sun_family = AF_UNIX;
        std::memcpy(ua.sun_path, path.c_str(), path.size() + 1);
        std::string got;
        // If the connection fails, got stays empty and the comparison below reports it.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&ua), sizeof ua) == 0) {
            char buf[256];
            // Bounds each recv() to five seconds, so a server that neither speaks nor closes ends
            // the loop with an error instead of blocking the test.
            timeval t{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        return got;
    };
    EXPECT_EQ(first_words(), "error too many sessions\n");
    held.pop_back();
    // Its slot comes back once its session has seen the end.
    bool served = false;
    // Uses the deadline set before the descriptor wait, so the two waits share one minute.
    while (!served && std::chrono::steady_clock::now() < until) {
        // While the table is full an attempt can end in two ways: the refusal arrives as an
        // answer, or the connection closes before the request is sent and the client throws. Both
        // mean trying again.
        try {
            rwd::probeio::ControlClient again;
            served = again.request("get threshold voltage 1 1") == "ok 13000";
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_TRUE(served);
    held.clear();
    owner.cleanup();
    EXPECT_TRUE(FreeLibrary(h));
}

// Held sessions that send nothing are closed once they have been idle for 30 s of the process
// clock: their slots come back, and a held client that asks again is served on a new session.
TEST(Module, IdleSessionsAreClosedAndTheirSlotsComeBack) {
    TempSite site({{"UWARE", Kind::UnixWare}});
    // The clients, the library handle and the owner are declared outside the block because they
    // are still needed after the manual clock is gone.
    std::vector<std::unique_ptr<rwd::probeio::ControlClient>> held;
    HMODULE h = nullptr;
    struct Owner {
        DimCleanupFn cleanup = nullptr;
    } owner;
    {
        // Created before the library is loaded, so the sessions' idle time is measured on this
        // clock from their start and passes only through advance().
        rwd::base::ManualClock clock;
        auto entry = load_with_baseboard(site, h);
        ASSERT_NE(h, nullptr) << GetLastError();
        DriverApiStruct* list = nullptr;
        int count = 0;
        ASSERT_EQ(entry(&list, &count, nullptr, nullptr, reinterpret_cast<CIDIMObject*>(&owner)), 0);
        for (int i = 0; i < 32; ++i) {
            held.push_back(std::make_unique<rwd::probeio::ControlClient>());
            ASSERT_EQ(held.back()->request("get threshold voltage 1 1"), "ok 13000") << i;
        }
        // Tries one new session and closes it again on return, so a successful try does not keep a
        // slot. Refusal by answer and refusal by exception both give false.
        auto served = [] {
            try {
                rwd::probeio::ControlClient one;
                return one.request("get threshold voltage 1 1") == "ok 13000";
            } catch (const std::runtime_error&) {
                return false;
            }
        };
        EXPECT_FALSE(served()) << "32 sessions held";
        // The clock counts milliseconds: at 29999 no held session may be closed yet, and one more
        // makes exactly 30000, at which the limit already applies.
        clock.advance(29999);
        EXPECT_FALSE(served()) << "not idle long enough";
        clock.advance(1);
        // Each session sees its limit at its next look; a slot is free once one has closed.
        bool again = false;
        // The waits use real time, because the session threads need it to notice the limit; the
        // manual clock does not move by itself.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             !again && std::chrono::steady_clock::now() < until;)
            again = served();
        EXPECT_TRUE(again);
        // A held client whose session was closed asks again on a new one (the other idle sessions
        // close at their own next look: until then the table may still be full).
        std::string answer;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             std::chrono::steady_clock::now() < until;) {
            try {
                // The same client object is used again, so this also tests that it opens a new
                // connection after the module has closed the old one.
                answer = held.front()->request("get threshold voltage 1 1");
            } catch (const std::runtime_error& e) {
                // Keeping the message means that if time runs out, the failed comparison below
                // shows the last reason.
                answer = e.what();  // refused and closed before it could send: asks again
                continue;
            }
            if (answer != "error too many sessions") break;
        }
        EXPECT_EQ(answer, "ok 13000");
    }
    held.clear();
    if (owner.cleanup) owner.cleanup();
    // The braces are needed because EXPECT_TRUE expands to an if/else of its own, which would
    // otherwise be ambiguous after the outer if.
    if (h) { EXPECT_TRUE(FreeLibrary(h)); }
}

}  // namespace
