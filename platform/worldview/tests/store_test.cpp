// The repository store in process: the model's rules (subclasses, defaults, uniqueness, types, sizes),
// creation order, its persistence, and an independent reader of the same file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "worldview/store.h"

namespace {

namespace fs = std::filesystem;
using namespace rwd::worldview;

// Each test gets a store of its own, in a directory named after the process and the test, so that
// tests running side by side don't meet. SetUp leaves three classes, which later counts rely on:
// NetObject, its subclass NT_Server, and Inclusion, which stands apart from both.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("rwd-wvstore-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // A fatal failure inside reopen() returns only from reopen(); this wrapper makes it end
        // SetUp as well, before a null st_ is used below.
        ASSERT_NO_FATAL_FAILURE(reopen());
        ASSERT_EQ(st_->define_class("NetObject", "", {{"owner", kText}}), 0);
        ASSERT_EQ(st_->define_class("NT_Server", "NetObject", {{"slots", kInt}}), 0);
        ASSERT_EQ(st_->define_class("Inclusion", "",
                                    {{"parent_uuid", kUuid}, {"child_uuid", kUuid}, {"child_sequence_no", kInt}}),
                  0);
    }
    void TearDown() override {
        // The store is let go before its directory is deleted, so it doesn't work on files that
        // are gone.
        st_.reset();
        fs::remove_all(dir_);
    }
    void reopen() {
        // The old store goes first, so the new one is never open beside it and what a test then
        // reads has come from the file.
        st_.reset();
        std::string why;
        st_ = Store::open(dir_ / "worldview" / "repository.db", &why);
        ASSERT_TRUE(st_) << why;
    }
    // Creates an object that must be accepted and returns its UUID. It returns a value, so it
    // can't use ASSERT: a refused create is reported and the test goes on with whatever u holds,
    // zeros unless create wrote to it.
    Uuid make(const char* cls, const char* name, std::vector<Field> more = {}) {
        std::vector<Field> rec{{"name", Value::text(name)}};
        rec.insert(rec.end(), more.begin(), more.end());
        Uuid u{};
        int detail = 0;
        EXPECT_EQ(st_->create(cls, rec, &u, &detail), 0) << name << " detail " << detail;
        return u;
    }
    fs::path dir_;
    std::unique_ptr<Store> st_;
};

TEST_F(StoreTest, DefaultsBaseAttributesAndSubclassesInCreationOrder) {
    const Uuid a = make("NT_Server", "NTS1", {{"address", Value::text("127.0.0.5")}});
    const Uuid b = make("NetObject", "Router");
    const Uuid c = make("NT_Server", "NTS2");
    std::vector<Object> rows;
    // The class is named in another case, and the empty criteria select every object of it and of
    // its subclass.
    ASSERT_EQ(st_->query("netobject", {}, &rows), 0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].uuid, a);
    EXPECT_EQ(rows[1].uuid, b);
    EXPECT_EQ(rows[2].uuid, c);
    EXPECT_EQ(rows[0].find("class_name")->bytes, "NT_Server");
    EXPECT_EQ(rows[1].find("CLASS_NAME")->bytes, "NetObject");
    EXPECT_EQ(rows[0].find("address")->bytes, "127.0.0.5");
    EXPECT_FALSE(rows[1].find("label")->null) << "texts default to \"\"";
    EXPECT_EQ(rows[1].find("label")->bytes, "");
    EXPECT_EQ(rows[1].find("address_type")->as_int(), 0);
    EXPECT_TRUE(rows[0].find("slots")->null) << "an integer of a class defaults to null";
    EXPECT_EQ(rows[1].find("slots"), nullptr) << "a superclass object lacks its subclass's attributes";

    // class_name narrows a superclass query; texts compare without case.
    ASSERT_EQ(st_->query("NetObject", {{"class_name", Value::text("nt_server")}}, &rows), 0);
    EXPECT_EQ(rows.size(), 2u);
    ASSERT_EQ(st_->query("NT_Server", {{"name", Value::text("nts2")}}, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uuid, c);
    ASSERT_EQ(st_->query("NT_Server", {{"uuid", Value::uuid(b)}}, &rows), 0);
    EXPECT_TRUE(rows.empty()) << "the superclass object is not one of the subclass's";
}

