// The stores of a machine are the owner's only: the provider's database (made by dmispd) and the
// registry (made by rwdreg), on creation and when a site made with readable stores is opened again.
#include <sys/stat.h>

#include "dmispd_helpers.h"

namespace {

using dmispd_test::TwoMachines;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(TwoMachines, StoresAreOwnerOnly) {
    const auto m = machine("SERVER");
    auto check = [&](const char* when) {
        EXPECT_EQ(mode_of(m.root / "dmi"), 0700u) << when;
        EXPECT_EQ(mode_of(m.root), 0700u) << when;
        for (const char* f : {"dmi/provider.db", "dmi/provider.db-wal", "dmi/provider.db-shm", "registry.db"})
            if (fs::exists(m.root / f)) { EXPECT_EQ(mode_of(m.root / f), 0600u) << f << " " << when; }
        EXPECT_TRUE(fs::exists(m.root / "dmi/provider.db") && fs::exists(m.root / "registry.db")) << when;
    };
    auto use = [&] {
        start_ok("SERVER");
        site_.use_machine("SERVER");  // rwdreg on SERVER itself
        const auto r = dmispd_test::run_tool(site_.dir(), "rwdreg", {"add", "HKLM\\SOFTWARE\\Modes", "/v", "x", "/d", "1", "/f"});
        site_.use_machine("CONSOLE");
        EXPECT_EQ(r.status, 0) << r.err;
    };
    use();
    check("after creation");
    ASSERT_TRUE(stop("SERVER"));
    // A site made before: every store readable by every local user.
    for (const char* f : {"dmi/provider.db", "dmi/provider.db-wal", "dmi/provider.db-shm", "registry.db",
                          "registry.db-wal", "registry.db-shm"})
        ::chmod((m.root / f).c_str(), 0644);
    ::chmod((m.root / "dmi").c_str(), 0755);
    ::chmod(m.root.c_str(), 0755);
    use();
    check("after opening a site with readable stores");
}

}  // namespace
