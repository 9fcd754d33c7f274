// CAWVAPI through its ordinals against a real wvrepod of a temporary site: each call's answers, rows
// by handle and in buffers, the cursor limit, notifications queued and posted, and a daemon that
// goes away, stops answering or answers garbage.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <cstring>
#include <thread>

#include "base/module.h"
#include "base/resource.h"
#include "dmispd_helpers.h"
#include "ui/message.h"
#include "ui/ui_constants.h"
#include "ui/window.h"
#include "worldview/client.h"
#include "worldview/testing.h"
#include "worldview/wvapi.h"

namespace {

using namespace dmispd_test;
namespace wv = rwd::worldview;

// The API bound by ordinal, as the service binds it.
struct Api {
    HMODULE module = nullptr;
    template <class F>
    F* at(int n) {
        return reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCE(n))));
    }
#define WV_API_POINTER(Number, Name) decltype(&::Name) Name = nullptr;
    WV_API_CALLS(WV_API_POINTER)
#undef WV_API_POINTER
    bool load() {
        module = LoadLibrary("CAWVAPI.dll");
        if (!module) return false;
#define WV_API_BIND(Number, Name) Name = at<std::remove_pointer_t<decltype(Name)>>(Number);
        WV_API_CALLS(WV_API_BIND)
#undef WV_API_BIND
        return WvApiOpen && WvApiDeliverToWindow;
    }
};

constexpr const char* kClasses = R"(class NetObject - owner:text
class NT_Server NetObject slots:int
class Inclusion - parent_uuid:uuid child_uuid:uuid parent_class:text child_class:text child_sequence_no:int
)";

using rwd::worldview::testing::repo_pid;