// A value already taken answers 42 by itself. The other refusals answer 29 and give the reason in
// detail, using numbers that other calls return directly: 2 for an unknown class, 7 for an unknown
// attribute.
TEST_F(StoreTest, CreateAnswers) {
    const Uuid a = make("NT_Server", "NTS1");
    make("NetObject", "NTS1");  // the same name in another class (its superclass) is free
    struct Case {
        const char* what;
        const char* cls;
        std::vector<Field> rec;
        int answer;
        int detail;
    } cases[] = {
        {"uuid taken", "NetObject", {{"uuid", Value::uuid(a)}}, 42, 0},
        {"name taken in its class", "NT_Server", {{"name", Value::text("nts1")}}, 42, 0},
        {"unknown class", "Nope", {}, 29, 2},
        {"unknown attribute", "NetObject", {{"slots", Value::integer(1)}}, 29, 7},
        {"wrong type", "NT_Server", {{"slots", Value::text("x")}}, 29, 8},
        {"wrong size", "NT_Server", {{"slots", Value{kInt, false, "12"}}}, 29, 8},
        {"text of 256 bytes", "NetObject", {{"label", Value::text(std::string(256, 'x'))}}, 29, 9},
        {"class_name given", "NetObject", {{"class_name", Value::text("NetObject")}}, 29, 13},
    };
    for (const Case& c : cases) {
        int detail = 0;
        Uuid u{};
        EXPECT_EQ(st_->create(c.cls, c.rec, &u, &detail), c.answer) << c.what;
        // The detail is compared only for 29; the zeros in the rows answering 42 are placeholders.
        if (c.answer == 29) {
            EXPECT_EQ(detail, c.detail) << c.what;
        }
    }
    int detail = 0;
    // The longest text accepted: 255 bytes pass where 256 were refused above. The caller may also
    // pass null when it doesn't want the new UUID.
    EXPECT_EQ(st_->create("NetObject", {{"label", Value::text(std::string(255, 'x'))}}, nullptr, &detail), 0);
    std::vector<Object> rows;
    st_->query("NetObject", {}, &rows);
    // The two objects made at the start and the one with the 255-byte label.
    EXPECT_EQ(rows.size(), 3u) << "no refused create left anything";
}

