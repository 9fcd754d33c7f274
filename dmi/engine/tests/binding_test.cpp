// The client-library binding against the scripted stand-in (tests/fake_wdmc): loading late and by
// name, the refusal of an incomplete library, and the wrappers' rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "afx/exception.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_exception.h"

namespace fs = std::filesystem;

namespace {

// Checks when the engine binds the client library and how its wrappers treat statuses and
// exceptions, using one complete scripted library and one that lacks an entry point. The
// DmiBinding tests point the search folders or the library name at a file and call RevalidateTree
// through RevalidateCode. The DmiWrappers fixture binds the complete library first and then
// scripts results per entry point, by name. The binding, the library name, the walk and the
// environment variable outlive a test, so a test that expects no binding needs a process in which
// none was made.
const fs::path kFull = fs::path(RWD_TEST_MODULE_DIR) / "engine_wdmc_full" / "WDMC.so";
const fs::path kPartial = fs::path(RWD_TEST_MODULE_DIR) / "engine_wdmc_partial" / "WDMC.so";

// A private empty folder, first in $RWD_MODULE_DIRS.
fs::path MakeModuleFolder() {
    std::string tmpl = (fs::path(::testing::TempDir()) / "engine_modulesXXXXXX").string();
    // mkdtemp writes the folder's name over the six X characters, so it needs the string's own
    // writable buffer, and tmpl holds the real path afterwards.
    EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
    setenv("RWD_MODULE_DIRS", tmpl.c_str(), 1);
    return tmpl;
}

DWORD RevalidateCode() {
    try {
        RevalidateTree();
    } catch (CDmiException* e) {
        // The code is read before Delete, which disposes of the exception object.
        DWORD code = e->GetErrorCode();
        e->Delete();
        return code;
    }
    return 0;
}

int g_walks = 0;

// Fetches a control function from the bound module itself, so a binding must exist. Nothing checks
// F against the function's real signature; the caller has to get it right.
template <class F>
F Script(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(DmiClientApi()->m_hModule, name)));
}

TEST(DmiBinding, NotInstalledFailsThenInstallingWorksWithoutRestart) {
    const fs::path dir = MakeModuleFolder();
    // Names a file that does not exist yet; the copy further down creates it, and the next attempt
    // then succeeds.
    DmiSetClientLibraryName((dir / "WDMC.so").c_str());
    // The walk runs on failed attempts too, so the count goes to 2 after two failures, 3 after the
    // install and 4 after the invalidation.
    DmiSetTreeWalk([] { ++g_walks; });
    EXPECT_EQ(RevalidateCode(), DMI_ENGINE_CLIENT_NOT_INSTALLED);
    EXPECT_FALSE(DmiIsTreePrepared());
    EXPECT_EQ(DmiClientApi(), nullptr);
    EXPECT_TRUE(DmiGetPruneSwitch());  // restored after the failed walk
    EXPECT_EQ(RevalidateCode(), DMI_ENGINE_CLIENT_NOT_INSTALLED);  // each use retries
    EXPECT_EQ(g_walks, 2);

    fs::copy_file(kFull, dir / "WDMC.so");
    EXPECT_EQ(RevalidateCode(), 0u);
    EXPECT_TRUE(DmiIsTreePrepared());
    ASSERT_NE(DmiClientApi(), nullptr);
    EXPECT_EQ(g_walks, 3);
    auto calls = Script<int (*)(const char*)>("FakeWdmcCalls");
    auto clientDsc = Script<DmiMemDsc (*)()>("FakeWdmcClientDescriptor");
    EXPECT_EQ(DmiClientApi()->m_memDsc, clientDsc());

    // Prepared: nothing more. Invalidated: walks again, but binds no second time.
    CDmiClientApi* binding = DmiClientApi();
    EXPECT_EQ(RevalidateTree(), 1);
    EXPECT_EQ(g_walks, 3);
    EXPECT_EQ(InvalidateTree(), 1);
    EXPECT_FALSE(DmiIsTreePrepared());
    EXPECT_EQ(RevalidateTree(), 1);
    EXPECT_EQ(g_walks, 4);
    EXPECT_EQ(DmiClientApi(), binding);
    // Still one call after two successful walks, which shows that the second walk reused the
    // binding.
    EXPECT_EQ(calls("DmiGetClientMemDsc"), 1);
}

