// KdxMemoryDevice as a registered module: what regsvr (as a process) writes, read back with rwdreg's
// export and compared with a fixture; unregistration giving the registry back; the shared IKdxControl
// interface key kept while another control module (KdxFwTest) still describes it; and the control's
// IKdxControl, ISupportErrorInfo and type-library answers before any Init.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "base/text_case.h"
#include "com/errorinfo.h"
#include "com/olectl.h"
#include "core_site.h"
#include "kdx/kdx_control.h"
#include "registry/regedit4.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kClasses = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
constexpr const char* kControl = "{285AA7B6-71B4-11D1-AC3A-00A0C961C47E}";
constexpr const char* kInterface = "Interface\\{528B1B28-5F84-11D1-8928-00A0C936CFB8}";

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keys by upper-cased path, values by upper-cased name: the fixture lists them in the documented order,
// the export in the registry's enumeration order.
std::string Normal(std::vector<rwd::registry::Regedit4Key> keys) {
    for (auto& k : keys)
        std::stable_sort(k.values.begin(), k.values.end(), [](const auto& a, const auto& b) {
            return rwd::upper_case(a.name) < rwd::upper_case(b.name);
        });
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return rwd::upper_case(a.path) < rwd::upper_case(b.path);
    });
    return keys.empty() ? "" : rwd::registry::format_regedit4(keys);
}

class Registration : public core_test::CoreSite {
protected:
    Registration() { start_providers_ = false; }

    // rwdreg export of a key's tree, as a process ("" when the key is not there).
    std::string Export(const std::string& key) {
        const fs::path file = site_.dir() / "export.reg";
        fs::remove(file);
        const engine_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "rwdreg", {"export", key, file.string()});
        if (r.status != 0) return "";
        return Slurp(file);
    }
    void Unregister(const std::string& module) {
        const engine_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "regsvr", {"/u", "/s", module});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    // The test control module in CONSOLE's modules folder (it is not staged).
    std::string FwTestModule() {
        const fs::path copy = Machine(kLocalName).modules() / "KdxFwTest.so";
        fs::create_directories(copy.parent_path());
        fs::copy_file(RWD_KDXFWTEST, copy, fs::copy_options::overwrite_existing);
        return copy.string();
    }
    // The memory device's keys as exported, its module's path written MODULE.
    std::string MemoryDeviceKeys() {
        std::vector<rwd::registry::Regedit4Key> keys;
        const std::string classes = std::string(kClasses) + "\\";
        for (const std::string& key : {"CLSID\\" + std::string(kControl), std::string("KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1"),
                                      std::string("CLSID\\{285AA7B7-71B4-11D1-AC3A-00A0C961C47E}"),
                                      std::string("TypeLib\\{285AA7B3-71B4-11D1-AC3A-00A0C961C47E}"),
                                      std::string(kInterface)})
            for (auto& k : rwd::registry::parse_regedit4(Export(classes + key))) keys.push_back(k);
        std::string text = Normal(keys);
        const std::string module = (fs::path(RWD_STAGE_DIR) / "lib" / "KdxMemoryDevice.so").string();
        for (size_t at; (at = text.find(module)) != std::string::npos;) text.replace(at, module.size(), "MODULE");
        const std::string folder = (fs::path(RWD_STAGE_DIR) / "lib").string();
        for (size_t at; (at = text.find(folder)) != std::string::npos;) text.replace(at, folder.size(), "MODULE_FOLDER");
        return text;
    }
    std::string InterfaceLibrary() {
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_CLASSES_ROOT, (std::string(kInterface) + "\\TypeLib").c_str(), 0, KEY_READ, &k) !=
            ERROR_SUCCESS)
            return "<no key>";
        char buf[128] = {};
        DWORD size = sizeof buf;
        const LONG rc = RegQueryValueEx(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS ? buf : "<no value>";
    }
};

TEST_F(Registration, RegsvrWritesTheFixturesKeysAndUnregisteringGivesTheRegistryBack) {
    const std::string before = Export(kClasses);
    ASSERT_FALSE(before.empty());
    Register("KdxMemoryDevice.so");
    const std::string fixture =
        Slurp(fs::path(RWD_SOURCE_DIR) / "console/framework/fwtest/tests/fixtures/memorydevice_registration.reg");
    ASSERT_FALSE(fixture.empty());
    EXPECT_EQ(MemoryDeviceKeys(), Normal(rwd::registry::parse_regedit4(fixture)));
    Unregister("KdxMemoryDevice.so");
    EXPECT_EQ(Export(kClasses), before);
}

