// The KdxCore class over the real stack: KdxCore.so and PyxDmiEngine.so registered on CONSOLE with
// regsvr, SERVER's dmispd holding the core fixtures, the object created by CLSID or ProgID in an
// apartment and called by vtable and through IDispatch::Invoke.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/class_ids.h"
#include "base/text.h"
#include "base/text_case.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/safearray.h"
#include "com/typelib.h"
#include "core_site.h"
#include "core_test_util.h"
#include "dmi_link.h"
#include "kdxcore/kdxcore.h"
#include "registry/regedit4.h"
#include "ui/message.h"

namespace {

using core_test::Bstr;
using core_test::Text;

// Hive name and all, in the form the export function takes. The registration test dumps this key
// after regsvr and again after `/u`, when the dump has to be empty.
const char* const kClassKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{47B68B65-E10A-11D0-88AE-00A0C936CFB8}";

// Puts exported keys in one fixed order so that a dump can be compared as text whatever order the
// export lists them in. Paths are compared in upper case because registry key names ignore case.
// An empty list becomes "" without going through the formatter, which lets callers test for a
// missing key with a plain "".
std::string Sorted(std::vector<rwd::registry::Regedit4Key> keys) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return rwd::upper_case(a.path) < rwd::upper_case(b.path); });
    return keys.empty() ? "" : rwd::registry::format_regedit4(keys);
}
// An export that fails and an export that yields no keys both come back as "". The unregistration
// checks rely on this to see that a key is gone.
std::string Dump(const std::string& path) {
    std::vector<rwd::registry::Regedit4Key> keys;
    if (rwd::registry::export_regedit4(nullptr, path, &keys) != ERROR_SUCCESS) return "";
    return Sorted(keys);
}
// Binary mode brings the fixture's line ends into the comparison unchanged. A file that cannot be
// opened reads as "", since nothing is inserted into the stream.
std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}


// A SAFEARRAY argument in a VARIANT, destroyed with it.
struct ArrayArg {
    // Owned by this object: the destructor clears it, and with it the array. Copies of `v` placed
    // in an argument list are shallow and must not be cleared separately.
    VARIANT v;
    // A default-made object stays VT_EMPTY, which one table case passes on purpose as an argument
    // that is not an array.
    ArrayArg() { VariantInit(&v); }
    ~ArrayArg() { VariantClear(&v); }
    // Builds a one-dimensional array holding the ids in the asked element type. With ids {6},
    // VT_I2 and lower bound 5, the bound is {1, 5} and the 6 is stored at index 5. An empty list
    // gives an array of no elements, not an empty VARIANT.
    static ArrayArg Ids(const std::vector<long>& ids, VARTYPE type = VT_I2, LONG lower = 0) {
        ArrayArg a;
        SAFEARRAYBOUND b{static_cast<ULONG>(ids.size()), lower};
        a.v.vt = static_cast<VARTYPE>(VT_ARRAY | type);
        a.v.parray = SafeArrayCreate(type, 1, &b);
        for (size_t i = 0; i < ids.size(); ++i) {
            LONG at = lower + static_cast<LONG>(i);
            // Narrowing to 16 bits would turn 70000 into 4464, so a case about a large id has to
            // ask for VT_I4, where the full value is stored.
            SHORT s = static_cast<SHORT>(ids[i]);
            LONG l = ids[i];
            VARIANT e;
            VariantInit(&e);
            e.vt = VT_I4;
            e.lVal = ids[i];
            // SafeArrayPutElement reads the element through an untyped pointer, so the pointer
            // must lead to a variable of the array's own element type: a SHORT, a LONG or a whole
            // VARIANT. A mismatch would store wrong bytes without a compile error.
            if (type == VT_I2) SafeArrayPutElement(a.v.parray, &at, &s);
            else if (type == VT_I4) SafeArrayPutElement(a.v.parray, &at, &l);
            else SafeArrayPutElement(a.v.parray, &at, &e);
        }
        return a;
    }
    // Same layout as Ids but with strings; `lower` lets a test start the texts at another index
    // than the ids they are paired with.
    static ArrayArg Texts(const std::vector<std::string>& texts, LONG lower = 0) {
        ArrayArg a;
        SAFEARRAYBOUND b{static_cast<ULONG>(texts.size()), lower};
        a.v.vt = VT_ARRAY | VT_BSTR;
        a.v.parray = SafeArrayCreate(VT_BSTR, 1, &b);
        for (size_t i = 0; i < texts.size(); ++i) {
            LONG at = lower + static_cast<LONG>(i);
            BSTR s = Bstr(texts[i]);
            SafeArrayPutElement(a.v.parray, &at, s);
            // For a VT_BSTR array SafeArrayPutElement stores its own copy of the string, so the
            // one made here has to be freed each round.
            SysFreeString(s);
        }
        return a;
    }
    // The element type is the ordinary VT_I2, which leaves the second dimension as what sets this
    // argument apart from an accepted id array.
    static ArrayArg TwoDimensional() {
        ArrayArg a;
        // Each bound is {element count, lower bound}: two elements by one, both starting at 0.
        SAFEARRAYBOUND b[2] = {{2, 0}, {1, 0}};
        a.v.vt = VT_ARRAY | VT_I2;
        a.v.parray = SafeArrayCreate(VT_I2, 2, b);
        return a;
    }
    // Lets the factories return by value. The source is reset to VT_EMPTY, so its destructor does
    // not destroy the array that has moved on. Declaring this constructor also removes the
    // implicit copy, which would end in two VariantClear calls on one array.
    ArrayArg(ArrayArg&& o) noexcept : v(o.v) { VariantInit(&o.v); }
};

// The texts of an output array, or a marker of what it holds.
std::vector<std::string> Texts(const VARIANT& v) {
    // Callers initialise the VARIANT before the call, so VT_EMPTY here means the method wrote
    // nothing. That differs from an empty array, which gives an empty list: the "no ids" case
    // expects {} and the failing ones expect {"(untouched)"}.
    if (v.vt == VT_EMPTY) return {"(untouched)"};
    if (v.vt != (VT_ARRAY | VT_BSTR)) return {"(vt " + std::to_string(v.vt) + ")"};
    // The starting pair 0 and -1 makes the loop below run zero times if the bounds cannot be read.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    std::vector<std::string> out;
    // A lower bound other than 0 adds an extra first text, so an exact comparison of the list also
    // checks that the output array starts at 0.
    if (lower != 0) out.push_back("(lower bound " + std::to_string(lower) + ")");
    for (LONG i = lower; i <= upper; ++i) {
        BSTR b = nullptr;
        // The element comes back as a copy owned by the caller, hence the SysFreeString in each
        // round.
        SafeArrayGetElement(v.parray, &i, &b);
        out.push_back(Text(b));
        SysFreeString(b);
    }
    return out;
}

// Invoke with the arguments last first (as a late-bound client passes them); with an exception
// record, its scode is the answer and it must carry no description.
HRESULT InvokeCall(IKdxCore* core, DISPID id, std::vector<VARIANT> args, bool withExcepInfo) {
    // Callers list the arguments in declaration order, and DISPPARAMS wants them reversed: {path,
    // ids, out} goes in as {out, ids, path}. The vector is a by-value parameter, so the caller's
    // order is untouched, while the strings and arrays inside still belong to the caller.
    std::reverse(args.begin(), args.end());
    DISPPARAMS p{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    EXCEPINFO ei{};
    HRESULT hr = core->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, withExcepInfo ? &ei : nullptr, nullptr);
    // With a record supplied, a method's failure arrives as DISP_E_EXCEPTION and the real status
    // sits in `scode`. Returning that lets the tables hold one expected HRESULT for the vtable and
    // both Invoke ways.
    if (withExcepInfo && hr == DISP_E_EXCEPTION) {
        EXPECT_EQ(ei.bstrDescription, nullptr) << Text(ei.bstrDescription);
        // Strings in a filled EXCEPINFO belong to the caller. The description is expected to be
        // null, but it is freed too in case that check fails.
        SysFreeString(ei.bstrDescription);
        SysFreeString(ei.bstrSource);
        SysFreeString(ei.bstrHelpFile);
        return ei.scode;
    }
    // Once a record is given, a failing status other than DISP_E_EXCEPTION counts as a test
    // failure, even if its value is the one the caller expects.
    if (withExcepInfo) { EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr; }
    return hr;
}
// Borrows the string without copying it. The resulting VARIANT must not be cleared, because the
// caller still frees the BSTR itself.
VARIANT BstrArg(BSTR b) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = b;
    return v;
}
// The callee writes through this reference into the caller's VARIANT, which must outlive the call
// and be initialised beforehand so that Texts can tell whether it was written.
VARIANT RefArg(VARIANT* out) {
    VARIANT v;
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = out;
    return v;
}
// Points at the caller's flag, so a marker value put there before the call survives if the method
// does not write an answer.
VARIANT BoolRefArg(VARIANT_BOOL* out) {
    VARIANT v;
    v.vt = VT_BYREF | VT_BOOL;
    v.pboolVal = out;
    return v;
}

