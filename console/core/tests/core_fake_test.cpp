// The test double FakeKdxCore.so: one question table answered alike by the real class over dmispd
// and by the double loaded with the expected answers (so the double cannot drift from the class),
// a scripted failure, a scripted loss and the call log.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "com/activation.h"
#include "com/safearray.h"
#include "core_site.h"
#include "core_test_util.h"
#include "fake_table.h"
#include "kdxcore/kdxcore.h"
#include "site/site.h"
#include "ui/message.h"

namespace {

using core_test::Bstr;
using core_test::Text;


// One question and its answer: GetAttributes of ids (texts), SetAttributes of ids with texts, or
// IsFRUItem / IsHVNItem (ids empty, the answer "TRUE" or "FALSE").
struct Question {
    // The enumerator decides which of the other fields Ask reads. ids and texts stay empty for Fru
    // and Hvn, and answer stays empty for Get and Set.
    enum Kind { Get, Set, Fru, Hvn } kind;
    std::string path;
    std::vector<int> ids;
    std::vector<std::string> texts;  // Get: the answer; Set: what is written
    // Compared for equality, so a call that fails with a different code than expected fails the
    // test too.
    HRESULT hr;
    std::string answer;  // Fru, Hvn
};

// Builds a zero-based array of 16-bit ids, each one narrowed from int. An empty list still gives
// an array, of length 0, and not an empty VARIANT. The caller owns the result and releases it with
// VariantClear.
VARIANT IdArray(const std::vector<int>& ids) {
    VARIANT v;
    v.vt = VT_ARRAY | VT_I2;
    v.parray = SafeArrayCreateVector(VT_I2, 0, static_cast<ULONG>(ids.size()));
    for (LONG i = 0; i < static_cast<LONG>(ids.size()); ++i) {
        SHORT s = static_cast<SHORT>(ids[static_cast<size_t>(i)]);
        SafeArrayPutElement(v.parray, &i, &s);
    }
    return v;
}
VARIANT TextArray(const std::vector<std::string>& texts) {
    VARIANT v;
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
    for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
        BSTR b = Bstr(texts[static_cast<size_t>(i)]);
        // SafeArrayPutElement stores its own copy of a BSTR, so the local string has to be freed
        // here or each element would leak.
        SafeArrayPutElement(v.parray, &i, b);
        SysFreeString(b);
    }
    return v;
}

// Asks one question; the failures are reported against `who`.
void Ask(IKdxCore* core, const Question& q, const char* who) {
    SCOPED_TRACE(std::string(who) + " " + q.path);
    BSTR p = Bstr(q.path);
    VARIANT ids = IdArray(q.ids);
    if (q.kind == Question::Get) {
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(core->GetAttributes(p, ids, &out), q.hr);
        std::vector<std::string> texts;
        // The type test sits in the loop condition: when the call left out as VT_EMPTY the loop
        // does not run and texts stays empty. That is what the failing rows expect with their {},
        // so a failing call that wrote values would be noticed.
        for (LONG i = 0; out.vt == (VT_ARRAY | VT_BSTR) && i < static_cast<LONG>(q.ids.size()); ++i) {
            BSTR b = nullptr;
            SafeArrayGetElement(out.parray, &i, &b);
            texts.push_back(Text(b));
            // SafeArrayGetElement hands out a copy of the BSTR, which belongs to this loop. The
            // array itself is released by VariantClear below.
            SysFreeString(b);
        }
        EXPECT_EQ(texts, q.texts);
        VariantClear(&out);
    } else if (q.kind == Question::Set) {
        VARIANT texts = TextArray(q.texts);
        EXPECT_EQ(core->SetAttributes(p, ids, texts), q.hr);
        VariantClear(&texts);
    } else {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so if it is still there after the
        // call, the method did not write its output and the answer reads "(untouched)".
        VARIANT_BOOL b = 7;
        EXPECT_EQ(q.kind == Question::Fru ? core->IsFRUItem(p, &b) : core->IsHVNItem(p, &b), q.hr);
        EXPECT_EQ(b == VARIANT_TRUE ? "TRUE" : b == VARIANT_FALSE ? "FALSE" : "(untouched)", q.answer);
    }
    VariantClear(&ids);
    SysFreeString(p);
}

