// Type libraries: the description, its type information, registration in a machine's registry, and a
// dispatch table built over it.
#include "dispatch_fixtures.h"

#include "base/text.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace fixtures;
using rwd::com::bstr_to_utf8;
using rwd::site::testing::TempSite;

namespace {

// The test module, installed on the machine as C:\Pyx\PyxTest.dll.
const std::string kFixture = "C:\\Pyx\\PyxTest.dll";

// The name given here is the key by which the fixture later asks the site for this machine's file
// system.
rwd::site::MachineSpec machine(const char* name) {
    rwd::site::MachineSpec m;
    m.name = name;
    m.kind = rwd::site::Kind::WinNT;
    return m;
}

// Every test starts with its own site holding one machine, with the library already loaded from
// that machine's disk. gtest calls TearDown before the members are destroyed, so the library is
// released while the site still exists.
struct TypeLibTest : ::testing::Test {
    TempSite site{machine("LOCAL")};
    ITypeLib* lib = nullptr;
    void SetUp() override {
        // The machine's drive C: is the directory C under its file system root, so the file copied
        // here is the one LoadTypeLib finds as C:\Pyx\PyxTest.dll.
        std::filesystem::path dir = site.machine("LOCAL").fs() / "C" / "Pyx";
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(std::string(RWD_TEST_MODULE_DIR) + "/com_typelib_fixture.so", dir / "PyxTest.dll");
        std::u16string path = rwd::utf8_to_utf16(kFixture);
        // If this fails, gtest skips the test body but still runs TearDown, which is why that
        // checks lib for null.
        ASSERT_EQ(LoadTypeLib(path.c_str(), &lib), S_OK);
    }
    void TearDown() override {
        if (lib) {
            // Release returns the references that remain. Zero is expected, so a test that forgets
            // to release a library reference it was handed, such as the one from
            // GetContainingTypeLib, fails here.
            EXPECT_EQ(lib->Release(), 0u);
        }
    }
    // The caller owns the returned reference and must release it. A failed lookup is recorded
    // without stopping the test, and the result is then whatever the call left, starting from
    // null.
    ITypeInfo* info_of(const GUID& g) {
        ITypeInfo* ti = nullptr;
        EXPECT_EQ(lib->GetTypeInfoOfGuid(g, &ti), S_OK);
        return ti;
    }
};

// Takes ownership: the string is freed here and must not be used afterwards. A null BSTR reads as
// "<null>", so a missing text can't pass for an empty one; SysFreeString accepts null.
std::string take(BSTR b) {
    std::string s = b ? bstr_to_utf8(b) : "<null>";
    SysFreeString(b);
    return s;
}

TEST_F(TypeLibTest, DescriptionServesNamesIdsAndDocumentation) {
    EXPECT_EQ(lib->GetTypeInfoCount(), 4u);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_TRUE(IsEqualGUID(la->guid, LIBID_TestLib));
    EXPECT_EQ(la->wMajorVerNum, 1);
    EXPECT_EQ(la->wMinorVerNum, 2);
    lib->ReleaseTLibAttr(la);
    BSTR name, doc, file;
    DWORD ctx;
    // Member id -1 (MEMBERID_NIL) asks about the library itself rather than one of its members.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, &ctx, &file), S_OK);
    EXPECT_EQ(take(name) + "|" + take(doc) + "|" + take(file) + "|" + std::to_string(ctx),
              "PyxTestLib|Pyx test library|PyxTest.hlp|12");

    ITypeInfo* ti = info_of(IID_ITestObject);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->typekind, TKIND_DISPATCH);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_EQ(ta->cFuncs, 9);
    ti->ReleaseTypeAttr(ta);
    // The first name is the method and the rest are its parameters. "ADD" finds Add because case
    // is ignored, and the unknown "zz" makes the whole call fail while the names that were found
    // still get their ids.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"ADD"), const_cast<LPOLESTR>(u"c"), const_cast<LPOLESTR>(u"zz")};
    MEMBERID ids[3];
    EXPECT_EQ(ti->GetIDsOfNames(names, 3, ids), DISP_E_UNKNOWNNAME);
    // The two 2s mean different things: this one is Add's dispatch id, the next is the zero-based
    // position of c, its third parameter.
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 2);  // the parameter's position
    EXPECT_EQ(ids[2], MEMBERID_NIL);
    LPOLESTR missing[] = {const_cast<LPOLESTR>(u"Subtract")};
    EXPECT_EQ(ti->GetIDsOfNames(missing, 1, ids), DISP_E_UNKNOWNNAME);
    BSTR all[4];
    UINT n = 0;
    ASSERT_EQ(ti->GetNames(3, all, 4, &n), S_OK);  // the get of Item: its index
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(take(all[0]) + " " + take(all[1]), "Item index");
    // Add has at least three parameters, so its own name and theirs need four slots or more. With
    // room for two the call still succeeds and reports only what it wrote.
    ASSERT_EQ(ti->GetNames(2, all, 2, &n), S_OK);  // cut to the room given
    EXPECT_EQ(n, 2u);
    // Each returned name is a BSTR owned by the caller; take is called here only to free them.
    take(all[0]), take(all[1]);
    ASSERT_EQ(ti->GetDocumentation(2, &name, &doc, &ctx, &file), S_OK);
    EXPECT_EQ(take(name) + "|" + take(doc) + "|" + take(file) + "|" + std::to_string(ctx), "Add|Adds|PyxTest.hlp|40");
    ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(take(name) + "|" + take(doc), "ITestObject|The test object");
    EXPECT_EQ(ti->GetDocumentation(99, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
    ITypeLib* container = nullptr;
    // Starts at a wrong value so that the 0 expected below must have been written by the call.
    UINT index = 9;
    ASSERT_EQ(ti->GetContainingTypeLib(&container, &index), S_OK);
    EXPECT_EQ(container, lib);
    EXPECT_EQ(index, 0u);
    // The container is the same object as lib but comes with a reference of its own, which has to
    // be given back for TearDown's count to reach zero.
    container->Release();
    const rwd::com::InterfaceInfo* desc = rwd::com::interface_info(ti);
    ASSERT_NE(desc, nullptr);
    // Members are indexed by their place in the description, not by dispatch id. This 5 is what
    // the dispatch table test relies on when it leaves c out: 20 + 20 + 5 = 45.
    EXPECT_EQ(desc->members[2].params[2].default_value.lVal, 5);
    EXPECT_TRUE(desc->members[8].params[0].optional);
    ti->Release();

    ITypeInfo* cls = nullptr;
    ASSERT_EQ(lib->GetTypeInfo(3, &cls), S_OK);
    TYPEKIND kind;
    ASSERT_EQ(lib->GetTypeInfoType(3, &kind), S_OK);
    EXPECT_EQ(kind, TKIND_COCLASS);
    ASSERT_EQ(cls->GetTypeAttr(&ta), S_OK);
    // Three implemented interfaces give the valid indexes 0 to 2, so index 3 further down is the
    // first one out of range.
    EXPECT_EQ(ta->cImplTypes, 3);
    cls->ReleaseTypeAttr(ta);
    INT flags = 0;
    ASSERT_EQ(cls->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    HREFTYPE ref;
    // An HREFTYPE only has meaning to the type info that issued it, so it is resolved through cls
    // and not through the library.
    ASSERT_EQ(cls->GetRefTypeOfImplType(1, &ref), S_OK);
    ITypeInfo* events = nullptr;
    ASSERT_EQ(cls->GetRefTypeInfo(ref, &events), S_OK);
    ASSERT_EQ(events->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(take(name), "_DTestEvents");
    events->Release();
    EXPECT_EQ(cls->GetRefTypeOfImplType(3, &ref), TYPE_E_ELEMENTNOTFOUND);
    cls->Release();
    BOOL found = FALSE;
    ASSERT_EQ(lib->IsName(const_cast<LPOLESTR>(u"fired"), 0, &found), S_OK);
    EXPECT_TRUE(found);
    // found is still TRUE from the call before, so this also shows that a miss writes FALSE
    // instead of leaving the variable alone.
    ASSERT_EQ(lib->IsName(const_cast<LPOLESTR>(u"Nothing"), 0, &found), S_OK);
    EXPECT_FALSE(found);
}

TEST_F(TypeLibTest, LoadFailures) {
    // A non-null start value lets the first failure prove that the output is cleared.
    ITypeLib* other = reinterpret_cast<ITypeLib*>(1);
    // A backslash and number after the file name choose a type library resource inside the module.
    // Resource 2 is there but can't be read as a library, while 3 doesn't exist and gives the same
    // error as a missing file.
    std::u16string broken = rwd::utf8_to_utf16(kFixture + "\\2");
    EXPECT_EQ(LoadTypeLib(broken.c_str(), &other), TYPE_E_INVDATAREAD);
    EXPECT_EQ(other, nullptr);
    std::u16string absent = rwd::utf8_to_utf16(kFixture + "\\3");
    EXPECT_EQ(LoadTypeLib(absent.c_str(), &other), TYPE_E_CANTLOADLIBRARY);
    std::u16string no_file = rwd::utf8_to_utf16(kFixture + ".missing");
    EXPECT_EQ(LoadTypeLib(no_file.c_str(), &other), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(LoadTypeLib(u"", &other), E_INVALIDARG);
    // The file is missing too, so E_POINTER shows that the output pointer is checked before the
    // path is looked up.
    EXPECT_EQ(LoadTypeLib(no_file.c_str(), nullptr), E_POINTER);
}

// Every key under HKCR with its values, one line each, in enumeration order.
void dump(HKEY key, const std::string& path, std::vector<std::string>* out) {
    for (DWORD i = 0;; ++i) {
        char name[256];
        BYTE data[1024];
        // The sizes go in as capacity and come back as the length used, so they must be set again
        // for each value. Names have to fit in 255 characters and data in 1024 bytes.
        DWORD n = sizeof name, size = sizeof data, type = 0;
        if (RegEnumValue(key, i, name, &n, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        // The name length excludes the terminating zero but the data size includes it, hence the
        // minus one; a value with no data must not go below zero. A key's default value has an
        // empty name and shows as "[]".
        out->push_back(path + " [" + std::string(name, n) + "] = " +
                       std::string(reinterpret_cast<char*>(data), size ? size - 1 : 0));
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD n = sizeof name;
        if (RegEnumKeyEx(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // The root is passed with an empty path, which must not put a backslash in front of the
        // first level.
        std::string sub(name, n), full = path.empty() ? sub : path + "\\" + sub;
        out->push_back(full);
        HKEY k;
        ASSERT_EQ(RegOpenKeyEx(key, sub.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
        dump(k, full, out);
        RegCloseKey(k);
    }
}

// A snapshot of the whole classes tree as plain lines, so two states of the registry can be
// compared with ==.
std::vector<std::string> classes() {
    std::vector<std::string> out;
    dump(HKEY_CLASSES_ROOT, "", &out);
    return out;
}

// Without a name this writes the key's default value. The stored size includes the terminating
// zero, which dump takes off again.
void set(const std::string& key, const std::string& value, const char* name = nullptr) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(TypeLibTest, RegisterAndUnregisterWriteAndRemoveExactlyTheirKeys) {
    // What any machine already has: the two parent keys, and an interface of another library.
    const std::string foreign = "Interface\\{5E1A7C10-3B2D-4C11-9A01-0000000000F1}";
    set("TypeLib", "");
    set(foreign, "IForeign");
    set(foreign + "\\TypeLib", "{5E1A7C10-3B2D-4C11-9A01-0000000000F0}");
    const std::vector<std::string> before = classes();

    std::u16string path = rwd::utf8_to_utf16(kFixture);
    ASSERT_EQ(RegisterTypeLib(lib, path.c_str(), u"C:\\Help"), S_OK);
    std::vector<std::string> after = classes();
    std::vector<std::string> added;
    // Keeps enumeration order, which the expected list depends on. A changed value would also
    // appear here, as a new line; a removed one would only be noticed by the full comparison after
    // unregistering.
    for (const auto& line : after)
        if (std::find(before.begin(), before.end(), line) == before.end()) added.push_back(line);
    const std::string L = "TypeLib\\{5E1A7C10-3B2D-4C11-9A01-0000000000A0}";
    const std::string A1 = "Interface\\{5E1A7C10-3B2D-4C11-9A01-0000000000A1}";
    const std::string A2 = "Interface\\{5E1A7C10-3B2D-4C11-9A01-0000000000A2}";
    const std::vector<std::string> expected = {
        A1, A1 + " [] = ITestObject", A1 + "\\TypeLib",
        A1 + "\\TypeLib [] = {5E1A7C10-3B2D-4C11-9A01-0000000000A0}", A1 + "\\TypeLib [Version] = 1.2",
        A2, A2 + " [] = _DTestEvents", A2 + "\\TypeLib",
        A2 + "\\TypeLib [] = {5E1A7C10-3B2D-4C11-9A01-0000000000A0}", A2 + "\\TypeLib [Version] = 1.2",
        L, L + "\\1.2", L + "\\1.2 [] = Pyx test library", L + "\\1.2\\0", L + "\\1.2\\0\\win32",
        L + "\\1.2\\0\\win32 [] = " + kFixture, L + "\\1.2\\FLAGS", L + "\\1.2\\FLAGS [] = 0", L + "\\1.2\\HELPDIR",
        L + "\\1.2\\HELPDIR [] = C:\\Help",
    };
    EXPECT_EQ(added, expected);

    struct Ask {
        WORD major, minor;
        HRESULT hr;
    };
    // With 1.2 registered, a request is met when the major version is equal and the minor is not
    // above 2: 1.0 and 1.2 load, 1.3 and 2.0 don't.
    for (Ask a : {Ask{1, 0, S_OK}, Ask{1, 2, S_OK}, Ask{1, 3, TYPE_E_LIBNOTREGISTERED}, Ask{2, 0, TYPE_E_LIBNOTREGISTERED}}) {
        SCOPED_TRACE(std::to_string(a.major) + "." + std::to_string(a.minor));
        ITypeLib* reg = nullptr;
        // The registration sits under language 0, yet a request for language 0x409 still finds it.
        EXPECT_EQ(LoadRegTypeLib(LIBID_TestLib, a.major, a.minor, 0x409, &reg), a.hr);
        if (reg) {
            EXPECT_TRUE(IsEqualGUID(rwd::com::library_info(reg)->libid, LIBID_TestLib));
            reg->Release();
        }
    }

    // Unregistering needs the exact version, unlike loading, where 1.0 was served by 1.2. This
    // refused call must leave the keys in place for the next one to remove.
    EXPECT_EQ(UnRegisterTypeLib(LIBID_TestLib, 1, 0, 0, SYS_WIN32), TYPE_E_LIBNOTREGISTERED);
    ASSERT_EQ(UnRegisterTypeLib(LIBID_TestLib, 1, 2, 0, SYS_WIN32), S_OK);
    // Equality with the first snapshot shows both that nothing is left over and that the parent
    // keys and the foreign interface survive.
    EXPECT_EQ(classes(), before);
    EXPECT_EQ(UnRegisterTypeLib(LIBID_TestLib, 1, 2, 0, SYS_WIN32), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(RegisterTypeLib(nullptr, path.c_str(), nullptr), E_POINTER);
}

// An interface that two registered libraries describe keeps its key while either is registered: the
// unregistration of the library the key names points it at the other one, in either order, and only the
// last unregistration removes it.
TEST_F(TypeLibTest, SharedInterfaceStaysRegisteredWhileAnotherLibraryDescribesIt) {
    const std::string key = "Interface\\{5E1A7C10-3B2D-4C11-9A01-0000000000A1}\\TypeLib";
    const GUID LIBID_Share = rwd::com::make_guid("{5E1A7C10-3B2D-4C11-9A01-0000000000D0}");
    std::u16string first = rwd::utf8_to_utf16(kFixture);
    std::u16string second = rwd::utf8_to_utf16(kFixture + "\\4");
    ITypeLib* share = nullptr;
    ASSERT_EQ(LoadTypeLib(second.c_str(), &share), S_OK);
    auto owner = [&] {
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::string("<none>");
        char buf[64] = {};
        DWORD n = sizeof buf;
        RegQueryValueEx(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &n);
        RegCloseKey(k);
        return std::string(buf);
    };
    // Each round ends with both libraries unregistered, so the second order starts from the same
    // state as the first. a is registered first and b last, and the last one registered takes over
    // the key.
    for (bool shareLast : {true, false}) {
        SCOPED_TRACE(shareLast ? "the sharing library registered last" : "the sharing library registered first");
        ITypeLib* a = shareLast ? lib : share;
        ITypeLib* b = shareLast ? share : lib;
        ASSERT_EQ(RegisterTypeLib(a, (shareLast ? first : second).c_str(), nullptr), S_OK);
        ASSERT_EQ(RegisterTypeLib(b, (shareLast ? second : first).c_str(), nullptr), S_OK);
        const GUID last = shareLast ? LIBID_Share : LIBID_TestLib;
        const GUID other = shareLast ? LIBID_TestLib : LIBID_Share;
        EXPECT_EQ(owner(), rwd::com::guid_to_string(last));
        // The version must match the library being removed: the sharing library is 1.0 and the
        // test library 1.2.
        ASSERT_EQ(UnRegisterTypeLib(last, shareLast ? 1 : 1, shareLast ? 0 : 2, 0, SYS_WIN32), S_OK);
        EXPECT_EQ(owner(), rwd::com::guid_to_string(other));
        ASSERT_EQ(UnRegisterTypeLib(other, 1, shareLast ? 2 : 0, 0, SYS_WIN32), S_OK);
        EXPECT_EQ(owner(), "<none>");
    }
    share->Release();
}

TEST_F(TypeLibTest, DispatchTableOverTheDescription) {
    using B = rwd::com::DispatchTable::Builder<ITestObject>;
    // Members are bound by name, without regard to case, and the description supplies their ids,
    // parameters and defaults. Only three are bound here; the calls below depend on the others
    // staying unbound.
    const rwd::com::DispatchTable table = B(lib, IID_ITestObject)
                                              .get(u"name", &ITestObject::get_Name)
                                              .method(u"Add", &ITestObject::Add)
                                              .get(u"Flag", &ITestObject::get_Flag)
                                              .build();
    ITypeInfo* ti = info_of(IID_ITestObject);
    EXPECT_THROW(B(ti).get(u"Missing", &ITestObject::get_Name).build(), std::logic_error);
    EXPECT_THROW(B(ti).get(u"Name", &ITestObject::get_Flag).build(), std::logic_error);  // BSTR is no BOOL
    ti->Release();
    EXPECT_THROW(B(lib, IID_IDispatch).build(), std::logic_error);  // not described there

    auto* obj = new TestObject;
    ITestObject* self = obj;
    VARIANT args[2];
    for (auto& a : args) {
        VariantInit(&a);
        a.vt = VT_I4;
        a.lVal = 20;
    }
    // Two arguments for a method whose third parameter has a default. DISPPARAMS lists arguments
    // last to first, but both are 20, so the order can't affect the sum.
    DISPPARAMS dp{args, nullptr, 2, 0};
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(table.Invoke(self, 2, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.lVal, 45);  // the description's default for c
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(table.Invoke(self, 4, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    // Described but not bound: found by name, not callable.
    EXPECT_EQ(table.id_of(u"show"), 6);
    EXPECT_EQ(table.Invoke(self, 6, IID_NULL, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    ITypeInfo* back = nullptr;
    // The type info comes back with a reference that must be released before TearDown counts the
    // library's.
    ASSERT_EQ(table.GetTypeInfo(0, 0, &back), S_OK);
    TYPEATTR* ta = nullptr;
    back->GetTypeAttr(&ta);
    EXPECT_TRUE(IsEqualGUID(ta->guid, IID_ITestObject));
    back->ReleaseTypeAttr(ta);
    back->Release();
    obj->Release();
}

TEST(TypeLibText, FaultsNameTheirLine) {
    const char* head = "library L {5E1A7C10-3B2D-4C11-9A01-0000000000C0} version 1.0 {\n";
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"dual I {5E1A7C10-3B2D-4C11-9A01-0000000000C1} {\n get X 1 (I4 a)\n}\n}", "line 3: a property get needs a result type"},
        {"dual I {5E1A7C10-3B2D-4C11-9A01-0000000000C1} {\n method X 1 (optional I4 a)\n}\n}",
         "line 3: an optional parameter without a default must be a VARIANT"},
        {"dual I {5E1A7C10-3B2D-4C11-9A01-0000000000C1} {\n method X 1\n method Y 1\n}\n}", "line 4: dispatch id 1 is given twice"},
        {"dual I {5E1A7C10-3B2D-4C11-9A01-0000000000C1} {\n put X 1 ()\n}\n}", "line 3: a property put takes its value"},
        {"dual I {5E1A7C10-3B2D-4C11-9A01-0000000000C1} {\n method X 1 (FOO a)\n}\n}", "line 3: unknown type 'FOO'"},
        {"coclass C {5E1A7C10-3B2D-4C11-9A01-0000000000C2} { default INone }\n}", "line 2: interface INone is not described"},
        {"helpstring \"open\n}", "line 2: the text is not closed"},
        {"}\nextra", "line 3: text after the library's end"},
        {"", "line 2: expected a library statement (found the end)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::string error;
        EXPECT_EQ(rwd::com::parse_type_library(std::string(head) + c.body, &error), nullptr);
        // rfind from position 0 only matches at the start, so the message must begin with the
        // expected text but may go on after it.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    std::string error;
    EXPECT_EQ(rwd::com::parse_type_library("library L {5E1A7C10-3B2D-4C11-9A01-0000000000C0} version 1 { }", &error), nullptr);
    EXPECT_NE(error.find("major.minor"), std::string::npos);
    // The same head with just a closing brace parses, so the failures above come from the bodies
    // and not from the head.
    EXPECT_NE(rwd::com::parse_type_library(std::string(head) + "}"), nullptr);
}

}  // namespace
