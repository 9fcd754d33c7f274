// The DMI 1.1 wrapper library: its waits against a stand-in DmiInvoke (busy, a confirm that never
// comes, cleanup during a wait), key lists and confirm readers on built confirms, and the lookups,
// the MIF version and the event thread against libdmiapi and a real dmispd.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "base/clock.h"
#include "dmi/ci.h"
#include "dmi/status.h"
#include "dmi/util.h"
#include "dmispd_helpers.h"
#include "sl.h"

namespace {

using namespace dmispd_test;
namespace sl = rwd::uwsnmp;

// ---- a stand-in DmiInvoke ----------------------------------------------------------------------------

std::mutex g_m;
// Every entry is a copy of the header part alone, so the handle inside a cancel request is kept
// separately in g_cancelled. Both vectors are filled under g_m because some tests make the call on
// a second thread; those tests index them directly only after the call has returned.
std::vector<DMI_MgmtCommand_t> g_seen;  // the headers of every command it was given
std::vector<uint32_t> g_cancelled;      // the command handles it was asked to cancel
uint32_t g_answer = 0;                  // what it answers
bool g_confirm = true;                  // whether it confirms at once

// The command is recorded before any answer is chosen, so refused ones count too. A nonzero
// g_answer returns without a confirm. A cancel is confirmed even while g_confirm is false, so only
// the command under test is left waiting. sl_confirm runs with g_m held, and the mutex is not
// recursive: nothing it calls may come back into this function on the same thread.
uint32_t fake_invoke(DMI_MgmtCommand_t* c) {
    std::lock_guard lock(g_m);
    g_seen.push_back(*c);
    if (c->iCommand == DmiCancelCmd) g_cancelled.push_back(reinterpret_cast<DMI_CancelReq_t*>(c)->iCancelHandle);
    if (g_answer) return g_answer;
    if (g_confirm || c->iCommand == DmiCancelCmd) sl::sl_confirm(c);
    return 0;
}

class Fake : public ::testing::Test {
protected:
    // The globals outlive a test, so each one starts with empty records, answer 0 and immediate
    // confirms.
    void SetUp() override {
        g_seen.clear();
        g_cancelled.clear();
        g_answer = 0;
        g_confirm = true;
        sl::sl_set_invoke_for_tests(&fake_invoke);
        ASSERT_EQ(SLInitialize(), 0);
        h_ = SLCreateHandle(0);
    }
    void TearDown() override {
        SLCleanup();
        sl::sl_set_invoke_for_tests(nullptr);
        sl::sl_set_confirm_timeout(30000);
    }
    size_t seen() {
        std::lock_guard lock(g_m);
        return g_seen.size();
    }
    SLHandle* h_ = nullptr;
};

TEST_F(Fake, ABusyInvokeIsTriedOnceMoreAfterFiveSeconds) {
    rwd::base::ManualClock clock;
    g_answer = DMI_INVOKE_BUSY;
    // The call blocks between its two tries, so it runs on its own thread while this one moves the
    // clock. wait_for_blocked returns once that thread is waiting; advancing earlier could pass
    // the time before the wait had begun.
    auto done = std::async(std::launch::async, [&] { return SLGetAttribute(h_, 1, 2, 3, nullptr); });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    EXPECT_EQ(seen(), 1u);
    // One millisecond short of the 5000, so the second try must not have been made yet.
    clock.advance(4999);
    EXPECT_EQ(seen(), 1u);
    clock.advance(1);
    // The second busy answer is final: two commands in all, return value 1, and the status left in
    // the handle is the answer of the invoke itself.
    EXPECT_EQ(done.get(), 1);
    EXPECT_EQ(seen(), 2u);
    EXPECT_EQ(SLCnfStatus(h_), DMI_INVOKE_BUSY);
}

TEST_F(Fake, TheHeaderAndTheCommandsThatFillIt) {
    // Header fields, command handles (258 takes none), and 773 for a row "after" without keys.
    ASSERT_EQ(SLGetNextRow(h_, 4, 5, 6, nullptr), 0);
    // The cancel travels under the handle of the command it cancels and uses up no new one. If the
    // row request got handle 1, the cancel carries 1 and the uninstall after it gets 2.
    ASSERT_EQ(SLCancel(h_), 0);
    ASSERT_EQ(SLCiUninstallData(h_, 9), 0);
    ASSERT_EQ(g_seen.size(), 3u);
    const DMI_MgmtCommand_t& row = g_seen[0];
    EXPECT_EQ(row.iLevelCheck, 0x444D4931u);
    EXPECT_EQ(row.iCommand, DmiGetFirstRowCmd);
    EXPECT_EQ(row.iCmdLen, 4096u);
    EXPECT_EQ(row.iCnfBufLen, 8192u);
    EXPECT_EQ(row.iRequestCount, 1u);
    EXPECT_EQ(g_seen[1].iCommand, DmiCancelCmd);
    EXPECT_EQ(g_seen[1].iCmdHandle, row.iCmdHandle);
    EXPECT_EQ(g_cancelled, std::vector<uint32_t>{row.iCmdHandle});
    EXPECT_EQ(g_seen[2].iCmdHandle, row.iCmdHandle + 1);
    EXPECT_EQ(g_seen[2].iMgmtHandle, 0u);

    // More keys than a key list holds are refused before anything is sent.
    KeyList k{};
    // One more than the ten that fit. The refusal shows in the return value, and g_seen staying at
    // 3 shows that no command went out.
    k.keyCount = 11;
    EXPECT_EQ(SLGetRow(h_, 1, 2, 3, &k), 1);
    EXPECT_EQ(g_seen.size(), 3u);
}

TEST_F(Fake, AConfirmThatNeverComesEndsIn522AndIsCancelled) {
    g_confirm = false;
    // This wait runs in real time, so it is cut to 100 ms.
    sl::sl_set_confirm_timeout(100);
    EXPECT_EQ(SLGetAttribute(h_, 1, 2, 3, nullptr), 1);
    EXPECT_EQ(SLCnfStatus(h_), 522u);
    // Giving up sends one cancel, which names the abandoned command: g_seen[0] is the get, and its
    // handle is the one cancelled.
    ASSERT_EQ(g_cancelled.size(), 1u);
    EXPECT_EQ(g_cancelled[0], g_seen[0].iCmdHandle);
}

TEST_F(Fake, CleanupDuringAWaitEndsIt) {
    g_confirm = false;
    auto done = std::async(std::launch::async, [&] { return SLGetAttribute(h_, 1, 2, 3, nullptr); });
    while (seen() == 0) std::this_thread::yield();
    // The loop above has seen the command go out, so the cleanup comes after the send and not
    // before the call. The waiting call must then return 1, with its command cancelled once.
    SLCleanup();
    EXPECT_EQ(done.get(), 1);
    EXPECT_EQ(g_cancelled.size(), 1u);
    ASSERT_EQ(SLInitialize(), 0);  // for TearDown
}

// ---- key lists and confirm readers on built confirms ---------------------------------------------------

// A row confirm of group 3 with the given integer keys and one string attribute, in a handle.
SLHandle* row_confirm(const std::vector<std::pair<uint32_t, int32_t>>& keys, uint32_t attr_list_at = 0) {
    // No command is sent for this handle, so the command code and the confirm count that the
    // readers look at are filled in by hand.
    SLHandle* h = SLCreateHandle(0);
    auto* c = SLCommandBuffer(h);
    c->iCommand = DmiGetRowCmd;
    c->iCnfCount = 1;
    std::vector<uint8_t> b(sizeof(DMI_RowCnf_t));
    // Appends a 32-bit value and returns its offset from the start of the confirm. Offsets are
    // used because the vector may move its storage as it grows, which would leave pointers
    // dangling.
    auto put = [&](uint32_t v) {
        const size_t at = b.size();
        b.resize(at + 4);
        std::memcpy(b.data() + at, &v, 4);
        return static_cast<uint32_t>(at);
    };
    // The key entries, 12 bytes each, are reserved as one block and their values follow it. With H
    // as the header size and one key, the entry is at H, its value at H+12, the string length at
    // H+16, the text at H+20 and the attribute entry at H+24.
    const uint32_t entries = static_cast<uint32_t>(b.size());
    b.resize(b.size() + keys.size() * 12);
    for (size_t i = 0; i < keys.size(); ++i) {
        DMI_KeyEntry_t e{keys[i].first, MIF_INTEGER, put(static_cast<uint32_t>(keys[i].second))};
        std::memcpy(b.data() + entries + i * 12, &e, 12);
    }
    // A string is a length word followed by its bytes. The length 3 leaves out the closing zero.
    const uint32_t value = put(3);
    b.insert(b.end(), {'a', 'b', 'c', 0});
    const uint32_t list = static_cast<uint32_t>(b.size());
    DMI_GetAttributeCnf_t a{3, 2, MIF_DISPLAYSTRING, value};
    b.resize(b.size() + sizeof a);
    std::memcpy(b.data() + list, &a, sizeof a);
    // The header goes in last, when the offsets it holds are known. Without keys the key offset is
    // 0, and a nonzero attr_list_at replaces the true attribute offset.
    DMI_RowCnf_t r{3, static_cast<uint32_t>(keys.size()), keys.empty() ? 0 : entries, 1,
                   attr_list_at ? attr_list_at : list};
    std::memcpy(b.data(), &r, sizeof r);
    std::memcpy(h->cnf, b.data(), b.size());
    return h;
}

TEST(SlReaders, KeyListsFromConfirmsAndTheirComparison) {
    SLInitialize();
    SLHandle* one = row_confirm({{1, 7}});
    SLHandle* same = row_confirm({{1, 7}});
    SLHandle* other = row_confirm({{1, 8}});
    SLHandle* two = row_confirm({{1, 7}, {2, 1}});
    std::vector<std::pair<uint32_t, int32_t>> eleven;
    for (uint32_t i = 1; i <= 11; ++i) eleven.emplace_back(i, 1);
    SLHandle* many = row_confirm(eleven);
    KeyList* a = SLCreateKeyList(one);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->iGroupId, 3u);
    KeyList *b = SLCreateKeyList(same), *c = SLCreateKeyList(other), *d = SLCreateKeyList(two);
    // Contents decide, not the handle a list came from: 7 equals 7, 7 differs from 8, and one key
    // differs from two. Two null lists are equal; a null and a real list are not.
    struct Case {
        const KeyList *x, *y;
        int want;
    } cases[] = {{a, b, 1}, {a, c, 0}, {a, d, 0}, {nullptr, nullptr, 1}, {a, nullptr, 0}};
    for (const auto& k : cases) EXPECT_EQ(SLCompareKeyLists(k.x, k.y), k.want);
    EXPECT_EQ(SLCreateKeyList(many), nullptr);  // more than ten keys
    // The row's values, and a row whose attribute list lies outside the confirm.
    EXPECT_EQ(SLRowAttributeId(one, 0), 2u);
    ASSERT_NE(SLRowStringPtr(one, 0), nullptr);
    EXPECT_EQ(std::string(SLRowStringPtr(one, 0)->body, 3), "abc");
    // The 0 also stands for a wrong type, so a caller cannot tell it from a stored zero by the
    // value alone.
    EXPECT_EQ(SLRowIntegerValue(one, 0), 0);  // not an integer
    EXPECT_EQ(SLRowAttributeId(one, 1), 0u);  // no second attribute
    // Offset 8190 leaves two bytes of the 8192-byte confirm buffer, too few for even the first
    // field of an attribute entry. The readers must answer 0 and null without following it.
    SLHandle* bad = row_confirm({{1, 7}}, 8190);
    EXPECT_EQ(SLRowAttributeId(bad, 0), 0u);
    EXPECT_EQ(SLRowStringPtr(bad, 0), nullptr);
    SLCleanup();
}