// Fixture for the tests that compare both implementations: on top of the base site it registers
// the real library and installs its fixtures, so WithCore can reach the real class until a test
// switches to the double with UseFakeTable.
class CoreFake : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the registration would go on over a half-built site.
        if (HasFatalFailure()) return;
        if (install_) {
            Register((std::filesystem::path(RWD_STAGE_DIR) / "lib" / "KdxCore.so").string());
            InstallCoreFixtures();
        }
        // The contract table expects the unit text "Celsius" for id 25 of the probe.
        SetTemperatureType("Celsius");
    }
    // Read in SetUp, which GoogleTest runs after the constructor, so a derived fixture must change
    // it in its constructor.
    bool install_ = true;
};

// Fixture for tests that talk to the double alone: the real library is not registered and its
// fixtures are not installed, so these tests must call UseFakeTable before they create the object.
class CoreFakeAlone : public CoreFake {
protected:
    CoreFakeAlone() { install_ = false; }
};

// Asks the same questions twice, first of the real class, then of the double loaded from the
// expected answers. Since both passes use one table, a change in either implementation's behaviour
// breaks its own pass.
TEST_F(CoreFake, ContractTableHoldsForTheRealClassAndTheDouble) {
    const std::string probe = Path("SS", 3, "1=\"1\"");
    const std::string volts = Path("SS", 2, "1=\"1\"");
    const std::string unknownUnit = Path("SS", 2, "1=\"2\"");
    const std::string noUnit = Path("SS", 2, "1=\"3\"");
    const std::string current = Path("SS", 8, "1=\"1\"");
    const std::string sensor = Path("SB", 2, "1=\"1\"");
    const std::string unit = Path("CS", 4, "1=\"1\"");
    // Rows are asked in order and the order matters: the last Get expects the "Inlet" that the Set
    // before it wrote. The path in current pins down that the methods differ on an item that
    // cannot be read: GetAttributes and IsFRUItem fail with E_FAIL, while IsHVNItem succeeds with
    // FALSE.
    const std::vector<Question> table = {
        {Question::Get, probe, {6, 25, 4, 5}, {"25.50", "Celsius", "OK", "3"}, S_OK, ""},
        {Question::Get, probe, {6, 23}, {}, E_KDX_NOT_HANDLED, ""},
        {Question::Get, probe, {}, {}, S_OK, ""},
        {Question::Get, current, {6}, {}, E_FAIL, ""},
        {Question::Get, sensor, {6, 5, 54}, {"3.300", "2", "4"}, S_OK, ""},
        {Question::Get, unit, {5, 54}, {"3", "-2147483648"}, S_OK, ""},
        {Question::Fru, volts, {}, {}, S_OK, "TRUE"},
        {Question::Fru, unknownUnit, {}, {}, S_OK, "FALSE"},
        {Question::Fru, noUnit, {}, {}, S_OK, "FALSE"},
        {Question::Fru, current, {}, {}, E_FAIL, "(untouched)"},
        {Question::Hvn, probe, {}, {}, S_OK, "TRUE"},
        {Question::Hvn, current, {}, {}, S_OK, "FALSE"},
        {Question::Set, probe, {3, 23}, {"Inlet", "x"}, S_OK, ""},  // id 23 is not mapped: silent
        {Question::Get, probe, {3}, {"Inlet"}, S_OK, ""},
    };
    WithCore([&](IKdxCore* core) {
        for (const Question& q : table) Ask(core, q, "KdxCore");
    });

    // The double, loaded with the same expected answers.
    std::ostringstream t;
    t << "# the contract table's answers\n";
    for (const Question& q : table) {
        // Failing questions give no line, so the double has to reach those codes from what is
        // absent. The probe has lines but none for id 23, which must give E_KDX_NOT_HANDLED;
        // current has no line at all, which must give E_FAIL.
        if (q.kind == Question::Get && q.hr == S_OK)
            for (size_t i = 0; i < q.ids.size(); ++i) t << q.path << "\t" << q.ids[i] << "\t" << q.texts[i] << "\n";
    }
    // The loop above already wrote id 3 of the probe as "Inlet", from the last Get. This later
    // line gives the same id another text, and the Set row writes "Inlet" again before that Get is
    // asked.
    t << probe << "\t3\tDrive bay\n";
    // The Fru rows carry no attribute texts, so ids 21 and 42 are supplied by hand and the double
    // must work out the answer itself: 1 with a named unit is TRUE, 7 with "Unknown" is FALSE.
    t << volts << "\t21\t1\n" << volts << "\t42\tPower distribution board\n";
    t << unknownUnit << "\t21\t7\n" << unknownUnit << "\t42\tUnknown\n";
    // "12-1" with no line for id 42 is the third case, expected to be FALSE and not a failure.
    t << noUnit << "\t21\t12-1\n";
    // Must stay between the two WithCore calls: the object created before it is the real class,
    // the one created after it is the double.
    UseFakeTable(t.str());
    WithCore([&](IKdxCore* core) {
        for (const Question& q : table) Ask(core, q, "FakeKdxCore");
    });
    // Only the double keeps a call log, so a log with lines in it shows that the second pass did
    // not quietly run against the real class.
    EXPECT_FALSE(FakeLogLines().empty());
}

