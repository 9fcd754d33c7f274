// The provider's database across restarts: the same ids, values and rows in the same order after a
// reopen; nothing committed lost when a writing process is killed; one provider per database;
// failed changes leave it as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "provider_helpers.h"

namespace {

using namespace provider_test;

constexpr DmiId kCounters = 2;
constexpr DmiId kFans = 3;

class DmiProviderPersistence : public ProviderFixture {};

TEST_F(DmiProviderPersistence, ReopenKeepsIdsValuesAndRowOrder) {
    const DmiId c = install_sample();
    const DmiId c2 = install_sample();
    const std::string installed = get(1, 1, 5);
    ASSERT_EQ(session->DmiSetAttribute(h, c, kCounters, 7, DMI_SET, nullptr, value(V::s("persisted")).get()), 0u);
    ASSERT_EQ(session->DmiSetAttribute(h, c, kCounters, 5, DMI_SET, nullptr, value(V::i64(-7)).get()), 0u);
    ASSERT_EQ(session->DmiSetAttribute(h, c, kFans, 4, DMI_SET, values({{1, V::i(1)}}).get(), value(V::i(1)).get()), 0u);
    for (int k : {20, 5, 12}) ASSERT_EQ(session->DmiAddRow(h, row(c, kFans, {{1, V::i(k)}}, {}).get()), 0u);
    ASSERT_EQ(session->DmiDeleteRow(h, row(c, kFans, {{1, V::i(2)}}, {}).get()), 0u);
    ASSERT_EQ(session->DmiAddRow(h, row(1, 2, {},
                                        {{1, V::s("dce")},
                                         {2, V::s("ncalrpc")},
                                         {3, V::s("console-4711")},
                                         {4, V::i(1024)},
                                         {5, V::d("29991230000000.000000+000")},
                                         {6, V::d("30000101000000.000000+000")},
                                         {7, V::i(1)}})
                                        .get()),
              0u);
    ASSERT_EQ(session->DmiAddLanguage(h, file_data(DMI_MIF_FILE_DATA, read_file(kMifDir / "sample_chassis_fr.mif")).get(),
                                      c, nullptr),
              0u);
    ASSERT_EQ(switches().set_access(c, kCounters, 3, MIF_READ_WRITE), 0u);
    ASSERT_EQ(session->DmiDeleteComponent(h, c2), 0u);
    DmiErrorStatus end = 0;
    const auto fans = walk(c, kFans, {}, &end);
    const auto before = components();

    close();
    open();
    EXPECT_EQ(components(), before);
    EXPECT_EQ(get(1, 1, 5), installed);  // component 1 is not made again
    EXPECT_EQ(get(c, kCounters, 7), "s:persisted");
    EXPECT_EQ(get(c, kCounters, 5), "i64:-7");
    EXPECT_EQ(walk(c, kFans, {}, &end), fans);
    EXPECT_EQ(walk(c, kFans, {1}, &end),
              (std::vector<std::string>{"[1=i:1] 1=i:1", "[1=i:3] 1=i:3", "[1=i:20] 1=i:20", "[1=i:5] 1=i:5",
                                        "[1=i:12] 1=i:12"}));
    EXPECT_EQ(get(c, kFans, 4, {{1, V::i(1)}}), "i:1");
    DmiErrorStatus st = 0;
    EXPECT_EQ(read_row(1, 2, DMI_FIRST, {}, {3, 6}, &st),
              "[1=s:dce 2=s:ncalrpc 3=s:console-4711 4=i:1024] 3=s:console-4711 6=d:30000101000000.000000+000");
    DmiStringList* langs = nullptr;
    ASSERT_EQ(session->DmiListLanguages(h, 0, c, &langs), 0u);
    EXPECT_EQ(langs->size, 2u);
    DmiFreeStringList(langs, nullptr);
    DmiAttributeList* attrs = nullptr;
    ASSERT_EQ(session->DmiListAttributes(h, DMI_UNIQUE, 0, 0, 0, c, kCounters, 3, &attrs), 0u);
    EXPECT_EQ(attrs->list[0].access, MIF_READ_WRITE);
    DmiFreeAttributeList(attrs, nullptr);
    // Ids go on from where they were: the deleted component's is not given out again.
    EXPECT_EQ(install_sample(), c2 + 1);
    // A row added after the reopen comes after the others.
    ASSERT_EQ(session->DmiAddRow(h, row(c, kFans, {{1, V::i(2)}}, {}).get()), 0u);
    EXPECT_EQ(walk(c, kFans, {1}, &end).back(), "[1=i:2] 1=i:2");
}

TEST_F(DmiProviderPersistence, FailedChangesLeaveTheDatabaseAsItWas) {
    const DmiId c = install_sample();
    const auto before = components();
    DmiId id = 0;
    std::string bad = sample_mif();
    bad.replace(bad.find("Value = 27"), 10, "Value = \"27\"");  // a string for a gauge
    std::vector<std::string> errors;
    EXPECT_EQ(install(bad, &id, &errors), DMIERR_BAD_MIF_FILE);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("line "), std::string::npos);
    // One bad value in a multiple set: nothing of it written.
    std::vector<Owned<DmiRowData>> rows;
    rows.push_back(row(c, kCounters, {}, {{4, V::i(99)}, {7, V::s(std::string(300, 'y'))}}));
    EXPECT_EQ(session->DmiSetMultiple(h, DMI_SET, multi(std::move(rows)).get()), DMIERR_VALUE_EXCEEDS_MAXSIZE);
    close();
    open();
    EXPECT_EQ(components(), before);
    EXPECT_EQ(get(c, kCounters, 4), "i:-40");
    EXPECT_EQ(install_sample(), c + 1);
}