TEST(DmiBinding, LoadsByNameFromTheFirstModuleFolder) {
    MakeModuleFolder();
    const std::string dirs = kFull.parent_path().string() + ":" + std::getenv("RWD_MODULE_DIRS");
    setenv("RWD_MODULE_DIRS", dirs.c_str(), 1);
    EXPECT_EQ(RevalidateCode(), 0u);  // "WDMC.dll" -> the stand-in's WDMC.so
    ASSERT_NE(DmiClientApi(), nullptr);
    // This function is part of the scripted library, so finding it proves which file was loaded.
    EXPECT_NE(GetProcAddress(DmiClientApi()->m_hModule, "FakeWdmcCalls"), nullptr);
}

TEST(DmiBinding, LibraryLackingAnEntryPointIsRefused) {
    MakeModuleFolder();
    setenv("RWD_MODULE_DIRS", kPartial.parent_path().c_str(), 1);
    // The folder list and the name both lead to the partial library, so the complete one cannot be
    // picked up instead.
    DmiSetClientLibraryName((kPartial.parent_path() / "WDMC.so").c_str());
    EXPECT_EQ(RevalidateCode(), DMI_ENGINE_CLIENT_NOT_INSTALLED);
    EXPECT_EQ(DmiClientApi(), nullptr);
    EXPECT_FALSE(DmiIsTreePrepared());
}

class DmiWrappers : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("RWD_MODULE_DIRS", kFull.parent_path().c_str(), 1);
        DmiSetClientLibraryName((kFull.parent_path() / "WDMC.so").c_str());
        // A fatal failure here keeps the test body from running with control pointers that are
        // still null.
        ASSERT_EQ(RevalidateTree(), 1);
        api = DmiClientApi();
        setStatus = Script<void (*)(const char*, DmiErrorStatus)>("FakeWdmcSetStatus");
        setThrow = Script<void (*)(const char*, int)>("FakeWdmcSetThrow");
        calls = Script<int (*)(const char*)>("FakeWdmcCalls");
        lastDsc = Script<DmiMemDsc (*)(const char*)>("FakeWdmcLastDescriptor");
        currentTable = Script<void (*)(DmiIndicationCallbackTable*)>("FakeWdmcCurrentTable");
    }
    CDmiClientApi* api = nullptr;
    void (*setStatus)(const char*, DmiErrorStatus) = nullptr;
    void (*setThrow)(const char*, int) = nullptr;
    int (*calls)(const char*) = nullptr;
    DmiMemDsc (*lastDsc)(const char*) = nullptr;
    void (*currentTable)(DmiIndicationCallbackTable*) = nullptr;
};

TEST_F(DmiWrappers, StatusWrappersReturnTheStatusAndAbsorbExceptions) {
    // 0x809 comes back unchanged from these wrappers, whereas the indication wrapper tested below
    // turns it into success.
    for (DmiErrorStatus s : {0u, 1u, 2u, 0x109u, 0x809u, 0x503u}) {
        setStatus("DmiRegister", s);
        DmiHandle h = 0;
        EXPECT_EQ(DmiApi_Register(api, &h), s);
        setStatus("DmiListComponents", s);
        EXPECT_EQ(DmiApi_ListComponents(api, 0, 0, 0, 0, 0, 0, nullptr), s);
    }
    setThrow("DmiGetAttribute", 1);
    EXPECT_EQ(DmiApi_GetAttribute(api, 0, 1, 2, 3, nullptr, nullptr), 0x30000u);
    setThrow("DmiSetDefaultNode", 1);
    EXPECT_EQ(DmiApi_SetDefaultNode(api, nullptr, nullptr), 0x30000u);
    // The call that threw reached the library once and was not repeated.
    EXPECT_EQ(calls("DmiGetAttribute"), 1);
}