// One enumeration question and what it answered: the HRESULT, the output arrays' texts (an array
// not written is absent), the display name EnumerateComponent writes and, for a walk, the row paths
// and the texts of each step.
struct Listing {
    // ListLines uses these values as indexes into its table of keywords, so a new or moved
    // enumerator needs the same change there.
    enum Kind { Instances, Groups, Component, Servers, Hvn, Walk } kind;
    std::string path, arg;  // arg: the class string, or the string id
    HRESULT hr = S_OK;
    std::vector<std::vector<std::string>> arrays = {};
    // Stays "(none)" when no name was returned, which keeps a null name apart from an empty one.
    std::string name = "(none)";
    // Compares answers only. kind, path and arg are left out because they are the question.
    bool operator==(const Listing& o) const { return hr == o.hr && arrays == o.arrays && name == o.name; }
};

// Makes a question, with hr as the code expected. AskList works on a copy and overwrites hr there
// with the code received, so the table's entry keeps the expectation.
Listing Ask(Listing::Kind kind, const std::string& path, const std::string& arg = "", HRESULT hr = S_OK) {
    Listing q{kind, path, arg};
    q.hr = hr;
    return q;
}

// Whether the call wrote the VARIANT is read from its type before TakeTexts gets it. written may
// be null when the caller does not need to know.
std::vector<std::string> Texts(VARIANT& v, bool* written) {
    if (written) *written = v.vt != VT_EMPTY;
    return core_test::TakeTexts(v);
}

// Sends one question to the method its kind names and returns it with the answer filled in.
// Exactly one branch applies to a kind; outs then says how many of the three VARIANTs that method
// could have written. Walk leaves outs at 0 and is handled by its own loop.
Listing AskList(IKdxCore* core, Listing q) {
    BSTR p = Bstr(q.path), a = Bstr(q.arg);
    VARIANT o[3];
    // VT_EMPTY is the mark for "not written" that Texts looks for, so each VARIANT must have it
    // before the call.
    for (VARIANT& v : o) VariantInit(&v);
    BSTR single = nullptr;
    size_t outs = 0;
    if (q.kind == Listing::Instances) q.hr = core->EnumerateInstance(p, a, &o[0], &o[1]), outs = 2;
    if (q.kind == Listing::Groups) q.hr = core->EnumerateGroups(p, &o[0], &o[1], &o[2]), outs = 3;
    if (q.kind == Listing::Servers) q.hr = core->BuildXHWBServerList(p, &o[0], &o[1], &o[2]), outs = 3;
    if (q.kind == Listing::Hvn) q.hr = core->GetHVNPaths(p, 0, 0, 0, 0, &o[0]), outs = 1;
    if (q.kind == Listing::Component) {
        q.hr = core->EnumerateComponent(p, static_cast<LONG>(rwd::c_strtol(q.arg.c_str(), nullptr, 10)), &o[0], &single), outs = 1;
        if (single) q.name = Text(single);
        SysFreeString(single);
    }
    for (size_t i = 0; i < outs; ++i) {
        bool written = false;
        std::vector<std::string> t = Texts(o[i], &written);
        // Arrays that were written but hold nothing are kept as empty vectors, and unwritten ones
        // are dropped. Three empty arrays and no arrays are therefore different answers.
        if (written) q.arrays.push_back(t);
    }
    if (q.kind == Listing::Walk) {
        // From an empty previous path, then with each returned path, until a call fails or returns
        // nothing: arrays[0] the row paths, arrays[1] the id-1 texts.
        q.arrays.resize(2);
        BSTR prev = SysAllocString(u"");
        VARIANT ids;
        ids.vt = VT_ARRAY | VT_I2;
        ids.parray = SafeArrayCreateVector(VT_I2, 0, 1);
        LONG at = 0;
        SHORT one = 1;
        SafeArrayPutElement(ids.parray, &at, &one);
        // The limit ends the test if an implementation keeps returning rows. The longest walk
        // expected here has 40.
        for (int n = 0; n < 1000; ++n) {
            BSTR row = nullptr;
            q.hr = core->GetRowAttributes(p, a, prev, ids, &o[0], &row);
            std::vector<std::string> t = Texts(o[0], nullptr);
            // A walk normally finishes through this failure, so its hr is that of the last call. A
            // complete walk of 40 rows is thus expected to carry E_FAIL.
            if (FAILED(q.hr) || !row) break;
            q.arrays[0].push_back(Text(row));
            // A row without values adds an empty text, which keeps both arrays the same length.
            // ListLines reads them with one index.
            q.arrays[1].push_back(t.empty() ? "" : t[0]);
            SysFreeString(prev);
            // prev takes over ownership of row after its old string is freed, so each path is
            // freed once, here or after the loop.
            prev = row;
        }
        SysFreeString(prev);
        VariantClear(&ids);
    }
    SysFreeString(p);
    SysFreeString(a);
    return q;
}

