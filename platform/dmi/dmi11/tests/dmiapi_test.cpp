// libdmiapi.so against a real dmispd: each command on a fixture component, the starting attribute of
// row reads (a whole walk sees each value once and ends), a row over the confirm buffer with "more
// data", indications of events, installs and removals, and the refusals of DmiInvoke.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "dmi/ci.h"
#include "dmi/dmi11.h"
#include "dmi/status.h"
#include "dmi/util.h"
#include "dmispd_helpers.h"

namespace {

using namespace dmispd_test;
using rwd::dmi::Owned;

// The fixture component: scalar notes too large for one confirm together, and a three-row table.
std::string fixture_mif() {
    // Builds one attribute whose value is 3000 copies of `c`, under the declared limit of 4000.
    // One or two such values fit a default 8192-byte confirm, but all three come to 9000 bytes;
    // the "more data" test depends on that.
    auto text_attr = [](int id, char c, const char* access) {
        return "Start Attribute\nName = \"Note " + std::to_string(id) + "\"\nID = " + std::to_string(id) +
               "\nAccess = " + access + "\nType = Displaystring(4000)\nValue = \"" + std::string(3000, c) +
               "\"\nEnd Attribute\n";
    };
    // The Rows group has no ID of its own; the table of the same class string gets ID 3, so the
    // tests address it as group 3. Each row's level is its key times ten, which the thread test
    // uses to tell the rows apart.
    return "Start Component\nName = \"DMI11 Fixture\"\nDescription = \"For the DMI 1.1 library\"\n"
           "Start Group\nName = \"ComponentID\"\nClass = \"DMTF|ComponentID|001\"\nID = 1\n"
           "Start Attribute\nName = \"Manufacturer\"\nID = 1\nType = String(64)\nValue = \"Orvik\"\nEnd Attribute\n"
           "Start Attribute\nName = \"Version\"\nID = 3\nType = String(64)\nValue = \"1.5\"\nEnd Attribute\n"
           "End Group\n"
           "Start Group\nName = \"Notes\"\nClass = \"RWD|Notes|001\"\nID = 2\n" +
           text_attr(1, 'a', "Read-Write") + text_attr(2, 'b', "Read-Write") + text_attr(3, 'c', "Read-Write") +
           "Start Attribute\nName = \"Fixed\"\nID = 4\nType = Integer\nValue = 7\nEnd Attribute\n"
           "End Group\n"
           "Start Group\nName = \"Rows\"\nClass = \"RWD|Rows|001\"\nKey = 1\n"
           "Start Attribute\nName = \"Index\"\nID = 1\nType = Integer\nEnd Attribute\n"
           "Start Attribute\nName = \"Level\"\nID = 2\nAccess = Read-Write\nType = Integer\nValue = 0\nEnd Attribute\n"
           "End Group\n"
           "Start Table\nName = \"Rows\"\nClass = \"RWD|Rows|001\"\nID = 3\n{1, 10}\n{2, 20}\n{3, 30}\nEnd Table\n"
           "End Component\n";
}

// What the library called back.
std::mutex g_m;
// Signalled by both callbacks. g_m guards the confirm count and the indications, since a callback
// may run on another thread than the test that reads them.
std::condition_variable g_cv;
// Counts over the whole process and is not reset between tests, so a test takes the value before
// its commands and compares the difference.
int g_confirms = 0;
// Raw copies of the indication blocks, in order of arrival. wait_indication takes out the one it
// returns and leaves the others for later waits.
std::vector<std::vector<uint8_t>> g_indications;

// Counts the call and ignores the block: the tests read status and data from their own Command
// after DmiInvoke has returned.
void on_confirm(DMI_MgmtCommand_t*) {
    std::lock_guard lock(g_m);
    ++g_confirms;
    g_cv.notify_all();
}

// Keeps a byte copy of the whole block, iCmdLen bytes long. The offsets inside count from the
// start of the block, so the copy can be read through View just like the original.
void on_indication(DMI_Indicate_t* block) {
    {
        // The lock ends with this inner scope. g_m is not recursive, so holding it during
        // pResponseFunc would deadlock if that call led to another callback on the same thread.
        std::lock_guard lock(g_m);
        const auto* p = reinterpret_cast<const uint8_t*>(block);
        g_indications.emplace_back(p, p + block->iCmdLen);
        g_cv.notify_all();
    }
    // The block is given back after the copy is complete, so no test reads the library's memory
    // once the response function has been called.
    block->pResponseFunc(block);
}

// Reads a confirm or an indication with its offsets checked.
struct View {
    // A reference, not a copy: the buffer must outlive the View, and a View of a Command's confirm
    // goes with that Command.
    const std::vector<uint8_t>& b;
    // An offset outside the buffer fails the test but still yields 0, so the calling code can run
    // on without reading past the end. The memcpy allows offsets that are not aligned for a
    // uint32_t.
    uint32_t u32(uint32_t off) const {
        EXPECT_LE(off + 4, b.size());
        uint32_t v = 0;
        if (off + 4 <= b.size()) std::memcpy(&v, b.data() + off, 4);
        return v;
    }
    // A string is a four-byte length followed by that many bytes. With a length of 7 at offset
    // 100, the text is bytes 104 to 110. A length that runs past the buffer fails the test and
    // gives an empty string.
    std::string str(uint32_t off) const {
        const uint32_t n = u32(off);
        EXPECT_LE(off + 4 + n, b.size());
        return off + 4 + n <= b.size() ? std::string(reinterpret_cast<const char*>(b.data() + off + 4), n) : "";
    }
};

// One command block with room for its data, and its confirm buffer.
struct Command {
    // Zeroed, so a request field that a test does not set is 0; a command without keys thus has an
    // oKeyList of 0.
    std::vector<uint8_t> block = std::vector<uint8_t>(4096, 0);
    std::vector<uint8_t> cnf;
    // Offset of the next free byte. Variable data is appended from here, and the caller must keep
    // the total within the 4096 bytes of the block.
    size_t end;

