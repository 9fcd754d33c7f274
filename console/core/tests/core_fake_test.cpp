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
#include "kdxcore/kdxcore.h"
#include "site/site.h"
#include "ui/message.h"

namespace {

using core_test::Bstr;
using core_test::Text;


// One question and its answer: GetAttributes of ids (texts), SetAttributes of ids with texts, or
// IsFRUItem / IsHVNItem (ids empty, the answer "TRUE" or "FALSE").
struct Question {
    enum Kind { Get, Set, Fru, Hvn } kind;
    std::string path;
    std::vector<int> ids;
    std::vector<std::string> texts;  // Get: the answer; Set: what is written
    HRESULT hr;
    std::string answer;  // Fru, Hvn
};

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
        for (LONG i = 0; out.vt == (VT_ARRAY | VT_BSTR) && i < static_cast<LONG>(q.ids.size()); ++i) {
            BSTR b = nullptr;
            SafeArrayGetElement(out.parray, &i, &b);
            texts.push_back(Text(b));
            SysFreeString(b);
        }
        EXPECT_EQ(texts, q.texts);
        VariantClear(&out);
    } else if (q.kind == Question::Set) {
        VARIANT texts = TextArray(q.texts);
        EXPECT_EQ(core->SetAttributes(p, ids, texts), q.hr);
        VariantClear(&texts);
    } else {
        VARIANT_BOOL b = 7;
        EXPECT_EQ(q.kind == Question::Fru ? core->IsFRUItem(p, &b) : core->IsHVNItem(p, &b), q.hr);
        EXPECT_EQ(b == VARIANT_TRUE ? "TRUE" : b == VARIANT_FALSE ? "FALSE" : "(untouched)", q.answer);
    }
    VariantClear(&ids);
    SysFreeString(p);
}

class CoreFake : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        if (HasFatalFailure()) return;
        if (install_) {
            Register((std::filesystem::path(RWD_STAGE_DIR) / "lib" / "KdxCore.so").string());
            InstallCoreFixtures();
        }
        SetTemperatureType("Celsius");
    }
    // Writes the double's table and names it in the machine's registry.
    void UseFakeTable(const std::string& text) {
        const std::filesystem::path file = site_.dir() / "fake_table.txt";
        std::ofstream(file) << text;
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\FakeKdxCore", 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        const std::string path = file.string();
        RegSetValueEx(k, "Table", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), static_cast<DWORD>(path.size() + 1));
        RegCloseKey(k);
        // Modules load from the site or the stage: the double goes into CONSOLE's modules folder.
        const std::filesystem::path copy = Machine(kLocalName).modules() / "FakeKdxCore.so";
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy_file(RWD_FAKE_KDXCORE, copy, std::filesystem::copy_options::overwrite_existing);
        Register(copy.string());
    }
    std::vector<std::string> LogLines() {
        std::ifstream in(Machine(kLocalName).run() / "FakeKdxCore.log");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    bool install_ = true;
};

class CoreFakeAlone : public CoreFake {
protected:
    CoreFakeAlone() { install_ = false; }
};

TEST_F(CoreFake, ContractTableHoldsForTheRealClassAndTheDouble) {
    const std::string probe = Path("SS", 3, "1=\"1\"");
    const std::string volts = Path("SS", 2, "1=\"1\"");
    const std::string unknownUnit = Path("SS", 2, "1=\"2\"");
    const std::string noUnit = Path("SS", 2, "1=\"3\"");
    const std::string current = Path("SS", 8, "1=\"1\"");
    const std::string sensor = Path("SB", 2, "1=\"1\"");
    const std::string unit = Path("CS", 4, "1=\"1\"");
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
        if (q.kind == Question::Get && q.hr == S_OK)
            for (size_t i = 0; i < q.ids.size(); ++i) t << q.path << "\t" << q.ids[i] << "\t" << q.texts[i] << "\n";
    }
    t << probe << "\t3\tDrive bay\n";
    t << volts << "\t21\t1\n" << volts << "\t42\tPower distribution board\n";
    t << unknownUnit << "\t21\t7\n" << unknownUnit << "\t42\tUnknown\n";
    t << noUnit << "\t21\t12-1\n";
    UseFakeTable(t.str());
    WithCore([&](IKdxCore* core) {
        for (const Question& q : table) Ask(core, q, "FakeKdxCore");
    });
    EXPECT_FALSE(LogLines().empty());
}

TEST_F(CoreFakeAlone, ScriptedFailureLossAndCallLog) {
    const std::string item = "dce|tcp/ip|10.1.2.3|4|5|1=\"1\"";
    UseFakeTable(item + "\t6\t25.50\n" + item + "\t7\t!0x80070005\n!fail-next-write\t0x80040210\n!lose-after\t4\n");
    InApartment([&] {
        HWND host = core_test::make_top_level_window();
        SetActiveWindow(host);
        IKdxCore* core = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore, reinterpret_cast<void**>(&core)),
                  S_OK);
        Ask(core, {Question::Get, item, {6}, {"25.50"}, S_OK, ""}, "call 1");
        Ask(core, {Question::Get, item, {6, 7}, {}, static_cast<HRESULT>(0x80070005), ""}, "call 2: a scripted failure");
        Ask(core, {Question::Set, item, {6}, {"30"}, static_cast<HRESULT>(0x80040210), ""}, "call 3: the next write fails");
        Ask(core, {Question::Get, item, {6}, {}, E_KDX_CONNECTION_LOST, ""}, "call 4: the loss");
        Ask(core, {Question::Get, item, {6}, {}, E_FAIL, ""}, "after the loss");
        Ask(core, {Question::Hvn, item, {}, {}, E_KDX_CONNECTION_LOST, "(untouched)"}, "after the loss");
        int lost = 0;
        MSG msg;
        while (PeekMessage(&msg, host, WM_KDX_CONNECTION_LOST, WM_KDX_CONNECTION_LOST, PM_REMOVE)) ++lost;
        EXPECT_EQ(lost, 1);
        core->Release();
        DestroyWindow(host);
    });
    const std::vector<std::string> expected = {
        "GetAttributes\t" + item + "\t6\t0x00000000",
        "GetAttributes\t" + item + "\t6,7\t0x80070005",
        "SetAttributes\t" + item + "\t6\t0x80040210",
        "GetAttributes\t" + item + "\t\t0x800000FF",
        "GetAttributes\t" + item + "\t\t0x80004005",
        "IsHVNItem\t" + item + "\t\t0x800000FF",
    };
    EXPECT_EQ(LogLines(), expected);
}

}  // namespace
