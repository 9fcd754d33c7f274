// PyxDmiEngine.so as a module: its registration into a temporary site's registry (the type library,
// the classes built so far, the engine's registry defaults), its unregistration back to what was
// there (machine lists kept), and the removal of a stale "output.log" at load, only inside the site
// or the stage.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "automation/class_ids.h"
#include "base/module.h"
#include "base/path_layer.h"
#include "base/text_case.h"
#include "com/activation.h"
#include "com/guid.h"
#include "com/hresult.h"
#include "registry/admin.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

namespace fs = std::filesystem;

namespace {

using Entry = HRESULT (*)();

const std::string kEngineKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvik\\Pyx Toolkit\\PyxDmiEngine";

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keys in the registry's enumeration order (by upper-cased path), values as they came.
std::string Sorted(std::vector<rwd::registry::Regedit4Key> keys) {
    if (keys.empty()) return "";
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return rwd::upper_case(a.path) < rwd::upper_case(b.path);
    });
    return rwd::registry::format_regedit4(keys);
}

std::string Dump(const std::string& path) {
    std::vector<rwd::registry::Regedit4Key> keys;
    if (export_regedit4(nullptr, path, &keys) != ERROR_SUCCESS) return "";
    return Sorted(keys);
}

// The keys of a REGEDIT4 text at or below path, as an export of path gives them.
std::string Below(const std::string& text, const std::string& path) {
    std::vector<rwd::registry::Regedit4Key> chosen;
    for (auto& k : rwd::registry::parse_regedit4(text))
        if (k.path == path || k.path.rfind(path + "\\", 0) == 0) chosen.push_back(k);
    return Sorted(chosen);
}

std::string Fixture(const char* name) {
    return Slurp(fs::path(RWD_SOURCE_DIR) / "dmi/automation/tests/fixtures" / name);
}

class Module : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys every machine has for type libraries.
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    void Load() {
        module_ = LoadLibrary("PyxDmiEngine.dll");
        ASSERT_NE(module_, nullptr) << rwd::base::module_load_detail();
        reg_ = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module_, "DllRegisterServer")));
        unreg_ = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module_, "DllUnregisterServer")));
        ASSERT_TRUE(reg_ && unreg_);
        ASSERT_TRUE(GetProcAddress(module_, "DllGetClassObject") && GetProcAddress(module_, "DllCanUnloadNow"));
    }

    rwd::site::testing::TempSite site_{rwd::site::MachineSpec("LOCAL")};
    HMODULE module_ = nullptr;
    Entry reg_ = nullptr, unreg_ = nullptr;
};