    // `fixed` is the size of the command's request structure, so appended data starts right behind
    // it. iCmdLen covers the whole block, not just the used part. pCnfBuf points into `cnf`;
    // moving a Command keeps it valid because a moved vector hands over its storage, whereas a
    // copy would still point at the buffer of its source.
    Command(uint32_t command, uint32_t mgmt, size_t fixed, uint32_t cnf_len = 8192) : cnf(cnf_len), end(fixed) {
        auto* h = header();
        h->iLevelCheck = DMI_LEVEL_CHECK;
        h->iCommand = command;
        h->iCmdLen = 4096;
        h->iMgmtHandle = mgmt;
        h->iCnfBufLen = cnf_len;
        h->pCnfBuf = cnf.data();
        h->iRequestCount = 1;
    }
    DMI_MgmtCommand_t* header() { return reinterpret_cast<DMI_MgmtCommand_t*>(block.data()); }
    void set(size_t off, uint32_t v) { std::memcpy(block.data() + off, &v, 4); }
    // Returns the offset at which the bytes start, and moves `end` on by the length rounded up to
    // four: 13 bytes take (13 + 3) & ~3 = 16. Later items therefore keep the alignment that `end`
    // began with.
    uint32_t add_bytes(const void* p, uint32_t n) {
        const uint32_t at = static_cast<uint32_t>(end);
        std::memcpy(block.data() + at, p, n);
        end += (n + 3) & ~3u;
        return at;
    }
    // Length and text must lie next to each other. They do, because the four-byte length needs no
    // padding. The offset returned is that of the length: "RWD|Rows|001" takes 4 + 12 bytes.
    uint32_t add_str(const std::string& s) {
        const uint32_t n = static_cast<uint32_t>(s.size());
        const uint32_t at = add_bytes(&n, 4);
        add_bytes(s.data(), n);
        return at;
    }
    // A key list of integer keys.
    uint32_t add_int_keys(std::vector<std::pair<uint32_t, int32_t>> keys) {
        const uint32_t count = static_cast<uint32_t>(keys.size());
        const uint32_t at = add_bytes(&count, 4);
        const uint32_t entries = static_cast<uint32_t>(end);
        // The entries form one array right behind the count, so their space is set aside before
        // any value is appended. For one key with the count at offset E, the entry is at E + 4 and
        // its value at E + 16.
        end += count * 12;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t v = add_bytes(&keys[i].second, 4);
            // A 12-byte entry: the attribute id, the type, and the offset of the value from the
            // start of the block.
            DMI_KeyEntry_t e{keys[i].first, MIF_INTEGER, v};
            std::memcpy(block.data() + entries + i * 12, &e, 12);
        }
        return at;
    }
    // Two results have to be told apart: the return value says whether DmiInvoke took the block at
    // all, while status() is the outcome of a command it took. A key list outside the block, for
    // example, gives 0 here and an error in the status.
    uint32_t invoke() { return DmiInvoke(header()); }
    uint32_t status() { return header()->iStatus; }
    View view() const { return View{cnf}; }
};

