// The two-machine site of the core's adapter and object tests: PyxDmiEngine.so registered on CONSOLE
// with regsvr, SERVER's dmispd holding the core fixtures of data/mif/core, and the console settings.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "com/activation.h"
#include "com/safearray.h"
#include "kdxcore/kdxcore.h"
#include "kdxcore/text_array.h"
#include "provider_site.h"
#include "registry/registry.h"

namespace core_test {

// The core fixtures by short name.
inline const std::map<std::string, const char*>& CoreFixtures() {
    static const std::map<std::string, const char*> f = {
        {"SS", "core_sensors_std.mif"},   {"SB", "core_sensors_bb.mif"},  {"IS", "core_inventory_std.mif"},
        {"IB", "core_inventory_bb.mif"},  {"CS", "core_control_std.mif"}, {"CB", "core_control_bb.mif"},
        {"SE", "core_sel_edge.mif"},      {"HV", "core_hvn.mif"},         {"IC", "core_icmb.mif"},
        {"CH", "core_chassis.mif"},
    };
    return f;
}

inline BSTR Bstr(const std::string& s) {
    std::u16string w = rwd::utf8_to_utf16(s);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(w.data()), static_cast<UINT>(w.size()));
}
inline std::string Text(BSTR b) {
    return b ? rwd::utf16_to_utf8(std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b))) : "(null)";
}

// The texts of an output array of texts (the array freed); none when it is not one.
inline std::vector<std::string> TakeTexts(VARIANT& v) { return kdx::TakeTextArray(v, "(null)"); }

// Attribute ids as GetAttributes and SetAttributes take them: a VARIANT holding an array of VT_I2 (the
// caller clears it).
inline VARIANT IdArray(const std::vector<int>& ids) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_I2, 0, static_cast<ULONG>(ids.size()));
    for (LONG i = 0; i < static_cast<LONG>(ids.size()); ++i) {
        SHORT v = static_cast<SHORT>(ids[i]);
        SafeArrayPutElement(sa, &i, &v);
    }
    VARIANT key;
    VariantInit(&key);
    key.vt = VT_ARRAY | VT_I2;
    key.parray = sa;
    return key;
}

class CoreSite : public engine_test::ProviderSite {
protected:
    CoreSite() { install_mifs_ = false; }

    void SetUp() override {
        ProviderSite::SetUp();
        if (HasFatalFailure()) return;
        RegisterEngine(true);
    }

    // Installs every core fixture on SERVER; their component ids by short name.
    void InstallCoreFixtures() {
        for (const auto& [name, file] : CoreFixtures()) {
            DWORD id = Install(kRemoteName,
                               CopyIntoSite(std::filesystem::path(RWD_SOURCE_DIR) / "data" / "mif" / "core" / file));
            ASSERT_NE(id, 0u) << file;
            components_[name] = id;
        }
    }

    // "Celsius", "Fahrenheit" or "" (the value removed) as the console's Temperature Type.
    static void SetTemperatureType(const std::string& text) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, KDX_QUOR_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        if (text.empty()) RegDeleteValue(k, KDX_TEMPERATURE_TYPE_VALUE);
        else RegSetValueEx(k, KDX_TEMPERATURE_TYPE_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1));
        RegCloseKey(k);
    }


    // Runs body in an apartment with a new core object made by CLSID.
    static void WithCore(const std::function<void(IKdxCore*)>& body) {
        InApartment([&] {
            IKdxCore* core = nullptr;
            ASSERT_EQ(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore,
                                       reinterpret_cast<void**>(&core)),
                      S_OK);
            body(core);
            core->Release();
        });
    }
    // The core path of a row of a fixture's group.
    std::string Path(const std::string& fixture, int group, const std::string& key) {
        return RemotePath() + "|" + std::to_string(components_.at(fixture)) + "|" + std::to_string(group) + "|" + key;
    }
    // regsvr of the staged KdxCore.so on CONSOLE.
    void RegisterCore() { Register((std::filesystem::path(RWD_STAGE_DIR) / "lib" / "KdxCore.so").string()); }
    // regsvr of a module, as a process.
    void Register(const std::string& module) {
        const engine_test::ToolRun r = dmispd_test::run_tool(site_.dir(), "regsvr", {"/s", module});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // dmictl get of one attribute of one row ("1=2", several keys joined by "+") of a group of SERVER
    // ("" on failure).
    std::string DmictlGet(const std::string& fixture, DWORD group, int attr, const std::string& key) {
        std::vector<std::string> args = {"get", std::to_string(components_.at(fixture)), std::to_string(group),
                                         std::to_string(attr)};
        for (size_t at = 0; at <= key.size();) {
            size_t plus = key.find('+', at);
            if (plus == std::string::npos) plus = key.size();
            if (plus > at) args.push_back(key.substr(at, plus - at));
            at = plus + 1;
        }
        const engine_test::ToolRun r = Dmictl(kRemoteName, args);
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return r.status == 0 ? out : "";
    }

#ifdef RWD_FAKE_KDXCORE
    // The core's test double (FakeKdxCore.so) registered on CONSOLE in place of the core, answering
    // from the table `text` (console/core/testing/fake_table.h).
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
    // The double's call log, one call a line (method, path, ids, HRESULT, tab-separated).
    std::vector<std::string> FakeLogLines() {
        std::ifstream in(Machine(kLocalName).run() / "FakeKdxCore.log");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
#endif

    std::map<std::string, DWORD> components_;
};

}  // namespace core_test
