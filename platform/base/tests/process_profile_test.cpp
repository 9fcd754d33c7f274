// Processes started on a machine, the command-line splitter, initialization files and named
// mutexes shared by the processes of one machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/path_layer.h"
#include "base/profile.h"
#include "base/text_case.h"
#include "base/win32.h"
#include "command_line_cases.h"
#include "site/testing/temp_site.h"

// start_child hands this environment to posix_spawn. It sets the mode variable just before the
// spawn and unsets it right after, so the child sees the mode and later children of this program
// do not.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

// Reads raw bytes, so the \r\n endings the profile tests compare stay visible. A file that cannot
// be opened reads as an empty string, so a report that was not written shows up as a mismatch in
// the comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The error mode is recorded and the previous one returned; nothing else changes.
TEST(ErrorMode, SetErrorModeReturnsThePreviousMode) {
    // The mode belongs to the whole process, so the one found here is kept and put back by the
    // last call. The effect of a call is visible only in what the next call returns.
    const UINT start = SetErrorMode(SEM_FAILCRITICALERRORS);
    EXPECT_EQ(SetErrorMode(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS), static_cast<UINT>(SEM_FAILCRITICALERRORS));
    EXPECT_EQ(SetErrorMode(start), static_cast<UINT>(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS));
}

// The rows are C++ literals, so halve the backslashes when reading them. The text p a\\\"b has
// three backslashes before a quote: the first two make one backslash, and the third makes the
// quote an ordinary character, giving a\"b. Backslashes that no quote follows stay as they are,
// which is what keeps C:\dir\p.exe whole.
TEST(CommandLine, SplitsAsTheCRuntimeDoes) {
    struct Case {
        const char* line;
        // A line of blanks gives no arguments at all, while an empty pair of quotes gives one
        // empty argument.
        std::vector<std::string> args;
    } cases[] = {
        {"a b  c", {"a", "b", "c"}},
        {"\"C:\\Program Files\\x.exe\" /s", {"C:\\Program Files\\x.exe", "/s"}},
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},     // 3 backslashes + quote: one backslash, a quote
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},    // 2 backslashes + quote: one backslash, the quote acts
        {"p a\\b", {"p", "a\\b"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"C:\\dir\\p.exe x", {"C:\\dir\\p.exe", "x"}},
        {"   ", {}},
        {"p \"\"", {"p", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(rwd::base::split_command_line(c.line), c.args) << c.line;
    for (std::string arg : {"plain", "with blank", "quote\"inside", "trail\\", "a\\\\\"b", ""}) {
        // The p takes the program's place, so the argument under test comes back at index 1.
        const std::string line = "p " + rwd::base::quote_argument(arg);
        auto back = rwd::base::split_command_line(line);
        ASSERT_EQ(back.size(), 2u) << line;
        EXPECT_EQ(back[1], arg) << line;
    }
}

// A site with two machines. The tests run as NT1 unless they call use_machine, and drive C of a
// machine is the folder C under its fs(), which is where the tests read what the children wrote.
class ProcessTest : public ::testing::Test {
protected:
    ProcessTest() : site_({{"NT1", Kind::WinNT}, {"W95", Kind::Win9x}}) {
        const fs::path dir = site_.machine("NT1").fs() / "C" / "Program Files";
        fs::create_directories(dir);
        // The system's shell gets a Windows name in a folder with a blank, so unquoted paths would
        // split. This overload of copy_file throws, so a failed copy ends the test before its body
        // runs.
        fs::copy_file("/bin/sh", dir / "shell.exe");
    }
    TempSite site_;
};

// The child's GetCommandLine is the parent's text exactly, a leading blank included; the program
// part is there only when the parent wrote one.
TEST_F(ProcessTest, GivesTheChildTheWholeCommandLine) {
    // The child prints RWD_COMMAND_LINE into cl.txt, and printf %s adds no line end, so the file
    // can be compared byte for byte. In the first row app names the program, so the leading word
    // sh is merely its argv[0]; in the second app is null and the program comes from the line
    // itself.
    const struct {
        const char* app;
        const char* line;
        const char* seen;
    } cases[] = {
        {"C:\\Program Files\\shell.exe", "  sh -c \"printf %s \\\"$RWD_COMMAND_LINE\\\" > cl.txt\"",
         "  sh -c \"printf %s \\\"$RWD_COMMAND_LINE\\\" > cl.txt\""},
        {nullptr, "\"C:\\Program Files\\shell.exe\"  -c  \"printf %s \\\"$RWD_COMMAND_LINE\\\" > cl.txt\"",
         "\"C:\\Program Files\\shell.exe\"  -c  \"printf %s \\\"$RWD_COMMAND_LINE\\\" > cl.txt\""},
    };
    for (const auto& c : cases) {
        // CreateProcess takes a writable command line, so the literal is copied first.
        std::string line = c.line;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcess(c.app, line.data(), nullptr, nullptr, FALSE, 0, nullptr, "C:\\", nullptr, &pi))
            << GetLastError();
        // The file is complete only once the child has ended. Both rows write the same cl.txt, and
        // the shell's redirection empties it before the second write.
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        EXPECT_EQ(slurp(site_.machine("NT1").fs() / "C" / "cl.txt"), c.seen) << c.line;
    }
    // A process not started by CreateProcess: its own argv, joined.
    const std::vector<std::string> own = rwd::base::split_command_line(GetCommandLine());
    // own[0] is read next, so an empty result has to stop the test here.
    ASSERT_FALSE(own.empty());
    // /proc/self/cmdline separates the arguments with NUL bytes, so c_str() ends the text after
    // argv[0]. Comparing file names alone leaves the folder part out of it.
    EXPECT_EQ(fs::path(own[0]).filename(), fs::path(slurp("/proc/self/cmdline").c_str()).filename());
}

TEST_F(ProcessTest, StartsAProgramByItsWindowsPathAndWaitsForItsExitCode) {
    // With -c, the shell takes the first argument after the script as $0. So "two words" must
    // arrive as one argument for the echo to give NT1 two words, and the exit 7 gives the code
    // checked below.
    char line[] = "\"C:\\Program Files\\shell.exe\" -c \"echo \\\"$RWD_MACHINE $0\\\" > out.txt; exit 7\" \"two words\"";
    STARTUPINFO si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcess(nullptr, line, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, "C:\\", &si, &pi))
        << GetLastError();
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    // Starts at a value other than the expected 7, so a call that left it untouched would be
    // noticed.
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(GetProcessId(pi.hProcess), pi.dwProcessId);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(slurp(site_.machine("NT1").fs() / "C" / "out.txt"), "NT1 two words\n");
}

