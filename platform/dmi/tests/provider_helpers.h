// What the provider tests share: a temporary site with a provider and a registered session, and
// small builders and printers of DMI records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dmi/provider.h"
#include "site/testing/temp_site.h"

namespace provider_test {

namespace fs = std::filesystem;
namespace dp = rwd::dmi::provider;
using rwd::dmi::Owned;

// RWD_SOURCE_DIR comes from the build as a string literal, so the tests read their MIF files from
// the source tree, not from the temporary site.
inline const fs::path kMifDir = fs::path(RWD_SOURCE_DIR) / "data" / "mif";

// 2024-05-01 12:00:00 UTC: the provider's wall time at open in the tests.
inline constexpr int64_t kWallTime = 1714564800000;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error, so a wrong name shows up only later, when the install of that text fails.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string sample_mif() { return read_file(kMifDir / "sample_chassis.mif"); }

// A value to build DMI records from.
struct V {
    // The type decides which of the two other members counts: n for the numeric types, text for
    // strings, octet strings and dates.
    DmiDataType type = MIF_INTEGER;
    int64_t n = 0;
    std::string text;

    static V i(int32_t v) { return {MIF_INTEGER, v, {}}; }
    static V c(uint32_t v) { return {MIF_COUNTER, v, {}}; }
    static V g(uint32_t v) { return {MIF_GAUGE, v, {}}; }
    static V i64(int64_t v) { return {MIF_INTEGER64, v, {}}; }
    // A 64-bit counter is parked in the signed n and cast back in fill(), so no bits are lost:
    // 18446744073709551615 is held as -1 and comes out as 18446744073709551615 again.
    static V c64(uint64_t v) { return {MIF_COUNTER64, static_cast<int64_t>(v), {}}; }
    static V s(std::string v) { return {MIF_DISPLAYSTRING, 0, std::move(v)}; }
    static V o(std::string v) { return {MIF_OCTETSTRING, 0, std::move(v)}; }
    static V d(std::string v) { return {MIF_DATE, 0, std::move(v)}; }
};

// Fills a value (its strings and dates new blocks under the default descriptor).
inline void fill(DmiDataUnion& u, const V& v) {
    // Overwrites without freeing, so the union passed in must not own a string, octet string or
    // date yet; callers hand over records they have just made.
    u = DmiDataUnion{};
    u.type = v.type;
    switch (v.type) {
    case MIF_INTEGER64: u.value.integer64 = rwd::dmi::integer64_of(v.n); break;
    case MIF_COUNTER64: u.value.counter64 = rwd::dmi::counter64_of(static_cast<uint64_t>(v.n)); break;
    // Only a pointer is passed here, so text after an embedded zero byte is not carried over. The
    // octet string below passes its size and keeps such bytes.
    case MIF_DISPLAYSTRING: u.value.string = DmiNewString(v.text.c_str(), nullptr, nullptr); break;
    case MIF_OCTETSTRING:
        u.value.octetstring = DmiNewOctetString(static_cast<DmiUnsigned>(v.text.size()), v.text.data(), nullptr, nullptr);
        break;
    case MIF_DATE:
        u.value.date = DmiNewTimestamp(nullptr, nullptr);
        rwd::dmi::set_text(u.value.date, v.text);
        break;
    // Integers, counters and gauges share this branch. They are written through the integer
    // member, while show() reads a counter or gauge back through its own member of the same union.
    default: u.value.integer = static_cast<DmiInteger>(v.n); break;
    }
}

// Tests often write value(...).get() inside a call's arguments. The temporary lives until the end
// of that full expression, so the record stays valid for the whole call but must not be kept after
// it.
inline Owned<DmiDataUnion> value(const V& v) {
    Owned<DmiDataUnion> u(DmiNewDataUnion(nullptr, nullptr));
    fill(*u, v);
    return u;
}

// Keeps the order and any duplicate ids of the list, so a test can build malformed records too.
// request() and row() do not call this for an empty list and leave their pointer as it was
// allocated.
inline Owned<DmiAttributeValues> values(const std::vector<std::pair<DmiId, V>>& list) {
    Owned<DmiAttributeValues> out(DmiNewAttributeValues(static_cast<DmiUnsigned>(list.size()), nullptr, nullptr));
    for (size_t i = 0; i < list.size(); ++i) {
        out->list[i].id = list[i].first;
        fill(out->list[i].data, list[i].second);
    }
    return out;
}

inline Owned<DmiAttributeIds> ids(const std::vector<DmiId>& list) {
    Owned<DmiAttributeIds> out(DmiNewAttributeIds(static_cast<DmiUnsigned>(list.size()), nullptr, nullptr));
    for (size_t i = 0; i < list.size(); ++i) out->list[i] = list[i];
    return out;
}

// One row request (the request owns the key list and ids).
inline Owned<DmiMultiRowRequest> request(DmiId comp, DmiId group, DmiRequestMode mode,
                                         const std::vector<std::pair<DmiId, V>>& keys, const std::vector<DmiId>& want) {
    Owned<DmiMultiRowRequest> r(DmiNewMultiRowRequest(1, nullptr, nullptr));
    r->list[0].compId = comp;
    r->list[0].groupId = group;
    r->list[0].requestMode = mode;
    // release() gives the block to the request. If the Owned kept it as well, the key list would
    // be freed twice, once by each owner.
    if (!keys.empty()) r->list[0].keyList = values(keys).release();
    if (!want.empty()) r->list[0].ids = ids(want).release();
    return r;
}

// A row for DmiAddRow / DmiDeleteRow / DmiSetMultiple.
inline Owned<DmiRowData> row(DmiId comp, DmiId group, const std::vector<std::pair<DmiId, V>>& keys,
                             const std::vector<std::pair<DmiId, V>>& vals) {
    Owned<DmiRowData> r(DmiNewRowData(nullptr, nullptr));
    r->compId = comp;
    r->groupId = group;
    if (!keys.empty()) r->keyList = values(keys).release();
    // Without values the pointer is left alone; the delete tests name a row by its keys only and
    // pass an empty list here.
    if (!vals.empty()) r->values = values(vals).release();
    return r;
}

// Rows gathered into one multi-row record (which then owns everything the rows held).
inline Owned<DmiMultiRowData> multi(std::vector<Owned<DmiRowData>> rows) {
    Owned<DmiMultiRowData> m(DmiNewMultiRowData(static_cast<DmiUnsigned>(rows.size()), nullptr, nullptr));
    for (size_t i = 0; i < rows.size(); ++i) {
        // This copies the struct and not what it points to, so for a moment both records hold the
        // same lists. Clearing the source row right after leaves it only its own block to free.
        m->list[i] = *rows[i];
        *rows[i] = DmiRowData{};
    }
    return m;
}

// Serves both kinds of file data: the text of a MIF, or a path when the type is DMI_MIF_FILE_NAME.
// The size is passed along and no terminating zero is added.
inline Owned<DmiFileDataList> file_data(DmiFileType type, const std::string& bytes) {
    Owned<DmiFileDataList> f(DmiNewFileDataList(1, nullptr, nullptr));
    f->list[0].fileType = type;
    f->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(bytes.size()), bytes.data(), nullptr, nullptr);
    return f;
}