// Gives each test a site with the module registered, the fixtures installed and Celsius selected,
// in that order. Tests then create the object through COM and never link to its class directly.
class CoreObject : public core_test::CoreSite {
protected:
    void SetUp() override {
        CoreSite::SetUp();
        // A fatal failure inside the base SetUp or Register returns from that function alone, so
        // it has to be looked for here before the next step builds on it.
        if (HasFatalFailure()) return;
        Register(KdxModule());
        if (HasFatalFailure()) return;
        if (install_fixtures_) InstallCoreFixtures();
        // Expected temperatures such as "25.50" with "Celsius" depend on this setting; a test that
        // changes it has to use its own expected texts.
        SetTemperatureType("Celsius");
    }
    // One path serves regsvr, `regsvr /u` and LoadTypeLib, so the tests register, remove and
    // inspect the same module.
    static std::string KdxModule() { return (std::filesystem::path(RWD_STAGE_DIR) / "lib" / "KdxCore.so").string(); }

    // The texts of one GetAttributes of ids (VT_I2) of a row, which must succeed.
    static std::vector<std::string> ReadTexts(IKdxCore* core, const std::string& path, const std::vector<long>& ids) {
        // The status is checked with EXPECT, so a failing call does not stop the test here: the
        // caller gets {"(untouched)"} and its own comparison fails as well.
        BSTR p = Bstr(path);
        ArrayArg k = ArrayArg::Ids(ids);
        VARIANT out;
        VariantInit(&out);
        EXPECT_EQ(core->GetAttributes(p, k.v, &out), S_OK);
        std::vector<std::string> t = Texts(out);
        VariantClear(&out);
        SysFreeString(p);
        return t;
    }
    // The management calls SERVER's provider served since the last look, by call name; the counts
    // then start again from 0.
    core_test::Counts Served() { return core_test::counts_by_name(CallCounts(kRemoteName, true)); }

    // Read in SetUp, which GoogleTest runs after construction. A derived fixture can therefore
    // switch the installation off in its constructor, but not later.
    bool install_fixtures_ = true;
};

// Skips the component fixtures, as these tests look at registry entries and type information and
// read no management data.
class CoreRegistration : public CoreObject {
protected:
    CoreRegistration() { install_fixtures_ = false; }
};