// The double's list lines that answer as `got` did.
std::string ListLines(const Listing& got) {
    // In the order of Listing::Kind. A walk and an instance enumeration share the ROWS lines,
    // since both list the rows of a class under a path.
    static const char* const kinds[] = {"ROWS", "GROUPS", "COMPONENTS", "SERVERS", "HVN", "ROWS"};
    std::string key = std::string(kinds[got.kind]) + "\t" + got.path;
    if (got.kind == Listing::Instances || got.kind == Listing::Walk) key += "\t" + got.arg;
    if (got.kind == Listing::Component) key += "\t" + got.arg + "\t" + got.name;
    // A walk is exempt because its hr is a failure even when rows were found; it is judged by its
    // rows further down.
    if (FAILED(got.hr) && got.kind != Listing::Walk) {
        // These are the codes the double gives by itself for a list that no line names, so writing
        // nothing reproduces them. Any other code is scripted: E_INVALIDARG from the server list
        // becomes "SERVERS", the path and "!0x80070057".
        const bool absent = got.hr == (got.kind == Listing::Instances ? E_INVALIDARG : E_FAIL);
        return absent ? "" : key + "\t!" + rwd::c_format("0x%08X", static_cast<unsigned>(got.hr)) + "\n";
    }
    if (got.kind == Listing::Walk && got.arrays[0].empty()) return "";  // no such group
    std::string out = key + "\n";  // known, maybe empty
    const size_t rows = got.arrays.empty() ? 0 : got.arrays[0].size();
    // Turns the arrays, which hold one column each, into lines with one row each: the first
    // elements of all arrays form the first line, the second elements the next.
    for (size_t r = 0; r < rows; ++r) {
        out += key;
        // A walk does not return the row's display text, so "-" fills that field.
        if (got.kind == Listing::Walk) out += "\t" + got.arrays[0][r] + "\t-";
        else
            for (const std::vector<std::string>& a : got.arrays) out += "\t" + a[r];
        out += "\n";
        // The walk asks for attribute 1 of each row, so its text goes in as an ordinary attribute
        // line of that row's path.
        if (got.kind == Listing::Walk) out += got.arrays[0][r] + "\t1\t" + got.arrays[1][r] + "\n";
    }
    return out;
}

