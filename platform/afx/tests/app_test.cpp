// The application object of a program: its names, the program entry, profile settings in the
// registry of the machine the process runs on, the command-line walk, the wait cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/olecont.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "test_util.h"
#include "ui/ui.h"

namespace {

using afx_test::str;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

// The block bounds the lifetime of the application object: constructing it makes it the current
// one, and its destruction must clear that again. AfxGetApp is therefore checked for null on both
// sides of the block, which also shows that no earlier test left an application behind.
TEST(AppTest, NamesComeFromTheModuleAndTheStateKnowsTheApplication) {
    EXPECT_EQ(AfxGetApp(), nullptr);
    {
        CWinApp app;
        EXPECT_EQ(AfxGetApp(), &app);
        EXPECT_EQ(AfxGetThread(), &app);  // a thread without a thread object of its own
        // An ASSERT, because the checks below read what this call fills in, and building a
        // std::string from a null help path would be undefined.
        ASSERT_TRUE(AfxWinInit(GetModuleHandle(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOW));
        EXPECT_STREQ(app.m_pszAppName, "Class Library Tests");  // AFX_IDS_APP_TITLE of the program
        EXPECT_STREQ(AfxGetAppName(), "Class Library Tests");
        EXPECT_STREQ(app.m_pszExeName, "afx_tests");
        std::string help = app.m_pszHelpFilePath;
        // Only the end is compared, since the directory depends on where the program was built.
        // The suffix has 14 characters, so substr starts 14 before the end; a path shorter than
        // that would make the offset wrap and substr throw.
        EXPECT_EQ(help.substr(help.size() - std::string("/afx_tests.HLP").size()), "/afx_tests.HLP");
        EXPECT_STREQ(app.m_pszProfileName, "afx_tests.INI");
        EXPECT_EQ(app.m_hInstance, GetModuleHandle(nullptr));
        EXPECT_EQ(AfxGetInstanceHandle(), GetModuleHandle(nullptr));
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
    EXPECT_EQ(AfxGetAppName(), nullptr);
}

// The start-up calls a container program makes before its frame: accepted, with nothing to show for
// it (the container of a window is made by its first CreateControl).
TEST(AppTest, TheStartUpCallsOfAContainerAreAccepted) {
    CWinApp app;
    AfxEnableControlContainer();
    EXPECT_TRUE(app.Enable3dControls());
    EXPECT_EQ(rwd::afx::live_control_sites(), 0u);
}

// Logs each stage the program entry calls, so that one string shows both which stages ran and in
// what order. The accept argument becomes the result of InitInstance and so decides whether Run is
// reached.
class CEntryApp : public CWinApp {
public:
    explicit CEntryApp(BOOL accept) : CWinApp("EntryApp"), accept_(accept) {}
    std::string log;
    CCommandLineInfo info;
    BOOL InitInstance() override {
        log += "init;";
        // Parsing happens here because the entry has stored the command line by the time it calls
        // InitInstance; info then keeps the result for the test to read.
        ParseCommandLine(info);
        return accept_;
    }
    int Run() override {
        log += "run;";
        return CWinApp::Run();  // no main window: ends at once
    }
    int ExitInstance() override {
        log += "exit;";
        // The base class adds 0 here, so the entry must return 40. The offset shows that the
        // program's exit code is the result of ExitInstance, not that of Run.
        return 40 + CWinApp::ExitInstance();
    }

private:
    BOOL accept_;
};

TEST(AppTest, TheProgramEntryRunsTheApplication) {
    {
        CEntryApp app(TRUE);
        // The second argument contains a space. The entry has to put quotes round it when it joins
        // the arguments into one line, or the walk would split it into "my" and "file.txt".
        char arg0[] = "prog", arg1[] = "my file.txt";
        char* argv[] = {arg0, arg1, nullptr};
        EXPECT_EQ(AfxWinMainArgs(2, argv), 40);
        EXPECT_EQ(app.log, "init;run;exit;");
        EXPECT_EQ(str(app.info.m_strFileName), "my file.txt");
        // The program's own name, argv[0], is not part of the stored command line.
        EXPECT_STREQ(app.m_lpCmdLine, "\"my file.txt\"");
    }
    {
        CEntryApp app(FALSE);
        EXPECT_EQ(AfxWinMain(nullptr, nullptr, const_cast<LPSTR>(""), SW_SHOW), 40);
        // A refused InitInstance skips Run, yet ExitInstance still runs and still supplies the
        // exit code.
        EXPECT_EQ(app.log, "init;exit;");
    }
    EXPECT_EQ(AfxWinMain(nullptr, nullptr, const_cast<LPSTR>(""), SW_SHOW), -1);  // no application
}

// ---- the command line ----

// Records what the walk hands to ParseParam, then does what the class library's does.
class CRecordingInfo : public CCommandLineInfo {
public:
    std::string calls;
    // Writes one entry per call: the kind, the text without its slash or dash, and "!" when it is
    // the last one. "/p doc.txt" gives "flag:p;param:doc.txt!;". The base call is needed because
    // the test also checks the fields that it sets.
    void ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL bLast) override {
        calls += std::string(bFlag ? "flag:" : "param:") + pszParam + (bLast ? "!" : "") + ";";
        CCommandLineInfo::ParseParam(pszParam, bFlag, bLast);
    }
};

// One row of the table: the command line, the calls expected from the walk in the form
// CRecordingInfo writes, and then the fields the info should hold afterwards.
struct LineCase {
    const char* line;
    const char* calls;
    int shell;
    const char* file;
    BOOL embedded;
    BOOL automated;
    const char* printer;
};

// Google Test finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.line; }

class CommandLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTest, TheWalkSplitsFlagsAndTheInfoReadsThem) {
    const LineCase& c = GetParam();
    CWinApp app("Lines");
    ASSERT_TRUE(AfxWinInit(GetModuleHandle(nullptr), nullptr, const_cast<LPSTR>(c.line), SW_SHOW));
    CRecordingInfo info;
    app.ParseCommandLine(info);
    EXPECT_EQ(info.calls, c.calls);
    EXPECT_EQ(static_cast<int>(info.m_nShellCommand), c.shell);
    EXPECT_EQ(str(info.m_strFileName), c.file);
    EXPECT_EQ(info.m_bRunEmbedded, c.embedded);
    EXPECT_EQ(info.m_bRunAutomated, c.automated);
    EXPECT_EQ(str(info.m_strPrinterName), c.printer);
    EXPECT_EQ(info.m_bShowSplash, !c.embedded && !c.automated);
    // The user-control flag outlives both the application and the info, so it is set back here to
    // keep an -Embedding or /automation row from affecting later tests.
    AfxOleSetUserCtrl(TRUE);
}

// Single-letter flags are matched by case, so "/P" leaves the command at FileOpen. After /pt the
// first parameter is the file and the second the printer. Backslashes count only before a quote:
// three and a quote give one backslash and a literal quote, while two and a quote give one
// backslash and end the quoted part. With several parameters the first stays the file name, and a
// lone slash is a flag with empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    ::testing::Values(
        LineCase{"", "", CCommandLineInfo::FileNew, "", FALSE, FALSE, ""},
        LineCase{"doc.txt", "param:doc.txt!;", CCommandLineInfo::FileOpen, "doc.txt", FALSE, FALSE, ""},
        LineCase{"/rpc:dce -addr:10.0.0.1 \"my server\"", "flag:rpc:dce;flag:addr:10.0.0.1;param:my server!;",
                 CCommandLineInfo::FileOpen, "my server", FALSE, FALSE, ""},
        LineCase{"/p doc.txt", "flag:p;param:doc.txt!;", CCommandLineInfo::FilePrint, "doc.txt", FALSE, FALSE, ""},
        LineCase{"/P doc.txt", "flag:P;param:doc.txt!;", CCommandLineInfo::FileOpen, "doc.txt", FALSE, FALSE, ""},
        LineCase{"/pt doc.txt Printer1 drv port", "flag:pt;param:doc.txt;param:Printer1;param:drv;param:port!;",
                 CCommandLineInfo::FilePrintTo, "doc.txt", FALSE, FALSE, "Printer1"},
        LineCase{"-Embedding", "flag:Embedding!;", CCommandLineInfo::FileNew, "", TRUE, FALSE, ""},
        LineCase{"/automation", "flag:automation!;", CCommandLineInfo::FileNew, "", FALSE, TRUE, ""},
        LineCase{"/UnregServer", "flag:UnregServer!;", CCommandLineInfo::AppUnregister, "", FALSE, FALSE, ""},
        LineCase{"a\\\\\\\"b \"c d\\\\\" e", "param:a\\\"b;param:c d\\;param:e!;", CCommandLineInfo::FileOpen,
                 "a\\\"b", FALSE, FALSE, ""},
        LineCase{"  /  IP.HOST:x\t", "flag:;param:IP.HOST:x!;", CCommandLineInfo::FileOpen, "IP.HOST:x", FALSE,
                 FALSE, ""}));