// Reads the module path regsvr stored, puts it into the fixture text, and compares that with the
// dumps of the class key, the two ProgIDs and the type library's version key joined together. It
// then creates the object by ProgID and finally unregisters it.
TEST_F(CoreRegistration, RegsvrWritesTheClassEntriesAndUnregistrationRemovesTheClass) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID\\{47B68B65-E10A-11D0-88AE-00A0C936CFB8}\\InprocServer32", 0,
                           KEY_READ, &k),
              ERROR_SUCCESS);
    // Zero-filled, so the value read into it is a terminated string as long as it is shorter than
    // the buffer.
    char module[1024] = {};
    DWORD size = sizeof module;
    ASSERT_EQ(RegQueryValueEx(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(module), &size), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_NE(std::string(module).find("KdxCore.so"), std::string::npos) << module;

    std::string expected = Slurp(std::filesystem::path(RWD_SOURCE_DIR) / "console/core/tests/fixtures/kdxcore_class.reg");
    std::string escaped;
    // REGEDIT4 text writes a backslash inside a string as two, so a module path of a\b has to
    // appear as a\\b before it can match the dump.
    for (char c : std::string(module)) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // The 8 is the length of the text %MODULE%, and the first occurrence is the one replaced.
    expected.replace(expected.find("%MODULE%"), 8, escaped);
    const std::string classes = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
    // The pieces are appended in the order the fixture file lists them: class, ProgID, versioned
    // ProgID, type library. Changing the order here means changing the file too.
    std::string written = Dump(kClassKey);
    for (const char* progId : {"\\KdxCore.KdxCore", "\\KdxCore.KdxCore.1"}) {
        std::string d = Dump(classes + progId);
        written += d.substr(d.find("\n\n") + 2);  // without its REGEDIT4 header
    }
    std::string lib = Dump(classes + "\\TypeLib\\{47B68B57-E10A-11D0-88AE-00A0C936CFB8}");
    // Of the type library's keys, this section alone enters the full comparison. It is first
    // looked for in the real dump, so appending the literal afterwards does not hide a missing
    // entry.
    const std::string libVersion = "[" + classes + "\\TypeLib\\{47B68B57-E10A-11D0-88AE-00A0C936CFB8}\\1.0]\n@=\"KdxCore 1.0 Type Library\"\n";
    EXPECT_NE(lib.find(libVersion), std::string::npos) << lib;
    written += libVersion;
    EXPECT_EQ(written, expected);

    InApartment([] {
        CLSID a{}, b{};
        EXPECT_EQ(CLSIDFromProgID(u"KdxCore.KdxCore.1", &a), S_OK);
        EXPECT_EQ(CLSIDFromProgID(u"KdxCore.KdxCore", &b), S_OK);
        EXPECT_TRUE(IsEqualGUID(a, CLSID_KdxCore));
        EXPECT_TRUE(IsEqualGUID(b, CLSID_KdxCore));
        // Created by ProgID on this (second) thread's apartment; only its own interfaces answer.
        IDispatch* d = nullptr;
        ASSERT_EQ(CoCreateInstance(b, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
        void* other = nullptr;
        // Spelled out locally to ask for a standard interface that the class must refuse with
        // E_NOINTERFACE.
        const IID IID_IProvideClassInfo{0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
        EXPECT_EQ(d->QueryInterface(IID_IProvideClassInfo, &other), E_NOINTERFACE);
        IKdxCore* core = nullptr;
        EXPECT_EQ(d->QueryInterface(IID_IKdxCore, reinterpret_cast<void**>(&core)), S_OK);
        if (core) core->Release();
        d->Release();
    });

    // Unregistration runs through the same tool that can be used by hand, and its status is
    // asserted first so that the empty dumps below are the result of a run that succeeded.
    const engine_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "regsvr", {"/u", "/s", KdxModule()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Dump(kClassKey), "");
    EXPECT_EQ(Dump(classes + "\\KdxCore.KdxCore.1"), "");
}

// Looks up each member by name and compares its dispatch id and help text, then checks the
// library's own name and help through LoadTypeLib.
TEST_F(CoreRegistration, TypeLibraryDescribesTheTwelveMembers) {
    struct Member {
        const char16_t* name;
        DISPID id;
        const char* help;
    };
    // Ids run from 1 to 13 with 8 left out, and the Invoke of 8 further down must answer
    // DISP_E_MEMBERNOTFOUND. The help of GetHVNPaths reads "method GetHVNPath", without the s, and
    // is compared exactly so.
    const Member members[] = {
        {u"GetAttributes", 1, "method GetAttributes"},
        {u"SetAttributes", 2, "method SetAttributes"},
        {u"IsGroupInstrumented", 3, "method IsGroupInstrumented"},
        {u"EnumerateInstance", 4, "method EnumerateInstance"},
        {u"BuildXHWBServerList", 5, "method BuildXHWBServerList"},
        {u"IsFRUItem", 6, "method IsFRUItem"},
        {u"GetDMILanguage", 7, "method GetDMILanguage"},
        {u"GetHVNPaths", 9, "method GetHVNPath"},
        {u"IsHVNItem", 10, "method IsHVNItem"},
        {u"EnumerateComponent", 11, "method EnumerateComponent"},
        {u"GetRowAttributes", 12, "method GetRowAttributes"},
        {u"EnumerateGroups", 13, "method EnumerateGroups"},
    };
    WithCore([&](IKdxCore* core) {
        ITypeInfo* info = nullptr;
        ASSERT_EQ(core->GetTypeInfo(0, 0, &info), S_OK);
        for (const Member& m : members) {
            // Automation names ignore case, so "GETATTRIBUTES" has to give the same id as
            // "GetAttributes". The detour through UTF-8 is there because upper_case is applied to
            // a narrow string.
            for (bool upper : {false, true}) {
                std::u16string name = m.name;
                if (upper) name = rwd::utf8_to_utf16(rwd::upper_case(rwd::utf16_to_utf8(name)));
                // GetIDsOfNames takes non-const strings, hence the casts. The pointer leads into
                // `name`, which must stay alive and unchanged until the call returns.
                LPOLESTR names[1] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name.c_str()))};
                DISPID id = 0;
                EXPECT_EQ(core->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
                EXPECT_EQ(id, m.id) << rwd::utf16_to_utf8(name);
            }
            BSTR doc = nullptr;
            EXPECT_EQ(info->GetDocumentation(m.id, nullptr, &doc, nullptr, nullptr), S_OK);
            EXPECT_EQ(Text(doc), m.help);
            SysFreeString(doc);
        }
        info->Release();
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(core->Invoke(8, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    });
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadTypeLib(rwd::utf8_to_utf16(KdxModule()).c_str(), &lib), S_OK);
    BSTR name = nullptr, help = nullptr;
    // Index -1 asks for the documentation of the library itself instead of one of its types.
    EXPECT_EQ(lib->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), "KDXCORELib");
    EXPECT_EQ(Text(help), "KdxCore 1.0 Type Library");
    SysFreeString(name);
    SysFreeString(help);
    lib->Release();
}

// One call made once by vtable and twice through Invoke (without and with an exception record): the
// same result, the same output.
struct CoreCall {
    const char* what;
    // Makes one call on the given object, fills `out` with the printable output and returns the
    // status. With `invoke` false it goes by vtable and `excepInfo` has no effect. It runs several
    // times per entry, so it must build and free its arguments on every run.
    std::function<HRESULT(IKdxCore*, bool invoke, bool excepInfo, std::vector<std::string>& out)> run;
    // One value serves all three ways, because InvokeCall already unwraps the status from the
    // exception record.
    HRESULT hr;
    std::vector<std::string> out;  // expected output ("(untouched)" when nothing is written)
};

// Path and ids are passed as functions and evaluated on each run. ArrayArg cannot be copied, so an
// array could not be stored in the std::function; a builder can, and every run gets a fresh array
// that is destroyed at its end.
CoreCall GetCall(const char* what, std::function<std::string()> path, std::function<ArrayArg()> ids, HRESULT hr,
             std::vector<std::string> out) {
    return {what,
            [path, ids](IKdxCore* core, bool invoke, bool excepInfo, std::vector<std::string>& texts) {
                BSTR p = Bstr(path());
                ArrayArg key = ids();
                VARIANT result;
                VariantInit(&result);
                HRESULT r = invoke ? InvokeCall(core, KDX_DISPID_GET_ATTRIBUTES, {BstrArg(p), key.v, RefArg(&result)}, excepInfo)
                                   : core->GetAttributes(p, key.v, &result);
                texts = Texts(result);
                VariantClear(&result);
                SysFreeString(p);
                return r;
            },
            hr, std::move(out)};
}
// Covers the three methods that answer with a VARIANT_BOOL. `cls` is used by IsGroupInstrumented
// and may be null for the other two, which take a path alone.
CoreCall QuestionCall(const char* what, DISPID id, std::function<std::string()> path, const char* cls, HRESULT hr,
                  const char* answer) {
    return {what,
            [id, path, cls](IKdxCore* core, bool invoke, bool excepInfo, std::vector<std::string>& texts) {
                BSTR p = Bstr(path());
                BSTR c = Bstr(cls ? cls : "");
                VARIANT_BOOL b = 7;  // untouched marker
                HRESULT r;
                if (invoke) {
                    std::vector<VARIANT> args = {BstrArg(p)};
                    // The class sits between the path and the answer in the argument list, and is
                    // added for the one method that has it. An extra argument would change the
                    // count Invoke sees.
                    if (id == KDX_DISPID_IS_GROUP_INSTRUMENTED) args.push_back(BstrArg(c));
                    args.push_back(BoolRefArg(&b));
                    r = InvokeCall(core, id, args, excepInfo);
                } else if (id == KDX_DISPID_IS_FRU_ITEM) r = core->IsFRUItem(p, &b);
                else if (id == KDX_DISPID_IS_HVN_ITEM) r = core->IsHVNItem(p, &b);
                else r = core->IsGroupInstrumented(p, c, &b);
                // A strict reading: -1 is TRUE, 0 is FALSE, 7 means not written, and anything
                // else, such as a plain 1, shows as "(bad)".
                texts = {b == 7 ? "(untouched)" : b == VARIANT_TRUE ? "TRUE" : b == VARIANT_FALSE ? "FALSE" : "(bad)"};
                SysFreeString(p);
                SysFreeString(c);
                return r;
            },
            hr, {answer}};
}

// The walks and enumerations: their output arrays' texts one after the other ("--" between two),
// then the text output of EnumerateComponent and GetRowAttributes.
CoreCall WalkCall(const char* what, DISPID id, std::function<std::string()> path, const char* text, LONG number,
                  HRESULT hr, std::vector<std::string> out) {
    return {what,
            [id, path, text, number](IKdxCore* core, bool invoke, bool excepInfo, std::vector<std::string>& texts) {
                BSTR p = Bstr(path()), t = Bstr(text ? text : ""), prev = Bstr(""), single = nullptr;
                // Fixed ids for GetRowAttributes, which is why the first log row is expected as
                // two texts, an id and a time stamp, before its row path.
                ArrayArg key = ArrayArg::Ids({1, 37});
                VARIANT o[3];
                for (VARIANT& v : o) VariantInit(&v);
                // The list is filled in the switch for both ways and used by Invoke alone. Keeping
                // it beside the vtable call makes it easy to see that the two pass the same values
                // in the same order.
                std::vector<VARIANT> args = {BstrArg(p)};
                auto i4 = [](LONG v) {
                    VARIANT x;
                    x.vt = VT_I4;
                    x.lVal = v;
                    return x;
                };
                VARIANT bstrOut;
                bstrOut.vt = VT_BYREF | VT_BSTR;
                // `single` starts as null, so a method that fails without writing its string can
                // be told from one that returned text.
                bstrOut.pbstrVal = &single;
                int arrays = 0;
                // Stays in place for a vtable call with an id the switch does not know, so a wrong
                // table entry shows up as a status mismatch.
                HRESULT r = E_UNEXPECTED;
                switch (id) {
                case KDX_DISPID_ENUMERATE_INSTANCE:
                    arrays = 2;
                    args.insert(args.end(), {BstrArg(t), RefArg(&o[0]), RefArg(&o[1])});
                    if (!invoke) r = core->EnumerateInstance(p, t, &o[0], &o[1]);
                    break;
                case KDX_DISPID_ENUMERATE_GROUPS:
                case KDX_DISPID_BUILD_XHWB_SERVER_LIST:
                    arrays = 3;
                    args.insert(args.end(), {RefArg(&o[0]), RefArg(&o[1]), RefArg(&o[2])});
                    if (!invoke && id == KDX_DISPID_ENUMERATE_GROUPS) r = core->EnumerateGroups(p, &o[0], &o[1], &o[2]);
                    else if (!invoke) r = core->BuildXHWBServerList(p, &o[0], &o[1], &o[2]);
                    break;
                case KDX_DISPID_GET_HVN_PATHS:
                    arrays = 1;
                    // The four numbers are passed as VT_I4 zeros here and as plain zeros in the
                    // vtable call.
                    args.insert(args.end(), {i4(0), i4(0), i4(0), i4(0), RefArg(&o[0])});
                    if (!invoke) r = core->GetHVNPaths(p, 0, 0, 0, 0, &o[0]);
                    break;
                case KDX_DISPID_ENUMERATE_COMPONENT:
                    arrays = 1;
                    args.insert(args.end(), {i4(number), RefArg(&o[0]), bstrOut});
                    if (!invoke) r = core->EnumerateComponent(p, number, &o[0], &single);
                    break;
                case KDX_DISPID_GET_ROW_ATTRIBUTES:
                    arrays = 1;
                    args.insert(args.end(), {BstrArg(t), BstrArg(prev), key.v, RefArg(&o[0]), bstrOut});
                    if (!invoke) r = core->GetRowAttributes(p, t, prev, key.v, &o[0], &single);
                    break;
                default: break;
                }
                if (invoke) r = InvokeCall(core, id, args, excepInfo);
                texts.clear();
                // `arrays` says how many of the three outputs the method really has. A failed
                // three-output call therefore reads "(untouched)", "--", "(untouched)", "--",
                // "(untouched)", which proves that none of them was written.
                for (int a = 0; a < arrays; ++a) {
                    if (a) texts.push_back("--");
                    for (const std::string& x : Texts(o[a])) texts.push_back(x);
                    VariantClear(&o[a]);
                }
                // For these two methods the string output always takes the last place in the list,
                // with "(no text)" standing for null, so its position does not depend on success.
                if (id == KDX_DISPID_ENUMERATE_COMPONENT || id == KDX_DISPID_GET_ROW_ATTRIBUTES)
                    texts.push_back(single ? Text(single) : "(no text)");
                SysFreeString(single);
                SysFreeString(p);
                SysFreeString(t);
                SysFreeString(prev);
                return r;
            },
            hr, std::move(out)};
}

// Runs the whole table on one object, each entry three ways, so a difference between the vtable
// and the dispatch path appears under the name of the entry.
TEST_F(CoreObject, VtableAndInvokeAgreeOnEveryCall) {
    auto probe = [this] { return Path("SS", 3, "1=\"1\""); };
    auto sensorBb = [this] { return Path("SB", 2, "1=\"1\""); };
    auto fru = [this] { return Path("SS", 7, "1=\"1\""); };
    auto container = [this] { return Path("IS", 8, "1=\"6\""); };
    auto unit = [this] { return Path("CS", 4, "1=\"1\""); };
    auto current = [this] { return Path("SS", 8, "1=\"1\""); };
    // Stops after the component id, without group or row, for the methods that look through a
    // whole component.
    auto component = [this] { return RemotePath() + "|" + std::to_string(components_.at("SS")); };
    // Returns a builder instead of an array, as GetCall needs to make the argument anew on each
    // run.
    auto ids = [](std::vector<long> v, VARTYPE t = VT_I2, LONG lower = 0) {
        return [v, t, lower] { return ArrayArg::Ids(v, t, lower); };
    };
    // Texts are expected in the order of the ids asked. One id that cannot be answered fails the
    // entire call: 6 alone reads "25.50", but {6, 23} gives E_KDX_NOT_HANDLED and no output. Where
    // a group path is needed, Path is called with an empty key and its last character, the
    // separator, is cut off. The entries run in order and share one connection, so moving them can
    // change what a case tests.
    const std::vector<CoreCall> calls = {
        GetCall("sensor ids", probe, ids({6, 25, 4, 5, 54, 42}), S_OK, {"25.50", "Celsius", "OK", "3", "2", "Power distribution board"}),
        GetCall("baseboard sensor", sensorBb, ids({6, 5}), S_OK, {"3.300", "2"}),
        GetCall("inventory ids", container, ids({133, 3}), S_OK, {"ORV-00731", "Main chassis"}),
        GetCall("power unit", unit, ids({5, 54, 55, 56}), S_OK, {"3", "-2147483648", "-2147483648", "-2147483648"}),
        GetCall("FRU row", fru, ids({42, 26}), S_OK, {"Power distribution board", "Orvik Corporation"}),
        GetCall("an unmapped id", probe, ids({6, 23}), E_KDX_NOT_HANDLED, {"(untouched)"}),
        GetCall("no ids", probe, ids({}), S_OK, {}),
        GetCall("lower bound 5", probe, ids({6}, VT_I2, 5), S_OK, {"25.50"}),
        GetCall("VT_I4 ids", probe, ids({6, 25}, VT_I4), S_OK, {"25.50", "Celsius"}),
        GetCall("VT_VARIANT ids", probe, ids({6, 25}, VT_VARIANT), S_OK, {"25.50", "Celsius"}),
        GetCall("a 32-bit id", probe, ids({6, 70000}, VT_I4), E_INVALIDARG, {"(untouched)"}),
        GetCall("a 2-D array", probe, [] { return ArrayArg::TwoDimensional(); }, E_INVALIDARG, {"(untouched)"}),
        GetCall("not an array", probe, [] { return ArrayArg(); }, E_INVALIDARG, {"(untouched)"}),
        GetCall("texts as ids", probe, [] { return ArrayArg::Texts({"6"}); }, E_INVALIDARG, {"(untouched)"}),
        GetCall("no adapter", current, ids({6}), E_FAIL, {"(untouched)"}),
        GetCall("a malformed row key", [this] { return Path("SS", 3, "x=\"1\""); }, ids({6}), E_FAIL, {"(untouched)"}),
        // The object is connected by now: a path without a machine part names no group (no adapter).
        GetCall("no machine part", [] { return std::string("dce|tcp"); }, ids({6}), E_FAIL, {"(untouched)"}),
        QuestionCall("FRU item", KDX_DISPID_IS_FRU_ITEM, [this] { return Path("SS", 2, "1=\"1\""); }, nullptr, S_OK, "TRUE"),
        QuestionCall("FRU no adapter", KDX_DISPID_IS_FRU_ITEM, current, nullptr, E_FAIL, "(untouched)"),
        QuestionCall("HVN item", KDX_DISPID_IS_HVN_ITEM, probe, nullptr, S_OK, "TRUE"),
        QuestionCall("HVN no adapter", KDX_DISPID_IS_HVN_ITEM, current, nullptr, S_OK, "FALSE"),
        QuestionCall("instrumented", KDX_DISPID_IS_GROUP_INSTRUMENTED, component, "DMTF|Current Probe|001", S_OK, "TRUE"),
        QuestionCall("not instrumented", KDX_DISPID_IS_GROUP_INSTRUMENTED, component, "DMTF|Operational State|003", S_OK,
                     "FALSE"),
        QuestionCall("instrumented, no component", KDX_DISPID_IS_GROUP_INSTRUMENTED, [this] { return RemotePath(); },
                     "DMTF|FRU|002", S_OK, "TRUE"),
        WalkCall("instances", KDX_DISPID_ENUMERATE_INSTANCE, [this] { return Path("SS", 7, "").substr(0, Path("SS", 7, "").size() - 1); },
                 "DMTF|FRU|002", 0, S_OK, {Path("SS", 7, "1=\"1\""), "--", "Power distribution board"}),
        WalkCall("instances of no component", KDX_DISPID_ENUMERATE_INSTANCE, [this] { return RemotePath(); },
                 "Orvik|Nothing|001", 0, E_INVALIDARG, {"(untouched)", "--", "(untouched)"}),
        WalkCall("groups", KDX_DISPID_ENUMERATE_GROUPS, [this] { return RemotePath() + "|" + std::to_string(components_.at("SE")); },
                 nullptr, 0, S_OK,
                 {"DMTF|ComponentID|001", "Orvik|System Event Log|001", "--", "ComponentID", "System Event Log", "--",
                  Path("SE", 1, "").substr(0, Path("SE", 1, "").size() - 1), Path("SE", 2, "").substr(0, Path("SE", 2, "").size() - 1)}),
        WalkCall("servers", KDX_DISPID_BUILD_XHWB_SERVER_LIST, [this] { return RemotePath(); }, nullptr, 0, E_INVALIDARG,
                 {"(untouched)", "--", "(untouched)", "--", "(untouched)"}),
        WalkCall("alert paths", KDX_DISPID_GET_HVN_PATHS, [this] { return Path("SS", 7, "1=\"1\""); }, nullptr, 0, S_OK, {}),
        WalkCall("alert paths, no name", KDX_DISPID_GET_HVN_PATHS, [this] { return RemotePath() + "|" + std::to_string(components_.at("IS")); },
                 nullptr, 0, E_FAIL, {"(untouched)"}),
        WalkCall("component", KDX_DISPID_ENUMERATE_COMPONENT, [this] { return RemotePath(); }, nullptr, 9014, S_OK,
                 {component(), "Orvik Corporation, Baseboard"}),
        WalkCall("component, no string", KDX_DISPID_ENUMERATE_COMPONENT, [this] { return RemotePath(); }, nullptr, 4242, E_FAIL,
                 {"(untouched)", "(no text)"}),
        WalkCall("first log row", KDX_DISPID_GET_ROW_ATTRIBUTES, [this] { return RemotePath(); }, "Orvik|System Event Log|001", 0,
                 S_OK, {"0001", "03 / 15 / 1999 - 14:25:30", Path("SS", 9, "1=\"1\"")}),
    };
    WithCore([&](IKdxCore* core) {
        for (const CoreCall& c : calls) {
            SCOPED_TRACE(c.what);
            // Way 0 is the vtable, 1 is Invoke without an exception record and 2 is Invoke with
            // one. `out` is new each time, so no text is carried over from the way before.
            for (int way = 0; way < 3; ++way) {
                std::vector<std::string> out;
                EXPECT_EQ(c.run(core, way > 0, way == 2, out), c.hr) << "way " << way;
                EXPECT_EQ(out, c.out) << "way " << way;
            }
        }
        // GetDMILanguage both ways.
        for (int way = 0; way < 3; ++way) {
            BSTR p = Bstr(RemotePath());
            BSTR lang = Bstr("before");
            // Remembers the string put in before the call. The method writes a new pointer over
            // `lang`, so both strings must be freed afterwards, and the comparison below prevents
            // a double free if the pointer was left as it was.
            BSTR keep = lang;
            VARIANT ref;
            ref.vt = VT_BYREF | VT_BSTR;
            ref.pbstrVal = &lang;
            HRESULT hr = way ? InvokeCall(core, KDX_DISPID_GET_DMI_LANGUAGE, {BstrArg(p), ref}, way == 2)
                             : core->GetDMILanguage(p, &lang);
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(Text(lang), "enU");
            SysFreeString(keep);
            if (lang != keep) SysFreeString(lang);
            SysFreeString(p);
        }
        // No error information is left on the thread after any call.
        IErrorInfo* left = nullptr;
        // S_FALSE is how GetErrorInfo says that the thread has no error object. The check comes
        // after the failing calls too, so it covers their paths as well.
        EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
    });
}

// Every case expects S_OK: a row that is not a replaceable unit is answered with VARIANT_FALSE and
// not with an error. Group 2 of one fixture holds six rows that differ in the values the decision
// depends on.
TEST_F(CoreObject, IsFRUItemTable) {
    struct Case {
        const char* what;
        const char* fixture;
        int group;
        const char* key;
        HRESULT hr;
        VARIANT_BOOL answer;
    };
    const Case cases[] = {
        {"a real unit", "SS", 2, "1=\"1\"", S_OK, VARIANT_TRUE},
        {"the Unknown unit 7", "SS", 2, "1=\"2\"", S_OK, VARIANT_FALSE},
        {"ends in -1", "SS", 2, "1=\"3\"", S_OK, VARIANT_FALSE},
        {"the unsupported value", "SS", 2, "1=\"4\"", S_OK, VARIANT_FALSE},
        {"its unsigned form", "SS", 2, "1=\"5\"", S_OK, VARIANT_FALSE},
        {"no key (id 21 reads empty: no inventory row)", "SS", 2, "1=\"6\"", S_OK, VARIANT_FALSE},
        {"a slot", "IS", 9, "1=\"1\"", S_OK, VARIANT_FALSE},
        {"a Server001 memory array", "IB", 2, "1=\"1\"", S_OK, VARIANT_FALSE},
        {"a FRU row itself (id 21 not mapped)", "SS", 7, "1=\"1\"", S_OK, VARIANT_FALSE},
        {"a baseboard power supply", "CB", 3, "1=\"1\"", S_OK, VARIANT_FALSE},
    };
    WithCore([&](IKdxCore* core) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            BSTR p = Bstr(Path(c.fixture, c.group, c.key));
            // Starts as 7, neither TRUE nor FALSE, so a method that returns S_OK without writing
            // its answer fails the comparison.
            VARIANT_BOOL b = 7;
            EXPECT_EQ(core->IsFRUItem(p, &b), c.hr);
            EXPECT_EQ(b, c.answer);
            SysFreeString(p);
        }
    });
}