// Every test starts with a served machine, a registration whose handle is in mgmt_, and the
// fixture component whose id is in comp_. The helpers below fill both into their requests, so they
// can be used once SetUp has succeeded.
class Dmi11 : public TwoMachines {
protected:
    void SetUp() override {
        const fs::path dir = serve_here("SERVER");  // the fixture MIFs, installed by path
        std::ofstream(dir / "fixture.mif") << fixture_mif();
        // Registration comes first, with handle 0 because none exists yet; the handle for the
        // later management commands is read from its confirm.
        Command reg(DmiRegisterMgmtCmd, 0, sizeof(DMI_RegisterMgmtReq_t));
        auto* rq = reinterpret_cast<DMI_RegisterMgmtReq_t*>(reg.block.data());
        rq->pConfirmFunc = &on_confirm;
        rq->pIndicationFunc = &on_indication;
        ASSERT_EQ(reg.invoke(), 0u);
        ASSERT_EQ(reg.status(), 0u);
        const auto c = reinterpret_cast<const DMI_RegisterCnf_t*>(reg.cnf.data());
        EXPECT_EQ(reg.view().str(c->osDmiSpecLevel), "DMI 1.1");
        EXPECT_NE(reg.view().str(c->osImplementDesc).find("UnixWare"), std::string::npos);
        mgmt_ = c->iMgmtHandle;
        // Installed after the registration, so an indication about the fixture itself may be
        // waiting in g_indications. wait_indication passes over it because it matches on type and
        // component.
        comp_ = install("/etc/dmi/fixture.mif");
        ASSERT_NE(comp_, 0u);
    }

    // Returns the id of the new component, or 0 when DmiInvoke refuses the command. The id is the
    // first word of the confirm, which starts out zeroed. The file data is a path here, not the
    // contents of the MIF.
    uint32_t install(const std::string& path) {
        Command in(DmiCiInstallCmd, 0, sizeof(DMI_CiInstallReq_t), 64);
        in.set(offsetof(DMI_CiInstallReq_t, iFileCount), 1);
        in.set(offsetof(DMI_CiInstallReq_t, iFileType), DMI_FILE_MIF_PATH);
        in.set(offsetof(DMI_CiInstallReq_t, osFileData), in.add_str(path));
        if (in.invoke() != 0) return 0;
        return in.view().u32(0);
    }

    // A read of an integer attribute: the command's status, the value in *out when it is 0.
    uint32_t get_integer(uint32_t group, uint32_t attr, std::vector<std::pair<uint32_t, int32_t>> keys, int32_t* out) {
        Command c(DmiGetAttributeCmd, mgmt_, sizeof(DMI_AttributeReq_t));
        c.set(offsetof(DMI_AttributeReq_t, iComponentId), comp_);
        c.set(offsetof(DMI_AttributeReq_t, iGroupId), group);
        c.set(offsetof(DMI_AttributeReq_t, iAttributeId), attr);
        // Without keys the offset stays 0, the form used for scalar groups.
        if (!keys.empty()) c.set(offsetof(DMI_AttributeReq_t, oKeyList), c.add_int_keys(keys));
        EXPECT_EQ(c.invoke(), 0u);
        const auto* v = reinterpret_cast<const DMI_GetAttributeCnf_t*>(c.cnf.data());
        // The value is looked at after a status of 0, so on failure *out keeps what the caller put
        // there. oAttributeValue is an offset from the start of the confirm.
        if (!c.status()) {
            EXPECT_EQ(v->iAttributeType, MIF_INTEGER);
            *out = static_cast<int32_t>(c.view().u32(v->oAttributeValue));
        }
        return c.status();
    }

