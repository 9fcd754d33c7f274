/*
 * Checks the path of a management value from typed attributes through rows and tables up to the
 * component manager. Attributes accept or refuse records by type and copy themselves out; a row
 * answers get operations from its attributes; a table picks the row by key list and passes the
 * operation on. The map, factory registry and start-up results are tested on their own. Factory
 * registrations and environment variables are shared by the whole process, so the tests that
 * depend on them set them up first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "ci_attribute.h"
#include "ci_group.h"
#include "dmi/util.h"

namespace {

using rwd::dmi::Owned;

// Builds a record with id 1 for any 32-bit type. The value is written through the counter member
// whatever the type, which works because the 32-bit members of the union share their storage.
DmiAttributeData number(int32_t type, uint32_t v) {
    DmiAttributeData d{};
    d.id = 1;
    d.data.type = static_cast<DmiDataType>(type);
    d.data.value.counter = v;
    return d;
}

// An attribute takes a record only of exactly its own type: integer, gauge and counter do not
// convert into each other, and a 32-bit integer is not widened to 64 bits. A refused record
// returns 0, an accepted one 1.
TEST(CIAttribute, SetKeepsTheValueOnATypeMismatch) {
    CIAttributeInteger i(1);
    CIAttributeGauge g(2);
    CIAttributeInteger64 i64(3);
    CIAttributeDisplayString s(4);
    struct Case {
        CIAttribute* attr;
        int32_t type;
        int result;
    } cases[] = {
        {&i, DMI_GAUGE, 0}, {&i, DMI_COUNTER, 0}, {&i, DMI_INTEGER, 1}, {&g, DMI_INTEGER, 0},
        {&g, DMI_GAUGE, 1}, {&i64, DMI_INTEGER, 0}, {&s, DMI_INTEGER, 0},
    };
    for (const auto& c : cases) {
        DmiAttributeData d = number(c.type, 77);
        EXPECT_EQ(c.attr->set(&d), c.result) << c.attr->getType() << " <- " << c.type;
    }
    EXPECT_EQ(i.value(), 77);
    LocalAttrVal v;
    EXPECT_EQ(g.get(v), DMI_GAUGE);
    EXPECT_EQ(v.value.u32, 77u);
}

TEST(CIAttribute, LoadDirectAndCopies) {
    CIAttributeInteger i(1);
    // A nonzero second argument marks the reading as unusable: the call returns 0 and the
    // attribute keeps its old value, here still 0. With 0 the 5 is stored.
    EXPECT_EQ(i.loadDirect(5, 1), 0);
    EXPECT_EQ(i.value(), 0);
    EXPECT_EQ(i.loadDirect(5, 0), 1);
    EXPECT_EQ(i.value(), 5);

    CIAttributeCounter64 c(2);
    const int32_t words[2] = {1, 2};
    EXPECT_EQ(c.loadDirect(words), 1);
    LocalAttrVal v;
    c.get(v);
    EXPECT_EQ(v.value.words[0], 1u);
    EXPECT_EQ(v.value.words[1], 2u);

    // A string record without a zero is read only up to its size.
    CIAttributeDisplayString s(3);
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    // The array has no terminating zero, so the size is what stops the read: 3 takes "abc" and
    // leaves the 'd'. The attribute adds its own zero, hence a length of 3 + 1 = 4, which the
    // copy's string size repeats.
    EXPECT_EQ(s.loadDirect(unterminated, 3), 1);
    EXPECT_EQ(std::string(s.bytes()), "abc");
    EXPECT_EQ(s.length(), 4u);  // with its zero
    Owned<DmiAttributeData> copy(s.createCopy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->id, 3u);
    EXPECT_EQ(copy->data.type, static_cast<DmiDataType>(DMI_DISPLAYSTRING));
    EXPECT_EQ(std::string(copy->data.value.string->body), "abc");
    EXPECT_EQ(copy->data.value.string->size, 4u);

    CIAttributeDate d(4);
    // A date keeps 25 characters and a zero at index 25, so the trailing XYZ is dropped.
    EXPECT_EQ(d.loadDirect("19990102030405.000000+060XYZ", 40), 1);
    d.get(v);
    EXPECT_EQ(std::string(v.value.date, 25), "19990102030405.000000+060");
    EXPECT_EQ(v.value.date[25], 0);

    // loadFromDMI routes by type, refusing other types.
    DmiAttributeData rec = number(DMI_INTEGER, 9);
    EXPECT_EQ(i.loadFromDMI(&rec), 1);
    EXPECT_EQ(i.value(), 9);
    rec = number(DMI_GAUGE, 10);
    EXPECT_EQ(i.loadFromDMI(&rec), 0);
}

TEST(LocalAttrVal, NullStringsAndUnknownTypes) {
    LocalAttrVal v;
    v.type = DMI_OCTETSTRING;
    // A size of 0 gives an empty string that still counts its zero, so the length is 1. The copy
    // also turns the octet string type into a display string. Below, "hello" gives 5 + 1 = 6.
    v.copy("xy", 0);
    EXPECT_EQ(v.type, DMI_DISPLAYSTRING);
    EXPECT_EQ(v.value.length, 1);
    EXPECT_STREQ(v.bytes, "");
    v.copy("hello");
    EXPECT_EQ(v.value.length, 6);
    EXPECT_TRUE(v.owns);

    LocalAttrVal odd;
    // For a type that the record builder does not handle, the type number is carried over but the
    // value is not: 1234 comes out as 0.
    odd.type = 4;
    odd.value.u32 = 1234;
    Owned<DmiAttributeData> d(LocalDmiAttr::create(7, odd));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->data.type, 4u);
    EXPECT_EQ(d->data.value.integer, 0);
}

// The digits stay in UTC and only the suffix shows the zone. POSIX TZ offsets count westwards, so
// CET-1 becomes +001 and EST5 becomes -005. For 86400 + 3661 seconds the text is one day, one
// hour, one minute and one second after the epoch: 19700102010101. Three spaces fill the 25
// characters up to 28.
TEST(DmiDate, CalendarOfTheSecondsAndTheZoneInWholeHours) {
    struct Case {
        const char* tz;
        int64_t seconds;
        const char* text;
    } cases[] = {
        {"UTC0", 0, "19700101000000.000000+000   "},
        {"CET-1", 0, "19700101000000.000000+001   "},
        {"EST5", 86400 + 3661, "19700102010101.000000-005   "},
        {"IST-5:30", 0, "19700101000000.000000+005   "},  // whole hours: the half hour is dropped
    };
    const char* old = std::getenv("TZ");
    // The text is copied before the loop, because setenv may invalidate the pointer that getenv
    // returned. Afterwards the pointer serves only to tell whether TZ was set at all.
    const std::string saved = old ? old : "";
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        char text[28];
        dmi_date_text(c.seconds, text);
        // The buffer has no room for a terminating zero after 28 characters, so the length is
        // given explicitly.
        EXPECT_EQ(std::string(text, 28), c.text) << c.tz;
    }
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    // The C library caches the zone, so restoring the variable takes effect reliably only after
    // this call.
    tzset();
}

// A row with an INTEGER key (attribute 1) and a display string (attribute 2).
class Row : public CIGroup {
public:
    // The special answer decides how a table treats this row when it comes first: the default, row
    // not found, makes the table search by key, while CI_OK makes it take every call.
    explicit Row(int32_t key, int special = CI_ROW_NOT_FOUND) : special_(special) {
        key_.loadDirect(key, 0);
        name_.loadDirect(("row " + std::to_string(key)).c_str(), 0xFFFFFFFFu);
    }
    int oper(OPER op, uint32_t id, void* data) override {
        if (op == OPER_SELECTSPECIAL) return special_;
        if (op == OPER_GET) {
            auto& v = *static_cast<LocalAttrVal*>(data);
            // The comma operator discards the type that get returns, so the caller sees CI_OK and
            // finds the type and value in the local value.
            if (id == 1) return key_.get(v), CI_OK;
            if (id == 2) return name_.get(v), CI_OK;
            return CI_NOT_SUPPORTED;
        }
        return CIGroup::oper(op, id, data);
    }
    int32_t key() const { return key_.value(); }

private:
    CIAttributeInteger key_{1};
    CIAttributeDisplayString name_{2};
    int special_;
};

// The caller owns the list; tables receive only the raw pointer, so the list must outlive the
// call.
Owned<DmiAttributeValues> key_list(int32_t key) {
    Owned<DmiAttributeValues> k(CIGroup::initKeyAttributeList(1));
    k->list[0].id = 1;
    k->list[0].data.type = static_cast<DmiDataType>(DMI_INTEGER);
    k->list[0].data.value.integer = key;
    return k;
}

TEST(CIGroupTable, RowSelection) {
    CIGroupTable t(5);
    for (int k = 1; k <= 10; ++k) t.AddGroup(new Row(k));  // two blocks: slots 0-7 and 8-9
    EXPECT_EQ(t.occupied(), 10u);
    auto row_of = [&](const DmiAttributeValues* keys, int next) {
        // The cast holds because this test adds nothing but Row objects to the table. Keys start
        // at 1, which leaves 0 free to mean that no row was found.
        auto* r = static_cast<Row*>(t.GetGroup(keys, next));
        return r ? r->key() : 0;
    };
    struct Case {
        int32_t key;  // 0: no key list
        int next;
        int32_t row;  // 0: none
    } cases[] = {
        {0, 0, 1}, {0, 1, 1},   // no keys: the first row for get and get-next alike
        {3, 0, 3}, {3, 1, 4},
        {8, 1, 9},              // across the block boundary
        {10, 0, 10}, {10, 1, 0},  // the last row has no next
        {11, 0, 0},
    };
    for (const auto& c : cases) {
        // A list is built for key 0 too, but the call below then passes null in its place.
        Owned<DmiAttributeValues> keys = key_list(c.key);
        EXPECT_EQ(row_of(c.key ? keys.get() : nullptr, c.next), c.row) << c.key << "/" << c.next;
    }
    // A key of another type never matches.
    Owned<DmiAttributeValues> gauge = key_list(3);
    gauge->list[0].data.type = static_cast<DmiDataType>(DMI_GAUGE);
    EXPECT_EQ(t.GetGroup(gauge.get(), 0), nullptr);

    DmiAttributeData* reply = nullptr;
    Owned<DmiAttributeValues> last = key_list(10);
    // Get-next from key 10, the last row, finds nothing, and the table reports that as a result
    // code.
    EXPECT_EQ(t.GetAttribute(1, &reply, last.get(), 1, nullptr), CI_ROW_NOT_FOUND);
    Owned<DmiAttributeValues> k4 = key_list(4);
    ASSERT_EQ(t.GetAttribute(2, &reply, k4.get(), 0, nullptr), CI_OK);
    // A successful get hands over an allocated record, which the caller has to free.
    Owned<DmiAttributeData> r(reply);
    EXPECT_EQ(std::string(r->data.value.string->body), "row 4");
    EXPECT_EQ(t.GetAttribute(9, &reply, k4.get(), 0, nullptr), CI_NOT_SUPPORTED);
    EXPECT_EQ(t.SetAttribute(1, nullptr, k4.get(), nullptr), CI_ILLEGAL_TO_SET);
    EXPECT_EQ(t.AddRow(nullptr), CI_ILLEGAL_COMMAND);

    // A string key compares with the row's text.
    Owned<DmiAttributeValues> by_name(CIGroup::initKeyAttributeList(1));
    by_name->list[0].id = 2;
    by_name->list[0].data.type = static_cast<DmiDataType>(DMI_DISPLAYSTRING);
    by_name->list[0].data.value.string = DmiNewString("row 7", nullptr, nullptr);
    EXPECT_EQ(row_of(by_name.get(), 0), 7);
}

// When the first row answers the special selection with CI_OK, neither the key nor get-next
// matters: key 2 still yields row 1. An answer of CI_UNKNOWN_VALUE yields no row at all, even
// without a key list.
TEST(CIGroupTable, AFirstRowThatSelectsItselfGetsEveryCall) {
    CIGroupTable all(6);
    all.AddGroup(new Row(1, CI_OK));
    all.AddGroup(new Row(2));
    Owned<DmiAttributeValues> k2 = key_list(2);
    EXPECT_EQ(static_cast<Row*>(all.GetGroup(k2.get(), 0))->key(), 1);
    EXPECT_EQ(static_cast<Row*>(all.GetGroup(k2.get(), 1))->key(), 1);
    CIGroupTable none(7);
    none.AddGroup(new Row(1, CI_UNKNOWN_VALUE));
    EXPECT_EQ(none.GetGroup(nullptr, 0), nullptr);
    CIGroupTable empty(8);
    EXPECT_EQ(empty.GetGroup(nullptr, 0), nullptr);
    const uint32_t* ids = nullptr;
    EXPECT_EQ(empty.GetDirectInterfaceList(&ids), -1);
}

TEST(CIMap, IteratesBucketsInOrderNewestFirst) {
    CIMap m;
    int a, b, c, d;
    // The bucket follows from the key divided by 16, modulo 17: 272 / 16 = 17 wraps to bucket 0,
    // 16 / 16 = 1 goes to bucket 1, and 0 and 5 go to bucket 0.
    m.SetAt(17 * 16, &a);  // bucket 0
    m.SetAt(16, &b);       // bucket 1
    m.SetAt(0, &c);        // bucket 0, newer
    m.SetAt(5, &d);        // bucket 0, newest
    EXPECT_EQ(m.GetCount(), 4u);
    std::vector<uint32_t> keys;
    for (auto& [k, v] : m.entries()) keys.push_back(k);
    // Bucket 0 received 272, 0 and 5 in that order and lists them in reverse; 16 comes last
    // although it was added second.
    EXPECT_EQ(keys, (std::vector<uint32_t>{5, 0, 272, 16}));
    void* v = nullptr;
    EXPECT_TRUE(m.Lookup(16, v));
    EXPECT_EQ(v, &b);
    EXPECT_TRUE(m.RemoveKey(0));
    EXPECT_FALSE(m.RemoveKey(0));
    EXPECT_FALSE(m.Lookup(0, v));
    m.RemoveAll();
    EXPECT_TRUE(m.IsEmpty());
}

TEST(CIGroup, DigitalReadingsAndFactories) {
    // Bit 31 marks the reading as valid. With it and bits 9 and 10 set, the second argument
    // selects the result: 0 gives 1 and 2 gives 2. Bits 1 and 2 in their place give -1 even though
    // the reading is valid.
    EXPECT_EQ(CIGroup::digitalReadingConvert(0x00000600, 0), -1);  // not valid
    EXPECT_EQ(CIGroup::digitalReadingConvert(static_cast<int32_t>(0x80000600u), 0), 1);
    EXPECT_EQ(CIGroup::digitalReadingConvert(static_cast<int32_t>(0x80000600u), 2), 2);
    EXPECT_EQ(CIGroup::digitalReadingConvert(static_cast<int32_t>(0x80000006u), 0), -1);

    struct F : CIGroupFactory {
        using CIGroupFactory::CIGroupFactory;
        int initialize(CIGroupHost*, int) override { return 1; }
        CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }
    };
    F probe1("DMTF|Voltage Probe|001", "EventGeneration|DMTF^^Voltage Probe|001");
    F probe2("DMTF|Voltage Probe|001", nullptr);
    F fru("DMTF|FRU|002", nullptr);
    CIGroupFactory::Register(&probe1);
    CIGroupFactory::Register(&fru);
    CIGroupFactory::Register(&probe2);
    // Two factories may share a class string; the later one hides the earlier until it is
    // unregistered, after which probe1 is found again. The comparison is case-sensitive.
    EXPECT_EQ(CIGroupFactory::find("DMTF|Voltage Probe|001"), &probe2);  // the newest first
    EXPECT_EQ(CIGroupFactory::find("dmtf|voltage probe|001"), nullptr);
    EXPECT_STREQ(probe1.eventClassString(), "EventGeneration|DMTF^^Voltage Probe|001");
    EXPECT_EQ(fru.eventClassString(), nullptr);
    CIGroupFactory::Unregister(&probe2);
    EXPECT_EQ(CIGroupFactory::find("DMTF|Voltage Probe|001"), &probe1);
}

}  // namespace

#include "ci_component.h"

namespace {

TEST(CIManager, StartUpResultsAndTheirLines) {
    // The registry is static, so factories left by other code would otherwise keep the manager
    // from reporting that there is none.
    CIComponentFactory::UnregisterAll();
    CIManager manager;
    EXPECT_EQ(manager.Initialize(), BB_NO_FACTORY);
    struct Failing : CIComponentFactory {
        Failing() : CIComponentFactory("x") {}
        int Initialize() override { return BB_GROUPS_FAILED; }
    } failing;
    CIComponentFactory::Register(&failing);
    EXPECT_EQ(manager.Initialize(), BB_GROUPS_FAILED);
    // The registry holds the address of a local object, so it is emptied before that object goes
    // out of scope.
    CIComponentFactory::UnregisterAll();
    // The lines are compared exactly, including the space before each newline and the capital O in
    // the second one.
    EXPECT_STREQ(errstat_line(BB_UP), "Up and Running \n");
    EXPECT_STREQ(errstat_line(BB_NO_FACTORY), "COmponent factory not found \n");
    EXPECT_STREQ(errstat_line(BB_REGISTER_FAILED), "Failed to register with SP \n");
    EXPECT_STREQ(errstat_line(BB_INSTALL_FAILED), "Failed to install MIF \n");
    EXPECT_STREQ(errstat_line(BB_GROUPS_FAILED), "Failed to create groups \n");
    // No component with that id: 258 without touching any group.
    DmiAttributeData* reply = nullptr;
    EXPECT_EQ(CIManager::CiGetAttribute(99, 1, 1, nullptr, nullptr, &reply), 258u);
    EXPECT_EQ(CIManager::CiAddRow(nullptr), 258u);
}

// An unset variable gives the current directory and an absolute path is joined to the file name
// with a slash, while a relative path such as usr/lib gives an empty name instead of a guess.
TEST(CIBasebrdComponent, TheMifComesFromAnAbsoluteUxdmipath) {
    CIBasebrdComponent c;
    struct Case {
        const char* uxdmipath;  // null: unset
        const char* name;
    } cases[] = {{nullptr, "./basebrd.mif"}, {"/usr/lib/dmi", "/usr/lib/dmi/basebrd.mif"}, {"usr/lib", ""}, {"", ""}};
    for (const auto& k : cases) {
        if (k.uxdmipath) setenv("UXDMIPATH", k.uxdmipath, 1);
        else unsetenv("UXDMIPATH");
        EXPECT_EQ(c.GetDefaultMIFName(), k.name) << (k.uxdmipath ? k.uxdmipath : "(unset)");
    }
    unsetenv("UXDMIPATH");
}

}  // namespace