// SetAttributes reports the first real failure, tries every pair, and a bad text writes nothing.
TEST_F(CoreObject, SetAttributesWritesEveryPairAndReportsTheFirstFailure) {
    WithCore([&](IKdxCore* core) {
        // Passes the ids from index 0, while `textLower` shifts the texts alone. The unequal
        // lengths and bounds some cases need can thus be given directly.
        auto set = [&](const std::string& path, std::vector<long> ids, std::vector<std::string> texts, LONG textLower = 0) {
            BSTR p = Bstr(path);
            ArrayArg k = ArrayArg::Ids(ids);
            ArrayArg t = ArrayArg::Texts(texts, textLower);
            HRESULT hr = core->SetAttributes(p, k.v, t.v);
            SysFreeString(p);
            return hr;
        };
        const std::string probe = Path("SS", 3, "1=\"1\"");
        // Three pairs, the middle one bad: the other two are written.
        EXPECT_EQ(set(probe, {12, 14, 13}, {"61", "abc", "6"}), E_INVALIDARG);
        // Ids 12, 13 and 14 land on attributes 11, 12 and 13, and values are stored in tenths:
        // "61" reads back as 610 and "6" as 60. Attribute 13 reads 20 because the "abc" meant for
        // id 14 was refused. The bad pair stands in the middle to show that the one after it is
        // still tried.
        EXPECT_EQ(DmictlGet("SS", 3, 11, "1=1"), "610");
        EXPECT_EQ(DmictlGet("SS", 3, 13, "1=1"), "20");
        EXPECT_EQ(DmictlGet("SS", 3, 12, "1=1"), "60");
        // Unequal counts: nothing written.
        EXPECT_EQ(set(probe, {12, 13, 14}, {"62", "7"}), E_FAIL);
        // The refused call carried "62" for id 12, which would have read 620. Finding 610 shows
        // that not even the pairs that do match were written.
        EXPECT_EQ(DmictlGet("SS", 3, 11, "1=1"), "610");
        // Read-only and unmapped ids stay silent; texts pair by position from their own lower bound.
        EXPECT_EQ(set(probe, {4, 25, 14}, {"1", "x", "70"}, 3), S_OK);
        // The texts occupy indexes 3 to 5 and the ids 0 to 2, so the third text "70" belongs to
        // the third id, 14, and is stored as 700. Pairing by equal index would have missed it.
        EXPECT_EQ(DmictlGet("SS", 3, 13, "1=1"), "700");
        // The empty text of a disabled threshold writes nothing.
        EXPECT_EQ(set(probe, {15}, {""}), S_OK);
        EXPECT_EQ(DmictlGet("SS", 3, 14, "1=1"), "850");
        // A write the automation object refuses (a read-only attribute of the row): reported.
        EXPECT_NE(set(Path("SS", 2, "1=\"1\""), {1}, {"9"}), S_OK);
        EXPECT_EQ(DmictlGet("SS", 2, 1, "1=1"), "1");
        // A write the provider refuses.
        InjectStatus(kRemoteName, Call::SetAttribute, 0x10d);
        // Both kinds of write get the failing status, so the test holds whichever of the two calls
        // the write is made with.
        InjectStatus(kRemoteName, Call::SetMultiple, 0x10d);
        EXPECT_NE(set(probe, {14}, {"71"}), S_OK);
        // Removes the injected statuses before the value is read back; attribute 13 must then
        // still hold the earlier 700 and not 710.
        ResetSwitches(kRemoteName);
        EXPECT_EQ(DmictlGet("SS", 3, 13, "1=1"), "700");
        // System control seconds.
        EXPECT_EQ(set(Path("CS", 2, "1=\"1\""), {103, 104}, {"1.5", "3000"}), E_INVALIDARG);
        // Here the factor is a million: "1.5" is stored as 1500000. On that scale "3000" would be
        // 3000000000, more than a signed 32-bit number holds; it is refused with E_INVALIDARG and
        // attribute 4 keeps 500000. The good pair is written all the same.
        EXPECT_EQ(DmictlGet("CS", 2, 3, "1=1"), "1500000");
        EXPECT_EQ(DmictlGet("CS", 2, 4, "1=1"), "500000");
        // Id 126 on a baseboard-style component: silent, nothing written.
        EXPECT_EQ(set(Path("CB", 2, "1=\"1\""), {126}, {"1"}), S_OK);
        EXPECT_EQ(DmictlGet("CB", 2, 20, "1=1"), "0");
    });
}