// Two control modules describe IKdxControl: unregistering either leaves the interface key, naming the
// other's library; unregistering both removes it and gives the registry back.
TEST_F(Registration, TheSharedInterfaceStaysWhileAnotherModuleDescribesIt) {
    const std::string memory = "KdxMemoryDevice.so", fwtest = FwTestModule();
    const std::string memoryLib = "{285AA7B3-71B4-11D1-AC3A-00A0C961C47E}";
    const std::string fwtestLib = "{6A3C0E1C-4B7D-4F3A-9C1E-527B0D8341F6}";
    const std::string before = Export(kClasses);
    struct Order {
        std::string first, second, left;
    } orders[] = {{memory, fwtest, fwtestLib}, {fwtest, memory, memoryLib}};
    for (const Order& o : orders) {
        SCOPED_TRACE(o.first);
        Register(o.first);
        Register(o.second);
        Unregister(o.first);
        EXPECT_TRUE(rwd::equal_no_case(InterfaceLibrary(), o.left)) << InterfaceLibrary();
        Unregister(o.second);
        EXPECT_EQ(InterfaceLibrary(), "<no key>");
        EXPECT_EQ(Export(kClasses), before);
    }
}

// IKdxControl's dispatch goes to the control's empty dispatch map; only IKdxControl supports error
// information; the type library is the registered one.
TEST_F(Registration, TheControlsDispatchErrorInfoAndTypeLibraryAnswers) {
    Register("KdxMemoryDevice.so");
    ASSERT_TRUE(AfxOleInit());
    {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(u"KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1", &clsid), S_OK);
        IUnknown* unk = nullptr;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unk)),
                  S_OK);
        IKdxControl* kdx = nullptr;
        ASSERT_EQ(unk->QueryInterface(IID_IKdxControl, reinterpret_cast<void**>(&kdx)), S_OK);
        for (DISPID id : {1, 2}) {
            DISPPARAMS none{};
            VARIANT result;
            VariantInit(&result);
            EXPECT_EQ(kdx->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
                      DISP_E_MEMBERNOTFOUND)
                << id;
        }
        for (const char16_t* name : {u"Init", u"Refresh"}) {
            LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<LPCOLESTR>(name))};
            DISPID id = 0;
            EXPECT_EQ(kdx->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
            EXPECT_EQ(id, DISPID_UNKNOWN);
        }
        UINT count = 0;
        EXPECT_EQ(kdx->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        // IKdxControl's IUnknown is the control's.
        IUnknown* same = nullptr;
        ASSERT_EQ(kdx->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&same)), S_OK);
        EXPECT_EQ(same, unk);
        same->Release();

        ISupportErrorInfo* info = nullptr;
        ASSERT_EQ(unk->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
        const IID dispatch{0x285AA7B4, 0x71B4, 0x11D1, {0xAC, 0x3A, 0x00, 0xA0, 0xC9, 0x61, 0xC4, 0x7E}};
        const struct {
            const IID* iid;
            HRESULT hr;
        } table[] = {{&IID_IKdxControl, S_OK}, {&IID_IDispatch, S_FALSE}, {&IID_IUnknown, S_FALSE},
                     {&dispatch, S_FALSE}, {&IID_ISupportErrorInfo, S_FALSE}};
        for (const auto& row : table) EXPECT_EQ(info->InterfaceSupportsErrorInfo(*row.iid), row.hr);
        info->Release();

        // The class information comes from the library the control's GetTypeLib loads and keeps: the
        // coclass with the library's help file.
        IProvideClassInfo* classInfo = nullptr;
        ITypeInfo* ti = nullptr;
        ASSERT_EQ(unk->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&classInfo)), S_OK);
        ASSERT_EQ(classInfo->GetClassInfo(&ti), S_OK);
        BSTR name = nullptr, file = nullptr;
        ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, &file), S_OK);
        EXPECT_EQ(core_test::Text(name), "KdxMemoryDevice");
        EXPECT_EQ(core_test::Text(file), "KdxMemoryDevice.hlp");
        SysFreeString(name);
        SysFreeString(file);
        ti->Release();
        classInfo->Release();
        // The registered library by its id, as GetTypeLib loads it.
        const GUID libid{0x285AA7B3, 0x71B4, 0x11D1, {0xAC, 0x3A, 0x00, 0xA0, 0xC9, 0x61, 0xC4, 0x7E}};
        ITypeLib* lib = nullptr;
        ASSERT_EQ(LoadRegTypeLib(libid, 1, 0, 0, &lib), S_OK);
        BSTR doc = nullptr;
        ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, &file), S_OK);
        EXPECT_EQ(core_test::Text(name), "KDXMEMORYDEVICELib");
        EXPECT_EQ(core_test::Text(doc), "KdxMemoryDevice ActiveX Control module");
        EXPECT_EQ(core_test::Text(file), "KdxMemoryDevice.hlp");
        SysFreeString(name);
        SysFreeString(doc);
        SysFreeString(file);
        ITypeInfo* control = nullptr;
        EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IKdxControl, &control), S_OK);
        if (control) control->Release();
        lib->Release();
        kdx->Release();
        unk->Release();
    }
    CoFreeUnusedLibraries();
    AfxOleTerm();
}

}  // namespace
