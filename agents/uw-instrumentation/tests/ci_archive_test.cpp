// Persistence on a provider opened in this process: the archive component installed on first start
// with every value stored at once, loaded at the next start, the delayed single store, the store at
// shutdown, the migration of an old-format (2.80) archive, and factory-default requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "bbinst_timing.h"
#include "ci_archive.h"
#include "ci_component.h"
#include "ci_persist.h"
#include "dmi/ci.h"
#include "dmi/client.h"
#include "dmi/status.h"
#include "dmi/util.h"
#include "in_process_net.h"
#include "site/testing/temp_site.h"

namespace {

namespace dp = rwd::dmi::provider;
namespace fs = std::filesystem;
using rwd::dmi::Owned;

constexpr char kClass[] = "Test|Stored Values|001";
constexpr int32_t kIntegerKey = 0x00000101;  // selector 0: the integer column
constexpr int32_t kTextKey = 0x20000102;     // selector 2: the string column
// Bit 31 set (as the watchdog settings are stored): still the integer column.
constexpr auto kFlaggedKey = static_cast<int32_t>(0x80000103u);

// The provider the daemon's management calls (libdmi2api's entry points) reach: a session of the
// provider in this process, in place of the local socket.
std::shared_ptr<rwd::dmi::Management> g_management;
std::shared_ptr<rwd::dmi::Management> test_connector(const rwd::dmi::client::Endpoint&, DmiMemDsc,
                                                     DmiErrorStatus* st) {
    if (st) *st = g_management ? 0 : DMIERR_SP_INACTIVE;
    return g_management;
}

// A row with an integer and a text that it persists, and a factory-defaults operation that can be
// held (to see a second request while one runs).
class StoredRow : public CIGroup {
public:
    int32_t value = 7, flagged = 3;
    std::string text = "built-in";
    std::atomic<int> stores{0}, restores{0};
    std::atomic<bool> hold{false}, in_restore{false};

    int oper(OPER op, uint32_t id, void* data) override {
        switch (op) {
        case OPER_SETCOMPONENT: return CI_OK;
        case OPER_PERSISTDATA: {
            auto* a = static_cast<CIArchive*>(data);
            if (a->IsStoring()) {
                ++stores;
                a->Write(0x0A000001, kIntegerKey, "Stored row", LocalDmiAttr::create(1, DMI_INTEGER, value), 1);
                a->Write(0x0A000001, kTextKey, "Stored row",
                         LocalDmiAttr::create(2, DMI_DISPLAYSTRING, text.c_str(), 0xFFFFFFFFu), 1);
                a->Write(0x0A000001, kFlaggedKey, "Stored row", LocalDmiAttr::create(3, DMI_INTEGER, flagged), 1);
            } else {
                DmiAttributeData* v = nullptr;
                if (a->Read(0x0A000001, kIntegerKey, "Stored row", CIArchive::MATCH_ALL, v)) value = v->data.value.integer;
                if (a->Read(0x0A000001, kTextKey, "Stored row", CIArchive::MATCH_ALL, v))
                    text = std::string(rwd::dmi::text_of(v->data.value.string));
                if (a->Read(0x0A000001, kFlaggedKey, "Stored row", CIArchive::MATCH_ALL, v)) flagged = v->data.value.integer;
            }
            return CI_OK;
        }
        case OPER_FACTORYDEFAULTS:
            in_restore = true;
            hold.wait(true);
            value = 7;
            ++restores;
            in_restore = false;
            return CI_OK;
        default: return CIGroup::oper(op, id, data);
        }
    }
};

class StoredFactory : public CIGroupFactory {
public:
    StoredFactory() : CIGroupFactory(kClass, nullptr) {}
    int initialize(CIGroupHost* host, int) override {
        row = new StoredRow;
        host->addGroup(kClass, row, nullptr);
        return 1;
    }
    CIGroup* CreateGroup(CIGroupHost*) override { return nullptr; }
    StoredRow* row = nullptr;
};

// A component whose one group is the stored row; started as far as the groups (the provider here
// has no instrumentation channel).
class TestComponent : public CIComponent {
public:
    TestComponent() : CIComponent("Test Component", kDefaultLanguage) { m_classList = {{5, kClass}}; }
    std::string GetDefaultMIFName() override { return {}; }
    bool start() {
        const bool ok = CreateGroups();
        m_factoryThread = std::make_unique<CIFactDfltThd>(this, &m_cmGrpTblMap, &m_mutex);
        m_factoryThread->Start();
        return ok;
    }
};

class Persistence : public ::testing::Test {
protected:
    Persistence() : site_({{"SERVER", rwd::site::Kind::UnixWare}}) {
        const fs::path dir = site_.machine("SERVER").fs() / "usr" / "lib" / "dmi";
        fs::create_directories(dir);
        fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "bbinstdprst.mif", dir / "bbinstdprst.mif");
        ::setenv("UXDMIPATH", "/usr/lib/dmi", 1);
        saved_ = bbinst_timing();
        bbinst_timing_mut().table_gap_ms = 0;
        bbinst_timing_mut().tick_ms = 1000;
        bbinst_timing_mut().store_ticks = 300;
        dp::Options o;
        DmiErrorStatus st = 0;
        std::string error;
        provider_ = dp::Provider::open(o, &st, &error);
        EXPECT_TRUE(provider_) << error;
        session_ = provider_->open_session();
        EXPECT_EQ(session_->DmiRegister(&h_), 0u);
        g_management = std::make_shared<wdmc_test::SessionManagement>(provider_->open_session());
        rwd::dmi::client::set_connector_for_tests(&test_connector);
        rwd::dmi::ci::drop_local_provider();
        CIMIFArchive::archive().Reset();
        CIGroupFactory::Register(&factory_);
    }
    ~Persistence() override {
        CIGroupFactory::Unregister(&factory_);
        CIMIFArchive::archive().Reset();
        rwd::dmi::client::set_connector_for_tests({});
        rwd::dmi::ci::drop_local_provider();
        g_management.reset();
        session_.reset();
        provider_.reset();
        bbinst_timing_mut() = saved_;
        ::unsetenv("UXDMIPATH");
    }

