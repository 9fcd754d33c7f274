// The module VRwdUd.so on a temporary console machine: loaded by name as a host loads it, its
// self-registration (the classes, program identifiers, type library, misc status, toolbox bitmap,
// insertable, apartment), the refusals when the user may only read the class keys, unregistration,
// and the persisted state (the version stamp 1.0 alone; a stream of version 2.0 is refused).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "afx/afx.h"
#include "base/env.h"
#include "base/module.h"
#include "com/activation.h"
#include "com/hresult.h"
#include "com/olectl.h"
#include "com/stream.h"
#include "registry/admin.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "ud_fixture.h"
#include "ui/testing/ui_driver.h"

namespace {

// Loads the module into the test process, calls its exported entry points by name and checks what
// they left in a temporary machine's registry. The fixture prepares the user, the settings and one
// tool before the module is loaded, because a control created later reads them. Registration is
// left to the tests: they call DllRegisterServer themselves, and the persistence test needs it
// before COM can find the class. Expected failures are provoked by narrowing the rights on a key,
// or by a stream with another version number.
constexpr char kClsid[] = "{515AC225-B9E9-11D1-8E92-00A0C933F18E}";
constexpr char kPageClsid[] = "{515AC226-B9E9-11D1-8E92-00A0C933F18E}";
constexpr char kLibid[] = "{515AC222-B9E9-11D1-8E92-00A0C933F18E}";
// The same identifier as kClsid in binary form: the text finds the registry key, this one is
// passed to CoCreateInstance. The two must change together.
constexpr CLSID CLSID_VRwdUd{0x515AC225, 0xB9E9, 0x11D1, {0x8E, 0x92, 0x00, 0xA0, 0xC9, 0x33, 0xF1, 0x8E}};

// The two markers keep a missing key apart from a missing value in the failure message. An empty
// name reads the key's default value, and the value's type is not checked.
std::string text_value(HKEY root, const std::string& path, const char* name = "") {
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
    char buf[1024] = {};
    // One byte less than the buffer is offered, so the zeroed last byte still ends a value stored
    // without its terminator. A value over 1,023 bytes comes back as "<no value>".
    DWORD size = sizeof buf - 1, type = 0;
    LONG rc = RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::string(buf) : "<no value>";
}

bool key_exists(HKEY root, const std::string& path) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

using Entry = HRESULT (*)();

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("RWD_USER", "deskuser", 1);
        ud::testing::import_desk_settings();
        // A fatal assertion in a called function ends just that function, so SetUp has to ask
        // before it goes on.
        if (HasFatalFailure()) return;
        // A control made here loads the tools: one test tool, so no box.
        SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR "/standalone");
        ud::testing::import_test_tool("Test", "UdTestWin32");
        module_ = LoadLibrary("VRwdUd");
        ASSERT_NE(module_, nullptr) << rwd::base::module_load_detail();
    }
    // TearDown also runs when SetUp stopped early, hence the test for a null module.
    void TearDown() override {
        if (module_) FreeLibrary(module_);
        EXPECT_EQ(ui_.pending_message_boxes(), 0u);
    }
    // A missing export gives E_NOTIMPL, which none of the expected codes equals, so the comparison
    // fails instead of a null pointer being called.
    HRESULT call(const char* name) {
        auto f = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
        return f ? f() : E_NOTIMPL;
    }

    // Members are destroyed in reverse order, so the temporary machine outlives the driver.
    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    rwd::ui::testing::UiDriver ui_;
    HMODULE module_ = nullptr;
};