TEST_F(Module, RegistrationWritesTheTypeLibraryAndTheEngineDefaultsExactly) {
    Load();
    const std::string classesBefore = Dump("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes");
    ASSERT_EQ(reg_(), S_OK);
    const std::string written = Dump(kEngineKey);
    EXPECT_EQ(written, Below(Fixture("engine_defaults.reg"), kEngineKey));

    // The values as the engine reads them: texts of Local Machine with their terminator, the
    // transports' without.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Pyx Toolkit\\PyxDmiEngine\\1.0\\Local Machine", 0,
                           KEY_READ, &k),
              ERROR_SUCCESS);
    const struct {
        const char* name;
        DWORD size;
    } local[] = {{"Address", 1}, {"Rpc Type", 4}, {"Rpc Transport", 8}};
    for (const auto& v : local) {
        DWORD type = 0, size = 0;
        EXPECT_EQ(RegQueryValueEx(k, v.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(size, v.size) << v.name;
    }
    RegCloseKey(k);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Pyx Toolkit\\PyxDmiEngine\\1.0\\Remoting\\RAP\\Tcp/ip",
                           0, KEY_READ, &k),
              ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(k, "Transport", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    RegCloseKey(k);

    // The type library, under the module's path.
    char path[1024] = {};
    GetModuleFileName(module_, path, sizeof path);
    std::string module = path;
    const std::string lib = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\TypeLib\\{F45FB440-C9DA-11CF-8844-00AA006B21BF}";
    const std::string libDump = Dump(lib);
    EXPECT_NE(libDump.find("[" + lib + "\\1.1]\n@=\"PyxDMIEngine\"\n"), std::string::npos) << libDump;
    EXPECT_NE(libDump.find("[" + lib + "\\1.1\\0\\win32]\n@=\"" + module + "\"\n"), std::string::npos) << libDump;

    // The object model's classes are registered (by ProgID and CLSID, apartment-threaded), the
    // event and the notification under their dispinterface ids.
    const std::string built[] = {
        "DMIEnumeration",
        "DMIEnumerations",
        "DMIAttribute",
        "DMIAttributes",
        "DMIRow",
        "DMIRows",
        "DMIGroup",
        "DMIGroups",
        "DMIComponent",
        "DMILanguages",
        "DMIMgmtNode",
        "DMIComponents",
        "DMIMgmtNodes",
        "DMIEventFilter",
        "DMIEvent",
        "DMINotification",
    };
    for (const DmiAutomationClass* c : kDmiAutomationClasses) {
        char clsid[96];
        std::string text = rwd::com::guid_to_string(c->clsid);
        snprintf(clsid, sizeof clsid, "CLSID\\%s\\InprocServer32", text.c_str());
        const bool isBuilt = std::find(std::begin(built), std::end(built), c->coclass) != std::end(built);
        LONG rc = RegOpenKeyEx(HKEY_CLASSES_ROOT, clsid, 0, KEY_READ, &k);
        EXPECT_EQ(rc == ERROR_SUCCESS, isBuilt) << c->coclass;
        if (rc == ERROR_SUCCESS) {
            char model[32] = {};
            DWORD size = sizeof model;
            EXPECT_EQ(RegQueryValueEx(k, "ThreadingModel", nullptr, nullptr, reinterpret_cast<LPBYTE>(model), &size),
                      ERROR_SUCCESS);
            EXPECT_STREQ(model, "Apartment") << c->coclass;
            RegCloseKey(k);
        }
        rc = RegOpenKeyEx(HKEY_CLASSES_ROOT, c->progId, 0, KEY_READ, &k);
        EXPECT_EQ(rc == ERROR_SUCCESS, isBuilt) << c->progId;
        if (rc == ERROR_SUCCESS) RegCloseKey(k);
    }

    // A second registration writes the same again.
    ASSERT_EQ(reg_(), S_OK);
    EXPECT_EQ(Dump(kEngineKey), written);

    // The defaults the registry fixtures of data/ describe for the engine, where they are.
    std::error_code ec;
    // Compared as sets: the fixture lists values in the documented order, the export in the
    // registry's enumeration order.
    const std::string versionKey = kEngineKey + "\\1.0";
    auto normal = [&](const std::string& text) {
        std::vector<rwd::registry::Regedit4Key> keys;
        for (auto& k : rwd::registry::parse_regedit4(text)) {
            if (k.path != versionKey && k.path.rfind(versionKey + "\\", 0) != 0) continue;
            std::sort(k.values.begin(), k.values.end(), [](const auto& a, const auto& b) {
                return rwd::upper_case(a.name) < rwd::upper_case(b.name);
            });
            keys.push_back(k);
        }
        return Sorted(keys);
    };
    for (const auto& f : fs::directory_iterator(fs::path(RWD_SOURCE_DIR) / "data/registry", ec)) {
        if (!f.is_regular_file()) continue;  // folders of other programs' fixtures
        std::string expected = normal(Slurp(f.path()));
        if (expected.empty()) continue;
        SCOPED_TRACE(f.path().string());
        EXPECT_EQ(normal(written), expected);
    }
    (void)classesBefore;
}

TEST_F(Module, UnregistrationRemovesWhatItWroteAndKeepsMachineLists) {
    Load();
    const std::string classesBefore = Dump("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes");
    ASSERT_EQ(reg_(), S_OK);
    // A machine list added after installation.
    std::string error;
    ASSERT_EQ(rwd::registry::import_regedit4(nullptr,
                                             "REGEDIT4\n\n[" + kEngineKey +
                                                 "\\1.0\\Remoting\\DCE\\Tcpip\\Machines]\n\"Server 7\"=\"127.0.0.7\"\n",
                                             &error),
              ERROR_SUCCESS)
        << error;
    ASSERT_EQ(unreg_(), S_OK);
    EXPECT_EQ(Dump(kEngineKey), Below(Fixture("engine_after_unregister.reg"), kEngineKey));
    // The class and interface keys go; the CLSID and Interface keys that held them stay (empty).
    std::string classesAfter = Dump("HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes");
    for (const char* holder : {"CLSID", "Interface"}) {
        const std::string key = std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\") + holder + "]\n\n";
        if (classesBefore.find(key) == std::string::npos && classesAfter.find(key) != std::string::npos)
            classesAfter.erase(classesAfter.find(key), key.size());
    }
    EXPECT_EQ(classesAfter, classesBefore);
    // Unregistering what is gone changes nothing more.
    EXPECT_EQ(unreg_(), S_OK);
    EXPECT_EQ(Dump(kEngineKey), Below(Fixture("engine_after_unregister.reg"), kEngineKey));

    // Without a machine list nothing of the engine's key is left.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Pyx Toolkit\\PyxDmiEngine\\1.0\\Remoting\\DCE\\Tcpip",
                           0, KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(k, "Machines"), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(unreg_(), S_OK);
    EXPECT_EQ(Dump(kEngineKey), "");
}