TEST_F(StoreTest, UpdateDeleteAndRemoveClass) {
    const Uuid a = make("NT_Server", "NTS1");
    make("NT_Server", "NTS2");
    int count = 0;
    std::vector<Change> changes;
    EXPECT_EQ(st_->update("NT_Server", {{"uuid", Value::uuid(a)}}, {{"label", Value::text("one")}}, &count, &changes), 0);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, 1);
    // An update that meets no object answers 15, while a remove that meets none, further down,
    // answers 0 with a count of 0.
    EXPECT_EQ(st_->update("NT_Server", {{"name", Value::text("none")}}, {{"label", Value::text("x")}}, &count), 15);
    // class_name and uuid can't be changed by an update, whatever the criteria; here the empty
    // criteria would select both servers.
    EXPECT_EQ(st_->update("NT_Server", {}, {{"class_name", Value::text("x")}}, &count), 10);
    EXPECT_EQ(st_->update("NT_Server", {}, {{"uuid", Value::uuid(a)}}, &count), 10);
    EXPECT_EQ(st_->update("NT_Server", {}, {{"nope", Value::text("x")}}, &count), 7);
    // NTS2 is held by the other server, so uniqueness within the class holds for updates as it
    // does for creates.
    EXPECT_EQ(st_->update("NT_Server", {{"uuid", Value::uuid(a)}}, {{"name", Value::text("NTS2")}}, &count), 42);
    EXPECT_EQ(st_->update("NT_Server", {}, {{"slots", Value::integer(4)}}, &count), 0);
    EXPECT_EQ(count, 2);
    std::vector<Object> rows;
    st_->query("NT_Server", {{"slots", Value::integer(4)}}, &rows);
    EXPECT_EQ(rows.size(), 2u);

    EXPECT_EQ(st_->remove_class("NetObject"), 10) << "a class with subclasses stays";
    EXPECT_EQ(st_->remove("NT_Server", {{"name", Value::text("NTS2")}}, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(st_->remove("NT_Server", {{"name", Value::text("NTS2")}}, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(st_->remove("Nope", {}, &count), 2);
    // The vector still holds the entry of the first update, which would spoil the count below.
    changes.clear();
    // Removing a class removes its objects and reports them: NTS1 is the one left, hence one
    // change. The query of the superclass at the end then finds nothing.
    EXPECT_EQ(st_->remove_class("NT_Server", &changes), 0);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(st_->remove_class("NT_Server"), 2);
    st_->query("NetObject", {}, &rows);
    EXPECT_TRUE(rows.empty());
}

TEST_F(StoreTest, DefinitionsRefusedAndLinksNeitherCheckedNorUnique) {
    // Class names are compared without case, so this one is taken by NT_Server.
    EXPECT_EQ(st_->define_class("NT_SERVER", "", {}), 42);
    EXPECT_EQ(st_->define_class("X", "Nope", {}), 2);
    EXPECT_EQ(st_->define_class(std::string(31, 'C'), "", {}), 9);
    EXPECT_EQ(st_->define_class("X", "", {{std::string(31, 'a'), kText}}), 9);
    EXPECT_EQ(st_->define_class("X", "", {{"a", 2}}), 8);
    // An attribute may not repeat an inherited one, compared without case: owner comes from
    // NetObject. The next line shows the same for name, which even a class without a superclass
    // already has.
    EXPECT_EQ(st_->define_class("X", "NetObject", {{"OWNER", kText}}), 10);
    EXPECT_EQ(st_->define_class("X", "", {{"Name", kText}}), 10);
    // Each refused definition of X left nothing behind, not even the bare class.
    EXPECT_EQ(st_->class_name("x"), "");
    Uuid nowhere{};
    // A UUID given to no object. Two identical links to it are accepted, so links need neither
    // existing ends nor distinct ones, and objects without a name don't collide with each other.
    nowhere[0] = 7;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(st_->create("Inclusion", {{"parent_uuid", Value::uuid(nowhere)}, {"child_uuid", Value::uuid(nowhere)}},
                              nullptr, nullptr),
                  0);
}

TEST_F(StoreTest, PersistsAndSeedTransactionIsAllOrNothing) {
    const Uuid a = make("NT_Server", "NTS1", {{"slots", Value::integer(3)}});
    // transaction() returns what the function returns, and an answer other than 0 undoes
    // everything done inside it. NTS9 is accepted at first, then lost when the taken name NTS1
    // answers 42.
    int r = st_->transaction([&] {
        EXPECT_EQ(st_->create("NT_Server", {{"name", Value::text("NTS9")}}, nullptr, nullptr), 0);
        return st_->create("NT_Server", {{"name", Value::text("NTS1")}}, nullptr, nullptr);
    });
    EXPECT_EQ(r, 42);
    // Reading through a newly opened store shows what reached the file, for the objects and for
    // the class definitions alike.
    reopen();
    std::vector<Object> rows;
    ASSERT_EQ(st_->query("NT_Server", {}, &rows), 0);
    ASSERT_EQ(rows.size(), 1u) << "the refused seed wrote nothing";
    EXPECT_EQ(rows[0].uuid, a);
    EXPECT_EQ(rows[0].find("slots")->as_int(), 3);
    EXPECT_EQ(st_->classes().size(), 3u);
}

// Lookups by a value (a parent's links, a name) find exactly what a walk of the class would: the
// links of one parent among those of others, an object of another class holding the same value left
// out, subclasses in, texts compared without case beyond ASCII, a changed or removed value no longer
// found, an empty text meeting the objects without the attribute.
TEST_F(StoreTest, LookupsByValueMeetWhatTheClassWalkMeets) {
    const Uuid p1 = make("NetObject", "P1"), p2 = make("NetObject", "P2");
    std::vector<Uuid> of_p1;
    for (int i = 0; i < 70; ++i) {
        Uuid u{};
        // Every seventh link, i = 0, 7, ... 63, belongs to P1: 10 of the 70, scattered among the
        // 60 of P2. All 70 have P1 as child.
        const Uuid& parent = i % 7 == 0 ? p1 : p2;
        ASSERT_EQ(st_->create("Inclusion", {{"parent_uuid", Value::uuid(parent)}, {"child_uuid", Value::uuid(p1)},
                                            {"child_sequence_no", Value::integer(i % 3)}},
                              &u, nullptr),
                  0);
        // Comparing addresses works because parent is a reference to p1 or p2 themselves; if it
        // were a copy, this would never hold.
        if (&parent == &p1) of_p1.push_back(u);
    }
    std::vector<Object> rows;
    ASSERT_EQ(st_->query("Inclusion", {{"parent_uuid", Value::uuid(p1)}}, &rows), 0);
    ASSERT_EQ(rows.size(), of_p1.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].uuid, of_p1[i]) << "in creation order";
    // Two criteria: the rarer narrows, both hold.
    ASSERT_EQ(st_->query("Inclusion", {{"child_uuid", Value::uuid(p1)}, {"parent_uuid", Value::uuid(p1)},
                                       {"child_sequence_no", Value::integer(0)}},
                         &rows),
              0);
    EXPECT_EQ(rows.size(), 4u);  // i = 0, 21, 42, 63
    // The argument creates the parent on the spot: an object that exists but has no links, so the
    // lookup must come back empty rather than fail.
    ASSERT_EQ(st_->query("Inclusion", {{"parent_uuid", Value::uuid(make("NetObject", "Lone"))}}, &rows), 0);
    EXPECT_TRUE(rows.empty());
    ASSERT_EQ(st_->query("NetObject", {{"name", Value::text("p1")}}, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uuid, p1);

    // Names without case, Unicode included; the class and its subclasses only.
    const Uuid e = make("NT_Server", "\xc3\xa9" "cole");  // "école"
    make("Inclusion", "\xc3\x89" "COLE");                // "ÉCOLE", another class
    ASSERT_EQ(st_->query("NetObject", {{"name", Value::text("\xc3\x89" "cOLE")}}, &rows), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uuid, e);
    Uuid dup{};
    EXPECT_EQ(st_->create("NT_Server", {{"name", Value::text("\xc3\x89" "COLE")}}, &dup, nullptr), 42) << "the name is taken without case";
    // The NT_Server object with this name doesn't stand in the way, although a query of NetObject
    // would return it: uniqueness looks at the exact class, queries at the subclasses too.
    EXPECT_EQ(st_->create("NetObject", {{"name", Value::text("\xc3\x89" "COLE")}}, &dup, nullptr), 0) << "in exactly another class it is not";
    // A changed name is found by its new value only; a removed object not at all.
    int n = 0;
    ASSERT_EQ(st_->update("NT_Server", {{"uuid", Value::uuid(e)}}, {{"name", Value::text("Lyc\xc3\xa9" "e")}}, &n), 0);
    // The query has to name NT_Server: NetObject now has an ÉCOLE of its own, created just above,
    // which a query of the superclass would find.
    ASSERT_EQ(st_->query("NT_Server", {{"name", Value::text("\xc3\xa9" "cole")}}, &rows), 0);
    EXPECT_TRUE(rows.empty());
    ASSERT_EQ(st_->query("NT_Server", {{"name", Value::text("LYC\xc3\x89" "E")}}, &rows), 0);
    EXPECT_EQ(rows.size(), 1u);
    ASSERT_EQ(st_->remove("NT_Server", {{"name", Value::text("lyc\xc3\xa9" "e")}}, &n), 0);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(st_->query("NT_Server", {{"name", Value::text("lyc\xc3\xa9" "e")}}, &rows), 0);
    EXPECT_TRUE(rows.empty());
    // An empty text is the default: it meets the objects that never had the attribute.
    ASSERT_EQ(st_->query("NetObject", {{"owner", Value::text("")}, {"name", Value::text("P2")}}, &rows), 0);
    // P2 was created without an owner, so only the default can meet the empty text.
    EXPECT_EQ(rows.size(), 1u);
}

// A store written before the texts were kept with their upper-cased form: opened, its names are found
// and checked without case as before.
TEST_F(StoreTest, AnEarlierStoreIsFoundByNameAfterOpening) {
    make("NT_Server", "Gro\xc3\x9f");  // "Groß"
    // The store is closed before its file is changed through a connection of the test's own.
    st_.reset();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_ / "worldview" / "repository.db").c_str(), &db), SQLITE_OK);
        // The index goes first, since SQLite refuses to drop a column that an index uses.
        const char* back = "DROP INDEX vals_text; ALTER TABLE vals DROP COLUMN ukey;";
        ASSERT_EQ(sqlite3_exec(db, back, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // Opening has to bring back the dropped column and fill it for the rows already there; both
    // the lookup and the uniqueness check below are made on an object stored before that.
    ASSERT_NO_FATAL_FAILURE(reopen());
    std::vector<Object> rows;
    ASSERT_EQ(st_->query("NT_Server", {{"name", Value::text("GRO\xc3\x9f")}}, &rows), 0);
    EXPECT_EQ(rows.size(), 1u);
    Uuid dup{};
    EXPECT_EQ(st_->create("NT_Server", {{"name", Value::text("gro\xc3\x9f")}}, &dup, nullptr), 42);
}

// While the store stays open, its write-ahead log is copied into the database file once it holds
// enough pages (the checkpoints of the store's own thread), rather than growing with every write.
TEST_F(StoreTest, TheLogIsCopiedIntoTheDatabaseWhileTheStoreIsOpen) {
    const fs::path db = dir_ / "worldview" / "repository.db";
    // Measured while the store is open, because writes go to the log first and this file grows
    // only when pages are copied over. Closing the store instead could copy them too, and the test
    // would then prove nothing about the store's thread.
    const uintmax_t before = fs::file_size(db);
    for (int i = 0; i < 400; ++i) make("NT_Server", ("NTS" + std::to_string(i)).c_str(), {{"owner", Value::text("ops")}});
    // Waits (real time, bounded) for the checkpointer's thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::file_size(db) < before + 16 * 4096 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // 16 pages of 4096 bytes, 65,536 bytes in all. The loop above also ends at its deadline, so
    // the size is checked again here.
    EXPECT_GE(fs::file_size(db), before + 16 * 4096) << "the database file still holds " << fs::file_size(db) << " bytes";
    std::vector<Object> rows;
    ASSERT_EQ(st_->query("NT_Server", {}, &rows), 0);
    EXPECT_EQ(rows.size(), 400u);
}

TEST(UuidText, RoundTripInGuidForm) {
    Uuid u{};
    // Braces and mixed case are accepted on input; the text made from the bytes has neither.
    ASSERT_TRUE(parse_uuid("{0123ABCD-4567-89ab-cdef-0011223344FF}", &u));
    // The field 0123ABCD is stored as CD AB 23 01, so its last pair of digits comes first.
    EXPECT_EQ(u[0], 0xCD) << "the first field is little-endian in the bytes";
    EXPECT_EQ(uuid_text(u), "0123abcd-4567-89ab-cdef-0011223344ff");
    // In turn: nothing at all, one digit too few, a plus where a hyphen belongs, and a letter that
    // is no hex digit.
    for (const char* bad : {"", "0123abcd-4567-89ab-cdef-0011223344f", "0123abcd+4567-89ab-cdef-0011223344ff",
                            "0123abcg-4567-89ab-cdef-0011223344ff"})
        EXPECT_FALSE(parse_uuid(bad, &u)) << bad;
}

}  // namespace