TEST(SlReaders, InstallMifNeedsItsFolderAndAShortPath) {
    SLInitialize();
    SLHandle* h = SLCreateHandle(0);
    ::unsetenv("UXDMIPATH");
    EXPECT_EQ(SLInstallMIF(h, "basebrd.mif"), 1);
    ::setenv("UXDMIPATH", std::string(250, 'd').c_str(), 1);
    // The folder, a separator and the 11-character file name come to 250 + 1 + 11 = 262
    // characters, which is refused as too long.
    EXPECT_EQ(SLInstallMIF(h, "basebrd.mif"), 1);
    EXPECT_EQ(SLInstallMIF(nullptr, "x"), 1);
    ::unsetenv("UXDMIPATH");
    SLCleanup();
}

// ---- against libdmiapi and a real dmispd ------------------------------------------------------------------

std::mutex g_ev_m;
std::condition_variable g_ev_cv;
// Filled by the handler and read by the test on another thread, so both sides hold g_ev_m.
std::vector<int32_t> g_order;  // the first value of each event's first row, as handled

// Other kinds of indication are dropped first. SLEventSelectRowCnf must succeed before
// SLRowIntegerValue is called, since it picks the row that the reader then looks at.
void on_event(SLHandle* h) {
    if (SLIndicationType(h) != DMI_INDICATE_EVENT || SLEventSelectRowCnf(h, 0, 0) != 0) return;
    std::lock_guard lock(g_ev_m);
    g_order.push_back(SLRowIntegerValue(h, 0));
    g_ev_cv.notify_all();
}