TEST_F(DmiWrappers, AllocatorFailureRaisesTheMemoryException) {
    // A first success shows that the failures below come from the scripted results. A bad status
    // and an exception must both end as CMemoryException.
    EXPECT_NE(DmiApi_NewString(api, "x"), nullptr);
    for (int mode = 0; mode < 2; ++mode) {
        if (mode == 0)
            setStatus("DmiNewString", 0x204);
        else
            setThrow("DmiNewString", 1);
        try {
            DmiApi_NewString(api, "x");
            ADD_FAILURE() << "no exception";
        } catch (CMemoryException* e) {
            e->Delete();
        }
    }
}

TEST_F(DmiWrappers, FreeWrappersPassTheClientDescriptorOnlyWhenAsked) {
    DmiApi_FreeString(api, nullptr, TRUE);
    EXPECT_EQ(lastDsc("DmiFreeString"), api->m_memDsc);
    // With a null client descriptor the TRUE and FALSE cases would look the same, so the test
    // stops here if it is null.
    ASSERT_NE(api->m_memDsc, nullptr);
    DmiApi_FreeString(api, nullptr, FALSE);
    EXPECT_EQ(lastDsc("DmiFreeString"), nullptr);
    DmiApi_FreeFileDataList(api, nullptr, TRUE);
    EXPECT_EQ(lastDsc("DmiFreeFileDataList"), api->m_memDsc);
}

// The two callbacks behave alike; only their addresses matter, to tell which table is installed.
DmiErrorStatus OldCallback(DmiHandle, DmiNodeAddress*, DmiId) { return 0; }
DmiErrorStatus NewCallback(DmiHandle, DmiNodeAddress*, DmiId) { return 0; }

TEST_F(DmiWrappers, IndicationWrapperCountsAlreadyListeningAsSuccessAndRestoresOnFailure) {
    DmiIndicationCallbackTable old{};
    old.componentDeleted = &OldCallback;
    // Goes to the entry point directly, past the wrapper, so that a known table is in place to be
    // reported as the previous one.
    ASSERT_EQ(api->m_api.DmiSetIndicationCallbacks(&old, nullptr), 0u);
    DmiIndicationCallbackTable mine{};
    mine.componentDeleted = &NewCallback;
    DmiIndicationCallbackTable previous{}, now{};

    setStatus("DmiIndicationListen", 0x809);
    EXPECT_EQ(DmiApi_InstallIndicationCallbacks(api, &mine, &previous), 0u);
    EXPECT_EQ(previous.componentDeleted, old.componentDeleted);
    currentTable(&now);
    EXPECT_EQ(now.componentDeleted, mine.componentDeleted);

    // The successful install above left the new table in place, so the old one is put back before
    // the failing case.
    ASSERT_EQ(api->m_api.DmiSetIndicationCallbacks(&old, nullptr), 0u);
    setStatus("DmiIndicationListen", 0x808);
    EXPECT_EQ(DmiApi_InstallIndicationCallbacks(api, &mine, &previous), 0x808u);
    currentTable(&now);
    EXPECT_EQ(now.componentDeleted, old.componentDeleted);  // the previous table is back

    setStatus("DmiSetIndicationCallbacks", 0x203);
    // Taken just before the call, since the earlier cases have already raised the listen count.
    const int listens = calls("DmiIndicationListen");
    EXPECT_EQ(DmiApi_InstallIndicationCallbacks(api, &mine, &previous), 0x203u);
    EXPECT_EQ(calls("DmiIndicationListen"), listens);  // returned at once

    // Setting the callbacks must succeed again, or the wrapper would return before it reaches the
    // listen call that throws.
    setStatus("DmiSetIndicationCallbacks", 0);
    setThrow("DmiIndicationListen", 1);
    EXPECT_EQ(DmiApi_InstallIndicationCallbacks(api, &mine, &previous), 0x30000u);
}

}  // namespace