TEST_F(Module, RegistrationFailsWhenTheFirstKeyCannotBeMade) {
    Load();
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_EQ(rwd::registry::set_key_access(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik", rwd::registry::current_user(),
                                            rwd::registry::Access::Read),
              ERROR_SUCCESS);
    EXPECT_EQ(reg_(), SELFREG_E_CLASS);
    EXPECT_EQ(Dump(kEngineKey), "");
}

// ---- output.log at load ----

class StaleLog : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ec;
        fs::current_path(saved_, ec);
        if (!cleanup_.empty()) fs::remove_all(cleanup_, ec);
    }
    // Makes folder the current one with an "output.log" in it, loads the module, and tells whether
    // the file is still there.
    bool SurvivesLoad(const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(folder / "output.log") << "an earlier run\n";
        fs::current_path(folder);
        HMODULE m = LoadLibrary("PyxDmiEngine.dll");
        EXPECT_NE(m, nullptr) << rwd::base::module_load_detail();
        bool there = fs::exists(folder / "output.log");
        if (m) FreeLibrary(m);
        return there;
    }
    fs::path saved_ = fs::current_path();
    fs::path cleanup_;
    rwd::site::testing::TempSite site_{rwd::site::MachineSpec("LOCAL")};
};

TEST_F(StaleLog, IsRemovedInAFolderOfTheSite) {
    EXPECT_FALSE(SurvivesLoad(site_.machine("LOCAL").fs() / "C" / "work"));
}

TEST_F(StaleLog, IsRemovedInAFolderOfTheStage) {
    cleanup_ = rwd::base::stage_dir() / ("frame-test-" + std::to_string(getpid()));
    EXPECT_FALSE(SurvivesLoad(cleanup_ / "run"));
}

TEST_F(StaleLog, StaysInAUsersOwnFolder) {
    cleanup_ = fs::temp_directory_path() / ("rwd-frame-user-" + std::to_string(getpid()));
    EXPECT_TRUE(SurvivesLoad(cleanup_));
}

}  // namespace

// The engine control and its property page as the registration writes them (the module's path
// written as MODULE in the fixture), and nothing of them after unregistration.
TEST(ModuleControl, RegistrationWritesTheControlAndItsPageAsTheFixtureSays) {
    rwd::site::testing::TempSite site{rwd::site::MachineSpec("LOCAL")};
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    HMODULE module = LoadLibrary("PyxDmiEngine.dll");
    ASSERT_NE(module, nullptr) << rwd::base::module_load_detail();
    auto reg = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    auto unreg = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
    ASSERT_EQ(reg(), S_OK);
    char path[1024] = {};
    ASSERT_GT(GetModuleFileName(module, path, sizeof path), 0u);
    const std::string classes = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\";
    const char* keys[] = {"CLSID\\{F45FB443-C9DA-11CF-8844-00AA006B21BF}", "PyxDmiEngine.1",
                          "CLSID\\{F45FB444-C9DA-11CF-8844-00AA006B21BF}"};
    std::string written;
    for (const char* key : keys) written += Dump(classes + key);
    for (size_t at; (at = written.find(path)) != std::string::npos;) written.replace(at, strlen(path), "MODULE");
    std::string expected;
    for (const char* key : keys) expected += Below(Fixture("control_registration.reg"), classes + key);
    EXPECT_EQ(written, expected);
    ASSERT_EQ(unreg(), S_OK);
    for (const char* key : keys) EXPECT_EQ(Dump(classes + key), "") << key;
}