class Live : public TwoMachines {
protected:
    void SetUp() override {
        const fs::path dir = serve_here("SERVER");  // the fixture MIFs, installed by path
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before SLInstallMIF asks for it. The event attribute states no access, which
        // leaves it read-only for the set tried later.
        std::ofstream(dir / "box.mif")
            << "Start Component\nName = \"Orvik Box Extended\"\n"
               "Start Group\nName = \"ComponentID\"\nClass = \"DMTF|ComponentID|001\"\nID = 1\n"
               "Start Attribute\nName = \"Version\"\nID = 3\nType = String(16)\nValue = \"2.25\"\nEnd Attribute\n"
               "End Group\n"
               "Start Group\nName = \"Events\"\nClass = \"EventGeneration|Box|001\"\nID = 5\n"
               "Start Attribute\nName = \"Event Type\"\nID = 1\nType = Integer\nValue = 0\nEnd Attribute\n"
               "End Group\nEnd Component\n";
        ::setenv("UXDMIPATH", "/etc/dmi", 1);
        ASSERT_EQ(SLInitialize(), 0);
        h_ = SLCreateHandle(0);
        ASSERT_EQ(SLDmiRegisterMgmt(h_, &on_event), 0);
        ASSERT_EQ(SLInstallMIF(h_, "box.mif"), 0);
        // The new component's id is taken from the confirm at once, before another command on h_
        // can replace the buffer's contents.
        comp_ = reinterpret_cast<const DMI_InstallCnf_t*>(SLConfirmBuffer(h_))->iComponentId;
        ASSERT_NE(comp_, 0u);
    }
    void TearDown() override {
        SLDmiUnregisterMgmt(h_);
        SLCleanup();
        ::unsetenv("UXDMIPATH");
    }
    SLHandle* h_ = nullptr;
    uint32_t comp_ = 0;
};

