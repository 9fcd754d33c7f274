// The SEL monitor over the fake controller, on the manual clock: delivery to the callbacks,
// LASTSEL.DAT and the resume after a reload, refusals, clearing a nearly full log, the SEL clock and
// the repair of time stamps logged before it was set; SELGetEntry.
#include "sel_fixture.h"

using namespace bmqtest;

TEST_F(BmqSelTest, WithoutWin32DmiPathNothingIsMonitored) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        bmc.reset();
        SetEnvironmentVariable("WIN32DMIPATH", value);
        bmc.add_sel_entry(sel_entry(1, 0x60000000));
        bmc.set_sel_capacity(1);  // full: would be cleared
        module = LoadLibrary("bmq");
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(reg(first_callback), 0);
        clock.advance(3000 * 10);
        stop();  // joins the monitor, if there were one
        for (auto& rq : bmc.requests()) EXPECT_FALSE(rq.cmd >= 0x40 && rq.cmd <= 0x49) << int(rq.cmd);
        EXPECT_TRUE(first_ids().empty());
        EXPECT_EQ(bmc.sel_clears(), 0u);
    }
}

TEST_F(BmqSelTest, NewEntriesAreDeliveredOnceAndResumeAfterAReload) {
    for (uint16_t id : {1, 2, 3}) bmc.add_sel_entry(sel_entry(id, 0x60000000 + id));
    start();
    EXPECT_EQ(reg(nullptr), 0);
    EXPECT_EQ(reg(first_callback), 0);
    poll();
    EXPECT_EQ(first_ids(), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(lastsel_bytes(), sel_entry(3, 0x60000003));
    struct stat st{};
    ASSERT_EQ(::stat(lastsel().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    poll();
    EXPECT_EQ(first_ids().size(), 3u);
    EXPECT_EQ(dereg(first_callback), 0);
    EXPECT_EQ(dereg(first_callback), 1);
    EXPECT_EQ(dereg(nullptr), 0);
    bmc.add_sel_entry(sel_entry(4, 0x60000004));
    poll();  // nobody registered: nothing delivered
    stop();
    EXPECT_EQ(clock.blocked(), 0u);  // the unload stopped and joined the monitor

    bmc.add_sel_entry(sel_entry(5, 0x60000005));
    start();
    EXPECT_EQ(reg(first_callback), 0);
    poll();
    EXPECT_EQ(first_ids(), (std::vector<uint16_t>{1, 2, 3, 4, 5}));

    // The SEL clock: set at each start in local time, then about every ten minutes (201 polls).
    auto set_times = [&] { return count_requests(0x0A, 0x49); };
    EXPECT_EQ(set_times(), 2u);
    time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    EXPECT_NEAR(double(bmc.sel_time()), double(now + local.tm_gmtoff), 30.0);
    for (int i = 1; i < 200; ++i) poll();
    EXPECT_EQ(set_times(), 2u);
    poll();
    poll();
    EXPECT_EQ(set_times(), 3u);
}

TEST_F(BmqSelTest, ARefusedEntryIsOfferedAgainAtTheNextPoll) {
    for (uint16_t id : {1, 2, 3}) bmc.add_sel_entry(sel_entry(id, 0x60000000 + id));
    int refusals = 0;
    seen().second_answer = [&](const Bytes& r) { return id_of(r) == 2 && refusals++ == 0 ? 1 : 0; };
    start();
    EXPECT_EQ(reg(first_callback), 0);
    EXPECT_EQ(reg(second_callback), 0);
    poll();
    // Both callbacks see each entry, the newest registration first; the refusal ends this delivery.
    EXPECT_EQ(first_ids(), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(seen().second.size(), 2u);
    EXPECT_EQ(lastsel_bytes(), sel_entry(1, 0x60000001));
    poll();
    EXPECT_EQ(first_ids(), (std::vector<uint16_t>{1, 2, 2, 3}));
    EXPECT_EQ(lastsel_bytes(), sel_entry(3, 0x60000003));
}

TEST_F(BmqSelTest, ANearlyFullLogIsDeliveredThenClearedAndIdsStartAgain) {
    // 4 of 6 entries: 32 bytes free. Nobody registered: the entries are lost, and counted.
    bmc.set_sel_capacity(6);
    for (uint16_t id : {1, 2, 3, 4}) bmc.add_sel_entry(sel_entry(id, 0x60000000 + id));
    start();
    poll();
    EXPECT_EQ(bmc.sel_clears(), 1u);
    EXPECT_EQ(fn<DWORD (*)()>("BmqSelEntriesLost")(), 4u);
    stop();

    // Registered: delivered before the clear, which reports "in progress" once (a 3 s wait).
    bmc.reset();
    bmc.set_sel_capacity(6);
    bmc.set_clear_polls(1);
    for (uint16_t id : {1, 2, 3, 4}) bmc.add_sel_entry(sel_entry(id, 0x60000000 + id));
    start();
    EXPECT_EQ(reg(first_callback), 0);
    poll();  // delivered, erase started, waiting to ask again
    EXPECT_EQ(first_ids(), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(bmc.sel_clears(), 1u);
    EXPECT_TRUE(bmc.sel_entries().empty());
    poll();  // erased: nothing counts as delivered any more
    EXPECT_FALSE(std::filesystem::exists(lastsel()));
    EXPECT_EQ(fn<DWORD (*)()>("BmqSelEntriesLost")(), 0u);
    bmc.add_sel_entry(sel_entry(1, 0x60000010));  // the ids start again
    poll();
    EXPECT_EQ(first_ids(), (std::vector<uint16_t>{1, 2, 3, 4, 1}));
}

TEST_F(BmqSelTest, BelowAHundredBytesTheLogIsClearedOnlyOnceItsLastEntryIsDelivered) {
    bmc.set_sel_capacity(7);  // 4 entries: 48 bytes free
    for (uint16_t id : {1, 2, 3, 4}) bmc.add_sel_entry(sel_entry(id, 0x60000000 + id));
    bool refuse = true;
    seen().first_answer = [&](const Bytes& r) { return id_of(r) == 4 && refuse ? 1 : 0; };
    start();
    EXPECT_EQ(reg(first_callback), 0);
    poll();
    poll();
    EXPECT_EQ(bmc.sel_clears(), 0u);
    refuse = false;
    poll();
    EXPECT_EQ(bmc.sel_clears(), 1u);
    EXPECT_EQ(fn<DWORD (*)()>("BmqSelEntriesLost")(), 0u);
}

TEST_F(BmqSelTest, PreClockStampsTakeTheNextBootTime) {
    const uint32_t base = 0x50000000, boot = 0x50001000, decoy = 0x50000800;
    bmc.add_sel_entry(sel_entry(1, base));
    bmc.add_sel_entry(sel_entry(2, 0x100));
    bmc.add_sel_entry(sel_entry(3, 0x200));
    bmc.add_sel_entry(sel_entry(4, decoy, 0x41, 0x12, 0x01));  // generator 0x40 is no boot source
    bmc.add_sel_entry(sel_entry(5, boot, 0x01, 0x12, 0x01));   // system boot
    bmc.add_sel_entry(sel_entry(6, 0xFFFFFFFF));
    bmc.add_sel_entry(sel_entry(7, 0x300));
    start();
    EXPECT_EQ(reg(first_callback), 0);
    poll();
    std::vector<uint32_t> stamps;
    for (auto& r : seen().first) stamps.push_back(stamp_of(r));
    EXPECT_EQ(stamps, (std::vector<uint32_t>{base, boot, boot, decoy, boot, boot, boot + 0x300}));

    auto get = fn<int (*)(WORD*, BYTE*)>("SELGetEntry");
    WORD id = 2;
    BYTE rec[16];
    ASSERT_EQ(get(&id, rec), 0);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(stamp_of(Bytes(rec, rec + 16)), boot);
    id = 0xFFFF;
    ASSERT_EQ(get(&id, rec), 0);  // the last entry, with its own id
    EXPECT_EQ(id_of(Bytes(rec, rec + 16)), 7);
    EXPECT_EQ(id, 0xFFFF);
    EXPECT_EQ(stamp_of(Bytes(rec, rec + 16)), 0x300u);  // no boot event after it
    id = 99;
    EXPECT_EQ(get(&id, rec), 1);
    EXPECT_EQ(get(nullptr, rec), 1);
}

TEST_F(BmqSelTest, ShortAnswersAndTopBitReservationsAreFailures) {
    using Fault = rwd::hwb::FakeBmc::Fault;
    bmc.set_sel_capacity(5);  // 4 entries: 16 bytes free
    for (uint16_t id : {1, 2, 3, 4}) bmc.add_sel_entry(sel_entry(id, 0x60000000 + id));
    start();
    auto get = fn<int (*)(WORD*, BYTE*)>("SELGetEntry");
    WORD id = 1;
    BYTE rec[16];
    bmc.inject(0x0A, 0x43, Fault::answer(0, {0x02, 0x00, 0x01, 0x00, 0x02}));
    EXPECT_EQ(get(&id, rec), 1);
    EXPECT_EQ(id, 1);
    // A Get SEL Info answer without the free space: no clearing this time (three tries).
    bmc.inject(0x0A, 0x40, Fault::answer(0, {0x51, 0x04, 0x00}), 3);
    poll();
    EXPECT_EQ(bmc.sel_clears(), 0u);
    // Reservations with the top bit set cannot clear.
    bmc.inject(0x0A, 0x42, Fault::answer(0, {0x01, 0x80}));
    poll();
    EXPECT_EQ(bmc.sel_clears(), 0u);
    EXPECT_EQ(fn<DWORD (*)()>("BmqSelEntriesLost")(), 0u);
    poll();
    EXPECT_EQ(bmc.sel_clears(), 1u);
    EXPECT_EQ(fn<DWORD (*)()>("BmqSelEntriesLost")(), 4u);
}