// The Temperature Type changed between two calls with rwdreg takes effect at the second.
TEST_F(CoreObject, TemperatureTypeTakesEffectAtTheNextCall) {
    WithCore([&](IKdxCore* core) {
        // Always reads through the same object, so a new unit in the result means that the setting
        // was read again and not kept from the first call.
        auto get = [&](std::vector<long> ids = {6, 25}) { return ReadTexts(core, Path("SS", 3, "1=\"1\""), ids); };
        EXPECT_EQ(get(), (std::vector<std::string>{"25.50", "Celsius"}));
        const engine_test::ToolRun r = dmispd_test::run_tool(
            site_.dir(), "rwdreg", {"add", "HKLM\\" KDX_QUOR_KEY, "/v", "Temperature Type", "/d", "Fahrenheit", "/f"});
        ASSERT_EQ(r.status, 0) << r.err;
        // 25.50 Celsius is 25.5 x 9 / 5 + 32 = 77.90 Fahrenheit, and the unit text changes along
        // with the number.
        EXPECT_EQ(get(), (std::vector<std::string>{"77.90", "Fahrenheit"}));
        // A value changed on the provider between two requests is seen by the second.
        ASSERT_EQ(Dmictl(kRemoteName, {"set", std::to_string(components_.at("SS")), "3", "13", "300", "1=1"}).status, 0);
        // Attribute 13 was set to 300 tenths, which is 30.0 Celsius and so 86.00 Fahrenheit.
        EXPECT_EQ(get({14, 25}), (std::vector<std::string>{"86.00", "Fahrenheit"}));
    });
}

