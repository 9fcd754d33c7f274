// Reading the server list file, one table: file -> records and their entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/path_layer.h"
#include "base/profile.h"
#include "server_list.h"
#include "site/testing/temp_site.h"
#include "tools.h"
#include "ui/testing/ui_driver.h"

namespace fs = std::filesystem;

namespace {

// Puts list files into a folder of a temporary machine and compares what ReadServerList and
// WriteServerList make of them. The folder has two names: the functions under test get the Windows
// path C:\Lists, while the tests create and inspect the same files through the host path in
// folder_. The keys in tools_ decide which tool entries survive a read, so the files and that set
// have to fit together. The later tests build records by hand, write them, compare the bytes and
// read them back.
class UdServerList : public ::testing::Test {
protected:
    void SetUp() override {
        CreateDirectory("C:\\Lists", nullptr);
        auto host = rwd::base::host_path_for("C:\\Lists");
        ASSERT_TRUE(host);
        folder_ = *host;
        // "Rackwarden" and "DmiPath" are bound; "Refused" is registered but was refused this run.
        tools_.registeredKeys = {"DmiPath", "Rackwarden", "Refused"};
    }
    // Binary mode keeps the line ends as given, and truncation removes the previous case's text.
    // The stream is a temporary that closes at the end of its statement, so the bytes are in the
    // file before ReadServerList opens it.
    std::vector<std::unique_ptr<ud::ServerRecord>> read(const std::string& text) {
        std::ofstream(folder_ / "Uduser.ini", std::ios::binary | std::ios::trunc) << text;
        std::vector<std::unique_ptr<ud::ServerRecord>> out;
        ud::ReadServerList("C:\\Lists\\Uduser.ini", tools_, &out);
        return out;
    }

    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    fs::path folder_;
    ud::ToolList tools_;
};

// A record appears when its section number is below NServers and at least one of its entries has a
// registered key. In the case of "names without case", Server05 is not section 5 and TOOL01 is not
// Tool1, so B keeps just the Rackwarden entry; A comes first although its section stands last,
// because records follow the number and not the place in the file. A missing Type reads as 1 and a
// missing AddressType as 0. The random bytes carry an explicit length of 16, since a zero among
// them would otherwise end the string early.
TEST_F(UdServerList, FilesGiveTheirRecordsAndEntries) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> records;  // "name|address|type|addressType|key=args,key=args"
    } cases[] = {
        {"two sections with different tools",
         "[General]\nNServers = 2\n[Server0]\nName = A\nType=2\nAddress=10.0.0.1\nAddressType=0\nNTools=1\n"
         "Tool0=Rackwarden;/rpc:dce\n[Server1]\nName = B\nType=3\nAddress=10.0.0.2\nAddressType=0\nNTools=1\n"
         "Tool0=DmiPath;/path x\n",
         {"A|10.0.0.1|2|0|Rackwarden=/rpc:dce", "B|10.0.0.2|3|0|DmiPath=/path x"}},
        {"a key no longer registered dropped, its record gone",
         "[General]\nNServers=2\n[Server0]\nName=A\nAddress=1\nNTools=1\nTool0=Gone;x\n"
         "[Server1]\nName=B\nAddress=2\nNTools=2\nTool0=Gone;x\nTool1=Refused;kept\n",
         {"B|2|1|0|Refused=kept"}},
        {"no ';' skipped, the first ';' splits, a repeated key keeps the last",
         "[General]\nNServers=1\n[Server0]\nName=A\nAddress=1\nNTools=4\nTool0=Rackwarden\n"
         "Tool1=Rackwarden;a;b\nTool2=DmiPath;first\nTool3=DmiPath;last\n",
         {"A|1|1|0|DmiPath=last,Rackwarden=a;b"}},
        {"negative and non-numeric counts read as 0",
         "[General]\nNServers=-3\n[Server0]\nName=A\nAddress=1\nNTools=1\nTool0=Rackwarden;x\n", {}},
        {"NServers x", "[General]\nNServers=x\n[Server0]\nName=A\nAddress=1\nNTools=1\nTool0=Rackwarden;x\n", {}},
        {"sparse sections 0 and 5 of 6",
         "[General]\nNServers=6\n[Server0]\nName=A\nAddress=1\nNTools=1\nTool0=Rackwarden;x\n"
         "[Server5]\nName=F\nAddress=6\nType=9\nNTools=1\nTool0=Rackwarden;y\n",
         {"A|1|1|0|Rackwarden=x", "F|6|9|0|Rackwarden=y"}},
        {"names without case, no leading zeros, the first of a repeated section",
         "[General]\nNServers=3\n[Server05]\nName=Z\nAddress=9\nNTools=1\nTool0=Rackwarden;z\n"
         "[server1]\nname=B\naddress=2\nntools=2\nTOOL01=DmiPath;zero\ntool1=Rackwarden;y\n"
         "[Server1]\nName=later\nAddress=3\nNTools=1\nTool0=DmiPath;w\n[Server0]\nName=A\nAddress=1\nNTools=1\nTool0=DmiPath;x\n",
         {"A|1|1|0|DmiPath=x", "B|2|1|0|Rackwarden=y"}},
        {"random bytes", std::string("\x01\xff[\x00garbage\n=;;\n", 16), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got;
        for (const auto& r : read(c.file)) {
            // Flattens a record to one line, so that a mismatch prints as readable text and the
            // whole list compares in one step.
            std::string s = r->name + "|" + r->address + "|" + std::to_string(r->type) + "|" +
                            std::to_string(r->addressType) + "|";
            bool first = true;
            // The entries come in key order, not file order: DmiPath stands before Rackwarden in
            // the expected text although the file names Rackwarden first.
            for (const auto& [k, v] : r->toolArgs) {
                s += (first ? "" : ",") + k + "=" + v;
                first = false;
            }
            got.push_back(s);
        }
        EXPECT_EQ(got, c.records);
    }
}