// ---- profile settings ----

class ProfileTest : public ::testing::Test {
protected:
    // Google Test builds the fixture anew for each test, so the machine exists before the test
    // body runs and goes away after it.
    TempSite site_{{"CONSOLE", Kind::WinNT}};
};

// Reads a value straight from the registry, past the profile methods, so that the stored type and
// bytes can be checked. A missing key and a missing value give different texts. A value over 256
// bytes does not fit the buffer and would also come back as "<no value>"; type is left alone when
// the key cannot be opened.
std::string raw_value(const char* path, const char* name, DWORD* type) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char data[256] = {};
    DWORD size = sizeof(data);
    LONG rc = RegQueryValueEx(key, name, nullptr, type, reinterpret_cast<LPBYTE>(data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "<no value>";
    // The size is passed on because the data may contain zeros, and for a string it includes the
    // terminator.
    return std::string(data, size);
}

TEST_F(ProfileTest, SettingsRoundTripUnderTheRegistryKeyOfTheApplication) {
    CWinApp app("Quor");
    ASSERT_TRUE(AfxWinInit(GetModuleHandle(nullptr), nullptr, const_cast<LPSTR>(""), SW_SHOW));
    // Without a registry key there is nowhere to keep them.
    EXPECT_FALSE(app.WriteProfileString("Settings", "Name", "x"));
    EXPECT_EQ(str(app.GetProfileString("Settings", "Name", "fallback")), "fallback");

    // From here on the settings live under Software, then this name, the profile name and the
    // section.
    app.SetRegistryKey("Orvik");
    EXPECT_STREQ(app.m_pszRegistryKey, "Orvik");
    EXPECT_STREQ(app.m_pszProfileName, "Quor");
    EXPECT_EQ(str(app.GetProfileString("Settings", "Name", "fallback")), "fallback");
    // The default is passed as an int but returned as a UINT, so -3 comes back as 4294967293 and
    // needs the cast to compare.
    EXPECT_EQ(app.GetProfileInt("Settings", "Count", -3), static_cast<UINT>(-3));
    HKEY probe = nullptr;
    EXPECT_NE(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Orvik\\Quor\\Settings", 0, KEY_READ, &probe), ERROR_SUCCESS)
        << "a read made the key";

    // The literal is split before "e" because e is a hex digit and would otherwise be read as part
    // of the \x9F escape.
    EXPECT_TRUE(app.WriteProfileString("Settings", "Name", "Gr\xC3\xBC\xC3\x9F" "e"));
    EXPECT_TRUE(app.WriteProfileInt("Settings", "Count", 12));
    BYTE blob[] = {1, 0, 255};
    EXPECT_TRUE(app.WriteProfileBinary("Window", "Placement", blob, sizeof(blob)));
    // Section and name are found whatever their case, as registry keys and value names are.
    EXPECT_EQ(str(app.GetProfileString("settings", "NAME")), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(app.GetProfileInt("Settings", "Count", 0), 12u);
    BYTE* data = nullptr;
    UINT bytes = 0;
    // The call allocates the buffer and the caller must release it with delete[]. The blob has a
    // zero in the middle, so only the returned count tells its length.
    ASSERT_TRUE(app.GetProfileBinary("Window", "Placement", &data, &bytes));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), bytes), std::string("\x01\x00\xFF", 3));
    delete[] data;

    DWORD type = 0;
    // Seven bytes of UTF-8 text and the terminator make 8.
    EXPECT_EQ(raw_value("Software\\Orvik\\Quor\\Settings", "Name", &type), std::string("Gr\xC3\xBC\xC3\x9F" "e\0", 8));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(raw_value("Software\\Orvik\\Quor\\Settings", "Count", &type), std::string("\x0C\0\0\0", 4));
    EXPECT_EQ(type, REG_DWORD);

    // A value of another type is not the setting asked for.
    EXPECT_EQ(app.GetProfileInt("Settings", "Name", 5), 5u);
    EXPECT_EQ(str(app.GetProfileString("Settings", "Count", "d")), "d");

    // A null value removes the one setting, while a null name, further down, removes the whole
    // section with its key. That is why Count is gone too and raw_value then finds no key.
    EXPECT_TRUE(app.WriteProfileString("Settings", "Name", nullptr));
    EXPECT_EQ(str(app.GetProfileString("Settings", "Name", "gone")), "gone");
    EXPECT_FALSE(app.WriteProfileString("Settings", "Name", nullptr));  // nothing left to remove
    EXPECT_TRUE(app.WriteProfileString("Settings", nullptr, nullptr));
    EXPECT_EQ(app.GetProfileInt("Settings", "Count", 1), 1u);
    EXPECT_EQ(raw_value("Software\\Orvik\\Quor\\Settings", "Count", &type), "<no key>");
}

