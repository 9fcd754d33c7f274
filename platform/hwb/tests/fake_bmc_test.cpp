// The driver interface over the fake controller, reached as a client reaches it: hwbapi.so loaded by
// name and its calls found by ordinal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/clock.h"
#include "base/errors.h"
#include "base/module.h"
#include "hwb/fake_bmc.h"
#include "hwb/hwbapi.h"
#include "hwb/testing/ipmi_sim.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

using rwd::hwb::FakeBmc;
using Bytes = std::vector<uint8_t>;

namespace {

// Loads the module for its own lifetime and wraps its two calls so that a test gets result,
// completion code and data in one value. The function pointers are valid only until the destructor
// frees the module.
struct Driver {
    Driver() {
        module = LoadLibrary("hwbapi.dll");
        EXPECT_NE(module, nullptr);
        // GetProcAddress takes an ordinal as a small number in place of the name pointer: 1 is the
        // request call, 2 the private bus call.
        send = reinterpret_cast<PFN_HWB_SEND_REQUEST>(
            reinterpret_cast<void*>(GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t(1)))));
        bus = reinterpret_cast<PFN_HWB_PRIVATE_BUS_REQUEST>(
            reinterpret_cast<void*>(GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t(2)))));
        EXPECT_TRUE(send && bus);
    }
    ~Driver() { FreeLibrary(module); }

    // result says whether an exchange took place at all; cc is the controller's own verdict and
    // means something only when result is 0.
    struct Answer {
        DWORD result = 0;
        BYTE cc = 0;
        Bytes data;
    };
    Answer request(uint8_t net_fn, uint8_t cmd, Bytes data = {}, uint8_t sa = 0x20, uint8_t lun = 0) {
        // The field order is command, slave address, bus, net function, LUN, data, size. Without
        // data the pointer is null and the size 0.
        HWB_REQUEST rq{cmd, sa, 0, net_fn, lun, data.empty() ? nullptr : data.data(), DWORD(data.size())};
        Answer a;
        a.data.resize(300);
        DWORD len = DWORD(a.data.size());
        a.result = send(&rq, 300, a.data.data(), &len, &a.cc);
        // len goes in as the capacity and comes back as the length used. After a failure it may
        // hold the size needed instead, so data is then emptied.
        a.data.resize(a.result == 0 ? len : 0);
        return a;
    }
    // write holds the bytes sent to the device before reading, normally the offset to read from;
    // count is how many bytes to read back.
    Answer private_read(uint8_t bus_byte, uint8_t sa, Bytes write, uint8_t count = 16) {
        HWB_PRIVATE_BUS_REQUEST rq{sa, bus_byte, count, write.data(), DWORD(write.size())};
        Answer a;
        a.data.resize(64);
        DWORD len = DWORD(a.data.size());
        a.result = bus(&rq, 400, a.data.data(), &len, &a.cc);
        a.data.resize(a.result == 0 ? len : 0);
        return a;
    }

    HMODULE module = nullptr;
    PFN_HWB_SEND_REQUEST send = nullptr;
    PFN_HWB_PRIVATE_BUS_REQUEST bus = nullptr;
};

// Builds a record with a 5-byte header: id, low byte first, version 0x51, type and body length.
// The total is body + 5, so sdr(1, 0x01, 40) has 45 bytes, and the body's values depend on the id,
// so records differ.
Bytes sdr(uint16_t id, uint8_t type, size_t body) {
    Bytes r{uint8_t(id), uint8_t(id >> 8), 0x51, type, uint8_t(body)};
    for (size_t i = 0; i < body; ++i) r.push_back(uint8_t(i + id));
    return r;
}

// Members are built in the order declared, so the site with its machine exists before the driver
// is loaded and outlives it.
class FakeBmcTest : public ::testing::Test {
protected:
    // The fake controller is shared by the whole process, so each test must clear what the one
    // before it left behind.
    void SetUp() override { rwd::hwb::fake_bmc().reset(); }
    rwd::site::testing::TempSite site{{"NT1", rwd::site::Kind::WinNT}};
    FakeBmc& bmc = rwd::hwb::fake_bmc();
    Driver d;
};

}  // namespace