// Records what the real class answers, writes those answers out as a fake table and expects the
// double to give them back. The table's own codes and counts check the real class first, so a
// wrong answer is not simply copied into the double.
TEST_F(CoreFake, EnumerationsHoldForTheRealClassAndTheDouble) {
    const std::string machine = RemotePath();
    auto component = [&](const char* f) { return machine + "|" + std::to_string(components_.at(f)); };
    const std::string log = "Orvik|System Event Log|001";
    // The questions with what the real class must answer: the HRESULT and the elements of the first
    // array (the texts themselves are those of the enumeration tests).
    const std::vector<std::pair<Listing, size_t>> table = {
        {Ask(Listing::Instances, machine, "DMTF|FRU|002"), 3},
        {Ask(Listing::Instances, machine, "Orvik|Nothing|001", E_INVALIDARG), 0},
        {Ask(Listing::Groups, component("HV")), 6},
        {Ask(Listing::Component, machine, "9014"), 1},
        {Ask(Listing::Component, machine, "4242", E_FAIL), 0},
        // The chassis rows name no component yet (the bus tests write the ids): a failure the double
        // scripts.
        {Ask(Listing::Servers, machine, "", E_INVALIDARG), 0},
        {Ask(Listing::Hvn, component("SS")), 3},
        {Ask(Listing::Hvn, component("SS") + "|7|1=\"1\""), 0},
        {Ask(Listing::Hvn, component("IS"), "", E_FAIL), 0},
        {Ask(Listing::Walk, machine, log, E_FAIL), 40},
        {Ask(Listing::Walk, component("SB"), log), 0},
    };
    // Filled in table order, so real[i] answers table[i]; the fixed indexes below, 3 for component
    // 9014 and 9 for the log walk, depend on that order.
    std::vector<Listing> real;
    WithCore([&](IKdxCore* core) {
        for (const auto& [q, count] : table) {
            real.push_back(AskList(core, q));
            SCOPED_TRACE(q.path + " " + q.arg);
            EXPECT_EQ(real.back().hr, q.hr);
            EXPECT_EQ(real.back().arrays.empty() ? 0u : real.back().arrays[0].size(), count);
        }
    });
    EXPECT_EQ(real[3].name, "Orvik Corporation, Baseboard");

    std::string text = "# the enumeration answers of the real class\n";
    for (const Listing& got : real) text += ListLines(got);
    UseFakeTable(text);
    WithCore([&](IKdxCore* core) {
        for (size_t i = 0; i < table.size(); ++i) {
            SCOPED_TRACE(table[i].first.path + " " + table[i].first.arg);
            // Compared with the recorded answer and not with the table, so every text, the name
            // and the number of arrays written must match.
            EXPECT_TRUE(AskList(core, table[i].first) == real[i]);
        }
        // A walk asked again from the start gives the same rows.
        EXPECT_TRUE(AskList(core, table[9].first) == real[9]);
    });
}

// Plays one script through six calls. The double counts calls of every kind, failed ones too, so
// !lose-after 4 strikes the fourth call, after one success, one scripted read failure and one
// scripted write failure.
TEST_F(CoreFakeAlone, ScriptedFailureLossAndCallLog) {
    const std::string item = "dce|tcp/ip|10.1.2.3|4|5|1=\"1\"";
    UseFakeTable(item + "\t6\t25.50\n" + item + "\t7\t!0x80070005\n!fail-next-write\t0x80040210\n!lose-after\t4\n");
    InApartment([&] {
        // The window must exist and be active before the object is created, because the loss
        // message is looked for in its queue below.
        HWND host = core_test::make_top_level_window();
        SetActiveWindow(host);
        IKdxCore* core = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore, reinterpret_cast<void**>(&core)),
                  S_OK);
        Ask(core, {Question::Get, item, {6}, {"25.50"}, S_OK, ""}, "call 1");
        // Id 6 can be read, but the scripted failure of id 7 fails the whole call and no values
        // are written.
        Ask(core, {Question::Get, item, {6, 7}, {}, static_cast<HRESULT>(0x80070005), ""}, "call 2: a scripted failure");
        Ask(core, {Question::Set, item, {6}, {"30"}, static_cast<HRESULT>(0x80040210), ""}, "call 3: the next write fails");
        Ask(core, {Question::Get, item, {6}, {}, E_KDX_CONNECTION_LOST, ""}, "call 4: the loss");
        // Only the call that meets the loss reports it through GetAttributes; later ones get a
        // plain E_FAIL. IsHVNItem below still answers E_KDX_CONNECTION_LOST.
        Ask(core, {Question::Get, item, {6}, {}, E_FAIL, ""}, "after the loss");
        Ask(core, {Question::Hvn, item, {}, {}, E_KDX_CONNECTION_LOST, "(untouched)"}, "after the loss");
        int lost = 0;
        MSG msg;
        while (PeekMessage(&msg, host, WM_KDX_CONNECTION_LOST, WM_KDX_CONNECTION_LOST, PM_REMOVE)) ++lost;
        // Three calls failed from the loss on, yet the window is told only once.
        EXPECT_EQ(lost, 1);
        core->Release();
        DestroyWindow(host);
    });
    // Each log line holds the method, the path, the ids joined by commas and the result in
    // hexadecimal. From the loss on the id field is empty, even for the calls that asked for id 6.
    const std::vector<std::string> expected = {
        "GetAttributes\t" + item + "\t6\t0x00000000",
        "GetAttributes\t" + item + "\t6,7\t0x80070005",
        "SetAttributes\t" + item + "\t6\t0x80040210",
        "GetAttributes\t" + item + "\t\t0x800000FF",
        "GetAttributes\t" + item + "\t\t0x80004005",
        "IsHVNItem\t" + item + "\t\t0x800000FF",
    };
    EXPECT_EQ(FakeLogLines(), expected);
}