// One GetAttributes reads each of its rows once at the provider, whatever the number of its ids: one
// id, two ids and every id of the probe's own row make one row read (DmiGetMultiple), one liveness
// check (DmiListLanguages) and no value read on its own (DmiGetAttribute). A chained id adds the
// chained rows' reads, and the probe's id beside it adds nothing. A value changed with dmictl set
// between two requests is seen by the second, at the same cost. The group definitions the engine reads
// for a new row (DmiListGroups, DmiListAttributes) are the engine's own and not compared here.
TEST_F(CoreObject, OneRowReadPerRequestCountedAtTheProvider) {
    WithCore([&](IKdxCore* core) {
        const std::string probe = Path("SS", 3, "1=\"1\"");
        auto get = [&](std::vector<long> ids) { return ReadTexts(core, probe, ids); };
        // Names with no calls are left out of the map. Comparing the whole map with `one`
        // therefore also proves that no DmiGetAttribute was served.
        auto rowCalls = [&] {  // the row reads, value reads and liveness checks served since the last look
            core_test::Counts c = Served(), out;
            for (const char* name : {"DmiGetMultiple", "DmiGetAttribute", "DmiListLanguages"})
                if (c.count(name)) out[name] = c[name];
            return out;
        };
        get({6});  // the first request connects and resolves the component and its style
        // The result is dropped on purpose: the call resets the counters so that the traffic of
        // the first connection is not charged to the next request.
        Served();
        const core_test::Counts one{{"DmiGetMultiple", 1}, {"DmiListLanguages", 1}};
        EXPECT_EQ(get({6}), (std::vector<std::string>{"25.50"}));
        EXPECT_EQ(rowCalls(), one);
        EXPECT_EQ(get({6, 15}), (std::vector<std::string>{"25.50", "85.00"}));
        EXPECT_EQ(rowCalls(), one);
        // Twenty ids must give twenty texts. Their content is not compared, as the point is the
        // cost, which has to equal that of a single id.
        EXPECT_EQ(get({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21, 141}).size(), 20u);
        EXPECT_EQ(rowCalls(), one);
        get({50});  // Operational State, chained from the probe's row
        const core_test::Counts chained = rowCalls();
        // Requires more than one row read without fixing the number, which depends on the chain.
        // The count() test avoids at() throwing when the name is absent, so a missing call is
        // reported as a failed check.
        EXPECT_GT(chained.count("DmiGetMultiple") ? chained.at("DmiGetMultiple") : 0u, 1u);
        EXPECT_EQ(chained.count("DmiGetAttribute"), 0u);
        get({6, 50, 14});
        // Ids 6 and 14 come from the probe's own row, which the chained id 50 reads anyway, so
        // adding them must leave every count the same.
        EXPECT_EQ(rowCalls(), chained);
        ASSERT_EQ(Dmictl(kRemoteName, {"set", std::to_string(components_.at("SS")), "3", "13", "300", "1=1"}).status, 0);
        // Empties the counters after the set, so whatever the tool itself caused at the provider
        // is not counted for the read that follows.
        Served();
        EXPECT_EQ(get({14, 6}), (std::vector<std::string>{"30.00", "25.50"}));
        EXPECT_EQ(rowCalls(), one);
    });
}

// GetDMILanguage shortens the node's language to its first two characters and its fourth, and gives
// NULL (S_OK) for a language shorter than four. The provider takes only a language one of its
// components is written in: SERVER gets a German component and one in the three-character language
// "x||". The language is the engine's machine node's, set through a node of the test's own before each
// new core object connects (a node keeps the language it found at its connection).
TEST_F(CoreObject, GetDMILanguageShortensTheNodesLanguage) {
    for (const char* language : {"de|DE|iso8859-1", "x||"}) {
        const std::filesystem::path mif = site_.dir() / (std::string(language).substr(0, 2) + "_language.mif");
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete on disk before Install is given its path.
        std::ofstream(mif) << "Language = \"" << language << "\"\nStart Component\n    Name = \"Language Probe\"\n"
                           << "    Start Group\n        Name = \"ComponentID\"\n        Class = \"DMTF|ComponentID|001\"\n"
                           << "        ID = 1\n        Start Attribute\n            Name = \"Manufacturer\"\n"
                           << "            ID = 1\n            Type = String(64)\n            Value = \"Orvik\"\n"
                           << "        End Attribute\n    End Group\nEnd Component\n";
        ASSERT_NE(Install(kRemoteName, mif), 0u) << language;
    }
    InApartment([&] {
        IDualMgmtNodePtr node;
        ASSERT_EQ(node.CreateInstance(DmiClass_DMIMgmtNode.clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        _bstr_t machine(RemotePath().c_str());
        // Connect takes the address of a BSTR, so a named variable is needed. The string still
        // belongs to `machine` and is not freed here.
        BSTR m = machine.GetBSTR();
        VARIANT_BOOL ok = VARIANT_FALSE;
        ASSERT_EQ(node->Connect(&m, &ok), S_OK);
        ASSERT_TRUE(ok);
        struct Case {
            const char* language;
            const char* shortened;
        };
        // Characters one, two and four are kept: "de|DE|iso8859-1" gives d, e, D, and
        // "en|US|iso8859-1" gives e, n, U. "x||" has three characters and no fourth, so the result
        // is a null string, which Text shows as "(null)".
        for (const Case& c : {Case{"de|DE|iso8859-1", "deD"}, Case{"x||", "(null)"}, Case{"en|US|iso8859-1", "enU"}}) {
            _bstr_t language(c.language);
            ASSERT_EQ(node->put_Language(language.GetBSTR()), S_OK) << c.language;
            IKdxCore* core = nullptr;
            ASSERT_EQ(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore,
                                       reinterpret_cast<void**>(&core)),
                      S_OK);
            BSTR p = Bstr(RemotePath());
            BSTR untouched = Bstr("untouched");  // an out parameter is written over, never freed by the callee
            BSTR out = untouched;
            EXPECT_EQ(core->GetDMILanguage(p, &out), S_OK) << c.language;
            EXPECT_EQ(Text(out), c.shortened) << c.language;
            // When the method replaced the pointer, the old string is freed here and the new one
            // below. If it did not, both names lead to one string and it is freed once.
            // SysFreeString accepts the null of the "x||" case.
            if (out != untouched) SysFreeString(untouched);
            SysFreeString(out);
            SysFreeString(p);
            core->Release();
        }
    });
}

// A lost provider: the first GetAttributes finds the loss, later ones fail at once, every other
// method answers the loss, a second object fails without connecting, 1138 is posted once; by SIGKILL,
// and by SIGSTOP through the client's call time-out.
class CoreObjectLoss : public core_test::LossBySignal<CoreObject> {};

TEST_P(CoreObjectLoss, LostConnectionIsFoundOnceAndKept) {
    InApartment([&] {
        // The window is made and activated before the object exists, and the posted message is
        // later looked for on this window.
        HWND host = core_test::make_top_level_window();
        SetActiveWindow(host);
        IKdxCore* core = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore, reinterpret_cast<void**>(&core)),
                  S_OK);
        BSTR p = Bstr(Path("SS", 3, "1=\"1\""));
        ArrayArg k = ArrayArg::Ids({6});
        VARIANT out;
        VariantInit(&out);
        // A good read comes first, so that the object is connected when the provider goes away and
        // the next call meets a loss instead of a failed connection.
        ASSERT_EQ(core->GetAttributes(p, k.v, &out), S_OK);
        VariantClear(&out);
        Lose();
        // The sequence matters: the GetAttributes that discovers the loss returns
        // E_KDX_CONNECTION_LOST, and later ones return E_FAIL. IsFRUItem and IsHVNItem still
        // answer E_KDX_CONNECTION_LOST after that, so the two kinds of method cannot be checked
        // with one expected status.
        EXPECT_EQ(core->GetAttributes(p, k.v, &out), E_KDX_CONNECTION_LOST);
        EXPECT_EQ(core->GetAttributes(p, k.v, &out), E_FAIL);
        EXPECT_EQ(out.vt, VT_EMPTY);
        VARIANT_BOOL b = 7;
        EXPECT_EQ(core->IsFRUItem(p, &b), E_KDX_CONNECTION_LOST);
        EXPECT_EQ(b, 7);
        // Created after the loss and never connected itself. Its very first call already reports
        // the loss, so that knowledge is shared between objects and not kept in one of them.
        IKdxCore* second = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore, reinterpret_cast<void**>(&second)),
                  S_OK);
        EXPECT_EQ(second->IsHVNItem(p, &b), E_KDX_CONNECTION_LOST);
        EXPECT_EQ(second->GetAttributes(p, k.v, &out), E_FAIL);
        second->Release();
        // Counts by removing the messages, with the filter set to this one message number. Five
        // calls on two objects have failed by now, and the count must still be 1.
        int lost = 0;
        MSG msg;
        while (PeekMessage(&msg, host, WM_KDX_CONNECTION_LOST, WM_KDX_CONNECTION_LOST, PM_REMOVE)) ++lost;
        EXPECT_EQ(lost, 1);
        SysFreeString(p);
        core->Release();
        DestroyWindow(host);
    });
}
// Supplies readable suffixes, Kill and Stop, in place of the default parameter index in the test
// names.
INSTANTIATE_TEST_SUITE_P(Signals, CoreObjectLoss, ::testing::Values(SIGKILL, SIGSTOP), [](const auto& info) {
    return std::string(info.param == SIGKILL ? "Kill" : "Stop");
});