TEST(AppTest, MessageBoxesAreCaptionedWithTheApplicationsName) {
    // Empties the log first, so that the count of two below covers only the boxes shown by this
    // test.
    rwd::ui::take_service_log();
    {
        CWinApp app("Quor Console");
        AfxMessageBox("hello");
    }
    AfxMessageBox("bye");
    rwd::ui::ServiceLog log = rwd::ui::take_service_log();
    ASSERT_EQ(log.message_boxes.size(), 2u);
    EXPECT_EQ(log.message_boxes[0].caption, "Quor Console");
    EXPECT_EQ(log.message_boxes[1].caption, "afx_tests");  // no application: the program's file name
}

// ---- the wait cursor ----

TEST(AppTest, TheWaitCursorNestsAndAnEndWithoutABeginChangesNothing) {
    CWinApp app("Cursor");
    // Puts a known cursor in place, which the last EndWaitCursor has to bring back.
    HCURSOR arrow = SetCursor(LoadCursor(nullptr, IDC_ARROW));
    (void)arrow;
    app.BeginWaitCursor();
    {
        // The second level: its constructor takes the depth from 1 to 2 and its destructor back to
        // 1, so the wait cursor stays until the application ends its own level.
        CWaitCursor wait;
        EXPECT_EQ(rwd::ui::wait_cursor_depth(), 2);
        EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
    }
    EXPECT_EQ(app.m_nWaitCursorCount, 1);
    app.EndWaitCursor();
    // One end too many. The count must stop at 0; at -1 the next begin would only bring it back to
    // 0.
    app.EndWaitCursor();
    EXPECT_EQ(app.m_nWaitCursorCount, 0);
    EXPECT_EQ(rwd::ui::wait_cursor_depth(), 0);
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW));
}

}  // namespace