// Checks lists that are named without any row, which differ by method: the server list writes
// three empty arrays, while groups and instances succeed and write none.
TEST_F(CoreFakeAlone, ListLinesAnswerEmptyOrFail) {
    const std::string m = "dce|tcp/ip|10.1.2.3", c = m + "|4";
    UseFakeTable("SERVERS\t" + m + "\n" + "HVN\t" + c + "\t!0x80070005\n" + "COMPONENTS\t" + m + "\t9014\tBoard\n" +
                 "GROUPS\t" + c + "\n" + "ROWS\t" + c + "\tA|B|001\n");
    WithCore([&](IKdxCore* core) {
        Listing servers = AskList(core, Ask(Listing::Servers, m));
        EXPECT_EQ(servers.hr, S_OK);
        EXPECT_EQ(servers.arrays, (std::vector<std::vector<std::string>>(3)));  // three empty arrays
        Listing hvn = AskList(core, Ask(Listing::Hvn, c));
        EXPECT_EQ(hvn.hr, static_cast<HRESULT>(0x80070005));
        EXPECT_TRUE(hvn.arrays.empty());  // a failing call writes nothing
        Listing named = AskList(core, Ask(Listing::Component, m, "9014"));
        EXPECT_EQ(named.hr, S_OK);
        EXPECT_EQ(named.name, "Board");
        // The name comes from the COMPONENTS line itself, so it is returned even though no element
        // follows it.
        EXPECT_TRUE(named.arrays.empty());
        for (Listing::Kind k : {Listing::Groups, Listing::Instances}) {
            Listing empty = AskList(core, Ask(k, c, "A|B|001"));
            EXPECT_EQ(empty.hr, S_OK) << k;
            EXPECT_TRUE(empty.arrays.empty()) << k;
        }
        Listing walk = AskList(core, Ask(Listing::Walk, c, "A|B|001"));
        EXPECT_EQ(walk.hr, E_FAIL);  // the end, at once
        // The GROUPS line names c and not m, so asking for m is a failure and not an empty list.
        EXPECT_EQ(AskList(core, Ask(Listing::Groups, m)).hr, E_FAIL);  // a list no line names
    });
}

// As the class: the walk's row whose entry line scripts a failure fails with its row path written
// (the values not) and the walk goes on after it; the end writes nothing.
TEST_F(CoreFakeAlone, AWalksUnreadableRowSaysItsPathAndTheWalkGoesOn) {
    const std::string c = "dce|tcp/ip|10.1.2.3|4", r1 = c + "|2|1=\"1\"", r2 = c + "|2|1=\"2\"", r3 = c + "|2|1=\"3\"";
    // The second row's failure code is E_FAIL, the same one that marks the end of a walk, so a
    // caller can tell the two apart only by whether a row path came back.
    UseFakeTable("ROWS\t" + c + "\tA|B|001\t" + r1 + "\tOne\n" + "ROWS\t" + c + "\tA|B|001\t" + r2 + "\tTwo\n" +
                 "ROWS\t" + c + "\tA|B|001\t" + r3 + "\tThree\n" + r1 + "\t1\t0001\n" + r2 + "\t1\t!0x80004005\n" +
                 r3 + "\t1\t0003\n");
    WithCore([&](IKdxCore* core) {
        BSTR p = Bstr(c), a = Bstr("A|B|001"), prev = SysAllocString(u"");
        VARIANT ids = core_test::IdArray({1});
        std::vector<std::string> results;
        // Walks by hand because AskList stops at the first failure. Four calls are enough; the
        // limit of 10 guards against a walk that never ends.
        for (int n = 0; n < 10; ++n) {
            VARIANT out;
            VariantInit(&out);
            BSTR row = nullptr;
            const HRESULT hr = core->GetRowAttributes(p, a, prev, ids, &out, &row);
            bool written = false;
            std::vector<std::string> t = Texts(out, &written);
            if (FAILED(hr)) {
                EXPECT_FALSE(written);
            }
            if (FAILED(hr) && !row) {
                results.push_back("end");
                break;
            }
            results.push_back((FAILED(hr) ? "fail " : "ok ") + Text(row) + (t.empty() ? "" : " " + t[0]));
            SysFreeString(prev);
            // The path of the unreadable row is passed on like any other, which is what lets the
            // next call reach the third row.
            prev = row;
        }
        SysFreeString(prev);
        SysFreeString(p);
        SysFreeString(a);
        VariantClear(&ids);
        EXPECT_EQ(results, (std::vector<std::string>{"ok " + r1 + " 0001", "fail " + r2, "ok " + r3 + " 0003", "end"}));
    });
}