    // A read of a row from `start`; the confirm's attributes as (id, integer or string length).
    Command row(uint32_t cmd, uint32_t group, uint32_t start, std::vector<std::pair<uint32_t, int32_t>> keys = {},
                uint32_t cnf_len = 8192) {
        // Checks just that DmiInvoke took the command. The status is left to the caller, because 1
        // (more data) and some errors are expected results. A `start` of 0 asks for the row from
        // its first attribute.
        Command c(cmd, mgmt_, sizeof(DMI_AttributeReq_t), cnf_len);
        c.set(offsetof(DMI_AttributeReq_t, iComponentId), comp_);
        c.set(offsetof(DMI_AttributeReq_t, iGroupId), group);
        c.set(offsetof(DMI_AttributeReq_t, iAttributeId), start);
        if (!keys.empty()) c.set(offsetof(DMI_AttributeReq_t, oKeyList), c.add_int_keys(keys));
        EXPECT_EQ(c.invoke(), 0u);
        return c;
    }

    // The next indication of that type about that component.
    std::vector<uint8_t> wait_indication(uint32_t type, uint32_t comp) {
        std::unique_lock lock(g_m);
        std::vector<uint8_t> found;
        // The predicate is tested before the first wait and with the lock held, so an indication
        // that came earlier is found at once and can be erased here. After 20 seconds without a
        // match the result is empty, which callers check first.
        g_cv.wait_for(lock, std::chrono::seconds(20), [&] {
            for (auto it = g_indications.begin(); it != g_indications.end(); ++it) {
                // The second word of the block is the indication's type and the fourth, at offset
                // 12, the component id.
                if (View{*it}.u32(4) == type && View{*it}.u32(12) == comp) {
                    found = *it;
                    g_indications.erase(it);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    uint32_t mgmt_ = 0, comp_ = 0;
};

TEST_F(Dmi11, ListsComponentsGroupsAndAttributesWithTheClassFilter) {
    // The class filter finds only the fixture; the next one after it is not there.
    Command first(DmiListFirstComponentCmd, mgmt_, sizeof(DMI_ListComponentReq_t));
    first.set(offsetof(DMI_ListComponentReq_t, osClassString), first.add_str("RWD|Rows|001"));
    ASSERT_EQ(first.invoke(), 0u);
    ASSERT_EQ(first.status(), 0u);
    ASSERT_EQ(first.header()->iCnfCount, 1u);
    const auto* e = reinterpret_cast<const DMI_ComponentCnf_t*>(first.cnf.data());
    EXPECT_EQ(e->iComponentId, comp_);
    EXPECT_EQ(first.view().str(e->osName), "DMI11 Fixture");
    ASSERT_EQ(e->iClassCount, 3u);
    // Entries of the class list are 8 bytes long with the string's offset in their second word, so
    // + 8 + 4 reaches the string of the second class.
    EXPECT_EQ(first.view().str(first.view().u32(e->oClassList + 8 + 4)), "RWD|Notes|001");

    Command next(DmiListNextComponentCmd, mgmt_, sizeof(DMI_ListComponentReq_t));
    // The search goes on behind the fixture, so the fixture itself must not be found again
    // although its class matches.
    next.set(offsetof(DMI_ListComponentReq_t, iComponentId), comp_);
    next.set(offsetof(DMI_ListComponentReq_t, osClassString), next.add_str("RWD|Rows|001"));
    ASSERT_EQ(next.invoke(), 0u);
    EXPECT_EQ(next.status(), DMIERR_COMPONENT_NOT_FOUND);

    Command desc(DmiListComponentDescCmd, mgmt_, sizeof(DMI_ListComponentReq_t));
    desc.set(offsetof(DMI_ListComponentReq_t, iComponentId), comp_);
    ASSERT_EQ(desc.invoke(), 0u);
    EXPECT_EQ(desc.view().str(desc.view().u32(0)), "For the DMI 1.1 library");

    // The table group with its key definition.
    Command group(DmiListGroupCmd, mgmt_, sizeof(DMI_ListGroupReq_t));
    group.set(offsetof(DMI_ListGroupReq_t, iComponentId), comp_);
    group.set(offsetof(DMI_ListGroupReq_t, iGroupId), 3);
    ASSERT_EQ(group.invoke(), 0u);
    ASSERT_EQ(group.status(), 0u);
    const auto* g = reinterpret_cast<const DMI_GroupCnf_t*>(group.cnf.data());
    EXPECT_EQ(group.view().str(g->osClassString), "RWD|Rows|001");
    ASSERT_EQ(g->iKeyCount, 1u);
    // The key list holds pairs of attribute id and type: attribute 1, an integer.
    EXPECT_EQ(group.view().u32(g->oKeyList), 1u);
    EXPECT_EQ(group.view().u32(g->oKeyList + 4), MIF_INTEGER);

    // Attributes one by one through "next", with their access.
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    uint32_t cmd = DmiListFirstAttributeCmd, after = 0;
    // The limit of ten ends the test if the provider keeps returning the same attribute. A correct
    // walk takes five commands: one for each of the four attributes and one that reports the end.
    for (int guard = 0; guard < 10; ++guard) {
        Command a(cmd, mgmt_, sizeof(DMI_ListAttributeReq_t));
        a.set(offsetof(DMI_ListAttributeReq_t, iComponentId), comp_);
        a.set(offsetof(DMI_ListAttributeReq_t, iGroupId), 2);
        a.set(offsetof(DMI_ListAttributeReq_t, iAttributeId), after);
        ASSERT_EQ(a.invoke(), 0u);
        if (a.status() == DMIERR_ATTRIBUTE_NOT_FOUND) break;
        ASSERT_EQ(a.status(), 0u);
        const auto* ac = reinterpret_cast<const DMI_AttributeCnf_t*>(a.cnf.data());
        seen.emplace_back(ac->iAttributeId, ac->iAccess);
        after = ac->iAttributeId;
        cmd = DmiListNextAttributeCmd;
    }
    // Attribute 4 has no Access line in the MIF, and it is expected to come out as read-only.
    const std::vector<std::pair<uint32_t, uint32_t>> want{
        {1, DMI_ACCESS_READ_WRITE}, {2, DMI_ACCESS_READ_WRITE}, {3, DMI_ACCESS_READ_WRITE}, {4, DMI_ACCESS_READ_ONLY}};
    EXPECT_EQ(seen, want);
}

TEST_F(Dmi11, GetsAndSetsValuesAndRefusesReadOnly) {
    auto get = [&](uint32_t group, uint32_t attr, std::vector<std::pair<uint32_t, int32_t>> keys, int32_t* out) {
        return get_integer(group, attr, std::move(keys), out);
    };
    auto set = [&](uint32_t group, uint32_t attr, std::vector<std::pair<uint32_t, int32_t>> keys, int32_t value) {
        Command c(DmiSetAttributeCmd, mgmt_, sizeof(DMI_AttributeReq_t));
        c.set(offsetof(DMI_AttributeReq_t, iComponentId), comp_);
        c.set(offsetof(DMI_AttributeReq_t, iGroupId), group);
        c.set(offsetof(DMI_AttributeReq_t, iAttributeId), attr);
        if (!keys.empty()) c.set(offsetof(DMI_AttributeReq_t, oKeyList), c.add_int_keys(keys));
        c.set(offsetof(DMI_AttributeReq_t, iValueLen), 4);
        // The value is appended behind the keys, and iValueLen gives its size, as the offset alone
        // does not.
        c.set(offsetof(DMI_AttributeReq_t, oValue), c.add_bytes(&value, 4));
        EXPECT_EQ(c.invoke(), 0u);
        return c.status();
    };
    int32_t v = 0;
    EXPECT_EQ(get(3, 2, {{1, 2}}, &v), 0u);
    EXPECT_EQ(v, 20);
    EXPECT_EQ(set(3, 2, {{1, 2}}, 25), 0u);
    EXPECT_EQ(get(3, 2, {{1, 2}}, &v), 0u);
    EXPECT_EQ(v, 25);
    EXPECT_EQ(set(2, 4, {}, 8), DMIERR_ILLEGAL_TO_SET);  // read-only (262)
    // Read again after the refused write, to show that the stored 7 was not changed.
    EXPECT_EQ(get(2, 4, {}, &v), 0u);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(get(3, 2, {{1, 9}}, &v), DMIERR_ROW_NOT_FOUND);
    EXPECT_EQ(get(3, 9, {{1, 1}}, &v), DMIERR_ATTRIBUTE_NOT_FOUND);
}

// Commands from several threads at once (one carried out on its caller's thread, the others waiting
// for it on the library's): each answered once, in its own confirm, before its DmiInvoke returns.
TEST_F(Dmi11, CommandsFromSeveralThreadsAtOnceEachHaveTheirOwnConfirm) {
    int before = 0;
    {
        std::lock_guard lock(g_m);
        before = g_confirms;
    }
    // Atomic because the four threads raise it at the same time.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Neighbouring threads ask for different rows: t = 2 and i = 5 give 7 % 3 + 1 = 2,
                // so 20 is expected. A confirm that reached the wrong caller would usually show as
                // a wrong level.
                const int32_t key = (t + i) % 3 + 1;
                int32_t v = 0;
                if (get_integer(3, 2, {{1, key}}, &v) != 0 || v != key * 10) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    std::lock_guard lock(g_m);
    // Four threads with 25 commands each make 100. All threads have been joined, so each DmiInvoke
    // has returned and its confirm is counted.
    EXPECT_EQ(g_confirms - before, 100);
}

TEST_F(Dmi11, AWalkByRowsAndStartingAttributesSeesEachValueOnceAndEnds) {
    // The get-next order of the subagents: every attribute of a row from a start, every row.
    std::multiset<std::pair<int32_t, uint32_t>> seen;  // (row key, attribute)
    Command c = row(DmiGetFirstRowCmd, 3, 0);
    // Statuses 0 and 1 both carry a row; anything higher ends the loop and is checked after it.
    for (int guard = 0; guard < 20 && c.status() <= 1; ++guard) {
        const auto* r = reinterpret_cast<const DMI_RowCnf_t*>(c.cnf.data());
        ASSERT_EQ(r->iKeyCount, 1u);
        const auto* k = reinterpret_cast<const DMI_KeyEntry_t*>(c.cnf.data() + r->oKeyList);
        // Copied out before the next row is assigned to `c`, since that assignment replaces the
        // buffer `r` and `k` point into.
        const int32_t key = static_cast<int32_t>(c.view().u32(k->oKeyValue));
        for (uint32_t i = 0; i < r->iAttributeCount; ++i)
            seen.emplace(key, c.view().u32(r->oAttributeList + i * 16 + 4));
        c = row(DmiGetNextRowCmd, 3, 0, {{1, key}});
    }
    EXPECT_EQ(c.status(), DMIERR_ROW_NOT_FOUND);
    // A multiset keeps duplicates, so a value that was delivered twice would make the comparison
    // fail; a plain set would hide it.
    const std::multiset<std::pair<int32_t, uint32_t>> want{{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}};
    EXPECT_EQ(seen, want);

    // From a starting attribute: only the attributes after it; after the last: none.
    Command from1 = row(DmiGetRowCmd, 3, 1, {{1, 3}});
    const auto* r = reinterpret_cast<const DMI_RowCnf_t*>(from1.cnf.data());
    ASSERT_EQ(r->iAttributeCount, 1u);
    EXPECT_EQ(from1.view().u32(r->oAttributeList + 4), 2u);
    // The last word of a 16-byte attribute entry is the offset of its value, hence the two reads:
    // first the offset, then the level 30 of row 3.
    EXPECT_EQ(from1.view().u32(from1.view().u32(r->oAttributeList + 12)), 30u);
    Command from2 = row(DmiGetRowCmd, 3, 2, {{1, 3}});
    EXPECT_EQ(reinterpret_cast<const DMI_RowCnf_t*>(from2.cnf.data())->iAttributeCount, 0u);
    // 773 without keys on a table is its first row; 774 without keys is refused.
    EXPECT_EQ(row(DmiGetNextRowCmd, 3, 0).status(), DMIERR_ILLEGAL_KEYS);
}

TEST_F(Dmi11, ARowOverTheConfirmBufferComesInPartsWithMoreData) {
    // Three 3000-byte notes and an integer: 9 KB, more than the 8 KB confirm.
    std::vector<uint32_t> ids;
    size_t text = 0;
    uint32_t start = 0, parts = 0;
    for (;;) {
        // The first part can hold notes 1 and 2 (6000 bytes) but not note 3, so it ends with
        // status 1. The second read starts after attribute 2 and brings 3 and 4 with status 0.
        Command c = row(DmiGetRowCmd, 2, start);
        ASSERT_LE(c.status(), 1u);
        ++parts;
        const auto* r = reinterpret_cast<const DMI_RowCnf_t*>(c.cnf.data());
        for (uint32_t i = 0; i < r->iAttributeCount; ++i) {
            const auto* a = reinterpret_cast<const DMI_GetAttributeCnf_t*>(c.cnf.data() + r->oAttributeList + i * 16);
            ids.push_back(a->iAttributeId);
            if (a->iAttributeType == MIF_DISPLAYSTRING) text += c.view().str(a->oAttributeValue).size();
        }
        if (c.status() == 0) break;
        // A part with "more data" but no attribute would repeat the same request for ever, and
        // ids.back() needs at least one id.
        ASSERT_GT(r->iAttributeCount, 0u);
        start = ids.back();
    }
    EXPECT_EQ(parts, 2u);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(text, 9000u);
    // A value that does not fit a confirm at all.
    EXPECT_EQ(row(DmiGetRowCmd, 2, 0, {}, 1024).status(), DMIERR_BUFFER_FULL);
}

TEST_F(Dmi11, EventsAndInstallsArriveAsIndicationsWithTheirResponseFunction) {
    // An event of two rows: the event-generation row with values, the associated row with its keys.
    DmiErrorStatus st = 0;
    Owned<DmiMultiRowData> rows(DmiNewMultiRowData(2, nullptr, &st));
    rows->list[0].compId = comp_;
    rows->list[0].groupId = 9;
    rows->list[0].className = DmiNewString("EventGeneration|Fixture|001", nullptr, &st);
    rows->list[0].values = DmiNewAttributeValues(2, nullptr, &st);
    rows->list[0].values->list[0] = {1, {MIF_INTEGER, {}}};
    rows->list[0].values->list[0].data.value.integer = 4;
    rows->list[0].values->list[1] = {2, {MIF_INTEGER, {}}};
    rows->list[0].values->list[1].data.value.integer = 8;
    rows->list[1].compId = comp_;
    rows->list[1].groupId = 3;
    rows->list[1].className = DmiNewString("RWD|Rows|001", nullptr, &st);
    rows->list[1].keyList = DmiNewAttributeValues(1, nullptr, &st);
    rows->list[1].keyList->list[0] = {1, {MIF_INTEGER, {}}};
    rows->list[1].keyList->list[0].data.value.integer = 2;
    ASSERT_EQ(DmiOriginateEvent(comp_, nullptr, nullptr, rows.get()), 0u);

    const std::vector<uint8_t> ev = wait_indication(DMI_INDICATE_EVENT, comp_);
    ASSERT_FALSE(ev.empty());
    View v{ev};
    EXPECT_EQ(v.u32(0), DMI_LEVEL_CHECK);
    EXPECT_EQ(v.u32(12), comp_);
    // The length word covers the whole block, so it equals the size of the copy.
    EXPECT_EQ(v.u32(8), ev.size());
    // Here lies a count of classes, followed by entries of 16 bytes. Within an entry, + 4 is the
    // offset of the class string, + 8 the number of rows and + 12 the offset of a list of row
    // offsets.
    const uint32_t data = v.u32(offsetof(DMI_Indicate_t, oIndicationData));
    ASSERT_EQ(v.u32(data), 2u);  // two classes
    EXPECT_EQ(v.str(v.u32(data + 4 + 4)), "EventGeneration|Fixture|001");
    EXPECT_EQ(v.u32(data + 4 + 8), 1u);  // one row
    // Two steps: the entry leads to the list, and the list's first word leads to the row. A row
    // holds its group id, key count, key list, attribute count and attribute list, one word each.
    const uint32_t row1 = v.u32(v.u32(data + 4 + 12));
    EXPECT_EQ(v.u32(row1), 9u);
    ASSERT_EQ(v.u32(row1 + 12), 2u);  // two attributes
    // The second attribute's entry is 16 bytes into the list and its value offset 12 further. An
    // offset of 0 counts as a missing value instead of being followed to the start of the block.
    EXPECT_EQ(v.u32(v.u32(row1 + 16) + 16 + 12) != 0 ? v.u32(v.u32(v.u32(row1 + 16) + 16 + 12)) : 0u, 8u);
    const uint32_t row2 = v.u32(v.u32(data + 4 + 16 + 12));
    EXPECT_EQ(v.u32(row2), 3u);
    ASSERT_EQ(v.u32(row2 + 4), 1u);   // one key
    EXPECT_EQ(v.u32(row2 + 12), 0u);  // no attributes
    // Key entries are 12 bytes long with the value's offset at + 8; the key must be the 2 given
    // above.
    EXPECT_EQ(v.u32(v.u32(row2 + 8) + 8) ? v.u32(v.u32(v.u32(row2 + 8) + 8)) : 0u, 2u);

    // A second component installed and removed while registered.
    const fs::path dir = machine("SERVER").fs() / "etc" / "dmi";
    std::string second = fixture_mif();
    // Another name lets the indication be recognised as that of the second component. The first
    // match is the component's name, 13 characters long.
    second.replace(second.find("DMI11 Fixture"), 13, "DMI11 Second");
    std::ofstream(dir / "second.mif") << second;
    const uint32_t comp2 = install("/etc/dmi/second.mif");
    ASSERT_NE(comp2, 0u);
    const std::vector<uint8_t> in = wait_indication(DMI_INDICATE_INSTALL, comp2);
    ASSERT_FALSE(in.empty());
    // The data of an install indication is a component entry: the id in its first word and the
    // offset of the name at + 8.
    const uint32_t entry = View{in}.u32(offsetof(DMI_Indicate_t, oIndicationData));
    EXPECT_EQ(View{in}.u32(entry), comp2);
    EXPECT_EQ(View{in}.str(View{in}.u32(entry + 8)), "DMI11 Second");

    Command rm(DmiCiUninstallCmd, 0, sizeof(DMI_CiInstallReq_t), 64);
    rm.set(offsetof(DMI_CiInstallReq_t, iComponentId), comp2);
    EXPECT_EQ(rm.invoke(), 0u);
    const std::vector<uint8_t> out = wait_indication(DMI_INDICATE_REMOVE, comp2);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(View{out}.u32(12), comp2);
    // A path the machine does not have is refused by the install itself.
    EXPECT_EQ(install("/etc/dmi/none.mif"), 0u);
}

TEST_F(Dmi11, RefusesMalformedCommandsAndAnswersBusyWithoutAProvider) {
    Command bad(DmiGetAttributeCmd, mgmt_, sizeof(DMI_AttributeReq_t));
    bad.header()->iLevelCheck = 0x31494D44;  // the word in the wrong byte order
    EXPECT_EQ(bad.invoke(), DMIERR_ILLEGAL_DMI_LEVEL);
    // A handle that this registration did not return.
    Command unknown(DmiGetAttributeCmd, mgmt_ + 1000, sizeof(DMI_AttributeReq_t));
    EXPECT_EQ(unknown.invoke(), DMIERR_ILLEGAL_HANDLE);
    Command ci(DmiRegisterCiCmd, 0, sizeof(DMI_MgmtCommand_t));
    EXPECT_EQ(ci.invoke(), DMIERR_ILLEGAL_COMMAND);
    Command shorter(DmiGetAttributeCmd, mgmt_, sizeof(DMI_AttributeReq_t));
    // Long enough for the common header, but shorter than an attribute request.
    shorter.header()->iCmdLen = sizeof(DMI_MgmtCommand_t) + 4;
    EXPECT_EQ(shorter.invoke(), DMIERR_ILL_FORMED_COMMAND);
    // A key list that points past the block's end: the command is refused in its confirm.
    Command past(DmiGetAttributeCmd, mgmt_, sizeof(DMI_AttributeReq_t));
    past.set(offsetof(DMI_AttributeReq_t, iComponentId), comp_);
    past.set(offsetof(DMI_AttributeReq_t, iGroupId), 3);
    past.set(offsetof(DMI_AttributeReq_t, iAttributeId), 2);
    // Offset 4094 is still inside the 4096-byte block, but the key count of four bytes that it
    // names would end at 4098.
    past.set(offsetof(DMI_AttributeReq_t, oKeyList), 4094);
    ASSERT_EQ(past.invoke(), 0u);
    EXPECT_EQ(past.status(), DMIERR_ILL_FORMED_COMMAND);

    // The provider goes: the command in flight learns it in its confirm, the next is refused busy.
    ASSERT_TRUE(stop("SERVER"));
    Command lost(DmiGetAttributeCmd, mgmt_, sizeof(DMI_AttributeReq_t));
    ASSERT_EQ(lost.invoke(), 0u);
    // Either status is accepted for the command that finds the provider gone.
    EXPECT_TRUE(lost.status() == DMIERR_COMMUNICATION_FAILURE || lost.status() == DMIERR_SERVER_UNAVAILABLE)
        << lost.status();
    Command busy(DmiGetAttributeCmd, mgmt_, sizeof(DMI_AttributeReq_t));
    // Busy is what DmiInvoke itself returns; the status in the block is not looked at.
    EXPECT_EQ(busy.invoke(), DMI_INVOKE_BUSY);
}

}  // namespace