    // A new process: the archive forgets what it knew, a new component starts.
    std::unique_ptr<TestComponent> restart(std::unique_ptr<TestComponent> old = nullptr) {
        old.reset();
        CIMIFArchive::archive().Reset();
        auto c = std::make_unique<TestComponent>();
        EXPECT_TRUE(c->start());
        return c;
    }

    std::vector<DmiId> archives() {
        DmiComponentList* list = nullptr;
        EXPECT_EQ(session_->DmiListComponents(h_, DMI_FIRST, 0, 0, 0, 1, &list), 0u);
        Owned<DmiComponentList> l(list);
        std::vector<DmiId> ids;
        for (DmiUnsigned i = 0; list && i < list->size; ++i)
            if (rwd::dmi::text_of(list->list[i].name) == kArchiveComponentName) ids.push_back(list->list[i].id);
        return ids;
    }

    // Attribute `attr` of archive row `index` as text.
    std::string cell(DmiId comp, int32_t index, DmiId attr) {
        Owned<DmiAttributeValues> keys(DmiNewAttributeValues(1, nullptr, nullptr));
        keys->list[0].id = 10;
        keys->list[0].data.type = MIF_INTEGER;
        keys->list[0].data.value.integer = index;
        DmiDataUnion* v = nullptr;
        if (session_->DmiGetAttribute(h_, comp, 2, attr, keys.get(), &v)) return "?";
        Owned<DmiDataUnion> value(v);
        if (v->type == MIF_INTEGER) return std::to_string(v->value.integer);
        if (v->type == MIF_DISPLAYSTRING) return std::string(rwd::dmi::text_of(v->value.string));
        if (v->type == MIF_OCTETSTRING)
            return std::string(reinterpret_cast<const char*>(v->value.octetstring->body), v->value.octetstring->size);
        return "type " + std::to_string(v->type);
    }

    rwd::site::testing::TempSite site_;
    BbinstTiming saved_;
    std::unique_ptr<dp::Provider> provider_;
    std::unique_ptr<dp::Session> session_;
    DmiHandle h_ = 0;
    StoredFactory factory_;
};