TEST_F(DmiProviderPersistence, OneProviderPerDatabase) {
    // The open database keeps its write-ahead log beside it.
    EXPECT_EQ(provider->database(), site_.machine("SERVER").root / "dmi" / "provider.db");
    EXPECT_TRUE(fs::exists(provider->database().string() + "-wal"));
    DmiErrorStatus st = 0;
    std::string error;
    auto second = dp::Provider::open(options(), &st, &error);
    EXPECT_FALSE(second);
    EXPECT_EQ(st, DMIERR_SP_INACTIVE);
    EXPECT_NE(error.find("another provider"), std::string::npos) << error;
    close();
    second = dp::Provider::open(options(), &st);
    EXPECT_TRUE(second);
}

TEST_F(DmiProviderPersistence, RefusesFilesThatAreNoProviderDatabase) {
    close();
    const auto file = site_.machine("SERVER").root / "dmi" / "provider.db";
    fs::remove(file);
    fs::remove(file.string() + "-wal");
    {
        std::ofstream out(file, std::ios::binary);
        out << std::string(4096, 'x');
    }
    DmiErrorStatus st = 0;
    std::string error;
    EXPECT_FALSE(dp::Provider::open(options(), &st, &error));
    EXPECT_EQ(st, DMIERR_DATABASE_CORRUPT);
    EXPECT_NE(error.find("provider.db"), std::string::npos) << error;

    // An SQLite database of something else.
    fs::remove(file);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE other(x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(dp::Provider::open(options(), &st, &error));
    EXPECT_EQ(st, DMIERR_DATABASE_CORRUPT);
    EXPECT_NE(error.find("not a service provider database"), std::string::npos) << error;
}

// A child process writes rows and values and tells the parent of each call that returned 0; the
// parent kills it in the middle of its writes. Every acknowledged write is in the database.
TEST_F(DmiProviderPersistence, KilledWriterLosesNothingItHadCommitted) {
    const DmiId c = install_sample();
    close();
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(acks[0]);
        auto p = dp::Provider::open({}, nullptr);
        if (!p) _exit(2);
        auto s = p->open_session();
        DmiHandle ch = 0;
        if (s->DmiRegister(&ch)) _exit(3);
        for (int32_t i = 100;; ++i) {
            if (s->DmiAddRow(ch, row(c, kFans, {{1, V::i(i)}}, {{5, V::g(static_cast<uint32_t>(i))}}).get())) _exit(4);
            if (s->DmiSetAttribute(ch, c, kCounters, 4, DMI_SET, nullptr, value(V::i(i)).get())) _exit(5);
            if (write(acks[1], &i, sizeof i) != sizeof i) _exit(6);
        }
    }
    ::close(acks[1]);
    int32_t last = 0;
    int count = 0;
    while (count < 250 && read(acks[0], &last, sizeof last) == sizeof last) ++count;
    kill(pid, SIGKILL);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ::close(acks[0]);
    ASSERT_EQ(count, 250) << "the writer stopped early: " << (WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1);
    ASSERT_TRUE(WIFSIGNALED(wstatus));

    open();
    DmiErrorStatus end = 0;
    const auto rows = walk(c, kFans, {1, 5}, &end);
    EXPECT_EQ(end, DMIERR_ROW_NOT_FOUND);
    // The three rows of the MIF, then one per write in the order written: every acknowledged one,
    // and those the child committed after the parent's last read and before the kill.
    ASSERT_GE(rows.size(), 3u + static_cast<size_t>(last - 99));
    const int32_t written = 99 + static_cast<int32_t>(rows.size() - 3);
    for (int32_t i = 100; i <= written; ++i) {
        const std::string k = std::to_string(i);
        EXPECT_EQ(rows[static_cast<size_t>(3 + i - 100)], "[1=i:" + k + "] 1=i:" + k + " 5=g:" + k);
    }
    // The set that follows each row: done for every row but perhaps the last.
    const std::string offset = get(c, kCounters, 4);
    EXPECT_TRUE(offset == "i:" + std::to_string(written) || offset == "i:" + std::to_string(written - 1)) << offset;
}

}  // namespace
