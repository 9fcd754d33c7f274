// The setup-script reader: the field rules, a script of every section, refused scripts with their
// located errors, and the order of RWD SetupFiles.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "base/win32.h"
#include "registry/registry.h"
#include "setup/script.h"
#include "site/testing/temp_site.h"

namespace {

namespace fs = std::filesystem;
using rwd::site::Kind;
using rwd::site::testing::TempSite;

// Returns exactly n fields: First takes the line and gives the first field, and n - 1 calls of
// Next give the rest. Asking for more fields than the line has is allowed and gives empty strings.
std::vector<std::string> fields(const std::string& line, int n) {
    CScriptTokenizer tok;
    std::vector<std::string> out{tok.First(line)};
    for (int i = 1; i < n; ++i) out.push_back(tok.Next());
    return out;
}

TEST(ScriptTokenizer, FieldRules) {
    // Blanks and tabs around a field are dropped unless quotes hold them. Quotes do not hide a
    // comma from the search for the next field, however: "a,b",c gives a,b first and then b"
    // before it reaches c. An unclosed quote takes the rest of the line.
    struct Case {
        const char* line;
        std::vector<std::string> fields;
    } cases[] = {
        {"a, b ,c", {"a", "b", "c", ""}},
        {"\" x \",y", {" x ", "y", "", ""}},
        {"\"a,b\",c", {"a,b", "b\"", "c", ""}},  // the next field starts after the comma inside the quotes
        {"a,b,c", {"a", "b", "c", ""}},           // a fourth (and fifth) field beyond the end is empty
        {"\"unclosed, rest", {"unclosed, rest", "", "", ""}},
        {"a,,c", {"a", "", "c", ""}},
        {"\"\",x", {"", "x", "", ""}},
        {"  \t a \t", {"a", "", "", ""}},
        {"a,", {"a", "", "", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(fields(c.line, 4), c.fields) << c.line;
}

// Mixes CR LF with plain LF and upper with lower case in the type and start names, so one script
// also covers these variations. The last section is one the reader does not know.
const char kFull[] =
    "; text before the first header is ignored\r\n"
    "[NTServices]\r\n"
    "Rwd Service A, RwdA, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, RwdTestSvc.exe, , , EventMessageFile, reg_expand_sz, %SystemRoot%\\x.dll\n"
    "Rwd Service B, RwdB, service_demand_start, SERVICE_ERROR_IGNORE, RwdTestSvc.exe, Base, RwdA Tcpip\r\n"
    "[NTDrivers]\n"
    "Rwd Driver, RwdDrv, SERVICE_SYSTEM_START, SERVICE_ERROR_CRITICAL, rwddrv.sys, , \n"
    "[NTRegChanges]\n"
    "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Test, Name, reg_sz, \" padded \"\n"
    "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Test, Count, REG_DWORD, 42\n"
    "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Test, Bin, reg_binary, 258\n"
    "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Empty, , ,\n"
    "DelReg, HKEY_CURRENT_USER, Software\\Old, , ,\n"
    "[Known Platforms]\n"
    "BIOS*1.0*, Orvik L440, CompA, CompB\n"
    "[COM/OCX]\n"
    "%RWD_TEST_DIR%\\RwdTest.ocx, RwdTestOcx\n"
    "[EMC Consoles]\n"
    "Console One, REG, SOFTWARE\\Console\n"
    "[Copy Files]\n"
    "CopyFile, a.dll, REG, SOFTWARE\\Orvik\\Rackwarden, InstallDir, bin\n"
    "CopyRename, b.txt, ENV, RWDDIR, sub, c.txt\n"
    "[Install/Remove Mif]\n"
    "InstallMif, RWD Version, rwd_version.mif\n"
    "[Applications Launch]\n"
    "new, ENV, RWDDIR, , TargetSetup.exe, /install:ci, TRUE\n"
    "[Unknown Section]\n"
    "whatever, you, like\n";

TEST(SetupScript, EverySectionParsesIntoItsEntries) {
    ::setenv("RWD_TEST_DIR", "C:\\RWD", 1);
    CSetupScript s;
    ASSERT_TRUE(s.LoadText(kFull, "CiSetup.ini")) << s.LastError();
    // [NTServices] and [NTDrivers] fill the same list in the order of the script, and the entry's
    // kind tells them apart.
    ASSERT_EQ(s.services.size(), 3u);
    const CServiceEntry& a = *s.services[0];
    EXPECT_EQ(a.display_name, "Rwd Service A");
    EXPECT_EQ(a.service_name, "RwdA");
    // SERVICE_AUTO_START is 2 in the Windows API, and SERVICE_ERROR_NORMAL below is 1.
    EXPECT_EQ(a.start_type, 2u);
    EXPECT_EQ(a.error_control, 1u);
    // An empty dependency list is a single NUL, not an empty string. The length is passed because
    // the literal would otherwise end at that NUL.
    EXPECT_EQ(a.dependencies, std::string("\0", 1));
    // Fields after the dependencies come in threes, a name, a type and a text, and are stored as
    // extra values of the service.
    ASSERT_EQ(a.values.count("EventMessageFile"), 1u);
    EXPECT_EQ(a.values.at("EventMessageFile").Type(), static_cast<DWORD>(REG_EXPAND_SZ));
    // Blanks in the script become NULs and one more NUL closes the list: 4 + 1 + 5 + 1 + 1 = 12
    // bytes.
    EXPECT_EQ(s.services[1]->dependencies, std::string("RwdA\0Tcpip\0\0", 12));
    EXPECT_EQ(s.services[1]->group, "Base");
    EXPECT_EQ(s.services[1]->start_type, 3u);
    EXPECT_EQ(s.services[2]->kind, ServiceKind::Driver);

    ASSERT_EQ(s.reg_changes.size(), 5u);
    EXPECT_EQ(s.reg_changes[0]->value.Text(), " padded ");
    // The eight characters between the quotes, blanks included, plus the terminating NUL.
    EXPECT_EQ(s.reg_changes[0]->value.Size(), 9u);
    EXPECT_EQ(s.reg_changes[1]->value.Number(), 42u);
    EXPECT_EQ(s.reg_changes[2]->value.Type(), static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(s.reg_changes[2]->value.Number(), 258u);  // the decimal number of the text
    // A reg_binary value is stored as a four-byte number, so 258 is neither three characters of
    // text nor a list of bytes.
    EXPECT_EQ(s.reg_changes[2]->value.Size(), 4u);
    // AddReg with an empty value name and type is accepted as a change with no typed value, so its
    // type is REG_NONE.
    EXPECT_EQ(s.reg_changes[3]->value.Type(), static_cast<DWORD>(REG_NONE));
    EXPECT_EQ(s.reg_changes[4]->action, RegAction::DelReg);
    EXPECT_EQ(s.reg_changes[4]->root, HKEY_CURRENT_USER);

    ASSERT_EQ(s.platforms.size(), 1u);
    // All fields from the third on are components, however many the line has.
    EXPECT_EQ(s.platforms[0]->components, (std::vector<std::string>{"CompA", "CompB"}));
    ASSERT_EQ(s.com_entries.size(), 1u);
    EXPECT_EQ(s.com_entries[0]->file, "C:\\RWD\\RwdTest.ocx");  // expanded before the split
    EXPECT_EQ(s.com_entries[0]->value_name, "RwdTestOcx");
    ASSERT_EQ(s.emc_entries.size(), 1u);
    ASSERT_EQ(s.copy_entries.size(), 2u);
    EXPECT_EQ(s.copy_entries[0]->value_name, "InstallDir");
    EXPECT_EQ(s.copy_entries[0]->sub_folder, "bin");
    // A REG line has a value name between its key and the sub-folder, an ENV line does not. The
    // field after RWDDIR is therefore already the sub-folder, and value_name stays empty.
    EXPECT_EQ(s.copy_entries[1]->value_name, "");
    EXPECT_EQ(s.copy_entries[1]->sub_folder, "sub");
    EXPECT_EQ(s.copy_entries[1]->new_name, "c.txt");
    ASSERT_EQ(s.mif_entries.size(), 1u);
    EXPECT_EQ(s.mif_entries[0]->component_name, "RWD Version");
    ASSERT_EQ(s.launch_entries.size(), 1u);
    // Launch lines are kept as plain fields. The empty fourth one counts too, which keeps the
    // program at index 4 and the last flag at index 6.
    EXPECT_EQ(s.launch_entries[0]->fields.size(), 7u);
    EXPECT_EQ(s.launch_entries[0]->fields[4], "TargetSetup.exe");
    EXPECT_EQ(s.launch_entries[0]->fields[6], "TRUE");

    // An unknown section is no error; its lines are kept but not checked.
    EXPECT_TRUE(s.HasSection("Unknown Section"));
    EXPECT_FALSE(s.HasSection("ntservices"));  // headers match with case
    std::string body = s.SectionBody("EMC Consoles");
    // NextLine returns the first line and removes it from the string passed in, so a caller can
    // loop until the body is empty.
    EXPECT_EQ(CSetupScript::NextLine(body), "Console One, REG, SOFTWARE\\Console");
    EXPECT_EQ(body, "");
}

TEST(SetupScript, MalformedScriptsAreRefusedWithFileLineAndReason) {
    // Longer than the 1023 bytes allowed for a dependency list.
    const std::string deps(1100, 'x');
    // Ends right before the dependency field, so a case can append its own list. The header line
    // is 13 characters long, which is why one case takes svc.substr(13) to put the entry under a
    // header of its own.
    const std::string svc = "[NTServices]\nD, N, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, x.exe, , ";
    struct Case {
        std::string text;
        std::string error;  // "" = accepted
        size_t services = 0;
    } cases[] = {
        {std::string(65536, ';'), "s.ini:1: the script is longer than 65535 bytes (65536 bytes)"},
        {"[NTServices]\nD, N, SERVICE_SOMETIMES, SERVICE_ERROR_NORMAL, x.exe\n", "s.ini:2: unknown start type 'SERVICE_SOMETIMES'"},
        {"\n[NTServices]\nD, N, SERVICE_AUTO_START, SERVICE_ERROR_LOUD, x.exe\n", "s.ini:3: unknown error control 'SERVICE_ERROR_LOUD'"},
        {svc + deps + "\n", "s.ini:2: dependency list longer than 1023 bytes"},
        {svc + "A  B\n", "s.ini:2: two blanks in a row in the dependency list"},
        {"[NTRegChanges]\nAddReg, HKEY_NOWHERE, K, V, reg_sz, x\n", "s.ini:2: unknown root key 'HKEY_NOWHERE'"},
        {"[NTRegChanges]\r\nAddReg, HKEY_LOCAL_MACHINE, , V, reg_sz, x\r\n", "s.ini:2: empty key path"},
        {"[NTRegChanges]\nAddReg, HKEY_LOCAL_MACHINE, K, V, reg_qword, 1\n", "s.ini:2: unknown value type 'reg_qword'"},
        {"[NTRegChanges]\nAddReg, HKEY_LOCAL_MACHINE, K, V, reg_sz, " + std::string(1024, 'v') + "\n",
         "s.ini:2: value longer than 1023 bytes"},
        {"[NTRegChanges]\nChangeReg, HKEY_LOCAL_MACHINE, K, V, reg_sz, x\n", "s.ini:2: unknown registry action 'ChangeReg'"},
        {"[COM/OCX]\na.ocx, A\nno comma here\nb.ocx, B\n", "s.ini:3: COM/OCX line without a comma"},
        {"[NTServices]\n\n[NTDrivers]\n", "s.ini:1: empty section [NTServices]"},
        {"[Copy Files]\nCopyFile, a[1].txt, , , sub\n", "s.ini:2: '[' inside an entry (only a section header may hold it)"},
        {"[Copy Files\nCopyFile, a.txt\n", "s.ini:1: section header without its closing ']'"},
        {"[Copy Files]\nCopyFile, ..\\..\\x.dll, , , sub\n", "s.ini:2: path leaves its base folder: ..\\..\\x.dll"},
        {"[Copy Files]\nCopyFile, x.dll, , , \\\\NT2\\C$\n", "s.ini:2: path leaves its base folder: \\\\NT2\\C$"},
        {"[RWD SetupFiles]\nC:\\WINNT\\win.ini\n", "s.ini:2: path leaves the script's folder: C:\\WINNT\\win.ini"},
        {std::string("[Copy Files]\n", 13) + std::string("\0", 1) + svc + "\n", "", 0},  // the rest is unseen
        {svc + "\r\nD2, N2, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, x.exe\n", "", 2},   // CR LF and LF mixed
        {"[Copy Files]\n\n[NTServices]\n" + svc.substr(13) + "\n", "", 1},                 // an empty Copy Files is fine
    };
    for (const Case& c : cases) {
        CSetupScript s;
        const bool ok = s.LoadText(c.text, "s.ini");
        EXPECT_EQ(ok, c.error.empty()) << c.error << " / " << s.LastError();
        EXPECT_EQ(s.LastError(), c.error);
        EXPECT_EQ(s.services.size(), c.services) << c.error;
        if (!ok) {
            // A refused script leaves no entries behind, not even those read before the bad line,
            // such as a.ocx in the COM/OCX case.
            EXPECT_TRUE(s.reg_changes.empty() && s.com_entries.empty() && s.copy_entries.empty()) << c.error;
            // A path that leaves its folder gives 5, the Windows code for access denied; the other
            // refusals give 13, invalid data. The word "leaves" in the expected text picks the
            // code.
            EXPECT_EQ(s.LastErrorCode(), static_cast<DWORD>(c.error.find("leaves") != std::string::npos ? 5 : 13));
        }
    }
}

TEST(SetupScript, LoadReadsThroughThePathLayerAndOrdersSetupFiles) {
    TempSite site({{"NT1", Kind::WinNT}});
    const fs::path pay = site.machine("NT1").fs() / "C" / "Payload";
    fs::create_directories(pay / "More" / "Deeper");
    fs::create_directories(pay / "alpha");
    // The names mix upper and lower case, and c.txt is there to be left out, as it does not end in
    // .ini.
    for (const char* f : {"b.INI", "A.ini", "c.txt", "More/z.ini", "More/Deeper/d.INI", "alpha/x.ini", "top.ini"})
        std::ofstream(pay / f) << "[Copy Files]\n";
    std::ofstream(pay / "CiSetup.ini") << "[RWD SetupFiles]\n.\nmissing.ini\ntop.ini\n";
    CSetupScript s;
    ASSERT_TRUE(s.Load("c:\\payload\\cisetup.ini")) << s.LastError();
    // The path was given in lower case, but the folder comes back as it is stored.
    EXPECT_EQ(s.Folder(), "C:\\Payload");
    // Files of the folder in the path layer's upper-cased order, then each sub-folder depth first.
    EXPECT_EQ(s.setup_files, (std::vector<std::string>{
                                 "C:\\Payload\\.\\A.ini", "C:\\Payload\\.\\b.INI", "C:\\Payload\\.\\CiSetup.ini",
                                 "C:\\Payload\\.\\top.ini", "C:\\Payload\\.\\alpha\\x.ini",
                                 "C:\\Payload\\.\\More\\z.ini", "C:\\Payload\\.\\More\\Deeper\\d.INI",
                                 "C:\\Payload\\top.ini"}));
    CSetupScript missing;
    EXPECT_FALSE(missing.Load("C:\\Payload\\nothere.ini"));
    // A script that is not there has a code of its own, apart from the 5 and 13 of refused ones.
    EXPECT_EQ(missing.LastErrorCode(), 512u);
}

// Loads `path` on a thread of its own and waits a generous while: a loader that never returns fails
// the test (the process ends, since the thread cannot be stopped) instead of holding it.
std::unique_ptr<CSetupScript> load_bounded(const std::string& path, bool* ok) {
    // Shared between both sides, so the promise stays alive for the detached thread whatever the
    // caller does.
    auto done = std::make_shared<std::promise<std::pair<bool, std::unique_ptr<CSetupScript>>>>();
    auto answer = done->get_future();
    // The path is captured by value, so the thread does not depend on the caller's string.
    std::thread([done, path] {
        auto s = std::make_unique<CSetupScript>();
        const bool loaded = s->Load(path);
        done->set_value({loaded, std::move(s)});
    }).detach();
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "Load(%s) did not return within 60 s\n", path.c_str());
        // The _exit that follows runs no destructors or exit handlers, which could otherwise clash
        // with the thread still inside Load, so the message is flushed here first.
        std::fflush(stderr);
        ::_exit(1);
    }
    auto [loaded, script] = answer.get();
    *ok = loaded;
    // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied,
    // so the move has to be written out.
    return std::move(script);
}

TEST(SetupScript, SetupFilesWalkEachFolderOnceAndOpensOnlyPlainFiles) {
    TempSite site({{"NT1", Kind::WinNT}});
    const fs::path pay = site.machine("NT1").fs() / "C" / "Payload";
    fs::create_directories(pay / "Loop" / "Sub");
    std::ofstream(pay / "Loop" / "a.ini") << "";
    std::ofstream(pay / "Loop" / "Sub" / "b.ini") << "";
    // Two links to the folder itself and one to its parent, as the path layer follows them inside the machine.
    fs::create_directory_symlink(".", pay / "Loop" / "self1");
    // With two such links a walk that kept no record of visited folders would branch in two at
    // each level, giving 1024 paths after ten.
    fs::create_directory_symlink(".", pay / "Loop" / "self2");
    fs::create_directory_symlink("..", pay / "Loop" / "Sub" / "up");
    // A FIFO with a script's name is neither listed nor opened.
    ASSERT_EQ(::mkfifo((pay / "Loop" / "pipe.ini").c_str(), 0600), 0);
    // Opening a FIFO for reading blocks until a writer comes, which is the reason for
    // load_bounded. This one is loaded by name; pipe.ini has to be skipped by the folder walk.
    ASSERT_EQ(::mkfifo((pay / "Fifo.ini").c_str(), 0600), 0);
    std::ofstream(pay / "CiSetup.ini") << "[RWD SetupFiles]\nLoop\n";
    bool ok = false;
    auto s = load_bounded("C:\\Payload\\CiSetup.ini", &ok);
    ASSERT_TRUE(ok) << s->LastError();
    // Each file appears once, under its real folder and not under a path through one of the links.
    EXPECT_EQ(s->setup_files, (std::vector<std::string>{"C:\\Payload\\Loop\\a.ini", "C:\\Payload\\Loop\\Sub\\b.ini"}));

    auto fifo = load_bounded("C:\\Payload\\Fifo.ini", &ok);
    EXPECT_FALSE(ok);
    // The error has no line number, as nothing was read from the file.
    EXPECT_EQ(fifo->LastError(), "C:\\Payload\\Fifo.ini: not a plain file");
    EXPECT_EQ(fifo->LastErrorCode(), 1392u);

    // The walk is bounded in depth: folders nested past it refuse the script with a located error.
    fs::path deep = pay / "Deep";
    // Builds 20 nested folders, past the limit of 16. They hold no files, so the depth alone
    // refuses the script.
    for (int i = 0; i < 20; ++i) deep /= "d";
    fs::create_directories(deep);
    std::ofstream(pay / "Deep.ini") << "[RWD SetupFiles]\nDeep\n";
    auto nested = load_bounded("C:\\Payload\\Deep.ini", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(nested->LastError(), "C:\\Payload\\Deep.ini:2: RWD SetupFiles folders nest deeper than 16 levels: Deep");
    EXPECT_TRUE(nested->setup_files.empty());
}

}  // namespace