// Both the number of servers and the number of tools in Server0 are the largest signed 32-bit
// value, so the outer and the inner loop both have to stop by what is present. Of the 600 bytes of
// the name the first 511 remain, and the record is still kept.
TEST_F(UdServerList, AHugeCountReadsOnlyTheSectionsPresentAndALongNameIsCut) {
    const std::string name(600, 'n');
    auto records = read("[General]\nNServers=2147483647\n[Server0]\nName=" + name +
                        "\nAddress=1\nNTools=2147483647\nTool0=Rackwarden;x\n[Server1]\nName=B\nAddress=2\nNTools=1\n"
                        "Tool0=Rackwarden;y\n");
    // Bounded by what the file holds: a loop to the count would not end within the test's time-out.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->name, std::string(511, 'n'));
}

// The three calls share one output list, so the single check at the end covers the folder, the
// missing file and the empty name together.
TEST_F(UdServerList, AFolderInTheFilesPlaceOrNoFileReadsNothing) {
    fs::create_directories(folder_ / "Folder.ini");
    std::vector<std::unique_ptr<ud::ServerRecord>> out;
    ud::ReadServerList("C:\\Lists\\Folder.ini", tools_, &out);
    ud::ReadServerList("C:\\Lists\\Missing.ini", tools_, &out);
    ud::ReadServerList("", tools_, &out);
    EXPECT_TRUE(out.empty());
}

}  // namespace