TEST_F(FakeBmcTest, SdrReservationsAreCancelledByANewOneAndAbsentRecordsAreReported) {
    bmc.add_sdr(sdr(1, 0x01, 40));
    bmc.add_sdr(sdr(7, 0x10, 27));
    auto first = d.request(0x0A, 0x22);
    ASSERT_EQ(first.result, 0u);
    EXPECT_EQ(first.data, (Bytes{1, 0}));
    auto second = d.request(0x0A, 0x22);
    EXPECT_EQ(second.data, (Bytes{2, 0}));
    // The superseded reservation is refused; the current one and reservation 0 are accepted.
    EXPECT_EQ(d.request(0x0A, 0x23, {1, 0, 0, 0, 0, 16}).cc, 0xC5);
    // The six bytes are reservation id, record id, offset and count, ids low byte first. Record id
    // 0 asks for the first record.
    auto chunk = d.request(0x0A, 0x23, {2, 0, 0, 0, 0, 16});
    EXPECT_EQ(chunk.cc, 0);
    // Two bytes of next record id come before the 16 asked for.
    ASSERT_EQ(chunk.data.size(), 18u);
    EXPECT_EQ(chunk.data[0], 7);  // next id
    EXPECT_EQ(chunk.data[2], 1);  // the record's own id
    // The tail of a record: what is left, not the count asked.
    auto tail = d.request(0x0A, 0x23, {0, 0, 7, 0, 16, 16});
    // Record 7 is 5 + 27 = 32 bytes long, so offset 16 leaves exactly 16.
    EXPECT_EQ(tail.data.size(), 2u + 16u);
    // 0xFFFF as the next id marks the end of the list.
    EXPECT_EQ(tail.data[0], 0xFF);
    EXPECT_EQ(tail.data[1], 0xFF);
    // Offset 40 lies beyond the 32 bytes and gives 0xCA, while an id that does not exist gives
    // 0xCB.
    EXPECT_EQ(d.request(0x0A, 0x23, {0, 0, 7, 0, 40, 16}).cc, 0xCA);
    EXPECT_EQ(d.request(0x0A, 0x23, {0, 0, 9, 0, 0, 16}).cc, 0xCB);
    bmc.cancel_sdr_reservation();
    // Reservation 2 was accepted above, so the refusal now comes from the cancellation alone.
    EXPECT_EQ(d.request(0x0A, 0x23, {2, 0, 0, 0, 16, 16}).cc, 0xC5);
}

TEST_F(FakeBmcTest, SelHasCapacityFreeSpaceAClockAndAClearInProgress) {
    // The reset comes after the manual clock is in place, so the controller starts from that
    // clock's time.
    rwd::base::ManualClock clock(1000);
    bmc.reset();
    bmc.set_sel_capacity(4);
    // Sets the log's clock to 0x30000000, low byte first.
    EXPECT_EQ(d.request(0x0A, 0x49, {0x00, 0x00, 0x00, 0x30}).cc, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.request(0x0A, 0x44, Bytes(16, 0x02)).cc, 0);
    auto info = d.request(0x0A, 0x40);
    ASSERT_GE(info.data.size(), 5u);
    EXPECT_EQ(info.data[1], 3);   // entries
    // One of the four places is left, and an entry takes 16 bytes.
    EXPECT_EQ(info.data[3], 16);  // free space, bytes 3-4
    EXPECT_EQ(d.request(0x0A, 0x44, Bytes(16, 0x02)).cc, 0);
    EXPECT_EQ(d.request(0x0A, 0x44, Bytes(16, 0x02)).cc, 0x80);  // full
    clock.advance(5000);
    auto time = d.request(0x0A, 0x48);
    // 5000 ms on the manual clock is five seconds on the log's clock, counted from 0x30000000.
    EXPECT_EQ(time.data, (Bytes{5, 0, 0, 0x30}));
    // Record id 0xFFFF asks for the last entry and count 0xFF for all of it: two bytes of next id
    // plus 16 of record.
    auto last = d.request(0x0A, 0x43, {0, 0, 0xFF, 0xFF, 0, 0xFF});
    ASSERT_EQ(last.data.size(), 18u);
    EXPECT_EQ(last.data[2], 4);  // the real id of the last entry
    // The stamp is bytes 3 to 6 of the record, hence 5 to 8 of the answer. It reads 0x30000000
    // without the five seconds, as the entries were added before the clock moved.
    EXPECT_EQ(last.data[5], 0);  // its stamp: the SEL clock when it was added
    EXPECT_EQ(last.data[8], 0x30);

    // With two polls set, the start and the first two status requests report 0, in progress, and
    // the third reports 1, done.
    bmc.set_clear_polls(2);
    auto res = d.request(0x0A, 0x42).data;
    // A wrong reservation and a wrong signature are each refused before the valid start, and
    // sel_clears below confirms that neither they nor the polls count as a clear.
    EXPECT_EQ(d.request(0x0A, 0x47, {uint8_t(res[0] + 1), res[1], 'C', 'L', 'R', 0xAA}).cc, 0xC5);
    EXPECT_EQ(d.request(0x0A, 0x47, {res[0], res[1], 'C', 'L', 'X', 0xAA}).cc, 0xCC);
    EXPECT_EQ(d.request(0x0A, 0x47, {res[0], res[1], 'C', 'L', 'R', 0xAA}).data, Bytes{0});
    EXPECT_EQ(d.request(0x0A, 0x47, {res[0], res[1], 'C', 'L', 'R', 0x00}).data, Bytes{0});
    EXPECT_EQ(d.request(0x0A, 0x47, {res[0], res[1], 'C', 'L', 'R', 0x00}).data, Bytes{0});
    EXPECT_EQ(d.request(0x0A, 0x47, {res[0], res[1], 'C', 'L', 'R', 0x00}).data, Bytes{1});
    EXPECT_EQ(bmc.sel_clears(), 1u);
    // With the log empty, even asking for the first entry finds nothing.
    EXPECT_EQ(d.request(0x0A, 0x43, {0, 0, 0, 0, 0, 0xFF}).cc, 0xCB);
}