TEST_F(Persistence, FirstStartStoresEverythingAndTheNextStartLoadsIt) {
    std::unique_ptr<TestComponent> c = restart();
    ASSERT_EQ(archives().size(), 1u);
    const DmiId comp = archives()[0];
    EXPECT_EQ(factory_.row->stores.load(), 1);  // a new archive: stored at once
    EXPECT_EQ(cell(comp, 1, 1), std::to_string(0x0A000001));
    EXPECT_EQ(cell(comp, 1, 2), std::to_string(kIntegerKey));
    EXPECT_EQ(cell(comp, 1, 3), "7");
    EXPECT_EQ(cell(comp, 1, 7), std::string("Stored row", 11));  // the name with its zero
    EXPECT_EQ(cell(comp, 2, 5), "built-in");

    // A manager's value, stored at shutdown (it was still waiting for its store).
    factory_.row->value = 4711;
    factory_.row->text = "set by a manager";
    factory_.row->flagged = 12;
    c->PersistentDataChanged();
    c = restart(std::move(c));
    EXPECT_EQ(factory_.row->flagged, 12);
    EXPECT_EQ(archives().size(), 1u);               // installed once
    EXPECT_EQ(factory_.row->value, 4711);           // loaded back
    EXPECT_EQ(factory_.row->text, "set by a manager");
    EXPECT_EQ(factory_.row->stores.load(), 0);      // an existing archive is not stored at start
}

TEST_F(Persistence, ChangesAreStoredOnceAfterTheLastOne) {
    rwd::base::ManualClock clock;
    std::unique_ptr<TestComponent> c = restart();
    const DmiId comp = archives()[0];
    StoredRow* row = factory_.row;
    auto tick = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(clock.wait_for_blocked(1));
            clock.advance(1000);
        }
        ASSERT_TRUE(clock.wait_for_blocked(1));  // the pass (if any) is over
    };
    row->value = 1;
    c->PersistentDataChanged();
    tick(10);
    row->value = 2;
    c->PersistentDataChanged();  // postpones the store
    tick(299);
    EXPECT_EQ(cell(comp, 1, 3), "7");
    EXPECT_EQ(row->stores.load(), 1);
    tick(1);
    EXPECT_EQ(cell(comp, 1, 3), "2");
    EXPECT_EQ(row->stores.load(), 2);
    tick(400);
    EXPECT_EQ(row->stores.load(), 2);  // once
    EXPECT_EQ(c->persistentDataTimer()->countdown(), 0u);  // nothing left for the shutdown to store
    // A manager's force-store: stored at the next tick, and not again when the countdown would end.
    row->value = 3;
    c->ForceStore();
    tick(1);
    EXPECT_EQ(row->stores.load(), 3);
    EXPECT_EQ(cell(comp, 1, 3), "3");
    EXPECT_EQ(c->persistentDataTimer()->countdown(), 0u);
    tick(300);
    EXPECT_EQ(row->stores.load(), 3);
}

TEST_F(Persistence, AFactoryDefaultRequestWhileOneRunsIsIgnored) {
    std::unique_ptr<TestComponent> c = restart();
    StoredRow* row = factory_.row;
    row->value = 99;
    row->hold = true;
    c->RestoreFactoryDefaults();
    while (!row->in_restore.load()) std::this_thread::yield();
    EXPECT_TRUE(c->restoring());
    c->RestoreFactoryDefaults();  // ignored
    EXPECT_EQ(c->persistentDataTimer()->countdown(), 300u);
    row->hold = false;
    row->hold.notify_all();
    while (c->restoring()) std::this_thread::yield();
    EXPECT_EQ(row->restores.load(), 1);
    EXPECT_EQ(row->value, 7);
    // A later request runs again, and a store is not blocked for good.
    c->RestoreFactoryDefaults();
    while (c->restoring()) std::this_thread::yield();
    EXPECT_EQ(row->restores.load(), 2);
    const int stores = row->stores.load();
    c->PersistData(1);
    EXPECT_EQ(row->stores.load(), stores + 1);
}