// Objects of two threads read the same texts; a call from a foreign thread is refused untouched.
TEST_F(CoreObject, EachThreadUsesItsOwnObject) {
    const std::string path = Path("SB", 2, "1=\"1\"");
    // Sized before the threads start. Each thread writes its own slot and the main thread reads
    // them after the joins, so no lock is needed.
    std::vector<std::vector<std::string>> seen(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // `t` is captured by value because the loop variable changes while the thread is already
        // running.
        threads.emplace_back([&, t] {
            ASSERT_EQ(CoInitialize(nullptr), S_OK);
            IKdxCore* core = nullptr;
            ASSERT_EQ(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore,
                                       reinterpret_cast<void**>(&core)),
                      S_OK);
            // Five rounds overlap the reads of the two threads. The last round's texts are the
            // ones compared, while the status is checked in every round.
            for (int i = 0; i < 5; ++i) {
                BSTR p = Bstr(path);
                ArrayArg k = ArrayArg::Ids({6, 5, 54, 141});
                VARIANT out;
                VariantInit(&out);
                EXPECT_EQ(core->GetAttributes(p, k.v, &out), S_OK);
                seen[static_cast<size_t>(t)] = Texts(out);
                VariantClear(&out);
                SysFreeString(p);
            }
            // The same object called from another thread.
            std::thread([&] {
                BSTR p = Bstr(path);
                ArrayArg k = ArrayArg::Ids({6});
                VARIANT out;
                VariantInit(&out);
                EXPECT_EQ(core->GetAttributes(p, k.v, &out), RPC_E_WRONG_THREAD);
                EXPECT_EQ(out.vt, VT_EMPTY);
                SysFreeString(p);
            }).join();
            // The object is released on the thread that created it, and before that thread's
            // CoUninitialize.
            core->Release();
            CoUninitialize();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen[0], (std::vector<std::string>{"3.300", "2", "4", "Vcore"}));
    EXPECT_EQ(seen[0], seen[1]);
}

// A loss seen by one thread's object fails the next call of another thread's object.
TEST_F(CoreObject, ALossSeenOnOneThreadFailsTheOthers) {
    const std::string path = Path("SB", 2, "1=\"1\"");
    // Builds its own arguments on each call and captures the path alone by reference, so both
    // threads can use it at the same time.
    auto read = [&](IKdxCore* core) {
        BSTR p = Bstr(path);
        ArrayArg k = ArrayArg::Ids({6});
        VARIANT out;
        VariantInit(&out);
        HRESULT hr = core->GetAttributes(p, k.v, &out);
        VariantClear(&out);
        SysFreeString(p);
        return hr;
    };
    // Fixes the order between the threads. 1 means the other thread's object has made its first
    // read, and 2 means the main thread's object has found the loss. Without the first step the
    // provider could be killed before the other object was connected.
    std::atomic<int> step{0};
    std::thread other([&] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        IKdxCore* core = nullptr;
        HRESULT made = CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore,
                                        reinterpret_cast<void**>(&core));
        EXPECT_EQ(made, S_OK);
        // Sets the step even when the object could not be made. Otherwise the main thread would
        // spin for ever waiting for 1.
        if (FAILED(made)) {
            step = 1;
            CoUninitialize();
            return;
        }
        EXPECT_EQ(read(core), S_OK);
        step = 1;
        while (step != 2) std::this_thread::yield();
        EXPECT_EQ(read(core), E_FAIL);  // the other thread's object found the loss
        VARIANT_BOOL b = 7;
        BSTR p = Bstr(path);
        // Same state, different answer: GetAttributes has just said E_FAIL, while IsHVNItem names
        // the loss.
        EXPECT_EQ(core->IsHVNItem(p, &b), E_KDX_CONNECTION_LOST);
        SysFreeString(p);
        core->Release();
        CoUninitialize();
    });
    while (step != 1) std::this_thread::yield();
    WithCore([&](IKdxCore* core) {
        EXPECT_EQ(read(core), S_OK);
        ASSERT_TRUE(StopProvider(kRemoteName, SIGKILL));
        EXPECT_EQ(read(core), E_KDX_CONNECTION_LOST);
    });
    // Reached even if an ASSERT inside the lambda above fails, since that leaves the lambda alone.
    // The waiting thread is thus let go and joined; destroying a thread that is still joinable
    // would end the process.
    step = 2;
    other.join();
}

// kdxq gives one line per id, the same through --invoke, and the failure on standard error.
TEST_F(CoreObject, KdxqPrintsWhatTheObjectAnswers) {
    const std::string probe = Path("SS", 3, "1=\"1\"");
    // The second pass works on the values the first one left, such as 90 for id 14. That is
    // harmless because id 14 is read after it has been set again in the same pass.
    for (bool invoke : {false, true}) {
        std::vector<std::string> pre;
        if (invoke) pre.push_back("--invoke");
        auto run = [&](std::vector<std::string> args) {
            // The option goes in front of the subcommand, so both passes share the same argument
            // lists.
            args.insert(args.begin(), pre.begin(), pre.end());
            return dmispd_test::run_tool(site_.dir(), "kdxq", args);
        };
        engine_test::ToolRun r = run({"get", probe, "6", "25", "20"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "6\t25.50\n25\tCelsius\n20\t1.00%\n");
        r = run({"get", probe, "23"});
        EXPECT_EQ(r.status, 1);
        // rfind with position 0 matches at the start alone, so this checks the beginning of the
        // message and leaves the text after the code open. Id 23 is the one the call table expects
        // E_KDX_NOT_HANDLED for.
        EXPECT_EQ(r.err.rfind("kdxq: GetAttributes: 0x80004007 ", 0), 0u) << r.err;
        r = run({"fru", Path("SS", 2, "1=\"2\"")});
        EXPECT_EQ(r.out, "FALSE\n");
        r = run({"lang", RemotePath()});
        EXPECT_EQ(r.out, "enU\n");
        r = run({"instrumented", RemotePath() + "|" + std::to_string(components_.at("SS")), "DMTF|FRU|002"});
        EXPECT_EQ(r.out, "TRUE\n");
        r = run({"set", probe, "14=90"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run({"get", probe, "14"}).out, "14\t90.00\n");
        // Status 2 marks a command line the tool cannot use: an id that is no number, an unknown
        // subcommand or, at the end, `rows` without a class. Status 1 is for calls the object
        // fails.
        EXPECT_EQ(run({"get", probe, "x"}).status, 2);
        EXPECT_EQ(run({"frob", probe}).status, 2);
        // The walks and enumerations, as a page would get them.
        const std::string ss = RemotePath() + "|" + std::to_string(components_.at("SS"));
        r = run({"rows", RemotePath(), "Orvik|System Event Log|001", "1", "37", "39", "38", "40"});
        EXPECT_EQ(r.status, 0) << r.err;
        // One line per log row, 40 in all. The first line is compared in full: row path, then the
        // texts in the order of the ids given, separated by tabs.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 40);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
                  Path("SS", 9, "1=\"1\"") + "\t0001\t03 / 15 / 1999 - 14:25:30\tTemperature #48\t"
                  "Upper Non-critical - going high OEM Or Unspecified (0x4B) OEM D3 = 0x46 \tBMC - LUN #0 ");
        r = run({"instances", ss, "DMTF|FRU|002"});
        EXPECT_EQ(r.out, Path("SS", 7, "1=\"1\"") + "\tPower distribution board\n");
        r = run({"groups", RemotePath() + "|" + std::to_string(components_.at("SE"))});
        EXPECT_EQ(r.out, "DMTF|ComponentID|001\tComponentID\t" + RemotePath() + "|" + std::to_string(components_.at("SE")) +
                             "|1\nOrvik|System Event Log|001\tSystem Event Log\t" + RemotePath() + "|" +
                             std::to_string(components_.at("SE")) + "|2\n");
        r = run({"component", RemotePath(), "9014"});
        EXPECT_EQ(r.out, "Orvik Corporation, Baseboard\n" + ss + "\n");
        r = run({"hvn-paths", ss});
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
        r = run({"servers", RemotePath()});
        EXPECT_EQ(r.status, 1);  // the chassis table names no component yet
        EXPECT_EQ(run({"rows", RemotePath()}).status, 2);
    }
}

}  // namespace

