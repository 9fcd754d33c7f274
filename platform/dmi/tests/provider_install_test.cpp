// MIF installs from file data of type 2 (a path on the provider's machine, in the machine's own form
// or POSIX form, resolved through its path layer) and type 3 (the bytes), with their failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/path_layer.h"
#include "provider_helpers.h"

namespace {

using namespace provider_test;
using rwd::site::Kind;

// The id starts at 0 and is expected to be 0 still after a failed install.
struct Outcome {
    DmiErrorStatus status = 0;
    DmiId id = 0;
    std::vector<std::string> errors;
};

Outcome add_by_path(dp::Session& s, DmiHandle h, const std::string& path, bool with_zero = false) {
    Outcome o;
    std::string bytes = path;
    // The zero becomes part of the counted data, so the provider sees a path one byte longer.
    if (with_zero) bytes.push_back('\0');
    DmiStringList* errs = nullptr;
    o.status = s.DmiAddComponent(h, file_data(DMI_MIF_FILE_NAME, bytes).get(), &o.id, &errs);
    for (DmiUnsigned i = 0; errs && i < errs->size; ++i) o.errors.push_back(text(errs->list[i]));
    DmiFreeStringList(errs, nullptr);
    return o;
}

// Creates missing folders and replaces an existing file. The stream closes on return, so the bytes
// are on disk before the provider is asked to read them.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

class DmiProviderInstall : public ProviderFixture {};

TEST_F(DmiProviderInstall, PathsOnAWindowsMachine) {
    const auto m = site_.machine("SERVER");
    write(m.fs() / "C" / "MIFS" / "Chassis.mif", sample_mif());
    write(m.fs() / "C" / "MIFS" / "bad.mif", read_file(kMifDir / "bad" / "unclosed_group.mif"));
    write(m.fs() / "C" / "MIFS" / "fr.mif", read_file(kMifDir / "sample_chassis_fr.mif"));

    struct Case {
        std::string path;
        bool zero;
        DmiErrorStatus status;
        // Null for the cases that succeed; it is read only when a failure is expected.
        const char* error;  // part of the first error text
    };
    // The texts separate two failures: "cannot read" for a place on drive C that holds no readable
    // file, be it missing or a folder, and "cannot find" for drive D and for paths that lead out
    // of the machine.
    const Case cases[] = {
        {"C:\\MIFS\\Chassis.mif", false, 0, nullptr},
        {"c:/mifs/CHASSIS.MIF", false, 0, nullptr},  // any case, POSIX separators
        {"\\MIFS\\Chassis.mif", false, 0, nullptr},  // the current drive
        {"C:\\MIFS\\Chassis.mif", true, 0, nullptr}, // a terminating zero is tolerated
        {(m.fs() / "C" / "MIFS" / "Chassis.mif").string(), false, 0, nullptr},  // a host path in the site
        {"C:\\MIFS\\missing.mif", false, DMIERR_FILE_ERROR, "cannot read the MIF file"},
        {"D:\\MIFS\\Chassis.mif", false, DMIERR_FILE_ERROR, "cannot find the MIF file"},
        {"C:\\MIFS", false, DMIERR_FILE_ERROR, "cannot read the MIF file"},
        {"/etc/hostname", false, DMIERR_FILE_ERROR, "cannot find the MIF file"},  // never the host's
        {"C:\\..\\..\\..\\etc\\hostname", false, DMIERR_FILE_ERROR, "cannot find the MIF file"},
        {"", false, DMIERR_FILE_ERROR, "path is empty"},
        {"C:\\MIFS\\bad.mif", false, DMIERR_BAD_MIF_FILE, "line "},
    };
    // Component 1 exists before any install. The five good cases take ids 2 to 6, which leaves
    // this at 7.
    DmiId next = 2;
    for (const Case& k : cases) {
        const Outcome o = add_by_path(*session, h, k.path, k.zero);
        EXPECT_EQ(o.status, k.status) << k.path;
        if (k.status == 0) {
            EXPECT_EQ(o.id, next++) << k.path;
            EXPECT_TRUE(o.errors.empty());
        } else {
            EXPECT_EQ(o.id, 0u);
            // Must be an ASSERT, because the next check indexes the first error.
            ASSERT_FALSE(o.errors.empty()) << k.path;
            EXPECT_NE(o.errors[0].find(k.error), std::string::npos) << k.path << ": " << o.errors[0];
        }
    }
    // Six components, 7 - 1: the failed cases added nothing.
    EXPECT_EQ(components().size(), next - 1);

    // Languages and groups by path too.
    DmiStringList* errs = nullptr;
    // Component 2 is the one the first case installed. The folder is spelled in lower case here,
    // unlike on disk.
    EXPECT_EQ(session->DmiAddLanguage(h, file_data(DMI_MIF_FILE_NAME, "C:\\mifs\\fr.mif").get(), 2, &errs), 0u);
    EXPECT_EQ(errs, nullptr);
    DmiId g = 0;
    EXPECT_EQ(session->DmiAddGroup(h, file_data(DMI_MIF_FILE_NAME, "C:\\mifs\\nothing.mif").get(), 2, &g, &errs),
              DMIERR_FILE_ERROR);
    DmiFreeStringList(errs, nullptr);
}

TEST_F(DmiProviderInstall, OversizedFileIsABadMif) {
    const auto m = site_.machine("SERVER");
    // 4194305 spaces, one byte more than 4 MiB.
    write(m.fs() / "C" / "big.mif", std::string((4u << 20) + 1, ' '));
    const Outcome o = add_by_path(*session, h, "C:\\big.mif");
    EXPECT_EQ(o.status, DMIERR_BAD_MIF_FILE);
    ASSERT_EQ(o.errors.size(), 1u);
    // The status alone would not show the reason, since a MIF with a syntax error gets the same
    // one; the text ties it to the size.
    EXPECT_NE(o.errors[0].find("larger than the limit"), std::string::npos) << o.errors[0];
    // And as bytes.
    DmiId id = 0;
    std::vector<std::string> errors;
    EXPECT_EQ(install(std::string((4u << 20) + 1, ' '), &id, &errors), DMIERR_BAD_MIF_FILE);
    EXPECT_EQ(components().size(), 1u);
}

class DmiProviderInstallUnix : public ProviderFixture {
protected:
    // The kind has to reach the base constructor, as the site is built there, before SetUp opens
    // the provider.
    DmiProviderInstallUnix() : ProviderFixture(Kind::UnixWare) {}
};

TEST_F(DmiProviderInstallUnix, PathsOnAUnixWareMachine) {
    const auto m = site_.machine("SERVER");
    // No drive folder here: the machine's root maps straight to its file tree.
    write(m.fs() / "usr" / "lib" / "mif" / "chassis.mif", sample_mif());
    EXPECT_EQ(add_by_path(*session, h, "/usr/lib/mif/chassis.mif").status, 0u);
    EXPECT_EQ(add_by_path(*session, h, "/USR/lib/mif/chassis.mif").status, DMIERR_FILE_ERROR);  // names keep case
    // The relative path below resolves from here, mif/chassis.mif becoming
    // /usr/lib/mif/chassis.mif.
    ASSERT_TRUE(rwd::base::set_current_directory("/usr/lib"));
    EXPECT_EQ(add_by_path(*session, h, "mif/chassis.mif").status, 0u);
    // Component 1 and the two installs that succeeded.
    EXPECT_EQ(components().size(), 3u);
}

// A MIF named by a path whose final name or folder is a link out of the machine is not read; a link
// that stays inside is followed.
TEST_F(DmiProviderInstallUnix, LinksOutOfTheMachineAreNotFollowed) {
    const auto m = site_.machine("SERVER");
    // Lies outside the site, in the host's temporary folder. The process id keeps test processes
    // that run side by side apart.
    const fs::path outside = fs::temp_directory_path() / ("rwd-host-mif-" + std::to_string(::getpid()));
    // A valid MIF on purpose: if a link to it were followed, the install would succeed and the
    // test would notice.
    write(outside / "host.mif", sample_mif());
    write(m.fs() / "usr" / "lib" / "mif" / "chassis.mif", sample_mif());
    fs::create_directories(m.fs() / "tmp");
    fs::create_symlink(outside / "host.mif", m.fs() / "tmp" / "link.mif");
    fs::create_symlink(outside, m.fs() / "tmp" / "host-folder");
    // Climbs with a relative target. Surplus ".." steps stay at the root, and the absolute outside
    // path then leads down to the file.
    fs::create_symlink("../../../../../../../../.." + outside.string() + "/host.mif", m.fs() / "tmp" / "climb.mif");
    // A relative target counts from the link's own folder, so this one leads from /tmp to
    // /usr/lib/mif.
    fs::create_symlink("../usr/lib/mif/chassis.mif", m.fs() / "tmp" / "inside.mif");
    for (const char* path : {"/tmp/link.mif", "/tmp/host-folder/host.mif", "/tmp/climb.mif"}) {
        const Outcome o = add_by_path(*session, h, path);
        EXPECT_EQ(o.status, DMIERR_FILE_ERROR) << path;
    }
    EXPECT_EQ(components().size(), 1u);
    // Shows that links as such are allowed, so the refusals above come from where those links
    // lead.
    EXPECT_EQ(add_by_path(*session, h, "/tmp/inside.mif").status, 0u);
    EXPECT_EQ(components().size(), 2u);
    // The temporary site does not cover this folder, so it is removed by hand. The checks above
    // are EXPECTs, and a failed one still gets here.
    fs::remove_all(outside);
}

}  // namespace
