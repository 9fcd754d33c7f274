#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/syslog.h"
#include "dim_wrapper.h"
#include "probeio/simulator.h"
#include "site/testing/temp_site.h"

namespace {

using rwd::site::Kind;
using rwd::site::testing::TempSite;

TEST(DimBinding, EntryPointNames) {
    struct Case {
        const char* file;
        const char* entry;
    } cases[] = {
        {"libprobeio.so", "PROBEIOCiGetApiInfo"},
        {"xyzsensors.so", "SENSORSCiGetApiInfo"},  // the first three characters go, prefix or not
        {"libab.so.1", "AB.So.1CiGetApiInfo"},  // upper-cased before the cut: no "so" is left
        {"libnoext", "NOextCiGetApiInfo"},  // the last three stay as they are
        {"lib.so", ""},                     // nothing before the extension
        {"so", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetInitProcName(c.file), c.entry) << c.file;
    EXPECT_EQ(GetInitProcName(nullptr), "");
}

int g_registered_count = -1;
EVENT_BASED_API_CLASS g_seen[3];
int fake_register(EVENT_BASED_API_CLASS* entries, int count, DimEventCallback) {
    g_registered_count = count;
    for (int i = 0; i < count; ++i) g_seen[i] = entries[i];
    return 0;
}

TEST(DimBinding, WrappersAreMadeFromTheLastEntryAndUnknownTypesSkipped) {
    ApiClassSensor sensor{};
    ApiClassEventLog log{};
    int other = 0;
    DriverApiStruct list[3] = {{1, &sensor, 0}, {8, &log, 0}, {25, &other, 0}};
    EVENT_BASED_API_CLASS entries[3];
    std::memset(entries, 0xAB, sizeof entries);  // zeroed by addDIMs
    ASSERT_EQ(DIMwrapperBase::addDIMs(3, list, 1, 42, fake_register, nullptr, entries, nullptr), 0);
    const auto& wl = DIMwrapperBase::wrapperList();
    ASSERT_EQ(wl.size(), 2u);
    EXPECT_EQ(wl[0]->apiType(), 1);  // list entry 0 ends up at the head
    EXPECT_EQ(wl[0]->ordinal(), 1);
    EXPECT_EQ(wl[1]->apiType(), 8);
    EXPECT_EQ(wl[1]->ordinal(), 0);
    EXPECT_EQ(wl[0]->owner(), 42);
    EXPECT_NE(wl[0]->getAs(DIMwrapperBase::Sensor), nullptr);
    EXPECT_EQ(wl[0]->getAs(DIMwrapperBase::EventLog), nullptr);
    EXPECT_EQ(g_registered_count, 3);
    EXPECT_EQ(+g_seen[0].wrapper, wl[0]);
    EXPECT_EQ(+g_seen[0].handle, wl[0]->handle());
    EXPECT_EQ(DIMwrapperBase::fromHandle(g_seen[1].handle), wl[1]);
    EXPECT_EQ(+g_seen[2].apiType, 0);  // the unknown type's entry stays zero
    EXPECT_EQ(+g_seen[2].wrapper, nullptr);
    EXPECT_EQ(+g_seen[2].handle, 0u);
    DIMwrapperBase::deleteAll();
    EXPECT_TRUE(DIMwrapperBase::wrapperList().empty());
}

TEST(DimBinding, TheModuleIsSharedByNameAndUnloadedAtTheLastRelease) {
    TempSite site({{"UWARE", Kind::UnixWare}});
    CIDIMFactory& f = CIDIMFactory::GetDIMFactory();
    CIDIMObject* a = f.CreateDIM("libprobeio.so");
    CIDIMObject* b = f.CreateDIM("libprobeio.so");
    ASSERT_EQ(a, b);
    EXPECT_EQ(a->refCount(), 2);
    EXPECT_EQ(a->index(), 1);
    ASSERT_EQ(a->LoadAndInitDIM(7, nullptr, nullptr), 1);
    EXPECT_NE(a->m_cleanup, nullptr);  // the module set its cleanup
    const auto& wl = DIMwrapperBase::wrapperList();
    ASSERT_EQ(wl.size(), std::size(rwd::probeio::kModuleTables));  // one wrapper per listed table
    EXPECT_EQ(wl[0]->apiType(), DIM_API_SENSOR);  // newest first: the list's head
    EXPECT_EQ(b->Release(), 1);
    EXPECT_EQ(a->Release(), 0);
    EXPECT_TRUE(wl.empty());  // a module's wrappers go with it: their tables lived in it
    CIDIMObject* again = f.CreateDIM("libprobeio.so");
    EXPECT_NE(again->index(), 1);  // a new object: the old one was released
    again->Release();
    DIMwrapperBase::deleteAll();

    CIDIMObject* missing = f.CreateDIM("libnotthere.so");
    EXPECT_EQ(missing->LoadAndInitDIM(7, nullptr, nullptr), 0);
    missing->Release();
    std::ifstream in(rwd::base::syslog_path());
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("\twarning\tCould not load DIM libnotthere.so"), std::string::npos) << log;
}

}  // namespace
