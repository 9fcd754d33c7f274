// TargetSetup for UnixWare as a process on UX1 in its payload folder, UX1's dmispd running: its
// output lines, exit status, the machine's files afterwards and the components of UX1's provider.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>

#include "uw_site.h"

namespace {

using namespace uw_test;

constexpr const char* kStart = " - Starting Orvik Rackwarden Instrumentation Installation\n\n\n";
constexpr const char* kVersionMif = "Orvik Corporation - RWD Version Information";

class UwInstall : public UwSite {
protected:
    void SetUp() override {
        start_provider();
        install_version("1", "6", "0");
        write_bios({{0x100, "ORVIK SR1 BIOS 1.02"}});
    }
    // A small payload of the test's own: platform ABC with component LCD, one listed script.
    void small_payload(const std::string& agent_script) {
        write("CISetup.ini",
              "[Known Platforms]\nORVIK SR1, ABC, LCD\n[RWD SetupFiles]\nCi/ABC/agent.ini\n"
              "[TU Compatible Versions]\n1, 6, 0\n");
        write("Ci/ABC/agent.ini", agent_script);
        write("Ci/ABC/tool", "new tool");
        write("Misc/LCD/readme", "lcd");
    }
    std::string bin(const std::string& name) { return slurp(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / name); }
};

TEST_F(UwInstall, HelpAndArgumentsAreAnsweredBeforeAnythingIsMade) {
    ToolRun r = run_installer({}, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: TargetSetup"), std::string::npos);
    r = run_installer({}, {"x"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.err, "TargetSetup: unknown argument 'x': the program takes none (-h for help)\n");
    EXPECT_TRUE(backups().empty());
}

TEST_F(UwInstall, StartUpRefusalsAndTheBackupFolder) {
    small_payload("");
    // Not root: one line on standard error and nothing made.
    ToolRun r = run_installer({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Sorry, Only root can execute this program\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(backups().empty());
    // backup0 present: the run makes backup1 (mode 0744).
    fs::create_directory(pay_ / "backup0");
    r = run_installer();
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(fs::is_directory(pay_ / "backup1"));
    struct stat st;
    ASSERT_EQ(::stat((pay_ / "backup1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0744u);
    // backup0 to backup50 all present: the start-up fails.
    for (int n = 0; n <= 50; ++n) fs::create_directories(pay_ / ("backup" + std::to_string(n)));
    r = run_installer();
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.out, "Install failed: error 512\n");
}

TEST_F(UwInstall, OutcomesOfTheMainScript) {
    const struct {
        const char* name;
        std::string main;
        bool misc;
        int status;
        std::string out;  // the whole output after the first line
    } cases[] = {
        {"installed", "[Known Platforms]\nORVIK SR1, ABC, LCD\n[RWD SetupFiles]\nCi/ABC/agent.ini\n[TU Compatible Versions]\n1, 6, 0\n",
         true, 0,
         " - Installing new components\nInstalling  /rwd/RWD_TU3/Ci/ABC/agent.ini\n   All new components installed successfully\n"},
        {"no Misc folder", "[Known Platforms]\nORVIK SR1, ABC, LCD\n[RWD SetupFiles]\nCi/ABC/agent.ini\n[TU Compatible Versions]\n1, 6, 0\n",
         false, 1, "Error: Unknown platform : Install Failed\n"},
        {"no platform matches", "[Known Platforms]\nOTHER BOARD, ABC, LCD\n[TU Compatible Versions]\n1, 6, 0\n", true, 1,
         "Error: Unknown platform : Install Failed\n"},
        {"no version section", "[Known Platforms]\nORVIK SR1, ABC, LCD\n[RWD SetupFiles]\nCi/ABC/agent.ini\n", true, 2,
         "Error: FileInfo: CTuCompatibleVer Object not Instantiated\nError: Incompatible Version : Install Failed\n"},
        {"another version", "[Known Platforms]\nORVIK SR1, ABC, LCD\n[RWD SetupFiles]\nCi/ABC/agent.ini\n[TU Compatible Versions]\n1, 6, 1\n",
         true, 2, "Error: Incompatible Version : Install Failed\n"},
        {"empty setup-file list", "[Known Platforms]\nORVIK SR1, ABC, LCD\n[RWD SetupFiles]\n[TU Compatible Versions]\n1, 6, 0\n",
         true, 255, "/rwd/RWD_TU3/CIHalt.ini is Halt File\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(pay_);
        small_payload("[Copy Files]\nCopyFile, tool, ENV, RWDBIN, \n");
        write("CISetup.ini", c.main);
        if (!c.misc) fs::remove_all(pay_ / "Misc");
        fs::remove(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "tool");
        const ToolRun r = run_installer();
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        ASSERT_EQ(r.out.rfind(kStart, 0), 0u) << r.out;
        const std::string rest = r.out.substr(std::string(kStart).size());
        EXPECT_EQ(rest, c.out);
        EXPECT_EQ(fs::exists(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "tool"), c.status == 0);
    }
}

TEST_F(UwInstall, PruningKeepsThePlatformsFoldersAndNeverFollowsALink) {
    small_payload("");
    write("Ci/abc/keep", "x");  // the platform's own folder, whatever its case (same folder here: ABC)
    fs::remove_all(pay_ / "Ci" / "abc");
    write("Ci/XYZ/other", "x");
    write("Ci/file-in-ci", "x");
    write("Misc/ICMB/icmb", "x");
    write("Misc/lcd2/x", "x");
    write_file(ux1_.fs() / "usr" / "keepme", "machine file");
    fs::create_directory_symlink("/usr", pay_ / "Ci" / "LINKED");
    const ToolRun r = run_installer();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(pay_ / "Ci" / "ABC" / "agent.ini"));
    EXPECT_FALSE(fs::exists(pay_ / "Ci" / "XYZ"));
    EXPECT_TRUE(fs::exists(pay_ / "Ci" / "file-in-ci"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(pay_ / "Ci" / "LINKED")));
    EXPECT_EQ(slurp(ux1_.fs() / "usr" / "keepme"), "machine file");  // the link's target is untouched
    EXPECT_TRUE(fs::exists(pay_ / "Misc" / "LCD"));
    EXPECT_FALSE(fs::exists(pay_ / "Misc" / "ICMB"));
    EXPECT_FALSE(fs::exists(pay_ / "Misc" / "lcd2"));
}

TEST_F(UwInstall, CopiesIntoTheStartScriptsFolderSavingWhatTheyReplace) {
    small_payload("[Copy Files]\nCopyFile, tool, ENV, RWDBIN, \nDeleteFile, gone, ENV, RWDBIN, \n");
    const fs::path target = ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "tool";
    write_file(target, "old tool");
    ::chmod(target.c_str(), 0555);
    write_file(pay_ / "backup9" / "tool", "older");  // not the run's folder: no effect
    ToolRun r = run_installer();
    // The DeleteFile of a missing file fails the script (its copy message) and so the run.
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("      Not all files were copied properly!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   Not all components were installed successfully!\n"), std::string::npos) << r.out;
    EXPECT_EQ(bin("tool"), "new tool");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);  // the mode of the replaced file, never made writable
    EXPECT_EQ(slurp(pay_ / "backup0" / "tool"), "old tool");
    EXPECT_FALSE(fs::exists(ux1_.fs() / "tmp" / "tool"));  // the decoy XRWDBIN= line was not read
    // The next run saves the same name again: its own backup folder.
    write("Ci/ABC/agent.ini", "[Copy Files]\nCopyFile, tool, ENV, RWDBIN, \n");
    write("Ci/ABC/tool", "newer tool");
    r = run_installer();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp(pay_ / "backup1" / "tool"), "new tool");
    // Inside one backup folder a name already taken gets 1, 2 ... appended: the same file copied
    // twice in one run saves the earlier file, then the first copy.
    write("Ci/ABC/agent.ini", "[Copy Files]\nCopyFile, tool, ENV, RWDBIN, \nCopyFile, tool, ENV, RWDBIN, \n");
    r = run_installer();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp(pay_ / "backup2" / "tool"), "newer tool");
    EXPECT_EQ(slurp(pay_ / "backup2" / "tool1"), "newer tool");
    EXPECT_FALSE(fs::exists(pay_ / "backup2" / "tool2"));
    // A missing variable of the start script fails the entry with its line.
    write("Ci/ABC/agent.ini", "[Copy Files]\nCopyFile, tool, ENV, NOSUCH, \nCopyFile, missing, ENV, RWDBIN, \n");
    r = run_installer();
    EXPECT_NE(r.out.find("Error: getEnv failed to find \"NOSUCH\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error: FileInfo: /rwd/RWD_TU3/Ci/ABC/missing not found\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 255);
}

// How a copy's source is found and read: by the name as written, by its name in another case, through
// a link of the payload; a source that is a folder or a link to nothing fails its entry after the
// replaced file was saved, and leaves that file as it was; a missing source is named.
TEST_F(UwInstall, ACopysSourceIsFoundOnceAndReadAsFound) {
    const fs::path bin_dir = ux1_.fs() / "usr" / "lib" / "rwd" / "bin";
    const struct {
        const char* name;
        const char* entry;       // the source's name in the entry
        const char* on_disk;     // what the payload holds under "tool" ("" a file, "dir", "link", "dangling")
        const char* target;      // the copy's target in RWDBIN, which holds "old" before the run
        int status;
        const char* content;     // the target's content afterwards
        bool saved;              // the old target is in the backup folder
        bool named_missing;      // "... not found" was said
    } cases[] = {
        {"as written", "tool", "", "tool", 0, "new tool", true, false},
        {"another case", "TOOL", "", "TOOL", 0, "new tool", true, false},
        {"a link of the payload", "tool", "link", "tool", 0, "new tool", true, false},
        {"a folder", "tool", "dir", "tool", 255, "old", true, false},
        {"a link to nothing", "tool", "dangling", "tool", 255, "old", true, false},
        {"missing", "absent", "", "absent", 255, "old", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(pay_);
        fs::remove_all(bin_dir);
        small_payload(std::string("[Copy Files]\nCopyFile, ") + c.entry + ", ENV, RWDBIN, \n");
        const std::string kind = c.on_disk;
        if (kind != "") fs::remove(pay_ / "Ci" / "ABC" / "tool");
        if (kind == "dir") fs::create_directories(pay_ / "Ci" / "ABC" / "tool");
        if (kind == "link") {
            write("Ci/ABC/real", "new tool");
            fs::create_symlink("real", pay_ / "Ci" / "ABC" / "tool");
        }
        if (kind == "dangling") fs::create_symlink("nothing", pay_ / "Ci" / "ABC" / "tool");
        write_file(bin_dir / c.target, "old");
        const ToolRun r = run_installer();
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(slurp(bin_dir / c.target), c.content);
        EXPECT_EQ(fs::exists(pay_ / "backup0" / c.target), c.saved) << r.out;
        EXPECT_EQ(r.out.find(std::string("Error: FileInfo: /rwd/RWD_TU3/Ci/ABC/") + c.entry + " not found\n") !=
                      std::string::npos,
                  c.named_missing)
            << r.out;
        // Nothing of a failed copy stays beside the target.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(bin_dir)) ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

// An entry that changes the start script is seen by the entries after it in the same script: a copy
// over it with another RWDBIN, a deletion of it.
TEST_F(UwInstall, AnEntryThatChangesTheStartScriptIsSeenByTheNextOne) {
    const fs::path start = ux1_.fs() / "etc" / "init.d" / "rwd", other = ux1_.fs() / "usr" / "lib" / "rwd" / "other";
    const struct {
        const char* name;
        const char* first;  // the entry before the copy of "tool"
        int status;
        const char* said;   // a line of the run's output
        bool in_other;      // "tool" went to the new RWDBIN
    } cases[] = {
        {"a copy over the start script", "CopyFile, rwd, ENV, RWDETC, ", 0, "All new components installed successfully",
         true},
        {"a deletion of the start script", "DeleteFile, rwd, ENV, RWDETC, ", 255,
         "Error: getEnv failed to find \"RWDBIN\"\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(pay_);
        fs::remove_all(other);
        fs::create_directories(other);
        fs::remove(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "tool");
        write_file(start, "RWDBIN=/usr/lib/rwd/bin\nRWDETC=/etc/init.d\n");
        small_payload(std::string("[Copy Files]\n") + c.first + "\nCopyFile, tool, ENV, RWDBIN, \n");
        write("Ci/ABC/rwd", "RWDBIN=/usr/lib/rwd/other\nRWDETC=/etc/init.d\n");
        const ToolRun r = run_installer();
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(fs::exists(other / "tool"), c.in_other) << r.out;
        EXPECT_FALSE(fs::exists(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "tool")) << r.out;
    }
}

// A file entry whose sub-folder or file name climbs out of its folder is refused, and changes nothing
// outside the product's folder.
TEST_F(UwInstall, AnEntryThatClimbsOutOfItsFolderIsRefused) {
    write_file(ux1_.fs() / "etc" / "keep", "machine file");
    const struct {
        const char* line;
        fs::path untouched;
    } cases[] = {
        {"CopyFile, tool, ENV, RWDBIN, ../../../../etc", ux1_.fs() / "etc" / "tool"},
        {"CopyFile, tool, ENV, RWDBIN, sub/../../../../../etc", ux1_.fs() / "etc" / "tool"},
        {"DeleteFile, keep, ENV, RWDBIN, ../../../../etc", ux1_.fs() / "etc" / "keep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        fs::remove_all(pay_);
        small_payload(std::string("[Copy Files]\n") + c.line + "\n");
        fs::create_directories(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "sub");
        const ToolRun r = run_installer();
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_NE(r.out.find(" leaves the folder /usr/lib/rwd/bin\n"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(ux1_.fs() / "etc" / "tool"));
    EXPECT_EQ(slurp(ux1_.fs() / "etc" / "keep"), "machine file");
    EXPECT_FALSE(fs::exists(ux1_.fs() / "etc" / "keep.old"));
}

TEST_F(UwInstall, DeleteFileRenamesWhatItCannotRemove) {
    // A folder cannot be unlinked: it is renamed to ".old" and the entry fails.
    fs::create_directories(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "dir");
    small_payload("[Copy Files]\nDeleteFile, dir, env, RWDBIN, \nDeleteFile, old, ENV, RWDBIN, \n");
    write_file(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "old", "x");
    const ToolRun r = run_installer();
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(fs::is_directory(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "dir.old"));
    EXPECT_FALSE(fs::exists(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "old"));
    EXPECT_FALSE(fs::exists(ux1_.fs() / "dir"));  // a lower-case "env" is the start script's folder too
}

TEST_F(UwInstall, LaunchesRunWithoutAShell) {
    small_payload("[Applications Launch]\n, , , , recorder, \"; $(id) >x\"\n, , , , failing, \n"
                  ", , , , ../recorder, \n, , , , a-name-of-twenty-chr, \n");
    fs::copy_file(RWD_LAUNCH_RECORDER, pay_ / "recorder");
    write_file(pay_ / "failing", "#!/bin/sh\nexit 3\n");
    ::chmod((pay_ / "failing").c_str(), 0755);
    const ToolRun r = run_installer();
    EXPECT_EQ(r.status, 0) << r.out;  // a launch failure does not count
    EXPECT_NE(r.out.find("      Not all Applications were launched successfully!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error: Application ../recorder is not a program name of this folder\n"), std::string::npos);
    EXPECT_NE(r.out.find("Error: Application a-name-of-twenty-chr is not a program name of this folder\n"),
              std::string::npos);
    const std::string rec = slurp(pay_ / "launch_record.txt");
    EXPECT_NE(rec.find("argv=./recorder\nargv=;\nargv=$(id)\nargv=>x\n"), std::string::npos) << rec;
    EXPECT_FALSE(fs::exists(pay_ / "x"));  // no shell ran
}

TEST_F(UwInstall, MifsAreInstalledAndRemovedInTheProvider) {
    small_payload("[Install/Remove Mif]\nRemoveComponent, " + std::string(kVersionMif) +
                  ", \nInstallMif, Orvik Baseboard, basebrd.mif\n");
    fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "basebrd.mif", pay_ / "Ci" / "ABC" / "basebrd.mif");
    const ToolRun r = run_installer();
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string comps = dmictl({"components"}).out;
    EXPECT_EQ(comps.find(kVersionMif), std::string::npos) << comps;
    EXPECT_NE(comps.find("Baseboard"), std::string::npos) << comps;
}

TEST_F(UwInstall, OneFailingScriptAmongThreeHaltsTheRun) {
    for (int bad = 0; bad < 3; ++bad) {
        SCOPED_TRACE(bad);
        fs::remove_all(pay_);
        small_payload("");
        write("CISetup.ini",
              "[Known Platforms]\nORVIK SR1, ABC, LCD\n[RWD SetupFiles]\nCi/ABC/s0.ini\nCi/ABC/s1.ini\nCi/ABC/s2.ini\n"
              "[TU Compatible Versions]\n1, 6, 0\n");
        for (int i = 0; i < 3; ++i)
            write("Ci/ABC/s" + std::to_string(i) + ".ini",
                  i == bad ? "[Copy Files]\nCopyFile, nothing, ENV, RWDBIN, \n" : "[Copy Files]\n");
        const ToolRun r = run_installer();
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("   Not all components were installed successfully!\n/rwd/RWD_TU3/CIHalt.ini is Halt File\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Installing  /rwd/RWD_TU3/Ci/ABC/s2.ini\n"), std::string::npos);  // every script runs
    }
}

// The staged payload installed at UX1's next boot by its init script.
TEST_F(UwInstall, TheStagedPayloadInstallsAtTheNextBoot) {
    dmispd_test::signal_and_wait(dmispd_test::pid_of(ux1_), SIGTERM);
    started_ = false;
    {
        std::ofstream(ux1_.root / "machine.conf", std::ios::app)
            << "probeio_scenario = " << (fs::path(RWD_SOURCE_DIR) / "data" / "probeio" / "baseboard.scn").string() << "\n";
    }
    start_provider();
    copy_staged_payload();
    fs::create_directories(ux1_.fs() / "etc" / "dinit.d");
    fs::copy_file(pay_ / "S99rwdtu", ux1_.fs() / "etc" / "dinit.d" / "S99rwdtu");
    const auto listing = [&] {
        std::set<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(ux1_.fs()))
            files.insert(fs::relative(e.path(), ux1_.fs()).string() +
                         (e.is_regular_file() ? " " + std::to_string(e.file_size()) : ""));
        return files;
    };
    const std::set<std::string> before = listing();
    ToolRun boot = run_tool(site_.dir(), "rwdsite", {"reboot", "UX1"});
    EXPECT_EQ(boot.status, 0) << boot.out << boot.err;
    EXPECT_NE(boot.out.find("UX1: /etc/dinit.d/S99rwdtu ended, exit 0\n"), std::string::npos) << boot.out;
    EXPECT_NE(slurp(ux1_.log() / "shutdown.log").find("/etc/dinit.d/S99rwdtu ended, exit 0"), std::string::npos);
    const std::string log = slurp(pay_ / "RwdInstall.log");
    EXPECT_EQ(slurp(pay_ / "RwdInstall.status"), "0\n") << log;
    EXPECT_NE(log.find("Installing  /rwd/RWD_TU3/Ci/ORVSR1/agent.ini\n"), std::string::npos) << log;
    EXPECT_NE(log.find("   All new components installed successfully\nTargetSetup ended, exit status 0\n"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(pay_ / "Ci" / "ORVSR2"));
    EXPECT_FALSE(fs::exists(pay_ / "Misc" / "ICMB"));
    EXPECT_TRUE(fs::exists(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "bbinstd"));
    EXPECT_TRUE(fs::exists(ux1_.fs() / "usr" / "lib" / "rwd" / "bin" / "lcd.txt"));
    // The launched agent serves the baseboard component; the version component is the new release's.
    const std::string comps = dmispd_test::read_until([&] { return dmictl({"components"}).out; }, "Baseboard");
    EXPECT_NE(comps.find("Baseboard"), std::string::npos) << comps;
    std::string id;
    for (std::istringstream in(comps); std::getline(in, id);)
        if (id.find(kVersionMif) != std::string::npos) break;
    id = id.substr(0, id.find('\t'));
    EXPECT_EQ(dmictl({"get", id, "2", "3"}).out, "1\n");
    // Nothing changed on UX1 but what the payload's scripts name: the agent's folders, the payload's own
    // pruned folders, its backup folder and the init script's log and status.
    std::vector<std::string> changed;
    const std::set<std::string> after = listing();
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(changed));
    for (const std::string& c : changed) {
        const bool expected = c.rfind("usr/lib/rwd/bin/", 0) == 0 || c.rfind("usr/lib/rwd/mifs/", 0) == 0 ||
                              c.rfind("rwd/RWD_TU3/Ci/ORVSR2", 0) == 0 || c.rfind("rwd/RWD_TU3/Misc/ICMB", 0) == 0 ||
                              c.rfind("rwd/RWD_TU3/backup0", 0) == 0 || c.rfind("rwd/RWD_TU3/RwdInstall.", 0) == 0;
        EXPECT_TRUE(expected) << c;
    }
    // A second boot does not install again.
    boot = run_tool(site_.dir(), "rwdsite", {"reboot", "UX1"});
    EXPECT_EQ(slurp(pay_ / "RwdInstall.log"), log);
    if (fs::exists(ux1_.run() / "bbinstd.pid")) dmispd_test::signal_and_wait(
        [&] { pid_t p = 0; std::ifstream(ux1_.run() / "bbinstd.pid") >> p; return p; }(), SIGTERM);
}

// The installer killed at the boot while a program it launched runs: the init script names the
// signal and leaves the folder to the next boot, which runs the installer again from the start.
TEST_F(UwInstall, AKilledRunIsNamedByTheInitScriptAndRunAgainAtTheNextBoot) {
    small_payload("[Applications Launch]\n, , , , recorder, \n");
    fs::copy_file(RWD_LAUNCH_RECORDER, pay_ / "recorder");
    fs::copy_file(RWD_TARGETSETUP_UW, pay_ / "TargetSetup");
    fs::create_directories(ux1_.fs() / "etc" / "dinit.d");
    fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data" / "setup" / "release" / "UW" / "S99rwdtu",
                  ux1_.fs() / "etc" / "dinit.d" / "S99rwdtu");
    write("launch_hold", "");
    std::string rwdsite = std::string(RWD_STAGE_DIR) + "/bin/rwdsite", reboot = "reboot", name = "UX1";
    char* argv[] = {rwdsite.data(), reboot.data(), name.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t boot = 0;
    ASSERT_EQ(posix_spawn(&boot, argv[0], &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ASSERT_TRUE(dmispd_test::wait_for_text(pay_ / "launch_record.txt", "argv=./recorder"));
    pid_t recorder = 0;
    std::ifstream(pay_ / "launch_record.txt").ignore(4) >> recorder;  // "pid=<n>"
    const std::string stat = slurp("/proc/" + std::to_string(recorder) + "/stat");
    pid_t installer = 0;
    std::istringstream(stat.substr(stat.rfind(')') + 4)) >> installer;  // the recorder's parent
    ASSERT_GT(installer, 1) << stat;
    ASSERT_EQ(::kill(installer, SIGKILL), 0);
    int status = 0;
    ::waitpid(boot, &status, 0);
    fs::remove(pay_ / "launch_hold");  // the recorder ends
    std::string log = slurp(pay_ / "RwdInstall.log");
    EXPECT_NE(log.find("Installing  /rwd/RWD_TU3/Ci/ABC/agent.ini\nTargetSetup ended by signal 9\n"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(pay_ / "RwdInstall.status"));
    const ToolRun again = run_tool(site_.dir(), "rwdsite", {"reboot", "UX1"});
    EXPECT_EQ(again.status, 0) << again.err;
    log = slurp(pay_ / "RwdInstall.log");
    EXPECT_NE(log.find("TargetSetup ended, exit status 0\n"), std::string::npos) << log;
    EXPECT_EQ(slurp(pay_ / "RwdInstall.status"), "0\n");
    EXPECT_TRUE(fs::exists(pay_ / "backup1"));  // the second run's own backup folder
}

}  // namespace