namespace {

// One event-log walk as the event-log page makes it: GetRowAttributes from an empty previous path,
// then with the path each call returned, until a call fails. The id-1 texts and the row paths.
struct Walk {
    // `ids` and `paths` hold one entry per row, while `texts` is flat. With five ids asked, row r
    // starts at texts[5 * r], so texts[4] is the last value of the first row.
    std::vector<std::string> ids, paths, texts;
    // Status of the last call made: a failure after a complete walk, or S_OK when the class was
    // not found.
    HRESULT end = S_OK;
};
// Each returned row path becomes the next call's previous path; the string it replaces is freed at
// that moment and the last one after the loop. A failure ends the walk and must leave the row path
// null, so a log with rows that cannot be decoded needs a loop that tells the two failures apart.
Walk WalkLog(IKdxCore* core, const std::string& path, const std::string& cls, const std::vector<long>& ids) {
    Walk w;
    BSTR p = core_test::Bstr(path), c = core_test::Bstr(cls), prev = SysAllocString(u"");
    ArrayArg k = ArrayArg::Ids(ids);
    // Upper limit for a walk that does not end. `end` would then still hold a success, and the
    // test's check for E_FAIL would report it.
    for (int n = 0; n < 1000; ++n) {
        VARIANT out;
        VariantInit(&out);
        BSTR row = nullptr;
        w.end = core->GetRowAttributes(p, c, prev, k.v, &out, &row);
        if (FAILED(w.end)) {
            EXPECT_EQ(out.vt, VT_EMPTY);  // a failing call writes nothing
            EXPECT_EQ(row, nullptr);
            break;
        }
        if (w.end == S_OK && !row) break;  // no such group
        std::vector<std::string> t = Texts(out);
        // Relies on the caller putting id 1 first in the list; an empty result is stored as "" to
        // keep `ids` and `paths` the same length.
        w.ids.push_back(t.empty() ? "" : t[0]);
        for (const std::string& s : t) w.texts.push_back(s);
        w.paths.push_back(core_test::Text(row));
        VariantClear(&out);
        SysFreeString(prev);
        prev = row;
    }
    SysFreeString(prev);
    SysFreeString(p);
    SysFreeString(c);
    return w;
}

}  // namespace

TEST_F(CoreObject, EventLogWalkReturnsEveryRowOnceThenTheEndFailure) {
    // Lists the same group with another tool, giving a row count that does not come from the
    // object under test.
    const engine_test::ToolRun rows = Dmictl(kRemoteName, {"rows", std::to_string(components_.at("SS")), "9"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    const size_t listed = static_cast<size_t>(std::count(rows.out.begin(), rows.out.end(), '\n'));
    WithCore([&](IKdxCore* core) {
        // The machine path alone walks the baseboard component's log.
        Walk w = WalkLog(core, RemotePath(), "Orvik|System Event Log|001", {1, 37, 39, 38, 40});
        EXPECT_EQ(w.end, E_FAIL);
        // Asserted and not merely expected, since the lines below index up to element 39.
        ASSERT_EQ(w.ids.size(), 40u);
        EXPECT_EQ(w.ids.size(), listed);
        EXPECT_EQ(w.ids[0], "0001");
        EXPECT_EQ(w.ids[1], "1234");
        EXPECT_EQ(w.ids[39], "0028");
        // A set drops duplicates, so 40 distinct paths prove that no row was visited twice.
        EXPECT_EQ(std::set<std::string>(w.paths.begin(), w.paths.end()).size(), 40u);
        EXPECT_EQ(w.texts[1], "03 / 15 / 1999 - 14:25:30");
        EXPECT_EQ(w.texts[2], "Temperature #48");
        EXPECT_EQ(w.texts[4], "BMC - LUN #0 ");
        // A walk from the start again, on the component's path, gives the same rows.
        Walk again = WalkLog(core, RemotePath() + "|" + std::to_string(components_.at("SS")), "Orvik|System Event Log|001", {1});
        EXPECT_EQ(again.ids, w.ids);
        EXPECT_EQ(again.paths, w.paths);
        // A class the component does not hold: S_OK and nothing returned.
        Walk none = WalkLog(core, RemotePath() + "|" + std::to_string(components_.at("SB")), "Orvik|System Event Log|001", {1});
        // Success with nothing returned is a different end from the E_FAIL after the last row, so
        // a caller can tell an absent class from a finished log.
        EXPECT_EQ(none.end, S_OK);
        EXPECT_TRUE(none.ids.empty());
        std::cout << "first row path: " << w.paths[0] << "\n";
    });
}

// A row that is found but cannot be decoded (short record data, a bad time stamp) fails with its row
// path written and its values not, so that the walk goes on from it; the end writes nothing.
TEST_F(CoreObject, EventLogWalkSaysTheRowPathOfAnUnreadableRowAndGoesOnAfterIt) {
    WithCore([&](IKdxCore* core) {
        BSTR p = core_test::Bstr(RemotePath() + "|" + std::to_string(components_.at("SE")));
        BSTR c = core_test::Bstr("Orvik|System Event Log|001");
        BSTR prev = SysAllocString(u"");
        ArrayArg k = ArrayArg::Ids({1, 37, 39, 38, 40});
        std::vector<std::string> results;  // per call: "ok ID", "fail PATH-KEY" or "end"
        // Seven rows and the end make eight calls; the limit of 20 stops a walk that keeps
        // returning the same row.
        for (int n = 0; n < 20; ++n) {
            VARIANT out;
            VariantInit(&out);
            BSTR row = nullptr;
            const HRESULT hr = core->GetRowAttributes(p, c, prev, k.v, &out, &row);
            if (FAILED(hr)) {
                EXPECT_EQ(out.vt, VT_EMPTY) << "a failing call writes no values";
            }
            // A failure without a row path is the end of the log. A failure with one is a row that
            // was found but not decoded, and the walk must continue from it.
            if (FAILED(hr) && !row) {
                EXPECT_EQ(hr, E_FAIL);
                results.push_back("end");
                break;
            }
            // Past the end check there must be a path, whether the call succeeded or not. Without
            // it the next call would have no row to continue from.
            ASSERT_NE(row, nullptr);
            const std::string path = core_test::Text(row);
            // The key is what follows the last separator of the row path, for example 1="2" for
            // the second row.
            const std::string key = path.substr(path.rfind('|') + 1);
            if (FAILED(hr)) results.push_back("fail " + key);
            else results.push_back("ok " + Texts(out)[0]);
            VariantClear(&out);
            SysFreeString(prev);
            // Done for failed rows as well. Keeping the old `prev` there would ask for the same
            // unreadable row again until the limit is reached.
            prev = row;
        }
        SysFreeString(prev);
        SysFreeString(p);
        SysFreeString(c);
        EXPECT_EQ(results, (std::vector<std::string>{"ok 0001", "fail 1=\"2\"", "ok 0003", "ok 0004", "fail 1=\"5\"",
                                                     "fail 1=\"6\"", "ok 0x1F", "end"}));
    });
}
