// ctlhost run as a process against the recording control registered into a temporary machine: the
// ready line and the snapshot, the lost-connection message, and every failure with its exit code and
// box text.
#include "com/registration.h"
#include "ctlhost.h"
#include "site/testing/temp_site.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Runs built programs as child processes and checks what a caller sees of them: the exit code,
// standard output and standard error. run() passes environ on, so a child gets the test process's
// environment as it stands when it is started. The fixture fills a temporary machine before each
// process test, with two control modules registered through regsvr and one class entry that points
// at a missing module. The command line test at the end starts no process and calls the parser
// directly.
extern char** environ;

namespace {

// status is the exit code, or -1 when the program could not be started or did not exit normally,
// so a crash matches none of the expected codes. After a failed start, err holds the reason.
struct ProcRun {
    int status;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, so a missing output file shows up as a
// failed text comparison.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// args is taken by value because argv points into the strings' own writable storage, which must
// stay in place until the spawn. Output goes to files named after the program, not to pipes, so a
// child cannot block on a full pipe while the parent waits. A later run of the same program in the
// same directory overwrites them; by then their text is already in the returned ProcRun.
ProcRun run(const std::filesystem::path& dir, const std::string& program, std::vector<std::string> args) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/" + program;
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto out = dir / (program + ".out"), err = dir / (program + ".err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, with 0 for success. The path is complete, so no
    // search through PATH takes place.
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {-1, "", "cannot start " + path};
    int status = 0;
    // The wait has no time limit, so a command line used here must lead to the program's own end:
    // /quit, a lost connection or a failure. The files are read only afterwards, when the child
    // has finished writing.
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// The search resumes one character after each hit, so overlapping matches would count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class Ctlhost : public ::testing::Test {
protected:
    // regsvr runs as a separate process, so a registration reaches ctlhost only through what is
    // stored for the temporary machine. Each module is copied before it is registered, because the
    // path given to regsvr is that of the copy. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        std::filesystem::path modules = site_.machine("LOCAL").modules();
        std::filesystem::create_directories(modules);
        std::filesystem::copy_file(std::filesystem::path(RWD_TEST_MODULE_DIR) / "afx" / "RwdRecordingControl.so",
                                   modules / "RwdRecordingControl.so");
        ProcRun r = run(site_.dir(), "regsvr", {(modules / "RwdRecordingControl.so").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // The test controls module on the class library's control base.
        std::filesystem::copy_file(std::filesystem::path(RWD_TEST_MODULE_DIR) / "AfxTestCtl.so", modules / "AfxTestCtl.so");
        r = run(site_.dir(), "regsvr", {(modules / "AfxTestCtl.so").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // A class whose module is not there.
        rwd::com::ClassRegistration gone;
        // Registered directly, since there is no module for regsvr to load. The PROGID therefore
        // resolves and only loading fails, which the failure table expects as 0x800401F8 and not
        // as the unknown name's 0x800401F3.
        gone.clsid = rwd::com::make_guid("{6A1C00EE-32B0-4C1E-9A11-525744435401}");
        gone.type_name = "a control without its module";
        gone.prog_id = "RwdTest.Gone.1";
        gone.module_path = (modules / "NoSuchControl.so").string();
        gone.control = true;
        ASSERT_EQ(rwd::com::register_class(gone), S_OK);
    }
    rwd::site::testing::TempSite site_{rwd::site::MachineSpec("LOCAL")};
};

TEST_F(Ctlhost, ReadyLineSnapshotAndInit) {
    const std::string png = (site_.dir() / "frame.png").string();
    ProcRun r = run(site_.dir(), "ctlhost", {"/path:srv1@/x", "-EMC:2", "/png:" + png, "/quit", "rwdtest.sitefirst.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole output is compared, so Init must come before the ready line and nothing else may
    // be printed. The PROGID appears in the case it was typed in.
    EXPECT_EQ(r.out,
              "ctlhost: Init(srv1@/x, 2) = 0x00000000\n"
              "ctlhost: ready rwdtest.sitefirst.1 {6A1C0001-32B0-4C1E-9A11-525744435401} natural 200x120\n");
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_GT(std::filesystem::file_size(png), 100u);
    // Kept for people to look at.
    std::filesystem::copy_file(png, std::filesystem::path(RWD_TEST_MODULE_DIR).parent_path() / "ctlhost-frame.png",
                               std::filesystem::copy_options::overwrite_existing);
}

TEST_F(Ctlhost, LostConnectionShowsOneBoxAndCloses) {
    // Without /quit, the run ends only if the lost connection closes the frame; that counts as a
    // normal close, exit code 0. The box names srv7, the part of the path before the @.
    ProcRun r = run(site_.dir(), "ctlhost", {"/path:srv7@lost", "RwdTest.SiteFirst.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The box is logged once (the wParam 0 message before it is ignored), and the text is said once.
    EXPECT_EQ(count(r.err, "message box \"ctlhost\": \"Lost communication with server : srv7.  Exiting.\""), 1u) << r.err;
    // Counted again without the box prefix, so the same text written to standard error outside the
    // box would make this 2.
    EXPECT_EQ(count(r.err, "Lost communication with server"), 1u) << r.err;
}

TEST_F(Ctlhost, LostConnectionFromTheTestControlShowsOneBoxAndCloses) {
    // The control posts 1138 with wParam 0 (ignored), then with 0x800000FF.
    ProcRun r = run(site_.dir(), "ctlhost", {"/path:post1138@x", "AfxTestCtl.First.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Posted from Init, it is taken before the first paint: the frame closes without a ready line.
    EXPECT_EQ(r.out, "ctlhost: Init(post1138@x, 0) = 0x00000000\n");
    EXPECT_EQ(count(r.err, "message box \"ctlhost\": \"Lost communication with server : post1138.  Exiting.\""), 1u)
        << r.err;
    // Counts boxes with any text, so a second box with a different message fails too.
    EXPECT_EQ(count(r.err, "message box"), 1u) << r.err;
}

// Init answering the lost code (0x800000FF) is the lost case, not a failure: the one lost box, whether
// the control's core posted 1138 before answering or not, and exit 0.
TEST_F(Ctlhost, InitAnsweringTheLostCodeShowsOnlyTheLostBox) {
    for (const char* path : {"/path:lost1138@x", "/path:lostonly@x"}) {
        ProcRun r = run(site_.dir(), "ctlhost", {path, "AfxTestCtl.First.1"});
        EXPECT_EQ(r.status, 0) << path << r.err;
        // The Init line is still printed with its code; only the ready line and the failure box
        // must be absent.
        EXPECT_NE(r.out.find("= 0x800000FF"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("ctlhost: ready"), std::string::npos) << r.out;
        EXPECT_EQ(count(r.err, "message box \"ctlhost\": \"Lost communication with server : "), 1u) << path << r.err;
        EXPECT_EQ(count(r.err, "message box"), 1u) << path << r.err;
        EXPECT_EQ(r.err.find("Failed to create or initialize"), std::string::npos) << r.err;
    }
}

// Each row gives the arguments, the exit code and texts that must all occur on standard error. An
// unknown PROGID fails at the name lookup (0x800401F3), while an unknown CLSID skips that lookup
// and fails as an unregistered class (0x80040154).
TEST_F(Ctlhost, FailuresGiveTheirExitCodesAndBoxes) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> texts;
    } cases[] = {
        {{}, 2, {"usage: ctlhost"}},
        {{"/bogus", "X.Y.1"}, 2, {"unknown switch /bogus"}},
        {{"/emc:9", "X.Y.1"}, 2, {"/emc:"}},
        {{"RwdTest.NoSuch.1"}, 3, {"Failed to create or initialize ActiveX control : RwdTest.NoSuch.1.", "0x800401F3"}},
        {{"{6A1C00FF-32B0-4C1E-9A11-525744435401}"}, 3, {"0x80040154"}},
        {{"RwdTest.Gone.1"}, 3, {"Failed to create or initialize ActiveX control : RwdTest.Gone.1.", "0x800401F8"}},
        {{"RwdTest.NoObject.1"}, 3, {"0x80004002"}},
        {{"/path:srv@x", "RwdTest.SiteLast.1"}, 4, {"IKdxControl", "E_NOINTERFACE"}},
        {{"/path:srv@fail", "RwdTest.SiteFirst.1"}, 5,
         {"Failed to create or initialize ActiveX control : RwdTest.SiteFirst.1.", "0x80004005",
          "The test control refused the path"}},
        // The same two through the class library's test controls.
        {{"/path:srv@x", "AfxTestCtl.Plain.1"}, 4, {"The ActiveX control AfxTestCtl.Plain.1 has no IKdxControl", "E_NOINTERFACE"}},
        {{"/path:fail@x", "-emc:1", "AfxTestCtl.First.1"}, 5,
         {"Failed to create or initialize ActiveX control : AfxTestCtl.First.1.", "0x80004005",
          "The test control refuses this path"}},
    };
    for (const Case& c : cases) {
        ProcRun r = run(site_.dir(), "ctlhost", c.args);
        // back() on an empty vector is undefined, and the first row has no arguments.
        const std::string what = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        for (const std::string& t : c.texts) EXPECT_NE(r.err.find(t), std::string::npos) << what << ": " << r.err;
    }
}

TEST(CtlhostCommandLine, SwitchesInAnyCaseAndForm) {
    ctlhost::Options o;
    std::string err;
    ASSERT_EQ(ctlhost::parse_command_line({"-PATH:a@b", "/Name:S", "/design", "/SIZE:320x200", "X.Y.1"}, &o, &err), 0);
    EXPECT_TRUE(o.has_path);
    EXPECT_EQ(o.path, "a@b");
    // Switch names match in any case, but the value keeps its capital S.
    EXPECT_EQ(o.name, "S");
    EXPECT_TRUE(o.design);
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(o.height, 200);
    EXPECT_EQ(o.control, "X.Y.1");
    // In order: a width of 0 (0x10 reads as 0 by 10, not as hexadecimal), a size without its x,
    // two controls, a value on a switch that takes none, and an empty /emc: value. o is reused
    // across the calls, so only the return code is checked.
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"/size:0x10", "A"}, {"/size:10", "A"}, {"A", "B"}, {"/quit:1", "A"}, {"/emc:", "A"}})
        EXPECT_EQ(ctlhost::parse_command_line(bad, &o, &err), 2) << bad[0];
}

}  // namespace