// The list lines the parser takes, and the forms it refuses (with the line's number).
TEST(CoreFakeTable, ListLinesAndTheFormsRefused) {
    KdxFakeTable t;
    std::string error;
    ASSERT_TRUE(ParseKdxFakeTable("ROWS\tm|4\tA|B|001\tm|4|2|1=\"1\"\tFirst\nROWS\tm|4\tA|B|001\tm|4|2|1=\"2\"\tSecond\n"
                                  "COMPONENTS\tm\t9014\tBoard\tm|4\nGROUPS\tm|4\t!0x80070005\nHVN\tm|4\n"
                                  "!hold-row\t3\t/tmp/go\n"
                                  "!delay-enumeration\t2500\n"
                                  "!extra-value\tm|4|2|1=\"1\"\t7\n",
                                  t, &error))
        << error;
    // Two ROWS lines with the same path and class add to one list, in the order they were written.
    const KdxFakeList& rows = t.lists.at(KdxFakeListKey("ROWS", "m|4", "A|B|001"));
    EXPECT_EQ(rows.rows, (std::vector<std::vector<std::string>>{{"m|4|2|1=\"1\"", "First"}, {"m|4|2|1=\"2\"", "Second"}}));
    EXPECT_EQ(t.lists.at(KdxFakeListKey("COMPONENTS", "m", "9014")).name, "Board");
    // The scripted code is kept as a signed 32-bit value, so the constant needs the cast to
    // compare as the same negative number.
    EXPECT_EQ(t.lists.at(KdxFakeListKey("GROUPS", "m|4")).failure, static_cast<int32_t>(0x80070005));
    EXPECT_TRUE(t.lists.at(KdxFakeListKey("HVN", "m|4")).rows.empty());
    EXPECT_EQ(t.holdRow, 3u);
    EXPECT_EQ(t.holdFile, "/tmp/go");
    EXPECT_EQ(t.enumerationDelayMs, 2500u);
    EXPECT_EQ(t.extraValues.at("m|4|2|1=\"1\""), "7");
    // Each case pairs a line with a piece of the message it must cause, so a line refused for some
    // other reason does not pass.
    const struct {
        const char* line;
        const char* says;
    } bad[] = {
        {"GROUPS\tm|4\tA|B|001\tname", "GROUPS takes"},     // an element short of a field
        {"ROWS\tm|4", "ROWS takes"},                         // no class
        {"HVN", "HVN takes"},                                // no path
        {"HVN\t\tx", "HVN takes"},                           // an empty path
        {"COMPONENTS\tm\tx\tBoard", "string id"},           // not a number
        {"COMPONENTS\tm\t70000\tBoard", "string id"},       // out of range
        {"SERVERS\tm\t!0x1", "scripted failure"},            // not a failure
        {"SERVERS\tm\t1\t0", "SERVERS takes"},
        {"!hold-row\t0\t/tmp/go", "!hold-row takes"},     // calls count from 1
        {"!hold-row\t2", "!hold-row takes"},               // no file
        {"!hold-row\tx\t/tmp/go", "!hold-row takes"},
        {"!delay-enumeration\tsoon", "milliseconds"},
        {"!extra-value\tm|4", "!extra-value takes"},     // no text
        {"!extra-value\t\t7", "!extra-value takes"},    // an empty path
    };
    for (const auto& c : bad) {
        KdxFakeTable u;
        // The comment line in front puts the bad line second, which shows that comment lines count
        // in the reported number.
        EXPECT_FALSE(ParseKdxFakeTable(std::string("# first\n") + c.line + "\n", u, &error)) << c.line;
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the line number.
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

}  // namespace