TEST_F(FakeBmcTest, FruInventoriesWithAndWithoutDeviceId) {
    Bytes image(64);
    // Each byte holds its own offset, so the answers show directly where a read began.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i);
    bmc.set_fru(0x20, 0, image);
    bmc.set_fru(0xB0, 1, image, /*word_access=*/true, /*needs_device_id=*/true);
    // The size comes low byte first, then the access mode: 0 for bytes, 1 for words.
    EXPECT_EQ(d.request(0x0A, 0x10).data, (Bytes{64, 0, 0}));
    EXPECT_EQ(d.request(0x0A, 0x10, {0}).data, (Bytes{64, 0, 0}));
    // Without a device id the request is offset and count only; the answer starts with the count
    // returned.
    EXPECT_EQ(d.request(0x0A, 0x11, {8, 0, 4}).data, (Bytes{4, 8, 9, 10, 11}));
    // Only two of the eight bytes asked for remain after offset 62, so the count shrinks to 2.
    EXPECT_EQ(d.request(0x0A, 0x11, {0, 62, 0, 8}).data, (Bytes{2, 62, 63}));
    // A controller that insists on the device id, with word access, on LUN 1.
    EXPECT_EQ(d.request(0x0A, 0x10, {}, 0xB0, 1).cc, 0xC7);
    EXPECT_EQ(d.request(0x0A, 0x10, {0}, 0xB0, 1).data, (Bytes{64, 0, 1}));
    // With word access the returned count is 2, while four bytes follow it.
    EXPECT_EQ(d.request(0x0A, 0x11, {0, 2, 0, 4}, 0xB0, 1).data, (Bytes{2, 2, 3, 4, 5}));
    // Nothing at that address: no answer.
    EXPECT_EQ(d.request(0x0A, 0x10, {}, 0xB2).result, DWORD(ERROR_SEM_TIMEOUT));
}