TEST_F(Registration, RegisterWritesBothClassesTheLibraryAndTheControlsKeysUnregisterRemovesThem) {
    ASSERT_EQ(call("DllRegisterServer"), S_OK);
    const std::string clsid = std::string("SOFTWARE\\Classes\\CLSID\\") + kClsid;
    EXPECT_EQ(text_value(HKEY_LOCAL_MACHINE, clsid), "Orvik Rackwarden Stand-alone Control");
    EXPECT_EQ(text_value(HKEY_LOCAL_MACHINE, clsid + "\\ProgID"), "Orvik.Rwd.Ud.Ctrl");
    EXPECT_EQ(text_value(HKEY_LOCAL_MACHINE, clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
    // The status is stored as decimal text: 0x30191 is compared as "197009".
    EXPECT_EQ(text_value(HKEY_LOCAL_MACHINE, clsid + "\\MiscStatus"), std::to_string(0x30191));
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, clsid + "\\Insertable"));
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, clsid + "\\Control"));
    const std::string toolbox = text_value(HKEY_LOCAL_MACHINE, clsid + "\\ToolboxBitmap32");
    EXPECT_NE(toolbox.find("VRwdUd.so, 1"), std::string::npos) << toolbox;
    EXPECT_EQ(text_value(HKEY_LOCAL_MACHINE, clsid + "\\TypeLib"), kLibid);
    EXPECT_EQ(text_value(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\Orvik.Rwd.Ud.Ctrl\\CLSID")), kClsid);
    const std::string page = std::string("SOFTWARE\\Classes\\CLSID\\") + kPageClsid;
    EXPECT_EQ(text_value(HKEY_LOCAL_MACHINE, page), "Orvik Rackwarden Stand-alone Property Page");
    EXPECT_TRUE(key_exists(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\TypeLib\\") + kLibid + "\\1.0"));

    ASSERT_EQ(call("DllUnregisterServer"), S_OK);
    // Checking the class key itself also covers its subkeys, such as ProgID and MiscStatus.
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, clsid));
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, page));
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\Classes\\TypeLib\\") + kLibid));
}

TEST_F(Registration, ReadRightsOnTheTypeLibraryOrTheClassKeysGiveTheSelfRegistrationCodes) {
    struct Case {
        const char* key;
        HRESULT expected;
    } cases[] = {
        {"SOFTWARE\\Classes\\TypeLib", SELFREG_E_TYPELIB},
        {"SOFTWARE\\Classes\\CLSID", SELFREG_E_CLASS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        HKEY k = nullptr;
        // Creates the key if it is not there yet, so that there is something to set the access on.
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, c.key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        ASSERT_EQ(rwd::registry::set_key_access(HKEY_LOCAL_MACHINE, c.key, "deskuser", rwd::registry::Access::Read),
                  ERROR_SUCCESS);
        EXPECT_EQ(call("DllRegisterServer"), c.expected);
        // Full rights come back before the next round, which must meet its own restriction alone.
        ASSERT_EQ(rwd::registry::set_key_access(HKEY_LOCAL_MACHINE, c.key, "deskuser", rwd::registry::Access::Full),
                  ERROR_SUCCESS);
    }
}

TEST_F(Registration, TheControlSavesItsVersionStampAloneAndRefusesVersionTwo) {
    ASSERT_EQ(call("DllRegisterServer"), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        IPersistStreamInit* persist = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_VRwdUd, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit,
                                   reinterpret_cast<void**>(&persist)),
                  S_OK);
        // An object is initialized by InitNew or by Load, not by both; the second block therefore
        // makes a new object and goes straight to Load.
        ASSERT_EQ(persist->InitNew(), S_OK);
        IStream* stream = nullptr;
        ASSERT_EQ(rwd::com::create_memory_stream(&stream), S_OK);
        ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
        STATSTG st{};
        ASSERT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(st.cbSize.QuadPart, 4u);  // the version (major 1 in the high word, minor 0)
        LARGE_INTEGER zero{};
        // Save leaves the position behind the four bytes. Without the rewind, Read would get
        // nothing and version would stay 0.
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        DWORD version = 0;
        ULONG got = 0;
        stream->Read(&version, sizeof version, &got);
        EXPECT_EQ(version, 0x00010000u);
        stream->Release();
        persist->Release();
    }
    {
        IPersistStreamInit* persist = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_VRwdUd, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit,
                                   reinterpret_cast<void**>(&persist)),
                  S_OK);
        // Major 2, minor 0, in the same four-byte layout that Save produced, so the refusal comes
        // from the number and not from a short stream.
        const DWORD two = 0x00020000;
        IStream* stream = nullptr;
        ASSERT_EQ(rwd::com::create_memory_stream(&stream, &two, sizeof two), S_OK);
        EXPECT_TRUE(FAILED(persist->Load(stream)));
        stream->Release();
        persist->Release();
    }
    // Both objects are released by now. The fixture still holds its own reference to the module
    // until TearDown.
    CoFreeUnusedLibraries();
    CoUninitialize();
}

}  // namespace