TEST_F(Live, LookupsMatchWholeNamesOnly) {
    EXPECT_EQ(SLMapComponentNameToId("Orvik Box Extended"), comp_);
    // 0 means not found, which is why SetUp insists on a nonzero comp_.
    EXPECT_EQ(SLMapComponentNameToId("Orvik Box"), 0u);  // a prefix of the installed name
    EXPECT_EQ(SLMapClassNameToId(comp_, "EventGeneration|Box|001"), 5u);
    EXPECT_EQ(SLMapGroupNameToId(comp_, "Events"), 5u);
    EXPECT_EQ(SLMapAttributeNameToId(comp_, 5, "Event Type"), 1u);
    EXPECT_EQ(SLMapAttributeNameToId(comp_, 5, "Event"), 0u);
    // The name belongs to the caller and is given back with SLDeleteString.
    char* name = SLMapGroupIdToName(comp_, 5);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Events");
    SLDeleteString(name);
    float version = 0;
    // The version is the ComponentID's string "2.25" turned into a float. A name that matches only
    // in part returns 1.
    ASSERT_EQ(SLGetInstalledMIFVersion(h_, "Orvik Box Extended", &version), 0);
    EXPECT_FLOAT_EQ(version, 2.25f);
    EXPECT_EQ(SLGetInstalledMIFVersion(h_, "Orvik Box", &version), 1);
    // A set through the wrapper and its read back.
    const int32_t v = 12;
    ASSERT_EQ(SLSetAttribute(h_, comp_, 5, 1, nullptr, 4, &v), 1);  // read-only: refused
    // The status belongs to the last command on h_, so it is read before the next get. That get
    // then finds the MIF's 0 and not the 12.
    EXPECT_EQ(SLCnfStatus(h_), DMIERR_ILLEGAL_TO_SET);
    ASSERT_EQ(SLGetAttribute(h_, comp_, 5, 1, nullptr), 0);
    EXPECT_EQ(SLIntegerValue(h_), 0);
}

TEST_F(Live, EventsReachTheHandlerInTheOrderTheyHappened) {
    {
        // The handler is already registered, so even the reset needs the lock.
        std::lock_guard lock(g_ev_m);
        g_order.clear();
    }
    for (int32_t i = 1; i <= 20; ++i) {
        DmiErrorStatus st = 0;
        // Owned releases the row list at the end of each round, also when the assertion below
        // leaves the test early.
        rwd::dmi::Owned<DmiMultiRowData> rows(DmiNewMultiRowData(1, nullptr, &st));
        rows->list[0].compId = comp_;
        rows->list[0].groupId = 5;
        rows->list[0].values = DmiNewAttributeValues(1, nullptr, &st);
        rows->list[0].values->list[0].id = 1;
        rows->list[0].values->list[0].data.type = MIF_INTEGER;
        // Each event carries its own number, so a lost, doubled or swapped event shows up in
        // g_order.
        rows->list[0].values->list[0].data.value.integer = i;
        ASSERT_EQ(DmiOriginateEvent(comp_, nullptr, nullptr, rows.get()), 0u);
    }
    std::vector<int32_t> want;
    for (int32_t i = 1; i <= 20; ++i) want.push_back(i);
    std::unique_lock lock(g_ev_m);
    // The condition is tested before sleeping, so events handled earlier are not missed. The
    // result of the wait is not needed: after a timeout the comparison below fails and prints what
    // did arrive.
    g_ev_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_order.size() >= 20; });
    EXPECT_EQ(g_order, want);
}

}  // namespace