TEST_F(FakeBmcTest, EepromsOnPrivateBusesAndBehindMasterWriteRead) {
    Bytes rom(128);
    // The values run from 0x80 to 0xFF, so none can be mistaken for a small offset or status.
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(0x80 + i);
    bmc.add_private_eeprom(0x03, 0xA0, rom);
    bmc.add_bridged_eeprom(0xC0, 0x05, 0xA2, rom);
    auto a = d.private_read(0x03, 0xA0, {0x17, 0x10}, 4);
    EXPECT_EQ(a.cc, 0);
    // The data starts at rom[0x10], which holds 0x80 + 0x10 = 0x90.
    EXPECT_EQ(a.data, (Bytes{0x90, 0x91, 0x92, 0x93}));
    EXPECT_EQ(d.private_read(0x03, 0xA2, {0x00}).cc, 1);  // no device: no acknowledge
    // Offset 126 leaves two bytes, 0xFE and 0xFF; the rest of the read is filled with 0xFF.
    EXPECT_EQ(d.private_read(0x03, 0xA0, {126}, 4).data, (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
    // Master Write-Read: bus, slave address, read count, then the bytes written.
    EXPECT_EQ(d.request(0x06, 0x52, {0x05, 0xA2, 2, 0x01}, 0xC0).data, (Bytes{0x81, 0x82}));
    // No device at 0xA4 gives 0x83; a request too short to hold bus, address and count gives 0xC7.
    EXPECT_EQ(d.request(0x06, 0x52, {0x05, 0xA4, 2, 0x01}, 0xC0).cc, 0x83);
    EXPECT_EQ(d.request(0x06, 0x52, {0x01}, 0xC0).cc, 0xC7);
    // The three private reads are recorded, including the one no device acknowledged; the Master
    // Write-Read requests are not.
    ASSERT_EQ(bmc.private_requests().size(), 3u);
    EXPECT_EQ(bmc.private_requests()[0].write, (Bytes{0x17, 0x10}));
}

TEST_F(FakeBmcTest, InjectedFaultsAndBufferLimits) {
    bmc.add_sdr(sdr(1, 0x01, 40));
    // The last argument is how many requests the fault hits, so the third succeeds. Left out, as
    // below, the fault is used up by one request.
    bmc.inject(0x0A, 0x22, FakeBmc::Fault::failing(ERROR_GEN_FAILURE), 2);
    EXPECT_EQ(d.request(0x0A, 0x22).result, DWORD(ERROR_GEN_FAILURE));
    EXPECT_EQ(d.request(0x0A, 0x22).result, DWORD(ERROR_GEN_FAILURE));
    EXPECT_EQ(d.request(0x0A, 0x22).result, 0u);
    bmc.inject(0x0A, 0x23, FakeBmc::Fault::code(0xC3));
    EXPECT_EQ(d.request(0x0A, 0x23, {0, 0, 0, 0, 0, 16}).cc, 0xC3);
    bmc.inject(0x0A, 0x23, FakeBmc::Fault::no_answer());
    EXPECT_EQ(d.request(0x0A, 0x23, {0, 0, 0, 0, 0, 16}).result, DWORD(ERROR_SEM_TIMEOUT));
    // The fault is tied to bus and address and can be set before the device exists; it wins once,
    // then the EEPROM answers.
    bmc.inject_private(0x03, 0xA0, FakeBmc::Fault::code(0x02));
    bmc.add_private_eeprom(0x03, 0xA0, Bytes(16));
    EXPECT_EQ(d.private_read(0x03, 0xA0, {0}).cc, 2);
    EXPECT_EQ(d.private_read(0x03, 0xA0, {0}).cc, 0);

    // A response that does not fit: nothing copied, the size needed given back.
    Bytes data{0, 0, 0, 0, 0, 0xFF};
    // Asks for the whole of record 1, which is 45 bytes after 2 bytes of next id, so 47 are needed
    // and 8 are offered.
    HWB_REQUEST rq{0x23, 0x20, 0, 0x0A, 0, data.data(), 6};
    BYTE small[8], cc = 0;
    DWORD len = sizeof small;
    EXPECT_EQ(d.send(&rq, 300, small, &len, &cc), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(len, 2u + 45u);
    EXPECT_EQ(d.send(nullptr, 300, small, &len, &cc), DWORD(ERROR_INVALID_PARAMETER));
    // Null data is refused when the size says that bytes should follow; with size 0 it is valid,
    // as Driver::request relies on.
    HWB_REQUEST no_data{0x23, 0x20, 0, 0x0A, 0, nullptr, 6};
    EXPECT_EQ(d.send(&no_data, 300, small, &len, &cc), DWORD(ERROR_INVALID_PARAMETER));
}

// Configures the back end through the registry and a password file, the way a real machine is set
// up, to check that the file's mode decides whether it is used.
TEST(HwbSettings, TheLanBackEndRefusesAPasswordFileOthersCanRead) {
    rwd::site::testing::TempSite site{{"NT1", rwd::site::Kind::WinNT}};
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, rwd::hwb::kParametersKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_SUCCESS);
    auto set = [&](const char* name, const char* v) {
        RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v), DWORD(strlen(v) + 1));
    };
    set("Backend", "lan");
    set("Address", site.machine("NT1").address.c_str());
    set("User", "ipmiusr");
    RegCloseKey(key);
    auto pw = site.machine("NT1").root / "hwbapi.pwd";
    std::ofstream(pw) << "secret\n";
    ::chmod(pw.c_str(), 0644);
    // Clears any back end installed directly, so that the request is served according to the
    // settings written above.
    rwd::hwb::install_backend(nullptr);
    Driver d;
    // The address, user and password are all present, so ERROR_ACCESS_DENIED points to the 0644
    // mode and not to a missing setting or a silent peer.
    EXPECT_EQ(d.request(0x0A, 0x40).result, DWORD(ERROR_ACCESS_DENIED));
}