class WvApiTest : public ::testing::Test {
protected:
    WvApiTest() : site_({{"WVREPO", Kind::WinNT}, {"OTHER", Kind::WinNT}}) {}
    void SetUp() override {
        site_.use_machine("WVREPO");
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(api_.load());
        ASSERT_EQ(api_.WvApiOpen("RWD_V_1_1", &ctx_, 0), 0);
        ASSERT_EQ(api_.WvApiConnect(ctx_, "wvrepo", &conn_), 0);
        tool("seed", kClasses);
    }
    void TearDown() override {
        if (ctx_) api_.WvApiClose(&ctx_);
        signal_and_wait(repo_pid(site_.machine("WVREPO")), SIGTERM);
    }
    void start() {
        const ToolRun r = run_tool(site_.dir(), "wvrepod", {"--machine", "WVREPO", "--test-switches"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // A seed or a fault switch, which must be accepted.
    std::string tool(const char* what, const std::string& text) {
        int answer = -1;
        const std::string out = rwd::worldview::testing::repo_op("WVREPO", what, text, &answer);
        EXPECT_EQ(answer, 0) << what << " " << text << ": " << out;
        return out;
    }
    WVHANDLE record(std::initializer_list<std::pair<const char*, std::string>> texts, const unsigned char* uuid = nullptr) {
        WVHANDLE r = 0;
        EXPECT_EQ(api_.WvApiNewRecord(&r, 8), 0);
        if (uuid) {
            EXPECT_EQ(api_.WvApiSetAttr(r, "uuid", WV_UUID, 16, uuid, 0), 0);
        }
        for (auto& [n, v] : texts) EXPECT_EQ(api_.WvApiSetAttr(r, n, WV_TEXT, int(v.size()), v.data(), 0), 0);
        return r;
    }
    int create(const char* cls, std::initializer_list<std::pair<const char*, std::string>> texts,
               const unsigned char* uuid = nullptr) {
        WVHANDLE r = record(texts, uuid);
        const int a = api_.WvApiCreate(conn_, cls, r);
        api_.WvApiFreeRecord(&r);
        return a;
    }
    WVHANDLE by_name(const char* name) {
        WVHANDLE c = 0;
        EXPECT_EQ(api_.WvApiNewCriteria(&c, 1), 0);
        EXPECT_EQ(api_.WvApiAddCriterion(c, "name", WV_TEXT, int(std::strlen(name)), name, 0, 1), 0);
        return c;
    }
    TempSite site_;
    Api api_;
    WVHANDLE ctx_ = 0, conn_ = 0;
};

TEST_F(WvApiTest, RecordsCriteriaAndCreateAnswers) {
    WVHANDLE r = 0, bad = 0;
    EXPECT_EQ(api_.WvApiOpen("", &bad, 0), 10);
    EXPECT_EQ(api_.WvApiOpen(std::string(32, 'a').c_str(), &bad, 0), 10);
    EXPECT_EQ(api_.WvApiOpen("x", &bad, 1), 10);
    EXPECT_EQ(api_.WvApiConnect(ctx_, "NOSUCH", &bad), 11);
    EXPECT_EQ(api_.WvApiConnect(ctx_ + 1000, "WVREPO", &bad), 4);
    for (int n : {0, 65}) EXPECT_EQ(api_.WvApiNewRecord(&r, n), 10) << n;
    for (int n : {0, 17}) EXPECT_EQ(api_.WvApiNewCriteria(&r, n), 10) << n;
    ASSERT_EQ(api_.WvApiNewRecord(&r, 1), 0);
    const int four = 4;
    EXPECT_EQ(api_.WvApiSetAttr(r, "slots", WV_INT, 2, &four, 0), 10) << "an integer is 4 bytes";
    EXPECT_EQ(api_.WvApiSetAttr(r, "slots", 3, 4, &four, 0), 10) << "no type 3";
    EXPECT_EQ(api_.WvApiSetAttr(r, "slots", WV_INT, 4, &four, 1), 10) << "reserved";
    EXPECT_EQ(api_.WvApiSetAttr(r, "slots", WV_INT, 4, &four, 0), 0);
    EXPECT_EQ(api_.WvApiSetAttr(r, "name", WV_TEXT, 1, "x", 0), 10) << "the record is full";
    WVHANDLE c = by_name("x");
    EXPECT_EQ(api_.WvApiAddCriterion(c, "label", WV_TEXT, 1, "x", 0, 1), 10) << "the list is full";
    EXPECT_EQ(api_.WvApiFreeCriteria(&c), 0);
    EXPECT_EQ(c, 0u);
    ASSERT_EQ(api_.WvApiNewCriteria(&c, 2), 0);
    EXPECT_EQ(api_.WvApiAddCriterion(c, "name", WV_TEXT, 1, "x", 1, 1), 10) << "only equality";
    EXPECT_EQ(api_.WvApiAddCriterion(c, "name", WV_TEXT, 1, "x", 0, 0), 10) << "only and";
    api_.WvApiFreeCriteria(&c);

    unsigned char id[16] = {1, 2, 3};
    EXPECT_EQ(create("NT_Server", {{"name", "NTS1"}}, id), 0);
    EXPECT_EQ(create("NetObject", {{"name", "Other"}}, id), 42) << "the uuid is taken";
    EXPECT_EQ(create("NT_Server", {{"name", "nts1"}}), 42) << "the name is taken within the class";
    EXPECT_EQ(create("NetObject", {{"name", "NTS1"}}), 0) << "not in the superclass";
    EXPECT_EQ(api_.WvApiCreate(conn_, "NT_Server", r), 0) << "a record without name or uuid";
    struct Refusal {
        const char* cls;
        const char* attr;
        int detail;
    } refusals[] = {{"Nope", "name", 2}, {"NetObject", "slots", 7}, {"NetObject", "class_name", 13}};
    for (const Refusal& f : refusals) {
        EXPECT_EQ(create(f.cls, {{f.attr, "v"}}), 29) << f.cls << " " << f.attr;
        char text[8];
        int native = 0;
        EXPECT_EQ(api_.WvApiCreateError(conn_, text, sizeof text, &native), f.detail);
        EXPECT_EQ(native, f.detail);
        EXPECT_LT(std::strlen(text), sizeof text) << "cut to the buffer";
    }
    api_.WvApiFreeRecord(&r);
    ASSERT_EQ(api_.WvApiNewRecord(&r, 2), 0);
    const std::string long_text(256, 'x');
    EXPECT_EQ(api_.WvApiSetAttr(r, "label", WV_TEXT, 256, long_text.data(), 0), 10) << "a text of 256 bytes";
    EXPECT_EQ(api_.WvApiSetAttr(r, "label", WV_TEXT, 255, long_text.data(), 0), 0);
    api_.WvApiFreeRecord(&r);
    EXPECT_EQ(api_.WvApiFreeRecord(&r), 4) << "a freed record is stale";
    EXPECT_EQ(api_.WvApiCreate(conn_, "NT_Server", r), 4);

    // Update and delete.
    WVHANDLE crit = by_name("NTS1"), upd = record({{"label", "one"}});
    EXPECT_EQ(api_.WvApiUpdate(conn_, "NT_Server", crit, upd), 0);
    WVHANDLE none = by_name("none");
    EXPECT_EQ(api_.WvApiUpdate(conn_, "NT_Server", none, upd), 15);
    WVHANDLE cls = record({{"class_name", "x"}});
    EXPECT_EQ(api_.WvApiUpdate(conn_, "NT_Server", crit, cls), 10);
    int count = -1;
    EXPECT_EQ(api_.WvApiDelete(conn_, "NetObject", crit, &count), 0);
    EXPECT_EQ(count, 2) << "the subclass's object too";
    EXPECT_EQ(api_.WvApiDelete(conn_, "Nope", 0, &count), 2);
    EXPECT_EQ(api_.WvApiRemoveClass(conn_, "NetObject"), 10);
    EXPECT_EQ(api_.WvApiRemoveClass(conn_, "NT_Server"), 0);
    EXPECT_EQ(api_.WvApiRemoveClass(conn_, "NT_Server"), 2);
    for (WVHANDLE* h : {&crit, &upd, &none, &cls}) api_.WvApiFreeRecord(h);
}

TEST_F(WvApiTest, RowsByHandleAndInBuffers) {
    unsigned char a[16] = {0xA}, b[16] = {0xB};
    ASSERT_EQ(create("NT_Server", {{"name", "NTS1"}, {"address", "127.0.0.5"}}, a), 0);
    ASSERT_EQ(create("NetObject", {{"name", "Router"}}, b), 0);
    WVHANDLE cur = 0, row = 0, val = 0;
    int rows = 0;
    ASSERT_EQ(api_.WvApiQuery(conn_, "NetObject", 0, nullptr, 0, &cur, &rows, 0, nullptr), 0);
    EXPECT_EQ(rows, 2);
    ASSERT_EQ(api_.WvApiFetch(cur, &row, nullptr), 0);
    int type = 0, size = 256;
    ASSERT_EQ(api_.WvApiRowAttr(row, "address", &type, &size, &val), 0);
    EXPECT_EQ(type, WV_TEXT);
    EXPECT_EQ(size, 9);
    char text[256];
    api_.WvApiCopyText(val, size + 1, text);
    EXPECT_STREQ(text, "127.0.0.5");
    unsigned char u[16];
    EXPECT_EQ(api_.WvApiCopyUuid(val, u), 8) << "not a UUID";
    size = 4;
    EXPECT_EQ(api_.WvApiRowAttr(row, "address", &type, &size, &val), 9);
    EXPECT_EQ(size, 9) << "the size needed";
    size = 4;
    EXPECT_EQ(api_.WvApiRowAttr(row, "slots", &type, &size, &val), 16) << "null";
    EXPECT_EQ(api_.WvApiRowAttr(row, "nope", &type, &size, &val), 7);
    size = 16;
    ASSERT_EQ(api_.WvApiRowAttr(row, "uuid", &type, &size, &val), 0);
    ASSERT_EQ(api_.WvApiCopyUuid(val, u), 0);
    EXPECT_EQ(0, std::memcmp(u, a, 16)) << "creation order";
    size = 4;
    ASSERT_EQ(api_.WvApiRowAttr(row, "address_type", &type, &size, &val), 0);
    int n = -1;
    api_.WvApiCopyInt(val, &n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(api_.WvApiFetch(cur, &row, nullptr), 14) << "the last row";
    EXPECT_EQ(api_.WvApiCopyInt(val, &n), 4) << "a value lives until the next fetch";
    EXPECT_EQ(api_.WvApiFetch(cur, &row, nullptr), 15);
    EXPECT_EQ(api_.WvApiCloseCursor(&cur), 0);
    EXPECT_EQ(api_.WvApiFetch(cur, &row, nullptr), 4);

    // class_name narrows a superclass query; unknown class, criterion and column.
    WVHANDLE crit = 0;
    api_.WvApiNewCriteria(&crit, 1);
    api_.WvApiAddCriterion(crit, "class_name", WV_TEXT, 9, "nt_server", 0, 1);
    ASSERT_EQ(api_.WvApiQuery(conn_, "NetObject", crit, nullptr, 0, &cur, &rows, 0, nullptr), 0);
    EXPECT_EQ(rows, 1);
    api_.WvApiCloseCursor(&cur);
    EXPECT_EQ(api_.WvApiQuery(conn_, "Nope", 0, nullptr, 0, &cur, &rows, 0, nullptr), 2);
    api_.WvApiFreeCriteria(&crit);
    crit = by_name("x");
    api_.WvApiFreeCriteria(&crit);

    // Mode 10: a link's columns in the library's buffer, a null child_uuid with its null byte.
    const std::string pc = "NetObject";
    WVHANDLE link = 0;
    api_.WvApiNewRecord(&link, 4);
    api_.WvApiSetAttr(link, "parent_uuid", WV_UUID, 16, b, 0);
    api_.WvApiSetAttr(link, "child_uuid", WV_UUID, 16, a, 0);
    api_.WvApiSetAttr(link, "child_class", WV_TEXT, 9, "NT_Server", 0);
    ASSERT_EQ(api_.WvApiCreate(conn_, "Inclusion", link), 0);
    api_.WvApiFreeRecord(&link);
    api_.WvApiNewRecord(&link, 1);
    api_.WvApiSetAttr(link, "parent_uuid", WV_UUID, 16, b, 0);
    ASSERT_EQ(api_.WvApiCreate(conn_, "Inclusion", link), 0);
    api_.WvApiFreeRecord(&link);
    api_.WvApiNewCriteria(&crit, 1);
    api_.WvApiAddCriterion(crit, "parent_uuid", WV_UUID, 16, b, 0, 1);
    void* buffer = nullptr;
    EXPECT_EQ(api_.WvApiQuery(conn_, "Inclusion", crit, "uuid,nope", 10, &cur, &rows, 0, &buffer), 7);
    ASSERT_EQ(api_.WvApiQuery(conn_, "Inclusion", crit, "uuid,child_uuid,child_class", 10, &cur, &rows, 0, &buffer), 0);
    ASSERT_EQ(rows, 2);
    const unsigned char* buf = nullptr;
    int value = 0, null = 0;
    EXPECT_EQ(api_.WvApiColumn(cur, "child_uuid", &buf, &value, &null), 10) << "no current row";
    ASSERT_EQ(api_.WvApiFetch(cur, &row, &buffer), 0);
    ASSERT_EQ(api_.WvApiColumn(cur, "child_class", &buf, &value, &null), 0);
    EXPECT_EQ(buf, buffer);
    EXPECT_EQ(buf[null], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(buf + value), "NT_Server");
    ASSERT_EQ(api_.WvApiColumn(cur, "child_uuid", &buf, &value, &null), 0);
    EXPECT_EQ(0, std::memcmp(buf + value, a, 16));
    EXPECT_EQ(api_.WvApiColumn(cur, "name", &buf, &value, &null), 7) << "not a column of the query";
    ASSERT_EQ(api_.WvApiFetch(cur, &row, &buffer), 14);
    ASSERT_EQ(api_.WvApiColumn(cur, "child_uuid", &buf, &value, &null), 0);
    EXPECT_EQ(buf[null], 1) << "a null child_uuid";
    api_.WvApiCloseCursor(&cur);
    api_.WvApiFreeCriteria(&crit);
}

TEST_F(WvApiTest, CursorLimitAndPagesOfAQuerySnapshot) {
    // More rows than two pages: the first comes with the query's reply, the others with a fetch each
    // (each replacing the page handed out before it).
    constexpr int kRows = 1100;
    std::string seed;
    for (int i = 0; i < kRows; ++i) seed += "object @n" + std::to_string(i) + " NetObject name=N" + std::to_string(i) + "\n";
    tool("seed", seed);
    std::vector<WVHANDLE> open;
    int rows = 0;
    for (int i = 0; i < 64; ++i) {
        WVHANDLE c = 0;
        ASSERT_EQ(api_.WvApiQuery(conn_, "NetObject", 0, nullptr, 0, &c, &rows, 0, nullptr), 0) << i;
        open.push_back(c);
    }
    WVHANDLE c = 0;
    EXPECT_EQ(api_.WvApiQuery(conn_, "NetObject", 0, nullptr, 0, &c, &rows, 0, nullptr), 12);
    api_.WvApiCloseCursor(&open.back());
    open.pop_back();
    ASSERT_EQ(api_.WvApiQuery(conn_, "NetObject", 0, nullptr, 0, &c, &rows, 0, nullptr), 0) << "a close frees one";
    // Another connection deletes everything: the open query still walks its rows in order, the page
    // after the first from the daemon's snapshot.
    WVHANDLE other = 0;
    ASSERT_EQ(api_.WvApiConnect(ctx_, "\\\\WVREPO", &other), 0);
    int count = 0;
    ASSERT_EQ(api_.WvApiDelete(other, "NetObject", 0, &count), 0);
    EXPECT_EQ(count, kRows);
    tool("fault", "counts reset");
    WVHANDLE row = 0;
    int got = 0, a = 0;
    while ((a = api_.WvApiFetch(c, &row, nullptr)) == 0 || a == 14) {
        int type, size = 256;
        WVHANDLE v;
        ASSERT_EQ(api_.WvApiRowAttr(row, "name", &type, &size, &v), 0);
        char name[16];
        api_.WvApiCopyText(v, sizeof name, name);
        EXPECT_EQ(std::string(name), "N" + std::to_string(got));
        ++got;
        if (a == 14) break;
    }
    EXPECT_EQ(got, kRows);
    EXPECT_NE(tool("fault", "counts").find("fetch\t2\n"), std::string::npos) << "one fetch each for the second and third page";
    for (WVHANDLE& h : open) api_.WvApiCloseCursor(&h);
}

// The open cursors' pages have one budget over all connections (cursor_mib): a query past it answers
// busy (12) with one line in the log, on any connection; a close or a connection's end gives its pages
// back, and a cursor kept open walks its rows as they were.
TEST_F(WvApiTest, OpenCursorsShareOneBudget) {
    signal_and_wait(repo_pid(site_.machine("WVREPO")), SIGTERM);
    site_.set("WVREPO", "wv_limits", "cursor_mib=1");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(api_.WvApiConnect(ctx_, "WVREPO", &conn_), 0);
    // 1,000 rows of about 400 bytes: a few such queries fill 1 MiB.
    constexpr int kRows = 1000;
    const std::string label(200, 'L');
    std::string seed;
    for (int i = 0; i < kRows; ++i)
        seed += "object @n" + std::to_string(i) + " NetObject name=N" + std::to_string(i) + " label=" + label + "\n";
    tool("seed", seed);
    auto query = [&](WVHANDLE conn, WVHANDLE* cur) {
        int rows = 0;
        return api_.WvApiQuery(conn, "NetObject", 0, nullptr, 0, cur, &rows, 0, nullptr);
    };
    std::vector<WVHANDLE> open;
    int a = 0;
    for (int i = 0; i < 10 && a == 0; ++i) {
        WVHANDLE c = 0;
        if ((a = query(conn_, &c)) == 0) open.push_back(c);
    }
    EXPECT_EQ(a, 12) << "the budget ends the queries before ten";
    ASSERT_FALSE(open.empty());
    const size_t held = open.size();
    const std::string log = slurp(site_.machine("WVREPO").log() / "wvrepod.log");
    EXPECT_NE(log.find("queries answered busy: the open cursors hold the budget of 1 MiB (cursor_mib)"), std::string::npos)
        << log;
    WVHANDLE other = 0, c = 0;
    ASSERT_EQ(api_.WvApiConnect(ctx_, "WVREPO", &other), 0);
    EXPECT_EQ(query(other, &c), 12) << "one budget for all connections";
    api_.WvApiCloseCursor(&open.back());
    open.pop_back();
    // The close is not waited for: the other connection's query may come before it is served.
    while ((a = query(other, &c)) == 12) std::this_thread::yield();
    ASSERT_EQ(a, 0) << "a close gives its pages back";
    // Every row of the cursor, read back page by page as the query saw it.
    WVHANDLE row = 0;
    int got = 0;
    while ((a = api_.WvApiFetch(c, &row, nullptr)) == 0 || a == 14) {
        int type, size = 256;
        WVHANDLE v;
        char text[256] = {};
        ASSERT_EQ(api_.WvApiRowAttr(row, "label", &type, &size, &v), 0);
        api_.WvApiCopyText(v, sizeof text, text);
        EXPECT_EQ(text, label) << got;
        ++got;
        if (a == 14) break;
    }
    EXPECT_EQ(got, kRows);
    api_.WvApiCloseCursor(&c);
    // The first connection's end gives back what its cursors held.
    ASSERT_EQ(api_.WvApiDisconnect(&conn_), 0);
    std::vector<WVHANDLE> again;
    for (size_t i = 0; i < held; ++i) {
        while ((a = query(other, &c)) == 12) std::this_thread::yield();
        ASSERT_EQ(a, 0) << i;
        again.push_back(c);
    }
    for (WVHANDLE& h : again) api_.WvApiCloseCursor(&h);
    api_.WvApiDisconnect(&other);
}

TEST_F(WvApiTest, ManyThreadsShareOneConnection) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 150; ++t)
        threads.emplace_back([&, t] {
            const std::string name = "T" + std::to_string(t);
            if (create("NetObject", {{"name", name}, {"label", name}}) != 0) ++failures;
            WVHANDLE crit = by_name(name.c_str()), cur = 0, row = 0, v = 0;
            int rows = 0, type = 0, size = 256, a = 0;
            char label[16] = {};
            // More queries than the connection's 64 cursors at once: the busy answer 12 is retried.
            while ((a = api_.WvApiQuery(conn_, "NetObject", crit, nullptr, 0, &cur, &rows, 0, nullptr)) == 12)
                std::this_thread::yield();
            if (a != 0 || rows != 1 ||
                api_.WvApiFetch(cur, &row, nullptr) != 14 || api_.WvApiRowAttr(row, "label", &type, &size, &v) != 0)
                ++failures;
            else if (api_.WvApiCopyText(v, sizeof label, label), name != label)
                ++failures;
            api_.WvApiCloseCursor(&cur);
            api_.WvApiFreeCriteria(&crit);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
}

TEST_F(WvApiTest, NotificationsQueuedThenPostedInOrder) {
    WVHANDLE other = 0;
    ASSERT_EQ(api_.WvApiConnect(ctx_, "WVREPO", &other), 0);
    for (WVHANDLE c : {conn_, other}) {
        EXPECT_EQ(api_.WvApiSubscribe(c, 3), 10);
        ASSERT_EQ(api_.WvApiSubscribe(c, WV_CREATED), 0);
        ASSERT_EQ(api_.WvApiSubscribe(c, WV_DELETED), 0);
    }
    unsigned char a[16] = {0x11};
    ASSERT_EQ(create("NT_Server", {{"name", "NTS1"}}, a), 0);  // its own change is reported too
    WVHANDLE crit = by_name("NTS1");
    int count = 0;
    ASSERT_EQ(api_.WvApiDelete(other, "NetObject", crit, &count), 0);
    api_.WvApiFreeCriteria(&crit);

    HWND w = CreateWindowEx(0, "STATIC", "sink", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    EXPECT_EQ(api_.WvApiDeliverToWindow(conn_, nullptr, WM_USER), 10);
    ASSERT_EQ(api_.WvApiDeliverToWindow(conn_, w, WM_USER), 0);
    // The two waiting notifications arrive in order: created, then deleted.
    std::vector<std::pair<int, WVHANDLE>> got;
    ASSERT_TRUE(eventually([&] {
        MSG m;
        while (PeekMessage(&m, w, WM_USER, WM_USER, PM_REMOVE)) got.push_back({int(m.wParam), WVHANDLE(m.lParam)});
        return got.size() >= 2;
    }));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, WV_CREATED);
    EXPECT_EQ(got[1].first, WV_DELETED);
    char cls[WV_NAME_BUFFER], repo[WV_NAME_BUFFER];
    unsigned char u[16];
    ASSERT_EQ(api_.WvApiReadNotification(ctx_, got[0].second, cls, u, repo), 0);
    EXPECT_STREQ(cls, "NT_Server");
    EXPECT_STREQ(repo, "WVREPO");
    EXPECT_EQ(0, std::memcmp(u, a, 16));
    EXPECT_EQ(api_.WvApiReleaseNotification(ctx_, &got[0].second), 0);
    EXPECT_EQ(api_.WvApiReadNotification(ctx_, got[1].second - 0, cls, u, repo), 0);
    WVHANDLE released = got[1].second;
    EXPECT_EQ(api_.WvApiReleaseNotification(ctx_, &got[1].second), 0);
    EXPECT_EQ(api_.WvApiReadNotification(ctx_, released, cls, u, repo), 4);
    EXPECT_EQ(api_.WvApiReleaseNotification(ctx_, &released), 4);

    // A notification of the test's own from another repository, after 72 for kind 2 and after 75.
    tool("fault", "notify 2 NT_Server 00000000-0000-0000-0000-000000000001 ELSEWHERE");
    ASSERT_TRUE(eventually([&] {
        MSG m;
        if (!PeekMessage(&m, w, WM_USER, WM_USER, PM_REMOVE)) return false;
        WVHANDLE h = WVHANDLE(m.lParam);
        api_.WvApiReadNotification(ctx_, h, cls, u, repo);
        api_.WvApiReleaseNotification(ctx_, &h);
        return true;
    }));
    EXPECT_STREQ(repo, "ELSEWHERE");
    ASSERT_EQ(api_.WvApiUnsubscribe(conn_, WV_CREATED), 0);
    ASSERT_EQ(create("NT_Server", {{"name", "NTS2"}}), 0);
    ASSERT_EQ(api_.WvApiStopDelivery(conn_), 0);
    crit = by_name("NTS2");
    ASSERT_EQ(api_.WvApiDelete(other, "NT_Server", crit, &count), 0);
    api_.WvApiFreeCriteria(&crit);
    // A round trip on the connection after both: whatever the daemon sent before it has arrived.
    WVHANDLE cur = 0;
    int rows = 0;
    ASSERT_EQ(api_.WvApiQuery(conn_, "NetObject", 0, nullptr, 0, &cur, &rows, 0, nullptr), 0);
    api_.WvApiCloseCursor(&cur);
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, w, WM_USER, WM_USER, PM_REMOVE)) << "nothing after 72 and 75";
    DestroyWindow(w);
}

// The client core with notifications subscribed: a call reads its own reply and hands on what comes
// before it (a create's own notification comes first), one call or many at once; with no call out the
// listener hands them on; an ended subscription leaves the calls to read their own replies again.
TEST_F(WvApiTest, NotificationsReachTheHandlerWhoeverReadsTheConnection) {
    std::shared_ptr<wv::Client> c, other;
    ASSERT_EQ(wv::Client::connect("WVREPO", "test", &c), 0);
    ASSERT_EQ(wv::Client::connect("WVREPO", "test", &other), 0);
    std::mutex lock;
    std::vector<wv::Uuid> seen;  // created, in the order handed on
    std::map<std::thread::id, int> by_thread;
    c->on_notify([&](const wv::wire::Message& n) {
        std::lock_guard<std::mutex> l(lock);
        if (n.kind == WV_CREATED) seen.push_back(n.uuid);
        ++by_thread[std::this_thread::get_id()];
    });
    auto call = [](wv::Client& on, wv::wire::Op op, int kind, const std::string& name, wv::Uuid* made) {
        wv::wire::Message rq, rp;
        rq.op = op;
        rq.kind = kind;
        rq.class_name = "NetObject";
        if (op == wv::wire::Op::Create) rq.record = {{"name", wv::Value::text(name)}};
        if (on.call(rq, &rp) != 0) return -1;
        if (made) *made = rp.uuid;
        return int(rp.answer);
    };
    auto handed = [&](const wv::Uuid& u) {
        std::lock_guard<std::mutex> l(lock);
        return std::count(seen.begin(), seen.end(), u);
    };
    ASSERT_EQ(call(*c, wv::wire::Op::Subscribe, WV_CREATED, "", nullptr), 0);

    // A lone call: its own create's notification is handed on by the calling thread before the call
    // returns.
    wv::Uuid u{};
    ASSERT_EQ(call(*c, wv::wire::Op::Create, 0, "lone", &u), 0);
    EXPECT_EQ(handed(u), 1);
    {
        std::lock_guard<std::mutex> l(lock);
        EXPECT_EQ(by_thread[std::this_thread::get_id()], 1);
    }

    // Many calls at once: each one's notification is handed on once, before the call returns.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                wv::Uuid mine{};
                if (call(*c, wv::wire::Op::Create, 0, "M" + std::to_string(t) + "_" + std::to_string(i), &mine) != 0 ||
                    handed(mine) != 1)
                    ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);

    // No call out: the listener hands on what another connection's create causes.
    ASSERT_EQ(call(*other, wv::wire::Op::Create, 0, "elsewhere", &u), 0);
    EXPECT_TRUE(eventually([&] { return handed(u) == 1; }));

    // The subscription ended: calls still get their replies, nothing more is handed on; subscribed
    // again, the listener hands them on again.
    ASSERT_EQ(call(*c, wv::wire::Op::Unsubscribe, WV_CREATED, "", nullptr), 0);
    ASSERT_EQ(call(*other, wv::wire::Op::Create, 0, "unheard", &u), 0);
    ASSERT_EQ(call(*c, wv::wire::Op::Create, 0, "unheard too", nullptr), 0);
    EXPECT_EQ(handed(u), 0);
    ASSERT_EQ(call(*c, wv::wire::Op::Subscribe, WV_CREATED, "", nullptr), 0);
    ASSERT_EQ(call(*other, wv::wire::Op::Create, 0, "heard again", &u), 0);
    EXPECT_TRUE(eventually([&] { return handed(u) == 1; }));
    std::lock_guard<std::mutex> l(lock);
    EXPECT_EQ(seen.size(), 1u + 80u + 1u + 1u);
}

TEST_F(WvApiTest, BrokenConnections) {
    WVHANDLE cur = 0;
    int rows = 0;
    // A garbled reply: 5, and every later call on that connection.
    tool("fault", "garble query");
    EXPECT_EQ(api_.WvApiQuery(conn_, "NetObject", 0, nullptr, 0, &cur, &rows, 0, nullptr), 5);
    EXPECT_EQ(create("NetObject", {{"name", "x"}}), 5);
    api_.WvApiDisconnect(&conn_);
    EXPECT_EQ(api_.WvApiDisconnect(&conn_), 4);
    ASSERT_EQ(api_.WvApiConnect(ctx_, "WVREPO", &conn_), 0);

    // The daemon stopped: the call time-out (shortened here) breaks the connection. SIGSTOP takes
    // effect asynchronously (a connection thread of the daemon can still answer until the group stop
    // has reached it), so the query is sent only once every thread of the daemon is stopped.
    {
        ::setenv("RWD_WV_CALL_TIMEOUT_MS", "300", 1);
        WVHANDLE quick = 0;
        ASSERT_EQ(api_.WvApiConnect(ctx_, "WVREPO", &quick), 0);
        ::unsetenv("RWD_WV_CALL_TIMEOUT_MS");
        {
            StoppedDaemon stopped(repo_pid(site_.machine("WVREPO")));
            ASSERT_TRUE(stopped.ok()) << "wvrepod did not stop";
            EXPECT_EQ(api_.WvApiQuery(quick, "NetObject", 0, nullptr, 0, &cur, &rows, 0, nullptr), 5);
        }
        api_.WvApiDisconnect(&quick);
    }

    // Killed mid-call (a delayed create): 5 for it and every later call; a new connect after the
    // restart works.
    tool("fault", "counts reset");
    tool("fault", "delay create 5000");
    std::atomic<int> answer{-1};
    std::thread t([&] { answer = create("NetObject", {{"name", "late"}}); });
    ASSERT_TRUE(eventually([&] { return tool("fault", "counts").find("create\t1") != std::string::npos; }));
    signal_and_wait(repo_pid(site_.machine("WVREPO")), SIGKILL);
    t.join();
    EXPECT_EQ(answer, 5);
    EXPECT_EQ(api_.WvApiQuery(conn_, "NetObject", 0, nullptr, 0, &cur, &rows, 0, nullptr), 5);
    ASSERT_NO_FATAL_FAILURE(start());
    api_.WvApiDisconnect(&conn_);
    ASSERT_EQ(api_.WvApiConnect(ctx_, "WVREPO", &conn_), 0);
    EXPECT_EQ(create("NetObject", {{"name", "again"}}), 0);
}

TEST_F(WvApiTest, DaemonCommandLineAndStopWithinASecond) {
    ToolRun r = run_tool(site_.dir(), "wvrepod", {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: wvrepod"), std::string::npos);
    r = run_tool(site_.dir(), "wvrepod", {"--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown option '--bogus'"), std::string::npos);
    r = run_tool(site_.dir(), "wvrepod", {"--machine", "WVREPO"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("another wvrepod runs for machine WVREPO"), std::string::npos);
    // SIGTERM during a delayed call: the daemon ends within about a second.
    tool("fault", "counts reset");
    tool("fault", "delay query 30000");
    std::thread t([&] {
        WVHANDLE cur = 0;
        int rows = 0;
        api_.WvApiQuery(conn_, "NetObject", 0, nullptr, 0, &cur, &rows, 0, nullptr);
    });
    ASSERT_TRUE(eventually([&] { return tool("fault", "counts").find("query\t1") != std::string::npos; }));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(signal_and_wait(repo_pid(site_.machine("WVREPO")), SIGTERM));
    EXPECT_LT(ms_since(t0), 5000) << "not held by the delayed call";
    t.join();
    ASSERT_NO_FATAL_FAILURE(start());
}

}  // namespace