namespace {

// Leaves addressType at its default of 0; a test that needs another value sets it afterwards.
std::unique_ptr<ud::ServerRecord> record(const std::string& name, const std::string& address, int type,
                                         std::map<std::string, std::string> args) {
    auto r = std::make_unique<ud::ServerRecord>();
    r->name = name;
    r->address = address;
    r->type = type;
    r->toolArgs = std::move(args);
    return r;
}

// Binary mode keeps CR LF visible to the comparison. A file that cannot be opened gives the same
// empty string as an empty file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(UdServerList, WritingGivesTheFilesBytesAndReadsBackTheSameRecords) {
    std::vector<std::unique_ptr<ud::ServerRecord>> servers;
    servers.push_back(record("NTSRV1", "127.0.0.11", 2, {{"Rackwarden", "/rpc:dce /addr:127.0.0.11"}, {"DmiPath", "/p"}}));
    // The arguments contain the separator themselves. They come back whole because a read splits
    // at the first ';' alone: "Rackwarden;a;b" gives the key Rackwarden and the text "a;b".
    servers.push_back(record("Rack 7", "127.0.0.12", 1, {{"Rackwarden", "a;b"}}));
    // An empty name and empty arguments are valid: the entry is written as "Tool0=DmiPath;" and
    // must come back as a key with empty text, not disappear.
    servers.push_back(record("", "0x0000ABCD00C0FFEE0001", 3, {{"DmiPath", ""}}));
    servers[2]->addressType = 1;
    ASSERT_TRUE(ud::WriteServerList("C:\\Lists\\Uduser.ini", servers));
    // Blanks around "=" in the two lines the section call writes, none elsewhere; CR LF; entries in
    // byte-wise key order.
    EXPECT_EQ(slurp(folder_ / "Uduser.ini"),
              "[General]\r\nNServers = 3\r\n"
              "[Server0]\r\nName = NTSRV1\r\nType=2\r\nAddress=127.0.0.11\r\nAddressType=0\r\nNTools=2\r\n"
              "Tool0=DmiPath;/p\r\nTool1=Rackwarden;/rpc:dce /addr:127.0.0.11\r\n"
              "[Server1]\r\nName = Rack 7\r\nType=1\r\nAddress=127.0.0.12\r\nAddressType=0\r\nNTools=1\r\n"
              "Tool0=Rackwarden;a;b\r\n"
              "[Server2]\r\nName = \r\nType=3\r\nAddress=0x0000ABCD00C0FFEE0001\r\nAddressType=1\r\nNTools=1\r\n"
              "Tool0=DmiPath;\r\n");
    // The same bytes as the profile calls one by one: each section replaced by its first line, the
    // other keys written after it.
    const std::string whole = slurp(folder_ / "Uduser.ini");
    const char* calls = "C:\\Lists\\Calls.ini";
    // The section call takes a list of lines closed by a second zero. The literal holds one zero
    // and the compiler adds the other. The line goes into the file as it stands, which is why its
    // blanks around "=" survive.
    ASSERT_TRUE(WritePrivateProfileSection("General", "NServers = 3\0", calls));
    for (size_t i = 0; i < servers.size(); ++i) {
        const ud::ServerRecord& r = *servers[i];
        const std::string section = "Server" + std::to_string(i);
        const std::string first = "Name = " + r.name;
        // The appended zero ends the line and the one from c_str() ends the list. This call
        // replaces the whole section, so it has to come before the single keys, which it would
        // otherwise erase.
        ASSERT_TRUE(WritePrivateProfileSection(section.c_str(), (first + std::string(1, '\0')).c_str(), calls));
        WritePrivateProfileString(section.c_str(), "Type", std::to_string(r.type).c_str(), calls);
        WritePrivateProfileString(section.c_str(), "Address", r.address.c_str(), calls);
        WritePrivateProfileString(section.c_str(), "AddressType", std::to_string(r.addressType).c_str(), calls);
        WritePrivateProfileString(section.c_str(), "NTools", std::to_string(r.toolArgs.size()).c_str(), calls);
        // Numbers the entries in the map's order, so the first server gets Tool0=DmiPath and
        // Tool1=Rackwarden although its initializer lists them the other way round.
        int j = 0;
        for (const auto& [key, args] : r.toolArgs)
            WritePrivateProfileString(section.c_str(), ("Tool" + std::to_string(j++)).c_str(), (key + ";" + args).c_str(), calls);
    }
    EXPECT_EQ(slurp(folder_ / "Calls.ini"), whole);
    std::vector<std::unique_ptr<ud::ServerRecord>> back;
    ud::ReadServerList("C:\\Lists\\Uduser.ini", tools_, &back);
    // Must be fatal, because the loop below indexes three records.
    ASSERT_EQ(back.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i]->name, servers[i]->name);
        EXPECT_EQ(back[i]->address, servers[i]->address);
        EXPECT_EQ(back[i]->type, servers[i]->type);
        EXPECT_EQ(back[i]->addressType, servers[i]->addressType);
        EXPECT_EQ(back[i]->toolArgs, servers[i]->toolArgs);
    }
    // No servers: an empty file.
    ASSERT_TRUE(ud::WriteServerList("C:\\Lists\\Uduser.ini", {}));
    EXPECT_EQ(slurp(folder_ / "Uduser.ini"), "");
}

TEST_F(UdServerList, AFailedWriteShowsTheBoxAndKeepsTheOldFile) {
    rwd::ui::testing::UiDriver ui;
    // The old content has to be written before the file becomes read-only.
    std::ofstream(folder_ / "Uduser.ini", std::ios::binary) << "old bytes";
    ASSERT_TRUE(SetFileAttributes("C:\\Lists\\Uduser.ini", FILE_ATTRIBUTE_READONLY));
    std::vector<std::unique_ptr<ud::ServerRecord>> servers;
    servers.push_back(record("A", "1", 2, {{"Rackwarden", "x"}}));
    rwd::ui::testing::ExpectedBox box;
    box.text = std::nullopt;
    // The box is announced before the call that raises it.
    ui.expect_message_box(box);
    ud::WriteServerList("C:\\Lists\\Uduser.ini", servers);
    EXPECT_EQ(slurp(folder_ / "Uduser.ini"), "old bytes");
    // A failed write must not leave a file with the .new ending beside the list.
    EXPECT_FALSE(fs::exists(folder_ / "Uduser.ini.new"));
    // A missing folder: the box with the name.
    box.text = "Could not save the server list to\nC:\\NoFolder\\Uduser.ini.\n";
    ui.expect_message_box(rwd::ui::testing::ExpectedBox{});
    // The missing folder is not created on the way; the call reports false.
    EXPECT_FALSE(ud::WriteServerList("C:\\NoFolder\\Uduser.ini", servers));
    const auto log = ui.take_service_log();
    // Fatal, because the next check reads the second entry. The log holds the boxes of both failed
    // writes in order.
    ASSERT_EQ(log.message_boxes.size(), 2u);
    // The text names the file first and then gives the reason for the failure.
    EXPECT_EQ(log.message_boxes[1].text,
              "Could not save the server list to\nC:\\NoFolder\\Uduser.ini.\nThe path could not be found.");
    EXPECT_EQ(ui.pending_message_boxes(), 0u);
}

}  // namespace
