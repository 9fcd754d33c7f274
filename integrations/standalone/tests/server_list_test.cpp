// Reading the server list file, one table: file -> records and their entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/path_layer.h"
#include "server_list.h"
#include "site/testing/temp_site.h"
#include "tools.h"

namespace fs = std::filesystem;

namespace {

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
        {"random bytes", std::string("\x01\xff[\x00garbage\n=;;\n", 16), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got;
        for (const auto& r : read(c.file)) {
            std::string s = r->name + "|" + r->address + "|" + std::to_string(r->type) + "|" +
                            std::to_string(r->addressType) + "|";
            bool first = true;
            for (const auto& [k, v] : r->toolArgs) {
                s += (first ? "" : ",") + k + "=" + v;
                first = false;
            }
            got.push_back(s);
        }
        EXPECT_EQ(got, c.records);
    }
}

TEST_F(UdServerList, AHugeCountReadsOnlyTheSectionsPresentAndALongNameIsCut) {
    const std::string name(600, 'n');
    auto records = read("[General]\nNServers=2147483647\n[Server0]\nName=" + name +
                        "\nAddress=1\nNTools=2147483647\nTool0=Rackwarden;x\n[Server1]\nName=B\nAddress=2\nNTools=1\n"
                        "Tool0=Rackwarden;y\n");
    // Bounded by what the file holds: a loop to the count would not end within the test's time-out.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->name, std::string(511, 'n'));
}

TEST_F(UdServerList, AFolderInTheFilesPlaceOrNoFileReadsNothing) {
    fs::create_directories(folder_ / "Folder.ini");
    std::vector<std::unique_ptr<ud::ServerRecord>> out;
    ud::ReadServerList("C:\\Lists\\Folder.ini", tools_, &out);
    ud::ReadServerList("C:\\Lists\\Missing.ini", tools_, &out);
    ud::ReadServerList("", tools_, &out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