inline std::string hex(std::string_view bytes) {
    std::string s;
    char b[4];
    // The loop variable must be unsigned. As a signed char, the byte 0xff would widen to -1 and
    // print as "fff", cut off by the four-byte buffer, instead of "ff".
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// "i:5", "c:7", "g:3", "i64:-5", "c64:9", "s:text", "o:0102", "d:yyyymmdd...".
inline std::string show(const DmiDataUnion& u) {
    switch (u.type) {
    case MIF_COUNTER: return "c:" + std::to_string(u.value.counter);
    case MIF_GAUGE: return "g:" + std::to_string(u.value.gauge);
    case MIF_INTEGER: return "i:" + std::to_string(u.value.integer);
    case MIF_INTEGER64: return "i64:" + std::to_string(rwd::dmi::to_i64(u.value.integer64));
    case MIF_COUNTER64: return "c64:" + std::to_string(rwd::dmi::to_u64(u.value.counter64));
    case MIF_DISPLAYSTRING: return "s:" + std::string(rwd::dmi::text_of(u.value.string));
    case MIF_OCTETSTRING:
        // A missing octet string prints as "o:null" and an empty one as "o:", so a test can tell
        // them apart.
        return "o:" + (u.value.octetstring ? hex(std::string_view(reinterpret_cast<const char*>(u.value.octetstring->body),
                                                                  u.value.octetstring->size))
                                           : std::string("null"));
    case MIF_DATE: return "d:" + std::string(rwd::dmi::text_of(u.value.date));
    // A type with no case here prints as its number, so a comparison fails with a readable text.
    default: return "?" + std::to_string(u.type);
    }
}

// "1=i:5 2=s:x".
inline std::string show(const DmiAttributeValues* v) {
    // A null list prints as "null" and a list of size 0 as an empty string. A row without keys
    // therefore reads "[null] 3=g:27".
    if (!v) return "null";
    std::string s;
    for (DmiUnsigned i = 0; i < v->size; ++i) {
        if (i) s += ' ';
        s += std::to_string(v->list[i].id) + "=" + show(v->list[i].data);
    }
    return s;
}

// "[keys] values" of a row.
inline std::string show(const DmiRowData& r) { return "[" + show(r.keyList) + "] " + show(r.values); }

// Returns a copy, so the text stays valid after the DMI list it came from is freed.
inline std::string text(const DmiString* s) { return std::string(rwd::dmi::text_of(s)); }

// A site with one machine, its provider and a session with one handle.
class ProviderFixture : public ::testing::Test {
protected:
    explicit ProviderFixture(rwd::site::Kind kind = rwd::site::Kind::WinNT) : site_({{"SERVER", kind}}) {}

    // Opening happens here and not in the constructor because the ASSERT macros need a function
    // that returns void. When one fails, GoogleTest skips the test body.
    void SetUp() override { open(); }

    dp::Options options() const {
        dp::Options o;
        o.test_switches = true;
        o.wall_time_ms = kWallTime;
        return o;
    }

    // Call close() first when a provider is open: the new one is opened before the assignment
    // drops the old, and a second provider on the same database is refused. A failed ASSERT leaves
    // only this function, so a test that calls it directly goes on.
    void open(const dp::Options* o = nullptr) {
        DmiErrorStatus st = 0;
        std::string error;
        provider = dp::Provider::open(o ? *o : options(), &st, &error);
        ASSERT_TRUE(provider) << std::hex << st << " " << error;
        session = provider->open_session();
        ASSERT_EQ(session->DmiRegister(&h), 0u);
        ASSERT_NE(h, 0u);
    }

    // The session goes before the provider that made it. The handle h keeps its old number and
    // means nothing until open() registers again.
    void close() {
        session.reset();
        provider.reset();
    }

    // Needs an open provider; between close() and open() the pointer is null.
    dp::TestSwitches& switches() { return *provider->switches(); }

    DmiErrorStatus install(const std::string& mif, DmiId* id, std::vector<std::string>* errors = nullptr) {
        auto f = file_data(DMI_MIF_FILE_DATA, mif);
        DmiStringList* errs = nullptr;
        DmiErrorStatus st = session->DmiAddComponent(h, f.get(), id, &errs);
        if (errors) {
            errors->clear();
            // The texts are copied out here because the list is freed just below, whether or not
            // the caller asked for them.
            for (DmiUnsigned i = 0; errs && i < errs->size; ++i) errors->push_back(text(errs->list[i]));
        }
        DmiFreeStringList(errs, nullptr);
        return st;
    }

    // A failed install is recorded but does not stop the test. In a fresh database the first id is
    // 2, as component 1 is already there.
    DmiId install_sample() {
        DmiId id = 0;
        EXPECT_EQ(install(sample_mif(), &id), 0u);
        return id;
    }

    // The components' ids and names, in list order.
    std::vector<std::pair<DmiId, std::string>> components() {
        DmiComponentList* list = nullptr;
        std::vector<std::pair<DmiId, std::string>> out;
        EXPECT_EQ(session->DmiListComponents(h, DMI_FIRST, 0, 0, 1, 0, &list), 0u);
        for (DmiUnsigned i = 0; list && i < list->size; ++i) out.emplace_back(list->list[i].id, text(list->list[i].name));
        DmiFreeComponentList(list, nullptr);
        return out;
    }

    // One attribute's value as text, or "status 0x..." when the read fails.
    std::string get(DmiId comp, DmiId group, DmiId attr, const std::vector<std::pair<DmiId, V>>& keys = {}) {
        // Stays empty when no keys are given, so the provider receives a null key list and not one
        // of size 0.
        Owned<DmiAttributeValues> k;
        if (!keys.empty()) k = values(keys);
        DmiDataUnion* v = nullptr;
        DmiErrorStatus st = session->DmiGetAttribute(h, comp, group, attr, k.get(), &v);
        std::string out;
        if (st) {
            char b[32];
            // The text is lower-case hex without padding, as in "status 0x10b", and tests compare
            // it literally.
            std::snprintf(b, sizeof b, "status 0x%x", st);
            out = b;
        } else {
            out = show(*v);
        }
        DmiFreeDataUnion(v, nullptr);
        return out;
    }

    // Reads one row; the reply's text, and the status.
    std::string read_row(DmiId comp, DmiId group, DmiRequestMode mode, const std::vector<std::pair<DmiId, V>>& keys,
                         const std::vector<DmiId>& want, DmiErrorStatus* status) {
        auto r = request(comp, group, mode, keys, want);
        DmiMultiRowData* reply = nullptr;
        *status = session->DmiGetMultiple(h, r.get(), &reply);
        // The rows are printed whatever the status is, since a read that fails part way still
        // returns the values before the failure, and tests check both.
        std::string out;
        for (DmiUnsigned i = 0; reply && i < reply->size; ++i) out += (i ? " | " : "") + show(reply->list[i]);
        DmiFreeMultiRowData(reply, nullptr);
        return out;
    }

    // Walks a keyed table from the first row with DMI_FIRST / DMI_NEXT until the provider answers
    // anything but 0; the rows' texts, and the status that ended the walk.
    std::vector<std::string> walk(DmiId comp, DmiId group, const std::vector<DmiId>& want, DmiErrorStatus* end) {
        std::vector<std::string> rows;
        // With rows keyed 11, 12 and 13, the first request has no keys and gives 11, the next ones
        // carry 11 and 12, and the one carrying 13 ends the walk with DMIERR_ROW_NOT_FOUND and
        // three rows.
        Owned<DmiMultiRowRequest> r = request(comp, group, DMI_FIRST, {}, want);
        for (int guard = 0; guard < 100000; ++guard) {
            DmiMultiRowData* reply = nullptr;
            *end = session->DmiGetMultiple(h, r.get(), &reply);
            // A reply without exactly one row also stops the walk. In that case the end status
            // stays 0, so tests that care about a proper end check it.
            if (*end != 0 || !reply || reply->size != 1) {
                DmiFreeMultiRowData(reply, nullptr);
                return rows;
            }
            rows.push_back(show(reply->list[0]));
            // The next request names the row just read by its keys.
            DmiFreeAttributeValues(r->list[0].keyList, nullptr);
            // The keys are duplicated because the reply that owns them is freed at the end of this
            // turn, while the request needs them in the next.
            r->list[0].keyList = DmiDupAttributeValues(reply->list[0].keyList, nullptr, nullptr);
            r->list[0].requestMode = DMI_NEXT;
            DmiFreeMultiRowData(reply, nullptr);
        }
        // Reached only after 100000 rows with status 0, which keeps a provider that never ends its
        // table from hanging the test.
        return rows;
    }

    // Members are destroyed in reverse order: session, provider, then the site. Keep this order,
    // or the folder with the database would go while the provider still has it open.
    rwd::site::testing::TempSite site_;
    std::unique_ptr<dp::Provider> provider;
    std::unique_ptr<dp::Session> session;
    DmiHandle h = 0;
};

}  // namespace provider_test