// An old-format archive MIF: version 2.80, no name attribute, selectors in bits 27-30, 500 rows, the
// first two holding the row's values.
std::string old_archive_mif() {
    std::ostringstream m;
    m << "Start Component\n Name = \"" << kArchiveComponentName << "\"\n"
      << " Start Group\n  Name = \"ComponentID\"\n  Class = \"DMTF|ComponentID|001\"\n  ID = 1\n"
      << "  Start Attribute\n   Name = \"Version\"\n   ID = 3\n   Type = String(64)\n   Value = \"2.80\"\n"
      << "  End Attribute\n End Group\n"
      << " Start Group\n  Name = \"Data\"\n  Class = \"Orvik|Baseboard Persistent Data|001\"\n  Key = 10\n";
    const char* names[] = {"Index", "Owner", "Key", "Int", "Int64", "Text"};
    const int ids[] = {10, 1, 2, 3, 4, 5};
    const char* types[] = {"Integer", "Integer", "Integer", "Integer", "Integer64", "Displaystring(64)"};
    for (int i = 0; i < 6; ++i)
        m << "  Start Attribute\n   Name = \"" << names[i] << "\"\n   ID = " << ids[i] << "\n   Type = " << types[i]
          << "\n   Access = Read-Write\n   Value = " << (i == 5 ? "\"\"" : "0") << "\n  End Attribute\n";
    m << "  Start Attribute\n   Name = \"Date\"\n   ID = 6\n   Type = Date\n   Access = Read-Write\n"
      << "   Value = \"00000000000000.000000+000\"\n  End Attribute\n End Group\n"
      << " Start Table\n  Name = \"Data\"\n  Class = \"Orvik|Baseboard Persistent Data|001\"\n  ID = 2\n"
      << "  {1, " << 0x0A000001 << ", " << 0x00000101 << ", 99}\n"
      << "  {2, " << 0x0A000001 << ", " << 0x10000102 << ", 0, 0, \"kept across the upgrade\"}\n";
    for (int i = 3; i <= 500; ++i) m << "  {" << i << "}\n";
    m << " End Table\nEnd Component\n";
    return m.str();
}

TEST_F(Persistence, AnOldArchiveIsMigratedAndDeletedOnlyAfterwards) {
    const std::string mif = old_archive_mif();
    Owned<DmiFileDataList> files(DmiNewFileDataList(1, nullptr, nullptr));
    files->list[0].fileType = DMI_MIF_FILE_DATA;
    files->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(mif.size()), mif.data(), nullptr, nullptr);
    DmiId old = 0;
    DmiStringList* errors = nullptr;
    ASSERT_EQ(session_->DmiAddComponent(h_, files.get(), &old, &errors), 0u);
    DmiFreeStringList(errors, nullptr);

    // The new archive cannot be installed: the old one and its values stay.
    ::setenv("UXDMIPATH", "/nowhere", 1);
    std::unique_ptr<TestComponent> c = restart();
    EXPECT_EQ(archives(), std::vector<DmiId>{old});
    EXPECT_EQ(factory_.row->value, 7);

    ::setenv("UXDMIPATH", "/usr/lib/dmi", 1);
    c = restart(std::move(c));
    const std::vector<DmiId> now = archives();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], old);  // the old one went once its values were carried over
    EXPECT_EQ(factory_.row->value, 7);  // the running groups keep their values
    EXPECT_EQ(cell(now[0], 1, 3), "99");
    EXPECT_EQ(cell(now[0], 2, 5), "kept across the upgrade");
    EXPECT_EQ(cell(now[0], 2, 2), std::to_string(kTextKey));  // the new row's keys and name stay
    EXPECT_EQ(cell(now[0], 2, 7), std::string("Stored row", 11));

    c = restart(std::move(c));  // the next start picks them up
    EXPECT_EQ(factory_.row->value, 99);
    EXPECT_EQ(factory_.row->text, "kept across the upgrade");
}

TEST(ArchiveVersion, DaemonMifPaths) {
    ::setenv("UXDMIPATH", "relative/dir", 1);
    EXPECT_EQ(daemon_mif_path("bbinstdprst.mif"), "");
    ::setenv("UXDMIPATH", "/etc/dmi", 1);
    EXPECT_EQ(daemon_mif_path("bbinstdprst.mif"), "/etc/dmi/bbinstdprst.mif");
    ::unsetenv("UXDMIPATH");
    EXPECT_EQ(daemon_mif_path("bbinstdprst.mif"), "./bbinstdprst.mif");
}

}  // namespace