TEST_F(ProcessTest, ApplicationNameAndErrors) {
    PROCESS_INFORMATION pi{};
    // The application name decides which program runs; the first word of this line only fills the
    // child's argv[0].
    char line[] = "ignored -c \"exit 0\"";
    ASSERT_TRUE(CreateProcess("C:\\Program Files\\shell", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
        << GetLastError();  // ".exe" is tried after the name as written
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // CreateProcess meets it. The file exists but cannot be run, which must give a different error
    // from a missing one.
    std::ofstream(site_.machine("NT1").fs() / "C" / "data.exe") << "not a program";
    // A missing file in a folder that exists is ERROR_FILE_NOT_FOUND, a missing folder is
    // ERROR_PATH_NOT_FOUND. The two rows with flags name a program that does exist, so the flag
    // alone is what makes them fail. With neither a name nor a line there is nothing to start, and
    // the parameters are refused.
    struct Case {
        const char* app;
        const char* cmd;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {"C:\\nothere.exe", nullptr, 0, ERROR_FILE_NOT_FOUND},
        {"C:\\nofolder\\x.exe", nullptr, 0, ERROR_PATH_NOT_FOUND},
        {"C:\\data.exe", nullptr, 0, ERROR_BAD_EXE_FORMAT},
        {"C:\\Program Files\\shell.exe", nullptr, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED},
        {"C:\\Program Files\\shell.exe", nullptr, DEBUG_PROCESS, ERROR_INVALID_PARAMETER},
        {nullptr, "rwdquor.exe.gone /addr:x", 0, ERROR_FILE_NOT_FOUND},
        {nullptr, nullptr, 0, ERROR_INVALID_PARAMETER},
        {nullptr, "unknownprogram", 0, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // A null command line is passed on as null below, not as an empty text, because the two
        // are different inputs.
        std::string cmd = c.cmd ? c.cmd : "";
        // Without this reset the error of the row before could satisfy the check, as several rows
        // expect the same code.
        SetLastError(0);
        EXPECT_FALSE(CreateProcess(c.app, c.cmd ? cmd.data() : nullptr, nullptr, nullptr, FALSE, c.flags, nullptr,
                                   nullptr, nullptr, &pi));
        EXPECT_EQ(GetLastError(), c.error) << (c.app ? c.app : c.cmd ? c.cmd : "(none)");
    }
    // "rwdquor.exe" is the stage's RwdQuor (a bad line: it shows its boxes, headless, and ends).
    char quor[] = "rwdquor.exe /foo:bar";
    // The child inherits this process's environment, so the variable has to be set before the
    // start. It can be removed straight after, because a running child keeps the copy it was
    // given.
    setenv("RWD_UI_DISPLAY", "none", 1);
    ASSERT_TRUE(CreateProcess(nullptr, quor, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) << GetLastError();
    unsetenv("RWD_UI_DISPLAY");
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    // Starts at 1 because the expected code is 0.
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

const fs::path kArgvProbe = fs::path(RWD_TEST_MODULE_DIR) / "argv_probe";

// What argv_probe writes for a machine, a show state and its arguments.
std::string probe_report(const std::string& machine, const std::string& show, const std::vector<std::string>& args) {
    // For W95, 2 and one argument /net:TCP the text is machine=W95, show=2 and [/net:TCP], a line
    // for each. The brackets make empty arguments and outer blanks visible. The show state is none
    // when the parent passed no show window.
    std::string r = "machine=" + machine + "\nshow=" + show + "\n";
    for (const std::string& a : args) r += "[" + a + "]\n";
    return r;
}

// Starts line, waits for the child and answers its exit code (or -1).
long run_to_end(std::string line, DWORD flags = 0, const char* dir = nullptr, const STARTUPINFO* si = nullptr,
                BOOL inherit = FALSE) {
    // The line comes in by value because CreateProcess needs a writable buffer.
    PROCESS_INFORMATION pi{};
    // Works on a copy, so the caller's structure stays as it was. Without one, a zeroed structure
    // is passed, which requests no show state.
    STARTUPINFO copy = si ? *si : STARTUPINFO{};
    // An exit code is an unsigned 32-bit number, so where long has 64 bits no child can produce
    // this -1 itself.
    if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, inherit, flags, nullptr, dir, &copy, &pi)) return -1;
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 30000), WAIT_OBJECT_0);  // the thread handle waits like the process
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    return static_cast<long>(code);
}

TEST_F(ProcessTest, AChildGetsExactlyTheArgumentsOfItsCommandLine) {
    // The blank in the new name means the program part must be quoted in the lines below.
    fs::copy_file(kArgvProbe, site_.machine("NT1").fs() / "C" / "Program Files" / "argv probe.exe");
    const fs::path report = site_.machine("NT1").fs() / "C" / "argv.txt";
    for (const rwd::test::ArgumentLineCase& c : rwd::test::argument_line_cases()) {
        // Without this, a child that wrote nothing would be judged by the report of the row
        // before.
        fs::remove(report);
        const std::string line = std::string("\"C:\\Program Files\\argv probe.exe\" ") + c.line;
        // The helper's exit code is its number of arguments, which checks the count apart from the
        // text of the report.
        EXPECT_EQ(run_to_end(line, 0, "C:\\"), static_cast<long>(c.args.size())) << line;
        EXPECT_EQ(slurp(report), probe_report("NT1", "none", c.args)) << line;
    }
}

TEST_F(ProcessTest, AProgramNamedWithoutAFolderIsFoundWithoutCaseAndWithoutExe) {
    // A stand-in for the container, as the discovery tool starts it: a bare "rwdquor.exe".
    site_.use_machine("W95");
    const fs::path system = site_.machine("W95").fs() / "C" / "WINDOWS" / "SYSTEM";
    fs::create_directories(system);
    // Installed without an extension and in mixed case, so the search for rwdquor.exe has to
    // ignore case and also try the name without .exe.
    fs::copy_file(kArgvProbe, system / "RwdQuor");
    STARTUPINFO si{};
    si.cb = sizeof si;
    // This flag makes wShowWindow count; the report then shows 2 where the other test gets none.
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = 2;  // SW_SHOWMINIMIZED
    EXPECT_EQ(run_to_end("rwdquor.exe /rpc:ncacn_ip_tcp /net:TCP /addr:127.0.0.5", CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS,
                         nullptr, &si, TRUE),
              3);
    EXPECT_EQ(slurp(site_.machine("W95").fs() / "C" / "argv.txt"),
              probe_report("W95", "2", {"/rpc:ncacn_ip_tcp", "/net:TCP", "/addr:127.0.0.5"}));

    // Then the stage's programs, by their names in any case, with or without ".exe".
    std::error_code ec;
    // With the error code argument, a stage folder that does not exist gives an empty range
    // instead of an exception, and nothing is checked. Otherwise the first regular file is tried
    // and the loop ends.
    for (const auto& entry : fs::directory_iterator(rwd::base::stage_dir() / "bin", ec)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        // A file called tool would be asked for as TOOL.exe here and as tool below. Both must give
        // the path as it is spelled on disk.
        EXPECT_EQ(rwd::base::find_program(rwd::upper_case(name) + ".exe"), entry.path().string());
        EXPECT_EQ(rwd::base::find_program(name), entry.path().string());
        break;
    }
}

TEST(OwnProcess, TerminateAndExitEndTheProcessWithTheirCode) {
    // EXPECT_EXIT runs the statement in a child process, so the test program itself survives.
    EXPECT_EXIT(TerminateProcess(GetCurrentProcess(), 3), ::testing::ExitedWithCode(3), "");
    // The process id in the name keeps test programs running at the same time from sharing the
    // file.
    const fs::path out = fs::temp_directory_path() / ("rwd_exit_" + std::to_string(getpid()));
    EXPECT_EXIT(
        {
            std::FILE* f = std::fopen(out.c_str(), "w");
            std::fputs("flushed", f);  // still in the stream's buffer
            ExitProcess(4);
        },
        ::testing::ExitedWithCode(4), "");
    // The text was still in a stdio buffer when ExitProcess was called, so it reaches the file
    // only if the exit flushes open streams.
    EXPECT_EQ(slurp(out), "flushed");
    fs::remove(out);
}

TEST_F(ProcessTest, TerminateProcessGivesItsCode) {
    PROCESS_INFORMATION pi{};
    // The child stops itself, so it is still running when terminated whatever its input is.
    char line[] = "\"C:\\Program Files\\shell.exe\" -c \"kill -STOP $$\"";
    ASSERT_TRUE(CreateProcess(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // True whether the shell has already stopped itself or not yet got that far, since a stopped
    // process has not ended.
    EXPECT_EQ(code, STILL_ACTIVE);
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 42));
    // The wait comes before the code is read again, because the process need not be gone at the
    // moment TerminateProcess returns.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST_F(ProcessTest, ProfilesReadWriteAndKeepTheirLines) {
    const fs::path ini = site_.machine("NT1").fs() / "C" / "WINNT" / "test.ini";
    fs::create_directories(ini.parent_path());
    // Written with bare \n endings and with blanks around a key, to show later which parts of a
    // file a write changes.
    std::ofstream(ini) << "; a comment\n[Rename]\nNUL=C:\\a.bak\n[Other]\n Key = \" quoted \" \n";
    char buf[64];
    // The section and key match without regard to case. The outer quotes are removed but the
    // blanks inside them stay: one blank, six letters and one blank make the 8.
    EXPECT_EQ(GetPrivateProfileString("other", "KEY", "d", buf, sizeof buf, "test.ini"), 8u);  // Windows folder
    EXPECT_STREQ(buf, " quoted ");
    // The default loses its trailing blanks, so the five characters given come back as 3.
    EXPECT_EQ(GetPrivateProfileString("Other", "missing", "def  ", buf, sizeof buf, "C:\\WINNT\\test.ini"), 3u);
    EXPECT_STREQ(buf, "def");
    // A buffer of 4 holds three characters and the terminator, and the result counts the three.
    EXPECT_EQ(GetPrivateProfileString("Other", "Key", "", buf, 4, "test.ini"), 3u);  // cut to fit
    EXPECT_STREQ(buf, " qu");

    // The new key goes at the end of its own section, ahead of [Other], not at the end of the
    // file.
    ASSERT_TRUE(WritePrivateProfileString("Rename", "C:\\new.dll", "C:\\stage.tmp", "test.ini"));
    ASSERT_TRUE(WritePrivateProfileString("rename", "NUL", "C:\\b.bak", "test.ini"));  // a key written twice collapses
    ASSERT_TRUE(WritePrivateProfileString("Fresh", "A", "1", "test.ini"));
    // Writing turns the line ends of the whole file into \r\n, but the comment and the blanks
    // around Key survive. The section name keeps the spelling it had in the file although one
    // write said rename.
    EXPECT_EQ(slurp(ini), "; a comment\r\n[Rename]\r\nNUL=C:\\b.bak\r\nC:\\new.dll=C:\\stage.tmp\r\n[Other]\r\n"
                          " Key = \" quoted \" \r\n[Fresh]\r\nA=1\r\n");
    // The section comes back as key and value pairs in file order, so the key added above is at
    // index 1.
    auto lines = rwd::base::profile_section("C:\\WINNT\\test.ini", "RENAME");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_EQ((*lines)[1].first, "C:\\new.dll");
    EXPECT_EQ((*lines)[1].second, "C:\\stage.tmp");

    // With no section given, the names are listed with a NUL after each one. The result leaves out
    // the NUL after the last name: 6 + 1 + 5 + 1 + 5 = 18, so 19 characters are compared.
    EXPECT_EQ(GetPrivateProfileString(nullptr, nullptr, nullptr, buf, sizeof buf, "test.ini"), 18u);
    EXPECT_EQ(std::string(buf, 19), std::string("Rename\0Other\0Fresh\0", 19));
    ASSERT_TRUE(WritePrivateProfileString("Other", nullptr, nullptr, "test.ini"));  // the whole section goes
    EXPECT_EQ(slurp(ini).find("[Other]"), std::string::npos);

    ASSERT_TRUE(SetFileAttributes("C:\\WINNT\\test.ini", FILE_ATTRIBUTE_READONLY));
    // A read-only file is refused rather than replaced, and the last error says why.
    EXPECT_FALSE(WritePrivateProfileString("Fresh", "A", "2", "test.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A write can create a section, but not the folder the file should be in.
    EXPECT_FALSE(WritePrivateProfileString("S", "A", "2", "C:\\nofolder\\x.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(ProcessTest, ProfileIntegersAreReadFromTheValuesStart) {
    const fs::path ini = site_.machine("NT1").fs() / "C" / "WINNT" / "int.ini";
    fs::create_directories(ini.parent_path());
    std::ofstream(ini) << "[S]\nplain=42\nblanks=   7 \nsigned=-3\nplus=+5\ntail=12abc\nword=x\nempty=\n"
                          "max=2147483647\nover=99999999999\nunder=-99999999999\n";
    // The expected values are unsigned as the call returns them, so -3 appears as 4294967293.
    struct Case {
        const char* key;
        UINT value;
    } cases[] = {
        {"plain", 42u}, {"blanks", 7u}, {"signed", static_cast<UINT>(-3)}, {"plus", 5u}, {"tail", 12u},
        {"word", 9u}, {"empty", 9u}, {"missing", 9u}, {"max", 2147483647u}, {"over", 2147483647u},
        {"under", 0x80000000u},
    };
    // The default 9 stands for a value without a number at its start, such as word or an empty
    // one, and for a missing key. Text after the digits is ignored, so 12abc gives 12, and numbers
    // out of range stop at the limits of a signed 32-bit integer.
    for (const Case& c : cases) EXPECT_EQ(GetPrivateProfileInt("s", c.key, 9, "int.ini"), c.value) << c.key;
    EXPECT_EQ(GetPrivateProfileInt("S", "plain", 9, "C:\\nofolder\\none.ini"), 9u);
}

// A file read once answers as the profile calls answer on it: the first section of a name and its
// first key, without case; quotes, blanks, comments, lines without '=', an empty header.
TEST_F(ProcessTest, AProfileFileReadOnceAnswersAsTheCalls) {
    const fs::path ini = site_.machine("NT1").fs() / "C" / "WINNT" / "once.ini";
    fs::create_directories(ini.parent_path());
    std::ofstream(ini, std::ios::binary)
        << "[General]\r\nNServers = 3\r\n[Server0]\r\nName = A\r\nname=second\r\n; note\r\nnoequals\r\n"
           "Type= 4x\r\nTool0=\"q;u\"\r\n[server0]\r\nName=later section\r\n[  Spaced  ]\r\nk = v \r\n[]\r\nx=1\r\n"
           "[Last]\r\nOnly=1\r\n";
    // The bare name is resolved to the Windows folder, as in the calls it is compared with.
    const auto f = rwd::base::ProfileFile::read("once.ini");
    ASSERT_TRUE(f);
    auto call = [](const char* s, const char* k) {
        char buf[4096] = {};
        const DWORD n = GetPrivateProfileString(s, k, "", buf, sizeof buf, "once.ini");
        return std::string(buf, k ? n : n + (n ? 1 : 0));
    };
    // The pair SERVER0 and NAME has three candidates in the file: A, second and later section. The
    // first key of the first section wins, so A is right. The empty section name reaches the key
    // below the [] header.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"General", "NServers"}, {"SERVER0", "NAME"}, {"Server0", "Type"}, {"Server0", "Tool0"}, {"server0", "noequals"},
        {"Spaced", "K"}, {"", "x"}, {"Last", "Only"}, {"Missing", "Name"}, {"Server0", "Missing"}};
    for (const auto& [s, k] : keys) {
        SCOPED_TRACE(s + "/" + k);
        // Both sides turn a missing key into an empty text, so this cannot tell missing from
        // empty. The check on Missing after the loop looks at the optional itself.
        EXPECT_EQ(f->value(s, k).value_or(""), call(s.c_str(), k.c_str()));
        EXPECT_EQ(f->integer(s, k, 9), static_cast<INT>(GetPrivateProfileInt(s.c_str(), k.c_str(), 9, "once.ini")));
    }
    EXPECT_FALSE(f->value("Missing", "Name"));
    EXPECT_EQ(*f->value("Server0", "Name"), "A");
    // A null section asks for the section names, the others for the keys of that section. The cast
    // gives the list one element type.
    for (const char* s : {static_cast<const char*>(nullptr), "Server0", "server0", "Spaced", "Missing"}) {
        char buf[4096] = {};
        const DWORD n = GetPrivateProfileString(s, nullptr, "", buf, sizeof buf, "once.ini");
        // The call's count leaves out the NUL after the last name while names() includes it, hence
        // n + 1. An empty list has no such NUL and stays at 0.
        EXPECT_EQ(f->names(s), std::string(buf, n ? n + 1 : 0)) << (s ? s : "(sections)");
    }
    EXPECT_FALSE(rwd::base::ProfileFile::read("C:\\nofolder\\none.ini"));
}

TEST_F(ProcessTest, ProfileSectionsAreReplacedWhole) {
    const fs::path ini = site_.machine("NT1").fs() / "C" / "WINNT" / "sec.ini";
    fs::create_directories(ini.parent_path());
    std::ofstream(ini) << "[General]\nNServers=7\nOld=1\n; kept\n[Server0]\nName=a\n";
    // Every key of the section goes; the new lines are written as given, after the header.
    ASSERT_TRUE(WritePrivateProfileSection("general", "NServers = 2\0Extra=x\0", "sec.ini"));
    // The literal's own terminator follows the written \0 and makes the double NUL that ends a
    // list of lines.
    ASSERT_TRUE(WritePrivateProfileSection("Server1", "Name = b\0", "sec.ini"));  // made at the end
    // Old is gone although the new lines do not mention it, while the comment stays and now
    // follows them. The blanks in NServers = 2 are kept as given.
    EXPECT_EQ(slurp(ini), "[General]\r\nNServers = 2\r\nExtra=x\r\n; kept\r\n[Server0]\r\nName=a\r\n"
                          "[Server1]\r\nName = b\r\n");
    char buf[16];
    EXPECT_EQ(GetPrivateProfileInt("General", "NServers", 0, "sec.ini"), 2u);
    EXPECT_EQ(GetPrivateProfileString("Server1", "Name", "", buf, sizeof buf, "sec.ini"), 1u);
    ASSERT_TRUE(WritePrivateProfileSection("Server0", nullptr, "sec.ini"));  // NULL removes it
    EXPECT_EQ(slurp(ini).find("[Server0]"), std::string::npos);
    ASSERT_TRUE(SetFileAttributes("C:\\WINNT\\sec.ini", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(WritePrivateProfileSection("General", "A=1\0", "sec.ini"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// ---- Named mutexes across processes ----------------------------------------------------------
// The other process is this test program, started again in the child mode below.

constexpr const char* kChildEnv = "RWD_TEST_MUTEX_CHILD";

// In an ordinary run the variable is not set and this test skips. As a child it takes the named
// object, prints held, then blocks on its input until the parent closes the pipe. The mode decides
// which object it takes and how it lets go.
TEST(SharedMutexChild, HoldsTheMutexUntilToldToEnd) {
    const char* mode = std::getenv(kChildEnv);
    if (!mode) GTEST_SKIP() << "only run as the other process of the shared-mutex tests";
    if (std::string(mode) == "semaphore") {
        // The only count of a semaphore of 50, given back when the parent says so.
        HANDLE s = CreateSemaphore(nullptr, 1, 50, "Global\\RwdThrottle");
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(WaitForSingleObject(s, 30000), WAIT_OBJECT_0);
        std::printf("held\n");
        // Standard output is a pipe here and so is buffered. Without the flush the parent would go
        // on waiting for the word while this process waits for the parent.
        std::fflush(stdout);
        char c;
        // Closing the pipe makes read return 0. The result does not matter, since a byte or the
        // end of input both mean go on.
        [[maybe_unused]] ssize_t n = ::read(0, &c, 1);
        ReleaseSemaphore(s, 1, nullptr);
        std::_Exit(0);
    }
    // Created without ownership and then waited for, so it is the wait below that makes this
    // process the owner.
    HANDLE m = CreateMutex(nullptr, FALSE, "Global\\RwdFixups");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(WaitForSingleObject(m, 30000), WAIT_OBJECT_0);
    std::printf("held\n");
    std::fflush(stdout);
    char c;
    [[maybe_unused]] ssize_t n = ::read(0, &c, 1);  // until the parent closes our input
    // In the abandon mode this step is skipped and the process ends while it still owns the mutex.
    if (std::string(mode) == "release") ReleaseMutex(m);
    std::_Exit(0);  // ends without closing anything: a held mutex is abandoned
}

// The parent's side of a started child: to writes to its standard input, from reads its standard
// output. end_child closes both.
struct Child {
    pid_t pid = -1;
    int to = -1, from = -1;
};

// Returns once the child has printed held, so the caller can count on the object existing and
// being taken.
Child start_child(const char* mode) {
    int in[2], out[2];
    // The close-on-exec flag keeps the child from inheriting the parent's write end of its own
    // input. With that end open in the child, closing it in the parent would not end the child's
    // read. The copies made by dup2 below do not carry the flag, so descriptors 0 and 1 stay open
    // in the child.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    // Limits the second run of this program to the one test that plays the child.
    std::string filter = "--gtest_filter=SharedMutexChild.HoldsTheMutexUntilToldToEnd";
    char* argv[] = {self.data(), filter.data(), nullptr};
    ::setenv(kChildEnv, mode, 1);
    Child c;
    EXPECT_EQ(posix_spawn(&c.pid, self.c_str(), &fa, nullptr, argv, environ), 0);
    ::unsetenv(kChildEnv);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    c.to = in[1];
    c.from = out[0];
    // The test framework prints its own lines first, so the word is searched for in everything
    // read so far. The loop also ends when the output closes, as it does if the child dies early.
    std::string got;
    char ch;
    while (got.find("held\n") == std::string::npos && ::read(c.from, &ch, 1) == 1) got += ch;
    return c;
}

// The input is closed first, because that is what lets the child go on; waiting first would hang.
// After the wait the child is gone, so its release or its abandoned mutex is settled when the
// caller looks.
void end_child(Child& c) {
    ::close(c.to);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    ::close(c.from);
}

TEST(SharedMutex, AnotherProcessOfTheMachineHoldsItThenReleasesOrAbandonsIt) {
    TempSite site({{"NT1", Kind::WinNT}});
    for (const char* mode : {"release", "abandon"}) {
        Child child = start_child(mode);
        HANDLE m = CreateMutex(nullptr, TRUE, "RwdFixups");  // the name exists: not taken
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        // A wait of 0 only polls, so it shows at once that the child is the owner.
        EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << mode;
        end_child(child);
        // An abandoned mutex still passes to the waiter; the result merely reports how the last
        // owner left. That is why ReleaseMutex succeeds in both modes.
        const DWORD expected = std::string(mode) == "release" ? WAIT_OBJECT_0 : WAIT_ABANDONED;
        EXPECT_EQ(WaitForSingleObject(m, 30000), expected) << mode;
        EXPECT_TRUE(ReleaseMutex(m));
        CloseHandle(m);
    }
    // The last handle gone, the name is gone from the machine too.
    EXPECT_EQ(OpenMutex(SYNCHRONIZE, FALSE, "RwdFixups"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// ---- Named semaphores across processes ----------------------------------------------------------

// The other process takes the only count: this one's waits time out, a release over the maximum is
// refused with nothing released, and its release reaches the waiter here.
TEST(SharedSemaphore, AnotherProcessTakesTheOnlyCountUntilItReleasesIt) {
    TempSite site({{"NT1", Kind::WinNT}});
    Child child = start_child("semaphore");
    HANDLE s = OpenSemaphore(SEMAPHORE_ALL_ACCESS, FALSE, "RwdThrottle");
    ASSERT_NE(s, nullptr);
    HANDLE again = CreateSemaphore(nullptr, 7, 9, "RwdThrottle");  // the machine's count and maximum stay
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The second round shows that a wait that timed out left the count as it was.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(WaitForSingleObject(s, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << i;
    // Starts at -1, a value no count can have, so the refused release can be seen to leave it
    // alone.
    LONG previous = -1;
    // The count is 0 and the maximum 50, so adding 51 goes over it.
    EXPECT_FALSE(ReleaseSemaphore(again, 51, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(previous, -1);
    EXPECT_EQ(WaitForSingleObject(s, 500), static_cast<DWORD>(WAIT_TIMEOUT)) << "nothing was released";
    end_child(child);
    EXPECT_EQ(WaitForSingleObject(s, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "one count, taken once";
    // Allowed, since 0 + 2 is within 50. It leaves a count of 2, and the wait through the other
    // handle succeeds because both handles name one semaphore.
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    // Both handles have to go before the name can disappear, which the next call checks.
    CloseHandle(s);
    CloseHandle(again);
    // The last handle gone, the name is gone from the machine too.
    EXPECT_EQ(OpenSemaphore(SYNCHRONIZE, FALSE, "RwdThrottle"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(SharedMutex, OpenFindsAnotherProcessesMutex) {
    TempSite site({{"NT1", Kind::WinNT}});
    Child child = start_child("release");
    HANDLE m = OpenMutex(SYNCHRONIZE, FALSE, "RwdFixups");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    end_child(child);
    EXPECT_EQ(WaitForSingleObject(m, 30000), WAIT_OBJECT_0);
    ReleaseMutex(m);
    CloseHandle(m);
}

}  // namespace
